// The graph library and graph lines.
#include "orvo/graphics/graphics_graph.h"

#include "graphics_drawstream.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_device.h"

#include <algorithm>
#include <cstring>

namespace orvo
{
namespace
{
const u32 GRAPH_STRIDE = sizeof(graph_vertex_t);

// Constructed before main (new ids, empty); the first initialise fills them.
struct graph_library_t
{
    i32 count = 0;
    VertexFormat format;
    DrawBuffer ring;
};
graph_library_t library;

// The sample as drawn: its reciprocal if asked, within 0 .. maximum.
float plotted(const graph_t& graph, float sample)
{
    float value = graph.reciprocal ? 1.0f / sample : sample;
    if (!(value > 0))
        return 0;
    return std::min(value, graph.maximum);
}
} // namespace

bool graph_library_initialise()
{
    if (!drawing_library_first(library.count))
        return true;
    shape_library_initialise();
    library.format.Begin();
    library.format.AddElement(3, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_POSITION);
    library.format.AddElement(4, VertexElement::TYPE_UNSIGNED_BYTE, VertexElement::SEMANTIC_COLOUR);
    library.format.End();
    // A context that kept the format's copy from an earlier life reads it again.
    ++library.format.revision;
    library.ring.Initialise(GRAPH_RING_VERTICES * GRAPH_STRIDE, GRAPH_RING_SLOTS);
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "graph library initialised");
    return true;
}

void graph_library_release()
{
    if (!drawing_library_last(library.count))
        return;
    shape_library_release();
    library.ring.Release();
    library.format.Clear();
    log_write(LOGLEVEL_INFO, LOGMODULE_GENERAL, "graph library released");
}

i32 graph_library_count()
{
    return library.count;
}

const DrawBuffer& graph_library_ring()
{
    return library.ring;
}

void graph_clear(graph_t& graph)
{
    shape_clear(graph.shape);
    graph.position = 0;
    graph.count = 0;
    graph.reciprocal = false;
    graph.maximum = 1.0f;
    graph.colour = rgba_t{1, 1, 1, 1};
}

void graph_draw(GraphicsDevice& device, const graph_t& graph, float x, float y)
{
    shape_draw(device, graph.shape, x, y);
    rectangle_t b;
    shape_bounds(b, graph.shape);

    const u64 ring_size = graph.samples ? graph.ring_size : 0;
    const u64 m = std::min(graph.count, ring_size);
    // One sample is a level, not a point: it needs a second vertex.
    const u64 vertices = m == 1 ? 2 : m;
    drawstream_t stream;
    if (!drawstream_reserve(library.ring, vertices, GRAPH_STRIDE, stream))
        return;

    u8 colour[4];
    drawing_colour_bytes(graph.colour, colour);
    const float width = b.x1 - b.x0;
    const float height = b.y1 - b.y0;
    // A maximum of 0 would divide by 0: every sample then sits at the bottom.
    const float scale = graph.maximum > 0 ? height / graph.maximum : 0;
    const float step = m > 1 ? width / static_cast<float>(m - 1) : width;
    graph_vertex_t* out = reinterpret_cast<graph_vertex_t*>(stream.vertices);
    // The m samples before the position, oldest first; the position reduced
    // first so that no sum can wrap.
    const u64 start = m ? (graph.position % ring_size + ring_size - m) : 0;
    for (u64 j = 0; j < vertices; ++j)
    {
        const float sample = graph.samples[(start + std::min(j, m - 1)) % ring_size];
        graph_vertex_t& vertex = out[j];
        vertex.x = b.x0 + static_cast<float>(j) * step;
        vertex.y = b.y0 + plotted(graph, sample) * scale;
        vertex.z = 0;
        std::memcpy(vertex.colour, colour, 4);
    }
    drawstream_submit(device, library.ring, library.format, stream, PRIMITIVE_LINE_STRIP, vertices);
}
} // namespace orvo
