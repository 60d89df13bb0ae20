// The checks of node addresses, keys and endpoints.
#include "orvo/grid/grid_address.h"

#include "orvo/grid/grid_node.h"

#include <cstring>

namespace orvo
{
namespace
{
const string_t TCP_PREFIX = {"tcp://", 6};

// A decimal number of 1 to max_digits digits without a leading zero (a lone
// "0" is one), at most max_value. Reads the text and nothing past it.
bool decimal(const char* text, u64 length, u64 max_digits, u32 max_value, u32& value)
{
    if (length == 0 || length > max_digits || (length > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (u64 i = 0; i < length; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<u32>(text[i] - '0');
    }
    return value <= max_value;
}
} // namespace

bool gridaddress_is_node_address(const string_t& text)
{
    if (!text.str || text.length < 7 || text.length > 15)
        return false;
    const char* part = text.str;
    const char* end = text.str + text.length;
    u32 octets[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        const char* dot = i < 3 ? static_cast<const char*>(std::memchr(part, '.', static_cast<size_t>(end - part)))
                                : end;
        if (!dot || !decimal(part, static_cast<u64>(dot - part), 3, 255, octets[i]))
            return false;
        part = dot + 1;
    }
    // 0/8 would be dialled as this computer, 127/8 is its loopback, 224/4
    // and 240/4 (the broadcast address among them) are never one computer.
    return octets[0] != 0 && octets[0] != 127 && octets[0] < 224;
}

bool gridaddress_is_node_key(const string_t& key, bool home_keys)
{
    if (gridaddress_is_node_address(key))
        return true;
    return home_keys &&
           (string_equal(key, string_make(GRIDNODE_LOCAL_KEY)) || string_equal(key, string_make(GRIDNODE_API_KEY)));
}

bool gridaddress_is_endpoint_of(const string_t& endpoint, const string_t& address)
{
    if (!endpoint.str || !gridaddress_is_node_address(address))
        return false;
    const u64 host_end = TCP_PREFIX.length + address.length;
    if (endpoint.length <= host_end + 1 || std::memcmp(endpoint.str, TCP_PREFIX.str, TCP_PREFIX.length) != 0 ||
        std::memcmp(endpoint.str + TCP_PREFIX.length, address.str, address.length) != 0 ||
        endpoint.str[host_end] != ':')
        return false;
    u32 port = 0;
    return decimal(endpoint.str + host_end + 1, endpoint.length - host_end - 1, 5, 65535, port) && port >= 1;
}
} // namespace orvo
