// Immediate-mode 2D drawing on the rendering device: a shape2d_t value (a
// rectangle with any mix of fill, texture grid, texture, grid lines, border,
// outline and text) is drawn by streaming its vertices into two
// process-wide rings, one draw per part, with no allocation. The shape
// library that owns the rings and vertex formats is reference-counted; the
// display, the debug font and the graph library hold it while they draw.
// The caller owns the shape value and everything it points at. The
// interface (OpenGL) thread only.
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/graphics/graphics_font.h"
#include "orvo/graphics/graphics_matrix.h"
#include "orvo/graphics/graphics_vertex.h"

namespace orvo
{
class GraphicsDevice;
class Program;

enum shape_part_t : u32
{
    SHAPE_FILL = 0x01,
    SHAPE_GRID_LINES = 0x02,
    SHAPE_BORDER = 0x04,
    SHAPE_OUTLINE = 0x08,
    SHAPE_TEXTURE = 0x10,
    SHAPE_TEXTURE_GRID = 0x20,
    SHAPE_TEXT = 0x40,
};

// Where the drawing position lies on the shape: left, else right, else the
// horizontal centre; bottom, else top, else the vertical centre.
enum shape_anchor_t : u32
{
    SHAPE_ANCHOR_CENTRE = 0x00,
    SHAPE_ANCHOR_TOP = 0x02,
    SHAPE_ANCHOR_BOTTOM = 0x04,
    SHAPE_ANCHOR_LEFT = 0x08,
    SHAPE_ANCHOR_RIGHT = 0x10,
    SHAPE_ANCHOR_LEFT_BOTTOM = SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM,
};

// Vertices each ring slot holds: the small ring takes every part but text.
const u32 SHAPE_SMALL_RING_VERTICES = 100;
const u32 SHAPE_SMALL_RING_SLOTS = 1024;
const u32 SHAPE_TEXT_RING_VERTICES = 1024;
const u32 SHAPE_TEXT_RING_SLOTS = 64;
// Where shapes land on screen, in pixels up and right of their position:
// lines and edges on pixel centres, so one-pixel lines light one column of
// pixels rather than two half-lit ones.
const float SHAPE_PIXEL_OFFSET = 0.375f;
// Text costs 6 vertices per byte, so a text ring slot takes 170 bytes.
const u32 SHAPE_TEXT_VERTICES_PER_BYTE = 6;
// A fill drawn in its text's draw takes two triangles of the slot ahead of
// the glyphs, so its text may have 169 bytes.
const u32 SHAPE_FILL_VERTICES = 6;
// The character whose glyph stands for a byte sequence that is not UTF-8
// (and for U+FFFD itself): the ASCII substitute character. The debug font
// draws U+FFFD there; fonts rasterised by FreeType get their missing-glyph
// box, as the character has no glyph of its own.
const u32 SHAPE_REPLACEMENT_CHARACTER = 0x1A;

struct shape2d_t
{
    u32 parts;        // shape_part_t bits
    u32 anchor;       // shape_anchor_t bits
    i32 grid_rows;    // horizontal divisions of the grid lines; below 1: none
    i32 grid_columns; // vertical divisions; below 1: none
    float width;
    float height;
    float border_width; // drawn outside the rectangle
    rgba_t border_colour;
    rgba_t fill_colour;
    rgba_t grid_colour;
    rgba_t outline_colour;
    rgba_t tint; // multiplies the texture and the texture grid
    rgba_t text_colour;
    Texture* texture;  // for SHAPE_TEXTURE; null skips the part
    TextureGrid* grid; // for SHAPE_TEXTURE_GRID; null skips the part
    font_t* font;      // for SHAPE_TEXT; null skips the part. Where it has a solid texel and the two
                       // programs are the same, fill, grid lines, border and outline sample that texel (the
                       // same colours, drawn with the text's texture), and a fill with text and no part
                       // between them is drawn in the text's draw.
    string_t text;     // UTF-8, read up to its length only (it need not end with a zero byte)
    float text_margin; // between the rectangle's edge and the text
    float line_spacing; // multiple of the font's line height between lines
    Program* untextured_program; // fill, grid lines, border, outline; null: fixed function
    Program* textured_program;   // texture, texture grid, text; null: fixed function
};

// One vertex of either shape format: position, texture coordinate (fed
// nothing by the untextured format) and colour bytes, red first.
struct shape_vertex_t
{
    float x, y, z;
    float u, v;
    u8 colour[4];
};
static_assert(sizeof(shape_vertex_t) == 24, "the shape formats' stride");

// --- the library ---------------------------------------------------------------------
// Counted; the first call builds both vertex formats and both rings (1024
// slots of 100 vertices, 64 slots of 1024). Always true: slots whose memory
// cannot be allocated are logged and later refuse their parts.
bool shape_library_initialise();
// The last release frees the rings (their OpenGL copies to the dispose lists)
// and clears the formats. A release without an initialise is ignored.
void shape_library_release();
// References held; rings and formats, for drawing aids and tests that check
// what was streamed.
i32 shape_library_count();
const DrawBuffer& shape_library_small_ring();
const DrawBuffer& shape_library_text_ring();

// --- shapes --------------------------------------------------------------------------
// No parts, anchor left and bottom, grid 0 x 0, size 0 x 0, border 0, every
// colour white, nothing pointed at, empty text, margin 0, line spacing 1.5.
void shape_clear(shape2d_t& shape);
// The shape's rectangle relative to its drawing position: its size, grown to
// the text's when it has a text part with a font, placed by the anchor.
void shape_bounds(rectangle_t& bounds, const shape2d_t& shape);
// The rectangle from (0, 0) that a text needs with the margin on every side;
// lines are line height * spacing apart. Measured as it is drawn: up to the
// text's length, a broken sequence as the replacement glyph, code points
// above 255 (but U+FFFD) taking no room.
void font_bounds(rectangle_t& bounds, const font_t& font, const string_t& text, float margin, float spacing);
// The rectangle, relative to the drawing position, that holds every vertex
// the shape's draw sends: its bounds, its border outside them and every
// glyph of its text (a glyph may reach past the bounds the advances give).
// Empty (x1 < x0) for a shape without parts.
void shape_draw_bounds(rectangle_t& bounds, const shape2d_t& shape);
// True when the shape draws lines (grid lines, outline), which light the
// pixels they pass through rather than those whose centres they enclose.
bool shape_draws_lines(const shape2d_t& shape);
// True when every part the shape draws samples one texture (null: none)
// with one program, given back: such shapes may be drawn one after another
// with no change of drawing state. False for a texture grid of several
// cells, and for parts that would need two.
bool shape_one_texture(const shape2d_t& shape, const Texture*& texture, const Program*& program);
// Draws the shape with its drawing position at (x, y).
void shape_draw(GraphicsDevice& device, const shape2d_t& shape, float x, float y);
// Draws every part of the shape, transformed by the matrix into drawing
// coordinates: (0, 0) the render target's bottom-left corner, one unit per
// pixel, y up. The model-view and projection it sets stay set for whatever
// the caller draws next in the frame. A part that does not fit its ring slot
// is skipped with "DrawBuffer is not big enough"; text longer than 170 bytes
// never fits.
void shape_draw(GraphicsDevice& device, const shape2d_t& shape, const matrix4x4_t& matrix);
} // namespace orvo
