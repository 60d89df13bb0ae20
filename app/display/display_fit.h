// Fit and 1:1 of a display, shared by every host of one (the display tab,
// extra display windows and the camera tiles): fit brings the whole layout
// of the display's mode back into view; 1:1 shows the picture at the centre
// of the view at one picture pixel per device pixel, as the picture is shown
// (its orientation, the display's rotation and flip, the cell's padding).
// Interface (OpenGL) thread only.
#pragma once

#include "orvo/colour/colour_orientation.h"

namespace orvo
{
class Display;
class GLWidget;
struct scene_object_t;

// Pan back to the centre and the zoom at which the mode's layout fits.
void display_fit(Display& display);

// The zoom at which a picture of picture_width x picture_height pixels,
// turned by the orientation and fitted into cells of width x height device
// pixels that are scaled by cell_scale, shows one picture pixel per device
// pixel. 0 when any size or the scale is not positive and finite.
float display_actual_size_zoom(float width, float height, float picture_width, float picture_height,
                               imageorientation_t orientation, float cell_scale);

// The photo, background or live-view node whose picture is at the centre of
// the view, else the focus camera's photo node while it holds a picture;
// null when no picture is visible.
scene_object_t* display_visible_picture(Display& display);

// Sets the display's zoom to 1:1 for its visible picture. The cell size is
// the view's size in device pixels (its pixel ratio applied), or the
// display's last viewport without a view. False, the zoom unchanged, when
// no picture is visible or the sizes give no zoom.
bool display_actual_size(Display& display, const GLWidget* view);
} // namespace orvo
