// Pings, synchronisation and what another computer may not do, against a
// grid with two linked fake nodes (no cameras attached):
// - the ping round trip: the reply carries the asker's link count, and a
//   count other than the one held starts exactly one synchronise;
// - the synchronise answer with NodeSyncLocal true and false, and its
//   merging: only the updates an answer is made of are dispatched, and
//   never from an answer nested in another;
// - a peer names only known records in operations, cannot claim, rename or
//   overwrite this computer's records, nor move its photo folder; an owner
//   change of a photo being received restarts its copy; a remote frame is
//   stored without going on.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_transfer.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_temp_dir.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";

// The ids of the messages nested in a message, in order.
std::vector<i32> NestedIds(const msg_t* msg)
{
    std::vector<i32> ids;
    for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
        if (msgfield_get_type(field->field) == MSGDATA_TYPE_MSG)
            ids.push_back(reinterpret_cast<const msg_t*>(msgdata_payload(field))->field);
    return ids;
}

std::vector<i32> Repeat(i32 id, size_t n)
{
    return std::vector<i32>(n, id);
}

std::vector<i32> Join(std::initializer_list<std::vector<i32>> parts)
{
    std::vector<i32> all;
    for (const std::vector<i32>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The relay node's send callback: the ids it was handed.
struct Relayed
{
    static std::vector<i32>& Ids()
    {
        static std::vector<i32> ids;
        return ids;
    }
    static void Send(gridnode_t*, const msg_t* msg) { Ids().push_back(msg->field); }
};

struct GridDispatchSync : GridFixture
{
    FakeLink left;
    FakeLink right;

    void SetUp() override
    {
        GridFixture::SetUp();
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(left.Connect("198.51.100.2"), nullptr);
        ASSERT_NE(right.Connect("198.51.100.3"), nullptr);
        grid_update();
        Clear();
    }
    void Clear()
    {
        left.sent.clear();
        right.sent.clear();
    }
    static std::vector<u8> Event(i32 id, const std::vector<V>& fields)
    {
        return Golden::Message(id, MSG_TYPE_EVENT, 0, fields);
    }
    static std::vector<u8> Request(i32 id, const std::vector<V>& fields, u32 ref = 0)
    {
        return Golden::Message(id, MSG_TYPE_REQUEST, 0, fields, ref);
    }
};

TEST_F(GridDispatchSync, APingIsAnsweredAndANewLinkCountStartsOneSynchronise)
{
    // The request is answered with the asker's link count and the stamp.
    gridmsg_handle(left.node, View(Request(MSGFIELD_NETWORK_PING_MSG, {U64(MSGFIELD_NETWORK_TIMESTAMP, 123456789ull)}, 9)));
    ASSERT_EQ(left.Ids(), std::vector<i32>{MSGFIELD_NETWORK_PING_MSG});
    const msg_t* reply = left.Message(0);
    EXPECT_EQ(reply->type, MSG_TYPE_RESPONSE);
    EXPECT_EQ(reply->ref_num, 9u);
    EXPECT_EQ(reply->flags, MSG_FLAG_QUIET);
    u64 stamp = 0;
    i32 version = 0;
    bool result = false;
    EXPECT_TRUE(gridmsg_get(reply, MSGFIELD_NETWORK_TIMESTAMP, stamp) && stamp == 123456789ull);
    EXPECT_TRUE(gridmsg_get(reply, MSGFIELD_NODE_SYNC_VERSION, version) && version == left.node->num_connects);
    EXPECT_TRUE(gridmsg_get(reply, MSGFIELD_RESULT, result) && result);
    EXPECT_TRUE(right.sent.empty());

    // Without a stamp: logged, nothing answered.
    Clear();
    gridmsg_handle(left.node, View(Request(MSGFIELD_NETWORK_PING_MSG, {})));
    EXPECT_TRUE(left.sent.empty());
    EXPECT_TRUE(log.Contains("Ping does not contain timestamp"));

    // Replies: the round trip in milliseconds; the held count starts
    // nothing, another count exactly one synchronise until it is answered.
    const i64 now = time_get_wallclock();
    struct case_t
    {
        const char* name;
        i32 reported;
        size_t synchronises;
    };
    left.node->sync_version = 4;
    const case_t cases[] = {
        {"the count held", 4, 0},
        {"a new count", 5, 1},
        {"again while the first is outstanding", 5, 0},
        {"yet another count while outstanding", 6, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clear();
        gridmsg_handle(left.node, View(Golden::Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, MSG_FLAG_QUIET,
                                                       {Bool(MSGFIELD_RESULT, true),
                                                        U64(MSGFIELD_NETWORK_TIMESTAMP, static_cast<u64>(now - 250000)),
                                                        I32(MSGFIELD_NODE_SYNC_VERSION, c.reported)})));
        EXPECT_GE(left.node->ping_ms, 250);
        EXPECT_LT(left.node->ping_ms, 60000);
        const std::vector<i32> ids = left.Ids();
        EXPECT_EQ(static_cast<size_t>(std::count(ids.begin(), ids.end(), MSGFIELD_SYNCHRONISE_MSG)), c.synchronises);
    }
    EXPECT_TRUE(left.node->is_syncing);
    EXPECT_EQ(log.Count("Synchronising node: 198.51.100.2"), 1u);
}

TEST_F(GridDispatchSync, TheAnswerHoldsTheNodesAndEitherOurOwnOrEveryRecord)
{
    gridcamera_t* mine = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    gridcamera_t* gone = AddCamera("Canon", "EOS R5", "2", grid.local_node, GRIDCAMERA_STATUS_ABSENT);
    AddPhoto("my-photo", mine, grid.local_node);
    // Deleted here: another computer is not told of it (what it knew of it
    // it shows Deleted, as a photo an answer no longer names), so that an
    // answer grows with the photos a run keeps, not with those it made.
    AddPhoto("my-deleted-photo", mine, grid.local_node)->location = GRIDPHOTO_LOCATION_DELETED;
    gridcamera_t* theirs = AddCamera("Nikon", "Z 9", "3", left.node);
    AddPhoto("their-photo", theirs, left.node);
    gridnode_t* hidden = grid_find_node(S("198.51.100.9"));
    gridnode_set_private(hidden);
    gridnode_t* removed = grid_find_node(S("198.51.100.10"));
    removed->status = GRIDNODE_STATUS_REMOVED;
    (void)gone;

    struct case_t
    {
        const char* name;
        bool has_sync_local;
        bool sync_local;
        bool master;
        std::vector<i32> nested;
    };
    // Endpoints: local, left, right (not the private or the Removed node).
    const std::vector<i32> endpoints = Repeat(MSGFIELD_NODE_ENDPOINT_MSG, 3);
    const case_t cases[] = {
        {"between nodes: this node's own cameras (Absent too), photos not Deleted, and properties of those present",
         true, true,
         false,
         Join({endpoints, {MSGFIELD_NODE_UPDATED_MSG}, Repeat(MSGFIELD_CAMERA_UPDATED_MSG, 2),
               {MSGFIELD_PHOTO_UPDATED_MSG}, {MSGFIELD_PROPERTY_UPDATED_MSG}})},
        {"the API without NodeSyncLocal: every camera present, every photo", false, false, false,
         Join({endpoints, {MSGFIELD_NODE_UPDATED_MSG}, Repeat(MSGFIELD_CAMERA_UPDATED_MSG, 2),
               Repeat(MSGFIELD_PHOTO_UPDATED_MSG, 3), Repeat(MSGFIELD_PROPERTY_UPDATED_MSG, 2)})},
        {"NodeSyncLocal false said outright", true, false, false,
         Join({endpoints, {MSGFIELD_NODE_UPDATED_MSG}, Repeat(MSGFIELD_CAMERA_UPDATED_MSG, 2),
               Repeat(MSGFIELD_PHOTO_UPDATED_MSG, 3), Repeat(MSGFIELD_PROPERTY_UPDATED_MSG, 2)})},
        {"a master adds its options", true, true, true,
         Join({endpoints, {MSGFIELD_NODE_UPDATED_MSG, MSGFIELD_SET_OPTIONS_MSG}, Repeat(MSGFIELD_CAMERA_UPDATED_MSG, 2),
               {MSGFIELD_PHOTO_UPDATED_MSG}, {MSGFIELD_PROPERTY_UPDATED_MSG}})},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clear();
        grid.local_node->is_master = c.master;
        // Each case the node's first request of a status period: a sooner
        // one waits for the period's end.
        countdown_clear(left.node->sync_answered);
        const i32 before = left.node->num_connects;
        std::vector<V> fields;
        if (c.has_sync_local)
            fields.push_back(Bool(MSGFIELD_NODE_SYNC_LOCAL, c.sync_local));
        gridmsg_handle(left.node, View(Request(MSGFIELD_SYNCHRONISE_MSG, fields, 31)));
        ASSERT_EQ(left.Ids(), std::vector<i32>{MSGFIELD_SYNCHRONISE_MSG});
        const msg_t* answer = left.Message(0);
        EXPECT_EQ(answer->type, MSG_TYPE_RESPONSE);
        EXPECT_EQ(answer->ref_num, 31u);
        EXPECT_EQ(left.node->num_connects, before + 1) << "each request counts as a link";
        i32 version = 0;
        EXPECT_TRUE(gridmsg_get(answer, MSGFIELD_NODE_SYNC_VERSION, version) && version == before + 1);
        EXPECT_EQ(NestedIds(answer), c.nested);
        EXPECT_TRUE(right.sent.empty());
    }
}

TEST_F(GridDispatchSync, AComputerIsAnsweredOnceAPeriodItsLatestRequestAfterTheWait)
{
    ptpsim::TestClock clock;
    const u64 period = grid_status_period();
    // The reference numbers of the answers the node was sent, in order.
    const auto answers = [](const FakeLink& link) {
        std::vector<u32> refs;
        for (size_t i = 0; i < link.sent.size(); ++i)
            if (link.Message(i)->field == MSGFIELD_SYNCHRONISE_MSG && link.Message(i)->type == MSG_TYPE_RESPONSE)
                refs.push_back(link.Message(i)->ref_num);
        return refs;
    };
    const auto ask = [&](FakeLink& link, u32 ref) {
        gridmsg_handle(link.node, View(Request(MSGFIELD_SYNCHRONISE_MSG, {Bool(MSGFIELD_NODE_SYNC_LOCAL, true)}, ref)));
    };

    // A flood of requests: the first answered at once, none of the others
    // until the period has passed, then the latest, once.
    for (u32 ref = 1; ref <= 500; ++ref)
        ask(left, ref);
    EXPECT_EQ(answers(left), std::vector<u32>{1}) << "one answer of the node's whole state, not 500";
    clock.advance_us(period / 2);
    gridmsg_answer_waiting_synchronises();
    EXPECT_EQ(answers(left), std::vector<u32>{1}) << "within the period: still waiting";
    clock.advance_us(period);
    gridmsg_answer_waiting_synchronises();
    gridmsg_answer_waiting_synchronises();
    EXPECT_EQ(answers(left), (std::vector<u32>{1, 500})) << "the latest request, answered once";
    i32 version = 0;
    EXPECT_TRUE(gridmsg_get(left.Message(left.sent.size() - 1), MSGFIELD_NODE_SYNC_VERSION, version) &&
                version == left.node->num_connects);
    EXPECT_LE(log.Count("Synchronise request of node 198.51.100.2 waits"), 10u) << "logged sparingly";

    // Another computer is answered on its own count.
    ask(right, 7);
    EXPECT_EQ(answers(right), std::vector<u32>{7});

    // A request that waits while its asker links anew is dropped: it asks
    // again on the new link, whose answer its old request's would not be.
    Clear();
    ask(left, 600);
    EXPECT_TRUE(answers(left).empty());
    gridnode_connect(left.node, FakeLink::Send, nullptr, &left, S("tcp://198.51.100.2:54542"));
    left.node->status = GRIDNODE_STATUS_READY;
    clock.advance_us(period + 1);
    gridmsg_answer_waiting_synchronises();
    EXPECT_TRUE(answers(left).empty());
    ask(left, 601);
    EXPECT_EQ(answers(left), std::vector<u32>{601}) << "its period passed: answered at once";

    // The API asks on this computer's behalf: every request answered.
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
    ApiLink::Sent().clear();
    for (u32 ref = 1; ref <= 3; ++ref)
        gridmsg_handle(api, View(Request(MSGFIELD_SYNCHRONISE_MSG, {}, ref)));
    EXPECT_EQ(ApiLink::Ids(false), Repeat(MSGFIELD_SYNCHRONISE_MSG, 3));
}

// A peer telling a new synchronise version in every ping (one every ping
// period, for ten minutes) and answering each request with 5,000 cameras
// never named before: the first answer of its link is taken whole (5,000
// records); after it a new version is asked for again only after a wait
// that doubles (a ping period, two, four...), so that ten minutes make a
// handful of requests, not 120, and each answer asked again counts against
// the peer's room of new cameras (256 at once, 256 an hour, emptied by the
// whole answer): at most some 40 records made in ten minutes, not 50,000,
// and the heap grows by as little. Its link made again, its next version is asked
// for at once and that link's first answer is taken whole again.
TEST_F(GridDispatchSync, APeerTellingANewVersionEveryPingIsTakenWholeOnceALink)
{
    ptpsim::TestClock clock;
    const u64 period = grid_status_period();
    i32 version = 0;
    int answers = 0;
    size_t requests = 0;
    const int per_answer = 5000;
    // Every synchronise request left was sent since the last time,
    // answered with 5,000 cameras of new keys.
    const auto answer = [&]() {
        for (size_t i = 0; i < left.sent.size(); ++i)
        {
            const msg_t* msg = left.Message(i);
            if (msg->field != MSGFIELD_SYNCHRONISE_MSG || msg->type != MSG_TYPE_REQUEST)
                continue;
            ++requests;
            std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, version)};
            ++answers;
            for (int c = 0; c < per_answer; ++c)
                fields.push_back(Nested(MSGFIELD_CAMERA_UPDATED_MSG,
                                        {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                         Str(MSGFIELD_CAMERA_KEY, "Sony|A1|" + std::to_string(answers) + "-" +
                                                                      std::to_string(c)),
                                         Str(MSGFIELD_CAMERA_STATUS, "Ready")}));
            gridmsg_handle(left.node,
                           View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields, msg->ref_num)));
        }
        left.sent.clear();
    };
    // A ping of left's telling a version never told before.
    const auto ping = [&]() {
        gridmsg_handle(left.node, View(Request(MSGFIELD_NETWORK_PING_MSG,
                                               {U64(MSGFIELD_NETWORK_TIMESTAMP, 1), I32(MSGFIELD_NODE_SYNC_VERSION,
                                                                                        ++version)})));
        answer();
    };
    ping();
    ASSERT_EQ(requests, 1u);
    EXPECT_EQ(grid_num_cameras(), u64(per_answer)) << "the link's first answer, taken whole";
    TrackingAllocator heap;
    const u64 cameras = grid_num_cameras();
    for (u64 t = 0; t < 600 * 1000000ull; t += period)
    {
        clock.advance_us(period);
        ping();
        grid_update();
    }
    // Asked again after 1, 2, 4... periods: 7 times in ten minutes.
    EXPECT_GE(requests, 5u);
    EXPECT_LE(requests, 9u) << "not once a ping";
    const u64 made = grid_num_cameras() - cameras;
    EXPECT_LE(made, GRID_KEEP_CAMERAS_PER_HOUR / 6 + 1) << "ten minutes of the room, after the whole answer emptied it";
    EXPECT_GE(made, 1u) << "an answer asked again takes what the room holds";
    EXPECT_LT(heap.LiveBytes(), 4u * 1048576) << "the heap grows by those records alone";
    EXPECT_GT(left.node->num_keys_refused, 20000u);
    EXPECT_GT(left.node->cameras_owed, 0u);
    // The link made again: its next version is asked for at once, and
    // that first answer of the new link is taken whole.
    gridnode_connect(left.node, FakeLink::Send, nullptr, &left, S("tcp://198.51.100.2:54542"));
    left.node->status = GRIDNODE_STATUS_READY;
    left.sent.clear();
    const size_t asked = requests;
    const u64 before = grid_num_cameras();
    clock.advance_us(1);
    ping();
    EXPECT_EQ(requests, asked + 1);
    EXPECT_EQ(grid_num_cameras(), before + per_answer);
    EXPECT_EQ(left.node->cameras_owed, 0u) << "what was owed came with the whole answer";
}

TEST_F(GridDispatchSync, AnAnswerIsMergedAsIfItsUpdatesCameOneByOne)
{
    // What left would answer: its camera and photo, built by this grid's
    // own builders on a scratch grid record, then taken as left's answer.
    gridcamera_t* camera = AddCamera("Nikon", "Z 9", "3", nullptr);
    stringbuffer_set(camera->name, S("Back"));
    const std::vector<u8> camera_update = Copy(gridmsg_camera_updated_event(camera));
    auto nested = [](const std::vector<u8>& bytes) {
        // The top-level update, stripped of its sender fields, as a nested V.
        std::vector<V> children;
        const msg_t* msg = View(bytes);
        for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
        {
            if (field->field == MSGFIELD_NETWORK_ADDRESS || field->field == MSGFIELD_NETWORK_ENDPOINT)
                continue;
            const u8* payload = msgdata_payload(field);
            children.push_back(Bytes(field->field, std::vector<u8>(payload, payload + field->num_bytes)));
        }
        return children;
    };
    const std::vector<V> camera_fields = nested(camera_update);
    grid.local_node->cameras.count = 0; // the scratch camera is nobody's
    gridnode_link_camera(nullptr, camera);

    left.node->is_syncing = true;
    Observer observer;
    const std::vector<u8> answer = Golden::Message(
        MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0,
        {Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, 3),
         Nested(MSGFIELD_CAMERA_UPDATED_MSG, camera_fields),
         // Not an update: an operation hidden in an answer is not carried out.
         Nested(MSGFIELD_SHOOT_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "All")}),
         Nested(MSGFIELD_SET_SEQUENCE_NUM_MSG, {I32(MSGFIELD_GRID_SEQUENCE_NUM, 99)}),
         // An answer inside an answer is not opened.
         Nested(MSGFIELD_SYNCHRONISE_MSG,
                {I32(MSGFIELD_NODE_SYNC_VERSION, 77),
                 Nested(MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_NAME, "Nested twice")})}),
         // A field that says one id and holds another message.
         Bytes(MSGFIELD_NODE_UPDATED_MSG,
               Golden::Message(MSGFIELD_SHOOT_MSG, MSG_TYPE_REQUEST, 0, {Str(MSGFIELD_CAMERA_SELECTION, "All")})),
         Nested(MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_NAME, "Left")})},
        5);
    ASSERT_TRUE(msg_validate(View(answer)));
    const i32 sequence = grid.sequence_num;
    gridmsg_handle(left.node, View(answer));
    EXPECT_FALSE(left.node->is_syncing);
    EXPECT_EQ(left.node->sync_version, 3);
    EXPECT_TRUE(grid.dirty);
    EXPECT_EQ(camera->node, left.node) << "the answer's camera belongs to the node that answered";
    EXPECT_EQ(Text(camera->name), "Back");
    EXPECT_EQ(Text(left.node->name), "Left");
    EXPECT_EQ(grid.sequence_num, sequence) << "an operation nested in an answer is skipped";
    EXPECT_TRUE(right.sent.empty()) << "nothing received is sent on";
    EXPECT_EQ(grid.dispatch_depth, 0);
    EXPECT_FALSE(grid.from_remote);
}

// A node answers with every camera it has: one it had before and no
// longer names (its program started anew without it) leaves the Ready
// state here, told to the observers and the API's subscribers, while the
// other nodes learn it from that node. Only a whole answer (one that
// reports the link number) says so.
TEST_F(GridDispatchSync, ACameraANodeNoLongerNamesInItsAnswerIsLost)
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, Relayed::Send, nullptr, nullptr, S("api"));
    gridnode_set_private(api);
    gridnode_set_relay(api);
    gridcamera_t* kept = AddCamera("Nikon", "Z 9", "1", left.node);
    gridcamera_t* gone = AddCamera("Nikon", "Z 9", "2", left.node);
    gridcamera_t* lost_before = AddCamera("Nikon", "Z 9", "3", left.node, GRIDCAMERA_STATUS_LOST);
    gridcamera_t* others = AddCamera("Nikon", "Z 9", "4", right.node);
    const std::vector<V> named = {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, Key(kept)),
                                  Str(MSGFIELD_CAMERA_STATUS, "Ready")};
    for (bool whole : {false, true})
    {
        SCOPED_TRACE(whole ? "a whole answer" : "an answer without its link number");
        std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), Nested(MSGFIELD_CAMERA_UPDATED_MSG, named)};
        if (whole)
            fields.insert(fields.begin() + 1, I32(MSGFIELD_NODE_SYNC_VERSION, 3));
        Clear();
        Relayed::Ids().clear();
        Observer observer;
        gridmsg_handle(left.node, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields, 5)));
        EXPECT_EQ(kept->status, GRIDCAMERA_STATUS_READY);
        EXPECT_EQ(gone->status, whole ? GRIDCAMERA_STATUS_LOST : GRIDCAMERA_STATUS_READY);
        EXPECT_EQ(gone->node, left.node) << "still the node's, as it was when last seen";
        EXPECT_EQ(lost_before->status, GRIDCAMERA_STATUS_LOST);
        EXPECT_EQ(others->status, GRIDCAMERA_STATUS_READY) << "another node's answer says nothing of it";
        EXPECT_EQ(observer.Count("camera_updated:" + Key(gone)), whole ? 1u : 0u);
        EXPECT_EQ(observer.Count("camera_updated:" + Key(lost_before)), 0u);
        EXPECT_EQ(Relayed::Ids(), whole ? std::vector<i32>{MSGFIELD_CAMERA_UPDATED_MSG} : std::vector<i32>{});
        EXPECT_EQ(log.Contains("Camera no longer on node 198.51.100.2: " + Key(gone)), whole);
        EXPECT_TRUE(right.sent.empty()) << "the other nodes learn it from the node itself";
    }
}

// A node answers with every photo it has: one it had before and no longer
// names (its program started anew without it, killed or stopped, with or
// without its database) is gone from it. It is shown Deleted here, told to
// the observers and the API's subscribers, in one line for the lot; the
// other nodes learn it from their own synchronisation. Only a whole answer
// (one that reports the link number) says so. A pull of it is then given up
// with one line, its computer asked nothing; the node's later word on it
// holds.
TEST_F(GridDispatchSync, APhotoANodeNoLongerNamesInItsAnswerIsShownDeletedAndNotAskedFor)
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, Relayed::Send, nullptr, nullptr, S("api"));
    gridnode_set_private(api);
    gridnode_set_relay(api);
    gridphoto_t* kept = AddPhoto("kept", nullptr, left.node);
    gridphoto_t* gone = AddPhoto("gone", nullptr, left.node);
    gridphoto_t* gone_too = AddPhoto("gone-too", nullptr, left.node);
    gridphoto_t* deleted_before = AddPhoto("deleted-before", nullptr, left.node);
    gridphoto_t* others = AddPhoto("others", nullptr, right.node);
    ASSERT_TRUE(kept && gone && gone_too && deleted_before && others);
    gone->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
    deleted_before->location = GRIDPHOTO_LOCATION_DELETED;
    const std::vector<V> named = {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "kept")};
    for (bool whole : {false, true})
    {
        SCOPED_TRACE(whole ? "a whole answer" : "an answer without its link number");
        std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), Nested(MSGFIELD_PHOTO_UPDATED_MSG, named)};
        if (whole)
            fields.insert(fields.begin() + 1, I32(MSGFIELD_NODE_SYNC_VERSION, 3));
        Clear();
        log.Clear();
        Relayed::Ids().clear();
        Observer observer;
        gridmsg_handle(left.node, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields, 5)));
        const gridphoto_location_t deleted = GRIDPHOTO_LOCATION_DELETED;
        EXPECT_EQ(kept->location, GRIDPHOTO_LOCATION_CAMERA);
        EXPECT_EQ(gone->location, whole ? deleted : GRIDPHOTO_LOCATION_LOCAL_DISK);
        EXPECT_EQ(gone_too->location, whole ? deleted : GRIDPHOTO_LOCATION_CAMERA);
        EXPECT_EQ(gone->node, left.node) << "still the node's, as it was when last seen";
        EXPECT_EQ(others->location, GRIDPHOTO_LOCATION_CAMERA) << "another node's answer says nothing of it";
        for (gridphoto_t* photo : {gone, gone_too})
            EXPECT_EQ(observer.Count("photo_updated:" + Key(photo)), whole ? 1u : 0u);
        EXPECT_EQ(observer.Count("photo_updated:" + Key(deleted_before)), 0u) << "told once, when it was deleted";
        EXPECT_EQ(Relayed::Ids(), whole ? std::vector<i32>(2, MSGFIELD_PHOTO_UPDATED_MSG) : std::vector<i32>{});
        EXPECT_EQ(log.Count("Photos no longer on node 198.51.100.2: 2, the first "), whole ? 1u : 0u)
            << "one line for the lot";
        EXPECT_TRUE(right.sent.empty()) << "the other nodes learn it from the node itself";
    }

    // The window's download and pull of it: its computer is asked nothing,
    // and the pull is given up with one line.
    Clear();
    log.Clear();
    gridphotoselection_t selection;
    gridphotoselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.photo = gone;
    grid_download(selection);
    grid_delete(selection);
    grid_rename_photo(gone, S("renamed.jpg"));
    gridphotoselection_release(selection);
    grid_update();
    EXPECT_TRUE(left.sent.empty()) << "nothing asked of a computer that no longer has the photo";
    EXPECT_EQ(log.Count("Photo not pulled, its computer 198.51.100.2 does not have it (Deleted)"), 1u);
    EXPECT_EQ(log.Count("Photo not renamed, its computer 198.51.100.2 does not have it (Deleted)"), 1u);
    EXPECT_EQ(gone->transfer_state, GRIDPHOTO_TRANSFER_NONE);

    // Its word on the photo, should it have it again, holds.
    gridmsg_handle(left.node, View(Event(MSGFIELD_PHOTO_UPDATED_MSG,
                                         {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "gone"),
                                          Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")})));
    EXPECT_EQ(gone->location, GRIDPHOTO_LOCATION_LOCAL_DISK);
}

// A handled message arrives at one instant: the photos an answer makes
// share the creation date of the first, whatever the clock does while they
// are made; each handled message, and each photo made outside one, reads
// the clock anew.
TEST_F(GridDispatchSync, ThePhotosOfOneHandledMessageShareItsInstant)
{
    ptpsim::TestClock clock;
    clock.set_step_us(1500); // every reading moves the clock on to another millisecond
    auto photo_update = [](const char* uuid) {
        return std::vector<V>{Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                              Str(MSGFIELD_PHOTO_UUID, uuid), Str(MSGFIELD_PHOTO_ORIGINAL_NAME, "IMG_0001.CR3")};
    };
    auto answer = [&](std::initializer_list<const char*> uuids) {
        std::vector<V> fields = {Bool(MSGFIELD_RESULT, true)};
        for (const char* uuid : uuids)
            fields.push_back(Nested(MSGFIELD_PHOTO_UPDATED_MSG, photo_update(uuid)));
        return Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields);
    };
    auto added = [](const char* uuid) {
        gridphoto_t* photo = grid_lookup_photo(S(uuid));
        return photo ? Text(photo->date_added) : std::string("(no photo)");
    };
    struct Step
    {
        const char* name;
        std::function<void()> run;
        std::vector<const char*> same;      // made at one instant
        std::vector<const char*> different; // each at an instant of its own, and not that of same
    };
    const Step steps[] = {
        {"one answer of three photos", [&] { gridmsg_handle(left.node, View(answer({"p1", "p2", "p3"}))); },
         {"p1", "p2", "p3"}, {}},
        {"a second answer: a later instant of its own", [&] { gridmsg_handle(left.node, View(answer({"p4", "p5"}))); },
         {"p4", "p5"}, {"p1"}},
        {"two updates handled one after the other",
         [&] {
             gridmsg_handle(left.node, View(Event(MSGFIELD_PHOTO_UPDATED_MSG, photo_update("p6"))));
             gridmsg_handle(left.node, View(Event(MSGFIELD_PHOTO_UPDATED_MSG, photo_update("p7"))));
         },
         {}, {"p6", "p7", "p4"}},
        {"photos made outside any handled message",
         [&] {
             grid_find_photo(S("p8"));
             grid_find_photo(S("p9"));
         },
         {}, {"p8", "p9", "p7"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.run();
        for (const char* uuid : step.same)
        {
            EXPECT_NE(added(uuid), "(no photo)") << uuid;
            EXPECT_EQ(added(uuid), added(step.same[0])) << uuid;
        }
        for (size_t i = 0; i < step.different.size(); ++i)
        {
            EXPECT_NE(added(step.different[i]), "(no photo)") << step.different[i];
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(added(step.different[i]), added(step.different[j]))
                    << step.different[i] << " and " << step.different[j];
            if (!step.same.empty())
            {
                EXPECT_NE(added(step.different[i]), added(step.same[0])) << step.different[i];
            }
        }
    }
    EXPECT_EQ(grid.dispatch_depth, 0);
}

TEST_F(GridDispatchSync, APeersOperationNamesOnlyKnownRecordsAndEachOnce)
{
    gridcamera_t* theirs = AddCamera("Nikon", "Z 9", "3", left.node);
    Observer observer;
    const std::string key = Key(theirs);
    struct case_t
    {
        const char* name;
        std::vector<V> fields;
        i32 id;
        size_t to_right;
    };
    // From the API (not remote), so that what is decoded shows in what is
    // sent on: a Single goes to its owner, a Multiple to every other node.
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, nullptr, nullptr, nullptr, S("api"));
    const case_t cases[] = {
        {"a Single of an unknown camera does nothing", {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|9")},
         MSGFIELD_SHOOT_MSG, 0},
        {"a Multiple of unknown cameras names none: nothing to hand on",
         {Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), List(MSGFIELD_CAMERA_KEYS, {"Sony|A1|9", "Sony|A1|10"})},
         MSGFIELD_CONNECT_MSG, 0},
        {"a photo of an unknown key", {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "nope")},
         MSGFIELD_DOWNLOAD_MSG, 0},
        {"a camera named twice", {Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), List(MSGFIELD_CAMERA_KEYS, {key, key})},
         MSGFIELD_SHOOT_MSG, 1},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clear();
        gridmsg_handle(api, View(Request(c.id, c.fields)));
        EXPECT_EQ(right.sent.size(), c.to_right);
        if (!right.sent.empty())
        {
            stringarray_t keys;
            stringarray_initialise(keys);
            gridmsg_get(right.Message(0), MSGFIELD_CAMERA_KEYS, keys);
            EXPECT_EQ(keys.strings.count, c.id == MSGFIELD_SHOOT_MSG ? 1u : 0u) << "each camera once, unknown ones left out";
            stringarray_release(keys);
        }
    }
    EXPECT_EQ(observer.CountPrefix("camera_added:"), 0u);
    EXPECT_EQ(observer.CountPrefix("photo_added:"), 0u);
    EXPECT_EQ(grid_lookup_camera(S("Sony|A1|9")), nullptr);
    // An update event is how a new record comes: that one is made.
    gridmsg_handle(left.node,
                   View(Event(MSGFIELD_CAMERA_UPDATED_MSG,
                              {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|9")})));
    ASSERT_NE(grid_lookup_camera(S("Sony|A1|9")), nullptr);
    EXPECT_EQ(grid_lookup_camera(S("Sony|A1|9"))->node, left.node);
}

TEST_F(GridDispatchSync, APeerCannotClaimRenameOrOverwriteThisComputersRecords)
{
    gridcamera_t* mine = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    stringbuffer_set(mine->name, S("Mine"));
    gridphoto_t* my_photo = AddPhoto("my-photo", mine, grid.local_node);
    stringbuffer_set(my_photo->computed_name, S("MINE.JPG"));
    gridcamera_t* theirs = AddCamera("Nikon", "Z 9", "3", left.node);
    stringbuffer_set(grid.local_node->name, S("Here"));
    stringbuffer_set(grid.options.photo_path, S("/srv/photos"));
    const std::string mine_key = Key(mine);
    const std::string their_key = Key(theirs);

    struct case_t
    {
        const char* name;
        i32 id;
        std::vector<V> fields;
    };
    const case_t cases[] = {
        {"our camera without a key: the sender would take it", MSGFIELD_CAMERA_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, mine_key), Str(MSGFIELD_CAMERA_NAME, "Stolen")}},
        {"our camera, keyed by our address", MSGFIELD_CAMERA_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, mine_key), Str(MSGFIELD_CAMERA_NAME, "Stolen"),
          Str(MSGFIELD_NODE_KEY, HERE)}},
        {"their camera handed to \"local\"", MSGFIELD_CAMERA_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, their_key), Str(MSGFIELD_NODE_KEY, "local")}},
        {"their camera handed to the API's node", MSGFIELD_CAMERA_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, their_key), Str(MSGFIELD_NODE_KEY, "api")}},
        {"their camera handed to this node by address", MSGFIELD_CAMERA_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, their_key), Str(MSGFIELD_NODE_KEY, HERE)}},
        {"our photo renamed through its update", MSGFIELD_PHOTO_UPDATED_MSG,
         {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "my-photo"),
          Str(MSGFIELD_PHOTO_COMPUTED_NAME, "STOLEN.JPG")}},
        {"our photo, keyed \"local\"", MSGFIELD_PHOTO_UPDATED_MSG,
         {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "my-photo"),
          Str(MSGFIELD_PHOTO_COMPUTED_NAME, "STOLEN.JPG"), Str(MSGFIELD_NODE_KEY, "local")}},
        {"our properties", MSGFIELD_PROPERTY_UPDATED_MSG,
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, mine_key),
          Nested(MSGFIELD_PROPERTY_INFO_MSG,
                 {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ISO"), List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"100", "200"})})}},
        {"this node's name by its address", MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, HERE), Str(MSGFIELD_NODE_NAME, "Stolen")}},
        {"this node's endpoint", MSGFIELD_NODE_ENDPOINT_MSG,
         {Str(MSGFIELD_NODE_KEY, HERE), Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.66:1")}},
        {"the key \"local\" in a rename", MSGFIELD_RENAME_NODE_MSG,
         {Str(MSGFIELD_NODE_KEY, "local"), Str(MSGFIELD_NODE_NAME, "Stolen")}},
        {"the photo folder", MSGFIELD_SET_OPTIONS_MSG, {Str(MSGFIELD_GRID_PHOTO_PATH, "/etc")}},
    };
    Observer observer;
    // The API's node relays what other computers say to its subscribers:
    // what was refused here must not reach them as if it had been taken.
    gridnode_t* relay = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(relay, Relayed::Send, nullptr, nullptr, S("api"));
    gridnode_set_private(relay);
    gridnode_set_relay(relay);
    Relayed::Ids().clear();
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const u8 type = c.id == MSGFIELD_SET_OPTIONS_MSG ? MSG_TYPE_REQUEST : MSG_TYPE_EVENT;
        gridmsg_handle(left.node, View(Golden::Message(c.id, type, 0, c.fields)));
        EXPECT_TRUE(Relayed::Ids().empty()) << "a refused event is not passed on";
        EXPECT_EQ(mine->node, grid.local_node);
        EXPECT_EQ(Text(mine->name), "Mine");
        EXPECT_EQ(theirs->node, left.node);
        EXPECT_EQ(my_photo->node, grid.local_node);
        EXPECT_EQ(Text(my_photo->computed_name), "MINE.JPG");
        EXPECT_EQ(mine->properties.properties[GRIDPROPERTY_ISO].range.strings.count, 0u);
        EXPECT_EQ(Text(grid.local_node->name), "Here");
        EXPECT_EQ(Text(grid.local_node->endpoint), std::string("tcp://") + HERE + ":54542");
        EXPECT_EQ(Text(grid.options.photo_path), "/srv/photos");
    }
    EXPECT_EQ(observer.Count("options_updated"), 0u);

    // Its neighbours: what the same peer may say of its own records is
    // passed on, alone or in a synchronise answer beside a refused part.
    const std::vector<V> their_update = {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, their_key),
                                         Str(MSGFIELD_CAMERA_NAME, "Theirs")};
    gridmsg_handle(left.node, View(Event(MSGFIELD_CAMERA_UPDATED_MSG, their_update)));
    EXPECT_EQ(Text(theirs->name), "Theirs");
    EXPECT_EQ(Relayed::Ids(), std::vector<i32>{MSGFIELD_CAMERA_UPDATED_MSG});
    Relayed::Ids().clear();
    // An answer nests events, as the updates it is made of are written.
    const std::vector<V> stolen = {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, mine_key),
                                   Str(MSGFIELD_CAMERA_NAME, "Stolen")};
    gridmsg_handle(left.node, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0,
                                                   {Bool(MSGFIELD_RESULT, true),
                                                    Raw(MSGFIELD_CAMERA_UPDATED_MSG, Event(MSGFIELD_CAMERA_UPDATED_MSG, stolen)),
                                                    Raw(MSGFIELD_CAMERA_UPDATED_MSG,
                                                        Event(MSGFIELD_CAMERA_UPDATED_MSG, their_update))})));
    EXPECT_EQ(Text(mine->name), "Mine");
    EXPECT_EQ(Relayed::Ids(), std::vector<i32>{MSGFIELD_CAMERA_UPDATED_MSG}) << "the part taken, and only it";
    gridnode_disconnect(relay);

    // What this node's own API asks is its own affair; a rename by address
    // is how other nodes rename this one.
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, nullptr, nullptr, nullptr, S("api"));
    Clear(); // the pings a new link sends
    gridmsg_handle(api, View(Request(MSGFIELD_SET_OPTIONS_MSG, {Str(MSGFIELD_GRID_PHOTO_PATH, "/srv/other")})));
    EXPECT_EQ(Text(grid.options.photo_path), "/srv/other");
    gridmsg_handle(left.node,
                   View(Event(MSGFIELD_RENAME_NODE_MSG, {Str(MSGFIELD_NODE_KEY, HERE), Str(MSGFIELD_NODE_NAME, "Renamed")})));
    EXPECT_EQ(Text(grid.local_node->name), "Renamed");
    EXPECT_EQ(Text(grid.options.node_name), "Renamed");
    // The rename received is not sent on; this node's new name, its own
    // word, is announced.
    ASSERT_EQ(right.Ids(), std::vector<i32>{MSGFIELD_NODE_UPDATED_MSG});
    string_t told;
    ASSERT_TRUE(gridmsg_get(right.Message(0), MSGFIELD_NODE_NAME, told));
    EXPECT_EQ(Text(told), "Renamed");
}

// Thousands of node records made from one peer's word took a node's every
// file descriptor (each record a link), and were passed on to every other
// node: a computer becomes a node only by answering (grid_network.h).
TEST_F(GridDispatchSync, APeersWordMakesNoNodeRecordAndItsKeysAreChecked)
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, nullptr, nullptr, nullptr, S("api"));
    Clear();
    const std::string unknown = "198.51.100.30";
    const std::string zero(1, '\0');
    const auto camera = [](const std::string& key) {
        return std::vector<V>{Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Nikon|Z 9|30"),
                              Str(MSGFIELD_NODE_KEY, key)};
    };
    struct case_t
    {
        const char* name;
        bool from_api;
        i32 id;
        std::vector<V> fields;
        const char* made; // the node record made, or null for none
    };
    const std::vector<case_t> cases = {
        {"a node update about a computer unknown here", false, MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, unknown), Str(MSGFIELD_NODE_NAME, "Made up")}, nullptr},
        {"its endpoint", false, MSGFIELD_NODE_ENDPOINT_MSG,
         {Str(MSGFIELD_NODE_KEY, unknown), Str(MSGFIELD_NODE_ENDPOINT, "tcp://" + unknown + ":54542")}, nullptr},
        {"its removal", false, MSGFIELD_REMOVE_NODE_MSG, {Str(MSGFIELD_NODE_KEY, unknown)}, nullptr},
        {"its rename", false, MSGFIELD_RENAME_NODE_MSG,
         {Str(MSGFIELD_NODE_KEY, unknown), Str(MSGFIELD_NODE_NAME, "Made up")}, nullptr},
        {"a camera it would own", false, MSGFIELD_CAMERA_UPDATED_MSG, camera(unknown), nullptr},
        {"a photo it would own", false, MSGFIELD_PHOTO_UPDATED_MSG,
         {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "made-up"), Str(MSGFIELD_NODE_KEY, unknown)},
         nullptr},
        {"a host name", false, MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_KEY, "camera-pc")}, nullptr},
        {"a known node's address with a zero byte after it", false, MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, "198.51.100.3" + zero), Str(MSGFIELD_NODE_NAME, "Shadow")}, nullptr},
        {"this computer's address with a zero byte after it", false, MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, HERE + zero), Str(MSGFIELD_NODE_NAME, "Shadow")}, nullptr},
        {"loopback", false, MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_KEY, "127.0.0.1")}, nullptr},
        {"endpoints in a synchronise answer", false, MSGFIELD_SYNCHRONISE_MSG,
         {Nested(MSGFIELD_NODE_ENDPOINT_MSG,
                 {Str(MSGFIELD_NODE_KEY, unknown), Str(MSGFIELD_NODE_ENDPOINT, "tcp://" + unknown + ":54542")}),
          Nested(MSGFIELD_NODE_ENDPOINT_MSG,
                 {Str(MSGFIELD_NODE_KEY, "198.51.100.31"), Str(MSGFIELD_NODE_ENDPOINT, "tcp://198.51.100.31:54542")})},
         nullptr},
        {"the external API names a computer", true, MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, unknown), Str(MSGFIELD_NODE_NAME, "Added")}, "198.51.100.30"},
        {"the external API names a host", true, MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_KEY, "camera-pc")},
         nullptr},
        {"the external API, a zero byte", true, MSGFIELD_NODE_UPDATED_MSG,
         {Str(MSGFIELD_NODE_KEY, "198.51.100.32" + zero)}, nullptr},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        Clear();
        const u64 nodes = grid_num_nodes();
        const u64 cameras = grid_num_cameras();
        const u64 photos = grid_num_photos();
        const u8 type = c.id == MSGFIELD_SYNCHRONISE_MSG ? MSG_TYPE_RESPONSE : MSG_TYPE_EVENT;
        gridmsg_handle(c.from_api ? api : left.node, View(Golden::Message(c.id, type, 0, c.fields)));
        EXPECT_EQ(grid_num_nodes(), nodes + (c.made ? 1 : 0));
        if (c.made)
        {
            EXPECT_NE(grid_lookup_node(S(c.made)), nullptr);
        }
        EXPECT_EQ(grid_num_cameras(), cameras) << "nor a camera it would own";
        EXPECT_EQ(grid_num_photos(), photos) << "nor a photo";
        EXPECT_EQ(Text(right.node->name), "") << "a key with a zero byte stands for no node";
        EXPECT_EQ(Text(grid.local_node->name), "");
        if (!c.from_api)
        {
            EXPECT_TRUE(right.sent.empty()) << "nothing made up is passed on";
        }
    }
}

// A peer that repeats a refused message thousands of times (or every tick)
// grows the log by one line a status period, which counts the refusals
// written without a line since the one before.
TEST_F(GridDispatchSync, WhatAPeerRepeatsIsLoggedSparingly)
{
    ptpsim::TestClock clock;
    gridcamera_t* mine = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    const std::string mine_key = Key(mine);
    struct case_t
    {
        const char* name;
        std::vector<u8> message;
        const char* line;
    };
    const std::vector<case_t> cases = {
        {"a claim on this computer's camera",
         Event(MSGFIELD_CAMERA_UPDATED_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, mine_key),
                                             Str(MSGFIELD_CAMERA_NAME, "Stolen")}),
         "Ignoring CameraUpdatedMsg from node 198.51.100.2 about a record of this computer"},
        {"a ping without a timestamp", Request(MSGFIELD_NETWORK_PING_MSG, {}), "Ping does not contain timestamp"},
        {"a key no computer has", Event(MSGFIELD_NODE_UPDATED_MSG, {Str(MSGFIELD_NODE_KEY, "camera-pc")}),
         "naming node \"camera-pc\""},
        {"a shot of a camera no node knows",
         Request(MSGFIELD_SHOOT_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "nope|x|1")}),
         "ShootMsg names a camera that no node knows: \"nope|x|1\""},
    };
    const int repeats = 1000;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        left.node->refusals = {};
        log.Clear();
        for (int i = 0; i < repeats; ++i)
            gridmsg_handle(left.node, View(c.message));
        EXPECT_EQ(log.Count(c.line), 1u) << "one line a period";
        EXPECT_EQ(log.Count("(0 more refused since the last line)"), 1u);
        // A period later the next refusal has its line, with the count.
        clock.advance_us(grid_status_period() - 1);
        gridmsg_handle(left.node, View(c.message));
        EXPECT_EQ(log.Count(c.line), 1u) << "not before the period's end";
        clock.advance_us(1);
        gridmsg_handle(left.node, View(c.message));
        EXPECT_EQ(log.Count(c.line), 2u);
        EXPECT_EQ(log.Count("(" + std::to_string(repeats) + " more refused since the last line)"), 1u);
        clock.advance_us(grid_status_period());
    }
    // Each sender has its own count: another peer's first refusal is logged.
    log.Clear();
    gridmsg_handle(right.node, View(Request(MSGFIELD_NETWORK_PING_MSG, {})));
    EXPECT_EQ(log.Count("Ping does not contain timestamp"), 1u);
}

// Three computers: this one, the owner (left) and one that asked it for a
// change (right). The owner says G1, then G2; right's copy of G1 comes last,
// its link being slower (busy with live view or a transfer). Only the
// owner's word is taken, whatever order the words arrive in: this node keeps
// G2 in its record, its observers hear nothing of G1 after G2, and its API's
// subscribers are not handed right's word.
TEST_F(GridDispatchSync, AnUpdateIsTakenFromTheRecordsOwnerAloneWhateverOrderTheWordsArriveIn)
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    gridnode_connect(api, Relayed::Send, nullptr, nullptr, api->header.id);
    gridnode_set_private(api);
    gridnode_set_relay(api);
    gridcamera_t* camera = AddCamera("Nikon", "Z 9", "5", left.node);
    gridphoto_t* photo = AddPhoto("p-5", camera, left.node);
    const std::string key = Key(camera);
    struct case_t
    {
        const char* name;
        i32 message;
        std::function<std::vector<V>(const std::string& value)> fields; // the owner's word, without NodeKey
        std::function<std::string()> held;
    };
    const case_t cases[] = {
        {"a camera's group", MSGFIELD_CAMERA_UPDATED_MSG,
         [&](const std::string& value) {
             return std::vector<V>{Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                                   Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_GROUP, value)};
         },
         [&] { return Text(camera->group); }},
        {"a camera's name", MSGFIELD_CAMERA_UPDATED_MSG,
         [&](const std::string& value) {
             return std::vector<V>{Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                                   Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, value)};
         },
         [&] { return Text(camera->name); }},
        {"a photo's name", MSGFIELD_PHOTO_UPDATED_MSG,
         [&](const std::string& value) {
             return std::vector<V>{Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "p-5"),
                                   Str(MSGFIELD_PHOTO_COMPUTED_NAME, value)};
         },
         [&] { return Text(photo->computed_name); }},
        {"a node's name", MSGFIELD_NODE_UPDATED_MSG,
         [&](const std::string& value) { return std::vector<V>{Str(MSGFIELD_NODE_NAME, value)}; },
         [&] { return Text(left.node->name); }},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Observer observer;
        for (const char* value : {"G1", "G2"})
            gridmsg_handle(left.node, View(Event(c.message, c.fields(value))));
        ASSERT_EQ(c.held(), "G2");
        observer.Clear();
        Relayed::Ids().clear();
        // Right's word on left's record: it names left as the owner, as a
        // node passing another's record on does.
        std::vector<V> relayed = c.fields("G1");
        relayed.push_back(Str(MSGFIELD_NODE_KEY, "198.51.100.2"));
        gridmsg_handle(right.node, View(Event(c.message, relayed)));
        EXPECT_EQ(c.held(), "G2") << "the owner's last word holds";
        EXPECT_EQ(observer.events, std::vector<std::string>{});
        EXPECT_EQ(Relayed::Ids(), std::vector<i32>{}) << "a word refused here is not passed on to the API";
        // Nor may right take the record over as its own while its owner holds it.
        gridmsg_handle(right.node, View(Event(c.message, c.fields("Taken"))));
        if (c.message != MSGFIELD_NODE_UPDATED_MSG)
            EXPECT_EQ(c.held(), "G2");
        EXPECT_EQ(camera->node, left.node);
        EXPECT_EQ(photo->node, left.node);
    }
}

// A photo is its owner's: another node that says it owns it is not taken at
// its word, and the copy under way goes on from the owner.
TEST_F(GridDispatchSync, AnotherNodesClaimOfAPhotoIsRefusedAndItsCopyGoesOnFromItsOwner)
{
    lumivane_test::TempDir dir;
    stringbuffer_set(grid.options.photo_path, S(dir.Path()));
    grid.options.network_transfer_mode = GRIDTRANSFERMODE_JPEG;
    left.node->status = GRIDNODE_STATUS_READY;
    right.node->status = GRIDNODE_STATUS_READY;
    // Announced by left as on its disk: queued and started.
    gridmsg_handle(left.node, View(Event(MSGFIELD_PHOTO_UPDATED_MSG,
                                         {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "p-1"),
                                          Str(MSGFIELD_PHOTO_COMPUTED_NAME, "P1.JPG"), Str(MSGFIELD_PHOTO_FORMAT, "JPEG"),
                                          U64(MSGFIELD_PHOTO_FILESIZE, 10), Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")})));
    gridphoto_t* photo = grid_lookup_photo(S("p-1"));
    ASSERT_NE(photo, nullptr);
    ASSERT_EQ(photo->transfer_state, GRIDPHOTO_TRANSFER_QUEUED);
    gridtransfer_update_pending();
    ASSERT_EQ(photo->transfer_state, GRIDPHOTO_TRANSFER_RECEIVING);
    const u8 half[5] = {1, 2, 3, 4, 5};
    gridphoto_received_append(photo->transfer_data, memory_t{half, sizeof(half)}, sizeof(half), nullptr);
    photo->transfer_offset = sizeof(half);

    // Right now says it owns the photo, and names it: none of it is taken.
    gridmsg_handle(right.node, View(Event(MSGFIELD_PHOTO_UPDATED_MSG,
                                          {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "p-1"),
                                           Str(MSGFIELD_PHOTO_COMPUTED_NAME, "RIGHT.JPG")})));
    EXPECT_EQ(photo->node, left.node);
    EXPECT_EQ(Text(photo->computed_name), "P1.JPG");
    EXPECT_EQ(photo->transfer_state, GRIDPHOTO_TRANSFER_RECEIVING);
    EXPECT_EQ(photo->transfer_offset, sizeof(half));
    right.sent.clear();
    gridtransfer_update_pending();
    EXPECT_EQ(right.Ids(), std::vector<i32>{}) << "nothing is asked of a node that does not own the photo";
    gridtransfer_cancel_pending();
}

TEST_F(GridDispatchSync, ARemoteFrameIsStoredAndNotSentOnOneFromTheApiGoesOn)
{
    gridcamera_t* theirs = AddCamera("Nikon", "Z 9", "3", left.node);
    right.node->is_liveview_consumer = true;
    const std::vector<u8> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
    const std::vector<u8> frame = Event(MSGFIELD_LIVEVIEW_UPDATED_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                                        Str(MSGFIELD_CAMERA_KEY, Key(theirs)),
                                                                        Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)});
    gridmsg_handle(left.node, View(frame));
    EXPECT_EQ(std::vector<u8>(theirs->liveview_jpeg.data, theirs->liveview_jpeg.data + theirs->liveview_jpeg.num_bytes),
              jpeg);
    EXPECT_TRUE(right.sent.empty()) << "a frame from another computer goes nowhere else";

    // From right, which does not own the camera, and from the API, which
    // speaks for this computer's cameras: not taken.
    for (const char* sender : {"right", "api"})
    {
        SCOPED_TRACE(sender);
        grid_update(); // a new update: the next frame would be taken
        gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
        gridnode_connect(api, nullptr, nullptr, nullptr, S("api"));
        Clear();
        theirs->liveview_jpeg.num_bytes = 0;
        gridmsg_handle(std::string(sender) == "api" ? api : right.node, View(frame));
        EXPECT_EQ(theirs->liveview_jpeg.num_bytes, 0u);
        EXPECT_TRUE(right.sent.empty());
    }
    // A frame the API gives of this computer's camera goes on.
    gridcamera_t* mine = AddCamera("Nikon", "Z 9", "4", grid.local_node);
    grid_update();
    Clear();
    gridmsg_handle(grid_find_node(S(GRIDNODE_API_KEY)),
                   View(Event(MSGFIELD_LIVEVIEW_UPDATED_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                              Str(MSGFIELD_CAMERA_KEY, Key(mine)),
                                                              Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)})));
    EXPECT_EQ(right.Ids(), std::vector<i32>{MSGFIELD_LIVEVIEW_UPDATED_MSG});

    // A frame for a camera nobody knows makes no camera.
    gridmsg_handle(left.node, View(Event(MSGFIELD_LIVEVIEW_UPDATED_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                                           Str(MSGFIELD_CAMERA_KEY, "Sony|A1|9"),
                                                                           Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)})));
    EXPECT_EQ(grid_lookup_camera(S("Sony|A1|9")), nullptr);
}

TEST_F(GridDispatchSync, BatchNumbersAreEqualisedOnlyWhenReadyCamerasDiffer)
{
    gridcamera_t* a = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    gridcamera_t* b = AddCamera("Canon", "EOS R5", "2", grid.local_node);
    struct case_t
    {
        const char* name;
        i32 first;
        i32 second;
        gridcamera_status_t status;
        i32 batch_after;
    };
    const case_t cases[] = {
        {"both at 5: nothing", 5, 5, GRIDCAMERA_STATUS_READY, 0},
        {"3 and 5: 5", 3, 5, GRIDCAMERA_STATUS_READY, 5},
        {"none Ready: nothing", 3, 5, GRIDCAMERA_STATUS_LOST, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid.batch_num = 0;
        a->batch_num = c.first;
        b->batch_num = c.second;
        a->status = b->status = c.status;
        gridmsg_handle(left.node, View(Request(MSGFIELD_SYNC_BATCH_NUM_MSG, {})));
        EXPECT_EQ(grid.batch_num, c.batch_after);
    }
}
} // namespace
