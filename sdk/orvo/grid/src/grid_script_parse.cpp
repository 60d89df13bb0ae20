// The numbers of the script command's words, read whole and range-checked:
// a script's word is the user's text, and a count that wrapped (a wait of
// 2^64 - 1 seconds) or a bulb time that is not finite must fail the call
// rather than reach a camera or a clock. See grid_script_command.h.
#include "orvo/grid/grid_script_command.h"

#include "orvo/camera/camera_processor.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace orvo
{
namespace
{
const char* skip_blanks(const char* text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Only blanks may follow the number.
bool ends_here(const char* text)
{
    return *skip_blanks(text) == 0;
}

// A word that starts with a digit after its optional sign: strtol and its
// kin would otherwise take blanks or signs twice.
bool starts_number(const char* text)
{
    if (*text == '+' || *text == '-')
        ++text;
    return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}
} // namespace

bool script_parse_long(const char* word, i64& value)
{
    if (!word)
        return false;
    const char* text = skip_blanks(word);
    if (!starts_number(text))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || !ends_here(end))
        return false;
    value = static_cast<i64>(parsed);
    return true;
}

bool script_parse_int(const char* word, i32& value)
{
    i64 parsed = 0;
    if (!script_parse_long(word, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<i32>(parsed);
    return true;
}

bool script_parse_seconds(const char* word, float& value)
{
    if (!word)
        return false;
    const char* text = skip_blanks(word);
    if (!starts_number(text) && *text != '.')
        return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (errno == ERANGE || end == text || !ends_here(end))
        return false;
    // Written so that NaN fails too.
    if (!(parsed >= 0.0 && parsed <= static_cast<double>(CAMERA_MAX_BULB_SECONDS)))
        return false;
    value = static_cast<float>(parsed);
    return true;
}

bool script_wait_target(const char* count, const char* unit, bool absolute, i64 now_us, i64& target_us)
{
    if (!count)
        return false;
    const char* text = skip_blanks(count);
    // A count written negative counts by its size.
    if (*text == '-' || *text == '+')
        ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno == ERANGE || !ends_here(end))
        return false;

    u64 scale = 1000000;
    if (unit && strcasecmp(unit, "milliseconds") == 0)
        scale = 1000;
    else if (unit && strcasecmp(unit, "seconds") != 0)
        return false;
    const u64 limit = static_cast<u64>(INT64_MAX);
    if (parsed > limit / scale)
        return false;
    const i64 amount = static_cast<i64>(parsed * scale);
    if (absolute)
    {
        target_us = amount;
        return true;
    }
    if (now_us < 0 || amount > INT64_MAX - now_us)
        return false;
    target_us = now_us + amount;
    return true;
}
} // namespace orvo
