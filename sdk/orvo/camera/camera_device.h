// The four abstract classes that every camera driver implements: CameraDriver
// (finds cameras), CameraDevice (one camera: a camera_t followed by its links
// and its operations), CameraSettings (its 12 properties with their ranges and
// the versions last broadcast) and CameraPhoto (a photo_t the processor holds);
// and cameratracker_t, the reference-counted context of one camera request.
// The camera processor owns every object and calls them only on the "CAMERA"
// thread. Tracker-taking operations end exactly once with cameratracker_decref.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_message.h"
#include "orvo/core/core_time.h"
#include "orvo/core/core_vector.h"

namespace orvo
{
// Shots asked of a camera busy with a capture, a focus, a bulb exposure or
// a transfer wait for it, in order, at most this many (the shots of ten
// seconds at two a second, what reaches a computer that was stopped before
// its links count it silent): the camera takes them one after another as
// it comes free, rather than refusing them as busy.
// The first of them fails when the camera stays busy this long after it
// began to wait (a camera that hangs), and the next waits afresh.
const u64 CAMERA_SHOTS_WAITING = 16;
const u64 CAMERA_SHOT_WAIT_SECONDS = 10;
// Other work asked while the camera is busy (a setting or a focus during a
// transfer, say) waits in the same line, in its place beside the shots ("set
// the ISO, then shoot" keeps its order), at most this many, each for as long
// as a shot.
const u64 CAMERA_REQUESTS_WAITING = 32;

class CameraProcessor;
class CameraDevice;
class CameraDriver;
class CameraPhoto;
struct mtp_downloadtask_t;

// The context of one camera request. Created by cameratracker_create with one
// reference, freed by the cameratracker_decref that drops the last one, which
// also sends the request's one response.
struct cameratracker_t
{
    i32 references;
    i32 type;         // CameraRequest::Type of the request
    bool success;     // false once any part failed; never true again
    bool all_cameras; // field 42
    MessageHeader header; // the request's, to address the response
    stringid_t origin;    // field 45; empty when none
    CameraProcessor* processor;
    CameraDevice* camera; // field 5, or null
    CameraPhoto* photo;   // field 7, or null
    // The camera's identity as it was when the tracker took it, so that the
    // response names it even if the device has left the list meanwhile.
    cameraid_t camera_id;
    // Monotonic ticks after which a request that is still owed is answered
    // with failure (a silent camera cannot hold it for ever); 0: none.
    u64 deadline;
    // The response went out before every operation ended (the deadline
    // passed): the late endings only drop their references.
    bool answered;
};

// Before each tracker-taking operation: one more reference, and a device that
// was not busy becomes busy and has its status broadcast. Null is ignored.
void cameratracker_incref(cameratracker_t* tracker, CameraDevice* device);
// Ends one operation (see CameraProcessor). Null is ignored.
void cameratracker_decref(cameratracker_t* tracker, bool ok, CameraDevice* device);
// Makes the tracker's camera the device (or none) and remembers its identity.
void cameratracker_set_camera(cameratracker_t* tracker, CameraDevice* device);

// What a camera says of a photo it announced before it was away (see
// CameraPhoto::IsUnconfirmed).
enum camera_photocheck_t
{
    CAMERA_PHOTO_PRESENT,  // the camera still holds the photo: it is confirmed from now on
    CAMERA_PHOTO_REPLACED, // the camera holds another picture under it, or none (logged)
    CAMERA_PHOTO_UNKNOWN,  // the camera cannot be asked now (busy with a transfer): ask again later
};

// The values of one property and their names.
struct camerarange_t
{
    vector_t<i32> values;       // the driver's own codes; may be empty
    vector_t<stringid_t> names; // one reference held on each
};

// The value and range versions last broadcast for a property; -1: never.
struct cameraversion_t
{
    i32 value_version;
    i32 range_version;
};

class CameraSettings
{
public:
    // Device null; every property unsupported, value 0, versions 0, empty
    // ranges with room for 4, version pairs (-1, -1).
    CameraSettings();
    virtual ~CameraSettings();
    CameraSettings(const CameraSettings&) = delete;
    CameraSettings& operator=(const CameraSettings&) = delete;

    static bool IsValid(u32 type) { return type < CameraProperty::NumProperties; }

    // The type must be valid.
    CameraProperty& GetProperty(CameraProperty::Type type) { return m_properties[type]; }
    const CameraProperty& GetProperty(CameraProperty::Type type) const { return m_properties[type]; }
    camerarange_t& GetRange(CameraProperty::Type type) { return m_ranges[type]; }
    const camerarange_t& GetRange(CameraProperty::Type type) const { return m_ranges[type]; }
    cameraversion_t& GetVersion(CameraProperty::Type type) { return m_versions[type]; }
    const cameraversion_t& GetVersion(CameraProperty::Type type) const { return m_versions[type]; }

    CameraDevice* GetDevice() const { return m_device; }
    void SetDevice(CameraDevice& device) { m_device = &device; }

    // Back to the state after construction; the range storage stays.
    void ClearAll();
    // Appends one value and its name to a range. False (logged) when the
    // range cannot grow; it is then unchanged.
    bool AddValue(CameraProperty::Type type, i32 value, const string_t& name);

private:
    CameraDevice* m_device;
    CameraProperty m_properties[CameraProperty::NumProperties];
    camerarange_t m_ranges[CameraProperty::NumProperties];
    cameraversion_t m_versions[CameraProperty::NumProperties];
};

// One camera. Its camera_t comes first, so the processor copies the record
// straight out of the device.
class CameraDevice : public camera_t
{
public:
    // The record takes its construction values with the driver's name as the
    // make; the device owns the settings (whose device becomes this one).
    CameraDevice(CameraDriver* driver, CameraSettings* settings);
    // Frees the byte buffer, deletes the settings, releases the texts.
    virtual ~CameraDevice();
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // True when make, model and serial are the same interned texts.
    virtual bool IsEqual(const CameraDevice* other) const;
    // One pass of the device's own work.
    virtual void Update() = 0;

    // Operations without a request.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void Download(CameraPhoto* photo) = 0;
    // A Download request waits for the photo's download under way: one that
    // waits to be tried again (a photo in the camera's memory whose transfer
    // failed) tries now, and its end answers the request. Nothing by default.
    virtual void HurryDownload(CameraPhoto* photo) { (void)photo; }
    virtual void SetProperty(CameraProperty::Type type, unsigned long value) = 0;
    virtual void SetTime(long long value, timeunit_t unit);

    // Operations of a request: each ends exactly once with
    // cameratracker_decref(t, ok, this), now or on a later pass. A null
    // tracker completes nothing.
    virtual void Connect(cameratracker_t* t) = 0;
    virtual void Disconnect(cameratracker_t* t) = 0;
    virtual void TakePhoto(cameratracker_t* t, float bulb_seconds) = 0;
    virtual void Autofocus(cameratracker_t* t) = 0;
    virtual void Download(cameratracker_t* t, CameraPhoto* photo) = 0;
    virtual void EnableLiveview(cameratracker_t* t, bool on) = 0;
    virtual void EnableLiveviewZoom(cameratracker_t* t, bool on) = 0;
    virtual void SetLiveviewFocus(cameratracker_t* t, int step) = 0;
    virtual void SetLiveviewPosition(cameratracker_t* t, int x, int y) = 0;
    // Stores each rate of 0 or more, broadcasts the live-view status and succeeds.
    virtual void SetLiveviewFPS(cameratracker_t* t, int liveview, int video);
    virtual void EnableDof(cameratracker_t* t, bool on) = 0;
    virtual void EnableVideo(cameratracker_t* t, bool on) = 0;
    virtual void SetProperty(cameratracker_t* t, CameraProperty::Type type, unsigned long value) = 0;
    // These four fail, fail, fail and succeed unless a driver has them.
    virtual void QueryTime(cameratracker_t* t);
    virtual void SetTime(cameratracker_t* t, long long value, timeunit_t unit);
    virtual void Format(cameratracker_t* t);
    virtual void SetShutterButton(cameratracker_t* t, int state);

    // Asks the camera whether it still holds an unconfirmed photo where it
    // announced it, before the photo is fetched from there. Only tries the
    // camera: a camera busy with a transfer answers CAMERA_PHOTO_UNKNOWN. A
    // confirmed photo is present. The base has nothing that can change under
    // a photo: it confirms it.
    virtual camera_photocheck_t ConfirmPhoto(CameraPhoto* photo);

    // Ends what the device still runs on other threads (a transfer in flight)
    // before the processor deletes it: true when nothing is left, so that it
    // can be deleted now; false to be asked again on a later pass. The device
    // has left the processor's list by then. The base has nothing to end.
    virtual bool Retire();

    CameraDriver* GetDriver() const { return m_driver; }
    CameraSettings* GetSettings() const { return m_settings; }
    CameraProcessor* GetProcessor() const;

    // The request this device completes on a later pass, or null.
    cameratracker_t* m_pendingTracker;
    // A scratch block of the device's own.
    memorybuffer_t m_buffer;
    // The slot of its live-view frames and metrics among the channels' stream
    // slots, given by the processor while the device is listed; -1: none.
    i32 m_streamSlot;

protected:
    CameraDriver* m_driver;
    CameraSettings* m_settings;
};

class CameraDriver
{
public:
    explicit CameraDriver(CameraProcessor* processor);
    // Releases the name.
    virtual ~CameraDriver();
    CameraDriver(const CameraDriver&) = delete;
    CameraDriver& operator=(const CameraDriver&) = delete;

    virtual bool Initialise() = 0;
    virtual void Release() = 0;
    // Once per pass.
    virtual void Update() = 0;
    // Hands every camera found to the processor's AddDevice.
    virtual void DetectCameras() = 0;
    virtual bool HasNativeSupport(const string_t& make, const string_t& model) = 0;

    CameraProcessor* GetProcessor() const { return m_processor; }
    const stringid_t& GetName() const { return m_name; }

protected:
    // Set by the concrete driver; the make of its devices and its log name.
    stringid_t m_name;
    CameraProcessor* m_processor;
};

class CameraPhoto : public photo_t
{
public:
    // Owner is the device's identity; origin the tracker's (or "manual"); a
    // new lower-case UUID.
    CameraPhoto(CameraDevice* device, const cameratracker_t* tracker);
    // Releases the texts.
    virtual ~CameraPhoto();
    CameraPhoto(const CameraPhoto&) = delete;
    CameraPhoto& operator=(const CameraPhoto&) = delete;

    // Reuses the record for its reshot: a downloaded file is deleted; owner,
    // origin, device and driver are set anew; valid again, not downloaded,
    // not orphaned, not a video. Deleted, name, name-valid, numbers and uuid stay.
    void Reshoot(CameraDevice* device, const cameratracker_t* tracker);

    // Takes over the result of a finished download task: downloaded, name
    // valid, the camera's size, the file name really used, path and hash. A
    // photo deleted while its download was in flight owns no file: the saved
    // file is removed and the photo stays not downloaded.
    void Save(const mtp_downloadtask_t& task);
    // Saves a photo held in memory under a free name in the processor's
    // download folder, else its fallback folder; hashes it and warns when the
    // block is shorter than the JPEG stream it holds. True when saved (or
    // already downloaded); false, logged, when neither folder took it or the
    // photo was deleted.
    bool Save(const memory_t& block);
    // A new name: a deleted photo refuses it; a photo not yet downloaded just
    // takes it (a download under way saves under it); a downloaded one has
    // its file moved to it within the download folder (extension kept as the
    // photo's type, "_n" added on a clash), never replacing another file.
    // The name is one file name: its '/' are replaced (a name from outside
    // makes no sub folders), unless it is the photo's own name as it is.
    bool Rename(const string_t& name);
    // Flags the photo deleted and removes its saved file. The card is not
    // touched and the photo stays listed. Always true.
    bool Delete();

    CameraDevice* GetDevice() const { return m_device; }
    CameraDriver* GetDriver() const { return m_driverOfDevice; }
    // The processor drops the links when it deletes the photo's device.
    void DetachDevice()
    {
        m_device = nullptr;
        m_driverOfDevice = nullptr;
        m_unconfirmed = true;
    }
    // Links the photo to the device and makes it the owner (a relinked photo,
    // or the photos of a camera that came back). A photo linked to another
    // device than its own becomes unconfirmed.
    void AttachDevice(CameraDevice* device);
    // The camera that announced the photo has been away since (the photo was
    // linked to the device of a camera that came back, or the camera's
    // session closed): a card changed meanwhile, or a body that numbers its
    // objects anew, may hold another picture where the photo was. Such a
    // photo is fetched only once its camera confirms it (ConfirmPhoto). A new
    // or reshot photo is confirmed.
    bool IsUnconfirmed() const { return m_unconfirmed; }
    void SetUnconfirmed(bool unconfirmed) { m_unconfirmed = unconfirmed; }
    // Whether the device is the camera that took the photo: the same make,
    // model and serial, and a serial to tell it from another body.
    bool IsFromCamera(const CameraDevice& device) const;

    // A photo has one download at a time. A driver counts each download task
    // of the photo from its preparation to its end, and marks a photo whose
    // download it holds back until the camera is free; the Download request
    // and the download-all queue leave such a photo to that download.
    bool IsDownloading() const { return m_transfers > 0 || m_downloadWaiting; }
    void BeginTransfer() { ++m_transfers; }
    void EndTransfer()
    {
        if (m_transfers > 0)
            --m_transfers;
    }
    void SetDownloadWaiting(bool waiting) { m_downloadWaiting = waiting; }
    // In the processor's download-all queue, which holds each photo once.
    bool IsQueuedForDownload() const { return m_queuedForDownload; }
    void SetQueuedForDownload(bool queued) { m_queuedForDownload = queued; }

    // Left by the last save when the download folder could not take the
    // photo: "saved to the fallback folder <folder>: <download folder> could
    // not be written (<cause>)"; empty after a save in the download folder.
    // The report of the download takes it (and so empties it), so that the
    // operator hears of each such save once.
    bool TakeFallbackNote(stringbuffer_t& note);
    // The last save said, in its one line, that no folder took the photo
    // and it stays on its camera: the report of the download says so only
    // to the operator's window, not again in the log. Taking it empties it.
    void NoteNotSavedSaid() { m_notSavedSaid = true; }
    bool TakeNotSavedSaid();

protected:
    CameraDevice* m_device;
    CameraDriver* m_driverOfDevice;
    // Kept when the device goes: the folders of saving and renaming are its.
    CameraProcessor* m_processor;

private:
    void SetOrigin(const cameratracker_t* tracker);
    void SetCamera(CameraDevice* device);
    // Moves the saved file to a free name in the folder without replacing
    // any file; the photo takes the name and path used.
    bool MoveSavedFile(const string_t& name, const string_t& folder);
    // Rename with the name made one file name already.
    bool RenameTo(const string_t& name);

    // The camera that took the photo, by its identity (a reference each).
    stringid_t m_cameraMake;
    stringid_t m_cameraModel;
    stringid_t m_cameraSerial;
    i32 m_transfers;
    bool m_downloadWaiting;
    bool m_queuedForDownload;
    bool m_unconfirmed;
    // Renamed while a download task was under way: that task saves under the
    // name it was given, and the file then takes this photo's name.
    bool m_renamedInFlight;
    stringbuffer_t m_fallbackNote; // see TakeFallbackNote
    bool m_notSavedSaid;           // see NoteNotSavedSaid
};
} // namespace orvo
