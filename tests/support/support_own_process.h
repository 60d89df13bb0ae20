// A case that tests what a process does once (its first start, a message
// said once per process) runs in a process of its own however its program
// is run, whole by hand or a suite at a time under CTest: its program runs
// again with this case alone (--gtest_filter) and the environment given, and
// that run's result is the case's.
//
//     TEST(Suite, Case)
//     {
//         if (!lumivane_test::InAProcessOfItsOwn({"MESA_GL_VERSION_OVERRIDE=1.0"}))
//             return; // run, and judged, in its own process
//         ...
//     }
#pragma once

#include <string>
#include <vector>

namespace lumivane_test
{
// True inside the case's own process: the case goes on there. False in the
// process that ran it, once it has ended: a failure, a crash, a sanitizer's
// report or a run past the limit is reported here with the child's output.
// `environment` entries are "NAME=value" (as ChildProcess takes them).
bool InAProcessOfItsOwn(const std::vector<std::string>& environment = {}, int limit_ms = 300000);
} // namespace lumivane_test
