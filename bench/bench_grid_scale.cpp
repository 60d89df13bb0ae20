// Rigs of node processes in test-made namespaces (they need root), each
// node with its own responder cameras on the USB layer's loopback backend;
// every body's photos have bytes of their own (their names are the same on
// every node, from the shared sequence numbers).
//
// BM_ScaleShootAll: the first node pulls every JPEG (transfer mode JPEG).
// One ShootMsg for all cameras sent to the first node's API must save every
// photo on its own node and bring each one to the first node, with its
// owner's hash; since no two photos share bytes, each copy there was
// transferred (a copy found already present would show as a repeated hash,
// and is an error).
// Printed: the time from the request to the last photo on the first node's
// disk (counter seconds) and to every owner holding its own photos
// (owners_seconds), each node's tick p99 (node<i>_tick_p99_ms) and the worst
// of them, the first node's ticks while it pulled (node0_pull_tick_p99_ms,
// node0_pull_tick_max_ms) beside its other ticks in the same run
// (node0_other_tick_*) and the 30 ms period, beside the bound that the paced
// transfer rule gives for the same bytes (bound_seconds: the other nodes'
// photos in 1 MiB chunks, at most four transfers at once, one chunk request
// each per 30 ms tick, the empty chunk that ends each photo included), and
// the rate as a share of that bound (of_bound_pct: bound_seconds over
// seconds).
// Full form: 10 nodes with 16 cameras each (160 photos of 1 MiB).
// LUMIVANE_BENCH_QUICK=1: 3 nodes with 4 cameras each.
//
// BM_ScalePull: the receiving node of two. The owner shoots its 16 cameras
// (photos of 25 MB) through its own API and saves them; then the receiver
// starts (transfer mode All) and pulls them all. Printed: the receiver's
// ticks while it pulled, the 99th percentile and the longest
// (pull_tick_p99_ms, pull_tick_max_ms; goal within tick_period_ms, 30) and
// the interface thread's own processor time in them (pull_tick_cpu_*: the
// rest of a tick is time other threads and processes held the processors),
// beside its other ticks in the same run (other_tick_*); and the time it
// spent pulling (pull_seconds, from the first tick with a transfer queued to
// the tick that emptied the queue) beside the paced bound for those bytes
// (bound_seconds), the share as of_bound_pct.
// LUMIVANE_BENCH_QUICK=1: 4 cameras of 4 MiB.
//
// Both need the grid's message dispatch and photo transfer wired into the
// node program; until then they say so and report nothing.
//
// BM_ScaleCamerasMemory: the program itself (lumivane, offscreen) as the
// master beside a node program without a window; a computer with 256
// responder cameras joins (quick: 64). Printed: each process's resident
// memory a camera (rss_kb_a_camera_program beside rss_kb_a_camera_node, the
// grid without a window, and rss_kb_a_camera_owner), before and after.
#include "bench_node_status.h"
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using bench_node_status::wait_for;
const double TICK_SECONDS = 0.030;
const double CHUNK = 1048576.0;
const int MAX_TRANSFERS = 4;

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

// Photos on the node's disk: its own, and copies with their owner's hash.
size_t arrived(const lumivane_test::NodeStatus& s)
{
    size_t count = 0;
    for (const auto& photo : s.photos)
        count += photo.local && !photo.hash.empty() && (photo.node == "local" || photo.hash == photo.remote_hash);
    return count;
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

// The node program's command line: responder cameras when it has any, and
// the master role with the external API on its address when asked.
std::vector<std::string> node_argv(const std::string& data, const std::string& name, int cameras,
                                   unsigned long long photo_bytes, const std::string& transfer_mode,
                                   const std::string& api_address)
{
    std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data",      data,       "--name",
                                     name,               "--network",   "--discovery", "Broadcast",
                                     "--transfer-mode",  transfer_mode};
    if (cameras > 0)
    {
        // The node program takes at most 64 cameras a group.
        std::string groups;
        for (int left = cameras; left > 0; left -= 64)
            groups += (groups.empty() ? "generic:" : ",generic:") + std::to_string(std::min(left, 64));
        argv.insert(argv.end(), {"--cameras", groups, "--photo-bytes", std::to_string(photo_bytes)});
    }
    if (!api_address.empty())
        argv.insert(argv.end(), {"--master", "--api", "--api-server", "tcp://" + api_address + ":54544",
                                 "--api-publisher", "tcp://" + api_address + ":54543"});
    return argv;
}

// The node is up with the grid's dispatch and photo transfer, and knows
// that many cameras Ready. The error says which failed.
bool wait_ready(const std::string& data, size_t cameras, std::string& error)
{
    lumivane_test::NodeStatus status;
    if (!wait_for(data, status, [](const lumivane_test::NodeStatus& s) { return s.network_status == 1; }, 30) ||
        !status.dispatch || !status.transfer)
    {
        error = "the grid's message dispatch and photo transfer are not wired into the node program yet";
        return false;
    }
    if (!wait_for(data, status, [&](const lumivane_test::NodeStatus& s) {
            size_t ready = 0;
            for (const auto& camera : s.cameras)
                ready += camera.status == "Ready";
            return ready == cameras;
        }, 120))
    {
        error = "the cameras did not all become Ready";
        return false;
    }
    return true;
}

// One ShootMsg for every camera, through the node's external API.
bool shoot_all(const std::string& api_address)
{
    void* context = zmq_ctx_new();
    void* req = zmq_socket(context, ZMQ_REQ);
    zmq_connect(req, ("tcp://" + api_address + ":54544").c_str());
    const char* shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
    char reply[512];
    const bool ok = zmq_send(req, shoot, std::strlen(shoot), 0) >= 0 && zmq_recv(req, reply, sizeof(reply), 0) >= 0;
    zmq_close(req);
    zmq_ctx_term(context);
    return ok;
}

// The paced bound for pulling `photos` photos of `bytes` bytes each.
double paced_bound(double photos, unsigned long long bytes)
{
    // Requests per photo: its chunks, then the one answered by the empty chunk.
    const double requests = std::ceil(static_cast<double>(bytes) / CHUNK) + 1;
    return std::ceil(photos / MAX_TRANSFERS) * requests * TICK_SECONDS;
}

// The receiving node's ticks while it pulled, beside its other ticks and
// the tick period; prefix names the node in the counters.
void report_pull_ticks(benchmark::State& state, const lumivane_test::NodeStatus& node, const std::string& prefix)
{
    state.counters[prefix + "pull_ticks"] = static_cast<double>(node.pull_ticks);
    state.counters[prefix + "pull_tick_p99_ms"] = static_cast<double>(node.pull_tick_p99_us) / 1000.0;
    state.counters[prefix + "pull_tick_max_ms"] = static_cast<double>(node.pull_tick_max_us) / 1000.0;
    state.counters[prefix + "pull_tick_cpu_p99_ms"] = static_cast<double>(node.pull_tick_cpu_p99_us) / 1000.0;
    state.counters[prefix + "pull_tick_cpu_max_ms"] = static_cast<double>(node.pull_tick_cpu_max_us) / 1000.0;
    state.counters[prefix + "other_tick_p99_ms"] = static_cast<double>(node.other_tick_p99_us) / 1000.0;
    state.counters[prefix + "other_tick_max_ms"] = static_cast<double>(node.other_tick_max_us) / 1000.0;
    state.counters["tick_period_ms"] = TICK_SECONDS * 1000.0;
}

void quiet_log()
{
    orvo::log_open();
    orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
}

// Starts the rig with this process's log quiet; false (the benchmark
// skipped with the reason) when it cannot.
bool start_rig(benchmark::State& state, lumivane_test::NetnsRig& rig)
{
    std::string error;
    if (!rig.Start(&error))
    {
        state.SkipWithError(error.c_str());
        return false;
    }
    quiet_log();
    return true;
}

void BM_ScaleShootAll(benchmark::State& state)
{
    const int nodes = bench_reference::quick_mode() ? 3 : 10;
    const int cameras = bench_reference::quick_mode() ? 4 : 16;
    const unsigned long long photo_bytes = 1048576;
    lumivane_test::NetnsRig rig;
    std::string error;
    if (!start_rig(state, rig))
        return;
    lumivane_test::TempDir dir;
    std::vector<std::string> data, addresses;
    for (int i = 0; i < nodes; ++i)
    {
        const std::string name = "S" + std::to_string(i);
        const std::string address = rig.NextAddress();
        const std::vector<std::string> argv =
            node_argv(dir.File(name), name, cameras, photo_bytes, i == 0 ? "JPEG" : "None", i == 0 ? address : "");
        if (!rig.StartNode(argv, dir.File(name + ".log"), &error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        data.push_back(dir.File(name));
        addresses.push_back(address);
    }
    const size_t total = static_cast<size_t>(nodes * cameras);
    // Every node linked and every camera known to the first node.
    if (!wait_ready(data[0], total, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }

    lumivane_test::NodeStatus status;
    bool ok = true;
    double seconds = 0;
    double owners_seconds = 0;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        ok = shoot_all(addresses[0]);
        // The owners are looked at in turn, one between two readings of the
        // first node's status.
        size_t owner = 1;
        ok = ok && wait_for(data[0], status, [&](const lumivane_test::NodeStatus& s) {
            return arrived(s) == total;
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
            if (i == 0)
                report_pull_ticks(state, node, "node0_");
        }
    }
    const double bound = paced_bound(static_cast<double>((nodes - 1) * cameras), photo_bytes);
    state.counters["seconds"] = seconds;
    state.counters["owners_seconds"] = owners_seconds;
    state.counters["bound_seconds"] = bound;
    state.counters["of_bound_pct"] = seconds > 0 ? 100.0 * bound / seconds : 0.0;
    state.counters["worst_tick_p99_ms"] = worst;
    state.counters["photos"] = static_cast<double>(total);
}

void BM_ScalePull(benchmark::State& state)
{
    const int cameras = bench_reference::quick_mode() ? 4 : 16;
    const unsigned long long photo_bytes = bench_reference::quick_mode() ? 4 * 1048576ull : 25000000ull;
    lumivane_test::NetnsRig rig;
    std::string error;
    if (!start_rig(state, rig))
        return;
    lumivane_test::TempDir dir;
    // The owner first, alone: it shoots and saves its photos.
    const std::string owner = dir.File("P1");
    const std::string owner_address = rig.NextAddress();
    if (!rig.StartNode(node_argv(owner, "P1", cameras, photo_bytes, "None", owner_address), dir.File("P1.log"),
                       &error) ||
        !wait_ready(owner, static_cast<size_t>(cameras), error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const double shot = bench_reference::now_seconds();
    lumivane_test::NodeStatus status;
    if (!shoot_all(owner_address) ||
        !wait_for(owner, status, [&](const lumivane_test::NodeStatus&) {
            return holds_own_photos(owner, static_cast<size_t>(cameras));
        }, 600))
    {
        state.SkipWithError("the owner did not save its photos");
        return;
    }
    const double owner_seconds = bench_reference::now_seconds() - shot;

    // Then the receiver, which learns of every photo on its owner's disk as
    // it links, and pulls them all.
    const std::string receiver = dir.File("P0");
    bool ok = true;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        ok = rig.StartNode(node_argv(receiver, "P0", 0, 0, "All", ""), dir.File("P0.log"), &error) &&
             wait_for(receiver, status, [&](const lumivane_test::NodeStatus& s) {
                 return arrived(s) == static_cast<size_t>(cameras) && !s.pulling;
             }, 600);
        state.SetIterationTime(bench_reference::now_seconds() - start);
    }
    if (!ok)
    {
        state.SkipWithError(error.empty() ? "the photos did not all arrive" : error.c_str());
        return;
    }
    if (!all_transferred(status, static_cast<size_t>(cameras), error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const double pull = static_cast<double>(status.pull_us) / 1e6;
    const double bound = paced_bound(cameras, photo_bytes);
    report_pull_ticks(state, status, "");
    state.counters["pull_seconds"] = pull;
    state.counters["bound_seconds"] = bound;
    state.counters["of_bound_pct"] = pull > 0 ? 100.0 * bound / pull : 0.0;
    state.counters["owner_save_seconds"] = owner_seconds;
    state.counters["photos"] = cameras;
    state.counters["photo_MB"] = static_cast<double>(photo_bytes) / 1e6;
}

// What another computer's cameras cost the program that shows them: the
// program itself (lumivane on Qt's offscreen platform, its window and tile
// strip built as on a screen) is the master, beside a node program without
// a window (the reference: the grid's records, links and API alone in a
// process); both are linked and settled before a third computer with 256
// responder cameras joins. Once the node knows them all Ready and the
// program's resident memory has stopped growing, each process's growth a
// camera: rss_kb_a_camera_program, rss_kb_a_camera_node, and the owner's
// own (rss_kb_a_camera_owner: the computer that drives them), with the
// resident memory before and after (rss_mb_*).
// LUMIVANE_BENCH_QUICK=1: 64 cameras.
void BM_ScaleCamerasMemory(benchmark::State& state)
{
    const int cameras = bench_reference::quick_mode() ? 64 : 256;
    lumivane_test::NetnsRig rig;
    std::string error;
    if (!start_rig(state, rig))
        return;
    lumivane_test::TempDir dir;
    // The program's options: linked by broadcast as the master, its photos
    // and data in the test's folder.
    const std::string home = dir.File("home");
    const std::string program_data = home + "/.local/share/Lumivane 3";
    std::error_code made;
    std::filesystem::create_directories(program_data, made);
    std::ofstream(program_data + "/lumivane3_options.json")
        << "{\"photoPath\": \"" << home << "/photos\", \"enableNetwork\": true, \"networkMaster\": true, "
        << "\"networkDiscoveryMode\": \"Broadcast\", \"autoConnect\": true, \"defaultStorage\": \"Disk\"}";
    const std::string program_address = rig.NextAddress();
    lumivane_test::NetnsRig::Node* program =
        rig.StartNode({LUMIVANE_PROGRAM}, dir.File("program.log"), &error,
                      {{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"QT_QPA_PLATFORM", "offscreen"}});
    const std::string node = dir.File("N");
    lumivane_test::NetnsRig::Node* node_process =
        program ? rig.StartNode(node_argv(node, "N", 0, 0, "None", ""), dir.File("N.log"), &error) : nullptr;
    lumivane_test::NodeStatus status;
    const auto linked = [&](const lumivane_test::NodeStatus& s) {
        const lumivane_test::NodeStatus::Node* link = s.FindNode(program_address);
        return link && link->linked && link->status == "Ready";
    };
    if (!node_process || !wait_for(node, status, linked, 60))
    {
        state.SkipWithError(error.empty() ? "the program and the node did not link" : error.c_str());
        return;
    }
    // The program's resident memory once it has grown no more for 2 s (30 s
    // at most): the link's first words and the window's first layouts done.
    const auto settled = [&] {
        double last = bench_reference::resident_mb(program->pid);
        double since = bench_reference::now_seconds();
        const double end = since + 30;
        while (bench_reference::now_seconds() < end && bench_reference::now_seconds() - since < 2)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double now = bench_reference::resident_mb(program->pid);
            if (now > last)
            {
                last = now;
                since = bench_reference::now_seconds();
            }
        }
        return last;
    };
    const double program_before = settled();
    const double node_before = bench_reference::resident_mb(node_process->pid);
    double program_after = 0, node_after = 0, owner_before = 0, owner_after = 0;
    bool ok = true;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        const std::string owner = dir.File("O");
        lumivane_test::NetnsRig::Node* owner_process =
            rig.StartNode(node_argv(owner, "O", cameras, 1024, "None", ""), dir.File("O.log"), &error);
        owner_before = owner_process ? bench_reference::resident_mb(owner_process->pid) : 0;
        ok = owner_process && wait_ready(node, static_cast<size_t>(cameras), error) &&
             wait_for(owner, status, linked, 60);
        state.SetIterationTime(bench_reference::now_seconds() - start);
        if (ok)
        {
            program_after = settled();
            node_after = bench_reference::resident_mb(node_process->pid);
            owner_after = bench_reference::resident_mb(owner_process->pid);
        }
    }
    if (!ok)
    {
        state.SkipWithError(error.empty() ? "the owner did not link the program" : error.c_str());
        return;
    }
    state.counters["cameras"] = cameras;
    state.counters["rss_mb_program_before"] = program_before;
    state.counters["rss_mb_program_after"] = program_after;
    state.counters["rss_kb_a_camera_program"] = (program_after - program_before) * 1024.0 / cameras;
    state.counters["rss_mb_node_before"] = node_before;
    state.counters["rss_mb_node_after"] = node_after;
    state.counters["rss_kb_a_camera_node"] = (node_after - node_before) * 1024.0 / cameras;
    state.counters["rss_kb_a_camera_owner"] = (owner_after - owner_before) * 1024.0 / cameras;
}

BENCHMARK(BM_ScaleShootAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalePull)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleCamerasMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
