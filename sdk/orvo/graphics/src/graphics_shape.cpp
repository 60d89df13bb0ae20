// The shape library (two vertex formats, two rings), shape and text bounds,
// and the drawing of each part of a shape.
#include "orvo/graphics/graphics_shape.h"

#include "graphics_drawstream.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_program.h"
#include "orvo/graphics/graphics_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
const u32 SHAPE_STRIDE = sizeof(shape_vertex_t);

// Constructed before main (new ids, empty); the first initialise fills them.
struct shape_library_t
{
    i32 count = 0;
    VertexFormat untextured;
    VertexFormat textured;
    DrawBuffer small_ring;
    DrawBuffer text_ring;
};
shape_library_t library;

void build_format(VertexFormat& format, bool textured)
{
    format.Begin();
    format.AddElement(3, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_POSITION);
    if (textured)
        format.AddElement(2, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_TEXCOORD0);
    else
        format.AddElement(2, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_IGNORED);
    format.AddElement(4, VertexElement::TYPE_UNSIGNED_BYTE, VertexElement::SEMANTIC_COLOUR);
    format.End();
    // A context that kept the format's copy from an earlier life reads it again.
    ++format.revision;
}

struct packed_colour_t
{
    u8 bytes[4];
};

packed_colour_t pack(const rgba_t& colour)
{
    packed_colour_t packed;
    drawing_colour_bytes(colour, packed.bytes);
    return packed;
}

inline void put(shape_vertex_t*& out, float x, float y, float u, float v, const packed_colour_t& colour)
{
    out->x = x;
    out->y = y;
    out->z = 0;
    out->u = u;
    out->v = v;
    std::memcpy(out->colour, colour.bytes, 4);
    ++out;
}

// How the untextured parts of a shape (fill, grid lines, border, outline)
// are drawn: with the untextured format, or through the font's solid texel
// with the textured format, so that they share their text's texture and
// program (a software renderer copies its whole drawing state at every
// change of either, and a cell of the display would change six times).
struct paint_t
{
    VertexFormat* format;
    float u, v;
};

void use_program(GraphicsDevice& device, Program* program)
{
    if (program)
        device.SetProgram(*program);
    else
        device.UnsetProgram();
}

// The next character of a text to draw or measure, read up to the text's
// length only. A broken sequence and U+FFFD become the replacement
// character, so names from cameras and other computers show where they are
// damaged instead of being cut short or losing letters silently.
inline u64 next_character(const string_t& text, u64 position, u32& character)
{
    const u64 step = utf8_decode_bounded(text.str, text.length, position, character);
    if (character == 0xFFFD)
        character = SHAPE_REPLACEMENT_CHARACTER;
    return step;
}

// Solid parts through the font's solid texel where it has one and the
// shape draws both kinds of part with one program.
bool paints_through_font(const shape2d_t& shape)
{
    return shape.font && shape.font->has_solid && shape.untextured_program == shape.textured_program;
}

paint_t solid_paint(const shape2d_t& shape)
{
    if (paints_through_font(shape))
        return paint_t{&library.textured, shape.font->solid_texcoord[0], shape.font->solid_texcoord[1]};
    return paint_t{&library.untextured, 0, 0};
}

// The program and texture the solid parts draw with.
void use_solid(GraphicsDevice& device, const shape2d_t& shape)
{
    if (paints_through_font(shape))
    {
        use_program(device, shape.textured_program);
        device.SetTexture(shape.font->atlas, 0);
    }
    else
        use_program(device, shape.untextured_program);
}

// A filled rectangle's two triangles as a strip of four vertices draws
// them: (0, 1, 2) and (2, 1, 3).
void put_fill_triangles(shape_vertex_t*& out, const rectangle_t& b, const paint_t& paint,
                        const packed_colour_t& colour)
{
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    put(out, b.x1, b.y0, paint.u, paint.v, colour);
    put(out, b.x0, b.y1, paint.u, paint.v, colour);
    put(out, b.x0, b.y1, paint.u, paint.v, colour);
    put(out, b.x1, b.y0, paint.u, paint.v, colour);
    put(out, b.x1, b.y1, paint.u, paint.v, colour);
}

// A quad of four vertices as a triangle strip, in the small ring.
void draw_quad(GraphicsDevice& device, VertexFormat& format, float x0, float y0, float x1, float y1, float u,
               float v, const packed_colour_t& colour, bool picture_uv)
{
    drawstream_t stream;
    if (!drawstream_reserve(library.small_ring, 4, SHAPE_STRIDE, stream))
        return;
    shape_vertex_t* out = reinterpret_cast<shape_vertex_t*>(stream.vertices);
    if (picture_uv)
    {
        // A picture's first rows are at the top of its texture.
        put(out, x0, y0, 0, v, colour);
        put(out, x1, y0, u, v, colour);
        put(out, x0, y1, 0, 0, colour);
        put(out, x1, y1, u, 0, colour);
    }
    else
    {
        put(out, x0, y0, 0, 0, colour);
        put(out, x1, y0, u, 0, colour);
        put(out, x0, y1, 0, v, colour);
        put(out, x1, y1, u, v, colour);
    }
    drawstream_submit(device, library.small_ring, format, stream, PRIMITIVE_TRIANGLE_STRIP, 4);
}

void draw_texture_grid(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, const matrix4x4_t& mv)
{
    const TextureGrid& grid = *shape.grid;
    if (grid.cells.count == 0 || grid.picture.width <= 0 || grid.picture.height <= 0)
        return;
    const float sx = shape.width / static_cast<float>(grid.picture.width);
    const float sy = shape.height / static_cast<float>(grid.picture.height);
    const float screen_x1 = static_cast<float>(device.state.render_size[0]);
    const float screen_y1 = static_cast<float>(device.state.render_size[1]);
    const packed_colour_t tint = pack(shape.tint);
    const float* m = mv.m;
    for (u64 i = 0; i < grid.cells.count; ++i)
    {
        const TextureGridCell& cell = grid.cells.data[i];
        if (!cell.texture)
            continue;
        const float x0 = b.x0 + cell.x * sx;
        const float x1 = b.x0 + (cell.x + cell.width) * sx;
        const float y0 = b.y0 + cell.y * sy;
        const float y1 = b.y0 + (cell.y + cell.height) * sy;
        // Culled before a vertex is written: off-screen cells cost no slot.
        float box[4] = {0, 0, 0, 0};
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (int c = 0; c < 4; ++c)
        {
            const float px = m[0] * corners[c][0] + m[4] * corners[c][1] + m[12];
            const float py = m[1] * corners[c][0] + m[5] * corners[c][1] + m[13];
            box[0] = c ? std::min(box[0], px) : px;
            box[1] = c ? std::min(box[1], py) : py;
            box[2] = c ? std::max(box[2], px) : px;
            box[3] = c ? std::max(box[3], py) : py;
        }
        const bool visible = std::min(box[2], screen_x1) - std::max(box[0], 0.0f) > 0 &&
                             std::min(box[3], screen_y1) - std::max(box[1], 0.0f) > 0;
        if (!visible)
            continue;
        device.SetTexture(*cell.texture, 0);
        draw_quad(device, library.textured, x0, y0, x1, y1, cell.u, cell.v, tint, true);
    }
}

void draw_fill(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, const paint_t& paint)
{
    if (paint.format == &library.untextured)
    {
        draw_quad(device, library.untextured, b.x0, b.y0, b.x1, b.y1, 1, 1, pack(shape.fill_colour), false);
        return;
    }
    drawstream_t stream;
    if (!drawstream_reserve(library.small_ring, 4, SHAPE_STRIDE, stream))
        return;
    const packed_colour_t colour = pack(shape.fill_colour);
    shape_vertex_t* out = reinterpret_cast<shape_vertex_t*>(stream.vertices);
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    put(out, b.x1, b.y0, paint.u, paint.v, colour);
    put(out, b.x0, b.y1, paint.u, paint.v, colour);
    put(out, b.x1, b.y1, paint.u, paint.v, colour);
    drawstream_submit(device, library.small_ring, *paint.format, stream, PRIMITIVE_TRIANGLE_STRIP, 4);
}

// Lines for columns + 1 vertical and rows + 1 horizontal divisions; a count
// below 1 gives no lines in its direction (0 divisions would divide by 0).
// A grid of more lines than one slot of the small ring holds is drawn in as
// many batches as it needs.
void draw_grid_lines(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, const paint_t& paint)
{
    const u64 columns = shape.grid_columns > 0 ? static_cast<u64>(shape.grid_columns) : 0;
    const u64 rows = shape.grid_rows > 0 ? static_cast<u64>(shape.grid_rows) : 0;
    const u64 vertical = columns ? columns + 1 : 0;
    const u64 lines = vertical + (rows ? rows + 1 : 0);
    const u64 batch = SHAPE_SMALL_RING_VERTICES / 2;
    const packed_colour_t colour = pack(shape.grid_colour);
    const float width = b.x1 - b.x0;
    const float height = b.y1 - b.y0;
    for (u64 first = 0; first < lines; first += batch)
    {
        const u64 count = std::min(batch, lines - first);
        drawstream_t stream;
        if (!drawstream_reserve(library.small_ring, count * 2, SHAPE_STRIDE, stream))
            return;
        shape_vertex_t* out = reinterpret_cast<shape_vertex_t*>(stream.vertices);
        for (u64 line = first; line < first + count; ++line)
        {
            if (line < vertical)
            {
                const float x = b.x0 + static_cast<float>(line) * width / static_cast<float>(columns);
                put(out, x, b.y0, paint.u, paint.v, colour);
                put(out, x, b.y1, paint.u, paint.v, colour);
            }
            else
            {
                const float y = b.y0 + static_cast<float>(line - vertical) * height / static_cast<float>(rows);
                put(out, b.x0, y, paint.u, paint.v, colour);
                put(out, b.x1, y, paint.u, paint.v, colour);
            }
        }
        drawstream_submit(device, library.small_ring, *paint.format, stream, PRIMITIVE_LINES, count * 2);
    }
}

void draw_border(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, const paint_t& paint)
{
    drawstream_t stream;
    if (!drawstream_reserve(library.small_ring, 10, SHAPE_STRIDE, stream))
        return;
    const float e = shape.border_width;
    const packed_colour_t colour = pack(shape.border_colour);
    shape_vertex_t* out = reinterpret_cast<shape_vertex_t*>(stream.vertices);
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    put(out, b.x0 - e, b.y0 - e, paint.u, paint.v, colour);
    put(out, b.x1, b.y0, paint.u, paint.v, colour);
    put(out, b.x1 + e, b.y0 - e, paint.u, paint.v, colour);
    put(out, b.x1, b.y1, paint.u, paint.v, colour);
    put(out, b.x1 + e, b.y1 + e, paint.u, paint.v, colour);
    put(out, b.x0, b.y1, paint.u, paint.v, colour);
    put(out, b.x0 - e, b.y1 + e, paint.u, paint.v, colour);
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    put(out, b.x0 - e, b.y0 - e, paint.u, paint.v, colour);
    drawstream_submit(device, library.small_ring, *paint.format, stream, PRIMITIVE_TRIANGLE_STRIP, 10);
}

void draw_outline(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, const paint_t& paint)
{
    drawstream_t stream;
    if (!drawstream_reserve(library.small_ring, 5, SHAPE_STRIDE, stream))
        return;
    const packed_colour_t colour = pack(shape.outline_colour);
    shape_vertex_t* out = reinterpret_cast<shape_vertex_t*>(stream.vertices);
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    put(out, b.x1, b.y0, paint.u, paint.v, colour);
    put(out, b.x1, b.y1, paint.u, paint.v, colour);
    put(out, b.x0, b.y1, paint.u, paint.v, colour);
    put(out, b.x0, b.y0, paint.u, paint.v, colour);
    drawstream_submit(device, library.small_ring, *paint.format, stream, PRIMITIVE_LINE_STRIP, 5);
}

// Whether the fill goes into the text's draw: the fill samples the font's
// solid texel, no part lies between the two, and both fit one slot.
bool fill_with_text(const shape2d_t& shape)
{
    const u32 between = SHAPE_TEXTURE_GRID | SHAPE_TEXTURE | SHAPE_GRID_LINES | SHAPE_BORDER | SHAPE_OUTLINE;
    return (shape.parts & SHAPE_FILL) && (shape.parts & SHAPE_TEXT) && !(shape.parts & between) &&
           paints_through_font(shape) &&
           shape.text.length <= (SHAPE_TEXT_RING_VERTICES - SHAPE_FILL_VERTICES) / SHAPE_TEXT_VERTICES_PER_BYTE;
}

// Each glyph the text of a shape with bounds b draws, with its quad's
// corners: fn(glyph, x0, y0, x1, y1). Lines start at the top left inside
// the margin; only glyphs that draw move the pen.
template <typename Fn>
void for_each_glyph(const shape2d_t& shape, const rectangle_t& b, Fn fn)
{
    const font_t& font = *shape.font;
    const float line_height = static_cast<float>(font.pixel_size);
    float pen_x = b.x0 + shape.text_margin;
    float pen_y = b.y1 - line_height - shape.text_margin;
    u64 position = 0;
    u32 character = 0;
    while (u64 step = next_character(shape.text, position, character))
    {
        position += step;
        if (character == '\n')
        {
            pen_x = b.x0 + shape.text_margin;
            pen_y -= line_height * shape.line_spacing;
            continue;
        }
        if (character >= static_cast<u32>(FONT_NUM_GLYPHS))
            continue;
        const font_glyph_t& glyph = font.glyphs[character];
        if (glyph.advance <= 0)
            continue;
        fn(glyph, pen_x + glyph.position[0], pen_y + glyph.position[1], pen_x + glyph.position[2],
           pen_y + glyph.position[3]);
        pen_x += static_cast<float>(glyph.advance);
    }
}

// Two triangles per drawn glyph. Every character takes at least one byte,
// so 6 vertices per byte of text is always enough room. With `fill`, the
// fill's two triangles come first in the same draw.
void draw_text(GraphicsDevice& device, const shape2d_t& shape, const rectangle_t& b, bool fill)
{
    const string_t& text = shape.text;
    if (text.length > SHAPE_TEXT_RING_VERTICES / SHAPE_TEXT_VERTICES_PER_BYTE)
    {
        // A slot holds 170 bytes; say so the same way a full slot does.
        log_write(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "DrawBuffer is not big enough");
        return;
    }
    drawstream_t stream;
    const u64 fill_vertices = fill ? SHAPE_FILL_VERTICES : 0;
    if (!drawstream_reserve(library.text_ring, text.length * SHAPE_TEXT_VERTICES_PER_BYTE + fill_vertices,
                            SHAPE_STRIDE, stream))
        return;
    device.SetTexture(shape.font->atlas, 0);
    const packed_colour_t colour = pack(shape.text_colour);
    shape_vertex_t* const begin = reinterpret_cast<shape_vertex_t*>(stream.vertices);
    shape_vertex_t* out = begin;
    if (fill)
        put_fill_triangles(out, b, solid_paint(shape), pack(shape.fill_colour));
    for_each_glyph(shape, b, [&](const font_glyph_t& glyph, float qx0, float qy0, float qx1, float qy1) {
        const float ua = glyph.texcoord[0];
        const float va = glyph.texcoord[1];
        const float ub = glyph.texcoord[2];
        const float vb = glyph.texcoord[3];
        put(out, qx0, qy0, ua, va, colour);
        put(out, qx1, qy1, ub, vb, colour);
        put(out, qx0, qy1, ua, vb, colour);
        put(out, qx1, qy1, ub, vb, colour);
        put(out, qx0, qy0, ua, va, colour);
        put(out, qx1, qy0, ub, va, colour);
    });
    drawstream_submit(device, library.text_ring, library.textured, stream, PRIMITIVE_TRIANGLES,
                      static_cast<u64>(out - begin));
}

// A matrix equal to the one set keeps its version: loading it again would
// still count as a change of transform for the driver.
void write_matrix(scope_variable_t* variable, const float* matrix)
{
    if (!variable || !variable->data || std::memcmp(variable->data, matrix, 16 * sizeof(float)) == 0)
        return;
    std::memcpy(variable->data, matrix, 16 * sizeof(float));
    ++variable->version;
}
} // namespace

bool shape_library_initialise()
{
    if (!drawing_library_first(library.count))
        return true;
    build_format(library.untextured, false);
    build_format(library.textured, true);
    library.small_ring.Initialise(SHAPE_SMALL_RING_VERTICES * SHAPE_STRIDE, SHAPE_SMALL_RING_SLOTS);
    library.text_ring.Initialise(SHAPE_TEXT_RING_VERTICES * SHAPE_STRIDE, SHAPE_TEXT_RING_SLOTS);
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "shape library initialised");
    return true;
}

void shape_library_release()
{
    if (!drawing_library_last(library.count))
        return;
    library.small_ring.Release();
    library.text_ring.Release();
    library.untextured.Clear();
    library.textured.Clear();
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "shape library released");
}

i32 shape_library_count()
{
    return library.count;
}

const DrawBuffer& shape_library_small_ring()
{
    return library.small_ring;
}

const DrawBuffer& shape_library_text_ring()
{
    return library.text_ring;
}

void shape_clear(shape2d_t& shape)
{
    const rgba_t white = {1, 1, 1, 1};
    shape.parts = 0;
    shape.anchor = SHAPE_ANCHOR_LEFT_BOTTOM;
    shape.grid_rows = 0;
    shape.grid_columns = 0;
    shape.width = 0;
    shape.height = 0;
    shape.border_width = 0;
    shape.border_colour = white;
    shape.fill_colour = white;
    shape.grid_colour = white;
    shape.outline_colour = white;
    shape.tint = white;
    shape.text_colour = white;
    shape.texture = nullptr;
    shape.grid = nullptr;
    shape.font = nullptr;
    shape.text = empty_str;
    shape.text_margin = 0;
    shape.line_spacing = 1.5f;
    shape.untextured_program = nullptr;
    shape.textured_program = nullptr;
}

void font_bounds(rectangle_t& bounds, const font_t& font, const string_t& text, float margin, float spacing)
{
    bounds = rectangle_t{0, 0, 2 * margin, 2 * margin};
    if (text.length == 0)
        return;
    const float line_height = static_cast<float>(font.pixel_size);
    bounds.y1 = line_height + 2 * margin;
    float pen = 2 * margin;
    float widest = 2 * margin;
    u64 position = 0;
    u32 character = 0;
    while (u64 step = next_character(text, position, character))
    {
        position += step;
        if (character == '\n')
        {
            bounds.y1 += line_height * spacing;
            widest = std::max(widest, pen);
            pen = 2 * margin;
        }
        else if (character < static_cast<u32>(FONT_NUM_GLYPHS) && font.glyphs[character].advance > 0)
        {
            // Only glyphs that draw move the pen, as in draw_text.
            pen += static_cast<float>(font.glyphs[character].advance);
        }
    }
    bounds.x1 = std::max(widest, pen);
}

void shape_bounds(rectangle_t& bounds, const shape2d_t& shape)
{
    float width = shape.width;
    float height = shape.height;
    if ((shape.parts & SHAPE_TEXT) && shape.font)
    {
        rectangle_t text;
        font_bounds(text, *shape.font, shape.text, shape.text_margin, shape.line_spacing);
        width = std::max(width, text.x1 - text.x0);
        height = std::max(height, text.y1 - text.y0);
    }
    float x0;
    if (shape.anchor & SHAPE_ANCHOR_LEFT)
        x0 = 0;
    else if (shape.anchor & SHAPE_ANCHOR_RIGHT)
        x0 = -width;
    else
        x0 = -width / 2;
    float y0;
    if (shape.anchor & SHAPE_ANCHOR_BOTTOM)
        y0 = 0;
    else if (shape.anchor & SHAPE_ANCHOR_TOP)
        y0 = -height;
    else
        y0 = -height / 2;
    bounds = rectangle_t{x0, y0, x0 + width, y0 + height};
}

void shape_draw_bounds(rectangle_t& bounds, const shape2d_t& shape)
{
    if (!shape.parts)
    {
        bounds = rectangle_t{0, 0, -1, -1};
        return;
    }
    rectangle_t b;
    shape_bounds(b, shape);
    bounds = b;
    if ((shape.parts & SHAPE_BORDER) && shape.border_width > 0)
    {
        bounds.x0 -= shape.border_width;
        bounds.y0 -= shape.border_width;
        bounds.x1 += shape.border_width;
        bounds.y1 += shape.border_width;
    }
    if (!(shape.parts & SHAPE_TEXT) || !shape.font)
        return;
    for_each_glyph(shape, b, [&bounds](const font_glyph_t&, float x0, float y0, float x1, float y1) {
        bounds.x0 = std::min(bounds.x0, std::min(x0, x1));
        bounds.y0 = std::min(bounds.y0, std::min(y0, y1));
        bounds.x1 = std::max(bounds.x1, std::max(x0, x1));
        bounds.y1 = std::max(bounds.y1, std::max(y0, y1));
    });
}

bool shape_draws_lines(const shape2d_t& shape)
{
    return (shape.parts & (SHAPE_GRID_LINES | SHAPE_OUTLINE)) != 0;
}

bool shape_one_texture(const shape2d_t& shape, const Texture*& texture, const Program*& program)
{
    // Each part drawn, with the texture and program it draws with.
    const Texture* textures[4];
    const Program* programs[4];
    int count = 0;
    const u32 solid = SHAPE_FILL | SHAPE_GRID_LINES | SHAPE_BORDER | SHAPE_OUTLINE;
    if (shape.parts & solid)
    {
        const bool font = paints_through_font(shape);
        textures[count] = font ? &shape.font->atlas : nullptr;
        programs[count++] = font ? shape.textured_program : shape.untextured_program;
    }
    if ((shape.parts & SHAPE_TEXTURE_GRID) && shape.grid)
    {
        const TextureGrid& grid = *shape.grid;
        if (grid.cells.count > 1)
            return false;
        textures[count] = grid.cells.count ? grid.cells.data[0].texture : nullptr;
        programs[count++] = shape.textured_program;
    }
    if ((shape.parts & SHAPE_TEXTURE) && shape.texture)
    {
        textures[count] = shape.texture;
        programs[count++] = shape.textured_program;
    }
    if ((shape.parts & SHAPE_TEXT) && shape.font)
    {
        textures[count] = &shape.font->atlas;
        programs[count++] = shape.textured_program;
    }
    for (int i = 1; i < count; ++i)
        if (textures[i] != textures[0] || programs[i] != programs[0])
            return false;
    texture = count ? textures[0] : nullptr;
    program = count ? programs[0] : nullptr;
    return true;
}

void shape_draw(GraphicsDevice& device, const shape2d_t& shape, float x, float y)
{
    matrix4x4_t matrix;
    matrix_set_identity(matrix);
    matrix_apply_translation(matrix, vector3_t{x, y, 0});
    shape_draw(device, shape, matrix);
}

void shape_draw(GraphicsDevice& device, const shape2d_t& shape, const matrix4x4_t& matrix)
{
    rectangle_t b;
    shape_bounds(b, shape);

    matrix4x4_t modelview = matrix;
    matrix_apply_translation(modelview, vector3_t{SHAPE_PIXEL_OFFSET, SHAPE_PIXEL_OFFSET, 0});
    write_matrix(device.state.modelview_variable, modelview.m);

    const float width = static_cast<float>(std::max(device.state.render_size[0], 1));
    const float height = static_cast<float>(std::max(device.state.render_size[1], 1));
    float projection[16];
    std::memset(projection, 0, sizeof(projection));
    projection[0] = 2 / width;
    projection[5] = 2 / height;
    projection[10] = -2;
    projection[12] = -1;
    projection[13] = -1;
    projection[14] = -1;
    projection[15] = 1;
    write_matrix(device.state.projection_variable, projection);

    const u32 parts = shape.parts;
    const paint_t paint = solid_paint(shape);
    const bool fill_in_text = fill_with_text(shape);
    if ((parts & SHAPE_FILL) && !fill_in_text)
    {
        use_solid(device, shape);
        draw_fill(device, shape, b, paint);
    }
    if ((parts & SHAPE_TEXTURE_GRID) && shape.grid)
    {
        use_program(device, shape.textured_program);
        draw_texture_grid(device, shape, b, modelview);
    }
    if ((parts & SHAPE_TEXTURE) && shape.texture)
    {
        use_program(device, shape.textured_program);
        device.SetTexture(*shape.texture, 0);
        draw_quad(device, library.textured, b.x0, b.y0, b.x1, b.y1, 1, 1, pack(shape.tint), false);
    }
    if (parts & SHAPE_GRID_LINES)
    {
        use_solid(device, shape);
        draw_grid_lines(device, shape, b, paint);
    }
    if (parts & SHAPE_BORDER)
    {
        use_solid(device, shape);
        draw_border(device, shape, b, paint);
    }
    if (parts & SHAPE_OUTLINE)
    {
        use_solid(device, shape);
        draw_outline(device, shape, b, paint);
    }
    if ((parts & SHAPE_TEXT) && shape.font)
    {
        use_program(device, shape.textured_program);
        draw_text(device, shape, b, fill_in_text);
    }
}
} // namespace orvo
