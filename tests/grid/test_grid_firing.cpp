// Firing together, on a rig of 150 simulated cameras: a shot, a
// shutter-button press or a focus of 1 to 150 cameras reaches the camera
// layer in the same tick whoever asks (the window, another computer naming
// them one by one or by their group, a program of the external API), also
// right after the same sender's delete of thousands of photos; slow work
// that holds a camera goes to the sender that held cameras least, and never
// keeps a shot from its camera.
#include "grid_camera_work_fixture.h"

#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_sender.h"


namespace
{
using namespace grid_test;

const int RIG = 150;

struct GridFiring : GridCameraWork
{
    gridnode_t* computer = nullptr; // left: another computer
    std::string program = "rig-program";

    void SetUp() override
    {
        GridCameraWork::SetUp();
        settings.cameras = RIG;
    }
    bool BeginRig()
    {
        if (!Begin())
            return false;
        computer = left.node;
        // Every camera of the rig in the grid, bound to its camera here.
        for (int i = 0; i < RIG; ++i)
            if (!GridCamera(u64(i)))
                return false;
        return true;
    }
    // As the external API hands on a request of the program.
    bool ProgramRefused(const std::vector<u8>& bytes)
    {
        gridsender_set_program(api, program.data(), program.size());
        const bool refused = Refused(api, bytes);
        gridsender_set_program(nullptr, nullptr, 0);
        return refused;
    }
    // The first count cameras, by index, in a Multiple selection, or in a
    // Group selection (their group set to "Row", every other camera's to "Other").
    void Select(gridcameraselection_t& selection, int count, bool group)
    {
        gridcameraselection_initialise(selection);
        selection.type = group ? GRIDSELECTION_GROUP : GRIDSELECTION_MULTIPLE;
        if (group)
            stringbuffer_set(selection.group, S("Row"));
        for (int i = 0; i < RIG; ++i)
        {
            gridcamera_t* camera = GridCamera(u64(i));
            if (group)
                stringbuffer_set(camera->group, S(i < count ? "Row" : "Other"));
            else if (i < count)
                vector_insert(selection.cameras, camera);
        }
    }
};

// What fires together: the message and the request it makes of each camera.
struct firekind_t
{
    const char* name;
    i32 request;
    std::function<msg_t*(const gridcameraselection_t&)> message;
    std::function<void(const gridcameraselection_t&)> window;
};

std::vector<firekind_t> FireKinds()
{
    return {
        {"shots", CameraRequest::TakePhoto, [](const gridcameraselection_t& s) { return gridmsg_shoot_request(s); },
         [](const gridcameraselection_t& s) { grid_shoot(s); }},
        {"shutter presses", CameraRequest::SetShutterButton,
         [](const gridcameraselection_t& s) { return gridmsg_shutterbutton_request(s, GRIDCAMERA_SHUTTERBUTTON_FULL); },
         [](const gridcameraselection_t& s) { grid_shutterbutton(s, GRIDCAMERA_SHUTTERBUTTON_FULL); }},
        {"focus", CameraRequest::Autofocus, [](const gridcameraselection_t& s) { return gridmsg_autofocus_request(s); },
         [](const gridcameraselection_t& s) { grid_autofocus(s); }},
    };
}

enum road_t
{
    ROAD_WINDOW,
    ROAD_COMPUTER_MULTIPLE,
    ROAD_COMPUTER_GROUP,
    ROAD_PROGRAM,
};

const char* RoadName(road_t road)
{
    switch (road)
    {
    case ROAD_WINDOW: return "the window";
    case ROAD_COMPUTER_MULTIPLE: return "another computer naming each camera";
    case ROAD_COMPUTER_GROUP: return "another computer naming their group";
    default: return "a program";
    }
}

// Every camera a message names is asked of the camera layer while the
// message is handled, none held for a later tick, none refused, whoever
// asks and however many: the camera layer holds everything unanswered
// meanwhile, so what was sent is what the message sent.
TEST_F(GridFiring, EveryCameraAMessageNamesIsAskedInTheSameTickFromEveryRoad)
{
    ASSERT_TRUE(BeginRig());
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::SetShutterButton, CameraRequest::Autofocus},
                  cameraid_t{CAMERAID_NONE, 0});
    for (road_t road : {ROAD_WINDOW, ROAD_COMPUTER_MULTIPLE, ROAD_COMPUTER_GROUP, ROAD_PROGRAM})
        for (const firekind_t& kind : FireKinds())
            for (int count : {1, 16, 17, 40, 64, 150})
            {
                SCOPED_TRACE(std::string(kind.name) + " of " + std::to_string(count) + " cameras from " +
                             RoadName(road));
                ASSERT_TRUE(Drain());
                busy->TakeStoodIn();
                gridrequest_reset();
                grid_update();
                busy->Busy(true);
                gridcameraselection_t selection;
                Select(selection, count, road == ROAD_COMPUTER_GROUP);
                const u64 sent = gridrequest_stats().sent;
                bool refused = false;
                if (road == ROAD_WINDOW)
                    kind.window(selection);
                else if (road == ROAD_PROGRAM)
                    refused = ProgramRefused(Copy(kind.message(selection)));
                else
                    refused = Refused(computer, Copy(kind.message(selection)));
                gridcameraselection_release(selection);
                EXPECT_FALSE(refused);
                EXPECT_EQ(gridrequest_stats().sent, sent + u64(count)) << "every camera asked at once";
                EXPECT_EQ(gridrequest_stats().queued + gridrequest_stats().slow_waiting, 0u) << "nothing held back";
                ASSERT_TRUE(Drain());
                const std::vector<i32> stood_in = busy->TakeStoodIn();
                EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), kind.request), count)
                    << "each reached the camera layer";
            }
}

// A sender's own bulk work never makes its next shot wait nor be refused:
// another computer or a program deletes a take of 1,600 or 6,400 photos,
// which waits in its queue, then shoots and presses 1, 17 and 150 cameras and
// focuses them all: every camera is asked at once, behind no more of the
// deletes than the window's worth, and every delete still reaches the
// camera layer.
TEST_F(GridFiring, ASendersOwnDeleteOfATakeNeverHoldsItsNextShot)
{
    ASSERT_TRUE(BeginRig());
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::SetShutterButton, CameraRequest::Autofocus,
                   CameraRequest::Delete},
                  cameraid_t{CAMERAID_NONE, 0});
    Photos take(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(take.selection, GridCamera(0), 6400));
    for (bool from_program : {false, true})
        for (int photos : {1600, 6400})
            for (const firekind_t& kind : FireKinds())
            {
                SCOPED_TRACE(std::string(kind.name) + " after a delete of " + std::to_string(photos) + " photos from " +
                             (from_program ? "a program" : "another computer"));
                ASSERT_TRUE(Drain());
                busy->TakeStoodIn();
                gridrequest_reset();
                grid_update();
                busy->Busy(true);
                Photos deleted(GRIDSELECTION_MULTIPLE);
                for (int i = 0; i < photos; ++i)
                    vector_insert(deleted.selection.photos, take.selection.photos.data[i]);
                const std::vector<u8> delete_bytes = Copy(gridmsg_delete_request(deleted.selection));
                EXPECT_FALSE(from_program ? ProgramRefused(delete_bytes) : Refused(computer, delete_bytes));
                EXPECT_EQ(gridrequest_stats().queued, u64(photos - GRID_REQUEST_WINDOW)) << "the take waits";
                int asked = 0;
                // Focus holds its cameras: all of them, once.
                const std::vector<int> counts =
                    kind.request == CameraRequest::Autofocus ? std::vector<int>{150} : std::vector<int>{1, 17, 150};
                for (int count : counts)
                {
                    SCOPED_TRACE(std::to_string(count) + " cameras");
                    gridcameraselection_t selection;
                    Select(selection, count, false);
                    const std::vector<u8> fire = Copy(kind.message(selection));
                    gridcameraselection_release(selection);
                    const u64 sent = gridrequest_stats().sent;
                    EXPECT_FALSE(from_program ? ProgramRefused(fire) : Refused(computer, fire));
                    EXPECT_EQ(gridrequest_stats().sent, sent + u64(count)) << "every camera asked at once";
                    asked += count;
                }
                EXPECT_LE(gridrequest_stats().most_others_ahead, u64(GRID_REQUEST_WINDOW));
                EXPECT_EQ(gridrequest_stats().refused, 0u);
                ASSERT_TRUE(Drain());
                const std::vector<i32> stood_in = busy->TakeStoodIn();
                EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), kind.request), asked);
                EXPECT_EQ(std::count(stood_in.begin(), stood_in.end(), i32(CameraRequest::Delete)), photos)
                    << "the whole take was deleted";
            }
}
} // namespace
