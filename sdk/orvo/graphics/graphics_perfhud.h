// The performance overlay of an OpenGL view: rings of frame intervals,
// render times and update times, figures refreshed once a second, and a
// drawing of three graphs and eight lines of debug text (with the device's
// statistics, which it then sets to 0). Each view owns one. While
// initialised it holds the graph and debug-font libraries it draws with.
// The interface (OpenGL) thread only.
#pragma once

#include "orvo/core/core_time.h"

namespace orvo
{
class GraphicsDevice;

// A ring of measurements in one unit.
struct perfhud_ring_t
{
    timeunit_t unit;
    u64 index;   // of the newest sample
    u64 size;    // samples the ring holds; 0: no ring
    u64 start;   // tick the running measurement began, microseconds
    float* samples; // size entries, 0 until measured
    u64 filled;  // samples measured so far, at most size
};

// The GL view's ring size.
const int PERFHUD_RING_SIZE = 1000;
// The frame graph plots frames per second up to this rate at its top.
const float PERFHUD_FRAME_RATE_MAXIMUM = 60.0f;
// The update and render graphs plot milliseconds up to this at their top.
const float PERFHUD_TIME_MAXIMUM_MS = 50.0f;

class PerfHud
{
public:
    // Shown figures 0, no rings.
    PerfHud();
    ~PerfHud();
    PerfHud(const PerfHud&) = delete;
    PerfHud& operator=(const PerfHud&) = delete;

    // Rings of n samples each (frames in seconds, render and update in
    // milliseconds), every clock starting now, and references on the graph
    // and debug-font libraries. Always true: a ring that cannot be allocated
    // (logged) is left without samples and its graph is not drawn.
    bool Initialise(int n);
    // Frees the rings and drops the library references. Safe twice.
    void Release();

    // One measurement of the update ring (the application's tick).
    void UpdateBegin();
    void UpdateEnd();
    // One measurement of the render ring (the view's painting).
    void DrawBegin();
    void DrawEnd();
    // Restarts the "Time" figure.
    void CheckPoint();
    // Measures the frame interval, refreshes the shown figures once a second,
    // draws the graphs and text in the device's current frame and sets the
    // device's draw, primitive and byte counts to 0.
    void Draw(GraphicsDevice& device);

    float shown_frame_rate;  // Hz
    float shown_render_time; // ms
    float shown_update_time; // ms
    timer_t checkpoint;
    timer_t refresh;
    perfhud_ring_t frame_ring;
    perfhud_ring_t render_ring;
    perfhud_ring_t update_ring;

private:
    bool m_holds_libraries;
    stringbuffer_t m_bytes; // a byte count as text, kept between draws
};
} // namespace orvo
