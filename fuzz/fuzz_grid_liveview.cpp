// Arbitrary bytes as a camera's live-view frame, as another node may send
// one: stored (and forwarded to a consumer node whose transport checks each
// message), then prepared, decoded and measured the way the display asks,
// each input twice in one update (the second must be dropped). The store
// and its camera persist across inputs, so slots alternate between frames
// of different sizes and formats as they do in the program.
#include "orvo/colour/colour_codec.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

#include <cstdint>
#include <cstring>

using namespace orvo;

namespace
{
// Frames claiming more than this many pixels are only stored and forwarded:
// the slot would be sized for them, which the size check allows up to
// 250 megapixels, and the fuzzer keeps its speed and memory.
const i64 MAX_PREPARED_PIXELS = 16ll * 1024 * 1024;

u64 g_forwarded = 0;

void check_message(gridnode_t*, const msg_t* msg)
{
    const u8* begin = reinterpret_cast<const u8*>(msg);
    if (!msg_validate_container(msg, begin, begin + msg->num_bytes))
        __builtin_trap();
    ++g_forwarded;
}

struct Rig
{
    gridcamera_t* camera = nullptr;
    image_codec_t* probe = nullptr; // reads headers to skip oversized frames
    int transport = 0;

    Rig()
    {
        log_enable(0xFF, LOGMODULE_APP, false); // broken frames are expected
        log_enable(0xFF, LOGMODULE_IMAGE, false);
        log_enable(0xFF, LOGMODULE_GENERAL, false);
        log_enable(0xFF, LOGMODULE_GRAPHICS, false);
        if (!grid_initialise())
            __builtin_trap();
        camera = grid_find_camera(string_make("Canon|EOS R5|000101"));
        gridnode_t* consumer = grid_find_node(string_make("203.0.113.5"));
        if (!camera || !consumer)
            __builtin_trap();
        gridnode_connect(consumer, check_message, nullptr, &transport, string_make("tcp://203.0.113.5:54542"));
        consumer->status = GRIDNODE_STATUS_READY; // as after its answer: frames go to it
        consumer->is_liveview_consumer = true;
        grid_update(); // counts the consumer as another node
        probe = jpeg_codec_create();
        if (!probe || !image_codec_open(probe))
            __builtin_trap();
    }
};

bool small_enough(Rig& rig, const uint8_t* data, size_t size)
{
    image_desc_t desc = {};
    if (!image_codec_read_header(rig.probe, memory_t{data, size}, desc))
        return true; // refused at prepare
    return static_cast<i64>(desc.width) * desc.height <= MAX_PREPARED_PIXELS;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    gridcamera_t* camera = rig.camera;

    grid_liveview_update();
    const version_t before = camera->liveview_stamp;
    const u64 forwarded = g_forwarded;
    grid_liveview_store(camera, size ? data : nullptr, size);
    if (size == 0)
    {
        if (!version_equal(camera->liveview_stamp, before) || g_forwarded != forwarded)
            __builtin_trap();
        return 0;
    }
    if (camera->liveview_jpeg.num_bytes != size || std::memcmp(camera->liveview_jpeg.data, data, size) != 0 ||
        g_forwarded != forwarded + 1)
        __builtin_trap();
    const version_t stamp = camera->liveview_stamp;
    grid_liveview_store(camera, data, size); // dropped: one frame per update
    if (!version_equal(camera->liveview_stamp, stamp) || g_forwarded != forwarded + 1)
        __builtin_trap();

    if (!small_enough(rig, data, size))
        return 0;
    for (int repaint = 0; repaint < 2; ++repaint)
    {
        TextureGrid* grid = grid_liveview_prepare(camera);
        const bool drawable = grid && grid_liveview_decode(camera);
        if (!drawable)
            continue;
        if (!grid->picture.data || grid->picture.width < 1 || grid->picture.height < 1)
            __builtin_trap();
        const version_t* shown = grid_liveview_decode_version(camera);
        if (!shown || shown->id != stamp.id || shown->version > stamp.version)
            __builtin_trap();
        if (!grid_liveview_histogram(camera))
            __builtin_trap();
    }
    return 0;
}
