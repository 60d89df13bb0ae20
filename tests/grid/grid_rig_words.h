// What the owner rigs read back of the cameras: the records of a node as
// its published CameraUpdatedMsg events, its API's answer to a synchronise
// request and its camera database tell them, and the requests they make
// through a node's API.
#pragma once

#include "grid_rig_fixture.h"

#include "orvo/core/core_json_reader.h"

#include <filesystem>

namespace grid_test
{
using lumivane_test::NodeStatus;

inline std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// One camera as a published CameraUpdatedMsg, a SynchroniseMsg answer or a
// camera database tells it.
struct Told
{
    std::string key, name, group, status;
};

inline std::string Member(const orvo::json_object_t* object, const char* name)
{
    const orvo::string_t text = orvo::json_get_member_string(object, orvo::string_make(name));
    return std::string(text.str ? text.str : "", text.length);
}

inline Told CameraOf(const orvo::json_object_t* object)
{
    return {Member(object, "CameraKey"), Member(object, "CameraName"), Member(object, "CameraGroup"),
            Member(object, "CameraStatus")};
}

// Reads one JSON text (a published event, a database file); calls take
// with its root object. False when it is not JSON.
template <typename Take>
inline bool ReadJson(const std::string& text, Take take)
{
    orvo::json_reader_t reader;
    orvo::json_initialise(reader);
    const bool ok = orvo::json_load(reader, orvo::string_make(text.data(), text.size())) &&
                    orvo::json_get_root_object(reader);
    if (ok)
        take(orvo::json_get_root_object(reader));
    orvo::json_release(reader);
    return ok;
}

// The CameraUpdatedMsg events among what a node published, in order.
inline std::vector<Told> CameraUpdates(const std::vector<std::string>& events)
{
    std::vector<Told> told;
    for (const std::string& event : events)
        ReadJson(event, [&](const orvo::json_object_t* root) {
            if (Member(root, "msg_id") == "CameraUpdatedMsg")
                told.push_back(CameraOf(root));
        });
    return told;
}

// The last thing a node published of the camera ("" fields when nothing).
inline Told LastTold(const std::vector<std::string>& events, const std::string& key)
{
    Told last;
    for (const Told& told : CameraUpdates(events))
        if (told.key == key)
            last = told;
    return last;
}

// The node's records as its API tells them: a SynchroniseMsg without
// NodeSyncLocal is answered with every camera the node holds.
inline bool RecordsThroughApi(ApiClient& client, std::map<std::string, Told>& cameras)
{
    cameras.clear();
    std::vector<std::string> events;
    client.Collect(events);
    if (client.Ask(R"({"msg_type": "Request", "msg_id": "SynchroniseMsg", "msg_ref_num": 90})").find("\"Result\": true") ==
        std::string::npos)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        events.clear();
        client.Collect(events);
        for (const std::string& event : events)
        {
            bool answer = false;
            ReadJson(event, [&](const orvo::json_object_t* root) {
                if (Member(root, "msg_id") != "SynchroniseMsg" || Member(root, "msg_type") != "Response")
                    return;
                answer = true;
                const orvo::json_array_t* list = orvo::json_get_member_array(root, orvo::string_make("CameraUpdatedMsg"));
                for (int i = 0; i < orvo::json_get_num_elements(list); ++i)
                {
                    const Told told = CameraOf(orvo::json_get_element_object(list, i));
                    cameras[told.key] = told;
                }
            });
            if (answer)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The cameras of the node's camera database file, by key.
inline std::map<std::string, Told> Database(const RigNode& node)
{
    std::ifstream in(node.data + "/lumivane3_db.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, Told> cameras;
    ReadJson(text, [&](const orvo::json_object_t* root) {
        const orvo::json_array_t* list = orvo::json_get_member_array(root, orvo::string_make("cameras"));
        for (int i = 0; i < orvo::json_get_num_elements(list); ++i)
        {
            const orvo::json_object_t* camera = orvo::json_get_element_object(list, i);
            const std::string key = Member(camera, "make") + "|" + Member(camera, "model") + "|" +
                                    Member(camera, "serial_number");
            cameras[key] = {key, Member(camera, "name"), Member(camera, "group"), ""};
        }
    });
    return cameras;
}

inline bool Linked(const NodeStatus& status, const RigNode& other)
{
    const NodeStatus::Node* node = status.FindNode(other.address);
    return node && node->linked && node->status == "Ready";
}

// The status was written by the node's program now running.
inline bool NewProcess(const RigNode& node, const NodeStatus& status)
{
    return node.process && status.pid == static_cast<unsigned long long>(node.process->pid);
}

// The last photo the node's status holds saved on the node's own disk,
// once it holds one; false after the status wait's limit.
inline bool WaitSavedPhoto(const RigNode& owner, NodeStatus::Photo& saved)
{
    return NodeRig::WaitStatus(owner, [&](const NodeStatus& s) {
        for (const NodeStatus::Photo& p : s.photos)
            if (p.local && !p.file.empty() && std::filesystem::exists(p.file))
                saved = p;
        return !saved.key.empty();
    });
}

inline std::string Single(const std::string& key)
{
    return R"("CameraSelection": "Single", "CameraKey": )" + Quoted(key);
}

inline std::string GroupRequest(const std::string& key, const std::string& group)
{
    return R"({"msg_type": "Request", "msg_id": "SetCameraGroupMsg", )" + Single(key) + R"(, "CameraGroup": )" +
           Quoted(group) + "}";
}

inline std::string RenameRequest(const std::string& key, const std::string& name)
{
    return R"({"msg_type": "Request", "msg_id": "RenameCameraMsg", )" + Single(key) + R"(, "CameraName": )" +
           Quoted(name) + "}";
}

inline std::string ShootRequest(const std::string& key)
{
    return R"({"msg_type": "Request", "msg_id": "ShootMsg", )" + Single(key) + "}";
}

// The photos the node's own cameras took, as its status tells them.
inline size_t OwnPhotos(const NodeStatus& status)
{
    size_t photos = 0;
    for (const NodeStatus::Photo& photo : status.photos)
        photos += photo.node == "local";
    return photos;
}

// How many times the text is in the node's log.
inline size_t Occurrences(const std::string& path, const std::string& text)
{
    const std::string log = NodeRig::Tail(path, 1000000);
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// An asking node "B" (the API, the master) and owners "O0", "O1", ... with
// one camera each (and their own API when asked), all linked by broadcast
// discovery and pinging at the status period; B, or null when a program
// could not start (the owners then incomplete).
inline RigNode* StartAskerAndOwners(NodeRig& test, const std::string& status_period_ms, size_t count,
                                    bool owners_api, std::vector<RigNode*>& owners)
{
    const std::vector<std::string> common = {"--network", "--discovery", "Broadcast", "--status-period",
                                             status_period_ms};
    std::vector<std::string> b_args = common;
    b_args.insert(b_args.end(), {"--api", "--master"});
    RigNode* b = test.Start("B", b_args);
    for (size_t i = 0; b && i < count; ++i)
    {
        std::vector<std::string> args = common;
        if (owners_api)
            args.push_back("--api");
        args.insert(args.end(), {"--cameras", "generic:1"});
        RigNode* owner = test.Start("O" + std::to_string(i), args);
        if (!owner)
            return nullptr;
        owners.push_back(owner);
    }
    return b;
}

// Waits until the asking node holds every owner linked with its one camera
// Ready and every owner holds the asking node linked; then the key of each
// owner's camera, in the owners' order (none, empty, when it never was).
inline std::vector<std::string> LinkedOwnersCameras(const RigNode& asker, const std::vector<RigNode*>& owners)
{
    std::vector<std::string> keys(owners.size());
    const bool linked = NodeRig::WaitStatus(
        asker,
        [&](const NodeStatus& s) {
            for (RigNode* owner : owners)
                if (!Linked(s, *owner) || NodeRig::ReadyCameras(s, owner->address) != 1)
                    return false;
            return true;
        },
        90000);
    for (RigNode* owner : owners)
        if (!linked || !NodeRig::WaitStatus(*owner, [&](const NodeStatus& s) { return Linked(s, asker); }))
            return keys;
    NodeStatus status;
    if (!NodeRig::Status(asker, status))
        return keys;
    for (size_t i = 0; i < owners.size(); ++i)
        for (const NodeStatus::Camera& camera : status.cameras)
            if (camera.node == owners[i]->address)
                keys[i] = camera.key;
    return keys;
}

inline bool Answered(const std::string& reply, bool result)
{
    return reply.find(std::string("\"Result\": ") + (result ? "true" : "false")) != std::string::npos;
}

// Asks until the request is answered true, every 100 ms: a node refuses
// what is asked of a computer that has answered nothing for two ping
// periods, until it answers again (after a cable, once the system sends
// again what it held). False after the limit.
inline bool AskUntilTrue(ApiClient& client, const std::string& request, int limit_ms = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;)
    {
        if (Answered(client.Ask(request), true))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
} // namespace grid_test
