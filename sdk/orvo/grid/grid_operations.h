// Grid operations: every user operation on cameras, photos, nodes and
// numbering, for the cameras of this computer and of every other node. Each
// has a public entry (grid_), a task (gridtask_), a local half (gridlocal_:
// camera requests for this computer's own cameras and photos, through the
// bound data surface) and a remote half (gridremote_: the grid message for
// the other nodes). An entry with a selection refuses an invalid one, copies
// it into the grid's stored selection and runs the task on that copy. A task
// runs the local half and, under the remote guard (not handling a message
// from another computer, and another node exists), the remote half. The
// message handlers call tasks and halves directly, so a received operation
// is carried out here and never sent on. A half aimed at a single camera or
// photo goes to its owner only; any other selection goes to every other
// node. Local halves do nothing without a data surface; a remote half whose
// message cannot be built sends nothing. Interface thread only.
#pragma once

#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_selection.h"

namespace orvo
{
struct gridoptions_t;

// --- values of the camera layer -------------------------------------------------------------------
// The camera layer's signed focus step: Near1..3 give 1..3, Far1..3 give
// -1..-3. False for anything outside the six steps.
bool gridcamera_liveview_focus_step(i32 step, int& out);
// Steps and property types outside their enumerations are refused before
// either half: the camera layer cannot act on them and other nodes would
// only read "Unknown".
bool gridcamera_liveview_focus_is_valid(i32 step);
bool gridproperty_type_is_valid(i32 type);
bool gridcamera_shutterbutton_is_valid(i32 state);
// Milliseconds of a signed amount: ticks and microseconds / 1000 (toward
// zero), seconds x 1000 (held at the largest magnitude a long long has),
// milliseconds kept, any other unit 0.
long long grid_compute_milliseconds(long long value, timeunit_t unit);

// --- what a request hands on ----------------------------------------------------------------------------
// Whether the request (its message name in request) can hand every record
// its selection names to the computer that acts on it: this computer's
// cameras bound to the camera layer, another computer's present cameras
// and its photos while its link is Ready (gridnode_is_linked). A camera or
// photo that no computer holds, whose computer is not linked (Pending,
// Disconnected, Removed), or a camera its computer no longer has (Lost,
// Absent) cannot be. A Single or Multiple selection must reach all it names
// (and name something); a Group or All selection leaves such records out
// and must reach one. Otherwise false: one line of the log names the first
// record left and why, and the request is marked refused (the API answers
// it false); the operation still runs for what can be reached. For another
// computer's request (sender remote) only this computer's records of a
// Single or Multiple selection are judged. Another computer's and a
// program's refusals are logged one a period for the sender.
bool grid_reaches(const gridcameraselection_t& selection, gridnode_t* sender, const char* request);
bool grid_reaches(const gridphotoselection_t& selection, gridnode_t* sender, const char* request);

// --- operations on cameras ---------------------------------------------------------------------------
// Each local half sends one request for every camera (the all-cameras flag)
// for an All selection, and otherwise one per camera of the expanded
// selection that is local and bound to the camera layer, each camera once.
void grid_connect(const gridcameraselection_t& selection);
void gridtask_connect(const gridcameraselection_t& selection);
void gridlocal_connect(const gridcameraselection_t& selection);
void gridremote_connect(const gridcameraselection_t& selection);

void grid_disconnect(const gridcameraselection_t& selection);
void gridtask_disconnect(const gridcameraselection_t& selection);
void gridlocal_disconnect(const gridcameraselection_t& selection);
void gridremote_disconnect(const gridcameraselection_t& selection);

// Logs "SHOOT: %s" (the camera's name, or "Multiple cameras"). The task
// first equalises the batch numbers of Ready cameras for an All selection
// that did not come from another computer; the local half takes photos with
// the bulb time of grid_set_bulb_interval.
void grid_shoot(const gridcameraselection_t& selection);
void gridtask_shoot(const gridcameraselection_t& selection);
void gridlocal_shoot(const gridcameraselection_t& selection);
void gridremote_shoot(const gridcameraselection_t& selection);

void grid_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state);
void gridtask_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state);
void gridlocal_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state);
void gridremote_shutterbutton(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state);

void grid_autofocus(const gridcameraselection_t& selection);
void gridtask_autofocus(const gridcameraselection_t& selection);
void gridlocal_autofocus(const gridcameraselection_t& selection);
void gridremote_autofocus(const gridcameraselection_t& selection);

// A photo without bulb time; logs "Identifying camera: %s" for one camera.
void grid_identify(const gridcameraselection_t& selection);
void gridtask_identify(const gridcameraselection_t& selection);
void gridlocal_identify(const gridcameraselection_t& selection);
void gridremote_identify(const gridcameraselection_t& selection);

void grid_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step);
void gridtask_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step);
void gridlocal_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step);
void gridremote_liveview_focus(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step);

void grid_liveview_position(const gridcameraselection_t& selection, int x, int y);
void gridtask_liveview_position(const gridcameraselection_t& selection, int x, int y);
void gridlocal_liveview_position(const gridcameraselection_t& selection, int x, int y);
void gridremote_liveview_position(const gridcameraselection_t& selection, int x, int y);

// A rate of -1 leaves that rate unchanged.
void grid_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps);
void gridtask_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps);
void gridlocal_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps);
void gridremote_liveview_fps(const gridcameraselection_t& selection, int liveview_fps, int video_fps);

void grid_enable_liveview(const gridcameraselection_t& selection, bool on);
void gridtask_enable_liveview(const gridcameraselection_t& selection, bool on);
void gridlocal_enable_liveview(const gridcameraselection_t& selection, bool on);
void gridremote_enable_liveview(const gridcameraselection_t& selection, bool on);

void grid_enable_liveview_zoom(const gridcameraselection_t& selection, bool on);
void gridtask_enable_liveview_zoom(const gridcameraselection_t& selection, bool on);
void gridlocal_enable_liveview_zoom(const gridcameraselection_t& selection, bool on);
void gridremote_enable_liveview_zoom(const gridcameraselection_t& selection, bool on);

void grid_enable_liveview_dof(const gridcameraselection_t& selection, bool on);
void gridtask_enable_liveview_dof(const gridcameraselection_t& selection, bool on);
void gridlocal_enable_liveview_dof(const gridcameraselection_t& selection, bool on);
void gridremote_enable_liveview_dof(const gridcameraselection_t& selection, bool on);

void grid_enable_liveview_record(const gridcameraselection_t& selection, bool on);
void gridtask_enable_liveview_record(const gridcameraselection_t& selection, bool on);
void gridlocal_enable_liveview_record(const gridcameraselection_t& selection, bool on);
void gridremote_enable_liveview_record(const gridcameraselection_t& selection, bool on);

void grid_enable_video(const gridcameraselection_t& selection, bool on);
void gridtask_enable_video(const gridcameraselection_t& selection, bool on);
void gridlocal_enable_video(const gridcameraselection_t& selection, bool on);
void gridremote_enable_video(const gridcameraselection_t& selection, bool on);

// The type is the grid's; the camera layer gets its own (FocusMode and
// DriveMode swap places).
void grid_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value);
void gridtask_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value);
void gridlocal_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value);
void gridremote_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value);

// Works on its argument without storing it: every camera of the selection
// that this computer owns (or that has no owner) takes the group name, each
// local one with a SetName request (its name, the new group, its serial),
// then camera_groups_updated, and each is announced; another computer's
// camera is regrouped by its owner, which the remote half asks (a camera
// whose owner is not linked now, gridnode_is_linked, is refused: logged, the
// request marked refused). Nothing for a group name grid_name_accepted
// refuses.
void grid_set_camera_group(const gridcameraselection_t& selection, const string_t& group);
void gridtask_set_camera_group(const gridcameraselection_t& selection, const string_t& group);
void gridlocal_set_camera_group(const gridcameraselection_t& selection, const string_t& group);
void gridremote_set_camera_group(const gridcameraselection_t& selection, const string_t& group);

// Works on its argument, no halves: each camera of the selection takes the
// orientation and is announced (its update carries it to the other nodes).
void grid_set_camera_orientation(const gridcameraselection_t& selection, imageorientation_t orientation);

// --- operations on photos ------------------------------------------------------------------------------
// Each local half sends one request per photo of the expanded selection that
// is local and known to the camera layer, each photo once.

// The local half asks for one DownloadAll for an All selection. After the
// halves every photo of the stored selection is offered to the transfer
// queue, which takes the other nodes' photos that are not here yet.
void grid_download(const gridphotoselection_t& selection);
void gridtask_download(const gridphotoselection_t& selection);
void gridlocal_download(const gridphotoselection_t& selection);
void gridremote_download(const gridphotoselection_t& selection);

void grid_reshoot(const gridphotoselection_t& selection);
void gridtask_reshoot(const gridphotoselection_t& selection);
void gridlocal_reshoot(const gridphotoselection_t& selection);
void gridremote_reshoot(const gridphotoselection_t& selection);

// Grid-only: every photo of the selection that is neither Deleted nor Hidden
// becomes Hidden and is announced.
void grid_hide(const gridphotoselection_t& selection);

// The task first deletes the file of every photo of the selection from this
// computer's disk ("File deleted: %s"), but only a regular file whose
// resolved path lies inside the folders this node saves photos to (the
// photo and backup folders); any other path is refused and logged. Then the
// halves: Delete requests for local photos, DeleteMsg to the others.
void grid_delete(const gridphotoselection_t& selection);
void gridtask_delete(const gridphotoselection_t& selection);
void gridlocal_delete(const gridphotoselection_t& selection);
void gridremote_delete(const gridphotoselection_t& selection);

// --- operations without a selection ------------------------------------------------------------------------
// The remote halves go to every other node.
void grid_format_all();
void gridtask_format_all();
void gridlocal_format_all();
void gridremote_format_all();

void grid_detect_cameras();
void gridtask_detect_cameras();
void gridlocal_detect_cameras();
void gridremote_detect_cameras();

void grid_check_clocks();
void gridtask_check_clocks();
void gridlocal_check_clocks();
void gridremote_check_clocks();

// The offset is converted to milliseconds (signed; see
// grid_compute_milliseconds); the local half sends SetTime with it, the
// remote half SyncClocksMsg with it. 0 sets the cameras to this computer's
// time.
void grid_sync_clocks(long long value, timeunit_t unit);
void gridtask_sync_clocks(long long milliseconds);
void gridlocal_sync_clocks(long long milliseconds);
void gridremote_sync_clocks(long long milliseconds);

// The grid's number becomes the value, then the halves.
void grid_set_sequence_num(int sequence);
void gridtask_set_sequence_num(int sequence);
void gridlocal_set_sequence_num(int sequence);
void gridremote_set_sequence_num(int sequence);

void grid_set_batch_num(int batch);
void gridtask_set_batch_num(int batch);
void gridlocal_set_batch_num(int batch);
void gridremote_set_batch_num(int batch);

// Over the cameras whose status is exactly Ready: when their batch numbers
// differ, the largest is set everywhere. Nothing when they agree or none is
// Ready.
void grid_sync_batch_num();
void gridtask_sync_batch_num();

// Stored for Shoot in milliseconds (the same units as the clock offset, from
// an unsigned amount); sends nothing.
void grid_set_bulb_interval(unsigned long long value, timeunit_t unit);

// After the application wrote the grid's options: the local node takes the
// master, live-view-consumer, transfer-mode and name options and is
// announced (NodeUpdatedMsg to the others), then the set-options task: the
// local half gives the camera layer the options; the remote half sends
// SetOptionsMsg to every other node, only when this node is the master.
void grid_set_options();
void gridtask_set_options(gridoptions_t* options);
void gridlocal_set_options(gridoptions_t* options);
void gridremote_set_options(gridoptions_t* options);

// --- renames and nodes ------------------------------------------------------------------------------------------
// What a new name names, for the naming rule (core_name.h).
enum gridname_t
{
    GRIDNAME_PHOTO = 0,
    GRIDNAME_CAMERA = 1,
    GRIDNAME_GROUP = 2, // the one kind that may be empty: the cameras leave their group
    GRIDNAME_NODE = 3,
};
// Whether the name may become a new name of its kind: every rename of a
// photo, camera, group or node passes here before any record takes it, from
// the window (the grid_ entries), the external API and another computer
// (the message handlers). A refused name is logged once at Warning ("Photo
// name refused, it holds a control character: ...", the name escaped by
// the log) and its fault kept in grid.name_refused, by which the external
// API answers the request that carried it.
bool grid_name_accepted(gridname_t kind, const string_t& name);
// The name rule's fault for the kind, without a word.
namefault_t grid_name_fault(gridname_t kind, const string_t& name);

// Nothing for a null camera or a name grid_name_accepted refuses. A camera
// of another node is not renamed here: RenameCameraMsg asks its owner, whose
// word renames it on every node, or, when the owner is not linked now
// (gridnode_is_linked), the rename is refused (logged, the request marked
// refused). Any other camera takes the name; the task gives a local camera a
// SetName request with the name, its group and its serial (the camera
// layer's order); then the camera is announced.
void grid_rename_camera(gridcamera_t* camera, const string_t& name);
// Nothing for a camera without an owner node.
void gridtask_rename_camera(gridcamera_t* camera, const string_t& name);
void gridlocal_rename_camera(gridcamera_t* camera, const string_t& name);
void gridremote_rename_camera(gridcamera_t* camera, const string_t& name);

// Nothing for a null node or a name grid_name_accepted refuses. Another
// computer's node (not private) is not renamed here: RenameNodeMsg asks it
// while it is linked, and is refused otherwise, as a camera's rename is. Any
// other node takes the name; for the local node the node-name option too,
// the options go to the set-options task and the observers get
// options_updated; the task sends the options to the camera layer again;
// then the node is announced.
void grid_rename_node(gridnode_t* node, const string_t& name);
void gridtask_rename_node(gridnode_t* node, const string_t& name);
// The local node's options, as gridlocal_set_options.
void gridlocal_rename_node(gridnode_t* node, const string_t& name);
void gridremote_rename_node(gridnode_t* node, const string_t& name);

// Nothing for a null photo, a name equal to its computed name or one
// grid_name_accepted refuses. Another computer's photo is not renamed here:
// RenamePhotoMsg asks its owner while it is linked, and is refused
// otherwise, as a camera's rename is. Any other photo: logs "Renaming photo
// to: %s", makes it the computed name, runs the task and announces the
// photo.
void grid_rename_photo(gridphoto_t* photo, const string_t& name);
// Nothing for a photo without an owner node; a local photo gets a Rename
// request with its local index, one of another node a RenamePhotoMsg sent
// to that node.
void gridtask_rename_photo(gridphoto_t* photo, const string_t& name);
void gridlocal_rename_photo(gridphoto_t* photo, const string_t& name);
void gridremote_rename_photo(gridphoto_t* photo, const string_t& name);

// Nothing for null. A node reached over a network link is sent
// RemoveNodeMsg naming itself while its link is Ready, then becomes Removed
// and its link is closed (the local half); RemoveNodeMsg goes to every other
// node, which removes it too (and tells it so in turn).
void grid_remove_node(gridnode_t* node);
// The user's Add by address (the window's, a program's NodeEndpointMsg
// request): network_add_node, and when that added the node or brought a
// Removed one back, NodeEndpointMsg as a request to every other node, which
// brings it back too when it is Removed there. Undoes a removal on every
// linked computer. The asker, whose refusals are logged as its sender's:
// null for the user.
networkadd_t grid_add_node(const string_t& address, gridnode_t* asker = nullptr);
// A node Removed here that another computer brought back: Disconnected, so
// that the reconnect rule links it again, and logged. False, and nothing
// done, for a node that is not Removed.
bool gridlocal_restore_node(gridnode_t* node, const gridnode_t* sender);
void gridtask_remove_node(gridnode_t* node);
void gridlocal_remove_node(gridnode_t* node);
void gridremote_remove_node(gridnode_t* node);
// The remover, a computer linked here, has removed this computer from its
// grid (its RemoveNodeMsg named this computer): it reads nothing more from
// here, so its link is closed at once (logged), and what would go to it is
// refused from this moment rather than once the link falls silent. It is
// linked again as any Disconnected node is, and proven only once the remover
// answers (after it adds this computer back). Nothing for null, a node
// without a network link.
void gridlocal_removed_by(gridnode_t* remover);
} // namespace orvo
