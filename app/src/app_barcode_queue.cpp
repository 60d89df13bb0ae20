// The scanner's workers and their shared list: one lock over the job
// states and the list, a condition the workers sleep on, and each worker's
// own grey buffer. The interface thread polls the list on its tick.
#include "app/app_barcode_queue.h"

#include "app/app_barcode.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_image.h"

#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace orvo
{
// A buffer a worker is to make for a camera's frames.
struct barcode_want_t
{
    std::string camera;
    pixelformat_t format;
    i32 width;
    i32 height;
    bool making; // a worker makes it; the camera asks for no other meanwhile
};

struct barcode_queue_t
{
    std::mutex lock;
    std::condition_variable work; // a job became ready, or the workers stop
    std::deque<barcode_job_t*> jobs; // in the order asked
    bool stopping = false;
    barcode_scan_hook_t hook = nullptr;
    void* hook_user = nullptr;
    std::vector<thread_t*> workers;
    // Picture jobs finished, kept with their pixel storage: a fresh buffer
    // costs a page fault every 4 KiB, which for live view's frames would
    // cost the interface thread more than the copy itself.
    std::vector<barcode_job_t*> spare;
    // Cameras whose frame found no spare buffer: a worker makes one, touched
    // page by page, so that the camera's next frame finds it ready.
    std::vector<barcode_want_t> wants;
    // Fresh picture memory the interface thread made since its last tick.
    u64 fresh_bytes = 0;
};

namespace
{
// The workers' nice value: the interface thread (0) weighs ten times more.
const int BARCODE_WORKER_NICE = 10;
// Spare picture jobs kept: a live-view frame of every camera of a large rig.
const size_t BARCODE_SPARE_JOBS = 64;
// Fresh memory for live-view frames the interface thread may make in one
// tick: some 3 ms of page faults on a busy machine. Larger frames go only
// into buffers kept or made by the workers: a rig's cameras starting live
// view together would otherwise fault in a frame buffer each within one
// tick (16 frames of 1024 x 680: about 100 ms, and a single one up to 30 ms
// while a worker faults in its own).
const u64 BARCODE_FRESH_BYTES = 1u << 20;

// Thumbnails from the smallest, then the full picture; the first hit ends it.
bool scan_photo(const image_t& image, pixelbuffer_t& grey, barcode_job_t& job)
{
    const i32 thumbnails = image.num_thumbnails < IMAGE_NUM_THUMBNAILS ? image.num_thumbnails : IMAGE_NUM_THUMBNAILS;
    for (i32 i = 0; i < thumbnails; ++i)
        if (barcode_find(image.thumbnails[i].picture, grey, job.text, job.milliseconds))
            return true;
    return barcode_find(image.picture.picture, grey, job.text, job.milliseconds);
}

barcode_job_t* next_ready(barcode_queue_t& queue)
{
    for (barcode_job_t* job : queue.jobs)
        if (job->state == BARCODE_JOB_QUEUED && !job->cancelled)
            return job;
    return nullptr;
}

barcode_want_t* next_want(barcode_queue_t& queue)
{
    for (barcode_want_t& want : queue.wants)
        if (!want.making)
            return &want;
    return nullptr;
}

barcode_job_t* new_job();

// On a worker, with the lock held on entry and on return: a spare picture
// job with storage for the wanted frame, every page of it touched here
// rather than by the interface thread's copy.
void make_spare(barcode_queue_t& queue, barcode_want_t& wanted, std::unique_lock<std::mutex>& held)
{
    wanted.making = true;
    const barcode_want_t want = wanted;
    held.unlock();
    barcode_job_t* job = new_job();
    if (job && pixelbuffer_allocate(job->pixels, want.format, want.width, want.height))
    {
        std::memset(job->pixels.data, 0, job->pixels.size);
    }
    else
    {
        barcodequeue_free_job(job);
        job = nullptr;
    }
    held.lock();
    for (size_t i = 0; i < queue.wants.size(); ++i)
        if (queue.wants[i].camera == want.camera)
        {
            queue.wants.erase(queue.wants.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    if (job && queue.spare.size() < BARCODE_SPARE_JOBS)
        queue.spare.push_back(job);
    else
        barcodequeue_free_job(job);
}

void worker(void* user)
{
    // Below the interface, "LOAD" and the other threads: scans take the
    // processors only when nothing else wants them, so a worker for every
    // processor costs the tick nothing and leaves none idle while a shot is
    // scanned.
    thread_raise_own_nice(BARCODE_WORKER_NICE);
    barcode_queue_t& queue = *static_cast<barcode_queue_t*>(user);
    pixelbuffer_t grey;
    std::memset(&grey, 0, sizeof(grey));
    std::unique_lock<std::mutex> held(queue.lock);
    for (;;)
    {
        barcode_job_t* job = nullptr;
        barcode_want_t* want = nullptr;
        // Buffers before scans: a few milliseconds that let every frame
        // after be handed over without a page fault.
        queue.work.wait(held, [&] {
            return queue.stopping || (want = next_want(queue)) != nullptr || (job = next_ready(queue)) != nullptr;
        });
        if (queue.stopping)
            break;
        if (want)
        {
            make_spare(queue, *want, held);
            continue;
        }
        job->state = BARCODE_JOB_RUNNING;
        const barcode_scan_hook_t hook = queue.hook;
        void* hook_user = queue.hook_user;
        held.unlock();
        if (hook)
            hook(hook_user, job);
        // Only this worker touches a running job's pictures and results.
        job->hit = job->photo   ? job->image && scan_photo(*job->image, grey, *job)
                   : job->image ? barcode_find(job->image->picture.picture, grey, job->text, job->milliseconds)
                                : barcode_find(job->pixels, grey, job->text, job->milliseconds);
        held.lock();
        job->state = BARCODE_JOB_DONE;
    }
    held.unlock();
    pixelbuffer_release(grey);
}

barcode_job_t* new_job()
{
    barcode_job_t* job = new (std::nothrow) barcode_job_t;
    if (!job)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to allocate a barcode scan");
        return nullptr;
    }
    std::memset(static_cast<void*>(job), 0, sizeof(*job));
    stringbuffer_initialise(job->camera);
    stringbuffer_initialise(job->text);
    job->request = -1;
    return job;
}

// A packed copy of the picture, reusing the job's buffer when it is large enough.
bool copy_picture(const pixelbuffer_t& from, pixelbuffer_t& to)
{
    if (!pixelbuffer_allocate(to, from.format, from.width, from.height))
        return false;
    const u64 row = static_cast<u64>(from.width) * pixelformat_bytes_per_pixel(from.format);
    const u64 stride = static_cast<u64>(from.row_length) * pixelformat_bytes_per_pixel(from.format);
    for (i32 y = 0; y < from.height; ++y)
        std::memcpy(to.data + row * static_cast<u64>(y), from.data + stride * static_cast<u64>(y), row);
    return true;
}
} // namespace

u32 barcodequeue_default_workers()
{
    cpu_set_t set;
    u32 usable = get_num_cpu();
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        usable = static_cast<u32>(CPU_COUNT(&set));
    return usable > 0 ? usable : 1;
}

barcode_queue_t* barcodequeue_create(u32 workers)
{
    barcode_queue_t* queue = new (std::nothrow) barcode_queue_t;
    if (!queue)
        return nullptr;
    const u32 wanted = workers ? workers : barcodequeue_default_workers();
    for (u32 i = 0; i < wanted; ++i)
    {
        thread_t* thread = new (std::nothrow) thread_t;
        if (!thread)
            break;
        thread_initialise(*thread);
        thread_set(*thread, worker, queue, string_make("SCAN"));
        if (!thread_run(*thread))
        {
            delete thread;
            break;
        }
        queue->workers.push_back(thread);
    }
    if (queue->workers.empty())
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to start the barcode scanner's workers");
        barcodequeue_destroy(queue, nullptr);
        return nullptr;
    }
    return queue;
}

void barcodequeue_destroy(barcode_queue_t* queue, void (*drop)(barcode_job_t* job))
{
    if (!queue)
        return;
    u32 running = 0;
    {
        std::lock_guard<std::mutex> held(queue->lock);
        queue->stopping = true;
        for (const barcode_job_t* job : queue->jobs)
            running += job->state == BARCODE_JOB_RUNNING ? 1 : 0;
    }
    queue->work.notify_all();
    // A running zbar call cannot be cut short, and it reads a picture that
    // the image service frees when its thread stops: each worker is waited
    // for. No scan starts once stopping is set, so the wait is at most one
    // scan (seconds for a large photo with fine texture), said once.
    if (running > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Waiting for %u barcode scan(s) under way to end", running);
    for (thread_t* thread : queue->workers)
    {
        thread_wait(*thread, nullptr, nullptr);
        thread_release(*thread);
        delete thread;
    }
    for (barcode_job_t* job : queue->jobs)
    {
        job->cancelled = true;
        if (drop)
            drop(job);
        barcodequeue_free_job(job);
    }
    for (barcode_job_t* job : queue->spare)
        barcodequeue_free_job(job);
    delete queue;
}

void barcodequeue_set_hook(barcode_queue_t* queue, barcode_scan_hook_t hook, void* user)
{
    std::lock_guard<std::mutex> held(queue->lock);
    queue->hook = hook;
    queue->hook_user = user;
}

barcode_job_t* barcodequeue_add_photo(barcode_queue_t* queue, gridphoto_t* photo, i32 request)
{
    barcode_job_t* job = new_job();
    if (!job)
        return nullptr;
    job->photo = photo;
    job->request = request;
    job->state = BARCODE_JOB_LOADING;
    std::lock_guard<std::mutex> held(queue->lock);
    queue->jobs.push_back(job);
    return job;
}

bool barcodequeue_deliver(barcode_queue_t* queue, i32 request, image_t* image)
{
    {
        std::lock_guard<std::mutex> held(queue->lock);
        barcode_job_t* found = nullptr;
        for (barcode_job_t* job : queue->jobs)
            if (job->request == request && job->state == BARCODE_JOB_LOADING)
            {
                found = job;
                break;
            }
        if (!found)
            return false;
        found->image = image;
        found->state = image ? BARCODE_JOB_QUEUED : BARCODE_JOB_DONE;
    }
    queue->work.notify_one();
    return true;
}

namespace
{
bool holds(const pixelbuffer_t& buffer, u64 bytes)
{
    return buffer.owns && buffer.data && buffer.capacity >= bytes;
}

// Under the lock: a spare picture job whose storage holds the bytes, taken
// off the spare list; null when there is none.
barcode_job_t* take_spare(barcode_queue_t& queue, u64 bytes)
{
    for (size_t i = 0; i < queue.spare.size(); ++i)
        if (holds(queue.spare[i]->pixels, bytes))
        {
            barcode_job_t* job = queue.spare[i];
            queue.spare[i] = queue.spare.back();
            queue.spare.pop_back();
            return job;
        }
    return nullptr;
}

// Under the lock: whether the interface thread may make the bytes of fresh
// picture memory in this tick; counted when it may. A display's picture
// always may: it is scanned because the operator asked.
bool may_make(barcode_queue_t& queue, u64 bytes, bool frame)
{
    if (frame && queue.fresh_bytes + bytes > BARCODE_FRESH_BYTES)
        return false;
    queue.fresh_bytes += bytes;
    return true;
}

// Under the lock: the camera's next frame is to find a buffer made by a
// worker. One want a camera at a time.
void want_buffer(barcode_queue_t& queue, const string_t& camera, const pixelbuffer_t& pixels)
{
    for (const barcode_want_t& want : queue.wants)
        if (want.camera.size() == camera.length && std::memcmp(want.camera.data(), camera.str, camera.length) == 0)
            return;
    queue.wants.push_back({std::string(camera.str, camera.length), pixels.format, pixels.width, pixels.height, false});
}

// Under the lock: the camera's frame that waits for a worker, if any.
barcode_job_t* waiting_frame(barcode_queue_t& queue, const string_t& camera)
{
    for (barcode_job_t* job : queue.jobs)
        if (job->frame && job->state == BARCODE_JOB_QUEUED && !job->cancelled && string_equal(job->camera, camera))
            return job;
    return nullptr;
}

// Under the lock: the storage for a newer frame of the camera whose frame
// waits, the waiting job's own whenever it is large enough. False when the
// frame is to be left out (a buffer is wanted).
bool room_in_waiting(barcode_queue_t& queue, barcode_job_t& job, const string_t& camera, const pixelbuffer_t& pixels,
                     u64 bytes)
{
    if (holds(job.pixels, bytes))
        return true;
    if (barcode_job_t* spare = take_spare(queue, bytes))
    {
        std::swap(job.pixels, spare->pixels);
        queue.spare.push_back(spare);
        return true;
    }
    if (may_make(queue, bytes, true))
        return true;
    want_buffer(queue, camera, pixels);
    return false;
}
} // namespace

bool barcodequeue_add_picture(barcode_queue_t* queue, const pixelbuffer_t& pixels, const string_t* camera)
{
    const u64 bytes = pixelbuffer_compute_size(pixels.format, pixels.width, pixels.height);
    barcode_job_t* job = nullptr;
    {
        std::lock_guard<std::mutex> held(queue->lock);
        if (camera)
            if (barcode_job_t* waiting = waiting_frame(*queue, *camera))
            {
                // The newer frame takes the waiting one's place and turn.
                if (!room_in_waiting(*queue, *waiting, *camera, pixels, bytes))
                {
                    queue->work.notify_one();
                    return false;
                }
                return copy_picture(pixels, waiting->pixels);
            }
        job = take_spare(*queue, bytes);
        if (!job && !may_make(*queue, bytes, camera != nullptr))
        {
            // Left out: the same code is in the camera's next frame, which
            // finds the buffer a worker makes meanwhile.
            want_buffer(*queue, *camera, pixels);
            queue->work.notify_one();
            return false;
        }
    }
    if (!job)
        job = new_job();
    if (!job)
        return false;
    job->frame = camera != nullptr;
    if (!copy_picture(pixels, job->pixels) || (camera && !stringbuffer_set(job->camera, *camera)))
    {
        barcodequeue_free_job(job);
        return false;
    }
    job->state = BARCODE_JOB_QUEUED;
    {
        std::lock_guard<std::mutex> held(queue->lock);
        queue->jobs.push_back(job);
    }
    queue->work.notify_one();
    return true;
}

void barcodequeue_tick(barcode_queue_t* queue)
{
    std::lock_guard<std::mutex> held(queue->lock);
    queue->fresh_bytes = 0;
}

barcode_job_t* barcodequeue_take_finished(barcode_queue_t* queue)
{
    std::lock_guard<std::mutex> held(queue->lock);
    if (queue->jobs.empty())
        return nullptr;
    barcode_job_t* job = queue->jobs.front();
    const bool finished = job->state == BARCODE_JOB_DONE || (job->cancelled && job->state != BARCODE_JOB_RUNNING);
    if (!finished)
        return nullptr;
    queue->jobs.pop_front();
    return job;
}

void barcodequeue_cancel_if(barcode_queue_t* queue, bool (*gone)(const gridphoto_t* photo))
{
    std::lock_guard<std::mutex> held(queue->lock);
    for (barcode_job_t* job : queue->jobs)
        if (job->photo && !job->cancelled && gone(job->photo))
            job->cancelled = true;
}

u64 barcodequeue_count(barcode_queue_t* queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> held(queue->lock);
    return queue->jobs.size();
}

u64 barcodequeue_buffers_wanted(barcode_queue_t* queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> held(queue->lock);
    return queue->wants.size();
}

void barcodequeue_recycle(barcode_queue_t* queue, barcode_job_t* job)
{
    if (!job)
        return;
    if (job->photo || !job->pixels.owns)
    {
        barcodequeue_free_job(job);
        return;
    }
    // Everything but the pixel storage back to a new job's values.
    pixelbuffer_t pixels = job->pixels;
    stringbuffer_t camera = job->camera;
    stringbuffer_t text = job->text;
    std::memset(static_cast<void*>(job), 0, sizeof(*job));
    job->pixels = pixels;
    job->camera = camera;
    job->text = text;
    job->request = -1;
    stringbuffer_clear(job->camera);
    stringbuffer_clear(job->text);
    {
        std::lock_guard<std::mutex> held(queue->lock);
        if (queue->spare.size() < BARCODE_SPARE_JOBS)
        {
            queue->spare.push_back(job);
            return;
        }
    }
    barcodequeue_free_job(job);
}

void barcodequeue_free_job(barcode_job_t* job)
{
    if (!job)
        return;
    pixelbuffer_release(job->pixels);
    stringbuffer_release(job->camera);
    stringbuffer_release(job->text);
    delete job;
}
} // namespace orvo
