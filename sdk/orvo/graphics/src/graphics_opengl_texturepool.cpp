// Handed-back textures kept for reuse: a fixed array, oldest first.
#include "orvo/graphics/graphics_opengl_texturepool.h"

#include <cstring>

namespace orvo
{
namespace
{
// Copies the entry at index into out, then shifts every later entry down one place so the array
// stays oldest first, and subtracts its bytes from the total. The index must be below count.
void remove_at(opengl_texture_pool_t& pool, u32 index, opengl_texture_storage_t& out)
{
    out = pool.entries[index];
    // The source and destination overlap, hence memmove. For the last entry (index == count - 1)
    // this moves zero bytes.
    std::memmove(&pool.entries[index], &pool.entries[index + 1],
                 (pool.count - index - 1) * sizeof(opengl_texture_storage_t));
    --pool.count;
    const u64 bytes = opengl_texture_storage_bytes(out);
    // Clamped, so the byte total cannot wrap below zero if it is ever smaller than the entry's
    // size.
    pool.bytes = pool.bytes > bytes ? pool.bytes - bytes : 0;
}
} // namespace

void opengl_texture_pool_initialise(opengl_texture_pool_t& pool)
{
    std::memset(static_cast<void*>(&pool), 0, sizeof(pool));
}

u64 opengl_texture_storage_bytes(const opengl_texture_storage_t& storage)
{
    // A non-positive side gives 0 bytes. Otherwise, 256 x 256 at 4 bytes per pixel gives 262144.
    if (storage.width <= 0 || storage.height <= 0)
        return 0;
    return static_cast<u64>(pixelformat_bytes_per_pixel(storage.format)) * static_cast<u64>(storage.width) *
           static_cast<u64>(storage.height);
}

bool opengl_texture_pool_accepts(const opengl_texture_storage_t& storage)
{
    const u64 bytes = opengl_texture_storage_bytes(storage);
    // A texture is kept only if it has a nonzero name and its size lies between the minimum and
    // the whole pool budget, both inclusive.
    return storage.texture != 0 && bytes >= OPENGL_TEXTURE_POOL_MIN_TEXTURE_BYTES &&
           bytes <= OPENGL_TEXTURE_POOL_MAX_BYTES;
}

// Removes at most the oldest entry per call, and only when the pool is full or adding storage
// would pass the byte budget. Making room for a large texture may take repeated calls until this
// returns false.
bool opengl_texture_pool_evict_for(opengl_texture_pool_t& pool, const opengl_texture_storage_t& storage,
                                   opengl_texture_storage_t& evicted)
{
    if (pool.count == 0)
        return false;
    const u64 bytes = opengl_texture_storage_bytes(storage);
    if (pool.count < OPENGL_TEXTURE_POOL_CAPACITY && pool.bytes + bytes <= OPENGL_TEXTURE_POOL_MAX_BYTES)
        return false;
    remove_at(pool, 0, evicted);
    return true;
}

// Appends as the newest entry. It never evicts: it returns false when the texture is refused, the
// array is full or the budget would be exceeded.
bool opengl_texture_pool_put(opengl_texture_pool_t& pool, const opengl_texture_storage_t& storage)
{
    const u64 bytes = opengl_texture_storage_bytes(storage);
    if (!opengl_texture_pool_accepts(storage) || pool.count >= OPENGL_TEXTURE_POOL_CAPACITY ||
        pool.bytes + bytes > OPENGL_TEXTURE_POOL_MAX_BYTES)
        return false;
    pool.entries[pool.count++] = storage;
    pool.bytes += bytes;
    return true;
}

// Matches width, height and format exactly and counts each successful reuse in pool.reused.
bool opengl_texture_pool_take(opengl_texture_pool_t& pool, i32 width, i32 height, pixelformat_t format,
                              opengl_texture_storage_t& taken)
{
    // The newest first: its storage is the likeliest still in the caches.
    for (u32 i = pool.count; i-- > 0;)
    {
        const opengl_texture_storage_t& entry = pool.entries[i];
        if (entry.width == width && entry.height == height && entry.format == format)
        {
            remove_at(pool, i, taken);
            ++pool.reused;
            return true;
        }
    }
    return false;
}

// Removes the newest entry, which needs no shifting of the rest.
bool opengl_texture_pool_pop(opengl_texture_pool_t& pool, opengl_texture_storage_t& popped)
{
    if (pool.count == 0)
        return false;
    remove_at(pool, pool.count - 1, popped);
    return true;
}
} // namespace orvo
