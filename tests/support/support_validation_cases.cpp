// The slow validation texts and what the bounded engine makes of them.
#include "support/support_validation_cases.h"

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
        // match one name with: too large for the bounded program.
        {"any 511 characters, then x", ".{0,511}x", TOO_LARGE, {}},
        {"511 characters but x, then x", "[^x]{0,511}x", TOO_LARGE, {}},
        {"511 word characters, then x", "\\w{0,511}x", TOO_LARGE, {}},
        {"511 letters or digits, then x", "[[:alnum:]]{0,511}x", TOO_LARGE, {}},
        {"up to 256 characters", ".{,256}", TOO_LARGE, {}},
        {"2 to 127 word characters, then 0", "\\w{2,127}0", TOO_LARGE, {}},
        {"an a a thousand characters from the end", ".*a.{1000}x", TOO_LARGE, {}},
        // Taken: the engine's cost is bounded whatever their shape.
        {"the shape the guard refused", "(a*b*)+", nullptr, {{"abbaab", true}, {"abc", false}}},
        {"nested runs without \\b", "((x*y*z*)+w*v*)+", nullptr, {{"xyzwvzyx", true}, {"xyzwvu", false}}},
        {"counted runs without \\b", "((x*y*){5}){5}", nullptr, {{"xyyxxyyyxyxxyxyy", true}, {"xyz", false}}},
        {"a count of runs without \\b", "(x*){99}", nullptr,
         {{Repeat("x", 255), true}, {Repeat("x", 253) + E_ACUTE, false}}},
        {"an a 250 characters from the end", "[ab]*a[ab]{250}x", nullptr,
         {{Repeat("b", 3) + "a" + Repeat("ab", 125) + "x", true}, {"a" + Repeat("ab", 124) + "bx", false}}},
        // bench_camera_naming's worst: the first match of an ASCII name, of
        // one with "é", the compile, a following match; then the same
        // shapes one step larger, past the bounded program.
        {"counted optional word runs", "(\\w{0,3}){0,14}", nullptr,
         {{Repeat("a", 42), true}, {Repeat("a", 43), false}, {"caf" + E_ACUTE, false}}},
        {"counted optional characters", "(.{0,5}){0,4}", nullptr,
         {{Repeat(E_ACUTE, 20), true}, {Repeat(E_ACUTE, 21), false}}},
        {"optional groups nested a hundred deep", Repeat("(x", 100) + Repeat(")?", 100), nullptr,
         {{Repeat("x", 100), true}, {Repeat("x", 101), false}}},
        {"a counted tail after a run", ".*a.{20}x", nullptr,
         {{"bba" + Repeat("c", 20) + "x", true}, {"bba" + Repeat("c", 21) + "x", false}}},
        {"more counted optional word runs", "(\\w{0,3}){0,20}", TOO_LARGE, {}},
        {"more optional characters", ".{0,29}", TOO_LARGE, {}},
    };
    return cases;
}
} // namespace lumivane_test
