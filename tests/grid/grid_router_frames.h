// The frames a raw ZeroMQ ROUTER has received, for the scripted computers of
// the network tests and the flood benchmark: each message's routing
// identity is skipped, every other frame handed over, without waiting.
#pragma once

#include <zmq.h>

#include <cstddef>

namespace grid_test
{
// Hands each frame that has arrived (its bytes and size) to `each`;
// `at_start` tells, from one call to the next, whether the next frame is
// a routing identity (true to begin with).
template <typename Each>
void TakeRouterFrames(void* router, bool& at_start, Each each)
{
    for (;;)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, router, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            return;
        }
        const bool identity = at_start;
        at_start = !zmq_msg_more(&frame);
        if (!identity)
            each(static_cast<const unsigned char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
        zmq_msg_close(&frame);
    }
}
} // namespace grid_test
