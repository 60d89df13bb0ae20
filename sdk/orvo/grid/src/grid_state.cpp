// The grid record: set-up, tear-down, table access and the finders that
// create records for keys met for the first time.
#include "orvo/grid/grid_state.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_transfer.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_address.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_relay.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_scan.h"

#include <cstring>

namespace orvo
{
grid_state_t grid;

namespace
{
const u64 CLIENTS_CAPACITY = 4;
const u64 TRANSFER_QUEUE_CAPACITY = 8;
const u64 SCRATCH_LIST_CAPACITY = 4;

void options_initialise(gridoptions_t& options)
{
    stringbuffer_initialise(options.photo_path);
    stringbuffer_initialise(options.backup_path);
    stringbuffer_initialise(options.liveview_path);
    stringbuffer_initialise(options.filename_expression);
    stringbuffer_initialise(options.filename_validation);
    stringbuffer_initialise(options.node_name);
    stringbuffer_initialise(options.unique_tag);
    stringbuffer_initialise(options.barcode);
    stringbuffer_initialise(options.default_storage);
    stringbuffer_initialise(options.default_focus_mode);
    options.network_master = false;
    options.network_liveview_consumer = false;
    options.generate_filename = true;
    options.auto_connect = false;
    options.auto_synchronise_time = false;
    options.scan_sequence_num = false;
    options.scan_batch_num = false;
    options.liveview_data_limit = GRID_DEFAULT_LIVEVIEW_DATA_LIMIT;
    options.transfer_chunk_size = GRID_DEFAULT_TRANSFER_CHUNK;
    options.network_max_transfers = GRID_DEFAULT_MAX_TRANSFERS;
    options.transfer_max_size = GRID_DEFAULT_TRANSFER_MAX_SIZE;
    options.network_transfer_mode = GRIDTRANSFERMODE_NONE;
}

void options_release(gridoptions_t& options)
{
    stringbuffer_release(options.photo_path);
    stringbuffer_release(options.backup_path);
    stringbuffer_release(options.liveview_path);
    stringbuffer_release(options.filename_expression);
    stringbuffer_release(options.filename_validation);
    stringbuffer_release(options.node_name);
    stringbuffer_release(options.unique_tag);
    stringbuffer_release(options.barcode);
    stringbuffer_release(options.default_storage);
    stringbuffer_release(options.default_focus_mode);
}

template <typename T>
T* table_get(const objectdb_t& table, u64 index)
{
    return reinterpret_cast<T*>(objectdb_get(table, index));
}

// A new record for a key the table does not hold, inserted and announced.
template <typename T>
T* create_record(objectdb_t& table, const stringid_t& key, T* (*create)(const stringid_t&), void (*announce)(T*))
{
    // Every record is found by its key. An interned empty text is not
    // always the shared empty id.
    if (stringid_is_empty_id(key) || string_is_empty(key))
        return nullptr;
    T* record = create(key);
    if (!record)
        return nullptr;
    if (!objectdb_insert(table, &record->header))
    {
        object_remove_reference(&record->header);
        return nullptr;
    }
    announce(record);
    return record;
}

// The record with the key, or a new one inserted and announced.
template <typename T>
T* find_or_create(objectdb_t& table, const stringid_t& key, T* (*create)(const stringid_t&), void (*announce)(T*))
{
    if (object_t* found = objectdb_find(table, key))
        return reinterpret_cast<T*>(found);
    return create_record(table, key, create, announce);
}

// The dictionary keeps a text up to its first zero byte, so a key names a
// record only when it has text before that zero and nothing but zeros after
// it: "abc\0x" would stand for "abc", and "\0x" for a record without a key.
bool usable_key(const string_t& key)
{
    if (!key.str)
        return false;
    const size_t text = strnlen(key.str, static_cast<size_t>(key.length));
    if (text == 0)
        return false;
    for (size_t i = text; i < key.length; ++i)
        if (key.str[i] != 0)
            return false;
    return true;
}

// The record of a key, found without adding its text to the dictionary: a
// text the dictionary lacks names no record.
template <typename T>
T* registered(objectdb_t& table, const string_t& key)
{
    stringid_t id = {empty_str};
    return usable_key(key) && stringid_find(key, id) ? reinterpret_cast<T*>(objectdb_find(table, id)) : nullptr;
}

// A record known by its text is found without touching the dictionary's
// counts; only a new record takes a reference of its key (and only a new
// text is added to the dictionary). The caller has checked the key is not
// this computer's own address.
template <typename T>
T* find_by_text(objectdb_t& table, const string_t& key, T* (*create)(const stringid_t&), void (*announce)(T*))
{
    if (!usable_key(key))
        return nullptr;
    stringid_t found = {empty_str};
    if (stringid_find(key, found))
        if (object_t* known = objectdb_find(table, found))
            return reinterpret_cast<T*>(known);
    // A new record's key is taken under the dictionary's lock: the entry
    // found may be the key of a record given back, which the last holder of
    // that record, on any thread, may be forgetting (stringid_forget).
    stringid_t id = {empty_str};
    if (!stringid_resolve(id, key))
        return nullptr;
    T* record = find_or_create(table, id, create, announce);
    stringid_release(id);
    return record;
}

// Other nodes name this one by its address; the record's own key is "local".
bool is_local_address(const string_t& key)
{
    return grid.local_node && !string_is_empty(grid.local_address) && string_equal(key, grid.local_address);
}

// Every update from a node names it (or the node it relays for): the node
// found last by its text is compared first. It is trusted only while the
// table still holds it at the position remembered, which also means it is
// still alive.
gridnode_t* last_node_found(const string_t& key)
{
    gridnode_t* node = grid.last_node_found;
    if (!node || objectdb_get(grid.nodes, grid.last_node_found_index) != &node->header)
        return nullptr;
    return string_equal(node->header.id, key) ? node : nullptr;
}

// Node records are never freed while the program runs: only a key a node
// can have, and only up to the limit, so that no peer can fill the table
// (and with it the links the reconnect rule opens to every record).
bool may_add_node(const string_t& key)
{
    if (!gridaddress_is_node_key(key, true))
        return false;
    if (objectdb_num(grid.nodes) < GRID_MAX_NODES)
        return true;
    if (!grid.node_limit_logged)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "GRID node limit of %llu reached: not adding node %.*s",
                   static_cast<unsigned long long>(GRID_MAX_NODES), static_cast<int>(key.length), key.str);
    grid.node_limit_logged = true;
    return false;
}

void remember_node(gridnode_t* node)
{
    if (!node || node->header.index < 0)
        return;
    grid.last_node_found = node;
    grid.last_node_found_index = static_cast<u64>(node->header.index);
}

// Photo updates name their camera by key, thousands of times for a few
// hundred cameras: a small table by a hash of the key's last bytes (where
// serial numbers differ) holds the camera found last for each slot. An
// entry counts only while the camera table still holds it at the position
// remembered and its key is the text asked for.
gridkeycache_t& camera_slot(const string_t& key)
{
    u64 tail = 0;
    if (key.length >= sizeof(tail))
        std::memcpy(&tail, key.str + key.length - sizeof(tail), sizeof(tail));
    else
        std::memcpy(&tail, key.str, key.length);
    // Multiplicative hashing: the top bits of the product depend on every
    // bit of the tail (the low ones would ignore the last characters).
    const u64 h = (tail ^ key.length) * 0x9E3779B97F4A7C15ull;
    static_assert(GRID_CAMERA_CACHE_SLOTS == u64(1) << 10, "the slot is the product's top 10 bits");
    return grid.camera_cache[h >> 54];
}

gridcamera_t* cached_camera(const string_t& key)
{
    if (string_is_empty(key))
        return nullptr;
    const gridkeycache_t& slot = camera_slot(key);
    gridcamera_t* camera = static_cast<gridcamera_t*>(slot.record);
    if (!camera || objectdb_get(grid.cameras, slot.index) != &camera->header)
        return nullptr;
    return string_equal(camera->header.id, key) ? camera : nullptr;
}

void remember_camera(const string_t& key, gridcamera_t* camera)
{
    if (!camera || camera->header.index < 0 || string_is_empty(key))
        return;
    gridkeycache_t& slot = camera_slot(key);
    slot.record = camera;
    slot.index = static_cast<u64>(camera->header.index);
}
} // namespace

bool grid_initialise()
{
    std::memset(&grid, 0, sizeof(grid));
    bool ok = objectdb_initialise(grid.cameras);
    ok = objectdb_initialise(grid.photos) && ok;
    ok = objectdb_initialise(grid.nodes) && ok;
    grid.datasurface = nullptr;
    vector_initialise(grid.clients, CLIENTS_CAPACITY, false);
    stringbuffer_initialise(grid.key_buffer);
    msgbuilder_initialise(grid.msgbuilder);
    grid.dirty = true;
    stringbuffer_initialise(grid.local_address);
    options_initialise(grid.options);
    vector_initialise(grid.transfer_queue, TRANSFER_QUEUE_CAPACITY, false);
    grid.transfer_percent = 100;
    vector_initialise(grid.transfer_sources, 0, false);
    vector_initialise(grid.transfer_waiting, 0, false);
    memorybuffer_initialise(grid.transfer_chunk);
    gridcameraselection_initialise(grid.camera_selection);
    gridphotoselection_initialise(grid.photo_selection);
    stringarray_initialise(grid.selection_keys);
    stringarray_initialise(grid.range_scratch);
    vector_initialise(grid.camera_list, SCRATCH_LIST_CAPACITY, false);
    vector_initialise(grid.photo_list, SCRATCH_LIST_CAPACITY, false);
    vector_initialise(grid.deleted_photos, 0, false);
    grid.deleted_budget = GRID_KEEP_DELETED_BYTES;
    grid.keep_photo_burst = GRID_KEEP_PHOTO_BYTES_BURST;
    vector_initialise(grid.local_photos, 0, false);
    vector_initialise(grid.local_photos_pending, 0, false);
    vector_initialise(grid.local_cameras, 0, false);
    foldercache_initialise(grid.local_folders);
    stringbuffer_initialise(grid.date_added_text);
    photo_name_log_initialise(grid.name_log);
    grid.ready = true;
    grid.hooks.dispatch = gridmsg_handle;
    grid.hooks.transfer_reset = gridtransfer_reset_pending;
    grid.hooks.transfer_add = gridtransfer_request;

    grid.local_node = grid_find_node(string_make(GRIDNODE_LOCAL_KEY));
    if (grid.local_node)
    {
        gridnode_set_local(grid.local_node);
        gridnode_connect(grid.local_node, nullptr, nullptr, nullptr, grid.local_node->header.id);
    }
    ok = grid.local_node && ok;
    return grid_liveview_initialise() && ok;
}

void grid_release()
{
    // Saves under way hold counted photos: they end before the tables go,
    // and the pool of received blocks with them (the photos released below
    // free theirs).
    gridtransfer_stop_saves();
    grid_liveview_release();
    gridkeep_release();
    // The links between records form cycles of references (a node holds its
    // cameras, each camera its node). The owner pointers let go first, so
    // that releasing the tables frees every record through its owners' lists.
    for (u64 i = 0; i < objectdb_num(grid.cameras); ++i)
    {
        gridcamera_t* camera = table_get<gridcamera_t>(grid.cameras, i);
        gridnode_t* node = camera->node;
        camera->node = nullptr;
        object_remove_reference(reinterpret_cast<object_t*>(node));
    }
    for (u64 i = 0; i < objectdb_num(grid.photos); ++i)
    {
        gridphoto_t* photo = table_get<gridphoto_t>(grid.photos, i);
        gridcamera_t* camera = photo->camera;
        gridnode_t* node = photo->node;
        photo->camera = nullptr;
        photo->node = nullptr;
        object_remove_reference(reinterpret_cast<object_t*>(camera));
        object_remove_reference(reinterpret_cast<object_t*>(node));
    }
    objectdb_release(grid.cameras);
    objectdb_release(grid.photos);
    objectdb_release(grid.nodes);
    grid.local_node = nullptr;
    grid.relay_node = nullptr;
    grid.last_node_found = nullptr;
    grid.last_node_found_index = 0;
    std::memset(grid.camera_cache, 0, sizeof(grid.camera_cache));
    grid.datasurface = nullptr;
    gridrequest_reset();
    gridfanout_release();
    gridrelay_release();
    vector_release(grid.clients);
    grid.clients_walking = 0;
    grid.clients_removed = false;
    stringbuffer_release(grid.key_buffer);
    msgbuilder_release(grid.msgbuilder);
    grid.msgbuilder_depth = 0;
    grid.msgbuilder_failed = false;
    stringbuffer_release(grid.local_address);
    vector_release(grid.transfer_queue);
    vector_release(grid.transfer_sources);
    vector_release(grid.transfer_waiting);
    memorybuffer_release(grid.transfer_chunk);
    gridcameraselection_release(grid.camera_selection);
    gridphotoselection_release(grid.photo_selection);
    stringarray_release(grid.selection_keys);
    stringarray_release(grid.range_scratch);
    vector_release(grid.camera_list);
    vector_release(grid.photo_list);
    vector_release(grid.local_photos);
    vector_release(grid.local_photos_pending);
    vector_release(grid.local_cameras);
    foldercache_release(grid.local_folders);
    stringbuffer_release(grid.date_added_text);
    photo_name_log_release(grid.name_log);
    grid.date_added_at = datetime_t{};
    grid.date_added_message = 0;
    options_release(grid.options);
    grid.ready = false;
}

gridoptions_t* grid_get_options()
{
    return &grid.options;
}

gridwarnings_t* grid_get_warnings()
{
    return &grid.warnings;
}

void grid_set_datasurface(CameraDataSurface& surface)
{
    if (grid.datasurface == &surface)
        return;
    // The observer stays on the surface after the grid lets it go (the
    // surface may be gone by then): it ignores a surface not bound.
    surface.SetResponseObserver(gridrequest_response, &surface);
    gridrequest_reset();
    grid.datasurface = &surface;
    grid.local_photos.count = 0;
    grid.local_photos_pending.count = 0;
    grid.local_photos_seen = 0;
    grid.local_cameras.count = 0;
}

void grid_set_local_address(const string_t& address, const string_t& endpoint)
{
    stringbuffer_set(grid.local_address, address);
    if (grid.local_node)
        stringbuffer_set(grid.local_node->endpoint, endpoint);
}

u64 grid_num_cameras()
{
    return objectdb_num(grid.cameras);
}

u64 grid_num_photos()
{
    return objectdb_num(grid.photos);
}

u64 grid_num_nodes()
{
    return objectdb_num(grid.nodes);
}

gridcamera_t* grid_get_camera(u64 index)
{
    return table_get<gridcamera_t>(grid.cameras, index);
}

gridphoto_t* grid_get_photo(u64 index)
{
    return table_get<gridphoto_t>(grid.photos, index);
}

gridnode_t* grid_get_node(u64 index)
{
    return table_get<gridnode_t>(grid.nodes, index);
}

void grid_camera_stats(int& connected, int& present)
{
    connected = grid.num_connected_cameras;
    present = grid.num_present_cameras;
}

void grid_node_stats(int& connected, float& incoming_rate, float& outgoing_rate)
{
    connected = grid.num_connected_nodes;
    incoming_rate = grid.incoming_rate;
    outgoing_rate = grid.outgoing_rate;
}

void grid_transfer_stats(int& queued, int& percent)
{
    queued = grid.num_queued_transfers;
    percent = grid.transfer_percent;
}

gridcamera_t* grid_find_camera(const stringid_t& key)
{
    return find_or_create<gridcamera_t>(grid.cameras, key, gridcamera_create, grid_notify_camera_added);
}

gridphoto_t* grid_find_photo(const stringid_t& key)
{
    return find_or_create<gridphoto_t>(grid.photos, key, gridphoto_create, grid_notify_photo_added);
}

gridnode_t* grid_find_node(const stringid_t& key)
{
    if (is_local_address(key))
        return grid.local_node;
    if (object_t* found = objectdb_find(grid.nodes, key))
        return reinterpret_cast<gridnode_t*>(found);
    return may_add_node(key) ? create_record<gridnode_t>(grid.nodes, key, gridnode_create, grid_notify_node_added)
                             : nullptr;
}

gridcamera_t* grid_find_camera(const string_t& key)
{
    if (gridcamera_t* camera = cached_camera(key))
        return camera;
    gridcamera_t* camera = find_by_text<gridcamera_t>(grid.cameras, key, gridcamera_create, grid_notify_camera_added);
    remember_camera(key, camera);
    return camera;
}

gridphoto_t* grid_find_photo(const string_t& key)
{
    return find_by_text<gridphoto_t>(grid.photos, key, gridphoto_create, grid_notify_photo_added);
}

gridnode_t* grid_find_node(const string_t& key)
{
    if (gridnode_t* known = grid_lookup_node(key))
        return known;
    if (!may_add_node(key))
        return nullptr;
    gridnode_t* node = find_by_text<gridnode_t>(grid.nodes, key, gridnode_create, grid_notify_node_added);
    remember_node(node);
    return node;
}

gridcamera_t* grid_lookup_camera(const string_t& key)
{
    if (gridcamera_t* camera = cached_camera(key))
        return camera;
    gridcamera_t* camera = registered<gridcamera_t>(grid.cameras, key);
    remember_camera(key, camera);
    return camera;
}

gridphoto_t* grid_lookup_photo(const string_t& key)
{
    return registered<gridphoto_t>(grid.photos, key);
}

gridnode_t* grid_lookup_node(const string_t& key)
{
    if (is_local_address(key))
        return grid.local_node;
    if (gridnode_t* node = last_node_found(key))
        return node;
    gridnode_t* node = registered<gridnode_t>(grid.nodes, key);
    remember_node(node);
    return node;
}

gridcamera_t* grid_find_camera(const cameraid_t& id)
{
    if (id.id < 0 || !grid.datasurface)
        return nullptr;
    const vector_t<camera_t>& cameras = grid.datasurface->GetCameras();
    if (id.index < 0 || static_cast<u64>(id.index) >= cameras.count)
        return nullptr;
    const camera_t& camera = cameras.data[id.index];
    if (camera.id.id != id.id)
        return nullptr;
    // Every tick and every camera event finds the cameras again: while the
    // key's texts are the ones found before, so is the record (records stay
    // in the table until the grid is released).
    const u64 slot = static_cast<u64>(id.index);
    if (slot < grid.local_cameras.count)
    {
        const gridlocalcamera_t& known = grid.local_cameras.data[slot];
        if (known.camera && known.id == id.id && known.serial == camera.serial.str && known.make == camera.make.str &&
            known.model == camera.model.str)
            return known.camera;
    }
    if (!gridcamera_compute_key(grid.key_buffer, camera.serial, camera.make, camera.model))
        return nullptr;
    gridcamera_t* found = grid_find_camera(static_cast<const string_t&>(grid.key_buffer));
    if (!found)
        return nullptr;
    while (grid.local_cameras.count <= slot)
        if (!vector_insert(grid.local_cameras, gridlocalcamera_t{CAMERAID_NONE, nullptr, nullptr, nullptr, nullptr}))
            return found; // logged; found the long way next time
    grid.local_cameras.data[slot] = gridlocalcamera_t{id.id, camera.serial.str, camera.make.str, camera.model.str, found};
    return found;
}

gridphoto_t* grid_find_photo(photoid_t id)
{
    if (id < 0 || !grid.datasurface)
        return nullptr;
    const vector_t<photo_t>& photos = grid.datasurface->GetPhotos();
    if (static_cast<u64>(id) >= photos.count)
        return nullptr;
    const photo_t& photo = photos.data[id];
    if (photo.index != id)
        return nullptr;
    // A photo the local scan mirrored before: its key is its UUID.
    if (static_cast<u64>(id) < grid.local_photos.count)
    {
        gridphoto_t* known = grid.local_photos.data[id];
        if (known && !string_is_empty(photo.uuid) && string_equal(known->header.id, photo.uuid))
            return known;
    }
    if (!gridphoto_compute_key(grid.key_buffer, photo.uuid))
        return nullptr;
    return grid_find_photo(static_cast<const string_t&>(grid.key_buffer));
}

bool grid_remote_guard()
{
    return !grid.from_remote && grid.num_remote_nodes >= 1;
}

u64 grid_status_period()
{
    const u32 period = grid.options.status_period_ms;
    return period ? static_cast<u64>(period) * 1000 : GRID_PING_PERIOD_TICKS;
}
} // namespace orvo
