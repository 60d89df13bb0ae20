// The pool of reusable blocks: a list under one lock, the newest block at the
// end. Storage is made and freed outside the lock, so that a page fault or an
// unmapping never holds another thread's take.
#include "orvo/core/core_bufferpool.h"

#include "orvo/core/core_log.h"

namespace orvo
{
namespace
{
// The block list starts with room for this many blocks.
const u64 BUFFERPOOL_INITIAL_BLOCKS = 8;

// Under the lock.
bool keeps(const bufferpool_t& pool, u64 capacity, u64 coming)
{
    // A largest of 0 means the bound. For example, with bound 64 MiB, smallest 1 MiB and 60 MiB
    // kept, a 4 MiB block fits (60 + 0 + 4 ≤ 64) but a 5 MiB one does not; coming counts bytes
    // already promised to blocks not yet given.
    const u64 largest = pool.largest ? pool.largest : pool.bound;
    return pool.open && capacity >= pool.smallest && capacity <= largest && pool.bytes + coming + capacity <= pool.bound;
}
} // namespace

bool bufferpool_initialise(bufferpool_t& pool, u64 bound, u64 smallest, u64 largest)
{
    std::lock_guard<std::mutex> held(pool.lock);
    vector_initialise(pool.blocks, BUFFERPOOL_INITIAL_BLOCKS, false);
    pool.bytes = 0;
    // With no list, a bound of 0 makes keeps refuse every block of nonzero capacity, so the pool
    // works but keeps nothing.
    pool.bound = pool.blocks.data ? bound : 0;
    pool.smallest = smallest;
    pool.largest = largest;
    pool.open = true;
    if (!pool.blocks.data)
        log_write(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to make a pool of reusable blocks: it keeps none");
    return pool.blocks.data != nullptr;
}

void bufferpool_release(bufferpool_t& pool)
{
    vector_t<memorybuffer_t> blocks;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        // The list is taken out under the lock and freed after it. open turns false, so a thread
        // that gives a block later has it freed instead of kept.
        blocks = pool.blocks;
        pool.blocks = vector_t<memorybuffer_t>{};
        pool.bytes = 0;
        pool.bound = 0;
        pool.open = false;
    }
    for (u64 i = 0; i < blocks.count; ++i)
        memorybuffer_release(blocks.data[i]);
    vector_release(blocks);
}

bool bufferpool_take(bufferpool_t& pool, u64 at_least, u64 at_most, memorybuffer_t& block)
{
    memorybuffer_t found;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        u64 i = pool.blocks.count;
        // Searches from the newest end, so the most recently kept block whose capacity lies in
        // [at_least, at_most] is taken.
        while (i > 0 && !(pool.blocks.data[i - 1].capacity >= at_least && pool.blocks.data[i - 1].capacity <= at_most))
            --i;
        if (i == 0)
            return false;
        found = pool.blocks.data[i - 1];
        vector_remove(pool.blocks, i - 1);
        pool.bytes -= found.capacity;
    }
    // The caller's previous block is freed outside the lock, then replaced by the found one.
    memorybuffer_release(block);
    block = found;
    return true;
}

bool bufferpool_give(bufferpool_t& pool, memorybuffer_t& block)
{
    if (block.buf)
    {
        std::lock_guard<std::mutex> held(pool.lock);
        if (keeps(pool, block.capacity, 0))
        {
            memorybuffer_shift(block, block.num_bytes);
            if (vector_insert(pool.blocks, block))
            {
                pool.bytes += block.capacity;
                // The pool now holds the storage; the caller's record is reset so that it no
                // longer refers to it.
                memorybuffer_initialise(block);
                return true;
            }
        }
    }
    // A null, refused or uninsertable block is freed, so the caller's record always ends up
    // without storage.
    memorybuffer_release(block);
    return false;
}

bool bufferpool_make(bufferpool_t& pool, u64 capacity)
{
    // Reserving writes the whole block: its pages are there from now on.
    memorybuffer_t block;
    memorybuffer_initialise(block);
    return memorybuffer_reserve(block, capacity) && bufferpool_give(pool, block);
}

void bufferpool_drain(bufferpool_t& pool)
{
    vector_t<memorybuffer_t> blocks;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        // Unlike release, a drain leaves open and the bound as they are, so blocks are kept again
        // afterwards.
        blocks = pool.blocks;
        pool.blocks = vector_t<memorybuffer_t>{}; // grows again with the next block kept
        pool.bytes = 0;
    }
    for (u64 i = 0; i < blocks.count; ++i)
        memorybuffer_release(blocks.data[i]);
    vector_release(blocks);
}

u64 bufferpool_bytes(bufferpool_t& pool)
{
    std::lock_guard<std::mutex> held(pool.lock);
    return pool.bytes;
}

bool bufferpool_would_keep(bufferpool_t& pool, u64 capacity, u64 coming)
{
    std::lock_guard<std::mutex> held(pool.lock);
    return keeps(pool, capacity, coming);
}
} // namespace orvo
