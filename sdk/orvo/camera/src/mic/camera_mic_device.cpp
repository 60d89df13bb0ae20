// MICDevice: construction and connection, the update that copies
// the engine's changes into the camera record, and the engine's callbacks.
#include "orvo/camera/src/mic/camera_mic_device.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_update.h"
#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/core/core_log.h"

#include <new>

namespace orvo
{
namespace
{
MICDevice* device_of(void* user)
{
    return static_cast<MICDevice*>(user);
}

// What reading the whole engine record copies: every state flag but the
// properties (synchronised on their own) and the live-view frame.
const u32 CONNECT_FLAGS = MTP_CHANGE_DEVICEINFO | MTP_CHANGE_CARDS | MTP_CHANGE_POWER | MTP_CHANGE_CLOCK |
                          MTP_CHANGE_AUTOFOCUS | MTP_CHANGE_LIVEVIEW | MTP_CHANGE_VIDEO | MTP_CHANGE_BULB |
                          MTP_CHANGE_MIRRORLOCKUP;
} // namespace

// --- transport and object callbacks ------------------------------------------------------------------

mtp_response_t mic_mtp_execute(mtp_protocol_t, mtp_command_t operation, const u32* parameters, u32 count, void* user)
{
    MICCameraDevice* camera = user ? device_of(user)->GetCameraDevice() : nullptr;
    if (!camera)
        return static_cast<mtp_response_t>(MIC_RESPONSE_SESSION_NOT_OPEN);
    return static_cast<mtp_response_t>(camera->Execute(static_cast<u16>(operation), parameters, count));
}

mtp_response_t mic_mtp_read(mtp_protocol_t, mtp_command_t operation, const u32* parameters, u32 count,
                            mtp_buffer_t& buffer, void* user)
{
    MICCameraDevice* camera = user ? device_of(user)->GetCameraDevice() : nullptr;
    if (!camera)
    {
        mtp_buffer_clear(buffer);
        return static_cast<mtp_response_t>(MIC_RESPONSE_SESSION_NOT_OPEN);
    }
    // The engine reads the proof that every byte came from its own record.
    bool whole = false;
    const int response = camera->Read(static_cast<u16>(operation), parameters, count, buffer, &whole);
    device_of(user)->GetMTPDevice().data_end_seen = whole;
    return static_cast<mtp_response_t>(response);
}

bool mic_mtp_gone(void* user)
{
    MICCameraDevice* camera = user ? device_of(user)->GetCameraDevice() : nullptr;
    return camera && camera->IsRemoved();
}

mtp_response_t mic_mtp_write(mtp_protocol_t, mtp_command_t operation, const u32* parameters, u32 count,
                             const mtp_buffer_t& buffer, void* user)
{
    MICCameraDevice* camera = user ? device_of(user)->GetCameraDevice() : nullptr;
    if (!camera)
        return static_cast<mtp_response_t>(MIC_RESPONSE_SESSION_NOT_OPEN);
    return static_cast<mtp_response_t>(camera->Write(static_cast<u16>(operation), parameters, count, buffer));
}

void* mic_mtp_add_object(const mtp_objectinfo_t& info, void* user)
{
    CameraPhoto* photo = device_of(user)->OnAddObject(info);
    return photo;
}

void mic_mtp_prepare_download(mtp_downloadtask_t& task, void* user)
{
    device_of(user)->OnPrepareDownload(task);
}

void mic_mtp_download_finished(const mtp_downloadtask_t& task, void* user)
{
    device_of(user)->OnDownloadFinished(task);
}

// --- construction --------------------------------------------------------------------------------------------

MICDevice::MICDevice(MICDriver* driver, const mic_usbinfo_t& camera, mtp_context_t& context)
    : CameraDevice(driver, new (std::nothrow) MICSettings()), m_camera(nullptr), m_mtp(), m_mtpInitialised(false),
      m_mtpConnected(false), m_disconnecting(false), m_disconnectReport(false), m_frameVersion{0, 0},
      m_finishedDownloads(0)
{
    vector_initialise(m_waitingDownloads, 0, false);
    vector_initialise(m_waiting, 0, false);
    camera_text_set(name, string_make("MIC Camera"));
    camera_text_set(model, string_make("MIC Camera"));
    connected = false;
    busy = false;
    valid = false;
    if (!m_settings)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to create MIC camera");
        return;
    }
    m_camera = new (std::nothrow) MICCameraDevice(*driver->GetBackend(), camera, &m_mtp, &driver->GetTransportOptions());
    if (!m_camera)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to create MIC camera");
        return;
    }
    mtp_device_callbacks_t callbacks = {};
    callbacks.execute = mic_mtp_execute;
    callbacks.read = mic_mtp_read;
    callbacks.write = mic_mtp_write;
    callbacks.name = nullptr;
    callbacks.gone = mic_mtp_gone;
    callbacks.add_object = mic_mtp_add_object;
    callbacks.prepare_download = mic_mtp_prepare_download;
    callbacks.download_finished = mic_mtp_download_finished;
    callbacks.user = this;
    if (!mtp_device_initialise(m_mtp, &context, callbacks))
    {
        // Without its record the device can do nothing: it has no handle.
        delete m_camera;
        m_camera = nullptr;
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to create MIC camera");
        return;
    }
    m_mtpInitialised = true;
    valid = HandleInitialise();
}

MICDevice::~MICDevice()
{
    if (m_camera)
    {
        HandleDisconnect();
        // The event transfer ends before the record it feeds is released.
        m_camera->Disconnect();
        mtp_device_release(m_mtp);
        delete m_camera;
        m_camera = nullptr;
    }
    else
    {
        FailWaitingDownloads();
        FailWaitingWork();
        RejectPending();
    }
    FailWaitingWork();
    vector_release(m_waitingDownloads);
    vector_release(m_waiting);
}

bool MICDevice::IsEqual(const CameraDevice* other) const
{
    if (!other || other->GetDriver() != m_driver)
        return false;
    const MICDevice* device = static_cast<const MICDevice*>(other);
    return m_camera && device->m_camera && m_camera->GetCamera().id == device->m_camera->GetCamera().id;
}

// --- the pending tracker -----------------------------------------------------------------------------------

bool MICDevice::PendingIs(i32 type) const
{
    return m_pendingTracker && m_pendingTracker->type == type;
}

void MICDevice::EndPending(bool ok)
{
    cameratracker_t* t = m_pendingTracker;
    m_pendingTracker = nullptr;
    cameratracker_decref(t, ok, this);
}

void MICDevice::RejectPending()
{
    if (!m_pendingTracker)
        return;
    if (PendingIs(CameraRequest::TakePhoto) || PendingIs(CameraRequest::Reshoot))
        ++photos_failed;
    EndPending(false);
}

// --- connection ----------------------------------------------------------------------------------------------

bool MICDevice::HandleInitialise()
{
    camera_text_set(name, string_make(m_camera->GetName()));
    return HandleConnect();
}

bool MICDevice::HandleConnect()
{
    if (!m_camera)
        return false;
    if (m_disconnecting)
    {
        // Its transfer has not ended yet: the engine still holds the camera.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Camera still disconnecting, not connected: %s", name.str);
        return false;
    }
    RejectPending();
    if (!m_camera->IsConnected())
    {
        if (!m_camera->Connect())
            return false;
        // Even a connect that fails half-way leaves state for the disconnect.
        m_mtpConnected = true;
        if (!mtp_device_connect(m_mtp))
        {
            HandleDisconnect();
            valid = false;
            return false;
        }
    }
    m_frameVersion = version_t{0, 0};
    const mtp_deviceinfo_t& info = m_mtp.deviceinfo;
    camera_text_set(make, info.manufacturer);
    camera_text_set(model, info.model);
    camera_text_set(serial, info.serial_number);
    ApplyRecord(CONNECT_FLAGS);
    focused = false;
    Settings().SyncAll(this);
    return true;
}

bool MICDevice::StepDisconnect()
{
    if (!m_disconnecting)
    {
        // The held-back downloads first: one of them may be the pending
        // Download request's, which they end.
        FailWaitingDownloads();
        FailWaitingWork();
        RejectPending();
        m_disconnecting = true;
    }
    // Once per connection: switching live view off again through a session
    // that is already closed only fails and logs. The engine lets go of the
    // camera only once no transfer of it is in flight; until then the camera
    // thread passes on and steps it again.
    if (m_camera && m_mtpInitialised && m_mtpConnected)
    {
        if (!mtp_device_disconnect_step(m_mtp))
            return false;
        m_mtpConnected = false;
    }
    m_disconnecting = false;
    FinishDisconnect();
    return true;
}

void MICDevice::HandleDisconnect()
{
    if (StepDisconnect())
        return;
    // Teardown: the transfer in flight is waited for (it ends at the
    // transport's limits, at once for a camera that is gone).
    mtp_device_disconnect(m_mtp);
    m_mtpConnected = false;
    m_disconnecting = false;
    FinishDisconnect();
}

void MICDevice::FinishDisconnect()
{
    if (!m_camera)
        return;
    const bool was_open = m_camera->IsConnected();
    // A camera that went away still holds its device and event transfer:
    // they are let go here either way.
    m_camera->Disconnect();
    if (!was_open)
        return;
    // Its card may change before the session opens again.
    if (CameraProcessor* processor = GetProcessor())
    {
        const vector_t<CameraPhoto*>& photos = processor->GetPhotos();
        for (u64 i = 0; i < photos.count; ++i)
            if (photos.data[i]->GetDevice() == this)
                photos.data[i]->SetUnconfirmed(true);
    }
    m_settings->ClearAll();
    focused = false;
    bulb_enabled = false;
    mirror_lockup_enabled = false;
    liveview_enabled = false;
    liveview_zoom_enabled = false;
    dof_enabled = false;
    video_recording = false;
}

bool MICDevice::Retire()
{
    // Deleted by the processor: nobody is owed the result any more.
    m_disconnectReport = false;
    return StepDisconnect();
}

void MICDevice::Connect()
{
    GetProcessor()->SetConnected(HandleConnect(), this);
}

void MICDevice::Disconnect()
{
    m_disconnectReport = false;
    HandleDisconnect();
    GetProcessor()->SetDisconnected(true, this);
}

void MICDevice::Connect(cameratracker_t* t)
{
    const bool ok = HandleConnect();
    GetProcessor()->SetConnected(ok, this);
    cameratracker_decref(t, ok, this);
}

void MICDevice::Disconnect(cameratracker_t* t)
{
    if (m_disconnecting)
    {
        // One disconnect at a time: the one under way answers its request.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Camera already disconnecting: %s", name.str);
        cameratracker_decref(t, false, this);
        return;
    }
    if (!StepDisconnect())
    {
        // A transfer of the camera is in flight: the request is answered on
        // the pass where it has ended, and the camera thread goes on meanwhile.
        m_pendingTracker = t;
        m_disconnectReport = true;
        return;
    }
    GetProcessor()->SetDisconnected(true, this);
    cameratracker_decref(t, true, this);
}

// --- the update ---------------------------------------------------------------------------------------------

void MICDevice::ApplyRecord(u32 flags)
{
    if (flags & MTP_CHANGE_DEVICEINFO)
    {
        bulb_supported = m_mtp.bulb.supported;
        mirror_lockup_supported = m_mtp.mirrorlockup.supported;
        autofocus_supported = m_mtp.autofocus.supported;
        liveview_supported = m_mtp.liveview.supported;
        video_supported = m_mtp.video.supported;
        photos_per_shot = m_mtp.files_per_shot;
    }
    if (flags & MTP_CHANGE_CARDS)
        cards = m_mtp.cards;
    if (flags & MTP_CHANGE_POWER)
    {
        switch (m_mtp.power.source)
        {
        case MTP_POWERSOURCE_EXTERNAL:
            battery = 2.0f;
            break;
        case MTP_POWERSOURCE_BATTERY:
            battery = static_cast<float>(m_mtp.power.level / 100.0);
            break;
        case MTP_POWERSOURCE_UNKNOWN:
            battery = -1.0f;
            break;
        default:
            break;
        }
    }
    if (flags & MTP_CHANGE_PROPERTIES)
    {
        photos_per_shot = m_mtp.files_per_shot;
        Settings().SyncAll(this);
    }
    if (flags & MTP_CHANGE_CLOCK)
        clock_offset = static_cast<i32>(m_mtp.clock_offset);
    if (flags & MTP_CHANGE_CAPTURE)
    {
        if ((PendingIs(CameraRequest::TakePhoto) || PendingIs(CameraRequest::Reshoot)) &&
            !m_mtp.capture_in_progress && m_mtp.capture_failed)
        {
            ++photos_failed;
            EndPending(false);
        }
    }
    if (flags & MTP_CHANGE_AUTOFOCUS)
    {
        focused = m_mtp.autofocus.succeeded;
        autofocus_supported = m_mtp.autofocus.supported;
        if (PendingIs(CameraRequest::Autofocus) && !m_mtp.autofocus.in_progress)
        {
            ++autofocus_count;
            EndPending(focused);
        }
    }
    if (flags & MTP_CHANGE_LIVEVIEW)
    {
        const mtp_liveview_t& lv = m_mtp.liveview;
        liveview_supported = lv.supported;
        liveview_enabled = lv.on;
        liveview_zoom_enabled = lv.zoomed;
        dof_supported = lv.dof_supported;
        dof_enabled = lv.dof_on;
        sensor_width = lv.frame_width;
        sensor_height = lv.frame_height;
        sensor_region[0] = static_cast<float>(lv.zoom_area.left);
        sensor_region[1] = static_cast<float>(lv.zoom_area.top);
        sensor_region[2] = static_cast<float>(lv.zoom_area.right);
        sensor_region[3] = static_cast<float>(lv.zoom_area.bottom);
    }
    if (flags & MTP_CHANGE_VIDEO)
    {
        video_supported = m_mtp.video.supported;
        video_recording = m_mtp.video.recording;
        if (PendingIs(CameraRequest::EnableVideo) && !m_mtp.video.vendor_flag0)
            EndPending(m_mtp.video.vendor_flag1);
    }
    if (flags & MTP_CHANGE_BULB)
    {
        bulb_supported = m_mtp.bulb.supported;
        bulb_enabled = m_mtp.bulb.enabled;
    }
    if (flags & MTP_CHANGE_MIRRORLOCKUP)
    {
        mirror_lockup_supported = m_mtp.mirrorlockup.supported;
        mirror_lockup_enabled = m_mtp.mirrorlockup.mirror_up;
    }
}

void MICDevice::HandleUpdate()
{
    if (!m_camera || !connected)
        return;
    CameraProcessor* processor = GetProcessor();
    if (!m_camera->IsConnected())
    {
        // An unplugged camera is said once, as removed, by the processor.
        log_write(m_camera->IsRemoved() ? LOGLEVEL_VERBOSE : LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                  "MIC camera connection state mismatch");
        // Ended on later passes when a transfer is still in flight.
        m_disconnectReport = false;
        StepDisconnect();
        processor->CameraDisconnected(this);
        return;
    }
    m_mtp.liveview.frames_per_second = liveview_fps;
    m_mtp.liveview.movie_frames_per_second = video_fps;
    const u32 flags = mtp_device_update(m_mtp);
    if (!flags)
        return;
    if (mtp_device_has_failed(m_mtp))
    {
        m_disconnectReport = false;
        StepDisconnect();
        processor->CameraDisconnected(this);
        return;
    }
    ApplyRecord(flags & ~MTP_CHANGE_LIVEVIEW_FRAME);
    bool new_frame = false;
    if ((flags & MTP_CHANGE_LIVEVIEW_FRAME) && !version_equal(m_mtp.liveview.frame_version, m_frameVersion))
    {
        m_frameVersion = m_mtp.liveview.frame_version;
        new_frame = true;
    }
    busy = m_mtp.pending_downloads > 0;

    processor->BroadcastCameraStatus(this);
    if (flags & MTP_CHANGE_LIVEVIEW)
        processor->BroadcastLiveviewStatus(this);
    if (flags & MTP_CHANGE_PROPERTIES)
        processor->BroadcastPropertyStatus(this, false);
    if (new_frame)
    {
        const memorybuffer_t& frame = m_mtp.liveview.frame;
        processor->BroadcastLiveview(this, memory_t{frame.data, frame.num_bytes});
    }
}

void MICDevice::Update()
{
    if (m_disconnecting)
    {
        if (!StepDisconnect() || !m_disconnectReport)
            return;
        m_disconnectReport = false;
        GetProcessor()->SetDisconnected(true, this);
        if (PendingIs(CameraRequest::Disconnect))
            EndPending(true);
        return;
    }
    RetryWaitingDownloads();
    TakeWaitingWork();
    HandleUpdate();
    // What ended in the update (a capture, a focus) frees the camera for
    // the next shot in the same pass, before any later request.
    TakeWaitingWork();
}

// --- requests ---------------------------------------------------------------------------------------------------

void MICDevice::Shoot(cameratracker_t* t, float bulb_seconds)
{
    if (IsSessionOpen() && !m_pendingTracker && !mirror_lockup_enabled)
    {
        // Pending before the engine runs, so that an object reported while
        // the capture is still in the engine finds its request.
        m_pendingTracker = t;
        bool ok;
        if (bulb_enabled)
        {
            const double ms = bulb_seconds > 0.0f ? static_cast<double>(bulb_seconds) * 1000.0 : 0.0;
            ok = mtp_device_bulb_capture(m_mtp, static_cast<u64>(ms), TIMEUNIT_MILLISECONDS);
        }
        else
            ok = mtp_device_capture(m_mtp);
        if (ok)
        {
            photos_per_shot = m_mtp.files_per_shot;
            return;
        }
        if (m_pendingTracker != t)
            return; // the tracker already ended inside the engine
        m_pendingTracker = nullptr;
    }
    ++photos_failed;
    cameratracker_decref(t, false, this);
}

bool MICDevice::RequestWaitsFor(const CameraPhoto* photo) const
{
    return PendingIs(CameraRequest::Download) && m_pendingTracker->photo == photo;
}

MICDevice::download_start_t MICDevice::StartDownload(MICPhoto* photo)
{
    // Fetched by its handle only where the camera still holds it there.
    switch (ConfirmPhoto(photo))
    {
    case CAMERA_PHOTO_REPLACED:
        return DOWNLOAD_FAILED;
    case CAMERA_PHOTO_UNKNOWN:
        return DOWNLOAD_BUSY;
    default:
        break;
    }
    const u64 finished = m_finishedDownloads;
    bool busy = false;
    // Only tried: a download thread holds the camera's lock for a whole
    // transfer, which would hold up the camera thread and every camera. A
    // request's download (also one joined to the photo's download) is
    // answered after one try; the others may be tried again while the photo
    // waits in the camera's memory.
    CameraPhoto* base = photo;
    const bool one_try = RequestWaitsFor(base) || GetProcessor()->HasDownloadWaiters(base);
    if (mtp_device_try_download(m_mtp, photo->GetObjectInfo(), false, base, busy, one_try))
        return DOWNLOAD_QUEUED;
    if (busy)
        return DOWNLOAD_BUSY;
    return m_finishedDownloads != finished ? DOWNLOAD_REPORTED : DOWNLOAD_FAILED;
}

void MICDevice::HandleDownload(cameratracker_t* t, CameraPhoto* photo)
{
    MICPhoto* mic = dynamic_cast<MICPhoto*>(photo);
    // A saved photo is not downloaded again.
    if (mic && mic->downloaded && !mic->deleted)
    {
        cameratracker_decref(t, true, this);
        return;
    }
    // Another request waits on the camera (a Download of another photo, say):
    // this one joins its own photo's download, whose end answers it, and the
    // download goes on as one that no request waits for.
    if (t && m_pendingTracker)
    {
        if (!GetProcessor()->JoinDownload(t, photo))
        {
            cameratracker_decref(t, false, this);
            return;
        }
        t = nullptr;
    }
    if (IsSessionOpen() && mic && mic->name_valid && mtp_objectinfo_is_valid(mic->GetObjectInfo()) &&
        (!t || !m_pendingTracker))
    {
        // Pending before the engine runs: the result comes back through
        // OnDownloadFinished, possibly before the engine returns.
        if (t)
            m_pendingTracker = t;
        // One download at a time: a request for a photo whose download is
        // under way (or held back) ends with that download.
        if (mic->IsDownloading())
        {
            HurryDownload(mic);
            return;
        }
        switch (StartDownload(mic))
        {
        case DOWNLOAD_QUEUED:
        case DOWNLOAD_REPORTED:
            return;
        case DOWNLOAD_BUSY:
            // Asked again on each pass until the camera is free.
            if (vector_insert(m_waitingDownloads, mic))
            {
                mic->SetDownloadWaiting(true);
                return;
            }
            break;
        case DOWNLOAD_FAILED:
            break;
        }
        if (t && m_pendingTracker == t)
            m_pendingTracker = nullptr;
    }
    if (t)
        cameratracker_decref(t, false, this);
    else
        GetProcessor()->DownloadAttempt(photo, false);
}

void MICDevice::RetryWaitingDownloads()
{
    u64 kept = 0;
    for (u64 i = 0; i < m_waitingDownloads.count; ++i)
    {
        MICPhoto* photo = m_waitingDownloads.data[i];
        download_start_t started = DOWNLOAD_FAILED;
        if (photo->downloaded && !photo->deleted)
            started = DOWNLOAD_REPORTED; // saved meanwhile: nothing to fetch
        else if (IsSessionOpen())
            started = StartDownload(photo);
        if (started == DOWNLOAD_BUSY)
        {
            m_waitingDownloads.data[kept++] = photo;
            continue;
        }
        photo->SetDownloadWaiting(false);
        if (started == DOWNLOAD_REPORTED && photo->downloaded)
            cameratracker_end_download(*this, photo, true);
        if (started == DOWNLOAD_FAILED && !cameratracker_end_download(*this, photo, false))
            GetProcessor()->DownloadAttempt(photo, false);
    }
    m_waitingDownloads.count = kept;
}

void MICDevice::FailWaitingDownloads()
{
    // Taken out first: the reports may reach other code of this device.
    const u64 count = m_waitingDownloads.count;
    m_waitingDownloads.count = 0;
    for (u64 i = 0; i < count; ++i)
    {
        MICPhoto* photo = m_waitingDownloads.data[i];
        photo->SetDownloadWaiting(false);
        if (!cameratracker_end_download(*this, photo, false) && GetProcessor())
            GetProcessor()->DownloadAttempt(photo, false);
    }
}

void MICDevice::HurryDownload(CameraPhoto* photo)
{
    if (m_mtp.context && photo)
        mtp_context_hurry_download(*m_mtp.context, m_mtp, photo);
}

camera_photocheck_t MICDevice::ConfirmPhoto(CameraPhoto* photo)
{
    MICPhoto* mic = dynamic_cast<MICPhoto*>(photo);
    if (!mic || !mic->IsUnconfirmed())
        return CAMERA_PHOTO_PRESENT;
    if (!IsSessionOpen())
        return CAMERA_PHOTO_UNKNOWN;
    switch (mtp_device_try_check_object(m_mtp, mic->GetObjectInfo()))
    {
    case MTP_OBJECT_SAME:
        mic->SetUnconfirmed(false);
        return CAMERA_PHOTO_PRESENT;
    case MTP_OBJECT_BUSY:
        return CAMERA_PHOTO_UNKNOWN;
    default:
        return CAMERA_PHOTO_REPLACED;
    }
}

void MICDevice::Download(CameraPhoto* photo)
{
    HandleDownload(nullptr, photo);
}

void MICDevice::Download(cameratracker_t* t, CameraPhoto* photo)
{
    HandleDownload(t, photo);
}

bool MICDevice::HandleSetProperty(CameraProperty::Type type, unsigned long index)
{
    if (!CameraSettings::IsValid(type))
        return false;
    CameraProcessor* processor = GetProcessor();
    const u32 engine = mic_settings_engine_property(type);
    if (IsSessionOpen() && engine < MTP_CAMERAPROPERTY_COUNT && index <= 0x7FFFFFFFul &&
        mtp_device_set_cameraproperty(m_mtp, static_cast<mtp_camerapropertytype_t>(engine), static_cast<i32>(index)))
    {
        processor->BroadcastPropertyStatus(this, true);
        return true;
    }
    // Consumers see the unchanged value again.
    ++m_settings->GetProperty(type).value_version;
    processor->BroadcastPropertyStatus(this, false);
    return false;
}

bool MICDevice::HandleSetTime(long long value, timeunit_t unit)
{
    return IsSessionOpen() && mtp_device_set_datetime(m_mtp, value, unit);
}

// --- the engine's object callbacks ------------------------------------------------------------------------------

MICPhoto* MICDevice::FindPhotoAskedAgain(const mtp_objectinfo_t& info)
{
    if (!mtp_object_in_camera_memory(info))
        return nullptr;
    const vector_t<CameraPhoto*>& photos = GetProcessor()->GetPhotos();
    for (u64 i = photos.count; i-- > 0;)
    {
        MICPhoto* photo = dynamic_cast<MICPhoto*>(photos.data[i]);
        // A photo whose download is under way is left to it; one the camera
        // let go of is not the object it now holds under that handle.
        if (!photo || photo->deleted || photo->orphaned || photo->IsDownloading() || !photo->IsHeldByCamera())
            continue;
        const mtp_objectinfo_t& object = photo->GetObjectInfo();
        if (object.handle != info.handle || object.format != info.format || object.size != info.size)
            continue;
        // This camera's, also from before it left and came back.
        if (photo->owner.id == id.id || photo->IsFromCamera(*this))
            return photo;
    }
    return nullptr;
}

CameraPhoto* MICDevice::OnAddObject(const mtp_objectinfo_t& info)
{
    CameraProcessor* processor = GetProcessor();
    CameraPhoto* result = nullptr;
    // A body may announce photos while it connects, before its record is
    // filled: each photo is made knowing which camera it is from.
    camera_text_set(make, m_mtp.deviceinfo.manufacturer);
    camera_text_set(model, m_mtp.deviceinfo.model);
    camera_text_set(serial, m_mtp.deviceinfo.serial_number);
    if (MICPhoto* again = FindPhotoAskedAgain(info))
    {
        // A body asks, when it connects, for every photo it still holds in
        // its memory: one whose transfer failed, or that it was never told
        // to let go of. The photo it made before takes the download.
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo asked for again by its camera: %s - %s",
                   serial.str ? serial.str : "", again->name.str ? again->name.str : "");
        // Before the camera has an id, it takes its photos once it is listed.
        if (again->owner.id != id.id)
        {
            again->AttachDevice(this);
            if (id.id >= 0)
                processor->BroadcastPhotoStatus(again);
        }
        // The camera's own request names the object it holds for the photo.
        again->SetUnconfirmed(false);
        return again;
    }
    MICPhoto* reshot = PendingIs(CameraRequest::Reshoot) ? dynamic_cast<MICPhoto*>(m_pendingTracker->photo) : nullptr;
    if (reshot)
    {
        reshot->Reshoot(this, m_pendingTracker, info);
        processor->ReshootPhoto(this, reshot);
        result = reshot;
    }
    else
    {
        MICPhoto* photo = new (std::nothrow) MICPhoto(this, m_pendingTracker, info, m_mtp.host_only);
        if (!photo)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to create photo: %s", info.filename.str);
        else
        {
            const u64 before = processor->GetPhotos().count;
            processor->AddPhoto(this, photo);
            // A photo the processor could not register is already deleted:
            // the download task must not keep it.
            if (processor->GetPhotos().count > before)
                result = photo;
        }
    }
    if (PendingIs(CameraRequest::TakePhoto) || PendingIs(CameraRequest::Reshoot))
        EndPending(true);
    return result;
}

void MICDevice::OnPrepareDownload(mtp_downloadtask_t& task)
{
    CameraPhoto* photo = static_cast<CameraPhoto*>(task.photo);
    if (!photo)
        return;
    photo->BeginTransfer();
    CameraProcessor* processor = GetProcessor();
    stringbuffer_set(task.file_type, photo->type);
    stringbuffer_set(task.photo_name, photo->name);
    // The photo's name is the camera layer's own (the filename expression's,
    // or a camera's or a rename's made one component): its '/' are sub folders.
    task.name_subfolders = true;
    stringbuffer_set(task.download_folder, processor->GetDownloadPath());
    stringbuffer_set(task.fallback_folder, processor->GetFallbackPath());
    // Saved before, and sent again by its camera: the save compares.
    if (photo->downloaded && photo->path.length)
        stringbuffer_set(task.saved_copy, photo->path);
}

void MICDevice::OnDownloadFinished(const mtp_downloadtask_t& task)
{
    CameraPhoto* photo = static_cast<CameraPhoto*>(task.photo);
    ++m_finishedDownloads;
    if (photo)
        photo->EndTransfer();
    if (task.success)
        download_rate = task.rate;
    if (task.success && photo)
        photo->Save(task);
    else if (task.not_saved_said && photo)
        photo->NoteNotSavedSaid();
    // Whether the download folder took it: said when that changes.
    if (task.fallback_cause.length)
        GetProcessor()->NoteDownloadFolder(task.download_folder,
                                           task.refused_folder.length ? task.refused_folder : task.download_folder,
                                           task.fallback_cause);
    else if (task.success)
        GetProcessor()->NoteDownloadFolder(task.download_folder, empty_str, empty_str, task.target.dir.path);
    if (task.released)
        if (MICPhoto* mic = dynamic_cast<MICPhoto*>(photo))
            mic->SetReleased();
    // A waiting Download request ends only with its own photo; any other
    // finished download (an automatic one, say) is reported as usual.
    if (cameratracker_end_download(*this, photo, task.success))
        return;
    GetProcessor()->DownloadAttempt(photo, task.success);
}
} // namespace orvo
