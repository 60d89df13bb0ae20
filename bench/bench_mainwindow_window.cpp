// The whole main window's tick on the display: the application's tick and
// the repaint of what it changed in the window (the current tab, the docks
// with the log viewer open, the status strip), with the four simulated
// cameras and with 16 and 64 responder cameras, idle and in a burst of
// shots (every camera every 10 ticks), on each of the five tabs: Display
// (its OpenGL view repaints on every tick that changes its picture),
// Photos, Cameras, Network and the tile strip.
// Beside it, in the same iteration, the reference: the same tick with the
// core's empty window. Reported: p50, p99 and the longest tick of each, the
// application's tick alone (the window's slots and observers, the display's
// repaint), the p99 of the main thread's processor time in a tick (the
// tick's own work, without the time the in-process camera responders and
// the X server held the two cores), the window's p99 over the empty one's
// and its longest tick as a share of the 30 ms period. Goal: no tick of
// the window past the period on any tab (max_of_period_pct at most 100),
// in bursts of 64 cameras too.
// LUMIVANE_BENCH_QUICK=1 runs each case briefly. LUMIVANE_BENCH_TICKS=<file>
// appends each window tick's tab, start on the monotonic clock (seconds),
// length, the application's tick alone and the main thread's processor time
// (ms), to find the longest ticks in a profile taken with that clock (perf
// record -k CLOCK_MONOTONIC).
#include "app/display/display_overlay.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "bench_app_rig.h"

#include <benchmark/benchmark.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QTabWidget>

#include <cstdio>
#include <ctime>

using namespace orvo;
using namespace lumivane_bench;

namespace
{
struct Ticks
{
    std::vector<double> ms;     // the whole tick: update and repaint
    std::vector<double> update; // the application's tick alone
    std::vector<double> cpu;    // the tick's time on the processor
    bool started = false;
};

double ms_since(clock_type::time_point begin)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
}

// The main thread's own time on the processor: the tick's work without the
// time the camera threads, the X server and Mesa's threads held the two
// cores.
double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Appends the ticks to the file LUMIVANE_BENCH_TICKS names, when it names
// one.
void write_ticks(const std::vector<double>& starts, const Ticks& ticks, int tab)
{
    const char* path = std::getenv("LUMIVANE_BENCH_TICKS");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "a"))
    {
        for (size_t i = 0; i < starts.size() && i < ticks.ms.size(); ++i)
            std::fprintf(file, "%d %.6f %.3f %.3f %.3f\n", tab, starts[i], ticks.ms[i], ticks.update[i], ticks.cpu[i]);
        std::fclose(file);
    }
}

double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One rig's run: started, its cameras connected, then the ticks timed.
Ticks RunRig(mainwindow_factory_t factory, int responder_count, bool burst, int tab, int ticks)
{
    Ticks result;
    Rig rig;
    rig.factory = factory;
    rig.onDisplay = true;
    if (!rig.Start(responder_count))
    {
        rig.Quit();
        return result;
    }
    result.started = true;
    if (QMainWindow* window = rig.app->mainWindow)
    {
        // The log viewer open, as an operator watching a shoot keeps it.
        if (QDockWidget* log = window->findChild<QDockWidget*>(QStringLiteral("dockLogViewer")))
            log->show();
        window->resize(1280, 900);
        if (MainWindow* main = qobject_cast<MainWindow*>(window))
            main->mainWidget()->tabs()->setCurrentIndex(tab);
    }
    for (int i = 0; i < 10; ++i)
        rig.Tick(false); // the first layout and paint
    // Idle on the Display tab starts once the status message of the
    // cameras' connection has gone from the display: while it fades (its
    // last 2 of 7 s) every tick draws a frame, as any animation does.
    if (!burst && tab == 0 && factory)
    {
        const auto shown = clock_type::now() + std::chrono::milliseconds(OVERLAY_STATUS_MILLISECONDS);
        while (clock_type::now() < shown)
            rig.Tick(false);
    }
    std::vector<double> starts;
    for (int i = 0; i < ticks; ++i)
    {
        if (burst && i % 10 == 0)
            rig.ShootAll();
        // The tick, then the Qt events it left (the repaint of what it
        // changed), then the rest of the 30 ms period.
        if (factory)
            starts.push_back(monotonic_seconds());
        const auto begin = clock_type::now();
        const double cpu_begin = thread_cpu_ms();
        rig.app->handleUpdate();
        result.update.push_back(ms_since(begin));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = ms_since(begin);
        result.ms.push_back(ms);
        result.cpu.push_back(thread_cpu_ms() - cpu_begin);
        if (ms < APP_TICK_MILLISECONDS)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(APP_TICK_MILLISECONDS - ms));
    }
    write_ticks(starts, result, tab);
    rig.Quit();
    return result;
}

void BM_MainWindowTick(benchmark::State& state)
{
    const int responder_count = static_cast<int>(state.range(0));
    const bool burst = state.range(1) != 0;
    const int tab = static_cast<int>(state.range(2));
    const int ticks = quick() ? 20 : 300;
    for (auto _ : state)
    {
        const Ticks empty = RunRig(nullptr, responder_count, burst, tab, ticks);
        const Ticks window = RunRig(mainwindow_create, responder_count, burst, tab, ticks);
        if (!empty.started || !window.started)
        {
            state.SkipWithError("the cameras did not connect");
            return;
        }
        state.counters["window_p50_ms"] = percentile(window.ms, 0.50);
        state.counters["window_p99_ms"] = percentile(window.ms, 0.99);
        state.counters["window_max_ms"] = percentile(window.ms, 1.0);
        state.counters["window_update_p99_ms"] = percentile(window.update, 0.99);
        state.counters["window_cpu_p99_ms"] = percentile(window.cpu, 0.99);
        state.counters["empty_p50_ms"] = percentile(empty.ms, 0.50);
        state.counters["empty_p99_ms"] = percentile(empty.ms, 0.99);
        state.counters["empty_max_ms"] = percentile(empty.ms, 1.0);
        state.counters["max_of_period_pct"] = 100.0 * percentile(window.ms, 1.0) / APP_TICK_MILLISECONDS;
        const double reference = percentile(empty.ms, 0.99);
        state.counters["p99_over_empty"] = reference > 0 ? percentile(window.ms, 0.99) / reference : 0.0;
    }
}
// cameras (0: the four simulated ones), burst, tab (0 Display, 1 Photos,
// 2 Cameras, 3 Network, 4 the tile strip);
// the quick mode (CI's check that it still runs) only the bursts on the
// Display tab with the simulated and 16 responder cameras, as each case
// starts two programs and connects their cameras.
const std::vector<std::vector<int64_t>> CASES = {{0, 16, 64}, {0, 1}, {0, 1, 2, 3, 4}};
const std::vector<std::vector<int64_t>> QUICK_CASES = {{0, 16}, {1}, {0}};
BENCHMARK(BM_MainWindowTick)
    ->ArgNames({"responders", "burst", "tab"})
    ->ArgsProduct(quick() ? QUICK_CASES : CASES)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
BENCHMARK_MAIN();
