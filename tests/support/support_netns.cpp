// Test-made network namespaces, the processes started in them, and the rig
// of namespaces joined by a bridge.
#include "support/support_netns.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

// The process's own environment, which RunCommand hands unchanged to its children and which
// Environment copies before applying overrides.
extern char** environ;

namespace lumivane_test
{
const char* const NETNS_RIG_MARKER = "LUMIVANE_NETNS_RIG";
const char* const NETNS_NODE_DEVICE = "lvnode0";
// The bridge's address is also the default gateway that Launch gives every node; node addresses
// start at .10 in the same /24, so they never collide with it.
const char* const NETNS_RIG_BRIDGE_ADDRESS = "198.51.100.1";

namespace
{
// The bridge lives in the rig's namespace; each node's host-side veth end, named "lvrig<index>",
// is enslaved to it.
const char* const BRIDGE = "lvbr0";

using Clock = std::chrono::steady_clock;

// The system tools live in sbin, which a test's PATH may leave out.
std::string Tool(const std::string& name)
{
    // A name containing a slash is already a path and is used as given.
    if (name.find('/') != std::string::npos)
        return name;
    // The first executable match wins, with sbin folders tried before bin folders.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    {
        const std::string path = folder + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    // With no match, the bare name is returned and posix_spawnp then searches PATH for it.
    return name;
}

// The pointers point into the strings' own buffers, so `texts` must outlive them and must not be
// changed while they are used; the trailing null is the terminator that argv and envp arrays need.
// For {"ip","link"} it yields three pointers, the last one null.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Inherited entries whose name appears in `extra` are dropped and appended again with the new
// value, so `extra` overrides the inherited environment rather than duplicating it. An entry
// without '=' uses its whole text as its name.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
    {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!extra.count(name))
            entries.push_back(text);
    }
    for (const auto& pair : extra)
        entries.push_back(pair.first + "=" + pair.second);
    return entries;
}

// Follows the shell's convention: a normal exit gives its code, and death by a signal gives 128 +
// signal number (SIGKILL, 9, gives 137). Anything else gives -1.
int Status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// `ok` is true only for exit status 0; -1 (could not run, killed or timed out) counts as failure
// too.
std::string Run(const std::vector<std::string>& argv, bool& ok)
{
    std::string output;
    ok = RunCommand(argv, &output) == 0;
    return output;
}

// IPv4 only: IPv6 would give every link an address of its own a moment
// after it comes up, and an interface list read in that moment comes back
// incomplete.
const char* const NO_IPV6 = "for f in /proc/sys/net/ipv6/conf/all/disable_ipv6 /proc/sys/net/ipv6/conf/default/disable_ipv6; "
                            "do [ -w $f ] && echo 1 > $f; done; true";

// On failure, `error` gets the command's words followed by "failed:" and its output, for example
// "ip link set lo up failed: …". On success, `error` is left untouched.
bool Step(const std::vector<std::string>& argv, std::string* error)
{
    bool ok = false;
    const std::string output = Run(argv, ok);
    if (!ok && error)
    {
        std::ostringstream text;
        for (const std::string& word : argv)
            text << word << ' ';
        text << "failed: " << output;
        *error = text.str();
    }
    return ok;
}

// Returns the text of the namespace link (the namespace's identity), or an empty string when
// readlink fails, for example while the process is gone or its /proc entry cannot be read.
std::string NamespaceOf(const std::string& path)
{
    char target[128] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool DefaultRoute(const char* device)
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the header
    while (std::getline(routes, line))
    {
        std::istringstream fields(line);
        std::string iface, destination;
        fields >> iface >> destination;
        if (iface == device && destination == "00000000")
            return true;
    }
    return false;
}
} // namespace

// Both stdout and stderr of the child go into one pipe. The pipe is O_CLOEXEC so the originals
// close on exec, while the dup2 copies on descriptors 1 and 2 survive in the child.
int RunCommand(const std::vector<std::string>& argv_in, std::string* output, int timeout_ms)
{
    if (argv_in.empty())
        return -1;
    std::vector<std::string> argv = argv_in;
    argv[0] = Tool(argv[0]);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> args = Pointers(argv);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise read would never return 0, and the loop would
    // spin until the deadline.
    close(pipe_fds[1]);
    if (spawned != 0)
    {
        close(pipe_fds[0]);
        if (output)
            *output = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    std::string text;
    // A single deadline covers both reading the output and waiting for the exit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool open = true;
    while (open && Clock::now() < deadline)
    {
        pollfd entry = {pipe_fds[0], POLLIN, 0};
        // The 50 ms poll timeout lets the loop recheck the deadline even when the child writes
        // nothing.
        if (poll(&entry, 1, 50) > 0)
        {
            char buffer[4096];
            const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                open = false;
        }
    }
    close(pipe_fds[0]);
    if (output)
        *output = text;
    // If the pipe is still open, the deadline has passed, so the wait only checks once. Otherwise
    // it waits for the remaining time; a negative remainder is clamped to 0 by WaitProcess.
    int status = WaitProcess(pid, open ? 0 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - Clock::now()).count()));
    // -2 means the child still runs. StopProcess with timeout 0 sends SIGTERM, checks once, then
    // sends SIGKILL and reaps.
    if (status == -2)
    {
        StopProcess(pid, 0);
        return -1;
    }
    // Anything that Status mapped to 128 or above is reported as -1. This includes a child killed
    // by a signal and also a real exit code of 128 or more.
    return status >= 128 ? -1 : status;
}

// Without a log, the child inherits this process's stdout and stderr. The caller owns the pid and
// must reap it through WaitProcess or StopProcess.
pid_t SpawnProcess(const std::vector<std::string>& argv_in, const std::map<std::string, std::string>& environment,
                   const std::string& log)
{
    if (argv_in.empty())
        return -1;
    std::vector<std::string> argv = argv_in;
    argv[0] = Tool(argv[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty())
    {
        // The log file is opened as descriptor 1 in the child, and descriptor 2 is then made a
        // copy of it, so both streams append to one file.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<std::string> entries = Environment(environment);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> env = Pointers(entries);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Polls with WNOHANG every 5 ms rather than blocking, so a timeout can be honoured. A negative
// timeout is treated as 0, which checks exactly once.
int WaitProcess(pid_t pid, int timeout_ms)
{
    if (pid <= 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;)
    {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return Status(status);
        // waitpid fails when the pid is not a child of this process or has already been reaped.
        if (done < 0)
            return -1;
        if (Clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int StopProcess(pid_t pid, int timeout_ms)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT); // a program held by SIGSTOP hears the SIGTERM only once it goes on
    int status = WaitProcess(pid, timeout_ms);
    if (status == -2)
    {
        kill(pid, SIGKILL);
        // After SIGKILL it waits up to 10 s more; if the process has still not gone, -2 is
        // returned.
        status = WaitProcess(pid, 10000);
    }
    return status;
}

// unshare moves only the calling thread. Threads and processes it starts afterwards inherit the
// new namespace, in which loopback starts down.
bool EnterPrivateNetwork(std::string* error)
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        if (error)
            *error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (the test needs root)";
        return false;
    }
    return Step({"sh", "-c", NO_IPV6}, error) && Step({"ip", "link", "set", "lo", "up"}, error);
}

// The namespace is captured before any move, so the destructor can setns back to it. thread-self
// is used because a namespace belongs to a thread, not to the whole process.
NetworkNamespaceReturn::NetworkNamespaceReturn() : m_fd(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0)
        ADD_FAILURE() << "cannot open this thread's network namespace: " << std::strerror(errno);
}

NetworkNamespaceReturn::~NetworkNamespaceReturn()
{
    if (m_fd < 0)
        return;
    if (setns(m_fd, CLONE_NEWNET) != 0)
        ADD_FAILURE() << "cannot return to the network namespace: " << std::strerror(errno);
    close(m_fd);
}

// Waits, at most 10 s, until the kernel has finished bringing the link up
// (its operational state settles a moment after the command): an
// interface list read before that may come back without it.
static bool WaitLinkUp(const std::vector<std::string>& prefix, const std::string& device, std::string* error)
{
    // `prefix` is empty for the current namespace, or the nsenter words to look inside a node's
    // namespace.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {"ip", "-o", "link", "show", "dev", device});
    for (;;)
    {
        std::string output;
        if (RunCommand(command, &output) == 0 && output.find("state UP") != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
        {
            if (error)
                *error = device + " did not come up: " + output;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The peer is named device + "p" ("lv0" and "lv0p"). The address goes on the first end only. Both
// ends are brought up because a veth end reports carrier only while its peer is up.
bool AddLocalAddress(const std::string& device, const std::string& cidr, std::string* error)
{
    return Step({"ip", "link", "add", device, "type", "veth", "peer", "name", device + "p"}, error) &&
           Step({"ip", "addr", "add", cidr, "dev", device}, error) &&
           Step({"ip", "link", "set", device + "p", "up"}, error) && Step({"ip", "link", "set", device, "up"}, error) &&
           WaitLinkUp({}, device, error);
}

NetnsRig::~NetnsRig()
{
    StopAll();
}

bool NetnsRig::Start(std::string* error)
{
    // Once a Start has succeeded, later calls return at once without making a second bridge.
    if (m_started)
        return true;
    const std::string bridge_cidr = std::string(NETNS_RIG_BRIDGE_ADDRESS) + "/24";
    m_started = EnterPrivateNetwork(error) && Step({"ip", "link", "add", BRIDGE, "type", "bridge"}, error) &&
                // Without a querier, snooping would keep multicast from ports
                // that never reported a membership.
                Step({"ip", "link", "set", BRIDGE, "type", "bridge", "mcast_snooping", "0"}, error) &&
                // A bridge takes the lowest address of its ports unless given
                // one: a node started again would change it under the nodes'
                // ARP caches, and what they send this process would be lost.
                Step({"ip", "link", "set", BRIDGE, "address", "02:00:00:00:00:01"}, error) &&
                Step({"ip", "addr", "add", bridge_cidr, "dev", BRIDGE}, error) &&
                Step({"ip", "link", "set", BRIDGE, "up"}, error);
    return m_started;
}

// The node is stored before Launch, so a node that fails to launch still keeps its index and
// address, and NextAddress moves past it. For example, the third node gets index 2 and address
// 198.51.100.12.
NetnsRig::Node* NetnsRig::StartNode(const std::vector<std::string>& argv, const std::string& log, std::string* error,
                                    const std::map<std::string, std::string>& environment)
{
    if (!m_started && !Start(error))
        return nullptr;
    Node node;
    node.index = static_cast<int>(m_nodes.size());
    node.address = "198.51.100." + std::to_string(10 + node.index);
    node.log = log;
    m_nodes.push_back(node);
    // A reference into the deque: Launch writes the pid into the stored node, and a push_back
    // never moves existing deque elements, so the returned pointer stays valid.
    Node& started = m_nodes.back();
    return Launch(started, argv, environment, error) ? &started : nullptr;
}

NetnsRig::Node* NetnsRig::RestartNode(Node& node, const std::vector<std::string>& argv, std::string* error,
                                      const std::map<std::string, std::string>& environment)
{
    // StopNode and KillNode set pid to -1, which is what lets a node be restarted; the node keeps
    // its index, address and log.
    if (node.pid > 0)
    {
        if (error)
            *error = "the node's program still runs";
        return nullptr;
    }
    // The veth pair goes with the old program's namespace, a moment after
    // the program: the new pair takes the same names.
    const std::string host = "lvrig" + std::to_string(node.index);
    // The exit status is ignored because the link may already be gone along with the old
    // namespace; the loop below waits until `ip link show` fails.
    RunCommand({"ip", "link", "del", host});
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (RunCommand({"ip", "link", "show", "dev", host}) == 0)
    {
        if (Clock::now() >= deadline)
        {
            if (error)
                *error = host + " did not go away";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Launch(node, argv, environment, error) ? &node : nullptr;
}

bool NetnsRig::SetLinkUp(Node& node, bool up, std::string* error)
{
    // Acts on the host end in the rig's namespace; the node's own lvnode0 stays up, so its program
    // sees no change.
    return Step({"ip", "link", "set", "lvrig" + std::to_string(node.index), up ? "up" : "down"}, error);
}

bool NetnsRig::SignalNode(Node& node, int signal)
{
    return node.pid > 0 && kill(node.pid, signal) == 0;
}

int NetnsRig::KillNode(Node& node)
{
    // The pid is cleared even if reaping times out, so the node counts as stopped.
    if (node.pid <= 0)
        return -1;
    kill(node.pid, SIGKILL);
    const int status = WaitProcess(node.pid, 10000);
    node.pid = -1;
    return status;
}

bool NetnsRig::Launch(Node& started, const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment, std::string* error)
{
    // `unshare -n` gives the program a new network namespace and then execs it, so the spawned pid
    // is the program's pid.
    std::vector<std::string> command = {"unshare", "-n", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    std::map<std::string, std::string> env = environment;
    // The marker makes NetnsRigNodeReady accept running inside this rig.
    env[NETNS_RIG_MARKER] = "1";
    started.pid = SpawnProcess(command, env, started.log);
    if (started.pid <= 0)
    {
        if (error)
            *error = "cannot start " + argv.front();
        return false;
    }

    // The veth end goes into the program's namespace: wait until it has one.
    const std::string own = NamespaceOf("/proc/thread-self/ns/net");
    const std::string theirs = "/proc/" + std::to_string(started.pid) + "/ns/net";
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // Until unshare has run, the child still shares this thread's namespace, or its /proc entry
    // cannot be read yet. A child that has already ended (WaitProcess no longer returns -2) ends
    // the wait with a failure.
    while (NamespaceOf(theirs) == own || NamespaceOf(theirs).empty())
    {
        if (Clock::now() >= deadline || WaitProcess(started.pid, 0) != -2)
        {
            if (error)
                *error = "the program did not reach a namespace of its own";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string pid = std::to_string(started.pid);
    const std::string host = "lvrig" + std::to_string(started.index);
    // Prefix that runs a command inside the node's network namespace.
    const std::vector<std::string> in = {"nsenter", "-t", pid, "-n"};
    auto inside = [&](std::vector<std::string> words) {
        words.insert(words.begin(), in.begin(), in.end());
        return Step(words, error);
    };
    return Step({"ip", "link", "add", host, "type", "veth", "peer", "name", NETNS_NODE_DEVICE, "netns", pid}, error) &&
           Step({"ip", "link", "set", host, "master", BRIDGE}, error) && Step({"ip", "link", "set", host, "up"}, error) &&
           inside({"sh", "-c", NO_IPV6}) && inside({"ip", "link", "set", "lo", "up"}) &&
           inside({"ip", "addr", "add", started.address + "/24", "dev", NETNS_NODE_DEVICE}) &&
           inside({"ip", "link", "set", NETNS_NODE_DEVICE, "up"}) && WaitLinkUp(in, NETNS_NODE_DEVICE, error) &&
           inside({"ip", "route", "add", "default", "via", NETNS_RIG_BRIDGE_ADDRESS});
}

pid_t NetnsRig::StartLocal(const std::vector<std::string>& argv, const std::string& log,
                           const std::map<std::string, std::string>& environment)
{
    // No unshare here, so the program shares the namespace of the calling thread. The pid is
    // remembered only when the spawn succeeded, for StopAll.
    const pid_t pid = SpawnProcess(argv, environment, log);
    if (pid > 0)
        m_local.push_back(pid);
    return pid;
}

int NetnsRig::StopNode(Node& node, int timeout_ms)
{
    const int status = StopProcess(node.pid, timeout_ms);
    // Resetting the pid is what RestartNode checks. With no program running, StopProcess returns
    // -1.
    node.pid = -1;
    return status;
}

// Nodes are stopped first, then local programs. Each pid becomes -1, so a second call (such as the
// destructor after an explicit StopAll) sends nothing.
void NetnsRig::StopAll()
{
    for (Node& node : m_nodes)
        if (node.pid > 0)
            StopNode(node);
    for (pid_t& pid : m_local)
    {
        if (pid > 0)
            StopProcess(pid);
        pid = -1;
    }
}

bool NetnsRigNodeReady(int timeout_ms, std::string* address, std::string* error)
{
    const char* marker = std::getenv(NETNS_RIG_MARKER);
    // Only the exact value "1" that Launch sets counts.
    if (!marker || std::strcmp(marker, "1") != 0)
    {
        if (error)
            *error = "not started by the namespace rig";
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string found;
    for (;;)
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0)
        {
            // If the device has several IPv4 addresses, the last one listed is kept.
            for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
            {
                if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
                    std::strcmp(entry->ifa_name, NETNS_NODE_DEVICE) != 0)
                    continue;
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
                found = text;
            }
            freeifaddrs(list);
        }
        // Launch adds the default route as its last step, so seeing both the address and the route
        // means the setup has finished.
        if (!found.empty() && DefaultRoute(NETNS_NODE_DEVICE))
            break;
        if (Clock::now() >= deadline)
        {
            if (error)
                *error = std::string("no address and default route on ") + NETNS_NODE_DEVICE;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nothing but loopback and the rig's own link: a namespace that holds
    // anything else might reach a real network.
    std::set<std::string> names;
    // If if_nameindex fails, the set stays empty, and the exact-match check below then fails.
    if (struct if_nameindex* interfaces = if_nameindex())
    {
        for (struct if_nameindex* entry = interfaces; entry->if_index; ++entry)
            names.insert(entry->if_name);
        if_freenameindex(interfaces);
    }
    // Requires an exact match: a missing lvnode0 fails as surely as an extra interface does.
    if (names != std::set<std::string>{"lo", NETNS_NODE_DEVICE})
    {
        if (error)
            *error = "the namespace holds interfaces besides lo and " + std::string(NETNS_NODE_DEVICE);
        return false;
    }
    if (address)
        *address = found;
    return true;
}
} // namespace lumivane_test
