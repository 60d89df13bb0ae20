// The draw pass on a real rendering device under xvfb-run: 64 cells with
// photos, live views and labels drawn (and saved as a screenshot), passes
// that allocate nothing once running, live-view frames decoded only on
// screen, and the barcode scan of decoded frames in the running program.
#include "display_scene_fixture.h"

#include "app/app_barcode.h"
#include "app/app_lumivane.h"
#include "grid/grid_test_support.h"
#include "gui/gui_session.h"
#include "orvo/graphics/graphics_font.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_vertex.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_writers.h"
#include "support/support_barcode.h"
#include "support/support_failing_allocator.h"
#include "support/support_sanitizer.h"

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace
{
using namespace display_scene_test;

// The 64-cell scene draws on one thread and starts none: the race detector
// has nothing to see there, and Mesa's rasteriser under it takes a minute
// a test. The scans in the running program below still run under it.
using lumivane_test::UNDER_TSAN;

const grid_liveview_frame_t* FrameRecord(const gridcamera_t* camera)
{
    const i32 index = camera->header.index;
    return index >= 0 && static_cast<u64>(index) < grid_liveview.frames.count ? grid_liveview.frames.data[index]
                                                                               : nullptr;
}

bool AnyDecoded(const gridcamera_t* camera)
{
    const grid_liveview_frame_t* frame = FrameRecord(camera);
    return frame && (frame->decoded[0] || frame->decoded[1]);
}

// 64 cameras in a 1024 x 768 view as Multiple Cameras shows them: every
// cell a photo in a colour of its own (every fifth one a portrait turned by
// its EXIF orientation), every third camera's live view on, the labels in
// the display's font; one camera named with markup, shown as plain text.
struct SixtyFour : grid_test::GridFixture
{
    static const int CELLS = 64;
    SceneView view;
    std::unique_ptr<Scene> scene;
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<gridcamera_t*> cameras;
    font_manager_t fonts;
    bool fonts_open = false;
    font_t* font = nullptr;

    static void Colour(int i, u8 out[3])
    {
        out[0] = static_cast<u8>(40 + (i * 37) % 200);
        out[1] = static_cast<u8>(40 + (i * 71) % 200);
        out[2] = static_cast<u8>(40 + (i * 113) % 200);
    }
    static bool Live(int i) { return i % 3 == 1; }

    void SetUp() override
    {
        DISPLAY_SCENE_REQUIRE_DISPLAY();
        if (UNDER_TSAN)
            GTEST_SKIP() << "one thread only: checked in the AddressSanitizer build";
        GridFixture::SetUp();
        ASSERT_TRUE(view.Open(1024, 768));
        fonts_open = font_manager_initialise(fonts);
        ASSERT_TRUE(fonts_open);
        // The labels' font, made on this thread as the "LOAD" thread makes it.
        font = font_manager_load(fonts, string_make("DejaVuSans.ttf"), 10);
        ASSERT_NE(font, nullptr);
        scene.reset(new Scene(1024, 768));
        scene->options.label_font = font;
        scene->options.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        const lumivane_test::Bytes frame = lumivane_test::WriteJpeg(96, 64, 3, 90);
        for (int i = 0; i < CELLS; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "CAM %02d", i);
            gridcamera_t* camera = MakeCamera(i == 9 ? "<b>x</b>" : name, 1000 + i);
            ASSERT_NE(camera, nullptr);
            cameras.push_back(camera);
            scene_camera_t& cell = scene->Add(camera);
            u8 colour[3];
            Colour(i, colour);
            const bool portrait = i % 5 == 0;
            pictures.emplace_back(new Picture(120, 80, 0,
                                              portrait ? IMAGEORIENTATION_ROTATE90 : IMAGEORIENTATION_NONE, colour));
            char uuid[64];
            std::snprintf(uuid, sizeof(uuid), "6b1f0000-0000-4000-8000-%012d", i);
            gridphoto_t* photo = AddPhoto(uuid, camera);
            std::snprintf(name, sizeof(name), "LVP_%04d.JPG", i + 1);
            stringbuffer_set(photo->computed_name, string_make(name));
            cell.photo.image = &pictures.back()->image;
            cell.photo.gridphoto = photo;
            if (Live(i))
            {
                camera->liveview_enabled = true;
                SetFrame(camera);
                StoreFrame(camera, frame);
            }
        }
        scene->options.zoom = 1.0f / static_cast<float>(scene->options.columns);
    }
    // A 6000 x 4000 sensor streaming its middle quarter.
    static void SetFrame(gridcamera_t* camera)
    {
        camera->sensor_width = 6000;
        camera->sensor_height = 4000;
        camera->sensor_region[0] = 1500;
        camera->sensor_region[1] = 1000;
        camera->sensor_region[2] = 4500;
        camera->sensor_region[3] = 3000;
    }
    void TearDown() override
    {
        scene.reset();
        pictures.clear();
        if (font)
            font_manager_unload(fonts, font);
        if (fonts_open)
            font_manager_release(fonts);
        if (HasDisplay() && !UNDER_TSAN)
            GridFixture::TearDown();
    }
    bool Frame()
    {
        scene->Update();
        return view.Draw(scene->options.root);
    }
};

TEST_F(SixtyFour, CellsAreDrawnAndSavedAsAScreenshot)
{
    ASSERT_TRUE(Frame());
    const QImage image = view.Grab();
    ASSERT_EQ(image.width(), 1024);
    ASSERT_EQ(image.height(), 768);
    const std::string path = lumivane_gui::SaveFrameBuffer(view.Widget(), "display_scene_64_cells");
    EXPECT_FALSE(path.empty());

    for (int i = 0; i < CELLS; ++i)
    {
        SCOPED_TRACE(i);
        scene_camera_t& cell = scene->Cell(static_cast<size_t>(i));
        EXPECT_TRUE(cell.cell.visible);
        EXPECT_TRUE(cell.photo.visible);
        // A disabled node's flag is left as it was: only enabled live views count.
        EXPECT_EQ(cell.liveview.enabled && cell.liveview.visible, Live(i)) << "drawn once its frame is decoded";
        const vector2_t centre = Centre(cell.photo.bounds);
        // The frame covers the middle of a live cell; elsewhere the photo shows.
        const QRgb pixel = image.pixel(static_cast<int>(centre.x), 767 - static_cast<int>(centre.y));
        if (!Live(i))
        {
            u8 colour[3];
            Colour(i, colour);
            EXPECT_NEAR(qRed(pixel), colour[0], 2);
            EXPECT_NEAR(qGreen(pixel), colour[1], 2);
            EXPECT_NEAR(qBlue(pixel), colour[2], 2);
        }
        // The cell's top-left corner holds the photo label: a dark fill.
        const rectangle_t& label = cell.photo_label.bounds;
        ASSERT_TRUE(scene_rectangle_has_area(label));
        const QRgb fill = image.pixel(static_cast<int>(label.x0) + 1, 767 - static_cast<int>(label.y1) + 1);
        EXPECT_LT(qRed(fill), 60);
    }
    // A portrait photo stands upright: taller than wide on screen.
    const rectangle_t& portrait = scene->Cell(5).photo.bounds;
    EXPECT_GT(portrait.y1 - portrait.y0, portrait.x1 - portrait.x0);
}

// The display's batched pass gives the very pixels of the hierarchy's
// order, whole pixels or fractional ones (neighbouring cells, their
// outlines and their labels sharing edge pixels), zoomed out or in, with
// far fewer changes of texture: each picture once and the label font a
// few times a row, rather than the font again after every photo. Its list
// stops allocating once it has grown.
TEST_F(SixtyFour, TheBatchedPassDrawsTheSamePixelsWithFewerTextureChanges)
{
    const float fit = scene->options.zoom;
    struct Case
    {
        const char* name;
        float zoom; // of the fit
        vector3_t pan;
        bool whole_view; // every cell in view
    };
    const Case cases[] = {
        {"the cells on whole pixels", 1.0f, {0, 0, 0}, true},
        {"the cells on fractional pixels", 0.987f, {0.3f, 0.55f, 0}, true},
        {"a quarter pixel off", 0.9999f, {-0.25f, 0.125f, 0}, true},
        {"zoomed in past the view's edges", 2.5f, {37.3f, -12.6f, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene->options.zoom = fit * c.zoom;
        scene->options.pan = c.pan;
        // The live views decode over a few frames: the order is compared
        // once the frame stands still.
        view.batched = false;
        QImage expected;
        for (int frame = 0; frame < 20; ++frame)
        {
            ASSERT_TRUE(Frame());
            const QImage image = view.Grab();
            if (image == expected)
                break;
            expected = image;
        }
        view.device.statistics.state_changes = 0;
        ASSERT_TRUE(Frame());
        const u64 hierarchy = view.device.statistics.state_changes;
        ASSERT_EQ(view.Grab(), expected) << "the hierarchy's frames stand still";

        view.batched = true;
        view.device.statistics.state_changes = 0;
        ASSERT_TRUE(Frame());
        const u64 batched = view.device.statistics.state_changes;
        const QImage drawn = view.Grab();
        ASSERT_EQ(drawn.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != expected.pixel(x, y) && differing++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
        EXPECT_EQ(differing, 0);
        std::printf("[ batched ] %s: %llu changes of texture or program in the hierarchy's order, %llu batched\n",
                    c.name, static_cast<unsigned long long>(hierarchy), static_cast<unsigned long long>(batched));
        // The hierarchy changes twice a cell (to its picture and back to the
        // font); batched, every picture once and the font a few times a row.
        EXPECT_LE(batched, hierarchy * 2 / 3);
        if (c.whole_view)
        {
            EXPECT_GE(hierarchy, 2u * CELLS);
            EXPECT_LE(batched, CELLS + 3u * 8u);
        }
        view.batched = false;
    }

    view.batched = true;
    ASSERT_TRUE(Frame());
    lumivane_test::FailingAllocator counting(lumivane_test::FailingAllocator::NEVER);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(counting.Allocations(), 0) << "the list keeps its room";
}

TEST_F(SixtyFour, DiagnosticsOutlineEveryNodeGreenUnderTheMouse)
{
    // The mouse in the middle of cell 9; cell 12 is elsewhere.
    scene->Update();
    const rectangle_t under = scene->Cell(9).cell.bounds;
    const rectangle_t elsewhere = scene->Cell(12).cell.bounds;
    scene->options.mouse_position = Centre(under);
    ASSERT_TRUE(view.Draw(scene->options.root, [this](GraphicsDevice& device) {
        scene_walk_hierarchy(scene->options.root, scene_debug_bounds, &device);
    }));
    const QImage image = view.Grab();
    // The colour of the cell's left edge at half its height, a pixel either way.
    const auto edge = [&image](const rectangle_t& bounds, bool green) {
        const int y = 767 - static_cast<int>(Centre(bounds).y);
        for (int x = static_cast<int>(bounds.x0) - 1; x <= static_cast<int>(bounds.x0) + 1; ++x)
        {
            const QRgb p = image.pixel(x, y);
            const int strong = green ? qGreen(p) : qBlue(p);
            const int weak = std::max(qRed(p), green ? qBlue(p) : qGreen(p));
            if (strong > 200 && weak < 80)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(edge(under, true)) << "green where the mouse is";
    EXPECT_TRUE(edge(elsewhere, false)) << "blue elsewhere";
    EXPECT_FALSE(edge(elsewhere, true));
    EXPECT_FALSE(edge(under, false));
    lumivane_gui::SaveFrameBuffer(view.Widget(), "display_scene_diagnostics");
}

TEST_F(SixtyFour, RepeatedPassesAllocateNothing)
{
    // The first frame prepares and decodes the live views.
    ASSERT_TRUE(Frame());
    const auto walks = [this](int i) {
        scene->options.mouse_position = vector2_t{static_cast<float>(100 * i), 300};
        scene_object_t* clickable = nullptr;
        const pixelbuffer_t* picture = nullptr;
        gridphoto_t* photo = nullptr;
        scene_walk_hierarchy(scene->options.root, scene_find_clickable, &clickable);
        scene_walk_hierarchy(scene->options.root, scene_find_image, &picture);
        scene_walk_hierarchy(scene->options.root, scene_find_photo, &photo);
    };
    long passes = 0;
    {
        lumivane_test::FailingAllocator counting(lumivane_test::FailingAllocator::NEVER);
        for (int i = 0; i < 5; ++i)
        {
            scene->Update();
            walks(i);
        }
        passes = counting.Allocations();
    }
    EXPECT_EQ(passes, 0) << "update passes and walks";

    // The draw pass streams its shapes through the shape library's two rings,
    // whose slots each get their OpenGL copy the first time they are used:
    // once both rings have gone round, a frame is the same work again.
    const DrawBuffer* rings[2] = {&shape_library_small_ring(), &shape_library_text_ring()};
    u64 used[2] = {0, 0};
    for (int frame = 0; (used[0] < rings[0]->count || used[1] < rings[1]->count) && frame < 200; ++frame)
    {
        const u64 before[2] = {rings[0]->current, rings[1]->current};
        ASSERT_TRUE(Frame());
        for (int r = 0; r < 2; ++r)
            used[r] += rings[r]->current == before[r] ? rings[r]->count : (rings[r]->current + rings[r]->count - before[r]) % rings[r]->count;
    }
    ASSERT_GE(used[0], rings[0]->count);
    ASSERT_GE(used[1], rings[1]->count);
    long frames = 0;
    {
        lumivane_test::FailingAllocator counting(lumivane_test::FailingAllocator::NEVER);
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_TRUE(Frame());
            walks(i);
        }
        frames = counting.Allocations();
        // The counter sees what a new live-view frame costs: the store's copy
        // and, the frame being larger, its slots.
        StoreFrame(cameras[1], lumivane_test::WriteJpeg(160, 120, 3, 90));
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        EXPECT_GT(counting.Allocations(), frames);
    }
    EXPECT_EQ(frames, 0) << "whole frames: update, draw and walks";
}

TEST_F(SixtyFour, OnlyCellsOnScreenDecodeTheirLiveView)
{
    // Zoomed on the first row's second cell, a live one: the live cells of
    // the other rows are off screen.
    scene->options.mode = DISPLAYMODE_FIXED_CAMERA;
    scene->options.focus_index = 1;
    scene->options.zoom = 1.0f;
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(AnyDecoded(cameras[1]));
    EXPECT_TRUE(scene->Cell(1).liveview.visible);
    for (int i = 8; i < CELLS; ++i)
        if (Live(i))
        {
            SCOPED_TRACE(i);
            EXPECT_FALSE(AnyDecoded(cameras[static_cast<size_t>(i)]));
            EXPECT_FALSE(scene->Cell(static_cast<size_t>(i)).cell.visible);
        }
    // Panned to the last row, its live cells decode.
    scene->options.focus_index = 61;
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(AnyDecoded(cameras[61]));
}

TEST_F(SixtyFour, NewFramesOfEveryLiveCellAreSpreadOverTicksAndEachIsShown)
{
    // Every live cell shows its first frame (none is held back: there was
    // nothing to show before).
    ASSERT_TRUE(Frame());
    std::vector<gridcamera_t*> live;
    for (int i = 0; i < CELLS; ++i)
        if (Live(i))
            live.push_back(cameras[static_cast<size_t>(i)]);
    // Then all of them send a new frame in the same tick, with room for
    // three frames a tick: each tick's repaint decodes three, the ones
    // waiting longest first, and every cell draws its new frame at most a
    // tick after it was decoded; the frame on show never goes blank.
    const lumivane_test::Bytes frame = lumivane_test::WriteJpeg(96, 64, 3, 40);
    grid_liveview.decode_budget = 3 * 96 * 64;
    grid_liveview_update();
    for (gridcamera_t* camera : live)
        grid_liveview_store(camera, frame.data(), frame.size());
    const size_t ticks = (live.size() + 2) / 3 + 1;
    size_t tick = 0;
    for (; tick < ticks + 2; ++tick)
    {
        SCOPED_TRACE(testing::Message() << "tick " << tick);
        if (tick > 0)
            grid_liveview_update();
        ASSERT_TRUE(Frame());
        const int decodes = grid_liveview.spent_version == grid_liveview.version ? grid_liveview.spent_frames : 0;
        EXPECT_LE(decodes, 3);
        bool all = true;
        for (size_t i = 0; i < CELLS; ++i)
        {
            scene_camera_t& cell = scene->Cell(i);
            if (!Live(static_cast<int>(i)))
                continue;
            EXPECT_TRUE(cell.liveview.visible) << "cell " << i << " keeps a frame on show";
            all = all && version_equal(cell.liveview.decode_version, cameras[i]->liveview_stamp);
        }
        if (all)
            break;
    }
    EXPECT_LE(tick, ticks) << live.size() << " new frames, three a tick, each drawn the tick after its decode";
}

// A frame holding a QR code of the text, as a camera sends it.
lumivane_test::Bytes QrFrame(const std::string& text, int width, int height)
{
    lumivane_test::Modules modules;
    EXPECT_TRUE(lumivane_test::QrModules(text, modules)) << "qrencode is installed by install-deps";
    const lumivane_test::GreyPicture code = lumivane_test::RenderModules(modules, 4, 4);
    const lumivane_test::GreyPicture picture = lumivane_test::Place(code, width, height, (width - code.width) / 2,
                                                                    (height - code.height) / 2);
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        std::copy(&picture.grey[static_cast<size_t>(y) * width], &picture.grey[static_cast<size_t>(y + 1) * width],
                  image.scanLine(y));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 95));
    return lumivane_test::Bytes(bytes.begin(), bytes.end());
}

// The running program scans the frames the display decodes.
struct LiveviewScan : ::testing::Test
{
    orvo::Lumivane* app = nullptr;
    SceneView view;
    std::unique_ptr<Scene> scene;
    gridcamera_t* camera = nullptr;

    void SetUp() override
    {
        DISPLAY_SCENE_REQUIRE_DISPLAY();
        // The scanned code and the scanner's camera are the program's: each
        // case has a program of its own.
        lumivane_gui::SessionSettings settings;
        settings.own = true;
        app = lumivane_gui::StartSession(settings);
        ASSERT_NE(app, nullptr);
        app->options.auto_scan_barcode = true;
        ASSERT_TRUE(view.Open(640, 480));
        scene.reset(new Scene(640, 480));
        camera = MakeCamera("SCANNER", 77);
        ASSERT_NE(camera, nullptr);
        camera->liveview_enabled = true;
        scene->Add(camera);
    }
    void TearDown() override { scene.reset(); }

    std::string Barcode() const { return std::string(app->options.barcode.str, app->options.barcode.length); }
    void ClearBarcode() { stringbuffer_set(app->options.barcode, string_make("")); }
    // A repaint, then the scans it asked applied as the tick applies them
    // (the bound only keeps a broken build from hanging).
    bool Repaint()
    {
        scene->Update();
        if (!view.Draw(scene->options.root))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            barcode_update();
            if (barcode_num_pending() == 0)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(LiveviewScan, TwoRepaintsOfOneFrameGiveOneScan)
{
    StoreFrame(camera, QrFrame("FRAME-1", 320, 240));
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(Barcode(), "FRAME-1");
    // The same decoded frame drawn again is not scanned again: the cleared
    // text stays cleared.
    ClearBarcode();
    ASSERT_TRUE(Repaint());
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(Barcode(), "");
    // A new frame is scanned once more, once it is the frame drawn: the frame
    // store keeps the decoded one on show during the repaint that decodes
    // the next.
    StoreFrame(camera, QrFrame("FRAME-2", 320, 240));
    ASSERT_TRUE(Repaint());
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(Barcode(), "FRAME-2");
    ClearBarcode();
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(Barcode(), "");
    // With automatic scanning off, frames are drawn and not scanned.
    app->options.auto_scan_barcode = false;
    ClearBarcode();
    StoreFrame(camera, QrFrame("FRAME-3", 320, 240));
    ASSERT_TRUE(Repaint());
    ASSERT_TRUE(Repaint());
    EXPECT_TRUE(scene->Cell(0).liveview.visible);
    EXPECT_EQ(Barcode(), "");
}

TEST_F(LiveviewScan, AQrCodeIsFoundWhateverTheFramesWidth)
{
    struct Case
    {
        const char* name;
        const char* reason;
        int width;
        int height;
    };
    const Case cases[] = {
        {"300 wide", "rows padded to a 512-pixel cell: read sheared unless the row length is used", 300, 200},
        {"700 wide", "rows padded to 1024", 700, 300},
        {"512 wide", "a whole cell: no padding", 512, 256},
        {"taller than wide", "padding on the right of a tall frame", 210, 400},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        const std::string text = "ROW-" + std::to_string(++n);
        StoreFrame(camera, QrFrame(text, c.width, c.height));
        ASSERT_TRUE(Repaint());
        ASSERT_TRUE(Repaint());
        ASSERT_NE(scene->Cell(0).liveview.shape.grid, nullptr);
        const pixelbuffer_t& picture = scene->Cell(0).liveview.shape.grid->picture;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(Barcode(), text);
    }
}
// A camera's photo and live view in one cell, the frame over the whole
// sensor, which has the photo's shape: the live view covers the photo.
struct CoveredPhoto : grid_test::GridFixture
{
    SceneView view;
    const u8 green[3] = {30, 200, 60};

    void SetUp() override
    {
        DISPLAY_SCENE_REQUIRE_DISPLAY();
        if (UNDER_TSAN)
            GTEST_SKIP() << "one thread only: checked in the AddressSanitizer build";
        GridFixture::SetUp();
        ASSERT_TRUE(view.Open(400, 300));
    }
    void TearDown() override
    {
        if (HasDisplay() && !UNDER_TSAN)
            GridFixture::TearDown();
    }
};

TEST_F(CoveredPhoto, APhotoUnderAnOpaqueFrameIsLeftOutAndTheViewLooksTheSame)
{
    struct Case
    {
        const char* name;
        const char* reason;
        std::function<void(scene_camera_t&, display_options_t&)> change;
        bool first_frame; // drawn in the repaint that decodes the camera's first frame
        bool left_out;    // the photo is not drawn
    };
    const Case cases[] = {
        {"a frame over the photo", "nothing of the photo would show", nullptr, false, true},
        {"the frame under the mouse", "a hovered frame is tinted, still opaque",
         [](scene_camera_t& cell, display_options_t&) { cell.liveview.hovered = true; }, false, true},
        {"a dragged frame", "half transparent while dragged: the photo shows through",
         [](scene_camera_t& cell, display_options_t&) { cell.liveview.dragging = true; }, false, false},
        {"a see-through live view", "the live view's opacity below 1",
         [](scene_camera_t&, display_options_t& options) { options.liveview_opacity = 0.5f; }, false, false},
        {"a zoomed region", "the frame covers part of the sensor only",
         [](scene_camera_t& cell, display_options_t&) {
             float* region = cell.liveview.camera->sensor_region;
             region[0] = 1500, region[1] = 1000, region[2] = 4500, region[3] = 3000;
         },
         false, false},
        {"a frame moved by a drag", "the photo shows beside it",
         [](scene_camera_t& cell, display_options_t&) { cell.liveview.drag_offset = vector2_t{40, 0}; }, false,
         false},
        {"a portrait photo", "taller than the landscape frame",
         [](scene_camera_t& cell, display_options_t&) { cell.photo.image->orientation = IMAGEORIENTATION_ROTATE90; },
         false, false},
        {"the first frame", "not decoded before its own visibility test", nullptr, true, false},
    };
    int serial = 500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Scene scene(400, 300);
        scene.options.show_labels = false;
        gridcamera_t* camera = MakeCamera(c.name, ++serial);
        ASSERT_NE(camera, nullptr);
        camera->liveview_enabled = true;
        camera->sensor_width = 6000;
        camera->sensor_height = 4000;
        camera->sensor_region[0] = 0;
        camera->sensor_region[1] = 0;
        camera->sensor_region[2] = 6000;
        camera->sensor_region[3] = 4000;
        Picture photo(600, 400, 3, IMAGEORIENTATION_NONE, green);
        scene_camera_t& cell = scene.Add(camera);
        cell.photo.image = &photo.image;
        StoreFrame(camera, lumivane_test::WriteJpeg(300, 200, 3, 85));
        if (!c.first_frame)
        {
            // The first repaint decodes the frame; the next ones draw it.
            scene.Update();
            ASSERT_TRUE(view.Draw(scene.options.root));
        }
        if (c.change)
            c.change(cell, scene.options);

        scene.Update();
        u64 draws = view.device.statistics.draws;
        ASSERT_TRUE(view.Draw(scene.options.root));
        const u64 drawn = view.device.statistics.draws - draws;
        const QImage image = view.Grab();
        ASSERT_TRUE(cell.liveview.visible);
        // The same frame with the photo always drawn.
        cell.photo.draw_fn = scene_default_draw;
        scene.Update();
        draws = view.device.statistics.draws;
        ASSERT_TRUE(view.Draw(scene.options.root));
        const u64 all = view.device.statistics.draws - draws;
        EXPECT_TRUE(image == view.Grab()) << "every pixel as when the photo is drawn";
        EXPECT_EQ(all > drawn, c.left_out) << drawn << " draws, " << all << " with the photo";
        if (std::string(c.name) == "a dragged frame")
            lumivane_gui::SaveFrameBuffer(view.Widget(), "display_scene_photo_under_dragged_frame");
    }
}
} // namespace
