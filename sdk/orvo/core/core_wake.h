// wake_t: how a thread that owns a message queue or hub sleeps between its
// passes until another thread has news for it. The news is a flag: news told
// while nobody waits ends the next wait at once, and news told several times
// before a wait ends one wait, so none is missed between a pump and the next
// wait. Any thread may tell; one thread waits. A record must outlive every
// thread that may touch it: the message layers keep theirs for the whole run.
#pragma once

#include "orvo/core/core_types.h"

#include <condition_variable>
#include <mutex>

namespace orvo
{
// The longest single wait (an hour); longer ones are cut to it, so that the
// deadline cannot overflow the clock.
const u64 WAKE_WAIT_LIMIT_US = u64(3600) * 1000000;

struct wake_t
{
    std::mutex mutex;
    std::condition_variable changed;
    bool news = false;
};

// Tells of news and wakes the waiter; once told, telling again does nothing
// until a wait has taken the news.
void wake_signal(wake_t& wake);
// Sleeps until there is news (true, the news taken) or the microseconds have
// passed (false). A wait of 0 only looks.
bool wake_wait(wake_t& wake, u64 microseconds);
// Forgets news told so far: a new owner of the record starts without it.
void wake_clear(wake_t& wake);
} // namespace orvo
