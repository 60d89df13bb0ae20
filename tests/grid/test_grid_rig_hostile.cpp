// A hostile peer against node processes in the namespace rig, as the
// findings took it: a raw ZeroMQ DEALER (lumivane_test_hostile_peer) in a
// namespace of its own sends a node thousands of one-frame messages.
// - From made-up senders: the node keeps its node records and its open files,
//   writes a bounded amount of log, links a real node started afterwards
//   (whose cameras then fire), and passes nothing made up on to a third node.
// - Naming another node's address, or an endpoint on loopback or elsewhere:
//   no link moves and nothing is dialled.
#include "grid_golden.h"
#include "grid_rig_fixture.h"

#include "orvo/core/core_msg.h"

#include <dirent.h>
#include <sys/stat.h>

#include <zmq.h>

#include <set>

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

bool Ready(const NodeStatus& status, const RigNode& other)
{
    const NodeStatus::Node* node = status.FindNode(other.address);
    return node && node->linked && node->status == "Ready";
}

size_t OpenFiles(pid_t pid)
{
    size_t count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()))
    {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

long long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// What a log file holds past the offset.
std::string Since(const std::string& path, long long offset)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The keys of a node's records that are not in the set given.
std::vector<std::string> Others(const NodeStatus& status, const std::set<std::string>& allowed)
{
    std::vector<std::string> others;
    for (const NodeStatus::Node& node : status.nodes)
        if (!allowed.count(node.key))
            others.push_back(node.key);
    return others;
}

// A frame the way a grid message travels: the two sender fields first.
std::vector<u8> Frame(i32 id, u8 type, const std::string& address, const std::string& endpoint,
                      std::vector<V> fields = {})
{
    fields.insert(fields.begin(), {Str(MSGFIELD_NETWORK_ADDRESS, address), Str(MSGFIELD_NETWORK_ENDPOINT, endpoint)});
    return Golden::Message(id, type, MSG_FLAG_QUIET, fields, 1);
}

std::vector<u8> PingFrom(u8 type, const std::string& address, const std::string& endpoint)
{
    return Frame(MSGFIELD_NETWORK_PING_MSG, type, address, endpoint, {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)});
}

struct HostileRig : NodeRig
{
    // Writes the frames for the hostile peer and runs it against the
    // endpoint until it has sent them all (its exit status, 0 when it did).
    int Flood(const std::string& target, const std::vector<std::vector<u8>>& frames)
    {
        const std::string path = dir.File("frames.bin");
        EXPECT_TRUE(WriteFrames(path, frames));
        std::string error;
        hostile_log = dir.File("hostile.log");
        lumivane_test::NetnsRig::Node* hostile = rig.StartNode(
            {LUMIVANE_TEST_HOSTILE_PEER, "--target", target, "--frames", path}, hostile_log, &error);
        EXPECT_NE(hostile, nullptr) << error;
        if (!hostile)
            return -1;
        const int status = lumivane_test::WaitProcess(hostile->pid, 60000);
        if (status != -2)
            hostile->pid = -1; // reaped
        return status;
    }
    std::string hostile_log;
};

TEST_F(HostileRig, AFloodOfMadeUpSendersLeavesTheNodeWholeAndPassesNothingOn)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api"});
    RigNode* c = Start("C", {"--network", "--discovery", "Broadcast"});
    ASSERT_TRUE(a && c);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Ready(s, *c); }));
    ASSERT_TRUE(WaitStatus(*c, [&](const NodeStatus& s) { return Ready(s, *a); }));
    NodeStatus before;
    ASSERT_TRUE(Status(*a, before));
    const size_t files = OpenFiles(a->process->pid);
    const long long log_size = FileSize(a->log);
    ASSERT_GT(files, 0u);
    ASSERT_GT(log_size, 0);

    // 3,000 ping responses from made-up addresses, 500 naming the hostile
    // computer itself at as many ports (it never answers a probe), 500
    // naming C from the hostile computer's socket.
    const std::string hostile = rig.NextAddress();
    std::vector<std::vector<u8>> frames;
    for (int i = 0; i < 3000; ++i)
    {
        const std::string address = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ".1";
        frames.push_back(PingFrom(MSG_TYPE_RESPONSE, address, "tcp://" + address + ":54542"));
    }
    for (int i = 0; i < 500; ++i)
        frames.push_back(PingFrom(MSG_TYPE_REQUEST, hostile, "tcp://" + hostile + ":" + std::to_string(20000 + i)));
    for (int i = 0; i < 500; ++i)
        frames.push_back(PingFrom(MSG_TYPE_RESPONSE, c->address, "tcp://" + hostile + ":54542"));
    ASSERT_EQ(Flood(a->Endpoint(), frames), 0) << Tail(hostile_log);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return s.refused >= before.refused + frames.size(); }))
        << "every frame reached the node and was refused";

    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    EXPECT_EQ(Others(status, {"local", "api", c->address}), std::vector<std::string>{}) << "no record made up";
    EXPECT_LE(status.probes, 1u) << "the hostile computer itself, probed once";
    EXPECT_LE(OpenFiles(a->process->pid), files + 8) << "no socket per made-up sender";
    EXPECT_LT(FileSize(a->log) - log_size, 16 * 1024) << "a few lines, not one per frame";
    const NodeStatus::Node* link = status.FindNode(c->address);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->endpoint, c->Endpoint()) << "C's link stays where C is";
    EXPECT_TRUE(Ready(status, *c));

    // A real node started afterwards is linked, and its cameras fire.
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast", "--cameras", "generic:2"});
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
        return Ready(s, *b) && ReadyCameras(s, b->address) == 2;
    }));
    void* context = zmq_ctx_new();
    void* request = zmq_socket(context, ZMQ_REQ);
    const int linger = 0;
    zmq_setsockopt(request, ZMQ_LINGER, &linger, sizeof(linger));
    ASSERT_EQ(zmq_connect(request, a->Api().c_str()), 0);
    const std::string shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
    ASSERT_EQ(zmq_send(request, shoot.data(), shoot.size(), 0), static_cast<int>(shoot.size()));
    zmq_pollitem_t item = {request, 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq_poll(&item, 1, 10000), 1) << "the API answers";
    char reply[512];
    const int n = zmq_recv(request, reply, sizeof(reply), 0);
    EXPECT_NE(std::string(reply, n > 0 ? static_cast<size_t>(std::min<int>(n, sizeof(reply))) : 0).find("\"Result\": true"),
              std::string::npos);
    zmq_close(request);
    zmq_ctx_term(context);
    EXPECT_TRUE(WaitStatus(*b, [](const NodeStatus& s) {
        size_t taken = 0;
        for (const NodeStatus::Photo& photo : s.photos)
            taken += photo.node == "local";
        return taken == 2;
    })) << "B's two cameras fired";

    // C knows A and B, and nothing the hostile computer made up.
    ASSERT_TRUE(WaitStatus(*c, [&](const NodeStatus& s) { return Ready(s, *b); }));
    ASSERT_TRUE(Status(*c, status));
    EXPECT_EQ(Others(status, {"local", a->address, b->address}), std::vector<std::string>{});
}

TEST_F(HostileRig, APeerNamingAnotherNodeMovesNoLinkAndIsNeverDialledOnLoopback)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api"});
    RigNode* b = Start("B", {"--network", "--discovery", "Broadcast"});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Ready(s, *b); }));
    NodeStatus before;
    ASSERT_TRUE(Status(*a, before));
    const long long log_size = FileSize(a->log);

    const std::string hostile = rig.NextAddress();
    const std::string own = "tcp://" + hostile + ":54542";
    const std::vector<std::vector<u8>> frames = {
        // B's address with the hostile computer's endpoint: re-pointed A's
        // link for B to the hostile computer.
        PingFrom(MSG_TYPE_RESPONSE, b->address, own),
        PingFrom(MSG_TYPE_REQUEST, b->address, own),
        // B's address at another port of B.
        PingFrom(MSG_TYPE_REQUEST, b->address, "tcp://" + b->address + ":6000"),
        Frame(MSGFIELD_NODE_UPDATED_MSG, MSG_TYPE_EVENT, b->address, b->Endpoint(),
              {Str(MSGFIELD_NODE_ENDPOINT, own)}),
        // Its own address with an endpoint on loopback: pointed a DEALER at
        // A's own API socket; a host name; another computer.
        PingFrom(MSG_TYPE_REQUEST, hostile, "tcp://127.0.0.1:54544"),
        PingFrom(MSG_TYPE_REQUEST, hostile, "tcp://localhost:54544"),
        PingFrom(MSG_TYPE_REQUEST, hostile, b->Endpoint()),
        // Its own address with a zero byte after it.
        PingFrom(MSG_TYPE_REQUEST, hostile + std::string(1, '\0'), own),
    };
    ASSERT_EQ(Flood(a->Endpoint(), frames), 0) << Tail(hostile_log);
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return s.refused >= before.refused + frames.size(); }));

    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    const NodeStatus::Node* link = status.FindNode(b->address);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->endpoint, b->Endpoint());
    EXPECT_TRUE(Ready(status, *b));
    EXPECT_EQ(Others(status, {"local", "api", b->address}), std::vector<std::string>{});
    EXPECT_EQ(status.probes, 0u) << "nothing of it is dialled";
    const std::string log = Since(a->log, log_size);
    EXPECT_EQ(log.find("Removing stale GRID node endpoint"), std::string::npos) << log;
    EXPECT_EQ(log.find("127.0.0.1:54544"), std::string::npos) << "no link to loopback was even tried";
    // B is still A's: a ShootMsg's operation reaches it (its link carries on).
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return Ready(s, *a); }));
}
} // namespace
