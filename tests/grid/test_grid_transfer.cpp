// Photo transfer between nodes, receiving side, against a scripted owner: a
// linked remote node that serves real files in chunks and can answer short,
// long, misplaced, empty or corrupted chunks. The grid pulls photos into a
// photo folder that lies deep inside the test's folder, so that a name that
// escaped it would land in a place the test can see.
#include "grid_transfer_fixture.h"

#include "orvo/camera/src/mtp_photofile_internal.h"
#include "support/support_failing_allocator.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace grid_test;
namespace fs = std::filesystem;

TEST_F(GridTransfer, FourOfSixStartInOneTickAndTheOthersFollowAsTheFirstFinish)
{
    std::vector<std::vector<u8>> files;
    std::vector<gridphoto_t*> queued;
    for (int i = 0; i < 6; ++i)
    {
        const std::string key = "photo-" + std::to_string(i);
        files.push_back(OwnerFile(key, 200000 + static_cast<size_t>(i) * 1000, static_cast<u32>(i + 1)));
        queued.push_back(Offer(key, "LVP_" + std::to_string(i) + ".JPG", files.back()));
    }
    EXPECT_EQ(grid.transfer_queue.count, 6u);
    for (gridphoto_t* photo : queued)
        EXPECT_EQ(StateOf(photo), "pending");

    grid_update();
    ASSERT_EQ(owner.Asked(), (std::set<std::string>{"photo-0", "photo-1", "photo-2", "photo-3"}));
    EXPECT_EQ(grid.num_active_transfers, 4);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(StateOf(queued[static_cast<size_t>(i)]), i < 4 ? "active" : "pending") << i;
    int queued_count = 0, percent = 0;
    grid_transfer_stats(queued_count, percent);
    EXPECT_EQ(queued_count, 6);

    // One chunk each and the empty chunk, asked together: the first four
    // are received in one exchange, and saved by the saving thread; they
    // hold their places until a tick applies their saves.
    owner.AnswerAll();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StateOf(queued[static_cast<size_t>(i)]), "saving") << i;
    EXPECT_TRUE(owner.pending.empty());
    ASSERT_TRUE(Saved());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StateOf(queued[static_cast<size_t>(i)]), "done") << i;
    EXPECT_EQ(owner.Asked(), (std::set<std::string>{"photo-4", "photo-5"})); // the other two start
    EXPECT_EQ(StateOf(queued[4]), "active");
    EXPECT_EQ(StateOf(queued[5]), "active");

    Run();
    std::set<std::string> expected;
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const gridphoto_t* photo = queued[static_cast<size_t>(i)];
        const std::string name = "LVP_" + std::to_string(i) + ".JPG";
        EXPECT_EQ(StateOf(photo), "done");
        EXPECT_TRUE(photo->is_local);
        EXPECT_EQ(Text(photo->computed_name), name);
        EXPECT_EQ(Text(photo->hash), HashOf(files[static_cast<size_t>(i)]));
        EXPECT_EQ(ReadFile(photos + "/" + name), files[static_cast<size_t>(i)]);
        EXPECT_EQ(Text(photo->local_file.path), fs::canonical(photos + "/" + name).string());
        EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u);
        expected.insert(InPhotos(name));
    }
    EXPECT_EQ(Files(), expected); // no temporary left behind
    grid_transfer_stats(queued_count, percent);
    EXPECT_EQ(queued_count, 0);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(grid.transfer_queue.count, 0u);
    EXPECT_TRUE(log.Contains("Photo saved locally as: "));

    // Announced again by the owner: a photo on this disk is never pulled again.
    owner.requests.clear();
    Offer("photo-0", "LVP_0.JPG", files[0]);
    Run();
    EXPECT_TRUE(owner.requests.empty());
    EXPECT_EQ(observer->Count("photo_saved:" + Key(queued[0])), 1u);
}

TEST_F(GridTransfer, ChunksAreAskedAtTheBytesReceivedUntilTheEmptyOne)
{
    const std::vector<u8> file = OwnerFile("p", MiB + MiB / 2, 7);
    gridphoto_t* photo = Offer("p", "LVP_0042.CR2", file);
    Run();
    EXPECT_EQ(owner.Offsets("p"), (std::vector<u32>{0, 1048576, 1572864}));
    for (const ChunkRequest& request : owner.requests)
        EXPECT_EQ(request.size, 1048576u);
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/LVP_0042.CR2"), file);

    // Short chunks are legal: the next request starts where they ended and
    // asks as much as the owner gave (the end, asked with the first chunk,
    // is asked again after it).
    const std::vector<u8> second = OwnerFile("q", 300000, 8);
    owner.requests.clear();
    owner.script = [](const ChunkRequest& r) { return r.offset == 0 ? Answer::Short : Answer::Serve; };
    gridphoto_t* other = Offer("q", "LVP_0043.CR2", second);
    Run();
    EXPECT_EQ(owner.Offsets("q"), (std::vector<u32>{0, 300000, 150000, 300000}));
    ASSERT_EQ(owner.requests.size(), 4u);
    EXPECT_EQ(owner.requests[2].size, 150000u);
    EXPECT_EQ(StateOf(other), "done");
    EXPECT_EQ(ReadFile(photos + "/LVP_0043.CR2"), second);
}

TEST_F(GridTransfer, ReceivedBytesTakeRoomOnlyAsTheyArriveInBlocksOfAChunk)
{
    // Keeping a chunk costs its own copy whatever the photo's size: the room
    // grows by blocks of at most a chunk, each filled before the next is
    // made, and what was kept is never copied again on this thread.
    struct Case
    {
        const char* name;
        const char* why;
        size_t file_size;
        u64 declared; // 0: the file's own
        bool first_short;
        const char* state;
    };
    const Case cases[] = {
        {"whole chunks", "a block a chunk, each filled before the next", 6 * MiB + 100, 0, false, "done"},
        {"short chunks", "an owner serving half a chunk fills each block with two", 3 * MiB, 0, true, "done"},
        {"declared size lies", "nothing is reserved at a size the bytes never reach", 6 * MiB, 512 * MiB, false,
         "failed"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string key = "blocks-" + std::to_string(n);
        const std::string name = "B" + std::to_string(n++) + ".JPG";
        const std::vector<u8> file = OwnerFile(key, c.file_size, static_cast<u32>(30 + n));
        owner.script = [&c](const ChunkRequest& r) {
            return c.first_short && r.offset == 0 ? Answer::Short : Answer::Serve;
        };
        gridphoto_t* photo = owner.Announce(key, name, c.declared ? c.declared : file.size(), HashOf(file));
        grid_update();
        u64 most_blocks = 0;
        while (owner.AnswerOne(key) && photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING)
        {
            const gridphoto_received_t& kept = photo->transfer_data;
            ASSERT_EQ(kept.num_bytes, photo->transfer_offset);
            ASSERT_LE(Room(photo), kept.num_bytes + MiB);
            for (u64 i = 0; i < kept.blocks.count; ++i)
                ASSERT_LE(kept.blocks.data[i].capacity, MiB);
            // Full blocks ahead of the last one: no room is left behind.
            ASSERT_EQ(kept.blocks.count, (kept.num_bytes + MiB - 1) / MiB);
            most_blocks = std::max(most_blocks, kept.blocks.count);
            grid_update();
        }
        Run();
        ASSERT_TRUE(Saved());
        EXPECT_EQ(StateOf(photo), c.state);
        EXPECT_EQ(most_blocks, (file.size() + MiB - 1) / MiB);
        if (std::string(c.state) == "done")
            EXPECT_EQ(ReadFile(photos + "/" + name), file);
        else
            EXPECT_FALSE(fs::exists(photos + "/" + name));
    }
}

TEST(GridReceivedBlocks, BlocksGivenBackAreTakenAgainWithoutAllocatingAndJoinWhole)
{
    // Memory written for the first time costs the interface thread a page
    // fault per 4 KiB: the blocks of a copy joined or dropped serve the next
    // chunks.
    bufferpool_t pool{};
    bufferpool_initialise(pool, GRIDPHOTO_BLOCK_POOL_BYTES, GRIDPHOTO_BLOCK_POOL_SMALLEST, 0);
    std::vector<u8> chunk(MiB);
    gridphoto_received_t first{};
    for (u8 i = 0; i < 3; ++i)
    {
        std::fill(chunk.begin(), chunk.end(), i);
        ASSERT_TRUE(gridphoto_received_append(first, memory_t{chunk.data(), chunk.size()}, MiB, &pool));
    }
    gridphoto_received_release(first, &pool);
    gridphoto_received_t second{};
    {
        lumivane_test::FailingAllocator counting(lumivane_test::FailingAllocator::NEVER);
        for (u8 i = 0; i < 3; ++i)
        {
            std::fill(chunk.begin(), chunk.end(), static_cast<u8>(10 + i));
            ASSERT_TRUE(gridphoto_received_append(second, memory_t{chunk.data(), chunk.size()}, MiB, &pool));
        }
        EXPECT_LT(counting.LargestRequest(), MiB) << "no block was allocated: the list of blocks alone";
    }
    EXPECT_EQ(second.num_bytes, 3 * MiB);
    memorybuffer_t joined;
    memorybuffer_initialise(joined);
    ASSERT_TRUE(gridphoto_received_join(second, joined, &pool));
    ASSERT_EQ(joined.num_bytes, 3 * MiB);
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(joined.data[i * MiB], 10 + i) << "block " << i;
    EXPECT_EQ(second.blocks.count, 0u);
    EXPECT_EQ(second.num_bytes, 0u);
    memorybuffer_release(joined);
    bufferpool_release(pool);
}

TEST_F(GridTransfer, TheSavingThreadFillsThePoolWhileAPullRunsAndFreesItOnceItIsOver)
{
    // Writing new blocks (their page faults) and freeing them (the
    // unmapping) happen off the interface thread, and no more is written
    // ahead than the pull still needs: three blocks of a chunk for a
    // photo of three chunks.
    // The grid's pool of received blocks, the saving worker's.
    const auto pooled = [] {
        bufferpool_t* pool = worker_pool(grid.transfer_saver);
        return pool ? bufferpool_bytes(*pool) : 0;
    };
    const auto wait_for_pool = [&](const std::function<bool(u64)>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(pooled()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done(pooled());
    };
    const std::vector<u8> file = OwnerFile("p", 3 * MiB, 23);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    ASSERT_EQ(StateOf(photo), "active");
    EXPECT_TRUE(wait_for_pool([](u64 bytes) { return bytes >= 3 * MiB; })) << "blocks written ahead of the chunks";
    // Time for the saving thread to write more, had it been asked to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pooled(), 3 * MiB) << "what the pull still needs, no more";
    Run();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
    grid_update();
    EXPECT_EQ(grid.transfer_queue.count, 0u);
    EXPECT_TRUE(wait_for_pool([](u64 bytes) { return bytes == 0; })) << "freed once the pull is over";
}

TEST_F(GridTransfer, ATickTakesItsShareOfChunksAndTheNextTickAsksForTheRest)
{
    // Owners answer at once: a link that always had the next chunk waiting
    // would keep the interface thread reading for as long as the transfers
    // last. The share is the tick's, over every transfer.
    const std::vector<u8> a = OwnerFile("a", 20 * MiB, 21);
    const std::vector<u8> b = OwnerFile("b", 20 * MiB, 22);
    gridphoto_t* first = Offer("a", "A.JPG", a);
    gridphoto_t* second = Offer("b", "B.JPG", b);
    grid_update();
    owner.AnswerUntilQuiet();
    EXPECT_EQ(StateOf(first), "active");
    EXPECT_EQ(StateOf(second), "active");
    const u64 taken = first->transfer_offset + second->transfer_offset;
    EXPECT_GE(taken, GRID_TRANSFER_TICK_BYTES);
    EXPECT_LE(taken, GRID_TRANSFER_TICK_BYTES + 2 * GRIDPHOTO_TRANSFER_WINDOW * MiB);
    EXPECT_TRUE(owner.pending.empty()) << "nothing more is asked before the tick";
    grid_update();
    EXPECT_EQ(owner.pending.size(), 2u * GRIDPHOTO_TRANSFER_WINDOW) << "the tick asks for the next chunks";
    Run();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(StateOf(first), "done");
    EXPECT_EQ(StateOf(second), "done");
    EXPECT_EQ(ReadFile(photos + "/A.JPG"), a);
    EXPECT_EQ(ReadFile(photos + "/B.JPG"), b);
}

TEST_F(GridTransfer, ProgressCountsFinishedPhotosWholeAndRunningOnesByBytesReceived)
{
    grid.options.transfer_chunk_size = 1000000;
    const std::vector<u8> a = OwnerFile("a", 10000000, 1);
    const std::vector<u8> b = OwnerFile("b", 10000000, 2);
    gridphoto_t* first = Offer("a", "A.JPG", a);
    gridphoto_t* second = Offer("b", "B.JPG", b);
    grid_update();
    ASSERT_EQ(owner.Asked(), (std::set<std::string>{"a", "b"}));
    // The ticks ask for what waited past a tick's share.
    while (first->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING && !owner.pending.empty())
    {
        owner.AnswerAll("a");
        grid_update();
    }
    for (int i = 0; i < 5; ++i)
    {
        owner.AnswerOne("b");
        grid_update();
    }
    ASSERT_TRUE(Saved());
    ASSERT_EQ(StateOf(first), "done");
    ASSERT_EQ(second->transfer_data.num_bytes, 5000000u);
    grid_update();
    int queued = 0, percent = 0;
    grid_transfer_stats(queued, percent);
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(percent, 75);
    // The room grew with the bytes that arrived, by less than a chunk.
    EXPECT_LT(Room(second), 5000000u + 1000000u);
    Run();
    EXPECT_EQ(ReadFile(photos + "/B.JPG"), b);
}

// The copy's file name is this node's own affair: a copy saved beside
// another file under a numbered name keeps the owner's name on the grid, and
// no other node is told of the photo by this one (only its owner announces
// it).
TEST_F(GridTransfer, AFileAlreadyInThePhotoFolderIsKeptOnlyWhenItIsTheOwnersFile)
{
    FakeLink other;
    ASSERT_NE(other.Connect("198.51.100.21"), nullptr);
    other.node->status = GRIDNODE_STATUS_READY;
    struct Case
    {
        const char* name;
        const char* reason;
        bool same_bytes;
        std::set<std::string> files_after;
        std::string file_after;
        size_t requests;
    };
    const Case cases[] = {
        {"same hash", "a copy from an earlier run is not fetched again", true, {"grid/node/photos/X.JPG"}, "X.JPG", 0},
        {"other hash",
         "another file of that name is kept and the copy saved beside it under a numbered name",
         false,
         {"grid/node/photos/X.JPG", "grid/node/photos/X_1.JPG"},
         "X_1.JPG",
         2},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        fs::remove_all(photos);
        fs::create_directories(photos);
        owner.requests.clear();
        other.sent.clear();
        log.Clear();
        const std::string key = "x" + std::to_string(n);
        const std::vector<u8> file = OwnerFile(key, 5000, static_cast<u32>(40 + n++));
        const std::vector<u8> local = c.same_bytes ? file : Pattern(5000, 99);
        ASSERT_TRUE(WriteFile(photos + "/X.JPG", local));
        gridphoto_t* photo = Offer(key, "X.JPG", file);
        Run();
        EXPECT_EQ(owner.requests.size(), c.requests);
        EXPECT_TRUE(photo->is_local);
        EXPECT_EQ(Text(photo->computed_name), "X.JPG") << "the photo's name is its owner's";
        EXPECT_EQ(Text(photo->local_file.name), c.file_after);
        EXPECT_EQ(Files(), c.files_after);
        EXPECT_EQ(ReadFile(photos + "/X.JPG"), local); // never overwritten
        EXPECT_EQ(ReadFile(photos + "/" + c.file_after), file);
        const std::vector<i32> told = other.Ids();
        EXPECT_EQ(std::count(told.begin(), told.end(), MSGFIELD_PHOTO_UPDATED_MSG), 0)
            << "another node's photo is announced by its owner only";
        EXPECT_EQ(Text(photo->hash), HashOf(file));
        EXPECT_EQ(log.Contains("Photo already transferred: X.JPG"), c.same_bytes);
        EXPECT_EQ(log.Contains("Photo exists locally but with different hash: X.JPG"), !c.same_bytes);
        EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), c.same_bytes ? 0u : 1u);
    }
}

TEST_F(GridTransfer, ADroppedLinkPutsTheTransferBackToPendingAndItRestartsAtZero)
{
    const std::vector<u8> file = OwnerFile("p", 2 * MiB + 10, 3);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    owner.AnswerOne();
    ASSERT_EQ(photo->transfer_offset, MiB);
    const std::vector<ChunkRequest> stale = owner.pending; // the answers the drop cuts off

    gridnode_disconnect(owner.node);
    EXPECT_EQ(owner.disconnects, 1);
    EXPECT_EQ(StateOf(photo), "pending");
    EXPECT_EQ(photo->transfer_data.blocks.data, nullptr);
    EXPECT_EQ(photo->transfer_offset, 0u);
    EXPECT_TRUE(log.Contains("Reset pending transfer for photo: P.JPG"));
    EXPECT_TRUE(log.Contains("Interrupted 1 pending photo transfers"));

    // While the owner is away the photo waits without failing.
    owner.pending.clear();
    grid_update();
    EXPECT_TRUE(owner.pending.empty());
    EXPECT_EQ(StateOf(photo), "pending");
    // The answer to the request cut off arrives late: it is not used.
    owner.Deliver(owner.Respond(stale.front()));
    EXPECT_EQ(StateOf(photo), "pending");

    // Linked again (Pending first: it still waits), then Ready.
    owner.Connect("198.51.100.20");
    owner.node->status = GRIDNODE_STATUS_PENDING;
    grid_update();
    EXPECT_TRUE(owner.pending.empty());
    owner.node->status = GRIDNODE_STATUS_READY;
    owner.requests.clear();
    Run();
    EXPECT_EQ(owner.Offsets("p"), (std::vector<u32>{0, 1048576, 2097152, 2097162}));
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
    EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u);
}

TEST_F(GridTransfer, AResponseAfterTheUserCancelledIsIgnored)
{
    const std::vector<u8> file = OwnerFile("p", 3000, 4);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    ASSERT_EQ(owner.Asked(), std::set<std::string>{"p"});
    log.Clear();
    grid_cancel_transfers();
    EXPECT_EQ(StateOf(photo), "none");
    EXPECT_TRUE(log.Contains("Cancelled pending transfer for photo: P.JPG"));
    EXPECT_TRUE(log.Contains("Cancelled 1 pending photo transfers"));

    log_enable(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, true);
    owner.AnswerAll();
    EXPECT_TRUE(log.Contains("Ignoring photo transfer response for cancelled transfer"));
    EXPECT_TRUE(owner.pending.empty()); // nothing asked again
    EXPECT_EQ(StateOf(photo), "none");
    EXPECT_EQ(Files(), std::set<std::string>{});
    grid_update();
    int queued = 0, percent = 0;
    grid_transfer_stats(queued, percent);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(percent, 100);

    // A later download offers it again, and it is pulled whole.
    gridtransfer_add_pending(photo);
    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
}

// What another computer can get wrong, on purpose or not. Each case must
// end with the photo not on this disk, nothing saved anywhere, no
// photo_saved and no photo_updated after the transfer began; a name refused
// before the photo is queued leaves its state none, anything else ends
// failed and is told once to the external API's node. The requests count
// the window: the first chunk and the empty one that ends a small photo are
// asked together.
TEST_F(GridTransfer, HostileOrBrokenTransfersFailAndLeaveNothingBehind)
{
    struct Case
    {
        const char* name;
        const char* reason;
        std::string photo_name;
        u64 declared_size; // 0: the file's own
        size_t file_size;
        Answer answer; // for every request
        u64 max_size;  // the option; 0 leaves the default
        std::string log_line;
        size_t requests; // chunk requests the grid made
        const char* state;
    };
    const std::string outside = dir.File("abs.jpg");
    const Case cases[] = {
        {"parent folders", "a name climbing out of the photo folder", "../../escape.jpg", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"absolute path", "a name naming a file anywhere", outside, 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"backslash", "a separator of another system", "..\\..\\win.jpg", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"dot dot alone", "the parent folder itself", "..", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"dot alone", "the photo folder itself", ".", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"embedded NUL", "a text that ends early for the file system", std::string("ok.jpg\0/../../x", 15), 0, 1000,
         Answer::Serve, 0, "Refusing photo name from another node", 0, "none"},
        {"empty name", "no file to save into", "", 0, 1000, Answer::Serve, 0, "Refusing photo name from another node",
         0, "none"},
        {"an empty component", "no expression's name holds '//'", "day//x.jpg", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"a dot component", "the folder itself as a sub folder", "day/./x.jpg", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"a parent after a sub folder", "climbing out past the sub folder", "day/../../x.jpg", 0, 1000,
         Answer::Serve, 0, "Refusing photo name from another node", 0, "none"},
        {"a trailing separator", "a folder, no file", "day/", 0, 1000, Answer::Serve, 0,
         "Refusing photo name from another node", 0, "none"},
        {"4 GiB", "offsets travel as 32 bits", "huge.jpg", u64(1) << 32, 1000, Answer::Serve, 0,
         "Photo too large to transfer: huge.jpg", 0, "failed"},
        {"over the maximum", "the configured limit holds below 4 GiB", "big.jpg", 0, 5000, Answer::Serve, 4096,
         "Photo too large to transfer: big.jpg", 0, "failed"},
        {"chunk longer than asked", "an owner must not choose how much this node takes", "long.jpg", 0, 1000,
         Answer::Long, 0, "Photo transfer chunk larger than asked", 2, "failed"},
        {"chunk past the declared size", "the size declared is the limit of what is taken", "past.jpg", 500, 1000,
         Answer::Serve, 0, "Photo transfer past the declared size", 2, "failed"},
        {"misplaced chunk", "bytes for another place of the file", "misplaced.jpg", 0, 1000, Answer::Misplaced, 0,
         "Photo transfer offset mismatch: 0 vs 1", 2, "failed"},
        {"early end", "an empty chunk before the whole file came", "early.jpg", 0, 1000, Answer::Empty, 0,
         "Photo transfer failed for: early.jpg", 2, "failed"},
        // The first chunk is short of what was asked: the end asked with it
        // is asked again after it, and the owner's empty chunk comes early.
        {"short file", "the owner's file is shorter than declared", "short.jpg", 2000, 1000, Answer::Serve, 0,
         "Photo transfer size mismatch: 1000 (expected 2000)", 4, "failed"},
        {"corrupted", "bytes that are not the owner's file", "corrupt.jpg", 0, 1000, Answer::Corrupt, 0,
         "Photo transfer hash mismatch: corrupt.jpg", 2, "failed"},
        {"no data field", "a response without its bytes", "nodata.jpg", 0, 1000, Answer::NoData, 0,
         "Photo transfer failed for: nodata.jpg", 2, "failed"},
        {"empty file", "an owner file of no bytes", "empty.jpg", 0, 0, Answer::Serve, 0,
         "Photo transfer failed for: empty.jpg", 1, "failed"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        grid.options.transfer_max_size = c.max_size ? c.max_size : GRID_DEFAULT_TRANSFER_MAX_SIZE;
        owner.script = [&c](const ChunkRequest&) { return c.answer; };
        owner.requests.clear();
        log.Clear();
        const std::string key = "hostile-" + std::to_string(n++);
        const std::vector<u8> file = OwnerFile(key, c.file_size, static_cast<u32>(n));
        gridphoto_t* photo =
            owner.Announce(key, c.photo_name, c.declared_size ? c.declared_size : file.size(), HashOf(file));
        ASSERT_NE(photo, nullptr);
        observer->Clear();
        Published().clear();
        Run();
        EXPECT_EQ(owner.requests.size(), c.requests);
        EXPECT_TRUE(log.Contains(c.log_line)) << c.log_line;
        EXPECT_EQ(StateOf(photo), c.state);
        EXPECT_EQ(Failures(), std::string(c.state) == "failed" ? std::vector<std::string>{key} : std::vector<std::string>{});
        EXPECT_FALSE(photo->is_local);
        EXPECT_EQ(observer->CountPrefix("photo_saved:"), 0u);
        EXPECT_EQ(observer->CountPrefix("photo_updated:"), 0u);
        EXPECT_EQ(Files(), std::set<std::string>{});
        EXPECT_EQ(grid.transfer_queue.count, 0u);
    }
}

// Dots are a name's own as long as it is not the folder or its parent: the
// naming rule takes "Shot..2.JPG", and so does the copy. The copy's file
// name is this computer's affair (a leading ".." is not kept in a file name
// here); the photo's name stays its owner's.
TEST_F(GridTransfer, NamesWithDotsThatStayInThePhotoFolderNameTheCopy)
{
    struct Case
    {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"Shot..2.JPG", "Shot..2.JPG"}, {"Back...JPG", "Back...JPG"}, {"A..", "A.."}, {"..Front.JPG", "__Front.JPG"}};
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string key = "dots-" + std::to_string(n);
        const std::vector<u8> file = OwnerFile(key, 3000, static_cast<u32>(60 + n++));
        gridphoto_t* photo = Offer(key, c.name, file);
        Run();
        EXPECT_EQ(StateOf(photo), "done");
        EXPECT_TRUE(photo->is_local);
        EXPECT_TRUE(ReadFile(photos + "/" + c.file) == file) << "the copy is saved as " << c.file;
        EXPECT_EQ(Text(photo->local_file.name), c.file);
        EXPECT_EQ(Text(photo->computed_name), c.name);
        EXPECT_FALSE(log.Contains("Refusing photo name from another node"));
    }
}

// The owner's filename expression makes sub folders with '/': the copy is
// saved in the same sub folders of this node's photo folder, made as
// needed, and the photo keeps its owner's name. A sub folder that is a link
// leading out of the photo folder takes nothing.
TEST_F(GridTransfer, NamesWithSubFoldersAreSavedInSubFoldersOfThePhotoFolder)
{
    const std::string outside = dir.File("outside");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, photos + "/away");
    struct Case
    {
        const char* name;
        const char* state;
        std::string file; // where the copy lies, under the photo folder; "" for none
    };
    const Case cases[] = {
        {"day/LVP_1.JPG", "done", "day/LVP_1.JPG"},
        {"2024/03/05/LVP_2.JPG", "done", "2024/03/05/LVP_2.JPG"},
        {"day/LVP_1.JPG", "done", "day/LVP_1_1.JPG"},
        {"..day/x.JPG", "done", "__day/x.JPG"},
        {"away/x.JPG", "none", ""},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        const std::string key = "folders-" + std::to_string(n);
        const std::vector<u8> file = OwnerFile(key, 3000, static_cast<u32>(80 + n++));
        gridphoto_t* photo = Offer(key, c.name, file);
        Run();
        EXPECT_EQ(StateOf(photo), c.state);
        EXPECT_EQ(Text(photo->computed_name), c.name);
        if (c.file.empty())
        {
            EXPECT_FALSE(photo->is_local);
            EXPECT_TRUE(log.Contains("Photo name leads outside the photo folder: away/x.JPG"));
            EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing saved where the link leads";
            continue;
        }
        EXPECT_TRUE(photo->is_local);
        EXPECT_TRUE(ReadFile(photos + "/" + c.file) == file) << "the copy is saved as " << c.file;
        EXPECT_EQ(Text(photo->local_file.path), fs::canonical(photos + "/" + c.file).string());
        EXPECT_FALSE(log.Contains("Refusing photo name from another node"));
    }
}

// A photo folder too deep for the sub folders of the owner's name: the copy
// is saved in the photo folder itself, and that is said in one line for the
// copy (it was said four times: when the photo was queued, when its pull
// started, and twice by its save).
TEST_F(GridTransfer, ACopyThePhotoFolderIsTooDeepForIsSavedInItAndSaidOnce)
{
    std::string deep = dir.File("deep");
    while (deep.size() < 3800)
        deep += "/" + std::string(200, 'p');
    std::filesystem::create_directories(deep);
    stringbuffer_set(grid.options.photo_path, S(deep));
    const std::string sub = std::string(250, 's');
    log.Clear();
    const std::vector<u8> file = OwnerFile("deep-0", 3000, 91);
    gridphoto_t* photo = Offer("deep-0", sub + "/LVP_1.JPG", file);
    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_TRUE(photo->is_local);
    EXPECT_TRUE(ReadFile(deep + "/LVP_1.JPG") == file) << "in the photo folder itself";
    EXPECT_EQ(Text(photo->computed_name), sub + "/LVP_1.JPG") << "the photo keeps its owner's name";
    EXPECT_EQ(log.Count("saved without"), 1u);
    EXPECT_EQ(log.Count("Photo copy saved without its sub folders, the photo folder is too deep for them: " + sub +
                        "/LVP_1.JPG - as: " + deep + "/LVP_1.JPG"),
              1u);
}

TEST_F(GridTransfer, ASizeThatShrinksUnderWayStillLimitsWhatIsTaken)
{
    const std::vector<u8> file = OwnerFile("p", 2 * MiB, 12);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    owner.AnswerOne();
    ASSERT_EQ(photo->transfer_offset, MiB);
    // The owner now says the file is smaller than what is still coming.
    owner.Announce("p", "P.JPG", MiB + 10, HashOf(file));
    owner.AnswerAll();
    EXPECT_TRUE(log.Contains("Photo transfer past the declared size: 2097152 (expected 1048586)"));
    EXPECT_EQ(StateOf(photo), "failed");
    EXPECT_EQ(photo->transfer_data.blocks.data, nullptr);
    EXPECT_EQ(Files(), std::set<std::string>{});
    Run();
}

TEST_F(GridTransfer, OnlyThePhotosOwnerMayAnswer)
{
    const std::vector<u8> file = OwnerFile("p", 3000, 5);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    ASSERT_EQ(owner.Asked(), std::set<std::string>{"p"});
    // A third computer answers first with bytes of its own.
    FakeLink stranger;
    gridnode_t* other = stranger.Connect("198.51.100.66");
    owner.script = [](const ChunkRequest&) { return Answer::Corrupt; };
    owner.Deliver(owner.Respond(owner.pending.front()), other);
    EXPECT_TRUE(log.Contains("Ignoring photo transfer response from another node: P.JPG"));
    EXPECT_EQ(StateOf(photo), "active");
    EXPECT_EQ(photo->transfer_offset, 0u);
    owner.script = nullptr;
    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
}

TEST_F(GridTransfer, ACopyThatCannotBeWrittenIsNotSavedOrAnnouncedAsSaved)
{
    const std::vector<u8> file = OwnerFile("p", 4000, 6);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    // The disk fills up under the photo folder.
    mtp_photofile_set_write_fault(fs::canonical(photos).string(), 100);
    Run();
    mtp_photofile_set_write_fault(std::string(), 0);
    EXPECT_TRUE(log.Contains("Failed to save locally: P.JPG"));
    EXPECT_EQ(StateOf(photo), "failed");
    EXPECT_FALSE(photo->is_local);
    EXPECT_EQ(observer->CountPrefix("photo_saved:"), 0u);
    EXPECT_EQ(Files(), std::set<std::string>{});
    // Offered again once the disk has room, it is pulled whole.
    gridtransfer_add_pending(photo);
    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
}

TEST_F(GridTransfer, PhotosAreQueuedOnlyForThisNodesOwnPullAndFolder)
{
    const std::vector<u8> file = OwnerFile("p", 3000, 9);
    // A photo this node owns is never pulled; neither is one without owner.
    gridphoto_t* mine = AddPhoto("mine", nullptr, grid.local_node);
    stringbuffer_set(mine->computed_name, S("MINE.JPG"));
    gridtransfer_add_pending(mine);
    gridphoto_t* orphan = AddPhoto("orphan");
    stringbuffer_set(orphan->computed_name, S("ORPHAN.JPG"));
    gridtransfer_add_pending(orphan);
    EXPECT_EQ(grid.transfer_queue.count, 0u);
    // Without a photo folder nothing is queued.
    stringbuffer_set(grid.options.photo_path, empty_str);
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    EXPECT_EQ(StateOf(photo), "none");
    EXPECT_TRUE(log.Contains("No photo folder to transfer photo into: P.JPG"));
    // A photo that is queued is queued once.
    stringbuffer_set(grid.options.photo_path, S(photos));
    gridtransfer_add_pending(photo);
    gridtransfer_add_pending(photo);
    EXPECT_EQ(grid.transfer_queue.count, 1u);
    int queued = 0, percent = 0;
    grid_update();
    grid_transfer_stats(queued, percent);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(percent, 0); // nothing received yet
    Run();
    EXPECT_EQ(StateOf(photo), "done");
}
} // namespace
