// Bounded ERE: what a compiled expression matches (whole texts only, ERE's
// meaning where RE2's own syntax differs, characters of UTF-8), what is
// refused and why (not ERE, outside what a linear matcher can give, too
// large), and the record's life: a refusal keeps the expression held, the
// check agrees with the compile.
#include "orvo/core/core_ere.h"

#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace orvo;

namespace
{
string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string E_ACUTE = "\xC3\xA9"; // é

struct match_case_t
{
    const char* why;
    std::string expression;
    std::string text;
    bool matches;
};

TEST(Ere, AnExpressionMatchesWholeTextsAsEreReadsIt)
{
    const match_case_t cases[] = {
        {"the whole text", "LVP_[0-9]+\\.JPG", "LVP_12.JPG", true},
        {"not a part at the start", "LVP_[0-9]+\\.JPG", "xLVP_12.JPG", false},
        {"nor one at the end", "LVP_[0-9]+\\.JPG", "LVP_12.JPGx", false},
        {"any alternative that covers the text", "a|ab", "ab", true},
        {"alternatives in sequence", "(a|ab)(c|bcd)", "abcd", true},
        {"the empty text", "x*", "", true},
        {"case counts", "abc", "ABC", false},
        // Bracket expressions as ERE has them.
        {"a backslash in brackets is itself", "IMG_[\\1]", "IMG_\\", true},
        {"and so is the digit beside it", "IMG_[\\1]", "IMG_1", true},
        {"nothing else", "IMG_[\\1]", "IMG_2", false},
        {"a backslash alone in brackets", "[\\]", "\\", true},
        {"a ']' first is in the set", "[]a]+", "]a]", true},
        {"also after '^'", "[^]a]", "]", false},
        {"a '[' in brackets", "[[a]+", "[a", true},
        {"a collating element", "[[.-.]a]+", "-a", true},
        {"an equivalence class", "[[=e=]]", "e", true},
        {"a collating element outside ASCII", "[[." + E_ACUTE + ".]]", E_ACUTE, true},
        {"a class", "[[:digit:]]{4}", "2024", true},
        {"classes hold ASCII letters only", "[[:alpha:]]+", "caf" + E_ACUTE, false},
        // Intervals.
        {"no first count counts from 0", "x{,3}", "xxx", true},
        {"up to the second", "x{,3}", "xxxx", false},
        {"nothing at all", "x{,3}", "", true},
        {"no counts", "x{,}", "xxxxx", true},
        {"an open end", "x{2,}", "xxxxx", true},
        {"below the start", "x{2,}", "x", false},
        // Escapes.
        {"a ')' without its '(' is itself", "a)", "a)", true},
        {"glibc's word class", "\\w+", "ab_9", true},
        {"and its complement", "\\W", "-", true},
        {"glibc's space class", "\\s", " ", true},
        {"and its complement", "\\S+", "ab", true},
        {"escaped special characters", "\\.\\*\\+\\?\\{\\}\\(\\)\\|\\^\\$\\[\\]\\\\", ".*+?{}()|^$[]\\", true},
        {"escaped ordinary punctuation", "\\-\\_\\/\\ ", "-_/ ", true},
        {"an escaped character outside ASCII", "\\" + E_ACUTE, E_ACUTE, true},
        // Anchors and lines: the text is one line whatever it holds.
        {"'.' takes a line feed", "a.b", "a\nb", true},
        {"'^' holds at the start only", "a^b", "a^b", false},
        {"'$' at the end only", "a$b", "a$b", false},
        {"anchors at both ends", "^a$", "a", true},
        // Characters, not bytes.
        {"'.' is one character", "^.{3}$", "a" + E_ACUTE + "b", true},
        {"not one byte", ".{2}", E_ACUTE, false},
        {"a negated set takes a character", "[^x]", E_ACUTE, true},
        {"repeated", E_ACUTE + "+", E_ACUTE + E_ACUTE, true},
        {"a text that is not UTF-8 matches nothing", ".*", "a\xFF" "b", false},
        {"nor one with a zero byte", ".*", std::string("a\0b", 3), false},
        // Shapes that took glibc seconds to minutes, to compile or to match.
        {"a repeated run of optional pieces", "(a*b*)+", "abbaab", true},
        {"which still refuses what it does not hold", "(a*b*)+", "abc", false},
        {"nested counted runs of optional pieces", "((x*y*){5}){5}", "xyyxxyyyxyxxyxyy", true},
        {"a count of optional pieces", "(x*){99}", Repeat("x", 255), true},
        {"a long counted tail", "[ab]*a[ab]{250}x", Repeat("b", 3) + "a" + Repeat("ab", 125) + "x", true},
        {"one piece short", "[ab]*a[ab]{250}x", "a" + Repeat("ab", 124) + "bx", false},
        {"not with a character outside its class", "[ab]*a[ab]{250}x", "a" + Repeat("ab", 124) + E_ACUTE + "x",
         false},
        {"alternatives of two lengths", "(.|..)*a(.|..){125}x", "a" + Repeat("bb", 125) + "x", true},
        {"one too few", "(.|..)*a(.|..){125}x", "a" + Repeat("b", 124) + "x", false},
        // Texts longer than a name take the exact counts.
        {"four names' length", Repeat(".{255}", 4), Repeat("a", 1020), true},
        {"a character short", Repeat(".{255}", 4), Repeat("a", 1019), false},
        {"a count up to a name's length in a longer text", "a{1,255}b", Repeat("a", 255) + "b", true},
        {"which holds it to the count", "a{1,255}b", Repeat("a", 256) + "b", false},
    };
    for (const match_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        ere_t ere;
        ere_initialise(ere);
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_compile(ere, View(c.expression), &refusal)) << refusal.why;
        EXPECT_TRUE(ere_is_compiled(ere));
        EXPECT_EQ(ere_match(ere, View(c.text)), c.matches);
        ere_release(ere);
        ere_release(ere);
        EXPECT_FALSE(ere_is_compiled(ere));
    }
}

struct refusal_case_t
{
    const char* why;
    std::string expression;
    bool syntax;        // no expression at all
    const char* reason; // the start of the reason given
};

TEST(Ere, WhatIsNotEreOrCannotBeBoundedIsRefusedWithItsReason)
{
    const char* const ANCHORS = "the anchors \\b \\B \\< \\> \\` \\' are not supported";
    const char* const TOO_LARGE = "too large";
    const char* const COUNT = "a repetition count over 255, longer than a name";
    const char* const RANGE_OF_CLASS = "a range whose start or end is a class";
    // 256 characters of two bytes, each told apart from the others.
    std::string KINDS;
    for (u32 c = 0x100; c < 0x200; ++c)
        KINDS += std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    const refusal_case_t cases[] = {
        // No expression at all.
        {"an empty text", "", true, "an empty expression"},
        {"an unclosed bracket", "LVP_[0-9", true, "a '[' without its ']'"},
        {"an unclosed class name", "[[:digit", true, "a '[' without its ']'"},
        {"an unclosed group", "(LVP", true, "a '(' without its ')'"},
        {"a repetition of nothing", "*a", true, "a repetition of nothing"},
        {"an interval of nothing", "{1}x", true, "a repetition of nothing"},
        {"an interval never closed", "a{1", true, "a '{' that starts no repetition count"},
        {"an interval of letters", "a{x}", true, "a '{' that starts no repetition count"},
        {"an interval's end below its start", "a{2,1}", true, "a repetition count whose end is below its start"},
        {"a range the wrong way round", "[z-a]", true, "a range that cannot be read"},
        // A range's start and end are characters, as glibc has them
        // (REG_ERANGE): RE2 read "[!-[:digit:]]" as "!" to "[", the letters
        // ":digt" and a ']' outside the brackets.
        {"a range that ends in a class", "[!-[:digit:]]", true, RANGE_OF_CLASS},
        {"a '-' range that ends in one", "[--[:xdigit:]]", true, RANGE_OF_CLASS},
        {"a range that ends in an equivalence class", "[%-[=a=]]", true, RANGE_OF_CLASS},
        {"a range that starts with a class", "[[:digit:]-z]", true, RANGE_OF_CLASS},
        {"or with an equivalence class", "[[=a=]-z]", true, RANGE_OF_CLASS},
        {"a class before a '-' range", "[[:alpha:]--]", true, RANGE_OF_CLASS},
        {"a range after a range", "[a-c-e]", true, "a range that cannot be read"},
        {"a range's '-' at the end", "[a-", true, "a '[' without its ']'"},
        {"a class ERE does not name", "[[:word:]]", true, "an unknown character class"},
        {"a collating element of several characters", "[[.space.]]", true,
         "a collating element that is not one character"},
        {"a backslash at the end", "ab\\", true, "a backslash with nothing after it"},
        // Outside ERE, and without a bound in glibc.
        {"a back-reference", "(a)\\1", false, "back-references are not supported"},
        {"a back-reference over an empty group", "(|)(\\1\\1)*", false, "back-references are not supported"},
        {"glibc's word boundary", "(\\ba*b*)+", false, ANCHORS},
        {"its complement", "x\\By", false, ANCHORS},
        {"a word's start", "\\<x", false, ANCHORS},
        {"a word's end", "x\\>", false, ANCHORS},
        {"the buffer's start", "\\`x", false, ANCHORS},
        {"the buffer's end", "x\\'", false, ANCHORS},
        {"an escaped letter of another syntax", "IMG_\\d{4}", false, "an escaped letter that ERE does not define"},
        {"a zero byte", std::string("a\0b", 3), false, "a zero byte"},
        {"a text that is not UTF-8", "IMG_\xFF", false, "not valid UTF-8"},
        {"a text past the bound", Repeat("a", 1025), false, "longer than 1024 bytes"},
        // Longer than a name, or too large for a bounded program.
        {"a count past a name's length", "a{256}", false, COUNT},
        {"and past RE2's", "a{1001}", false, COUNT},
        {"counts that multiply past 1000", "(.{1,255}){1,4}", false, "repetitions whose counts multiply past 1000"},
        {"and far past a name", "(a{100}){100}", false, TOO_LARGE},
        {"a group written out past the program", "(IMG|DSC|LVP|" + Repeat("x", 25) + "){1,250}", false, TOO_LARGE},
        {"a thousand characters", ".{1000}", false, COUNT},
        {"a slow match in UTF-8", ".{0,511}x", false, COUNT},
        {"a long tail after a run", ".*a.{1000}x", false, COUNT},
        {"counted tails past the program", "a.{0,254}b.{0,254}c.{0,254}d.{0,254}e.{0,254}", false, TOO_LARGE},
        {"eight names' length", Repeat(".{255}", 8), false, TOO_LARGE},
        {"wider counted optional groups", "(\\w{0,7}){0,250}", false, TOO_LARGE},
        {"alternatives of three lengths", "(.|..|...)*a(.|..|...){250}x", false, TOO_LARGE},
        {"a group of long counts repeated", "^([A-Za-z0-9]{1,250}_){0,8}[0-9]{1,4}\\.JPG$", false, TOO_LARGE},
        {"long texts of counted pieces", Repeat(".{200}", 20), false, TOO_LARGE},
        {"more kinds of characters than bytes", KINDS, false, "more than 255 kinds of characters"},
    };
    for (const refusal_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression.substr(0, 40));
        ere_t ere;
        ere_initialise(ere);
        ere_refusal_t refusal = {!c.syntax, ""};
        EXPECT_FALSE(ere_compile(ere, View(c.expression), &refusal));
        EXPECT_FALSE(ere_is_compiled(ere));
        EXPECT_EQ(refusal.syntax, c.syntax);
        EXPECT_EQ(std::string(refusal.why).rfind(c.reason, 0), 0u) << refusal.why;
        ere_refusal_t checked = {!c.syntax, ""};
        EXPECT_FALSE(ere_check(View(c.expression), &checked));
        EXPECT_EQ(std::string(checked.why), std::string(refusal.why)) << "the check says the same";
        EXPECT_FALSE(ere_match(ere, View("a"))) << "nothing compiled matches nothing";
        ere_release(ere);
    }
}

bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Bracket expressions are read as glibc's regcomp reads them: what it
// refuses is refused (a range whose start or end is a class, REG_ERANGE),
// and what it takes matches the characters it matches.
TEST(Ere, BracketExpressionsAreReadAsGlibcReadsThem)
{
    const char* const brackets[] = {
        // Taken: ranges of collating elements, '-' first, last or as a
        // range's end, ']' first, '[' alone, classes beside characters.
        "[[.a.]-z]", "[a-[.z.]]", "[!--]", "[a-]", "[-a]", "[^-a]", "[]-a]", "[[.-.]-z]", "[---]", "[%--]",
        "[[.].]]", "[[=]=]]", "[[.[.]]", "[\\-]", "[[.-.]]", "[a-b-]", "[[:alpha:]-]", "[-[:alpha:]]",
        "[[.a.]-[.c.]]", "[^]]", "[]]", "[!-[]", "[[:punct:]]", "[[:cntrl:][:space:]]", "[^[:alnum:]_]",
        "[[:print:]]", "[[:graph:]]", "[[:xdigit:]]", "[[:blank:]]", "[[:lower:][:upper:]]", "[a-a]",
        // Refused: ranges that end or start in a class, ranges after
        // ranges, unclosed terms, names that are no class.
        "[!-[:digit:]]", "[--[:xdigit:]]", "[%-[=a=]]", "[[:digit:]-z]", "[[=a=]-z]", "[a-c-e]",
        "[[:alpha:]--]", "[z-a]", "[a-", "[[.a]", "[[:alpha]", "[[.ab.]]", "[[:foo:]]", "[]", "[a-z-[:digit:]]"};
    std::vector<std::string> texts = {"", "ab", "]a", "5]", "a-"};
    for (int c = 1; c < 128; ++c)
        texts.push_back(std::string(1, static_cast<char>(c)));
    for (const char* bracket : brackets)
    {
        for (const std::string& expression : {std::string(bracket), std::string(bracket) + "+"})
        {
            SCOPED_TRACE(expression);
            const lumivane_test::GlibcRegex glibc(expression);
            ere_t ere = {};
            ere_refusal_t refusal = {false, ""};
            ASSERT_EQ(ere_compile(ere, View(expression), &refusal), glibc.Compiled()) << refusal.why;
            if (!glibc.Compiled())
                EXPECT_TRUE(refusal.syntax) << refusal.why;
            for (const std::string& text : texts)
                EXPECT_EQ(ere_match(ere, View(text)), glibc.Matches(text)) << "text " << static_cast<int>(text[0]);
            ere_release(ere);
        }
    }
}

// The names users write limits for ("[A-Za-z0-9_-]{1,64}", ".{1,255}",
// ...), in the table the other roads test too, are taken and judge names
// as glibc's regexec judges them: the table's names and random names of
// each expression's own characters.
TEST(Ere, TheLengthsUsersLimitNamesToMatchAsGlibcMatchesThem)
{
    size_t compared = 0;
    for (const lumivane_test::SlowValidation& c : lumivane_test::SlowValidations())
    {
        if (!c.alphabet)
            continue;
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        const lumivane_test::GlibcRegex glibc(c.expression);
        ASSERT_TRUE(glibc.Compiled());
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_compile(ere, View(c.expression), &refusal)) << refusal.why;
        std::vector<std::string> names = lumivane_test::RandomNames(c.alphabet, 400);
        for (const auto& name : c.names)
            names.push_back(name.first);
        for (const std::string& near : lumivane_test::NearMisses(c))
            names.push_back(near);
        // glibc reads bytes in the C locale: its judgement of other
        // characters is not ERE's.
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsAscii(n); }),
                    names.end());
        size_t matched = 0;
        for (const std::string& name : names)
        {
            const bool expected = glibc.Matches(name);
            EXPECT_EQ(ere_match(ere, View(name)), expected) << name;
            matched += expected ? 1 : 0;
        }
        EXPECT_GT(matched, 0u) << "some names match";
        EXPECT_LT(matched, names.size()) << "and some do not";
        ere_release(ere);
        ++compared;
    }
    EXPECT_GE(compared, 11u);
}

// A refused text leaves the expression held as it was; a new one replaces it.
TEST(Ere, ARefusalKeepsTheExpressionHeld)
{
    ere_t ere = {};
    EXPECT_FALSE(ere_is_compiled(ere));
    EXPECT_FALSE(ere_match(ere, View("")));
    ASSERT_TRUE(ere_compile(ere, View("IMG_[0-9]+"), nullptr));
    EXPECT_FALSE(ere_compile(ere, View("IMG_[0-9"), nullptr));
    EXPECT_FALSE(ere_compile(ere, View(".{1000}"), nullptr));
    EXPECT_TRUE(ere_match(ere, View("IMG_0042")));
    ASSERT_TRUE(ere_compile(ere, View("DSC_[0-9]+"), nullptr));
    EXPECT_FALSE(ere_match(ere, View("IMG_0042")));
    EXPECT_TRUE(ere_match(ere, View("DSC_0042")));
    EXPECT_TRUE(ere_check(View("DSC_[0-9]+"), nullptr));
    ere_release(ere);
    EXPECT_FALSE(ere_match(ere, View("DSC_0042")));
}
} // namespace
