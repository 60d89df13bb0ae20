// Synchronising with a node of 200 cameras and 10,000 photos: the answer
// built on the grid's builder (endpoints, node, every camera, photo and
// property update nested in one message), and merged by a node that knew
// none of it (the grid's dispatch on a fresh grid, every record created).
// Beside it, the reference: the message layer's validation plus one typed
// read of every field of the same bytes, nested messages included. The
// summary prints build, merge and reference per synchronise, the ratio of
// build plus merge to the reference (goal: within 3x) and the share of one
// 30 ms tick that a synchronise takes.
#include "grid/grid_flood.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
const int CAMERAS = 200;
const int PHOTOS = 10000;
const double TICK_MS = 30.0;

void discard(const string_t&, void*) {}
void drop(gridnode_t*, const msg_t*) {}
int transport;

double g_build_ms = 0;
double g_merge_ms = 0;
double g_reference_ms = 0;

// A grid whose local node owns the cameras and photos, and a linked asker.
gridnode_t* fill_grid()
{
    grid_initialise();
    grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
    gridnode_t* asker = grid_find_node(string_make("198.51.100.8"));
    gridnode_connect(asker, drop, nullptr, &transport, string_make("tcp://198.51.100.8:54542"));
    grid_test::FloodOwnRecords(CAMERAS, PHOTOS);
    return asker;
}

std::vector<u8>& answer_bytes()
{
    static std::vector<u8> bytes = [] {
        gridnode_t* asker = fill_grid();
        const msg_t* msg = gridmsg_synchronise_response(asker, true, 1);
        std::vector<u8> copy;
        if (msg)
            copy.assign(reinterpret_cast<const u8*>(msg), reinterpret_cast<const u8*>(msg) + msg->num_bytes);
        grid_release();
        return copy;
    }();
    return bytes;
}

double per_op_ms(benchmark::State& state, const orvo::timer_t& timer)
{
    return state.iterations() ? double(timer_elapsed(timer)) / 1000.0 / double(state.iterations()) : 0.0;
}

// Every field of a message and of the messages nested in it, read once.
u64 read_all(const msg_t* msg, msgdata_helper_t& helper)
{
    u64 read = 0;
    for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
    {
        read += msgdata_helper_get(field, helper);
        if (msgfield_get_type(field->field) == MSGDATA_TYPE_MSG)
            read += read_all(reinterpret_cast<const msg_t*>(msgdata_payload(field)), helper);
    }
    return read;
}

void BM_Reference_ValidateAndRead(benchmark::State& state)
{
    std::vector<u8> bytes = answer_bytes();
    const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
    {
        if (!msg_validate(msg))
            state.SkipWithError("the answer does not validate");
        benchmark::DoNotOptimize(read_all(msg, helper));
    }
    g_reference_ms = per_op_ms(state, timer);
    msgdata_helper_release(helper);
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Reference_ValidateAndRead)->Unit(benchmark::kMillisecond);

void BM_SynchroniseBuild(benchmark::State& state)
{
    answer_bytes();
    gridnode_t* asker = fill_grid();
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
    {
        const msg_t* msg = gridmsg_synchronise_response(asker, true, 1);
        if (!msg)
            state.SkipWithError("the answer could not be built");
        benchmark::DoNotOptimize(msg);
    }
    g_build_ms = per_op_ms(state, timer);
    grid_release();
    state.counters["of_tick"] = g_build_ms / TICK_MS;
}
BENCHMARK(BM_SynchroniseBuild)->Unit(benchmark::kMillisecond);

// The answer as received, merged by a node that knew nothing of it: only
// the dispatch is timed, the fresh grid is made outside the clock.
void BM_SynchroniseMerge(benchmark::State& state)
{
    std::vector<u8> bytes = answer_bytes();
    const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
    u64 elapsed = 0;
    u64 cameras = 0;
    u64 photos = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        grid_initialise();
        grid_set_local_address(string_make("198.51.100.8"), string_make("tcp://198.51.100.8:54542"));
        gridnode_t* owner = grid_find_node(string_make("198.51.100.7"));
        gridnode_connect(owner, drop, nullptr, &transport, string_make("tcp://198.51.100.7:54542"));
        owner->is_syncing = true;
        state.ResumeTiming();
        const u64 start = time_get_ticks();
        gridmsg_handle(owner, msg);
        elapsed += time_get_ticks() - start;
        state.PauseTiming();
        cameras = grid_num_cameras();
        photos = grid_num_photos();
        grid_release();
        state.ResumeTiming();
    }
    if (cameras != CAMERAS || photos != PHOTOS)
        state.SkipWithError("the merge did not make every record");
    g_merge_ms = state.iterations() ? double(elapsed) / 1000.0 / double(state.iterations()) : 0.0;
    state.counters["of_tick"] = g_merge_ms / TICK_MS;
}
BENCHMARK(BM_SynchroniseMerge)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    log_open();
    log_set_handler(discard, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = g_build_ms + g_merge_ms;
    std::printf("synchronise of %d cameras and %d photos (%zu bytes): build %.2f ms + merge %.2f ms = %.2f ms\n",
                CAMERAS, PHOTOS, answer_bytes().size(), g_build_ms, g_merge_ms, ours);
    std::printf("reference (validate + typed read of every field): %.2f ms; ratio %.2fx (goal within 3x)\n",
                g_reference_ms, g_reference_ms > 0 ? ours / g_reference_ms : 0.0);
    std::printf("one synchronise takes %.2f of a %.0f ms tick\n", ours / TICK_MS, TICK_MS);
    log_close();
    return 0;
}
