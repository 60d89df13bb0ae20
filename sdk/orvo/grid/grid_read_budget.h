// One read of a socket within a budget: the links' ROUTER, the external API's
// request socket and the discovery socket each take what arrived for at most a
// number of messages and a time on the monotonic clock, and always the first
// message (a read that took none would leave a sender that never pauses
// unread for good). What is left waits for the next tick. The record lives
// on the reader's stack for one read.
#pragma once

#include "orvo/core/core_time.h"

namespace orvo
{
struct gridreadbudget_t
{
    u64 started;  // ticks when the read began
    u64 ticks;    // how long the read may take
    u32 limit;    // messages the read may take
    u32 taken;    // messages taken so far
    bool timed_out; // the read stopped at its time, with messages maybe left
};

inline void gridreadbudget_begin(gridreadbudget_t& budget, u64 ticks, u32 limit)
{
    budget.started = time_get_ticks();
    budget.ticks = ticks;
    budget.limit = limit;
    budget.taken = 0;
    budget.timed_out = false;
}

// Whether another message may be read now: the first one always (unless
// the limit is 0), then while both the count and the time last.
inline bool gridreadbudget_more(gridreadbudget_t& budget)
{
    if (budget.taken >= budget.limit)
        return false;
    if (budget.taken > 0 && time_get_ticks() - budget.started >= budget.ticks)
    {
        budget.timed_out = true;
        return false;
    }
    return true;
}

// One message was read.
inline void gridreadbudget_took(gridreadbudget_t& budget)
{
    ++budget.taken;
}
} // namespace orvo
