// Shared by the transport's sources: the per-link record behind a node's
// transport pointer, the probes that prove a sender before it becomes a
// node, the DEALER sockets both use, the sender fields of messages from the
// network, and the listing of the computer's addresses (Qt's, kept out of
// the transport's header).
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/core/core_refusal.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
// The longest routing identity a ROUTER gives a connection.
const u32 NETWORK_MAX_CONNECTION_ID = 255;

// What a linked node's transport points at: its DEALER socket, the monitor
// of the socket's connection, the messages its full queue refused, and the
// connection to this node's ROUTER over which the node answers for the link.
struct networklink_t
{
    void* socket;
    void* monitor; // PAIR socket with the DEALER's connection events; null when none could be had
    u64 num_dropped;
    bool dropping; // the last send was refused: the next refusal is not logged again
    bool failing;  // the last send failed otherwise: logged once until one succeeds
    // The routing identity (at this node's ROUTER) of the connection that
    // last carried the node's answer to this link: its requests and events
    // are taken from that connection alone. Unknown until the first answer.
    u8 connection[NETWORK_MAX_CONNECTION_ID];
    u32 connection_length;
    bool connection_known;
};

// Watches the socket's connections for the events given: ZeroMQ's monitor
// on an inproc address of its own ("inproc://lumivane-<name>-<n>") and the
// PAIR socket, made in the context, that reads it. The PAIR takes events
// without limit: ZeroMQ's own thread writes them and must never wait for
// this one (a few bytes an event, taken each tick). Null, the socket not
// watched and errno telling why, when any step fails; the caller says so.
void* network_socket_watch(void* context, void* socket, const char* name, int events);
// Opens the monitor of a link's DEALER: a PAIR socket that receives the
// socket's connection events. Null when it cannot be had (logged); the link
// then learns of a closed connection by its silence alone.
void* network_monitor_open(void* socket);
// Stops the monitor and closes its PAIR socket; nothing for null.
void network_monitor_close(void* socket, void* monitor);
// Takes the events waiting on the monitor: true when one says the link's
// connection has closed (its peer's process ended, or its computer
// refused it), which no wait for silence should hide.
bool network_monitor_closed(void* monitor);

// The first NetworkAddress and NetworkEndpoint of a validated message: a
// node address and an endpoint on that very address (grid_address.h);
// false when either is missing or not.
bool network_get_sender(const msg_t* msg, string_t& address, string_t& endpoint);

// --- sockets --------------------------------------------------------------------------------------
// A DEALER socket connected to the endpoint (which the caller has checked),
// from this computer's bound address when there is one, so that the peer
// sees the address our messages name as their TCP source. Linger 0 and the
// link's queue limit. Null on failure, logged when logging is set (and,
// given a record of failures, once a status period: grid_refusal.h).
void* network_open_dealer(const string_t& endpoint, bool logging, refusalline_t* failures = nullptr);
// Sends the message as one frame without waiting: 0, the error number, or
// NETWORK_SEND_NO_MEMORY when no frame could be allocated (nothing sent).
const int NETWORK_SEND_NO_MEMORY = -1;
int network_send_frame(void* socket, const msg_t* msg);
// Links the node through the socket (taken over: closed on failure).
bool network_link_socket(gridnode_t* node, const string_t& endpoint, void* socket);

// --- probes ----------------------------------------------------------------------------------------
// A computer that is not a node yet, or a node at an endpoint it is not
// linked at: a DEALER to the endpoint carries one ping, and the answer,
// coming back from the computer's own address over TCP, proves that a node
// of the grid is there. The socket then becomes the node's link, so what was
// sent on it stays in order. A probe that is not answered in time is freed.
struct networkprobe_t
{
    void* socket; // null: the slot is free
    stringbuffer_t address;
    stringbuffer_t endpoint;
    stringbuffer_t proposer; // who named it: the address itself, "discovery", or the node that did
    u32 ref_num;             // the probe's ping, which the answer repeats
    u64 timestamp;
    // The computer's last ping request, answered at once through the probe
    // and once more from the new link (which carries the link number that
    // starts its synchronisation).
    bool asked;
    u32 asked_ref;
    u64 asked_timestamp;
    u64 asked_link_id; // the number of the computer's link that ping came over; 0 none
    countdown_t deadline;
    countdown_t repeat; // until it runs out, the probe's ping is not sent again
};

void network_probes_initialise();
// Closes every probe's socket and frees the slots' texts.
void network_probes_release();
// Closes every probe's socket; the slots stay usable.
void network_probes_close();
// The probe under way for the address; null when there is none.
networkprobe_t* network_probe_find(const string_t& address);
// A probe of the endpoint for the address (the caller has checked both),
// named by the proposer: the one already under way for the address,
// whatever its endpoint, or a new one, its ping sent. Null when the probes
// or the proposer's share of them are all taken, or the socket cannot be
// had (each refusal logged sparingly).
networkprobe_t* network_probe_start(const string_t& address, const string_t& endpoint, const string_t& proposer);
// The message answers the probe's ping: a ping response with its
// reference number and timestamp, from its endpoint.
bool network_probe_is_proof(const networkprobe_t& probe, const msg_t* msg, const string_t& endpoint);
// Answers a ping request of the computer through the probe's socket. With
// ask_again (a probe already under way), the probe's ping goes once more
// after the answer, under a new number and with a new deadline, when it was
// last sent more than half a status period ago: an answer to it that was lost
// (a link of the computer's closed with it) costs one of the computer's
// pings, not the probe's deadline, while a computer sending many pings at
// once has one probe ping for them all.
void network_probe_answer(networkprobe_t& probe, const msg_t* ping, bool ask_again);
// The socket, taken out; the slot is free again.
void* network_probe_take(networkprobe_t& probe);
// Closes the socket and frees the slot.
void network_probe_free(networkprobe_t& probe);
// Frees the probes that were not answered in time.
void network_probes_expire();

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
