// The script service on a real "TCL" message thread with real Tcl, driven
// from the test's thread ("MAIN") through the client: statuses, the run
// queue, stops, registrations and refused requests.
#include "grid_tcl_fixture.h"

#include "orvo/grid/src/grid_tcl_guard.h"
#include "support/support_log_capture.h"
#include "support/support_own_process.h"
#include "support/support_temp_dir.h"

namespace
{
using namespace orvo;
using tcl_test::probe;

class TclService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        probe.Reset();
        ASSERT_TRUE(distributor_initialise());
        distributor_ready = true;
        ASSERT_TRUE(service.Start());
    }

    void TearDown() override
    {
        service.Stop();
        if (distributor_ready)
            distributor_release();
        EXPECT_EQ(probe.opens.load(), probe.closes.load());
        EXPECT_EQ(probe.opens.load(), probe.destroys.load());
    }

    std::vector<int> Statuses(int session) const { return service.StatusesOf(session); }

    lumivane_test::LogCapture log;
    tcl_test::ScriptService service;
    bool distributor_ready = false;
};

const std::vector<int> QUEUED_RAN_FINISHED = {TCL_STATUS_RUNNING, TCL_STATUS_FINISHED};

TEST_F(TclService, ARunIsQueuedThenRunningThenFinishedOrFailed)
{
    const int good = tcl_client_run(service.client, empty_str, string_make("expr {6 * 7}"));
    const int bad = tcl_client_run(service.client, empty_str, string_make("error boom"));
    ASSERT_GE(good, 0);
    ASSERT_TRUE(service.WaitFinal(good));
    ASSERT_TRUE(service.WaitFinal(bad));
    ASSERT_TRUE(service.PumpUntil([&] { return service.runs.size() == 2; }));
    EXPECT_EQ(service.runs[0], std::make_pair(good, static_cast<int>(TCL_STATUS_QUEUED)));
    EXPECT_EQ(service.runs[1], std::make_pair(bad, static_cast<int>(TCL_STATUS_QUEUED)));
    EXPECT_EQ(Statuses(good), QUEUED_RAN_FINISHED);
    EXPECT_EQ(service.Final(good)->result, "42");
    EXPECT_EQ(Statuses(bad), (std::vector<int>{TCL_STATUS_RUNNING, TCL_STATUS_FAILED}));
    EXPECT_EQ(service.Final(bad)->result.rfind("boom\n    while executing", 0), 0u);
}

TEST_F(TclService, AStopWithNothingQueuedGivesOneFinishedEvent)
{
    const int stop = tcl_client_stop(service.client);
    ASSERT_GE(stop, 0);
    ASSERT_TRUE(service.PumpUntil([&] { return !service.stops.empty(); }));
    EXPECT_EQ(service.stops, std::vector<int>{stop});
    ASSERT_EQ(service.events.size(), 1u);
    EXPECT_EQ(service.events[0].session, -1);
    EXPECT_EQ(service.events[0].status, TCL_STATUS_FINISHED);
    EXPECT_TRUE(service.runs.empty());
    // A stop with nothing to stop does not hold back the next run.
    EXPECT_EQ(service.RunToEnd("set a 1"), TCL_STATUS_FINISHED);
}

// Runs that reach the server while a script runs (its command pumps the hub)
// are taken in the same pass of the thread, each once, in order.
TEST_F(TclService, RunsQueuedDuringAPassRunInThatPass)
{
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    const int first = tcl_client_run(service.client, empty_str, string_make("set p [probe pass]; probe pumpflag; set p"));
    ASSERT_TRUE(service.PumpUntil([] { return probe.started.load(); }));
    const int second = tcl_client_run(service.client, empty_str, string_make("probe pass"));
    const int third = tcl_client_run(service.client, empty_str, string_make("probe pass"));
    probe.flag = true;
    ASSERT_TRUE(service.WaitFinal(first));
    ASSERT_TRUE(service.WaitFinal(second));
    ASSERT_TRUE(service.WaitFinal(third));
    EXPECT_EQ(Statuses(first), QUEUED_RAN_FINISHED);
    EXPECT_EQ(Statuses(second), QUEUED_RAN_FINISHED);
    EXPECT_EQ(Statuses(third), QUEUED_RAN_FINISHED);
    EXPECT_EQ(service.Final(second)->result, service.Final(first)->result);
    EXPECT_EQ(service.Final(third)->result, service.Final(first)->result);
    // In order: the second started after the first ended.
    size_t first_end = 0, second_start = 0;
    for (size_t i = 0; i < service.events.size(); ++i)
    {
        if (service.events[i].session == first && service.events[i].status == TCL_STATUS_FINISHED)
            first_end = i;
        if (service.events[i].session == second && service.events[i].status == TCL_STATUS_RUNNING)
            second_start = i;
    }
    EXPECT_LT(first_end, second_start);
}

TEST_F(TclService, AStopDropsTheQueuedRunsAndEndsTheRunningOne)
{
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    const int first = tcl_client_run(service.client, empty_str,
                                     string_make("set code [catch {probe pumpstop}]; set after [catch {probe ok}]; "
                                                 "list $code $after"));
    ASSERT_TRUE(service.PumpUntil([] { return probe.started.load(); }));
    const int second = tcl_client_run(service.client, empty_str, string_make("probe ok second"));
    const int third = tcl_client_run(service.client, empty_str, string_make("probe ok third"));
    const int calls = probe.calls.load();
    ASSERT_GE(tcl_client_stop(service.client), 0);
    ASSERT_TRUE(service.WaitFinal(first));
    ASSERT_TRUE(service.WaitFinal(second));
    ASSERT_TRUE(service.WaitFinal(third));

    // The failing call and every call after it returned code 2.
    EXPECT_EQ(service.Final(first)->result, "2 2");
    EXPECT_EQ(Statuses(first), QUEUED_RAN_FINISHED);
    EXPECT_EQ(Statuses(second), std::vector<int>{TCL_STATUS_FINISHED});
    EXPECT_EQ(Statuses(third), std::vector<int>{TCL_STATUS_FINISHED});
    EXPECT_EQ(Statuses(-1), std::vector<int>{TCL_STATUS_STOPPING});
    EXPECT_EQ(probe.calls.load(), calls);
    // A run sent after the stop runs.
    std::string result;
    EXPECT_EQ(service.RunToEnd("probe ok later", &result), TCL_STATUS_FINISHED);
    EXPECT_EQ(result, "later");
}

// The thread is held inside a script that does not pump, so the run and the
// stop sent meanwhile reach the server in one pump.
TEST_F(TclService, ARunAndAStopInOnePassNeverRunTheScript)
{
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    const int holder = tcl_client_run(service.client, empty_str, string_make("probe hold"));
    ASSERT_TRUE(service.PumpUntil([] { return probe.started.load(); }));
    const int run = tcl_client_run(service.client, empty_str, string_make("probe ok ran"));
    ASSERT_GE(tcl_client_stop(service.client), 0);
    const int calls = probe.calls.load();
    probe.release = true;
    ASSERT_TRUE(service.WaitFinal(holder));
    ASSERT_TRUE(service.WaitFinal(run));
    EXPECT_EQ(Statuses(run), std::vector<int>{TCL_STATUS_FINISHED});
    EXPECT_EQ(probe.calls.load(), calls);
    EXPECT_EQ(Statuses(-1), std::vector<int>{TCL_STATUS_STOPPING});
}

// A client bound to the server cancels the script at once: a pure Tcl loop
// never calls a command and never lets the hub be pumped.
TEST_F(TclService, APureTclLoopStopsOnAStopRequest)
{
    tcl_client_set_server(service.client, service.server);
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"bare loop", "probe started; while 1 {}"},
        {"loop that catches", "probe started; while 1 { catch { while 1 {} } }"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        probe.started = false;
        const int session = tcl_client_run(service.client, empty_str, string_make(c.script));
        ASSERT_TRUE(service.PumpUntil([] { return probe.started.load(); }));
        ASSERT_GE(tcl_client_stop(service.client), 0);
        ASSERT_TRUE(service.WaitFinal(session));
        EXPECT_EQ(Statuses(session), QUEUED_RAN_FINISHED);
        // The interpreter was made afresh; the command carried over.
        std::string result;
        EXPECT_EQ(service.RunToEnd("probe ok alive", &result), TCL_STATUS_FINISHED);
        EXPECT_EQ(result, "alive");
    }
    // Each new interpreter had its own standard output: closing it and opening
    // a file in its place (Tcl's way to send it to the file) is as in the first.
    EXPECT_EQ(service.RunToEnd("close stdout; set f [file tempfile path]; close $f; file delete $path"),
              TCL_STATUS_FINISHED);
    EXPECT_EQ(service.RunToEnd("puts [string toupper {printed after the stops}]"), TCL_STATUS_FINISHED);
    EXPECT_EQ(log.Count("PRINTED AFTER THE STOPS"), 1u);
}

TEST_F(TclService, PrintedLinesReachTheLogFromTheScriptThread)
{
    EXPECT_EQ(service.RunToEnd("puts {from the script}"), TCL_STATUS_FINISHED);
    const std::vector<std::string> pieces = log.Pieces();
    size_t found = 0;
    for (size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i] == "from the script" && pieces[i - 1].find("  Script") != std::string::npos &&
            pieces[i - 1].find("    Info") != std::string::npos)
            ++found;
    EXPECT_EQ(found, 1u);
}

TEST_F(TclService, ArgvIsSetOnlyWhenGiven)
{
    std::string result;
    EXPECT_EQ(service.RunToEnd("set argv", &result, "12"), TCL_STATUS_FINISHED);
    EXPECT_EQ(result, "12");
    EXPECT_EQ(service.RunToEnd("set argv", &result), TCL_STATUS_FINISHED);
    EXPECT_EQ(result, "12");
}

TEST_F(TclService, RegistrationsAreCountedAcrossRequests)
{
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    EXPECT_EQ(probe.opens.load(), 1);
    ASSERT_TRUE(service.Unregister(tcl_test::probe_factory));
    EXPECT_EQ(service.RunToEnd("probe ok"), TCL_STATUS_FINISHED);
    ASSERT_TRUE(service.Unregister(tcl_test::probe_factory));
    std::string result;
    EXPECT_EQ(service.RunToEnd("probe ok", &result), TCL_STATUS_FAILED);
    EXPECT_NE(result.find("invalid command name \"probe\""), std::string::npos);
    EXPECT_EQ(probe.destroys.load(), 1);
}

TEST_F(TclService, FailingCommandsAndExitKeepTheServiceRunning)
{
    ASSERT_TRUE(service.Register(tcl_test::probe_factory));
    std::string result;
    EXPECT_EQ(service.RunToEnd("list [catch {probe fail}] [catch {probe stopfail}]", &result), TCL_STATUS_FINISHED);
    EXPECT_EQ(result, "1 2");
    EXPECT_EQ(service.RunToEnd("exit 1", &result), TCL_STATUS_FAILED);
    EXPECT_EQ(result.rfind("exit is not available to scripts", 0), 0u);
    EXPECT_EQ(service.RunToEnd("expr {2 + 3}", &result), TCL_STATUS_FINISHED);
    EXPECT_EQ(result, "5");
}

// On the "TCL" thread itself: an exit in a child, Tcl nesting deeper than
// the thread's stack and plain errors end the script, which reports its line,
// and the next script runs.
TEST_F(TclService, ScriptsThatWouldEndOrOverflowTheThreadEndAlone)
{
    struct Case
    {
        const char* name;
        const char* script;
        const char* start; // the result's first text
        const char* line;
    };
    const Case cases[] = {
        {"exit in a child", "interp create sub; sub eval {exit 5}", TCL_EXIT_REFUSED, "(script line 1)"},
        {"a safe child's exit invoked hidden", "interp create -safe s\ninterp invokehidden s exit 6",
         TCL_EXIT_REFUSED, "(script line 2)"},
        {"exit in a child's child", "interp create a\na eval {\n  interp create b\n  b eval {exit 7}\n}",
         TCL_EXIT_REFUSED, "(script line 2)"},
        {"nesting past the stack", "interp recursionlimit {} 100000000\nproc f n {lsort -command [list g $n] {1 2}}\n"
                                   "proc g {n a b} {f [incr n]; return 0}\nf 0",
         TCL_STACK_REFUSED, "(script line 4)"},
        {"an error in a procedure", "proc p {} {\n  error deep\n}\np", "deep\n", "(script line 4)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string result;
        EXPECT_EQ(service.RunToEnd(c.script, &result), TCL_STATUS_FAILED);
        EXPECT_EQ(result.rfind(c.start, 0), 0u) << result;
        EXPECT_NE(result.find(c.line), std::string::npos) << result;
        EXPECT_EQ(service.RunToEnd("foreach c [interp slaves] {interp delete $c}; expr {2 + 3}", &result),
                  TCL_STATUS_FINISHED);
        EXPECT_EQ(result, "5");
    }
}

// An exit that no interpreter of ours owns (here Tcl's library script run
// in a new child before the child could be secured, found through
// TCL_LIBRARY) reaches Tcl's own exit: the "TCL" thread stops there, and
// the process lives on to shut down without it. The parked thread keeps its
// message hub and Tcl unfinalised for the rest of the process, so the case
// runs in a process of its own.
TEST(TclParkedExit, TclsOwnExitParksTheThreadAndTheProcessLivesOn)
{
    if (!lumivane_test::InAProcessOfItsOwn())
        return;
    lumivane_test::LogCapture log;
    ASSERT_TRUE(distributor_initialise());
    // What an abandoned thread is left stays its own: reachable from here
    // for the rest of the process, as the program leaves it.
    static tcl_test::ScriptService* service = new tcl_test::ScriptService();
    ASSERT_TRUE(service->Start());
    lumivane_test::TempDir library;
    const std::string script = "set f [open {" + library.File("init.tcl") + "} w]; puts $f {exit 9}; close $f\n"
                               "set env(TCL_LIBRARY) {" + library.Path() + "}\n"
                               "interp create late";
    const int session = tcl_client_run(service->client, empty_str, string_make(script.c_str()));
    ASSERT_GE(session, 0);
    ASSERT_TRUE(service->PumpUntil([&] { return log.Contains("TCL exit 9 reached past the scripts' own exit"); }));
    EXPECT_TRUE(tcl_guard_thread_parked());
    EXPECT_EQ(service->Final(session), nullptr) << "the script never returns";
    // Tcl stays as it is beneath the parked thread.
    tcl_library_release();
    EXPECT_TRUE(log.Contains("TCL left unfinalised: a thread is parked in its exit"));
    // The thread cannot stop: it is left behind at once.
    service->client.client.release_limit = 1000;
    service->thread.stop_limit = 1000;
    service->Stop();
    EXPECT_TRUE(log.Contains("Message thread TCL did not stop"));
    distributor_release();
}

// Requests the server cannot act on are answered with Result false, seen
// by a raw client of the server's type.
TEST_F(TclService, MalformedRequestsGetTheErrorReply)
{
    struct Answer
    {
        int ref = -1;
        bool result = true;
        int request = -9;
    };
    std::vector<Answer> answers;
    msgclient_t raw{};
    ASSERT_TRUE(msgclient_initialise(raw, MSGNODE_TYPE_TCL_CLIENT, MSGNODE_TYPE_TCL_SERVER, &answers,
                                     [](void* user, const msg_t* msg) {
                                         Answer answer;
                                         answer.ref = static_cast<int>(msg->ref_num);
                                         msgdata_helper_t helper;
                                         msgdata_helper_initialise(helper);
                                         const msgdata_t* result = msg_find(msg, MSGFIELD_RESULT, nullptr);
                                         if (result && msgdata_helper_get(result, helper))
                                             answer.result = helper.boolean;
                                         const msgdata_t* request = msg_find(msg, MSGFIELD_REQUEST_TYPE, nullptr);
                                         if (request && msgdata_helper_get(request, helper))
                                             answer.request = helper.int32;
                                         msgdata_helper_release(helper);
                                         static_cast<std::vector<Answer>*>(user)->push_back(answer);
                                     }));
    struct Case
    {
        const char* name;
        int request;         // -1: no RequestType field
        bool script;         // a TCLScript field
        u64 pointer_bytes;   // a FunctionPtr field of this many bytes (0: none)
    };
    const Case cases[] = {
        {"run without a script", TCL_REQUEST_RUN, false, 0},
        {"no request type", -1, true, 0},
        {"unknown request type", 9, true, 0},
        {"register without a factory", TCL_REQUEST_REGISTER, false, 0},
        {"register with a short pointer", TCL_REQUEST_REGISTER, false, 4},
        {"unregister without a factory", TCL_REQUEST_UNREGISTER, false, 0},
    };
    std::vector<int> refs;
    for (const Case& c : cases)
    {
        msgbuilder_reset(raw.builder);
        ASSERT_TRUE(msgbuilder_begin(raw.builder, MSGFIELD_TCL_CLIENT_MSG));
        const unsigned char bytes[8] = {};
        bool built = true;
        if (c.request >= 0)
            built = built && msgbuilder_add(raw.builder, MSGFIELD_REQUEST_TYPE, c.request);
        if (c.script)
            built = built && msgbuilder_add(raw.builder, MSGFIELD_TCL_SCRIPT, string_make("set a 1"));
        if (c.pointer_bytes)
            built = built && msgbuilder_add(raw.builder, MSGFIELD_FUNCTION_PTR, bytes, c.pointer_bytes);
        ASSERT_TRUE(built);
        refs.push_back(msgclient_send(raw, msgbuilder_end(raw.builder)));
    }
    // Requests without a request type cannot be answered at all.
    ASSERT_TRUE(service.PumpUntil([&] { return answers.size() == std::size(cases) - 1; }));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        size_t found = 0;
        for (const Answer& a : answers)
            if (a.ref == refs[i])
            {
                ++found;
                EXPECT_FALSE(a.result);
                EXPECT_EQ(a.request, cases[i].request);
            }
        EXPECT_EQ(found, cases[i].request >= 0 ? 1u : 0u);
    }
    EXPECT_TRUE(log.Contains("Failed to handle request msg:"));
    EXPECT_TRUE(service.events.empty());
    raw.release_limit = 1000;
    msgclient_release(raw);
    // The client sees an error reply to a run as status 0.
    msgbuilder_reset(service.client.client.builder);
    ASSERT_TRUE(msgbuilder_begin(service.client.client.builder, MSGFIELD_TCL_CLIENT_MSG));
    ASSERT_TRUE(msgbuilder_add(service.client.client.builder, MSGFIELD_REQUEST_TYPE, static_cast<int>(TCL_REQUEST_RUN)));
    const int ref = msgclient_send(service.client.client, msgbuilder_end(service.client.client.builder));
    ASSERT_TRUE(service.PumpUntil([&] { return !service.runs.empty(); }));
    EXPECT_EQ(service.runs[0], std::make_pair(ref, static_cast<int>(TCL_STATUS_IDLE)));
}
} // namespace
