// Photo transfer between nodes, owner side: this node answers chunk
// requests for one of its own photos from linked fake nodes, whose send
// callbacks keep the answers. The requests are written by the independent
// test encoder, as another computer would send them.
#include "grid_transfer_owner.h"

#include "support/support_temp_dir.h"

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
        // Whatever was still being read is let go with the links.
        EXPECT_EQ(photo->transfer_source.buffer.num_bytes, 0u);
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
        bool ok = false;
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
        bool result = false;
        chunk.ok = msg_validate(msg) && msg->type == MSG_TYPE_RESPONSE && msg->field == MSGFIELD_TRANSFER_PHOTO_MSG &&
                   gridmsg_get(msg, MSGFIELD_RESULT, result) && result && gridmsg_get(msg, MSGFIELD_PHOTO_KEY, key) &&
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
        EXPECT_EQ(chunk.ref, ref); // the request's own number
        EXPECT_EQ(chunk.offset, c.answered_offset);
        EXPECT_EQ(chunk.bytes, Slice(c.answered_offset, c.answered_length));
        EXPECT_EQ(photo->transfer_source.buffer.num_bytes, c.held_after ? file.size() : 0u);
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
        EXPECT_EQ(chunk.ref, 7u);
        EXPECT_TRUE(log.Contains(c.log_line)) << c.log_line;
        EXPECT_TRUE(log.Contains("Failed to handle photo transfer request"));
        EXPECT_EQ(grid.transfer_sources.count, 0u);
        EXPECT_EQ(photo->transfer_source.buffer.num_bytes, 0u);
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
    EXPECT_EQ(photo->transfer_source.buffer.num_bytes, file.size());
    EXPECT_TRUE(log.Contains("Released 1 photo transfers of node: 198.51.100.30"));

    // The second reads on to the end: the file goes with the empty chunk.
    for (u32 offset = MiB; offset < file.size(); offset += MiB)
        Ask(second, "0b7c-1", offset, MiB, 2);
    Ask(second, "0b7c-1", static_cast<u32>(file.size()), MiB, 3);
    EXPECT_TRUE(Last(second).bytes.empty());
    EXPECT_EQ(photo->transfer_source.buffer.num_bytes, 0u);
    EXPECT_EQ(grid.transfer_sources.count, 0u);

    // A reader that goes away half way frees the file at once.
    Ask(second, "0b7c-1", 0, MiB, 4);
    EXPECT_EQ(photo->transfer_source.buffer.num_bytes, file.size());
    gridtransfer_reset_pending(second.node);
    EXPECT_EQ(photo->transfer_source.buffer.num_bytes, 0u);
    EXPECT_EQ(grid.transfer_sources.count, 0u);
}
} // namespace
