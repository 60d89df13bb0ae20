// The news flag and its condition variable; see core_wake.h.
#include "orvo/core/core_wake.h"

#include <chrono>

namespace orvo
{
void wake_signal(wake_t& wake)
{
    {
        std::lock_guard<std::mutex> lock(wake.mutex);
        // Already told: the owner is woken or will find the news before it sleeps.
        if (wake.news)
            return;
        wake.news = true;
    }
    wake.changed.notify_one();
}

bool wake_wait(wake_t& wake, u64 microseconds)
{
    const u64 limit = microseconds < WAKE_WAIT_LIMIT_US ? microseconds : WAKE_WAIT_LIMIT_US;
    std::unique_lock<std::mutex> lock(wake.mutex);
    const bool news = wake.changed.wait_for(lock, std::chrono::microseconds(limit), [&wake] { return wake.news; });
    wake.news = false;
    return news;
}

void wake_clear(wake_t& wake)
{
    std::lock_guard<std::mutex> lock(wake.mutex);
    wake.news = false;
}
} // namespace orvo
