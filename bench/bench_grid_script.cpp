// The script command's cost as a script sees it, on a real "TCL" thread with
// the four simulated cameras on a "CAMERA" thread:
// - BM_QuerySubcommand: the time of one `Lumivane GetNumCameras` (no camera
//   request, only the command's waits), per call, beside the floor of 66 ms
//   that two 33 ms settles before and after every call make (floor_ms).
// - BM_WaitCpu: the processor time the "TCL" thread uses during
//   `Lumivane Wait 10` (1 s in quick mode) beside the wait's wall time
//   (cpu_pct of one core; the goal is under 5 %), both measured by the thread
//   itself through a Tcl command of the benchmark.
#include "bench_reference_files.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_msgthread.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_script_command.h"
#include "orvo/grid/grid_tcl_service.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

using namespace orvo;
using bench_reference::quick_mode;

namespace
{
const double FLOOR_MS = 66.0;

void discard(const string_t&, void*)
{
}

// "cputime": the calling thread's processor time in microseconds.
struct CpuTimeRecord
{
    tcl_command_t command;
};

bool cputime_execute(void*, int, const char**, stringbuffer_t& result)
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    stringbuffer_format(result, "%lld", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    return true;
}

void cputime_destroy(void* user)
{
    delete static_cast<CpuTimeRecord*>(user);
}

tcl_command_t* cputime_create()
{
    CpuTimeRecord* record = new CpuTimeRecord();
    tcl_command_initialise(record->command, string_make("cputime"), record, nullptr, nullptr, cputime_destroy,
                           cputime_execute);
    return &record->command;
}

struct Status
{
    int session = -1;
    int status = 0;
    std::string result;
};

// The camera thread, the script thread and the client on this thread.
struct Rig
{
    MessageThread camera_thread;
    msgthread_t tcl_thread{};
    msgserver_t* server = nullptr;
    tcl_client_t client{};
    Status last;
    bool ready = false;

    Rig()
    {
        log_open();
        log_set_handler(discard, nullptr);
        tcl_library_initialise(nullptr);
        CameraProcessor::SupportPTP = false;
        if (!Distributor::Initialise() || !Distributor::Start() || !distributor_initialise())
            return;
        CameraProcessor* processor = new CameraProcessor();
        processor->AddDriver(new TestDriver(processor));
        camera_thread.Add(processor);
        if (!camera_thread.Start("CAMERA", nullptr, nullptr) || !msgthread_initialise(tcl_thread, "TCL"))
            return;
        server = tcl_server_create();
        if (!server || !msgthread_add_server(tcl_thread, server) || !msgthread_start(tcl_thread))
            return;
        if (!tcl_client_initialise(client, this, nullptr, nullptr, OnStatus))
            return;
        tcl_client_register(client, camera_command_create);
        tcl_client_register(client, cputime_create);
        ready = Run("Lumivane DetectCameras; Lumivane Connect; Lumivane GetNumCameras") == "4";
    }

    ~Rig()
    {
        tcl_client_release(client);
        msgthread_stop(tcl_thread, nullptr, nullptr);
        msgthread_release(tcl_thread);
        camera_thread.Stop(nullptr, nullptr);
        distributor_release();
        Distributor::Stop();
        Distributor::Release();
    }

    static void OnStatus(void* user, int session, tcl_status_t status, const string_t& result)
    {
        if (status == TCL_STATUS_FINISHED || status == TCL_STATUS_FAILED)
            static_cast<Rig*>(user)->last = Status{session, status, std::string(result.str, result.length)};
    }

    // The script's result once it has ended; "" when it failed.
    std::string Run(const std::string& script)
    {
        const int session = tcl_client_run(client, empty_str, string_make(script.c_str()));
        while (session >= 0 && last.session != session)
        {
            distributor_pump(nullptr);
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
        }
        return last.status == TCL_STATUS_FINISHED ? last.result : std::string();
    }
};

// The rig, or null (the benchmark skipped) when it did not start.
Rig* rig(benchmark::State& state)
{
    static Rig instance;
    if (instance.ready)
        return &instance;
    state.SkipWithError("the script rig did not start");
    return nullptr;
}

void BM_QuerySubcommand(benchmark::State& state)
{
    Rig* r = rig(state);
    if (!r)
        return;
    const int calls = quick_mode() ? 3 : 20;
    const std::string script = "set t [clock microseconds]; for {set i 0} {$i < " + std::to_string(calls) +
                               "} {incr i} { Lumivane GetNumCameras }; expr {([clock microseconds] - $t) / " +
                               std::to_string(calls) + ".0}";
    double per_call_us = 0.0;
    for (auto _ : state)
    {
        per_call_us = std::stod("0" + r->Run(script));
        state.SetIterationTime(per_call_us / 1e6);
    }
    state.counters["per_call_ms"] = per_call_us / 1000.0;
    state.counters["floor_ms"] = FLOOR_MS;
    state.counters["of_floor"] = per_call_us / 1000.0 / FLOOR_MS;
}

void BM_WaitCpu(benchmark::State& state)
{
    Rig* r = rig(state);
    if (!r)
        return;
    const int seconds = quick_mode() ? 1 : 10;
    const std::string script = "set c [cputime]; set t [clock microseconds]; Lumivane Wait " + std::to_string(seconds) +
                               "; list [expr {[cputime] - $c}] [expr {[clock microseconds] - $t}]";
    double cpu_us = 0.0, wall_us = 0.0;
    for (auto _ : state)
    {
        const std::string result = r->Run(script);
        if (std::sscanf(result.c_str(), "%lf %lf", &cpu_us, &wall_us) != 2 || wall_us <= 0.0)
        {
            state.SkipWithError("the wait did not report its times");
            return;
        }
        state.SetIterationTime(wall_us / 1e6);
    }
    state.counters["cpu_ms"] = cpu_us / 1000.0;
    state.counters["wall_ms"] = wall_us / 1000.0;
    state.counters["cpu_pct"] = 100.0 * cpu_us / wall_us;
    state.counters["goal_pct"] = 5.0;
}
} // namespace

BENCHMARK(BM_QuerySubcommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(quick_mode() ? 1 : 5);
BENCHMARK(BM_WaitCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
