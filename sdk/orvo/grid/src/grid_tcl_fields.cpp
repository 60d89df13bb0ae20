// Field readers of the script service; see grid_tcl_fields.h.
#include "grid_tcl_fields.h"

#include <cstring>

namespace orvo
{
namespace
{
// Returns true only when the field exists and its payload holds exactly the wanted type, so a
// field of another type reads the same as an absent one.
bool read_field(const msg_t* msg, msgfield_t id, msgdata_type_t type, msgdata_helper_t& helper)
{
    // A null message reads as missing rather than being searched.
    const msgdata_t* field = msg ? msg_find(msg, id, nullptr) : nullptr;
    return field && msgdata_helper_get(field, helper) && helper.type == type;
}
} // namespace

bool tcl_message_sound(const msg_t* msg)
{
    return msg && msg_validate(msg);
}

bool tcl_read_int(const msg_t* msg, msgfield_t id, i32& value)
{
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    // On failure the value is left untouched, so a caller's default stands: client_receive keeps
    // TCL_STATUS_IDLE when no status field is read.
    const bool ok = read_field(msg, id, MSGDATA_TYPE_INT32, helper);
    if (ok)
        value = helper.int32;
    // The helper is released whether or not the read succeeded.
    msgdata_helper_release(helper);
    return ok;
}

bool tcl_read_bool(const msg_t* msg, msgfield_t id, bool& value)
{
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    const bool ok = read_field(msg, id, MSGDATA_TYPE_BOOL, helper);
    if (ok)
        value = helper.boolean;
    msgdata_helper_release(helper);
    return ok;
}

bool tcl_read_text(const msg_t* msg, msgfield_t id, string_t& value)
{
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    const bool ok = read_field(msg, id, MSGDATA_TYPE_STRING, helper);
    if (ok)
        value = helper.string;
    msgdata_helper_release(helper);
    return ok;
}

bool tcl_read_factory(const msg_t* msg, msgfield_t id, void*& value)
{
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    // Raw bytes of any other length, such as 4 where a pointer takes 8, read as missing.
    const bool ok = read_field(msg, id, MSGDATA_TYPE_RAW, helper) && helper.raw.num_bytes == sizeof(void*) &&
                    helper.raw.data;
    // Copied byte by byte, so the payload needs no pointer alignment.
    if (ok)
        std::memcpy(&value, helper.raw.data, sizeof(void*));
    msgdata_helper_release(helper);
    return ok;
}
} // namespace orvo
