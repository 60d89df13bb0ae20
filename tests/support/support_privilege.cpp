#include "support/support_privilege.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivane_test
{
namespace
{
const uid_t NOBODY = 65534;
}

bool IsPrivileged()
{
    return geteuid() == 0;
}

bool GiveUpRoot()
{
    return !IsPrivileged() || (setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0);
}

bool BecomeUser(const ChildUser& user)
{
    if (!user.drop)
        return true;
    // The mounts stay in the child's own namespace.
    if (!user.binds.empty() &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
        return false;
    for (const auto& bind : user.binds)
        if (mount(bind.first.c_str(), bind.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

std::string RunAsUser(const ChildUser& user, const std::function<std::string()>& step)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "(no pipe)";
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return "(no child)";
    }
    if (pid == 0)
    {
        close(pipe_fds[0]);
        if (!BecomeUser(user))
            _exit(126);
        const std::string text = step();
        for (size_t done = 0; done < text.size();)
        {
            const ssize_t n = write(pipe_fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(125);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "(the child did not end normally)";
    if (WEXITSTATUS(status) == 126)
        return "(could not become the user)";
    return WEXITSTATUS(status) == 0 ? text : "(the child failed)";
}

int RunUnprivileged(const std::function<int()>& step)
{
    if (!IsPrivileged())
        return step();
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        if (!GiveUpRoot())
            _exit(126);
        _exit(step() & 0x7f);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace lumivane_test
