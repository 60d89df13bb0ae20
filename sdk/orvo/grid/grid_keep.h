// What another computer can make this node keep. Each record costs its
// struct and its texts, every one of them at most the 4,096 bytes the
// cameras take (grid_dispatch.h). What bounds a sender is how fast its word
// may make new records (the pace of a large rig at its burst, never a count
// over the run, which a studio's computer shooting for days would reach),
// and what its photos cost once Deleted: those are given back past a budget
// of bytes, the oldest-deleted first (below).
//
// Cameras: each sender has a room of new camera records that fills again
// with time. Photos: the senders share one room of bytes that fills again
// with time; a photo record is charged what it costs once its word is
// merged, and again whatever a later word of its owner grows it by. A
// sender takes from the shared room while it has any; once it is spent
// (contention) a sender is still served while what it was charged of late
// (draining at its share of the pace) is below its share of the room, so
// that a sender flooding it cannot hold back another's shot. A new key past
// the room is refused (its known records still take its word) with one
// line a sender and status period, counted as owed: once the sender's room
// has refilled for what it owes, this node asks it again for its state (a
// synchronise request, at most once a status period) and takes its answer
// as the room allows, until nothing is owed. So a photo refused for pace is
// shown once the room allows it, not left to its owner's next word, and
// nothing of a refused key is kept. What a sender answers to this node's
// first synchronise request on a link is taken whole (the answer is all the
// sender has: one such answer for each link made) and empties its rooms;
// an answer asked again on the same link counts against them like any
// other word. This computer's own records (its camera layer, the database
// file) are not counted.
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
// Bytes of new photo records the words of other computers and programs may
// make together at once (grid.keep_photo_burst, this unless a test rig
// sets another), and how many more each second. A rig's photo record costs
// some 1.4 KB (gridkeep_photo_bytes): 96 MiB hold some 70,000 at once (150
// cameras bursting 200 frames each, a raw and a JPEG file a frame), and
// 768 KiB a second some 550 more each second, above 150 cameras each
// taking a raw and a JPEG file every second (300 a second, some 420 KB)
// for hours. A sender whose words bloat every text to the bound pays for
// it: its records are charged by their bytes, not counted.
const u64 GRID_KEEP_PHOTO_BYTES_BURST = 96 * 1048576;
const u64 GRID_KEEP_PHOTO_BYTES_PER_SECOND = 768 * 1024;
// The longest this node waits, on one link, before it asks again a node
// that keeps telling new synchronise versions: the wait starts at a status
// period and doubles each time it asks, so that such a node is asked some
// ten times in an hour rather than at every ping.
const u64 GRID_KEEP_ASK_AGAIN_MAX_TICKS = 3600ull * 1000000;

// The camera of the key: the known record, or one made for the sender's new
// key while the sender's room allows (counted); null for an empty key, or a
// new key past the room (refused, owed and marked refused, so the message
// is not relayed; logged once a period). A null sender, or this computer's
// own node, makes records without bound.
gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key);
// The same for a photo; a photo made is charged its bare record, and what
// the merge of its word adds through gridkeep_photo_merged.
gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key);
// The sender's word was merged into the photo, which cost bytes_before
// (gridkeep_photo_bytes) before it: what it grew by is charged to the
// sender. Never refuses: a known record always takes its owner's word.
void gridkeep_photo_merged(gridnode_t* sender, const gridphoto_t* photo, u64 bytes_before);
// While set, the records a sender's word makes are its whole answer to
// this node's synchronise request: taken whole, emptying the sender's
// rooms. Returns the setting before.
bool gridkeep_set_answer(bool answer);
// An answer to this node's synchronise request comes from the node: true
// when it is the first of its link, to be taken whole (then no longer for
// that link). What the node owed is forgiven either way: what it still
// lacks room for is owed again as the answer is taken.
bool gridkeep_answer_comes(gridnode_t* node);
// The node tells a synchronise version other than the one held, with no
// request outstanding: whether to ask for its state now. Always before its
// link's whole answer; after it, once the wait since the last time asked
// again has passed (a status period, doubling each time up to
// GRID_KEEP_ASK_AGAIN_MAX_TICKS), which starts the next wait.
bool gridkeep_may_ask_again(gridnode_t* node);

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
// Each grid_update, outside any message: the nodes owed new keys whose
// room has refilled for them are asked again for their state (a line each
// time, once a status period at most); past grid.deleted_budget
// (GRID_KEEP_DELETED_BYTES unless a test rig sets another), the
// oldest-deleted leave the grid, within the tick's work above, tick after
// tick until a sixteenth of the budget is free. A photo a transfer still
// holds waits for a later update.
void gridkeep_update();
// Lets go of the list (grid_release).
void gridkeep_release();
} // namespace orvo
