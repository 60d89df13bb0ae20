// The node program's status file.
#include "node_status.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_time.h"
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
// Each tick series keeps only its latest 4096 samples for the 99th percentile. Its count and max
// cover every tick.
const size_t TICK_WINDOW = 4096;

string_t S(const char* text)
{
    return string_make(text);
}

// Returns the node's id, or the empty string for a camera or photo with no node.
string_t Owner(const gridnode_t* node)
{
    return node ? static_cast<const string_t&>(node->header.id) : empty_str;
}
} // namespace

StatusWriter::StatusWriter(const std::string& path, bool photos) : m_photos(photos), m_path(path)
{
    stringbuffer_initialise(m_text);
    // Each ring gets its whole window reserved up front, so filling it never reallocates.
    for (Ticks* ticks : {&m_all, &m_pulling, &m_other, &m_pulling_cpu})
        ticks->ring.reserve(TICK_WINDOW);
}

StatusWriter::~StatusWriter()
{
    stringbuffer_release(m_text);
}

// The ring fills up to the window and then overwrites its oldest sample. After 4096 samples next
// is back at 0, so the 4097th sample replaces slot 0 and next moves to 1.
void StatusWriter::Ticks::Add(unsigned long long microseconds)
{
    if (ring.size() < TICK_WINDOW)
        ring.push_back(microseconds);
    else
        ring[next] = microseconds;
    next = (next + 1) % TICK_WINDOW;
    ++count;
    max = std::max(max, microseconds);
}

unsigned long long StatusWriter::Ticks::P99() const
{
    // A copy is sorted on every call, up to 4096 values. The index is size*99/100 rounded down:
    // 4055 for 4096 samples, 49 (the largest) for 50 samples, and the result is 0 when there are
    // none.
    std::vector<unsigned long long> sorted = ring;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min((sorted.size() * 99) / 100, sorted.size() - 1)];
}

// Every tick goes to m_all and to exactly one of m_pulling or m_other, and CPU time is kept for
// pulling ticks only. Consecutive pulling ticks form a run. Its start is backdated by the first
// tick's length, and its end is the last pulling tick's time. The first tick that is not pulling
// adds the run's length to m_pull_us. For example, a first tick of 2000 µs ending at 10000 and a
// last ending at 50000 add 42000.
void StatusWriter::AddTick(unsigned long long microseconds, unsigned long long cpu_microseconds, bool pulling)
{
    m_all.Add(microseconds);
    (pulling ? m_pulling : m_other).Add(microseconds);
    if (pulling)
        m_pulling_cpu.Add(cpu_microseconds);
    const unsigned long long now = time_get_ticks();
    if (pulling)
    {
        if (m_run_start == 0)
            m_run_start = now - microseconds;
        m_run_end = now;
    }
    else if (m_run_start != 0)
    {
        m_pull_us += m_run_end - m_run_start;
        m_run_start = 0;
    }
}

// The whole document is built into m_text on every call. Only the state part decides whether the
// file is saved; the tick figures are saved along with it.
bool StatusWriter::Write(bool force, bool all)
{
    json_writer_t writer;
    jsonwriter_initialise(writer);
    json_block_t root;
    // Each add runs only while ok holds. The end calls below are written before "&& ok", so they
    // still run after a failure.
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
              json_add_int(root, S("active_transfers"), grid.num_active_transfers) &&
              json_add_bool(root, S("pulling"), m_run_start != 0);
    // The tick figures change every tick: they are written with the rest,
    // which decides whether the file is rewritten.
    json_block_t nodes;
    ok = ok && json_begin_array(writer, &root, nodes, S("nodes"), true);
    // The loop stops at the first entry that fails.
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
    // Without photos, the array stays empty unless all is set, and photos then play no part in
    // deciding whether the file changes.
    for (u64 i = 0; ok && (m_photos || all) && i < grid_num_photos(); ++i)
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
    // The state is captured here, before the tick fields, so a change in tick figures alone never
    // rewrites the file. It is empty if anything failed.
    const std::string state = ok ? std::string(m_text.str, m_text.length) : std::string();
    // pull_us includes the run still open, so a node in the middle of pulling reports its time so
    // far.
    ok = ok && json_add_ull(root, S("ticks"), m_all.count) && json_add_ull(root, S("tick_p99_us"), m_all.P99()) &&
         json_add_ull(root, S("tick_max_us"), m_all.max) && json_add_ull(root, S("pull_ticks"), m_pulling.count) &&
         json_add_ull(root, S("pull_tick_p99_us"), m_pulling.P99()) &&
         json_add_ull(root, S("pull_tick_max_us"), m_pulling.max) &&
         json_add_ull(root, S("pull_tick_cpu_p99_us"), m_pulling_cpu.P99()) &&
         json_add_ull(root, S("pull_tick_cpu_max_us"), m_pulling_cpu.max) &&
         json_add_ull(root, S("pull_us"), m_pull_us + (m_run_start ? m_run_end - m_run_start : 0)) &&
         json_add_ull(root, S("other_tick_p99_us"), m_other.P99()) &&
         json_add_ull(root, S("other_tick_max_us"), m_other.max);
    ok = json_end_object(root) && ok;
    ok = json_close(writer) && ok;
    jsonwriter_release(writer);
    if (!ok)
        return false;
    // Only a change of state rewrites the file; the tick figures ride along.
    if (!force && state == m_written)
        return true;
    // m_written is updated before the save, whatever the save returns.
    m_written = state;
    // The saved text is the full document, including the current tick figures.
    return file_save_safe(string_make(m_path.c_str()), memory_t{reinterpret_cast<const u8*>(m_text.str), m_text.length});
}
} // namespace lumivane_node
