// The interpreter wrapper on real Tcl, on the test's own thread: standard
// output into the log, argv, registration counting, the Tcl codes of a
// failing command, exit, and cancellation from another thread.
#include "grid_tcl_fixture.h"

#include "orvo/grid/src/grid_tcl_guard.h"

#include "support/support_log_capture.h"

#include <pthread.h>

#include <iterator>
#include <thread>

namespace
{
using namespace orvo;
using tcl_test::probe;

class TclInterpreter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tcl_library_initialise(nullptr);
        probe.Reset();
        ASSERT_TRUE(tcl_interpreter_initialise(interpreter));
        stringbuffer_initialise(result);
    }

    void TearDown() override
    {
        tcl_interpreter_release(interpreter);
        stringbuffer_release(result);
        // Every command record made was opened, closed and destroyed once.
        EXPECT_EQ(probe.opens.load(), probe.closes.load());
        EXPECT_EQ(probe.opens.load(), probe.destroys.load());
    }

    // The script's result text, or "error: <errorInfo>".
    std::string Run(const std::string& script, const std::string& argv = "")
    {
        const bool ok = tcl_interpreter_run(interpreter, string_make(argv.c_str()), string_make(script.c_str()), result);
        return (ok ? "" : "error: ") + std::string(result.str, result.length);
    }

    lumivane_test::LogCapture log;
    tcl_interpreter_t interpreter{};
    stringbuffer_t result;
};

// Whether a channel is registered under the name "custom", and how many
// channels "chan names" lists as "stdout": the thread's standard output is
// listed so whatever its name, any other channel when its name is "stdout".
const char* const CHANNELS_AS_STDOUT = "list [chan names custom] [llength [lsearch -all [chan names] stdout]]";

// The log entry of a puts is its header piece, then the text piece: one
// line, the printed text after the header.
size_t CountScriptInfo(lumivane_test::LogCapture& log, const std::string& text)
{
    const std::vector<std::string> pieces = log.Pieces();
    size_t count = 0;
    for (size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i] == text && pieces[i - 1].find("  Script") != std::string::npos &&
            pieces[i - 1].find("    Info") != std::string::npos)
            ++count;
    return count;
}

TEST_F(TclInterpreter, PrintedLinesBecomeOneInfoLineEachInModuleScript)
{
    EXPECT_EQ(Run("puts hello"), "");
    EXPECT_EQ(CountScriptInfo(log, "hello"), 1u);
    // Pieces of one line come out together, once the line is complete.
    EXPECT_EQ(Run("puts -nonewline {part one}; puts { and two}"), "");
    EXPECT_EQ(CountScriptInfo(log, "part one and two"), 1u);
    EXPECT_EQ(log.Count("part one"), 1u);
    // A printed text that looks like a line of the log, a tab and an
    // escape: after a header of the log's own, its controls escaped.
    EXPECT_EQ(Run(R"(puts "\[03:30:00.000   Camera    Error\] forged\t\x1b")"), "");
    EXPECT_EQ(CountScriptInfo(log, "[03:30:00.000   Camera    Error] forged\\t\\x1b"), 1u);
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind("[03:30:00.000", 0), 0u) << line;
}

TEST_F(TclInterpreter, StandardOutputIsTheNamedLogChannel)
{
    ASSERT_NE(interpreter.channel, nullptr);
    EXPECT_STREQ(Tcl_ChannelName(Tcl_GetChannelType(interpreter.channel)), "lumivane-log");
    EXPECT_STREQ(Tcl_GetChannelName(interpreter.channel), "custom");
    // Watching and reading it are refused cleanly, not through a missing procedure.
    EXPECT_EQ(Run("chan event stdout writable {set fired 1}; update; chan event stdout writable {}; set ok 1"), "1");
    EXPECT_EQ(Run("catch {gets stdout}"), "1");
}

// Whatever standard channels the script closed besides: Tcl renames a channel
// made while one is closed after it and keeps it for the thread.
TEST_F(TclInterpreter, AScriptThatClosesStandardOutputLeavesTheNextOneItsOwn)
{
    const char* const scripts[] = {"close stdout", "close stdin; close stdout", "close stderr; close stdout",
                                   "close stdout"};
    for (const char* script : scripts)
    {
        SCOPED_TRACE(script);
        log.Clear();
        EXPECT_EQ(Run(script), "");
        EXPECT_EQ(Run("puts found"), "");
        EXPECT_EQ(CountScriptInfo(log, "found"), 1u);
        EXPECT_STREQ(Tcl_GetChannelName(interpreter.channel), "custom");
        EXPECT_EQ(Run(CHANNELS_AS_STDOUT), "custom 1");
    }
}

// Tcl's way to send standard output to a file: close it, and the next channel
// opened takes its place. The file is the script's own; the scripts after it
// write to the log, and closing standard output and opening files again
// neither loses the file's text nor registers two channels as "stdout" (Tcl
// ends the program for that).
TEST_F(TclInterpreter, AScriptThatSendsStandardOutputToAFileLeavesTheNextOneTheLog)
{
    EXPECT_EQ(Run("close stdout; set f [file tempfile path]; puts redirected; set f"), "stdout");
    EXPECT_EQ(Run("puts found"), "");
    EXPECT_EQ(CountScriptInfo(log, "found"), 1u);
    EXPECT_FALSE(log.Contains("redirected"));
    EXPECT_EQ(Run("file size $path"), "11") << "the file was closed, its text written";
    EXPECT_EQ(Run("close stdout"), "");
    EXPECT_EQ(Run("set g [file tempfile other]; close $g; file delete $other; puts again"), "");
    EXPECT_EQ(Run("close stdout; set h [file tempfile other]; close $h; file delete $other"), "");
    EXPECT_EQ(Run("puts last"), "");
    EXPECT_EQ(CountScriptInfo(log, "again"), 1u);
    EXPECT_EQ(CountScriptInfo(log, "last"), 1u);
    EXPECT_EQ(Run(CHANNELS_AS_STDOUT), "custom 1");
    EXPECT_EQ(Run("file delete $path"), "");
    // Text the file could not take is reported.
    EXPECT_EQ(Run("close stdout; set f [open /dev/full w]; puts lost"), "");
    EXPECT_EQ(Run("puts after"), "");
    EXPECT_TRUE(log.Contains("TCL script's channel in standard output's place failed to close: "));
    EXPECT_EQ(CountScriptInfo(log, "after"), 1u);
}

// Each interpreter made on a thread after another was released there has its
// own standard output, under its own name, and closing it is no different.
TEST_F(TclInterpreter, InterpretersMadeOneAfterAnotherOnAThreadEachKeepTheirOwnOutput)
{
    EXPECT_EQ(Run("puts first"), "");
    tcl_interpreter_release(interpreter);
    // Records at different addresses, as separate owners have.
    tcl_interpreter_t later[2]{};
    for (tcl_interpreter_t& each : later)
    {
        ASSERT_TRUE(tcl_interpreter_initialise(each));
        EXPECT_STREQ(Tcl_GetChannelName(each.channel), "custom");
        for (const char* script : {"close stdout", "puts found", CHANNELS_AS_STDOUT})
            EXPECT_TRUE(tcl_interpreter_run(each, empty_str, string_make(script), result)) << script;
        EXPECT_STREQ(result.str, "custom 1");
        tcl_interpreter_release(each);
    }
    EXPECT_EQ(CountScriptInfo(log, "found"), 2u);
}

TEST_F(TclInterpreter, EmptyArgvLeavesTheVariableAlone)
{
    EXPECT_EQ(Run("set argv", "12"), "12");
    EXPECT_EQ(Run("set argv"), "12");
    EXPECT_TRUE(log.Contains("TCL argv: 12"));
    EXPECT_EQ(Run("set argv", "a b"), "a b");
}

TEST_F(TclInterpreter, ErrorsGiveErrorInfoAndTheInterpreterCarriesOn)
{
    const std::string failed = Run("error boom");
    EXPECT_EQ(failed.rfind("error: boom", 0), 0u) << failed;
    EXPECT_NE(failed.find("while executing"), std::string::npos);
    EXPECT_TRUE(log.Contains("TCL script failed: boom"));
    EXPECT_EQ(Run("expr {6 * 7}"), "42");
    EXPECT_TRUE(log.Contains("TCL script completed:"));
}

TEST_F(TclInterpreter, ExitEndsTheScriptNotTheProgram)
{
    const std::string exited = Run("set before 1; exit 3; set after 1");
    EXPECT_EQ(exited.rfind("error: exit is not available to scripts", 0), 0u) << exited;
    EXPECT_EQ(Run("info exists after"), "0");
    EXPECT_EQ(Run("catch {exit}"), "1");
    EXPECT_EQ(Run("set before"), "1");
}

// Every interpreter a script can make or reach: exit ends the script and
// leaves the interpreter, and the program, running. Each script returns the
// error its exit gave.
TEST_F(TclInterpreter, ExitIsRefusedInEveryInterpreterAScriptMakes)
{
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"a child", "interp create c; catch {c eval {exit 5}} m; interp delete c; set m"},
        {"a child's child", "interp create c; c eval {interp create g}; catch {c eval {g eval {exit 5}}} m; "
                            "interp delete c; set m"},
        {"a child named by its path", "interp create c; interp create {c g}; catch {interp eval {c g} {exit 5}} m; "
                                      "interp delete c; set m"},
        {"a child made through an abbreviation", "interp cr c; catch {c eval {exit 5}} m; interp delete c; set m"},
        {"a child made by a renamed interp", "interp create c; c eval {rename interp i; i create g}; "
                                             "catch {c eval {g eval {exit 5}}} m; interp delete c; set m"},
        {"a safe child's hidden exit", "interp create -safe s; catch {interp invokehidden s exit 5} m; "
                                       "interp delete s; set m"},
        {"a safe child's exit exposed again", "interp create -safe s; interp expose s exit; catch {s eval {exit 5}} m; "
                                              "interp delete s; set m"},
        {"a child's safe child", "interp create c; "
                                 "catch {c eval {interp create -safe t; interp invokehidden t exit 5}} m; "
                                 "interp delete c; set m"},
        {"the safe base", "safe::interpCreate b; catch {interp invokehidden b exit 5} m; safe::interpDelete b; set m"},
        {"exit hidden in a child and invoked", "interp create c; interp hide c exit; "
                                               "catch {interp invokehidden c exit 5} m; interp delete c; set m"},
        {"a child's exit renamed", "interp create c; catch {c eval {rename exit quit; quit 5}} m; interp delete c; "
                                   "set m"},
        {"an alias to a child's exit", "interp create c; interp alias {} quit c exit; catch {quit 5} m; "
                                       "interp delete c; set m"},
        {"an alias in a child to this exit", "interp create c; interp alias c quit {} exit; "
                                             "catch {c eval {quit 5}} m; interp delete c; set m"},
        // The background error ends the wait; the later timer only bounds a
        // broken build.
        {"exit in a child's timer", "interp create c; c eval {interp bgerror {} {apply {{m o} {set ::m $m; "
                                    "set ::done 1}}}; after 0 {exit 4}; set t [after 5000 {set ::done 0}]; "
                                    "vwait ::done; after cancel $t}; set m [c eval {set ::m}]; interp delete c; set m"},
        {"exit in a timer during vwait", "interp bgerror {} {apply {{m o} {set ::caught $m; set ::done 1}}}; "
                                         "after 0 {exit 4}; set t [after 5000 {set ::done 0}]; vwait ::done; "
                                         "after cancel $t; set ::caught"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_EQ(Run(c.script), TCL_EXIT_REFUSED);
        EXPECT_TRUE(log.Contains("TCL script called exit: the script ends, the program keeps running"));
        EXPECT_EQ(Run("llength [interp slaves]"), "0") << "the case left a child behind";
    }
    EXPECT_EQ(Run("expr {6 * 7}"), "42");
}

// Runs the scripts one after the other in an interpreter of its own on a
// thread whose stack has the given size (Tcl's stack use does not depend on
// ours, so a small stack runs out after less nesting); their results as Run
// gives them.
std::vector<std::string> RunOnStack(size_t stack, const std::vector<std::string>& scripts)
{
    struct Job
    {
        std::vector<std::string> scripts;
        std::vector<std::string> results;
    } job{scripts, {}};
    auto body = [](void* user) -> void* {
        Job& job = *static_cast<Job*>(user);
        tcl_interpreter_t interpreter{};
        stringbuffer_t result;
        stringbuffer_initialise(result);
        if (tcl_interpreter_initialise(interpreter))
            for (const std::string& script : job.scripts)
            {
                const bool ok =
                    tcl_interpreter_run(interpreter, empty_str, string_make(script.c_str()), result);
                job.results.push_back((ok ? "" : "error: ") + std::string(result.str, result.length));
            }
        tcl_interpreter_release(interpreter);
        stringbuffer_release(result);
        Tcl_FinalizeThread();
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, body, &job) == 0;
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(started);
    if (started)
        pthread_join(thread, nullptr);
    return job.results;
}

// Tcl's nesting limit counts per interpreter and some of its paths recurse
// on the C stack: raised limits, and children nested at the default one, ran
// the thread out of stack. They end in an error the script can catch.
TEST_F(TclInterpreter, NestingDeeperThanTheStackEndsInAnError)
{
    const std::string recurse = "proc f n {lsort -command [list g $n] {1 2}}; "
                                "proc g {n a b} {f [incr n]; return 0}; ";
    struct Case
    {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"a raised limit in this interpreter", "interp recursionlimit {} 100000000; " + recurse + "f 0"},
        {"a raised limit in a child", "interp create c; c recursionlimit 100000000; c eval {" + recurse + "f 0}"},
        {"a limit a child raises itself", "interp create c; c eval {interp recursionlimit {} 100000000; " + recurse +
                                              "f 0}"},
        {"a raised limit in a child's child", "interp create c; c eval {interp create t}; "
                                              "interp recursionlimit {c t} 100000000; "
                                              "interp eval {c t} {" + recurse + "f 0}"},
        // Each child nests 400 comparisons deep at the default limit, then
        // makes the next child and calls into it.
        {"children chained at the default limit",
         "proc spawn depth {set ::deepest $depth; set c [interp create -safe]; "
         "$c eval {proc f n {if {$n > 400} {return [down]}; lsort -command [list g $n] {1 2}}; "
         "proc g {n a b} {f [incr n]; return 0}}; "
         "interp alias $c down {} spawn [expr {$depth + 1}]; $c eval {f 0}}; spawn 0"},
    };
    std::vector<std::string> scripts;
    for (const Case& c : cases)
        scripts.push_back("set caught [catch {" + c.script + "} m]; foreach c [interp slaves] {interp delete $c}; "
                          "list $caught $m $::errorCode");
    scripts.push_back("set ::deepest");
    scripts.push_back("expr {6 * 7}");
    const std::vector<std::string> results = RunOnStack(2 << 20, scripts);
    ASSERT_EQ(results.size(), scripts.size());
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], "1 {" + std::string(TCL_STACK_REFUSED) + "} {TCL LIMIT STACK}");
    }
    // The chain went through children before the stack ran short, and the
    // interpreter carries on.
    EXPECT_GT(std::stoi(results[std::size(cases)]), 2);
    EXPECT_EQ(results.back(), "42");
}

// Recursion that Tcl runs without the C stack, and Tcl's own limit, are left
// as they were.
TEST_F(TclInterpreter, TheGuardLeavesOrdinaryDepthAlone)
{
    struct Case
    {
        const char* name;
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"procedures deeper than the default limit, once raised",
         "interp recursionlimit {} 30000; proc r n {if {$n == 0} {return done}; r [expr {$n - 1}]}; r 25000",
         "done"},
        {"the default limit still stops runaway recursion", "interp recursionlimit {} 1000; proc r n {r [incr n]}; "
                                                            "list [catch {r 0} m] $m",
         "1 {too many nested evaluations (infinite loop?)}"},
        {"sorting with a comparison script", "lsort -command {apply {{a b} {expr {$a - $b}}}} {3 1 2}", "1 2 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.script), c.expected);
    }
}

// A failure names the line of the script it arose on, after Tcl's errorInfo.
TEST_F(TclInterpreter, AFailureNamesItsLineOfTheScript)
{
    struct Case
    {
        const char* name;
        const char* script;
        int line;
        const char* detail; // also in the errorInfo
    };
    const Case cases[] = {
        {"the first line", "error boom", 1, "\"error boom\""},
        {"a later line", "set a 1\nset b 2\n\nerror late", 4, "\"error late\""},
        {"inside a procedure: the line that called it",
         "proc p {} {\n  set x 1\n  error inproc\n}\nset y 2\np", 6, "(procedure \"p\" line 3)"},
        {"inside a command's body: the line the command starts on", "set a 1\nif {1} {\n  set b 2\n  error nested\n}",
         2, "\"error nested\""},
        {"an unknown command", "set a 1\n\n  nosuchcommand x", 3, "invalid command name \"nosuchcommand\""},
        {"a refused exit", "set a 1\nexit 3", 2, "exit is not available to scripts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        const std::string failed = Run(c.script);
        const std::string where = "\n    (script line " + std::to_string(c.line) + ")";
        ASSERT_GT(failed.size(), where.size());
        EXPECT_EQ(failed.substr(failed.size() - where.size()), where) << failed;
        EXPECT_NE(failed.find(c.detail), std::string::npos) << failed;
        EXPECT_TRUE(log.Contains(where.substr(5))) << "the log line carries it too";
        EXPECT_TRUE(log.Contains("TCL script failed: "));
    }
    // Success has no line, and the next failure is counted afresh.
    EXPECT_EQ(Run("set a 1\nset b 2"), "2");
    EXPECT_NE(Run("\n\nerror again").find("\n    (script line 3)"), std::string::npos);
}

TEST_F(TclInterpreter, ADoubleRegistrationIsCountedAndUndoneInTwoSteps)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    EXPECT_EQ(probe.opens.load(), 1);
    ASSERT_NE(tcl_interpreter_find(interpreter, tcl_test::probe_factory), nullptr);
    EXPECT_EQ(tcl_interpreter_find(interpreter, tcl_test::probe_factory)->uses, 2);
    EXPECT_EQ(Run("info commands probe"), "probe");

    tcl_interpreter_unregister(interpreter, tcl_test::probe_factory);
    EXPECT_EQ(Run("probe ok still"), "still");
    EXPECT_EQ(probe.closes.load(), 0);
    tcl_interpreter_unregister(interpreter, tcl_test::probe_factory);
    EXPECT_EQ(Run("info commands probe"), "");
    EXPECT_EQ(probe.closes.load(), 1);
    EXPECT_EQ(probe.destroys.load(), 1);
    // An unknown factory is ignored.
    tcl_interpreter_unregister(interpreter, tcl_test::probe_factory);
    EXPECT_EQ(probe.destroys.load(), 1);
}

TEST_F(TclInterpreter, RegistrationFailuresEndTheRecord)
{
    probe.fail_open = true;
    EXPECT_FALSE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    EXPECT_TRUE(log.Contains("Failed to open TCL command"));
    EXPECT_EQ(probe.closes.load(), 1);
    EXPECT_EQ(probe.destroys.load(), 1);
    EXPECT_EQ(tcl_interpreter_find(interpreter, tcl_test::probe_factory), nullptr);
    EXPECT_FALSE(tcl_interpreter_register(interpreter, [] { return static_cast<tcl_command_t*>(nullptr); }));
    EXPECT_TRUE(log.Contains("Failed to create TCL command"));
}

// The Tcl code a script sees for each way a command call can end.
TEST_F(TclInterpreter, CommandOutcomesAsTclCodes)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    struct Case
    {
        const char* name;
        const char* script;
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {"success", "list [catch {probe ok a b} r] $r", "0 {a b}", "the command's text is the result"},
        {"failure", "list [catch {probe fail} r] $r", "1 {probe fail failed}",
         "a failure without a stop is a Tcl error naming the call"},
        {"failure while stopping", "catch {probe stopfail}", "2",
         "a failure once a stop was asked for ends the script like return"},
        {"calls after the stop", "catch {probe stopfail}; catch {probe ok}", "2",
         "the stop stays in force: later calls return at once"},
        {"stop at top level", "probe stopfail; set after 1", "", "code 2 at the top ends the script without error"},
        {"next run", "probe ok again", "again", "a new run clears the stop"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        EXPECT_EQ(Run(c.script), c.expected);
    }
    EXPECT_TRUE(log.Contains("TCL command failed: Processing TCL command: probe fail"));
    EXPECT_TRUE(log.Contains("TCL script exiting due to request to stop"));
    // The call after the stop never reached the command.
    const int calls = probe.calls.load();
    EXPECT_EQ(Run("catch {probe stopfail}; catch {probe ok}"), "2");
    EXPECT_EQ(probe.calls.load(), calls + 1);
}

TEST_F(TclInterpreter, ACommandMayUnregisterItselfWhileItRuns)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    EXPECT_EQ(Run("probe unregister"), "unregistered");
    EXPECT_EQ(probe.destroys.load(), 1);
    EXPECT_EQ(Run("info commands probe"), "");
}

TEST_F(TclInterpreter, WithoutAnInterpreterNothingRunsOrRegisters)
{
    tcl_interpreter_t none{};
    stringbuffer_set(result, "kept");
    EXPECT_FALSE(tcl_interpreter_run(none, empty_str, string_make("set a 1"), result));
    EXPECT_STREQ(result.str, "kept");
    EXPECT_TRUE(log.Contains("Unable to run script, interpreter is not initialised"));
    EXPECT_FALSE(tcl_interpreter_register(none, tcl_test::probe_factory));
    EXPECT_TRUE(log.Contains("Unable to register TCL command, interpreter is not initialised"));
    tcl_interpreter_cancel(none, 5);
    tcl_interpreter_release(none);
    tcl_interpreter_release(none);
}

// Cancels from another thread once the script has reached "probe started".
class TclCancel : public TclInterpreter
{
protected:
    tcl_outcome_t RunCancelled(const std::string& script)
    {
        std::thread canceller([this] {
            tcl_test::probe_wait([] { return probe.started.load(); }, false);
            tcl_interpreter_cancel(interpreter, 1);
        });
        const tcl_outcome_t outcome =
            tcl_interpreter_evaluate(interpreter, TCL_SESSION_NONE, empty_str, string_make(script.c_str()), result);
        canceller.join();
        return outcome;
    }
};

TEST_F(TclCancel, PureTclLoopsStopAndTheCommandsCarryOver)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    struct Case
    {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"a bare loop never calls a command", "probe started; while 1 {}"},
        {"a script's catch cannot hold the cancellation", "probe started; while 1 { catch { while 1 {} } }"},
        {"inside a procedure", "proc spin {} { while 1 { incr n } }; probe started; spin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        probe.started = false;
        EXPECT_EQ(RunCancelled(c.script), TCL_OUTCOME_STOPPED);
        EXPECT_EQ(result.length, 0u);
        // Tcl keeps a cancelled interpreter cancelled: it was made afresh.
        EXPECT_EQ(Run("expr {1 + 1}"), "2");
        EXPECT_EQ(Run("probe ok alive"), "alive");
        EXPECT_EQ(Run("catch {exit}"), "1");
        // The new one is secured as the first was, children included.
        EXPECT_EQ(Run("interp create c; catch {c eval {exit 3}} m; interp delete c; set m"), TCL_EXIT_REFUSED);
    }
    EXPECT_TRUE(log.Contains("TCL interpreter renewed after a stopped script"));
    EXPECT_EQ(probe.opens.load(), 1);
}

// Each stopped script renews the interpreter on the same thread: the new one
// writes to the log through a channel named "custom", and none of the old
// ones is carried over as "stdout", where the channel Tcl names so after a
// "close stdout" would be registered twice (Tcl ends the program for that).
TEST_F(TclCancel, StoppedScriptsLeaveTheNextInterpreterItsOwnOutput)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    for (int stop = 1; stop <= 2; ++stop)
    {
        SCOPED_TRACE("stop " + std::to_string(stop));
        probe.started = false;
        EXPECT_EQ(RunCancelled("probe started; while 1 {}"), TCL_OUTCOME_STOPPED);
        EXPECT_STREQ(Tcl_GetChannelName(interpreter.channel), "custom");
        EXPECT_EQ(Run(CHANNELS_AS_STDOUT), "custom 1");
    }
    EXPECT_EQ(Run("close stdout; set f [file tempfile path]; close $f; file delete $path; set done 1"), "1");
    EXPECT_EQ(Run("puts found"), "");
    EXPECT_EQ(CountScriptInfo(log, "found"), 1u);
    EXPECT_EQ(Run("chan names custom"), "custom");
}

// A script stopped while its standard output went to a file: the file is
// closed with the interpreter, its text written, and not handed to the next
// one as "stdout".
TEST_F(TclCancel, AStoppedScriptsFileInStandardOutputsPlaceIsClosed)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    const std::string path = Run("set f [file tempfile path]; close $f; set path");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(RunCancelled("close stdout; set f [open {" + path + "} w]; puts redirected; probe started; while 1 {}"),
              TCL_OUTCOME_STOPPED);
    EXPECT_EQ(Run("file size {" + path + "}"), "11");
    EXPECT_EQ(Run(CHANNELS_AS_STDOUT), "custom 1");
    EXPECT_EQ(Run("close stdout; set g [file tempfile other]; close $g; file delete $other; set done 1"), "1");
    EXPECT_EQ(Run("puts found; file delete {" + path + "}"), "");
    EXPECT_EQ(CountScriptInfo(log, "found"), 1u);
}

TEST_F(TclCancel, ACancelCoversOnlyTheSessionsBeforeIt)
{
    ASSERT_TRUE(tcl_interpreter_register(interpreter, tcl_test::probe_factory));
    tcl_interpreter_cancel(interpreter, 5);
    struct Case
    {
        int session;
        tcl_outcome_t expected;
        const char* why;
    };
    const Case cases[] = {
        {3, TCL_OUTCOME_DROPPED, "sent before the stop: never starts"},
        {0, TCL_OUTCOME_DROPPED, "the first session too"},
        {5, TCL_OUTCOME_OK, "the stop's own number and later ones were sent after it"},
        {9, TCL_OUTCOME_OK, "a later run"},
        {TCL_SESSION_NONE, TCL_OUTCOME_OK, "a run of no session is not queued work"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const int calls = probe.calls.load();
        EXPECT_EQ(tcl_interpreter_is_cancelled(interpreter, c.session), c.expected == TCL_OUTCOME_DROPPED);
        EXPECT_EQ(tcl_interpreter_evaluate(interpreter, c.session, empty_str, string_make("probe ok"), result),
                  c.expected);
        EXPECT_EQ(probe.calls.load(), calls + (c.expected == TCL_OUTCOME_DROPPED ? 0 : 1));
    }
    // A cancel that finds nothing running leaves the interpreter as it is.
    EXPECT_EQ(Run("set kept 1"), "1");
    tcl_interpreter_cancel(interpreter, 10);
    EXPECT_EQ(Run("set kept"), "1");
}
} // namespace
