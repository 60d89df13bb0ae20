// The node program's status file.
#include "node_status.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <algorithm>

#include <unistd.h>

namespace lumivane_node
{
using namespace orvo;

const char* const NODE_STATUS_FILE = "node_status.json";

namespace
{
const size_t TICK_WINDOW = 4096;

string_t S(const char* text)
{
    return string_make(text);
}

string_t Owner(const gridnode_t* node)
{
    return node ? static_cast<const string_t&>(node->header.id) : empty_str;
}
} // namespace

StatusWriter::StatusWriter(const std::string& path) : m_path(path)
{
    stringbuffer_initialise(m_text);
    m_ticks.reserve(TICK_WINDOW);
}

StatusWriter::~StatusWriter()
{
    stringbuffer_release(m_text);
}

void StatusWriter::AddTick(unsigned long long microseconds)
{
    if (m_ticks.size() < TICK_WINDOW)
        m_ticks.push_back(microseconds);
    else
        m_ticks[m_next] = microseconds;
    m_next = (m_next + 1) % TICK_WINDOW;
    ++m_count;
    m_max = std::max(m_max, microseconds);
}

bool StatusWriter::Write(bool force)
{
    std::vector<unsigned long long> sorted = m_ticks;
    std::sort(sorted.begin(), sorted.end());
    const unsigned long long p99 = sorted.empty() ? 0 : sorted[(sorted.size() * 99) / 100 < sorted.size()
                                                                   ? (sorted.size() * 99) / 100
                                                                   : sorted.size() - 1];

    json_writer_t writer;
    jsonwriter_initialise(writer);
    json_block_t root;
    bool ok = json_open_string(writer, m_text) && json_begin_object(writer, nullptr, root, empty_str, true) &&
              json_add_ull(root, S("pid"), static_cast<unsigned long long>(getpid())) &&
              json_add_string(root, S("address"), network_get_address()) &&
              json_add_int(root, S("network_status"), network_get_status()) &&
              json_add_bool(root, S("api_open"), externalapi_is_open()) &&
              json_add_bool(root, S("dispatch"), grid.hooks.dispatch != nullptr) &&
              json_add_bool(root, S("transfer"), grid.hooks.transfer_add != nullptr) &&
              json_add_ull(root, S("dropped"), networkctx.num_dropped) &&
              json_add_ull(root, S("refused"), networkctx.num_refused) &&
              json_add_ull(root, S("probes"), network_num_probes()) &&
              json_add_int(root, S("active_transfers"), grid.num_active_transfers);
    // The tick figures change every tick: they are written with the rest,
    // which decides whether the file is rewritten.
    json_block_t nodes;
    ok = ok && json_begin_array(writer, &root, nodes, S("nodes"), true);
    for (u64 i = 0; ok && i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        json_block_t object;
        ok = json_begin_object(writer, &nodes, object, empty_str, false) &&
             json_add_string(object, S("key"), node->header.id) &&
             json_add_string(object, S("status"), gridnode_status_to_str(node->status)) &&
             json_add_string(object, S("endpoint"), node->endpoint) &&
             json_add_bool(object, S("linked"), node->transport != nullptr) &&
             json_add_string(object, S("name"), node->name) && json_add_string(object, S("version"), node->version) &&
             json_end_object(object);
    }
    ok = json_end_array(nodes) && ok;
    json_block_t cameras;
    ok = ok && json_begin_array(writer, &root, cameras, S("cameras"), true);
    for (u64 i = 0; ok && i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        json_block_t object;
        ok = json_begin_object(writer, &cameras, object, empty_str, false) &&
             json_add_string(object, S("key"), camera->header.id) &&
             json_add_string(object, S("status"), gridcamera_status_to_str(camera->status)) &&
             json_add_string(object, S("node"), Owner(camera->node)) && json_add_string(object, S("name"), camera->name) &&
             json_add_string(object, S("group"), camera->group) && json_end_object(object);
    }
    ok = json_end_array(cameras) && ok;
    json_block_t photos;
    ok = ok && json_begin_array(writer, &root, photos, S("photos"), true);
    for (u64 i = 0; ok && i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        json_block_t object;
        ok = json_begin_object(writer, &photos, object, empty_str, false) &&
             json_add_string(object, S("key"), photo->header.id) && json_add_string(object, S("node"), Owner(photo->node)) &&
             json_add_string(object, S("location"), gridphoto_location_to_str(photo->location)) &&
             json_add_string(object, S("name"), photo->computed_name) &&
             json_add_string(object, S("hash"), photo->hash) &&
             json_add_string(object, S("remote_hash"), photo->remote_hash) &&
             json_add_bool(object, S("local"), photo->is_local) &&
             json_add_string(object, S("file"), photo->local_file.path) &&
             json_add_ull(object, S("size"), photo->filesize) &&
             json_add_int(object, S("transfer_state"), photo->transfer_state) && json_end_object(object);
    }
    ok = json_end_array(photos) && ok;
    const std::string state = ok ? std::string(m_text.str, m_text.length) : std::string();
    ok = ok && json_add_ull(root, S("ticks"), m_count) && json_add_ull(root, S("tick_p99_us"), p99) &&
         json_add_ull(root, S("tick_max_us"), m_max);
    ok = json_end_object(root) && ok;
    ok = json_close(writer) && ok;
    jsonwriter_release(writer);
    if (!ok)
        return false;
    // Only a change of state rewrites the file; the tick figures ride along.
    if (!force && state == m_written)
        return true;
    m_written = state;
    return file_save_safe(string_make(m_path.c_str()), memory_t{reinterpret_cast<const u8*>(m_text.str), m_text.length});
}
} // namespace lumivane_node
