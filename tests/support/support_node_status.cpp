// The node program's status file, read back.
#include "support/support_node_status.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_json_reader.h"

namespace lumivane_test
{
using namespace orvo;

namespace
{
// Copies the member's text, using the pointer and length that the reader returns, into an owned
// string.
std::string Get(const json_object_t* object, const char* name)
{
    const string_t text = json_get_member_string(object, string_make(name));
    return std::string(text.str, text.length);
}

unsigned long long Number(const json_object_t* object, const char* name)
{
    return json_get_member_ull(object, string_make(name));
}

// Calls `each` in array order for every element that is an object; elements of any other kind are
// skipped.
template <typename Each>
void Elements(const json_object_t* root, const char* name, Each each)
{
    const json_array_t* array = json_get_member_array(root, string_make(name));
    for (i32 i = 0; i < json_get_num_elements(array); ++i)
        if (const json_object_t* object = json_get_element_object(array, i))
            each(object);
}

// Every record is looked up by its key the same way.
template <typename Record>
const Record* find_by_key(const std::vector<Record>& records, const std::string& key)
{
    // A linear scan that returns the first record with a matching key. The pointer points into the
    // vector, so it is valid only until the vector changes.
    for (const Record& record : records)
        if (record.key == key)
            return &record;
    return nullptr;
}
} // namespace

const NodeStatus::Node* NodeStatus::FindNode(const std::string& key) const
{
    return find_by_key(nodes, key);
}

const NodeStatus::Camera* NodeStatus::FindCamera(const std::string& key) const
{
    return find_by_key(cameras, key);
}

const NodeStatus::Photo* NodeStatus::FindPhoto(const std::string& key) const
{
    return find_by_key(photos, key);
}

bool NodeStatus::LinkedTo(const std::string& key) const
{
    const Node* node = FindNode(key);
    // True only for a listed node that is both flagged linked and in state "Pending" or "Ready". A
    // key that is not listed, or a linked node in any other state, gives false.
    return node && node->linked && (node->status == "Pending" || node->status == "Ready");
}

// Reads <data_folder>/node_status.json. It returns true only when a root object was read; on
// failure, `status` is left exactly as the caller passed it.
bool ReadNodeStatus(const std::string& data_folder, NodeStatus& status)
{
    json_reader_t reader;
    json_initialise(reader);
    filename_t file;
    filename_initialise(file);
    filename_set(file, string_make((data_folder + "/node_status.json").c_str()));
    bool ok = file_exists(file.path) && json_load(reader, file);
    const json_object_t* root = ok ? json_get_root_object(reader) : nullptr;
    if (root)
    {
        // Reset before filling, so node, camera and photo lists from an earlier read do not pile
        // up.
        status = NodeStatus();
        status.pid = Number(root, "pid");
        status.address = Get(root, "address");
        status.network_status = json_get_member_int(root, string_make("network_status"));
        status.api_open = json_get_member_bool(root, string_make("api_open"));
        status.dispatch = json_get_member_bool(root, string_make("dispatch"));
        status.transfer = json_get_member_bool(root, string_make("transfer"));
        status.dropped = Number(root, "dropped");
        status.refused = Number(root, "refused");
        status.probes = Number(root, "probes");
        status.active_transfers = Number(root, "active_transfers");
        status.pulling = json_get_member_bool(root, string_make("pulling"));
        status.ticks = Number(root, "ticks");
        status.tick_p99_us = Number(root, "tick_p99_us");
        status.tick_max_us = Number(root, "tick_max_us");
        status.pull_ticks = Number(root, "pull_ticks");
        status.pull_tick_p99_us = Number(root, "pull_tick_p99_us");
        status.pull_tick_max_us = Number(root, "pull_tick_max_us");
        status.pull_us = Number(root, "pull_us");
        status.pull_tick_cpu_p99_us = Number(root, "pull_tick_cpu_p99_us");
        status.pull_tick_cpu_max_us = Number(root, "pull_tick_cpu_max_us");
        status.other_tick_p99_us = Number(root, "other_tick_p99_us");
        status.other_tick_max_us = Number(root, "other_tick_max_us");
        Elements(root, "nodes", [&](const json_object_t* object) {
            NodeStatus::Node node;
            node.key = Get(object, "key");
            node.status = Get(object, "status");
            node.endpoint = Get(object, "endpoint");
            node.name = Get(object, "name");
            node.version = Get(object, "version");
            node.linked = json_get_member_bool(object, string_make("linked"));
            status.nodes.push_back(node);
        });
        Elements(root, "cameras", [&](const json_object_t* object) {
            // Brace initialization fills Camera's members in their declared order, so these five
            // values must stay in the order the struct declares its fields.
            status.cameras.push_back({Get(object, "key"), Get(object, "status"), Get(object, "node"),
                                      Get(object, "name"), Get(object, "group")});
        });
        Elements(root, "photos", [&](const json_object_t* object) {
            NodeStatus::Photo photo;
            photo.key = Get(object, "key");
            photo.node = Get(object, "node");
            photo.location = Get(object, "location");
            photo.name = Get(object, "name");
            photo.hash = Get(object, "hash");
            photo.remote_hash = Get(object, "remote_hash");
            photo.file = Get(object, "file");
            photo.local = json_get_member_bool(object, string_make("local"));
            photo.size = Number(object, "size");
            photo.transfer_state = json_get_member_int(object, string_make("transfer_state"));
            status.photos.push_back(photo);
        });
    }
    // The filename and the reader are released on every path, after all strings have been copied
    // out of the parsed data.
    filename_release(file);
    json_release(reader);
    return root != nullptr;
}
} // namespace lumivane_test
