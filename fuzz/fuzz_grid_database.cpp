// A camera and node database file as anything may have left it: loaded
// into a fresh grid, saved, and loaded again into another fresh grid, the
// cameras (key, name, group, orientation) and the manual nodes (address,
// endpoint) read the same: what a save writes, a load reads back. Nothing
// from the file becomes the local node or the external API's node.
#include "fuzz_msg_input.h"
#include "orvo/core/core_file.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_database.h"
#include "orvo/grid/grid_state.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string folder;

std::string Text(const string_t& text)
{
    return std::string(text.str, text.length);
}

// What a save must keep, in table order.
std::vector<std::string> snapshot()
{
    std::vector<std::string> out;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        out.push_back(Text(camera->header.id) + "\n" + Text(camera->name) + "\n" + Text(camera->group) + "\n" +
                      std::to_string(camera->orientation));
    }
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        check(node == grid.local_node || (Text(node->header.id) != "local" && Text(node->header.id) != "api"));
        if (node->is_manual)
            out.push_back(Text(node->header.id) + "\n" + Text(node->endpoint));
    }
    return out;
}

void load(const std::string& path)
{
    filename_t file;
    filename_initialise(file);
    filename_set(file, string_make(path.c_str()));
    grid_load(file);
    filename_release(file);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_msg::quiet_log();
    char pattern[] = "/tmp/fuzz_grid_database.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        std::abort();
    folder = made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder + "/input.json";
    const std::string saved = folder + "/saved.json";
    file_delete(string_make(saved.c_str()));
    if (!file_save(string_make(input.c_str()), memory_t{data, size}, false))
        return 0;

    grid_initialise();
    load(input);
    const std::vector<std::string> first = snapshot();
    filename_t file;
    filename_initialise(file);
    filename_set(file, string_make(saved.c_str()));
    grid_save(file);
    filename_release(file);
    grid_release();

    grid_initialise();
    load(saved);
    const bool saved_any = file_exists(string_make(saved.c_str()));
    const std::vector<std::string> second = snapshot();
    grid_release();
    // Without cameras nothing is saved; otherwise the file reads back whole.
    if (saved_any)
        check(second == first);
    return 0;
}
