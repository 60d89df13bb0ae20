// The in-process message format: how the encoder lays out each kind of field
// and chains them, growth of its buffer (with and without memory), finding
// fields, refusing damaged chains without reading past the message, and the
// printed form.
#include "orvo/core/core_location.h"
#include "orvo/core/core_message_encoder.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
// Each test gets a log capture and an encoder initialised in SetUp; the capture lets tests look
// for the lines that failures log.
struct Encoder : ::testing::Test
{
    lumivane_test::LogCapture log;
    MessageEncoder encoder;
    void SetUp() override { ASSERT_TRUE(encoder.Initialise()); }

    // Offsets of every field in chain order, following next from byte 16.
    std::vector<u32> Chain(const Message& message)
    {
        // Offsets are measured from the start of the message, so the first field reports 16.
        std::vector<u32> offsets;
        const MessageField* field = nullptr;
        // A message no longer than its header has no fields, and reading one at byte 16 would run
        // past it.
        if (message.GetNumBytes() <= MESSAGE_HEADER_SIZE)
            return offsets;
        message.FindField(-12345, field); // walks to the last field
        field = reinterpret_cast<const MessageField*>(message.GetData() + MESSAGE_HEADER_SIZE);
        // The do-while records the current field before asking for the next, so a single-field
        // message still yields one offset; the loop ends when GetNext returns false at the last
        // field.
        do
            offsets.push_back(static_cast<u32>(reinterpret_cast<const u8*>(field) - message.GetData()));
        while (message.GetNext(field));
        return offsets;
    }
};

TEST_F(Encoder, EachFieldKindHasItsTypeSizeCountPaddingAndValue)
{
    struct Record
    {
        u16 a;
        u8 b[4];
    };
    const Record records[3] = {{1, {2, 3, 4, 5}}, {6, {7, 8, 9, 10}}, {11, {12, 13, 14, 15}}};
    char mutable_text[] = "mutable";
    struct Case
    {
        const char* name;
        std::function<bool(MessageEncoder&)> add;
        i16 type;
        u16 elementSize;
        u32 count;
        // A field takes a 16-byte header plus its payload rounded up to 16. "abc" with its zero is
        // 4 bytes, so 16 + 16 = 32; 17 characters give 16 + 32 = 48; three 6-byte records, 18
        // bytes, give 16 + 32 = 48; no payload gives 16.
        u32 takes; // bytes the field adds to the message
        std::vector<u8> payload;
    };
    auto bytes_of = [](const void* data, size_t n)
    {
        const u8* p = static_cast<const u8*>(data);
        return std::vector<u8>(p, p + n);
    };
    // These values are named locals so that bytes_of can take their address for the expected
    // payloads.
    i32 minus_seven = -7, one = 1, zero = 0;
    float pi = 3.25f;
    const Case cases[] = {
        {"int", [](MessageEncoder& e) { return e.AddField(1, -7); }, MESSAGEFIELD_INT, 4, 1, 32,
         bytes_of(&minus_seven, 4)},
        {"bool true is 1", [](MessageEncoder& e) { return e.AddField(1, true); }, MESSAGEFIELD_BOOL, 4, 1, 32,
         bytes_of(&one, 4)},
        {"bool false is 0", [](MessageEncoder& e) { return e.AddField(1, false); }, MESSAGEFIELD_BOOL, 4, 1, 32,
         bytes_of(&zero, 4)},
        {"float", [](MessageEncoder& e) { return e.AddField(1, 3.25f); }, MESSAGEFIELD_FLOAT, 4, 1, 32,
         bytes_of(&pi, 4)},
        {"string keeps its zero", [](MessageEncoder& e) { return e.AddField(1, "abc"); }, MESSAGEFIELD_STRING, 1, 4, 32,
         bytes_of("abc", 4)},
        {"empty string is count 1 in 32 bytes", [](MessageEncoder& e) { return e.AddField(1, ""); },
         MESSAGEFIELD_STRING, 1, 1, 32, bytes_of("", 1)},
        {"null text is the empty string",
         [](MessageEncoder& e) { return e.AddField(1, static_cast<const char*>(nullptr)); }, MESSAGEFIELD_STRING, 1, 1,
         32, bytes_of("", 1)},
        {"non-const text is a string", [&](MessageEncoder& e) { return e.AddField(1, mutable_text); },
         MESSAGEFIELD_STRING, 1, 8, 32, bytes_of("mutable", 8)},
        {"16 characters pad to the next 16", [](MessageEncoder& e) { return e.AddField(1, "0123456789abcdef"); },
         MESSAGEFIELD_STRING, 1, 17, 48, bytes_of("0123456789abcdef", 17)},
        {"records keep their element size",
         [&](MessageEncoder& e) { return e.AddField(1, records, 3, sizeof(Record)); }, MESSAGEFIELD_DATA,
         sizeof(Record), 3, 16 + 32, bytes_of(records, sizeof(records))},
        {"bytes by default", [](MessageEncoder& e) { return e.AddField(1, "xyz", 3); }, MESSAGEFIELD_DATA, 1, 3, 32,
         bytes_of("xyz", 3)},
        {"no data takes the header only",
         [](MessageEncoder& e) { return e.AddField(1, nullptr, 0, 8); },
         MESSAGEFIELD_DATA,
         8,
         0,
         16,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(encoder.Begin());
        // A leftover of an earlier, longer message must not show in the padding.
        ASSERT_TRUE(encoder.AddField(1, "the quick brown fox jumps over the lazy dog"));
        // The second Begin restarts the message over the storage that the long string just filled.
        ASSERT_TRUE(encoder.Begin());
        ASSERT_TRUE(c.add(encoder));
        Message message = encoder.End();
        ASSERT_FALSE(message.IsNull());
        // The whole message is the 16-byte header plus its one field.
        EXPECT_EQ(message.GetNumBytes(), MESSAGE_HEADER_SIZE + c.takes);
        const MessageField* field = nullptr;
        ASSERT_TRUE(message.FindField(1, field));
        // The first field sits right after the header, at offset 16.
        EXPECT_EQ(reinterpret_cast<const u8*>(field) - message.GetData(), 16);
        EXPECT_EQ(field->type, c.type);
        EXPECT_EQ(field->elementSize, c.elementSize);
        EXPECT_EQ(field->count, c.count);
        // A next of 0 marks the last field in the chain.
        EXPECT_EQ(field->next, 0u);
        EXPECT_EQ(std::vector<u8>(field->GetData(), field->GetData() + field->GetNumBytes()), c.payload);
        // Padding runs from the end of the payload to the end of the field's space; for "abc" that
        // is payload bytes 4 to 15.
        for (u32 i = static_cast<u32>(c.payload.size()); i < c.takes - 16; ++i)
            EXPECT_EQ(field->GetData()[i], 0) << "padding byte " << i;
    }
}

TEST_F(Encoder, BeginWritesAZeroHeaderAndEndItsSize)
{
    // Begin on its own gives a message that is only the header, with every header field zero
    // except numBytes.
    ASSERT_TRUE(encoder.Begin());
    Message message = encoder.End();
    ASSERT_FALSE(message.IsNull());
    const MessageHeader& header = *message.GetHeader();
    EXPECT_EQ(header.numBytes, 16u);
    EXPECT_EQ(header.refNum, 0u);
    EXPECT_EQ(header.srcId, 0);
    EXPECT_EQ(header.dstId, 0);
    EXPECT_EQ(header.messageType, MESSAGETYPE_UNKNOWN);
    EXPECT_EQ(header.flags, 0);
    // Exactly 16 bytes: no fields at all.
    const MessageField* field = nullptr;
    // With no fields, FindField returns false and leaves field null, unlike a miss in a non-empty
    // message, which leaves it on the last field.
    EXPECT_FALSE(message.FindField(0, field));
    EXPECT_EQ(field, nullptr);
}

TEST_F(Encoder, FieldsChainInOrderAndTheFirstMatchingIdIsFound)
{
    ASSERT_TRUE(encoder.Begin());
    ASSERT_TRUE(encoder.AddField(5, 1));
    ASSERT_TRUE(encoder.AddField(6, "six"));
    ASSERT_TRUE(encoder.AddField(5, 2)); // a repeated id: the first one wins
    ASSERT_TRUE(encoder.AddField(7, 7.5f));
    Message message = encoder.End();
    // Each field here takes 32 bytes (a 4-byte int, "six" with its zero, a 4-byte float, each
    // padded to 16 after the 16-byte header), so the fields sit at 16, 48, 80 and 112 and the
    // message ends at 144.
    EXPECT_EQ(Chain(message), (std::vector<u32>{16, 48, 80, 112}));
    EXPECT_EQ(message.GetNumBytes(), 144u);

    const MessageField* field = nullptr;
    ASSERT_TRUE(message.FindField(5, field));
    i32 value;
    // memcpy reads the value without relying on the payload address being aligned for i32.
    std::memcpy(&value, field->GetData(), 4);
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(message.FindField(7, field));
    EXPECT_EQ(field->type, MESSAGEFIELD_FLOAT);
    // Not found: false, and the field stands on the last one of the chain.
    ASSERT_FALSE(message.FindField(8, field));
    EXPECT_EQ(reinterpret_cast<const u8*>(field) - message.GetData(), 112);
    // GetNext from the last field returns false.
    EXPECT_FALSE(message.GetNext(field));
}

TEST_F(Encoder, AllocateFieldHandsOutTheZeroedPayloadForTheCaller)
{
    ASSERT_TRUE(encoder.Begin());
    ASSERT_TRUE(encoder.AddField(1, 10));
    MessageField* field = nullptr;
    // Five 4-byte elements make 20 payload bytes, which pad to 32, so the field takes 16 + 32 =
    // 48; it comes back zero-filled for the caller to write.
    ASSERT_TRUE(encoder.AllocateField(field, 2, MESSAGEFIELD_DATA, 4, 5));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->id, 2);
    EXPECT_EQ(field->count, 5u);
    for (u32 i = 0; i < 20; ++i)
        EXPECT_EQ(field->GetData()[i], 0);
    const i32 values[5] = {9, 8, 7, 6, 5};
    std::memcpy(field->GetData(), values, sizeof(values));
    ASSERT_TRUE(encoder.AddField(3, 30));
    Message message = encoder.End();

    const MessageField* found = nullptr;
    ASSERT_TRUE(message.FindField(2, found));
    EXPECT_EQ(std::memcmp(found->GetData(), values, sizeof(values)), 0);
    ASSERT_TRUE(message.FindField(3, found));
    // Header 16, field 1 32, the allocated field 16 + 32, field 3 32: 128 bytes in all.
    EXPECT_EQ(message.GetNumBytes(), 16u + 32u + 16u + 32u + 32u);
}

TEST_F(Encoder, GrowsToTwiceItsCapacityPlusTheRequestKeepingEveryField)
{
    ASSERT_TRUE(encoder.Begin());
    ASSERT_TRUE(encoder.AddField(1, "before"));
    const u32 capacity = encoder.GetCapacity();
    // After Begin and one small field, the encoder still has its initial capacity.
    EXPECT_EQ(capacity, MESSAGEENCODER_INITIAL_CAPACITY);
    std::vector<u8> blob(capacity, 0xAB);
    ASSERT_TRUE(encoder.AddField(2, blob.data(), static_cast<u32>(blob.size())));
    // The blob field needs 16 + capacity bytes, and the new capacity is twice the old plus that
    // request: 3 × capacity + 16.
    EXPECT_EQ(encoder.GetCapacity(), 16u + capacity + 2u * capacity);
    ASSERT_TRUE(encoder.AddField(3, "after"));
    Message message = encoder.End();

    const MessageField* field = nullptr;
    ASSERT_TRUE(message.FindField(1, field));
    EXPECT_STREQ(reinterpret_cast<const char*>(field->GetData()), "before");
    ASSERT_TRUE(message.FindField(2, field));
    EXPECT_EQ(std::vector<u8>(field->GetData(), field->GetData() + field->GetNumBytes()), blob);
    ASSERT_TRUE(message.FindField(3, field));
    EXPECT_STREQ(reinterpret_cast<const char*>(field->GetData()), "after");
}

TEST_F(Encoder, AFailedGrowthLosesTheFieldButKeepsTheMessageSoFar)
{
    ASSERT_TRUE(encoder.Begin());
    ASSERT_TRUE(encoder.AddField(1, 11));
    std::vector<u8> blob(MESSAGEENCODER_INITIAL_CAPACITY, 1);
    {
        lumivane_test::FailingAllocator failing;
        // The blob does not fit without growing, and growth fails under the failing allocator, so
        // the add returns false with nothing of field 2 written.
        EXPECT_FALSE(encoder.AddField(2, blob.data(), static_cast<u32>(blob.size())));
        EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));
        // Still room in the old buffer: the next small field goes in.
        EXPECT_TRUE(encoder.AddField(3, 33));
    }
    Message message = encoder.End();
    // Only the header and fields 1 and 3 remain: 16 + 32 + 32 = 80.
    EXPECT_EQ(message.GetNumBytes(), 16u + 32u + 32u);
    const MessageField* field = nullptr;
    EXPECT_TRUE(message.FindField(1, field));
    EXPECT_FALSE(message.FindField(2, field));
    EXPECT_TRUE(message.FindField(3, field));
    // The chain runs from field 1 straight to field 3, which ends it.
    EXPECT_EQ(field->next, 0u);
}

TEST_F(Encoder, RefusesFieldsItCannotEncode)
{
    // Nothing begun: no header to hang a field on, and no message to end.
    MessageEncoder fresh;
    ASSERT_TRUE(fresh.Initialise());
    // An encoder that never called Begin refuses fields, and its End gives a null message.
    EXPECT_FALSE(fresh.AddField(1, 1));
    EXPECT_TRUE(log.Contains("Failed to add message field 1: no message begun"));
    EXPECT_TRUE(fresh.End().IsNull());

    ASSERT_TRUE(encoder.Begin());
    u8 byte = 0;
    // 65536 does not fit the 16-bit elementSize of a field, so the add is refused.
    EXPECT_FALSE(encoder.AddField(2, &byte, 1, 65536));
    EXPECT_TRUE(log.Contains("element size 65536"));
    // A null pointer with 4 × 1 bytes to copy is refused; a null pointer with zero elements is
    // accepted, as the field-kind table shows.
    EXPECT_FALSE(encoder.AddField(3, nullptr, 4, 1));
    EXPECT_TRUE(log.Contains("no data for 4 bytes"));
    // Both refused adds leave the message at its bare 16-byte header.
    EXPECT_EQ(encoder.End().GetNumBytes(), 16u);
}

TEST_F(Encoder, FormattedFieldsAreCutTo2047Characters)
{
    ASSERT_TRUE(encoder.Begin());
    // AddFieldf formats its arguments like printf into a string field.
    ASSERT_TRUE(encoder.AddFieldf(1, "%s-%d", "camera", 12));
    std::string long_text(3000, 'x');
    ASSERT_TRUE(encoder.AddFieldf(2, "%s", long_text.c_str()));
    Message message = encoder.End();
    const MessageField* field = nullptr;
    ASSERT_TRUE(message.FindField(1, field));
    EXPECT_STREQ(reinterpret_cast<const char*>(field->GetData()), "camera-12");
    ASSERT_TRUE(message.FindField(2, field));
    // The 3000 characters are cut to 2047, plus the zero, so count is 2048.
    EXPECT_EQ(field->count, 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field->GetData())), std::string(2047, 'x'));
}

TEST_F(Encoder, ReleaseIsSafeTwiceAndBeginAfterItStillWorks)
{
    // Release runs twice, and the capacity then reads 0.
    encoder.Release();
    encoder.Release();
    EXPECT_EQ(encoder.GetCapacity(), 0u);
    ASSERT_TRUE(encoder.Begin()); // grows from nothing
    ASSERT_TRUE(encoder.AddField(1, 1));
    // Header 16 plus one int field of 32 makes 48.
    EXPECT_EQ(encoder.End().GetNumBytes(), 48u);
}

// Damaged chains: each case spoils one message and the walk must stop at the
// damage, logged, without touching a byte beyond numBytes (ASan watches the
// exact-size copy).
TEST_F(Encoder, DamagedChainsEndTheWalkInsteadOfReadingPastTheMessage)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<u8>&)> spoil;
        bool first_found; // field 1 is still found
        const char* logged;
    };
    auto field_at = [](std::vector<u8>& bytes, u32 offset)
    { return reinterpret_cast<MessageField*>(bytes.data() + offset); };
    // The built message has fields at 16, 48 and 80, 32 bytes each, in 112 bytes, and next is an
    // offset from the message start. Pointing next back at 16, or at the field itself, would loop;
    // 4096 is past 112; 52 lies inside the message but off the 16-byte grid; count 1000 on field 2
    // asks for 4000 payload bytes; elementSize 4000 spoils field 1 itself, so it is no longer
    // found; numBytes 24 leaves no room for the 16-byte field header at 16.
    const Case cases[] = {
        {"next points back to the first field", [&](std::vector<u8>& b) { field_at(b, 48)->next = 16; }, true,
         "points back"},
        {"next points at itself", [&](std::vector<u8>& b) { field_at(b, 16)->next = 16; }, true, "points back"},
        {"next beyond the message", [&](std::vector<u8>& b) { field_at(b, 16)->next = 4096; }, true,
         "lies outside the message"},
        {"next off the 16-byte grid", [&](std::vector<u8>& b) { field_at(b, 16)->next = 52; }, true,
         "lies outside the message"},
        {"payload longer than the message", [&](std::vector<u8>& b) { field_at(b, 48)->count = 1000; }, true,
         "payload past the message"},
        {"first payload longer than the message", [&](std::vector<u8>& b) { field_at(b, 16)->elementSize = 4000; },
         false, "payload past the message"},
        {"numBytes shorter than the first field",
         [&](std::vector<u8>& b)
         {
             reinterpret_cast<MessageHeader*>(b.data())->numBytes = 24;
             b.resize(24);
         },
         false, "lies outside the message"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        ASSERT_TRUE(encoder.Begin());
        ASSERT_TRUE(encoder.AddField(1, 1));
        ASSERT_TRUE(encoder.AddField(2, 2));
        ASSERT_TRUE(encoder.AddField(3, 3));
        Message built = encoder.End();
        // The copy holds exactly numBytes bytes on the heap, so any read past the message leaves
        // the vector's allocation.
        std::vector<u8> bytes(built.GetData(), built.GetData() + built.GetNumBytes());
        c.spoil(bytes);
        // The Message wraps the spoiled copy; the built message's storage is not used again.
        Message message(bytes.data());

        const MessageField* field = nullptr;
        EXPECT_EQ(message.FindField(1, field), c.first_found);
        // Field 3 lies after the damage in every case, so the walk never reaches it.
        EXPECT_FALSE(message.FindField(3, field));
        stringbuffer_t text;
        stringbuffer_initialise(text);
        EXPECT_TRUE(message.Print(text, 0));
        // The printed form must stop at the damage too and show no line for field 3, while Print
        // still returns true.
        EXPECT_EQ(std::string(text.str).find("\n3: 3"), std::string::npos);
        stringbuffer_release(text);
        EXPECT_TRUE(log.Contains(c.logged));
    }
}

struct Printing : Encoder
{
    // Print starts from a buffer that already holds text, so the expected strings also check that
    // Print replaces it; the result takes exactly length bytes.
    std::string Print(const Message& message, u32 indent)
    {
        stringbuffer_t text;
        stringbuffer_initialise(text);
        stringbuffer_set(text, "old text is replaced");
        EXPECT_TRUE(message.Print(text, indent));
        std::string result(text.str, text.length);
        stringbuffer_release(text);
        return result;
    }
};

TEST_F(Printing, HeaderLinesThenOneLinePerFieldWithLocationNamesAndTextsEscaped)
{
    // The returned id is used as the destination, so the printed line shows the registered name.
    u16 camera = Location::GetLocationId("orvo::CameraProcessor", true);
    ASSERT_TRUE(encoder.Begin());
    ASSERT_TRUE(encoder.AddField(0, 19));
    ASSERT_TRUE(encoder.AddField(2, true));
    ASSERT_TRUE(encoder.AddField(29, 1.5f));
    ASSERT_TRUE(encoder.AddField(12, "1/250"));
    // A name with a line break and a forged log line: one field, one line.
    ASSERT_TRUE(encoder.AddField(13, "x\n[03:30:00.000   Camera    Error] forged\t\u202E"));
    const u32 records[3] = {1, 2, 3};
    ASSERT_TRUE(encoder.AddField(4, records, 3, sizeof(u32)));
    MessageField* odd = nullptr;
    // Type 77 is none of the field kinds, so it prints no line, though it still takes its 32
    // bytes.
    ASSERT_TRUE(encoder.AllocateField(odd, 9, 77, 1, 4)); // unknown type: no line
    Message message = encoder.End();
    // The header values are written through GetHeader after End, directly into the finished
    // message.
    MessageHeader& header = *message.GetHeader();
    header.refNum = 3;
    header.srcId = 0;
    header.dstId = camera;
    header.messageType = MESSAGETYPE_REQUEST;
    header.flags = 0x1f;

    // 272 = 16 for the header, 32 each for the int, bool, float, "1/250", the records and the
    // unknown-type field, and 64 for the long text. srcId 0 prints BROADCAST, the bool prints true
    // and the float prints six decimals. The text's line break, tab and last character print as
    // escapes, so the field stays on one line. The records show their byte count, 3 × 4 = 12, and
    // the last line has no newline.
    EXPECT_EQ(Print(message, 2), std::string("  numBytes:    272\n"
                                 "  refNum:      3\n"
                                 "  srcId:       0 - BROADCAST\n"
                                 "  dstId:       " + std::to_string(camera) + " - orvo::CameraProcessor\n"
                                 "  messageType: Request\n"
                                 "  flags:       0x1f\n"
                                 "  0: 19\n"
                                 "  2: true\n"
                                 "  29: 1.500000\n"
                                 "  12: 1/250\n"
                                 "  13: x\\n[03:30:00.000   Camera    Error] forged\\t\\u202e\n"
                                 "  4: 12 bytes data"));
}

TEST_F(Printing, BareHeaderUnknownNamesCappedIndentAndUnterminatedText)
{
    Location::GetLocationId("Printing::Test", false); // the registry holds "BROADCAST" from here on
    ASSERT_TRUE(encoder.Begin());
    Message bare = encoder.End();
    // An id that was never registered prints an empty name after the dash, and type 9 prints
    // Unknown.
    bare.GetHeader()->dstId = 999; // never registered
    bare.GetHeader()->messageType = 9;
    const std::string pad(16, ' ');
    // An indent of 40 is capped at 16 spaces on every line.
    EXPECT_EQ(Print(bare, 40), pad + "numBytes:    16\n" + pad + "refNum:      0\n" + pad +
                                   "srcId:       0 - BROADCAST\n" + pad + "dstId:       999 - \n" + pad +
                                   "messageType: Unknown\n" + pad + "flags:       0x0");

    // A string field that lost its zero prints its own bytes and stops there.
    ASSERT_TRUE(encoder.Begin());
    MessageField* field = nullptr;
    // Sixteen 1-byte elements, all overwritten with 'z', leave the string with no zero byte.
    ASSERT_TRUE(encoder.AllocateField(field, 3, MESSAGEFIELD_STRING, 1, 16));
    std::memset(field->GetData(), 'z', 16);
    Message message = encoder.End();
    // An exact-size copy, so any search for a terminator past the 16 bytes would leave the
    // allocation.
    std::vector<u8> exact(message.GetData(), message.GetData() + message.GetNumBytes());
    std::string text = Print(Message(exact.data()), 0);
    EXPECT_NE(text.find("\n3: zzzzzzzzzzzzzzzz"), std::string::npos);
    // The last 20 characters are "\n3: " and the 16 bytes, so nothing past the payload was
    // printed.
    EXPECT_EQ(text.substr(text.size() - 20), "\n3: zzzzzzzzzzzzzzzz");
}
} // namespace
