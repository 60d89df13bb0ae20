// The local merges: the camera layer's camera, settings and photo records (as
// the grid's data surface mirrors them) compared field by field into the
// grid's records. Only differences are copied, and a record that changed is
// announced once per merge, so the local scan can run every tick without
// flooding observers or links. Interface thread only.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/grid/grid_records.h"

namespace orvo
{
// Binds the camera to the local id, links it to the local node and merges
// status, texts (a name the grid holds survives the camera layer's default
// name, its model), flags, counters, live-view state, power and properties;
// re-pushes the grid's name when the camera layer's name changed, and
// re-links the photos of a camera that was Lost. Nothing for null.
void gridcamera_scan_local(gridcamera_t* camera, const camera_t& source);
// Merges the surface's settings of the identified camera into the twelve
// property records and announces the changed ones with one mask. Nothing
// without a data surface or for null.
void gridproperty_scan_local(gridcamera_t* camera, const cameraid_t& id);
// Merges one photo of the surface; links a photo without a camera to its
// camera's grid record and that camera's node. A move to Local Disk tells
// photo_saved once. Nothing for null.
void gridphoto_scan_local(gridphoto_t* photo, const photo_t& source, const camera_t& camera);
} // namespace orvo
