// Photos moved between two computers over a veth pair (namespaces of the
// benchmark's own; it needs root): one and four photos of 50 MB.
//
// - The reference: raw libzmq on the same path, a DEALER pulling 1 MiB
//   chunks from a ROUTER that holds the photos in memory, once paced as the
//   grid paces its transfers (per transfer one request and one answer per
//   30 ms tick: a tick reads the answers that have come, then asks for the
//   next chunks) and once unpaced (the next chunk asked for as soon as the
//   last one is in), in MB/s.
// - The grid: two node processes in the namespace rig, the owner with
//   responder cameras whose shots are the photos, the puller taking every
//   photo (transfer mode All); from the first photo the puller learns of to
//   the last one saved on its disk. Goal: at least 80% of the paced figure
//   (counter of_paced_pct). These rows need the grid's message dispatch and
//   photo transfer wired into the node program; until then they say so and
//   report nothing.
//
// LUMIVANE_BENCH_QUICK=1 moves 4 MB photos.
#include "bench_node_status.h"
#include "bench_reference_files.h"
#include "orvo/core/core_log.h"
#include "support/support_netns.h"
#include "support/support_node_status.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
const double TICK_SECONDS = 0.030;
const size_t CHUNK = 1048576;
// A point-to-point pair beside the rig's bridge, which holds the /24.
const char* const OWNER = "tcp://198.51.100.202:54700";

size_t photo_bytes()
{
    return bench_reference::quick_mode() ? 4 * 1000 * 1000 : 50 * 1000 * 1000;
}

// A request names the photo and the offset; an answer carries both and the
// bytes from there.
struct request_t
{
    uint32_t photo;
    uint32_t offset;
    uint32_t size;
};

// The owner: a thread in a network namespace of its own, reached through a
// veth pair from the benchmark's namespace, answering chunk requests from
// photos held in memory.
class Owner
{
public:
    bool Start(size_t photos, std::string& error)
    {
        m_photo.assign(photo_bytes(), 0);
        for (size_t i = 0; i < m_photo.size(); ++i)
            m_photo[i] = static_cast<char>(i * 131 + 7);
        (void)photos;
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tid != 0 || m_failed; });
        if (m_failed)
        {
            error = "unshare(CLONE_NEWNET) failed";
            return false;
        }
        const std::string tid = std::to_string(m_tid);
        std::string output;
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", "lvbench0", "type", "veth", "peer", "name", "lvbench1", "netns", tid},
            {"ip", "addr", "add", "198.51.100.201", "peer", "198.51.100.202", "dev", "lvbench0"},
            {"ip", "link", "set", "lvbench0", "up"},
            {"nsenter", "-t", tid, "-n", "ip", "addr", "add", "198.51.100.202", "peer", "198.51.100.201", "dev",
             "lvbench1"},
            {"nsenter", "-t", tid, "-n", "ip", "link", "set", "lvbench1", "up"},
            {"nsenter", "-t", tid, "-n", "ip", "link", "set", "lo", "up"},
        };
        for (const std::vector<std::string>& step : steps)
        {
            if (lumivane_test::RunCommand(step, &output) != 0)
            {
                error = step[0] + " " + step[1] + " failed: " + output;
                lock.unlock();
                Stop();
                return false;
            }
        }
        lock.unlock();
        {
            std::lock_guard<std::mutex> go(m_mutex);
            m_configured = true;
        }
        m_changed.notify_all();
        lock.lock();
        m_changed.wait(lock, [this] { return m_bound || m_failed; });
        if (m_failed)
            error = "the owner could not bind";
        return m_bound;
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_configured = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    ~Owner() { Stop(); }

private:
    void Run()
    {
        const bool own = unshare(CLONE_NEWNET) == 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tid = static_cast<pid_t>(syscall(SYS_gettid));
            m_failed = !own;
        }
        m_changed.notify_all();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_configured; });
            if (m_stop || m_failed)
                return;
        }
        // The context after the namespace: its I/O threads are made here.
        void* context = zmq_ctx_new();
        void* router = zmq_socket(context, ZMQ_ROUTER);
        const int linger = 0, timeout = 50;
        zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(router, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        const bool bound = zmq_bind(router, OWNER) == 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bound = bound;
            m_failed = !bound;
        }
        m_changed.notify_all();
        std::vector<char> answer(sizeof(request_t) + CHUNK);
        while (bound && !m_stop)
        {
            char identity[256];
            const int n = zmq_recv(router, identity, sizeof(identity), 0);
            if (n < 0)
                continue;
            request_t request;
            if (zmq_recv(router, &request, sizeof(request), 0) != static_cast<int>(sizeof(request)))
                continue;
            const size_t offset = std::min<size_t>(request.offset, m_photo.size());
            const size_t size = std::min<size_t>(request.size, m_photo.size() - offset);
            std::memcpy(answer.data(), &request, sizeof(request));
            std::memcpy(answer.data() + sizeof(request), m_photo.data() + offset, size);
            zmq_send(router, identity, static_cast<size_t>(n), ZMQ_SNDMORE);
            zmq_send(router, answer.data(), sizeof(request) + size, 0);
        }
        zmq_close(router);
        zmq_ctx_term(context);
    }

    std::vector<char> m_photo;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
    bool m_failed = false;
    bool m_configured = false;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
};

// Pulls `photos` photos through one DEALER, paced or not; the seconds
// taken, or -1 when no chunk came for PULL_STALL_SECONDS.
const double PULL_STALL_SECONDS = 10.0;
double pull(size_t photos, bool paced)
{
    void* context = zmq_ctx_new();
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    const int linger = 0;
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_connect(dealer, OWNER);
    const size_t size = photo_bytes();
    std::vector<std::vector<char>> received(photos, std::vector<char>(size));
    std::vector<size_t> done(photos, 0);
    std::vector<bool> asked(photos, false);
    size_t finished = 0;
    std::vector<char> answer(sizeof(request_t) + CHUNK);
    const auto ask = [&](size_t photo) {
        request_t request = {static_cast<uint32_t>(photo), static_cast<uint32_t>(done[photo]),
                             static_cast<uint32_t>(CHUNK)};
        zmq_send(dealer, &request, sizeof(request), 0);
        asked[photo] = true;
    };
    const auto take = [&](int flags) {
        const int n = zmq_recv(dealer, answer.data(), answer.size(), flags);
        if (n < static_cast<int>(sizeof(request_t)))
            return false;
        request_t header;
        std::memcpy(&header, answer.data(), sizeof(header));
        const size_t bytes = static_cast<size_t>(n) - sizeof(header);
        std::memcpy(received[header.photo].data() + header.offset, answer.data() + sizeof(header), bytes);
        done[header.photo] = header.offset + bytes;
        asked[header.photo] = false;
        if (done[header.photo] >= size)
            ++finished;
        return true;
    };
    const double start = bench_reference::now_seconds();
    double progress = start;
    bool stalled = false;
    const auto alive = [&](bool took) {
        const double now = bench_reference::now_seconds();
        if (took)
            progress = now;
        stalled = now - progress > PULL_STALL_SECONDS;
        return !stalled;
    };
    if (paced)
    {
        double next = start;
        while (finished < photos && alive(false))
        {
            while (take(ZMQ_DONTWAIT))
                alive(true);
            for (size_t photo = 0; photo < photos; ++photo)
                if (!asked[photo] && done[photo] < size)
                    ask(photo);
            next += TICK_SECONDS;
            const double wait = next - bench_reference::now_seconds();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
    else
    {
        for (size_t photo = 0; photo < photos; ++photo)
            ask(photo);
        const int timeout = 100;
        zmq_setsockopt(dealer, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        while (finished < photos && alive(false))
        {
            if (!take(0))
                continue;
            alive(true);
            for (size_t photo = 0; photo < photos; ++photo)
                if (!asked[photo] && done[photo] < size)
                    ask(photo);
        }
    }
    const double seconds = bench_reference::now_seconds() - start;
    zmq_close(dealer);
    zmq_ctx_term(context);
    return stalled ? -1 : seconds;
}

bool enter_rig(lumivane_test::NetnsRig*& rig, std::string& error)
{
    static lumivane_test::NetnsRig shared;
    static bool started = shared.Start(&error);
    static std::string start_error = error;
    error = start_error;
    rig = &shared;
    if (started)
    {
        orvo::log_open();
        orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
    }
    return started;
}

void BM_RawTransfer(benchmark::State& state)
{
    const size_t photos = static_cast<size_t>(state.range(0));
    const bool paced = state.range(1) != 0;
    lumivane_test::NetnsRig* rig = nullptr;
    std::string error;
    if (!enter_rig(rig, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    Owner owner;
    if (!owner.Start(photos, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state)
    {
        seconds = pull(photos, paced);
        state.SetIterationTime(seconds > 0 ? seconds : 1);
    }
    owner.Stop();
    std::string cleanup;
    lumivane_test::RunCommand({"ip", "link", "del", "lvbench0"}, &cleanup);
    if (seconds <= 0)
    {
        state.SkipWithError("the owner stopped answering");
        return;
    }
    const double megabytes = static_cast<double>(photos * photo_bytes()) / 1e6;
    state.counters["MBps"] = megabytes / seconds;
    state.counters["paced_bound_MBps"] = static_cast<double>(photos * CHUNK) / 1e6 / TICK_SECONDS;
    state.SetLabel(paced ? "raw libzmq, paced like the grid" : "raw libzmq, unpaced");
}

// The grid: two node processes, the owner's cameras shooting the photos and
// the puller taking them all.
void BM_GridTransfer(benchmark::State& state)
{
    const int photos = static_cast<int>(state.range(0));
    lumivane_test::NetnsRig* rig = nullptr;
    std::string error;
    if (!enter_rig(rig, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    lumivane_test::TempDir dir;
    const std::string owner_data = dir.File("owner"), puller_data = dir.File("puller");
    const std::string puller_address = rig->NextAddress();
    lumivane_test::NetnsRig::Node* puller = rig->StartNode(
        {LUMIVANE_TEST_NODE, "--data", puller_data, "--name", "P", "--network", "--discovery", "Broadcast", "--master",
         "--transfer-mode", "All", "--api", "--api-server", "tcp://" + puller_address + ":54544", "--api-publisher",
         "tcp://" + puller_address + ":54543"},
        dir.File("puller.log"), &error);
    lumivane_test::NetnsRig::Node* owner = rig->StartNode(
        {LUMIVANE_TEST_NODE, "--data", owner_data, "--name", "O", "--network", "--discovery", "Broadcast", "--cameras",
         "generic:" + std::to_string(photos), "--photo-bytes", std::to_string(photo_bytes())},
        dir.File("owner.log"), &error);
    if (!puller || !owner)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    lumivane_test::NodeStatus status;
    const auto wait = [&](const std::string& data, const std::function<bool(const lumivane_test::NodeStatus&)>& done,
                          double limit) { return bench_node_status::wait_for(data, status, done, limit); };
    if (!wait(puller_data, [](const lumivane_test::NodeStatus& s) { return s.network_status == 1; }, 20) ||
        !status.dispatch || !status.transfer)
    {
        rig->StopNode(*owner);
        rig->StopNode(*puller);
        state.SkipWithError("the grid's photo transfer is not wired into the node program yet");
        return;
    }
    const std::string owner_address = owner->address;
    // Ready: a shot that no camera can take fires nothing.
    bool ok = wait(puller_data, [&](const lumivane_test::NodeStatus& s) {
        size_t cameras = 0;
        for (const auto& camera : s.cameras)
            cameras += camera.node == owner_address && camera.status == "Ready";
        return cameras == static_cast<size_t>(photos);
    }, 60);
    double seconds = 0;
    for (auto _ : state)
    {
        void* context = zmq_ctx_new();
        void* req = zmq_socket(context, ZMQ_REQ);
        zmq_connect(req, ("tcp://" + puller_address + ":54544").c_str());
        const char* shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
        char reply[512];
        ok = ok && zmq_send(req, shoot, std::strlen(shoot), 0) >= 0 && zmq_recv(req, reply, sizeof(reply), 0) >= 0;
        zmq_close(req);
        zmq_ctx_term(context);
        // From the first photo the puller knows to the last one on its disk.
        ok = ok && wait(puller_data, [](const lumivane_test::NodeStatus& s) { return !s.photos.empty(); }, 120);
        const double start = bench_reference::now_seconds();
        ok = ok && wait(puller_data, [&](const lumivane_test::NodeStatus& s) {
            int local = 0;
            for (const auto& photo : s.photos)
                local += photo.node == owner_address && photo.local && photo.hash == photo.remote_hash;
            return local == photos;
        }, 600);
        seconds = bench_reference::now_seconds() - start;
        state.SetIterationTime(seconds);
    }
    rig->StopNode(*owner);
    rig->StopNode(*puller);
    if (!ok)
    {
        state.SkipWithError("the photos did not arrive");
        return;
    }
    const double megabytes = static_cast<double>(photos) * static_cast<double>(photo_bytes()) / 1e6;
    state.counters["MBps"] = megabytes / seconds;
    state.counters["paced_bound_MBps"] = static_cast<double>(photos * CHUNK) / 1e6 / TICK_SECONDS;
    state.SetLabel("the grid; compare with the paced raw row of the same count");
}

BENCHMARK(BM_RawTransfer)->Args({1, 1})->Args({1, 0})->Args({4, 1})->Args({4, 0})->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridTransfer)->Arg(1)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
