// A script run at start ("-r") in the lumivane program, which tries to end
// the program or overflow the "TCL" thread's stack from the interpreters it
// makes: the program keeps running, names the failing line, and ends later as
// Quit does with everything saved.
#include "app/app_test_support.h"
#include "support/support_process.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <csignal>

using lumivane_app_test::Sandbox;
using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;

namespace
{
// A start includes Qt, the log and the options; sanitizer builds are slow.
const int START_LIMIT_MS = 30000;
const int END_LIMIT_MS = 30000;

// Every way out is caught but the last, whose failure ends the script.
const char* const SCRIPT = "interp create sub\n"
                           "set a [catch {sub eval {exit 5}} m1]\n"
                           "interp create -safe s\n"
                           "set b [catch {interp invokehidden s exit 6} m2]\n"
                           "proc f n {lsort -command [list g $n] {1 2}}\n"
                           "proc g {n a b} {f [incr n]; return 0}\n"
                           "interp recursionlimit {} 100000000\n"
                           "set c [catch {f 0} m3]\n"
                           "puts \"caught: $a $b $c [string equal $m1 $m2] [string match {too many nested*} $m3]\"\n"
                           "interp create last\n"
                           "last eval {exit 7}\n";
} // namespace

TEST(ProgramScript, AScriptsExitsAndDeepNestingEndTheScriptNotTheProgram)
{
    Sandbox sandbox;
    WriteFile(sandbox.File("exits.tcl"), SCRIPT);
    ChildProcess program(lumivane_app_test::ProgramPath(), {"-r", sandbox.File("exits.tcl")}, sandbox.Environment(),
                         sandbox.File("output.txt"));
    ASSERT_TRUE(program.Started());
    // The script's last line fails and says which line it was.
    ASSERT_TRUE(program.WaitForOutput("(script line 11)", START_LIMIT_MS)) << program.Output();
    const std::string output = program.Output();
    EXPECT_NE(output.find("caught: 1 1 1 1 1"), std::string::npos) << output;
    EXPECT_NE(output.find("TCL script failed: exit is not available to scripts"), std::string::npos);

    // Still running: it ends when asked, as Quit ends it.
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.Wait(END_LIMIT_MS));
    ASSERT_TRUE(program.Exited()) << program.Output();
    EXPECT_EQ(program.Status(), 0) << program.Output();
    const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
    EXPECT_NE(log.find("Received SIGTERM: quitting"), std::string::npos);
    EXPECT_NE(log.find("] Options saved to: "), std::string::npos);
    EXPECT_EQ(log.find("did not stop"), std::string::npos) << "the TCL thread ended in time";
    ASSERT_GE(log.size(), 16u);
    EXPECT_EQ(log.substr(log.size() - 16), "Log file closed\n");
}
