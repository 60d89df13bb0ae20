// The announcement tasks of the grid model and their local and remote halves.
#include "orvo/grid/grid_fanout.h"

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_update.h"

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
} // namespace

void gridtask_camera_updated(gridcamera_t* camera)
{
    if (!camera)
        return;
    ++camera->update_count;
    grid.dirty = true;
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
        announce(camera->node, [&] { return gridmsg_camera_updated_event(camera); });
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
        announce(node, [&] { return gridmsg_node_updated_event(node); });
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
    grid_notify_photo_updated(photo);
}

void gridremote_photo_updated(gridphoto_t* photo)
{
    if (photo)
        announce(photo->node, [&] { return gridmsg_photo_updated_event(photo); });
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
    if (camera)
        announce(camera->node, [&] { return gridmsg_property_updated_event(camera, mask); });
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

void gridtask_relay_custom_text(const string_t& text)
{
    if (grid_remote_guard())
        gridremote_relay_custom_text(text);
}

void gridremote_relay_custom_text(const string_t& text)
{
    grid_send_to_others(gridmsg_relay_custom_text_event(text));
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
