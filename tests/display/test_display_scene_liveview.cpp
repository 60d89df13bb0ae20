// The live-view node: frames from the grid's frame store placed by the
// camera's sensor and zoom region (damaged ones included), drags turned
// into moves of the zoom position that land the frame where it was let go
// in every orientation, first on the records alone and then through the
// display's Actions to the simulated cameras.
#include "display_scene_fixture.h"
#include "display_test_support.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "grid/grid_test_support.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_writers.h"

#include <cmath>
#include <limits>

namespace
{
using namespace display_scene_test;

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// A frame of the camera's in a pattern.
void StoreFrame(gridcamera_t* camera, int width, int height)
{
    display_scene_test::StoreFrame(camera, lumivane_test::WriteJpeg(width, height, 3, 85));
}

void SetSensor(gridcamera_t* camera, i32 width, i32 height, float left, float bottom, float right, float top)
{
    camera->sensor_width = width;
    camera->sensor_height = height;
    camera->sensor_region[0] = left;
    camera->sensor_region[1] = bottom;
    camera->sensor_region[2] = right;
    camera->sensor_region[3] = top;
}

bool Finite(const matrix4x4_t& matrix)
{
    for (float v : matrix.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

struct LiveviewNode : grid_test::GridFixture
{
    // One live camera in a 400 x 300 view with a frame of the size given.
    gridcamera_t* camera = nullptr;
    std::unique_ptr<Scene> scene;

    scene_liveview_t& Open(int frame_width, int frame_height)
    {
        scene.reset(new Scene(400, 300));
        camera = MakeCamera("LIVE", 1);
        camera->liveview_enabled = true;
        scene->Add(camera);
        StoreFrame(camera, frame_width, frame_height);
        return scene->Cell(0).liveview;
    }
    void TearDown() override
    {
        scene.reset();
        GridFixture::TearDown();
    }
    // The frame's centre relative to the cell's, and its size, on screen.
    vector2_t Offset()
    {
        return vector2_t{Centre(scene->Cell(0).liveview.bounds).x - 200, Centre(scene->Cell(0).liveview.bounds).y - 150};
    }
};

float Width(const rectangle_t& r)
{
    return r.x1 - r.x0;
}

float Height(const rectangle_t& r)
{
    return r.y1 - r.y0;
}

TEST_F(LiveviewNode, TheFrameSitsWhereItsRegionLiesOnTheFittedSensor)
{
    // A 6000 x 4000 sensor fitted into 400 x 300 at 1/15 a unit, times the cell scale.
    const float s = 400.0f / 6000.0f * 0.9f;
    const float s_turned = 300.0f / 6000.0f * 0.9f;
    struct Case
    {
        const char* name;
        const char* reason;
        int frame_width, frame_height;
        float region[4];
        imageorientation_t rotation;
        float width, height; // on screen
        vector2_t offset;    // of the frame's centre from the cell's
    };
    const Case cases[] = {
        {"the whole sensor", "fitted and centred like a photo", 600, 400, {0, 0, 6000, 4000}, IMAGEORIENTATION_NONE,
         6000 * s, 4000 * s, {0, 0}},
        {"the right half", "drawn right of centre at the region's scale", 300, 400, {3000, 0, 6000, 4000},
         IMAGEORIENTATION_NONE, 3000 * s, 4000 * s, {1500 * s, 0}},
        {"the lower left quarter", "below and left of centre", 300, 200, {0, 0, 3000, 2000}, IMAGEORIENTATION_NONE,
         3000 * s, 2000 * s, {-1500 * s, -1000 * s}},
        {"a zoomed region turned a quarter", "turned with the sensor; each frame axis keeps its region's scale", 64,
         50, {4000, 1000, 4800, 1600}, IMAGEORIENTATION_ROTATE90, 600 * s_turned, 800 * s_turned,
         {-700 * s_turned, -1400 * s_turned}},
        {"the same turned the other way", "a frame unlike its region is not stretched", 64, 50, {4000, 1000, 4800, 1600},
         IMAGEORIENTATION_ROTATE270, 600 * s_turned, 800 * s_turned, {700 * s_turned, 1400 * s_turned}},
        {"mirrored", "the region's place mirrors too", 64, 48, {4000, 1000, 4800, 1600}, IMAGEORIENTATION_FLIPX,
         800 * s, 600 * s, {-1400 * s, -700 * s}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        scene_liveview_t& node = Open(c.frame_width, c.frame_height);
        SetSensor(camera, 6000, 4000, c.region[0], c.region[1], c.region[2], c.region[3]);
        scene->options.rotation = c.rotation;
        scene->Update();
        ASSERT_TRUE(node.enabled);
        ASSERT_EQ(node.shape.parts, u32(SHAPE_TEXTURE_GRID | SHAPE_OUTLINE));
        EXPECT_NEAR(Width(node.bounds), c.width, 1e-2f);
        EXPECT_NEAR(Height(node.bounds), c.height, 1e-2f);
        EXPECT_TRUE(Near(Offset(), c.offset, 1e-2f));
        EXPECT_EQ(node.shape.width, static_cast<float>(c.frame_width));
        EXPECT_EQ(node.shape.height, static_cast<float>(c.frame_height));
        EXPECT_EQ(scene->options.histogram_camera, camera);
    }
}

TEST_F(LiveviewNode, DamagedSensorsAndRegionsStillShowTheFrame)
{
    // Fitted by its own size, as a frame of the whole sensor: 600 x 400 into
    // 400 x 300 is 400 x 266.7, times the cell scale.
    const float width = 400 * 0.9f;
    const float height = 400.0f * 400.0f / 600.0f * 0.9f;
    struct Case
    {
        const char* name;
        const char* reason;
        i32 sensor_width, sensor_height;
        float region[4];
    };
    const Case cases[] = {
        {"nothing reported", "sensor and region are 0 until the camera reports them", 0, 0, {0, 0, 0, 0}},
        {"sensor unknown", "Canon bodies outside the size table keep a 0 sensor", 0, 0, {0, 0, 960, 640}},
        {"region unknown", "a sensor without a region", 6000, 4000, {0, 0, 0, 0}},
        {"negative sensor", "from another computer", -6000, 4000, {0, 0, 6000, 4000}},
        {"not a number", "from another computer", 6000, 4000, {NaN, 0, 6000, 4000}},
        {"infinite", "from another computer", 6000, 4000, {0, 0, INF, 4000}},
        {"minus infinite", "from another computer", 6000, 4000, {-INF, 0, 6000, 4000}},
        {"a width beyond float", "right minus left overflows", 6000, 4000, {-3e38f, 0, 3e38f, 4000}},
        {"empty", "left equals right", 6000, 4000, {1000, 1000, 1000, 2000}},
        {"reversed", "right left of left", 6000, 4000, {5000, 0, 1000, 4000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        scene_liveview_t& node = Open(600, 400);
        SetSensor(camera, c.sensor_width, c.sensor_height, c.region[0], c.region[1], c.region[2], c.region[3]);
        for (imageorientation_t rotation : {IMAGEORIENTATION_NONE, IMAGEORIENTATION_ROTATE90})
        {
            SCOPED_TRACE(rotation);
            scene->options.rotation = rotation;
            node.drag_offset = vector2_t{25, -10};
            scene->Update();
            EXPECT_TRUE(Finite(node.local_matrix));
            EXPECT_TRUE(Finite(node.world_matrix));
            const bool turned = rotation == IMAGEORIENTATION_ROTATE90;
            // Turned: 400 x 600 into 400 x 300 is 200 x 300.
            EXPECT_NEAR(Width(node.bounds), turned ? 200 * 0.9f : width, 1e-2f);
            EXPECT_NEAR(Height(node.bounds), turned ? 300 * 0.9f : height, 1e-2f);
            EXPECT_TRUE(Near(Offset(), vector2_t{25 * 0.9f, -10 * 0.9f}, 1e-2f)) << "centred, moved by the drag";
            EXPECT_TRUE(std::isfinite(node.focus_offset.x) && std::isfinite(node.focus_offset.y));
            GraphicsDevice device;
            device.state.render_size[0] = 400;
            device.state.render_size[1] = 300;
            EXPECT_TRUE(scene_liveview_visible(&node, device)) << "the frame is decoded and shown";
        }
    }
}

TEST_F(LiveviewNode, ADroppedFrameLandsWhereTheZoomPositionMovesIt)
{
    // On the records alone: the drag's focus offset, applied to the region as
    // the simulated cameras apply a position move (left and right by x,
    // bottom and top against y), places the next frame where the dragged one
    // was let go, in every orientation, with frames shaped like their
    // region or not.
    struct Region
    {
        const char* name;
        int frame_width, frame_height;
        float region[4];
    };
    const Region regions[] = {
        {"zoomed, frame shaped like the region", 64, 48, {2600, 1700, 3400, 2300}},
        {"zoomed, frame unlike the region", 64, 51, {2600, 1700, 3400, 2300}},
        {"all but a sliver of the sensor", 600, 400, {0.5f, 0, 6000, 4000}},
    };
    const imageorientation_t orientations[] = {
        IMAGEORIENTATION_NONE,  IMAGEORIENTATION_ROTATE270,        IMAGEORIENTATION_ROTATE180,
        IMAGEORIENTATION_ROTATE90, IMAGEORIENTATION_FLIPY,         IMAGEORIENTATION_INVERSETRANSPOSE,
        IMAGEORIENTATION_FLIPX, IMAGEORIENTATION_TRANSPOSE,        IMAGEORIENTATION_UNKNOWN,
        static_cast<imageorientation_t>(-2),
    };
    const vector2_t drag = {37, -21};
    for (const Region& r : regions)
        for (imageorientation_t e : orientations)
        {
            SCOPED_TRACE(std::string(r.name) + ", orientation " + std::to_string(e));
            scene_liveview_fit_t fit;
            scene_liveview_compute_fit(fit, 6000, 4000, r.region, r.frame_width, r.frame_height, e, 400, 300);
            matrix4x4_t dragged;
            scene_liveview_compute_matrix(dragged, fit, e, drag);
            const vector2_t focus = scene_liveview_focus_offset(fit, e, drag, r.frame_width, r.frame_height);
            const float moved[4] = {r.region[0] + focus.x, r.region[1] - focus.y, r.region[2] + focus.x,
                                    r.region[3] - focus.y};
            scene_liveview_fit_t after;
            scene_liveview_compute_fit(after, 6000, 4000, moved, r.frame_width, r.frame_height, e, 400, 300);
            matrix4x4_t dropped;
            scene_liveview_compute_matrix(dropped, after, e, vector2_t{0, 0});
            EXPECT_TRUE(Near(Transform(dropped, 0, 0), Transform(dragged, 0, 0), 1e-2f));
            // The frame's corner too: the moved frame has the dragged one's scale.
            EXPECT_TRUE(Near(Transform(dropped, 10, 7), Transform(dragged, 10, 7), 1e-2f));
        }
}

TEST_F(LiveviewNode, AMoveOfTheWholeSensorIsInSensorUnitsToo)
{
    // A region that grows to the whole sensor is placed without an offset;
    // the move a drag asks for stays in sensor units, as for any region, and
    // does not jump by the frame's share of the sensor.
    const float whole[4] = {0, 0, 6000, 4000};
    const float almost[4] = {0.5f, 0, 6000, 4000};
    const vector2_t drag = {37, -21};
    for (imageorientation_t e : {IMAGEORIENTATION_NONE, IMAGEORIENTATION_ROTATE90})
    {
        SCOPED_TRACE(e);
        scene_liveview_fit_t whole_fit;
        scene_liveview_fit_t almost_fit;
        scene_liveview_compute_fit(whole_fit, 6000, 4000, whole, 960, 640, e, 400, 300);
        scene_liveview_compute_fit(almost_fit, 6000, 4000, almost, 960, 640, e, 400, 300);
        EXPECT_TRUE(whole_fit.whole_sensor);
        EXPECT_FALSE(almost_fit.whole_sensor);
        const vector2_t a = scene_liveview_focus_offset(whole_fit, e, drag, 960, 640);
        const vector2_t b = scene_liveview_focus_offset(almost_fit, e, drag, 960, 640);
        EXPECT_TRUE(Near(a, b, 0.05f));
        // 37 cell units at the sensor's fit scale.
        EXPECT_NEAR(std::fabs(a.x) + std::fabs(a.y), (37.0f + 21.0f) / whole_fit.scale, 0.1f);
    }
}

TEST_F(LiveviewNode, DragsFollowTheMouseInCellUnits)
{
    scene_liveview_t& node = Open(64, 48);
    SetSensor(camera, 6000, 4000, 2600, 1700, 3400, 2300);
    camera->liveview_zoom_enabled = true;
    // A cell at world scale 0.5.
    scene->options.zoom = 0.5f / 0.9f;
    scene->Update();
    const vector2_t before = Centre(node.bounds);
    struct Case
    {
        const char* name;
        vector2_t movement; // device pixels, Qt's y down
        vector2_t offset;   // drag_offset after it
    };
    const Case cases[] = {
        {"50 pixels right", {50, 0}, {100, 0}},
        {"then 10 down", {0, 10}, {100, -20}},
        {"no movement", {0, 0}, {100, -20}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene_liveview_drag(&node, c.movement, false);
        EXPECT_TRUE(Near(node.drag_offset, c.offset));
    }
    scene->Update();
    EXPECT_TRUE(Near(Centre(node.bounds), vector2_t{before.x + 50, before.y - 10}, 1e-2f)) << "follows the mouse";

    // Dragging: yellow outline, half the opacity; hovered: the highlight.
    node.dragging = true;
    scene->options.liveview_opacity = 0.8f;
    scene->Update();
    EXPECT_FLOAT_EQ(node.shape.outline_colour.r, 1);
    EXPECT_FLOAT_EQ(node.shape.outline_colour.g, 1);
    EXPECT_FLOAT_EQ(node.shape.outline_colour.b, 0);
    EXPECT_FLOAT_EQ(node.shape.tint.a, 0.4f);
    node.dragging = false;
    node.hovered = true;
    scene->Update();
    EXPECT_FLOAT_EQ(node.shape.outline_colour.b, scene->options.highlight_colour.b);
    EXPECT_FLOAT_EQ(node.shape.tint.r, 0.8f);
    EXPECT_FLOAT_EQ(node.shape.tint.b, 1.0f);
    EXPECT_FLOAT_EQ(node.shape.tint.a, 0.8f);
    node.hovered = false;
    scene->Update();
    EXPECT_FLOAT_EQ(node.shape.outline_colour.r, 0.8f);
    EXPECT_FLOAT_EQ(node.shape.tint.a, 0.8f);

    // A node out of its cell has no scale to follow: the movement is dropped.
    scene_remove_child(scene->Cell(0).cell, node);
    scene_liveview_drag(&node, vector2_t{50, 50}, false);
    EXPECT_TRUE(Near(node.drag_offset, vector2_t{100, -20}));
}

TEST_F(LiveviewNode, PositionStepsAreCheckedAndKeptWithinTheSensor)
{
    struct Case
    {
        const char* name;
        float offset;
        float limit;
        i32 step;
    };
    const Case cases[] = {
        {"a plain move", 123.9f, 6000, 123},
        {"toward zero", -123.9f, 6000, -123},
        {"not a number", NaN, 6000, 0},
        {"infinite", INF, 6000, 6000},
        {"minus infinite", -INF, 6000, -6000},
        {"beyond an int", 1e20f, 4000, 4000},
        {"no sensor to move on", 50, 0, 0},
        {"a limit that is not a number", 50, NaN, 0},
        {"a limit beyond an int", 1e20f, 1e20f, 1 << 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene_liveview_position_step(c.offset, c.limit), c.step);
    }
}

TEST_F(LiveviewNode, NoFrameMeansNoLiveViewAndNoHistogram)
{
    struct Case
    {
        const char* name;
        lumivane_test::Bytes bytes; // empty: no frame stored
    };
    const Case cases[] = {
        {"no frame yet", {}},
        {"an unreadable header", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene.reset(new Scene(400, 300));
        camera = MakeCamera(std::string("EMPTY ") + c.name, 2);
        camera->liveview_enabled = true;
        scene_camera_t& cell = scene->Add(camera);
        if (!c.bytes.empty())
            display_scene_test::StoreFrame(camera, c.bytes);
        scene->Update();
        EXPECT_TRUE(cell.liveview.enabled);
        EXPECT_EQ(cell.liveview.shape.parts, 0u);
        EXPECT_EQ(scene->options.histogram_camera, nullptr);
        EXPECT_FALSE(scene_rectangle_has_area(cell.liveview.bounds));
    }
}

// Through the display's own Actions to the simulated cameras: a frame let go
// after a drag comes back, once the camera has moved its zoom region, where
// it was let go, whatever the orientation it is shown with.
TEST(LiveviewSession, ADroppedFrameComesBackWhereItWasLetGo)
{
    DISPLAY_SCENE_REQUIRE_DISPLAY();
    orvo::Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    gridcamera_t* camera = display_test::Camera("TEST 0");
    ASSERT_NE(camera, nullptr);

    // The display acts through its own Actions, not the application's.
    Actions actions(nullptr);
    actions.selectCamera(camera);
    actions.cameraEnableLiveview(true);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return camera->liveview_enabled && camera->liveview_stamp.version > 0; }));
    actions.cameraEnableLiveviewZoom(true);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return camera->liveview_zoom_enabled && camera->sensor_region[0] == 2600; }));

    Scene scene(640, 480);
    scene.options.actions = &actions;
    scene_liveview_t& node = scene.Add(camera).liveview;
    struct Case
    {
        imageorientation_t rotation; // the display's; the camera's own is None
        bool flip;
        vector2_t movement;          // device pixels, Qt's y down
    };
    const Case cases[] = {
        {IMAGEORIENTATION_NONE, false, {40, -25}},      {IMAGEORIENTATION_ROTATE270, false, {-40, 25}},
        {IMAGEORIENTATION_ROTATE180, false, {30, 30}},  {IMAGEORIENTATION_ROTATE90, false, {-30, -30}},
        {IMAGEORIENTATION_NONE, true, {25, 40}},        {IMAGEORIENTATION_ROTATE270, true, {-25, -40}},
        {IMAGEORIENTATION_ROTATE180, true, {35, -15}},  {IMAGEORIENTATION_ROTATE90, true, {-35, 15}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(imageorientation_to_str(c.rotation).str) + (c.flip ? " mirrored" : ""));
        scene.options.rotation = c.rotation;
        scene.options.flip = c.flip;
        scene.Update();
        ASSERT_NE(node.shape.parts, 0u);
        const vector2_t start = Centre(node.bounds);
        const float region_before[2] = {camera->sensor_region[0], camera->sensor_region[1]};

        node.dragging = true;
        node.drag_offset = vector2_t{0, 0};
        scene_liveview_drag(&node, c.movement, false);
        scene.Update();
        const vector2_t let_go = Centre(node.bounds);
        EXPECT_TRUE(Near(let_go, vector2_t{start.x + c.movement.x, start.y - c.movement.y}, 1e-2f));
        scene_liveview_drag(&node, vector2_t{0, 0}, true);
        // What the input handler does after the final call.
        node.dragging = false;
        node.drag_offset = vector2_t{0, 0};
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            return camera->sensor_region[0] != region_before[0] || camera->sensor_region[1] != region_before[1];
        }));
        scene.Update();
        // Whole sensor units: within a tenth of a pixel at this fit.
        EXPECT_TRUE(Near(Centre(node.bounds), let_go, 0.2f));
    }
}
} // namespace
