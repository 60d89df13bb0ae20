// Immediate-mode geometry streamed into a DrawBuffer ring: a part reserves
// its vertices in the ring's current slot, writes them, and submits one draw,
// after which the ring moves to its next slot. Shapes and graphs share it;
// the interface (OpenGL) thread only, like the rings.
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
// ring on. With none nothing is drawn and the ring stays where it is.
void drawstream_submit(GraphicsDevice& device, DrawBuffer& ring, VertexFormat& format, const drawstream_t& stream,
                       u32 primitive, u64 written);
} // namespace orvo
