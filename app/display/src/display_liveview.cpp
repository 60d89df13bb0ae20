// The live-view node: the frame's fit from the camera's sensor and zoom
// region, its drawing state, decoding on screen with one barcode scan per
// frame, and drags that move the camera's zoom position.
#include "app/display/display_liveview.h"

#include "app/app_actions.h"
#include "app/app_barcode.h"
#include "app/display/display_nodes.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"

#include <cmath>

namespace orvo
{
namespace
{
const rgba_t DRAG_OUTLINE = {1, 1, 0, 1};
const rgba_t PLAIN_OUTLINE = {0.8f, 0.8f, 0.8f, 1};
const rgba_t HOVER_TINT = {0.8f, 0.8f, 1, 1};
const rectangle_t NO_EXTENT = {0, 0, 0, 0};

bool finite(float value)
{
    return std::isfinite(value);
}

// The orientation the frame is shown with: the camera's as the display
// shows it. A live view never uses a picture's own.
imageorientation_t frame_orientation(const display_options_t& options, const gridcamera_t& camera)
{
    return scene_display_orientation(options, camera.orientation);
}

void camera_fit(scene_liveview_fit_t& fit, const scene_liveview_t& node, const gridcamera_t& camera,
                imageorientation_t orientation)
{
    const display_options_t& options = *node.options;
    scene_liveview_compute_fit(fit, camera.sensor_width, camera.sensor_height, camera.sensor_region,
                               node.shape.width, node.shape.height, orientation, options.viewport_size.x,
                               options.viewport_size.y);
}
} // namespace

void scene_liveview_update(scene2d_t* node, float)
{
    scene_liveview_t* liveview = static_cast<scene_liveview_t*>(node);
    display_options_t& options = *liveview->options;
    gridcamera_t* camera = liveview->camera;
    TextureGrid* frame = camera ? grid_liveview_prepare(camera) : nullptr;
    if (!frame || !frame->picture.data || frame->picture.width < 1 || frame->picture.height < 1)
    {
        liveview->shape.parts = 0;
        liveview->shape.grid = nullptr;
        liveview->extent = NO_EXTENT;
        return;
    }
    // The overlay shows the histogram of the last live view updated in a frame.
    options.histogram_camera = camera;

    shape2d_t& shape = liveview->shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXTURE_GRID | SHAPE_OUTLINE;
    shape.anchor = SHAPE_ANCHOR_CENTRE;
    shape.grid = frame;
    shape.width = static_cast<float>(frame->picture.width);
    shape.height = static_cast<float>(frame->picture.height);
    shape.textured_program = options.liveview_program;
    if (liveview->dragging)
    {
        shape.outline_colour = DRAG_OUTLINE;
        shape.tint = rgba_t{1, 1, 1, options.liveview_opacity * 0.5f};
    }
    else if (liveview->hovered)
    {
        shape.outline_colour = options.highlight_colour;
        shape.tint = rgba_t{HOVER_TINT.r, HOVER_TINT.g, HOVER_TINT.b, options.liveview_opacity};
    }
    else
    {
        shape.outline_colour = PLAIN_OUTLINE;
        shape.tint = rgba_t{1, 1, 1, options.liveview_opacity};
    }

    const imageorientation_t orientation = frame_orientation(options, *camera);
    scene_liveview_fit_t fit;
    camera_fit(fit, *liveview, *camera, orientation);
    scene_liveview_compute_matrix(liveview->local_matrix, fit, orientation, liveview->drag_offset);
    liveview->focus_offset =
        scene_liveview_focus_offset(fit, orientation, liveview->drag_offset, shape.width, shape.height);
    shape_bounds(liveview->extent, shape);
}

bool scene_liveview_visible(scene2d_t* node, GraphicsDevice& device)
{
    scene_liveview_t* liveview = static_cast<scene_liveview_t*>(node);
    if (!scene_default_visible(node, device) || !liveview->camera || !liveview->shape.grid)
        return false;
    gridcamera_t* camera = liveview->camera;
    if (!grid_liveview_decode(camera))
        return false;
    // Each decoded frame is offered to the scan once, however often it is drawn.
    const version_t* version = grid_liveview_decode_version(camera);
    if (version && (version->id != liveview->decode_version.id || version->version != liveview->decode_version.version))
    {
        liveview->decode_version = *version;
        // The grid's picture keeps its padded row length: the scan reads
        // each row where it starts.
        barcode_autoscan(liveview->shape.grid->picture, camera->name);
    }
    // Drawn, so in view: the overlay's live-view histogram is of the last
    // live view drawn (the update pass records every cell's).
    if (liveview->options)
        liveview->options->histogram_camera = camera;
    return true;
}

bool scene_liveview_hides(const scene_liveview_t& liveview, const rectangle_t& bounds)
{
    const shape2d_t& shape = liveview.shape;
    if (!liveview.enabled || !liveview.camera || !(shape.parts & SHAPE_TEXTURE_GRID) || !shape.grid ||
        shape.tint.a != 1.0f)
        return false;
    // Frames are JPEG: no alpha, or the opaque alpha of the store's RGBA slots.
    const pixelformat_t format = shape.grid->picture.format;
    if (format != PIXELFORMAT_RGB8 && format != PIXELFORMAT_RGBA8 && format != PIXELFORMAT_L8)
        return false;
    for (u64 i = 0; i < shape.grid->cells.count; ++i)
        if (!shape.grid->cells.data[i].texture)
            return false;
    // Decoded before this repaint: its visibility test will find it drawable.
    if (!grid_liveview_is_drawable(liveview.camera))
        return false;
    // The frame's own rectangle: its bounds take in its children too.
    rectangle_t frame;
    scene_transform_extent(frame, liveview.extent, liveview.world_matrix);
    return scene_rectangle_covers_pixels(frame, bounds);
}

void scene_liveview_drag(scene_object_t* node, vector2_t movement, bool final)
{
    scene_liveview_t* liveview = static_cast<scene_liveview_t*>(node);
    // The cell's world scale: the y of the world image of (1, 1). The cells
    // are scaled and moved, never turned.
    const float* cell = node->parent ? node->parent->world_matrix.m : nullptr;
    const float scale = cell ? cell[1] + cell[5] : 0;
    if (scale > 0 && finite(scale))
    {
        node->drag_offset.x += movement.x / scale;
        node->drag_offset.y -= movement.y / scale;
    }
    if (!final || !liveview->camera || !node->options)
        return;
    Actions* actions = display_options_actions(*node->options);
    if (!actions)
        return;
    scene_liveview_fit_t fit;
    camera_fit(fit, *liveview, *liveview->camera, frame_orientation(*node->options, *liveview->camera));
    const i32 dx = scene_liveview_position_step(liveview->focus_offset.x, fit.sensor_width);
    const i32 dy = scene_liveview_position_step(liveview->focus_offset.y, fit.sensor_height);
    actions->cameraLiveviewPosition(dx, dy);
}

void scene_liveview_compute_fit(scene_liveview_fit_t& fit, i32 sensor_width, i32 sensor_height, const float region[4],
                                float frame_width, float frame_height, imageorientation_t orientation,
                                float width, float height)
{
    const float left = region[0];
    const float bottom = region[1];
    const float region_width = region[2] - region[0];
    const float region_height = region[3] - region[1];
    const bool sensor_usable = sensor_width > 0 && sensor_height > 0;
    const bool region_usable = finite(left) && finite(bottom) && finite(region[2]) && finite(region[3]) &&
                               finite(region_width) && finite(region_height) && region_width > 0 &&
                               region_height > 0;
    const bool frame_usable = frame_width > 0 && frame_height > 0 && finite(frame_width) && finite(frame_height);
    if (sensor_usable && region_usable)
    {
        fit.sensor_width = static_cast<float>(sensor_width);
        fit.sensor_height = static_cast<float>(sensor_height);
        fit.region[0] = left;
        fit.region[1] = bottom;
        fit.region[2] = region[2];
        fit.region[3] = region[3];
    }
    else
    {
        // A sensor or region the camera has not reported (0 until it does,
        // and for good on bodies outside the size table) or that came
        // damaged from another computer: the frame shows the whole sensor,
        // which is as large as the frame.
        fit.sensor_width = frame_usable ? frame_width : 1;
        fit.sensor_height = frame_usable ? frame_height : 1;
        fit.region[0] = 0;
        fit.region[1] = 0;
        fit.region[2] = fit.sensor_width;
        fit.region[3] = fit.sensor_height;
    }
    const float rw = fit.region[2] - fit.region[0];
    const float rh = fit.region[3] - fit.region[1];
    fit.whole_sensor = rw == fit.sensor_width && rh == fit.sensor_height;
    fit.scale = scene_fit_scale(orientation, width, height, fit.sensor_width, fit.sensor_height);
    if (!frame_usable)
    {
        fit.scale_x = fit.scale_y = fit.offset_x = fit.offset_y = 0;
        return;
    }
    // The frame covers the region's size on the fitted sensor.
    fit.scale_x = (fit.sensor_width / frame_width) * ((rw / fit.sensor_width) * fit.scale);
    fit.scale_y = (fit.sensor_height / frame_height) * ((rh / fit.sensor_height) * fit.scale);
    if (fit.whole_sensor)
    {
        fit.offset_x = 0;
        fit.offset_y = 0;
    }
    else
    {
        fit.offset_x = (frame_width / rw) * (rw * 0.5f + fit.region[0] - fit.sensor_width * 0.5f);
        fit.offset_y = (frame_height / rh) * (rh * 0.5f + fit.region[1] - fit.sensor_height * 0.5f);
    }
}

void scene_liveview_compute_matrix(matrix4x4_t& matrix, const scene_liveview_fit_t& fit,
                                   imageorientation_t orientation, vector2_t drag)
{
    matrix_set_identity(matrix);
    matrix_apply_translation(matrix, vector3_t{fit.offset_x, fit.offset_y, 0});
    scene_apply_orientation(matrix, orientation);
    // Each of the frame's axes keeps its own scale: turned a quarter, the
    // screen's x shows the frame's y. (A frame whose shape differs from its
    // region's would otherwise be stretched in a portrait cell.)
    const bool swaps = scene_orientation_is_known(orientation) && imageorientation_swaps_xy(orientation);
    const float sx = swaps ? fit.scale_y : fit.scale_x;
    const float sy = swaps ? fit.scale_x : fit.scale_y;
    matrix_apply_scaling(matrix, vector3_t{sx, sy, 1}, vector3_t{0, 0, 0});
    matrix_apply_translation(matrix, vector3_t{drag.x, drag.y, 0});
}

vector2_t scene_liveview_focus_offset(const scene_liveview_fit_t& fit, imageorientation_t orientation,
                                      vector2_t drag, float frame_width, float frame_height)
{
    // The drag in frame pixels: the same conversion whether or not the region
    // is the whole sensor, so that a dropped frame lands where it was let go.
    const float rw = fit.region[2] - fit.region[0];
    const float rh = fit.region[3] - fit.region[1];
    const float ddx = drag.x * rw / frame_width;
    const float ddy = drag.y * rh / frame_height;
    const float u = ddx / fit.scale_x;
    const float v = ddy / fit.scale_y;
    switch (orientation)
    {
    case IMAGEORIENTATION_ROTATE270:
        return vector2_t{v, u};
    case IMAGEORIENTATION_ROTATE180:
        return vector2_t{-u, v};
    case IMAGEORIENTATION_ROTATE90:
        return vector2_t{-v, -u};
    case IMAGEORIENTATION_FLIPY:
        return vector2_t{u, v};
    case IMAGEORIENTATION_INVERSETRANSPOSE:
        return vector2_t{-v, u};
    case IMAGEORIENTATION_FLIPX:
        return vector2_t{-u, -v};
    case IMAGEORIENTATION_TRANSPOSE:
        return vector2_t{v, -u};
    default:
        // None, and any value outside 0 to 7.
        return vector2_t{u, -v};
    }
}

i32 scene_liveview_position_step(float offset, float limit)
{
    if (std::isnan(offset))
        return 0;
    // 2^30 is exact as a float and well inside an i32.
    const float most = 1073741824.0f;
    const float bound = limit > 0 && finite(limit) ? (limit < most ? limit : most) : 0;
    if (offset > bound)
        offset = bound;
    if (offset < -bound)
        offset = -bound;
    return static_cast<i32>(offset);
}
} // namespace orvo
