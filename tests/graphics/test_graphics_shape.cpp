// Shapes without a display: bounds by anchor and text, and what each part
// streams into the rings of a device that has no OpenGL context (vertices,
// counts, skipped parts, the matrices it leaves set), text read up to its
// length with damaged UTF-8 drawn as the replacement glyph, and the library
// and debug-font lifecycles.
#include "graphics_fake_device.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_program.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_texture.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace orvo;
using namespace graphics_test;

namespace
{
// A text in a heap block of exactly its length, with no zero byte after
// it: AddressSanitizer stops any read past the end.
class ExactText
{
public:
    // An empty text still gets a one-byte block, so the pointer is a real allocation. The string's
    // length stays 0, and no byte past the length is ever readable.
    explicit ExactText(const std::string& bytes) : m_bytes(new char[bytes.size() ? bytes.size() : 1])
    {
        std::memcpy(m_bytes.get(), bytes.data(), bytes.size());
        // The length is given explicitly, so the text needs no terminating zero and keeps any zero
        // bytes inside it.
        m_text = string_make(m_bytes.get(), bytes.size());
    }
    const string_t& text() const { return m_text; }

private:
    std::unique_ptr<char[]> m_bytes;
    string_t m_text;
};

::testing::AssertionResult SameRectangle(const rectangle_t& actual, const rectangle_t& expected)
{
    // Compares all four corners exactly and, on a mismatch, prints both rectangles.
    if (actual.x0 == expected.x0 && actual.y0 == expected.y0 && actual.x1 == expected.x1 && actual.y1 == expected.y1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x0 << ", " << actual.y0 << ", " << actual.x1 << ", "
                                         << actual.y1 << ") expected (" << expected.x0 << ", " << expected.y0 << ", "
                                         << expected.x1 << ", " << expected.y1 << ")";
}

// Each test draws into a FakeDevice with the debug font initialised. The font in turn holds the
// shape library and its rings.
class ShapeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Initialising the debug font takes a hold on the shape library, so shape_draw has rings
        // to stream into.
        ASSERT_TRUE(debugfont_library_initialise());
        font = debugfont_font();
        shape_clear(shape);
    }

    void TearDown() override
    {
        // After the font is released, the shape library count must be back at 0. A test that
        // initialised the library itself and left it held fails here.
        debugfont_library_release();
        EXPECT_EQ(0, shape_library_count()) << "a test left the shape library held";
        // Checked after every test: no part may have streamed more vertices than its slot holds.
        EXPECT_EQ(0u, log.Count("Draw refused")) << "a part streamed more vertices than its slot holds";
    }

    // The library's rings, read-only; tests read vertices back from them with ShapeVertices and
    // LastSlot.
    const DrawBuffer& small() const { return shape_library_small_ring(); }
    const DrawBuffer& text_ring() const { return shape_library_text_ring(); }

    // A text shape of the debug font at (0, 0).
    void DrawText(const string_t& text, float margin = 0)
    {
        // Only the text fields are set, so the shape's width, height and anchor stay as they were.
        shape.parts = SHAPE_TEXT;
        shape.font = font;
        shape.text = text;
        shape.text_margin = margin;
        shape_draw(fake.device, shape, 0, 0);
    }

    lumivane_test::LogCapture log;
    FakeDevice fake;
    font_t* font = nullptr;
    shape2d_t shape;
};
} // namespace

TEST_F(ShapeTest, BoundsFollowTheAnchor)
{
    struct Case
    {
        const char* name;
        u32 anchor;
        rectangle_t expected;
    };
    // A 100 x 50 shape. With no horizontal flag it centres on x, and with no vertical flag it
    // centres on y. Left beats right, and bottom beats top, when both are set.
    const Case cases[] = {
        {"0 centres both ways", 0, {-50, -25, 50, 25}},
        {"right and top put the position at the top-right corner", SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP,
         {-100, -50, 0, 0}},
        {"left and bottom (the default) start at the position", SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM,
         {0, 0, 100, 50}},
        {"left wins over right", SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_RIGHT, {0, -25, 100, 25}},
        {"bottom wins over top", SHAPE_ANCHOR_TOP | SHAPE_ANCHOR_BOTTOM, {-50, 0, 50, 50}},
        {"right alone centres vertically", SHAPE_ANCHOR_RIGHT, {-100, -25, 0, 25}},
        {"top alone centres horizontally", SHAPE_ANCHOR_TOP, {-50, -50, 50, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        shape.width = 100;
        shape.height = 50;
        shape.anchor = c.anchor;
        rectangle_t bounds;
        shape_bounds(bounds, shape);
        EXPECT_TRUE(SameRectangle(bounds, c.expected));
    }
}

TEST_F(ShapeTest, TextIsMeasuredAsItIsDrawn)
{
    struct Case
    {
        const char* name;
        std::string text;
        float margin;
        float spacing;
        rectangle_t expected;
    };
    // Debug-font glyphs are 10 x 14. So "ab" with margin 2 is 2 * 10 + 2 * 2 = 24 wide and 14 + 4
    // = 18 high. For "a", a line feed and "bc", the line feed adds 14 * 1.5 = 21, giving 35 high,
    // and the wider line gives 20 wide.
    const Case cases[] = {
        {"two letters with margin 2", "ab", 2, 1.5f, {0, 0, 24, 18}},
        {"a line feed adds line height times spacing; the widest line counts", "a\nbc", 0, 1.5f, {0, 0, 20, 35}},
        {"an empty text is the margins only", "", 3, 1.5f, {0, 0, 6, 6}},
        {"code points above 255 take no room", "a\xE2\x82\xAC" "b", 0, 1.5f, {0, 0, 20, 14}},
        {"a broken sequence is one replacement glyph", "a\xE2\x82" "b", 0, 1.5f, {0, 0, 30, 14}},
        {"a lone continuation byte is one replacement glyph", "\x80", 0, 1.5f, {0, 0, 10, 14}},
        {"U+FFFD itself is the replacement glyph", "\xEF\xBF\xBD", 0, 1.5f, {0, 0, 10, 14}},
        {"a zero byte is a character, not the end", std::string("a\0b", 3), 0, 1.5f, {0, 0, 30, 14}},
        {"a sequence cut off by the length is replaced", "ab\xC3", 0, 1.5f, {0, 0, 30, 14}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each text sits in a block of its exact length, so measuring must stop at the length and
        // not at a zero byte.
        ExactText text(c.text);
        rectangle_t bounds;
        font_bounds(bounds, *font, text.text(), c.margin, c.spacing);
        EXPECT_TRUE(SameRectangle(bounds, c.expected));
    }

    // A text shape of no size takes the text's, then its anchor.
    ExactText ab("ab");
    shape.parts = SHAPE_TEXT;
    shape.font = font;
    shape.text = ab.text();
    shape.text_margin = 2;
    rectangle_t bounds;
    shape_bounds(bounds, shape);
    // A shape with no width or height takes the text's measured 24 x 18.
    EXPECT_TRUE(SameRectangle(bounds, rectangle_t{0, 0, 24, 18}));
    shape.anchor = SHAPE_ANCHOR_CENTRE;
    shape.width = 40;
    shape_bounds(bounds, shape);
    // With width 40 set, that width is kept while the unset height still comes from the text, 18.
    // Centring then gives -20 to 20 and -9 to 9.
    EXPECT_TRUE(SameRectangle(bounds, rectangle_t{-20, -9, 20, 9}));
}

TEST_F(ShapeTest, TextDrawsOneGlyphPerCharacterUpToItsLength)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string drawn; // the glyphs read back from the ring
    };
    // Each case pairs the bytes given with the glyph indices read back; 0x1A is the replacement
    // glyph. In the overlong and surrogate cases each byte becomes its own replacement glyph.
    const Case cases[] = {
        {"plain ASCII", "Cam 5", "Cam 5"},
        {"Latin-1 letters from two-byte sequences", "Caf\xC3\xA9", "Caf\xE9"},
        {"a broken sequence draws one replacement glyph and the text goes on", "A\xE2\x82" "B", "A\x1A" "B"},
        {"an overlong form is broken", "\xC0\xAFx", "\x1A\x1Ax"},
        {"a surrogate is broken", "\xED\xA0\x80", "\x1A\x1A\x1A"},
        {"a zero byte does not end the text", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"code points above 255 draw nothing", "\xE6\x97\xA5x", "x"},
        {"the last byte opening a sequence the length cuts off", "ok\xF0\x9F", "ok\x1A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExactText text(c.text);
        DrawText(text.text());
        EXPECT_EQ(c.drawn, DebugText(text_ring(), LastSlot(text_ring())));
        // At most one 6-vertex quad per byte, since no byte yields more than one glyph.
        EXPECT_LE(ShapeVertices(text_ring(), LastSlot(text_ring())).size(), 6 * c.text.size());
    }

    // The glyph quad sits at the pen: margin in from the left, one line
    // height plus the margin down from the top.
    ExactText one("A");
    // Margin 3 puts the quad's first corner at (3, 3).
    DrawText(one.text(), 3);
    const std::vector<shape_vertex_t> quad = ShapeVertices(text_ring(), LastSlot(text_ring()));
    ASSERT_EQ(6u, quad.size());
    EXPECT_EQ(3.0f, quad[0].x);
    EXPECT_EQ(3.0f, quad[0].y);
    // The opposite corner lies 10 right of and 14 down from the first, the glyph's 10 x 14 box.
    EXPECT_EQ(13.0f, quad[1].x);
    EXPECT_EQ(17.0f, quad[1].y);
}

TEST_F(ShapeTest, TextLongerThanASlotIsSkippedWithAWarning)
{
    const u64 before = fake.device.statistics.draws;
    // 170 glyphs are 170 * 6 = 1020 vertices, within one text slot. At the 24 bytes a vertex that
    // a 2400-byte, 100-vertex small slot implies, a 24576-byte text slot holds 1024 vertices.
    ExactText fits(std::string(170, 'x'));
    DrawText(fits.text());
    EXPECT_EQ(before + 1, fake.device.statistics.draws);
    EXPECT_EQ(1020u, ShapeVertices(text_ring(), LastSlot(text_ring())).size());
    EXPECT_EQ(0u, log.Count("DrawBuffer is not big enough"));

    const u64 current = text_ring().current;
    // 171 glyphs need 1026 vertices, more than a slot holds. The text is skipped with one warning:
    // no draw, and the ring's current slot is unchanged.
    ExactText too_long(std::string(171, 'x'));
    DrawText(too_long.text());
    EXPECT_EQ(before + 1, fake.device.statistics.draws);
    EXPECT_EQ(current, text_ring().current);
    EXPECT_EQ(1u, log.Count("DrawBuffer is not big enough"));

    // The other parts of the shape still draw.
    shape.parts = SHAPE_TEXT | SHAPE_FILL;
    shape_draw(fake.device, shape, 0, 0);
    EXPECT_EQ(before + 2, fake.device.statistics.draws);
    EXPECT_EQ(2u, log.Count("DrawBuffer is not big enough"));
}

TEST_F(ShapeTest, TextWithoutADrawnGlyphLeavesTheRingWhereItWas)
{
    // Code points that draw nothing leave no glyph, so there is no draw and the ring stays on its
    // slot; the slot buffer's revision is still raised by one.
    const u64 current = text_ring().current;
    const i32 revision = text_ring().ring[current].buffer.revision;
    ExactText none("\xE6\x97\xA5\xE6\x9C\xAC"); // two code points above 255
    DrawText(none.text());
    EXPECT_EQ(current, text_ring().current);
    EXPECT_EQ(0u, fake.device.statistics.draws);
    EXPECT_EQ(revision + 1, text_ring().ring[current].buffer.revision);
}

TEST_F(ShapeTest, GridLinesDivideTheRectangle)
{
    struct Case
    {
        const char* name;
        i32 rows;
        i32 columns;
        size_t vertical; // lines of each direction drawn
        size_t horizontal;
        u64 draws; // one per 50 lines, the most a slot of 100 vertices holds
    };
    // A grid has columns + 1 vertical and rows + 1 horizontal lines of two vertices each, 50 lines
    // to a slot. 20 rows and 28 columns give 29 + 21 = 50 lines, one batch; 29 columns give 51
    // lines, two batches. 1000 by 100 gives 101 + 1001 = 1102 lines, 23 batches. A count of zero
    // or less adds no lines in its direction.
    const Case cases[] = {
        {"2 rows and 3 columns: 4 vertical and 3 horizontal lines", 2, 3, 4, 3, 1},
        {"rows plus columns of 48 fit a slot of 100 vertices", 20, 28, 29, 21, 1},
        {"49 take a second batch rather than being skipped", 20, 29, 30, 21, 2},
        {"the largest grid the display offers, 1000 rows by 100 columns, in 23 batches", 1000, 100, 101, 1001, 23},
        {"0 columns draw the rows only (no division by 0)", 2, 0, 0, 3, 1},
        {"negative counts leave their lines out", -1, 1, 2, 0, 1},
        {"no divisions either way draws nothing", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared so each case counts only its own warnings.
        log.Clear();
        const u64 draws = fake.device.statistics.draws;
        shape_clear(shape);
        shape.parts = SHAPE_GRID_LINES;
        shape.width = 60;
        shape.height = 40;
        shape.grid_rows = c.rows;
        shape.grid_columns = c.columns;
        // Drawn at (10, 20) yet checked against 0..60 and 0..40: the position goes into the
        // model-view matrix, not into the vertices.
        shape_draw(fake.device, shape, 10, 20);
        EXPECT_EQ(0u, log.Count("DrawBuffer is not big enough"));
        ASSERT_EQ(draws + c.draws, fake.device.statistics.draws);
        // The batches' vertices in drawing order, the oldest slot first.
        std::vector<shape_vertex_t> lines;
        // LastSlot(small(), n) counts back n slots from the newest, so running n from c.draws down
        // to 1 gathers the batches oldest first.
        for (u64 n = c.draws; n >= 1; --n)
        {
            const std::vector<shape_vertex_t> batch = ShapeVertices(small(), LastSlot(small(), n));
            EXPECT_LE(batch.size(), size_t(SHAPE_SMALL_RING_VERTICES));
            lines.insert(lines.end(), batch.begin(), batch.end());
        }
        ASSERT_EQ(2 * (c.vertical + c.horizontal), lines.size());
        for (size_t i = 0; i < lines.size(); i += 2)
        {
            const shape_vertex_t& a = lines[i];
            const shape_vertex_t& b = lines[i + 1];
            EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y));
            EXPECT_TRUE(a.x >= 0 && a.x <= 60 && a.y >= 0 && a.y <= 40) << a.x << ", " << a.y;
            EXPECT_TRUE(b.x >= 0 && b.x <= 60 && b.y >= 0 && b.y <= 40) << b.x << ", " << b.y;
            // Vertical lines first, each spanning the height; then the rows,
            // each spanning the width, bottom to top.
            if (i / 2 < c.vertical)
            {
                EXPECT_EQ(a.x, b.x);
                EXPECT_EQ(40.0f, b.y - a.y);
            }
            else
            {
                EXPECT_EQ(a.y, b.y);
                EXPECT_EQ(60.0f, b.x - a.x);
                const size_t row = i / 2 - c.vertical;
                // Horizontal line k lies k / rows of the height up from the bottom, e.g. row 1 of
                // 2 at 20.
                EXPECT_NEAR(40.0 * static_cast<double>(row) / static_cast<double>(c.rows), a.y, 1e-3);
            }
        }
    }

    // Evenly spaced: columns first, left to right, then rows bottom to top.
    shape_clear(shape);
    shape.parts = SHAPE_GRID_LINES;
    shape.width = 60;
    shape.height = 40;
    shape.grid_rows = 2;
    shape.grid_columns = 3;
    shape_draw(fake.device, shape, 0, 0);
    const std::vector<shape_vertex_t> lines = ShapeVertices(small(), LastSlot(small()));
    ASSERT_EQ(14u, lines.size());
    // 60 wide in 3 columns puts vertical lines at 0, 20, 40 and 60. 40 high in 2 rows puts
    // horizontal lines at 0, 20 and 40, starting at vertex 8 after the four vertical lines.
    const float xs[4] = {0, 20, 40, 60};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(xs[i], lines[2 * i].x);
        EXPECT_EQ(0.0f, lines[2 * i].y);
        EXPECT_EQ(40.0f, lines[2 * i + 1].y);
    }
    const float ys[3] = {0, 20, 40};
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ(ys[j], lines[8 + 2 * j].y);
        EXPECT_EQ(0.0f, lines[8 + 2 * j].x);
        EXPECT_EQ(60.0f, lines[8 + 2 * j + 1].x);
    }
}

TEST_F(ShapeTest, PartsStreamTheirVerticesInOrder)
{
    // Three parts, three draws, each into its own small-ring slot in the order fill, border,
    // outline.
    shape.parts = SHAPE_FILL | SHAPE_BORDER | SHAPE_OUTLINE;
    shape.width = 10;
    shape.height = 10;
    shape.border_width = 2;
    shape.fill_colour = rgba_t{1, 0.5f, 0, 2.0f}; // out-of-range components clamp
    shape.border_colour = rgba_t{0, 0, 1, 1};
    shape.outline_colour = rgba_t{0.2f, 0.2f, 0.2f, 1};
    shape_draw(fake.device, shape, 0, 0);
    EXPECT_EQ(3u, fake.device.statistics.draws);
    // Fill 2 triangles, border 8, outline 4 segments.
    EXPECT_EQ(2u + 8u + 4u, fake.device.statistics.primitives);

    // Three slots back is the fill, the oldest of the three draws: a 4-vertex strip over the
    // rectangle with u and v running 0 to 1.
    const std::vector<shape_vertex_t> fill = ShapeVertices(small(), LastSlot(small(), 3));
    ASSERT_EQ(4u, fill.size());
    const float corners[4][4] = {{0, 0, 0, 0}, {10, 0, 1, 0}, {0, 10, 0, 1}, {10, 10, 1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(corners[i][0], fill[i].x);
        EXPECT_EQ(corners[i][1], fill[i].y);
        EXPECT_EQ(corners[i][2], fill[i].u);
        EXPECT_EQ(corners[i][3], fill[i].v);
        EXPECT_EQ(0.0f, fill[i].z);
        const u8 expected[4] = {255, 127, 0, 255}; // trunc(component * 255)
        // 0.5 * 255 = 127.5 truncates to 127, and alpha 2.0 clamps so that it becomes 255.
        EXPECT_EQ(0, std::memcmp(expected, fill[i].colour, 4));
    }

    // The border lies outside the rectangle only: (-2, -2) to (12, 12).
    const std::vector<shape_vertex_t> border = ShapeVertices(small(), LastSlot(small(), 2));
    ASSERT_EQ(10u, border.size());
    // Extremes over both coordinates: a border 2 wide around 0..10 reaches -2 and 12.
    float lo = 0, hi = 0;
    for (const shape_vertex_t& v : border)
    {
        lo = std::min(lo, std::min(v.x, v.y));
        hi = std::max(hi, std::max(v.x, v.y));
    }
    EXPECT_EQ(-2.0f, lo);
    EXPECT_EQ(12.0f, hi);
    EXPECT_EQ(border.front().x, border[8].x); // the strip closes on its start
    EXPECT_EQ(border[1].y, border[9].y);

    const std::vector<shape_vertex_t> outline = ShapeVertices(small(), LastSlot(small(), 1));
    // The outline is a 5-vertex line strip whose last vertex repeats the first; its colour is 0.2
    // * 255 = 51 truncated.
    ASSERT_EQ(5u, outline.size());
    EXPECT_EQ(outline[0].x, outline[4].x);
    EXPECT_EQ(outline[0].y, outline[4].y);
    EXPECT_EQ(51, outline[0].colour[0]);
}

// A label's fill samples the font's solid texel and goes into its text's
// draw: one draw, and one texture, for what took two draws and a change of
// texture. Where the font has no such texel, or a part lies between fill
// and text, or text and fill outgrow a slot, they draw apart as before.
TEST_F(ShapeTest, ALabelsFillDrawsInItsTextsDraw)
{
    ASSERT_TRUE(font->has_solid);
    // The solid texel is found from its texture coordinate times the atlas side. LA8 has two bytes
    // a pixel, and both must be 255.
    const u8* atlas = font->atlas.pixels.data;
    const float side = static_cast<float>(font->atlas.pixels.width);
    const u64 x = static_cast<u64>(font->solid_texcoord[0] * side);
    const u64 y = static_cast<u64>(font->solid_texcoord[1] * side);
    EXPECT_EQ(255, atlas[(y * font->atlas.pixels.row_length + x) * 2]);
    EXPECT_EQ(255, atlas[(y * font->atlas.pixels.row_length + x) * 2 + 1]);

    struct Case
    {
        const char* name;
        bool solid;
        u32 parts;
        size_t bytes;
        u64 draws;
    };
    const Case cases[] = {
        {"fill and text in one draw", true, SHAPE_FILL | SHAPE_TEXT, 5, 1},
        {"the longest text a slot holds with its fill", true, SHAPE_FILL | SHAPE_TEXT, 169, 1},
        {"a text one byte longer: fill apart", true, SHAPE_FILL | SHAPE_TEXT, 170, 2},
        {"a font without a solid texel: fill apart", false, SHAPE_FILL | SHAPE_TEXT, 5, 2},
        {"an outline between fill and text keeps the order", true, SHAPE_FILL | SHAPE_OUTLINE | SHAPE_TEXT, 5, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExactText text(std::string(c.bytes, 'x'));
        shape_clear(shape);
        shape.parts = c.parts;
        shape.font = font;
        font->has_solid = c.solid; // the same glyphs and atlas, with or without the solid texel
        shape.text = text.text();
        shape.text_margin = 2;
        shape.fill_colour = rgba_t{0.1f, 0.1f, 0.1f, 0.85f};
        const u64 before = fake.device.statistics.draws;
        shape_draw(fake.device, shape, 0, 0);
        // Restored straight after drawing, before any expectation can fail, so later cases and the
        // fixture see the font as built.
        font->has_solid = true;
        EXPECT_EQ(before + c.draws, fake.device.statistics.draws);
        // Whichever way the parts split, the text draws last, so the atlas stays bound.
        EXPECT_EQ(&font->atlas, fake.device.state.textures[0]) << "the text draws last, from the atlas";
        if (c.draws != 1)
            continue;
        rectangle_t b;
        shape_bounds(b, shape);
        const std::vector<shape_vertex_t> drawn = ShapeVertices(text_ring(), LastSlot(text_ring()));
        // A single draw means fill and text share the text slot: 6 fill vertices, then 6 per
        // glyph.
        ASSERT_EQ(6u + 6u * c.bytes, drawn.size());
        // The strip's two triangles (0, 1, 2) and (2, 1, 3), in the fill's colour.
        const float corners[6][2] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x0, b.y1},
                                     {b.x0, b.y1}, {b.x1, b.y0}, {b.x1, b.y1}};
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(corners[i][0], drawn[i].x);
            EXPECT_EQ(corners[i][1], drawn[i].y);
            EXPECT_EQ(font->solid_texcoord[0], drawn[i].u);
            EXPECT_EQ(font->solid_texcoord[1], drawn[i].v);
            // 0.1 * 255 = 25.5 truncates to 25, and 0.85 * 255 = 216.75 to 216.
            const u8 expected[4] = {25, 25, 25, 216};
            EXPECT_EQ(0, std::memcmp(expected, drawn[i].colour, 4));
        }
        // Then the glyphs, as a text alone draws them.
        EXPECT_EQ(font->glyphs[static_cast<int>('x')].texcoord[0], drawn[6].u);
    }
}

// Outline, border and grid lines of a shape with a font draw with the
// textured format from the font's atlas, at its solid texel; a shape whose
// two programs differ keeps the untextured format and its own program.
TEST_F(ShapeTest, SolidPartsOfAShapeWithAFontSampleItsSolidTexel)
{
    Program own;
    // Without an untextured program, the solid parts use the font's atlas at its solid texel. With
    // one set, they keep that program, bind no texture and use u 0.
    for (bool programs_differ : {false, true})
    {
        SCOPED_TRACE(programs_differ ? "programs differ" : "one program");
        shape_clear(shape);
        shape.parts = SHAPE_OUTLINE;
        shape.width = 20;
        shape.height = 10;
        shape.font = font;
        shape.untextured_program = programs_differ ? &own : nullptr;
        // Cleared before each draw so the texture check reflects only this draw.
        fake.device.state.textures[0] = nullptr;
        shape_draw(fake.device, shape, 0, 0);
        const std::vector<shape_vertex_t> outline = ShapeVertices(small(), LastSlot(small()));
        ASSERT_EQ(5u, outline.size());
        if (programs_differ)
        {
            EXPECT_EQ(nullptr, fake.device.state.textures[0]);
            EXPECT_EQ(&own, fake.device.state.program);
            EXPECT_EQ(0.0f, outline[0].u);
            continue;
        }
        EXPECT_EQ(&font->atlas, fake.device.state.textures[0]);
        EXPECT_EQ(nullptr, fake.device.state.program);
        for (const shape_vertex_t& v : outline)
        {
            EXPECT_EQ(font->solid_texcoord[0], v.u);
            EXPECT_EQ(font->solid_texcoord[1], v.v);
        }
    }
    // own serves only as a distinct program pointer and is released once both cases have run.
    own.Release();
}

TEST_F(ShapeTest, DrawingLeavesItsMatricesSet)
{
    shape.parts = SHAPE_FILL;
    shape.width = 10;
    shape.height = 10;
    // Drawing a shape sets the model-view, raising its variable's version by exactly one.
    const i32 modelview_version = fake.device.state.modelview_variable->version;
    shape_draw(fake.device, shape, 30, 40);
    EXPECT_EQ(modelview_version + 1, fake.device.state.modelview_variable->version);
    const float* mv = fake.ModelView();
    // The translation is the position plus 0.375 on each axis: 30 becomes 30.375 and 40 becomes
    // 40.375.
    EXPECT_FLOAT_EQ(30.375f, mv[12]);
    EXPECT_FLOAT_EQ(40.375f, mv[13]);
    EXPECT_EQ(1.0f, mv[0]);
    EXPECT_EQ(1.0f, mv[15]);
    const float* p = fake.Projection();
    // An orthographic projection of the fake device's 320 x 240 screen: x' = 2x / 320 - 1 maps
    // 0..320 onto -1..1, and likewise y over 240.
    EXPECT_FLOAT_EQ(2.0f / 320, p[0]);
    EXPECT_FLOAT_EQ(2.0f / 240, p[5]);
    EXPECT_EQ(-2.0f, p[10]);
    EXPECT_EQ(-1.0f, p[12]);
    EXPECT_EQ(-1.0f, p[13]);
    EXPECT_EQ(-1.0f, p[14]);
    EXPECT_EQ(1.0f, p[15]);
}

TEST_F(ShapeTest, TextureGridCellsOffTheScreenCostNothing)
{
    const i32 saved = TextureGrid::MaxTextureSize;
    // A 64 limit splits a 128 x 64 picture into two 64 x 64 cells. The limit is put back right
    // after Initialise.
    TextureGrid::MaxTextureSize = 64;
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGB8, 128, 64)); // two cells side by side
    TextureGrid::MaxTextureSize = saved;
    ASSERT_EQ(2u, grid.cells.count);
    shape.parts = SHAPE_TEXTURE_GRID;
    shape.grid = &grid;
    shape.width = 128;
    shape.height = 64;

    struct Case
    {
        const char* name;
        float x;
        u64 draws;
    };
    // With the 0.375 shift, x = -64.375 puts the left cell at -64..0, touching the screen's left
    // edge without overlapping it, so it is culled. At -70 the cell lies wholly to the left; at
    // 400 both cells lie past the 320-wide screen.
    const Case cases[] = {
        {"both cells on the screen", 10, 2},
        {"the left cell entirely left of the screen", -70, 1},
        {"a cell touching the screen's edge without overlap is culled", -64.375f, 1},
        {"everything right of the screen", 400, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const u64 draws = fake.device.statistics.draws;
        const u64 current = small().current;
        shape_draw(fake.device, shape, c.x, 0);
        EXPECT_EQ(draws + c.draws, fake.device.statistics.draws);
        // Each drawn cell takes one small-ring slot, so current advances by the number of draws,
        // wrapping at the ring's count.
        EXPECT_EQ((current + c.draws) % small().count, small().current);
    }

    // A drawn cell: the picture's first rows at the top, its u and v extents.
    shape_draw(fake.device, shape, 0, 0);
    // One slot back is the right cell, drawn after the left.
    const std::vector<shape_vertex_t> right = ShapeVertices(small(), LastSlot(small(), 1));
    ASSERT_EQ(4u, right.size());
    EXPECT_EQ(64.0f, right[0].x);
    EXPECT_EQ(0.0f, right[0].y);
    // The vertex at y 0 samples v 1 and the one at y 64 samples v 0, so the cell's v extent spans
    // the whole 64-high quad.
    EXPECT_EQ(1.0f, right[0].v);
    EXPECT_EQ(0.0f, right[2].v);
    EXPECT_EQ(64.0f, right[2].y);
    // The right cell drew last, so its texture remains bound.
    EXPECT_EQ(grid.cells.data[1].texture, fake.device.state.textures[0]);
    grid.Release();
}

TEST_F(ShapeTest, PartsWithoutTheirResourceAreSkipped)
{
    // With no texture, no grid and no font, each part is skipped quietly: no draw and no warning.
    shape.parts = SHAPE_TEXTURE | SHAPE_TEXTURE_GRID | SHAPE_TEXT;
    shape.width = 10;
    shape.height = 10;
    shape.font = nullptr;
    shape_draw(fake.device, shape, 0, 0);
    EXPECT_EQ(0u, fake.device.statistics.draws);
    EXPECT_EQ(0u, log.Count("DrawBuffer is not big enough"));
}

TEST_F(ShapeTest, RingSlotsAreReusedInTurnAndRestartWhenFull)
{
    shape.parts = SHAPE_OUTLINE;
    shape.width = 10;
    shape.height = 10;
    const u64 start = small().current;
    const u64 fill = small().ring[start].fill_offset;
    // Each outline draw takes the next slot, so SHAPE_SMALL_RING_SLOTS draws go round the whole
    // ring once.
    for (u32 i = 0; i < SHAPE_SMALL_RING_SLOTS; ++i)
        shape_draw(fake.device, shape, 0, 0);
    // Round the ring once: back at the same slot, one vertex further in.
    EXPECT_EQ(start, small().current);
    EXPECT_EQ(fill + sizeof(shape_vertex_t), small().ring[start].fill_offset);

    // Far enough in that five more vertices do not fit: the part starts over.
    DrawBuffer& ring = const_cast<DrawBuffer&>(small());
    ring.ring[ring.current].fill_offset = 98 * sizeof(shape_vertex_t);
    const u64 slot = ring.current;
    shape_draw(fake.device, shape, 0, 0);
    // Starting over rewrites the slot from its beginning, so the dirty range starts at 0.
    EXPECT_EQ(0u, ring.ring[slot].buffer.dirty_offset);
    EXPECT_EQ(sizeof(shape_vertex_t), ring.ring[slot].fill_offset);
}

TEST(ShapeLibrary, CountsItsHoldersAndRebuildsAfterTheLast)
{
    lumivane_test::LogCapture log;
    EXPECT_EQ(0, shape_library_count());
    shape_library_release(); // without an initialise: ignored
    EXPECT_EQ(0, shape_library_count());

    ASSERT_TRUE(shape_library_initialise());
    ASSERT_TRUE(shape_library_initialise());
    EXPECT_EQ(1u, log.Count("shape library initialised"));
    EXPECT_EQ(SHAPE_SMALL_RING_SLOTS, shape_library_small_ring().count);
    EXPECT_EQ(SHAPE_TEXT_RING_SLOTS, shape_library_text_ring().count);
    EXPECT_EQ(2400u, shape_library_small_ring().ring[0].buffer.capacity);
    EXPECT_EQ(24576u, shape_library_text_ring().ring[0].buffer.capacity);
    shape_library_release();
    // One hold remains after the first release, so the rings still exist.
    EXPECT_NE(nullptr, shape_library_small_ring().ring);
    shape_library_release();
    EXPECT_EQ(1u, log.Count("shape library released"));
    EXPECT_EQ(nullptr, shape_library_small_ring().ring);

    // Drawing with the library released streams nothing and says why.
    FakeDevice fake;
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_FILL;
    // With the library released there is no slot to stream into, so the part is refused with the
    // "not big enough" warning instead of drawing.
    shape_draw(fake.device, shape, 0, 0);
    EXPECT_EQ(0u, fake.device.statistics.draws);
    EXPECT_EQ(1u, log.Count("DrawBuffer is not big enough"));

    // A new initialise after the last release rebuilds the library and logs a second time.
    ASSERT_TRUE(shape_library_initialise());
    EXPECT_EQ(2u, log.Count("shape library initialised"));
    shape_draw(fake.device, shape, 0, 0);
    EXPECT_EQ(1u, fake.device.statistics.draws);
    shape_library_release();
}

TEST(DebugFont, AtlasAndGlyphsFollowTheCellLayout)
{
    lumivane_test::LogCapture log;
    // The revision is read before initialising, so rebuilding the atlas shows as a changed
    // revision.
    const i32 revision = debugfont_font()->atlas.revision;
    ASSERT_TRUE(debugfont_library_initialise());
    EXPECT_EQ(1, shape_library_count()); // the font holds the shape library
    EXPECT_EQ(1u, log.Count("debugfont library initialised"));
    const font_t& font = *debugfont_font();
    EXPECT_EQ(10, debugfont_width());
    EXPECT_EQ(14, debugfont_height());
    EXPECT_STREQ("DebugFont", font.name.str);
    EXPECT_EQ(0, font.point_size);
    EXPECT_EQ(14, font.pixel_size);
    EXPECT_NE(revision, font.atlas.revision);

    const pixelbuffer_t& atlas = font.atlas.pixels;
    ASSERT_EQ(PIXELFORMAT_LA8, atlas.format);
    // 256 x 256 holds 16 x 16 cells of 16 pixels, one for each character code from 0 to 255.
    ASSERT_EQ(256, atlas.width);
    ASSERT_EQ(256, atlas.height);
    EXPECT_FALSE(atlas.owns);
    EXPECT_EQ(Texture::FILTER_NEAREST, font.atlas.min_filter);
    EXPECT_EQ(Texture::FILTER_NEAREST, font.atlas.mag_filter);

    // Every pixel has equal luminance and alpha, 0 or 255, and lies inside
    // its character's 10 x 14 glyph box (3 right of, 1 below the cell's
    // corner), but for the solid texel at the first cell's top right.
    ASSERT_TRUE(font.has_solid);
    // The solid texel is pixel (15, 0), the first cell's top right, outside its glyph box. 15.5 /
    // 256 and 0.5 / 256 are that pixel's centre.
    EXPECT_EQ(15.5f / 256, font.solid_texcoord[0]);
    EXPECT_EQ(0.5f / 256, font.solid_texcoord[1]);
    EXPECT_EQ(255, atlas.data[15 * 2]);
    EXPECT_EQ(255, atlas.data[15 * 2 + 1]);
    u64 lit_outside = 0;
    u64 unequal = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            // Two bytes a pixel, the first luminance and the second alpha.
            const u8* p = atlas.data + (y * 256 + x) * 2;
            if (p[0] != p[1] || (p[0] != 0 && p[0] != 255))
                ++unequal;
            const int cx = x % 16;
            const int cy = y % 16;
            // Position within its 16-pixel cell. Lit alpha outside columns 3..12 and rows 1..14
            // counts as outside the glyph box, except at the solid texel.
            if (p[1] && (cx < 3 || cx >= 13 || cy < 1 || cy >= 15) && !(x == 15 && y == 0))
                ++lit_outside;
        }
    EXPECT_EQ(0u, unequal);
    EXPECT_EQ(0u, lit_outside);

    struct Glyph
    {
        const char* name;
        int code;
        bool has_pixels;
    };
    const Glyph glyphs[] = {
        {"a letter", 'A', true},         {"a digit", '7', true},          {"the space", ' ', false},
        {"a control character", 0x01, false}, {"the replacement glyph", 0x1A, true}, {"a Latin-1 letter", 0xE9, true},
    };
    for (const Glyph& g : glyphs)
    {
        SCOPED_TRACE(g.name);
        const font_glyph_t& glyph = font.glyphs[g.code];
        // For 'A', 65: column 1, row 4, so the box starts at f = 19 and e = 65. Its texcoords run
        // from 19/256 to 29/256 across, and from 79/256 at the box's bottom to 65/256 at its top.
        const float f = 16.0f * (g.code % 16) + 3;
        const float e = 16.0f * (g.code / 16) + 1;
        EXPECT_EQ(10, glyph.advance);
        EXPECT_EQ(0.0f, glyph.position[0]);
        EXPECT_EQ(0.0f, glyph.position[1]);
        EXPECT_EQ(10.0f, glyph.position[2]);
        EXPECT_EQ(14.0f, glyph.position[3]);
        EXPECT_EQ(f / 256, glyph.texcoord[0]);
        // texcoord[1] is the box's bottom edge and texcoord[3] its top, so v runs opposite to
        // atlas rows.
        EXPECT_EQ((e + 14) / 256, glyph.texcoord[1]);
        EXPECT_EQ((f + 10) / 256, glyph.texcoord[2]);
        EXPECT_EQ(e / 256, glyph.texcoord[3]);
        int lit = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 10; ++x)
                lit += atlas.data[((static_cast<int>(e) + y) * 256 + static_cast<int>(f) + x) * 2 + 1] ? 1 : 0;
        // Only glyphs with a drawn shape have lit pixels; the space and control characters are
        // empty.
        EXPECT_EQ(g.has_pixels, lit > 0);
    }

    debugfont_library_release();
    EXPECT_EQ(0, shape_library_count());
    // Releasing the font drops its hold on the shape library and clears its atlas.
    EXPECT_EQ(1u, log.Count("debugfont_library_released"));
    EXPECT_EQ(nullptr, debugfont_font()->atlas.pixels.data);
    EXPECT_EQ(Texture::FILTER_NOT_SET, debugfont_font()->atlas.min_filter);
}

TEST(DebugFont, DrawsItsTextWithTheBottomLeftAtThePosition)
{
    lumivane_test::LogCapture log;
    FakeDevice fake;
    // Before initialising, drawing does nothing but log a message.
    debugfont_draw(fake.device, 0, 0, string_make("x"));
    EXPECT_EQ(1u, log.Count("Debug font drawn while its library is not initialised"));

    ASSERT_TRUE(debugfont_library_initialise());
    const DrawBuffer& ring = shape_library_text_ring();
    debugfont_set_colour(rgba_t{1, 0, 0, 1});
    // "fps=60" is six glyphs, 36 vertices, in the red set just before.
    debugfont_drawf(fake.device, 7, 9, "%s=%d", "fps", 60);
    EXPECT_EQ("fps=60", DebugText(ring, LastSlot(ring)));
    const std::vector<shape_vertex_t> vertices = ShapeVertices(ring, LastSlot(ring));
    ASSERT_EQ(36u, vertices.size());
    EXPECT_EQ(255, vertices[0].colour[0]);
    EXPECT_EQ(0, vertices[0].colour[1]);
    // 7 + 0.375 and 9 + 0.375: the same shift the shapes use.
    EXPECT_FLOAT_EQ(7.375f, fake.ModelView()[12]);
    EXPECT_FLOAT_EQ(9.375f, fake.ModelView()[13]);
    // Relative to the position the first glyph starts at (0, 0).
    EXPECT_EQ(0.0f, vertices[0].x);
    EXPECT_EQ(0.0f, vertices[0].y);

    // Two lines: the first one line spacing above the second, which ends at y.
    debugfont_draw(fake.device, 0, 0, string_make("a\nb"));
    // The second line, "b", is at y 0. The first line, "a", is one line spacing, 14 * 1.5 = 21,
    // above it, so the text's last line sits at the position.
    const std::vector<shape_vertex_t> lines = ShapeVertices(ring, LastSlot(ring));
    ASSERT_EQ(12u, lines.size());
    EXPECT_EQ(21.0f, lines[0].y);
    EXPECT_EQ(0.0f, lines[6].y);
    debugfont_library_release();
}
