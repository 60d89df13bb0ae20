// Whose photos take the pull slots: each computer with photos to pull has a
// line (its photos in queue order), and the free slots go to the lines in
// turn, round the node table, so that no computer's many photos, queued
// first, hold the slots while another's wait. A line holds at first its
// share of the slots (network_max_transfers over the lines with photos to
// pull), and more while no other line wants one. A computer that leaves its
// chunk requests unanswered past their deadline holds none while another
// line wants one, and at most one otherwise, begun at most once a deadline
// to learn whether it serves again. The queue walk that counts the lines is
// grid_transfer.cpp's.
#include "orvo/grid/grid_transfer.h"

#include "orvo/core/core_log.h"
#include "grid_transfer_internal.h"

#include <cstring>

namespace orvo
{
namespace
{
using gridtransfer::line_t;
using gridtransfer::lines_t;

line_t* line_of(lines_t& lines, const gridphoto_t* photo)
{
    const i64 position = photo->node ? photo->node->header.index : -1;
    if (position < 0 || static_cast<u64>(position) >= GRID_MAX_NODES)
        return nullptr;
    line_t& line = lines.line[position];
    line.node = photo->node;
    return &line;
}

bool unserved(const line_t& line)
{
    return line.node->transfer_unserved;
}

// Kinds of turn, tried in this order for each free slot.
enum turn_t
{
    TURN_SHARE, // a serving computer below its share
    TURN_MORE,  // a serving computer past its share: no other wants a slot
    TURN_PROBE, // a computer not serving, none running, its probe due: none serving wants one
};

bool takes_turn(const line_t& line, turn_t turn, u32 share)
{
    if (!line.node || line.startable == 0)
        return false;
    switch (turn)
    {
    case TURN_SHARE: return !unserved(line) && line.running < share;
    case TURN_MORE: return !unserved(line);
    case TURN_PROBE:
        return unserved(line) && line.running == 0 && countdown_expired(line.node->transfer_probe);
    }
    return false;
}

// The next line, from the turn round the node table, that takes the turn;
// null when none does.
line_t* next_in_turn(lines_t& lines, turn_t turn, u32 share)
{
    for (u64 k = 0; k < GRID_MAX_NODES; ++k)
    {
        const u64 position = (grid.transfer_turn + k) % GRID_MAX_NODES;
        if (takes_turn(lines.line[position], turn, share))
            return &lines.line[position];
    }
    return nullptr;
}

// Starts the line's next startable photo; false when none could start
// (those that may not start have failed, logged).
bool start_next(lines_t& lines, line_t& line)
{
    for (u64 i = line.next; i < grid.transfer_queue.count && line.startable > 0; ++i)
    {
        gridphoto_t* photo = grid.transfer_queue.data[i];
        if (photo->node != line.node || !gridtransfer::startable(photo))
            continue;
        --line.startable;
        line.next = i + 1;
        if (!gridtransfer::begin(photo))
            continue;
        ++line.running;
        ++line.unanswered;
        ++lines.running;
        grid.transfer_turn = (static_cast<u64>(line.node->header.index) + 1) % GRID_MAX_NODES;
        if (unserved(line))
            countdown_start(line.node->transfer_probe, GRID_TRANSFER_DEADLINE_TICKS, TIMEUNIT_TICKS);
        return true;
    }
    line.startable = 0;
    return false;
}

// Puts one of the line's photos being received back to pending, the last
// in queue order first (its earlier photos keep their slots); with
// unanswered_only, only one that has received nothing. False when none.
bool take_back(lines_t& lines, line_t& line, bool unanswered_only)
{
    for (u64 i = grid.transfer_queue.count; i-- > 0;)
    {
        gridphoto_t* photo = grid.transfer_queue.data[i];
        if (photo->node != line.node || photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING ||
            (unanswered_only && photo->transfer_offset > 0))
            continue;
        if (photo->transfer_offset == 0 && line.unanswered > 0)
            --line.unanswered;
        gridtransfer::put_back(photo);
        --line.running;
        --lines.running;
        return true;
    }
    return false;
}

// A line that holds a slot another line waits for: a computer not serving
// first, then the one furthest past its share that holds a photo it has
// received nothing of (a photo under way is let finish).
line_t* holder_for_waiting(lines_t& lines, u32 share)
{
    line_t* over = nullptr;
    for (line_t& line : lines.line)
    {
        if (!line.node || line.running == 0)
            continue;
        if (unserved(line))
            return &line;
        if (line.running > share && line.unanswered > 0 && (!over || line.running > over->running))
            over = &line;
    }
    return over;
}
} // namespace

void gridtransfer::lines_begin(lines_t& lines)
{
    std::memset(&lines, 0, sizeof(lines));
}

void gridtransfer::lines_count_running(lines_t& lines, const gridphoto_t* photo)
{
    ++lines.running;
    if (line_t* line = line_of(lines, photo))
    {
        ++line->running;
        if (photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING && photo->transfer_offset == 0)
            ++line->unanswered;
    }
}

void gridtransfer::lines_count_startable(lines_t& lines, const gridphoto_t* photo, u64 index)
{
    line_t* line = line_of(lines, photo);
    if (!line)
        return;
    if (line->startable++ == 0)
        line->next = index;
}

bool gridtransfer::startable(const gridphoto_t* photo)
{
    return photo->transfer_state == GRIDPHOTO_TRANSFER_QUEUED && photo->node && !photo->is_local &&
           photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK && photo->node->status == GRIDNODE_STATUS_READY;
}

void gridtransfer::start_in_turn(lines_t& lines)
{
    const i32 option = grid.options.network_max_transfers;
    const u32 slots = option > 0 ? static_cast<u32>(option) : 0;
    u32 serving = 0;
    for (line_t& line : lines.line)
        serving += line.node && !unserved(line) && (line.running > 0 || line.startable > 0);
    const u32 share = serving > 0 && slots / serving > 1 ? slots / serving : 1;

    // A computer not serving keeps one photo running at most.
    for (line_t& line : lines.line)
        while (line.node && unserved(line) && line.running > 1 && take_back(lines, line, false))
        {
        }
    // The free slots, in turn: below the share first, then beyond it, then
    // a probe of a computer not serving.
    while (lines.running < slots)
    {
        line_t* line = next_in_turn(lines, TURN_SHARE, share);
        if (!line)
            line = next_in_turn(lines, TURN_MORE, share);
        if (!line)
            line = next_in_turn(lines, TURN_PROBE, share);
        if (!line)
            break;
        start_next(lines, *line);
    }
    // A serving computer below its share still waits: the slots of those
    // that do not serve, and the unanswered ones past a share, go to it.
    while (line_t* waiting = next_in_turn(lines, TURN_SHARE, share))
    {
        line_t* holder = lines.running < slots ? nullptr : holder_for_waiting(lines, share);
        if (lines.running >= slots && (!holder || !take_back(lines, *holder, !unserved(*holder))))
            break;
        start_next(lines, *waiting);
    }
}
} // namespace orvo
