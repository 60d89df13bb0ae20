// Bounded ERE: what a compiled expression matches (whole texts only, ERE's
// meaning, characters of UTF-8), what is refused and why (not ERE, outside
// what a linear matcher can give, too large), the program's bound for texts
// of every length, the same answers as a plain reference over random
// expressions and texts up to a camera name's 4,096 bytes, and the record's
// life: a refusal keeps the expression held, the check agrees with the
// compile.
#include "orvo/core/core_ere.h"

#include "support/support_ere_reference.h"
#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

std::string Repeat(const std::string& piece, int times)
{
    return lumivane_test::ere_test_repeat(piece, static_cast<size_t>(times));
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
        // A range's ends are code points, wherever they are: U+00C0 to
        // U+00FF, '×' among them ("[À-ÿ]", which glibc refuses under a
        // UTF-8 locale), and U+0100 to U+017E.
        {"a range past ASCII holds its first", "[\xC3\x80-\xC3\xBF]", "\xC3\x80", true},
        {"and its last", "[\xC3\x80-\xC3\xBF]", "\xC3\xBF", true},
        {"and what lies between", "[\xC3\x80-\xC3\xBF]+", E_ACUTE + "\xC3\x97", true},
        {"not an ASCII letter", "[\xC3\x80-\xC3\xBF]", "a", false},
        {"nor a code point past its end", "[\xC3\x80-\xC3\xBF]", "\xC4\x80", false},
        {"a range of two-byte letters", "[\xC4\x80-\xC5\xBE]{2}", "\xC4\x81\xC5\xBE", true},
        {"from ASCII past it", "[a-\xC3\xBF]+", "z" + E_ACUTE, true},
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
        {"counted tails, written out", "a.{0,254}b.{0,254}c.{0,254}d.{0,254}e.{0,254}",
         "a" + Repeat("z", 254) + "bcd" + Repeat("z", 254) + "e", true},
        {"one character too many", "a.{0,254}b.{0,254}c.{0,254}d.{0,254}e.{0,254}", "a" + Repeat("z", 255) + "bcde",
         false},
        // Anchors inside: '^' holds before the first character only, '$'
        // after the last, wherever they stand.
        {"'^' in an alternative at the start", "(^a|b)c", "ac", true},
        {"not after a character", "x(^a|b)c", "xac", false},
        {"the other alternative there", "x(^a|b)c", "xbc", true},
        {"'^' repeated", "(^)*a", "a", true},
        {"'$' in an alternative at the end", "a(b$|c)", "ab", true},
        {"not before a character", "a(b$|c)d", "abd", false},
        {"an empty text between both", "^$", "", true},
        {"counts of anchors in groups", "(^){2}a($){3}", "a", true},
        // glibc's back-references are \1 to \9: "\0" is the character.
        {"an escaped zero is the character", "IMG\\0", "IMG0", true},
        // Runs of single characters, optional or repeated.
        {"a run of optional characters", "a?b?c?d?e?f?g?h?", "bdh", true},
        {"in order only", "a?b?c?d?e?f?g?h?", "hb", false},
        {"repeated ones among them", "a*b?c+d?e*f", "aacccceef", true},
        {"a repeated one that is not there", "a*b?c+d?e*f", "aabef", false},
        {"a long run of characters", Repeat("ab", 100) + "c?", Repeat("ab", 100), true},
        {"one changed", Repeat("ab", 100) + "c?", Repeat("ab", 99) + "ba", false},
        {"alternatives of characters", "(a|b|" + E_ACUTE + ")+", "ab" + E_ACUTE + "a", true},
        {"and of others", "(a|b|" + E_ACUTE + ")+", "abc", false},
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
        // As glibc has it (REG_BADRPT): an anchor is repeated only in a group.
        {"a star after '^'", "^*", true, "a repetition of an anchor"},
        {"after '$'", "$*", true, "a repetition of an anchor"},
        {"a '+' after '^' before a character", "^+a", true, "a repetition of an anchor"},
        {"a count of '^' in an alternative", "a|^{2}", true, "a repetition of an anchor"},
        {"an optional '$'", "a$?", true, "a repetition of an anchor"},
        {"an interval of nothing", "{1}x", true, "a repetition of nothing"},
        {"an interval never closed", "a{1", true, "a '{' that starts no repetition count"},
        {"an interval of letters", "a{x}", true, "a '{' that starts no repetition count"},
        {"an interval's end below its start", "a{2,1}", true, "a repetition count whose end is below its start"},
        {"a range the wrong way round", "[z-a]", true, "a range that cannot be read"},
        {"in code points past ASCII", "[\xC3\xBF-\xC3\x80]", true, "a range that cannot be read"},
        {"from past ASCII back into it", "[\xC3\x80-z]", true, "a range that cannot be read"},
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
        // What is no expression is refused as that, whatever else it holds.
        {"a '(' without its ')' after counts that multiply past 1000", "(a{60}{30}", true, "a '(' without its ')'"},
        {"a repetition of nothing after a back-reference", "\\1|*a", true, "a repetition of nothing"},
        {"a '[' without its ']' after a count past 255", "a{256}[a", true, "a '[' without its ']'"},
        {"a '(' without its ')' after a count written out too far", "a{255}{255}(", true, "a '(' without its ')'"},
        {"a count's end below its start, both past 255", "a{300,299}", true,
         "a repetition count whose end is below its start"},
        {"or past any count", "a{99999999999999999999,9999999999999999999}", true,
         "a repetition count whose end is below its start"},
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
        {"the first of two reasons", "a{256}\\1", false, COUNT},
        {"and the other way round", "\\1a{256}", false, "back-references are not supported"},
        {"counts that multiply past 1000", "(.{1,255}){1,4}", false, "repetitions whose counts multiply past 1000"},
        {"and far past a name", "(a{100}){100}", false, TOO_LARGE},
        {"a group written out past the program", "(IMG|DSC|LVP|" + Repeat("x", 25) + "){1,250}", false, TOO_LARGE},
        {"a thousand characters", ".{1000}", false, COUNT},
        {"a slow match in UTF-8", ".{0,511}x", false, COUNT},
        {"a long tail after a run", ".*a.{1000}x", false, COUNT},
        {"a thousand bytes of small groups", Repeat("(.|..)?", 146), false, TOO_LARGE},
        {"and of alternatives under stars", Repeat("(ab|cd)*", 120), false, TOO_LARGE},
        {"counts of counts past what is written out", "a{30}{30}b{30}{30}c{30}{30}", false, TOO_LARGE},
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

// The expression taken where glibc's regcomp takes it, refused as no
// expression (with the reason, when one is given) where glibc refuses it,
// and judging each text as glibc does.
void ExpectReadAsGlibc(const std::string& expression, const std::vector<std::string>& texts,
                       const char* reason = nullptr)
{
    SCOPED_TRACE(expression);
    const lumivane_test::GlibcRegex glibc(expression);
    ere_t ere = {};
    ere_refusal_t refusal = {false, ""};
    ASSERT_EQ(ere_compile(ere, View(expression), &refusal), glibc.Compiled()) << refusal.why;
    if (!glibc.Compiled())
    {
        EXPECT_TRUE(refusal.syntax) << refusal.why;
        if (reason)
            EXPECT_STREQ(refusal.why, reason);
    }
    for (const std::string& text : texts)
        EXPECT_EQ(ere_match(ere, View(text)), glibc.Matches(text)) << "text " << static_cast<int>(text[0]);
    ere_release(ere);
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
        for (const std::string& expression : {std::string(bracket), std::string(bracket) + "+"})
            ExpectReadAsGlibc(expression, texts);
}

// An anchor repeated outside a group and "\0" are read as glibc reads them:
// glibc refuses the first (REG_BADRPT) and takes "\0" as the character 0,
// its back-references being \1 to \9.
TEST(Ere, AnchorsUnderARepetitionAndAnEscapedZeroAreReadAsGlibcReadsThem)
{
    const char* const expressions[] = {
        "^*", "$*", "^+a", "a|^{2}", "^?a", "a$?", "^{2}a${3}", "(^)*a", "a($)+", "(^|x){2}a", "x(^)*a", "\\0",
        "IMG_\\0+", "a\\0{2}", "[\\0]", "^*$+", "a^*", "(a|^)*b",
    };
    const std::vector<std::string> texts = {"", "a", "0", "00", "IMG_0", "IMG_00", "a00", "\\", "xa", "xxa", "b", "ab"};
    for (const char* expression : expressions)
        ExpectReadAsGlibc(expression, texts, "a repetition of an anchor");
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

// The program a compiled expression runs for each character of a text, of
// any length, is within the bound: the costly shapes of bench_camera_naming
// (counts of counted classes, nested optional groups under counts, counted
// tails after runs, texts of a thousand bytes of small pieces) are taken
// within it, each of those one step past it is refused as too large, and
// the barcode filter that cost a camera name of 4,096 bytes 75 to 107 ms
// runs the same bounded program as any other.
TEST(Ere, EveryTakenProgramIsWithinTheBoundForTextsOfEveryLength)
{
    const std::string taken[] = {
        "([^a]{1,255}|[^b]{1,255}|[^c]{1,255}|[^d]{1,255}|[^e]{1,255}|[^f]{1,255}|[^g]{1,255})*x",
        "(((.{0,5}){0,6}){0,30})",
        "(.{0,13}){0,74}",
        "((a?){13,255}b?)*c",
        "(a|b|ab|ba)*(a?b?){130}(a|b){130}x",
        "[ab]*a[ab]{250}x",
        "(.|..)*a(.|..){125}x",
        Repeat(".{255}", 4),
        "a.{0,254}b.{0,254}c.{0,254}d.{0,254}e.{0,254}",
        "^[[:alnum:]]{1,200}([-_][[:alnum:]]{1,200}){0,3}\\.(jpg|JPG)$",
        Repeat(".*", 512),
        Repeat(".?", 512),
        Repeat("(x*)", 256),
        Repeat("(x", 170) + Repeat(")?", 170),
        Repeat("(.|..)?", 80),
    };
    for (const std::string& expression : taken)
    {
        SCOPED_TRACE(expression.substr(0, 60));
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_compile(ere, View(expression), &refusal)) << refusal.why;
        EXPECT_GT(ere_program_size(ere), 0u);
        EXPECT_LE(ere_program_size(ere), static_cast<u64>(ERE_MAX_PROGRAM));
        ere_release(ere);
        EXPECT_EQ(ere_program_size(ere), 0u) << "nothing compiled";
    }
    // Programs past the bound, and texts that write out past what is read.
    const std::string refused[] = {
        Repeat("(.|..)?", 146),
        Repeat("(ab|cd)*", 120),
        Repeat("(a{1,3}b?)*", 80),
        "(.|..|...)*a(.|..|...){250}x",
        "(\\w{0,7}){0,250}",
        "a{30}{30}b{30}{30}c{30}{30}",
    };
    for (const std::string& expression : refused)
    {
        SCOPED_TRACE(expression.substr(0, 60));
        ere_refusal_t refusal = {true, ""};
        EXPECT_FALSE(ere_check(View(expression), &refusal));
        EXPECT_FALSE(refusal.syntax);
        EXPECT_STREQ(refusal.why, "too large to match at a bounded cost");
    }
}

// --- a plain reference --------------------------------------------------------------------------

// An expression as a tree (support/support_ere_reference.h), printed as
// ERE and judged by the reference.
typedef lumivane_test::EreExpression Expression;

std::string Utf8(u32 c)
{
    return lumivane_test::ere_test_utf8(c);
}

std::string Print(const Expression& e, bool group = false);

std::string Atom(const Expression& e)
{
    const bool bare = e.kind == Expression::SET || e.kind == Expression::START || e.kind == Expression::END;
    return bare ? Print(e) : "(" + Print(e) + ")";
}

std::string Written(const Expression& e, bool group);

// In a group of its own where the expression asks for one.
std::string Print(const Expression& e, bool group)
{
    return e.group ? "(" + Written(e, false) + ")" : Written(e, group);
}

std::string Written(const Expression& e, bool group)
{
    std::string out;
    switch (e.kind)
    {
    case Expression::SET:
        if (e.any)
            return ".";
        if (e.ranges.size() == 1 && e.ranges[0].first == e.ranges[0].second && !e.negated)
            return Utf8(e.ranges[0].first);
        out = e.negated ? "[^" : "[";
        for (const auto& range : e.ranges)
            out += range.first == range.second ? Utf8(range.first) : Utf8(range.first) + "-" + Utf8(range.second);
        return out + "]";
    case Expression::START:
        return "^";
    case Expression::END:
        return "$";
    case Expression::CAT:
        for (const Expression& part : e.parts)
            out += part.kind == Expression::ALT ? "(" + Print(part) + ")" : Print(part);
        return out;
    case Expression::ALT:
        for (size_t i = 0; i < e.parts.size(); ++i)
            out += (i ? "|" : "") + Print(e.parts[i]);
        return group ? "(" + out + ")" : out;
    case Expression::REPEAT:
        out = Atom(e.parts[0]);
        if (e.low == 0 && e.high == -1)
            return out + "*";
        if (e.low == 1 && e.high == -1)
            return out + "+";
        if (e.low == 0 && e.high == 1)
            return out + "?";
        if (e.high == -1)
            return out + "{" + std::to_string(e.low) + ",}";
        if (e.low == e.high)
            return out + "{" + std::to_string(e.low) + "}";
        return out + "{" + (e.low ? std::to_string(e.low) : "") + "," + std::to_string(e.high) + "}";
    }
    return out;
}

// Random expressions of the characters a b c d and é: sets, classes and
// '.', runs of them plain, optional and repeated (the engine's chains),
// alternatives, groups, anchors anywhere, and counts up to 40 nested (up
// to 255 on a single set), so that every way the program keeps copies is
// used.
struct Generator
{
    std::mt19937 random{89};
    const std::vector<u32> letters = {'a', 'b', 'c', 'd', 0xE9};
    // Whether groups may be lists of words (List).
    bool lists = false;

    u32 Below(u32 n) { return static_cast<u32>(random() % n); }

    Expression Set()
    {
        Expression e;
        const u32 shape = Below(8);
        if (shape == 0)
            e.any = true;
        else if (shape < 5)
        {
            const u32 c = letters[Below(static_cast<u32>(letters.size()))];
            e.ranges = {{c, c}};
        }
        else
        {
            std::vector<u32> members = {letters[Below(4)], letters[Below(static_cast<u32>(letters.size()))]};
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            for (u32 c : members)
                e.ranges.emplace_back(c, c);
            e.negated = shape == 7;
        }
        return e;
    }

    // A list of 3 to 12 words of characters, plain, optional, repeated or
    // counted up to 4, some after '^' or before '$': the engine's chains of
    // several words.
    Expression List()
    {
        Expression e;
        e.kind = Expression::ALT;
        const u32 words = 3 + Below(10);
        for (u32 w = 0; w < words; ++w)
        {
            Expression word;
            word.kind = Expression::CAT;
            if (Below(6) == 0)
                word.parts.emplace_back().kind = Expression::START;
            const u32 characters = 1 + Below(5);
            for (u32 c = 0; c < characters; ++c)
            {
                Expression set = Set();
                if (Below(3))
                {
                    word.parts.push_back(set);
                    continue;
                }
                Expression repeat;
                repeat.kind = Expression::REPEAT;
                repeat.parts.push_back(set);
                const u32 shape = Below(4);
                repeat.low = shape == 3 ? static_cast<int>(Below(3)) : shape == 1 ? 1 : 0;
                repeat.high = shape == 0 ? 1 : shape == 3 ? repeat.low + 1 + static_cast<int>(Below(3)) : -1;
                word.parts.push_back(repeat);
            }
            if (Below(6) == 0)
                word.parts.emplace_back().kind = Expression::END;
            e.parts.push_back(word);
        }
        return e;
    }

    Expression Piece(int depth)
    {
        Expression atom;
        const u32 shape = Below(depth > 2 ? 10 : 14);
        if (lists && Below(3) == 0)
            atom = List();
        else if (shape < 9)
            atom = Set();
        else if (shape == 9)
            atom.kind = Below(2) ? Expression::START : Expression::END;
        else
            atom = Alternatives(depth + 1);
        if (atom.kind == Expression::START || atom.kind == Expression::END || Below(3) == 0)
            return atom;
        Expression repeat;
        repeat.kind = Expression::REPEAT;
        const bool single = atom.kind == Expression::SET;
        repeat.parts.push_back(atom);
        switch (Below(7))
        {
        case 0: repeat.low = 0; repeat.high = -1; break;
        case 1: repeat.low = 1; repeat.high = -1; break;
        case 2: repeat.low = 0; repeat.high = 1; break;
        case 3: repeat.low = static_cast<int>(Below(4)); repeat.high = -1; break;
        default:
        {
            const u32 most = single && Below(4) == 0 ? 255 : depth > 0 ? 6 : 40;
            repeat.low = static_cast<int>(Below(4));
            repeat.high = repeat.low + static_cast<int>(Below(most - 3));
            break;
        }
        }
        return repeat;
    }

    Expression Branch(int depth)
    {
        Expression e;
        e.kind = Expression::CAT;
        const u32 pieces = 1 + Below(depth ? 3 : 8);
        for (u32 i = 0; i < pieces; ++i)
            e.parts.push_back(Piece(depth));
        return e;
    }

    Expression Alternatives(int depth)
    {
        Expression e;
        e.kind = Expression::ALT;
        const u32 branches = Below(3) ? 1 : 2 + Below(2);
        for (u32 i = 0; i < branches; ++i)
            e.parts.push_back(Branch(depth));
        return e;
    }

    // Groups nested `levels` deep around a set, each closed around the one
    // inside and grown by a piece of one of a few kinds (each level's kind
    // drawn from `kinds`, bits of the kinds below): a run grown by a count
    // of 1 to 16 or by characters, plain or optional; pieces before and
    // after; an anchor and a character beside; an alternative added: a
    // character, a word, an anchor, a counted class, or a list of words.
    Expression Deep(u32 levels, u32 kinds)
    {
        Expression inner = Set();
        for (u32 level = 0; level < levels; ++level)
        {
            u32 kind = Below(9);
            while (!(kinds >> kind & 1))
                kind = Below(9);
            inner.group = true;
            Expression outer;
            outer.kind = kind < 5 ? Expression::CAT : Expression::ALT;
            if (kind == 3)
                outer.parts.push_back(Set());
            outer.parts.push_back(std::move(inner));
            switch (kind)
            {
            case 0: outer.parts.push_back(Counted(Set(), 1 + static_cast<int>(Below(16)), -2)); break;
            case 1: outer.parts.push_back(Set()); outer.parts.push_back(Set()); break;
            case 2:
                outer.parts.push_back(Counted(Set(), 0, 1));
                outer.parts.push_back(Counted(Set(), 0, -1));
                break;
            case 3: outer.parts.push_back(Set()); break;
            case 4:
                outer.parts.emplace_back().kind = Below(2) ? Expression::START : Expression::END;
                outer.parts.push_back(Set());
                break;
            case 5: outer.parts.push_back(Set()); break;
            case 6:
            {
                Expression word;
                word.kind = Expression::CAT;
                for (u32 c = 0, n = 2 + Below(3); c < n; ++c)
                    word.parts.push_back(Set());
                outer.parts.push_back(word);
                break;
            }
            case 7:
                if (Below(2))
                    outer.parts.emplace_back().kind = Below(2) ? Expression::START : Expression::END;
                else
                    outer.parts.push_back(Counted(Set(), 17, -2));
                break;
            default: outer.parts.push_back(List()); break;
            }
            inner = std::move(outer);
        }
        return inner;
    }

    // The set repeated low to high times (-1: no end; -2: low times).
    static Expression Counted(Expression set, int low, int high)
    {
        Expression repeat;
        repeat.kind = Expression::REPEAT;
        repeat.low = low;
        repeat.high = high == -2 ? low : high;
        repeat.parts.push_back(std::move(set));
        return repeat;
    }

    // A text the expression may match, its anchors aside: each set one of
    // its characters, each alternative one of its parts, each count a few
    // copies.
    void Sample(const Expression& e, std::vector<u32>& out)
    {
        switch (e.kind)
        {
        case Expression::SET:
        {
            std::vector<u32> members;
            for (u32 c : letters)
            {
                bool in = e.any;
                for (const auto& range : e.ranges)
                    in = in || (c >= range.first && c <= range.second);
                if (in != (e.negated && !e.any))
                    members.push_back(c);
            }
            if (!members.empty())
                out.push_back(members[Below(static_cast<u32>(members.size()))]);
            break;
        }
        case Expression::CAT:
            for (const Expression& part : e.parts)
                Sample(part, out);
            break;
        case Expression::ALT:
            Sample(e.parts[Below(static_cast<u32>(e.parts.size()))], out);
            break;
        case Expression::REPEAT:
        {
            const int most = e.high < 0 ? e.low + 3 : std::min(e.high, e.low + 3);
            for (int copies = e.low + static_cast<int>(Below(static_cast<u32>(most - e.low + 1))); copies > 0; --copies)
                Sample(e.parts[0], out);
            break;
        }
        default:
            break;
        }
    }

    // A text of the expression's characters and one it does not name.
    std::vector<u32> Text(u32 length)
    {
        std::vector<u32> text;
        for (u32 i = 0; i < length; ++i)
            text.push_back(i % 7 == 6 && Below(2) ? u32('z') : letters[Below(static_cast<u32>(letters.size()))]);
        return text;
    }
};

std::string Utf8(const std::vector<u32>& text)
{
    std::string out;
    for (u32 c : text)
        out += Utf8(c);
    return out;
}

// A generated text, ERE all of it, refused only for what it writes out
// past the bounds.
void ExpectRefusedAsPastTheBounds(const ere_refusal_t& refusal)
{
    EXPECT_FALSE(refusal.syntax) << refusal.why;
    EXPECT_TRUE(std::string(refusal.why) == "too large to match at a bounded cost" ||
                std::string(refusal.why) == "repetitions whose counts multiply past 1000")
        << refusal.why;
}

// Each text judged by the compiled expression as by the reference, for the
// texts the reference judges within its budget: how many were compared and
// how many matched.
void ExpectJudgedAsTheReference(const ere_t& ere, const Expression& expression,
                                const std::vector<std::vector<u32>>& texts, size_t& compared, size_t& matched)
{
    for (const std::vector<u32>& characters : texts)
    {
        bool known = false;
        const bool expected = lumivane_test::ere_reference_matches(expression, characters, 100000, known);
        if (!known)
            continue;
        ASSERT_EQ(ere_match(ere, View(Utf8(characters))), expected) << Utf8(characters);
        matched += expected ? 1 : 0;
        ++compared;
    }
}

// The engine judges as the reference does: random expressions against
// random texts of their own characters, short ones, runs of one character
// (which keep counted runs alive to their end), and for some of them names
// of 256 to 4,096 bytes, past a photo's name to a camera's.
TEST(Ere, MatchesAsAPlainReferenceOverRandomExpressionsAndTexts)
{
    Generator generator;
    size_t compared = 0, matched = 0, long_texts = 0;
    for (int round = 0; round < 400; ++round)
    {
        const Expression expression = generator.Alternatives(0);
        const std::string text = Print(expression);
        SCOPED_TRACE(text);
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        if (!ere_compile(ere, View(text), &refusal))
        {
            ExpectRefusedAsPastTheBounds(refusal);
            continue;
        }
        std::vector<std::vector<u32>> texts;
        for (int i = 0; i < 24; ++i)
            texts.push_back(generator.Text(generator.Below(i < 16 ? 8 : 40)));
        for (u32 c : generator.letters)
            texts.push_back(std::vector<u32>(1 + generator.Below(300), c));
        if (round % 4 == 0)
        {
            texts.push_back(generator.Text(256 + generator.Below(200)));
            texts.push_back(generator.Text(2048));
            texts.push_back(std::vector<u32>(4096, generator.letters[generator.Below(4)]));
        }
        for (const std::vector<u32>& characters : texts)
        {
            bool known = false;
            const bool expected = lumivane_test::ere_reference_matches(expression, characters, 100000, known);
            if (!known)
                continue;
            const std::string name = Utf8(characters);
            ASSERT_EQ(ere_match(ere, View(name)), expected) << name.substr(0, 80) << " (" << name.size() << " bytes)";
            matched += expected ? 1 : 0;
            long_texts += characters.size() > 255 ? 1 : 0;
            ++compared;
        }
        ere_release(ere);
    }
    EXPECT_GT(compared, 9000u);
    EXPECT_GT(matched, compared / 20) << "some texts match";
    EXPECT_GT(long_texts, 200u) << "texts past a name";
}

// Groups nested deep, as users nest them and as the texts did that held a
// compile for milliseconds: each group closed around the one inside and
// grown by a piece (a run grown by a count or by characters, pieces before
// and after, an anchor beside, an alternative added: a character, a word,
// an anchor, a counted class, a list), one kind or a few kinds mixed, up to
// the longest text. What the engine made and judged inside a group it
// judges again outside it only where something new stands beside it: each
// taken text judges texts drawn from it, and random ones, as the plain
// reference does, and what is refused is refused only as too large.
TEST(Ere, GroupsNestedDeepMatchAsAPlainReference)
{
    Generator generator;
    generator.random.seed(1023);
    size_t compiled = 0, refused = 0, compared = 0, matched = 0, deepest = 0;
    for (int round = 0; round < 72; ++round)
    {
        const u32 kinds = round < 36 ? 1u << (round % 9) : 1 + generator.Below(511);
        u32 levels = 8 + generator.Below(round % 3 ? 60 : 400);
        Expression expression;
        std::string text;
        for (;; levels = levels * 3 / 4)
        {
            expression = generator.Deep(levels, kinds);
            text = Print(expression);
            if (text.size() <= ERE_MAX_TEXT_BYTES)
                break;
        }
        SCOPED_TRACE(std::to_string(levels) + " levels: " + text.substr(0, 80));
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        if (!ere_compile(ere, View(text), &refusal))
        {
            ExpectRefusedAsPastTheBounds(refusal);
            ++refused;
            continue;
        }
        ++compiled;
        deepest = std::max<size_t>(deepest, levels);
        std::vector<std::vector<u32>> texts;
        for (int i = 0; i < 8; ++i)
        {
            // The reference's cost grows with the text times the groups:
            // texts of up to 160 characters are judged.
            std::vector<u32> drawn;
            generator.Sample(expression, drawn);
            if (drawn.size() > 160)
                continue;
            if (i % 4 == 3 && !drawn.empty())
                drawn[generator.Below(static_cast<u32>(drawn.size()))] = 'z';
            texts.push_back(drawn);
        }
        for (int i = 0; i < 3; ++i)
            texts.push_back(generator.Text(generator.Below(12)));
        ExpectJudgedAsTheReference(ere, expression, texts, compared, matched);
        ASSERT_FALSE(HasFatalFailure());
        ere_release(ere);
    }
    std::printf("%zu taken, %zu refused, %zu texts compared, %zu matched, %zu levels at most\n", compiled, refused,
                compared, matched, deepest);
    EXPECT_GT(compiled, 60u);
    EXPECT_GT(deepest, 100u) << "groups nested past a hundred";
    EXPECT_GT(compared, 500u);
    EXPECT_GT(matched, compared / 10) << "some texts match";
    EXPECT_LT(matched, compared * 9 / 10) << "and some do not";
}

// Lists of words compile into one chain of several words, which keeps the
// words apart, starts them where the list may start, ends them where each
// may end, opens words after '^' only at the first character and ends
// words before '$' only at the end, in every lane of the counts above it:
// random expressions with lists among their pieces, under stars and counts
// and beside other pieces, judge texts as the reference does.
TEST(Ere, ListsOfWordsMatchAsAPlainReference)
{
    Generator generator;
    generator.lists = true;
    generator.random.seed(93);
    size_t compared = 0, matched = 0, chained = 0;
    for (int round = 0; round < 120; ++round)
    {
        const Expression expression = generator.Alternatives(0);
        const std::string text = Print(expression);
        SCOPED_TRACE(text);
        ere_t ere = {};
        if (!ere_compile(ere, View(text), nullptr))
            continue;
        // How many of them the engine compiled as chains of several words.
        ere_reading_t reading;
        ere_tree_t tree;
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_read(text.c_str(), text.size(), reading, refusal));
        ASSERT_TRUE(ere_parse(reading, tree, refusal));
        for (const ere_node_t& node : tree.nodes)
            if (node.kind == ERE_NODE_CHAIN && node.words > 1)
            {
                ++chained;
                break;
            }
        std::vector<std::vector<u32>> texts;
        for (int i = 0; i < 30; ++i)
            texts.push_back(generator.Text(generator.Below(i < 20 ? 8 : 40)));
        ExpectJudgedAsTheReference(ere, expression, texts, compared, matched);
        ASSERT_FALSE(HasFatalFailure());
        ere_release(ere);
    }
    EXPECT_GT(chained, 60u) << "lists compiled as chains of several words";
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(matched, compared / 20) << "some texts match";
}

// fuzz_core_ere judges the texts it is given by the reference over the
// reader's tokens, parsed in the test support: each random expression,
// printed and read, judges every text as the tree it was printed from; and
// what is no expression is found so, as the engine finds it.
TEST(Ere, TheReferenceParsesTheReadersTokensAsTheExpressionWasWritten)
{
    Generator generator;
    size_t compared = 0;
    for (int round = 0; round < 300; ++round)
    {
        const Expression expression = generator.Alternatives(0);
        const std::string text = Print(expression);
        SCOPED_TRACE(text);
        ere_reading_t reading;
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_read(text.c_str(), text.size(), reading, refusal)) << refusal.why;
        if (reading.outside)
        {
            EXPECT_STREQ(reading.outside, "too large to match at a bounded cost");
            continue;
        }
        Expression parsed;
        ASSERT_TRUE(lumivane_test::ere_reference_parse(reading, parsed));
        for (int i = 0; i < 20; ++i)
        {
            const std::vector<u32> characters = generator.Text(generator.Below(i < 10 ? 8 : 40));
            bool known = false, known_parsed = false;
            const bool expected = lumivane_test::ere_reference_matches(expression, characters, 100000, known);
            const bool got = lumivane_test::ere_reference_matches(parsed, characters, 100000, known_parsed);
            if (!known || !known_parsed)
                continue;
            ASSERT_EQ(got, expected) << Utf8(characters);
            ++compared;
        }
    }
    EXPECT_GT(compared, 4000u);

    const std::pair<std::string, bool> texts[] = {
        {"*a", false},    {"a|*b", false}, {"(*a)", false}, {"(a", false},   {"((a)|b", false}, {"a|{2}", false},
        {"a**", true},    {"()", true},    {"a(|b)", true}, {"^*$+", false}, {"a)", true},     {"(a|)", true},
        {"(^)*($)+", true}, {"a|^{2}", false},
        {"x{2}{3}", true}, {"|", true},
    };
    for (const auto& c : texts)
    {
        SCOPED_TRACE(c.first);
        ere_reading_t reading;
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_read(c.first.c_str(), c.first.size(), reading, refusal));
        Expression parsed;
        EXPECT_EQ(lumivane_test::ere_reference_parse(reading, parsed), c.second);
        refusal = {false, ""};
        EXPECT_EQ(ere_check(View(c.first), &refusal), c.second);
        EXPECT_EQ(refusal.syntax, !c.second) << refusal.why;
    }
}

// A match runs one list of operations for its first character, another for
// every later one and a third at the end of the text: the size the bound
// holds is the costliest of them. Counts of what may be empty before the
// first character only ("(^|x){255}") pass its act on copy after copy there,
// and counts of what may be empty at the end only end in any copy there:
// both cost the first character or the end more than a later character.
TEST(Ere, TheBoundHoldsTheFirstCharacterAndTheEndOfATextToo)
{
    std::vector<std::string> expressions = {
        "(^|x){255}",
        "(x|$){255}",
        "((^|x){60}){6}",
        "((x|$){60}){6}",
        "((^|x){19}){19}",
        "((x|$){19}){19}",
        "((^|x)((^|$)|^)){10,11}$",
        "(((^|$).$){3,7}){10,21}",
        "(^|(.|..)?){3,}",
        "^[A-Za-z0-9]{1,250}(_[A-Za-z0-9]{1,32}){0,8}$",
        Repeat("(.|..)?", 80),
    };
    Generator generator;
    for (int round = 0; round < 300; ++round)
        expressions.push_back(Print(generator.Alternatives(0)));
    size_t costlier_first = 0, costlier_end = 0;
    for (const std::string& expression : expressions)
    {
        SCOPED_TRACE(expression.substr(0, 60));
        ere_t ere = {};
        if (!ere_compile(ere, View(expression), nullptr))
            continue;
        // The same tree's lists; how many operations a list takes does not
        // depend on which characters each set holds.
        ere_reading_t reading;
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_read(expression.c_str(), expression.size(), reading, refusal));
        ere_tree_t tree;
        ASSERT_TRUE(ere_parse(reading, tree, refusal));
        ere_machine_t machine;
        ASSERT_TRUE(ere_machine_build(tree, std::vector<u64>(ere_tree_sets(reading, tree) * 4, ~u64(0)), 2, machine, refusal));
        const u64 size = ere_program_size(ere);
        EXPECT_LE(size, static_cast<u64>(ERE_MAX_PROGRAM));
        EXPECT_GE(size, ere_work(machine.first)) << "the first character";
        EXPECT_GE(size, ere_work(machine.step)) << "a later one";
        EXPECT_GE(size, ere_work(machine.accept)) << "the end";
        costlier_first += ere_work(machine.first) > ere_work(machine.step) ? 1 : 0;
        costlier_end += ere_work(machine.accept) > ere_work(machine.step) ? 1 : 0;
        ere_release(ere);
    }
    EXPECT_GE(costlier_first, 3u) << "the shapes above";
    EXPECT_GE(costlier_end, 3u);
}

// Camera names of up to 4,096 bytes against counted runs: the counts hold
// as written, a name no shorter than the expression's longest match, and
// the barcode filter of seven counted classes under a star judges as the
// text that it amounts to (any text that ends in x).
TEST(Ere, LongNamesAreJudgedByTheCountsAsWritten)
{
    const match_case_t cases[] = {
        {"255 of a class", "[^a]{1,255}", Repeat("b", 255), true},
        {"not 256", "[^a]{1,255}", Repeat("b", 256), false},
        {"nor 4,096", "[^a]{1,255}", Repeat("b", 4096), false},
        {"counted runs in turn", "([^a]{1,255}a){3}", Repeat(Repeat("b", 255) + "a", 3), true},
        {"one run too long", "([^a]{1,255}a){3}", Repeat(Repeat("b", 255) + "a", 2) + Repeat("b", 256) + "a", false},
        {"a long name of counted groups", "(Cam_[0-9]{1,2}_){1,100}", Repeat("Cam_01_", 100), true},
        {"one group past the count", "(Cam_[0-9]{1,2}_){1,100}", Repeat("Cam_01_", 101), false},
        {"a counted tail at the end of a long name", ".*a.{254}x", Repeat("b", 3840) + "a" + Repeat("b", 254) + "x",
         true},
        {"a character short", ".*a.{254}x", Repeat("b", 3841) + "a" + Repeat("b", 253) + "x", false},
    };
    for (const match_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        ere_t ere = {};
        ASSERT_TRUE(ere_compile(ere, View(c.expression), nullptr));
        EXPECT_EQ(ere_match(ere, View(c.text)), c.matches);
        ere_release(ere);
    }
    ere_t filter = {};
    ere_t ends_in_x = {};
    ASSERT_TRUE(ere_compile(
        filter, View("([^a]{1,255}|[^b]{1,255}|[^c]{1,255}|[^d]{1,255}|[^e]{1,255}|[^f]{1,255}|[^g]{1,255})*x"),
        nullptr));
    ASSERT_TRUE(ere_compile(ends_in_x, View(".*x"), nullptr));
    std::mt19937 random(4096);
    const std::string letters = "abcdefghx" + E_ACUTE;
    for (int n = 0; n < 40; ++n)
    {
        std::string name;
        const size_t length = n < 20 ? 4096 : 256 + random() % 3840;
        while (name.size() < length)
        {
            const size_t at = random() % (letters.size() - 1);
            name += letters[at] == '\xC3' ? E_ACUTE : std::string(1, letters[at]);
        }
        name += n % 2 ? "x" : "a";
        SCOPED_TRACE(name.size());
        EXPECT_EQ(ere_match(filter, View(name)), ere_match(ends_in_x, View(name)));
        EXPECT_EQ(ere_match(filter, View(name)), name.back() == 'x');
    }
    ere_release(filter);
    ere_release(ends_in_x);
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
