// msgbuilder_t layout (alignment, nesting, growth, failure) and the typed
// field readers, including payloads that do not hold their declared type.
#include "orvo/core/core_msgbuilder.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace orvo;
using lumivane_test::FailingAllocator;
using lumivane_test::LogCapture;

namespace
{
struct MsgBuilder : ::testing::Test
{
    // Collects the log output so tests can search it with Contains for exact failure messages; one
    // test clears it first so older lines cannot match.
    LogCapture capture;
    msgbuilder_t b;
    // One reader helper shared by all reads in a test; each msgdata_helper_get overwrites its type
    // and value, and TearDown releases it.
    msgdata_helper_t h;
    void SetUp() override
    {
        msgbuilder_initialise(b);
        msgdata_helper_initialise(h);
    }
    void TearDown() override
    {
        // Each release runs twice, on both the helper and the builder, so a repeated release is
        // exercised; afterwards the builder must have no buffer and zero capacity.
        msgdata_helper_release(h);
        msgdata_helper_release(h);
        msgbuilder_release(b);
        msgbuilder_release(b); // safe twice
        EXPECT_EQ(b.buffer, nullptr);
        EXPECT_EQ(b.capacity, 0);
    }
    // Views the builder's buffer at a byte offset as a field header, so pointers from msg_next can
    // be compared with hand-computed offsets; the result only holds until the buffer next grows.
    const msgdata_t* at(u64 offset) const { return reinterpret_cast<const msgdata_t*>(b.buffer + offset); }
};

// Every type that has a typed read.
const msgdata_type_t kTypedReads[] = {MSGDATA_TYPE_BOOL,   MSGDATA_TYPE_INT32,      MSGDATA_TYPE_UINT32,
                                      MSGDATA_TYPE_INT64,  MSGDATA_TYPE_UINT64,     MSGDATA_TYPE_FLOAT32,
                                      MSGDATA_TYPE_STRING, MSGDATA_TYPE_STRINGLIST, MSGDATA_TYPE_RAW,
                                      MSGDATA_TYPE_MSG};

// The typed read of a field as the given type.
bool ReadAs(const msgdata_t* data, msgdata_type_t as)
{
    // These are left uninitialised because only the success result of each read is returned.
    bool flag;
    i32 int32;
    u32 uint32;
    i64 int64;
    u64 uint64;
    float real;
    string_t text;
    memory_t raw;
    const msg_t* child;
    // Dispatches on the requested type so every overload of msgdata_get is tried against the same
    // field; kTypedReads lists each case handled here.
    switch (as)
    {
    case MSGDATA_TYPE_BOOL: return msgdata_get(data, flag);
    case MSGDATA_TYPE_INT32: return msgdata_get(data, int32);
    case MSGDATA_TYPE_UINT32: return msgdata_get(data, uint32);
    case MSGDATA_TYPE_INT64: return msgdata_get(data, int64);
    case MSGDATA_TYPE_UINT64: return msgdata_get(data, uint64);
    case MSGDATA_TYPE_FLOAT32: return msgdata_get(data, real);
    case MSGDATA_TYPE_STRING: return msgdata_get(data, text);
    case MSGDATA_TYPE_STRINGLIST:
    {
        // The list is initialised before the read and released after it, because a successful read
        // fills it.
        stringarray_t list;
        stringarray_initialise(list);
        const bool ok = msgdata_get(data, list);
        stringarray_release(list);
        return ok;
    }
    case MSGDATA_TYPE_RAW: return msgdata_get(data, raw);
    case MSGDATA_TYPE_MSG: return msgdata_get(data, child);
    // Any type outside the typed reads, such as MSGDATA_TYPE_NONE, reports false.
    default: return false;
    }
}
} // namespace

TEST_F(MsgBuilder, PayloadsAreAlignedByTheirType)
{
    // Layout traced below: the message header takes bytes 0..32 and each field header takes 16
    // bytes. Headers start on 4-byte boundaries, and 8-byte payloads start on 8-byte boundaries.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_BOOL, true));   // header 32, payload 48..49
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 5));     // header 52 (8k+4), payload 68
    // Worked: the int32 payload ends at 72, already a multiple of 8, so the header goes there and
    // its payload at 72 + 16 = 88 needs no gap.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_DATE_TIME, 9ull));   // header 72 (8k), payload 88
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_STRING, string_make("abc"))); // header 96, payload 112..115
    // Worked: the string ends at 116, so this header lands there, and a payload at 132 would only
    // be 4-aligned. It moves on to 136, which gives base_offset 20 and a zeroed gap 132..136.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_PHOTO_FILESIZE, 7ull));            // header 116 (8k+4), payload 136
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, "xy", 2));              // header 144, payload 160..161
    const msg_t* msg = msgbuilder_end(b);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(msg_validate(msg));

    struct Expect
    {
        u64 header;
        i32 field;
        u32 num_bytes;
        u32 base_offset;
        u32 next_offset;
    };
    // base_offset is the payload's distance from its own header, and next_offset is the distance
    // to the next header, 0 on the last field; e.g. 116 + 28 = 144.
    const Expect expected[] = {
        {32, MSGFIELD_TEST_BOOL, 1, 16, 20},     {52, MSGFIELD_TEST_INT32, 4, 16, 20},
        {72, MSGFIELD_DATE_TIME, 8, 16, 24},     {96, MSGFIELD_TEST_STRING, 4, 16, 20},
        {116, MSGFIELD_PHOTO_FILESIZE, 8, 20, 28}, {144, MSGFIELD_TEST_RAW, 2, 16, 0},
    };
    EXPECT_EQ(msg->data_offset, 32u);
    const msgdata_t* data = msg_next(msg, nullptr);
    for (const Expect& e : expected)
    {
        SCOPED_TRACE(e.header);
        ASSERT_EQ(data, at(e.header));
        EXPECT_EQ(data->field, e.field);
        EXPECT_EQ(data->num_bytes, e.num_bytes);
        EXPECT_EQ(data->base_offset, e.base_offset);
        EXPECT_EQ(data->next_offset, e.next_offset);
        // The payload address must be 8-aligned for 8-byte values and 4-aligned otherwise; for the
        // filesize field, 116 + 20 = 136 = 17 × 8.
        EXPECT_EQ((e.header + e.base_offset) % (e.num_bytes == 8 ? 8 : 4), 0u);
        data = msg_next(msg, data);
    }
    // 160 + 2 raw bytes: the size ends at the last payload byte, with no padding after it.
    EXPECT_EQ(msg->num_bytes, 162u);
    EXPECT_EQ(msg->marker, ORVO_MSG_MARKER);
    // The message starts at offset 0 of the buffer, so its first four bytes are the marker.
    EXPECT_EQ(std::memcmp(b.buffer, "orvo", 4), 0);
    // The gaps hold zeros, never stale heap bytes.
    for (u64 i = 49; i < 52; ++i)
        EXPECT_EQ(b.buffer[i], 0) << i;
    // This second range is the 8-alignment gap before the filesize payload.
    for (u64 i = 132; i < 136; ++i)
        EXPECT_EQ(b.buffer[i], 0) << i;
}

// A message's bytes do not depend on the buffer's history: whether the
// room held stale bytes, and whether each field went in by the short path
// or through the reservations (fields that end near the end of the room),
// every gap is zero and every offset the same as in a fresh builder.
TEST_F(MsgBuilder, TheBytesDoNotDependOnWhatTheBufferHeldOrWhereItsRoomEnds)
{
    // No payload byte is 0xFF, so a 0xFF in a message is a stale byte.
    auto build = [](msgbuilder_t& builder, u64 pad) {
        // Reset before each build so one builder can be reused; a finished builder refuses a new
        // begin until reset.
        msgbuilder_reset(builder);
        // The leading raw field of pad bytes shifts every later field, moving where each alignment
        // gap falls and where the message ends relative to the room. Pad 0 gives an empty vector,
        // so a null pointer with size 0 is passed.
        const std::vector<u8> raw(pad, 0x11);
        // The empty middle string still costs its zero byte inside the list payload.
        const char* list[] = {"ISO 100", "", "ISO 200"};
        stringarray_t strings;
        stringarray_initialise(strings);
        for (const char* text : list)
            stringarray_append(strings, string_make(text));
        // The chain stops at the first failing call; the nested msgbuilder_end counts as true when
        // it returns a non-null message.
        const bool ok = msgbuilder_begin(builder, MSGFIELD_TEST_MSG) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_RAW, raw.empty() ? nullptr : raw.data(), pad) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_BOOL, true) &&
                        msgbuilder_add(builder, MSGFIELD_DATE_TIME, 0x0102030405060708ll) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_STRING, string_make("abc")) &&
                        msgbuilder_add(builder, MSGFIELD_PHOTO_FILESIZE, 0x0807060504030201ull) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_STRING, empty_str) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_INT32, 0x01020304) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_FLOAT, 0.5f) &&
                        msgbuilder_begin(builder, MSGFIELD_TEST_CHILD) &&
                        msgbuilder_add(builder, MSGFIELD_TEST_BOOL, false) &&
                        msgbuilder_add(builder, MSGFIELD_DATE_TIME, 42ll) && msgbuilder_end(builder) &&
                        msgbuilder_add(builder, MSGFIELD_CAMERA_PROPERTY_RANGE, strings);
        stringarray_release(strings);
        // If any step failed, the null message yields an empty vector, which the callers treat as
        // failure.
        const msg_t* msg = ok ? msgbuilder_end(builder) : nullptr;
        EXPECT_NE(msg, nullptr);
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        // The bytes are copied out so the result outlives the builder's next reset or its release.
        return msg ? std::vector<u8>(bytes, bytes + msg->num_bytes) : std::vector<u8>();
    };
    // The room a builder has after its first message of this shape.
    ASSERT_FALSE(build(b, 0).empty());
    // Capacity after one build with pad 0; the later pad ranges are set relative to it.
    const u64 room = u64(b.capacity);
    // Built again in the same builder after the reset inside build; shape is the size of the pad-0
    // message.
    const u64 shape = build(b, 0).size();
    // Requiring at least 64 spare bytes keeps room - shape - 40 positive, so the second case's
    // range is valid.
    ASSERT_GT(room, shape + 64);
    struct Case
    {
        const char* name;
        u64 first_pad, last_pad;
    };
    // Worked: if room were 1056 and shape 200, the second case would walk pad 816 to 864. The last
    // fields would then end from about 40 bytes inside the room to about 8 past it, crossing the
    // point where the builder must grow.
    const Case cases[] = {
        {"small messages well inside the room", 0, 12},
        {"the last fields end just before, at and past the end of the room", room - shape - 40, room - shape + 8},
    };
    for (const Case& c : cases)
        for (u64 pad = c.first_pad; pad <= c.last_pad; ++pad)
        {
            SCOPED_TRACE(std::string(c.name) + ", pad " + std::to_string(pad));
            // A fresh builder gives the reference bytes for this pad.
            msgbuilder_t fresh;
            msgbuilder_initialise(fresh);
            const std::vector<u8> expected = build(fresh, pad);
            msgbuilder_release(fresh);

            msgbuilder_t reused;
            msgbuilder_initialise(reused);
            // Built once first so reused owns a buffer; the memset then marks every byte of its
            // capacity, so any 0xFF left after the second build was never written.
            ASSERT_FALSE(build(reused, 0).empty());
            std::memset(reused.buffer, 0xFF, static_cast<size_t>(reused.capacity));
            const std::vector<u8> bytes = build(reused, pad);
            msgbuilder_release(reused);
            // Both builds must match byte for byte, including every offset and gap.
            EXPECT_EQ(bytes, expected);
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), u8(0xFF)), 0);
        }
}

TEST_F(MsgBuilder, NestedMessagesRestoreTheEnclosingOne)
{
    // Offsets traced below: TEST_MSG header at 0..32, and the int32 field header at 32 with
    // payload 48..52.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 1));
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD)); // field 52, nested header 68
    // open_msg is the new nested header's offset, and inside it no field exists yet, so last_field
    // is 0.
    EXPECT_EQ(b.open_msg, 68);
    EXPECT_EQ(b.last_field, 0);
    // While open, the nested header remembers its way back.
    EXPECT_EQ(reinterpret_cast<const msg_t*>(b.buffer + 68)->src_id, 0);
    // src_id holds the enclosing message's offset 0 and dst_id the enclosing last field, the child
    // field header at 52; these are the values end restores below.
    EXPECT_EQ(reinterpret_cast<const msg_t*>(b.buffer + 68)->dst_id, 52);
    // Ending with no fields gives a header-only child of 32 bytes, and the enclosing field's size
    // is set to the same 32.
    const msg_t* empty = msgbuilder_end(b);
    ASSERT_EQ(empty, reinterpret_cast<const msg_t*>(b.buffer + 68));
    EXPECT_EQ(empty->num_bytes, 32u);
    EXPECT_EQ(at(52)->num_bytes, 32u);
    EXPECT_EQ(b.open_msg, 0);
    EXPECT_EQ(b.last_field, 52);

    // The next field header follows the empty child at 68 + 32 = 100, and its nested header sits
    // at 100 + 16 = 116.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD)); // field 100, nested 116
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_STRING, string_make("in")));
    // Worked: the string field header sits at 116 + 32 = 148, with "in" plus its zero in 164..166
    // and one pad byte, so the next header is at 168 and its nested header at 184.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD)); // deeper: field 168, nested 184
    // The deeper header links back to its enclosing nested message at 116, not to the top message.
    EXPECT_EQ(reinterpret_cast<const msg_t*>(b.buffer + 184)->src_id, 116);
    ASSERT_NE(msgbuilder_end(b), nullptr);
    const msg_t* child = msgbuilder_end(b);
    ASSERT_NE(child, nullptr);
    // 32 + 16 + 3 + 1 + 16 + 32 = 100, so this child spans 116..216.
    EXPECT_EQ(child->num_bytes, 32u + 16 + 3 + 1 + 16 + 32); // string padded to 4 before the next header
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_BOOL, false));
    const msg_t* msg = msgbuilder_end(b);
    // Closing the outermost message returns the start of the buffer and leaves no open message and
    // zero depth.
    ASSERT_EQ(msg, reinterpret_cast<const msg_t*>(b.buffer));
    EXPECT_EQ(b.open_msg, 0);
    EXPECT_EQ(b.last_field, 0);
    EXPECT_EQ(b.depth, 0);
    ASSERT_TRUE(msg_validate(msg));

    // Every nested header is left as a plain message: no traces of the links.
    std::vector<const msg_t*> nested;
    // msg_find resumes after the field passed in, so the loop visits each TEST_CHILD field of the
    // top message once; the deeper child lies inside the second one and is not counted.
    for (const msgdata_t* data = msg_find(msg, MSGFIELD_TEST_CHILD, nullptr); data;
         data = msg_find(msg, MSGFIELD_TEST_CHILD, data))
    {
        ASSERT_TRUE(msgdata_helper_get(data, h));
        nested.push_back(h.child);
        // The nested message's own size must equal the size recorded in its field header.
        EXPECT_EQ(h.child->num_bytes, data->num_bytes);
    }
    ASSERT_EQ(nested.size(), 2u);
    for (const msg_t* n : nested)
    {
        EXPECT_EQ(n->src_id, 0);
        EXPECT_EQ(n->dst_id, 0);
        EXPECT_EQ(n->ref_num, 0u);
        EXPECT_EQ(n->flags, 0);
        EXPECT_EQ(n->type, 0);
    }
    EXPECT_EQ(msg->src_id, 0);
    EXPECT_EQ(msg->dst_id, 0);

    // A finished message must be reset before the next one begins.
    capture.Clear();
    // The log line names the field through its text form, TestMsg.
    EXPECT_FALSE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    EXPECT_TRUE(capture.Contains("Failed to begin msg TestMsg: the builder holds a finished msg and was not reset"));
    // end refuses too until the reset; after it, the same buffer yields a new header-only message
    // of 32 bytes.
    EXPECT_EQ(msgbuilder_end(b), nullptr);
    msgbuilder_reset(b);
    EXPECT_TRUE(msgbuilder_begin(b, MSGFIELD_SHOOT_MSG));
    EXPECT_EQ(msgbuilder_end(b)->num_bytes, 32u);
}

TEST_F(MsgBuilder, NestingStopsAtThirtyTwoLevels)
{
    // The outermost begin counts as level 1, so the loop opens levels 2 to 32.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    for (int level = 2; level <= 32; ++level)
        ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD)) << level;
    // A 33rd begin fails and logs, and the 32 open levels stay as they were.
    EXPECT_FALSE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD));
    EXPECT_TRUE(capture.Contains("Failed to begin msg TestChild: nesting deeper than 32 levels"));
    const msg_t* msg = nullptr;
    // Thirty-two ends close every level; the last one returns the outermost message, which must
    // still validate.
    for (int level = 32; level >= 1; --level)
        ASSERT_NE(msg = msgbuilder_end(b), nullptr);
    EXPECT_TRUE(msg_validate(msg));
}

TEST_F(MsgBuilder, BufferGrowsByTwiceItsCapacityPlusTheBytesPlus1024)
{
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    // Growth rule worked for an empty builder: 2 × 0 + 32 (the message header) + 1024 = 1056.
    EXPECT_EQ(b.capacity, 2 * 0 + 32 + 1024);
    // Fill up to where the next field header no longer fits with room to spare.
    std::vector<u8> raw(1056 - 32 - 16 - 16, 0xAB);
    // Worked: 1056 - 32 - 16 - 16 = 992 raw bytes, so the header sits at 32..48 and the payload at
    // 48..1040, leaving exactly one field header of room.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, raw.data(), raw.size()));
    EXPECT_EQ(b.used, 1040);
    EXPECT_EQ(b.capacity, 1056);
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 3)); // 1040 + 16 reaches the capacity
    // Worked: 2 × 1056 + 16 + 1024 = 3152, with 16 as the byte term in this step.
    EXPECT_EQ(b.capacity, 2 * 1056 + 16 + 1024);
    // Large payloads count whole, alignment gaps do not.
    std::vector<u8> big(10000, 1);
    // Captured before the add because the add changes it.
    const i32 capacity = b.capacity;
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, big.data(), big.size()));
    // Here the byte term is the whole 10000-byte payload, e.g. 2 × 3152 + 10000 + 1024 = 17328.
    EXPECT_EQ(b.capacity, 2 * capacity + 10000 + 1024);
    const msg_t* msg = msgbuilder_end(b);
    ASSERT_TRUE(msg_validate(msg));
    // The int32 written just as the buffer grew must still read back as 3.
    const msgdata_t* data = msg_find(msg, MSGFIELD_TEST_INT32, nullptr);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.int32, 3);
}

TEST_F(MsgBuilder, FailedFirstAllocationLeavesAnEmptyBuilder)
{
    {
        // While failing is in scope, allocation fails, as the logged message shows; the scope ends
        // before the next begin.
        FailingAllocator failing;
        EXPECT_FALSE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    }
    // 1056 is 2 × 0 + 32 + 1024, the first growth of an empty builder.
    EXPECT_TRUE(capture.Contains("FATAL ERROR failed to allocate 1056 bytes"));
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_EQ(b.used, 0);
    EXPECT_EQ(b.depth, 0);
    EXPECT_EQ(msgbuilder_end(b), nullptr);
    // After the failure, the same builder starts a message normally.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    EXPECT_TRUE(msg_validate(msgbuilder_end(b)));
}

TEST_F(MsgBuilder, FailedPayloadLeavesNoHalfLinkedHeader)
{
    // A header that fits followed by a payload that does not.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 11));
    // Saved to check that failed adds keep the buffer, and that a later identical build reaches
    // the same used and last_field.
    u8* buffer = b.buffer;
    const i32 used = b.used;
    const i32 last = b.last_field;
    std::vector<u8> big(4000, 3);
    {
        FailingAllocator failing;
        // 4000 bytes exceed the 1056-byte first buffer, so this add needs the allocation that
        // fails.
        EXPECT_FALSE(msgbuilder_add(b, MSGFIELD_TEST_RAW, big.data(), big.size()));
        // The nested begin needs only a field header and a message header and may fit in the spare
        // room; either way the raw add after it fails.
        EXPECT_FALSE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD) && msgbuilder_add(b, MSGFIELD_TEST_RAW, big.data(), big.size()));
    }
    EXPECT_TRUE(capture.Contains("FATAL ERROR failed to allocate"));
    EXPECT_EQ(b.buffer, buffer); // the old buffer and its bytes are kept
    // depth is 2 only when the nested begin succeeded; ending it returns to the top message.
    if (b.depth == 2)
    {
        ASSERT_NE(msgbuilder_end(b), nullptr); // the nested begin fitted in place
    }
    ASSERT_EQ(b.depth, 1);
    // Reset and rebuild the same int32 field, so used and last_field should equal the saved values
    // after the failed add.
    msgbuilder_reset(b);
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 11));
    {
        FailingAllocator failing;
        EXPECT_FALSE(msgbuilder_add(b, MSGFIELD_TEST_RAW, big.data(), big.size()));
    }
    EXPECT_EQ(b.used, used);
    EXPECT_EQ(b.last_field, last);
    // The last good field still ends the chain, so no header without its payload is linked in.
    EXPECT_EQ(at(u64(last))->next_offset, 0u);
    // A later add still works after the failure, giving exactly two fields.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_BOOL, true));
    const msg_t* msg = msgbuilder_end(b);
    ASSERT_TRUE(msg_validate(msg));
    int fields = 0;
    for (const msgdata_t* data = msg_next(msg, nullptr); data; data = msg_next(msg, data))
        ++fields;
    EXPECT_EQ(fields, 2);
}

TEST_F(MsgBuilder, FieldsNeedABegunMessage)
{
    // Without a begin, the add fails and logs, and the builder stays without a buffer.
    EXPECT_FALSE(msgbuilder_add(b, MSGFIELD_TEST_INT32, 1));
    EXPECT_TRUE(capture.Contains("Failed to add msg field TestInt32: no message begun"));
    EXPECT_EQ(msgbuilder_end(b), nullptr);
    EXPECT_EQ(b.buffer, nullptr);
}

TEST_F(MsgBuilder, StringsListsAndRawRoundTripThroughTheReader)
{
    stringarray_t list;
    stringarray_initialise(list);
    for (const char* text : {"one", "", "three"})
        ASSERT_TRUE(stringarray_append(list, string_make(text)));
    stringarray_t none;
    stringarray_initialise(none);
    // string_make(view, 3) takes "abc" out of a longer array, so a zero after it in the stored
    // field can only come from the builder.
    const char view[] = "abcdef"; // a view that is not terminated where it ends

    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_STRING, string_make(view, 3)));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_CAMERA_NAME, empty_str));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_CAMERA_KEYS, list));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_PHOTO_KEYS, none));
    // A null pointer with zero length is accepted as an empty raw field.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, nullptr, 0));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_FLOAT, -2.5f));
    // -(2^40) needs the full 64 bits, and 0xFFFFFFFF on the next line needs the full unsigned 32
    // bits.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_CAMERA_DATE_TIME_OFFSET, -(i64(1) << 40)));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TRANSFER_OFFSET, u32(0xFFFFFFFFu)));
    const msg_t* msg = msgbuilder_end(b);
    ASSERT_TRUE(msg_validate(msg));

    const msgdata_t* data = msg_next(msg, nullptr);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.type, MSGDATA_TYPE_STRING);
    EXPECT_EQ(std::string(h.string.str, h.string.length), "abc");
    // The stored string carries a zero right after its length.
    EXPECT_EQ(h.string.str[h.string.length], 0);

    data = msg_next(msg, data);
    EXPECT_EQ(data->num_bytes, 1u); // the empty string is its zero byte
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.string.length, 0u);

    data = msg_next(msg, data);
    // Worked: "one" plus its zero is 4 bytes, the empty string is its zero at 1, and "three" plus
    // its zero is 6.
    EXPECT_EQ(data->num_bytes, 4u + 1 + 6);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    ASSERT_EQ(h.stringlist.strings.count, 3u);
    EXPECT_STREQ(h.stringlist.strings.data[0].str, "one");
    EXPECT_EQ(h.stringlist.strings.data[1].length, 0u);
    EXPECT_STREQ(h.stringlist.strings.data[2].str, "three");

    data = msg_next(msg, data);
    // An empty list takes no payload bytes, unlike an empty string, which takes one.
    EXPECT_EQ(data->num_bytes, 0u);
    ASSERT_TRUE(msgdata_helper_get(data, h)); // the empty list is refilled, not kept
    EXPECT_EQ(h.stringlist.strings.count, 0u);

    data = msg_next(msg, data);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.raw.num_bytes, 0u);

    data = msg_next(msg, data);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.float32, -2.5f);
    data = msg_next(msg, data);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.int64, -(i64(1) << 40));
    data = msg_next(msg, data);
    ASSERT_TRUE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.uint32, 0xFFFFFFFFu);
    stringarray_release(none);
    stringarray_release(list);
}

TEST_F(MsgBuilder, ArrayFieldsAndCopies)
{
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    array_t<long long> wide;
    // This form reserves 3 elements in the field's payload and points wide at them for the caller
    // to fill; the pointer must be 8-aligned for long long.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, 3, wide));
    ASSERT_EQ(wide.count, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data) % 8, 0u);
    // Written through wide.data before the next add.
    for (u64 i = 0; i < 3; ++i)
        wide.data[i] = -1 - static_cast<long long>(i);
    array_t<bool> flags;
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, 5, flags));
    EXPECT_EQ(flags.count, 5u);
    msg_t* msg = msgbuilder_end(b);
    ASSERT_TRUE(msg_validate(msg));
    // 3 elements × 8 bytes = 24.
    EXPECT_EQ(msg_next(msg, nullptr)->num_bytes, 24u);

    const u32 size = msg->num_bytes;
    // msgbuilder_copy must produce a copy even though the source lies inside the builder's own
    // buffer.
    msg_t* copy = msgbuilder_copy(b, msg); // from the builder's own buffer, which may move
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 4, 0u);
    ASSERT_TRUE(msg_validate(copy));
    // The original still sits at the start of the buffer, so the two must match byte for byte.
    EXPECT_EQ(std::memcmp(copy, b.buffer, size), 0);

    msgbuilder_t other;
    msgbuilder_initialise(other);
    // Another builder copies a message that lies outside its own buffer.
    msg_t* outside = msgbuilder_copy(other, copy);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->num_bytes, size);
    msgbuilder_release(other);

    // The marker is followed by a declared size of 8 in the next byte, less than a 32-byte header,
    // so the copy is refused.
    u8 short_header[32] = {'o', 'r', 'v', 'o', 8};
    EXPECT_EQ(msgbuilder_copy(b, reinterpret_cast<const msg_t*>(short_header)), nullptr);
}

TEST_F(MsgBuilder, ReaderRefusesPayloadsThatDoNotHoldTheDeclaredType)
{
    // Each field is built with bytes that a peer could send under that id.
    u8 child_no_marker[32] = {'x', 'r', 'v', 'o', 32};
    // 33 claims one byte more than the 32 the field holds; the next case's 16 claims less than a
    // header.
    u8 child_too_long[32] = {'o', 'r', 'v', 'o', 33};
    u8 child_too_short[32] = {'o', 'r', 'v', 'o', 16};
    struct Case
    {
        const char* name;
        msgfield_t id;
        std::vector<u8> payload;
        msgdata_type_t type;
    };
    // Each case pairs an id with bytes that do not hold its declared type. The last column is the
    // type the helper must still report, NONE for ids without one.
    const Case cases[] = {
        {"string of size 0", MSGFIELD_FILENAME, {}, MSGDATA_TYPE_STRING},
        {"string without its final zero", MSGFIELD_FILENAME, {'a', 'b', 'c', 'd'}, MSGDATA_TYPE_STRING},
        {"64-bit value in 1 byte", MSGFIELD_DATE_TIME, {1}, MSGDATA_TYPE_UINT64},
        {"64-bit value in 4 bytes", MSGFIELD_CAMERA_DATE_TIME_OFFSET, {1, 2, 3, 4}, MSGDATA_TYPE_INT64},
        {"32-bit value in 3 bytes", MSGFIELD_TEST_INT32, {1, 2, 3}, MSGDATA_TYPE_INT32},
        {"float in 2 bytes", MSGFIELD_TEST_FLOAT, {1, 2}, MSGDATA_TYPE_FLOAT32},
        {"uint32 in 0 bytes", MSGFIELD_TRANSFER_SIZE, {}, MSGDATA_TYPE_UINT32},
        {"bool in 0 bytes", MSGFIELD_RESULT, {}, MSGDATA_TYPE_BOOL},
        {"string list whose last string is open", MSGFIELD_CAMERA_KEYS, {'a', 0, 'b'}, MSGDATA_TYPE_STRINGLIST},
        {"nested message shorter than a header", MSGFIELD_ERROR_MSG, std::vector<u8>(20, 0), MSGDATA_TYPE_MSG},
        {"nested message without the marker", MSGFIELD_ERROR_MSG,
         std::vector<u8>(child_no_marker, child_no_marker + 32), MSGDATA_TYPE_MSG},
        {"nested message longer than its field", MSGFIELD_ERROR_MSG,
         std::vector<u8>(child_too_long, child_too_long + 32), MSGDATA_TYPE_MSG},
        {"nested message shorter than its own header", MSGFIELD_ERROR_MSG,
         std::vector<u8>(child_too_short, child_too_short + 32), MSGDATA_TYPE_MSG},
        {"id 0", MSGFIELD_UNKNOWN, {1, 2, 3, 4}, MSGDATA_TYPE_NONE},
        {"reserved id", MSGFIELD_RESERVED_67, {1, 2, 3, 4}, MSGDATA_TYPE_NONE},
        {"id outside the catalogue", static_cast<msgfield_t>(MSGFIELD_COUNT), {1, 2, 3, 4}, MSGDATA_TYPE_NONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        msgbuilder_reset(b);
        ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
        // This raw form stores the bytes as given under any id, bypassing the typed encoding,
        // which is how malformed payloads reach the reader here.
        ASSERT_TRUE(msgbuilder_add(b, c.id, c.payload.data(), c.payload.size()));
        const msg_t* msg = msgbuilder_end(b);
        // Copied to a heap block of exactly the message's size, so a read
        // past the payload is caught by AddressSanitizer, not hidden in the
        // builder's spare capacity.
        std::vector<u8> exact(reinterpret_cast<const u8*>(msg), reinterpret_cast<const u8*>(msg) + msg->num_bytes);
        const msg_t* copy = reinterpret_cast<const msg_t*>(exact.data());
        // The first field is read from the exact copy, not from the builder's buffer.
        const msgdata_t* data = msg_next(copy, nullptr);
        ASSERT_NE(data, nullptr);
        // The helper fails yet sets its type from the id's declared type and leaves child null.
        EXPECT_FALSE(msgdata_helper_get(data, h));
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.child, nullptr);
        // Every typed read, including the one for the declared type, must refuse these bytes.
        for (msgdata_type_t as : kTypedReads)
            EXPECT_FALSE(ReadAs(data, as)) << "typed read as " << as;
    }
    // A null field is refused by the helper and by every typed read.
    EXPECT_FALSE(msgdata_helper_get(nullptr, h));
    for (msgdata_type_t as : kTypedReads)
        EXPECT_FALSE(ReadAs(nullptr, as)) << "typed read as " << as;
}

// The typed reads take a field only under its declared type and give what
// the helper gives; a refused read leaves the value as it was.
TEST_F(MsgBuilder, TypedReadsTakeOnlyTheDeclaredTypeAndAgreeWithTheHelper)
{
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_BOOL, true));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_INT32, -7));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TRANSFER_SIZE, 4000000000u));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_CAMERA_DATE_TIME_OFFSET, -5000000000ll));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_DATE_TIME, 9000000000ull));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_FLOAT, 1.5f));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_STRING, string_make("text")));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_RAW, "raw", 3));
    stringarray_t keys;
    stringarray_initialise(keys);
    stringarray_append(keys, string_make("a"));
    stringarray_append(keys, string_make(""));
    stringarray_append(keys, string_make("bc"));
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_CAMERA_KEYS, keys));
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_CHILD));
    // The empty child is closed before the outer message; its non-null result counts as true.
    ASSERT_TRUE(msgbuilder_end(b));
    const msg_t* msg = msgbuilder_end(b);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(msg_validate(msg));
    int fields = 0;
    // For each field, the helper's type must be the only typed read that succeeds.
    for (const msgdata_t* data = msg_next(msg, nullptr); data; data = msg_next(msg, data), ++fields)
    {
        SCOPED_TRACE(msgfield_to_str(data->field).str);
        ASSERT_TRUE(msgdata_helper_get(data, h));
        for (msgdata_type_t as : kTypedReads)
            EXPECT_EQ(ReadAs(data, as), as == h.type) << "typed read as " << as;
    }
    // Ten fields: nine values plus the child.
    EXPECT_EQ(fields, 10);

    bool flag = false;
    i32 int32 = 0;
    u32 uint32 = 0;
    i64 int64 = 0;
    u64 uint64 = 0;
    float real = 0;
    string_t text = empty_str;
    memory_t raw = {nullptr, 0};
    const msg_t* child = nullptr;
    // flag starts false, so a true here can only come from the read.
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_BOOL, nullptr), flag) && flag);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_INT32, nullptr), int32));
    EXPECT_EQ(int32, -7);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TRANSFER_SIZE, nullptr), uint32));
    EXPECT_EQ(uint32, 4000000000u);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_CAMERA_DATE_TIME_OFFSET, nullptr), int64));
    EXPECT_EQ(int64, -5000000000ll);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_DATE_TIME, nullptr), uint64));
    EXPECT_EQ(uint64, 9000000000ull);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_FLOAT, nullptr), real));
    EXPECT_EQ(real, 1.5f);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_STRING, nullptr), text));
    EXPECT_EQ(std::string(text.str, text.length), "text");
    EXPECT_EQ(text.str[text.length], 0);
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_RAW, nullptr), raw));
    EXPECT_EQ(std::string(static_cast<const char*>(raw.data), raw.num_bytes), "raw");
    // The child read returns the nested message, whose field holds the id it was begun with.
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_TEST_CHILD, nullptr), child));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->field, MSGFIELD_TEST_CHILD);

    // A list replaces what the array held.
    stringarray_t list;
    stringarray_initialise(list);
    stringarray_append(list, string_make("old"));
    // The array starts with "old"; a successful read leaves exactly the three keys.
    EXPECT_TRUE(msgdata_get(msg_find(msg, MSGFIELD_CAMERA_KEYS, nullptr), list));
    ASSERT_EQ(list.strings.count, 3u);
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(list.strings.data[i].str), std::string(keys.strings.data[i].str)) << i;
    // A string field is not a list, so the read fails and the three keys stay.
    EXPECT_FALSE(msgdata_get(msg_find(msg, MSGFIELD_TEST_STRING, nullptr), list));
    EXPECT_EQ(list.strings.count, 3u);
    stringarray_release(list);
    stringarray_release(keys);

    // Refused: the value keeps what it held.
    int32 = 42;
    // A float field under an int32 read is refused without writing.
    EXPECT_FALSE(msgdata_get(msg_find(msg, MSGFIELD_TEST_FLOAT, nullptr), int32));
    EXPECT_EQ(int32, 42);
    text = string_make("kept");
    EXPECT_FALSE(msgdata_get(msg_find(msg, MSGFIELD_TEST_RAW, nullptr), text));
    EXPECT_EQ(std::string(text.str), "kept");
}

TEST_F(MsgBuilder, ReaderTakesFixedWidthsFromTheDeclaredType)
{
    // An int32 payload read under a uint64 id would be a silent truncation;
    // an int32 under an int32 id after a 64-bit one is fine.
    ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_TEST_MSG));
    // The int literal selects the int32 add, so the stored field does not match the uint64 type
    // declared for this id; the helper fails and still reports UINT64.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_DATE_TIME, 5));
    // A single raw byte of 2 is stored under the bool id.
    ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_TEST_BOOL, std::vector<u8>{2}.data(), 1));
    const msg_t* msg = msgbuilder_end(b);
    const msgdata_t* data = msg_next(msg, nullptr);
    EXPECT_FALSE(msgdata_helper_get(data, h));
    EXPECT_EQ(h.type, MSGDATA_TYPE_UINT64);
    data = msg_next(msg, data);
    ASSERT_TRUE(msgdata_helper_get(data, h)); // any byte other than 0 is true
    EXPECT_TRUE(h.boolean);
}
