// The barcode scanner's jobs on a core worker (core_worker.h, threads
// "SCAN"): the interface thread adds scans in the order they are asked for
// and takes them back finished in that same order; the worker's threads (one
// for each processor this program may use, below the other threads'
// priority) only find codes: they turn a picture into grey, run zbar and keep
// the text, and touch neither options nor grid. A job holds a reference of
// its own on the image service's picture it scans, and its copies and grey
// pictures are blocks of the worker's pool, so whatever thread ends last
// with a job frees what it holds; the photo's reference is the interface
// thread's alone.
#pragma once

#include "orvo/colour/colour_pixelbuffer.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_worker.h"

namespace orvo
{
struct gridphoto_t;
struct image_t;
struct barcode_job_t;

// A test seam: called on the worker as each scan begins, so that a test can
// hold a scan while it runs. Null outside tests.
typedef void (*barcode_scan_hook_t)(void* user, barcode_job_t* job);

struct barcode_job_t
{
    workerjob_t header; // the worker's; header.cancelled: a deleted photo's scan
    // Set by the interface thread before the job may run; read by the worker after.
    gridphoto_t* photo; // a photo scan: one counted reference, the interface thread's alone; null otherwise
    bool thumbnails;    // a photo scan: the thumbnails first, smallest first
    i32 request;        // a scan of a file: the image client's request
    bool loading;       // waiting for the image service's picture (interface thread)
    image_t* image;     // the file's picture, with the job's own reference; null when it could not be decoded
                        // and once the scan has ended (its worker lets go of it, see decoded)
    memorybuffer_t storage; // a picture scan: the packed copy's bytes, a block of the pool
    pixelbuffer_t pixels;   // the copy, a view of storage
    bool frame;             // a live-view frame, of camera
    stringbuffer_t camera;
    barcode_scan_hook_t hook; // the test seam when the job was made
    void* hook_user;
    // Written by the worker while the job runs.
    bool hit;
    bool decoded; // the scan had its file's picture
    stringbuffer_t text;
    float milliseconds; // the scan that found the code
};

struct barcode_queue_t; // opaque: the worker and the tick's allowance

// The pool's bound: a live-view frame and a grey picture of every camera of
// a rig, about. Blocks larger than BARCODE_POOL_LARGEST (a photo's grey
// picture, a copy of a whole displayed photo) are freed once scanned.
const u64 BARCODE_POOL_BYTES = 64 * 1048576;
const u64 BARCODE_POOL_LARGEST = 16 * 1048576;
// Ticks without a scan after which the workers free the pool's blocks and
// give the heap's free memory back (some 10 s): a rig's idle memory returns
// to what it was before it scanned.
const u32 BARCODE_QUIET_TICKS = 333;

// --- lifecycle -----------------------------------------------------------------------------
// The worker ("SCAN") with that many threads whatever the machine; 0
// workers means one for each processor this process may run on. Its threads
// start with the first scan. Null (logged) when it
// cannot be made.
barcode_queue_t* barcodequeue_create(u32 workers);
// Stops the workers: queued scans are not started, running ones end (they
// cannot be cut short; the wait is logged once and lasts the threads' stop
// limit at most, past which a scan is left to its thread, which frees it),
// then every job left is handed to drop on the calling thread, in order, and
// the queue is freed. drop lets go of what the job holds of the interface
// side (its photo's reference) and nothing else. Safe on null.
void barcodequeue_destroy(barcode_queue_t* queue, void (*drop)(barcode_job_t* job));
void barcodequeue_set_hook(barcode_queue_t* queue, barcode_scan_hook_t hook, void* user);
// A test seam: how long the next destroy waits for the scans running (0: the
// threads' stop limit).
void barcodequeue_set_stop_limit(barcode_queue_t* queue, u64 milliseconds);

// --- the interface side -------------------------------------------------------------------
// A scan of a file waiting for the image service's picture, at the end of
// the list: with a photo, that saved photo's scan (thumbnails first);
// without (null), the file of a picture a display shows, its full picture
// scanned as barcodequeue_add_picture's are. Null when no job can be made
// (logged).
barcode_job_t* barcodequeue_add_photo(barcode_queue_t* queue, gridphoto_t* photo, i32 request);
// The picture (null: not decoded) of the file scan with the request has
// come: the job takes a reference of its own on it and is scanned next, or
// finishes at once without a picture. False when no job waits for that
// request. Either way the caller still holds its own reference (the load
// answer's), which it gives back.
bool barcodequeue_deliver(barcode_queue_t* queue, i32 request, image_t* image);
// A copy of the picture to scan, at the end of the list; with a camera, a
// live-view frame of that camera: while an earlier frame of it still waits,
// this one takes its place (and its turn) and no job is added; without
// (null), a display's picture, always scanned. The copy goes into a block of
// the pool; fresh storage, whose first writes fault page by page, is made
// here for a display's picture and for at most 1 MiB of frames a tick. A
// frame beyond that is left out (false) and a worker makes a block for the
// camera's next frame. False too when the picture cannot be copied (logged
// by the heap).
bool barcodequeue_add_picture(barcode_queue_t* queue, const pixelbuffer_t& pixels, const string_t* camera);
// At the start of every tick: the fresh storage allowance starts again, and
// after BARCODE_QUIET_TICKS ticks without a scan listed the workers free the
// pool's blocks.
void barcodequeue_tick(barcode_queue_t* queue);
// The first job of the list when it is finished (scanned, cancelled and not
// running, or without a picture), taken off the list; null otherwise. The
// caller applies it and frees it with barcodequeue_free_job.
barcode_job_t* barcodequeue_take_finished(barcode_queue_t* queue);
// Cancels every job whose photo the test calls gone: not scanned if not
// begun, its result not applied in any case. Photo jobs only.
void barcodequeue_cancel_if(barcode_queue_t* queue, bool (*gone)(const gridphoto_t* photo));
// Scans asked whose results have not been taken.
u64 barcodequeue_count(barcode_queue_t* queue);
// Frame blocks asked of the workers and not made yet.
u64 barcodequeue_buffers_wanted(barcode_queue_t* queue);
// Bytes the pool keeps for the next scans.
u64 barcodequeue_pool_bytes(barcode_queue_t* queue);
// A job taken: its picture's reference goes, its blocks go back to the pool
// (or are freed), and the job. Its photo's reference must be gone already.
void barcodequeue_free_job(barcode_queue_t* queue, barcode_job_t* job);
} // namespace orvo
