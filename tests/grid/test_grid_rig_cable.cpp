// Cables put back before the asking computer declared their owner lost,
// between node programs in the namespace rig, at half scale (every node
// pings every 2.5 s: --status-period 2500). One asking node (B, with the
// API) and twelve owners, each with one camera, their cables out for 4,
// 7.5, 10 and 12.5 s (the README's 8, 15, 20 and 25 s), each at three
// places in the ping period. From the cut until 7.5 s (the README's 15 s)
// after the cable is back, a program renames the owner's camera through B
// every 250 ms (its 0.5 s). The system's retransmission timer is not scaled:
// after a long cut it may send again what waited on the old connection
// only once the owner has given the link up. Whatever the cut:
// - no rename asked after the cable is back is answered true and not
//   carried out (B refuses while the owner has answered nothing for two
//   ping periods, and once it has given the link up);
// - the owner is usable again: some rename answered true after the return
//   is carried out.
#include "grid_rig_words.h"

#include <memory>
#include <mutex>
#include <set>

namespace
{
using namespace grid_test;

struct CableRig : NodeRig
{
};

const char* const STATUS_PERIOD_MS = "2500";
const int ASK_EVERY_MS = 250;
const int ASKED_AFTER_RETURN_MS = 7500;

struct cut_t
{
    const char* name;
    int out_ms;
    int after_ms; // the cut falls this long after the others: elsewhere in the ping period
};

struct asked_t
{
    std::string name;
    bool after_return;
    bool answered_true;
};

struct outcome_t
{
    bool cut = false; // the cable went out and came back
    std::string error;
    std::vector<asked_t> asked;
};

TEST_F(CableRig, NothingAskedAfterTheCableIsBackIsAnsweredTrueAndDropped)
{
    std::vector<cut_t> cuts;
    for (const cut_t& length : {cut_t{"cable out 8 s", 4000, 0}, cut_t{"cable out 15 s", 7500, 0},
                                cut_t{"cable out 20 s", 10000, 0}, cut_t{"cable out 25 s", 12500, 0}})
        for (int after : {0, 830, 1670})
            cuts.push_back({length.name, length.out_ms, after});
    std::vector<RigNode*> owners;
    RigNode* b = StartAskerAndOwners(*this, STATUS_PERIOD_MS, cuts.size(), true, owners);
    ASSERT_TRUE(b);
    const std::vector<std::string> keys = LinkedOwnersCameras(*b, owners);
    for (const std::string& key : keys)
        ASSERT_FALSE(key.empty()) << "every owner linked both ways, its camera Ready on B";

    // Clients made here: ZeroMQ contexts made or ended side by side race in
    // the library's own set-up. Each owner's own client hears what it
    // carried out.
    std::vector<std::unique_ptr<ApiClient>> on_b;
    std::vector<std::unique_ptr<ApiClient>> on_owner;
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        on_b.push_back(std::make_unique<ApiClient>(*b));
        on_owner.push_back(std::make_unique<ApiClient>(*owners[i]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the subscribers are heard
    std::vector<outcome_t> outcomes(cuts.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cuts.size(); ++i)
        threads.emplace_back([&, i] {
            const cut_t& cut = cuts[i];
            RigNode& owner = *owners[i];
            outcome_t& outcome = outcomes[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(cut.after_ms));
            std::string error;
            const bool out_ok = rig.SetLinkUp(*owner.process, false, &error);
            const auto start = std::chrono::steady_clock::now();
            const auto back_at = start + std::chrono::milliseconds(cut.out_ms);
            const auto end = back_at + std::chrono::milliseconds(ASKED_AFTER_RETURN_MS);
            bool back_ok = false;
            bool back = false;
            for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
            {
                if (!back && std::chrono::steady_clock::now() >= back_at)
                {
                    back_ok = rig.SetLinkUp(*owner.process, true, &error);
                    back = true;
                }
                const std::string name = "c" + std::to_string(i) + "-" + std::to_string(round);
                const bool answered = Answered(on_b[i]->Ask(RenameRequest(keys[i], name)), true);
                outcome.asked.push_back({name, back, answered});
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ASK_EVERY_MS * (round + 1)));
            }
            if (!back)
                back_ok = rig.SetLinkUp(*owner.process, true, &error);
            outcome.cut = out_ok && back_ok;
            outcome.error = error;
        });
    for (std::thread& thread : threads)
        thread.join();

    for (size_t i = 0; i < cuts.size(); ++i)
    {
        SCOPED_TRACE(std::string(cuts[i].name) + ", " + std::to_string(cuts[i].after_ms) + " ms into the period");
        ASSERT_FALSE(keys[i].empty());
        EXPECT_TRUE(outcomes[i].cut) << outcomes[i].error;
        RigNode& owner = *owners[i];
        // Linked again both ways, then a last rename: once the owner's own
        // client has heard it, it has heard everything carried out before.
        ASSERT_TRUE(WaitStatus(*b, [&](const NodeStatus& s) { return Linked(s, owner); }, 60000));
        const std::string mark = "mark-" + std::to_string(i);
        ASSERT_TRUE(AskUntilTrue(*on_b[i], RenameRequest(keys[i], mark)));
        std::set<std::string> carried_out;
        std::vector<std::string> told;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!carried_out.count(mark) && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            on_owner[i]->Collect(told);
            for (const Told& camera : CameraUpdates(told))
                if (camera.key == keys[i])
                    carried_out.insert(camera.name);
        }
        ASSERT_TRUE(carried_out.count(mark)) << "the owner's client heard the last rename";
        size_t dropped = 0, usable = 0, answered_after = 0;
        std::string first_dropped;
        for (const asked_t& asked : outcomes[i].asked)
        {
            EXPECT_TRUE(asked.answered_true || !carried_out.count(asked.name))
                << asked.name << " was carried out, never answered true";
            if (!asked.after_return || !asked.answered_true)
                continue;
            ++answered_after;
            if (carried_out.count(asked.name))
                ++usable;
            else if (dropped++ == 0)
                first_dropped = asked.name;
        }
        EXPECT_EQ(dropped, 0u) << "asked after the cable was back, answered true and not carried out, the first "
                               << first_dropped << " (" << answered_after << " answered true after the return)";
        EXPECT_GT(usable, 0u) << "usable again within 15 s (scaled) of the return";
    }
}
} // namespace
