// The built-in debug font: a 10 x 14 pixel bitmap font for diagnostics (the
// performance overlay, test views) that needs no font file and no "LOAD"
// thread. One process-wide record, reference-counted: the first initialise
// builds the font_t over a static 256 x 256 LA8 atlas (owned by nobody) and
// holds the shape library; the last release lets both go. Its glyphs were
// rasterised once from DejaVu Sans Mono and are kept as data. The interface
// (OpenGL) thread only.
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/graphics/graphics_font.h"

namespace orvo
{
class GraphicsDevice;

const int DEBUGFONT_WIDTH = 10;  // advance and glyph width
const int DEBUGFONT_HEIGHT = 14; // line height and glyph height
const int DEBUGFONT_ATLAS_SIDE = 256;

// Counted; always true.
bool debugfont_library_initialise();
void debugfont_library_release();

int debugfont_width();
int debugfont_height();
// The font record, for measuring (font_bounds) and for shapes with text.
font_t* debugfont_font();
// The colour of later debug text; white after initialise.
void debugfont_set_colour(const rgba_t& colour);
// Draws the text with its bottom-left corner at (x, y); lines go downward.
// Only while the library is initialised.
void debugfont_draw(GraphicsDevice& device, int x, int y, const string_t& text);
void debugfont_drawf(GraphicsDevice& device, int x, int y, const char* format, ...) ORVO_PRINTF_FORMAT(4, 5);
} // namespace orvo
