// The application's log under load: four worker threads and the interface
// thread log at once (the interface thread draining the viewer's channel as
// its tick would), beside the reference of the same five threads writing the
// same bytes with plain fwrite to one file in the same folder. Both end with
// the file flushed and synced. Reported: our time (the benchmark's), the
// reference's, their ratio (goal: within 2x), the longest single log call
// on any thread, and the lines the viewer was not shown. Standard output,
// where every line is also echoed, goes to /dev/null meanwhile, written in
// blocks as off a terminal.
// LUMIVANE_BENCH_QUICK=1 logs a tenth as many lines.
#include "app/app_log.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"

#include "bench_silence.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvo;

namespace
{
typedef std::chrono::steady_clock steady;

const int WORKERS = 4;
const int DRAIN_EVERY = 50; // interface lines between two drains, about a tick's worth

bool Quick()
{
    return std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
}

int WorkerLines()
{
    return Quick() ? 500 : 5000;
}

int InterfaceLines()
{
    return Quick() ? 100 : 1000;
}

const std::string& Filler()
{
    static const std::string text(96, 'x');
    return text;
}

// The bytes one log line puts in the file, for the reference to write.
std::string LineText(const char* module, const char* who, int index)
{
    char line[256];
    std::snprintf(line, sizeof(line), "[12:00:00.000 %8.8s     Info] %s %d %s\n", module, who, index, Filler().c_str());
    return line;
}

struct Folder
{
    std::string path;
    Folder()
    {
        char pattern[] = "/tmp/bench-app-log-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~Folder()
    {
        for (const char* name : {"/lumivane3_log.txt", "/lumivane3_prevlog.txt", "/reference.txt"})
            std::remove((path + name).c_str());
        rmdir(path.c_str());
    }
};

using bench_silence::Silence;

// Log calls that took a millisecond or more, on every thread.
std::atomic<u64> slow_calls{0};
const u64 SLOW_NS = 1000000;

void Record(std::atomic<u64>& longest, u64 ns)
{
    u64 seen = longest.load(std::memory_order_relaxed);
    while (ns > seen && !longest.compare_exchange_weak(seen, ns, std::memory_order_relaxed))
    {
    }
}

// One burst through the log; returns its seconds.
double LogBurst(Log& log, std::atomic<u64>& longest)
{
    // Counted before the clock starts: the reference has its lines ready too.
    const int worker_lines = WorkerLines();
    const int interface_lines = InterfaceLines();
    const auto start = steady::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w)
    {
        workers.emplace_back([w, worker_lines, &longest] {
            u64 worst = 0;
            for (int i = 0; i < worker_lines; ++i)
            {
                const auto before = steady::now();
                log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker%d %d %s", w, i, Filler().c_str());
                const u64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - before).count();
                worst = std::max(worst, ns);
                if (ns >= SLOW_NS)
                    slow_calls.fetch_add(1, std::memory_order_relaxed);
            }
            Record(longest, worst);
        });
    }
    u64 worst = 0;
    for (int i = 0; i < interface_lines; ++i)
    {
        const auto before = steady::now();
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "interface %d %s", i, Filler().c_str());
        const u64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - before).count();
        worst = std::max(worst, ns);
        if (ns >= SLOW_NS)
            slow_calls.fetch_add(1, std::memory_order_relaxed);
        if (i % DRAIN_EVERY == 0)
            log.handleUpdate();
    }
    Record(longest, worst);
    for (std::thread& worker : workers)
        worker.join();
    log.handleUpdate();
    log.flush();
    return std::chrono::duration<double>(steady::now() - start).count();
}

// The same bytes from the same five threads with fwrite; returns its seconds.
double ReferenceBurst(FILE* file, const std::vector<std::vector<std::string>>& lines)
{
    const auto start = steady::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w)
    {
        workers.emplace_back([file, &lines, w] {
            for (const std::string& line : lines[w])
                std::fwrite(line.data(), 1, line.size(), file);
        });
    }
    for (const std::string& line : lines[WORKERS])
        std::fwrite(line.data(), 1, line.size(), file);
    for (std::thread& worker : workers)
        worker.join();
    std::fflush(file);
    fsync(fileno(file));
    return std::chrono::duration<double>(steady::now() - start).count();
}

void BM_LogBesideFwrite(benchmark::State& state)
{
    Folder folder;
    if (folder.path.empty())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::vector<std::string>> lines(WORKERS + 1);
    u64 bytes = 0;
    for (int w = 0; w < WORKERS; ++w)
    {
        const std::string who = "worker" + std::to_string(w);
        for (int i = 0; i < WorkerLines(); ++i)
            lines[w].push_back(LineText("Camera", who.c_str(), i));
    }
    for (int i = 0; i < InterfaceLines(); ++i)
        lines[WORKERS].push_back(LineText("App", "interface", i));
    for (const auto& list : lines)
        for (const std::string& line : list)
            bytes += line.size();

    log_open();
    filename_t file, previous;
    filename_initialise(file);
    filename_initialise(previous);
    filename_set(file, (folder.path + "/lumivane3_log.txt").c_str());
    filename_set(previous, (folder.path + "/lumivane3_prevlog.txt").c_str());
    FILE* reference = std::fopen((folder.path + "/reference.txt").c_str(), "w");
    std::atomic<u64> longest{0};
    u64 viewer_bytes = 0;
    double ours = 0, theirs = 0;
    u64 dropped = 0;
    {
        Silence silence;
        Log log(nullptr, file, previous);
        // A viewer that takes what it is given, as the log view would.
        QObject::connect(&log, &Log::logMessage, [&viewer_bytes](const char* text) { viewer_bytes += std::strlen(text); });
        for (auto _ : state)
        {
            const double mine = LogBurst(log, longest);
            theirs += ReferenceBurst(reference, lines);
            ours += mine;
            state.SetIterationTime(mine);
        }
        dropped = log.droppedLines();
        log.detach();
    }
    std::fclose(reference);
    filename_release(file);
    filename_release(previous);
    log_close();

    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["fwrite_ms"] = theirs / iterations * 1e3;
    state.counters["log_ms"] = ours / iterations * 1e3;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["longest_call_us"] = static_cast<double>(longest.load()) / 1e3;
    state.counters["calls_over_1ms"] = static_cast<double>(slow_calls.load());
    state.counters["calls"] = static_cast<double>(state.iterations() * (WORKERS * WorkerLines() + InterfaceLines()));
    state.counters["dropped_lines"] = static_cast<double>(dropped);
    state.counters["viewer_MB"] = static_cast<double>(viewer_bytes) / 1e6;
}
BENCHMARK(BM_LogBesideFwrite)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Run by hand, standard output starts on a terminal and the C library
    // then writes it line by line, even once Silence has pointed it at
    // /dev/null: each echoed line would cost a system call that the
    // application never makes (off a terminal it writes in blocks, on one it
    // writes to the terminal). Buffered in blocks from the start, the echo
    // costs here what it costs off a terminal, however the benchmark is run.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
