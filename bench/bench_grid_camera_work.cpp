// A linked computer that asks this computer's cameras for work without
// pause, against the four simulated cameras on a real "CAMERA" thread: the
// grid on this thread ticks every 30 ms, takes the flooding computer's
// messages for 8 ms a tick (as its read does), and a healthy computer asks
// for a shot of another camera twice a second. Per kind of flood (options,
// renames of a camera, shots):
// - rss_idle_mb, rss_max_mb, rss_growth_mb: the process's memory before and
//   at its largest during the flood, beside a bound of 100 MB (bound_mb);
// - shot_idle_ms (the same run's reference: shots before the flood) and
//   shot_max_ms, shot_p50_ms: from the healthy computer's answer to its
//   TakePhoto reaching the camera layer, beside the goal of a second;
// - asked_per_s, carried_per_s: the flood's requests and those the camera
//   layer took, refused and coalesced ones, and updates_per_s: the camera
//   updates the third computer was sent;
// - backlog_s: how long after the flood the camera layer still had its work;
// - photos_made: the photos the flood's shots took, which stay as every
//   photo does (the memory they hold is no waiting work).
// The flood lasts 30 s (LUMIVANE_BENCH_QUICK=1: 2 s).
#include "bench_camera_rig.h"
#include "bench_reference_files.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_read_budget.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvo;
using bench_reference::quick_mode;

namespace
{
const u64 TICK_US = 30000;
const u64 READ_US = 8000;
const double BOUND_MB = 100.0;

// The camera processor noting when each request reaches it, and when a
// TakePhoto of the healthy computer's camera did.
class TimingProcessor : public CameraProcessor
{
public:
    void ReceiveRequest(const Message& message) override
    {
        ++received;
        i32 type = -1;
        cameraid_t camera{CAMERAID_NONE, 0};
        if (camerarequest_get_int(message, CAMERAFIELD_REQUEST, type) && type == CameraRequest::TakePhoto &&
            camerarequest_get_camera(message, camera) && camera.index == watched.load())
            shot_at = time_get_ticks();
        last_at = time_get_ticks();
        CameraProcessor::ReceiveRequest(message);
    }
    std::atomic<u64> received{0};
    std::atomic<u64> shot_at{0};
    std::atomic<u64> last_at{0};
    std::atomic<i64> watched{-1};
};

using Rig = bench_camera_rig::Rig<TimingProcessor>;

Rig* rig(benchmark::State& state)
{
    static Rig instance;
    if (instance.ready)
        return &instance;
    state.SkipWithError("the camera rig did not start");
    return nullptr;
}

enum flood_t
{
    FLOOD_OPTIONS,
    FLOOD_RENAMES,
    FLOOD_SHOTS,
};

// One phase of ticks: the flooder's messages for the read budget of each
// tick (none when idle), the healthy shot every 500 ms, timed from its
// answer to its arrival at the camera layer.
struct Phase
{
    std::vector<double> shots_ms;
    double rss_max = 0.0;
    u64 asked = 0;
    u64 refused_shots = 0;
};

void run_phase(Rig& r, flood_t kind, bool flood, double seconds, Phase& phase)
{
    gridcameraselection_t first;
    gridcameraselection_initialise(first);
    first.type = GRIDSELECTION_SINGLE;
    first.camera = r.Camera(0);
    gridcameraselection_t second;
    gridcameraselection_initialise(second);
    second.type = GRIDSELECTION_SINGLE;
    second.camera = r.Camera(1);
    r.processor->watched = second.camera ? second.camera->local_id.index : -1;
    gridoptions_t options = {};
    stringbuffer_set(options.filename_expression, string_make("%B-%S"));
    options.generate_filename = true;
    const u64 end = time_get_ticks() + u64(seconds * 1e6);
    u64 next_shot = time_get_ticks();
    u64 asked_at = 0;
    u32 n = 0;
    while (time_get_ticks() < end)
    {
        const u64 tick = time_get_ticks();
        r.queue.Pump();
        if (flood)
        {
            gridreadbudget_t budget;
            gridreadbudget_begin(budget, READ_US, 4096);
            while (gridreadbudget_more(budget))
            {
                gridreadbudget_took(budget);
                msg_t* msg = nullptr;
                const std::string name = "Front " + std::to_string(++n);
                if (kind == FLOOD_OPTIONS)
                {
                    options.liveview_data_limit = i32(n);
                    msg = gridmsg_set_options_request(&options);
                }
                else if (kind == FLOOD_RENAMES)
                    msg = gridmsg_rename_camera_request(first.camera, string_make(name.c_str()));
                else
                    msg = gridmsg_shoot_request(first);
                if (!msg)
                    break;
                gridmsg_handle(r.flooder.node, msg);
                ++phase.asked;
            }
        }
        if (asked_at && r.processor->shot_at.load() >= asked_at)
        {
            phase.shots_ms.push_back(double(r.processor->shot_at.load() - asked_at) / 1000.0);
            asked_at = 0;
        }
        if (!asked_at && tick >= next_shot)
        {
            // Timed from the start of its handling: the camera thread may
            // take the request before the answer is written.
            const u64 asking = time_get_ticks();
            msg_t* msg = gridmsg_shoot_request(second);
            grid.request_refused = false;
            if (msg)
                gridmsg_handle(r.healthy.node, msg);
            if (msg && !grid.request_refused)
                asked_at = asking;
            else
                ++phase.refused_shots;
            next_shot = tick + 500000;
        }
        grid_update();
        phase.rss_max = std::max(phase.rss_max, bench_reference::resident_mb());
        const u64 spent = time_get_ticks() - tick;
        if (spent < TICK_US)
            thread_sleep(TICK_US - spent, TIMEUNIT_MICROSECONDS);
    }
    stringbuffer_release(options.filename_expression);
    gridcameraselection_release(first);
    gridcameraselection_release(second);
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

void BM_CameraWorkFlood(benchmark::State& state)
{
    Rig* r = rig(state);
    if (!r)
        return;
    const flood_t kind = flood_t(state.range(0));
    const double seconds = quick_mode() ? 2.0 : 30.0;
    for (auto _ : state)
    {
        Phase idle;
        run_phase(*r, kind, false, quick_mode() ? 1.0 : 3.0, idle);
        const gridrequest_stats_t before = gridrequest_stats();
        const u64 updates_before = r->healthy.camera_updates;
        const u64 photos_before = grid_num_photos();
        Phase flood;
        flood.rss_max = idle.rss_max;
        run_phase(*r, kind, true, seconds, flood);
        const gridrequest_stats_t after = gridrequest_stats();
        // How long the camera layer still had the flood's work.
        const u64 ended = time_get_ticks();
        r->Until([&] {
            grid_update();
            const gridrequest_stats_t now = gridrequest_stats();
            return now.unanswered == 0 && now.waiting == 0 && now.queued == 0;
        });
        state.SetIterationTime(seconds);
        state.counters["rss_idle_mb"] = idle.rss_max;
        state.counters["rss_max_mb"] = flood.rss_max;
        state.counters["rss_growth_mb"] = flood.rss_max - idle.rss_max;
        state.counters["bound_mb"] = BOUND_MB;
        state.counters["shot_idle_ms"] = percentile(idle.shots_ms, 1.0);
        state.counters["shot_p50_ms"] = percentile(flood.shots_ms, 0.5);
        state.counters["shot_max_ms"] = percentile(flood.shots_ms, 1.0);
        state.counters["shots"] = double(flood.shots_ms.size());
        state.counters["shots_refused"] = double(flood.refused_shots);
        // The photos the flood's own shots took stay, as every photo does.
        state.counters["photos_made"] = double(grid_num_photos() - photos_before);
        state.counters["goal_ms"] = 1000.0;
        state.counters["asked_per_s"] = double(flood.asked) / seconds;
        state.counters["carried_per_s"] = double(after.sent - before.sent) / seconds;
        state.counters["refused"] = double(after.refused - before.refused);
        state.counters["coalesced"] = double(after.coalesced - before.coalesced);
        state.counters["updates_per_s"] = double(r->healthy.camera_updates - updates_before) / seconds;
        state.counters["backlog_s"] = double(time_get_ticks() - ended) / 1e6;
    }
}
} // namespace

BENCHMARK(BM_CameraWorkFlood)
    ->Arg(FLOOD_OPTIONS)
    ->Arg(FLOOD_RENAMES)
    ->Arg(FLOOD_SHOTS)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
