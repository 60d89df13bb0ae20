// Owners away for longer than two reconnect cycles, asked through another
// node (B) every second all the while, each owner cut off its own way: its
// link taken down (a cable pulled: it runs on and hears nothing), its
// process held by SIGSTOP, its process killed (and started again under
// another name). Whatever B answered, nothing asked while an owner was away
// is ever carried out: a rename or a shot for a computer whose link is not
// Ready (Disconnected or Pending, as it links again and again while the
// owner is away) is refused at once, and the few answered true before B
// could know the owner gone are dropped with the link they were queued on,
// never delivered once it is back. Around the return, a request every
// second meets the link as it comes back: those answered true are carried
// out, the last name holds on both nodes, and each shot answered true fires
// once. B knew the first owner before it ever ran: its link to it was
// Pending from the start, and what was asked of it then was refused too.
// The killed owner returns under another name, which B takes.
// Links are checked every 300 ms (the nodes' --status-period): an owner
// that says nothing is lost after 1.8 s, one whose connection closes at
// once.
#include "grid_rig_words.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

namespace
{
using namespace grid_test;

std::string RenameNodeRequest(const std::string& key, const std::string& name)
{
    return R"({"msg_type": "Request", "msg_id": "RenameNodeMsg", "NodeKey": )" + Quoted(key) +
           R"(, "NodeName": )" + Quoted(name) + "}";
}

std::string LinkState(const NodeStatus& status, const RigNode& node)
{
    const NodeStatus::Node* record = status.FindNode(node.address);
    return record ? record->status : std::string();
}

std::string CameraName(const NodeStatus& status, const std::string& key)
{
    const NodeStatus::Camera* camera = status.FindCamera(key);
    return camera ? camera->name : std::string("(none)");
}

struct AbsenceRig : NodeRig
{
    // One request of the loop and what B answered.
    struct asked_t
    {
        std::string name;
        bool renamed;
        bool shot;
        bool owner_seen_away; // B had shown the owner's link not Ready before it was asked
        bool returned;        // asked once the owner was back
    };
    struct owner_t
    {
        RigNode* node = nullptr;
        const char* cut = "";
        std::string key;
        std::string name; // its camera's name before it left
        size_t photos = 0; // its own photos before it left
        bool seen_away = false;
        bool seen_pending = false;
        std::vector<asked_t> asked;
    };
    std::vector<owner_t> owners;
    RigNode* b = nullptr;

    // A rename and a shot of every owner's camera through B, B's view of
    // each owner's link read just before.
    void AskAll(ApiClient& on_b, const std::string& prefix, int round, bool returned)
    {
        NodeStatus status;
        const bool read = Status(*b, status);
        for (size_t i = 0; i < owners.size(); ++i)
        {
            owner_t& owner = owners[i];
            const std::string state = read ? LinkState(status, *owner.node) : std::string("Ready");
            if (!returned)
            {
                owner.seen_away = owner.seen_away || state != "Ready";
                owner.seen_pending = owner.seen_pending || state == "Pending";
            }
            const std::string name = prefix + std::to_string(i) + "-" + std::to_string(round);
            asked_t asked{name, false, false, owner.seen_away, returned};
            asked.renamed = Answered(on_b.Ask(RenameRequest(owner.key, name)), true);
            asked.shot = Answered(on_b.Ask(ShootRequest(owner.key)), true);
            owner.asked.push_back(asked);
        }
    }
    // Asks every second until the end, or until done holds (at most the
    // limit).
    void AskEverySecond(ApiClient& on_b, const std::string& prefix, bool returned,
                        std::chrono::steady_clock::time_point end, const std::function<bool()>& done = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; std::chrono::steady_clock::now() < end && !(done && done()); ++round)
        {
            AskAll(on_b, prefix, round, returned);
            std::this_thread::sleep_until(start + std::chrono::seconds(round + 1));
        }
    }
    static size_t Returned(const owner_t& owner, bool (asked_t::*what))
    {
        size_t n = 0;
        for (const asked_t& asked : owner.asked)
            n += asked.returned && asked.*what;
        return n;
    }
};

TEST_F(AbsenceRig, NothingAskedWhileAnOwnerIsAwayIsCarriedOutWhicheverWayItWasCutOff)
{
    const std::vector<std::string> common = {"--network", "--discovery", "Broadcast", "--api", "--status-period", "300"};
    // B knows the first owner before it runs: the link waits, Pending.
    const std::string first = "198.51.100.11";
    std::vector<std::string> b_args = common;
    b_args.insert(b_args.end(), {"--master", "--add-node", first});
    b = Start("B", b_args);
    ASSERT_TRUE(b);
    ApiClient on_b(*b);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        const NodeStatus::Node* node = s.FindNode(first);
        return node && node->status == "Pending";
    }));
    EXPECT_TRUE(Answered(on_b.Ask(RenameNodeRequest(first, "Early")), false)) << "its computer has never answered";
    EXPECT_NE(Tail(b->log, 400).find("Node not renamed, it is not linked: " + first), std::string::npos);

    owners.resize(3);
    const char* const cuts[] = {"its link taken down", "its process held (SIGSTOP)", "its process killed"};
    for (size_t i = 0; i < owners.size(); ++i)
    {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--cameras", "generic:1"});
        owners[i].node = Start("A" + std::to_string(i + 1), args);
        owners[i].cut = cuts[i];
        ASSERT_TRUE(owners[i].node);
    }
    ASSERT_EQ(owners[0].node->address, first);
    ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) {
        for (const owner_t& owner : owners)
            if (LinkState(s, *owner.node) != "Ready" || ReadyCameras(s, owner.node->address) != 1)
                return false;
        return true;
    }));
    NodeStatus status;
    ASSERT_TRUE(Status(*b, status));
    for (owner_t& owner : owners)
    {
        ASSERT_TRUE(WaitStatus(*owner.node, [&](const NodeStatus& s) { return LinkState(s, *b) == "Ready"; }));
        for (const NodeStatus::Camera& camera : status.cameras)
            if (camera.node == owner.node->address)
                owner.key = camera.key;
        ASSERT_FALSE(owner.key.empty());
        owner.name = CameraName(status, owner.key);
        NodeStatus own;
        ASSERT_TRUE(Status(*owner.node, own));
        owner.photos = OwnPhotos(own);
    }
    EXPECT_EQ(status.FindNode(first)->name, "A1") << "the first owner's own name, not the one refused";

    std::vector<std::unique_ptr<ApiClient>> on_owner;
    for (const owner_t& owner : owners)
        on_owner.push_back(std::make_unique<ApiClient>(*owner.node));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the subscriptions reach the nodes

    // Away for longer than two reconnect cycles (5 s each, after the 1.8 s
    // of silence).
    std::string error;
    ASSERT_TRUE(rig.SetLinkUp(*owners[0].node->process, false, &error)) << error;
    ASSERT_TRUE(rig.SignalNode(*owners[1].node->process, SIGSTOP));
    rig.KillNode(*owners[2].node->process);
    AskEverySecond(on_b, "Away", false, std::chrono::steady_clock::now() + std::chrono::seconds(15));

    // Back: the link up, the process let go, the killed one started again
    // under another name. Asked every second as the links come back, until
    // each owner has taken two renames.
    ASSERT_TRUE(rig.SetLinkUp(*owners[0].node->process, true, &error)) << error;
    ASSERT_TRUE(rig.SignalNode(*owners[1].node->process, SIGCONT));
    RigNode& third = *owners[2].node;
    {
        // The node program names its node by this file (its cameras keep
        // their serials).
        std::ofstream name(third.data + "/node_name.txt");
        name << "A3 back\n";
    }
    ASSERT_TRUE(Restart(third));
    AskEverySecond(on_b, "Back", true, std::chrono::steady_clock::now() + std::chrono::seconds(40), [&] {
        for (const owner_t& owner : owners)
            if (Returned(owner, &asked_t::renamed) < 2)
                return false;
        return true;
    });

    std::vector<std::string> from_b;
    for (size_t i = 0; i < owners.size(); ++i)
    {
        owner_t& owner = owners[i];
        SCOPED_TRACE(std::string("the owner with ") + owner.cut);
        EXPECT_TRUE(owner.seen_away);
        EXPECT_TRUE(owner.seen_pending) << "the absence covers a link made again and not answered";
        std::string last;
        for (const asked_t& asked : owner.asked)
        {
            if (asked.owner_seen_away && !asked.returned)
            {
                EXPECT_FALSE(asked.renamed) << asked.name << ": refused once its link was seen down";
                EXPECT_FALSE(asked.shot) << asked.name;
            }
            if (asked.renamed && asked.returned)
                last = asked.name;
        }
        ASSERT_GE(Returned(owner, &asked_t::renamed), 2u);
        // The last rename answered true holds on both, and each shot
        // answered true since the return fired once: none asked while it
        // was away.
        const auto holds = [&](const NodeStatus& s) { return CameraName(s, owner.key) == last; };
        EXPECT_TRUE(WaitStatus(*owner.node, holds)) << last;
        EXPECT_TRUE(WaitStatus(*b, holds)) << last;
        const size_t photos = (i == 2 ? 0 : owner.photos) + Returned(owner, &asked_t::shot);
        EXPECT_TRUE(WaitStatus(*owner.node, [&](const NodeStatus& s) { return OwnPhotos(s) == photos; }))
            << photos << " photos";
    }
    EXPECT_NE(Tail(b->log, 2000).find("GRID node closed its link: " + third.Endpoint()), std::string::npos)
        << "the killed owner's closed connection lost its link at once";
    ASSERT_TRUE(Status(*b, status));
    EXPECT_EQ(status.FindNode(third.address)->name, "A3 back") << "the name it returned with";

    // Neither B nor any owner ever held or told a name asked while the
    // owner was away.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last events reach the subscribers
    on_b.Collect(from_b);
    std::vector<std::vector<std::string>> events(owners.size());
    for (size_t i = 0; i < owners.size(); ++i)
        on_owner[i]->Collect(events[i]);
    events.push_back(from_b);
    for (const std::vector<std::string>& told : events)
        for (const Told& camera : CameraUpdates(told))
            EXPECT_NE(camera.name.compare(0, 4, "Away"), 0) << camera.key << " told " << camera.name;
    for (owner_t& owner : owners)
    {
        NodeStatus own;
        ASSERT_TRUE(Status(*owner.node, own));
        EXPECT_EQ(OwnPhotos(own), (&owner == &owners[2] ? 0 : owner.photos) + Returned(owner, &asked_t::shot))
            << "no shot fired late";
    }
}
} // namespace
