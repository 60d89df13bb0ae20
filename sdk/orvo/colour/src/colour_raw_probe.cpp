/*
 * Finds the JPEG preview inside a raw camera file by handing the file to a separate reader process
 * and checking that process's answer. The file is copied into a shared memfd mapping held in
 * raw_prober_t. Each request sends the byte count, with that descriptor attached, over a
 * SOCK_SEQPACKET socket pair, and one fixed-size raw_probe_answer_t comes back. The reader is
 * started on first use and kept for later files; one that closes its socket is reaped and replaced
 * once, and one that misses the time limit is killed. raw_prober_initialise must come before any
 * other call; raw_prober_release ends the process and frees the mapping.
 */
#include "colour_raw_probe.h"
#include "colour_raw_probe_protocol.h"

#include "orvo/core/core_log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that the reader inherits this process's environment.
extern char** environ;

namespace orvo
{
namespace
{
// Identification takes milliseconds even for big files; a reader that has not
// answered by then is stuck in a loop of LibRaw's.
const int DEFAULT_TIME_LIMIT_MS = 10000;

// The shared file grows in steps of this, so that a run of similar photos
// maps it once.
const u64 SHARED_FILE_STEP = 4 * 1024 * 1024;

// When set, argv[0] is spawned instead of the reader found beside the program; the array must stay
// valid for every later start.
const char* const* g_test_argv = nullptr;
// Limits one request's whole wait: retries after signals share the same deadline.
int g_time_limit_ms = DEFAULT_TIME_LIMIT_MS;

bool is_executable(const std::string& path)
{
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Beside the running program (installed, or the build tree's program); a
// test program of the build tree is told where it was built.
std::string reader_path()
{
    // readlink does not terminate the path, so its length is taken from the return value.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
    {
        std::string beside(self, static_cast<size_t>(length));
        size_t slash = beside.rfind('/');
        if (slash != std::string::npos)
        {
            // Keeps the trailing slash, so "/dir/program" becomes "/dir/" followed by the helper's
            // name.
            beside = beside.substr(0, slash + 1) + RAW_PROBE_HELPER_NAME;
            if (is_executable(beside))
                return beside;
        }
    }
#ifdef ORVO_RAW_PROBE_BUILD_PATH
    if (is_executable(ORVO_RAW_PROBE_BUILD_PATH))
        return ORVO_RAW_PROBE_BUILD_PATH;
#endif
    // Empty means no reader was found; start_reader logs this.
    return std::string();
}

// Kills the reader, if any (one that closed its socket is normally gone
// already), and reaps it: the signal that ended it, or 0.
int stop_reader(raw_prober_t& prober)
{
    // Closing first means a reader blocked on the socket sees the end of the stream.
    if (prober.socket >= 0)
        close(prober.socket);
    prober.socket = -1;
    int status = 0;
    pid_t reaped = 0;
    if (prober.reader > 0)
    {
        // SIGKILL, then waitpid retried across EINTR, so the child is always reaped. A reader
        // still running here reports SIGKILL; one that had already exited normally reports 0.
        kill(prober.reader, SIGKILL);
        do
            reaped = waitpid(prober.reader, &status, 0);
        while (reaped < 0 && errno == EINTR);
    }
    prober.reader = 0;
    return reaped > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool start_reader(raw_prober_t& prober)
{
    std::string path;
    // A null-terminated argv; path outlives the spawn because it is a local of this function.
    const char* default_argv[] = {nullptr, nullptr};
    const char* const* argv = g_test_argv;
    if (!argv)
    {
        path = reader_path();
        if (path.empty())
        {
            log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE,
                      "ERROR: RAW reader cannot start: " RAW_PROBE_HELPER_NAME " is not beside the program");
            return false;
        }
        default_argv[0] = path.c_str();
        argv = default_argv;
    }
    int ends[2];
    // SEQPACKET keeps message boundaries, so one recv takes exactly one answer. CLOEXEC keeps both
    // ends out of any other spawned child.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader cannot start: socketpair failed: %s",
                   std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the reader's copy only.
    posix_spawn_file_actions_adddup2(&actions, ends[1], RAW_PROBE_SOCKET_FD);
    pid_t reader = 0;
    // argv[0] is used as the path itself; posix_spawn does not search PATH.
    int error = posix_spawn(&reader, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the reader's end, so the reader's exit shows up here as a
    // hang-up rather than a silent wait.
    close(ends[1]);
    if (error != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader cannot start: %s: %s", argv[0],
                   std::strerror(error));
        close(ends[0]);
        return false;
    }
    prober.reader = reader;
    prober.socket = ends[0];
    return true;
}

// The shared file holds at least num_bytes, mapped.
bool reserve_shared(raw_prober_t& prober, u64 num_bytes)
{
    if (prober.memfd < 0)
    {
        // Created once per prober and reused; each request passes it again by SCM_RIGHTS.
        prober.memfd = memfd_create("lumivane-raw-file", MFD_CLOEXEC);
        if (prober.memfd < 0)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader: memfd_create failed: %s",
                       std::strerror(errno));
            return false;
        }
    }
    // The mapping only grows: a smaller file reuses the larger mapping.
    if (prober.shared && prober.capacity >= num_bytes)
        return true;
    if (prober.shared)
        munmap(prober.shared, prober.capacity);
    // After a failure below, shared stays null and memfd stays open, so the next call tries again.
    prober.shared = nullptr;
    prober.capacity = 0;
    // Rounds up to the step: 10 MiB gives (10+4-1)/4 = 3 steps, 12 MiB; exactly 4 MiB stays 4 MiB.
    u64 capacity = (num_bytes + SHARED_FILE_STEP - 1) / SHARED_FILE_STEP * SHARED_FILE_STEP;
    // Allocated now, not page by page while copying: shared memory that runs
    // out under the copy would raise SIGBUS instead of an error.
    if (fallocate(prober.memfd, 0, 0, static_cast<off_t>(capacity)) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader: no room for a file of %llu bytes: %s",
                   static_cast<unsigned long long>(num_bytes), std::strerror(errno));
        return false;
    }
    void* mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, prober.memfd, 0);
    if (mapped == MAP_FAILED)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader: mapping %llu bytes failed: %s",
                   static_cast<unsigned long long>(capacity), std::strerror(errno));
        return false;
    }
    prober.shared = static_cast<u8*>(mapped);
    prober.capacity = capacity;
    return true;
}

bool send_request(raw_prober_t& prober, u64 num_bytes)
{
    // Only the byte count travels in the message body; the file travels as the descriptor in the
    // control message.
    raw_probe_request_t request = {num_bytes};
    iovec part = {&request, sizeof request};
    // alignas lets CMSG_FIRSTHDR return an aligned header in this buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // Copied with memcpy, since CMSG_DATA need not be aligned for int.
    std::memcpy(CMSG_DATA(header), &prober.memfd, sizeof(int));
    ssize_t sent;
    do
        sent = sendmsg(prober.socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof request);
}

enum wait_outcome_t
{
    WAIT_NOT_STARTED,
    WAIT_ANSWERED,
    WAIT_CLOSED,
    WAIT_TIMED_OUT,
};

wait_outcome_t receive_answer(raw_prober_t& prober, raw_probe_answer_t& answer)
{
    // Fixed once, so a poll interrupted by a signal resumes with only the time still left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_time_limit_ms);
    for (;;)
    {
        // Truncates, so 0.4 ms left counts as 0 and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return WAIT_TIMED_OUT;
        pollfd readable = {prober.socket, POLLIN, 0};
        // A closed peer also wakes poll, and recv then returns 0, giving WAIT_CLOSED.
        int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return WAIT_CLOSED;
        if (ready == 0)
            return WAIT_TIMED_OUT;
        ssize_t got = recv(prober.socket, &answer, sizeof answer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // An empty or short message counts as a lost reader, not as an answer.
        return got == static_cast<ssize_t>(sizeof answer) ? WAIT_ANSWERED : WAIT_CLOSED;
    }
}

// One request to a running reader, starting it first when none runs.
wait_outcome_t ask_reader(raw_prober_t& prober, u64 num_bytes, raw_probe_answer_t& answer)
{
    // reader is 0 after stop_reader, so the next request starts a fresh process.
    if (prober.reader == 0 && !start_reader(prober))
        return WAIT_NOT_STARTED;
    if (!send_request(prober, num_bytes))
        return WAIT_CLOSED;
    return receive_answer(prober, answer);
}

bool check_answer(const raw_probe_answer_t& answer, const memory_t& file, raw_preview_location_t& location)
{
    switch (answer.status)
    {
    case RAW_PROBE_FOUND:
        break;
    case RAW_PROBE_NOT_RAW:
        // Not a raw file at all: the caller tries the next codec, silently.
        return false;
    case RAW_PROBE_NOT_JPEG:
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW preview is not a JPEG");
        return false;
    case RAW_PROBE_NO_MEMORY:
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW codec failure: LibRaw could not be set up");
        return false;
    default:
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW reader refused the file (answer %d)",
                   static_cast<int>(answer.status));
        return false;
    }
    // The smallest JPEG stream is SOI and EOI.
    const u64 MIN_JPEG_BYTES = 4;
    // offset is checked first, so num_bytes - offset cannot wrap: a 1000-byte file with offset 900
    // and length 200 fails, because 200 > 100.
    if (answer.length < MIN_JPEG_BYTES || answer.offset > file.num_bytes ||
        answer.length > file.num_bytes - answer.offset)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE,
                   "ERROR: RAW preview of %llu bytes at offset %llu in a file of %llu bytes",
                   static_cast<unsigned long long>(answer.length), static_cast<unsigned long long>(answer.offset),
                   static_cast<unsigned long long>(file.num_bytes));
        return false;
    }
    location.offset = answer.offset;
    location.length = answer.length;
    location.flip = answer.flip;
    return true;
}
} // namespace

void raw_prober_initialise(raw_prober_t& prober)
{
    // 0 and -1 mark "no process" and "no descriptor"; release and stop_reader test for exactly
    // these.
    prober.reader = 0;
    prober.socket = -1;
    prober.memfd = -1;
    prober.shared = nullptr;
    prober.capacity = 0;
}

void raw_prober_release(raw_prober_t& prober)
{
    // The reader is stopped before the mapping goes; the prober ends reset and can be used again.
    stop_reader(prober);
    if (prober.shared)
        munmap(prober.shared, prober.capacity);
    if (prober.memfd >= 0)
        close(prober.memfd);
    raw_prober_initialise(prober);
}

void raw_prober_set_test_reader(const char* const* argv, int time_limit_ms)
{
    g_test_argv = argv;
    // A non-positive limit falls back to the default; a null argv restores the normal lookup.
    g_time_limit_ms = time_limit_ms > 0 ? time_limit_ms : DEFAULT_TIME_LIMIT_MS;
}

bool raw_prober_find_preview(raw_prober_t& prober, const memory_t& file, raw_preview_location_t& location)
{
    // Cleared first, so every false return leaves the location zeroed.
    location = {};
    if (!file.data || file.num_bytes == 0)
        return false;
    if (!reserve_shared(prober, file.num_bytes))
        return false;
    // Bytes of the mapping past num_bytes keep an earlier file's tail; the request's count bounds
    // what is meant.
    std::memcpy(prober.shared, file.data, file.num_bytes);
    // A reader lost while this file was with it gets one successor: it may
    // have been killed from outside since the last file. A file that crashes
    // LibRaw crashes the successor too.
    raw_probe_answer_t answer = {};
    int lost_to_signal = 0;
    // Two attempts: a WAIT_CLOSED on the first starts a new reader for the second. Timeouts and
    // answers end the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        switch (ask_reader(prober, file.num_bytes, answer))
        {
        case WAIT_ANSWERED:
            return check_answer(answer, file, location);
        case WAIT_NOT_STARTED:
            return false;
        case WAIT_TIMED_OUT:
            log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE,
                       "ERROR: RAW file cannot be read: LibRaw did not finish within %d ms", g_time_limit_ms);
            stop_reader(prober);
            return false;
        case WAIT_CLOSED:
            lost_to_signal = stop_reader(prober);
            break;
        }
    }
    // This signal is from the last stop_reader, that is, from the second reader's end.
    if (lost_to_signal != 0)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW file cannot be read: LibRaw crashed on it (signal %d)",
                   lost_to_signal);
    else
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: RAW file cannot be read: the reader ended without an answer");
    return false;
}
} // namespace orvo
