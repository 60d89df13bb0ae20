// Grid photo records: creation with the starting values, the release
// callback, the photo key and the file name in the grid's photo folder.
#include "orvo/grid/grid_photo.h"

#include "orvo/camera/mtp_photofile.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
// Milliseconds of the wall clock, rounded down (test clocks may go below 0).
i64 millisecond_of(i64 ticks)
{
    return ticks >= 0 ? ticks / 1000 : -((-(ticks + 1)) / 1000) - 1;
}

// Whether the date text was taken while the message being handled now was
// (its nested messages included): that message arrived at one instant.
bool dated_by_this_message()
{
    return grid.dispatch_depth > 0 && grid.date_added_message == grid.dispatch_count;
}

// The local time now, formatted for this record alone.
bool date_now(stringbuffer_t& out)
{
    datetime_t now;
    datetime_set_now(now);
    return datetime_to_str(now, out);
}

// The local time now as text. A merge makes thousands of records within a
// few milliseconds: the records of one handled message (a synchronise
// answer) share the clock reading of the first; elsewhere the clock is read
// for each, and the local date worked out and formatted only when the
// millisecond has moved.
void set_date_added(stringbuffer_t& out)
{
    if (!grid.ready)
    {
        date_now(out);
        return;
    }
    if (string_is_empty(grid.date_added_text) || !dated_by_this_message())
    {
        if (string_is_empty(grid.date_added_text) ||
            millisecond_of(time_get_wallclock()) != millisecond_of(grid.date_added_at.ticks))
        {
            datetime_t now;
            datetime_set_now(now);
            if (!datetime_to_str(now, grid.date_added_text))
            {
                stringbuffer_clear(grid.date_added_text);
                datetime_to_str(now, out);
                return;
            }
            grid.date_added_at = now;
        }
        grid.date_added_message = grid.dispatch_depth > 0 ? grid.dispatch_count : 0;
    }
    if (!stringbuffer_set(out, grid.date_added_text))
        date_now(out);
}
} // namespace

gridphoto_t* gridphoto_create(const stringid_t& key)
{
    object_t* object = object_create(key, gridphoto_release, sizeof(gridphoto_t), alignof(gridphoto_t));
    if (!object)
        return nullptr;
    gridphoto_t* photo = reinterpret_cast<gridphoto_t*>(object);
    std::memset(reinterpret_cast<u8*>(photo) + sizeof(object_t), 0, sizeof(gridphoto_t) - sizeof(object_t));
    photo->location = GRIDPHOTO_LOCATION_CAMERA;
    stringbuffer_initialise(photo->uuid);
    stringbuffer_initialise(photo->original_name);
    stringbuffer_initialise(photo->computed_name);
    stringbuffer_initialise(photo->date_captured);
    stringbuffer_initialise(photo->date_added);
    stringbuffer_initialise(photo->hash);
    stringbuffer_initialise(photo->remote_hash);
    stringbuffer_initialise(photo->barcode);
    filename_initialise(photo->local_file);
    photo->scanned_path = stringid_t{empty_str};
    stringbuffer_initialise(photo->scanned_file);
    photo->format = IMAGEFORMAT_UNKNOWN;
    photo->is_image = true;
    photo->local_index = -1;
    photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
    set_date_added(photo->date_added);
    return photo;
}

void gridphoto_release(object_t& object)
{
    gridphoto_t& photo = reinterpret_cast<gridphoto_t&>(object);
    gridcamera_t* camera = photo.camera;
    gridnode_t* node = photo.node;
    photo.camera = nullptr;
    photo.node = nullptr;
    object_remove_reference(reinterpret_cast<object_t*>(camera));
    object_remove_reference(reinterpret_cast<object_t*>(node));
    stringbuffer_release(photo.uuid);
    stringbuffer_release(photo.original_name);
    stringbuffer_release(photo.computed_name);
    stringbuffer_release(photo.date_captured);
    stringbuffer_release(photo.date_added);
    stringbuffer_release(photo.hash);
    stringbuffer_release(photo.remote_hash);
    stringbuffer_release(photo.barcode);
    filename_release(photo.local_file);
    stringid_release(photo.scanned_path);
    stringbuffer_release(photo.scanned_file);
    gridphoto_received_release(photo.transfer_data, worker_pool(grid.transfer_saver));
    if (photo.given_back)
        stringid_forget(object.id);
    object_release(object);
}

namespace
{
// A block with room for size bytes: one of that size from the pool, else a
// new one.
bool take_block(memorybuffer_t& block, u64 size, bufferpool_t* pool)
{
    memorybuffer_initialise(block);
    if (pool && bufferpool_take(*pool, size, size, block))
        return true;
    return memorybuffer_reserve(block, size);
}

// The block goes back to the pool, emptied, or is freed; it is empty
// without storage afterwards.
void give_block(memorybuffer_t& block, bufferpool_t* pool)
{
    if (pool)
        bufferpool_give(*pool, block);
    else
        memorybuffer_release(block);
}
} // namespace

bool gridphoto_received_append(gridphoto_received_t& received, const memory_t& bytes, u64 block_size,
                               bufferpool_t* pool)
{
    const u8* from = static_cast<const u8*>(bytes.data);
    u64 left = bytes.data ? bytes.num_bytes : 0;
    vector_t<memorybuffer_t>& blocks = received.blocks;
    const u64 count = blocks.count;
    const u64 room = count ? blocks.data[count - 1].capacity - blocks.data[count - 1].num_bytes : 0;
    // The new block is made and listed before anything is copied, so that a
    // failure leaves the bytes kept as they were.
    if (left > room)
    {
        memorybuffer_t block;
        if (!take_block(block, left - room > block_size ? left - room : block_size, pool))
            return false;
        if (!vector_insert(blocks, block))
        {
            give_block(block, pool);
            return false;
        }
    }
    // The last block's room first, then the new block.
    for (u64 i = count ? count - 1 : 0; left > 0; ++i)
    {
        memorybuffer_t& block = blocks.data[i];
        const u64 part = block.capacity - block.num_bytes < left ? block.capacity - block.num_bytes : left;
        if (part > 0)
            memorybuffer_append(block, from, part); // within its room: no allocation
        from += part;
        left -= part;
        received.num_bytes += part;
    }
    return true;
}

bool gridphoto_received_join(gridphoto_received_t& received, memorybuffer_t& out, bufferpool_t* pool)
{
    memorybuffer_release(out);
    bool ok = memorybuffer_reserve(out, received.num_bytes);
    for (u64 i = 0; i < received.blocks.count; ++i)
    {
        memorybuffer_t& block = received.blocks.data[i];
        ok = ok && memorybuffer_append(out, block.data, block.num_bytes);
        give_block(block, pool);
    }
    gridphoto_received_release(received, pool);
    if (!ok)
        memorybuffer_release(out);
    return ok;
}

void gridphoto_received_release(gridphoto_received_t& received, bufferpool_t* pool)
{
    for (u64 i = 0; i < received.blocks.count; ++i)
        give_block(received.blocks.data[i], pool);
    vector_release(received.blocks);
    received.num_bytes = 0;
}

bool gridphoto_compute_key(stringbuffer_t& out, const string_t& uuid)
{
    if (string_is_empty(uuid))
        return false;
    return stringbuffer_set(out, uuid);
}

bool gridphoto_compute_filename(gridphoto_t* photo, bool unique)
{
    if (!photo)
        return false;
    return mtp_find_filename(grid.options.photo_path, empty_str, unique, photo->computed_name, photo->local_file);
}
} // namespace orvo
