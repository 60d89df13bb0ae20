// A camera cell's live-view node: it draws the camera's newest live-view
// frame from the grid's frame store, placed where the camera's zoom region
// lies on its fitted sensor, decodes a frame only when the node is on screen,
// offers each newly decoded frame to the automatic barcode scan once, and
// turns a drag of the frame into a move of the camera's zoom position
// through the display's Actions. Sensor sizes and regions come from cameras
// and other computers unchecked: one that cannot place the frame (not
// positive, not finite, empty) leaves it fitted by its own size, as a frame
// of the whole sensor. Interface (OpenGL) thread only.
#pragma once

#include "app/display/display_records.h"

namespace orvo
{
// How a frame of pw x ph pixels sits in its cell.
struct scene_liveview_fit_t
{
    float sensor_width;  // the sensor as used: the camera's, or the frame's own size
    float sensor_height;
    float region[4];     // left, bottom, right, top as used, in sensor units
    bool whole_sensor;   // the region is the whole sensor
    float scale;         // display units per sensor unit of the fitted sensor
    float scale_x;       // display units per frame pixel along the frame's x and y axes
    float scale_y;
    float offset_x;      // where the region's centre lies from the sensor's, in frame pixels
    float offset_y;
};

// --- callbacks -------------------------------------------------------------------------------
// Prepares the newest frame and sets the shape, colours, transform,
// focus_offset and extent; no frame leaves the node without a part.
void scene_liveview_update(scene2d_t* node, float dt);
// On screen: decodes the newest frame (none decoded: not visible) and offers
// a frame not offered before to the automatic barcode scan.
bool scene_liveview_visible(scene2d_t* node, GraphicsDevice& device);
// Moves the frame with the mouse (in the cell's units); on release asks the
// display's Actions to move the zoom position of its selected cameras by
// focus_offset.
void scene_liveview_drag(scene_object_t* node, vector2_t movement, bool final);
// Whether the node, as its update left it, will draw an opaque frame over
// every pixel of the world rectangle: enabled, with a decoded frame handed
// out, an alpha of exactly 1 and every texture cell in place. False
// whenever that cannot be told before the node's own visibility test.
bool scene_liveview_hides(const scene_liveview_t& liveview, const rectangle_t& bounds);

// --- pieces, for the callbacks and for tests --------------------------------------------------
// The fit of a frame of frame_width x frame_height pixels shown with the
// orientation in a viewport of width x height, from the camera's sensor size
// and zoom region (left, bottom, right, top).
void scene_liveview_compute_fit(scene_liveview_fit_t& fit, i32 sensor_width, i32 sensor_height, const float region[4],
                                float frame_width, float frame_height, imageorientation_t orientation,
                                float width, float height);
// The frame's local matrix: placed at its region, oriented, scaled, moved by
// the drag (cell units).
void scene_liveview_compute_matrix(matrix4x4_t& matrix, const scene_liveview_fit_t& fit,
                                   imageorientation_t orientation, vector2_t drag);
// The drag (cell units) as a move of the camera's zoom position in sensor
// units, whose y runs down the sensor, by the orientation the frame is shown
// with; an orientation that is not known counts as None.
vector2_t scene_liveview_focus_offset(const scene_liveview_fit_t& fit, imageorientation_t orientation,
                                      vector2_t drag, float frame_width, float frame_height);
// A focus offset as the whole number sent to the camera: truncated toward 0,
// kept within -limit to limit (the sensor's size: no drag moves further), 0
// when it is not a number.
i32 scene_liveview_position_step(float offset, float limit);
} // namespace orvo
