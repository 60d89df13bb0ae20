// The local merges of camera, settings and photo records of the camera layer
// into the grid's records.
#include "orvo/grid/grid_scan.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_device.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "grid_scan_merge.h"

namespace orvo
{
namespace
{
using gridscan::merge;
using gridscan::merge_float;
using gridscan::merge_text;

gridcamera_status_t derive_status(const camera_t& source)
{
    if (!source.connected)
        return GRIDCAMERA_STATUS_DISCONNECTED;
    return source.busy ? GRIDCAMERA_STATUS_BUSY : GRIDCAMERA_STATUS_READY;
}

// The camera layer's battery fraction: above 1 mains power, below 0 (or not
// a number) unknown, else the percentage, truncated.
void derive_power(float battery, gridcamera_powersource_t& source, i32& level)
{
    if (battery > 1.0f)
    {
        source = GRIDCAMERA_POWERSOURCE_AC;
        level = 100;
    }
    else if (battery >= 0.0f)
    {
        source = GRIDCAMERA_POWERSOURCE_BATTERY;
        level = static_cast<i32>(battery * 100.0f);
    }
    else
    {
        source = GRIDCAMERA_POWERSOURCE_UNKNOWN;
        level = 0;
    }
}

gridphoto_location_t derive_location(const photo_t& source)
{
    if (source.deleted)
        return GRIDPHOTO_LOCATION_DELETED;
    if (source.downloaded)
        return GRIDPHOTO_LOCATION_LOCAL_DISK;
    if (source.orphaned)
        return GRIDPHOTO_LOCATION_ORPHANED;
    return GRIDPHOTO_LOCATION_CAMERA;
}

// The surface's settings of an identity; a fresh default record (every
// property unsupported, versions 0, no names) for one it does not hold.
const CameraSettings& surface_settings(const cameraid_t& id)
{
    static const CameraSettings defaults;
    const CameraDataSurface& surface = *grid.datasurface;
    const vector_t<camera_t>& cameras = surface.GetCameras();
    const vector_t<CameraSettings*>& settings = surface.GetSettings();
    if (id.id < 0 || id.index < 0 || static_cast<u64>(id.index) >= cameras.count ||
        static_cast<u64>(id.index) >= settings.count || cameras.data[id.index].id.id != id.id || !settings.data[id.index])
        return defaults;
    return *settings.data[id.index];
}
} // namespace

void gridcamera_scan_local(gridcamera_t* camera, const camera_t& source)
{
    if (!camera)
        return;
    camera->local_id = source.id;
    // This computer's camera layer has it: it is this computer's, and a
    // computer that still says it holds it is a contest (grid_claim.h).
    gridclaim_found_here(camera);

    bool changed = false;
    bool was_lost = false;
    const gridcamera_status_t status = derive_status(source);
    if (status != camera->status)
    {
        was_lost = camera->status == GRIDCAMERA_STATUS_LOST;
        camera->status = status;
        changed = true;
    }

    // A name given in the grid (database, rename) survives a camera layer
    // that still reports its default name, the model.
    if (!string_equal(camera->name, source.name) &&
        (string_is_empty(camera->name) || string_equal(camera->name, source.model)))
        merge_text(camera->name, source.name, changed);
    merge_text(camera->serial_number, source.serial, changed);
    merge_text(camera->model, source.model, changed);
    merge_text(camera->make, source.make, changed);

    merge(camera->num_cards, source.cards, changed);
    merge(camera->batch_num, source.batch_number, changed);
    merge(camera->datetime_offset, static_cast<i64>(source.clock_offset), changed);
    merge(camera->autofocus_supported, source.autofocus_supported, changed);
    merge(camera->is_focused, source.focused, changed);
    merge(camera->liveview_supported, source.liveview_supported, changed);
    merge(camera->liveview_zoom_supported, source.liveview_supported, changed);
    merge(camera->liveview_dof_supported, source.dof_supported, changed);
    merge(camera->liveview_enabled, source.liveview_enabled, changed);
    merge(camera->liveview_zoom_enabled, source.liveview_zoom_enabled, changed);
    merge(camera->liveview_dof_enabled, source.dof_enabled, changed);
    merge(camera->liveview_fps, source.liveview_fps, changed);
    merge(camera->liveview_video_fps, source.video_fps, changed);
    merge(camera->sensor_width, source.sensor_width, changed);
    merge(camera->sensor_height, source.sensor_height, changed);
    for (int i = 0; i < 4; ++i)
        merge_float(camera->sensor_region[i], source.sensor_region[i], changed);
    merge(camera->video_supported, source.video_supported, changed);
    merge(camera->video_enabled, source.video_recording, changed);
    merge(camera->bulb_supported, source.bulb_supported, changed);
    merge(camera->bulb_enabled, source.bulb_enabled, changed);
    merge(camera->mirrorlockup_supported, source.mirror_lockup_supported, changed);
    merge(camera->mirrorlockup_enabled, source.mirror_lockup_enabled, changed);
    merge_float(camera->download_rate, source.download_rate, changed);
    merge(camera->num_photos_taken, source.photos_taken, changed);
    merge(camera->num_photos_failed, source.photos_failed, changed);
    merge(camera->num_downloads_complete, source.downloads_complete, changed);
    merge(camera->num_downloads_failed, source.downloads_failed, changed);
    merge(camera->num_autofocus, source.autofocus_count, changed);

    gridcamera_powersource_t power;
    i32 level;
    derive_power(source.battery, power, level);
    if (power != camera->powersource || level != camera->battery_level)
    {
        camera->powersource = power;
        camera->battery_level = level;
        gridcamera_compute_power_description(camera);
        changed = true;
    }

    if (source.liveview_changes == camera->liveview_status_version)
    {
        gridproperty_scan_local(camera, source.id);
        if (changed)
            gridtask_camera_updated(camera);
    }
    else
    {
        camera->liveview_status_version = source.liveview_changes;
        ++camera->liveview_version;
        gridproperty_scan_local(camera, source.id);
        gridtask_camera_updated(camera);
    }

    // The camera layer set a name again (a camera detected anew), or the
    // camera is back from Lost, whose record may have been renamed or
    // regrouped meanwhile (a camera found anew may count its names as
    // before): the names the grid keeps are pushed back to it.
    if (source.name_changes != camera->name_version || was_lost)
    {
        camera->name_version = source.name_changes;
        if (!string_equal(camera->name, source.name) || !string_equal(camera->group, source.group))
            gridtask_rename_camera(camera, camera->name);
    }

    if (was_lost && camera->node == grid.local_node)
        gridlocal_relink_photos(camera);
}

void gridcamera_scan_response(void* surface, const Message& response)
{
    i32 type = -1;
    bool result = true;
    cameraid_t id{CAMERAID_NONE, 0};
    if (!surface || surface != grid.datasurface || !camerarequest_get_int(response, CAMERAFIELD_REQUEST, type) ||
        type != CameraRequest::SetName || !camerarequest_get_bool(response, CAMERAFIELD_RESULT, result) || result ||
        !camerarequest_get_camera(response, id))
        return;
    gridcamera_t* camera = grid_find_camera(id);
    if (!camera || camera->node != grid.local_node)
        return;
    const camera_t& source = grid.datasurface->GetCameras().data[id.index]; // found above, so in the list
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Camera refused its name: %s keeps the name \"%s\" and group \"%s\"",
               camera->header.id.str, source.name.str ? source.name.str : "", source.group.str ? source.group.str : "");
    bool changed = false;
    merge_text(camera->name, source.name, changed);
    bool regrouped = false;
    merge_text(camera->group, source.group, regrouped);
    if (changed || regrouped)
        gridtask_camera_updated(camera);
    if (regrouped)
        grid_notify_camera_groups_updated();
}

void gridproperty_scan_local(gridcamera_t* camera, const cameraid_t& id)
{
    if (!camera || !grid.datasurface)
        return;
    const CameraSettings& settings = surface_settings(id);
    u32 mask = 0;
    for (i32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        gridproperty_t& property = camera->properties.properties[i];
        const CameraProperty::Type type = property.camera_type;
        if (!CameraSettings::IsValid(type))
            continue;
        const CameraProperty& source = settings.GetProperty(type);
        bool derive = false;
        if (source.range_version != property.camera_range_version)
        {
            const camerarange_t& range = settings.GetRange(type);
            stringarray_clear(property.range);
            for (u64 n = 0; n < range.names.count; ++n)
                stringarray_append(property.range, range.names.data[n]);
            property.camera_range_version = source.range_version;
            ++property.range_stamp.version;
            mask |= gridproperty_range_bit(property.type);
            derive = true;
        }
        if (source.value_version != property.camera_value_version || source.value != property.value_index ||
            source.supported != property.is_writeable)
        {
            property.value_index = source.value;
            property.is_writeable = source.supported;
            property.camera_value_version = source.value_version;
            ++property.value_stamp.version;
            mask |= gridproperty_value_bit(property.type);
            derive = true;
        }
        if (derive)
            gridproperty_update_value(property);
    }
    if (mask)
        gridtask_property_updated(camera, mask);
}

void gridphoto_scan_local(gridphoto_t* photo, const photo_t& source, const camera_t&)
{
    if (!photo)
        return;
    photo->local_index = source.index;
    bool changed = false;

    // A photo is linked once, to the grid camera of its owner's identity; a
    // photo that has a camera is never moved here.
    if (!photo->camera)
    {
        if (gridcamera_t* camera = grid_find_camera(source.owner))
        {
            gridcamera_link_photo(camera, photo);
            gridnode_link_photo(camera->node, photo);
            changed = true;
        }
    }

    // The file name is kept in normal form, which may differ from the
    // camera layer's text: only a file that really moved counts as a change.
    // The normal form resolves links on disk, too slow to repeat for every
    // status of every photo while nothing moved.
    if (!string_equal(source.path, photo->local_file.path) &&
        !(string_equal(source.path, photo->scanned_path) && string_equal(photo->local_file.path, photo->scanned_file)))
    {
        stringbuffer_t before;
        stringbuffer_initialise(before);
        stringbuffer_set(before, photo->local_file.path);
        if (string_is_empty(source.path))
            filename_clear(photo->local_file);
        else
            filename_set(photo->local_file, source.path, grid.local_folders);
        if (!string_equal(before, photo->local_file.path))
            changed = true;
        stringbuffer_release(before);
        if (!stringid_resolve(photo->scanned_path, source.path) ||
            !stringbuffer_set(photo->scanned_file, photo->local_file.path))
        {
            // Nothing remembered: the next scan normalises again.
            stringid_release(photo->scanned_path);
            stringbuffer_clear(photo->scanned_file);
        }
    }

    merge_text(photo->uuid, source.uuid, changed);
    merge_text(photo->computed_name, source.name, changed);
    merge_text(photo->original_name, source.camera_file_name, changed);
    merge_text(photo->date_captured, source.date, changed);
    merge_text(photo->hash, source.hash, changed);
    merge(photo->width, source.width, changed);
    merge(photo->height, source.height, changed);
    merge(photo->format, source.format, changed);
    merge(photo->filesize, static_cast<u64>(source.size > 0 ? source.size : 0), changed);
    merge(photo->is_image, !source.video, changed);
    merge(photo->sequence_num, source.sequence, changed);
    merge(photo->batch_num, source.batch, changed);

    // Hidden is the user's word, of which the camera layer knows nothing: the
    // camera layer's location would undo it (and tell photo_saved again for
    // a file saved long ago). Only a deletion ends it. Whether the file is on
    // this disk is the camera layer's to say, hidden or not.
    bool saved = false;
    const gridphoto_location_t location = derive_location(source);
    const bool kept_hidden =
        photo->location == GRIDPHOTO_LOCATION_HIDDEN && location != GRIDPHOTO_LOCATION_DELETED;
    if (location != photo->location && !kept_hidden)
    {
        photo->location = location;
        changed = true;
        saved = location == GRIDPHOTO_LOCATION_LOCAL_DISK;
    }
    photo->is_local = location == GRIDPHOTO_LOCATION_LOCAL_DISK && photo->node && photo->node == grid.local_node;

    if (changed)
        gridtask_photo_updated(photo);
    if (saved)
        grid_notify_photo_saved(photo);
}
} // namespace orvo
