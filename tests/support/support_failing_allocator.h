// An allocator for heap_set_allocator that fails the N-th allocation from now
// (or every one), so that tests reach the failure paths of the containers. It
// also counts what passes through it: the number of allocations, the largest
// single request and the most bytes held at once, so that a test can bound
// the memory a call takes.
#pragma once

#include "orvo/core/core_memory.h"

#include <mutex>
#include <unordered_map>

namespace lumivane_test
{
class FailingAllocator
{
public:
    // Installs itself; fail_after = 0 fails the very next allocation.
    explicit FailingAllocator(long fail_after = 0, bool fail_forever = true);
    ~FailingAllocator();
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    // One that never fails and only counts.
    static constexpr long NEVER = 1L << 40;

    long Failures() const;
    long Allocations() const;
    // The largest size asked for, failed or not.
    orvo::u64 LargestRequest() const;
    // The most bytes this allocator had handed out and not yet taken back at
    // any one time (blocks from before its installation are not counted).
    orvo::u64 PeakBytes() const;
    orvo::u64 HeldBytes() const;

private:
    static void* Allocate(orvo::u64 size, void* user);
    static void Release(void* pointer, void* user);
    orvo::heap_allocator_t m_hooks;
    long m_fail_after;
    bool m_fail_forever;
    mutable std::mutex m_mutex; // heap calls may come from several threads
    long m_allocations = 0;
    long m_failures = 0;
    orvo::u64 m_largest = 0;
    orvo::u64 m_held = 0;
    orvo::u64 m_peak = 0;
    std::unordered_map<void*, orvo::u64> m_blocks;
};
} // namespace lumivane_test
