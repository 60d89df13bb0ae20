// What the transport, discovery and API tests share:
// - the process moved into a network namespace of its own, with this node's
//   address 198.51.100.7 on a veth pair and the peers' addresses
//   (198.51.100.20 to 29) beside it, so that nothing leaves the test and
//   parallel tests never meet on a port;
// - a scripted peer: raw libzmq, a ROUTER bound where the node links to and
//   a DEALER linked to the node's ROUTER from the peer's own address (what
//   the node sees as the frames' TCP peer), sending whatever bytes a test
//   writes (messages from the independent encoder, or broken ones), and
//   answering the node's pings when asked to;
// - a dispatch that records what the links hand to the grid (the grid's own
//   dispatch is another module's; the links only hand over);
// - the transport open on 198.51.100.7, and ticks that run until something
//   happened, within a stated limit.
#pragma once

#include "grid_golden.h"
#include "grid_router_frames.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_netns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace grid_test
{
const char* const NODE_ADDRESS = "198.51.100.7";
const int NODE_PORT = 54542;
// The addresses peers may take, beside the node's on its device.
const int PEER_ADDRESS_FIRST = 20;
const int PEER_ADDRESS_LAST = 29;
inline std::string PeerAddress(int index)
{
    return "198.51.100." + std::to_string(PEER_ADDRESS_FIRST + index);
}
inline std::string NodeEndpoint()
{
    return std::string("tcp://") + NODE_ADDRESS + ":" + std::to_string(NODE_PORT);
}

// Whether something listens on the address and port: a TCP connection is
// accepted there (refused at once on a port nothing holds).
inline bool Listening(const std::string& address, int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = probe >= 0 && inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1 &&
                           ::connect(probe, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
    if (probe >= 0)
        ::close(probe);
    return connected;
}

// Every message the links handed to the grid's dispatch, with its sender.
struct Dispatch
{
    struct Entry
    {
        gridnode_t* sender;
        std::vector<u8> bytes;
        const msg_t* msg() const { return reinterpret_cast<const msg_t*>(bytes.data()); }
    };
    static std::vector<Entry>& List()
    {
        static std::vector<Entry> list;
        return list;
    }
    static void Record(gridnode_t* sender, const msg_t* msg)
    {
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        List().push_back({sender, std::vector<u8>(bytes, bytes + msg->num_bytes)});
    }
    // The grid's own dispatch, recording what it is handed first.
    static void RecordAndHandle(gridnode_t* sender, const msg_t* msg)
    {
        Record(sender, msg);
        gridmsg_handle(sender, msg);
    }
    static size_t Count(i32 id)
    {
        size_t n = 0;
        for (const Entry& entry : List())
            n += entry.msg()->field == id;
        return n;
    }
    // How many times a peer's words (ScriptedPeer::Words) were handed on.
    static size_t Heard(const std::string& words)
    {
        size_t n = 0;
        for (const Entry& entry : List())
        {
            string_t said;
            n += entry.msg()->field == MSGFIELD_RELAY_CUSTOM_TEXT_MSG &&
                 gridmsg_get(entry.msg(), MSGFIELD_CUSTOM_TEXT, said) && Text(said) == words;
        }
        return n;
    }
};

// Runs `tick` until `done` holds, sleeping a millisecond between rounds;
// false once the limit has passed.
inline bool TickUntil(const std::function<bool()>& done, const std::function<void()>& tick, int limit_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;)
    {
        tick();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A computer of the grid played by the test, on raw libzmq.
class ScriptedPeer
{
public:
    // Binds its ROUTER on tcp://<address>:<port>.
    ScriptedPeer(const std::string& address, int port, int receive_hwm = 1000)
        : m_address(address), m_endpoint("tcp://" + address + ":" + std::to_string(port))
    {
        m_context = zmq_ctx_new();
        m_router = zmq_socket(m_context, ZMQ_ROUTER);
        const int linger = 0;
        zmq_setsockopt(m_router, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_router, ZMQ_RCVHWM, &receive_hwm, sizeof(receive_hwm));
        m_bound = zmq_bind(m_router, m_endpoint.c_str()) == 0;
    }
    ~ScriptedPeer()
    {
        if (m_old_dealer)
            zmq_close(m_old_dealer);
        if (m_dealer)
            zmq_close(m_dealer);
        zmq_close(m_router);
        zmq_ctx_term(m_context);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool Bound() const { return m_bound; }
    // Its ROUTER, for a test that polls it beside the node's.
    void* RouterSocket() const { return m_router; }
    // The messages its DEALER queues before a send waits (0: no limit, so
    // that a flood is sent whole before the node reads any of it); for the
    // links made after.
    void SetSendLimit(int messages) { m_send_limit = messages; }
    const std::string& Address() const { return m_address; }
    const std::string& Endpoint() const { return m_endpoint; }

    // Its DEALER linked to the node's ROUTER, from the peer's own address
    // (or the source address given), which the node sees as the frames' peer.
    bool Link(const std::string& node_endpoint, const std::string& source = std::string())
    {
        if (m_dealer)
            zmq_close(m_dealer);
        m_dealer = zmq_socket(m_context, ZMQ_DEALER);
        const int linger = 0;
        zmq_setsockopt(m_dealer, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_dealer, ZMQ_SNDHWM, &m_send_limit, sizeof(m_send_limit));
        const std::string from = "tcp://" + (source.empty() ? m_address : source) + ":0;";
        return zmq_connect(m_dealer, (from + node_endpoint.substr(6)).c_str()) == 0;
    }
    // Links again through a new DEALER, as a peer does once it has given its
    // link up; the old one stays open, as its connection does while its
    // system still sends what it held.
    bool LinkAgain(const std::string& node_endpoint)
    {
        if (m_old_dealer)
            zmq_close(m_old_dealer);
        m_old_dealer = m_dealer;
        m_dealer = nullptr;
        return Link(node_endpoint);
    }
    bool SendOnOld(const std::vector<u8>& frame)
    {
        return m_old_dealer && zmq_send(m_old_dealer, frame.data(), frame.size(), 0) >= 0;
    }
    // One frame, or several parts of one ZeroMQ message.
    bool Send(const std::vector<u8>& frame) { return SendParts({frame}); }
    bool SendParts(const std::vector<std::vector<u8>>& parts)
    {
        for (size_t i = 0; i < parts.size(); ++i)
        {
            const int flags = i + 1 < parts.size() ? ZMQ_SNDMORE : 0;
            if (zmq_send(m_dealer, parts[i].data(), parts[i].size(), flags) < 0)
                return false;
        }
        return true;
    }
    // A grid message from this peer: its two sender fields first.
    std::vector<u8> Message(i32 id, u8 type, std::vector<V> fields = {}, u32 ref = 0, u16 flags = 0,
                            const std::string& endpoint = std::string()) const
    {
        fields.insert(fields.begin(), {Str(MSGFIELD_NETWORK_ADDRESS, m_address),
                                       Str(MSGFIELD_NETWORK_ENDPOINT, endpoint.empty() ? m_endpoint : endpoint)});
        return Golden::Message(id, type, flags, fields, ref);
    }
    // Words relayed as custom text: an event any linked node hands on.
    std::vector<u8> Words(const std::string& words) const
    {
        return Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, {Str(MSGFIELD_CUSTOM_TEXT, words)});
    }
    std::vector<u8> Ping(u8 type, u32 ref = 0) const
    {
        return Message(MSGFIELD_NETWORK_PING_MSG, type, LinkFields({U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}), ref,
                       MSG_FLAG_QUIET);
    }

    // Plays a computer of this version: its pings and answers carry this
    // number for its link to the node (0: an earlier version, which has
    // none).
    u64 link = 0;
    // Answers none of the node's pings, as a computer that has not answered
    // the node in time takes nothing of it, until the node links anew.
    bool deaf = false;
    // Gives its link up and makes a new one, as such a computer does: a new
    // DEALER (the old one kept open for late frames) under a larger number.
    bool NewLink(const std::string& node_endpoint)
    {
        link = NextLinkNumber();
        m_new_link = true;
        return LinkAgain(node_endpoint);
    }
    static u64 NextLinkNumber()
    {
        static u64 last = 1000;
        return ++last;
    }
    // The largest link number of the node's pings received so far (of its
    // answers alone, when asked).
    u64 NodeLink(bool answers_only = false) const
    {
        u64 largest = 0;
        for (const std::vector<u8>& bytes : received)
        {
            const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
            u64 id = 0;
            if (bytes.size() >= sizeof(msg_t) && msg->field == MSGFIELD_NETWORK_PING_MSG &&
                (!answers_only || msg->type == MSG_TYPE_RESPONSE) && gridmsg_get(msg, MSGFIELD_NODE_LINK_ID, id) &&
                id > largest)
                largest = id;
        }
        return largest;
    }

    // Takes what has reached its ROUTER (routing identities dropped).
    void Drain()
    {
        TakeRouterFrames(m_router, m_at_start,
                         [&](const u8* data, size_t size) { received.emplace_back(data, data + size); });
    }
    // The pings received of a type, in order.
    std::vector<const msg_t*> Pings(u8 type) const
    {
        std::vector<const msg_t*> pings;
        for (const std::vector<u8>& bytes : received)
        {
            const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
            if (bytes.size() >= sizeof(msg_t) && msg->field == MSGFIELD_NETWORK_PING_MSG && msg->type == type)
                pings.push_back(msg);
        }
        return pings;
    }
    // The answer to a ping request: its reference number and timestamp.
    std::vector<u8> Answer(const msg_t* ping) const
    {
        u64 timestamp = 0;
        gridmsg_get(ping, MSGFIELD_NETWORK_TIMESTAMP, timestamp);
        return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE,
                       LinkFields({U64(MSGFIELD_NETWORK_TIMESTAMP, timestamp)}), ping->ref_num, MSG_FLAG_QUIET);
    }
    // Drains, and answers every ping request not answered yet; how many it
    // answered. A numbered peer that hears a ping of a new link of the node
    // (a number larger than the one it knew) gives its own link up first and
    // answers from a new one, as a computer of this version does; once it
    // has made a new link itself, it follows no more numbers (its link is
    // not answered yet, as a Pending link hears no such news).
    size_t AnswerPings()
    {
        Drain();
        // Its link is paired with the node's by the node's first answer.
        if (link && m_node_link == 0)
            m_node_link = NodeLink(true);
        const std::vector<const msg_t*> pings = Pings(MSG_TYPE_REQUEST);
        size_t answered = 0;
        for (; m_answered < pings.size(); ++m_answered)
        {
            u64 id = 0;
            if (link && gridmsg_get(pings[m_answered], MSGFIELD_NODE_LINK_ID, id) && id > m_node_link)
            {
                if (m_node_link != 0 && !m_new_link)
                {
                    NewLink(NodeEndpoint());
                    deaf = false;
                }
                m_node_link = id;
            }
            if (!deaf)
            {
                Send(Answer(pings[m_answered]));
                ++answered;
            }
        }
        return answered;
    }
    size_t Count(i32 id) const
    {
        size_t n = 0;
        for (const std::vector<u8>& bytes : received)
            n += bytes.size() >= sizeof(msg_t) && reinterpret_cast<const msg_t*>(bytes.data())->field == id;
        return n;
    }

    std::vector<std::vector<u8>> received;

private:
    std::string m_address;
    std::string m_endpoint;
    void* m_context = nullptr;
    void* m_router = nullptr;
    void* m_dealer = nullptr;
    void* m_old_dealer = nullptr; // the DEALER before the last LinkAgain
    bool m_bound = false;
    int m_send_limit = 1000; // ZeroMQ's own default
    bool m_at_start = true;
    size_t m_answered = 0; // ping requests answered so far
    u64 m_node_link = 0;   // the largest link number of the node's pings answered
    bool m_new_link = false; // it made a new link (NewLink)

    std::vector<V> LinkFields(std::vector<V> fields) const
    {
        if (link)
            fields.push_back(U64(MSGFIELD_NODE_LINK_ID, link));
        return fields;
    }
};

// A set clock and a peer that keeps time on it as a running computer does:
// each round is one tick of the node, the peer answering at once what the
// node asked and pinging it once a period, the clock moving on by the step.
struct SetClockRounds
{
    ptpsim::TestClock clock;
    u64 next_peer_ping = 0; // on the set clock; 0: the peer is silent
    u32 peer_ping_ref = 500;

    void Round(ScriptedPeer& peer, u64 step_us)
    {
        network_update();
        externalapi_update();
        grid_update();
        peer.AnswerPings();
        if (next_peer_ping && clock.ticks() >= next_peer_ping)
        {
            peer.Send(peer.Ping(MSG_TYPE_REQUEST, ++peer_ping_ref));
            next_peer_ping += GRID_PING_PERIOD_TICKS;
        }
        clock.advance_us(step_us);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Rounds (of 100 ms of set clock by default) until the condition holds
    // after one at least; false after the limit of real time.
    bool Rounds(ScriptedPeer& peer, const std::function<bool()>& done, u64 step_us = 100000, int limit_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        do
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            Round(peer, step_us);
        } while (!done());
        return true;
    }
};

// The process in its own namespace, the grid and the transport set up; the
// transport bound on 198.51.100.7 by Open.
struct NetworkFixture : GridFixture
{
    std::string namespace_error;

    void SetUp() override
    {
        ASSERT_TRUE(lumivane_test::EnterPrivateNetwork(&namespace_error)) << namespace_error;
        ASSERT_TRUE(lumivane_test::AddLocalAddress("lvtest0", std::string(NODE_ADDRESS) + "/24", &namespace_error))
            << namespace_error;
        std::string script;
        for (int i = 0; i <= PEER_ADDRESS_LAST - PEER_ADDRESS_FIRST; ++i)
            script += "ip addr add " + PeerAddress(i) + "/32 dev lvtest0 && ";
        ASSERT_EQ(lumivane_test::RunCommand({"sh", "-c", script + "true"}, &namespace_error), 0) << namespace_error;
        GridFixture::SetUp();
        Dispatch::List().clear();
        grid.hooks.dispatch = Dispatch::Record;
        network_initialise();
        externalapi_initialise();
    }
    void TearDown() override
    {
        externalapi_release();
        network_release();
        GridFixture::TearDown();
    }

    // The transport enabled on the address and port.
    static bool Open(const std::string& address = NODE_ADDRESS, int port = NODE_PORT)
    {
        networkoptions_t& options = *network_get_options();
        options.enable_network = true;
        stringbuffer_set(options.address, S(address));
        options.port = port;
        network_check_status();
        return network_get_status() == NETWORK_STATUS_READY;
    }
    static void Tick()
    {
        network_update();
        externalapi_update();
        grid_update();
    }
    static bool Until(const std::function<bool()>& done, int limit_ms = 10000)
    {
        return TickUntil(done, Tick, limit_ms);
    }
    // The peer bound where it listens and its DEALER linked to the node (it
    // is no node of the node's yet).
    static bool Reaches(ScriptedPeer& peer) { return peer.Bound() && peer.Link(NodeEndpoint()); }
    // A peer that spoke and answered the node's probe: a node linked to it,
    // Ready (for a peer of an earlier version, on that answer; for one that
    // numbers its links, once it has answered the node's link too, the node
    // having answered the ping it opened with from its link).
    static gridnode_t* LinkPeer(ScriptedPeer& peer)
    {
        EXPECT_TRUE(Reaches(peer));
        EXPECT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1)));
        EXPECT_TRUE(Until([&] {
            peer.AnswerPings();
            const gridnode_t* node = Node(peer.Address());
            return node && node->transport && node->status == GRIDNODE_STATUS_READY;
        }));
        return Node(peer.Address());
    }
    static gridnode_t* Node(const std::string& key)
    {
        for (u64 i = 0; i < grid_num_nodes(); ++i)
            if (Text(grid_get_node(i)->header.id) == key)
                return grid_get_node(i);
        return nullptr;
    }
};
} // namespace grid_test
