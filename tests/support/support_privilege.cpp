#include "support/support_privilege.h"

#include <grp.h>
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
