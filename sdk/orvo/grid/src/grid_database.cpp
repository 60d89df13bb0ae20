// The camera and node database file: loading it into the grid and saving
// the grid's cameras and the nodes worth linking to again.
#include "orvo/grid/grid_database.h"

#include "orvo/camera/mtp_dataset.h"
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_state.h"

#include <cstdio>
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
// How the log names the file.
const char* const LABEL = "Camera database file";

// The texts of one camera element, read and normalised, with which of them
// the element held as text (a member of another type leaves its field as
// it was).
struct camera_texts_t
{
    stringbuffer_t serial;
    stringbuffer_t name;
    stringbuffer_t group;
    stringbuffer_t make;
    stringbuffer_t model;
    stringbuffer_t key;
    bool has_name;
    bool has_group;
};

void texts_initialise(camera_texts_t& texts)
{
    stringbuffer_initialise(texts.serial);
    stringbuffer_initialise(texts.name);
    stringbuffer_initialise(texts.group);
    stringbuffer_initialise(texts.make);
    stringbuffer_initialise(texts.model);
    stringbuffer_initialise(texts.key);
    texts.has_name = texts.has_group = false;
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
// camera's key would change between this run and the next. An absent member
// reads empty; one of another type is logged by its place and reads empty
// too, but the result says it was not text.
bool read_text(stringbuffer_t& out, const json_object_t* object, const string_t& member, const char* place)
{
    const json_value_t* value = datafile_member(object, member.str, DATAFILE_TEXT, LABEL, place);
    const bool wrong = !value && json_has_member(object, member);
    stringbuffer_set_well_formed(out, value ? value->string : empty_str);
    return !wrong;
}

bool read_trimmed(stringbuffer_t& out, const json_object_t* object, const string_t& member, const char* place)
{
    const bool text = read_text(out, object, member, place);
    stringbuffer_trim(out, is_whitespace);
    return text;
}

void load_camera(const json_object_t* object, camera_texts_t& texts, const char* place)
{
    read_text(texts.serial, object, SERIAL_NUMBER, place);
    mtp_trim_serial_number(texts.serial);
    texts.has_name = read_trimmed(texts.name, object, NAME, place);
    texts.has_group = read_trimmed(texts.group, object, GROUP, place);
    // Older files name the maker "manufacturer"; "make" wins when it holds a text.
    read_text(texts.make, object, MAKE, place);
    if (string_is_empty(texts.make))
        read_text(texts.make, object, MANUFACTURER, place);
    stringbuffer_trim(texts.make, is_whitespace);
    // The camera layer reports Canon bodies as "Canon Inc.": the same camera
    // must find the same key.
    if (string_equal(texts.make, CANON))
        stringbuffer_set(texts.make, CANON_INC);
    read_trimmed(texts.model, object, MODEL, place);

    if (!gridcamera_compute_key(texts.key, texts.serial, texts.make, texts.model))
        return;
    gridcamera_t* camera = grid_find_camera(static_cast<const string_t&>(texts.key));
    if (!camera)
        return;
    stringbuffer_set(camera->serial_number, texts.serial);
    if (texts.has_name)
        stringbuffer_set(camera->name, texts.name);
    if (texts.has_group)
        stringbuffer_set(camera->group, texts.group);
    stringbuffer_set(camera->make, texts.make);
    stringbuffer_set(camera->model, texts.model);
    const json_value_t* named = datafile_member(object, ORIENTATION.str, DATAFILE_TEXT, LABEL, place);
    if (named || !json_has_member(object, ORIENTATION))
    {
        const imageorientation_t orientation = imageorientation_from_str(named ? named->string : empty_str);
        camera->orientation = orientation == IMAGEORIENTATION_UNKNOWN ? IMAGEORIENTATION_NONE : orientation;
    }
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
void load_node(const json_object_t* object, stringbuffer_t& address, const char* place)
{
    read_text(address, object, ADDRESS, place);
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
    stringbuffer_t endpoint;
    stringbuffer_initialise(endpoint);
    if (read_text(endpoint, object, ENDPOINT, place))
    {
        if (string_is_empty(endpoint) || gridaddress_is_endpoint_of(endpoint, address))
            stringbuffer_set(node->endpoint, endpoint);
        else
            log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Ignoring endpoint %.*s of node %s in the camera database",
                       static_cast<int>(endpoint.length), endpoint.str, address.str);
    }
    stringbuffer_release(endpoint);
    if (datafile_member(object, IS_MANUAL.str, DATAFILE_FLAG, LABEL, place) || !json_has_member(object, IS_MANUAL))
        node->is_manual = json_get_member_bool(object, IS_MANUAL);
}

// Walks the named list of objects, giving each its place in the file
// ("cameras[3].") for the log.
template <typename load_t>
void load_list(const json_object_t* root, const string_t& name, load_t load)
{
    const json_array_t* list = datafile_member(root, name.str, DATAFILE_LIST, LABEL);
    char place[40];
    i64 index = 0;
    for (const json_value_t* element = json_get_next_member(list, nullptr); element;
         element = json_get_next_member(list, element), ++index)
    {
        std::snprintf(place, sizeof(place), "%s[%lld]", name.str, static_cast<long long>(index));
        if (!datafile_value_is(element, DATAFILE_OBJECT, LABEL, place))
            continue;
        std::snprintf(place, sizeof(place), "%s[%lld].", name.str, static_cast<long long>(index));
        load(element, place);
    }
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
    const datafileload_t read = datafile_load(contents, filename, LABEL);
    if (read != DATAFILE_LOADED ||
        !json_load(reader, string_make(reinterpret_cast<const char*>(contents.buffer.data), contents.buffer.num_bytes)))
    {
        // A first start has no file yet: nothing is wrong. A file that is
        // not JSON is kept aside, or the save at exit would replace the
        // names and groups it holds.
        if (read == DATAFILE_MISSING)
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "No camera database file yet, no camera is known: %s",
                       filename.path.str);
        else
        {
            if (read == DATAFILE_LOADED)
                datafile_refuse_json(filename, contents, LABEL, "a camera database", reader);
            log_write(LOGLEVEL_WARNING, LOGMODULE_APP, "Unable to load camera database");
        }
        json_release(reader);
        filecontents_release(contents);
        return;
    }
    // A root that is not an object has no members: nothing loads.
    const json_object_t* root = json_get_root_object(reader);

    camera_texts_t texts;
    texts_initialise(texts);
    load_list(root, CAMERAS, [&texts](const json_object_t* element, const char* place) {
        load_camera(element, texts, place);
    });
    texts_release(texts);

    stringbuffer_t address;
    stringbuffer_initialise(address);
    load_list(root, NODES, [&address](const json_object_t* element, const char* place) {
        load_node(element, address, place);
    });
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
    // Replaced only when every step succeeded: a writer that failed part-way
    // leaves the old file whole.
    const bool ok = datafile_save_json(filename, LABEL, [](json_writer_t& writer, void*) {
        json_block_t root;
        return json_begin_object(writer, nullptr, root, empty_str, true) && save_cameras(writer, root) &&
               save_nodes(writer, root) && json_end_object(root);
    }, nullptr);
    if (!ok)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to save camera database: %s", filename.path.str);
        return;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Camera database saved to: %s", filename.path.str);
}
} // namespace orvo
