// The rename operations and numbering halves that the grid model runs itself.
#include "orvo/grid/grid_operations.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
void grid_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (!photo || string_equal(photo->computed_name, name))
        return;
    // The name may be a view of a buffer the rename replaces.
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_set(copy, name);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Renaming photo to: %s", copy.str);
    stringbuffer_set(photo->computed_name, copy);
    gridtask_rename_photo(photo, copy);
    stringbuffer_release(copy);
    gridtask_photo_updated(photo);
}

void gridtask_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (!photo || !photo->node)
        return;
    if (photo->node == grid.local_node)
        gridlocal_rename_photo(photo, name);
    else if (grid_remote_guard())
        gridremote_rename_photo(photo, name);
}

void gridlocal_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (!photo || photo->local_index < 0 || !gridrequest_available())
        return;
    CameraMessageBuilder builder = gridrequest_builder(cameraid_t{CAMERAID_NONE, 0}, false, photo->local_index);
    gridrequest_send(builder.Rename(name));
}

void gridremote_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (photo)
        gridnode_send(photo->node, gridmsg_rename_photo_request(photo, name));
}

void gridtask_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (!camera || !camera->node)
        return;
    if (camera->node == grid.local_node)
        gridlocal_rename_camera(camera, name);
    else if (grid_remote_guard())
        gridremote_rename_camera(camera, name);
}

void gridlocal_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (!camera || !gridrequest_available())
        return;
    // The camera layer takes the name, the group and then the serial.
    CameraMessageBuilder builder = gridrequest_builder(camera->local_id, false, -1);
    gridrequest_send(builder.SetName(name, camera->group, camera->serial_number));
}

void gridremote_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (camera)
        gridnode_send(camera->node, gridmsg_rename_camera_request(camera, name));
}

void gridlocal_set_sequence_num(int sequence)
{
    if (!gridrequest_available())
        return;
    gridrequest_send(gridrequest_builder_defaults().SetSequenceNum(sequence));
}

void gridlocal_set_batch_num(int batch)
{
    if (!gridrequest_available())
        return;
    gridrequest_send(gridrequest_builder_defaults().SetBatchNum(batch));
}
} // namespace orvo
