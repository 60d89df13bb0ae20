// worker_t: threads beside the interface thread that run its jobs (scans,
// saves of whole photos) in the order they were added and hand them back in
// that order, for the interface thread to take finished on its tick. A job is
// a record of the user's that begins with a workerjob_t; the worker lists it
// from worker_add until worker_take_finished or worker_release hands it back.
// The worker also tends a pool of reusable blocks (core_bufferpool.h): blocks
// wanted are made before the next job, a stock is made and a drain done while
// no job waits, so that page faults and unmappings stay off the tick.
//
// The owner's record points to a shared record that the owner and every
// thread count, as thread_t shares its start record. Stopping waits up to the
// message threads' limit (THREAD_STOP_LIMIT_MS); a thread still running then
// is abandoned as thread_wait abandons one (logged, never cancelled): its job
// is handed back to the owner marked abandoned, then freed by the thread as
// it ends, with the shared record once the last thread has gone. Threads start
// with the first work, so a worker that is never used costs no thread.
#pragma once

#include "orvo/core/core_bufferpool.h"
#include "orvo/core/core_thread.h"

namespace orvo
{
enum workerjob_state_t : u8
{
    WORKERJOB_WAITING = 0, // listed, not to run yet (added so, or held back)
    WORKERJOB_QUEUED,      // a thread may begin it
    WORKERJOB_RUNNING,     // a thread runs it
    WORKERJOB_DONE,        // run, or ended without running
    WORKERJOB_ABANDONED,   // running when the owner gave up waiting: its thread frees it
};

// The head of every job record; the worker's, under its lock, while listed.
struct workerjob_t
{
    workerjob_t* next;
    workerjob_state_t state;
    bool cancelled; // never begins; one running ends, and its result is the owner's to ignore
};

// How worker_release hands back a job still listed.
enum worker_drop_t
{
    WORKER_DROP_NOT_RUN = 0, // never began
    WORKER_DROP_RAN,         // ended, not taken
    WORKER_DROP_ABANDONED,   // still running past the limit: freed later by its thread
};

struct worker_hooks_t
{
    // On a worker thread: the job's work, with the worker's pool. While the
    // job runs, the fields it works on are the thread's alone.
    void (*run)(void* user, workerjob_t* job, bufferpool_t& pool);
    // Any thread: frees the job and what it holds (blocks back to the pool).
    // The worker calls it for every job worker_release hands back, and on its
    // own thread for an abandoned one, once that job has ended.
    void (*free)(void* user, workerjob_t* job, bufferpool_t& pool);
    // Given to both; it must outlive the threads (a thread may be abandoned).
    void* user;
};

struct worker_options_t
{
    const char* name; // the threads' name; the text must outlive them (a literal)
    // 0: one thread for each processor this process may run on; never more,
    // unless exact_threads is set.
    u32 threads;
    // Exactly `threads` threads (at least one), even more than the processors:
    // for jobs that must run side by side whatever the machine (a test that
    // holds several at once).
    bool exact_threads;
    // The threads' nice value (THREAD_NICE_*); never below the one they
    // inherit, and 0 keeps that.
    int nice;
    // The pool's bound in bytes, and the smallest and largest block it keeps
    // (0 for largest means the bound); a bound of 0 keeps nothing.
    u64 pool_bytes;
    u64 pool_smallest;
    u64 pool_largest;
    // How long worker_release waits for the threads; 0 means THREAD_STOP_LIMIT_MS.
    u64 stop_limit_ms;
    worker_hooks_t hooks;
};

struct worker_shared_t; // the owner's and the threads'

struct worker_t
{
    worker_shared_t* shared; // null before initialise and after release
};

// --- lifecycle ---------------------------------------------------------------------------------
// The processors this process may run on (a pinned program has fewer than
// the machine), at least one.
u32 worker_default_threads();
// The shared record, with its pool; no thread starts yet. False (logged)
// when it cannot be made; the record stays released. A worker initialised
// already is released first.
bool worker_initialise(worker_t& worker, const worker_options_t& options);
bool worker_is_initialised(const worker_t& worker);
// The limit of the next worker_release (0 means THREAD_STOP_LIMIT_MS).
void worker_set_stop_limit(worker_t& worker, u64 milliseconds);
// From now on no job begins and the threads end once the jobs running have;
// returns how many run. Nothing waits here.
u32 worker_stop(worker_t& worker);
// Stops the worker, waits for its threads up to the stop limit (one limit
// for all of them), then hands every job still listed to drop on the calling
// thread, in order, with how it ends, and frees each one (the free hook)
// except those abandoned, which their threads free. drop runs under the
// worker's lock and must not call the worker: it lets go of what the job
// holds of the owner's (an abandoned job's thread may still read the rest).
// The pool is released. Safe twice and on a zeroed record; drop may be null.
void worker_release(worker_t& worker, void (*drop)(void* user, workerjob_t* job, worker_drop_t how), void* user);

// --- jobs (the owner's thread) -------------------------------------------------------------------
// Lists the job at the end, ready to run or waiting (worker_ready,
// worker_finish), starting the threads with the first work. False (logged
// when no thread starts; the caller keeps the job) for a released or stopped
// worker.
bool worker_add(worker_t& worker, workerjob_t* job, bool ready);
// A waiting job may now run, or ends without running (done).
void worker_ready(worker_t& worker, workerjob_t* job);
void worker_finish(worker_t& worker, workerjob_t* job);
// The first listed job not begun (waiting or queued) that match accepts,
// held back (waiting) so that no thread begins it until worker_ready or
// worker_finish; null when there is none. match runs under the worker's lock.
workerjob_t* worker_hold(worker_t& worker, bool (*match)(const workerjob_t* job, void* user), void* user);
// Every listed job not done that match accepts is cancelled (see
// workerjob_t). match runs under the worker's lock.
void worker_cancel_if(worker_t& worker, bool (*match)(const workerjob_t* job, void* user), void* user);
// The first listed job when it has ended (done, or cancelled before it
// began), off the list: the caller owns it. Null otherwise.
workerjob_t* worker_take_finished(worker_t& worker);
// Jobs listed.
u64 worker_count(const worker_t& worker);

// --- the pool --------------------------------------------------------------------------------
// Null for a released worker. The pool lasts until worker_release; a thread
// running then gives its blocks back into the released pool, which frees them.
bufferpool_t* worker_pool(worker_t& worker);
// One block of that capacity made by a thread before its next job, so that
// the owner's next take finds it. One want per key (not 0) at a time; false
// when that key's want is not made yet, or when the pool would not keep the
// block beside the blocks already wanted.
bool worker_want_block(worker_t& worker, u64 capacity, u64 key);
// Wants not made yet.
u64 worker_num_wanted(const worker_t& worker);
// While no job waits, blocks of that capacity are made one at a time until
// the pool holds `limit` bytes (or would not keep the next one). Replaces a
// drain asked before.
void worker_stock_blocks(worker_t& worker, u64 capacity, u64 limit);
// While no job waits, a thread frees the pool's blocks and, with trim, gives
// the heap's free memory back to the system (heap_trim). Replaces a stock
// asked before.
void worker_drain_blocks(worker_t& worker, bool trim);

// --- diagnostics -----------------------------------------------------------------------------
// Threads of any worker abandoned by a release (whatever they were doing: a
// job, or the pool's blocks) that have not yet made their last use of the
// heap: none means no abandoned thread touches the heap again.
u64 worker_num_abandoned();
} // namespace orvo
