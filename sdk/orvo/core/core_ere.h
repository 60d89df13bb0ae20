// Regular expressions whose cost is bounded, for texts that users and other
// computers write (the filename validation, the barcode camera filter): the
// POSIX extended syntax (ERE), always matched against a whole text. RE2
// compiles them into a program of bounded size and matches in time linear in
// the text's length, within a memory cap. The text is read as ERE first and
// handed to RE2 in its POSIX syntax, so that ERE's own rules hold where RE2's
// differ; what glibc's regcomp took beyond ERE and no linear matcher can give
// (back-references, the anchors \b \B \< \> \` \') is refused. One ere_t per
// expression; a compiled one may be matched from any thread.
#pragma once

#include "orvo/core/core_string.h"

namespace re2
{
class RE2;
}

namespace orvo
{
// A longer text is refused unread: no name pattern comes near it.
const u64 ERE_MAX_TEXT_BYTES = 1024;
// The engine's memory for the program alone. An expression is taken only when
// its program fits (about 280 instructions: "[0-9]{283}", "[0-9]{0,141}",
// ".{28}", "\w{0,47}"); a match then does at most that much work for each
// byte of the text, and a refused expression stops the compiler after as
// many. bench_camera_naming holds the worst expression that fits to 0.1 ms
// for the first match of a 255-byte name, the compile to well under 1 ms.
const i64 ERE_PROGRAM_MEMORY = 4 * 1024;
// The memory of one compiled expression: its program and the states the
// matcher keeps between matches, which it drops and builds again when full.
const i64 ERE_MAX_MEMORY = 4 * 1024 * 1024;

// Why a text was not compiled.
struct ere_refusal_t
{
    // No expression at all (an unclosed bracket, a repetition of nothing),
    // as opposed to one the engine does not take (too large, a
    // back-reference, ...).
    bool syntax;
    const char* why; // a short reason, a constant text
};

// Zeroed or initialised, it holds nothing and matches nothing.
struct ere_t
{
    re2::RE2* engine;
};

// --- lifecycle -------------------------------------------------------------------------------
void ere_initialise(ere_t& ere);
// Frees the compiled expression. Safe twice and on a zeroed record.
void ere_release(ere_t& ere);

// --- compiling -------------------------------------------------------------------------------
// The text compiled in place of what ere held. False, with ere as it was and
// the reason in refusal (may be null), for an empty text, one longer than
// ERE_MAX_TEXT_BYTES, one with a zero byte, one that is not valid UTF-8, one
// that is not ERE and one whose program does not fit ERE_PROGRAM_MEMORY.
// Logs nothing: the caller names what the expression was for.
bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal);
// Whether ere_compile would take the text, at half its cost.
bool ere_check(const string_t& text, ere_refusal_t* refusal);
bool ere_is_compiled(const ere_t& ere);

// --- matching --------------------------------------------------------------------------------
// True when the expression matches the whole text. False when nothing is
// compiled, and for a text that holds a zero byte or is not valid UTF-8:
// classes and '.' stand for characters, which such a text does not spell.
bool ere_match(const ere_t& ere, const string_t& text);
} // namespace orvo
