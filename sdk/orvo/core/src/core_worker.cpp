// The worker's threads and its list of jobs: one lock over the list, the job
// states, the pool's upkeep asked and the stop flag, one condition the threads
// sleep on. A thread looks for work in a fixed order: a block wanted, then
// the first job queued, then the pool's stock or drain, one piece at a time,
// so that a stock gives way to a job between blocks. The shared record is
// counted by the owner and by each thread started; the last to let go frees
// it. A thread abandoned before its function ever ran keeps its count for
// ever: the record is left allocated to it, as message threads leave theirs.
#include "orvo/core/core_worker.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <new>

namespace orvo
{
namespace
{
// One request for a block of `capacity` bytes in the pool. A nonzero `key` lets worker_want_block
// refuse a second request with the same key. `making` turns true once a thread has taken the
// request, so next_want passes over it.
struct worker_want_t
{
    u64 capacity;
    u64 key;    // 0: none
    u64 serial; // finds the want again after the list has moved
    bool making;
};

// Each started thread record's `abandoned` field points here, and worker_num_abandoned reads it.
std::atomic<u64> g_abandoned{0};
} // namespace

// Shared by the owner and every started thread. Each field below, except `references`, is read and
// written under `lock`.
struct worker_shared_t
{
    std::mutex lock;
    std::condition_variable work;
    // Starts at 1 for the owner's hold. start_threads adds one for each thread it tries to run.
    std::atomic<int> references{1};
    worker_hooks_t hooks{};
    const char* name = nullptr;
    int nice = 0;
    u32 wanted_threads = 0;
    u32 started = 0;      // threads started, the first `started` of threads
    bool tried = false;   // the threads' start was tried
    thread_t* threads = nullptr;
    u64 stop_limit_ms = 0;
    bool stopping = false;
    workerjob_t* head = nullptr; // in the order added
    workerjob_t* tail = nullptr;
    u64 count = 0;
    vector_t<worker_want_t> wants{};
    // The sum of the capacities of the listed wants. It is passed to bufferpool_would_keep, so
    // blocks asked for but not yet made already count against the pool.
    u64 wanted_bytes = 0;
    u64 next_serial = 1;
    u64 stock_capacity = 0; // 0: no stock asked
    u64 stock_limit = 0;
    bool drain = false;
    bool trim = false; // with the drain
    bufferpool_t pool;
};

namespace
{
// Releases every thread record up to `wanted_threads`, not just the started ones, since
// worker_initialise prepared all of them.
void shared_free(worker_shared_t* shared)
{
    bufferpool_release(shared->pool);
    vector_release(shared->wants);
    for (u32 i = 0; shared->threads && i < shared->wanted_threads; ++i)
        thread_release(shared->threads[i]);
    delete[] shared->threads;
    delete shared;
}

void shared_drop(worker_shared_t* shared)
{
    // fetch_sub returns the count from before the subtraction, so 1 means this call dropped the
    // last hold.
    if (shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        shared_free(shared);
}

// Under the lock.
worker_want_t* next_want(worker_shared_t& shared)
{
    // The first want that no thread is making yet, in list order.
    for (u64 i = 0; i < shared.wants.count; ++i)
        if (!shared.wants.data[i].making)
            return &shared.wants.data[i];
    return nullptr;
}

workerjob_t* next_queued(worker_shared_t& shared)
{
    // A waiting job is passed over until worker_ready queues it, and a cancelled one is never
    // picked.
    for (workerjob_t* job = shared.head; job; job = job->next)
        if (job->state == WORKERJOB_QUEUED && !job->cancelled)
            return job;
    return nullptr;
}

bool idle_upkeep(const worker_shared_t& shared)
{
    // True while a drain is pending or a stock is asked. Either one keeps worker_main from going
    // back to sleep.
    return shared.drain || shared.stock_capacity != 0;
}

// Each piece below is entered and left with the lock held.
void make_want(worker_shared_t& shared, worker_want_t& wanted, std::unique_lock<std::mutex>& held)
{
    // Set before unlocking so that other threads skip this want while the block is made.
    wanted.making = true;
    // Copied because the list may move while unlocked, which leaves `wanted` stale. The serial
    // finds the entry again afterwards.
    const worker_want_t want = wanted;
    held.unlock();
    bufferpool_make(shared.pool, want.capacity);
    held.lock();
    for (u64 i = 0; i < shared.wants.count; ++i)
        if (shared.wants.data[i].serial == want.serial)
        {
            // The want is removed whether or not the pool kept the block, so it is tried only
            // once.
            vector_remove(shared.wants, i);
            break;
        }
    shared.wanted_bytes -= want.capacity;
}

void run_job(worker_shared_t& shared, workerjob_t* job, std::unique_lock<std::mutex>& held)
{
    // RUNNING is set under the lock, so worker_hold, worker_finish and worker_take_finished leave
    // the job alone while the hook runs unlocked.
    job->state = WORKERJOB_RUNNING;
    held.unlock();
    shared.hooks.run(shared.hooks.user, job, shared.pool);
    held.lock();
    // worker_release marks a still-running job ABANDONED and unlinks it from the list. In that
    // case no one else will free it.
    if (job->state != WORKERJOB_ABANDONED)
    {
        job->state = WORKERJOB_DONE;
        return;
    }
    // Its owner has gone: the job is this thread's to free.
    held.unlock();
    shared.hooks.free(shared.hooks.user, job, shared.pool);
    held.lock();
}

void tend_pool(worker_shared_t& shared, std::unique_lock<std::mutex>& held)
{
    if (shared.drain)
    {
        // `drain` and `trim` are taken under the lock before unlocking, so one request gives
        // exactly one drain. A request made meanwhile sets `drain` again and gets its own drain.
        const bool trim = shared.trim;
        shared.drain = false;
        held.unlock();
        bufferpool_drain(shared.pool);
        if (trim)
            heap_trim();
        held.lock();
        return;
    }
    const u64 capacity = shared.stock_capacity;
    // Stocking ends once one more block would pass the limit. For example, 900 pooled bytes plus a
    // capacity of 200 gives 1100, which is over a limit of 1000, so `stock_capacity` returns to 0.
    if (bufferpool_bytes(shared.pool) + capacity > shared.stock_limit || !bufferpool_would_keep(shared.pool, capacity, 0))
    {
        shared.stock_capacity = 0;
        return;
    }
    // Only one block is made per call. The loop then checks wants and jobs again before making the
    // next.
    held.unlock();
    const bool kept = bufferpool_make(shared.pool, capacity);
    held.lock();
    // The stock is cleared only if no new stock request replaced it while the lock was free.
    if (!kept && shared.stock_capacity == capacity)
        shared.stock_capacity = 0;
}

void worker_main(void* user)
{
    worker_shared_t& shared = *static_cast<worker_shared_t*>(user);
    if (shared.nice > 0)
        thread_raise_own_nice(shared.nice);
    std::unique_lock<std::mutex> held(shared.lock);
    for (;;)
    {
        worker_want_t* want = nullptr;
        workerjob_t* job = nullptr;
        // The predicate runs under the lock and short-circuits. `want` is set only when a want is
        // found, `job` only when there is no want, and neither is set when stopping.
        shared.work.wait(held, [&] {
            return shared.stopping || (want = next_want(shared)) != nullptr ||
                   (job = next_queued(shared)) != nullptr || idle_upkeep(shared);
        });
        // Stopping is tested first, so wants and jobs that remain are left for worker_release.
        if (shared.stopping)
            break;
        if (want)
            make_want(shared, *want, held);
        else if (job)
            run_job(shared, job, held);
        else
            tend_pool(shared, held);
    }
    held.unlock();
    // This thread's hold. If the owner has already released, this frees the record.
    shared_drop(&shared);
}

// Under the lock: the threads start with the first work. False when none runs.
bool start_threads(worker_shared_t& shared)
{
    // Threads are started once, on the first work. Later calls only report whether any started.
    if (shared.tried)
        return shared.started > 0;
    shared.tried = true;
    for (u32 i = 0; i < shared.wanted_threads; ++i)
    {
        // The hold is taken before the thread runs, because a running thread may drop it at any
        // time.
        shared.references.fetch_add(1, std::memory_order_relaxed);
        thread_set(shared.threads[i], worker_main, &shared, string_make(shared.name));
        shared.threads[i].abandoned = &g_abandoned;
        if (!thread_run(shared.threads[i]))
        {
            // On a failed run the hold is given back and the loop stops. `started` therefore
            // counts a prefix of `threads`, which is what worker_release waits on.
            shared.references.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
        ++shared.started;
    }
    if (shared.started == 0)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to start the %s threads", shared.name);
    return shared.started > 0;
}

// Under the lock: upkeep is taken only from a worker that may still work.
bool may_work(worker_shared_t& shared)
{
    // `stopping` is tested first, so a stopped worker never tries to start threads.
    return !shared.stopping && start_threads(shared);
}

// A count read under the lock; 0 for a released worker.
template <typename Read>
u64 read_locked(const worker_t& worker, Read read)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return 0;
    std::lock_guard<std::mutex> held(shared->lock);
    return read(*shared);
}

// The pool's upkeep asked of the threads (set under the lock), one woken.
template <typename Set>
void ask_upkeep(worker_t& worker, Set set)
{
    // The setter is applied only when the worker may still work, and one thread is woken after the
    // lock is let go.
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        if (!may_work(*shared))
            return;
        set(*shared);
    }
    shared->work.notify_one();
}

worker_drop_t drop_kind(const workerjob_t& job)
{
    // A queued or waiting job, cancelled or not, counts as not run.
    if (job.state == WORKERJOB_RUNNING)
        return WORKER_DROP_ABANDONED;
    return job.state == WORKERJOB_DONE ? WORKER_DROP_RAN : WORKER_DROP_NOT_RUN;
}
} // namespace

// --- lifecycle ---------------------------------------------------------------------------------

u32 worker_default_threads()
{
    cpu_set_t set;
    u32 usable = get_num_cpu();
    // The affinity count takes the place of get_num_cpu when it can be read. The result is at
    // least 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        usable = static_cast<u32>(CPU_COUNT(&set));
    return usable > 0 ? usable : 1;
}

bool worker_initialise(worker_t& worker, const worker_options_t& options)
{
    // A worker that is already set up is released first, without a drop callback.
    worker_release(worker, nullptr, nullptr);
    const u32 machine = worker_default_threads();
    // For example, with 8 usable CPUs a request of 0 or 12 threads gives 8. With `exact_threads`,
    // 12 stays 12 and 0 becomes 1.
    u32 threads = options.threads == 0 || options.threads > machine ? machine : options.threads;
    if (options.exact_threads)
        threads = options.threads > 0 ? options.threads : 1;
    worker_shared_t* shared = new (std::nothrow) worker_shared_t;
    // Deleting a null `shared` does nothing, so one failure path covers both allocations.
    thread_t* records = shared ? new (std::nothrow) thread_t[threads] : nullptr;
    if (!records)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to make the %s worker", options.name ? options.name : "");
        delete shared;
        return false;
    }
    // A pool that cannot keep its list only keeps nothing (logged).
    bufferpool_initialise(shared->pool, options.pool_bytes, options.pool_smallest, options.pool_largest);
    // Records are only prepared here. start_threads runs them when the first work arrives.
    for (u32 i = 0; i < threads; ++i)
        thread_initialise(records[i]);
    shared->threads = records;
    shared->wanted_threads = threads;
    shared->hooks = options.hooks;
    shared->name = options.name ? options.name : "";
    shared->nice = options.nice;
    shared->stop_limit_ms = options.stop_limit_ms;
    worker.shared = shared;
    return true;
}

bool worker_is_initialised(const worker_t& worker)
{
    return worker.shared != nullptr;
}

void worker_set_stop_limit(worker_t& worker, u64 milliseconds)
{
    if (worker.shared)
        worker.shared->stop_limit_ms = milliseconds;
}

u32 worker_stop(worker_t& worker)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return 0;
    // The number of jobs running when the stop was set. Those jobs keep running to their end.
    u32 running = 0;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        shared->stopping = true;
        for (const workerjob_t* job = shared->head; job; job = job->next)
            running += job->state == WORKERJOB_RUNNING ? 1 : 0;
    }
    // Every thread is woken so that each one sees `stopping` and leaves its loop.
    shared->work.notify_all();
    return running;
}

void worker_release(worker_t& worker, void (*drop)(void* user, workerjob_t* job, worker_drop_t how), void* user)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return;
    worker_stop(worker);
    // One limit for all the threads: each waits for what is left of it.
    const u64 limit = shared->stop_limit_ms ? shared->stop_limit_ms : THREAD_STOP_LIMIT_MS;
    timer_t timer;
    timer_start(timer);
    for (u32 i = 0; i < shared->started; ++i)
    {
        const u64 spent = static_cast<u64>(time_compute_unitsf(timer_elapsed(timer), TIMEUNIT_MILLISECONDS));
        thread_wait(shared->threads[i], nullptr, nullptr, spent < limit ? limit - spent : 0, TIMEUNIT_MILLISECONDS);
    }

    // Handed back in order; the abandoned stay with their threads.
    workerjob_t* gone = nullptr;
    workerjob_t** last = &gone;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        // `drop` sees each job with its kind while the lock is held. Running jobs are marked
        // ABANDONED for run_job to free. The rest are chained in order and freed by hooks.free
        // after the lock is let go.
        for (workerjob_t* job = shared->head; job;)
        {
            workerjob_t* next = job->next;
            const worker_drop_t how = drop_kind(*job);
            if (drop)
                drop(user, job, how);
            job->next = nullptr;
            if (how == WORKER_DROP_ABANDONED)
                job->state = WORKERJOB_ABANDONED;
            else
            {
                *last = job;
                last = &job->next;
            }
            job = next;
        }
        shared->head = shared->tail = nullptr;
        shared->count = 0;
    }
    while (gone)
    {
        workerjob_t* next = gone->next;
        shared->hooks.free(shared->hooks.user, gone, shared->pool);
        gone = next;
    }
    bufferpool_release(shared->pool);
    worker.shared = nullptr;
    // The owner's hold. Threads still running keep the record alive until they leave.
    shared_drop(shared);
}

// --- jobs ----------------------------------------------------------------------------------------

bool worker_add(worker_t& worker, workerjob_t* job, bool ready)
{
    worker_shared_t* shared = worker.shared;
    if (!shared || !job)
        return false;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        // Refused once stopping, or when no thread could be started.
        if (!may_work(*shared))
            return false;
        job->next = nullptr;
        // A job added not ready waits for worker_ready before any thread takes it. Only a ready
        // job wakes a thread.
        job->state = ready ? WORKERJOB_QUEUED : WORKERJOB_WAITING;
        job->cancelled = false;
        if (shared->tail)
            shared->tail->next = job;
        else
            shared->head = job;
        shared->tail = job;
        ++shared->count;
    }
    if (ready)
        shared->work.notify_one();
    return true;
}

void worker_ready(worker_t& worker, workerjob_t* job)
{
    worker_shared_t* shared = worker.shared;
    if (!shared || !job)
        return;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        // Only a waiting job is queued. Running, done and already queued jobs are left as they
        // are.
        if (job->state != WORKERJOB_WAITING)
            return;
        job->state = WORKERJOB_QUEUED;
    }
    shared->work.notify_one();
}

void worker_finish(worker_t& worker, workerjob_t* job)
{
    worker_shared_t* shared = worker.shared;
    if (!shared || !job)
        return;
    std::lock_guard<std::mutex> held(shared->lock);
    // A job that has not started is marked done without running, so worker_take_finished can hand
    // it back. A running job is not touched.
    if (job->state == WORKERJOB_WAITING || job->state == WORKERJOB_QUEUED)
        job->state = WORKERJOB_DONE;
}

workerjob_t* worker_hold(worker_t& worker, bool (*match)(const workerjob_t* job, void* user), void* user)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return nullptr;
    std::lock_guard<std::mutex> held(shared->lock);
    // `match` runs under the lock. The first matching job in add order is held back as WAITING
    // until worker_ready queues it again.
    for (workerjob_t* job = shared->head; job; job = job->next)
        if ((job->state == WORKERJOB_WAITING || job->state == WORKERJOB_QUEUED) && match(job, user))
        {
            job->state = WORKERJOB_WAITING;
            return job;
        }
    return nullptr;
}

void worker_cancel_if(worker_t& worker, bool (*match)(const workerjob_t* job, void* user), void* user)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return;
    std::lock_guard<std::mutex> held(shared->lock);
    // A cancelled job is never picked by a thread. One that is already running goes on to its end.
    for (workerjob_t* job = shared->head; job; job = job->next)
        if (job->state != WORKERJOB_DONE && !job->cancelled && match(job, user))
            job->cancelled = true;
}

workerjob_t* worker_take_finished(worker_t& worker)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return nullptr;
    std::lock_guard<std::mutex> held(shared->lock);
    workerjob_t* job = shared->head;
    // Only the head is looked at, so jobs come back in the order they were added. A finished job
    // behind an unfinished head waits its turn.
    if (!job || !(job->state == WORKERJOB_DONE || (job->cancelled && job->state != WORKERJOB_RUNNING)))
        return nullptr;
    shared->head = job->next;
    if (!shared->head)
        shared->tail = nullptr;
    --shared->count;
    job->next = nullptr;
    return job;
}

u64 worker_count(const worker_t& worker)
{
    return read_locked(worker, [](const worker_shared_t& shared) { return shared.count; });
}

// --- the pool --------------------------------------------------------------------------------

bufferpool_t* worker_pool(worker_t& worker)
{
    return worker.shared ? &worker.shared->pool : nullptr;
}

bool worker_want_block(worker_t& worker, u64 capacity, u64 key)
{
    worker_shared_t* shared = worker.shared;
    if (!shared)
        return false;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        // A key of 0 is never compared, so any number of keyless wants may be listed.
        for (u64 i = 0; key != 0 && i < shared->wants.count; ++i)
            if (shared->wants.data[i].key == key)
                return false;
        // The serial is taken only when every earlier test has passed.
        if (!bufferpool_would_keep(shared->pool, capacity, shared->wanted_bytes) || !may_work(*shared) ||
            !vector_insert(shared->wants, worker_want_t{capacity, key, shared->next_serial++, false}))
            return false;
        shared->wanted_bytes += capacity;
    }
    shared->work.notify_one();
    return true;
}

u64 worker_num_wanted(const worker_t& worker)
{
    return read_locked(worker, [](const worker_shared_t& shared) { return shared.wants.count; });
}

void worker_stock_blocks(worker_t& worker, u64 capacity, u64 limit)
{
    // A zero capacity is ignored. Otherwise the call replaces any earlier stock and cancels a
    // pending drain.
    if (capacity == 0)
        return;
    ask_upkeep(worker, [&](worker_shared_t& shared) {
        shared.stock_capacity = capacity;
        shared.stock_limit = limit;
        shared.drain = false;
    });
}

void worker_drain_blocks(worker_t& worker, bool trim)
{
    // Cancels any stock, so the threads stop adding blocks before the drain runs.
    ask_upkeep(worker, [&](worker_shared_t& shared) {
        shared.drain = true;
        shared.trim = trim;
        shared.stock_capacity = 0;
    });
}

// --- diagnostics -----------------------------------------------------------------------------

u64 worker_num_abandoned()
{
    return g_abandoned.load(std::memory_order_acquire);
}
} // namespace orvo
