// The texts that name a computer of the grid: a node's address (its key), the
// keys of the two nodes of this computer, and the endpoint a node is linked
// at. Every address, key and endpoint that comes from another computer, a
// datagram, the database file or the user passes these checks before a record
// is made or a socket dialled. Pure functions over the text; no state.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// A computer of the grid: dotted-decimal IPv4 in its one spelling (four
// numbers 0-255, no leading zeros, nothing before or after, no zero byte),
// and an address a computer can link from: not unspecified (0.0.0.0/8), not
// loopback (127.0.0.0/8, which would reach this computer's own sockets), not
// multicast or reserved (224.0.0.0 and above, the broadcast address among
// them). Host names (which would be looked up), IPv6 forms and every other
// text are refused.
bool gridaddress_is_node_address(const string_t& text);
// A key a node record may have: a node address, or, where home_keys allows
// it, "local" or "api" (this computer's own node and its external API's,
// which another computer never names).
bool gridaddress_is_node_key(const string_t& key, bool home_keys);
// "tcp://<address>:<port>" exactly: the host is the node address given,
// letter for letter, and the port a decimal number 1-65535 without a
// leading zero. No other transport (ipc, inproc, pgm), no host name, no
// interface or source part ("tcp://a:1;b:2"), no wildcard.
bool gridaddress_is_endpoint_of(const string_t& endpoint, const string_t& address);
} // namespace orvo
