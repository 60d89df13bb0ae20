/*
 * Helpers for the display scene tests: a fixture that brings up the debug font library over the
 * grid fixture, cameras looked up in the grid by a key built from a serial, solid-colour pictures
 * with thumbnails, a scene of camera cells sharing one set of display options, rectangle and point
 * checks within a tolerance, and a view that opens a shown GL widget, starts a graphics device on
 * it, and draws and grabs frames. Draw and Grab both use the widget that Open makes, so a
 * SceneView must be opened before either is called.
 */
#include "display_scene_fixture.h"

#include "gui/gui_session.h"

#include "orvo/core/core_stringid.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_state.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"

#include <QApplication>
#include <QGLWidget>
#include <QImage>
#include <QtTest/QTest>

#include <cmath>
#include <cstdlib>

namespace display_scene_test
{
void FontFixture::SetUp()
{
    GridFixture::SetUp();
    debugfont_library_initialise();
}

void FontFixture::TearDown()
{
    // Teardown runs in the reverse order of SetUp, so the font library is released before the grid
    // fixture tears down.
    debugfont_library_release();
    GridFixture::TearDown();
}

gridcamera_t* MakeCamera(const std::string& name, int serial)
{
    const std::string serial_text = std::to_string(serial);
    stringbuffer_t key;
    stringbuffer_initialise(key);
    gridcamera_t* camera = nullptr;
    // The key is built from the serial text, make and model. If the key cannot be computed, camera
    // stays null and is reported the same way as a camera the grid never made.
    if (gridcamera_compute_key(key, string_make(serial_text.c_str()), string_make("Lumivane"), string_make("Scene")))
        camera = grid_find_camera(static_cast<const string_t&>(key));
    stringbuffer_release(key);
    if (!camera)
    {
        // ADD_FAILURE does not stop the test, so callers go on with the null and must check it
        // themselves.
        ADD_FAILURE() << "the grid made no camera " << name;
        return nullptr;
    }
    stringbuffer_set(camera->make, string_make("Lumivane"));
    stringbuffer_set(camera->model, string_make("Scene"));
    stringbuffer_set(camera->serial_number, string_make(serial_text.c_str()));
    stringbuffer_set(camera->name, string_make(name.c_str(), name.size()));
    camera->status = GRIDCAMERA_STATUS_READY;
    return camera;
}

void StoreFrame(gridcamera_t* camera, const std::vector<u8>& jpeg)
{
    grid_liveview_update();
    grid_liveview_store(camera, jpeg.data(), jpeg.size());
}

void Fill(TextureGrid& grid, const u8 colour[3])
{
    pixelbuffer_t& picture = grid.picture;
    for (i32 y = 0; y < picture.height; ++y)
    {
        // Rows are row_length pixels apart at 3 bytes each, so padding past the width is left
        // untouched. For example, with width 10 and row_length 16, row y starts at byte 48*y and
        // only its first 30 bytes are written.
        u8* row = picture.data + static_cast<size_t>(y) * picture.row_length * 3;
        for (i32 x = 0; x < picture.width; ++x)
        {
            row[3 * x] = colour[0];
            row[3 * x + 1] = colour[1];
            row[3 * x + 2] = colour[2];
        }
    }
    texturegrid_raise_revisions(grid);
}

Picture::Picture(int width, int height, int thumbnails, imageorientation_t orientation, const u8 colour[3])
{
    static const u8 grey[3] = {128, 128, 128};
    // A null colour falls back to mid grey.
    const u8* fill = colour ? colour : grey;
    image_initialise(image);
    image.orientation = orientation;
    EXPECT_TRUE(image.picture.Initialise(PIXELFORMAT_RGB8, width, height));
    Fill(image.picture, fill);
    // The count is capped at IMAGE_NUM_THUMBNAILS, and num_thumbnails counts only the thumbnails
    // made so far.
    for (int i = 0; i < thumbnails && i < IMAGE_NUM_THUMBNAILS; ++i)
    {
        // The longer side at the level, the shape kept, as the image cache makes them.
        const int level = image_thumbnail_levels[i];
        // For 400x300 at level 128, w is 128 and h is 300*128/400 = 96. For 300x400 the sides swap
        // to 96x128. The zero checks and max(1, ...) avoid a division by zero and a side of 0.
        const int w = width >= height ? level : std::max(1, height ? width * level / height : 1);
        const int h = width >= height ? std::max(1, width ? height * level / width : 1) : level;
        EXPECT_TRUE(image.thumbnails[i].Initialise(PIXELFORMAT_RGB8, w, h));
        Fill(image.thumbnails[i], fill);
        image.num_thumbnails = i + 1;
    }
}

Picture::~Picture()
{
    image_release(image);
}

Scene::Scene(float width, float height)
{
    display_options_initialise(options);
    options.viewport_size = vector2_t{width, height};
}

Scene::~Scene()
{
    // Each cell was initialised with a pointer to options, so the cells are released before the
    // options are.
    for (std::unique_ptr<scene_camera_t>& camera : m_cameras)
        scene_camera_release(*camera);
    display_options_release(options);
}

scene_camera_t& Scene::Add(gridcamera_t* camera)
{
    // Cells are held by unique_ptr, so the reference returned stays valid when the vector grows.
    m_cameras.emplace_back(new scene_camera_t);
    scene_camera_t& cell = *m_cameras.back();
    EXPECT_TRUE(scene_camera_initialise(cell, &options, camera));
    // A cell's index is its 0-based position in the order cells were added. Each add recomputes
    // options.rows and options.columns from the new count.
    cell.cell.cell_index = static_cast<i32>(m_cameras.size() - 1);
    scene_layout_size(static_cast<i64>(m_cameras.size()), options.rows, options.columns);
    return cell;
}

void Scene::Update()
{
    matrix4x4_t identity;
    matrix_set_identity(identity);
    scene_update_hierarchy(options.root, identity, 1.0f);
}

vector2_t Centre(const rectangle_t& rectangle)
{
    return vector2_t{(rectangle.x0 + rectangle.x1) * 0.5f, (rectangle.y0 + rectangle.y1) * 0.5f};
}

vector2_t Transform(const matrix4x4_t& matrix, float x, float y)
{
    const float* m = matrix.m;
    // This is a column-major product for the point (x, y, 0, 1), with z and w dropped. A pure
    // translation by (5, 7) takes (1, 2) to (6, 9).
    return vector2_t{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
}

namespace
{
bool close(float a, float b, float tolerance)
{
    // A difference equal to the tolerance still counts as close.
    return std::fabs(a - b) <= tolerance;
}
} // namespace

::testing::AssertionResult Near(const rectangle_t& actual, const rectangle_t& expected, float tolerance)
{
    // All four edges must be within the tolerance. A failure message prints both rectangles.
    if (close(actual.x0, expected.x0, tolerance) && close(actual.y0, expected.y0, tolerance) &&
        close(actual.x1, expected.x1, tolerance) && close(actual.y1, expected.y1, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x0 << ", " << actual.y0 << ", " << actual.x1 << ", "
                                         << actual.y1 << ") is not (" << expected.x0 << ", " << expected.y0 << ", "
                                         << expected.x1 << ", " << expected.y1 << ")";
}

::testing::AssertionResult Near(const vector2_t& actual, const vector2_t& expected, float tolerance)
{
    if (close(actual.x, expected.x, tolerance) && close(actual.y, expected.y, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ") is not (" << expected.x << ", "
                                         << expected.y << ")";
}

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // The variable must be both set and non-empty.
    return display && *display;
}

namespace
{
// The running program's application when a test started one, else one of
// the session's without a program (these tests set up their own grid).
bool ensure_application()
{
    return lumivane_gui::Application() != nullptr;
}
} // namespace

SceneView::SceneView()
{
    scene_drawlist_initialise(list);
}

SceneView::~SceneView()
{
    // The draw list is always released. The rest needs the widget that only Open creates.
    scene_drawlist_release(list);
    if (!m_widget)
        return;
    // The context is made current so that the shape library and the device free their resources
    // under it.
    m_widget->makeCurrent();
    if (m_shapes)
        shape_library_release();
    device.Stop();
    m_widget->doneCurrent();
    delete m_widget;
}

bool SceneView::Open(int width, int height)
{
    if (!ensure_application())
        return false;
    QGLFormat format = QGLFormat::defaultFormat();
    // Depth is requested because Draw clears the depth buffer on every frame.
    format.setDepth(true);
    m_widget = new QGLWidget(format);
    m_widget->setWindowTitle("Lumivane scene");
    m_widget->resize(width, height);
    // Shown for real: an unmapped window's drawable keeps the window
    // system's first size whatever the widget is resized to.
    m_widget->show();
    // The wait for the window to be exposed gives up after 5000 ms.
    if (!m_widget->isValid() || !QTest::qWaitForWindowExposed(m_widget, 5000))
        return false;
    m_widget->makeCurrent();
    lumivane_gui::KeepLoadedLibraries();
    device.Start();
    device.Resize(width, height);
    TextureGrid::SetDeviceCapabilities(device);
    m_shapes = shape_library_initialise();
    // A started device draws its first frame at 0 x 0; the size counts from
    // the frame after.
    if (device.UpdateBegin())
        device.UpdateEnd();
    return true;
}

bool SceneView::Draw(scene2d_t& root, const std::function<void(GraphicsDevice&)>& after)
{
    m_widget->makeCurrent();
    if (!device.UpdateBegin())
        return false;
    device.Clear(ClearOptions{CLEAR_COLOUR_BIT | CLEAR_DEPTH_BIT, 0, 0, 0, 1, 1.0f, 0});
    // With batched set, the scene is drawn through the list, which is reused from one draw to the
    // next.
    if (batched)
        scene_draw_batched(root, device, list);
    else
        scene_draw_hierarchy(root, device);
    // The after callback draws on top of the scene within the same frame, before UpdateEnd.
    if (after)
        after(device);
    device.UpdateEnd();
    return true;
}

QImage SceneView::Grab()
{
    m_widget->makeCurrent();
    // Reading the framebuffer needs the widget's context, so it is made current first.
    return m_widget->grabFrameBuffer();
}
} // namespace display_scene_test
