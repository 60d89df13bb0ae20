// One line of the log a period for many lines of one kind. Whatever another
// computer or a program can make this program refuse, it can make it
// refuse without pause, and a failure that comes back on every frame or
// every retry does the same: a line for each would let it fill the disk
// with the log. So each source (a sender, a camera, a socket) has one
// record, and a line is written when the source had no line of its level
// for a period, with the number that were counted without a line since the
// one before. Each level has its own line: a refusal that is not written
// (a Verbose one, off by default) never silences a Warning of the same
// source, nor starts a period. Nothing here is shared between threads: each
// record belongs to the thread that judges its source.
#pragma once

#include "orvo/core/core_log.h"

#include <cstdarg>

namespace orvo
{
// The levels a record keeps apart: one a level bit, Info (1) to Verbose (32).
const u32 REFUSALLINE_LEVELS = 6;

struct refusallevel_t
{
    u64 next_line = 0;  // ticks: no line of this level before this, once one was written
    bool lined = false; // a line of this level was written
    u64 quiet = 0;      // counted since its last line, not written
};

struct refusalline_t
{
    refusallevel_t levels[REFUSALLINE_LEVELS];
    u64 total = 0; // counted in all, of every level
};

// Counts one refusal. When the record's period for the level has passed (or
// the level had no line yet) and the level is written for the module, writes
// the line, followed by " (N more refused since the last line)", and starts
// a period of period_ticks for the level; otherwise writes nothing, formats
// nothing and counts the refusal into the level's next line. A level of no
// single bit is counted in the total alone, never written. True when the
// line was written.
bool refusalline_write(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
    ORVO_PRINTF_FORMAT(5, 6);
bool refusalline_writev(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                        va_list args);
// The same for a line that is no refusal (a failure that repeats): its
// count is written " (N more since the last line)".
bool refusalline_repeat(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
    ORVO_PRINTF_FORMAT(5, 6);
bool refusalline_repeatv(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                         va_list args);
// Lines of several kinds from one source, each kind with a record of its
// own, so that one kind's line never silences another's: a kind is the
// format its line is written with, a literal of the program (their number
// is the program's, not the source's). The first REFUSALKINDS_SLOTS kinds
// seen have records of their own; any further kind shares the last.
const u32 REFUSALKINDS_SLOTS = 16;

struct refusalkinds_t
{
    const char* kinds[REFUSALKINDS_SLOTS] = {};
    refusalline_t lines[REFUSALKINDS_SLOTS];
};

// The record of the kind, taken on its first line.
refusalline_t& refusalkinds_line(refusalkinds_t& kinds, const char* kind);

// Whether the next line of the level would be written now, without counting
// one: a caller whose line costs work to compose (a quoted text) asks first.
bool refusalline_due(const refusalline_t& line, u32 level, u32 module);
// What the record counted at the level without a line since its last one.
u64 refusalline_quiet(const refusalline_t& line, u32 level);
} // namespace orvo
