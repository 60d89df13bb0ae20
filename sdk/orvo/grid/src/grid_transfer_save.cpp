// The saving of received copies on the grid's worker ("SAVE", one thread,
// core_worker.h), as the camera layer saves its downloads off the interface
// thread: the chunks kept as they arrived are joined, the copy is hashed,
// checked against the owner's hash, written to a temporary file, synced and
// published under the first free name of the photo folder. The interface
// thread hands the chunks over and, on a later tick, applies the result (the
// photo's state, its file, photo_saved and the announcement); nothing is
// marked saved before its bytes are on disk, and the result honours what
// happened to the photo meanwhile (deleted: the copy goes; renamed: the copy
// follows). The copy's file name is this computer's own affair (a numbered
// name when another file has the photo's): the photo's name stays its
// owner's word. The worker's pool holds the received blocks, which it writes
// ahead of a pull and frees after it.
#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_worker.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_transfer.h"
#include "grid_transfer_internal.h"

#include <cstring>
#include <new>

#include <sys/stat.h>

namespace orvo
{
namespace
{
struct save_job_t
{
    workerjob_t header; // the worker's
    // Set by the interface thread before the job is listed.
    gridphoto_t* photo; // one counted reference, the interface thread's; null once a stop let go of it
    gridphoto_received_t received; // joined into bytes by the worker
    stringbuffer_t name;        // the photo's computed name when the save began
    stringbuffer_t remote_hash; // the owner's, when it gave one
    stringbuffer_t folder;      // the photo folder option then
    // Written by the worker while the job runs; read once it is taken.
    memorybuffer_t bytes; // the copy joined; freed by the worker once saved
    u64 size;
    bool checked; // hashed, and the owner's hash when it gave one
    bool saved;
    stringbuffer_t hash;
    stringbuffer_t final_name;
    filename_t target;
    u64 device; // of the file published at target
    u64 inode;
    i64 changed_ns; // its change time: an inode number freed is soon given to a new file
};

save_job_t* job_of(workerjob_t* header)
{
    return reinterpret_cast<save_job_t*>(header);
}

// A copy saved in the photo folder itself: its sub folders would take the
// path past the system's limit. Any thread.
void say_folders_left_out(const char* name, const filename_t& target)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
               "Photo copy saved without its sub folders, the photo folder is too deep for them: %s - as: %s", name,
               target.path.str);
}

// The work itself; any thread. Logs its failures, naming the photo.
bool save(save_job_t& job, bufferpool_t& pool)
{
    const char* name = job.name.str;
    if (!gridphoto_received_join(job.received, job.bytes, &pool))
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
    bool folders_left_out = false;
    bool saved = gridtransfer::photo_folder(job.folder, name, folder) &&
                 gridtransfer::resolve_in_photo_folder(job.name, folder, true, job.final_name, job.target) &&
                 stringbuffer_set(job.final_name, job.name) &&
                 mtp_save_unique(folder.path, empty_str, job.final_name, bytes, job.target, nullptr, true,
                                 &folders_left_out);
    // Said here, once for the copy: the checks before it leave the sub
    // folders out alike, without a word.
    if (saved && folders_left_out)
        say_folders_left_out(name, job.target);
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

// The worker's hooks. Run: the save, on the worker.
void run(void*, workerjob_t* header, bufferpool_t& pool)
{
    save_job_t& job = *job_of(header);
    const bool saved = save(job, pool);
    // Freed here: unmapping a large copy takes long enough to hold a tick.
    job.size = job.bytes.num_bytes;
    memorybuffer_release(job.bytes);
    job.saved = saved;
}

// Any thread: the photo's reference is gone by now (applied, or dropped by
// the stop on the interface thread).
void free_job(void*, workerjob_t* header, bufferpool_t& pool)
{
    save_job_t* job = job_of(header);
    gridphoto_received_release(job->received, &pool);
    memorybuffer_release(job->bytes);
    stringbuffer_release(job->name);
    stringbuffer_release(job->remote_hash);
    stringbuffer_release(job->folder);
    stringbuffer_release(job->hash);
    stringbuffer_release(job->final_name);
    filename_release(job->target);
    delete job;
}

// The grid's saving worker, made with the first pull or save; its thread
// starts with the first save or block written ahead. Null when it cannot be
// made (logged).
worker_t* saver()
{
    worker_t& worker = grid.transfer_saver;
    if (worker_is_initialised(worker))
        return &worker;
    worker_options_t options{};
    options.name = "SAVE";
    options.threads = 1;
    options.nice = THREAD_NICE_BEHIND_TICK;
    options.pool_bytes = GRIDPHOTO_BLOCK_POOL_BYTES;
    options.pool_smallest = GRIDPHOTO_BLOCK_POOL_SMALLEST;
    options.hooks = worker_hooks_t{run, free_job, nullptr};
    return worker_initialise(worker, options) ? &worker : nullptr;
}

// The photo lets go of its save: nothing of it is applied.
void unsaved(save_job_t& job)
{
    if (job.photo->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
        job.photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
    // The photo goes with the grid: the worker may outlive it.
    object_remove_reference(&job.photo->header);
    job.photo = nullptr;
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

// The photo was renamed by its owner while its copy was saved: the copy
// takes the name it has now, or the next free one. A name that is not one
// file of the folder, or a copy no longer at its name, stays where it is;
// the photo keeps its owner's name all the same.
void follow_rename(save_job_t& job)
{
    const stringbuffer_t& now = job.photo->computed_name;
    if (string_equal(now, job.name) || string_equal(now, job.final_name))
        return;
    stringbuffer_t name;
    filename_t target;
    dirname_t folder;
    stringbuffer_initialise(name);
    filename_initialise(target);
    dirname_initialise(folder);
    // The new name's sub folders are the photo folder's, as the copy's were.
    bool folders_left_out = false;
    const bool moved = gridtransfer_is_safe_name(now) && still_published(job) && stringbuffer_set(name, now) &&
                       dirname_set(folder, job.folder) &&
                       mtp_move_unique(job.target.path, folder.path, empty_str, name, target, true,
                                       &folders_left_out) &&
                       gridtransfer::inside(target, folder);
    dirname_release(folder);
    if (moved && folders_left_out)
        say_folders_left_out(now.str, target);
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
    worker_t* worker = saver();
    save_job_t* job = worker ? new (std::nothrow) save_job_t : nullptr;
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
    bufferpool_t& pool = *worker_pool(*worker);
    if (!stringbuffer_set(job->name, photo->computed_name) || !stringbuffer_set(job->remote_hash, photo->remote_hash) ||
        !stringbuffer_set(job->folder, grid.options.photo_path))
    {
        free_job(nullptr, &job->header, pool);
        return false;
    }
    // The received chunks move to the job: the photo holds none while saving.
    std::swap(job->received, photo->transfer_data);
    object_add_reference(&photo->header);
    job->photo = photo;
    if (!worker_add(*worker, &job->header, true))
    {
        std::swap(job->received, photo->transfer_data);
        object_remove_reference(&photo->header);
        job->photo = nullptr;
        free_job(nullptr, &job->header, pool);
        return false;
    }
    photo->transfer_discard = false;
    photo->transfer_state = GRIDPHOTO_TRANSFER_SAVING;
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

bufferpool_t* gridtransfer::block_pool()
{
    worker_t* worker = saver();
    return worker ? worker_pool(*worker) : nullptr;
}

void gridtransfer::tend_block_pool(bool drain)
{
    if (drain)
    {
        // Nothing was pooled by a pull since the saving worker went.
        if (worker_is_initialised(grid.transfer_saver))
            worker_drain_blocks(grid.transfer_saver, false);
        return;
    }
    worker_t* worker = saver();
    if (!worker)
        return;
    const u64 pooled = bufferpool_bytes(*worker_pool(*worker));
    if (pooled >= GRIDPHOTO_BLOCK_POOL_BYTES / 2)
        return;
    const u64 limit = blocks_to_come();
    if (pooled + gridtransfer::chunk_size() > limit)
        return;
    worker_stock_blocks(*worker, gridtransfer::chunk_size(), limit);
}

void gridtransfer::apply_saves()
{
    while (save_job_t* job = job_of(worker_take_finished(grid.transfer_saver)))
    {
        apply(*job);
        object_remove_reference(&job->photo->header);
        job->photo = nullptr;
        free_job(nullptr, &job->header, *worker_pool(grid.transfer_saver));
    }
}

u64 gridtransfer_num_saving()
{
    return worker_count(grid.transfer_saver);
}

namespace
{
struct stop_t
{
    int dropped; // saves not begun
};

// On the interface thread, under the worker's lock: what the stop hands
// back. None is applied: the program is leaving, and a file saved whole is
// known by its hash when the photo is next offered.
void drop(void* user, workerjob_t* header, worker_drop_t how)
{
    save_job_t& job = *job_of(header);
    if (how == WORKER_DROP_NOT_RUN)
        ++static_cast<stop_t*>(user)->dropped;
    if (how == WORKER_DROP_ABANDONED)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Received photo still being saved at exit, left to its thread: %s",
                   job.name.str);
    unsaved(job);
}
} // namespace

void gridtransfer_stop_saves(u64 limit_ms)
{
    worker_t& worker = grid.transfer_saver;
    if (!worker_is_initialised(worker))
        return;
    // The saves not begun are dropped: their copies are not on disk, and
    // their photos are pulled again when next offered. The one running is
    // finished, so that no file is left half-written.
    worker_set_stop_limit(worker, limit_ms);
    stop_t stop{0};
    worker_release(worker, drop, &stop);
    if (stop.dropped > 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Left %d received photos unsaved at exit: they are pulled again when next offered", stop.dropped);
}
} // namespace orvo
