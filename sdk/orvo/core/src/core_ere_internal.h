// The bounded ERE's reader: an ERE text as a list of pieces, each either
// RE2 syntax as it is written out ("(", "|", "*", "{1,64}") or a set of
// characters (a literal, '.', a class, a bracket expression), which the
// compiler writes in the expression's own alphabet. Shared by core_ere.cpp
// and core_ere_read.cpp only.
#pragma once

#include "orvo/core/core_ere.h"

#include <string>
#include <utility>
#include <vector>

namespace orvo
{
// Code points run from 1 (a text with a zero byte matches nothing) to this.
const u32 ERE_LAST_CODEPOINT = 0x10FFFF;

// Sorted, disjoint, not adjacent, inclusive ranges of code points.
typedef std::vector<std::pair<u32, u32>> ere_ranges_t;

struct ere_piece_t
{
    // Either RE2 syntax, written out as it is, or the set of characters at
    // this index of ere_reading_t::sets.
    std::string syntax;
    // The syntax for texts of any length: a count up to ERE_MAX_COUNT
    // ("{1,255}") stands for any count in `syntax` ("{1,}"), as no name
    // holds more characters; texts longer than a name take this one.
    std::string exact;
    u32 set;
    bool is_set;
};

struct ere_reading_t
{
    std::vector<ere_piece_t> pieces;
    // Each distinct set once.
    std::vector<ere_ranges_t> sets;
};

extern const char* const ERE_TOO_LARGE;

// The code point of the UTF-8 character at text and its length in bytes; 0
// when it is not well-formed (core_string.h: utf8_sequence, then
// utf8_decode_bounded).
u64 ere_decode(const char* text, u64 available, u32& codepoint);

// Reads the ERE text (not empty, valid UTF-8, no zero byte): false with the
// reason when it is no ERE or outside what the engine takes.
bool ere_read(const char* text, u64 length, ere_reading_t& reading, ere_refusal_t& refusal);
} // namespace orvo
