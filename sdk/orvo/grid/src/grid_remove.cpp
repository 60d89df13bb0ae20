// Taking photo records out of the grid: out of every list that finds them
// (their owners', the stored selection, the table and its key index), then
// told to the observers once for all of them, so that nothing finds them
// again while holders of a counted reference keep their memory valid. Tens
// of thousands may go at once (another computer's Deleted photos past
// their budget): every list is walked once for all of them, never once a
// photo.
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

#include <algorithm>

namespace orvo
{
namespace
{
// The photos the transfer lists name (a copy queued, a file being read for
// another computer, a chunk request waiting), sorted by address. False
// (logged) when the list cannot be had.
bool transfer_named(vector_t<const gridphoto_t*>& named)
{
    const u64 count = grid.transfer_queue.count + grid.transfer_sources.count + grid.transfer_waiting.count;
    vector_initialise(named, count, false);
    if (named.capacity < count)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to list the %llu photos of transfers",
                   static_cast<unsigned long long>(count));
        return false;
    }
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
        named.data[named.count++] = grid.transfer_queue.data[i];
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
        named.data[named.count++] = grid.transfer_sources.data[i].photo;
    for (u64 i = 0; i < grid.transfer_waiting.count; ++i)
        named.data[named.count++] = grid.transfer_waiting.data[i].photo;
    std::sort(named.data, named.data + named.count);
    return true;
}

// Whether a transfer holds the photo or its state: a copy queued, being
// received or saved, or its file being read for another computer.
bool in_transfer(const gridphoto_t* photo, const vector_t<const gridphoto_t*>& named)
{
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_NONE && photo->transfer_state != GRIDPHOTO_TRANSFER_COMPLETE &&
        photo->transfer_state != GRIDPHOTO_TRANSFER_FAILED)
        return true;
    return std::binary_search(named.data, named.data + named.count, photo);
}

// The photos going, found by address alone: the owners' lists are read in
// place, and a photo that stays is never looked at, for its record is
// elsewhere in memory and a list may hold a whole rig's days. Open
// addressing over a power of two at least twice the photos.
struct going_set_t
{
    const gridphoto_t** slots;
    u64 mask;
};

u64 slot_of(const going_set_t& set, const gridphoto_t* photo)
{
    return ((reinterpret_cast<uintptr_t>(photo) >> 4) * 0x9E3779B97F4A7C15ull >> 17) & set.mask;
}

bool going_set_make(going_set_t& set, gridphoto_t* const* photos, u64 count)
{
    u64 size = 16;
    while (size < 2 * count)
        size *= 2;
    set.slots = static_cast<const gridphoto_t**>(heap_alloc(size * sizeof(gridphoto_t*), alignof(gridphoto_t*),
                                                           ORVO_HEAP_TAG));
    set.mask = size - 1;
    if (!set.slots)
        return false;
    for (u64 i = 0; i < size; ++i)
        set.slots[i] = nullptr;
    for (u64 i = 0; i < count; ++i)
    {
        u64 slot = slot_of(set, photos[i]);
        while (set.slots[slot] && set.slots[slot] != photos[i])
            slot = (slot + 1) & set.mask;
        set.slots[slot] = photos[i];
    }
    return true;
}

bool going_set_has(const going_set_t& set, const gridphoto_t* photo)
{
    for (u64 slot = slot_of(set, photo); set.slots[slot]; slot = (slot + 1) & set.mask)
        if (set.slots[slot] == photo)
            return true;
    return false;
}

// The owner's list loses the photos going that name it, each link's two
// references dropped: the list's on the photo, the photo's on the owner.
template <typename Owner>
void unlink_removed(Owner* owner, Owner* gridphoto_t::*pointer, const going_set_t& going)
{
    vector_t<gridphoto_t*>& list = owner->photos;
    u64 kept = 0;
    u64 dropped = 0;
    for (u64 i = 0; i < list.count; ++i)
    {
        gridphoto_t* photo = list.data[i];
        if (!going_set_has(going, photo) || photo->*pointer != owner)
        {
            list.data[kept++] = photo;
            continue;
        }
        photo->*pointer = nullptr;
        object_remove_reference(&photo->header);
        ++dropped;
    }
    list.count = kept;
    // The owner is still held by whoever named it; its own references go last.
    for (u64 i = 0; i < dropped; ++i)
        object_remove_reference(&owner->header);
}

// Each owner once, whose list the photos out of the table leave; each is
// told afterwards when told is given. Without the storage to find the
// owners or the photos, the photos stay in their owners' lists (logged):
// they are out of the table, the lists hold them the longer, and nothing
// else is lost.
template <typename Owner>
void unlink_all(gridphoto_t* const* photos, u64 count, const going_set_t* going, Owner* gridphoto_t::*pointer,
                void (*told)(Owner*) = nullptr)
{
    vector_t<Owner*> owners;
    vector_initialise(owners, count, false);
    if (!going || owners.capacity < count)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to list the owners of %llu photos given back",
                   static_cast<unsigned long long>(count));
        vector_release(owners);
        return;
    }
    for (u64 i = 0; i < count; ++i)
        if (Owner* owner = photos[i]->*pointer)
            owners.data[owners.count++] = owner;
    std::sort(owners.data, owners.data + owners.count);
    owners.count = u64(std::unique(owners.data, owners.data + owners.count) - owners.data);
    for (u64 i = 0; i < owners.count; ++i)
        unlink_removed(owners.data[i], pointer, *going);
    for (u64 i = 0; told && i < owners.count; ++i)
        told(owners.data[i]);
    vector_release(owners);
}

// What a removal needs for each photo, in one block had before anything is
// removed: the positions the table gives, the order of telling, and the
// photos and positions as the observers are told them.
struct scratch_t
{
    u64* order; // a position in the high half, the photo's index in going in the low half
    gridphoto_t** photos; // those out of the table, then as told
    i32* positions;
    i32* told_positions;
};

bool scratch_make(scratch_t& scratch, u64 count)
{
    const u64 each = sizeof(u64) + sizeof(gridphoto_t*) + 2 * sizeof(i32);
    u8* block = static_cast<u8*>(heap_alloc(count * each, alignof(u64), ORVO_HEAP_TAG));
    if (!block)
        return false;
    scratch.order = reinterpret_cast<u64*>(block);
    scratch.photos = reinterpret_cast<gridphoto_t**>(block + count * sizeof(u64));
    scratch.positions = reinterpret_cast<i32*>(block + count * (sizeof(u64) + sizeof(gridphoto_t*)));
    scratch.told_positions = scratch.positions + count;
    return true;
}

// The photos that left, highest position first (positions are distinct);
// their count.
u64 told_order(const vector_t<gridphoto_t*>& going, scratch_t& scratch)
{
    u64 count = 0;
    for (u64 i = 0; i < going.count; ++i)
        if (scratch.positions[i] >= 0)
            scratch.order[count++] = (u64(scratch.positions[i]) << 32) | i;
    std::sort(scratch.order, scratch.order + count, [](u64 a, u64 b) { return a > b; });
    for (u64 i = 0; i < count; ++i)
    {
        scratch.photos[i] = going.data[scratch.order[i] & 0xFFFFFFFFu];
        scratch.told_positions[i] = i32(scratch.order[i] >> 32);
    }
    return count;
}
} // namespace

u64 grid_remove_photos(gridphoto_t* const* photos, u64 count)
{
    vector_t<const gridphoto_t*> named;
    if (count == 0 || !transfer_named(named))
        return 0;
    vector_t<gridphoto_t*> going;
    vector_initialise(going, count, false);
    for (u64 i = 0; i < count; ++i)
    {
        gridphoto_t* photo = photos[i];
        if (!photo || photo->header.index < 0 || grid_get_photo(u64(photo->header.index)) != photo ||
            photo->local_index >= 0 || in_transfer(photo, named))
            continue;
        if (!vector_insert(going, photo))
            break;
        // Held here until every list and observer is done with it.
        object_add_reference(&photo->header);
    }
    vector_release(named);
    if (going.count == 0)
    {
        vector_release(going);
        return 0;
    }
    scratch_t scratch;
    if (!scratch_make(scratch, going.count))
    {
        for (u64 i = 0; i < going.count; ++i)
            object_remove_reference(&going.data[i]->header);
        vector_release(going);
        return 0;
    }
    objectdb_remove_many(grid.photos, reinterpret_cast<object_t* const*>(going.data), going.count, scratch.positions);
    for (u64 i = 0; i < going.count; ++i)
        going.data[i]->given_back = scratch.positions[i] >= 0;
    // The owners' lists drop those out of the table, found by address.
    u64 out = 0;
    for (u64 i = 0; i < going.count; ++i)
        if (scratch.positions[i] >= 0)
            scratch.photos[out++] = going.data[i];
    going_set_t set;
    const bool found = going_set_make(set, scratch.photos, out);
    unlink_all(scratch.photos, out, found ? &set : nullptr, &gridphoto_t::camera);
    // A node's row shows how many photos it has.
    unlink_all(scratch.photos, out, found ? &set : nullptr, &gridphoto_t::node, grid_notify_node_updated);
    if (found)
        heap_free(set.slots, ORVO_HEAP_TAG);
    gridphotoselection_forget_removed(grid.photo_selection);
    u64 kept = 0;
    for (u64 i = 0; i < grid.photo_list.count; ++i)
        if (grid.photo_list.data[i]->header.index >= 0)
            grid.photo_list.data[kept++] = grid.photo_list.data[i];
    grid.photo_list.count = kept;

    const u64 removed = told_order(going, scratch);
    grid_notify_photos_removed(scratch.photos, scratch.told_positions, removed);
    heap_free(scratch.order, ORVO_HEAP_TAG);
    for (u64 i = 0; i < going.count; ++i)
        object_remove_reference(&going.data[i]->header);
    vector_release(going);
    grid.dirty = true;
    return removed;
}
} // namespace orvo
