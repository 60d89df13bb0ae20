// The application's 30 ms tick with the camera tile strip on screen: 64
// Canon EOS responder cameras on the USB layer's loopback backend, each
// having shot a photo and streaming a 1024 x 680 live view, so 64 places, of
// which the window shows a few (a narrow window: one or two; a wide one:
// four or five); drawn by Mesa. Each window is timed with two frames: a lit
// scene (frame 0, about 90 KB at quality 85), the kind of frame the goal is
// for, and the test pattern at the same quality (frame 1, about 390 KB), the
// costliest kind to decode, as decoding the visible tiles' new frames is
// most of a shown tick. Only the places in view and near it have their
// tile built (built_tiles). Beside it, in the same run: the same tick with the
// strip hidden (hidden_tick_ms) and the program's tick with the strip hidden
// and the live views off (empty_tick_ms). Counters: frame_kb, tick_ms,
// tick_p99_ms and tick_longest_ms over 300 ticks (strip shown), draw_ms
// (shown minus hidden), visible_tiles, renders_per_tick (tile repaints per
// tick: the visible tiles only), offscreen_renders (repaints of a tile
// while it is out of view: 0), draw_ms_per_visible_tile (what one tile on
// screen costs, the same in both windows when the tiles out of view cost
// nothing) and p99_of_period_pct (goal: under 100, the tick within its
// 30 ms period).
// LUMIVANE_BENCH_QUICK=1 (CI's run, which only keeps it working) shoots
// 600 x 400 photos with 8 cameras (still more tiles than the wide window
// shows) and measures few ticks.
#include "app/display/display_glwidget.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "bench_display_rig.h"
#include "orvo/graphics/graphics_image.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace orvo;
using namespace bench_display;

namespace
{
const int CAMERAS = 64;
const int QUICK_CAMERAS = 8;
const int WINDOW_HEIGHT = 640;

// The program with its responder cameras and the strip in a window; every
// camera has shot once and streams its live view.
struct TileRig : ResponderRig
{
    std::unique_ptr<QWidget> window;
    OISWidget* strip = nullptr;
    std::vector<int> renders; // per tile, counted while measuring
    int offscreen = 0;        // of those, repaints of a tile out of view then
    bool counting = false;

    bool Start(int camera_count)
    {
        if (!ResponderRig::Start(camera_count))
            return false;
        strip = FillWindow<OISWidget>(window, 1280, WINDOW_HEIGHT);
        if (strip->places().size() != camera_count)
            return Fail("a camera has no place in the strip");
        if (!Show(window.get()))
            return Fail("the window did not show");
        // The tiles of the places in view and near it, built as it shows.
        QCoreApplication::processEvents();
        const QVector<OISCameraWidget*> built = strip->tiles();
        if (built.isEmpty())
            return Fail("no tile was built");
        renders.assign(static_cast<size_t>(built.size()), 0);
        for (int i = 0; i < built.size(); ++i)
        {
            GLWidget* view = built[i]->view();
            if (!view)
                return Fail("a tile has no OpenGL view");
            // Whether a tile is in view is asked as it repaints: the strip's
            // layout may move a tile at its edge in or out between ticks.
            QObject::connect(view, &GLWidget::render, [this, i, view] {
                if (!counting)
                    return;
                ++renders[static_cast<size_t>(i)];
                if (!view->isShownOnScreen())
                    ++offscreen;
            });
            built[i]->display().review_time = 0;
        }
        ShootAll();
        Liveview(true);
        // Every tile on screen shows its live view, drawn over its photo.
        if (!TickUntil([&] { return VisibleShowLiveview(); }, quick() ? 300 : 1200))
            return Fail("the live views did not all arrive");
        return true;
    }

    bool VisibleShowLiveview()
    {
        for (OISCameraWidget* tile : strip->tiles())
        {
            if (!tile->view()->isShownOnScreen())
                continue;
            const CameraDisplay* cell = tile->display().cameraDisplay(tile->camera());
            if (!cell || !cell->scene.liveview.shape.parts || !NewestSaved(tile->camera()))
                return false;
        }
        return true;
    }

    int VisibleTiles() const
    {
        int visible = 0;
        for (OISCameraWidget* tile : strip->tiles())
            visible += tile->view()->isShownOnScreen() ? 1 : 0;
        return visible;
    }

    std::vector<double> Ticks(int count)
    {
        std::vector<double> times;
        for (int i = 0; i < count; ++i)
            times.push_back(Tick());
        return times;
    }

    // The window goes before the program.
    ~TileRig() { window.reset(); }
};

std::unique_ptr<TileRig> rig;
std::string failure;

void BM_TileStripTick(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const bool pattern = state.range(1) != 0;
    const int ticks = quick() ? 10 : 300;
    for (auto _ : state)
    {
        if (!failure.empty())
        {
            state.SkipWithError(failure.c_str());
            return;
        }
        if (!rig)
        {
            rig.reset(new TileRig);
            if (!rig->Start(quick() ? QUICK_CAMERAS : CAMERAS))
            {
                failure = rig->failure;
                rig.reset();
                state.SkipWithError(failure.c_str());
                return;
            }
        }
        TileRig& r = *rig;
        r.SetFrame(pattern ? lumivane_test::WriteJpeg(1024, 680, 3, 85) : lumivane_test::WriteSceneJpeg(1024, 680, 85));

        // The program idle: strip hidden, live views off.
        r.window->hide();
        r.Liveview(false);
        r.TickUntil([] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
                if (grid_get_camera(i)->liveview_enabled)
                    return false;
            return true;
        }, 60);
        const std::vector<double> empty = r.Ticks(ticks);

        // The live views streaming, the strip hidden.
        r.Liveview(true);
        r.TickUntil([] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
                if (gridcamera_is_connected(grid_get_camera(i)) && !grid_get_camera(i)->liveview_enabled)
                    return false;
            return true;
        }, 60);
        const std::vector<double> hidden = r.Ticks(ticks);

        // The strip shown in a window of this width.
        r.window->resize(width, WINDOW_HEIGHT);
        if (!ResponderRig::Show(r.window.get()))
        {
            state.SkipWithError("the window did not show");
            return;
        }
        r.TickUntil([&] { return r.VisibleShowLiveview(); }, 60);
        r.Tick();
        std::fill(r.renders.begin(), r.renders.end(), 0);
        r.offscreen = 0;
        r.counting = true;
        const std::vector<double> shown = r.Ticks(ticks);
        r.counting = false;

        int renders = 0;
        for (int count : r.renders)
            renders += count;
        const int visible = r.VisibleTiles();
        const double draw = mean(shown) - mean(hidden);
        state.counters["frame_kb"] = static_cast<double>(r.frame.size()) / 1024;
        state.counters["tick_ms"] = mean(shown);
        state.counters["tick_p99_ms"] = percentile(shown, 0.99);
        state.counters["tick_longest_ms"] = percentile(shown, 1.0);
        state.counters["hidden_tick_ms"] = mean(hidden);
        state.counters["empty_tick_ms"] = mean(empty);
        state.counters["draw_ms"] = draw;
        state.counters["visible_tiles"] = visible;
        state.counters["built_tiles"] = r.strip->tiles().size();
        state.counters["renders_per_tick"] = static_cast<double>(renders) / ticks;
        state.counters["offscreen_renders"] = r.offscreen;
        state.counters["draw_ms_per_visible_tile"] = visible > 0 ? draw / visible : 0.0;
        state.counters["p99_of_period_pct"] = 100.0 * percentile(shown, 0.99) / APP_TICK_MILLISECONDS;
    }
}
// window width in points; frame 0 the scene, 1 the pattern
BENCHMARK(BM_TileStripTick)
    ->ArgNames({"width", "frame"})
    ->ArgsProduct({{420, 1280}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, [] { rig.reset(); });
}
