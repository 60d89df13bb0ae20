// How soon a computer that comes back is usable again, for every silence of
// the issue, between node programs in the namespace rig. One asking node (B,
// with the API) and fourteen owners, each with one camera, all pinging every
// 2.5 s (--status-period 2500): the README's times at half scale, a link
// silent for 15 s being lost and one not answered for 12.5 s given up. The
// owners fall silent side by side, each its own way: held (SIGSTOP, then
// SIGCONT) for 2.5, 7.5, 10, 11, 12, 13 and 16 s (the 5, 15, 20, 22,
// 24, 26 and 32 s; those of 11 and 12 s three times each, at three places
// in the ping period), or their cable out for 4, 7.5 and 10 s (its 8, 15
// and 20 s). From each owner's return, a program renames the owner's camera
// through B every 100 ms; the owner must have carried out a rename answered
// true within 7.5 s (the README's 15 s at this scale).
#include "grid_rig_words.h"

#include <csignal>
#include <memory>
#include <set>

namespace
{
using namespace grid_test;

struct ReturnRig : NodeRig
{
};

const char* const STATUS_PERIOD_MS = "2500";
const int USABLE_WITHIN_MS = 7500;

struct away_t
{
    const char* name;
    bool cable; // its cable out, else its program held
    int out_ms;
    int after_ms; // it falls silent this long after the others: elsewhere in its ping period
};

struct outcome_t
{
    bool silenced = false;  // the owner was held or cut off, and let back
    bool carried_out = false; // a rename answered true after its return was carried out in time
    int answered = 0;       // renames B answered true after the return
    std::string error;
};

TEST_F(ReturnRig, AComputerThatComesBackIsUsableWithinFifteenSecondsWhateverItsSilence)
{
    // Stops just under the limit are slow to come back or not by where in
    // the ping period they fall: three owners each, a third of a period
    // apart.
    const std::vector<away_t> cases = {
        {"held 5 s", false, 2500, 0},
        {"held 15 s", false, 7500, 0},
        {"held 20 s", false, 10000, 0},
        {"held 22 s", false, 11000, 0},
        {"held 22 s, later in the period", false, 11000, 830},
        {"held 22 s, later still", false, 11000, 1670},
        {"held 24 s", false, 12000, 0},
        {"held 24 s, later in the period", false, 12000, 830},
        {"held 24 s, later still", false, 12000, 1670},
        {"held 26 s", false, 13000, 0},
        {"held 32 s", false, 16000, 0},
        {"cable out 8 s", true, 4000, 0},
        {"cable out 15 s", true, 7500, 0},
        {"cable out 20 s", true, 10000, 0},
    };
    std::vector<RigNode*> owners;
    RigNode* b = StartAskerAndOwners(*this, STATUS_PERIOD_MS, cases.size(), false, owners);
    ASSERT_TRUE(b);
    // Every owner linked both ways and its camera Ready on B.
    const std::vector<std::string> keys = LinkedOwnersCameras(*b, owners);
    for (const std::string& key : keys)
        ASSERT_FALSE(key.empty());

    // Side by side: each owner falls silent its own way, comes back, and is
    // asked for until what was asked is carried out.
    std::vector<outcome_t> outcomes(cases.size());
    // One client of B's API for each, made here: ZeroMQ contexts made or
    // ended side by side race in the library's own set-up.
    std::vector<std::unique_ptr<ApiClient>> clients;
    for (size_t i = 0; i < cases.size(); ++i)
        clients.push_back(std::make_unique<ApiClient>(*b));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i)
        threads.emplace_back([&, i] {
            const away_t& away = cases[i];
            RigNode& owner = *owners[i];
            outcome_t& outcome = outcomes[i];
            std::string error;
            std::this_thread::sleep_for(std::chrono::milliseconds(away.after_ms));
            const bool away_ok = away.cable ? rig.SetLinkUp(*owner.process, false, &error)
                                            : rig.SignalNode(*owner.process, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(away.out_ms));
            const bool back_ok = away.cable ? rig.SetLinkUp(*owner.process, true, &error)
                                            : rig.SignalNode(*owner.process, SIGCONT);
            outcome.silenced = away_ok && back_ok;
            outcome.error = error;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(USABLE_WITHIN_MS);
            ApiClient& on_b = *clients[i];
            std::set<std::string> answered;
            for (int round = 0; std::chrono::steady_clock::now() < deadline && !outcome.carried_out; ++round)
            {
                const std::string name = "back-" + std::to_string(i) + "-" + std::to_string(round);
                if (Answered(on_b.Ask(RenameRequest(keys[i], name)), true))
                    answered.insert(name);
                NodeStatus own;
                if (Status(owner, own))
                    if (const NodeStatus::Camera* camera = own.FindCamera(keys[i]))
                        outcome.carried_out = answered.count(camera->name) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            outcome.answered = static_cast<int>(answered.size());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        ASSERT_FALSE(keys[i].empty());
        EXPECT_TRUE(outcomes[i].silenced) << outcomes[i].error;
        EXPECT_TRUE(outcomes[i].carried_out) << "no rename answered true carried out within 15 s (scaled) of the "
                                                "return; "
                                             << outcomes[i].answered << " answered true";
    }
}
} // namespace
