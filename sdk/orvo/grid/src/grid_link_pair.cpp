// The pairing of a link with the node's own link to this computer: link
// numbers, the floor of numbers given up, and the rule of Ready both ways.
#include "orvo/grid/grid_link_pair.h"

namespace orvo
{
namespace
{
// Link numbers grow with every link this process makes, from the wall clock
// in microseconds at the first: a program started again numbers its links
// above those of its last run (unless the clock was set back meanwhile).
u64 new_link_id()
{
    static u64 last = 0;
    const i64 now = time_get_wallclock();
    last = now > 0 && static_cast<u64>(now) > last ? static_cast<u64>(now) : last + 1;
    return last;
}
} // namespace

void gridlinkpair_begin(gridlinkpair_t& pair, bool transport, u64 silence_limit_ticks)
{
    if (pair.paired != 0)
    {
        const u64 floor = gridlinkpair_is_given_up(pair, pair.given_up) ? pair.given_up : 0;
        pair.given_up = pair.paired > floor ? pair.paired : floor;
        countdown_start(pair.given_up_holds, 2 * silence_limit_ticks, TIMEUNIT_TICKS);
    }
    pair.own = transport ? new_link_id() : 0;
    pair.paired = 0;
    pair.heard = 0;
    pair.heard_any = false;
    pair.answered = 0;
}

bool gridlinkpair_is_given_up(const gridlinkpair_t& pair, u64 id)
{
    return id != 0 && id <= pair.given_up && pair.given_up_holds.timer.start != 0 &&
           !countdown_expired(pair.given_up_holds);
}

gridnode_link_news_t gridlinkpair_hear(gridlinkpair_t& pair, bool ready, bool numbered, u64 id)
{
    pair.numbered = numbered;
    // 0: a computer's probe, before it holds a link to this one, or a
    // program of an earlier version.
    if (id == 0)
        return GRIDNODE_LINK_GOES_ON;
    if (gridlinkpair_is_given_up(pair, id))
        return GRIDNODE_LINK_STALE;
    if (ready)
    {
        if (pair.paired == 0 || id == pair.paired)
            return GRIDNODE_LINK_GOES_ON;
        return id > pair.paired ? GRIDNODE_LINK_GIVEN_UP : GRIDNODE_LINK_STALE;
    }
    return pair.answered != 0 && id < pair.answered ? GRIDNODE_LINK_STALE : GRIDNODE_LINK_GOES_ON;
}

void gridlinkpair_heard(gridlinkpair_t& pair, u64 id)
{
    pair.heard_any = true;
    if (!gridlinkpair_is_given_up(pair, id))
        pair.heard = id;
}

bool gridlinkpair_answered(gridlinkpair_t& pair, u64 id)
{
    if (id == 0 || gridlinkpair_is_given_up(pair, id) || id < pair.answered)
        return false;
    const bool changed = id != pair.answered;
    pair.answered = id;
    return changed;
}

bool gridlinkpair_both_ways(const gridlinkpair_t& pair)
{
    return pair.numbered && pair.answered != 0 && pair.heard == pair.answered;
}

void gridlinkpair_pair(gridlinkpair_t& pair)
{
    pair.paired = pair.answered;
}

void gridlinkpair_pair_with(gridlinkpair_t& pair, u64 id)
{
    pair.paired = id;
}
} // namespace orvo
