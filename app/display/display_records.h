// The records a display's parts share: display_options_t (the settings,
// view state and per-frame resources of one display, embedded in it and
// read or written by its scene nodes, overlay, input handler, host widgets
// and options popup), the scene-node records built on the scene graph
// (scene_object_t and the members of scene_camera_t, one camera's seven
// nodes) and the one function that turns a picture orientation into a
// transform. Records hold pointers they do not own: grid records stay the
// grid's, images the image server's, menus and programs their host's.
// Interface (OpenGL) thread only.
#pragma once

#include "app/app_options.h"
#include "app/display/display_labeltext.h"
#include "app/display/display_scene.h"
#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_version.h"

class QWidget;

namespace orvo
{
class Actions;
class CameraMenu;
class PhotoMenu;
class Program;
struct font_t;
struct gridcamera_t;
struct gridphoto_t;
struct image_t;
struct display_options_t;
struct scene_object_t;

// What a node is, in the scene_object_t record.
enum scene_kind_t : i32
{
    SCENE_KIND_ROOT = 0,
    SCENE_KIND_CELL = 1,
    SCENE_KIND_PHOTO = 2,
    SCENE_KIND_BACKGROUND = 3,
    SCENE_KIND_LIVEVIEW = 4,
    SCENE_KIND_GRID = 5,
    SCENE_KIND_CAMERA_LABEL = 6,
    SCENE_KIND_PHOTO_LABEL = 7,
};

// Movement in device pixels with Qt's downward y; final once the button is
// released.
typedef void (*scene_drag_fn_t)(scene_object_t* node, vector2_t movement, bool final);
// Position in global screen coordinates.
typedef void (*scene_click_fn_t)(scene_object_t* node, vector2_t position);

// A display node: the graph's node followed by what every display node has.
struct scene_object_t : scene2d_t
{
    i32 kind;                   // scene_kind_t
    display_options_t* options; // of the display the node belongs to; not owned
    bool hovered;               // the mouse rests over it (set by the input handler)
    bool dragging;              // it is being dragged (set by the input handler)
    vector2_t drag_offset;      // drag movement in cell units; (0, 0) when a drag starts and ends
    scene_drag_fn_t drag_fn;    // null: cannot be dragged
    scene_click_fn_t click_fn;  // null: a click does nothing
};

struct scene_cell_t : scene_object_t
{
    i32 cell_index;       // the camera's row in the display's sorted camera list
    gridcamera_t* camera; // holds one object reference
};

struct scene_photo_t : scene_object_t
{
    gridphoto_t* gridphoto; // the photo the cell shows or is about to show
    image_t* image;         // the loaded picture, owned through the cell's image client
    u64 load_start;         // microseconds; 0 when no load is awaited
};

struct scene_background_t : scene_object_t
{
    gridcamera_t* camera;
};

struct scene_liveview_t : scene_object_t
{
    gridcamera_t* camera;
    vector2_t focus_offset;   // the present drag as a move of the camera's zoom position
    version_t decode_version; // the stamp of the last frame offered to the barcode scan
};

struct scene_cameralabel_t : scene_object_t
{
    gridcamera_t* camera;
    display_labeltext_t text; // the camera's name as drawn
};

struct scene_photolabel_t : scene_object_t
{
    scene_photo_t* photo_node; // the photo member of the same camera
    display_labeltext_t text;  // the photo's name as drawn
};

// One camera's nodes, embedded by value, and the cell's review state (written
// by the camera display, read by the cell update).
struct scene_camera_t
{
    scene_cell_t cell;
    scene_photo_t photo;
    scene_background_t background;
    scene_liveview_t liveview;
    scene_object_t grid;
    scene_cameralabel_t camera_label;
    scene_photolabel_t photo_label;
    u64 review_start;    // microseconds; 0 when no review runs
    u64 review_duration; // microsecond ticks
    stringid_t pending_path; // a photo file whose loading waits until its node is on screen; empty when none
};

// The initial value is in each comment; a zeroed record becomes these
// through display_options_initialise.
struct display_options_t
{
    vector2_t mouse_position;  // (0, 0); device pixels, origin bottom-left
    float device_pixel_ratio;  // 1.0; copied each frame by the host
    vector2_t viewport_size;   // (0, 0); W and H in device pixels, set by the render
    bool flip;                 // false; mirror pictures and live views horizontally
    imageorientation_t rotation; // None; combined with every picture's orientation
    vector3_t pan;             // (0, 0, 0); view offset in layout units (z stays 0)
    float zoom;                // 1.0
    float zoom_fit;            // 1.0; the zoom at which the mode's layout fits
    float zoom_out_factor;     // 5.0; zoom_min = zoom_fit / zoom_out_factor
    float zoom_limit;          // 40.0; copied into zoom_max
    float zoom_min;            // 0.2; lower bound of drag zoom
    float zoom_max;            // 40.0; upper bound of drag zoom
    float liveview_opacity;    // 1.0; alpha of live-view frames
    float brightness;          // 1.0; live-view brightness factor
    bool show_photos;          // true; computed each frame: false in Multiple Liveview
    bool show_grid;            // false; grid lines over the picture in front
    bool show_highlights;      // false; pulse clipped pixels
    bool show_histogram;       // true
    bool show_background;      // false; background picture behind the live view
    bool show_outlines;        // true; faint outline around each cell
    bool show_labels;          // true; camera and photo labels
    bool show_overlay;         // true; histograms and status text
    bool liveview_wheel;       // false; the wheel steps live-view focus instead of zooming ("liveviewWheel")
    bool fade_between_loads;   // true; fade the shown photo while the next is awaited ("fadeBetweenLoads")
    bool auto_rotate;          // true; use a picture's own orientation when it has one ("autoRotate")
    gridphoto_t* recent_photo; // null; the last photo handed to the display to view
    gridcamera_t* focus_camera; // null; the camera whose cell is centred in modes 0 to 2
    i64 focus_index;           // 0; the row of the focus camera's cell
    i32 rows;                  // 1; layout rows
    i32 columns;               // 1; layout columns
    float cell_scale;          // 0.9; scale of each cell's content inside its slot
    i32 cell_padding;          // 10; percent of padding around cells ("cellPadding")
    i32 review_time;           // 2; seconds a new photo shows in front of the live view ("reviewTime")
    i32 grid_rows;             // 10 ("gridRows")
    i32 grid_columns;          // 10 ("gridColumns")
    rgba_t background_colour;  // (0, 0, 0, 1); the clear colour ("backgroundColour")
    rgba_t grid_colour;        // (1, 1, 1, 1) ("gridColour")
    rgba_t highlight_colour;   // (85, 135, 245, 255) / 255; hovered labels and live views
    displaymode_t mode;        // Recent Photo
    scene_object_t root;       // the node "root", set up by scene_root_initialise
    image_t* histogram_image;  // null; per frame: the photo whose histogram the overlay draws
    gridphoto_t* histogram_photo; // null; per frame: the grid photo of that cell, whose name the overlay shows
    image_t* background_image; // null; the loaded background picture
    gridcamera_t* histogram_camera; // null; per frame: the camera whose live-view histogram the overlay draws
    Program* photo_program;    // null; per frame: the shader for photos
    Program* liveview_program; // null; per frame: the shader for live views
    font_t* label_font;        // null; the labels' font
    CameraMenu* camera_menu;   // null; what a camera-label click opens; set by the host, or made by the first click
    PhotoMenu* photo_menu;     // null; what a photo-label click opens; the same
    Actions* menu_actions;     // null; with menu_parent, what the first click makes a missing menu on
    QWidget* menu_parent;      // null; that menu's parent, whose host deletes it with the display
    Actions* actions;          // null: the application-wide one; what live-view drags and the focus wheel act on
    i32 render_context;        // 0; the OpenGL context (device serial) the display last drew with
    u64 render_time;           // 0; when the display last drew (microsecond ticks)
    i64 storage_budget;        // 0; texture bytes the photos taken before and in the next frame may still make new
};

// --- display options ---------------------------------------------------------------------
// Every field at its initial value and the root set up (scene_root_initialise).
void display_options_initialise(display_options_t& options);
// Releases the root; the pointers are not owned and are only cleared.
void display_options_release(display_options_t& options);
// The Actions the display's drags and focus wheel act on: its own, else
// the application's (null when there is no application).
Actions* display_options_actions(const display_options_t& options);

// --- orientation -------------------------------------------------------------------------
// True for the eight orientations 0 to 7; anything else (8 "unknown",
// negative values, values from another computer) counts as None.
bool scene_orientation_is_known(imageorientation_t orientation);
// Applies the orientation to the matrix, after what it holds: a quarter turn
// (Rotate90) takes (1, 0) to (0, -1), Rotate270 the other way, Transpose
// takes (x, y) to (y, x) and InverseTranspose to (-y, -x); an orientation
// that is not known changes nothing.
void scene_apply_orientation(matrix4x4_t& matrix, imageorientation_t orientation);
} // namespace orvo
