// The camera request contract: every builder method decoded field by field
// (for one camera and for all, a name without a camera, the time units), the
// request names, and the checked field readers that refuse what a requester
// must not send (property types outside 0..11, short positions, negative
// shutter states, over-long or broken texts, wrong types and sizes).
#include "orvo/camera/camera_request.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
// One message field as the tests see it: id, type tag, element size, element count and the raw
// payload. The builder test compares all five, so an expected Field must match the encoder's
// layout exactly, byte for byte.
struct Field
{
    i32 id;
    i16 type;
    u32 element_size;
    u32 count;
    // Holds count × element_size bytes; for a text this includes the terminating zero.
    std::vector<u8> bytes;
};

// Builds a single 4-byte MESSAGEFIELD_INT whose payload is the value's in-memory bytes, so it
// matches what the encoder writes on the same machine.
Field Int(i32 id, i32 value)
{
    Field f{id, MESSAGEFIELD_INT, 4, 1, std::vector<u8>(4)};
    std::memcpy(f.bytes.data(), &value, 4);
    return f;
}

Field Bool(i32 id, bool value)
{
    // A bool is expected as Int's 4-byte payload of 1 or 0, with only the type tag changed, so a
    // bool field occupies four bytes.
    Field f = Int(id, value ? 1 : 0);
    f.type = MESSAGEFIELD_BOOL;
    return f;
}

Field Float(i32 id, float value)
{
    // The float's bit pattern is copied, so expected and encoded values are compared exactly, not
    // within a tolerance.
    Field f{id, MESSAGEFIELD_FLOAT, 4, 1, std::vector<u8>(4)};
    std::memcpy(f.bytes.data(), &value, 4);
    return f;
}

Field Text(i32 id, const std::string& text)
{
    // Element size 1 and count equal to the length plus the terminator; for example "Surface" (7
    // characters) gives count 8 and 8 bytes ending in 0.
    Field f{id, MESSAGEFIELD_STRING, 1, static_cast<u32>(text.size() + 1), {}};
    f.bytes.assign(text.begin(), text.end());
    f.bytes.push_back(0);
    return f;
}

Field Data(i32 id, const void* data, u32 count, u32 element_size)
{
    Field f{id, MESSAGEFIELD_DATA, element_size, count, {}};
    const u8* bytes = static_cast<const u8*>(data);
    // The product is taken in size_t; for the position pair {-12, 340} with count 2 and element
    // size 4, this copies 8 bytes.
    f.bytes.assign(bytes, bytes + static_cast<size_t>(count) * element_size);
    return f;
}

// The camera every builder in the first test is constructed with; id 7 and index 2 land in the
// record's id and index members.
const cameraid_t CAMERA = {7, 2};
const photoid_t PHOTO = 11;

Field Camera(const cameraid_t& id = CAMERA)
{
    cameraid_t record;
    // Zeroed first so padding and any members besides id and index are expected as zero bytes in
    // the builder's camera record.
    std::memset(&record, 0, sizeof(record));
    record.id = id.id;
    record.index = id.index;
    return Data(CAMERAFIELD_CAMERA, &record, 1, sizeof(cameraid_t));
}

Field Photo()
{
    // Copies four bytes of PHOTO as a one-element data field under CAMERAFIELD_PHOTO.
    return Data(CAMERAFIELD_PHOTO, &PHOTO, 1, 4);
}

Field All()
{
    // The all-cameras flag, as a true Bool field.
    return Bool(CAMERAFIELD_ALL_CAMERAS, true);
}

// Copies every field of a message, in order, into Field records. It returns an empty list for a
// null message, for one with nothing past its header, or for one without the request field.
std::vector<Field> Decode(const Message& message)
{
    std::vector<Field> fields;
    const MessageField* field = nullptr;
    // A message no bigger than its header carries no fields, so the search is skipped.
    if (message.IsNull() || message.GetNumBytes() <= MESSAGE_HEADER_SIZE)
        return fields;
    // FindField with an id nobody uses walks to the last field; start from
    // the first by asking for field 0, which every request has first.
    if (!message.FindField(CAMERAFIELD_REQUEST, field))
        return fields;
    // A do-while loop, because FindField already left field on the first one; GetNext then
    // advances until it reports no further field.
    do
    {
        Field f{field->id, field->type, field->elementSize, field->count, {}};
        f.bytes.assign(field->GetData(), field->GetData() + field->GetNumBytes());
        fields.push_back(f);
    } while (message.GetNext(field));
    return fields;
}

// One builder case: a label for SCOPED_TRACE, the all-cameras flag passed to the builder's
// constructor, the builder call, and the fields expected in encoding order.
struct BuilderCase
{
    const char* name;
    bool all_cameras;
    std::function<Message(CameraMessageBuilder&)> build;
    std::vector<Field> expected;
};

// Each test gets its own encoder, initialised in SetUp; a failed Initialise stops the test before
// its body runs.
struct CameraRequests : ::testing::Test
{
    lumivane_test::LogCapture log;
    MessageEncoder encoder;
    void SetUp() override { ASSERT_TRUE(encoder.Initialise()); }
};
} // namespace

// Each case calls one method on a fresh builder (photo 11, camera {7, 2}, name "Surface") and
// compares the decoded fields position by position, so field order matters as much as content.
TEST_F(CameraRequests, EveryBuilderMethodDecodesFieldByField)
{
    // The property id held as an i32, so its four bytes can be expected as a one-element data
    // field in the SetProperty case.
    const i32 AP = CameraProperty::Aperture;
    // The expected payload of field 17: two 4-byte elements.
    const i32 position[2] = {-12, 340};
    // Whether a request ends with Camera(), All() or neither depends on the method as well as the
    // flag. MultiShot carries All() even with the flag false. Download and LiveviewRecord with the
    // flag true carry no target. RelinkPhoto to id -1 drops the camera field.
    const BuilderCase cases[] = {
        {"TakePhoto one", false, [](CameraMessageBuilder& b) { return b.TakePhoto(2.5f); },
         {Int(0, 4), Float(29, 2.5f), Text(45, "Surface"), Camera()}},
        {"TakePhoto all", true, [](CameraMessageBuilder& b) { return b.TakePhoto(0.0f); },
         {Int(0, 4), Float(29, 0.0f), Text(45, "Surface"), All()}},
        {"MultiShot", false, [](CameraMessageBuilder& b) { return b.MultiShot(); },
         {Int(0, 4), Text(45, "Surface"), All()}},
        {"Reshoot", false, [](CameraMessageBuilder& b) { return b.Reshoot(1.0f); },
         {Int(0, 5), Camera(), Photo(), Float(29, 1.0f), Text(45, "Surface")}},
        {"Autofocus one", false, [](CameraMessageBuilder& b) { return b.Autofocus(); }, {Int(0, 6), Camera()}},
        {"Autofocus all", true, [](CameraMessageBuilder& b) { return b.Autofocus(); }, {Int(0, 6), All()}},
        {"Connect one", false, [](CameraMessageBuilder& b) { return b.Connect(); }, {Int(0, 2), Camera()}},
        {"Connect all", true, [](CameraMessageBuilder& b) { return b.Connect(); }, {Int(0, 2), All()}},
        {"Disconnect one", false, [](CameraMessageBuilder& b) { return b.Disconnect(); }, {Int(0, 3), Camera()}},
        {"Disconnect all", true, [](CameraMessageBuilder& b) { return b.Disconnect(); }, {Int(0, 3), All()}},
        {"Download", true, [](CameraMessageBuilder& b) { return b.Download(); }, {Int(0, 7), Photo()}},
        {"Rename", false, [](CameraMessageBuilder& b) { return b.Rename(string_make("Holiday.png")); },
         {Int(0, 9), Photo(), Text(44, "Holiday.png")}},
        {"Delete", false, [](CameraMessageBuilder& b) { return b.Delete(); }, {Int(0, 10), Photo()}},
        {"Rollback", false, [](CameraMessageBuilder& b) { return b.Rollback(); }, {Int(0, 26), Photo()}},
        {"RelinkPhoto to a camera", false, [](CameraMessageBuilder& b) { return b.RelinkPhoto(cameraid_t{3, 1}); },
         {Int(0, 29), Photo(), Camera(cameraid_t{3, 1})}},
        {"RelinkPhoto to none", false, [](CameraMessageBuilder& b) { return b.RelinkPhoto(cameraid_t{-1, 0}); },
         {Int(0, 29), Photo()}},
        {"EnableLiveview", false, [](CameraMessageBuilder& b) { return b.EnableLiveview(true); },
         {Int(0, 11), Bool(13, true), Camera()}},
        {"EnableLiveview all", true, [](CameraMessageBuilder& b) { return b.EnableLiveview(false); },
         {Int(0, 11), Bool(13, false), All()}},
        {"LiveviewZoom", false, [](CameraMessageBuilder& b) { return b.EnableLiveviewZoom(true); },
         {Int(0, 12), Bool(14, true), Camera()}},
        {"LiveviewRecord", true, [](CameraMessageBuilder& b) { return b.EnableLiveviewRecord(true); },
         {Int(0, 13), Bool(15, true)}},
        {"LiveviewFocus", false, [](CameraMessageBuilder& b) { return b.FocusLiveview(-3); },
         {Int(0, 14), Int(16, -3), Camera()}},
        // The position always names the builder's camera, even for all.
        {"LiveviewPosition", true, [](CameraMessageBuilder& b) { return b.PositionLiveview(-12, 340); },
         {Int(0, 15), Data(17, position, 2, 4), Camera()}},
        {"LiveviewFPS", false, [](CameraMessageBuilder& b) { return b.SetLiveviewFPS(-1, 15); },
         {Int(0, 16), Int(19, -1), Int(20, 15), Camera()}},
        {"EnableDof", true, [](CameraMessageBuilder& b) { return b.EnableDof(true); },
         {Int(0, 17), Bool(21, true), All()}},
        {"EnableVideo", false, [](CameraMessageBuilder& b) { return b.EnableVideo(true); },
         {Int(0, 18), Bool(22, true), Camera()}},
        {"SetProperty", false,
         [](CameraMessageBuilder& b) { return b.SetProperty(CameraProperty::Aperture, string_make("f/5.6")); },
         {Int(0, 19), Data(8, &AP, 1, 4), Text(12, "f/5.6"), Camera()}},
        // SetName never writes field 42.
        {"SetName", true,
         [](CameraMessageBuilder& b) {
             // The three texts go to fields 43, 50 and 46 in that order, followed by the camera,
             // even though this builder targets all cameras.
             return b.SetName(string_make("Left"), string_make("Rig A"), string_make("0042"));
         },
         {Int(0, 20), Text(43, "Left"), Text(50, "Rig A"), Text(46, "0042"), Camera()}},
        {"SetSequenceNum", false, [](CameraMessageBuilder& b) { return b.SetSequenceNum(42); },
         {Int(0, 22), Int(23, 42)}},
        {"SetBatchNum", false, [](CameraMessageBuilder& b) { return b.SetBatchNum(5); }, {Int(0, 23), Int(24, 5)}},
        {"SetTime", false, [](CameraMessageBuilder& b) { return b.SetTime(5, TIMEUNIT_SECONDS); },
         {Int(0, 25), Int(47, 5000)}},
        {"SetShutterButton", false, [](CameraMessageBuilder& b) { return b.SetShutterButton(2); },
         {Int(0, 28), Int(49, 2), Camera()}},
        {"SetShutterButton all", true, [](CameraMessageBuilder& b) { return b.SetShutterButton(0); },
         {Int(0, 28), Int(49, 0), All()}},
        {"SetOptions", false,
         [](CameraMessageBuilder& b) {
             // The seventeen arguments fill fields 25 to 41 in order, skipping 29, which is
             // TakePhoto's float field. The int 3 goes to 28, and no camera or all-cameras field
             // follows.
             return b.SetOptions(string_make("/photos"), string_make("/backup"), string_make("/lv"), 3,
                                 string_make("LVP_[S4]"), string_make("LVP_.*"), string_make("A"), string_make("U"),
                                 string_make("Z"), true, false, true, false, true, string_make("Both"),
                                 string_make("AF-S"));
         },
         {Int(0, 21), Text(25, "/photos"), Text(26, "/backup"), Text(27, "/lv"), Int(28, 3), Text(30, "LVP_[S4]"),
          Text(31, "LVP_.*"), Text(32, "A"), Text(33, "U"), Text(34, "Z"), Bool(35, true), Bool(36, false),
          Bool(37, true), Bool(38, false), Bool(39, true), Text(40, "Both"), Text(41, "AF-S")}},
    };
    for (const BuilderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh builder for each case, so no state carries from one request to the next.
        CameraMessageBuilder builder(&encoder, PHOTO, CAMERA, string_make("Surface"), c.all_cameras);
        Message message = c.build(builder);
        // An ASSERT here returns from the test, so the cases after a null message are not run.
        ASSERT_FALSE(message.IsNull());
        const std::vector<Field> fields = Decode(message);
        // Stops before the loop below indexes expected by the decoded fields' positions.
        ASSERT_EQ(fields.size(), c.expected.size());
        for (size_t i = 0; i < fields.size(); ++i)
        {
            // Traces the field position, so a failure names which field differs.
            SCOPED_TRACE(i);
            EXPECT_EQ(fields[i].id, c.expected[i].id);
            EXPECT_EQ(fields[i].type, c.expected[i].type);
            EXPECT_EQ(fields[i].element_size, c.expected[i].element_size);
            EXPECT_EQ(fields[i].count, c.expected[i].count);
            EXPECT_EQ(fields[i].bytes, c.expected[i].bytes);
        }
    }
}

TEST_F(CameraRequests, NameWithoutCameraCarriesNoTarget)
{
    // No photo, no camera (id -1) and an empty name: SetName then carries only the request field
    // and its three texts, with neither a camera nor the all-cameras flag.
    CameraMessageBuilder builder(&encoder, -1, cameraid_t{-1, 0}, empty_str, false);
    const std::vector<Field> fields =
        Decode(builder.SetName(string_make("Cam"), string_make("G"), string_make("S")));
    std::vector<i32> ids;
    for (const Field& f : fields)
        ids.push_back(f.id);
    // The extra parentheses keep the braced list's commas from splitting the macro arguments.
    EXPECT_EQ(ids, (std::vector<i32>{0, 43, 50, 46}));
}

// ToMilliseconds is checked directly and through SetTime; both must agree on whether the value
// fits.
TEST_F(CameraRequests, TimeUnitsBecomeWholeMillisecondsOrNoneWhenTheyDoNotFit)
{
    struct Case
    {
        const char* why;
        // A long long, so cases can lie beyond 32 bits and beyond what a product in 64 bits can
        // hold.
        long long value;
        timeunit_t unit;
        bool fits;
        // Expected even when refused: ms is then 0, and an unknown unit also yields 0 while
        // reporting that it fits.
        i32 ms;
    };
    // Worked numbers: 5500000 microseconds gives 5500. 5500999 ticks gives 5500, truncated toward
    // zero. INT32_MAX / 1000 is 2147483 seconds, which is 2147483000 ms and fits; one second more
    // is 2147484000, past INT32_MAX, and is refused.
    const Case cases[] = {
        {"seconds", 5, TIMEUNIT_SECONDS, true, 5000},
        {"microseconds", 5500000, TIMEUNIT_MICROSECONDS, true, 5500},
        {"ticks round towards zero", 5500999, TIMEUNIT_TICKS, true, 5500},
        {"milliseconds kept", 1234, TIMEUNIT_MILLISECONDS, true, 1234},
        {"negative seconds", -2, TIMEUNIT_SECONDS, true, -2000},
        {"another unit", 99, static_cast<timeunit_t>(9), true, 0},
        {"the largest offset", INT32_MAX, TIMEUNIT_MILLISECONDS, true, INT32_MAX},
        {"the largest whole seconds", INT32_MAX / 1000, TIMEUNIT_SECONDS, true, INT32_MAX / 1000 * 1000},
        // Past 32 bits, or past what a product can hold: refused, not wrapped.
        {"one past 32 bits", static_cast<long long>(INT32_MAX) + 1, TIMEUNIT_MILLISECONDS, false, 0},
        {"below 32 bits", static_cast<long long>(INT32_MIN) - 1, TIMEUNIT_MILLISECONDS, false, 0},
        {"seconds whose milliseconds pass 32 bits", INT32_MAX / 1000 + 1, TIMEUNIT_SECONDS, false, 0},
        {"seconds whose product overflows 64 bits", LLONG_MAX, TIMEUNIT_SECONDS, false, 0},
        {"the most negative seconds", LLONG_MIN, TIMEUNIT_SECONDS, false, 0},
        {"microseconds past 32 bits", LLONG_MAX, TIMEUNIT_MICROSECONDS, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Seeded with -1, so a call that leaves ms unwritten fails the check against the expected
        // value.
        i32 ms = -1;
        EXPECT_EQ(CameraMessageBuilder::ToMilliseconds(c.value, c.unit, ms), c.fits);
        EXPECT_EQ(ms, c.ms);
        CameraMessageBuilder builder(&encoder, -1, CAMERA, empty_str, false);
        // A refused value leaves no readable time in the request, so the reader below returns
        // false.
        Message request = builder.SetTime(c.value, c.unit);
        ms = -1;
        EXPECT_EQ(camerarequest_get_int(request, CAMERAFIELD_TIME, ms), c.fits);
        // ms is compared only after a successful read, since nothing here defines what a failed
        // read leaves in it.
        if (c.fits)
        {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

// Request numbers 0 to 29 have names; 30, 40 and -1 give "invalid".
TEST_F(CameraRequests, RequestNames)
{
    EXPECT_STREQ(CameraRequest::GetCStr(0), "Synchronise");
    EXPECT_STREQ(CameraRequest::GetCStr(15), "LiveviewPosition");
    EXPECT_STREQ(CameraRequest::GetCStr(29), "RelinkPhoto");
    EXPECT_STREQ(CameraRequest::GetCStr(30), "invalid");
    EXPECT_STREQ(CameraRequest::GetCStr(40), "invalid");
    EXPECT_STREQ(CameraRequest::GetCStr(-1), "invalid");
}

// Hand-built requests, as a foreign or broken requester might send them.
TEST_F(CameraRequests, ReadersRefuseWhatMustNotBeUsed)
{
    // add writes one field after the request field, read applies one checked reader, and accepted
    // is the result that reader must return.
    struct Case
    {
        const char* why;
        std::function<void(MessageEncoder&)> add;
        std::function<bool(const Message&)> read;
        bool accepted;
    };
    // Each reader lambda discards the values it reads and returns only whether the reader accepted
    // the field.
    auto property = [](const Message& m) {
        CameraProperty::Type type;
        return camerarequest_get_property_type(m, type);
    };
    auto position = [](const Message& m) {
        i32 x, y;
        return camerarequest_get_position(m, x, y);
    };
    auto shutter = [](const Message& m) {
        i32 state;
        return camerarequest_get_shutter_button(m, state);
    };
    auto text = [](const Message& m) {
        string_t t;
        return camerarequest_get_text(m, CAMERAFIELD_PROPERTY_VALUE, t);
    };
    auto camera = [](const Message& m) {
        cameraid_t id;
        return camerarequest_get_camera(m, id);
    };
    // Adds the values as count elements of 4 bytes each; an empty vector gives a count of zero.
    auto data4 = [](MessageEncoder& e, i32 id, std::vector<i32> values) {
        e.AddField(id, values.data(), static_cast<u32>(values.size()), 4);
    };
    // The limit is on the text's characters: exactly CAMERAREQUEST_MAX_TEXT is accepted, and one
    // more is refused.
    const std::string longest(CAMERAREQUEST_MAX_TEXT, 'x');
    const std::string too_long(CAMERAREQUEST_MAX_TEXT + 1, 'x');
    // Property types must be one 4-byte data element in 0..11. A position needs exactly two 4-byte
    // elements. The shutter state must be a non-negative int, not a bool. A text must be a string
    // type with one terminating zero. A camera must be exactly one element of sizeof(cameraid_t).
    const Case cases[] = {
        {"property 0", [&](MessageEncoder& e) { data4(e, 8, {0}); }, property, true},
        {"property 11", [&](MessageEncoder& e) { data4(e, 8, {11}); }, property, true},
        {"property 12", [&](MessageEncoder& e) { data4(e, 8, {12}); }, property, false},
        {"property -1", [&](MessageEncoder& e) { data4(e, 8, {-1}); }, property, false},
        {"property as int", [&](MessageEncoder& e) { e.AddField(8, 3); }, property, false},
        {"property two values", [&](MessageEncoder& e) { data4(e, 8, {1, 2}); }, property, false},
        {"position of two", [&](MessageEncoder& e) { data4(e, 17, {1, 2}); }, position, true},
        {"position of one", [&](MessageEncoder& e) { data4(e, 17, {1}); }, position, false},
        {"position of none", [&](MessageEncoder& e) { data4(e, 17, {}); }, position, false},
        {"position in bytes", [&](MessageEncoder& e) { e.AddField(17, "12345678", 8, 1); }, position, false},
        {"shutter 0", [&](MessageEncoder& e) { e.AddField(49, 0); }, shutter, true},
        {"shutter 2", [&](MessageEncoder& e) { e.AddField(49, 2); }, shutter, true},
        {"shutter -1", [&](MessageEncoder& e) { e.AddField(49, -1); }, shutter, false},
        {"shutter as bool", [&](MessageEncoder& e) { e.AddField(49, true); }, shutter, false},
        {"text at the limit", [&](MessageEncoder& e) { e.AddField(12, longest.c_str()); }, text, true},
        {"text past the limit", [&](MessageEncoder& e) { e.AddField(12, too_long.c_str()); }, text, false},
        {"text without its zero", [&](MessageEncoder& e) {
             MessageField* f = nullptr;
             // A string field of three one-byte elements, filled with "abc" and no terminator.
             e.AllocateField(f, 12, MESSAGEFIELD_STRING, 1, 3);
             std::memcpy(f->GetData(), "abc", 3);
         },
         text, false},
        {"text with a zero inside", [&](MessageEncoder& e) {
             MessageField* f = nullptr;
             e.AllocateField(f, 12, MESSAGEFIELD_STRING, 1, 4);
             // Four bytes, 'a', 0, 'b', 0: terminated, but with a zero before the end, which the
             // reader refuses.
             std::memcpy(f->GetData(), "a\0b", 4);
         },
         text, false},
        {"text as data", [&](MessageEncoder& e) { e.AddField(12, "abc", 4, 1); }, text, false},
        {"camera record", [&](MessageEncoder& e) { e.AddField(5, &CAMERA, 1, sizeof(cameraid_t)); }, camera, true},
        {"camera of 8 bytes", [&](MessageEncoder& e) { e.AddField(5, &CAMERA, 1, 8); }, camera, false},
        {"two cameras", [&](MessageEncoder& e) {
             const cameraid_t two[2] = {CAMERA, CAMERA};
             // Two records at the right size; the reader takes only a single one.
             e.AddField(5, two, 2, sizeof(cameraid_t));
         },
         camera, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Each case builds a fresh message on the fixture's encoder.
        ASSERT_TRUE(encoder.Begin());
        // The request field comes first, as in every request; 19 is SetProperty's request number
        // in the builder test.
        encoder.AddField(CAMERAFIELD_REQUEST, 19);
        c.add(encoder);
        Message message = encoder.End();
        // Compares the reader's verdict with the case's expectation.
        EXPECT_EQ(c.read(message), c.accepted);
    }
}
