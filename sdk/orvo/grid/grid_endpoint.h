// The endpoints this computer binds: the node's own ROUTER socket and the
// external API's REP and PUB sockets. One check for every road an endpoint
// comes in by (the options file, the options dialog, the options handed to
// the network), and one bind that reads back what ZeroMQ really bound, so
// that nothing listens where the operator did not ask and the log names the
// endpoint in use. Checks over the text and the computer's own addresses; no
// state. The endpoints of other nodes are grid_address.h's.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// The longest ipc path: the room of a local socket's address, less its zero.
const u64 GRIDENDPOINT_MAX_IPC_PATH = 107;

// Whether a socket of this computer can be bound to the text; false with a
// short reason in why (for the dialog's message and the log line):
// - "tcp://<host>:<port>": the host "*" (every interface), an IPv4 address
//   in its dotted form that this computer has, or the name of one of its
//   interfaces that has an IPv4 address; the port a decimal number from 1
//   to 65535 without sign, blank or leading zero. (ZeroMQ itself reads
//   "99999999" as 57599, "-1" as 65535, "54544x" as 54544, and "*" or "0" as
//   a port of the system's choosing.)
// - "ipc://<path>": a path of 1 to GRIDENDPOINT_MAX_IPC_PATH bytes, not "*"
//   (a name of ZeroMQ's choosing).
// Other transports (inproc cannot be reached by another program), host
// names, IPv6 forms and anything after the port are refused.
bool gridendpoint_check(const string_t& endpoint, stringbuffer_t& why);
// The port of the node's own endpoint, from the options record: 1 to 65535.
bool gridendpoint_check_port(i64 port, stringbuffer_t& why);
// Checks the endpoint, binds the socket to it (tried again for a while when
// the address is in use: a socket closed a moment ago may still hold it),
// and reads back the endpoint ZeroMQ bound into `bound` ("tcp://*:54544"
// reads back as "tcp://0.0.0.0:54544"). False with the reason in why when
// the check refuses the text, the bind fails (the system's error text), or
// the bound port or path is not the one asked for (then unbound again).
bool gridendpoint_bind(void* socket, const string_t& endpoint, stringbuffer_t& bound, stringbuffer_t& why);
} // namespace orvo
