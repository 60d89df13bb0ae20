// Grid camera records: creation with the starting values, the release
// callback, the camera key and the power description.
#include "orvo/grid/grid_camera.h"

#include "orvo/grid/grid_photo.h"

#include <cstring>

namespace orvo
{
namespace
{
// Appends a part with '|' and '\' escaped by a '\'.
bool append_key_part(stringbuffer_t& out, const string_t& part)
{
    // start marks where the current run of plain characters begins, so each run is copied with one
    // append instead of byte by byte. For example, the part "a|b" appends "a", then "\|", then the
    // tail "b", giving "a\|b".
    u64 start = 0;
    for (u64 i = 0; i < part.length; ++i)
    {
        const char c = part.str[i];
        if (c != '|' && c != '\\')
            continue;
        // If any append fails, the function returns false at once and leaves out partly written;
        // the caller then clears it.
        if (!stringbuffer_append(out, string_make(part.str + start, i - start)) || !stringbuffer_append(out, '\\') ||
            !stringbuffer_append(out, c))
            return false;
        start = i + 1;
    }
    // Appends what follows the last escaped character, or the whole part when it has none.
    return stringbuffer_append(out, string_make(part.str + start, part.length - start));
}
} // namespace

gridcamera_t* gridcamera_create(const stringid_t& key)
{
    // gridcamera_release is given as the release callback, so the fields set up below are freed
    // through it when the object is released.
    object_t* object = object_create(key, gridcamera_release, sizeof(gridcamera_t), alignof(gridcamera_t));
    if (!object)
        return nullptr;
    gridcamera_t* camera = reinterpret_cast<gridcamera_t*>(object);
    // Everything after the header starts zero: empty texts and buffers,
    // null links, false flags, zero counters, (0, 0) stamps.
    std::memset(reinterpret_cast<u8*>(camera) + sizeof(object_t), 0, sizeof(gridcamera_t) - sizeof(object_t));
    // Fields whose starting value is not zero are set after the memset; the texts, buffers,
    // properties and vectors are also passed through their own initialise calls.
    camera->status = GRIDCAMERA_STATUS_ABSENT;
    stringbuffer_initialise(camera->serial_number);
    stringbuffer_initialise(camera->name);
    stringbuffer_initialise(camera->group);
    stringbuffer_initialise(camera->model);
    stringbuffer_initialise(camera->make);
    stringbuffer_initialise(camera->power_description);
    camera->local_id = cameraid_t{CAMERAID_NONE, 0};
    camera->name_version = -1;
    camera->liveview_status_version = -1;
    camera->orientation = IMAGEORIENTATION_NONE;
    camera->powersource = GRIDCAMERA_POWERSOURCE_UNKNOWN;
    camera->liveview_fps = GRIDCAMERA_DEFAULT_LIVEVIEW_FPS;
    camera->liveview_video_fps = GRIDCAMERA_DEFAULT_LIVEVIEW_FPS;
    memorybuffer_initialise(camera->liveview_jpeg);
    gridproperty_initialise(camera->properties);
    // The photo list starts with GRID_RECORD_LIST_CAPACITY as its capacity, while the claimant
    // list starts with none.
    vector_initialise(camera->photos, GRID_RECORD_LIST_CAPACITY, false);
    vector_initialise(camera->claimants, 0, false);
    return camera;
}

void gridcamera_release(object_t& object)
{
    gridcamera_t& camera = reinterpret_cast<gridcamera_t&>(object);
    // The node field is cleared before that node's reference is dropped, so the camera no longer
    // names the node when the reference goes.
    gridnode_t* node = camera.node;
    camera.node = nullptr;
    object_remove_reference(reinterpret_cast<object_t*>(node));
    // Each photo of the list holds a reference on this camera, so none of
    // them can still name it: dropping them cannot come back here.
    for (u64 i = 0; i < camera.photos.count; ++i)
        object_remove_reference(&camera.photos.data[i]->header);
    vector_release(camera.photos);
    vector_release(camera.claimants);
    stringbuffer_release(camera.serial_number);
    stringbuffer_release(camera.name);
    stringbuffer_release(camera.group);
    stringbuffer_release(camera.model);
    stringbuffer_release(camera.make);
    stringbuffer_release(camera.power_description);
    memorybuffer_release(camera.liveview_jpeg);
    gridproperty_release(camera.properties);
    // The object header is released last, after every field of the record has been freed.
    object_release(object);
}

bool gridcamera_compute_key(stringbuffer_t& out, const string_t& serial, const string_t& make, const string_t& model)
{
    // A key needs all three parts: if any is empty, false is returned before out is cleared, so
    // out keeps its old contents.
    if (string_is_empty(serial) || string_is_empty(make) || string_is_empty(model))
        return false;
    stringbuffer_clear(out);
    // The escaping keeps keys apart: make "A|B", model "C" and serial "1" give "A\|B|C|1", while
    // make "A", model "B|C" and serial "1" give "A|B\|C|1".
    const bool ok = append_key_part(out, make) && stringbuffer_append(out, '|') && append_key_part(out, model) &&
                    stringbuffer_append(out, '|') && append_key_part(out, serial);
    if (!ok)
        stringbuffer_clear(out); // never a key that names another camera
    return ok;
}

bool gridcamera_is_connected(const gridcamera_t* camera)
{
    // Ready, Busy and Error count as connected, and a null camera never does.
    return camera && (camera->status == GRIDCAMERA_STATUS_READY || camera->status == GRIDCAMERA_STATUS_BUSY ||
                      camera->status == GRIDCAMERA_STATUS_ERROR);
}

bool gridcamera_is_lost(const gridcamera_t* camera)
{
    return camera && camera->status == GRIDCAMERA_STATUS_LOST;
}

bool gridcamera_is_present(const gridcamera_t* camera)
{
    // A camera is present when its status comes after Lost and before the count in the enum's
    // order, so this check depends on how that enum is ordered.
    return camera && camera->status > GRIDCAMERA_STATUS_LOST && camera->status < GRIDCAMERA_STATUS_COUNT;
}

void gridcamera_compute_power_description(gridcamera_t* camera)
{
    if (!camera)
        return;
    switch (camera->powersource)
    {
    case GRIDCAMERA_POWERSOURCE_BATTERY:
        // A battery level of 80 gives "80 %", because %% writes a literal percent sign.
        stringbuffer_format(camera->power_description, "%d %%", camera->battery_level);
        break;
    case GRIDCAMERA_POWERSOURCE_AC: stringbuffer_set(camera->power_description, "A/C"); break;
    // Unknown, or any other power source, gives "?".
    default: stringbuffer_set(camera->power_description, "?"); break;
    }
}
} // namespace orvo
