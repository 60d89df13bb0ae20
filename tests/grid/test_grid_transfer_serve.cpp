// Photo transfer between nodes, owner side: this node answers chunk
// requests for its own photos from linked fake nodes, whose send callbacks
// keep the answers. The requests are written by the independent test
// encoder, as another computer would send them. Chunks are read from the
// file for each answer: memory stays bounded under many readers and large
// photos, and a file changed or removed under a reader is refused.
#include "grid_transfer_owner.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>

namespace
{
using namespace grid_test;

const u32 MiB = 1048576;

struct GridServe : GridFixture
{
    lumivane_test::TempDir dir;
    std::vector<u8> file = Pattern(2 * MiB + MiB / 2, 11);
    gridphoto_t* photo = nullptr;
    FakeLink first;
    FakeLink second;

    void SetUp() override
    {
        GridFixture::SetUp();
        grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
        ASSERT_TRUE(WriteFile(dir.File("LVP_0001.JPG"), file));
        // A photo of this node's camera, downloaded to its disk.
        photo = AddPhoto("0b7c-1", nullptr, grid.local_node);
        stringbuffer_set(photo->computed_name, S("LVP_0001.JPG"));
        filename_set(photo->local_file, S(dir.File("LVP_0001.JPG")));
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        photo->is_local = true;
        photo->filesize = file.size();
        ASSERT_NE(first.Connect("198.51.100.30"), nullptr);
        ASSERT_NE(second.Connect("198.51.100.31"), nullptr);
        first.sent.clear();
        second.sent.clear();
    }
    void TearDown() override
    {
        gridnode_disconnect(first.node);
        gridnode_disconnect(second.node);
        // Whatever was still being read is let go with the links, and no
        // chunk is held between answers.
        EXPECT_EQ(grid.transfer_chunk.num_bytes, 0u);
        EXPECT_EQ(grid.transfer_sources.count, 0u);
        GridFixture::TearDown();
    }

    // A chunk request from the link's node; the fields left out when asked.
    static void Ask(FakeLink& link, const std::string& key, u32 offset, u32 size, u32 ref, bool with_size = true)
    {
        std::vector<V> fields = {Str(MSGFIELD_NETWORK_ADDRESS, Text(link.node->header.id)),
                                 Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, key),
                                 U32(MSGFIELD_TRANSFER_OFFSET, offset)};
        if (with_size)
            fields.push_back(U32(MSGFIELD_TRANSFER_SIZE, size));
        const std::vector<u8> bytes = Golden::Message(MSGFIELD_TRANSFER_PHOTO_MSG, MSG_TYPE_REQUEST, 0, fields, ref);
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        ASSERT_TRUE(msg_validate(msg));
        FromRemote(link.node, [&] { gridmsg_transfer_photo_handler(link.node, msg); });
    }

    struct Chunk
    {
        u32 ref = 0;
        u32 offset = 0;
        std::vector<u8> bytes;
        bool ok = false;     // a well-formed answer of the photo
        bool served = false; // its Result: true for a chunk, false for a refusal
    };
    // The last answer the link received.
    static Chunk Last(const FakeLink& link)
    {
        Chunk chunk;
        if (link.sent.empty())
            return chunk;
        const msg_t* msg = link.Message(link.sent.size() - 1);
        memory_t data = {nullptr, 0};
        string_t key;
        chunk.ok = msg_validate(msg) && msg->type == MSG_TYPE_RESPONSE && msg->field == MSGFIELD_TRANSFER_PHOTO_MSG &&
                   gridmsg_get(msg, MSGFIELD_RESULT, chunk.served) && gridmsg_get(msg, MSGFIELD_PHOTO_KEY, key) &&
                   Text(key) == "0b7c-1" && gridmsg_get(msg, MSGFIELD_TRANSFER_OFFSET, chunk.offset) &&
                   gridmsg_get(msg, MSGFIELD_TRANSFER_DATA, data);
        chunk.ref = msg->ref_num;
        if (data.num_bytes)
            chunk.bytes.assign(static_cast<const u8*>(data.data), static_cast<const u8*>(data.data) + data.num_bytes);
        return chunk;
    }
    std::vector<u8> Slice(u32 offset, u32 length) const
    {
        return std::vector<u8>(file.begin() + offset, file.begin() + offset + length);
    }
};

TEST_F(GridServe, EachRequestIsAnsweredWithAtMostThisNodesChunkFromTheOffsetAsked)
{
    struct Case
    {
        const char* name;
        const char* reason;
        u32 offset;
        u32 size;
        u32 answered_offset;
        u32 answered_length;
        bool held_after;
    };
    const Case cases[] = {
        {"greedy asker", "a request for the whole file gets one chunk of this node's size", 0, 10 * MiB, 0, MiB, true},
        {"small ask", "a smaller chunk is served as asked", MiB, 100, MiB, 100, true},
        {"tail", "the end of the file is shorter than asked", 2 * MiB, MiB, 2 * MiB, MiB / 2, true},
        {"at the end", "the empty chunk says the file is whole and lets it go", 2 * MiB + MiB / 2, MiB,
         2 * MiB + MiB / 2, 0, false},
        {"beyond the end", "an offset past the file is clamped to its end", 10 * MiB, MiB, 2 * MiB + MiB / 2, 0, false},
    };
    u32 ref = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Ask(first, "0b7c-1", c.offset, c.size, ++ref);
        const Chunk chunk = Last(first);
        ASSERT_TRUE(chunk.ok);
        EXPECT_TRUE(chunk.served);
        EXPECT_EQ(chunk.ref, ref); // the request's own number
        EXPECT_EQ(chunk.offset, c.answered_offset);
        EXPECT_EQ(chunk.bytes, Slice(c.answered_offset, c.answered_length));
        EXPECT_EQ(grid.transfer_sources.count, c.held_after ? 1u : 0u);
    }
    EXPECT_TRUE(log.Contains("Photo transfer offset clamped to file size"));
    EXPECT_EQ(first.sent.size(), 5u);
}

TEST_F(GridServe, ARequestThatCannotBeServedGetsTheEmptyChunkAtZero)
{
    gridphoto_t* elsewhere = AddPhoto("elsewhere", nullptr, grid.local_node);
    stringbuffer_set(elsewhere->computed_name, S("GONE.JPG"));
    filename_set(elsewhere->local_file, S(dir.File("GONE.JPG"))); // never written
    elsewhere->is_local = true;
    gridphoto_t* camera_only = AddPhoto("camera-only", nullptr, grid.local_node);
    stringbuffer_set(camera_only->computed_name, S("CARD.JPG"));

    struct Case
    {
        const char* name;
        const char* reason;
        std::string key;
        bool with_size;
        std::string log_line;
    };
    const Case cases[] = {
        {"not downloaded", "the photo is still on the camera's card", "camera-only", true,
         "Transfer request for photo that is not downloaded: CARD.JPG"},
        {"file gone", "the file was removed from the disk", "elsewhere", true,
         "Failed to load photo contents from: " + dir.File("GONE.JPG")},
        {"unknown photo", "a key this node never had", "no-such-photo", true,
         "Transfer request for photo that is not downloaded"},
        {"no size", "a request without TransferSize", "0b7c-1", false,
         "Failed to handle photo transfer request: LVP_0001.JPG"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        log.Clear();
        Ask(first, c.key, 4096, MiB, 7, c.with_size);
        const Chunk chunk = Last(first);
        ASSERT_FALSE(first.sent.empty());
        EXPECT_EQ(chunk.offset, 0u);
        EXPECT_TRUE(chunk.bytes.empty());
        EXPECT_FALSE(chunk.served) << "a refusal says so: it is no end of the file";
        EXPECT_EQ(chunk.ref, 7u);
        EXPECT_TRUE(log.Contains(c.log_line)) << c.log_line;
        EXPECT_TRUE(log.Contains("Failed to handle photo transfer request"));
        EXPECT_EQ(grid.transfer_sources.count, 0u);
    }
    EXPECT_EQ(grid_lookup_photo(S("no-such-photo")), nullptr) << "a request makes no record";
}

TEST_F(GridServe, TheFileIsLetGoWhenTheLastReaderFinishesOrItsLinkDrops)
{
    Ask(first, "0b7c-1", 0, MiB, 1);
    Ask(second, "0b7c-1", 0, MiB, 1);
    EXPECT_EQ(grid.transfer_sources.count, 2u);
    EXPECT_EQ(Last(second).bytes, Slice(0, MiB));

    // The first reader's link drops: the second still reads.
    gridnode_disconnect(first.node);
    EXPECT_EQ(grid.transfer_sources.count, 1u);
    EXPECT_TRUE(log.Contains("Released 1 photo transfers of node: 198.51.100.30"));

    // The second reads on to the end: the file goes with the empty chunk.
    for (u32 offset = MiB; offset < file.size(); offset += MiB)
        Ask(second, "0b7c-1", offset, MiB, 2);
    Ask(second, "0b7c-1", static_cast<u32>(file.size()), MiB, 3);
    EXPECT_TRUE(Last(second).bytes.empty());
    EXPECT_EQ(grid.transfer_sources.count, 0u);

    // A reader that goes away half way frees the file at once.
    Ask(second, "0b7c-1", 0, MiB, 4);
    EXPECT_EQ(grid.transfer_sources.count, 1u);
    gridtransfer_reset_pending(second.node);
    EXPECT_EQ(grid.transfer_sources.count, 0u);
}
} // namespace

namespace
{
// A photo file of that size whose bytes are zero but for a marker of 16
// bytes at each offset given (the file is sparse: no disk is spent on it).
bool SparseFile(const std::string& path, u64 size, const std::vector<u64>& marked)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
    for (u64 offset : marked)
    {
        const std::vector<u8> marker = Pattern(16, static_cast<u32>(offset / 4096 + 1));
        ok = ok && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
             std::fwrite(marker.data(), 1, marker.size(), file) == marker.size();
    }
    return std::fclose(file) == 0 && ok;
}

// This node's photo of the file.
gridphoto_t* LocalPhoto(const std::string& key, const std::string& path, u64 size)
{
    gridphoto_t* photo = GridFixture::AddPhoto(key, nullptr, grid.local_node);
    stringbuffer_set(photo->computed_name, S(key + ".JPG"));
    filename_set(photo->local_file, S(path));
    photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
    photo->is_local = true;
    photo->filesize = size;
    return photo;
}
} // namespace

// The issue that was found: 32 peers' first chunks of 2 MiB photos kept
// 64 MiB, and a large photo read by several peers was held whole. Chunks
// are read for each answer: what the owner holds is one chunk, however many
// read and however large the photos.
TEST_F(GridServe, ChunksAreReadFromTheFileForEachAnswerWithMemoryBoundedUnderManyReaders)
{
    struct Case
    {
        const char* name;
        const char* reason;
        int photos;
        int readers;
        u64 size;
        std::vector<u64> offsets; // asked by each reader of each photo, in turn
    };
    const Case cases[] = {
        {"32 peers, 32 photos", "each reader begins on a photo of its own", 32, 32, 2 * MiB, {0}},
        {"4 peers, one large photo", "a photo far larger than what is held, read all over by several", 1, 4,
         u64(256) * MiB, {0, u64(200) * MiB, u64(37) * MiB + 4096, u64(256) * MiB - MiB / 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        std::vector<gridphoto_t*> served;
        for (int p = 0; p < c.photos; ++p)
        {
            const std::string key = std::string(c.name).substr(0, 2) + "-" + std::to_string(p);
            const std::string path = dir.File(key + ".JPG");
            ASSERT_TRUE(SparseFile(path, c.size, c.offsets));
            served.push_back(LocalPhoto(key, path, c.size));
        }
        std::deque<FakeLink> readers(static_cast<size_t>(c.readers));
        for (int r = 0; r < c.readers; ++r)
            ASSERT_NE(readers[static_cast<size_t>(r)].Connect("198.51.100." + std::to_string(100 + r)), nullptr);

        // The first answer sizes the shared chunk and the message builder:
        // measured from there, nothing more may be held.
        Ask(readers[0], Key(served[0]), 0, MiB, 1);
        readers[0].sent.clear();
        TrackingAllocator heap;
        u32 ref = 1;
        for (u64 offset : c.offsets)
        {
            for (int r = 0; r < c.readers; ++r)
            {
                FakeLink& reader = readers[static_cast<size_t>(r)];
                gridphoto_t* photo = served[static_cast<size_t>(r % c.photos)];
                Ask(reader, Key(photo), static_cast<u32>(offset), MiB, ++ref);
                ASSERT_EQ(reader.sent.size(), 1u);
                const msg_t* msg = reader.Message(0);
                memory_t data = {nullptr, 0};
                u32 answered = 1;
                ASSERT_TRUE(gridmsg_get(msg, MSGFIELD_TRANSFER_OFFSET, answered) &&
                            gridmsg_get(msg, MSGFIELD_TRANSFER_DATA, data));
                EXPECT_EQ(answered, offset);
                EXPECT_EQ(data.num_bytes, std::min<u64>(MiB, c.size - offset));
                const std::vector<u8> marker = Pattern(16, static_cast<u32>(offset / 4096 + 1));
                ASSERT_GE(data.num_bytes, marker.size());
                EXPECT_EQ(std::vector<u8>(static_cast<const u8*>(data.data), static_cast<const u8*>(data.data) + 16),
                          marker)
                    << "the bytes at the offset asked";
                reader.sent.clear();
            }
        }
        EXPECT_LE(heap.TakePeak(), u64(64) * 1024) << "no file held whole, no chunk per reader";
        EXPECT_EQ(grid.transfer_sources.count, static_cast<u64>(c.readers)) << "each reader recorded, reading on";
        for (FakeLink& reader : readers)
            gridnode_disconnect(reader.node);
        EXPECT_EQ(grid.transfer_sources.count, 0u);
    }
}

// A reader is held to the file it began on: bytes of another file are
// never mixed into its copy. A reader that begins afresh gets the file as
// it is then.
TEST_F(GridServe, AFileChangedOrRemovedUnderAReaderIsRefusedNotServedMixed)
{
    namespace fs = std::filesystem;
    const std::string path = dir.File("LVP_0001.JPG");
    const std::vector<u8> other = Pattern(file.size(), 77);
    struct Case
    {
        const char* name;
        const char* reason;
        std::function<void()> change;
        std::string log_line; // empty: the next chunk is served
        bool readable_after;  // a reader beginning afresh is served
    };
    const Case cases[] = {
        {"unchanged", "the file as it was: read on", [] {}, "", true},
        {"renamed by this node", "a photo renamed keeps its file",
         [&] {
             fs::rename(path, dir.File("RENAMED.JPG"));
             filename_set(photo->local_file, S(dir.File("RENAMED.JPG")));
         },
         "", true},
        {"rewritten in place", "same name and size, other bytes", [&] { WriteFile(path, other); },
         "Photo file changed while being transferred: " + path, true},
        {"replaced", "another file renamed over it",
         [&] {
             WriteFile(dir.File("new.tmp"), other);
             fs::rename(dir.File("new.tmp"), path);
         },
         "Photo file changed while being transferred: " + path, true},
        {"truncated", "the rest of the copy would be missing",
         [&] { fs::resize_file(path, MiB + 100); }, "Photo file changed while being transferred: " + path, true},
        {"grown", "bytes written after the reader began", [&] { fs::resize_file(path, file.size() + 10); },
         "Photo file changed while being transferred: " + path, true},
        {"removed", "nothing left to read", [&] { fs::remove(path); }, "Failed to load photo contents from: " + path,
         false},
    };
    // Each change in a serving period of its own: the cases together ask
    // more than a period serves (GRID_TRANSFER_SERVE_BYTES), which would
    // make a late one wait when the run is quick.
    ptpsim::TestClock clock;
    u32 ref = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        clock.advance_us(GRID_TRANSFER_SERVE_PERIOD_TICKS + 1);
        // Saved a while ago, as a photo being served is: the file system
        // stamps times in steps of a few milliseconds, and a rewrite within
        // the step of the file's own last write would bear the same times.
        ASSERT_TRUE(WriteFile(path, file));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        filename_set(photo->local_file, S(path));
        first.sent.clear();
        log.Clear();
        Ask(first, "0b7c-1", 0, MiB, ++ref);
        ASSERT_EQ(Last(first).bytes, Slice(0, MiB));
        c.change();
        Ask(first, "0b7c-1", MiB, MiB, ++ref);
        const Chunk next = Last(first);
        ASSERT_TRUE(next.ok);
        EXPECT_EQ(next.served, c.log_line.empty());
        EXPECT_EQ(next.ref, ref);
        if (c.log_line.empty())
        {
            EXPECT_EQ(next.offset, MiB);
            EXPECT_EQ(next.bytes, Slice(MiB, MiB));
            EXPECT_EQ(grid.transfer_sources.count, 1u);
        }
        else
        {
            // The empty chunk at offset 0 ends the reader's transfer.
            EXPECT_EQ(next.offset, 0u);
            EXPECT_TRUE(next.bytes.empty());
            EXPECT_TRUE(log.Contains(c.log_line)) << c.log_line;
            EXPECT_EQ(grid.transfer_sources.count, 0u) << "the reader is let go";
        }
        // Beginning afresh, a reader gets the file as it is now.
        gridtransfer_release_sources(first.node);
        Ask(first, "0b7c-1", 0, MiB, ++ref);
        const Chunk again = Last(first);
        EXPECT_EQ(!again.bytes.empty(), c.readable_after);
        gridtransfer_release_sources(first.node);
        fs::remove(dir.File("RENAMED.JPG"));
    }
}

// A node that asks to synchronise has linked anew: what it was reading here
// is let go (it starts again from the first byte).
TEST_F(GridServe, AReaderThatAsksToSynchroniseIsLetGo)
{
    Ask(first, "0b7c-1", 0, MiB, 1);
    Ask(second, "0b7c-1", 0, MiB, 1);
    ASSERT_EQ(grid.transfer_sources.count, 2u);
    const std::vector<u8> bytes = Golden::Message(
        MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_REQUEST, 0,
        {Str(MSGFIELD_NETWORK_ADDRESS, "198.51.100.30"), Bool(MSGFIELD_NODE_SYNC_LOCAL, true)}, 9);
    const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
    FromRemote(first.node, [&] { gridmsg_handle(first.node, msg); });
    EXPECT_EQ(grid.transfer_sources.count, 1u) << "the other reader reads on";
    EXPECT_TRUE(log.Contains("Released 1 photo transfers of node: 198.51.100.30"));
}

namespace
{
// A computer that asks for chunks without pause is served at most
// GRID_TRANSFER_SERVE_BYTES a period: its further requests wait for the next
// period in the order they came (GRID_TRANSFER_SERVE_WAITING of them), the
// rest are refused with one line a period, and another computer is served
// meanwhile as always. What waits is dropped with the asker's link.
TEST_F(GridServe, AComputerAskingWithoutPauseIsServedItsPeriodsBytesAndNoMore)
{
    ptpsim::TestClock clock;
    const u32 per_period = static_cast<u32>(GRID_TRANSFER_SERVE_BYTES / MiB);
    const u32 asked = per_period + static_cast<u32>(GRID_TRANSFER_SERVE_WAITING) + 24;
    for (u32 i = 0; i < asked; ++i)
        Ask(first, "0b7c-1", (i % 2) * MiB, MiB, i + 1);
    // Answered at once: the period's chunks, then one refusal a request past
    // those that wait.
    ASSERT_EQ(first.sent.size(), per_period + 24u);
    for (u32 i = 0; i < first.sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        const msg_t* msg = first.Message(i);
        bool served = false;
        ASSERT_TRUE(gridmsg_get(msg, MSGFIELD_RESULT, served));
        EXPECT_EQ(served, i < per_period);
        EXPECT_EQ(msg->ref_num, i < per_period ? i + 1 : per_period + GRID_TRANSFER_SERVE_WAITING + (i - per_period) + 1);
    }
    EXPECT_EQ(log.Count("Refusing photo chunk requests of node 198.51.100.30"), 1u) << "one line a period";
    // Another computer is served meanwhile.
    Ask(second, "0b7c-1", 0, MiB, 7);
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_TRUE(Last(second).served);
    // The ticks within the period serve nothing more; each later period
    // serves its share of what waited, in the order it came.
    const auto chunks = [&] {
        std::vector<u32> refs;
        for (size_t i = 0; i < first.sent.size(); ++i)
            if (first.Message(i)->field == MSGFIELD_TRANSFER_PHOTO_MSG)
                refs.push_back(first.Message(i)->ref_num);
        return refs;
    };
    first.sent.clear();
    grid_update();
    EXPECT_EQ(chunks().size(), 0u);
    u32 next_ref = per_period + 1;
    for (u32 period = 0; next_ref <= per_period + GRID_TRANSFER_SERVE_WAITING; ++period)
    {
        SCOPED_TRACE("period " + std::to_string(period));
        ASSERT_LT(period, 10u);
        clock.advance_us(GRID_TRANSFER_SERVE_PERIOD_TICKS + 1);
        first.sent.clear();
        grid_update();
        grid_update();
        const std::vector<u32> refs = chunks();
        ASSERT_LE(refs.size(), per_period);
        ASSERT_GE(refs.size(), 1u);
        for (u32 ref : refs)
            EXPECT_EQ(ref, next_ref++);
    }
    EXPECT_EQ(first.node->serve_waiting, 0u);
    EXPECT_EQ(grid.transfer_waiting.count, 0u);
    // What waits when the link drops is never answered.
    clock.advance_us(GRID_TRANSFER_SERVE_PERIOD_TICKS + 1);
    for (u32 i = 0; i < per_period + 3; ++i)
        Ask(first, "0b7c-1", 0, MiB, 1000 + i);
    EXPECT_EQ(grid.transfer_waiting.count, 3u);
    gridnode_disconnect(first.node);
    EXPECT_EQ(grid.transfer_waiting.count, 0u);
    EXPECT_EQ(first.node->serve_waiting, 0u);
}
} // namespace
