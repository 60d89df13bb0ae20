// Photo transfer between nodes, both sides, for one 64 MiB photo in chunks
// of 1 MiB (8 MiB in quick mode, LUMIVANE_BENCH_QUICK=1):
//  - Receive: every chunk response handed to the grid as the dispatch does
//    (matched to its request, kept, next requests built and sent; a tick
//    runs first whenever the answer's request waited for one, as a tick
//    takes at most GRID_TRANSFER_TICK_BYTES), then the empty one: the copy
//    is checked and handed to the saving thread, which joins its chunks,
//    hashes it and saves it through the photo files' safe save; the ticks
//    apply the result. interface_ms is the interface thread's share of it
//    (the handlers and the ticks), interface_longest_ms its longest single
//    call (a tick's work, or one chunk's handling). Beside
//    it the reference: the same chunks appended to a plain vector, then
//    written to a new file, synced and hashed as a download thread does.
//  - Serve: every chunk request answered from the photo's file (opened,
//    checked to be the reader's file and read at the offset for each
//    answer, built on the grid's builder). Beside it the reference: the file
//    read whole and each chunk copied once.
//  - TickQueue: the tick of a master with a long queue (20,000 photos of 20
//    computers, 2,000 in quick mode), four of them being received and one
//    computer not serving its photos: every photo walked, the owners' lines
//    counted and the slots handed round. Beside it the reference: the same
//    queue walked once, each photo's state and size read, as any tick must.
// Counter vs_reference is our time over the reference's in the same run;
// the goal is under 1.5 for Receive and Serve, and under 4 for TickQueue
// (its walk does a few times the reference's work for each photo, and no
// more for each computer).
#include "bench_reference_files.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msgbuilder.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace orvo;

namespace
{
const u64 CHUNK = 1048576;

u64 photo_bytes()
{
    return bench_reference::quick_mode() ? 8 * CHUNK : 64 * CHUNK;
}

void discard(const string_t&, void*)
{
}

u64 served = 0;
// The reference number of the last request for each offset: the owner's
// answers carry it.
std::map<u32, u32> asked;
void count_sent(gridnode_t*, const msg_t* msg)
{
    served += msg->num_bytes;
    u32 offset = 0;
    const msgdata_t* field = msg->type == MSG_TYPE_REQUEST ? msg_find(msg, MSGFIELD_TRANSFER_OFFSET, nullptr) : nullptr;
    if (field && field->num_bytes == sizeof(offset))
    {
        std::memcpy(&offset, msgdata_payload(field), sizeof(offset));
        asked[offset] = msg->ref_num;
    }
}

struct Rig
{
    std::string folder;
    std::vector<u8> bytes;
    std::string hash;
    std::vector<std::vector<u8>> responses; // the owner's answers, in order
    std::vector<u32> offsets;               // the offset each answers
    gridnode_t* owner = nullptr;
    gridnode_t* requester = nullptr;
    gridphoto_t* remote = nullptr; // a photo of the owner's, pulled here
    gridphoto_t* local = nullptr;  // a photo of this node's, served
    int transport = 0;

    Rig()
    {
        log_open();
        log_set_handler(discard, nullptr);
        char pattern[] = "/tmp/lumivane-bench-transfer-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        bytes = bench_reference::make_photos(1, photo_bytes()).front();
        stringbuffer_t text;
        stringbuffer_initialise(text);
        mtp_compute_hash(text, string_make("photo"), memory_t{bytes.data(), bytes.size()});
        hash.assign(text.str, text.length);
        stringbuffer_release(text);

        grid_initialise();
        grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
        stringbuffer_set(grid.options.photo_path, string_make((folder + "/received").c_str()));
        owner = grid_find_node(string_make("198.51.100.20"));
        gridnode_connect(owner, count_sent, nullptr, &transport, string_make("tcp://198.51.100.20:54542"));
        owner->status = GRIDNODE_STATUS_READY;
        requester = grid_find_node(string_make("198.51.100.21"));
        gridnode_connect(requester, count_sent, nullptr, &transport, string_make("tcp://198.51.100.21:54542"));

        remote = grid_find_photo(string_make("remote-1"));
        gridnode_link_photo(owner, remote);
        remote->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        stringbuffer_set(remote->computed_name, string_make("LVP_0001.CR3"));
        stringbuffer_set(remote->remote_hash, string_make(hash.c_str()));
        remote->filesize = bytes.size();
        msgbuilder_t builder;
        msgbuilder_initialise(builder);
        for (u64 offset = 0;; offset += CHUNK)
        {
            const u64 length = offset < bytes.size() ? std::min<u64>(CHUNK, bytes.size() - offset) : 0;
            msgbuilder_reset(builder);
            msgbuilder_begin(builder, MSGFIELD_TRANSFER_PHOTO_MSG);
            msgbuilder_add(builder, MSGFIELD_RESULT, true);
            msgbuilder_add(builder, MSGFIELD_PHOTO_SELECTION, string_make("Single"));
            msgbuilder_add(builder, MSGFIELD_PHOTO_KEY, string_make("remote-1"));
            msgbuilder_add(builder, MSGFIELD_TRANSFER_OFFSET, static_cast<unsigned>(offset));
            msgbuilder_add(builder, MSGFIELD_TRANSFER_DATA, bytes.data() + offset, length);
            msg_t* msg = msgbuilder_end(builder);
            msg->type = MSG_TYPE_RESPONSE;
            responses.emplace_back(reinterpret_cast<u8*>(msg), reinterpret_cast<u8*>(msg) + msg->num_bytes);
            offsets.push_back(static_cast<u32>(offset));
            if (length == 0)
                break;
        }
        msgbuilder_release(builder);

        const std::string path = folder + "/LVP_0002.CR3";
        bench_reference::write_and_sync(path, bytes);
        local = grid_find_photo(string_make("local-2"));
        gridnode_link_photo(grid.local_node, local);
        stringbuffer_set(local->computed_name, string_make("LVP_0002.CR3"));
        filename_set(local->local_file, string_make(path.c_str()));
        local->is_local = true;
    }
    // The benchmark's files go with it: the served photo, the received
    // folder (emptied by each round) and the folder itself.
    ~Rig()
    {
        grid_release();
        std::filesystem::remove_all(folder);
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void report(benchmark::State& state, double ours, double reference)
{
    const double megabytes = static_cast<double>(photo_bytes()) * double(state.iterations()) / 1048576.0;
    state.counters["mbytes_per_s"] = ours > 0 ? megabytes / ours : 0.0;
    state.counters["reference_mbytes_per_s"] = reference > 0 ? megabytes / reference : 0.0;
    state.counters["vs_reference"] = reference > 0 ? ours / reference : 0.0;
}

void BM_GridTransfer_Receive(benchmark::State& state)
{
    Rig& r = rig();
    double ours = 0.0;
    double reference = 0.0;
    double interface = 0.0;
    double longest = 0.0;
    int n = 0;
    // One call on the interface thread, timed.
    auto timed = [&](const auto& call) {
        const double begin = bench_reference::now_seconds();
        call();
        const double spent = bench_reference::now_seconds() - begin;
        interface += spent;
        longest = std::max(longest, spent);
    };
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        r.remote->is_local = false;
        r.remote->transfer_state = GRIDPHOTO_TRANSFER_NONE;
        asked.clear();
        timed([&] {
            gridtransfer_add_pending(r.remote);
            gridtransfer_update_pending();
        });
        grid.from_remote = true;
        for (size_t i = 0; i < r.responses.size(); ++i)
        {
            msg_t* response = reinterpret_cast<msg_t*>(r.responses[i].data());
            if (asked.find(r.offsets[i]) == asked.end())
                timed([] { gridtransfer_update_pending(); });
            response->ref_num = asked[r.offsets[i]];
            timed([&] { gridmsg_transfer_photo_handler(r.owner, response); });
        }
        grid.from_remote = false;
        // The ticks meanwhile: the save's result is applied on one of them.
        while (r.remote->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
        {
            timed([] { gridtransfer_update_pending(); });
            if (r.remote->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
                usleep(200);
        }
        const double middle = bench_reference::now_seconds();
        if (r.remote->transfer_state != GRIDPHOTO_TRANSFER_COMPLETE)
        {
            state.SkipWithError("the photo was not saved");
            break;
        }
        file_delete(r.remote->local_file.path);

        std::vector<u8> kept;
        for (const std::vector<u8>& response : r.responses)
        {
            const msg_t* msg = reinterpret_cast<const msg_t*>(response.data());
            const msgdata_t* data = msg_find(msg, MSGFIELD_TRANSFER_DATA, nullptr);
            kept.insert(kept.end(), msgdata_payload(data), msgdata_payload(data) + data->num_bytes);
        }
        const std::string path = r.folder + "/reference_" + std::to_string(n++) + ".CR3";
        const bool ok = bench_reference::write_sync_and_hash(path, "reference", kept);
        const double end = bench_reference::now_seconds();
        unlink(path.c_str());
        if (!ok)
        {
            state.SkipWithError("the reference could not write its file");
            break;
        }
        ours += middle - start;
        reference += end - middle;
        gridtransfer_update_pending(); // the finished queue empties
    }
    report(state, ours, reference);
    if (state.iterations() > 0)
    {
        state.counters["interface_ms"] = interface * 1e3 / static_cast<double>(state.iterations());
        state.counters["interface_longest_ms"] = longest * 1e3;
    }
}
BENCHMARK(BM_GridTransfer_Receive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridTransfer_Serve(benchmark::State& state)
{
    Rig& r = rig();
    double ours = 0.0;
    double reference = 0.0;
    msgbuilder_t builder;
    msgbuilder_initialise(builder);
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        served = 0;
        grid.from_remote = true;
        for (u64 offset = 0; offset <= r.bytes.size(); offset += CHUNK)
        {
            // Each request in a serving period of its own: what one
            // computer is served a period (GRID_TRANSFER_SERVE_BYTES, a
            // gigabit link's pace) is not what is measured here.
            countdown_clear(r.requester->serve_period);
            msgbuilder_reset(builder);
            msgbuilder_begin(builder, MSGFIELD_TRANSFER_PHOTO_MSG);
            msgbuilder_add(builder, MSGFIELD_PHOTO_SELECTION, string_make("Single"));
            msgbuilder_add(builder, MSGFIELD_PHOTO_KEY, string_make("local-2"));
            msgbuilder_add(builder, MSGFIELD_TRANSFER_OFFSET, static_cast<unsigned>(offset));
            msgbuilder_add(builder, MSGFIELD_TRANSFER_SIZE, static_cast<unsigned>(CHUNK));
            msg_t* request = msgbuilder_end(builder);
            request->type = MSG_TYPE_REQUEST;
            gridmsg_transfer_photo_handler(r.requester, request);
        }
        grid.from_remote = false;
        const double middle = bench_reference::now_seconds();
        if (served < r.bytes.size() || grid.transfer_sources.count != 0)
        {
            state.SkipWithError("the photo was not served whole");
            break;
        }

        filecontents_t contents;
        filecontents_initialise(contents);
        const bool ok = filecontents_load_silent(contents, r.local->local_file.path);
        std::vector<u8> chunk(CHUNK);
        for (u64 offset = 0; ok && offset < contents.buffer.num_bytes; offset += CHUNK)
            std::memcpy(chunk.data(), contents.buffer.data + offset,
                        std::min<u64>(CHUNK, contents.buffer.num_bytes - offset));
        benchmark::DoNotOptimize(chunk.data());
        filecontents_release(contents);
        const double end = bench_reference::now_seconds();
        if (!ok)
        {
            state.SkipWithError("the reference could not read the file");
            break;
        }
        ours += middle - start;
        reference += end - middle;
    }
    msgbuilder_release(builder);
    report(state, ours, reference);
}
BENCHMARK(BM_GridTransfer_Serve)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridTransfer_TickQueue(benchmark::State& state)
{
    Rig& r = rig();
    const u64 owners = 20;
    const u64 queued = bench_reference::quick_mode() ? 2000 : 20000;
    std::vector<gridnode_t*> nodes;
    for (u64 i = 0; i < owners; ++i)
    {
        const std::string address = "198.51.100." + std::to_string(30 + i);
        gridnode_t* node = grid_find_node(string_make(address.c_str()));
        gridnode_connect(node, count_sent, nullptr, &r.transport,
                         string_make(("tcp://" + address + ":54542").c_str()));
        node->status = GRIDNODE_STATUS_READY;
        nodes.push_back(node);
    }
    nodes.back()->transfer_unserved = true;
    for (u64 i = 0; i < queued; ++i)
    {
        const std::string key = "queued-" + std::to_string(i);
        gridphoto_t* photo = grid_find_photo(string_make(key.c_str()));
        gridnode_link_photo(nodes[i % owners], photo);
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        stringbuffer_set(photo->computed_name, string_make((key + ".CR3").c_str()));
        photo->filesize = CHUNK * 20;
        gridtransfer_add_pending(photo);
    }
    gridtransfer_update_pending(); // the first four start
    double ours = 0.0;
    double reference = 0.0;
    u64 sum = 0;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        gridtransfer_update_pending();
        const double middle = bench_reference::now_seconds();
        for (u64 i = 0; i < grid.transfer_queue.count; ++i)
        {
            const gridphoto_t* photo = grid.transfer_queue.data[i];
            sum += photo->filesize + static_cast<u64>(photo->transfer_state);
        }
        benchmark::DoNotOptimize(sum);
        const double end = bench_reference::now_seconds();
        ours += middle - start;
        reference += end - middle;
    }
    if (grid.num_active_transfers != 4 || grid.transfer_queue.count != queued)
        state.SkipWithError("the queue did not hold its photos with four being received");
    gridtransfer_cancel_pending();
    gridtransfer_update_pending();
    if (state.iterations() > 0)
    {
        const double ticks = static_cast<double>(state.iterations());
        state.counters["photos"] = static_cast<double>(queued);
        state.counters["tick_us"] = ours * 1e6 / ticks;
        state.counters["reference_us"] = reference * 1e6 / ticks;
        state.counters["vs_reference"] = reference > 0 ? ours / reference : 0.0;
    }
}
BENCHMARK(BM_GridTransfer_TickQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
