// The grid message catalogue: one table of golden messages (a row per
// builder) compared byte for byte with an independent encoder and read back
// through the grid's readers; selections of every kind through encoding and
// decoding; the property masks; flags; the NodeKey rules; hostile fields;
// and builds that fail, which give nothing to send.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_failing_allocator.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace grid_test;

// Sender address and endpoint given to this node in SetUp; Top puts them at the head of every
// expected top-level message, so a builder that writes any other sender fails the byte comparison
// at its first field.
const char* const ADDRESS = "198.51.100.7";
const char* const ENDPOINT = "tcp://198.51.100.7:54542";
// Address of the remote node that link.Connect creates. The golden rows expect it as that node's
// NodeKey text, and REMOTE_ENDPOINT as the endpoint its messages carry.
const char* const REMOTE = "198.51.100.9";
const char* const REMOTE_ENDPOINT = "tcp://198.51.100.9:54542";

// The sender fields every top-level message of this node starts with.
std::vector<V> Top(std::vector<V> fields)
{
    // Inserted at the front and in this order because the golden encoder writes fields in list
    // order and ExpectMessage walks them in order. The vector is taken by value, so the caller's
    // list is left as it was.
    fields.insert(fields.begin(), {Str(MSGFIELD_NETWORK_ADDRESS, ADDRESS), Str(MSGFIELD_NETWORK_ENDPOINT, ENDPOINT)});
    return fields;
}

// T is the type the grid reader fills and E is the member of V that holds the expectation. Both
// sides are compared at T's width, so an I32 expectation held in a wider member is checked as an
// i32. The ASSERT leaves only this helper, not the whole test.
template <typename T, typename E>
void ExpectRead(const gridmsg_reader_t& reader, msgfield_t id, const E& expected)
{
    // Value-initialised, so a reader that reports success without writing shows up as a zero
    // mismatch and not as garbage.
    T value{};
    ASSERT_TRUE(gridmsg_get(reader, id, value));
    EXPECT_EQ(value, static_cast<T>(expected));
}

// Reads the field back with the grid's typed readers and compares.
void ExpectField(const gridmsg_reader_t& reader, const msgdata_t* field, const V& expected, bool first);

// Checks a whole message against an expected list. It walks the fields with msg_next in wire order
// and asserts each id. Values are read back through one reader set on the whole message, which
// gives the first field of an id. Later repeats of an id are read from the field itself, and the
// walk must end exactly when the list does.
void ExpectMessage(const msg_t* msg, const std::vector<V>& expected)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    const msgdata_t* field = msg_next(msg, nullptr);
    std::vector<i32> seen;
    for (const V& v : expected)
    {
        SCOPED_TRACE("field " + Text(msgfield_to_str(v.id)));
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->field, v.id);
        // A field is a repeat when its id was already seen. For example, in the "camera group of a
        // Group" row CAMERA_GROUP appears twice: "Left" is read through the reader, and "Right"
        // through the helper on its own field.
        const bool first = std::find(seen.begin(), seen.end(), v.id) == seen.end();
        seen.push_back(v.id);
        ExpectField(reader, field, v, first);
        field = msg_next(msg, field);
    }
    // A null here means the builder wrote no fields beyond the expected list.
    EXPECT_EQ(field, nullptr);
}

// Reads one expected field back through the grid's own typed reader for its kind. A byte match
// with the golden encoder alone would not show that the grid can read what it wrote.
void ExpectField(const gridmsg_reader_t& reader, const msgdata_t* field, const V& v, bool first)
{
    const msgfield_t id = static_cast<msgfield_t>(v.id);
    // A later field of an id is read on its own; the readers give the first.
    if (!first)
    {
        // The helper decodes just this field, so its text is compared with the expectation. It is
        // released on this early return as well as on the normal path.
        msgdata_helper_t helper;
        msgdata_helper_initialise(helper);
        ASSERT_TRUE(msgdata_helper_get(field, helper));
        EXPECT_EQ(Text(helper.string), v.s);
        msgdata_helper_release(helper);
        return;
    }
    switch (v.kind)
    {
    case V::BOOL: ExpectRead<bool>(reader, id, v.b); break;
    case V::I32: ExpectRead<i32>(reader, id, v.i); break;
    case V::U32: ExpectRead<u32>(reader, id, v.u); break;
    case V::I64: ExpectRead<i64>(reader, id, v.i); break;
    case V::U64: ExpectRead<u64>(reader, id, v.u); break;
    case V::F32: ExpectRead<float>(reader, id, v.f); break;
    case V::STR:
    {
        // Starts as empty_str, so a refused read leaves a known value and is not compared against
        // stale text.
        string_t value = empty_str;
        ASSERT_TRUE(gridmsg_get(reader, id, value));
        EXPECT_EQ(Text(value), v.s);
        break;
    }
    case V::LIST:
    {
        // The list owns its strings, so it is initialised before the read and released once the
        // texts have been copied out.
        stringarray_t list;
        stringarray_initialise(list);
        ASSERT_TRUE(gridmsg_get(reader, id, list));
        std::vector<std::string> texts;
        for (u64 i = 0; i < list.strings.count; ++i)
            texts.push_back(Text(list.strings.data[i]));
        EXPECT_EQ(texts, v.list);
        stringarray_release(list);
        break;
    }
    case V::RAW:
    {
        // Starts empty, so a refused read cannot pass by matching a leftover buffer.
        memory_t value = {nullptr, 0};
        ASSERT_TRUE(gridmsg_get(reader, id, value));
        const u8* bytes = static_cast<const u8*>(value.data);
        EXPECT_EQ(std::vector<u8>(bytes, bytes + value.num_bytes), v.raw);
        break;
    }
    case V::NESTED:
    {
        // Nested runs are read one by one: the reader gives the first.
        msgdata_helper_t helper;
        msgdata_helper_initialise(helper);
        ASSERT_TRUE(msgdata_helper_get(field, helper));
        // A nested entry must be a bare message, with unknown type and reference number 0. Its
        // fields are then matched recursively against the row's children, and those children carry
        // no sender fields because Top is never applied to them.
        ASSERT_NE(helper.child, nullptr);
        EXPECT_EQ(helper.child->type, MSG_TYPE_UNKNOWN);
        EXPECT_EQ(helper.child->ref_num, 0u);
        ExpectMessage(helper.child, v.children);
        msgdata_helper_release(helper);
        break;
    }
    // A V kind with no case here fails the row and does not skip it.
    default: FAIL() << "no reader for this kind";
    }
}

// Fixture that builds one scene for every test. The local node "studio" has a richly filled camera
// and photo, and the remote node "north" has a busy camera and a photo that is not an image. The
// golden rows read their expected values from these records, so changing a value here changes the
// expected bytes.
struct GridMessages : GridFixture
{
    // The ping row takes its expected timestamp from this clock when the rows are built, before
    // the builder runs. The test therefore relies on the clock giving the same reading at both
    // times.
    ptpsim::TestClock clock;
    // Supplies the remote node and records what the grid sends; link.sent is checked in the
    // failed-announcement part.
    FakeLink link;
    gridnode_t* remote = nullptr;
    gridcamera_t* local_camera = nullptr;
    gridcamera_t* remote_camera = nullptr;
    gridphoto_t* local_photo = nullptr;
    gridphoto_t* remote_photo = nullptr;

    // The local address is set before any builder runs, because every top-level message begins
    // with it. Most fields get values other than their defaults, so a field written from the wrong
    // source shows up. For example, the offset of -1500 checks the sign of an I64, and the
    // filesize checks 64-bit width.
    void SetUp() override
    {
        GridFixture::SetUp();
        grid_set_local_address(S(ADDRESS), S(ENDPOINT));
        stringbuffer_set(grid.local_node->name, "studio");
        remote = link.Connect(REMOTE);
        stringbuffer_set(remote->name, "north");
        stringbuffer_set(remote->version, "v3.38");
        remote->is_master = true;
        remote->transfer_mode = GRIDTRANSFERMODE_JPEG;

        // Arguments are make, model and serial number, then the owning node. The camera's key is
        // derived from these and used as kL in the rows.
        gridcamera_t* c = local_camera = AddCamera("Canon", "EOS R5", "012", grid.local_node);
        stringbuffer_set(c->name, "Left 1");
        stringbuffer_set(c->group, "Left");
        c->num_cards = 2;
        c->batch_num = 7;
        c->datetime_offset = -1500;
        c->autofocus_supported = true;
        c->liveview_supported = true;
        c->liveview_zoom_supported = true;
        c->liveview_enabled = true;
        c->sensor_width = 6000;
        c->sensor_height = 4000;
        // Stored in the order left, bottom, right, top, which CameraFields writes as region fields
        // [0] to [3]. All four values are exact in binary, so the F32 comparisons are exact.
        const float region[4] = {0.125f, 0.25f, 0.875f, 0.75f};
        std::memcpy(c->sensor_region, region, sizeof(region));
        c->video_supported = true;
        c->bulb_supported = true;
        c->powersource = GRIDCAMERA_POWERSOURCE_BATTERY;
        c->battery_level = 87;
        c->download_rate = 12.5f;
        c->num_photos_taken = 5;
        c->num_photos_failed = 1;
        c->num_downloads_complete = 4;
        c->num_autofocus = 3;
        c->orientation = IMAGEORIENTATION_ROTATE90;
        // The same eight bytes reappear as `frame` in the golden test and are expected verbatim as
        // the RAW live-view image field.
        const u8 frame[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
        memorybuffer_set(c->liveview_jpeg, frame, sizeof(frame));
        // Aperture at index 1 gives the expected value "5.6", and FocusMode at index 1 gives "AI
        // Servo". DriveMode at index 0 gives "Single" and is not writeable, which the property
        // rows expect as false.
        SetRange(GRIDPROPERTY_APERTURE, {"4.5", "5.6"}, 1, true);
        SetRange(GRIDPROPERTY_FOCUSMODE, {"One Shot", "AI Servo"}, 1, true);
        SetRange(GRIDPROPERTY_DRIVEMODE, {"Single", "Continuous"}, 0, false);

        // A busy status makes the remote camera's STATUS text differ from the local camera's in
        // CameraFields.
        remote_camera = AddCamera("Nikon", "Z 9", "77", remote, GRIDCAMERA_STATUS_BUSY);

        gridphoto_t* p = local_photo = AddPhoto("0b7c-1", local_camera, grid.local_node);
        p->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        stringbuffer_set(p->original_name, "IMG_0001.JPG");
        stringbuffer_set(p->computed_name, "LVP_0001.JPG");
        stringbuffer_set(p->date_captured, "20240301 12:00:00.000");
        stringbuffer_set(p->hash, "9f86d081884c7d65");
        p->format = IMAGEFORMAT_JPEG;
        p->width = 6000;
        p->height = 4000;
        p->filesize = 5000000000ull; // beyond 32 bits
        p->is_scanned = true;
        p->sequence_num = 41;
        p->batch_num = 7;

        // Only the barcode, image flag and format are set. The second photo row expects every
        // other field at its default: empty texts, zero sizes and the "Camera" location.
        gridphoto_t* q = remote_photo = AddPhoto("0b7c-2", remote_camera, remote);
        stringbuffer_set(q->barcode, "XYZ");
        q->is_image = false;
        q->format = IMAGEFORMAT_RAW;
    }

    // Appends each name to the property's range, so calling this twice for one type duplicates the
    // entries. gridproperty_update_value runs after value_index is set because the rows expect the
    // value text of the chosen index, for example index 1 of {"4.5", "5.6"} giving "5.6".
    void SetRange(gridproperty_type_t type, const std::vector<std::string>& names, u64 index, bool writeable)
    {
        gridproperty_t& property = local_camera->properties.properties[type];
        for (const std::string& name : names)
            stringarray_append(property.range, S(name));
        property.value_index = index;
        property.is_writeable = writeable;
        gridproperty_update_value(property);
    }

    static std::string CameraKey(gridcamera_t* camera) { return Key(camera); }
    // The first listed camera becomes selection.camera, which Single uses. Every listed camera,
    // duplicates included, goes into cameras, which Multiple uses. The caller owns the result and
    // must release it.
    gridcameraselection_t Cameras(gridselection_t type, std::vector<gridcamera_t*> list = {}, const char* group = "")
    {
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = type;
        selection.camera = list.empty() ? nullptr : list.front();
        for (gridcamera_t* camera : list)
            vector_insert(selection.cameras, camera);
        stringbuffer_set(selection.group, group);
        return selection;
    }
    // Same construction for photos: the first photo backs Single, and all of them back Multiple.
    // The caller releases the result.
    gridphotoselection_t Photos(gridselection_t type, std::vector<gridphoto_t*> list = {})
    {
        gridphotoselection_t selection;
        gridphotoselection_initialise(selection);
        selection.type = type;
        selection.photo = list.empty() ? nullptr : list.front();
        for (gridphoto_t* photo : list)
            vector_insert(selection.photos, photo);
        return selection;
    }

    // Expected camera-updated fields in exact wire order. A camera is always sent as a Single
    // selection of itself, and CONTESTED_BY is expected empty.
    std::vector<V> CameraFields(gridcamera_t* c, bool with_node_key)
    {
        std::vector<V> fields = {
            Str(MSGFIELD_CAMERA_SELECTION, "Single"),
            Str(MSGFIELD_CAMERA_KEY, Key(c)),
            Str(MSGFIELD_CAMERA_STATUS, Text(gridcamera_status_to_str(c->status))),
            Str(MSGFIELD_CAMERA_SERIAL_NUMBER, Text(c->serial_number)),
            Str(MSGFIELD_CAMERA_NAME, Text(c->name)),
            Str(MSGFIELD_CAMERA_GROUP, Text(c->group)),
            Str(MSGFIELD_CAMERA_MAKE, Text(c->make)),
            Str(MSGFIELD_CAMERA_MODEL, Text(c->model)),
            I32(MSGFIELD_CAMERA_NUM_CARDS, c->num_cards),
            I32(MSGFIELD_GRID_BATCH_NUM, c->batch_num),
            I64(MSGFIELD_CAMERA_DATE_TIME_OFFSET, c->datetime_offset),
            Bool(MSGFIELD_CAMERA_AUTOFOCUS_IS_SUPPORTED, c->autofocus_supported),
            Bool(MSGFIELD_CAMERA_IS_FOCUSED, c->is_focused),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_IS_SUPPORTED, c->liveview_supported),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_SUPPORTED, c->liveview_zoom_supported),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_SUPPORTED, c->liveview_dof_supported),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_IS_ENABLED, c->liveview_enabled),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_ENABLED, c->liveview_zoom_enabled),
            Bool(MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_ENABLED, c->liveview_dof_enabled),
            I32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_WIDTH, c->sensor_width),
            I32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_HEIGHT, c->sensor_height),
            F32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_LEFT, c->sensor_region[0]),
            F32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_BOTTOM, c->sensor_region[1]),
            F32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_RIGHT, c->sensor_region[2]),
            F32(MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_TOP, c->sensor_region[3]),
            Bool(MSGFIELD_CAMERA_VIDEO_IS_SUPPORTED, c->video_supported),
            Bool(MSGFIELD_CAMERA_VIDEO_IS_ENABLED, c->video_enabled),
            Bool(MSGFIELD_CAMERA_BULB_IS_SUPPORTED, c->bulb_supported),
            Bool(MSGFIELD_CAMERA_BULB_IS_ENABLED, c->bulb_enabled),
            Str(MSGFIELD_CAMERA_POWERSOURCE, Text(gridcamera_powersource_to_str(c->powersource))),
            I32(MSGFIELD_CAMERA_BATTERYLEVEL, c->battery_level),
            F32(MSGFIELD_CAMERA_DOWNLOAD_RATE, c->download_rate),
            I32(MSGFIELD_CAMERA_NUM_PHOTOS_TAKEN, c->num_photos_taken),
            I32(MSGFIELD_CAMERA_NUM_PHOTOS_FAILED, c->num_photos_failed),
            I32(MSGFIELD_CAMERA_NUM_DOWNLOADS_COMPLETE, c->num_downloads_complete),
            I32(MSGFIELD_CAMERA_NUM_DOWNLOADS_FAILED, c->num_downloads_failed),
            I32(MSGFIELD_CAMERA_NUM_AUTOFOCUS, c->num_autofocus),
            Str(MSGFIELD_CAMERA_ORIENTATION, Text(imageorientation_to_str(c->orientation))),
            // No other computer says it holds the camera.
            Str(MSGFIELD_CAMERA_CONTESTED_BY, ""),
        };
        // The NodeKey comes last and only on request. The NodeKeys test shows it is written only
        // for cameras of another node.
        if (with_node_key)
            fields.push_back(Str(MSGFIELD_NODE_KEY, Text(c->node->header.id)));
        return Top(fields);
    }
};

// One row per builder case. build is called once per row, and id and type are the expected message
// id and request/event type. flags is the expected header flags word, and fields lists, in order,
// what follows the header.
struct golden_row_t
{
    const char* name;
    std::function<msg_t*()> build;
    i32 id;
    u8 type;
    u16 flags;
    std::vector<V> fields; // after the header
};

// Each row is built, copied, compared byte for byte with the independent encoder's golden message,
// then validated and read back field by field with the grid's readers.
TEST_F(GridMessages, EveryBuilderWritesItsGoldenMessageAndReadsBack)
{
    // Multiple names the local camera twice. The autofocus row expects all three keys on the wire,
    // because encoding keeps the duplicate; dropping duplicates happens only when a selection is
    // decoded.
    gridcameraselection_t single = Cameras(GRIDSELECTION_SINGLE, {local_camera});
    gridcameraselection_t group = Cameras(GRIDSELECTION_GROUP, {}, "Left");
    gridcameraselection_t all = Cameras(GRIDSELECTION_ALL);
    gridcameraselection_t none = Cameras(GRIDSELECTION_NONE);
    gridcameraselection_t multiple = Cameras(GRIDSELECTION_MULTIPLE, {local_camera, remote_camera, local_camera});
    gridphotoselection_t one_photo = Photos(GRIDSELECTION_SINGLE, {local_photo});
    gridphotoselection_t two_photos = Photos(GRIDSELECTION_MULTIPLE, {local_photo, remote_photo});
    gridphotoselection_t all_photos = Photos(GRIDSELECTION_ALL);
    gridphotoselection_t photo_group = Photos(GRIDSELECTION_GROUP);
    // The options get mostly non-default values. The barcode is empty to check that an empty
    // string is still written as a field.
    gridoptions_t& options = grid.options;
    stringbuffer_set(options.filename_expression, "LVP_[S4]");
    stringbuffer_set(options.filename_validation, "^LVP_");
    stringbuffer_set(options.unique_tag, "u1");
    stringbuffer_set(options.barcode, "");
    stringbuffer_set(options.default_storage, "Disk");
    stringbuffer_set(options.default_focus_mode, "AI Servo");
    options.auto_connect = true;
    options.scan_batch_num = true;
    options.liveview_data_limit = 12;

    // Keys are computed once for all rows. A photo's key is also its UUID: the photo rows expect
    // PHOTO_KEY and PHOTO_UUID with the same text.
    const std::string kL = Key(local_camera), kR = Key(remote_camera);
    const std::string kP = Key(local_photo), kQ = Key(remote_photo);
    // Only the ping is sent quiet; every other row expects flags 0.
    const u8 REQ = MSG_TYPE_REQUEST, EVT = MSG_TYPE_EVENT;
    const std::vector<u8> frame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};

    // In the property masks, the low 16 bits pick a property's value and the high 16 its range,
    // both by property index. So 0x1 is Aperture's value, 1<<7 is FocusMode's value and 1<<(16+8)
    // is DriveMode's range, and a range entry also carries the value. A live-view rate of -1 is
    // left out, while 0 is written. Rename messages are events.
    const golden_row_t rows[] = {
        {"ping", [] { return gridmsg_ping_request(); }, MSGFIELD_NETWORK_PING_MSG, REQ, MSG_FLAG_QUIET,
         Top({U64(MSGFIELD_NETWORK_TIMESTAMP, static_cast<u64>(clock.wallclock_us())), U64(MSGFIELD_NODE_LINK_ID, 0)})},
        {"synchronise", [] { return gridmsg_synchronise_request(); }, MSGFIELD_SYNCHRONISE_MSG, REQ, 0,
         Top({Bool(MSGFIELD_NODE_SYNC_LOCAL, true)})},
        {"set options", [&] { return gridmsg_set_options_request(&options); }, MSGFIELD_SET_OPTIONS_MSG, REQ, 0,
         Top({Str(MSGFIELD_GRID_FILENAME_EXPRESSION, "LVP_[S4]"), Str(MSGFIELD_GRID_FILENAME_VALIDATION, "^LVP_"),
              Str(MSGFIELD_GRID_UNIQUE_TAG, "u1"), Str(MSGFIELD_GRID_BARCODE, ""),
              Str(MSGFIELD_GRID_DEFAULT_STORAGE, "Disk"), Str(MSGFIELD_GRID_DEFAULT_FOCUS_MODE, "AI Servo"),
              Bool(MSGFIELD_GRID_GENERATE_FILENAME, true), Bool(MSGFIELD_GRID_AUTO_CONNECT, true),
              Bool(MSGFIELD_GRID_AUTO_SYNCHRONISE_TIME, false), Bool(MSGFIELD_GRID_SCAN_SEQUENCE_NUM, false),
              Bool(MSGFIELD_GRID_SCAN_BATCH_NUM, true), I32(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, 12)})},
        {"set sequence number", [] { return gridmsg_set_sequence_num_request(42); }, MSGFIELD_SET_SEQUENCE_NUM_MSG,
         REQ, 0, Top({I32(MSGFIELD_GRID_SEQUENCE_NUM, 42)})},
        {"set batch number", [] { return gridmsg_set_batch_num_request(-3); }, MSGFIELD_SET_BATCH_NUM_MSG, REQ, 0,
         Top({I32(MSGFIELD_GRID_BATCH_NUM, -3)})},
        {"detect cameras", [] { return gridmsg_detect_cameras_request(); }, MSGFIELD_DETECT_CAMERAS_MSG, REQ, 0,
         Top({})},
        {"format all", [] { return gridmsg_format_all_request(); }, MSGFIELD_FORMAT_ALL_MSG, REQ, 0, Top({})},
        {"sync clocks", [] { return gridmsg_sync_clocks_request(-2000); }, MSGFIELD_SYNC_CLOCKS_MSG, REQ, 0,
         Top({I64(MSGFIELD_CAMERA_DATE_TIME_OFFSET, -2000)})},
        {"check clocks", [] { return gridmsg_check_clocks_request(); }, MSGFIELD_CHECK_CLOCKS_MSG, REQ, 0, Top({})},
        {"remove node", [&] { return gridmsg_remove_node_request(remote); }, MSGFIELD_REMOVE_NODE_MSG, REQ, 0,
         Top({Str(MSGFIELD_NODE_KEY, REMOTE), Str(MSGFIELD_NODE_ENDPOINT, REMOTE_ENDPOINT)})},
        {"connect, Single", [&] { return gridmsg_connect_request(single); }, MSGFIELD_CONNECT_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL)})},
        {"disconnect, Group", [&] { return gridmsg_disconnect_request(group); }, MSGFIELD_DISCONNECT_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Group"), Str(MSGFIELD_CAMERA_GROUP, "Left")})},
        {"shoot, All", [&] { return gridmsg_shoot_request(all); }, MSGFIELD_SHOOT_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All")})},
        {"autofocus, Multiple with a duplicate", [&] { return gridmsg_autofocus_request(multiple); },
         MSGFIELD_AUTOFOCUS_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), List(MSGFIELD_CAMERA_KEYS, {kL, kR, kL})})},
        {"identify, None", [&] { return gridmsg_identify_request(none); }, MSGFIELD_IDENTIFY_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "None")})},
        {"live-view focus", [&] { return gridmsg_liveview_focus_request(single, GRIDCAMERA_LIVEVIEW_FOCUS_FAR2); },
         MSGFIELD_LIVEVIEW_FOCUS_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Str(MSGFIELD_CAMERA_LIVEVIEW_FOCUS, "Far2")})},
        {"live-view position", [&] { return gridmsg_liveview_position_request(all, 10, -20); },
         MSGFIELD_LIVEVIEW_POSITION_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), I32(MSGFIELD_CAMERA_LIVEVIEW_POSITION_X, 10),
              I32(MSGFIELD_CAMERA_LIVEVIEW_POSITION_Y, -20)})},
        {"live-view rates, video left out", [&] { return gridmsg_liveview_fps_request(all, 25, -1); },
         MSGFIELD_LIVEVIEW_FPS_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), I32(MSGFIELD_CAMERA_LIVEVIEW_FPS, 25)})},
        {"live-view rates, 0 written", [&] { return gridmsg_liveview_fps_request(all, -1, 0); },
         MSGFIELD_LIVEVIEW_FPS_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), I32(MSGFIELD_CAMERA_LIVEVIEW_VIDEO_FPS, 0)})},
        {"enable live view", [&] { return gridmsg_enable_liveview_request(all, true); }, MSGFIELD_ENABLE_LIVEVIEW_MSG,
         REQ, 0, Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Bool(MSGFIELD_ENABLE, true)})},
        {"enable zoom", [&] { return gridmsg_enable_liveview_zoom_request(all, false); },
         MSGFIELD_ENABLE_LIVEVIEW_ZOOM_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Bool(MSGFIELD_ENABLE, false)})},
        {"enable depth of field", [&] { return gridmsg_enable_liveview_dof_request(all, true); },
         MSGFIELD_ENABLE_LIVEVIEW_DOF_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Bool(MSGFIELD_ENABLE, true)})},
        {"enable recording", [&] { return gridmsg_enable_liveview_record_request(all, false); },
         MSGFIELD_ENABLE_LIVEVIEW_RECORD_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Bool(MSGFIELD_ENABLE, false)})},
        {"enable video", [&] { return gridmsg_enable_video_request(all, true); }, MSGFIELD_ENABLE_VIDEO_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Bool(MSGFIELD_ENABLE, true)})},
        {"set property", [&] { return gridmsg_set_property_request(single, GRIDPROPERTY_FOCUSMODE, S("AI Servo")); },
         MSGFIELD_SET_PROPERTY_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "FocusMode"), Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "AI Servo")})},
        {"shutter button", [&] { return gridmsg_shutterbutton_request(all, GRIDCAMERA_SHUTTERBUTTON_HALF); },
         MSGFIELD_SET_SHUTTER_BUTTON_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "All"), Str(MSGFIELD_CAMERA_SHUTTER_BUTTON, "Half")})},
        {"camera group of a Group: the selection's name first",
         [&] { return gridmsg_set_camera_group_request(group, S("Right")); }, MSGFIELD_SET_CAMERA_GROUP_MSG, REQ, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Group"), Str(MSGFIELD_CAMERA_GROUP, "Left"),
              Str(MSGFIELD_CAMERA_GROUP, "Right")})},
        {"download, Single", [&] { return gridmsg_download_request(one_photo); }, MSGFIELD_DOWNLOAD_MSG, REQ, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, kP)})},
        {"reshoot, Multiple", [&] { return gridmsg_reshoot_request(two_photos); }, MSGFIELD_RESHOOT_MSG, REQ, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "Multiple"), List(MSGFIELD_PHOTO_KEYS, {kP, kQ})})},
        {"delete, All", [&] { return gridmsg_delete_request(all_photos); }, MSGFIELD_DELETE_MSG, REQ, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "All")})},
        {"delete, Group: the kind alone", [&] { return gridmsg_delete_request(photo_group); }, MSGFIELD_DELETE_MSG,
         REQ, 0, Top({Str(MSGFIELD_PHOTO_SELECTION, "Group")})},
        {"rename camera", [&] { return gridmsg_rename_camera_request(local_camera, S("Left 2")); },
         MSGFIELD_RENAME_CAMERA_MSG, EVT, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Str(MSGFIELD_CAMERA_NAME, "Left 2")})},
        {"rename node", [&] { return gridmsg_rename_node_request(remote, S("south")); }, MSGFIELD_RENAME_NODE_MSG,
         EVT, 0, Top({Str(MSGFIELD_NODE_KEY, REMOTE), Str(MSGFIELD_NODE_NAME, "south")})},
        {"rename photo", [&] { return gridmsg_rename_photo_request(local_photo, S("LVP_0002.JPG")); },
         MSGFIELD_RENAME_PHOTO_MSG, EVT, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, kP),
              Str(MSGFIELD_PHOTO_COMPUTED_NAME, "LVP_0002.JPG")})},
        {"camera updated, own camera: no NodeKey", [&] { return gridmsg_camera_updated_event(local_camera); },
         MSGFIELD_CAMERA_UPDATED_MSG, EVT, 0, CameraFields(local_camera, false)},
        {"camera updated, another node's camera: its NodeKey",
         [&] { return gridmsg_camera_updated_event(remote_camera); }, MSGFIELD_CAMERA_UPDATED_MSG, EVT, 0,
         CameraFields(remote_camera, true)},
        {"photo updated, own photo with a hash", [&] { return gridmsg_photo_updated_event(local_photo); },
         MSGFIELD_PHOTO_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, kP),
              Str(MSGFIELD_PHOTO_LOCATION, "Local Disk"), Str(MSGFIELD_PHOTO_UUID, kP),
              Str(MSGFIELD_PHOTO_ORIGINAL_NAME, "IMG_0001.JPG"), Str(MSGFIELD_PHOTO_COMPUTED_NAME, "LVP_0001.JPG"),
              Str(MSGFIELD_PHOTO_DATE_CAPTURED, "20240301 12:00:00.000"), Str(MSGFIELD_PHOTO_FORMAT, "JPEG"),
              I32(MSGFIELD_PHOTO_WIDTH, 6000), I32(MSGFIELD_PHOTO_HEIGHT, 4000),
              U64(MSGFIELD_PHOTO_FILESIZE, 5000000000ull), Bool(MSGFIELD_PHOTO_IS_IMAGE, true),
              Bool(MSGFIELD_PHOTO_IS_SCANNED, true), Str(MSGFIELD_PHOTO_HASH, "9f86d081884c7d65"),
              I32(MSGFIELD_GRID_SEQUENCE_NUM, 41), I32(MSGFIELD_GRID_BATCH_NUM, 7), Str(MSGFIELD_CAMERA_KEY, kL)})},
        {"photo updated, another node's photo with a barcode",
         [&] { return gridmsg_photo_updated_event(remote_photo); }, MSGFIELD_PHOTO_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, kQ),
              Str(MSGFIELD_PHOTO_LOCATION, "Camera"), Str(MSGFIELD_PHOTO_UUID, kQ),
              Str(MSGFIELD_PHOTO_ORIGINAL_NAME, ""), Str(MSGFIELD_PHOTO_COMPUTED_NAME, ""),
              Str(MSGFIELD_PHOTO_DATE_CAPTURED, ""), Str(MSGFIELD_PHOTO_FORMAT, "Raw"), I32(MSGFIELD_PHOTO_WIDTH, 0),
              I32(MSGFIELD_PHOTO_HEIGHT, 0), U64(MSGFIELD_PHOTO_FILESIZE, 0), Bool(MSGFIELD_PHOTO_IS_IMAGE, false),
              Bool(MSGFIELD_PHOTO_IS_SCANNED, false), Str(MSGFIELD_PHOTO_BARCODE, "XYZ"),
              I32(MSGFIELD_GRID_SEQUENCE_NUM, 0), I32(MSGFIELD_GRID_BATCH_NUM, 0), Str(MSGFIELD_CAMERA_KEY, kR),
              Str(MSGFIELD_NODE_KEY, REMOTE)})},
        {"node updated, this node: no key", [&] { return gridmsg_node_updated_event(grid.local_node); },
         MSGFIELD_NODE_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_NODE_NAME, "studio"), Str(MSGFIELD_NODE_VERSION, "v3.38"),
              Str(MSGFIELD_NODE_ENDPOINT, ENDPOINT), Bool(MSGFIELD_NODE_IS_MASTER, false),
              Bool(MSGFIELD_NODE_IS_LIVEVIEW_CONSUMER, false), Str(MSGFIELD_NODE_TRANSFER_MODE, "None")})},
        {"node updated, another node", [&] { return gridmsg_node_updated_event(remote); }, MSGFIELD_NODE_UPDATED_MSG,
         EVT, 0,
         Top({Str(MSGFIELD_NODE_KEY, REMOTE), Str(MSGFIELD_NODE_NAME, "north"), Str(MSGFIELD_NODE_VERSION, "v3.38"),
              Str(MSGFIELD_NODE_ENDPOINT, REMOTE_ENDPOINT), Bool(MSGFIELD_NODE_IS_MASTER, true),
              Bool(MSGFIELD_NODE_IS_LIVEVIEW_CONSUMER, false), Str(MSGFIELD_NODE_TRANSFER_MODE, "JPEG")})},
        {"property updated, Aperture's value", [&] { return gridmsg_property_updated_event(local_camera, 0x1); },
         MSGFIELD_PROPERTY_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Nested(MSGFIELD_PROPERTY_INFO_MSG,
                     {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "Aperture"), Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "5.6"),
                      Bool(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, true)})})},
        {"property updated, FocusMode's value and DriveMode's range",
         [&] { return gridmsg_property_updated_event(local_camera, (1u << 7) | (1u << (16 + 8))); },
         MSGFIELD_PROPERTY_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Nested(MSGFIELD_PROPERTY_INFO_MSG,
                     {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "FocusMode"), Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "AI Servo"),
                      Bool(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, true)}),
              Nested(MSGFIELD_PROPERTY_INFO_MSG,
                     {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "DriveMode"), Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "Single"),
                      Bool(MSGFIELD_CAMERA_PROPERTY_IS_WRITEABLE, false),
                      List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"Single", "Continuous"})})})},
        {"live-view frame", [&] { return gridmsg_liveview_updated_event(local_camera); },
         MSGFIELD_LIVEVIEW_UPDATED_MSG, EVT, 0,
         Top({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL),
              Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, frame)})},
        {"node endpoint, this node", [&] { return gridmsg_node_endpoint_event(grid.local_node); },
         MSGFIELD_NODE_ENDPOINT_MSG, EVT, 0, Top({Str(MSGFIELD_NODE_ENDPOINT, ENDPOINT)})},
        {"node endpoint, another node", [&] { return gridmsg_node_endpoint_event(remote); },
         MSGFIELD_NODE_ENDPOINT_MSG, EVT, 0,
         Top({Str(MSGFIELD_NODE_KEY, REMOTE), Str(MSGFIELD_NODE_ENDPOINT, REMOTE_ENDPOINT)})},
        {"custom text", [] { return gridmsg_relay_custom_text_event(string_make("hello")); },
         MSGFIELD_RELAY_CUSTOM_TEXT_MSG, EVT, 0, Top({Str(MSGFIELD_CUSTOM_TEXT, "hello")})},
    };
    // Every row is checked in isolation under its own trace name. A failed ASSERT ends the test at
    // the first bad row.
    for (const golden_row_t& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The built message is copied into an owned vector, and the comparisons and reads use that
        // copy through View. An empty copy means the builder gave nothing.
        const std::vector<u8> built = Copy(row.build());
        ASSERT_FALSE(built.empty());
        // A depth of 0 after each build shows that the builder closed every level it opened,
        // nested property entries included, so the next message starts at the top level.
        EXPECT_EQ(grid.msgbuilder_depth, 0);
        const std::vector<u8> golden = Golden::Message(row.id, row.type, row.flags, row.fields);
        // Sizes are compared first, so the byte loop cannot run past either buffer.
        ASSERT_EQ(built.size(), golden.size());
        for (size_t i = 0; i < golden.size(); ++i)
            ASSERT_EQ(built[i], golden[i]) << "first difference at byte " << i;
        const msg_t* msg = View(built);
        // Validation comes before any reading, so the readers only ever see framing that was
        // checked.
        ASSERT_TRUE(msg_validate(msg));
        // Flags bit 0 only on the ping; nothing but the quiet bit anywhere.
        EXPECT_EQ(msg->flags, row.id == MSGFIELD_NETWORK_PING_MSG ? MSG_FLAG_QUIET : 0);
        // Reading back through the grid's readers proves the bytes mean the fields listed, not
        // merely that they equal the golden encoding.
        ExpectMessage(msg, row.fields);
    }
    // Released only after the loop, because the row lambdas capture these selections by reference.
    for (gridcameraselection_t* s : {&single, &group, &all, &none, &multiple})
        gridcameraselection_release(*s);
    for (gridphotoselection_t* s : {&one_photo, &two_photos, &all_photos, &photo_group})
        gridphotoselection_release(*s);
}

// Each builder given a null record or null options returns null instead of a message with missing
// fields. gridmsg_end with nothing open also returns null and leaves the depth at 0 instead of
// going below it.
TEST_F(GridMessages, BuildersOfNothingGiveNothing)
{
    EXPECT_EQ(gridmsg_camera_updated_event(nullptr), nullptr);
    EXPECT_EQ(gridmsg_photo_updated_event(nullptr), nullptr);
    EXPECT_EQ(gridmsg_node_updated_event(nullptr), nullptr);
    EXPECT_EQ(gridmsg_property_updated_event(nullptr, GRIDPROPERTY_MASK_ALL), nullptr);
    EXPECT_EQ(gridmsg_liveview_updated_event(nullptr), nullptr);
    EXPECT_EQ(gridmsg_node_endpoint_event(nullptr), nullptr);
    EXPECT_EQ(gridmsg_remove_node_request(nullptr), nullptr);
    EXPECT_EQ(gridmsg_rename_camera_request(nullptr, S("x")), nullptr);
    EXPECT_EQ(gridmsg_rename_node_request(nullptr, S("x")), nullptr);
    EXPECT_EQ(gridmsg_rename_photo_request(nullptr, S("x")), nullptr);
    EXPECT_EQ(gridmsg_set_options_request(nullptr), nullptr);
    EXPECT_EQ(gridmsg_end(), nullptr); // nothing open
    EXPECT_EQ(grid.msgbuilder_depth, 0);
}

// Counts the nested property entries a mask produces, and how many of them carry a range. For
// example, 0x00010000 is Aperture's range bit alone, which still gives one entry that also has a
// range field.
TEST_F(GridMessages, PropertyMasksChooseTheEntriesAndTheirRanges)
{
    struct case_t
    {
        const char* name;
        u32 mask;
        size_t entries;
        size_t ranges;
    };
    // All bits set gives 12 entries, each with a range. Bits 12 to 15 and 28 to 31, which name no
    // property, give none. A message is still built when the mask chooses nothing, as the ASSERT
    // below requires.
    const case_t cases[] = {
        {"value of Aperture", 0x00000001u, 1, 0},
        {"range of Aperture", 0x00010000u, 1, 1},
        {"everything", GRIDPROPERTY_MASK_ALL, 12, 12},
        {"nothing", 0, 0, 0},
        {"bits that name no property", 0xF000F000u, 0, 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = Copy(gridmsg_property_updated_event(local_camera, c.mask));
        ASSERT_FALSE(bytes.empty());
        const msg_t* msg = View(bytes);
        ASSERT_TRUE(msg_validate(msg));
        size_t entries = 0, ranges = 0;
        // msg_find with the previous match continues after it, so every PROPERTY_INFO entry is
        // visited once, in order.
        for (const msgdata_t* f = msg_find(msg, MSGFIELD_PROPERTY_INFO_MSG, nullptr); f;
             f = msg_find(msg, MSGFIELD_PROPERTY_INFO_MSG, f))
        {
            // The payload of a nested field is itself a message, so it is searched with the same
            // msg_find.
            const msg_t* child = reinterpret_cast<const msg_t*>(msgdata_payload(f));
            ++entries;
            EXPECT_EQ(msg_find(child, MSGFIELD_NETWORK_ADDRESS, nullptr), nullptr); // nested: no sender fields
            // Counts entries that carry a range field at all, whatever the length of the list.
            if (msg_find(child, MSGFIELD_CAMERA_PROPERTY_RANGE, nullptr))
                ++ranges;
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(ranges, c.ranges);
    }
}

// Encodes each camera and photo selection kind into a request, then decodes it. It checks which
// kinds decode, that the decoded members match, and that decoding named no camera or photo that
// did not already exist.
TEST_F(GridMessages, SelectionsOfEveryKindSurviveEncodingAndDecoding)
{
    Observer observer;
    struct case_t
    {
        const char* name;
        gridcameraselection_t selection;
        bool decodes;
    };
    // None is the only kind refused. A Group without a name still decodes, and the validity check
    // below shows it stays invalid, the same as the original.
    case_t cases[] = {
        {"None: refused", Cameras(GRIDSELECTION_NONE), false},
        {"Single", Cameras(GRIDSELECTION_SINGLE, {remote_camera}), true},
        {"Group", Cameras(GRIDSELECTION_GROUP, {}, "Left"), true},
        {"Group without a name: decodes, stays invalid", Cameras(GRIDSELECTION_GROUP), true},
        {"Multiple with a duplicate", Cameras(GRIDSELECTION_MULTIPLE, {remote_camera, local_camera, remote_camera}),
         true},
        {"empty Multiple", Cameras(GRIDSELECTION_MULTIPLE), true},
        {"All", Cameras(GRIDSELECTION_ALL), true},
    };
    for (case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = Copy(gridmsg_shoot_request(c.selection));
        // Decoding starts from a stale selection (All, the local camera, group "stale"), so the
        // checks show that decoding resets every member and does not just overwrite some of them.
        gridcameraselection_t decoded = Cameras(GRIDSELECTION_ALL, {local_camera}, "stale");
        EXPECT_EQ(gridmsg_get_cameraselection(View(bytes), decoded), c.decodes);
        // A refused decode must leave the type as None and not as the stale All.
        EXPECT_EQ(decoded.type, c.decodes ? c.selection.type : GRIDSELECTION_NONE);
        if (c.decodes)
        {
            if (c.selection.type == GRIDSELECTION_SINGLE)
            {
                EXPECT_EQ(decoded.camera, c.selection.camera);
            }
            if (c.selection.type == GRIDSELECTION_GROUP)
            {
                EXPECT_EQ(Text(decoded.group), Text(c.selection.group));
            }
            if (c.selection.type == GRIDSELECTION_MULTIPLE)
            {
                // Each camera once, in the order first named: a camera named
                // twice must not be acted on twice.
                std::vector<gridcamera_t*> once;
                // Builds the expected list by keeping first occurrences. For example, {remote,
                // local, remote} becomes {remote, local}.
                for (u64 i = 0; i < c.selection.cameras.count; ++i)
                    if (std::find(once.begin(), once.end(), c.selection.cameras.data[i]) == once.end())
                        once.push_back(c.selection.cameras.data[i]);
                EXPECT_EQ(std::vector<gridcamera_t*>(decoded.cameras.data, decoded.cameras.data + decoded.cameras.count),
                          once);
            }
            // Validity must survive the round trip: the unnamed Group stays invalid, and an empty
            // Multiple keeps whatever validity it had before.
            EXPECT_EQ(gridcameraselection_is_valid(decoded), gridcameraselection_is_valid(c.selection));
        }
        else
        {
            EXPECT_EQ(decoded.camera, nullptr); // reset, not left over
            EXPECT_EQ(decoded.cameras.count, 0u);
            EXPECT_EQ(Text(decoded.group), "");
        }
        gridcameraselection_release(decoded);
        // Each case's own selection was built in the array and is released here exactly once.
        gridcameraselection_release(c.selection);
    }

    struct photo_case_t
    {
        const char* name;
        gridphotoselection_t selection;
        bool decodes;
    };
    photo_case_t photo_cases[] = {
        {"None: refused", Photos(GRIDSELECTION_NONE), false},
        {"Single", Photos(GRIDSELECTION_SINGLE, {remote_photo}), true},
        {"Group: true, names nothing", Photos(GRIDSELECTION_GROUP), true},
        {"Multiple", Photos(GRIDSELECTION_MULTIPLE, {remote_photo, local_photo}), true},
        {"empty Multiple", Photos(GRIDSELECTION_MULTIPLE), true},
        {"All", Photos(GRIDSELECTION_ALL), true},
    };
    for (photo_case_t& c : photo_cases)
    {
        SCOPED_TRACE(c.name);
        // The delete request writes the photo selection. The golden rows show that a Group photo
        // selection is written as the kind alone.
        const std::vector<u8> bytes = Copy(gridmsg_delete_request(c.selection));
        // Decoded from the message and through a reader set on it (as the
        // update handlers read it): the same selection either way.
        gridmsg_reader_t reader;
        gridmsg_reader_set(reader, View(bytes));
        // Each case is decoded both ways from a fresh stale selection, and both ways must agree
        // with the same expectations.
        for (bool through_reader : {false, true})
        {
            SCOPED_TRACE(through_reader ? "through a reader" : "from the message");
            gridphotoselection_t decoded = Photos(GRIDSELECTION_ALL, {local_photo});
            EXPECT_EQ(through_reader ? gridmsg_get_photoselection(reader, decoded)
                                     : gridmsg_get_photoselection(View(bytes), decoded),
                      c.decodes);
            EXPECT_EQ(decoded.type, c.decodes ? c.selection.type : GRIDSELECTION_NONE);
            // The photo must be cleared to null for every kind but Single. This includes the
            // refused None, whose stale local photo must not survive.
            EXPECT_EQ(decoded.photo, c.selection.type == GRIDSELECTION_SINGLE ? c.selection.photo : nullptr);
            const bool listed = c.decodes && c.selection.type == GRIDSELECTION_MULTIPLE;
            // An ASSERT, so the loop below never indexes past either list when the counts differ.
            ASSERT_EQ(decoded.photos.count, listed ? c.selection.photos.count : 0u);
            for (u64 i = 0; i < decoded.photos.count; ++i)
                EXPECT_EQ(decoded.photos.data[i], c.selection.photos.data[i]);
            gridphotoselection_release(decoded);
        }
        gridphotoselection_release(c.selection);
    }
    // No added events: each key written named an existing record, so decoding looked them up and
    // created nothing.
    EXPECT_EQ(observer.CountPrefix("camera_added:"), 0u); // every key was known
    EXPECT_EQ(observer.CountPrefix("photo_added:"), 0u);
}

// Messages of other computers, written with the independent encoder: kind
// names in any case, missing and repeated fields, unknown keys, and fields
// whose bytes do not hold their declared type.
TEST_F(GridMessages, DecodingTakesWhatOtherComputersSendAndRefusesWhatTheyCannotMean)
{
    // The observer records events from every case. Only one case may create a camera, which the
    // check after the loop confirms.
    Observer observer;
    const std::string kL = Key(local_camera);
    // Six characters with no terminating zero byte, for the case whose kind field is not a
    // terminated string.
    const std::vector<u8> unterminated = {'S', 'i', 'n', 'g', 'l', 'e'};
    struct case_t
    {
        const char* name;
        std::vector<V> fields;
        bool decodes;
        gridselection_t type;
        std::vector<std::string> cameras; // Single or Multiple, by key
    };
    // The kind name matches without regard to case, and an unknown or missing kind gives false and
    // None. Single needs a non-empty key, and the first of repeated keys wins. Multiple skips
    // empty keys and keeps the first of duplicates. Unterminated texts, unterminated lists and a
    // kind sent as four number bytes are all refused.
    const case_t cases[] = {
        {"\"single\" in lower case", {Str(MSGFIELD_CAMERA_SELECTION, "single"), Str(MSGFIELD_CAMERA_KEY, kL)}, true,
         GRIDSELECTION_SINGLE, {kL}},
        {"\"ALL\"", {Str(MSGFIELD_CAMERA_SELECTION, "ALL")}, true, GRIDSELECTION_ALL, {}},
        {"an unknown kind reads as None", {Str(MSGFIELD_CAMERA_SELECTION, "Some"), Str(MSGFIELD_CAMERA_KEY, kL)},
         false, GRIDSELECTION_NONE, {}},
        {"no kind at all", {Str(MSGFIELD_CAMERA_KEY, kL)}, false, GRIDSELECTION_NONE, {}},
        {"no fields at all", {}, false, GRIDSELECTION_NONE, {}},
        {"Single without its key", {Str(MSGFIELD_CAMERA_SELECTION, "Single")}, false, GRIDSELECTION_NONE, {}},
        {"Single with an empty key", {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "")}, false,
         GRIDSELECTION_NONE, {}},
        {"Single naming a new camera creates it",
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, "Sony|A1|5")}, true,
         GRIDSELECTION_SINGLE, {"Sony|A1|5"}},
        {"the first key counts",
         {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, kL), Str(MSGFIELD_CAMERA_KEY, "x|y|z")},
         true, GRIDSELECTION_SINGLE, {kL}},
        {"Group without its name", {Str(MSGFIELD_CAMERA_SELECTION, "Group")}, false, GRIDSELECTION_NONE, {}},
        {"Multiple without keys", {Str(MSGFIELD_CAMERA_SELECTION, "Multiple")}, false, GRIDSELECTION_NONE, {}},
        {"Multiple skips keys that give no record, and takes a key named twice once",
         {Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), List(MSGFIELD_CAMERA_KEYS, {kL, "", kL})}, true,
         GRIDSELECTION_MULTIPLE, {kL}},
        {"a kind without its final zero byte", {Bytes(MSGFIELD_CAMERA_SELECTION, unterminated)}, false,
         GRIDSELECTION_NONE, {}},
        {"a key list without its final zero byte",
         {Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), Bytes(MSGFIELD_CAMERA_KEYS, {'a', 0, 'b'})}, false,
         GRIDSELECTION_NONE, {}},
        {"a kind sent as a number", {Bytes(MSGFIELD_CAMERA_SELECTION, {1, 0, 0, 0})}, false, GRIDSELECTION_NONE, {}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The message holds exactly the listed fields, with no sender fields. It passes
        // msg_validate, so every refusal comes from the selection reader and not from the framing.
        const std::vector<u8> bytes = Golden::Message(MSGFIELD_SHOOT_MSG, MSG_TYPE_REQUEST, 0, c.fields);
        ASSERT_TRUE(msg_validate(View(bytes)));
        // A Single contributes its camera, and the cameras list is appended after it. For a
        // Single, decoding must leave the list empty, or the key would appear twice and fail {kL}.
        auto keys_of = [](const gridcameraselection_t& selection) {
            std::vector<std::string> keys;
            if (selection.type == GRIDSELECTION_SINGLE)
                keys.push_back(Key(selection.camera));
            for (u64 i = 0; i < selection.cameras.count; ++i)
                keys.push_back(Key(selection.cameras.data[i]));
            return keys;
        };
        // Decoded straight from the message, starting from None. The reader path below starts from
        // a stale selection, so both starting points are covered.
        gridcameraselection_t decoded = Cameras(GRIDSELECTION_NONE);
        EXPECT_EQ(gridmsg_get_cameraselection(View(bytes), decoded), c.decodes);
        EXPECT_EQ(decoded.type, c.type);
        EXPECT_EQ(keys_of(decoded), c.cameras);
        // The same message read through a reader (as the update handlers
        // read it) gives the same selection.
        gridmsg_reader_t reader;
        gridmsg_reader_set(reader, View(bytes));
        gridcameraselection_t read = Cameras(GRIDSELECTION_ALL, {local_camera}, "stale");
        EXPECT_EQ(gridmsg_get_cameraselection(reader, read), c.decodes);
        EXPECT_EQ(read.type, c.type);
        EXPECT_EQ(keys_of(read), c.cameras);
        // The group must agree between the two paths. A refused decode clears the stale "stale"
        // group.
        EXPECT_EQ(Text(read.group), Text(decoded.group));
        gridcameraselection_release(read);
        gridcameraselection_release(decoded);
    }
    // Exactly one event, although each case decodes twice. The second decode of the new key finds
    // the camera the first one created, and does not add another.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"camera_added:Sony|A1|5"}));
    gridcameraselection_t decoded = Cameras(GRIDSELECTION_NONE);
    // A null message is refused rather than read.
    EXPECT_FALSE(gridmsg_get_cameraselection(nullptr, decoded));
    gridcameraselection_release(decoded);

    // Typed readers refuse a field whose payload does not hold its type.
    const std::vector<u8> hostile = Golden::Message(
        MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
        {Bytes(MSGFIELD_CAMERA_NUM_CARDS, {1, 2}), Bytes(MSGFIELD_CAMERA_DATE_TIME_OFFSET, {1, 2, 3, 4}),
         Bytes(MSGFIELD_CAMERA_NAME, {'a', 'b'}), Bytes(MSGFIELD_CAMERA_IS_FOCUSED, {})});
    // The hostile fields are two bytes for an i32, four for an i64, text without its zero byte and
    // an empty boolean. The framing is valid, so only the typed readers can refuse them.
    ASSERT_TRUE(msg_validate(View(hostile)));
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, View(hostile));
    // Sentinel values that a refused read must leave as they are; two of them are checked below.
    i32 cards = -1;
    i64 offset = -1;
    string_t name = empty_str;
    bool focused = true;
    const msg_t* child = nullptr;
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_CAMERA_NUM_CARDS, cards));
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset));
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_CAMERA_NAME, name));
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_CAMERA_IS_FOCUSED, focused));
    // A field that is absent is refused in the same way as a malformed one.
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_PROPERTY_INFO_MSG, child)); // absent
    EXPECT_EQ(cards, -1); // untouched
    EXPECT_TRUE(focused);
    // A reader of the wrong width refuses even a good field.
    const std::vector<u8> good = Copy(gridmsg_camera_updated_event(local_camera));
    gridmsg_reader_set(reader, View(good));
    // The offset field is written as an i64. Reading it into an i32 fails even though the field is
    // sound, while reading it into an i64 gives SetUp's -1500.
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_CAMERA_DATE_TIME_OFFSET, cards));
    EXPECT_TRUE(gridmsg_get(reader, MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset));
    EXPECT_EQ(offset, -1500);
    // The camera-updated message carries no field with this reserved id, so the read is refused.
    EXPECT_FALSE(gridmsg_get(reader, MSGFIELD_RESERVED_151, focused));
}

// A NodeKey is written only when a record belongs to another node. It is absent for records of
// this node, for records with no owner, and for a rename of this node.
TEST_F(GridMessages, NodeKeysNameOnlyOtherNodes)
{
    // A camera with no owning node. Its updates must carry no NodeKey, rather than failing to
    // build.
    gridcamera_t* unowned = AddCamera("Sony", "A1", "9", nullptr);
    // A photo with neither a camera nor a node. Later it is linked to the unowned camera.
    gridphoto_t* unowned_photo = AddPhoto("loose");
    struct case_t
    {
        const char* name;
        std::function<msg_t*()> build;
        const char* node_key; // null: no NodeKey field
    };
    const case_t cases[] = {
        {"own camera", [&] { return gridmsg_camera_updated_event(local_camera); }, nullptr},
        {"another node's camera", [&] { return gridmsg_camera_updated_event(remote_camera); }, REMOTE},
        {"a camera without an owner", [&] { return gridmsg_camera_updated_event(unowned); }, nullptr},
        {"own photo", [&] { return gridmsg_photo_updated_event(local_photo); }, nullptr},
        {"another node's photo", [&] { return gridmsg_photo_updated_event(remote_photo); }, REMOTE},
        {"a photo without an owner", [&] { return gridmsg_photo_updated_event(unowned_photo); }, nullptr},
        {"this node's update", [&] { return gridmsg_node_updated_event(grid.local_node); }, nullptr},
        {"another node's update", [&] { return gridmsg_node_updated_event(remote); }, REMOTE},
        {"this node's endpoint", [&] { return gridmsg_node_endpoint_event(grid.local_node); }, nullptr},
        {"another node's endpoint", [&] { return gridmsg_node_endpoint_event(remote); }, REMOTE},
        {"renaming this node", [&] { return gridmsg_rename_node_request(grid.local_node, S("x")); }, nullptr},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = Copy(c.build());
        ASSERT_FALSE(bytes.empty());
        string_t key = empty_str;
        // Reads the NodeKey straight from the message, without a reader; a second NodeKey field
        // would not change what is read here.
        const bool found = gridmsg_get(View(bytes), MSGFIELD_NODE_KEY, key);
        EXPECT_EQ(found, c.node_key != nullptr);
        if (c.node_key)
        {
            EXPECT_EQ(Text(key), c.node_key);
        }
        // "local" is this computer's own name for itself and never travels.
        const std::string text(bytes.begin(), bytes.end());
        // Searches for "local" followed by a zero byte, which is how the word looks as a whole
        // terminated text field. Longer texts that merely contain it do not trigger the check.
        EXPECT_EQ(text.find(std::string("local") + '\0'), std::string::npos);
    }
    // A photo of a camera without an owner still names its camera.
    gridcamera_link_photo(unowned, unowned_photo);
    string_t key = empty_str;
    EXPECT_TRUE(gridmsg_get(gridmsg_photo_updated_event(unowned_photo), MSGFIELD_CAMERA_KEY, key));
    EXPECT_EQ(Text(key), "Sony|A1|9");
}

// Values that came from files or other computers may lie outside their
// tables; they travel as a fixed text that reads back as each fallback.
TEST_F(GridMessages, ValuesOutsideTheirTablesTravelAsUnknown)
{
    local_camera->status = static_cast<gridcamera_status_t>(77);
    local_camera->powersource = static_cast<gridcamera_powersource_t>(-5);
    // The unknown orientation travels as an empty text, not as "Unknown", as the case below
    // expects.
    local_camera->orientation = IMAGEORIENTATION_UNKNOWN;
    local_photo->location = static_cast<gridphoto_location_t>(9);
    local_photo->format = static_cast<imageformat_t>(40);
    // A transfer mode outside its table, whose text must parse back to NONE.
    remote->transfer_mode = static_cast<gridtransfermode_t>(3);
    gridcameraselection_t all = Cameras(GRIDSELECTION_ALL);
    struct case_t
    {
        const char* name;
        std::function<msg_t*()> build;
        msgfield_t field;
        const char* text;
        std::function<bool(const string_t&)> reads_back;
    };
    // The fallbacks differ by table. Status gives ERROR, power source and format give UNKNOWN, and
    // location gives ORPHANED. Transfer mode and property type give NONE, while focus step and
    // shutter button give their COUNT member.
    const case_t cases[] = {
        {"camera status", [&] { return gridmsg_camera_updated_event(local_camera); }, MSGFIELD_CAMERA_STATUS,
         "Unknown", [](const string_t& t) { return gridcamera_status_from_str(t) == GRIDCAMERA_STATUS_ERROR; }},
        {"power source", [&] { return gridmsg_camera_updated_event(local_camera); }, MSGFIELD_CAMERA_POWERSOURCE,
         "Unknown",
         [](const string_t& t) { return gridcamera_powersource_from_str(t) == GRIDCAMERA_POWERSOURCE_UNKNOWN; }},
        {"orientation without a name", [&] { return gridmsg_camera_updated_event(local_camera); },
         MSGFIELD_CAMERA_ORIENTATION, "",
         [](const string_t& t) { return imageorientation_from_str(t) == IMAGEORIENTATION_UNKNOWN; }},
        {"photo location", [&] { return gridmsg_photo_updated_event(local_photo); }, MSGFIELD_PHOTO_LOCATION,
         "Unknown",
         [](const string_t& t) { return gridphoto_location_from_str(t) == GRIDPHOTO_LOCATION_ORPHANED; }},
        {"image format", [&] { return gridmsg_photo_updated_event(local_photo); }, MSGFIELD_PHOTO_FORMAT, "Unknown",
         [](const string_t& t) { return imageformat_from_str(t.str) == IMAGEFORMAT_UNKNOWN; }},
        {"transfer mode", [&] { return gridmsg_node_updated_event(remote); }, MSGFIELD_NODE_TRANSFER_MODE, "Unknown",
         [](const string_t& t) { return gridtransfermode_from_str(t) == GRIDTRANSFERMODE_NONE; }},
        {"focus step", [&] { return gridmsg_liveview_focus_request(all, static_cast<gridcamera_liveview_focus_t>(6)); },
         MSGFIELD_CAMERA_LIVEVIEW_FOCUS, "Unknown",
         [](const string_t& t) { return gridcamera_liveview_focus_from_str(t) == GRIDCAMERA_LIVEVIEW_FOCUS_COUNT; }},
        {"property type",
         [&] { return gridmsg_set_property_request(all, static_cast<gridproperty_type_t>(-1), S("x")); },
         MSGFIELD_CAMERA_PROPERTY_TYPE, "Unknown",
         [](const string_t& t) { return gridproperty_type_from_str(t) == GRIDPROPERTY_NONE; }},
        {"shutter button",
         [&] { return gridmsg_shutterbutton_request(all, static_cast<gridcamera_shutterbutton_t>(1 << 20)); },
         MSGFIELD_CAMERA_SHUTTER_BUTTON, "Unknown",
         [](const string_t& t) { return gridcamera_shutterbutton_from_str(t) == GRIDCAMERA_SHUTTERBUTTON_COUNT; }},
    };
    // Each bad value must still build a valid message, with the field present and holding the
    // exact text.
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = Copy(c.build());
        ASSERT_TRUE(msg_validate(View(bytes)));
        string_t text = empty_str;
        ASSERT_TRUE(gridmsg_get(View(bytes), c.field, text));
        EXPECT_EQ(Text(text), c.text);
        EXPECT_TRUE(c.reads_back(text));
    }
    // A selection kind from nowhere travels as "Unknown" and decodes as None.
    gridcameraselection_t odd = Cameras(static_cast<gridselection_t>(12));
    const std::vector<u8> bytes = Copy(gridmsg_shoot_request(odd));
    string_t kind = empty_str;
    ASSERT_TRUE(gridmsg_get(View(bytes), MSGFIELD_CAMERA_SELECTION, kind));
    EXPECT_EQ(Text(kind), "Unknown");
    gridcameraselection_t decoded = Cameras(GRIDSELECTION_NONE);
    EXPECT_FALSE(gridmsg_get_cameraselection(View(bytes), decoded));
    for (gridcameraselection_t* s : {&all, &odd, &decoded})
        gridcameraselection_release(*s);
}

// A message that could not be built whole is not sent: a receiver would
// take its missing fields for values and reset them.
TEST_F(GridMessages, AFailedBuildGivesNothingAndSendsNothing)
{
    Observer observer;
    // A 5000-character name, long enough that writing it into a freshly released builder buffer
    // needs that buffer to grow, so a failure can land in the middle of a message.
    std::string long_name(5000, 'n');
    stringbuffer_set(local_camera->name, S(long_name));
    // Putting the long text in ISO's range makes the nested property entries need growth too.
    stringarray_append(local_camera->properties.properties[GRIDPROPERTY_ISO].range, S(long_name));
    // A camera looked up by the long text as its key, so a Single selection of it writes a key
    // field long enough to need growth.
    gridcamera_t* long_key_camera = grid_find_camera(S(long_name));
    gridcameraselection_t long_key = Cameras(GRIDSELECTION_SINGLE, {long_key_camera});
    struct case_t
    {
        const char* name;
        long fail_after; // allocations that succeed before the first failure
        std::function<msg_t*()> build;
    };
    // fail_after 0 fails even the opening allocation. A value of 1 lets the message open and fails
    // the first growth, after some fields are already written.
    const case_t cases[] = {
        {"the message cannot be opened", 0, [&] { return gridmsg_camera_updated_event(local_camera); }},
        {"a field in the middle cannot be added", 1, [&] { return gridmsg_camera_updated_event(local_camera); }},
        {"a nested entry cannot be added", 1,
         [&] { return gridmsg_property_updated_event(local_camera, GRIDPROPERTY_MASK_ALL); }},
        {"a selection key cannot be added", 1, [&] { return gridmsg_shoot_request(long_key); }},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        msgbuilder_release(grid.msgbuilder); // a fresh buffer: growing it is what fails
        msg_t* msg = nullptr;
        {
            // The failing allocator is scoped, so only the build inside the braces sees the
            // failures; later builds allocate normally.
            lumivane_test::FailingAllocator heap(c.fail_after);
            msg = c.build();
        }
        // The whole build returns null, not a shortened message. Depth 0 shows that every open
        // level, nested entries included, was unwound.
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(grid.msgbuilder_depth, 0);
        // The next message is built whole.
        const std::vector<u8> next = Copy(gridmsg_camera_updated_event(local_camera));
        ASSERT_FALSE(next.empty());
        ASSERT_TRUE(msg_validate(View(next)));
        string_t name = empty_str;
        ASSERT_TRUE(gridmsg_get(View(next), MSGFIELD_CAMERA_NAME, name));
        // The full 5000-character name arriving shows the builder recovered completely and writes
        // fields that are not cut short.
        EXPECT_EQ(name.length, long_name.size());
    }

    // Through an announcement: the observers are told, no node gets a part.
    grid.num_remote_nodes = 1;
    link.sent.clear();
    observer.Clear();
    msgbuilder_release(grid.msgbuilder);
    {
        lumivane_test::FailingAllocator heap(1);
        // The announcement's build fails on the first growth. Nothing may reach the link, but the
        // local observers are still told once.
        gridtask_camera_updated(local_camera);
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(observer.Count("camera_updated:" + Key(local_camera)), 1u);
    // With normal allocation, the same announcement sends exactly one message, and that message
    // validates.
    gridtask_camera_updated(local_camera);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_TRUE(msg_validate(link.Message(0)));
    // long_key owns its cameras vector and group, so it is released at the end.
    gridcameraselection_release(long_key);
}
} // namespace
