// The request handlers about camera modes and processor settings: live view,
// zoom and focus, depth of field, video, names, options, sequence and batch
// numbers, clocks and card formatting, with their completion notices.
#include "orvo/camera/camera_handlers.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_name.h"

#include <string>

namespace orvo
{
namespace
{
// A boolean field; missing or of another type means off.
bool flag(const Message& request, i32 id)
{
    // The && makes a failed read count as off, whatever the read left in `on`.
    bool on = false;
    return camerarequest_get_bool(request, id, on) && on;
}

// Fails before any device is touched when the tracker names neither all cameras nor one camera.
// Otherwise each target gets the operation, with `user` passed through unchanged.
bool for_targets(cameratracker_t* t, camera_target_operation_t operation, void* user)
{
    if (!t->all_cameras && !t->camera)
        return false;
    return camera_for_each_target(t, true, operation, user);
}

// Every connected camera, whatever the request names.
bool for_connected(cameratracker_t* t, camera_target_operation_t operation, void* user)
{
    // all_cameras is forced on only for this call and then restored, so the tracker reads as
    // before once the call returns.
    const bool all = t->all_cameras;
    t->all_cameras = true;
    const bool ok = camera_for_each_target(t, true, operation, user);
    t->all_cameras = all;
    return ok;
}

// Broadcasts only when the tracker reports no success; a success sends nothing here.
void notice_failure(CameraProcessor& processor, cameratracker_t* t, const char* text)
{
    if (!t->success)
        processor.BroadcastInformation(text);
}

// --- 11 EnableLiveview, 12 LiveviewZoom, 14 LiveviewFocus, 17 EnableDof, 18 EnableVideo ----------------------

bool handle_liveview(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    // The address of this local is the `user` the lambda casts back to bool*, so the pointer type
    // passed and the cast must agree.
    bool on = flag(request, CAMERAFIELD_LIVEVIEW);
    return for_targets(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.EnableLiveview(tracker, *static_cast<bool*>(user));
        },
        &on);
}

// Like handle_liveview, but it switches the zoom; an absent field turns zoom off.
bool handle_liveview_zoom(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    bool on = flag(request, CAMERAFIELD_LIVEVIEW_ZOOM);
    return for_targets(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.EnableLiveviewZoom(tracker, *static_cast<bool*>(user));
        },
        &on);
}

// Unlike the flags, a focus step is required: without the integer the request fails and no camera
// is touched.
bool handle_liveview_focus(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    i32 step = 0;
    if (!camerarequest_get_int(request, CAMERAFIELD_LIVEVIEW_FOCUS, step))
        return false;
    return for_targets(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            // The step is handed to the device as read, with no range check here.
            device.SetLiveviewFocus(tracker, *static_cast<i32*>(user));
        },
        &step);
}

// An absent or non-boolean field turns the preview off, as with the other flags.
bool handle_dof(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    bool on = flag(request, CAMERAFIELD_DOF);
    return for_targets(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.EnableDof(tracker, *static_cast<bool*>(user));
        },
        &on);
}

bool handle_video(CameraProcessor& processor, cameratracker_t* t, const Message& request)
{
    bool on = flag(request, CAMERAFIELD_VIDEO);
    // The target check is repeated before the broadcast, so a request aimed at nothing announces
    // no recording change.
    if (!t->all_cameras && !t->camera)
        return false;
    // The announcement goes out before any camera acts, so it says what is attempted, not what
    // happened; notice_video reports the outcome.
    processor.BroadcastRoutine(on ? "Starting video recording..." : "Stopping video recording...");
    return for_targets(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.EnableVideo(tracker, *static_cast<bool*>(user));
        },
        &on);
}

void notice_liveview(CameraProcessor& processor, cameratracker_t* t)
{
    notice_failure(processor, t, "ERROR: Failed to enable Liveview");
}

void notice_liveview_zoom(CameraProcessor& processor, cameratracker_t* t)
{
    notice_failure(processor, t, "ERROR: Failed to change Liveview zoom");
}

void notice_liveview_focus(CameraProcessor& processor, cameratracker_t* t)
{
    notice_failure(processor, t, "ERROR: Failed to change Liveview focus");
}

void notice_dof(CameraProcessor& processor, cameratracker_t* t)
{
    notice_failure(processor, t, "ERROR: Failed to change Depth of Field Preview");
}

// The only notice in this group that also reports success.
void notice_video(CameraProcessor& processor, cameratracker_t* t)
{
    if (t->success)
        processor.BroadcastRoutine("Video recording status changed");
    else
        processor.BroadcastInformation("ERROR: Failed to toggle video recording");
}

// --- 20 SetName ----------------------------------------------------------------------------------------------------

bool handle_set_name(CameraProcessor& processor, cameratracker_t* t, const Message& request)
{
    // All three texts are required; if any one is missing, the request fails with nothing renamed
    // and no serial mapping changed.
    string_t name, group, serial;
    if (!camerarequest_get_text(request, CAMERAFIELD_CAMERA_NAME, name) ||
        !camerarequest_get_text(request, CAMERAFIELD_CAMERA_GROUP, group) ||
        !camerarequest_get_text(request, CAMERAFIELD_SERIAL, serial))
        return false;
    // Null when the request names no single camera; then only the serial mapping below can change.
    CameraDevice* camera = t->camera;
    // The naming rule for what is new: a camera keeps a name of its own
    // (from its description) through a change of its group.
    const namefault_t name_fault =
        camera && string_equal(camera->name, name) ? NAMEFAULT_NONE : name_check_or_empty(name);
    // Each of name and group is checked only if it differs from the camera's current one. For
    // example, a camera "Left" in group "A" sent name "Left" and group "B" has only "B" checked.
    const namefault_t group_fault =
        camera && string_equal(camera->group, group) ? NAMEFAULT_NONE : name_check_or_empty(group);
    // When both are refused, only the name's refusal is logged.
    if (name_fault != NAMEFAULT_NONE || group_fault != NAMEFAULT_NONE)
    {
        if (name_fault != NAMEFAULT_NONE)
            name_log_refused(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Camera name", name_fault, name);
        else
            name_log_refused(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Camera group", group_fault, group);
        return false;
    }
    if (camera)
    {
        // The change counter goes up even when the new name and group equal the old ones.
        camera_count_up(camera->name_changes);
        camera_text_set(camera->name, name);
        camera_text_set(camera->group, group);
    }
    // A camera without a serial is renamed all the same; only there is no
    // serial to remember the name for. The answer says what happened.
    if (serial.length == 0)
    {
        // With no serial, success means only that a camera was there to rename.
        if (camera)
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Camera renamed without a serial to keep the name for: %s",
                       camera->name.str);
        return camera != nullptr;
    }
    // With a serial, the answer is whatever SetSerial returns, even when a camera was already
    // renamed above.
    return processor.SetSerial(serial, name, group);
}

void notice_set_name(CameraProcessor& processor, cameratracker_t* t)
{
    // The surfaces mirror the name and group the camera holds now, taken or
    // refused, before the answer reaches the requester.
    if (t->camera)
        processor.BroadcastCameraStatus(t->camera);
    // Runs after the status broadcast, so the error follows the refreshed status.
    notice_failure(processor, t, "ERROR: Failed to set camera name");
}

// --- 21 SetOptions ---------------------------------------------------------------------------------------------------

// The options' text fields by id, for the log line of one that is refused.
const char* option_name(i32 id)
{
    // An id not listed here logs as "unknown".
    switch (id)
    {
    case CAMERAFIELD_DOWNLOAD_FOLDER:
        return "download folder";
    case CAMERAFIELD_BACKUP_FOLDER:
        return "fallback folder";
    case CAMERAFIELD_LIVEVIEW_FOLDER:
        return "live-view folder";
    case CAMERAFIELD_FILENAME_EXPRESSION:
        return "filename expression";
    case CAMERAFIELD_FILENAME_VALIDATION:
        return "filename validation";
    case CAMERAFIELD_TEXT_A:
        return "text A";
    case CAMERAFIELD_TEXT_U:
        return "text U";
    case CAMERAFIELD_TEXT_Z:
        return "text Z";
    case CAMERAFIELD_DEFAULT_STORAGE:
        return "default storage";
    case CAMERAFIELD_DEFAULT_FOCUS:
        return "default focus mode";
    default:
        return "unknown";
    }
}

// A text option: true with the text when the field is there and usable;
// false when it is absent, and false with `refused` set (logged, naming the
// field) when it is there but too long or broken, so that the request does
// not answer success for an option it left as it was.
bool option_text(const Message& request, i32 id, string_t& text, bool& refused)
{
    // Only the refusal branch reads the length, to tell a too-long text from a broken one.
    u64 length = 0;
    if (camerarequest_peek_text(request, id, text, length))
        return true;
    // An absent field returns false and leaves `refused` untouched.
    if (!camerarequest_text_refused(request, id))
        return false;
    // One line, naming the option and what stays in use.
    if (length > CAMERAREQUEST_MAX_TEXT)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Option refused, the %s in use is kept: %llu bytes, longer than the %llu the cameras take",
                   option_name(id), static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(CAMERAREQUEST_MAX_TEXT));
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Option refused, the %s in use is kept: its text is broken",
                   option_name(id));
    // `refused` is only ever set, never cleared, so one refused field among many makes the whole
    // answer a failure.
    refused = true;
    return false;
}

// A present but empty field stores empty_str, clearing the option. An absent or refused field
// leaves the option as it was.
void take_text(const Message& request, i32 id, stringbuffer_t& option, bool& refused)
{
    string_t text;
    if (option_text(request, id, text, refused))
        stringbuffer_set(option, text.length ? text : empty_str);
}

bool handle_set_options(CameraProcessor& processor, cameratracker_t*, const Message& request)
{
    // A reference to the processor's own options, so every change below takes effect in place.
    cameraoptions_t& options = processor.GetOptions();
    // Kept so that only a change from off to on raises detection_pending below.
    const bool auto_connect_before = options.auto_connect;
    i32 number = 0;
    // `number` is reused; each integer is applied only when its read succeeds.
    if (camerarequest_get_int(request, CAMERAFIELD_SEQUENCE, number))
        options.sequence_number = number;
    if (camerarequest_get_int(request, CAMERAFIELD_LIVEVIEW_LIMIT, number))
        options.liveview_limit = number;
    camerarequest_get_bool(request, CAMERAFIELD_GENERATE_NAMES, options.generate_names);
    camerarequest_get_bool(request, CAMERAFIELD_AUTO_CONNECT, options.auto_connect);
    camerarequest_get_bool(request, CAMERAFIELD_SYNC_CLOCKS, options.synchronise_clocks);
    camerarequest_get_bool(request, CAMERAFIELD_RESET_SEQUENCE, options.reset_sequence);
    camerarequest_get_bool(request, CAMERAFIELD_RESET_BATCH, options.reset_batch);
    // The MTP context gets the clock setting on every request, whether or not the field was
    // present.
    mtp_context_auto_sync_time(processor.GetMTPContext(), options.synchronise_clocks);
    // A request that leaves auto-connect on, or turns it off, starts no new detection.
    if (!auto_connect_before && options.auto_connect)
        options.detection_pending = true;
    // The batch number goes through SetBatchNumber rather than being written into options
    // directly.
    if (camerarequest_get_int(request, CAMERAFIELD_BATCH, number))
        processor.SetBatchNumber(number);

    // Every usable field is applied; one refused makes the answer a failure.
    bool refused = false;
    // `text` is reused by each field below; it is only read when option_text returns true.
    string_t text;
    // The fallback first: a download folder that cannot be written now
    // says where its photos go meanwhile.
    if (option_text(request, CAMERAFIELD_BACKUP_FOLDER, text, refused) && !processor.SetFallbackFolder(text))
        refused = true;
    if (option_text(request, CAMERAFIELD_DOWNLOAD_FOLDER, text, refused) && !processor.SetDownloadFolder(text))
        refused = true;
    if (option_text(request, CAMERAFIELD_LIVEVIEW_FOLDER, text, refused) && !processor.SetLiveviewFolder(text))
        refused = true;
    take_text(request, CAMERAFIELD_FILENAME_EXPRESSION, options.filename_expression, refused);
    take_text(request, CAMERAFIELD_FILENAME_VALIDATION, options.validation_text, refused);
    take_text(request, CAMERAFIELD_TEXT_A, options.text_a, refused);
    take_text(request, CAMERAFIELD_TEXT_U, options.text_u, refused);
    take_text(request, CAMERAFIELD_TEXT_Z, options.text_z, refused);
    if (option_text(request, CAMERAFIELD_DEFAULT_STORAGE, text, refused))
    {
        stringbuffer_set(options.default_storage, text.length ? text : empty_str);
        // The storage default is also pushed into the MTP context as the storage-mode property's
        // default, using the buffer just set.
        mtp_context_set_default(processor.GetMTPContext(), MTP_CAMERAPROPERTY_STORAGEMODE, options.default_storage);
    }
    if (option_text(request, CAMERAFIELD_DEFAULT_FOCUS, text, refused))
    {
        stringbuffer_set(options.default_focus_mode, text.length ? text : empty_str);
        // Likewise the focus default becomes the focus-mode property's default in the MTP context.
        mtp_context_set_default(processor.GetMTPContext(), MTP_CAMERAPROPERTY_FOCUSMODE, options.default_focus_mode);
    }

    // SetValidation is evaluated before `!refused`, so validation is updated even when another
    // field was refused. An empty text clears it.
    if (options.validation_text.length == 0)
        return processor.SetValidation(empty_str) && !refused;
    // The text is copied: SetValidation stores into the option it reads.
    const std::string validation(options.validation_text.str, options.validation_text.length);
    // A text that is too long, too large for the bounded engine or no ERE is
    // logged and switches validation off.
    return processor.SetValidation(string_make(validation.c_str(), validation.size())) && !refused;
}

// --- 22 SetSequenceNum, 23 SetBatchNum ---------------------------------------------------------------------------

bool handle_set_sequence(CameraProcessor& processor, cameratracker_t*, const Message& request)
{
    cameraoptions_t& options = processor.GetOptions();
    i32 number = 0;
    // An absent field leaves the number unchanged; the broadcast then repeats the current value
    // and the request still succeeds.
    if (camerarequest_get_int(request, CAMERAFIELD_SEQUENCE, number))
        options.sequence_number = number;
    processor.BroadcastRoutinef("Updated sequence number to %d", options.sequence_number);
    return true;
}

bool handle_set_batch(CameraProcessor& processor, cameratracker_t*, const Message& request)
{
    // Starts from the current batch number, so a request without the field re-applies that same
    // number.
    i32 number = processor.GetOptions().batch_number;
    camerarequest_get_int(request, CAMERAFIELD_BATCH, number);
    // Always called, even when the number is unchanged.
    processor.SetBatchNumber(number);
    processor.BroadcastRoutinef("Updated batch number to %d", number);
    return true;
}

// --- 24 QueryTime, 25 SetTime, 27 Format ----------------------------------------------------------------------------

bool handle_query_time(CameraProcessor&, cameratracker_t* t, const Message&)
{
    // Ignores which camera the request names and asks every connected camera.
    return for_connected(
        t, [](CameraDevice& device, cameratracker_t* tracker, void*) { device.QueryTime(tracker); }, nullptr);
}

bool handle_set_time(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    i32 offset = 0;
    // Without the offset, the request fails and no camera is touched.
    if (!camerarequest_get_int(request, CAMERAFIELD_TIME, offset))
        return false;
    return for_connected(
        t, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            // The offset is passed as milliseconds.
            device.SetTime(tracker, *static_cast<i32*>(user), TIMEUNIT_MILLISECONDS);
        },
        &offset);
}

void notice_set_time(CameraProcessor& processor, cameratracker_t* t)
{
    // One message covers all cameras; a failure does not say which camera failed.
    processor.BroadcastInformation(t->success ? "Time synchronised" : "ERROR: Failed to synchronise time");
}

bool handle_format(CameraProcessor& processor, cameratracker_t* t, const Message&)
{
    // The broadcast goes out before any camera is reached, even when none is connected.
    processor.BroadcastInformation("Formatting memory cards...");
    return for_connected(
        t, [](CameraDevice& device, cameratracker_t* tracker, void*) { device.Format(tracker); }, nullptr);
}

void notice_format(CameraProcessor& processor, cameratracker_t* t)
{
    // The failure text speaks of all cards, whichever camera failed.
    processor.BroadcastInformation(t->success ? "Format complete" : "ERROR: Failed to format all memory cards");
}
} // namespace

void camera_handlers_install_settings(CameraProcessor& processor)
{
    // Each request id is bound to a handler and a completion notice.
    processor.SetRequestHandler(CameraRequest::EnableLiveview, handle_liveview, notice_liveview);
    processor.SetRequestHandler(CameraRequest::LiveviewZoom, handle_liveview_zoom, notice_liveview_zoom);
    processor.SetRequestHandler(CameraRequest::LiveviewFocus, handle_liveview_focus, notice_liveview_focus);
    processor.SetRequestHandler(CameraRequest::EnableDof, handle_dof, notice_dof);
    processor.SetRequestHandler(CameraRequest::EnableVideo, handle_video, notice_video);
    processor.SetRequestHandler(CameraRequest::SetName, handle_set_name, notice_set_name);
    // These four take no notice: SetOptions answers through its return value, sequence and batch
    // broadcast for themselves, and QueryTime broadcasts nothing here.
    processor.SetRequestHandler(CameraRequest::SetOptions, handle_set_options, nullptr);
    processor.SetRequestHandler(CameraRequest::SetSequenceNum, handle_set_sequence, nullptr);
    processor.SetRequestHandler(CameraRequest::SetBatchNum, handle_set_batch, nullptr);
    processor.SetRequestHandler(CameraRequest::QueryTime, handle_query_time, nullptr);
    processor.SetRequestHandler(CameraRequest::SetTime, handle_set_time, notice_set_time);
    processor.SetRequestHandler(CameraRequest::Format, handle_format, notice_format);
}
} // namespace orvo
