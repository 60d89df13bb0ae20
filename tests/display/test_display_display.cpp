// The display on a running program: its cells follow the camera model
// (cameras made through the grid's own functions, photos of one colour each
// written into the sandbox and viewed as the controller hands them over),
// the layout and zoom per mode, and the photo flow of each cell: fades,
// loads only for cells on screen and only once, failed loads, a newer photo
// never overtaken by an older one, and clients closed with answers still on
// their way; a new photo taking the textures of the one it replaces, and
// first photos that would make more new textures than a frame has room for
// waiting while their cells keep what they show. Pixels are read from the
// view's frame buffer.
#include "display_scene_fixture.h"
#include "display_test_support.h"
#include "display_view_fixture.h"

#include "app/app_logic.h"
#include "app/app_log.h"
#include "app/app_models.h"
#include "app/display/display_nodes.h"
#include "orvo/core/core_filename.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/graphics/graphics_imageservice.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"
#include "support/support_log_capture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace
{
using namespace orvo;
using namespace display_view_test;

// A camera of the grid, present (Ready) and told to the camera model.
gridcamera_t* PresentCamera(const std::string& name, int serial)
{
    gridcamera_t* camera = display_scene_test::MakeCamera(name, serial);
    if (camera)
        grid_notify_camera_updated(camera);
    return camera;
}

void SetStatus(gridcamera_t* camera, gridcamera_status_t status)
{
    camera->status = status;
    grid_notify_camera_updated(camera);
}

std::string PicturesFolder()
{
    const std::string folder = lumivane_gui::SandboxPath() + "/pictures";
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

// A photo of the camera whose file is a picture of one colour (or, with
// junk set, a file no codec reads), saved on this computer.
gridphoto_t* Photo(gridcamera_t* camera, const std::string& name, const Rgb& colour, int width = 64, int height = 48,
                   bool junk = false)
{
    const std::string path = PicturesFolder() + "/" + name + ".JPG";
    if (junk)
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) || file.write("not a picture at all") < 0)
            ADD_FAILURE() << "cannot write " << path;
    }
    else if (!WriteSolidJpeg(path, width, height, colour))
        ADD_FAILURE() << "cannot write " << path;
    gridphoto_t* photo = display_test::MakePhoto("6b1f7a00-0000-4000-8000-" + name, GRIDPHOTO_LOCATION_LOCAL_DISK,
                                                 true, true);
    if (!photo)
        return nullptr;
    gridcamera_link_photo(camera, photo);
    filename_set(photo->local_file, string_make(path.c_str()));
    stringbuffer_set(photo->computed_name, string_make((name + ".JPG").c_str()));
    return photo;
}

// Requests the cell's image client has sent so far.
u32 Requests(const CameraDisplay* cell)
{
    return cell->client.client.node.next_ref_num;
}

std::string Pending(const CameraDisplay* cell)
{
    return std::string(cell->scene.pending_path.str, cell->scene.pending_path.length);
}

vector2_t CellCentre(const CameraDisplay* cell)
{
    return display_scene_test::Centre(cell->scene.cell.bounds);
}

const Rgb RED = {200, 40, 40};
const Rgb GREEN = {40, 190, 60};
const Rgb BLUE = {50, 60, 210};
const Rgb YELLOW = {210, 200, 40};

class DisplayTest : public ViewTest
{
protected:
    // The program without simulated cameras, a host, and these cameras
    // present, listed by the display. The cameras are the program's grid's:
    // each case has a program of its own.
    bool OpenWith(const std::vector<std::string>& names)
    {
        lumivane_gui::SessionSettings settings;
        settings.simulated = false;
        settings.own = true;
        if (!Open(false, 640, 480, settings))
            return false;
        for (size_t i = 0; i < names.size(); ++i)
        {
            gridcamera_t* camera = PresentCamera(names[i], 7000 + static_cast<int>(i));
            if (!camera)
                return false;
            cameras.push_back(camera);
        }
        lumivane_gui::Tick(1);
        if (display->cameraProxy()->rowCount() != static_cast<int>(names.size()))
        {
            ADD_FAILURE() << "the display lists " << display->cameraProxy()->rowCount() << " cameras";
            return false;
        }
        return true;
    }

    CameraDisplay* Cell(size_t i) const { return display->cameraDisplay(cameras.at(i)); }

    // Views the photo and ticks, painting, until its cell shows it.
    bool ViewAndWait(gridphoto_t* photo)
    {
        display->handleViewPhoto(photo);
        return lumivane_gui::TickUntil([&] {
            Paint();
            return ShowsPhoto(photo->camera, photo);
        });
    }

    std::vector<gridcamera_t*> cameras;
};

TEST_F(DisplayTest, WithoutCamerasOneCellOfTheBackgroundColourAndTheOverlay)
{
    ASSERT_TRUE(OpenWith({}));
    display->background_colour = rgba_t{0.2f, 0.4f, 0.6f, 1};
    display->overlay().handleStatus("Ready");
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->overlay().font() != nullptr; }));
    const QImage frame = Paint();
    EXPECT_EQ(display->rows, 1);
    EXPECT_EQ(display->columns, 1);
    EXPECT_EQ(display->root.children.count, 0u);
    const float width = display->viewport_size.x;
    const float height = display->viewport_size.y;
    EXPECT_TRUE(ColourNear(At(frame, width / 2, height / 2), Rgb{51, 102, 153}, 2));
    EXPECT_TRUE(ColourNear(At(frame, 5, height - 5), Rgb{51, 102, 153}, 2));
    // The status text's box, 0.1 grey at 0.85 over the background, inside
    // its margin at the bottom-right corner.
    EXPECT_TRUE(ColourNear(At(frame, width - 12, 12), Rgb{29, 37, 44}, 3));
}

TEST_F(DisplayTest, TheDisabledModeDrawsTheClearColourAndOverlayWhileTheCellsUpdate)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "a1", RED)));
    ASSERT_TRUE(ViewAndWait(Photo(cameras[1], "b1", GREEN)));
    QImage frame = Paint();
    EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(0)).x, CellCentre(Cell(0)).y), RED));
    const vector2_t a = CellCentre(Cell(0));
    const vector2_t b = CellCentre(Cell(1));

    display->mode = DISPLAYMODE_DISABLED;
    display->overlay().handleStatus("Display off");
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->overlay().font() != nullptr; }));
    frame = Paint();
    EXPECT_FALSE(display->root.enabled);
    EXPECT_TRUE(ColourNear(At(frame, a.x, a.y), Rgb{0, 0, 0}, 1));
    EXPECT_TRUE(ColourNear(At(frame, b.x, b.y), Rgb{0, 0, 0}, 1));
    // The overlay still draws: the status box, 0.1 grey at 0.85 over black.
    EXPECT_TRUE(ColourNear(At(frame, display->viewport_size.x - 12, 12), Rgb{22, 22, 22}, 2));
    // The nodes keep following the view: a new size reaches the cells.
    window->resize(700, 500);
    QCoreApplication::processEvents();
    Paint();
    Paint();
    EXPECT_EQ(Cell(0)->scene.cell.shape.width, display->viewport_size.x);
    EXPECT_EQ(Cell(0)->scene.cell.shape.height, display->viewport_size.y);
    EXPECT_NE(display->viewport_size.x, 640.0f);
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    frame = Paint();
    EXPECT_TRUE(display->root.enabled);
    EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(1)).x, CellCentre(Cell(1)).y), GREEN));
}

TEST_F(DisplayTest, TheZoomFollowsTheLayoutAndAModeChangeResetsIt)
{
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i)
        names.push_back("CAM " + std::to_string(i));
    ASSERT_TRUE(OpenWith(names));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    Paint();
    EXPECT_EQ(display->columns, 3);
    EXPECT_FLOAT_EQ(display->zoom, 1.0f / 3.0f);
    // The operator zooms in and pans; a tenth camera needs four columns.
    display->zoom = 0.8f;
    display->pan = vector3_t{0.25f, -0.5f, 0};
    cameras.push_back(PresentCamera("CAM 9", 7100));
    lumivane_gui::Tick(1);
    Paint();
    EXPECT_EQ(display->columns, 4);
    EXPECT_EQ(display->rows, 3);
    EXPECT_FLOAT_EQ(display->zoom, 0.8f * 3.0f / 4.0f);
    EXPECT_FLOAT_EQ(display->zoom_fit, 0.25f);
    EXPECT_FLOAT_EQ(display->zoom_min, 0.25f / 5.0f);
    EXPECT_FLOAT_EQ(display->zoom_max, 40.0f);
    EXPECT_FLOAT_EQ(display->pan.x, 0.25f) << "the same mode keeps the pan";

    struct Case
    {
        const char* name;
        displaymode_t mode;
        float zoom;
    };
    const Case cases[] = {
        {"to the active camera", DISPLAYMODE_ACTIVE_CAMERA, 1.0f},
        {"to multiple live views", DISPLAYMODE_MULTIPLE_LIVEVIEW, 0.25f},
        {"to the recent photo", DISPLAYMODE_RECENT_PHOTO, 1.0f},
        {"back to multiple cameras", DISPLAYMODE_MULTIPLE_CAMERAS, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        display->zoom = 3.0f;
        display->pan = vector3_t{1, 2, 0};
        display->mode = c.mode;
        Paint();
        EXPECT_FLOAT_EQ(display->zoom, c.zoom);
        EXPECT_FLOAT_EQ(display->zoom_fit, c.zoom);
        EXPECT_FLOAT_EQ(display->zoom_min, c.zoom / 5.0f);
        EXPECT_EQ(display->pan.x, 0.0f);
        EXPECT_EQ(display->pan.y, 0.0f);
    }

    // A new focus camera in the same mode starts from the middle again.
    display->mode = DISPLAYMODE_FIXED_CAMERA;
    display->focus_camera = cameras[2];
    Paint();
    display->pan = vector3_t{1, 2, 0};
    Paint();
    EXPECT_EQ(display->pan.x, 1.0f) << "the same focus keeps the pan";
    display->focus_camera = cameras[5];
    Paint();
    EXPECT_EQ(display->pan.x, 0.0f);
    EXPECT_EQ(display->focus_index, 5);
}

// A camera turning Absent loses its cell while the others keep theirs.
// Cells were disabled once their rows had gone, reading the rows that had
// moved up: a present camera's cell vanished and the absent one's stayed.
TEST_F(DisplayTest, ACameraTurningAbsentLosesItsCellAndComesBackWithItsLastPhoto)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B", "CAM C"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    const Rgb colours[] = {RED, GREEN, BLUE};
    std::vector<image_t*> images;
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ViewAndWait(Photo(cameras[i], std::string("abs") + char('a' + i), colours[i])));
        images.push_back(Cell(i)->scene.photo.image);
    }
    struct Case
    {
        const char* name;
        std::vector<size_t> leaving;
        bool reset; // told by the model's reset rather than by the row
    };
    const Case cases[] = {
        {"the middle row", {1}, false},
        {"the first row", {0}, false},
        {"the last row", {2}, false},
        {"the first and the last at once", {0, 2}, false},
        {"a reset of the camera model", {1}, true},
    };
    // A reset re-reads every row: the records change first, silently.
    const auto set = [&](size_t i, gridcamera_status_t status, bool reset) {
        if (reset)
            cameras[i]->status = status;
        else
            SetStatus(cameras[i], status);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (size_t i : c.leaving)
            set(i, GRIDCAMERA_STATUS_ABSENT, c.reset);
        if (c.reset)
            app->cameraModel->reset();
        QImage frame = Paint();
        for (size_t i = 0; i < 3; ++i)
        {
            const bool gone = std::find(c.leaving.begin(), c.leaving.end(), i) != c.leaving.end();
            SCOPED_TRACE(i);
            EXPECT_EQ(Cell(i)->scene.cell.enabled, !gone);
            if (!gone)
            {
                EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(i)).x, CellCentre(Cell(i)).y), colours[i]));
            }
        }
        EXPECT_EQ(display->cameraProxy()->rowCount(), 3 - static_cast<int>(c.leaving.size()));

        for (size_t i : c.leaving)
            set(i, GRIDCAMERA_STATUS_READY, c.reset);
        if (c.reset)
            app->cameraModel->reset();
        frame = Paint();
        frame = Paint();
        for (size_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_TRUE(Cell(i)->scene.cell.enabled);
            EXPECT_EQ(Cell(i)->scene.photo.image, images[i]) << "the same cell, with its last photo";
            EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(i)).x, CellCentre(Cell(i)).y), colours[i]));
        }
    }
}

// Photos the grid gives back (grid_remove_photos) are let go of at once
// by every holder in the display, whichever of them goes: the cells that
// show them, the recent photo and the histogram's; the next frames draw
// without them.
TEST_F(DisplayTest, PhotosTheGridGivesBackAreLetGoOfByTheCellsTheRecentPhotoAndTheHistogram)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B", "CAM C"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    gridphoto_t* a = Photo(cameras[0], "given-a", RED);
    gridphoto_t* b = Photo(cameras[1], "given-b", GREEN);
    gridphoto_t* c = Photo(cameras[2], "kept-c", BLUE);
    for (gridphoto_t* photo : {a, b, c})
        ASSERT_TRUE(ViewAndWait(photo));
    ASSERT_TRUE(ViewAndWait(b)); // the recent photo
    ASSERT_EQ(Cell(0)->scene.photo.gridphoto, a);
    ASSERT_EQ(Cell(1)->scene.photo.gridphoto, b);
    ASSERT_EQ(display->recent_photo, b);
    display->histogram_photo = a;

    gridphoto_t* going[] = {b, a};
    ASSERT_EQ(grid_remove_photos(going, 2), 2u);
    EXPECT_EQ(Cell(0)->scene.photo.gridphoto, nullptr);
    EXPECT_EQ(Cell(1)->scene.photo.gridphoto, nullptr);
    EXPECT_EQ(Cell(2)->scene.photo.gridphoto, c) << "the photo that stays is still shown";
    EXPECT_EQ(display->recent_photo, nullptr);
    EXPECT_EQ(display->histogram_photo, nullptr);
    // Frames after it read nothing of the records that went.
    lumivane_gui::Tick(2);
    const QImage frame = Paint();
    EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(2)).x, CellCentre(Cell(2)).y), BLUE));
    EXPECT_EQ(display->findVisiblePhoto() == a || display->findVisiblePhoto() == b, false);
}

TEST_F(DisplayTest, APhotoWithNoFileToComeStartsNoFade)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "fade0", RED)));
    CameraDisplay* cell = Cell(0);
    gridproperty_t& storage = cameras[0]->properties.properties[GRIDPROPERTY_STORAGE];
    const string_t kept = storage.value;
    stringbuffer_t& folder = grid_get_options()->photo_path;
    const std::string kept_folder(folder.str ? folder.str : "", folder.length);
    struct Case
    {
        const char* name;
        const char* storage;
        imageformat_t format;
        bool with_camera;
        bool fades;
        const char* folder = "/photos";
    };
    const Case cases[] = {
        {"a JPEG to the disk", "Disk", IMAGEFORMAT_JPEG, true, true},
        {"a raw file to the disk", "Disk", IMAGEFORMAT_RAW, true, true},
        {"a JPEG kept as JPEG", "JPEG", IMAGEFORMAT_JPEG, true, true},
        {"a JPEG to both", "Both", IMAGEFORMAT_JPEG, true, true},
        {"a photo kept on the card", "Card", IMAGEFORMAT_JPEG, true, false},
        {"a raw file when only JPEGs are kept", "JPEG", IMAGEFORMAT_RAW, true, false},
        {"a photo without a camera", "Disk", IMAGEFORMAT_JPEG, false, false},
        // Without a download folder every photo stays on its camera.
        {"a JPEG to the disk without a folder", "Disk", IMAGEFORMAT_JPEG, true, false, ""},
        {"a raw file to the disk without a folder", "Disk", IMAGEFORMAT_RAW, true, false, ""},
        {"a JPEG kept as JPEG without a folder", "JPEG", IMAGEFORMAT_JPEG, true, false, ""},
        {"a JPEG to both without a folder", "Both", IMAGEFORMAT_JPEG, true, false, ""},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cell->scene.photo.enabled) << "a photo is shown that could fade";
        cell->scene.photo.load_start = 0;
        storage.value = string_make(c.storage);
        ASSERT_TRUE(stringbuffer_set(folder, c.folder));
        gridphoto_t* taken = display_test::MakePhoto("6b1f7b00-0000-4000-8000-00000000000" + std::to_string(n++),
                                                     GRIDPHOTO_LOCATION_CAMERA, false, true);
        ASSERT_NE(taken, nullptr);
        taken->format = c.format;
        if (c.with_camera)
            gridcamera_link_photo(cameras[0], taken);
        display->handlePhotoTaken(taken);
        EXPECT_EQ(cell->scene.photo.load_start != 0, c.fades);
    }
    ASSERT_TRUE(stringbuffer_set(folder, kept_folder));
    storage.value = kept;
    cell->scene.photo.load_start = 0;
    // A camera the display never listed has no cell to fade.
    gridcamera_t* stranger = display_scene_test::MakeCamera("CAM X", 7200);
    gridphoto_t* taken = display_test::MakePhoto("6b1f7b00-0000-4000-8000-000000000099", GRIDPHOTO_LOCATION_CAMERA,
                                                 false, true);
    gridcamera_link_photo(stranger, taken);
    display->handlePhotoTaken(taken);
    EXPECT_EQ(display->cameraDisplay(stranger), nullptr);
    EXPECT_EQ(cell->scene.photo.load_start, 0u);
}

// Photos load only for cells on screen: one for a cell outside the view
// waits until the cell is panned into view, and is requested once.
TEST_F(DisplayTest, APhotoForACellOffScreenLoadsOnceWhenPannedIntoView)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B", "CAM C", "CAM D"}));
    display->mode = DISPLAYMODE_FIXED_CAMERA;
    display->focus_camera = cameras[0];
    Paint();
    CameraDisplay* b = Cell(1);
    const u32 before = Requests(b);
    gridphoto_t* photo = Photo(cameras[1], "off1", BLUE);
    display->handleViewPhoto(photo);
    for (int i = 0; i < 3; ++i)
    {
        Paint();
        lumivane_gui::Tick(1);
    }
    EXPECT_EQ(Requests(b), before) << "nothing is asked for a cell off screen";
    EXPECT_EQ(b->scene.photo.image, nullptr);
    EXPECT_EQ(Pending(b), std::string(photo->local_file.path.str));

    // Into view: the fixed camera's cell stays the focus, the pan brings B.
    const vector2_t a_at = scene_cell_position(0, display->rows, display->columns, display->viewport_size.x,
                                               display->viewport_size.y);
    const vector2_t b_at = scene_cell_position(b->scene.cell.cell_index, display->rows, display->columns,
                                               display->viewport_size.x, display->viewport_size.y);
    display->pan = vector3_t{a_at.x - b_at.x, a_at.y - b_at.y, 0};
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        Paint();
        return ShowsPhoto(cameras[1], photo);
    }));
    EXPECT_EQ(Requests(b), before + 1);
    EXPECT_TRUE(Pending(b).empty());
    EXPECT_TRUE(ColourNear(PixelAt(display->viewport_size.x / 2, display->viewport_size.y / 2), BLUE));
    for (int i = 0; i < 3; ++i)
    {
        Paint();
        lumivane_gui::Tick(1);
    }
    EXPECT_EQ(Requests(b), before + 1) << "never twice";

    // The same photo again, off screen then back: the image is that file
    // already, so nothing is asked and the wait is over all the same.
    display->pan = vector3_t{0, 0, 0};
    Paint();
    display->handleViewPhoto(photo);
    EXPECT_FALSE(Pending(b).empty());
    display->pan = vector3_t{a_at.x - b_at.x, a_at.y - b_at.y, 0};
    Paint();
    Paint();
    lumivane_gui::Tick(2);
    EXPECT_TRUE(Pending(b).empty());
    EXPECT_EQ(Requests(b), before + 1);
}

// A load that failed while the photo was off screen (its cell still in
// view) left the photo node disabled with the flag "not visible" of its
// last draw; the next photos waited on that flag and never loaded. They
// wait on the cell's visibility now.
TEST_F(DisplayTest, AfterAFailedLoadOffScreenTheNextPhotoStillLoads)
{
    ASSERT_TRUE(OpenWith({"CAM A"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    // A portrait photo leaves the sides of its landscape cell free.
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "fail1", RED, 48, 96)));
    CameraDisplay* cell = Cell(0);
    const rectangle_t cell_bounds = cell->scene.cell.bounds;
    const rectangle_t photo_bounds = cell->scene.photo.bounds;
    ASSERT_GT(photo_bounds.x0 - cell_bounds.x0, 40.0f);

    // A file no codec reads is asked for at once...
    display->handleViewPhoto(Photo(cameras[0], "fail2", RED, 48, 96, true));
    // ...and before the answer comes, the view pans until only the cell's
    // free left side shows at the right edge.
    const float shift = display->viewport_size.x - 20 - cell_bounds.x0;
    display->pan.x += shift / display->zoom;
    Paint();
    ASSERT_TRUE(cell->scene.cell.visible);
    ASSERT_FALSE(cell->scene.photo.visible);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return cell->scene.photo.image == nullptr; }));

    display->pan = vector3_t{0, 0, 0};
    Paint();
    gridphoto_t* next = Photo(cameras[0], "fail3", GREEN, 48, 96);
    display->handleViewPhoto(next);
    EXPECT_TRUE(lumivane_gui::TickUntil(
        [&] {
            Paint();
            return ShowsPhoto(cameras[0], next);
        },
        3000))
        << "the next photo never loaded";
    EXPECT_TRUE(ColourNear(PixelAt(display->viewport_size.x / 2, display->viewport_size.y / 2), GREEN));
}

// A photo whose file cannot be shown (one no codec reads, one that is not
// there) leaves its cell dark and says so in the log once, however often
// the cell asks for it again; each such file is named once.
TEST_F(DisplayTest, APhotoThatCannotBeShownIsLoggedOnce)
{
    ASSERT_TRUE(OpenWith({"CAM A"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    Paint();
    lumivane_test::LogCapture log;
    gridphoto_t* junk = Photo(cameras[0], "unshown1", RED, 48, 96, true);
    gridphoto_t* missing = Photo(cameras[0], "unshown2", RED, 48, 96);
    ASSERT_TRUE(junk && missing);
    const std::string junk_path(junk->local_file.path.str, junk->local_file.path.length);
    const std::string missing_path(missing->local_file.path.str, missing->local_file.path.length);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(missing_path)));
    const std::string said = "Photo cannot be shown on the display: ";
    // Each load of the file no codec reads is answered after its own line.
    for (size_t asked = 1; asked <= 3; ++asked)
    {
        display->handleViewPhoto(junk);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            Paint();
            return log.Count("Failed to decode image: " + junk_path) >= asked && log.Count(said + junk_path) >= 1;
        }));
    }
    for (int i = 0; i < 3; ++i)
    {
        display->handleViewPhoto(missing);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            Paint();
            return log.Count(said + missing_path) >= 1;
        }));
    }
    lumivane_gui::Tick(10);
    EXPECT_EQ(log.Count(said + junk_path), 1u);
    EXPECT_EQ(log.Count(said + missing_path), 1u);
    EXPECT_EQ(Cell(0)->scene.photo.image, nullptr);
}

// A photo asked for at once must not be followed by an older one that was
// waiting for the cell: that one would arrive last and be shown instead.
TEST_F(DisplayTest, ANewerPhotoIsNeverOvertakenByAnOlderOneWaiting)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "order1", RED)));
    CameraDisplay* cell = Cell(0);
    // B's cell fills the view and A's lies left of it: a photo for A waits.
    display->zoom = 1;
    display->pan = vector3_t{-display->viewport_size.x / 2, 0, 0};
    Paint();
    ASSERT_FALSE(cell->scene.cell.visible);
    gridphoto_t* older = Photo(cameras[0], "order2", YELLOW);
    display->handleViewPhoto(older);
    ASSERT_FALSE(Pending(cell).empty());
    // A back on screen for one draw (the update before it still saw the
    // cell off screen), then a newer photo is asked for at once.
    display->pan = vector3_t{display->viewport_size.x / 2, 0, 0};
    Paint();
    ASSERT_TRUE(cell->scene.cell.visible && cell->scene.photo.visible);
    gridphoto_t* newer = Photo(cameras[0], "order3", BLUE);
    display->handleViewPhoto(newer);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        Paint();
        return cell->client.client.node.pending == 0 && Pending(cell).empty() &&
               (ShowsPhoto(cameras[0], newer) || ShowsPhoto(cameras[0], older));
    }));
    lumivane_gui::Tick(2);
    Paint();
    EXPECT_TRUE(ShowsPhoto(cameras[0], newer));
    EXPECT_TRUE(ColourNear(PixelAt(display->viewport_size.x / 2, display->viewport_size.y / 2), BLUE));
}

// Pictures answered to a test client of the image server, by path.
struct Loaded
{
    image_client_t client;
    std::vector<image_t*> images;
    int answers = 0;
    static void Load(void* user, int, image_t* image)
    {
        Loaded* self = static_cast<Loaded*>(user);
        self->images.push_back(image);
        ++self->answers;
    }
};

// Every camera shoots again: each new photo, of the same size as the one it
// replaces, takes that one's textures in the display's context (none are
// made new), even while the old picture is still held elsewhere (here by a
// client of the test, so the cache cannot free it), and the cells show the
// new pictures.
TEST_F(DisplayTest, ANewPhotoTakesTheTexturesOfTheOneItReplaces)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B", "CAM C", "CAM D"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    const Rgb before[] = {RED, GREEN, BLUE, YELLOW};
    const Rgb after[] = {YELLOW, BLUE, RED, GREEN};
    for (size_t i = 0; i < cameras.size(); ++i)
        ASSERT_TRUE(ViewAndWait(Photo(cameras[i], "first" + std::to_string(i), before[i], 160, 120)));
    QImage frame = Paint();
    for (size_t i = 0; i < cameras.size(); ++i)
        EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(i)).x, CellCentre(Cell(i)).y), before[i])) << i;
    Loaded held;
    ASSERT_TRUE(image_client_initialise(held.client, &held, Loaded::Load, nullptr));
    for (size_t i = 0; i < cameras.size(); ++i)
        ASSERT_GE(image_client_load(held.client, Cell(i)->scene.photo.image->path), 0);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return held.answers == 4; }));
    const GraphicsDevice* device = view->device();
    ASSERT_NE(device, nullptr);
    const u64 reused = device->texture_pool.reused;
    const u32 kept = device->texture_pool.count;

    std::vector<gridphoto_t*> photos;
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        photos.push_back(Photo(cameras[i], "second" + std::to_string(i), after[i], 160, 120));
        display->handleViewPhoto(photos.back());
    }
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        frame = Paint();
        for (size_t i = 0; i < cameras.size(); ++i)
            if (!ShowsPhoto(cameras[i], photos[i]))
                return false;
        return true;
    }));
    frame = Paint();
    for (size_t i = 0; i < cameras.size(); ++i)
        EXPECT_TRUE(ColourNear(At(frame, CellCentre(Cell(i)).x, CellCentre(Cell(i)).y), after[i])) << i;
    EXPECT_GE(device->texture_pool.reused, reused + cameras.size()) << "every new picture in a handed-back texture";
    EXPECT_LE(device->texture_pool.count, kept) << "nothing piles up in the pool";
    for (image_t* image : held.images)
        image_client_unload(held.client, image);
    image_client_release(held.client);
}

// Four first photos whose textures are each more than a frame's room for
// new storage arrive at once: one is taken, the others wait, and each frame
// takes at most one more; a waiting cell goes on showing what it showed
// (the first cell its old photo) and shows its new picture once taken.
TEST_F(DisplayTest, PhotosBeyondAFramesRoomForNewTexturesWaitAndTheirCellsKeepWhatTheyShow)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B", "CAM C", "CAM D"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "small", RED, 64, 48)));
    const image_t* old_picture = Cell(0)->scene.photo.image;

    // 600 x 400 pictures: no thumbnail is as large as a cell of this view,
    // so each draws its full picture, a 1024 x 1024 texture.
    const Rgb colours[] = {GREEN, BLUE, YELLOW, GREEN};
    Loaded loaded;
    ASSERT_TRUE(image_client_initialise(loaded.client, &loaded, Loaded::Load, nullptr));
    std::vector<gridphoto_t*> photos;
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        photos.push_back(Photo(cameras[i], "large" + std::to_string(i), colours[i], 600, 400));
        ASSERT_GE(image_client_load(loaded.client, photos.back()->local_file.path), 0);
    }
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return loaded.answers == 4; }));
    // Camera i's picture, by its file.
    std::vector<image_t*> pictures(4, nullptr);
    for (image_t* image : loaded.images)
        for (size_t i = 0; i < 4; ++i)
            if (image && image->path.str && std::strcmp(image->path.str, photos[i]->local_file.path.str) == 0)
                pictures[i] = image;
    for (size_t i = 0; i < 4; ++i)
        ASSERT_NE(pictures[i], nullptr) << i;
    // All four answers come to the cells between two frames, as a burst
    // pumped in one tick does.
    Paint();
    for (size_t i = 0; i < 4; ++i)
        cameradisplay_load(Cell(i), 0, pictures[i]);
    auto taken = [&] {
        int count = 0;
        for (size_t i = 0; i < 4; ++i)
            count += Cell(i)->scene.photo.image == pictures[i];
        return count;
    };
    EXPECT_EQ(1, taken()) << "the first takes the frame's room, the others wait";
    for (size_t i = 0; i < 4; ++i)
    {
        if (Cell(i)->scene.photo.image == pictures[i])
            continue;
        EXPECT_EQ(Cell(i)->arrived, pictures[i]) << i;
        EXPECT_EQ(Cell(i)->scene.photo.image, i == 0 ? old_picture : nullptr) << i;
    }

    int last = taken();
    for (int paint = 0; paint < 12 && last < 4; ++paint)
    {
        SCOPED_TRACE(testing::Message() << "paint " << paint);
        const QImage frame = Paint();
        const int now = taken();
        EXPECT_LE(now - last, 1) << "at most one more picture's textures per frame";
        last = now;
        for (size_t i = 0; i < 4; ++i)
        {
            const vector2_t centre = CellCentre(Cell(i));
            if (Cell(i)->arrived)
            {
                // Still waiting: what the cell showed before, never a blank
                // or another picture.
                EXPECT_EQ(Cell(i)->scene.photo.image, i == 0 ? old_picture : nullptr) << i;
                if (i == 0)
                {
                    EXPECT_TRUE(ColourNear(At(frame, centre.x, centre.y), RED)) << "the old photo still shows";
                }
            }
        }
    }
    EXPECT_EQ(4, taken());
    const QImage frame = Paint();
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Cell(i)->arrived, nullptr) << i;
        const vector2_t centre = CellCentre(Cell(i));
        EXPECT_TRUE(ColourNear(At(frame, centre.x, centre.y), colours[i])) << i;
    }
    // The cells hold the pictures now; the client only waits for nothing more.
    image_client_release(loaded.client);
}

// Pieces of log text as the log hands them to the interface.
struct LogText
{
    std::string text;
    QMetaObject::Connection connection;
    explicit LogText(Lumivane* app)
    {
        connection = QObject::connect(app->log, &Log::logMessage, [this](const char* piece) {
            if (piece)
                text += piece;
        });
    }
    ~LogText() { QObject::disconnect(connection); }
    bool Has(const std::string& what) const { return text.find(what) != std::string::npos; }
};

// Closing a display released its clients after handing back what they held:
// an answer that came while the release waited for it was kept for ever (a
// picture or font the cache never freed). Answers on their way when a
// display goes now go straight back.
TEST_F(DisplayTest, AClosedDisplayHandsBackEveryPictureAndFontStillOnItsWay)
{
    ASSERT_TRUE(OpenWith({"CAM A"}));
    log_enable(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, true);
    log_enable(LOGLEVEL_VERBOSE, LOGMODULE_FONT, true);
    LogText log(app);
    // The fixture's host holds the label font: it goes first, so that the
    // font answers of the next host are the only ones out.
    window.reset();
    host = nullptr;
    display = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return log.Has("Font removed from cache"); }));

    struct Case
    {
        const char* name;
        std::function<std::string(DisplayView&, QWidget&)> start; // what is on its way, as logged when freed
    };
    const Case cases[] = {
        {"the label and overlay fonts asked for at construction",
         [](DisplayView&, QWidget&) { return std::string("Font removed from cache"); }},
        {"a background picture",
         [](DisplayView& view, QWidget&) {
             const std::string path = PicturesFolder() + "/background.JPG";
             WriteSolidJpeg(path, 64, 48, YELLOW);
             view.display().handleSetBackground(string_make(path.c_str()));
             return "Image removed from cache: " + path;
         }},
        {"a cell's photo",
         [this](DisplayView& view, QWidget& top) {
             Display& shown = view.display();
             shown.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
             top.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&top, 5000));
             view.view()->updateContents();
             view.view()->updateContents();
             gridphoto_t* photo = Photo(cameras[0], "closing", GREEN);
             shown.handleViewPhoto(photo);
             // The next frame asks for it.
             view.view()->updateContents();
             EXPECT_EQ(shown.cameraDisplay(cameras[0])->client.client.node.pending, 1);
             return "Image removed from cache: " + std::string(photo->local_file.path.str);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.text.clear();
        std::unique_ptr<QWidget> top(new QWidget);
        top->resize(500, 480);
        DisplayView* view = new DisplayView(top.get());
        const std::string freed = c.start(*view, *top);
        // Gone before a tick pumps an answer: they come while it closes.
        top.reset();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return log.Has(freed); }, 3000)) << "never freed: " << freed;
    }
}
} // namespace

namespace
{
// What the view shows on the screen now, as the X server holds it: no frame
// is drawn for the picture.
QImage OnScreen(GLWidget* view)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(view->winId()).toImage() : QImage();
}

// An idle display draws no frame on a tick and still counts as shown; each
// change a frame would show is drawn on the next tick, and the picture left
// on screen is the one a draw would give. Highlights pulse: every tick.
TEST_F(DisplayTest, AnIdleDisplayLeavesItsFrameOnScreenAndDrawsEachChangeOnTheNextTick)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "idle0", RED)));
    lumivane_gui::Tick(2);

    int frames = view->frameCount();
    const u64 shown = display->render_time;
    lumivane_gui::Tick(5);
    EXPECT_EQ(view->frameCount(), frames) << "nothing changed: no frame";
    EXPECT_GT(display->render_time, shown) << "the frame left on screen counts as shown";
    const vector2_t centre0 = CellCentre(Cell(0));
    EXPECT_TRUE(ColourNear(At(OnScreen(view), centre0.x, centre0.y), RED));

    gridphoto_t* green = Photo(cameras[1], "idle1", GREEN);
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a new photo", [&] { display->handleViewPhoto(green); }},
        {"labels off", [&] { display->show_labels = false; }},
        {"another background colour", [&] { display->background_colour = rgba_t{0.3f, 0.3f, 0.3f, 1}; }},
        {"zoomed in", [&] { display->zoom *= 1.25f; }},
        {"a status message", [&] { display->overlay().handleStatus("Ready to shoot"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        frames = view->frameCount();
        c.change();
        lumivane_gui::Tick(1);
        EXPECT_GT(view->frameCount(), frames) << "the change is drawn on the next tick";
        // A photo arrives from the "LOAD" thread: drawn once it is there.
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ShowsPhoto(cameras[1], green); }));
        lumivane_gui::Tick(1);
        frames = view->frameCount();
        lumivane_gui::Tick(3);
        EXPECT_EQ(view->frameCount(), frames) << "and then nothing more";
    }
    const vector2_t centre1 = CellCentre(Cell(1));
    EXPECT_TRUE(ColourNear(At(OnScreen(view), centre1.x, centre1.y), GREEN)) << "the new photo stays on screen";
    // What stays on screen is what a frame drawn now shows, pixel for pixel.
    const QImage screen = OnScreen(view);
    EXPECT_TRUE(screen.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_idle_on_screen.png")));
    const QImage drawn = Paint();
    ASSERT_EQ(screen.size(), drawn.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); y += 7)
        for (int x = 0; x < drawn.width(); x += 7)
            if ((screen.pixel(x, y) & 0xFFFFFFu) != (drawn.pixel(x, y) & 0xFFFFFFu))
                ++differing;
    EXPECT_EQ(differing, 0);

    ASSERT_NE(view->device(), nullptr);
    if (!view->device()->IsVersionAtLeast(2, 0))
        return;
    display->show_highlights = true;
    lumivane_gui::Tick(1);
    frames = view->frameCount();
    lumivane_gui::Tick(3);
    EXPECT_EQ(view->frameCount(), frames + 3) << "pulsing highlights draw every tick";
}
} // namespace

namespace
{
// Pixels of two pictures of one size that differ: every one, for lines a
// pixel wide.
int Differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFFu) != (b.pixel(x, y) & 0xFFFFFFu))
                ++differing;
    return differing;
}

// Every option that changes the picture, switched on an idle view, is drawn
// on the next tick, and switched back the screen returns to what it was: the
// drawings of an option switched off never stay on screen.
TEST_F(DisplayTest, EachDisplayOptionSwitchedOnAnIdleViewIsDrawnOnTheNextTickAndUndrawnAfter)
{
    ASSERT_TRUE(OpenWith({"CAM A", "CAM B"}));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ViewAndWait(Photo(cameras[0], "opt0", RED)));
    ASSERT_TRUE(ViewAndWait(Photo(cameras[1], "opt1", GREEN)));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->overlay().font() != nullptr; }));
    appoptions_t& options = app->options;
    struct Case
    {
        const char* name;
        std::function<void(bool)> set; // on, or back as it was
        std::function<void(bool)> around; // before the case (true) and after it (false); may be empty
        bool seen = true;                 // the screen shows the change
    };
    const Case cases[] = {
        {"drawDiagnostics", [&](bool on) { options.draw_diagnostics = on; }, nullptr},
        {"drawProfile", [&](bool on) { options.draw_profile = on; }, nullptr},
        {"labels", [&](bool on) { display->show_labels = !on; }, nullptr},
        {"outlines", [&](bool on) { display->show_outlines = !on; }, nullptr},
        {"grid", [&](bool on) { display->show_grid = on; }, nullptr},
        {"overlay", [&](bool on) { display->show_overlay = !on; }, nullptr},
        {"histograms", [&](bool on) { display->show_histogram = !on; }, nullptr},
        // Solid pictures look the same mirrored: drawn, not seen.
        {"flip", [&](bool on) { display->flip = on; }, nullptr, false},
        {"rotation",
         [&](bool on) { display->rotation = on ? IMAGEORIENTATION_ROTATE90 : IMAGEORIENTATION_NONE; }, nullptr},
        {"background colour",
         [&](bool on) { display->background_colour = on ? rgba_t{0.3f, 0.3f, 0.5f, 1} : rgba_t{0, 0, 0, 1}; },
         nullptr},
        {"grid colour", [&](bool on) { display->grid_colour = on ? rgba_t{1, 0, 1, 1} : rgba_t{1, 1, 1, 1}; },
         [&](bool before) { display->show_grid = before; }},
        {"grid rows", [&](bool on) { display->grid_rows = on ? 3 : 10; },
         [&](bool before) { display->show_grid = before; }},
        {"grid columns", [&](bool on) { display->grid_columns = on ? 3 : 10; },
         [&](bool before) { display->show_grid = before; }},
        {"photo spacing", [&](bool on) { display->cell_padding = on ? 20 : 10; }, nullptr},
        {"mode", [&](bool on) { display->mode = on ? DISPLAYMODE_DISABLED : DISPLAYMODE_MULTIPLE_CAMERAS; },
         nullptr},
    };
    // Ticks until the view draws no frame on two ticks running.
    const auto settle = [&] {
        return lumivane_gui::TickUntil([&] {
            const int before = view->frameCount();
            lumivane_gui::Tick(2);
            return view->frameCount() == before;
        });
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.around)
            c.around(true);
        ASSERT_TRUE(settle()) << "the view never went idle";
        const QImage idle = OnScreen(view);

        int frames = view->frameCount();
        c.set(true);
        lumivane_gui::Tick(1);
        EXPECT_GT(view->frameCount(), frames) << "switched: drawn on the next tick";
        if (c.seen)
            EXPECT_GT(Differing(OnScreen(view), idle), 0) << "switched: the screen shows it";

        lumivane_gui::Tick(2);
        frames = view->frameCount();
        c.set(false);
        lumivane_gui::Tick(1);
        EXPECT_GT(view->frameCount(), frames) << "switched back: drawn on the next tick";
        EXPECT_EQ(Differing(OnScreen(view), idle), 0) << "switched back: the screen is as before";
        if (c.around)
            c.around(false);
    }
}
} // namespace
