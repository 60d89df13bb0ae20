// Line graphs of a ring of float samples, drawn over a shape that serves as
// their panel: the performance overlay's frame, update and render times.
// The graph library (one vertex format, one ring of 4 slots of 1,024
// vertices) is reference-counted and holds the shape library while it lives.
// A graph_t is the caller's value; its samples stay the caller's. The
// interface (OpenGL) thread only.
#pragma once

#include "orvo/graphics/graphics_shape.h"

namespace orvo
{
const u32 GRAPH_RING_VERTICES = 1024;
const u32 GRAPH_RING_SLOTS = 4;

struct graph_t
{
    shape2d_t shape;       // drawn behind the line; its size and anchor place the line
    u64 position;          // ring index: the graph shows the samples just before it
    u64 count;             // how many samples to show
    const float* samples;  // the caller's ring
    u64 ring_size;         // samples in the ring
    bool reciprocal;       // plot 1 / sample
    float maximum;         // the value at the top of the shape
    rgba_t colour;         // of the line
};

// One vertex of a graph line: position and colour bytes, red first.
struct graph_vertex_t
{
    float x, y, z;
    u8 colour[4];
};
static_assert(sizeof(graph_vertex_t) == 16, "the graph format's stride");

// --- the library ---------------------------------------------------------------------
// Counted; the first call takes a shape-library reference, builds the format
// and the ring. Always true.
bool graph_library_initialise();
void graph_library_release();
i32 graph_library_count();
// The ring, for tests that check what was streamed.
const DrawBuffer& graph_library_ring();

// --- graphs --------------------------------------------------------------------------
// The shape as shape_clear, position and count 0, not reciprocal, maximum
// 1, colour white; samples and ring size are left as they are.
void graph_clear(graph_t& graph);
// Draws the shape at (x, y), then min(count, ring size) samples ending just
// before the position, oldest first, left to right across the shape's width,
// each clamped to 0 .. maximum (anything not above 0, NaN included, is 0).
// One sample is drawn flat across the width; a maximum not above 0 draws
// every sample at the bottom. More than 1,024 samples do not fit a ring
// slot: the line is skipped with "DrawBuffer is not big enough".
void graph_draw(GraphicsDevice& device, const graph_t& graph, float x, float y);
} // namespace orvo
