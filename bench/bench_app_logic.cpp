// The controller's tick inside a running application (offscreen), beside
// the 30 ms tick period: p50 and p99 of one tick with the four simulated
// cameras and with 16 and 64 responder cameras on the USB layer's loopback
// backend, idle and while a burst of shots is saved; and the time the
// controller takes to stop (presets, database, "TCL", "CAMERA", "LOAD"),
// beside one 34 ms pass of each of its three threads. Goals: p99 under 5 ms,
// quit under 1 s. LUMIVANE_BENCH_QUICK=1 runs each case briefly.
#include "bench_app_rig.h"

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace lumivane_bench;

namespace
{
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
BENCHMARK(BM_LogicTick)->Apply(tick_cases);
} // namespace

BENCHMARK_MAIN();
