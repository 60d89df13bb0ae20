// Received copies are saved on the saving thread, and their result applied
// on a later tick: the test holds a save at the sync of the photo folder
// (after its bytes are written) to see what the interface thread does
// meanwhile, whatever happens then: the owner leaving, the user
// cancelling, the program leaving (the saves waiting dropped, the one
// running finished, or left to its thread past the exit's limit); and a
// disk that fills up fails the transfer without anything saved.
#include "grid_transfer_fixture.h"

#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/grid/grid_operations.h"
#include "support/support_failing_allocator.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using namespace grid_test;
namespace fs = std::filesystem;

struct GridTransferSave : GridTransfer
{
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false; // a save waits at its sync
    bool let_go = true;
    int syncs_left = 0; // syncs that have returned to the save
    int saver_nice = -100; // the saving thread's, at its last sync

    static int OwnNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }
    static void Sync(const std::string&, void* user)
    {
        GridTransferSave& self = *static_cast<GridTransferSave*>(user);
        const int nice = OwnNice();
        std::unique_lock<std::mutex> held(self.lock);
        self.saver_nice = nice;
        self.holding = true;
        self.changed.notify_all();
        self.changed.wait(held, [&] { return self.let_go; });
        ++self.syncs_left;
        self.changed.notify_all();
    }
    void Hold()
    {
        std::lock_guard<std::mutex> held(lock);
        let_go = false;
        holding = false;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> held(lock);
        let_go = true;
        changed.notify_all();
    }
    // Ticks and answers until the save is held at its sync, and then until
    // `also` holds when given.
    bool RunUntilHeld(const std::function<bool()>& also = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            grid_update();
            owner.AnswerUntilQuiet();
            std::unique_lock<std::mutex> held(lock);
            if (holding && (!also || also()))
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            changed.wait_for(held, std::chrono::milliseconds(1));
        }
    }
    void SetUp() override
    {
        GridTransfer::SetUp();
        mtp_photofile_set_sync_observer(Sync, this);
    }
    void TearDown() override
    {
        LetGo();
        gridtransfer_stop_saves();
        mtp_photofile_set_sync_observer(nullptr, nullptr);
        mtp_photofile_set_write_fault(std::string(), 0);
        GridTransfer::TearDown();
    }
};

TEST_F(GridTransferSave, ACopyIsMarkedSavedOnlyOnceItsBytesAreOnDiskWhateverHappensMeanwhile)
{
    struct save_case_t
    {
        const char* name;
        const char* why;
        std::function<void(GridTransferSave&)> meanwhile;
        const char* state; // after the save
    };
    const save_case_t cases[] = {
        {"nothing", "the save ends and is applied on a later tick", [](GridTransferSave&) {}, "done"},
        {"owner leaves", "the copy is whole: the owner's link dropping does not send it back to pending",
         [](GridTransferSave& t) { gridnode_disconnect(t.owner.node); }, "done"},
        {"user cancels", "a copy being saved is whole: its save ends as it would have",
         [](GridTransferSave&) { grid_cancel_transfers(); }, "done"},
    };
    int n = 0;
    for (const save_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string key = "p" + std::to_string(n);
        const std::string name = "P" + std::to_string(n++) + ".JPG";
        if (!owner.node || owner.node->status != GRIDNODE_STATUS_READY)
            ASSERT_NE(owner.Connect("198.51.100.20"), nullptr);
        const std::vector<u8> file = OwnerFile(key, 3 * MiB / 2, 11);
        gridphoto_t* photo = Offer(key, name, file);
        Hold();
        ASSERT_TRUE(RunUntilHeld());
        // Written, but not yet synced: nothing says it is saved.
        for (int tick = 0; tick < 3; ++tick)
            grid_update();
        EXPECT_EQ(StateOf(photo), "saving");
        EXPECT_FALSE(photo->is_local);
        EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 0u);
        EXPECT_EQ(grid.transfer_queue.count, 1u) << "a photo being saved still runs";
        c.meanwhile(*this);
        LetGo();
        ASSERT_TRUE(Saved());
        EXPECT_EQ(StateOf(photo), c.state);
        EXPECT_TRUE(photo->is_local);
        EXPECT_EQ(ReadFile(photos + "/" + name), file);
        EXPECT_EQ(Text(photo->local_file.path), fs::canonical(photos).string() + "/" + name);
        EXPECT_EQ(Text(photo->hash), HashOf(file));
        EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u);
        Run();
        EXPECT_EQ(grid.transfer_queue.count, 0u);
    }
}

// What the user or the owner did while the copy was being saved holds once
// the save ends: a photo deleted meanwhile loses the copy and is announced to
// nobody; a photo renamed meanwhile has its copy under the new name.
TEST_F(GridTransferSave, ASaveThatEndsLateHonoursADeleteOrRenameMadeMeanwhile)
{
    const auto single = [](gridphoto_t* photo, const std::function<void(const gridphotoselection_t&)>& operation) {
        gridphotoselection_t selection;
        gridphotoselection_initialise(selection);
        selection.type = GRIDSELECTION_SINGLE;
        selection.photo = photo;
        operation(selection);
        gridphotoselection_release(selection);
    };
    struct late_case_t
    {
        const char* name;
        const char* why;
        // What happens while the save is held; given the photo, its key and size.
        std::function<void(GridTransferSave&, gridphoto_t*, const std::string&, size_t)> meanwhile;
        std::string file;      // the copy's name in the photo folder afterwards; "" for none
        std::string grid_name; // the photo's name afterwards, its owner's; "" for the name it was offered with
        const char* said = nullptr; // a line said once for the copy
    };
    // Sub folders the photo folder is too deep for: 4,016 bytes.
    std::string deep;
    for (int i = 0; i < 16; ++i)
        deep += std::string(250, 'd') + "/";
    const late_case_t cases[] = {
        {"owner deletes", "the owner's word that the photo is deleted arrives while its copy is saved",
         [](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             t.owner.Announce(key, "P0.JPG", size, "", "JPEG", "Deleted");
         },
         "", ""},
        {"deleted here", "the user deletes the photo here while its copy is saved: no file is there to delete yet",
         [&](GridTransferSave&, gridphoto_t* photo, const std::string&, size_t) { single(photo, grid_delete); }, "",
         ""},
        {"owner renames", "the owner's new name arrives while the copy is saved under the old one",
         [](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             t.owner.Announce(key, "OWNER.JPG", size, "");
         },
         "OWNER.JPG", "OWNER.JPG"},
        {"owner renames with two dots inside", "a name the naming rule takes is followed, dots and all",
         [](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             t.owner.Announce(key, "Shot..2.JPG", size, "");
         },
         "Shot..2.JPG", "Shot..2.JPG"},
        {"renamed here", "the user renames the photo here while its copy is saved: its owner is asked, and names it",
         [](GridTransferSave&, gridphoto_t* photo, const std::string&, size_t) {
             grid_rename_photo(photo, S("HERE.JPG"));
         },
         "P4.JPG", ""},
        {"renamed to a name taken", "the new name is another file's: the copy takes the next free name",
         [](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             ASSERT_TRUE(WriteFile(t.photos + "/TAKEN.JPG", {1, 2, 3}));
             t.owner.Announce(key, "TAKEN.JPG", size, "");
         },
         "TAKEN_1.JPG", "TAKEN.JPG"},
        {"renamed out of the folder", "a name that would leave the photo folder moves nothing",
         [](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             t.owner.Announce(key, "../ESCAPED.JPG", size, "");
         },
         "P6.JPG", "../ESCAPED.JPG"},
        {"renamed into sub folders too deep", "the copy follows into the photo folder itself, said once",
         [&](GridTransferSave& t, gridphoto_t*, const std::string& key, size_t size) {
             t.owner.Announce(key, deep + "DEEP.JPG", size, "");
         },
         "DEEP.JPG", deep + "DEEP.JPG", "Photo copy saved without its sub folders, the photo folder is too deep"},
    };
    int n = 0;
    for (const late_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string key = "p" + std::to_string(n);
        const std::string name = "P" + std::to_string(n++) + ".JPG";
        const std::vector<u8> file = OwnerFile(key, 3 * MiB / 2, 20 + static_cast<u32>(n));
        gridphoto_t* photo = Offer(key, name, file);
        log.Clear();
        Hold();
        ASSERT_TRUE(RunUntilHeld());
        c.meanwhile(*this, photo, key, file.size());
        const size_t published = Published().size();
        observer->Clear();
        LetGo();
        ASSERT_TRUE(Saved());
        Run();
        std::set<std::string> expected = {};
        if (std::string(c.name) == "renamed to a name taken")
            expected.insert(InPhotos("TAKEN.JPG"));
        if (!c.file.empty())
            expected.insert(InPhotos(c.file));
        EXPECT_EQ(Files(), expected);
        if (c.said)
            EXPECT_EQ(log.Count(c.said), 1u);
        if (c.file.empty())
        {
            EXPECT_FALSE(photo->is_local);
            EXPECT_NE(StateOf(photo), "done");
            EXPECT_EQ(observer->events, std::vector<std::string>{}) << "a deleted photo is announced to nobody";
            EXPECT_EQ(Published().size(), published);
        }
        else
        {
            EXPECT_EQ(StateOf(photo), "done");
            EXPECT_TRUE(photo->is_local);
            EXPECT_EQ(ReadFile(photos + "/" + c.file), file);
            EXPECT_EQ(Text(photo->computed_name), !c.grid_name.empty() ? c.grid_name : name)
                << "the photo's name is its owner's word, whatever the copy's file is called";
            EXPECT_EQ(Text(photo->local_file.path), fs::canonical(photos).string() + "/" + c.file);
            EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u);
        }
        EXPECT_FALSE(fs::exists(dir.File("grid/node/ESCAPED.JPG")));
        fs::remove_all(photos);
        fs::create_directories(photos);
    }
}

TEST_F(GridTransferSave, AFullDiskFailsTheTransferOnTheTickAfterTheSave)
{
    const std::vector<u8> file = OwnerFile("p", 2 * MiB, 12);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    mtp_photofile_set_write_fault(fs::canonical(photos).string(), MiB);
    Run();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StateOf(photo), "failed");
    EXPECT_FALSE(photo->is_local);
    EXPECT_TRUE(log.Contains("Failed to save locally: P.JPG"));
    EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 0u);
    EXPECT_EQ(Failures(), std::vector<std::string>{Key(photo)}) << "the relay node is told";
    EXPECT_EQ(Files(), std::set<std::string>{}) << "nothing partial is left";
}

// Saving waits behind the interface thread: its thread runs at its nice
// value (never below the one it inherits), and the thread that started it
// keeps its own.
TEST_F(GridTransferSave, TheSavingThreadRunsAtItsNiceValueAndTheInterfaceThreadKeepsItsOwn)
{
    const int interface_nice = OwnNice();
    const std::vector<u8> file = OwnerFile("p", MiB, 15);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    Run();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StateOf(photo), "done");
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(saver_nice, std::max(interface_nice, THREAD_NICE_BEHIND_TICK));
    EXPECT_EQ(OwnNice(), interface_nice);
}

TEST_F(GridTransferSave, AnExitMidSaveWaitsForItAndMarksNothingSaved)
{
    const std::vector<u8> file = OwnerFile("p", 3 * MiB / 2, 13);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    Hold();
    ASSERT_TRUE(RunUntilHeld());
    // The exit waits for the save, which is let go from another thread
    // once the exit has begun (or before: either way nothing is applied).
    std::thread letting_go([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LetGo();
    });
    gridtransfer_stop_saves();
    letting_go.join();
    EXPECT_EQ(gridtransfer_num_saving(), 0u);
    EXPECT_NE(StateOf(photo), "done");
    EXPECT_FALSE(photo->is_local);
    EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 0u);
    // The file did reach its name whole: offered again, it is known by its hash.
    photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
    gridtransfer_add_pending(photo);
    EXPECT_TRUE(photo->is_local);
    EXPECT_TRUE(log.Contains("Photo already transferred: P.JPG"));
}
} // namespace

namespace
{
using namespace grid_test;
namespace fs = std::filesystem;

TEST_F(GridTransferSave, AnExitDropsTheSavesNotBegunAndFinishesTheOneRunning)
{
    const std::vector<u8> first_file = OwnerFile("p", 3 * MiB / 2, 14);
    const std::vector<u8> second_file = OwnerFile("q", MiB, 15);
    gridphoto_t* first = Offer("p", "P.JPG", first_file);
    gridphoto_t* second = Offer("q", "Q.JPG", second_file);
    Hold();
    // One save held at its sync, the other received whole and waiting.
    ASSERT_TRUE(RunUntilHeld([&] { return gridtransfer_num_saving() == 2; }));
    gridphoto_t* running = fs::exists(photos + "/P.JPG") ? first : second;
    gridphoto_t* waiting = running == first ? second : first;
    std::thread letting_go([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LetGo();
    });
    gridtransfer_stop_saves();
    letting_go.join();
    EXPECT_EQ(gridtransfer_num_saving(), 0u);
    EXPECT_TRUE(log.Contains("Left 1 received photos unsaved at exit")) << "logged once, with their number";
    for (gridphoto_t* photo : {first, second})
    {
        EXPECT_EQ(StateOf(photo), "none") << Key(photo);
        EXPECT_FALSE(photo->is_local) << Key(photo);
    }
    EXPECT_EQ(observer->CountPrefix("photo_saved:"), 0u);
    // The one running was finished: its file is whole. The one waiting was
    // never written, and is pulled again when next offered.
    const std::string running_name = running == first ? "P.JPG" : "Q.JPG";
    const std::string waiting_name = running == first ? "Q.JPG" : "P.JPG";
    EXPECT_EQ(Files(), std::set<std::string>{InPhotos(running_name)});
    EXPECT_EQ(ReadFile(photos + "/" + running_name), running == first ? first_file : second_file);
    gridtransfer_add_pending(running);
    EXPECT_TRUE(running->is_local);
    EXPECT_TRUE(log.Contains("Photo already transferred: " + running_name));
    gridtransfer_add_pending(waiting);
    EXPECT_FALSE(waiting->is_local);
    EXPECT_EQ(StateOf(waiting), "pending");
    EXPECT_FALSE(fs::exists(photos + "/" + waiting_name));
}

TEST_F(GridTransferSave, ASaveThatOutlastsTheExitsLimitIsLeftToItsThreadAndMarksNothingSaved)
{
    // Counts what the pull and the save take from the heap, blocks of the
    // pool among them; gone before the next saver's thread starts, which
    // would outlive it.
    std::optional<lumivane_test::FailingAllocator> counting;
    counting.emplace(lumivane_test::FailingAllocator::NEVER);
    const std::vector<u8> file = OwnerFile("p", 3 * MiB / 2, 16);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    Hold();
    ASSERT_TRUE(RunUntilHeld());
    // Held past the limit: the exit goes on without it.
    gridtransfer_stop_saves(50);
    EXPECT_EQ(gridtransfer_num_saving(), 0u);
    EXPECT_EQ(worker_num_abandoned(), 1u);
    EXPECT_TRUE(log.Contains("Forcing thread termination: SAVE"));
    EXPECT_TRUE(log.Contains("Received photo still being saved at exit, left to its thread: P.JPG"));
    EXPECT_EQ(StateOf(photo), "none");
    EXPECT_FALSE(photo->is_local);
    EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 0u);

    // Let go, the save ends on its own thread, which frees what it held;
    // nothing is applied, and the file it published is whole.
    LetGo();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (worker_num_abandoned() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker_num_abandoned(), 0u);
    // Nothing of the copy is kept: its received blocks, and those written
    // ahead of them, went with the saves, not into a pool that outlives them.
    EXPECT_LT(counting->HeldBytes(), MiB / 2) << "the photo's blocks are freed";
    counting.reset();
    for (int tick = 0; tick < 3; ++tick)
        grid_update();
    EXPECT_EQ(StateOf(photo), "none");
    EXPECT_EQ(Files(), std::set<std::string>{InPhotos("P.JPG")});
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);

    // Saving goes on with a thread of its own.
    const std::vector<u8> other = OwnerFile("q", MiB, 17);
    gridphoto_t* next = Offer("q", "Q.JPG", other);
    Run();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StateOf(next), "done");
    EXPECT_EQ(ReadFile(photos + "/Q.JPG"), other);
}
} // namespace
