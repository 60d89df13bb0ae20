// What another computer can make a node keep, over time. A linked computer
// (in process: its words handed to the grid's dispatch as the links hand
// them) sends rounds of 4,096 camera updates, each a new key, or photo
// updates, each a new key; after each round the grid's tick runs (on the
// system's clock: photos past the room's bytes wait for it). Each row
// prints the node's heap (orvo's allocator, live bytes) and the round's time
// (the words and the tick) at the first round, once the computer's room of
// new records is spent (its first key refused) and after every later round,
// beside the same run's reference: the same words for keys the computer has
// made already (a merge each, nothing new kept). Counters: heap_mb_at_bound,
// heap_mb_end (near it: past its room a computer makes only the records its
// room fills with while the rounds run), round_ms_flood beside
// round_ms_reference, tick_period_ms.
// BM_KeepLiveView times reading a live-view message over the message cap
// (refused by its announced size) and one within it whose frame is over the
// frame cap (refused by its field's size), each beside a memcpy of the same
// bytes, and one of 300 KB that is kept.
// BM_KeepSyncFlood has a peer tell a new synchronise version every ping and
// answer each request with 5,000 new cameras: the requests, records, heap
// and an answer's handling beside the same answer's merge once known.
// BM_KeepChunkFlood serves a computer asking for chunks without pause beside
// one pulling as this version does: bytes served a second
// (served_mib_s_flood, served_mib_s_reference, beside bound_mib_s), the round's
// time with the tick, the requests waiting at most, and the heap.
// LUMIVANE_BENCH_QUICK=1 keeps to 3 rounds past the room, and the photos'
// room to 8 MiB (the program's holds some 80,000 of these words).
#include "bench_reference_files.h"
#include "grid/grid_golden.h"
#include "grid/grid_tracking_heap.h"

#include "orvo/core/core_memory.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orvo;
using grid_test::Golden;
using grid_test::Raw;
using grid_test::Str;

namespace
{
const int ROUND = 4096;
const int LATER_ROUNDS = 8; // 3 in the quick mode
const char* const PEER = "198.51.100.3";

string_t S(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

using bench_reference::quick_mode;

void NoSend(gridnode_t*, const msg_t*) {}

gridnode_t* LinkPeer()
{
    static int transport = 0;
    gridnode_t* node = grid_find_node(S(PEER));
    if (node)
    {
        gridnode_connect(node, NoSend, nullptr, &transport, S(std::string("tcp://") + PEER + ":54542"));
        node->status = GRIDNODE_STATUS_READY;
    }
    return node;
}

std::vector<u8> Word(bool photos, u64 n)
{
    const std::string id = std::to_string(n);
    if (photos)
        return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                               {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "uuid-" + id),
                                Str(MSGFIELD_CAMERA_KEY, "Sony|A1|1"), Str(MSGFIELD_PHOTO_UUID, "uuid-" + id),
                                Str(MSGFIELD_PHOTO_COMPUTED_NAME, "DSC" + id + ".ARW"),
                                Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")});
    return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|" + id),
                            Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, "Rig " + id)});
}

// One round of words for the keys from first on (wrapping at wrap, when
// given: keys made already), and the tick; its time in ms.
double Round(gridnode_t* peer, bool photos, u64 first, u64 wrap = 0)
{
    std::vector<std::vector<u8>> words;
    for (int i = 0; i < ROUND; ++i)
        words.push_back(Word(photos, first + (wrap ? static_cast<u64>(i) % wrap : static_cast<u64>(i))));
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<u8>& bytes : words)
        gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
    grid_update();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Flood(benchmark::State& state, bool photos)
{
    for (auto _ : state)
    {
        grid_test::TrackingAllocator heap;
        grid_initialise();
        if (quick_mode())
            grid.keep_photo_burst = 8 * 1048576;
        gridnode_t* peer = LinkPeer();
        u64 next = 0;
        if (photos)
        {
            const std::vector<u8> camera = Word(false, 1); // the camera its photos name
            gridmsg_handle(peer, reinterpret_cast<const msg_t*>(camera.data()));
        }
        const double first_round = Round(peer, photos, next);
        next += ROUND;
        while (peer->num_keys_refused == 0)
        {
            Round(peer, photos, next);
            next += ROUND;
        }
        const double at_bound_mb = static_cast<double>(heap.LiveBytes()) / 1048576.0;
        // Keys 0 to made_keys - 1, the first rounds' first, were made in this
        // run (photos: as many as the room's bytes held).
        const u64 made_keys = photos ? peer->num_photos_made : GRID_KEEP_CAMERAS_BURST;
        double flood_ms = 0;
        double reference_ms = 0;
        const int later = quick_mode() ? 3 : LATER_ROUNDS;
        for (int r = 0; r < later; ++r)
        {
            flood_ms += Round(peer, photos, next);
            next += ROUND;
            reference_ms += Round(peer, photos, 0, made_keys); // keys made already
            state.counters["heap_mb_round_" + std::to_string(r)] = static_cast<double>(heap.LiveBytes()) / 1048576.0;
        }
        state.counters["heap_mb_at_bound"] = at_bound_mb;
        state.counters["heap_mb_end"] = static_cast<double>(heap.LiveBytes()) / 1048576.0;
        state.counters["records_made"] = static_cast<double>(photos ? peer->num_photos_made : peer->num_cameras_made);
        state.counters["keys_refused"] = static_cast<double>(peer->num_keys_refused);
        state.counters["round_ms_first"] = first_round;
        state.counters["round_ms_flood"] = flood_ms / later;
        state.counters["round_ms_reference"] = reference_ms / later;
        state.counters["tick_period_ms"] = 30.0;
        grid_release();
    }
}

void BM_KeepCameraFlood(benchmark::State& state)
{
    Flood(state, false);
}
BENCHMARK(BM_KeepCameraFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeepPhotoFlood(benchmark::State& state)
{
    Flood(state, true);
}
BENCHMARK(BM_KeepPhotoFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reading a live-view message of 33 MiB from a linked computer (refused by
// its announced size) beside one of 300 KB (validated, handed on and kept).
void BM_KeepLiveView(benchmark::State& state)
{
    grid_initialise();
    network_initialise();
    gridnode_t* peer = LinkPeer();
    gridcamera_t* camera = grid_find_camera(S("Sony|A1|H100"));
    gridnode_link_camera(peer, camera);
    const auto frame = [](u64 bytes) {
        std::vector<u8> jpeg(bytes, 7);
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        return Golden::Message(MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                               {Str(MSGFIELD_NETWORK_ADDRESS, PEER),
                                Str(MSGFIELD_NETWORK_ENDPOINT, std::string("tcp://") + PEER + ":54542"),
                                Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|H100"),
                                Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)});
    };
    const std::vector<u8> over = frame(GRID_LIVEVIEW_MAX_FRAME_BYTES + 1024 * 1024);
    // Over the frame cap, in a message within the message cap: read whole
    // and handed to the grid, which refuses it by its field's size.
    const std::vector<u8> over_frame = frame(GRID_LIVEVIEW_MAX_FRAME_BYTES + 1);
    const std::vector<u8> under = frame(300 * 1024);
    std::vector<u8> copy(over.size());
    const auto ms_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    double over_ms = 0;
    double over_frame_ms = 0;
    double memcpy_over_ms = 0;
    double memcpy_frame_ms = 0;
    double under_ms = 0;
    int n = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        network_read_frame(over.data(), over.size(), S(PEER));
        over_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), over.data(), over.size());
        benchmark::DoNotOptimize(copy.data());
        memcpy_over_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        network_read_frame(over_frame.data(), over_frame.size(), S(PEER));
        over_frame_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), over_frame.data(), over_frame.size());
        benchmark::DoNotOptimize(copy.data());
        memcpy_frame_ms += ms_since(start);
        grid_update();
        start = std::chrono::steady_clock::now();
        gridmsg_handle(peer, reinterpret_cast<const msg_t*>(under.data()));
        under_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        grid_update();
        ++n;
    }
    state.counters["over_cap_ms"] = over_ms / n;
    state.counters["memcpy_over_cap_ms"] = memcpy_over_ms / n;
    state.counters["over_frame_cap_ms"] = over_frame_ms / n;
    state.counters["memcpy_over_frame_cap_ms"] = memcpy_frame_ms / n;
    state.counters["kept_300kb_ms"] = under_ms / n;
    network_release();
    grid_release();
}
BENCHMARK(BM_KeepLiveView)->Iterations(20)->Unit(benchmark::kMillisecond);
// A computer asking for chunks of a photo of this node without pause
// (4,096 requests a round) beside one asking as many as a puller of this
// version keeps outstanding (two a photo, four photos: eight a round), each
// round after round for a second: the chunk bytes served a second (both
// meet the bound, the flood no sooner), the round's time with the tick, the
// most requests waiting, and the heap at the start and end.
u64 g_served = 0;
void CountChunks(gridnode_t*, const msg_t* msg)
{
    memory_t data = {nullptr, 0};
    if (msg->field == MSGFIELD_TRANSFER_PHOTO_MSG && msg->type == MSG_TYPE_RESPONSE &&
        gridmsg_get(msg, MSGFIELD_TRANSFER_DATA, data))
        g_served += data.num_bytes;
}

void BM_KeepChunkFlood(benchmark::State& state)
{
    const u64 file_bytes = 16 * 1048576;
    char folder[] = "/tmp/bench_grid_keep.XXXXXX";
    if (!mkdtemp(folder))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/LVP_0001.JPG";
    {
        std::vector<char> bytes(file_bytes, 7);
        FILE* file = std::fopen(path.c_str(), "wb");
        const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file)
            std::fclose(file);
        if (!written)
        {
            state.SkipWithError("the photo file could not be written");
            return;
        }
    }
    for (auto _ : state)
    {
        const auto run = [&](int requests, double& mib_s, double& round_ms, double& heap_start, double& heap_end,
                             u64& waiting_max) {
            grid_test::TrackingAllocator heap;
            grid_initialise();
            static int transport = 0;
            gridnode_t* peer = grid_find_node(S(PEER));
            gridnode_connect(peer, CountChunks, nullptr, &transport, S(std::string("tcp://") + PEER + ":54542"));
            peer->status = GRIDNODE_STATUS_READY;
            gridphoto_t* photo = grid_find_photo(S("0b7c-1"));
            gridnode_link_photo(grid.local_node, photo);
            filename_set(photo->local_file, S(path));
            photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
            photo->is_local = true;
            photo->filesize = file_bytes;
            std::vector<std::vector<u8>> asks;
            for (int i = 0; i < requests; ++i)
                asks.push_back(Golden::Message(MSGFIELD_TRANSFER_PHOTO_MSG, MSG_TYPE_REQUEST, 0,
                                               {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "0b7c-1"),
                                                grid_test::U32(MSGFIELD_TRANSFER_OFFSET, static_cast<u32>(i % 16) * 1048576u),
                                                grid_test::U32(MSGFIELD_TRANSFER_SIZE, 1048576u)},
                                               static_cast<u32>(i + 1)));
            heap_start = static_cast<double>(heap.LiveBytes()) / 1048576.0;
            g_served = 0;
            waiting_max = 0;
            int rounds = 0;
            const auto start = std::chrono::steady_clock::now();
            double elapsed_ms = 0;
            while (elapsed_ms < 1000.0)
            {
                for (const std::vector<u8>& bytes : asks)
                    gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
                grid_update();
                waiting_max = std::max<u64>(waiting_max, peer->serve_waiting);
                ++rounds;
                elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            mib_s = static_cast<double>(g_served) / 1048576.0 / (elapsed_ms / 1000.0);
            round_ms = elapsed_ms / rounds;
            heap_end = static_cast<double>(heap.LiveBytes()) / 1048576.0;
            grid_release();
        };
        double mib_s = 0, round_ms = 0, heap_start = 0, heap_end = 0;
        u64 waiting_max = 0;
        run(ROUND, mib_s, round_ms, heap_start, heap_end, waiting_max);
        state.counters["served_mib_s_flood"] = mib_s;
        state.counters["round_ms_flood"] = round_ms;
        state.counters["heap_mb_start_flood"] = heap_start;
        state.counters["heap_mb_end_flood"] = heap_end;
        state.counters["waiting_max_flood"] = static_cast<double>(waiting_max);
        run(8, mib_s, round_ms, heap_start, heap_end, waiting_max);
        state.counters["served_mib_s_reference"] = mib_s;
        state.counters["round_ms_reference"] = round_ms;
        state.counters["bound_mib_s"] = static_cast<double>(GRID_TRANSFER_SERVE_BYTES) / 1048576.0 /
                                        (static_cast<double>(GRID_TRANSFER_SERVE_PERIOD_TICKS) / 1e6);
    }
    std::remove(path.c_str());
    rmdir(folder);
}
BENCHMARK(BM_KeepChunkFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// A clock the benchmark moves: the rooms of new records fill by it.
u64 bench_ticks = 1000000000;
u64 BenchTicks(void*)
{
    return bench_ticks;
}

// The owner's word that the photo is Deleted.
std::vector<u8> DeletedWord(u64 n)
{
    return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                           {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "uuid-" + std::to_string(n)),
                            Str(MSGFIELD_PHOTO_LOCATION, "Deleted")});
}

// The owner's answer after its restart: its camera and the photos from
// first to end, on its disk.
std::vector<u8> RestartAnswer(u64 first, u64 end)
{
    std::vector<grid_test::V> answer = {grid_test::I32(MSGFIELD_NODE_SYNC_VERSION, 2),
                                        grid_test::Nested(MSGFIELD_CAMERA_UPDATED_MSG,
                                                          {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                           Str(MSGFIELD_CAMERA_KEY, "Sony|A1|1"),
                                                           Str(MSGFIELD_CAMERA_STATUS, "Ready")})};
    for (u64 n = first; n < end; ++n)
    {
        const std::string id = std::to_string(n);
        answer.push_back(grid_test::Nested(
            MSGFIELD_PHOTO_UPDATED_MSG,
            {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, "uuid-" + id),
             Str(MSGFIELD_CAMERA_KEY, "Sony|A1|1"), Str(MSGFIELD_PHOTO_UUID, "uuid-" + id),
             Str(MSGFIELD_PHOTO_COMPUTED_NAME, "DSC" + id + ".ARW"), Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")}));
    }
    return Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, answer);
}

// One computer of a rig of 150 cameras, each a raw and a JPEG file every
// 10 s, for a day of 16 hours (quick: two hours), on a clock the benchmark
// moves, the owner deleting what is an hour old (quick: ten minutes) and
// started again halfway (its answer naming what it still has). The node's
// resident memory (rss_mb_before, rss_mb_max, rss_mb_after) and
// rss_bytes_a_photo (the growth over every photo the run made) beside the
// reference, the grid heap's own bytes a live record (heap_bytes_a_record,
// at the end, over the photos in the table) and what the budget counts for
// one (counted_bytes_a_record); the Deleted records' bytes at the end and
// at most (deleted_mb_end, deleted_mb_max) beside their budget
// (deleted_budget_mb); the photos made, live and in the table at the end;
// the keys refused (must be 0); a photo word's time (update_us) beside
// the 30 ms tick; and the heap still live once the grid is released, over
// the photos made (kept_bytes_a_photo_made: the string dictionary keeps
// every key it interned for the run).
void BM_KeepRigDay(benchmark::State& state)
{
    const clock_hooks_t clock = {BenchTicks, nullptr, nullptr};
    time_set_clock(&clock);
    const u64 bursts = quick_mode() ? 720 : 5760;
    const u64 age = quick_mode() ? 60 : 360; // bursts after which a photo is deleted
    const u64 per_burst = 300;
    for (auto _ : state)
    {
        grid_initialise();
        gridnode_t* peer = LinkPeer();
        const std::vector<u8> camera = Word(false, 1); // the camera its photos name
        gridmsg_handle(peer, reinterpret_cast<const msg_t*>(camera.data()));
        const double rss_before = bench_reference::resident_mb();
        double rss_max = rss_before;
        u64 heap_bytes = 0, deleted_max = 0;
        double update_us = 0;
        u64 n = 0, next_delete = 0;
        // Until after the grid's release: what stays then is what the
        // process keeps for the run whatever the grid gives back.
        grid_test::TrackingAllocator heap;
        {
            const auto start = std::chrono::steady_clock::now();
            for (u64 b = 0; b < bursts; ++b)
            {
                for (u64 i = 0; i < per_burst; ++i)
                {
                    const std::vector<u8> bytes = Word(true, n++);
                    gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
                }
                for (; next_delete + age * per_burst < n; ++next_delete)
                {
                    const std::vector<u8> bytes = DeletedWord(next_delete);
                    gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
                }
                if (b == bursts / 2)
                {
                    peer->is_syncing = true;
                    const std::vector<u8> answer = RestartAnswer(next_delete, n);
                    gridmsg_handle(peer, reinterpret_cast<const msg_t*>(answer.data()));
                }
                bench_ticks += 10000000;
                grid_update();
                deleted_max = std::max(deleted_max, grid.deleted_bytes);
                if (b % 60 == 0)
                    rss_max = std::max(rss_max, bench_reference::resident_mb());
            }
            update_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                        double(n);
            heap_bytes = heap.LiveBytes();
        }
        const double rss_after = bench_reference::resident_mb();
        rss_max = std::max(rss_max, rss_after);
        const u64 records = grid_num_photos();
        u64 counted = 0;
        for (u64 i = 0; i < records; ++i)
            counted += gridkeep_photo_bytes(grid_get_photo(i));
        state.counters["photos"] = double(n);
        state.counters["photos_live"] = double(n - next_delete);
        state.counters["records_end"] = double(records);
        state.counters["keys_refused"] = double(peer->num_keys_refused);
        state.counters["rss_mb_before"] = rss_before;
        state.counters["rss_mb_max"] = rss_max;
        state.counters["rss_mb_after"] = rss_after;
        state.counters["rss_bytes_a_photo"] = (rss_after - rss_before) * 1048576.0 / double(n);
        state.counters["heap_bytes_a_record"] = double(heap_bytes) / double(records);
        state.counters["counted_bytes_a_record"] = double(counted) / double(records);
        state.counters["deleted_mb_end"] = double(grid.deleted_bytes) / 1048576.0;
        state.counters["deleted_mb_max"] = double(deleted_max) / 1048576.0;
        state.counters["deleted_budget_mb"] = double(grid.deleted_budget) / 1048576.0;
        state.counters["update_us"] = update_us;
        state.counters["tick_period_ms"] = 30.0;
        grid_release();
        state.counters["kept_bytes_a_photo_made"] = double(heap.LiveBytes()) / double(n);
    }
    time_set_clock(nullptr);
}
BENCHMARK(BM_KeepRigDay)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer telling a new synchronise version in every ping (one every ping
// period on a clock the benchmark moves, for ten minutes; quick: two) and
// answering each synchronise request with 5,000 cameras never named
// before. Printed: the requests this node sent (requests; before, one each
// ping: 120 in ten minutes), the camera records made (cameras: the link's
// whole answer, then what the room holds), the heap after the whole answer
// and at the end (heap_mb_whole, heap_mb_end), the handling of the whole
// answer (answer_ms_whole) and of the longest answer asked again
// (answer_ms_again_max, counted against the room: its new keys refused),
// beside the same answer handled again once its cameras are known
// (answer_ms_known, the reference: a merge each), and the 30 ms tick.
void BM_KeepSyncFlood(benchmark::State& state)
{
    const clock_hooks_t clock = {BenchTicks, nullptr, nullptr};
    time_set_clock(&clock);
    const int per_answer = 5000;
    const u64 minutes = quick_mode() ? 2 : 10;
    for (auto _ : state)
    {
        grid_test::TrackingAllocator heap;
        grid_initialise();
        std::vector<std::vector<u8>> sent;
        static std::vector<std::vector<u8>>* requests_sent = nullptr;
        requests_sent = &sent;
        static int transport = 0;
        gridnode_t* peer = grid_find_node(S(PEER));
        gridnode_connect(
            peer,
            [](gridnode_t*, const msg_t* msg) {
                if (msg->field == MSGFIELD_SYNCHRONISE_MSG && msg->type == MSG_TYPE_REQUEST)
                    requests_sent->emplace_back(reinterpret_cast<const u8*>(msg),
                                                reinterpret_cast<const u8*>(msg) + msg->num_bytes);
            },
            nullptr, &transport, S(std::string("tcp://") + PEER + ":54542"));
        peer->status = GRIDNODE_STATUS_READY;
        i32 version = 0;
        int answers = 0;
        u64 requests = 0;
        double whole_ms = 0, again_max_ms = 0, known_ms = 0, heap_whole = 0;
        const auto answer_of = [&](int serial) {
            std::vector<grid_test::V> fields = {grid_test::Bool(MSGFIELD_RESULT, true),
                                                grid_test::I32(MSGFIELD_NODE_SYNC_VERSION, version)};
            for (int c = 0; c < per_answer; ++c)
                fields.push_back(grid_test::Nested(
                    MSGFIELD_CAMERA_UPDATED_MSG,
                    {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                     Str(MSGFIELD_CAMERA_KEY, "Sony|A1|" + std::to_string(serial) + "-" + std::to_string(c)),
                     Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, "Rig")}));
            return Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields);
        };
        const auto handle_ms = [&](const std::vector<u8>& bytes) {
            const auto start = std::chrono::steady_clock::now();
            gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        for (u64 t = 0; t <= minutes * 60; t += 5)
        {
            const std::vector<u8> ping = Golden::Message(
                MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST, MSG_FLAG_QUIET,
                {grid_test::U64(MSGFIELD_NETWORK_TIMESTAMP, 1), grid_test::I32(MSGFIELD_NODE_SYNC_VERSION, ++version)});
            gridmsg_handle(peer, reinterpret_cast<const msg_t*>(ping.data()));
            for (size_t i = 0; i < sent.size(); ++i)
            {
                ++requests;
                const std::vector<u8> answer = answer_of(++answers);
                const double ms = handle_ms(answer);
                if (answers == 1)
                {
                    whole_ms = ms;
                    heap_whole = double(heap.LiveBytes()) / 1048576.0;
                    known_ms = handle_ms(answer); // the same cameras, known now
                }
                else
                    again_max_ms = std::max(again_max_ms, ms);
            }
            sent.clear();
            bench_ticks += 5000000;
            grid_update();
        }
        state.counters["requests"] = double(requests);
        state.counters["pings"] = double(version);
        state.counters["cameras"] = double(grid_num_cameras());
        state.counters["keys_refused"] = double(peer->num_keys_refused);
        state.counters["heap_mb_whole"] = heap_whole;
        state.counters["heap_mb_end"] = double(heap.LiveBytes()) / 1048576.0;
        state.counters["answer_ms_whole"] = whole_ms;
        state.counters["answer_ms_again_max"] = again_max_ms;
        state.counters["answer_ms_known"] = known_ms;
        state.counters["tick_period_ms"] = 30.0;
        grid_release();
    }
    time_set_clock(nullptr);
}
BENCHMARK(BM_KeepSyncFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// A computer naming its cameras and photos with texts of 4 KiB to 100 MiB,
// 16 updates of each length (4 of 100 MiB), after its burst of 256
// cameras: the node's resident memory over the run (rss_mb_max_handled)
// beside the same messages built and not handled (rss_mb_max_built_only,
// the reference: the benchmark's own buffers), the grid heap's growth
// (grid_heap_kb_growth), and the longest handling of one message
// (handle_ms_max) beside a memcpy of the longest message's bytes
// (memcpy_ms, the reference: what one copy of it would cost) and the 30 ms
// tick.
void BM_KeepLongTexts(benchmark::State& state)
{
    const std::vector<u64> lengths = {4096, 4097, 65536, 1u << 20, 10u << 20, 100u << 20};
    for (auto _ : state)
    {
        grid_initialise();
        gridnode_t* peer = LinkPeer();
        Round(peer, false, 0); // its cameras
        double handle_max = 0;
        double memcpy_ms = 0;
        u64 grid_heap = 0;
        // The messages built alone (the reference: what the benchmark's own
        // buffers leave in the process), then built and handled.
        const auto run = [&](bool handle) {
            grid_test::TrackingAllocator heap;
            double rss_max = bench_reference::resident_mb();
            for (u64 length : lengths)
            {
                rss_max = std::max(rss_max, bench_reference::resident_mb()); // the last length's, its own buffers freed
                const std::string text(length, 'n');
                const int times = length > (10u << 20) ? 4 : 16;
                for (int i = 0; i < times; ++i)
                {
                    const std::string id = std::to_string(i);
                    for (bool photo : {false, true})
                    {
                        const std::vector<u8> bytes =
                            photo ? Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                                    {Str(MSGFIELD_PHOTO_SELECTION, "Single"),
                                                     Str(MSGFIELD_PHOTO_KEY, "long-" + id),
                                                     Str(MSGFIELD_CAMERA_KEY, "Sony|A1|1"),
                                                     Str(MSGFIELD_PHOTO_COMPUTED_NAME, text),
                                                     Str(MSGFIELD_PHOTO_BARCODE, text)})
                                  : Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                                    {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                     Str(MSGFIELD_CAMERA_KEY, "Sony|A1|" + id),
                                                     Str(MSGFIELD_CAMERA_STATUS, "Ready"),
                                                     Str(MSGFIELD_CAMERA_NAME, text), Str(MSGFIELD_CAMERA_GROUP, text)});
                        if (!handle)
                        {
                            benchmark::DoNotOptimize(bytes.data());
                            continue;
                        }
                        const auto start = std::chrono::steady_clock::now();
                        gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
                        grid_update();
                        handle_max = std::max(handle_max, std::chrono::duration<double, std::milli>(
                                                              std::chrono::steady_clock::now() - start)
                                                              .count());
                        if (length == lengths.back() && i == 0)
                        {
                            std::vector<u8> copy(bytes.size());
                            const auto copied = std::chrono::steady_clock::now();
                            std::memcpy(copy.data(), bytes.data(), bytes.size());
                            benchmark::DoNotOptimize(copy.data());
                            memcpy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                                  copied)
                                            .count();
                        }
                    }
                }
            }
            grid_heap = heap.LiveBytes();
            return std::max(rss_max, bench_reference::resident_mb());
        };
        const double rss_before = bench_reference::resident_mb();
        const double rss_built = run(false);
        const double rss_handled = run(true);
        state.counters["rss_mb_before"] = rss_before;
        state.counters["rss_mb_max_built_only"] = rss_built;
        state.counters["rss_mb_max_handled"] = rss_handled;
        state.counters["grid_heap_kb_growth"] = double(grid_heap) / 1024.0;
        state.counters["handle_ms_max"] = handle_max;
        state.counters["memcpy_ms"] = memcpy_ms;
        state.counters["tick_period_ms"] = 30.0;
        grid_release();
    }
}
BENCHMARK(BM_KeepLongTexts)->Iterations(1)->Unit(benchmark::kMillisecond);

// A computer announcing its 256 cameras, each with every field and its
// twelve properties of 40 values each: the process's resident memory a
// camera (rss_kb_a_camera) beside the grid heap's own (heap_kb_a_camera,
// the reference).
void BM_KeepCameras(benchmark::State& state)
{
    const char* const properties[] = {"Aperture", "ShutterSpeed", "ISO", "Exposure", "Quality", "ProgramMode",
                                      "MeteringMode", "FocusMode", "DriveMode", "WhiteBalance", "Storage", "MirrorLockup"};
    std::vector<std::string> range;
    for (int v = 0; v < 40; ++v)
        range.push_back("Value " + std::to_string(v));
    for (auto _ : state)
    {
        grid_initialise();
        gridnode_t* peer = LinkPeer();
        std::vector<std::vector<u8>> words;
        for (u64 i = 0; i < GRID_KEEP_CAMERAS_BURST; ++i)
        {
            const std::string key = "Sony|A1|" + std::to_string(i);
            const grid_test::V camera[] = {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key)};
            words.push_back(Golden::Message(
                MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                {camera[0], camera[1], Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, "Rig " + key),
                 Str(MSGFIELD_CAMERA_SERIAL_NUMBER, std::to_string(i)), Str(MSGFIELD_CAMERA_MAKE, "Sony"),
                 Str(MSGFIELD_CAMERA_MODEL, "A1"), Str(MSGFIELD_CAMERA_GROUP, "Front")}));
            for (const char* property : properties)
                words.push_back(Golden::Message(MSGFIELD_PROPERTY_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                                {camera[0], camera[1], Str(MSGFIELD_CAMERA_PROPERTY_TYPE, property),
                                                 Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "Value 3"),
                                                 grid_test::List(MSGFIELD_CAMERA_PROPERTY_RANGE, range)}));
        }
        const double rss_before = bench_reference::resident_mb();
        u64 heap_bytes = 0;
        {
            grid_test::TrackingAllocator heap;
            for (const std::vector<u8>& bytes : words)
                gridmsg_handle(peer, reinterpret_cast<const msg_t*>(bytes.data()));
            grid_update();
            heap_bytes = heap.LiveBytes();
        }
        const double rss_after = bench_reference::resident_mb();
        state.counters["cameras"] = double(grid_num_cameras());
        state.counters["rss_kb_a_camera"] = (rss_after - rss_before) * 1024.0 / double(GRID_KEEP_CAMERAS_BURST);
        state.counters["heap_kb_a_camera"] = double(heap_bytes) / 1024.0 / double(GRID_KEEP_CAMERAS_BURST);
        grid_release();
    }
}
BENCHMARK(BM_KeepCameras)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
