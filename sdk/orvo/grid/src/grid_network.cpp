// The node transport: options, the status check that binds the ROUTER
// socket, the per-tick receive loop and link upkeep, and the DEALER links.
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_read_budget.h"

#include "grid_network_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_endpoint.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <zmq.h>

namespace orvo
{
network_state_t networkctx;

const char* const NETWORK_DEFAULT_MULTICAST_GROUP = "239.3.6.8";
const char* const NETWORK_DEFAULT_API_SERVER = "tcp://127.0.0.1:54544";
const char* const NETWORK_DEFAULT_API_PUBLISHER = "tcp://127.0.0.1:54543";

const string_t network_discovery_map[3] = {{"Manual", 6}, {"Broadcast", 9}, {"Multicast", 9}};

namespace
{
bool initialised = false;

// Linger 0 on every socket: closing never waits for a peer that is gone.
void set_linger(void* socket, u32 module)
{
    const int linger = 0;
    if (zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger)) != 0)
        log_writef(LOGLEVEL_WARNING, module, "Failed to set linger socket option: %d %s", zmq_errno(),
                   zmq_strerror(zmq_errno()));
}

void close_router()
{
    if (networkctx.router)
        zmq_close(networkctx.router);
    networkctx.router = nullptr;
    networkctx.router_at_start = true;
}

// bytes_out is a 32-bit count a second; it stops at its largest value.
void count_bytes_out(gridnode_t* node, u64 bytes)
{
    const u64 total = static_cast<u64>(node->bytes_out < 0 ? 0 : node->bytes_out) + bytes;
    node->bytes_out = total > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<i32>(total);
}

} // namespace

namespace
{
// Every link holds a DEALER socket, its monitor's two PAIR sockets and a
// connection at each end: for the most nodes the grid holds, with its
// probes, more sockets than ZeroMQ's default allows and more descriptors
// than a desktop's default soft limit. Both are raised as far as the system
// lets (a lower limit is logged: links past it fail, each logged).
void make_room_for_links()
{
    const int sockets = static_cast<int>(4 * GRID_MAX_NODES + 2 * NETWORK_MAX_PROBES + 64);
    if (zmq_ctx_get(networkctx.zeromq, ZMQ_MAX_SOCKETS) < sockets &&
        zmq_ctx_set(networkctx.zeromq, ZMQ_MAX_SOCKETS, sockets) != 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to allow %d network sockets: %s", sockets,
                   zmq_strerror(zmq_errno()));
    const rlim_t descriptors = static_cast<rlim_t>(2 * sockets + 1024);
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= descriptors)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > descriptors ? descriptors : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < descriptors)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Open files limited to %llu: fewer nodes can be linked",
                   static_cast<unsigned long long>(limit.rlim_cur));
}
} // namespace

bool network_bind(void* socket, const char* endpoint)
{
    // A socket of this endpoint closed a moment ago may still hold it:
    // ZeroMQ closes on its own thread. Switching off and on again must not
    // leave the socket unbound until the option next changes.
    for (int attempt = 0;; ++attempt)
    {
        if (zmq_bind(socket, endpoint) == 0)
            return true;
        if (zmq_errno() != EADDRINUSE || attempt >= NETWORK_BIND_ATTEMPTS)
            return false;
        thread_sleep(NETWORK_BIND_RETRY_MS, TIMEUNIT_MILLISECONDS);
    }
}

namespace
{
bool in_link_local_range(const char* text)
{
    in_addr address;
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    const u32 host = ntohl(address.s_addr);
    return (host & 0xFFFF0000u) == 0xA9FE0000u; // 169.254.0.0/16
}

// The choice of address while the interfaces are listed.
struct address_choice_t
{
    stringbuffer_t candidate;  // first IPv4 outside 169.254.0.0/16
    stringbuffer_t link_local; // first one inside it
};

void visit_address(void* user, const char* text, bool ipv4, bool loopback)
{
    address_choice_t& choice = *static_cast<address_choice_t*>(user);
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Checking host address: %s", text);
    if (!ipv4 || loopback)
        return;
    stringarray_append(networkctx.interfaces, string_make(text));
    if (in_link_local_range(text))
    {
        if (string_is_empty(choice.link_local))
            stringbuffer_set(choice.link_local, text);
    }
    else if (string_is_empty(choice.candidate))
        stringbuffer_set(choice.candidate, text);
}

void bind_router()
{
    networkctx.port = networkctx.options.port;
    stringbuffer_set(networkctx.address, networkctx.options.address);
    stringbuffer_format(networkctx.endpoint, "tcp://%s:%d", networkctx.address.str, networkctx.port);
    networkctx.status = NETWORK_STATUS_ERROR;
    networkctx.last_read_error = 0;
    if (!networkctx.zeromq)
        return;

    close_router();
    // A port ZeroMQ would wrap ("99999999" listens on 57599) or choose itself
    // (0), an address that is not a node's, or the place of one of the
    // external API's sockets, is refused before any socket: the status stays
    // error and nothing listens.
    stringbuffer_t why;
    stringbuffer_initialise(why);
    const externalapi_state_t& api = externalapi_ctx;
    const char* clash = api.server && gridendpoint_clash(networkctx.endpoint, api.server_endpoint) ? "server"
                        : api.publisher && gridendpoint_clash(networkctx.endpoint, api.publisher_endpoint)
                            ? "publisher"
                            : nullptr;
    if (clash)
        stringbuffer_format(why, "it takes the place of the External API %s's endpoint", clash);
    if (clash || !gridendpoint_check_port(networkctx.port, why) || !gridaddress_is_node_address(networkctx.address))
    {
        stringbuffer_t shown;
        stringbuffer_initialise(shown);
        gridendpoint_for_log(networkctx.endpoint, shown);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Network endpoint refused, nothing opened: %s - %s", shown.str,
                   why.length ? why.str : "the address must be an IPv4 address other computers can reach");
        stringbuffer_release(shown);
        stringbuffer_release(why);
        return;
    }
    void* router = zmq_socket(networkctx.zeromq, ZMQ_ROUTER);
    if (!router)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to open network router socket: %s - %s",
                   networkctx.endpoint.str, zmq_strerror(zmq_errno()));
        return;
    }
    set_linger(router, LOGMODULE_NETWORK);
    const int64_t limit = NETWORK_MAX_MESSAGE_BYTES;
    if (zmq_setsockopt(router, ZMQ_MAXMSGSIZE, &limit, sizeof(limit)) != 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to set message size limit: %d %s", zmq_errno(),
                   zmq_strerror(zmq_errno()));
    stringbuffer_t bound;
    stringbuffer_initialise(bound);
    if (!gridendpoint_bind(router, networkctx.endpoint, bound, why))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to bind network router socket: %s - %s",
                   networkctx.endpoint.str, why.str);
        zmq_close(router);
        stringbuffer_release(bound);
        stringbuffer_release(why);
        return;
    }
    networkctx.router = router;
    networkctx.router_at_start = true;
    networkctx.status = NETWORK_STATUS_READY;
    grid_set_local_address(networkctx.address, networkctx.endpoint);
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Waiting for GRID client connection on: %s", bound.str);
    stringbuffer_release(bound);
    stringbuffer_release(why);
}

void options_initialise(networkoptions_t& options)
{
    options.enable_network = false;
    stringbuffer_initialise(options.address);
    options.port = NETWORK_DEFAULT_PORT;
    stringbuffer_initialise(options.discovery_mode);
    stringbuffer_set(options.discovery_mode, network_discovery_to_str(NETWORK_DISCOVERY_BROADCAST));
    stringbuffer_initialise(options.multicast_group);
    stringbuffer_set(options.multicast_group, NETWORK_DEFAULT_MULTICAST_GROUP);
    options.master = false;
    options.enable_api = false;
    stringbuffer_initialise(options.api_server_endpoint);
    stringbuffer_set(options.api_server_endpoint, NETWORK_DEFAULT_API_SERVER);
    stringbuffer_initialise(options.api_publisher_endpoint);
    stringbuffer_set(options.api_publisher_endpoint, NETWORK_DEFAULT_API_PUBLISHER);
}

void options_release(networkoptions_t& options)
{
    stringbuffer_release(options.address);
    stringbuffer_release(options.discovery_mode);
    stringbuffer_release(options.multicast_group);
    stringbuffer_release(options.api_server_endpoint);
    stringbuffer_release(options.api_publisher_endpoint);
}

void log_message(const char* heading, const msg_t* msg)
{
    if (msg->flags & MSG_FLAG_QUIET)
        return;
    if (log_lock(LOGLEVEL_TRACE, LOGMODULE_NETWORK))
    {
        log_print(heading);
        msg_print(msg);
        log_unlock();
    }
}
} // namespace

string_t network_discovery_to_str(network_discovery_t mode)
{
    return mode >= NETWORK_DISCOVERY_MANUAL && mode <= NETWORK_DISCOVERY_MULTICAST ? network_discovery_map[mode]
                                                                                  : network_discovery_map[0];
}

network_discovery_t network_discovery_from_str(const string_t& text)
{
    for (i32 mode = NETWORK_DISCOVERY_MANUAL; mode <= NETWORK_DISCOVERY_MULTICAST; ++mode)
        if (string_equal_ignoring_ascii_case(text, network_discovery_map[mode]))
            return static_cast<network_discovery_t>(mode);
    return NETWORK_DISCOVERY_MANUAL;
}

void network_initialise()
{
    network_release();
    networkctx.status = NETWORK_STATUS_CLOSED;
    networkctx.enabled = false;
    networkctx.last_read_error = 0;
    networkctx.router = nullptr;
    networkctx.router_at_start = true;
    networkctx.port = 0;
    networkctx.num_dropped = 0;
    networkctx.num_refused = 0;
    networkctx.num_reads_cut = 0;
    networkctx.refused_peer = {};
    networkctx.refused_local = {};
    networkctx.refused_proposed = {};
    networkctx.refused_source = {};
    networkctx.refused_probe_full = {};
    networkctx.refused_probe_share = {};
    stringbuffer_initialise(networkctx.address);
    stringbuffer_initialise(networkctx.endpoint);
    stringarray_initialise(networkctx.interfaces);
    options_initialise(networkctx.options);
    network_probes_initialise();
    initialised = true;
    networkctx.zeromq = zmq_ctx_new();
    if (!networkctx.zeromq)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to open network: %s", zmq_strerror(zmq_errno()));
        return;
    }
    make_room_for_links();
}

void network_release()
{
    if (!initialised)
    {
        networkctx = network_state_t();
        return;
    }
    // The external API's sockets live in this context: terminating it while
    // they are open would wait for them for ever.
    externalapi_close();
    network_close();
    network_probes_release();
    if (networkctx.zeromq)
        zmq_ctx_term(networkctx.zeromq);
    networkctx.zeromq = nullptr;
    networkctx.enabled = false;
    stringbuffer_release(networkctx.address);
    stringbuffer_release(networkctx.endpoint);
    stringarray_release(networkctx.interfaces);
    options_release(networkctx.options);
    initialised = false;
    networkctx = network_state_t();
}

void network_close()
{
    if (!initialised)
        return;
    // Only links of this transport: the external API's node has no
    // transport and keeps publishing while the network is off.
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node && node->transport)
            gridnode_disconnect(node);
    }
    network_probes_close();
    if (networkctx.router)
        log_write(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Closed endpoint for GRID client connections");
    close_router();
    networkctx.status = NETWORK_STATUS_CLOSED;
    networkctx.port = 0;
    stringbuffer_clear(networkctx.address);
    stringbuffer_clear(networkctx.endpoint);
}

networkoptions_t* network_get_options()
{
    return &networkctx.options;
}

void network_check_status()
{
    if (!initialised)
        return;
    networkoptions_t& options = networkctx.options;
    if (options.enable_network != networkctx.enabled)
    {
        networkctx.enabled = options.enable_network;
        if (!networkctx.enabled)
            network_close();
    }
    if (!networkctx.enabled)
        return;
    if (networkctx.status == NETWORK_STATUS_READY && networkctx.port == options.port &&
        string_equal(networkctx.address, options.address))
        return;

    stringarray_clear(networkctx.interfaces);
    address_choice_t choice;
    stringbuffer_initialise(choice.candidate);
    stringbuffer_initialise(choice.link_local);
    network_each_host_address(visit_address, &choice);
    const bool routable = !string_is_empty(choice.candidate);
    if (!routable && !string_is_empty(choice.link_local))
    {
        stringbuffer_set(choice.candidate, choice.link_local);
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                   "Local IP address indicates possible problem with network connectivity: %s", choice.candidate.str);
    }
    if (string_is_empty(options.address))
        stringbuffer_set(options.address, choice.candidate);
    stringbuffer_release(choice.candidate);
    stringbuffer_release(choice.link_local);
    if (routable)
        bind_router();
}

namespace
{
// The link's connection closed: the node's program ended, or it closed
// its side, so it holds no link to this computer either. Lost at once.
void drop_link(gridnode_t* node, const char* why)
{
    if (node->is_logging)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "%s: %s", why, node->endpoint.str);
    gridnode_disconnect(node);
}

// Links a Disconnected node again at the endpoint it was linked at (or its
// address and this computer's port).
void reconnect(gridnode_t* node)
{
    if (string_is_empty(node->endpoint))
        stringbuffer_format(node->endpoint, "tcp://%s:%d", node->header.id.str, networkctx.port);
    if (node->is_logging)
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Reconnecting node: %s", node->endpoint.str);
    // A copy: linking rewrites the node's own endpoint.
    stringbuffer_t endpoint;
    stringbuffer_initialise(endpoint);
    stringbuffer_set(endpoint, node->endpoint);
    network_connect_node(node, endpoint);
    stringbuffer_release(endpoint);
}

// Silent past its limit, or silent and not answered for so long that the
// node may have given this computer up: lost. A node that numbers its links
// is linked again at once, the new link's number telling it that the old one
// is lost; toward any other this computer keeps quiet until the node has
// surely lost its link too.
bool give_up_silent_link(gridnode_t* node)
{
    if (!gridnode_is_lost(node))
        return false;
    if (node->is_logging)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "%s: %s",
                   gridnode_is_unresponsive(node) ? "Disconnecting unresponsive node"
                                                  : "Disconnecting node not answered for too long",
                   node->endpoint.str);
    gridnode_give_up(node);
    if (gridnode_needs_reconnect(node))
        reconnect(node);
    return true;
}


// The transport of a node linked by this network; null for any other.
networklink_t* link_of(const gridnode_t* node)
{
    return node && node->transport && node->disconnect == network_node_disconnect
               ? static_cast<networklink_t*>(node->transport)
               : nullptr;
}

bool same_connection(const networklink_t& link, const memory_t& connection)
{
    return link.connection_known && link.connection_length == connection.num_bytes &&
           (connection.num_bytes == 0 || std::memcmp(link.connection, connection.data, connection.num_bytes) == 0);
}

// Counts a frame of a linked node that is not read, and says why (one line
// a period, grid_refusal.h).
bool drop_frame(const msg_t* msg, gridnode_t* node, const char* why)
{
    ++networkctx.num_refused;
    gridrefusal_log(node, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, "Dropping %s from node %s: %s",
                    msgfield_to_str(msg->field).str, node->header.id.str, why);
    return false;
}

// A frame of a node linked at the endpoint it names, over a connection to
// the ROUTER. The connection that carries the node's answer to this link
// answers for it from then on; the node's requests and events are taken from
// that connection alone, so that what a connection its sender has given up
// still delivers (its last bytes, sent again by the system once a cable is
// back) is never carried out. Questions are answered from any connection.
bool read_linked(gridnode_t* node, const string_t& endpoint, const msg_t* msg, const memory_t& connection)
{
    if (networklink_t* link = link_of(node))
    {
        if (gridnode_is_link_answer(node, msg) && connection.num_bytes <= NETWORK_MAX_CONNECTION_ID)
        {
            if (connection.num_bytes)
                std::memcpy(link->connection, connection.data, connection.num_bytes);
            link->connection_length = static_cast<u32>(connection.num_bytes);
            link->connection_known = true;
        }
        else if (gridmsg_is_question(msg) && node->status == GRIDNODE_STATUS_READY &&
                 !same_connection(*link, connection))
        {
            // A node that asks over another connection has linked anew: it
            // is pinged before its question is answered, so that its answer,
            // over the new connection, comes ahead of anything it says once
            // it holds this node's link Ready again.
            gridnode_send(node, gridmsg_ping_request());
        }
        else if (msg->type != MSG_TYPE_RESPONSE && !gridmsg_is_question(msg) &&
                 node->status == GRIDNODE_STATUS_READY && !same_connection(*link, connection))
            return drop_frame(msg, node,
                              "it came over a connection that no longer answers for its link");
    }
    const bool taken = gridnode_takes(node, msg);
    if (!gridnode_read(node, msg))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Corrupt data detected from node: %.*s",
                   static_cast<int>(endpoint.length), endpoint.str);
        gridnode_disconnect(node);
        return false;
    }
    return taken;
}

// The frame of a sender that is not a node linked at the endpoint it names:
// the answer to its probe links it (and is read), a ping request of it is
// answered through the probe, anything else waits until it is proven.
bool read_unproven(gridnode_t* node, const string_t& address, const string_t& endpoint, const msg_t* msg,
                   const memory_t& connection)
{
    networkprobe_t* probe = network_probe_find(address);
    if (probe && network_probe_is_proof(*probe, msg, endpoint))
    {
        if (!node)
            node = grid_find_node(address); // null at the node limit (logged)
        if (!node)
        {
            network_probe_free(*probe);
            return false;
        }
        // A record made just now learns here whether the computer numbers
        // its links, before its answer is read.
        gridnode_hear_link(node, msg);
        const bool asked = probe->asked;
        const u32 asked_ref = probe->asked_ref;
        const u64 asked_timestamp = probe->asked_timestamp;
        const u64 asked_link_id = probe->asked_link_id;
        if (!network_link_socket(node, endpoint, network_probe_take(*probe)))
            return false;
        gridnode_accept_answer(node, msg->ref_num);
        const bool read = read_linked(node, endpoint, msg, connection);
        // The ping it opened with, answered again with the link number: from
        // this link, an answer to the computer's own link.
        msg_t* answer = asked && node->send ? gridmsg_ping_response(asked_timestamp, node, asked_ref) : nullptr;
        if (answer)
        {
            gridnode_send(node, answer);
            gridnode_answered_link(node, asked_link_id);
        }
        return read;
    }
    ++networkctx.num_refused;
    const bool under_way = probe != nullptr;
    if (!probe)
        probe = network_probe_start(address, endpoint, address);
    // Its pings are answered so that it can prove this computer in turn.
    if (probe && string_equal(probe->endpoint, endpoint))
        network_probe_answer(*probe, msg, under_way);
    return false;
}
} // namespace

bool network_read_frame(const void* data, u64 num_bytes, const string_t& peer_address, const memory_t& connection)
{
    // The routing identity, stray bytes and cut messages are not ours: they
    // are dropped before anything of them is read or logged.
    if (!data || num_bytes < sizeof(msg_t))
        return false;
    const msg_t* msg = static_cast<const msg_t*>(data);
    if (msg->marker != ORVO_MSG_MARKER || msg->num_bytes > num_bytes)
        return false;
    // A frame larger than its kind may be is refused by the size its header
    // announces, before anything walks, copies or hands it on.
    if (grid_liveview_refuses_message(msg, peer_address))
    {
        ++networkctx.num_refused;
        return false;
    }
    // Whole before any field is read: the sender fields, the dump and the
    // handlers all walk the message.
    if (!msg_validate(msg))
        return false;
    log_message("Received network message:\n", msg);

    string_t address, endpoint;
    if (!network_get_sender(msg, address, endpoint))
    {
        ++networkctx.num_refused;
        return false;
    }
    // A frame speaks for the computer it came from, and for no other: a peer
    // naming another node's address would take over that node's link.
    if (!string_equal(address, peer_address))
    {
        ++networkctx.num_refused;
        gridrefusal_log(networkctx.refused_peer, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Ignoring a message naming GRID node %.*s from %.*s", static_cast<int>(address.length),
                        address.str, static_cast<int>(peer_address.length), peer_address.str);
        return false;
    }
    gridnode_t* node = grid_lookup_node(address);
    // This computer never sends to its own socket: a frame that names it (or
    // the API's node) comes from a peer that would pass its operations off as
    // made here, and so fan them out to every node.
    if (node && (node == grid.local_node || node->is_local))
    {
        ++networkctx.num_refused;
        gridrefusal_log(networkctx.refused_local, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK,
                        "Ignoring a message that names this computer as its sender: %.*s",
                        static_cast<int>(endpoint.length), endpoint.str);
        return false;
    }
    // A computer the user removed stays out of the grid until it is
    // reconnected or added again: nothing it sends is read or answered, its
    // pings included, so it neither links again nor takes a camera by its
    // word (the way a contest is ended from this side).
    if (node && node->status == GRIDNODE_STATUS_REMOVED)
        return drop_frame(msg, node, "the user removed it from the grid");
    // A link silent past its limit, or one this computer has not answered in
    // time, is lost before anything more is read from it: what comes after
    // such a silence (a process stopped and let go again, a cable back) was
    // queued for a link its sender has given up, or may give up before it
    // hears from this computer again.
    if (node && node->transport)
        give_up_silent_link(node);
    // A ping of a link the node made since the one held here: it gave that
    // one up, and dropped what this computer sent over it since, so this
    // computer declares it lost at once, whatever its own silences, and
    // links again with this frame. A ping of a link it gave up before is a
    // late frame of no link at all.
    switch (gridnode_hear_link(node, msg))
    {
    case GRIDNODE_LINK_GIVEN_UP: drop_link(node, "GRID node gave up its link"); break;
    case GRIDNODE_LINK_STALE:
        return drop_frame(msg, node, "it comes from a link the node had given up");
    case GRIDNODE_LINK_GOES_ON: break;
    }
    // Until the node has surely lost its link too, nothing of it is read or
    // answered: an answer would keep its link alive, and it would go on
    // taking for sent what this computer drops. Nor once this computer has
    // not answered it in time: it may be about to declare this computer
    // lost, and what waited would be carried out after it had.
    if (node && (gridnode_is_quiet(node) || gridnode_is_unanswered(node)))
        return drop_frame(msg, node,
                          "it has not been answered in time, and it is not heard until it has given up its link");
    // A node known by the user, the database or an earlier answer is linked
    // where it was; a new computer, or a known one at a new endpoint, proves
    // itself there first.
    const bool linked = node && node->transport && string_equal(node->endpoint, endpoint);
    const bool known_here = node && !node->transport &&
                            (string_is_empty(node->endpoint) || string_equal(node->endpoint, endpoint));
    if (!linked && !(known_here && network_connect_node(node, endpoint)))
        return read_unproven(node, address, endpoint, msg, connection);
    return read_linked(node, endpoint, msg, connection);
}

void network_update()
{
    if (!initialised || networkctx.status != NETWORK_STATUS_READY || !networkctx.router)
        return;
    int error = 0;
    // The routing identity of the connection the next message came over.
    u8 connection[NETWORK_MAX_CONNECTION_ID];
    u64 connection_length = 0;
    gridreadbudget_t budget;
    gridreadbudget_begin(budget, NETWORK_READ_BUDGET_TICKS, NETWORK_MAX_FRAMES_PER_TICK);
    while (networkctx.router)
    {
        // Between messages only: a message's identity and its frame belong
        // together. What is left waits in ZeroMQ's queues, and the pings of
        // every healthy peer keep their turn in the next read.
        if (networkctx.router_at_start && !gridreadbudget_more(budget))
        {
            if (budget.timed_out)
                ++networkctx.num_reads_cut;
            break;
        }
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, networkctx.router, ZMQ_DONTWAIT) < 0)
        {
            error = zmq_errno();
            zmq_msg_close(&frame);
            break;
        }
        // The ROUTER puts the sender's identity ahead of every message.
        const bool identity = networkctx.router_at_start;
        networkctx.router_at_start = !zmq_msg_more(&frame);
        if (identity)
        {
            connection_length = zmq_msg_size(&frame) <= sizeof(connection) ? zmq_msg_size(&frame) : 0;
            if (connection_length)
                std::memcpy(connection, zmq_msg_data(&frame), connection_length);
        }
        else
        {
            gridreadbudget_took(budget);
            // The address of the TCP connection the frame came over, which
            // no sender can choose.
            const char* peer = zmq_msg_gets(&frame, "Peer-Address");
            network_read_frame(zmq_msg_data(&frame), zmq_msg_size(&frame), peer ? string_make(peer) : empty_str,
                               memory_t{connection, connection_length});
        }
        zmq_msg_close(&frame);
    }
    if (error != 0 && error != EBADF && error != EAGAIN && error != networkctx.last_read_error)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Network read error: %s", zmq_strerror(error));
    networkctx.last_read_error = error;
    // The synchronise requests that waited for their period, one answer a
    // computer and period whatever it sent.
    gridmsg_answer_waiting_synchronises();
    network_probes_expire();

    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        networklink_t* link = link_of(node);
        if (link && network_monitor_closed(link->monitor))
            drop_link(node, "GRID node closed its link");
        if (gridnode_needs_reconnect(node))
            reconnect(node);
        else if (node)
            give_up_silent_link(node);
    }
    // A link that went down in this read, whether made again at once or
    // not, leaves its cameras Lost before anything else is asked of them.
    grid_lose_unlinked_cameras();
}

void* network_open_dealer(const string_t& endpoint_text, bool logging, refusalline_t* failures)
{
    // ZeroMQ wants the text terminated; from this computer's own address
    // ("tcp://<ours>:0;<host>:<port>") when the ROUTER is bound.
    stringbuffer_t endpoint;
    stringbuffer_initialise(endpoint);
    stringbuffer_set(endpoint, endpoint_text);
    stringbuffer_t connect;
    stringbuffer_initialise(connect);
    if (string_is_empty(networkctx.address) || endpoint_text.length <= 6)
        stringbuffer_set(connect, endpoint_text);
    else
        stringbuffer_format(connect, "tcp://%s:0;%s", networkctx.address.str, endpoint.str + 6);
    void* socket = networkctx.zeromq ? zmq_socket(networkctx.zeromq, ZMQ_DEALER) : nullptr;
    // A failure is logged on its record of failures when there is one,
    // once a status period.
    const auto log_failure = [&](const char* line, int error) {
        if (!logging)
            return;
        if (failures)
            gridrefusal_repeat(*failures, LOGLEVEL_ERROR, LOGMODULE_NETWORK, line, endpoint.str, zmq_strerror(error));
        else
            log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, line, endpoint.str, zmq_strerror(error));
    };
    if (!socket)
        log_failure("Failed to open network dealer socket: %s - %s", networkctx.zeromq ? zmq_errno() : EFAULT);
    else
    {
        set_linger(socket, LOGMODULE_NETWORK);
        // Before connecting: the pipe made by the connect takes its limit
        // from the socket at that moment.
        const int queue = NETWORK_LINK_QUEUE_MESSAGES;
        if (zmq_setsockopt(socket, ZMQ_SNDHWM, &queue, sizeof(queue)) != 0)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to set send limit socket option: %d %s",
                       zmq_errno(), zmq_strerror(zmq_errno()));
        // A link made while the computer cannot be reached (its cable out)
        // tries again every few seconds, rather than at the system's ever
        // longer intervals, so that it is made soon after the computer is
        // back.
        const int connect_ms = NETWORK_CONNECT_TIMEOUT_MS;
        if (zmq_setsockopt(socket, ZMQ_CONNECT_TIMEOUT, &connect_ms, sizeof(connect_ms)) != 0)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to set connect timeout socket option: %d %s",
                       zmq_errno(), zmq_strerror(zmq_errno()));
        if (zmq_connect(socket, connect.str) != 0)
        {
            log_failure("Failed to connect network dealer socket: %s - %s", zmq_errno());
            zmq_close(socket);
            socket = nullptr;
        }
    }
    stringbuffer_release(connect);
    stringbuffer_release(endpoint);
    return socket;
}

int network_send_frame(void* socket, const msg_t* msg)
{
    zmq_msg_t frame;
    if (zmq_msg_init_size(&frame, msg->num_bytes) != 0)
        return NETWORK_SEND_NO_MEMORY;
    std::memcpy(zmq_msg_data(&frame), msg, msg->num_bytes);
    // Never waiting: a peer that stopped reading fills its queue, and a send
    // that waited for room would hold the interface thread with it.
    if (zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0)
        return 0;
    const int error = zmq_errno();
    zmq_msg_close(&frame);
    return error ? error : EAGAIN;
}

bool network_link_socket(gridnode_t* node, const string_t& endpoint, void* socket)
{
    if (!socket)
        return false;
    // A copy: the text may be the node's own endpoint, which linking rewrites.
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_set(copy, endpoint);
    if (node->transport)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Removing stale GRID node endpoint: %s", node->endpoint.str);
        gridnode_disconnect(node);
    }
    networklink_t* link = static_cast<networklink_t*>(heap_alloc(sizeof(networklink_t), 8, "networklink"));
    if (!link)
    {
        zmq_close(socket);
        gridnode_link_failed(node);
        stringbuffer_release(copy);
        return false;
    }
    link->socket = socket;
    link->monitor = network_monitor_open(socket);
    link->num_dropped = 0;
    link->dropping = false;
    link->failing = false;
    link->connection_length = 0;
    link->connection_known = false;
    if (node->is_logging)
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Added new GRID node endpoint: %s", copy.str);
    gridnode_connect(node, network_node_send_msg, network_node_disconnect, link, copy);
    stringbuffer_release(copy);
    return true;
}

bool network_connect_node(gridnode_t* node, const string_t& endpoint)
{
    if (!node || node->is_local || node == grid.local_node || node->status == GRIDNODE_STATUS_REMOVED)
        return false;
    // Whatever names it (its datagram, another node's word), a node this
    // computer keeps quiet toward is not linked before the quiet is over:
    // its answer would keep alive a link it must see lost.
    if (gridnode_is_quiet(node))
        return false;
    if (!string_is_empty(networkctx.address) && string_equal(node->header.id, networkctx.address))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "GRID node clashes with local address: %s",
                   node->header.id.str);
        gridnode_remove(node);
        return false;
    }
    // Every link is made here, from whatever named it: the endpoint must be
    // on the node's own address, so that no message, datagram or file can
    // point a socket at this computer's loopback, another transport, a name
    // to look up or a computer other than the one it speaks for.
    if (!gridaddress_is_endpoint_of(endpoint, node->header.id))
    {
        if (node->is_logging)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Refusing endpoint %.*s of GRID node %s",
                       static_cast<int>(endpoint.length), endpoint.str, node->header.id.str);
        if (!node->transport)
            gridnode_link_failed(node);
        return false;
    }
    if (node->transport && string_equal(node->endpoint, endpoint))
        return false;
    // A link to another endpoint is dropped once the new one is open.
    void* socket = network_open_dealer(endpoint, node->is_logging);
    if (!socket)
    {
        if (!node->transport)
            gridnode_link_failed(node);
        return false;
    }
    return network_link_socket(node, endpoint, socket);
}

networkadd_t network_add_node(const string_t& text, gridnode_t** added_node, gridnode_t* asker)
{
    networkadd_t added = NETWORK_ADD_REFUSED;
    stringbuffer_t address;
    stringbuffer_initialise(address);
    stringbuffer_set(address, text);
    stringbuffer_trim(address, is_whitespace);
    // A program may ask again and again: its refusals are its sender's.
    if (!string_is_empty(networkctx.address) && string_equal(address, networkctx.address))
        gridrefusal_log(asker, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Manually added GRID node clashes with local address: %s", address.str);
    else if (!gridaddress_is_node_address(address))
        gridrefusal_log(asker, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Manually added GRID node is not the IPv4 address of another computer: %.*s",
                        static_cast<int>(text.length), text.str);
    else
    {
        const bool known = grid_lookup_node(address) != nullptr;
        gridnode_t* node = grid_find_node(address);
        if (node && node != grid.local_node)
        {
            const bool changed = !known || !node->is_manual || node->status == GRIDNODE_STATUS_REMOVED;
            gridnode_set_manual(node);
            if (node->status == GRIDNODE_STATUS_REMOVED)
                gridnode_reconnect(node);
            // The user's every Add is told; a program's only when it changed
            // something (its repeat is refused, and logged, by its handler).
            if (changed || !asker)
                log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Manually added GRID node: %s", node->header.id.str);
            added = changed ? NETWORK_ADD_ADDED : NETWORK_ADD_UNCHANGED;
            if (added_node)
                *added_node = node;
        }
    }
    stringbuffer_release(address);
    return added;
}

void network_propose_node(const string_t& key, const string_t& endpoint, gridnode_t* proposer)
{
    if (!initialised || networkctx.status != NETWORK_STATUS_READY)
        return;
    if (!gridaddress_is_endpoint_of(endpoint, key))
    {
        const char* const line = "Ignoring endpoint %.*s of GRID node %.*s from node %s";
        const int endpoint_length = static_cast<int>(endpoint.length);
        const int key_length = static_cast<int>(key.length);
        if (proposer)
            gridrefusal_log(proposer, LOGLEVEL_WARNING, LOGMODULE_NETWORK, line, endpoint_length, endpoint.str,
                            key_length, key.str, proposer->header.id.str);
        else
            gridrefusal_log(networkctx.refused_proposed, LOGLEVEL_WARNING, LOGMODULE_NETWORK, line, endpoint_length,
                            endpoint.str, key_length, key.str, "(none)");
        return;
    }
    gridnode_t* node = grid_lookup_node(key);
    if (node && (node == grid.local_node || node->is_local || node->status == GRIDNODE_STATUS_REMOVED ||
                 gridnode_is_quiet(node) || string_equal(node->endpoint, endpoint)))
        return;
    if (!string_is_empty(networkctx.address) && string_equal(key, networkctx.address))
        return;
    network_probe_start(key, endpoint, proposer ? static_cast<const string_t&>(proposer->header.id) : empty_str);
}

void network_node_send_msg(gridnode_t* node, const msg_t* msg)
{
    if (!node || !msg)
        return;
    networklink_t* link = static_cast<networklink_t*>(node->transport);
    if (!link || !link->socket)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to create network message: %s", node->endpoint.str);
        return;
    }
    const int error = network_send_frame(link->socket, msg);
    if (error == NETWORK_SEND_NO_MEMORY)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to allocate network message: %s", strerror(ENOMEM));
        return;
    }
    count_bytes_out(node, msg->num_bytes);
    if (error == EAGAIN)
    {
        ++link->num_dropped;
        ++networkctx.num_dropped;
        if (!link->dropping && node->is_logging)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                       "Dropping network messages to: %s - its send queue is full", node->endpoint.str);
        link->dropping = true;
        return;
    }
    if (error != 0)
    {
        // Once per run of failures, like the drops: a link that fails each
        // send would otherwise log every message of every tick.
        if (!link->failing)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Failed to send network message to: %s - %s",
                       node->endpoint.str, zmq_strerror(error));
        link->failing = true;
        return;
    }
    link->dropping = false;
    link->failing = false;
    if (!(msg->flags & MSG_FLAG_QUIET) && log_lock(LOGLEVEL_TRACE, LOGMODULE_NETWORK))
    {
        log_printf("Sent network message to: %s\n", node->endpoint.str);
        msg_print(msg);
        log_unlock();
    }
}

void network_node_disconnect(gridnode_t* node)
{
    if (!node || !node->transport)
        return;
    if (node->is_logging)
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Disconnecting GRID node: %s", node->endpoint.str);
    networklink_t* link = static_cast<networklink_t*>(node->transport);
    network_monitor_close(link->socket, link->monitor);
    // A link closed for a removal carries its last message, the removal told
    // to the computer (gridlocal_remove_node): it lingers that long, in
    // ZeroMQ's threads, rather than drop it with the queue.
    if (link->socket && node->status == GRIDNODE_STATUS_REMOVED)
        zmq_setsockopt(link->socket, ZMQ_LINGER, &NETWORK_REMOVAL_LINGER_MS, sizeof(NETWORK_REMOVAL_LINGER_MS));
    if (link->socket)
        zmq_close(link->socket);
    heap_free(link, "networklink");
    node->transport = nullptr;
}

u64 network_node_num_dropped(const gridnode_t* node)
{
    if (!node || !node->transport || node->disconnect != network_node_disconnect)
        return 0;
    return static_cast<const networklink_t*>(node->transport)->num_dropped;
}

network_status_t network_get_status()
{
    return networkctx.status;
}

const string_t& network_get_address()
{
    return initialised ? static_cast<const string_t&>(networkctx.address) : empty_str;
}

i32 network_get_port()
{
    return networkctx.port;
}

const stringarray_t& network_get_nics()
{
    return networkctx.interfaces;
}

void* network_get_zeromq()
{
    return networkctx.zeromq;
}
} // namespace orvo
