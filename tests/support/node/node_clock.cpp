// The node's faster clock (node_clock.h).
#include "node_clock.h"

#include "orvo/core/core_time.h"

#include <ctime>

namespace lumivane_node
{
namespace
{
const long long MICROSECONDS = 1000000;

struct scaled_t
{
    long long started = 0; // the system's monotonic microseconds at the installation
    long long scale = 1;
};
scaled_t scaled;

long long system_clock(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<long long>(now.tv_sec) * MICROSECONDS + now.tv_nsec / 1000;
}

// How far the clock has leapt ahead of the system's: scale - 1 seconds for
// each whole second since the installation.
long long leap()
{
    const long long seconds = (system_clock(CLOCK_MONOTONIC) - scaled.started) / MICROSECONDS;
    return seconds * (scaled.scale - 1) * MICROSECONDS;
}

orvo::u64 ticks(void*)
{
    return static_cast<orvo::u64>(system_clock(CLOCK_MONOTONIC) + leap());
}

orvo::i64 wallclock(void*)
{
    return system_clock(CLOCK_REALTIME) + leap();
}

const orvo::clock_hooks_t hooks = {ticks, wallclock, nullptr};
} // namespace

void nodeclock_install(unsigned scale)
{
    if (scale <= 1)
        return;
    scaled.started = system_clock(CLOCK_MONOTONIC);
    scaled.scale = scale;
    orvo::time_set_clock(&hooks);
}
} // namespace lumivane_node
