/*
 * Counts each device's poll hook runs while still calling the hook it displaced, and records the
 * download callbacks tests look at. Process-wide maps keyed by the device's address hold the
 * counts and the displaced polls. A single global pointer names the live DownloadRecorder, which
 * the static prepare and finish callbacks look up because they receive only the camera as user
 * data. queue_download does what an ObjectAdded handler does: under the device lock it reads
 * GetObjectInfo, parses it and creates the task.
 */
#include "support/ptpsim/ptpsim_download_helpers.h"

#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_log.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace ptpsim
{
namespace
{
// Guards the three globals below. It is never held while the vendor poll runs or while a
// recorder's own m_mutex is taken.
std::mutex g_mutex;
std::map<const orvo::mtp_device_t*, int> g_polls;
std::map<const orvo::mtp_device_t*, void (*)(orvo::mtp_device_t&)> g_vendor_polls;
DownloadRecorder* g_recorder = nullptr;

std::string text_of(const orvo::string_t& text)
{
    return text.length ? std::string(text.str, text.length) : std::string();
}

// Counts first, then calls the displaced poll outside g_mutex. For a device never installed,
// operator[] inserts a null entry, so nothing is called.
void hook_poll(orvo::mtp_device_t& device)
{
    void (*vendor)(orvo::mtp_device_t&) = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_polls[&device];
        vendor = g_vendor_polls[&device];
    }
    if (vendor)
        vendor(device);
}
} // namespace

// Holds the device lock so the engine cannot run the poll hook while it is being swapped. The
// comparison with hook_poll keeps a second install from storing hook_poll as its own vendor poll,
// which would make it call itself forever. Every install resets the count to zero.
void install_poll_counter(orvo::mtp_device_t& device)
{
    orvo::mtp_device_lock(device);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_polls[&device] = 0;
        if (device.hooks.poll != hook_poll)
            g_vendor_polls[&device] = device.hooks.poll;
    }
    device.hooks.poll = hook_poll;
    orvo::mtp_device_unlock(device);
}

// Returns 0 for a device that never had install_poll_counter.
int poll_count(const orvo::mtp_device_t& device)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_polls.find(&device);
    return it == g_polls.end() ? 0 : it->second;
}

// If the read or the parse fails, no task is created, but the ObjectInfo is still released and the
// device unlocked. The handle is set after parsing, so the task always carries the handle that was
// asked for.
bool queue_download(orvo::mtp_device_t& device, uint32_t handle, bool memory_only, void* photo)
{
    orvo::mtp_device_lock(device);
    orvo::mtp_buffer_t& buffer = orvo::mtp_device_transfer_buffer(device);
    orvo::mtp_objectinfo_t object;
    orvo::mtp_objectinfo_initialise(object, device.protocol, handle);
    orvo::u64 cursor = 0;
    orvo::u32 parameter = handle;
    bool queued = orvo::mtp_device_read(device, buffer, orvo::MTP_COMMAND_GetObjectInfo, &parameter, 1) &&
                  orvo::mtp_objectinfo_parse(object, buffer, cursor);
    object.handle = handle;
    queued = queued && orvo::mtp_device_download_locked(device, object, memory_only, photo);
    orvo::mtp_objectinfo_release(object);
    orvo::mtp_device_unlock(device);
    return queued;
}

// The newest recorder replaces any earlier one as the target of the static callbacks.
DownloadRecorder::DownloadRecorder()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recorder = this;
}

// Clears the global only if it still points here, so destroying an older recorder does not unhook
// a newer one.
DownloadRecorder::~DownloadRecorder()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_recorder == this)
        g_recorder = nullptr;
}

// The camera pointer is the key that find compares with the callbacks' user argument. Registering
// the same camera twice keeps both targets, and find returns the first.
orvo::mtp_device_callbacks_t DownloadRecorder::callbacks(Camera& camera, const std::string& folder,
                                                          const std::string& fallback, const std::string& file_type)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.push_back(Target{&camera, folder, fallback, file_type});
    }
    orvo::mtp_device_callbacks_t callbacks = camera.callbacks();
    callbacks.prepare_download = prepare;
    callbacks.download_finished = finish;
    return callbacks;
}

std::vector<FinishedDownload> DownloadRecorder::finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

size_t DownloadRecorder::num_finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished.size();
}

// The caller must hold m_mutex. The search is linear and returns the first match.
const DownloadRecorder::Target* DownloadRecorder::find(void* user)
{
    for (const Target& target : m_targets)
        if (target.camera == user)
            return &target;
    return nullptr;
}

// Takes the recorder pointer under g_mutex and releases it before taking the recorder's m_mutex,
// so the two locks are never held together. With no recorder or no matching target, the task keeps
// its own names and folders.
void DownloadRecorder::prepare(orvo::mtp_downloadtask_t& task, void* user)
{
    DownloadRecorder* recorder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        recorder = g_recorder;
    }
    if (!recorder)
        return;
    std::lock_guard<std::mutex> lock(recorder->m_mutex);
    const Target* target = recorder->find(user);
    if (!target)
        return;
    orvo::stringbuffer_set(task.photo_name, task.object.filename);
    orvo::stringbuffer_set(task.download_folder, target->folder);
    orvo::stringbuffer_set(task.fallback_folder, target->fallback);
    orvo::stringbuffer_set(task.file_type, target->file_type);
}

// Builds the record without the recorder's lock and takes m_mutex only to append it. The user
// argument must be a Camera, and the target path is kept only for a successful task.
void DownloadRecorder::finish(const orvo::mtp_downloadtask_t& task, void* user)
{
    DownloadRecorder* recorder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        recorder = g_recorder;
    }
    if (!recorder)
        return;
    FinishedDownload record;
    record.handle = task.object.handle;
    record.photo = task.photo;
    record.success = task.success;
    record.written_to_file = task.written_to_file;
    record.target = task.success ? text_of(task.target.path) : std::string();
    record.name = text_of(task.photo_name);
    record.hash = text_of(task.hash);
    record.fallback_cause = text_of(task.fallback_cause);
    record.refused_folder = text_of(task.refused_folder);
    record.rate = task.rate;
    record.state = task.state;
    record.pending = task.device ? task.device->pending_downloads : 0;
    record.on_camera = static_cast<Camera*>(user)->has_object(task.object.handle);
    record.device = task.device;
    std::lock_guard<std::mutex> lock(recorder->m_mutex);
    recorder->m_finished.push_back(record);
}
} // namespace ptpsim
