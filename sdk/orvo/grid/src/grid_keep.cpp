// The pace at which another computer's word makes this node keep records:
// a room of new records for each sender, filling again with time; new keys
// past it refused, with one line a sender and status period. And the
// budget of the Deleted photos of other computers, past which the
// oldest-deleted leave the grid.
#include "orvo/grid/grid_keep.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

namespace orvo
{
namespace
{
// Bytes of a refused key quoted in its line.
const u64 QUOTED_KEY_BYTES = 64;
const double TICKS_PER_SECOND = 1000000.0;

// A sender's answer to this node's synchronise request is being handled.
bool taking_answer = false;

struct room_t
{
    double gridnode_t::*room;
    u64 gridnode_t::*made;
    double burst;
    double per_second;
    const char* kind;
};

const room_t CAMERAS = {&gridnode_t::camera_room, &gridnode_t::num_cameras_made, double(GRID_KEEP_CAMERAS_BURST),
                        double(GRID_KEEP_CAMERAS_PER_HOUR) / 3600.0, "cameras"};
const room_t PHOTOS = {&gridnode_t::photo_room, &gridnode_t::num_photos_made, double(GRID_KEEP_PHOTOS_BURST),
                       double(GRID_KEEP_PHOTOS_PER_SECOND), "photos"};

// Whether the sender's new records are counted: another computer's, and
// the external API's (a program), never this computer's own.
bool counted(const gridnode_t* sender)
{
    return sender && sender != grid.local_node && !sender->is_local;
}

// Both rooms filled for the time since they were last reckoned, up to
// their bursts; full at a sender's first new key.
void reckon(gridnode_t* sender)
{
    const u64 now = time_get_ticks();
    if (!sender->room_set)
    {
        sender->camera_room = CAMERAS.burst;
        sender->photo_room = PHOTOS.burst;
        sender->room_set = true;
    }
    else if (now > sender->room_reckoned)
    {
        const double seconds = double(now - sender->room_reckoned) / TICKS_PER_SECOND;
        for (const room_t* r : {&CAMERAS, &PHOTOS})
        {
            const double filled = sender->*(r->room) + seconds * r->per_second;
            sender->*(r->room) = filled < r->burst ? filled : r->burst;
        }
    }
    sender->room_reckoned = now;
}

void refuse(gridnode_t* sender, const room_t& r, const string_t& key)
{
    grid.dispatch_refused = true;
    grid.request_refused = true;
    ++sender->num_keys_refused;
    // The key is another computer's text: quoted printable and cut short,
    // for a line that is written.
    stringbuffer_t quoted;
    stringbuffer_initialise(quoted);
    if (gridrefusal_due(sender))
        stringbuffer_append_printable(quoted, key.str, key.length, QUOTED_KEY_BYTES);
    // The window shows the count (the node's row), told with each line.
    if (gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Refusing new %s of node %s (\"%s\"): it makes them faster than %.0f at once and %.1f a "
                        "second (%llu new keys refused so far)",
                        r.kind, sender->header.id.str, quoted.str, r.burst, r.per_second,
                        static_cast<unsigned long long>(sender->num_keys_refused)))
        grid_notify_node_updated(sender);
    stringbuffer_release(quoted);
}

template <typename Record>
Record* keep(gridnode_t* sender, const string_t& key, Record* (*lookup)(const string_t&),
             Record* (*find)(const string_t&), const room_t& r)
{
    if (Record* known = lookup(key))
        return known;
    if (!counted(sender))
        return find(key);
    reckon(sender);
    double& room = sender->*(r.room);
    if (room < 1.0 && !taking_answer)
    {
        refuse(sender, r, key);
        return nullptr;
    }
    Record* record = find(key);
    if (record)
    {
        ++(sender->*(r.made));
        room = room >= 1.0 ? room - 1.0 : 0.0;
    }
    return record;
}
} // namespace

gridcamera_t* gridkeep_camera(gridnode_t* sender, const string_t& key)
{
    return keep<gridcamera_t>(sender, key, grid_lookup_camera, grid_find_camera, CAMERAS);
}

gridphoto_t* gridkeep_photo(gridnode_t* sender, const string_t& key)
{
    return keep<gridphoto_t>(sender, key, grid_lookup_photo, grid_find_photo, PHOTOS);
}

bool gridkeep_set_answer(bool answer)
{
    const bool before = taking_answer;
    taking_answer = answer;
    return before;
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
