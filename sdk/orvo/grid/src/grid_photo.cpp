// Grid photo records: creation with the starting values, the release
// callback, the photo key and the file name in the grid's photo folder.
#include "orvo/grid/grid_photo.h"

#include "orvo/camera/mtp_photofile.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_state.h"

#include <cstring>
#include <mutex>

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

// The local time now as text. A merge makes thousands of records within a
// few milliseconds: the records of one handled message (a synchronise
// answer) share the clock reading of the first; elsewhere the clock is read
// for each, and the local date worked out and formatted only when the
// millisecond has moved.
void set_date_added(stringbuffer_t& out)
{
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
    {
        datetime_t now;
        datetime_set_now(now);
        datetime_to_str(now, out);
    }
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
    gridphoto_received_release(photo.transfer_data);
    object_release(object);
}

namespace
{
// Emptied blocks of one size, kept for reuse; any thread.
struct block_pool_t
{
    std::mutex lock;
    memorybuffer_t blocks[GRIDPHOTO_BLOCK_POOL_BYTES / 65536];
    u32 count = 0;
    u64 bytes = 0;
};
// Smaller blocks (the last of a small photo) are not worth keeping.
const u64 POOLED_BLOCK_MIN = 65536;

block_pool_t& block_pool()
{
    static block_pool_t pool;
    return pool;
}

// A block with room for size bytes: the pool's last one when it is of that
// size, else a new one.
bool take_block(memorybuffer_t& block, u64 size)
{
    block_pool_t& pool = block_pool();
    {
        std::lock_guard<std::mutex> held(pool.lock);
        if (pool.count > 0 && pool.blocks[pool.count - 1].capacity == size)
        {
            block = pool.blocks[--pool.count];
            pool.bytes -= block.capacity;
            return true;
        }
    }
    memorybuffer_initialise(block);
    return memorybuffer_reserve(block, size);
}

// The block goes back to the pool, emptied, or is freed; it is empty
// without storage afterwards.
void give_block(memorybuffer_t& block)
{
    block_pool_t& pool = block_pool();
    if (block.buf && block.capacity >= POOLED_BLOCK_MIN)
    {
        std::lock_guard<std::mutex> held(pool.lock);
        const u32 slots = sizeof(pool.blocks) / sizeof(pool.blocks[0]);
        if (pool.count < slots && pool.bytes + block.capacity <= GRIDPHOTO_BLOCK_POOL_BYTES)
        {
            memorybuffer_shift(block, block.num_bytes);
            pool.bytes += block.capacity;
            pool.blocks[pool.count++] = block;
            memorybuffer_initialise(block);
            return;
        }
    }
    memorybuffer_release(block);
}
} // namespace

bool gridphoto_received_append(gridphoto_received_t& received, const memory_t& bytes, u64 block_size)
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
        if (!take_block(block, left - room > block_size ? left - room : block_size))
            return false;
        if (!vector_insert(blocks, block))
        {
            give_block(block);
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

bool gridphoto_received_join(gridphoto_received_t& received, memorybuffer_t& out)
{
    memorybuffer_release(out);
    bool ok = memorybuffer_reserve(out, received.num_bytes);
    for (u64 i = 0; i < received.blocks.count; ++i)
    {
        memorybuffer_t& block = received.blocks.data[i];
        ok = ok && memorybuffer_append(out, block.data, block.num_bytes);
        give_block(block);
    }
    gridphoto_received_release(received);
    if (!ok)
        memorybuffer_release(out);
    return ok;
}

void gridphoto_received_release(gridphoto_received_t& received)
{
    for (u64 i = 0; i < received.blocks.count; ++i)
        give_block(received.blocks.data[i]);
    vector_release(received.blocks);
    received.num_bytes = 0;
}

void gridphoto_block_pool_stock(u64 block_size, u64 limit, bool (*stop)(void* user), void* user)
{
    if (limit > GRIDPHOTO_BLOCK_POOL_BYTES)
        limit = GRIDPHOTO_BLOCK_POOL_BYTES;
    while (block_size >= POOLED_BLOCK_MIN && gridphoto_block_pool_bytes() + block_size <= limit && !(stop && stop(user)))
    {
        // Reserving writes the whole block: its pages are there from now on.
        memorybuffer_t block;
        memorybuffer_initialise(block);
        if (!memorybuffer_reserve(block, block_size))
            return;
        give_block(block);
    }
}

u64 gridphoto_block_pool_bytes()
{
    block_pool_t& pool = block_pool();
    std::lock_guard<std::mutex> held(pool.lock);
    return pool.bytes;
}

void gridphoto_block_pool_release()
{
    block_pool_t& pool = block_pool();
    std::lock_guard<std::mutex> held(pool.lock);
    for (u32 i = 0; i < pool.count; ++i)
        memorybuffer_release(pool.blocks[i]);
    pool.count = 0;
    pool.bytes = 0;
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
