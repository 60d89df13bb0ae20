// What another computer can make this node keep. Each record costs its
// struct and its texts, every one of them at most the 4,096 bytes the
// cameras take (grid_dispatch.h). What bounds a sender is how fast its word
// may make new records (the pace of a large rig at its burst, never a count
// over the run, which a studio's computer shooting for days would reach),
// and what its photos cost once Deleted: those are given back past a budget
// of bytes, the oldest-deleted first (below). Each sender has a room of new records that fills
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
// each hour: a studio's computer holds dozens of cameras (a bus takes at
// most 127 devices), found in a burst, and a camera carried between
// computers, or coming back, keeps its one record. Cameras are kept for
// the run (a camera that goes is Lost) and each costs the program that
// shows it some 20 KB (its records and its place in the tile strip), so a
// sender naming new cameras without pause grows it by some 5 MB an hour
// at most.
const u64 GRID_KEEP_CAMERAS_BURST = 256;
const u64 GRID_KEEP_CAMERAS_PER_HOUR = 256;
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

// Bytes the Deleted photos of other computers may cost this node together.
// A photo its owner deleted (or no longer names after a restart) is shown
// Deleted and holds nothing else: a large rig deleting what is an hour old
// makes some 15 of them a second, for days. 64 MiB keeps some 50,000 at
// the 1.3 KB a record costs (an hour of such a rig's deletes, a day of a
// small studio's), small beside the live photos a master holds. Past it
// the oldest-deleted leave the grid (grid_remove_photos) until a sixteenth
// of the budget is free, so that the table is closed up once for many.
// This computer's own photos are never counted nor removed.
const u64 GRID_KEEP_DELETED_BYTES = 64 * 1048576;
// What one tick's give-back may do; the rest goes in the next ticks (its
// bytes were held already, and waiting makes none). At most this many
// records, each of which costs its release (its texts, its key's place in
// the string dictionary): a computer's 100,000 photos may turn Deleted at
// once.
const u64 GRID_KEEP_GIVE_BACK_RECORDS = 2048;
// And, while an observer listens for removals (the window's item models),
// runs of neighbouring rows of the photo table such that their number
// times the table's rows stays within this, for each run the table loses
// costs every filter and view over it (the window's table and list) a pass
// over all of their rows. A tick takes one run at least, however long.
const u64 GRID_KEEP_GIVE_BACK_ROW_PASSES = 500000;

// What the photo's record costs this node: its struct, the storage of its
// texts and file name, its key and its places in the table, the key index
// and its owners' lists, each as the heap hands it out.
u64 gridkeep_photo_bytes(const gridphoto_t* photo);
// The photo was told changed (grid_fanout.h): a photo of another computer
// that is Deleted is listed and counted, one that is no longer Deleted is
// counted no more.
void gridkeep_photo_told(gridphoto_t* photo);
// Each grid_update, outside any message: past grid.deleted_budget
// (GRID_KEEP_DELETED_BYTES unless a test rig sets another), the
// oldest-deleted leave the grid, within the tick's work above, tick after
// tick until a sixteenth of the budget is free. A photo a transfer still
// holds waits for a later update.
void gridkeep_update();
// Lets go of the list (grid_release).
void gridkeep_release();
} // namespace orvo
