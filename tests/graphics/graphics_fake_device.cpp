/*
 * Builds a graphics device that has no OpenGL behind it, with equal render and window sizes and a
 * variable scope holding the model-view and projection matrix variables that drawing writes into.
 * The destructor clears both variable pointers and then releases that scope. The free readers copy
 * the dirty range out of a draw ring slot's vertex buffer, and DebugText turns groups of shape
 * vertices back into the debug-font characters they came from.
 */
#include "graphics_fake_device.h"

#include "orvo/graphics/graphics_debugfont.h"

#include <cmath>
#include <cstring>

using namespace orvo;

namespace graphics_test
{
FakeDevice::FakeDevice(int width, int height)
{
    GraphicsState& state = device.state;
    state.render_size[0] = width;
    state.render_size[1] = height;
    state.window_size[0] = width;
    state.window_size[1] = height;
    scope_initialise(state.variables);
    // The resolved variables are kept in the state so that ModelView and Projection can read back
    // whatever matrices a draw stored there.
    state.modelview_variable = scope_resolve(state.variables, string_make("gl_ModelViewMatrix"), 64, 4);
    state.projection_variable = scope_resolve(state.variables, string_make("gl_ProjectionMatrix"), 64, 4);
}

FakeDevice::~FakeDevice()
{
    // The pointers are cleared before the scope is released, so the state holds no pointers into
    // freed variables.
    device.state.modelview_variable = nullptr;
    device.state.projection_variable = nullptr;
    scope_release(device.state.variables);
}

const float* FakeDevice::ModelView() const
{
    // Reads the variable's data as floats, so it is valid only while this device and its scope are
    // alive.
    return static_cast<const float*>(device.state.modelview_variable->data);
}

const float* FakeDevice::Projection() const
{
    return static_cast<const float*>(device.state.projection_variable->data);
}

u64 LastSlot(const DrawBuffer& ring, u64 n)
{
    // Steps back n slots from current, wrapping round the ring: with count 8 and current 3, n = 1
    // gives (3 + 8 - 1) % 8 = 2, and n = 4 gives 7. Since n is reduced modulo count, n = 0 or n =
    // count gives current itself.
    return (ring.current + ring.count - n % ring.count) % ring.count;
}

namespace
{
template <typename Vertex>
std::vector<Vertex> DirtyVertices(const DrawBuffer& ring, u64 slot)
{
    std::vector<Vertex> vertices;
    // A ring with no slots allocated, or a slot index past its end, gives an empty vector.
    if (!ring.ring || slot >= ring.count)
        return vertices;
    const VertexBuffer& buffer = ring.ring[slot].buffer;
    // A buffer with no data, or a dirty range reaching past its capacity, also gives an empty
    // vector rather than a copy.
    if (!buffer.data || buffer.dirty_offset + buffer.dirty_size > buffer.capacity)
        return vertices;
    // Integer division drops any bytes of a partial vertex at the end of the dirty range.
    vertices.resize(buffer.dirty_size / sizeof(Vertex));
    std::memcpy(vertices.data(), buffer.data + buffer.dirty_offset, vertices.size() * sizeof(Vertex));
    return vertices;
}
} // namespace

std::vector<shape_vertex_t> ShapeVertices(const DrawBuffer& ring, u64 slot)
{
    return DirtyVertices<shape_vertex_t>(ring, slot);
}

std::vector<graph_vertex_t> GraphVertices(const DrawBuffer& ring, u64 slot)
{
    return DirtyVertices<graph_vertex_t>(ring, slot);
}

std::string DebugText(const DrawBuffer& ring, u64 slot)
{
    const std::vector<shape_vertex_t> vertices = ShapeVertices(ring, slot);
    std::string text;
    const float side = static_cast<float>(DEBUGFONT_ATLAS_SIDE);
    // Each glyph is read from six consecutive vertices, and a trailing group of fewer than six is
    // ignored.
    for (size_t i = 0; i + 6 <= vertices.size(); i += 6)
    {
        // The first vertex carries the glyph's left u and bottom v:
        // u = (16 * column + 3) / 256, v = (16 * row + 1 + 14) / 256.
        const int f = static_cast<int>(std::lround(vertices[i].u * side));
        const int e = static_cast<int>(std::lround(vertices[i].v * side)) - DEBUGFONT_HEIGHT;
        // Coordinates that are not on the 16-step glyph grid give '?' instead of a character.
        if ((f - 3) % 16 != 0 || (e - 1) % 16 != 0)
        {
            text += '?';
            continue;
        }
        text += static_cast<char>(((e - 1) / 16) * 16 + (f - 3) / 16);
    }
    return text;
}
} // namespace graphics_test
