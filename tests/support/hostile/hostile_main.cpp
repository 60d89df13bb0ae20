// lumivane_test_hostile_peer: a hostile computer on the node transport, for
// the rig's tests. It waits, as a node of the rig does, until its namespace
// holds its address and nothing else, links a raw ZeroMQ DEALER to a node's
// ROUTER from that address, sends every frame of a file as it is (the test
// writes them: made-up senders, spoofed addresses, endpoints on loopback) and
// ends once ZeroMQ has handed them all to the connection. It answers nothing.
//
//   lumivane_test_hostile_peer --target tcp://<address>:<port> --frames <file>
//
// The file holds frames one after another, each a 4-byte little-endian
// length and that many bytes. Exit status 0 when every frame was sent, 1
// when not, 2 for a command line it cannot use, 3 outside the rig.
#include "support/support_netns.h"

#include <zmq.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Long enough for thousands of frames to leave over a veth pair, short
// enough that a node that never reads cannot hold the test.
const int SEND_TIMEOUT_MS = 10000;
const int LINGER_MS = 10000;

bool ReadFrames(const std::string& path, std::vector<std::vector<unsigned char>>& frames)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (;;)
    {
        unsigned char size[4];
        if (!in.read(reinterpret_cast<char*>(size), sizeof(size)))
            return in.eof() && in.gcount() == 0;
        const uint32_t length = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 |
                                uint32_t(size[3]) << 24;
        std::vector<unsigned char> frame(length);
        if (length && !in.read(reinterpret_cast<char*>(frame.data()), length))
            return false;
        frames.push_back(std::move(frame));
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string target, path;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--target")
            target = argv[i + 1];
        else if (option == "--frames")
            path = argv[i + 1];
    }
    std::vector<std::vector<unsigned char>> frames;
    if (target.compare(0, 6, "tcp://") != 0 || path.empty() || !ReadFrames(path, frames))
    {
        std::fprintf(stderr, "usage: lumivane_test_hostile_peer --target tcp://<address>:<port> --frames <file>\n");
        return 2;
    }
    std::string address, error;
    if (!lumivane_test::NetnsRigNodeReady(10000, &address, &error))
    {
        std::fprintf(stderr, "Refusing to send outside the namespace rig: %s\n", error.c_str());
        return 3;
    }

    void* context = zmq_ctx_new();
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    const int timeout = SEND_TIMEOUT_MS;
    const int linger = LINGER_MS;
    const int queue = 0; // no limit: every frame waits for the connection
    zmq_setsockopt(dealer, ZMQ_SNDTIMEO, &timeout, sizeof(timeout));
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(dealer, ZMQ_SNDHWM, &queue, sizeof(queue));
    const std::string from = "tcp://" + address + ":0;" + target.substr(6);
    size_t sent = 0;
    if (zmq_connect(dealer, from.c_str()) == 0)
        for (const std::vector<unsigned char>& frame : frames)
        {
            if (zmq_send(dealer, frame.data(), frame.size(), 0) < 0)
                break;
            ++sent;
        }
    // Closing waits (up to the linger) until every frame has left.
    zmq_close(dealer);
    zmq_ctx_term(context);
    std::printf("Sent %zu of %zu frames from %s to %s\n", sent, frames.size(), address.c_str(), target.c_str());
    return sent == frames.size() ? 0 : 1;
}
