// Which photo a display's cell shows, for the tests that run the whole
// window: the camera's newest photo on this computer's disk, and whether
// the cell of a camera holds a picture of that photo's file.
#pragma once

#include "app/display/display_display.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace display_shown
{
// The newest photo of the camera that is on this computer's disk, or null.
inline orvo::gridphoto_t* NewestSaved(const orvo::gridcamera_t* camera)
{
    orvo::gridphoto_t* newest = nullptr;
    for (orvo::u64 i = 0; i < orvo::grid_num_photos(); ++i)
    {
        orvo::gridphoto_t* photo = orvo::grid_get_photo(i);
        if (photo->camera == camera && photo->is_local && photo->location == orvo::GRIDPHOTO_LOCATION_LOCAL_DISK)
            newest = photo;
    }
    return newest;
}

// True when the display's cell of the camera shows a picture of the photo's file.
inline bool CellShows(orvo::Display& display, const orvo::gridcamera_t* camera, const orvo::gridphoto_t* photo)
{
    const orvo::CameraDisplay* cell = display.cameraDisplay(camera);
    const orvo::image_t* image = cell ? cell->scene.photo.image : nullptr;
    return image && photo && image->path.length == photo->local_file.path.length &&
           std::memcmp(image->path.str, photo->local_file.path.str, image->path.length) == 0;
}
} // namespace display_shown
