// Firing together, against 150 simulated cameras on a real "CAMERA" thread
// (each focus holding its camera 0.3 s), the grid on this thread ticking
// every 30 ms:
// - BM_FiringSpread: a shot of all 150 cameras asked by the window, another
//   computer (naming each camera, or their group) and a program of the
//   external API. spread_ms is the time between the first and the last of
//   its 150 TakePhoto requests reaching the camera layer, asked_to_last_ms
//   from the start of the message's handling to the last; beside the same
//   run's window shot (window_spread_ms), the reference.
// - BM_ShotBesideSlowWork: one or five computers ask focus of every camera
//   and live view without pause while a healthy computer shoots one camera
//   twice a second: shot_p50_ms and shot_max_ms from its message to its
//   TakePhoto reaching the camera layer, beside the same run's shots with no
//   slow work asked (shot_idle_ms).
// LUMIVANE_BENCH_QUICK=1 shortens the runs.
#include "bench_camera_rig.h"
#include "bench_reference_files.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_sender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace orvo;
using bench_reference::quick_mode;

namespace
{
const int RIG = 150;
const u64 TICK_US = 30000;
const u64 FOCUS_US = 300000;

// The camera processor noting when the shots reach it: the first and the
// last since the count was cleared, and the shot of the watched camera.
class FiringProcessor : public CameraProcessor
{
public:
    void ReceiveRequest(const Message& message) override
    {
        i32 type = -1;
        cameraid_t camera{CAMERAID_NONE, 0};
        if (camerarequest_get_int(message, CAMERAFIELD_REQUEST, type) && type == CameraRequest::TakePhoto)
        {
            const u64 now = time_get_ticks();
            u64 expected = 0;
            first_at.compare_exchange_strong(expected, now);
            last_at = now;
            ++shots;
            if (camerarequest_get_camera(message, camera) && camera.index == watched.load())
                watched_at = now;
        }
        CameraProcessor::ReceiveRequest(message);
    }
    void Clear()
    {
        first_at = 0;
        last_at = 0;
        shots = 0;
    }
    std::atomic<u64> first_at{0};
    std::atomic<u64> last_at{0};
    std::atomic<u64> shots{0};
    std::atomic<i64> watched{-1};
    std::atomic<u64> watched_at{0};
};

using Rig = bench_camera_rig::Rig<FiringProcessor>;

// What the grid sends the extra computers and the API's node goes nowhere.
void drop(gridnode_t*, const msg_t*)
{
}

// The external API's node, linked as the API links it: its programs' road.
gridnode_t* api_node()
{
    gridnode_t* api = grid_find_node(string_make(GRIDNODE_API_KEY));
    if (api && !api->send)
    {
        gridnode_connect(api, drop, nullptr, nullptr, string_make("api"));
        gridnode_set_private(api);
    }
    return api;
}

Rig* rig(benchmark::State& state)
{
    static Rig instance(RIG, FOCUS_US);
    if (instance.ready)
        return &instance;
    state.SkipWithError("the camera rig did not start");
    return nullptr;
}

enum road_t
{
    ROAD_WINDOW,
    ROAD_COMPUTER,
    ROAD_GROUP,
    ROAD_PROGRAM,
};

// Every camera of the rig, named one by one or as the group "Rig".
void select_rig(Rig& r, gridcameraselection_t& selection, bool group)
{
    gridcameraselection_initialise(selection);
    selection.type = group ? GRIDSELECTION_GROUP : GRIDSELECTION_MULTIPLE;
    stringbuffer_set(selection.group, string_make("Rig"));
    for (int i = 0; i < RIG; ++i)
    {
        gridcamera_t* camera = r.Camera(u64(i));
        if (!camera)
            continue;
        stringbuffer_set(camera->group, string_make("Rig"));
        vector_insert(selection.cameras, camera);
    }
}

// Shoots the rig from the road; the spread of its arrival and the time from
// asking to the last, in milliseconds (-1 when not all arrived).
void shoot(Rig& r, road_t road, double& spread_ms, double& last_ms)
{
    gridcameraselection_t selection;
    select_rig(r, selection, road == ROAD_GROUP);
    // Nothing of an earlier shot in the camera layer's line.
    r.Until([&] {
        grid_update();
        return gridrequest_stats().unanswered == 0;
    });
    r.processor->Clear();
    const u64 asked = time_get_ticks();
    if (road == ROAD_WINDOW)
        grid_shoot(selection);
    else
    {
        // The message last: finding the API's node may build others in the
        // grid's one builder.
        gridnode_t* api = road == ROAD_PROGRAM ? api_node() : nullptr;
        msg_t* msg = gridmsg_shoot_request(selection);
        if (road == ROAD_PROGRAM && api)
            gridsender_set_program(api, "bench", 5);
        if (msg)
            gridmsg_handle(road == ROAD_PROGRAM && api ? api : r.flooder.node, msg);
        gridsender_set_program(nullptr, nullptr, 0);
    }
    gridcameraselection_release(selection);
    const bool arrived = r.Until([&] { return r.processor->shots.load() >= u64(RIG); });
    spread_ms = arrived ? double(r.processor->last_at.load() - r.processor->first_at.load()) / 1000.0 : -1.0;
    last_ms = arrived ? double(r.processor->last_at.load() - asked) / 1000.0 : -1.0;
}

void BM_FiringSpread(benchmark::State& state)
{
    Rig* r = rig(state);
    if (!r)
        return;
    const road_t road = road_t(state.range(0));
    for (auto _ : state)
    {
        double window_spread = 0.0;
        double window_last = 0.0;
        double spread = 0.0;
        double last = 0.0;
        shoot(*r, ROAD_WINDOW, window_spread, window_last);
        shoot(*r, road, spread, last);
        state.counters["spread_ms"] = spread;
        state.counters["asked_to_last_ms"] = last;
        state.counters["window_spread_ms"] = window_spread;
        state.counters["cameras"] = RIG;
    }
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// Ticks for the time given: the slow senders' focus of every camera and
// live view of the last one each tick, the healthy computer's shot of the
// second camera every 500 ms, timed from its message to its arrival.
std::vector<double> run_ticks(Rig& r, const std::vector<gridnode_t*>& slow_senders, double seconds)
{
    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    gridcameraselection_t second;
    gridcameraselection_initialise(second);
    second.type = GRIDSELECTION_SINGLE;
    second.camera = r.Camera(1);
    gridcameraselection_t last;
    gridcameraselection_initialise(last);
    last.type = GRIDSELECTION_SINGLE;
    last.camera = r.Camera(u64(RIG - 1));
    r.processor->watched = second.camera ? second.camera->local_id.index : -1;
    std::vector<double> shots_ms;
    const u64 end = time_get_ticks() + u64(seconds * 1e6);
    u64 next_shot = time_get_ticks();
    u64 asked_at = 0;
    u32 tick_number = 0;
    while (time_get_ticks() < end)
    {
        const u64 tick = time_get_ticks();
        r.queue.Pump();
        for (gridnode_t* sender : slow_senders)
        {
            if (msg_t* msg = gridmsg_autofocus_request(all))
                gridmsg_handle(sender, msg);
            if (msg_t* msg = gridmsg_enable_liveview_request(last, tick_number % 2 == 0))
                gridmsg_handle(sender, msg);
        }
        if (asked_at && r.processor->watched_at.load() >= asked_at)
        {
            shots_ms.push_back(double(r.processor->watched_at.load() - asked_at) / 1000.0);
            asked_at = 0;
        }
        if (!asked_at && tick >= next_shot)
        {
            const u64 asking = time_get_ticks();
            if (msg_t* msg = gridmsg_shoot_request(second))
                gridmsg_handle(r.healthy.node, msg);
            asked_at = asking;
            next_shot = tick + 500000;
        }
        grid_update();
        ++tick_number;
        const u64 spent = time_get_ticks() - tick;
        if (spent < TICK_US)
            thread_sleep(TICK_US - spent, TIMEUNIT_MICROSECONDS);
    }
    gridcameraselection_release(all);
    gridcameraselection_release(second);
    gridcameraselection_release(last);
    return shots_ms;
}

void BM_ShotBesideSlowWork(benchmark::State& state)
{
    Rig* r = rig(state);
    if (!r)
        return;
    std::vector<gridnode_t*> senders = {r->flooder.node};
    for (int i = 1; i < state.range(0); ++i)
    {
        gridnode_t* node = grid_find_node(string_make(("198.51.100." + std::to_string(40 + i)).c_str()));
        if (node)
        {
            gridnode_connect(node, drop, nullptr, nullptr, string_make("tcp://bench"));
            node->status = GRIDNODE_STATUS_READY;
            senders.push_back(node);
        }
    }
    const double seconds = quick_mode() ? 2.0 : 20.0;
    for (auto _ : state)
    {
        const std::vector<double> idle = run_ticks(*r, {}, quick_mode() ? 1.0 : 4.0);
        const std::vector<double> busy = run_ticks(*r, senders, seconds);
        state.counters["shot_idle_ms"] = percentile(idle, 1.0);
        state.counters["shot_p50_ms"] = percentile(busy, 0.5);
        state.counters["shot_max_ms"] = percentile(busy, 1.0);
        state.counters["shots"] = double(busy.size());
        state.counters["slow_senders"] = double(senders.size());
        state.counters["slow_waiting"] = double(gridrequest_stats().slow_waiting);
    }
}
} // namespace

BENCHMARK(BM_FiringSpread)->Arg(ROAD_WINDOW)->Arg(ROAD_COMPUTER)->Arg(ROAD_GROUP)->Arg(ROAD_PROGRAM)->Iterations(1);
BENCHMARK(BM_ShotBesideSlowWork)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
