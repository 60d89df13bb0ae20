// Regular expressions whose cost is bounded, for texts that users and other
// computers write (the filename validation, the barcode camera filter): the
// POSIX extended syntax (ERE), always matched against a whole text. The text
// is read as ERE, its characters are written as bytes of the expression's
// own small alphabet (one byte for every set of characters that it tells
// apart), and it is compiled into a program of word operations on bit
// vectors, a bit for each character that its counts write out, run once
// for each character of a text and once at its end: a match costs at most
// the program's size times the text's length and once more, whatever the
// text and whatever matched before. What
// glibc's regcomp took beyond ERE and no such program can give
// (back-references \1 to \9, the anchors \b \B \< \> \` \') is refused; what
// it refuses as no expression (a repetition of nothing or of an anchor,
// "^*") is refused as that. Classes and \w \s are ASCII. One ere_t per
// expression; a compiled one may be matched from any thread.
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
// camera's name, which the barcode filter judges, may hold 4,096 bytes.
const u64 ERE_MAX_NAME_BYTES = 255;
// The largest program, in word operations for each character of a text,
// the first included, and for the test at its end (ere_program_size). A
// count keeps one bit for each copy it writes out, in words of 64, so
// "[^/]{1,200}" takes 19, "^[A-Za-z0-9_-]{1,251}\.JPG$" 27,
// "^[A-Za-z0-9]{1,250}(_[A-Za-z0-9]{1,32}){0,8}$" 74 and
// "([^a]{1,255}|[^b]{1,255}|...|[^g]{1,255})*x" 147, for names of any
// length. Alternatives that are words of single characters (a list of
// names, codes or extensions, each word maybe after '^' or before '$') are
// one vector with a bit for each character of every word: the 88 names of
// "^(Cam01|...|Cam88)$" (531 bytes) take 56, a list of short names that
// fills the longest text about 100, so that a list of names up to
// ERE_MAX_TEXT_BYTES is taken, inside groups or built one name at a time
// too. Under a count a list keeps its bits once for each copy:
// "^((Cam001|...|Cam140)_){1,4}[0-9]{3}\.JPG$" (1,004 bytes) takes 424.
// What grows a program is many small groups
// one after another: 80 of "(.|..)?" take 956, the 146 of a thousand bytes
// 1,748 (refused).
//
// The cost this keeps, as bench_camera_naming measures it on one core of a
// Release build over expressions built to be costly (nested optional groups
// under counts, alternations of counted classes, runs before counted tails,
// texts of a thousand bytes of small groups, "(.*){2}" pieces and the other
// programs nearest this bound, lists of 20 to 250 names, lists nested 256
// deep, built one name at a time and under counts, groups nested as deep as
// the longest text allows around runs, counts, anchors and alternatives,
// texts of up to 300 distinct bracket sets) and names of 255 and 4,096
// bytes, while other work loaded the machine, the worst found (the least of
// its samples, then their median) inside each bound by about half or more:
// a compile, taken or refused, under 1 ms, whether the heap is warm (0.19
// ms, 0.21 ms), given back to the system before it, so that every page it
// touches is fresh (0.33 ms, 0.34 ms), or as 500 other compiles left it
// (0.19 ms, 0.19 ms); a match of a name of ERE_MAX_NAME_BYTES under 1 ms
// (0.57 ms, 0.66 ms), and of 4,096 bytes under 16 ms (7.8 ms, 8.8 ms), the
// same for the first match of a compile as for any later one; a text of
// another length in proportion to it.
const int ERE_MAX_PROGRAM = 1024;
// The memory of one compiled expression, as allocated: its alphabet, its
// program, the masks of its runs of single characters (a bit for each
// character in each of the alphabet's bytes) and the vector a match works
// in. Nothing is kept between matches. A compile, taken or refused, holds
// on the way what it keeps and at most this and 256 bytes for each byte of
// its text besides, in a few hundred allocations, however deep its groups
// nest: what a group made is handed to the group outside it, never copied
// or judged again (bench_camera_naming: 317 KB at most, 240 KB of it kept).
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
// that is not ERE, one with a count past ERE_MAX_COUNT, one that writes out
// past 2048 characters (refused while it is read) and one whose program
// passes ERE_MAX_PROGRAM or ERE_MAX_MEMORY. Logs nothing: the caller names
// what the expression was for.
bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal);
// Whether ere_compile would take the text (a compile, thrown away).
bool ere_check(const string_t& text, ere_refusal_t* refusal);
bool ere_is_compiled(const ere_t& ere);

// --- matching --------------------------------------------------------------------------------
// True when the expression matches the whole text. False when nothing is
// compiled, and for a text that holds a zero byte or is not valid UTF-8:
// classes and '.' stand for characters, which such a text does not spell.
bool ere_match(const ere_t& ere, const string_t& text);

// --- queries ---------------------------------------------------------------------------------
// The word operations the compiled expression takes for any one character
// of a text, of any length, the first included, and for the test at its
// end: at most ERE_MAX_PROGRAM; 0 when nothing is compiled.
u64 ere_program_size(const ere_t& ere);
// The bytes the compiled expression holds, as allocated, and those of the
// vector a match works in (a match also holds the text in the alphabet's
// bytes, one a character): at most ERE_MAX_MEMORY; 0 when nothing is
// compiled.
u64 ere_memory(const ere_t& ere);
} // namespace orvo
