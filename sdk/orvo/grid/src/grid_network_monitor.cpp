// The monitor of a link's DEALER socket: ZeroMQ reports the socket's
// connection events on an inproc PAIR socket of the transport's context,
// which the tick drains. A connection that closes (the peer's process ended,
// cleanly or killed: its system closes the socket) loses the link at once;
// a peer that says nothing (a cable pulled, a process stopped) is left to
// the silence limit. Failed connection attempts are not closings: a link
// waits for its peer while Pending.
#include "grid_network_internal.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_refusal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <zmq.h>

namespace orvo
{
namespace
{
// The events that end a connection that was made: the peer closed or reset
// it, or it spoke no ZeroMQ once connected.
const int CLOSING_EVENTS =
    ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;

refusalline_t monitor_failures; // its lines, once a status period
} // namespace

void* network_socket_watch(void* context, void* socket, const char* name, int events)
{
    if (!socket || !context)
        return nullptr;
    static u64 next_watch = 0;
    char address[96];
    std::snprintf(address, sizeof(address), "inproc://lumivane-%s-%llu", name,
                  static_cast<unsigned long long>(++next_watch));
    if (zmq_socket_monitor(socket, address, events) != 0)
        return nullptr;
    void* monitor = zmq_socket(context, ZMQ_PAIR);
    const int linger = 0, unlimited = 0;
    if (monitor && (zmq_setsockopt(monitor, ZMQ_LINGER, &linger, sizeof(linger)) != 0 ||
                    zmq_setsockopt(monitor, ZMQ_RCVHWM, &unlimited, sizeof(unlimited)) != 0 ||
                    zmq_connect(monitor, address) != 0))
    {
        const int error = zmq_errno();
        zmq_close(monitor);
        monitor = nullptr;
        errno = error;
    }
    if (!monitor)
    {
        const int error = zmq_errno();
        zmq_socket_monitor(socket, nullptr, 0);
        errno = error;
    }
    return monitor;
}

void* network_monitor_open(void* socket)
{
    if (!socket || !networkctx.zeromq)
        return nullptr;
    void* monitor = network_socket_watch(networkctx.zeromq, socket, "link", CLOSING_EVENTS);
    if (!monitor)
        gridrefusal_repeat(monitor_failures, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                           "Failed to watch a GRID link's connection, only its silence tells of a loss: %s",
                           zmq_strerror(zmq_errno()));
    return monitor;
}

void network_monitor_close(void* socket, void* monitor)
{
    if (!monitor)
        return;
    if (socket)
        zmq_socket_monitor(socket, nullptr, 0);
    zmq_close(monitor);
}

bool network_monitor_closed(void* monitor)
{
    if (!monitor)
        return false;
    bool closed = false;
    // Each event is two frames: the event number and its value, then the
    // endpoint it is about.
    for (;;)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, monitor, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            break;
        }
        u16 event = 0;
        if (zmq_msg_size(&frame) >= sizeof(event))
            std::memcpy(&event, zmq_msg_data(&frame), sizeof(event));
        while (zmq_msg_more(&frame))
        {
            zmq_msg_close(&frame);
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, monitor, ZMQ_DONTWAIT) < 0)
                break;
        }
        zmq_msg_close(&frame);
        closed = closed || (event & CLOSING_EVENTS) != 0;
    }
    return closed;
}
} // namespace orvo
