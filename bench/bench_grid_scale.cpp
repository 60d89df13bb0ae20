// A rig of node processes in test-made namespaces (it needs root), each
// with its own responder cameras on the USB layer's loopback backend; the
// first node pulls every JPEG (transfer mode JPEG). One ShootMsg for all
// cameras sent to the first node's API must save every photo on its own
// node and bring each one to the first node once, with its owner's hash.
// Printed: the time from the request to the last photo on the first node's
// disk (counter seconds), each node's tick p99 (node<i>_tick_p99_ms) and the
// worst of them, beside the bound that the paced transfer rule gives for the
// same bytes (bound_seconds: the other nodes' photos in 1 MiB chunks, at
// most four transfers at once, one chunk each per 30 ms tick).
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
#include <string>
#include <thread>
#include <vector>

namespace
{
const double TICK_SECONDS = 0.030;
const double CHUNK = 1048576.0;
const int MAX_TRANSFERS = 4;
const unsigned long long PHOTO_BYTES = 1048576;

bool wait_for(const std::string& data, lumivane_test::NodeStatus& status,
              const std::function<bool(const lumivane_test::NodeStatus&)>& done, double limit_seconds)
{
    const double end = bench_reference::now_seconds() + limit_seconds;
    while (bench_reference::now_seconds() < end)
    {
        if (lumivane_test::ReadNodeStatus(data, status) && done(status))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
        ok = ok && wait_for(data[0], status, [&](const lumivane_test::NodeStatus& s) {
            size_t arrived = 0;
            for (const auto& photo : s.photos)
                arrived += photo.local && !photo.hash.empty() &&
                           (photo.node == "local" || photo.hash == photo.remote_hash);
            return arrived == total;
        }, 900);
        seconds = bench_reference::now_seconds() - start;
        state.SetIterationTime(seconds);
    }
    if (!ok)
    {
        state.SkipWithError("the photos did not all arrive");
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
    const double chunks = std::ceil(static_cast<double>(PHOTO_BYTES) / CHUNK);
    state.counters["seconds"] = seconds;
    state.counters["bound_seconds"] = std::ceil(remote / MAX_TRANSFERS) * chunks * TICK_SECONDS;
    state.counters["worst_tick_p99_ms"] = worst;
    state.counters["photos"] = static_cast<double>(total);
}

BENCHMARK(BM_ScaleShootAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
