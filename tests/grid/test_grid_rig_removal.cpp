// A computer removed through a program, and brought back through a program,
// on three headless node programs in the namespace rig, each with a camera
// and its API: a program asks A to remove C, and A and B (which takes A's
// word) both hold C Removed and unlinked; asking again, or telling of C's
// record, changes nothing and is answered false. From the removal on, every
// shot that could no longer fire is answered false at once, on every
// computer: A's and B's programs shooting C's camera, and C's programs
// shooting A's camera (A told C as it removed it) and B's (B told C in
// turn), and no camera fires for them. The program then asks A to add C by
// its address, as the window's Add does: A and B both link C again, and C
// both of them, and C's program fires A's camera again. Adding it once more
// changes nothing and is answered false.
#include "grid_rig_words.h"

namespace
{
using namespace grid_test;

struct RemovalRig : NodeRig
{
    std::vector<RigNode*> nodes;

    // Whether the node shows the other as it should: its status there.
    static bool Shows(const RigNode& node, const RigNode& other, const std::string& status)
    {
        return WaitStatus(node, [&](const NodeStatus& s) {
            const NodeStatus::Node* record = s.FindNode(other.address);
            return record && record->status == status;
        });
    }
    bool AllLinked()
    {
        for (RigNode* node : nodes)
            for (RigNode* other : nodes)
                if (node != other && !Shows(*node, *other, "Ready"))
                    return false;
        return true;
    }
    // The key of each node's own camera, once every node holds every camera
    // Ready; empty when it never does.
    std::map<const RigNode*, std::string> Cameras()
    {
        std::map<const RigNode*, std::string> keys;
        for (RigNode* node : nodes)
            for (RigNode* other : nodes)
                if (!WaitStatus(*node, [&](const NodeStatus& s) {
                        return ReadyCameras(s, node == other ? "local" : other->address) == 1;
                    }))
                    return {};
        for (RigNode* node : nodes)
        {
            NodeStatus status;
            if (!Status(*node, status))
                return {};
            for (const NodeStatus::Camera& camera : status.cameras)
                if (camera.node == "local")
                    keys[node] = camera.key;
        }
        return keys;
    }
};

std::string NodeRequest(const char* id, const std::string& key, const std::string& more = "")
{
    return std::string(R"({"msg_type": "Request", "msg_id": ")") + id + R"(", "NodeKey": )" + Quoted(key) + more +
           "}";
}

TEST_F(RemovalRig, AComputerRemovedThroughAProgramIsBroughtBackThroughAProgramOnEveryLinkedComputer)
{
    const std::vector<std::string> args = {"--network", "--discovery", "Broadcast", "--api", "--cameras", "generic:1"};
    std::vector<std::string> a_args = args;
    a_args.push_back("--master");
    RigNode* a = Start("A", a_args);
    RigNode* b = Start("B", args);
    RigNode* c = Start("C", args);
    ASSERT_TRUE(a && b && c);
    nodes = {a, b, c};
    ASSERT_TRUE(AllLinked());
    std::map<const RigNode*, std::string> camera = Cameras();
    ASSERT_EQ(camera.size(), 3u);
    ApiClient program(*a);
    ApiClient on_b(*b);
    ApiClient on_c(*c);

    // The removal goes to every linked computer, and C hears it from A: C
    // holds A unlinked as soon as the word has come (C's link to A would
    // otherwise stay Ready until its 30 s of silence), and C's program is
    // answered false for A's camera, and A's for C's.
    const auto unlinked_on_c = [&](const RigNode& other) {
        return WaitStatus(*c, [&](const NodeStatus& s) { return !Linked(s, other); }, 20000);
    };
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("RemoveNodeMsg", c->address)), true));
    EXPECT_TRUE(Answered(program.Ask(ShootRequest(camera[c])), false)) << "A removed C";
    EXPECT_TRUE(unlinked_on_c(*a)) << "C was told by A as it was removed";
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(camera[a])), false));
    EXPECT_TRUE(Shows(*a, *c, "Removed"));
    // B took A's word, and told C in turn.
    EXPECT_TRUE(Shows(*b, *c, "Removed"));
    EXPECT_TRUE(Answered(on_b.Ask(ShootRequest(camera[c])), false)) << "B removed C on A's word";
    EXPECT_TRUE(unlinked_on_c(*b)) << "C was told by B";
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(camera[b])), false));
    // Nothing more to do: answered false, and nothing changes.
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("RemoveNodeMsg", c->address)), false)) << "removed already";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeUpdatedMsg", c->address, R"(, "NodeName": "Back")")), false))
        << "another computer's record is its own word";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeEndpointMsg", "local")), false)) << "no other computer";
    NodeStatus status;
    ASSERT_TRUE(Status(*a, status));
    ASSERT_NE(status.FindNode(c->address), nullptr);
    EXPECT_EQ(status.FindNode(c->address)->status, "Removed");

    // Added by its address, as the window's Add does: back on every computer.
    EXPECT_TRUE(
        Answered(program.Ask(NodeRequest("NodeEndpointMsg", c->address, R"(, "NodeEndpoint": )" + Quoted(c->Endpoint()))),
                 true));
    EXPECT_TRUE(AllLinked()) << "C linked again with A and B, and they with it";
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("NodeEndpointMsg", c->address)), false))
        << "added already and not removed: nothing done";
    // C's shot reaches A's camera again; the ones refused fired nothing.
    EXPECT_TRUE(AskUntilTrue(on_c, ShootRequest(camera[a])));
    EXPECT_TRUE(WaitStatus(*a, [](const NodeStatus& s) { return OwnPhotos(s) >= 1; })) << "A's camera fired";
    for (RigNode* node : nodes)
    {
        ASSERT_TRUE(Status(*node, status));
        EXPECT_EQ(OwnPhotos(status), node == a ? 1u : 0u) << node->name << ": only the shot answered true fired";
    }
}
} // namespace
