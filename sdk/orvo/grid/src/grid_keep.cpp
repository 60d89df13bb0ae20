// The pace at which another computer's word makes this node keep records:
// a room of new cameras for each sender and one room of new photos' bytes
// that the senders share, each filling again with time; new keys past them
// refused, with one line a sender and status period, owed and asked for
// again once the room has refilled. And the budget of the Deleted photos of
// other computers, past which the oldest-deleted leave the grid.
#include "orvo/grid/grid_keep.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_sender.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

namespace orvo
{
namespace
{
// Bytes of a refused key quoted in its line.
const u64 QUOTED_KEY_BYTES = 64;
const double TICKS_PER_SECOND = 1000000.0;
const double CAMERA_BURST = double(GRID_KEEP_CAMERAS_BURST);
const double CAMERAS_A_SECOND = double(GRID_KEEP_CAMERAS_PER_HOUR) / 3600.0;
const double PHOTO_PACE = double(GRID_KEEP_PHOTO_BYTES_PER_SECOND);
// What an owed photo is reckoned to cost before its sender had any charged.
const double PHOTO_BYTES_GUESS = 1536.0;

// A sender's answer to this node's synchronise request is being taken whole.
bool taking_answer = false;

// The camera room filled for the time since it was last reckoned, up to its
// burst; full at a sender's first new key.
void reckon_cameras(gridnode_t* sender)
{
    const u64 now = time_get_ticks();
    if (!sender->room_set)
    {
        sender->camera_room = CAMERA_BURST;
        sender->room_set = true;
    }
    else if (now > sender->room_reckoned)
    {
        const double filled =
            sender->camera_room + double(now - sender->room_reckoned) / TICKS_PER_SECOND * CAMERAS_A_SECOND;
        sender->camera_room = filled < CAMERA_BURST ? filled : CAMERA_BURST;
    }
    sender->room_reckoned = now;
}

// The senders charged of late, and the one asking: they share the room.
double sharing(const gridnode_t* asking)
{
    u64 senders = asking ? 1 : 0;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        senders += node && node != asking && !gridsender_is_own(node) && node->photo_used > 0.0;
    }
    return senders ? double(senders) : 1.0;
}

// The shared photo room filled, and what each sender was charged drained
// at its share of the pace, for the time since they were last reckoned;
// the room full at the first new key.
void reckon_photos()
{
    const u64 now = time_get_ticks();
    if (!grid.keep_room_set)
    {
        grid.keep_photo_room = double(grid.keep_photo_burst);
        grid.keep_room_set = true;
    }
    else if (now > grid.keep_reckoned)
    {
        const double seconds = double(now - grid.keep_reckoned) / TICKS_PER_SECOND;
        const double filled = grid.keep_photo_room + seconds * PHOTO_PACE;
        const double burst = double(grid.keep_photo_burst);
        grid.keep_photo_room = filled < burst ? filled : burst;
        const double drained = seconds * PHOTO_PACE / sharing(nullptr);
        for (u64 i = 0; i < grid_num_nodes(); ++i)
            if (gridnode_t* node = grid_get_node(i))
                node->photo_used = node->photo_used > drained ? node->photo_used - drained : 0.0;
    }
    grid.keep_reckoned = now;
}

// A sender's share of the room: what it may have been charged of late and
// still be served once the room is spent.
double share(const gridnode_t* sender)
{
    return double(grid.keep_photo_burst) / sharing(sender);
}

// The bytes of new photos the sender may make now (reckoned already).
double photo_room(const gridnode_t* sender)
{
    const double left = share(sender) - sender->photo_used;
    const double room = grid.keep_photo_room > left ? grid.keep_photo_room : left;
    return room > 0.0 ? room : 0.0;
}

// The bytes charged to the sender and the room. An answer taken whole
// empties its rooms and leaves no debt: what the sender makes next waits
// for them to fill again, no longer. Anything else may take the shared room
// below nothing, by a burst at most (a sender within its share under
// contention), which the others then wait for.
void charge(gridnode_t* sender, double bytes)
{
    double& room = grid.keep_photo_room;
    if (taking_answer)
    {
        const double floor = room < 0.0 ? room : 0.0;
        room = room - bytes > floor ? room - bytes : floor;
        const double most = sender->photo_used > share(sender) ? sender->photo_used : share(sender);
        sender->photo_used = sender->photo_used + bytes < most ? sender->photo_used + bytes : most;
    }
    else
    {
        const double debt = -double(grid.keep_photo_burst);
        room = room - bytes > debt ? room - bytes : debt;
        sender->photo_used += bytes;
    }
    sender->photo_bytes_made += u64(bytes);
}

// A new key refused: owed, counted and logged (one line a sender and period).
void refuse(gridnode_t* sender, bool photos, const string_t& key)
{
    grid.dispatch_refused = true;
    grid.request_refused = true;
    ++(photos ? sender->photos_owed : sender->cameras_owed);
    ++sender->num_keys_refused;
    // The key is another computer's text: quoted printable and cut short,
    // for a line that is written.
    stringbuffer_t quoted;
    stringbuffer_t pace;
    stringbuffer_initialise(quoted);
    stringbuffer_initialise(pace);
    if (gridrefusal_due(sender))
    {
        stringbuffer_append_printable(quoted, key.str, key.length, QUOTED_KEY_BYTES);
        if (photos)
            stringbuffer_format(pace, "their records pass the %llu MiB at once and %llu KiB a second the senders share",
                                static_cast<unsigned long long>(grid.keep_photo_burst / 1048576),
                                static_cast<unsigned long long>(GRID_KEEP_PHOTO_BYTES_PER_SECOND / 1024));
        else
            stringbuffer_format(pace, "it makes them faster than %llu at once and %llu an hour",
                                static_cast<unsigned long long>(GRID_KEEP_CAMERAS_BURST),
                                static_cast<unsigned long long>(GRID_KEEP_CAMERAS_PER_HOUR));
    }
    // The window shows the count (the node's row), told with each line.
    if (gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Refusing new %s of node %s (\"%s\"): %s; asked for again once there is room (%llu new "
                        "keys refused so far)",
                        photos ? "photos" : "cameras", sender->header.id.str, quoted.str, pace.str,
                        static_cast<unsigned long long>(sender->num_keys_refused)))
        grid_notify_node_updated(sender);
    stringbuffer_release(quoted);
    stringbuffer_release(pace);
}

// Whether the room the sender's owed keys need has refilled: what they cost
// at its records' average, at most half its share (a larger debt is asked
// for in parts).
bool room_for_owed(gridnode_t* node)
{
    if (node->photos_owed > 0)
    {
        const double made = double(node->num_photos_made);
        const double each = made > 0 ? double(node->photo_bytes_made) / made : PHOTO_BYTES_GUESS;
        const double owed = double(node->photos_owed) * each;
        const double half = share(node) / 2.0;
        if (photo_room(node) >= (owed < half ? owed : half))
            return true;
    }
    if (node->cameras_owed > 0)
    {
        reckon_cameras(node);
        const double owed = double(node->cameras_owed);
        if (node->camera_room >= (owed < CAMERA_BURST / 2.0 ? owed : CAMERA_BURST / 2.0))
            return true;
    }
    return false;
}

// The linked computers owed new keys whose room has refilled for them,
// asked again for their state, each at most once a status period.
void ask_again_for_owed()
{
    bool reckoned = false;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (!node || gridsender_is_own(node) || !node->is_remote || (node->photos_owed == 0 && node->cameras_owed == 0) ||
            node->is_syncing || !gridnode_is_linked(node))
            continue;
        if (node->keep_asked.timer.start != 0 && !countdown_expired(node->keep_asked))
            continue;
        if (!reckoned)
            reckon_photos();
        reckoned = true;
        if (!room_for_owed(node))
            continue;
        // One line each time: a node is asked again once a status period at
        // most, and only as the room refills.
        countdown_start(node->keep_asked, grid_status_period(), TIMEUNIT_TICKS);
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK,
                   "Asking node %s again for its state: %llu new photos and %llu new cameras of it were refused for "
                   "pace since its last answer",
                   node->header.id.str, static_cast<unsigned long long>(node->photos_owed),
                   static_cast<unsigned long long>(node->cameras_owed));
        gridremote_synchronise(node);
    }
}
} // namespace

gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key)
{
    if (gridcamera_t* known = grid_lookup_camera(key))
        return known;
    if (gridsender_is_own(sender))
        return grid_find_camera(key);
    reckon_cameras(sender);
    if (sender->camera_room < 1.0 && !taking_answer)
    {
        refuse(sender, false, key);
        return nullptr;
    }
    gridcamera_t* camera = grid_find_camera(key);
    if (camera)
    {
        ++sender->num_cameras_made;
        sender->camera_room = sender->camera_room >= 1.0 ? sender->camera_room - 1.0 : 0.0;
    }
    return camera;
}

gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key)
{
    if (gridphoto_t* known = grid_lookup_photo(key))
        return known;
    if (gridsender_is_own(sender))
        return grid_find_photo(key);
    reckon_photos();
    if (photo_room(sender) <= 0.0 && !taking_answer)
    {
        refuse(sender, true, key);
        return nullptr;
    }
    gridphoto_t* photo = grid_find_photo(key);
    if (photo)
    {
        ++sender->num_photos_made;
        charge(sender, double(gridkeep_photo_bytes(photo)));
    }
    return photo;
}

void gridkeep_photo_merged(gridnode_t* sender, const gridphoto_t* photo, u64 bytes_before)
{
    if (!photo || gridsender_is_own(sender))
        return;
    const u64 after = gridkeep_photo_bytes(photo);
    if (after > bytes_before)
        charge(sender, double(after - bytes_before));
}

bool gridkeep_set_answer(bool answer)
{
    const bool before = taking_answer;
    taking_answer = answer;
    return before;
}

bool gridkeep_answer_comes(gridnode_t* node)
{
    if (!node)
        return false;
    node->photos_owed = 0;
    node->cameras_owed = 0;
    if (!node->is_remote || node->whole_answer_link == node->pair.own)
        return false;
    node->whole_answer_link = node->pair.own;
    node->sync_asked_again = 0;
    countdown_clear(node->sync_again);
    return true;
}

bool gridkeep_may_ask_again(gridnode_t* node)
{
    if (!node || !node->is_remote || node->whole_answer_link != node->pair.own)
        return true;
    if (node->sync_again.timer.start != 0 && !countdown_expired(node->sync_again))
        return false;
    u64 wait = grid_status_period();
    for (u32 i = 0; i < node->sync_asked_again && wait < GRID_KEEP_ASK_AGAIN_MAX_TICKS; ++i)
        wait *= 2;
    countdown_start(node->sync_again, wait < GRID_KEEP_ASK_AGAIN_MAX_TICKS ? wait : GRID_KEEP_ASK_AGAIN_MAX_TICKS,
                    TIMEUNIT_TICKS);
    ++node->sync_asked_again;
    return true;
}

namespace
{
// A heap block of n bytes as glibc's allocator hands it out: its header
// word, rounded to 16 bytes, 32 at least.
u64 heap_block(u64 n)
{
    if (n == 0)
        return 0;
    const u64 block = (n + 8 + 15) & ~u64(15);
    return block < 32 ? 32 : block;
}

u64 text_bytes(const stringbuffer_t& text)
{
    return text.storage.buf ? heap_block(text.storage.capacity + 1) : 0;
}

// An interned text: its counted header before the text, and its slot in the
// dictionary.
u64 interned_bytes(const stringid_t& id)
{
    return id.length ? heap_block(16 + id.length + 1) + 16 : 0;
}

// A pointer's or slot's place in a list that doubles as it grows: twice its
// size at worst. The table's list and key index, the camera's and the
// node's list, and the list of Deleted photos.
const u64 PLACES_BYTES = 2 * (sizeof(gridphoto_t*) + 16 + 3 * sizeof(gridphoto_t*));

// Whether the photo is another computer's: this computer's own camera
// layer's photos (and those of a node of this computer) are never given back.
bool others(const gridphoto_t* photo)
{
    return photo->node && photo->node != grid.local_node && !photo->node->is_local && photo->local_index < 0;
}

void unlist(gridphoto_t* photo)
{
    grid.deleted_bytes -= photo->deleted_cost;
    photo->deleted_cost = 0;
    photo->deleted_listed = false;
    object_remove_reference(&photo->header);
}

// A give-back under way: begun past the budget, it goes on tick after tick
// until a sixteenth of the budget is free.
bool giving_back = false;

// The rows of the photo table given back in one tick, and the runs of
// neighbouring rows they make.
struct rows_going_t
{
    vector_t<u64> bits; // one a row of the table
    u64 runs;
};

bool rows_going_make(rows_going_t& going, u64 rows)
{
    const u64 words = (rows + 63) / 64;
    going.runs = 0;
    vector_initialise(going.bits, words, false);
    if (going.bits.capacity < words)
        return false;
    for (u64 i = 0; i < words; ++i)
        going.bits.data[i] = 0;
    going.bits.count = words;
    return true;
}

bool row_going(const rows_going_t& going, i64 row)
{
    return row >= 0 && u64(row) / 64 < going.bits.count && (going.bits.data[u64(row) / 64] >> (u64(row) % 64)) & 1;
}

// The runs there would be with the row going too.
u64 runs_with(const rows_going_t& going, i64 row)
{
    if (row < 0 || u64(row) / 64 >= going.bits.count)
        return going.runs;
    const bool before = row_going(going, row - 1);
    const bool after = row_going(going, row + 1);
    return before && after ? going.runs - 1 : before || after ? going.runs : going.runs + 1;
}

void row_goes(rows_going_t& going, i64 row)
{
    going.runs = runs_with(going, row);
    if (row >= 0 && u64(row) / 64 < going.bits.count)
        going.bits.data[u64(row) / 64] |= u64(1) << (u64(row) % 64);
}

// The list from its head on, moved down once the head passes its half.
void close_up()
{
    vector_t<gridphoto_t*>& list = grid.deleted_photos;
    if (grid.deleted_head == 0 || grid.deleted_head < list.count / 2)
        return;
    const u64 left = list.count - grid.deleted_head;
    for (u64 i = 0; i < left; ++i)
        list.data[i] = list.data[grid.deleted_head + i];
    list.count = left;
    grid.deleted_head = 0;
}
} // namespace

u64 gridkeep_photo_bytes(const gridphoto_t* photo)
{
    if (!photo)
        return 0;
    u64 bytes = heap_block(sizeof(gridphoto_t)) + interned_bytes(photo->header.id) + PLACES_BYTES;
    for (const stringbuffer_t* text :
         {&photo->uuid, &photo->original_name, &photo->computed_name, &photo->date_captured, &photo->date_added,
          &photo->hash, &photo->remote_hash, &photo->barcode, &photo->local_file.path, &photo->local_file.dir.path,
          &photo->local_file.name, &photo->local_file.stem, &photo->local_file.extension, &photo->scanned_file})
        bytes += text_bytes(*text);
    bytes += interned_bytes(photo->scanned_path);
    return bytes + photo->transfer_data.num_bytes;
}

void gridkeep_photo_told(gridphoto_t* photo)
{
    if (!photo)
        return;
    if (photo->location != GRIDPHOTO_LOCATION_DELETED || !others(photo) || photo->header.index < 0)
    {
        grid.deleted_bytes -= photo->deleted_cost;
        photo->deleted_cost = 0;
        return;
    }
    if (!photo->deleted_listed)
    {
        if (!vector_insert(grid.deleted_photos, photo))
            return; // not counted either: it stays shown, as every record did
        photo->deleted_listed = true;
        object_add_reference(&photo->header);
    }
    if (photo->deleted_cost == 0)
    {
        const u64 cost = gridkeep_photo_bytes(photo);
        photo->deleted_cost = cost < 0xFFFFFFFFu ? u32(cost) : 0xFFFFFFFFu;
        grid.deleted_bytes += photo->deleted_cost;
    }
}

void gridkeep_update()
{
    ask_again_for_owed();
    const u64 target = grid.deleted_budget - grid.deleted_budget / 16;
    if (grid.deleted_bytes <= target || (!giving_back && grid.deleted_bytes <= grid.deleted_budget))
    {
        giving_back = false;
        return;
    }
    giving_back = true;
    // Within the tick's work: the records, and the runs of rows that the
    // table's filters and views each pass over all of their rows for
    // (none without an observer of removals: their rows are not counted).
    rows_going_t rows;
    const u64 table = grid_photos_removed_heard() ? grid_num_photos() : 0;
    if (!rows_going_make(rows, table))
    {
        vector_release(rows.bits);
        return; // the heap said why; tried again next tick
    }
    vector_t<gridphoto_t*> going;
    vector_t<gridphoto_t*> held; // in a transfer: listed again at the end
    vector_initialise(going, 0, false);
    vector_initialise(held, 0, false);
    u64 freed = 0;
    vector_t<gridphoto_t*>& list = grid.deleted_photos;
    while (grid.deleted_head < list.count && grid.deleted_bytes - freed > target &&
           going.count < GRID_KEEP_GIVE_BACK_RECORDS)
    {
        gridphoto_t* photo = list.data[grid.deleted_head];
        if (photo->deleted_cost == 0)
        {
            ++grid.deleted_head;
            unlist(photo); // shown again since it was listed
            continue;
        }
        const u64 runs = runs_with(rows, photo->header.index);
        if (going.count > 0 && runs * table > GRID_KEEP_GIVE_BACK_ROW_PASSES)
            break;
        if (!vector_insert(going, photo))
            break;
        ++grid.deleted_head;
        row_goes(rows, photo->header.index);
        freed += photo->deleted_cost;
    }
    vector_release(rows.bits);
    grid_remove_photos(going.data, going.count);
    for (u64 i = 0; i < going.count; ++i)
    {
        gridphoto_t* photo = going.data[i];
        if (photo->header.index < 0)
            unlist(photo);
        else if (!vector_insert(held, photo))
            unlist(photo); // counted no more; shown as every record was
    }
    close_up();
    for (u64 i = 0; i < held.count; ++i)
        if (!vector_insert(list, held.data[i]))
            unlist(held.data[i]);
    vector_release(going);
    vector_release(held);
    if (grid.deleted_bytes <= target || grid.deleted_head >= list.count)
        giving_back = false;
}

void gridkeep_release()
{
    for (u64 i = grid.deleted_head; i < grid.deleted_photos.count; ++i)
        unlist(grid.deleted_photos.data[i]);
    vector_release(grid.deleted_photos);
    grid.deleted_head = 0;
    grid.deleted_bytes = 0;
    giving_back = false;
}
} // namespace orvo
