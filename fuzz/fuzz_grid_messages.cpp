// Bytes from another computer as a grid message, read by a linked node as the
// transport hands it a frame: the link validates it whole and counts it, or
// refuses it and counts nothing. What it hands on to the grid's dispatch goes
// through every decoder of the catalogue: the
// camera and photo selection blocks (whose finders create records for new
// keys) and a typed read of every field by its declared type, down through
// nested messages. No read may leave the bytes, a decoded selection must
// name only records of the grid, and a selection that decodes must encode
// and decode again to the same kind. The message sits at an odd address:
// readers never assume alignment.
#include "fuzz_msg_input.h"
#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

#include <cstring>
#include <vector>

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool inside(const void* p, u64 n, const u8* begin, const u8* end)
{
    const u8* bytes = static_cast<const u8*>(p);
    return bytes >= begin && bytes + n <= end;
}

template <typename T>
void read_as(const gridmsg_reader_t& reader, msgfield_t field)
{
    T value{};
    gridmsg_get(reader, field, value);
}

// Reads every field the way a handler would: through the first-occurrence
// reader, with the value type the catalogue declares for the id.
void read_fields(const msg_t* msg, const u8* begin, const u8* end, int depth)
{
    check(depth <= int(ORVO_MSG_MAX_DEPTH));
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    for (i32 id = 0; id < MSGFIELD_COUNT; ++id)
    {
        const msgfield_t field = static_cast<msgfield_t>(id);
        switch (msgfield_get_type(id))
        {
        case MSGDATA_TYPE_BOOL: read_as<bool>(reader, field); break;
        case MSGDATA_TYPE_INT32: read_as<i32>(reader, field); break;
        case MSGDATA_TYPE_UINT32: read_as<u32>(reader, field); break;
        case MSGDATA_TYPE_INT64: read_as<i64>(reader, field); break;
        case MSGDATA_TYPE_UINT64: read_as<u64>(reader, field); break;
        case MSGDATA_TYPE_FLOAT32: read_as<float>(reader, field); break;
        case MSGDATA_TYPE_STRING:
        {
            string_t value = empty_str;
            // An empty text may be the shared empty string rather than a view.
            if (gridmsg_get(reader, field, value))
                check((!value.length || inside(value.str, value.length + 1, begin, end)) &&
                      value.str[value.length] == 0);
            break;
        }
        case MSGDATA_TYPE_STRINGLIST:
        {
            stringarray_t value;
            stringarray_initialise(value);
            gridmsg_get(reader, field, value);
            stringarray_release(value);
            break;
        }
        case MSGDATA_TYPE_RAW:
        {
            memory_t value = {nullptr, 0};
            if (gridmsg_get(reader, field, value) && value.num_bytes)
                check(inside(value.data, value.num_bytes, begin, end));
            break;
        }
        case MSGDATA_TYPE_MSG:
        {
            // Every nested message of the id, as the property merge reads them.
            for (const msgdata_t* data = msg_find(msg, field, nullptr); data; data = msg_find(msg, field, data))
            {
                const msg_t* child = nullptr;
                msgdata_helper_t helper;
                msgdata_helper_initialise(helper);
                if (msgdata_helper_get(data, helper))
                    child = helper.child;
                msgdata_helper_release(helper);
                if (!child)
                    continue;
                check(inside(child, child->num_bytes, begin, end));
                read_fields(child, begin, end, depth + 1);
            }
            break;
        }
        default: break;
        }
    }
}

bool known_camera(const gridcamera_t* camera)
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        if (grid_get_camera(i) == camera)
            return true;
    return false;
}

bool known_photo(const gridphoto_t* photo)
{
    for (u64 i = 0; i < grid_num_photos(); ++i)
        if (grid_get_photo(i) == photo)
            return true;
    return false;
}

void decode_selections(const msg_t* msg)
{
    gridcameraselection_t cameras;
    gridcameraselection_initialise(cameras);
    if (gridmsg_get_cameraselection(msg, cameras))
    {
        check(cameras.type != GRIDSELECTION_NONE);
        if (cameras.type == GRIDSELECTION_SINGLE)
            check(known_camera(cameras.camera));
        for (u64 i = 0; i < cameras.cameras.count; ++i)
            check(known_camera(cameras.cameras.data[i]));
        // Encoded and decoded again, it is the same selection.
        const msg_t* again = gridmsg_shoot_request(cameras);
        check(again && msg_validate(again));
        std::vector<u8> copy(reinterpret_cast<const u8*>(again), reinterpret_cast<const u8*>(again) + again->num_bytes);
        gridcameraselection_t second;
        gridcameraselection_initialise(second);
        check(gridmsg_get_cameraselection(reinterpret_cast<const msg_t*>(copy.data()), second));
        check(second.type == cameras.type && second.camera == cameras.camera &&
              second.cameras.count == cameras.cameras.count);
        gridcameraselection_release(second);
    }
    else
        check(cameras.type == GRIDSELECTION_NONE && cameras.cameras.count == 0);
    gridcameraselection_release(cameras);

    gridphotoselection_t photos;
    gridphotoselection_initialise(photos);
    if (gridmsg_get_photoselection(msg, photos))
    {
        if (photos.type == GRIDSELECTION_SINGLE)
            check(known_photo(photos.photo));
        for (u64 i = 0; i < photos.photos.count; ++i)
            check(known_photo(photos.photos.data[i]));
    }
    else
        check(photos.type == GRIDSELECTION_NONE && photos.photos.count == 0);
    gridphotoselection_release(photos);
}

// Where the read path leaves the link: the dispatch, played here by the
// decoders, reading within the frame.
const u8* frame_begin = nullptr;
const u8* frame_end = nullptr;

void dispatch(gridnode_t*, const msg_t* msg)
{
    read_fields(msg, frame_begin, frame_end, 1);
    decode_selections(msg);
}

void sink(gridnode_t*, const msg_t*)
{
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::quiet_log();
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    const msg_t* msg = shifted.msg();
    // The transport's own framing: a whole header, and the size it claims
    // really there.
    if (size < sizeof(msg_t) || msg->num_bytes < sizeof(msg_t) || msg->num_bytes > size)
        return 0;
    frame_begin = shifted.begin;
    frame_end = shifted.begin + msg->num_bytes;
    const bool valid = msg_validate_container(msg, frame_begin, frame_end);

    // A grid of this computer with a camera and a photo already known, so
    // that keys both find records and create them, and one linked node.
    grid_initialise();
    grid.hooks.dispatch = dispatch;
    grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
    grid_find_camera(string_make("Canon|EOS R5|012"));
    grid_find_photo(string_make("0b7c-1"));
    gridnode_t* node = grid_find_node(string_make("198.51.100.9"));
    int transport = 0;
    gridnode_connect(node, sink, nullptr, &transport, string_make("tcp://198.51.100.9:54542"));
    // The link's ping, numbered 1: an answer to it proves the link.
    gridnode_send(node, gridmsg_ping_request());
    const bool answer = msg->type == MSG_TYPE_RESPONSE && msg->ref_num == 1;

    check(gridnode_read(node, msg) == valid);
    // An answer to what the link did not ask is not counted.
    const bool counted = valid && (answer || msg->type != MSG_TYPE_RESPONSE);
    check(node->bytes_in == (counted ? static_cast<i32>(msg->num_bytes) : 0));
    // An answer to the link's ping, whole or not, proves the link alive.
    check((node->status == GRIDNODE_STATUS_READY) == answer);
    grid_release();
    return 0;
}
