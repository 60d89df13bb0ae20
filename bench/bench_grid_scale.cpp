// A rig of node processes in test-made namespaces (it needs root), each
// with its own responder cameras on the USB layer's loopback backend; every
// body's photos have bytes of their own (their names are the same on every
// node, from the shared sequence numbers). The first node pulls every JPEG
// (transfer mode JPEG). One ShootMsg for all cameras sent to the first
// node's API must save every photo on its own node and bring each one to the
// first node, with its owner's hash; since no two photos share bytes, each
// copy there was transferred (a copy found already present would show as a
// repeated hash, and is an error).
// Printed: the time from the request to the last photo on the first node's
// disk (counter seconds) and to every owner holding its own photos
// (owners_seconds), each node's tick p99 (node<i>_tick_p99_ms) and the worst
// of them, beside the bound that the paced transfer rule gives for the same
// bytes (bound_seconds: the other nodes' photos in 1 MiB chunks, at most four
// transfers at once, one chunk request each per 30 ms tick, the empty chunk
// that ends each photo included), and the rate as a share of that bound
// (of_bound_pct: bound_seconds over seconds).
//
// Full form: 10 nodes with 16 cameras each (160 photos of 1 MiB).
// LUMIVANE_BENCH_QUICK=1: 3 nodes with 4 cameras each. It needs the grid's
// message dispatch and photo transfer wired into the node program; until
// then it says so and reports nothing.
#include "bench_reference_files.h"
#include "orvo/core/core_log.h"
#include "support/support_netns.h"
#include "support/support_node_status.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
const double TICK_SECONDS = 0.030;
const double CHUNK = 1048576.0;
const int MAX_TRANSFERS = 4;
const unsigned long long PHOTO_BYTES = 1048576;

// Reads the node's status until done holds; between the readings, `also`
// runs (when given). False after the limit.
bool wait_for(const std::string& data, lumivane_test::NodeStatus& status,
              const std::function<bool(const lumivane_test::NodeStatus&)>& done, double limit_seconds,
              const std::function<void()>& also = nullptr)
{
    const double end = bench_reference::now_seconds() + limit_seconds;
    while (bench_reference::now_seconds() < end)
    {
        if (lumivane_test::ReadNodeStatus(data, status) && done(status))
            return true;
        if (also)
            also();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A node holds its own photos once each of its cameras' photos is on its disk.
bool holds_own_photos(const std::string& data, size_t photos)
{
    lumivane_test::NodeStatus status;
    if (!lumivane_test::ReadNodeStatus(data, status))
        return false;
    size_t held = 0;
    for (const auto& photo : status.photos)
        held += photo.node == "local" && photo.local && !photo.hash.empty();
    return held >= photos;
}

// Every photo on the first node, each either its own or the owner's copy;
// no two with the same bytes (none was found already present instead of
// being transferred) nor in the same file.
bool all_transferred(const lumivane_test::NodeStatus& s, size_t total, std::string& error)
{
    std::set<std::string> hashes, files;
    for (const auto& photo : s.photos)
    {
        if (!photo.local || photo.hash.empty() || (photo.node != "local" && photo.hash != photo.remote_hash))
            continue;
        hashes.insert(photo.hash);
        files.insert(photo.file);
    }
    if (hashes.size() == total && files.size() == total)
        return true;
    error = "photos on the first node: " + std::to_string(hashes.size()) + " distinct copies in " +
            std::to_string(files.size()) + " files for " + std::to_string(total) + " photos";
    return false;
}

void BM_ScaleShootAll(benchmark::State& state)
{
    const int nodes = bench_reference::quick_mode() ? 3 : 10;
    const int cameras = bench_reference::quick_mode() ? 4 : 16;
    lumivane_test::NetnsRig rig;
    std::string error;
    if (!rig.Start(&error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    orvo::log_open();
    orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
    lumivane_test::TempDir dir;
    std::vector<std::string> data, addresses;
    for (int i = 0; i < nodes; ++i)
    {
        const std::string name = "S" + std::to_string(i);
        const std::string address = rig.NextAddress();
        std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data", dir.File(name), "--name", name, "--network",
                                         "--discovery", "Broadcast", "--cameras",
                                         "generic:" + std::to_string(cameras), "--photo-bytes",
                                         std::to_string(PHOTO_BYTES)};
        if (i == 0)
            argv.insert(argv.end(), {"--master", "--transfer-mode", "JPEG", "--api", "--api-server",
                                     "tcp://" + address + ":54544", "--api-publisher", "tcp://" + address + ":54543"});
        if (!rig.StartNode(argv, dir.File(name + ".log"), &error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        data.push_back(dir.File(name));
        addresses.push_back(address);
    }
    lumivane_test::NodeStatus status;
    if (!wait_for(data[0], status, [](const lumivane_test::NodeStatus& s) { return s.network_status == 1; }, 30) ||
        !status.dispatch || !status.transfer)
    {
        state.SkipWithError("the grid's message dispatch and photo transfer are not wired into the node program yet");
        return;
    }
    const size_t total = static_cast<size_t>(nodes * cameras);
    // Every node linked and every camera known to the first node.
    bool ok = wait_for(data[0], status, [&](const lumivane_test::NodeStatus& s) {
        size_t ready = 0;
        for (const auto& camera : s.cameras)
            ready += camera.status == "Ready";
        return ready == total;
    }, 120);

    double seconds = 0;
    double owners_seconds = 0;
    for (auto _ : state)
    {
        void* context = zmq_ctx_new();
        void* req = zmq_socket(context, ZMQ_REQ);
        zmq_connect(req, ("tcp://" + addresses[0] + ":54544").c_str());
        const char* shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
        const double start = bench_reference::now_seconds();
        char reply[512];
        ok = ok && zmq_send(req, shoot, std::strlen(shoot), 0) >= 0 && zmq_recv(req, reply, sizeof(reply), 0) >= 0;
        zmq_close(req);
        zmq_ctx_term(context);
        // The owners are looked at in turn, one between two readings of the
        // first node's status.
        size_t owner = 1;
        ok = ok && wait_for(data[0], status, [&](const lumivane_test::NodeStatus& s) {
            size_t arrived = 0;
            for (const auto& photo : s.photos)
                arrived += photo.local && !photo.hash.empty() &&
                           (photo.node == "local" || photo.hash == photo.remote_hash);
            return arrived == total;
        }, 900, [&] {
            if (owner < data.size() && holds_own_photos(data[owner], static_cast<size_t>(cameras)) &&
                ++owner == data.size())
                owners_seconds = bench_reference::now_seconds() - start;
        });
        seconds = bench_reference::now_seconds() - start;
        state.SetIterationTime(seconds);
    }
    if (!ok)
    {
        state.SkipWithError("the photos did not all arrive");
        return;
    }
    if (!all_transferred(status, total, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    double worst = 0;
    for (int i = 0; i < nodes; ++i)
    {
        lumivane_test::NodeStatus node;
        if (lumivane_test::ReadNodeStatus(data[i], node))
        {
            const double p99 = static_cast<double>(node.tick_p99_us) / 1000.0;
            state.counters["node" + std::to_string(i) + "_tick_p99_ms"] = p99;
            worst = std::max(worst, p99);
        }
    }
    const double remote = static_cast<double>((nodes - 1) * cameras);
    // Requests per photo: its chunks, then the one answered by the empty chunk.
    const double requests = std::ceil(static_cast<double>(PHOTO_BYTES) / CHUNK) + 1;
    const double bound = std::ceil(remote / MAX_TRANSFERS) * requests * TICK_SECONDS;
    state.counters["seconds"] = seconds;
    state.counters["owners_seconds"] = owners_seconds;
    state.counters["bound_seconds"] = bound;
    state.counters["of_bound_pct"] = seconds > 0 ? 100.0 * bound / seconds : 0.0;
    state.counters["worst_tick_p99_ms"] = worst;
    state.counters["photos"] = static_cast<double>(total);
}

BENCHMARK(BM_ScaleShootAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
