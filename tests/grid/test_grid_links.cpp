// Node links under a set clock: the status of a link through connect,
// responses, silence, failures, removal and reconnection as one table;
// reference numbers; reading, injecting and relaying messages; the
// synchronisation check; the special nodes that never link.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <functional>

namespace
{
using namespace grid_test;

const char* const REMOTE = "198.51.100.9";

// A transport that counts its closings besides keeping what it is sent.
struct CountingLink : FakeLink
{
    int closed = 0;
    static void Close(gridnode_t* node) { ++static_cast<CountingLink*>(node->transport)->closed; }
    gridnode_t* Open()
    {
        node = grid_find_node(S(REMOTE));
        if (node)
            gridnode_connect(node, Send, Close, this, S(std::string("tcp://") + REMOTE + ":54542"));
        return node;
    }
};

// What the grid's dispatch was handed.
struct Dispatched
{
    static std::vector<std::pair<gridnode_t*, std::vector<u8>>>& List()
    {
        static std::vector<std::pair<gridnode_t*, std::vector<u8>>> list;
        return list;
    }
    static void Record(gridnode_t* sender, const msg_t* msg)
    {
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        List().emplace_back(sender, std::vector<u8>(bytes, bytes + msg->num_bytes));
    }
};

struct GridLinks : GridFixture
{
    ptpsim::TestClock clock;
    CountingLink link;

    void SetUp() override
    {
        GridFixture::SetUp();
        Dispatched::List().clear();
        grid.hooks.dispatch = Dispatched::Record;
    }

    static std::vector<u8> Message(i32 id, u8 type, std::vector<V> fields = {}, u32 ref = 0)
    {
        fields.insert(fields.begin(), {Str(MSGFIELD_NETWORK_ADDRESS, REMOTE),
                                       Str(MSGFIELD_NETWORK_ENDPOINT, std::string("tcp://") + REMOTE + ":54542")});
        return Golden::Message(id, type, 0, fields, ref);
    }
    static const msg_t* View(const std::vector<u8>& bytes) { return reinterpret_cast<const msg_t*>(bytes.data()); }
    // A ping answered: the response every link sees every five seconds.
    static std::vector<u8> Response(u32 ref = 1)
    {
        return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, {Bool(MSGFIELD_RESULT, true)}, ref);
    }
    // A ping sent on the node's link now, and the node's answer to it.
    std::vector<u8> Answer(gridnode_t* node)
    {
        const u32 ref = static_cast<u32>(node->next_msg_id);
        gridnode_send(node, gridmsg_ping_request());
        return Response(ref);
    }
};

TEST_F(GridLinks, TheLinkStatusFollowsResponsesSilenceAndTheUser)
{
    gridnode_t* node = grid_find_node(S(REMOTE));
    ASSERT_NE(node, nullptr);
    link.node = node;
    const u64 second = 1000000;
    struct step_t
    {
        const char* name;
        const char* why;
        std::function<void()> act;
        gridnode_status_t status;
        bool needs_reconnect;
        bool unresponsive;
        bool logging;
        i32 failures;
        i32 connections;
    };
    // A ping of the node, or its answer to one sent on the link.
    const auto read = [&](u8 type) {
        const u32 ref = static_cast<u32>(node->next_msg_id);
        if (type == MSG_TYPE_RESPONSE)
            gridnode_send(node, gridmsg_ping_request());
        const std::vector<u8> bytes =
            Message(MSGFIELD_NETWORK_PING_MSG, type, {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}, ref);
        EXPECT_TRUE(gridnode_read(node, View(bytes)));
    };
    const auto fail_pending = [&] {
        link.Open();
        clock.advance_us(30 * second + 1);
        EXPECT_TRUE(gridnode_is_unresponsive(node));
        gridnode_disconnect(node);
        clock.advance_us(5 * second + 1);
    };
    const gridnode_status_t disconnected = GRIDNODE_STATUS_DISCONNECTED, pending = GRIDNODE_STATUS_PENDING,
                            ready = GRIDNODE_STATUS_READY, removed = GRIDNODE_STATUS_REMOVED;
    const std::vector<step_t> steps = {
        {"new", "a new node's zero countdown has run out: linked on the next tick", [] {}, disconnected, true, false, true,
         0, 0},
        {"connected", "a link with a transport waits for a response", [&] { link.Open(); }, pending, false, false, true, 0, 0},
        {"a request from it", "requests do not prove the link works", [&] { read(MSG_TYPE_REQUEST); }, pending, false,
         false, true, 0, 0},
        {"30 s of silence", "exactly the limit is not past it", [&] { clock.advance_us(30 * second); }, pending, false,
         false, true, 0, 0},
        {"a tick more", "past the limit the network drops it", [&] { clock.advance_us(1); }, pending, false, true, true, 0,
         0},
        {"dropped", "a Pending link that failed; reconnection waits 5 s",
         [&] { gridnode_disconnect(node); }, disconnected, false, false, true, 1, 0},
        {"5 s later", "exactly the delay is not past it", [&] { clock.advance_us(5 * second); }, disconnected, false,
         false, true, 1, 0},
        {"a tick more", "time to link again", [&] { clock.advance_us(1); }, disconnected, true, false, true, 1, 0},
        {"second failure", "still logged", fail_pending, disconnected, true, false, true, 2, 0},
        {"third failure", "logging goes quiet", fail_pending, disconnected, true, false, false, 3, 0},
        {"a response", "Pending becomes Ready only on a response; logging returns",
         [&] {
             link.Open();
             read(MSG_TYPE_RESPONSE);
         },
         ready, false, false, true, 0, 1},
        {"another response", "Ready once: the link is counted once", [&] { read(MSG_TYPE_RESPONSE); }, ready, false, false,
         true, 0, 1},
        {"responses keep it alive", "each restarts the silence countdown",
         [&] {
             clock.advance_us(29 * second);
             read(MSG_TYPE_RESPONSE);
             clock.advance_us(29 * second);
         },
         ready, false, false, true, 0, 1},
        {"events only", "events do not keep a link alive",
         [&] {
             for (int i = 0; i < 4; ++i)
             {
                 clock.advance_us(10 * second);
                 read(MSG_TYPE_EVENT);
             }
         },
         ready, false, true, true, 0, 1},
        {"dropped when Ready", "not a failure", [&] { gridnode_disconnect(node); }, disconnected, false, false, true, 0, 1},
        {"removed", "the user took it out", [&] { gridnode_remove(node); }, removed, false, false, true, 0, 1},
        {"an hour later", "a Removed node is never linked again on its own", [&] { clock.advance_us(3600 * second); },
         removed, false, false, true, 0, 1},
        {"reconnected", "the user brings it back: linked 5 s later", [&] { gridnode_reconnect(node); }, disconnected,
         false, false, true, 0, 1},
        {"5 s and a tick later", "", [&] { clock.advance_us(5 * second + 1); }, disconnected, true, false, true, 0, 1},
        {"reconnected while Ready", "the link is taken down and made again later",
         [&] {
             link.Open();
             read(MSG_TYPE_RESPONSE);
             gridnode_reconnect(node);
         },
         disconnected, false, false, true, 0, 2},
    };
    for (const step_t& s : steps)
    {
        SCOPED_TRACE(std::string(s.name) + (*s.why ? std::string(": ") + s.why : ""));
        s.act();
        EXPECT_EQ(node->status, s.status);
        EXPECT_EQ(gridnode_needs_reconnect(node), s.needs_reconnect);
        EXPECT_EQ(gridnode_is_unresponsive(node), s.unresponsive);
        EXPECT_EQ(node->is_logging, s.logging);
        EXPECT_EQ(node->num_failures, s.failures);
        EXPECT_EQ(node->num_connections, s.connections);
    }
    // Every drop closed the transport it had.
    EXPECT_EQ(link.closed, 5);
}

TEST_F(GridLinks, ConnectingAndDisconnectingResetTheLink)
{
    Observer observer;
    gridnode_t* node = link.Open();
    gridnode_set_relay(node);
    EXPECT_EQ(grid.relay_node, node);
    node->is_syncing = true;
    node->sync_version = 4;
    node->bytes_in = 100;
    node->ping_ms = 12;
    std::vector<gridnode_t*> reset;
    static std::vector<gridnode_t*>* resets = nullptr;
    resets = &reset;
    grid.hooks.transfer_reset = [](gridnode_t* n) { resets->push_back(n); };

    observer.Clear();
    gridnode_disconnect(node);
    EXPECT_EQ(link.closed, 1);
    EXPECT_EQ(node->send, nullptr);
    EXPECT_EQ(node->disconnect, nullptr);
    EXPECT_EQ(node->transport, nullptr);
    EXPECT_EQ(node->bytes_in, 0);
    EXPECT_EQ(node->ping_ms, 0);
    EXPECT_EQ(grid.relay_node, nullptr); // no longer relayed to
    EXPECT_EQ(reset, std::vector<gridnode_t*>{node}); // its transfers go back to pending
    EXPECT_EQ(observer.Count("node_updated:" + std::string(REMOTE)), 1u);
    EXPECT_TRUE(node->is_remote);

    // A send to a node without a link does nothing.
    const size_t sent = link.sent.size();
    gridnode_send(node, gridmsg_detect_cameras_request());
    EXPECT_EQ(link.sent.size(), sent);

    // Linking again: not syncing, link number up, counters zero.
    const i32 connects = node->num_connects;
    link.Open();
    EXPECT_FALSE(node->is_syncing);
    EXPECT_EQ(node->sync_version, 0);
    EXPECT_EQ(node->num_connects, connects + 1);
    EXPECT_EQ(Text(node->endpoint), std::string("tcp://") + REMOTE + ":54542");
}

TEST_F(GridLinks, TheLocalAndApiNodesNeverLinkOverTheNetwork)
{
    gridnode_t* local = grid.local_node;
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    FakeLink api_link;
    gridnode_connect(api, FakeLink::Send, nullptr, nullptr, S("api"));
    api->transport = &api_link; // the API keeps its own record behind the callback
    EXPECT_EQ(api->status, GRIDNODE_STATUS_READY);
    EXPECT_FALSE(api->is_remote);
    clock.advance_us(3600000000ull);
    for (gridnode_t* node : {local, api})
    {
        SCOPED_TRACE(Text(node->header.id));
        EXPECT_FALSE(gridnode_is_unresponsive(node));
        EXPECT_FALSE(gridnode_needs_reconnect(node));
        gridnode_remove(node);
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
        gridnode_reconnect(node);
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
        // A response from a node without a transport changes nothing.
        const std::vector<u8> bytes = Response();
        EXPECT_TRUE(gridnode_read(node, View(bytes)));
        EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
    }
    gridnode_disconnect(local);
    EXPECT_EQ(local->status, GRIDNODE_STATUS_READY);
    EXPECT_EQ(Text(local->version), "v3.38");
    // The API node can be taken down (its interface closed).
    gridnode_disconnect(api);
    EXPECT_EQ(api->status, GRIDNODE_STATUS_DISCONNECTED);
    EXPECT_EQ(api->send, nullptr);
}

TEST_F(GridLinks, ReferenceNumbersCountPerLinkAndResponsesKeepTheirs)
{
    gridnode_t* node = link.Open();
    node->status = GRIDNODE_STATUS_READY; // answered: it carries every message
    CountingLink other_link;
    other_link.node = grid_find_node(S("198.51.100.10"));
    gridnode_connect(other_link.node, FakeLink::Send, nullptr, &other_link, S("tcp://198.51.100.10:54542"));
    link.sent.clear();
    other_link.sent.clear();
    const i32 first = node->next_msg_id;

    gridnode_send(node, gridmsg_detect_cameras_request());
    gridnode_send(node, gridmsg_relay_custom_text_event(S("hello")));
    std::vector<u8> response = Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, {Bool(MSGFIELD_RESULT, true)}, 77);
    gridnode_send(node, reinterpret_cast<msg_t*>(response.data()));
    gridnode_send(node, gridmsg_format_all_request());
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.Message(0)->ref_num, static_cast<u32>(first));
    EXPECT_EQ(link.Message(1)->ref_num, static_cast<u32>(first + 1)); // events are numbered too
    EXPECT_EQ(link.Message(2)->ref_num, 77u);                          // a response keeps its request's number
    EXPECT_EQ(link.Message(3)->ref_num, static_cast<u32>(first + 2)); // and takes none
    // A dropped link does not restart the count.
    gridnode_disconnect(node);
    link.Open();
    EXPECT_EQ(node->next_msg_id, first + 3);

    // One message to several nodes: each stamps its own number.
    link.sent.clear();
    other_link.sent.clear();
    node->next_msg_id = 40;
    other_link.node->next_msg_id = 3;
    grid.num_remote_nodes = 2;
    gridtask_ping();
    ASSERT_EQ(link.sent.size(), 1u);
    ASSERT_EQ(other_link.sent.size(), 1u);
    EXPECT_EQ(link.Message(0)->ref_num, 40u);
    EXPECT_EQ(other_link.Message(0)->ref_num, 3u);

    // A relay passes a message on untouched.
    std::vector<u8> event = Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, {}, 9);
    gridnode_relay(node, View(event));
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1], event);
    EXPECT_EQ(node->next_msg_id, 41);
}

// A link that has not answered yet (or no longer does) carries nothing but
// what proves it: anything else would wait in its queue and be carried out
// whenever the computer answers, late and out of turn. Once Ready it carries
// everything; lost, nothing at all.
TEST_F(GridLinks, ALinkCarriesOnlyPingsAndAnswersUntilItIsReady)
{
    gridnode_t* node = link.Open();
    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    struct case_t
    {
        const char* name;
        std::function<std::vector<u8>()> make;
        bool before_ready; // carried while the link is Pending
    };
    const auto copy = [](const msg_t* msg) {
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        return msg ? std::vector<u8>(bytes, bytes + msg->num_bytes) : std::vector<u8>();
    };
    const case_t cases[] = {
        {"a ping", [&] { return copy(gridmsg_ping_request()); }, true},
        {"a ping's answer",
         [] { return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, {Bool(MSGFIELD_RESULT, true)}, 5); }, true},
        {"another answer", [] { return Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, {}, 6); }, true},
        {"a shot", [&] { return copy(gridmsg_shoot_request(all)); }, false},
        {"a rename", [&] { return copy(gridmsg_rename_node_request(node, S("Away"))); }, false},
        {"an update", [] { return Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT); }, false},
        {"a synchronise request", [&] { return copy(gridmsg_synchronise_request()); }, false},
    };
    for (gridnode_status_t status : {GRIDNODE_STATUS_PENDING, GRIDNODE_STATUS_READY})
    {
        for (const case_t& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (status == GRIDNODE_STATUS_READY ? ", Ready" : ", Pending"));
            node->status = status;
            link.sent.clear();
            std::vector<u8> bytes = c.make();
            ASSERT_FALSE(bytes.empty());
            gridnode_send(node, reinterpret_cast<msg_t*>(bytes.data()));
            EXPECT_EQ(link.sent.size(), status == GRIDNODE_STATUS_READY || c.before_ready ? 1u : 0u);
        }
    }
    gridnode_disconnect(node);
    link.sent.clear();
    gridnode_send(node, gridmsg_ping_request());
    EXPECT_TRUE(link.sent.empty()) << "a lost link carries nothing";
    gridcameraselection_release(all);
}

TEST_F(GridLinks, ReadingCountsAndHandsOnOnlyWholeMessages)
{
    Observer observer;
    gridnode_t* node = link.Open();
    observer.Clear();

    // A field that claims more bytes than the message holds: refused, not
    // counted, not handled.
    std::vector<u8> corrupt = Answer(node);
    msgdata_t field;
    std::memcpy(&field, corrupt.data() + View(corrupt)->data_offset, sizeof(field));
    field.num_bytes = 4096;
    std::memcpy(corrupt.data() + View(corrupt)->data_offset, &field, sizeof(field));
    EXPECT_FALSE(gridnode_read(node, View(corrupt)));
    EXPECT_EQ(node->bytes_in, 0);
    EXPECT_TRUE(Dispatched::List().empty());
    EXPECT_EQ(observer.Count("node_updated:" + std::string(REMOTE)), 0u);
    // Yet the corrupt answer promoted the link before it was refused.
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);

    const std::vector<u8> good = Message(MSGFIELD_DETECT_CAMERAS_MSG, MSG_TYPE_REQUEST);
    EXPECT_TRUE(gridnode_read(node, View(good)));
    EXPECT_EQ(node->bytes_in, static_cast<i32>(good.size()));
    ASSERT_EQ(Dispatched::List().size(), 1u);
    EXPECT_EQ(Dispatched::List()[0].first, node);
    EXPECT_EQ(Dispatched::List()[0].second, good);
    EXPECT_EQ(observer.Count("node_updated:" + std::string(REMOTE)), 1u);
    EXPECT_FALSE(gridnode_read(nullptr, View(good)));
    EXPECT_FALSE(gridnode_read(node, nullptr));

    // Injecting goes straight to the dispatch: no count, no status change.
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_inject(api, View(good));
    ASSERT_EQ(Dispatched::List().size(), 2u);
    EXPECT_EQ(Dispatched::List()[1].first, api);
    EXPECT_EQ(api->bytes_in, 0);
    EXPECT_EQ(api->status, GRIDNODE_STATUS_DISCONNECTED);
    gridnode_inject(nullptr, View(good));
    EXPECT_EQ(Dispatched::List().size(), 2u);

    // The count stops at its largest value rather than wrapping.
    node->bytes_in = 0x7FFFFFF0;
    EXPECT_TRUE(gridnode_read(node, View(good)));
    EXPECT_EQ(node->bytes_in, 0x7FFFFFFF);
}

// What an earlier link asked, and what a node says before it has answered
// the link it has now, is not acted on: such bytes may have waited in a
// queue (a process stopped and let go, a cable plugged back) past the loss
// of the link they were sent on. An answer to an earlier link proves
// nothing and is not handled (a synchronise's state of then, a chunk); the
// node's requests and events wait for its answer to this link; its
// questions are answered at once, so that it can prove the link in turn.
TEST_F(GridLinks, WhatAnEarlierLinkAskedOrANodeSaysBeforeItAnswersIsNotActedOn)
{
    gridnode_t* node = link.Open();
    const std::vector<u8> earlier = Answer(node); // asked on the first link
    gridnode_disconnect(node);
    link.Open();
    struct case_t
    {
        const char* name;
        std::vector<u8> bytes;
        bool handled;
        gridnode_status_t after;
    };
    const case_t cases[] = {
        {"an answer to a ping of the earlier link", earlier, false, GRIDNODE_STATUS_PENDING},
        {"a synchronise's answer of the earlier link",
         Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, {I32(MSGFIELD_NODE_SYNC_VERSION, 4)}, 1), false,
         GRIDNODE_STATUS_PENDING},
        {"an answer to what no link asked", Response(0), false, GRIDNODE_STATUS_PENDING},
        {"a rename", Message(MSGFIELD_RENAME_CAMERA_MSG, MSG_TYPE_EVENT), false, GRIDNODE_STATUS_PENDING},
        {"a shot", Message(MSGFIELD_SHOOT_MSG, MSG_TYPE_REQUEST), false, GRIDNODE_STATUS_PENDING},
        {"an update", Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT), false, GRIDNODE_STATUS_PENDING},
        {"a ping: answered", Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST), true, GRIDNODE_STATUS_PENDING},
        {"a synchronise request: answered", Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST), true,
         GRIDNODE_STATUS_PENDING},
        {"the answer to this link's ping", Answer(node), true, GRIDNODE_STATUS_READY},
        {"a rename now", Message(MSGFIELD_RENAME_CAMERA_MSG, MSG_TYPE_EVENT), true, GRIDNODE_STATUS_READY},
        {"the earlier link's answer, even now", earlier, false, GRIDNODE_STATUS_READY},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dispatched::List().clear();
        EXPECT_TRUE(gridnode_read(node, View(c.bytes)));
        EXPECT_EQ(Dispatched::List().size(), c.handled ? 1u : 0u);
        EXPECT_EQ(node->status, c.after);
    }
    EXPECT_EQ(node->num_connections, 1) << "the earlier link's answer counted no link";
}

TEST_F(GridLinks, ASyncCheckAsksOnceForEachNewLinkNumber)
{
    gridnode_t* node = link.Open();
    // A link not Ready carries no request: none is left outstanding that
    // would keep the answer's own check from asking.
    link.sent.clear();
    gridnode_check_sync(node, 3);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(node->is_syncing);
    node->status = GRIDNODE_STATUS_READY; // the ping answer that reports a number proves the link
    struct case_t
    {
        const char* name;
        i32 reported;
        bool syncing_before;
        bool sends;
    };
    const std::vector<case_t> cases = {
        {"the number last recorded", 0, false, false},
        {"a new number", 3, false, true},
        {"again while the first is outstanding", 4, true, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = link.sent.size();
        EXPECT_EQ(node->is_syncing, c.syncing_before);
        gridnode_check_sync(node, c.reported);
        ASSERT_EQ(link.sent.size(), before + (c.sends ? 1 : 0));
        if (c.sends)
        {
            EXPECT_EQ(link.Message(before)->field, MSGFIELD_SYNCHRONISE_MSG);
            EXPECT_EQ(link.Message(before)->type, MSG_TYPE_REQUEST);
            bool local = false;
            EXPECT_TRUE(gridmsg_get(link.Message(before), MSGFIELD_NODE_SYNC_LOCAL, local));
            EXPECT_TRUE(local);
            EXPECT_TRUE(node->is_syncing);
        }
    }
    EXPECT_EQ(log.Count("Synchronising node: 198.51.100.9"), 1u);
    // The answer recorded the number: the same number asks nothing more.
    node->is_syncing = false;
    node->sync_version = 3;
    gridnode_check_sync(node, 3);
    EXPECT_EQ(link.sent.size(), 1u);
    gridnode_check_sync(nullptr, 5);
}

TEST_F(GridLinks, FlagSettersMarkTheNode)
{
    gridnode_t* node = grid_find_node(S(REMOTE));
    gridnode_set_private(node);
    gridnode_set_manual(node);
    EXPECT_TRUE(node->is_private);
    EXPECT_TRUE(node->is_manual);
    EXPECT_FALSE(node->is_relay);
    gridnode_set_relay(node);
    EXPECT_TRUE(node->is_relay);
    EXPECT_EQ(grid.relay_node, node);
    stringbuffer_set(grid.options.node_name, S("Studio"));
    gridnode_set_local(grid.local_node);
    EXPECT_EQ(Text(grid.local_node->name), "Studio");
    EXPECT_FALSE(grid.local_node->is_remote);
    // Null is harmless.
    gridnode_set_private(nullptr);
    gridnode_set_relay(nullptr);
    gridnode_set_manual(nullptr);
    gridnode_set_local(nullptr);
    gridnode_disconnect(nullptr);
    gridnode_reconnect(nullptr);
    gridnode_remove(nullptr);
    gridnode_relay(nullptr, nullptr);
    EXPECT_FALSE(gridnode_needs_reconnect(nullptr));
    EXPECT_FALSE(gridnode_is_unresponsive(nullptr));
    EXPECT_EQ(grid.relay_node, node);
}

TEST_F(GridLinks, ANewLinkPingsEveryNodeUnlessAMessageIsBeingHandled)
{
    link.Open();
    grid_update(); // counts the node
    link.sent.clear();
    CountingLink second;
    second.node = grid_find_node(S("198.51.100.10"));
    grid.from_remote = true;
    gridnode_connect(second.node, FakeLink::Send, nullptr, &second, S("tcp://198.51.100.10:54542"));
    grid.from_remote = false;
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(second.sent.empty());
    gridnode_disconnect(second.node);
    gridnode_connect(second.node, FakeLink::Send, nullptr, &second, S("tcp://198.51.100.10:54542"));
    ASSERT_EQ(link.Ids(), std::vector<i32>{MSGFIELD_NETWORK_PING_MSG});
    ASSERT_EQ(second.Ids(), std::vector<i32>{MSGFIELD_NETWORK_PING_MSG});
}
} // namespace

namespace
{
using namespace grid_test;

// The status period of the grid's options paces the pings and the silence
// limit together (a link silent for six periods is lost): test rigs shorten
// it to see a link drop in seconds. 0 is the default, 5 s and 30 s.
TEST_F(GridLinks, TheStatusPeriodPacesThePingsAndTheSilenceLimit)
{
    struct case_t
    {
        u32 period_ms;
        u64 ping_us;
        u64 silence_us;
    };
    const case_t cases[] = {{0, 5000000, 30000000}, {300, 300000, 1800000}, {2000, 2000000, 12000000}};
    for (const case_t& c : cases)
    {
        SCOPED_TRACE("status period " + std::to_string(c.period_ms) + " ms");
        grid.options.status_period_ms = c.period_ms;
        EXPECT_EQ(grid_status_period(), c.ping_us);
        gridnode_t* node = link.Open();
        ASSERT_NE(node, nullptr);
        grid_update(); // the ping of this tick
        link.sent.clear();
        clock.advance_us(c.ping_us);
        grid_update();
        EXPECT_TRUE(link.sent.empty()) << "exactly one period is not past it";
        clock.advance_us(1);
        grid_update();
        EXPECT_EQ(link.Ids(), std::vector<i32>{MSGFIELD_NETWORK_PING_MSG});

        ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
        clock.advance_us(c.silence_us);
        EXPECT_FALSE(gridnode_is_unresponsive(node)) << "exactly the limit is not past it";
        clock.advance_us(1);
        EXPECT_TRUE(gridnode_is_unresponsive(node));
        gridnode_disconnect(node);
    }
}

// A computer that has not answered a Ready link's pings for the silence
// limit less one status period may be about to be given up by the other
// side (its own countdown for this one runs from this one's last answer):
// it takes nothing more of the node. It gives the link up once the node has
// been as long silent too, since the node then takes nothing more of its
// own; or once the node is silent past the limit. Then it keeps quiet
// toward the node (nothing read, nothing said, no new link) until one
// period past the limit after its last answer: by then the node has surely
// given its link up too. A link given up longer after its last answer is
// not kept quiet.
TEST_F(GridLinks, ALinkNotAnsweredInTimeIsGivenUpAndKeptQuietUntilTheOtherSideHasGivenItUp)
{
    struct case_t
    {
        const char* name;
        u32 period_ms;
        u64 period_us;
        u64 given_up_after_us; // since this computer last answered the node, and heard from it
        u64 quiet_us;          // how long it then keeps quiet; 0: not at all
    };
    const u64 second = 1000000;
    const case_t cases[] = {
        {"not answered and silent for 25 s and a tick", 0, 5 * second, 25 * second + 1, 10 * second - 1},
        {"silent past the limit", 0, 5 * second, 30 * second + 1, 5 * second - 1},
        {"given up once the node surely has", 0, 5 * second, 35 * second, 0},
        {"a rig's 300 ms period", 300, 300000, 1500001, 599999},
        {"a 2 s period", 2000, 2 * second, 12 * second + 1, 2 * second - 1},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid.options.status_period_ms = c.period_ms;
        gridnode_t* node = link.Open();
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(gridnode_is_unanswered(node)) << "a Pending link takes nothing to be refused";
        ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
        ASSERT_EQ(node->status, GRIDNODE_STATUS_READY);
        // The node's ping answered, then not again, while it answers this
        // computer's pings.
        gridnode_send(node, gridmsg_ping_response(1, node, 7));
        const u64 threshold = 5 * c.period_us;
        clock.advance_us(threshold);
        EXPECT_FALSE(gridnode_is_unanswered(node)) << "exactly the limit less a period is not past it";
        ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
        clock.advance_us(1);
        EXPECT_TRUE(gridnode_is_unanswered(node));
        EXPECT_FALSE(gridnode_is_lost(node)) << "it answered a moment ago: it takes what this computer sends";
        gridnode_send(node, gridmsg_ping_response(1, node, 8));
        EXPECT_FALSE(gridnode_is_unanswered(node)) << "an answer puts it off again";

        // Then silent both ways.
        ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
        clock.advance_us(c.given_up_after_us);
        EXPECT_TRUE(gridnode_is_lost(node));
        gridnode_give_up(node);
        EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
        EXPECT_EQ(node->send, nullptr);
        EXPECT_FALSE(gridnode_is_lost(node));
        EXPECT_EQ(gridnode_is_quiet(node), c.quiet_us > 0);
        u64 elapsed = 0;
        if (c.quiet_us > 0)
        {
            clock.advance_us(c.quiet_us);
            EXPECT_TRUE(gridnode_is_quiet(node)) << "exactly the quiet is not past it";
            EXPECT_FALSE(gridnode_needs_reconnect(node)) << "not linked again while quiet";
            clock.advance_us(1);
            EXPECT_FALSE(gridnode_is_quiet(node));
            elapsed = c.quiet_us + 1;
        }
        if (elapsed <= GRIDNODE_RECONNECT_DELAY_TICKS)
            clock.advance_us(GRIDNODE_RECONNECT_DELAY_TICKS + 1 - elapsed);
        EXPECT_TRUE(gridnode_needs_reconnect(node)) << "linked again once quiet and the delay are over";
    }
    gridnode_t* local = grid.local_node;
    gridnode_give_up(local);
    EXPECT_FALSE(gridnode_is_quiet(local)) << "this computer's own node is never given up";
    EXPECT_FALSE(gridnode_is_lost(local));
    EXPECT_EQ(local->status, GRIDNODE_STATUS_READY);
    gridnode_give_up(nullptr);
    EXPECT_FALSE(gridnode_is_quiet(nullptr));
    EXPECT_FALSE(gridnode_is_unanswered(nullptr));
    EXPECT_FALSE(gridnode_is_lost(nullptr));
}
} // namespace

namespace
{
using namespace grid_test;

// A computer that numbers its links may answer this node's pings before it
// holds a link to this node at all: a computer started again without
// knowing it answers through its probe, and takes nothing this node asks
// until it has proven this node, linked back and had its own link answered.
// So a link to such a computer is Ready only once each side has answered a
// ping of the other's link, in either order; until then nothing but pings
// and answers goes to it, nothing it says but its questions is taken, and
// no countdown of not having answered it runs, however long it answers
// through its probe. Whatever this computer then sends comes behind its
// answer to the computer's link, over the same connection.
TEST_F(GridLinks, ALinkOfAComputerThatNumbersItsLinksIsReadyOnceEachSideHasAnsweredTheOther)
{
    grid.hooks.dispatch = gridmsg_handle;
    const u64 second = 1000000;
    const u32 probe_ref = 0x80000001u;
    // A ping of the computer, under its link's number (0: its probe's).
    const auto ping = [&](u64 link_id, u32 ref) {
        return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
                       {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), U64(MSGFIELD_NODE_LINK_ID, link_id)}, ref);
    };
    // Its answer to a ping of this node's, from its link or its probe.
    const auto answer = [&](u64 link_id, u32 ref) {
        return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE,
                       {Bool(MSGFIELD_RESULT, true), U64(MSGFIELD_NETWORK_TIMESTAMP, 1),
                        U64(MSGFIELD_NODE_LINK_ID, link_id)},
                       ref);
    };
    const auto answer_this_link = [&](gridnode_t* node, u64 link_id) {
        const u32 ref = static_cast<u32>(node->next_msg_id);
        gridnode_send(node, gridmsg_ping_request());
        return answer(link_id, ref);
    };
    const auto sent_pings = [&](u8 type) {
        size_t n = 0;
        for (size_t i = 0; i < link.sent.size(); ++i)
            n += link.Message(i)->field == MSGFIELD_NETWORK_PING_MSG && link.Message(i)->type == type;
        return n;
    };

    // Heard first: the link grew out of a probe, the computer answers it
    // through its own probe, then links and pings.
    gridnode_t* node = link.Open();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(gridnode_read(node, View(ping(0, 0x80000005u)))) << "its probe's ping";
    EXPECT_TRUE(node->pair.numbered);
    EXPECT_EQ(sent_pings(MSG_TYPE_RESPONSE), 1u) << "answered";
    gridnode_accept_answer(node, probe_ref);
    struct step_t
    {
        const char* name;
        std::function<void()> act;
        gridnode_status_t status;
    };
    const gridnode_status_t pending = GRIDNODE_STATUS_PENDING, ready = GRIDNODE_STATUS_READY;
    const std::vector<step_t> heard_first = {
        {"the answer to the probe's ping the link grew out of: not this link's",
         [&] { ASSERT_TRUE(gridnode_read(node, View(answer(0, probe_ref)))); }, pending},
        {"its answer to this link's ping, through its probe",
         [&] { ASSERT_TRUE(gridnode_read(node, View(answer_this_link(node, 0)))); }, pending},
        {"a minute of its answers through the probe: no countdown runs out",
         [&] {
             for (int i = 0; i < 12; ++i)
             {
                 clock.advance_us(5 * second);
                 ASSERT_TRUE(gridnode_read(node, View(answer_this_link(node, 0))));
                 EXPECT_FALSE(gridnode_is_unanswered(node));
                 EXPECT_FALSE(gridnode_is_lost(node));
             }
         },
         pending},
        {"a ping of its link, answered: an answer through the probe is no answer of that link, which is "
         "pinged at once",
         [&] {
             const size_t asked = sent_pings(MSG_TYPE_REQUEST);
             ASSERT_TRUE(gridnode_read(node, View(ping(500, 40))));
             EXPECT_EQ(sent_pings(MSG_TYPE_REQUEST), asked + 1);
         },
         pending},
        {"its answer from a link it gave up before: not this link's answer",
         [&] { ASSERT_TRUE(gridnode_read(node, View(answer_this_link(node, 499)))); }, pending},
        {"its answer from the link answered", [&] { ASSERT_TRUE(gridnode_read(node, View(answer_this_link(node, 500)))); },
         ready},
    };
    for (const step_t& s : heard_first)
    {
        SCOPED_TRACE(s.name);
        if (s.status == pending)
        {
            // Nothing is asked of it, and what it says is not taken.
            const size_t before = link.sent.size();
            EXPECT_FALSE(gridnode_is_linked(node));
            gridnode_send(node, gridmsg_detect_cameras_request());
            EXPECT_EQ(link.sent.size(), before);
        }
        s.act();
        EXPECT_EQ(node->status, s.status);
    }
    EXPECT_EQ(node->pair.paired, 500u) << "paired with the link it answered";
    EXPECT_TRUE(gridnode_is_linked(node));
    ASSERT_GE(link.sent.size(), 2u);
    EXPECT_GT(sent_pings(MSG_TYPE_RESPONSE), 1u) << "its link's ping answered first";
    EXPECT_EQ(link.Message(link.sent.size() - 1)->field, MSGFIELD_SYNCHRONISE_MSG) << "then synchronised";
    EXPECT_EQ(node->num_connections, 1);
    EXPECT_EQ(node->answered_timeout.timer.start, clock.ticks()) << "its countdown runs from that answer";

    // Answered first: its link's ping comes before its answer to this one.
    gridnode_disconnect(node);
    link.Open();
    link.sent.clear();
    const std::vector<step_t> answered_first = {
        {"a ping of its link, answered: this link is pinged at once",
         [&] {
             ASSERT_TRUE(gridnode_read(node, View(ping(600, 41))));
             EXPECT_EQ(sent_pings(MSG_TYPE_REQUEST), 1u);
         },
         pending},
        {"its next ping: answered, and nothing more asked",
         [&] {
             ASSERT_TRUE(gridnode_read(node, View(ping(600, 42))));
             EXPECT_EQ(sent_pings(MSG_TYPE_REQUEST), 1u);
         },
         pending},
        {"a late ping of a link it had before: answered, nothing changes",
         [&] {
             ASSERT_TRUE(gridnode_read(node, View(ping(500, 43))));
             EXPECT_EQ(node->pair.answered, 600u);
         },
         pending},
        {"a word of it before it has answered: not taken",
         [&] {
             Dispatched::List().clear();
             grid.hooks.dispatch = Dispatched::Record;
             ASSERT_TRUE(gridnode_read(node, View(Message(MSGFIELD_RENAME_CAMERA_MSG, MSG_TYPE_EVENT))));
             EXPECT_TRUE(Dispatched::List().empty());
             grid.hooks.dispatch = gridmsg_handle;
         },
         pending},
        {"its answer to this link's ping, from its link",
         [&] { ASSERT_TRUE(gridnode_read(node, View(answer_this_link(node, 600)))); }, ready},
    };
    for (const step_t& s : answered_first)
    {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(node->status, s.status);
    }
    EXPECT_EQ(node->pair.paired, 600u);
    EXPECT_EQ(node->num_connections, 2);
    EXPECT_EQ(link.Message(link.sent.size() - 1)->field, MSGFIELD_SYNCHRONISE_MSG) << "synchronised";

    // A computer of an earlier version (no link numbers): Ready on its
    // first answer, as it always was.
    gridnode_disconnect(node);
    link.Open();
    ASSERT_TRUE(gridnode_read(node, View(Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
                                                 {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}, 44))));
    EXPECT_FALSE(node->pair.numbered);
    ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
    EXPECT_EQ(node->status, GRIDNODE_STATUS_READY);
    gridnode_answered_link(nullptr, 1);
}
} // namespace

namespace
{
using namespace grid_test;

// A Ready link whose answers have stopped for two ping periods is asked
// nothing more until it answers again: what is asked then waits behind a
// connection the system may send again only once the computer has given
// the link up. An answer counts when it answers a ping sent within those
// two periods; one that comes late to a ping sent before them (held behind
// a cable pulled just as it went) does not. Pending, Disconnected, the
// local and the API's node are never overdue; an operation for every
// computer leaves an overdue one out.
TEST_F(GridLinks, ALinkThatHasAnsweredNothingForTwoPeriodsIsAskedNothing)
{
    grid.hooks.dispatch = gridmsg_handle;
    const u64 limit = GRIDNODE_OVERDUE_PERIODS * grid_status_period();
    gridnode_t* node = link.Open();
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(gridnode_is_overdue(node)) << "Pending";
    ASSERT_TRUE(gridnode_read(node, View(Answer(node))));
    node->status = GRIDNODE_STATUS_READY;
    // The node's answer to a ping sent at a moment of the wall clock.
    const auto answer_sent_at = [&](i64 sent) {
        const u32 ref = static_cast<u32>(node->next_msg_id);
        gridnode_send(node, gridmsg_ping_request());
        return Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE,
                       {Bool(MSGFIELD_RESULT, true), U64(MSGFIELD_NETWORK_TIMESTAMP, static_cast<u64>(sent))}, ref);
    };
    struct step_t
    {
        const char* name;
        std::function<void()> act;
        bool overdue;
    };
    const std::vector<step_t> steps = {
        {"answered just now", [&] { ASSERT_TRUE(gridnode_read(node, View(answer_sent_at(clock.wallclock_us())))); },
         false},
        {"silent for exactly two periods", [&] { clock.advance_us(limit); }, false},
        {"silent for a moment more", [&] { clock.advance_us(1); }, true},
        {"a late answer to a ping sent before the silence",
         [&] {
             ASSERT_TRUE(gridnode_read(
                 node, View(answer_sent_at(clock.wallclock_us() - static_cast<i64>(limit) - 1))));
         },
         true},
        {"an answer to a ping sent within the two periods",
         [&] {
             ASSERT_TRUE(gridnode_read(node, View(answer_sent_at(clock.wallclock_us() - static_cast<i64>(limit)))));
         },
         false},
        {"the answered ping's moment passes two periods, another answer just in",
         [&] {
             clock.advance_us(1);
             ASSERT_TRUE(gridnode_read(node, View(Response(node->next_msg_id - 1))));
         },
         true},
    };
    for (const step_t& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(gridnode_is_overdue(node), s.overdue);
        EXPECT_EQ(gridnode_answers(node), !s.overdue);
        EXPECT_TRUE(gridnode_is_linked(node)) << "still Ready: only not asked";
        // An operation for every computer reaches it only while it answers.
        link.sent.clear();
        grid_send_to_answering(gridmsg_detect_cameras_request());
        EXPECT_EQ(link.sent.size(), s.overdue ? 0u : 1u);
        stringbuffer_t why;
        stringbuffer_initialise(why);
        gridnode_describe_silence(why, node);
        EXPECT_EQ(Text(why).find("has answered nothing for") == 0, s.overdue) << Text(why);
        stringbuffer_release(why);
    }
    // A link made anew starts afresh; never the local or the API's node.
    gridnode_disconnect(node);
    EXPECT_FALSE(gridnode_is_overdue(node));
    link.Open();
    EXPECT_FALSE(gridnode_is_overdue(node)) << "Pending";
    EXPECT_EQ(node->answered_ping_sent, 0);
    clock.advance_us(10 * limit);
    EXPECT_FALSE(gridnode_is_overdue(grid.local_node));
    EXPECT_TRUE(gridnode_answers(grid.local_node));
    EXPECT_FALSE(gridnode_is_overdue(nullptr));
    EXPECT_FALSE(gridnode_answers(nullptr));
}
} // namespace
