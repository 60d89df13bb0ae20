// Bounded ERE: lists of names (camera names, product codes, serials,
// extensions) cost what their text costs, up to the longest text, and judge
// names as glibc's regexec does; texts of many distinct bracket sets are
// given the right alphabet.
#include "orvo/core/core_ere.h"

#include "support/support_ere_reference.h"
#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// The program's size for the largest list: a list of short names fills the
// longest text with about a thousand characters, 16 words of bits, which a
// chain of several words reads in some 100 word operations. A text that
// paid for each character apart would pass ERE_MAX_PROGRAM at about 90
// names: this bound holds the list to what its bits cost.
const u64 LIST_PROGRAM = 256;

const char* const LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// How a list's names are made.
enum names_kind_t
{
    NAMES_RANDOM,   // letters and digits, no two alike
    NAMES_NUMBERED, // a prefix and a number: Cam001, Cam002 ...
    NAMES_SERIALS,  // a letter, then digits: a camera's serial
};

// How the list is written.
enum list_form_t
{
    LIST_BARE,           // (a|b|c)
    LIST_ANCHORED,       // ^(a|b|c)$
    LIST_EACH_ANCHORED,  // ^a$|^b$|^c$
};

struct list_case_t
{
    size_t count; // 0: as many as the longest text holds
    names_kind_t kind;
    list_form_t form;
    bool tail; // each name then "_[0-9]{2}\.JPG"
};

const char* const TAIL = "_[0-9]{2}\\.JPG";

std::string Written(const std::vector<std::string>& names, list_form_t form, bool tail)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string separator = i ? "|" : "";
        out += form == LIST_EACH_ANCHORED ? separator + "^" + names[i] + (tail ? TAIL : "") + "$" : separator + names[i];
    }
    if (form == LIST_EACH_ANCHORED)
        return out;
    out = "(" + out + ")" + (tail ? TAIL : "");
    return form == LIST_ANCHORED ? "^" + out + "$" : out;
}

// The names, each of 4 to 12 characters and as long as the longest text
// lets so many be (a list of 160 takes names of 4 or 5); or, for a count of
// 0, as many as it holds.
std::vector<std::string> Names(const list_case_t& c, std::mt19937& random)
{
    const size_t count = c.count ? c.count : ERE_MAX_TEXT_BYTES;
    const size_t overhead = Written(std::vector<std::string>(c.count ? c.count : 1, ""), c.form, c.tail).size();
    const size_t longest = c.count ? std::min<size_t>(12, (ERE_MAX_TEXT_BYTES - overhead) / c.count) : 12;
    EXPECT_GE(longest, 4u) << "no list of " << c.count << " names of at least 4 characters fits";
    std::set<std::string> seen;
    std::vector<std::string> names;
    while (names.size() < count)
    {
        const size_t length = 4 + random() % (longest - 3);
        std::string name;
        if (c.kind == NAMES_NUMBERED)
        {
            const std::string number = std::to_string(names.size() + 1);
            name = std::string("Cam").substr(0, length > number.size() + 1 ? 3 : 1);
            name += std::string(length - name.size() - std::min(number.size(), length - name.size()), '0') + number;
        }
        else
        {
            name = c.kind == NAMES_SERIALS ? std::string(1, "ABCDEFGHJKLMNPRSTUVWXYZ"[random() % 23]) : "";
            const std::string digits = "0123456789";
            while (name.size() < length)
                name += c.kind == NAMES_SERIALS ? digits[random() % 10] : LETTERS[random() % 62];
        }
        if (!seen.insert(name).second)
            continue;
        names.push_back(name);
        if (!c.count && Written(names, c.form, c.tail).size() > ERE_MAX_TEXT_BYTES)
        {
            names.pop_back();
            break;
        }
    }
    return names;
}

// What a list is judged against: each of its names, with the tail and
// without, near-misses (a character changed, dropped or added, two names
// together, a name inside another text) and random texts of its characters.
std::vector<std::string> Texts(const std::vector<std::string>& names, std::mt19937& random)
{
    std::vector<std::string> out = {"", "_07.JPG"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& name = names[i];
        const std::string& other = names[(i + 1) % names.size()];
        for (const std::string& text : {name, name + "_07.JPG", name + "_7.JPG", name + "_070.JPG", name.substr(1),
                                        name.substr(0, name.size() - 1), name + "x", name + other})
            out.push_back(text);
        std::string changed = name;
        changed[random() % changed.size()] = LETTERS[random() % 62];
        out.push_back(changed);
        out.push_back(changed + "_12.JPG");
    }
    for (int i = 0; i < 60; ++i)
    {
        std::string text;
        const size_t length = random() % 14;
        while (text.size() < length)
            text += LETTERS[random() % 62];
        out.push_back(text);
    }
    return out;
}

// A list's text, within the longest, taken by glibc and compiled; the
// longest text seen kept.
void CompileList(const std::string& expression, const lumivane_test::GlibcRegex& glibc, ere_t& ere, size_t& longest)
{
    ASSERT_LE(expression.size(), ERE_MAX_TEXT_BYTES);
    longest = std::max(longest, expression.size());
    ASSERT_TRUE(glibc.Compiled());
    ere_refusal_t refusal = {false, ""};
    ASSERT_TRUE(ere_compile(ere, View(expression), &refusal)) << refusal.why << " (" << expression.size() << " bytes)";
}

// Lists of 20, 80, 120 and 160 names, bare, anchored as a group or each
// anchored, with the photo's tail and without, of random names, numbered
// names and serials: each is taken, its program within a small bound, and
// judges every text as glibc does. The last of each kind fills the longest
// text.
TEST(EreLists, ListsOfNamesAreTakenAndMatchAsGlibcMatchesThem)
{
    // Each count in each form, with the tail and without, the kinds of
    // names taken in turn (glibc's matches cost the most here).
    std::vector<list_case_t> cases;
    for (size_t count : {20, 80, 120, 160, 0})
        for (list_form_t form : {LIST_BARE, LIST_ANCHORED, LIST_EACH_ANCHORED})
            for (bool tail : {false, true})
                if (form != LIST_EACH_ANCHORED || count * (tail ? 19 : 7) <= ERE_MAX_TEXT_BYTES)
                    cases.push_back({count, static_cast<names_kind_t>(cases.size() % 3), form, tail});
    std::mt19937 random(93);
    size_t compared = 0, matched = 0, longest = 0;
    for (const list_case_t& c : cases)
    {
        const std::vector<std::string> names = Names(c, random);
        const std::string expression = Written(names, c.form, c.tail);
        SCOPED_TRACE(std::to_string(names.size()) + " names, kind " + std::to_string(c.kind) + ", form " +
                     std::to_string(c.form) + (c.tail ? ", with the tail: " : ": ") + expression.substr(0, 60));
        const lumivane_test::GlibcRegex glibc(expression);
        ere_t ere = {};
        ASSERT_NO_FATAL_FAILURE(CompileList(expression, glibc, ere, longest));
        EXPECT_LE(ere_program_size(ere), LIST_PROGRAM) << expression.size() << " bytes";
        size_t matched_here = 0;
        for (const std::string& text : Texts(names, random))
        {
            const bool expected = glibc.Matches(text);
            ASSERT_EQ(ere_match(ere, View(text)), expected) << text;
            matched_here += expected ? 1 : 0;
            ++compared;
        }
        EXPECT_GE(matched_here, names.size()) << "every name, or every name with its tail";
        matched += matched_here;
        ere_release(ere);
    }
    EXPECT_GE(longest, ERE_MAX_TEXT_BYTES - 12) << "lists up to the longest text";
    EXPECT_GT(compared, 15000u);
    EXPECT_LT(matched, compared / 4) << "most texts are no name of the list";
}

// The lists of the trials, which an engine that paid each character apart
// refused from 85 to 95 names: camera names, product codes before the
// photo's tail, serials, short names; then lists inside longer
// expressions: extensions after a name, a list repeated, names with
// optional and counted characters, a list in a list.
TEST(EreLists, TheListsStudiosWriteAreTaken)
{
    auto list = [](size_t count, const std::string& prefix, int digits) {
        std::string out;
        for (size_t i = 1; i <= count; ++i)
        {
            std::string number = std::to_string(i);
            number = std::string(static_cast<size_t>(digits) - number.size(), '0') + number;
            out += (i > 1 ? "|" : "") + prefix + number;
        }
        return out;
    };
    // "((Cam001|Cam002)|Cam003)|...", or "Cam001|(Cam002|(Cam003|...))".
    auto one_at_a_time = [](size_t count, bool right) {
        auto name = [](size_t i) { return "Cam" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i); };
        std::string out = name(1);
        for (size_t i = 2; i <= count; ++i)
            out = right ? name(i) + "|(" + out + ")" : "(" + out + ")|" + name(i);
        return out;
    };
    struct shape_t
    {
        const char* why;
        std::string expression;
        std::vector<std::string> texts;
    };
    const shape_t shapes[] = {
        {"88 camera names", "^(" + list(88, "Cam", 2) + ")$", {"Cam01", "Cam88", "Cam89", "Cam1", "cam01"}},
        {"92 product codes before the tail", "^(" + list(92, "SKU", 4) + ")_[0-9]{2}\\.JPG$",
         {"SKU0001_01.JPG", "SKU0092_99.JPG", "SKU0093_01.JPG", "SKU0001_1.JPG", "SKU0001.JPG"}},
        {"96 serials", "^(" + list(96, "SN40", 5) + ")$", {"SN4000001", "SN4000096", "SN4000097", "SN400001"}},
        {"90 short names", "^(" + list(90, "n", 2) + ")$", {"n01", "n90", "n91", "n1", "n010"}},
        {"160 names each anchored", list(160, "^C", 3) + "$", {"C001", "C160", "C161", "C01"}},
        {"extensions after any name", "^.+\\.(jpg|JPG|jpeg|JPEG|cr2|CR2|cr3|CR3|nef|NEF|arw|ARW|raf|RAF|dng|DNG|tif|TIF)$",
         {"IMG_1.jpg", "IMG_1.CR3", "IMG_1.png", ".jpg", "a.b.DNG"}},
        {"names with optional and counted characters",
         "^(" + list(60, "Cam_?", 2) + "|Studio[A-D]?_[0-9]{1,3}|Rig-[0-9]{2,4}x?)$",
         {"Cam01", "Cam_60", "Cam__01", "StudioB_7", "Studio_123", "StudioE_1", "Rig-12", "Rig-1234x", "Rig-1"}},
        {"a list repeated", "^(" + list(40, "C", 2) + ")(_(" + list(40, "C", 2) + ")){0,3}$",
         {"C01", "C01_C40", "C01_C02_C03_C04", "C01_C02_C03_C04_C05", "C41"}},
        {"a list in a list", "^((" + list(50, "A", 2) + ")|(" + list(50, "B", 2) + ")|x+)$",
         {"A01", "B50", "xxx", "A51", "AB01", ""}},
        {"words with '^' and '$' inside a longer expression", "(^IMG|DSC|^LVP)_[0-9]{4}(\\.JPG$|\\.CR2$|_)*",
         {"IMG_0001.JPG", "DSC_0001_", "LVP_0001.CR2", "IMG_0001.JPG_", "xIMG_0001"}},
        {"a list inside 256 groups", std::string(256, '(') + list(70, "Cam", 3) + std::string(256, ')'),
         {"Cam001", "Cam070", "Cam071", "Cam01", "Cam0011"}},
        {"names added one at a time", one_at_a_time(113, false), {"Cam001", "Cam113", "Cam114", "Cam1130"}},
        {"names added one at a time on the right", one_at_a_time(113, true), {"Cam001", "Cam113", "Cam114", "Cam01"}},
        {"groups around runs that hold a count", "^(Cam[0-9]{2})(_[0-9]+)?\\.(JPG|CR3)$|^([0-9]{2}-[0-9]{2})$|(ab{2}c)",
         {"Cam01.JPG", "Cam01_7.CR3", "Cam1.JPG", "12-34", "1-234", "abbc", "abc", "abbbc"}},
    };
    for (const shape_t& shape : shapes)
    {
        SCOPED_TRACE(std::string(shape.why) + ": " + shape.expression.substr(0, 60));
        ASSERT_LE(shape.expression.size(), ERE_MAX_TEXT_BYTES);
        const lumivane_test::GlibcRegex glibc(shape.expression);
        ASSERT_TRUE(glibc.Compiled());
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_compile(ere, View(shape.expression), &refusal)) << refusal.why;
        EXPECT_LE(ere_program_size(ere), LIST_PROGRAM);
        size_t matched = 0;
        for (const std::string& text : shape.texts)
        {
            EXPECT_EQ(ere_match(ere, View(text)), glibc.Matches(text)) << text;
            matched += glibc.Matches(text) ? 1 : 0;
        }
        EXPECT_GT(matched, 0u);
        EXPECT_LT(matched, shape.texts.size());
        ere_release(ere);
    }
}

// Lists of 20 to 200 names under "{1,4}" and "{0,3}", each name then '_',
// before the photo's tail ("^((Front|Back|...)_){1,4}[0-9]{3}\.JPG$"),
// anchored and not, of numbered names, random names and serials, up to the
// longest text: each is taken, its program within a small bound, and
// judges as glibc does names of one to five of the list's names, and near
// misses of them (a name changed, the tail or a '_' dropped, a name too
// many).
TEST(EreLists, ListsUnderCountsAreTakenUpToTheLongestText)
{
    struct count_t
    {
        const char* written;
        size_t least, most;
    };
    const count_t counts[] = {{"{1,4}", 1, 4}, {"{0,3}", 0, 3}};
    std::mt19937 random(410);
    size_t compared = 0, matched = 0, longest = 0, cases = 0;
    for (const count_t& count : counts)
        for (size_t names_count : {20, 40, 69, 100, 140, 200})
            for (bool anchored : {true, false})
            {
                // The names as long as the longest text lets so many be.
                const std::string before = anchored ? "^((" : "((";
                const std::string after = std::string(")_)") + count.written + "[0-9]{3}\\.JPG" + (anchored ? "$" : "");
                const size_t room = ERE_MAX_TEXT_BYTES - before.size() - after.size() - (names_count - 1);
                list_case_t c{names_count, static_cast<names_kind_t>(cases++ % 3), LIST_BARE, false};
                std::vector<std::string> names = Names(c, random);
                for (std::string& name : names)
                    name = name.substr(0, std::max<size_t>(4, std::min(name.size(), room / names_count)));
                const std::set<std::string> distinct(names.begin(), names.end());
                names.assign(distinct.begin(), distinct.end());
                auto written = [&] {
                    std::string list;
                    for (size_t i = 0; i < names.size(); ++i)
                        list += (i ? "|" : "") + names[i];
                    return before + list + after;
                };
                // 200 names of four characters and the tail fill the text
                // but for one.
                while (written().size() > ERE_MAX_TEXT_BYTES)
                    names.pop_back();
                const std::string expression = written();
                SCOPED_TRACE(std::to_string(names.size()) + " names under " + count.written + " in " +
                             std::to_string(expression.size()) + " bytes: " + expression.substr(0, 60));
                const lumivane_test::GlibcRegex glibc(expression);
                ere_t ere = {};
                ASSERT_NO_FATAL_FAILURE(CompileList(expression, glibc, ere, longest));
                EXPECT_LE(ere_program_size(ere), 2 * LIST_PROGRAM);
                std::vector<std::string> texts = {"123.JPG", "_123.JPG", "12.JPG"};
                for (int t = 0; t < 40; ++t)
                {
                    const size_t parts = t % 6;
                    std::string text;
                    for (size_t p = 0; p < parts; ++p)
                        text += names[random() % names.size()] + "_";
                    text += std::to_string(100 + random() % 900) + ".JPG";
                    texts.push_back(text);
                    std::string near = text;
                    switch (t % 4)
                    {
                    case 0:
                        near[random() % near.size()] = LETTERS[random() % 62];
                        break;
                    case 1:
                        near.erase(near.size() - 4);
                        break;
                    case 2:
                        if (near.find('_') != std::string::npos)
                            near.erase(near.find('_'), 1);
                        break;
                    default:
                        near = names[random() % names.size()] + "_" + near;
                        break;
                    }
                    texts.push_back(near);
                    texts.push_back("x" + text);
                }
                size_t matched_here = 0;
                for (const std::string& text : texts)
                {
                    const bool expected = glibc.Matches(text);
                    ASSERT_EQ(ere_match(ere, View(text)), expected) << text;
                    matched_here += expected ? 1 : 0;
                    ++compared;
                }
                EXPECT_GT(matched_here, 10u);
                matched += matched_here;
                ere_release(ere);
            }
    EXPECT_GE(longest, ERE_MAX_TEXT_BYTES - 8) << "lists up to the longest text";
    EXPECT_GT(compared, 2500u);
    EXPECT_LT(matched, compared * 2 / 3) << "near misses that fail";
}

using lumivane_test::ere_test_utf8;

// Texts of 50 to 250 distinct bracket sets, as many as the longest text
// holds: negated single characters (203 of them outside ASCII fill 1,015
// bytes), ranges that cut each other, sets of a few letters, every third
// optional. Each is taken and judges texts made of its sets' characters,
// and the same with one character changed, as the plain reference does,
// and as glibc does for those of ASCII. Past 255 kinds of characters the
// text is refused with the reason.
TEST(EreLists, ManyDistinctSetsAreToldApartAsGlibcTellsThem)
{
    std::mt19937 random(250);
    size_t compared = 0, matched = 0;
    for (size_t count : {50, 100, 150, 203, 250})
        for (int shape = 0; shape < 4; ++shape)
        {
            // Each set's characters, among the printable ones of ASCII, or
            // past ASCII for shape 3.
            const u32 first = shape == 3 ? 0x100 : 33, last = shape == 3 ? 0x100 + 260 : 126;
            std::string expression;
            std::vector<std::vector<u32>> members;
            std::vector<bool> optional;
            for (size_t i = 0; i < count && expression.size() < ERE_MAX_TEXT_BYTES - 8; ++i)
            {
                std::vector<u32> in;
                if (shape == 0 || shape == 3)
                {
                    u32 out = shape == 3 ? first + static_cast<u32>(i) : first + random() % (last - first + 1);
                    if (out == ']' || out == '^' || out == '-' || out == '\\' || out == '[')
                        out = '#';
                    expression += "[^" + ere_test_utf8(out) + "]";
                    for (u32 c = first; c <= last; ++c)
                        if (c != out)
                            in.push_back(c);
                }
                else if (shape == 1)
                {
                    // '0' to 'Z': no ']', '^' or '[' to read otherwise.
                    u32 a = '0' + random() % 43, b = '0' + random() % 43;
                    if (a > b)
                        std::swap(a, b);
                    expression += "[" + ere_test_utf8(a) + "-" + ere_test_utf8(b) + "]";
                    for (u32 c = a; c <= b; ++c)
                        in.push_back(c);
                }
                else
                {
                    expression += "[";
                    for (int k = 0; k < 3; ++k)
                    {
                        in.push_back(static_cast<u8>(LETTERS[random() % 62]));
                        expression += ere_test_utf8(in.back());
                    }
                    expression += "]";
                }
                optional.push_back(shape != 3 && i % 3 == 2);
                if (optional.back())
                    expression += "?";
                members.push_back(in);
            }
            SCOPED_TRACE(std::to_string(members.size()) + " sets of shape " + std::to_string(shape) + " in " +
                         std::to_string(expression.size()) + " bytes: " + expression.substr(0, 60));
            ASSERT_LE(expression.size(), ERE_MAX_TEXT_BYTES);
            ere_t ere = {};
            ere_refusal_t refusal = {false, ""};
            ASSERT_TRUE(ere_compile(ere, View(expression), &refusal)) << refusal.why;
            ere_reading_t reading;
            ASSERT_TRUE(ere_read(expression.c_str(), expression.size(), reading, refusal));
            lumivane_test::EreExpression reference;
            ASSERT_TRUE(lumivane_test::ere_reference_parse(reading, reference));
            // glibc reads bytes: only ASCII is compared with it.
            const lumivane_test::GlibcRegex glibc(expression);
            ASSERT_TRUE(shape == 3 || glibc.Compiled());
            for (int t = 0; t < 20; ++t)
            {
                std::vector<u32> text;
                for (size_t i = 0; i < members.size(); ++i)
                    if (!optional[i] || random() % 2)
                        text.push_back(members[i][random() % members[i].size()]);
                if (t % 2)
                    text[random() % text.size()] = first + random() % (last - first + 1);
                std::string bytes;
                for (u32 c : text)
                    bytes += ere_test_utf8(c);
                bool known = false;
                const bool expected = lumivane_test::ere_reference_matches(reference, text, 10000000, known);
                ASSERT_TRUE(known);
                EXPECT_EQ(ere_match(ere, View(bytes)), expected) << bytes;
                // glibc builds its automaton's states anew for each text,
                // slowly for so many sets: a few texts show that the
                // reference reads the sets as it does.
                if (shape != 3 && t < 4)
                    EXPECT_EQ(glibc.Matches(bytes), expected) << bytes;
                matched += expected ? 1 : 0;
                ++compared;
            }
            ere_release(ere);
        }
    EXPECT_EQ(compared, 400u);
    EXPECT_GT(matched, compared / 2) << "every text made of the sets' characters, and some changed";
    EXPECT_LT(matched, compared * 9 / 10);
    // Past 255 kinds of characters: 300 characters outside ASCII, each its
    // own set, in a text of 900 bytes.
    std::string kinds;
    for (u32 c = 0x400; c < 0x400 + 300; ++c)
        kinds += ere_test_utf8(c) + "?";
    ere_refusal_t refusal = {true, ""};
    EXPECT_FALSE(ere_check(View(kinds), &refusal));
    EXPECT_FALSE(refusal.syntax);
    EXPECT_STREQ(refusal.why, "more than 255 kinds of characters");
}
} // namespace
