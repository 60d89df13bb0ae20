// A program run by a test as a child process of its own: arguments and extra
// environment given as lists, standard output and error collected in a file,
// signals sent to it, and every wait bounded by a stated limit (a child still
// running at the end is killed).
#pragma once

#include "support/support_privilege.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane_test
{
class ChildProcess
{
public:
    // Output goes to output_path (truncated), standard input is /dev/null.
    // environment entries are "NAME=value" added to (or replacing in) the
    // test's own environment; "NAME=" with nothing after removes NAME.
    // Standard error goes with the output, or to errors_path when one is
    // given, for a test of what the program writes there.
    // A child that cannot become the user asked for ends with status 126
    // before it runs the program.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& output_path,
                 const std::string& errors_path = std::string(), const ChildUser& user = ChildUser());
    ~ChildProcess(); // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The child's process id (the program's, as env and unshare exec it).
    pid_t Pid() const { return m_pid; }
    bool Signal(int number);
    // True once the child has ended within the limit; then Exited/Status or
    // Signalled/TermSignal tell how.
    bool Wait(int limit_ms);
    bool Exited() const { return m_exited; }
    int Status() const { return m_status; }
    bool Signalled() const { return m_signalled; }
    int TermSignal() const { return m_signal; }
    // Polls the output file every 20 ms until it contains the text; false
    // when the limit passes or the child ends first.
    bool WaitForOutput(const std::string& text, int limit_ms);
    std::string Output() const;
    // Standard error when it has a file of its own; else empty.
    std::string Errors() const;

private:
    pid_t m_pid = -1;
    std::string m_outputPath;
    std::string m_errorsPath;
    bool m_exited = false;
    bool m_signalled = false;
    int m_status = -1;
    int m_signal = 0;
};
} // namespace lumivane_test
