// The request handlers of status, detection, connection, shots, downloads of
// one photo, live-view recording, position and frame rates, properties and
// the shutter button, and the installation of every handler. Every field
// that comes from a requester is checked before use (camera_request.h).
#include "orvo/camera/camera_handlers.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"

#include <cstring>

namespace orvo
{
namespace
{
// A request has a target when it names every camera or one camera.
bool has_target(const cameratracker_t* t)
{
    return t->all_cameras || t->camera;
}

// --- 0 Synchronise, 1 DetectCameras ------------------------------------------------------------------------

bool handle_synchronise(CameraProcessor& processor, cameratracker_t*, const Message&)
{
    // Two information messages frame the status broadcast.
    processor.BroadcastInformation("Synchronising status...");
    processor.BroadcastStatus();
    processor.BroadcastInformation("Synchronised");
    return true;
}

bool handle_detect(CameraProcessor& processor, cameratracker_t*, const Message&)
{
    processor.DetectCameras();
    return true;
}

// --- 2 Connect, 3 Disconnect ------------------------------------------------------------------------------------

bool handle_connect(CameraProcessor& processor, cameratracker_t* t, const Message&)
{
    // A request without a target is refused before any "Connecting" message goes out.
    if (!has_target(t))
        return false;
    processor.BroadcastInformation(t->all_cameras ? "Connecting cameras..." : "Connecting camera...");
    // connected_only is false: connecting has to reach cameras that are not yet connected.
    return camera_for_each_target(
        t, false, [](CameraDevice& device, cameratracker_t* tracker, void*) { device.Connect(tracker); }, nullptr);
}

bool handle_disconnect(CameraProcessor& processor, cameratracker_t* t, const Message&)
{
    if (!has_target(t))
        return false;
    processor.BroadcastInformation(t->all_cameras ? "Disconnecting cameras..." : "Disconnecting camera...");
    return camera_for_each_target(
        t, false, [](CameraDevice& device, cameratracker_t* tracker, void*) { device.Disconnect(tracker); }, nullptr);
}

// On failure, detection_pending is set so that the camera list is looked at again.
void notice_connection(CameraProcessor& processor, cameratracker_t* t)
{
    // A camera that did not answer may have gone: look again.
    if (!t->success)
        processor.GetOptions().detection_pending = true;
}

// --- 4 TakePhoto -----------------------------------------------------------------------------------------------

bool handle_take_photo(CameraProcessor& processor, cameratracker_t* t, const Message& request)
{
    // Stays 0 when the request has no bulb field, because camera_read_bulb sets 0 and succeeds.
    float bulb = 0.0f;
    // A refused bulb time or origin fails the request before the target is checked.
    if (!camera_read_bulb(request, bulb) || !camera_read_origin(t, request))
        return false;
    if (!has_target(t))
        return false;
    // The cameras may hold the request for the whole exposure.
    cameratracker_extend(t, bulb);
    processor.BroadcastRoutine("Taking photo...");
    // Only connected cameras are asked. bulb is read inside each call, so the local only has to
    // outlive camera_for_each_target.
    return camera_for_each_target(
        t, true, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.TakePhoto(tracker, *static_cast<float*>(user));
        },
        &bulb);
}

void notice_take_photo(CameraProcessor& processor, cameratracker_t* t)
{
    if (!t->success)
        processor.BroadcastInformation("ERROR: Failed to take photo");
}

// --- 7 Download -------------------------------------------------------------------------------------------------

bool handle_download(CameraProcessor& processor, cameratracker_t* t, const Message&)
{
    // Broadcast first, whatever the checks below decide.
    processor.BroadcastPhotoDownloading(nullptr);
    CameraPhoto* photo = t->photo;
    if (!photo)
        return false;
    // An already downloaded photo is a success with nothing to do.
    if (photo->downloaded)
        return true;
    if (photo->orphaned || photo->deleted)
        return false;
    CameraDevice* owner = nullptr;
    // The owner has to be in the processor's list; an unknown or absent owner fails the request.
    if (!processor.FindDevice(photo->owner, owner))
        return false;
    if (!processor.CanSavePhoto(photo))
        return false;
    // The tracker is pointed at the owner and given a reference before either path below. Join or
    // Download takes over that reference; a failed join drops it itself.
    cameratracker_set_camera(t, owner);
    cameratracker_incref(t, owner);
    // One download at a time: the request waits for the one under way (an
    // automatic one, or an earlier request's) instead of starting another.
    if (photo->IsDownloading())
    {
        // On joining, the running download is asked to hurry, and the request completes with it.
        if (processor.JoinDownload(t, photo))
        {
            owner->HurryDownload(photo);
            return true;
        }
        cameratracker_decref(t, false, owner);
        return false;
    }
    owner->Download(t, photo);
    return true;
}

void notice_download(CameraProcessor& processor, cameratracker_t* t)
{
    // Reports the outcome to DownloadAttempt, whether the request started, joined or failed.
    processor.DownloadAttempt(t->photo, t->success);
}

// --- 13 LiveviewRecord ------------------------------------------------------------------------------------

bool handle_liveview_record(CameraProcessor& processor, cameratracker_t*, const Message& request)
{
    // A request without the field leaves the setting as it was, yet the folder is still created
    // below whenever recording is on.
    cameraoptions_t& options = processor.GetOptions();
    bool on = false;
    if (camerarequest_get_bool(request, CAMERAFIELD_LIVEVIEW_RECORD, on))
    {
        options.liveview_recording = on;
        // Switched on again: a recording that still fails says so again.
        stringbuffer_clear(options.liveview_failure);
    }
    // An empty folder name is skipped, as is a folder that already exists.
    if (options.liveview_recording && options.liveview_folder.length && !dir_exists(options.liveview_folder))
        dir_create(options.liveview_folder);
    return true;
}

// --- 15 LiveviewPosition, 16 LiveviewFPS -----------------------------------------------------------------------

struct position_t
{
    i32 x;
    i32 y;
};

// A request without a target fails inside camera_for_each_target, which returns false when neither
// all_cameras nor camera is set.
bool handle_liveview_position(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    position_t position;
    if (!camerarequest_get_position(request, position.x, position.y))
        return false;
    return camera_for_each_target(
        t, true, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            const position_t& p = *static_cast<position_t*>(user);
            device.SetLiveviewPosition(tracker, p.x, p.y);
        },
        &position);
}

void notice_liveview_position(CameraProcessor& processor, cameratracker_t* t)
{
    if (!t->success)
        processor.BroadcastInformation("ERROR: Failed to change Liveview position");
}

// -1 in a field means the request did not give it; SetLiveviewFPS skips negative rates.
struct rates_t
{
    i32 liveview;
    i32 video;
};

bool handle_liveview_fps(CameraProcessor&, cameratracker_t* t, const Message& request)
{
    rates_t rates{-1, -1};
    const bool has_liveview = camerarequest_get_int(request, CAMERAFIELD_LIVEVIEW_FPS, rates.liveview);
    const bool has_video = camerarequest_get_int(request, CAMERAFIELD_VIDEO_FPS, rates.video);
    // A request with neither rate is refused.
    if (!has_liveview && !has_video)
        return false;
    // Rates are sent to disconnected cameras too, since connected_only is false.
    return camera_for_each_target(
        t, false, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            const rates_t& r = *static_cast<rates_t*>(user);
            device.SetLiveviewFPS(tracker, r.liveview, r.video);
        },
        &rates);
}

void notice_liveview_fps(CameraProcessor& processor, cameratracker_t* t)
{
    if (!t->success)
        processor.BroadcastInformation("ERROR: Failed to change Liveview FPS");
}

// --- 19 SetProperty ------------------------------------------------------------------------------------------

// The storage mode asked of a camera is its user's choice, kept for the
// camera's identity so that it comes back with the camera.
void remember_storage(CameraProcessor& processor, CameraDevice& device, CameraProperty::Type type, u64 position)
{
    // Only the Storage property, with a position inside its name list, is remembered. For example,
    // with names {"SD", "Card2"} and position 1, "Card2" is stored.
    CameraSettings* settings = device.GetSettings();
    if (type != CameraProperty::Storage || !settings || position >= settings->GetRange(type).names.count)
        return;
    processor.RememberStorage(device, settings->GetRange(type).names.data[position]);
}

// The value arrives as a name, is matched case-insensitively to its position in the camera's
// range, and that position is what is sent.
bool handle_set_property(CameraProcessor& processor, cameratracker_t* t, const Message& request)
{
    CameraProperty::Type type;
    string_t value;
    if (!camerarequest_get_property_type(request, type) || !camerarequest_get_text(request, CAMERAFIELD_PROPERTY_VALUE, value))
        return false;
    if (!t->all_cameras)
    {
        u64 position = 0;
        // A value the camera does not offer fails the request before any reference is taken.
        if (!t->camera || !camera_find_value(*t->camera, type, value, position))
            return false;
        remember_storage(processor, *t->camera, type, position);
        cameratracker_incref(t, t->camera);
        t->camera->SetProperty(t, type, static_cast<unsigned long>(position));
        return true;
    }
    // Cameras are walked here directly, not through camera_for_each_target, because each needs its
    // own lookup. Disconnected cameras are skipped without failing the request.
    bool ok = true;
    const vector_t<CameraDevice*>& devices = processor.GetDevices();
    for (u64 i = 0; i < devices.count; ++i)
    {
        CameraDevice* device = devices.data[i];
        if (!device->connected)
            continue;
        u64 position = 0;
        // A connected camera without the value makes the answer false, but the other cameras are
        // still set.
        if (!camera_find_value(*device, type, value, position))
        {
            ok = false;
            continue;
        }
        remember_storage(processor, *device, type, position);
        cameratracker_incref(t, device);
        device->SetProperty(t, type, static_cast<unsigned long>(position));
    }
    // With no connected camera, the loop sets nothing and the answer is true.
    return ok;
}

void notice_set_property(CameraProcessor& processor, cameratracker_t* t)
{
    if (!t->success)
        processor.BroadcastInformation("ERROR: Failed to change camera setting");
}

// --- 28 SetShutterButton -----------------------------------------------------------------------------------------

bool handle_shutter_button(CameraProcessor& processor, cameratracker_t* t, const Message& request)
{
    i32 state = 0;
    if (!camerarequest_get_shutter_button(request, state))
        return false;
    if (!has_target(t))
        return false;
    processor.BroadcastRoutine("Setting shutter button press...");
    return camera_for_each_target(
        t, true, [](CameraDevice& device, cameratracker_t* tracker, void* user) {
            device.SetShutterButton(tracker, *static_cast<i32*>(user));
        },
        &state);
}

void notice_shutter_button(CameraProcessor& processor, cameratracker_t* t)
{
    if (!t->success)
        processor.BroadcastInformation("ERROR: Failed to set shutter button press");
}
} // namespace

// Takes one tracker reference per camera before calling the operation, which must drop it. Returns
// false for a null tracker or operation, or a tracker with neither all_cameras nor camera. With
// all_cameras it returns true even when no camera was operated on.
bool camera_for_each_target(cameratracker_t* t, bool connected_only, camera_target_operation_t operation, void* user)
{
    if (!t || !operation)
        return false;
    if (t->all_cameras)
    {
        const vector_t<CameraDevice*>& devices = t->processor->GetDevices();
        // By index: an operation may report a camera gone, but the list only
        // changes in a detection pass.
        for (u64 i = 0; i < devices.count; ++i)
        {
            CameraDevice* device = devices.data[i];
            if (connected_only && !device->connected)
                continue;
            cameratracker_incref(t, device);
            operation(*device, t, user);
        }
        return true;
    }
    if (!t->camera)
        return false;
    cameratracker_incref(t, t->camera);
    operation(*t->camera, t, user);
    return true;
}

// The first name equal to the given one, ignoring ASCII case, wins. For example, with names
// {"RAW", "JPEG"}, "jpeg" gives position 1.
bool camera_find_value(const CameraDevice& device, CameraProperty::Type type, const string_t& name, u64& position)
{
    const CameraSettings* settings = device.GetSettings();
    if (!settings || !CameraSettings::IsValid(type))
        return false;
    const camerarange_t& range = settings->GetRange(type);
    for (u64 i = 0; i < range.names.count; ++i)
        if (string_equal_ignoring_ascii_case(range.names.data[i], name))
        {
            position = i;
            return true;
        }
    return false;
}

// Each request gets its handler and an optional notice; nullptr means nothing is said when it
// completes. The photo and settings handlers are installed last.
void camera_handlers_install(CameraProcessor& processor)
{
    processor.SetRequestHandler(CameraRequest::Synchronise, handle_synchronise, nullptr);
    processor.SetRequestHandler(CameraRequest::DetectCameras, handle_detect, nullptr);
    processor.SetRequestHandler(CameraRequest::Connect, handle_connect, notice_connection);
    processor.SetRequestHandler(CameraRequest::Disconnect, handle_disconnect, notice_connection);
    processor.SetRequestHandler(CameraRequest::TakePhoto, handle_take_photo, notice_take_photo);
    processor.SetRequestHandler(CameraRequest::Download, handle_download, notice_download);
    processor.SetRequestHandler(CameraRequest::LiveviewRecord, handle_liveview_record, nullptr);
    processor.SetRequestHandler(CameraRequest::LiveviewPosition, handle_liveview_position, notice_liveview_position);
    processor.SetRequestHandler(CameraRequest::LiveviewFPS, handle_liveview_fps, notice_liveview_fps);
    processor.SetRequestHandler(CameraRequest::SetProperty, handle_set_property, notice_set_property);
    processor.SetRequestHandler(CameraRequest::SetShutterButton, handle_shutter_button, notice_shutter_button);
    camera_handlers_install_photos(processor);
    camera_handlers_install_settings(processor);
}
} // namespace orvo
