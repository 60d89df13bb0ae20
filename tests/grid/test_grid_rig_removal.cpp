// A computer removed through a program, and brought back through a program,
// on three headless node programs in the namespace rig: a program asks A to
// remove C, and A and B (which takes A's word) both hold C Removed and
// unlinked; asking again, or telling of C's record, changes nothing and is
// answered false. The program then asks A to add C by its address, as the
// window's Add does: A and B both link C again, and C both of them. Adding
// it once more changes nothing and is answered false.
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
};

std::string NodeRequest(const char* id, const std::string& key, const std::string& more = "")
{
    return std::string(R"({"msg_type": "Request", "msg_id": ")") + id + R"(", "NodeKey": )" + Quoted(key) + more +
           "}";
}

TEST_F(RemovalRig, AComputerRemovedThroughAProgramIsBroughtBackThroughAProgramOnEveryLinkedComputer)
{
    const std::vector<std::string> args = {"--network", "--discovery", "Broadcast"};
    std::vector<std::string> a_args = args;
    a_args.insert(a_args.end(), {"--master", "--api"});
    RigNode* a = Start("A", a_args);
    RigNode* b = Start("B", args);
    RigNode* c = Start("C", args);
    ASSERT_TRUE(a && b && c);
    nodes = {a, b, c};
    ASSERT_TRUE(AllLinked());
    ApiClient program(*a);

    // The removal goes to every linked computer.
    EXPECT_TRUE(Answered(program.Ask(NodeRequest("RemoveNodeMsg", c->address)), true));
    EXPECT_TRUE(Shows(*a, *c, "Removed"));
    EXPECT_TRUE(Shows(*b, *c, "Removed"));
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
}
} // namespace
