// The display's scene on the scene graph: one root per display and, under
// it, one cell per camera with seven nodes (the cell, its latest photo, the
// background picture, the live view, a grid and the camera and photo
// labels), their set-up and release, the update, visibility and click
// callbacks of each kind but the live view's (display_liveview.h), the
// layout of cells in rows and columns, the orientation and fit of pictures,
// the choice among an image's thumbnails, and the walks that pick nodes and
// draw the diagnostics. Every node reads its display's settings through its
// options pointer; names and texts are read live from the grid's records,
// never copied. Interface (OpenGL) thread only.
#pragma once

#include "app/display/display_records.h"

namespace orvo
{
class TextureGrid;
struct pixelbuffer_t;

// --- the root ------------------------------------------------------------------------------
// Set up as the node "root" of kind 0 with scene_root_update.
void scene_root_initialise(scene_object_t& root, display_options_t* options);
void scene_root_release(scene_object_t& root);
// Zoom and pan: the focus cell (modes 0 to 2) or the middle of the layout at
// the centre of the viewport.
void scene_root_update(scene2d_t* node, float dt);

// --- a camera's nodes --------------------------------------------------------------------------
// Sets up the seven nodes under the options' root and takes one object
// reference on the camera. False when a node could not be linked (a list
// could not grow; logged): the nodes are still set up and must be released.
bool scene_camera_initialise(scene_camera_t& camera, display_options_t* options, gridcamera_t* grid_camera);
// Empties the pending path, releases the seven nodes, the cell first, and
// drops the camera reference. Safe twice.
void scene_camera_release(scene_camera_t& camera);

// --- update and visibility callbacks ----------------------------------------------------------
void scene_camera_update(scene2d_t* node, float dt);
void scene_photo_update(scene2d_t* node, float dt);
bool scene_photo_visible(scene2d_t* node, GraphicsDevice& device);
// The default draw, left out when the cell's live view will paint an opaque
// frame over every pixel of the photo (scene_liveview_hides).
void scene_photo_draw(scene2d_t* node, GraphicsDevice& device);
void scene_background_update(scene2d_t* node, float dt);
bool scene_background_visible(scene2d_t* node, GraphicsDevice& device);
void scene_grid_update(scene2d_t* node, float dt);
void scene_cameralabel_update(scene2d_t* node, float dt);
void scene_photolabel_update(scene2d_t* node, float dt);

// --- clicks ----------------------------------------------------------------------------------
// The display's camera menu for the label's camera at the screen position.
void scene_cameralabel_click(scene_object_t* node, vector2_t position);
// The display's photo menu for the photo of the photo node, if it has one.
void scene_photolabel_click(scene_object_t* node, vector2_t position);

// --- walks (scene_walk_hierarchy; the last match, the topmost, wins) ----------------------------
// user: scene_object_t**. A node with a shape part that is a label, or a live
// view whose camera has live-view zoom on, with the mouse inside its bounds.
void scene_find_clickable(scene2d_t* node, void* user);
// user: scene_object_t**. A photo, background or live-view node with a
// picture (scene_node_picture) that has a part at the centre of the viewport.
void scene_find_picture(scene2d_t* node, void* user);
// user: pixelbuffer_t**. The full-size picture of the photo, background or
// live view that has a part at the centre of the viewport.
void scene_find_image(scene2d_t* node, void* user);
// The full-size picture a photo, background or live-view node draws; null
// for other nodes and for a node that draws nothing.
const pixelbuffer_t* scene_node_picture(const scene_object_t* node);
// user: gridphoto_t**. The photo of the photo node at the centre of the viewport.
void scene_find_photo(scene2d_t* node, void* user);
// user: GraphicsDevice*. Draws every walked node's bounds, green where the
// mouse is inside, blue elsewhere.
void scene_debug_bounds(scene2d_t* node, void* user);

// --- pieces, for the callbacks and for tests -----------------------------------------------------
// The layout of count cells: ceil(sqrt(n)) columns and as many rows as they
// need, n taken as 1 when there is no camera.
void scene_layout_size(i64 count, i32& rows, i32& columns);
// Where cell index sits in a layout of rows x columns cells of width x
// height: row 0 at the top, the layout's middle at (0, 0). Fewer than one
// row or column counts as one.
vector2_t scene_cell_position(i64 index, i32 rows, i32 columns, float width, float height);
// The scale that fits a picture of picture_width x picture_height, turned
// by the orientation, into width x height: it touches the sides one way
// and is centred the other. 0 for a picture without a size.
float scene_fit_scale(imageorientation_t orientation, float width, float height, float picture_width,
                      float picture_height);
// An orientation as the display shows it: followed by the display's
// rotation, then mirrored when flip is on.
imageorientation_t scene_display_orientation(const display_options_t& options, imageorientation_t orientation);
// The picture's orientation as shown: its own when auto_rotate is on and it
// has one, else the camera's (None without a camera), as the display shows it.
imageorientation_t scene_picture_orientation(const display_options_t& options, imageorientation_t own,
                                             const gridcamera_t* camera);
// The grid to draw an image with at a size of width x height pixels on
// screen: the first thumbnail (64, 256, 1024) with pixels that is at least
// that wide or that high, else the full-size picture.
TextureGrid* scene_choose_thumbnail(image_t& image, i32 width, i32 height);
} // namespace orvo
