// The display options' initial values and release, the Actions a display
// acts through, and orientations as transforms.
#include "app/display/display_records.h"

#include "app/app_lumivane.h"
#include "app/display/display_nodes.h"

#include <cmath>

namespace orvo
{
namespace
{
// What the display only points at: records of the grid, the image and font
// servers, and the host's programs, menus and Actions.
void clear_pointers(display_options_t& options)
{
    // The fields are only set to null here; nothing they point at is released or freed.
    options.recent_photo = nullptr;
    options.focus_camera = nullptr;
    options.histogram_image = nullptr;
    options.histogram_photo = nullptr;
    options.background_image = nullptr;
    options.histogram_camera = nullptr;
    options.photo_program = nullptr;
    options.liveview_program = nullptr;
    options.label_font = nullptr;
    options.camera_menu = nullptr;
    options.photo_menu = nullptr;
    options.menu_actions = nullptr;
    options.menu_parent = nullptr;
    options.actions = nullptr;
}
} // namespace

// Every field is given a starting value, and the scene root is set up with a pointer back to these
// options.
void display_options_initialise(display_options_t& options)
{
    options.mouse_position = vector2_t{0, 0};
    options.device_pixel_ratio = 1.0f;
    options.viewport_size = vector2_t{0, 0};
    options.flip = false;
    options.rotation = IMAGEORIENTATION_NONE;
    options.pan = vector3_t{0, 0, 0};
    options.zoom = 1.0f;
    options.zoom_fit = 1.0f;
    // The zoom starts at 1 within the range 0.2 to 40, and zoom_limit starts equal to zoom_max.
    options.zoom_out_factor = 5.0f;
    options.zoom_limit = 40.0f;
    options.zoom_min = 0.2f;
    options.zoom_max = 40.0f;
    options.liveview_opacity = 1.0f;
    options.brightness = 1.0f;
    options.show_photos = true;
    options.show_grid = false;
    options.show_highlights = false;
    options.show_histogram = true;
    options.show_background = false;
    options.show_outlines = true;
    options.show_labels = true;
    options.show_overlay = true;
    options.liveview_wheel = false;
    options.fade_between_loads = true;
    options.auto_rotate = true;
    options.focus_index = 0;
    options.rows = 1;
    options.columns = 1;
    options.cell_scale = 0.9f;
    options.cell_padding = 10;
    options.review_time = 2;
    options.grid_rows = 10;
    options.grid_columns = 10;
    // Colour channels run from 0 to 1. The highlight's 8-bit values are divided by 255, so 85
    // becomes about 0.333.
    options.background_colour = rgba_t{0, 0, 0, 1};
    options.grid_colour = rgba_t{1, 1, 1, 1};
    options.highlight_colour = rgba_t{85.0f / 255.0f, 135.0f / 255.0f, 245.0f / 255.0f, 1};
    options.mode = DISPLAYMODE_RECENT_PHOTO;
    options.render_context = 0;
    options.render_time = 0;
    options.storage_budget = 0;
    scene_root_initialise(options.root, &options);
    clear_pointers(options);
}

void display_options_release(display_options_t& options)
{
    // The root is released before the pointers are cleared, and afterwards the options hold no
    // pointer into the released graph or the host.
    scene_root_release(options.root);
    clear_pointers(options);
}

// The options' own Actions are used first, then the application's. The result is null when there
// is neither, so callers must check it.
Actions* display_options_actions(const display_options_t& options)
{
    if (options.actions)
        return options.actions;
    Lumivane* application = Lumivane::instance();
    return application ? application->actions : nullptr;
}

bool scene_orientation_is_known(imageorientation_t orientation)
{
    // Known values run from 0 to IMAGEORIENTATION_COUNT - 1, and the lower bound also rejects
    // negative values.
    return orientation >= 0 && orientation < static_cast<i32>(IMAGEORIENTATION_COUNT);
}

// The matrix is changed in place, and an orientation with no case leaves it as it was. Rotations
// are about z in radians, so ROTATE270 turns by 1.5 × π, which is about 4.712.
void scene_apply_orientation(matrix4x4_t& matrix, imageorientation_t orientation)
{
    static const vector3_t z_axis = {0, 0, 1};
    const float pi = static_cast<float>(M_PI);
    switch (orientation)
    {
    case IMAGEORIENTATION_ROTATE270:
        matrix_apply_rotation(matrix, 1.5f * pi, z_axis);
        break;
    case IMAGEORIENTATION_ROTATE180:
        matrix_apply_rotation(matrix, pi, z_axis);
        break;
    case IMAGEORIENTATION_ROTATE90:
        matrix_apply_rotation(matrix, 0.5f * pi, z_axis);
        break;
    case IMAGEORIENTATION_FLIPY:
        matrix_apply_reflection(matrix, vector3_t{0, 1, 0}, 0);
        break;
    case IMAGEORIENTATION_INVERSETRANSPOSE:
        matrix_apply_reflection(matrix, vector3_t{1, 1, 0}, 0);
        break;
    case IMAGEORIENTATION_FLIPX:
        matrix_apply_reflection(matrix, vector3_t{1, 0, 0}, 0);
        break;
    case IMAGEORIENTATION_TRANSPOSE:
        matrix_apply_reflection(matrix, vector3_t{1, -1, 0}, 0);
        break;
    default:
        // None, unknown (8) and every value outside 0 to 7, negative ones
        // included: a record from another computer may carry anything.
        break;
    }
}
} // namespace orvo
