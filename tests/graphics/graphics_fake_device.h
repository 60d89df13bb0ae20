// A rendering device without OpenGL for the drawing tests that need no
// display: never started, so its draws are checked and counted but sent
// nowhere, yet it has a render size and the matrix variables drawing writes.
// Also readers of what drawing streamed into the shape and graph rings.
#pragma once

#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_shape.h"

#include <string>
#include <vector>

namespace graphics_test
{
class FakeDevice
{
public:
    explicit FakeDevice(int width = 320, int height = 240);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    const float* ModelView() const;
    const float* Projection() const;

    orvo::GraphicsDevice device;
};

// The slot of a ring that the n-th last draw went into (1: the last).
orvo::u64 LastSlot(const orvo::DrawBuffer& ring, orvo::u64 n = 1);
// The vertices the last draw into a slot wrote: its buffer's dirty range.
std::vector<orvo::shape_vertex_t> ShapeVertices(const orvo::DrawBuffer& ring, orvo::u64 slot);
std::vector<orvo::graph_vertex_t> GraphVertices(const orvo::DrawBuffer& ring, orvo::u64 slot);
// The characters of debug-font text drawn into a text-ring slot, read back
// from each glyph's texture coordinates ('?' for a group that is no glyph).
std::string DebugText(const orvo::DrawBuffer& ring, orvo::u64 slot);
} // namespace graphics_test
