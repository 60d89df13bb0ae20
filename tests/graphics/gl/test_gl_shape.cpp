// Shapes, text, histogram meshes and the overlay drawn through the device
// with each function set, checked by pixel probes: fill, border, outline,
// grid lines and texture in place; a texture grid in the eight orientations
// a matrix can give it; text inside its bounds; the debug font's pixels
// exactly as its bitmap; histogram curves added over their panel.
#include "gl_fixture.h"

#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_histogrammesh.h"
#include "orvo/graphics/graphics_instances.h"
#include "orvo/graphics/graphics_perfhud.h"
#include "orvo/graphics/graphics_shape.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace orvo;
using namespace graphics_test;

namespace
{
const Colour kBlack = {0, 0, 0, 255};
const Colour kRed = {255, 0, 0, 255};
const Colour kGreen = {0, 255, 0, 255};
const Colour kBlue = {0, 0, 255, 255};
const Colour kWhite = {255, 255, 255, 255};
const Colour kYellow = {255, 255, 0, 255};

// The drawing libraries a test uses, held for its length.
class DrawingLibraries
{
public:
    DrawingLibraries()
    {
        debugfont_library_initialise();
        graph_library_initialise();
        histogram_mesh_library_initialise();
    }
    ~DrawingLibraries()
    {
        histogram_mesh_library_release();
        graph_library_release();
        debugfont_library_release();
    }
};

// The whole frame, bottom row first, RGBA.
std::vector<u8> ReadFrame(int width, int height)
{
    std::vector<u8> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The picture's quadrants, by where they are seen from the top left.
Colour QuadrantColour(bool right, bool bottom)
{
    if (!right && !bottom)
        return kRed;
    if (right && !bottom)
        return kGreen;
    return right ? kWhite : kBlue;
}
} // namespace

TEST_F(GlTest, ShapePartsDrawInPlace)
{
    DrawingLibraries libraries;
    Texture texture;
    ASSERT_TRUE(FillTexture(texture, 8, 8, Colour{255, 255, 255, 255}));
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);

    shape2d_t box;
    shape_clear(box);
    box.parts = SHAPE_FILL | SHAPE_BORDER | SHAPE_OUTLINE;
    box.width = 60;
    box.height = 40;
    box.border_width = 3;
    box.fill_colour = rgba_t{1, 0, 0, 1};
    box.border_colour = rgba_t{0, 0, 1, 1};
    box.outline_colour = rgba_t{0, 1, 0, 1};
    shape_draw(view.device, box, 40, 40); // (40, 40) to (100, 80)

    shape2d_t grid;
    shape_clear(grid);
    grid.parts = SHAPE_GRID_LINES;
    grid.width = 60;
    grid.height = 40;
    grid.grid_rows = 2;
    grid.grid_columns = 3;
    grid.grid_colour = rgba_t{1, 1, 0, 1};
    shape_draw(view.device, grid, 150, 40); // lines at x 150, 170, 190, 210 and y 40, 60, 80

    shape2d_t picture;
    shape_clear(picture);
    picture.parts = SHAPE_TEXTURE;
    picture.texture = &texture;
    picture.width = 40;
    picture.height = 40;
    picture.tint = rgba_t{1, 0, 1, 1};
    picture.anchor = SHAPE_ANCHOR_CENTRE;
    shape_draw(view.device, picture, 260, 60);

    struct Probe
    {
        const char* name;
        int x, y;
        Colour expected;
    };
    const Probe probes[] = {
        {"inside the fill", 70, 60, kRed},
        {"the outline on the left edge", 40, 60, kGreen},
        {"the outline on the top edge, over the border", 70, 80, kGreen},
        {"the border outside the left edge", 38, 60, kBlue},
        {"the border outside the bottom edge", 70, 38, kBlue},
        {"the border's outer corner", 38, 38, kBlue},
        {"beyond the border", 35, 60, kBlack},
        {"beyond the border's top", 70, 84, kBlack},
        {"a vertical grid line", 170, 50, kYellow},
        {"a horizontal grid line", 160, 60, kYellow},
        {"the last vertical grid line", 210, 50, kYellow},
        {"between grid lines", 160, 50, kBlack},
        {"the tinted texture", 260, 60, Colour{255, 0, 255, 255}},
        {"beside the texture", 238, 60, kBlack},
    };
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(ColourNear(view.Probe(p.x, p.y), p.expected));
    }
    EXPECT_EQ(5u, view.device.statistics.draws);
    view.device.UpdateEnd();
    texture.Release();
}

// Labels (a translucent fill under text, at fractional positions as cells
// place them) and outlines, drawn with the font's solid texel in fewer
// draws, give exactly the pixels of the separate untextured draws.
TEST_F(GlTest, SolidPartsThroughTheFontLookAsDrawnApart)
{
    DrawingLibraries libraries;
    font_t* font = debugfont_font();
    ASSERT_TRUE(font->has_solid);
    const char name[] = "Cam 5\nfront";
    auto draw = [&](bool solid, u64& draws) {
        font->has_solid = solid;
        EXPECT_TRUE(view.Begin());
        view.ClearTo(40, 80, 120);
        const u64 before = view.device.statistics.draws;
        const float positions[][2] = {{20, 30}, {101.25f, 52.5f}, {180.5f, 140.75f}};
        for (const auto& at : positions)
        {
            shape2d_t label;
            shape_clear(label);
            label.parts = SHAPE_FILL | SHAPE_TEXT;
            label.font = font;
            label.text = string_make(name, sizeof(name) - 1);
            label.text_margin = 3;
            label.fill_colour = rgba_t{0.1f, 0.1f, 0.1f, 0.85f};
            shape_draw(view.device, label, at[0], at[1]);

            shape2d_t cell;
            shape_clear(cell);
            cell.parts = SHAPE_OUTLINE | SHAPE_GRID_LINES | SHAPE_BORDER;
            cell.font = font;
            cell.width = 70.5f;
            cell.height = 45.25f;
            cell.grid_rows = 2;
            cell.grid_columns = 3;
            cell.border_width = 1.5f;
            cell.outline_colour = rgba_t{1, 1, 1, 0.25f};
            cell.grid_colour = rgba_t{1, 0.5f, 0, 0.5f};
            cell.border_colour = rgba_t{0, 1, 0, 0.75f};
            shape_draw(view.device, cell, at[0] - 4, at[1] - 6);
        }
        draws = view.device.statistics.draws - before;
        std::vector<u8> frame = ReadFrame(kWidth, kHeight);
        view.device.UpdateEnd();
        return frame;
    };
    u64 apart = 0;
    u64 together = 0;
    const std::vector<u8> expected = draw(false, apart);
    const std::vector<u8> drawn = draw(true, together);
    font->has_solid = true;
    EXPECT_EQ(3u * 5u, apart);
    EXPECT_EQ(3u * 4u, together) << "each label's fill in its text's draw";
    ASSERT_EQ(expected.size(), drawn.size());
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        differing += expected[i] != drawn[i];
    EXPECT_EQ(0u, differing) << "bytes that differ from the separate draws";
    int lit = 0;
    for (size_t i = 0; i < drawn.size(); i += 4)
        lit += drawn[i] > 200 && drawn[i + 1] > 200 && drawn[i + 2] > 200;
    EXPECT_GT(lit, 100) << "the text is drawn";
}

// Texturing a draw turned on stays on while the next draws texture too
// (turning it off and on between them makes the driver build its fragment
// state anew), is off for a draw that does not texture, and off once the
// frame ends.
TEST_F(GlTest, TexturingStaysOnOnlyWhileDrawsTexture)
{
    DrawingLibraries libraries;
    Texture texture;
    ASSERT_TRUE(FillTexture(texture, 8, 8, Colour{0, 255, 0, 255}));
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    auto draw = [&](u32 part, float x) {
        shape2d_t shape;
        shape_clear(shape);
        shape.parts = part;
        shape.texture = &texture;
        shape.width = 40;
        shape.height = 40;
        shape.fill_colour = rgba_t{1, 0, 0, 1};
        shape_draw(view.device, shape, x, 40);
        return glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
    };
    EXPECT_TRUE(draw(SHAPE_TEXTURE, 20)) << "on after a textured draw";
    EXPECT_TRUE(draw(SHAPE_TEXTURE, 80)) << "still on after the next";
    EXPECT_FALSE(draw(SHAPE_FILL, 140)) << "off for a draw without texture";
    EXPECT_TRUE(draw(SHAPE_TEXTURE, 200));
    EXPECT_TRUE(ColourNear(view.Probe(100, 60), Colour{0, 255, 0, 255}));
    EXPECT_TRUE(ColourNear(view.Probe(160, 60), Colour{255, 0, 0, 255}, 0)) << "the fill untextured";
    view.device.UpdateEnd();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "off at the frame's end";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    texture.Release();
}

// The rings' draws are streamed from client memory: no slot gets a buffer
// object of its own (drawing from a buffer object just written, another
// than the last draw's, makes Mesa's software renderer copy its whole
// drawing state at every draw), bound buffer 0 at the draw, and the shapes
// land as before.
TEST_F(GlBufferTest, RingDrawsStreamFromClientMemory)
{
    DrawingLibraries libraries;
    ASSERT_TRUE(view.Begin());
    const DrawBuffer* rings[2] = {&shape_library_small_ring(), &shape_library_text_ring()};
    auto made = [&] {
        u64 count = 0;
        for (const DrawBuffer* ring : rings)
            for (u64 i = 0; i < ring->count; ++i)
                count += graphics_instances_find(ring->ring[i].buffer.instances, view.device.context_id) != nullptr;
        return count;
    };
    shape2d_t box;
    shape_clear(box);
    box.parts = SHAPE_FILL | SHAPE_TEXT;
    box.font = debugfont_font();
    box.text = string_make("ring");
    box.fill_colour = rgba_t{1, 1, 1, 1};
    box.width = 10;
    box.height = 10;
    for (int i = 0; i < 300; ++i)
        shape_draw(view.device, box, 10, 10);
    EXPECT_EQ(0u, made()) << "no slot has a buffer object";
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
    EXPECT_TRUE(ColourNear(view.Probe(12, 12), Colour{255, 255, 255, 255}));
    view.device.UpdateEnd();
}

TEST_F(GlTest, TextureGridInEachOfTheEightOrientations)
{
    DrawingLibraries libraries;
    // 120 x 80 in cells of at most 64: four cells, so seams turn too.
    const i32 saved = TextureGrid::MaxTextureSize;
    TextureGrid::MaxTextureSize = 64;
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGB8, 120, 80));
    TextureGrid::MaxTextureSize = saved;
    ASSERT_EQ(4u, grid.cells.count);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
        {
            const Colour c = QuadrantColour(x >= 60, y >= 40);
            u8* pixel = grid.picture.data + (static_cast<u64>(y) * grid.picture.row_length + x) * 3;
            pixel[0] = static_cast<u8>(c.r);
            pixel[1] = static_cast<u8>(c.g);
            pixel[2] = static_cast<u8>(c.b);
        }

    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXTURE_GRID;
    shape.grid = &grid;
    shape.width = 120;
    shape.height = 80;
    shape.anchor = SHAPE_ANCHOR_CENTRE;

    // The matrix mirrors left to right (if asked), then turns clockwise by
    // quarter turns, then moves to the window's centre. Expected: which
    // picture quadrant each screen quadrant shows, named by colour.
    struct Case
    {
        const char* name;
        bool mirror;
        int quarter_turns;
        Colour top_left, top_right, bottom_left, bottom_right;
    };
    const Case cases[] = {
        {"as it is", false, 0, kRed, kGreen, kBlue, kWhite},
        {"mirrored left to right", true, 0, kGreen, kRed, kWhite, kBlue},
        {"half a turn", false, 2, kWhite, kBlue, kGreen, kRed},
        {"mirrored and half a turn: upside down", true, 2, kBlue, kWhite, kRed, kGreen},
        {"a quarter turn clockwise", false, 1, kBlue, kRed, kWhite, kGreen},
        {"three quarter turns clockwise", false, 3, kGreen, kWhite, kRed, kBlue},
        {"mirrored and a quarter turn: transposed", true, 1, kWhite, kGreen, kBlue, kRed},
        {"mirrored and three quarter turns", true, 3, kRed, kBlue, kGreen, kWhite},
    };
    const float quarter = 1.5707963267948966f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        matrix4x4_t m;
        matrix_set_identity(m);
        if (c.mirror)
            matrix_apply_reflection(m, vector3_t{1, 0, 0}, 0);
        if (c.quarter_turns)
            matrix_apply_rotation(m, quarter * static_cast<float>(c.quarter_turns), vector3_t{0, 0, 1});
        matrix_apply_translation(m, vector3_t{160, 120, 0});

        ASSERT_TRUE(view.Begin());
        view.ClearTo(0, 0, 0);
        view.device.statistics.draws = 0;
        shape_draw(view.device, shape, m);
        EXPECT_EQ(4u, view.device.statistics.draws);
        EXPECT_TRUE(ColourNear(view.Probe(140, 140), c.top_left));
        EXPECT_TRUE(ColourNear(view.Probe(180, 140), c.top_right));
        EXPECT_TRUE(ColourNear(view.Probe(140, 100), c.bottom_left));
        EXPECT_TRUE(ColourNear(view.Probe(180, 100), c.bottom_right));
        // The drawn area: 120 x 80, or 80 x 120 when turned a quarter.
        const bool turned = c.quarter_turns % 2 == 1;
        const int half_w = turned ? 40 : 60;
        const int half_h = turned ? 60 : 40;
        EXPECT_TRUE(ColourNear(view.Probe(160 - half_w + 2, 120), Colour{1, 1, 1, 255}, 254)) << "inside";
        EXPECT_TRUE(ColourNear(view.Probe(160 - half_w - 2, 120), kBlack));
        EXPECT_TRUE(ColourNear(view.Probe(160, 120 + half_h + 2), kBlack));
        view.device.UpdateEnd();
    }
    grid.Release();
}

TEST_F(GlTest, TextStaysInsideItsBounds)
{
    DrawingLibraries libraries;
    // A camera's name with a broken sequence in it, centred in the window.
    const char name[] = "Cam\xE2\x82 5\nfront";
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXT;
    shape.font = debugfont_font();
    shape.text = string_make(name, sizeof(name) - 1);
    shape.text_margin = 2;
    shape.anchor = SHAPE_ANCHOR_CENTRE;
    rectangle_t bounds;
    shape_bounds(bounds, shape);
    EXPECT_EQ(64.0f, bounds.x1 - bounds.x0); // 6 glyphs and two margins
    EXPECT_EQ(39.0f, bounds.y1 - bounds.y0); // 14 + 21 and two margins

    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    shape_draw(view.device, shape, 160, 120);
    const std::vector<u8> frame = ReadFrame(kWidth, kHeight);
    view.device.UpdateEnd();

    int lit = 0;
    int outside = 0;
    int replacement = 0;
    // Pixels whose centres fall inside the bounds, moved by the position and
    // the 3/8 pixel offset.
    const float left = 160 + bounds.x0 + 0.375f;
    const float bottom = 120 + bounds.y0 + 0.375f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            if (frame[(static_cast<size_t>(y) * kWidth + x) * 4] < 128)
                continue;
            ++lit;
            const float cx = x + 0.5f;
            const float cy = y + 0.5f;
            if (cx < left || cx > left + 64 || cy < bottom || cy > bottom + 39)
                ++outside;
            // The fourth glyph of the first line: the replacement for \xE2\x82.
            if (cx > left + 2 + 30 && cx < left + 2 + 40 && cy > bottom + 39 - 16 && cy < bottom + 39 - 2)
                ++replacement;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(0, outside);
    EXPECT_GT(replacement, 10) << "the broken sequence draws its glyph";
}

TEST_F(GlTest, DebugTextMatchesItsBitmap)
{
    DrawingLibraries libraries;
    const int x0 = 20;
    const int y0 = 30;
    const char text[] = "Ag\x1A";
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    debugfont_set_colour(rgba_t{1, 1, 1, 1});
    debugfont_draw(view.device, x0, y0, string_make(text, 3));
    const std::vector<u8> frame = ReadFrame(kWidth, kHeight);
    view.device.UpdateEnd();

    const pixelbuffer_t& atlas = debugfont_font()->atlas.pixels;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(testing::Message() << "glyph " << i);
        const int code = static_cast<u8>(text[i]);
        const int f = 16 * (code % 16) + 3;
        const int e = 16 * (code / 16) + 1;
        int mismatches = 0;
        int lit = 0;
        // Each glyph pixel lands on exactly one window pixel; glyph row 0 is
        // the top, 13 rows above the bottom-left corner.
        for (int gy = 0; gy < 14; ++gy)
            for (int gx = 0; gx < 10; ++gx)
            {
                const bool on = atlas.data[((e + gy) * 256 + f + gx) * 2 + 1] != 0;
                const int wx = x0 + 10 * i + gx;
                const int wy = y0 + 13 - gy;
                const u8 red = frame[(static_cast<size_t>(wy) * kWidth + wx) * 4];
                lit += on ? 1 : 0;
                if (on != (red > 128))
                    ++mismatches;
            }
        EXPECT_GT(lit, 5);
        EXPECT_EQ(0, mismatches);
    }
    // Nothing beside the text.
    EXPECT_TRUE(ColourNear(view.Probe(x0 - 1, y0 + 7), kBlack));
    EXPECT_TRUE(ColourNear(view.Probe(x0 + 31, y0 + 7), kBlack));
}

TEST_F(GlTest, HistogramCurvesAddUpOverTheirPanel)
{
    DrawingLibraries libraries;
    histogram_mesh_t mesh;
    histogram_mesh_initialise(mesh);
    histogram_t histogram;
    histogram_clear(histogram);
    // Red fills the middle bins to the top, green reaches a quarter (the
    // square root of 1/16) in the same bins.
    for (u32 k = 100; k < 160; ++k)
    {
        histogram.channels[HISTOGRAM_RED].bins[k] = 16;
        histogram.channels[HISTOGRAM_GREEN].bins[k] = 1;
    }
    histogram.maximum = 16;
    ++histogram.generation;
    histogram_mesh_compute(mesh, histogram);

    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    histogram_mesh_draw(view.device, mesh, 30, 20); // anchor left, bottom
    struct Probe
    {
        const char* name;
        int x, y;
        Colour expected;
        int tolerance;
    };
    const Probe probes[] = {
        // Panel 0.1 grey at 0.85 over black, the red area's 153 added.
        {"red area alone", 30 + 130, 20 + 60, Colour{22 + 153, 22 + 25, 22 + 25, 255}, 4},
        {"red and green areas add up", 30 + 130, 20 + 10, Colour{22 + 153 + 25, 22 + 25 + 153, 22 + 25 + 25, 255}, 4},
        {"the panel where no bin is", 30 + 40, 20 + 50, Colour{22, 22, 22, 255}, 3},
        {"outside the panel", 30 + 260, 20 + 50, kBlack, 2},
    };
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(ColourNear(view.Probe(p.x, p.y), p.expected, p.tolerance));
    }
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, destination) << "blending is restored after the curves";
    view.device.UpdateEnd();

    // A histogram with nothing counted: flat, nothing red above the floor.
    histogram_clear(histogram);
    histogram_mesh_compute(mesh, histogram);
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    histogram_mesh_draw(view.device, mesh, 30, 20);
    EXPECT_TRUE(ColourNear(view.Probe(30 + 130, 20 + 60), Colour{22, 22, 22, 255}, 3));
    view.device.UpdateEnd();
    histogram_mesh_release(mesh);
}

TEST_F(GlTest, OverlayDrawsItsGraphsAndText)
{
    PerfHud hud;
    ASSERT_TRUE(hud.Initialise(PERFHUD_RING_SIZE));
    for (int i = 0; i < 20; ++i)
    {
        hud.DrawBegin();
        hud.DrawEnd();
    }
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    hud.Draw(view.device);
    const std::vector<u8> frame = ReadFrame(kWidth, kHeight);
    view.device.UpdateEnd();
    EXPECT_EQ(0u, view.device.statistics.draws);

    // White text on the "Time" line (y 56 to 70) and green on the "Render
    // time" line (y 14 to 28); above the graphs (y 14 to 56), nothing right
    // of the longest line.
    int white = 0;
    int green = 0;
    int far_right = 0;
    for (int y = 10; y < 130; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const u8* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
            const bool lit = p[0] > 128 || p[1] > 128 || p[2] > 128;
            if (y >= 56 && y < 70 && p[0] > 200 && p[1] > 200 && p[2] > 200)
                ++white;
            if (y >= 14 && y < 28 && p[0] < 50 && p[1] > 200 && p[2] < 50)
                ++green;
            if (lit && x > 10 + 10 * 24 && y > 58)
                ++far_right;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(green, 20);
    EXPECT_EQ(0, far_right);
    hud.Release();
}

TEST_F(GlShaderTest, ShapePartsUseTheShapesPrograms)
{
    DrawingLibraries libraries;
    // A program that paints blue whatever the vertex colour says.
    Program blue;
    ASSERT_TRUE(blue.Initialise("void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n",
                                "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n"));
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_FILL;
    shape.width = 40;
    shape.height = 40;
    shape.fill_colour = rgba_t{1, 0, 0, 1};
    shape.untextured_program = &blue;

    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    shape_draw(view.device, shape, 20, 20);
    EXPECT_TRUE(ColourNear(view.Probe(40, 40), kBlue));
    // Without the program the same shape draws in its own colour.
    shape.untextured_program = nullptr;
    shape_draw(view.device, shape, 100, 20);
    EXPECT_TRUE(ColourNear(view.Probe(120, 40), kRed));
    view.device.UpdateEnd();
    blue.Release();
}
