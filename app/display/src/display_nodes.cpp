// The display's nodes: root and camera set-up, the cell layout, photos and
// backgrounds fitted and oriented, grids, labels, and the picking and
// diagnostics walks.
#include "app/display/display_nodes.h"

#include "app/display/display_cameramenu.h"
#include "app/display/display_liveview.h"
#include "app/display/display_photomenu.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"

#include <QPoint>

#include <algorithm>
#include <cmath>

namespace orvo
{
namespace
{
const rgba_t WHITE = {1, 1, 1, 1};
const rgba_t CELL_OUTLINE = {1, 1, 1, 0.25f};
const rgba_t LABEL_FILL = {0.1f, 0.1f, 0.1f, 0.85f};
// A cleared node gets this empty extent.
const rectangle_t NO_EXTENT = {0, 0, 0, 0};
// The largest side a bounds is taken as when it is turned into whole pixels.
const float MAX_PIXELS = 1 << 30;

// Only the common fields are set here. Each kind's set-up assigns its own callbacks afterwards.
void object_initialise(scene_object_t& node, scene_kind_t kind, display_options_t* options)
{
    scene_initialise(node);
    node.kind = kind;
    node.options = options;
    node.hovered = false;
    node.dragging = false;
    node.drag_offset = vector2_t{0, 0};
    node.drag_fn = nullptr;
    node.click_fn = nullptr;
}

// The cell is the first member of its camera's record, so the record starts
// where the cell does.
scene_camera_t& camera_of(scene2d_t* cell)
{
    return *reinterpret_cast<scene_camera_t*>(static_cast<scene_cell_t*>(cell));
}

// Both sides are 0 when the node has no options, so the fit scales computed from them are 0.
void viewport(const scene_object_t* node, float& width, float& height)
{
    width = node->options ? node->options->viewport_size.x : 0;
    height = node->options ? node->options->viewport_size.y : 0;
}

// Whole pixels of a bounds side, for the thumbnail choice: never negative,
// never beyond what an i32 holds (a NaN or infinite side counts as 0 or the most).
i32 whole_pixels(float side)
{
    // `!(side > 0)` also catches NaN and negative sides. For example, NaN gives 0, 1e12 gives
    // 1073741824, and infinity gives MAX_PIXELS.
    if (!(side > 0))
        return 0;
    return static_cast<i32>(side < MAX_PIXELS ? side : MAX_PIXELS);
}

// With parts at 0, the walks below (clicks, pictures, photos) skip the node. The shape's grid
// pointer is left as it was.
void clear_drawing(scene2d_t* node)
{
    node->shape.parts = 0;
    node->extent = NO_EXTENT;
}

bool has_pixels(const image_t* image)
{
    return image && image->picture.picture.data && image->picture.picture.width > 0 &&
           image->picture.picture.height > 0;
}

// A photo or background: the image's full-size grid, centred, oriented as
// its camera or itself says, fitted into the cell.
void picture_update(scene_object_t* node, image_t* image, const gridcamera_t* camera, Program* program, float alpha)
{
    // An image with no pixels, or no image, clears the node rather than drawing its last frame.
    if (!has_pixels(image))
    {
        clear_drawing(node);
        return;
    }
    const display_options_t& options = *node->options;
    shape2d_t& shape = node->shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXTURE_GRID;
    shape.anchor = SHAPE_ANCHOR_CENTRE;
    shape.grid = &image->picture;
    shape.width = static_cast<float>(image->picture.picture.width);
    shape.height = static_cast<float>(image->picture.picture.height);
    shape.textured_program = program;
    shape.tint = rgba_t{1, 1, 1, alpha};

    // The fit uses the oriented sides. For a 1920 by 1080 viewport and a 4000 by 3000 picture left
    // unturned, 1920 × 3000 ≥ 4000 × 1080, so the scale is 1080 / 3000 = 0.36, giving a picture of
    // 1440 by 1080.
    const imageorientation_t orientation = scene_picture_orientation(options, image->orientation, camera);
    float width = 0;
    float height = 0;
    viewport(node, width, height);
    const float scale = scene_fit_scale(orientation, width, height, shape.width, shape.height);
    // The matrix is rebuilt from identity on each update, so orientation and scale never build up
    // across frames.
    matrix_set_identity(node->local_matrix);
    scene_apply_orientation(node->local_matrix, orientation);
    matrix_apply_scaling(node->local_matrix, vector3_t{scale, scale, 1}, vector3_t{0, 0, 0});
    shape_bounds(node->extent, shape);
}

// The thumbnail is chosen from the node's bounds in whole pixels, so a cell shown small draws from
// a small thumbnail. A cleared node (parts 0) keeps its grid pointer.
bool picture_visible(scene2d_t* node, GraphicsDevice& device, image_t* image)
{
    if (!scene_default_visible(node, device))
        return false;
    if (image && node->shape.parts)
    {
        const i32 width = whole_pixels(node->bounds.x1 - node->bounds.x0);
        const i32 height = whole_pixels(node->bounds.y1 - node->bounds.y0);
        node->shape.grid = scene_choose_thumbnail(*image, width, height);
    }
    return true;
}

// How wide the node's parent (the cell) is on screen, for `width` units of
// its own: labels keep their pixel size while the cell scales.
float on_screen(const scene_object_t* node, float width)
{
    // m[0] and m[1] are the first column of the parent's world matrix, so its length is the cell's
    // x scale. For example, 1920 units at a cell scale of 0.25 give 480 pixels of room.
    if (!node->parent)
        return width;
    const float* m = node->parent->world_matrix.m;
    return width * std::sqrt(m[0] * m[0] + m[1] * m[1]);
}

// A filled text label in the cell's corner that keeps its pixel size; the
// name (an outside text) is cleaned and cut to the cell's width.
void label_update(scene_object_t* node, display_labeltext_t& fitted, const string_t* text, u32 anchor, float x,
                  float y, float width)
{
    const display_options_t& options = *node->options;
    if (!options.label_font || !text)
    {
        clear_drawing(node);
        return;
    }
    // Only the translation of the parent is applied to the label, so the text is not scaled with
    // the cell.
    node->translation_only = true;
    shape2d_t& shape = node->shape;
    shape_clear(shape);
    shape.parts = SHAPE_FILL | SHAPE_TEXT;
    shape.anchor = anchor;
    shape.font = options.label_font;
    // Half the font's pixel size, in integer division: a pixel size of 15 gives a margin of 7.
    shape.text_margin = static_cast<float>(options.label_font->pixel_size / 2);
    // The fitted text is cached in `fitted` and is cut again only when the font, the room or the
    // name changes. The room is in screen pixels, so zooming a cell re-cuts its labels.
    shape.text = display_labeltext_fit(fitted, *text, *options.label_font, shape.text_margin, on_screen(node, width));
    shape.fill_colour = LABEL_FILL;
    shape.text_colour = WHITE;
    if (node->hovered)
    {
        shape.parts |= SHAPE_OUTLINE;
        shape.outline_colour = options.highlight_colour;
    }
    matrix_set_identity(node->local_matrix);
    // x and y are a corner of the cell in cell units. The anchor decides which corner of the label
    // sits there.
    matrix_apply_translation(node->local_matrix, vector3_t{x, y, 0});
    shape_bounds(node->extent, shape);
}

bool is_label(i32 kind)
{
    return kind == SCENE_KIND_CAMERA_LABEL || kind == SCENE_KIND_PHOTO_LABEL;
}

// This tests whether the node's screen bounds contain the viewport's centre, which is how the
// picking walks choose the picture in the middle of the screen.
bool centre_inside(const scene_object_t* node)
{
    float width = 0;
    float height = 0;
    viewport(node, width, height);
    return scene_rectangle_contains(node->bounds, width * 0.5f, height * 0.5f);
}

const pixelbuffer_t* picture_of(const image_t* image)
{
    return has_pixels(image) ? &image->picture.picture : nullptr;
}
} // namespace

// --- the root ------------------------------------------------------------------------------

void scene_root_initialise(scene_object_t& root, display_options_t* options)
{
    // The root has no shape: only its matrix and extent are set on update.
    object_initialise(root, SCENE_KIND_ROOT, options);
    scene_set_name(root, "root");
    root.update_fn = scene_root_update;
}

void scene_root_release(scene_object_t& root)
{
    scene_release(root);
}

void scene_root_update(scene2d_t* node, float)
{
    scene_object_t* root = static_cast<scene_object_t*>(node);
    const display_options_t& options = *root->options;
    const float width = options.viewport_size.x;
    const float height = options.viewport_size.y;
    vector2_t focus = {0, 0};
    // The focus cell is centred only in the modes from DISPLAYMODE_RECENT_PHOTO to
    // DISPLAYMODE_FIXED_CAMERA, a range of the enumeration.
    if (options.mode >= DISPLAYMODE_RECENT_PHOTO && options.mode <= DISPLAYMODE_FIXED_CAMERA)
        focus = scene_cell_position(options.focus_index, options.rows, options.columns, width, height);
    // g cancels the focus cell's position and adds the pan. Take focus 0 of a 2 by 2 layout in
    // 1920 by 1080: the cell sits at (-960, 540), so with no pan g is (960, -540), and the zoom is
    // applied about g.
    const vector3_t g = {options.pan.x - focus.x, options.pan.y - focus.y, options.pan.z};
    matrix_set_identity(root->local_matrix);
    matrix_apply_scaling(root->local_matrix, vector3_t{options.zoom, options.zoom, 1}, g);
    matrix_apply_translation(root->local_matrix, vector3_t{width * 0.5f, height * 0.5f, 0});
    matrix_apply_translation(root->local_matrix, g);
    root->extent = rectangle_t{-width * 0.5f, -height * 0.5f, width * 0.5f, height * 0.5f};
}

// --- a camera's nodes --------------------------------------------------------------------------

bool scene_camera_initialise(scene_camera_t& camera, display_options_t* options, gridcamera_t* grid_camera)
{
    // A record made without a camera is named with index -1.
    const int index = grid_camera ? grid_camera->header.index : -1;
    object_initialise(camera.cell, SCENE_KIND_CELL, options);
    object_initialise(camera.photo, SCENE_KIND_PHOTO, options);
    object_initialise(camera.background, SCENE_KIND_BACKGROUND, options);
    object_initialise(camera.liveview, SCENE_KIND_LIVEVIEW, options);
    object_initialise(camera.grid, SCENE_KIND_GRID, options);
    object_initialise(camera.camera_label, SCENE_KIND_CAMERA_LABEL, options);
    object_initialise(camera.photo_label, SCENE_KIND_PHOTO_LABEL, options);
    display_labeltext_initialise(camera.camera_label.text);
    display_labeltext_initialise(camera.photo_label.text);
    scene_set_name(camera.cell, "camera %d", index);
    scene_set_name(camera.photo, "photo %d", index);
    scene_set_name(camera.background, "background %d", index);
    scene_set_name(camera.liveview, "liveview %d", index);
    scene_set_name(camera.grid, "grid %d", index);
    scene_set_name(camera.camera_label, "cameralabel %d", index);
    scene_set_name(camera.photo_label, "photolabel %d", index);
    // Every child starts disabled. scene_camera_update enables them from the options on each
    // frame.
    scene2d_t* others[] = {&camera.photo, &camera.background, &camera.liveview, &camera.grid, &camera.camera_label,
                           &camera.photo_label};
    for (scene2d_t* other : others)
        other->enabled = false;

    camera.cell.update_fn = scene_camera_update;
    camera.photo.update_fn = scene_photo_update;
    camera.photo.visible_fn = scene_photo_visible;
    camera.photo.draw_fn = scene_photo_draw;
    camera.photo.draws_shape = true;
    camera.background.update_fn = scene_background_update;
    camera.background.visible_fn = scene_background_visible;
    camera.liveview.update_fn = scene_liveview_update;
    camera.liveview.visible_fn = scene_liveview_visible;
    camera.liveview.drag_fn = scene_liveview_drag;
    camera.grid.update_fn = scene_grid_update;
    camera.camera_label.update_fn = scene_cameralabel_update;
    camera.camera_label.click_fn = scene_cameralabel_click;
    camera.photo_label.update_fn = scene_photolabel_update;
    camera.photo_label.click_fn = scene_photolabel_click;

    camera.cell.cell_index = 0;
    camera.cell.camera = grid_camera;
    camera.photo.gridphoto = nullptr;
    camera.photo.image = nullptr;
    camera.photo.load_start = 0;
    camera.background.camera = grid_camera;
    camera.liveview.camera = grid_camera;
    camera.liveview.focus_offset = vector2_t{0, 0};
    camera.liveview.decode_version = version_t{0, 0};
    camera.camera_label.camera = grid_camera;
    camera.photo_label.photo_node = &camera.photo;
    camera.review_start = 0;
    camera.review_duration = 0;
    camera.pending_path = {empty_str};
    // This reference is held for the record's life and is dropped once, through cell.camera, in
    // scene_camera_release.
    if (grid_camera)
        object_add_reference(&grid_camera->header);

    // With no options the cell is not attached to a root, yet it counts as linked. Every add is
    // still tried after a failure, and the result is false if any add failed. The grid starts
    // under the photo, but the camera update moves it.
    bool linked = !options || scene_add_child(options->root, camera.cell);
    linked = scene_add_child(camera.cell, camera.photo) && linked;
    linked = scene_add_child(camera.cell, camera.background) && linked;
    linked = scene_add_child(camera.cell, camera.liveview) && linked;
    linked = scene_add_child(camera.photo, camera.grid) && linked;
    linked = scene_add_child(camera.cell, camera.camera_label) && linked;
    linked = scene_add_child(camera.cell, camera.photo_label) && linked;
    return linked;
}

// The background, live view and label keep the same camera pointer without references of their
// own. Only the cell's reference is released, and the others are only cleared.
void scene_camera_release(scene_camera_t& camera)
{
    stringid_release(camera.pending_path);
    camera.pending_path = {empty_str};
    scene_release(camera.cell);
    scene_release(camera.photo);
    scene_release(camera.background);
    scene_release(camera.liveview);
    scene_release(camera.grid);
    scene_release(camera.camera_label);
    scene_release(camera.photo_label);
    display_labeltext_release(camera.camera_label.text);
    display_labeltext_release(camera.photo_label.text);
    if (camera.cell.camera)
        object_remove_reference(&camera.cell.camera->header);
    camera.cell.camera = nullptr;
    camera.background.camera = nullptr;
    camera.liveview.camera = nullptr;
    camera.camera_label.camera = nullptr;
}

// --- update and visibility callbacks ----------------------------------------------------------

void scene_camera_update(scene2d_t* node, float)
{
    scene_camera_t& camera = camera_of(node);
    scene_cell_t& cell = camera.cell;
    const display_options_t& options = *cell.options;

    // The enabled states are recomputed from the options on every frame, so changing an option
    // takes effect on the next update.
    camera.photo.enabled = options.show_photos && camera.photo.image;
    camera.background.enabled = options.show_background && options.background_image;
    camera.liveview.enabled = cell.camera && cell.camera->liveview_enabled;
    camera.grid.enabled = options.show_grid;
    camera.camera_label.enabled = options.show_labels;
    camera.photo_label.enabled = options.show_labels;

    // A newly arrived photo shows in front of the live view for the review time.
    if (camera.review_start)
    {
        // If the tick count reads earlier than review_start, elapsed is 0, so the review goes on
        // rather than wrapping around. A review_start of 0 means no review.
        const u64 now = time_get_ticks();
        const u64 elapsed = now > camera.review_start ? now - camera.review_start : 0;
        if (elapsed > camera.review_duration)
            camera.review_start = 0;
        else
        {
            camera.background.enabled = false;
            camera.liveview.enabled = false;
        }
    }

    // The grid lies over the picture in front.
    scene2d_t& grid_parent = camera.liveview.enabled     ? static_cast<scene2d_t&>(camera.liveview)
                             : camera.background.enabled ? static_cast<scene2d_t&>(camera.background)
                                                         : static_cast<scene2d_t&>(camera.photo);
    scene_add_child(grid_parent, camera.grid);

    float width = 0;
    float height = 0;
    viewport(&cell, width, height);
    shape2d_t& shape = cell.shape;
    shape_clear(shape);
    // The outline is drawn only when show_outlines is on. Without it the cell's shape has no
    // parts.
    shape.parts = options.show_outlines ? static_cast<u32>(SHAPE_OUTLINE) : 0u;
    shape.anchor = SHAPE_ANCHOR_CENTRE;
    shape.width = width;
    shape.height = height;
    shape.outline_colour = CELL_OUTLINE;
    // Drawn through the label font's solid texel: the outline, the labels
    // before it and those after it then share one texture, and the only
    // changes of drawing state left in a cell are to its photo and back.
    shape.font = options.label_font;

    const vector2_t position = scene_cell_position(cell.cell_index, options.rows, options.columns, width, height);
    matrix_set_identity(cell.local_matrix);
    // The cell is scaled by cell_scale and placed at its layout position, in the root's units.
    matrix_apply_scaling(cell.local_matrix, vector3_t{options.cell_scale, options.cell_scale, 1}, vector3_t{0, 0, 0});
    matrix_apply_translation(cell.local_matrix, vector3_t{position.x, position.y, 0});
    shape_bounds(cell.extent, shape);
}

void scene_photo_update(scene2d_t* node, float)
{
    scene_photo_t* photo = static_cast<scene_photo_t*>(node);
    const display_options_t& options = *photo->options;
    // A photo without pixels is cleared and never becomes the histogram's photo.
    if (!has_pixels(photo->image))
    {
        clear_drawing(photo);
        return;
    }
    // The overlay shows the histogram of the last photo updated in a frame,
    // under the name the cell's label shows.
    photo->options->histogram_image = photo->image;
    photo->options->histogram_photo = photo->gridphoto;
    // The shown photo fades while the next one is awaited.
    float alpha = 1.0f;
    // alpha = 1 / (4s + 1): after 0.5 s it is 1/3, after 1 s it is 0.2. It falls towards 0 but
    // never reaches it.
    if (options.fade_between_loads && photo->load_start)
    {
        const u64 now = time_get_ticks();
        const u64 waited = now > photo->load_start ? now - photo->load_start : 0;
        const float seconds = time_compute_unitsf(waited, TIMEUNIT_SECONDS);
        alpha = std::max(0.0f, 1.0f / (4.0f * seconds + 1.0f));
    }
    // The photo's camera supplies the orientation when the photo has none of its own or
    // auto-rotate is off.
    const gridcamera_t* camera = photo->gridphoto ? photo->gridphoto->camera : nullptr;
    picture_update(photo, photo->image, camera, options.photo_program, alpha);
}

void scene_photo_draw(scene2d_t* node, GraphicsDevice& device)
{
    // Under a live view that covers it the photo would only be painted over:
    // on every tick, a whole cell of texture reads for a software renderer.
    const scene2d_t* cell = node->parent;
    rectangle_t own = {0, 0, 0, 0};
    // Without a cell there are no siblings, so the zero rectangle is never tested.
    if (cell)
        scene_transform_extent(own, node->extent, node->world_matrix);
    for (u64 i = 0; cell && i < cell->children.count; ++i)
    {
        const scene_object_t* sibling = static_cast<const scene_object_t*>(cell->children.data[i]);
        // Any enabled, opaque, fully decoded live view that covers the photo's screen rectangle
        // skips the draw. Otherwise the photo is drawn as usual.
        if (sibling->kind == SCENE_KIND_LIVEVIEW &&
            scene_liveview_hides(*static_cast<const scene_liveview_t*>(sibling), own))
            return;
    }
    scene_default_draw(node, device);
}

bool scene_photo_visible(scene2d_t* node, GraphicsDevice& device)
{
    scene_photo_t* photo = static_cast<scene_photo_t*>(node);
    if (!picture_visible(node, device, photo->image))
        return false;
    // Drawn, so in view: the overlay's histogram is of the last photo drawn
    // (the update pass records every cell's, on screen or not).
    if (has_pixels(photo->image) && photo->options)
    {
        photo->options->histogram_image = photo->image;
        photo->options->histogram_photo = photo->gridphoto;
    }
    return true;
}

void scene_background_update(scene2d_t* node, float)
{
    scene_background_t* background = static_cast<scene_background_t*>(node);
    // The background has no program of its own (nullptr) and is always fully opaque. Its camera
    // supplies the orientation.
    picture_update(background, background->options->background_image, background->camera, nullptr, 1.0f);
}

bool scene_background_visible(scene2d_t* node, GraphicsDevice& device)
{
    return picture_visible(node, device, static_cast<scene_object_t*>(node)->options->background_image);
}

void scene_grid_update(scene2d_t* node, float)
{
    scene_object_t* grid = static_cast<scene_object_t*>(node);
    // A grid without a parent has no picture to lie over, so it is cleared.
    if (!grid->parent)
    {
        clear_drawing(grid);
        return;
    }
    const display_options_t& options = *grid->options;
    // The parent's shape is read as it stands, so the lines take its width, height and anchor.
    const shape2d_t& picture = grid->parent->shape;
    shape2d_t& shape = grid->shape;
    shape_clear(shape);
    shape.parts = SHAPE_GRID_LINES;
    shape.anchor = picture.anchor;
    shape.width = picture.width;
    shape.height = picture.height;
    shape.grid_rows = options.grid_rows;
    shape.grid_columns = options.grid_columns;
    shape.grid_colour = options.grid_colour;
    shape_bounds(grid->extent, shape);
}

void scene_cameralabel_update(scene2d_t* node, float)
{
    scene_cameralabel_t* label = static_cast<scene_cameralabel_t*>(node);
    float width = 0;
    float height = 0;
    viewport(label, width, height);
    const string_t* name = label->camera ? &label->camera->name : nullptr;
    // The camera label's corner is the cell's bottom left (-w/2, -h/2), anchored left-bottom. The
    // photo label below uses the top left, anchored left-top.
    label_update(label, label->text, name, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM, -width * 0.5f, -height * 0.5f,
                 width);
}

void scene_photolabel_update(scene2d_t* node, float)
{
    scene_photolabel_t* label = static_cast<scene_photolabel_t*>(node);
    float width = 0;
    float height = 0;
    viewport(label, width, height);
    const gridphoto_t* photo = label->photo_node ? label->photo_node->gridphoto : nullptr;
    const string_t* name = photo ? &photo->computed_name : nullptr;
    label_update(label, label->text, name, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP, -width * 0.5f, height * 0.5f, width);
}

// --- clicks ---------------------------------------------------------------------------------------

namespace
{
// The label menus, made by the first click that needs one when the host
// left them to it: most views of a camera (a tile among hundreds) never
// open one.
CameraMenu* camera_menu(display_options_t& options)
{
    // The menu is made only when both the Actions object and a parent widget are set. Otherwise
    // null is returned, and the click does nothing.
    if (!options.camera_menu && options.menu_actions && options.menu_parent)
        options.camera_menu = new CameraMenu(options.menu_actions, options.menu_parent);
    return options.camera_menu;
}

PhotoMenu* photo_menu(display_options_t& options)
{
    if (!options.photo_menu && options.menu_actions && options.menu_parent)
        options.photo_menu = new PhotoMenu(options.menu_actions, options.menu_parent);
    return options.photo_menu;
}

// Global screen coordinates, truncated to whole points.
QPoint screen_point(vector2_t position)
{
    // The cast truncates towards zero: 10.7 gives 10, and -0.5 gives 0.
    return QPoint(static_cast<int>(position.x), static_cast<int>(position.y));
}
} // namespace

void scene_cameralabel_click(scene_object_t* node, vector2_t position)
{
    scene_cameralabel_t* label = static_cast<scene_cameralabel_t*>(node);
    CameraMenu* menu = label->options ? camera_menu(*label->options) : nullptr;
    if (menu)
        menu->popupForCamera(label->camera, screen_point(position));
}

void scene_photolabel_click(scene_object_t* node, vector2_t position)
{
    scene_photolabel_t* label = static_cast<scene_photolabel_t*>(node);
    gridphoto_t* photo = label->photo_node ? label->photo_node->gridphoto : nullptr;
    // A click on a label with no photo opens no menu.
    PhotoMenu* menu = photo && label->options ? photo_menu(*label->options) : nullptr;
    if (menu)
        menu->popupForPhoto(photo, screen_point(position));
}

// --- walks ---------------------------------------------------------------------------------------

void scene_find_clickable(scene2d_t* node, void* user)
{
    scene_object_t* object = static_cast<scene_object_t*>(node);
    if (!object->shape.parts || !object->options)
        return;
    // Labels are always clickable. A live view is clickable only while its camera allows zooming.
    // Each match overwrites the result, so the last matching node in walk order wins.
    bool clickable = is_label(object->kind);
    if (object->kind == SCENE_KIND_LIVEVIEW)
    {
        const gridcamera_t* camera = static_cast<scene_liveview_t*>(object)->camera;
        clickable = camera && camera->liveview_zoom_enabled;
    }
    const vector2_t mouse = object->options->mouse_position;
    if (clickable && scene_rectangle_contains(object->bounds, mouse.x, mouse.y))
        *static_cast<scene_object_t**>(user) = object;
}

const pixelbuffer_t* scene_node_picture(const scene_object_t* node)
{
    // A cleared node (parts 0) has no picture, even if its image is still attached.
    if (!node || !node->shape.parts || !node->options)
        return nullptr;
    switch (node->kind)
    {
    case SCENE_KIND_PHOTO:
        return picture_of(static_cast<const scene_photo_t*>(node)->image);
    case SCENE_KIND_BACKGROUND:
        return picture_of(node->options->background_image);
    case SCENE_KIND_LIVEVIEW:
        return node->shape.grid && node->shape.grid->picture.data ? &node->shape.grid->picture : nullptr;
    default:
        return nullptr;
    }
}

void scene_find_picture(scene2d_t* node, void* user)
{
    scene_object_t* object = static_cast<scene_object_t*>(node);
    // As with clicks, the last node whose bounds contain the viewport centre wins.
    if (scene_node_picture(object) && centre_inside(object))
        *static_cast<scene_object_t**>(user) = object;
}

void scene_find_image(scene2d_t* node, void* user)
{
    scene_object_t* found = nullptr;
    // Each call tests only this one node, so `user` ends up holding the picture of the last
    // matching node in the walk.
    scene_find_picture(node, &found);
    if (found)
        *static_cast<const pixelbuffer_t**>(user) = scene_node_picture(found);
}

void scene_find_photo(scene2d_t* node, void* user)
{
    scene_object_t* object = static_cast<scene_object_t*>(node);
    // Only an enabled photo with parts, under the screen centre, sets the result, and it may set a
    // null gridphoto.
    if (object->kind != SCENE_KIND_PHOTO || !object->shape.parts || !object->options || !centre_inside(object))
        return;
    *static_cast<gridphoto_t**>(user) = static_cast<scene_photo_t*>(object)->gridphoto;
}

void scene_debug_bounds(scene2d_t* node, void* user)
{
    GraphicsDevice& device = *static_cast<GraphicsDevice*>(user);
    const scene_object_t* object = static_cast<scene_object_t*>(node);
    const rectangle_t& bounds = node->bounds;
    const vector2_t mouse = object->options ? object->options->mouse_position : vector2_t{0, 0};
    const bool inside = scene_rectangle_contains(bounds, mouse.x, mouse.y);
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_FILL | SHAPE_OUTLINE;
    shape.anchor = SHAPE_ANCHOR_LEFT_BOTTOM;
    shape.width = bounds.x1 - bounds.x0;
    shape.height = bounds.y1 - bounds.y0;
    // Green means the mouse is inside the node's bounds, blue that it is outside. The fill is kept
    // faint so that what lies under it stays visible.
    shape.outline_colour = inside ? rgba_t{0, 1, 0, 1} : rgba_t{0, 0, 1, 1};
    shape.fill_colour = inside ? rgba_t{0, 1, 0, 0.1f} : rgba_t{0, 0, 1, 0.1f};
    shape_draw(device, shape, bounds.x0, bounds.y0);
}

// --- pieces ---------------------------------------------------------------------------------------

void scene_layout_size(i64 count, i32& rows, i32& columns)
{
    // A count of 0 or less is laid out as one cell. A count of 5 gives ceil(√5) = 3 columns and (5
    // + 2) / 3 = 2 rows.
    const i64 n = count > 0 ? count : 1;
    i64 k = static_cast<i64>(std::ceil(std::sqrt(static_cast<double>(n))));
    // The square root of a large count may land a step off either way.
    while (k * k < n)
        ++k;
    while (k > 1 && (k - 1) * (k - 1) >= n)
        --k;
    columns = static_cast<i32>(k);
    rows = static_cast<i32>((n + k - 1) / k);
}

vector2_t scene_cell_position(i64 index, i32 rows, i32 columns, float width, float height)
{
    // Cells are centred on the origin, with row 0 at the top. Index 0 of 2 by 2 in 1920 by 1080
    // gives (-960, 540), and index 3 gives (960, -540). A negative index counts as 0.
    const i64 k = columns > 0 ? columns : 1;
    const i64 r = rows > 0 ? rows : 1;
    const i64 i = index > 0 ? index : 0;
    const float column = static_cast<float>(i % k);
    const float row = static_cast<float>(i / k);
    return vector2_t{column * width - static_cast<float>(k - 1) * width * 0.5f,
                     static_cast<float>(r - 1) * height * 0.5f - row * height};
}

float scene_fit_scale(imageorientation_t orientation, float width, float height, float picture_width,
                      float picture_height)
{
    // A picture with a zero side gets scale 0, and so does a NaN side. When turned a quarter, the
    // viewport's sides swap: 1080 by 1920 against 4000 by 3000 gives 1080 / 4000 = 0.27.
    if (!(picture_width > 0) || !(picture_height > 0))
        return 0;
    const bool swaps = imageorientation_swaps_xy(orientation);
    const float fit_width = swaps ? height : width;
    const float fit_height = swaps ? width : height;
    // W'/H' >= iw/ih, multiplied out so that an empty viewport divides nothing.
    if (fit_width * picture_height >= picture_width * fit_height)
        return fit_height / picture_height;
    return fit_width / picture_width;
}

imageorientation_t scene_picture_orientation(const display_options_t& options, imageorientation_t own,
                                             const gridcamera_t* camera)
{
    // The picture's own orientation is used only with auto-rotate on and a known value. Otherwise
    // the camera's is used, or none without a camera.
    imageorientation_t base = IMAGEORIENTATION_NONE;
    if (options.auto_rotate && scene_orientation_is_known(own))
        base = own;
    else if (camera)
        base = camera->orientation;
    return scene_display_orientation(options, base);
}

imageorientation_t scene_display_orientation(const display_options_t& options, imageorientation_t orientation)
{
    // The picture's orientation is combined with the display rotation first, then flipped.
    const imageorientation_t shown = imageorientation_combine(orientation, options.rotation);
    return options.flip ? imageorientation_flip_x(shown) : shown;
}

TextureGrid* scene_choose_thumbnail(image_t& image, i32 width, i32 height)
{
    // The first thumbnail in array order whose width or height reaches the request is chosen. For
    // example, a request of 300 by 200 against 160×120 and 320×240 picks the second. Failing all,
    // the full picture is used.
    const i32 count = image.num_thumbnails < IMAGE_NUM_THUMBNAILS ? image.num_thumbnails : IMAGE_NUM_THUMBNAILS;
    for (i32 i = 0; i < count; ++i)
    {
        const pixelbuffer_t& picture = image.thumbnails[i].picture;
        if (picture.data && (picture.width >= width || picture.height >= height))
            return &image.thumbnails[i];
    }
    return &image.picture;
}
} // namespace orvo
