// What the script-service tests share: the "probe" commands (native Tcl
// commands whose behaviour a script chooses word by word, and which count
// their opens, closes, destroys and calls), a pass counter that runs on the
// "TCL" thread beside the script server, the "TCL" thread itself, and the
// test's client, which keeps every reply and status event it is given.
#pragma once

#include "orvo/core/core_msgthread.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_tcl_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tcl_test
{
using namespace orvo;

// Bounds that only keep a broken build from hanging; nothing is measured.
const u64 TEST_LIMIT_TICKS = 30000000;

struct ProbeState
{
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> destroys{0};
    std::atomic<int> calls{0};
    std::atomic<bool> fail_open{false};
    std::atomic<bool> started{false}; // set by "probe started", "hold", "pumpstop" and "pumpflag"
    std::atomic<bool> release{false}; // ends "probe hold"
    std::atomic<bool> flag{false};    // ends "probe pumpflag"
    std::atomic<unsigned long long> passes{0};

    void Reset()
    {
        opens = closes = destroys = calls = 0;
        fail_open = started = release = flag = false;
        passes = 0;
    }
};

inline ProbeState probe;

struct ProbeRecord
{
    tcl_command_t command;
};

inline bool probe_open(void*)
{
    probe.opens++;
    return !probe.fail_open.load();
}

inline void probe_close(void*)
{
    probe.closes++;
}

inline void probe_destroy(void* user)
{
    probe.destroys++;
    delete static_cast<ProbeRecord*>(user);
}

tcl_command_t* probe_factory();

// Waits (sleeping 1 ms) until the condition holds, pumping the calling
// thread's hub when asked; false past the test limit.
inline bool probe_wait(const std::function<bool()>& done, bool pump)
{
    orvo::timer_t waited;
    timer_start(waited);
    while (!done())
    {
        if (timer_elapsed(waited) > TEST_LIMIT_TICKS)
            return false;
        if (pump)
            distributor_pump(nullptr);
        thread_sleep(1, TIMEUNIT_MILLISECONDS);
    }
    return true;
}

// probe ok ?words?   answers the words (or "ok")
// probe fail          fails
// probe stopfail      the stop flag is set while it runs, then it fails
// probe unregister    unregisters its own factory while it runs
// probe started       notes that the script got here
// probe hold          waits for the test without pumping the hub
// probe pumpstop      pumps the hub until a stop arrives, then fails
// probe pumpflag      pumps the hub until the test raises the flag, then once more
// probe pass          answers the pass counter of the "TCL" thread
inline bool probe_execute(void* user, int argc, const char** argv, stringbuffer_t& result)
{
    tcl_command_t* command = &static_cast<ProbeRecord*>(user)->command;
    probe.calls++;
    const std::string word = argc >= 2 ? argv[1] : "";
    if (word == "ok")
    {
        std::string text;
        for (int i = 2; i < argc; ++i)
            text += (i > 2 ? " " : "") + std::string(argv[i]);
        stringbuffer_set(result, text.empty() ? "ok" : text.c_str());
        return true;
    }
    if (word == "stopfail")
    {
        tcl_interpreter_stop(*command->interpreter);
        return false;
    }
    if (word == "unregister")
    {
        tcl_interpreter_unregister(*command->interpreter, probe_factory);
        stringbuffer_set(result, "unregistered");
        return true;
    }
    if (word == "started")
    {
        probe.started = true;
        return true;
    }
    if (word == "hold")
    {
        probe.started = true;
        return probe_wait([] { return probe.release.load(); }, false);
    }
    if (word == "pumpstop")
    {
        probe.started = true;
        probe_wait([&] { return tcl_command_should_stop(command); }, true);
        return false;
    }
    if (word == "pumpflag")
    {
        probe.started = true;
        const bool ok = probe_wait([] { return probe.flag.load(); }, true);
        distributor_pump(nullptr);
        return ok;
    }
    if (word == "pass")
    {
        stringbuffer_format(result, "%llu", probe.passes.load());
        return true;
    }
    return false;
}

inline tcl_command_t* probe_factory_named(const char* name)
{
    ProbeRecord* record = new ProbeRecord();
    tcl_command_initialise(record->command, string_make(name), record, probe_open, probe_close, probe_destroy,
                           probe_execute);
    return &record->command;
}

inline tcl_command_t* probe_factory()
{
    return probe_factory_named("probe");
}

inline tcl_command_t* probe_other_factory()
{
    return probe_factory_named("probe2");
}

// One status event as the client heard it.
struct Status
{
    int session;
    int status;
    std::string result;
};

// The "TCL" thread with the script server and a pass counter, and the
// test's client on the calling thread's hub ("MAIN").
class ScriptService
{
public:
    bool Start()
    {
        tcl_library_initialise(nullptr);
        if (!msgthread_initialise(thread, "TCL"))
            return false;
        server = tcl_server_create();
        msgserver_initialise(counter, MSGNODE_TYPE_UNKNOWN, nullptr, nullptr, nullptr, nullptr, nullptr, CountPass);
        if (!server || !msgthread_add_server(thread, server) || !msgthread_add_server(thread, &counter) ||
            !msgthread_start(thread))
            return false;
        started = true;
        return tcl_client_initialise(client, this, OnRun, OnStop, OnStatus);
    }

    // Pumps with the extra step (the test's own queue) when set.
    void Stop()
    {
        tcl_client_release(client);
        if (started)
            msgthread_stop(thread, PumpMain, this);
        msgthread_release(thread);
        started = false;
    }

    bool PumpUntil(const std::function<bool()>& done)
    {
        orvo::timer_t waited;
        timer_start(waited);
        while (!done())
        {
            if (timer_elapsed(waited) > TEST_LIMIT_TICKS)
                return false;
            Pump();
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
        }
        return true;
    }

    void Pump()
    {
        distributor_pump(nullptr);
        if (extra_pump)
            extra_pump();
    }

    // The statuses of one session, in arrival order.
    std::vector<int> StatusesOf(int session) const
    {
        std::vector<int> statuses;
        for (const Status& s : events)
            if (s.session == session)
                statuses.push_back(s.status);
        return statuses;
    }
    const Status* Final(int session) const
    {
        for (const Status& s : events)
            if (s.session == session && (s.status == TCL_STATUS_FINISHED || s.status == TCL_STATUS_FAILED))
                return &s;
        return nullptr;
    }
    bool WaitFinal(int session)
    {
        return PumpUntil([&] { return Final(session) != nullptr; });
    }
    bool WaitStatus(int session, int status)
    {
        return PumpUntil([&] {
            for (const Status& s : events)
                if (s.session == session && s.status == status)
                    return true;
            return false;
        });
    }

    // Runs a script to its end: its final status, its result in `result`.
    int RunToEnd(const std::string& script, std::string* result = nullptr, const std::string& argv = "")
    {
        const int session = tcl_client_run(client, string_make(argv.c_str()), string_make(script.c_str()));
        if (session < 0 || !WaitFinal(session))
            return -1;
        if (result)
            *result = Final(session)->result;
        return Final(session)->status;
    }

    // Registration replies reach no callback: a run sent after the request
    // ends only once the request has been handled.
    bool Register(tcl_command_factory_t factory)
    {
        return tcl_client_register(client, factory) >= 0 && RunToEnd("set barrier 1") == TCL_STATUS_FINISHED;
    }
    bool Unregister(tcl_command_factory_t factory)
    {
        return tcl_client_unregister(client, factory) >= 0 && RunToEnd("set barrier 1") == TCL_STATUS_FINISHED;
    }

    static void OnRun(void* user, int session, tcl_status_t status)
    {
        static_cast<ScriptService*>(user)->runs.push_back({session, status});
    }
    static void OnStop(void* user, int session)
    {
        static_cast<ScriptService*>(user)->stops.push_back(session);
    }
    static void OnStatus(void* user, int session, tcl_status_t status, const string_t& result)
    {
        static_cast<ScriptService*>(user)->events.push_back({session, status, std::string(result.str, result.length)});
    }
    static void CountPass(void*)
    {
        probe.passes++;
    }
    static void PumpMain(void* user)
    {
        static_cast<ScriptService*>(user)->Pump();
    }

    msgthread_t thread{};
    msgserver_t* server = nullptr;
    msgserver_t counter{};
    tcl_client_t client{};
    bool started = false;
    std::vector<std::pair<int, int>> runs; // (session, status) of every run reply
    std::vector<int> stops;                // reference numbers of stop replies
    std::vector<Status> events;
    std::function<void()> extra_pump;
};
} // namespace tcl_test
