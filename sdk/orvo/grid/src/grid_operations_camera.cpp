// Grid operations on a selection of cameras: entries, tasks and both halves.
#include "orvo/grid/grid_operations.h"

#include "grid_operations_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_sender.h"

namespace orvo
{
namespace
{
// The task of most camera operations: the local half, then under the
// remote guard the remote half.
template <typename Local, typename Remote>
void run_task(const gridcameraselection_t& selection, Local local, Remote remote)
{
    // The local half always runs first, on this computer's own cameras, whatever the guard later
    // decides about the remote half.
    local(selection);
    // The remote half is skipped when grid_remote_guard is false, so the request reaches no other
    // node and only the local effect remains.
    if (grid_remote_guard())
        remote(selection);
}

// The grid's bulb interval converted to the seconds that a TakePhoto request takes.
float bulb_seconds()
{
    // The interval is read as thousandths of a second and divided in double before narrowing to
    // float: a bulb_interval of 2500 gives 2.5 seconds, and 0 gives 0.0.
    return static_cast<float>(static_cast<double>(grid.bulb_interval) / 1000.0);
}

// Whether a camera of the selection can take a shot now. A camera named by
// its key that two computers say they hold fires on neither: the first is
// named in the log.
bool any_can_shoot(const gridcameraselection_t& selection)
{
    // The selection is expanded into the grid's shared scratch list, so anything else that refills
    // grid.camera_list must not run during this loop.
    gridcameraselection_computelist(selection, grid.camera_list);
    bool any = false;
    const gridcamera_t* contested = nullptr;
    // The loop never stops early: after one camera is found able to shoot, it goes on so that the
    // first contested camera is still found for the log.
    for (u64 i = 0; i < grid.camera_list.count; ++i)
    {
        const gridcamera_t* camera = grid.camera_list.data[i];
        // Once any is true the || skips can_shoot for the remaining cameras; only the contest
        // check keeps running for each.
        any = any || gridops::can_shoot(selection, camera);
        if (!contested && gridops::is_contested_in(selection, camera))
            contested = camera;
    }
    // The contest is logged only on the computer that asked for the shot, so a shot relayed from
    // another node adds no second warning here.
    if (contested && !grid.from_remote)
    {
        // The buffer for the contest description is created and released inside this branch, so a
        // shot without a contested camera builds no text.
        stringbuffer_t why;
        stringbuffer_initialise(why);
        gridclaim_describe_contest(why, contested);
        gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP, "SHOOT: camera %s not fired, %s",
                        contested->header.id.str, why.str);
        stringbuffer_release(why);
    }
    // True when at least one camera passed can_shoot, even if another camera of the selection is
    // contested and will not fire.
    return any;
}
} // namespace

// --- values -----------------------------------------------------------------------------------------------

bool gridcamera_liveview_focus_is_valid(i32 step)
{
    // The range check only holds if the step values run contiguously from NEAR1 to FAR3; any value
    // outside that run is invalid.
    return step >= GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1 && step <= GRIDCAMERA_LIVEVIEW_FOCUS_FAR3;
}

// Turns a step into the signed amount the camera layer takes, positive toward near and negative
// toward far, and leaves out untouched when the step is invalid.
bool gridcamera_liveview_focus_step(i32 step, int& out)
{
    // Validation comes first, so a rejected step reports false and the caller's out keeps its old
    // value.
    if (!gridcamera_liveview_focus_is_valid(step))
        return false;
    // Near1..Near3 are 0..2, Far1..Far3 are 3..5.
    out = step <= GRIDCAMERA_LIVEVIEW_FOCUS_NEAR3 ? step + 1 : -(step - GRIDCAMERA_LIVEVIEW_FOCUS_FAR1 + 1);
    // With the values in the comment above, Near2 (1) gives 2 and Far2 (4) gives -(4 - 3 + 1) =
    // -2, so each side spans magnitudes 1..3 and zero never occurs.
    return true;
}

bool gridproperty_type_is_valid(i32 type)
{
    // Like the focus steps, valid types form one contiguous run of values, from
    // GRIDPROPERTY_APERTURE to GRIDPROPERTY_MIRRORLOCKUP.
    return type >= GRIDPROPERTY_APERTURE && type <= GRIDPROPERTY_MIRRORLOCKUP;
}

bool gridcamera_shutterbutton_is_valid(i32 state)
{
    return state >= GRIDCAMERA_SHUTTERBUTTON_OFF && state <= GRIDCAMERA_SHUTTERBUTTON_FULL;
}

// --- connect and disconnect -----------------------------------------------------------------------------

void grid_connect(const gridcameraselection_t& selection)
{
    // store copies a valid selection into grid.camera_selection, and the task then works on that
    // stored copy, not on the caller's argument; an invalid selection leads to no task at all.
    if (gridops::store(selection))
        gridtask_connect(grid.camera_selection);
}

void gridtask_connect(const gridcameraselection_t& selection)
{
    // Local connect requests go out first, then the request is relayed to other nodes if the
    // remote guard allows it.
    run_task(selection, gridlocal_connect, gridremote_connect);
}

void gridlocal_connect(const gridcameraselection_t& selection)
{
    // For an All selection this is one all-cameras request; otherwise it is one request per camera
    // that is bound here and not contested.
    gridops::for_local_cameras(selection, [](CameraMessageBuilder& b) { return b.Connect(); });
}

void gridremote_connect(const gridcameraselection_t& selection)
{
    // The message is built for the selection that send_for hands over, which for a Multiple
    // selection may be a copy with its contested cameras removed.
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return gridmsg_connect_request(named); });
}

void grid_disconnect(const gridcameraselection_t& selection)
{
    if (gridops::store(selection))
        gridtask_disconnect(grid.camera_selection);
}

void gridtask_disconnect(const gridcameraselection_t& selection)
{
    run_task(selection, gridlocal_disconnect, gridremote_disconnect);
}

void gridlocal_disconnect(const gridcameraselection_t& selection)
{
    gridops::for_local_cameras(selection, [](CameraMessageBuilder& b) { return b.Disconnect(); });
}

void gridremote_disconnect(const gridcameraselection_t& selection)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return gridmsg_disconnect_request(named); });
}

// --- shooting -------------------------------------------------------------------------------------------------

void grid_shoot(const gridcameraselection_t& selection)
{
    // An invalid selection is dropped here without a log, before anything is written about the
    // shot.
    if (!gridops::store(selection))
        return;
    const gridcameraselection_t& stored = grid.camera_selection;
    // stored.camera is only dereferenced for a Single selection, the only kind that names a single
    // camera record.
    if (stored.type == GRIDSELECTION_SINGLE)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "SHOOT: %s", stored.camera->name.str);
    else
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "SHOOT: Multiple cameras");
    // The shoot task runs on the stored selection, the same one whose name was just logged.
    gridtask_shoot(stored);
}

void gridtask_shoot(const gridcameraselection_t& selection)
{
    // A shot that no camera can take is a failed shoot, not one handed on:
    // cameras whose computer has gone, or that are not connected, fire
    // nothing. Another computer's shot fires what is here, if anything.
    if (!grid.from_remote && !any_can_shoot(selection))
    {
        // The warning goes through gridrefusal_log with this node as sender, so the refusal is
        // attributed to the computer that asked for the shot.
        gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP, "SHOOT: no camera can shoot");
        // Marks the request as refused so that the external API answers it false; neither half
        // runs afterwards.
        gridops::refuse_request();
        return;
    }
    // Every camera's next photo carries the same batch number; a Shoot from
    // another computer was equalised where it was given.
    if (!grid.from_remote && selection.type == GRIDSELECTION_ALL)
        gridtask_sync_batch_num();
    // By this point a local request has at least one camera that can fire, and the batch numbers
    // have been equalised for an All shot.
    run_task(selection, gridlocal_shoot, gridremote_shoot);
}

void gridlocal_shoot(const gridcameraselection_t& selection)
{
    // The bulb length is read once before the walk, so every local camera in this shot gets the
    // same exposure even if the setting changes meanwhile.
    const float seconds = bulb_seconds();
    gridops::for_local_cameras(selection, [&](CameraMessageBuilder& b) { return b.TakePhoto(seconds); });
}

void gridremote_shoot(const gridcameraselection_t& selection)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return gridmsg_shoot_request(named); });
}

void grid_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state)
{
    // An out-of-range state is logged and dropped at the entry, before the selection is stored.
    if (!gridcamera_shutterbutton_is_valid(state))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Refusing shutter button state %d", static_cast<int>(state));
        return;
    }
    // A valid state together with a valid selection is the only path that reaches the task.
    if (gridops::store(selection))
        gridtask_shutterbutton(grid.camera_selection, state);
}

void gridtask_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state)
{
    // The task and both halves each check the state again, so a call entering below the entry
    // skips an invalid state silently.
    if (!gridcamera_shutterbutton_is_valid(state))
        return;
    gridlocal_shutterbutton(selection, state);
    // The remote half follows the local one under the same guard as run_task; the extra state
    // argument is why run_task is not used here.
    if (grid_remote_guard())
        gridremote_shutterbutton(selection, state);
}

void gridlocal_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state)
{
    if (!gridcamera_shutterbutton_is_valid(state))
        return;
    gridops::for_local_cameras(selection, [&](CameraMessageBuilder& b) { return b.SetShutterButton(state); });
}

void gridremote_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state)
{
    if (!gridcamera_shutterbutton_is_valid(state))
        return;
    gridops::send_for(selection, [&](const gridcameraselection_t& named) {
        return gridmsg_shutterbutton_request(named, state);
    });
}

void grid_autofocus(const gridcameraselection_t& selection)
{
    if (gridops::store(selection))
        gridtask_autofocus(grid.camera_selection);
}

void gridtask_autofocus(const gridcameraselection_t& selection)
{
    run_task(selection, gridlocal_autofocus, gridremote_autofocus);
}

void gridlocal_autofocus(const gridcameraselection_t& selection)
{
    // A single All request asks every local camera to autofocus at once; other kinds address
    // bound, uncontested cameras one by one.
    gridops::for_local_cameras(selection, [](CameraMessageBuilder& b) { return b.Autofocus(); });
}

void gridremote_autofocus(const gridcameraselection_t& selection)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return gridmsg_autofocus_request(named); });
}

void grid_identify(const gridcameraselection_t& selection)
{
    if (!gridops::store(selection))
        return;
    const gridcameraselection_t& stored = grid.camera_selection;
    // Only a Single selection is logged by name; other kinds identify their cameras with no log
    // line.
    if (stored.type == GRIDSELECTION_SINGLE)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Identifying camera: %s", stored.camera->name.str);
    gridtask_identify(stored);
}

void gridtask_identify(const gridcameraselection_t& selection)
{
    run_task(selection, gridlocal_identify, gridremote_identify);
}

void gridlocal_identify(const gridcameraselection_t& selection)
{
    // Identify asks for a photo with 0 seconds instead of the bulb interval that a shoot uses.
    gridops::for_local_cameras(selection, [](CameraMessageBuilder& b) { return b.TakePhoto(0.0f); });
}

void gridremote_identify(const gridcameraselection_t& selection)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return gridmsg_identify_request(named); });
}

// --- live view --------------------------------------------------------------------------------------------------

void grid_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step)
{
    // As with the shutter button, only the entry logs an invalid step; the lower calls return
    // quietly.
    if (!gridcamera_liveview_focus_is_valid(step))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Refusing live-view focus step %d", static_cast<int>(step));
        return;
    }
    if (gridops::store(selection))
        gridtask_liveview_focus(grid.camera_selection, step);
}

void gridtask_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step)
{
    if (!gridcamera_liveview_focus_is_valid(step))
        return;
    gridlocal_liveview_focus(selection, step);
    if (grid_remote_guard())
        gridremote_liveview_focus(selection, step);
}

void gridlocal_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step)
{
    int signed_step = 0;
    // The signed step is computed once and captured by reference for each request; a failed
    // conversion sends nothing.
    if (!gridcamera_liveview_focus_step(step, signed_step))
        return;
    gridops::for_local_cameras(selection, [&](CameraMessageBuilder& b) { return b.FocusLiveview(signed_step); });
}

void gridremote_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step)
{
    // The remote message carries the original enum step, not the signed step that the local half
    // sends.
    if (!gridcamera_liveview_focus_is_valid(step))
        return;
    gridops::send_for(selection, [&](const gridcameraselection_t& named) {
        return gridmsg_liveview_focus_request(named, step);
    });
}

void grid_liveview_position(const gridcameraselection_t& selection, int x, int y)
{
    // Coordinates are passed on unchecked; no range is enforced at this level.
    if (gridops::store(selection))
        gridtask_liveview_position(grid.camera_selection, x, y);
}

void gridtask_liveview_position(const gridcameraselection_t& selection, int x, int y)
{
    // No validation is done here, unlike the tasks that take an enum argument.
    gridlocal_liveview_position(selection, x, y);
    if (grid_remote_guard())
        gridremote_liveview_position(selection, x, y);
}

void gridlocal_liveview_position(const gridcameraselection_t& selection, int x, int y)
{
    // The camera layer takes a position for one camera's frame only: an
    // all-cameras request would name none, so All goes camera by camera.
    gridops::for_local_cameras(
        selection, [&](CameraMessageBuilder& b) { return b.PositionLiveview(x, y); }, false);
}

void gridremote_liveview_position(const gridcameraselection_t& selection, int x, int y)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) {
        return gridmsg_liveview_position_request(named, x, y);
    });
}

void grid_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps)
{
    if (gridops::store(selection))
        gridtask_liveview_fps(grid.camera_selection, liveview_fps, video_fps);
}

void gridtask_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps)
{
    gridlocal_liveview_fps(selection, liveview_fps, video_fps);
    if (grid_remote_guard())
        gridremote_liveview_fps(selection, liveview_fps, video_fps);
}

void gridlocal_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps)
{
    // Both rates travel together in one request per target, for All as one all-cameras request.
    gridops::for_local_cameras(selection,
                               [&](CameraMessageBuilder& b) { return b.SetLiveviewFPS(liveview_fps, video_fps); });
}

void gridremote_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) {
        return gridmsg_liveview_fps_request(named, liveview_fps, video_fps);
    });
}

// The five switches: one body each way, told apart by the request and the
// message they make.
namespace
{
// A pointer to a CameraMessageBuilder member that takes the on flag and returns the encoded
// Message; each switch names its own member.
typedef Message (CameraMessageBuilder::*switch_request_t)(bool);
// A message maker for the remote half, taking the named selection and the flag.
typedef msg_t* (*switch_message_t)(const gridcameraselection_t&, bool);
// The shape shared by every gridlocal_ and gridremote_ switch function, so a switch_task can take
// any pair of them.
typedef void (*switch_half_t)(const gridcameraselection_t&, bool);

// The stored copy is what the task receives, as with the other entries; an invalid selection runs
// nothing.
void switch_entry(const gridcameraselection_t& selection, bool on, void (*task)(const gridcameraselection_t&, bool))
{
    if (gridops::store(selection))
        task(grid.camera_selection, on);
}

void switch_task(const gridcameraselection_t& selection, bool on, switch_half_t local, switch_half_t remote)
{
    local(selection, on);
    if (grid_remote_guard())
        remote(selection, on);
}

void switch_local(const gridcameraselection_t& selection, bool on, switch_request_t request)
{
    // The member pointer is applied to each builder that for_local_cameras provides, including the
    // single all-cameras one.
    gridops::for_local_cameras(selection, [&](CameraMessageBuilder& b) { return (b.*request)(on); });
}

void switch_remote(const gridcameraselection_t& selection, bool on, switch_message_t message)
{
    gridops::send_for(selection, [&](const gridcameraselection_t& named) { return message(named, on); });
}
} // namespace

void grid_enable_liveview(const gridcameraselection_t& selection, bool on)
{
    // Each switch entry names only its own task; storing the selection and running both halves are
    // shared.
    switch_entry(selection, on, gridtask_enable_liveview);
}

void gridtask_enable_liveview(const gridcameraselection_t& selection, bool on)
{
    switch_task(selection, on, gridlocal_enable_liveview, gridremote_enable_liveview);
}

void gridlocal_enable_liveview(const gridcameraselection_t& selection, bool on)
{
    switch_local(selection, on, &CameraMessageBuilder::EnableLiveview);
}

void gridremote_enable_liveview(const gridcameraselection_t& selection, bool on)
{
    switch_remote(selection, on, gridmsg_enable_liveview_request);
}

void grid_enable_liveview_zoom(const gridcameraselection_t& selection, bool on)
{
    switch_entry(selection, on, gridtask_enable_liveview_zoom);
}

void gridtask_enable_liveview_zoom(const gridcameraselection_t& selection, bool on)
{
    switch_task(selection, on, gridlocal_enable_liveview_zoom, gridremote_enable_liveview_zoom);
}

void gridlocal_enable_liveview_zoom(const gridcameraselection_t& selection, bool on)
{
    switch_local(selection, on, &CameraMessageBuilder::EnableLiveviewZoom);
}

void gridremote_enable_liveview_zoom(const gridcameraselection_t& selection, bool on)
{
    switch_remote(selection, on, gridmsg_enable_liveview_zoom_request);
}

void grid_enable_liveview_dof(const gridcameraselection_t& selection, bool on)
{
    switch_entry(selection, on, gridtask_enable_liveview_dof);
}

void gridtask_enable_liveview_dof(const gridcameraselection_t& selection, bool on)
{
    switch_task(selection, on, gridlocal_enable_liveview_dof, gridremote_enable_liveview_dof);
}

void gridlocal_enable_liveview_dof(const gridcameraselection_t& selection, bool on)
{
    switch_local(selection, on, &CameraMessageBuilder::EnableDof);
}

void gridremote_enable_liveview_dof(const gridcameraselection_t& selection, bool on)
{
    switch_remote(selection, on, gridmsg_enable_liveview_dof_request);
}

void grid_enable_liveview_record(const gridcameraselection_t& selection, bool on)
{
    switch_entry(selection, on, gridtask_enable_liveview_record);
}

void gridtask_enable_liveview_record(const gridcameraselection_t& selection, bool on)
{
    switch_task(selection, on, gridlocal_enable_liveview_record, gridremote_enable_liveview_record);
}

void gridlocal_enable_liveview_record(const gridcameraselection_t& selection, bool on)
{
    switch_local(selection, on, &CameraMessageBuilder::EnableLiveviewRecord);
}

void gridremote_enable_liveview_record(const gridcameraselection_t& selection, bool on)
{
    switch_remote(selection, on, gridmsg_enable_liveview_record_request);
}

void grid_enable_video(const gridcameraselection_t& selection, bool on)
{
    switch_entry(selection, on, gridtask_enable_video);
}

void gridtask_enable_video(const gridcameraselection_t& selection, bool on)
{
    switch_task(selection, on, gridlocal_enable_video, gridremote_enable_video);
}

void gridlocal_enable_video(const gridcameraselection_t& selection, bool on)
{
    switch_local(selection, on, &CameraMessageBuilder::EnableVideo);
}

void gridremote_enable_video(const gridcameraselection_t& selection, bool on)
{
    switch_remote(selection, on, gridmsg_enable_video_request);
}

// --- properties, groups and orientation -----------------------------------------------------------------------

void grid_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value)
{
    if (!gridproperty_type_is_valid(type))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Refusing camera property type %d", static_cast<int>(type));
        return;
    }
    if (gridops::store(selection))
        gridtask_set_property(grid.camera_selection, type, value);
}

void gridtask_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value)
{
    if (!gridproperty_type_is_valid(type))
        return;
    gridlocal_set_property(selection, type, value);
    if (grid_remote_guard())
        gridremote_set_property(selection, type, value);
}

void gridlocal_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value)
{
    if (!gridproperty_type_is_valid(type))
        return;
    // The grid's property type is mapped to the camera layer's type once, before the walk, rather
    // than once per camera.
    const CameraProperty::Type camera_type = gridproperty_camera_type(type);
    gridops::for_local_cameras(selection, [&](CameraMessageBuilder& b) { return b.SetProperty(camera_type, value); });
}

void gridremote_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value)
{
    if (!gridproperty_type_is_valid(type))
        return;
    gridops::send_for(selection, [&](const gridcameraselection_t& named) {
        return gridmsg_set_property_request(named, type, value);
    });
}

void grid_set_camera_group(const gridcameraselection_t& selection, const string_t& group)
{
    // Unlike the other entries, this one does not store the selection: the caller's selection is
    // used once it is valid and the group name is accepted.
    if (gridcameraselection_is_valid(selection) && grid_name_accepted(GRIDNAME_GROUP, group))
        gridtask_set_camera_group(selection, group);
}

void gridtask_set_camera_group(const gridcameraselection_t& selection, const string_t& group)
{
    gridlocal_set_camera_group(selection, group);
    if (grid_remote_guard())
        gridremote_set_camera_group(selection, group);
}

void gridlocal_set_camera_group(const gridcameraselection_t& selection, const string_t& group)
{
    // The name may be a view of a camera's own group or of the selection's.
    stringbuffer_t name;
    // The group text is copied first because it may be a view of a camera's own group, which the
    // loop overwrites.
    stringbuffer_initialise(name);
    stringbuffer_set(name, group);
    vector_t<gridcamera_t*> cameras;
    // A private copy is taken because announcing the changes runs observers, which may refill the
    // grid's scratch list.
    gridops::copy_cameras(selection, cameras);
    // Data-surface availability is read once; without it, records still change but no camera-layer
    // request goes out.
    const bool requests = gridrequest_available();
    // kept counts cameras regrouped here, refused counts cameras whose owner cannot be reached,
    // and asked counts cameras left for their owner to change.
    u64 kept = 0;
    u64 refused = 0;
    u64 asked = 0;
    const gridcamera_t* contested = nullptr;
    for (u64 i = 0; i < cameras.count; ++i)
    {
        gridcamera_t* camera = cameras.data[i];
        // Named by a key two computers say they hold: neither is regrouped.
        if (gridops::is_contested_in(selection, camera))
        {
            // Only the first contested camera is remembered, for the log.
            contested = contested ? contested : camera;
            continue;
        }
        // A group travels as a name does: another computer's camera is
        // regrouped by its owner (the remote half asks it), whose word
        // reaches every node; here only this computer's cameras change. One
        // whose owner does not answer now is refused.
        if (gridops::owned_elsewhere(camera->node))
        {
            // A request that came from another node always counts as asked, so only the computer
            // that asked can refuse over an unlinked owner.
            if (!grid.from_remote && !gridops::owner_linked(camera))
                ++refused;
            else
                ++asked;
            continue;
        }
        // The record changes before any request is sent, so even an unbound camera of this
        // computer gets the new group.
        stringbuffer_set(camera->group, name);
        // The list is compacted in place to the regrouped cameras; kept never exceeds i, so no
        // unvisited entry is overwritten.
        cameras.data[kept++] = camera;
        // Only a camera bound in the camera layer is told; a Lost one keeps the new group in its
        // record alone.
        if (!requests || !gridops::is_local_bound(camera))
            continue;
        // The camera layer's order: name, group, serial.
        CameraMessageBuilder builder = gridrequest_builder(camera->local_id, false, -1);
        gridrequest_send(builder.SetName(camera->name, camera->group, camera->serial_number));
    }
    // After truncation the list holds only the cameras this computer regrouped, which are the ones
    // announced below.
    cameras.count = kept;
    // The cameras a Single or Multiple selection names are each promised; a
    // Group or All one leaves out the computers that are away, as a shot
    // does, and fails only when it reaches none.
    const bool each = selection.type == GRIDSELECTION_SINGLE || selection.type == GRIDSELECTION_MULTIPLE;
    const bool asker_contested = contested && !grid.from_remote;
    // Example: a Multiple selection of three with one on an unlinked computer gives refused 1 and
    // fails even though two were regrouped; an All selection fails only when kept + asked is 0. A
    // failure does not undo the groups already set.
    if ((each && (refused > 0 || asker_contested)) || (!grid.from_remote && kept + asked == 0))
    {
        // The reasons are checked in a fixed order: unreachable owners first, then a contested
        // key, then an empty selection.
        if (refused > 0)
            gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP,
                            "Camera group not set for %llu of the cameras, their computer is not linked",
                            static_cast<unsigned long long>(refused));
        else if (asker_contested)
        {
            stringbuffer_t why;
            stringbuffer_initialise(why);
            gridclaim_describe_contest(why, contested);
            gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP,
                            "Camera group not set for the camera %s, %s", contested->header.id.str, why.str);
            stringbuffer_release(why);
        }
        else
            gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP,
                            "Camera group not set, the selection names no camera");
        gridops::refuse_request();
    }
    // The copied name is no longer needed once every record has been set.
    stringbuffer_release(name);
    // Observers are notified once for the whole operation, and only if at least one camera here
    // changed.
    if (kept > 0)
        grid_notify_camera_groups_updated();
    // Announced as a rename is: every node hears the group that holds on
    // this computer's cameras.
    for (u64 i = 0; i < cameras.count; ++i)
        gridtask_owner_camera_updated(cameras.data[i]);
    // This releases the private list; the camera records it pointed to stay owned by the grid.
    vector_release(cameras);
}

void gridremote_set_camera_group(const gridcameraselection_t& selection, const string_t& group)
{
    // records_only lets a camera whose owner no longer has it still be sent the group, and word
    // lets a Single selection's group replace the one already waiting for that camera.
    gridops::send_for(
        selection, [&](const gridcameraselection_t& named) { return gridmsg_set_camera_group_request(named, group); },
        true, true);
}

void grid_set_camera_orientation(const gridcameraselection_t& selection, imageorientation_t orientation)
{
    // Orientation is not stored as the selection and has no remote half: only the records on this
    // computer change.
    if (!gridcameraselection_is_valid(selection))
        return;
    vector_t<gridcamera_t*> cameras;
    // A copy is walked because each update notification may run operations that refill the scratch
    // list.
    gridops::copy_cameras(selection, cameras);
    for (u64 i = 0; i < cameras.count; ++i)
    {
        cameras.data[i]->orientation = orientation;
        // Each camera is announced on its own, right after its orientation is set.
        gridtask_camera_updated(cameras.data[i]);
    }
    vector_release(cameras);
}
} // namespace orvo
