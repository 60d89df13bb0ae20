// What becomes of requests answered true while their computer is silent.
// An owner (O) with one camera, and a node (B) through whose API a program
// renames and shoots O's camera every 250 ms while O falls silent, four
// ways in turn. Both ping once a second (--status-period 1000): a link
// silent for 6 s is lost, a computer that has not answered the other for
// 5 s gives the link up, and then keeps quiet until 7 s after its last
// answer. Each phase ends with both links Ready again and a last rename,
// and only then is it judged, as the README's "When a computer is away"
// says:
// - O held 0.4 s, 1.5 s and 4 s (past the 2 s after which B counts it
//   overdue and answers false): every rename answered true is carried out,
//   late, every shot answered true fires, late, one after another as the
//   camera takes them, and B keeps its link;
// - O held 5.5 s, past its 5 s but (its ping period allowing) before B's
//   6 s: nothing answered true is carried out, and B declares the link lost;
// - O's cable out 7 s: nothing answered true is carried out, and B declares
//   the link lost;
// - O's cable out 1.5 s: the system sends again what it held only when its
//   retransmission timer runs, so either everything answered true is
//   carried out (every shot fires), or B declares the link lost; never a
//   request dropped while B keeps its link. Last, as how many of its shots
//   fire, and when, is not known once B has declared the link lost.
#include "grid_rig_words.h"

#include <csignal>
#include <functional>
#include <set>

namespace
{
using namespace grid_test;

std::string CameraName(const NodeStatus& status, const std::string& key)
{
    const NodeStatus::Camera* camera = status.FindCamera(key);
    return camera ? camera->name : std::string("(none)");
}

// Its own suite, so that it runs beside the other rigs.
struct SilenceRig : NodeRig
{
};

TEST_F(SilenceRig, ARequestAnsweredTrueIsCarriedOutBeforeTheLimitOrDroppedAndTheLinkDeclaredLost)
{
    const std::vector<std::string> common = {"--network", "--discovery", "Broadcast", "--api", "--status-period", "1000"};
    std::vector<std::string> b_args = common;
    b_args.push_back("--master");
    RigNode* b = Start("B", b_args);
    ASSERT_TRUE(b);
    std::vector<std::string> o_args = common;
    o_args.insert(o_args.end(), {"--cameras", "generic:1"});
    RigNode* o = Start("O", o_args);
    ASSERT_TRUE(o);
    ApiClient on_b(*b);
    ApiClient on_o(*o);
    const auto linked = [&] {
        return WaitStatus(*b, [&](const NodeStatus& s) { return Linked(s, *o) && ReadyCameras(s, o->address) == 1; }) &&
               WaitStatus(*o, [&](const NodeStatus& s) { return Linked(s, *b); });
    };
    ASSERT_TRUE(linked());
    NodeStatus status;
    ASSERT_TRUE(Status(*b, status));
    std::string key;
    for (const NodeStatus::Camera& camera : status.cameras)
        if (camera.node == o->address)
            key = camera.key;
    ASSERT_FALSE(key.empty());

    enum outcome_t
    {
        ALL_CARRIED_OUT,
        NONE_CARRIED_OUT,
        ALL_OR_DECLARED,
    };
    struct phase_t
    {
        const char* name;
        bool cable; // its cable out, else its process held
        int out_ms;
        outcome_t outcome;
    };
    const phase_t phases[] = {
        {"held 0.4 s", false, 400, ALL_CARRIED_OUT},
        {"held 1.5 s", false, 1500, ALL_CARRIED_OUT},
        {"held 4 s", false, 4000, ALL_CARRIED_OUT},
        {"held 5.5 s", false, 5500, NONE_CARRIED_OUT},
        {"cable out 7 s", true, 7000, NONE_CARRIED_OUT},
        {"cable out 1.5 s", true, 1500, ALL_OR_DECLARED},
    };
    // A node declares the other's link lost as silent past the limit, as
    // silent and not answered for the limit less a period, or on hearing a
    // new link of the other's (it gave the old one up first).
    const auto declared_by = [&](const RigNode& node, const RigNode& other) {
        return Occurrences(node.log, "Disconnecting unresponsive node: " + other.Endpoint()) +
               Occurrences(node.log, "Disconnecting node not answered for too long: " + other.Endpoint()) +
               Occurrences(node.log, "GRID node gave up its link: " + other.Endpoint());
    };
    const auto declarations = [&] { return declared_by(*b, *o); };
    for (size_t p = 0; p < sizeof(phases) / sizeof(phases[0]); ++p)
    {
        const phase_t& phase = phases[p];
        SCOPED_TRACE(phase.name);
        ASSERT_TRUE(linked());
        NodeStatus own;
        ASSERT_TRUE(Status(*o, own));
        const size_t photos = OwnPhotos(own);
        const size_t declared_before = declarations();
        std::vector<std::string> told;
        on_o.Collect(told);
        told.clear();

        std::string error;
        if (phase.cable)
            ASSERT_TRUE(rig.SetLinkUp(*o->process, false, &error)) << error;
        else
            ASSERT_TRUE(rig.SignalNode(*o->process, SIGSTOP));
        std::set<std::string> renamed; // answered true
        size_t shots = 0;              // answered true
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; std::chrono::steady_clock::now() < start + std::chrono::milliseconds(phase.out_ms);
             ++round)
        {
            const std::string name = "p" + std::to_string(p) + "-" + std::to_string(round);
            if (Answered(on_b.Ask(RenameRequest(key, name)), true))
                renamed.insert(name);
            shots += Answered(on_b.Ask(ShootRequest(key)), true);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(250 * (round + 1)));
        }
        if (phase.cable)
            ASSERT_TRUE(rig.SetLinkUp(*o->process, true, &error)) << error;
        else
            ASSERT_TRUE(rig.SignalNode(*o->process, SIGCONT));
        ASSERT_FALSE(renamed.empty()) << "B took O's link for Ready at first";

        // Back: both links Ready, then a last rename, which O takes after
        // whatever waited for it. Until O has answered B again (its answers
        // may wait for the system to send them again after a cable), B
        // refuses it.
        ASSERT_TRUE(linked());
        const std::string mark = "mark-" + std::to_string(p);
        ASSERT_TRUE(AskUntilTrue(on_b, RenameRequest(key, mark)));
        ASSERT_TRUE(WaitStatus(*o, [&](const NodeStatus& s) { return CameraName(s, key) == mark; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // O's last events reach its subscriber
        on_o.Collect(told);
        std::set<std::string> carried_out;
        for (const Told& camera : CameraUpdates(told))
            if (camera.key == key && camera.name.compare(0, 1, "p") == 0)
                carried_out.insert(camera.name);
        const bool declared = declarations() > declared_before;
        for (const std::string& name : carried_out)
            EXPECT_EQ(renamed.count(name), 1u) << name << " was carried out, never answered true";

        const bool all = carried_out == renamed;
        switch (phase.outcome)
        {
        case ALL_CARRIED_OUT:
            EXPECT_TRUE(all) << carried_out.size() << " of " << renamed.size() << " renames carried out";
            EXPECT_FALSE(declared) << "B kept its link";
            break;
        case NONE_CARRIED_OUT:
            EXPECT_TRUE(carried_out.empty()) << *carried_out.begin() << " carried out after the limit";
            EXPECT_TRUE(declared) << "B declared the link lost";
            EXPECT_GT(declared_by(*o, *b), 0u) << "O gave the link up";
            break;
        case ALL_OR_DECLARED:
            EXPECT_TRUE(all || declared) << carried_out.size() << " of " << renamed.size()
                                         << " renames carried out, and B kept its link";
            break;
        }
        // Where every request answered true was carried out, every shot
        // fires: those that arrive together meet a camera still busy with
        // the first, and each waits for it, one after another. The next
        // phase starts once they all have.
        const bool every_shot = phase.outcome == ALL_CARRIED_OUT || (all && !declared);
        if (every_shot)
        {
            EXPECT_TRUE(WaitStatus(*o, [&](const NodeStatus& s) { return OwnPhotos(s) >= photos + shots; }))
                << "every shot answered true fired";
            ASSERT_TRUE(Status(*o, own));
            EXPECT_EQ(OwnPhotos(own), photos + shots);
        }
        if (phase.outcome != ALL_CARRIED_OUT)
        {
            // A shot after the return fires; none answered true while O was
            // away fired before it.
            const size_t before = every_shot ? photos + shots : photos;
            ASSERT_TRUE(Answered(on_b.Ask(ShootRequest(key)), true));
            ASSERT_TRUE(WaitStatus(*o, [&](const NodeStatus& s) { return OwnPhotos(s) > before; }));
            ASSERT_TRUE(Status(*o, own));
            if (phase.outcome == NONE_CARRIED_OUT || every_shot)
                EXPECT_EQ(OwnPhotos(own), before + 1) << "the shot after the return fired, and nothing more";
            else
                EXPECT_LE(OwnPhotos(own), photos + shots + 1);
        }
    }
}
} // namespace
