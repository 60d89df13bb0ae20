// The generic PTP extension's hook table and its hooks over the standard
// operations: the poll, ObjectAdded and CaptureComplete, InitiateCapture,
// DeleteObject, the battery, storage ids and formatting, and the new-object
// step that every vendor shares. Downloads: mtp_generic_download.cpp; quality
// and storage mode: mtp_generic_quality.cpp; Fujifilm: mtp_fujifilm.cpp.
#include "orvo/camera/mtp_generic.h"

#include "orvo/camera/mtp_context.h"
#include "orvo/core/core_log.h"

namespace orvo
{
namespace
{
// Log lines print the serial with "%s"; when the DeviceInfo carried a zero-length serial, an empty
// string is printed in place of its str.
const char* device_serial(const mtp_device_t& device)
{
    return device.deviceinfo.serial_number.length ? device.deviceinfo.serial_number.str : "";
}

// Folders (Association) and scripts also arrive as new objects. mtp_generic_add_object logs and
// drops them and still answers true, so they are neither announced nor downloaded.
bool is_ignored_format(u32 format)
{
    return format == MTP_FORMAT_Association || format == MTP_FORMAT_Script;
}
} // namespace

// --- the hook table ------------------------------------------------------------------------

void mtp_generic_parse_deviceinfo(mtp_device_t& device)
{
    device.protocol = MTP_PROTOCOL_GENERIC;
    mtp_device_hooks_t& hooks = device.hooks;
    // The table is reset before it is filled, so no hook from an earlier parse survives. Hooks
    // left unset here (connect, focus, live view, bulb and others) stay null, and callers test
    // each one before calling it.
    hooks = mtp_device_hooks_t{};
    hooks.read_devicepropdesc = mtp_generic_read_devicepropdesc;
    hooks.read_devicepropvalue = mtp_generic_read_devicepropvalue;
    hooks.write_devicepropvalue = mtp_generic_write_devicepropvalue;
    hooks.poll = mtp_generic_poll;
    hooks.handle_event = mtp_generic_handle_event;
    hooks.capture = mtp_generic_capture;
    hooks.download = mtp_generic_download;
    hooks.delete_object = mtp_generic_delete;
    hooks.format = mtp_generic_format;
    hooks.get_storage_ids = mtp_generic_get_storage_ids;
    hooks.compute_property_str = mtp_generic_compute_property_str;
    hooks.record_error = mtp_generic_record_error;
    if (mtp_deviceinfo_is_supported(device.deviceinfo, MTP_PROPERTY_BatteryLevel))
        hooks.check_battery = mtp_generic_check_battery;
    // Without GetPartialObject, download_file stays null and every object goes through
    // mtp_generic_download, whole into memory.
    if (mtp_deviceinfo_is_supported(device.deviceinfo, MTP_COMMAND_GetPartialObject))
        hooks.download_file = mtp_generic_download_file;
    // Each camera property takes its generic get and set. A property whose code is Undefined is
    // one the poll skips.
    for (u32 type = 0; type < MTP_CAMERAPROPERTY_COUNT; ++type)
        mtp_cameraproperty_set_generic(device.cameraproperties[type], device);
}

// --- poll and events -------------------------------------------------------------------------

void mtp_generic_poll(mtp_device_t& device)
{
    // The codes wait for the next refresh (a property event or write); each is
    // queued once, so a camera polled for hours does not grow the queue.
    mutex_lock(*device.event_lock);
    // The duplicate scan and the insert both run under event_lock, so no other holder of that lock
    // can change property_queue between them.
    for (u32 type = 0; type < MTP_CAMERAPROPERTY_COUNT; ++type)
    {
        i32 code = device.cameraproperties[type].code;
        if (code == MTP_PROPERTY_Undefined)
            continue;
        bool queued = false;
        // A linear scan of the queue. With ShutterSpeed already queued, a second poll finds it and
        // inserts nothing, so each code sits in the queue at most once.
        for (u64 i = 0; i < device.property_queue.count && !queued; ++i)
            queued = device.property_queue.data[i] == static_cast<mtp_property_t>(code);
        if (!queued)
            vector_insert(device.property_queue, static_cast<mtp_property_t>(code));
    }
    mutex_unlock(*device.event_lock);
}

// Only CaptureComplete and ObjectAdded act here; any other event is ignored.
void mtp_generic_handle_event(mtp_device_t& device, mtp_event_t code, u32 parameter)
{
    switch (code)
    {
    case MTP_EVENT_CaptureComplete:
        // A completion only ends a capture this device has marked in progress, and ends it as a
        // success; fast polling stops either way.
        if (device.capture_in_progress)
        {
            device.capture_in_progress = false;
            device.capture_failed = false;
            mtp_device_set_changed(device, MTP_CHANGE_CAPTURE);
        }
        device.fast_poll = false;
        break;
    case MTP_EVENT_ObjectAdded:
        // The event's parameter is the new object's handle. Whether to download, and the JPEG-only
        // rule, come from the device's own settings.
        mtp_generic_add_object(device, parameter, device.download, device.jpeg_only);
        break;
    default:
        break;
    }
}

// --- new objects ----------------------------------------------------------------------------------

bool mtp_format_is_jpeg(u32 format)
{
    return format == MTP_FORMAT_EXIF_JPEG || format == MTP_FORMAT_JFIF || format == MTP_FORMAT_JP2;
}

bool mtp_generic_announce_object(mtp_device_t& device, const mtp_objectinfo_t& object, bool download,
                                 bool memory_only)
{
    // The add_object callback runs for each announced object, downloaded or not. What it returns
    // is handed to the download as that object's photo.
    void* photo = device.callbacks.add_object ? device.callbacks.add_object(object, device.callbacks.user) : nullptr;
    // False means no download was started: either downloads are off for this object or the device
    // is not registered.
    if (!download || !device.registered)
        return false;
    return mtp_device_download_locked(device, object, memory_only, photo);
}

bool mtp_generic_add_object(mtp_device_t& device, u32 handle, bool download, bool jpeg_only)
{
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    u32 parameter = handle;
    // GetObjectInfo, with the handle as its one parameter, fills the shared transfer buffer, which
    // the parse below reads from offset 0.
    if (!mtp_device_read(device, buffer, MTP_COMMAND_GetObjectInfo, &parameter, 1))
        return false;
    mtp_objectinfo_t object;
    mtp_objectinfo_initialise(object, device.protocol, handle);
    u64 cursor = 0;
    if (!mtp_objectinfo_parse(object, buffer, cursor))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to read new object info: %s - %08x",
                   device_serial(device), handle);
        mtp_objectinfo_release(object);
        return false;
    }
    // Whatever the parse left in handle, the object keeps the handle the event gave.
    object.handle = handle;
    // An ignored format counts as handled, so the answer is true while nothing is announced.
    if (is_ignored_format(object.format))
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Ignoring new object of type: %s",
                   mtp_format_to_cstr(device.protocol, object.format));
        mtp_objectinfo_release(object);
        return true;
    }
    // The enabled test comes before the log lock is taken, so the dump costs nothing while Debug
    // is off.
    if (log_is_enabled(LOGLEVEL_DEBUG, LOGMODULE_CAMERA) && log_lock(LOGLEVEL_DEBUG, LOGMODULE_CAMERA))
    {
        log_print("MTP object info:");
        mtp_objectinfo_print(object, 2);
        log_unlock();
    }
    // JPEG-only turns a download on only for the JPEG family. With download false, an EXIF_JPEG
    // object is downloaded while a raw file is only announced.
    if (!download && jpeg_only && mtp_format_is_jpeg(object.format))
        download = true;
    // The announcement's answer is not passed on; true here only means the object info was read.
    mtp_generic_announce_object(device, object, download, false);
    mtp_objectinfo_release(object);
    return true;
}

// --- capture, delete, battery -----------------------------------------------------------------------

bool mtp_generic_capture(mtp_device_t& device)
{
    // Live view is switched off first when the device has a hook for it.
    if (device.liveview.on && device.hooks.enable_liveview)
        device.hooks.enable_liveview(device, false);
    return mtp_generic_initiate_capture(device);
}

bool mtp_generic_initiate_capture(mtp_device_t& device)
{
    // Both parameters zero leave the storage and format of the new object to the camera, as PTP
    // defines for InitiateCapture.
    const u32 parameters[2] = {0, 0};
    if (mtp_device_execute(device, MTP_COMMAND_InitiateCapture, parameters, 2))
        return true;
    // The error filter keeps a General Error out of the failure counts (a
    // body that could not focus); the refusal itself is still worth a line.
    const mtp_response_t response = device.last_response;
    // last_response holds the code of the refusal just received.
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Camera refused capture: %s - %s (0x%04X)", device_serial(device),
               mtp_response_to_cstr(device.protocol, response), static_cast<unsigned>(response));
    return false;
}

bool mtp_generic_delete(mtp_device_t& device, const mtp_objectinfo_t& object)
{
    const char* name = object.filename.length ? object.filename.str : "";
    // 0xFFFFFFFF asks the camera to delete every object it holds.
    if (object.handle == 0xFFFFFFFFu)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to remove photo from camera: %s", name);
        return false;
    }
    // Copied so the command gets a pointer to a modifiable parameter.
    u32 handle = object.handle;
    if (!mtp_device_execute(device, MTP_COMMAND_DeleteObject, &handle, 1))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to remove photo from camera: %s", name);
        return false;
    }
    // One a photo downloaded and taken off its card: at Debug.
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "Photo removed from camera: %s", name);
    return true;
}

void mtp_generic_check_battery(mtp_device_t& device)
{
    const mtp_devicepropdesc_t* desc = mtp_device_get_deviceprop(device, MTP_PROPERTY_BatteryLevel, false);
    i32 source = MTP_POWERSOURCE_UNKNOWN;
    u8 level = 0;
    if (desc)
    {
        // Only the low byte of the property value is kept as the level.
        level = static_cast<u8>(mtp_datavalue_to_uint(desc->current_value) & 0xFFu);
        // Cameras on a mains adapter report levels above 100 (often 255).
        source = level <= 100 ? MTP_POWERSOURCE_BATTERY : MTP_POWERSOURCE_EXTERNAL;
    }
    // Only a change is reported: a level of 80 read on two polls in a row sets MTP_CHANGE_POWER
    // once.
    if (source != device.power.source || level != device.power.level)
    {
        device.power.source = source;
        device.power.level = level;
        mtp_device_set_changed(device, MTP_CHANGE_POWER);
    }
}

// --- storages and formatting ------------------------------------------------------------------------

bool mtp_generic_get_storage_ids(mtp_device_t& device, vector_t<u32>& ids)
{
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    // Fewer than 4 bytes cannot hold even the array's count.
    if (!mtp_device_read(device, buffer, MTP_COMMAND_GetStorageIDs) || buffer.length < 4)
        return false;
    u64 cursor = 0;
    // The list is parsed into a scratch vector. ids is emptied either way and refilled one entry
    // at a time, so a failed parse leaves ids empty and returns false.
    vector_t<u32> read;
    vector_initialise(read, 0, false);
    bool ok = mtp_buffer_extract(buffer, cursor, read);
    ids.count = 0;
    for (u64 i = 0; ok && i < read.count; ++i)
        ok = vector_insert(ids, read.data[i]);
    vector_release(read);
    return ok;
}

bool mtp_generic_format_storage_id(mtp_device_t& device, u32 storage_id)
{
    // In PTP storage ids the low 16 bits name the logical store, and zero there means a slot with
    // no store. Such an id is skipped and counted as a success, so formatting goes on.
    if ((storage_id & 0xFFFFu) == 0)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Ignoring format request for memory card in %s: %08x",
                   device_serial(device), storage_id);
        return true;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Formatting memory card in %s: %08x", device_serial(device),
               storage_id);
    u32 parameter = storage_id;
    if (!mtp_device_execute(device, MTP_COMMAND_FormatStore, &parameter, 1))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to format memory card: %08x", storage_id);
        return false;
    }
    return true;
}

bool mtp_generic_format(mtp_device_t& device)
{
    if (!device.hooks.get_storage_ids)
        return false;
    vector_t<u32> ids;
    vector_initialise(ids, 4, false);
    bool ok = device.hooks.get_storage_ids(device, ids);
    if (!ok)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to query memory cards for camera: %s",
                   device_serial(device));
    // Storages are formatted in list order, and the first failure stops the rest while earlier
    // ones stay formatted. An empty list formats nothing and returns true.
    for (u64 i = 0; ok && i < ids.count; ++i)
        ok = mtp_generic_format_storage_id(device, ids.data[i]);
    vector_release(ids);
    return ok;
}
} // namespace orvo
