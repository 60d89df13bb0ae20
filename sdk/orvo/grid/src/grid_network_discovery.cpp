// The discovery datagram (built, received, parsed) and the checks that every
// sender address and endpoint from the network passes.
#include "orvo/grid/grid_network.h"

#include "grid_network_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

#include <arpa/inet.h>
#include <cstring>

namespace orvo
{
namespace
{
const string_t TCP_PREFIX = {"tcp://", 6};
const string_t UNKNOWN_VERSION = {"unknown", 7};

bool ipv4_text(const char* text, u64 length)
{
    char copy[INET_ADDRSTRLEN];
    if (length == 0 || length >= sizeof(copy))
        return false;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    in_addr address;
    return inet_pton(AF_INET, copy, &address) == 1;
}
} // namespace

bool network_is_ipv4(const string_t& text)
{
    return text.str && ipv4_text(text.str, text.length);
}

bool network_is_endpoint(const string_t& text)
{
    if (!text.str || text.length <= TCP_PREFIX.length || std::memcmp(text.str, TCP_PREFIX.str, TCP_PREFIX.length))
        return false;
    const char* host = text.str + TCP_PREFIX.length;
    const char* end = text.str + text.length;
    const char* colon = static_cast<const char*>(std::memchr(host, ':', static_cast<size_t>(end - host)));
    if (!colon || !ipv4_text(host, static_cast<u64>(colon - host)))
        return false;
    const char* digit = colon + 1;
    if (digit == end || end - digit > 5)
        return false;
    u32 port = 0;
    for (; digit < end; ++digit)
    {
        if (*digit < '0' || *digit > '9')
            return false;
        port = port * 10 + static_cast<u32>(*digit - '0');
    }
    return port >= 1 && port <= 65535;
}

bool network_get_sender(const msg_t* msg, string_t& address, string_t& endpoint)
{
    address = empty_str;
    endpoint = empty_str;
    return gridmsg_get(msg, MSGFIELD_NETWORK_ADDRESS, address) && gridmsg_get(msg, MSGFIELD_NETWORK_ENDPOINT, endpoint) &&
           network_is_ipv4(address) && network_is_endpoint(endpoint);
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

void network_receive_discovery(msgframer_t& framer, const void* data, u64 num_bytes)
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
    network_parse_discovery(msg);
}

void network_parse_discovery(const msg_t* msg)
{
    if (!msg || networkctx.status != NETWORK_STATUS_READY || msg->field != MSGFIELD_NETWORK_DISCOVERY_MSG)
        return;
    string_t address, endpoint;
    if (!network_get_sender(msg, address, endpoint))
        return;
    gridnode_t* node = grid_find_node(address);
    // A node hears its own datagrams: its address finds the local node.
    if (!node || node == grid.local_node || node->is_local)
        return;
    if (node->transport && string_equal(node->endpoint, endpoint))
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
    network_connect_node(node, endpoint);
}
} // namespace orvo
