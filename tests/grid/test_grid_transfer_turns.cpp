// Whose photos take the pull slots, against scripted owners on the test
// clock: one computer that announces its photos and answers no chunk
// request (the fixture's owner, silent), queued first, beside healthy
// computers that serve theirs:
// - 1, 5 and 40 unserved photos beside 1 and 10 healthy computers: every
//   healthy photo is pulled while the clock stands still (no deadline
//   passes), no slot is idle while a healthy photo waits, and the silent
//   computer holds at most its share of the slots meanwhile;
// - once its requests have gone unanswered past their deadline, it holds
//   one slot at most, none while a healthy photo waits, and begins a photo
//   at most once a deadline while none waits; nothing of it counts as
//   failed for that;
// - a computer that serves slowly, within the deadline, keeps its turn.
#include "grid_transfer_fixture.h"

#include "support/ptpsim/ptpsim_clock.h"

#include <deque>

namespace
{
using namespace grid_test;

// Chunks of 64 KiB: each photo a few chunks long.
const u32 CHUNK = 65536;
const int SLOTS = 4; // network_max_transfers, by default

struct GridTransferTurns : GridTransfer
{
    ptpsim::TestClock clock;
    std::deque<ScriptedOwner> healthy; // each linked at its own address
    int seed = 0;

    void SetUp() override
    {
        GridTransfer::SetUp();
        grid.options.transfer_chunk_size = CHUNK;
        ASSERT_EQ(grid.options.network_max_transfers, SLOTS);
        owner.script = [](const ChunkRequest&) { return Answer::Silent; };
    }

    ScriptedOwner& AddOwner()
    {
        healthy.emplace_back();
        EXPECT_NE(healthy.back().Connect("198.51.100." + std::to_string(30 + healthy.size())), nullptr);
        return healthy.back();
    }
    // Photos of the owner on its disk, announced in order; their files only
    // when it serves them.
    std::vector<gridphoto_t*> Announce(ScriptedOwner& from, size_t count)
    {
        std::vector<gridphoto_t*> photos;
        for (size_t i = 0; i < count; ++i)
        {
            const std::string key = "p" + std::to_string(++seed);
            const std::vector<u8> bytes = Pattern(2 * CHUNK + static_cast<size_t>(seed), static_cast<u32>(seed));
            if (&from != &owner)
            {
                const std::string path = owner_root + "/" + key + ".bin";
                EXPECT_TRUE(WriteFile(path, bytes));
                from.AddFile(key, path);
            }
            photos.push_back(from.Announce(key, key + ".JPG", bytes.size(), HashOf(bytes)));
        }
        return photos;
    }
    // The owner's photos in the queue in that state ("active" counts the
    // ones being saved too: they hold their slots until the save is applied).
    static size_t Count(const ScriptedOwner& of, const std::string& state)
    {
        size_t n = 0;
        for (u64 i = 0; i < grid.transfer_queue.count; ++i)
        {
            const gridphoto_t* photo = grid.transfer_queue.data[i];
            const std::string now = StateOf(photo) == "saving" ? "active" : StateOf(photo);
            n += photo->node == of.node && now == state;
        }
        return n;
    }
    bool HealthyWaiting() const
    {
        for (const ScriptedOwner& o : healthy)
            if (Count(o, "pending") > 0)
                return true;
        return false;
    }
    bool HealthyPending() const
    {
        for (const ScriptedOwner& o : healthy)
            if (!o.pending.empty())
                return true;
        return false;
    }
    // Ticks, every healthy owner answering what it was asked, until the
    // photos are done. At each tick, while a healthy photo waits: every slot
    // is taken, and the silent computer holds at most silent_most of them.
    // Ticks spent waiting for the saving thread are not counted.
    bool Pull(const std::vector<gridphoto_t*>& photos, size_t silent_most, int ticks = 400)
    {
        const auto done = [&] {
            for (const gridphoto_t* photo : photos)
                if (StateOf(photo) != "done")
                    return false;
            return true;
        };
        for (int i = 0; i < ticks && !done(); ++i)
        {
            grid_update();
            if (HealthyWaiting())
            {
                EXPECT_EQ(grid.num_active_transfers, SLOTS) << "no slot idle while a healthy photo waits";
                EXPECT_LE(Count(owner, "active"), silent_most);
            }
            for (ScriptedOwner& o : healthy)
                o.AnswerAll();
            if (!HealthyPending() && gridtransfer_num_saving() > 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --i;
            }
        }
        return done();
    }
    void PassDeadline()
    {
        clock.advance_us(GRID_TRANSFER_DEADLINE_TICKS + 1);
        grid_update();
    }
};

struct rig_t
{
    size_t unserved; // photos of the silent computer
    size_t healthy;  // computers serving theirs
};

void PrintTo(const rig_t& rig, std::ostream* out)
{
    *out << rig.unserved << " unserved photos beside " << rig.healthy << " healthy computers";
}

struct GridTransferSilent : GridTransferTurns, ::testing::WithParamInterface<rig_t>
{
};

TEST_P(GridTransferSilent, AComputerThatDoesNotServeItsPhotosHoldsNoPullSlotAnotherComputerWaitsFor)
{
    const rig_t rig = GetParam();
    const std::vector<gridphoto_t*> unserved = Announce(owner, rig.unserved);
    std::vector<gridphoto_t*> pulled;
    for (size_t i = 0; i < rig.healthy; ++i)
    {
        const std::vector<gridphoto_t*> photos = Announce(AddOwner(), 4);
        pulled.insert(pulled.end(), photos.begin(), photos.end());
    }

    // Before any deadline: the slots are shared among the computers.
    const size_t share = std::max<size_t>(1, SLOTS / (rig.healthy + 1));
    ASSERT_TRUE(Pull(pulled, share)) << "every healthy photo pulled while the silent ones wait";
    EXPECT_EQ(Count(owner, "done"), 0u);
    EXPECT_TRUE(owner.requests.size() > 0) << "the silent computer had its turn";

    // Its requests unanswered past their deadline: one slot at most, then
    // that photo back to pending and begun again alone.
    PassDeadline();
    EXPECT_TRUE(log.Contains("Photo chunks of node 198.51.100.20 go unanswered"));
    EXPECT_EQ(Count(owner, "active"), 1u);
    PassDeadline();
    EXPECT_EQ(Count(owner, "active"), 1u) << "begun again alone";
    EXPECT_EQ(grid.num_active_transfers, 1);

    // Healthy photos again: it holds no slot while they wait.
    pulled.clear();
    for (ScriptedOwner& o : healthy)
    {
        const std::vector<gridphoto_t*> photos = Announce(o, rig.healthy == 1 ? 8 : 2);
        pulled.insert(pulled.end(), photos.begin(), photos.end());
    }
    grid_update();
    EXPECT_EQ(Count(owner, "active"), 0u);
    EXPECT_EQ(grid.num_active_transfers, SLOTS);
    ASSERT_TRUE(Pull(pulled, 0));

    // None waits: one photo of it begins once its last began a deadline
    // ago, not before.
    grid_update();
    EXPECT_EQ(Count(owner, "active"), 0u);
    PassDeadline();
    EXPECT_EQ(Count(owner, "active"), 1u);
    EXPECT_EQ(Count(owner, "pending"), rig.unserved - 1);
    EXPECT_TRUE(Failures().empty()) << "nothing of it failed: it waited";
    for (const gridphoto_t* photo : unserved)
        EXPECT_LT(photo->transfer_failures, GRID_TRANSFER_MAX_FAILURES);
}

INSTANTIATE_TEST_SUITE_P(States, GridTransferSilent,
                         ::testing::Values(rig_t{1, 1}, rig_t{5, 1}, rig_t{40, 1}, rig_t{1, 10}, rig_t{5, 10},
                                           rig_t{40, 10}),
                         [](const ::testing::TestParamInfo<rig_t>& info) {
                             return std::to_string(info.param.unserved) + "Unserved" +
                                    std::to_string(info.param.healthy) + "Healthy";
                         });

TEST_F(GridTransferTurns, AComputerThatServesSlowlyKeepsItsTurn)
{
    // Three fast computers' photos queued first, then a slow one's, which
    // answers each request four ticks late (well within the deadline).
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<gridphoto_t*> fast = Announce(AddOwner(), 8);
        photos.insert(photos.end(), fast.begin(), fast.end());
    }
    ScriptedOwner& slow = AddOwner();
    const std::vector<gridphoto_t*> slow_photos = Announce(slow, 3);
    photos.insert(photos.end(), slow_photos.begin(), slow_photos.end());

    int tick = 0;
    const auto fast_waiting = [&] {
        for (size_t i = 0; i < 3; ++i)
            if (Count(healthy[i], "pending") > 0)
                return true;
        return false;
    };
    const auto all_done = [&] {
        for (const gridphoto_t* photo : photos)
            if (StateOf(photo) != "done")
                return false;
        return true;
    };
    for (; tick < 1000 && !all_done(); ++tick)
    {
        grid_update();
        if (fast_waiting() && Count(slow, "pending") > 0)
            EXPECT_GE(Count(slow, "active"), 1u) << "its turn, while the fast ones have photos to pull";
        for (size_t i = 0; i < 3; ++i)
            healthy[i].AnswerAll();
        if (tick % 5 == 4)
            slow.AnswerAll();
        if (!HealthyPending() && gridtransfer_num_saving() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(all_done());
    EXPECT_FALSE(slow.node->transfer_unserved);
    EXPECT_FALSE(log.Contains("go unanswered"));
}
} // namespace
