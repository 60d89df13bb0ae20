// Link operations of grid nodes: the status machine of a link, its
// countdowns, reading, sending and relaying, the synchronisation check and
// the flag setters.
#include "orvo/grid/grid_link.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

#include <climits>
#include <cstring>

namespace orvo
{
namespace
{
void clear_link_counters(gridnode_t* node)
{
    node->incoming_rate = 0.0f;
    node->outgoing_rate = 0.0f;
    node->bytes_in = 0;
    node->bytes_out = 0;
    node->ping_ms = 0;
    node->num_connected_cameras = 0;
}

// bytes_in is a 32-bit count a second; it stops at its largest value rather
// than wrapping negative.
void count_bytes_in(gridnode_t* node, u32 bytes)
{
    const i64 total = static_cast<i64>(node->bytes_in) + bytes;
    node->bytes_in = total > INT_MAX ? INT_MAX : static_cast<i32>(total);
}

// A link is lost after as many status periods as the silence limit holds
// pings: with the default period, the limit itself.
u64 silence_limit()
{
    return GRIDNODE_SILENCE_LIMIT_TICKS / GRID_PING_PERIOD_TICKS * grid_status_period();
}

// The node's patience with this computer, less one status period: what
// this computer says after that may reach it only once it has given this
// computer up, since its pings come once a period.
u64 given_up_limit()
{
    const u64 limit = silence_limit();
    const u64 period = grid_status_period();
    return limit > period ? limit - period : 0;
}

// Told as every other change of a link: counter, dirty, node_updated.
void tell(gridnode_t* node)
{
    gridtask_node_updated(node, false);
}

// A Pending link proven: Ready, logged again, its failures forgotten.
void make_ready(gridnode_t* node)
{
    node->status = GRIDNODE_STATUS_READY;
    node->is_logging = true;
    ++node->num_connections;
    node->num_failures = 0;
}

// A node that numbers its links is Ready once the link runs both ways
// (gridlinkpair_both_ways). Then whatever this computer sends comes to the
// node behind its answer, over the same connection, so the node holds its
// link Ready too when it reads it (and the other way round): neither is
// asked anything the other would drop for want of a link. The link is
// synchronised at once. False when it is not (yet) Ready so.
bool make_ready_both_ways(gridnode_t* node)
{
    if (node->status != GRIDNODE_STATUS_PENDING || !gridlinkpair_both_ways(node->pair))
        return false;
    make_ready(node);
    gridlinkpair_pair(node->pair);
    gridtask_synchronise(node);
    return true;
}

// A message of the node that is not acted on, logged sparingly.
void drop(gridnode_t* node, const msg_t* msg, const char* why)
{
    gridrefusal_log(node, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, "Dropping %s from node %s: %s",
                    msgfield_to_str(msg->field).str, node->header.id.str, why);
}
} // namespace

const char* const GRID_VERSION_TEXT = "v3.38";

void gridnode_set_local(gridnode_t* node)
{
    if (!node)
        return;
    node->is_local = true;
    node->is_remote = false;
    stringbuffer_set(node->name, grid.options.node_name);
    stringbuffer_set(node->version, GRID_VERSION_TEXT);
}

void gridnode_set_private(gridnode_t* node)
{
    if (node)
        node->is_private = true;
}

void gridnode_set_relay(gridnode_t* node)
{
    if (!node)
        return;
    node->is_relay = true;
    grid.relay_node = node;
}

void gridnode_set_manual(gridnode_t* node)
{
    if (node)
        node->is_manual = true;
}

void gridnode_connect(gridnode_t* node, gridnode_send_t send, gridnode_disconnect_t disconnect, void* transport,
                      const string_t& endpoint)
{
    if (!node)
        return;
    node->status = GRIDNODE_STATUS_READY;
    node->is_remote = transport != nullptr;
    node->is_syncing = false;
    node->sync_version = 0;
    node->link_first_ref = node->next_msg_id;
    node->link_proof_ref = 0;
    node->answered_ping_sent = 0;
    gridlinkpair_begin(node->pair, transport != nullptr, silence_limit());
    ++node->num_connects;
    clear_link_counters(node);
    stringbuffer_set(node->endpoint, endpoint);
    countdown_clear(node->reconnect_timeout);
    countdown_clear(node->silence_timeout);
    node->send = send;
    node->disconnect = disconnect;
    node->transport = transport;
    if (transport)
    {
        node->status = GRIDNODE_STATUS_PENDING;
        countdown_start(node->reconnect_timeout, GRIDNODE_RECONNECT_DELAY_TICKS, TIMEUNIT_TICKS);
        countdown_start(node->silence_timeout, silence_limit(), TIMEUNIT_TICKS);
        // The node's countdown for this computer starts with its own link,
        // at about the same moment. (A node that numbers its links is Ready
        // only once this computer has answered its link, which starts the
        // countdown again from that answer.)
        countdown_start(node->answered_timeout, given_up_limit(), TIMEUNIT_TICKS);
    }
    tell(node);
    gridtask_ping();
}

void gridnode_disconnect(gridnode_t* node)
{
    if (!node || node->is_local || node == grid.local_node)
        return;
    if (node->disconnect)
        node->disconnect(node);
    if (node->status != GRIDNODE_STATUS_REMOVED)
    {
        if (node->status == GRIDNODE_STATUS_PENDING)
        {
            // The third Pending link in a row that never answered: the
            // computer is probably off, so its attempts stop filling the log.
            if (node->num_failures++ >= GRIDNODE_LOGGED_FAILURES - 1)
                node->is_logging = false;
        }
        node->status = GRIDNODE_STATUS_DISCONNECTED;
    }
    clear_link_counters(node);
    node->link_dropped = true;
    node->transport = nullptr;
    node->disconnect = nullptr;
    node->send = nullptr;
    if (grid.relay_node == node)
        grid.relay_node = nullptr;
    if (node->is_remote)
        countdown_start(node->reconnect_timeout, GRIDNODE_RECONNECT_DELAY_TICKS, TIMEUNIT_TICKS);
    if (grid.hooks.transfer_reset)
        grid.hooks.transfer_reset(node);
    tell(node);
}

void gridnode_reconnect(gridnode_t* node)
{
    if (!node || !node->is_remote)
        return;
    if (node->status == GRIDNODE_STATUS_REMOVED)
        node->status = GRIDNODE_STATUS_DISCONNECTED;
    gridnode_disconnect(node);
}

void gridnode_remove(gridnode_t* node)
{
    if (!node || !node->is_remote)
        return;
    node->status = GRIDNODE_STATUS_REMOVED;
    gridnode_disconnect(node);
}

void gridnode_link_failed(gridnode_t* node)
{
    if (!node || !node->is_remote || node->status == GRIDNODE_STATUS_REMOVED)
        return;
    if (node->num_failures++ >= GRIDNODE_LOGGED_FAILURES - 1)
        node->is_logging = false;
    countdown_start(node->reconnect_timeout, GRIDNODE_RECONNECT_DELAY_TICKS, TIMEUNIT_TICKS);
}

bool gridnode_needs_reconnect(const gridnode_t* node)
{
    return node && node->is_remote && node->status == GRIDNODE_STATUS_DISCONNECTED &&
           countdown_expired(node->reconnect_timeout) && !gridnode_is_quiet(node);
}

bool gridnode_is_unresponsive(const gridnode_t* node)
{
    return node && node->is_remote && node->status != GRIDNODE_STATUS_DISCONNECTED &&
           node->status != GRIDNODE_STATUS_REMOVED && countdown_expired(node->silence_timeout);
}

bool gridnode_is_unanswered(const gridnode_t* node)
{
    return node && node->is_remote && node->status == GRIDNODE_STATUS_READY &&
           countdown_expired(node->answered_timeout);
}

bool gridnode_is_lost(const gridnode_t* node)
{
    // Silent for as long as it has not been answered: its own countdown for
    // this computer has then run past the same mark, and it takes nothing
    // more of this computer's (gridnode_is_unanswered, on its side).
    return gridnode_is_unresponsive(node) ||
           (gridnode_is_unanswered(node) && timer_elapsed(node->silence_timeout.timer) > given_up_limit());
}

void gridnode_give_up(gridnode_t* node)
{
    if (!node || !node->is_remote)
        return;
    // Measured from this computer's last answer, by the clock: a process
    // that was held finds the time it was held already spent.
    const u64 until = silence_limit() + grid_status_period();
    const u64 since = node->answered_timeout.timer.start ? timer_elapsed(node->answered_timeout.timer) : until;
    if (!node->pair.numbered && since < until)
        countdown_start(node->quiet_timeout, until - since, TIMEUNIT_TICKS);
    gridnode_disconnect(node);
    // Its new number tells the node at once; nothing waits for the delay.
    if (node->pair.numbered)
        countdown_clear(node->reconnect_timeout);
}

bool gridnode_is_quiet(const gridnode_t* node)
{
    return node && node->quiet_timeout.timer.start != 0 && !countdown_expired(node->quiet_timeout);
}

bool gridmsg_get_link_id(const msg_t* msg, u64& id)
{
    return msg && msg->field == MSGFIELD_NETWORK_PING_MSG && gridmsg_get(msg, MSGFIELD_NODE_LINK_ID, id);
}

void gridmsg_set_link_id(msg_t* msg, u64 id)
{
    if (!msg || msg->field != MSGFIELD_NETWORK_PING_MSG)
        return;
    const msgdata_t* field = msg_find(msg, MSGFIELD_NODE_LINK_ID, nullptr);
    if (field && field->num_bytes == sizeof(id))
        std::memcpy(const_cast<u8*>(msgdata_payload(field)), &id, sizeof(id));
}

gridnode_link_news_t gridnode_hear_link(gridnode_t* node, const msg_t* msg)
{
    if (!node || !node->is_remote || !msg || msg->field != MSGFIELD_NETWORK_PING_MSG)
        return GRIDNODE_LINK_GOES_ON;
    u64 id = 0;
    const bool numbered = gridmsg_get_link_id(msg, id);
    const gridnode_link_news_t news =
        gridlinkpair_hear(node->pair, node->status == GRIDNODE_STATUS_READY, numbered, id);
    // A node kept quiet that has made a new link has given up its own too.
    if (news != GRIDNODE_LINK_STALE && id > node->pair.paired && gridnode_is_quiet(node))
        countdown_clear(node->quiet_timeout);
    return news;
}

bool gridnode_is_link_answer(const gridnode_t* node, const msg_t* msg)
{
    if (!node || !msg || msg->type != MSG_TYPE_RESPONSE)
        return false;
    if (node->link_proof_ref != 0 && msg->ref_num == node->link_proof_ref)
        return true;
    // Numbers go from 1 to the largest int and on from 1 again: the answer's
    // number lies between the link's first and the next, on that circle.
    const u64 cycle = static_cast<u64>(INT_MAX);
    const u64 ref = msg->ref_num;
    const u64 first = static_cast<u64>(node->link_first_ref);
    const u64 next = static_cast<u64>(node->next_msg_id);
    if (ref < 1 || ref > cycle || first < 1 || next < 1)
        return false;
    return (ref + cycle - first) % cycle < (next + cycle - first) % cycle;
}

void gridnode_accept_answer(gridnode_t* node, u32 reference)
{
    if (node)
        node->link_proof_ref = reference;
}

bool gridmsg_is_question(const msg_t* msg)
{
    return msg && msg->type == MSG_TYPE_REQUEST &&
           (msg->field == MSGFIELD_NETWORK_PING_MSG || msg->field == MSGFIELD_SYNCHRONISE_MSG);
}

bool gridnode_takes(const gridnode_t* node, const msg_t* msg)
{
    if (!node || !msg)
        return false;
    if (!node->is_remote)
        return true;
    if (msg->type == MSG_TYPE_RESPONSE)
        return gridnode_is_link_answer(node, msg);
    return node->status == GRIDNODE_STATUS_READY || gridmsg_is_question(msg);
}

bool gridnode_read(gridnode_t* node, const msg_t* msg)
{
    if (!node || !msg)
        return false;
    if (node->is_remote && msg->type == MSG_TYPE_RESPONSE && !gridnode_is_link_answer(node, msg))
    {
        // An answer to what an earlier link asked (its bytes came late, over
        // a connection its sender has given up): it proves nothing now, and
        // what it carries (a synchronise's state, a chunk) is out of date.
        drop(node, msg, "an answer to an earlier link");
        return msg_validate(msg);
    }
    bool proven = false;
    const bool pending_answer =
        node->is_remote && msg->type == MSG_TYPE_RESPONSE && node->status == GRIDNODE_STATUS_PENDING;
    if (node->is_remote && msg->type == MSG_TYPE_RESPONSE)
    {
        if (pending_answer && !node->pair.numbered)
        {
            // A program of an earlier version: Ready on its first answer.
            make_ready(node);
            proven = true;
        }
        countdown_start(node->silence_timeout, silence_limit(), TIMEUNIT_TICKS);
    }
    if (!msg_validate(msg))
        return false;
    u64 id = 0;
    const bool numbered = gridmsg_get_link_id(msg, id);
    if (node->is_remote && msg->field == MSGFIELD_NETWORK_PING_MSG)
        node->pair.numbered = numbered;
    // The answer to a ping of this link (not the probe's it grew out of),
    // from the node's link whose number it carries.
    if (pending_answer && !proven && msg->ref_num != node->link_proof_ref)
        gridlinkpair_heard(node->pair, id);
    // The answer that proves the link of an earlier version's program pairs
    // it with the node's link it came from; one without a number leaves it
    // unpaired, to take the first number the node tells.
    if (proven)
        gridlinkpair_pair_with(node->pair, numbered ? id : 0);
    else if (numbered && node->is_remote && node->status == GRIDNODE_STATUS_READY && node->pair.paired == 0)
        gridlinkpair_pair_with(node->pair, id);
    if (node->is_remote)
        make_ready_both_ways(node);
    count_bytes_in(node, msg->num_bytes);
    // Until the node has answered this link, it is asked nothing and its
    // own requests and events are not acted on: they may have waited in a
    // queue from before a loss (a computer stopped, then let go again).
    // Its questions (pings, a synchronise) are answered, so that it can
    // prove the link in turn.
    if (!gridnode_takes(node, msg))
    {
        drop(node, msg, "its link is not Ready");
        return true;
    }
    gridnode_inject(node, msg);
    tell(node);
    return true;
}

void gridnode_answered_link(gridnode_t* node, u64 id)
{
    if (!node || !node->is_remote || !node->send)
        return;
    // A late frame of a link the node has given up changes nothing.
    const bool new_link = gridlinkpair_answered(node->pair, id);
    if (make_ready_both_ways(node))
        tell(node);
    // A link of the node's answered for the first time while this one waits
    // for its answer from that link: asked at once rather than at the next
    // ping, whether or not its making pinged every node.
    else if (new_link && node->status == GRIDNODE_STATUS_PENDING && node->pair.numbered &&
             node->pair.heard != node->pair.answered)
        gridnode_send(node, gridmsg_ping_request());
}

void gridnode_inject(gridnode_t* node, const msg_t* msg)
{
    if (!node || !msg || !grid.hooks.dispatch)
        return;
    grid.hooks.dispatch(node, msg);
}

bool gridnode_is_linked(const gridnode_t* node)
{
    if (!node)
        return false;
    if (node == grid.local_node || node->is_local)
        return true;
    return node->status == GRIDNODE_STATUS_READY && node->send;
}

bool gridnode_is_overdue(const gridnode_t* node)
{
    if (!node || !node->is_remote || node->status != GRIDNODE_STATUS_READY)
        return false;
    const u64 limit = GRIDNODE_OVERDUE_PERIODS * grid_status_period();
    if (node->silence_timeout.timer.start != 0 && timer_elapsed(node->silence_timeout.timer) > limit)
        return true;
    // Its last answer came lately, but to a ping sent long ago.
    const i64 now = time_get_wallclock();
    return node->answered_ping_sent != 0 && now > node->answered_ping_sent &&
           static_cast<u64>(now - node->answered_ping_sent) > limit;
}

bool gridnode_answers(const gridnode_t* node)
{
    return gridnode_is_linked(node) && !gridnode_is_overdue(node);
}

void gridnode_describe_silence(stringbuffer_t& why, const gridnode_t* node)
{
    if (gridnode_is_overdue(node))
        stringbuffer_format(why, "has answered nothing for %llu s",
                            static_cast<unsigned long long>(timer_elapsed(node->silence_timeout.timer) / 1000000));
    else
        stringbuffer_set(why, "is not linked");
}

bool gridmsg_is_link_traffic(const msg_t* msg)
{
    return msg && (msg->type == MSG_TYPE_RESPONSE || msg->field == MSGFIELD_NETWORK_PING_MSG);
}

void gridnode_send(gridnode_t* node, msg_t* msg)
{
    if (!node || !msg || !node->send)
        return;
    // A link not proven yet (or no longer) carries only what proves it:
    // anything else would wait in its queue and be carried out whenever the
    // computer answers again, late and out of turn.
    if (node->is_remote && node->status != GRIDNODE_STATUS_READY && !gridmsg_is_link_traffic(msg))
        return;
    gridmsg_set_link_id(msg, node->pair.own);
    if (msg->type != MSG_TYPE_RESPONSE)
    {
        msg->ref_num = static_cast<u32>(node->next_msg_id);
        // Numbers go on from 1 again rather than past the largest int.
        node->next_msg_id = node->next_msg_id == INT_MAX ? 1 : node->next_msg_id + 1;
    }
    else if (node->is_remote)
        countdown_start(node->answered_timeout, given_up_limit(), TIMEUNIT_TICKS);
    node->send(node, msg);
}

void grid_send_to_others(msg_t* msg)
{
    if (!msg)
        return;
    // By index, reading the table afresh: a send callback may add nodes.
    for (u64 i = 0; i < objectdb_num(grid.nodes); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node && node != grid.local_node)
            gridnode_send(node, msg);
    }
}

void grid_send_to_answering(msg_t* msg)
{
    if (!msg)
        return;
    for (u64 i = 0; i < objectdb_num(grid.nodes); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node && node != grid.local_node && !gridnode_is_overdue(node))
            gridnode_send(node, msg);
    }
}

void gridnode_relay(gridnode_t* node, const msg_t* msg)
{
    if (node && msg && node->send)
        node->send(node, msg);
}

void gridnode_check_sync(gridnode_t* node, i32 link_number)
{
    if (!node || node->is_syncing || link_number == node->sync_version)
        return;
    gridtask_synchronise(node);
}
} // namespace orvo
