// The controller's tick inside a running application (offscreen), beside
// the 30 ms tick period: p50 and p99 of one tick with the four simulated
// cameras and with 16 and 64 responder cameras on the USB layer's loopback
// backend, idle and while a burst of shots is saved; and the time the
// controller takes to stop (presets, database, "TCL", "CAMERA", "LOAD"),
// beside one 34 ms pass of each of its three threads. Goals: p99 under 5 ms,
// quit under 1 s. LUMIVANE_BENCH_QUICK=1 runs each case briefly.
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_selection.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_camera_samples.h"
#include "support/support_temp_dir.h"

#pragma push_macro("slots")
#undef slots
#include "node/node_cameras.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace orvo;
using clock_type = std::chrono::steady_clock;

namespace
{
bool quick()
{
    const char* value = std::getenv("LUMIVANE_BENCH_QUICK");
    return value && *value && *value != '0';
}

lumivane_node::ResponderCameras* responders = nullptr;

CameraDriver* responder_driver(CameraProcessor* processor)
{
    return responders ? responders->Driver(processor) : nullptr;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

int connected_cameras()
{
    int connected = 0;
    int present = 0;
    grid_camera_stats(connected, present);
    return connected;
}

// One application with its controller and cameras for one case.
struct Rig
{
    lumivane_test::TempDir dir;
    std::unique_ptr<lumivane_node::ResponderCameras> cameras;
    std::unique_ptr<Lumivane> app;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    std::vector<double> ticks_ms;

    bool Start(int responder_count)
    {
        const std::string root = dir.Path();
        for (const char* folder : {"home", "data", "config", "photos"})
            std::filesystem::create_directories(root + "/" + folder);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LUMIVANE_NO_DIALOGS", "1", 1);
        if (responder_count == 0)
        {
            if (!lumivane_test::WriteCameraSamples(root + "/samples", 4, 4))
                return false;
            testdriver_settings_t settings = testdriver_default_settings();
            settings.sample_folder = root + "/samples";
            testdriver_set_settings(settings);
            setenv(CAMERA_SIMULATED_ENVIRONMENT, "1", 1);
        }
        else
        {
            unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
            cameras = std::make_unique<lumivane_node::ResponderCameras>();
            lumivane_node::camera_group_t group;
            group.personality = "generic";
            group.count = responder_count;
            if (!cameras->Plug({group}, "B", 256 * 1024))
                return false;
            responders = cameras.get();
            CameraProcessor::SetPTPDriverFactory(responder_driver);
        }
        app = std::make_unique<Lumivane>(argc, argv);
        if (!app->initialise(argc, argv))
            return false;
        dirname_set(app->options.photo_path, string_make((root + "/photos").c_str()));
        app->options.auto_connect = true;
        app->options.support_ptp = responder_count > 0;
        app->options.support_canon_eos = false;
        app->options.enable_api = false;
        app->options.enable_network = false;
        stringbuffer_set(app->options.network_discovery_mode, "Manual");
        if (!app->start())
            return false;
        const int expected = responder_count > 0 ? responder_count : 4;
        const auto end = clock_type::now() + std::chrono::seconds(60);
        while (connected_cameras() < expected && clock_type::now() < end)
            Tick(false);
        return connected_cameras() == expected;
    }

    // One tick as the application's timer runs it, timed; then the rest of
    // the 30 ms period, as the event loop would wait.
    void Tick(bool record)
    {
        const auto begin = clock_type::now();
        app->handleUpdate();
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
        if (record)
            ticks_ms.push_back(ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double rest = APP_TICK_MILLISECONDS - ms;
        if (rest > 0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(rest));
    }

    void ShootAll()
    {
        gridcameraselection_t all;
        gridcameraselection_initialise(all);
        all.type = GRIDSELECTION_ALL;
        grid_shoot(all);
        gridcameraselection_release(all);
    }

    // The controller's stop, as the application's release runs it.
    double Quit()
    {
        const auto begin = clock_type::now();
        delete app->logic;
        app->logic = nullptr;
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
        app->release();
        app.reset();
        responders = nullptr;
        CameraProcessor::SetPTPDriverFactory(nullptr);
        cameras.reset();
        return ms;
    }
};

void BM_LogicTick(benchmark::State& state)
{
    const int responder_count = static_cast<int>(state.range(0));
    const bool burst = state.range(1) != 0;
    const int ticks = quick() ? 20 : 300;
    for (auto _ : state)
    {
        Rig rig;
        if (!rig.Start(responder_count))
        {
            state.SkipWithError("the cameras did not connect");
            return;
        }
        for (int i = 0; i < ticks; ++i)
        {
            // A burst: every camera shoots every 10 ticks (300 ms).
            if (burst && i % 10 == 0)
                rig.ShootAll();
            rig.Tick(true);
        }
        const double quit_ms = rig.Quit();
        state.counters["tick_p50_ms"] = percentile(rig.ticks_ms, 0.50);
        state.counters["tick_p99_ms"] = percentile(rig.ticks_ms, 0.99);
        state.counters["tick_max_ms"] = percentile(rig.ticks_ms, 1.0);
        state.counters["period_ms"] = APP_TICK_MILLISECONDS;
        state.counters["p99_of_period_pct"] = 100.0 * percentile(rig.ticks_ms, 0.99) / APP_TICK_MILLISECONDS;
        state.counters["quit_ms"] = quit_ms;
        // One 34 ms pass of each of "CAMERA", "LOAD" and "TCL".
        state.counters["passes_ms"] = 3 * 34.0;
    }
}
// cameras (0: the four simulated ones), burst
BENCHMARK(BM_LogicTick)
    ->ArgNames({"responders", "burst"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
