// Histogram meshes: the vertex format, curves built from a histogram and
// drawn added over their panel.
#include "orvo/graphics/graphics_histogrammesh.h"

#include "graphics_gl.h"
#include "graphics_drawstream.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_device.h"

#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
const u32 HISTOGRAM_STRIDE = sizeof(histogram_vertex_t);
// Half a pixel and a little: the curves sit on pixel centres of the panel.
const float OFFSET = 0.625f;

const u8 dark_colours[3][4] = {{153, 25, 25, 255}, {25, 153, 25, 255}, {25, 25, 153, 255}};
const u8 bright_colours[3][4] = {{255, 25, 25, 255}, {25, 255, 25, 255}, {25, 25, 255, 255}};

// Constructed before main (a new id, empty); the first initialise fills it.
struct histogram_mesh_library_t
{
    i32 count = 0;
    VertexFormat format;
};
histogram_mesh_library_t library;

void put(histogram_vertex_t& vertex, float x, float y, const u8 colour[4])
{
    vertex.x = x;
    vertex.y = y;
    std::memcpy(vertex.colour, colour, 4);
}

bool has_room(const VertexBuffer& buffer, u32 vertices)
{
    return buffer.data && buffer.capacity >= static_cast<u64>(vertices) * HISTOGRAM_STRIDE;
}
} // namespace

histogram_mesh_t::histogram_mesh_t() : histogram_id(0), generation(0)
{
    shape_clear(panel);
}

histogram_mesh_t::~histogram_mesh_t()
{
}

bool histogram_mesh_library_initialise()
{
    if (!drawing_library_first(library.count))
        return true;
    library.format.Begin();
    library.format.AddElement(2, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_POSITION);
    library.format.AddElement(4, VertexElement::TYPE_UNSIGNED_BYTE, VertexElement::SEMANTIC_COLOUR);
    library.format.End();
    // A context that kept the format's copy from an earlier life reads it again.
    ++library.format.revision;
    return true;
}

void histogram_mesh_library_release()
{
    if (!drawing_library_last(library.count))
        return;
    library.format.Clear();
}

i32 histogram_mesh_library_count()
{
    return library.count;
}

void histogram_mesh_initialise(histogram_mesh_t& mesh)
{
    mesh.histogram_id = 0;
    mesh.generation = 0;
    shape_clear(mesh.panel);
    mesh.panel.parts = SHAPE_FILL | SHAPE_OUTLINE;
    mesh.panel.anchor = SHAPE_ANCHOR_LEFT_BOTTOM;
    mesh.panel.width = static_cast<float>(HISTOGRAM_MESH_WIDTH);
    mesh.panel.height = static_cast<float>(HISTOGRAM_MESH_HEIGHT);
    mesh.panel.fill_colour = rgba_t{0.1f, 0.1f, 0.1f, 0.85f};
    mesh.panel.outline_colour = rgba_t{0.4f, 0.4f, 0.4f, 0.7f};
    // The buffers' memory is taken by the first histogram computed: every
    // view and every camera tile has meshes, and most never show one.
}

void histogram_mesh_release(histogram_mesh_t& mesh)
{
    for (int c = 0; c < 3; ++c)
    {
        mesh.outlines[c].Release();
        mesh.areas[c].Release();
    }
    mesh.histogram_id = 0;
    mesh.generation = 0;
}

void histogram_mesh_compute(histogram_mesh_t& mesh, const histogram_t& histogram)
{
    if (mesh.histogram_id == histogram.object_id && mesh.generation == histogram.generation)
        return;
    mesh.histogram_id = histogram.object_id;
    mesh.generation = histogram.generation;
    // Without a count above 0 the scale would be infinite and every vertex
    // NaN: such a histogram (a picture that is not RGB8 or RGBA8, or none)
    // draws flat.
    const float maximum = histogram.maximum;
    const bool counted = maximum > 0 && std::isfinite(maximum);
    const float scale = counted ? static_cast<float>(HISTOGRAM_MESH_HEIGHT) / std::sqrt(maximum) : 0.0f;
    for (int c = 0; c < 3; ++c)
    {
        VertexBuffer& outline = mesh.outlines[c];
        VertexBuffer& area = mesh.areas[c];
        if (!has_room(outline, HISTOGRAM_MESH_OUTLINE_VERTICES))
            outline.Initialise(HISTOGRAM_MESH_OUTLINE_VERTICES * HISTOGRAM_STRIDE);
        if (!has_room(area, HISTOGRAM_MESH_AREA_VERTICES))
            area.Initialise(HISTOGRAM_MESH_AREA_VERTICES * HISTOGRAM_STRIDE);
        if (!has_room(outline, HISTOGRAM_MESH_OUTLINE_VERTICES) || !has_room(area, HISTOGRAM_MESH_AREA_VERTICES))
            continue;
        histogram_vertex_t* line = reinterpret_cast<histogram_vertex_t*>(outline.data);
        histogram_vertex_t* fill = reinterpret_cast<histogram_vertex_t*>(area.data);
        const float* bins = histogram.channels[c].bins;
        for (u32 k = 0; k < HISTOGRAM_BINS; ++k)
        {
            // A bin outside 0 .. maximum (a record not made by
            // histogram_compute) stays on the panel.
            float bin = bins[k];
            if (!(bin > 0))
                bin = 0;
            if (counted && bin > maximum)
                bin = maximum;
            const float x = static_cast<float>(k) + OFFSET;
            const float y = std::sqrt(bin) * scale + OFFSET;
            put(line[k], x, y, bright_colours[c]);
            put(fill[2 * k], x, y, dark_colours[c]);
            put(fill[2 * k + 1], x, OFFSET, dark_colours[c]);
        }
        outline.dirty_offset = 0;
        outline.dirty_size = outline.capacity;
        area.dirty_offset = 0;
        area.dirty_size = area.capacity;
        ++outline.revision;
        ++area.revision;
    }
}

void histogram_mesh_draw(GraphicsDevice& device, histogram_mesh_t& mesh, float x, float y)
{
    // The anchor names where (x, y) lies on the panel; the curves are built
    // from its bottom-left corner.
    const u32 anchor = mesh.panel.anchor;
    if (!(anchor & SHAPE_ANCHOR_LEFT))
        x -= (anchor & SHAPE_ANCHOR_RIGHT) ? HISTOGRAM_MESH_WIDTH : HISTOGRAM_MESH_WIDTH / 2;
    if (!(anchor & SHAPE_ANCHOR_BOTTOM))
        y -= (anchor & SHAPE_ANCHOR_TOP) ? HISTOGRAM_MESH_HEIGHT : HISTOGRAM_MESH_HEIGHT / 2;
    // The panel's model-view and projection also place the curves.
    shape2d_t panel = mesh.panel;
    panel.anchor = SHAPE_ANCHOR_LEFT_BOTTOM;
    shape_draw(device, panel, x, y);
    if (mesh.histogram_id == 0)
        return; // the buffers hold nothing yet
    if (library.count <= 0)
    {
        // Without the format the curves' vertices would feed nothing.
        log_write(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Histogram mesh drawn while its library is not initialised");
        return;
    }

    // The three channels add up where they overlap.
    if (device.started)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    for (int c = 0; c < 3; ++c)
    {
        if (!has_room(mesh.areas[c], HISTOGRAM_MESH_AREA_VERTICES) ||
            !has_room(mesh.outlines[c], HISTOGRAM_MESH_OUTLINE_VERTICES))
            continue;
        device.SetVertexStream(mesh.areas[c], library.format);
        device.Draw(DrawOptions{PRIMITIVE_TRIANGLE_STRIP, HISTOGRAM_MESH_AREA_VERTICES, 0, false});
    }
    for (int c = 0; c < 3; ++c)
    {
        if (!has_room(mesh.areas[c], HISTOGRAM_MESH_AREA_VERTICES) ||
            !has_room(mesh.outlines[c], HISTOGRAM_MESH_OUTLINE_VERTICES))
            continue;
        device.SetVertexStream(mesh.outlines[c], library.format);
        device.Draw(DrawOptions{PRIMITIVE_LINE_STRIP, HISTOGRAM_MESH_OUTLINE_VERTICES, 0, false});
    }
    if (device.started)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
} // namespace orvo
