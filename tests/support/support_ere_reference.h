// A plain reference for the bounded ERE engine (orvo/core/core_ere.h): an
// expression as a tree of sets of code points, judged by the positions of
// the text that each part can reach, set by set, with none of the engine's
// bit vectors, alphabet, chains or rewrites of its tree. The engine's tests
// build such trees at random and print them; fuzz_core_ere gets its trees
// from any text, by parsing the engine reader's tokens here as ERE's grammar
// has them, so that only the reading of characters is shared.
#pragma once

#include "orvo/core/src/core_ere_internal.h"

#include <string>
#include <utility>
#include <vector>

namespace lumivane_test
{
struct EreExpression
{
    enum Kind
    {
        SET,
        CAT,
        ALT,
        REPEAT,
        START,
        END,
    } kind = SET;
    // SET: the code points it names as sorted, disjoint, inclusive ranges;
    // when negated, those it lacks; any: every character ('.').
    std::vector<std::pair<orvo::u32, orvo::u32>> ranges;
    bool negated = false;
    bool any = false;
    std::vector<EreExpression> parts; // CAT and ALT: their parts; REPEAT: what it repeats
    int low = 0, high = -1;          // REPEAT: high -1 for no end
};

// Whether the expression matches the whole text, a character a code point.
// The reference takes time in proportion to the positions it steps through,
// which nested counts over a long text multiply: past `budget` of them it
// gives up, with false in known.
bool ere_reference_matches(const EreExpression& expression, const std::vector<orvo::u32>& text, orvo::u64 budget,
                           bool& known);

// The reader's tokens as an expression: alternatives of branches of pieces,
// each an atom (a set, '^', '$' or a group) under its repetitions. False
// where they make no expression: a repetition with nothing before it in its
// branch or right after an anchor, or a '(' without its ')'.
bool ere_reference_parse(const orvo::ere_reading_t& reading, EreExpression& expression);

// The engine's tests' texts: a code point of up to two bytes of UTF-8, and
// a piece written `times` times.
std::string ere_test_utf8(orvo::u32 codepoint);
std::string ere_test_repeat(const std::string& piece, size_t times);
} // namespace lumivane_test
