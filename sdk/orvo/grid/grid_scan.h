// The merges that keep the grid's records current: the camera layer's
// camera, settings and photo records (as the grid's data surface mirrors
// them), and the update messages of other nodes, compared field by field
// into the grid's records. Only differences are copied, and a record that
// changed is announced once per merge, so the local scan can run every tick
// and peers can repeat themselves without flooding observers or links.
// A merge reads a message that has already passed validation; it never
// reads past a field's payload. Interface thread only.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_message.h"
#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_records.h"

namespace orvo
{
// Binds the camera to the local id, links it to the local node and merges
// status, texts (a name the grid holds survives the camera layer's default
// name, its model), flags, counters, live-view state, power and properties;
// re-pushes the grid's name when the camera layer's name changed, and
// re-links the photos of a camera that was Lost. Nothing for null.
void gridcamera_scan_local(gridcamera_t* camera, const camera_t& source);
// Merges the surface's settings of the identified camera into the twelve
// property records and announces the changed ones with one mask. Nothing
// without a data surface or for null.
void gridproperty_scan_local(gridcamera_t* camera, const cameraid_t& id);
// Merges one photo of the surface; links a photo without a camera to its
// camera's grid record and that camera's node. A move to Local Disk tells
// photo_saved once. A Hidden photo stays Hidden (the user hid it) unless the
// camera layer deleted it. Nothing for null.
void gridphoto_scan_local(gridphoto_t* photo, const photo_t& source, const camera_t& camera);
// The grid data surface's response observer (user: the surface). A SetName
// that a camera of this computer refused leaves the camera's own name and
// group in force: the grid's record takes them back from the surface, the
// refusal is logged as an error and the record is announced, so that the
// window, other nodes and the API show the name the camera holds. Every
// other response, and one of a surface the grid is not bound to, is ignored.
void gridcamera_scan_response(void* surface, const Message& response);

// --- updates from other nodes -----------------------------------------------------------------
// Merges a CameraUpdatedMsg from sender into the camera its selection names.
// The owner is the node named by NodeKey (found or created; an empty key
// links nothing), else the sender; a camera of another node is unbound from
// the camera layer. Every field present and different is copied (each
// live-view change also raises liveview_version); the status and power
// names are read without regard to case, an unknown status reads as Error,
// an unknown power source (or none) as Unknown at level 0, and an unknown
// orientation name leaves the orientation as it was. A change, the owner's
// included, is announced once. Nothing for a null camera or message.
void gridcamera_scan_msg(gridcamera_t* camera, gridnode_t* sender, const msg_t* msg);
// The same over a reader already set on the message (one walk serves the
// handler's checks, the selection and the merge).
void gridcamera_scan_msg(gridcamera_t* camera, gridnode_t* sender, const gridmsg_reader_t& fields);
// Merges a PhotoUpdatedMsg from sender: links the photo to the camera of
// CameraKey and to the owner (NodeKey, else the sender); a photo of another
// node loses its local index. Then, for a message with fields, each field
// present and different is copied (PhotoHash into remote_hash, names read
// without regard to case); a move to Local Disk offers the photo to the
// transfer queue as the transfer-mode option says (All: every photo, JPEG:
// JPEG photos, None: none). A change is announced once. Nothing for null.
void gridphoto_scan_msg(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg);
void gridphoto_scan_msg(gridphoto_t* photo, gridnode_t* sender, const gridmsg_reader_t& fields);
// Merges the nested PropertyInfoMsg parts of a PropertyUpdatedMsg, in order:
// a part that is not a whole nested message, or names no known property
// type, is skipped. A range rebuilds the property's range; a value selects
// the first entry equal to it, entry 0 when none is; an index outside the
// range becomes 0. One announcement with the mask of what changed. The
// camera layer's versions are left alone. Nothing for null.
void gridproperty_scan_msg(gridcamera_t* camera, const msg_t* msg);
// Merges a NodeUpdatedMsg or NodeEndpointMsg from the sender into the node
// (the dispatch passes the node of NodeKey, or the sender). A new name of
// the local node also becomes the node-name option (observers get
// options_updated). A new endpoint must be on the node's own address (this
// computer's two nodes take none; a refusal is logged sparingly for the
// sender): from another computer it is only proposed to the network, which
// re-links the node there once it answers; from this computer or its API it
// is stored and the node disconnected, so that the network links it again
// at the new one. A change is announced and sent on. Nothing for null or for
// a message without fields.
void gridnode_scan_msg(gridnode_t* node, gridnode_t* sender, const msg_t* msg);
} // namespace orvo
