// A camera this computer's camera layer has lost (unplugged) stays this
// computer's record while its computer is linked: a program renames and
// regroups it through the API, answered true and carried out on the record,
// which every node is told; when the camera is detected again it takes that
// name and group, and the record keeps them. Against the simulated cameras
// on a real "CAMERA" thread, whose requests are recorded.
#include "grid_camera_fixture.h"

#include "orvo/grid/grid_update.h"

namespace
{
using namespace grid_test;

struct GridLostCamera : GridOnCameras
{
    void SetUp() override
    {
        GridOnCameras::SetUp();
        externalapi_initialise();
    }
    void TearDown() override
    {
        externalapi_release();
        GridOnCameras::TearDown();
    }
    // The simulated driver reports this many cameras from its next detection.
    bool Detect(u32 cameras)
    {
        settings.cameras = cameras;
        testdriver_set_settings(settings);
        if (!Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT) || surface->GetCameras().count != cameras)
            return false;
        grid_update();
        return true;
    }
};

bool Contains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

TEST_F(GridLostCamera, ALostCameraIsRenamedAndRegroupedAndTakesTheNamesWhenItReturns)
{
    ASSERT_TRUE(StartGrid());
    ASSERT_NE(LinkApi(), nullptr);
    gridcamera_t* camera = GridCamera(3);
    ASSERT_NE(camera, nullptr);
    const std::string key = Key(camera);
    const std::string serial = Text(CameraRecord(3).serial);
    ASSERT_TRUE(Detect(3));
    ASSERT_EQ(camera->status, GRIDCAMERA_STATUS_LOST);
    Requests();
    left.sent.clear();

    const std::string single = R"("CameraSelection": "Single", "CameraKey": ")" + key + "\"";
    EXPECT_TRUE(ApiAnswer(R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", )" + single +
                          R"(, "CameraName": "Kept"})"));
    EXPECT_TRUE(ApiAnswer(R"({"msg_type": "Request", "msg_id": "SetCameraGroupMsg", )" + single +
                          R"(, "CameraGroup": "Side"})"));
    EXPECT_EQ(Text(camera->name), "Kept");
    EXPECT_EQ(Text(camera->group), "Side");
    EXPECT_TRUE(Requests().empty()) << "the camera layer does not hold the camera now";
    const std::vector<std::string> told = Rendered(left);
    EXPECT_TRUE(Contains(told, "CameraName=Kept CameraGroup=Side")) << ::testing::PrintToString(told);

    // Detected again: the camera layer is given the record's name and group.
    ASSERT_TRUE(Detect(4));
    const std::vector<std::string> requests = Requests();
    EXPECT_TRUE(Contains(requests, "SetName name=Kept group=Side serial=" + serial))
        << ::testing::PrintToString(requests);
    grid_update();
    EXPECT_EQ(Text(camera->name), "Kept");
    EXPECT_EQ(Text(camera->group), "Side");
    EXPECT_EQ(camera->node, grid.local_node);
    EXPECT_NE(camera->status, GRIDCAMERA_STATUS_LOST);
}
} // namespace
