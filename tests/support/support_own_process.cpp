/*
 * Reruns the test program with only the current case selected and marks that run with an
 * environment variable, so the same call inside the child answers true and the case goes on there.
 * The parent waits within the limit and turns a failure to start, a timeout, a nonzero status or a
 * signal into a test failure that carries the child's output.
 */
#include "support/support_own_process.h"

#include "support/support_process.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace lumivane_test
{
namespace
{
// Set in the case's own process to the case's full name.
const char* const OWN_PROCESS_VARIABLE = "LUMIVANE_TEST_OWN_PROCESS";
} // namespace

bool InAProcessOfItsOwn(const std::vector<std::string>& environment, int limit_ms)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
    {
        ADD_FAILURE() << "InAProcessOfItsOwn is called from a case";
        return false;
    }
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Only an exact match of this case's full name counts, so a marker inherited for another case
    // still leads to a rerun.
    const char* marker = std::getenv(OWN_PROCESS_VARIABLE);
    if (marker && name == marker)
        return true;

    TempDir dir;
    std::vector<std::string> variables = environment;
    variables.push_back(std::string(OWN_PROCESS_VARIABLE) + "=" + name);
    // Resolved through /proc, so the rerun is the very binary now running, whatever the working
    // directory.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    ChildProcess child(program, {"--gtest_filter=" + name}, variables, dir.File("output.txt"));
    if (!child.Started())
    {
        ADD_FAILURE() << "cannot run " << program << " for " << name;
        return false;
    }
    if (!child.Wait(limit_ms))
    {
        ADD_FAILURE() << name << " in its own process ran past " << limit_ms << " ms:\n" << child.Output();
        return false;
    }
    if (!child.Exited() || child.Status() != 0)
    {
        ADD_FAILURE() << name << " in its own process ended with "
                      << (child.Exited() ? "status " + std::to_string(child.Status())
                                         : "signal " + std::to_string(child.TermSignal()))
                      << ":\n"
                      << child.Output();
        return false;
    }
    // A clean exit still returns false: the child has already run and judged the case, and the
    // parent must not run its body again.
    return false;
}
} // namespace lumivane_test
