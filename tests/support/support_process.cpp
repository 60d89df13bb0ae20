/*
 * Starts a program as a child with chosen arguments, environment and output files. The test can
 * then signal it, poll for its end or for text in its output, and read that output back from disk.
 * Wait and WaitForOutput both reap the child and record how it ended in the same fields, which the
 * accessors and the destructor read.
 */
#include "support/support_process.h"

#include "support/support_text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumivane_test
{
namespace
{
// Applies each change by name to a copy of the current environment: "LANG=C" removes every entry
// starting "LANG=" and appends "LANG=C" at the end, while "HOME=" removes HOME and adds nothing,
// being no longer than its name.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry)
        result.emplace_back(*entry);
    for (const std::string& change : changes)
    {
        const std::string name = change.substr(0, change.find('=') + 1);
        for (auto it = result.begin(); it != result.end();)
            it = it->compare(0, name.size(), name) == 0 ? result.erase(it) : it + 1;
        if (change.size() > name.size())
            result.push_back(change);
    }
    return result;
}
} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& output_path,
                           const std::string& errors_path, const ChildUser& user)
    : m_outputPath(output_path), m_errorsPath(errors_path)
{
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv and envp point into args and env, which stay alive in this frame through the fork and
    // the child's execve.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = merged_environment(environment);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Without an errors path, standard error shares the output descriptor, so the closes below
    // must not close it twice.
    int err = errors_path.empty() ? out : open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || in < 0 || err < 0)
    {
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
        if (err >= 0 && err != out)
            close(err);
        return;
    }
    m_pid = fork();
    if (m_pid == 0)
    {
        // The descriptors were opened close-on-exec, but dup2's copies on 0, 1 and 2 are not, so
        // only these reach the program.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A child starts with the default handling of the quit signals,
        // whatever its parent did with them.
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        if (!BecomeUser(user))
            _exit(126);
        // execve takes argv[0] as a path and does not search PATH; status 127 means the program
        // could not be run.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(in);
    if (err != out)
        close(err);
}

ChildProcess::~ChildProcess()
{
    // Only a child never seen to end is killed and reaped, so no zombie is left behind.
    if (m_pid > 0 && !m_exited && !m_signalled)
    {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::Signal(int number)
{
    return m_pid > 0 && kill(m_pid, number) == 0;
}

bool ChildProcess::Wait(int limit_ms)
{
    if (m_pid <= 0)
        return false;
    // A child already reaped cannot be waited for again, so the recorded outcome stands.
    if (m_exited || m_signalled)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;)
    {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
        {
            if (WIFEXITED(status))
            {
                m_exited = true;
                m_status = WEXITSTATUS(status);
            }
            else if (WIFSIGNALED(status))
            {
                m_signalled = true;
                m_signal = WTERMSIG(status);
            }
            return true;
        }
        // EINTR just retries; any other waitpid error ends the wait as a failure.
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;)
    {
        if (Output().find(text) != std::string::npos)
            return true;
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            if (m_pid > 0)
            {
                m_exited = WIFEXITED(status);
                m_status = m_exited ? WEXITSTATUS(status) : -1;
                m_signalled = WIFSIGNALED(status);
                m_signal = m_signalled ? WTERMSIG(status) : 0;
            }
            // Checked once more after the end, since the child may have written the text just
            // before exiting.
            return Output().find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::Output() const
{
    return ReadFile(m_outputPath);
}

std::string ChildProcess::Errors() const
{
    return m_errorsPath.empty() ? std::string() : ReadFile(m_errorsPath);
}
} // namespace lumivane_test
