// The camera and node database file: loading it into the grid and saving
// the grid's cameras and the nodes worth linking to again.
#include "orvo/grid/grid_database.h"

#include "orvo/camera/mtp_dataset.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_state.h"

#include <string>

namespace orvo
{
namespace
{
const string_t CAMERAS = {"cameras", 7};
const string_t NODES = {"nodes", 5};
const string_t SERIAL_NUMBER = {"serial_number", 13};
const string_t NAME = {"name", 4};
const string_t GROUP = {"group", 5};
const string_t MAKE = {"make", 4};
const string_t MANUFACTURER = {"manufacturer", 12};
const string_t MODEL = {"model", 5};
const string_t ORIENTATION = {"orientation", 11};
const string_t ADDRESS = {"address", 7};
const string_t ENDPOINT = {"endpoint", 8};
const string_t IS_MANUAL = {"is_manual", 9};
const string_t CANON = {"Canon", 5};
const string_t CANON_INC = {"Canon Inc.", 10};

// The texts of one camera element, read and normalised.
struct camera_texts_t
{
    stringbuffer_t serial;
    stringbuffer_t name;
    stringbuffer_t group;
    stringbuffer_t make;
    stringbuffer_t model;
    stringbuffer_t key;
};

void texts_initialise(camera_texts_t& texts)
{
    stringbuffer_initialise(texts.serial);
    stringbuffer_initialise(texts.name);
    stringbuffer_initialise(texts.group);
    stringbuffer_initialise(texts.make);
    stringbuffer_initialise(texts.model);
    stringbuffer_initialise(texts.key);
}

void texts_release(camera_texts_t& texts)
{
    stringbuffer_release(texts.serial);
    stringbuffer_release(texts.name);
    stringbuffer_release(texts.group);
    stringbuffer_release(texts.make);
    stringbuffer_release(texts.model);
    stringbuffer_release(texts.key);
}

// The file is written as well-formed UTF-8 (each bad sequence becomes
// U+FFFD); a text read with bad sequences is made the same at once, or a
// camera's key would change between this run and the next.
void read_text(stringbuffer_t& out, const json_object_t* object, const string_t& member)
{
    stringbuffer_set_well_formed(out, json_get_member_string(object, member));
}

void read_trimmed(stringbuffer_t& out, const json_object_t* object, const string_t& member)
{
    read_text(out, object, member);
    stringbuffer_trim(out, is_whitespace);
}

void load_camera(const json_object_t* object, camera_texts_t& texts)
{
    read_text(texts.serial, object, SERIAL_NUMBER);
    mtp_trim_serial_number(texts.serial);
    read_trimmed(texts.name, object, NAME);
    read_trimmed(texts.group, object, GROUP);
    // Older files name the maker "manufacturer"; "make" wins when it holds a text.
    read_text(texts.make, object, MAKE);
    if (string_is_empty(texts.make))
        read_text(texts.make, object, MANUFACTURER);
    stringbuffer_trim(texts.make, is_whitespace);
    // The camera layer reports Canon bodies as "Canon Inc.": the same camera
    // must find the same key.
    if (string_equal(texts.make, CANON))
        stringbuffer_set(texts.make, CANON_INC);
    read_trimmed(texts.model, object, MODEL);

    if (!gridcamera_compute_key(texts.key, texts.serial, texts.make, texts.model))
        return;
    gridcamera_t* camera = grid_find_camera(static_cast<const string_t&>(texts.key));
    if (!camera)
        return;
    stringbuffer_set(camera->serial_number, texts.serial);
    stringbuffer_set(camera->name, texts.name);
    stringbuffer_set(camera->group, texts.group);
    stringbuffer_set(camera->make, texts.make);
    stringbuffer_set(camera->model, texts.model);
    const imageorientation_t orientation = imageorientation_from_str(json_get_member_string(object, ORIENTATION));
    camera->orientation = orientation == IMAGEORIENTATION_UNKNOWN ? IMAGEORIENTATION_NONE : orientation;
}

// The keys of the two special nodes and this computer's own address never
// come from the file: a stored "local" or "api" would otherwise overwrite
// the endpoint of the local node or turn the external API's node into a
// network link.
bool is_reserved_address(const string_t& address)
{
    return string_equal(address, string_make(GRIDNODE_LOCAL_KEY)) ||
           string_equal(address, string_make(GRIDNODE_API_KEY)) ||
           (!string_is_empty(grid.local_address) && string_equal(address, grid.local_address));
}

// A node of the file counts as known, as one the user adds does: it was
// added by hand, or it answered in an earlier run. Its address and endpoint
// are checked as any other computer's are, and a node whose endpoint is
// refused is linked at its address and this node's port.
void load_node(const json_object_t* object, stringbuffer_t& address)
{
    read_text(address, object, ADDRESS);
    if (string_is_empty(address) || is_reserved_address(address))
        return;
    if (!gridaddress_is_node_address(address))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                   "Skipping a node of the camera database that is not the IPv4 address of another computer: %.*s",
                   static_cast<int>(address.length), address.str);
        return;
    }
    gridnode_t* node = grid_find_node(static_cast<const string_t&>(address));
    if (!node || node == grid.local_node)
        return;
    read_text(node->endpoint, object, ENDPOINT);
    if (!string_is_empty(node->endpoint) && !gridaddress_is_endpoint_of(node->endpoint, address))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Ignoring endpoint %.*s of node %s in the camera database",
                   static_cast<int>(node->endpoint.length), node->endpoint.str, address.str);
        stringbuffer_clear(node->endpoint);
    }
    node->is_manual = json_get_member_bool(object, IS_MANUAL);
}

bool node_is_saved(const gridnode_t* node)
{
    return node && node != grid.local_node && !node->is_local && node->is_remote &&
           !string_equal(node->header.id, string_make(GRIDNODE_API_KEY)) &&
           node->status != GRIDNODE_STATUS_REMOVED && (node->is_manual || node->num_connections > 0);
}

bool save_cameras(json_writer_t& writer, json_block_t& root)
{
    json_block_t cameras;
    bool ok = json_begin_array(writer, &root, cameras, CAMERAS, true);
    for (u64 i = 0; ok && i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        json_block_t object;
        ok = json_begin_object(writer, &cameras, object, empty_str, true) &&
             json_add_string(object, SERIAL_NUMBER, camera->serial_number) &&
             json_add_string(object, NAME, camera->name) && json_add_string(object, GROUP, camera->group) &&
             json_add_string(object, MAKE, camera->make) && json_add_string(object, MODEL, camera->model) &&
             json_add_string(object, ORIENTATION, imageorientation_to_str(camera->orientation)) &&
             json_end_object(object);
    }
    return json_end_array(cameras) && ok;
}

bool save_nodes(json_writer_t& writer, json_block_t& root)
{
    json_block_t nodes;
    bool ok = json_begin_array(writer, &root, nodes, NODES, true);
    for (u64 i = 0; ok && i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        if (!node_is_saved(node))
            continue;
        json_block_t object;
        ok = json_begin_object(writer, &nodes, object, empty_str, true) &&
             json_add_string(object, ADDRESS, node->header.id) && json_add_string(object, ENDPOINT, node->endpoint) &&
             json_add_bool(object, IS_MANUAL, node->is_manual) && json_end_object(object);
    }
    return json_end_array(nodes) && ok;
}
} // namespace

void grid_load(const filename_t& filename)
{
    filecontents_t contents;
    filecontents_initialise(contents);
    json_reader_t reader;
    json_initialise(reader);
    if (!filecontents_load_silent(contents, filename.path) ||
        !json_load(reader, string_make(reinterpret_cast<const char*>(contents.buffer.data), contents.buffer.num_bytes)))
    {
        log_write(LOGLEVEL_WARNING, LOGMODULE_APP, "Unable to load camera database");
        json_release(reader);
        filecontents_release(contents);
        return;
    }
    // A root that is not an object has no members: nothing loads.
    const json_object_t* root = json_get_root_object(reader);

    camera_texts_t texts;
    texts_initialise(texts);
    const json_array_t* cameras = json_get_member_array(root, CAMERAS);
    for (const json_value_t* element = json_get_next_member(cameras, nullptr); element;
         element = json_get_next_member(cameras, element))
    {
        if (element->type == JSON_TYPE_OBJECT)
            load_camera(element, texts);
    }
    texts_release(texts);

    stringbuffer_t address;
    stringbuffer_initialise(address);
    const json_array_t* nodes = json_get_member_array(root, NODES);
    for (const json_value_t* element = json_get_next_member(nodes, nullptr); element;
         element = json_get_next_member(nodes, element))
    {
        if (element->type == JSON_TYPE_OBJECT)
            load_node(element, address);
    }
    stringbuffer_release(address);

    grid_notify_camera_groups_updated();
    // Elements without serial number, make or model are skipped silently:
    // the rest of the file has loaded, and that is what is reported.
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Camera database loaded from: %s", filename.path.str);
    json_release(reader);
    filecontents_release(contents);
}

void grid_save(const filename_t& filename)
{
    if (grid_num_cameras() == 0 || string_is_empty(filename.path))
        return;
    if (!string_is_empty(filename.dir.path) && !dir_exists(filename.dir.path))
        dir_create(filename.dir.path);

    json_writer_t writer;
    jsonwriter_initialise(writer);
    json_block_t root;
    bool ok = json_open_file_safe(writer, filename) && json_begin_object(writer, nullptr, root, empty_str, true);
    ok = ok && save_cameras(writer, root) && save_nodes(writer, root) && json_end_object(root);
    // A writer that failed part-way is not closed: releasing it abandons the
    // text, so the old file stays whole.
    ok = ok && json_close(writer);
    jsonwriter_release(writer);
    if (!ok)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to save camera database: %s", filename.path.str);
        return;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Camera database saved to: %s", filename.path.str);
}
} // namespace orvo
