// Giving back another computer's Deleted records on a node without a
// window (the grid alone, as the headless node runs it): 20k, 50k, 100k and
// 200k photos of two linked computers, one computer's half turned Deleted
// at once and given back past a budget of 1 MiB (bench_giveback.h), in
// three layouts of the table (its photos first, in shots of 150, every
// other photo). Each row prints the longest tick that gave records back
// (longest_tick_ms) and all of them (total_ms, ticks) beside the
// reference of the same run: the longest tick with nothing to do
// (quiet_tick_ms) and the same records taken out of a std::vector of the
// table's (vector_remove_ms); the tick that took the Deleted words
// (deleted_tick_ms), the records given back, the Deleted ones left under
// the budget, and the 30 ms period. Goal: every tick of a give-back within
// the 30 ms period, at any number of photos.
// LUMIVANE_BENCH_QUICK=1: 2k and 5k photos.
#include "bench_giveback.h"
#include "bench_reference_files.h"

#include "orvo/grid/grid_update.h"

#include <benchmark/benchmark.h>

using namespace orvo;

namespace
{
void BM_GiveBackHeadless(benchmark::State& state)
{
    const u64 photos = u64(state.range(0));
    const bench_giveback::layout_t layout = bench_giveback::layout_t(state.range(1));
    state.SetLabel(bench_giveback::layout_name(layout));
    bench_giveback::giveback_t result;
    for (auto _ : state)
    {
        grid_initialise();
        bench_giveback::rig_t rig;
        if (!bench_giveback::fill(rig, photos, layout, grid_update))
        {
            state.SkipWithError("the photos were not all taken");
            grid_release();
            return;
        }
        result = bench_giveback::give_back(rig, grid_update);
        grid_release();
    }
    bench_giveback::report(state, result);
}

void sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"photos", "layout"});
    for (i64 count : bench_giveback::photo_counts(bench_reference::quick_mode()))
        for (i64 layout : {bench_giveback::LAYOUT_CONTIGUOUS, bench_giveback::LAYOUT_SHOTS,
                           bench_giveback::LAYOUT_ALTERNATE})
            bench->Args({count, layout});
}
BENCHMARK(BM_GiveBackHeadless)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
