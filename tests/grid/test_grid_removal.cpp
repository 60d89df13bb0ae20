// After a removal, what can no longer fire is answered false from the moment
// of the removal, on every computer: through the API's request handler and
// the grid's dispatch, with two other computers behind fake links ("A" and
// "C", a camera each) and this computer at its own address. Each road of a
// removal (the window's Remove, a program's request, a third computer's
// word, and another computer's word that it removed this one) is walked:
// - the removed computer hears it first, over its link about to close
//   (RemoveNodeMsg naming itself), and the others after;
// - a shot of the removed computer's camera is answered false here at once,
//   and one of the other computer's still true;
// - a computer that removed this one has its link closed here at once
//   (Disconnected, not Removed, so that it links again once it adds this
//   computer back), one line saying so, nothing told to the others.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_update.h"

namespace
{
using namespace grid_test;

const std::string HERE = "198.51.100.7";
const std::string A_NODE = "198.51.100.2";
const std::string C_NODE = "198.51.100.3";

struct GridRemoval : GridFixture
{
    struct computer_t
    {
        explicit computer_t(const std::string& at) : address(at) {}
        std::string address;
        FakeLink link;
        gridcamera_t* camera = nullptr;
    };
    computer_t a{A_NODE};
    computer_t c{C_NODE};

    void SetUp() override
    {
        GridFixture::SetUp();
        grid_set_local_address(S(HERE), S("tcp://" + HERE + ":54542"));
        externalapi_initialise();
        ASSERT_NE(LinkApi(), nullptr);
        int serial = 0;
        for (computer_t* computer : {&a, &c})
        {
            ASSERT_NE(computer->link.Connect(computer->address), nullptr);
            computer->camera = AddCamera("Nikon", "Z 9", std::to_string(++serial), computer->link.node);
            ASSERT_NE(computer->camera, nullptr);
        }
        grid_update(); // counts the other computers, so the remote halves run
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }

    // Both computers linked and Ready again, nothing sent or logged yet.
    void Relink()
    {
        grid_update();
        for (computer_t* computer : {&a, &c})
        {
            if (computer->link.node->status == GRIDNODE_STATUS_REMOVED)
                gridnode_reconnect(computer->link.node);
            ASSERT_NE(computer->link.Connect(computer->address), nullptr);
            computer->link.sent.clear();
        }
        log.Clear();
    }

    static std::string Shoot(const gridcamera_t* camera)
    {
        return R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "Single", "CameraKey": ")" +
               Key(camera) + "\"}";
    }
    static std::string Remove(const std::string& key)
    {
        return R"({"msg_type": "Request", "msg_id": "RemoveNodeMsg", "NodeKey": ")" + key + "\"}";
    }
    // A RemoveNodeMsg of the computer, naming the key, read as the network
    // reads what its link carries.
    static bool Word(computer_t& from, const std::string& key)
    {
        const std::vector<u8> bytes =
            Golden::Message(MSGFIELD_REMOVE_NODE_MSG, MSG_TYPE_REQUEST, 0,
                            {Str(MSGFIELD_NETWORK_ADDRESS, from.address),
                             Str(MSGFIELD_NETWORK_ENDPOINT, "tcp://" + from.address + ":54542"),
                             Str(MSGFIELD_NODE_KEY, key)});
        return gridnode_read(from.link.node, View(bytes));
    }
    // The keys of the RemoveNodeMsg the computer was sent, in order.
    static std::vector<std::string> RemovalsSent(const computer_t& to)
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < to.link.sent.size(); ++i)
        {
            string_t key;
            const msg_t* msg = to.link.Message(i);
            if (msg->field == MSGFIELD_REMOVE_NODE_MSG && gridmsg_get(msg, MSGFIELD_NODE_KEY, key))
                keys.push_back(Text(key));
        }
        return keys;
    }
};

TEST_F(GridRemoval, WhatCanNoLongerFireIsAnsweredFalseFromTheMomentOfTheRemovalOnEveryRoad)
{
    struct case_t
    {
        const char* name;
        const char* why;
        std::function<void(GridRemoval&)> remove;
        const char* a_status; // A's, after
        std::vector<std::string> to_a, to_c; // RemoveNodeMsg keys each was sent
        bool a_fires, c_fires;                // a shot of its camera, through the API, after
        const char* line;                     // a line of the log, once
    };
    const std::vector<case_t> cases = {
        {"the window removes A", "A hears it before its link closes, C after",
         [](GridRemoval& t) { grid_remove_node(t.a.link.node); }, "Removed", {A_NODE}, {A_NODE}, false, true,
         nullptr},
        {"a program removes A", "the same road, answered true",
         [](GridRemoval&) { EXPECT_TRUE(ApiAnswer(Remove(A_NODE))); }, "Removed", {A_NODE}, {A_NODE}, false, true,
         nullptr},
        {"C removed A, and says so", "removed here too, A told from here as well, C not told back",
         [](GridRemoval& t) { EXPECT_TRUE(Word(t.c, A_NODE)); }, "Removed", {A_NODE}, {}, false, true, nullptr},
        {"A removed this computer, and says so",
         "A reads nothing of this computer any more: unlinked here at once, linked again as any other",
         [](GridRemoval& t) { EXPECT_TRUE(Word(t.a, HERE)); }, "Disconnected", {}, {}, false, true,
         "GRID node 198.51.100.2 removed this computer from its grid"},
        {"a program names this computer's address", "this computer is not removed from its own grid",
         [](GridRemoval&) { EXPECT_FALSE(ApiAnswer(Remove(HERE))); }, "Ready", {}, {}, true, true,
         "RemoveNodeMsg refused: its node is this computer's own"},
    };
    for (const case_t& k : cases)
    {
        SCOPED_TRACE(std::string(k.name) + ": " + k.why);
        Relink();
        k.remove(*this);
        EXPECT_EQ(Text(gridnode_status_to_str(a.link.node->status)), k.a_status);
        EXPECT_EQ(RemovalsSent(a), k.to_a);
        EXPECT_EQ(RemovalsSent(c), k.to_c);
        if (!k.to_a.empty())
            EXPECT_EQ(a.link.Message(a.link.sent.size() - 1)->field, MSGFIELD_REMOVE_NODE_MSG)
                << "nothing after it on the link it closes";
        if (k.line)
            EXPECT_EQ(log.Count(k.line), 1u) << k.line;
        // From this moment: no tick, no silence in between.
        EXPECT_EQ(ApiAnswer(Shoot(a.camera)), k.a_fires);
        EXPECT_EQ(ApiAnswer(Shoot(c.camera)), k.c_fires);
    }
}
} // namespace
