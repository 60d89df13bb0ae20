// The merges of update messages from other nodes into the grid's camera,
// photo, property and node records. Every field is optional; what a peer
// leaves out keeps its value, what it names outside a table reads as the
// table's fallback (or, for an orientation, changes nothing).
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_scan.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"
#include "grid_scan_merge.h"

#include <type_traits>
#include <utility>

namespace orvo
{
namespace
{
using gridscan::find_name;
using gridscan::merge;
using gridscan::merge_float;
using gridscan::merge_text;

// One reader per merge: the fields are found in one walk of the message,
// or taken from a reader the handler has set on it already.
struct fields_t
{
    gridmsg_reader_t own;
    const gridmsg_reader_t& reader;
    bool changed = false;

    explicit fields_t(const msg_t* msg) : reader(own) { gridmsg_reader_set(own, msg); }
    explicit fields_t(const gridmsg_reader_t& given) : reader(given) {}

    template <typename T>
    bool get(msgfield_t id, T& value) const
    {
        return gridmsg_get(reader, id, value);
    }
    template <typename T>
    void value(msgfield_t id, T& field)
    {
        T value;
        if (get(id, value))
            merge(field, value, changed);
    }
    void text(msgfield_t id, stringbuffer_t& field)
    {
        string_t value;
        if (get(id, value))
            merge_text(field, value, changed);
    }
    // A live-view field: each change also moves the camera's live-view
    // version, which the display compares.
    template <typename T>
    void liveview(msgfield_t id, T& field, i32& version)
    {
        T value;
        if (!get(id, value))
            return;
        bool moved = false;
        if constexpr (std::is_same<T, float>::value)
            merge_float(field, value, moved);
        else
            merge(field, value, moved);
        if (moved)
        {
            ++version;
            changed = true;
        }
    }
};

// The node a NodeKey names, else the sender: from another computer only a
// node known here (its word makes no record), from this computer and its
// API one found or created. An empty or unusable key gives null: the links
// stay as they are.
gridnode_t* owner_of(const fields_t& fields, gridnode_t* sender)
{
    string_t key;
    if (!fields.get(MSGFIELD_NODE_KEY, key))
        return sender;
    return sender && sender->is_remote ? grid_lookup_node(key) : grid_find_node(key);
}

bool is_local_node(const gridnode_t* node)
{
    return node && (node == grid.local_node || node->is_local);
}

void merge_camera_fields(gridcamera_t& c, fields_t& f)
{
    // The owner's own word on the camera, whatever its link did before.
    string_t status;
    if (f.get(MSGFIELD_CAMERA_STATUS, status))
    {
        merge(c.status, gridcamera_status_from_str(status), f.changed);
        c.lost_with_link = false;
    }
    f.text(MSGFIELD_CAMERA_SERIAL_NUMBER, c.serial_number);
    f.text(MSGFIELD_CAMERA_NAME, c.name);
    f.text(MSGFIELD_CAMERA_GROUP, c.group);
    f.text(MSGFIELD_CAMERA_MODEL, c.model);
    f.text(MSGFIELD_CAMERA_MAKE, c.make);
    f.value(MSGFIELD_CAMERA_NUM_CARDS, c.num_cards);
    f.value(MSGFIELD_GRID_BATCH_NUM, c.batch_num);
    f.value(MSGFIELD_CAMERA_DATE_TIME_OFFSET, c.datetime_offset);
    f.value(MSGFIELD_CAMERA_AUTOFOCUS_IS_SUPPORTED, c.autofocus_supported);
    f.value(MSGFIELD_CAMERA_IS_FOCUSED, c.is_focused);
    f.value(MSGFIELD_CAMERA_VIDEO_IS_SUPPORTED, c.video_supported);
    f.value(MSGFIELD_CAMERA_VIDEO_IS_ENABLED, c.video_enabled);
    f.value(MSGFIELD_CAMERA_BULB_IS_SUPPORTED, c.bulb_supported);
    f.value(MSGFIELD_CAMERA_BULB_IS_ENABLED, c.bulb_enabled);
    f.value(MSGFIELD_CAMERA_MIRROR_LOCKUP_IS_SUPPORTED, c.mirrorlockup_supported);
    f.value(MSGFIELD_CAMERA_MIRROR_LOCKUP_IS_ENABLED, c.mirrorlockup_enabled);
    float rate;
    if (f.get(MSGFIELD_CAMERA_DOWNLOAD_RATE, rate))
        merge_float(c.download_rate, rate, f.changed);
    f.value(MSGFIELD_CAMERA_NUM_PHOTOS_TAKEN, c.num_photos_taken);
    f.value(MSGFIELD_CAMERA_NUM_PHOTOS_FAILED, c.num_photos_failed);
    f.value(MSGFIELD_CAMERA_NUM_DOWNLOADS_COMPLETE, c.num_downloads_complete);
    f.value(MSGFIELD_CAMERA_NUM_DOWNLOADS_FAILED, c.num_downloads_failed);
    f.value(MSGFIELD_CAMERA_NUM_AUTOFOCUS, c.num_autofocus);

    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_IS_SUPPORTED, c.liveview_supported, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_SUPPORTED, c.liveview_zoom_supported, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_SUPPORTED, c.liveview_dof_supported, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_IS_ENABLED, c.liveview_enabled, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_ENABLED, c.liveview_zoom_enabled, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_ENABLED, c.liveview_dof_enabled, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_FPS, c.liveview_fps, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_VIDEO_FPS, c.liveview_video_fps, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_WIDTH, c.sensor_width, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_HEIGHT, c.sensor_height, c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_LEFT, c.sensor_region[0], c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_BOTTOM, c.sensor_region[1], c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_RIGHT, c.sensor_region[2], c.liveview_version);
    f.liveview(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_TOP, c.sensor_region[3], c.liveview_version);

    // An orientation this program has no name for must not be stored: the
    // record would hold a value outside the name table that other code
    // reads it through.
    string_t orientation;
    if (f.get(MSGFIELD_CAMERA_ORIENTATION, orientation))
    {
        const i32 found = find_name(imageorientation_map, IMAGEORIENTATION_COUNT, orientation);
        if (found >= 0)
            merge(c.orientation, static_cast<imageorientation_t>(found), f.changed);
    }

    // The power pair travels together: a message without it means the
    // sender does not know the power state.
    string_t source_name = empty_str;
    f.get(MSGFIELD_CAMERA_POWERSOURCE, source_name);
    gridcamera_powersource_t source = gridcamera_powersource_from_str(source_name);
    i32 level = 0;
    f.get(MSGFIELD_CAMERA_BATTERYLEVEL, level);
    if (source != c.powersource || level != c.battery_level)
    {
        c.powersource = source;
        c.battery_level = level;
        gridcamera_compute_power_description(&c);
        f.changed = true;
    }
}

void merge_photo_fields(gridphoto_t& p, fields_t& f)
{
    f.text(MSGFIELD_PHOTO_UUID, p.uuid);
    f.text(MSGFIELD_PHOTO_ORIGINAL_NAME, p.original_name);
    f.text(MSGFIELD_PHOTO_COMPUTED_NAME, p.computed_name);
    f.text(MSGFIELD_PHOTO_DATE_CAPTURED, p.date_captured);
    // The owner's hash stays apart from this computer's own.
    f.text(MSGFIELD_PHOTO_HASH, p.remote_hash);
    f.text(MSGFIELD_PHOTO_BARCODE, p.barcode);
    f.value(MSGFIELD_PHOTO_WIDTH, p.width);
    f.value(MSGFIELD_PHOTO_HEIGHT, p.height);
    u64 size;
    if (f.get(MSGFIELD_PHOTO_FILESIZE, size))
        merge(p.filesize, size, f.changed);
    f.value(MSGFIELD_PHOTO_IS_IMAGE, p.is_image);
    f.value(MSGFIELD_PHOTO_IS_SCANNED, p.is_scanned);
    f.value(MSGFIELD_GRID_SEQUENCE_NUM, p.sequence_num);
    f.value(MSGFIELD_GRID_BATCH_NUM, p.batch_num);
    // Before the location: the transfer mode JPEG looks at the format.
    string_t format;
    if (f.get(MSGFIELD_PHOTO_FORMAT, format))
    {
        const i32 found = find_name(imageformat_map, IMAGEFORMAT_COUNT, format);
        merge(p.format, found >= 0 ? static_cast<imageformat_t>(found) : IMAGEFORMAT_UNKNOWN, f.changed);
    }
}

// Whether this node pulls a photo that has reached its owner's disk.
bool wanted_by_transfer_mode(const gridphoto_t& photo)
{
    switch (grid.options.network_transfer_mode)
    {
    case GRIDTRANSFERMODE_ALL: return true;
    case GRIDTRANSFERMODE_JPEG: return photo.format == IMAGEFORMAT_JPEG;
    default: return false;
    }
}

// A nested message that lies whole inside its field: the field's declared
// type is a message, and the payload holds a header with the marker and at
// least the size it claims.
const msg_t* nested_message(const msgdata_t* field)
{
    if (msgfield_get_type(field->field) != MSGDATA_TYPE_MSG || field->num_bytes < sizeof(msg_t))
        return nullptr;
    const msg_t* child = reinterpret_cast<const msg_t*>(msgdata_payload(field));
    if (child->marker != ORVO_MSG_MARKER || child->num_bytes < sizeof(msg_t) || child->num_bytes > field->num_bytes)
        return nullptr;
    return child;
}

// One PropertyInfoMsg part; the mask bits of what it changed.
u32 merge_property_part(gridcamera_t& camera, const msg_t* part)
{
    fields_t f(part);
    string_t type_name;
    if (!f.get(MSGFIELD_CAMERA_PROPERTY_TYPE, type_name))
        return 0;
    const gridproperty_type_t type = gridproperty_type_from_str(type_name);
    if (type < 0 || type >= GRIDPROPERTY_COUNT)
        return 0;
    gridproperty_t& property = camera.properties.properties[type];
    u32 mask = 0;
    // Read aside and then taken over: a list that cannot be read whole
    // leaves the range, and the value that points into it, as they were.
    // The two lists trade places, so the storage of the range replaced is
    // read into next time rather than freed (the value follows the new
    // range below).
    stringarray_t& range = grid.range_scratch;
    if (f.get(MSGFIELD_CAMERA_PROPERTY_RANGE, range))
    {
        std::swap(range, property.range);
        ++property.range_stamp.version;
        mask |= gridproperty_range_bit(type);
    }
    bool value_changed = false;
    string_t value;
    if (f.get(MSGFIELD_CAMERA_PROPERTY_VALUE, value))
    {
        // A value the range does not hold selects its first entry.
        u64 index = 0;
        for (u64 i = 0; i < property.range.strings.count; ++i)
            if (string_equal(property.range.strings.data[i], value))
            {
                index = i;
                break;
            }
        property.value_index = index;
        value_changed = true;
    }
    if (property.value_index >= property.range.strings.count && property.value_index != 0)
    {
        property.value_index = 0;
        value_changed = true;
    }
    bool writeable;
    if (f.get(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, writeable))
    {
        property.is_writeable = writeable;
        value_changed = true;
    }
    if (value_changed)
    {
        ++property.value_stamp.version;
        mask |= gridproperty_value_bit(type);
    }
    // The value is a view into the range: it follows a new range as well.
    if (mask)
        gridproperty_update_value(property);
    return mask;
}

void scan_camera(gridcamera_t* camera, gridnode_t* sender, fields_t& fields)
{
    // A node relays other nodes' cameras with their owner's key; its own
    // come without one.
    gridnode_t* owner = owner_of(fields, sender);
    if (owner && camera->node != owner)
    {
        gridnode_link_camera(owner, camera);
        fields.changed = fields.changed || camera->node == owner;
        camera->lost_with_link = false;
    }
    if (!is_local_node(camera->node))
    {
        camera->local_id = cameraid_t{CAMERAID_NONE, 0};
        camera->name_version = -1;
    }
    merge_camera_fields(*camera, fields);
    if (fields.changed)
        gridtask_camera_updated(camera);
}

void scan_photo(gridphoto_t* photo, gridnode_t* sender, fields_t& fields)
{
    string_t camera_key;
    if (fields.get(MSGFIELD_CAMERA_KEY, camera_key))
    {
        // Keys are unique and cameras never leave the table: a photo's own
        // camera under the same key is the one a lookup would find.
        gridcamera_t* camera = photo->camera && string_equal(photo->camera->header.id, camera_key)
                                   ? photo->camera
                                   : gridkeep_camera(sender, camera_key);
        if (camera && photo->camera != camera)
        {
            gridcamera_link_photo(camera, photo);
            fields.changed = fields.changed || photo->camera == camera;
        }
    }
    gridnode_t* owner = owner_of(fields, sender);
    if (owner && photo->node != owner)
    {
        // Chunks asked of the old owner would be taken from whichever node
        // answers now, and the old owner's link dropping no longer finds
        // this photo: the copy starts again from the new owner.
        gridtransfer_reset_photo(photo);
        gridnode_link_photo(owner, photo);
        fields.changed = fields.changed || photo->node == owner;
    }
    if (!is_local_node(photo->node))
        photo->local_index = -1;
    if (fields.reader.msg->data_offset == 0)
    {
        if (fields.changed)
            gridtask_photo_updated(photo);
        return;
    }

    merge_photo_fields(*photo, fields);
    string_t location_name;
    if (fields.get(MSGFIELD_PHOTO_LOCATION, location_name))
    {
        const gridphoto_location_t location = gridphoto_location_from_str(location_name);
        if (location != photo->location)
        {
            photo->location = location;
            fields.changed = true;
            // The owner has the file on its disk now: pull it when this
            // node's mode asks for it.
            if (location == GRIDPHOTO_LOCATION_LOCAL_DISK && wanted_by_transfer_mode(*photo))
                gridtransfer_add_pending(photo);
        }
        // The owner announces again a photo on its disk whose transfer
        // failed here: it is tried again (as often as the transfer allows).
        if (photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK && photo->transfer_state == GRIDPHOTO_TRANSFER_FAILED)
            gridtransfer_add_pending(photo);
    }
    if (fields.changed)
        gridtask_photo_updated(photo);
}

// A merge over a message (read here in one walk) or over a reader set on
// it already; nothing for a null record or message.
template <typename Record, typename Source>
void scan(Record* record, gridnode_t* sender, const Source& source, void (*merge)(Record*, gridnode_t*, fields_t&))
{
    if (!record)
        return;
    fields_t fields(source);
    if (fields.reader.msg)
        merge(record, sender, fields);
}
} // namespace

void gridcamera_scan_msg(gridcamera_t* camera, gridnode_t* sender, const msg_t* msg)
{
    scan(camera, sender, msg, scan_camera);
}

void gridcamera_scan_msg(gridcamera_t* camera, gridnode_t* sender, const gridmsg_reader_t& reader)
{
    scan(camera, sender, reader, scan_camera);
}

void gridphoto_scan_msg(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg)
{
    scan(photo, sender, msg, scan_photo);
}

void gridphoto_scan_msg(gridphoto_t* photo, gridnode_t* sender, const gridmsg_reader_t& reader)
{
    scan(photo, sender, reader, scan_photo);
}

void gridproperty_scan_msg(gridcamera_t* camera, const msg_t* msg)
{
    if (!camera || !msg)
        return;
    u32 mask = 0;
    for (const msgdata_t* field = msg_find(msg, MSGFIELD_PROPERTY_INFO_MSG, nullptr); field;
         field = msg_find(msg, MSGFIELD_PROPERTY_INFO_MSG, field))
    {
        if (const msg_t* part = nested_message(field))
            mask |= merge_property_part(*camera, part);
    }
    if (mask)
        gridtask_property_updated(camera, mask);
}

void gridnode_scan_msg(gridnode_t* node, gridnode_t* sender, const msg_t* msg)
{
    if (!node || !msg || msg->data_offset == 0)
        return;
    fields_t fields(msg);
    bool options_changed = false;
    string_t name;
    // A node's name keeps the naming rule whoever announces it: the local
    // node's becomes the node-name option, which is saved.
    if (fields.get(MSGFIELD_NODE_NAME, name) && !string_equal(node->name, name) &&
        grid_name_accepted(GRIDNAME_NODE, name))
    {
        stringbuffer_set(node->name, name);
        fields.changed = true;
        if (is_local_node(node))
        {
            stringbuffer_set(grid.options.node_name, name);
            options_changed = true;
        }
    }
    bool endpoint_changed = false;
    string_t endpoint;
    if (fields.get(MSGFIELD_NODE_ENDPOINT, endpoint) && !string_equal(node->endpoint, endpoint))
    {
        // The network sets this computer's endpoints; any other node's must
        // be on its own address. Another computer's word is checked where
        // the node answers before the link moves there.
        if (is_local_node(node) || !gridaddress_is_endpoint_of(endpoint, node->header.id))
        {
            gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Ignoring endpoint %.*s of GRID node %s from node %s",
                            static_cast<int>(endpoint.length), endpoint.str, node->header.id.str,
                            sender ? sender->header.id.str : "(none)");
        }
        else if (sender && sender->is_remote)
            network_propose_node(node->header.id, endpoint, sender);
        else
            merge_text(node->endpoint, endpoint, endpoint_changed);
    }
    fields.text(MSGFIELD_NODE_VERSION, node->version);
    fields.value(MSGFIELD_NODE_IS_MASTER, node->is_master);
    fields.value(MSGFIELD_NODE_IS_LIVEVIEW_CONSUMER, node->is_liveview_consumer);
    string_t mode;
    if (fields.get(MSGFIELD_NODE_TRANSFER_MODE, mode))
        merge(node->transfer_mode, gridtransfermode_from_str(mode), fields.changed);

    // A link made to the old endpoint leads nowhere now: it is dropped and
    // the network links the node again at the new one.
    if (endpoint_changed)
        gridnode_disconnect(node);
    if (endpoint_changed || fields.changed)
        gridtask_node_updated(node, true);
    if (options_changed)
        grid_notify_options_updated(&grid.options);
}
} // namespace orvo
