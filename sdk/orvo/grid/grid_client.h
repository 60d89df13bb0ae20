// Observers of the grid: a gridclient_t is a record of callbacks with one user
// pointer that its owner keeps (usually inside itself) and registers; the
// grid calls the non-null callbacks of every registered record, in
// registration order, when the model changes. Callbacks run synchronously on
// the interface thread and may call back into the grid, including
// registering and unregistering records: a record unregistered during a
// walk is not called again, one registered during a walk is called for the
// event being told.
#pragma once

#include "orvo/grid/grid_state.h"

namespace orvo
{
struct gridclient_t
{
    void* user;
    void (*camera_added)(void* user, gridcamera_t* camera, gridclient_t* client);
    void (*photo_added)(void* user, gridphoto_t* photo, gridclient_t* client);
    void (*node_added)(void* user, gridnode_t* node, gridclient_t* client);
    void (*camera_updated)(void* user, gridcamera_t* camera, gridclient_t* client);
    void (*photo_updated)(void* user, gridphoto_t* photo, gridclient_t* client);
    void (*node_updated)(void* user, gridnode_t* node, gridclient_t* client);
    void (*property_updated)(void* user, gridcamera_t* camera, u32 mask);
    void (*options_updated)(void* user, gridoptions_t* options, gridclient_t* client);
    void (*photo_saved)(void* user, gridphoto_t* photo, gridclient_t* client);
    void (*warnings_updated)(void* user, gridwarnings_t* warnings, gridclient_t* client);
    void (*camera_stats_updated)(void* user);
    void (*camera_groups_updated)(void* user);
    // Photos have left the photo table together (grid_state.h:
    // grid_remove_photos), told once for all of them after all have left:
    // count records, each with the position it stood at there just before,
    // highest position first, so that a listener removing each position in
    // turn from a copy of the table ends with the table as it is (and one
    // removing each run of neighbouring positions at once does too). The
    // records are still valid during the call; a holder that keeps one must
    // take a reference. A listener's work should grow with count (and the
    // runs), not count times its own lists: thousands may go at once.
    void (*photos_removed)(void* user, gridphoto_t* const* photos, const i32* positions, u64 count,
                           gridclient_t* client);
};

// Clears the callbacks, stores the user pointer and registers the record;
// the caller then fills the callbacks it wants.
void gridclient_initialise(gridclient_t& client, void* user);
// Unregisters the record. Safe twice.
void gridclient_release(gridclient_t& client);
// Appends the record; false (logged) when the list cannot grow, and the
// record is then not registered.
bool grid_register(gridclient_t& client);
// Removes every occurrence of the record; the others keep their order.
void grid_unregister(gridclient_t& client);
// Whether a registered record listens for photos_removed: one that keeps
// rows of the photo table (an item model) pays for each run of rows.
bool grid_photos_removed_heard();

// --- telling the observers -----------------------------------------------------------------------
void grid_notify_camera_added(gridcamera_t* camera);
void grid_notify_photo_added(gridphoto_t* photo);
void grid_notify_node_added(gridnode_t* node);
void grid_notify_camera_updated(gridcamera_t* camera);
void grid_notify_photo_updated(gridphoto_t* photo);
void grid_notify_photos_removed(gridphoto_t* const* photos, const i32* positions, u64 count);
void grid_notify_node_updated(gridnode_t* node);
void grid_notify_property_updated(gridcamera_t* camera, u32 mask);
void grid_notify_options_updated(gridoptions_t* options);
void grid_notify_photo_saved(gridphoto_t* photo);
void grid_notify_warnings_updated(gridwarnings_t* warnings);
void grid_notify_camera_stats_updated();
void grid_notify_camera_groups_updated();
} // namespace orvo
