/*
 * Installs its own hooks as the heap's allocator for as long as it lives, failing allocations
 * chosen by their zero-based index and counting every request, held byte and peak. Allocate and
 * Release are static and find the instance through the hooks' user pointer. One mutex guards the
 * counters and the map of live blocks, which is what lets Release take back exactly the bytes
 * Allocate recorded. The destructor hands null to heap_set_allocator so that hooks pointing into
 * this object do not outlive it.
 */
#include "support/support_failing_allocator.h"

#include <cstdlib>

namespace lumivane_test
{
FailingAllocator::FailingAllocator(long fail_after, bool fail_forever)
    : m_fail_after(fail_after), m_fail_forever(fail_forever)
{
    m_hooks.allocate = &FailingAllocator::Allocate;
    m_hooks.release = &FailingAllocator::Release;
    m_hooks.reallocate = nullptr; // growth goes through Allocate, so it can fail too
    // The static hooks get the instance back from this pointer.
    m_hooks.user = this;
    orvo::heap_set_allocator(&m_hooks);
}

FailingAllocator::~FailingAllocator()
{
    orvo::heap_set_allocator(nullptr);
}

long FailingAllocator::Failures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

long FailingAllocator::Allocations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations;
}

orvo::u64 FailingAllocator::LargestRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_largest;
}

orvo::u64 FailingAllocator::PeakBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

orvo::u64 FailingAllocator::HeldBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void* FailingAllocator::Allocate(orvo::u64 size, void* user)
{
    FailingAllocator* self = static_cast<FailingAllocator*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // The index counts calls before this one. fail_after 0 fails the first call; with fail_forever
    // false and fail_after 3, only the fourth call fails. NEVER, 2^40, is never reached.
    long index = self->m_allocations++;
    if (size > self->m_largest)
        self->m_largest = size;
    bool fail = self->m_fail_forever ? index >= self->m_fail_after : index == self->m_fail_after;
    if (fail)
    {
        ++self->m_failures;
        return nullptr;
    }
    void* pointer = std::malloc(size);
    // A null from malloc is passed on unrecorded, so held and peak bytes count only blocks
    // actually handed out.
    if (pointer)
    {
        self->m_blocks[pointer] = size;
        self->m_held += size;
        if (self->m_held > self->m_peak)
            self->m_peak = self->m_held;
    }
    return pointer;
}

void FailingAllocator::Release(void* pointer, void* user)
{
    FailingAllocator* self = static_cast<FailingAllocator*>(user);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        auto block = self->m_blocks.find(pointer);
        // Pointers with no record, such as blocks made before installation, change no count but
        // are still freed.
        if (block != self->m_blocks.end())
        {
            self->m_held -= block->second;
            self->m_blocks.erase(block);
        }
    }
    std::free(pointer);
}
} // namespace lumivane_test
