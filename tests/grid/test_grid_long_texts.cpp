// Every text another computer or a program hands in has at most the length
// the cameras take (CAMERAREQUEST_MAX_TEXT, 4,096 bytes): every field of a
// camera, photo, node or property update, of a rename and of the other
// requests, keys and lists of keys included. A longer one refuses its
// message before anything of it is kept: no record is made or changed,
// nothing is relayed to the API's subscribers, the API answers false, and
// the log has one line a sender and status period.
#include "grid_golden.h"
#include "grid_long_text_kinds.h"
#include "grid_test_support.h"
#include "grid_tracking_heap.h"

#include "orvo/camera/camera_request.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const SENDER = "198.51.100.3";
const std::string CAMERA = "Sony|A1|1";
const std::string PHOTO = "0f8e2a4c-0000-4000-8000-000000000001";

struct GridLongTexts : GridFixture
{
    FakeLink sender;
    gridnode_t* api = nullptr;
    ptpsim::TestClock clock;

    void SetUp() override
    {
        GridFixture::SetUp();
        externalapi_initialise();
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(sender.Connect(SENDER), nullptr);
        api = LinkApi();
        ASSERT_NE(api, nullptr);
        // The sender's camera and photo, known before.
        Say(sender.node, Camera({Str(MSGFIELD_CAMERA_NAME, "Rig")}));
        Say(sender.node, Photo({Str(MSGFIELD_PHOTO_COMPUTED_NAME, "A.ARW")}));
        ASSERT_NE(grid_lookup_camera(S(CAMERA)), nullptr);
        ASSERT_NE(grid_lookup_photo(S(PHOTO)), nullptr);
        grid_update();
        ApiLink::Sent().clear();
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }
    static void Say(gridnode_t* from, const std::vector<u8>& bytes) { gridmsg_handle(from, View(bytes)); }
    static std::vector<u8> Camera(std::vector<V> fields)
    {
        fields.insert(fields.begin(), {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, CAMERA),
                                       Str(MSGFIELD_CAMERA_STATUS, "Ready")});
        return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0, fields);
    }
    static std::vector<u8> Photo(std::vector<V> fields)
    {
        fields.insert(fields.begin(), {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, PHOTO),
                                       Str(MSGFIELD_CAMERA_KEY, CAMERA), Str(MSGFIELD_PHOTO_UUID, PHOTO),
                                       Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")});
        return Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, fields);
    }
};

// Every kind of message another computer or a program hands in with texts,
// as the node takes it.
std::vector<LongTextKind> Kinds()
{
    return LongTextKinds(HERE, SENDER, CAMERA, PHOTO);
}

// Each text field of each kind, at lengths from one byte over the bound to
// megabytes, from another computer and from a program: refused whole, and
// nothing of it kept.
TEST_F(GridLongTexts, ATextLongerThanTheCamerasTakeRefusesItsMessageAndKeepsNothing)
{
    const std::vector<u64> lengths = {CAMERAREQUEST_MAX_TEXT + 1, 1u << 18};
    for (const LongTextKind& kind : Kinds())
        for (size_t f = 0; f < kind.fields.size(); ++f)
            for (u64 length : lengths)
                for (bool from_api : {false, true})
                {
                    const V& field = kind.fields[f];
                    const bool list = field.kind == V::LIST;
                    // A program's requests are requests; another computer's
                    // events speak only of its own records.
                    if (from_api && kind.type == MSG_TYPE_EVENT && kind.message != MSGFIELD_CAMERA_UPDATED_MSG)
                        continue;
                    const std::string name = Text(msgfield_to_str(field.id));
                    SCOPED_TRACE(std::string(kind.name) + ", " + name + " of " + std::to_string(length) + " bytes" +
                                 (from_api ? ", from a program" : ", from another computer"));
                    const std::string text(length, 'n');
                    std::vector<V> fields = kind.fields;
                    fields[f] = list ? List(field.id, {field.list.front(), text}) : Str(field.id, text);
                    const std::vector<u8> bytes = Golden::Message(kind.message, kind.type, 0, fields);
                    gridnode_t* from = from_api ? api : sender.node;
                    from->refusals = {};
                    log.Clear();
                    ApiLink::Sent().clear();
                    grid.request_refused = false;
                    grid.name_refused = NAMEFAULT_NONE;
                    const u64 cameras = grid_num_cameras(), photos = grid_num_photos(), nodes = grid_num_nodes();
                    const std::string camera_name = Text(grid_lookup_camera(S(CAMERA))->name);
                    const std::string photo_name = Text(grid_lookup_photo(S(PHOTO))->computed_name);
                    const std::string node_name = Text(grid.local_node->name);
                    u64 growth = 0;
                    {
                        TrackingAllocator heap;
                        Say(from, bytes);
                        grid_update();
                        growth = heap.LiveBytes();
                    }
                    EXPECT_LT(growth, 16384u) << "nothing of it kept";
                    EXPECT_EQ(grid_num_cameras(), cameras);
                    EXPECT_EQ(grid_num_photos(), photos);
                    EXPECT_EQ(grid_num_nodes(), nodes);
                    EXPECT_EQ(Text(grid_lookup_camera(S(CAMERA))->name), camera_name);
                    EXPECT_EQ(Text(grid_lookup_photo(S(PHOTO))->computed_name), photo_name);
                    EXPECT_EQ(Text(grid.local_node->name), node_name);
                    if (field.id != kind.named)
                        EXPECT_EQ(log.Count(name + " has " + std::to_string(length) + " bytes, more than the 4096"),
                                  1u);
                    // The API answers by either flag: false.
                    if (from_api)
                        EXPECT_TRUE(grid.request_refused || grid.name_refused == NAMEFAULT_TOO_LONG);
                    for (const std::vector<u8>& sent : ApiLink::Sent())
                        EXPECT_NE(View(sent)->field, kind.message) << "nothing of it relayed";
                }
}

// A text of exactly the bound is taken; one over it, repeated without
// pause, has one line a status period that counts the rest.
TEST_F(GridLongTexts, ATextAtTheBoundIsTakenAndRefusalsHaveOneLineAPeriod)
{
    const std::string longest(CAMERAREQUEST_MAX_TEXT, 'n');
    Say(sender.node, Camera({Str(MSGFIELD_CAMERA_NAME, longest)}));
    EXPECT_EQ(Text(grid_lookup_camera(S(CAMERA))->name), longest);
    Say(sender.node, Photo({Str(MSGFIELD_PHOTO_COMPUTED_NAME, longest)}));
    EXPECT_EQ(Text(grid_lookup_photo(S(PHOTO))->computed_name), longest);

    const std::vector<u8> over = Camera({Str(MSGFIELD_CAMERA_NAME, longest + "n")});
    sender.node->refusals = {};
    log.Clear();
    for (int i = 0; i < 1000; ++i)
        Say(sender.node, over);
    EXPECT_EQ(log.Count("CameraUpdatedMsg of 198.51.100.3 refused: its CameraName has 4097 bytes"), 1u);
    clock.advance_us(grid_status_period());
    Say(sender.node, over);
    EXPECT_EQ(log.Count("CameraUpdatedMsg of 198.51.100.3 refused: its CameraName has 4097 bytes"), 2u);
    EXPECT_EQ(log.Count("(999 more refused since the last line)"), 1u);
    EXPECT_EQ(Text(grid_lookup_camera(S(CAMERA))->name), longest);
}

// The message finder reads a text's length from its field and each string
// of a list from its bytes, skipping the fields it is told to.
TEST(GridLongText, TheFinderJudgesEveryStringAndEveryStringOfAList)
{
    struct case_t
    {
        const char* name;
        std::vector<V> fields;
        bool found;
        i32 field;
        u64 length;
    };
    const std::string at(8, 'a'), over(9, 'b');
    const std::vector<case_t> cases = {
        {"no texts", {U64(MSGFIELD_NETWORK_TIMESTAMP, 1)}, false, 0, 0},
        {"a text at the bound", {Str(MSGFIELD_CAMERA_NAME, at)}, false, 0, 0},
        {"a text over it", {Str(MSGFIELD_CAMERA_NAME, at), Str(MSGFIELD_PHOTO_BARCODE, over)}, true,
         MSGFIELD_PHOTO_BARCODE, 9},
        {"a zero byte inside does not shorten it", {Str(MSGFIELD_CAMERA_NAME, std::string("a\0bbbbbbbbb", 11))}, true,
         MSGFIELD_CAMERA_NAME, 11},
        {"a list whose strings fit", {List(MSGFIELD_CAMERA_KEYS, {at, at, ""})}, false, 0, 0},
        {"a list with one over", {List(MSGFIELD_PHOTO_KEYS, {at, over, at})}, true, MSGFIELD_PHOTO_KEYS, 9},
        {"a list whose last is over", {List(MSGFIELD_PHOTO_KEYS, {"", over})}, true, MSGFIELD_PHOTO_KEYS, 9},
        {"a skipped field", {Str(MSGFIELD_GRID_BARCODE, over)}, false, 0, 0},
        {"bytes are no text", {Raw(MSGFIELD_TRANSFER_DATA, std::vector<u8>(64, 'x'))}, false, 0, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0, c.fields);
        ASSERT_TRUE(msg_validate(View(bytes)));
        msgfield_t field = MSGFIELD_UNKNOWN;
        u64 length = 0;
        const bool found = gridmsg_find_long_text(
            View(bytes), 8, [](i32, msgfield_t id) { return id == MSGFIELD_GRID_BARCODE; }, field, length);
        EXPECT_EQ(found, c.found);
        if (c.found)
        {
            EXPECT_EQ(field, c.field);
            EXPECT_EQ(length, c.length);
        }
    }
}
} // namespace
