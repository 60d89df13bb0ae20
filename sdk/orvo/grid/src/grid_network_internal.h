// Shared by the transport's sources: the per-link record behind a node's
// transport pointer, the checks of sender fields that come from the network,
// and the listing of the computer's addresses (Qt's, kept out of the
// transport's header).
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
// What a linked node's transport points at: its DEALER socket and the
// messages its full queue refused.
struct networklink_t
{
    void* socket;
    u64 num_dropped;
    bool dropping; // the last send was refused: the next refusal is not logged again
};

// Dotted IPv4 text, nothing else: the only keys a remote node can have.
bool network_is_ipv4(const string_t& text);
// "tcp://<IPv4>:<port 1-65535>" and nothing else: where a peer may ask this
// node to link to. Host names would be looked up, and other transports
// (ipc, inproc, pgm) would reach what no peer should choose.
bool network_is_endpoint(const string_t& text);
// The first NetworkAddress and NetworkEndpoint of a validated message, both
// well formed; false when either is missing or not.
bool network_get_sender(const msg_t* msg, string_t& address, string_t& endpoint);

// zmq_bind, tried again for a while (NETWORK_BIND_ATTEMPTS times,
// NETWORK_BIND_RETRY_MS apart) while the address is in use; false with
// zmq_errno() telling why.
const int NETWORK_BIND_ATTEMPTS = 50;
const int NETWORK_BIND_RETRY_MS = 5;
bool network_bind(void* socket, const char* endpoint);

// Every address of every interface that is up, as the system lists it.
typedef void (*network_address_visitor_t)(void* user, const char* text, bool ipv4, bool loopback);
void network_each_host_address(network_address_visitor_t visit, void* user);
} // namespace orvo
