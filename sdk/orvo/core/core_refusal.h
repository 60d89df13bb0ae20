// One line of the log for many refusals of one sender. Whatever another
// computer or a program can make this program refuse, it can make it
// refuse without pause: a line for each would let it fill the disk with
// the log. So each sender's refusals share one record, and a refusal is
// written when the sender had no line for a period, with the number of
// refusals that were counted without a line since the one before. Nothing
// here is shared between threads: each record belongs to the thread that
// judges its sender.
#pragma once

#include "orvo/core/core_log.h"

#include <cstdarg>

namespace orvo
{
struct refusalline_t
{
    u64 next_line = 0; // ticks: no line before this, once one was written
    bool lined = false; // a line was written
    u64 quiet = 0;      // refusals since the last line, not written
    u64 total = 0;      // refusals counted in all
};

// Counts one refusal. When the record's period has passed (or it has had
// no line yet) writes the line, followed by " (N more refused since the
// last line)", and starts a period of period_ticks; otherwise writes
// nothing, formats nothing and counts the refusal into the next line. True
// when the line was written.
bool refusalline_write(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
    ORVO_PRINTF_FORMAT(5, 6);
bool refusalline_writev(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                        va_list args);
// Whether the next refusal would be written now, without counting one: a
// caller whose line costs work to compose (a quoted text) asks first.
bool refusalline_due(const refusalline_t& line);
} // namespace orvo
