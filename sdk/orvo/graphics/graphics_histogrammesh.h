// Meshes that draw an RGB histogram as three translucent curves added over a
// 256 x 100 panel: per channel a filled area (a triangle strip of 512
// vertices) in a dark colour and an outline (a line strip of 256) in a bright
// one, bin heights following the square root of the counts. The display and
// the live-view frame store keep one mesh per shown histogram and rebuild it
// only when the histogram's (id, generation) pair moved. The mesh library
// holds only the vertex format; the panel is a shape, so whoever draws a
// mesh keeps the shape library initialised. The interface (OpenGL) thread
// only.
#pragma once

#include "orvo/colour/colour_histogram.h"
#include "orvo/graphics/graphics_shape.h"

namespace orvo
{
const int HISTOGRAM_MESH_WIDTH = 256;
const int HISTOGRAM_MESH_HEIGHT = 100;
const u32 HISTOGRAM_MESH_OUTLINE_VERTICES = 256;
const u32 HISTOGRAM_MESH_AREA_VERTICES = 512;

// One vertex of a curve: position and colour bytes, red first.
struct histogram_vertex_t
{
    float x, y;
    u8 colour[4];
};
static_assert(sizeof(histogram_vertex_t) == 12, "the histogram format's stride");

struct histogram_mesh_t
{
    // Six vertex buffers with new ids and no memory.
    histogram_mesh_t();
    ~histogram_mesh_t();
    histogram_mesh_t(const histogram_mesh_t&) = delete;
    histogram_mesh_t& operator=(const histogram_mesh_t&) = delete;

    i32 histogram_id; // of the histogram last computed into the mesh; 0: none yet
    i32 generation;
    shape2d_t panel;  // 256 x 100 background, fill and outline
    VertexBuffer outlines[3]; // red, green, blue: 256 vertices
    VertexBuffer areas[3];    // red, green, blue: 512 vertices
};

// --- the library ---------------------------------------------------------------------
// Counted; the first call builds the vertex format. Always true.
bool histogram_mesh_library_initialise();
void histogram_mesh_library_release();
i32 histogram_mesh_library_count();

// --- meshes --------------------------------------------------------------------------
// No histogram yet and the panel's defaults; the six buffers keep what
// memory they have (none for a new mesh).
void histogram_mesh_initialise(histogram_mesh_t& mesh);
// Frees the six buffers; their OpenGL copies go to the dispose lists.
void histogram_mesh_release(histogram_mesh_t& mesh);
// Rebuilds the curves when the histogram's (id, generation) pair is not the
// mesh's, scaled so that the largest bin reaches the top of the panel; the
// buffers get their memory the first time. A buffer whose memory cannot be
// allocated (logged) leaves its channel out of the mesh. A
// histogram whose maximum is 0 (no pixels counted, or a picture that is not
// RGB8 or RGBA8) gives flat curves at the bottom.
void histogram_mesh_compute(histogram_mesh_t& mesh, const histogram_t& histogram);
// Draws the panel with its anchor at (x, y), then the curves added on top of
// it (areas first, then outlines). A mesh not yet computed draws the panel only.
void histogram_mesh_draw(GraphicsDevice& device, histogram_mesh_t& mesh, float x, float y);
} // namespace orvo
