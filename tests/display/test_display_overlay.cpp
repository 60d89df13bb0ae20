// The display overlay: the status message's box and its fade under an
// injected clock, above the performance figures when they are drawn, and
// the histograms stacked from the top-right corner, a photo without RGB
// counts (a grey PNG) leaving its place to the live view's.
#include "display_scene_fixture.h"
#include "display_test_support.h"
#include "display_view_fixture.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/display/display_overlay.h"
#include "app/display/display_records.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "support/support_temp_dir.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
using namespace orvo;
using namespace display_view_test;

// Other threads read the clock too while it is replaced.
std::atomic<u64> fake_now{0};
u64 FakeTicks(void*)
{
    return fake_now.load();
}

// Installed and removed while other threads read the clock: the record
// outlives every installation, so a thread that took it just before its
// removal still reads a live record.
const clock_hooks_t FAKE_CLOCK{FakeTicks, nullptr, nullptr};

// The process's clock, replaced while this lives.
struct InjectedClock
{
    explicit InjectedClock(u64 now)
    {
        fake_now = now;
        time_set_clock(&FAKE_CLOCK);
    }
    ~InjectedClock() { time_set_clock(nullptr); }
};

TEST(OverlayPieces, AStatusMessageFadesOverItsLastTwoSeconds)
{
    const u64 lifetime = time_compute_ticks(OVERLAY_STATUS_MILLISECONDS, TIMEUNIT_MILLISECONDS);
    struct Case
    {
        u64 elapsed_ms;
        float alpha; // below 0: not drawn
    };
    const Case cases[] = {{0, 1.0f},     {4999, 1.0f},  {5000, 1.0f},  {5500, 0.75f},
                          {6000, 0.5f},  {6999, 0.0005f}, {7000, 0.0f}, {7001, -1.0f},
                          {7500, -1.0f}, {100000, -1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elapsed_ms);
        const float alpha = overlay_status_alpha(time_compute_ticks(c.elapsed_ms, TIMEUNIT_MILLISECONDS), lifetime);
        if (c.alpha < 0)
            EXPECT_LT(alpha, 0.0f);
        else
            EXPECT_NEAR(alpha, c.alpha, 1e-4f);
    }
}

TEST(OverlayPieces, OnlyHistogramsWithCountedPixelsAreDrawn)
{
    histogram_t histogram;
    histogram_clear(histogram);
    EXPECT_FALSE(overlay_histogram_drawable(histogram)) << "a grey or 16-bit picture counts nothing";
    histogram.maximum = 12;
    EXPECT_TRUE(overlay_histogram_drawable(histogram));
    histogram.maximum = std::nanf("");
    EXPECT_FALSE(overlay_histogram_drawable(histogram));
    histogram.maximum = -1;
    EXPECT_FALSE(overlay_histogram_drawable(histogram));
}

class OverlayTest : public ViewTest
{
protected:
    void SetUp() override
    {
        lumivane_gui::SessionSettings settings;
        settings.simulated = false;
        ASSERT_TRUE(Open(false, 640, 480, settings));
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->overlay().font() != nullptr; }));
    }
};

// The status box's fill (0.1 grey at 0.85) over the black background,
// inside its margin, by the share of alpha the message has left.
Rgb StatusFill(float share)
{
    const int v = static_cast<int>(std::lround(0.1 * 0.85 * share * 255));
    return Rgb{v, v, v};
}

TEST_F(OverlayTest, TheStatusShowsForFiveSecondsThenFadesOutOverTwo)
{
    const float width = display->viewport_size.x;
    struct Case
    {
        const char* name;
        const char* text;
        u64 elapsed_ms;
        float share; // of the box's alpha; 0: nothing drawn
    };
    const Case cases[] = {
        {"just set", "Camera 2 saved IMG_0001.JPG", 0, 1.0f},
        {"after five seconds", "Saved", 5000, 1.0f},
        {"at six seconds, half", "Saved", 6000, 0.5f},
        {"at seven and a half seconds, gone", "Saved", 7500, 0.0f},
        {"an empty message clears at once", "", 0, 0.0f},
        {"no message", nullptr, 0, 0.0f},
    };
    const u64 start = time_get_ticks();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InjectedClock clock(start);
        display->overlay().handleStatus(c.text);
        fake_now = start + time_compute_ticks(c.elapsed_ms, TIMEUNIT_MILLISECONDS);
        const QImage frame = Paint();
        EXPECT_TRUE(ColourNear(At(frame, width - 12, 12), StatusFill(c.share), 2));
        EXPECT_TRUE(ColourNear(At(frame, width - 5, 5), Rgb{0, 0, 0}, 1)) << "10 pixels from the corner";
    }
}

// Before a context draws its first histogram, the overlay draws the
// curves' state once where no pixel lies (the software renderer builds its
// code for a state at its first draw): the shot that brings the first
// photo does not wait for it. Nothing of it shows, and it is made once.
TEST_F(OverlayTest, TheHistogramsDrawingStateIsMadeBeforeTheFirstHistogram)
{
    display_scene_test::SceneView scene_view;
    ASSERT_TRUE(scene_view.Open(320, 240));
    display_options_t options;
    display_options_initialise(options);
    ASSERT_TRUE(options.show_histogram);
    ASSERT_EQ(options.histogram_image, nullptr);
    scene2d_t nothing;
    scene_initialise(nothing);
    nothing.enabled = false;
    {
        DisplayOverlay overlay(options);
        overlay.ignoreStatus(); // no message drawn meanwhile
        ASSERT_TRUE(scene_view.Draw(nothing));
        const QImage blank = scene_view.Grab();
        u64 primitives[2] = {0, 0};
        for (u64& drawn : primitives)
        {
            const u64 before = scene_view.device.statistics.primitives;
            ASSERT_TRUE(scene_view.Draw(nothing, [&overlay](GraphicsDevice& device) { overlay.Render(device); }));
            drawn = scene_view.device.statistics.primitives - before;
            EXPECT_EQ(scene_view.Grab(), blank) << "nothing of it shows";
        }
        const u64 curves =
            3 * graphics_count_primitives(PRIMITIVE_TRIANGLE_STRIP, HISTOGRAM_MESH_AREA_VERTICES) +
            3 * graphics_count_primitives(PRIMITIVE_LINE_STRIP, HISTOGRAM_MESH_OUTLINE_VERTICES);
        EXPECT_GE(primitives[0], curves) << "the curves drawn in the first frame";
        EXPECT_EQ(primitives[1], 0u) << "once a context";
    }
    scene_release(nothing);
    display_options_release(options);
}

TEST_F(OverlayTest, WithThePerformanceFiguresTheStatusRisesAboveThem)
{
    const float width = display->viewport_size.x;
    const int y = debugfont_height() * OVERLAY_PROFILE_LINES + OVERLAY_MARGIN;
    EXPECT_EQ(y, 122);
    app->options.draw_profile = true;
    InjectedClock clock(time_get_ticks());
    display->overlay().handleStatus("Ready");
    const QImage frame = Paint();
    app->options.draw_profile = false;
    EXPECT_TRUE(ColourNear(At(frame, width - 12, y + 2), StatusFill(1.0f), 2));
    EXPECT_TRUE(ColourNear(At(frame, width - 12, y - 3), Rgb{0, 0, 0}, 1));
}

// Status messages name cameras and photos and come from scripts and other
// computers: a line break does not draw a second line, and a long message
// is cut to the view rather than drawn past its left edge.
TEST_F(OverlayTest, AStatusFromOutsideIsOneLineCutToTheView)
{
    const float width = display->viewport_size.x;
    InjectedClock clock(time_get_ticks());
    // The top of a one-line box: the first row above it that is background.
    const auto BoxTop = [&](const QImage& frame) {
        float y = 12;
        while (y < 200 && ColourNear(At(frame, width - 12, y), StatusFill(1.0f), 2))
            ++y;
        return y;
    };
    display->overlay().handleStatus("Saved");
    const float one_line = BoxTop(Paint());
    ASSERT_GT(one_line, 14);

    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"a line break", "Photo taken: two\nlines"},
        {"a carriage return and an override", "Photo taken: a\r\u202Eb"},
        {"wider than the view", "Photo taken: " + std::string(150, 'W')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        display->overlay().handleStatus(c.text.c_str());
        const QImage frame = Paint();
        EXPECT_EQ(BoxTop(frame), one_line) << "the message took more than one line";
        EXPECT_TRUE(ColourNear(At(frame, 5, 12), Rgb{0, 0, 0}, 1)) << "the message ran past the view's left edge";
    }
}

// A live-view recording whose folder cannot be written says so in the
// window: the display's status shows the one error the camera layer gives
// for that cause (the folder and the reason), however many frames fail.
class RecordingTest : public ViewTest
{
protected:
    void TearDown() override
    {
        if (Lumivane* running = lumivane_gui::Session())
        {
            running->actions->selectAllCameras(nullptr);
            running->actions->cameraEnableLiveviewRecord(false);
            running->actions->cameraEnableLiveview(false);
            running->actions->selectCamera(nullptr);
        }
        ViewTest::TearDown();
    }
};

TEST_F(RecordingTest, AFailingRecordingSaysSoInTheStatusOnce)
{
    // A file where the live-view folder's parent should be (the session's
    // sandbox is made by the start this folder is given to).
    lumivane_test::TempDir dir;
    const std::string blocked = dir.File("not-a-folder");
    QFile file(QString::fromStdString(blocked));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a file");
    file.close();
    const std::string folder = blocked + "/Liveview";
    lumivane_gui::SessionSettings settings;
    settings.adjust = [&](appoptions_t& options) { dirname_set(options.liveview_path, folder.c_str()); };
    ASSERT_TRUE(Open(true, 640, 480, settings));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->overlay().font() != nullptr; }));
    gridcamera_t* camera = Cameras().at(0);
    app->actions->selectCamera(camera);
    app->actions->cameraEnableLiveview(true);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return camera->liveview_enabled && camera->liveview_stamp.version > 0; }));

    const std::string said = "ERROR: Liveview recording failed (Not a directory), frames are not saved in: " + folder;
    std::vector<std::string> statuses;
    QObject::connect(app->logic, &Logic::statusMessage, [&](const char* text) { statuses.push_back(text); });
    app->actions->cameraEnableLiveviewRecord(true);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        return std::string(display->overlay().statusText().str ? display->overlay().statusText().str : "") == said;
    }));
    // Frames go on failing: the status is not said again.
    const i32 version = camera->liveview_stamp.version;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return camera->liveview_stamp.version >= version + 10; }));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), said), 1);

    const QImage frame = Paint();
    const float width = display->viewport_size.x;
    EXPECT_TRUE(ColourNear(At(frame, width - 12, 12), StatusFill(1.0f), 2)) << "the status box is drawn";
    EXPECT_TRUE(frame.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_recording_failed.png")));
}

// The simulated cameras' photos and live views, one cell at a time moved
// down so that the corner where the histograms go shows only the
// background (no outlines, no labels).
class HistogramTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Open(true, 720, 560));
        const std::string frames = lumivane_gui::SamplesPath() + "/liveview";
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(WriteSolidJpeg(frames + "/frame_00" + std::to_string(i) + ".jpg", 64, 48, Rgb{90, 120, 60}));
        ASSERT_TRUE(WriteSolidSamples({Rgb{200, 60, 60}, Rgb{200, 60, 60}, Rgb{200, 60, 60}, Rgb{200, 60, 60}}));
        cameras = Cameras();
        display->review_time = 0;
        display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        ASSERT_TRUE(ShootAll());
        display->show_outlines = false;
        display->show_labels = false;
    }
    void TearDown() override
    {
        if (Lumivane* running = lumivane_gui::Session())
        {
            running->actions->selectAllCameras(nullptr);
            running->actions->cameraEnableLiveview(false);
            running->actions->selectCamera(nullptr);
        }
        ViewTest::TearDown();
    }
    // Live view on for that camera only (none for null), its frames shown.
    void Liveview(gridcamera_t* camera)
    {
        for (gridcamera_t* each : cameras)
        {
            app->actions->selectCamera(each);
            app->actions->cameraEnableLiveview(each == camera);
        }
        app->actions->selectCamera(nullptr);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            Paint();
            for (gridcamera_t* each : cameras)
                if (each->liveview_enabled != (each == camera))
                    return false;
            return !camera || (display->histogram_camera == camera && grid_liveview_histogram(camera));
        }));
    }
    // A photo of the camera whose file is a grey PNG: one channel, whose
    // histogram counts nothing.
    gridphoto_t* GreyPhoto(gridcamera_t* camera, const char* key)
    {
        const std::string path = lumivane_gui::SandboxPath() + "/grey.png";
        QImage grey(48, 32, QImage::Format_Grayscale8);
        grey.fill(128);
        EXPECT_TRUE(grey.save(QString::fromStdString(path), "PNG"));
        gridphoto_t* photo = display_test::MakePhoto(key, GRIDPHOTO_LOCATION_LOCAL_DISK, true, true);
        if (photo)
        {
            gridcamera_link_photo(camera, photo);
            filename_set(photo->local_file, string_make(path.c_str()));
        }
        return photo;
    }
    // The camera's newest photo viewed, and on screen with the overlay's
    // font; null (reported) when it did not come.
    gridphoto_t* ShowNewestPhoto(gridcamera_t* camera)
    {
        gridphoto_t* photo = NewestPhoto(camera);
        EXPECT_NE(photo, nullptr);
        if (!photo)
            return nullptr;
        display->handleViewPhoto(photo);
        const bool shown = lumivane_gui::TickUntil([&] {
            Paint();
            return ShowsPhoto(photo->camera, photo) && display->overlay().font() && display->label_font;
        });
        EXPECT_TRUE(shown);
        return shown ? photo : nullptr;
    }
    // The photo under another name, painted.
    QImage Rename(gridphoto_t* photo, const std::string& name)
    {
        stringbuffer_set(photo->computed_name, name);
        grid_notify_photo_updated(photo);
        return Paint();
    }
    // The top strip of the photo's histogram panel, where its title is,
    // from x to x; the panel's own left and right by default.
    std::vector<QRgb> TitleStrip(const QImage& frame, float from = -1, float to = -1)
    {
        const float right = display->viewport_size.x - OVERLAY_MARGIN;
        const float top = display->viewport_size.y - OVERLAY_MARGIN;
        std::vector<QRgb> pixels;
        for (float y = top - 18; y < top - 1; y += 1)
            for (float x = from < 0 ? right - HISTOGRAM_MESH_WIDTH : from; x < (to < 0 ? right : to); x += 1)
                pixels.push_back(At(frame, x, y).rgb());
        return pixels;
    }
    std::vector<gridcamera_t*> cameras;
};

// The histograms are those of the pictures in view: the photo's at the
// top, the live view's under it. A photo whose histogram counts nothing (a
// grey PNG) draws none, and its place goes to the live view's; a photo off
// screen (another camera's, updated after the one in view) draws none.
TEST_F(HistogramTest, HistogramsOfWhatIsInViewStackFromTheTopRight)
{
    std::vector<gridphoto_t*> colour;
    for (gridcamera_t* camera : cameras)
        colour.push_back(NewestPhoto(camera));
    ASSERT_NE(colour[0], nullptr);
    ASSERT_NE(colour[3], nullptr);
    gridphoto_t* grey_first = GreyPhoto(cameras[0], "6b1f7c00-0000-4000-8000-000000000001");
    gridphoto_t* grey_last = GreyPhoto(cameras[3], "6b1f7c00-0000-4000-8000-000000000002");
    ASSERT_NE(grey_first, nullptr);
    ASSERT_NE(grey_last, nullptr);

    struct Case
    {
        const char* name;
        displaymode_t mode;
        size_t focus;       // the camera in view in the fixed-camera mode
        gridphoto_t* photo; // shown in its camera's cell
        bool liveview;      // of the camera in view
        bool top;           // a panel at the top
        bool second;        // and one under it
    };
    const Case cases[] = {
        {"a photo alone", DISPLAYMODE_FIXED_CAMERA, 0, colour[0], false, true, false},
        {"a photo with the live view under it", DISPLAYMODE_FIXED_CAMERA, 0, colour[0], true, true, true},
        {"the live view alone takes the top", DISPLAYMODE_MULTIPLE_LIVEVIEW, 0, colour[0], true, true, false},
        {"a grey photo leaves the top to the live view", DISPLAYMODE_FIXED_CAMERA, 3, grey_last, true, true, false},
        {"a grey photo alone draws nothing", DISPLAYMODE_FIXED_CAMERA, 3, grey_last, false, false, false},
        {"the photo in view, not the last one updated", DISPLAYMODE_FIXED_CAMERA, 0, grey_first, false, false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every cell on screen while the photos load: the last camera's
        // cell shows its colour photo unless the case gives it another.
        display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        for (gridphoto_t* photo : {c.photo->camera == cameras[3] ? c.photo : colour[3], c.photo})
        {
            display->handleViewPhoto(photo);
            ASSERT_TRUE(lumivane_gui::TickUntil([&] {
                Paint();
                return ShowsPhoto(photo->camera, photo);
            }));
        }
        display->mode = c.mode;
        display->focus_camera = cameras[c.focus];
        Liveview(c.liveview ? cameras[c.focus] : nullptr);
        // In the fixed-camera mode the cell moves away from the corner, onto
        // the side where no other cell lies.
        if (c.mode == DISPLAYMODE_FIXED_CAMERA)
            display->pan = c.focus == 0 ? vector3_t{0, -display->viewport_size.y / 2, 0}
                                        : vector3_t{-display->viewport_size.x / 2, 0, 0};
        const QImage frame = Paint();
        const float width = display->viewport_size.x;
        const float height = display->viewport_size.y;
        // Inside each panel near its top-left corner, where the curves of
        // one-colour pictures never reach; and the gap between the panels.
        const float x = width - OVERLAY_MARGIN - HISTOGRAM_MESH_WIDTH + 6;
        const float top = height - OVERLAY_MARGIN - 4;
        const float second = top - HISTOGRAM_MESH_HEIGHT - OVERLAY_MARGIN;
        const Rgb panel = StatusFill(1.0f);
        const Rgb none = {0, 0, 0};
        EXPECT_TRUE(ColourNear(At(frame, x, top), c.top ? panel : none, 3));
        EXPECT_TRUE(ColourNear(At(frame, x, second), c.second ? panel : none, 3));
        EXPECT_TRUE(ColourNear(At(frame, x, height - OVERLAY_MARGIN - HISTOGRAM_MESH_HEIGHT - 5), none, 1));
    }
}

// The photo's histogram is titled with the name its cell's label shows: a
// rename shows there at once, and a name wider than the panel is cut to it
// rather than drawn across the view.
TEST_F(HistogramTest, TheHistogramsTitleFollowsARenameAndStaysInItsPanel)
{
    gridphoto_t* photo = ShowNewestPhoto(cameras[0]);
    ASSERT_NE(photo, nullptr);
    display->mode = DISPLAYMODE_FIXED_CAMERA;
    display->focus_camera = cameras[0];
    display->show_histogram = true;
    Paint();
    display->pan = vector3_t{0, -display->viewport_size.y / 2, 0};
    const std::string original(photo->computed_name.str, photo->computed_name.length);

    const float left = display->viewport_size.x - OVERLAY_MARGIN - HISTOGRAM_MESH_WIDTH;
    const float top = display->viewport_size.y - OVERLAY_MARGIN;
    const QImage before = Paint();
    const QImage renamed = Rename(photo, "WWWWWW.JPG");
    EXPECT_NE(TitleStrip(renamed), TitleStrip(before)) << "the title kept the old name";
    EXPECT_EQ(TitleStrip(Rename(photo, original)), TitleStrip(before)) << "the old name did not come back";

    // Left of the panel, the same strip stays the view's.
    const QImage wide = Rename(photo, std::string(60, 'W'));
    const Rgb none = {0, 0, 0};
    for (float x = left - 40; x < left - 2; x += 4)
        EXPECT_TRUE(ColourNear(At(wide, x, top - 9), none, 1)) << "the title runs out of its panel at " << x;
    EXPECT_TRUE(wide.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_histogram_long_name.png")));
    Rename(photo, original);
}

// Letters that the display's font lacks (Hebrew, Arabic, Greek) show one
// mark each, the font's missing-glyph box, in the camera and photo labels
// and the histogram's title: a name in those scripts never vanishes, and
// names of different lengths never look alike.
TEST_F(HistogramTest, LettersOutsideTheFontShowAsOneMarkEach)
{
    gridphoto_t* photo = ShowNewestPhoto(cameras[0]);
    ASSERT_NE(photo, nullptr);
    const std::string hebrew = "\u05E2\u05D1\u05E8\u05D9\u05EA"; // five letters
    const std::string greek = "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"; // eight
    const std::string arabic = "\u0639\u0631\u0628\u064A"; // four
    const std::string original(photo->computed_name.str, photo->computed_name.length);
    const std::string names[2] = {std::string(cameras[0]->name.str, cameras[0]->name.length),
                                  std::string(cameras[1]->name.str, cameras[1]->name.length)};
    const auto Marks = [](int count) {
        std::string marks;
        for (int i = 0; i < count; ++i)
            marks += "\uFFFD";
        return marks;
    };
    const auto Drawn = [](const shape2d_t& shape) { return std::string(shape.text.str, shape.text.length); };

    display->mode = DISPLAYMODE_FIXED_CAMERA;
    display->focus_camera = cameras[0];
    display->show_labels = true;
    display->show_histogram = true;
    stringbuffer_set(cameras[0]->name, hebrew);
    stringbuffer_set(cameras[1]->name, greek);
    grid_notify_camera_updated(cameras[0]);
    grid_notify_camera_updated(cameras[1]);
    const QImage frame = Rename(photo, hebrew + " " + arabic + " 12.JPG");
    const CameraDisplay* cell = display->cameraDisplay(cameras[0]);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Drawn(cell->scene.camera_label.shape), Marks(5));
    EXPECT_EQ(Drawn(cell->scene.photo_label.shape), Marks(5) + " " + Marks(4) + " 12.JPG");
    EXPECT_TRUE(frame.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_labels_outside_the_font.png")));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    Paint();
    EXPECT_EQ(Drawn(display->cameraDisplay(cameras[1])->scene.camera_label.shape), Marks(8));
    EXPECT_TRUE(Paint().save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_labels_outside_the_font_cells.png")));

    // The histogram's title: a Hebrew name is drawn, and a shorter one
    // differs from it. A blank is a name that draws nothing.
    display->mode = DISPLAYMODE_FIXED_CAMERA;
    display->show_labels = false;
    Paint();
    const std::vector<QRgb> untitled = TitleStrip(Rename(photo, " "));
    EXPECT_NE(TitleStrip(Rename(photo, hebrew)), untitled) << "the Hebrew name vanished";
    EXPECT_NE(TitleStrip(Rename(photo, hebrew + ".JPG")), TitleStrip(Rename(photo, hebrew.substr(0, 4) + ".JPG")))
        << "names of five and two letters look alike";

    Rename(photo, original);
    for (int i = 0; i < 2; ++i)
    {
        stringbuffer_set(cameras[i]->name, names[i]);
        grid_notify_camera_updated(cameras[i]);
    }
}
} // namespace
