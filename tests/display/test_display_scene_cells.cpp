// A display's cells without OpenGL, on grid cameras made by the grid and
// pictures made in memory: the layout of 1 to 64 cameras, the focus cell
// and the pan, pictures fitted and turned, the thumbnail a cell's size
// chooses, what a cell shows (review, photos, background, grid, labels),
// labels under zoom, and the picking walks.
#include "display_scene_fixture.h"

#include "grid/grid_test_support.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/grid/grid_records.h"

#include <cmath>

namespace
{
using namespace display_scene_test;

// Adds to FontFixture one helper for filling a scene; each test below builds its own Scene of 400
// x 300, so only what MakeCamera and AddPhoto keep outside the scene is shared between tests.
struct SceneCells : FontFixture
{
    // A scene of n cameras named "CAM 0" ... in a viewport of 400 x 300.
    static void Fill(Scene& scene, int n)
    {
        // The serials start at 100 and go up by one, so each camera in a scene has its own serial.
        for (int i = 0; i < n; ++i)
            scene.Add(MakeCamera("CAM " + std::to_string(i), 100 + i));
    }
};

// The cell's on-screen centre.
vector2_t CellCentre(scene_camera_t& camera)
{
    // Maps the cell's local origin through its world matrix; the layout checks below compare this
    // against the layout position scaled by the zoom and moved to the viewport's middle.
    return Transform(camera.cell.world_matrix, 0, 0);
}

float Width(const rectangle_t& r)
{
    // Signed: a rectangle with x1 below x0 gives a negative width, which would then fail the size
    // checks instead of passing silently.
    return r.x1 - r.x0;
}

float Height(const rectangle_t& r)
{
    return r.y1 - r.y0;
}

// Checks that the camera count sets rows and columns, and that the layout helper and the updated
// cells agree on where a cell lies, at the zoom that shrinks the whole layout into the viewport.
TEST_F(SceneCells, CellsAreLaidOutInRowsFromTheTop)
{
    const float w = 400;
    const float h = 300;
    struct Case
    {
        const char* name;
        const char* reason;
        int cameras;
        i32 rows;
        i32 columns;
        int index;  // a cell to place
        int row;    // where it goes
        int column;
    };
    // The index maps row by row: with 3 columns, index 4 is row 4 / 3 = 1, column 4 % 3 = 1; with
    // 4 columns, index 9 is row 2, column 1, leaving that row short.
    const Case cases[] = {
        {"one camera", "a single cell fills the layout", 1, 1, 1, 0, 0, 0},
        {"five cameras", "3 x 2, the fifth cell in the second row's second column", 5, 2, 3, 4, 1, 1},
        {"ten cameras", "a row left short", 10, 3, 4, 9, 2, 1},
        {"sixty-four cameras", "a full square; the last cell at the bottom right", 64, 8, 8, 63, 7, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Scene scene(w, h);
        Fill(scene, c.cameras);
        EXPECT_EQ(scene.options.rows, c.rows);
        EXPECT_EQ(scene.options.columns, c.columns);
        // Multiple Cameras at the zoom that fits the layout.
        scene.options.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        // With this zoom the layout, columns viewports wide, shrinks to exactly one viewport wide;
        // for five cameras, 3 x 400 = 1200 becomes 400.
        scene.options.zoom = 1.0f / static_cast<float>(c.columns);
        scene.Update();
        // Layout y grows upward and the layout is centred on the origin; for five cameras, cell 4
        // gives x = 400 - 2 x 400 x 0.5 = 0 and y = 1 x 300 x 0.5 - 300 = -150.
        const vector2_t expected = {c.column * w - (c.columns - 1) * w * 0.5f, (c.rows - 1) * h * 0.5f - c.row * h};
        EXPECT_TRUE(Near(scene_cell_position(c.index, c.rows, c.columns, w, h), expected));
        const float zoom = scene.options.zoom;
        // Screen position is the layout position times the zoom plus the viewport's middle; for
        // five cameras at zoom 1/3, cell 4 lands at (200, 100).
        EXPECT_TRUE(Near(CellCentre(scene.Cell(c.index)), vector2_t{zoom * expected.x + w / 2, zoom * expected.y + h / 2},
                         1e-2f));
        // The first cell sits at the top left; every cell is one viewport
        // shrunk by the cell scale.
        const vector2_t first = CellCentre(scene.Cell(0));
        EXPECT_LE(first.x, w / 2 + 1e-3f);
        // Screen y follows layout y upward, so the first row's centre sits at or above the middle
        // and the first column's at or left of it.
        EXPECT_GE(first.y, h / 2 - 1e-3f);
        // The cell scale of 0.9 leaves a gap between cells; five cameras give 400 x 0.9 / 3 = 120
        // pixels of width.
        EXPECT_NEAR(Width(scene.Cell(c.index).cell.bounds), w * 0.9f * zoom, 1e-2f);
        EXPECT_NEAR(Height(scene.Cell(c.index).cell.bounds), h * 0.9f * zoom, 1e-2f);
        // The layout fits the viewport at that zoom: no cell outside it.
        for (size_t i = 0; i < scene.Count(); ++i)
        {
            const rectangle_t& b = scene.Cell(i).cell.bounds;
            // With 64 cameras each cell is 400 x 0.9 / 8 = 45 pixels wide; the 1e-2 slack absorbs
            // float rounding at the viewport's edges.
            EXPECT_TRUE(b.x0 >= -1e-2f && b.x1 <= w + 1e-2f && b.y0 >= -1e-2f && b.y1 <= h + 1e-2f) << "cell " << i;
        }
    }
}

// Checks how each display mode places the root: either the focus cell or the layout's middle lands
// at the viewport's middle, shifted by the pan scaled by the zoom.
TEST_F(SceneCells, TheFocusCellOrTheLayoutsMiddleSitsAtTheCentre)
{
    const float w = 400;
    const float h = 300;
    struct Case
    {
        const char* name;
        const char* reason;
        displaymode_t mode;
        vector3_t pan;
        float zoom;
        int centred;     // the cell expected at the centre plus the pan, or -1: the layout's middle
    };
    const Case cases[] = {
        {"Recent Photo", "the focus cell is centred", DISPLAYMODE_RECENT_PHOTO, {0, 0, 0}, 1, 4},
        {"Active Camera", "the focus cell is centred", DISPLAYMODE_ACTIVE_CAMERA, {0, 0, 0}, 1, 4},
        {"Fixed Camera, zoomed and panned", "the pan is in layout units", DISPLAYMODE_FIXED_CAMERA, {10, -20, 0}, 2, 4},
        {"Multiple Cameras", "the middle of the layout is centred", DISPLAYMODE_MULTIPLE_CAMERAS, {0, 0, 0}, 0.5f, -1},
        {"Multiple Liveview, panned", "the pan moves the layout", DISPLAYMODE_MULTIPLE_LIVEVIEW, {30, 15, 0}, 0.5f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Scene scene(w, h);
        Fill(scene, 5);
        scene.options.mode = c.mode;
        scene.options.pan = c.pan;
        scene.options.zoom = c.zoom;
        scene.options.focus_index = 4;
        scene.Update();
        const vector2_t layout_point =
            c.centred >= 0 ? scene_cell_position(c.centred, 2, 3, w, h) : vector2_t{0, 0};
        // The root's world matrix carries layout coordinates to the screen, so the centred point
        // is found through it rather than through a cell.
        const vector2_t on_screen = Transform(scene.options.root.world_matrix, layout_point.x, layout_point.y);
        // The pan is multiplied by the zoom: in the Fixed Camera case, zoom 2 and pan (10, -20)
        // put cell 4 at (200 + 20, 150 - 40) = (220, 110).
        EXPECT_TRUE(Near(on_screen, vector2_t{w / 2 + c.zoom * c.pan.x, h / 2 + c.zoom * c.pan.y}, 1e-2f));
        // Whatever the mode, the root's extent stays the viewport centred on the origin.
        EXPECT_TRUE(Near(scene.options.root.extent, rectangle_t{-w / 2, -h / 2, w / 2, h / 2}));
    }
}

// Checks how the picture's own orientation, the camera's, the auto-rotate switch, the display's
// rotation and the flip combine, and how the 600 x 400 picture is then fitted and centred in a
// single 400 x 300 cell.
TEST_F(SceneCells, PicturesAreTurnedAndFittedIntoTheirCell)
{
    const float w = 400;
    const float h = 300;
    struct Case
    {
        const char* name;
        const char* reason;
        imageorientation_t own;    // the picture's EXIF orientation
        bool auto_rotate;
        imageorientation_t camera; // set for the photo's camera
        imageorientation_t rotation;
        bool flip;
        imageorientation_t shown;
        float width; // on screen, before the cell scale
        float height;
    };
    // A 600 x 400 picture fitted to the 400 width is scaled by 2/3, so its height is 400 x 400 /
    // 600, about 266.67, under the 300 of the viewport.
    const float third = 400.0f * 400.0f / 600.0f;
    const Case cases[] = {
        {"landscape", "touches the sides, centred top to bottom", IMAGEORIENTATION_NONE, true, IMAGEORIENTATION_NONE,
         IMAGEORIENTATION_NONE, false, IMAGEORIENTATION_NONE, 400, third},
        {"portrait by its own orientation", "fitted against the swapped viewport: its long side is the height",
         IMAGEORIENTATION_ROTATE90, true, IMAGEORIENTATION_NONE, IMAGEORIENTATION_NONE, false,
         IMAGEORIENTATION_ROTATE90, 200, 300},
        {"auto-rotate off", "the camera's orientation only", IMAGEORIENTATION_ROTATE90, false, IMAGEORIENTATION_NONE,
         IMAGEORIENTATION_NONE, false, IMAGEORIENTATION_NONE, 400, third},
        {"auto-rotate off, portrait camera", "the camera's orientation is used instead", IMAGEORIENTATION_ROTATE90,
         false, IMAGEORIENTATION_ROTATE270, IMAGEORIENTATION_NONE, false, IMAGEORIENTATION_ROTATE270, 200, 300},
        {"no recorded orientation", "the camera's is used", IMAGEORIENTATION_UNKNOWN, true, IMAGEORIENTATION_ROTATE90,
         IMAGEORIENTATION_NONE, false, IMAGEORIENTATION_ROTATE90, 200, 300},
        {"a camera orientation from another computer", "a value out of range counts as none",
         IMAGEORIENTATION_UNKNOWN, true, static_cast<imageorientation_t>(-3), IMAGEORIENTATION_NONE, false,
         IMAGEORIENTATION_NONE, 400, third},
        {"the display's rotation", "combined with the picture's", IMAGEORIENTATION_ROTATE90, true,
         IMAGEORIENTATION_NONE, IMAGEORIENTATION_ROTATE90, false, IMAGEORIENTATION_ROTATE180, 400, third},
        {"mirrored", "flip mirrors the result", IMAGEORIENTATION_NONE, true, IMAGEORIENTATION_NONE,
         IMAGEORIENTATION_NONE, true, IMAGEORIENTATION_FLIPX, 400, third},
    };
    // One camera and one photo serve every case; the camera's orientation is written again in each
    // pass, so no case inherits the last one's value.
    gridcamera_t* camera = MakeCamera("CAM", 1);
    gridphoto_t* photo = AddPhoto("6b1f0000-0000-4000-8000-000000000001", camera);
    ASSERT_NE(photo, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Scene scene(w, h);
        scene_camera_t& cell = scene.Add(camera);
        camera->orientation = c.camera;
        // No thumbnails, so the update draws the full picture; the last argument is the picture's
        // own orientation.
        Picture picture(600, 400, 0, c.own);
        cell.photo.image = &picture.image;
        cell.photo.gridphoto = photo;
        scene.options.auto_rotate = c.auto_rotate;
        scene.options.rotation = c.rotation;
        scene.options.flip = c.flip;
        scene.Update();
        // The orientation helper is called directly with the same inputs the update used, so a
        // wrong turn and a wrong fit are told apart.
        EXPECT_EQ(scene_picture_orientation(scene.options, c.own, camera), c.shown);
        ASSERT_TRUE(cell.photo.enabled);
        const rectangle_t& b = cell.photo.bounds;
        EXPECT_NEAR(Width(b), c.width * 0.9f, 1e-2f);
        EXPECT_NEAR(Height(b), c.height * 0.9f, 1e-2f);
        // Turned or not, the picture stays centred on the viewport's middle, (200, 150).
        EXPECT_TRUE(Near(Centre(b), vector2_t{w / 2, h / 2}, 1e-2f));
        // The picture's right edge goes where the orientation sends +x.
        const vector2_t right = Transform(cell.photo.local_matrix, 1, 0);
        matrix4x4_t turn;
        matrix_set_identity(turn);
        scene_apply_orientation(turn, c.shown);
        const vector2_t expected = Transform(turn, 1, 0);
        // A positive dot product means +x goes the right way; a quarter turn too far gives zero
        // and a half turn a negative value, and both fail.
        EXPECT_GT(right.x * expected.x + right.y * expected.y, 0) << "turned the wrong way";
        // The shown photo is also what the histogram reads.
        EXPECT_EQ(scene.options.histogram_image, &picture.image);
        EXPECT_EQ(cell.photo.shape.grid, &picture.image.picture);
    }
}

// Zero, NaN or empty sizes give a scale of 0 rather than an infinity or NaN that would spread into
// the matrices.
TEST_F(SceneCells, TheFitOfEmptyPicturesAndViewportsIsFinite)
{
    EXPECT_EQ(scene_fit_scale(IMAGEORIENTATION_NONE, 400, 300, 0, 100), 0.0f);
    EXPECT_EQ(scene_fit_scale(IMAGEORIENTATION_NONE, 400, 300, 100, std::nanf("")), 0.0f);
    EXPECT_EQ(scene_fit_scale(IMAGEORIENTATION_NONE, 0, 0, 600, 400), 0.0f);
    // Transposed, the 600 side lies along the 300 height and the 400 side along the 400 width:
    // min(300 / 600, 400 / 400) = 0.5.
    EXPECT_FLOAT_EQ(scene_fit_scale(IMAGEORIENTATION_TRANSPOSE, 400, 300, 600, 400), 0.5f);
}

TEST_F(SceneCells, TheThumbnailFollowsTheSizeOnScreen)
{
    Picture picture(1200, 900, 3); // thumbnails 64 x 48, 256 x 192, 1024 x 768
    Picture bare(1200, 900, 0);
    Picture lost_first(1200, 900, 3);
    // Level 0 keeps its size entry but loses its pixels, so the chooser must step on to level 1.
    lost_first.image.thumbnails[0].Release(); // a level without pixels is passed over
    struct Case
    {
        const char* name;
        const char* reason;
        Picture* picture;
        i32 width;
        i32 height;
        int expected; // thumbnail level, or -1 for the full picture
    };
    // A level is taken as soon as it is wide or high enough: at 70 x 40 the 64 x 48 thumbnail is
    // too narrow but high enough, so level 0 wins; at 100 x 75 it fails both ways and the 256 one
    // is chosen.
    const Case cases[] = {
        {"100 wide", "the 64 one is too small both ways: the 256 one", &picture, 100, 75, 1},
        {"smaller than 64", "the smallest that covers it", &picture, 60, 45, 0},
        {"high enough only", "wide or high enough is enough", &picture, 70, 40, 0},
        {"300 wide", "the 1024 one", &picture, 300, 225, 2},
        {"larger than every thumbnail", "the full picture", &picture, 2000, 1500, -1},
        {"no thumbnails", "always the full picture", &bare, 10, 10, -1},
        {"a level without pixels", "skipped for the next", &lost_first, 10, 10, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        const TextureGrid* expected =
            c.expected < 0 ? &c.picture->image.picture : &c.picture->image.thumbnails[c.expected];
        // Compared by address, so the exact TextureGrid inside the image is checked, not just one
        // of equal size.
        EXPECT_EQ(scene_choose_thumbnail(c.picture->image, c.width, c.height), expected);
    }

    // Through the draw pass's visibility test: the cell's photo shown 100
    // pixels wide in a 400 x 300 view draws the 256 thumbnail for the frame.
    Scene scene(400, 300);
    scene_camera_t& cell = scene.Add(MakeCamera("CAM", 1));
    cell.photo.image = &picture.image;
    // The 1200 x 900 picture fills the 400 x 300 cell exactly, so its width is 400 x 0.9 x zoom;
    // this zoom makes that 100 pixels.
    scene.options.zoom = 100.0f / (400 * 0.9f);
    scene.Update();
    ASSERT_NEAR(Width(cell.photo.bounds), 100, 1e-2f);
    // The update always resets the shape to the full picture; only the visibility test, run per
    // frame, swaps in a thumbnail.
    EXPECT_EQ(cell.photo.shape.grid, &picture.image.picture) << "the update sets the full picture";
    GraphicsDevice device;
    device.state.render_size[0] = 400;
    device.state.render_size[1] = 300;
    // The render size gives the on-screen size that the thumbnail is chosen for: 100 x 75 picks
    // level 1, as in the table above.
    EXPECT_TRUE(scene_photo_visible(&cell.photo, device));
    EXPECT_EQ(cell.photo.shape.grid, &picture.image.thumbnails[1]);
    // Off screen: not visible, and nothing chosen.
    scene.options.pan = vector3_t{10000, 0, 0};
    scene.Update();
    EXPECT_FALSE(scene_photo_visible(&cell.photo, device));
    // The update reset the shape, and the failed visibility test chose nothing in its place.
    EXPECT_EQ(cell.photo.shape.grid, &picture.image.picture);
}

// Checks which of a cell's nodes each mix of live view, photo, switches and review enables, and
// which node the grid is hung under.
TEST_F(SceneCells, WhatACellShows)
{
    Picture photo_picture(600, 400);
    Picture background_picture(300, 200);
    const u64 now = time_get_ticks();
    const u64 second = time_compute_ticks(1, TIMEUNIT_SECONDS);
    struct Case
    {
        const char* name;
        const char* reason;
        bool liveview;     // the camera's live view is on
        bool photo;        // the cell has a loaded photo
        bool show_photos;
        bool show_background; // with a background picture loaded
        bool show_grid;
        bool show_labels;
        // Review duration is set to 2 s below, so half a second is mid-review and three seconds is
        // past its end.
        u64 review_age;    // 0: no review; else how long ago it began (ticks), of 2 s
        // expected
        bool photo_on, background_on, liveview_on, grid_on, labels_on;
        const char* grid_parent;
        bool review_running;
    };
    const Case cases[] = {
        {"live view", "a camera with live view on", true, false, true, false, false, true, 0, false, false, true,
         false, true, "liveview", false},
        {"photo, background, live view", "each where its switch and content say", true, true, true, true, true, true,
         0, true, true, true, true, true, "liveview", false},
        {"Multiple Liveview hides photos", "show_photos off", true, true, false, false, true, false, 0, false, false,
         true, true, false, "liveview", false},
        {"background without live view", "the grid lies over the background", false, true, true, true, true, true, 0,
         true, true, false, true, true, "background", false},
        {"review running", "a new photo shows in front of the live view", true, true, true, true, true, true,
         second / 2, true, false, false, true, true, "photo", true},
        {"review over", "the live view returns and the review ends", true, true, true, true, true, true,
         3 * second, true, true, true, true, true, "liveview", false},
        {"labels off", "show_labels", true, false, true, false, false, false, 0, false, false, true, false, false,
         "liveview", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Scene scene(400, 300);
        gridcamera_t* camera = MakeCamera("CAM", 1);
        scene_camera_t& cell = scene.Add(camera);
        camera->liveview_enabled = c.liveview;
        cell.photo.image = c.photo ? &photo_picture.image : nullptr;
        scene.options.show_photos = c.show_photos;
        scene.options.show_background = c.show_background;
        scene.options.background_image = c.show_background ? &background_picture.image : nullptr;
        scene.options.show_grid = c.show_grid;
        scene.options.show_labels = c.show_labels;
        if (c.review_age)
        {
            // Set in the past so that no waiting is needed; the update compares it with the clock.
            cell.review_start = now - c.review_age;
            cell.review_duration = 2 * second;
        }
        scene.Update();
        EXPECT_EQ(cell.photo.enabled, c.photo_on);
        EXPECT_EQ(cell.background.enabled, c.background_on);
        EXPECT_EQ(cell.liveview.enabled, c.liveview_on);
        EXPECT_EQ(cell.grid.enabled, c.grid_on);
        EXPECT_EQ(cell.camera_label.enabled, c.labels_on);
        EXPECT_EQ(cell.photo_label.enabled, c.labels_on);
        // Turns the grid's parent pointer into a name so a failure shows which node it hung under.
        const std::string parent = cell.grid.parent == &cell.liveview     ? "liveview"
                                   : cell.grid.parent == &cell.background ? "background"
                                   : cell.grid.parent == &cell.photo      ? "photo"
                                                                          : "none";
        EXPECT_EQ(parent, c.grid_parent);
        // Once the review's time has passed, the update clears review_start to 0, which is what
        // the review-over case expects.
        EXPECT_EQ(cell.review_start != 0, c.review_running);
        // The grid's lines cover the picture it hangs on.
        if (c.grid_on && cell.grid.parent->enabled && cell.grid.parent->shape.parts)
        {
            EXPECT_EQ(cell.grid.shape.parts, u32(SHAPE_GRID_LINES));
            EXPECT_TRUE(Near(cell.grid.bounds, cell.grid.parent->bounds, 1e-2f));
        }
    }
}

// Checks that while a new load is awaited the photo's tint alpha drops with the time waited, and
// that switching fading off keeps it opaque.
TEST_F(SceneCells, ThePhotoFadesWhileTheNextIsAwaited)
{
    Picture picture(600, 400);
    const u64 now = time_get_ticks();
    struct Case
    {
        const char* name;
        bool fade;
        u64 waited; // ticks since the load began; 0: none awaited
        float alpha;
    };
    // Both expected alphas match 1 / (1 + 4 t) with t in seconds: 0.5 s gives 1/3 and 2 s gives
    // 1/9.
    const Case cases[] = {
        {"no load awaited", true, 0, 1.0f},
        {"half a second", true, time_compute_ticks(500, TIMEUNIT_MILLISECONDS), 1.0f / 3.0f},
        {"two seconds", true, time_compute_ticks(2, TIMEUNIT_SECONDS), 1.0f / 9.0f},
        {"fading off", false, time_compute_ticks(2, TIMEUNIT_SECONDS), 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene(400, 300);
        scene_camera_t& cell = scene.Add(MakeCamera("CAM", 1));
        cell.photo.image = &picture.image;
        // A load_start of 0 means no load is awaited.
        cell.photo.load_start = c.waited ? now - c.waited : 0;
        scene.options.fade_between_loads = c.fade;
        scene.Update();
        // The clock moved on during the update: a little more faded at most.
        EXPECT_LE(cell.photo.shape.tint.a, c.alpha + 1e-4f);
        // The 0.9 lower bound leaves room for the clock to move on between taking now and the
        // update.
        EXPECT_GT(cell.photo.shape.tint.a, c.alpha * 0.9f);
    }
}

// Checks where the two labels sit in the cell, that their pixel size does not grow with the zoom,
// and which text, outline and parts the update gives them.
TEST_F(SceneCells, LabelsKeepTheirPixelSizeUnderZoomAndShowTheLiveNames)
{
    Scene scene(400, 300);
    // A name with markup, to show it is drawn as plain characters.
    gridcamera_t* camera = MakeCamera("<b>x</b>", 1);
    scene_camera_t& cell = scene.Add(camera);
    gridphoto_t* photo = AddPhoto("6b1f0000-0000-4000-8000-000000000002", camera);
    stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG"));
    cell.photo.gridphoto = photo;
    scene.options.label_font = debugfont_font();

    rectangle_t sizes[2];
    const float zooms[2] = {1.0f, 4.0f};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(zooms[i]);
        scene.options.zoom = zooms[i];
        scene.Update();
        // Only the camera label's size is kept; the two zooms are compared after the loop.
        sizes[i] = cell.camera_label.bounds;
        // Inside the cell's bottom-left corner, the photo's name in its top-left.
        const rectangle_t& c = cell.cell.bounds;
        EXPECT_NEAR(cell.camera_label.bounds.x0, c.x0, 1e-2f);
        // With y upward, the camera label's y0 on the cell's y0 puts it at the bottom, and the
        // photo label's y1 on the cell's y1 puts it at the top.
        EXPECT_NEAR(cell.camera_label.bounds.y0, c.y0, 1e-2f);
        EXPECT_NEAR(cell.photo_label.bounds.x0, c.x0, 1e-2f);
        EXPECT_NEAR(cell.photo_label.bounds.y1, c.y1, 1e-2f);
        // At zoom 4 the cell is 1440 pixels wide, well past the viewport, yet the labels keep
        // their size.
        EXPECT_NEAR(Width(c), 400 * 0.9f * zooms[i], 1e-2f);
    }
    // The cell grows fourfold between the two passes; the label does not.
    EXPECT_NEAR(Width(sizes[0]), Width(sizes[1]), 1e-3f);
    EXPECT_NEAR(Height(sizes[0]), Height(sizes[1]), 1e-3f);
    // The font's line with half a line of margin above and below.
    EXPECT_NEAR(Height(sizes[0]), 2 * debugfont_height(), 1e-3f);

    // The texts are the records', byte for byte while they fit and hold
    // nothing the glyph path cannot draw; markup is drawn as text.
    EXPECT_EQ(std::string(cell.camera_label.shape.text.str, cell.camera_label.shape.text.length), "<b>x</b>");
    EXPECT_EQ(std::string(cell.photo_label.shape.text.str, cell.photo_label.shape.text.length), "LVP_0001.JPG");
    // The next update reads the new name from the camera record, so the label follows a rename
    // without being rebuilt.
    stringbuffer_set(camera->name, string_make("Front left"));
    scene.Update();
    EXPECT_EQ(std::string(cell.camera_label.shape.text.str, cell.camera_label.shape.text.length), "Front left");

    // Hovered: the highlight outline is added.
    EXPECT_EQ(cell.camera_label.shape.parts, u32(SHAPE_FILL | SHAPE_TEXT));
    cell.camera_label.hovered = true;
    scene.Update();
    EXPECT_EQ(cell.camera_label.shape.parts, u32(SHAPE_FILL | SHAPE_TEXT | SHAPE_OUTLINE));
    // Only the blue channel is compared, as a sign that the outline takes the scene's highlight
    // colour.
    EXPECT_FLOAT_EQ(cell.camera_label.shape.outline_colour.b, scene.options.highlight_colour.b);

    // Without a font no label is drawn; without a photo no photo label.
    scene.options.label_font = nullptr;
    scene.Update();
    // With no font, parts is 0, which also keeps the label out of the picking walk.
    EXPECT_EQ(cell.camera_label.shape.parts, 0u);
    scene.options.label_font = debugfont_font();
    cell.photo.gridphoto = nullptr;
    scene.Update();
    // The camera label is still drawn, so the two labels are switched off on their own.
    EXPECT_EQ(cell.photo_label.shape.parts, 0u);
    EXPECT_NE(cell.camera_label.shape.parts, 0u);
}

// Checks that the picking walk returns the topmost clickable node under the mouse: labels while a
// font is set, and a live view only when its camera allows zoom.
TEST_F(SceneCells, PickingFindsTheTopmostLabelOrZoomableLiveView)
{
    Scene scene(400, 300);
    gridcamera_t* camera = MakeCamera("CAM", 1);
    scene_camera_t& cell = scene.Add(camera);
    gridphoto_t* photo = AddPhoto("6b1f0000-0000-4000-8000-000000000003", camera);
    stringbuffer_set(photo->computed_name, string_make("LVP_0003.JPG"));
    Picture picture(600, 400);
    cell.photo.image = &picture.image;
    cell.photo.gridphoto = photo;
    scene.options.label_font = debugfont_font();
    scene.Update();
    // The live view's drawing as its update leaves it over a frame: the
    // frame store is not needed to test the walk.
    const rectangle_t frame = {60, 40, 340, 260};
    const rectangle_t label = cell.camera_label.bounds;
    const rectangle_t photo_label = cell.photo_label.bounds;

    struct Case
    {
        const char* name;
        const char* reason;
        vector2_t mouse;
        bool zoom;       // the camera's live-view zoom
        bool liveview;   // the live view is drawn
        bool font;
        scene2d_t* expected;
    };
    const Case cases[] = {
        {"over the camera label", "a label can be clicked", Centre(label), false, false, true, &cell.camera_label},
        {"on the label's corner", "edges are inside", {label.x0, label.y0}, false, false, true, &cell.camera_label},
        {"over the photo label", "a label can be clicked", Centre(photo_label), false, false, true, &cell.photo_label},
        {"over the photo", "a photo is not clickable, nor the cell's outline", {200, 150}, false, false, true,
         nullptr},
        {"over a live view without zoom", "it cannot be dragged", {200, 150}, false, true, true, nullptr},
        {"over a live view with zoom", "it can be dragged", {200, 150}, true, true, true, &cell.liveview},
        {"a label over a zoomable live view", "the topmost wins", {frame.x0 + 1, frame.y0 + 1}, true, true, true,
         &cell.camera_label},
        {"without a font", "only live views can be clicked", Centre(label), true, true, false, nullptr},
        {"outside every cell", "nothing", {399, 299}, true, true, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        camera->liveview_zoom_enabled = c.zoom;
        scene.options.label_font = c.font ? debugfont_font() : nullptr;
        scene.Update();
        // These three writes must follow the update, which would otherwise set the live view from
        // the camera's state and undo them.
        cell.liveview.enabled = c.liveview;
        cell.liveview.shape.parts = SHAPE_TEXTURE_GRID | SHAPE_OUTLINE;
        cell.liveview.bounds = frame;
        if (c.expected == &cell.camera_label)
        {
            // The label overlaps the frame in the case that needs it.
            ASSERT_TRUE(!c.zoom || scene_rectangle_contains(cell.camera_label.bounds, c.mouse.x, c.mouse.y));
        }
        scene.options.mouse_position = c.mouse;
        scene_object_t* found = nullptr;
        // The walk writes the best match so far into found; nodes drawn later override earlier
        // ones, which makes a label beat the live view beneath it.
        scene_walk_hierarchy(scene.options.root, scene_find_clickable, &found);
        EXPECT_EQ(found, c.expected) << (found ? found->name.str : "(none)");
    }
}

// Checks which image and which photo record the two finding walks report for the cell at the
// view's centre, with and without a background.
TEST_F(SceneCells, ThePictureAndPhotoAtTheCentreOfTheView)
{
    Scene scene(400, 300);
    gridcamera_t* left_camera = MakeCamera("LEFT", 1);
    gridcamera_t* right_camera = MakeCamera("RIGHT", 2);
    scene_camera_t& left = scene.Add(left_camera);
    scene_camera_t& right = scene.Add(right_camera);
    Picture left_picture(600, 400);
    Picture right_picture(600, 400);
    Picture background(300, 200);
    gridphoto_t* right_photo = AddPhoto("6b1f0000-0000-4000-8000-000000000004", right_camera);
    left.photo.image = &left_picture.image;
    right.photo.image = &right_picture.image;
    right.photo.gridphoto = right_photo;
    scene.options.mode = DISPLAYMODE_FIXED_CAMERA;
    // Fixed Camera centres the focus cell, so the right cell is the one at the view's middle and
    // the left one, with a picture but no record, must not be reported.
    scene.options.focus_index = 1; // the right cell at the centre

    struct Case
    {
        const char* name;
        bool background;
        bool photos;
        const pixelbuffer_t* image;
        gridphoto_t* photo;
    };
    const Case cases[] = {
        {"the focus cell's photo", false, true, &right_picture.image.picture.picture, right_photo},
        {"its background over no photo", true, false, &background.image.picture.picture, nullptr},
        {"the background drawn over the photo wins", true, true, &background.image.picture.picture, right_photo},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene.options.show_background = c.background;
        scene.options.background_image = c.background ? &background.image : nullptr;
        scene.options.show_photos = c.photos;
        scene.Update();
        const pixelbuffer_t* image = nullptr;
        gridphoto_t* photo = nullptr;
        scene_walk_hierarchy(scene.options.root, scene_find_image, &image);
        // Each walk starts from a null result, so a case that finds nothing would leave null.
        scene_walk_hierarchy(scene.options.root, scene_find_photo, &photo);
        EXPECT_EQ(image, c.image);
        EXPECT_EQ(photo, c.photo);
    }
}

// Checks that adding a cell takes one reference on the camera and sets up seven named nodes in a
// fixed order, and that a release gives back the reference, detaches the cell and clears the
// pending path.
TEST_F(SceneCells, ACameraHoldsAReferenceWhileItsNodesLive)
{
    gridcamera_t* camera = MakeCamera("CAM", 7);
    // Taken before the scene exists, so only the scene's own reference is counted.
    const i32 before = camera->header.ref_count;
    {
        Scene scene(400, 300);
        scene_camera_t& cell = scene.Add(camera);
        EXPECT_EQ(camera->header.ref_count, before + 1);
        const char* names[] = {"camera", "photo", "background", "liveview", "grid", "cameralabel", "photolabel"};
        scene2d_t* nodes[] = {&cell.cell, &cell.photo, &cell.background, &cell.liveview, &cell.grid,
                              &cell.camera_label, &cell.photo_label};
        const i32 kinds[] = {SCENE_KIND_CELL, SCENE_KIND_PHOTO, SCENE_KIND_BACKGROUND, SCENE_KIND_LIVEVIEW,
                             SCENE_KIND_GRID, SCENE_KIND_CAMERA_LABEL, SCENE_KIND_PHOTO_LABEL};
        for (int i = 0; i < 7; ++i)
        {
            SCOPED_TRACE(names[i]);
            // Each node is named by its kind and the camera's record index, for example "photo 7"
            // when the index is 7.
            EXPECT_EQ(std::string(nodes[i]->name.str), std::string(names[i]) + " " + std::to_string(camera->header.index));
            EXPECT_EQ(static_cast<scene_object_t*>(nodes[i])->kind, kinds[i]);
            // Before the first update only the cell node is enabled; the rest wait for the update
            // to decide.
            EXPECT_EQ(nodes[i]->enabled, i == 0);
        }
        // The drawing order under the cell and the grid on the photo at first.
        EXPECT_EQ(cell.cell.parent, &scene.options.root);
        // The grid is not among the cell's five children: it starts under the photo and is moved
        // by the update.
        ASSERT_EQ(cell.cell.children.count, 5u);
        EXPECT_EQ(cell.cell.children.data[0], &cell.photo);
        EXPECT_EQ(cell.cell.children.data[1], &cell.background);
        EXPECT_EQ(cell.cell.children.data[2], &cell.liveview);
        EXPECT_EQ(cell.cell.children.data[3], &cell.camera_label);
        EXPECT_EQ(cell.cell.children.data[4], &cell.photo_label);
        EXPECT_EQ(cell.grid.parent, &cell.photo);
        // A pending path is set so the release can be seen to clear it.
        stringid_resolve(cell.pending_path, string_make("/photos/LVP_0001.JPG"));
        // Released by hand while the scene still lives; the scene's own release at its end must
        // then leave the count alone.
        scene_camera_release(cell);
        EXPECT_EQ(camera->header.ref_count, before);
        EXPECT_EQ(scene.options.root.children.count, 0u);
        EXPECT_EQ(cell.pending_path.length, 0u);
        // The scene releases it again at its end: safe twice.
    }
    // A second release did not drop the reference count below its starting value.
    EXPECT_EQ(camera->header.ref_count, before);
}
} // namespace
