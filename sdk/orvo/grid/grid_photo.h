// gridphoto_t: the replicated record of one photo anywhere in the grid, keyed
// by its UUID. It holds counted references on the camera that took it and the
// node that owns it (grid_records.h links them), its file name on this
// computer and the state of a network transfer of its file. Only the
// interface thread touches it.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_bufferpool.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_time.h"
#include "orvo/core/core_vector.h"
#include "orvo/grid/grid_enums.h"

namespace orvo
{
struct gridnode_t;
struct gridcamera_t;

// transfer_state values.
enum gridphoto_transfer_t : i32
{
    GRIDPHOTO_TRANSFER_NONE = 0,
    GRIDPHOTO_TRANSFER_QUEUED = 1,
    GRIDPHOTO_TRANSFER_RECEIVING = 2,
    GRIDPHOTO_TRANSFER_COMPLETE = 3,
    GRIDPHOTO_TRANSFER_FAILED = 4, // the last transfer ended without the photo; told to the API
};

// Chunk requests a transfer keeps outstanding at once: the next chunks are
// asked before the first has arrived, so that a photo of one chunk takes one
// exchange with its owner rather than two (its bytes, then the empty chunk
// that ends it).
const i32 GRIDPHOTO_TRANSFER_WINDOW = 2;

// One chunk request sent to the photo's owner and not answered yet: only
// the answer carrying its reference number is taken.
struct gridphoto_request_t
{
    u32 ref;
    u32 offset;
    u32 size;
};

// The bytes of a photo being received, kept as they arrived in blocks of
// about one chunk (each filled before the next is made): taking a chunk
// costs its own copy however large the photo is, nothing that was kept is
// ever copied again on the receiving thread, and the room taken passes what
// really arrived by less than one block. The saving thread joins them.
// Emptied blocks go back to a pool (the saving worker's, any thread; a null
// pool keeps none) that the next chunks take first: memory written for the
// first time costs a page fault per 4 KiB, which for the interface thread
// taking megabytes a tick would be most of its tick. The pool keeps
// GRIDPHOTO_BLOCK_POOL_BYTES at most, of blocks of
// GRIDPHOTO_BLOCK_POOL_SMALLEST or more (the last of a small photo is not
// worth keeping).
const u64 GRIDPHOTO_BLOCK_POOL_BYTES = 32 * 1048576;
const u64 GRIDPHOTO_BLOCK_POOL_SMALLEST = 65536;
struct gridphoto_received_t
{
    vector_t<memorybuffer_t> blocks;
    u64 num_bytes; // in all blocks
};

// Appends the bytes, into the last block while it has room and then into
// a new block of block_size bytes (or of what remains, when more), taken
// from the pool when it holds one of that size. False, with nothing
// appended, when a block cannot be allocated.
bool gridphoto_received_append(gridphoto_received_t& received, const memory_t& bytes, u64 block_size,
                               bufferpool_t* pool);
// The bytes as one buffer, which out takes (its own storage freed first);
// each block goes back to the pool (or is freed) as soon as it has been
// copied. received is empty afterwards, also on failure (false, out empty:
// the joined buffer could not be allocated).
bool gridphoto_received_join(gridphoto_received_t& received, memorybuffer_t& out, bufferpool_t* pool);
// Gives every block back to the pool (or frees it); safe twice and on a
// zeroed record.
void gridphoto_received_release(gridphoto_received_t& received, bufferpool_t* pool);

struct gridphoto_t
{
    object_t header; // id: the UUID
    gridphoto_location_t location;
    stringbuffer_t uuid;
    stringbuffer_t original_name; // file name on the camera
    stringbuffer_t computed_name; // name from the filename expression
    stringbuffer_t date_captured;
    stringbuffer_t date_added; // "%04d%02d%02d %02d:%02d:%02d.%03d", local time of creation
    stringbuffer_t hash;        // as this computer knows it
    stringbuffer_t remote_hash; // as the owner node reported it
    stringbuffer_t barcode;
    filename_t local_file; // the photo's file on this computer
    // The camera layer's path text local_file was last set from, and the
    // normal form it gave: the local scan does not ask the file system
    // again for a text it has normalised into the path the record still holds.
    stringid_t scanned_path;
    stringbuffer_t scanned_file;
    imageformat_t format;
    i32 width;
    i32 height;
    u64 filesize;
    bool is_image; // a picture rather than a video
    bool is_local; // the file is on this computer's disk
    bool is_scanned; // a barcode scan has run
    i32 update_count; // raised each time the photo's update is told
    bool update_waiting; // its update waits for a tick's end (grid_fanout.h)
    i32 batch_num;
    i32 sequence_num;
    gridcamera_t* camera; // counted; null until linked
    gridnode_t* node;     // counted; null until linked
    photoid_t local_index; // in this computer's camera layer; -1 when not local
    i32 transfer_state;    // gridphoto_transfer_t
    u64 transfer_offset;   // bytes received so far
    gridphoto_received_t transfer_data;
    u64 transfer_start; // ticks
    u64 transfer_time;  // ticks over all chunks
    // The requests outstanding, oldest first; no answer may be longer than
    // its request asked.
    gridphoto_request_t transfer_requests[GRIDPHOTO_TRANSFER_WINDOW];
    i32 transfer_num_requests;
    u32 transfer_chunk;       // bytes each request asks: this node's chunk, or less for an owner serving less
    bool transfer_asked_end;  // the request at the declared size (the empty chunk that ends it) is out
    countdown_t transfer_deadline; // the oldest request must be answered before it runs out
    i32 transfer_retries;     // deadlines passed since the last answer taken
    i32 transfer_failures;    // transfers of the photo that ended without it, since the user last asked
    // Deleted here while its copy was being saved (which the delete could
    // not reach yet): the copy is removed when its save ends. Cleared when a
    // transfer stops or a save begins.
    bool transfer_discard;
    // Listed among the Deleted photos of other computers that the grid
    // gives back past their budget (grid_keep.h), and the bytes counted for
    // it there while it is Deleted (0 while it is not).
    bool deleted_listed;
    u32 deleted_cost;
    // Out of the grid (grid_remove_photos): its key leaves the string
    // dictionary with the record, unless someone else holds the key then.
    bool given_back;
};

// A new photo with the key (one reference taken), location Camera, format
// Unknown, an image, local index -1 and date_added the local time now;
// reference count 1, in no table, told to nobody. Null when it cannot be
// allocated (logged).
gridphoto_t* gridphoto_create(const stringid_t& key);
// The release callback: drops the references on its camera and node, frees
// its texts, file name and transfer buffers and the key (forgotten by the
// string dictionary for a record given back).
void gridphoto_release(object_t& object);

// out = the UUID; false, out untouched, for an empty UUID.
bool gridphoto_compute_key(stringbuffer_t& out, const string_t& uuid);

// Sets local_file to the photo's computed name in the grid's photo folder.
// With unique set and a file of that name present, the stem gets "_1",
// "_2", ... until the name is free, and computed_name takes the final name.
// False (logged by the file-name function), with local_file emptied, when no
// name can be had (no photo folder, no free name).
bool gridphoto_compute_filename(gridphoto_t* photo, bool unique);
} // namespace orvo
