// The rule for names given from outside: length, UTF-8 and control
// characters, checked in one pass.
#include "orvo/core/core_name.h"

#include "orvo/core/core_log.h"

namespace orvo
{
namefault_t name_check(const string_t& name)
{
    if (!name.str || name.length == 0)
        return NAMEFAULT_EMPTY;
    if (name.length > NAME_MAX_BYTES)
        return NAMEFAULT_TOO_LONG;
    for (u64 at = 0; at < name.length;)
    {
        u64 skip = 1;
        if (utf8_sequence(reinterpret_cast<const u8*>(name.str) + at, name.length - at, skip) == 0)
            return NAMEFAULT_NOT_UTF8;
        u32 codepoint = 0;
        at += utf8_decode_bounded(name.str, name.length, at, codepoint);
        // A zero byte is a C0 control too: it would end the name early
        // wherever the name is read as C text.
        if (is_control_character(codepoint))
            return NAMEFAULT_CONTROL;
    }
    return NAMEFAULT_NONE;
}

namefault_t name_check_or_empty(const string_t& name)
{
    return !name.str || name.length == 0 ? NAMEFAULT_NONE : name_check(name);
}

const char* namefault_to_str(namefault_t fault)
{
    // The limit is NAME_MAX_BYTES.
    switch (fault)
    {
    case NAMEFAULT_NONE: return "";
    case NAMEFAULT_EMPTY: return "is empty";
    case NAMEFAULT_TOO_LONG: return "is longer than 4096 bytes";
    case NAMEFAULT_NOT_UTF8: return "is not UTF-8 text";
    case NAMEFAULT_CONTROL: return "holds a control character";
    }
    return "";
}

void name_log_refused(u32 level, u32 module, const char* what, namefault_t fault, const string_t& name)
{
    const u64 shown = name.str ? (name.length < NAME_MAX_BYTES ? name.length : NAME_MAX_BYTES) : 0;
    log_writef(level, module, "%s refused, it %s: %.*s", what, namefault_to_str(fault), static_cast<int>(shown),
               name.str ? name.str : "");
}
} // namespace orvo
