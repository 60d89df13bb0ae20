// The grid's shared message builder, the selection blocks and the typed
// readers of received grid messages.
#include "orvo/grid/grid_messages.h"

#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
// Sets grid.msgbuilder_failed when an add fails and passes the result through, so callers can
// chain adds with &&. The flag stays set until the next outermost gridmsg_begin clears it, which
// makes one failed add spoil the whole message.
bool record(bool ok)
{
    if (!ok)
        grid.msgbuilder_failed = true;
    return ok;
}

// The typed reads of the message layer: the declared type of the field's id
// must be the value's, and the payload must hold it.
template <typename T>
bool read_field(const msgdata_t* field, T& value)
{
    return msgdata_get(field, value);
}

bool is_present(const gridmsg_reader_t& reader, i32 id)
{
    // Each u64 word of present holds 64 ids. For example, id 70 is bit 6 of word 1 (70 >> 6 = 1,
    // 70 & 63 = 6). The caller must have range-checked id.
    return (reader.present[id >> 6] >> (id & 63)) & 1u;
}

const msgdata_t* first_field(const gridmsg_reader_t& reader, msgfield_t id)
{
    // Ids that are out of range or absent give nullptr. This matters because gridmsg_reader_set
    // clears only the present bits, not fields, so a fields entry is trusted only when its bit is
    // set.
    return id >= 0 && id < MSGFIELD_COUNT && is_present(reader, id) ? reader.fields[id] : nullptr;
}

// The keys of a Multiple block, packed into the grid's scratch list.
template <typename T>
bool add_keys(msgbuilder_t& builder, msgfield_t id, const vector_t<T*>& records)
{
    // The shared scratch list is cleared on every call, even when builder is not the grid's. Null
    // records are skipped, so the list can hold fewer keys than records.count. A failed append
    // stops the call before anything is added.
    stringarray_clear(grid.selection_keys);
    for (u64 i = 0; i < records.count; ++i)
        if (records.data[i] && !stringarray_append(grid.selection_keys, records.data[i]->header.id))
            return false;
    return msgbuilder_add(builder, id, grid.selection_keys);
}

const string_t& record_key(const gridcamera_t* camera)
{
    // A null camera gives empty_str, so a Single selection without a camera still writes a key
    // field, with an empty key.
    return camera ? camera->header.id : empty_str;
}

const string_t& record_key(const gridphoto_t* photo)
{
    return photo ? photo->header.id : empty_str;
}
} // namespace

// --- the shared builder -----------------------------------------------------------------------------

bool gridmsg_begin(msgfield_t id)
{
    // No message is open, so this call starts a new outermost one: it resets the depth, clears the
    // sticky failure flag and empties the builder. A nested call (depth above zero) skips this, so
    // it keeps the outer message's failure state and writes inside the open message.
    if (grid.msgbuilder_depth <= 0)
    {
        grid.msgbuilder_depth = 0;
        grid.msgbuilder_failed = false;
        msgbuilder_reset(grid.msgbuilder);
    }
    // If this begin fails, the depth is not raised. The caller must then not call gridmsg_end for
    // it.
    if (!msgbuilder_begin(grid.msgbuilder, id))
    {
        grid.msgbuilder_failed = true;
        return false;
    }
    // Only the outermost message carries the sender's address and endpoint; nested messages get
    // neither. A failure here still returns true, and the message is dropped later at gridmsg_end.
    const bool outermost = grid.msgbuilder_depth == 0;
    ++grid.msgbuilder_depth;
    if (outermost)
    {
        record(msgbuilder_add(grid.msgbuilder, MSGFIELD_NETWORK_ADDRESS, static_cast<const string_t&>(grid.local_address)));
        if (grid.local_node)
            record(msgbuilder_add(grid.msgbuilder, MSGFIELD_NETWORK_ENDPOINT,
                                  static_cast<const string_t&>(grid.local_node->endpoint)));
    }
    return true;
}

msg_t* gridmsg_end()
{
    // With no open message, this returns null and leaves the depth at zero.
    if (grid.msgbuilder_depth <= 0)
        return nullptr;
    --grid.msgbuilder_depth;
    msg_t* msg = msgbuilder_end(grid.msgbuilder);
    // The failure flag is not cleared here. A failed nested message therefore also makes every
    // enclosing end return null, until the outermost end resets the builder.
    if (!grid.msgbuilder_failed)
        return msg;
    // A part is missing: receivers would take the gap for values. The
    // broken bytes are dropped once the outermost message is closed.
    if (grid.msgbuilder_depth == 0)
        msgbuilder_reset(grid.msgbuilder);
    return nullptr;
}

msg_t* gridmsg_finish(msg_type_t type, u16 flags)
{
    // Type and flags are stamped only on a message that was built; a failed build returns null
    // unchanged.
    msg_t* msg = gridmsg_end();
    if (msg)
    {
        msg->type = type;
        msg->flags = flags;
    }
    return msg;
}

void gridmsg_fail()
{
    // Lets a caller spoil the open message when its own check fails without any add failing. The
    // next gridmsg_end then returns null.
    grid.msgbuilder_failed = true;
}

bool gridmsg_add(msgfield_t id, bool value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, int value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, unsigned int value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, long long value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, unsigned long long value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, float value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, const string_t& value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, const stringarray_t& value)
{
    return record(msgbuilder_add(grid.msgbuilder, id, value));
}

bool gridmsg_add(msgfield_t id, const void* bytes, u64 num_bytes)
{
    return record(msgbuilder_add(grid.msgbuilder, id, bytes, num_bytes));
}

// --- selection blocks ------------------------------------------------------------------------------

bool gridmsg_set_cameraselection(msgbuilder_t& builder, const gridcameraselection_t& selection)
{
    // The selection type is written first, then the field for that type: a key, a group name or a
    // key list. All, and any other type, write only the type field. Plain msgbuilder_add is used
    // instead of record() because builder may not be the grid's.
    bool ok = msgbuilder_add(builder, MSGFIELD_CAMERA_SELECTION, gridselection_to_str(selection.type));
    switch (selection.type)
    {
    case GRIDSELECTION_SINGLE: ok = ok && msgbuilder_add(builder, MSGFIELD_CAMERA_KEY, record_key(selection.camera)); break;
    case GRIDSELECTION_GROUP:
        ok = ok && msgbuilder_add(builder, MSGFIELD_CAMERA_GROUP, static_cast<const string_t&>(selection.group));
        break;
    case GRIDSELECTION_MULTIPLE: ok = ok && add_keys(builder, MSGFIELD_CAMERA_KEYS, selection.cameras); break;
    default: break;
    }
    // The grid's failure flag is set only when the block went into the grid's shared builder.
    // Other builders just get false back.
    if (!ok && &builder == &grid.msgbuilder)
        grid.msgbuilder_failed = true;
    return ok;
}

bool gridmsg_set_photoselection(msgbuilder_t& builder, const gridphotoselection_t& selection)
{
    // For photos, Group falls to the default case, so only the type field is written for it.
    bool ok = msgbuilder_add(builder, MSGFIELD_PHOTO_SELECTION, gridselection_to_str(selection.type));
    switch (selection.type)
    {
    case GRIDSELECTION_SINGLE: ok = ok && msgbuilder_add(builder, MSGFIELD_PHOTO_KEY, record_key(selection.photo)); break;
    case GRIDSELECTION_MULTIPLE: ok = ok && add_keys(builder, MSGFIELD_PHOTO_KEYS, selection.photos); break;
    default: break;
    }
    if (!ok && &builder == &grid.msgbuilder)
        grid.msgbuilder_failed = true;
    return ok;
}

namespace
{
// A record met twice in one list is acted on once: a peer that names a
// camera twice must not fire it twice.
template <typename T>
void insert_once(vector_t<T*>& list, T* record)
{
    // This linear scan makes a list of n records cost O(n²) comparisons. Pointer equality is used,
    // so two keys that resolve to the same record count as one.
    for (u64 i = 0; i < list.count; ++i)
        if (list.data[i] == record)
            return;
    vector_insert(list, record);
}

gridcamera_t* camera_of(const string_t& key, bool create)
{
    // With create set, grid_find_camera is used; otherwise grid_lookup_camera is used. The get_
    // readers pass true and the find_ readers pass false.
    return create ? grid_find_camera(key) : grid_lookup_camera(key);
}

gridphoto_t* photo_of(const string_t& key, bool create)
{
    return create ? grid_find_photo(key) : grid_lookup_photo(key);
}

// A selection is read from a message (each field searched from the first)
// or from a reader set on it (the first of each id found in one walk): the
// same fields either way.
const msg_t* message_of(const msg_t* msg)
{
    // These overloads let the decode templates null-check either kind of source the same way.
    return msg;
}

const msg_t* message_of(const gridmsg_reader_t& reader)
{
    return reader.msg;
}

// A key of the selection that names no record known here.
void count_unknown(gridmsg_unknown_t* unknown, const string_t& key)
{
    // With no tally, unknown keys are ignored. Otherwise each unknown key is counted, including
    // repeats, and only the first one is kept. For example, unknown keys "a", "b", "a" give count
    // 3 and first "a".
    if (!unknown)
        return;
    if (unknown->count++ == 0)
        stringbuffer_set(unknown->first, key);
}

template <typename Source>
bool decode_cameras(const Source& source, gridcameraselection_t& selection, bool create,
                    gridmsg_unknown_t* unknown = nullptr)
{
    // The selection is cleared first, so every early false return leaves it empty rather than
    // half-filled.
    gridcameraselection_clear(selection);
    string_t kind;
    // A null source or a missing selection-type field fails before any key is read.
    if (!message_of(source) || !gridmsg_get(source, MSGFIELD_CAMERA_SELECTION, kind))
        return false;
    switch (gridselection_from_str(kind))
    {
    case GRIDSELECTION_ALL: selection.type = GRIDSELECTION_ALL; return true;
    case GRIDSELECTION_SINGLE:
    {
        string_t key;
        if (!gridmsg_get(source, MSGFIELD_CAMERA_KEY, key))
            return false;
        gridcamera_t* camera = camera_of(key, create);
        if (!camera)
        {
            count_unknown(unknown, key);
            return false;
        }
        selection.type = GRIDSELECTION_SINGLE;
        selection.camera = camera;
        return true;
    }
    case GRIDSELECTION_GROUP:
    {
        string_t group;
        if (!gridmsg_get(source, MSGFIELD_CAMERA_GROUP, group))
            return false;
        stringbuffer_set(selection.group, group);
        selection.type = GRIDSELECTION_GROUP;
        return true;
    }
    case GRIDSELECTION_MULTIPLE:
    {
        // The keys go into a list of this call's own: an observer told of a
        // new camera may build messages, and use the grid's scratch lists,
        // while the finders run.
        stringarray_t keys;
        stringarray_initialise(keys);
        const bool ok = gridmsg_get(source, MSGFIELD_CAMERA_KEYS, keys);
        // Unknown keys are tallied and skipped, not treated as errors. For example, keys [A, X, A]
        // with X unknown give cameras [A] and return true. A selection whose keys are all unknown
        // is still an empty Multiple that returns true.
        for (u64 i = 0; ok && i < keys.strings.count; ++i)
        {
            if (gridcamera_t* camera = camera_of(keys.strings.data[i], create))
                insert_once(selection.cameras, camera);
            else
                count_unknown(unknown, keys.strings.data[i]);
        }
        stringarray_release(keys);
        if (ok)
            selection.type = GRIDSELECTION_MULTIPLE;
        else
            selection.cameras.count = 0;
        return ok;
    }
    // A type string that gridselection_from_str does not map to a handled kind makes the read
    // fail.
    default: return false;
    }
}

template <typename Source>
bool decode_photos(const Source& source, gridphotoselection_t& selection, bool create,
                   gridmsg_unknown_t* unknown = nullptr)
{
    // Unlike cameras, a photo Group selection is accepted with no group field read.
    gridphotoselection_clear(selection);
    string_t kind;
    if (!message_of(source) || !gridmsg_get(source, MSGFIELD_PHOTO_SELECTION, kind))
        return false;
    switch (gridselection_from_str(kind))
    {
    case GRIDSELECTION_ALL: selection.type = GRIDSELECTION_ALL; return true;
    case GRIDSELECTION_GROUP: selection.type = GRIDSELECTION_GROUP; return true;
    case GRIDSELECTION_SINGLE:
    {
        string_t key;
        if (!gridmsg_get(source, MSGFIELD_PHOTO_KEY, key))
            return false;
        gridphoto_t* photo = photo_of(key, create);
        if (!photo)
        {
            count_unknown(unknown, key);
            return false;
        }
        selection.type = GRIDSELECTION_SINGLE;
        selection.photo = photo;
        return true;
    }
    case GRIDSELECTION_MULTIPLE:
    {
        stringarray_t keys;
        stringarray_initialise(keys);
        const bool ok = gridmsg_get(source, MSGFIELD_PHOTO_KEYS, keys);
        for (u64 i = 0; ok && i < keys.strings.count; ++i)
        {
            if (gridphoto_t* photo = photo_of(keys.strings.data[i], create))
                insert_once(selection.photos, photo);
            else
                count_unknown(unknown, keys.strings.data[i]);
        }
        stringarray_release(keys);
        if (ok)
            selection.type = GRIDSELECTION_MULTIPLE;
        else
            selection.photos.count = 0;
        return ok;
    }
    default: return false;
    }
}
} // namespace

bool gridmsg_get_cameraselection(const msg_t* msg, gridcameraselection_t& selection)
{
    // Readers that pass create and keep no tally of unknown keys.
    return decode_cameras(msg, selection, true);
}

bool gridmsg_get_photoselection(const msg_t* msg, gridphotoselection_t& selection)
{
    return decode_photos(msg, selection, true);
}

bool gridmsg_find_cameraselection(const msg_t* msg, gridcameraselection_t& selection, gridmsg_unknown_t* unknown)
{
    // The tally is reset here, so its count and first key describe this message only.
    if (unknown)
    {
        unknown->count = 0;
        stringbuffer_clear(unknown->first);
    }
    return decode_cameras(msg, selection, false, unknown);
}

bool gridmsg_find_photoselection(const msg_t* msg, gridphotoselection_t& selection, gridmsg_unknown_t* unknown)
{
    if (unknown)
    {
        unknown->count = 0;
        stringbuffer_clear(unknown->first);
    }
    return decode_photos(msg, selection, false, unknown);
}

bool gridmsg_get_cameraselection(const gridmsg_reader_t& reader, gridcameraselection_t& selection)
{
    return decode_cameras(reader, selection, true);
}

bool gridmsg_get_photoselection(const gridmsg_reader_t& reader, gridphotoselection_t& selection)
{
    return decode_photos(reader, selection, true);
}

// --- reading -------------------------------------------------------------------------------------------

void gridmsg_reader_set(gridmsg_reader_t& reader, const msg_t* msg)
{
    // Only the presence bits are cleared. Stale fields entries stay but are unreachable, because
    // first_field checks the bit first.
    reader.msg = msg;
    std::memset(reader.present, 0, sizeof(reader.present));
    // A null message, or one with no data (offset 0), leaves an empty reader on which every
    // gridmsg_get fails.
    if (!msg || msg->data_offset == 0)
        return;
    // The chain walked in place (as msg_next walks it): every update of an
    // answer is read here first, field by field.
    const u8* at = reinterpret_cast<const u8*>(msg) + msg->data_offset;
    for (;;)
    {
        const msgdata_t* field = reinterpret_cast<const msgdata_t*>(at);
        // The first occurrence of each id wins, so later duplicates are ignored. Ids outside the
        // catalogue are skipped. Each next_offset is relative to the current field, and 0 ends the
        // chain.
        if (field->field >= 0 && field->field < MSGFIELD_COUNT && !is_present(reader, field->field))
        {
            reader.present[field->field >> 6] |= u64(1) << (field->field & 63);
            reader.fields[field->field] = field;
        }
        if (field->next_offset == 0)
            return;
        at += field->next_offset;
    }
}

// Returns true at the first string, or string within a list, that is longer than limit, and
// reports its field and length. When it returns false, field and length may still hold the last
// plain string that was seen. skip receives the message's own id and each field id.
bool gridmsg_find_long_text(const msg_t* msg, u64 limit, bool (*skip)(i32 message, msgfield_t field), msgfield_t& field,
                            u64& length)
{
    for (const msgdata_t* data = msg ? msg_next(msg, nullptr) : nullptr; data; data = msg_next(msg, data))
    {
        const msgdata_type_t type = msgfield_get_type(data->field);
        if ((type != MSGDATA_TYPE_STRING && type != MSGDATA_TYPE_STRINGLIST) ||
            (skip && skip(msg->field, static_cast<msgfield_t>(data->field))))
            continue;
        // A string's bytes count its terminating zero (what it holds before
        // is read as its text, zero bytes included); a list's strings are
        // found by theirs.
        if (type == MSGDATA_TYPE_STRING)
        {
            // For example, "abc" is stored in 4 bytes and gives length 3. With limit 3 it is not
            // long, because only a length strictly greater than limit counts. num_bytes 0 gives 0.
            length = data->num_bytes ? data->num_bytes - 1 : 0;
            field = static_cast<msgfield_t>(data->field);
            if (length > limit)
                return true;
            continue;
        }
        const char* at = reinterpret_cast<const char*>(msgdata_payload(data));
        const char* const end = at + data->num_bytes;
        while (at < end)
        {
            // Each list entry ends at the next zero byte or at the end of the payload. For
            // example, the payload "ab\0cdef\0" with limit 3 reports length 4 for "cdef".
            const void* zero = std::memchr(at, 0, static_cast<size_t>(end - at));
            const char* const stop = zero ? static_cast<const char*>(zero) : end;
            if (static_cast<u64>(stop - at) > limit)
            {
                field = static_cast<msgfield_t>(data->field);
                length = static_cast<u64>(stop - at);
                return true;
            }
            at = stop + 1;
        }
    }
    return false;
}

// Two readers per type. The reader form takes the first occurrence recorded by gridmsg_reader_set.
// The message form searches with msg_find from the start, because the last argument is nullptr.
#define GRIDMSG_GET(type)                                                                                              \
    bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, type& value)                                       \
    {                                                                                                                  \
        return read_field(first_field(reader, id), value);                                                             \
    }                                                                                                                  \
    bool gridmsg_get(const msg_t* msg, msgfield_t id, type& value)                                                     \
    {                                                                                                                  \
        return read_field(msg_find(msg, id, nullptr), value);                                                          \
    }

GRIDMSG_GET(bool)
GRIDMSG_GET(i32)
GRIDMSG_GET(u32)
GRIDMSG_GET(i64)
GRIDMSG_GET(u64)
GRIDMSG_GET(float)
GRIDMSG_GET(string_t)
GRIDMSG_GET(memory_t)
GRIDMSG_GET(const msg_t*)
#undef GRIDMSG_GET

bool gridmsg_get(const gridmsg_reader_t& reader, msgfield_t id, stringarray_t& value)
{
    // String lists get the same two reader forms, written out by hand.
    return read_field(first_field(reader, id), value);
}

bool gridmsg_get(const msg_t* msg, msgfield_t id, stringarray_t& value)
{
    return read_field(msg_find(msg, id, nullptr), value);
}
} // namespace orvo
