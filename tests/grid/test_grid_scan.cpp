// The local scan against the camera layer itself: the simulated cameras run
// on a real "CAMERA" thread and the grid mirrors the test queue's camera data
// surface, as the interface's grid does.
#include "grid_test_support.h"

#include "camera/camera_simulated_fixture.h"
#include "orvo/grid/grid_update.h"

namespace
{
using namespace grid_test;

struct GridCameras : simulated_test::SimulatedCameras
{
    Observer* observer = nullptr;

    void SetUp() override
    {
        SimulatedCameras::SetUp();
        ASSERT_TRUE(grid_initialise());
        observer = new Observer();
    }
    void TearDown() override
    {
        delete observer;
        grid_release();
        SimulatedCameras::TearDown();
    }

    // Started (and connected), with the grid bound to the surface; with
    // route set, every camera event is merged at once as the application's
    // controller does.
    bool StartGrid(bool connected, bool route)
    {
        if (!(connected ? StartConnected() : Start()))
            return false;
        grid_set_datasurface(*surface);
        if (route && !surface->AddRoute(this, Route))
            return false;
        return true;
    }
    static bool Route(void* self, const CameraEvent& event)
    {
        CameraDataSurface& surface = *static_cast<GridCameras*>(self)->surface;
        if (event.photo >= 0 && static_cast<u64>(event.photo) < surface.GetPhotos().count)
            grid_scan_local_photo(surface.GetPhotos().data[event.photo]);
        if (event.camera.index >= 0 && static_cast<u64>(event.camera.index) < surface.GetCameras().count)
            grid_scan_local_camera(surface.GetCameras().data[event.camera.index]);
        return false;
    }

    // Pumps, running the grid's tick as the application does, until done.
    bool TickUntil(const std::function<bool()>& done)
    {
        return PumpUntil([&] {
            grid_update();
            return done();
        });
    }

    gridcamera_t* GridCamera(u64 index)
    {
        const camera_t& record = CameraRecord(index);
        stringbuffer_t key;
        stringbuffer_initialise(key);
        gridcamera_t* camera = nullptr;
        if (gridcamera_compute_key(key, record.serial, record.make, record.model))
        {
            stringid_t id = {empty_str};
            stringid_resolve(id, key);
            camera = reinterpret_cast<gridcamera_t*>(objectdb_find(grid.cameras, id));
            stringid_release(id);
        }
        stringbuffer_release(key);
        return camera;
    }
    gridphoto_t* GridPhoto(u64 index)
    {
        const photo_t& record = Photo(index);
        for (u64 i = 0; i < grid_num_photos(); ++i)
            if (Text(grid_get_photo(i)->header.id) == Text(record.uuid))
                return grid_get_photo(i);
        return nullptr;
    }
    bool AllDownloaded(u64 count)
    {
        if (NumPhotos() < count)
            return false;
        for (u64 i = 0; i < NumPhotos(); ++i)
            if (!Photo(i).downloaded)
                return false;
        return true;
    }
    std::vector<std::string> RangeOf(u64 camera, CameraProperty::Type type)
    {
        std::vector<std::string> names;
        const camerarange_t& range = surface->GetSettings().data[camera]->GetRange(type);
        for (u64 i = 0; i < range.names.count; ++i)
            names.push_back(Text(range.names.data[i]));
        return names;
    }
    static std::vector<std::string> RangeOf(const gridproperty_t& property)
    {
        std::vector<std::string> names;
        for (u64 i = 0; i < property.range.strings.count; ++i)
            names.push_back(Text(property.range.strings.data[i]));
        return names;
    }
};

TEST_F(GridCameras, EveryCameraAndPhotoOfTheSurfaceIsMirrored)
{
    ASSERT_TRUE(StartGrid(true, true));
    grid_update();
    ASSERT_EQ(grid_num_cameras(), 4u);
    for (u64 i = 0; i < 4; ++i)
    {
        SCOPED_TRACE("camera " + std::to_string(i));
        gridcamera_t* camera = GridCamera(i);
        ASSERT_NE(camera, nullptr);
        const camera_t& record = CameraRecord(i);
        EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_READY);
        EXPECT_TRUE(cameraid_equal(camera->local_id, record.id));
        EXPECT_EQ(camera->node, grid.local_node);
        EXPECT_EQ(Text(camera->name), Text(record.name));
        EXPECT_EQ(Text(camera->serial_number), Text(record.serial));
        EXPECT_EQ(Text(camera->make), Text(record.make));
        EXPECT_EQ(camera->powersource, GRIDCAMERA_POWERSOURCE_AC); // the simulated cameras run on mains
        EXPECT_EQ(Text(camera->power_description), "A/C");
        EXPECT_TRUE(camera->liveview_supported);
        EXPECT_TRUE(camera->liveview_zoom_supported);
        // Each grid property holds the camera layer's property of its
        // mapped type: FocusMode and DriveMode swap places.
        for (i32 t = 0; t < GRIDPROPERTY_COUNT; ++t)
        {
            const gridproperty_t& property = camera->properties.properties[t];
            const CameraProperty::Type type = gridproperty_camera_type(t);
            EXPECT_EQ(RangeOf(property), RangeOf(i, type)) << Text(gridproperty_type_to_str(t));
            EXPECT_EQ(Text(property.value), ValueName(i, type)) << Text(gridproperty_type_to_str(t));
        }
        EXPECT_EQ(RangeOf(camera->properties.properties[GRIDPROPERTY_FOCUSMODE]),
                  (std::vector<std::string>{"One Shot", "AI Servo", "AI Focus"}));
        EXPECT_EQ(RangeOf(camera->properties.properties[GRIDPROPERTY_DRIVEMODE]),
                  (std::vector<std::string>{"Single", "Continuous"}));
    }
    EXPECT_EQ(grid.local_node->num_connected_cameras, 4);
    int connected = 0, present = 0;
    grid_camera_stats(connected, present);
    EXPECT_EQ(connected, 4);
    EXPECT_EQ(present, 4);
    // The first merge brings every value and every range.
    ASSERT_FALSE(observer->masks.empty());
    EXPECT_EQ(observer->masks.front(), 0x0FFF0FFFu);

    // A second tick with nothing new tells nothing.
    observer->Clear();
    grid_update();
    EXPECT_EQ(observer->CountPrefix("camera_updated:"), 0u);
    EXPECT_EQ(observer->CountPrefix("property_updated:"), 0u);

    // Photos: taken, downloaded and saved by the camera layer, mirrored here.
    ASSERT_TRUE(TakePhoto(1));
    ASSERT_TRUE(TakePhoto(2));
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(2) && grid_num_photos() == 2; }));
    grid_update();
    for (u64 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE("photo " + std::to_string(i));
        const photo_t& record = Photo(i);
        gridphoto_t* photo = GridPhoto(i);
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->local_index, record.index);
        EXPECT_EQ(photo->camera, GridCamera(static_cast<u64>(record.owner.index)));
        EXPECT_EQ(photo->node, grid.local_node);
        EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_LOCAL_DISK);
        EXPECT_TRUE(photo->is_local);
        EXPECT_EQ(Text(photo->uuid), Text(record.uuid));
        EXPECT_EQ(Text(photo->computed_name), Text(record.name));
        EXPECT_EQ(Text(photo->original_name), Text(record.camera_file_name));
        EXPECT_EQ(Text(photo->hash), Text(record.hash));
        EXPECT_EQ(Text(photo->local_file.path), Text(record.path));
        EXPECT_EQ(photo->filesize, static_cast<u64>(record.size));
        EXPECT_EQ(photo->format, record.format);
        EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u); // once, however often it is merged
    }
    EXPECT_EQ(GridPhoto(0)->camera, GridCamera(1));
    EXPECT_EQ(GridPhoto(1)->camera, GridCamera(2));

    // A property set in the camera layer reaches the grid record of its own
    // type: FocusMode is the camera layer's 8 and the grid's 7.
    observer->Clear();
    ASSERT_TRUE(SetProperty(0, CameraProperty::FocusMode, "AI Servo"));
    ASSERT_TRUE(TickUntil(
        [&] { return Text(GridCamera(0)->properties.properties[GRIDPROPERTY_FOCUSMODE].value) == "AI Servo"; }));
    ASSERT_FALSE(observer->masks.empty());
    EXPECT_TRUE(gridproperty_has_value_updated(GRIDPROPERTY_FOCUSMODE, observer->masks.back()));
    EXPECT_FALSE(gridproperty_has_value_updated(GRIDPROPERTY_DRIVEMODE, observer->masks.back()));
    EXPECT_EQ(Text(GridCamera(0)->properties.properties[GRIDPROPERTY_DRIVEMODE].value), "Single");
}

TEST_F(GridCameras, ACameraThatLeavesTurnsLostAndItsPhotosAreRelinkedWhenItReturns)
{
    ASSERT_TRUE(StartGrid(true, true));
    ASSERT_TRUE(TakePhoto(3));
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(1) && grid_num_photos() == 1; }));
    gridcamera_t* camera = GridCamera(3);
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = GridPhoto(0);
    ASSERT_EQ(photo->camera, camera);
    const cameraid_t first_id = CameraRecord(3).id;

    // The camera leaves the camera layer.
    observer->Clear();
    settings.cameras = 3;
    testdriver_set_settings(settings);
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    ASSERT_EQ(surface->GetCameras().count, 3u);
    grid_update();
    EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_LOST);
    EXPECT_EQ(camera->local_id.id, CAMERAID_NONE);
    EXPECT_GE(observer->Count("camera_updated:" + Key(camera)), 1u);
    EXPECT_TRUE(grid_get_warnings()->camera_lost);
    EXPECT_EQ(observer->Count("warnings_updated"), 1u);
    int connected = 0, present = 0;
    grid_camera_stats(connected, present);
    EXPECT_EQ(connected, 3);
    EXPECT_EQ(present, 3);
    // The relink went to the camera layer with the unbound identity: the
    // photo is orphaned there.
    ASSERT_TRUE(PumpUntil([&] { return Photo(0).orphaned; }));
    EXPECT_EQ(photo->camera, camera); // the grid keeps the photo with its camera

    // It returns under a new identity; the grid knows it by its key.
    observer->Clear();
    settings.cameras = 4;
    testdriver_set_settings(settings);
    ASSERT_TRUE(Simple(CameraRequest::DetectCameras).Bool(CAMERAFIELD_RESULT));
    ASSERT_EQ(surface->GetCameras().count, 4u);
    grid_update();
    EXPECT_EQ(grid_num_cameras(), 4u); // finders never duplicate a camera
    EXPECT_EQ(observer->CountPrefix("camera_added:"), 0u);
    u64 returned = 0;
    for (u64 i = 0; i < 4; ++i)
        if (GridCamera(i) == camera)
            returned = i;
    const cameraid_t second_id = CameraRecord(returned).id;
    EXPECT_NE(second_id.id, first_id.id);
    EXPECT_TRUE(cameraid_equal(camera->local_id, second_id));
    EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_DISCONNECTED); // detected, not connected yet
    EXPECT_FALSE(grid_get_warnings()->camera_lost);
    // The photo follows it in the camera layer.
    ASSERT_TRUE(PumpUntil([&] { return !Photo(0).orphaned && Photo(0).owner.id == second_id.id; }));
    EXPECT_EQ(photo->camera, camera);

    ASSERT_TRUE(Request(Builder(second_id).Connect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(TickUntil([&] { return camera->status == GRIDCAMERA_STATUS_READY; }));
}

TEST_F(GridCameras, CamerasOfANodeWhoseLinkIsDownTurnLostAndStayLost)
{
    ASSERT_TRUE(StartGrid(false, false));
    FakeLink link;
    gridnode_t* remote = link.Connect("198.51.100.9");
    gridcamera_t* theirs = GridFixture::AddCamera("Nikon", "Z 9", "7", remote, GRIDCAMERA_STATUS_READY);
    grid_update();
    EXPECT_EQ(theirs->status, GRIDCAMERA_STATUS_READY); // Pending counts as linked
    const i32 requests = surface->GetContext(surface->GetProcessorLocation()).lastRefNum;
    remote->status = GRIDNODE_STATUS_DISCONNECTED;
    grid_update();
    EXPECT_EQ(theirs->status, GRIDCAMERA_STATUS_LOST);
    EXPECT_EQ(observer->Count("camera_updated:" + Key(theirs)), 1u);
    // Back only when the node says so in an update, not with the link.
    remote->status = GRIDNODE_STATUS_READY;
    grid_update();
    EXPECT_EQ(theirs->status, GRIDCAMERA_STATUS_LOST);
    // Another node's camera never asks the camera layer to relink.
    EXPECT_EQ(surface->GetContext(surface->GetProcessorLocation()).lastRefNum, requests);
}

TEST_F(GridCameras, LocalPhotosAreCaughtUpWhateverPhotosOtherNodesHave)
{
    // Other nodes' photos are known before this computer takes any: they
    // must not hide the local ones from the catch-up.
    FakeLink link;
    gridnode_t* remote = link.Connect("198.51.100.9");
    for (int i = 0; i < 5; ++i)
        GridFixture::AddPhoto("remote-" + std::to_string(i), nullptr, remote);

    ASSERT_TRUE(StartGrid(true, false)); // no merge per event: the tick alone
    ASSERT_TRUE(TakePhoto(0));
    ASSERT_TRUE(TakePhoto(1));
    ASSERT_TRUE(PumpUntil([&] { return AllDownloaded(2); }));
    grid_update();
    ASSERT_EQ(grid_num_photos(), 7u);
    for (u64 i = 0; i < 2; ++i)
    {
        gridphoto_t* photo = GridPhoto(i);
        ASSERT_NE(photo, nullptr) << i;
        EXPECT_EQ(photo->local_index, static_cast<photoid_t>(i));
        EXPECT_EQ(photo->node, grid.local_node);
        EXPECT_EQ(photo->update_count, 1);
    }
    // Mirrored once: later ticks do not merge them again.
    observer->Clear();
    for (int i = 0; i < 3; ++i)
        grid_update();
    EXPECT_EQ(observer->CountPrefix("photo_updated:"), 0u);
    EXPECT_EQ(GridPhoto(0)->update_count, 1);

    // Slots the surface holds before their photos arrive (a status naming a
    // later index first) wait and are mirrored once they are filled.
    ASSERT_NE(surface->AddPhoto(3), nullptr);
    grid_update();
    EXPECT_EQ(grid.local_photos_pending.count, 2u);
    EXPECT_EQ(grid_num_photos(), 7u);
    ASSERT_TRUE(TakePhoto(2));
    ASSERT_TRUE(TakePhoto(3));
    ASSERT_TRUE(PumpUntil([&] { return AllDownloaded(4) && Photo(3).index == 3; }));
    grid_update();
    EXPECT_EQ(grid.local_photos_pending.count, 0u);
    ASSERT_EQ(grid_num_photos(), 9u);
    EXPECT_NE(GridPhoto(2), nullptr);
    EXPECT_NE(GridPhoto(3), nullptr);
}
} // namespace
