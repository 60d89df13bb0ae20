// The saving of received copies on a thread of its own ("SAVE"), as the
// camera layer saves its downloads off the interface thread: the chunks
// kept as they arrived are joined, the copy is hashed, checked against the
// owner's hash, written to a temporary file, synced and published under the
// first free name of the photo folder. The interface thread hands the
// chunks over and, on a later tick, applies the result (the photo's state,
// its file, photo_saved and the announcement); nothing is marked saved
// before its bytes are on disk, and the result honours what happened to the
// photo meanwhile (deleted: the copy goes; renamed: the copy follows).
#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_transfer.h"
#include "grid_transfer_internal.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include <sys/stat.h>

namespace orvo
{
namespace
{
struct save_job_t
{
    // Set by the interface thread before the job is listed.
    gridphoto_t* photo; // one counted reference; null once the stop gave up on the job
    gridphoto_received_t received; // joined into bytes by the worker
    stringbuffer_t name;        // the photo's computed name when the save began
    stringbuffer_t remote_hash; // the owner's, when it gave one
    stringbuffer_t folder;      // the photo folder option then
    // Written by the worker; read after done is seen under the lock.
    memorybuffer_t bytes; // the copy joined; freed by the worker once saved
    u64 size;
    bool started; // set under the lock
    bool checked; // hashed, and the owner's hash when it gave one
    bool saved;
    stringbuffer_t hash;
    stringbuffer_t final_name;
    filename_t target;
    u64 device; // of the file published at target
    u64 inode;
    i64 changed_ns; // its change time: an inode number freed is soon given to a new file
    bool done;
};

void free_job(save_job_t* job)
{
    if (job->photo)
        object_remove_reference(&job->photo->header);
    gridphoto_received_release(job->received);
    memorybuffer_release(job->bytes);
    stringbuffer_release(job->name);
    stringbuffer_release(job->remote_hash);
    stringbuffer_release(job->folder);
    stringbuffer_release(job->hash);
    stringbuffer_release(job->final_name);
    filename_release(job->target);
    delete job;
}

// The work itself; any thread. Logs its failures, naming the photo.
bool save(save_job_t& job)
{
    const char* name = job.name.str;
    if (!gridphoto_received_join(job.received, job.bytes))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to join the received chunks of photo: %s", name);
        return false;
    }
    const memory_t bytes = memorybuffer_view(job.bytes);
    if (!mtp_compute_hash(job.hash, job.name, bytes))
        return false;
    if (!string_is_empty(job.remote_hash) && !string_equal(job.hash, job.remote_hash))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer hash mismatch: %s - %s vs %s", name,
                   job.hash.str, job.remote_hash.str);
        return false;
    }
    job.checked = true;
    // The name is checked here, before anything is written; the save then
    // takes the first free numbered name atomically, and what it saved is
    // checked once more.
    dirname_t folder;
    dirname_initialise(folder);
    bool saved = gridtransfer::photo_folder(job.folder, name, folder) &&
                 gridtransfer::resolve_in_photo_folder(job.name, folder, true, job.final_name, job.target) &&
                 stringbuffer_set(job.final_name, job.name) &&
                 mtp_save_unique(folder.path, empty_str, job.final_name, bytes, job.target);
    // The folder may only now exist, and its normal form follow.
    if (saved && !(dirname_set(folder, job.folder) && gridtransfer::inside(job.target, folder)))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo saved outside the photo folder, removed: %s",
                   job.target.path.str);
        file_delete(job.target.path);
        saved = false;
    }
    dirname_release(folder);
    struct stat info;
    if (saved && lstat(job.target.path.str, &info) == 0)
    {
        job.device = static_cast<u64>(info.st_dev);
        job.inode = static_cast<u64>(info.st_ino);
        job.changed_ns = static_cast<i64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    }
    return saved;
}
} // namespace

namespace
{
// The one saving thread of the grid (a single record, as the grid is),
// started with the first save and stopped by grid_release.
struct saver_t
{
    std::mutex lock;
    std::condition_variable work;
    std::deque<save_job_t*> jobs; // in the order handed over; the worker takes the first not done
    bool stopping = false;
    // The pool of received blocks: fill it with blocks of this size when not
    // 0, up to stock_limit bytes, or free what it holds when drain is set;
    // between the saves.
    u64 stock = 0;
    u64 stock_limit = 0;
    bool drain = false;
    // The stop gave up waiting: the worker frees the saver and its jobs as it
    // ends. Until then the stop frees them once the worker has ended.
    bool abandoned = false;
    bool ended = false;
    thread_t thread;
};
saver_t* g_saver = nullptr;
// Savers a stop gave up waiting for, whose thread has not ended yet.
std::atomic<u64> g_abandoned{0};

save_job_t* next_unsaved(saver_t& saver)
{
    for (save_job_t* job : saver.jobs)
        if (!job->done)
            return job;
    return nullptr;
}

// Frees every job left and the saver itself; its thread has ended or has
// been let go.
void free_saver(saver_t* saver)
{
    for (save_job_t* job : saver->jobs)
        free_job(job);
    delete saver;
}

// Stocking the pool gives way to a save handed over, and to the stop.
bool save_waiting(void* user)
{
    saver_t& saver = *static_cast<saver_t*>(user);
    std::lock_guard<std::mutex> held(saver.lock);
    return saver.stopping || next_unsaved(saver) != nullptr;
}

// The pool's upkeep asked for, outside the lock.
void tend_pool(saver_t& saver, std::unique_lock<std::mutex>& held)
{
    const u64 stock = saver.stock;
    const u64 limit = saver.stock_limit;
    const bool drain = saver.drain;
    saver.stock = 0;
    saver.drain = false;
    held.unlock();
    if (drain)
        gridphoto_block_pool_release();
    else
        gridphoto_block_pool_stock(stock, limit, save_waiting, &saver);
    held.lock();
}

void saver_main(void* user)
{
    saver_t& saver = *static_cast<saver_t*>(user);
    thread_raise_own_nice(GRID_TRANSFER_SAVE_THREAD_NICE);
    std::unique_lock<std::mutex> held(saver.lock);
    for (;;)
    {
        save_job_t* job = nullptr;
        saver.work.wait(held, [&] {
            return saver.stopping || (job = next_unsaved(saver)) != nullptr || saver.stock != 0 || saver.drain;
        });
        if (saver.stopping)
            break;
        if (!job)
        {
            tend_pool(saver, held);
            continue;
        }
        job->started = true;
        held.unlock();
        const bool saved = save(*job);
        // Freed here: unmapping a large copy takes long enough to hold a tick.
        job->size = job->bytes.num_bytes;
        memorybuffer_release(job->bytes);
        held.lock();
        job->saved = saved;
        job->done = true;
    }
    saver.ended = true;
    if (!saver.abandoned)
        return;
    held.unlock();
    free_saver(&saver);
    g_abandoned.fetch_sub(1, std::memory_order_release);
}

saver_t* saver_of_grid()
{
    if (g_saver)
        return g_saver;
    saver_t* saver = new (std::nothrow) saver_t;
    if (!saver)
        return nullptr;
    thread_initialise(saver->thread);
    thread_set(saver->thread, saver_main, saver, string_make("SAVE"));
    if (!thread_run(saver->thread))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to start the thread that saves received photos");
        delete saver;
        return nullptr;
    }
    g_saver = saver;
    return saver;
}

// Whether the file at the save's name is still the one it published: the
// user may have deleted it meanwhile, and another save taken the name.
bool still_published(const save_job_t& job)
{
    struct stat info;
    return job.saved && lstat(job.target.path.str, &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<u64>(info.st_dev) == job.device && static_cast<u64>(info.st_ino) == job.inode &&
           static_cast<i64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec == job.changed_ns;
}

// The photo was deleted while its copy was saved (by its owner, or here
// before the copy had a file): the copy goes, and nobody is told of a photo
// that is no more.
void discard(save_job_t& job)
{
    gridphoto_t* photo = job.photo;
    if (still_published(job))
        file_delete(job.target.path);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo deleted while its copy was saved, copy discarded: %s",
               job.name.str);
    photo->is_local = false;
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_NONE);
}

// The photo was renamed while its copy was saved (by its owner, or here):
// the copy takes the name it has now, or the next free one. A name that is
// not one file of the folder, or a copy no longer at its name, stays where
// it is.
void follow_rename(save_job_t& job)
{
    const stringbuffer_t& now = job.photo->computed_name;
    if (string_equal(now, job.name) || string_equal(now, job.final_name))
        return;
    stringbuffer_t name;
    filename_t target;
    stringbuffer_initialise(name);
    filename_initialise(target);
    const bool moved = gridtransfer_is_safe_name(now) && still_published(job) && stringbuffer_set(name, now) &&
                       mtp_move_unique(job.target.path, job.target.dir.path, empty_str, name, target) &&
                       gridtransfer::inside(target, job.target.dir);
    if (moved)
    {
        stringbuffer_move(name, job.final_name);
        filename_move(target, job.target);
    }
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo renamed while its copy was saved, kept as: %s",
                   job.target.path.str);
    stringbuffer_release(name);
    filename_release(target);
}

// The save's outcome on the photo: what finish did at once before saves
// left the interface thread, with what happened to the photo meanwhile.
void apply(save_job_t& job)
{
    gridphoto_t* photo = job.photo;
    // Cancelled or sent back to pending meanwhile: nothing more to do.
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_SAVING)
        return;
    if (photo->transfer_discard || photo->location == GRIDPHOTO_LOCATION_DELETED)
    {
        discard(job);
        return;
    }
    if (job.saved)
    {
        follow_rename(job);
        photo->is_local = true;
        photo->filesize = job.size;
        photo->transfer_state = GRIDPHOTO_TRANSFER_COMPLETE;
        stringbuffer_move(job.hash, photo->hash);
        stringbuffer_set(photo->computed_name, job.final_name);
        filename_move(job.target, photo->local_file);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo saved locally as: %s", photo->local_file.path.str);
        grid_notify_photo_saved(photo);
    }
    else if (!job.checked)
    {
        // Not the owner's file: nothing was written, nothing to announce.
        gridtransfer::fail(photo);
        return;
    }
    else
    {
        photo->is_local = false;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to save locally: %s", gridtransfer::name_of(photo));
        gridtransfer::fail(photo);
    }
    gridtask_photo_updated(photo);
}
} // namespace

bool gridtransfer::save_copy(gridphoto_t* photo)
{
    saver_t* saver = saver_of_grid();
    save_job_t* job = saver ? new (std::nothrow) save_job_t : nullptr;
    if (!job)
        return false;
    std::memset(static_cast<void*>(job), 0, sizeof(*job));
    memorybuffer_initialise(job->bytes);
    stringbuffer_initialise(job->name);
    stringbuffer_initialise(job->remote_hash);
    stringbuffer_initialise(job->folder);
    stringbuffer_initialise(job->hash);
    stringbuffer_initialise(job->final_name);
    filename_initialise(job->target);
    if (!stringbuffer_set(job->name, photo->computed_name) || !stringbuffer_set(job->remote_hash, photo->remote_hash) ||
        !stringbuffer_set(job->folder, grid.options.photo_path))
    {
        free_job(job);
        return false;
    }
    // The received chunks move to the job: the photo holds none while saving.
    std::swap(job->received, photo->transfer_data);
    photo->transfer_discard = false;
    object_add_reference(&photo->header);
    job->photo = photo;
    photo->transfer_state = GRIDPHOTO_TRANSFER_SAVING;
    {
        std::lock_guard<std::mutex> held(saver->lock);
        saver->jobs.push_back(job);
    }
    saver->work.notify_one();
    return true;
}

namespace
{
// The blocks of a chunk that the running pulls still need, in bytes, up to
// the pool's limit: a pull of a few small photos writes no more ahead than
// they bring. Walked at most a few times a tick (a tick takes
// GRID_TRANSFER_TICK_BYTES), as the tick walks the queue.
u64 blocks_to_come()
{
    const u64 chunk = gridtransfer::chunk_size();
    u64 bytes = 0;
    for (u64 i = 0; i < grid.transfer_queue.count && bytes < GRIDPHOTO_BLOCK_POOL_BYTES; ++i)
    {
        const gridphoto_t* photo = grid.transfer_queue.data[i];
        const u64 received = photo->transfer_data.num_bytes;
        if (photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING || photo->filesize <= received)
            continue;
        bytes += (photo->filesize - received + chunk - 1) / chunk * chunk;
    }
    return bytes < GRIDPHOTO_BLOCK_POOL_BYTES ? bytes : GRIDPHOTO_BLOCK_POOL_BYTES;
}
} // namespace

void gridtransfer::tend_block_pool(bool drain)
{
    u64 limit = 0;
    if (!drain)
    {
        const u64 pooled = gridphoto_block_pool_bytes();
        if (pooled >= GRIDPHOTO_BLOCK_POOL_BYTES / 2)
            return;
        limit = blocks_to_come();
        if (pooled + gridtransfer::chunk_size() > limit)
            return;
    }
    if (drain && !g_saver)
        return; // nothing was ever pooled by a pull since the saving thread stopped
    saver_t* saver = saver_of_grid();
    if (!saver)
        return;
    {
        std::lock_guard<std::mutex> held(saver->lock);
        saver->drain = drain;
        saver->stock = drain ? 0 : gridtransfer::chunk_size();
        saver->stock_limit = limit;
    }
    saver->work.notify_one();
}

void gridtransfer::apply_saves()
{
    saver_t* saver = g_saver;
    if (!saver)
        return;
    for (;;)
    {
        save_job_t* job = nullptr;
        {
            std::lock_guard<std::mutex> held(saver->lock);
            if (saver->jobs.empty() || !saver->jobs.front()->done)
                return;
            job = saver->jobs.front();
            saver->jobs.pop_front();
        }
        apply(*job);
        free_job(job);
    }
}

u64 gridtransfer_num_saving()
{
    saver_t* saver = g_saver;
    if (!saver)
        return 0;
    std::lock_guard<std::mutex> held(saver->lock);
    return saver->jobs.size();
}

void gridtransfer_stop_saves(u64 limit_ms)
{
    saver_t* saver = g_saver;
    if (!saver)
        return;
    g_saver = nullptr;
    // The saves not begun are dropped: their copies are not on disk, and
    // their photos are pulled again when next offered. The one running is
    // finished, so that no file is left half-written.
    int dropped = 0;
    {
        std::lock_guard<std::mutex> held(saver->lock);
        saver->stopping = true;
        for (auto it = saver->jobs.begin(); it != saver->jobs.end();)
        {
            save_job_t* job = *it;
            if (job->started)
            {
                ++it;
                continue;
            }
            ++dropped;
            if (job->photo->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
                job->photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
            free_job(job);
            it = saver->jobs.erase(it);
        }
    }
    saver->work.notify_all();
    if (dropped > 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Left %d received photos unsaved at exit: they are pulled again when next offered", dropped);
    const bool ended = thread_wait(saver->thread, nullptr, nullptr, limit_ms, TIMEUNIT_MILLISECONDS);
    if (ended)
        thread_release(saver->thread);
    // None is applied: the program is leaving. A file saved whole is known
    // by its hash when the photo is next offered.
    std::unique_lock<std::mutex> held(saver->lock);
    for (save_job_t* job : saver->jobs)
    {
        if (!job->done)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                       "Received photo still being saved at exit, left to its thread: %s", job->name.str);
        if (job->photo->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
            job->photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
        // The photo goes with the grid: the worker may outlive it.
        object_remove_reference(&job->photo->header);
        job->photo = nullptr;
    }
    if (!saver->ended)
    {
        // The worker frees everything as it ends.
        g_abandoned.fetch_add(1, std::memory_order_relaxed);
        saver->abandoned = true;
        return;
    }
    held.unlock();
    free_saver(saver);
}
u64 gridtransfer_num_abandoned_saves()
{
    return g_abandoned.load(std::memory_order_acquire);
}
} // namespace orvo
