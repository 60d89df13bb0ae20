// The application with its controller and cameras as the tick benchmarks
// run it (bench_app_logic, bench_mainwindow_window): a sandbox of folders,
// the four simulated cameras or responder cameras on the USB layer's
// loopback backend, connected, ticked as the 30 ms timer does and timed.
#pragma once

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

namespace lumivane_bench
{
using namespace orvo;
using clock_type = std::chrono::steady_clock;

inline bool quick()
{
    const char* value = std::getenv("LUMIVANE_BENCH_QUICK");
    return value && *value && *value != '0';
}

inline lumivane_node::ResponderCameras* responders = nullptr;

inline CameraDriver* responder_driver(CameraProcessor* processor)
{
    return responders ? responders->Driver(processor) : nullptr;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

inline int connected_cameras()
{
    int connected = 0;
    int present = 0;
    grid_camera_stats(connected, present);
    return connected;
}

// One application with its controller and cameras for one case: the four
// simulated cameras (0 responders) or that many responder cameras, on Qt's
// offscreen platform unless the case draws on the display, with the main
// window the factory makes (null: the core's empty window).
struct Rig
{
    mainwindow_factory_t factory = nullptr;
    bool onDisplay = false;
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
        if (onDisplay && std::getenv("DISPLAY"))
            unsetenv("QT_QPA_PLATFORM");
        else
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
        Lumivane::setMainWindowFactory(factory);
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
        Lumivane::setMainWindowFactory(nullptr);
        responders = nullptr;
        CameraProcessor::SetPTPDriverFactory(nullptr);
        cameras.reset();
        return ms;
    }
};

// The cases of a tick benchmark: the four simulated cameras (0 responders),
// 16 and 64 responder cameras, each idle and in a burst; one iteration each,
// timed on the wall clock.
inline void tick_cases(benchmark::internal::Benchmark* cases)
{
    cases->ArgNames({"responders", "burst"})
        ->Args({0, 0})
        ->Args({0, 1})
        ->Args({16, 0})
        ->Args({16, 1})
        ->Args({64, 0})
        ->Args({64, 1})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
} // namespace lumivane_bench
