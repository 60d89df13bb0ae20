// The live-view frame store: storing and forwarding frames, and preparing,
// decoding and measuring them for the display. See grid_liveview.h.
#include "orvo/grid/grid_liveview.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

#include <new>

namespace orvo
{
grid_liveview_state_t grid_liveview;

namespace
{
i32 other_slot(i32 slot)
{
    return (slot + 1) % GRID_LIVEVIEW_SLOTS;
}

const char* camera_name(const gridcamera_t* camera)
{
    return camera->header.id.str ? camera->header.id.str : "";
}

grid_liveview_frame_t* frame_create()
{
    void* memory = heap_alloc(sizeof(grid_liveview_frame_t), alignof(grid_liveview_frame_t), ORVO_HEAP_TAG);
    if (!memory)
        return nullptr;
    grid_liveview_frame_t* frame = new (memory) grid_liveview_frame_t();
    frame->slot = 0;
    frame->prepared_id = 0;
    frame->prepared_version = 0;
    frame->decoded_id = 0;
    frame->decoded_version = 0;
    frame->histogram_id = 0;
    frame->histogram_version = 0;
    histogram_clear(frame->histogram);
    for (i32 i = 0; i < GRID_LIVEVIEW_SLOTS; ++i)
    {
        histogram_mesh_initialise(frame->meshes[i]);
        frame->decoded[i] = false;
        frame->stamps[i] = version_t{0, 0};
    }
    frame->shown = -1;
    frame->pending_pixels = 0;
    frame->waiting = false;
    frame->waiting_since = 0;
    frame->asked = 0;
    return frame;
}

void frame_destroy(grid_liveview_frame_t* frame)
{
    if (!frame)
        return;
    for (i32 i = 0; i < GRID_LIVEVIEW_SLOTS; ++i)
    {
        frame->textures[i].Release();
        histogram_mesh_release(frame->meshes[i]);
    }
    frame->~grid_liveview_frame_t();
    heap_free(frame, ORVO_HEAP_TAG);
}

// Records for every table position up to the camera's. A record that cannot
// be made or listed ends the attempt (logged by the allocator); the next
// frame tries again, so a failure costs one try per frame, never a loop.
// The frame record of the camera at that table position, made with its
// first frame. The list reaches the position with empty slots: a camera
// that never sends a frame has no record (one, with its two texture grids
// and meshes, is some 60 KB, and another computer may announce many
// cameras). False when it cannot be made (the frame is still kept).
void make_frame_at(i32 position)
{
    if (position < 0)
        return;
    while (grid_liveview.frames.count <= static_cast<u64>(position))
        if (!vector_insert(grid_liveview.frames, static_cast<grid_liveview_frame_t*>(nullptr)))
            return;
    grid_liveview_frame_t*& slot = grid_liveview.frames.data[position];
    if (!slot)
        slot = frame_create();
}

grid_liveview_frame_t* frame_of(const gridcamera_t* camera)
{
    if (!camera || camera->header.index < 0 ||
        static_cast<u64>(camera->header.index) >= grid_liveview.frames.count)
        return nullptr;
    return grid_liveview.frames.data[camera->header.index];
}

// A failure of the camera's frames, on its record: a camera (of another
// computer, say) that sends a broken frame on every tick grows the log by a
// line a status period, not by one a tick.
void log_failure(const gridcamera_t* camera, const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);
void log_failure(const gridcamera_t* camera, const char* format, ...)
{
    grid_liveview_frame_t* frame = frame_of(camera);
    refusalline_t& line = frame ? frame->failures : grid_liveview.unrecorded_failures;
    va_list args;
    va_start(args, format);
    refusalline_repeatv(line, grid_status_period(), LOGLEVEL_ERROR, LOGMODULE_APP, format, args);
    va_end(args);
}

bool is_consumer(const gridnode_t* node)
{
    return node && node != grid.local_node && !node->is_local && node->is_liveview_consumer;
}

void forward(gridcamera_t* camera)
{
    if (!grid_remote_guard())
        return;
    // The message carries the whole frame: build it only for someone.
    bool wanted = false;
    for (u64 i = 0; i < grid_num_nodes() && !wanted; ++i)
        wanted = is_consumer(grid_get_node(i));
    if (!wanted)
        return;
    msg_t* msg = gridmsg_liveview_updated_event(camera);
    if (!msg)
        return;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (is_consumer(node))
            gridnode_send(node, msg);
    }
}

// The newest slot holding a decoded frame; -1 when neither does.
i32 drawable_slot(const grid_liveview_frame_t& frame)
{
    if (frame.decoded[frame.slot])
        return frame.slot;
    if (frame.decoded[other_slot(frame.slot)])
        return other_slot(frame.slot);
    return -1;
}

bool decode_pending(const grid_liveview_frame_t& frame)
{
    return frame.decoded_id != frame.prepared_id || frame.decoded_version != frame.prepared_version;
}

// What prepare hands out: the newest decoded frame; failing that, the newly
// prepared slot while its decode is still to be tried, so the caller gets
// the chance to decode it.
TextureGrid* hand_out(grid_liveview_frame_t& frame)
{
    frame.shown = drawable_slot(frame);
    if (frame.shown < 0 && decode_pending(frame))
        frame.shown = frame.slot;
    return frame.shown < 0 ? nullptr : &frame.textures[frame.shown];
}

// Nothing is left to decode for the prepared stamp.
void settle(grid_liveview_frame_t& frame)
{
    frame.decoded_id = frame.prepared_id;
    frame.decoded_version = frame.prepared_version;
    frame.waiting = false;
}

// Updates since a value of the store's counter (which may wrap).
u32 updates_since(i32 version)
{
    return static_cast<u32>(grid_liveview.version) - static_cast<u32>(version);
}

// Whether `other` comes before `frame` in the queue for the budget: held
// back earlier (in the same update: from an earlier table position), still
// undecoded, and asked for by a repaint of this update or the last. A camera
// that no view shows any more gives its place up after one update.
bool waits_ahead(const grid_liveview_frame_t& other, u64 other_position, const grid_liveview_frame_t& frame,
                 u64 position)
{
    if (&other == &frame || !other.waiting || !decode_pending(other) || updates_since(other.asked) > 1)
        return false;
    const u32 other_age = updates_since(other.waiting_since);
    const u32 age = updates_since(frame.waiting_since);
    return other_age > age || (other_age == age && other_position < position);
}

// Whether the prepared frame may be decoded in this update. A frame that
// would replace one on show joins the queue; the frames ahead of it have
// their pixels promised before its own count.
bool decode_granted(grid_liveview_frame_t& frame, u64 position)
{
    if (grid_liveview.spent_version != grid_liveview.version)
    {
        grid_liveview.spent_version = grid_liveview.version;
        grid_liveview.spent_pixels = 0;
        grid_liveview.spent_frames = 0;
    }
    frame.asked = grid_liveview.version;
    // Nothing on show yet: the first frame is drawn as soon as it can be.
    if (drawable_slot(frame) < 0)
        return true;
    if (!frame.waiting)
    {
        frame.waiting = true;
        frame.waiting_since = grid_liveview.version;
    }
    i64 ahead = 0;
    for (u64 i = 0; i < grid_liveview.frames.count; ++i)
    {
        const grid_liveview_frame_t* other = grid_liveview.frames.data[i];
        if (other && waits_ahead(*other, i, frame, position))
            ahead += other->pending_pixels;
    }
    // The frame that has waited longest goes even when it alone is over the
    // budget, so every camera's turn comes.
    if (ahead == 0 && grid_liveview.spent_frames == 0)
        return true;
    return grid_liveview.spent_pixels + ahead + frame.pending_pixels <= grid_liveview.decode_budget;
}

// The header of the camera's frame, refused (logged) when it cannot be read
// or describes a picture beyond the size limit.
bool read_frame_header(const gridcamera_t* camera, image_desc_t& desc)
{
    desc = {0, 0, PIXELFORMAT_INVALID, IMAGEORIENTATION_UNKNOWN};
    const memory_t bytes = memorybuffer_view(camera->liveview_jpeg);
    if (!bytes.data || bytes.num_bytes == 0 || !image_codec_read_header(grid_liveview.codec, bytes, desc))
    {
        log_failure(camera, "Failed to read liveview frame: %s", camera_name(camera));
        return false;
    }
    // Live view is a preview: no body sends more than a few megapixels, while
    // a 30-byte header from another node may claim the codecs' whole limit
    // and make each slot take most of a gigabyte.
    const bool within_liveview = static_cast<i64>(desc.width) * desc.height <= GRID_LIVEVIEW_MAX_PIXELS;
    if (!image_size_is_valid(desc.width, desc.height) || !within_liveview || !pixelformat_is_valid(desc.format))
    {
        log_failure(camera, "Failed to read liveview frame: %s: %dx%d format 0x%x", camera_name(camera), desc.width,
                    desc.height, static_cast<unsigned>(desc.format));
        return false;
    }
    return true;
}

// Decodes the camera's frame into the slot's grid. The header is read again:
// the codec serves every camera, so its state may belong to another frame.
bool decode_slot(const gridcamera_t* camera, TextureGrid& grid)
{
    image_desc_t desc;
    if (!read_frame_header(camera, desc))
        return false;
    if (!grid.picture.data)
    {
        log_failure(camera, "Failed to lock liveview frame: %s", camera_name(camera));
        return false;
    }
    if (!texturegrid_decode(grid, grid_liveview.codec))
    {
        log_failure(camera, "Failed to decode liveview frame: %s", camera_name(camera));
        return false;
    }
    return true;
}
} // namespace

bool grid_liveview_initialise()
{
    grid_liveview_release();
    grid_liveview.id = version_object_id<version_id_allocator_t>();
    grid_liveview.version = 1;
    grid_liveview.num_oversized = 0;
    grid_liveview.oversized_refusals = {};
    grid_liveview.oversized_lines = {};
    grid_liveview.unrecorded_failures = {};
    vector_initialise(grid_liveview.frames, GRID_LIVEVIEW_FRAMES_CAPACITY, false);
    grid_liveview.codec = jpeg_codec_create();
    if (!grid_liveview.codec)
        return false; // logged by the allocator
    if (!image_codec_open(grid_liveview.codec))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open liveview codec: %s", grid_liveview.codec->name.str);
        image_codec_destroy(grid_liveview.codec);
        grid_liveview.codec = nullptr;
        return false;
    }
    grid_liveview.decode_budget = GRID_LIVEVIEW_DECODE_BUDGET;
    grid_liveview.spent_version = 0;
    grid_liveview.spent_pixels = 0;
    grid_liveview.spent_frames = 0;
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Initialised liveview codec: %s", grid_liveview.codec->name.str);
    grid_liveview.holds_mesh_library = true;
    return histogram_mesh_library_initialise();
}

void grid_liveview_release()
{
    for (u64 i = 0; i < grid_liveview.frames.count; ++i)
        frame_destroy(grid_liveview.frames.data[i]);
    vector_release(grid_liveview.frames);
    if (grid_liveview.codec)
    {
        image_codec_close(grid_liveview.codec);
        image_codec_destroy(grid_liveview.codec);
        grid_liveview.codec = nullptr;
    }
    if (grid_liveview.holds_mesh_library)
        histogram_mesh_library_release();
    grid_liveview.holds_mesh_library = false;
}

void grid_liveview_update()
{
    ++grid_liveview.version;
}

namespace
{
// Room for a frame a quarter larger than this one. A live view's frames
// differ in size from one to the next: grown to each one's exact size, the
// buffer was made anew, cleared and copied for most frames of every camera.
bool reserve_frame(memorybuffer_t& buffer, u64 size)
{
    if (buffer.buf && buffer.capacity >= size)
        return true;
    const u64 room = size <= MEMORYBUFFER_MAX_BYTES - size / 4 ? size + size / 4 : size;
    return memorybuffer_reserve(buffer, room);
}
} // namespace

void grid_liveview_store(gridcamera_t* camera, const unsigned char* data, size_t size)
{
    if (!camera || !data || size == 0)
        return;
    if (size > GRID_LIVEVIEW_MAX_FRAME_BYTES)
    {
        ++grid_liveview.num_oversized;
        gridrefusal_repeat(grid_liveview.oversized_lines, LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                           "Live-view frame of %llu bytes not kept for camera %s: more than %llu (%llu so far)",
                           static_cast<unsigned long long>(size), camera->header.id.str,
                           static_cast<unsigned long long>(GRID_LIVEVIEW_MAX_FRAME_BYTES),
                           static_cast<unsigned long long>(grid_liveview.num_oversized));
        return;
    }
    make_frame_at(camera->header.index);
    const version_t stamp = {grid_liveview.id, grid_liveview.version};
    // Frames faster than the tick: the first of the update is kept.
    if (version_equal(camera->liveview_stamp, stamp))
        return;
    // A frame that cannot be copied is lost rather than the old bytes being
    // decoded and sent on again as if they were new.
    if (!reserve_frame(camera->liveview_jpeg, size) || !memorybuffer_set(camera->liveview_jpeg, data, size))
        return;
    camera->liveview_stamp = stamp;
    forward(camera);
}

bool grid_liveview_refuses_message(const msg_t* msg, const string_t& from)
{
    if (!msg || msg->field != MSGFIELD_LIVEVIEW_UPDATED_MSG || msg->num_bytes <= GRID_LIVEVIEW_MAX_MESSAGE_BYTES)
        return false;
    ++grid_liveview.num_oversized;
    // The line of the computer at that address, when it is a node; the
    // shared one for an address no node has (nor this computer's own, whose
    // lines are written every time).
    gridnode_t* node = grid_lookup_node(from);
    const char* const line = "Live-view frame message of %llu bytes from %.*s refused unread: more than %llu";
    const unsigned long long bytes = msg->num_bytes;
    const unsigned long long most = GRID_LIVEVIEW_MAX_MESSAGE_BYTES;
    if (node && node != grid.local_node && !node->is_local)
        gridrefusal_log(node, LOGLEVEL_WARNING, LOGMODULE_NETWORK, line, bytes, static_cast<int>(from.length), from.str,
                        most);
    else
        gridrefusal_log(grid_liveview.oversized_refusals, LOGLEVEL_WARNING, LOGMODULE_NETWORK, line, bytes,
                        static_cast<int>(from.length), from.str, most);
    return true;
}

bool grid_liveview_refuses_frame(gridnode_t* sender, u64 num_bytes)
{
    if (num_bytes <= GRID_LIVEVIEW_MAX_FRAME_BYTES)
        return false;
    ++grid_liveview.num_oversized;
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                    "Live-view frame of %llu bytes from %s refused unread: more than %llu",
                    static_cast<unsigned long long>(num_bytes),
                    sender && sender->header.id.str ? sender->header.id.str : "this computer",
                    static_cast<unsigned long long>(GRID_LIVEVIEW_MAX_FRAME_BYTES));
    return true;
}

TextureGrid* grid_liveview_prepare(gridcamera_t* camera)
{
    grid_liveview_frame_t* frame = frame_of(camera);
    if (!frame || !grid_liveview.codec)
        return nullptr;
    if (frame->prepared_id == camera->liveview_stamp.id && frame->prepared_version == camera->liveview_stamp.version)
        return hand_out(*frame);

    frame->prepared_id = camera->liveview_stamp.id;
    frame->prepared_version = camera->liveview_stamp.version;
    image_desc_t desc;
    if (!read_frame_header(camera, desc))
    {
        settle(*frame);
        return hand_out(*frame);
    }
    // Into the slot that is not on show: the other one when the newest frame
    // is decoded, else the newest slot again (its frame never made it), so
    // that the decoded frame stays drawable whatever becomes of this one.
    const i32 target = frame->decoded[frame->slot] || !frame->decoded[other_slot(frame->slot)]
                           ? other_slot(frame->slot)
                           : frame->slot;
    frame->decoded[target] = false;
    if (!frame->textures[target].Initialise(texturegrid_upload_format(desc.format), desc.width, desc.height))
    {
        log_failure(camera, "Failed to initialise liveview frame: %s: %dx%d", camera_name(camera), desc.width,
                    desc.height);
        settle(*frame);
        return hand_out(*frame);
    }
    frame->slot = target;
    frame->stamps[target] = camera->liveview_stamp;
    frame->pending_pixels = static_cast<i64>(desc.width) * desc.height;
    return hand_out(*frame);
}

bool grid_liveview_decode(gridcamera_t* camera)
{
    grid_liveview_frame_t* frame = frame_of(camera);
    if (!frame || !grid_liveview.codec)
        return false;
    // The bytes are those of the prepared frame only while the camera's
    // stamp has not moved on; a newer frame waits for its own prepare.
    const bool current = frame->prepared_id == camera->liveview_stamp.id &&
                         frame->prepared_version == camera->liveview_stamp.version;
    if (decode_pending(*frame) && current && decode_granted(*frame, static_cast<u64>(camera->header.index)))
    {
        settle(*frame);
        frame->decoded[frame->slot] = decode_slot(camera, frame->textures[frame->slot]);
        // A failed decode took its time too.
        grid_liveview.spent_pixels += frame->pending_pixels;
        ++grid_liveview.spent_frames;
    }
    return frame->shown >= 0 && frame->decoded[frame->shown];
}

bool grid_liveview_is_drawable(const gridcamera_t* camera)
{
    const grid_liveview_frame_t* frame = frame_of(camera);
    return frame && frame->shown >= 0 && frame->decoded[frame->shown];
}

const version_t* grid_liveview_decode_version(gridcamera_t* camera)
{
    grid_liveview_frame_t* frame = frame_of(camera);
    if (!frame || frame->shown < 0)
        return nullptr;
    return &frame->stamps[frame->shown];
}

histogram_mesh_t* grid_liveview_histogram(gridcamera_t* camera)
{
    grid_liveview_frame_t* frame = frame_of(camera);
    if (!frame || frame->shown < 0 || !frame->decoded[frame->shown])
        return nullptr;
    const i32 shown = frame->shown;
    const version_t& stamp = frame->stamps[shown];
    if (frame->histogram_id != stamp.id || frame->histogram_version != stamp.version)
    {
        frame->histogram_id = stamp.id;
        frame->histogram_version = stamp.version;
        histogram_compute(frame->histogram, frame->textures[shown].picture);
        histogram_mesh_compute(frame->meshes[shown], frame->histogram);
    }
    return &frame->meshes[shown];
}
} // namespace orvo
