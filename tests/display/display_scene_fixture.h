// What the scene's tests share: a display's records with one cell per grid
// camera (the cameras made through the grid's own functions), small
// pictures built in memory as the image server hands them out, the
// update pass run as the display runs it, and an OpenGL view whose real
// rendering device the draw pass draws into (under xvfb-run).
#pragma once

#include "app/display/display_liveview.h"
#include "app/display/display_nodes.h"
#include "grid/grid_test_support.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGLWidget;
class QImage;

namespace display_scene_test
{
using namespace orvo;

// A camera in the grid with that name; the serial makes the key. Null
// (reported) when the grid refuses it.
gridcamera_t* MakeCamera(const std::string& name, int serial);

// A live-view frame (JPEG bytes) of the camera as the controller stores it,
// in a grid update of its own.
void StoreFrame(gridcamera_t* camera, const std::vector<u8>& jpeg);

// A picture of width x height in one colour, as an image_t with the
// thumbnails asked for (each of its level's size, in the same colour).
struct Picture
{
    image_t image;
    Picture(int width, int height, int thumbnails = 0, imageorientation_t orientation = IMAGEORIENTATION_UNKNOWN,
            const u8 colour[3] = nullptr);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};
// Fills a grid's picture with one colour and raises its revisions.
void Fill(TextureGrid& grid, const u8 colour[3]);

// The grid's fixture with the built-in font, which measures and draws
// labels without a "LOAD" thread.
struct FontFixture : grid_test::GridFixture
{
    void SetUp() override;
    void TearDown() override;
};

// A display's options and root with one cell per camera, laid out as the
// display lays them out.
class Scene
{
public:
    Scene(float width, float height);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // A cell for the camera at the next index; the layout grows with it.
    scene_camera_t& Add(gridcamera_t* camera);
    // The update pass from the root, as a frame runs it.
    void Update();
    scene_camera_t& Cell(size_t i) { return *m_cameras.at(i); }
    size_t Count() const { return m_cameras.size(); }

    display_options_t options;

private:
    std::vector<std::unique_ptr<scene_camera_t>> m_cameras;
};

// The centre of a rectangle.
vector2_t Centre(const rectangle_t& rectangle);
// A point transformed by a matrix (row vector times the matrix).
vector2_t Transform(const matrix4x4_t& matrix, float x, float y);

::testing::AssertionResult Near(const rectangle_t& actual, const rectangle_t& expected, float tolerance = 1e-3f);
::testing::AssertionResult Near(const vector2_t& actual, const vector2_t& expected, float tolerance = 1e-3f);

// True when an X display is there to open a view on.
bool HasDisplay();

// A hidden OpenGL view with a started rendering device, the shape library
// held and the texture-grid limits recorded; the Qt application is the
// running program's, or one of the session's without a program
// (lumivane_gui::Application).
class SceneView
{
public:
    SceneView();
    ~SceneView();
    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

    bool Open(int width, int height);
    // One frame: the device's frame begun, cleared to the colour, the draw
    // pass from the root, then what `after` draws, the frame ended. False
    // when no frame could begin.
    bool Draw(scene2d_t& root, const std::function<void(GraphicsDevice&)>& after = nullptr);
    // What the last frame drew (the frame buffer), top row first.
    QImage Grab();
    QGLWidget* Widget() const { return m_widget; }

    GraphicsDevice device;
    // Draw's pass: the hierarchy's order (false) or the display's batched one.
    bool batched = false;
    scene_drawlist_t list;

private:
    QGLWidget* m_widget = nullptr;
    bool m_shapes = false;
};
} // namespace display_scene_test

// Skips a test that needs a display when there is none.
#define DISPLAY_SCENE_REQUIRE_DISPLAY()                                       \
    do                                                                        \
    {                                                                         \
        if (!display_scene_test::HasDisplay())                                \
            GTEST_SKIP() << "no X display: run the test under xvfb-run -a";   \
    } while (0)
