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
// Slow work holds its camera until its answer: the next slow work of that
// camera waits, one a sender and kind (a later one takes its place), and
// goes to the sender whose slow work held cameras least lately, not the one
// that asked first; a shot in flight holds the camera from slow work too.
TEST_F(GridFiring, SlowWorkGoesToTheSenderThatHeldCamerasLeastAndWaitsForAShot)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* camera = GridCamera(0);
    ASSERT_NE(camera, nullptr);
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Autofocus, CameraRequest::EnableLiveview},
                  cameraid_t{CAMERAID_NONE, 0});
    Cameras one(GRIDSELECTION_SINGLE, camera);
    const std::vector<u8> focus = Copy(gridmsg_autofocus_request(one.selection));
    const std::vector<u8> liveview = Copy(gridmsg_enable_liveview_request(one.selection, true));
    const std::vector<u8> shot = Copy(gridmsg_shoot_request(one.selection));
    ASSERT_TRUE(Drain());
    busy->TakeStoodIn();
    busy->Busy(true);
    // One computer focuses the camera again and again; the other asks live view once.
    ASSERT_FALSE(Refused(left.node, focus));
    EXPECT_EQ(gridrequest_stats().slow_waiting, 0u) << "the first goes at once";
    ASSERT_FALSE(Refused(left.node, focus));
    ASSERT_FALSE(Refused(left.node, focus));
    EXPECT_EQ(gridrequest_stats().slow_waiting, 1u) << "its next waits, the later one in its place";
    ASSERT_FALSE(Refused(right.node, liveview));
    EXPECT_EQ(gridrequest_stats().slow_waiting, 2u);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(busy->TakeStoodIn(), (std::vector<i32>{CameraRequest::Autofocus, CameraRequest::EnableLiveview,
                                                      CameraRequest::Autofocus}))
        << "the computer whose focus held the camera waits for the one that held it least";

    // A shot in flight holds the camera from slow work until its answer.
    busy->Busy(true);
    ASSERT_FALSE(Refused(right.node, shot));
    ASSERT_FALSE(Refused(left.node, focus));
    EXPECT_EQ(gridrequest_stats().slow_waiting, 1u) << "the focus waits for the shot";
    ASSERT_TRUE(Drain());
    EXPECT_EQ(busy->TakeStoodIn(), (std::vector<i32>{CameraRequest::TakePhoto, CameraRequest::Autofocus}));
}
// A sender's setting asked before its shot is the camera's before it, even
// when the setting waits in the sender's queue behind other work: its few
// settings for that camera go first; behind a flood of its own settings
// the shot does not wait.
TEST_F(GridFiring, ASendersFewSettingsWaitingForACameraGoBeforeItsShot)
{
    ASSERT_TRUE(Begin());
    gridcamera_t* camera = GridCamera(0);
    ASSERT_NE(camera, nullptr);
    busy->StandIn({CameraRequest::TakePhoto, CameraRequest::Delete, CameraRequest::SetProperty},
                  cameraid_t{CAMERAID_NONE, 0});
    Photos take(GRIDSELECTION_MULTIPLE);
    ASSERT_TRUE(AddLocalPhotos(take.selection, camera, GRID_REQUEST_WINDOW + 10));
    Cameras one(GRIDSELECTION_SINGLE, camera);
    const std::vector<u8> setting = Copy(gridmsg_set_property_request(one.selection, GRIDPROPERTY_ISO, S("800")));
    const std::vector<u8> shot = Copy(gridmsg_shoot_request(one.selection));
    for (int settings : {1, GRID_REQUEST_PROMOTED + 1})
    {
        SCOPED_TRACE(std::to_string(settings) + " settings waiting");
        ASSERT_TRUE(Drain());
        busy->TakeStoodIn();
        gridrequest_reset();
        grid_update();
        busy->Busy(true);
        // The window full of the sender's deletes; its settings wait behind them.
        ASSERT_FALSE(Refused(left.node, Copy(gridmsg_delete_request(take.selection))));
        for (int i = 0; i < settings; ++i)
            ASSERT_FALSE(Refused(left.node, setting));
        ASSERT_EQ(gridrequest_stats().queued, u64(10 + settings));
        ASSERT_FALSE(Refused(left.node, shot));
        const bool promoted = settings <= GRID_REQUEST_PROMOTED;
        EXPECT_EQ(gridrequest_stats().promoted, promoted ? u64(settings) : 0u);
        ASSERT_TRUE(Drain());
        const std::vector<i32> order = busy->TakeStoodIn();
        const auto at = [&](i32 type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
        if (promoted)
            EXPECT_LT(at(CameraRequest::SetProperty), at(CameraRequest::TakePhoto)) << "the setting first";
        else
            EXPECT_LT(at(CameraRequest::TakePhoto), at(CameraRequest::SetProperty)) << "the shot does not wait";
        EXPECT_EQ(std::count(order.begin(), order.end(), i32(CameraRequest::SetProperty)), settings);
    }
}

// The simulated cameras' own slow work, each focus holding its camera 0.3 s:
// one or five computers ask focus of every camera and live view without
// pause while the window, a program and a healthy computer shoot; each shot
// goes to the camera layer as it is asked and makes its photo.
struct GridSlowWork : GridCameraWork
{
    void SetUp() override
    {
        GridCameraWork::SetUp();
        settings.autofocus_ticks = 300000;
    }
    // Photos of the camera the grid holds.
    static size_t PhotosOf(const gridcamera_t* camera)
    {
        size_t count = 0;
        for (u64 i = 0; i < grid_num_photos(); ++i)
            count += grid_get_photo(i)->camera == camera ? 1 : 0;
        return count;
    }
};

TEST_F(GridSlowWork, FocusAndLiveViewOfOneOrFiveSendersNeverHoldAShotBack)
{
    ASSERT_TRUE(Begin());
    std::vector<FakeLink> extra;
    const std::vector<gridnode_t*> computers = Flooders(extra);
    std::vector<gridcamera_t*> cameras;
    for (u64 i = 0; i < 4; ++i)
        cameras.push_back(GridCamera(i));
    for (gridcamera_t* camera : cameras)
        ASSERT_NE(camera, nullptr);
    Cameras all(GRIDSELECTION_ALL);
    Cameras shot_by_window(GRIDSELECTION_SINGLE, cameras[0]), shot_by_program(GRIDSELECTION_SINGLE, cameras[1]),
        shot_by_healthy(GRIDSELECTION_SINGLE, cameras[2]), viewed(GRIDSELECTION_SINGLE, cameras[3]);
    const std::vector<u8> focus = Copy(gridmsg_autofocus_request(all.selection));
    const std::string program = "shooter";
    for (size_t slow_senders : {size_t(1), size_t(5)})
    {
        SCOPED_TRACE(std::to_string(slow_senders) + " computers asking slow work");
        ASSERT_TRUE(Drain());
        std::vector<size_t> before;
        for (gridcamera_t* camera : cameras)
            before.push_back(PhotosOf(camera));
        int shots = 0;
        for (int tick = 0; tick < 30; ++tick)
        {
            for (size_t c = 0; c < slow_senders; ++c)
            {
                EXPECT_FALSE(Refused(computers[c], focus)) << "slow work waits, one a sender";
                EXPECT_FALSE(Refused(computers[c], Copy(gridmsg_enable_liveview_request(viewed.selection, tick % 2 == 0))));
            }
            if (tick % 3 == 0)
            {
                const u64 sent = gridrequest_stats().sent;
                grid_shoot(shot_by_window.selection);
                gridsender_set_program(api, program.data(), program.size());
                EXPECT_FALSE(Refused(api, Copy(gridmsg_shoot_request(shot_by_program.selection))));
                gridsender_set_program(nullptr, nullptr, 0);
                EXPECT_FALSE(Refused(right.node, Copy(gridmsg_shoot_request(shot_by_healthy.selection))));
                EXPECT_EQ(gridrequest_stats().sent, sent + 3) << "the three shots went as they were asked";
                ++shots;
            }
            queue.Pump();
            grid_update();
        }
        // Every shot made its photo.
        EXPECT_TRUE(PumpUntil([&] {
            grid_update();
            return PhotosOf(cameras[0]) == before[0] + size_t(shots) &&
                   PhotosOf(cameras[1]) == before[1] + size_t(shots) &&
                   PhotosOf(cameras[2]) == before[2] + size_t(shots);
        }));
        EXPECT_EQ(gridrequest_stats().refused, 0u);
        EXPECT_LE(gridrequest_stats().slow_waiting, 4 * slow_senders + 1) << "one a sender and camera";
    }
}
} // namespace
