// Streaming geometry into draw-buffer rings.
#include "graphics_drawstream.h"

#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_instances.h"

namespace orvo
{

bool drawstream_reserve(DrawBuffer& ring, u64 needed, u32 stride, drawstream_t& stream)
{
    DrawBufferSlot* slot = ring.ring && ring.count ? &ring.ring[ring.current % ring.count] : nullptr;
    const u64 capacity = slot && slot->buffer.data && stride ? slot->buffer.capacity : 0;
    const u64 slot_vertices = stride ? capacity / stride : 0;
    if (slot)
    {
        u64 offset = (slot->fill_offset + 3) & ~static_cast<u64>(3);
        // Compared in vertices: needed * stride could overflow.
        if (offset > capacity || needed > (capacity - offset) / (stride ? stride : 1))
            offset = 0;
        slot->fill_offset = offset;
    }
    const u64 first = slot && stride ? slot->fill_offset / stride : 0;
    const u64 room = slot_vertices > first ? slot_vertices - first : 0;
    if (!slot || capacity == 0 || room < needed)
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "DrawBuffer is not big enough");
        return false;
    }
    stream.buffer = &slot->buffer;
    stream.vertices = slot->buffer.data + first * stride;
    stream.first = first;
    stream.stride = stride;
    return true;
}

void drawstream_submit(GraphicsDevice& device, DrawBuffer& ring, VertexFormat& format, const drawstream_t& stream,
                       u32 primitive, u64 written)
{
    VertexBuffer& buffer = *stream.buffer;
    buffer.dirty_offset = stream.first * stream.stride;
    buffer.dirty_size = written * stream.stride;
    ++buffer.revision;
    if (written == 0)
        return;
    device.SetVertexStream(buffer, format);
    device.Draw(DrawOptions{primitive, written, stream.first, false});
    // One vertex on, not the whole part: the next use of this slot starts a
    // little later in it, until a part no longer fits and it starts over.
    ring.ring[ring.current % ring.count].fill_offset += stream.stride;
    ring.current = (ring.current + 1) % ring.count;
}
} // namespace orvo
