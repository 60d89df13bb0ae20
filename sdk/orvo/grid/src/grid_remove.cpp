// Taking photo records out of the grid: out of every list that finds them
// (their owners', the stored selection, the table and its key index), then
// told to the observers, so that nothing finds them again while holders of
// a counted reference keep their memory valid.
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

#include <algorithm>

namespace orvo
{
namespace
{
// Whether a transfer holds the photo or its state: a copy queued, being
// received or saved, or its file being read for another computer.
bool in_transfer(const gridphoto_t* photo)
{
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_NONE && photo->transfer_state != GRIDPHOTO_TRANSFER_COMPLETE &&
        photo->transfer_state != GRIDPHOTO_TRANSFER_FAILED)
        return true;
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
        if (grid.transfer_queue.data[i] == photo)
            return true;
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
        if (grid.transfer_sources.data[i].photo == photo)
            return true;
    for (u64 i = 0; i < grid.transfer_waiting.count; ++i)
        if (grid.transfer_waiting.data[i].photo == photo)
            return true;
    return false;
}

// The owner's list loses every photo out of the table, each link's two
// references dropped: the list's on the photo, the photo's on the owner.
template <typename Owner>
void unlink_removed(Owner* owner, Owner* gridphoto_t::*pointer)
{
    vector_t<gridphoto_t*>& list = owner->photos;
    u64 kept = 0;
    u64 dropped = 0;
    for (u64 i = 0; i < list.count; ++i)
    {
        gridphoto_t* photo = list.data[i];
        if (photo->header.index >= 0 || photo->*pointer != owner)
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

// Each owner once, whose list the removed photos leave; each is told
// afterwards when told is given.
template <typename Owner>
void unlink_all(vector_t<gridphoto_t*>& going, Owner* gridphoto_t::*pointer, void (*told)(Owner*) = nullptr)
{
    vector_t<Owner*> owners;
    vector_initialise(owners, 0, false);
    for (u64 i = 0; i < going.count; ++i)
    {
        Owner* owner = going.data[i]->*pointer;
        if (!owner)
            continue;
        bool listed = false;
        for (u64 j = 0; j < owners.count && !listed; ++j)
            listed = owners.data[j] == owner;
        if (!listed && !vector_insert(owners, owner))
            break;
    }
    for (u64 i = 0; i < owners.count; ++i)
        unlink_removed(owners.data[i], pointer);
    for (u64 i = 0; told && i < owners.count; ++i)
        told(owners.data[i]);
    vector_release(owners);
}
} // namespace

u64 grid_remove_photos(gridphoto_t* const* photos, u64 count)
{
    vector_t<gridphoto_t*> going;
    vector_initialise(going, 0, false);
    for (u64 i = 0; i < count; ++i)
    {
        gridphoto_t* photo = photos[i];
        if (!photo || photo->header.index < 0 || grid_get_photo(u64(photo->header.index)) != photo ||
            in_transfer(photo))
            continue;
        if (!vector_insert(going, photo))
            break;
        // Held here until every list and observer is done with it.
        object_add_reference(&photo->header);
    }
    if (going.count == 0)
    {
        vector_release(going);
        return 0;
    }
    i32* positions = static_cast<i32*>(heap_alloc(going.count * sizeof(i32), alignof(i32), ORVO_HEAP_TAG));
    if (!positions)
    {
        for (u64 i = 0; i < going.count; ++i)
            object_remove_reference(&going.data[i]->header);
        vector_release(going);
        return 0;
    }
    objectdb_remove_many(grid.photos, reinterpret_cast<object_t* const*>(going.data), going.count, positions);
    for (u64 i = 0; i < going.count; ++i)
        going.data[i]->given_back = positions[i] >= 0;
    // Out of the table, each has no position: the lists below drop by that.
    unlink_all(going, &gridphoto_t::camera);
    // A node's row shows how many photos it has.
    unlink_all(going, &gridphoto_t::node, grid_notify_node_updated);
    gridphotoselection_forget_removed(grid.photo_selection);
    u64 kept = 0;
    for (u64 i = 0; i < grid.photo_list.count; ++i)
        if (grid.photo_list.data[i]->header.index >= 0)
            grid.photo_list.data[kept++] = grid.photo_list.data[i];
    grid.photo_list.count = kept;

    // Highest position first: each position is then right for a listener
    // that takes the earlier ones out in turn.
    vector_t<u64> order;
    vector_initialise(order, going.count, false);
    for (u64 i = 0; i < going.count; ++i)
        if (positions[i] >= 0)
            vector_insert(order, i);
    std::sort(order.data, order.data + order.count,
              [&](u64 a, u64 b) { return positions[a] > positions[b]; });
    for (u64 i = 0; i < order.count; ++i)
        grid_notify_photo_removed(going.data[order.data[i]], positions[order.data[i]]);
    const u64 removed = order.count;
    vector_release(order);
    heap_free(positions, ORVO_HEAP_TAG);
    for (u64 i = 0; i < going.count; ++i)
        object_remove_reference(&going.data[i]->header);
    vector_release(going);
    grid.dirty = true;
    return removed;
}
} // namespace orvo
