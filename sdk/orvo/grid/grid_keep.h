// What another computer can make this node keep. Grid records are never
// given back while the program runs (a camera goes Lost, a photo Deleted),
// so a computer that announced new keys without pause would have this node
// keep a record for each, without end. The records made for one sender's new
// keys are counted on its node record, for the run, and bounded: past its
// bound a new key of that sender is refused (its known records still take
// its word), with one line a sender and status period. This computer's own
// records (its camera layer, the database file) are not counted.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"

namespace orvo
{
// Camera records one sender's word may make in a run: a studio's computer
// holds dozens of cameras (a bus takes at most 127 devices), and a camera
// carried between computers makes its record once.
const u64 GRID_MAX_CAMERAS_PER_SENDER = 256;
// Photo records one sender's word may make in a run: a session of dozens of
// cameras takes thousands of photos, a long day of a scanning rig some tens
// of thousands. At about 1.1 KB a record, some 75 MB a computer.
const u64 GRID_MAX_PHOTOS_PER_SENDER = 65536;

// The camera of the key: the known record, or one made for the sender's new
// key while the sender's bound allows (counted); null for an empty key, or a
// new key past the bound (refused and marked refused, so the message is not
// relayed; logged once a period). A null sender, or this computer's own
// node, makes records without bound.
gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key);
// The same for a photo.
gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key);
} // namespace orvo
