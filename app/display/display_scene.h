// The display's retained 2D scene graph: scene2d_t nodes with a local and a
// world transform, a local extent and a world bounding rectangle, one shape
// and three callbacks (update, draw, visible). Nodes are embedded in their
// owners; the graph links them but never allocates or frees a node, and a
// pass over it allocates nothing (only a children list that outgrows its
// room does). It knows nothing of cameras: display_nodes.h builds the
// display's cells on it. Interface (OpenGL) thread only; no locks.
#pragma once

#include "orvo/core/core_stringid.h"
#include "orvo/core/core_vector.h"
#include "orvo/graphics/graphics_matrix.h"
#include "orvo/graphics/graphics_shape.h"

namespace orvo
{
class GraphicsDevice;
struct scene2d_t;

// Room a new node's children list starts with.
const u64 SCENE_CHILDREN_CAPACITY = 4;

// Called first in the update pass: sets the local matrix, shape and extent;
// may enable or disable children or move them to another parent.
typedef void (*scene_update_fn_t)(scene2d_t* node, float dt);
typedef void (*scene_draw_fn_t)(scene2d_t* node, GraphicsDevice& device);
// The draw pass's visibility test; false skips the node and its children.
typedef bool (*scene_visible_fn_t)(scene2d_t* node, GraphicsDevice& device);
typedef void (*scene_walk_fn_t)(scene2d_t* node, void* user);

struct scene2d_t
{
    bool enabled;          // true; a disabled child is skipped by every pass and by its parent's bounds
    bool visible;          // true; the last visibility test of the draw pass
    bool translation_only; // false; the world matrix keeps only the translation (labels keep their pixel size)
    bool draws_shape;      // false; draw_fn, not the default, draws the shape under the world matrix or
                           // nothing, so the batched pass may move it as it moves default draws
    stringid_t name;       // empty; for logs and picking messages
    matrix4x4_t local_matrix; // identity; relative to the parent
    matrix4x4_t world_matrix; // identity; set by the update pass
    rectangle_t extent;    // zero; the node's own drawing in local units, normally the shape's bounds
    rectangle_t bounds;    // zero; the transformed extent united with the enabled children's bounds
    shape2d_t shape;       // cleared (no parts); what the default draw draws
    scene2d_t* parent;     // null; not owned
    scene_update_fn_t update_fn;   // scene_default_update
    scene_draw_fn_t draw_fn;       // scene_default_draw
    scene_visible_fn_t visible_fn; // scene_default_visible
    vector_t<scene2d_t*> children; // not owned; drawing and picking order
};

// --- lifecycle -------------------------------------------------------------------------
// Every field at the value its comment gives, with room for 4 children. A
// list that cannot be allocated is logged by the heap and left with no room.
void scene_initialise(scene2d_t& node);
// Detaches the node from its parent, empties its name and frees its children
// list (the children keep pointing at it as their parent: owners release
// every node they embed). Safe twice.
void scene_release(scene2d_t& node);
// The name made from a printf format, for nodes named after their camera.
void scene_set_name(scene2d_t& node, const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);

// --- links -----------------------------------------------------------------------------
// Appends the child to the parent's children after taking it from its old
// parent; nothing happens when the parent is its parent already. False when
// the list cannot grow (logged by the heap): the child is then in no list
// and has no parent.
bool scene_add_child(scene2d_t& parent, scene2d_t& child);
// Removes every occurrence of the child, keeping the order of the rest, and
// clears its parent.
void scene_remove_child(scene2d_t& parent, scene2d_t& child);

// --- passes ----------------------------------------------------------------------------
// The node's update, its world matrix from the parent's, its bounds, then
// each enabled child in order; the node itself is updated even when it is
// disabled.
void scene_update_hierarchy(scene2d_t& node, const matrix4x4_t& parent_world, float dt);
// Nothing for a disabled node (its visible flag keeps its value); otherwise
// the visibility test, stored, and when it passes the node's draw and then
// each child's pass: later siblings draw over earlier ones.
void scene_draw_hierarchy(scene2d_t& node, GraphicsDevice& device);
// fn(node, user), then each enabled child depth first; the node passed in is
// visited whether it is enabled or not.
void scene_walk_hierarchy(scene2d_t& node, scene_walk_fn_t fn, void* user);

// --- the batched draw pass ------------------------------------------------------------------
// A node the batched pass draws: what it draws with and the pixels it may touch.
struct scene_drawitem_t
{
    scene2d_t* node;
    const void* texture; // the one texture and program of the node's draw; for a node that
    const void* program; // draws with several, or with a draw of its own, the node itself
    bool barrier;        // a draw of its own: kept in place before and after every other
    bool drawn;
    i32 box[4];          // first and last column, first and last row it may touch
    u32 sharing;         // items of the frame that draw with the same texture and program
    u32 waiting;         // earlier items it overlaps that are not drawn yet
};

// The pass's list, kept from frame to frame so that it allocates only
// while it grows.
struct scene_drawlist_t
{
    vector_t<scene_drawitem_t> items;
};

void scene_drawlist_initialise(scene_drawlist_t& list);
void scene_drawlist_release(scene_drawlist_t& list);
// The draw pass of scene_draw_hierarchy (the same visibility tests in the
// same order), its draws then made in an order that changes texture and
// program less often: a node is drawn only after every earlier node whose
// pixels it may share, so the picture is the one the hierarchy's order
// gives. Nodes that draw with one texture go together (a display's labels
// and outlines, all through the label font) once the nodes that draw with
// a texture of their own (its photos) have let them. A node of a kind
// whose draw is its own is drawn where the hierarchy draws it.
void scene_draw_batched(scene2d_t& root, GraphicsDevice& device, scene_drawlist_t& list);
// The pixels a node's drawing may touch, drawn with the node's world
// matrix; false when they cannot be told (a draw of its own, a position
// that is not finite).
bool scene_node_pixels(const scene2d_t& node, i32 box[4]);

// --- default callbacks -----------------------------------------------------------------
void scene_default_update(scene2d_t* node, float dt);
// The shape under the world matrix, when it has any part.
void scene_default_draw(scene2d_t* node, GraphicsDevice& device);
// scene_bounds_visible of the node's bounds in the device's render size.
bool scene_default_visible(scene2d_t* node, GraphicsDevice& device);

// --- pieces, for the callbacks and for tests -------------------------------------------------
// True when the bounds overlap the viewport [0, width] x [0, height] with a
// positive width and height: touching an edge only is not visible.
bool scene_bounds_visible(const rectangle_t& bounds, float width, float height);
// The device's render size (the frame's viewport) as floats.
void scene_viewport_size(const GraphicsDevice& device, float& width, float& height);
// x1 > x0 and y1 > y0: only such bounds count in a parent's.
bool scene_rectangle_has_area(const rectangle_t& rectangle);
// True when every pixel a shape drawn over inner fills (a pixel whose centre
// lies inside, shapes landing SHAPE_PIXEL_OFFSET up and right) is one that
// a shape drawn over outer fills too. Sure answers only: an edge within a
// 64th of a pixel of a pixel centre, where rounding in the renderer could
// decide either way, counts against it. True for an inner that fills none.
bool scene_rectangle_covers_pixels(const rectangle_t& outer, const rectangle_t& inner);
// True when the point lies inside the rectangle, edges included.
bool scene_rectangle_contains(const rectangle_t& rectangle, float x, float y);
// The smallest rectangle around the extent's two corners (x0, y0) and
// (x1, y1) transformed by the matrix (exact for scales, translations,
// quarter turns and mirrors, which is all the display uses).
void scene_transform_extent(rectangle_t& out, const rectangle_t& extent, const matrix4x4_t& matrix);
} // namespace orvo
