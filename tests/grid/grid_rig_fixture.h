// Node programs in the namespace rig, watched through their status files:
// the test process owns the rig's bridge namespace (and so reaches every
// node's API on its address), each node runs lumivane_test_node in a
// namespace of its own with a data folder in the test's temporary folder.
// On a failure the tail of every node's log is printed. A client of a
// node's API sends requests and collects what the node publishes.
#pragma once

#include "orvo/core/core_types.h"
#include "support/support_netns.h"
#include "support/support_node_status.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace grid_test
{
struct RigNode
{
    std::string name;
    std::string data;
    std::string address;
    std::string log;
    std::vector<std::string> argv; // the program and its options, to start it again
    std::map<std::string, std::string> environment;
    lumivane_test::NetnsRig::Node* process = nullptr;

    std::string Api() const { return "tcp://" + address + ":54544"; }
    std::string Publisher() const { return "tcp://" + address + ":54543"; }
    std::string Endpoint() const { return "tcp://" + address + ":54542"; }
};

struct NodeRig : ::testing::Test
{
    lumivane_test::TempDir dir;
    lumivane_test::NetnsRig rig;
    std::deque<RigNode> started; // handed-out pointers stay valid

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(rig.Start(&error)) << error;
    }
    void TearDown() override
    {
        // Every node ends cleanly on SIGTERM, and its sanitizers (in those
        // builds) found nothing.
        for (const RigNode& node : started)
        {
            if (node.process && node.process->pid > 0)
            {
                EXPECT_EQ(rig.StopNode(*node.process), 0) << node.name << " did not end cleanly";
            }
            const std::string log = Tail(node.log, 100000);
            for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                       "WARNING: ThreadSanitizer"})
                EXPECT_EQ(log.find(report), std::string::npos) << node.name << ": " << report;
        }
        rig.StopAll();
        if (HasFailure())
            for (const RigNode& node : started)
                std::cerr << "--- " << node.name << " (" << node.address << ") log tail:\n" << Tail(node.log) << "\n";
    }

    // A node program with these options after its data folder and name;
    // its API, when asked for, on its own address.
    RigNode* Start(const std::string& name, std::vector<std::string> args,
                   const std::map<std::string, std::string>& environment = {})
    {
        RigNode node;
        node.name = name;
        node.data = dir.File(name);
        node.log = dir.File(name + ".log");
        node.address = rig.NextAddress();
        std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data", node.data, "--name", name};
        for (std::string& arg : args)
        {
            if (arg == "--api")
            {
                argv.insert(argv.end(), {"--api", "--api-server", node.Api(), "--api-publisher", node.Publisher()});
                continue;
            }
            argv.push_back(arg);
        }
        std::string error;
        node.argv = argv;
        node.environment = environment;
        node.process = rig.StartNode(argv, node.log, &error, environment);
        EXPECT_NE(node.process, nullptr) << error;
        if (!node.process)
            return nullptr;
        started.push_back(node);
        return &started.back();
    }
    // The node's program started again, with its address, data folder and
    // options, once its last run has ended.
    bool Restart(RigNode& node)
    {
        std::string error;
        const bool ok = rig.RestartNode(*node.process, node.argv, &error, node.environment) != nullptr;
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    static bool Status(const RigNode& node, lumivane_test::NodeStatus& status)
    {
        return lumivane_test::ReadNodeStatus(node.data, status);
    }
    // Reads the node's status until the condition holds; false after the limit.
    static bool WaitStatus(const RigNode& node, const std::function<bool(const lumivane_test::NodeStatus&)>& done,
                           int limit_ms = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        lumivane_test::NodeStatus status;
        for (;;)
        {
            if (Status(node, status) && done(status))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The node's cameras (owner "local" on the node itself, its address on
    // the others) that are Ready, as the status names them.
    static size_t ReadyCameras(const lumivane_test::NodeStatus& status, const std::string& owner)
    {
        size_t ready = 0;
        for (const lumivane_test::NodeStatus::Camera& camera : status.cameras)
            ready += camera.node == owner && camera.status == "Ready";
        return ready;
    }
    static std::string Tail(const std::string& path, size_t lines = 40)
    {
        std::ifstream in(path);
        std::vector<std::string> all;
        std::string line;
        while (std::getline(in, line))
            all.push_back(line);
        std::ostringstream out;
        for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
            out << all[i] << "\n";
        return out.str();
    }
};

// Writes frames for the hostile peer (lumivane_test_hostile_peer --frames):
// each a 4-byte little-endian length and its bytes. False when the file
// cannot be written.
inline bool WriteFrames(const std::string& path, const std::vector<std::vector<orvo::u8>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::vector<orvo::u8>& frame : frames)
    {
        const orvo::u32 size = static_cast<orvo::u32>(frame.size());
        const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                         static_cast<unsigned char>(size >> 16),
                                         static_cast<unsigned char>(size >> 24)};
        out.write(reinterpret_cast<const char*>(length), 4);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

// A client of one node's API.
class ApiClient
{
public:
    ApiClient(const RigNode& node)
    {
        m_context = zmq_ctx_new();
        m_req = zmq_socket(m_context, ZMQ_REQ);
        m_sub = zmq_socket(m_context, ZMQ_SUB);
        const int linger = 0;
        zmq_setsockopt(m_req, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_sub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(m_req, node.Api().c_str());
        zmq_connect(m_sub, node.Publisher().c_str());
    }
    ~ApiClient()
    {
        zmq_close(m_req);
        zmq_close(m_sub);
        zmq_ctx_term(m_context);
    }
    std::string Ask(const std::string& request)
    {
        Send(request);
        return Reply();
    }
    // A request and its reply apart, so that requests to several nodes go
    // out together.
    void Send(const std::string& request) { zmq_send(m_req, request.data(), request.size(), 0); }
    std::string Reply()
    {
        zmq_pollitem_t item = {m_req, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 10000) <= 0)
            return std::string();
        char buffer[4096];
        const int n = zmq_recv(m_req, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof(buffer)))) : std::string();
    }
    // Every event published since the last call, whole.
    void Collect(std::vector<std::string>& events)
    {
        for (;;)
        {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, m_sub, ZMQ_DONTWAIT) < 0)
            {
                zmq_msg_close(&frame);
                return;
            }
            events.emplace_back(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
            zmq_msg_close(&frame);
        }
    }

private:
    void* m_context;
    void* m_req;
    void* m_sub;
};
} // namespace grid_test
