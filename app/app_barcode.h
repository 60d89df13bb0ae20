// Barcode scanning with zbar. The text of the first code found becomes the
// "barcode" option, and for a saved photo that photo's barcode, from which
// the grid names it. The pixel work (the grey copy and zbar) runs on the
// scanner's worker (app_barcode_queue.h); everything a scan decides (the
// option and its commit, the number resets, the photo's scan result, the
// log lines) is applied by barcode_update on the interface thread, in the
// order the scans were asked for. Saved photos are decoded by the image
// service on the "LOAD" thread first and scanned smallest thumbnail first,
// the full picture last; a picture a display shows is scanned from its
// file the same way, whole; live-view frames are copied and scanned, a
// camera's newer frame taking the place of one not yet begun. One global
// context, barcode_ctx; every function but the pieces marked otherwise runs
// on the interface thread.
#pragma once

#include "orvo/colour/colour_pixelbuffer.h"
#include "orvo/core/core_ere.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_vector.h"
#include "orvo/graphics/graphics_imageservice.h"

namespace orvo
{
struct gridphoto_t;

struct barcode_queue_t;
struct barcode_job_t;
struct barcode_filter_names_t;

struct barcode_context_t
{
    stringbuffer_t filter_text;  // the camera filter last compiled
    ere_t filter;                // filter_text compiled; none when it did not compile
    // Whether each camera name seen matches the filter, kept until the
    // filter changes: a name is matched once, not for every frame.
    barcode_filter_names_t* filter_names;
    u64 filter_matches;          // camera names matched against the filter, for tests
    image_client_t client;
    barcode_queue_t* queue;      // the worker and the scans asked, in order
    bool client_ready;
    // Codec factories the image service has accepted from this client; the
    // rest are asked for again before the next photo load, so a scan works
    // whichever of the "LOAD" thread and this module started first.
    u32 codecs_registered;
    // Set while the client is released: answers still on their way are
    // handed back to the image service unscanned.
    bool releasing;
};

extern barcode_context_t barcode_ctx;

// --- lifecycle -----------------------------------------------------------------------------
// The filter compiled from the options' text (a refused one logged), the
// image client on the calling thread's hub
// (logged when it has none: photo scans then do nothing) and the worker:
// `workers` threads (that many whatever the machine), 0 for one for each
// processor this program may use (below the interface thread's priority),
// started with the first scan.
// Without them nothing is scanned (logged).
void barcode_initialise(u32 workers = 0);
// Stops the worker (a scan under way ends first, or past the threads' stop
// limit is left to its thread with its own reference on its picture; one
// not begun never starts), then drops every scan not applied: nothing is
// renamed. Frees the filter and the image client, which answers the loads
// still on their way while the "LOAD" thread runs. Safe twice and on a
// zeroed context.
void barcode_release();
// Every tick: applies the scans finished, in the order they were asked, up
// to the first that is not; a photo deleted meanwhile is not scanned, or its
// result dropped. A hit logs "Scanned barcode in %.2fms: %s", and the
// "barcode" option takes the text (committed when it changed).
void barcode_update();
// Scans asked whose results are not applied yet.
u64 barcode_num_pending();

// --- scans -----------------------------------------------------------------------------------
// Asks for a scan of a copy of the picture (the picture a display shows).
// On a hit the grid's sequence and batch numbers go back to 1 as
// resetSequenceNumOnEdit and resetBatchNumOnEdit say. False when the picture
// cannot be scanned (format, fields) or copied.
bool barcode_scan(const pixelbuffer_t& pixels);
// Asks the image service for the picture file a display shows (a photo, a
// background) and scans its full picture on a worker: the same scan and
// result as barcode_scan(pixels), without a copy of a whole photo on the
// interface thread. False when not asked (empty path, no image service or
// workers); a file that cannot be decoded is then not scanned (the image
// service logs why).
bool barcode_scan_file(const string_t& path);
// A live-view frame of the camera, only when barcode_should_scan(camera_name)
// holds; the camera's frame still waiting for a worker is replaced rather
// than scanned too. False when not asked, and for a frame left out while a
// worker makes the block for the camera's frames (see
// barcodequeue_add_picture): the camera's next frame is scanned.
bool barcode_autoscan(const pixelbuffer_t& pixels, const string_t& camera_name);
// Asks the image service for the photo's local file and scans it when the
// answer comes; nothing for null. On a hit the photo takes the code, and
// the numbers go to 2 (the photo itself is 1).
void barcode_scan(gridphoto_t* photo);
// The same, only for a photo with a camera whose name passes
// barcode_should_scan.
void barcode_autoscan(gridphoto_t* photo);

// --- pieces, for the scans and for tests ------------------------------------------------------
// False when automatic scanning is off; true when filtering is off;
// otherwise true for every camera whose whole name does NOT match
// barcodeCameraFilter (POSIX extended, bounded: core_ere.h, as the filename
// validation is). The filter is compiled when its text changes (at
// barcode_initialise, then on the tick or the next test, whichever comes
// first) and each camera name is matched once for it. An empty or invalid
// expression, or one the bounded engine does not take, logs "Failed to
// compile barcode filter expression (%s): %s" (what is wrong with it, then
// the text) once per change, and scans no camera; the option keeps its text.
bool barcode_should_scan(const string_t& camera_name);
// An 8-bit grey picture of the view for zbar: a packed L8 view itself,
// anything else converted into grey (packed, width x height bytes at the
// start of grey's storage, which grows when too small): L8 rows copied, RGB8
// and RGBA8 as (3R + 5G + 2B) / 30, every row read at the view's row length.
// False for other formats and for a view whose fields do not describe the
// bytes it has (sizes, row length, data); out is then untouched.
bool barcode_compute_grey(const pixelbuffer_t& pixels, memorybuffer_t& grey, const u8*& out);
// Any thread: the first code zbar finds in the picture, converted with the
// caller's grey buffer; text and milliseconds (of this scan) set on a hit.
bool barcode_find(const pixelbuffer_t& pixels, memorybuffer_t& grey, stringbuffer_t& text, float& milliseconds);
// The symbol's bytes as text fit for options, log lines, JSON and file
// names: well-formed UTF-8 only, control characters (C0, DEL, C1) dropped.
void barcode_clean_text(const char* data, u64 length, stringbuffer_t& out);
} // namespace orvo
