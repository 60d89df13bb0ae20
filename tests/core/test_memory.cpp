// memorybuffer_t growth and failure, atomics, mutexes and the wake-up signal.
#include "orvo/core/core_memory.h"
#include "orvo/core/core_mutex.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
// Every test gets a buffer initialised in SetUp, and TearDown releases it twice before checking
// that buf is null and capacity is 0, so each test also shows that a second release on an already
// empty buffer leaves it unchanged.
struct MemoryBuffer : ::testing::Test
{
    memorybuffer_t buffer;
    void SetUp() override { memorybuffer_initialise(buffer); }
    void TearDown() override
    {
        memorybuffer_release(buffer);
        memorybuffer_release(buffer); // release is safe twice
        EXPECT_EQ(buffer.buf, nullptr);
        EXPECT_EQ(buffer.capacity, 0u);
    }
};
} // namespace

TEST_F(MemoryBuffer, LockOfZeroOnEmptyBufferAllocatesNothing)
{
    // The pointer starts as a non-null sentinel, so the check below proves that lock writes
    // nullptr into out for a zero-size request rather than leaving it alone.
    u8* out = reinterpret_cast<u8*>(1);
    ASSERT_TRUE(memorybuffer_lock(buffer, 0, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(buffer.buf, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
}

TEST_F(MemoryBuffer, LockGrowsToExactlyTheSizeKeepingContentsAndZeroFilling)
{
    // Setting 4 bytes gives a capacity of exactly 4, with no rounding up.
    ASSERT_TRUE(memorybuffer_set(buffer, "abcd", 4));
    EXPECT_EQ(buffer.capacity, 4u);
    u8* before = buffer.buf;

    u8* out = nullptr;
    ASSERT_TRUE(memorybuffer_lock(buffer, 3, out)); // below capacity: same storage
    EXPECT_EQ(out, before);
    EXPECT_EQ(buffer.capacity, 4u);

    // Growing from 4 to 10 keeps num_bytes at 4: lock reserves room but does not count the new
    // bytes as contents.
    ASSERT_TRUE(memorybuffer_lock(buffer, 10, out));
    EXPECT_EQ(buffer.capacity, 10u);
    EXPECT_EQ(buffer.num_bytes, 4u);
    EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
    // The loop reaches index 10, one past the capacity of 10, which stays inside the storage only
    // because the block holds capacity + 1 bytes; that extra byte and bytes 4 to 9 must all read
    // zero.
    for (int i = 4; i <= 10; ++i)
        EXPECT_EQ(out[i], 0) << "byte " << i;
}

TEST_F(MemoryBuffer, SetAppendShiftAndTerminator)
{
    ASSERT_TRUE(memorybuffer_set(buffer, "hello", 5));
    ASSERT_TRUE(memorybuffer_append(buffer, " world", 6));
    EXPECT_EQ(buffer.num_bytes, 11u);
    // STREQ can read the contents as a C string because a zero byte follows the 11 bytes of
    // contents.
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.buf), "hello world");
    EXPECT_EQ(buffer.capacity, 11u); // byte buffers grow to exactly what is needed

    u8* storage = buffer.buf;
    ASSERT_TRUE(memorybuffer_append(buffer, "x", 0)); // zero bytes: nothing
    EXPECT_EQ(buffer.num_bytes, 11u);

    // Shifting by 6 drops "hello " from the front; the remaining bytes are checked through data,
    // not buf.
    memorybuffer_shift(buffer, 6);
    EXPECT_EQ(buffer.num_bytes, 5u);
    EXPECT_EQ(std::memcmp(buffer.data, "world", 5), 0);

    memorybuffer_shift(buffer, 5); // exactly everything: storage kept, data null
    EXPECT_EQ(buffer.num_bytes, 0u);
    EXPECT_EQ(buffer.data, nullptr);
    // Emptying by shift keeps the allocation; only the empty set below frees it.
    EXPECT_EQ(buffer.buf, storage);

    ASSERT_TRUE(memorybuffer_set(buffer, nullptr, 0)); // empty set frees
    EXPECT_EQ(buffer.buf, nullptr);
}

TEST_F(MemoryBuffer, AppendOfItsOwnBytesSurvivesGrowth)
{
    // Appending from buffer.data grows the block from 3 to 6 bytes while the source lies inside
    // it; "abcabc" shows the source bytes were still read correctly across the growth.
    ASSERT_TRUE(memorybuffer_set(buffer, "abc", 3));
    ASSERT_TRUE(memorybuffer_append(buffer, buffer.data, 3));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.buf), "abcabc");
}

TEST_F(MemoryBuffer, MoveAndCopy)
{
    memorybuffer_t other;
    memorybuffer_initialise(other);
    ASSERT_TRUE(memorybuffer_set(other, "old", 3));
    ASSERT_TRUE(memorybuffer_set(buffer, "new!", 4));

    // move takes the source first and the destination second: buffer ends empty, and the "old"
    // contents of other are replaced by "new!".
    memorybuffer_move(buffer, other); // source first
    EXPECT_EQ(buffer.buf, nullptr);
    EXPECT_EQ(buffer.num_bytes, 0u);
    EXPECT_EQ(other.num_bytes, 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(other.buf), "new!");

    // copy takes the arguments the other way round, destination first and source second; the
    // destination gets its own storage, as the differing pointers show.
    ASSERT_TRUE(memorybuffer_copy(buffer, other));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.buf), "new!");
    EXPECT_NE(buffer.buf, other.buf);
    // other is not the fixture's buffer, so TearDown does not release it.
    memorybuffer_release(other);
}

TEST_F(MemoryBuffer, FailedLockLogsBothLinesAndLeavesTheBufferAlone)
{
    lumivane_test::LogCapture log;
    ASSERT_TRUE(memorybuffer_set(buffer, "keep", 4));
    // A plain struct copy taken before the failing calls; the memcmp after them proves that every
    // field, the pointer included, is unchanged.
    memorybuffer_t before = buffer;
    {
        lumivane_test::FailingAllocator failing;
        // Appending 4 bytes to 4 asks for 4 + 4 + 1 = 9 bytes, the 1 being the terminator byte;
        // both logged lines carry that size.
        EXPECT_FALSE(memorybuffer_append(buffer, "more", 4));
        u8* out = reinterpret_cast<u8*>(1);
        // Locking 100 asks for 100 + 1 = 101 bytes, and out is set to nullptr on failure.
        EXPECT_FALSE(memorybuffer_lock(buffer, 100, out));
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(std::memcmp(&before, &buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.buf), "keep");
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate 9 bytes"));
    EXPECT_TRUE(log.Contains("Failed to allocate memory: 9 bytes"));
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate 101 bytes"));
}

TEST(Heap, LargeFailedAllocationPrintsTheFullSize)
{
    lumivane_test::LogCapture log;
    lumivane_test::FailingAllocator failing;
    EXPECT_EQ(heap_alloc(6000000000ull, 16, ORVO_HEAP_TAG), nullptr);
    // A 32-bit %d would print a wrapped, negative or truncated count here.
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate 6000000000 bytes"));
    // Freeing nullptr is accepted, and the heap check with zero usage shows the failed allocation
    // left nothing counted.
    heap_free(nullptr, ORVO_HEAP_TAG);
    EXPECT_TRUE(heap_check());
    EXPECT_EQ(heap_usage(), 0u);
}

// Eight threads each add a net 1 per iteration for 10000 iterations, so the total is 8 × 10000 =
// 80000 only if no update is lost.
TEST(Atomics, IncrementAndDecrementFromManyThreads)
{
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i)
            {
                atomic_increment(&counter);
                atomic_increment(&counter);
                atomic_decrement(&counter);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    // Both calls return the counter's value after the change: 80001, then 80000 again.
    EXPECT_EQ(atomic_increment(&counter), 80001);
    EXPECT_EQ(atomic_decrement(&counter), 80000);
}

TEST(Mutex, FlagFollowsTheLockAndGuardsACounter)
{
    mutex_t mutex;
    ASSERT_TRUE(mutex_initialise(mutex));
    EXPECT_FALSE(mutex_is_locked(mutex));
    long total = 0;
    std::vector<std::thread> threads;
    // Four threads × 5000 locked increments give 20000 only if the mutex keeps each increment
    // exclusive.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
            {
                ASSERT_TRUE(mutex_lock(mutex));
                ++total;
                mutex_unlock(mutex);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(total, 20000);
    // The mutex is free after the joins, so this thread takes it; the other thread's try_lock must
    // then fail without blocking.
    EXPECT_TRUE(mutex_try_lock(mutex));
    bool taken_elsewhere = true;
    std::thread([&] { taken_elsewhere = mutex_try_lock(mutex); }).join();
    EXPECT_FALSE(taken_elsewhere); // held: another thread is refused at once
    mutex_unlock(mutex);
    ASSERT_TRUE(mutex_lock(mutex));
    EXPECT_TRUE(mutex_is_locked(mutex));
    mutex_release(mutex); // unlocks a held mutex before destroying it

    // The class form wraps the same operations, and IsAcquired follows Acquire and Release.
    Mutex object;
    EXPECT_TRUE(object.Acquire());
    EXPECT_TRUE(object.IsAcquired());
    object.Release();
    EXPECT_FALSE(object.IsAcquired());

    // The global form is locked here with no initialise call.
    static global_mutex_t global;
    EXPECT_TRUE(mutex_lock(global));
    EXPECT_TRUE(mutex_is_locked(global));
    mutex_unlock(global);
}

TEST(Signal, TriggerBeforeWaitIsNotRemembered)
{
    signal_t signal;
    ASSERT_TRUE(signal_initialise(signal));
    signal_trigger(signal); // nobody waits: lost

    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        signal_wait(signal);
        woken = true;
    });
    // Poll until signal_is_waiting reports the waiter, so the check below runs while it is blocked
    // rather than before it has started.
    while (!signal_is_waiting(signal))
        std::this_thread::yield();
    EXPECT_FALSE(woken.load());
    // The waiter may wake spuriously only by the platform's leave; keep
    // triggering until it has left the wait.
    while (!woken.load())
    {
        signal_trigger(signal);
        std::this_thread::yield();
    }
    waiter.join();
    // Once woken and joined, the waiter no longer counts as waiting.
    EXPECT_FALSE(signal_is_waiting(signal));
    signal_release(signal);
}

TEST_F(MemoryBuffer, LockOfASizeThatWouldWrapIsRefused)
{
    // The storage holds n + 1 bytes: 2^64 - 1 would wrap to an empty block.
    lumivane_test::LogCapture log;
    // The three sizes are ~0, where n + 1 wraps to 0; ~0 - 1, where n + 1 is ~0; and one past
    // MEMORYBUFFER_MAX_BYTES. lock and reserve refuse each of them alike, and the buffer stays
    // empty.
    for (u64 n : {~u64(0), ~u64(0) - 1, MEMORYBUFFER_MAX_BYTES + 1})
    {
        SCOPED_TRACE(n);
        u8* out = reinterpret_cast<u8*>(1);
        EXPECT_FALSE(memorybuffer_lock(buffer, n, out));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(buffer.buf, nullptr);
        EXPECT_EQ(buffer.capacity, 0u);
        EXPECT_FALSE(memorybuffer_reserve(buffer, n));
    }
    EXPECT_TRUE(log.Contains("Failed to allocate memory"));
}

TEST_F(MemoryBuffer, LockBehindContentsOfASizeThatWouldWrapIsRefused)
{
    // The contents plus n would wrap to a size smaller than the contents:
    // the caller would write n bytes behind them into a tiny block.
    lumivane_test::LogCapture log;
    ASSERT_TRUE(memorybuffer_set(buffer, "held", 4));
    // With 4 bytes held, ~0 + 4 wraps to 3, ~0 - 3 + 4 wraps to 0, and MEMORYBUFFER_MAX_BYTES - 3
    // + 4 is one past the limit; locka, which reserves n bytes behind the contents, must refuse
    // all three and keep "held".
    for (u64 n : {~u64(0), ~u64(0) - 3, MEMORYBUFFER_MAX_BYTES - 3})
    {
        SCOPED_TRACE(n);
        u8* out = reinterpret_cast<u8*>(1);
        EXPECT_FALSE(memorybuffer_locka(buffer, n, out));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(buffer.num_bytes, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.buf)), "held");
        EXPECT_FALSE(memorybuffer_append(buffer, buffer.buf, n)); // the same road
    }
    EXPECT_TRUE(log.Contains("is too large"));
}

TEST(Signal, ReleaseRightAfterWakingAWaiterLeavesTheWaiterUnharmed)
{
    // The woken waiter still has to take the signal's mutex back and leave;
    // the memory is freed as soon as release returns, so ASan sees any touch.
    for (int round = 0; round < 200; ++round)
    {
        // The signal lives on the heap, so after release it is overwritten with a fill byte and
        // deleted while the waiter may still be leaving signal_wait; any late access then lands in
        // freed memory.
        signal_t* signal = new signal_t;
        ASSERT_TRUE(signal_initialise(*signal));
        std::atomic<bool> woke{false};
        std::thread waiter(
            [&]
            {
                signal_wait(*signal);
                woke.store(true);
            });
        while (!signal_is_waiting(*signal))
            std::this_thread::yield();
        // Release is called as soon as the waiter is seen waiting; woke being true after the join
        // shows that release itself woke the waiter, because no trigger is ever sent.
        signal_release(*signal);
        std::memset(static_cast<void*>(signal), 0xA5, sizeof(signal_t));
        delete signal;
        waiter.join();
        EXPECT_TRUE(woke.load());
    }
}
