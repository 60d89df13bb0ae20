// Three node processes, each the owner of one camera, change one another's
// cameras' names and groups a hundred times, two of them asking at once of
// the same camera in every round. While the second third of the changes
// are made the third node is held by SIGSTOP, so that what its two links
// delivered meanwhile is read in whatever order they come; while the last
// third are made, what the second node sends the third is held back (a link
// busy with live view or a transfer) and let go after them. Each camera ends
// on its owner's last word on every node: in the records (as the status
// file and the API's synchronise answer tell them), in what each node's
// publisher last told of it, and in each node's camera database, saved at
// exit and read again by a new process.
//
// A camera carried from one running node to another (its USB device
// unplugged from A's responder backend, the same body plugged into B's, B's
// first): B's word is refused while A still has the camera, and once A has
// lost it every node shows it on B and its commands reach it there. Carried
// back, unplugged first this time, it ends on A again everywhere.
//
// Two cameras of one key (one serial, as two bodies that report it alike)
// plugged into A and B from the start: every node logs the contest once,
// and a shot naming the key through any node's API is answered false and
// fires neither; once B's is unplugged the key is A's alone, and a shot
// asked of C is saved on A.
#include "grid_rig_words.h"

#include <csignal>
#include <memory>

namespace
{
using namespace grid_test;

std::string ChangeRequest(const std::string& key, bool group, const std::string& value)
{
    return group ? GroupRequest(key, value) : RenameRequest(key, value);
}

struct ThreeOwnersRig : NodeRig
{
    std::vector<RigNode*> nodes;
    std::vector<std::string> keys; // nodes[i]'s camera

    // Every node holds every node Ready and the three cameras Ready.
    bool AllLinked(int limit_ms = 30000)
    {
        for (RigNode* node : nodes)
            if (!WaitStatus(*node, [&](const NodeStatus& s) {
                    for (RigNode* other : nodes)
                    {
                        if (other == node)
                            continue;
                        const NodeStatus::Node* record = s.FindNode(other->address);
                        if (!record || record->status != "Ready" || ReadyCameras(s, other->address) != 1)
                            return false;
                    }
                    return ReadyCameras(s, "local") == 1;
                }, limit_ms))
                return false;
        return true;
    }
    // A, B and C with their API, A the master; A and B each make one camera
    // of one body (the serial prefix), B's unplugged when asked. The key of
    // A's camera once A has it Ready; "" when the nodes did not start.
    std::string StartWithOneBody(const std::string& serial_prefix, bool b_unplugged)
    {
        const std::vector<std::string> args = {"--network", "--discovery", "Broadcast", "--api"};
        std::vector<std::string> a_args = args, b_args = args;
        for (std::vector<std::string>* own : {&a_args, &b_args})
            own->insert(own->end(), {"--cameras", "generic:1", "--serial-prefix", serial_prefix});
        a_args.push_back("--master");
        if (b_unplugged)
            b_args.push_back("--unplugged");
        RigNode* a = Start("A", a_args);
        RigNode* b = Start("B", b_args);
        RigNode* c = Start("C", args);
        nodes = {a, b, c};
        NodeStatus status;
        if (!a || !b || !c || !WaitStatus(*a, [&](const NodeStatus& s) { return ReadyCameras(s, "local") == 1; }) ||
            !Status(*a, status) || status.cameras.empty())
            return "";
        return status.cameras.at(0).key;
    }
    // The camera as its owner's record holds it.
    Told Owners(size_t camera)
    {
        NodeStatus status;
        const NodeStatus::Camera* record = Status(*nodes[camera], status) ? status.FindCamera(keys[camera]) : nullptr;
        return record ? Told{keys[camera], record->name, record->group, record->status} : Told{};
    }
    // Every node's record of every camera holds its owner's word, and the
    // owner's word no longer moves: read again and again (a status file is
    // written a few ticks late) until two readings a moment apart agree
    // everywhere. False after the limit.
    bool Settled(std::vector<Told>& words, int limit_ms = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        std::vector<Told> last;
        while (std::chrono::steady_clock::now() < deadline)
        {
            words.clear();
            bool agree = true;
            for (size_t camera = 0; camera < nodes.size(); ++camera)
                words.push_back(Owners(camera));
            for (RigNode* node : nodes)
            {
                NodeStatus status;
                agree = agree && Status(*node, status);
                for (size_t camera = 0; agree && camera < nodes.size(); ++camera)
                {
                    const NodeStatus::Camera* record = status.FindCamera(keys[camera]);
                    agree = record && record->name == words[camera].name && record->group == words[camera].group;
                }
            }
            bool same = agree && last.size() == words.size();
            for (size_t camera = 0; same && camera < words.size(); ++camera)
                same = last[camera].name == words[camera].name && last[camera].group == words[camera].group;
            if (same)
                return true;
            last = agree ? words : std::vector<Told>{};
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }
};

TEST_F(ThreeOwnersRig, AHundredChangesFromEveryNodeEndOnEachOwnersLastWordEverywhere)
{
    const std::vector<std::string> args = {"--network", "--discovery", "Broadcast", "--api", "--cameras", "generic:1"};
    std::vector<std::string> a_args = args, b_args = args;
    a_args.push_back("--master");
    RigNode* a = Start("A", a_args);
    RigNode* c = Start("C", args);
    ASSERT_TRUE(a && c);
    b_args.insert(b_args.end(), {"--hold-sends-to", c->address});
    RigNode* b = Start("B", b_args);
    ASSERT_TRUE(b);
    nodes = {a, b, c};
    ASSERT_TRUE(AllLinked());
    NodeStatus status;
    ASSERT_TRUE(Status(*nodes[0], status));
    for (RigNode* node : nodes)
    {
        const std::string owner = node == nodes[0] ? "local" : node->address;
        for (const NodeStatus::Camera& camera : status.cameras)
            if (camera.node == owner)
                keys.push_back(camera.key);
    }
    ASSERT_EQ(keys.size(), 3u);
    std::vector<std::unique_ptr<ApiClient>> clients;
    for (RigNode* node : nodes)
        clients.push_back(std::make_unique<ApiClient>(*node));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscriptions reach the nodes

    // Round r: A and B change camera r % 3 together, C the next one; names
    // and groups by turns. C is held for the second third, B's link to C
    // for the last.
    bool held = false;
    bool slow = false;
    int asked = 0;
    for (int round = 0; asked < 100; ++round)
    {
        if (!held && !slow && asked >= 33)
        {
            ASSERT_TRUE(rig.SignalNode(*c->process, SIGSTOP));
            held = true;
        }
        if (held && asked >= 66)
        {
            ASSERT_TRUE(rig.SignalNode(*c->process, SIGCONT));
            ASSERT_TRUE(rig.SignalNode(*b->process, SIGUSR1));
            held = false;
            slow = true;
        }
        const bool group = round % 2 == 0;
        std::vector<size_t> askers;
        for (size_t k = 0; k < nodes.size() && asked + static_cast<int>(askers.size()) < 100; ++k)
            if (!(held && k == 2))
                askers.push_back(k);
        for (size_t k : askers)
        {
            const size_t camera = (round + (k == 2 ? 1 : 0)) % 3;
            const std::string value = (group ? "G" : "N") + std::to_string(round) + "-" + nodes[k]->name;
            clients[k]->Send(ChangeRequest(keys[camera], group, value));
        }
        for (size_t k : askers)
            EXPECT_TRUE(Answered(clients[k]->Reply(), true)) << "round " << round << ", asked of " << nodes[k]->name;
        asked += static_cast<int>(askers.size());
    }
    ASSERT_TRUE(rig.SignalNode(*b->process, SIGUSR2));
    EXPECT_TRUE(WaitStatus(*b, [&](const NodeStatus&) {
        return Tail(b->log, 400).find("Test link hold: holding what is sent to " + c->address) != std::string::npos &&
               Tail(b->log, 400).find(" messages to " + c->address + " let go") != std::string::npos;
    })) << "B's link to C was held and let go";

    std::vector<Told> words;
    ASSERT_TRUE(Settled(words)) << "every node holds each owner's word, and it moves no more";
    for (const Told& word : words)
    {
        // Each camera was asked names and groups: the last of each holds.
        EXPECT_EQ(word.name.compare(0, 1, "N"), 0) << word.name;
        EXPECT_EQ(word.group.compare(0, 1, "G"), 0) << word.group;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last events reach the subscribers
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(nodes[i]->name);
        std::vector<std::string> events;
        clients[i]->Collect(events);
        std::map<std::string, Told> records;
        ASSERT_TRUE(RecordsThroughApi(*clients[i], records));
        for (size_t camera = 0; camera < keys.size(); ++camera)
        {
            SCOPED_TRACE(keys[camera]);
            EXPECT_EQ(records[keys[camera]].name, words[camera].name);
            EXPECT_EQ(records[keys[camera]].group, words[camera].group);
            const Told told = LastTold(events, keys[camera]);
            EXPECT_EQ(told.name, words[camera].name) << "what the publisher told last";
            EXPECT_EQ(told.group, words[camera].group) << "what the publisher told last";
        }
    }

    // Stopped, each saves its camera database; started again from it, each
    // holds the same.
    for (RigNode* node : nodes)
        ASSERT_EQ(rig.StopNode(*node->process), 0) << node->name;
    for (RigNode* node : nodes)
    {
        SCOPED_TRACE(node->name + "'s camera database");
        std::map<std::string, Told> saved = Database(*node);
        for (size_t camera = 0; camera < keys.size(); ++camera)
        {
            EXPECT_EQ(saved[keys[camera]].name, words[camera].name);
            EXPECT_EQ(saved[keys[camera]].group, words[camera].group);
        }
    }
    for (RigNode* node : nodes)
        ASSERT_TRUE(Restart(*node));
    ASSERT_TRUE(AllLinked());
    for (RigNode* node : nodes)
    {
        SCOPED_TRACE(node->name + " started again");
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            for (size_t camera = 0; camera < keys.size(); ++camera)
            {
                const NodeStatus::Camera* record = s.FindCamera(keys[camera]);
                if (!NewProcess(*node, s) || !record || record->name != words[camera].name ||
                    record->group != words[camera].group)
                    return false;
            }
            return true;
        }));
    }
}

// Where a node's status has the camera: "local" or the owner's address,
// and its status; empty when it holds no record of it.
std::pair<std::string, std::string> Where(const NodeStatus& status, const std::string& key)
{
    const NodeStatus::Camera* camera = status.FindCamera(key);
    return camera ? std::make_pair(camera->node, camera->status) : std::make_pair(std::string(), std::string());
}

TEST_F(ThreeOwnersRig, ACameraCarriedToAnotherRunningNodeIsShownAndCommandedThereOnEveryNode)
{
    // A and B make the same body (the same serial): A's plugged in, B's not.
    const std::string key = StartWithOneBody("CARRIED", true);
    ASSERT_FALSE(key.empty());
    RigNode* a = nodes[0];
    RigNode* b = nodes[1];
    RigNode* c = nodes[2];
    NodeStatus status;
    // Every node linked to the others and showing the camera on A.
    for (RigNode* node : nodes)
        ASSERT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            for (RigNode* other : nodes)
                if (other != node && !Linked(s, *other))
                    return false;
            return Where(s, key) == std::make_pair(std::string(node == a ? "local" : a->address), std::string("Ready"));
        })) << node->name;

    // Plugged into B while A still has it: B takes it, A refuses B's word.
    ASSERT_TRUE(rig.SignalNode(*b->process, SIGHUP));
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        return Where(s, key) == std::make_pair(std::string("local"), std::string("Ready"));
    }));
    // A and C remember B's word, refused while A holds the camera.
    const std::string remembered = "Node " + b->address + " says it has camera " + key;
    for (RigNode* node : {a, c})
        ASSERT_TRUE(WaitStatus(*node, [&](const NodeStatus&) {
            return Tail(node->log, 400).find(remembered) != std::string::npos;
        })) << node->name;
    ASSERT_TRUE(Status(*a, status));
    EXPECT_EQ(Where(status, key), std::make_pair(std::string("local"), std::string("Ready")))
        << "a camera still connected here is not taken by another computer's word";
    ASSERT_TRUE(Status(*c, status));
    EXPECT_EQ(Where(status, key), std::make_pair(a->address, std::string("Ready")));

    // Unplugged from A: every node ends with it on B, Ready.
    ASSERT_TRUE(rig.SignalNode(*a->process, SIGHUP));
    for (RigNode* node : nodes)
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            return Where(s, key) == std::make_pair(std::string(node == b ? "local" : b->address), std::string("Ready"));
        })) << node->name << " shows the camera on B";

    // Its commands go to B, from every node: a rename asked of C holds on
    // all three, a shot asked of A (its old owner) is saved on B's disk.
    ApiClient on_a(*a);
    ApiClient on_c(*c);
    EXPECT_TRUE(Answered(on_c.Ask(RenameRequest(key, "Carried")), true));
    for (RigNode* node : nodes)
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            const NodeStatus::Camera* camera = s.FindCamera(key);
            return camera && camera->name == "Carried";
        })) << node->name;
    EXPECT_TRUE(Answered(on_a.Ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", )" + Single(key) + "}"), true));
    NodeStatus::Photo saved;
    EXPECT_TRUE(WaitSavedPhoto(*b, saved)) << "the shot was taken by the camera on B";

    // Carried back the other way round: unplugged from B first (every node
    // shows it Lost on B), then plugged into A again, whose word every node
    // takes at once.
    ASSERT_TRUE(rig.SignalNode(*b->process, SIGHUP));
    for (RigNode* node : nodes)
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            return Where(s, key) == std::make_pair(std::string(node == b ? "local" : b->address), std::string("Lost"));
        })) << node->name << " shows the camera Lost on B";
    ASSERT_TRUE(rig.SignalNode(*a->process, SIGHUP));
    for (RigNode* node : nodes)
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            return Where(s, key) == std::make_pair(std::string(node == a ? "local" : a->address), std::string("Ready"));
        })) << node->name << " shows the camera on A again";
}

TEST_F(ThreeOwnersRig, TwoCamerasOfOneKeyOnTwoNodesAreAContestThatEndsWhenOneIsUnplugged)
{
    const std::string key = StartWithOneBody("TWIN", false);
    ASSERT_FALSE(key.empty());
    RigNode* a = nodes[0];
    RigNode* b = nodes[1];
    RigNode* c = nodes[2];
    NodeStatus status;
    const std::string contest = " says it has camera " + key + ", which ";
    const auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    };
    // Every node linked to the others and knowing the contest.
    for (RigNode* node : nodes)
        ASSERT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            for (RigNode* other : nodes)
                if (other != node && !Linked(s, *other))
                    return false;
            return Tail(node->log, 100000).find(contest) != std::string::npos;
        })) << node->name;

    ApiClient on_a(*a);
    ApiClient on_c(*c);
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(key)), false)) << "which camera is meant cannot be told";
    EXPECT_TRUE(Answered(on_a.Ask(ShootRequest(key)), false)) << "nor on a computer that has one";
    EXPECT_NE(Tail(c->log, 400).find("SHOOT: camera " + key + " not fired, two computers say they hold it"),
              std::string::npos);

    // B's is unplugged: the key is A's alone (B, whose camera went, asks A
    // for its cameras and takes A's word), and a shot for it is A's.
    ASSERT_TRUE(rig.SignalNode(*b->process, SIGHUP));
    for (RigNode* node : nodes)
    {
        const std::string ended = node == b ? "Camera " + key + " now on node " + a->address
                                            : "Camera " + key + " is held by ";
        const auto on_a = std::make_pair(std::string(node == a ? "local" : a->address), std::string("Ready"));
        EXPECT_TRUE(WaitStatus(*node, [&](const NodeStatus& s) {
            return Where(s, key) == on_a && Tail(node->log, 100000).find(ended) != std::string::npos;
        })) << node->name << " holds the key on A alone";
    }
    EXPECT_TRUE(Answered(on_c.Ask(ShootRequest(key)), true));
    NodeStatus::Photo saved;
    EXPECT_TRUE(WaitSavedPhoto(*a, saved)) << "the shot was taken by A's camera";
    ASSERT_TRUE(Status(*a, status));
    EXPECT_EQ(OwnPhotos(status), 1u) << "the refused shots fired nothing";
    ASSERT_TRUE(Status(*b, status));
    EXPECT_EQ(OwnPhotos(status), 0u);
    for (RigNode* node : nodes)
        EXPECT_EQ(count(Tail(node->log, 100000), contest), 1u) << node->name << " logs the contest once";
}
} // namespace
