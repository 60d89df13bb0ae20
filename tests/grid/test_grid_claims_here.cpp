// A contest over a camera of this computer, against the simulated cameras on
// a real "CAMERA" thread: another computer (B, the right link) says it has
// a camera this computer's camera layer holds, or this computer's camera
// layer finds a camera B holds. Either way the camera is never taken from
// here, and while both say so no request that names it by its key reaches
// the camera layer or any computer, whichever road it takes (the window, a
// program through the API, another computer): a Multiple still reaches the
// cameras it names besides, All reaches every camera. Once B lets go the
// camera is this computer's alone again.
#include "grid_camera_fixture.h"
#include "grid_golden.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"

namespace
{
using namespace grid_test;

struct GridClaimsHere : GridOnCameras
{
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridOnCameras::SetUp();
        externalapi_initialise();
        ASSERT_TRUE(StartGrid());
        api = LinkApi();
        ASSERT_NE(api, nullptr);
    }
    void TearDown() override
    {
        externalapi_release();
        GridOnCameras::TearDown();
    }
    // B's word on the camera: its update as B writes its own.
    void Says(gridcamera_t* camera, const char* status)
    {
        gridmsg_handle(right.node, View(Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                                        {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                         Str(MSGFIELD_CAMERA_KEY, Key(camera)),
                                                         Str(MSGFIELD_CAMERA_STATUS, status),
                                                         Str(MSGFIELD_CAMERA_NAME, "On B")})));
    }
    // The API's answer to {"msg_id": id, <selection>}.
    static bool Ask(const std::string& id, const std::string& selection)
    {
        return ApiAnswer(R"({"msg_type": "Request", "msg_id": ")" + id + R"(", )" + selection + "}");
    }
    static std::string Single(const gridcamera_t* camera)
    {
        return R"("CameraSelection": "Single", "CameraKey": ")" + Key(camera) + "\"";
    }
    static std::string Multiple(const gridcamera_t* first, const gridcamera_t* second)
    {
        return R"("CameraSelection": "Multiple", "CameraKeys": [")" + Key(first) + R"(", ")" + Key(second) + "\"]";
    }
    // The photo requests (TakePhoto) the camera layer received since the last
    // call.
    std::vector<std::string> PhotosAsked()
    {
        std::vector<std::string> photos;
        for (const std::string& request : Requests())
            if (request.compare(0, 9, "TakePhoto") == 0)
                photos.push_back(request);
        return photos;
    }
    // The camera keys of the IdentifyMsg B was sent, "-" for none.
    std::vector<std::string> SentToB()
    {
        std::vector<std::string> sent = {"-"};
        for (const std::string& text : Rendered(right))
            if (text.compare(0, 11, "IdentifyMsg") == 0)
                sent = {text};
        right.sent.clear();
        return sent;
    }
};

std::string PhotoRequest(int camera)
{
    return camera < 0 ? "TakePhoto bulb=0 origin=Test surface all=true"
                      : "TakePhoto bulb=0 origin=Test surface camera=" + std::to_string(camera);
}

using Asked = std::vector<std::string>;

TEST_F(GridClaimsHere, AnotherComputersClaimOnACameraHereIsAContestAndNeitherIsAskedByItsKey)
{
    gridcamera_t* held = GridCamera(0);
    gridcamera_t* other = GridCamera(1);
    ASSERT_TRUE(held && other);
    Says(held, "Ready");
    EXPECT_EQ(held->node, grid.local_node) << "a camera present here is never taken";
    EXPECT_EQ(gridclaim_rival(held), right.node);
    EXPECT_EQ(log.Count("Node 198.51.100.10 says it has camera " + Key(held) + ", which this computer holds"), 1u);
    const std::string contest = "two computers say they hold it: this computer and node 198.51.100.10";

    // A program through the API.
    log.Clear();
    EXPECT_FALSE(Ask("IdentifyMsg", Single(held)));
    EXPECT_EQ(PhotosAsked(), Asked{});
    EXPECT_EQ(log.Count("IdentifyMsg not handed on for the camera \"" + Key(held) + "\": " + contest), 1u);
    EXPECT_FALSE(Ask("IdentifyMsg", Multiple(held, other)));
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(1)});
    EXPECT_EQ(SentToB(), std::vector<std::string>{"IdentifyMsg Request CameraSelection=Multiple CameraKeys=[" +
                                                  Key(other) + "]"});
    EXPECT_TRUE(Ask("IdentifyMsg", R"("CameraSelection": "All")"));
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(-1)}) << "All names no key: every camera here";
    EXPECT_FALSE(Ask("ShootMsg", Single(held)));
    EXPECT_EQ(log.Count("SHOOT: camera " + Key(held) + " not fired, " + contest), 1u);
    EXPECT_TRUE(Requests().empty());

    // The window.
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = held;
    grid_identify(selection);
    EXPECT_EQ(PhotosAsked(), Asked{});
    selection.type = GRIDSELECTION_MULTIPLE;
    ASSERT_TRUE(vector_insert(selection.cameras, held) && vector_insert(selection.cameras, other));
    grid_identify(selection);
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(1)});
    right.sent.clear();

    // Another computer's Multiple: only the other camera here.
    const msg_t* asked = gridmsg_identify_request(selection);
    ASSERT_NE(asked, nullptr);
    const u8* start = reinterpret_cast<const u8*>(asked);
    const std::vector<u8> bytes(start, start + asked->num_bytes);
    gridmsg_handle(left.node, View(bytes));
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(1)});
    EXPECT_EQ(SentToB(), std::vector<std::string>{"-"}) << "another computer's request is not sent on";

    // B lets go: the camera is this computer's alone again.
    log.Clear();
    Says(held, "Lost");
    EXPECT_EQ(gridclaim_rival(held), nullptr);
    EXPECT_EQ(log.Count("Camera " + Key(held) + " is held by this computer alone again: node 198.51.100.10 no "
                        "longer says it has it"),
              1u);
    EXPECT_TRUE(Ask("IdentifyMsg", Single(held)));
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(0)});
    gridcameraselection_release(selection);
}

// B held the camera (its word came first); then this computer's camera
// layer finds one of the same key: the record is this computer's, and B's
// word stands as a claim until B lets go.
TEST_F(GridClaimsHere, ACameraFoundHereWhileAnotherComputerHoldsItIsAContestUntilOneLetsGo)
{
    gridcamera_t* camera = GridCamera(2);
    ASSERT_NE(camera, nullptr);
    gridnode_link_camera(right.node, camera);
    camera->status = GRIDCAMERA_STATUS_READY;
    log.Clear();
    grid_update(); // the local scan finds it here
    EXPECT_EQ(camera->node, grid.local_node);
    EXPECT_EQ(gridclaim_rival(camera), right.node);
    EXPECT_EQ(log.Count("Node 198.51.100.10 says it has camera " + Key(camera) + ", which this computer holds"), 1u);
    EXPECT_FALSE(Ask("IdentifyMsg", Single(camera)));
    EXPECT_EQ(PhotosAsked(), Asked{});
    EXPECT_EQ(SentToB(), std::vector<std::string>{"-"});

    Says(camera, "Lost");
    grid_update();
    EXPECT_EQ(camera->node, grid.local_node);
    EXPECT_TRUE(Ask("IdentifyMsg", Single(camera)));
    EXPECT_EQ(PhotosAsked(), Asked{PhotoRequest(2)});
}
} // namespace
