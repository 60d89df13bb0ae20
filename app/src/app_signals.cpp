// The self-pipe of SIGTERM and SIGINT. Only async-signal-safe calls run in
// the handler: write(2) into a non-blocking pipe, errno kept.
#include "app/app_signals.h"

#include "orvo/core/core_log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// Read end of the self-pipe, -1 until appsignals_install creates it; both ends are atomics so the
// handler and other threads load them without a data race.
std::atomic<int> pipe_read{-1};
std::atomic<int> pipe_write{-1};
const int HANDLED[] = {SIGTERM, SIGINT};

// Runs inside the signal handler, so it only writes one byte and restores errno.
void on_signal(int number)
{
    // errno is saved because write may change it while the interrupted code is still reading its
    // own errno.
    const int saved = errno;
    // The signal number goes down the pipe as one byte, and appsignals_take hands it back.
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a quit request; this one may be lost.
    (void)!write(pipe_write.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

bool set_disposition(void (*handler)(int))
{
    bool ok = true;
    // Keeps going after a refused signal so one failure does not leave the other signal unset; the
    // result is false if any call failed.
    for (int number : HANDLED)
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes slow system calls interrupted by the signal resume instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        if (sigaction(number, &action, nullptr) != 0)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to handle signal %d: %s", number, std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}
} // namespace

bool appsignals_install()
{
    // A second install keeps the existing pipe and only sets the dispositions again.
    if (pipe_read.load() < 0)
    {
        int ends[2];
        // Non-blocking, so the handler never stalls on a full pipe and the drain loop in
        // appsignals_take ends once the pipe is empty; O_CLOEXEC keeps both ends out of exec'd
        // children.
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to create signal pipe: %s", std::strerror(errno));
            return false;
        }
        // The write end is stored before the read end, so once pipe_read is non-negative the write
        // end is already set.
        pipe_write.store(ends[1]);
        pipe_read.store(ends[0]);
    }
    return set_disposition(on_signal);
}

void appsignals_restore()
{
    // Dispositions are only reset once the pipe exists; otherwise install never changed them.
    if (pipe_read.load() >= 0)
        set_disposition(SIG_DFL);
}

int appsignals_fd()
{
    return pipe_read.load();
}

// Drains every pending byte and returns the last signal number, or 0 when nothing is pending or
// there is no pipe; if SIGINT and then SIGTERM arrived, the result is SIGTERM's number.
int appsignals_take()
{
    const int fd = pipe_read.load();
    if (fd < 0)
        return 0;
    int last = 0;
    unsigned char bytes[16];
    for (;;)
    {
        const ssize_t n = read(fd, bytes, sizeof(bytes));
        if (n > 0)
        {
            last = bytes[n - 1];
            continue;
        }
        // Only EINTR is retried; end of data or EAGAIN on an empty pipe ends the loop.
        if (n < 0 && errno == EINTR)
            continue;
        return last;
    }
}
} // namespace orvo
