// Arbitrary bytes as the text of a shape, measured and drawn with the debug
// font on a rendering device without an OpenGL context: the text is read up
// to its length only (it lies in a block of exactly that size, with no zero
// byte after it), never more than 6 vertices per byte are written, the draw
// stays inside its ring slot, and the measured bounds stay finite and no
// wider than every byte drawing a glyph.
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_shape.h"

#include <cmath>
#include <cstring>
#include <memory>

using namespace orvo;

namespace
{
void discard(const string_t&, void*)
{
}

GraphicsDevice& device()
{
    static GraphicsDevice* d = [] {
        log_open();
        log_set_handler(discard, nullptr);
        debugfont_library_initialise();
        GraphicsDevice* made = new GraphicsDevice(); // never started: no OpenGL
        made->state.render_size[0] = 640;
        made->state.render_size[1] = 480;
        return made;
    }();
    return *d;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GraphicsDevice& d = device();
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    const string_t text = string_make(bytes.get(), size);

    const float margin = 2;
    rectangle_t bounds;
    font_bounds(bounds, *debugfont_font(), text, margin, 1.5f);
    if (!std::isfinite(bounds.x1) || !std::isfinite(bounds.y1) || bounds.x1 > 2 * margin + 10.0f * size ||
        bounds.x1 < 2 * margin || bounds.y1 < 2 * margin)
        __builtin_trap();

    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXT | SHAPE_OUTLINE;
    shape.font = debugfont_font();
    shape.text = text;
    shape.text_margin = margin;
    shape.anchor = SHAPE_ANCHOR_CENTRE;

    const DrawBuffer& ring = shape_library_text_ring();
    const u64 draws = d.statistics.draws;
    const u64 slot = ring.current;
    shape_draw(d, shape, 320, 240);
    const VertexBuffer& buffer = ring.ring[slot].buffer;
    const u64 written = buffer.dirty_size / sizeof(shape_vertex_t);
    if (size <= SHAPE_TEXT_RING_VERTICES / SHAPE_TEXT_VERTICES_PER_BYTE)
    {
        if (written > SHAPE_TEXT_VERTICES_PER_BYTE * size || written % 6 != 0)
            __builtin_trap();
        if (buffer.dirty_offset + buffer.dirty_size > buffer.capacity)
            __builtin_trap();
        // The outline always draws; the text draws when a glyph was written.
        if (d.statistics.draws != draws + 1 + (written ? 1 : 0))
            __builtin_trap();
    }
    else if (d.statistics.draws != draws + 1)
    {
        __builtin_trap(); // text longer than a slot is skipped, the outline is not
    }
    return 0;
}
