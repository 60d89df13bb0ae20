// The external API's answer time: from a client's request on its REQ socket
// to the reply, with the node serving on its interface thread in 30 ms
// ticks as the program does (the request waits for the next tick, so about
// half a tick on average), beside a raw REQ/REP echo on the same path whose
// server waits in a blocking receive (the transport's own floor). Goal: the
// median under one tick (counter of_tick_pct below 100). Both on 127.0.0.1
// in a network namespace of the benchmark's own (it needs root).
//
// LUMIVANE_BENCH_QUICK=1 sends fewer requests.
#include "bench_reference_files.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"
#include "support/support_netns.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
const char* const SERVER = "tcp://127.0.0.1:54544";
const char* const PUBLISHER = "tcp://127.0.0.1:54543";
const char* const ECHO = "tcp://127.0.0.1:54600";
const char* const REQUEST = R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 7, "CameraSelection": "All"})";
const double TICK_MS = 30.0;

bool private_network()
{
    static const bool entered = [] {
        std::string error;
        if (!lumivane_test::EnterPrivateNetwork(&error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        log_open();
        log_set_handler([](const string_t&, void*) {}, nullptr);
        return true;
    }();
    return entered;
}

int requests()
{
    return bench_reference::quick_mode() ? 20 : 300;
}

struct latencies_t
{
    std::vector<double> ms;
    double median() { return at(0.5); }
    double p99() { return at(0.99); }
    double at(double q)
    {
        if (ms.empty())
            return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    }
};

// Sends each request and times its reply; the sends start at pseudo-random
// points of a tick so that they fall anywhere in it.
bool measure(void* req, int count, latencies_t& out)
{
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(seed % 30000));
        const double start = bench_reference::now_seconds();
        if (zmq_send(req, REQUEST, std::strlen(REQUEST), 0) < 0)
            return false;
        char reply[1024];
        zmq_pollitem_t item = {req, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 5000) <= 0 || zmq_recv(req, reply, sizeof(reply), 0) < 0)
            return false;
        out.ms.push_back((bench_reference::now_seconds() - start) * 1000.0);
    }
    return true;
}

void report(benchmark::State& state, latencies_t& latencies)
{
    state.counters["median_ms"] = latencies.median();
    state.counters["p99_ms"] = latencies.p99();
    state.counters["tick_ms"] = TICK_MS;
    state.counters["of_tick_pct"] = latencies.median() / TICK_MS * 100.0;
}

void* client(void* context, const char* endpoint)
{
    void* req = zmq_socket(context, ZMQ_REQ);
    const int linger = 0;
    zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_connect(req, endpoint);
    return req;
}

// The node's interface thread: the API and the grid, once per 30 ms tick.
void BM_ApiRequestToReply(benchmark::State& state)
{
    if (!private_network())
    {
        state.SkipWithError("needs a network namespace of its own (root)");
        return;
    }
    std::atomic<bool> ready{false}, stop{false};
    std::thread node([&] {
        grid_initialise();
        network_initialise();
        externalapi_initialise();
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, SERVER);
        stringbuffer_set(options.api_publisher_endpoint, PUBLISHER);
        externalapi_check_status();
        ready = true;
        double next = bench_reference::now_seconds();
        while (!stop)
        {
            externalapi_update();
            grid_update();
            next += TICK_MS / 1000.0;
            const double wait = next - bench_reference::now_seconds();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        externalapi_release();
        network_release();
        grid_release();
    });
    while (!ready)
        std::this_thread::yield();
    void* context = zmq_ctx_new();
    void* req = client(context, SERVER);
    latencies_t latencies;
    bool ok = true;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        ok = measure(req, requests(), latencies) && ok;
        state.SetIterationTime(bench_reference::now_seconds() - start);
    }
    zmq_close(req);
    zmq_ctx_term(context);
    stop = true;
    node.join();
    if (!ok)
        state.SkipWithError("a reply did not come");
    report(state, latencies);
}

// The same requests to a server that answers each one at once.
void BM_RawReqRepEcho(benchmark::State& state)
{
    if (!private_network())
    {
        state.SkipWithError("needs a network namespace of its own (root)");
        return;
    }
    void* context = zmq_ctx_new();
    void* rep = zmq_socket(context, ZMQ_REP);
    const int linger = 0, timeout = 100;
    zmq_setsockopt(rep, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(rep, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_bind(rep, ECHO);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char buffer[1024];
        while (!stop)
        {
            const int n = zmq_recv(rep, buffer, sizeof(buffer), 0);
            if (n >= 0)
                zmq_send(rep, buffer, static_cast<size_t>(std::min<int>(n, sizeof(buffer))), 0);
        }
    });
    void* req = client(context, ECHO);
    latencies_t latencies;
    bool ok = true;
    for (auto _ : state)
    {
        const double start = bench_reference::now_seconds();
        ok = measure(req, requests(), latencies) && ok;
        state.SetIterationTime(bench_reference::now_seconds() - start);
    }
    stop = true;
    server.join();
    zmq_close(req);
    zmq_close(rep);
    zmq_ctx_term(context);
    if (!ok)
        state.SkipWithError("an echo did not come");
    report(state, latencies);
}

BENCHMARK(BM_ApiRequestToReply)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReqRepEcho)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
