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
// The bytes of an endpoint text a log line quotes (an option may hold any
// text, of any length).
const u64 GRIDENDPOINT_LOGGED_BYTES = 120;

// The socket file an ipc endpoint's bind made (its path, device, inode and
// change time: an inode number freed is soon given to a new file), so that
// exactly that file is removed when the socket closes: ZeroMQ leaves it
// behind. An empty path: none.
struct gridendpoint_file_t
{
    stringbuffer_t path;
    u64 device;
    u64 inode;
    i64 changed_ns;
};

// Whether a socket of this computer can be bound to the text; false with a
// short reason in why (for the dialog's message and the log line):
// - "tcp://<host>:<port>": the host "*" (every interface), an IPv4 address
//   in its dotted form that this computer has, or the name of one of its
//   interfaces that has an IPv4 address; the port a decimal number from 1
//   to 65535 without sign, blank or leading zero. (ZeroMQ itself reads
//   "99999999" as 57599, "-1" as 65535, "54544x" as 54544, and "*" or "0" as
//   a port of the system's choosing.)
// - "ipc://<path>": a path of 1 to GRIDENDPOINT_MAX_IPC_PATH bytes, not "*"
//   (a name of ZeroMQ's choosing), that names nothing or a socket: ZeroMQ
//   deletes whatever the path names before it binds, so a file, a folder or
//   a link there is refused.
// Other transports (inproc cannot be reached by another program), host
// names, IPv6 forms and anything after the port are refused.
bool gridendpoint_check(const string_t& endpoint, stringbuffer_t& why);
// The port of the node's own endpoint, from the options record: 1 to 65535.
bool gridendpoint_check_port(i64 port, stringbuffer_t& why);
// Whether two endpoints of this computer would take the same place: one
// ipc path (its folder resolved), or one TCP port on hosts that meet (the
// same address, or either of them every interface). ZeroMQ would let the
// second ipc socket take the first one's file without a word.
bool gridendpoint_clash(const string_t& a, const string_t& b);
// Checks the endpoint, binds the socket to it (tried again for a while when
// the address is in use: a socket closed a moment ago may still hold it),
// and reads back the endpoint ZeroMQ bound into `bound` ("tcp://*:54544"
// reads back as "tcp://0.0.0.0:54544"). False with the reason in why when
// the check refuses the text, the bind fails (the system's error text), the
// bound port or path is not the one asked for (then unbound again), or an
// ipc path names a socket that may be in use (ZeroMQ would delete it and take
// its place): a probe binds over only a socket file that no socket is bound
// to any more; a listener (also one whose backlog is full: the probe never
// waits), a socket of another type, one bound that does not listen yet and
// one this user may not reach are refused, and left as they are. The socket file an ipc bind makes is recorded in file when
// one is given (emptied for any other bind).
bool gridendpoint_bind(void* socket, const string_t& endpoint, stringbuffer_t& bound, stringbuffer_t& why,
                       gridendpoint_file_t* file = nullptr);
// The file record: set up, and its path freed. Safe twice.
void gridendpoint_file_initialise(gridendpoint_file_t& file);
void gridendpoint_file_release(gridendpoint_file_t& file);
// Removes the recorded socket file when the path still names that very
// socket (after its socket has closed), and empties the record.
void gridendpoint_remove_file(gridendpoint_file_t& file);
// The endpoint as a log line quotes it: printable ASCII, cut after
// GRIDENDPOINT_LOGGED_BYTES with its whole length given.
void gridendpoint_for_log(const string_t& endpoint, stringbuffer_t& out);
} // namespace orvo
