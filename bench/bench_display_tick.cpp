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
// And the burst: every one of 64 cameras shoots at once in Multiple Cameras
// (photos of 160 x 120, and of 1200 x 800 with thumbnails), the ticks from
// the shot to the last new photo shown beside the idle tick of the same
// display in the same run (counters burst_tick_ms, burst_longest_ms,
// idle_tick_ms, longest_of_period_pct: goal under 100); first_burst_* are
// the rig's first shot, when no cell had a photo yet.
// And live view with automatic barcode scanning: 16 cameras at the cameras'
// 20 frames a second in Multiple Liveview, the same run's ticks with the
// option off, then on (counters off_* and on_*: mean, p99, longest, p99 as
// a share of the 30 ms period), the frames the display decoded and so
// handed to the scan (frames_shown, frames_per_camera_s) and the share of
// them the scanner's workers scanned (scanned_pct: a camera's frame that a
// newer one replaced before a worker began it is not scanned). The live
// view's decode budget lets two 1024 x 680 frames a tick through, so the
// display shows some 4 frames a second of each of 16 cameras.
// LUMIVANE_BENCH_QUICK=1 shoots 600 x 400 photos and measures few ticks; its
// burst is 16 cameras'.
#include "app/app_barcode.h"
#include "app/app_barcode_queue.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_view.h"
#include "bench_display_rig.h"
#include "bench_tjbench.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_liveview.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

using namespace orvo;
using namespace bench_display;

namespace
{
// The program with its responder cameras and a display in a window, every
// camera's photo shown.
struct Rig : ResponderRig
{
    std::unique_ptr<QWidget> window;
    DisplayView* host = nullptr;
    int photo_width = 0; // 0: the rig's default photo
    int photo_height = 0;
    std::vector<double> first_burst; // the ticks from the first shot to every photo shown

    bool Start(int camera_count, int width = 0, int height = 0)
    {
        photo_width = width;
        photo_height = height;
        if (!ResponderRig::Start(camera_count, width, height))
            return false;
        host = FillWindow<DisplayView>(window, 1024, 768);
        if (!Show() || !host->view()->isValid())
            return Fail("no OpenGL view");
        Display& display = host->display();
        display.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        display.review_time = 0;

        ShootAll();
        // Every cell on screen shows its camera's new photo.
        if (!TimeUntil([&] { return AllShown(); }, quick() ? 300 : 1200, first_burst))
            return Fail("the photos did not all arrive");
        return true;
    }

    bool Show() { return ResponderRig::Show(window.get()); }

    // Every connected camera's newest photo, by camera index.
    std::vector<gridphoto_t*> NewestPhotos()
    {
        std::vector<gridphoto_t*> newest;
        for (u64 i = 0; i < grid_num_cameras(); ++i)
            newest.push_back(NewestSaved(grid_get_camera(i)));
        return newest;
    }

    // Every cell shows its camera's newest photo, and none of those is one
    // of `before` (the newest photos before a shot).
    bool AllShown(const std::vector<gridphoto_t*>& before = {})
    {
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            gridcamera_t* camera = grid_get_camera(i);
            if (!gridcamera_is_connected(camera))
                continue; // the decode row's camera
            const CameraDisplay* cell = host->display().cameraDisplay(camera);
            gridphoto_t* photo = NewestSaved(camera);
            if (i < before.size() && photo == before[i])
                return false;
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

    // The window goes before the program.
    ~Rig() { window.reset(); }
};

std::unique_ptr<Rig> rig;
// Why the rig of the last count and photo failed; the rows of that count and
// photo skip with it.
int failed_count = -1;
int failed_width = -1;
std::string failure;

// The rig for this many cameras and this photo size (0: the default), made
// when either changes.
Rig* rig_for(int cameras, benchmark::State& state, int photo_width = 0, int photo_height = 0)
{
    if (cameras == failed_count && photo_width == failed_width)
    {
        state.SkipWithError(failure.c_str());
        return nullptr;
    }
    if (!rig || rig->count != cameras || rig->photo_width != photo_width || rig->photo_height != photo_height)
    {
        rig.reset();
        rig.reset(new Rig);
        if (!rig->Start(cameras, photo_width, photo_height))
        {
            failed_count = cameras;
            failed_width = photo_width;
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
// cameras, display mode. The quick mode leaves out 64 cameras: starting
// that rig under the sanitizers took most of the quick run.
void tick_rows(benchmark::internal::Benchmark* b)
{
    for (int cameras : {1, 16, 64})
    {
        if (cameras == 64 && quick())
            continue;
        for (int mode : {0, 3, 4})
            b->Args({cameras, mode});
    }
}
BENCHMARK(BM_DisplayTick)
    ->ArgNames({"cameras", "mode"})
    ->Apply(tick_rows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Scans the scanner's workers began on live-view frames, counted on the
// workers as each begins.
std::atomic<u64> frame_scans{0};

void count_frame_scan(void*, barcode_job_t* job)
{
    if (job->frame)
        frame_scans.fetch_add(1, std::memory_order_relaxed);
}

// The live-view frames the display decoded: each is offered to the scan
// once, when its decode stamp first shows.
struct ShownFrames
{
    std::vector<version_t> last;
    u64 count = 0;
    double seconds = 0;    // the ticks they were counted in
    u64 scans_before = 0;  // frame_scans as those ticks began

    // After each tick; the first call only notes the frames already shown.
    void Poll()
    {
        const bool first = last.empty();
        last.resize(grid_num_cameras());
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            gridcamera_t* camera = grid_get_camera(i);
            const version_t* stamp = grid_liveview_decode_version(camera);
            if (!stamp || !grid_liveview_is_drawable(camera) || version_equal(*stamp, last[i]))
                continue;
            last[i] = *stamp;
            if (!first)
                ++count;
        }
    }
};

// The display's ticks in Multiple Liveview with automatic scanning as the
// options dialog leaves it, the frames shown counted.
std::vector<double> liveview_ticks(Rig& r, bool scanning, int ticks, ShownFrames& shown)
{
    r.app->options.auto_scan_barcode = scanning;
    r.app->options.filter_barcode_scanning = false;
    // A second for the scanner's frame buffers and the ticks to settle.
    for (int i = 0; i < 1000 / APP_TICK_MILLISECONDS; ++i)
        r.Tick();
    shown.Poll();
    shown.scans_before = frame_scans.load();
    std::vector<double> measured;
    const auto begin = clock_type::now();
    for (int i = 0; i < ticks; ++i)
    {
        measured.push_back(r.Tick());
        shown.Poll();
    }
    shown.seconds = ms_since(begin) / 1000.0;
    return measured;
}

void set_tick_counters(benchmark::State& state, const char* prefix, const std::vector<double>& ticks)
{
    const std::string name(prefix);
    state.counters[name + "_tick_ms"] = mean(ticks);
    state.counters[name + "_p99_ms"] = percentile(ticks, 0.99);
    state.counters[name + "_longest_ms"] = percentile(ticks, 1.0);
    state.counters[name + "_p99_of_period_pct"] = 100.0 * percentile(ticks, 0.99) / APP_TICK_MILLISECONDS;
}

void BM_LiveviewScan(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const int ticks = quick() ? 10 : 300;
    for (auto _ : state)
    {
        Rig* r = rig_for(cameras, state);
        if (!r)
            return;
        if (!barcode_ctx.queue)
        {
            state.SkipWithError("the barcode scanner has no workers");
            return;
        }
        r->host->display().mode = DISPLAYMODE_MULTIPLE_LIVEVIEW;
        r->Liveview(true);
        // The cells may still hold the last row's frames: every camera's
        // new frames shown, twice over.
        ShownFrames coming;
        coming.Poll();
        if (!r->TickUntil(
                [&] {
                    coming.Poll();
                    return coming.count >= 2u * static_cast<u64>(cameras);
                },
                60))
        {
            state.SkipWithError("the live views did not come");
            return;
        }
        ShownFrames off_frames;
        const std::vector<double> off = liveview_ticks(*r, false, ticks, off_frames);

        barcodequeue_set_hook(barcode_ctx.queue, count_frame_scan, nullptr);
        ShownFrames on_frames;
        const std::vector<double> on = liveview_ticks(*r, true, ticks, on_frames);
        // The frames offered in the measured ticks are scanned or replaced
        // before the count: no more are offered meanwhile.
        r->app->options.auto_scan_barcode = false;
        const bool drained = r->TickUntil([] { return barcode_num_pending() == 0; }, 30);
        const u64 scans = frame_scans.load() - on_frames.scans_before;
        barcodequeue_set_hook(barcode_ctx.queue, nullptr, nullptr);
        r->Liveview(false);
        if (!drained)
        {
            state.SkipWithError("the scans did not finish");
            return;
        }

        set_tick_counters(state, "off", off);
        set_tick_counters(state, "on", on);
        state.counters["off_frames_shown"] = static_cast<double>(off_frames.count);
        state.counters["frames_shown"] = static_cast<double>(on_frames.count);
        state.counters["frames_scanned"] = static_cast<double>(scans);
        state.counters["scanned_pct"] =
            on_frames.count ? 100.0 * static_cast<double>(scans) / static_cast<double>(on_frames.count) : 0.0;
        state.counters["frames_per_camera_s"] =
            static_cast<double>(on_frames.count) / (on_frames.seconds * static_cast<double>(cameras));
    }
}
// Its rig is the tick rows' last in the quick mode.
BENCHMARK(BM_LiveviewScan)
    ->ArgNames({"cameras"})
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every camera shoots at once with the display in Multiple Cameras: the
// ticks from the shot to the last new photo shown, beside the idle ticks of
// the same display just before.
void BM_DisplayBurst(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const int idle_ticks = quick() ? 10 : 100;
    const int bursts = quick() ? 1 : 6;
    for (auto _ : state)
    {
        Rig* r = rig_for(cameras, state, width, height);
        if (!r)
            return;
        Display& display = r->host->display();
        display.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        r->Liveview(false);
        std::vector<double> idle;
        std::vector<double> burst;
        std::vector<double> ticks_to_shown;
        for (int b = 0; b < bursts; ++b)
        {
            // Whatever the last burst left behind settles first.
            for (int i = 0; i < idle_ticks / 2; ++i)
                r->Tick();
            for (int i = 0; i < idle_ticks; ++i)
                idle.push_back(r->Tick());
            const std::vector<gridphoto_t*> before = r->NewestPhotos();
            const size_t start = burst.size();
            r->ShootAll();
            if (!r->TimeUntil([&] { return r->AllShown(before); }, quick() ? 120 : 300, burst))
            {
                state.SkipWithError("the new photos did not all arrive");
                return;
            }
            ticks_to_shown.push_back(static_cast<double>(burst.size() - start));
        }
        const std::vector<double>& first = r->first_burst;
        const double longest = burst.empty() ? 0.0 : *std::max_element(burst.begin(), burst.end());
        state.counters["burst_tick_ms"] = mean(burst);
        state.counters["burst_p99_ms"] = percentile(burst, 0.99);
        state.counters["burst_longest_ms"] = longest;
        state.counters["burst_ticks"] = mean(ticks_to_shown);
        state.counters["idle_tick_ms"] = mean(idle);
        state.counters["first_burst_tick_ms"] = mean(first);
        state.counters["first_burst_longest_ms"] =
            first.empty() ? 0.0 : *std::max_element(first.begin(), first.end());
        state.counters["longest_of_period_pct"] = 100.0 * longest / APP_TICK_MILLISECONDS;
    }
}
// cameras, photo width and height; the quick mode keeps the photos with
// thumbnails, shot by 16 cameras (starting 64 under the sanitizers took a
// third of its run).
void burst_rows(benchmark::internal::Benchmark* b)
{
    if (!quick())
        b->Args({64, 160, 120});
    b->Args({quick() ? 16 : 64, 1200, 800});
}
BENCHMARK(BM_DisplayBurst)
    ->ArgNames({"cameras", "width", "height"})
    ->Apply(burst_rows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, [] { rig.reset(); });
}
