// The grid message catalogue: how grid messages are built on the grid's one
// shared builder (grid.msgbuilder), the camera and photo selection blocks,
// one builder per message and direction, and typed readers of received
// messages. A built message lives in the builder's buffer until the next
// grid message is begun; senders hand it to the links at once. Every builder
// returns null, and the caller sends nothing, when any part of the message
// could not be added: a message is sent whole or not at all. Interface
// thread only. Dispatch and handlers live elsewhere; a received message is
// read here only after it passed validation.
#pragma once

#include "orvo/core/core_msgbuilder.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_selection.h"

namespace orvo
{
struct gridoptions_t;

// --- the shared builder ---------------------------------------------------------------------
// Opens a message with the id. At depth 0 the builder is rewound first and
// the message gets the sender fields NetworkAddress (the grid's local
// address) and, while the local node exists, NetworkEndpoint (its
// endpoint); deeper, it is nested in the open message and carries neither.
// False when it cannot be opened; a nested failure also fails the message
// that holds it.
bool gridmsg_begin(msgfield_t id);
// Closes the innermost open message and returns it, or null when it or any
// message nested in it failed, or when nothing is open. The caller sets the
// type byte (and flags) afterwards.
msg_t* gridmsg_end();
// gridmsg_end, then the type byte and flags set on the result.
msg_t* gridmsg_finish(msg_type_t type, u16 flags);
// Marks the message being built as failed: it will not be returned.
void gridmsg_fail();

// Field appends to the innermost open message; a failure is remembered (the
// message will not be returned) and false returned.
bool gridmsg_add(msgfield_t id, bool value);
bool gridmsg_add(msgfield_t id, int value);
bool gridmsg_add(msgfield_t id, unsigned int value);
bool gridmsg_add(msgfield_t id, long long value);
bool gridmsg_add(msgfield_t id, unsigned long long value);
bool gridmsg_add(msgfield_t id, float value);
bool gridmsg_add(msgfield_t id, const string_t& value);
bool gridmsg_add(msgfield_t id, const stringarray_t& value);
bool gridmsg_add(msgfield_t id, const void* bytes, u64 num_bytes);
bool gridmsg_add(msgfield_t id, const char* value) = delete; // say string_make(text)

// --- selection blocks -----------------------------------------------------------------------
// Appends CameraSelection with the kind's name, then by kind: Single the
// camera's key (CameraKey), Group the name (CameraGroup), Multiple the keys
// in order (CameraKeys, through the grid's scratch list); None and All
// nothing more. False when a field could not be added.
bool gridmsg_set_cameraselection(msgbuilder_t& builder, const gridcameraselection_t& selection);
// The same with PhotoSelection, PhotoKey and PhotoKeys; Group adds nothing more.
bool gridmsg_set_photoselection(msgbuilder_t& builder, const gridphotoselection_t& selection);
// Decodes the block of a received message into the selection, which is
// reset first. The kind is read without regard to case (unknown: None).
// Single and Multiple look their keys up with the grid's finders, which
// create records for new keys. False, with the selection reset, without the
// kind field, for kind None, or without the field its kind needs (Single
// also for a key that gives no record); Multiple is true even when no key
// gives a record, and lists each record once however often its key comes.
// The first occurrence of a field counts.
bool gridmsg_get_cameraselection(const msg_t* msg, gridcameraselection_t& selection);
bool gridmsg_get_photoselection(const msg_t* msg, gridphotoselection_t& selection);
// The keys of a received selection that name no record known here: how
// many, and the first of them. The caller initialises and releases first.
struct gridmsg_unknown_t
{
    u64 count;
    stringbuffer_t first;
};
// The same, but keys of no known record are passed over and nothing is
// created: a Single of an unknown key does not decode. Operations, renames
// and transfers name only what the receiver already knows; only update
// events bring new records. The keys passed over are told in unknown, when
// given (emptied first).
bool gridmsg_find_cameraselection(const msg_t* msg, gridcameraselection_t& selection,
                                  gridmsg_unknown_t* unknown = nullptr);
bool gridmsg_find_photoselection(const msg_t* msg, gridphotoselection_t& selection,
                                 gridmsg_unknown_t* unknown = nullptr);

// --- reading received messages ----------------------------------------------------------------
// The first top-level field of each id, found in one walk, so that a reader
// of many fields does not search the chain for each. The message must have
// passed validation and stay alive while the reader is used.
struct gridmsg_reader_t
{
    const msg_t* msg;
    // A bit per id that the message holds: only fields[] of ids marked here
    // were written, so a reader is set up without clearing the whole table.
    u64 present[(MSGFIELD_COUNT + 63) / 64];
    const msgdata_t* fields[MSGFIELD_COUNT];
};

void gridmsg_reader_set(gridmsg_reader_t& reader, const msg_t* msg);

// The first text among the message's own fields (strings, and each string
// of a list) longer than limit bytes, skipping the fields for which skip
// says true, given the message's id and the field's (null: none): true
// with its field and length, false when every
// text fits. Nested messages are not looked into (each is judged when it
// is handled). Reads the field headers and, for lists, their bytes; copies
// nothing. The message must have passed validation.
bool gridmsg_find_long_text(const msg_t* msg, u64 limit, bool (*skip)(i32 message, msgfield_t field), msgfield_t& field,
                            u64& length);

// Each reads the first field of the id into the value. True only when the
// field is there, its id's declared type is the value's type (bool, int32,
// uint32, int64, uint64, float32, string, raw, nested message) and its
// payload really holds that type: a string without its final zero byte, a
// short number or a broken nested message reads as absent. The value is
// untouched on false; views point into the message.
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, bool& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, i32& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, u32& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, i64& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, u64& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, float& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, string_t& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, memory_t& value);
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, const msg_t*& value);
// A string list, split into the caller's array (cleared first).
bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, stringarray_t& value);
// The same for one field of a message, searched from its first field.
bool gridmsg_get(const msg_t* msg, msgfield_t id, bool& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, i32& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, u32& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, i64& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, u64& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, float& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, string_t& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, memory_t& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, const msg_t*& value);
bool gridmsg_get(const msg_t* msg, msgfield_t id, stringarray_t& value);

// The selection decoders over a reader already set on the message: the same
// fields (the first of each id) give the same selection, without another
// walk of the message.
bool gridmsg_get_cameraselection(const gridmsg_reader_t& reader, gridcameraselection_t& selection);
bool gridmsg_get_photoselection(const gridmsg_reader_t& reader, gridphotoselection_t& selection);

// --- builders ---------------------------------------------------------------------------------
// Requests without a selection.
// The wall-clock timestamp and a NodeLinkId of 0, which gridnode_send sets
// to each node's link number; flags: MSG_FLAG_QUIET.
msg_t* gridmsg_ping_request();
msg_t* gridmsg_synchronise_request();
msg_t* gridmsg_set_options_request(const gridoptions_t* options);
msg_t* gridmsg_set_sequence_num_request(int sequence);
msg_t* gridmsg_set_batch_num_request(int batch);
msg_t* gridmsg_detect_cameras_request();
msg_t* gridmsg_format_all_request();
msg_t* gridmsg_sync_clocks_request(long long offset_ms);
msg_t* gridmsg_check_clocks_request();
msg_t* gridmsg_remove_node_request(gridnode_t* node);
// NodeEndpointMsg as a request: add the node it names (as the user's Add).
msg_t* gridmsg_node_endpoint_request(gridnode_t* node);

// Requests that act on cameras: the selection block, then the arguments.
msg_t* gridmsg_connect_request(const gridcameraselection_t& selection);
msg_t* gridmsg_disconnect_request(const gridcameraselection_t& selection);
msg_t* gridmsg_shoot_request(const gridcameraselection_t& selection);
msg_t* gridmsg_autofocus_request(const gridcameraselection_t& selection);
msg_t* gridmsg_identify_request(const gridcameraselection_t& selection);
msg_t* gridmsg_liveview_focus_request(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step);
msg_t* gridmsg_liveview_position_request(const gridcameraselection_t& selection, int x, int y);
// A rate below 0 is left out (the receiver then keeps that rate).
msg_t* gridmsg_liveview_fps_request(const gridcameraselection_t& selection, int liveview_fps, int video_fps);
msg_t* gridmsg_enable_liveview_request(const gridcameraselection_t& selection, bool on);
msg_t* gridmsg_enable_liveview_zoom_request(const gridcameraselection_t& selection, bool on);
msg_t* gridmsg_enable_liveview_dof_request(const gridcameraselection_t& selection, bool on);
msg_t* gridmsg_enable_liveview_record_request(const gridcameraselection_t& selection, bool on);
msg_t* gridmsg_enable_video_request(const gridcameraselection_t& selection, bool on);
msg_t* gridmsg_set_property_request(const gridcameraselection_t& selection, gridproperty_type_t type,
                                    const string_t& value);
msg_t* gridmsg_shutterbutton_request(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state);
// A Group selection puts its own CameraGroup first; the new name follows.
msg_t* gridmsg_set_camera_group_request(const gridcameraselection_t& selection, const string_t& group);

// Requests that act on photos: the photo selection block.
msg_t* gridmsg_download_request(const gridphotoselection_t& selection);
msg_t* gridmsg_reshoot_request(const gridphotoselection_t& selection);
msg_t* gridmsg_delete_request(const gridphotoselection_t& selection);

// Renames, built as events. Null for a null record.
msg_t* gridmsg_rename_camera_request(gridcamera_t* camera, const string_t& name);
msg_t* gridmsg_rename_node_request(gridnode_t* node, const string_t& name);
msg_t* gridmsg_rename_photo_request(gridphoto_t* photo, const string_t& name);

// Update events, one record's whole state each. Null for a null record. A
// node's own key never travels: NodeKey is written only for records of
// other nodes.
msg_t* gridmsg_camera_updated_event(gridcamera_t* camera);
msg_t* gridmsg_photo_updated_event(gridphoto_t* photo);
msg_t* gridmsg_node_updated_event(gridnode_t* node);
// One nested PropertyInfoMsg per property whose value (bit t) or range (bit
// 16 + t) bit is set; the range only with its bit.
msg_t* gridmsg_property_updated_event(gridcamera_t* camera, u32 mask);
msg_t* gridmsg_liveview_updated_event(gridcamera_t* camera);
msg_t* gridmsg_node_endpoint_event(gridnode_t* node);
msg_t* gridmsg_relay_custom_text_event(const string_t& text);
} // namespace orvo
