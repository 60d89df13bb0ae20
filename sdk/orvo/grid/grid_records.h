// The grid's three record kinds together, and the links between them. A link
// holds two counted references: the child's owner pointer one on the owner,
// the owner's list entry one on the child. A child has at most one owner of
// each kind and appears in that owner's list once.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"

namespace orvo
{
// Each makes the owner the child's owner of its kind: nothing for a null
// owner or child or an owner the child already has; a previous owner loses
// the child from its list and both references of the old link are dropped
// (either may free a record); then the child is appended to the owner's list
// and both records gain a reference. When the new owner's list cannot grow
// (logged) nothing changes: the child keeps the owner it had (or none) and
// stays in that owner's list, and every count stays as it was. Records that
// are not counted keep their counts.
void gridnode_link_camera(gridnode_t* node, gridcamera_t* camera);
void gridcamera_link_photo(gridcamera_t* camera, gridphoto_t* photo);
void gridnode_link_photo(gridnode_t* node, gridphoto_t* photo);

} // namespace orvo
