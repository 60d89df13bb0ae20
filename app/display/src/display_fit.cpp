// Fit and 1:1: the zoom that shows a picture pixel on one device pixel,
// from the picture node at the centre of the view.
#include "app/display/display_fit.h"

#include "app/display/display_display.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_liveview.h"
#include "app/display/display_nodes.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"

#include <cmath>

namespace orvo
{
namespace
{
bool positive(float value)
{
    return value > 0 && std::isfinite(value);
}

// The zoom that undoes a picture's fit scale and its cell's scale; 0 when
// either is unusable or the zoom would not be finite.
float zoom_for(float fit_scale, float cell_scale)
{
    if (!positive(fit_scale) || !positive(cell_scale))
        return 0;
    const float zoom = 1.0f / (fit_scale * cell_scale);
    return positive(zoom) ? zoom : 0;
}

// Device pixels per picture pixel of a node's picture before the cell's
// scale and the zoom: the fit of its picture, or of a live view's frame on
// its camera's sensor, into a cell of width x height. 0 when unknown.
float node_scale(const scene_object_t& node, float width, float height)
{
    const pixelbuffer_t* picture = scene_node_picture(&node);
    if (!picture)
        return 0;
    const float picture_width = static_cast<float>(picture->width);
    const float picture_height = static_cast<float>(picture->height);
    const display_options_t& options = *node.options;
    switch (node.kind)
    {
    case SCENE_KIND_PHOTO:
    {
        const scene_photo_t& photo = static_cast<const scene_photo_t&>(node);
        const gridcamera_t* camera = photo.gridphoto ? photo.gridphoto->camera : nullptr;
        const imageorientation_t orientation = scene_picture_orientation(options, photo.image->orientation, camera);
        return scene_fit_scale(orientation, width, height, picture_width, picture_height);
    }
    case SCENE_KIND_BACKGROUND:
    {
        const scene_background_t& background = static_cast<const scene_background_t&>(node);
        const imageorientation_t orientation =
            scene_picture_orientation(options, options.background_image->orientation, background.camera);
        return scene_fit_scale(orientation, width, height, picture_width, picture_height);
    }
    case SCENE_KIND_LIVEVIEW:
    {
        const gridcamera_t* camera = static_cast<const scene_liveview_t&>(node).camera;
        if (!camera)
            return 0;
        const imageorientation_t orientation = scene_display_orientation(options, camera->orientation);
        scene_liveview_fit_t fit;
        scene_liveview_compute_fit(fit, camera->sensor_width, camera->sensor_height, camera->sensor_region,
                                   picture_width, picture_height, orientation, width, height);
        return fit.scale_x;
    }
    default:
        return 0;
    }
}
} // namespace

void display_fit(Display& display)
{
    display.pan = vector3_t{0, 0, 0};
    display.zoom = display.zoom_fit;
}

float display_actual_size_zoom(float width, float height, float picture_width, float picture_height,
                               imageorientation_t orientation, float cell_scale)
{
    if (!positive(width) || !positive(height) || !positive(picture_width) || !positive(picture_height) ||
        !positive(cell_scale))
        return 0;
    return zoom_for(scene_fit_scale(orientation, width, height, picture_width, picture_height), cell_scale);
}

scene_object_t* display_visible_picture(Display& display)
{
    scene_object_t* found = nullptr;
    scene_walk_hierarchy(display.root, scene_find_picture, &found);
    if (found || !display.focus_camera)
        return found;
    CameraDisplay* camera = display.cameraDisplay(display.focus_camera);
    if (camera && camera->scene.cell.enabled && scene_node_picture(&camera->scene.photo))
        return &camera->scene.photo;
    return nullptr;
}

bool display_actual_size(Display& display, const GLWidget* view)
{
    scene_object_t* node = display_visible_picture(display);
    if (!node)
        return false;
    float width = display.viewport_size.x;
    float height = display.viewport_size.y;
    if (view)
    {
        // The view's size now, which a resize since the last frame changed.
        const float ratio = view->getDevicePixelRatio();
        width = static_cast<float>(view->width()) * ratio;
        height = static_cast<float>(view->height()) * ratio;
    }
    const float zoom = zoom_for(node_scale(*node, width, height), display.cell_scale);
    if (zoom == 0)
        return false;
    display.zoom = zoom;
    return true;
}
} // namespace orvo
