// One line of the log a source, level and period for what it repeats.
#include "orvo/core/core_refusal.h"

#include "orvo/core/core_time.h"

namespace orvo
{
namespace
{
// The record's entry for a level bit; null for a level of no single bit
// (none, or several), which is never written.
template <typename Line>
auto entry_of(Line& line, u32 level) -> decltype(&line.levels[0])
{
    for (u32 slot = 0; slot < REFUSALLINE_LEVELS; ++slot)
        if (level == (1u << slot))
            return &line.levels[slot];
    return nullptr;
}

bool due(const refusallevel_t& entry)
{
    return !entry.lined || time_get_ticks() >= entry.next_line;
}

bool write_counted(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* counted,
                   const char* format, va_list args)
{
    ++line.total;
    refusallevel_t* level_entry = entry_of(line, level);
    if (!level_entry)
        return false;
    refusallevel_t& entry = *level_entry;
    // A level that is not written starts no period: a refusal left unwritten
    // must not hold back the next one of its level once it is written.
    if (!log_is_enabled(level, module) || !due(entry))
    {
        ++entry.quiet;
        return false;
    }
    entry.next_line = time_get_ticks() + period_ticks;
    entry.lined = true;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_formatv(text, format, args);
    log_writef(level, module, "%s (%llu more %ssince the last line)", text.str ? text.str : "",
               static_cast<unsigned long long>(entry.quiet), counted);
    stringbuffer_release(text);
    entry.quiet = 0;
    return true;
}
} // namespace

bool refusalline_due(const refusalline_t& line, u32 level, u32 module)
{
    const refusallevel_t* entry = entry_of(line, level);
    return entry && log_is_enabled(level, module) && due(*entry);
}

u64 refusalline_quiet(const refusalline_t& line, u32 level)
{
    const refusallevel_t* entry = entry_of(line, level);
    return entry ? entry->quiet : 0;
}

refusalline_t& refusalkinds_line(refusalkinds_t& kinds, const char* kind)
{
    u32 slot = 0;
    while (slot + 1 < REFUSALKINDS_SLOTS && kinds.kinds[slot] && kinds.kinds[slot] != kind)
        ++slot;
    if (!kinds.kinds[slot])
        kinds.kinds[slot] = kind;
    return kinds.lines[slot];
}

bool refusalline_writev(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                        va_list args)
{
    return write_counted(line, period_ticks, level, module, "refused ", format, args);
}

bool refusalline_repeatv(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format,
                         va_list args)
{
    return write_counted(line, period_ticks, level, module, "", format, args);
}

bool refusalline_write(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool written = refusalline_writev(line, period_ticks, level, module, format, args);
    va_end(args);
    return written;
}

bool refusalline_repeat(refusalline_t& line, u64 period_ticks, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool written = refusalline_repeatv(line, period_ticks, level, module, format, args);
    va_end(args);
    return written;
}
} // namespace orvo
