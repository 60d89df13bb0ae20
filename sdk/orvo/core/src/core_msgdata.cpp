// The typed field readers: msgdata_helper_t for any field, msgdata_get for a
// value of a known type. A payload is read only when it really holds the
// declared type of its id: a peer's bytes decide nothing about how far a
// read goes beyond what the field header says it holds.
#include "orvo/core/core_msgbuilder.h"

#include "orvo/core/src/core_msg_internal.h"

#include <cstring>

namespace orvo
{
void msgdata_helper_initialise(msgdata_helper_t& helper)
{
    std::memset(&helper, 0, sizeof(helper));
    helper.type = MSGDATA_TYPE_NONE;
    helper.string = empty_str;
    stringarray_initialise(helper.stringlist);
}

void msgdata_helper_release(msgdata_helper_t& helper)
{
    stringarray_release(helper.stringlist);
    std::memset(&helper, 0, sizeof(helper));
    helper.type = MSGDATA_TYPE_NONE;
    helper.string = empty_str;
}

namespace
{
// The width a fixed-size type needs; 0 for the variable-size ones.
u32 fixed_width(msgdata_type_t type)
{
    switch (type)
    {
    case MSGDATA_TYPE_BOOL: return 1;
    case MSGDATA_TYPE_INT32:
    case MSGDATA_TYPE_UINT32:
    case MSGDATA_TYPE_FLOAT32: return 4;
    case MSGDATA_TYPE_INT64:
    case MSGDATA_TYPE_UINT64: return 8;
    default: return 0;
    }
}

// The typed readers' bodies, one per declared type. The helper's decode
// keeps its own switch (the reference that grid readers are measured
// against), sharing only the string-list split.
template <typename T>
bool read_fixed(const u8* payload, u32 num_bytes, T& value)
{
    if (num_bytes < sizeof(T))
        return false; // a 64-bit read of a 1-byte payload would leave the field
    std::memcpy(&value, payload, sizeof(T));
    return true;
}

bool read_bool(const u8* payload, u32 num_bytes, bool& value)
{
    if (num_bytes < 1)
        return false;
    value = payload[0] != 0;
    return true;
}

bool read_string(const u8* payload, u32 num_bytes, string_t& value)
{
    // Users take the view's text as zero-terminated: the zero must be there.
    if (num_bytes == 0 || payload[num_bytes - 1] != 0)
        return false;
    value = string_make(reinterpret_cast<const char*>(payload), num_bytes - 1);
    return true;
}

bool read_child(const u8* payload, u32 num_bytes, const msg_t*& value)
{
    if (num_bytes < sizeof(msg_t))
        return false;
    const msg_t* child = reinterpret_cast<const msg_t*>(payload);
    if (child->marker != ORVO_MSG_MARKER || child->num_bytes < sizeof(msg_t) || num_bytes < child->num_bytes)
        return false;
    value = child;
    return true;
}

// Every string of a list must end inside the field; splitting then never
// reads past its last byte.
bool list_is_whole(const u8* payload, u32 num_bytes)
{
    return num_bytes == 0 || payload[num_bytes - 1] == 0;
}

bool split_list(const u8* payload, u32 num_bytes, stringarray_t& value)
{
    stringarray_clear(value);
    const char* text = reinterpret_cast<const char*>(payload);
    u64 at = 0;
    while (at < num_bytes)
    {
        const u64 length = std::strlen(text + at);
        if (!stringarray_append(value, string_make(text + at, length)))
            return false;
        at += length + 1;
    }
    return true;
}

bool read_list(const u8* payload, u32 num_bytes, stringarray_t& value)
{
    return list_is_whole(payload, num_bytes) && split_list(payload, num_bytes, value);
}

bool read_raw(const u8* payload, u32 num_bytes, memory_t& value)
{
    value = memory_t{payload, num_bytes};
    return true;
}

// The typed readers: the declared type first, then the type's own checks.
template <typename T>
bool read_typed(const msgdata_t* field, msgdata_type_t type, T& value,
                bool (*read)(const u8*, u32, T&))
{
    if (!field || msgfield_get_type(field->field) != type)
        return false;
    return read(msgdata_payload(field), field->num_bytes, value);
}
} // namespace

bool msgdata_decode(const msgdata_t* field, msgdata_helper_t& helper, bool split)
{
    helper.type = MSGDATA_TYPE_NONE;
    helper.string = empty_str;
    helper.raw = memory_t{nullptr, 0};
    helper.child = nullptr;
    if (!field)
        return false;
    const msgdata_type_t type = msgfield_get_type(field->field);
    helper.type = type;
    const u8* payload = msgdata_payload(field);
    const u32 num_bytes = field->num_bytes;
    if (num_bytes < fixed_width(type))
        return false; // a 64-bit read of a 1-byte payload would leave the field
    switch (type)
    {
    case MSGDATA_TYPE_BOOL: helper.boolean = payload[0] != 0; return true;
    case MSGDATA_TYPE_INT32: std::memcpy(&helper.int32, payload, 4); return true;
    case MSGDATA_TYPE_UINT32: std::memcpy(&helper.uint32, payload, 4); return true;
    case MSGDATA_TYPE_FLOAT32: std::memcpy(&helper.float32, payload, 4); return true;
    case MSGDATA_TYPE_INT64: std::memcpy(&helper.int64, payload, 8); return true;
    case MSGDATA_TYPE_UINT64: std::memcpy(&helper.uint64, payload, 8); return true;
    case MSGDATA_TYPE_STRING:
        // Users take the view's text as zero-terminated: the zero must be there.
        if (num_bytes == 0 || payload[num_bytes - 1] != 0)
            return false;
        helper.string = string_make(reinterpret_cast<const char*>(payload), num_bytes - 1);
        return true;
    case MSGDATA_TYPE_STRINGLIST:
        if (!list_is_whole(payload, num_bytes))
            return false;
        return !split || split_list(payload, num_bytes, helper.stringlist);
    case MSGDATA_TYPE_RAW: helper.raw = memory_t{payload, num_bytes}; return true;
    case MSGDATA_TYPE_MSG:
    {
        if (num_bytes < sizeof(msg_t))
            return false;
        const msg_t* child = reinterpret_cast<const msg_t*>(payload);
        if (child->marker != ORVO_MSG_MARKER || child->num_bytes < sizeof(msg_t) || num_bytes < child->num_bytes)
            return false;
        helper.child = child;
        return true;
    }
    default: return false;
    }
}

bool msgdata_helper_get(const msgdata_t* field, msgdata_helper_t& helper)
{
    return msgdata_decode(field, helper, true);
}

bool msgdata_get(const msgdata_t* field, bool& value)
{
    return read_typed(field, MSGDATA_TYPE_BOOL, value, read_bool);
}

bool msgdata_get(const msgdata_t* field, i32& value)
{
    return read_typed(field, MSGDATA_TYPE_INT32, value, read_fixed<i32>);
}

bool msgdata_get(const msgdata_t* field, u32& value)
{
    return read_typed(field, MSGDATA_TYPE_UINT32, value, read_fixed<u32>);
}

bool msgdata_get(const msgdata_t* field, i64& value)
{
    return read_typed(field, MSGDATA_TYPE_INT64, value, read_fixed<i64>);
}

bool msgdata_get(const msgdata_t* field, u64& value)
{
    return read_typed(field, MSGDATA_TYPE_UINT64, value, read_fixed<u64>);
}

bool msgdata_get(const msgdata_t* field, float& value)
{
    return read_typed(field, MSGDATA_TYPE_FLOAT32, value, read_fixed<float>);
}

bool msgdata_get(const msgdata_t* field, string_t& value)
{
    return read_typed(field, MSGDATA_TYPE_STRING, value, read_string);
}

bool msgdata_get(const msgdata_t* field, memory_t& value)
{
    return read_typed(field, MSGDATA_TYPE_RAW, value, read_raw);
}

bool msgdata_get(const msgdata_t* field, const msg_t*& value)
{
    return read_typed(field, MSGDATA_TYPE_MSG, value, read_child);
}

bool msgdata_get(const msgdata_t* field, stringarray_t& value)
{
    return read_typed(field, MSGDATA_TYPE_STRINGLIST, value, read_list);
}
} // namespace orvo
