// bufferpool_t: byte blocks (memorybuffer_t storage) given back for reuse, up
// to a bound in bytes. Memory written for the first time costs a page fault
// every 4 KiB, which a thread on the clock must not pay for blocks of
// megabytes: such a thread takes a block kept here, and a worker makes blocks
// ahead and frees them (core_worker.h). Any thread; the pool's own lock. A
// block smaller or larger than the pool keeps, or one that would pass the
// bound, is freed when given back, and so is every block once the pool is
// released: a thread left running after its owner has gone gives back into
// nothing that lasts.
#pragma once

#include "orvo/core/core_memory.h"
#include "orvo/core/core_vector.h"

#include <mutex>

namespace orvo
{
struct bufferpool_t
{
    std::mutex lock;
    vector_t<memorybuffer_t> blocks; // emptied, the one given back last at the end
    u64 bytes;                       // the capacity of the blocks held
    u64 bound;                       // bytes held at most; 0 keeps nothing
    u64 smallest;                    // blocks of less capacity are not kept
    u64 largest;                     // nor of more; 0 means the bound
    bool open;                       // from initialise to release
};

// --- lifecycle -------------------------------------------------------------------------------
// Empty and open. False (logged) when the block list cannot be made; the pool
// then keeps nothing.
bool bufferpool_initialise(bufferpool_t& pool, u64 bound, u64 smallest, u64 largest);
// Frees every block held and closes the pool: blocks given back afterwards
// are freed and takes find nothing. Safe twice and on a zeroed record.
void bufferpool_release(bufferpool_t& pool);

// --- blocks ----------------------------------------------------------------------------------
// A block held whose capacity lies within [at_least, at_most], the one given
// back last first, moved into block (its own storage freed first), with no
// bytes in it. False, block untouched, when none fits.
bool bufferpool_take(bufferpool_t& pool, u64 at_least, u64 at_most, memorybuffer_t& block);
// The block's storage, emptied, kept for the next take, or freed when the
// pool does not keep it (see above). block is empty without storage
// afterwards. True when kept.
bool bufferpool_give(bufferpool_t& pool, memorybuffer_t& block);
// A new block of that capacity with every page written, so that its first
// user pays no page fault, kept as give keeps it. False when it cannot be
// made or the pool does not keep it (nothing kept).
bool bufferpool_make(bufferpool_t& pool, u64 capacity);
// Takes every block out and frees them, outside the lock (unmapping large
// blocks takes long enough to be worth keeping off a thread on the clock).
void bufferpool_drain(bufferpool_t& pool);

// --- queries ---------------------------------------------------------------------------------
u64 bufferpool_bytes(bufferpool_t& pool);
// Whether a block of that capacity would be kept now, with `coming` bytes
// more on their way to the pool (blocks being made for it).
bool bufferpool_would_keep(bufferpool_t& pool, u64 capacity, u64 coming);
} // namespace orvo
