// The announcement tasks of the grid model and their local and remote halves.
#include "orvo/grid/grid_fanout.h"

#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_update.h"

namespace orvo
{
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
    grid_send_to_others(gridmsg_camera_updated_event(camera));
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
    if (send)
        grid_send_to_others(gridmsg_node_updated_event(node));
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
        if (photo->sequence_num >= grid.sequence_num)
        {
            grid.sequence_num = photo->sequence_num + 1;
            gridlocal_set_sequence_num(grid.sequence_num);
        }
        if (photo->batch_num >= grid.batch_num)
        {
            grid.batch_num = photo->batch_num + 1;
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
    grid_send_to_others(gridmsg_photo_updated_event(photo));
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
    grid_send_to_others(gridmsg_property_updated_event(camera, mask));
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

void gridtask_ping()
{
    if (grid_remote_guard())
        gridremote_ping();
}

void gridremote_ping()
{
    grid_send_to_others(gridmsg_ping_request());
}
} // namespace orvo
