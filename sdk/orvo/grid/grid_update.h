// The grid's tick: grid_update starts a new live-view update (one frame per
// camera from here on), mirrors the local camera layer into the model
// (the local scan), asks again the computers that claimed a camera its
// owner has since let go, recounts the nodes after a change, moves the
// photo transfers on, recomputes the warning flags, pings the other nodes
// every 5 s and steps the byte rates every second. Timers read the core's
// clock (time_set_clock in tests). Interface thread only, once per 30 ms
// tick.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
void grid_update();

// Mirrors the whole data surface: unbinds every grid camera, merges each
// camera of the surface, turns cameras that went away Lost (re-linking the
// photos of local ones) and mirrors the surface's photos that are not
// mirrored yet. Nothing without a data surface.
void grid_scan_local();
// Finds or creates the grid camera of one camera of the surface and merges
// it; the camera, or null when it has no key.
gridcamera_t* grid_scan_local_camera(const camera_t& camera);
// The same for one photo, merged with its camera's record; remembers it as
// mirrored for the catch-up of grid_scan_local.
gridphoto_t* grid_scan_local_photo(const photo_t& photo);

// Turns Lost every camera of another computer whose link is not Ready
// (Pending, Disconnected, Removed): none of them can be asked anything, and
// what its computer last said of it may be out of date. The network runs it
// after each read, so that a link lost and made again within one read
// leaves its cameras Lost as a link left down does. It stays Lost until
// its computer, linked again, tells it anew.
void grid_lose_unlinked_cameras();
// Counts connected (Ready, Busy, Error) and present (above Lost) cameras;
// when either count moved, stores both and tells camera_stats_updated.
void grid_recount_cameras();
// The warning flags of the model as it stands.
void grid_compute_warnings(gridwarnings_t& warnings);
} // namespace orvo
