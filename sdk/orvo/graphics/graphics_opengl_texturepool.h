// OpenGL textures handed back to one context and kept there for the next
// texture of the same size and format. Creating a texture makes the driver
// allocate and clear new storage (Mesa's software renderer: a memset and a
// page fault per page, per texture); a kept one takes the next picture with
// a sub-image upload instead. When many photos arrive at once, each
// replacing one whose textures its view hands back, that is most of the
// draw's cost. The pool is plain bookkeeping with fixed room, so keeping
// and taking allocate nothing; the back end deletes what it evicts and
// empties it when the context stops.
#pragma once

#include "orvo/colour/colour_pixelbuffer.h"
#include "orvo/core/core_types.h"

namespace orvo
{
// At most this many textures...
const u32 OPENGL_TEXTURE_POOL_CAPACITY = 128;
// ...holding at most this many bytes of storage.
const u64 OPENGL_TEXTURE_POOL_MAX_BYTES = u64(64) << 20;
// Smaller textures cost the driver little to make; they are deleted.
const u64 OPENGL_TEXTURE_POOL_MIN_TEXTURE_BYTES = u64(16) << 10;

// One texture's storage in its context.
struct opengl_texture_storage_t
{
    u32 texture; // GL name
    i32 width;   // texels; 0 when no storage was made
    i32 height;
    pixelformat_t format;
};

struct opengl_texture_pool_t
{
    opengl_texture_storage_t entries[OPENGL_TEXTURE_POOL_CAPACITY]; // oldest first
    u32 count;
    u64 bytes;  // storage of the entries
    u64 reused; // textures taken for new ones
};

// --- lifecycle -------------------------------------------------------------------------
// An empty pool (also what a zeroed record is).
void opengl_texture_pool_initialise(opengl_texture_pool_t& pool);

// --- operations --------------------------------------------------------------------------
// Whether a released texture of this storage is worth keeping: it has
// storage of at least the minimum size and could ever fit.
bool opengl_texture_pool_accepts(const opengl_texture_storage_t& storage);
// Makes room for storage one entry at a time: while adding it would pass
// the count or the bytes, the oldest entry leaves into `evicted` and the
// result is true; the caller deletes that texture and asks again. False
// once there is room.
bool opengl_texture_pool_evict_for(opengl_texture_pool_t& pool, const opengl_texture_storage_t& storage,
                                   opengl_texture_storage_t& evicted);
// Keeps the texture (room made first with evict_for); false, nothing kept,
// when there is no room or the pool does not accept it.
bool opengl_texture_pool_put(opengl_texture_pool_t& pool, const opengl_texture_storage_t& storage);
// The most recently kept texture of exactly this size and format, removed
// from the pool; false when there is none.
bool opengl_texture_pool_take(opengl_texture_pool_t& pool, i32 width, i32 height, pixelformat_t format,
                              opengl_texture_storage_t& taken);
// Removes any one entry (the newest), for emptying; false when empty.
bool opengl_texture_pool_pop(opengl_texture_pool_t& pool, opengl_texture_storage_t& popped);

// --- queries -------------------------------------------------------------------------------
// Bytes of the storage by its size and format; 0 for none.
u64 opengl_texture_storage_bytes(const opengl_texture_storage_t& storage);
} // namespace orvo
