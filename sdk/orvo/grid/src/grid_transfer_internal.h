// What the parts of photo transfer share inside the grid library: the
// queue and the tick (grid_transfer.cpp), the chunks received and the copy
// saved (grid_transfer_receive.cpp), and the owner side
// (grid_transfer_serve.cpp).
#pragma once

#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace gridtransfer
{
// Photos are named by their computed name in every log line.
inline const char* name_of(const gridphoto_t* photo)
{
    return photo->computed_name.str;
}

// Bytes asked for, and answered at most, per chunk; a zeroed option means
// the default rather than chunks of nothing.
inline u32 chunk_size()
{
    return grid.options.transfer_chunk_size ? grid.options.transfer_chunk_size : GRID_DEFAULT_TRANSFER_CHUNK;
}

// The largest photo this node pulls: the option, within what 32-bit
// offsets can reach.
inline u64 size_limit()
{
    const u64 option = grid.options.transfer_max_size;
    return option == 0 || option > GRID_TRANSFER_SIZE_LIMIT ? GRID_TRANSFER_SIZE_LIMIT : option;
}

// A transfer that stops (failed, cancelled, or back to pending) drops what
// it received and its requests: the next start begins at offset 0, and
// answers still under way find nothing outstanding.
void stop(gridphoto_t* photo, gridphoto_transfer_t state);
// The transfer ends without the photo: state failed, one more failure
// counted, "Photo transfer failed for: %s" logged (with the cause given,
// when not null, ahead of it) and the relay node told.
void fail(gridphoto_t* photo, const char* cause = nullptr);
// The same for a photo its owner does not have (Deleted): no line of its
// own, but the bounded one of photos gone (grid.transfer_gone).
void fail_gone(gridphoto_t* photo);
// The bounded line of a photo not pulled because its owner does not have it.
void log_gone(const gridphoto_t* photo);
// Sends requests from the bytes received until the window is full or the
// request for the empty last chunk is out; the deadline restarts when the
// window was empty. False (nothing more sent) when a request cannot be built.
bool ask(gridphoto_t* photo, gridnode_t* owner);
// Forgets the outstanding requests: their answers will be ignored.
void forget_requests(gridphoto_t* photo);
// The whole copy has arrived (the empty chunk): checked against the size
// the owner declared and handed to the saving thread (save_copy). False
// when it cannot be saved (logged); the caller fails the transfer.
bool finish(gridphoto_t* photo);
// Moves the received bytes to a save on the saving worker: the photo's
// state becomes saving until apply_saves takes the result. False (nothing
// changed) when the save cannot be handed over.
bool save_copy(gridphoto_t* photo);
// The pool of received blocks, the saving worker's (made when there is
// none yet); null when the worker cannot be made.
bufferpool_t* block_pool();
// Asks the saving worker to fill the pool of received blocks (with blocks of
// chunk_size, up to what the running pulls still need) when it holds less
// than half of what it may and less than they need, or, with drain,
// to free what it holds: both take long enough (a page fault per 4 KiB, an
// unmapping) to hold a tick. Nothing when the thread cannot start.
void tend_block_pool(bool drain);
// On the tick: the saves finished, in the order handed over, applied to
// their photos (saved: done, on this disk, photo_saved; else failed), each
// photo announced. A photo no longer saving (cancelled) is left alone; one
// deleted meanwhile (its owner says so, or it was deleted here) loses its
// copy and is announced to nobody; one renamed meanwhile has its copy moved
// to its new name (or the next free one).
void apply_saves();
// The photo folder option in normal form; false (logged, naming the photo)
// without one. Any thread.
bool photo_folder(const string_t& path, const char* name, dirname_t& folder);
// The file of the name in the folder, checked to be one of its files: a
// name from another computer must be safe, and the path resolved must lie
// in the folder (sub folders the name asks for with '/' included).
// final_name gets the name used (with "_n" when unique found the name
// taken). Any thread.
bool resolve_in_photo_folder(const string_t& name, const dirname_t& folder, bool unique, stringbuffer_t& final_name,
                             filename_t& target);
// Whether a path the file-name function or the save resolved (links
// followed) lies in the folder or in a sub folder of it.
bool inside(const filename_t& target, const dirname_t& folder);

// --- whose photos start (grid_transfer_turns.cpp) ------------------------------------------------
// One computer's line of photos to pull, as the tick's walk of the queue
// found it, before anything starts.
struct line_t
{
    gridnode_t* node; // null: no photo of this node in the queue
    u32 running;      // being received or saved
    u32 unanswered;   // of them, being received with nothing received yet
    u32 startable;    // queued, its computer Ready and the file on its disk
    u64 next;         // queue index of its first startable photo
};
// The lines by node table position, and the photos running in all.
struct lines_t
{
    line_t line[GRID_MAX_NODES];
    u32 running;
};
void lines_begin(lines_t& lines);
// The photo, walked in queue order at index, in its computer's line.
void lines_count_running(lines_t& lines, const gridphoto_t* photo);
void lines_count_startable(lines_t& lines, const gridphoto_t* photo, u64 index);
// Hands the free pull slots (network_max_transfers) to the computers' lines
// in turn, and takes back slots a computer holds while another waits (see
// gridtransfer_update_pending); lines.running ends as the photos running.
void start_in_turn(lines_t& lines);
// Whether the photo, queued, may start now: its computer Ready and the file
// on its disk.
bool startable(const gridphoto_t* photo);
// Starts the photo (grid_transfer.cpp): false, and the photo failed (logged),
// when it may not start or its first requests cannot be sent.
bool begin(gridphoto_t* photo);
// A running photo goes back to pending for another computer's turn: what it
// received is dropped, and nothing counts as failed.
void put_back(gridphoto_t* photo);
// The photo's computer left a chunk request unanswered past its deadline,
// or answered one: marked (logged once each way) or cleared.
void mark_unserved(gridnode_t* node);
void mark_served(gridnode_t* node);
} // namespace gridtransfer
} // namespace orvo
