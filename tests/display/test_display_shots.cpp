// The four simulated cameras shoot and the display shows each photo in its
// camera's cell, through the real "LOAD" thread, in the modes Multiple
// Cameras and Recent Photo, and their live views in Multiple Liveview
// (each pictured as a screenshot); a camera that keeps its photos on its
// card starts no fade; and the shader programs, used only from OpenGL 2.0
// on (this file's DisplayShaders tests run again under Mesa's 1.4 and 2.0).
#include "display_scene_fixture.h"
#include "display_view_fixture.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_property.h"
#include "orvo/grid/grid_records.h"
#include "display_test_support.h"

#include "orvo/core/core_scope.h"

#include <QTest>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
using namespace orvo;
using namespace display_view_test;

const std::vector<Rgb> SAMPLE_COLOURS = {{210, 50, 50}, {50, 180, 70}, {60, 70, 220}, {220, 200, 40}};
const Rgb LIVE_COLOUR = {40, 120, 140};

bool WriteFrames(const Rgb& colour)
{
    const std::string frames = lumivane_gui::SamplesPath() + "/liveview";
    for (int i = 1; i <= 4; ++i)
        if (!WriteSolidJpeg(frames + "/frame_00" + std::to_string(i) + ".jpg", 64, 48, colour))
            return false;
    return true;
}

void EnableLiveview(Lumivane* app, const std::vector<gridcamera_t*>& cameras, bool on)
{
    for (gridcamera_t* camera : cameras)
    {
        app->actions->selectCamera(camera);
        app->actions->cameraEnableLiveview(on);
    }
    app->actions->selectCamera(nullptr);
}

class DisplayShots : public ViewTest
{
};

TEST_F(DisplayShots, EachSimulatedCamerasShotShowsInItsCellInEveryMode)
{
    ASSERT_TRUE(Open(true, 800, 600));
    ASSERT_TRUE(WriteSolidSamples(SAMPLE_COLOURS));
    ASSERT_TRUE(WriteFrames(LIVE_COLOUR));
    const std::vector<gridcamera_t*> cameras = Cameras();
    ASSERT_EQ(cameras.size(), 4u);

    // Multiple Cameras: every cell shows its own camera's photo, cells in
    // name order.
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ShootAll());
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->label_font != nullptr; }));
    QImage frame = Paint();
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        SCOPED_TRACE(i);
        const CameraDisplay* cell = display->cameraDisplay(cameras[i]);
        EXPECT_EQ(cell->scene.cell.cell_index, static_cast<i32>(i));
        const gridphoto_t* photo = NewestPhoto(cameras[i]);
        const QColor expected = FileCentre(photo->local_file.path.str);
        const vector2_t centre = display_scene_test::Centre(cell->scene.photo.bounds);
        EXPECT_TRUE(ColourNear(At(frame, centre.x, centre.y), Rgb{expected.red(), expected.green(), expected.blue()}));
    }
    lumivane_gui::SaveFrameBuffer(view, "display_mode3_multiple_cameras");
    lumivane_gui::SaveScreenshot(window.get(), "display_mode3_window");

    // Recent Photo: each photo viewed brings its camera's cell to the middle.
    display->mode = DISPLAYMODE_RECENT_PHOTO;
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        SCOPED_TRACE(i);
        gridphoto_t* photo = NewestPhoto(cameras[i]);
        display->handleViewPhoto(photo);
        // A photo viewed again is asked for again: the fade lasts until it is back.
        const CameraDisplay* cell = display->cameraDisplay(cameras[i]);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            frame = Paint();
            return cell->scene.photo.load_start == 0 && cell->client.client.node.pending == 0;
        }));
        EXPECT_EQ(display->focus_camera, cameras[i]);
        const QColor expected = FileCentre(photo->local_file.path.str);
        EXPECT_TRUE(ColourNear(At(frame, display->viewport_size.x / 2, display->viewport_size.y / 2),
                               Rgb{expected.red(), expected.green(), expected.blue()}));
    }
    lumivane_gui::SaveFrameBuffer(view, "display_mode0_recent_photo");

    // Multiple Liveview: the live views without the photos.
    display->mode = DISPLAYMODE_MULTIPLE_LIVEVIEW;
    EnableLiveview(app, cameras, true);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        frame = Paint();
        for (gridcamera_t* camera : cameras)
        {
            const CameraDisplay* cell = display->cameraDisplay(camera);
            const vector2_t centre = display_scene_test::Centre(cell->scene.cell.bounds);
            if (!cell->scene.liveview.shape.parts || !ColourNear(At(frame, centre.x, centre.y), LIVE_COLOUR))
                return false;
        }
        return true;
    })) << "every cell shows its live view";
    for (gridcamera_t* camera : cameras)
        EXPECT_FALSE(display->cameraDisplay(camera)->scene.photo.enabled) << "no photos in this mode";
    lumivane_gui::SaveFrameBuffer(view, "display_mode4_multiple_liveview");
    EnableLiveview(app, cameras, false);
}

TEST_F(DisplayShots, ACameraKeepingItsPhotosOnItsCardStartsNoFade)
{
    ASSERT_TRUE(Open(true));
    display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
    ASSERT_TRUE(ShootAll());
    gridcamera_t* camera = Cameras().at(0);
    CameraDisplay* cell = display->cameraDisplay(camera);
    // What the cell's fade clock reads when the controller says "taken",
    // right after the display heard it.
    int taken = 0;
    u64 fade = 0;
    QObject::connect(app->logic, &Logic::photoTaken, window.get(), [&](gridphoto_t* photo) {
        if (photo && photo->camera == camera)
        {
            ++taken;
            fade = cell->scene.photo.load_start;
        }
    });
    struct Case
    {
        const char* storage;
        bool fades;
    };
    const Case cases[] = {{"Card", false}, {"Disk", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.storage);
        app->actions->selectCamera(camera);
        app->actions->cameraSetStorage(QString::fromLatin1(c.storage));
        const gridproperty_t& storage = camera->properties.properties[GRIDPROPERTY_STORAGE];
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            return storage.value.length == std::strlen(c.storage) &&
                   std::memcmp(storage.value.str, c.storage, storage.value.length) == 0;
        }));
        ASSERT_TRUE(cell->scene.photo.enabled);
        const int before = taken;
        app->actions->cameraShoot();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return taken > before; }));
        EXPECT_EQ(fade != 0, c.fades);
        // Whatever came, the cell settles with a photo shown.
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            Paint();
            return cell->scene.photo.load_start == 0 && cell->client.client.node.pending == 0;
        }));
    }
    app->actions->selectCamera(nullptr);
}

// The display's shaders need OpenGL 2.0: below it no program is used and
// highlights and brightness change nothing; from it, brightness scales the
// live view and clipped pixels pulse toward their inverse once a second.
class DisplayShaders : public ViewTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Open(true, 640, 480));
        device = view->device();
        ASSERT_NE(device, nullptr);
        shaders = device->IsVersionAtLeast(2, 0);
        if (const char* version = std::getenv("MESA_GL_VERSION_OVERRIDE"))
        {
            int major = 0, minor = 0;
            ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2);
            EXPECT_EQ(device->major_version, major);
            EXPECT_EQ(device->minor_version, minor);
        }
        camera = Cameras().at(0);
        display->mode = DISPLAYMODE_FIXED_CAMERA;
        display->focus_camera = camera;
        display->review_time = 0;
        display->show_overlay = false;
    }
    void TearDown() override
    {
        if (Lumivane* running = lumivane_gui::Session())
            EnableLiveview(running, {camera}, false);
        ViewTest::TearDown();
    }
    // The live view of the camera in view, in one colour, on screen.
    void ShowLiveview(const Rgb& colour)
    {
        ASSERT_TRUE(WriteFrames(colour));
        EnableLiveview(app, {camera}, true);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            return ColourNear(PixelAt(display->viewport_size.x / 2, display->viewport_size.y / 2), colour, 4);
        }));
    }
    QColor Centre() { return PixelAt(display->viewport_size.x / 2, display->viewport_size.y / 2); }

    GraphicsDevice* device = nullptr;
    bool shaders = false;
    gridcamera_t* camera = nullptr;
};

TEST_F(DisplayShaders, ProgramsAndBrightnessOnlyFromOpenGLTwo)
{
    const Rgb colour = {60, 90, 110};
    ShowLiveview(colour);
    Program* none = nullptr;
    Program* highlight = &display->photoHighlightProgram();
    Program* live_highlight = &display->liveviewHighlightProgram();
    Program* bright = &display->liveviewBrightnessProgram();
    struct Case
    {
        const char* name;
        bool highlights;
        float brightness;
        Program* photo; // from OpenGL 2.0; none below
        Program* live;
    };
    const Case cases[] = {
        {"highlights off, brightness 1: no program", false, 1.0f, none, none},
        {"a brightness within float precision of 1 is 1", false, 1.0f + 1e-8f, none, none},
        {"brightness 2", false, 2.0f, none, bright},
        {"highlights on", true, 1.0f, highlight, live_highlight},
        {"highlights on and brightness 2", true, 2.0f, highlight, live_highlight},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        display->show_highlights = c.highlights;
        display->brightness = c.brightness;
        const QColor centre = Centre();
        EXPECT_EQ(display->photo_program, shaders ? c.photo : none);
        EXPECT_EQ(display->liveview_program, shaders ? c.live : none);
        // Nothing here is clipped: only the brightness shows.
        const float scale = shaders ? c.brightness : 1.0f;
        EXPECT_TRUE(ColourNear(centre, Rgb{static_cast<int>(colour.r * scale), static_cast<int>(colour.g * scale),
                                           static_cast<int>(colour.b * scale)},
                               4));
    }
}

TEST_F(DisplayShaders, ClippedPixelsPulseTowardTheirInverseOnceASecond)
{
    // White is clipped in every channel: it shows 1 - pulse, the pulse
    // (sin(2 pi t) + 1) / 2 at the display's age t, which the frame's timer
    // variable holds.
    const Rgb white = {255, 255, 255};
    ShowLiveview(white);
    display->show_highlights = true;
    for (int frame = 0; frame < 4; ++frame)
    {
        SCOPED_TRACE(frame);
        const QColor centre = Centre();
        int expected = 255;
        if (shaders)
        {
            scope_variable_t* timer =
                scope_resolve(device->state.variables, string_make("Lumivane_Timer"), sizeof(float), sizeof(float));
            ASSERT_NE(timer, nullptr);
            float seconds = 0;
            std::memcpy(&seconds, timer->data, sizeof(seconds));
            EXPECT_GT(seconds, 0.0f);
            const double pulse = (std::sin(seconds * 2.0 * M_PI) + 1.0) * 0.5;
            expected = static_cast<int>(std::lround(255.0 * (1.0 - pulse)));
        }
        EXPECT_TRUE(ColourNear(centre, Rgb{expected, expected, expected}, 6));
        lumivane_gui::Tick(3);
    }
}
} // namespace
