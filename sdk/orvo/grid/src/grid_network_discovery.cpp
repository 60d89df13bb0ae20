// The discovery datagram (built, received, parsed) and the sender fields
// that every message from the network carries.
#include "orvo/grid/grid_network.h"

#include "grid_network_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
const string_t UNKNOWN_VERSION = {"unknown", 7};
const string_t DISCOVERY_PROPOSER = {"discovery", 9};
} // namespace

bool network_get_sender(const msg_t* msg, string_t& address, string_t& endpoint)
{
    address = empty_str;
    endpoint = empty_str;
    return gridmsg_get(msg, MSGFIELD_NETWORK_ADDRESS, address) && gridmsg_get(msg, MSGFIELD_NETWORK_ENDPOINT, endpoint) &&
           gridaddress_is_node_address(address) && gridaddress_is_endpoint_of(endpoint, address);
}

msg_t* network_build_discovery(msgbuilder_t& builder)
{
    msgbuilder_reset(builder);
    const bool ok = msgbuilder_begin(builder, MSGFIELD_NETWORK_DISCOVERY_MSG) &&
                    msgbuilder_add(builder, MSGFIELD_NETWORK_TIMESTAMP,
                                   static_cast<unsigned long long>(time_get_wallclock())) &&
                    msgbuilder_add(builder, MSGFIELD_NETWORK_ADDRESS, static_cast<const string_t&>(networkctx.address)) &&
                    msgbuilder_add(builder, MSGFIELD_NETWORK_ENDPOINT,
                                   static_cast<const string_t&>(networkctx.endpoint)) &&
                    msgbuilder_add(builder, MSGFIELD_NETWORK_VERSION, string_make(GRID_VERSION_TEXT));
    msg_t* msg = ok ? msgbuilder_end(builder) : nullptr;
    if (!msg)
    {
        msgbuilder_reset(builder);
        return nullptr;
    }
    msg->type = MSG_TYPE_EVENT;
    msg->flags = MSG_FLAG_QUIET;
    return msg;
}

void network_receive_discovery(msgframer_t& framer, const void* data, u64 num_bytes, const string_t& source)
{
    msgframer_reset(framer);
    u8* out = nullptr;
    if (!data || num_bytes == 0 || !msgframer_lock(framer, num_bytes, out))
        return;
    std::memcpy(out, data, num_bytes);
    msgframer_unlock(framer, num_bytes);
    const msg_t* msg = msgframer_next(framer);
    // Anyone on the network can send a datagram: it is validated whole
    // before a field of it is read, logged or acted on.
    if (!msg || !msg_validate(msg))
        return;
    if (!(msg->flags & MSG_FLAG_QUIET) && log_lock(LOGLEVEL_TRACE, LOGMODULE_NETWORK))
    {
        log_print("Received discovery message:\n");
        msg_print(msg);
        log_unlock();
    }
    network_parse_discovery(msg, source);
}

void network_parse_discovery(const msg_t* msg, const string_t& source)
{
    if (!msg || networkctx.status != NETWORK_STATUS_READY || msg->field != MSGFIELD_NETWORK_DISCOVERY_MSG)
        return;
    string_t address, endpoint;
    if (!network_get_sender(msg, address, endpoint))
        return;
    // Anyone can send a datagram naming anyone: one that does not come from
    // the address it names is not that computer's.
    if (!string_equal(address, source))
    {
        ++networkctx.num_refused;
        gridrefusal_log(networkctx.refused_source, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Ignoring a discovery datagram naming GRID node %.*s from %.*s",
                        static_cast<int>(address.length), address.str, static_cast<int>(source.length), source.str);
        return;
    }
    gridnode_t* node = grid_lookup_node(address);
    // A node hears its own datagrams: its address finds the local node.
    if ((node && (node == grid.local_node || node->is_local)) ||
        (!string_is_empty(networkctx.address) && string_equal(address, networkctx.address)))
        return;
    if (node && node->transport && string_equal(node->endpoint, endpoint))
        return;
    // A master sends every 5 seconds: a probe under way is not started, nor
    // logged, again.
    if (network_probe_find(address))
        return;
    // A node known already is linked where it was; anything else proves
    // itself by answering a probe. Only a discovery acted on is logged: the
    // datagrams of a computer whose probes are refused are not.
    const bool known = node && !node->transport &&
                       (string_is_empty(node->endpoint) || string_equal(node->endpoint, endpoint));
    if (known)
        network_connect_node(node, endpoint);
    else if (!network_probe_start(address, endpoint, DISCOVERY_PROPOSER))
        return;
    string_t version = UNKNOWN_VERSION;
    if (!gridmsg_get(msg, MSGFIELD_NETWORK_VERSION, version))
        version = UNKNOWN_VERSION;
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Discovered Lumivane GRID node at: %.*s (version %.*s)",
               static_cast<int>(endpoint.length), endpoint.str, static_cast<int>(version.length), version.str);
    if (!string_equal(version, string_make(GRID_VERSION_TEXT)))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "GRID node version mismatch for: %.*s - %.*s (expected %s)",
                   static_cast<int>(endpoint.length), endpoint.str, static_cast<int>(version.length), version.str,
                   GRID_VERSION_TEXT);
}
} // namespace orvo
