// The device's side of a download: creating and destroying tasks, and the
// steps a task goes through under its device's lock (fetching through the
// vendor, checking the bytes against the announced size, acknowledging,
// deleting the camera's copy once the photo is saved, handing it back to the
// camera layer). Where and when each step runs is the context's (mtp_context.cpp).
#include "orvo/camera/mtp_download.h"

#include "orvo/camera/mtp_context.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_log.h"

#include <new>

#include <sys/stat.h>

namespace orvo
{
namespace
{
const char* const g_state_names[] = {"queued",   "downloading", "downloaded", "acknowledged", "saved",
                                     "finished", "released",    "held",       "retrying"};

const char* object_name(const mtp_downloadtask_t& task)
{
    return task.object.filename.length ? task.object.filename.str : "";
}

const char* device_serial(const mtp_device_t& device)
{
    return device.deviceinfo.serial_number.length ? device.deviceinfo.serial_number.str : "";
}

// The bytes that arrived: in the buffer, or in the streamed file.
bool received_size(const mtp_downloadtask_t& task, u64& size)
{
    if (!task.written_to_file)
    {
        size = task.transfer_buffer ? task.transfer_buffer->length : 0;
        return true;
    }
    // By its handle: its folder may have been moved or removed meanwhile.
    struct stat info;
    if (task.partial_fd < 0 || fstat(task.partial_fd, &info) != 0)
        return false;
    size = static_cast<u64>(info.st_size);
    return true;
}

// A JPEG cut before its end marker: the marker walk runs off the bytes.
// Bytes behind the end marker (a second picture, vendor data) are no sign of
// a cut; and a walk that ends at the last byte proves nothing either, since a
// transfer cut right after a first embedded picture looks the same. Only
// objects of unknown size come here, and those are never streamed.
bool jpeg_cut_short(const mtp_downloadtask_t& task, u64 received)
{
    memory_t bytes = {task.transfer_buffer ? task.transfer_buffer->data : nullptr, received};
    return !task.written_to_file && bytes.data && image_compute_format(bytes) == IMAGEFORMAT_JPEG &&
           image_compute_payload(bytes) == 0;
}

// What the camera sent must be the whole object. With a known size the bytes
// must be exactly that many: a short object (a transfer cut off, a camera
// that gave up) saved as if whole would be deleted from the camera as if safe.
// Without one, a JPEG that stops before its end fails; the rest is saved, and
// is whole only when the transport saw the data end where the camera's own
// framing said it would; otherwise the camera keeps its copy.
bool check_received(mtp_device_t& device, mtp_downloadtask_t& task)
{
    task.whole = false;
    u64 received = 0;
    if (!received_size(task, received))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to download, file missing: %s", object_name(task));
        return false;
    }
    if (received == 0)
    {
        // mtp_device_read has counted the zero-length read.
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to download, empty object: %s", object_name(task));
        return false;
    }
    if (task.size == 0)
    {
        if (jpeg_cut_short(task, received))
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                       "Failed to download, JPEG cut short: %llu bytes of an object of unknown size - %s - %s",
                       static_cast<unsigned long long>(received), device_serial(device), object_name(task));
            return false;
        }
        // The transport saw the data end where the camera said it ends:
        // nothing was cut, so the camera may let go of its copy.
        if (task.end_seen)
        {
            task.whole = true;
            return true;
        }
        if (task.delete_after_download || task.memory_only)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                       "Keeping photo on camera: its size is not announced, so %llu bytes cannot be shown whole - %s - %s",
                       static_cast<unsigned long long>(received), device_serial(device), object_name(task));
        return true;
    }
    if (received == task.size)
    {
        task.whole = true;
        return true;
    }
    ++device.size_mismatch_reads;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
               "Camera download size mismatch: %llu (expected %llu) - %s - %s",
               static_cast<unsigned long long>(received), static_cast<unsigned long long>(task.size),
               device_serial(device), object_name(task));
    return false;
}

bool listed(const mtp_device_t& device, mtp_command_t operation)
{
    return mtp_deviceinfo_is_supported(device.deviceinfo, operation);
}

// Whether the camera lists ObjectSize among the object properties of the format.
bool lists_object_size(const mtp_device_t& device, u32 format)
{
    const mtp_deviceinfo_t& info = device.deviceinfo;
    if (!listed(device, MTP_COMMAND_GetObjectPropValue))
        return false;
    for (u64 i = 0; i < info.capture_formats.count && i < info.object_properties.count; ++i)
    {
        if (info.capture_formats.data[i] != format)
            continue;
        const vector_t<u16>& codes = info.object_properties.data[i];
        for (u64 k = 0; k < codes.count; ++k)
            if (codes.data[k] == MTP_PROPERTY_ObjectSize)
                return true;
    }
    return false;
}

// The object's size: ObjectInfo's 32-bit field when it states one (0 and
// 0xFFFFFFFF do not: some cameras leave it 0, and it holds 0xFFFFFFFF from
// 4 GiB up), else the 64-bit ObjectSize property where the camera lists it.
// 0 when unknown.
u64 object_size(mtp_device_t& device, mtp_downloadtask_t& task)
{
    const u32 announced = task.object.size;
    if (announced != 0 && announced != MTP_OBJECT_SIZE_UNKNOWN)
        return announced;
    if (!task.transfer_buffer || !lists_object_size(device, task.object.format))
        return 0;
    mtp_buffer_t& buffer = *task.transfer_buffer;
    const u32 parameters[2] = {task.object.handle, MTP_PROPERTY_ObjectSize};
    u64 size = 0;
    u64 cursor = 0;
    if (!mtp_device_read(device, buffer, MTP_COMMAND_GetObjectPropValue, parameters, 2) ||
        !mtp_buffer_extract(buffer, cursor, size))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to read the size of object: %s - %s",
                   device_serial(device), object_name(task));
        size = 0;
    }
    mtp_buffer_clear(buffer);
    return size;
}

bool same_date(const datetime_t& a, const datetime_t& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.microsecond == b.microsecond;
}

// Streamed into its file: a movie or a large object of known size, when the
// vendor streams and the task may. Offsets past 4 GiB need the 64-bit read.
bool wants_file(const mtp_device_t& device, const mtp_downloadtask_t& task)
{
    if (!device.hooks.download_file || task.memory_only || task.size == 0)
        return false;
    if (!mtp_format_is_video(device.protocol, task.object.format) && task.size <= MTP_DOWNLOAD_FILE_THRESHOLD)
        return false;
    return task.size <= 0xFFFFFFFFull || listed(device, MTP_COMMAND_GetPartialObject64);
}
} // namespace

bool mtp_object_in_camera_memory(const mtp_objectinfo_t& object)
{
    return object.protocol == MTP_PROTOCOL_CANON && object.handle != 0 && object.storage_id == 0;
}

const char* mtp_downloadstate_to_cstr(i32 state)
{
    return state >= 0 && state <= MTP_DOWNLOAD_RETRY ? g_state_names[state] : "unknown";
}

mtp_downloadtask_t* mtp_downloadtask_create(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only,
                                            void* photo)
{
    void* memory = heap_alloc(sizeof(mtp_downloadtask_t), alignof(mtp_downloadtask_t), ORVO_HEAP_TAG);
    if (!memory)
        return nullptr;
    mtp_downloadtask_t* task = new (memory) mtp_downloadtask_t();
    task->state = MTP_DOWNLOAD_QUEUED;
    task->photo = photo;
    task->memory_only = memory_only;
    task->written_to_file = false;
    task->success = false;
    task->delete_after_download = device.delete_after_download;
    task->rate = 0.0f;
    task->device = &device;
    task->transfer_buffer = nullptr;
    task->partial_fd = -1;
    task->partial_folder_fd = -1;
    task->file_write_failed = false;
    task->file_fallback = false;
    task->file_failed = false;
    task->name_subfolders = false;
    task->folders_left_out = false;
    task->size = 0;
    task->whole = false;
    task->end_seen = false;
    mtp_buffer_initialise(task->held);
    task->retry_at = 0;
    task->save_attempts = 0;
    task->last_attempt = false;
    task->released = false;
    task->download_failures = 0;
    task->not_saved_said = false;
    task->final_try = false;
    task->last_response = MTP_RESPONSE_OK;
    mtp_objectinfo_initialise(task->object, device.protocol, object.handle);
    filename_initialise(task->target);
    stringbuffer_initialise(task->hash);
    stringbuffer_initialise(task->file_type);
    stringbuffer_initialise(task->photo_name);
    stringbuffer_initialise(task->download_folder);
    stringbuffer_initialise(task->fallback_folder);
    stringbuffer_initialise(task->partial);
    stringbuffer_initialise(task->saved_copy);
    stringbuffer_initialise(task->fallback_cause);
    stringbuffer_initialise(task->refused_folder);
    if (!mtp_objectinfo_copy(task->object, object))
    {
        mtp_downloadtask_destroy(task);
        return nullptr;
    }
    return task;
}

void mtp_downloadtask_destroy(mtp_downloadtask_t* task)
{
    if (!task)
        return;
    // A streamed download that was never published is not a photo.
    mtp_photofile_remove_partial(*task);
    mtp_objectinfo_release(task->object);
    filename_release(task->target);
    stringbuffer_release(task->hash);
    stringbuffer_release(task->file_type);
    stringbuffer_release(task->photo_name);
    stringbuffer_release(task->download_folder);
    stringbuffer_release(task->fallback_folder);
    stringbuffer_release(task->partial);
    stringbuffer_release(task->saved_copy);
    stringbuffer_release(task->fallback_cause);
    stringbuffer_release(task->refused_folder);
    mtp_buffer_release(task->held);
    task->~mtp_downloadtask_t();
    heap_free(task, ORVO_HEAP_TAG);
}

bool mtp_device_download(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo)
{
    mtp_device_lock(device);
    bool queued = mtp_device_download_locked(device, object, memory_only, photo);
    mtp_device_unlock(device);
    return queued;
}

bool mtp_device_try_download(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo,
                             bool& busy, bool one_try)
{
    busy = !mtp_device_try_lock(device);
    if (busy)
        return false;
    bool queued = mtp_device_download_locked(device, object, memory_only, photo, one_try);
    mtp_device_unlock(device);
    return queued;
}

bool mtp_device_download_locked(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo,
                                bool one_try)
{
    if (!device.registered || !device.context || device.disconnecting.load(std::memory_order_acquire))
        return false;
    // A photo in the camera's memory is released only by a memory-only task,
    // whether the camera's request or the user's asks for it.
    memory_only = memory_only || mtp_object_in_camera_memory(object);
    mtp_downloadtask_t* task = mtp_downloadtask_create(device, object, memory_only, photo);
    if (!task)
        return false;
    task->final_try = one_try;
    if (device.callbacks.prepare_download)
        device.callbacks.prepare_download(*task, device.callbacks.user);
    ++device.pending_downloads;
    mtp_device_set_changed(device, MTP_CHANGE_DOWNLOADS);
    return mtp_context_async_download(*device.context, task);
}

bool mtp_device_execute_download_locked(mtp_device_t& device, mtp_downloadtask_t& task)
{
    bool ok = false;
    task.size = object_size(device, task);
    task.whole = false;
    task.end_seen = false;
    if (wants_file(device, task))
    {
        ok = device.hooks.download_file(device, task);
        // The disk of the download folder failed under the stream: the camera
        // still holds the object, so take it again into the fallback folder,
        // as a photo held in memory is saved there.
        if (!ok && task.written_to_file && task.file_write_failed && !task.file_fallback)
        {
            mtp_photofile_remove_partial(task);
            task.file_fallback = true;
            ok = device.hooks.download_file(device, task);
        }
    }
    else if (device.hooks.download)
        ok = device.hooks.download(device, task);
    task.last_response = device.last_response;
    ok = ok && check_received(device, task);
    if (!ok && task.written_to_file)
        mtp_photofile_remove_partial(task);
    return ok;
}

bool mtp_device_execute_download(mtp_device_t& device, mtp_downloadtask_t& task)
{
    mtp_device_lock(device);
    bool ok = mtp_device_execute_download_locked(device, task);
    mtp_device_unlock(device);
    return ok;
}

void mtp_device_acknowledge_download_locked(mtp_device_t& device, mtp_downloadtask_t& task)
{
    if (device.hooks.acknowledge_download)
        device.hooks.acknowledge_download(device, task);
    if (task.success)
        device.download_rate = task.rate;
    else
        // A photo fetched again and again from the camera's memory says so once.
        // An unplugged camera's download is said by the camera layer, with
        // the camera's removal; one that no folder took, by its save.
        log_writef(task.download_failures == 0 && !mtp_device_is_gone(device) && !task.not_saved_said
                       ? LOGLEVEL_ERROR
                       : LOGLEVEL_VERBOSE,
                   LOGMODULE_CAMERA, "Failed to download: %s", object_name(task));
    if (device.pending_downloads > 0)
        --device.pending_downloads;
    mtp_device_set_changed(device, MTP_CHANGE_DOWNLOADS);
}

void mtp_device_acknowledge_download(mtp_device_t& device, mtp_downloadtask_t& task)
{
    mtp_device_lock(device);
    mtp_device_acknowledge_download_locked(device, task);
    mtp_device_unlock(device);
}

bool mtp_device_save_download(mtp_device_t& device, mtp_downloadtask_t& task)
{
    (void)device;
    if (task.success)
        task.success = mtp_save_photo(task);
    return task.success;
}

void mtp_device_finish_download_locked(mtp_device_t& device, mtp_downloadtask_t& task)
{
    // Only a photo that is saved, synced and checked, of which every byte
    // arrived, may leave the camera.
    if (task.success && task.whole)
    {
        if (task.delete_after_download)
            mtp_device_delete_locked(device, task.object);
        if (device.hooks.release_download)
            device.hooks.release_download(device, task);
    }
    if (device.callbacks.download_finished)
        device.callbacks.download_finished(task, device.callbacks.user);
}

void mtp_device_finish_download(mtp_device_t& device, mtp_downloadtask_t& task)
{
    mtp_device_lock(device);
    mtp_device_finish_download_locked(device, task);
    mtp_device_unlock(device);
}

void mtp_device_drop_download_locked(mtp_device_t& device, mtp_downloadtask_t& task)
{
    task.success = false;
    if (task.state != MTP_DOWNLOAD_RETRY && device.pending_downloads > 0)
        --device.pending_downloads;
    mtp_device_set_changed(device, MTP_CHANGE_DOWNLOADS);
    if (device.callbacks.download_finished)
        device.callbacks.download_finished(task, device.callbacks.user);
}

mtp_objectcheck_t mtp_device_try_check_object(mtp_device_t& device, const mtp_objectinfo_t& object)
{
    if (!mtp_device_try_lock(device))
        return MTP_OBJECT_BUSY;
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    u32 handle = object.handle;
    mtp_objectinfo_t now;
    mtp_objectinfo_initialise(now, device.protocol, handle);
    u64 cursor = 0;
    const bool read = mtp_device_read(device, buffer, MTP_COMMAND_GetObjectInfo, &handle, 1) &&
                      mtp_objectinfo_parse(now, buffer, cursor);
    const mtp_response_t response = device.last_response;
    mtp_buffer_clear(buffer);
    mtp_device_unlock(device);

    const char* name = object.filename.length ? object.filename.str : "";
    mtp_objectcheck_t result = MTP_OBJECT_CHANGED;
    if (!read)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo not downloaded, its camera no longer describes its object: %s - %08x - %s (0x%04X)", name,
                   handle, device_serial(device), static_cast<unsigned>(response));
    else if (now.size != object.size || !string_equal(now.filename, object.filename) ||
             !same_date(now.capture_date, object.capture_date))
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo not downloaded, its camera holds another object under its handle: %s - %08x - %s "
                   "(now %s, %u bytes)",
                   name, handle, device_serial(device), now.filename.length ? now.filename.str : "", now.size);
    else
        result = MTP_OBJECT_SAME;
    mtp_objectinfo_release(now);
    return result;
}

u64 mtp_download_retry_wait_ms(u32 attempts)
{
    u64 wait = MTP_DOWNLOAD_SAVE_RETRY_MS;
    for (u32 i = 1; i < attempts && wait < MTP_DOWNLOAD_SAVE_RETRY_LONGEST_MS; ++i)
        wait *= 2;
    return wait < MTP_DOWNLOAD_SAVE_RETRY_LONGEST_MS ? wait : MTP_DOWNLOAD_SAVE_RETRY_LONGEST_MS;
}

void mtp_device_poll_download(mtp_device_t& device)
{
    // Busy with another transfer: its own acknowledgement polls it again.
    if (!mtp_device_try_lock(device))
        return;
    if (device.hooks.poll)
        device.hooks.poll(device);
    mtp_device_unlock(device);
}
} // namespace orvo
