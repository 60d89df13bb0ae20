// Outside texts cut to fit the display's labels.
#include "app/display/display_labeltext.h"

#include "app/app_outsidetext.h"
#include "orvo/graphics/graphics_shape.h"

#include <QVector>

namespace orvo
{
namespace
{
// The shape library draws one text of at most this many bytes.
const int TEXT_SLOT_BYTES = static_cast<int>(SHAPE_TEXT_RING_VERTICES / SHAPE_TEXT_VERTICES_PER_BYTE);
// The label font's atlas holds Latin-1 only: the ellipsis is three dots.
const char* const DOTS = "...";
const float LINE_SPACING = 1.5f;

float text_width(const font_t& font, const QByteArray& utf8, float margin)
{
    rectangle_t bounds = {0, 0, 0, 0};
    font_bounds(bounds, font, string_make(utf8.constData(), static_cast<u64>(utf8.size())), margin, LINE_SPACING);
    return bounds.x1 - bounds.x0;
}

bool fits(const font_t& font, const QByteArray& utf8, float margin, float room)
{
    return utf8.size() <= TEXT_SLOT_BYTES && text_width(font, utf8, margin) <= room;
}

// The first `count` characters and the dots.
QByteArray cut(const QVector<uint>& codes, int count)
{
    return QString::fromUcs4(codes.constData(), count).toUtf8() + DOTS;
}

QByteArray fitted_text(const string_t& text, const font_t& font, float margin, float room)
{
    const QByteArray whole = outsidetext_glyphs(text).toUtf8();
    if (fits(font, whole, margin, room))
        return whole;
    // The longest start that fits with the dots; none left shows the dots.
    const QVector<uint> codes = QString::fromUtf8(whole).toUcs4();
    int low = 0;
    int high = codes.size();
    while (low < high)
    {
        const int middle = (low + high + 1) / 2;
        if (fits(font, cut(codes, middle), margin, room))
            low = middle;
        else
            high = middle - 1;
    }
    return cut(codes, low);
}
} // namespace

void display_labeltext_initialise(display_labeltext_t& text)
{
    stringbuffer_initialise(text.source);
    stringbuffer_initialise(text.shown);
    text.room = -1;
    text.font = nullptr;
}

void display_labeltext_release(display_labeltext_t& text)
{
    stringbuffer_release(text.source);
    stringbuffer_release(text.shown);
    text.room = -1;
    text.font = nullptr;
}

const string_t& display_labeltext_fit(display_labeltext_t& fitted, const string_t& text, const font_t& font,
                                      float margin, float room)
{
    if (fitted.font == &font && fitted.room == room && string_equal(fitted.source, text))
        return fitted.shown;
    const QByteArray shown = fitted_text(text, font, margin, room);
    // A text that cannot be kept is drawn as nothing rather than stale.
    if (!stringbuffer_set(fitted.source, text) ||
        !stringbuffer_set(fitted.shown, string_make(shown.constData(), static_cast<u64>(shown.size()))))
    {
        stringbuffer_clear(fitted.shown);
        fitted.font = nullptr;
        return fitted.shown;
    }
    fitted.font = &font;
    fitted.room = room;
    return fitted.shown;
}
} // namespace orvo
