// The camera layer's objects for a USB camera: MICDevice (a CameraDevice that
// embeds the camera's mtp_device_t and owns its MICCameraDevice connection),
// MICPhoto (a CameraPhoto made from a PTP ObjectInfo) and MICSettings (the 12
// properties filled from the engine's camera properties). Each camera request
// becomes a call of the PTP device interface; after every engine update the
// device copies what changed into its camera record and tells the processor.
// Everything runs on the "CAMERA" thread except the object downloads, which
// reach back through the download callbacks with the device lock held.
#pragma once

#include "orvo/camera/camera_device.h"
#include "orvo/camera/mtp_context.h"
#include "orvo/camera/mtp_device.h"
#include "orvo/camera/src/mic/camera_mic_cameradevice.h"

namespace orvo
{
class MICDriver;
class MICDevice;

class MICPhoto : public CameraPhoto
{
public:
    // The base photo, then the ObjectInfo's values; the camera's file name
    // becomes the photo's name unless keep_name is set.
    MICPhoto(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info, bool keep_name);
    ~MICPhoto() override;

    // Reuses the photo for the new object of a reshot: name and path stay.
    void Reshoot(MICDevice* device, const cameratracker_t* tracker, const mtp_objectinfo_t& info);
    void ExtractFromMTP(const mtp_objectinfo_t& info, bool keep_name);
    const mtp_objectinfo_t& GetObjectInfo() const { return m_object; }
    // The photo's object waits in the camera's memory (a Canon body in
    // "Disk"): the camera holds it until it took the release of a download.
    bool IsHeldByCamera() const { return mtp_object_in_camera_memory(m_object) && !m_released; }
    void SetReleased() { m_released = true; }

private:
    mtp_objectinfo_t m_object; // the photo's own copy
    bool m_released;           // the camera let go of the object held in its memory
};

// CameraProperty::Type to the engine's camera property; above 11: none.
u32 mic_settings_engine_property(u32 type);

class MICSettings : public CameraSettings
{
public:
    MICSettings();
    // Copies the ranges and values whose engine versions moved. Always true.
    bool SyncAll(MICDevice* device);

private:
    version_t m_valueVersions[CameraProperty::NumProperties];
    version_t m_rangeVersions[CameraProperty::NumProperties];
};

class MICDevice : public CameraDevice
{
public:
    // Opens the session and reads the camera; the device is valid only when
    // that worked (the detection deletes it otherwise).
    MICDevice(MICDriver* driver, const mic_usbinfo_t& camera, mtp_context_t& context);
    ~MICDevice() override;

    bool IsEqual(const CameraDevice* other) const override;
    void Update() override;

    void Connect() override;
    void Disconnect() override;
    void Download(CameraPhoto* photo) override;
    void HurryDownload(CameraPhoto* photo) override;
    // Reads the photo's ObjectInfo again (see mtp_device_try_check_object).
    camera_photocheck_t ConfirmPhoto(CameraPhoto* photo) override;
    void SetProperty(CameraProperty::Type type, unsigned long value) override;
    void SetTime(long long value, timeunit_t unit) override;

    void Connect(cameratracker_t* t) override;
    void Disconnect(cameratracker_t* t) override;
    void TakePhoto(cameratracker_t* t, float bulb_seconds) override;
    void Autofocus(cameratracker_t* t) override;
    void Download(cameratracker_t* t, CameraPhoto* photo) override;
    void EnableLiveview(cameratracker_t* t, bool on) override;
    void EnableLiveviewZoom(cameratracker_t* t, bool on) override;
    void SetLiveviewFocus(cameratracker_t* t, int step) override;
    void SetLiveviewPosition(cameratracker_t* t, int x, int y) override;
    void EnableDof(cameratracker_t* t, bool on) override;
    void EnableVideo(cameratracker_t* t, bool on) override;
    void SetProperty(cameratracker_t* t, CameraProperty::Type type, unsigned long value) override;
    void QueryTime(cameratracker_t* t) override;
    void SetTime(cameratracker_t* t, long long value, timeunit_t unit) override;
    void Format(cameratracker_t* t) override;
    void SetShutterButton(cameratracker_t* t, int state) override;

    // The engine's callbacks (through the mic_mtp_* functions).
    // A camera that asks again for a photo it still holds in its memory gets
    // the photo it made before (saved or not), never a second one.
    CameraPhoto* OnAddObject(const mtp_objectinfo_t& info);
    void OnPrepareDownload(mtp_downloadtask_t& task);
    void OnDownloadFinished(const mtp_downloadtask_t& task);

    // Ends the pending tracker with false (a failed photo for a capture).
    void RejectPending();
    // Steps a disconnect that waits for a transfer; true once nothing of the
    // camera runs on another thread.
    bool Retire() override;

    // Null when the connection object could not be made.
    MICCameraDevice* GetCameraDevice() const { return m_camera; }
    // The USB device the camera is, or null without a connection object.
    const mic_usbinfo_t* GetICCameraDevice() const { return m_camera ? &m_camera->GetCamera() : nullptr; }
    mtp_device_t& GetMTPDevice() { return m_mtp; }
    // Connected: the connection object exists and holds an open session, and
    // no disconnect has begun.
    bool IsSessionOpen() const { return m_camera && m_camera->IsConnected() && !m_disconnecting; }
    // A disconnect has begun and waits for a transfer of the camera to end.
    bool IsDisconnecting() const { return m_disconnecting; }

private:
    // How a download that was asked for went.
    enum download_start_t
    {
        DOWNLOAD_QUEUED,   // a task is on its way
        DOWNLOAD_BUSY,     // a transfer holds the camera: asked again on a later pass
        DOWNLOAD_REPORTED, // dropped, and already reported through OnDownloadFinished
        DOWNLOAD_FAILED,   // no task: the caller reports it
    };

    bool HandleInitialise();
    bool HandleConnect();
    // Disconnects, waiting for a transfer in flight (teardown only).
    void HandleDisconnect();
    // Begins, or steps, a disconnect that never waits; true once complete.
    bool StepDisconnect();
    // The rest of a disconnect once the engine has let go of the camera.
    void FinishDisconnect();
    void HandleUpdate();
    void HandleDownload(cameratracker_t* t, CameraPhoto* photo);
    download_start_t StartDownload(MICPhoto* photo);
    // The pending Download request waits for this photo.
    bool RequestWaitsFor(const CameraPhoto* photo) const;
    // Downloads held back while a transfer held the camera, asked again.
    void RetryWaitingDownloads();
    // Reports every held-back download as failed (the camera goes).
    void FailWaitingDownloads();
    // The photo of this camera whose object, held in the camera's memory, the
    // camera asks to transfer again; null when there is none.
    MICPhoto* FindPhotoAskedAgain(const mtp_objectinfo_t& info);
    bool HandleSetProperty(CameraProperty::Type type, unsigned long index);
    bool HandleSetTime(long long value, timeunit_t unit);
    // Runs the capture (a bulb exposure for seconds above 0) of the request,
    // or ends it with failure.
    void Shoot(cameratracker_t* t, float bulb_seconds);

    // What a request asks of the camera, kept while it waits in the camera's line.
    enum waiting_kind_t : u8
    {
        WAITING_SHOT,
        WAITING_FOCUS,
        WAITING_VIDEO,
        WAITING_SETTING,
        WAITING_SET_TIME,
        WAITING_QUERY_TIME,
        WAITING_SHUTTER_BUTTON,
        WAITING_LIVEVIEW,
        WAITING_LIVEVIEW_ZOOM,
        WAITING_LIVEVIEW_FOCUS,
        WAITING_LIVEVIEW_POSITION,
        WAITING_DOF,
        WAITING_FORMAT,
    };
    struct waiting_work_t
    {
        cameratracker_t* tracker; // null for work no request waits on
        waiting_kind_t kind;
        float bulb_seconds;        // a shot's
        CameraProperty::Type type; // a setting's
        i64 first;                 // the setting's index, the time, the state, on, the step, x
        i64 second;                // y
        timeunit_t unit;           // the time's
        u64 since;                 // ticks
    };
    static waiting_work_t Work(cameratracker_t* t, waiting_kind_t kind, i64 first = 0, i64 second = 0);
    // Carries the work out now, or has it wait in the camera's line while
    // the camera is busy with what it must wait for, or while work asked
    // before it waits there.
    void Ask(const waiting_work_t& work);
    // A capture, a focus or a transfer holds the camera now.
    bool CameraBusy();
    // A transfer holds the camera now: any other work would be refused.
    bool TransferHoldsCamera();
    // The camera is busy with what the work must wait for.
    bool MustWait(const waiting_work_t& work);
    void Run(const waiting_work_t& work);
    // Ends the work with failure, as the camera's refusal would.
    void Fail(const waiting_work_t& work, bool camera_stays);
    // Takes the work that waits, in order, while the camera is free for it;
    // one that waited past its time fails.
    void TakeWaitingWork();
    // Ends every waiting work with failure (the camera goes).
    void FailWaitingWork();
    u64 CountWaiting(bool shots) const;
    void ApplyRecord(u32 flags);
    void EndPending(bool ok);
    bool PendingIs(i32 type) const;
    MICSettings& Settings() { return *static_cast<MICSettings*>(m_settings); }

    MICCameraDevice* m_camera; // owned
    mtp_device_t m_mtp;
    bool m_mtpInitialised;
    // The engine holds a connection to end: set from its connect on, cleared
    // by the one disconnect that ends it (a deleted device disconnects again).
    bool m_mtpConnected;
    // A disconnect has begun and waits for the camera's transfer in flight;
    // stepped on every pass (Update, or Retire once the device left the list).
    bool m_disconnecting;
    // The processor is owed the result of that disconnect (SetDisconnected).
    bool m_disconnectReport;
    version_t m_frameVersion; // the live-view frame last broadcast
    // Downloads asked for while a transfer held the camera's lock; each is
    // marked waiting on its photo. The pending Download request's photo is
    // among them when its download waits too.
    vector_t<MICPhoto*> m_waitingDownloads;
    // The work waiting for the camera, in the order asked.
    vector_t<waiting_work_t> m_waiting;
    // download_finished calls so far: tells a dropped task, already reported,
    // from a download that never became a task.
    u64 m_finishedDownloads;
};

// The engine's transport callbacks: the user pointer is the MICDevice, whose
// connection carries the transaction. 0x2003 when it has none.
mtp_response_t mic_mtp_execute(mtp_protocol_t protocol, mtp_command_t operation, const u32* parameters, u32 count,
                               void* user);
mtp_response_t mic_mtp_read(mtp_protocol_t protocol, mtp_command_t operation, const u32* parameters, u32 count,
                            mtp_buffer_t& buffer, void* user);
mtp_response_t mic_mtp_write(mtp_protocol_t protocol, mtp_command_t operation, const u32* parameters, u32 count,
                             const mtp_buffer_t& buffer, void* user);
// The engine's object callbacks, with the MICDevice as user pointer.
void* mic_mtp_add_object(const mtp_objectinfo_t& info, void* user);
void mic_mtp_prepare_download(mtp_downloadtask_t& task, void* user);
void mic_mtp_download_finished(const mtp_downloadtask_t& task, void* user);
} // namespace orvo
