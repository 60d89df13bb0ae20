/*
 * Runs steps in forked children with fewer rights: as nobody, or as a chosen user inside a private
 * mount namespace with bind mounts and tmpfs disks. It can also reach into such a child's
 * namespace later to unmount or remount a tmpfs. Child-side code sticks to system calls and
 * reports back through _exit statuses or a pipe, which the parent collects with waitpid.
 */
#include "support/support_privilege.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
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

// System calls only: it runs between fork and exec.
bool mount_tmpfs(const std::string& target, uid_t uid, gid_t gid)
{
    // Written by hand: no formatting function between fork and exec.
    char options[96] = "mode=0755,size=64m,uid=";
    // 23 is the length of the fixed prefix above; with uid 1000 and gid 100 the options end
    // "uid=1000,gid=100".
    size_t at = 23;
    // Collects digits least significant first, then copies them back reversed, so 1000 yields
    // "0001" and writes "1000"; the do-while writes a lone "0" for zero.
    auto number = [&](unsigned value) {
        char digits[12];
        int n = 0;
        do
            digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0)
            options[at++] = digits[--n];
    };
    number(static_cast<unsigned>(uid));
    for (const char* text = ",gid="; *text; ++text)
        options[at++] = *text;
    number(static_cast<unsigned>(gid));
    options[at] = 0;
    return mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Runs the step in a forked child that has joined the mount namespace of
// the process; the step's errno-like result, or EPERM when the namespace
// cannot be joined, ECHILD when the child did not end normally.
int in_namespace_of(pid_t pid, const std::function<int()>& step)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/ns/mnt", static_cast<int>(pid));
    // The path is formatted before the fork, so the child calls only open, setns and _exit.
    const pid_t child = fork();
    if (child < 0)
        return errno;
    if (child == 0)
    {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNS) != 0)
            _exit(EPERM);
        _exit(step());
    }
    int status = 0;
    // A child killed by a signal, or one that cannot be reaped, is reported as ECHILD.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ECHILD;
    return WEXITSTATUS(status);
}
} // namespace

int UnmountIn(pid_t pid, const std::string& target, bool lazily)
{
    return in_namespace_of(pid, [&] { return umount2(target.c_str(), lazily ? MNT_DETACH : 0) == 0 ? 0 : errno; });
}

int MountTmpfsIn(pid_t pid, const std::string& target, uid_t uid, gid_t gid)
{
    return in_namespace_of(pid, [&] { return mount_tmpfs(target, uid, gid) ? 0 : errno; });
}

bool IsPrivileged()
{
    return geteuid() == 0;
}

bool GiveUpRoot()
{
    // The groups go before the user: once setuid leaves root, the process may no longer change
    // them.
    return !IsPrivileged() || (setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0);
}

bool BecomeUser(const ChildUser& user)
{
    if (!user.drop)
        return true;
    // The mounts stay in the child's own namespace.
    if ((!user.binds.empty() || !user.tmpfs.empty()) &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
        return false;
    // Mounts are made while still root, in the namespace just unshared; the first failure stops
    // the setup.
    for (const auto& bind : user.binds)
        if (mount(bind.first.c_str(), bind.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    for (const std::string& target : user.tmpfs)
        if (!mount_tmpfs(target, user.uid, user.gid))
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
    // Closing the write end lets read see end of file once the child exits, and draining before
    // waitpid keeps a child that writes more than the pipe holds from blocking.
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "(the child did not end normally)";
    // 126 is the child's code for a failed BecomeUser; 125, a failed write, falls to "(the child
    // failed)".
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
        // Only the low seven bits survive, so a step returning 130 reads as 2 in the parent.
        _exit(step() & 0x7f);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace lumivane_test
