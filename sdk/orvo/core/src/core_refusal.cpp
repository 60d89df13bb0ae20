// One line of the log a sender and period for its refusals.
#include "orvo/core/core_refusal.h"

#include "orvo/core/core_time.h"

namespace orvo
{
bool refusalline_due(const refusalline_t& line)
{
    return !line.lined || time_get_ticks() >= line.next_line;
}

bool refusalline_writev(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                        va_list args)
{
    ++line.total;
    if (!refusalline_due(line))
    {
        ++line.quiet;
        return false;
    }
    line.next_line = time_get_ticks() + period_ticks;
    line.lined = true;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_formatv(text, format, args);
    log_writef(level, module, "%s (%llu more refused since the last line)", text.str ? text.str : "",
               static_cast<unsigned long long>(line.quiet));
    stringbuffer_release(text);
    line.quiet = 0;
    return true;
}

bool refusalline_write(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool written = refusalline_writev(line, period_ticks, level, module, format, args);
    va_end(args);
    return written;
}
} // namespace orvo
