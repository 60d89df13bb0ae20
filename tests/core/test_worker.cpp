// The core worker and its pool of blocks: jobs taken back in the order they
// were added whatever order they end in, each run once; waiting, held and
// cancelled jobs; a stop that waits for the jobs running and hands every job
// back; a thread past the stop limit abandoned (logged, never cancelled),
// which frees its job and its blocks itself once it ends; the pool's byte
// bound, and blocks wanted before the next job. Jobs are held at a gate the
// test opens, so nothing here depends on timing.
#include "orvo/core/core_worker.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace orvo;

namespace
{
const u64 KiB = 1024;

struct TestJob
{
    workerjob_t header;
    int id;
    bool hold;              // waits at the gate while it runs
    u64 block;              // the capacity of a block it takes and gives back when freed (0: none)
    memorybuffer_t storage; // that block
};

// What the threads did, and the gate that holds jobs.
struct Record
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    std::vector<int> began;
    std::vector<int> ended;
    std::vector<int> freed;
    std::vector<int> nices;
    std::vector<u64> pooled_at_start; // the pool's bytes as each job began
    std::vector<std::pair<int, worker_drop_t>> dropped;

    void Open()
    {
        std::lock_guard<std::mutex> held(lock);
        open = true;
        changed.notify_all();
    }
    // Waits (bounded: only a broken build waits long) until the condition holds.
    bool WaitFor(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(30), condition);
    }
};

// For what no thread of the test announces (the pool's bytes): looks again
// every millisecond, for as long as only a broken build would need.
bool Poll(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int OwnNice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

void RunJob(void* user, workerjob_t* header, bufferpool_t& pool)
{
    Record& record = *static_cast<Record*>(user);
    TestJob& job = *reinterpret_cast<TestJob*>(header);
    const u64 pooled = bufferpool_bytes(pool);
    std::unique_lock<std::mutex> held(record.lock);
    record.began.push_back(job.id);
    record.nices.push_back(OwnNice());
    record.pooled_at_start.push_back(pooled);
    ++record.running;
    record.changed.notify_all();
    if (job.hold)
        record.changed.wait(held, [&] { return record.open; });
    --record.running;
    record.ended.push_back(job.id);
    record.changed.notify_all();
    held.unlock();
    if (job.block)
        memorybuffer_reserve(job.storage, job.block);
}

void FreeJob(void* user, workerjob_t* header, bufferpool_t& pool)
{
    Record& record = *static_cast<Record*>(user);
    TestJob* job = reinterpret_cast<TestJob*>(header);
    bufferpool_give(pool, job->storage);
    {
        std::lock_guard<std::mutex> held(record.lock);
        record.freed.push_back(job->id);
        record.changed.notify_all();
    }
    delete job;
}

void Drop(void* user, workerjob_t* header, worker_drop_t how)
{
    Record& record = *static_cast<Record*>(user);
    // Under the worker's lock: the record's own lock is free.
    std::lock_guard<std::mutex> held(record.lock);
    record.dropped.emplace_back(reinterpret_cast<TestJob*>(header)->id, how);
}

struct Workers : ::testing::Test
{
    Record record;
    worker_t worker{};
    lumivane_test::LogCapture log;

    // Exactly that many threads: the cases that hold jobs side by side need
    // them on a machine (or a pinned process) with fewer processors too.
    worker_options_t Options(u32 threads)
    {
        worker_options_t options{};
        options.name = "TESTWORK";
        options.threads = threads;
        options.exact_threads = true;
        options.nice = THREAD_NICE_IDLE;
        options.pool_bytes = 1024 * KiB;
        options.pool_smallest = 64 * KiB;
        options.pool_largest = 512 * KiB;
        options.hooks = worker_hooks_t{RunJob, FreeJob, &record};
        return options;
    }
    TestJob* Job(int id, bool hold = false, u64 block = 0)
    {
        TestJob* job = new TestJob{};
        job->id = id;
        job->hold = hold;
        job->block = block;
        memorybuffer_initialise(job->storage);
        return job;
    }
    bool Add(TestJob* job, bool ready = true) { return worker_add(worker, &job->header, ready); }
    std::vector<int> TakeAll()
    {
        std::vector<int> ids;
        while (workerjob_t* header = worker_take_finished(worker))
        {
            ids.push_back(reinterpret_cast<TestJob*>(header)->id);
            FreeJob(&record, header, *worker_pool(worker));
        }
        return ids;
    }
    // Takes what ends until n jobs have been taken, as a tick would.
    std::vector<int> TakeUntil(size_t n)
    {
        std::vector<int> ids;
        Poll([&] {
            const std::vector<int> more = TakeAll();
            ids.insert(ids.end(), more.begin(), more.end());
            return ids.size() >= n;
        });
        return ids;
    }
    bool Began(int n)
    {
        return record.WaitFor([&] { return static_cast<int>(record.began.size()) >= n; });
    }
    static bool IdIs(const workerjob_t* job, void* user)
    {
        return reinterpret_cast<const TestJob*>(job)->id == *static_cast<int*>(user);
    }
    void TearDown() override
    {
        record.Open();
        worker_release(worker, nullptr, nullptr);
        worker_release(worker, nullptr, nullptr); // safe twice
    }
};

TEST_F(Workers, JobsAreTakenInTheOrderAddedEachRunOnceWhateverOrderTheyEnd)
{
    ASSERT_TRUE(worker_initialise(worker, Options(3)));
    ASSERT_TRUE(Add(Job(0, true)));
    ASSERT_TRUE(Add(Job(1)));
    ASSERT_TRUE(Add(Job(2)));
    ASSERT_TRUE(record.WaitFor([&] { return record.ended.size() == 2; })) << "the two after the first end first";
    EXPECT_EQ(worker_take_finished(worker), nullptr) << "nothing is taken while the first added runs";
    EXPECT_EQ(worker_count(worker), 3u);
    record.Open();
    EXPECT_EQ(TakeUntil(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(worker_count(worker), 0u);
    std::vector<int> began = record.began;
    std::sort(began.begin(), began.end());
    EXPECT_EQ(began, (std::vector<int>{0, 1, 2})) << "each once";
    EXPECT_EQ(TakeAll(), std::vector<int>{});
}

TEST_F(Workers, WaitingHeldAndCancelledJobsEndAsTheOwnerSays)
{
    struct job_case_t
    {
        const char* name;
        const char* why;
        bool ready;                              // added ready to run
        std::function<void(Workers&, TestJob*)> meanwhile; // while the only thread is busy with job 0
        bool runs;
    };
    const job_case_t cases[] = {
        {"made ready", "a job added waiting (a photo waiting for its picture) runs once made ready", false,
         [](Workers& t, TestJob* job) { worker_ready(t.worker, &job->header); }, true},
        {"finished unrun", "a waiting job may end without running (no picture came)", false,
         [](Workers& t, TestJob* job) { worker_finish(t.worker, &job->header); }, false},
        {"held and changed", "a queued job held back does not begin until it is ready again", true,
         [](Workers& t, TestJob*) {
             int id = 1;
             TestJob* held = reinterpret_cast<TestJob*>(worker_hold(t.worker, IdIs, &id));
             ASSERT_NE(held, nullptr);
             t.record.Open();
             ASSERT_TRUE(t.record.WaitFor([&] { return t.record.ended.size() == 1; }));
             held->id = 11; // the owner changes it while no thread may begin it
             worker_ready(t.worker, &held->header);
         },
         true},
        {"cancelled before it began", "a cancelled job that has not begun never does, and is taken", true,
         [](Workers& t, TestJob*) {
             worker_cancel_if(t.worker, [](const workerjob_t* job, void*) { return reinterpret_cast<const TestJob*>(job)->id == 1; }, nullptr);
         },
         false},
    };
    for (const job_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        {
            std::lock_guard<std::mutex> held(record.lock);
            record.open = false;
            record.began.clear();
            record.ended.clear();
        }
        ASSERT_TRUE(worker_initialise(worker, Options(1)));
        ASSERT_TRUE(Add(Job(0, true)));
        ASSERT_TRUE(Began(1));
        TestJob* job = Job(1);
        ASSERT_TRUE(Add(job, c.ready));
        c.meanwhile(*this, job);
        record.Open();
        const std::vector<int> taken = TakeUntil(2);
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0], 0);
        EXPECT_EQ(record.began.size(), c.runs ? 2u : 1u);
        worker_release(worker, nullptr, nullptr);
    }
}

TEST_F(Workers, ACancelledJobThatRunsEndsAndIsTakenMarked)
{
    ASSERT_TRUE(worker_initialise(worker, Options(1)));
    TestJob* job = Job(0, true);
    ASSERT_TRUE(Add(job));
    ASSERT_TRUE(Began(1));
    worker_cancel_if(worker, [](const workerjob_t*, void*) { return true; }, nullptr);
    EXPECT_EQ(worker_take_finished(worker), nullptr) << "a running job is not cut short";
    record.Open();
    workerjob_t* taken = nullptr;
    Poll([&] { return (taken = worker_take_finished(worker)) != nullptr; });
    ASSERT_EQ(taken, &job->header);
    EXPECT_TRUE(taken->cancelled) << "its result is the owner's to ignore";
    EXPECT_EQ(record.ended, std::vector<int>{0});
    FreeJob(&record, taken, *worker_pool(worker));
}

TEST_F(Workers, AStopWaitsForTheJobsRunningAndHandsEveryJobBackInOrder)
{
    ASSERT_TRUE(worker_initialise(worker, Options(2)));
    ASSERT_TRUE(Add(Job(0, true)));
    ASSERT_TRUE(Add(Job(1, true)));
    ASSERT_TRUE(Began(2));
    ASSERT_TRUE(Add(Job(2)));
    ASSERT_TRUE(Add(Job(3), false));
    EXPECT_EQ(worker_stop(worker), 2u) << "the jobs running";
    TestJob* late = Job(4);
    EXPECT_FALSE(Add(late)) << "a stopped worker takes no job: the caller keeps it";
    delete late;
    // The jobs running end once the release has begun to wait for them.
    std::thread letting_go([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        record.Open();
    });
    worker_release(worker, Drop, &record);
    letting_go.join();
    EXPECT_FALSE(worker_is_initialised(worker));
    const std::vector<std::pair<int, worker_drop_t>> expected = {
        {0, WORKER_DROP_RAN}, {1, WORKER_DROP_RAN}, {2, WORKER_DROP_NOT_RUN}, {3, WORKER_DROP_NOT_RUN}};
    EXPECT_EQ(record.dropped, expected);
    std::vector<int> freed = record.freed;
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int>{0, 1, 2, 3})) << "every job freed once";
    EXPECT_EQ(record.began.size(), 2u) << "no job begins once stopped";
    EXPECT_FALSE(log.Contains("Forcing thread termination"));
    EXPECT_EQ(worker_num_abandoned(), 0u);
}

TEST_F(Workers, AThreadPastTheStopLimitIsAbandonedAndFreesItsJobAndBlocksAsItEnds)
{
    lumivane_test::FailingAllocator counting(lumivane_test::FailingAllocator::NEVER);
    {
        worker_options_t options = Options(1);
        options.stop_limit_ms = 50;
        ASSERT_TRUE(worker_initialise(worker, options));
    }
    ASSERT_TRUE(Add(Job(0, true, 256 * KiB)));
    ASSERT_TRUE(Began(1));
    ASSERT_TRUE(Add(Job(1)));
    // A block kept in the pool, which the release frees.
    memorybuffer_t kept;
    memorybuffer_initialise(kept);
    ASSERT_TRUE(memorybuffer_reserve(kept, 128 * KiB));
    ASSERT_TRUE(bufferpool_give(*worker_pool(worker), kept));

    worker_release(worker, Drop, &record);
    EXPECT_TRUE(log.Contains("Forcing thread termination: TESTWORK"));
    const std::vector<std::pair<int, worker_drop_t>> expected = {{0, WORKER_DROP_ABANDONED}, {1, WORKER_DROP_NOT_RUN}};
    {
        std::lock_guard<std::mutex> held(record.lock);
        EXPECT_EQ(record.dropped, expected);
        EXPECT_EQ(record.freed, std::vector<int>{1}) << "the job abandoned is its thread's to free";
        EXPECT_EQ(record.running, 1) << "never cancelled: it still runs";
    }
    EXPECT_EQ(worker_num_abandoned(), 1u);

    // Let go, the thread ends its job, frees it and gives its block back
    // into the released pool, which frees it; nothing it held is left.
    record.Open();
    EXPECT_TRUE(record.WaitFor([&] { return record.freed.size() == 2; }));
    EXPECT_TRUE(Poll([&] { return worker_num_abandoned() == 0 && counting.HeldBytes() == 0; }));
    EXPECT_EQ(worker_num_abandoned(), 0u);
    EXPECT_EQ(record.ended, std::vector<int>{0});
    EXPECT_EQ(counting.HeldBytes(), 0u) << "the block given back after the release is freed";
}

// The heap as a worker's thread uses it past its release: it holds that
// thread at its first use of a kind the test names, and, once armed, sorts
// every use by a thread other than the test's by whether an abandoned thread
// was counted then. Gone only once none is counted, as a test's allocator is.
struct WatchedHeap
{
    enum use_t
    {
        NO_USE,
        ALLOCATE,
        RELEASE,
    };
    std::mutex lock;
    std::condition_variable changed;
    const std::thread::id owner = std::this_thread::get_id();
    use_t hold_use = NO_USE;
    u64 hold_bytes = 0; // a use of a block at least that large
    bool holding = false;
    bool open = false;
    std::atomic<bool> armed{false};
    std::atomic<u64> counted{0};
    std::atomic<u64> uncounted{0};
    std::unordered_map<void*, u64> blocks;
    u64 held = 0;
    heap_allocator_t hooks{Allocate, Release, nullptr, this};

    WatchedHeap() { heap_set_allocator(&hooks); }
    ~WatchedHeap() { heap_set_allocator(nullptr); }
    void Hold(use_t use, u64 bytes)
    {
        std::lock_guard<std::mutex> guard(lock);
        hold_use = use;
        hold_bytes = bytes;
    }
    bool Holding()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return holding; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    u64 Held()
    {
        std::lock_guard<std::mutex> guard(lock);
        return held;
    }
    void Use(use_t use, u64 bytes)
    {
        if (std::this_thread::get_id() == owner)
            return;
        if (armed.load())
            ++(worker_num_abandoned() > 0 ? counted : uncounted);
        std::unique_lock<std::mutex> guard(lock);
        if (use != hold_use || bytes < hold_bytes || holding)
            return;
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    static void* Allocate(u64 size, void* user)
    {
        WatchedHeap& heap = *static_cast<WatchedHeap*>(user);
        heap.Use(ALLOCATE, size);
        void* pointer = std::malloc(size);
        std::lock_guard<std::mutex> guard(heap.lock);
        heap.blocks[pointer] = size;
        heap.held += size;
        return pointer;
    }
    static void Release(void* pointer, void* user)
    {
        WatchedHeap& heap = *static_cast<WatchedHeap*>(user);
        u64 size = 0;
        {
            std::lock_guard<std::mutex> guard(heap.lock);
            auto block = heap.blocks.find(pointer);
            if (block != heap.blocks.end())
            {
                size = block->second;
                heap.held -= size;
                heap.blocks.erase(block);
            }
        }
        heap.Use(RELEASE, size);
        std::free(pointer);
    }
};

// A thread abandoned by a release stays counted until its last use of the
// heap (its job's and the pool's blocks, the worker's shared record, its own
// name and start record), whatever it was doing: none counted means a test
// may take its allocator away. Each case holds the only thread in one kind
// of work past a short stop limit.
TEST_F(Workers, AnAbandonedThreadIsCountedUntilItsLastUseOfTheHeapWhateverItWasDoing)
{
    struct abandon_case_t
    {
        const char* name;
        std::function<void(Workers&, WatchedHeap&)> busy; // sets the only thread to work, held
    };
    const abandon_case_t cases[] = {
        {"running a job",
         [](Workers& t, WatchedHeap&) {
             ASSERT_TRUE(t.Add(t.Job(0, true, 256 * KiB)));
             ASSERT_TRUE(t.Began(1));
         }},
        {"making a block wanted",
         [](Workers& t, WatchedHeap& heap) {
             heap.Hold(WatchedHeap::ALLOCATE, 512 * KiB);
             ASSERT_TRUE(worker_want_block(t.worker, 512 * KiB, 7));
             ASSERT_TRUE(heap.Holding());
         }},
        {"stocking the pool",
         [](Workers& t, WatchedHeap& heap) {
             heap.Hold(WatchedHeap::ALLOCATE, 128 * KiB);
             worker_stock_blocks(t.worker, 128 * KiB, 896 * KiB);
             ASSERT_TRUE(heap.Holding());
         }},
        {"draining the pool",
         [](Workers& t, WatchedHeap& heap) {
             for (int i = 0; i < 2; ++i)
             {
                 memorybuffer_t block;
                 memorybuffer_initialise(block);
                 ASSERT_TRUE(memorybuffer_reserve(block, 128 * KiB));
                 ASSERT_TRUE(bufferpool_give(*worker_pool(t.worker), block));
             }
             heap.Hold(WatchedHeap::RELEASE, 128 * KiB);
             worker_drain_blocks(t.worker, true);
             ASSERT_TRUE(heap.Holding());
         }},
    };
    for (const abandon_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> held(record.lock);
            record.open = false;
        }
        log.Clear();
        WatchedHeap heap;
        worker_options_t options = Options(1);
        options.stop_limit_ms = 50;
        ASSERT_TRUE(worker_initialise(worker, options));
        c.busy(*this, heap);
        if (HasFatalFailure())
            return;
        worker_release(worker, nullptr, nullptr);
        EXPECT_TRUE(log.Contains("Forcing thread termination: TESTWORK"));
        EXPECT_EQ(worker_num_abandoned(), 1u) << "the thread is counted once abandoned";

        heap.armed = true;
        heap.Open();
        record.Open();
        EXPECT_TRUE(Poll([&] { return worker_num_abandoned() == 0; }));
        EXPECT_GT(heap.counted.load(), 0u) << "the thread let go of what it held";
        EXPECT_EQ(heap.uncounted.load(), 0u) << "no use of the heap after the count fell";
        EXPECT_EQ(heap.Held(), 0u) << "nothing the worker made is left";
    }
}

TEST_F(Workers, ThreadsRunAtTheirNiceValueAsManyAsAskedWithinTheMachineOrExactly)
{
    const u32 machine = worker_default_threads();
    ASSERT_GE(machine, 1u);
    const int inherited = OwnNice();
    struct count_case_t
    {
        const char* name;
        u32 asked;
        bool exact;
        u32 running;
    };
    const count_case_t cases[] = {
        {"one asked", 1, false, 1},
        {"two asked, within the machine's count", 2, false, std::min(2u, machine)},
        {"more than the machine", 1000, false, machine},
        {"none: one for each processor", 0, false, machine},
        {"three asked exactly, whatever the machine", 3, true, 3},
        {"none asked exactly: one", 0, true, 1},
    };
    for (const count_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> held(record.lock);
            record.open = false;
            record.began.clear();
            record.nices.clear();
        }
        worker_options_t options = Options(c.asked);
        options.exact_threads = c.exact;
        ASSERT_TRUE(worker_initialise(worker, options));
        for (u32 i = 0; i <= c.running; ++i)
            ASSERT_TRUE(Add(Job(static_cast<int>(i), true)));
        ASSERT_TRUE(Began(static_cast<int>(c.running)));
        int last = static_cast<int>(c.running);
        EXPECT_NE(worker_hold(worker, IdIs, &last), nullptr) << "one job more than threads waits its turn";
        {
            std::lock_guard<std::mutex> held(record.lock);
            for (int nice : record.nices)
                EXPECT_EQ(nice, std::max(inherited, THREAD_NICE_IDLE));
        }
        EXPECT_EQ(OwnNice(), inherited) << "the owner keeps its own";
        record.Open();
        worker_release(worker, nullptr, nullptr);
    }
}

TEST(BufferPool, KeepsBlocksWithinItsBoundAndSizes)
{
    struct step_t
    {
        const char* what;
        bool give;   // give a new block of `capacity`, else take one within [capacity, at_most]
        u64 capacity;
        u64 at_most;
        bool expected; // kept, or found
        u64 bytes;     // held afterwards
    };
    // Bound 1 MiB, blocks from 64 KiB to 512 KiB.
    const step_t steps[] = {
        {"a block within the sizes is kept", true, 256 * KiB, 0, true, 256 * KiB},
        {"the largest size is kept", true, 512 * KiB, 0, true, 768 * KiB},
        {"a block that would pass the bound is freed", true, 512 * KiB, 0, false, 768 * KiB},
        {"the rest of the bound is still taken", true, 256 * KiB, 0, true, 1024 * KiB},
        {"a block below the smallest is freed", true, 32 * KiB, 0, false, 1024 * KiB},
        {"a take finds a block within its range", false, 200 * KiB, 300 * KiB, true, 768 * KiB},
        {"a block above the largest is freed", true, 600 * KiB, 0, false, 768 * KiB},
        {"a take finds nothing outside its range", false, 600 * KiB, 1024 * KiB, false, 768 * KiB},
        {"the largest is taken", false, 512 * KiB, 512 * KiB, true, 256 * KiB},
    };
    bufferpool_t pool{};
    ASSERT_TRUE(bufferpool_initialise(pool, 1024 * KiB, 64 * KiB, 512 * KiB));
    for (const step_t& s : steps)
    {
        SCOPED_TRACE(s.what);
        memorybuffer_t block;
        memorybuffer_initialise(block);
        if (s.give)
        {
            ASSERT_TRUE(memorybuffer_set(block, "bytes", 5));
            ASSERT_TRUE(memorybuffer_reserve(block, s.capacity));
            EXPECT_EQ(bufferpool_give(pool, block), s.expected);
            EXPECT_EQ(block.buf, nullptr) << "the block is the pool's or freed";
        }
        else
        {
            ASSERT_EQ(bufferpool_take(pool, s.capacity, s.at_most, block), s.expected);
            if (s.expected)
            {
                EXPECT_GE(block.capacity, s.capacity);
                EXPECT_LE(block.capacity, s.at_most);
                EXPECT_EQ(block.num_bytes, 0u) << "taken empty";
            }
            memorybuffer_release(block);
        }
        EXPECT_EQ(bufferpool_bytes(pool), s.bytes);
    }
    bufferpool_drain(pool);
    EXPECT_EQ(bufferpool_bytes(pool), 0u);
    memorybuffer_t late;
    memorybuffer_initialise(late);
    ASSERT_TRUE(memorybuffer_reserve(late, 128 * KiB));
    EXPECT_TRUE(bufferpool_give(pool, late)) << "a drained pool keeps blocks again";
    bufferpool_release(pool);
    ASSERT_TRUE(memorybuffer_reserve(late, 128 * KiB));
    EXPECT_FALSE(bufferpool_give(pool, late)) << "a released pool frees what it is given";
    EXPECT_EQ(bufferpool_bytes(pool), 0u);
    bufferpool_release(pool); // safe twice
}

TEST_F(Workers, BlocksWantedAreMadeWithinTheBoundBeforeTheNextJob)
{
    ASSERT_TRUE(worker_initialise(worker, Options(1)));
    // The only thread busy: the wants wait for it.
    ASSERT_TRUE(Add(Job(0, true)));
    ASSERT_TRUE(Began(1));
    ASSERT_TRUE(Add(Job(1)));
    EXPECT_TRUE(worker_want_block(worker, 512 * KiB, 7));
    EXPECT_FALSE(worker_want_block(worker, 512 * KiB, 7)) << "one want a key at a time";
    EXPECT_TRUE(worker_want_block(worker, 512 * KiB, 8));
    EXPECT_FALSE(worker_want_block(worker, 256 * KiB, 9)) << "the pool would not keep it beside those wanted";
    EXPECT_EQ(worker_num_wanted(worker), 2u);
    record.Open();
    EXPECT_EQ(TakeUntil(2), (std::vector<int>{0, 1}));
    {
        std::lock_guard<std::mutex> held(record.lock);
        ASSERT_EQ(record.pooled_at_start.size(), 2u);
        EXPECT_EQ(record.pooled_at_start[1], 1024 * KiB) << "the blocks wanted were made before the next job";
    }
    EXPECT_EQ(worker_num_wanted(worker), 0u);
    memorybuffer_t block;
    memorybuffer_initialise(block);
    ASSERT_TRUE(bufferpool_take(*worker_pool(worker), 512 * KiB, 512 * KiB, block));
    memorybuffer_release(block);

    // A stock fills the pool up to its limit while idle; a drain empties it.
    worker_stock_blocks(worker, 128 * KiB, 896 * KiB);
    EXPECT_TRUE(Poll([&] { return bufferpool_bytes(*worker_pool(worker)) == 896 * KiB; }));
    worker_drain_blocks(worker, true);
    EXPECT_TRUE(Poll([&] { return bufferpool_bytes(*worker_pool(worker)) == 0; }));
}
} // namespace
