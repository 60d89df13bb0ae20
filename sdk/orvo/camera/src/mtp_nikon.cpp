// The Nikon extension's entry and life: which hooks and camera properties a
// Nikon camera gets, the per-model values, connecting and disconnecting,
// ApplicationMode, the DeviceReady check, the GetEvent poll and its events,
// new objects, capture, bulb, autofocus, battery, formatting and storage ids.
// Properties and value texts: mtp_nikon_properties.cpp; live view and movies:
// mtp_nikon_liveview.cpp.
#include "orvo/camera/mtp_nikon.h"

#include "mtp_nikon_internal.h"

#include "orvo/camera/mtp_context.h"
#include "orvo/camera/mtp_generic.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/core/core_log.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace orvo
{
namespace
{
// One row of the model table: up to eight model names, with the slots after the last name left
// null, and the values those models share.
struct nikon_model_row_t
{
    const char* models[8];
    mtp_nikon_model_values_t values;
};

// Live-view layout, size and zoom, and the handle of objects in the camera's
// memory, by model. Models not listed take the last row.
const nikon_model_row_t nikon_model_rows[] = {
    {{"D3", "D3x", "D300", "D300s", "D700"}, {64, 0, 2, 5, 0}},
    {{"D3s", "D90", "D5000"}, {128, 0, 2, 5, 0}},
    {{"D4", "D800", "D800E"}, {384, 0, 2, 4, 0}},
    {{"D4s", "D600", "D610", "D750", "D810", "D810A", "D7100", "D7200"}, {384, 8, 2, 6, 0}},
    {{"D5", "D500", "D850", "D7500"}, {384, 8, 3, 6, 0}},
    {{"D40", "D60", "D80", "D200"}, {384, 0, 2, -1, 0xFFFF0001u}},
    {{"D3000", "D3100"}, {384, 0, 2, -1, 0}},
    {{"D3200", "D3300", "D3400"}, {384, 8, 2, -1, 0}},
    {{"D5100", "D7000"}, {384, 0, 2, 5, 0}},
    {{"D5200", "D5300", "D5500", "D5600"}, {384, 8, 2, 5, 0}},
    {{"Df"}, {384, 8, 2, 3, 0}},
};
// Used for any model that no row names.
const mtp_nikon_model_values_t nikon_default_values = {384, 8, 2, -1, 0};

// Compares the model's name text with each candidate and returns true at the first match.
bool nikon_model_is(u32 model, std::initializer_list<const char*> names)
{
    const char* name = mtp_model_to_cstr(model);
    for (const char* candidate : names)
        if (std::strcmp(name, candidate) == 0)
            return true;
    return false;
}

const char* nikon_serial(const mtp_device_t& device)
{
    return device.deviceinfo.serial_number.str;
}

// DevicePropertiesSupported lists only the standard properties; the vendor
// ones come from GetVendorPropCodes.
void nikon_read_vendor_properties(mtp_device_t& device)
{
    // Only a camera that lists GetVendorPropCodes is asked; otherwise the property list stays as
    // the DeviceInfo gave it.
    if (!mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_GetVendorPropCodes))
        return;
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    if (!mtp_device_read(device, buffer, MTP_COMMAND_Nikon_GetVendorPropCodes))
        return;
    vector_t<u16> codes;
    vector_initialise(codes, 0, false);
    u64 cursor = 0;
    // The array reader checks the count against the bytes present; a list
    // cut short appends nothing, as a failed parse must.
    if (mtp_buffer_extract(buffer, cursor, codes))
    {
        // The vendor codes join the standard ones in device.deviceinfo.properties.
        // mtp_nikon_parse_deviceinfo calls this before any of its property checks.
        for (u64 i = 0; i < codes.count; ++i)
            vector_insert(device.deviceinfo.properties, codes.data[i]);
    }
    else
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to read Nikon vendor property codes: %s",
                   nikon_serial(device));
    vector_release(codes);
}

void nikon_fill_cameraproperties(mtp_device_t& device)
{
    // Every property starts from its generic hooks; the blocks below replace only those whose
    // Nikon property the camera lists.
    for (u32 type = 0; type < MTP_CAMERAPROPERTY_COUNT; ++type)
        mtp_cameraproperty_set_generic(device.cameraproperties[type], device);

    mtp_cameraproperty_t* properties = device.cameraproperties;
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_ShutterSpeed))
    {
        mtp_cameraproperty_t& shutter = properties[MTP_CAMERAPROPERTY_SHUTTERSPEED];
        mtp_cameraproperty_clear(shutter);
        shutter.code = MTP_PROPERTY_Nikon_ShutterSpeed;
        shutter.get = mtp_nikon_get_shutterspeed;
        shutter.set = mtp_nikon_set_shutterspeed;
        shutter.to_string = mtp_nikon_compute_property_str;
    }
    // Quality uses the generic quality hooks, and only when both CompressionSetting and ImageSize
    // are listed.
    if (mtp_nikon_has_property(device, MTP_PROPERTY_CompressionSetting) &&
        mtp_nikon_has_property(device, MTP_PROPERTY_ImageSize))
    {
        mtp_cameraproperty_t& quality = properties[MTP_CAMERAPROPERTY_QUALITY];
        mtp_cameraproperty_clear(quality);
        quality.code = MTP_PROPERTY_CompressionSetting;
        quality.get = mtp_generic_get_quality;
        quality.set = mtp_generic_set_quality;
        quality.to_string = mtp_nikon_compute_property_str;
    }
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_AFModeSelect))
    {
        mtp_cameraproperty_t& focus = properties[MTP_CAMERAPROPERTY_FOCUSMODE];
        mtp_cameraproperty_clear(focus);
        focus.code = MTP_PROPERTY_Nikon_AFModeSelect;
        focus.get = mtp_nikon_get_focusmode;
        focus.set = mtp_generic_set_cameraproperty;
        focus.to_string = mtp_nikon_compute_property_str;
    }
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_RecordingMedia))
    {
        mtp_cameraproperty_t& storage = properties[MTP_CAMERAPROPERTY_STORAGEMODE];
        mtp_cameraproperty_clear(storage);
        storage.code = MTP_PROPERTY_Nikon_RecordingMedia;
        storage.get = mtp_nikon_get_storagemode;
        storage.set = mtp_nikon_set_storagemode;
        // Storage mode gets no value-text hook.
        storage.to_string = nullptr;
    }
}

// What was waiting on the camera has failed: a capture, an autofocus, a movie
// start that waited for the camera to be ready.
void nikon_fail_waiting(mtp_device_t& device)
{
    // Each waiting operation is ended as a failure and reported with its own change flag; fast
    // polling stops once any of them was waiting.
    if (device.capture_in_progress)
    {
        device.capture_in_progress = false;
        device.capture_failed = true;
        mtp_device_set_changed(device, MTP_CHANGE_CAPTURE);
        device.fast_poll = false;
    }
    if (device.autofocus.in_progress)
    {
        device.autofocus.in_progress = false;
        device.autofocus.succeeded = false;
        mtp_device_set_changed(device, MTP_CHANGE_AUTOFOCUS);
        device.fast_poll = false;
    }
    if (device.video.vendor_flag0)
    {
        device.video.vendor_flag0 = false;
        device.video.recording = false;
        device.video.vendor_flag1 = false;
        mtp_device_set_changed(device, MTP_CHANGE_VIDEO);
        device.fast_poll = false;
    }
}

void nikon_capture_started(mtp_device_t& device)
{
    // The stamp starts the capture limit. A zero allowance drops any stretch that a previous bulb
    // exposure left behind.
    device.capture_in_progress = true;
    if (mtp_nikon_state_t* state = mtp_nikon_state(device))
    {
        state->capture_started = time_get_ticks();
        state->capture_allowance = 0;
    }
}

// A body that keeps answering ready but never reports CaptureComplete would
// leave the capture in progress for good: fast polling without end and live
// view never resumed. The capture fails at the limit, counted from the
// release (from the stop of a bulb exposure, stretched by its length).
void nikon_check_capture_limit(mtp_device_t& device, mtp_nikon_state_t& state)
{
    // A bulb exposure that is still open is not timed, and a capture_started of 0 means no release
    // was stamped.
    if (!device.capture_in_progress || device.bulb.active || state.capture_started == 0)
        return;
    const u64 elapsed = time_get_ticks() - state.capture_started;
    // The limit is multiplied by 1000 and the log line divides elapsed by 1000, so ticks run a
    // thousand to the millisecond. After a bulb stop the limit grows by the exposure held in
    // capture_allowance.
    if (elapsed <= MTP_NIKON_CAPTURE_LIMIT_MS * 1000 + state.capture_allowance)
        return;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Nikon capture did not complete: %s - %llu ms", nikon_serial(device),
               static_cast<unsigned long long>(elapsed / 1000));
    // Clearing the stamp keeps the same failure from being reported again on later checks.
    state.capture_started = 0;
    device.capture_in_progress = false;
    device.capture_failed = true;
    device.fast_poll = false;
    mtp_device_set_changed(device, MTP_CHANGE_CAPTURE);
}

// The operations a long DeviceBusy may time out: a capture, an autofocus, or a pending movie
// start.
bool nikon_something_waits(const mtp_device_t& device)
{
    return device.capture_in_progress || device.autofocus.in_progress || device.video.vendor_flag0;
}
} // namespace

// --- the vendor state -------------------------------------------------------------------

void mtp_nikon_state_release(void* state)
{
    // The state was built by placement new in mtp_nikon_connect, so its destructor runs before the
    // memory goes back to the heap.
    mtp_nikon_state_t* nikon = static_cast<mtp_nikon_state_t*>(state);
    if (!nikon)
        return;
    nikon->~mtp_nikon_state_t();
    heap_free(nikon, ORVO_HEAP_TAG);
}

mtp_nikon_state_t* mtp_nikon_state(mtp_device_t& device)
{
    // A device's vendor state counts as Nikon's only when its release function is
    // mtp_nikon_state_release; another vendor's state, or none, gives null.
    return device.vendor_state_release == mtp_nikon_state_release
               ? static_cast<mtp_nikon_state_t*>(device.vendor_state)
               : nullptr;
}

// --- shared helpers -------------------------------------------------------------------

u64 mtp_nikon_num_allowed(const mtp_devicepropdesc_t& desc)
{
    // Counts the allowed values of an array-typed description. A string (ASTR) is an array of
    // characters rather than a list of values, so it counts 0, as does any scalar.
    const mtp_datavalue_t& values = desc.dataset.values;
    return mtp_datatype_is_array(values.datatype) && values.datatype != MTP_DATATYPE_ASTR
               ? mtp_datavalue_num_elements(values)
               : 0;
}

i32 mtp_nikon_find_allowed(const mtp_devicepropdesc_t& desc, i32 wanted)
{
    // Returns the position of wanted in the allowed list, or -1. With values {0, 1} and wanted 1
    // the answer is 1.
    u64 count = mtp_nikon_num_allowed(desc);
    for (u64 i = 0; i < count; ++i)
        if (mtp_datavalue_to_int(desc.dataset.values, i) == wanted)
            return static_cast<i32>(i);
    return -1;
}

bool mtp_nikon_select_value(mtp_device_t& device, mtp_property_t code, const mtp_devicepropdesc_t& desc, i32 wanted)
{
    i32 index = mtp_nikon_find_allowed(desc, wanted);
    // The property is written by the index found, not by the value; a value that is not allowed
    // writes nothing and gives false.
    return index >= 0 && mtp_device_set_deviceprop(device, code, index);
}

i32 mtp_nikon_storage_slot(const mtp_device_t& device, i32 index)
{
    const mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    // Maps a storage-mode index to the camera's raw value for it; an index outside raw_values
    // gives -1.
    if (index < 0 || static_cast<u64>(index) >= storage.raw_values.count)
        return -1;
    return storage.raw_values.data[index];
}

i32 mtp_nikon_user_storage_index(mtp_device_t& device, const mtp_nikon_state_t& state)
{
    // The mode the user chose: restoring only the camera's storage index
    // would turn "JPEG" or an emulated "Both" into "Card", and photos would
    // silently stop being downloaded. Without RecordingMedia the storage mode
    // is the program's own setting.
    const mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    // Three sources are tried in turn. A storage property not read by the Nikon getter gives its
    // current index; otherwise a requested index wins over the camera's own.
    i32 index = storage.get != mtp_nikon_get_storagemode ? storage.current_index
                : state.requested_storage_index != -1   ? state.requested_storage_index
                                                        : state.storage_index;
    // An undetermined storage (4) has no mode to select.
    return index >= MTP_NIKON_STORAGE_CARD && index <= MTP_NIKON_STORAGE_JPEG ? index : -1;
}

void mtp_nikon_begin_storage_override(mtp_device_t& device, mtp_nikon_state_t& state, u32 reason)
{
    // Only the first reason saves the mode. With nested overrides (live view, then a movie), the
    // mode chosen before either began is the one restored.
    if (state.storage_override_reasons == 0)
        state.saved_storage_index = mtp_nikon_user_storage_index(device, state);
    state.storage_override_reasons |= reason;
    state.storage_override = true;
}

void mtp_nikon_end_storage_override(mtp_device_t& device, mtp_nikon_state_t& state, u32 reason)
{
    // Ending a reason that was never begun changes nothing.
    if (!(state.storage_override_reasons & reason))
        return;
    state.storage_override_reasons &= ~reason;
    if (state.storage_override_reasons & MTP_NIKON_OVERRIDE_LIVEVIEW)
    {
        // A movie ended while live view stays on, on a body that shoots from
        // live view into its memory only: back to the memory.
        mtp_nikon_select_memory_storage(device, state);
        return;
    }
    // Another reason still holds the override, so the mode stays as it is.
    if (state.storage_override_reasons)
        return;
    state.storage_override = false;
    const i32 restore = state.saved_storage_index;
    state.saved_storage_index = -1;
    mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    // The saved mode is written back through the storage property's own set hook, which also
    // refreshes current_name for the log line.
    if (restore >= 0 && storage.set && storage.set(device, storage, restore))
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Nikon storage mode restored: %s - %s", nikon_serial(device),
                   storage.current_name.length ? storage.current_name.str : "");
        return;
    }
    // Nothing to restore (or the camera refused it): the camera's own setting
    // is read back.
    mtp_device_invalidate_deviceprop(device, MTP_PROPERTY_Nikon_RecordingMedia);
}

void mtp_nikon_select_memory_storage(mtp_device_t& device, mtp_nikon_state_t& state)
{
    // Does nothing on a camera whose RecordingMedia description cannot be read.
    const mtp_devicepropdesc_t* desc = mtp_device_get_deviceprop(device, MTP_PROPERTY_Nikon_RecordingMedia, false);
    if (!desc)
        return;
    // Disk is wanted. On a body whose list has no Disk slot, the camera is set to Card while
    // requested_storage_index keeps Disk as the mode asked for.
    state.requested_storage_index = -1;
    i32 slot = mtp_nikon_storage_slot(device, MTP_NIKON_STORAGE_DISK);
    if (slot == -1)
    {
        state.requested_storage_index = MTP_NIKON_STORAGE_DISK;
        slot = mtp_nikon_storage_slot(device, MTP_NIKON_STORAGE_CARD);
    }
    if (slot != -1)
        mtp_device_set_deviceprop(device, MTP_PROPERTY_Nikon_RecordingMedia, slot);
}

// --- vendor entry -----------------------------------------------------------------------

mtp_nikon_model_values_t mtp_nikon_model_values(u32 model)
{
    const char* name = mtp_model_to_cstr(model);
    // A linear search of every row that skips null slots; a model named in no row gets
    // nikon_default_values.
    for (const nikon_model_row_t& row : nikon_model_rows)
        for (const char* candidate : row.models)
            if (candidate && std::strcmp(candidate, name) == 0)
                return row.values;
    return nikon_default_values;
}

void mtp_nikon_parse_deviceinfo(mtp_device_t& device)
{
    device.protocol = MTP_PROTOCOL_NIKON;
    mtp_device_hooks_t& hooks = device.hooks;
    // Reset before filling, so no hook from an earlier parse survives.
    hooks = mtp_device_hooks_t{};
    hooks.connect = mtp_nikon_connect;
    hooks.disconnect = mtp_nikon_disconnect;
    hooks.read_devicepropdesc = mtp_generic_read_devicepropdesc;
    hooks.read_devicepropvalue = mtp_generic_read_devicepropvalue;
    hooks.write_devicepropvalue = mtp_generic_write_devicepropvalue;
    hooks.handle_event = mtp_nikon_handle_event;
    hooks.download = mtp_generic_download;
    hooks.delete_object = mtp_generic_delete;
    hooks.format = mtp_nikon_format;
    hooks.compute_property_str = mtp_nikon_compute_property_str;
    hooks.record_error = mtp_generic_record_error;
    for (u32 type = 0; type < MTP_CAMERAPROPERTY_COUNT; ++type)
        mtp_cameraproperty_set_generic(device.cameraproperties[type], device);

    if (mtp_nikon_has_operation(device, MTP_COMMAND_GetPartialObject))
        hooks.download_file = mtp_generic_download_file;

    // Read before any of the checks below, which may test vendor codes.
    nikon_read_vendor_properties(device);

    // The D3x's InitiateCaptureRecInMedia is marked unsupported, so the capture choice below falls
    // to the SDRAM form or the generic one.
    if (nikon_model_is(device.model, {"D3x"}))
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Overriding %s to: %s", "Nikon_InitiateCaptureRecInMedia",
                   "unsupported");
        mtp_deviceinfo_override(device.deviceinfo, device.protocol, MTP_COMMAND_Nikon_InitiateCaptureRecInMedia,
                                false);
    }
    if (nikon_model_is(device.model, {"D3000", "D3100", "D3200", "D3300"}))
    {
        // These bodies do live view but leave it out of their DeviceInfo.
        mtp_deviceinfo_t& info = device.deviceinfo;
        mtp_deviceinfo_override(info, device.protocol, MTP_COMMAND_Nikon_GetLiveViewImage, true);
        mtp_deviceinfo_override(info, device.protocol, MTP_COMMAND_Nikon_StartLiveView, true);
        mtp_deviceinfo_override(info, device.protocol, MTP_COMMAND_Nikon_EndLiveView, true);
        mtp_deviceinfo_override(info, device.protocol, MTP_COMMAND_Nikon_MfDrive, true);
        mtp_deviceinfo_override(info, device.protocol, MTP_PROPERTY_Nikon_LiveViewStatus, true);
    }

    // With GetEvent, the camera's events are fetched by the poll. events_by_polling is published
    // with release ordering for readers on other threads.
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_GetEvent))
    {
        hooks.poll = mtp_nikon_poll;
        device.events_by_polling.store(true, std::memory_order_release);
    }
    else
        hooks.poll = mtp_generic_poll;

    // The first capture form the camera lists wins: RecInMedia, then RecInSdram, then the standard
    // InitiateCapture.
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_InitiateCaptureRecInMedia))
        hooks.capture = mtp_nikon_capture_v2;
    else if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_InitiateCaptureRecInSdram))
        hooks.capture = mtp_nikon_capture_v1;
    else
        hooks.capture = mtp_generic_capture;

    // Bulb needs TerminateCapture to close the shutter; without it both bulb hooks stay null.
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_TerminateCapture))
    {
        hooks.bulb_start = mtp_nikon_bulb_start;
        hooks.bulb_stop = mtp_nikon_bulb_stop;
    }
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_AfDrive))
        hooks.focus = mtp_nikon_focus;
    // ExternalDCIN lets the Nikon check tell mains from battery. With only BatteryLevel, the
    // generic check infers external power from levels above 100.
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_ExternalDCIN))
        hooks.check_battery = mtp_nikon_check_battery;
    else if (mtp_nikon_has_property(device, MTP_PROPERTY_BatteryLevel))
        hooks.check_battery = mtp_generic_check_battery;

    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_GetLiveViewImage))
    {
        hooks.enable_liveview = mtp_nikon_enable_liveview;
        hooks.check_liveview = mtp_nikon_check_liveview;
        hooks.download_liveview = mtp_nikon_download_liveview;
    }
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_LiveViewImageZoomRatio))
        hooks.zoom_liveview = mtp_nikon_zoom_liveview;
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_ChangeAfArea))
        hooks.move_liveview = mtp_nikon_move_liveview;
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_MfDrive))
        hooks.focus_liveview = mtp_nikon_focus_liveview;
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_LiveViewExposurePreview))
        hooks.enable_dof = mtp_nikon_enable_dof;
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_StartMovieRecInCard))
    {
        hooks.enable_video = mtp_nikon_enable_video;
        hooks.check_video = mtp_nikon_check_video;
    }
    // GetVendorStorageIDs when the camera lists it, else the standard GetStorageIDs.
    hooks.get_storage_ids = mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_GetVendorStorageIDs)
                                ? mtp_nikon_get_storage_ids
                                : mtp_generic_get_storage_ids;

    // Runs last, after the vendor codes and DeviceInfo overrides are in, since it tests which
    // properties the camera lists.
    nikon_fill_cameraproperties(device);
}

// --- connection --------------------------------------------------------------------------

bool mtp_nikon_connect(mtp_device_t& device)
{
    // Frees any state a previous connection left, so a reconnect starts from a fresh one.
    mtp_nikon_disconnect(device);
    void* memory = heap_alloc(sizeof(mtp_nikon_state_t), alignof(mtp_nikon_state_t), ORVO_HEAP_TAG);
    if (!memory)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(mtp_nikon_state_t)));
        return false;
    }
    // Value-initialised by placement new into heap memory; mtp_nikon_state_release is the matching
    // teardown.
    mtp_nikon_state_t* state = new (memory) mtp_nikon_state_t{};
    mtp_nikon_model_values_t values = mtp_nikon_model_values(device.model);
    state->liveview_jpeg_offset = values.liveview_jpeg_offset;
    state->liveview_header_offset = values.liveview_header_offset;
    state->liveview_for_movie = false;
    state->storage_override = false;
    state->requested_storage_index = -1;
    state->storage_index = MTP_NIKON_STORAGE_UNKNOWN;
    state->device_state = MTP_RESPONSE_OK;
    state->memory_object_handle = values.memory_object_handle;
    state->saved_liveview_af_mode = -1;
    state->liveview_image_size = values.liveview_image_size;
    state->liveview_zoom_ratio = values.liveview_zoom_ratio;
    state->busy_since = 0;
    state->busy_allowance = 0;
    state->capture_started = 0;
    state->capture_allowance = 0;
    state->saved_storage_index = -1;
    state->storage_override_reasons = 0;
    // The state is attached before the calls below, which find it through mtp_nikon_state.
    device.vendor_state = state;
    device.vendor_state_release = mtp_nikon_state_release;

    if (device.hooks.check_battery)
        device.hooks.check_battery(device);
    if (mtp_nikon_has_operation(device, MTP_COMMAND_Nikon_ChangeCameraMode))
    {
        // ChangeCameraMode's answer is not checked; connecting goes on either way.
        u32 mode = 0;
        mtp_device_execute(device, MTP_COMMAND_Nikon_ChangeCameraMode, &mode, 1);
    }
    mtp_nikon_enable_applicationmode(device, true);

    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_USBSpeed))
    {
        const mtp_devicepropdesc_t* speed = mtp_device_get_deviceprop(device, MTP_PROPERTY_Nikon_USBSpeed, true);
        if (speed)
        {
            stringbuffer_t text;
            stringbuffer_initialise(text);
            mtp_nikon_compute_property_str(device, text, speed->current_value, MTP_PROPERTY_Nikon_USBSpeed);
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Nikon USB speed: %u - %s",
                       mtp_datavalue_to_uint(speed->current_value) & 0xFFu, text.str);
            stringbuffer_release(text);
        }
    }
    if (mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_RecordingMedia))
    {
        mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
        // The camera's current storage is read before the memory is selected.
        if (storage.get)
            storage.get(device, storage);
        // Photos go to the computer unless the context's defaults choose otherwise.
        mtp_nikon_select_memory_storage(device, *state);
    }
    return true;
}

void mtp_nikon_disconnect(mtp_device_t& device)
{
    mtp_device_free_vendor_state(device);
}

void mtp_nikon_enable_applicationmode(mtp_device_t& device, bool on)
{
    if (!mtp_nikon_has_property(device, MTP_PROPERTY_Nikon_ApplicationMode))
        return;
    const mtp_devicepropdesc_t* desc = mtp_device_get_deviceprop(device, MTP_PROPERTY_Nikon_ApplicationMode, true);
    if (desc && mtp_nikon_num_allowed(*desc) > 0 &&
        mtp_nikon_select_value(device, MTP_PROPERTY_Nikon_ApplicationMode, *desc, on ? 1 : 0))
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Nikon device ApplicationMode: %s", on ? "enabled" : "disabled");
        return;
    }
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to enable Nikon device ApplicationMode");
}

// --- readiness ------------------------------------------------------------------------------

// DeviceReady answers and what they end:
//   OK                  ready; an autofocus in progress succeeded; a pending movie starts
//   DeviceBusy          not ready; what waits keeps waiting, up to MTP_NIKON_BUSY_LIMIT_MS
//   Bulb_Release_Busy   not ready (an exposure is open)
//   anything else       not ready; a capture fails, an autofocus fails, a pending movie is dropped
bool mtp_nikon_check_deviceready(mtp_device_t& device)
{
    // Without an execute callback the camera cannot be asked, and it counts as ready.
    if (!device.callbacks.execute)
        return true;
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    // A device with no Nikon state answers not ready.
    if (!state)
        return false;
    // Straight through the transport: a busy camera is not an error to count.
    mtp_response_t response = device.callbacks.execute(device.protocol, MTP_COMMAND_Nikon_DeviceReady, nullptr, 0,
                                                       device.callbacks.user);
    // The state is logged only when it differs from the last answer, so a camera answering busy on
    // every poll gives a single line.
    if (static_cast<i32>(response) != state->device_state)
    {
        state->device_state = static_cast<i32>(response);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Nikon device state: %s",
                   mtp_response_to_cstr(device.protocol, response));
    }
    // Any answer but busy ends a busy stretch; only OK drops the busy allowance a bulb stop set.
    if (response != MTP_RESPONSE_Device_Busy)
        state->busy_since = 0;
    if (response == MTP_RESPONSE_OK)
        state->busy_allowance = 0;

    switch (response)
    {
    case MTP_RESPONSE_Nikon_Bulb_Release_Busy:
        // The camera reports an open exposure while this program has neither a bulb exposure nor a
        // capture in progress.
        if (!device.bulb.active && !device.capture_in_progress)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Inconsitent bulb mode detected");
        return false;
    case MTP_RESPONSE_Device_Busy:
    {
        u64 now = time_get_ticks();
        // The first busy answer stamps busy_since. A later one fails what waits once busy has
        // lasted past the limit plus the allowance, then clears the stamp so the next busy answer
        // starts a new stretch.
        if (state->busy_since == 0)
            state->busy_since = now;
        else if (nikon_something_waits(device) &&
                 now - state->busy_since > MTP_NIKON_BUSY_LIMIT_MS * 1000 + state->busy_allowance)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Nikon device busy for too long: %s - %llu ms",
                       nikon_serial(device), static_cast<unsigned long long>((now - state->busy_since) / 1000));
            nikon_fail_waiting(device);
            state->busy_since = 0;
        }
        // Busy with nothing waiting only keeps answering not ready.
        return false;
    }
    case MTP_RESPONSE_OK:
        // A ready camera still fails a capture that has run past its limit without
        // CaptureComplete.
        nikon_check_capture_limit(device, *state);
        if (device.autofocus.in_progress)
        {
            device.autofocus.in_progress = false;
            device.autofocus.succeeded = true;
            mtp_device_set_changed(device, MTP_CHANGE_AUTOFOCUS);
            device.fast_poll = false;
        }
        if (device.video.vendor_flag0)
            mtp_nikon_start_pending_video(device);
        return true;
    default:
        nikon_fail_waiting(device);
        return false;
    }
}

// --- events -----------------------------------------------------------------------------------

void mtp_nikon_poll(mtp_device_t& device)
{
    // GetEvent is sent only to a camera that answered ready.
    if (!mtp_nikon_check_deviceready(device))
        return;
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    // A block shorter than 2 bytes cannot hold the event count.
    if (!mtp_device_read(device, buffer, MTP_COMMAND_Nikon_GetEvent) || buffer.length < 2)
        return;
    mtp_nikon_read_events(device, buffer);
}

u64 mtp_nikon_read_events(mtp_device_t& device, const mtp_buffer_t& block)
{
    u64 cursor = 0;
    u16 count = 0;
    if (!mtp_buffer_extract(block, cursor, count))
        return 0;
    // Only what the block really holds is read, whatever the count claims.
    u64 present = (block.length - cursor) / MTP_NIKON_EVENT_SIZE;
    u64 entries = count;
    // With a count of 3 and bytes for only 2 entries, the mismatch is logged and 2 events are
    // handled. With more bytes than the count claims, the mismatch is logged and the count is
    // handled.
    if (entries != present)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Nikon event size mismatch: %u (expected %u)",
                   static_cast<unsigned>(count), static_cast<unsigned>(present));
        if (present < entries)
            entries = present;
    }
    for (u64 i = 0; i < entries; ++i)
    {
        u16 code = 0;
        u32 parameter = 0;
        // A failed read returns how many events were handled before it.
        if (!mtp_buffer_extract(block, cursor, code) || !mtp_buffer_extract(block, cursor, parameter))
            return i;
        // Each event goes through mtp_device_handle with its one parameter.
        mtp_device_handle(device, static_cast<mtp_event_t>(code), &parameter, 1);
    }
    return entries;
}

void mtp_nikon_handle_event(mtp_device_t& device, mtp_event_t code, u32 parameter)
{
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (!state)
        return;
    switch (code)
    {
    case MTP_EVENT_ObjectAdded:
        // The storage decides the download. An unknown storage follows the device's settings; a
        // requested JPEG mode applies only the JPEG-only rule; a requested Both downloads every
        // object; a Card storage only announces.
        if (state->storage_index == MTP_NIKON_STORAGE_UNKNOWN)
            mtp_nikon_add_object(device, parameter, device.download, device.jpeg_only);
        else if (state->requested_storage_index == MTP_NIKON_STORAGE_JPEG)
            mtp_nikon_add_object(device, parameter, false, true);
        else if (state->requested_storage_index == MTP_NIKON_STORAGE_BOTH)
            mtp_nikon_add_object(device, parameter, true, false);
        else if (state->storage_index == MTP_NIKON_STORAGE_CARD)
            mtp_nikon_add_object(device, parameter, false, false);
        // Objects in the camera's memory are announced by ObjectAddedInSdram.
        break;
    case MTP_EVENT_CaptureComplete:
    case MTP_EVENT_Nikon_CaptureCompleteRecInSdram:
        // Both completion events end a capture this device marked in progress, as a success; fast
        // polling stops either way.
        if (device.capture_in_progress)
        {
            device.capture_in_progress = false;
            device.capture_failed = false;
            mtp_device_set_changed(device, MTP_CHANGE_CAPTURE);
        }
        device.fast_poll = false;
        break;
    case MTP_EVENT_Nikon_ObjectAddedInSdram:
        // Models whose row sets a memory handle use it in place of the event's parameter; a row
        // value of 0 keeps the parameter.
        mtp_nikon_add_object(device, state->memory_object_handle ? state->memory_object_handle : parameter, true,
                             false);
        break;
    default:
        break;
    }
}

void mtp_nikon_add_object(mtp_device_t& device, u32 handle, bool download, bool jpeg_only)
{
    // GetObjectInfo, folders and scripts ignored, the JPEG-only rule, the
    // announcement and the download task: the same step as every vendor's.
    mtp_generic_add_object(device, handle, download, jpeg_only);
}

// --- capture, focus, battery ----------------------------------------------------------------------

bool mtp_nikon_capture_v2(mtp_device_t& device)
{
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    // Without a known storage the camera writes to its card, as it would by itself.
    u32 storage = state && state->storage_index >= MTP_NIKON_STORAGE_CARD &&
                          state->storage_index <= MTP_NIKON_STORAGE_BOTH
                      ? static_cast<u32>(state->storage_index)
                      : 0;
    // The second parameter is the storage index when it lies from Card to Both, else 0.
    u32 parameters[2] = {0xFFFFFFFFu, storage};
    if (!mtp_device_execute(device, MTP_COMMAND_Nikon_InitiateCaptureRecInMedia, parameters, 2))
        return false;
    // The capture limit is stamped only once the camera has taken the command.
    nikon_capture_started(device);
    return true;
}

bool mtp_nikon_capture_v1(mtp_device_t& device)
{
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (!state)
        return false;
    // The SDRAM capture is used only when the storage is Disk. Other storages take the standard
    // InitiateCapture, which does not stamp the capture limit.
    if (state->storage_index == MTP_NIKON_STORAGE_DISK)
    {
        u32 parameter = 0xFFFFFFFFu;
        if (!mtp_device_execute(device, MTP_COMMAND_Nikon_InitiateCaptureRecInSdram, &parameter, 1))
            return false;
        nikon_capture_started(device);
        return true;
    }
    return mtp_generic_initiate_capture(device);
}

// Returns false when the device has no capture hook.
bool mtp_nikon_bulb_start(mtp_device_t& device)
{
    // The camera is set to bulb: the release opens the shutter until TerminateCapture.
    return device.hooks.capture && device.hooks.capture(device);
}

bool mtp_nikon_bulb_stop(mtp_device_t& device)
{
    u32 parameters[2] = {0, 0};
    if (!mtp_device_execute(device, MTP_COMMAND_Nikon_TerminateCapture, parameters, 2))
        return false;
    // The camera may now be busy with a noise reduction as long as the
    // exposure, and the photo comes after it: both limits are stretched, and
    // the capture's is counted from the stop.
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state)
    {
        state->busy_allowance = device.bulb.exposure;
        state->capture_allowance = device.bulb.exposure;
        state->capture_started = time_get_ticks();
    }
    return true;
}

bool mtp_nikon_focus(mtp_device_t& device)
{
    // Its end is reported by DeviceReady.
    return mtp_device_execute(device, MTP_COMMAND_Nikon_AfDrive);
}

void mtp_nikon_check_battery(mtp_device_t& device)
{
    const mtp_devicepropdesc_t* level = mtp_device_get_deviceprop(device, MTP_PROPERTY_BatteryLevel, false);
    const mtp_devicepropdesc_t* dcin = mtp_device_get_deviceprop(device, MTP_PROPERTY_Nikon_ExternalDCIN, false);
    i32 source = MTP_POWERSOURCE_UNKNOWN;
    u8 percent = 0;
    // Both properties must be readable; otherwise the power source reads unknown with a level of
    // 0.
    if (level && dcin)
    {
        percent = static_cast<u8>(mtp_datavalue_to_uint(level->current_value) & 0xFFu);
        // An ExternalDCIN low byte of 0 means battery; any other value means external power.
        source = (mtp_datavalue_to_uint(dcin->current_value) & 0xFFu) == 0 ? MTP_POWERSOURCE_BATTERY
                                                                           : MTP_POWERSOURCE_EXTERNAL;
    }
    if (source != device.power.source || percent != device.power.level)
    {
        device.power.source = source;
        device.power.level = percent;
        mtp_device_set_changed(device, MTP_CHANGE_POWER);
    }
}

// --- cards --------------------------------------------------------------------------------------------

bool mtp_nikon_format(mtp_device_t& device)
{
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    // Without Nikon state, the generic format runs instead.
    if (!state)
        return mtp_generic_format(device);
    if (!device.hooks.get_storage_ids)
        return false;
    vector_t<u32> ids;
    vector_initialise(ids, 4, false);
    if (!device.hooks.get_storage_ids(device, ids))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to query memory cards for camera: %s",
                   nikon_serial(device));
        vector_release(ids);
        return false;
    }
    u64 cards = 0;
    // Ids whose low 16 bits are zero name no store and are not counted as cards.
    for (u64 i = 0; i < ids.count; ++i)
        if ((ids.data[i] & 0xFFFFu) != 0)
            ++cards;
    if (cards == 0)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Skipping formatting, no cards detected for: %s",
                   nikon_serial(device));
        vector_release(ids);
        return true;
    }

    // The mode to come back to is the one the user chose.
    mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    // Taken before the switch to Card below changes the storage.
    const i32 restore = mtp_nikon_user_storage_index(device, *state);
    // The camera is set to Card and leaves ApplicationMode for the formatting; ApplicationMode is
    // turned back on whether or not formatting succeeded.
    if (storage.set)
        storage.set(device, storage, MTP_NIKON_STORAGE_CARD);
    mtp_nikon_enable_applicationmode(device, false);
    bool ok = true;
    // Ids with no store are skipped inside mtp_generic_format_storage_id, and the first failure
    // stops the loop.
    for (u64 i = 0; i < ids.count && ok; ++i)
        ok = mtp_generic_format_storage_id(device, ids.data[i]);
    mtp_nikon_enable_applicationmode(device, true);
    // An undetermined storage has no mode to select: the camera keeps Card.
    if (storage.set && restore != -1)
        storage.set(device, storage, restore);
    vector_release(ids);
    return ok;
}

bool mtp_nikon_get_storage_ids(mtp_device_t& device, vector_t<u32>& ids)
{
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    // Fewer than 4 bytes cannot hold the array's count.
    if (!mtp_device_read(device, buffer, MTP_COMMAND_Nikon_GetVendorStorageIDs) || buffer.length < 4)
        return false;
    u64 cursor = 0;
    // The ids are parsed straight into the caller's vector.
    if (!mtp_buffer_extract(buffer, cursor, ids))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Nikon storage id list cut short: %s", nikon_serial(device));
        return false;
    }
    return true;
}
} // namespace orvo
