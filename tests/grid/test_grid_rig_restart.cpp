// A node program restarted as a new process on the same computer (the same
// namespace, address and data folder) is linked again by the node that knew
// it, without a second record, and its camera fires again: a computer that
// proved itself once is known, and its new process proves itself to the
// other node by answering as before.
#include "grid_rig_fixture.h"

#include <zmq.h>

#include <csignal>

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

bool Ready(const NodeStatus& status, const std::string& address)
{
    const NodeStatus::Node* node = status.FindNode(address);
    return node && node->linked && node->status == "Ready";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

struct RestartRig : NodeRig
{
    std::string pid_file;

    // The node program under a shell in a namespace of the rig that starts
    // it again whenever it ends, until the shell itself is told to stop
    // (then it stops the program and waits for it). The program's pid is in
    // pid_file.
    RigNode* StartRestarting(const std::string& name, const std::vector<std::string>& args)
    {
        RigNode node;
        node.name = name;
        node.data = dir.File(name);
        node.log = dir.File(name + ".log");
        node.address = rig.NextAddress();
        pid_file = dir.File(name + ".pid");
        const std::string script = "trap 'kill -TERM $child 2>/dev/null; wait $child; exit 0' TERM; "
                                   "while :; do \"$0\" \"$@\" & child=$!; echo $child > '" +
                                   pid_file + "'; wait $child; done";
        std::vector<std::string> argv = {"sh", "-c", script, LUMIVANE_TEST_NODE, "--data", node.data, "--name", name};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        node.process = rig.StartNode(argv, node.log, &error);
        EXPECT_NE(node.process, nullptr) << error;
        if (!node.process)
            return nullptr;
        started.push_back(node);
        return &started.back();
    }
    // The pid of the program the shell runs now, once it has one other than
    // the one given.
    pid_t ProgramOtherThan(pid_t old)
    {
        pid_t pid = -1;
        WaitStatus(started.back(), [&](const NodeStatus&) {
            pid = static_cast<pid_t>(std::atoi(ReadText(pid_file).c_str()));
            return pid > 0 && pid != old;
        });
        return pid;
    }
};

// One ShootMsg for all cameras through the node's API: the reply.
std::string Shoot(const RigNode& node)
{
    void* context = zmq_ctx_new();
    void* request = zmq_socket(context, ZMQ_REQ);
    const int linger = 0;
    zmq_setsockopt(request, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_connect(request, node.Api().c_str());
    const std::string shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
    zmq_send(request, shoot.data(), shoot.size(), 0);
    zmq_pollitem_t item = {request, 0, ZMQ_POLLIN, 0};
    std::string reply;
    if (zmq_poll(&item, 1, 10000) == 1)
    {
        char buffer[512];
        const int n = zmq_recv(request, buffer, sizeof(buffer), 0);
        if (n > 0)
            reply.assign(buffer, static_cast<size_t>(std::min<int>(n, sizeof(buffer))));
    }
    zmq_close(request);
    zmq_ctx_term(context);
    return reply;
}

TEST_F(RestartRig, ANodeRestartedAsANewProcessIsLinkedAgainAndItsCameraFires)
{
    RigNode* a = Start("A", {"--network", "--discovery", "Broadcast", "--master", "--api"});
    RigNode* b = StartRestarting("B", {"--network", "--discovery", "Broadcast", "--cameras", "generic:1"});
    ASSERT_TRUE(a && b);
    const auto b_camera_ready = [&](const NodeStatus& s) {
        for (const NodeStatus::Camera& camera : s.cameras)
            if (camera.node == b->address && camera.status == "Ready")
                return Ready(s, b->address);
        return false;
    };
    ASSERT_TRUE(WaitStatus(*a, b_camera_ready));
    NodeStatus before;
    ASSERT_TRUE(Status(*a, before));

    // The program dies without a word; the shell starts a new one at once.
    const pid_t first = ProgramOtherThan(-1);
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    const pid_t second = ProgramOtherThan(first);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        return s.pid == static_cast<unsigned long long>(second) && Ready(s, a->address);
    })) << "the new process links A again";
    ASSERT_TRUE(WaitStatus(*a, b_camera_ready)) << "and A links it, its camera known again";

    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    EXPECT_EQ(status.nodes.size(), before.nodes.size()) << "one record for B, as before";
    EXPECT_EQ(status.FindNode(b->address)->endpoint, b->Endpoint());
    EXPECT_NE(Shoot(*a).find("\"Result\": true"), std::string::npos);
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        if (s.pid != static_cast<unsigned long long>(second))
            return false;
        for (const NodeStatus::Photo& photo : s.photos)
            if (photo.node == "local")
                return true;
        return false;
    })) << "B's camera fired";
}
} // namespace
