// Announcing changes of the grid model: each task tells the local observers
// (its gridlocal_ half) and, under the remote guard, sends the record's
// update event (its gridremote_ half, which builds and sends without the
// guard): to every other node for a record this computer owns, and only to
// the external API's node for any other (only a record's owner announces it,
// so that every node holds the owner's word). A change that came in from
// another computer is therefore shown here and sent nowhere. Also the
// node-level traffic with no user operation behind it: ping, synchronise and
// the custom-text relay. Halves that would do nothing (the observers of a
// live-view frame, the other nodes of options, warnings and saved photos) do
// not exist. Interface thread only.
#pragma once

#include "orvo/grid/grid_records.h"

namespace orvo
{
struct gridoptions_t;
struct gridwarnings_t;

// The camera's change counter and the grid's dirty flag go up, the camera
// counts are taken again (camera_stats_updated when they moved), the
// observers get camera_updated, then CameraUpdatedMsg goes out as above.
void gridtask_camera_updated(gridcamera_t* camera);
void gridlocal_camera_updated(gridcamera_t* camera);
void gridremote_camera_updated(gridcamera_t* camera);

// The node's change counter and dirty go up and the observers get
// node_updated; NodeUpdatedMsg goes out as above only when send is set and
// the node is not private (a node owns its own record alone).
void gridtask_node_updated(gridnode_t* node, bool send);
void gridlocal_node_updated(gridnode_t* node);
void gridremote_node_updated(gridnode_t* node, bool send);

// A change this computer made to a record of its own (one of its cameras,
// its own node), also at another computer's request: told as the tasks
// above tell it, and to every other node even while that request is
// handled. The owner's word is the one that holds: the node that asked, the
// others and the API's subscribers all hear it, and two requests at once end
// with every node holding the last one the owner carried out.
void gridtask_owner_camera_updated(gridcamera_t* camera);
void gridtask_owner_node_updated(gridnode_t* node);

// The photo's change counter goes up; on its first announcement a photo of
// another node, seen on a node whose own cameras are not connected, moves
// the grid's sequence and batch numbers one past its own (the largest number
// stays the largest: it never overflows). Then the
// observers get photo_updated and PhotoUpdatedMsg goes out as above.
void gridtask_photo_updated(gridphoto_t* photo);
void gridlocal_photo_updated(gridphoto_t* photo);
void gridremote_photo_updated(gridphoto_t* photo);

// The observers get property_updated with the mask, then PropertyUpdatedMsg
// with the same mask goes out as above, paced as the updates below are.
void gridtask_property_updated(gridcamera_t* camera, u32 mask);
void gridlocal_property_updated(gridcamera_t* camera, u32 mask);
void gridremote_property_updated(gridcamera_t* camera, u32 mask);

// For a camera of this computer: one RelinkPhoto request per photo of its
// list (those with a local index), carrying the camera's current local id,
// through the data surface.
void gridtask_relink_photos(gridcamera_t* camera);
void gridlocal_relink_photos(gridcamera_t* camera);

// Local announcements only: the observers get options_updated,
// warnings_updated or photo_saved. Other nodes learn of options through
// SetOptionsMsg, and of saved photos through their photo updates.
void gridtask_options_updated(gridoptions_t* options);
void gridlocal_options_updated(gridoptions_t* options);
void gridtask_warnings_updated(gridwarnings_t* warnings);
void gridlocal_warnings_updated(gridwarnings_t* warnings);
void gridtask_photo_saved(gridphoto_t* photo);
void gridlocal_photo_saved(gridphoto_t* photo);

// Under the remote guard, the camera's newest live-view frame
// (LiveviewUpdatedMsg) to every node but the local one that asked to
// consume live view. Nothing is built when no node wants it.
void gridtask_liveview_updated(gridcamera_t* camera);
void gridremote_liveview_updated(gridcamera_t* camera);

// Updates of records (cameras, nodes, photos, a camera's properties) and a
// master's options to the other nodes: the first GRID_FANOUT_TICK_UPDATES of
// a tick go at once, later ones wait in line, one a record however often it
// changes (a camera's properties one update, of every property changed
// meanwhile), and go at the tick's end with what the record then holds, as
// many a tick, the oldest first. A computer or program changing records
// without pause cannot fill the queues to the others
// (NETWORK_LINK_QUEUE_MESSAGES) with words the next one replaces. The line
// holds a key a record, so it is bounded by the tables (and the custom texts
// below by their own bound); gridfanout_update (each grid_update) sends from
// it, and gridfanout_release (grid_release) lets it go.
const u32 GRID_FANOUT_TICK_UPDATES = 64;
void gridfanout_update();
void gridfanout_release();
// The grid's options to every other node (a master's), in the same allowance.
void gridfanout_send_options();
// Updates that waited in line, or found their record there, since the start;
// records waiting now.
u64 gridfanout_num_coalesced();
u64 gridfanout_num_waiting();

// Under the remote guard, RelayCustomTextMsg with the text to every other
// node, in the updates' allowance: texts past it wait in the same line, each
// on its own and in order, GRID_FANOUT_TEXTS_WAITING and
// GRID_FANOUT_TEXT_BYTES_WAITING at most. False, and nothing sent, for a
// text that finds the line full.
const u32 GRID_FANOUT_TEXTS_WAITING = 256;
const u64 GRID_FANOUT_TEXT_BYTES_WAITING = 1 << 20;
bool gridtask_relay_custom_text(const string_t& text);
bool gridremote_relay_custom_text(const string_t& text);

// Under the remote guard, one NetworkPingMsg request to every other node.
void gridtask_ping();
void gridremote_ping();

// Asks the node for its state. Nothing while a synchronise with it is
// outstanding; otherwise the grid is marked dirty and, for a node other
// than the local one whose link is Ready, "Synchronising node: %s" is
// logged and the request goes out. Not under the remote guard: the ping that reveals a new link
// is itself a message from another computer.
void gridtask_synchronise(gridnode_t* node);
// For a node with a send callback whose link is Ready: SynchroniseMsg is
// built, the node marked syncing (until the response or a new link) and the
// request sent.
void gridremote_synchronise(gridnode_t* node);
} // namespace orvo
