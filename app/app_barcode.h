// Barcode scanning with zbar. The text of the first code found becomes the
// "barcode" option, and for a saved photo that photo's barcode, from which
// the grid names it. Pictures shown in a display and live-view frames are
// scanned at once; saved photos are decoded by the image service on the
// "LOAD" thread and scanned when its answer is pumped, smallest thumbnail
// first and the full picture last. One global context, barcode_ctx; every
// function runs on the interface thread.
#pragma once

#include "orvo/colour/colour_pixelbuffer.h"
#include "orvo/core/core_string.h"
#include "orvo/core/core_vector.h"
#include "orvo/graphics/graphics_imageservice.h"

#include <regex.h>

namespace orvo
{
struct gridphoto_t;

// A photo scan waiting for the image service's answer.
struct barcode_pending_scan_t
{
    i32 request;        // the image client's request id
    gridphoto_t* photo; // not owned: grid records outlive every scan
};

template <>
struct container_traits<barcode_pending_scan_t>
{
    typedef i32 key_type;
    static key_type key(const barcode_pending_scan_t& scan) { return scan.request; }
    static int compare(key_type a, key_type b) { return a < b ? -1 : (a > b ? 1 : 0); }
    static u64 hash(key_type key) { return static_cast<u32>(key); }
};

struct barcode_context_t
{
    pixelbuffer_t grey;          // L8, packed; kept between scans, grows only
    stringbuffer_t filter_text;  // the camera filter last compiled
    bool filter_valid;           // filter_text compiled
    regex_t filter;              // the whole-name form of filter_text
    image_client_t client;
    vector_t<barcode_pending_scan_t> pending; // sorted by request id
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
// Empty grey buffer, empty filter (not valid), the image client on the
// calling thread's hub (logged when it has none: photo scans then do
// nothing), an empty pending list.
void barcode_initialise();
// Frees the grey buffer, the filter, the image client and the pending list.
// Scans still waiting for their picture are dropped: the picture is handed
// back and nothing is renamed. Call it while the "LOAD" thread still runs,
// as the pictures on their way belong to its image service. Safe twice and
// on a zeroed context.
void barcode_release();

// --- scans -----------------------------------------------------------------------------------
// Scans the picture now. On a hit the "barcode" option takes the text (and
// is committed when it changed), and the grid's sequence and batch numbers
// go back to 1 as resetSequenceNumOnEdit and resetBatchNumOnEdit say.
bool barcode_scan(const pixelbuffer_t& pixels);
// The same, only when barcode_should_scan(camera_name) holds; else false
// without scanning.
bool barcode_autoscan(const pixelbuffer_t& pixels, const string_t& camera_name);
// Asks the image service for the photo's local file and scans it when the
// answer comes; nothing for null.
void barcode_scan(gridphoto_t* photo);
// The same, only for a photo with a camera whose name passes
// barcode_should_scan.
void barcode_autoscan(gridphoto_t* photo);

// --- pieces, for the scans and for tests ------------------------------------------------------
// False when automatic scanning is off; true when filtering is off;
// otherwise true for every camera whose whole name does NOT match
// barcodeCameraFilter (POSIX extended). An empty or invalid expression logs
// "Failed to compile barcode filter expression: %s" once per change and
// scans no camera.
bool barcode_should_scan(const string_t& camera_name);
// An 8-bit grey picture of the view for zbar: a packed L8 view itself,
// anything else converted into grey (packed): L8 rows copied, RGB8 and RGBA8
// as (3R + 5G + 2B) / 30, every row read at the view's row length. False for
// other formats and for a view whose fields do not describe the bytes it
// has (sizes, row length, data); out is then untouched.
bool barcode_compute_grey(const pixelbuffer_t& pixels, pixelbuffer_t& grey, const u8*& out);
// The symbol's bytes as text fit for options, log lines, JSON and file
// names: well-formed UTF-8 only, control characters (C0, DEL, C1) dropped.
void barcode_clean_text(const char* data, u64 length, stringbuffer_t& out);
} // namespace orvo
