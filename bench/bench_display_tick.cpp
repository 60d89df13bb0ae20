// The application's 30 ms tick with the display on screen: 1, 16 and 64
// Canon EOS responder cameras on the USB layer's loopback backend, each
// having shot a 6000 x 4000 JPEG (downloaded, saved and decoded by the
// "LOAD" thread) and streaming a 1024 x 680 live view, drawn by Mesa in a
// 1024 x 768 view in the modes Recent Photo (0), Multiple Cameras (3) and
// Multiple Liveview (4, the live views on). Beside each, measured in the
// same run, the same program's tick with the display hidden (the empty
// tick). Counters: tick_ms and tick_p99_ms (display shown), empty_tick_ms,
// draw_ms (the difference) and p99_of_period_pct (p99 as a share of the
// 30 ms period; goal for 64 cameras in mode 3: under 100).
// And the live-view decode the display runs in its draw pass (prepare and
// decode of one new frame), beside tjbench on the same JPEG file (goal:
// within 1.25x; counter x_reference).
// LUMIVANE_BENCH_QUICK=1 shoots 600 x 400 photos and measures few ticks.
#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_view.h"
#include "bench_tjbench.h"
#include "orvo/core/core_filename.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"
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
#include <QWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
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

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

double mean(const std::vector<double>& values)
{
    double total = 0.0;
    for (double value : values)
        total += value;
    return values.empty() ? 0.0 : total / static_cast<double>(values.size());
}

// A camera's photo: a smooth picture, compressed as a camera would.
std::shared_ptr<const lumivane_test::Bytes> make_photo(int width, int height)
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

lumivane_node::ResponderCameras* responders = nullptr;

CameraDriver* responder_driver(CameraProcessor* processor)
{
    return responders ? responders->Driver(processor) : nullptr;
}

int connected_cameras()
{
    int connected = 0;
    int present = 0;
    grid_camera_stats(connected, present);
    return connected;
}

gridphoto_t* newest_photo(const gridcamera_t* camera)
{
    gridphoto_t* newest = nullptr;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        gridphoto_t* photo = grid_get_photo(i);
        if (photo->camera == camera && photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            newest = photo;
    }
    return newest;
}

// The program with its responder cameras and a display in a window, every
// camera's photo shown.
struct Rig
{
    lumivane_test::TempDir dir;
    std::unique_ptr<lumivane_node::ResponderCameras> cameras;
    std::unique_ptr<Lumivane> app;
    std::unique_ptr<QWidget> window;
    DisplayView* host = nullptr;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    int count = 0;
    lumivane_test::Bytes frame;
    std::string frame_path;
    const char* failure = nullptr;
    char message[64] = {};

    bool Fail(const char* why)
    {
        failure = why;
        return false;
    }

    bool Start(int camera_count)
    {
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
        const std::shared_ptr<const lumivane_test::Bytes> photo = make_photo(small ? 600 : 6000, small ? 400 : 4000);
        frame = lumivane_test::WriteJpeg(1024, 680, 3, 85);
        frame_path = dir.File("liveview.jpg");
        lumivane_test::SaveBytes(frame_path, frame);
        // The frame with the zoom and position blocks a body sends with it.
        lumivane_test::Bytes blocks = ptpsim::canon_viewfinder_block(1, frame);
        for (const lumivane_test::Bytes& block :
             {ptpsim::canon_viewfinder_block(4, ptpsim::canon_u32(1)),
              ptpsim::canon_viewfinder_block(5, ptpsim::Encoder().u32(0).u32(0).take())})
            blocks.insert(blocks.end(), block.begin(), block.end());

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
            body->set_viewfinder(blocks);
        }
        responders = cameras.get();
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

        window.reset(new QWidget);
        QVBoxLayout* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new DisplayView(window.get());
        layout->addWidget(host);
        window->resize(1024, 768);
        if (!Show() || !host->view()->isValid())
            return Fail("no OpenGL view");
        Display& display = host->display();
        display.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        display.review_time = 0;

        gridcameraselection_t all;
        gridcameraselection_initialise(all);
        all.type = GRIDSELECTION_ALL;
        grid_shoot(all);
        gridcameraselection_release(all);
        // Every cell on screen shows its camera's new photo.
        if (!TickUntil([&] { return AllShown(); }, small ? 300 : 1200))
            return Fail("the photos did not all arrive");
        return true;
    }

    // Shown and exposed by the window system (within 5 s).
    bool Show()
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

    bool AllShown()
    {
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            gridcamera_t* camera = grid_get_camera(i);
            if (!gridcamera_is_connected(camera))
                continue; // the decode row's camera
            const CameraDisplay* cell = host->display().cameraDisplay(camera);
            gridphoto_t* photo = newest_photo(camera);
            const image_t* image = cell ? cell->scene.photo.image : nullptr;
            if (!photo || !image || !image->path.str ||
                std::strcmp(image->path.str, photo->local_file.path.str) != 0)
                return false;
        }
        return true;
    }

    bool LiveviewShown()
    {
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            gridcamera_t* camera = grid_get_camera(i);
            if (!gridcamera_is_connected(camera))
                continue;
            const CameraDisplay* cell = host->display().cameraDisplay(camera);
            if (!cell || !cell->scene.liveview.shape.parts)
                return false;
        }
        return true;
    }

    void Liveview(bool on)
    {
        gridcameraselection_t all;
        gridcameraselection_initialise(all);
        all.type = GRIDSELECTION_ALL;
        grid_enable_liveview(all, on);
        gridcameraselection_release(all);
    }

    // One tick as the application's timer gives it, timed, then the rest of
    // the period as the event loop would wait.
    double Tick()
    {
        const auto begin = clock_type::now();
        app->handleUpdate();
        const double ms = ms_since(begin);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double rest = APP_TICK_MILLISECONDS - ms;
        if (rest > 0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(rest));
        return ms;
    }

    template <typename Condition>
    bool TickUntil(Condition condition, int seconds)
    {
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (!condition())
        {
            if (clock_type::now() > end)
                return false;
            Tick();
        }
        return true;
    }

    ~Rig()
    {
        window.reset();
        if (app)
            app->release();
        app.reset();
        responders = nullptr;
        CameraProcessor::SetPTPDriverFactory(nullptr);
        cameras.reset();
    }
};

std::unique_ptr<Rig> rig;
// Why the rig of the last count failed; the rows of that count skip with it.
int failed_count = -1;
std::string failure;

// The rig for this many cameras, made when the count changes.
Rig* rig_for(int cameras, benchmark::State& state)
{
    if (cameras == failed_count)
    {
        state.SkipWithError(failure.c_str());
        return nullptr;
    }
    if (!rig || rig->count != cameras)
    {
        rig.reset();
        rig.reset(new Rig);
        if (!rig->Start(cameras))
        {
            failed_count = cameras;
            failure = rig->failure;
            state.SkipWithError(failure.c_str());
            rig.reset();
            return nullptr;
        }
    }
    return rig.get();
}

// The live-view frame the responders stream, prepared and decoded as the
// display's draw pass does for each new frame, beside tjbench on its file
// (first: it uses the rig of one camera, as the first tick rows do).
void BM_LiveviewDecode(benchmark::State& state)
{
    Rig* r = rig_for(1, state);
    if (!r)
        return;
    const double reference = bench_reference::tjbench_decode_seconds(r->frame_path, quick());
    if (reference <= 0.0)
    {
        state.SkipWithError("tjbench did not run (package libjpeg-turbo-progs)");
        return;
    }
    gridcamera_t* camera = grid_find_camera(string_make("Lumivane|Bench|decode"));
    std::vector<double> decodes;
    for (auto _ : state)
    {
        const auto begin = clock_type::now();
        grid_liveview_update();
        grid_liveview_store(camera, r->frame.data(), r->frame.size());
        const bool decoded = grid_liveview_prepare(camera) && grid_liveview_decode(camera);
        const double ms = ms_since(begin);
        if (!decoded)
        {
            state.SkipWithError("the frame did not decode");
            return;
        }
        decodes.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // The first two frames size the two slots: the rest is the steady state.
    if (decodes.size() > 2)
        decodes.erase(decodes.begin(), decodes.begin() + 2);
    state.counters["decode_ms"] = mean(decodes);
    state.counters["tjbench_ms"] = reference * 1000.0;
    state.counters["x_reference"] = mean(decodes) / (reference * 1000.0);
}
BENCHMARK(BM_LiveviewDecode)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_DisplayTick(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const displaymode_t mode = static_cast<displaymode_t>(state.range(1));
    const int ticks = quick() ? 10 : 100;
    for (auto _ : state)
    {
        Rig* r = rig_for(cameras, state);
        if (!r)
            return;
        Display& display = r->host->display();
        display.mode = mode;
        const bool live = mode == DISPLAYMODE_MULTIPLE_LIVEVIEW;
        r->Liveview(live);
        if (!r->TickUntil([&] { return !live || r->LiveviewShown(); }, 60))
        {
            state.SkipWithError("the live views did not come");
            return;
        }
        // The display hidden: the rest of the tick alone.
        r->window->hide();
        std::vector<double> empty;
        for (int i = 0; i < ticks; ++i)
            empty.push_back(r->Tick());
        r->Show();
        r->Tick();
        std::vector<double> shown;
        for (int i = 0; i < ticks; ++i)
            shown.push_back(r->Tick());
        state.counters["tick_ms"] = mean(shown);
        state.counters["tick_p99_ms"] = percentile(shown, 0.99);
        state.counters["empty_tick_ms"] = mean(empty);
        state.counters["draw_ms"] = mean(shown) - mean(empty);
        state.counters["p99_of_period_pct"] = 100.0 * percentile(shown, 0.99) / APP_TICK_MILLISECONDS;
        if (live)
            r->Liveview(false);
    }
}
// cameras, display mode
BENCHMARK(BM_DisplayTick)
    ->ArgNames({"cameras", "mode"})
    ->Args({1, 0})
    ->Args({1, 3})
    ->Args({1, 4})
    ->Args({16, 0})
    ->Args({16, 3})
    ->Args({16, 4})
    ->Args({64, 0})
    ->Args({64, 3})
    ->Args({64, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rig goes before the statics it uses.
struct Release
{
    ~Release() { rig.reset(); }
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    {
        Release release;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
