// An allocator behind orvo's heap that knows every block it hands out, for
// the grid's tests (has a record's memory been freed, how many bytes were
// live at most) and for the benchmarks that count what the grid keeps. It
// needs nothing of GoogleTest.
#pragma once

#include "orvo/core/core_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace grid_test
{
using namespace orvo;

// Knows every block the heap hands out while it is installed, so a test can
// ask whether a record's memory has been freed, and how many bytes were live
// at most (from a mark the test sets). Blocks allocated before it was
// installed are released through free() as well.
class TrackingAllocator
{
public:
    TrackingAllocator()
    {
        m_hooks = heap_allocator_t{Allocate, Release, nullptr, this};
        heap_set_allocator(&m_hooks);
    }
    ~TrackingAllocator() { heap_set_allocator(nullptr); }
    TrackingAllocator(const TrackingAllocator&) = delete;
    TrackingAllocator& operator=(const TrackingAllocator&) = delete;

    bool IsLive(const void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_live.count(block) > 0;
    }
    // Bytes in blocks handed out since it was installed and not released.
    u64 LiveBytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_live_bytes;
    }
    // The most bytes live at once since the last call (or since it was
    // installed); the count starts again from the bytes live now.
    u64 TakePeak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const u64 peak = m_peak_bytes;
        m_peak_bytes = m_live_bytes;
        return peak;
    }

private:
    static void* Allocate(u64 size, void* user)
    {
        TrackingAllocator* self = static_cast<TrackingAllocator*>(user);
        void* block = std::malloc(size);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_live[block] = size;
        self->m_live_bytes += size;
        if (self->m_live_bytes > self->m_peak_bytes)
            self->m_peak_bytes = self->m_live_bytes;
        return block;
    }
    static void Release(void* block, void* user)
    {
        TrackingAllocator* self = static_cast<TrackingAllocator*>(user);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            auto found = self->m_live.find(block);
            if (found != self->m_live.end())
            {
                self->m_live_bytes -= found->second;
                self->m_live.erase(found);
            }
        }
        std::free(block);
    }

    heap_allocator_t m_hooks;
    std::mutex m_mutex;
    std::unordered_map<const void*, u64> m_live;
    u64 m_live_bytes = 0;
    u64 m_peak_bytes = 0;
};
} // namespace grid_test
