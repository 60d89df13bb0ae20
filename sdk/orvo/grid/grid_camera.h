// gridcamera_t: the replicated record of one camera anywhere in the grid,
// keyed by make, model and serial number. It holds a counted reference on
// its owner node and on each photo in its list (grid_records.h links them);
// the grid's camera table holds one more. Texts are owned buffers. Only the
// interface thread touches it.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_enums.h"
#include "orvo/grid/grid_property.h"

namespace orvo
{
struct gridnode_t;
struct gridphoto_t;

// Every record list of a camera or node starts with room for this many.
const u64 GRID_RECORD_LIST_CAPACITY = 64;
const i32 GRIDCAMERA_DEFAULT_LIVEVIEW_FPS = 20;
// A connected camera on battery at or below this level raises the warning.
const i32 GRIDCAMERA_BATTERY_LOW = 9;

struct gridcamera_t
{
    object_t header; // id: the camera key (gridcamera_compute_key)
    gridcamera_status_t status;
    stringbuffer_t serial_number;
    stringbuffer_t name;
    stringbuffer_t group; // "" = no group
    stringbuffer_t model;
    stringbuffer_t make;
    gridnode_t* node;   // owner, counted; null until linked
    cameraid_t local_id; // in this computer's camera layer; {-1, 0} when not bound
    i32 name_version;    // camera layer's name version last seen; -1
    i32 liveview_status_version; // camera layer's live-view status version last seen; -1
    i32 update_count;    // raised each time the camera's update is told
    bool update_waiting;  // its update waits for a tick's end (grid_fanout.h)
    bool property_waiting; // its property update waits for a tick's end (grid_fanout.h)
    u32 property_mask_waiting; // the properties changed since, told with their values then
    i32 num_cards;
    i32 batch_num;
    i64 datetime_offset; // camera clock minus computer clock, milliseconds
    float download_rate; // MB/s as the camera layer reports it
    i32 num_photos_taken;
    i32 num_photos_failed;
    i32 num_downloads_complete;
    i32 num_downloads_failed;
    i32 num_autofocus;
    imageorientation_t orientation;
    bool autofocus_supported;
    bool is_focused;
    gridcamera_powersource_t powersource;
    i32 battery_level; // percent
    stringbuffer_t power_description; // empty until the first power change
    bool liveview_supported;
    bool liveview_zoom_supported;
    bool liveview_dof_supported;
    bool liveview_enabled;
    bool liveview_zoom_enabled;
    bool liveview_dof_enabled;
    i32 liveview_fps;
    i32 liveview_video_fps;
    i32 sensor_width;
    i32 sensor_height;
    float sensor_region[4]; // left, bottom, right, top
    i32 liveview_version;   // raised whenever a live-view field changes
    version_t liveview_stamp; // (id, version) of the newest stored frame
    memorybuffer_t liveview_jpeg;
    bool video_supported;
    bool video_enabled;
    bool bulb_supported;
    bool bulb_enabled;
    bool mirrorlockup_supported;
    bool mirrorlockup_enabled;
    gridproperty_set_t properties;
    vector_t<gridphoto_t*> photos; // linked photos, each counted
    // Other computers that said they hold the camera while its owner still
    // did (grid_claim.h), asked again once the owner lets it go. Not
    // counted: the node table keeps every node until the grid is released.
    vector_t<gridnode_t*> claimants;
    // The last claim remembered was logged (once a status period of its
    // claimant's, grid_refusal.h): so is the end of its contest.
    bool contest_logged;
    // Lost because its owner's link went down, not by the owner's word: as
    // far as that word goes, the owner still holds it (grid_claim.h).
    bool lost_with_link;
    // The computer another's claim took the camera from while its link was
    // lost or it was removed, not by its word: once its link is Ready again,
    // its word that it holds the camera takes it back. Not counted, as the
    // claimants.
    gridnode_t* taken_from;
    // The rival (gridclaim_rival) last told to the observers and the other
    // nodes, so that a contest's start and end are each told once; null
    // while none was. Not counted, as the claimants.
    gridnode_t* contest_told;
};

// --- lifecycle ----------------------------------------------------------------------------
// A new camera with the key (one reference taken on it) and every field at
// its starting value; reference count 1, in no table, told to nobody. Null
// when the record cannot be allocated (logged); a photo list that cannot be
// allocated stays empty with no capacity.
gridcamera_t* gridcamera_create(const stringid_t& key);
// The release callback run when the last reference goes: drops the
// references on the node and on every photo of the list, then frees the
// texts, the frame, the property ranges, the lists and the key.
void gridcamera_release(object_t& object);

// --- keys -----------------------------------------------------------------------------------
// out = make, model and serial joined by '|'. A '|' or '\' inside a part is
// written as "\|" or "\\", so that no two different triples share a key
// (a part holding neither gives the plain "%s|%s|%s" form). False, with out
// untouched, when any part is empty.
bool gridcamera_compute_key(stringbuffer_t& out, const string_t& serial, const string_t& make, const string_t& model);

// --- predicates (false for null) ---------------------------------------------------------
// Ready, Busy or Error.
bool gridcamera_is_connected(const gridcamera_t* camera);
bool gridcamera_is_lost(const gridcamera_t* camera);
// Disconnected, Ready, Busy or Error: above Lost.
bool gridcamera_is_present(const gridcamera_t* camera);

// --- texts ----------------------------------------------------------------------------------
// "87 %" on battery, "A/C" on mains power, "?" when unknown.
void gridcamera_compute_power_description(gridcamera_t* camera);
} // namespace orvo
