// The dispatcher of grid messages and the handlers of the operations: each
// decodes its arguments and selection, runs the operation's local half and,
// under the remote guard, its remote half (or its task). Update events,
// nodes, pings and synchronisation are grid_dispatch_updates.cpp and
// grid_dispatch_sync.cpp.
#include "orvo/grid/grid_dispatch.h"

#include "orvo/camera/camera_request.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_sender.h"
#include "orvo/grid/grid_transfer.h"
#include "grid_dispatch_internal.h"

namespace orvo
{
namespace
{
typedef void (*handler_t)(gridnode_t* sender, const msg_t* msg);

// The message types a route takes, as bits (1 << msg_type_t).
const u8 AS_REQUEST = 1u << MSG_TYPE_REQUEST;
const u8 AS_EVENT = 1u << MSG_TYPE_EVENT;
// Updates, pings, synchronisation and transfers take any type, none
// included (what a synchronise answer holds is typed by the answer).
const u8 AS_ANY = 0xFF;
// A rename travels between computers as an event, and comes from a program
// as a request.
const u8 AS_RENAME = AS_REQUEST | AS_EVENT;

// The handler of an id and the message types it takes.
struct route_t
{
    i32 id;
    handler_t handler;
    u8 types;
};

const route_t ROUTES[] = {
    {MSGFIELD_NETWORK_PING_MSG, gridmsg_ping_handler, AS_ANY},
    {MSGFIELD_SET_OPTIONS_MSG, gridmsg_set_options_handler, AS_REQUEST},
    {MSGFIELD_SET_SEQUENCE_NUM_MSG, gridmsg_set_sequence_num_handler, AS_REQUEST},
    {MSGFIELD_SET_BATCH_NUM_MSG, gridmsg_set_batch_num_handler, AS_REQUEST},
    {MSGFIELD_RENAME_CAMERA_MSG, gridmsg_rename_camera_handler, AS_RENAME},
    {MSGFIELD_RENAME_NODE_MSG, gridmsg_rename_node_handler, AS_RENAME},
    {MSGFIELD_RENAME_PHOTO_MSG, gridmsg_rename_photo_handler, AS_RENAME},
    {MSGFIELD_DETECT_CAMERAS_MSG, gridmsg_detect_cameras_handler, AS_REQUEST},
    {MSGFIELD_CONNECT_MSG, gridmsg_connect_handler, AS_REQUEST},
    {MSGFIELD_DISCONNECT_MSG, gridmsg_disconnect_handler, AS_REQUEST},
    {MSGFIELD_SHOOT_MSG, gridmsg_shoot_handler, AS_REQUEST},
    {MSGFIELD_AUTOFOCUS_MSG, gridmsg_autofocus_handler, AS_REQUEST},
    {MSGFIELD_IDENTIFY_MSG, gridmsg_identify_handler, AS_REQUEST},
    {MSGFIELD_LIVEVIEW_FOCUS_MSG, gridmsg_liveview_focus_handler, AS_REQUEST},
    {MSGFIELD_LIVEVIEW_POSITION_MSG, gridmsg_liveview_position_handler, AS_REQUEST},
    {MSGFIELD_ENABLE_LIVEVIEW_MSG, gridmsg_enable_liveview_handler, AS_REQUEST},
    {MSGFIELD_ENABLE_LIVEVIEW_ZOOM_MSG, gridmsg_enable_liveview_zoom_handler, AS_REQUEST},
    {MSGFIELD_ENABLE_LIVEVIEW_DOF_MSG, gridmsg_enable_liveview_dof_handler, AS_REQUEST},
    {MSGFIELD_ENABLE_LIVEVIEW_RECORD_MSG, gridmsg_enable_liveview_record_handler, AS_REQUEST},
    {MSGFIELD_ENABLE_VIDEO_MSG, gridmsg_enable_video_handler, AS_REQUEST},
    {MSGFIELD_SET_PROPERTY_MSG, gridmsg_set_property_handler, AS_REQUEST},
    {MSGFIELD_DOWNLOAD_MSG, gridmsg_download_handler, AS_REQUEST},
    {MSGFIELD_RESHOOT_MSG, gridmsg_reshoot_handler, AS_REQUEST},
    {MSGFIELD_DELETE_MSG, gridmsg_delete_handler, AS_REQUEST},
    {MSGFIELD_FORMAT_ALL_MSG, gridmsg_format_all_handler, AS_REQUEST},
    {MSGFIELD_SYNC_CLOCKS_MSG, gridmsg_sync_clocks_handler, AS_REQUEST},
    {MSGFIELD_CHECK_CLOCKS_MSG, gridmsg_check_clocks_handler, AS_REQUEST},
    {MSGFIELD_CAMERA_UPDATED_MSG, gridmsg_camera_updated_handler, AS_ANY},
    {MSGFIELD_NODE_UPDATED_MSG, gridmsg_node_updated_handler, AS_ANY},
    {MSGFIELD_PHOTO_UPDATED_MSG, gridmsg_photo_updated_handler, AS_ANY},
    {MSGFIELD_LIVEVIEW_UPDATED_MSG, gridmsg_liveview_updated_handler, AS_ANY},
    {MSGFIELD_PROPERTY_UPDATED_MSG, gridmsg_property_updated_handler, AS_ANY},
    {MSGFIELD_SYNCHRONISE_MSG, gridmsg_synchronise_handler, AS_ANY},
    {MSGFIELD_TRANSFER_PHOTO_MSG, gridmsg_transfer_photo_handler, AS_ANY},
    {MSGFIELD_LIVEVIEW_FPS_MSG, gridmsg_liveview_fps_handler, AS_REQUEST},
    {MSGFIELD_SET_SHUTTER_BUTTON_MSG, gridmsg_shutterbutton_handler, AS_REQUEST},
    {MSGFIELD_NODE_ENDPOINT_MSG, gridmsg_node_endpoint_handler, AS_ANY},
    {MSGFIELD_REMOVE_NODE_MSG, gridmsg_remove_node_handler, AS_REQUEST},
    {MSGFIELD_SYNC_BATCH_NUM_MSG, gridmsg_sync_batch_num_handler, AS_REQUEST},
    {MSGFIELD_SET_CAMERA_GROUP_MSG, gridmsg_set_camera_group_handler, AS_REQUEST},
    {MSGFIELD_RELAY_CUSTOM_TEXT_MSG, gridmsg_relay_custom_text_handler, AS_ANY},
};

const route_t* route_of(i32 id)
{
    for (const route_t& route : ROUTES)
        if (route.id == id)
            return &route;
    return nullptr;
}

// The selection of a received operation, decoded into the grid's stored
// selection. Only records this node knows are named: an operation never
// makes a record.
// A key no node knows refuses the request for what it names; so does a
// selection that cannot be read at all (none, a kind no selection has, a
// Single without its key) or that names nothing (a Multiple of no key, or
// only of keys no node knows, an empty group): there is nothing to act on,
// and nothing is sent on.
template <typename Selection>
bool selection_of(gridnode_t* sender, const msg_t* msg, Selection& selection,
                  bool (*find)(const msg_t*, Selection&, gridmsg_unknown_t*), bool (*valid)(const Selection&),
                  const char* kind)
{
    gridmsg_unknown_t unknown{0, {}};
    stringbuffer_initialise(unknown.first);
    const bool decoded = find(msg, selection, &unknown);
    const bool ok = decoded && valid(selection);
    griddispatch::refuse_unknown(sender, msg, kind, unknown.count, unknown.first);
    if (!ok && unknown.count == 0)
    {
        stringbuffer_t why;
        stringbuffer_initialise(why);
        if (decoded)
            stringbuffer_format(why, "its %s selection names no %s", kind, kind);
        else
            stringbuffer_format(why, "its %s selection cannot be read", kind);
        griddispatch::refuse(sender, msg, why.str);
        stringbuffer_release(why);
    }
    stringbuffer_release(unknown.first);
    return ok;
}

bool cameras_of(gridnode_t* sender, const msg_t* msg)
{
    return selection_of(sender, msg, grid.camera_selection, gridmsg_find_cameraselection,
                        gridcameraselection_is_valid, "camera");
}

bool photos_of(gridnode_t* sender, const msg_t* msg)
{
    return selection_of(sender, msg, grid.photo_selection, gridmsg_find_photoselection, gridphotoselection_is_valid,
                        "photo");
}

// A rename names one record: a selection of several would give them all one
// name, which no one asks for.
bool names_one(gridnode_t* sender, const msg_t* msg, gridselection_t type)
{
    if (type == GRIDSELECTION_SINGLE)
        return true;
    stringbuffer_t why;
    stringbuffer_initialise(why);
    stringbuffer_format(why, "a rename takes a Single selection, not %s", gridselection_to_str(type).str);
    griddispatch::refuse(sender, msg, why.str);
    stringbuffer_release(why);
    return false;
}

// An operation's two halves on the stored selection: here, then (unless the
// message came over a network link) to the other nodes. What cannot be
// handed on is refused (grid_reaches); the rest is still acted on.
template <typename Local, typename Remote, typename... Args>
void on_cameras(gridnode_t* sender, const msg_t* msg, Local local, Remote remote, Args... args)
{
    if (!cameras_of(sender, msg))
        return;
    grid_reaches(grid.camera_selection, sender, msgfield_to_str(msg->field).str);
    local(grid.camera_selection, args...);
    if (grid_remote_guard())
        remote(grid.camera_selection, args...);
}

template <typename Local, typename Remote>
void on_photos(gridnode_t* sender, const msg_t* msg, Local local, Remote remote)
{
    if (!photos_of(sender, msg))
        return;
    grid_reaches(grid.photo_selection, sender, msgfield_to_str(msg->field).str);
    local(grid.photo_selection);
    if (grid_remote_guard())
        remote(grid.photo_selection);
}

// A switch operation: the first Enable, then both halves.
template <typename Local, typename Remote>
void on_switch(gridnode_t* sender, const msg_t* msg, Local local, Remote remote)
{
    bool on = false;
    if (gridmsg_get(msg, MSGFIELD_ENABLE, on))
        on_cameras(sender, msg, local, remote, on);
    else
        griddispatch::refuse(sender, msg, "it has no Enable");
}

// The texts a handler judges first, by a rule of the same bound that names
// what was refused: the options' texts, and the new name of a rename (the
// naming rule, which refuses a longer name by its length alone).
bool judged_by_handler(i32 message, msgfield_t field)
{
    switch (message)
    {
    case MSGFIELD_SET_OPTIONS_MSG: return griddispatch::is_judged_option_text(field);
    case MSGFIELD_RENAME_CAMERA_MSG: return field == MSGFIELD_CAMERA_NAME;
    case MSGFIELD_SET_CAMERA_GROUP_MSG: return field == MSGFIELD_CAMERA_GROUP;
    case MSGFIELD_RENAME_PHOTO_MSG: return field == MSGFIELD_PHOTO_COMPUTED_NAME;
    case MSGFIELD_RENAME_NODE_MSG: return field == MSGFIELD_NODE_NAME;
    default: return false;
    }
}

// Every text another computer or a program hands in has at most the length
// the cameras take: a longer one refuses its message before anything of it
// is read, copied or kept.
bool texts_fit(gridnode_t* sender, const msg_t* msg)
{
    if (gridsender_is_own(sender))
        return true;
    msgfield_t field = MSGFIELD_UNKNOWN;
    u64 length = 0;
    if (!gridmsg_find_long_text(msg, CAMERAREQUEST_MAX_TEXT, judged_by_handler, field, length))
        return true;
    grid.request_refused = true;
    grid.dispatch_refused = true;
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                    "%s of %s refused: its %s has %llu bytes, more than the %llu a text may have",
                    msgfield_to_str(msg->field).str, sender->header.id.str, msgfield_to_str(field).str,
                    static_cast<unsigned long long>(length), static_cast<unsigned long long>(CAMERAREQUEST_MAX_TEXT));
    return false;
}
} // namespace

// --- dispatch --------------------------------------------------------------------------------------------

void gridmsg_handle(gridnode_t* sender, const msg_t* msg)
{
    if (!sender || !msg)
        return;
    // A frame's own nesting is limited by validation; what the handlers
    // dispatch again (a synchronise response's contents) stops here.
    if (grid.dispatch_depth >= GRIDMSG_MAX_DEPTH - 1)
    {
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Ignoring %s nested too deep from node: %s",
                        msgfield_to_str(msg->field).str, sender->header.id.str);
        return;
    }
    const bool saved = grid.from_remote;
    const bool saved_refused = grid.dispatch_refused;
    gridnode_t* const saved_requester = gridsender_set_node(sender);
    grid.from_remote = sender->is_remote;
    grid.dispatch_refused = false;
    if (grid.dispatch_depth == 0)
        ++grid.dispatch_count;
    ++grid.dispatch_depth;
    const route_t* route = route_of(msg->field);
    if (route && msg->type < 8 && (route->types & (1u << msg->type)))
    {
        if (texts_fit(sender, msg))
            route->handler(sender, msg);
    }
    else if (route)
    {
        // An operation sent as an event or a response asks nothing: said
        // (sparingly for another computer), never taken as done.
        stringbuffer_t why;
        stringbuffer_initialise(why);
        stringbuffer_format(why, "it is sent as %s, which it is not taken as", msg_type_to_str(msg->type).str);
        griddispatch::refuse(sender, msg, why.str);
        stringbuffer_release(why);
        grid.dispatch_refused = true;
    }
    --grid.dispatch_depth;
    gridsender_set_node(saved_requester);
    grid.from_remote = saved;
    const bool refused = grid.dispatch_refused;
    grid.dispatch_refused = saved_refused;

    // Every event of another computer reaches the API's subscribers, handled
    // or not, unless a trust rule refused it: what was not taken here must
    // not look taken to them. What the API itself sent never comes back to it.
    gridnode_t* relay = grid.relay_node;
    if (relay && relay != sender && sender->is_remote && msg->type == MSG_TYPE_EVENT && !refused)
        gridnode_relay(relay, msg);
}

bool gridmsg_is_routed(i32 id)
{
    return route_of(id) != nullptr;
}

// --- numbering ---------------------------------------------------------------------------------------------

void gridmsg_set_sequence_num_handler(gridnode_t*, const msg_t* msg)
{
    i32 sequence = 0;
    if (gridmsg_get(msg, MSGFIELD_GRID_SEQUENCE_NUM, sequence))
        gridtask_set_sequence_num(sequence);
}

void gridmsg_set_batch_num_handler(gridnode_t*, const msg_t* msg)
{
    i32 batch = 0;
    if (gridmsg_get(msg, MSGFIELD_GRID_BATCH_NUM, batch))
        gridtask_set_batch_num(batch);
}

void gridmsg_sync_batch_num_handler(gridnode_t*, const msg_t*)
{
    gridtask_sync_batch_num();
}

// --- renames of cameras and photos ---------------------------------------------------------------------------

void gridmsg_rename_camera_handler(gridnode_t* sender, const msg_t* msg)
{
    string_t name;
    if (!gridmsg_get(msg, MSGFIELD_CAMERA_NAME, name))
    {
        griddispatch::refuse(sender, msg, "it has no CameraName");
        return;
    }
    if (!cameras_of(sender, msg) || !names_one(sender, msg, grid.camera_selection.type))
        return;
    // Renamed as the window renames it: the record, the camera and the
    // announcement together, or the record and the camera disagree. Another
    // computer asks only the camera's owner; its word on a camera owned
    // elsewhere is not this node's to act on (it may be asking a process of
    // this computer that has not found the camera yet).
    gridcamera_t* camera = grid.camera_selection.camera;
    if (grid.from_remote && (!camera || camera->node != grid.local_node))
    {
        if (camera)
            gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                            "Ignoring RenameCameraMsg from node %s for a camera this computer does not own: %s",
                            sender->header.id.str, camera->header.id.str);
        return;
    }
    grid_rename_camera(camera, name);
}

void gridmsg_rename_photo_handler(gridnode_t* sender, const msg_t* msg)
{
    string_t name;
    if (!gridmsg_get(msg, MSGFIELD_PHOTO_COMPUTED_NAME, name))
    {
        griddispatch::refuse(sender, msg, "it has no PhotoComputedName");
        return;
    }
    if (!photos_of(sender, msg) || !names_one(sender, msg, grid.photo_selection.type) ||
        !grid_name_accepted(GRIDNAME_PHOTO, name))
        return;
    // The API renames as the window does (another computer's photo by
    // asking its owner); another computer asks only the owner, which hands
    // the name to its camera layer.
    if (grid.from_remote)
        gridtask_rename_photo(grid.photo_selection.photo, name);
    else
        grid_rename_photo(grid.photo_selection.photo, name);
}

// --- operations without a selection ----------------------------------------------------------------------------

void gridmsg_detect_cameras_handler(gridnode_t*, const msg_t*)
{
    gridtask_detect_cameras();
}

void gridmsg_format_all_handler(gridnode_t*, const msg_t*)
{
    gridtask_format_all();
}

void gridmsg_check_clocks_handler(gridnode_t*, const msg_t*)
{
    gridtask_check_clocks();
}

void gridmsg_sync_clocks_handler(gridnode_t*, const msg_t* msg)
{
    i64 offset = 0;
    if (gridmsg_get(msg, MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset))
        gridtask_sync_clocks(offset);
}

// --- operations on cameras ---------------------------------------------------------------------------------------

void gridmsg_connect_handler(gridnode_t* sender, const msg_t* msg)
{
    on_cameras(sender, msg, gridlocal_connect, gridremote_connect);
}

void gridmsg_disconnect_handler(gridnode_t* sender, const msg_t* msg)
{
    on_cameras(sender, msg, gridlocal_disconnect, gridremote_disconnect);
}

void gridmsg_shoot_handler(gridnode_t* sender, const msg_t* msg)
{
    if (cameras_of(sender, msg))
        gridtask_shoot(grid.camera_selection);
}

void gridmsg_autofocus_handler(gridnode_t* sender, const msg_t* msg)
{
    on_cameras(sender, msg, gridlocal_autofocus, gridremote_autofocus);
}

void gridmsg_identify_handler(gridnode_t* sender, const msg_t* msg)
{
    on_cameras(sender, msg, gridlocal_identify, gridremote_identify);
}

void gridmsg_shutterbutton_handler(gridnode_t* sender, const msg_t* msg)
{
    string_t name;
    const gridcamera_shutterbutton_t state = gridmsg_get(msg, MSGFIELD_CAMERA_SHUTTER_BUTTON, name)
                                                 ? gridcamera_shutterbutton_from_str(name)
                                                 : GRIDCAMERA_SHUTTERBUTTON_COUNT;
    if (gridcamera_shutterbutton_is_valid(state))
        on_cameras(sender, msg, gridlocal_shutterbutton, gridremote_shutterbutton, state);
    else
        griddispatch::refuse(sender, msg, "it has no CameraShutterButton state the cameras take");
}

void gridmsg_liveview_focus_handler(gridnode_t* sender, const msg_t* msg)
{
    string_t name;
    const gridcamera_liveview_focus_t step = gridmsg_get(msg, MSGFIELD_CAMERA_LIVEVIEW_FOCUS, name)
                                                 ? gridcamera_liveview_focus_from_str(name)
                                                 : GRIDCAMERA_LIVEVIEW_FOCUS_COUNT;
    if (gridcamera_liveview_focus_is_valid(step))
        on_cameras(sender, msg, gridlocal_liveview_focus, gridremote_liveview_focus, step);
    else
        griddispatch::refuse(sender, msg, "it has no CameraLiveviewFocus step the cameras take");
}

void gridmsg_liveview_position_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    i32 x = 0;
    i32 y = 0;
    if (gridmsg_get(reader, MSGFIELD_CAMERA_LIVEVIEW_POSITION_X, x) &&
        gridmsg_get(reader, MSGFIELD_CAMERA_LIVEVIEW_POSITION_Y, y))
        on_cameras(sender, msg, gridlocal_liveview_position, gridremote_liveview_position, x, y);
    else
        griddispatch::refuse(sender, msg, "it lacks a position");
}

void gridmsg_liveview_fps_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    i32 fps = -1;
    i32 video_fps = -1;
    const bool has_fps = gridmsg_get(reader, MSGFIELD_CAMERA_LIVEVIEW_FPS, fps);
    const bool has_video = gridmsg_get(reader, MSGFIELD_CAMERA_LIVEVIEW_VIDEO_FPS, video_fps);
    if (has_fps || has_video)
        on_cameras(sender, msg, gridlocal_liveview_fps, gridremote_liveview_fps, has_fps ? fps : -1,
                   has_video ? video_fps : -1);
    else
        griddispatch::refuse(sender, msg, "it has no frame rate");
}

void gridmsg_enable_liveview_handler(gridnode_t* sender, const msg_t* msg)
{
    on_switch(sender, msg, gridlocal_enable_liveview, gridremote_enable_liveview);
}

void gridmsg_enable_liveview_zoom_handler(gridnode_t* sender, const msg_t* msg)
{
    on_switch(sender, msg, gridlocal_enable_liveview_zoom, gridremote_enable_liveview_zoom);
}

void gridmsg_enable_liveview_dof_handler(gridnode_t* sender, const msg_t* msg)
{
    on_switch(sender, msg, gridlocal_enable_liveview_dof, gridremote_enable_liveview_dof);
}

void gridmsg_enable_liveview_record_handler(gridnode_t* sender, const msg_t* msg)
{
    on_switch(sender, msg, gridlocal_enable_liveview_record, gridremote_enable_liveview_record);
}

void gridmsg_enable_video_handler(gridnode_t* sender, const msg_t* msg)
{
    on_switch(sender, msg, gridlocal_enable_video, gridremote_enable_video);
}

void gridmsg_set_property_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    string_t type_name;
    string_t value;
    const bool named = gridmsg_get(reader, MSGFIELD_CAMERA_PROPERTY_TYPE, type_name) &&
                       gridmsg_get(reader, MSGFIELD_CAMERA_PROPERTY_VALUE, value);
    const gridproperty_type_t type = named ? gridproperty_type_from_str(type_name) : GRIDPROPERTY_NONE;
    if (gridproperty_type_is_valid(type))
        on_cameras(sender, msg, gridlocal_set_property, gridremote_set_property, type, value);
    else
        griddispatch::refuse(sender, msg, "it has no property type and value the cameras take");
}

void gridmsg_set_camera_group_handler(gridnode_t* sender, const msg_t* msg)
{
    const msgdata_t* field = msg_find(msg, MSGFIELD_CAMERA_GROUP, nullptr);
    if (!field)
    {
        griddispatch::refuse(sender, msg, "it has no CameraGroup");
        return;
    }
    if (!cameras_of(sender, msg))
        return;
    // A Group selection's own name comes first and the new name after it:
    // taking the first would give the cameras the group they already have.
    // One alone names the group selected and no new one: nothing asked.
    if (grid.camera_selection.type == GRIDSELECTION_GROUP)
    {
        field = msg_find(msg, MSGFIELD_CAMERA_GROUP, field);
        if (!field)
        {
            griddispatch::refuse(sender, msg,
                                 "its Group selection's CameraGroup names the group selected, and no second "
                                 "CameraGroup names the new one");
            return;
        }
    }
    string_t group;
    msgdata_helper_t helper;
    helper.type = MSGDATA_TYPE_NONE;
    if (!msgdata_helper_get(field, helper) || helper.type != MSGDATA_TYPE_STRING)
    {
        griddispatch::refuse(sender, msg, "its CameraGroup is not a text");
        return;
    }
    group = helper.string;
    if (!grid_name_accepted(GRIDNAME_GROUP, group))
        return;
    gridlocal_set_camera_group(grid.camera_selection, group);
    if (grid_remote_guard())
        gridremote_set_camera_group(grid.camera_selection, group);
}

// --- operations on photos ----------------------------------------------------------------------------------------

void gridmsg_download_handler(gridnode_t* sender, const msg_t* msg)
{
    on_photos(sender, msg, gridlocal_download, gridremote_download);
}

void gridmsg_reshoot_handler(gridnode_t* sender, const msg_t* msg)
{
    on_photos(sender, msg, gridlocal_reshoot, gridremote_reshoot);
}

void gridmsg_delete_handler(gridnode_t* sender, const msg_t* msg)
{
    if (!photos_of(sender, msg))
        return;
    grid_reaches(grid.photo_selection, sender, msgfield_to_str(msg->field).str);
    gridtask_delete(grid.photo_selection);
}
} // namespace orvo
