// The node transport against a hostile peer, on real libzmq in a namespace
// of the test's own (the same peers as test_grid_network.cpp):
// - a peer naming another node's address from its own socket moves nothing
//   of that node's link, and one naming loopback or another computer as its
//   endpoint is never dialled;
// - a flood of frames from made-up senders makes no record, opens no more
//   than one probe and writes a few log lines;
// - links that cannot be opened (no socket to be had, a refused endpoint)
//   are tried again only after the reconnect delay, and logged three times;
// - computers a linked node names are probed, within its share of the
//   probes, and linked once they answer; what it names wrongly is refused.
// The processes of the same findings (a node, a hostile peer, a real node
// started afterwards) are in test_grid_rig_hostile.cpp.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <dirent.h>

namespace
{
using namespace grid_test;

const std::string PEER = PeerAddress(0);
const std::string HOSTILE = PeerAddress(1);
const int PEER_PORT = 54600;
const int HOSTILE_PORT = 54610;

struct GridNetworkHostile : NetworkFixture
{
    ptpsim::TestClock clock;

    // Waits until the node has refused (or not yet proven) this many more frames.
    static bool Refused(u64 before, u64 count)
    {
        return Until([&] { return networkctx.num_refused >= before + count; });
    }
    static size_t OpenFiles()
    {
        size_t count = 0;
        if (DIR* dir = opendir("/proc/self/fd"))
        {
            while (readdir(dir))
                ++count;
            closedir(dir);
        }
        return count;
    }
};

TEST_F(GridNetworkHostile, APeerNamingAnotherNodeFromItsOwnSocketMovesNothing)
{
    ASSERT_TRUE(Open());
    ScriptedPeer b(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(b);
    ASSERT_NE(node, nullptr);
    const void* link = node->transport;
    ScriptedPeer hostile(HOSTILE, HOSTILE_PORT);
    ASSERT_TRUE(Reaches(hostile));
    const u64 nodes = grid_num_nodes();
    const auto as = [&](const std::string& address, const std::string& endpoint, i32 id, u8 type) {
        return Golden::Message(id, type, MSG_FLAG_QUIET,
                               {Str(MSGFIELD_NETWORK_ADDRESS, address), Str(MSGFIELD_NETWORK_ENDPOINT, endpoint),
                                U64(MSGFIELD_NETWORK_TIMESTAMP, 1)},
                               1);
    };
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<u8> frame;
    };
    const std::vector<case_t> cases = {
        {"B's address, the peer's endpoint", "re-pointed B's link to the peer",
         as(PEER, hostile.Endpoint(), MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE)},
        {"B's address, another port of B", "a new endpoint of B, claimed by someone else",
         as(PEER, "tcp://" + PEER + ":6000", MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST)},
        {"B's address, an event", "would be handled as B's",
         as(PEER, b.Endpoint(), MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT)},
        {"its own address, loopback endpoint", "pointed a DEALER at this computer's API socket",
         as(HOSTILE, "tcp://127.0.0.1:54544", MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST)},
        {"its own address, B's endpoint", "would have this node dial B for the peer",
         as(HOSTILE, b.Endpoint(), MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST)},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Dispatch::List().clear();
        const u64 refused = networkctx.num_refused;
        ASSERT_TRUE(hostile.Send(c.frame));
        ASSERT_TRUE(Refused(refused, 1));
        EXPECT_EQ(node->transport, link) << "B's link is the one it was";
        EXPECT_EQ(Text(node->endpoint), b.Endpoint());
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
        EXPECT_TRUE(Dispatch::List().empty()) << "nothing of it is read";
        EXPECT_EQ(grid_num_nodes(), nodes);
        EXPECT_EQ(network_num_probes(), 0u) << "and nothing is dialled";
    }
    EXPECT_FALSE(log.Contains("Removing stale GRID node endpoint"));
    EXPECT_TRUE(log.Contains("Ignoring a message naming GRID node " + PEER + " from " + HOSTILE));
    hostile.Drain();
    EXPECT_TRUE(hostile.received.empty()) << "the peer hears nothing back";
}

TEST_F(GridNetworkHostile, AFloodOfMadeUpSendersMakesNoRecordAndFewLogLines)
{
    ASSERT_TRUE(Open());
    ScriptedPeer hostile(HOSTILE, HOSTILE_PORT);
    ASSERT_TRUE(Reaches(hostile));
    const u64 nodes = grid_num_nodes();
    const size_t files = OpenFiles();
    const size_t lines = log.Lines().size();
    const u64 refused = networkctx.num_refused;
    // One-frame ping responses from 3,000 made-up addresses, then 1,000
    // naming the peer's own address at as many ports.
    const int made_up = 3000;
    const int ports = 1000;
    for (int i = 0; i < made_up; ++i)
    {
        const std::string address = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        ASSERT_TRUE(hostile.Send(Golden::Message(
            MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, MSG_FLAG_QUIET,
            {Str(MSGFIELD_NETWORK_ADDRESS, address), Str(MSGFIELD_NETWORK_ENDPOINT, "tcp://" + address + ":54542"),
             U64(MSGFIELD_NETWORK_TIMESTAMP, 1)},
            1)));
    }
    for (int i = 0; i < ports; ++i)
        ASSERT_TRUE(hostile.Send(hostile.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE,
                                                 {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}, 1, MSG_FLAG_QUIET,
                                                 "tcp://" + HOSTILE + ":" + std::to_string(20000 + i))));
    ASSERT_TRUE(Refused(refused, made_up + ports));
    EXPECT_EQ(grid_num_nodes(), nodes) << "no record for any of them";
    EXPECT_EQ(network_num_probes(), 1u) << "one probe for the one computer that really spoke";
    EXPECT_LE(OpenFiles(), files + 4) << "one DEALER socket at most";
    EXPECT_LE(log.Lines().size() - lines, 24u) << "a few lines, not one per frame";
    EXPECT_FALSE(log.Contains("Added new GRID node endpoint"));
}

TEST_F(GridNetworkHostile, ALinkThatCannotOpenIsTriedAfterTheDelayAndLoggedThreeTimes)
{
    // No socket beyond the ROUTER can be had: ZeroMQ answers "Too many open
    // files", as when a flood has taken every descriptor. (A context takes
    // its socket limit when its first socket is made.)
    ASSERT_EQ(zmq_ctx_set(network_get_zeromq(), ZMQ_MAX_SOCKETS, 1), 0);
    ASSERT_TRUE(Open());
    struct case_t
    {
        const char* name;
        const char* why;
        const char* endpoint; // stored for the node; null: its address and the port
        const char* logged;
    };
    const case_t cases[] = {
        {"no socket", "every tick retried every failed node and logged each failure", nullptr,
         "Failed to open network dealer socket: tcp://198.51.100.20:54542 - Too many open files"},
        {"a refused endpoint", "an endpoint on loopback is never dialled, and no more often than any other",
         "tcp://127.0.0.1:54544", "Refusing endpoint tcp://127.0.0.1:54544 of GRID node 198.51.100.21"},
    };
    int index = 0;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string address = PeerAddress(index++);
        network_add_node(S(address));
        gridnode_t* node = Node(address);
        ASSERT_NE(node, nullptr);
        if (c.endpoint)
            stringbuffer_set(node->endpoint, c.endpoint);
        log.Clear();
        int attempts = 0;
        for (int period = 0; period < 6; ++period)
        {
            // Many ticks within one reconnect delay: one attempt.
            for (int tick = 0; tick < 50; ++tick)
                Tick();
            ++attempts;
            EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
            EXPECT_EQ(node->transport, nullptr);
            clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1);
        }
        EXPECT_EQ(node->num_failures, attempts) << "one failure per reconnect delay, not per tick";
        EXPECT_EQ(log.Count(c.logged), static_cast<size_t>(GRIDNODE_LOGGED_FAILURES));
        EXPECT_FALSE(node->is_logging);
        gridnode_remove(node);
    }

    // A sender whose probe cannot be had: one line a status period, not one
    // a frame; the next period's line counts the failures of this one.
    ScriptedPeer peer(PeerAddress(2), PEER_PORT);
    ASSERT_TRUE(Reaches(peer));
    log.Clear();
    const u64 refused = networkctx.num_refused;
    for (u32 i = 0; i < 1000; ++i)
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, i + 1)));
    ASSERT_TRUE(Refused(refused, 1000));
    EXPECT_EQ(network_num_probes(), 0u);
    EXPECT_EQ(log.Count("Failed to open network dealer socket"), 1u) << "one line a status period";
    clock.advance_us(grid_status_period());
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1001)));
    ASSERT_TRUE(Refused(refused, 1001));
    EXPECT_EQ(log.Count("Failed to open network dealer socket"), 2u);
    EXPECT_EQ(log.Count("Too many open files (999 more since the last line)"), 1u);
}

TEST_F(GridNetworkHostile, ComputersALinkedNodeNamesAreProbedWithinItsShare)
{
    ASSERT_TRUE(Open());
    grid.hooks.dispatch = Dispatch::RecordAndHandle; // the handlers of node messages
    ScriptedPeer b(PEER, PEER_PORT);
    gridnode_t* node_b = LinkPeer(b);
    ASSERT_NE(node_b, nullptr);
    ScriptedPeer c(PeerAddress(2), PEER_PORT);
    ASSERT_TRUE(Reaches(c));
    const u64 nodes = grid_num_nodes();
    const auto endpoint_of = [&](const std::string& key, const std::string& endpoint) {
        return b.Message(MSGFIELD_NODE_ENDPOINT_MSG, MSG_TYPE_EVENT,
                         {Str(MSGFIELD_NODE_KEY, key), Str(MSGFIELD_NODE_ENDPOINT, endpoint)});
    };
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<u8> frame;
        const char* logged; // null: probed
    };
    const std::vector<case_t> refused = {
        {"a loopback endpoint", "never dialled", endpoint_of(PeerAddress(3), "tcp://127.0.0.1:54544"),
         "Ignoring endpoint tcp://127.0.0.1:54544 of GRID node 198.51.100.23 from node 198.51.100.20"},
        {"an endpoint of another computer", "a computer is probed only where it is",
         endpoint_of(PeerAddress(3), c.Endpoint()), "Ignoring endpoint tcp://198.51.100.22:54600 of GRID node"},
        {"an ipc endpoint", "no transport but TCP", endpoint_of(PeerAddress(3), "ipc:///tmp/lumivane"),
         "Ignoring endpoint ipc:///tmp/lumivane of GRID node"},
        {"a host name key", "names would be looked up and become keys", endpoint_of("camera-pc", "tcp://camera-pc:1"),
         "naming node \"camera-pc\""},
        {"a key with a zero byte", "a second, dead record of that computer",
         endpoint_of(PeerAddress(3) + std::string(1, '\0'), "tcp://" + PeerAddress(3) + ":54542"), "naming node"},
        {"the key api", "this computer's own node", endpoint_of("api", "tcp://" + PeerAddress(3) + ":54542"),
         "naming node \"api\""},
    };
    for (const case_t& x : refused)
    {
        SCOPED_TRACE(std::string(x.name) + ": " + x.why);
        // Each case its own sender count: the 1st refusal of a run is logged.
        node_b->refusals = {};
        log.Clear();
        ASSERT_TRUE(b.Send(x.frame));
        ASSERT_TRUE(Until([&] { return log.Contains(x.logged); })) << x.logged;
        EXPECT_EQ(network_num_probes(), 0u);
        EXPECT_EQ(grid_num_nodes(), nodes);
    }

    // A computer named rightly is probed, and linked once it answers.
    ASSERT_TRUE(b.Send(endpoint_of(c.Address(), c.Endpoint())));
    ASSERT_TRUE(Until([&] {
        c.AnswerPings();
        return Node(c.Address()) && Node(c.Address())->status == GRIDNODE_STATUS_READY;
    }));
    EXPECT_EQ(grid_num_nodes(), nodes + 1);

    // Made-up computers: B's share of the probes, no record, and freed.
    const int made_up = 40;
    for (int i = 0; i < made_up; ++i)
    {
        const std::string key = "203.0.113." + std::to_string(i + 1);
        ASSERT_TRUE(b.Send(endpoint_of(key, "tcp://" + key + ":54542")));
    }
    // Every one of them handled before the clock moves: one read later, a
    // leftover would be probed in the share the expiry frees.
    ASSERT_TRUE(b.Send(b.Words("end")));
    ASSERT_TRUE(Until([&] { return Dispatch::Heard("end") == 1; }));
    EXPECT_TRUE(log.Contains("its proposer's probes are all under way"));
    EXPECT_EQ(network_num_probes(), NETWORK_MAX_PROBES_PER_PROPOSER);
    EXPECT_EQ(grid_num_nodes(), nodes + 1);
    EXPECT_EQ(log.Count("Not probing GRID node"), 1u) << "24 refusals in one status period";
    // Another proposer still has its own share.
    network_propose_node(S("203.0.113.100"), S("tcp://203.0.113.100:54542"), Node(c.Address()));
    EXPECT_EQ(network_num_probes(), NETWORK_MAX_PROBES_PER_PROPOSER + 1);
    clock.advance_us(NETWORK_PROBE_TIMEOUT_TICKS + 1);
    Tick();
    EXPECT_EQ(network_num_probes(), 0u);
    EXPECT_EQ(grid_num_nodes(), nodes + 1);

    // B's own endpoint, said to be elsewhere: probed there, the link stays.
    ASSERT_TRUE(b.Send(b.Message(MSGFIELD_NODE_UPDATED_MSG, MSG_TYPE_EVENT,
                                 {Str(MSGFIELD_NODE_ENDPOINT, "tcp://" + PEER + ":6000")})));
    ASSERT_TRUE(Until([&] { return network_is_probing(S(PEER), S("tcp://" + PEER + ":6000")); }));
    EXPECT_EQ(Text(node_b->endpoint), b.Endpoint());
    EXPECT_EQ(node_b->status, GRIDNODE_STATUS_READY);
}
} // namespace

namespace
{
// A computer the user removed (to end its contest for a camera) stays out
// however often it pings and claims: none of its frames is read or
// answered and it is not linked again, until the user adds it again.
TEST_F(GridNetworkHostile, ARemovedComputerIsNeitherAnsweredNorLinkedAgainUntilAddedAgain)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    grid.hooks.dispatch = Dispatch::Record;
    gridtask_remove_node(node);
    ASSERT_EQ(node->status, GRIDNODE_STATUS_REMOVED);
    peer.Drain();
    const size_t handed_before = Dispatch::List().size();
    const u64 refused = networkctx.num_refused;
    const std::vector<u8> claim =
        peer.Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT,
                     {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Nikon|Z 9|7"),
                      Str(MSGFIELD_CAMERA_STATUS, "Ready")});
    // A minute of its pings and claims, over its old connection and a new one.
    for (int second = 0; second < 60; ++second)
    {
        if (second == 30)
            ASSERT_TRUE(peer.Link(NodeEndpoint()));
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, static_cast<u32>(100 + second))));
        ASSERT_TRUE(peer.Send(claim));
        clock.advance_us(1000000);
        ASSERT_TRUE(Refused(refused, 2 * static_cast<u64>(second + 1)));
        EXPECT_EQ(node->status, GRIDNODE_STATUS_REMOVED);
        EXPECT_EQ(node->transport, nullptr);
    }
    peer.Drain();
    size_t answered = 0;
    for (const msg_t* answer : peer.Pings(MSG_TYPE_RESPONSE))
        answered += answer->ref_num >= 100;
    EXPECT_EQ(answered, 0u) << "none of its pings answered";
    EXPECT_EQ(Dispatch::List().size(), handed_before) << "nothing of it handed to the grid";
    EXPECT_EQ(grid_lookup_camera(S("Nikon|Z 9|7")), nullptr);
    // The user adds it again: it is linked and answered as any computer.
    network_add_node(S(PEER));
    EXPECT_TRUE(Until([&] {
        clock.advance_us(100000);
        peer.AnswerPings();
        return node->status == GRIDNODE_STATUS_READY;
    }));
}

// A live-view frame over the cap is refused by the size its header
// announces: nothing of it is validated, handed to the grid or kept, and
// the camera keeps its last frame; a frame within the cap is kept as ever.
TEST_F(GridNetworkHostile, ALiveViewFrameOverTheCapIsRefusedByItsAnnouncedSizeUnread)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    peer.SetSendLimit(0);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    gridcamera_t* camera = AddCamera("Sony", "A1", "H100", node);
    ASSERT_NE(camera, nullptr);
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    const auto frame = [&](u64 bytes, u8 fill) {
        // Over the cap, a message that is only its header and its size: the
        // node must not read past the header, and a frame that size takes
        // long to encode.
        if (bytes > GRID_LIVEVIEW_MAX_FRAME_BYTES)
        {
            std::vector<u8> message = peer.Message(MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, {});
            message.resize(bytes, fill);
            reinterpret_cast<msg_t*>(message.data())->num_bytes = static_cast<u32>(bytes);
            return message;
        }
        std::vector<u8> jpeg(bytes, fill);
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        return peer.Message(MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT,
                            {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|H100"),
                             Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)});
    };
    struct case_t
    {
        const char* name;
        u64 bytes;
        bool kept;
    };
    const case_t cases[] = {
        {"a frame of 300 KB", 300 * 1024, true},
        {"a frame a byte over the message cap", GRID_LIVEVIEW_MAX_MESSAGE_BYTES + 1, false},
        {"a frame of 300 KB again", 300 * 1024, true},
    };
    u8 fill = 1;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const u64 refused = networkctx.num_refused;
        const size_t handed = Dispatch::Count(MSGFIELD_LIVEVIEW_UPDATED_MSG);
        const std::vector<u8> kept_before(camera->liveview_jpeg.data,
                                          camera->liveview_jpeg.data + camera->liveview_jpeg.num_bytes);
        ++fill;
        ASSERT_TRUE(peer.Send(frame(c.bytes, fill)));
        grid_update(); // a new stamp: one frame an update is kept
        if (c.kept)
        {
            ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_LIVEVIEW_UPDATED_MSG) == handed + 1; }));
            ASSERT_EQ(camera->liveview_jpeg.num_bytes, c.bytes);
            EXPECT_EQ(camera->liveview_jpeg.data[2], fill);
        }
        else
        {
            ASSERT_TRUE(Refused(refused, 1));
            EXPECT_EQ(Dispatch::Count(MSGFIELD_LIVEVIEW_UPDATED_MSG), handed) << "not handed to the grid";
            EXPECT_EQ(std::vector<u8>(camera->liveview_jpeg.data,
                                      camera->liveview_jpeg.data + camera->liveview_jpeg.num_bytes),
                      kept_before);
            EXPECT_TRUE(log.Contains("refused unread"));
        }
    }
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY) << "the link stays";
}
} // namespace
