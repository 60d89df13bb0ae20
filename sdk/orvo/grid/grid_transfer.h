// Photo transfer between nodes. This node pulls copies of other nodes'
// photos into its photo folder: photos are queued (grid.transfer_queue),
// started from the tick up to the option network_max_transfers at a time,
// and fetched from their owner in chunks of transfer_chunk_size, one request
// outstanding per photo. The owner answers each request from the photo's
// file, loaded once and held (grid.transfer_sources) while a node reads it.
// Everything a peer sends is checked before it is used: the photo's name
// must stay one file of the photo folder, the size it declares is only a
// limit (memory grows as bytes really arrive), no chunk may be longer than
// asked or run past that size, and a copy is saved only whole and, when the
// owner gave a hash, matching it. Log lines are in module Camera and name
// the photo by its computed name. Interface thread only.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_records.h"

namespace orvo
{
// --- the queue (receiving side) ------------------------------------------------------------------
// Queues a photo of another node that is not on this disk yet. Nothing for
// null, a photo without owner or owned here, one already queued or running,
// or one on this disk; refused (logged) for a name that would leave the
// photo folder or without a photo folder. A file of the photo's name in the
// photo folder whose hash equals the owner's makes the photo count as on
// this disk ("Photo already transferred"), and nothing is queued.
void gridtransfer_add_pending(gridphoto_t* photo);
// Every tick: starts pending photos, in queue order, while fewer than
// network_max_transfers run, once their owner's link is Ready and the owner
// has the file on its disk; refuses to start a photo of 4 GiB or more or
// larger than the option transfer_max_size, or with a name that would leave
// the photo folder. Then recomputes num_active_transfers,
// num_queued_transfers and transfer_percent (100 and an empty queue once
// every entry has finished; never a division by zero).
void gridtransfer_update_pending();
// Every unfinished transfer is cancelled and the queue emptied; responses
// still under way are ignored when they arrive.
void gridtransfer_cancel_pending();
void grid_cancel_transfers();
// Called when the link to the node drops: its photos being received go back
// to pending (received bytes dropped; they restart at offset 0 once the
// link is Ready again), and the files held for it are let go
// (gridtransfer_release_sources).
void gridtransfer_reset_pending(gridnode_t* node);
// One photo being received goes back to pending (received bytes dropped):
// its owner changed, and the new owner starts it again at offset 0 once its
// link is Ready. Nothing for null or a photo not being received.
void gridtransfer_reset_photo(gridphoto_t* photo);

// --- the messages ------------------------------------------------------------------------------
// TransferPhotoMsg from sender: its photo selection is decoded into the
// grid's stored photo selection (known photos only: a request never makes a
// record); a Single one goes to handle_request for a request and
// handle_response for any other type. Anything else is ignored.
void gridmsg_transfer_photo_handler(gridnode_t* sender, const msg_t* msg);
// Owner side: answers one chunk request with at most this node's own chunk
// size, from the offset asked (clamped to the file's end). The file is held
// in memory between requests and let go once the asker has had its empty
// last chunk. A photo not on this disk, a request without offset or size, or
// a file that cannot be loaded is answered with an empty chunk at offset 0,
// which ends the asker's transfer.
void gridtransfer_handle_request(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg);
// Receiving side: takes one chunk and asks for the next, or on the empty
// chunk saves the copy (unique name in the photo folder, temporary file
// synced and renamed), hashes it, marks it on this disk and tells
// photo_saved once. A response to a transfer that is not running, or from
// a node other than the photo's owner, is ignored. The transfer fails
// (state none, nothing saved, nothing announced) on a missing field, an
// offset other than the bytes received, a chunk longer than asked or past
// the declared size, bytes that cannot be kept, a total other than the
// declared size, or a hash other than the owner's.
void gridtransfer_handle_response(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg);
// Lets go of every file held in memory to answer the requester; a file
// another node is still reading stays. Nothing for null.
void gridtransfer_release_sources(gridnode_t* requester);

// Request for the next chunk: PhotoSelection "Single", PhotoKey, the bytes
// received as TransferOffset, transfer_chunk_size as TransferSize. Null for
// a null photo or when it cannot be built.
msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo);
// Response to the request numbered reference: Result, PhotoSelection
// "Single", PhotoKey, TransferOffset and length bytes of the held file from
// offset as TransferData. Null for a null photo, a range outside the held
// file, or when it cannot be built.
msg_t* gridmsg_transfer_photo_response(gridphoto_t* photo, int reference, unsigned offset, unsigned length);

// --- names ---------------------------------------------------------------------------------------
// True when a photo name from another computer may name a file of the photo
// folder: not empty, and holding no '/', '\', ".." and no NUL byte.
bool gridtransfer_is_safe_name(const string_t& name);
} // namespace orvo
