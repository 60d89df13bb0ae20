// Grid operations the model itself starts: renaming a photo (when its name is
// recomputed) and a camera (when the camera layer forgets the grid's name),
// and the local halves of the numbering. Each task sends a camera request
// for a record of this computer, or, under the remote guard, the rename
// message to the record's owner node only. Interface thread only.
#pragma once

#include "orvo/grid/grid_records.h"

namespace orvo
{
// Nothing for a null photo or a name equal to its computed name; otherwise
// logs "Renaming photo to: %s", makes it the computed name, runs the task
// and announces the photo.
void grid_rename_photo(gridphoto_t* photo, const string_t& name);
// Nothing for a photo without an owner node; a local photo gets a Rename
// request with its local index, one of another node a RenamePhotoMsg sent
// to that node.
void gridtask_rename_photo(gridphoto_t* photo, const string_t& name);
void gridlocal_rename_photo(gridphoto_t* photo, const string_t& name);
void gridremote_rename_photo(gridphoto_t* photo, const string_t& name);

// Nothing for a camera without an owner node; a local camera gets a SetName
// request with the name, its group and its serial, one of another node a
// RenameCameraMsg sent to that node.
void gridtask_rename_camera(gridcamera_t* camera, const string_t& name);
void gridlocal_rename_camera(gridcamera_t* camera, const string_t& name);
void gridremote_rename_camera(gridcamera_t* camera, const string_t& name);

// One SetSequenceNum or SetBatchNum request with the data surface's
// defaults; nothing without a data surface.
void gridlocal_set_sequence_num(int sequence);
void gridlocal_set_batch_num(int batch);
} // namespace orvo
