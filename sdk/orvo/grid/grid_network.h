// The node transport: the one record `networkctx` with the ZeroMQ context,
// the bound ROUTER socket every other node sends to, and the options of the
// node links, discovery and the external API. Each linked node gets a DEALER
// socket of its own (its transport); every grid message is one frame. Once
// per tick network_update drains the ROUTER without waiting, identifies each
// sender by the two sender fields of the message, links back to it when
// needed and hands the message to the node's read; it also reconnects
// silent links and drops unresponsive ones. The discovery datagram is built
// and parsed here; the UDP socket that carries it is the Discovery object
// (grid_discovery.h). Interface thread only; ZeroMQ's own threads move the
// bytes.
#pragma once

#include "orvo/core/core_msgbuilder.h"
#include "orvo/core/core_msgframer.h"
#include "orvo/core/core_stringarray.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
const i32 NETWORK_DEFAULT_PORT = 54542;
extern const char* const NETWORK_DEFAULT_MULTICAST_GROUP;  // "239.3.6.8"
extern const char* const NETWORK_DEFAULT_API_SERVER;       // "tcp://127.0.0.1:54544"
extern const char* const NETWORK_DEFAULT_API_PUBLISHER;    // "tcp://127.0.0.1:54543"
// Largest frame the ROUTER and the API's REP socket take: far above the
// largest synchronise response (about 600 bytes a photo, so some 400,000
// photos) and a transfer chunk, yet a bound on what a peer can make this
// process hold. A peer that sends more is cut off by ZeroMQ.
const i64 NETWORK_MAX_MESSAGE_BYTES = 256ll * 1024 * 1024;
// Messages a link's DEALER queues for its peer before sends are dropped
// (and counted). ZeroMQ's default of 1000 lets a dead or stalled peer hold
// about 1 GB of 1 MiB transfer chunks; this keeps it near 256 MiB, while a
// burst of events to a peer that reads each tick still fits.
const i32 NETWORK_LINK_QUEUE_MESSAGES = 256;
// Frames the receive loop takes in one tick; the rest wait for the next, so
// that a peer that sends without pause cannot hold the interface thread.
const u32 NETWORK_MAX_FRAMES_PER_TICK = 4096;
// How often a master sends its discovery datagram.
const u64 NETWORK_DISCOVERY_PERIOD_TICKS = 5000000; // 5 s

enum network_status_t : i32
{
    NETWORK_STATUS_CLOSED = 0,
    NETWORK_STATUS_READY = 1, // the ROUTER socket is bound
    NETWORK_STATUS_ERROR = 2, // opening began and failed
};

enum network_discovery_t : i32
{
    NETWORK_DISCOVERY_MANUAL = 0, // no datagrams, no listening
    NETWORK_DISCOVERY_BROADCAST = 1,
    NETWORK_DISCOVERY_MULTICAST = 2,
};

// The options of the links, discovery and the external API. The
// application writes them in place, then calls network_check_status (and
// externalapi_check_status); the status check may fill an empty address in,
// which the application copies back into its own options. A zeroed record
// reads as the defaults below (network_initialise resolves them).
struct networkoptions_t
{
    bool enable_network;             // false
    stringbuffer_t address;          // "": the first suitable IPv4 address of the computer
    i32 port;                        // 54542; TCP port of the ROUTER and UDP port of discovery
    stringbuffer_t discovery_mode;   // "Broadcast" ("Manual", "Broadcast", "Multicast")
    stringbuffer_t multicast_group;  // "239.3.6.8"
    bool master;                     // false; only a master sends discovery datagrams
    bool enable_api;                 // false
    stringbuffer_t api_server_endpoint;    // "tcp://127.0.0.1:54544"
    stringbuffer_t api_publisher_endpoint; // "tcp://127.0.0.1:54543"
};

struct network_state_t
{
    network_status_t status;
    bool enabled;          // enable_network at the last status check
    i32 last_read_error;   // errno of the receive loop; 0 after each successful bind
    void* zeromq;          // the context, null when it could not be made
    void* router;          // null while closed
    bool router_at_start;  // the next frame is a routing identity
    i32 port;              // the bound port
    stringbuffer_t address;  // the bound IPv4 address
    stringbuffer_t endpoint; // "tcp://%s:%d"
    stringarray_t interfaces; // IPv4 addresses found at the last status check
    u64 num_dropped;       // messages not sent because a peer's queue was full
    networkoptions_t options;
};

extern network_state_t networkctx;

extern const string_t network_discovery_map[3]; // "Manual", "Broadcast", "Multicast"
string_t network_discovery_to_str(network_discovery_t mode);
// Case-insensitive; any other text reads as Manual.
network_discovery_t network_discovery_from_str(const string_t& text);

// --- lifecycle ----------------------------------------------------------------------------
// Closed, nothing bound, options at their defaults, the ZeroMQ context made
// ("Failed to open network: %s" when it cannot be, and the program carries
// on without links or API).
void network_initialise();
// Closes, terminates the context and frees everything. Safe twice and on a
// zeroed record.
void network_release();
// Unlinks every node that has a transport (the external API's node, which
// has none, stays linked), closes the ROUTER and empties the bound address.
void network_close();
networkoptions_t* network_get_options();

// --- the tick --------------------------------------------------------------------------------
// Applies the options: switching off closes; switched on with a changed
// address or port, the computer's IPv4 addresses are listed, an empty
// address option is filled in, and the ROUTER is bound anew.
void network_check_status();
// Drains the ROUTER (at most NETWORK_MAX_FRAMES_PER_TICK frames), then
// reconnects nodes whose reconnect countdown ran out and drops nodes that
// stayed silent. Only while ready.
void network_update();
// One frame as the ROUTER delivered it: skipped unread unless it holds a
// whole message that validates, with a sender address (IPv4) and endpoint
// ("tcp://<IPv4>:<port>"); then read by the sending node, which is linked
// first when needed. True when a node read it.
bool network_read_frame(const void* data, u64 num_bytes);

// --- links --------------------------------------------------------------------------------------
// Links a remote node to the endpoint through a DEALER socket of its own.
// False for the local node, a node that claims this computer's address
// (removed), a node already linked to that endpoint, and on socket failure
// (logged). A link to another endpoint is dropped first.
bool network_connect_node(gridnode_t* node, const string_t& endpoint);
// The user's add-node command: refuses this computer's own address, else
// finds or creates the node, marks it manual and brings a Removed one back;
// the next update links it.
void network_add_node(const string_t& address);
// The send callback of linked nodes: one frame, never waiting. A peer whose
// queue is full loses the message (counted in networkctx.num_dropped and in
// network_node_num_dropped, logged once per run of drops).
void network_node_send_msg(gridnode_t* node, const msg_t* msg);
// The disconnect callback of linked nodes: closes the DEALER socket.
void network_node_disconnect(gridnode_t* node);
// Messages lost on this node's current link; 0 without one.
u64 network_node_num_dropped(const gridnode_t* node);

// --- discovery datagrams --------------------------------------------------------------------
// Builds the discovery message into an empty builder: NetworkTimestamp
// (wall clock), NetworkAddress and NetworkEndpoint (this node's bound
// address and endpoint), NetworkVersion; type Event, flags quiet. The
// sender stamps its own reference number. Null when the builder failed.
msg_t* network_build_discovery(msgbuilder_t& builder);
// One received datagram: framed on its own, validated whole and parsed.
// Anything else is dropped (a malformed message logged by the validation).
void network_receive_discovery(msgframer_t& framer, const void* data, u64 num_bytes);
// Acts on a validated discovery message: only while ready, only a
// NetworkDiscoveryMsg with a sender address (IPv4) and endpoint; this
// computer's own datagrams and a node already linked to that endpoint are
// ignored; a version other than ours is logged; the node is linked.
void network_parse_discovery(const msg_t* msg);

// --- queries --------------------------------------------------------------------------------------
network_status_t network_get_status();
const string_t& network_get_address();
i32 network_get_port();
const stringarray_t& network_get_nics();
void* network_get_zeromq();
} // namespace orvo
