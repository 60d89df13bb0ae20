// The scan jobs on the core worker: what each job scans, how the interface
// thread finds storage for a copy without a page fault on its tick, and the
// scan itself on a worker thread.
#include "app/app_barcode_queue.h"

#include "app/app_barcode.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_image.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace orvo
{
struct barcode_queue_t
{
    worker_t worker{};
    barcode_scan_hook_t hook = nullptr;
    void* hook_user = nullptr;
    // Fresh picture memory the interface thread made since its last tick.
    u64 fresh_bytes = 0;
    // Ticks without a scan listed, and whether one was asked since the
    // pool was last drained.
    u32 quiet_ticks = 0;
    bool used = false;
};

namespace
{
// Fresh memory for live-view frames the interface thread may make in one
// tick: some 3 ms of page faults on a busy machine. Larger frames go only
// into blocks kept or made by the workers: a rig's cameras starting live
// view together would otherwise fault in a frame buffer each within one
// tick (16 frames of 1024 x 680: about 100 ms, and a single one up to 30 ms
// while a worker faults in its own).
const u64 BARCODE_FRESH_BYTES = 1u << 20;
// Smaller blocks (a thumbnail's grey picture) cost less than keeping them.
const u64 BARCODE_POOL_SMALLEST = 64 * 1024;

barcode_job_t* job_of(workerjob_t* header)
{
    return reinterpret_cast<barcode_job_t*>(header);
}

const barcode_job_t* job_of(const workerjob_t* header)
{
    return reinterpret_cast<const barcode_job_t*>(header);
}

// On a worker: the first code in the picture, its grey copy in a block of
// the pool that fits it, else in a new one (a packed grey picture is scanned
// in place). A block too small goes back for a smaller picture.
bool find(const pixelbuffer_t& picture, bufferpool_t& pool, memorybuffer_t& grey, barcode_job_t& job)
{
    const u64 bytes = static_cast<u64>(picture.width > 0 ? picture.width : 0) *
                      static_cast<u64>(picture.height > 0 ? picture.height : 0);
    const bool in_place = picture.format == PIXELFORMAT_L8 && picture.row_length == picture.width;
    if (!in_place && grey.capacity < bytes)
    {
        bufferpool_give(pool, grey);
        bufferpool_take(pool, bytes, 2 * bytes, grey);
    }
    return barcode_find(picture, grey, job.text, job.milliseconds);
}

// Thumbnails from the smallest, then the full picture; the first hit ends it.
bool scan_photo(const image_t& image, bufferpool_t& pool, memorybuffer_t& grey, barcode_job_t& job)
{
    const i32 thumbnails = image.num_thumbnails < IMAGE_NUM_THUMBNAILS ? image.num_thumbnails : IMAGE_NUM_THUMBNAILS;
    for (i32 i = 0; i < thumbnails; ++i)
        if (find(image.thumbnails[i].picture, pool, grey, job))
            return true;
    return find(image.picture.picture, pool, grey, job);
}

void run(void*, workerjob_t* header, bufferpool_t& pool)
{
    barcode_job_t& job = *job_of(header);
    if (job.hook)
        job.hook(job.hook_user, &job);
    memorybuffer_t grey;
    memorybuffer_initialise(grey);
    job.hit = job.image ? (job.thumbnails ? scan_photo(*job.image, pool, grey, job)
                                          : find(job.image->picture.picture, pool, grey, job))
                        : find(job.pixels, pool, grey, job);
    bufferpool_give(pool, grey);
    // The picture goes here, off the tick: once the image service has let
    // go of it too, the last reference frees tens of megabytes, which on
    // the interface thread would take one tick's time unmapping them.
    job.decoded = job.image != nullptr;
    image_remove_reference(job.image);
    job.image = nullptr;
}

void free_job(void*, workerjob_t* header, bufferpool_t& pool)
{
    barcode_job_t* job = job_of(header);
    if (!job)
        return;
    image_remove_reference(job->image);
    bufferpool_give(pool, job->storage);
    stringbuffer_release(job->camera);
    stringbuffer_release(job->text);
    delete job;
}

barcode_job_t* new_job(const barcode_queue_t& queue)
{
    barcode_job_t* job = new (std::nothrow) barcode_job_t;
    if (!job)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to allocate a barcode scan");
        return nullptr;
    }
    std::memset(static_cast<void*>(job), 0, sizeof(*job));
    memorybuffer_initialise(job->storage);
    stringbuffer_initialise(job->camera);
    stringbuffer_initialise(job->text);
    job->request = -1;
    job->hook = queue.hook;
    job->hook_user = queue.hook_user;
    return job;
}

// A packed copy of the picture into the job's storage, grown when it is too
// small. False when it cannot grow (logged by the heap).
bool copy_picture(const pixelbuffer_t& from, barcode_job_t& job)
{
    const u64 bpp = pixelformat_bytes_per_pixel(from.format);
    const u64 row = static_cast<u64>(from.width) * bpp;
    const u64 stride = static_cast<u64>(from.row_length) * bpp;
    u8* to = nullptr;
    if (!memorybuffer_lock(job.storage, row * static_cast<u64>(from.height), to))
        return false;
    for (i32 y = 0; y < from.height; ++y)
        std::memcpy(to + row * static_cast<u64>(y), from.data + stride * static_cast<u64>(y), row);
    memorybuffer_unlock(job.storage, row * static_cast<u64>(from.height));
    job.pixels = pixelbuffer_view(from.format, from.width, from.height, from.width, to);
    return true;
}

// Whether the interface thread may make the bytes of fresh picture memory in
// this tick; counted when it may. A display's picture always may: it is
// scanned because the operator asked.
bool may_make(barcode_queue_t& queue, u64 bytes, bool frame)
{
    if (frame && queue.fresh_bytes + bytes > BARCODE_FRESH_BYTES)
        return false;
    queue.fresh_bytes += bytes;
    return true;
}

// Storage for the bytes in the job: its own when large enough, else a block
// of the pool (its own given back), else fresh storage when the tick may
// make it (made by the copy). False for a frame left out: the camera's next
// frame is to find a block a worker makes meanwhile, one a camera at a time.
bool room(barcode_queue_t& queue, barcode_job_t& job, u64 bytes, const string_t* camera)
{
    if (job.storage.capacity >= bytes)
        return true;
    memorybuffer_t block;
    memorybuffer_initialise(block);
    bufferpool_t* pool = worker_pool(queue.worker);
    if (pool && bufferpool_take(*pool, bytes, 2 * bytes, block))
    {
        bufferpool_give(*pool, job.storage);
        job.storage = block;
        return true;
    }
    if (may_make(queue, bytes, camera != nullptr))
        return true;
    const u64 key = std::hash<std::string_view>{}(std::string_view(camera->str, camera->length));
    worker_want_block(queue.worker, bytes, key ? key : 1);
    return false;
}

struct frame_of_t
{
    const string_t* camera;
};

bool waiting_frame(const workerjob_t* header, void* user)
{
    const barcode_job_t* job = job_of(header);
    return job->frame && !header->cancelled && string_equal(job->camera, *static_cast<frame_of_t*>(user)->camera);
}

bool loading_request(const workerjob_t* header, void* user)
{
    const barcode_job_t* job = job_of(header);
    return job->loading && job->request == *static_cast<const i32*>(user);
}

struct gone_t
{
    bool (*gone)(const gridphoto_t* photo);
};

bool photo_gone(const workerjob_t* header, void* user)
{
    const barcode_job_t* job = job_of(header);
    return job->photo && static_cast<gone_t*>(user)->gone(job->photo);
}

struct drop_t
{
    void (*drop)(barcode_job_t* job);
};

void drop_listed(void* user, workerjob_t* header, worker_drop_t)
{
    const drop_t& drop = *static_cast<drop_t*>(user);
    if (drop.drop)
        drop.drop(job_of(header));
}
} // namespace

barcode_queue_t* barcodequeue_create(u32 workers)
{
    barcode_queue_t* queue = new (std::nothrow) barcode_queue_t;
    if (!queue)
        return nullptr;
    worker_options_t options{};
    options.name = "SCAN";
    options.threads = workers;
    options.exact_threads = workers != 0;
    // Below the interface, "LOAD" and the other threads: scans take the
    // processors only when nothing else wants them, so a worker for every
    // processor costs the tick nothing and leaves none idle while a shot is
    // scanned.
    options.nice = THREAD_NICE_IDLE;
    options.pool_bytes = BARCODE_POOL_BYTES;
    options.pool_smallest = BARCODE_POOL_SMALLEST;
    options.pool_largest = BARCODE_POOL_LARGEST;
    options.hooks = worker_hooks_t{run, free_job, nullptr};
    if (!worker_initialise(queue->worker, options))
    {
        delete queue;
        return nullptr;
    }
    return queue;
}

void barcodequeue_destroy(barcode_queue_t* queue, void (*drop)(barcode_job_t* job))
{
    if (!queue)
        return;
    // A running zbar call cannot be cut short. No scan starts once the
    // worker stops, so the wait is at most the scans running (seconds for a
    // large photo with fine texture), said once; one past the threads' stop
    // limit is left to its thread, which holds its picture.
    const u32 running = worker_stop(queue->worker);
    if (running > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Waiting for %u barcode scan(s) under way to end", running);
    drop_t dropping{drop};
    worker_release(queue->worker, drop_listed, &dropping);
    delete queue;
}

void barcodequeue_set_hook(barcode_queue_t* queue, barcode_scan_hook_t hook, void* user)
{
    queue->hook = hook;
    queue->hook_user = user;
}

void barcodequeue_set_stop_limit(barcode_queue_t* queue, u64 milliseconds)
{
    worker_set_stop_limit(queue->worker, milliseconds);
}

barcode_job_t* barcodequeue_add_photo(barcode_queue_t* queue, gridphoto_t* photo, i32 request)
{
    barcode_job_t* job = new_job(*queue);
    if (!job)
        return nullptr;
    job->photo = photo;
    job->thumbnails = photo != nullptr;
    job->request = request;
    job->loading = true;
    if (!worker_add(queue->worker, &job->header, false))
    {
        job->photo = nullptr; // the caller's reference
        free_job(nullptr, &job->header, *worker_pool(queue->worker));
        return nullptr;
    }
    queue->used = true;
    return job;
}

bool barcodequeue_deliver(barcode_queue_t* queue, i32 request, image_t* image)
{
    barcode_job_t* job = job_of(worker_hold(queue->worker, loading_request, &request));
    if (!job)
        return false;
    job->loading = false;
    if (!image)
    {
        worker_finish(queue->worker, &job->header);
        return true;
    }
    image_add_reference(image);
    job->image = image;
    worker_ready(queue->worker, &job->header);
    return true;
}

bool barcodequeue_add_picture(barcode_queue_t* queue, const pixelbuffer_t& pixels, const string_t* camera)
{
    const u64 bytes = pixelbuffer_compute_size(pixels.format, pixels.width, pixels.height);
    if (camera)
    {
        frame_of_t of{camera};
        if (barcode_job_t* waiting = job_of(worker_hold(queue->worker, waiting_frame, &of)))
        {
            // The newer frame takes the waiting one's place and turn; left
            // out, the waiting one keeps it.
            const bool taken = room(*queue, *waiting, bytes, camera) && copy_picture(pixels, *waiting);
            worker_ready(queue->worker, &waiting->header);
            return taken;
        }
    }
    barcode_job_t* job = new_job(*queue);
    if (!job)
        return false;
    job->frame = camera != nullptr;
    if (!room(*queue, *job, bytes, camera) || (camera && !stringbuffer_set(job->camera, *camera)) ||
        !copy_picture(pixels, *job) || !worker_add(queue->worker, &job->header, true))
    {
        free_job(nullptr, &job->header, *worker_pool(queue->worker));
        return false;
    }
    queue->used = true;
    return true;
}

void barcodequeue_tick(barcode_queue_t* queue)
{
    queue->fresh_bytes = 0;
    if (worker_count(queue->worker) > 0)
    {
        queue->quiet_ticks = 0;
        return;
    }
    if (queue->used && ++queue->quiet_ticks >= BARCODE_QUIET_TICKS)
    {
        worker_drain_blocks(queue->worker, true);
        queue->used = false;
        queue->quiet_ticks = 0;
    }
}

barcode_job_t* barcodequeue_take_finished(barcode_queue_t* queue)
{
    return job_of(worker_take_finished(queue->worker));
}

void barcodequeue_cancel_if(barcode_queue_t* queue, bool (*gone)(const gridphoto_t* photo))
{
    gone_t test{gone};
    worker_cancel_if(queue->worker, photo_gone, &test);
}

u64 barcodequeue_count(barcode_queue_t* queue)
{
    return queue ? worker_count(queue->worker) : 0;
}

u64 barcodequeue_buffers_wanted(barcode_queue_t* queue)
{
    return queue ? worker_num_wanted(queue->worker) : 0;
}

u64 barcodequeue_pool_bytes(barcode_queue_t* queue)
{
    bufferpool_t* pool = queue ? worker_pool(queue->worker) : nullptr;
    return pool ? bufferpool_bytes(*pool) : 0;
}

void barcodequeue_free_job(barcode_queue_t* queue, barcode_job_t* job)
{
    bufferpool_t* pool = worker_pool(queue->worker);
    if (!job || !pool)
        return;
    free_job(nullptr, &job->header, *pool);
}
} // namespace orvo
