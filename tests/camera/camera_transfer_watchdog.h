// A watch over a transfer that a test holds in a responder camera: should
// the camera thread wait for that camera, the watchdog lets the transfer go
// after a while, so that the test fails (Fired) instead of hanging.
#pragma once

#include "support/ptpsim/ptpsim_camera.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace camera_test
{
class TransferWatchdog
{
public:
    TransferWatchdog(ptpsim::Camera& camera, uint16_t operation, int seconds = 30)
        : m_thread([this, &camera, operation, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_done; }))
              {
                  m_fired = true;
                  camera.release(operation);
              }
          })
    {
    }
    ~TransferWatchdog() { Fired(); }
    // Ends the watch: whether it had to let the transfer go.
    bool Fired()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};
} // namespace camera_test
