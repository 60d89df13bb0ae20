// lumivane_test_hostile_peer: a hostile computer on the node transport, for
// the rig's tests and benchmarks. It waits, as a node of the rig does, until
// its namespace holds its address and nothing else, links a raw ZeroMQ
// DEALER to a node's ROUTER from that address, sends every frame of a file
// as it is (the test writes them: made-up senders, spoofed addresses,
// endpoints on loopback) and ends once ZeroMQ has handed them all to the
// connection. It answers nothing, unless it listens.
//
//   lumivane_test_hostile_peer --target tcp://<address>:<port> --frames <file>
//                              [--listen <port>] [--seconds <n>] [--rate <n>] [--stay <n>]
//                              [--answer-frames 1]
//
// --listen: it binds a ROUTER on its own address and that port and answers
// every ping request that reaches it there (as a computer of an earlier
// version, which numbers no links), so that the node links it and keeps it
// linked (it pings the node too, every 2 s), and the node's synchronise
// request as a computer just started does (it has no camera and no photo:
// the node shows those it had before Lost and Deleted). The file's first
// frame opens the link (a ping request naming that endpoint), and the rest
// are sent once the node has pinged it back and asked it to synchronise,
// which makes them the word of a linked computer. Its answers and pings go
// ahead of the frames.
// --seconds: the frames after the first are sent again and again, each round
// whole, until that many seconds have passed (once without it). Its sends
// then wait for the connection (a few frames queued at most, each sent from
// the file's bytes without a copy), answering pings meanwhile.
// --rate: at most that many frames a second (after the first), in their
// order.
// --stay: listening, it stays linked that many seconds after its frames,
// its line of what it sent written already.
// --answer-frames 1: listening, a synchronise request after the link's
// first is answered as a computer that has what it told: with every camera
// and photo update among the frames sent so far, each nested as it was sent.
//
// The file holds frames one after another, each a 4-byte little-endian
// length and that many bytes. Exit status 0 when every frame was sent (and,
// listening, the node linked it), 1 when not, 2 for a command line it cannot
// use, 3 outside the rig.
#include "grid/grid_golden.h"
#include "grid/grid_router_frames.h"
#include "support/support_netns.h"

#include "orvo/core/core_msg.h"

#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Long enough for thousands of frames to leave over a veth pair, short
// enough that a node that never reads cannot hold the test.
const int SEND_TIMEOUT_MS = 10000;
const int LINGER_MS = 10000;
// Frames queued at once while sending in rounds: the memory of this program
// stays that of its file whatever the length of the run.
const int ROUND_QUEUE = 4;
// How long a listening peer waits for the node's first ping and its
// synchronise request.
const int LINK_TIMEOUT_MS = 20000;

// The number of its state that its pings tell the node, which asks for that
// state when it has not had it (and the answer carries it): one, as a
// computer just started.
const int SYNC_VERSION = 1;

// How often a listening peer pings the node: within any status period.
const int PING_PERIOD_MS = 2000;

using clock_type = std::chrono::steady_clock;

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

// What a listening peer answers: a ping request with its reference number
// and timestamp; a synchronise request as a computer just started does,
// which has no camera and no photo, or with the updates among `told` (the
// frames it has sent). Empty for anything else.
std::vector<unsigned char> AnswerTo(const orvo::msg_t* request, const std::string& address, const std::string& endpoint,
                                    const std::vector<const std::vector<unsigned char>*>& told = {})
{
    using namespace grid_test;
    if (request->type != orvo::MSG_TYPE_REQUEST)
        return {};
    std::vector<V> fields = {Str(orvo::MSGFIELD_NETWORK_ADDRESS, address), Str(orvo::MSGFIELD_NETWORK_ENDPOINT, endpoint)};
    if (request->field == orvo::MSGFIELD_NETWORK_PING_MSG)
    {
        uint64_t timestamp = 0;
        if (const orvo::msgdata_t* field = orvo::msg_find(request, orvo::MSGFIELD_NETWORK_TIMESTAMP, nullptr))
            if (field->num_bytes == sizeof(timestamp))
                std::memcpy(&timestamp, orvo::msgdata_payload(field), sizeof(timestamp));
        fields.push_back(U64(orvo::MSGFIELD_NETWORK_TIMESTAMP, timestamp));
        // The number of its state the node has yet to ask for: its first.
        fields.push_back(I32(orvo::MSGFIELD_NODE_SYNC_VERSION, SYNC_VERSION));
        return Golden::Message(orvo::MSGFIELD_NETWORK_PING_MSG, orvo::MSG_TYPE_RESPONSE, orvo::MSG_FLAG_QUIET, fields,
                               request->ref_num);
    }
    if (request->field == orvo::MSGFIELD_SYNCHRONISE_MSG)
    {
        fields.push_back(Bool(orvo::MSGFIELD_RESULT, true));
        fields.push_back(I32(orvo::MSGFIELD_NODE_SYNC_VERSION, SYNC_VERSION));
        for (const std::vector<unsigned char>* frame : told)
        {
            if (frame->size() < sizeof(orvo::msg_t))
                continue; // a frame the file made up, told as it was and no update
            const orvo::msg_t* update = reinterpret_cast<const orvo::msg_t*>(frame->data());
            if (update->field == orvo::MSGFIELD_CAMERA_UPDATED_MSG || update->field == orvo::MSGFIELD_PHOTO_UPDATED_MSG)
                fields.push_back(Bytes(update->field, *frame));
        }
        return Golden::Message(orvo::MSGFIELD_SYNCHRONISE_MSG, orvo::MSG_TYPE_RESPONSE, 0, fields, request->ref_num);
    }
    return {};
}

// A ping request of its own, as a computer of the grid sends one every
// status period: the node answers it, which keeps the link answered on its
// side too.
std::vector<unsigned char> PingRequest(uint32_t ref, const std::string& address, const std::string& endpoint)
{
    using namespace grid_test;
    return Golden::Message(orvo::MSGFIELD_NETWORK_PING_MSG, orvo::MSG_TYPE_REQUEST, orvo::MSG_FLAG_QUIET,
                           {Str(orvo::MSGFIELD_NETWORK_ADDRESS, address), Str(orvo::MSGFIELD_NETWORK_ENDPOINT, endpoint),
                            U64(orvo::MSGFIELD_NETWORK_TIMESTAMP, ref),
                            I32(orvo::MSGFIELD_NODE_SYNC_VERSION, SYNC_VERSION)},
                           ref);
}

// A listening peer: its ROUTER, and what it has answered. Its answers and
// its pings go ahead of the frames it sends: one the connection has no room
// for yet waits, and the next frame waits behind it.
struct Listener
{
    void* router = nullptr;
    void* dealer = nullptr;
    std::string address, endpoint; // its own, as its answers name them
    size_t pings = 0, synchronises = 0; // answered
    // Answering with what it told (--answer-frames): the frames sent so far,
    // in order, each once.
    bool answer_frames = false;
    std::vector<const std::vector<unsigned char>*> told;
    bool at_start = true; // the next part read is a routing identity
    std::deque<std::vector<unsigned char>> waiting;
    clock_type::time_point next_ping = clock_type::now() + std::chrono::milliseconds(PING_PERIOD_MS);
    uint32_t ping_ref = 1000;

    // Reads what waits at the ROUTER, pings the node when its period has
    // come, and sends what it can of that; true once nothing waits.
    bool Answer()
    {
        if (clock_type::now() >= next_ping)
        {
            waiting.push_back(PingRequest(++ping_ref, address, endpoint));
            next_ping = clock_type::now() + std::chrono::milliseconds(PING_PERIOD_MS);
        }
        grid_test::TakeRouterFrames(router, at_start, [&](const unsigned char* data, size_t size) {
            const orvo::msg_t* msg = reinterpret_cast<const orvo::msg_t*>(data);
            if (size < sizeof(orvo::msg_t) || msg->num_bytes > size || !orvo::msg_validate(msg))
                return;
            static const std::vector<const std::vector<unsigned char>*> nothing;
            const bool tells = answer_frames && synchronises > 0;
            std::vector<unsigned char> answer = AnswerTo(msg, address, endpoint, tells ? told : nothing);
            if (answer.empty())
                return;
            pings += msg->field == orvo::MSGFIELD_NETWORK_PING_MSG;
            synchronises += msg->field == orvo::MSGFIELD_SYNCHRONISE_MSG;
            waiting.push_back(std::move(answer));
        });
        while (!waiting.empty() && zmq_send(dealer, waiting.front().data(), waiting.front().size(), ZMQ_DONTWAIT) >= 0)
            waiting.pop_front();
        return waiting.empty();
    }
    // Answers for the time given, waiting on the ROUTER between reads.
    void AnswerFor(std::chrono::milliseconds time)
    {
        const auto end = clock_type::now() + time;
        do
        {
            zmq_pollitem_t item = {router, 0, ZMQ_POLLIN, 0};
            zmq_poll(&item, 1, 10);
            Answer();
        } while (clock_type::now() < end);
    }
};

// Sends one frame, answering what comes meanwhile and while the connection
// is full; false after SEND_TIMEOUT_MS without room. A frame sent without a
// copy stays in `frames` for the rest of the run.
bool SendFrame(void* dealer, Listener* listener, const std::vector<unsigned char>& frame)
{
    if (!listener)
        return zmq_send(dealer, frame.data(), frame.size(), 0) >= 0;
    const auto end = clock_type::now() + std::chrono::milliseconds(SEND_TIMEOUT_MS);
    for (;;)
    {
        if (listener->Answer() && zmq_send_const(dealer, frame.data(), frame.size(), ZMQ_DONTWAIT) >= 0)
            return true;
        if ((listener->waiting.empty() && zmq_errno() != EAGAIN) || clock_type::now() >= end)
            return false;
        zmq_pollitem_t items[] = {{dealer, 0, ZMQ_POLLOUT, 0}, {listener->router, 0, ZMQ_POLLIN, 0}};
        zmq_poll(items, 2, 10);
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string target, path;
    int listen_port = 0;
    double seconds = 0, rate = 0, stay = 0;
    bool answer_frames = false;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--target")
            target = argv[i + 1];
        else if (option == "--frames")
            path = argv[i + 1];
        else if (option == "--listen")
            listen_port = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (option == "--stay")
            stay = std::atof(argv[i + 1]);
        else if (option == "--answer-frames")
            answer_frames = std::atoi(argv[i + 1]) != 0;
    }
    std::vector<std::vector<unsigned char>> frames;
    if (target.compare(0, 6, "tcp://") != 0 || path.empty() || !ReadFrames(path, frames) || listen_port < 0 ||
        seconds < 0 || rate < 0 || stay < 0 ||
        (listen_port && frames.empty()))
    {
        std::fprintf(stderr, "usage: lumivane_test_hostile_peer --target tcp://<address>:<port> --frames <file>"
                             " [--listen <port>] [--seconds <n>] [--rate <n>] [--stay <n>] [--answer-frames 1]\n");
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
    // No limit when the frames are sent once: every frame waits for the
    // connection. In rounds, a few at most.
    const int queue = seconds > 0 ? ROUND_QUEUE : 0;
    zmq_setsockopt(dealer, ZMQ_SNDTIMEO, &timeout, sizeof(timeout));
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(dealer, ZMQ_SNDHWM, &queue, sizeof(queue));
    const std::string from = "tcp://" + address + ":0;" + target.substr(6);

    const std::string endpoint = "tcp://" + address + ":" + std::to_string(listen_port);
    Listener listening;
    Listener* listener = nullptr;
    if (listen_port)
    {
        listening.router = zmq_socket(context, ZMQ_ROUTER);
        listening.dealer = dealer;
        listening.address = address;
        listening.endpoint = endpoint;
        listening.answer_frames = answer_frames;
        const int none = 0;
        zmq_setsockopt(listening.router, ZMQ_LINGER, &none, sizeof(none));
        if (zmq_bind(listening.router, endpoint.c_str()) != 0)
        {
            std::fprintf(stderr, "Cannot listen on %s: %s\n", endpoint.c_str(), zmq_strerror(zmq_errno()));
            return 1;
        }
        listener = &listening;
    }

    size_t sent = 0, rounds = 0;
    bool linked = !listener;
    const auto start = clock_type::now();
    if (zmq_connect(dealer, from.c_str()) == 0)
    {
        size_t first = 0;
        if (listener)
        {
            // The link first: the opening ping, then the node's ping
            // answered, then its synchronise request (it asks once for each
            // link), so that nothing sent after it is in the answer.
            linked = SendFrame(dealer, listener, frames[0]);
            sent += linked;
            const auto end = clock_type::now() + std::chrono::milliseconds(LINK_TIMEOUT_MS);
            while (linked && (listening.pings == 0 || listening.synchronises == 0) && clock_type::now() < end)
                listening.AnswerFor(std::chrono::milliseconds(20));
            linked = linked && listening.pings > 0;
            first = 1;
        }
        const auto flood_start = clock_type::now();
        const auto end = flood_start + std::chrono::duration<double>(seconds);
        size_t paced = 0; // frames sent since the flood began
        bool ok = linked;
        while (ok)
        {
            for (size_t i = first; ok && i < frames.size(); ++i)
            {
                // At the rate given, the frames wait for their time.
                if (rate > 0)
                {
                    const auto due = flood_start + std::chrono::duration_cast<clock_type::duration>(
                                                       std::chrono::duration<double>(paced / rate));
                    while (clock_type::now() < due)
                    {
                        if (listener)
                            listening.AnswerFor(std::chrono::milliseconds(1));
                        else
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                ok = SendFrame(dealer, listener, frames[i]);
                sent += ok;
                if (ok && answer_frames && rounds == 0)
                    listening.told.push_back(&frames[i]);
                ++paced;
            }
            ++rounds;
            if (seconds <= 0 || clock_type::now() >= end)
                break;
        }
    }
    const double took = std::chrono::duration<double>(clock_type::now() - start).count();
    // Listening, the opening ping once and the rest each round.
    const size_t expected = listener ? 1 + (frames.size() - 1) * rounds : frames.size() * std::max<size_t>(rounds, 1);
    const auto report = [&] {
        std::printf("Sent %zu of %zu frames in %zu rounds over %.1f s from %s to %s%s (%zu pings and %zu synchronise"
                    " requests answered)\n",
                    sent, expected, rounds, took, address.c_str(), target.c_str(), linked ? "" : ", never linked",
                    listening.pings, listening.synchronises);
        std::fflush(stdout);
    };
    // Listening, it says what it sent at once and stays linked for the time
    // asked (a moment at least), answering what the node asks; closing then
    // waits (up to the linger) until every frame has left.
    if (listener)
    {
        report();
        listening.AnswerFor(std::chrono::milliseconds(200) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::duration<double>(stay)));
        zmq_close(listening.router);
    }
    zmq_close(dealer);
    zmq_ctx_term(context);
    if (!listener)
        report();
    return linked && sent == expected ? 0 : 1;
}
