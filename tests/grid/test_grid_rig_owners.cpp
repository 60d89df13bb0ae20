// Two node processes agree on what the owner of a camera says, whichever of
// them was asked, read back as an integrator reads them: each node's records
// through its API (SynchroniseMsg) and its status file, what each publishes,
// and the camera databases they save:
// - a group set on the owner, on the other node, and on both at once
//   reaches both records and both publishers, and both keep it through a
//   restart of the two;
// - a rename or a group asked of B while the owner A is away is refused at
//   once (nothing would carry it to A, whose word would undo it), and after
//   A's return a rename asked of B holds on both, A's own subscribers hearing
//   the name that holds, and A's new name;
// - A started again without its cameras: B no longer holds them Ready once
//   A has answered, and a shot for every camera through B, which has none
//   that can shoot, is answered false.
// Links are checked every 300 ms where a link must be seen down (the nodes'
// --status-period); the restart keeps the default, as the link must live on.
#include "grid_rig_words.h"

#include <set>

namespace
{
using namespace grid_test;
using lumivane_test::NodeStatus;

struct OwnerRig : NodeRig
{
    RigNode* a = nullptr; // owns the cameras
    RigNode* b = nullptr;
    std::vector<std::string> keys; // A's cameras

    // A with two responder cameras (or the four simulated ones), B without;
    // both with their API. B holds A's cameras Ready.
    void StartBoth(const std::vector<std::string>& more, bool simulated = false)
    {
        std::vector<std::string> a_args = {"--network", "--discovery", "Broadcast", "--master", "--api"};
        std::vector<std::string> b_args = {"--network", "--discovery", "Broadcast", "--api"};
        std::map<std::string, std::string> environment;
        if (simulated)
        {
            a_args.insert(a_args.end(), {"--samples", dir.File("samples")});
            environment["LUMIVANE_SIMULATED_CAMERAS"] = "1";
        }
        else
            a_args.insert(a_args.end(), {"--cameras", "generic:2"});
        const size_t cameras = simulated ? 4 : 2;
        a_args.insert(a_args.end(), more.begin(), more.end());
        b_args.insert(b_args.end(), more.begin(), more.end());
        a = Start("A", a_args, environment);
        b = Start("B", b_args);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
            return Linked(s, *a) && ReadyCameras(s, a->address) == cameras;
        }));
        ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return Linked(s, *b); }));
        NodeStatus status;
        ASSERT_TRUE(Status(*b, status));
        keys.clear();
        for (const NodeStatus::Camera& camera : status.cameras)
            if (camera.node == a->address)
                keys.push_back(camera.key);
        ASSERT_EQ(keys.size(), cameras);
    }
    // Both records of the camera, A's and B's, hold the group.
    bool BothHold(const std::string& key, const std::string& group, int limit_ms = 15000)
    {
        const auto holds = [&](const NodeStatus& s) {
            const NodeStatus::Camera* camera = s.FindCamera(key);
            return camera && camera->group == group;
        };
        return WaitStatus(*a, holds, limit_ms) && WaitStatus(*b, holds, limit_ms);
    }
};

TEST_F(OwnerRig, AGroupSetOnEitherNodeOrOnBothAtOnceEndsTheSameOnBothAndHoldsAfterARestart)
{
    StartBoth({"--status-period", "300"});
    ApiClient on_a(*a);
    ApiClient on_b(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscriptions reach A and B

    // One way and the other: the owner's own, and one asked of the node
    // that does not own the camera. Each record takes it, and each node
    // publishes the camera with it.
    struct way_t
    {
        const char* name;
        ApiClient* asked;
        std::string key;
        std::string group;
    };
    const way_t ways[] = {{"set on the owner", &on_a, keys[0], "Owner set"},
                          {"set on the other node", &on_b, keys[1], "Asked of B"}};
    for (const way_t& way : ways)
    {
        SCOPED_TRACE(way.name);
        EXPECT_TRUE(Answered(way.asked->Ask(GroupRequest(way.key, way.group)), true));
        EXPECT_TRUE(BothHold(way.key, way.group));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the events reach the subscribers
        std::vector<std::string> from_a, from_b;
        on_a.Collect(from_a);
        on_b.Collect(from_b);
        EXPECT_EQ(LastTold(from_a, way.key).group, way.group) << "A's subscribers hear it";
        EXPECT_EQ(LastTold(from_b, way.key).group, way.group) << "B's subscribers hear it";
    }

    // Both at once, again and again: whichever the owner carries out last
    // holds on both.
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("both at once, round " + std::to_string(round));
        const std::string by_a = "A" + std::to_string(round);
        const std::string by_b = "B" + std::to_string(round);
        on_a.Send(GroupRequest(keys[0], by_a));
        on_b.Send(GroupRequest(keys[0], by_b));
        EXPECT_TRUE(Answered(on_a.Reply(), true));
        EXPECT_TRUE(Answered(on_b.Reply(), true));
        std::string held;
        EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) {
            const NodeStatus::Camera* camera = s.FindCamera(keys[0]);
            held = camera ? camera->group : "";
            return held == by_a || held == by_b;
        }));
        // A few status periods for what is under way to settle, then the
        // two must agree, and go on agreeing.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        NodeStatus on_owner, on_other;
        ASSERT_TRUE(Status(*a, on_owner) && Status(*b, on_other));
        ASSERT_TRUE(on_owner.FindCamera(keys[0]) && on_other.FindCamera(keys[0]));
        EXPECT_EQ(on_other.FindCamera(keys[0])->group, on_owner.FindCamera(keys[0])->group);
    }
    std::map<std::string, Told> through_a, through_b;
    ASSERT_TRUE(RecordsThroughApi(on_a, through_a));
    ASSERT_TRUE(RecordsThroughApi(on_b, through_b));
    const std::string last = through_a[keys[0]].group;
    EXPECT_TRUE(last.size() == 2 && (last[0] == 'A' || last[0] == 'B')) << last;
    for (std::map<std::string, Told>* records : {&through_a, &through_b})
    {
        EXPECT_EQ((*records)[keys[0]].group, last);
        EXPECT_EQ((*records)[keys[1]].group, "Asked of B");
    }

    // Stopped, both save their camera database; started again, each from
    // its own files, they still agree.
    ASSERT_EQ(rig.StopNode(*b->process), 0);
    ASSERT_EQ(rig.StopNode(*a->process), 0);
    for (const RigNode* node : {a, b})
    {
        SCOPED_TRACE(node->name + "'s camera database");
        std::map<std::string, Told> saved = Database(*node);
        EXPECT_EQ(saved[keys[0]].group, last);
        EXPECT_EQ(saved[keys[1]].group, "Asked of B");
    }
    ASSERT_TRUE(Restart(*a));
    ASSERT_TRUE(Restart(*b));
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        return NewProcess(*b, s) && Linked(s, *a) && ReadyCameras(s, a->address) == 2;
    }));
    for (const RigNode* node : {a, b})
    {
        SCOPED_TRACE(node->name + " started again");
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            const NodeStatus::Camera* first = s.FindCamera(keys[0]);
            const NodeStatus::Camera* second = s.FindCamera(keys[1]);
            return NewProcess(*node, s) && first && second && first->group == last && second->group == "Asked of B";
        }));
    }
}

TEST_F(OwnerRig, ARenameWhileTheOwnerIsAwayIsRefusedAndOneAfterItsReturnHoldsOnBoth)
{
    StartBoth({"--status-period", "300"});
    const std::string key = keys[0];
    NodeStatus before;
    ASSERT_TRUE(Status(*b, before));
    const std::string name = before.FindCamera(key)->name;
    const std::string a_name = before.FindNode(a->address)->name;

    // A leaves; B sees its link lost (six status periods without an answer).
    ASSERT_EQ(rig.StopNode(*a->process), 0);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(a->address);
        return node && node->status == "Disconnected";
    }));
    {
        ApiClient on_b(*b);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscription reaches B
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& request :
             {RenameRequest(key, "Away"), GroupRequest(key, "Away"),
              R"({"msg_type": "Request", "msg_id": "RenameNodeMsg", "NodeKey": )" + Quoted(a->address) +
                  R"(, "NodeName": "Away"})"})
        {
            SCOPED_TRACE(request);
            EXPECT_TRUE(Answered(on_b.Ask(request), false)) << "refused at once: nothing would reach A";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> events;
        on_b.Collect(events);
        for (const Told& told : CameraUpdates(events))
        {
            EXPECT_NE(told.name, "Away");
            EXPECT_NE(told.group, "Away");
        }
        NodeStatus status;
        ASSERT_TRUE(Status(*b, status));
        EXPECT_EQ(status.FindCamera(key)->name, name);
        EXPECT_EQ(status.FindCamera(key)->group, "");
        EXPECT_EQ(status.FindNode(a->address)->name, a_name);
        const std::string log = Tail(b->log, 400);
        // The program's refusals have one line a status period (300 ms):
        // the first has its line, those within its period are counted.
        const auto periods =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() /
            300;
        EXPECT_NE(log.find("Camera not renamed, its computer " + a->address + " is not linked: " + key),
                  std::string::npos);
        size_t lines = 0;
        for (const std::string& refused :
             {std::string("Camera not renamed, its computer "), std::string("Camera group not set"),
              "Node not renamed, it is not linked: " + a->address})
            for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
                ++lines;
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, static_cast<size_t>(1 + periods)) << log;
    }

    // A returns: both hold the name A kept.
    ASSERT_TRUE(Restart(*a));
    const auto named = [&](const std::string& wanted) {
        return [&, wanted](const NodeStatus& s) {
            const NodeStatus::Camera* camera = s.FindCamera(key);
            return camera && camera->status == "Ready" && camera->name == wanted;
        };
    };
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return Linked(s, *a) && named(name)(s); }));
    EXPECT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return NewProcess(*a, s) && named(name)(s); }));

    // Asked of B now, the rename holds on both; A's own subscribers hear
    // the names that hold (a name the naming rule refuses is answered false
    // at B and reaches no computer), and A's new name.
    ApiClient on_a(*a);
    ApiClient on_b(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscriptions reach A and B
    EXPECT_TRUE(Answered(on_b.Ask(RenameRequest(key, "Returned")), true));
    EXPECT_TRUE(WaitStatus(*a, named("Returned")));
    EXPECT_TRUE(WaitStatus(*b, named("Returned")));
    EXPECT_TRUE(Answered(on_b.Ask(RenameRequest(key, std::string(10000, 'x'))), false));
    EXPECT_TRUE(Answered(on_b.Ask(R"({"msg_type": "Request", "msg_id": "RenameNodeMsg", "NodeKey": )" +
                                  Quoted(a->address) + R"(, "NodeName": "Annex"})"),
                         true));
    EXPECT_TRUE(WaitStatus(*a, named("Returned")));
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(a->address);
        return named("Returned")(s) && node && node->name == "Annex";
    }));
    EXPECT_EQ(Tail(a->log, 400).find("xxxxxxxxxx"), std::string::npos) << "the refused name reached A";
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last events reach the subscribers
    std::vector<std::string> from_a;
    on_a.Collect(from_a);
    // From the first word of the rename on: what A published of the camera
    // before it is its earlier state.
    std::vector<std::string> names;
    for (const Told& told : CameraUpdates(from_a))
        if (told.key == key && (names.empty() ? told.name == "Returned" : names.back() != told.name))
            names.push_back(told.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Returned"}))
        << "A's subscribers hear each name as its record holds it";
    bool node_told = false;
    for (const std::string& event : from_a)
        ReadJson(event, [&](const orvo::json_object_t* root) {
            node_told |= Member(root, "msg_id") == "NodeUpdatedMsg" && Member(root, "NodeName") == "Annex";
        });
    EXPECT_TRUE(node_told) << "A's subscribers hear A's new name";
}

// The owner's restart without its cameras: A's exit closes its connection,
// which loses B's link at once (the default status period's silence does
// not come into it) and leaves A's cameras Lost on B, and they stay Lost
// once A, back without them, has answered B's synchronise.
TEST_F(OwnerRig, AnOwnerStartedAgainWithoutItsCamerasLeavesNoneReadyAndAShotThroughTheOtherFails)
{
    StartBoth({}, true);
    ApiClient on_b(*b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscription reaches B
    EXPECT_TRUE(Answered(on_b.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})"), true))
        << "A's cameras can shoot";

    ASSERT_EQ(rig.StopNode(*a->process), 0);
    a->environment.clear(); // no simulated cameras this time
    ASSERT_TRUE(Restart(*a));
    ASSERT_TRUE(WaitStatus(*a, [&](const NodeStatus& s) { return NewProcess(*a, s) && Linked(s, *b); }));
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(a->address);
        size_t lost = 0;
        for (const std::string& key : keys)
            lost += s.FindCamera(key) && s.FindCamera(key)->status == "Lost";
        return node && node->status == "Ready" && lost == keys.size();
    })) << "A answered B's synchronise, and the cameras it no longer has are Lost";
    EXPECT_TRUE(Answered(on_b.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})"), false))
        << "no camera can shoot";
    const std::string log = Tail(b->log, 400);
    EXPECT_NE(log.find("SHOOT: no camera can shoot"), std::string::npos);
    EXPECT_NE(log.find("GRID node closed its link: " + a->Endpoint()), std::string::npos);
    std::vector<std::string> events;
    on_b.Collect(events);
    std::set<std::string> told_lost;
    for (const Told& told : CameraUpdates(events))
        if (told.status == "Lost")
            told_lost.insert(told.key);
    EXPECT_EQ(told_lost, std::set<std::string>(keys.begin(), keys.end())) << "B's subscribers hear it";
}
} // namespace
