// Every kind of message another computer or a program hands in with texts,
// each a message the node takes as it stands: the grid's tests of the bound
// on a text and the benchmark that floods node processes with long texts
// lengthen one of its fields at a time.
#pragma once

#include "grid_golden.h"

#include <string>
#include <vector>

namespace grid_test
{
struct LongTextKind
{
    const char* name;
    i32 message;
    msg_type_t type;
    std::vector<V> fields; // a message the node takes
    i32 named = 0;         // the new name, judged by the naming rule (by its length alone) and said so
};

// `here` is the node's own address, `sender` the computer that owns the
// camera and the photo of those keys.
inline std::vector<LongTextKind> LongTextKinds(const std::string& here, const std::string& sender,
                                               const std::string& camera_key, const std::string& photo_key)
{
    const std::vector<V> camera = {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, camera_key)};
    const std::vector<V> photo = {Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, photo_key)};
    std::vector<V> camera_update = camera;
    for (const V& v : {Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, "Rig"),
                       Str(MSGFIELD_CAMERA_SERIAL_NUMBER, "1"), Str(MSGFIELD_CAMERA_MAKE, "Sony"),
                       Str(MSGFIELD_CAMERA_MODEL, "A1"), Str(MSGFIELD_CAMERA_GROUP, "Front"),
                       Str(MSGFIELD_CAMERA_CONTESTED_BY, "")})
        camera_update.push_back(v);
    std::vector<V> photo_update = photo;
    for (const V& v : {Str(MSGFIELD_CAMERA_KEY, camera_key), Str(MSGFIELD_PHOTO_UUID, photo_key),
                       Str(MSGFIELD_PHOTO_LOCATION, "Local Disk"), Str(MSGFIELD_PHOTO_COMPUTED_NAME, "A.ARW"),
                       Str(MSGFIELD_PHOTO_ORIGINAL_NAME, "DSC1.ARW"), Str(MSGFIELD_PHOTO_FILENAME, "/p/A.ARW"),
                       Str(MSGFIELD_PHOTO_DATE_CAPTURED, "2026:12:15 10:00:00"), Str(MSGFIELD_PHOTO_HASH, "ab"),
                       Str(MSGFIELD_PHOTO_BARCODE, "123")})
        photo_update.push_back(v);
    std::vector<V> property = camera;
    property.push_back(Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ISO"));
    property.push_back(Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "400"));
    property.push_back(List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"100", "400"}));
    return {
        {"camera update", MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, camera_update},
        {"photo update", MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, photo_update},
        {"node update", MSGFIELD_NODE_UPDATED_MSG, MSG_TYPE_EVENT,
         {Str(MSGFIELD_NODE_KEY, sender), Str(MSGFIELD_NODE_NAME, "Desk"), Str(MSGFIELD_NODE_VERSION, "v3"),
          Str(MSGFIELD_NODE_ENDPOINT, "tcp://" + sender + ":54542")}},
        {"property update", MSGFIELD_PROPERTY_UPDATED_MSG, MSG_TYPE_EVENT, property},
        {"camera rename", MSGFIELD_RENAME_CAMERA_MSG, MSG_TYPE_REQUEST,
         {camera[0], camera[1], Str(MSGFIELD_CAMERA_NAME, "Front")}, MSGFIELD_CAMERA_NAME},
        {"camera group", MSGFIELD_SET_CAMERA_GROUP_MSG, MSG_TYPE_REQUEST,
         {camera[0], camera[1], Str(MSGFIELD_CAMERA_GROUP, "Wall")}, MSGFIELD_CAMERA_GROUP},
        {"photo rename", MSGFIELD_RENAME_PHOTO_MSG, MSG_TYPE_REQUEST,
         {photo[0], photo[1], Str(MSGFIELD_PHOTO_COMPUTED_NAME, "B.ARW")}, MSGFIELD_PHOTO_COMPUTED_NAME},
        {"node rename", MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_NODE_KEY, here), Str(MSGFIELD_NODE_NAME, "Desk")}, MSGFIELD_NODE_NAME},
        {"shot of cameras named by keys", MSGFIELD_SHOOT_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_CAMERA_SELECTION, "Multiple"), List(MSGFIELD_CAMERA_KEYS, {camera_key, "Sony|A1|2"})}},
        {"delete of photos named by keys", MSGFIELD_DELETE_MSG, MSG_TYPE_REQUEST,
         {Str(MSGFIELD_PHOTO_SELECTION, "Multiple"), List(MSGFIELD_PHOTO_KEYS, {photo_key, "other"})}},
        {"custom text", MSGFIELD_RELAY_CUSTOM_TEXT_MSG, MSG_TYPE_REQUEST, {Str(MSGFIELD_CUSTOM_TEXT, "take 12")}},
        {"options' node name", MSGFIELD_SET_OPTIONS_MSG, MSG_TYPE_REQUEST, {Str(MSGFIELD_NODE_NAME, "Desk")}},
    };
}
} // namespace grid_test
