// Announcing changes: a change made here to a record of this computer reaches
// the observers and every other node, one to another computer's record the
// observers and the API's subscribers; a change received from another node
// reaches the observers only; private nodes are never announced; the
// numbering rule of nodes without cameras; live view to consumers only; the
// custom-text relay; synchronise requests; and the announcements that stay
// local.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"

#include <climits>
#include <functional>

namespace
{
using namespace grid_test;

struct GridFanout : GridFixture
{
    FakeLink second; // the node a change could come from
    FakeLink third;  // a node that must learn it from the second's own event
    Observer* observer = nullptr;

    void SetUp() override
    {
        GridFixture::SetUp();
        ASSERT_NE(second.Connect("198.51.100.2"), nullptr);
        ASSERT_NE(third.Connect("198.51.100.3"), nullptr);
        grid_update(); // counts the two nodes
        observer = new Observer();
        Clear();
    }
    void TearDown() override
    {
        delete observer;
        GridFixture::TearDown();
    }
    void Clear()
    {
        second.sent.clear();
        third.sent.clear();
        observer->Clear();
    }
};

// A record is announced by its owner only: what this computer changes on
// its own records reaches every other node; what it holds of another
// computer's records reaches its own API's subscribers alone (another node
// would take a word that is not the owner's, and could keep it over the
// owner's later one). A change received from another node reaches nobody.
TEST_F(GridFanout, ARecordChangedHereReachesEveryNodeOnlyFromItsOwnerAndOneReceivedReachesNone)
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    gridnode_connect(api, ApiLink::Send, nullptr, nullptr, api->header.id);
    gridnode_set_private(api);
    gridnode_set_relay(api);
    grid_update();
    gridcamera_t* mine = AddCamera("Canon", "EOS R5", "6", grid.local_node);
    gridphoto_t* my_photo = AddPhoto("photo-0", mine, grid.local_node);
    gridcamera_t* theirs = AddCamera("Canon", "EOS R5", "7", second.node);
    gridphoto_t* their_photo = AddPhoto("photo-1", theirs, second.node);
    grid.local_node->num_connected_cameras = 1; // keep the numbering rule out of this
    struct case_t
    {
        const char* name;
        std::function<void()> announce;
        std::string event; // what the observers get
        i32 message;       // what is sent
        bool owned;        // a record of this computer
        i32* update_count; // null: none
        bool dirty;        // the next update recounts
    };
    const std::vector<case_t> cases = {
        {"a camera of this computer", [&] { gridtask_camera_updated(mine); }, "camera_updated:" + Key(mine),
         MSGFIELD_CAMERA_UPDATED_MSG, true, &mine->update_count, true},
        {"a camera of the second node", [&] { gridtask_camera_updated(theirs); }, "camera_updated:" + Key(theirs),
         MSGFIELD_CAMERA_UPDATED_MSG, false, &theirs->update_count, true},
        {"a photo of this computer", [&] { gridtask_photo_updated(my_photo); }, "photo_updated:photo-0",
         MSGFIELD_PHOTO_UPDATED_MSG, true, &my_photo->update_count, false},
        {"a photo of the second node", [&] { gridtask_photo_updated(their_photo); }, "photo_updated:photo-1",
         MSGFIELD_PHOTO_UPDATED_MSG, false, &their_photo->update_count, false},
        {"this node", [&] { gridtask_node_updated(grid.local_node, true); }, "node_updated:local",
         MSGFIELD_NODE_UPDATED_MSG, true, &grid.local_node->update_count, true},
        {"the second node", [&] { gridtask_node_updated(second.node, true); }, "node_updated:198.51.100.2",
         MSGFIELD_NODE_UPDATED_MSG, false, &second.node->update_count, true},
        {"properties of a camera of this computer", [&] { gridtask_property_updated(mine, 0x00010004u); },
         "property_updated:" + Key(mine), MSGFIELD_PROPERTY_UPDATED_MSG, true, nullptr, false},
        {"properties of a camera of the second node", [&] { gridtask_property_updated(theirs, 0x00010004u); },
         "property_updated:" + Key(theirs), MSGFIELD_PROPERTY_UPDATED_MSG, false, nullptr, false},
    };
    for (const case_t& c : cases)
    {
        for (bool from_remote : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (from_remote ? ", received from another node" : ", changed here"));
            Clear();
            ApiLink::Sent().clear();
            grid.dirty = false;
            const i32 count = c.update_count ? *c.update_count : 0;
            grid.from_remote = from_remote;
            c.announce();
            grid.from_remote = false;
            EXPECT_EQ(observer->Count(c.event), 1u);
            const std::vector<i32> heard = !from_remote && c.owned ? std::vector<i32>{c.message} : std::vector<i32>{};
            EXPECT_EQ(second.Ids(), heard);
            EXPECT_EQ(third.Ids(), heard);
            EXPECT_EQ(ApiLink::Ids(false), from_remote ? std::vector<i32>{} : std::vector<i32>{c.message})
                << "the API's subscribers hear what this node holds";
            if (c.update_count)
            {
                EXPECT_EQ(*c.update_count, count + 1);
            }
            if (c.dirty)
            {
                EXPECT_TRUE(grid.dirty);
            }
        }
    }
    // The property event carries the mask's properties: ISO's value and
    // Aperture's range.
    grid_update();
    Clear();
    gridtask_property_updated(mine, 0x00010004u);
    ASSERT_EQ(second.sent.size(), 1u);
    u32 entries = 0;
    for (const msgdata_t* f = msg_find(second.Message(0), MSGFIELD_PROPERTY_INFO_MSG, nullptr); f;
         f = msg_find(second.Message(0), MSGFIELD_PROPERTY_INFO_MSG, f))
        ++entries;
    EXPECT_EQ(entries, 2u);
    ASSERT_FALSE(observer->masks.empty());
    EXPECT_EQ(observer->masks.back(), 0x00010004u);
}

// What this computer changed on its own records at another computer's
// request is its word to give: announced to every other node although a
// message from another computer is being handled. Its word on another
// node's records, and the plain tasks, stay local then.
TEST_F(GridFanout, TheOwnersWordOnItsOwnRecordsReachesEveryNodeWhoeverAsked)
{
    gridcamera_t* mine = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    gridcamera_t* theirs = AddCamera("Canon", "EOS R5", "2", second.node);
    struct case_t
    {
        const char* name;
        std::function<void()> announce;
        std::string event;      // the observers hear it once
        std::vector<i32> heard; // by each other node
    };
    const std::vector<case_t> cases = {
        {"a camera of this computer", [&] { gridtask_owner_camera_updated(mine); }, "camera_updated:" + Key(mine),
         {MSGFIELD_CAMERA_UPDATED_MSG}},
        {"this node", [] { gridtask_owner_node_updated(grid.local_node); }, "node_updated:local",
         {MSGFIELD_NODE_UPDATED_MSG}},
        {"another node's camera: not this node's word", [&] { gridtask_owner_camera_updated(theirs); },
         "camera_updated:" + Key(theirs), {}},
        {"another node: not this node's word", [&] { gridtask_owner_node_updated(third.node); },
         "node_updated:198.51.100.3", {}},
        {"the plain task", [&] { gridtask_camera_updated(mine); }, "camera_updated:" + Key(mine), {}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clear();
        grid.from_remote = true; // as while another computer's request is handled
        c.announce();
        grid.from_remote = false;
        EXPECT_EQ(observer->Count(c.event), 1u);
        EXPECT_EQ(second.Ids(), c.heard);
        EXPECT_EQ(third.Ids(), c.heard);
    }
}

TEST_F(GridFanout, ACameraUpdateRecountsTheCamerasFirst)
{
    gridcamera_t* camera = AddCamera("Canon", "EOS R5", "7", second.node, GRIDCAMERA_STATUS_DISCONNECTED);
    gridtask_camera_updated(camera);
    Clear();
    camera->status = GRIDCAMERA_STATUS_READY;
    gridtask_camera_updated(camera);
    EXPECT_EQ(observer->events, (std::vector<std::string>{"camera_stats_updated", "camera_updated:" + Key(camera)}));
    int connected = 0, present = 0;
    grid_camera_stats(connected, present);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(present, 1);
    // Unchanged counts tell nothing more.
    Clear();
    gridtask_camera_updated(camera);
    EXPECT_EQ(observer->events, (std::vector<std::string>{"camera_updated:" + Key(camera)}));
}

TEST_F(GridFanout, PrivateNodesAreNeverAnnounced)
{
    struct case_t
    {
        const char* name;
        bool is_private;
        bool send;
        bool from_remote;
        bool sent;
    };
    const std::vector<case_t> cases = {
        {"public, send", false, true, false, true},
        {"public, told only", false, false, false, false},
        {"private, send", true, true, false, false},
        {"public, received", false, true, true, false},
    };
    gridnode_t* local = grid.local_node;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clear();
        local->is_private = c.is_private;
        grid.from_remote = c.from_remote;
        gridtask_node_updated(local, c.send);
        grid.from_remote = false;
        EXPECT_EQ(observer->Count("node_updated:local"), 1u); // always told here
        EXPECT_EQ(third.sent.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(second.sent.size(), c.sent ? 1u : 0u);
    }
    // Renaming a private node asks nobody either.
    Clear();
    local->is_private = true;
    gridremote_node_updated(local, false);
    EXPECT_TRUE(third.sent.empty());
    local->is_private = false;
}

TEST_F(GridFanout, ANodeWithoutConnectedCamerasFollowsTheNumberingOfNewPhotos)
{
    gridcamera_t* mine = AddCamera("Canon", "EOS", "1", grid.local_node);
    struct case_t
    {
        const char* name;
        const char* why;
        gridnode_t* owner;
        i32 local_connected; // the local node's connected cameras
        i32 grid_sequence, grid_batch;
        i32 photo_sequence, photo_batch;
        i32 sequence_after, batch_after;
    };
    const std::vector<case_t> cases = {
        {"another node's photo", "41/7 seen on 10/3 moves the numbers one past it", second.node, 0, 10, 3, 41, 7, 42, 8},
        {"a photo without an owner", "the rule asks only that the owner is not this node", nullptr, 0, 10, 3, 41, 7, 42, 8},
        {"a node with a connected camera", "its own camera numbers its photos", second.node, 1, 10, 3, 41, 7, 10, 3},
        {"this node's photo", "already numbered here", grid.local_node, 0, 10, 3, 41, 7, 10, 3},
        {"an older sequence number", "the sequence stays, the batch can still move", second.node, 0, 9, 3, 5, 7, 9, 8},
        {"equal numbers", "at least equal moves them", second.node, 0, 41, 7, 41, 7, 42, 8},
        {"the largest sequence number", "the next one stays the largest instead of overflowing", second.node, 0, 10,
         3, INT32_MAX, 7, INT32_MAX, 8},
        {"the largest batch number", "likewise", second.node, 0, 10, 3, 41, INT32_MAX, 42, INT32_MAX},
        {"both the largest, as the grid's are", "nothing is left to move", second.node, 0, INT32_MAX, INT32_MAX,
         INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    int n = 0;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        gridphoto_t* photo = AddPhoto("numbered-" + std::to_string(n++), nullptr, c.owner);
        if (c.owner == grid.local_node)
            gridcamera_link_photo(mine, photo);
        photo->sequence_num = c.photo_sequence;
        photo->batch_num = c.photo_batch;
        grid.local_node->num_connected_cameras = c.local_connected;
        grid.sequence_num = c.grid_sequence;
        grid.batch_num = c.grid_batch;
        Clear();
        grid.from_remote = true; // as its update arrives
        gridtask_photo_updated(photo);
        EXPECT_EQ(grid.sequence_num, c.sequence_after);
        EXPECT_EQ(grid.batch_num, c.batch_after);
        // Once per photo: a second announcement changes nothing.
        grid.sequence_num = c.grid_sequence;
        grid.batch_num = c.grid_batch;
        gridtask_photo_updated(photo);
        grid.from_remote = false;
        EXPECT_EQ(grid.sequence_num, c.grid_sequence);
        EXPECT_EQ(grid.batch_num, c.grid_batch);
        EXPECT_EQ(observer->Count("photo_updated:" + Key(photo)), 2u);
        // The rule sends nothing to other nodes.
        EXPECT_TRUE(second.sent.empty());
        EXPECT_TRUE(third.sent.empty());
    }
}

// A peer says what numbers its photos carry: the largest there are reach
// the numbering through each path a photo of another node comes in by.
TEST_F(GridFanout, APeersLargestNumbersSaturateOnEveryPathIn)
{
    grid.local_node->num_connected_cameras = 0;
    auto photo_fields = [](const std::string& uuid) {
        return std::vector<V>{Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                              I32(MSGFIELD_GRID_SEQUENCE_NUM, INT32_MAX), I32(MSGFIELD_GRID_BATCH_NUM, INT32_MAX)};
    };
    struct case_t
    {
        const char* name;
        std::function<void(const std::string& uuid)> deliver;
    };
    const std::vector<case_t> cases = {
        {"its photo update",
         [&](const std::string& uuid) {
             const std::vector<u8> bytes =
                 Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, photo_fields(uuid));
             gridmsg_handle(second.node, reinterpret_cast<const msg_t*>(bytes.data()));
         }},
        {"its answer to a synchronise",
         [&](const std::string& uuid) {
             const std::vector<u8> bytes = Golden::Message(
                 MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0,
                 {Bool(MSGFIELD_RESULT, true), Nested(MSGFIELD_PHOTO_UPDATED_MSG, photo_fields(uuid))});
             gridmsg_handle(second.node, reinterpret_cast<const msg_t*>(bytes.data()));
         }},
        {"a record announced here first",
         [&](const std::string& uuid) {
             gridphoto_t* photo = AddPhoto(uuid, nullptr, second.node);
             photo->sequence_num = INT32_MAX;
             photo->batch_num = INT32_MAX;
             grid.from_remote = true;
             gridtask_photo_updated(photo);
             grid.from_remote = false;
         }},
    };
    int n = 0;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string uuid = "largest-" + std::to_string(n++);
        grid.sequence_num = 5;
        grid.batch_num = 6;
        c.deliver(uuid);
        const gridphoto_t* photo = grid_find_photo(S(uuid));
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->sequence_num, INT32_MAX);
        EXPECT_EQ(grid.sequence_num, INT32_MAX);
        EXPECT_EQ(grid.batch_num, INT32_MAX);
    }
}

TEST_F(GridFanout, LiveViewGoesToConsumersOnly)
{
    gridcamera_t* camera = AddCamera("Canon", "EOS R5", "7", grid.local_node);
    const u8 frame[] = {0xFF, 0xD8, 0xFF, 0xD9};
    memorybuffer_set(camera->liveview_jpeg, frame, sizeof(frame));
    Clear();
    // Nobody wants it: nothing is even built.
    const u64 used = grid.msgbuilder.used;
    gridtask_liveview_updated(camera);
    EXPECT_TRUE(second.sent.empty());
    EXPECT_TRUE(third.sent.empty());
    EXPECT_EQ(grid.msgbuilder.used, used);

    third.node->is_liveview_consumer = true;
    gridtask_liveview_updated(camera);
    EXPECT_TRUE(second.sent.empty());
    ASSERT_EQ(third.Ids(), std::vector<i32>{MSGFIELD_LIVEVIEW_UPDATED_MSG});
    memory_t bytes = {nullptr, 0};
    ASSERT_TRUE(gridmsg_get(third.Message(0), MSGFIELD_CAMERA_LIVEVIEW_IMAGE, bytes));
    EXPECT_EQ(bytes.num_bytes, sizeof(frame));

    // Not while a message from another computer is handled; never to this node.
    grid.local_node->is_liveview_consumer = true;
    grid.from_remote = true;
    gridtask_liveview_updated(camera);
    grid.from_remote = false;
    EXPECT_EQ(third.sent.size(), 1u);
    EXPECT_EQ(observer->events, std::vector<std::string>{}); // frames are not told here
}

TEST_F(GridFanout, CustomTextGoesToEveryOtherNodeOnce)
{
    gridtask_relay_custom_text(S("take five"));
    ASSERT_EQ(second.Ids(), std::vector<i32>{MSGFIELD_RELAY_CUSTOM_TEXT_MSG});
    ASSERT_EQ(third.Ids(), std::vector<i32>{MSGFIELD_RELAY_CUSTOM_TEXT_MSG});
    string_t text = empty_str;
    ASSERT_TRUE(gridmsg_get(second.Message(0), MSGFIELD_CUSTOM_TEXT, text));
    EXPECT_EQ(Text(text), "take five");
    Clear();
    grid.from_remote = true;
    gridtask_relay_custom_text(S("again"));
    grid.from_remote = false;
    EXPECT_TRUE(second.sent.empty());
    EXPECT_TRUE(third.sent.empty());
}

TEST_F(GridFanout, ADoubleSynchroniseSendsOneRequest)
{
    grid.dirty = false;
    gridtask_synchronise(second.node);
    gridtask_synchronise(second.node);
    EXPECT_EQ(second.Ids(), std::vector<i32>{MSGFIELD_SYNCHRONISE_MSG});
    EXPECT_TRUE(second.node->is_syncing);
    EXPECT_TRUE(grid.dirty);
    EXPECT_TRUE(third.sent.empty());
    EXPECT_EQ(log.Count("Synchronising node: 198.51.100.2"), 1u);
    // Also while a message from another computer is handled (the ping that
    // reveals a new link is one).
    grid.from_remote = true;
    gridtask_synchronise(third.node);
    grid.from_remote = false;
    EXPECT_EQ(third.Ids(), std::vector<i32>{MSGFIELD_SYNCHRONISE_MSG});
    // This node asks nothing of itself; a node without a link is not marked.
    grid.dirty = false;
    gridtask_synchronise(grid.local_node);
    EXPECT_TRUE(grid.dirty);
    EXPECT_FALSE(grid.local_node->is_syncing);
    gridnode_t* unlinked = grid_find_node(S("198.51.100.4"));
    gridtask_synchronise(unlinked);
    EXPECT_FALSE(unlinked->is_syncing);
    gridtask_synchronise(nullptr);
}

TEST_F(GridFanout, OptionsWarningsAndSavedPhotosStayLocal)
{
    gridphoto_t* photo = AddPhoto("saved");
    Clear();
    gridtask_options_updated(grid_get_options());
    gridtask_warnings_updated(grid_get_warnings());
    gridtask_photo_saved(photo);
    EXPECT_EQ(observer->events, (std::vector<std::string>{"options_updated", "warnings_updated", "photo_saved:saved"}));
    EXPECT_TRUE(second.sent.empty());
    EXPECT_TRUE(third.sent.empty());
}
} // namespace
