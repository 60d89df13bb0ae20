// One builder per grid message: each opens the message on the grid's builder,
// adds its fields in the catalogue's order and closes it, giving null when
// any part could not be added.
#include "orvo/grid/grid_messages.h"

#include "orvo/core/core_time.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
// Opens the message, lets fill add its fields and closes it with the type
// and flags. The depth is back where it was whether or not it was built.
template <typename Fill>
msg_t* build(msgfield_t id, msg_type_t type, u16 flags, Fill fill)
{
    // A failed begin returns null with the depth untouched. After a successful begin, finish is
    // always called, so the depth returns to its earlier value; for a top-level call it goes from
    // 0 to 1 and back to 0.
    if (!gridmsg_begin(id))
        return nullptr;
    // The filler's && chain stops at the first failed add. gridmsg_fail covers fillers that return
    // false without any add failing.
    if (!fill())
        gridmsg_fail();
    return gridmsg_finish(type, flags);
}

msg_t* build_empty(msgfield_t id, msg_type_t type)
{
    // The message holds only the sender fields that gridmsg_begin adds to an outermost message.
    return build(id, type, 0, [] { return true; });
}

msg_t* camera_request(msgfield_t id, const gridcameraselection_t& selection)
{
    // The selection block goes into the grid's own builder, so a failed add in it also marks the
    // message failed.
    return build(id, MSG_TYPE_REQUEST, 0, [&] { return gridmsg_set_cameraselection(grid.msgbuilder, selection); });
}

msg_t* camera_switch_request(msgfield_t id, const gridcameraselection_t& selection, bool on)
{
    return build(id, MSG_TYPE_REQUEST, 0, [&] {
        // The enable flag comes after the selection block, and only when that block was added.
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) && gridmsg_add(MSGFIELD_ENABLE, on);
    });
}

msg_t* photo_request(msgfield_t id, const gridphotoselection_t& selection)
{
    return build(id, MSG_TYPE_REQUEST, 0, [&] { return gridmsg_set_photoselection(grid.msgbuilder, selection); });
}

// CameraSelection "Single" with the camera's key, as update events name
// their camera.
bool add_single_camera(const gridcamera_t* camera)
{
    // This writes the Single type and key directly instead of building a selection. camera must be
    // non-null; every caller checks it first.
    return gridmsg_add(MSGFIELD_CAMERA_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
           gridmsg_add(MSGFIELD_CAMERA_KEY, camera->header.id);
}

bool add_single_photo(const gridphoto_t* photo)
{
    return gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
           gridmsg_add(MSGFIELD_PHOTO_KEY, photo->header.id);
}

// A node's own key never travels: the receiver takes the sender for it.
bool add_node_key(const gridnode_t* node)
{
    // A null node, the grid's local node or a node marked local adds nothing and succeeds.
    if (!node || node == grid.local_node || node->is_local)
        return true;
    return gridmsg_add(MSGFIELD_NODE_KEY, node->header.id);
}

bool add_text(msgfield_t id, const stringbuffer_t& text)
{
    // Sends the buffer's text through its string_t view.
    return gridmsg_add(id, static_cast<const string_t&>(text));
}

// The other computer that says it holds the camera while its owner does, as
// this node sees it ("" when none): each node weighs the claims it hears
// itself, so the field tells a program, never another node's record.
bool add_contest(const gridcamera_t* camera)
{
    // The field is always written. It is empty when gridclaim_rival finds no rival.
    const gridnode_t* rival = gridclaim_rival(camera);
    return gridmsg_add(MSGFIELD_CAMERA_CONTESTED_BY, rival ? static_cast<const string_t&>(rival->header.id) : empty_str);
}
} // namespace

// --- requests without a selection -----------------------------------------------------------------

msg_t* gridmsg_ping_request()
{
    // The link number is each node's own, written as it is sent (gridnode_send).
    return build(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST, MSG_FLAG_QUIET, [] {
        // The wall-clock time goes through the unsigned long long overload.
        return gridmsg_add(MSGFIELD_NETWORK_TIMESTAMP, static_cast<unsigned long long>(time_get_wallclock())) &&
               gridmsg_add(MSGFIELD_NODE_LINK_ID, 0ull);
    });
}

msg_t* gridmsg_synchronise_request()
{
    // Adds NODE_SYNC_LOCAL set to true, after the sender fields.
    return build(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST, 0, [] { return gridmsg_add(MSGFIELD_NODE_SYNC_LOCAL, true); });
}

msg_t* gridmsg_set_options_request(const gridoptions_t* options)
{
    // Null options give null without opening a message, so the builder is left as it was.
    if (!options)
        return nullptr;
    return build(MSGFIELD_SET_OPTIONS_MSG, MSG_TYPE_REQUEST, 0, [&] {
        // The order of this chain is the order of the fields in the message. The first failed add
        // stops the chain and the whole message is dropped.
        return add_text(MSGFIELD_GRID_FILENAME_EXPRESSION, options->filename_expression) &&
               add_text(MSGFIELD_GRID_FILENAME_VALIDATION, options->filename_validation) &&
               add_text(MSGFIELD_GRID_UNIQUE_TAG, options->unique_tag) && add_text(MSGFIELD_GRID_BARCODE, options->barcode) &&
               add_text(MSGFIELD_GRID_DEFAULT_STORAGE, options->default_storage) &&
               add_text(MSGFIELD_GRID_DEFAULT_FOCUS_MODE, options->default_focus_mode) &&
               gridmsg_add(MSGFIELD_GRID_GENERATE_FILENAME, options->generate_filename) &&
               gridmsg_add(MSGFIELD_GRID_AUTO_CONNECT, options->auto_connect) &&
               gridmsg_add(MSGFIELD_GRID_AUTO_SYNCHRONISE_TIME, options->auto_synchronise_time) &&
               gridmsg_add(MSGFIELD_GRID_SCAN_SEQUENCE_NUM, options->scan_sequence_num) &&
               gridmsg_add(MSGFIELD_GRID_SCAN_BATCH_NUM, options->scan_batch_num) &&
               gridmsg_add(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, options->liveview_data_limit);
    });
}

msg_t* gridmsg_set_sequence_num_request(int sequence)
{
    // The int goes through gridmsg_add's int overload.
    return build(MSGFIELD_SET_SEQUENCE_NUM_MSG, MSG_TYPE_REQUEST, 0,
                 [&] { return gridmsg_add(MSGFIELD_GRID_SEQUENCE_NUM, sequence); });
}

msg_t* gridmsg_set_batch_num_request(int batch)
{
    return build(MSGFIELD_SET_BATCH_NUM_MSG, MSG_TYPE_REQUEST, 0, [&] { return gridmsg_add(MSGFIELD_GRID_BATCH_NUM, batch); });
}

msg_t* gridmsg_detect_cameras_request()
{
    // A detect request carries only the sender fields.
    return build_empty(MSGFIELD_DETECT_CAMERAS_MSG, MSG_TYPE_REQUEST);
}

msg_t* gridmsg_format_all_request()
{
    return build_empty(MSGFIELD_FORMAT_ALL_MSG, MSG_TYPE_REQUEST);
}

msg_t* gridmsg_sync_clocks_request(long long offset_ms)
{
    // The offset goes through the long long overload.
    return build(MSGFIELD_SYNC_CLOCKS_MSG, MSG_TYPE_REQUEST, 0,
                 [&] { return gridmsg_add(MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset_ms); });
}

msg_t* gridmsg_check_clocks_request()
{
    return build_empty(MSGFIELD_CHECK_CLOCKS_MSG, MSG_TYPE_REQUEST);
}

msg_t* gridmsg_remove_node_request(gridnode_t* node)
{
    // A null node gives null before any message is opened.
    if (!node)
        return nullptr;
    // The node key is left out for the local node, but the endpoint is always sent.
    return build(MSGFIELD_REMOVE_NODE_MSG, MSG_TYPE_REQUEST, 0,
                 [&] { return add_node_key(node) && add_text(MSGFIELD_NODE_ENDPOINT, node->endpoint); });
}

// --- requests that act on cameras ------------------------------------------------------------------

msg_t* gridmsg_connect_request(const gridcameraselection_t& selection)
{
    // Connect, disconnect, shoot, autofocus and identify carry only the selection block after the
    // sender fields.
    return camera_request(MSGFIELD_CONNECT_MSG, selection);
}

msg_t* gridmsg_disconnect_request(const gridcameraselection_t& selection)
{
    return camera_request(MSGFIELD_DISCONNECT_MSG, selection);
}

msg_t* gridmsg_shoot_request(const gridcameraselection_t& selection)
{
    return camera_request(MSGFIELD_SHOOT_MSG, selection);
}

msg_t* gridmsg_autofocus_request(const gridcameraselection_t& selection)
{
    return camera_request(MSGFIELD_AUTOFOCUS_MSG, selection);
}

msg_t* gridmsg_identify_request(const gridcameraselection_t& selection)
{
    return camera_request(MSGFIELD_IDENTIFY_MSG, selection);
}

msg_t* gridmsg_liveview_focus_request(const gridcameraselection_t& selection, gridcamera_liveview_focus_t step)
{
    // The focus step travels as its string form, after the selection block.
    return build(MSGFIELD_LIVEVIEW_FOCUS_MSG, MSG_TYPE_REQUEST, 0, [&] {
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_FOCUS, gridcamera_liveview_focus_to_str(step));
    });
}

msg_t* gridmsg_liveview_position_request(const gridcameraselection_t& selection, int x, int y)
{
    return build(MSGFIELD_LIVEVIEW_POSITION_MSG, MSG_TYPE_REQUEST, 0, [&] {
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_POSITION_X, x) && gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_POSITION_Y, y);
    });
}

msg_t* gridmsg_liveview_fps_request(const gridcameraselection_t& selection, int liveview_fps, int video_fps)
{
    return build(MSGFIELD_LIVEVIEW_FPS_MSG, MSG_TYPE_REQUEST, 0, [&] {
        // A negative rate leaves its field out. For example, liveview_fps 30 and video_fps -1 add
        // only CAMERA_LIVEVIEW_FPS. With both negative, only the selection is sent.
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) &&
               (liveview_fps < 0 || gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_FPS, liveview_fps)) &&
               (video_fps < 0 || gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_VIDEO_FPS, video_fps));
    });
}

msg_t* gridmsg_enable_liveview_request(const gridcameraselection_t& selection, bool on)
{
    // These switch requests differ only in message id; each carries the selection block and the
    // enable flag.
    return camera_switch_request(MSGFIELD_ENABLE_LIVEVIEW_MSG, selection, on);
}

msg_t* gridmsg_enable_liveview_zoom_request(const gridcameraselection_t& selection, bool on)
{
    return camera_switch_request(MSGFIELD_ENABLE_LIVEVIEW_ZOOM_MSG, selection, on);
}

msg_t* gridmsg_enable_liveview_dof_request(const gridcameraselection_t& selection, bool on)
{
    return camera_switch_request(MSGFIELD_ENABLE_LIVEVIEW_DOF_MSG, selection, on);
}

msg_t* gridmsg_enable_liveview_record_request(const gridcameraselection_t& selection, bool on)
{
    return camera_switch_request(MSGFIELD_ENABLE_LIVEVIEW_RECORD_MSG, selection, on);
}

msg_t* gridmsg_enable_video_request(const gridcameraselection_t& selection, bool on)
{
    return camera_switch_request(MSGFIELD_ENABLE_VIDEO_MSG, selection, on);
}

msg_t* gridmsg_set_property_request(const gridcameraselection_t& selection, gridproperty_type_t type,
                                    const string_t& value)
{
    // The property type travels as its string and the value is added as given.
    return build(MSGFIELD_SET_PROPERTY_MSG, MSG_TYPE_REQUEST, 0, [&] {
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) &&
               gridmsg_add(MSGFIELD_CAMERA_PROPERTY_TYPE, gridproperty_type_to_str(type)) &&
               gridmsg_add(MSGFIELD_CAMERA_PROPERTY_VALUE, value);
    });
}

msg_t* gridmsg_shutterbutton_request(const gridcameraselection_t& selection, gridcamera_shutterbutton_t state)
{
    // The shutter-button state travels as its string form.
    return build(MSGFIELD_SET_SHUTTER_BUTTON_MSG, MSG_TYPE_REQUEST, 0, [&] {
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) &&
               gridmsg_add(MSGFIELD_CAMERA_SHUTTER_BUTTON, gridcamera_shutterbutton_to_str(state));
    });
}

msg_t* gridmsg_set_camera_group_request(const gridcameraselection_t& selection, const string_t& group)
{
    return build(MSGFIELD_SET_CAMERA_GROUP_MSG, MSG_TYPE_REQUEST, 0, [&] {
        // The new group follows the selection block. CAMERA_GROUP may then appear twice when the
        // selection is itself a Group; the reader keeps the first one.
        return gridmsg_set_cameraselection(grid.msgbuilder, selection) && gridmsg_add(MSGFIELD_CAMERA_GROUP, group);
    });
}

// --- requests that act on photos -------------------------------------------------------------------

msg_t* gridmsg_download_request(const gridphotoselection_t& selection)
{
    // Download, reshoot and delete carry only the photo selection block.
    return photo_request(MSGFIELD_DOWNLOAD_MSG, selection);
}

msg_t* gridmsg_reshoot_request(const gridphotoselection_t& selection)
{
    return photo_request(MSGFIELD_RESHOOT_MSG, selection);
}

msg_t* gridmsg_delete_request(const gridphotoselection_t& selection)
{
    return photo_request(MSGFIELD_DELETE_MSG, selection);
}

// --- renames ------------------------------------------------------------------------------------------

msg_t* gridmsg_rename_camera_request(gridcamera_t* camera, const string_t& name)
{
    if (!camera)
        return nullptr;
    // Built as MSG_TYPE_EVENT, naming the camera as a Single selection.
    return build(MSGFIELD_RENAME_CAMERA_MSG, MSG_TYPE_EVENT, 0,
                 [&] { return add_single_camera(camera) && gridmsg_add(MSGFIELD_CAMERA_NAME, name); });
}

msg_t* gridmsg_rename_node_request(gridnode_t* node, const string_t& name)
{
    if (!node)
        return nullptr;
    // For a local node the key is left out, so only the name is sent.
    return build(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                 [&] { return add_node_key(node) && gridmsg_add(MSGFIELD_NODE_NAME, name); });
}

msg_t* gridmsg_rename_photo_request(gridphoto_t* photo, const string_t& name)
{
    if (!photo)
        return nullptr;
    // The new name is sent in PHOTO_COMPUTED_NAME.
    return build(MSGFIELD_RENAME_PHOTO_MSG, MSG_TYPE_EVENT, 0,
                 [&] { return add_single_photo(photo) && gridmsg_add(MSGFIELD_PHOTO_COMPUTED_NAME, name); });
}

// --- update events --------------------------------------------------------------------------------------

msg_t* gridmsg_camera_updated_event(gridcamera_t* camera)
{
    if (!camera)
        return nullptr;
    const gridcamera_t& c = *camera;
    // sensor_region indices 0 to 3 are sent as left, bottom, right and top in that order.
    // datetime_offset is cast so the long long overload is used. The contest field and the owning
    // node's key come last, and the key is left out when the owner is local.
    return build(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0, [&] {
        return add_single_camera(camera) && gridmsg_add(MSGFIELD_CAMERA_STATUS, gridcamera_status_to_str(c.status)) &&
               add_text(MSGFIELD_CAMERA_SERIAL_NUMBER, c.serial_number) && add_text(MSGFIELD_CAMERA_NAME, c.name) &&
               add_text(MSGFIELD_CAMERA_GROUP, c.group) && add_text(MSGFIELD_CAMERA_MAKE, c.make) &&
               add_text(MSGFIELD_CAMERA_MODEL, c.model) && gridmsg_add(MSGFIELD_CAMERA_NUM_CARDS, c.num_cards) &&
               gridmsg_add(MSGFIELD_GRID_BATCH_NUM, c.batch_num) &&
               gridmsg_add(MSGFIELD_CAMERA_DATE_TIME_OFFSET, static_cast<long long>(c.datetime_offset)) &&
               gridmsg_add(MSGFIELD_CAMERA_AUTOFOCUS_IS_SUPPORTED, c.autofocus_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_IS_FOCUSED, c.is_focused) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_IS_SUPPORTED, c.liveview_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_SUPPORTED, c.liveview_zoom_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_SUPPORTED, c.liveview_dof_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_IS_ENABLED, c.liveview_enabled) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_ENABLED, c.liveview_zoom_enabled) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_ENABLED, c.liveview_dof_enabled) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_WIDTH, c.sensor_width) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_HEIGHT, c.sensor_height) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_LEFT, c.sensor_region[0]) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_BOTTOM, c.sensor_region[1]) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_RIGHT, c.sensor_region[2]) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_TOP, c.sensor_region[3]) &&
               gridmsg_add(MSGFIELD_CAMERA_VIDEO_IS_SUPPORTED, c.video_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_VIDEO_IS_ENABLED, c.video_enabled) &&
               gridmsg_add(MSGFIELD_CAMERA_BULB_IS_SUPPORTED, c.bulb_supported) &&
               gridmsg_add(MSGFIELD_CAMERA_BULB_IS_ENABLED, c.bulb_enabled) &&
               gridmsg_add(MSGFIELD_CAMERA_POWERSOURCE, gridcamera_powersource_to_str(c.powersource)) &&
               gridmsg_add(MSGFIELD_CAMERA_BATTERYLEVEL, c.battery_level) &&
               gridmsg_add(MSGFIELD_CAMERA_DOWNLOAD_RATE, c.download_rate) &&
               gridmsg_add(MSGFIELD_CAMERA_NUM_PHOTOS_TAKEN, c.num_photos_taken) &&
               gridmsg_add(MSGFIELD_CAMERA_NUM_PHOTOS_FAILED, c.num_photos_failed) &&
               gridmsg_add(MSGFIELD_CAMERA_NUM_DOWNLOADS_COMPLETE, c.num_downloads_complete) &&
               gridmsg_add(MSGFIELD_CAMERA_NUM_DOWNLOADS_FAILED, c.num_downloads_failed) &&
               gridmsg_add(MSGFIELD_CAMERA_NUM_AUTOFOCUS, c.num_autofocus) &&
               gridmsg_add(MSGFIELD_CAMERA_ORIENTATION, imageorientation_to_str(c.orientation)) &&
               add_contest(camera) && add_node_key(c.node);
    });
}

msg_t* gridmsg_photo_updated_event(gridphoto_t* photo)
{
    if (!photo)
        return nullptr;
    const gridphoto_t& p = *photo;
    return build(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, [&] {
        // Hash and barcode are sent only when they are non-empty, and the camera key only when the
        // photo has a camera. filesize is cast to use the unsigned long long overload.
        return add_single_photo(photo) && gridmsg_add(MSGFIELD_PHOTO_LOCATION, gridphoto_location_to_str(p.location)) &&
               add_text(MSGFIELD_PHOTO_UUID, p.uuid) && add_text(MSGFIELD_PHOTO_ORIGINAL_NAME, p.original_name) &&
               add_text(MSGFIELD_PHOTO_COMPUTED_NAME, p.computed_name) &&
               add_text(MSGFIELD_PHOTO_DATE_CAPTURED, p.date_captured) &&
               gridmsg_add(MSGFIELD_PHOTO_FORMAT, imageformat_to_str(p.format)) &&
               gridmsg_add(MSGFIELD_PHOTO_WIDTH, p.width) && gridmsg_add(MSGFIELD_PHOTO_HEIGHT, p.height) &&
               gridmsg_add(MSGFIELD_PHOTO_FILESIZE, static_cast<unsigned long long>(p.filesize)) &&
               gridmsg_add(MSGFIELD_PHOTO_IS_IMAGE, p.is_image) && gridmsg_add(MSGFIELD_PHOTO_IS_SCANNED, p.is_scanned) &&
               (string_is_empty(p.hash) || add_text(MSGFIELD_PHOTO_HASH, p.hash)) &&
               (string_is_empty(p.barcode) || add_text(MSGFIELD_PHOTO_BARCODE, p.barcode)) &&
               gridmsg_add(MSGFIELD_GRID_SEQUENCE_NUM, p.sequence_num) &&
               gridmsg_add(MSGFIELD_GRID_BATCH_NUM, p.batch_num) &&
               (!p.camera || gridmsg_add(MSGFIELD_CAMERA_KEY, p.camera->header.id)) && add_node_key(p.node);
    });
}

msg_t* gridmsg_node_updated_event(gridnode_t* node)
{
    if (!node)
        return nullptr;
    return build(MSGFIELD_NODE_UPDATED_MSG, MSG_TYPE_EVENT, 0, [&] {
        // The node key is left out for the local node. The remaining fields are always sent, with
        // the transfer mode as its string.
        return add_node_key(node) && add_text(MSGFIELD_NODE_NAME, node->name) &&
               add_text(MSGFIELD_NODE_VERSION, node->version) && add_text(MSGFIELD_NODE_ENDPOINT, node->endpoint) &&
               gridmsg_add(MSGFIELD_NODE_IS_MASTER, node->is_master) &&
               gridmsg_add(MSGFIELD_NODE_IS_LIVEVIEW_CONSUMER, node->is_liveview_consumer) &&
               gridmsg_add(MSGFIELD_NODE_TRANSFER_MODE, gridtransfermode_to_str(node->transfer_mode));
    });
}

msg_t* gridmsg_property_updated_event(gridcamera_t* camera, u32 mask)
{
    if (!camera)
        return nullptr;
    return build(MSGFIELD_PROPERTY_UPDATED_MSG, MSG_TYPE_EVENT, 0, [&] {
        if (!add_single_camera(camera))
            return false;
        // Only properties whose value or range is marked in mask are sent. Each one becomes its
        // own nested PROPERTY_INFO message inside the outer one, in index order.
        for (i32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
        {
            const bool range = gridproperty_has_range_updated(i, mask);
            if (!range && !gridproperty_has_value_updated(i, mask))
                continue;
            const gridproperty_t& property = camera->properties.properties[i];
            // Nested: no sender fields, reference number 0, type 0.
            if (!gridmsg_begin(MSGFIELD_PROPERTY_INFO_MSG))
                return false;
            // The range field is added only when the range changed. The other three fields are
            // added for every property sent.
            const bool ok = gridmsg_add(MSGFIELD_CAMERA_PROPERTY_TYPE, gridproperty_type_to_str(i)) &&
                            gridmsg_add(MSGFIELD_CAMERA_PROPERTY_VALUE, property.value) &&
                            gridmsg_add(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, property.is_writeable) &&
                            (!range || gridmsg_add(MSGFIELD_CAMERA_PROPERTY_RANGE, property.range));
            // gridmsg_end runs even when ok is false, so the depth stays balanced. Because a
            // failed add leaves the flag set, the nested end returns null and the filler stops
            // with false.
            if (!gridmsg_end() || !ok)
                return false;
        }
        return true;
    });
}

msg_t* gridmsg_liveview_updated_event(gridcamera_t* camera)
{
    if (!camera)
        return nullptr;
    return build(MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, 0, [&] {
        // The stored liveview bytes are added as a raw byte field.
        return add_single_camera(camera) &&
               gridmsg_add(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, camera->liveview_jpeg.data, camera->liveview_jpeg.num_bytes);
    });
}

namespace
{
msg_t* node_endpoint(gridnode_t* node, msg_type_t type)
{
    // The event and the request share this body and differ only in message type. A null node gives
    // null without opening a message.
    if (!node)
        return nullptr;
    return build(MSGFIELD_NODE_ENDPOINT_MSG, type, 0,
                 [&] { return add_node_key(node) && add_text(MSGFIELD_NODE_ENDPOINT, node->endpoint); });
}
} // namespace

msg_t* gridmsg_node_endpoint_event(gridnode_t* node)
{
    return node_endpoint(node, MSG_TYPE_EVENT);
}

msg_t* gridmsg_node_endpoint_request(gridnode_t* node)
{
    return node_endpoint(node, MSG_TYPE_REQUEST);
}

msg_t* gridmsg_relay_custom_text_event(const string_t& text)
{
    // The text is added as given, after the sender fields.
    return build(MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_EVENT, 0, [&] { return gridmsg_add(MSGFIELD_CUSTOM_TEXT, text); });
}
} // namespace orvo
