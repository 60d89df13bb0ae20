// The senders of camera work and what they keep waiting: their records,
// the room they share by bytes, the fair queue that serves their other work
// in turn within the window, and the slow work waiting for its camera, given
// to the sender whose slow work held cameras least lately.
#include "grid_request_internal.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_state.h"

#include <cmath>
#include <cstring>

namespace orvo
{
namespace gridrequest
{
namespace
{
// A request in a queue starts its own block, aligned as a message's header is read.
const u64 QUEUE_ALIGN = 16;
const double TICKS_PER_SECOND = 1000000.0;
// Time used below this is forgotten with the record that kept it.
const double USED_FORGOTTEN_SECONDS = 0.001;
// Senders kept only for the time their slow work used, at most: the least
// used go first past it.
const u64 IDLE_SENDERS = 1024;

// Slow work held by each camera slot now, and by requests for every camera;
// a shot in flight holds its camera the same way against slow work, so that
// a camera asked to focus again and again still takes the shot between.
u16 slot_busy[CAMERA_SURFACE_MAX_CAMERAS];
u32 all_busy;
u32 any_busy;

bool pumping_slow = false;

bool has_waiting(const sender_t& sender)
{
    return sender.head < sender.queue.count;
}

bool is_active(const sender_t& sender)
{
    return sender.waiting_bytes > 0 || sender.other_unanswered > 0 || sender.fires_unanswered > 0 ||
           sender.slow_unanswered > 0;
}

// The used time, halved for the time since it was last reckoned.
double used_now(sender_t& sender, u64 now)
{
    if (now > sender.used_at && sender.used > 0.0)
    {
        const double seconds = double(now - sender.used_at) / TICKS_PER_SECOND;
        sender.used *= std::exp2(-seconds / GRID_REQUEST_USED_HALF_LIFE_SECONDS);
    }
    sender.used_at = now;
    return sender.used;
}

void take_room(sender_t& sender, u64 cost)
{
    if (sender.waiting_bytes == 0)
    {
        // The record itself costs while it keeps anything waiting.
        sender.waiting_bytes = sizeof(sender_t) + gridsender_bytes(sender.key);
        ctx.room_taken += sender.waiting_bytes;
    }
    sender.waiting_bytes += cost;
    ctx.room_taken += cost;
}

void give_room(sender_t& sender, u64 cost)
{
    sender.waiting_bytes -= cost;
    ctx.room_taken -= cost;
    const u64 record = sizeof(sender_t) + gridsender_bytes(sender.key);
    if (sender.waiting_bytes == record && !has_waiting(sender))
    {
        bool slow = false;
        for (u64 i = 0; i < ctx.slow.count && !slow; ++i)
            slow = ctx.slow.data[i].sender == sender.serial;
        if (!slow)
        {
            sender.waiting_bytes = 0;
            ctx.room_taken -= record;
        }
    }
}

bool copy_entry(queued_t& entry, const Message& message, const target_t& target, i32 type, u64 serial)
{
    entry = queued_t{{}, target, type, serial, ++ctx.orders, cost_of(message)};
    memorybuffer_initialise(entry.bytes);
    return memorybuffer_set(entry.bytes, message.GetData(), message.GetNumBytes());
}

// What each of the sender's turns costs: the senders of its node with work
// waiting share the node's turn, so that the external API's programs take
// one computer's turn together.
double turn_cost(const sender_t& sender)
{
    double sharing = 0.0;
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        const sender_t& other = ctx.senders.data[i];
        if (other.key.node == sender.key.node && (has_waiting(other) || &other == &sender))
            sharing += 1.0;
    }
    return sharing > 0.0 ? sharing : 1.0;
}

// The turn of a sender whose queue was empty: no earlier than the others
// waiting, so that it has no credit from its idle time.
void join_turns(sender_t& sender)
{
    bool any = false;
    double earliest = 0.0;
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        const sender_t& other = ctx.senders.data[i];
        if (&other == &sender || !has_waiting(other))
            continue;
        if (!any || other.turn < earliest)
            earliest = other.turn;
        any = true;
    }
    if (any && sender.turn < earliest)
        sender.turn = earliest;
}

sender_t* next_in_turn()
{
    sender_t* next = nullptr;
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        sender_t& sender = ctx.senders.data[i];
        if (has_waiting(sender) && (!next || sender.turn < next->turn))
            next = &sender;
    }
    return next;
}

// Takes the request at the head of the sender's queue out of it.
queued_t pop(sender_t& sender)
{
    queued_t entry = sender.queue.data[sender.head];
    sender.queue.data[sender.head].bytes = memorybuffer_t{};
    ++sender.head;
    give_room(sender, entry.cost);
    if (sender.head >= sender.queue.count)
    {
        // Emptied: its memory goes with it.
        vector_release(sender.queue);
        sender.head = 0;
    }
    else if (sender.head > sender.queue.count / 2)
    {
        // What was sent goes, so that a sender that keeps its queue from
        // emptying does not grow it by all it ever sent.
        const u64 left = sender.queue.count - sender.head;
        memmove(sender.queue.data, sender.queue.data + sender.head, left * sizeof(queued_t));
        sender.queue.count = left;
        sender.head = 0;
    }
    return entry;
}

bool is_setting(const queued_t& entry)
{
    return (entry.target.all || entry.target.camera >= 0) && entry.target.photo < 0;
}

bool slot_free(const target_t& target)
{
    if (all_busy > 0)
        return false;
    if (target.all)
        return any_busy == 0;
    return target.camera < 0 || target.camera >= CAMERA_SURFACE_MAX_CAMERAS || slot_busy[target.camera] == 0;
}

bool same_request(const queued_t& entry, u64 serial, i32 type, const target_t& target)
{
    return entry.sender == serial && entry.type == type && entry.target.all == target.all &&
           entry.target.camera == target.camera && entry.target.camera_id == target.camera_id &&
           entry.target.photo == target.photo;
}
} // namespace

void mark_slow(const target_t& target, int change)
{
    if (target.all)
        all_busy += change;
    else if (target.camera >= 0 && target.camera < CAMERA_SURFACE_MAX_CAMERAS)
    {
        slot_busy[target.camera] = static_cast<u16>(slot_busy[target.camera] + change);
        any_busy += change;
    }
}

sender_t* find_sender(const gridsender_t& key, bool create)
{
    for (u64 i = 0; i < ctx.senders.count; ++i)
        if (gridsender_equal(ctx.senders.data[i].key, key))
            return &ctx.senders.data[i];
    if (!create)
        return nullptr;
    sender_t entry{};
    entry.key = key;
    entry.serial = ++ctx.serials;
    entry.used_at = time_get_ticks();
    vector_initialise(entry.queue, 0, false);
    if (!vector_insert(ctx.senders, entry))
        return nullptr;
    return &ctx.senders.data[ctx.senders.count - 1];
}

sender_t* sender_by_serial(u64 serial)
{
    // Serials grow and records keep their order: a binary search.
    u64 low = 0;
    u64 high = ctx.senders.count;
    while (low < high)
    {
        const u64 middle = (low + high) / 2;
        const u64 at = ctx.senders.data[middle].serial;
        if (at == serial)
            return &ctx.senders.data[middle];
        if (at < serial)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

u64 room()
{
    return ctx.room > 0 ? ctx.room : GRID_REQUEST_ROOM_BYTES;
}

u64 cost_of(const Message& message)
{
    return (message.GetNumBytes() + QUEUE_ALIGN - 1) / QUEUE_ALIGN * QUEUE_ALIGN + sizeof(queued_t);
}

u64 share_of(const sender_t* sender, const gridsender_t& key)
{
    // The senders keeping something waiting, the asking one among them.
    gridnode_t* stack[64];
    const u64 most = ctx.senders.count;
    gridnode_t** nodes =
        most <= 64 ? stack : static_cast<gridnode_t**>(heap_alloc(most * sizeof(gridnode_t*), 8, ORVO_HEAP_TAG));
    if (!nodes)
        return GRID_REQUEST_SENDER_FLOOR_BYTES;
    u64 count = 0;
    bool counted = false;
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        const sender_t& entry = ctx.senders.data[i];
        if (entry.waiting_bytes == 0 && sender != &entry)
            continue;
        nodes[count++] = entry.key.node;
        counted = counted || sender == &entry;
    }
    const u64 share = gridsender_share(room(), GRID_REQUEST_SENDER_FLOOR_BYTES, nodes, count, key.node, counted);
    if (nodes != stack)
        heap_free(nodes, ORVO_HEAP_TAG);
    return share;
}

bool admit(const sender_t& sender, u64 bytes)
{
    const u64 record = sender.waiting_bytes == 0 ? sizeof(sender_t) + gridsender_bytes(sender.key) : 0;
    return gridsender_admits(room(), ctx.room_taken, sender.waiting_bytes, record + bytes,
                             share_of(&sender, sender.key));
}

bool enqueue(sender_t& sender, const Message& message, const target_t& target, i32 type)
{
    queued_t entry;
    if (!copy_entry(entry, message, target, type, sender.serial))
    {
        memorybuffer_release(entry.bytes);
        return false;
    }
    const bool joined = !has_waiting(sender);
    if (!vector_insert(sender.queue, entry))
    {
        memorybuffer_release(entry.bytes);
        return false;
    }
    if (joined)
        join_turns(sender);
    take_room(sender, entry.cost);
    ++ctx.stats.queued_total;
    return true;
}

void pump_others()
{
    if (ctx.pumping || !grid.datasurface)
        return;
    ctx.pumping = true;
    while (ctx.other_unanswered < GRID_REQUEST_WINDOW)
    {
        sender_t* sender = next_in_turn();
        if (!sender)
            break;
        sender->turn += turn_cost(*sender);
        const u64 serial = sender->serial;
        queued_t entry = pop(*sender);
        // Sent or not, it leaves the queue: a surface that takes nothing now
        // would hold it without end.
        send_counted(Message(entry.bytes.data), ASKER_SENDER, WORK_OTHER, sender_by_serial(serial), entry.target);
        memorybuffer_release(entry.bytes);
    }
    ctx.pumping = false;
}

void promote(u64 serial, const target_t& target)
{
    sender_t* sender = sender_by_serial(serial);
    if (!sender || !has_waiting(*sender))
        return;
    u64 settings = 0;
    for (u64 i = sender->head; i < sender->queue.count; ++i)
        if (is_setting(sender->queue.data[i]) && overlap(sender->queue.data[i].target, target))
            if (++settings > u64(GRID_REQUEST_PROMOTED))
                return; // a flood of its own: the shot does not wait for it
    for (u64 i = sender->head; i < sender->queue.count;)
    {
        queued_t& waiting = sender->queue.data[i];
        if (!is_setting(waiting) || !overlap(waiting.target, target))
        {
            ++i;
            continue;
        }
        queued_t entry = waiting;
        vector_remove(sender->queue, i);
        give_room(*sender, entry.cost);
        if (sender->head >= sender->queue.count)
        {
            vector_release(sender->queue);
            sender->head = 0;
        }
        ++ctx.stats.promoted;
        send_counted(Message(entry.bytes.data), ASKER_SENDER, WORK_OTHER, sender, entry.target);
        memorybuffer_release(entry.bytes);
        sender = sender_by_serial(serial);
        if (!sender)
            return;
    }
}

bool slow_free(const target_t& target)
{
    if (!slot_free(target))
        return false;
    // Nor before slow work already waiting for the same camera: it is not
    // passed by a newcomer.
    for (u64 i = 0; i < ctx.slow.count; ++i)
        if (overlap(ctx.slow.data[i].target, target))
            return false;
    return true;
}

bool wait_slow(sender_t& sender, const Message& message, const target_t& target, i32 type)
{
    for (u64 i = 0; i < ctx.slow.count; ++i)
    {
        queued_t& entry = ctx.slow.data[i];
        if (!same_request(entry, sender.serial, type, target))
            continue;
        // The later one takes the place of the same request waiting.
        const u64 cost = cost_of(message);
        if (!memorybuffer_set(entry.bytes, message.GetData(), message.GetNumBytes()))
            return false;
        take_room(sender, cost);
        give_room(sender, entry.cost);
        entry.cost = cost;
        ++ctx.stats.coalesced;
        return true;
    }
    queued_t entry;
    if (!copy_entry(entry, message, target, type, sender.serial) || !vector_insert(ctx.slow, entry))
    {
        memorybuffer_release(entry.bytes);
        return false;
    }
    take_room(sender, entry.cost);
    return true;
}

void pump_slow()
{
    if (pumping_slow || !grid.datasurface)
        return;
    pumping_slow = true;
    const u64 now = time_get_ticks();
    for (;;)
    {
        // Slow work for every camera waits for what holds them, and holds
        // back what came after it: it is not passed for ever.
        u64 oldest_all = ~0ull;
        for (u64 i = 0; i < ctx.slow.count; ++i)
            if (ctx.slow.data[i].target.all && ctx.slow.data[i].order < oldest_all)
                oldest_all = ctx.slow.data[i].order;
        u64 best = ctx.slow.count;
        double best_used = 0.0;
        for (u64 i = 0; i < ctx.slow.count; ++i)
        {
            const queued_t& entry = ctx.slow.data[i];
            if ((!entry.target.all && entry.order > oldest_all) || !slot_free(entry.target))
                continue;
            sender_t* sender = sender_by_serial(entry.sender);
            const double used = sender ? used_now(*sender, now) : 0.0;
            if (best == ctx.slow.count || used < best_used ||
                (used == best_used && entry.order < ctx.slow.data[best].order))
            {
                best = i;
                best_used = used;
            }
        }
        if (best == ctx.slow.count)
            break;
        queued_t entry = ctx.slow.data[best];
        vector_remove(ctx.slow, best);
        sender_t* sender = sender_by_serial(entry.sender);
        if (sender)
            give_room(*sender, entry.cost);
        if (sender)
            send_counted(Message(entry.bytes.data), ASKER_SENDER, WORK_SLOW, sender, entry.target);
        memorybuffer_release(entry.bytes);
    }
    pumping_slow = false;
}

void charge(sender_t& sender, u64 ticks)
{
    used_now(sender, time_get_ticks());
    sender.used += double(ticks) / TICKS_PER_SECOND;
}

void forget_idle()
{
    const u64 now = time_get_ticks();
    u64 idle = 0;
    for (u64 i = ctx.senders.count; i-- > 0;)
    {
        sender_t& sender = ctx.senders.data[i];
        if (is_active(sender))
            continue;
        // One whose message is under way keeps the decision made for it.
        if (grid.dispatch_depth > 0 && sender.decided_message == grid.dispatch_count)
            continue;
        if (used_now(sender, now) >= USED_FORGOTTEN_SECONDS)
        {
            ++idle;
            continue;
        }
        vector_release(sender.queue);
        vector_remove(ctx.senders, i);
    }
    // Past the idle records' bound, the least used of them go: a sender that
    // comes back after that starts afresh, as one that waited long would.
    while (idle > IDLE_SENDERS)
    {
        u64 least = ctx.senders.count;
        for (u64 i = 0; i < ctx.senders.count; ++i)
        {
            const sender_t& sender = ctx.senders.data[i];
            if (!is_active(sender) && (least == ctx.senders.count || sender.used < ctx.senders.data[least].used))
                least = i;
        }
        if (least == ctx.senders.count)
            break;
        vector_release(ctx.senders.data[least].queue);
        vector_remove(ctx.senders, least);
        --idle;
    }
}

void release_queued(queued_t& entry)
{
    memorybuffer_release(entry.bytes);
}

void reset_senders()
{
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        sender_t& sender = ctx.senders.data[i];
        for (u64 j = sender.head; j < sender.queue.count; ++j)
            release_queued(sender.queue.data[j]);
        vector_release(sender.queue);
    }
    vector_release(ctx.senders);
    for (u64 i = 0; i < ctx.slow.count; ++i)
        release_queued(ctx.slow.data[i]);
    vector_release(ctx.slow);
    ctx.room_taken = 0;
    for (u16& busy : slot_busy)
        busy = 0;
    all_busy = 0;
    any_busy = 0;
    pumping_slow = false;
}
} // namespace gridrequest
} // namespace orvo
