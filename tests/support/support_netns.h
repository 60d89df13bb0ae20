// Network namespaces made by tests, so that nothing a test sends ever leaves
// loopback or the namespaces it made, and parallel tests never share a port:
// - EnterPrivateNetwork moves the calling thread (and every thread and
//   process it starts later) into a namespace of its own with loopback up;
// - AddLocalAddress gives that namespace a routable address on a veth pair;
// - NetnsRig builds a bridge in such a namespace and starts programs, each
//   in a namespace of its own joined to the bridge by a veth pair, with an
//   address in 198.51.100.0/24 and a default route through the bridge (for
//   broadcast and multicast). It ends only the processes it started.
// All of it needs root (CI runs as root); the calls say why they failed.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace lumivane_test
{
// The environment variable the rig sets for its programs, and the name of
// the one interface besides loopback that each of their namespaces holds.
extern const char* const NETNS_RIG_MARKER; // "LUMIVANE_NETNS_RIG"
extern const char* const NETNS_NODE_DEVICE; // "lvnode0"
extern const char* const NETNS_RIG_BRIDGE_ADDRESS; // "198.51.100.1"

// Runs a program (looked up on PATH) and waits for it, at most timeout_ms;
// its exit status, or -1 when it could not run, was killed or ran over
// (then it is killed). Standard output and error go to `output` when given.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr, int timeout_ms = 30000);

// A program started in the background. `environment` entries are added to
// this process's environment; standard output and error go to the file
// `log` (appended) when it is not empty.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                   const std::string& log);
// SIGTERM (and SIGCONT, should it be held), then SIGKILL once timeout_ms
// has passed; reaps it. The exit status (or 128 + signal); -1 for a pid that
// is not a child.
int StopProcess(pid_t pid, int timeout_ms = 10000);
// Waits for a child to end by itself, at most timeout_ms: its status as
// StopProcess gives it, or -2 while it still runs.
int WaitProcess(pid_t pid, int timeout_ms);

bool EnterPrivateNetwork(std::string* error);
// The calling thread's network namespace when made, to which the thread
// returns when it is destroyed: a case that moved the thread into one of
// its own (EnterPrivateNetwork, NetnsRig::Start) leaves it where the next
// case of the process expects it. Threads started meanwhile stay where
// they are.
class NetworkNamespaceReturn
{
public:
    NetworkNamespaceReturn();
    ~NetworkNamespaceReturn();
    NetworkNamespaceReturn(const NetworkNamespaceReturn&) = delete;
    NetworkNamespaceReturn& operator=(const NetworkNamespaceReturn&) = delete;

private:
    int m_fd = -1;
};
// A veth pair "<device>" and "<device>p" in the current namespace, both up,
// with the address (CIDR text, "198.51.100.7/24") on the first.
bool AddLocalAddress(const std::string& device, const std::string& cidr, std::string* error);

class NetnsRig
{
public:
    struct Node
    {
        pid_t pid = -1;
        int index = 0;
        std::string address; // "198.51.100.<10 + index>"
        std::string log;     // the program's output
    };

    NetnsRig() = default;
    ~NetnsRig(); // ends every program it started
    NetnsRig(const NetnsRig&) = delete;
    NetnsRig& operator=(const NetnsRig&) = delete;

    // Moves the calling thread into a private namespace and makes the
    // bridge there ("lvbr0", 198.51.100.1/24, multicast flooded to every
    // port). Call before any thread that must stay outside is started.
    bool Start(std::string* error);
    // Starts a program in a namespace of its own joined to the bridge. The
    // program finds NETNS_RIG_MARKER set and waits until NETNS_NODE_DEVICE
    // is up with its address and the default route is in place. Null (the
    // reason in error) when it cannot be set up.
    Node* StartNode(const std::vector<std::string>& argv, const std::string& log, std::string* error,
                    const std::map<std::string, std::string>& environment = {});
    // Starts a program again for a node whose program has ended (StopNode,
    // KillNode): in a new namespace of its own with the node's address, as
    // a computer whose program was restarted. Null (the reason in error)
    // when it cannot be set up.
    Node* RestartNode(Node& node, const std::vector<std::string>& argv, std::string* error,
                      const std::map<std::string, std::string>& environment = {});
    // Ends the node's program at once (SIGKILL: nothing of it runs on), and
    // reaps it; its status as StopProcess gives it.
    int KillNode(Node& node);
    // Takes the node's link to the bridge down (a cable pulled: its program
    // runs on and is told nothing) or brings it up again. False, the reason
    // in error, when the link cannot be set.
    bool SetLinkUp(Node& node, bool up, std::string* error);
    // Sends the node's program a signal (SIGSTOP holds it, SIGCONT lets it
    // go on); false when it has none running.
    bool SignalNode(Node& node, int signal);
    // Starts a program in the rig's own namespace (clients of the nodes).
    pid_t StartLocal(const std::vector<std::string>& argv, const std::string& log,
                     const std::map<std::string, std::string>& environment = {});
    int StopNode(Node& node, int timeout_ms = 10000);
    // The address the next StartNode gives its program.
    std::string NextAddress() const { return "198.51.100." + std::to_string(10 + m_nodes.size()); }
    void StopAll();
    std::deque<Node>& nodes() { return m_nodes; }

private:
    // Spawns the program for the node and joins its namespace to the bridge.
    bool Launch(Node& node, const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                std::string* error);

    bool m_started = false;
    std::deque<Node> m_nodes; // handed-out pointers stay valid
    std::vector<pid_t> m_local;
};

// Inside a program the rig started: waits (at most timeout_ms) until its
// interface is up with an IPv4 address and a default route exists, then
// checks that its namespace holds nothing but loopback and that interface.
// False outside a rig, or when the namespace holds anything else.
bool NetnsRigNodeReady(int timeout_ms, std::string* address, std::string* error);
} // namespace lumivane_test
