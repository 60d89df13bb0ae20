// The costly frames a linked peer can send a node, for the flood tests
// (test_grid_network_flood.cpp) and the flood benchmark (bench_grid_flood.cpp):
// one maker per kind, from the peer's address and endpoint, whose index
// picks between the texts, names or records a kind alternates, and the
// records of the node that the frames act on (its own cameras and photos,
// one photo's file to serve, a camera another computer holds for the
// claims, the peer's own cameras for its updates and live view). The frames
// are written by the tests' own encoder (grid_golden.h).
#pragma once

#include "grid_golden.h"

#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace grid_test
{
enum FloodKind
{
    FLOOD_PING,            // ping requests, each answered
    FLOOD_OPTIONS_REFUSED, // SetOptionsMsg with one costly validation text the node refuses
    FLOOD_OPTIONS_TAKEN,   // SetOptionsMsg with two costly validation texts the node takes, in turn
    FLOOD_RENAME_CAMERA,   // two names in turn for one of the node's cameras
    FLOOD_RENAME_NODE,     // two names in turn for the node itself
    FLOOD_RENAME_PHOTO,    // two names in turn for one of the node's photos
    FLOOD_CLAIM,           // "I hold it" for a camera another computer holds
    FLOOD_SYNC_REQUEST,    // synchronise requests, each answered with the node's own state
    FLOOD_SYNC_ANSWER,     // synchronise answers the node did not ask for, each with the peer's cameras
    FLOOD_CAMERA_UPDATE,   // the peer's own cameras, their names in turn
    FLOOD_PHOTO_UPDATE,    // a new photo of the peer's each time
    FLOOD_LIVEVIEW,        // live-view frames of the peer's cameras
    FLOOD_TRANSFER,        // chunk requests for the node's photo file
    FLOOD_KINDS
};

inline const char* FloodName(int kind)
{
    static const char* const names[FLOOD_KINDS] = {
        "ping",          "options_refused", "options_taken", "rename_camera", "rename_node",
        "rename_photo",  "claim",           "sync_request",  "sync_answer",   "camera_update",
        "photo_update",  "liveview",        "transfer"};
    return kind >= 0 && kind < FLOOD_KINDS ? names[kind] : "unknown";
}

// Costly validation texts, as the expression engine judges them: the
// refused ones are read whole before they are found past its bound (about
// a thousand bytes of small groups); the taken ones compile to programs of
// many copies of counted classes, matched against every name.
inline std::string FloodRepeat(const char* piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
inline const std::string& FloodRefusedText()
{
    static const std::string text = FloodRepeat("(.|..)?", 146);
    return text;
}
inline const std::string& FloodRefusedOtherText()
{
    static const std::string text = FloodRepeat("(ab|cd)*", 120);
    return text;
}
const char* const FLOOD_TAKEN_TEXTS[2] = {
    "([^a]{1,255}|[^b]{1,255}|[^c]{1,255}|[^d]{1,255}|[^e]{1,255}|[^f]{1,255}|[^g]{1,255})*x",
    "([^a]{1,255}|[^b]{1,255}|[^c]{1,255}|[^d]{1,255}|[^e]{1,255}|[^f]{1,255})*x"};

// How much the node holds.
struct FloodSize
{
    int cameras = 16;    // the node's own, each with every property's range
    int photos = 256;    // the node's own; a synchronise answer carries them all
    int peer_cameras = 16;
    u64 file_bytes = 4u << 20; // the photo served in chunks
    u64 liveview_bytes = 300 * 1024;
};

// The keys of the node's own records and of the peer's: cameras by make,
// model and serial, photos by a UUID numbered i.
inline std::string FloodUuid(const char* first, u64 i)
{
    char uuid[40];
    std::snprintf(uuid, sizeof(uuid), "%s-%012llu", first, static_cast<unsigned long long>(i));
    return uuid;
}
inline std::string FloodNodeCamera(int i)
{
    return "Canon|EOS R5|F" + std::to_string(1000 + i);
}
inline std::string FloodNodePhoto(int i)
{
    return FloodUuid("6b1f2a3c-0d4e-4f50-8a6b", static_cast<u64>(i));
}
inline std::string FloodPeerCamera(int i)
{
    return "Sony|A1|H" + std::to_string(100 + i);
}
inline std::string FloodPeerPhoto(u32 i)
{
    return FloodUuid("0c2d4e6f-1a3b-4c5d-8e7f", i);
}
// The camera the peer claims, held by another computer.
const char* const FLOOD_CLAIMED_CAMERA = "Nikon|Z 9|B0001";

inline gridcamera_t* FloodCamera(const std::string& key, gridnode_t* owner, const char* make, const char* model)
{
    gridcamera_t* camera = grid_find_camera(string_make(key.c_str(), key.size()));
    if (!camera)
        return nullptr;
    const std::string serial = key.substr(key.rfind('|') + 1);
    stringbuffer_set(camera->make, make);
    stringbuffer_set(camera->model, model);
    stringbuffer_set(camera->serial_number, serial.c_str());
    camera->status = GRIDCAMERA_STATUS_READY;
    gridnode_link_camera(owner, camera);
    return camera;
}

// The node's own cameras (Ready, in two groups, every property with a
// range of five values) and photos (on its disk, each of a camera in turn),
// as a rig of that size holds them; the cameras, or none when any record
// could not be made.
inline std::vector<gridcamera_t*> FloodOwnRecords(int cameras, int photos)
{
    std::vector<gridcamera_t*> made;
    for (int i = 0; i < cameras; ++i)
    {
        gridcamera_t* camera = FloodCamera(FloodNodeCamera(i), grid.local_node, "Canon", "EOS R5");
        if (!camera)
            return {};
        stringbuffer_set(camera->name, ("Rig " + std::to_string(i)).c_str());
        stringbuffer_set(camera->group, i % 2 ? "Left" : "Right");
        for (int t = 0; t < GRIDPROPERTY_COUNT; ++t)
        {
            gridproperty_t& property = camera->properties.properties[t];
            for (const char* value : {"100", "200", "400", "800", "1600"})
                stringarray_append(property.range, string_make(value));
            gridproperty_update_value(property);
        }
        made.push_back(camera);
    }
    for (int i = 0; i < photos; ++i)
    {
        const std::string uuid = FloodNodePhoto(i);
        gridphoto_t* photo = grid_find_photo(string_make(uuid.c_str(), uuid.size()));
        if (!photo || made.empty())
            return {};
        gridcamera_link_photo(made[static_cast<size_t>(i) % made.size()], photo);
        gridnode_link_photo(grid.local_node, photo);
        stringbuffer_set(photo->uuid, uuid.c_str());
        stringbuffer_set(photo->original_name, "IMG_1234.CR3");
        stringbuffer_set(photo->computed_name, ("Rig_" + std::to_string(i) + ".CR3").c_str());
        stringbuffer_set(photo->date_captured, "20240301 12:00:00.000");
        stringbuffer_set(photo->hash, "9f86d081884c7d659a2feaa0c55ad015");
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        photo->format = IMAGEFORMAT_RAW;
        photo->filesize = 48u << 20;
    }
    return made;
}

// The node's records the frames act on: its own cameras and photos
// (FloodOwnRecords; the first photo's file written to file_path,
// `size.file_bytes` long), the claimed camera held by `holder`, and the
// peer's own cameras. False when any could not be made.
inline bool FloodFill(const FloodSize& size, gridnode_t* holder, gridnode_t* peer, const std::string& file_path)
{
    if (FloodOwnRecords(size.cameras, size.photos).empty())
        return false;
    std::ofstream out(file_path, std::ios::binary);
    std::vector<char> block(65536);
    for (size_t b = 0; b < block.size(); ++b)
        block[b] = static_cast<char>(b * 131 + 7);
    for (u64 written = 0; written < size.file_bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    const std::string uuid = FloodNodePhoto(0);
    gridphoto_t* served = grid_find_photo(string_make(uuid.c_str(), uuid.size()));
    if (!out || !served)
        return false;
    filename_set(served->local_file, string_make(file_path.c_str(), file_path.size()));
    served->is_local = true;
    served->filesize = size.file_bytes;
    if (!FloodCamera(FLOOD_CLAIMED_CAMERA, holder, "Nikon", "Z 9"))
        return false;
    for (int i = 0; i < size.peer_cameras; ++i)
        if (!FloodCamera(FloodPeerCamera(i), peer, "Sony", "A1"))
            return false;
    return true;
}

// One frame of the kind from the peer. `index` picks what the kind
// alternates (a text, a name, a record, a chunk); `ref` is the reference
// number, which an answer (FLOOD_SYNC_ANSWER) must take from what the node
// asked on this link for the node to read it.
inline std::vector<u8> FloodFrame(int kind, const std::string& address, const std::string& endpoint, u32 index,
                                  const FloodSize& size = FloodSize(), u32 ref = 0)
{
    std::vector<V> fields = {Str(MSGFIELD_NETWORK_ADDRESS, address), Str(MSGFIELD_NETWORK_ENDPOINT, endpoint)};
    const auto add = [&](std::initializer_list<V> more) { fields.insert(fields.end(), more); };
    const std::string name = index % 2 ? "Left" : "Right";
    const std::string peer_camera = FloodPeerCamera(static_cast<int>(index % static_cast<u32>(size.peer_cameras)));
    // A computer's word that it holds the camera, Ready, with this name.
    const auto holds = [&](const std::string& camera) {
        return std::vector<V>{Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, camera),
                              Str(MSGFIELD_CAMERA_STATUS, "Ready"), Str(MSGFIELD_CAMERA_NAME, name)};
    };
    const auto add_all = [&](const std::vector<V>& more) { fields.insert(fields.end(), more.begin(), more.end()); };
    i32 id = 0;
    u8 type = MSG_TYPE_REQUEST;
    u16 flags = 0;
    switch (kind)
    {
    case FLOOD_PING:
        id = MSGFIELD_NETWORK_PING_MSG;
        flags = MSG_FLAG_QUIET;
        add({U64(MSGFIELD_NETWORK_TIMESTAMP, 1000 + index)});
        break;
    case FLOOD_OPTIONS_REFUSED:
        id = MSGFIELD_SET_OPTIONS_MSG;
        add({Str(MSGFIELD_GRID_FILENAME_VALIDATION, FloodRefusedText())});
        break;
    case FLOOD_OPTIONS_TAKEN:
        id = MSGFIELD_SET_OPTIONS_MSG;
        add({Str(MSGFIELD_GRID_FILENAME_VALIDATION, FLOOD_TAKEN_TEXTS[index % 2])});
        break;
    case FLOOD_RENAME_CAMERA:
        id = MSGFIELD_RENAME_CAMERA_MSG;
        add({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, FloodNodeCamera(0)),
             Str(MSGFIELD_CAMERA_NAME, name)});
        break;
    case FLOOD_RENAME_NODE:
        id = MSGFIELD_RENAME_NODE_MSG;
        add({Str(MSGFIELD_NODE_KEY, std::string(grid.local_address.str, grid.local_address.length)),
             Str(MSGFIELD_NODE_NAME, name)});
        break;
    case FLOOD_RENAME_PHOTO:
        id = MSGFIELD_RENAME_PHOTO_MSG;
        add({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, FloodNodePhoto(1)),
             Str(MSGFIELD_PHOTO_COMPUTED_NAME, name + ".CR3")});
        break;
    case FLOOD_CLAIM:
        id = MSGFIELD_CAMERA_UPDATED_MSG;
        type = MSG_TYPE_EVENT;
        add_all(holds(FLOOD_CLAIMED_CAMERA));
        break;
    case FLOOD_SYNC_REQUEST:
        id = MSGFIELD_SYNCHRONISE_MSG;
        add({Bool(MSGFIELD_NODE_SYNC_LOCAL, true)});
        break;
    case FLOOD_SYNC_ANSWER:
        id = MSGFIELD_SYNCHRONISE_MSG;
        type = MSG_TYPE_RESPONSE;
        add({Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, 1)});
        for (int i = 0; i < size.peer_cameras; ++i)
            add({Bytes(MSGFIELD_CAMERA_UPDATED_MSG,
                       Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0, holds(FloodPeerCamera(i))))});
        break;
    case FLOOD_CAMERA_UPDATE:
        id = MSGFIELD_CAMERA_UPDATED_MSG;
        type = MSG_TYPE_EVENT;
        add_all(holds(peer_camera));
        break;
    case FLOOD_PHOTO_UPDATE:
        id = MSGFIELD_PHOTO_UPDATED_MSG;
        type = MSG_TYPE_EVENT;
        add({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, FloodPeerPhoto(index)),
             Str(MSGFIELD_CAMERA_KEY, peer_camera), Str(MSGFIELD_PHOTO_UUID, FloodPeerPhoto(index)),
             Str(MSGFIELD_PHOTO_ORIGINAL_NAME, "DSC00001.ARW"), Str(MSGFIELD_PHOTO_COMPUTED_NAME, name + ".ARW"),
             Str(MSGFIELD_PHOTO_LOCATION, "Local Disk")});
        break;
    case FLOOD_LIVEVIEW:
    {
        id = MSGFIELD_LIVEVIEW_UPDATED_MSG;
        type = MSG_TYPE_EVENT;
        std::vector<u8> jpeg(size.liveview_bytes, static_cast<u8>(index));
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        add({Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, peer_camera),
             Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)});
        break;
    }
    case FLOOD_TRANSFER:
    {
        id = MSGFIELD_TRANSFER_PHOTO_MSG;
        const u32 chunk = 1u << 20;
        const u32 chunks = static_cast<u32>(size.file_bytes / chunk);
        add({Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, FloodNodePhoto(0)),
             U32(MSGFIELD_TRANSFER_OFFSET, chunks ? (index % chunks) * chunk : 0), U32(MSGFIELD_TRANSFER_SIZE, chunk)});
        break;
    }
    default: break;
    }
    return Golden::Message(id, type, flags, fields, ref);
}
// The same kind as a request of the external API (JSON), numbered `ref`:
// options with a refused or with taken costly texts, renames of the node's
// camera, claims of the held camera; empty for the kinds a program does not
// send.
inline std::string FloodRequest(int kind, u32 ref)
{
    const std::string name = ref % 2 ? "Left" : "Right";
    const std::string camera = "\"CameraSelection\": \"Single\", \"CameraKey\": \"";
    const auto request = [&](const char* type, const char* id, const std::string& fields) {
        return std::string("{\"msg_type\": \"") + type + "\", \"msg_id\": \"" + id +
               "\", \"msg_ref_num\": " + std::to_string(ref) + ", " + fields + "}";
    };
    switch (kind)
    {
    case FLOOD_OPTIONS_REFUSED:
        return request("Request", "SetOptionsMsg", std::string("\"GridFilenameValidation\": \"") + FloodRefusedText() + "\"");
    case FLOOD_OPTIONS_TAKEN:
        return request("Request", "SetOptionsMsg",
                       std::string("\"GridFilenameValidation\": \"") + FLOOD_TAKEN_TEXTS[ref % 2] + "\"");
    case FLOOD_RENAME_CAMERA:
        return request("Request", "RenameCameraMsg", camera + FloodNodeCamera(0) + "\", \"CameraName\": \"" + name + "\"");
    case FLOOD_CLAIM:
        return request("Request", "CameraUpdatedMsg",
                       camera + FLOOD_CLAIMED_CAMERA + "\", \"CameraStatus\": \"Ready\", \"CameraName\": \"" + name + "\"");
    default: return std::string();
    }
}
} // namespace grid_test
