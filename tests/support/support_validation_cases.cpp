// The slow validation texts and what the bounded engine makes of them.
#include "support/support_validation_cases.h"

#include <random>

namespace lumivane_test
{
namespace
{
std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const char* const ANCHORS = "the anchors \\b \\B \\< \\> \\` \\' are not supported";
const char* const TOO_LARGE = "too large to match at a bounded cost";
const char* const COUNT = "a repetition count over 255, longer than a name";
const std::string E_ACUTE = "\xC3\xA9";
} // namespace

const std::vector<SlowValidation>& SlowValidations()
{
    static const std::vector<SlowValidation> cases = {
        // glibc reads \b as a zero-width test that its guard took for a
        // plain character: each of these got through it, then took
        // regcomp seconds (4.4 s to 33 s and gigabytes), or grew until
        // the kernel ended the process, or took 1.3 s for every name.
        {"a repeated run of optional pieces behind \\b", "(\\ba*b*)+", ANCHORS, {}},
        {"nested runs behind \\b", "((\\bx*\\by*\\bz*)+\\bw*\\bv*)+", ANCHORS, {}},
        {"counted runs behind \\b", "((\\bx*\\by*){5}\\b){5}", ANCHORS, {}},
        {"the same counted past 23 GB", "((\\bx*\\by*){8}\\b){8}", ANCHORS, {}},
        {"ten characters, 33 s and 4 GB", "(\\bx*){99}", ANCHORS, {}},
        {"the text that froze a node for 37 s", "(\\b){1,40}", ANCHORS, {}},
        // Counted repetitions glibc took half a second to two minutes to
        // match one name with: longer than any name.
        {"any 511 characters, then x", ".{0,511}x", COUNT, {}},
        {"511 characters but x, then x", "[^x]{0,511}x", COUNT, {}},
        {"511 word characters, then x", "\\w{0,511}x", COUNT, {}},
        {"511 letters or digits, then x", "[[:alnum:]]{0,511}x", COUNT, {}},
        {"up to 256 characters", ".{,256}", COUNT, {}},
        {"an a a thousand characters from the end", ".*a.{1000}x", COUNT, {}},
        // Taken: the engine's cost is bounded whatever their shape.
        {"2 to 127 word characters, then 0", "\\w{2,127}0", nullptr,
         {{"ab0", true}, {"a0", false}, {Repeat("a", 127) + "0", true}, {Repeat("a", 128) + "0", false}}},
        {"the shape the guard refused", "(a*b*)+", nullptr, {{"abbaab", true}, {"abc", false}}},
        {"nested runs without \\b", "((x*y*z*)+w*v*)+", nullptr, {{"xyzwvzyx", true}, {"xyzwvu", false}}},
        {"counted runs without \\b", "((x*y*){5}){5}", nullptr, {{"xyyxxyyyxyxxyxyy", true}, {"xyz", false}}},
        {"a count of runs without \\b", "(x*){99}", nullptr,
         {{Repeat("x", 255), true}, {Repeat("x", 253) + E_ACUTE, false}}},
        {"an a 250 characters from the end", "[ab]*a[ab]{250}x", nullptr,
         {{Repeat("b", 3) + "a" + Repeat("ab", 125) + "x", true}, {"a" + Repeat("ab", 124) + "bx", false}}},
        // The lengths users limit names to, which glibc takes: each judges
        // names as glibc's regexec does.
        {"a name of 1 to 64 safe characters", "[A-Za-z0-9_-]{1,64}", nullptr,
         {{"IMG_0001", true}, {Repeat("a", 64), true}, {Repeat("a", 65), false}, {"", false}, {"a.b", false}},
         "aZ9_-."},
        {"one of them, then its extension", "^[A-Za-z0-9_-]{1,64}\\.(jpg|JPG)$", nullptr,
         {{"IMG_0001.JPG", true}, {"IMG_0001.jpeg", false}, {Repeat("a", 65) + ".jpg", false}}, "aZ_.jpgJPG"},
        {"any name of a file", ".{1,255}", nullptr,
         {{Repeat("x", 255), true}, {Repeat(E_ACUTE, 127), true}, {"", false}}, "ab. "},
        {"up to 32 characters", "^.{1,32}$", nullptr, {{Repeat("a", 32), true}, {Repeat("a", 33), false}}, "ab."},
        {"8 to 64 characters", "^.{8,64}$", nullptr,
         {{Repeat("a", 7), false}, {Repeat("a", 8), true}, {Repeat("a", 64), true}, {Repeat("a", 65), false}}, "ab"},
        {"no slash", "[^/]{1,200}", nullptr, {{Repeat("a", 200), true}, {Repeat("a", 201), false}, {"a/b", false}},
         "ab/"},
        {"no blank", "^[^ ]{1,64}$", nullptr, {{"IMG_1.JPG", true}, {"IMG 1.JPG", false}}, "a b"},
        {"none of the characters other systems refuse", "^[^\\\\/:*?\"<>|]{1,128}$", nullptr,
         {{"IMG_1.JPG", true}, {"a:b", false}, {"a\\b", false}, {Repeat("a", 129), false}}, "a\\/:*?\"<>|"},
        {"a class and extensions", "^[[:alnum:]_-]{1,50}\\.(jpg|JPG|cr2|CR2)$", nullptr,
         {{"IMG_1.CR2", true}, {"IMG_1.png", false}, {Repeat("a", 51) + ".jpg", false}}, "a1_-.jpgJPGcr2CR"},
        {"at least 3", "^[a-zA-Z0-9_.-]{3,100}$", nullptr, {{"a.b", true}, {"ab", false}}, "aZ9_.-/"},
        {"blanks and brackets", "^[A-Za-z0-9 ()_.-]{1,60}$", nullptr, {{"IMG (1).JPG", true}, {"IMG[1]", false}},
         "a ()_.-[]"},
        {"no white space", "^[^[:space:]]{1,100}$", nullptr, {{"IMG_1.JPG", true}, {"IMG\t1", false}}, "a \t\n"},
        // bench_camera_naming's worst shapes: counted optional pieces, a
        // hundred nested groups, a counted tail after a run; then the same
        // shapes past the bounded program.
        {"counted optional word runs", "(\\w{0,3}){0,14}", nullptr,
         {{Repeat("a", 42), true}, {Repeat("a", 43), false}, {"caf" + E_ACUTE, false}}},
        {"counted optional characters", "(.{0,5}){0,4}", nullptr,
         {{Repeat(E_ACUTE, 20), true}, {Repeat(E_ACUTE, 21), false}}},
        {"optional groups nested a hundred deep", Repeat("(x", 100) + Repeat(")?", 100), nullptr,
         {{Repeat("x", 100), true}, {Repeat("x", 101), false}}},
        {"a counted tail after a run", ".*a.{20}x", nullptr,
         {{"bba" + Repeat("c", 20) + "x", true}, {"bba" + Repeat("c", 21) + "x", false}}},
        {"more counted optional word runs", "(\\w{0,3}){0,85}", TOO_LARGE, {}},
        {"optional characters past a name", "a.{0,254}", TOO_LARGE, {}},
    };
    return cases;
}

GlibcRegex::GlibcRegex(const std::string& expression)
{
    m_compiled = regcomp(&m_regex, expression.c_str(), REG_EXTENDED) == 0;
}

GlibcRegex::~GlibcRegex()
{
    if (m_compiled)
        regfree(&m_regex);
}

bool GlibcRegex::Matches(const std::string& text) const
{
    // The leftmost longest match starts at 0 and takes the whole text
    // whenever a match of the whole text exists.
    regmatch_t match;
    return m_compiled && regexec(&m_regex, text.c_str(), 1, &match, 0) == 0 && match.rm_so == 0 &&
           static_cast<size_t>(match.rm_eo) == text.size();
}

std::vector<std::string> RandomNames(const char* alphabet, size_t count)
{
    std::mt19937 random(255);
    const std::string letters(alphabet);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t length = random() % 4 == 0 ? random() % 256 : random() % 80;
        std::string name;
        for (size_t k = 0; k < length; ++k)
            name += letters[random() % letters.size()];
        names.push_back(name);
    }
    return names;
}
} // namespace lumivane_test
