// Grid message dispatch: every grid message that reaches this node, from a
// linked computer, from the external API (its own node as sender) or nested
// in a synchronise response, goes through gridmsg_handle, which picks the
// handler by message id and, afterwards, passes events of other computers on
// to the relay node (the external API's), save those a trust rule refused. The handlers decode the message,
// run an operation's local half (and its remote half only when the message
// did not come over a network link), merge update events, and answer pings
// and synchronise requests. A handler that lacks a field it needs, meets an
// unknown name or a selection that does not decode does nothing; an
// operation sent in a type it is not taken as (a shot as an event) is
// refused with one line (sparingly for another computer), marked refused and
// not relayed. The sender is the requester of the camera requests its
// message makes (grid_request.h). What another computer says is trusted only
// so far: it names existing records in operations, and never claims, renames
// or overwrites this computer's own nodes, cameras and photos. Interface
// thread only; no locks. Installed as grid.hooks.dispatch by grid_initialise.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_records.h"

namespace orvo
{
// Levels of messages ever read from one frame: a synchronise response, the
// updates nested in it, and the property parts nested in those. Only the
// first two are dispatched.
const i32 GRIDMSG_MAX_DEPTH = 3;

// --- dispatch ----------------------------------------------------------------------------------------
// Handles one well-formed message (validated by the link, built whole by the
// API, or checked nested by the synchronise handler) from sender, a node
// record. grid.from_remote is the sender's is_remote while the handler runs
// and is restored afterwards. Nothing for a null sender or message.
void gridmsg_handle(gridnode_t* sender, const msg_t* msg);
// Whether the dispatch has a handler for the id (of whatever message type):
// a message of any other id is ignored, so whoever hands one over acts on
// nothing.
bool gridmsg_is_routed(i32 id);
// The ids a synchronise response may carry nested (endpoints, node, options,
// cameras, photos, properties); any other nested message is skipped.
bool gridmsg_is_synchronise_content(i32 id);

// --- handlers (each: sender, message) -----------------------------------------------------------------
void gridmsg_ping_handler(gridnode_t* sender, const msg_t* msg);
// SetOptionsMsg: a validation text is compiled to be judged once per sender
// and text (grid_judged.h); the sender's verdict stands after that.
void gridmsg_set_options_handler(gridnode_t* sender, const msg_t* msg);
// Validation texts the handler compiled to judge them, since the start: the
// costly part of a SetOptionsMsg (for the tests and benchmarks).
u64 gridmsg_options_num_judged();
void gridmsg_set_sequence_num_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_set_batch_num_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_sync_batch_num_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_rename_camera_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_rename_node_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_rename_photo_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_detect_cameras_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_connect_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_disconnect_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_shoot_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_shutterbutton_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_autofocus_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_identify_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_liveview_focus_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_liveview_position_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_liveview_fps_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_enable_liveview_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_enable_liveview_zoom_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_enable_liveview_dof_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_enable_liveview_record_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_enable_video_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_set_property_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_set_camera_group_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_download_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_reshoot_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_delete_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_format_all_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_sync_clocks_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_check_clocks_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_camera_updated_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_node_updated_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_photo_updated_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_liveview_updated_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_property_updated_handler(gridnode_t* sender, const msg_t* msg);
// A request is answered with this node's state, for another computer at
// most once a status period (a sooner one waits: see
// gridmsg_answer_waiting_synchronises); an answer's nested updates are merged.
void gridmsg_synchronise_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_node_endpoint_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_remove_node_handler(gridnode_t* sender, const msg_t* msg);
void gridmsg_relay_custom_text_handler(gridnode_t* sender, const msg_t* msg);
// gridmsg_transfer_photo_handler: grid_transfer.h.

// Answers the synchronise requests that waited for their asker's status
// period to pass (gridmsg_synchronise_handler answers a computer once a
// period): each the latest its asker sent, unless the asker has linked
// anew or lost its link since. The transport calls it after each read.
void gridmsg_answer_waiting_synchronises();

// --- replies ---------------------------------------------------------------------------------------------
// NetworkPingMsg response numbered reference: Result true, the timestamp as
// received, NodeSyncVersion = asker's num_connects (left out for a null
// asker), NodeLinkId = this computer's number for its link to the asker (0
// for a null asker); flags MSG_FLAG_QUIET. Null when it cannot be built.
msg_t* gridmsg_ping_response(u64 timestamp, const gridnode_t* asker, u32 reference);
// SynchroniseMsg response numbered reference: Result true, NodeSyncVersion =
// asker's num_connects, then nested: a NodeEndpointMsg per node that is
// neither private nor Removed, the local node's NodeUpdatedMsg, the options
// (SetOptionsMsg) when this node is master, then with sync_local this node's
// own cameras, photos and the properties of its cameras that are not Absent,
// without it every camera that is not Absent, every photo, and their
// properties. Null for a null asker or when it cannot be built whole.
msg_t* gridmsg_synchronise_response(const gridnode_t* asker, bool sync_local, u32 reference);
} // namespace orvo
