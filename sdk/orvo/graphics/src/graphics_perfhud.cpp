// The performance overlay: sample rings, the once-a-second figures and the
// drawing of graphs and text.
#include "orvo/graphics/graphics_perfhud.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_graph.h"

#include <cstring>

namespace orvo
{
namespace
{
// The comparison is strict, so at least 1000000 ticks pass between refreshes.
const u64 REFRESH_TICKS = 999999; // figures refresh once more than this has passed
const float GRAPH_LEFT = 10;
const float GRAPH_BOTTOM = 14;
const float GRAPH_HEIGHT = 42;
// One sample per four pixels of width.
const float SAMPLES_PER_PIXEL = 0.25f;

perfhud_ring_t empty_ring(timeunit_t unit)
{
    return perfhud_ring_t{unit, 0, 0, 0, nullptr, 0};
}

// Resets the ring and sets its start to now. If n is not positive or the allocation fails, samples
// stay null and size stays 0, and ring_measure and draw_ring then skip the ring.
void ring_allocate(perfhud_ring_t& ring, timeunit_t unit, int n, u64 now)
{
    ring = empty_ring(unit);
    ring.start = now;
    if (n <= 0)
        return;
    // Cleared, so a graph never shows memory that was not measured.
    ring.samples = static_cast<float*>(heap_alloc(sizeof(float) * static_cast<u64>(n), alignof(float), ORVO_HEAP_TAG));
    if (!ring.samples)
        return;
    std::memset(ring.samples, 0, sizeof(float) * static_cast<u64>(n));
    ring.size = static_cast<u64>(n);
}

void ring_release(perfhud_ring_t& ring)
{
    heap_free(ring.samples, ORVO_HEAP_TAG);
    ring = empty_ring(ring.unit);
}

// Measures the ticks since start and restarts start from now. The index advances before the write,
// so it always points at the newest sample. With size 4 and index 0, the first sample lands in
// slot 1, and filled stops growing at 4.
void ring_measure(perfhud_ring_t& ring)
{
    const u64 now = time_get_ticks();
    // A clock that went back (a replaced test clock) measures 0, not 2^64.
    const u64 delta = now > ring.start ? now - ring.start : 0;
    ring.start = now;
    // start is still updated when there is no storage, so a later measurement spans only one
    // interval.
    if (!ring.samples || ring.size == 0)
        return;
    ring.index = (ring.index + 1) % ring.size;
    ring.samples[ring.index] = time_compute_unitsf(delta, ring.unit);
    if (ring.filled < ring.size)
        ++ring.filled;
}

float ring_newest(const perfhud_ring_t& ring)
{
    // Returns 0 until the first measurement, which shows as 0 hz and 0 ms.
    return ring.samples && ring.filled ? ring.samples[ring.index] : 0.0f;
}

void draw_ring(GraphicsDevice& device, graph_t& graph, const perfhud_ring_t& ring, u64 count, bool reciprocal,
               float maximum, const rgba_t& colour)
{
    if (!ring.samples || ring.size == 0)
        return;
    graph.samples = ring.samples;
    graph.ring_size = ring.size;
    // Just past the newest sample, so that it is the last one drawn; only
    // samples measured so far.
    graph.position = (ring.index + 1) % ring.size;
    // Samples never measured are left out. With filled 3 and count 315, only 3 are drawn.
    graph.count = count < ring.filled ? count : ring.filled;
    graph.reciprocal = reciprocal;
    graph.maximum = maximum;
    graph.colour = colour;
    graph_draw(device, graph, GRAPH_LEFT, GRAPH_BOTTOM);
}
} // namespace

// Allocates nothing. Draw before Initialise only measures and logs, because the library flag is
// false.
PerfHud::PerfHud()
    : shown_frame_rate(0), shown_render_time(0), shown_update_time(0), checkpoint{0, 0}, refresh{0, 0},
      frame_ring(empty_ring(TIMEUNIT_SECONDS)), render_ring(empty_ring(TIMEUNIT_MILLISECONDS)),
      update_ring(empty_ring(TIMEUNIT_MILLISECONDS)), m_holds_libraries(false)
{
    stringbuffer_initialise(m_bytes);
}

PerfHud::~PerfHud()
{
    Release();
}

// Calls Release first, so a second Initialise frees the old rings and releases the libraries
// before taking them again. It returns true even when a ring allocation failed, leaving that ring
// empty.
bool PerfHud::Initialise(int n)
{
    Release();
    shown_frame_rate = 0;
    shown_render_time = 0;
    shown_update_time = 0;
    const u64 now = time_get_ticks();
    ring_allocate(frame_ring, TIMEUNIT_SECONDS, n, now);
    ring_allocate(render_ring, TIMEUNIT_MILLISECONDS, n, now);
    ring_allocate(update_ring, TIMEUNIT_MILLISECONDS, n, now);
    timer_start(checkpoint);
    timer_start(refresh);
    graph_library_initialise();
    debugfont_library_initialise();
    m_holds_libraries = true;
    return true;
}

// Can run more than once. The rings become empty, and the flag pairs each library release with
// exactly one initialise.
void PerfHud::Release()
{
    ring_release(frame_ring);
    ring_release(render_ring);
    ring_release(update_ring);
    stringbuffer_release(m_bytes);
    if (m_holds_libraries)
    {
        debugfont_library_release();
        graph_library_release();
        m_holds_libraries = false;
    }
}

void PerfHud::UpdateBegin()
{
    // Overwrites the start that UpdateEnd left, so the sample covers only Begin to End, not the
    // time since the last update.
    update_ring.start = time_get_ticks();
}

void PerfHud::UpdateEnd()
{
    ring_measure(update_ring);
}

void PerfHud::DrawBegin()
{
    // Same pairing as UpdateBegin, for drawing.
    render_ring.start = time_get_ticks();
}

void PerfHud::DrawEnd()
{
    ring_measure(render_ring);
}

void PerfHud::CheckPoint()
{
    timer_start(checkpoint);
}

void PerfHud::Draw(GraphicsDevice& device)
{
    // The frame ring measures the time between successive Draw calls, so Draw is expected once per
    // frame.
    ring_measure(frame_ring);
    if (timer_elapsed(refresh) > REFRESH_TICKS)
    {
        timer_start(refresh);
        const float interval = ring_newest(frame_ring);
        // A newest interval of 0.016 s shows 62.5 hz. An interval of 0 shows 0 rather than
        // dividing by zero.
        shown_frame_rate = interval > 0 ? 1.0f / interval : 0.0f;
        shown_render_time = ring_newest(render_ring);
        shown_update_time = ring_newest(update_ring);
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_GENERAL, "FPS:         %.2f hz", static_cast<double>(shown_frame_rate));
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_GENERAL, "Update time: %.2f ms",
                   static_cast<double>(shown_update_time));
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_GENERAL, "Render time: %.2f ms",
                   static_cast<double>(shown_render_time));
    }
    if (!m_holds_libraries)
        return; // never initialised: nothing to draw with

    graph_t graph;
    graph_clear(graph);
    graph.samples = nullptr;
    graph.ring_size = 0;
    const int render_width = device.state.render_size[0];
    // Leaves a 10-pixel margin on each side. A 1280-pixel render gives 1260, and the 0.25 factor
    // then draws 315 samples.
    const float width = render_width > 20 ? static_cast<float>(render_width - 20) : 0.0f;
    graph.shape.width = width;
    graph.shape.height = GRAPH_HEIGHT;
    const u64 count = static_cast<u64>(width * SAMPLES_PER_PIXEL);
    // The frame ring holds seconds: its reciprocal is the frame rate.
    draw_ring(device, graph, frame_ring, count, true, PERFHUD_FRAME_RATE_MAXIMUM, rgba_t{0, 1, 1, 1});
    draw_ring(device, graph, update_ring, count, false, PERFHUD_TIME_MAXIMUM_MS, rgba_t{1, 1, 0, 1});
    draw_ring(device, graph, render_ring, count, false, PERFHUD_TIME_MAXIMUM_MS, rgba_t{0, 1, 0, 1});

    // Copied before the counters are zeroed below.
    const opengl_statistics_t statistics = device.statistics;
    debugfont_set_colour(rgba_t{0, 1, 0, 1});
    debugfont_drawf(device, 10, 14, "Render time: %.2fms", static_cast<double>(shown_render_time));
    debugfont_set_colour(rgba_t{1, 1, 0, 1});
    debugfont_drawf(device, 10, 28, "Update time: %.2fms", static_cast<double>(shown_update_time));
    debugfont_set_colour(rgba_t{0, 1, 1, 1});
    debugfont_drawf(device, 10, 42, "FPS:         %.2fhz", static_cast<double>(shown_frame_rate));
    debugfont_set_colour(rgba_t{1, 1, 1, 1});
    debugfont_drawf(device, 10, 56, "Time:        %.3fs",
                    static_cast<double>(time_compute_unitsf(timer_elapsed(checkpoint), TIMEUNIT_SECONDS)));
    // m_bytes is reused for each byte figure, so each one is drawn before the next print
    // overwrites it.
    stringbuffer_print_num_bytes(m_bytes, statistics.used_bytes);
    debugfont_drawf(device, 10, 70, "Bandwidth:   %s", m_bytes.str);
    stringbuffer_print_num_bytes(m_bytes, statistics.uploaded_bytes);
    debugfont_drawf(device, 10, 84, "Uploads:     %s", m_bytes.str);
    debugfont_drawf(device, 10, 98, "Primitives:  %u", static_cast<unsigned>(statistics.primitives));
    debugfont_drawf(device, 10, 112, "Draws:       %u", static_cast<unsigned>(statistics.draws));

    // Zeroed on every Draw, so the figures shown count one frame. state_changes is cleared as
    // well, though it is not shown.
    device.statistics.draws = 0;
    device.statistics.primitives = 0;
    device.statistics.uploaded_bytes = 0;
    device.statistics.used_bytes = 0;
    device.statistics.state_changes = 0;
}
} // namespace orvo
