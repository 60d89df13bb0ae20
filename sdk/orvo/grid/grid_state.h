// The grid: the one process-wide record `grid` that holds the replicated
// model (three tables of nodes, cameras and photos, which own their records),
// the options the application hands it, the warning flags, the observers and
// the bookkeeping of the network side (counters, timers, the shared message
// builder, the transfer queue, the stored selections and scratch lists).
// Set up once by grid_initialise and torn down by grid_release; used only on
// the interface thread, without locks. The update loop is grid_update.h, the
// observers grid_client.h, the messages grid_messages.h.
#pragma once

#include "orvo/camera/camera_naming.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_msgbuilder.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_stringarray.h"
#include "orvo/core/core_time.h"
#include "orvo/core/core_worker.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_selection.h"

namespace orvo
{
class CameraDataSurface;
struct gridclient_t;

const u64 GRID_PING_PERIOD_TICKS = 5000000; // 5 s
const u64 GRID_RATE_PERIOD_TICKS = 1000000; // 1 s
// Node records the grid holds at most, this computer's two among them: far
// above any studio's computers, and a bound on the links the network opens
// (one DEALER socket, and so a few file descriptors, per record).
const u64 GRID_MAX_NODES = 256;
const u32 GRID_DEFAULT_TRANSFER_CHUNK = 1048576;
const i32 GRID_DEFAULT_LIVEVIEW_DATA_LIMIT = 10;
const i32 GRID_DEFAULT_MAX_TRANSFERS = 4;
// Offsets of a transfer travel as 32-bit numbers: no file of 4 GiB or more.
const u64 GRID_TRANSFER_SIZE_LIMIT = 0xFFFFFFFFull;
// A received photo is held whole in memory until it is saved, for each of
// the transfers running at once: larger files are not pulled by default.
const u64 GRID_DEFAULT_TRANSFER_MAX_SIZE = u64(1) << 30;

// The grid's copy of the options; the application writes it in place and
// then announces the change. Texts are owned.
struct gridoptions_t
{
    stringbuffer_t photo_path; // download folder, and folder of transferred photos
    stringbuffer_t backup_path;
    stringbuffer_t liveview_path;
    stringbuffer_t filename_expression;
    stringbuffer_t filename_validation;
    stringbuffer_t node_name;
    stringbuffer_t unique_tag;
    stringbuffer_t barcode; // naming, for photos without a barcode of their own
    stringbuffer_t default_storage;
    stringbuffer_t default_focus_mode;
    bool network_master;
    bool network_liveview_consumer;
    bool generate_filename;     // true
    bool auto_connect;
    bool auto_synchronise_time;
    bool scan_sequence_num;
    bool scan_batch_num;
    i32 liveview_data_limit;    // 10
    u32 transfer_chunk_size;    // 1 MiB
    i32 network_max_transfers;  // 4
    u64 transfer_max_size;      // 1 GiB; bytes a photo pulled from another node may have (0: up to 4 GiB - 1)
    gridtransfermode_t network_transfer_mode; // None
    // The links' status period: every node is pinged this often, and a link
    // that answers nothing for six of them is lost (grid_status_period).
    // 0: GRID_PING_PERIOD_TICKS. The program keeps the default; test rigs
    // shorten it.
    u32 status_period_ms;
};

// Recomputed by every grid_update.
struct gridwarnings_t
{
    bool battery_low;       // a connected camera on battery at or below 9 %
    bool camera_lost;       // a camera is Lost
    bool version_mismatch;  // a Ready, public node runs another version than node 0
    bool liveview_mismatch; // connected cameras differ in live view
    bool batch_mismatch;    // connected cameras differ in batch number
    bool property_mismatch[GRIDPROPERTY_COUNT]; // by grid property type
};

// A photo file another node is reading, and that node. Every chunk is read
// from the file when it is asked for, and only while the file is still the
// one the reader began on (same device, inode, size and modification time),
// so a file replaced or rewritten under a reader never lends bytes to its
// copy (renaming keeps the file). Let go when the reader has had the empty
// last chunk or its link drops.
struct gridtransfer_source_t
{
    gridphoto_t* photo;
    gridnode_t* requester;
    u64 device;
    u64 inode;
    u64 size;
    i64 modified_ns;
};

// A chunk request that waits for its computer's next serving period.
struct gridtransfer_waiting_t
{
    gridphoto_t* photo;
    gridnode_t* requester;
    u32 offset;
    u32 size;
    u32 reference;
    bool asked; // the request carried an offset and a size
};

// Where the links and operations hand over to the modules that build on
// them: the message dispatch and the photo transfer. grid_initialise installs
// gridmsg_handle and the transfer's own functions; tests may put others in
// their place. A null
// hook is one not installed: messages read from a link are validated and
// counted but handled by nobody, a dropped link leaves transfers alone, and
// a download queues no transfer.
struct gridhooks_t
{
    void (*dispatch)(gridnode_t* sender, const msg_t* msg);
    void (*transfer_reset)(gridnode_t* node); // the node's active transfers back to pending
    void (*transfer_add)(gridphoto_t* photo); // the user asks for a photo of another node (a download)
};

// The grid camera a data-surface slot was last found as, with the texts of
// the camera key it was found by (interned: the same text, the same address).
struct gridlocalcamera_t
{
    i32 id; // the camera layer's identity in the slot; CAMERAID_NONE: nothing found yet
    const char* serial;
    const char* make;
    const char* model;
    gridcamera_t* camera;
};

// A record found by its key text and its table position then.
struct gridkeycache_t
{
    void* record;
    u64 index;
};
const u64 GRID_CAMERA_CACHE_SLOTS = 1024;

struct grid_state_t
{
    objectdb_t cameras; // by camera key, in the order they became known
    objectdb_t photos;  // by UUID
    objectdb_t nodes;   // by node key; the local node is record 0
    CameraDataSurface* datasurface; // null until bound
    vector_t<gridclient_t*> clients; // in registration order; null slots while a walk runs
    i32 clients_walking;  // nesting depth of observer walks
    bool clients_removed; // a slot was emptied during a walk: compact after it
    stringbuffer_t key_buffer; // scratch for keys before they are interned
    i32 num_connected_cameras;
    i32 num_present_cameras;
    // While above 0 (a synchronise answer being taken), a camera's update
    // leaves the counts above to one recount at the answer's end: a count
    // walks every camera, and an answer names thousands.
    i32 recount_held;
    i32 num_connected_nodes;
    i32 num_remote_nodes; // nodes other than the local node (the API node counts)
    i32 num_active_transfers;
    countdown_t ping_timeout;
    countdown_t rate_timeout;
    msgbuilder_t msgbuilder; // every grid message is built here
    i32 msgbuilder_depth;    // grid messages open on it
    bool msgbuilder_failed;  // a field of the message being built could not be added
    float incoming_rate;     // bytes per microsecond, summed over the nodes
    float outgoing_rate;
    bool dirty;       // a camera, node or link changed: the next update recounts the nodes
    bool from_remote; // a message from a network link is being handled
    u64 bulb_interval; // milliseconds; 0: no bulb
    gridnode_t* relay_node;
    gridnode_t* local_node;
    bool node_limit_logged; // the node table met GRID_MAX_NODES (logged once)
    stringbuffer_t local_address; // a key equal to it finds the local node
    // The node last found by its key text and its table position then: the
    // next lookup of the same text is a comparison (valid only while the
    // table holds that node at that position).
    gridnode_t* last_node_found;
    u64 last_node_found_index;
    // Cameras last found by key text, by a hash of the text (the same rule).
    gridkeycache_t camera_cache[GRID_CAMERA_CACHE_SLOTS];
    gridoptions_t options;
    gridwarnings_t warnings;
    vector_t<gridphoto_t*> transfer_queue;
    // The node table position from which the next computer's line is looked
    // at for a free pull slot (grid_transfer.h).
    u64 transfer_turn;
    // The line of photos not pulled because their computer does not have
    // them: one a status period, the others counted.
    refusalline_t transfer_gone;
    i32 num_queued_transfers;
    i32 transfer_percent; // 100 when idle
    // Bytes of chunks taken since the last tick; past GRID_TRANSFER_TICK_BYTES
    // the next requests wait for the tick (grid_transfer.h).
    u64 transfer_tick_bytes;
    vector_t<gridtransfer_source_t> transfer_sources; // photos being served to other nodes
    // Chunk requests that wait for their computer's next serving period
    // (grid_transfer.h), in the order they came.
    vector_t<gridtransfer_waiting_t> transfer_waiting;
    memorybuffer_t transfer_chunk; // one chunk read from a file to answer a request
    // The "SAVE" worker of received copies, with the pool of received
    // blocks; made with the first pull, released with the saves (grid_transfer.h).
    worker_t transfer_saver;
    i32 sequence_num;
    i32 batch_num;
    gridcameraselection_t camera_selection;
    gridphotoselection_t photo_selection;
    stringarray_t selection_keys; // scratch of the selection encoding
    // A property range as received, before it replaces the property's: it
    // then keeps the storage of the range it replaced for the next one.
    stringarray_t range_scratch;
    vector_t<gridcamera_t*> camera_list; // scratch for selection expansion
    vector_t<gridphoto_t*> photo_list;
    // The Deleted photos of other computers, oldest-deleted first from
    // deleted_head on, each with one counted reference; the bytes those
    // still Deleted cost, and the bytes they may cost (grid_keep.h).
    vector_t<gridphoto_t*> deleted_photos;
    u64 deleted_head;
    u64 deleted_bytes;
    u64 deleted_budget;
    // The room of new photo records that the words of other computers and
    // programs share, in bytes, as last reckoned at keep_reckoned (full at
    // the first new key, keep_room_set), and its most
    // (GRID_KEEP_PHOTO_BYTES_BURST unless a test rig sets another) (grid_keep.h).
    double keep_photo_room;
    u64 keep_photo_burst;
    u64 keep_reckoned;
    bool keep_room_set;
    // The grid photo of each photo of the data surface, by its index there
    // (null until mirrored), and the indexes still waiting to be mirrored:
    // the local scan catches up local photos from these alone, whatever
    // other nodes' photos the photo table holds.
    vector_t<gridphoto_t*> local_photos;
    vector_t<photoid_t> local_photos_pending;
    u64 local_photos_seen; // surface slots below this were mirrored or are pending
    // By data-surface camera slot: finding a camera of the camera layer does
    // not build and intern its key again while slot, identity and key texts stay.
    vector_t<gridlocalcamera_t> local_cameras;
    // The normal forms of the folders local photos are saved in: a burst's
    // paths are normalised without a walk over every part of each.
    foldercache_t local_folders;
    // The creation date text of the millisecond last formatted: a merge
    // makes thousands of photo records within a few milliseconds. Records
    // made while one message is handled share the instant the first of
    // them read: date_added_message names that message.
    // Records can be made without the grid (a tool, a test): theirs are
    // dated on their own, as nothing would release a shared text then.
    datetime_t date_added_at;
    stringbuffer_t date_added_text;
    u64 date_added_message;
    // Names the grid recomputes that the file system's limits cut: said once
    // per expression (camera_naming.h).
    photo_name_log_t name_log;
    bool ready;            // from grid_initialise to grid_release
    gridhooks_t hooks;     // dispatch and transfer installed by grid_initialise
    i32 dispatch_depth;    // messages being handled, nested ones included
    u64 dispatch_count;    // outermost messages handled so far
    // A trust rule refused (some of) the message being handled: it is not
    // passed on to the relay node, whose subscribers hear only what was taken.
    bool dispatch_refused;
    // An operation could not do what it was asked (a rename whose owner is
    // not linked, a shot no camera can take), logged where it was refused:
    // the external API answers the request that caused it with Result false.
    // Whoever hands the grid a request clears it first.
    bool request_refused;
    // The fault of the last new name the naming rule refused
    // (grid_name_accepted); the external API clears it before it hands a
    // request over and answers by it.
    namefault_t name_refused;
};

extern grid_state_t grid;

// --- set-up and binding ----------------------------------------------------------------------
// Builds the record: tables, lists, defaults, and the local node "local",
// marked local and connected (Ready); then sets up the live-view frame store
// (grid_liveview.h). False when a table or the local node could not be made
// or the store has no codec (logged); the grid is then still safe to use and
// release.
bool grid_initialise();
// Releases the live-view frame store, breaks the links between records,
// releases the tables with every record and frees everything the record
// owns. Safe twice and without initialise.
void grid_release();
gridoptions_t* grid_get_options();
gridwarnings_t* grid_get_warnings();
// The interface's data surface: the local scan reads it and every local
// camera request goes through it. The surface must outlive the binding;
// binding another surface starts the mirroring of its photos afresh.
void grid_set_datasurface(CameraDataSurface& surface);
// Stores this computer's grid address and the local node's endpoint.
void grid_set_local_address(const string_t& address, const string_t& endpoint);

// --- tables ------------------------------------------------------------------------------------------
u64 grid_num_cameras();
u64 grid_num_photos();
u64 grid_num_nodes();
// The record at a table position; null outside the table.
gridcamera_t* grid_get_camera(u64 index);
gridphoto_t* grid_get_photo(u64 index);
gridnode_t* grid_get_node(u64 index);
// Takes the photos out of the grid: out of their camera's and node's lists,
// the stored photo selection and scratch list, and the photo table, so
// that no key finds them any more; then photos_removed is told once for
// all of them (grid_client.h). Each list is walked once however many go.
// A photo in a transfer (queued, received, saved or served), one of this
// computer's camera layer (which mirrors it by its index there), or not in
// the table is left where it is. Returns how many went. Holders of a
// counted reference keep the record valid; a later word about the same
// key makes a new record.
u64 grid_remove_photos(gridphoto_t* const* photos, u64 count);
void grid_camera_stats(int& connected, int& present);
void grid_node_stats(int& connected, float& incoming_rate, float& outgoing_rate);
void grid_transfer_stats(int& queued, int& percent);

// --- finders ---------------------------------------------------------------------------------------
// Each returns the record, creating, inserting and announcing (x_added) it
// when the key is new; null for an empty key or when creation fails. A node
// is made only for a node key (grid_address.h: an IPv4 address of another
// computer, "local" or "api") while the table holds fewer than
// GRID_MAX_NODES records (the limit logged once).
gridcamera_t* grid_find_camera(const stringid_t& key);
gridphoto_t* grid_find_photo(const stringid_t& key);
// The local node for a key equal to the local address.
gridnode_t* grid_find_node(const stringid_t& key);
// The same by key text (interned for the lookup and released again).
gridcamera_t* grid_find_camera(const string_t& key);
gridphoto_t* grid_find_photo(const string_t& key);
gridnode_t* grid_find_node(const string_t& key);
// The record of a key already known, creating nothing: null for an empty or
// unknown key. What another computer merely names (in an operation, a
// transfer, a property or frame update) must not make records.
gridcamera_t* grid_lookup_camera(const string_t& key);
gridphoto_t* grid_lookup_photo(const string_t& key);
// The local node for a key equal to the local address.
gridnode_t* grid_lookup_node(const string_t& key);
// The grid camera mirroring the data surface's camera with that identity;
// null without a surface, for a negative id, an identity the surface does
// not hold, or a camera without make, model or serial.
gridcamera_t* grid_find_camera(const cameraid_t& id);
// The grid photo mirroring the data surface's photo at that index; null
// without a surface, for a negative index, a slot that does not hold that
// photo yet, or a photo without a UUID.
gridphoto_t* grid_find_photo(photoid_t id);

// --- the remote guard --------------------------------------------------------------------------------
// True when an operation's remote half may run: not handling a message from
// a network link, and at least one node besides the local one.
bool grid_remote_guard();

// The links' status period in ticks: the option status_period_ms, else
// GRID_PING_PERIOD_TICKS.
u64 grid_status_period();
} // namespace orvo
