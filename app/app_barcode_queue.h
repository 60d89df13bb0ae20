// The barcode scanner's workers and the list of scans they share with the
// interface thread. The interface thread adds scans in the order they are
// asked for and takes them back finished in that same order; the workers
// (a pool sized to the processors this program may use, below the other
// threads' priority, each with its own grey buffer) only find codes: they turn a picture into grey, run zbar and
// keep the text, and touch neither options nor grid. Jobs belong to the
// list; what a job holds on the interface side (the photo's reference, the
// image service's picture) is given back by the interface thread.
#pragma once

#include "orvo/colour/colour_pixelbuffer.h"
#include "orvo/core/core_string.h"

namespace orvo
{
struct gridphoto_t;
struct image_t;

enum barcode_job_state_t
{
    BARCODE_JOB_LOADING, // a photo waiting for the image service's picture
    BARCODE_JOB_QUEUED,  // ready for a worker
    BARCODE_JOB_RUNNING, // a worker scans it
    BARCODE_JOB_DONE,    // scanned, or nothing to scan
};

struct barcode_job_t
{
    // Set by the interface thread before the job is listed; read only after.
    gridphoto_t* photo; // a photo scan: one counted reference; null for a picture
    i32 request;        // a scan of a file: the image client's request
    // Under the list's lock.
    barcode_job_state_t state;
    bool cancelled;    // not scanned, or its result not applied
    image_t* image;    // the file's picture, once delivered; null when it could not be decoded
    pixelbuffer_t pixels; // a picture scan: a packed copy, owned (a newer frame may replace it while queued)
    bool frame;            // a live-view frame, of camera
    stringbuffer_t camera;
    // Written by the worker while the job runs.
    bool hit;
    stringbuffer_t text;
    float milliseconds; // the scan that found the code
};

struct barcode_queue_t; // opaque: the workers, the lock and the jobs

// A test seam: called on the worker as each scan begins, so that a test can
// hold a scan while it runs. Null outside tests.
typedef void (*barcode_scan_hook_t)(void* user, barcode_job_t* job);

// --- lifecycle -----------------------------------------------------------------------------
// The processors this process may run on (a pinned program has fewer than
// the machine), at least one. The workers run below every other thread's
// priority, so the interface thread still has its processor when it wants it.
u32 barcodequeue_default_workers();
// Starts the workers ("SCAN"); 0 means one for each processor this process
// may run on. Null (logged) when no worker starts.
barcode_queue_t* barcodequeue_create(u32 workers);
// Stops the workers: queued scans are not started, running ones end (they
// cannot be cut short; the wait, at most one scan, is logged once), then
// every job left is handed to drop on the calling thread, in order, and the
// queue is freed. Safe on null.
void barcodequeue_destroy(barcode_queue_t* queue, void (*drop)(barcode_job_t* job));
void barcodequeue_set_hook(barcode_queue_t* queue, barcode_scan_hook_t hook, void* user);

// --- the interface side -------------------------------------------------------------------
// A scan of a file waiting for the image service's picture, at the end of
// the list: with a photo, that saved photo's scan (thumbnails first);
// without (null), the file of a picture a display shows, its full picture
// scanned as barcodequeue_add_picture's are. Null when no job can be made
// (logged).
barcode_job_t* barcodequeue_add_photo(barcode_queue_t* queue, gridphoto_t* photo, i32 request);
// The picture (null: not decoded) of the file scan with the request has
// come: it is scanned next, or finishes at once without a picture. False
// when no job waits for that request; the caller keeps the picture.
bool barcodequeue_deliver(barcode_queue_t* queue, i32 request, image_t* image);
// A copy of the picture to scan, at the end of the list; with a camera, a
// live-view frame of that camera: while an earlier frame of it still waits,
// this one takes its place (and its turn) and no job is added; without
// (null), a display's picture, always scanned. The copy goes into storage
// kept from earlier pictures; fresh storage, whose first writes fault page
// by page, is made here for a display's picture and for at most 1 MiB of
// frames a tick. A frame beyond that is left out (false) and a worker makes
// a buffer for the camera's next frame. False too when the picture cannot
// be copied (logged by the heap).
bool barcodequeue_add_picture(barcode_queue_t* queue, const pixelbuffer_t& pixels, const string_t* camera);
// At the start of every tick: the fresh storage allowance starts again.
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
// Frame buffers asked of the workers and not made yet.
u64 barcodequeue_buffers_wanted(barcode_queue_t* queue);
void barcodequeue_free_job(barcode_job_t* job);
// The same for a job applied by the interface thread: a picture job keeps
// its pixel storage for the next picture (up to a bound), anything else is
// freed.
void barcodequeue_recycle(barcode_queue_t* queue, barcode_job_t* job);
} // namespace orvo
