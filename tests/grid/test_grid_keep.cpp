// What another computer can make this node keep, and a contest the user
// ends. A computer (or a program through the API) that announces new
// camera and photo keys without pause has records made for its first
// GRID_MAX_CAMERAS_PER_SENDER and GRID_MAX_PHOTOS_PER_SENDER alone; past
// them its new keys are refused, one line a period, and the node's memory
// stays where it was, while its known records still take its word and
// another computer's new keys are still taken. A computer that claims a
// camera another holds is shown as contesting it (the camera's update to
// the API carries CameraContestedBy; the observers are told), and the
// user's RemoveNodeMsg of the claimant ends the contest for good: the
// camera is named by its key again.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const FLOODER = "198.51.100.3";
const char* const OTHER = "198.51.100.4";

std::vector<u8> CameraWord(const std::string& key, const char* status = "Ready", const char* name = "Rig")
{
    return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                            Str(MSGFIELD_CAMERA_STATUS, status), Str(MSGFIELD_CAMERA_NAME, name)});
}

std::vector<u8> PhotoWord(const std::string& uuid, const std::string& camera, const char* name = "A.ARW")
{
    return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, uuid),
                            Str(MSGFIELD_CAMERA_KEY, camera), Str(MSGFIELD_PHOTO_UUID, uuid),
                            Str(MSGFIELD_PHOTO_COMPUTED_NAME, name), Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")});
}

struct GridKeep : GridFixture
{
    FakeLink flooder;
    FakeLink other;
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridFixture::SetUp();
        externalapi_initialise();
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(flooder.Connect(FLOODER), nullptr);
        ASSERT_NE(other.Connect(OTHER), nullptr);
        api = LinkApi();
        ASSERT_NE(api, nullptr);
        grid_update();
        ApiLink::Sent().clear();
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }
    static void Say(gridnode_t* sender, const std::vector<u8>& bytes) { gridmsg_handle(sender, View(bytes)); }
};

// Each road by which another computer's word makes a record: its camera
// updates, its photo updates, the camera a photo names, the same words in a
// synchronise answer, and a program's words through the API.
TEST_F(GridKeep, NewKeysPastASendersBoundAreRefusedAndKeepNothing)
{
    enum road_t
    {
        CAMERAS,
        PHOTOS,
        CAMERAS_PHOTOS_NAME,
        API_CAMERAS,
    };
    struct case_t
    {
        const char* name;
        road_t road;
        const char* line; // the refusal's line
    };
    const case_t cases[] = {
        {"camera updates, each a new key", CAMERAS, "Refusing new cameras of node 198.51.100.3"},
        {"photo updates, each a new key", PHOTOS, "Refusing new photos of node 198.51.100.3"},
        {"photo updates each naming a new camera", CAMERAS_PHOTOS_NAME, "Refusing new cameras of node 198.51.100.3"},
        {"a program's camera updates through the API", API_CAMERAS, "Refusing new cameras of node api"},
    };
    ptpsim::TestClock clock;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        const bool photos = c.road == PHOTOS;
        gridnode_t* sender = c.road == API_CAMERAS ? api : flooder.node;
        u64 gridnode_t::*made = photos ? &gridnode_t::num_photos_made : &gridnode_t::num_cameras_made;
        const u64 bound = photos ? GRID_MAX_PHOTOS_PER_SENDER : GRID_MAX_CAMERAS_PER_SENDER;
        // The sender has made all but three of its records, a period after
        // its last refusal was logged.
        clock.advance_us(grid_status_period() + 1);
        sender->num_cameras_made = 0;
        sender->num_photos_made = 0;
        sender->*made = bound - 3;
        const u64 refused = sender->num_keys_refused;
        const auto records = [&] { return photos ? grid_num_photos() : grid_num_cameras(); };
        const u64 before = records();
        static int serial = 0;
        const auto word = [&](int i) {
            const std::string n = std::to_string(++serial);
            switch (c.road)
            {
            case PHOTOS: return PhotoWord("uuid-" + n, "Sony|A1|1");
            case CAMERAS_PHOTOS_NAME: return PhotoWord("named-" + n, "Sony|A1|N" + n);
            default: return CameraWord("Sony|A1|" + n);
            }
            (void)i;
        };
        TrackingAllocator heap;
        for (int i = 0; i < 3; ++i)
            Say(sender, word(i));
        EXPECT_EQ(records() - before, 3u) << "made up to the bound";
        EXPECT_EQ(sender->*made, bound);
        const u64 at_bound = heap.LiveBytes();
        const u64 before_flood = records();
        for (int i = 0; i < 1000; ++i)
            Say(sender, word(i));
        grid_update();
        // The photo road names a camera per photo: the photos themselves are
        // made (their own bound is far off), the cameras are not.
        if (c.road != CAMERAS_PHOTOS_NAME)
            EXPECT_EQ(records(), before_flood) << "nothing more made";
        EXPECT_EQ(sender->*made, bound);
        EXPECT_EQ(sender->num_keys_refused - refused, 1000u);
        if (c.road != CAMERAS_PHOTOS_NAME)
            EXPECT_LT(heap.LiveBytes() - at_bound, 16384u) << "the node keeps nothing of what it refused";
        EXPECT_EQ(log.Count(c.line), 1u) << "one line a sender and period";
        // Its known records still take its word; another computer's new
        // keys are still taken.
        if (c.road == CAMERAS)
        {
            Say(sender, CameraWord("Sony|A1|" + std::to_string(serial - 1000), "Ready", "Renamed"));
            gridcamera_t* known = grid_lookup_camera(S("Sony|A1|" + std::to_string(serial - 1000)));
            ASSERT_NE(known, nullptr);
            EXPECT_EQ(Text(known->name), "Renamed");
        }
        const u64 others = grid_num_cameras();
        Say(other.node, CameraWord("Canon|R5|" + std::to_string(++serial)));
        EXPECT_EQ(grid_num_cameras(), others + 1);
    }
}

// A computer's frame for one of its cameras makes that camera's frame record
// alone (two texture grids and meshes, some 60 KB): not one for every camera
// before it in the table, which made each camera a computer announced cost
// some 63 KB once any later one sent a frame.
TEST_F(GridKeep, AFrameMakesTheFrameRecordOfItsCameraAlone)
{
    for (int i = 0; i < 200; ++i)
        Say(flooder.node, CameraWord("Sony|A1|" + std::to_string(i)));
    gridcamera_t* last = grid_lookup_camera(S("Sony|A1|199"));
    gridcamera_t* first = grid_lookup_camera(S("Sony|A1|0"));
    ASSERT_TRUE(last && first);
    const auto records = [] {
        u64 made = 0;
        for (u64 i = 0; i < grid_liveview.frames.count; ++i)
            made += grid_liveview.frames.data[i] != nullptr;
        return made;
    };
    const std::vector<u8> frame = Golden::Message(
        MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, 0,
        {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|199"),
         Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, std::vector<u8>{0xFF, 0xD8, 0xFF, 0xD9})});
    Say(flooder.node, frame);
    EXPECT_EQ(last->liveview_jpeg.num_bytes, 4u);
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(grid_liveview_prepare(first), nullptr) << "no record for a camera without a frame";
    grid_update();
    Say(flooder.node, frame);
    EXPECT_EQ(records(), 1u) << "the camera's next frame reuses its record";
}

// A computer that keeps claiming a camera another computer holds: the
// contest is shown (the API's update of the camera names the claimant, the
// observers are told, requests naming the camera are refused), and the
// user's RemoveNodeMsg of the claimant ends it; the claimant's words after
// that change nothing. Removing the holder instead gives the camera to the
// claimant, once it says again that it has it.
TEST_F(GridKeep, AContestIsShownThenEndedByTheUsersRemoval)
{
    struct case_t
    {
        const char* name;
        bool remove_claimant; // else the holder
    };
    const case_t cases[] = {{"the claimant removed for good", true}, {"the holder removed", false}};
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid_release();
        ASSERT_TRUE(grid_initialise());
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(flooder.Connect(FLOODER), nullptr);
        ASSERT_NE(other.Connect(OTHER), nullptr);
        api = LinkApi();
        grid_update();
        ApiLink::Sent().clear();
        const std::string key = "Nikon|Z 9|7";
        // Held by the other computer, claimed without pause by the flooder.
        Say(other.node, CameraWord(key, "Ready", "Held"));
        gridcamera_t* camera = grid_lookup_camera(S(key));
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(camera->node, other.node);
        const i32 updates = camera->update_count;
        for (int i = 0; i < 50; ++i)
        {
            Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
            grid_update();
        }
        EXPECT_EQ(gridclaim_rival(camera), flooder.node);
        EXPECT_EQ(camera->update_count, updates + 1) << "the contest's start is told once";
        const auto contested_by = [&]() {
            std::string last = "(none told)";
            for (const std::vector<u8>& bytes : ApiLink::Sent())
            {
                string_t text;
                const msg_t* msg = View(bytes);
                if (msg->field == MSGFIELD_CAMERA_UPDATED_MSG && gridmsg_get(msg, MSGFIELD_CAMERA_CONTESTED_BY, text))
                    last = Text(text);
            }
            return last;
        };
        EXPECT_EQ(contested_by(), FLOODER) << "the API's record of the camera names the claimant";
        // A request naming it by its key is refused meanwhile.
        grid.request_refused = false;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_IDENTIFY_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                  Str(MSGFIELD_CAMERA_KEY, key)})));
        EXPECT_TRUE(grid.request_refused);
        // The user's request, through the API as from the window.
        gridnode_t* removed = c.remove_claimant ? flooder.node : other.node;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_REMOVE_NODE_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_NODE_KEY, Text(removed->header.id))})));
        EXPECT_EQ(removed->status, GRIDNODE_STATUS_REMOVED);
        grid_update();
        EXPECT_EQ(gridclaim_rival(camera), nullptr);
        EXPECT_EQ(contested_by(), "") << "the API's record says the contest ended";
        if (c.remove_claimant)
        {
            // Its words, should any still reach the dispatch, start nothing.
            for (int i = 0; i < 20; ++i)
            {
                Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
                grid_update();
            }
            EXPECT_EQ(gridclaim_rival(camera), nullptr);
            EXPECT_EQ(camera->node, other.node);
        }
        else
        {
            // The claimant, asked again for its cameras, says it has it.
            Say(flooder.node, CameraWord(key, "Ready", "Claimed"));
            grid_update();
            EXPECT_EQ(camera->node, flooder.node);
            EXPECT_EQ(gridclaim_rival(camera), nullptr);
        }
        grid.request_refused = false;
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_IDENTIFY_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                  Str(MSGFIELD_CAMERA_KEY, key)})));
        EXPECT_FALSE(grid.request_refused) << "the camera is named by its key again";
    }
}
} // namespace
