// The node transport: the one record `networkctx` with the ZeroMQ context,
// the bound ROUTER socket every other node sends to, and the options of the
// node links, discovery and the external API. Each linked node gets a DEALER
// socket of its own (its transport); every grid message is one frame. Once
// per tick network_update reads the ROUTER without waiting, within a time
// budget (NETWORK_READ_BUDGET_TICKS; the rest waits for the next tick),
// identifies each sender by the two sender fields of the message (which
// must name the frame's own TCP peer), reads it when the sender is a node
// linked there, and otherwise proves the sender first: a probe pings the
// endpoint it names and only the answer makes it a node (see "Who becomes a
// node" below). It also reconnects silent links and drops unresponsive
// ones, and answers the synchronise requests that waited for their period.
// The discovery datagram is built and parsed here; the UDP socket that
// carries it is the Discovery object (grid_discovery.h). Interface thread
// only; ZeroMQ's own threads move the bytes.
//
// Who becomes a node: a computer the user adds by address, one the camera
// and node database remembers (it was added by hand or answered in an
// earlier run), and one that answers a probe. Probes go to the endpoint a
// frame's sender names for itself, a discovery datagram names, or a linked
// node names for another computer (its endpoint messages); an endpoint is
// always on the very address it is for, never loopback (grid_address.h).
// Everything another computer says is checked in network_connect_node,
// which every link goes through.
#pragma once

#include "orvo/core/core_refusal.h"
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
// Largest frame the ROUTER and the API's request socket take: far above the
// largest synchronise response (about 600 bytes a photo, so some 400,000
// photos) and a transfer chunk, yet a bound on what a peer can make this
// process hold. A peer that sends more is cut off by ZeroMQ.
const i64 NETWORK_MAX_MESSAGE_BYTES = 256ll * 1024 * 1024;
// Messages a link's DEALER queues for its peer before sends are dropped
// (and counted). ZeroMQ's default of 1000 lets a dead or stalled peer hold
// about 1 GB of 1 MiB transfer chunks; this keeps it near 256 MiB, while a
// burst of events to a peer that reads each tick still fits.
const i32 NETWORK_LINK_QUEUE_MESSAGES = 256;
// How long a link's connection is tried before it is tried afresh: the
// system's own tries of one connection come ever further apart (a minute and
// more), and a link made while the other computer is cut off would wait that
// long after it is back.
const int NETWORK_CONNECT_TIMEOUT_MS = 2000;
// How long the socket of a link closed for a removal may still send what it
// holds (the removal told to the computer): closing does not wait for it,
// and only closing the network within that time does.
const int NETWORK_REMOVAL_LINGER_MS = 1000;
// Frames the receive loop takes in one tick; the rest wait for the next, so
// that a peer that sends without pause cannot hold the interface thread.
const u32 NETWORK_MAX_FRAMES_PER_TICK = 4096;
// How long one read of the ROUTER may take, on the monotonic clock. The
// interface thread ticks every 30 ms, and its own work in a burst of 64
// cameras' photos is 10 to 16 ms; the reads of the links (8 ms) and of the
// external API (EXTERNALAPI_READ_BUDGET_TICKS, 4 ms) leave that room. The
// message under way when the budget runs out is finished; the rest stays in
// ZeroMQ's queues for the next tick, where the ROUTER's fair queuing takes
// one message of each connection in turn, so that a peer that sends its
// costliest frames without pause delays another's pings by a few messages,
// never by a whole read.
const u64 NETWORK_READ_BUDGET_TICKS = 8000; // 8 ms
// How long one read of the discovery socket may take (at most
// NETWORK_MAX_FRAMES_PER_TICK datagrams, at least one): datagrams arrive
// between ticks and cost a few microseconds each, but anyone may send them
// faster than they are read, and a read that went on while they came would
// never end. The rest is read at the next tick.
const u64 NETWORK_DISCOVERY_READ_BUDGET_TICKS = 2000; // 2 ms
// Computers probed at once, and at once for one proposer (a datagram's
// sender, or a node naming others): each probe holds a DEALER socket until
// it is answered or its time runs out.
const u32 NETWORK_MAX_PROBES = 64;
const u32 NETWORK_MAX_PROBES_PER_PROPOSER = 16;
// How long a probe waits for its answer; a node pings every 5 s, so one
// that was not proven is probed again with its next ping.
const u64 NETWORK_PROBE_TIMEOUT_TICKS = 5000000; // 5 s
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
    u64 num_reads_cut;     // reads that stopped at NETWORK_READ_BUDGET_TICKS with frames maybe left
    // The log lines of what is refused before its sender has a node record
    // to count them on (grid_refusal.h): frames whose sender is not their
    // TCP peer, frames naming this computer as their sender, endpoints named
    // off their address, datagrams naming another computer than their
    // source, probes refused for a full table or a proposer's share.
    refusalline_t refused_peer;
    refusalline_t refused_local;
    refusalline_t refused_proposed;
    refusalline_t refused_source;
    refusalline_t refused_probe_full;
    refusalline_t refused_probe_share;
    u64 num_refused;       // frames and datagrams refused: a false sender, or one not proven yet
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
// Reads the ROUTER (at most NETWORK_MAX_FRAMES_PER_TICK frames, and no
// longer than NETWORK_READ_BUDGET_TICKS: at least one message), answers
// the synchronise requests that waited for their period
// (gridmsg_answer_waiting_synchronises), then drops the links whose
// connection closed (their peer's process ended: the DEALER's monitor tells
// it), reconnects nodes whose reconnect countdown ran out and gives up links
// that stayed silent (gridnode_is_lost), then turns Lost the cameras of
// every computer whose link is not Ready or went down in this read
// (grid_lose_unlinked_cameras). Only while ready.
void network_update();
// One frame as the ROUTER delivered it, with the address of the TCP peer it
// came from (ZeroMQ's "Peer-Address") and the routing identity of the
// connection it came over: skipped unread unless it holds a whole message
// that validates, whose sender address is a node address equal to the
// peer's and whose endpoint is on that address. A linked node whose silence
// has passed the limit (gridnode_is_lost) is given up first; nothing of a
// node this computer keeps quiet toward or has not answered in time
// (gridnode_is_quiet, gridnode_is_unanswered) is read. It is read by the
// sending node
// when that node is linked at the endpoint, or known and unlinked there
// (then linked first); any other sender is probed, its ping requests
// answered through the probe, and the answer to the probe links it and is
// read. A linked node's requests and events are read only from the
// connection that carried its answer to the link (another is one its sender
// has given up); questions and answers from any. True when a node read the
// frame and handed it to the grid's dispatch (gridnode_takes).
bool network_read_frame(const void* data, u64 num_bytes, const string_t& peer_address,
                        const memory_t& connection = memory_t{nullptr, 0});

// --- links --------------------------------------------------------------------------------------
// Links a remote node to the endpoint through a DEALER socket of its own.
// False for the local node, a node this computer keeps quiet toward
// (gridnode_is_quiet), a node that claims this computer's address
// (removed), a node already linked to that endpoint, a key that is not a
// node address or an endpoint that is not on it (grid_address.h), and on
// socket failure. A link to another endpoint is dropped once the new
// socket is open. Each failure is logged while the node's link is
// logged, and counts as a failed link (grid_link.h): tried again after the
// reconnect delay.
bool network_connect_node(gridnode_t* node, const string_t& endpoint);
// What an add-node command did.
enum networkadd_t
{
    NETWORK_ADD_REFUSED,   // not the address of another computer (logged)
    NETWORK_ADD_UNCHANGED, // a node added by hand already, and not Removed
    NETWORK_ADD_ADDED,     // a new node, one now added by hand, or a Removed one brought back
};
// The user's add-node command: the address (blanks around it ignored) must
// be a node address other than this computer's own (each refusal logged:
// the user's every time, the asker's, a program's, once a status period,
// grid_refusal.h); the node is found or created, marked manual and a
// Removed one brought back; the next update links it. The node, when there
// is one, in node. The asker: null for the user.
networkadd_t network_add_node(const string_t& address, gridnode_t** node = nullptr, gridnode_t* asker = nullptr);
// A linked node names a computer at an endpoint (its endpoint and update
// messages): nothing while the network is not ready, for an endpoint that
// is not on the key's address (logged sparingly for the proposer), for this
// computer, a Removed node, or a node that has that endpoint already;
// otherwise the endpoint is probed, and the computer linked there once it
// answers.
void network_propose_node(const string_t& key, const string_t& endpoint, gridnode_t* proposer);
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
// One received datagram from the source address: framed on its own,
// validated whole and parsed. Anything else is dropped (a malformed message
// logged by the validation).
void network_receive_discovery(msgframer_t& framer, const void* data, u64 num_bytes, const string_t& source);
// Acts on a validated discovery message: only while ready, only a
// NetworkDiscoveryMsg whose sender address is a node address equal to the
// datagram's source, with an endpoint on it; this computer's own
// datagrams, a node already linked to that endpoint and one being probed
// are ignored; a known node that is not linked is linked at the endpoint it
// had, any other is probed there (within the probes' bounds) and linked once
// it answers; the discovery acted on is logged (a version other than ours
// too).
void network_parse_discovery(const msg_t* msg, const string_t& source);

// --- queries --------------------------------------------------------------------------------------
network_status_t network_get_status();
const string_t& network_get_address();
i32 network_get_port();
const stringarray_t& network_get_nics();
void* network_get_zeromq();
// Probes under way, and whether one is under way for the address at the endpoint.
u32 network_num_probes();
bool network_is_probing(const string_t& address, const string_t& endpoint);
} // namespace orvo
