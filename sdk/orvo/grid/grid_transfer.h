// Photo transfer between nodes. This node pulls copies of other nodes'
// photos into its photo folder: photos are queued (grid.transfer_queue),
// started from the tick up to the option network_max_transfers at a time,
// the free slots going to the owners' lines in turn (a computer that does
// not serve its photos holds none another computer's photo waits for),
// and fetched from their owner in chunks of transfer_chunk_size, with up to
// GRIDPHOTO_TRANSFER_WINDOW requests outstanding per photo, each answered
// within GRID_TRANSFER_DEADLINE_TICKS or asked again. The owner answers each
// request from the photo's file on its disk, read for that request alone
// (grid.transfer_sources records who reads which file, and the file they
// began on). Everything a peer sends is checked before it is used: the
// photo's name must stay one file of the photo folder, the size it declares
// is only a limit (memory grows as bytes really arrive), an answer is taken
// only for a request outstanding, no chunk may be longer than asked or run
// past that size, and a copy is saved only whole and, when the owner gave a
// hash, matching it. A transfer that fails is told to the relay node (the
// external API) and kept in the photo's state; it is tried again when the
// owner announces the photo again, at most GRID_TRANSFER_MAX_FAILURES times
// unless the user asks anew. Log lines are in module Camera and name the
// photo by its computed name. Interface thread only.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_records.h"

namespace orvo
{
// Bytes of chunks this node takes in one tick before its further requests
// wait for the next tick: the owners answer at once, and a link that always
// has the next chunk waiting would keep the interface thread reading for as
// long as the transfers last. The chunks already asked still arrive, so a
// tick takes at most this much plus every transfer's window (10 MiB with
// the default options, each MiB copied into fresh memory), and the tick's
// requests still ask twice the paced rate of a chunk per transfer and tick.
const u64 GRID_TRANSFER_TICK_BYTES = 2 * 1048576;
// What this node serves one computer's chunk requests, per period: a
// gigabit link's full speed (about 120 MiB/s), so a puller of this version,
// which keeps GRIDPHOTO_TRANSFER_WINDOW requests outstanding per photo, is
// paced by its link and never by the bound, while a computer that asks
// without pause is served no faster and cannot fill its link's queue with
// chunks it does not take.
const u64 GRID_TRANSFER_SERVE_PERIOD_TICKS = 100000; // 100 ms
const u64 GRID_TRANSFER_SERVE_BYTES = 12 * 1048576;
// Requests of one computer that wait for its next period, in the order they
// came (a puller of this version has at most two a photo outstanding, four
// photos at once by default); past them, a request is refused (the empty
// chunk with Result false) with one line a computer and status period.
const u64 GRID_TRANSFER_SERVE_WAITING = 64;
// A chunk request unanswered for this long is asked again; unanswered once
// more, the photo goes back to pending and starts again from offset 0.
const u64 GRID_TRANSFER_DEADLINE_TICKS = 10000000; // 10 s
// Transfers of one photo that may end without it before it is no longer
// tried again by itself (a download the user asks for tries again).
const i32 GRID_TRANSFER_MAX_FAILURES = 3;

// transfer_state of a copy received whole and being saved on the saving
// thread: it still runs (counted active) until the result is applied.
const i32 GRIDPHOTO_TRANSFER_SAVING = 5;

// --- the queue (receiving side) ------------------------------------------------------------------
// Queues a photo of another node that is not on this disk yet: one whose
// transfer state is none, or failed fewer than GRID_TRANSFER_MAX_FAILURES
// times. Nothing for null, a photo without owner or owned here, one already
// queued or running, or one on this disk; refused (logged) for a name that
// would leave the photo folder or without a photo folder. A file of the
// photo's name in the photo folder whose hash equals the owner's makes the
// photo count as on this disk ("Photo already transferred"), and nothing is
// queued.
void gridtransfer_add_pending(gridphoto_t* photo);
// The user asks for the photo (a download): its count of failed transfers
// starts afresh, then it is queued as gridtransfer_add_pending does.
void gridtransfer_request(gridphoto_t* photo);
// Every tick: applies the saves the saving thread has finished. A photo its
// owner no longer has (Deleted), queued or being received, fails, with the
// bounded line of gone photos (one a status period, the others counted). A
// transfer whose oldest request has passed its deadline marks its owner as
// not serving (until it answers a chunk request, or links anew) and asks
// again, or goes back to pending when it had asked again already (a failure
// of the photo; the last one allowed fails it); one whose requests waited
// for the tick (past GRID_TRANSFER_TICK_BYTES) asks them.
// Then starts pending photos while fewer than network_max_transfers run,
// once their owner's link is Ready and the owner has the file on its disk.
// Each owner's photos form a line, in queue order, and the free slots go to
// the lines in turn round the node table: first to each serving owner below
// its share (the slots over the serving owners with photos to pull, at
// least one), then to any serving owner, so that no slot is idle while one
// has a photo to start; an owner not serving gets one only when no serving
// owner has a photo to start, at most one at a time and at most once a
// GRID_TRANSFER_DEADLINE_TICKS. A serving owner below its share whose photo
// waits takes the slot of an owner not serving, or a photo that has received
// nothing of an owner past its share: that photo goes back to pending, not
// failed. Refuses to start (fails) a photo of 4 GiB or more or larger than
// the option transfer_max_size, or with a name that would leave the photo
// folder. Then recomputes num_active_transfers, num_queued_transfers and
// transfer_percent (100 and an empty queue once every entry has finished;
// never a division by zero).
void gridtransfer_update_pending();
// Every unfinished transfer is cancelled and the queue emptied (a failed
// photo keeps its state); responses still under way are ignored when they
// arrive.
void gridtransfer_cancel_pending();
void grid_cancel_transfers();
// Called when the link to the node drops, and when the node asks this one
// to synchronise (it linked anew: a new process, or a link it dropped, so
// that what it was asked may never be answered): its photos being received
// go back to pending (received bytes dropped; they restart at offset 0 once
// the link is Ready), and the files it reads here are let go
// (gridtransfer_release_sources). Neither counts as a failure of the photos.
void gridtransfer_reset_pending(gridnode_t* node);
// One photo being received goes back to pending (received bytes dropped):
// its owner changed, and the new owner starts it again at offset 0 once its
// link is Ready. Nothing for null or a photo not being received.
void gridtransfer_reset_photo(gridphoto_t* photo);

// --- the messages ------------------------------------------------------------------------------
// TransferPhotoMsg from sender: its photo selection is decoded into the
// grid's stored photo selection (known photos only: a request never makes a
// record); a Single one goes to handle_request for a request and
// handle_response for a response. Anything else (an event: the failure
// report a node sends its API) is ignored.
void gridmsg_transfer_photo_handler(gridnode_t* sender, const msg_t* msg);
// Owner side: answers one chunk request with at most this node's own chunk
// size, from the offset asked (clamped to the file's end), read from the
// photo's file for this answer. The asker is recorded as reading the file
// it began on until it has had the empty last chunk. A photo not on this
// disk, a request without offset or size, a file that cannot be opened or
// read, or one that is no longer the file the asker began on is answered
// with an empty chunk at offset 0 and Result false, which ends the asker's
// transfer (and which a program asking through the API is answered too).
// A computer served GRID_TRANSFER_SERVE_BYTES in its period has its further
// requests wait for the next one (at most GRID_TRANSFER_SERVE_WAITING; past
// them, refused as above).
void gridtransfer_handle_request(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg);
// Receiving side: takes one chunk and asks for the next ones (once this
// tick has taken GRID_TRANSFER_TICK_BYTES, the tick asks them), or on the
// empty chunk hands the copy to the saving thread, which hashes it and saves
// it (unique name in the photo folder, temporary file synced and renamed);
// a later tick marks it on this disk and tells photo_saved once. A response to a transfer that is not running, from a
// node other than the photo's owner, or to a request that is not the oldest
// outstanding one (asked again, or made stale by a shorter chunk) is
// ignored. A chunk shorter than asked before the declared size means an
// owner serving less: the following requests ask that much. The transfer
// fails (state failed, nothing saved, told to the relay node) on a missing
// field, the owner's refusal (Result false), an offset other than the
// request's, a chunk longer than asked or
// past the declared size, bytes that cannot be kept, a total other than the
// declared size, or a hash other than the owner's.
void gridtransfer_handle_response(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg);
// Received copies handed to the saving thread whose results are not
// applied yet (the tick applies them).
u64 gridtransfer_num_saving();
// Stops the saving thread (the grid's worker, grid.transfer_saver, at nice
// THREAD_NICE_BEHIND_TICK: its joins, hashes, writes and the pool's blocks
// can wait behind the interface thread on a small machine, as nothing is
// marked saved before they are done), waiting up to limit_ms for it: a save
// under way is finished (its file whole under its name, or not there at
// all), the ones still waiting never begin, and none is applied: their
// photos go back to state none, unsaved, to be pulled again (logged once,
// with their number). A save that has not ended within the limit is left to
// end on its own thread (logged; worker_num_abandoned counts it), which then
// frees what it holds, its blocks included; it never touches the photo. The
// pool of received blocks goes with the worker, and a later pull makes them
// anew. grid_release calls it first. Safe when none was started.
void gridtransfer_stop_saves(u64 limit_ms = THREAD_STOP_LIMIT_MS);
// Lets go of every file the requester reads here, and drops its requests
// that wait for their period. Nothing for null.
void gridtransfer_release_sources(gridnode_t* requester);
// Every tick: serves the requests that waited for their computer's next
// period (GRID_TRANSFER_SERVE_BYTES), in the order they came.
void gridtransfer_serve_waiting();

// Request for the chunk at the bytes received: PhotoSelection "Single",
// PhotoKey, the bytes received as TransferOffset, transfer_chunk_size as
// TransferSize. Null for a null photo or when it cannot be built.
msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo);
// The same for the chunk of size bytes at offset.
msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo, u32 offset, u32 size);
// Response to the request numbered reference: Result true, PhotoSelection
// "Single", PhotoKey, TransferOffset and the bytes as TransferData. Null for
// a null photo or when it cannot be built.
msg_t* gridmsg_transfer_photo_response(gridphoto_t* photo, int reference, unsigned offset, const memory_t& bytes);
// The failure of the photo's transfer, as the relay node is told it: an
// Event with Result false, PhotoSelection "Single", PhotoKey and the
// photo's computed name. Null for a null photo or when it cannot be built.
msg_t* gridmsg_transfer_photo_failed(gridphoto_t* photo);

// --- names ---------------------------------------------------------------------------------------
// True when a photo name from another computer may name a file of the photo
// folder or of a sub folder of it (the owner's filename expression makes
// them with '/'): no component empty (no leading '/', no "//"), "." or "..",
// and no '\' and no NUL byte (dots elsewhere are the name's own:
// "Shot..2.JPG").
bool gridtransfer_is_safe_name(const string_t& name);
} // namespace orvo
