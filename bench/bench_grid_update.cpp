// The grid's tick with a large rig: grid_update over a data surface of 200
// connected cameras (each with eleven property ranges) and 50,000 photos, all
// mirrored already, with three other nodes linked. Two rows:
//  - steady: nothing changed since the last tick (the usual case);
//  - one camera changing per tick (its battery level): the change is merged,
//    told to an observer and sent to the three nodes as a CameraUpdatedMsg.
// Each prints its mean beside the application's 30 ms tick (counter
// tick_pct: the share of the tick it takes; goal: under 1 ms, 3.3 %). The
// surface is filled directly, as the camera layer's events would fill it.
// LUMIVANE_BENCH_QUICK=1 keeps to 20 cameras and 5,000 photos.
#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_device.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_update.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace orvo;

namespace
{
const double TICK_US = 30000.0;

bool quick_mode()
{
    return std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
}

int num_cameras()
{
    return quick_mode() ? 20 : 200;
}

int num_photos()
{
    return quick_mode() ? 5000 : 50000;
}

void discard(const string_t&, void*) {}
void no_send(gridnode_t*, const msg_t*) {}

void set_text(stringid_t& id, const char* format, int number)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, number);
    camera_text_set(id, string_make(text));
}

// The rig, built once: the surface as the camera layer's events fill it and
// the grid mirroring it.
struct Rig
{
    CameraDataSurface* surface = nullptr;
    gridclient_t observer;
    u64 told = 0;
    int remote_links = 0;

    Rig()
    {
        log_open();
        log_set_handler(discard, nullptr);
        surface = new CameraDataSurface("Bench surface");
        for (int i = 0; i < num_cameras(); ++i)
        {
            camera_t* camera = surface->AddCamera(i);
            camera->id = cameraid_t{i, i};
            camera_text_set(camera->make, string_make("Canon"));
            camera_text_set(camera->model, string_make("EOS R5"));
            set_text(camera->serial, "%06d", i);
            set_text(camera->name, "Camera %d", i);
            camera->valid = true;
            camera->connected = true;
            camera->battery = 0.8f;
            camera->liveview_supported = true;
            camera->name_changes = 1;
            camera->liveview_changes = 1;
            CameraSettings& settings = *surface->GetSettings().data[i];
            for (u32 type = 0; type < CameraProperty::MirrorLockup; ++type)
            {
                const CameraProperty::Type t = static_cast<CameraProperty::Type>(type);
                for (int v = 0; v < 8; ++v)
                {
                    char name[32];
                    std::snprintf(name, sizeof(name), "value %u.%d", type, v);
                    settings.AddValue(t, v, string_make(name));
                }
                CameraProperty& property = settings.GetProperty(t);
                property.value = 3;
                property.supported = true;
                property.value_version = 1;
                property.range_version = 1;
            }
        }
        for (int i = 0; i < num_photos(); ++i)
        {
            photo_t* photo = surface->AddPhoto(i);
            photo->index = i;
            photo->owner = cameraid_t{i % num_cameras(), i % num_cameras()};
            set_text(photo->uuid, "6b1f0000-0000-4000-8000-%012d", i);
            set_text(photo->name, "LVP_%05d.JPG", i);
            set_text(photo->camera_file_name, "IMG_%05d.JPG", i);
            set_text(photo->path, "/srv/photos/LVP_%05d.JPG", i);
            photo->downloaded = true;
            photo->sequence = i;
            photo->batch = 1;
            photo->size = 25 << 20;
        }

        grid_initialise();
        grid_set_datasurface(*surface);
        gridclient_initialise(observer, this);
        observer.camera_updated = [](void* user, gridcamera_t*, gridclient_t*) { ++static_cast<Rig*>(user)->told; };
        for (const char* key : {"198.51.100.2", "198.51.100.3", "198.51.100.4"})
        {
            gridnode_t* node = grid_find_node(string_make(key));
            gridnode_connect(node, no_send, nullptr, this, string_make(key));
            node->status = GRIDNODE_STATUS_READY;
        }
        grid_update(); // mirrors everything once
        grid_update();
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void report(benchmark::State& state, double seconds)
{
    const double mean_us = state.iterations() ? seconds * 1e6 / double(state.iterations()) : 0.0;
    state.counters["cameras"] = num_cameras();
    state.counters["photos"] = static_cast<double>(grid_num_photos());
    state.counters["us_per_tick"] = mean_us;
    state.counters["tick_pct"] = 100.0 * mean_us / TICK_US;
}

void BM_GridUpdate_Steady(benchmark::State& state)
{
    Rig& r = rig();
    (void)r;
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
        grid_update();
    report(state, double(timer_elapsed(timer)) / 1e6);
}
BENCHMARK(BM_GridUpdate_Steady)->Unit(benchmark::kMicrosecond);

void BM_GridUpdate_OneCameraChanging(benchmark::State& state)
{
    Rig& r = rig();
    const vector_t<camera_t>& cameras = r.surface->GetCameras();
    u64 next = 0;
    const u64 told = r.told;
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
    {
        camera_t& camera = cameras.data[next++ % cameras.count];
        camera.battery = camera.battery > 0.5f ? 0.4f : 0.8f;
        grid_update();
    }
    report(state, double(timer_elapsed(timer)) / 1e6);
    if (r.told - told != static_cast<u64>(state.iterations()))
        state.SkipWithError("a change was not told exactly once");
}
BENCHMARK(BM_GridUpdate_OneCameraChanging)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
