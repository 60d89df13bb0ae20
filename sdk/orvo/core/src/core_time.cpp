// Clocks, unit conversion, stopwatches, countdowns and calendar time.
// Calendar fields come from localtime_r so that threads never share the C
// library's static broken-down time.
#include "orvo/core/core_time.h"

#include "orvo/core/core_log.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

namespace orvo
{
namespace
{
// Set by time_set_clock; while it is non-null, each hook that is itself non-null replaces its
// platform clock, so a record can override the tick clock alone and leave the wall clock real.
std::atomic<const clock_hooks_t*> test_clock{nullptr};

// One tick is one microsecond: the monotonic clock's nanoseconds are divided by 1000, and
// microseconds share the tick's scale of 1.
const u64 TICKS_PER_SECOND = 1000000;

// Ticks in one unit; 0 for an unknown unit.
u64 ticks_per_unit(u32 unit)
{
    // Callers test the 0 of an unknown unit: conversions then give 0, and time_compute_ticks gives
    // 0 for any amount.
    switch (unit)
    {
    case TIMEUNIT_TICKS:
    case TIMEUNIT_MICROSECONDS:
        return 1;
    case TIMEUNIT_SECONDS:
        return TICKS_PER_SECOND;
    case TIMEUNIT_MILLISECONDS:
        return 1000;
    default:
        return 0;
    }
}

// Floor division, so that times before 1970 break down into the right second.
i64 floor_div(i64 a, i64 b)
{
    i64 q = a / b;
    // C++ division truncates toward zero, so a negative quotient with a remainder is stepped down:
    // -1 ticks over 1000000 gives 0, corrected to -1, the last second before 1970 rather than its
    // first.
    if ((a % b) != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void datetime_refill(datetime_t& time)
{
    i64 seconds = floor_div(time.ticks, static_cast<i64>(TICKS_PER_SECOND));
    time_t platform_seconds = static_cast<time_t>(seconds);
    struct tm fields;
    // A second that localtime_r cannot break down clears the whole record, ticks included, so the
    // fields never describe a time other than the ticks.
    if (!localtime_r(&platform_seconds, &fields))
    {
        datetime_clear(time);
        return;
    }
    time.year = fields.tm_year + 1900;
    time.month = fields.tm_mon + 1;
    time.day = fields.tm_mday;
    time.hour = fields.tm_hour;
    time.minute = fields.tm_min;
    time.second = fields.tm_sec;
    // The remainder taken directly: seconds times a million would overflow
    // for the lowest ticks, whose floored seconds reach below the range.
    i64 rest = time.ticks % static_cast<i64>(TICKS_PER_SECOND);
    // The negative remainder is moved up to match the floored second: ticks -1 give rest -1, so
    // microsecond 999999 of second -1.
    time.microsecond = static_cast<i32>(rest < 0 ? rest + static_cast<i64>(TICKS_PER_SECOND) : rest);
}
} // namespace

void time_set_clock(const clock_hooks_t* clock)
{
    test_clock.store(clock, std::memory_order_release);
}

u64 time_get_ticks()
{
    const clock_hooks_t* clock = test_clock.load(std::memory_order_acquire);
    if (clock && clock->ticks)
        return clock->ticks(clock->user);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are truncated to whole microseconds.
    return static_cast<u64>(now.tv_sec) * TICKS_PER_SECOND + static_cast<u64>(now.tv_nsec) / 1000;
}

i64 time_get_wallclock()
{
    const clock_hooks_t* clock = test_clock.load(std::memory_order_acquire);
    if (clock && clock->wallclock)
        return clock->wallclock(clock->user);
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Signed, like datetime_t's ticks, so the same scale can hold times before 1970.
    return static_cast<i64>(now.tv_sec) * static_cast<i64>(TICKS_PER_SECOND) + now.tv_usec;
}

u64 time_compute_ticks(u64 amount, u32 unit)
{
    // The product is not checked and wraps modulo 2^64; the thread code's limit_ticks saturates
    // before calling this.
    return amount * ticks_per_unit(unit);
}

u64 time_compute_units(u64 ticks, u32 unit)
{
    u64 per = ticks_per_unit(unit);
    // Truncates: 1999 ticks in milliseconds give 1.
    return per ? ticks / per : 0;
}

float time_compute_unitsf(u64 ticks, u32 unit)
{
    float value = static_cast<float>(ticks);
    switch (unit)
    {
    case TIMEUNIT_TICKS:
    case TIMEUNIT_MICROSECONDS:
        return value;
    case TIMEUNIT_SECONDS:
        return value / 1000000.0f;
    case TIMEUNIT_MILLISECONDS:
        // Equal to value / 1000; a float keeps every tick only up to 2^24, about 16.7 seconds.
        return value * 1000.0f / 1000000.0f;
    default:
        return 0.0f;
    }
}

u64 time_convert_units(u64 amount, u32 source_unit, u32 target_unit)
{
    u64 source = ticks_per_unit(source_unit);
    u64 target = ticks_per_unit(target_unit);
    if (!source || !target)
        return 0;
    if (source_unit == target_unit || source == target)
        return amount;
    // Every scale divides the others exactly, so the ratio is exact: 3 seconds in milliseconds are
    // 3 * (1000000 / 1000) = 3000, while 1500 milliseconds in seconds truncate to 1.
    if (source > target)
        return amount * (source / target);
    return amount / (target / source);
}

bool time_print_units(u64 amount, u32 unit, stringbuffer_t& out)
{
    // The amount is a count of ticks; other units are converted first.
    if (!ticks_per_unit(unit))
        return stringbuffer_set(out, "0us");
    unsigned long long t = time_compute_ticks(amount, unit);
    // Each unit is used while the count stays under 1000 of it, truncated, except minutes, which
    // run to 1000 minutes: 5400000000 ticks are at least 1000 seconds and under 60000000000, so
    // "90m".
    if (t < 1000ull)
        return stringbuffer_format(out, "%lluus", t);
    if (t < 1000000ull)
        return stringbuffer_format(out, "%llums", t / 1000ull);
    if (t < 1000000000ull)
        return stringbuffer_format(out, "%llus", t / 1000000ull);
    if (t < 60000000000ull)
        return stringbuffer_format(out, "%llum", t / 60000000ull);
    return stringbuffer_format(out, "%lluh", t / 3600000000ull);
}

void timer_start(timer_t& timer)
{
    timer.start = time_get_ticks();
    // The elapsed time is taken from start alone; ticks is only zeroed here.
    timer.ticks = 0;
}

u64 timer_elapsed(const timer_t& timer)
{
    return time_get_ticks() - timer.start;
}

void timer_clear(timer_t& timer)
{
    timer.start = 0;
    timer.ticks = 0;
}

void countdown_start(countdown_t& countdown, u64 amount, u32 unit)
{
    timer_start(countdown.timer);
    countdown.target = time_compute_ticks(amount, unit);
}

bool countdown_expired(const countdown_t& countdown)
{
    // A start of 0, as after countdown_clear, counts as expired; otherwise the elapsed time must
    // pass the target strictly, so a target of 0 expires after the first tick.
    return countdown.timer.start == 0 || timer_elapsed(countdown.timer) > countdown.target;
}

void countdown_clear(countdown_t& countdown)
{
    timer_clear(countdown.timer);
    countdown.target = 0;
}

void datetime_clear(datetime_t& time)
{
    // Ticks 0 is the epoch itself, while the calendar fields are all 0.
    time = datetime_t{0, 0, 0, 0, 0, 0, 0, 0};
}

void datetime_set_now(datetime_t& time)
{
    time.ticks = time_get_wallclock();
    datetime_refill(time);
}

void datetime_set(datetime_t& time, u64 amount, u32 unit)
{
    time.ticks = static_cast<i64>(time_compute_ticks(amount, unit));
    datetime_refill(time);
}

void datetime_set(datetime_t& time, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second,
                  i32 microsecond)
{
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // mktime reads the fields as local time and may normalise them in its copy; the record keeps
    // the fields as passed, so a month of 13 stays 13 while the ticks fall in the next year.
    fields.tm_isdst = -1; // let the platform decide daylight saving for that date
    time_t seconds = mktime(&fields);
    time.ticks = static_cast<i64>(seconds) * static_cast<i64>(TICKS_PER_SECOND) + microsecond;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.microsecond = microsecond;
}

bool datetime_add(datetime_t& time, i64 amount, u32 unit)
{
    i64 step = 0;
    i64 ticks = 0;
    // Both the scaling and the sum are checked; on overflow the record is left as it was. An
    // unknown unit gives a step of 0, so only the fields are refilled.
    if (__builtin_mul_overflow(amount, static_cast<i64>(ticks_per_unit(unit)), &step) ||
        __builtin_add_overflow(time.ticks, step, &ticks))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to add %lld units of %u to a date: out of range",
                   static_cast<long long>(amount), unit);
        return false;
    }
    time.ticks = ticks;
    datetime_refill(time);
    return true;
}

u64 datetime_get(const datetime_t& time, u32 unit)
{
    return time_compute_units(static_cast<u64>(time.ticks), unit);
}

i64 datetime_diff(const datetime_t& a, const datetime_t& b, u32 unit)
{
    i64 per = static_cast<i64>(ticks_per_unit(unit));
    if (!per)
        return 0;
    // Dates at the two ends of the tick range are almost 2^64 ticks apart:
    // the difference is taken in 128 bits, and only a result that does not
    // fit the unit (microseconds across most of the range) is clamped.
    __int128 difference = (static_cast<__int128>(b.ticks) - a.ticks) / per; // truncates toward zero
    if (difference > INT64_MAX || difference < INT64_MIN)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL,
                   "Failed to subtract dates in units of %u: out of range, clamped", unit);
        return difference > 0 ? INT64_MAX : INT64_MIN;
    }
    return static_cast<i64>(difference);
}

bool datetime_to_str(const datetime_t& time, stringbuffer_t& out)
{
    // Year, month and day run together with no separator, and the microseconds are printed as
    // milliseconds.
    return stringbuffer_format(out, "%04d%02d%02d %02d:%02d:%02d.%03d", time.year, time.month, time.day, time.hour,
                               time.minute, time.second, time.microsecond / 1000);
}

void datetime_print(const datetime_t& time)
{
    // The same format as datetime_to_str, written to the log instead of a buffer.
    log_printf("%04d%02d%02d %02d:%02d:%02d.%03d", time.year, time.month, time.day, time.hour, time.minute,
               time.second, time.microsecond / 1000);
}
} // namespace orvo
