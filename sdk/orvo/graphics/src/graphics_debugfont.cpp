// The debug font: the atlas expanded from the committed glyph rows, the font
// record over it, and text drawn through the shape library.
#include "orvo/graphics/graphics_debugfont.h"

#include "graphics_debugfont_glyphs.h"
#include "graphics_drawstream.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_shape.h"

#include <cstdarg>
#include <cstring>

namespace orvo
{
namespace
{
const int CELL = DEBUGFONT_ATLAS_SIDE / FONT_GRID; // 16
// Where a glyph starts inside its cell.
const int GLYPH_LEFT = 3;
const int GLYPH_TOP = 1;
// Rows of the glyphs below the baseline.
const int DESCENT = 3;

// Constructed before main (the atlas gets its id); filled by the first
// initialise.
struct debugfont_library_t
{
    i32 count = 0;
    font_t font;
    rgba_t colour = {1, 1, 1, 1};
    stringbuffer_t formatted = {};
};
debugfont_library_t library;

// LA8, owned by nobody: the atlas views it for the life of the process.
u8 atlas_pixels[DEBUGFONT_ATLAS_SIDE * DEBUGFONT_ATLAS_SIDE * 2];

void expand_atlas()
{
    std::memset(atlas_pixels, 0, sizeof(atlas_pixels));
    for (int k = 0; k < DEBUGFONT_GLYPHS; ++k)
    {
        const int left = CELL * (k % FONT_GRID) + GLYPH_LEFT;
        const int top = CELL * (k / FONT_GRID) + GLYPH_TOP;
        for (int y = 0; y < DEBUGFONT_HEIGHT; ++y)
        {
            const u16 row = debugfont_glyph_rows[k][y];
            u8* out = atlas_pixels + (static_cast<size_t>(top + y) * DEBUGFONT_ATLAS_SIDE + left) * 2;
            for (int x = 0; x < DEBUGFONT_WIDTH; ++x)
            {
                const u8 value = (row >> (DEBUGFONT_WIDTH - 1 - x)) & 1 ? 255 : 0;
                out[x * 2 + 0] = value;
                out[x * 2 + 1] = value;
            }
        }
    }
}

void build_font(font_t& font)
{
    font_initialise(font);
    stringid_resolve(font.name, string_make("DebugFont"));
    stringid_resolve(font.key, string_make("DebugFont:0"));
    font.point_size = 0;
    font.pixel_size = DEBUGFONT_HEIGHT;
    font.baseline = DESCENT;
    const float side = static_cast<float>(DEBUGFONT_ATLAS_SIDE);
    for (int k = 0; k < FONT_NUM_GLYPHS; ++k)
    {
        font_glyph_t& glyph = font.glyphs[k];
        const float f = static_cast<float>(CELL * (k % FONT_GRID) + GLYPH_LEFT);
        const float e = static_cast<float>(CELL * (k / FONT_GRID) + GLYPH_TOP);
        glyph.advance = DEBUGFONT_WIDTH;
        glyph.position[0] = 0;
        glyph.position[1] = 0;
        glyph.position[2] = static_cast<float>(DEBUGFONT_WIDTH);
        glyph.position[3] = static_cast<float>(DEBUGFONT_HEIGHT);
        glyph.texcoord[0] = f / side;
        glyph.texcoord[1] = (e + DEBUGFONT_HEIGHT) / side;
        glyph.texcoord[2] = (f + DEBUGFONT_WIDTH) / side;
        glyph.texcoord[3] = e / side;
    }
    pixelbuffer_t pixels =
        pixelbuffer_view(PIXELFORMAT_LA8, DEBUGFONT_ATLAS_SIDE, DEBUGFONT_ATLAS_SIDE, DEBUGFONT_ATLAS_SIDE, atlas_pixels);
    font.atlas.Initialise(pixels);
    font.atlas.min_filter = Texture::FILTER_NEAREST;
    font.atlas.mag_filter = Texture::FILTER_NEAREST;
    // Each glyph leaves its cell's top row and last column empty: the first
    // cell's top right texel is the solid one.
    static_assert(GLYPH_TOP >= 1 && GLYPH_LEFT + DEBUGFONT_WIDTH < CELL, "a spare texel in every cell");
    font_set_solid_texel(font, CELL - 1, 0);
    // A context that kept a copy from an earlier life of the library uploads again.
    ++font.atlas.revision;
}
} // namespace

bool debugfont_library_initialise()
{
    if (!drawing_library_first(library.count))
        return true;
    shape_library_initialise();
    expand_atlas();
    build_font(library.font);
    library.colour = rgba_t{1, 1, 1, 1};
    stringbuffer_initialise(library.formatted);
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "debugfont library initialised");
    return true;
}

void debugfont_library_release()
{
    if (!drawing_library_last(library.count))
        return;
    shape_library_release();
    font_release(library.font);
    library.font.atlas.Release();
    stringbuffer_release(library.formatted);
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "debugfont_library_released");
}

int debugfont_width()
{
    return DEBUGFONT_WIDTH;
}

int debugfont_height()
{
    return DEBUGFONT_HEIGHT;
}

font_t* debugfont_font()
{
    return &library.font;
}

void debugfont_set_colour(const rgba_t& colour)
{
    library.colour = colour;
}

void debugfont_draw(GraphicsDevice& device, int x, int y, const string_t& text)
{
    if (library.count <= 0)
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Debug font drawn while its library is not initialised");
        return;
    }
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXT;
    shape.font = &library.font;
    shape.text = text;
    shape.text_colour = library.colour;
    shape_draw(device, shape, static_cast<float>(x), static_cast<float>(y));
}

void debugfont_drawf(GraphicsDevice& device, int x, int y, const char* format, ...)
{
    if (library.count <= 0)
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Debug font drawn while its library is not initialised");
        return;
    }
    va_list args;
    va_start(args, format);
    // Formatted into the library's own buffer: it grows once, not per draw.
    const bool formatted = stringbuffer_formatv(library.formatted, format, args);
    va_end(args);
    if (formatted)
        debugfont_draw(device, x, y, library.formatted);
}
} // namespace orvo
