// Regular expressions whose cost is bounded, for texts that users and other
// computers write (the filename validation, the barcode camera filter): the
// POSIX extended syntax (ERE), always matched against a whole text. The text
// is read as ERE (so that ERE's own rules hold where RE2's differ), its
// characters are written as bytes of the expression's own small alphabet
// (one byte for every set of characters that it tells apart), and RE2
// compiles the result into a program of bounded size, matched in time
// linear in the text's length within a memory cap. What glibc's regcomp
// took beyond ERE and no linear matcher can give (back-references, the
// anchors \b \B \< \> \` \') is refused. Classes and \w \s are ASCII. One
// ere_t per expression; a compiled one may be matched from any thread.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// A longer text is refused unread: no name pattern comes near it.
const u64 ERE_MAX_TEXT_BYTES = 1024;
// The largest count of a repetition ("x{255}", "[a-z]{1,255}"): a name's
// length, as a file name takes at most 255 bytes. Counts whose product
// passes 1000 ("(x{100}){20}") are refused too.
const u64 ERE_MAX_COUNT = 255;
// The names this engine is made for: a photo's name as it is saved. A
// longer text is matched too, at a cost that grows with its length.
const u64 ERE_MAX_NAME_BYTES = 255;
// The largest program, in RE2 instructions, that a name is matched with. A
// character takes one instruction, a copy that a count makes optional two,
// and every copy carries a copy of what may follow the count: "[^/]{1,200}"
// takes 401, "^[^/]{1,200}\.(JPG|CR2)$" 608, "^[A-Za-z0-9_-]{1,251}\.JPG$"
// 758, "^[A-Za-z0-9]{1,250}(_[A-Za-z0-9]{1,32}){0,8}$" 1021; a count up to
// ERE_MAX_COUNT ("{1,255}") as many as an endless one ("+"). Groups capture
// nothing, so they cost no instruction. A match asks only whether the whole
// text matches: RE2's DFA answers while its states fit ERE_MAX_MEMORY, its
// NFA (at most every instruction once for each character) when they do not.
// The cost this keeps, as bench_camera_naming measures it on one core of a
// Release build over expressions and names built to be costly (nested
// optional groups under counts, alternations of counted classes, runs
// before counted tails, long runs whose last character is wrong, names
// changed a character at a time towards the slowest): a compile under 6 ms;
// a match of a name of ERE_MAX_NAME_BYTES, or one byte more, under 4 ms (3.5
// ms at worst, 1.2 million copies of the name with memcpy), under 0.05 ms
// for the lengths users limit names to, such as the expressions above. A
// longer text costs in proportion to its length.
const int ERE_MAX_PROGRAM = 2048;
// The memory of one compiled expression: its program, and the DFA states
// that its matcher keeps between matches. The DFA of a large program builds
// a state as large as the program for each character of a name, up to three
// times the NFA's cost: a program whose states do not fit here is matched
// by the NFA, which keeps none. It also stops the compiler of a program far
// past ERE_MAX_PROGRAM early.
const i64 ERE_MAX_MEMORY = 256 * 1024;

// Why a text was not compiled.
struct ere_refusal_t
{
    // No expression at all (an unclosed bracket, a repetition of nothing),
    // as opposed to one the engine does not take (too large, a
    // back-reference, ...).
    bool syntax;
    const char* why; // a short reason, a constant text
};

// The compiled expression and its alphabet (core_ere.cpp).
struct ere_program_t;

// Zeroed or initialised, it holds nothing and matches nothing.
struct ere_t
{
    ere_program_t* program;
};

// --- lifecycle -------------------------------------------------------------------------------
void ere_initialise(ere_t& ere);
// Frees the compiled expression. Safe twice and on a zeroed record.
void ere_release(ere_t& ere);

// --- compiling -------------------------------------------------------------------------------
// The text compiled in place of what ere held. False, with ere as it was and
// the reason in refusal (may be null), for an empty text, one longer than
// ERE_MAX_TEXT_BYTES, one with a zero byte, one that is not valid UTF-8, one
// that is not ERE, one with a count past ERE_MAX_COUNT and one whose program
// passes ERE_MAX_PROGRAM. Logs nothing: the caller names what the expression
// was for.
bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal);
// Whether ere_compile would take the text (a compile, thrown away).
bool ere_check(const string_t& text, ere_refusal_t* refusal);
bool ere_is_compiled(const ere_t& ere);

// --- matching --------------------------------------------------------------------------------
// True when the expression matches the whole text. False when nothing is
// compiled, and for a text that holds a zero byte or is not valid UTF-8:
// classes and '.' stand for characters, which such a text does not spell.
bool ere_match(const ere_t& ere, const string_t& text);
} // namespace orvo
