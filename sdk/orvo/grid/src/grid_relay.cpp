// The lines of requests handed on to other computers: shots at once, a
// tick's allowance a link for the rest, the room of each line shared between
// its senders by bytes, words that take the place of the one waiting,
// senders sent in turn.
#include "orvo/grid/grid_relay.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_vector.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_sender.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
// A sender with requests waiting in some line, and what they cost in all.
struct relaysender_t
{
    gridsender_t key;
    gridnode_t* node; // key.node
    u64 serial;       // names it in the lines, never reused
    u64 cost;
};

// A request waiting for its link's allowance: a copy of its bytes.
struct waiting_t
{
    u64 sender;         // relaysender_t::serial; 0 for none (a word the window left)
    bool fire;          // a shot, a press or a focus: sent before the rest
    i32 field;          // the word's message id; 0 for a request that is no word
    stringbuffer_t key; // the word's record
    memorybuffer_t bytes;
    u64 cost;
};

// What one sender keeps waiting in a line, and when its next turn is.
struct lane_t
{
    u64 sender;
    gridnode_t* node; // the sender's node: its programs share one turn
    u64 cost;
    double turn;
};

// One computer's line: what waits for it, oldest first.
struct line_t
{
    gridnode_t* node;
    u32 sent_in_tick;
    u32 fired_in_tick;
    u64 fires_waiting;
    u64 cost;
    vector_t<waiting_t> waiting;
    vector_t<lane_t> lanes;
};

struct relay_ctx_t
{
    u64 line_room; // 0: GRID_RELAY_LINK_ROOM_BYTES
    u64 all_room;  // 0: GRID_RELAY_ROOM_BYTES
    vector_t<line_t> lines;
    vector_t<relaysender_t> senders;
    u64 serials;
    gridrelay_stats_t stats;
    u64 waiting_bytes;
};

relay_ctx_t relay;

u64 line_room()
{
    return relay.line_room > 0 ? relay.line_room : GRID_RELAY_LINK_ROOM_BYTES;
}

u64 all_room()
{
    return relay.all_room > 0 ? relay.all_room : GRID_RELAY_ROOM_BYTES;
}

u64 cost_of(const msg_t* msg)
{
    return msg->num_bytes > GRID_RELAY_ENTRY_BYTES ? msg->num_bytes : GRID_RELAY_ENTRY_BYTES;
}

// A shot, a press or a focus: never paced.
bool fires(const msg_t* msg)
{
    switch (msg->field)
    {
    case MSGFIELD_SHOOT_MSG:
    case MSGFIELD_RESHOOT_MSG:
    case MSGFIELD_IDENTIFY_MSG:
    case MSGFIELD_SET_SHUTTER_BUTTON_MSG:
    case MSGFIELD_AUTOFOCUS_MSG:
        return true;
    default:
        return false;
    }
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
    line_t line{node, 0, 0, 0, 0, {}, {}};
    if (!vector_insert(relay.lines, line))
        return nullptr;
    return &relay.lines.data[relay.lines.count - 1];
}

relaysender_t* find_sender(const gridsender_t& key)
{
    for (u64 i = 0; i < relay.senders.count; ++i)
        if (gridsender_equal(relay.senders.data[i].key, key))
            return &relay.senders.data[i];
    return nullptr;
}

relaysender_t* sender_by_serial(u64 serial)
{
    for (u64 i = 0; i < relay.senders.count; ++i)
        if (relay.senders.data[i].serial == serial)
            return &relay.senders.data[i];
    return nullptr;
}

lane_t* find_lane(line_t& line, u64 sender)
{
    for (u64 i = 0; i < line.lanes.count; ++i)
        if (line.lanes.data[i].sender == sender)
            return &line.lanes.data[i];
    return nullptr;
}

// The same over a list of records, each naming its node and its sender.
template <typename Entry>
u64 share_among(u64 room, const vector_t<Entry>* entries, gridnode_t* Entry::*node, u64 Entry::*sender,
                const gridsender_t& key, u64 serial)
{
    const u64 count = entries ? entries->count : 0;
    gridnode_t* stack[64];
    gridnode_t** nodes =
        count <= 64 ? stack : static_cast<gridnode_t**>(heap_alloc(count * sizeof(gridnode_t*), 8, ORVO_HEAP_TAG));
    if (!nodes)
        return GRID_RELAY_SENDER_FLOOR_BYTES;
    bool counted = false;
    for (u64 i = 0; i < count; ++i)
    {
        nodes[i] = entries->data[i].*node;
        counted = counted || entries->data[i].*sender == serial;
    }
    const u64 share = gridsender_share(room, GRID_RELAY_SENDER_FLOOR_BYTES, nodes, count, key.node,
                                       counted && serial != 0);
    if (nodes != stack)
        heap_free(nodes, ORVO_HEAP_TAG);
    return share;
}

u64 line_share(line_t* line, const gridsender_t& key, u64 serial)
{
    return share_among(line_room(), line ? &line->lanes : nullptr, &lane_t::node, &lane_t::sender,
                       key, serial);
}

u64 total_share(const gridsender_t& key, u64 serial)
{
    return share_among(all_room(), &relay.senders, &relaysender_t::node, &relaysender_t::serial, key,
                       serial);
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

// The sender's count in all the lines moves by the difference; one at 0 goes.
void count_sender(u64 serial, u64 added, u64 removed)
{
    relaysender_t* sender = sender_by_serial(serial);
    if (!sender)
        return;
    sender->cost = sender->cost + added - (removed < sender->cost + added ? removed : sender->cost + added);
    if (sender->cost == 0)
        vector_remove(relay.senders, static_cast<u64>(sender - relay.senders.data));
}

void uncount(line_t& line, const waiting_t& entry)
{
    relay.waiting_bytes -= entry.cost;
    line.cost -= entry.cost;
    count_sender(entry.sender, 0, entry.cost);
    for (u64 i = 0; i < line.lanes.count; ++i)
    {
        lane_t& lane = line.lanes.data[i];
        if (lane.sender != entry.sender)
            continue;
        lane.cost -= entry.cost;
        if (lane.cost == 0)
            vector_remove(line.lanes, i);
        return;
    }
}

void drop(line_t& line, u64 index)
{
    waiting_t& entry = line.waiting.data[index];
    uncount(line, entry);
    line.fires_waiting -= entry.fire ? 1 : 0;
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
    if (lane_t* lane = find_lane(line, entry.sender))
        lane->cost = lane->cost - entry.cost + cost;
    relay.waiting_bytes = relay.waiting_bytes - entry.cost + cost;
    line.cost = line.cost - entry.cost + cost;
    count_sender(entry.sender, cost, entry.cost);
    entry.cost = cost;
    ++relay.stats.coalesced;
    return true;
}

// The lane's turn when it joins the line: no earlier than the others'.
double joining_turn(const line_t& line)
{
    bool any = false;
    double earliest = 0.0;
    for (u64 i = 0; i < line.lanes.count; ++i)
        if (!any || line.lanes.data[i].turn < earliest)
        {
            earliest = line.lanes.data[i].turn;
            any = true;
        }
    return earliest;
}

bool put_in_line(line_t& line, const gridsender_t& key, const msg_t* msg, const gridrelay_word_t& word)
{
    relaysender_t* sender = find_sender(key);
    if (!sender)
    {
        if (!vector_insert(relay.senders, relaysender_t{key, key.node, ++relay.serials, 0}))
            return false;
        sender = &relay.senders.data[relay.senders.count - 1];
    }
    const u64 serial = sender->serial;
    waiting_t entry{serial, fires(msg), word.field, {}, {}, cost_of(msg)};
    stringbuffer_initialise(entry.key);
    memorybuffer_initialise(entry.bytes);
    lane_t* lane = find_lane(line, serial);
    const lane_t joining{serial, key.node, 0, joining_turn(line)};
    if ((word.field != 0 && !stringbuffer_set(entry.key, word.key)) ||
        !memorybuffer_set(entry.bytes, msg, msg->num_bytes) || (!lane && !vector_insert(line.lanes, joining)) ||
        !vector_insert(line.waiting, entry))
    {
        // Logged by the buffer that could not grow; an empty lane goes, and
        // a sender that keeps nothing.
        if (!lane && line.lanes.count > 0 && line.lanes.data[line.lanes.count - 1].sender == serial)
            --line.lanes.count;
        stringbuffer_release(entry.key);
        memorybuffer_release(entry.bytes);
        count_sender(serial, 0, 0);
        return false;
    }
    find_lane(line, serial)->cost += entry.cost;
    line.fires_waiting += entry.fire ? 1 : 0;
    relay.waiting_bytes += entry.cost;
    line.cost += entry.cost;
    count_sender(serial, entry.cost, 0);
    ++relay.stats.waited;
    return true;
}

bool has_fire_waiting(const line_t& line, u64 serial)
{
    if (serial == 0)
        return false;
    for (u64 i = 0; i < line.waiting.count; ++i)
        if (line.waiting.data[i].sender == serial && line.waiting.data[i].fire)
            return true;
    return false;
}

// How the message goes to one node.
enum way_t
{
    WAY_NOW,     // a shot, or within the link's allowance with nothing of the line before it
    WAY_REPLACE, // a word waiting for its record takes it
    WAY_WAIT,    // in the line, within the sender's share or room nobody needs
    WAY_REFUSED,
};

way_t way_to(gridnode_t* node, const gridsender_t& key, const msg_t* msg, const gridrelay_word_t& word)
{
    line_t* line = find_line(node);
    if (fires(msg))
    {
        // Shots go before everything else, and wait only past the tick's
        // allowance of them, for the start of the next.
        if (!line || (line->fires_waiting == 0 && line->fired_in_tick < GRID_RELAY_TICK_FIRES))
            return WAY_NOW;
    }
    else if (line && find_word(*line, word))
        return WAY_REPLACE;
    else if ((!line || line->waiting.count == 0) && (line ? line->sent_in_tick : 0) < GRID_RELAY_TICK_MESSAGES)
        return WAY_NOW;
    const relaysender_t* sender = find_sender(key);
    const u64 serial = sender ? sender->serial : 0;
    // A sender's first shot waiting for a computer is kept whatever others
    // keep there, within twice the room: no flood refuses another's shot.
    if (fires(msg) && !has_fire_waiting(*line, serial) && line->cost + cost_of(msg) <= 2 * line_room())
        return WAY_WAIT;
    const lane_t* lane = line && serial ? find_lane(*line, serial) : nullptr;
    const u64 kept = lane ? lane->cost : 0;
    return gridsender_admits(line_room(), line ? line->cost : 0, kept, cost_of(msg), line_share(line, key, serial))
               ? WAY_WAIT
               : WAY_REFUSED;
}

// Whether the sender's copies that wait fit all the lines' room.
bool fits_in_all(const gridsender_t& key, u64 waits, bool fire)
{
    if (waits == 0)
        return true;
    const relaysender_t* sender = find_sender(key);
    const u64 kept = sender ? sender->cost : 0;
    // A shot that must wait for the next tick has its place whenever its
    // line gave it one (way_to), within twice the room.
    if (fire && relay.waiting_bytes + waits <= 2 * all_room())
        return true;
    return gridsender_admits(all_room(), relay.waiting_bytes, kept, waits, total_share(key, sender ? sender->serial : 0));
}

// One line a sender and status period; the message answers false. Node:
// the computer whose line is full, or null when the lines together are.
void refuse(const gridsender_t& key, gridnode_t* node, const msg_t* msg)
{
    ++relay.stats.refused;
    grid.request_refused = true;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    const char* name = key.node && key.node->header.id.str ? key.node->header.id.str : "?";
    const char* program = gridsender_is_program(key) ? "'s program" : "";
    const relaysender_t* sender = find_sender(key);
    const u64 serial = sender ? sender->serial : 0;
    line_t* line = node ? find_line(node) : nullptr;
    const lane_t* lane = line && serial ? find_lane(*line, serial) : nullptr;
    if (node)
        gridrefusal_log(key.node, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "%s of %s%s not handed on to %s: %llu bytes of its requests wait for that computer (its "
                        "share %llu, %llu in its line)",
                        msgfield_to_str(msg->field).str, name, program, node->header.id.str,
                        static_cast<unsigned long long>(lane ? lane->cost : 0),
                        static_cast<unsigned long long>(line_share(line, key, serial)),
                        static_cast<unsigned long long>(line ? line->cost : 0));
    else
        gridrefusal_log(key.node, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "%s of %s%s not handed on: %llu bytes of its requests wait for the other computers (its "
                        "share %llu, %llu in all the lines)",
                        msgfield_to_str(msg->field).str, name, program,
                        static_cast<unsigned long long>(sender ? sender->cost : 0),
                        static_cast<unsigned long long>(total_share(key, serial)),
                        static_cast<unsigned long long>(relay.waiting_bytes));
}

void fire_now(line_t* line, gridnode_t* node, msg_t* msg)
{
    if (line)
        ++line->fired_in_tick;
    ++relay.stats.fired;
    ++relay.stats.sent;
    gridnode_send(node, msg);
}

// Sends the entry at index out of the line (an observer told of it may hand
// on more).
void send_out(line_t& line, u64 index)
{
    memorybuffer_t bytes = line.waiting.data[index].bytes;
    const bool fire = line.waiting.data[index].fire;
    line.waiting.data[index].bytes = memorybuffer_t{};
    drop(line, index);
    if (fire)
        fire_now(&line, line.node, reinterpret_cast<msg_t*>(bytes.data));
    else
        send_now(&line, line.node, reinterpret_cast<msg_t*>(bytes.data));
    memorybuffer_release(bytes);
}

// Before a sender's shot, the few requests it has waiting for the same
// computer go, so that a setting asked before the shot reaches the camera
// before it; a flood of its own does not hold the shot back.
void send_own_first(gridnode_t* node, const gridsender_t& key)
{
    const relaysender_t* sender = find_sender(key);
    line_t* line = find_line(node);
    if (!sender || !line)
        return;
    const u64 serial = sender->serial;
    u64 count = 0;
    for (u64 i = 0; i < line->waiting.count; ++i)
        count += line->waiting.data[i].sender == serial ? 1 : 0;
    if (count == 0 || count > u64(GRID_RELAY_PROMOTED))
        return;
    // The line is found again after each send: sending may make lines.
    for (u64 i = 0; (line = find_line(node)) && i < line->waiting.count;)
    {
        if (line->waiting.data[i].sender == serial)
            send_out(*line, i);
        else
            ++i;
    }
}

// Only a remote computer's link is paced; a program's node (the API's
// subscribers) is handed the message at once.
bool paced(const gridnode_t* node)
{
    return node->is_remote;
}

// Hands the message to the node as way_to decided (for a sender).
bool hand(gridnode_t* node, const gridsender_t& key, msg_t* msg, const gridrelay_word_t& word, way_t way)
{
    if (way == WAY_NOW)
    {
        if (fires(msg))
        {
            send_own_first(node, key);
            fire_now(make_line(node), node, msg);
            return true;
        }
        send_now(make_line(node), node, msg);
        return true;
    }
    line_t* line = make_line(node);
    if (!line)
        return false;
    if (way == WAY_REPLACE)
        return replace(*line, *find_word(*line, word), msg);
    return put_in_line(*line, key, msg, word);
}

// The window's own: at once, never behind a line, taking the place of the
// word waiting for its record.
void send_own(gridnode_t* node, msg_t* msg, const gridrelay_word_t& word)
{
    line_t* line = paced(node) ? find_line(node) : nullptr;
    if (line)
        if (waiting_t* waiting = find_word(*line, word))
            drop(*line, static_cast<u64>(waiting - line->waiting.data));
    if (fires(msg))
        fire_now(paced(node) ? make_line(node) : nullptr, node, msg);
    else
        send_now(paced(node) ? make_line(node) : nullptr, node, msg);
}

// To each node that `take` admits, whole or not at all.
template <typename Take>
bool send_to_each(msg_t* msg, const gridrelay_word_t& word, Take take)
{
    if (!msg)
        return true;
    const gridsender_t key = gridsender_current();
    const bool own = gridsender_is_own(key);
    if (!own)
    {
        // Every line must hold its copy, and the lines together every copy
        // that waits.
        u64 waits = 0;
        for (u64 i = 0; i < grid_num_nodes(); ++i)
        {
            gridnode_t* node = grid_get_node(i);
            if (!node || !take(node) || !paced(node) || !gridnode_is_linked(node))
                continue;
            const way_t way = way_to(node, key, msg, word);
            if (way == WAY_REFUSED)
            {
                refuse(key, node, msg);
                return false;
            }
            waits += way == WAY_WAIT ? cost_of(msg) : 0;
        }
        if (!fits_in_all(key, waits, fires(msg)))
        {
            refuse(key, nullptr, msg);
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
            handed = hand(node, key, msg, word, way_to(node, key, msg, word)) && handed;
    }
    if (!handed)
    {
        ++relay.stats.refused;
        grid.request_refused = true;
    }
    return handed;
}

// The lane whose turn it is sends its oldest request, its shots first while
// the tick's allowance of them lasts; false when nothing may go. The lanes
// of one node (a computer's programs) share its turn.
bool send_next(line_t& line)
{
    const bool fire = line.fires_waiting > 0 && line.fired_in_tick < GRID_RELAY_TICK_FIRES;
    if (!fire && (line.sent_in_tick >= GRID_RELAY_TICK_MESSAGES || line.waiting.count == line.fires_waiting))
        return false;
    lane_t* next = nullptr;
    for (u64 i = 0; i < line.lanes.count; ++i)
    {
        lane_t& lane = line.lanes.data[i];
        bool has = false;
        for (u64 j = 0; j < line.waiting.count && !has; ++j)
            has = line.waiting.data[j].sender == lane.sender && line.waiting.data[j].fire == fire;
        if (has && (!next || lane.turn < next->turn))
            next = &lane;
    }
    if (!next)
        return false;
    u64 sharing = 0;
    for (u64 i = 0; i < line.lanes.count; ++i)
        sharing += line.lanes.data[i].node == next->node ? 1 : 0;
    next->turn += double(sharing);
    const u64 sender = next->sender;
    for (u64 i = 0; i < line.waiting.count; ++i)
        if (line.waiting.data[i].sender == sender && line.waiting.data[i].fire == fire)
        {
            send_out(line, i);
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
        line.fired_in_tick = 0;
        // What waits for a link that is given up would never reach its
        // computer. A link made again takes what waits, as it takes what
        // is asked from now on: each was answered true. A computer that
        // only lags (overdue) keeps its line, sent nothing until it answers
        // again, as the link's own queue keeps what was sent before it fell
        // silent.
        if (line.waiting.count > 0 && !gridnode_is_linked(line.node))
        {
            relay.stats.let_go += line.waiting.count;
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "%llu requests waiting for %s not handed on: its link was given up",
                       static_cast<unsigned long long>(line.waiting.count), line.node->header.id.str);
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
        while (!gridnode_is_overdue(relay.lines.data[i].node) && send_next(relay.lines.data[i]))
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

u64 gridrelay_share(const gridnode_t* node, const gridsender_t& sender)
{
    const relaysender_t* record = find_sender(sender);
    return line_share(find_line(node), sender, record ? record->serial : 0);
}

void gridrelay_set_room(u64 line_bytes, u64 all_bytes)
{
    relay.line_room = line_bytes;
    relay.all_room = all_bytes;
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
