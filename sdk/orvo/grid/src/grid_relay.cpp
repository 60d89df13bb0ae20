// The lines of requests handed on to other computers: a tick's allowance a
// link, the room of each line shared between its senders, words that take
// the place of the one waiting, senders sent in turn.
#include "orvo/grid/grid_relay.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_vector.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
// A request waiting for its link's allowance: a copy of its bytes.
struct waiting_t
{
    gridnode_t* sender; // compared, never read: null for none (a word the window left)
    i32 field;          // the word's message id; 0 for a request that is no word
    stringbuffer_t key; // the word's record
    memorybuffer_t bytes;
    u64 cost;
};

// What one sender keeps waiting in a line.
struct lane_t
{
    gridnode_t* sender;
    u64 cost;
};

// One computer's line: what waits for it, oldest first.
struct line_t
{
    gridnode_t* node;
    i32 link;          // the node's num_connects when the line was made
    u32 sent_in_tick;
    u64 turn;          // the lane whose turn is next
    vector_t<waiting_t> waiting;
    vector_t<lane_t> lanes;
};

struct relay_ctx_t
{
    vector_t<line_t> lines;
    vector_t<lane_t> senders; // what each sender keeps waiting in all the lines
    gridrelay_stats_t stats;
    u64 waiting_bytes;
};

relay_ctx_t relay;

u64 cost_of(const msg_t* msg)
{
    return msg->num_bytes > GRID_RELAY_ENTRY_BYTES ? msg->num_bytes : GRID_RELAY_ENTRY_BYTES;
}

line_t* find_line(const gridnode_t* node)
{
    for (u64 i = 0; i < relay.lines.count; ++i)
        if (relay.lines.data[i].node == node)
            return &relay.lines.data[i];
    return nullptr;
}

line_t* make_line(gridnode_t* node)
{
    if (line_t* line = find_line(node))
        return line;
    line_t line{node, node->num_connects, 0, 0, {}, {}};
    if (!vector_insert(relay.lines, line))
        return nullptr;
    return &relay.lines.data[relay.lines.count - 1];
}

lane_t* find_lane(line_t& line, const gridnode_t* sender)
{
    for (u64 i = 0; i < line.lanes.count; ++i)
        if (line.lanes.data[i].sender == sender)
            return &line.lanes.data[i];
    return nullptr;
}

u64 lane_cost(line_t& line, const gridnode_t* sender)
{
    const lane_t* lane = find_lane(line, sender);
    return lane ? lane->cost : 0;
}

lane_t* find_sender(const gridnode_t* sender)
{
    for (u64 i = 0; i < relay.senders.count; ++i)
        if (relay.senders.data[i].sender == sender)
            return &relay.senders.data[i];
    return nullptr;
}

u64 sender_cost(const gridnode_t* sender)
{
    const lane_t* total = find_sender(sender);
    return total ? total->cost : 0;
}

// The sender's count in all the lines moves by the difference; one at 0 goes.
void count_sender(gridnode_t* sender, u64 added, u64 removed)
{
    lane_t* total = find_sender(sender);
    if (!total)
    {
        if (added == 0 || !vector_insert(relay.senders, lane_t{sender, 0}))
            return; // a count that cannot be kept is never taken off either
        total = &relay.senders.data[relay.senders.count - 1];
    }
    total->cost = total->cost + added - (removed < total->cost + added ? removed : total->cost + added);
    if (total->cost == 0)
        vector_remove(relay.senders, static_cast<u64>(total - relay.senders.data));
}

// Programs linked without a network link (the external API's node): the
// senders whose messages are handed on. Another computer's are never.
u64 count_programs()
{
    u64 count = 0;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        if (node != grid.local_node && !node->is_remote && gridnode_is_linked(node))
            ++count;
    }
    return count;
}

// The senders that share a line's room: the programs, any other with
// requests waiting there, and the asking one.
u64 sharing_senders(line_t* line, const gridnode_t* asking)
{
    u64 active = 0;
    bool asking_counted = !asking;
    if (line)
        for (u64 i = 0; i < line->lanes.count; ++i)
        {
            ++active;
            asking_counted = asking_counted || line->lanes.data[i].sender == asking;
        }
    active += asking_counted ? 0 : 1;
    const u64 programs = count_programs();
    return programs > active ? programs : active;
}

u64 share_of(u64 senders, u64 room = GRID_RELAY_LINK_ROOM_BYTES)
{
    const u64 share = room / (senders > 0 ? senders : 1);
    return share < GRID_RELAY_SENDER_FLOOR_BYTES ? GRID_RELAY_SENDER_FLOOR_BYTES : share;
}

// A sender's share of all the lines together: the programs, the senders
// with requests waiting anywhere, and the asking one share the room.
u64 total_share_of(const gridnode_t* asking)
{
    const u64 active = relay.senders.count + (asking && !find_sender(asking) ? 1 : 0);
    const u64 programs = count_programs();
    return share_of(programs > active ? programs : active, GRID_RELAY_ROOM_BYTES);
}

waiting_t* find_word(line_t& line, const gridrelay_word_t& word)
{
    if (word.field == 0)
        return nullptr;
    for (u64 i = 0; i < line.waiting.count; ++i)
    {
        waiting_t& entry = line.waiting.data[i];
        if (entry.field == word.field && string_equal(entry.key, word.key))
            return &entry;
    }
    return nullptr;
}

void uncount(line_t& line, const waiting_t& entry)
{
    relay.waiting_bytes -= entry.cost;
    count_sender(entry.sender, 0, entry.cost);
    for (u64 i = 0; i < line.lanes.count; ++i)
    {
        lane_t& lane = line.lanes.data[i];
        if (lane.sender != entry.sender)
            continue;
        lane.cost -= entry.cost;
        if (lane.cost == 0)
        {
            vector_remove(line.lanes, i);
            if (line.turn > i)
                --line.turn;
        }
        return;
    }
}

void drop(line_t& line, u64 index)
{
    waiting_t& entry = line.waiting.data[index];
    uncount(line, entry);
    stringbuffer_release(entry.key);
    memorybuffer_release(entry.bytes);
    vector_remove(line.waiting, index);
}

void send_now(line_t* line, gridnode_t* node, msg_t* msg)
{
    if (line)
        ++line->sent_in_tick;
    ++relay.stats.sent;
    gridnode_send(node, msg);
}

// A later word replaces the one waiting for its record, in its place, on
// the cost of the sender that put it there.
bool replace(line_t& line, waiting_t& entry, const msg_t* msg)
{
    const u64 cost = cost_of(msg);
    if (!memorybuffer_set(entry.bytes, msg, msg->num_bytes))
        return false;
    lane_t* lane = find_lane(line, entry.sender);
    if (lane)
        lane->cost = lane->cost - entry.cost + cost;
    relay.waiting_bytes = relay.waiting_bytes - entry.cost + cost;
    count_sender(entry.sender, cost, entry.cost);
    entry.cost = cost;
    ++relay.stats.coalesced;
    return true;
}

bool put_in_line(line_t& line, gridnode_t* sender, const msg_t* msg, const gridrelay_word_t& word)
{
    waiting_t entry{sender, word.field, {}, {}, cost_of(msg)};
    stringbuffer_initialise(entry.key);
    memorybuffer_initialise(entry.bytes);
    lane_t* lane = find_lane(line, sender);
    if ((word.field != 0 && !stringbuffer_set(entry.key, word.key)) ||
        !memorybuffer_set(entry.bytes, msg, msg->num_bytes) || (!lane && !vector_insert(line.lanes, lane_t{sender, 0})) ||
        !vector_insert(line.waiting, entry))
    {
        // Logged by the buffer that could not grow; an empty lane goes.
        if (!lane && line.lanes.count > 0 && line.lanes.data[line.lanes.count - 1].sender == sender &&
            line.lanes.data[line.lanes.count - 1].cost == 0)
            --line.lanes.count;
        stringbuffer_release(entry.key);
        memorybuffer_release(entry.bytes);
        return false;
    }
    find_lane(line, sender)->cost += entry.cost;
    relay.waiting_bytes += entry.cost;
    count_sender(sender, entry.cost, 0);
    ++relay.stats.waited;
    return true;
}

// How the message goes to one node.
enum way_t
{
    WAY_NOW,     // within the link's allowance, nothing of the line before it
    WAY_REPLACE, // a word waiting for its record takes it
    WAY_WAIT,    // in the line, within the sender's share
    WAY_REFUSED,
};

way_t way_to(gridnode_t* node, gridnode_t* sender, const msg_t* msg, const gridrelay_word_t& word)
{
    line_t* line = find_line(node);
    if (line && find_word(*line, word))
        return WAY_REPLACE;
    if (!line || line->waiting.count == 0)
    {
        const u32 sent = line ? line->sent_in_tick : 0;
        if (sent < GRID_RELAY_TICK_MESSAGES)
            return WAY_NOW;
    }
    const u64 share = share_of(sharing_senders(line, sender));
    const u64 kept = line ? lane_cost(*line, sender) : 0;
    return kept + cost_of(msg) <= share ? WAY_WAIT : WAY_REFUSED;
}

// One line a sender and status period; the message answers false. Node:
// the computer whose line is full, or null when the sender's share of all
// the lines is.
void refuse(gridnode_t* sender, gridnode_t* node, const msg_t* msg)
{
    ++relay.stats.refused;
    grid.request_refused = true;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    const char* name = sender && sender->header.id.str ? sender->header.id.str : "?";
    line_t* line = node ? find_line(node) : nullptr;
    if (node)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "%s of %s not handed on to %s: %llu bytes of its requests wait for that computer (its "
                        "share %llu)",
                        msgfield_to_str(msg->field).str, name, node->header.id.str,
                        static_cast<unsigned long long>(line ? lane_cost(*line, sender) : 0),
                        static_cast<unsigned long long>(share_of(sharing_senders(line, sender))));
    else
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "%s of %s not handed on: %llu bytes of its requests wait for the other computers (its "
                        "share %llu)",
                        msgfield_to_str(msg->field).str, name, static_cast<unsigned long long>(sender_cost(sender)),
                        static_cast<unsigned long long>(total_share_of(sender)));
}

// Hands the message to the node as way_to decided (for a sender).
bool hand(gridnode_t* node, gridnode_t* sender, msg_t* msg, const gridrelay_word_t& word, way_t way)
{
    if (way == WAY_NOW)
    {
        send_now(make_line(node), node, msg);
        return true;
    }
    line_t* line = make_line(node);
    if (!line)
        return false;
    if (way == WAY_REPLACE)
        return replace(*line, *find_word(*line, word), msg);
    return put_in_line(*line, sender, msg, word);
}

// Only a remote computer's link is paced; a program's node (the API's
// subscribers) is handed the message at once.
bool paced(const gridnode_t* node)
{
    return node->is_remote;
}

// The window's own: at once, never behind a line, taking the place of the
// word waiting for its record.
void send_own(gridnode_t* node, msg_t* msg, const gridrelay_word_t& word)
{
    line_t* line = paced(node) ? find_line(node) : nullptr;
    if (line)
        if (waiting_t* waiting = find_word(*line, word))
            drop(*line, static_cast<u64>(waiting - line->waiting.data));
    send_now(paced(node) ? make_line(node) : nullptr, node, msg);
}

bool is_own(const gridnode_t* sender)
{
    return !sender || sender == grid.local_node || sender->is_local;
}

// To each node that `take` admits, whole or not at all.
template <typename Take>
bool send_to_each(msg_t* msg, const gridrelay_word_t& word, Take take)
{
    if (!msg)
        return true;
    gridnode_t* sender = gridrequest_requester();
    const bool own = is_own(sender);
    if (!own)
    {
        // Every line must hold its copy, and the sender's share of them all
        // every copy that waits.
        u64 waits = 0;
        for (u64 i = 0; i < grid_num_nodes(); ++i)
        {
            gridnode_t* node = grid_get_node(i);
            if (!node || !take(node) || !paced(node) || !gridnode_is_linked(node))
                continue;
            const way_t way = way_to(node, sender, msg, word);
            if (way == WAY_REFUSED)
            {
                refuse(sender, node, msg);
                return false;
            }
            waits += way == WAY_WAIT ? cost_of(msg) : 0;
        }
        if (waits > 0 && sender_cost(sender) + waits > total_share_of(sender))
        {
            refuse(sender, nullptr, msg);
            return false;
        }
    }
    bool handed = true;
    // By index, reading the table afresh: a send callback may add nodes.
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (!node || !take(node) || (paced(node) && !gridnode_is_linked(node)))
            continue;
        if (own || !paced(node))
            send_own(node, msg, word);
        else
            handed = hand(node, sender, msg, word, way_to(node, sender, msg, word)) && handed;
    }
    if (!handed)
    {
        ++relay.stats.refused;
        grid.request_refused = true;
    }
    return handed;
}

// The lane whose turn it is sends its oldest request; false when the line is empty.
bool send_next(line_t& line)
{
    if (line.lanes.count == 0)
        return false;
    if (line.turn >= line.lanes.count)
        line.turn = 0;
    const gridnode_t* sender = line.lanes.data[line.turn].sender;
    ++line.turn;
    for (u64 i = 0; i < line.waiting.count; ++i)
    {
        if (line.waiting.data[i].sender != sender)
            continue;
        // Out of the line before it is sent: sending may tell observers
        // that hand on more.
        memorybuffer_t bytes = line.waiting.data[i].bytes;
        line.waiting.data[i].bytes = memorybuffer_t{};
        drop(line, i);
        send_now(&line, line.node, reinterpret_cast<msg_t*>(bytes.data));
        memorybuffer_release(bytes);
        return true;
    }
    return false;
}

void release_line(line_t& line)
{
    while (line.waiting.count > 0)
        drop(line, line.waiting.count - 1);
    vector_release(line.waiting);
    vector_release(line.lanes);
}
} // namespace

bool gridrelay_send(gridnode_t* node, msg_t* msg, const gridrelay_word_t& word)
{
    if (!node)
        return true;
    return send_to_each(msg, word, [&](const gridnode_t* each) { return each == node; });
}

bool gridrelay_send_to_answering(msg_t* msg, const gridrelay_word_t& word)
{
    return send_to_each(msg, word, [](const gridnode_t* node) {
        return node != grid.local_node && node->send && !gridnode_is_overdue(node);
    });
}

bool gridrelay_send_to_others(msg_t* msg, const gridrelay_word_t& word)
{
    return send_to_each(msg, word, [](const gridnode_t* node) { return node != grid.local_node && node->send; });
}

void gridrelay_update()
{
    for (u64 i = relay.lines.count; i-- > 0;)
    {
        line_t& line = relay.lines.data[i];
        line.sent_in_tick = 0;
        // What waits for a link that is given up, or made again since,
        // would reach the computer out of turn. A computer that only lags
        // (overdue) keeps its line, sent nothing until it answers again, as
        // the link's own queue keeps what was sent before it fell silent.
        if (line.waiting.count > 0 && (!gridnode_is_linked(line.node) || line.node->num_connects != line.link))
        {
            relay.stats.let_go += line.waiting.count;
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                       "%llu requests waiting for %s not handed on: its link %s",
                       static_cast<unsigned long long>(line.waiting.count), line.node->header.id.str,
                       gridnode_is_linked(line.node) ? "was made again" : "was given up");
            release_line(line);
        }
        if (line.waiting.count == 0)
        {
            release_line(line);
            vector_remove(relay.lines, i);
        }
    }
    // Sending may make lines (observers handing on more): by index.
    for (u64 i = 0; i < relay.lines.count; ++i)
        while (!gridnode_is_overdue(relay.lines.data[i].node) &&
               relay.lines.data[i].sent_in_tick < GRID_RELAY_TICK_MESSAGES && send_next(relay.lines.data[i]))
            ;
}

void gridrelay_release()
{
    for (u64 i = 0; i < relay.lines.count; ++i)
        release_line(relay.lines.data[i]);
    vector_release(relay.lines);
    vector_release(relay.senders);
    relay.stats = gridrelay_stats_t{};
    relay.waiting_bytes = 0;
}

u64 gridrelay_share()
{
    return share_of(sharing_senders(nullptr, nullptr));
}

gridrelay_stats_t gridrelay_stats()
{
    gridrelay_stats_t stats = relay.stats;
    stats.waiting = 0;
    for (u64 i = 0; i < relay.lines.count; ++i)
        stats.waiting += relay.lines.data[i].waiting.count;
    stats.waiting_bytes = relay.waiting_bytes;
    return stats;
}
} // namespace orvo
