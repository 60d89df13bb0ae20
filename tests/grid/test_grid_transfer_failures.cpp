// Transfers that must end, and failures that are told, against a scripted
// owner that goes silent, restarts or cannot serve, on the test clock:
// - a chunk request unanswered past its deadline is asked again, and the
//   photo goes back to pending when that goes unanswered too; answers to the
//   requests given up are not taken;
// - a photo that is never served is given up after the bound, told to the
//   external API's node, kept failed and asked no more, until the user asks
//   for it again;
// - a failed photo is tried again when its owner announces it again, as
//   often as the bound allows;
// - a node that asks to synchronise (it linked anew, as a restarted process
//   does) puts the transfers from it back, and a restarted owner that no
//   longer knows the photo fails it at once; nothing else puts them back;
// - photos their owner no longer has (its answer after a restart names none
//   of them) are given up, queued or under way, with one line for the lot
//   a status period (the others counted), each told to the API's node.
#include "grid_transfer_fixture.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_operations.h"
#include "support/ptpsim/ptpsim_clock.h"

namespace
{
using namespace grid_test;

// Chunks of 64 KiB: the photos stay small, their transfers several chunks long.
const u32 CHUNK = 65536;

struct GridTransferFailures : GridTransfer
{
    ptpsim::TestClock clock;

    void SetUp() override
    {
        GridTransfer::SetUp();
        grid.options.transfer_chunk_size = CHUNK;
    }

    // Moves the clock to the moment the oldest request's deadline has just
    // passed (or to just before it) and ticks.
    void PassDeadline(bool just_before = false)
    {
        clock.advance_us(just_before ? GRID_TRANSFER_DEADLINE_TICKS : GRID_TRANSFER_DEADLINE_TICKS + 1);
        grid_update();
    }
    // The owner's answers of the requests waiting are lost.
    std::vector<ChunkRequest> Lose()
    {
        std::vector<ChunkRequest> lost;
        lost.swap(owner.pending);
        return lost;
    }
    // The owner's file offered as P.JPG and started, one chunk received;
    // then the requests waiting are lost with the owner's process.
    gridphoto_t* OneChunkIn(const std::vector<u8>& file, std::vector<ChunkRequest>& lost)
    {
        gridphoto_t* photo = Offer("p", "P.JPG", file);
        grid_update();
        owner.AnswerOne();
        EXPECT_EQ(photo->transfer_offset, CHUNK);
        lost = Lose();
        EXPECT_FALSE(lost.empty());
        return photo;
    }
    // The user asks for the photo, as the download command does.
    static void Download(gridphoto_t* photo)
    {
        gridphotoselection_t selection;
        gridphotoselection_initialise(selection);
        selection.type = GRIDSELECTION_SINGLE;
        selection.photo = photo;
        grid_download(selection);
        gridphotoselection_release(selection);
    }
    // A message of the node, handled as the dispatch does.
    static void Handle(gridnode_t* sender, i32 id, u8 type, const std::vector<V>& fields)
    {
        const std::vector<u8> bytes = Golden::Message(id, type, 0, fields);
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        ASSERT_TRUE(msg_validate(msg));
        FromRemote(sender, [&] { gridmsg_handle(sender, msg); });
    }
};

TEST_F(GridTransferFailures, AnUnansweredChunkIsAskedAgainThenThePhotoGoesBackToPending)
{
    // The owner stops answering (its process died with the requests).
    const std::vector<u8> file = OwnerFile("p", 3 * CHUNK, 21);
    std::vector<ChunkRequest> lost;
    gridphoto_t* photo = OneChunkIn(file, lost);
    ASSERT_FALSE(lost.empty());

    PassDeadline(true);
    EXPECT_TRUE(owner.pending.empty()) << "not asked again before the deadline";
    EXPECT_EQ(StateOf(photo), "active");
    clock.advance_us(1);
    grid_update();
    EXPECT_TRUE(log.Contains("Photo transfer unanswered, asking again: P.JPG"));
    ASSERT_FALSE(owner.pending.empty());
    EXPECT_EQ(owner.pending.front().offset, CHUNK) << "asked again after the bytes kept";
    EXPECT_EQ(photo->transfer_offset, CHUNK);
    EXPECT_EQ(StateOf(photo), "active");

    // The answer to a request given up arrives after all: not taken.
    owner.Deliver(owner.Respond(lost.front()));
    EXPECT_EQ(photo->transfer_offset, CHUNK);
    EXPECT_EQ(StateOf(photo), "active");

    // Unanswered once more: back to pending, the bytes dropped, and started
    // again from the first byte since the owner's link is still Ready.
    Lose();
    log.Clear();
    PassDeadline();
    EXPECT_TRUE(log.Contains("Photo transfer unanswered, back to pending: P.JPG"));
    EXPECT_TRUE(log.Contains("Initiated photo network transfer for: P.JPG"));
    EXPECT_EQ(photo->transfer_offset, 0u);
    ASSERT_FALSE(owner.pending.empty());
    EXPECT_EQ(owner.pending.front().offset, 0u);
    EXPECT_TRUE(Failures().empty()) << "a photo put back has not failed";

    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
    EXPECT_EQ(observer->Count("photo_saved:" + Key(photo)), 1u);
}

TEST_F(GridTransferFailures, APhotoNeverServedIsGivenUpAfterTheBoundToldAndAskedNoMore)
{
    const std::vector<u8> file = OwnerFile("p", 5000, 22);
    owner.script = [](const ChunkRequest&) { return Answer::Silent; };
    gridphoto_t* photo = Offer("p", "P.JPG", file);
    grid_update();
    for (int attempt = 1; attempt <= GRID_TRANSFER_MAX_FAILURES; ++attempt)
    {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        EXPECT_EQ(StateOf(photo), "active");
        EXPECT_EQ(grid.num_active_transfers, 1);
        EXPECT_TRUE(Failures().empty());
        PassDeadline(); // asked again
        PassDeadline(); // back to pending and started again, or given up
    }
    EXPECT_EQ(StateOf(photo), "failed");
    EXPECT_FALSE(photo->is_local);
    EXPECT_EQ(Failures(), std::vector<std::string>{"p"}) << "told once, when given up";
    EXPECT_TRUE(log.Contains("Photo transfer failed for: P.JPG"));
    EXPECT_EQ(grid.num_active_transfers, 0) << "the slot is free";
    EXPECT_EQ(grid.transfer_queue.count, 0u);

    // Neither the clock nor the owner's announcements bring it back.
    const size_t asked = owner.requests.size();
    PassDeadline();
    PassDeadline();
    Offer("p", "P.JPG", file);
    grid_update();
    EXPECT_EQ(owner.requests.size(), asked);
    EXPECT_EQ(StateOf(photo), "failed");

    // The user asks for it: tried again, and the owner serves it now.
    owner.script = nullptr;
    Download(photo);
    Run();
    EXPECT_EQ(StateOf(photo), "done");
    EXPECT_EQ(ReadFile(photos + "/P.JPG"), file);
}

TEST_F(GridTransferFailures, AFailedPhotoIsTriedAgainWhenItsOwnerAnnouncesItAgain)
{
    struct Case
    {
        const char* name;
        const char* reason;
        int failures;            // transfers that fail before the owner can serve
        const char* after_offer; // the state once the owner announces it again
    };
    const Case cases[] = {
        {"failed once", "the owner could not serve it for a while: announced again, it is pulled", 1, "done"},
        {"failed up to the bound", "a photo that always fails must not loop for ever", GRID_TRANSFER_MAX_FAILURES,
         "failed"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        const std::string key = "again-" + std::to_string(n++);
        const std::string name = "AGAIN_" + std::to_string(n) + ".JPG";
        const std::vector<u8> file = OwnerFile(key, 7000, static_cast<u32>(30 + n));
        Published().clear();
        // The owner answers the empty chunk: it cannot serve the photo.
        owner.script = [](const ChunkRequest&) { return Answer::Empty; };
        gridphoto_t* photo = nullptr;
        for (int i = 0; i < c.failures; ++i)
        {
            photo = Offer(key, name, file);
            Run();
            ASSERT_EQ(StateOf(photo), "failed");
        }
        EXPECT_EQ(Failures(), std::vector<std::string>(static_cast<size_t>(c.failures), key)) << "each failure told";

        // It can now, and announces the photo again, unchanged.
        owner.script = nullptr;
        owner.requests.clear();
        Offer(key, name, file);
        Run();
        EXPECT_EQ(StateOf(photo), c.after_offer);
        EXPECT_EQ(owner.requests.empty(), std::string(c.after_offer) == "failed");
        if (std::string(c.after_offer) == "failed")
        {
            // Given up by itself; the user's download still gets it.
            Download(photo);
            Run();
            EXPECT_EQ(StateOf(photo), "done");
        }
        EXPECT_EQ(ReadFile(photos + "/" + name), file);
    }
}

TEST_F(GridTransferFailures, AnOwnerThatSynchronisesAsANewProcessHasItsTransfersPutBack)
{
    const std::vector<u8> file = OwnerFile("p", 3 * CHUNK, 23);
    std::vector<ChunkRequest> lost;
    gridphoto_t* photo = OneChunkIn(file, lost);
    ASSERT_FALSE(lost.empty());

    // Killed and started again within the silence limit: the link never
    // dropped, and the new process links to this node and asks for its state.
    Handle(owner.node, MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST,
           {Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.20"), Bool(MSGFIELD_NODE_SYNC_LOCAL, true)});
    EXPECT_EQ(StateOf(photo), "pending");
    EXPECT_EQ(photo->transfer_offset, 0u);
    EXPECT_EQ(photo->transfer_data.blocks.data, nullptr);
    EXPECT_TRUE(log.Contains("Reset pending transfer for photo: P.JPG"));
    // An answer of the old process, had one been under way, is not taken.
    owner.Deliver(owner.Respond(lost.front()));
    EXPECT_EQ(StateOf(photo), "pending");

    // Started again at the next tick; the new process no longer knows the
    // photo and answers the empty chunk at offset 0: failed at once, told.
    grid_update();
    ASSERT_FALSE(owner.pending.empty());
    EXPECT_EQ(owner.pending.front().offset, 0u);
    owner.script = [](const ChunkRequest&) { return Answer::Empty; };
    owner.AnswerAll();
    EXPECT_EQ(StateOf(photo), "failed");
    EXPECT_EQ(Failures(), std::vector<std::string>{"p"});
    grid_update();
    EXPECT_EQ(grid.num_active_transfers, 0);
    EXPECT_EQ(grid.transfer_queue.count, 0u);
}

TEST_F(GridTransferFailures, OnlyTheOwnerAskingToSynchroniseHasItsTransfersPutBack)
{
    FakeLink other;
    ASSERT_NE(other.Connect("198.51.100.21"), nullptr);
    gridnode_t* api = grid_lookup_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    struct Case
    {
        const char* name;
        const char* reason;
        gridnode_t* sender;
        i32 id;
        u8 type;
        std::vector<V> fields;
        bool put_back;
    };
    const std::string owner_address = "198.51.100.20";
    const Case cases[] = {
        {"the owner's request", "it linked anew: what it was asked may never be answered", owner.node,
         MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_NETWORK_ADDRESS, owner_address), Bool(MSGFIELD_NODE_SYNC_LOCAL, true)}, true},
        {"the owner's answer",
         "the answer to this node's own synchronise, naming the photo, says nothing of the owner's link", owner.node,
         MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE,
         {Str(MSGFIELD_NETWORK_ADDRESS, owner_address), Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, 2)},
         false},
        {"the owner's ping", "a ping goes on through any link", owner.node, MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_NETWORK_ADDRESS, owner_address), U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}, false},
        {"another node's request", "only the owner's link carries the photo's requests", other.node,
         MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.21"), Bool(MSGFIELD_NODE_SYNC_LOCAL, true)}, false},
        {"the API's request", "the API's node has no link to lose", api, MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST, {},
         false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        const std::string key = "sync-" + std::to_string(n++);
        const std::vector<u8> file = OwnerFile(key, 2 * CHUNK + 5, static_cast<u32>(40 + n));
        gridphoto_t* photo = Offer(key, "SYNC_" + std::to_string(n) + ".JPG", file);
        grid_update();
        owner.AnswerOne(key);
        ASSERT_EQ(photo->transfer_offset, CHUNK);
        // An answer names every photo its computer has: one it did not name
        // would be gone from it.
        std::vector<V> fields = c.fields;
        if (c.type == MSG_TYPE_RESPONSE)
            fields.push_back(Nested(MSGFIELD_PHOTO_UPDATED_MSG,
                                    {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, key),
                                     Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")}));
        Handle(c.sender, c.id, c.type, fields);
        EXPECT_EQ(StateOf(photo), c.put_back ? "pending" : "active");
        EXPECT_EQ(photo->transfer_offset, c.put_back ? 0u : CHUNK);
        // Whichever way, the copy ends whole: a transfer left alone goes on
        // with the answers under way, one put back starts again.
        Run();
        EXPECT_EQ(StateOf(photo), "done");
        EXPECT_EQ(ReadFile(photos + "/SYNC_" + std::to_string(n) + ".JPG"), file);
    }
}

TEST_F(GridTransferFailures, PhotosGoneFromTheirOwnerAreGivenUpWithOneLineForTheLot)
{
    owner.script = [](const ChunkRequest&) { return Answer::Silent; };
    std::vector<gridphoto_t*> queued;
    for (int i = 0; i < 30; ++i)
    {
        const std::string key = "gone-" + std::to_string(i);
        queued.push_back(Offer(key, "GONE_" + std::to_string(i) + ".JPG", OwnerFile(key, 5000, 60 + i)));
    }
    grid_update();
    ASSERT_EQ(grid.num_active_transfers, 4);
    log.Clear();
    Published().clear();

    // Started again without them: its whole answer names none of them.
    Handle(owner.node, MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE,
           {Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.20"), Bool(MSGFIELD_RESULT, true),
            I32(MSGFIELD_NODE_SYNC_VERSION, 3)});
    const size_t asked = owner.requests.size();
    grid_update();
    const std::string line = "Photo not pulled, its computer 198.51.100.20 does not have it (Deleted): ";
    for (const gridphoto_t* photo : queued)
        EXPECT_EQ(StateOf(photo), "failed") << Key(photo);
    EXPECT_EQ(owner.requests.size(), asked) << "nothing more asked of it";
    EXPECT_EQ(grid.num_active_transfers, 0);
    EXPECT_EQ(log.Count(line), 1u) << "one line for the lot";
    EXPECT_EQ(log.Count("Photo transfer failed for"), 0u);
    EXPECT_EQ(Failures().size(), queued.size()) << "each told to the API's node";

    // The user asks for them all, in the same status period and the next:
    // nothing is queued, and each period has one line, counting the others.
    for (int period = 0; period < 2; ++period)
    {
        SCOPED_TRACE(period);
        log.Clear();
        for (gridphoto_t* photo : queued)
            Download(photo);
        grid_update();
        EXPECT_EQ(grid.transfer_queue.count, 0u);
        EXPECT_EQ(log.Count(line), period == 0 ? 0u : 1u);
        clock.advance_us(grid_status_period() + 1);
    }
    EXPECT_EQ(log.Count("(59 more refused since the last line)"), 1u)
        << "29 of the tick and 30 asked for in its period";
}
} // namespace
