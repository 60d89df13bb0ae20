// The camera processor's life and passes: construction and the options,
// initialisation of the PTP context and the drivers, one pass of the "CAMERA"
// thread, detection and the device list, the photo list and download queue,
// the serial table, and a release that ends every camera's work before
// anything a camera may still touch is freed.
#include "orvo/camera/camera_processor.h"

#include "orvo/camera/camera_handlers.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/core/core_disks.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_userfolders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvo
{
u16 CameraProcessor::BroadcastEventId = 0;
u16 CameraProcessor::BroadcastLiveviewId = 0;
bool CameraProcessor::SupportPTP = true;
const char* const CAMERA_SIMULATED_ENVIRONMENT = "LUMIVANE_SIMULATED_CAMERAS";

bool camera_simulated_requested()
{
    const char* simulated = std::getenv(CAMERA_SIMULATED_ENVIRONMENT);
    return simulated && std::strcmp(simulated, "1") == 0;
}

namespace
{
// The USB driver unless a test or the simulated cameras install another.
cameradriver_factory_t ptp_driver_factory = mic_driver_create;
camera_os_event_pump_t os_event_pump = nullptr;
void* os_event_pump_user = nullptr;

void set_text(stringbuffer_t& buffer, const char* text)
{
    stringbuffer_initialise(buffer);
    stringbuffer_set(buffer, text);
}

stringbuffer_t* option_texts(cameraoptions_t& options, u32 index)
{
    stringbuffer_t* texts[] = {&options.download_folder,     &options.fallback_folder, &options.liveview_folder,
                               &options.filename_expression, &options.validation_text, &options.text_a,
                               &options.text_u,              &options.text_z,          &options.default_storage,
                               &options.default_focus_mode,  &options.liveview_failure};
    return texts[index];
}
const u32 OPTION_NUM_TEXTS = 11;
} // namespace

void process_os_events()
{
    if (os_event_pump)
        os_event_pump(os_event_pump_user);
}

void CameraProcessor::SetPTPDriverFactory(cameradriver_factory_t factory)
{
    ptp_driver_factory = factory;
}

void CameraProcessor::SetOSEventPump(camera_os_event_pump_t pump, void* user)
{
    os_event_pump = pump;
    os_event_pump_user = user;
}

// --- construction ------------------------------------------------------------------------------------

CameraProcessor::CameraProcessor()
    : MessageProcessor(CAMERA_PROCESSOR_LOCATION, true), m_downloadQueueHead(0), m_contextInitialised(false),
      m_requestTimeout(time_compute_ticks(CAMERA_REQUEST_TIMEOUT_SECONDS, TIMEUNIT_SECONDS))
{
    BroadcastEventId = Location::GetSubscriptionId(CAMERA_EVENT_CHANNEL);
    BroadcastLiveviewId = Location::GetSubscriptionId(CAMERA_LIVEVIEW_CHANNEL);

    std::memset(&m_options, 0, sizeof(m_options));
    m_options.next_camera_id = 0;
    m_options.sequence_number = 1;
    m_options.batch_number = 1;
    m_options.liveview_limit = CAMERA_LIVEVIEW_LIMIT_GIB;
    set_text(m_options.download_folder, "");
    set_text(m_options.fallback_folder, "");
    set_text(m_options.liveview_folder, "");
    set_text(m_options.filename_expression, "LVP_[S]");
    set_text(m_options.validation_text, "");
    set_text(m_options.text_a, "Group1");
    set_text(m_options.text_u, "Custom1");
    set_text(m_options.text_z, "");
    set_text(m_options.default_storage, "Disk");
    set_text(m_options.default_focus_mode, "");
    set_text(m_options.liveview_failure, "");

    photo_validation_initialise(m_validation);
    photo_name_log_initialise(m_nameLog);
    stringbuffer_initialise(m_refusedFolder);
    stringbuffer_initialise(m_refusedDisk);
    memorybuffer_initialise(m_downloadBuffer);
    vector_initialise(m_photos, 8, false);
    vector_initialise(m_devices, 4, false);
    vector_initialise(m_retiring, 2, false);
    vector_initialise(m_drivers, 2, false);
    vector_initialise(m_storages, 4, false);
    std::memset(m_streamSlots, 0, sizeof(m_streamSlots));
    m_streamSlotsShared = false;
    m_nowhereSaid = false;
    vector_initialise(m_downloadQueue, 8, false);
    vector_initialise(m_trackers, 8, false);
    vector_initialise(m_downloadWaiters, 2, false);
    // A zeroed context is valid to release; initialise comes with the thread.
    std::memset(static_cast<void*>(&m_context), 0, sizeof(m_context));
    if (!hashtable_initialise(m_serials, CAMERA_SERIAL_BUCKETS))
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to create the camera serial table");
    std::memset(m_handlers, 0, sizeof(m_handlers));
    std::memset(m_notices, 0, sizeof(m_notices));
    camera_handlers_install(*this);
}

CameraProcessor::~CameraProcessor()
{
    // A processor that never ran its release (its thread failed to start)
    // still frees what it owns, cameras' work first.
    ProcessorRelease();
    for (u32 i = 0; i < OPTION_NUM_TEXTS; ++i)
        stringbuffer_release(*option_texts(m_options, i));
    photo_validation_release(m_validation);
    photo_name_log_release(m_nameLog);
    stringbuffer_release(m_refusedFolder);
    stringbuffer_release(m_refusedDisk);
    memorybuffer_release(m_downloadBuffer);
    vector_release(m_photos);
    vector_release(m_devices);
    vector_release(m_retiring);
    vector_release(m_drivers);
    ReleaseStorageTable();
    vector_release(m_downloadQueue);
    vector_release(m_trackers);
    vector_release(m_downloadWaiters);
    ReleaseSerialTable();
}

bool CameraProcessor::SetRequestHandler(i32 type, camerarequest_handler_t handler, camerarequest_notice_t notice)
{
    if (type < 0 || type >= CAMERAREQUEST_COUNT)
        return false;
    m_handlers[type] = handler;
    m_notices[type] = notice;
    return true;
}

camerarequest_handler_t CameraProcessor::GetRequestHandler(i32 type) const
{
    return type >= 0 && type < CAMERAREQUEST_COUNT ? m_handlers[type] : nullptr;
}

camerarequest_notice_t CameraProcessor::GetRequestNotice(i32 type) const
{
    return type >= 0 && type < CAMERAREQUEST_COUNT ? m_notices[type] : nullptr;
}

// --- initialise and release -------------------------------------------------------------------------------

bool CameraProcessor::ProcessorInitialise()
{
    if (!m_contextInitialised)
    {
        if (!mtp_context_initialise(m_context))
        {
            log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to initialise CameraProcessor");
            return false;
        }
        m_contextInitialised = true;
    }
    mtp_context_auto_sync_time(m_context, m_options.synchronise_clocks);
    mtp_context_set_download_waker(m_context, WakeForDownloads, this);
    mtp_context_set_default(m_context, MTP_CAMERAPROPERTY_STORAGEMODE, m_options.default_storage);
    mtp_context_set_default(m_context, MTP_CAMERAPROPERTY_FOCUSMODE, m_options.default_focus_mode);

    if (SupportPTP && ptp_driver_factory)
        AddDriver(ptp_driver_factory(this));
    // The simulated cameras stand in for real ones only when asked for.
    if (camera_simulated_requested())
        AddDriver(new (std::nothrow) TestDriver(this));

    for (u64 i = 0; i < m_drivers.count; ++i)
    {
        CameraDriver* driver = m_drivers.data[i];
        if (!driver->Initialise())
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to initialise driver: %s", driver->GetName().str);
            log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to initialise CameraProcessor");
            return false;
        }
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Initialised driver: %s", driver->GetName().str);
    }
    log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "CameraProcessor initialised");
    return true;
}

void CameraProcessor::ProcessorRelease()
{
    const bool anything = m_devices.count || m_photos.count || m_drivers.count || m_contextInitialised ||
                          m_trackers.count || m_retiring.count;
    if (!anything)
        return;
    process_os_events();
    if (m_contextInitialised)
        mtp_context_set_download_waker(m_context, nullptr, nullptr);

    // Every camera ends its work first: a disconnect ends the requests and
    // downloads a device still completes, and those endings read the photos
    // and the devices. Only then is anything freed.
    for (u64 i = 0; i < m_devices.count; ++i)
        m_devices.data[i]->Disconnect();
    // Devices that left the list while a transfer of theirs was in flight
    // end it now (their deletion waits for it), before the threads stop.
    DeleteRetiringDevices();
    // Stops the download threads; tasks still held are reported to the photos.
    if (m_contextInitialised)
    {
        mtp_context_release(m_context);
        m_contextInitialised = false;
    }
    while (m_devices.count)
    {
        CameraDevice* device = m_devices.data[m_devices.count - 1];
        vector_remove(m_devices, m_devices.count - 1);
        DeleteDevice(device);
    }
    DeleteRetiringDevices();
    // A request whose camera never ended its operation is still answered.
    FailTrackers();
    m_downloadQueue.count = 0;
    m_downloadQueueHead = 0;
    for (u64 i = 0; i < m_photos.count; ++i)
        delete m_photos.data[i];
    m_photos.count = 0;

    for (u64 i = 0; i < m_drivers.count; ++i)
    {
        CameraDriver* driver = m_drivers.data[i];
        driver->Release();
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Released driver: %s", driver->GetName().str);
        delete driver;
    }
    m_drivers.count = 0;
    for (u32 i = 0; i < OPTION_NUM_TEXTS; ++i)
        stringbuffer_clear(*option_texts(m_options, i));
    log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "CameraProcessor released");
}

void CameraProcessor::FailTrackers()
{
    // Every waiter's tracker is among those answered here.
    m_downloadWaiters.count = 0;
    while (m_trackers.count)
    {
        cameratracker_t* tracker = m_trackers.data[m_trackers.count - 1];
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Request never completed by its camera: %s",
                   GetRequestName(tracker->type));
        tracker->camera = nullptr;
        tracker->references = 1;
        cameratracker_decref(tracker, false, nullptr); // answers only one still owed
    }
}

// --- one pass -----------------------------------------------------------------------------------------------

void CameraProcessor::ProcessorUpdate()
{
    process_os_events();
    if (m_options.detection_pending)
    {
        m_options.detection_pending = false;
        DetectCameras();
    }
    // Downloads that ended since the last pass are acknowledged before the
    // cameras update: a camera is not updated while a download of it is
    // unacknowledged, so an event it raised meanwhile (the next photo of a
    // series) is read in this pass rather than the next.
    UpdateContext();
    EmptyDownloadQueue();
    for (u64 i = 0; i < m_devices.count; ++i)
        m_devices.data[i]->Update();
    StepRetiringDevices();
    ExpireTrackers();
    // Again after the cameras: the downloads they queued start in this pass.
    UpdateContext();
    for (u64 i = 0; i < m_drivers.count; ++i)
        m_drivers.data[i]->Update();
}

// A download thread's task waits for this thread: it is stepped at the next
// pump rather than at the next pass, so a photo is acknowledged, saved and
// announced without waiting a pass for each step.
void CameraProcessor::WakeForDownloads(void* user)
{
    static_cast<CameraProcessor*>(user)->RequestWake();
}

void CameraProcessor::ProcessorWake()
{
    UpdateContext();
}

void CameraProcessor::UpdateContext()
{
    if (!m_contextInitialised)
        return;
    const i32 flags = mtp_context_update(m_context);
    if (flags & MTP_ATTACH_ATTACHED)
        BroadcastCameraAttached();
    if (flags & MTP_ATTACH_DETACHED)
        BroadcastCameraDetached();
}

void CameraProcessor::EmptyDownloadQueue()
{
    // Devices may queue more while this runs; those wait for the next pass.
    const u64 end = m_downloadQueue.count;
    for (u64 i = m_downloadQueueHead; i < end; ++i)
    {
        CameraPhoto* photo = m_downloadQueue.data[i];
        photo->SetQueuedForDownload(false);
        // A photo has one download at a time: one under way (an automatic
        // one, or the same photo queued twice) is left to it.
        if (photo->downloaded || photo->orphaned || photo->IsDownloading())
            continue;
        CameraDevice* device = nullptr;
        if (!FindDevice(photo->owner, device))
            continue;
        if (!CanSavePhoto(photo))
            continue;
        BroadcastPhotoDownloading(photo);
        device->Download(photo);
    }
    if (end == m_downloadQueue.count)
    {
        m_downloadQueue.count = 0;
        m_downloadQueueHead = 0;
    }
    else
        m_downloadQueueHead = end;
}

bool CameraProcessor::QueueDownload(CameraPhoto* photo)
{
    if (!photo)
        return false;
    // Queued once: a second DownloadAll before the queue is emptied adds
    // nothing, and the queue counts photos.
    if (photo->IsQueuedForDownload())
        return true;
    if (!vector_insert(m_downloadQueue, photo))
        return false;
    photo->SetQueuedForDownload(true);
    return true;
}

bool CameraProcessor::CanSavePhoto(const photo_t* photo)
{
    if (m_options.download_folder.length)
        return true;
    // Said for the first photo kept, not for each: every photo stays on its
    // camera until a download folder is set.
    if (m_nowhereSaid)
        return false;
    m_nowhereSaid = true;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_format(text,
                        "No download folder set: photo %s not saved, kept on the camera, as every photo is until a "
                        "download folder is set",
                        photo && photo->name.str ? photo->name.str : "");
    BroadcastInformation(text, LOGLEVEL_WARNING);
    stringbuffer_release(text);
    return false;
}

// --- drivers and devices ------------------------------------------------------------------------------------

void CameraProcessor::AddDriver(CameraDriver* driver)
{
    if (!driver)
        return;
    if (!vector_insert(m_drivers, driver))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to add driver: %s", driver->GetName().str);
        delete driver;
    }
}

void CameraProcessor::AddDevice(CameraDevice* device)
{
    if (!device)
        return;
    if (!device->valid)
    {
        delete device;
        return;
    }
    for (u64 i = 0; i < m_devices.count; ++i)
    {
        if (device->IsEqual(m_devices.data[i]))
        {
            m_devices.data[i]->valid = true;
            delete device;
            return;
        }
    }
    device->id.id = m_options.next_camera_id;
    if (!vector_insert(m_devices, device))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to add camera: %s %s", device->make.str,
                   device->model.str);
        delete device;
        return;
    }
    if (m_options.next_camera_id < INT32_MAX)
        ++m_options.next_camera_id;
    device->id.index = static_cast<i64>(m_devices.count - 1);
    TakeStreamSlot(device);
    // Photos the camera announced while it connected, before it had an id
    // (a body asking for the photos waiting in its memory), become its own.
    for (u64 i = 0; i < m_photos.count; ++i)
    {
        CameraPhoto* photo = m_photos.data[i];
        if (photo->GetDevice() == device && photo->owner.id < 0 && !photo->orphaned)
        {
            photo->AttachDevice(device);
            BroadcastPhotoStatus(photo);
        }
    }
    if (const camera_serial_entry_t* entry = FindSerial(device->serial))
    {
        camera_text_set(device->name, entry->name);
        camera_text_set(device->group, entry->group);
    }
}

void CameraProcessor::DeleteDevice(CameraDevice* device)
{
    if (cameratracker_t* pending = device->m_pendingTracker)
    {
        device->m_pendingTracker = nullptr;
        cameratracker_decref(pending, false, nullptr);
    }
    for (u64 i = 0; i < m_trackers.count; ++i)
        if (m_trackers.data[i]->camera == device)
            m_trackers.data[i]->camera = nullptr;
    for (u64 i = 0; i < m_photos.count; ++i)
        if (m_photos.data[i]->GetDevice() == device)
            m_photos.data[i]->DetachDevice();
    FreeStreamSlot(device);
    // A transfer still in flight on a download thread holds the device: the
    // camera thread goes on with its passes and deletes it once that ends.
    if (!device->Retire() && vector_insert(m_retiring, device))
        return;
    delete device;
}

void CameraProcessor::DeleteRetiringDevices()
{
    while (m_retiring.count)
    {
        CameraDevice* device = m_retiring.data[m_retiring.count - 1];
        vector_remove(m_retiring, m_retiring.count - 1);
        delete device;
    }
}

void CameraProcessor::StepRetiringDevices()
{
    u64 kept = 0;
    for (u64 i = 0; i < m_retiring.count; ++i)
    {
        CameraDevice* device = m_retiring.data[i];
        if (!device->Retire())
        {
            m_retiring.data[kept++] = device;
            continue;
        }
        delete device;
        // It may have held a camera that a detection meanwhile could not open.
        m_options.detection_pending = true;
    }
    m_retiring.count = kept;
}

void CameraProcessor::RemoveInvalidDevices()
{
    u64 kept = 0;
    for (u64 i = 0; i < m_devices.count; ++i)
    {
        CameraDevice* device = m_devices.data[i];
        if (device->valid)
            m_devices.data[kept++] = device;
        else
            DeleteDevice(device);
    }
    m_devices.count = kept;
}

void CameraProcessor::DetectCameras()
{
    BroadcastInformation("Detecting cameras...");
    RemoveInvalidDevices();
    for (u64 i = 0; i < m_devices.count; ++i)
        m_devices.data[i]->valid = false;
    for (u64 i = 0; i < m_drivers.count; ++i)
        m_drivers.data[i]->DetectCameras();
    RemoveInvalidDevices();
    for (u64 i = 0; i < m_devices.count; ++i)
    {
        CameraDevice* device = m_devices.data[i];
        device->id.index = static_cast<i64>(i);
        // A camera that had to share a slot gets one of its own once one is free.
        if (device->m_streamSlot < 0)
            TakeStreamSlot(device);
    }
    // Photos follow their camera to its new place, so that a camera that
    // moved up the list can still download and reshoot them.
    for (u64 p = 0; p < m_photos.count; ++p)
    {
        CameraPhoto* photo = m_photos.data[p];
        if (photo->owner.id < 0)
            continue;
        for (u64 i = 0; i < m_devices.count; ++i)
            if (m_devices.data[i]->id.id == photo->owner.id)
                photo->owner.index = static_cast<i64>(i);
    }
    RelinkReturningPhotos();
    if (m_options.auto_connect)
        for (u64 i = 0; i < m_devices.count; ++i)
            if (!m_devices.data[i]->connected)
                m_devices.data[i]->Connect();
    BroadcastStatus();
    if (m_devices.count == 1)
        BroadcastInformation("1 camera detected");
    else if (m_devices.count > 1)
        BroadcastInformationf("%ld cameras detected", static_cast<long>(m_devices.count));
    else
        BroadcastInformation("No cameras detected");
}

bool CameraProcessor::FindDevice(const cameraid_t& id, CameraDevice*& device) const
{
    device = nullptr;
    if (id.id < 0 || id.index < 0 || static_cast<u64>(id.index) >= m_devices.count)
        return false;
    CameraDevice* found = m_devices.data[id.index];
    if (found->id.id != id.id)
        return false;
    device = found;
    return true;
}

bool CameraProcessor::FindPhoto(photoid_t id, CameraPhoto*& photo) const
{
    photo = nullptr;
    if (id < 0 || static_cast<u64>(id) >= m_photos.count)
        return false;
    photo = m_photos.data[id];
    return true;
}

bool CameraProcessor::HasNativeSupport(const string_t&, const string_t&) const
{
    return false;
}

void CameraProcessor::RelinkReturningPhotos()
{
    for (u64 p = 0; p < m_photos.count; ++p)
    {
        CameraPhoto* photo = m_photos.data[p];
        CameraDevice* owner = nullptr;
        if (photo->orphaned || photo->owner.id < 0 || FindDevice(photo->owner, owner))
            continue;
        // Its camera left the list; the same body (make, model and serial)
        // came back as a new device.
        for (u64 i = 0; i < m_devices.count; ++i)
        {
            CameraDevice* device = m_devices.data[i];
            if (!photo->IsFromCamera(*device))
                continue;
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo relinked to its camera, back as camera %d: %s",
                       device->id.id, photo->name.str ? photo->name.str : "");
            photo->AttachDevice(device);
            BroadcastPhotoStatus(photo);
            break;
        }
    }
}

void CameraProcessor::TakeStreamSlot(CameraDevice* device)
{
    for (u32 slot = 0; slot < CAMERA_STREAM_SLOT_COUNT; ++slot)
    {
        if (m_streamSlots[slot])
            continue;
        m_streamSlots[slot] = true;
        device->m_streamSlot = static_cast<i32>(slot);
        return;
    }
    // More cameras listed than slots: this one shares a slot, so a consumer
    // that falls behind may be left its frames or another camera's.
    device->m_streamSlot = -1;
    if (!m_streamSlotsShared)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "More than %u cameras: live-view streams shared from: %s",
                   CAMERA_STREAM_SLOT_COUNT, device->name.str ? device->name.str : "");
    m_streamSlotsShared = true;
}

void CameraProcessor::FreeStreamSlot(CameraDevice* device)
{
    if (device->m_streamSlot >= 0 && static_cast<u32>(device->m_streamSlot) < CAMERA_STREAM_SLOT_COUNT)
        m_streamSlots[device->m_streamSlot] = false;
    device->m_streamSlot = -1;
}

void CameraProcessor::BroadcastCameraAttached()
{
    BroadcastInformation("New camera detected...");
    m_options.detection_pending = true;
}

void CameraProcessor::BroadcastCameraDetached()
{
    BroadcastInformation("WARNING: Camera disconnected...");
    m_options.detection_pending = true;
}

// --- photos ----------------------------------------------------------------------------------------------------

void CameraProcessor::AddPhoto(CameraDevice* device, CameraPhoto* photo)
{
    if (!photo)
        return;
    if (!vector_insert(m_photos, photo))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to add photo: %s", photo->camera_file_name.str);
        delete photo;
        return;
    }
    photo->index = static_cast<i32>(m_photos.count - 1);
    camera_t* camera = device;
    i32 camera_batch = camera ? camera->batch_number : m_options.batch_number;

    if (m_options.generate_names || photo->name.length == 0)
    {
        if (m_options.reset_sequence || m_options.reset_batch)
        {
            const i64 stamp = static_cast<i64>(dir_timestamp(m_options.download_folder));
            if (m_options.folder_stamp == 0 || m_options.folder_stamp != stamp)
            {
                m_options.folder_stamp = stamp;
                if (dir_is_empty(m_options.download_folder))
                {
                    if (m_options.reset_sequence)
                    {
                        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo sequence number reset from %d to: 1",
                                   m_options.sequence_number);
                        m_options.sequence_number = 1;
                    }
                    if (m_options.reset_batch)
                    {
                        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo batch number reset from %d to: 1",
                                   m_options.batch_number);
                        m_options.batch_number = 1;
                        for (u64 i = 0; i < m_devices.count; ++i)
                            m_devices.data[i]->batch_number = 1;
                        if (camera)
                            camera->batch_number = 1;
                        camera_batch = 1;
                    }
                }
            }
        }
        stringbuffer_t name;
        stringbuffer_initialise(name);
        photo_compute_filename(name, m_options.filename_expression, m_options.text_a, m_options.text_u,
                               m_options.text_z, camera ? string_t(camera->name) : empty_str,
                               camera ? string_t(camera->serial) : empty_str,
                               camera ? string_t(camera->group) : empty_str, photo->camera_file_name, photo->type,
                               camera ? camera->id.id : CAMERAID_NONE, m_options.sequence_number, camera_batch,
                               &m_nameLog);
        camera_text_set(photo->name, name);
        stringbuffer_release(name);
    }
    photo->sequence = m_options.sequence_number;
    // The numbers stop at their largest value rather than overflow: later
    // photos share it and are told apart by the "_n" of their files.
    if (!camera_count_up(m_options.sequence_number))
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo sequence number at its largest value: %d",
                   m_options.sequence_number);
    photo->batch = camera_batch;
    if (camera && !photo->video)
    {
        camera_count_up(camera->photos_taken);
        if (++camera->photos_in_batch >= camera->photos_per_shot)
        {
            camera->photos_in_batch = 0;
            if (!camera_count_up(camera->batch_number))
                log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo batch number at its largest value: %d",
                           camera->batch_number);
        }
        if (m_options.batch_number < camera->batch_number)
            m_options.batch_number = camera->batch_number;
    }

    const char* kind = photo->video ? "Video" : "Photo";
    const bool valid = TakeJudgedName(photo);
    if (device)
        BroadcastCameraStatus(device);
    BroadcastPhotoStatus(photo);
    if (valid)
        BroadcastRoutinef("%s taken: %s", kind, photo->name.str);
    else
        BroadcastInformationf("ERROR: Photo filename failed validation: %s", photo->name.str);
    BroadcastPhotoTaken(photo);
}

void CameraProcessor::DownloadAttempt(CameraPhoto* photo, bool ok)
{
    if (!photo)
    {
        BroadcastInformation("ERROR: Failed to download");
        return;
    }
    // A photo deleted (or rolled back) while its download was in flight has
    // had the saved file removed (CameraPhoto::Save): it was not downloaded.
    if (ok && photo->deleted && !photo->downloaded)
        ok = false;
    CameraDevice* owner = nullptr;
    if (FindDevice(photo->owner, owner))
    {
        camera_count_up(ok ? owner->downloads_complete : owner->downloads_failed);
        BroadcastCameraStatus(owner);
    }
    // A failed attempt does not undo a save: a photo whose file is saved
    // (by another download of it) stays downloaded.
    if (!ok && photo->downloaded && !photo->deleted)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "A download of a saved photo failed, the photo keeps its file: %s",
                   photo->name.str ? photo->name.str : "");
    else
        photo->downloaded = ok;
    BroadcastPhotoStatus(photo);
    stringbuffer_t fallback;
    stringbuffer_initialise(fallback);
    // Saved, but not where the operator chose: the display's status and the
    // log say where it went and why, as the window names the fallback folder
    // nowhere else.
    if (ok && photo->TakeFallbackNote(fallback))
    {
        stringbuffer_t text;
        stringbuffer_initialise(text);
        stringbuffer_format(text, "%s %s %s", photo->video ? "Video" : "Photo", photo->name.str, fallback.str);
        BroadcastInformation(text, LOGLEVEL_WARNING);
        stringbuffer_release(text);
    }
    else if (ok)
        BroadcastRoutinef("%s downloaded: %s", photo->video ? "Video" : "Photo", photo->name.str);
    else if (photo->name_valid)
    {
        // A photo no folder took has said so in its one line, naming each
        // folder: the window hears it here, the log does not again.
        stringbuffer_t text;
        stringbuffer_initialise(text);
        stringbuffer_format(text, "ERROR: Failed to download: %s", photo->name.str);
        BroadcastInformation(text, photo->TakeNotSavedSaid() ? LOGLEVEL_VERBOSE : LOGLEVEL_INFO);
        stringbuffer_release(text);
    }
    else
        BroadcastInformationf("ERROR: Unable to download due to invalid filename: %s", photo->name.str);
    stringbuffer_release(fallback);
    if (ok)
        BroadcastPhotoDownloaded(photo);

    // Requests that waited for this download end with it; each notice
    // reports the photo again, as a Download of a downloaded photo does.
    // Taken off the list first: those notices come back here. A report made
    // while the photo's download is still under way (a request answered at
    // its deadline, or one that failed to join) is not its end: the requests
    // joined to it keep waiting.
    if (photo->IsDownloading())
        return;
    u64 kept = 0;
    vector_t<cameratracker_t*> ended;
    vector_initialise(ended, 0, false);
    for (u64 i = 0; i < m_downloadWaiters.count; ++i)
    {
        const download_waiter_t waiter = m_downloadWaiters.data[i];
        if (waiter.photo != photo || !vector_insert(ended, waiter.tracker))
            m_downloadWaiters.data[kept++] = waiter;
    }
    m_downloadWaiters.count = kept;
    for (u64 i = 0; i < ended.count; ++i)
        cameratracker_decref(ended.data[i], photo->downloaded, FindDevice(photo->owner, owner) ? owner : nullptr);
    vector_release(ended);
}

bool CameraProcessor::JoinDownload(cameratracker_t* tracker, CameraPhoto* photo)
{
    if (!tracker || !photo)
        return false;
    download_waiter_t waiter = {tracker, photo};
    if (vector_insert(m_downloadWaiters, waiter))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to keep a Download request for photo: %s",
               photo->name.str ? photo->name.str : "");
    return false;
}

bool CameraProcessor::HasDownloadWaiters(const CameraPhoto* photo) const
{
    for (u64 i = 0; i < m_downloadWaiters.count; ++i)
        if (m_downloadWaiters.data[i].photo == photo)
            return true;
    return false;
}

// --- options ---------------------------------------------------------------------------------------------------

namespace
{
// The folder photos go to when none was ever given and the one given now is
// refused: the default download or fallback folder, the first of its chain
// this computer can write, so that a photo has a folder to go to whenever
// the computer has one. False when it has none.
bool default_photo_folder(stringbuffer_t& folder, bool fallback)
{
    userfolders_t defaults;
    userfolders_initialise(defaults);
    userfolders_find(defaults);
    const dirname_t& dir = fallback ? defaults.fallback : defaults.download;
    const bool ok = dir.path.length > 0 && stringbuffer_set(folder, dir.path);
    userfolders_release(defaults);
    return ok;
}

// The form a folder given is kept in: as written, "." and repeated '/'
// dropped, so that a link on its way is followed at every photo to where it
// points then (a "current session" link moved from one disk to another
// takes the next photo there); a backslash is a separator, as in the
// normal form. One that climbs with ".." is kept in its normal form, as
// where ".." leads depends on the links before it.
bool kept_form(dirname_t& dir, const string_t& taken)
{
    std::string text = string_copy_bytes(taken);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.find("/../") != std::string::npos || (text.size() >= 3 && text.compare(text.size() - 3, 3, "/..") == 0))
        return dirname_set(dir, taken) && dir.path.length > 0;
    const std::string kept = path_lexical(text);
    return stringbuffer_set(dir.path, string_make(kept.c_str(), kept.size()));
}

// Whether a place is the folder or lies below it, by their texts.
bool at_or_below(const std::string& place, const std::string& folder)
{
    return !folder.empty() && place.compare(0, folder.size(), folder) == 0 &&
           (place.size() == folder.size() || folder == "/" || place[folder.size()] == '/');
}
} // namespace

bool CameraProcessor::SetFolder(stringbuffer_t& folder, const string_t& path, const char* what, folderuse_t use)
{
    // The folder as every folder given from outside is taken: "~/" the home
    // folder, and a relative path, a control character or a path beyond the
    // system's limits refused, the folder in use kept (a relative one would
    // move with the working folder: "~/lv" became a folder named "~" there).
    // The download folder is judged as every road judges it
    // (dir_judge_download), which refuses blanks: a photo needs a folder.
    // The live-view and fallback folders may be none (the fallback is the
    // last resort, not where photos go).
    stringbuffer_t taken;
    stringbuffer_t why;
    stringbuffer_initialise(taken);
    stringbuffer_initialise(why);
    dirname_t dir;
    dirname_initialise(dir);
    bool ok = use == FOLDERUSE_DOWNLOAD ? dir_judge_download(taken, path, why) : dir_take_absolute(taken, path, why);
    // A folder in the private folder keeps its text: its normal form would
    // follow a link planted as the private folder to wherever it points,
    // and each save judges the private folder's rule on this text. One
    // given through a link that leads into it is kept from where it
    // enters, so that a link further on is judged, not followed out.
    std::string private_form;
    if (ok && taken.length > 0 && dir_leads_into_private(taken, &private_form))
        ok = stringbuffer_set(dir.path, string_make(private_form.c_str(), private_form.size()));
    else if (ok && taken.length > 0 && !kept_form(dir, taken))
    {
        stringbuffer_set(why, "it is not a path this computer can use");
        ok = false;
    }
    // Nothing given while nothing is in use is how the options say this
    // computer has no download folder (none can be written, said at start):
    // not said again at each commit, unless a default has come since.
    const bool still_none = !ok && folder.length == 0 && path.length == 0;
    if (!ok && still_none)
    {
        if (use != FOLDERUSE_OPTIONAL && default_photo_folder(folder, use == FOLDERUSE_FALLBACK))
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "No %s was in use, the default is used: %s", what,
                       folder.str);
    }
    else if (!ok)
    {
        if (folder.length)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Folder refused, the %s in use is kept (%s): %.*s - in use: %s",
                       what, why.str, static_cast<int>(path.length), path.str ? path.str : "", folder.str);
        else
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Folder refused, no %s is in use (%s): %.*s", what, why.str,
                       static_cast<int>(path.length), path.str ? path.str : "");
        // With none in use, the default takes its place: a refusal never
        // leaves photos without a folder while the computer has one.
        if (folder.length == 0 && use != FOLDERUSE_OPTIONAL && default_photo_folder(folder, use == FOLDERUSE_FALLBACK))
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "No %s was in use, the default is used: %s", what,
                       folder.str);
    }
    else if (taken.length == 0)
        stringbuffer_clear(folder);
    else
    {
        const bool changed = !string_equal(folder, dir.path);
        ok = stringbuffer_set(folder, dir.path);
        // Said now, once, when the private folder's rule refuses it.
        stringbuffer_t refused;
        stringbuffer_initialise(refused);
        if (ok && changed && !private_form.empty())
            dir_judge_private_path(folder, refused);
        stringbuffer_release(refused);
        // A download folder that cannot be written now is taken all the
        // same (a disk mounted later, a folder made writable): until then
        // each photo goes to the fallback folder, which is said here once.
        stringbuffer_t cause;
        stringbuffer_initialise(cause);
        // A new download folder starts as one that takes photos; one that
        // cannot be written now is said here, and its first photo saved
        // elsewhere does not say it again.
        if (ok && use == FOLDERUSE_DOWNLOAD && changed)
        {
            stringbuffer_clear(m_refusedFolder);
            stringbuffer_clear(m_refusedDisk);
        }
        // A folder chosen anew is judged by the disks as they are now: its
        // disk is known before its first photo, and one it lay on before
        // that is not mounted now is its disk no more.
        if (ok && changed)
            disks_choose(folder);
        if (ok && use == FOLDERUSE_DOWNLOAD && changed && !dir_check_writable(folder, cause))
        {
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                       "Download folder cannot be written now (%s): %s - photos go to the fallback folder until it "
                       "can: %s",
                       cause.str, folder.str,
                       m_options.fallback_folder.length ? m_options.fallback_folder.str : "(none)");
            stringbuffer_set(m_refusedFolder, folder);
        }
        stringbuffer_release(cause);
        if (ok && use == FOLDERUSE_DOWNLOAD)
            m_nowhereSaid = false;
    }
    dirname_release(dir);
    stringbuffer_release(why);
    stringbuffer_release(taken);
    return ok;
}

bool CameraProcessor::SetDownloadFolder(const string_t& path)
{
    return SetFolder(m_options.download_folder, path, "download folder", FOLDERUSE_DOWNLOAD);
}

bool CameraProcessor::SetFallbackFolder(const string_t& path)
{
    return SetFolder(m_options.fallback_folder, path, "fallback folder", FOLDERUSE_FALLBACK);
}

bool CameraProcessor::SetLiveviewFolder(const string_t& path)
{
    return SetFolder(m_options.liveview_folder, path, "live-view folder", FOLDERUSE_OPTIONAL);
}

bool CameraProcessor::SetValidation(const string_t& text)
{
    if (!photo_validation_compile(m_validation, text))
    {
        // Validation is off until an expression compiles.
        photo_validation_release(m_validation);
        stringbuffer_clear(m_options.validation_text);
        return false;
    }
    if (!text.str || !text.length)
        stringbuffer_clear(m_options.validation_text);
    else
        stringbuffer_set(m_options.validation_text, text);
    return true;
}

bool CameraProcessor::IsNameValid(const string_t& name) const
{
    if (m_options.validation_text.length == 0)
        return true;
    return photo_validation_match(m_validation, name);
}

bool CameraProcessor::JudgeName(const CameraPhoto* photo, const string_t& name, stringbuffer_t& saved,
                                bool* folders_left_out, bool quiet) const
{
    // The validation judges the name the file is saved under, never a
    // longer one that the file layer would shorten (a name of 4,000 bytes
    // is judged as its first 248), nor sub folders the download folder
    // cannot hold.
    if (!mtp_photoname_saved(saved, photo ? string_t(photo->type) : empty_str, name, true,
                             m_options.download_folder, folders_left_out))
        return false;
    if (IsNameValid(saved))
        return true;
    if (!quiet)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo filename failed validation against: %s",
               m_options.validation_text.str);
    return false;
}

void CameraProcessor::NoteFoldersLeftOut(const string_t& name, const string_t& folder)
{
    photo_name_log_folders_left_out(m_nameLog, m_options.filename_expression, name, folder);
}

void CameraProcessor::NoteDownloadFolder(const string_t& download_folder, const string_t& refused,
                                         const string_t& cause, const string_t& saved_in)
{
    // The state is the download folder's: a photo refused by one sub folder
    // and the next by another is the same fact, said once.
    const bool stopped = m_refusedFolder.length && string_equal(m_refusedFolder, download_folder);
    if (!refused.length)
    {
        // A folder whose own disk had gone is back only when a photo is
        // saved there: one saved in another camera's sub folder, on the
        // download folder's disk, says nothing of it.
        const bool back = !m_refusedDisk.length || at_or_below(path_resolve(saved_in), path_resolve(m_refusedDisk));
        if (stopped && back)
        {
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Download folder takes photos again: %s",
                       m_refusedFolder.str);
            stringbuffer_clear(m_refusedFolder);
            stringbuffer_clear(m_refusedDisk);
        }
        return;
    }
    if (stopped)
        return;
    stringbuffer_set(m_refusedFolder, download_folder);
    const u64 gone = std::strlen(DISKS_NOT_MOUNTED);
    if (cause.length >= gone && std::memcmp(cause.str, DISKS_NOT_MOUNTED, gone) == 0)
        stringbuffer_set(m_refusedDisk, refused);
    else
        stringbuffer_clear(m_refusedDisk);
    // The folder named is the one that could not be written: the download
    // folder, or the sub folder the first photo refused asked for.
    if (m_options.fallback_folder.length)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                   "Download folder stopped taking photos: %.*s could not be written (%.*s) - photos go to the "
                   "fallback folder %s until it takes them again",
                   static_cast<int>(refused.length), refused.str, static_cast<int>(cause.length),
                   cause.str ? cause.str : "", m_options.fallback_folder.str);
    else
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                   "Download folder stopped taking photos: %.*s could not be written (%.*s) - no fallback folder is "
                   "set: photos go to the first step of the default fallback chain that takes them, else stay on "
                   "their cameras, until it takes them again",
                   static_cast<int>(refused.length), refused.str, static_cast<int>(cause.length),
                   cause.str ? cause.str : "");
}

bool CameraProcessor::TakeJudgedName(CameraPhoto* photo)
{
    stringbuffer_t saved;
    stringbuffer_initialise(saved);
    bool folders_left_out = false;
    const bool valid = JudgeName(photo, photo->name, saved, &folders_left_out);
    if (folders_left_out)
        NoteFoldersLeftOut(saved, m_options.download_folder);
    if (saved.length)
        camera_text_set(photo->name, saved);
    if (!valid)
        photo->name_valid = false;
    stringbuffer_release(saved);
    return valid;
}

void CameraProcessor::SetBatchNumber(i32 batch)
{
    m_options.batch_number = batch;
    for (u64 i = 0; i < m_devices.count; ++i)
    {
        CameraDevice* device = m_devices.data[i];
        if (device->batch_number != batch)
        {
            device->batch_number = batch;
            BroadcastCameraStatus(device);
        }
    }
}

// --- storage modes by camera ------------------------------------------------------------------------------------

bool CameraProcessor::RememberStorage(const CameraDevice& device, const string_t& value)
{
    if (!device.serial.length || !value.str || !value.length)
        return false;
    for (u64 i = 0; i < m_storages.count; ++i)
    {
        camera_storage_entry_t& entry = m_storages.data[i];
        if (entry.make.str == device.make.str && entry.model.str == device.model.str &&
            entry.serial.str == device.serial.str)
            return stringbuffer_set(entry.storage, value);
    }
    camera_storage_entry_t entry;
    entry.make = stringid_t{empty_str};
    entry.model = stringid_t{empty_str};
    entry.serial = stringid_t{empty_str};
    stringbuffer_initialise(entry.storage);
    camera_text_copy(entry.make, device.make);
    camera_text_copy(entry.model, device.model);
    camera_text_copy(entry.serial, device.serial);
    if (stringbuffer_set(entry.storage, value) && vector_insert(m_storages, entry))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to keep the storage mode of camera: %s", device.serial.str);
    stringbuffer_release(entry.storage);
    stringid_release(entry.make);
    stringid_release(entry.model);
    stringid_release(entry.serial);
    return false;
}

const stringbuffer_t* CameraProcessor::FindStorage(const CameraDevice& device) const
{
    if (!device.serial.length)
        return nullptr;
    for (u64 i = 0; i < m_storages.count; ++i)
    {
        const camera_storage_entry_t& entry = m_storages.data[i];
        if (entry.make.str == device.make.str && entry.model.str == device.model.str &&
            entry.serial.str == device.serial.str)
            return &entry.storage;
    }
    return nullptr;
}

void CameraProcessor::RestoreStorage(CameraDevice* device)
{
    const stringbuffer_t* storage = FindStorage(*device);
    CameraSettings* settings = device->GetSettings();
    if (!storage || !settings)
        return;
    u64 position = 0;
    if (!camera_find_value(*device, CameraProperty::Storage, *storage, position))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Storage mode %s not offered by camera: %s", storage->str,
                   device->name.str);
        return;
    }
    if (settings->GetProperty(CameraProperty::Storage).value == position)
        return;
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Storage mode %s given back to camera: %s", storage->str,
               device->name.str);
    device->SetProperty(CameraProperty::Storage, static_cast<unsigned long>(position));
}

void CameraProcessor::ReleaseStorageTable()
{
    for (u64 i = 0; i < m_storages.count; ++i)
    {
        camera_storage_entry_t& entry = m_storages.data[i];
        stringbuffer_release(entry.storage);
        stringid_release(entry.make);
        stringid_release(entry.model);
        stringid_release(entry.serial);
    }
    m_storages.count = 0;
    vector_release(m_storages);
}

// --- the serial table -----------------------------------------------------------------------------------------

const camera_serial_entry_t* CameraProcessor::FindSerial(const stringid_t& serial)
{
    if (stringid_is_empty_id(serial) || serial.length == 0)
        return nullptr;
    return hashtable_find(m_serials, serial.str);
}

bool CameraProcessor::SetSerial(const string_t& serial, const string_t& name, const string_t& group)
{
    stringid_t key = {empty_str};
    if (!camera_text_set(key, serial) || stringid_is_empty_id(key))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to store camera serial: %s %s", serial.str, name.str);
        return false;
    }
    if (camera_serial_entry_t* entry = hashtable_find(m_serials, key.str))
    {
        stringid_release(key);
        return stringbuffer_set(entry->name, name.length ? name : empty_str) &&
               stringbuffer_set(entry->group, group.length ? group : empty_str);
    }
    camera_serial_entry_t entry;
    entry.serial = key;
    stringbuffer_initialise(entry.name);
    stringbuffer_initialise(entry.group);
    bool ok = stringbuffer_set(entry.name, name) && stringbuffer_set(entry.group, group) &&
              hashtable_insert(m_serials, entry);
    if (!ok)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to store camera serial: %s %s", serial.str, name.str);
        stringbuffer_release(entry.name);
        stringbuffer_release(entry.group);
        stringid_release(entry.serial);
    }
    return ok;
}

void CameraProcessor::ReleaseSerialTable()
{
    for (u64 b = 0; b < m_serials.buckets.count; ++b)
    {
        vector_t<camera_serial_entry_t>& bucket = m_serials.buckets.data[b];
        for (u64 i = 0; i < bucket.count; ++i)
        {
            stringbuffer_release(bucket.data[i].name);
            stringbuffer_release(bucket.data[i].group);
            stringid_release(bucket.data[i].serial);
        }
    }
    hashtable_release(m_serials);
}
} // namespace orvo
