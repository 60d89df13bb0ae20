// The program as the display benchmarks run it: Canon EOS responder cameras
// on the USB layer's loopback backend, each shooting a given photo (saved,
// and decoded by the "LOAD" thread when a view asks for it) and streaming a
// 1024 x 680 live view, the program started in a temporary HOME with every
// camera connected, and its 30 ms tick run and timed as its timer would run
// it. What each benchmark shows of it (a display, the tile strip) is its own.
// LUMIVANE_BENCH_QUICK=1 shoots 600 x 400 photos instead of 6000 x 4000;
// a benchmark may ask for a photo size of its own.
#pragma once

#include "app/app_lumivane.h"
#include "display/display_shown_photos.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_selection.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_writers.h"
#include "support/support_temp_dir.h"

#pragma push_macro("slots")
#undef slots
#include "node/node_cameras.h"
#include "orvo/camera/camera_processor.h"
#include "support/ptpsim/ptpsim_canon.h"
#pragma pop_macro("slots")

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench_display
{
using clock_type = std::chrono::steady_clock;

inline bool quick()
{
    const char* value = std::getenv("LUMIVANE_BENCH_QUICK");
    return value && *value && *value != '0';
}

inline double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

inline double mean(const std::vector<double>& values)
{
    double total = 0.0;
    for (double value : values)
        total += value;
    return values.empty() ? 0.0 : total / static_cast<double>(values.size());
}

// A camera's photo: a smooth picture, compressed as a camera would.
inline std::shared_ptr<const lumivane_test::Bytes> make_photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
    {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
        {
            row[3 * x] = static_cast<uchar>(255 * x / width);
            row[3 * x + 1] = static_cast<uchar>(255 * y / height);
            row[3 * x + 2] = static_cast<uchar>((x ^ y) & 0x3F);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return std::make_shared<const lumivane_test::Bytes>(bytes.begin(), bytes.end());
}

// The cameras the camera processor's driver factory hands out (one rig at a time).
inline lumivane_node::ResponderCameras*& responders()
{
    static lumivane_node::ResponderCameras* plugged = nullptr;
    return plugged;
}

inline orvo::CameraDriver* responder_driver(orvo::CameraProcessor* processor)
{
    return responders() ? responders()->Driver(processor) : nullptr;
}

inline int connected_cameras()
{
    int connected = 0;
    int present = 0;
    orvo::grid_camera_stats(connected, present);
    return connected;
}

using display_shown::NewestSaved;

// The program with its responder cameras, all connected; a failure leaves
// its reason in `failure`.
struct ResponderRig
{
    lumivane_test::TempDir dir;
    std::unique_ptr<lumivane_node::ResponderCameras> cameras;
    std::unique_ptr<orvo::Lumivane> app;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    int count = 0;
    lumivane_test::Bytes frame; // the live-view JPEG every camera streams
    std::string frame_path;
    const char* failure = nullptr;
    char message[64] = {};

    bool Fail(const char* why)
    {
        failure = why;
        return false;
    }

    // The live-view JPEG every camera streams from now on, sent with the zoom
    // and position blocks a body sends with it.
    void SetFrame(const lumivane_test::Bytes& jpeg)
    {
        frame = jpeg;
        lumivane_test::SaveBytes(frame_path, frame);
        lumivane_test::Bytes blocks = ptpsim::canon_viewfinder_block(1, frame);
        for (const lumivane_test::Bytes& block :
             {ptpsim::canon_viewfinder_block(4, ptpsim::canon_u32(1)),
              ptpsim::canon_viewfinder_block(5, ptpsim::Encoder().u32(0).u32(0).take())})
            blocks.insert(blocks.end(), block.begin(), block.end());
        for (size_t i = 0; i < cameras->Count(); ++i)
            if (auto* body = dynamic_cast<ptpsim::CanonCamera*>(cameras->Responder(i)))
                body->set_viewfinder(blocks);
    }

    // Photos of photo_width x photo_height, or the default size for 0.
    bool Start(int camera_count, int photo_width = 0, int photo_height = 0)
    {
        using namespace orvo;
        count = camera_count;
        const std::string root = dir.Path();
        for (const char* folder : {"home", "data", "config", "photos"})
            std::filesystem::create_directories(root + "/" + folder);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("LUMIVANE_NO_DIALOGS", "1", 1);
        const char* screen = std::getenv("DISPLAY");
        if (!screen || !*screen)
            return Fail("the display is drawn on a screen: run under xvfb-run -a");
        unsetenv("QT_QPA_PLATFORM");

        const bool small = quick();
        const bool sized = photo_width > 0 && photo_height > 0;
        const std::shared_ptr<const lumivane_test::Bytes> photo =
            make_photo(sized ? photo_width : small ? 600 : 6000, sized ? photo_height : small ? 400 : 4000);
        frame_path = dir.File("liveview.jpg");

        cameras = std::make_unique<lumivane_node::ResponderCameras>();
        lumivane_node::camera_group_t group;
        group.personality = "canon";
        group.count = camera_count;
        if (!cameras->Plug({group}, "D", 0))
            return Fail("the loopback backend did not start");
        for (size_t i = 0; i < cameras->Count(); ++i)
        {
            ptpsim::CanonCamera* body = dynamic_cast<ptpsim::CanonCamera*>(cameras->Responder(i));
            if (!body)
                return Fail("a responder is not a Canon body");
            body->set_photo(photo);
        }
        SetFrame(lumivane_test::WriteJpeg(1024, 680, 3, 85));
        responders() = cameras.get();
        CameraProcessor::SetPTPDriverFactory(responder_driver);

        app = std::make_unique<Lumivane>(argc, argv);
        if (!app->initialise(argc, argv))
            return Fail("the program did not initialise");
        dirname_set(app->options.photo_path, string_make((root + "/photos").c_str()));
        app->options.auto_connect = true;
        app->options.support_ptp = true;
        app->options.support_canon_eos = true;
        app->options.enable_api = false;
        app->options.enable_network = false;
        stringbuffer_set(app->options.network_discovery_mode, "Manual");
        if (!app->begin())
            return Fail("the program did not start");
        if (!TickUntil([&] { return connected_cameras() == camera_count; }, 300))
        {
            std::snprintf(message, sizeof(message), "%d of %d cameras connected", connected_cameras(),
                          camera_count);
            return Fail(message);
        }
        return true;
    }

    // Every camera shoots once.
    void ShootAll()
    {
        orvo::gridcameraselection_t all;
        orvo::gridcameraselection_initialise(all);
        all.type = orvo::GRIDSELECTION_ALL;
        orvo::grid_shoot(all);
        orvo::gridcameraselection_release(all);
    }

    void Liveview(bool on)
    {
        orvo::gridcameraselection_t all;
        orvo::gridcameraselection_initialise(all);
        all.type = orvo::GRIDSELECTION_ALL;
        orvo::grid_enable_liveview(all, on);
        orvo::gridcameraselection_release(all);
    }

    // A window of that size filled by one widget, made with the window as
    // its parent.
    template <typename Widget>
    static Widget* FillWindow(std::unique_ptr<QWidget>& window, int width, int height)
    {
        window.reset(new QWidget);
        QVBoxLayout* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Widget* widget = new Widget(window.get());
        layout->addWidget(widget);
        window->resize(width, height);
        return widget;
    }

    // Shown and exposed by the window system (within 5 s).
    static bool Show(QWidget* window)
    {
        window->show();
        const auto end = clock_type::now() + std::chrono::seconds(5);
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) && clock_type::now() < end)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return window->windowHandle() && window->windowHandle()->isExposed();
    }

    // One tick as the application's timer gives it, timed, then the rest of
    // the period as the event loop would wait.
    double Tick()
    {
        const auto begin = clock_type::now();
        app->handleUpdate();
        const double ms = ms_since(begin);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double rest = orvo::APP_TICK_MILLISECONDS - ms;
        if (rest > 0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(rest));
        return ms;
    }

    template <typename Condition>
    bool TickUntil(Condition condition, int seconds)
    {
        std::vector<double> ticks;
        return TimeUntil(condition, seconds, ticks);
    }

    // TickUntil, appending each tick's time to ticks.
    template <typename Condition>
    bool TimeUntil(Condition condition, int seconds, std::vector<double>& ticks)
    {
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (!condition())
        {
            if (clock_type::now() > end)
                return false;
            ticks.push_back(Tick());
        }
        return true;
    }

    // The program, then the cameras; the windows a benchmark made on it
    // go before (in the destructor of the rig that holds this one).
    ~ResponderRig()
    {
        if (app)
            app->release();
        app.reset();
        responders() = nullptr;
        orvo::CameraProcessor::SetPTPDriverFactory(nullptr);
        cameras.reset();
    }
};

// The program's main: every benchmark, then `release`, which drops the rig
// the rows share before the statics it uses go.
template <typename Release>
int run_benchmarks(int argc, char** argv, Release release)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    release();
    benchmark::Shutdown();
    return 0;
}
} // namespace bench_display
