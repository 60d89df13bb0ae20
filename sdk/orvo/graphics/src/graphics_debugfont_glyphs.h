// The debug font's glyphs as committed data: per character code, 14 rows of
// 10 pixels from the top, bit 9 the leftmost pixel. Written by
// tests/support/tools/write_debugfont_glyphs.cpp.
#pragma once

#include "orvo/graphics/graphics_debugfont.h"

namespace orvo
{
const int DEBUGFONT_GLYPHS = 256;

extern const u16 debugfont_glyph_rows[DEBUGFONT_GLYPHS][DEBUGFONT_HEIGHT];
} // namespace orvo
