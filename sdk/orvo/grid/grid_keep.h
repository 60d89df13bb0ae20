// What another computer can make this node keep. Grid records are never
// given back while the program runs (a camera goes Lost, a photo Deleted),
// and each costs its record and its texts, every one of them at most the
// 4,096 bytes the cameras take (grid_dispatch.h). So what bounds a sender
// is how fast its word may make new records: the pace of a large rig at
// its burst, never a count over the run, which a studio's computer shooting
// for days would reach. Each sender has a room of new records that fills
// again with time; a new key past it is refused (its known records still
// take its word) with one line a sender and status period, and taken again
// once the room has filled. What a sender answers to this node's own
// synchronise request is taken whole (this node asks once for each link it
// makes, and the answer is all the sender has), and empties its room. This
// computer's own records (its camera layer, the database file) are not
// counted.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"

namespace orvo
{
// New camera records one sender's word may make at once, and how many more
// each minute: a studio's computer holds dozens of cameras (a bus takes at
// most 127 devices), found in a burst, and a camera carried between
// computers makes its record once.
const u64 GRID_KEEP_CAMERAS_BURST = 256;
const u64 GRID_KEEP_CAMERAS_PER_MINUTE = 256;
// New photo records one sender's word may make at once, and how many more
// each second: a rig of 150 cameras taking a raw and a JPEG file every 5 s
// makes 60 a second, 300 at once.
const u64 GRID_KEEP_PHOTOS_BURST = 4096;
const u64 GRID_KEEP_PHOTOS_PER_SECOND = 64;

// The camera of the key: the known record, or one made for the sender's new
// key while the sender's room allows (counted); null for an empty key, or a
// new key past the room (refused and marked refused, so the message is not
// relayed; logged once a period). A null sender, or this computer's own
// node, makes records without bound.
gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key);
// The same for a photo.
gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key);
// While set, the records a sender's word makes are its answer to this
// node's synchronise request: taken whole, emptying the sender's room.
// Returns the setting before.
bool gridkeep_set_answer(bool answer);
} // namespace orvo
