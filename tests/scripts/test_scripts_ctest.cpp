// How CTest runs a test program (cmake/LumivaneTestGroups.cmake with the
// main of tests/support/main, and tests/support/own_display.sh) and what
// scripts/test_report.py says of the run: the probe program's suites
// (tests/scripts/probe) run in a CTest project of the test's own, straight
// and on an X display of their own, and each ends as it must. A crash or a
// hang fails its test, named with the case it ended during and the cases
// not run after it; a skip followed by an abort or a leak at the program's
// end fails; a disabled case is listed, not run.
#include "support/support_process.h"
#include "support/support_sanitizer.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using lumivane_test::ChildProcess;
using lumivane_test::WriteFile;

namespace
{
// Configuring lists the probe; the run waits out the hang's limit.
const int LIMIT_MS = 180000;
// The hang's limit, and every other test's, far above what each takes.
const char* const HANG_SECONDS = "4";
const char* const OTHER_SECONDS = "120";

// The probe's suites as the build's programs are run: a crash and a hang
// between cases, skips alone, and the same on a display of their own.
const char* const PROJECT = R"(cmake_minimum_required(VERSION 3.16)
project(probe NONE)
enable_testing()
include("${LUMIVANE_SOURCE_DIR}/cmake/LumivaneTestGroups.cmake")
set(alone Skips SkipThenAbort SkipThenLeak)
add_executable(probe IMPORTED)
set_target_properties(probe PROPERTIES IMPORTED_LOCATION "${PROBE}")
set(LUMIVANE_TEST_TIMEOUT ${OTHER_SECONDS})
lumivane_discover_test_groups(probe TEST_FILTER "-HangMidSuite.*" ALONE ${alone})
set(LUMIVANE_TEST_TIMEOUT ${HANG_SECONDS})
lumivane_discover_test_groups(probe TEST_PREFIX "hang." TEST_FILTER "HangMidSuite.*")
set(LUMIVANE_TEST_TIMEOUT ${OTHER_SECONDS})
add_executable(probe_on_display IMPORTED)
set_target_properties(probe_on_display PROPERTIES IMPORTED_LOCATION "${PROBE}"
  CROSSCOMPILING_EMULATOR "${LUMIVANE_SOURCE_DIR}/tests/support/own_display.sh")
lumivane_discover_test_groups(probe_on_display TEST_PREFIX "display."
  TEST_FILTER "CrashMidSuite.*:Skips.*:SkipThenAbort.*:SkipThenLeak.*" ALONE ${alone})
)";

// Each test's result as CTest's console line gives it ("Passed", "Failed",
// "Skipped", "Timeout", "Exception: SegFault", "Subprocess aborted***Exception:",
// "Not Run (Disabled)").
std::map<std::string, std::string> Results(const std::string& log)
{
    static const std::regex line(R"(^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(?:\*\*\*)?(.*?)\s+[0-9.]+ sec$)");
    std::map<std::string, std::string> results;
    std::istringstream in(log);
    std::string text;
    std::smatch match;
    while (std::getline(in, text))
        if (std::regex_match(text, match, line))
            results[match[1]] = match[2];
    return results;
}

bool Fails(const std::string& result)
{
    return result != "Passed" && result != "Skipped" && result.rfind("Not Run", 0) != 0;
}

struct Expected
{
    const char* test;
    const char* why;
    const char* result;   // in the result CTest gives; "fails" for any failure
    const char* reported; // a line of the report, "" for none
};
} // namespace

TEST(CTestRuns, EveryEndOfATestProgramIsReportedAsWhatItWas)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "the display runs need Xvfb (scripts/install-deps.sh)";
    lumivane_test::TempDir dir;
    const std::string source = dir.File("project");
    const std::string build = dir.File("build");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    WriteFile(source + "/CMakeLists.txt", PROJECT);
    const std::string cmake = LUMIVANE_CMAKE;
    const std::string ctest = cmake.substr(0, cmake.rfind('/') + 1) + "ctest";

    ChildProcess configure(cmake,
                           {"-S", source, "-B", build, "-DLUMIVANE_SOURCE_DIR=" LUMIVANE_SOURCE_DIR,
                            "-DPROBE=" LUMIVANE_TEST_PROBE, std::string("-DHANG_SECONDS=") + HANG_SECONDS,
                            std::string("-DOTHER_SECONDS=") + OTHER_SECONDS},
                           {}, dir.File("configure.txt"));
    ASSERT_TRUE(configure.Wait(LIMIT_MS) && configure.Exited() && configure.Status() == 0) << configure.Output();
    const std::string junit = dir.File("junit.xml");
    ChildProcess run(ctest, {"--test-dir", build, "-j", "4", "--output-on-failure", "--output-junit", junit}, {},
                     dir.File("ctest.txt"));
    ASSERT_TRUE(run.Wait(LIMIT_MS)) << "the probe's run did not end:\n" << run.Output();
    const std::string log = run.Output();
    EXPECT_NE(run.Status(), 0) << log;
    ChildProcess report(LUMIVANE_SOURCE_DIR "/scripts/test_report.py",
                        {"--build", build, "--label", "probe", "--log", dir.File("ctest.txt"), "--junit", junit}, {},
                        dir.File("report.txt"));
    ASSERT_TRUE(report.Wait(LIMIT_MS) && report.Exited() && report.Status() == 0) << report.Output();
    const std::string reported = report.Output();
    const std::map<std::string, std::string> results = Results(log);

    // Leaks are seen where the leak checker runs.
    const char* leak_result = lumivane_test::UNDER_ASAN ? "fails" : "Skipped";
    const char* leak_report = lumivane_test::UNDER_ASAN ? "every case ended; the program failed at its end; SUMMARY: "
                                                          "AddressSanitizer: 4096 byte(s) leaked in 1 allocation(s)."
                                                        : "";
    const Expected expected[] = {
        {"CrashMidSuite", "a crash names its case and the cases after it", "fails",
         "ended during CrashMidSuite.Crashes; not run: CrashMidSuite.NotReached, CrashMidSuite.NorThis (2 cases)"},
        {"hang.HangMidSuite", "a hang ends at its limit, named", "Timeout",
         "  hang.HangMidSuite (Timeout): ended during HangMidSuite.Hangs; not run: HangMidSuite.NotReached (1 case)"},
        {"SkipThenAbort.AtTheProgramsEnd", "an abort after a skip is no skip", "fails",
         "SkipThenAbort.AtTheProgramsEnd (Subprocess aborted): every case ended; the program failed at its end"},
        {"SkipThenLeak.AtTheProgramsEnd", "a leak after a skip is no skip", leak_result, leak_report},
        {"Skips.Alone", "a case that skips", "Skipped", "  Skips.Alone: the probe skips"},
        {"AllSkip", "a suite whose every case skips", "Skipped", "  AllSkip.Second: the second skips"},
        {"Disabled", "a suite runs without its disabled case", "Passed", ""},
        {"Disabled.DISABLED_FailsIfRun", "a disabled case is listed, not run", "Not Run (Disabled)",
         "== probe: 1 disabled case, not run\n  Disabled.DISABLED_FailsIfRun\n"},
        {"Fails", "a failing case is named", "Failed", "  Fails (Failed): failed: Fails.Fails\n"},
        {"display.CrashMidSuite", "on a display of its own, a crash is as straight",
         results.count("CrashMidSuite") ? results.at("CrashMidSuite").c_str() : "fails",
         "ended during CrashMidSuite.Crashes; not run: CrashMidSuite.NotReached, CrashMidSuite.NorThis (2 cases)"},
        {"display.SkipThenAbort.AtTheProgramsEnd", "on a display, an abort after a skip is no skip",
         "Subprocess aborted", "display.SkipThenAbort.AtTheProgramsEnd (Subprocess aborted)"},
        {"display.SkipThenLeak.AtTheProgramsEnd", "on a display, a leak after a skip is no skip",
         lumivane_test::UNDER_ASAN ? "fails" : "Skipped", ""},
        {"display.Skips.Alone", "on a display, a case that skips", "Skipped", ""},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(std::string(e.test) + ": " + e.why);
        ASSERT_EQ(results.count(e.test), 1u) << log;
        const std::string& result = results.at(e.test);
        if (std::string(e.result) == "fails")
            EXPECT_TRUE(Fails(result)) << result;
        else
            EXPECT_NE(result.find(e.result), std::string::npos) << result;
        EXPECT_NE(reported.find(e.reported), std::string::npos) << reported;
    }
    // The leak's report is printed, not hidden behind a skip.
    if (lumivane_test::UNDER_ASAN)
        EXPECT_NE(log.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << log;
    // Every test of the project is in the table: none ran unseen.
    EXPECT_EQ(results.size(), std::size(expected)) << log;
}
