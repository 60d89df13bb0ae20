// The live-view frame store's work for one new frame of one camera, as the
// tick and the repaint do it: a new update, the store's copy, prepare,
// decode into the texture grid, and the histogram with its mesh. Beside it,
// on the very same JPEG file, tjbench's in-memory decompression into RGB
// rows (the reference; goal: within 1.25x). Frames of 1056 x 704 and
// 1920 x 1280 (common live-view sizes), written by libjpeg at start.
// Counters: x_reference (ours / tjbench), decode_ms and histogram_ms (the
// two halves of our figure), and how many cameras at 25 fps the interface
// thread could serve: a camera brings 0.75 frames per 30 ms tick on
// average (cameras_25fps), and at most one per tick (cameras_worst_tick).
// LUMIVANE_BENCH_QUICK=1 makes tjbench measure briefly.
#include "bench_tjbench.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_writers.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

using namespace orvo;
using lumivane_test::Bytes;

namespace
{
const double TICK_SECONDS = 0.030;
const double CAMERA_FPS = 25.0;

bool quick_mode()
{
    return std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
}

void discard(const string_t&, void*) {}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The grid with one camera, and the frames by size, each also a file for
// tjbench.
struct Rig
{
    lumivane_test::TempDir folder;
    gridcamera_t* camera = nullptr;
    std::map<int, Bytes> frames;
    std::map<int, std::string> paths;
    std::map<int, double> tjbench; // seconds per frame

    Rig()
    {
        log_open();
        log_set_handler(discard, nullptr);
        if (!grid_initialise())
            return;
        camera = grid_find_camera(string_make("Canon|EOS R5|000101"));
    }
    const Bytes& Frame(int width, int height)
    {
        Bytes& frame = frames[width];
        if (frame.empty())
        {
            frame = lumivane_test::WriteJpeg(width, height, 3, 90);
            paths[width] = folder.File("frame_" + std::to_string(width) + ".jpg");
            lumivane_test::SaveBytes(paths[width], frame);
        }
        return frame;
    }
};

Rig& rig()
{
    static Rig* instance = new Rig();
    return *instance;
}

void BM_Reference_tjbench(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    rig().Frame(width, static_cast<int>(state.range(1)));
    double total = 0.0;
    for (auto _ : state)
    {
        const double seconds = bench_reference::tjbench_decode_seconds(rig().paths[width], quick_mode());
        if (seconds <= 0.0)
        {
            state.SkipWithError("tjbench did not run (package libjpeg-turbo-progs)");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    rig().tjbench[width] = total / static_cast<double>(state.iterations());
}

// One frame through the store; false when it did not end in a drawable frame
// with its histogram mesh.
bool one_frame(gridcamera_t* camera, const Bytes& frame, double& decode, double& histogram)
{
    const auto start = std::chrono::steady_clock::now();
    grid_liveview_update();
    grid_liveview_store(camera, frame.data(), frame.size());
    TextureGrid* grid = grid_liveview_prepare(camera);
    const bool decoded = grid && grid_liveview_decode(camera);
    const auto measured = std::chrono::steady_clock::now();
    histogram_mesh_t* mesh = grid_liveview_histogram(camera);
    benchmark::DoNotOptimize(mesh);
    decode = std::chrono::duration<double>(measured - start).count();
    histogram = seconds_since(measured);
    return decoded && mesh;
}

void BM_Liveview_PrepareDecodeHistogram(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const Bytes& frame = rig().Frame(width, static_cast<int>(state.range(1)));
    gridcamera_t* camera = rig().camera;
    double decode = 0.0;
    double histogram = 0.0;
    // Both slots sized and their pages touched first, as after the first two
    // frames of a camera in the program.
    for (int i = 0; i < 2; ++i)
        if (!camera || !one_frame(camera, frame, decode, histogram))
        {
            state.SkipWithError("the frame did not decode");
            return;
        }
    double decode_total = 0.0;
    double histogram_total = 0.0;
    for (auto _ : state)
    {
        if (!one_frame(camera, frame, decode, histogram))
        {
            state.SkipWithError("the frame did not decode");
            return;
        }
        state.SetIterationTime(decode + histogram);
        decode_total += decode;
        histogram_total += histogram;
    }
    const double n = static_cast<double>(state.iterations());
    const double per_frame = (decode_total + histogram_total) / n;
    state.counters["decode_ms"] = decode_total / n * 1000.0;
    state.counters["histogram_ms"] = histogram_total / n * 1000.0;
    const double frames_per_camera_and_tick = CAMERA_FPS * TICK_SECONDS;
    state.counters["cameras_25fps"] = std::floor(TICK_SECONDS / (frames_per_camera_and_tick * per_frame));
    state.counters["cameras_worst_tick"] = std::floor(TICK_SECONDS / per_frame);
    const double reference = rig().tjbench[width];
    if (reference > 0.0)
    {
        state.counters["tjbench_ms"] = reference * 1000.0;
        state.counters["x_reference"] = per_frame / reference;
    }
}
} // namespace

// Each reference runs just before our figure for the same frame, so the
// ratio compares one moment of the machine. One tjbench run averages over a
// second of its own; three runs are enough.
BENCHMARK(BM_Reference_tjbench)->Args({1056, 704})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Liveview_PrepareDecodeHistogram)->Args({1056, 704})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_tjbench)->Args({1920, 1280})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Liveview_PrepareDecodeHistogram)->Args({1920, 1280})->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
