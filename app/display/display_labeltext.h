// The texts the display draws with its own glyph path (camera and photo
// labels, the histogram's photo name): outside texts cleaned of what that
// path cannot draw (line breaks, direction and other format characters,
// see outsidetext_glyphs) and cut with "..." to the room they have. The
// record keeps the last result, so a label whose name and room stay the
// same costs one comparison a frame. Interface thread only.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
struct font_t;

struct display_labeltext_t
{
    stringbuffer_t source; // the text last fitted, as it came
    stringbuffer_t shown;  // what is drawn for it
    float room;            // the width it was fitted to
    const font_t* font;    // the font it was measured with
};

void display_labeltext_initialise(display_labeltext_t& text);
void display_labeltext_release(display_labeltext_t& text);
// What to draw for `text` so that it takes at most `room` pixels with
// `margin` on each side in `font` (and fits one text slot of the shape
// library); valid until the next call on the record.
const string_t& display_labeltext_fit(display_labeltext_t& fitted, const string_t& text, const font_t& font,
                                      float margin, float room);
} // namespace orvo
