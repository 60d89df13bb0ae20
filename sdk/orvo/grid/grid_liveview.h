// The live-view frame store: the newest JPEG frame of every grid camera
// (local ones from the camera layer, remote ones from other nodes), kept in
// the camera's record at most once per grid update and forwarded to the
// nodes that want live view, then decoded once, when the display asks, into
// one of two alternating texture grids per camera, with its histogram
// measured once. The frame on show stays drawable until the next one has
// been decoded. Decodes that replace a frame on show share a budget of
// pixels per update, granted to the cameras that have waited longest, so a
// tick in which many cameras send frames does not decode them all at once.
// One process-wide record, `grid_liveview`, set up by grid_initialise; the
// interface thread only, no locks, no OpenGL calls.
#pragma once

#include "orvo/colour/colour_codec.h"
#include "orvo/core/core_msg.h"
#include "orvo/core/core_refusal.h"
#include "orvo/colour/colour_histogram.h"
#include "orvo/core/core_vector.h"
#include "orvo/core/core_version.h"
#include "orvo/graphics/graphics_histogrammesh.h"
#include "orvo/graphics/graphics_texture.h"

namespace orvo
{
struct gridcamera_t;
struct gridnode_t;

const u64 GRID_LIVEVIEW_FRAMES_CAPACITY = 8;
const i32 GRID_LIVEVIEW_SLOTS = 2;
// The largest live-view frame decoded, in pixels (4096 x 4096): well above
// any body's live view, far below what one slot could otherwise be made to take.
const i64 GRID_LIVEVIEW_MAX_PIXELS = 4096LL * 4096LL;
// Pixels decoded per update for frames that replace one on show: two
// 1024 x 768 frames, some 7 ms of a 30 ms tick with two cores. The frame that
// has waited longest is decoded whatever its size, and a camera with
// nothing on show yet is not held back.
const i64 GRID_LIVEVIEW_DECODE_BUDGET = 2LL * 1024LL * 768LL;
// The largest live-view frame kept, in bytes: a JPEG of the largest frame
// decoded at the highest quality, with room to spare. A frame is copied
// into its camera's record and sent on to every live-view consumer: a
// computer's frames of 256 MiB (the most a message may hold) would each
// take a tick's time and keep that much for every camera.
const u64 GRID_LIVEVIEW_MAX_FRAME_BYTES = 32ull * 1024 * 1024;
// The most bytes a live-view update message may hold: the largest frame
// kept, and room for its selection and sender fields. A larger one is
// refused by the size its header announces, before any of it is walked,
// copied or handed on (grid_liveview_refuses_message).
const u64 GRID_LIVEVIEW_MAX_MESSAGE_BYTES = GRID_LIVEVIEW_MAX_FRAME_BYTES + 65536;

// One camera's frame record, at the camera's position in the camera table.
// A slot is a texture grid with its mesh; `slot` names the one holding the
// newest prepared frame, `shown` the one the last prepare handed out to be
// drawn. A slot's pixels are written only while it is not the one on show.
struct grid_liveview_frame_t
{
    i32 slot;             // 0 or 1
    i32 prepared_id;      // the camera stamp last prepared (successfully or not)
    i32 prepared_version;
    i32 decoded_id;       // the prepared stamp whose decode was last tried
    i32 decoded_version;
    i32 histogram_id;     // the frame stamp whose histogram was last computed
    i32 histogram_version;
    histogram_t histogram; // of the last measured frame
    histogram_mesh_t meshes[GRID_LIVEVIEW_SLOTS];
    TextureGrid textures[GRID_LIVEVIEW_SLOTS]; // the JPEG is decoded into the grid's picture
    bool decoded[GRID_LIVEVIEW_SLOTS];         // the slot holds a completely decoded frame
    version_t stamps[GRID_LIVEVIEW_SLOTS];     // the camera stamp each slot was prepared for
    i32 shown;            // the slot the last prepare handed out; -1: none
    // The lines of its frames that could not be read or decoded: once a
    // status period (grid_refusal.h).
    refusalline_t failures;
    i64 pending_pixels;   // size of the newest prepared frame
    bool waiting;         // a frame replacing the one on show was held back for the budget
    i32 waiting_since;    // the update it was first held back in (with `waiting`)
    i32 asked;            // the last update whose repaint asked for a decode
};

struct grid_liveview_state_t
{
    i32 id;      // object id, taken once at set-up
    i32 version; // 1 after set-up, raised by every grid update
    image_codec_t* codec; // the store's own JPEG codec, opened; null when it could not be made
    // By camera table position, null for a camera that has sent no frame;
    // never removed before release.
    vector_t<grid_liveview_frame_t*> frames;
    bool holds_mesh_library; // set-up took a reference on the histogram-mesh library
    i64 decode_budget;    // pixels per update; set-up: GRID_LIVEVIEW_DECODE_BUDGET
    i32 spent_version;    // the update the two counts below belong to
    i64 spent_pixels;     // decoded in that update
    i32 spent_frames;
    u64 num_oversized; // frames over GRID_LIVEVIEW_MAX_FRAME_BYTES not kept
    // The lines of frame messages refused unread, whoever sent them
    // (grid_refusal.h): refused before their sender is known.
    refusalline_t oversized_refusals;
    // The lines of this computer's own frames not kept for their size, and
    // of the failures of a camera that has no frame record.
    refusalline_t oversized_lines;
    refusalline_t unrecorded_failures;
};

extern grid_liveview_state_t grid_liveview;

// --- set-up ---------------------------------------------------------------------------
// Takes the store's id (version 1), room for 8 frame records, the JPEG codec
// (created and opened), the decode budget and a reference on the
// histogram-mesh library. False
// when the codec cannot be made or opened (logged): the store then copies and
// forwards frames but never decodes them.
bool grid_liveview_initialise();
// Frees every frame record with its grids and meshes, the list and the codec,
// and drops the mesh library reference. Safe twice and without set-up.
void grid_liveview_release();
// Starts a new update: frames stored from now on carry the next stamp.
// grid_update calls it first thing.
void grid_liveview_update();

// --- frames -----------------------------------------------------------------------------
// Keeps a copy of the JPEG bytes as the camera's newest frame, stamped with
// the store's (id, version), and makes the camera's own frame record with its
// first frame (the list reaches its table position with empty slots: no
// record for a camera that sends none). A second frame for the camera within one update is
// dropped. Unless a message from another computer is being handled, the
// frame goes on to every other node that is a live-view consumer. Nothing
// for a null camera or no bytes; a frame over GRID_LIVEVIEW_MAX_FRAME_BYTES
// (logged sparingly) or one that cannot be copied (logged) is dropped with
// the previous frame and stamp kept.
void grid_liveview_store(gridcamera_t* camera, const unsigned char* data, size_t size);
// Whether a message received from another computer, of which only the
// header has been checked (marker, and its size within the bytes received),
// is a live-view update larger than GRID_LIVEVIEW_MAX_MESSAGE_BYTES: it is
// then refused whole, counted with the frames not kept and logged sparingly
// with the address it came from, and the caller drops it unread.
bool grid_liveview_refuses_message(const msg_t* msg, const string_t& from);
// Whether a live-view update handed to the grid carries a frame larger than
// GRID_LIVEVIEW_MAX_FRAME_BYTES, by the size its field declares: it is then
// refused before its camera is looked up or its bytes copied, counted with
// the frames not kept and logged one line a sender and status period
// (grid_refusal.h). The message fits GRID_LIVEVIEW_MAX_MESSAGE_BYTES, so
// only its fields around the frame can make it larger than the frame cap.
bool grid_liveview_refuses_frame(gridnode_t* sender, u64 num_bytes);
// The texture grid to draw for the camera, or null. A new frame has its
// header read (a picture that fails the size check is refused before any
// slot is touched) and the slot not on show sized for it. The result is the
// newest decoded slot: the previous frame stays on show while the new one is
// undecoded or failed to decode. When no slot holds a decoded frame, the
// newly prepared slot is handed out so that the caller can decode it; it must
// not be drawn unless grid_liveview_decode returns true. Each frame is
// prepared once: asking again does no work. Null for a null camera, without
// a codec, or without a frame record.
TextureGrid* grid_liveview_prepare(gridcamera_t* camera);
// Decodes the newest prepared frame once (a failure is logged and not tried
// again until a new frame is prepared) and returns whether the grid the last
// prepare handed out holds a decoded frame, i.e. may be drawn. A frame that
// would replace one on show waits, while the frame on show stays drawable,
// when the update's budget is spent or promised to cameras that have waited
// longer (asked in this update or the last); it is decoded in a later
// update, or replaced by a newer frame that keeps its place in the queue.
// RGB frames are decoded with opaque alpha (texturegrid_upload_format).
bool grid_liveview_decode(gridcamera_t* camera);
// Whether the grid the last prepare handed out holds a decoded frame,
// without decoding anything: the frame will be drawn if the node is on screen.
bool grid_liveview_is_drawable(const gridcamera_t* camera);
// The stamp of the frame the last prepare handed out, for a caller that acts
// once per decoded frame (the barcode scan); meaningful after
// grid_liveview_decode returned true. Null for a null camera, a camera
// without a frame record, or when nothing was handed out.
const version_t* grid_liveview_decode_version(gridcamera_t* camera);
// The histogram mesh of the frame on show, its histogram computed once per
// frame; null for a null camera, without a frame record, or while the grid
// handed out is not decoded.
histogram_mesh_t* grid_liveview_histogram(gridcamera_t* camera);
} // namespace orvo
