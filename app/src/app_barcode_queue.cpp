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
#include <vector>

namespace orvo
{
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
};

namespace
{
// Spare picture jobs kept: a live-view frame of every camera of a large rig.
const size_t BARCODE_SPARE_JOBS = 64;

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

void worker(void* user)
{
    barcode_queue_t& queue = *static_cast<barcode_queue_t*>(user);
    pixelbuffer_t grey;
    std::memset(&grey, 0, sizeof(grey));
    std::unique_lock<std::mutex> held(queue.lock);
    for (;;)
    {
        barcode_job_t* job = nullptr;
        queue.work.wait(held, [&] { return queue.stopping || (job = next_ready(queue)) != nullptr; });
        if (queue.stopping)
            break;
        job->state = BARCODE_JOB_RUNNING;
        const barcode_scan_hook_t hook = queue.hook;
        void* hook_user = queue.hook_user;
        held.unlock();
        if (hook)
            hook(hook_user, job);
        // Only this worker touches a running job's pictures and results.
        job->hit = job->photo ? job->image && scan_photo(*job->image, grey, *job)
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
    return usable > 1 ? usable - 1 : 1;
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
    {
        std::lock_guard<std::mutex> held(queue->lock);
        queue->stopping = true;
    }
    queue->work.notify_all();
    // A running scan cannot be cut short, and it reads a picture that is
    // handed back only after it: each worker is waited for, however long.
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
            if (job->photo && job->request == request && job->state == BARCODE_JOB_LOADING)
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

// A spare picture job when there is one, else a new one.
barcode_job_t* picture_job(barcode_queue_t* queue)
{
    {
        std::lock_guard<std::mutex> held(queue->lock);
        if (!queue->spare.empty())
        {
            barcode_job_t* job = queue->spare.back();
            queue->spare.pop_back();
            return job;
        }
    }
    return new_job();
}

bool barcodequeue_add_picture(barcode_queue_t* queue, const pixelbuffer_t& pixels, const string_t* camera)
{
    if (camera)
    {
        std::lock_guard<std::mutex> held(queue->lock);
        for (barcode_job_t* job : queue->jobs)
            if (job->frame && job->state == BARCODE_JOB_QUEUED && !job->cancelled && string_equal(job->camera, *camera))
                return copy_picture(pixels, job->pixels);
    }
    barcode_job_t* job = picture_job(queue);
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
