// An ipc endpoint against the sockets of other programs: each kind of
// socket another process keeps at the path (a stream listener, one whose
// backlog is full, one bound that does not listen yet, a datagram and a
// seqpacket socket, one this user may not reach, one in a folder this user
// may not enter) is refused with its reason, left where it is and still
// reaches its program; only a socket file whose program has ended (and
// nothing) is bound over. Every bind runs in a child of its own, as the
// node would run it, so that a bind that never returns fails the case
// instead of the whole program; a node whose API endpoint names a listener
// with a full backlog starts, says why, and ends on SIGTERM.
#include "grid_test_support.h"

#include "orvo/grid/grid_endpoint.h"
#include "support/support_privilege.h"
#include "support/support_process.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace grid_test;
namespace fs = std::filesystem;

// How long a child may take to answer: only a broken build (or a bind that
// never returns) comes near it.
const int CHILD_LIMIT_MS = 20000;

enum class held_t
{
    LISTENING,       // a stream socket that listens
    BACKLOG_FULL,    // one that listens, its backlog full of connections it never accepts
    BOUND,           // a stream socket bound that does not listen yet
    DATAGRAM,        // a datagram socket bound
    SEQPACKET,       // a seqpacket socket that listens
    UNREACHABLE,     // a stream listener whose file no other user may write to (mode 000)
    LEFT_STREAM,     // the file of a stream listener whose program has ended
    LEFT_DATAGRAM,   // the file of a datagram socket whose program has ended
    FILE,            // a plain file a program wrote
};

sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
    return where;
}

int Connect(int fd, const sockaddr_un& where)
{
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where));
}

// Reads until the end of the pipe or the limit; false when the limit passed.
bool ReadAll(int fd, std::string& text, int limit_ms)
{
    for (;;)
    {
        pollfd item = {fd, POLLIN, 0};
        const int ready = ::poll(&item, 1, limit_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The child's status once it has ended within the limit; killed and -1 otherwise.
int Reap(pid_t pid, int limit_ms)
{
    int status = 0;
    for (int waited = 0; waited <= limit_ms; waited += 5)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Another program: a child process that puts a socket of that kind at the
// path and keeps it until it is told to finish; it then says whether the
// path still leads to its socket (exit status 0). A program that leaves a
// file ends at once.
class SocketHolder
{
public:
    SocketHolder(held_t kind, const std::string& path)
    {
        int ready[2];
        int stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(stop, O_CLOEXEC) != 0)
        {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ready[0]);
            ::close(stop[1]);
            _exit(Hold(kind, AddressOf(path), ready[1], stop[0]));
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_ready = ready[0];
        m_stop = stop[1];
    }
    ~SocketHolder() { Finish(); }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;

    bool Ready()
    {
        std::string said;
        return m_pid > 0 && ReadAll(m_ready, said, CHILD_LIMIT_MS) && said == "y";
    }
    // 0 when the path led to the holder's socket to the end.
    int Finish()
    {
        if (m_pid > 0)
        {
            ::close(m_stop);
            ::close(m_ready);
            m_status = Reap(m_pid, CHILD_LIMIT_MS);
            m_pid = -1;
        }
        return m_status;
    }

private:
    static int Hold(held_t kind, const sockaddr_un& where, int ready, int stop)
    {
        if (kind == held_t::FILE)
        {
            const int file = ::open(where.sun_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool written = file >= 0 && ::write(file, "keep me", 7) == 7;
            const bool told = ::write(ready, written ? "y" : "n", 1) == 1;
            ::close(ready);
            return told && written ? 0 : 2;
        }
        const bool datagram = kind == held_t::DATAGRAM || kind == held_t::LEFT_DATAGRAM;
        const int type = datagram ? SOCK_DGRAM : kind == held_t::SEQPACKET ? SOCK_SEQPACKET : SOCK_STREAM;
        const int fd = ::socket(AF_UNIX, type, 0);
        bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
        if (made && !datagram && kind != held_t::BOUND)
            made = ::listen(fd, kind == held_t::BACKLOG_FULL ? 0 : 16) == 0;
        // Connections the program never accepts, until the backlog takes no more.
        bool full = kind != held_t::BACKLOG_FULL;
        for (int i = 0; made && !full && i < 64; ++i)
        {
            const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            full = Connect(waiting, where) != 0 && errno == EAGAIN;
        }
        if (made && kind == held_t::UNREACHABLE)
            made = ::chmod(where.sun_path, 0) == 0;
        made = made && full;
        // A program that ends closes its socket; the file stays behind.
        const bool left = kind == held_t::LEFT_STREAM || kind == held_t::LEFT_DATAGRAM;
        if (left)
            ::close(fd);
        const bool told = ::write(ready, made ? "y" : "n", 1) == 1;
        ::close(ready);
        if (!told || !made)
            return 2;
        if (left)
            return 0;
        char byte = 0;
        while (::read(stop, &byte, 1) < 0 && errno == EINTR)
        {
        }

        // Does the path still lead here? Made reachable again first.
        if (kind == held_t::UNREACHABLE && ::chmod(where.sun_path, 0600) != 0)
            return 3;
        if (datagram)
        {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            return ::sendto(sender, "k", 1, 0, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 1 &&
                           ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1
                       ? 0
                       : 1;
        }
        if (kind == held_t::BOUND && ::listen(fd, 16) != 0)
            return 3;
        // The connections waiting (the backlog's, a probe's) are taken
        // first; then one made now must arrive here.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        for (int taken; (taken = ::accept(fd, nullptr, nullptr)) >= 0;)
            ::close(taken);
        const int check = ::socket(AF_UNIX, type, 0);
        return Connect(check, where) == 0 && ::accept(fd, nullptr, nullptr) >= 0 ? 0 : 1;
    }

    pid_t m_pid = -1;
    int m_ready = -1;
    int m_stop = -1;
    int m_status = 0;
};

struct bind_outcome_t
{
    bool returned = false; // within the limit
    bool bound = false;
    std::string why;
};

// gridendpoint_bind on a REP socket in a child of its own, as another user
// ("nobody") when asked and the test is root.
bind_outcome_t BindInChild(const std::string& endpoint, bool as_other_user)
{
    bind_outcome_t outcome;
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(said[0]);
        if (as_other_user && !lumivane_test::GiveUpRoot())
            _exit(126);
        void* context = zmq_ctx_new();
        void* socket = zmq_socket(context, ZMQ_REP);
        stringbuffer_t bound;
        stringbuffer_t why;
        stringbuffer_initialise(bound);
        stringbuffer_initialise(why);
        const bool ok = gridendpoint_bind(socket, string_make(endpoint.c_str()), bound, why);
        const bool told = ::write(said[1], why.str ? why.str : "", why.length) == static_cast<ssize_t>(why.length);
        zmq_close(socket);
        zmq_ctx_term(context);
        _exit(told ? (ok ? 0 : 1) : 125);
    }
    ::close(said[1]);
    if (pid < 0)
    {
        ::close(said[0]);
        return outcome;
    }
    outcome.returned = ReadAll(said[0], outcome.why, CHILD_LIMIT_MS);
    ::close(said[0]);
    const int status = Reap(pid, outcome.returned ? CHILD_LIMIT_MS : 0);
    outcome.returned = outcome.returned && (status == 0 || status == 1);
    outcome.bound = status == 0;
    return outcome;
}

// A file, as a file system tells one from the next made in its place: an
// inode number freed is soon given again.
struct identity_t
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed = {};
    bool operator==(const identity_t& other) const
    {
        return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

identity_t IdentityOf(const std::string& path)
{
    struct stat info;
    identity_t identity;
    if (::lstat(path.c_str(), &info) == 0)
    {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.changed = info.st_ctim;
    }
    return identity;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const IN_USE = "the ipc path is in use: ";

// ZeroMQ deletes what an ipc path names before it binds there: a socket
// another program uses must be refused, whatever its kind and whoever owns
// it, or that program is cut off for good. Only a socket that nothing holds
// any more is bound over.
TEST(GridEndpointIpc, ASocketOfAnotherProgramIsRefusedWithItsReasonAndStillReachesIt)
{
    const lumivane_test::TempDir dir;
    // Other users pass through; in "open" anyone may delete, as ZeroMQ
    // would; "shut" lets nobody but root in while the bind is tried.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string open = dir.File("open");
    const std::string shut = dir.File("shut");
    ASSERT_TRUE(fs::create_directory(open));
    fs::permissions(open, fs::perms::all);
    ASSERT_TRUE(fs::create_directory(shut));
    fs::permissions(shut, fs::perms::owner_all);

    struct case_t
    {
        const char* name;
        held_t held;
        bool shut;          // in a folder this user may not enter
        bool as_other_user; // the bind is tried by a user who does not own the socket
        std::string refusal; // empty: bound over
    };
    const case_t cases[] = {
        {"a stream listener", held_t::LISTENING, false, false, std::string(IN_USE) + "a program listens on it"},
        {"a stream listener whose backlog is full: the probe must not wait for a place", held_t::BACKLOG_FULL, false,
         false,
         std::string(IN_USE) + "a program listens on it and takes no connection now (Resource temporarily unavailable)"},
        {"a stream socket bound that does not listen yet, which refuses a connection as a left file does",
         held_t::BOUND, false, false, std::string(IN_USE) + "a program's socket is bound to it and does not listen"},
        {"a datagram socket", held_t::DATAGRAM, false, false,
         std::string(IN_USE) + "a program's socket of another type is bound to it (Protocol wrong type for socket)"},
        {"a seqpacket listener", held_t::SEQPACKET, false, false,
         std::string(IN_USE) + "a program's socket of another type is bound to it (Protocol wrong type for socket)"},
        {"another user's listener this user may not connect to", held_t::UNREACHABLE, false, true,
         "the ipc path may be in use: probing the socket there failed (Permission denied)"},
        {"a listener in a folder this user may not enter", held_t::LISTENING, true, true,
         "the ipc path cannot be examined (Permission denied)"},
        {"a plain file", held_t::FILE, false, false,
         "the ipc path names a file, not a socket: binding there would delete it"},
        {"a stream listener's file left by its program", held_t::LEFT_STREAM, false, false, ""},
        {"a datagram socket's file left by its program", held_t::LEFT_DATAGRAM, false, false, ""},
    };
    int n = 0;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (c.shut ? shut : open) + "/" + std::to_string(n++) + ".ipc";
        SocketHolder holder(c.held, path);
        ASSERT_TRUE(holder.Ready());
        const identity_t before = IdentityOf(path);
        if (c.shut)
            fs::permissions(shut, fs::perms::none);
        const bind_outcome_t outcome = BindInChild("ipc://" + path, c.as_other_user);
        if (c.shut)
            fs::permissions(shut, fs::perms::owner_all);
        if (!outcome.returned)
        {
            ADD_FAILURE() << "the bind did not return: the interface thread would hang";
            continue;
        }
        if (!c.refusal.empty())
        {
            EXPECT_FALSE(outcome.bound);
            EXPECT_EQ(outcome.why, c.refusal);
            EXPECT_TRUE(IdentityOf(path) == before) << "what lay there is untouched";
            EXPECT_EQ(holder.Finish(), 0) << "the program is still reached at its path";
            if (c.held == held_t::FILE)
            {
                EXPECT_EQ(ReadText(path), "keep me");
            }
        }
        else
        {
            EXPECT_TRUE(outcome.bound) << outcome.why;
            EXPECT_EQ(outcome.why, "");
            EXPECT_TRUE(fs::is_socket(path));
            EXPECT_FALSE(IdentityOf(path) == before) << "the left file was replaced";
        }
    }
}

// The node binds its API on the interface thread: a listener that takes no
// connection must cost it nothing but a refusal, logged with its reason.
TEST(GridEndpointIpc, ANodeWhoseApiEndpointIsAFullListenerStartsSaysWhyAndEndsOnSigterm)
{
    const lumivane_test::TempDir dir;
    const std::string busy = dir.File("busy.ipc");
    SocketHolder holder(held_t::BACKLOG_FULL, busy);
    ASSERT_TRUE(holder.Ready());
    lumivane_test::ChildProcess node(LUMIVANE_TEST_NODE,
                                     {"--data", dir.File("node"), "--name", "N", "--api", "--api-server",
                                      "ipc://" + busy, "--api-publisher", "ipc://" + dir.File("events.ipc")},
                                     {}, dir.File("node.log"));
    ASSERT_TRUE(node.Started());
    EXPECT_TRUE(node.WaitForOutput("Node started", CHILD_LIMIT_MS)) << node.Output();
    EXPECT_NE(node.Output().find("Failed to bind External API server socket: ipc://" + busy + " - " + IN_USE +
                                 "a program listens on it and takes no connection now"),
              std::string::npos)
        << node.Output();
    EXPECT_TRUE(node.Signal(SIGTERM));
    ASSERT_TRUE(node.Wait(CHILD_LIMIT_MS)) << "the node did not end on SIGTERM";
    EXPECT_TRUE(node.Exited() && node.Status() == 0) << node.Output();
    EXPECT_EQ(holder.Finish(), 0) << "the listener is still reached at its path";
}
} // namespace
