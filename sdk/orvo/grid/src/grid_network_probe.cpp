// The probes that prove a computer before it becomes a node: a bounded table
// of DEALER sockets, each with one ping out and a deadline.
#include "orvo/grid/grid_network.h"

#include "grid_network_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

#include <zmq.h>

namespace orvo
{
namespace
{
networkprobe_t probes[NETWORK_MAX_PROBES];
bool probes_ready = false;
// A probe's ping is numbered above every number a link gives (those stop at
// the largest int): the answer to it is never taken for the answer to a
// ping of the link the probe grows into, nor the other way round.
const u32 FIRST_PROBE_REF = 0x80000000u;
u32 next_probe_ref = 0;
refusalline_t refusals_socket; // probes without a socket

void clear(networkprobe_t& probe)
{
    probe.socket = nullptr;
    stringbuffer_clear(probe.address);
    stringbuffer_clear(probe.endpoint);
    stringbuffer_clear(probe.proposer);
    probe.ref_num = 0;
    probe.timestamp = 0;
    probe.asked = false;
    probe.asked_ref = 0;
    probe.asked_timestamp = 0;
    probe.asked_link_id = 0;
    countdown_clear(probe.deadline);
    countdown_clear(probe.repeat);
}

// The probe's ping, stamped with a number of the probes' own; false when it
// could not be built or sent.
bool send_ping(networkprobe_t& probe)
{
    msg_t* ping = gridmsg_ping_request();
    if (!ping || !gridmsg_get(ping, MSGFIELD_NETWORK_TIMESTAMP, probe.timestamp))
        return false;
    next_probe_ref = next_probe_ref < FIRST_PROBE_REF || next_probe_ref == 0xFFFFFFFFu ? FIRST_PROBE_REF
                                                                                      : next_probe_ref + 1;
    ping->ref_num = next_probe_ref;
    probe.ref_num = next_probe_ref;
    countdown_start(probe.repeat, grid_status_period() / 2, TIMEUNIT_TICKS);
    return network_send_frame(probe.socket, ping) == 0;
}
} // namespace

void network_probes_initialise()
{
    if (probes_ready)
        return;
    for (networkprobe_t& probe : probes)
    {
        stringbuffer_initialise(probe.address);
        stringbuffer_initialise(probe.endpoint);
        stringbuffer_initialise(probe.proposer);
        clear(probe);
    }
    probes_ready = true;
}

void network_probes_close()
{
    if (!probes_ready)
        return;
    for (networkprobe_t& probe : probes)
        if (probe.socket)
            network_probe_free(probe);
}

void network_probes_release()
{
    if (!probes_ready)
        return;
    network_probes_close();
    for (networkprobe_t& probe : probes)
    {
        stringbuffer_release(probe.address);
        stringbuffer_release(probe.endpoint);
        stringbuffer_release(probe.proposer);
    }
    probes_ready = false;
}

networkprobe_t* network_probe_find(const string_t& address)
{
    if (!probes_ready)
        return nullptr;
    for (networkprobe_t& probe : probes)
        if (probe.socket && string_equal(probe.address, address))
            return &probe;
    return nullptr;
}

networkprobe_t* network_probe_start(const string_t& address, const string_t& endpoint, const string_t& proposer)
{
    if (!probes_ready)
        return nullptr;
    if (networkprobe_t* under_way = network_probe_find(address))
        return under_way;
    networkprobe_t* slot = nullptr;
    u32 share = 0;
    for (networkprobe_t& probe : probes)
    {
        if (!probe.socket)
            slot = slot ? slot : &probe;
        else if (string_equal(probe.proposer, proposer))
            ++share;
    }
    // One computer (a datagram's sender, a node naming others) holds only
    // its share: names it makes up cannot crowd out the rest of the grid.
    if (!slot || share >= NETWORK_MAX_PROBES_PER_PROPOSER)
    {
        gridrefusal_log(slot ? networkctx.refused_probe_share : networkctx.refused_probe_full, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Not probing GRID node at: %.*s - %s", static_cast<int>(endpoint.length), endpoint.str,
                        slot ? "its proposer's probes are all under way" : "every probe is under way");
        return nullptr;
    }
    slot->socket = network_open_dealer(endpoint, true, &refusals_socket);
    if (!slot->socket)
        return nullptr;
    stringbuffer_set(slot->address, address);
    stringbuffer_set(slot->endpoint, endpoint);
    stringbuffer_set(slot->proposer, proposer);
    if (!send_ping(*slot))
    {
        network_probe_free(*slot);
        return nullptr;
    }
    countdown_start(slot->deadline, NETWORK_PROBE_TIMEOUT_TICKS, TIMEUNIT_TICKS);
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, "Probing GRID node at: %.*s", static_cast<int>(endpoint.length),
               endpoint.str);
    return slot;
}

bool network_probe_is_proof(const networkprobe_t& probe, const msg_t* msg, const string_t& endpoint)
{
    u64 timestamp = 0;
    return probe.socket && msg && msg->field == MSGFIELD_NETWORK_PING_MSG && msg->type == MSG_TYPE_RESPONSE &&
           msg->ref_num == probe.ref_num && string_equal(probe.endpoint, endpoint) &&
           gridmsg_get(msg, MSGFIELD_NETWORK_TIMESTAMP, timestamp) && timestamp == probe.timestamp;
}

void network_probe_answer(networkprobe_t& probe, const msg_t* ping, bool ask_again)
{
    u64 timestamp = 0;
    if (!probe.socket || !ping || ping->field != MSGFIELD_NETWORK_PING_MSG || ping->type != MSG_TYPE_REQUEST ||
        !gridmsg_get(ping, MSGFIELD_NETWORK_TIMESTAMP, timestamp))
        return;
    probe.asked = true;
    probe.asked_ref = ping->ref_num;
    probe.asked_timestamp = timestamp;
    probe.asked_link_id = 0;
    gridmsg_get_link_id(ping, probe.asked_link_id);
    // No link number yet: there is no record of the computer to count it.
    if (const msg_t* answer = gridmsg_ping_response(timestamp, nullptr, ping->ref_num))
        network_send_frame(probe.socket, answer);
    if (ask_again && countdown_expired(probe.repeat) && send_ping(probe))
        countdown_start(probe.deadline, NETWORK_PROBE_TIMEOUT_TICKS, TIMEUNIT_TICKS);
}

void* network_probe_take(networkprobe_t& probe)
{
    void* socket = probe.socket;
    clear(probe);
    return socket;
}

void network_probe_free(networkprobe_t& probe)
{
    if (probe.socket)
        zmq_close(probe.socket);
    clear(probe);
}

void network_probes_expire()
{
    if (!probes_ready)
        return;
    for (networkprobe_t& probe : probes)
        if (probe.socket && countdown_expired(probe.deadline))
        {
            log_writef(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, "No answer from GRID node at: %s", probe.endpoint.str);
            network_probe_free(probe);
        }
}

u32 network_num_probes()
{
    u32 count = 0;
    if (probes_ready)
        for (const networkprobe_t& probe : probes)
            count += probe.socket != nullptr;
    return count;
}

bool network_is_probing(const string_t& address, const string_t& endpoint)
{
    const networkprobe_t* probe = network_probe_find(address);
    return probe && string_equal(probe->endpoint, endpoint);
}
} // namespace orvo
