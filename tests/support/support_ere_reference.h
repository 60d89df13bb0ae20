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
// What a compile holds on the way, beyond what it keeps: 256 bytes for each
// byte of its text, and what a program near ERE_MAX_MEMORY takes to build
// (a text refused as too large may be built most of the way first). Groups
// nested deep once made each level's chain again, copying every character
// written so far, and kept every level's copy: a "(((a)x{16})x{16})..." of
// 1,011 bytes held 1.5 MB, groups nested around anchors half a megabyte.
const long long ERE_HELD_PER_TEXT_BYTE = 256;
// A compile allocates its vectors as they grow, never once for each node,
// character or set, so that the allocator's state (the heap a long-running
// process has left) weighs on a compile no more than on any other work: the
// deep texts made 2,000 to 35,000 allocations, a list of 200 names 4,000.
const long long ERE_MOST_ALLOCATIONS = 512;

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
    // Written in a group of its own where none is needed ("((ab)c)"): the
    // same expression, nested as users nest them.
    bool group = false;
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

// Groups nested as deep as the longest text allows, and a half and a
// quarter as deep, each closed around what the group inside made and grown
// by a piece: a run grown by a count ("(((a)x{16})x{16})", counts of 2 to
// 16), by characters, plain and optional; pieces before and after
// ("(x(x(a)y)y)"); anchors beside ("(((^a)^a)^a)"); alternatives added one
// at a time, of anchors, of characters past ASCII ("((((Ā|Ă)|Ą)|Ć)") and of
// counted classes, which are no words ("(((x{17}|y{17})|z{17})"); and a
// list beside alternatives that are not words. Each group of such a text
// once made again, or judged again, all that the groups inside it had made.
std::vector<std::string> ere_test_deep_texts();
} // namespace lumivane_test
