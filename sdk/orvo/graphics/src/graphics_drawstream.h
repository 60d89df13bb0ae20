// Immediate-mode geometry streamed into a DrawBuffer ring: a part reserves
// its vertices in the ring's current slot, writes them, and submits one draw,
// after which the ring moves to its next slot. Also the small pieces every
// drawing library shares: its reference count and colour bytes. The
// interface (OpenGL) thread only, like the rings.
#pragma once

#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_vertex.h"

namespace orvo
{
struct drawstream_t
{
    VertexBuffer* buffer; // the current slot's buffer
    u8* vertices;         // where the first reserved vertex goes
    u64 first;            // index of that vertex in the buffer
    u32 stride;
};

// Reserves needed vertices of stride bytes in the ring's current slot, from
// its fill offset rounded up to 4 bytes, or from its start when they would
// not fit behind it. False, with "DrawBuffer is not big enough" logged, when
// the slot has no memory or too little room; the part is then skipped.
bool drawstream_reserve(DrawBuffer& ring, u64 needed, u32 stride, drawstream_t& stream);
// Marks the written vertices for upload and raises the buffer's revision;
// with any written, draws them as one primitive of the format and moves the
// ring on. With none nothing is drawn and the ring stays where it is. A
// slot's first draw in a context makes its OpenGL buffer, and with it those
// of the next slots that have none there: making a buffer counts as a change
// of drawing state, which Mesa's software renderer answers with a copy of
// its whole fragment state at the next draw, so a new view's first frames
// pay that once per group rather than once per draw.
void drawstream_submit(GraphicsDevice& device, DrawBuffer& ring, VertexFormat& format, const drawstream_t& stream,
                       u32 primitive, u64 written);

// A colour component as a vertex byte, trunc(component * 255); components
// outside 0 to 1 (and NaN) are clamped first, as converting an out-of-range
// float to a byte is undefined.
inline u8 drawing_colour_byte(float component)
{
    if (!(component > 0))
        return 0;
    if (component >= 1)
        return 255;
    return static_cast<u8>(component * 255.0f);
}

inline void drawing_colour_bytes(const rgba_t& colour, u8 out[4])
{
    out[0] = drawing_colour_byte(colour.r);
    out[1] = drawing_colour_byte(colour.g);
    out[2] = drawing_colour_byte(colour.b);
    out[3] = drawing_colour_byte(colour.a);
}

// A drawing library's reference count: true when the caller is the first
// holder (who builds it) or the last (who tears it down). A release without
// a holder is ignored.
inline bool drawing_library_first(i32& count)
{
    return ++count == 1;
}

inline bool drawing_library_last(i32& count)
{
    return count > 0 && --count == 0;
}
} // namespace orvo
