// The node transport on real libzmq, in a namespace of the test's own, with
// scripted peers on loopback addresses:
// - the status check: the address chosen, a foreign address, a link-local
//   one, no re-bind when nothing changed, switching off;
// - a peer that speaks is linked back (Pending) and a response makes it
//   Ready; silence drops it and the reconnect rule links it again, under the
//   set clock; a new endpoint of the same address replaces the stale link;
// - frames that are short, foreign, cut, corrupt or that name no proper
//   sender are skipped unread, and the frames after them still arrive;
// - a Removed node that speaks is linked again;
// - a peer that reads nothing never holds the tick: its messages are
//   dropped and counted;
// - the add-node command, and a 2 MiB frame arriving whole.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <memory>

namespace
{
using namespace grid_test;

const char* const PEER = "127.0.0.2";
const int PEER_PORT = 54600;

struct GridNetwork : NetworkFixture
{
    // Pings, silence and reconnection run on the set clock; ZeroMQ on its own.
    ptpsim::TestClock clock;

    // A peer linked both ways: it spoke, the node linked back to it.
    gridnode_t* LinkPeer(ScriptedPeer& peer)
    {
        EXPECT_TRUE(peer.Bound());
        EXPECT_TRUE(peer.Link(NodeEndpoint()));
        EXPECT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1)));
        EXPECT_TRUE(Until([&] { return Node(peer.Address()) && Node(peer.Address())->transport; }));
        return Node(peer.Address());
    }
};

TEST_F(GridNetwork, TheStatusCheckBindsTheChosenAddressOnce)
{
    struct case_t
    {
        const char* name;
        const char* why;
        const char* device_address; // CIDR added to the namespace, or null
        const char* option;         // the address option before the check
        network_status_t status;
        const char* option_after;
        const char* log;
    };
    const case_t cases[] = {
        {"empty option", "a node that was never configured takes the computer's address", nullptr, "",
         NETWORK_STATUS_READY, NODE_ADDRESS, "Waiting for GRID client connection on: tcp://198.51.100.7:54542"},
        {"a foreign address", "an address the computer does not have cannot be bound", nullptr, "198.51.100.99",
         NETWORK_STATUS_ERROR, "198.51.100.99", "Failed to bind network router socket: tcp://198.51.100.99:54542"},
        {"link-local only", "without a routable address nothing opens, but the option is filled and the user warned",
         "169.254.3.4/16", "", NETWORK_STATUS_CLOSED, "169.254.3.4",
         "Local IP address indicates possible problem with network connectivity: 169.254.3.4"},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        network_release();
        ASSERT_TRUE(lumivane_test::EnterPrivateNetwork(&namespace_error)) << namespace_error;
        const std::string cidr = c.device_address ? c.device_address : std::string(NODE_ADDRESS) + "/24";
        ASSERT_TRUE(lumivane_test::AddLocalAddress("lvcase0", cidr, &namespace_error)) << namespace_error;
        network_initialise();
        log.Clear();
        networkoptions_t& options = *network_get_options();
        options.enable_network = true;
        stringbuffer_set(options.address, S(c.option));
        network_check_status();
        EXPECT_EQ(network_get_status(), c.status);
        std::string listed;
        for (const std::string& line : log.Lines())
            if (line.find("Checking host address") != std::string::npos)
                listed += line + "\n";
        EXPECT_EQ(Text(options.address), c.option_after) << listed;
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
        EXPECT_EQ(network_get_nics().strings.count, 1u) << "loopback is never listed";
    }

    // Ready and unchanged: no listing, no re-bind.
    network_release();
    ASSERT_TRUE(lumivane_test::EnterPrivateNetwork(&namespace_error));
    ASSERT_TRUE(lumivane_test::AddLocalAddress("lvcase1", std::string(NODE_ADDRESS) + "/24", &namespace_error));
    network_initialise();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Text(grid.local_address), NODE_ADDRESS);
    EXPECT_EQ(Text(grid.local_node->endpoint), NodeEndpoint());
    log.Clear();
    network_check_status();
    EXPECT_EQ(log.Count("Checking host address"), 0u);
    EXPECT_EQ(network_get_status(), NETWORK_STATUS_READY);

    // Switched off: closed and unbound, and another peer may bind the port.
    network_get_options()->enable_network = false;
    network_check_status();
    EXPECT_EQ(network_get_status(), NETWORK_STATUS_CLOSED);
    EXPECT_EQ(network_get_port(), 0);
    EXPECT_TRUE(log.Contains("Closed endpoint for GRID client connections"));
    // ZeroMQ unbinds on its own thread, a moment after the close.
    EXPECT_TRUE(TickUntil([] { return ScriptedPeer(NODE_ADDRESS, NODE_PORT).Bound(); }, [] {}));
}

TEST_F(GridNetwork, APeerThatSpeaksIsLinkedAndItsResponseMakesItReady)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_EQ(Text(node->endpoint), peer.Endpoint());
    EXPECT_TRUE(node->is_remote);
    EXPECT_TRUE(log.Contains("Added new GRID node endpoint: tcp://127.0.0.2:54600"));
    ASSERT_EQ(Dispatch::Count(MSGFIELD_NETWORK_PING_MSG), 1u) << "the message that linked it is read";
    EXPECT_EQ(Dispatch::List()[0].sender, node);

    // The grid pings every linked node every 5 seconds: the ping reaches the
    // peer through the node's own DEALER, with this node's sender fields.
    clock.advance_us(GRID_PING_PERIOD_TICKS + 1);
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Count(MSGFIELD_NETWORK_PING_MSG) > 0;
    }));
    string_t address, endpoint;
    const msg_t* ping = reinterpret_cast<const msg_t*>(peer.received.front().data());
    ASSERT_TRUE(msg_validate(ping));
    ASSERT_TRUE(gridmsg_get(ping, MSGFIELD_NETWORK_ADDRESS, address));
    ASSERT_TRUE(gridmsg_get(ping, MSGFIELD_NETWORK_ENDPOINT, endpoint));
    EXPECT_EQ(Text(address), NODE_ADDRESS);
    EXPECT_EQ(Text(endpoint), NodeEndpoint());

    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_RESPONSE, ping->ref_num)));
    ASSERT_TRUE(Until([&] { return node->status == GRIDNODE_STATUS_READY; }));
    EXPECT_EQ(node->num_connections, 1);
}

TEST_F(GridNetwork, SilenceDropsALinkAndTheReconnectRuleLinksItAgain)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_RESPONSE, 1)));
    ASSERT_TRUE(Until([&] { return node->status == GRIDNODE_STATUS_READY; }));

    clock.advance_us(GRIDNODE_SILENCE_LIMIT_TICKS + 1);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
    EXPECT_EQ(node->transport, nullptr);
    EXPECT_TRUE(log.Contains("Disconnecting unresponsive node: tcp://127.0.0.2:54600"));
    EXPECT_TRUE(log.Contains("Disconnecting GRID node: tcp://127.0.0.2:54600"));

    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED) << "the reconnect delay has not passed";
    clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_TRUE(log.Contains("Reconnecting node: tcp://127.0.0.2:54600"));

    // The new link carries messages again: the ping of the new link arrives.
    peer.received.clear();
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Count(MSGFIELD_NETWORK_PING_MSG) > 0;
    }));
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_RESPONSE, 2)));
    ASSERT_TRUE(Until([&] { return node->status == GRIDNODE_STATUS_READY; }));
    EXPECT_EQ(node->num_connections, 2);
}

TEST_F(GridNetwork, ANewEndpointOfTheSameAddressReplacesTheStaleLink)
{
    ASSERT_TRUE(Open());
    ScriptedPeer before(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(before);
    ASSERT_NE(node, nullptr);
    // The same computer restarted on another port: its messages name it.
    ScriptedPeer after(PEER, PEER_PORT + 1);
    ASSERT_TRUE(after.Bound());
    ASSERT_TRUE(after.Link(NodeEndpoint()));
    ASSERT_TRUE(after.Send(after.Ping(MSG_TYPE_REQUEST, 1)));
    ASSERT_TRUE(Until([&] { return Text(node->endpoint) == after.Endpoint(); }));
    EXPECT_TRUE(log.Contains("Removing stale GRID node endpoint: tcp://127.0.0.2:54600"));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_EQ(grid_num_nodes(), 2u) << "one record for the address";
    ASSERT_TRUE(Until([&] {
        after.Drain();
        return after.Count(MSGFIELD_NETWORK_PING_MSG) > 0;
    }));
}

TEST_F(GridNetwork, FramesThatAreNotWholeMessagesFromAProperSenderAreSkippedUnread)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(peer.Link(NodeEndpoint()));
    log_enable(LOGLEVEL_TRACE, LOGMODULE_NETWORK, true);
    // Linked first, so that a case adds no record unless it slips through.
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1)));
    ASSERT_TRUE(Until([&] { return Node(PEER) && Node(PEER)->transport; }));

    const std::vector<u8> good = peer.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT,
                                              {Str(MSGFIELD_CUSTOM_TEXT, "after")});
    std::vector<u8> foreign = good;
    foreign[0] = 'X';
    std::vector<u8> cut = good;
    cut.resize(good.size() - 4);
    std::vector<u8> corrupt = good;
    // The first field's offset points past the message.
    const u32 past = static_cast<u32>(good.size() + 64);
    std::memcpy(&corrupt[12], &past, 4);
    const auto from = [&](const std::string& address, const std::string& endpoint) {
        return Golden::Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, 0,
                               {Str(MSGFIELD_NETWORK_ADDRESS, address), Str(MSGFIELD_NETWORK_ENDPOINT, endpoint)});
    };
    struct case_t
    {
        const char* name;
        const char* why;
        std::vector<std::vector<u8>> parts;
        bool logged; // the validation reports what is broken
        bool whole;  // a whole message: dumped before its sender is looked at
    };
    const std::vector<case_t> cases = {
        {"31 bytes", "shorter than a header", {std::vector<u8>(good.begin(), good.begin() + 31)}, false, false},
        {"empty", "an empty frame ends nothing: the loop goes on", {{}}, false, false},
        {"foreign marker", "not one of ours", {foreign}, false, false},
        {"cut", "shorter than the size its header claims", {cut}, false, false},
        {"corrupt", "a field chain that leaves the message is refused before a field is read", {corrupt}, true, false},
        {"no sender fields", "the sender cannot be named",
         {Golden::Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, 0, {Str(MSGFIELD_CUSTOM_TEXT, "x")})},
         false, true},
        {"address api", "a peer must not take the place of the external API's node", {from("api", peer.Endpoint())},
         false, true},
        {"address local", "nor that of this computer's node", {from("local", peer.Endpoint())}, false, true},
        {"our own address", "this computer never sends to itself: a frame naming it is a peer taking its place",
         {from(NODE_ADDRESS, peer.Endpoint())}, false, true},
        {"ipc endpoint", "a peer chooses no transport but TCP", {from(PEER, "ipc:///tmp/lumivane-test")}, false, true},
        {"host name endpoint", "names would be looked up", {from(PEER, "tcp://localhost:54600")}, false, true},
        {"port 0", "no port to link to", {from(PEER, "tcp://127.0.0.2:0")}, false, true},
        {"two parts, first short", "each part is a frame of its own: the short one is skipped",
         {std::vector<u8>(good.begin(), good.begin() + 8), foreign}, false, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Dispatch::List().clear();
        log.Clear();
        const u64 nodes = grid_num_nodes();
        ASSERT_TRUE(peer.SendParts(c.parts));
        ASSERT_TRUE(peer.Send(good));
        ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_RELAY_CUSTOM_TEXT_MSG) > 0; }))
            << "the good frame behind it arrives";
        EXPECT_EQ(Dispatch::List().size(), 1u) << "only the good frame is read";
        EXPECT_EQ(log.Count("Received network message:"), c.whole ? 2u : 1u)
            << "nothing of a frame that is not a whole message is dumped";
        EXPECT_EQ(log.Contains("Malformed msg"), c.logged);
        EXPECT_EQ(grid_num_nodes(), nodes) << "no record for a sender that was never read";
        EXPECT_EQ(Node("api"), nullptr);
    }
}

TEST_F(GridNetwork, ARemovedNodeThatSpeaksIsLinkedAgain)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    gridnode_remove(node);
    EXPECT_EQ(node->status, GRIDNODE_STATUS_REMOVED);
    EXPECT_EQ(node->transport, nullptr);
    clock.advance_us(10 * GRIDNODE_RECONNECT_DELAY_TICKS);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_REMOVED) << "the reconnect rule leaves it alone";

    Dispatch::List().clear();
    ASSERT_TRUE(peer.Send(peer.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, {Str(MSGFIELD_CUSTOM_TEXT, "back")})));
    ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_RELAY_CUSTOM_TEXT_MSG) > 0; }));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_NE(node->transport, nullptr);
    EXPECT_EQ(Dispatch::List()[0].sender, node);
}

TEST_F(GridNetwork, APeerThatReadsNothingNeverHoldsTheTick)
{
    ASSERT_TRUE(Open());
    struct case_t
    {
        const char* name;
        const char* why;
        bool listening;
        bool one_log_line; // nothing drains the queue, so the drops are one run
    };
    const case_t cases[] = {
        {"nobody listens", "the link's queue fills while it waits for a connection", false, true},
        {"it never reads", "the queues on both sides and the socket buffers fill", true, false},
    };
    int port = PEER_PORT;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        ++port;
        const std::string address = "127.0.0." + std::to_string(port - PEER_PORT + 2);
        std::unique_ptr<ScriptedPeer> deaf;
        if (c.listening)
        {
            deaf = std::make_unique<ScriptedPeer>(address, port, 1);
            ASSERT_TRUE(deaf->Bound());
        }
        gridnode_t* node = grid_find_node(S(address));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(network_connect_node(node, S("tcp://" + address + ":" + std::to_string(port))));
        log.Clear();
        node->bytes_out = 0;
        const u64 before = networkctx.num_dropped;
        ASSERT_TRUE(gridmsg_begin(MSGFIELD_RELAY_CUSTOM_TEXT_MSG));
        gridmsg_add(MSGFIELD_CUSTOM_TEXT, S(std::string(16384, 'x')));
        msg_t* msg = gridmsg_end();
        ASSERT_NE(msg, nullptr);
        msg->type = MSG_TYPE_EVENT;
        const int sends = 4000;
        for (int i = 0; i < sends; ++i)
            gridnode_send(node, msg);
        const u64 dropped = network_node_num_dropped(node);
        EXPECT_GT(dropped, 0u);
        EXPECT_EQ(networkctx.num_dropped - before, dropped);
        if (!c.listening)
        {
            // A dead peer's queue holds at most the link's limit, not
            // ZeroMQ's default of 1000 (about 1 GB of transfer chunks).
            EXPECT_LE(sends - static_cast<i64>(dropped), NETWORK_LINK_QUEUE_MESSAGES);
        }
        const size_t lines = log.Count("Dropping network messages to: tcp://" + address);
        if (c.one_log_line)
            EXPECT_EQ(lines, 1u) << "once per run of drops";
        else
        {
            EXPECT_GE(lines, 1u);
            EXPECT_LT(lines, dropped) << "not once per message";
        }
        EXPECT_EQ(node->bytes_out, static_cast<i32>(sends * msg->num_bytes)) << "every attempt is counted";
        gridnode_disconnect(node);
    }
}

TEST_F(GridNetwork, TheAddNodeCommandRefusesThisComputerAndLinksOthers)
{
    ASSERT_TRUE(Open());
    const u64 nodes = grid_num_nodes();
    network_add_node(S(NODE_ADDRESS));
    EXPECT_TRUE(log.Contains("Manually added GRID node clashes with local address: 198.51.100.7"));
    EXPECT_EQ(grid_num_nodes(), nodes);

    ScriptedPeer peer(PEER, NODE_PORT);
    ASSERT_TRUE(peer.Bound());
    network_add_node(S(PEER));
    gridnode_t* node = Node(PEER);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->is_manual);
    EXPECT_TRUE(log.Contains("Manually added GRID node: 127.0.0.2"));
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING) << "a new node is linked on the next tick";
    EXPECT_EQ(Text(node->endpoint), "tcp://127.0.0.2:54542") << "its address and this node's port";

    // Removed, then added again: back on the reconnect rule.
    gridnode_remove(node);
    network_add_node(S(PEER));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
    clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
}

TEST_F(GridNetwork, ANodeClaimingThisComputersAddressIsRemovedNotLinked)
{
    // Known from the database before the network chose its address.
    gridnode_t* node = grid_find_node(S(NODE_ADDRESS));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node, grid.local_node);
    ASSERT_TRUE(Open());
    EXPECT_FALSE(network_connect_node(node, S(NodeEndpoint())));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_REMOVED);
    EXPECT_TRUE(log.Contains("GRID node clashes with local address: 198.51.100.7"));
    EXPECT_FALSE(network_connect_node(grid.local_node, S(NodeEndpoint())));
}

TEST_F(GridNetwork, ALargeMessageArrivesWhole)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(peer.Link(NodeEndpoint()));
    const std::string text(2 * 1024 * 1024, 'z');
    Tick(); // the byte counters' 1 s period starts here, on the set clock
    ASSERT_TRUE(peer.Send(peer.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, {Str(MSGFIELD_CUSTOM_TEXT, text)})));
    ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_RELAY_CUSTOM_TEXT_MSG) > 0; }));
    string_t received;
    ASSERT_TRUE(gridmsg_get(Dispatch::List()[0].msg(), MSGFIELD_CUSTOM_TEXT, received));
    EXPECT_EQ(received.length, text.size());
    EXPECT_EQ(Node(PEER)->bytes_in, static_cast<i32>(Dispatch::List()[0].bytes.size()));
}
} // namespace
