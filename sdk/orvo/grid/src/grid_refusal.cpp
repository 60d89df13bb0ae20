// One line a source, level and status period for what it made this node
// refuse, or for a failure that repeats.
#include "orvo/grid/grid_refusal.h"

#include "orvo/grid/grid_sender.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
// A sender that is this node's own is gated only by whether the log takes that level and module;
// any other sender is gated by its own refusal line.
bool gridrefusal_due(const gridnode_t* sender, u32 level, u32 module)
{
    if (gridsender_is_own(sender))
        return log_is_enabled(level, module);
    return refusalline_due(sender->refusals, level, module);
}

bool gridrefusal_due(const gridnode_t* sender)
{
    // Relay refusals use this default: warnings of the network module.
    return gridrefusal_due(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK);
}

bool gridrefusal_log(gridnode_t* sender, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool written = true;
    // Own requests are formatted whole and written at once, and answer true whatever the log does;
    // another sender's line goes through its refusal line, paced by the status period.
    if (gridsender_is_own(sender))
    {
        stringbuffer_t text;
        stringbuffer_initialise(text);
        stringbuffer_formatv(text, format, args);
        // The buffer may hold no text after formatting, so an empty line is written in place of
        // null.
        log_write(level, module, text.str ? text.str : "");
        stringbuffer_release(text);
    }
    else
        written = refusalline_writev(sender->refusals, grid_status_period(), level, module, format, args);
    va_end(args);
    return written;
}

bool gridrefusal_log(refusalline_t& line, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Same pacing, for a line not tied to a sender node.
    const bool written = refusalline_writev(line, grid_status_period(), level, module, format, args);
    va_end(args);
    return written;
}

bool gridrefusal_repeat(refusalline_t& line, u32 level, u32 module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // For a failure that repeats, written through the line's repeat path under the same status
    // period.
    const bool written = refusalline_repeatv(line, grid_status_period(), level, module, format, args);
    va_end(args);
    return written;
}
} // namespace orvo
