// The held link of the node program (node_hold.h).
#include "node_hold.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"

#include <csignal>
#include <deque>
#include <vector>

namespace lumivane_node
{
using namespace orvo;

namespace
{
// The request is kept in a volatile sig_atomic_t so the signal handlers can set it. nodehold_tick
// reads it and clears it.
enum request_t : int
{
    REQUEST_NONE = 0,
    REQUEST_HOLD = 1,
    REQUEST_RELEASE = 2,
};
volatile std::sig_atomic_t requested = REQUEST_NONE;
std::string target;
gridnode_t* held_node = nullptr;
std::deque<std::vector<u8>> held;

// The held link's send callback: a copy of each message, in order.
void hold_send(gridnode_t*, const msg_t* msg)
{
    // The copy covers msg->num_bytes bytes from the message's first byte, so it is exactly as long
    // as the message claims to be.
    const u8* bytes = reinterpret_cast<const u8*>(msg);
    held.emplace_back(bytes, bytes + msg->num_bytes);
}

void release()
{
    gridnode_t* node = held_node;
    // The send callback is restored only if it is still the hold. A node linked anew meanwhile has
    // another callback, and what was held is then dropped by the clear below.
    if (node && node->send == hold_send)
    {
        node->send = network_node_send_msg;
        for (const std::vector<u8>& bytes : held)
            network_node_send_msg(node, reinterpret_cast<const msg_t*>(bytes.data()));
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Test link hold: %llu messages to %s let go",
                   static_cast<unsigned long long>(held.size()), target.c_str());
    }
    held.clear();
    held_node = nullptr;
}
} // namespace

void nodehold_set_target(const std::string& address)
{
    target = address;
}

void nodehold_request_hold()
{
    requested = REQUEST_HOLD;
}

void nodehold_request_release()
{
    requested = REQUEST_RELEASE;
}

void nodehold_tick(bool stop)
{
    // A stop or a release also cancels a hold still waiting for its link.
    if (stop || requested == REQUEST_RELEASE)
    {
        release();
        requested = REQUEST_NONE;
        return;
    }
    if (requested != REQUEST_HOLD || target.empty())
        return;
    gridnode_t* node = grid_lookup_node(string_make(target.c_str()));
    // The request stays pending, and is retried on each tick, until the target exists and sends
    // through the network transport.
    if (!node || node->send != network_node_send_msg)
        return; // not linked yet: held once it is
    node->send = hold_send;
    held_node = node;
    requested = REQUEST_NONE;
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Test link hold: holding what is sent to %s", target.c_str());
}
} // namespace lumivane_node
