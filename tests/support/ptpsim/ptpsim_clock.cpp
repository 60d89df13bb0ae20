// The test clock behind time_set_clock.
#include "support/ptpsim/ptpsim_clock.h"

namespace ptpsim
{
// Starts both clocks at their defaults with stepping off, then installs hooks whose user pointer
// is this object, so the static Ticks and Wallclock callbacks can reach the instance. The hooks
// are filled before time_set_clock is called, so nothing can read a half-set table.
TestClock::TestClock()
    : m_ticks(kDefaultTicks), m_wallclock(kDefaultWallclock), m_step(0), m_stepping_thread(std::thread::id())
{
    m_hooks.ticks = Ticks;
    m_hooks.wallclock = Wallclock;
    m_hooks.user = this;
    orvo::time_set_clock(&m_hooks);
}

TestClock::~TestClock()
{
    // Uninstalls the hooks so that later readings go back to the system clocks.
    orvo::time_set_clock(nullptr);
}

void TestClock::advance_us(uint64_t microseconds)
{
    // Both clocks move by the same amount, so the gap between ticks and wall clock stays fixed.
    m_ticks.fetch_add(microseconds, std::memory_order_acq_rel);
    m_wallclock.fetch_add(static_cast<int64_t>(microseconds), std::memory_order_acq_rel);
}

void TestClock::set_wallclock_us(int64_t microseconds)
{
    m_wallclock.store(microseconds, std::memory_order_release);
}

int64_t TestClock::wallclock_us() const
{
    return m_wallclock.load(std::memory_order_acquire);
}

uint64_t TestClock::ticks() const
{
    return m_ticks.load(std::memory_order_acquire);
}

void TestClock::set_step_us(uint64_t step)
{
    // The thread is stored before the step. Wallclock loads the step first with acquire, so a
    // reader that sees the new step also sees the new thread.
    m_stepping_thread.store(std::this_thread::get_id(), std::memory_order_release);
    m_step.store(step, std::memory_order_release);
}

uint64_t TestClock::Ticks(void* user)
{
    return static_cast<TestClock*>(user)->ticks();
}

int64_t TestClock::Wallclock(void* user)
{
    TestClock* clock = static_cast<TestClock*>(user);
    uint64_t step = clock->m_step.load(std::memory_order_acquire);
    // Readings from other threads, or any reading while the step is 0, leave both clocks where
    // they are.
    if (step == 0 || clock->m_stepping_thread.load(std::memory_order_acquire) != std::this_thread::get_id())
        return clock->wallclock_us();
    clock->m_ticks.fetch_add(step, std::memory_order_acq_rel);
    // fetch_add returns the old value, so the step is added back: a wall clock of 1000 with step
    // 10 returns 1010, and ticks move by 10 as well.
    return clock->m_wallclock.fetch_add(static_cast<int64_t>(step), std::memory_order_acq_rel) +
           static_cast<int64_t>(step);
}
} // namespace ptpsim
