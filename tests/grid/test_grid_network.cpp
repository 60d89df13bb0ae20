// The node transport on real libzmq, in a namespace of the test's own, with
// scripted peers on addresses of their own beside the node's:
// - the status check: the address chosen, a foreign address, a link-local
//   one, no re-bind when nothing changed, switching off;
// - a peer that speaks makes no record: it is probed, its pings answered
//   through the probe, and its answer links it (Ready); silence drops it and
//   the reconnect rule links it again, under the set clock; a new endpoint
//   of the same address replaces the stale link once it answers there, and
//   a probe nobody answers is freed;
// - frames that are short, foreign, cut, corrupt, that name no proper
//   sender or another computer than their TCP peer are skipped unread, and
//   the frames after them still arrive; a spoofing peer never moves another
//   node's link, and a flood of made-up senders makes no record;
// - a master's SetOptionsMsg with the validation texts that held nodes in
//   glibc for seconds to minutes is judged as it arrives, the link Ready;
// - a Removed node that speaks is linked again;
// - a peer that reads nothing never holds the tick: its messages are
//   dropped and counted; a link that cannot open is tried again after the
//   reconnect delay, and quietly from the third failure;
// - endpoints other nodes name are probed within bounds;
// - the add-node command, and a 2 MiB frame arriving whole.
#include "grid_network_fixture.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_validation_cases.h"

#include <climits>
#include <memory>

namespace
{
using namespace grid_test;

const std::string PEER = PeerAddress(0);
const int PEER_PORT = 54600;

struct GridNetwork : NetworkFixture
{
    // Pings, silence and reconnection run on the set clock; ZeroMQ on its own.
    ptpsim::TestClock clock;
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

// The node's own endpoint from its options: a port ZeroMQ would wrap or
// choose, or an address that is no node's, opens nothing (status error,
// nothing listening, one line that says why); what binds is logged as bound.
TEST_F(GridNetwork, APortOrAddressThatCannotBeBoundAsWrittenOpensNothing)
{
    const std::string refused = "Network endpoint refused, nothing opened: ";
    struct Case
    {
        std::string address;
        int port;
        std::string log;
        int wrapped; // a port nothing may listen on; 0: none
    };
    const Case cases[] = {
        {NODE_ADDRESS, 99999999,
         refused + "tcp://198.51.100.7:99999999 - the port must be a number from 1 to 65535", 57599},
        {NODE_ADDRESS, -1, refused + "tcp://198.51.100.7:-1 - the port must be a number from 1 to 65535", 65535},
        {NODE_ADDRESS, 0, refused + "tcp://198.51.100.7:0 - the port must be a number from 1 to 65535", 0},
        {NODE_ADDRESS, 65536, refused + "tcp://198.51.100.7:65536 - the port must be a number from 1 to 65535", 0},
        {"127.0.0.1", NODE_PORT,
         refused + "tcp://127.0.0.1:54542 - the address must be an IPv4 address other computers can reach", 0},
        {"lvtest0", NODE_PORT, refused + "tcp://lvtest0:54542 - the address must be", 0},
        {"*", NODE_PORT, refused + "tcp://*:54542 - the address must be", 0},
        {NODE_ADDRESS, NODE_PORT, "Waiting for GRID client connection on: tcp://198.51.100.7:54542", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
        log.Clear();
        const bool ready = Open(c.address, c.port);
        EXPECT_EQ(ready, c.port == NODE_PORT && c.address == NODE_ADDRESS);
        EXPECT_EQ(network_get_status(), ready ? NETWORK_STATUS_READY : NETWORK_STATUS_ERROR);
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
        EXPECT_EQ(log.Count("Network endpoint refused"), ready ? 0u : 1u);
        EXPECT_EQ(Listening(NODE_ADDRESS, NODE_PORT), ready);
        EXPECT_FALSE(Listening("127.0.0.1", NODE_PORT)) << "nothing on loopback";
        if (c.wrapped)
        {
            EXPECT_FALSE(Listening(NODE_ADDRESS, c.wrapped));
        }
    }
}

TEST_F(GridNetwork, APeerThatSpeaksIsProbedAndLinkedOnceItAnswers)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    ASSERT_TRUE(Reaches(peer));
    const u64 nodes = grid_num_nodes();
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 7)));
    // The node probes the endpoint the peer names: a ping first, then the
    // answer to the peer's own ping (so that the peer may prove the node).
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_RESPONSE).size() == 1;
    }));
    EXPECT_TRUE(network_is_probing(S(PEER), S(peer.Endpoint())));
    EXPECT_EQ(grid_num_nodes(), nodes) << "a sender is no node before it answers";
    EXPECT_EQ(Dispatch::List().size(), 0u) << "nothing of it is read";
    ASSERT_EQ(peer.received.size(), 2u);
    const msg_t* probe = reinterpret_cast<const msg_t*>(peer.received[0].data());
    EXPECT_EQ(probe->type, MSG_TYPE_REQUEST);
    const msg_t* answer = reinterpret_cast<const msg_t*>(peer.received[1].data());
    EXPECT_EQ(answer->ref_num, 7u);
    i32 version = 0;
    EXPECT_FALSE(gridmsg_get(answer, MSGFIELD_NODE_SYNC_VERSION, version)) << "no record yet to count the link";
    string_t address, endpoint;
    ASSERT_TRUE(gridmsg_get(probe, MSGFIELD_NETWORK_ADDRESS, address));
    ASSERT_TRUE(gridmsg_get(probe, MSGFIELD_NETWORK_ENDPOINT, endpoint));
    EXPECT_EQ(Text(address), NODE_ADDRESS);
    EXPECT_EQ(Text(endpoint), NodeEndpoint());

    // Its answer proves it: linked through the probe's socket, and Ready.
    ASSERT_TRUE(peer.Send(peer.Answer(probe)));
    ASSERT_TRUE(Until([&] { return Node(PEER) != nullptr; }));
    gridnode_t* node = Node(PEER);
    EXPECT_NE(node->transport, nullptr);
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
    EXPECT_EQ(node->num_connections, 1);
    EXPECT_EQ(Text(node->endpoint), peer.Endpoint());
    EXPECT_TRUE(node->is_remote);
    EXPECT_EQ(network_num_probes(), 0u);
    EXPECT_TRUE(log.Contains("Added new GRID node endpoint: tcp://" + PEER + ":54600"));
    ASSERT_EQ(Dispatch::Count(MSGFIELD_NETWORK_PING_MSG), 1u) << "the answer that linked it is read";
    EXPECT_EQ(Dispatch::List()[0].sender, node);
    // Its opening ping is answered once more from the link, with the link
    // number that starts its synchronisation.
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_RESPONSE).size() == 2;
    }));
    const msg_t* again = peer.Pings(MSG_TYPE_RESPONSE)[1];
    EXPECT_EQ(again->ref_num, 7u);
    ASSERT_TRUE(gridmsg_get(again, MSGFIELD_NODE_SYNC_VERSION, version));
    EXPECT_EQ(version, node->num_connects);

    // The grid pings every linked node every 5 seconds: the ping reaches the
    // peer through the node's own DEALER, with this node's sender fields.
    const size_t before = peer.Pings(MSG_TYPE_REQUEST).size();
    clock.advance_us(GRID_PING_PERIOD_TICKS + 1);
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_REQUEST).size() > before;
    }));
    const msg_t* ping = peer.Pings(MSG_TYPE_REQUEST).back();
    ASSERT_TRUE(msg_validate(ping));
    ASSERT_TRUE(peer.Send(peer.Answer(ping)));
    ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_NETWORK_PING_MSG) == 2; }));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
    EXPECT_EQ(node->num_connections, 1) << "later answers only keep it alive";
}

TEST_F(GridNetwork, AProbeNobodyAnswersIsFreedAndTheNextPingProbesAgain)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    ASSERT_TRUE(Reaches(peer));
    const u64 nodes = grid_num_nodes();
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1)));
    ASSERT_TRUE(Until([&] { return network_num_probes() == 1; }));
    // More frames while it is under way start nothing new.
    for (u32 i = 2; i < 20; ++i)
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, i)));
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_RESPONSE).size() == 19;
    })) << "each ping is answered through the one probe";
    EXPECT_EQ(peer.Pings(MSG_TYPE_REQUEST).size(), 1u) << "one probe, one ping";
    EXPECT_EQ(network_num_probes(), 1u);

    clock.advance_us(NETWORK_PROBE_TIMEOUT_TICKS);
    Tick();
    EXPECT_EQ(network_num_probes(), 1u) << "exactly the limit is not past it";
    clock.advance_us(1);
    Tick();
    EXPECT_EQ(network_num_probes(), 0u) << "freed, socket and all";
    EXPECT_EQ(grid_num_nodes(), nodes) << "and it never became a record";

    // Its next ping probes it again, and this time it answers.
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 20)));
    ASSERT_TRUE(Until([&] {
        peer.AnswerPings();
        return Node(PEER) && Node(PEER)->status == GRIDNODE_STATUS_READY;
    }));
    EXPECT_EQ(grid_num_nodes(), nodes + 1);
}

// A probe's one ping may go unanswered though the computer is there (the
// answer went over a link of the computer's that closed with it): the
// computer's ping that comes more than half a status period after the
// probe's ping is answered with the probe's ping once more, under a new
// number and with a new deadline, and the answer to that one proves the
// computer. A burst of pings asks nothing more.
TEST_F(GridNetwork, AProbeAsksAgainWithItsAnswerHalfAPeriodAfterItsPing)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    ASSERT_TRUE(Reaches(peer));
    const auto probe_pings = [&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_REQUEST);
    };
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, 1)));
    ASSERT_TRUE(Until([&] { return probe_pings().size() == 1; }));
    const u32 first = probe_pings()[0]->ref_num;
    EXPECT_GT(first, static_cast<u32>(INT_MAX)) << "numbered above every number a link gives";
    struct step_t
    {
        const char* name;
        u64 advance_us;
        size_t asked_again; // probe pings sent after the answer to the computer's ping
    };
    const u64 half = GRID_PING_PERIOD_TICKS / 2;
    const step_t steps[] = {
        {"at once", 0, 0},
        {"half a period on", half, 0},
        {"just past half a period", 1, 1},
        {"at once again", 0, 0},
    };
    u32 ref = 1;
    for (const step_t& s : steps)
    {
        clock.advance_us(s.advance_us);
        ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ++ref)));
        ASSERT_TRUE(Until([&] {
            peer.Drain();
            return peer.Pings(MSG_TYPE_RESPONSE).size() == ref;
        })) << s.name << ": each of its pings answered";
    }
    // A last ping, whose answer comes after whatever the probe sent before.
    ASSERT_TRUE(peer.Send(peer.Ping(MSG_TYPE_REQUEST, ++ref)));
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_RESPONSE).size() == ref;
    }));
    // What the probe sent, in its order: its pings after each answer.
    for (const step_t& s : steps)
    {
        const u32 answered = static_cast<u32>(&s - steps) + 2;
        size_t after = 0;
        bool counting = false;
        for (const std::vector<u8>& bytes : peer.received)
        {
            const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
            if (msg->type == MSG_TYPE_RESPONSE)
                counting = msg->ref_num == answered;
            else if (counting)
                ++after;
        }
        EXPECT_EQ(after, s.asked_again) << s.name;
    }
    ASSERT_EQ(probe_pings().size(), 2u);
    const u32 again = probe_pings()[1]->ref_num;
    EXPECT_NE(again, first);
    // The deadline runs from the ping sent again: a tick past the first
    // ping's, the probe is still under way.
    clock.advance_us(NETWORK_PROBE_TIMEOUT_TICKS - half);
    Tick();
    EXPECT_EQ(network_num_probes(), 1u) << "not freed at the first ping's deadline";
    // The answer to the first ping proves nothing now; the answer to the
    // one sent again does.
    const u64 refused = networkctx.num_refused;
    ASSERT_TRUE(peer.Send(peer.Answer(probe_pings()[0])));
    ASSERT_TRUE(Until([&] { return networkctx.num_refused > refused; }));
    EXPECT_EQ(Node(PEER), nullptr);
    ASSERT_TRUE(peer.Send(peer.Answer(probe_pings()[1])));
    ASSERT_TRUE(Until([&] { return Node(PEER) && Node(PEER)->transport; }));
}

TEST_F(GridNetwork, SilenceDropsALinkAndTheReconnectRuleLinksItAgain)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);

    clock.advance_us(GRIDNODE_SILENCE_LIMIT_TICKS + 1);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
    EXPECT_EQ(node->transport, nullptr);
    EXPECT_TRUE(log.Contains("Disconnecting unresponsive node: tcp://" + PEER + ":54600"));
    EXPECT_TRUE(log.Contains("Disconnecting GRID node: tcp://" + PEER + ":54600"));

    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED) << "the reconnect delay has not passed";
    clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1);
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_TRUE(log.Contains("Reconnecting node: tcp://" + PEER + ":54600"));

    // The new link carries messages again: the ping of the new link arrives,
    // and the answer to it is read at once (a known node, at its endpoint).
    const size_t before = peer.Pings(MSG_TYPE_REQUEST).size();
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.Pings(MSG_TYPE_REQUEST).size() > before;
    }));
    ASSERT_TRUE(peer.Send(peer.Answer(peer.Pings(MSG_TYPE_REQUEST).back())));
    ASSERT_TRUE(Until([&] { return node->status == GRIDNODE_STATUS_READY; }));
    EXPECT_EQ(node->num_connections, 2);
    EXPECT_EQ(network_num_probes(), 0u);
}

TEST_F(GridNetwork, ANewEndpointOfTheSameAddressReplacesTheStaleLinkOnceItAnswers)
{
    ASSERT_TRUE(Open());
    ScriptedPeer before(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(before);
    ASSERT_NE(node, nullptr);
    // The same computer restarted on another port: its messages name it.
    ScriptedPeer after(PEER, PEER_PORT + 1);
    ASSERT_TRUE(Reaches(after));
    ASSERT_TRUE(after.Send(after.Ping(MSG_TYPE_REQUEST, 1)));
    ASSERT_TRUE(Until([&] {
        after.Drain();
        return after.Pings(MSG_TYPE_RESPONSE).size() == 1;
    }));
    EXPECT_TRUE(network_is_probing(S(PEER), S(after.Endpoint())));
    EXPECT_EQ(Text(node->endpoint), before.Endpoint()) << "its word alone moves nothing";
    EXPECT_NE(node->transport, nullptr);
    EXPECT_FALSE(log.Contains("Removing stale GRID node endpoint"));

    ASSERT_TRUE(Until([&] {
        after.AnswerPings();
        return Text(node->endpoint) == after.Endpoint();
    }));
    EXPECT_TRUE(log.Contains("Removing stale GRID node endpoint: tcp://" + PEER + ":54600"));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY) << "its answer is read on the new link";
    EXPECT_EQ(grid_num_nodes(), 2u) << "one record for the address";
    EXPECT_EQ(network_num_probes(), 0u);
    // The probe's ping, then the ping of the new link, on the same socket.
    ASSERT_TRUE(Until([&] {
        after.Drain();
        return after.Pings(MSG_TYPE_REQUEST).size() >= 2;
    })) << "the new link carries the node's pings";
}

TEST_F(GridNetwork, FramesThatAreNotWholeMessagesFromAProperSenderAreSkippedUnread)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    // Linked first, so that a case adds no record unless it slips through.
    ASSERT_NE(LinkPeer(peer), nullptr);
    log_enable(LOGLEVEL_TRACE, LOGMODULE_NETWORK, true);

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
        {"port 0", "no port to link to", {from(PEER, "tcp://" + PEER + ":0")}, false, true},
        {"port 65536", "past the last port", {from(PEER, "tcp://" + PEER + ":65536")}, false, true},
        {"another computer's address", "a frame speaks only for its TCP peer: this one would take over that node",
         {from(PeerAddress(1), "tcp://" + PeerAddress(1) + ":54600")}, false, true},
        {"an endpoint on another computer", "the link would go to a computer that never spoke",
         {from(PEER, "tcp://" + PeerAddress(1) + ":54600")}, false, true},
        {"a loopback endpoint", "the link would reach this computer's own API socket",
         {from(PEER, "tcp://127.0.0.1:54544")}, false, true},
        {"a loopback address", "no peer speaks from loopback", {from("127.0.0.1", "tcp://127.0.0.1:54544")}, false,
         true},
        {"the unspecified address", "0.0.0.0 is dialled as this computer",
         {from("0.0.0.0", "tcp://0.0.0.0:54542")}, false, true},
        {"a zero byte after the address", "the same text to a reader that stops there: a second, dead record",
         {from(PEER + std::string(1, '\0'), peer.Endpoint())}, false, true},
        {"a zero byte after the endpoint", "nor may an endpoint hide anything",
         {from(PEER, peer.Endpoint() + std::string(1, '\0'))}, false, true},
        {"an IPv6 endpoint", "the grid's links are IPv4", {from(PEER, "tcp://[::1]:54600")}, false, true},
        {"a source part", "ZeroMQ would read it as where to connect from", {from(PEER, "tcp://" + PEER + ":1;" + NodeEndpoint().substr(6))},
         false, true},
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
        EXPECT_EQ(network_num_probes(), 0u) << "nor a probe";
        EXPECT_EQ(Text(Node(PEER)->endpoint), peer.Endpoint()) << "and the peer's link stays where it was";
        EXPECT_EQ(Node("api"), nullptr);
    }
}

// A master's SetOptionsMsg over a real link, carrying each validation text
// that held a node in glibc's compiler or matcher for seconds to minutes
// (one froze a node's interface thread for 37 s and both ends dropped the
// link): the bounded engine judges each on this node's thread as it is
// read, refused with its reason or taken, and the link stays Ready.
TEST_F(GridNetwork, AMastersSlowValidationTextsAreJudgedAsTheyArriveAndTheLinkHolds)
{
    ASSERT_TRUE(Open());
    ScriptedPeer peer(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(peer);
    ASSERT_NE(node, nullptr);
    grid.hooks.dispatch = Dispatch::RecordAndHandle;
    std::string kept = Text(grid.options.filename_validation);
    for (const lumivane_test::SlowValidation& c : lumivane_test::SlowValidations())
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        log.Clear();
        node->refusals = {}; // each refusal logged, not the peer's quota of them
        const size_t before = Dispatch::Count(MSGFIELD_SET_OPTIONS_MSG);
        ASSERT_TRUE(peer.Send(peer.Message(MSGFIELD_SET_OPTIONS_MSG, MSG_TYPE_REQUEST,
                                           {Str(MSGFIELD_GRID_FILENAME_VALIDATION, c.expression)})));
        ASSERT_TRUE(Until([&] {
            peer.AnswerPings();
            return Dispatch::Count(MSGFIELD_SET_OPTIONS_MSG) > before;
        }));
        if (!c.refusal)
            kept = c.expression;
        EXPECT_EQ(Text(grid.options.filename_validation), kept);
        EXPECT_EQ(log.Count("Option of node " + PEER + " not applied, GridFilenameValidation refused: \""),
                  c.refusal ? 1u : 0u);
        EXPECT_EQ(log.Count(std::string("\" - ") + (c.refusal ? c.refusal : "(none)")), c.refusal ? 1u : 0u);
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
    }
    EXPECT_NE(kept, "") << "the table takes some";
}

// A linked node's words are taken from the connection that answers for its
// link: after the peer linked anew and answered over its new connection,
// what its old connection still delivers is dropped (a question on it is
// still answered); a link silent past its limit is lost before anything
// more of it is read; and a link whose connection closes (the peer's
// process ended) is lost at once, long before its silence would tell.
TEST_F(GridNetwork, WhatAConnectionGivenUpDeliversIsDroppedAndAClosedOneIsLostAtOnce)
{
    ASSERT_TRUE(Open());
    auto peer = std::make_unique<ScriptedPeer>(PEER, PEER_PORT);
    gridnode_t* node = LinkPeer(*peer);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);
    const auto text = [&](const std::string& words) { return peer->Words(words); };
    const auto heard = [](const std::string& words) { return Dispatch::Heard(words); };
    ASSERT_TRUE(peer->Send(text("first")));
    ASSERT_TRUE(Until([&] { return heard("first") == 1; }));

    // The peer links anew and answers the node's ping over the new one.
    ASSERT_TRUE(peer->LinkAgain(NodeEndpoint()));
    grid_update();
    gridtask_ping();
    const size_t answers = Dispatch::Count(MSGFIELD_NETWORK_PING_MSG);
    ASSERT_TRUE(Until([&] {
        peer->AnswerPings();
        return Dispatch::Count(MSGFIELD_NETWORK_PING_MSG) > answers;
    }));
    // Words on the old connection, then a question there: once it is read,
    // the words before it have arrived too.
    const auto asked = [](u32 ref) {
        for (const Dispatch::Entry& entry : Dispatch::List())
            if (entry.msg()->field == MSGFIELD_NETWORK_PING_MSG && entry.msg()->type == MSG_TYPE_REQUEST &&
                entry.msg()->ref_num == ref)
                return true;
        return false;
    };
    ASSERT_TRUE(peer->SendOnOld(text("stale")));
    ASSERT_TRUE(peer->SendOnOld(peer->Ping(MSG_TYPE_REQUEST, 9)));
    ASSERT_TRUE(Until([&] { return asked(9); })) << "a question on the old connection is read";
    EXPECT_EQ(heard("stale"), 0u) << "the old connection no longer speaks for the link";
    ASSERT_TRUE(peer->Send(text("fresh")));
    ASSERT_TRUE(Until([&] { return heard("fresh") == 1; }));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);

    // Silent past the limit, then a word and a question: the link is lost
    // first, and the peer, which may still hold its own link, is neither
    // heard nor answered (an answer would keep its link alive) until it has
    // surely given its link up too: one status period past the limit after
    // the node last answered it. Its next question then links it anew.
    log.Clear();
    clock.advance_us(GRIDNODE_SILENCE_LIMIT_TICKS + 1);
    const u64 refused = networkctx.num_refused;
    ASSERT_TRUE(peer->Send(text("after the silence")));
    ASSERT_TRUE(peer->Send(peer->Ping(MSG_TYPE_REQUEST, 10)));
    ASSERT_TRUE(Until([&] { return networkctx.num_refused >= refused + 2; }));
    EXPECT_TRUE(log.Contains("Disconnecting unresponsive node: " + peer->Endpoint()));
    EXPECT_TRUE(gridnode_is_quiet(node));
    EXPECT_FALSE(asked(10)) << "its question is not answered while it may still hold its link";
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
    peer->Drain();
    for (const msg_t* answer : peer->Pings(MSG_TYPE_RESPONSE))
        EXPECT_NE(answer->ref_num, 10u) << "nothing is said to it either";
    clock.advance_us(GRID_PING_PERIOD_TICKS);
    EXPECT_FALSE(gridnode_is_quiet(node));
    ASSERT_TRUE(peer->Send(peer->Ping(MSG_TYPE_REQUEST, 11)));
    ASSERT_TRUE(Until([&] { return asked(11); }));
    EXPECT_EQ(heard("after the silence"), 0u);
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING) << "linked anew by its ping, not proven yet";
    ASSERT_TRUE(Until([&] {
        peer->AnswerPings();
        return node->status == GRIDNODE_STATUS_READY;
    }));

    // The peer's process ends: its system closes the connection.
    log.Clear();
    peer.reset();
    EXPECT_TRUE(Until([&] { return node->status == GRIDNODE_STATUS_DISCONNECTED; }))
        << "lost at once, the set clock's silence never running out";
    EXPECT_TRUE(log.Contains("GRID node closed its link: tcp://" + std::string(PEER)));
}

TEST_F(GridNetwork, ARemovedNodeThatSpeaksStaysRemoved)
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

    // Its ping is dropped unread: the user took it out of the grid, and only
    // the user brings it back (test_grid_network_hostile.cpp).
    Dispatch::List().clear();
    const u64 refused = networkctx.num_refused;
    ASSERT_TRUE(peer.Send(peer.Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST, {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)})));
    ASSERT_TRUE(Until([&] { return networkctx.num_refused > refused; }));
    EXPECT_EQ(Dispatch::Count(MSGFIELD_NETWORK_PING_MSG), 0u);
    EXPECT_EQ(node->status, GRIDNODE_STATUS_REMOVED);
    EXPECT_EQ(node->transport, nullptr);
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
        const std::string address = PeerAddress(port - PEER_PORT);
        std::unique_ptr<ScriptedPeer> deaf;
        if (c.listening)
        {
            deaf = std::make_unique<ScriptedPeer>(address, port, 1);
            ASSERT_TRUE(deaf->Bound());
        }
        gridnode_t* node = grid_find_node(S(address));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(network_connect_node(node, S("tcp://" + address + ":" + std::to_string(port))));
        node->status = GRIDNODE_STATUS_READY; // as after its answer: the link carries everything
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
    struct case_t
    {
        const char* name;
        const char* why;
        std::string text;
        const char* logged;
    };
    const std::vector<case_t> refused = {
        {"this computer", "a node never links to itself", NODE_ADDRESS,
         "Manually added GRID node clashes with local address: 198.51.100.7"},
        {"this computer with a zero byte after it", "a second, dead record of this computer",
         NODE_ADDRESS + std::string(1, '\0'), "Manually added GRID node is not the IPv4 address of another computer"},
        {"a host name", "names would be looked up", "camera-pc",
         "Manually added GRID node is not the IPv4 address of another computer: camera-pc"},
        {"loopback", "this computer's own sockets", "127.0.0.2",
         "Manually added GRID node is not the IPv4 address of another computer: 127.0.0.2"},
        {"an IPv6 address", "the grid's links are IPv4", "::1",
         "Manually added GRID node is not the IPv4 address of another computer: ::1"},
        {"a zero byte after it", "a second record of the same address for a reader that stops there",
         PEER + std::string(1, '\0'), "Manually added GRID node is not the IPv4 address of another computer"},
        {"an endpoint", "an address is asked for", "tcp://" + PEER + ":54542",
         "Manually added GRID node is not the IPv4 address of another computer"},
    };
    const u64 nodes = grid_num_nodes();
    for (const case_t& c : refused)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        log.Clear();
        network_add_node(S(c.text));
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        EXPECT_EQ(grid_num_nodes(), nodes);
    }

    // Blanks around an address are the user's typing, not part of it.
    ScriptedPeer peer(PEER, NODE_PORT);
    ASSERT_TRUE(peer.Bound());
    network_add_node(S(" " + PEER + "\t"));
    gridnode_t* node = Node(PEER);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->is_manual);
    EXPECT_TRUE(log.Contains("Manually added GRID node: " + PEER));
    Tick();
    EXPECT_EQ(node->status, GRIDNODE_STATUS_PENDING) << "a node the user added is linked on the next tick, unproven";
    EXPECT_EQ(Text(node->endpoint), "tcp://" + PEER + ":54542") << "its address and this node's port";
    // Its answer to the link's ping makes it Ready: no probe for a node the
    // user named.
    ASSERT_TRUE(peer.Link(NodeEndpoint()));
    ASSERT_TRUE(Until([&] {
        peer.AnswerPings();
        return node->status == GRIDNODE_STATUS_READY;
    }));
    EXPECT_EQ(network_num_probes(), 0u);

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
    ASSERT_NE(LinkPeer(peer), nullptr);
    Dispatch::List().clear();
    Tick(); // the byte counters' 1 s period starts here, on the set clock
    Node(PEER)->bytes_in = 0;
    const std::string text(2 * 1024 * 1024, 'z');
    ASSERT_TRUE(peer.Send(peer.Message(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, {Str(MSGFIELD_CUSTOM_TEXT, text)})));
    ASSERT_TRUE(Until([&] { return Dispatch::Count(MSGFIELD_RELAY_CUSTOM_TEXT_MSG) > 0; }));
    string_t received;
    ASSERT_TRUE(gridmsg_get(Dispatch::List()[0].msg(), MSGFIELD_CUSTOM_TEXT, received));
    EXPECT_EQ(received.length, text.size());
    EXPECT_EQ(Node(PEER)->bytes_in, static_cast<i32>(Dispatch::List()[0].bytes.size()));
}
} // namespace
