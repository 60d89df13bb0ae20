// The announcement tasks of the grid model and their local and remote halves.
#include "orvo/grid/grid_fanout.h"

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_update.h"

#include <cstring>

namespace orvo
{
namespace
{
// Only a record's owner announces it to the other nodes, so that every node
// holds its owner's word and no other: what this node holds of another
// computer's record reaches its own API's subscribers alone. build() makes
// the event once someone is to receive it.
template <typename Build>
void announce(const gridnode_t* owner, Build build)
{
    if (owner && owner == grid.local_node)
    {
        grid_send_to_others(build());
        return;
    }
    gridnode_t* relay = grid.relay_node;
    if (relay && relay->send)
        gridnode_send(relay, build());
}

// Updates to the other nodes within one tick: the first
// GRID_FANOUT_TICK_UPDATES go at once, the later ones wait, one a record,
// and go at a tick's end with what the record then holds (at most as many a
// tick, the oldest first). A computer or program renaming records without
// pause so sends the others a bounded number of updates a tick, not one a
// request, and the queues to them never fill with words the next replaces.
enum waitingkind_t
{
    WAITING_CAMERA,
    WAITING_NODE,
    WAITING_PHOTO,
    WAITING_PROPERTY, // a camera's properties, those changed since told together
    WAITING_OPTIONS, // the master's options, the grid's own
    WAITING_TEXT,    // a custom text, the key its text: each one goes, in order
};

struct waiting_t
{
    waitingkind_t kind;
    stringbuffer_t key; // found again by its key: the record may be gone by the tick's end
};

struct fanout_ctx_t
{
    u32 sent_in_tick;
    vector_t<waiting_t> waiting; // oldest first, a record at most once (texts each their own)
    bool options_waiting;
    u64 coalesced;
    u32 texts_waiting;
    u64 text_bytes_waiting;
};

fanout_ctx_t fanout{0, {}, false, 0, 0, 0};

void send_options()
{
    grid_send_to_others(gridmsg_set_options_request(&grid.options));
}

// Sends now within the tick's allowance, or puts the record in line (or
// leaves it there, when it waits already).
template <typename Send>
void announce_bounded(bool& waiting, waitingkind_t kind, const char* key, Send send)
{
    if (!waiting && fanout.sent_in_tick < GRID_FANOUT_TICK_UPDATES)
    {
        ++fanout.sent_in_tick;
        send();
        return;
    }
    ++fanout.coalesced;
    if (waiting)
        return;
    waiting_t entry{kind, {}};
    stringbuffer_initialise(entry.key);
    if (!stringbuffer_set(entry.key, string_make(key ? key : "")) || !vector_insert(fanout.waiting, entry))
    {
        // Nowhere to wait (logged): it goes now.
        stringbuffer_release(entry.key);
        send();
        return;
    }
    waiting = true;
}

// The record's waiting update goes, if the record is still there and still waits.
template <typename Record, typename Send>
void send_waiting(Record* record, Send send)
{
    if (!record || !record->update_waiting)
        return;
    record->update_waiting = false;
    send(record);
}

void send_camera(gridcamera_t* camera)
{
    announce(camera->node, [&] { return gridmsg_camera_updated_event(camera); });
}

void send_node(gridnode_t* node)
{
    announce(node, [&] { return gridmsg_node_updated_event(node); });
}

void send_photo(gridphoto_t* photo)
{
    announce(photo->node, [&] { return gridmsg_photo_updated_event(photo); });
}

void send_properties(gridcamera_t* camera, u32 mask)
{
    announce(camera->node, [&] { return gridmsg_property_updated_event(camera, mask); });
}

// The camera's waiting properties go with the values they hold now.
void send_waiting_properties(gridcamera_t* camera)
{
    if (!camera || !camera->property_waiting)
        return;
    const u32 mask = camera->property_mask_waiting;
    camera->property_waiting = false;
    camera->property_mask_waiting = 0;
    send_properties(camera, mask);
}
} // namespace

void gridfanout_update()
{
    fanout.sent_in_tick = 0;
    // Oldest first, within the tick's allowance; sending may tell observers
    // that announce again, which puts records at the back of the line.
    u64 taken = 0;
    while (taken < fanout.waiting.count && fanout.sent_in_tick < GRID_FANOUT_TICK_UPDATES)
    {
        waiting_t entry = fanout.waiting.data[taken++];
        const string_t key = entry.key;
        ++fanout.sent_in_tick;
        switch (entry.kind)
        {
        case WAITING_CAMERA: send_waiting(grid_lookup_camera(key), send_camera); break;
        case WAITING_NODE: send_waiting(grid_lookup_node(key), send_node); break;
        case WAITING_PHOTO: send_waiting(grid_lookup_photo(key), send_photo); break;
        case WAITING_PROPERTY: send_waiting_properties(grid_lookup_camera(key)); break;
        case WAITING_TEXT:
            --fanout.texts_waiting;
            fanout.text_bytes_waiting -= key.length;
            grid_send_to_others(gridmsg_relay_custom_text_event(key));
            break;
        case WAITING_OPTIONS:
            // Only a master sends its options, and it may have stopped being one.
            if (fanout.options_waiting && grid.local_node && grid.local_node->is_master)
                send_options();
            fanout.options_waiting = false;
            break;
        }
        stringbuffer_release(entry.key);
    }
    if (taken > 0)
    {
        std::memmove(static_cast<void*>(fanout.waiting.data), fanout.waiting.data + taken,
                     (fanout.waiting.count - taken) * sizeof(waiting_t));
        fanout.waiting.count -= taken;
    }
    // The next tick has its own allowance: a tick sends the others at most
    // twice GRID_FANOUT_TICK_UPDATES updates.
    fanout.sent_in_tick = 0;
}

void gridfanout_release()
{
    for (u64 i = 0; i < fanout.waiting.count; ++i)
        stringbuffer_release(fanout.waiting.data[i].key);
    vector_release(fanout.waiting);
    fanout.options_waiting = false;
    fanout.texts_waiting = 0;
    fanout.text_bytes_waiting = 0;
    fanout.sent_in_tick = 0;
}

void gridfanout_send_options()
{
    announce_bounded(fanout.options_waiting, WAITING_OPTIONS, "", send_options);
}

u64 gridfanout_num_waiting()
{
    return fanout.waiting.count;
}

u64 gridfanout_num_coalesced()
{
    return fanout.coalesced;
}

void gridtask_camera_updated(gridcamera_t* camera)
{
    if (!camera)
        return;
    ++camera->update_count;
    grid.dirty = true;
    if (grid.recount_held == 0)
        grid_recount_cameras();
    gridlocal_camera_updated(camera);
    if (grid_remote_guard())
        gridremote_camera_updated(camera);
}

void gridlocal_camera_updated(gridcamera_t* camera)
{
    grid_notify_camera_updated(camera);
}

void gridremote_camera_updated(gridcamera_t* camera)
{
    if (camera)
        announce_bounded(camera->update_waiting, WAITING_CAMERA, camera->header.id.str, [&] { send_camera(camera); });
}

void gridtask_owner_camera_updated(gridcamera_t* camera)
{
    gridtask_camera_updated(camera);
    if (camera && camera->node == grid.local_node && grid.from_remote && grid.num_remote_nodes >= 1)
        gridremote_camera_updated(camera);
}

void gridtask_node_updated(gridnode_t* node, bool send)
{
    if (!node)
        return;
    ++node->update_count;
    grid.dirty = true;
    gridlocal_node_updated(node);
    if (node->is_private || grid.from_remote)
        return;
    if (grid.num_remote_nodes >= 1)
        gridremote_node_updated(node, send);
}

void gridlocal_node_updated(gridnode_t* node)
{
    grid_notify_node_updated(node);
}

void gridremote_node_updated(gridnode_t* node, bool send)
{
    if (send && node)
        announce_bounded(node->update_waiting, WAITING_NODE, node->header.id.str, [&] { send_node(node); });
}

void gridtask_owner_node_updated(gridnode_t* node)
{
    gridtask_node_updated(node, true);
    if (node && node == grid.local_node && grid.from_remote && grid.num_remote_nodes >= 1)
        gridremote_node_updated(node, true);
}

void gridtask_photo_updated(gridphoto_t* photo)
{
    if (!photo)
        return;
    const bool first = photo->update_count == 0;
    ++photo->update_count;
    // A node without connected cameras of its own keeps its numbering one
    // ahead of the newest photo it has seen, so that it names photos as the
    // rig does should it take over.
    gridnode_t* local = grid.local_node;
    if (first && photo->node != local && local && local->num_connected_cameras == 0)
    {
        // A peer's numbers may be the largest there are: the next one then
        // stays there, as the camera layer's own numbering does.
        if (photo->sequence_num >= grid.sequence_num)
        {
            grid.sequence_num = photo->sequence_num;
            camera_count_up(grid.sequence_num);
            gridlocal_set_sequence_num(grid.sequence_num);
        }
        if (photo->batch_num >= grid.batch_num)
        {
            grid.batch_num = photo->batch_num;
            camera_count_up(grid.batch_num);
            gridlocal_set_batch_num(grid.batch_num);
        }
    }
    gridlocal_photo_updated(photo);
    if (grid_remote_guard())
        gridremote_photo_updated(photo);
}

void gridlocal_photo_updated(gridphoto_t* photo)
{
    gridkeep_photo_told(photo);
    grid_notify_photo_updated(photo);
}

void gridremote_photo_updated(gridphoto_t* photo)
{
    if (photo)
        announce_bounded(photo->update_waiting, WAITING_PHOTO, photo->header.id.str, [&] { send_photo(photo); });
}

void gridtask_property_updated(gridcamera_t* camera, u32 mask)
{
    if (!camera)
        return;
    gridlocal_property_updated(camera, mask);
    if (grid_remote_guard())
        gridremote_property_updated(camera, mask);
}

void gridlocal_property_updated(gridcamera_t* camera, u32 mask)
{
    grid_notify_property_updated(camera, mask);
}

void gridremote_property_updated(gridcamera_t* camera, u32 mask)
{
    if (!camera)
        return;
    announce_bounded(camera->property_waiting, WAITING_PROPERTY, camera->header.id.str,
                     [&] { send_properties(camera, mask); });
    // A property changed while the camera's update waits joins it: the
    // update tells each property once, with its newest value.
    if (camera->property_waiting)
        camera->property_mask_waiting |= mask;
}

void gridtask_relink_photos(gridcamera_t* camera)
{
    if (!camera || !camera->node || camera->node != grid.local_node)
        return;
    gridlocal_relink_photos(camera);
}

void gridlocal_relink_photos(gridcamera_t* camera)
{
    if (!camera || !gridrequest_available())
        return;
    for (u64 i = 0; i < camera->photos.count; ++i)
    {
        const gridphoto_t* photo = camera->photos.data[i];
        // Photos without a local index are not in the camera layer.
        if (photo->local_index < 0)
            continue;
        CameraMessageBuilder builder = gridrequest_builder(camera->local_id, false, photo->local_index);
        gridrequest_send(builder.RelinkPhoto(camera->local_id));
    }
}

void gridtask_options_updated(gridoptions_t* options)
{
    gridlocal_options_updated(options);
}

void gridlocal_options_updated(gridoptions_t* options)
{
    grid_notify_options_updated(options);
}

void gridtask_warnings_updated(gridwarnings_t* warnings)
{
    gridlocal_warnings_updated(warnings);
}

void gridlocal_warnings_updated(gridwarnings_t* warnings)
{
    grid_notify_warnings_updated(warnings);
}

void gridtask_photo_saved(gridphoto_t* photo)
{
    gridlocal_photo_saved(photo);
}

void gridlocal_photo_saved(gridphoto_t* photo)
{
    grid_notify_photo_saved(photo);
}

void gridtask_liveview_updated(gridcamera_t* camera)
{
    if (camera && grid_remote_guard())
        gridremote_liveview_updated(camera);
}

void gridremote_liveview_updated(gridcamera_t* camera)
{
    if (!camera)
        return;
    // A frame is large: it is built only once a node is found that wants it.
    msg_t* msg = nullptr;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node == grid.local_node || !node->is_liveview_consumer || !node->send)
            continue;
        if (!msg && !(msg = gridmsg_liveview_updated_event(camera)))
            return;
        gridnode_send(node, msg);
    }
}

bool gridtask_relay_custom_text(const string_t& text)
{
    return !grid_remote_guard() || gridremote_relay_custom_text(text);
}

bool gridremote_relay_custom_text(const string_t& text)
{
    // In the tick's allowance, behind the texts that wait: no text is
    // joined with another, so each waits in line until the line is full.
    if (fanout.texts_waiting == 0 && fanout.sent_in_tick < GRID_FANOUT_TICK_UPDATES)
    {
        ++fanout.sent_in_tick;
        grid_send_to_others(gridmsg_relay_custom_text_event(text));
        return true;
    }
    if (fanout.texts_waiting >= GRID_FANOUT_TEXTS_WAITING ||
        fanout.text_bytes_waiting + text.length > GRID_FANOUT_TEXT_BYTES_WAITING)
        return false;
    waiting_t entry{WAITING_TEXT, {}};
    stringbuffer_initialise(entry.key);
    if (!stringbuffer_set(entry.key, text) || !vector_insert(fanout.waiting, entry))
    {
        stringbuffer_release(entry.key);
        return false; // logged
    }
    ++fanout.texts_waiting;
    fanout.text_bytes_waiting += text.length;
    return true;
}

void gridtask_ping()
{
    if (grid_remote_guard())
        gridremote_ping();
}

void gridremote_ping()
{
    grid_send_to_others(gridmsg_ping_request());
}

void gridtask_synchronise(gridnode_t* node)
{
    if (!node || node->is_syncing)
        return;
    grid.dirty = true;
    if (node == grid.local_node || node->is_local || !gridnode_is_linked(node))
        return;
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Synchronising node: %s", node->header.id.str);
    gridremote_synchronise(node);
}

void gridremote_synchronise(gridnode_t* node)
{
    // A link not Ready carries no request: nothing would be outstanding,
    // and its first answer asks again.
    if (!node || !node->send || !gridnode_is_linked(node))
        return;
    msg_t* msg = gridmsg_synchronise_request();
    if (!msg)
        return; // nothing outstanding: the next ping asks again
    node->is_syncing = true;
    gridnode_send(node, msg);
}
} // namespace orvo
