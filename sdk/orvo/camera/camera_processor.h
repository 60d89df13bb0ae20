// CameraProcessor: the one object that talks to cameras. It is the message
// processor "orvo::CameraProcessor" of the "CAMERA" message thread, owns the
// camera drivers, the detected devices, every photo, the download queue, the
// naming options, the serial table and the PTP context, turns each request
// into a cameratracker_t, answers it exactly once when its last camera
// operation has ended, and broadcasts what the cameras do on
// "BROADCAST::CameraEvent" and "BROADCAST::CameraLiveview". Everything here
// runs on the "CAMERA" thread and takes no lock of its own. What each request
// type does lives in its handler (SetRequestHandler); the types this module
// serves itself are listed in camera_handlers.h.
#pragma once

#include "orvo/camera/camera_device.h"
#include "orvo/camera/camera_naming.h"
#include "orvo/camera/camera_request.h"
#include "orvo/camera/mtp_context.h"
#include "orvo/core/core_channel.h"
#include "orvo/core/core_hashtable.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_processor.h"
#include "orvo/core/core_refusal.h"

#include <atomic>

namespace orvo
{
// A name and group that SetName gave to a serial number; given back to a
// camera of that serial when it is added or connects.
struct camera_serial_entry_t
{
    stringid_t serial; // the key: interned texts compare by address
    stringbuffer_t name;
    stringbuffer_t group;
};

template <>
struct container_traits<camera_serial_entry_t>
{
    typedef const char* key_type;
    static key_type key(const camera_serial_entry_t& entry) { return entry.serial.str; }
    static int compare(key_type a, key_type b) { return a < b ? -1 : (b < a ? 1 : 0); }
    static u64 hash(key_type key) { return static_cast<u64>(reinterpret_cast<uintptr_t>(key) >> 4); }
};

// The storage mode a user chose for a camera, kept by the camera's identity
// so that a camera that comes back (unplugged, or reconnected after a fault)
// gets it again rather than the default. Texts hold a reference each.
struct camera_storage_entry_t
{
    stringid_t make;
    stringid_t model;
    stringid_t serial;
    stringbuffer_t storage; // the value name chosen ("Both")
};

const u64 CAMERA_SERIAL_BUCKETS = 100;
// Live-view recording stops once this many GiB were recorded (SetOptions 28).
const i32 CAMERA_LIVEVIEW_LIMIT_GIB = 10;
// A request still owed this long after it arrived (plus its bulb time) is
// answered with failure and its cameras are free again.
const u64 CAMERA_REQUEST_TIMEOUT_SECONDS = 60;
// Bulb times of a request beyond this are refused (24 hours).
const float CAMERA_MAX_BULB_SECONDS = 86400.0f;
// Each listed camera's live-view frames and metrics travel as two streams of a
// slot of its own: frames in its slot, metrics in the slot this far above.
const u32 CAMERA_STREAM_SLOT_COUNT = CHANNEL_STREAM_SLOTS / 2;
// Environment variable that adds the four simulated cameras when set to "1".
extern const char* const CAMERA_SIMULATED_ENVIRONMENT; // "LUMIVANE_SIMULATED_CAMERAS"
// Whether this run asks for the simulated cameras (the variable is "1"):
// they are added whatever the camera support switches say.
bool camera_simulated_requested();

// One request type's work: run by cameratracker_handle with the tracker and
// the request; false fails the request.
typedef bool (*camerarequest_handler_t)(CameraProcessor& processor, cameratracker_t* tracker, const Message& request);
// The completion notice broadcast by the last cameratracker_decref before the
// response; null does nothing.
typedef void (*camerarequest_notice_t)(CameraProcessor& processor, cameratracker_t* tracker);
// Makes the USB camera driver; installed by the USB layer.
typedef CameraDriver* (*cameradriver_factory_t)(CameraProcessor* processor);
// One non-blocking pass over the platform's pending system events.
typedef void (*camera_os_event_pump_t)(void* user);

// The options and counters of the processor, read and changed by the request
// handlers. Texts are owned.
struct cameraoptions_t
{
    i32 next_camera_id;    // 0; every new camera takes it and it grows
    i32 sequence_number;   // 1: the number of the next photo
    i32 batch_number;      // 1: the highest batch number of any camera
    i32 liveview_limit;    // 10, in GiB
    u64 liveview_recorded; // bytes recorded; never reset
    i64 folder_stamp;      // the download folder's time seen by the last reset check
    bool generate_names;
    bool auto_connect;
    bool synchronise_clocks;
    bool reset_sequence;
    bool reset_batch;
    bool detection_pending;
    bool liveview_recording;
    stringbuffer_t download_folder; // empty: photos are not saved, they stay on the camera
    stringbuffer_t fallback_folder;
    stringbuffer_t liveview_folder;
    stringbuffer_t filename_expression; // "LVP_[S]"
    stringbuffer_t validation_text;
    stringbuffer_t text_a; // "Group1"
    stringbuffer_t text_u; // "Custom1"
    stringbuffer_t text_z;
    stringbuffer_t default_storage; // "Disk"
    stringbuffer_t default_focus_mode;
    // What was last said of why live-view frames are not recorded (a failure
    // with its reason and folder, or the data limit); empty while frames are
    // saved, and cleared when recording is switched on.
    stringbuffer_t liveview_failure;
};

class CameraProcessor : public MessageProcessor
{
public:
    CameraProcessor();
    ~CameraProcessor() override;

    // The message thread's calls.
    bool ProcessorInitialise() override;
    void ProcessorRelease() override;
    void ProcessorUpdate() override;
    // Steps the downloads that wait for this thread (see WakeForDownloads).
    void ProcessorWake() override;
    void ReceiveRequest(const Message& message) override;
    void ReceiveResponse(const Message& message) override;
    void ReceiveEvent(const Message& message) override;

    // --- drivers and devices ------------------------------------------------------
    // The processor owns the driver from now on; null is ignored.
    void AddDriver(CameraDriver* driver);
    // A device found by a driver's detection: a known camera is marked valid
    // again (and the new object deleted), a new one takes the next id. The
    // processor owns the device from now on, or has deleted it.
    void AddDevice(CameraDevice* device);
    // One detection pass.
    void DetectCameras();
    // The device at the identity's index when it has the identity's id.
    bool FindDevice(const cameraid_t& id, CameraDevice*& device) const;
    // The photo at the index, or null.
    bool FindPhoto(photoid_t id, CameraPhoto*& photo) const;
    const vector_t<CameraDevice*>& GetDevices() const { return m_devices; }
    const vector_t<CameraPhoto*>& GetPhotos() const { return m_photos; }
    mtp_context_t& GetMTPContext() { return m_context; }
    const string_t& GetDownloadPath() const { return m_options.download_folder; }
    const string_t& GetFallbackPath() const { return m_options.fallback_folder; }
    // The scratch block a driver saving a photo from memory fills.
    memorybuffer_t& GetDownloadBuffer() { return m_downloadBuffer; }
    // Whether a photo may be saved: false while no download folder is set,
    // so that an empty folder never turns into a path at the file-system
    // root. The refusal, naming the photo, which stays on the camera (as
    // every photo does until a folder is set), is logged at Warning and sent
    // as information, which the operator sees in place of "Photo taken",
    // for the first photo only, and again after a folder was set.
    bool CanSavePhoto(const photo_t* photo);
    bool HasNativeSupport(const string_t& make, const string_t& model) const;
    void BroadcastCameraAttached();
    void BroadcastCameraDetached();

    // --- photos --------------------------------------------------------------------
    // Registers a new photo (the processor owns it from now on), names and
    // numbers it, checks the name and broadcasts it. Null is ignored.
    void AddPhoto(CameraDevice* device, CameraPhoto* photo);
    // Announces a photo that a reshot has refilled (the driver has already
    // called its Reshoot and kept its name): checked and broadcast like a new
    // photo, without new numbers.
    void ReshootPhoto(CameraDevice* device, CameraPhoto* photo);
    // The end of a download of the photo (possibly null). Download requests
    // that joined the photo's download end with it.
    void DownloadAttempt(CameraPhoto* photo, bool ok);
    // A Download request for a photo whose download is under way waits for
    // that download rather than starting a second one, and one that arrives
    // while another request waits on the camera waits for its photo's
    // download, started for it: it ends (with the device's reference it
    // holds) at the photo's next DownloadAttempt. False (logged) when it
    // cannot be kept.
    bool JoinDownload(cameratracker_t* tracker, CameraPhoto* photo);
    // Whether requests wait for the photo's next DownloadAttempt.
    bool HasDownloadWaiters(const CameraPhoto* photo) const;
    // Appends a photo to the download queue, emptied at the next pass; a
    // photo already waiting there is not added again (true).
    bool QueueDownload(CameraPhoto* photo);
    // The photos waiting in the download queue, each counted once.
    u64 GetNumQueuedDownloads() const { return m_downloadQueue.count - m_downloadQueueHead; }

    // --- connection callbacks --------------------------------------------------------
    void SetConnected(bool ok, CameraDevice* device);
    void SetDisconnected(bool ok, CameraDevice* device);
    // The camera has gone: flags cleared, broadcast, detection pending.
    void CameraDisconnected(CameraDevice* device);

    // --- events ------------------------------------------------------------------------
    void BroadcastStatus();
    void BroadcastPhotoTaken(CameraPhoto* photo);
    void BroadcastPhotoDownloaded(CameraPhoto* photo);
    void BroadcastPhotoDownloading(CameraPhoto* photo);
    void BroadcastLiveview(CameraDevice* device, const memory_t& frame);
    void BroadcastLiveviewStatus(CameraDevice* device);
    void BroadcastCameraStatus(CameraDevice* device);
    void BroadcastCameraMetrics(CameraDevice* device);
    // The camera's id and whole record under the event type (status or metrics).
    void BroadcastCameraRecord(CameraDevice* device, i32 event);
    void BroadcastPhotoStatus(CameraPhoto* photo);
    void BroadcastPropertyStatus(CameraDevice* device, bool force);
    // Logged at the level (Info unless said; one that begins "ERROR: " or
    // "WARNING: " at that level), then sent with the sequence and batch
    // numbers. A fixed text that is an error or a warning (a request a
    // camera failed) has its line once a period, the rest counted: a program
    // may repeat the request without pause. A composed one names what it is
    // about (a photo, a camera) and is written every time.
    void BroadcastInformation(const string_t& text, loglevel_t level = LOGLEVEL_INFO);
    void BroadcastInformation(const char* text);
    void BroadcastInformationf(const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);
    // The notice of routine work (a shot begun, a photo taken or
    // downloaded, a number updated): sent as any other, but logged at Debug
    // (off by default), as a studio's programs ask for such work without
    // pause and the photo's own line ("Photo saved in") says what was done.
    void BroadcastRoutine(const char* text);
    void BroadcastRoutinef(const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);
    // A line of the CAMERA thread that a request may meet again and again
    // (a timeout, a camera gone): once a period a kind (its format), with
    // the number since its last line.
    void LogRepeated(u32 level, const char* format, ...) ORVO_PRINTF_FORMAT(3, 4);
    // A rename refused: the same information event, but its log line is one
    // a status period, with the number refused since the line before. A
    // computer or a program renaming a photo without pause to a name the
    // validation refuses must not grow the log by a line each.
    void BroadcastRenameRefused(const string_t& name);
    // Sends a message built in the queue's encoder to "BROADCAST::CameraEvent".
    void Broadcast(Message& message);

    // --- responses ------------------------------------------------------------------------
    // Logs, addresses the response to the request's sender and sends it.
    void Notify(Message& response, const MessageHeader& request);
    // Type 31, result false.
    void NotifyUnknownRequest(const MessageHeader& request);
    void HandleUnknownRequest(const Message& request);

    // --- request handlers -----------------------------------------------------------------
    // Installs the work and the completion notice of a request type (0 to 29);
    // false for another type. A type without a handler fails its requests.
    bool SetRequestHandler(i32 type, camerarequest_handler_t handler, camerarequest_notice_t notice);
    camerarequest_handler_t GetRequestHandler(i32 type) const;
    camerarequest_notice_t GetRequestNotice(i32 type) const;

    // --- options, naming and the serial table ------------------------------------------------
    cameraoptions_t& GetOptions() { return m_options; }
    const cameraoptions_t& GetOptions() const { return m_options; }
    // Folders as dir_take_absolute takes them (core_folders.h), the download
    // folder as every road judges it (dir_judge_download), kept as given
    // ("." and repeated '/' dropped) so that a link on the way is followed
    // at every photo to where it leads then; one with ".." in its normal
    // form; one in the private folder, or leading into it through a link,
    // from where it enters it, without following a link there, and judged
    // by the private folder's rule at every save (core_privatefolder.h). A
    // folder chosen anew has its disks learned as they are then
    // (disks_choose, core_disks.h), so that a disk that goes before its
    // first photo takes none. False (logged, naming the folder kept in use)
    // when the path is refused: the folder in use is kept, and a download or
    // fallback folder that was none becomes the default (userfolders_find),
    // if this computer can write one. An empty or blank text is refused for
    // the download folder (a photo needs a folder) and clears the fallback
    // and live-view folders. A download folder that cannot be written now is
    // taken, and said once: its photos go to the fallback folder until it
    // can.
    bool SetDownloadFolder(const string_t& path);
    bool SetFallbackFolder(const string_t& path);
    bool SetLiveviewFolder(const string_t& path);
    // Compiles and installs a validation expression; an empty text switches
    // validation off. A text that does not compile is logged, switches
    // validation off and returns false.
    bool SetValidation(const string_t& text);
    // True when validation is off or the whole name matches.
    bool IsNameValid(const string_t& name) const;
    // The name as the photo's file is saved under it (mtp_photoname_saved
    // with the photo's type and the download folder: each component at most
    // 255 bytes, sub folders too long for the folder left out) into saved,
    // and whether it is valid; an invalid one is logged, unless quiet (the
    // caller says so itself). folders_left_out, when given, says whether sub
    // folders were left out.
    bool JudgeName(const CameraPhoto* photo, const string_t& name, stringbuffer_t& saved,
                   bool* folders_left_out = nullptr, bool quiet = false) const;
    // A photo of the filename expression was saved in the folder without
    // the sub folders its name asked for (the path would be too long): said
    // once per expression.
    void NoteFoldersLeftOut(const string_t& name, const string_t& folder);
    // What the download folder a photo was sent to made of its save:
    // refused (the folder that could not be written, the download folder or
    // a sub folder of the photo's name, and why) or took it (an empty
    // refused). Said in one line when the download folder stops taking
    // photos, naming the folder that refused the first, and one when it
    // takes them again, whatever sub folders the photos' names make, not for
    // every photo: each photo saved elsewhere has its own line
    // (DownloadAttempt). saved_in is the folder a photo taken went to: a
    // folder refused because its own disk had gone (a disk mounted at one
    // camera's sub folder) takes photos again only when one is saved there,
    // not when another camera's sub folder takes one.
    void NoteDownloadFolder(const string_t& download_folder, const string_t& refused, const string_t& cause,
                            const string_t& saved_in = empty_str);
    // The serial's stored name and group, or null.
    const camera_serial_entry_t* FindSerial(const stringid_t& serial);
    // Stores (or replaces) the name and group of a serial. False (logged).
    bool SetSerial(const string_t& serial, const string_t& name, const string_t& group);
    // Sets the processor's and every camera's batch number; a camera whose
    // number changes has its status broadcast.
    void SetBatchNumber(i32 batch);
    // Remembers the storage mode (a value name) asked of the camera for its
    // identity; a camera without a serial cannot be told from another body
    // and is not remembered. False (logged) when it cannot be stored.
    bool RememberStorage(const CameraDevice& device, const string_t& value);
    // The storage mode remembered for the camera's identity, or null.
    const stringbuffer_t* FindStorage(const CameraDevice& device) const;

    // --- requests ---------------------------------------------------------------------------
    // Live requests: those whose response is still owed, and those answered
    // at their deadline whose cameras have not ended yet.
    u64 GetNumTrackers() const { return m_trackers.count; }
    // How long a request may wait for its cameras before it is answered with
    // failure (a bulb exposure adds its time); CAMERA_REQUEST_TIMEOUT_SECONDS
    // by default. Any thread may set it; requests arriving later take it.
    void SetRequestTimeout(u64 ticks) { m_requestTimeout.store(ticks); }
    u64 GetRequestTimeout() const { return m_requestTimeout.load(); }
    // Class-wide request and response counters (log lines only).
    static i32 GetRequestCount();
    static i32 GetResponseCount();
    // Class-wide count of the requests of one type that were read and
    // handled (the others: type CAMERAREQUEST_COUNT), for those who check
    // what reached the cameras.
    static i32 GetRequestCount(i32 type);
    // The name of a request type in log lines; "invalid" outside 0 to 29.
    static const char* GetRequestName(i32 type);

    // Class-wide: the location ids of the two event channels.
    static u16 BroadcastEventId;
    static u16 BroadcastLiveviewId;
    // The processor creates the USB driver only while this is true.
    static bool SupportPTP;
    static void SetPTPDriverFactory(cameradriver_factory_t factory);
    static void SetOSEventPump(camera_os_event_pump_t pump, void* user);

    // Internal to the request path (cameratracker_*): tracker bookkeeping.
    bool AddTracker(cameratracker_t* tracker);
    void RemoveTracker(cameratracker_t* tracker);

private:
    // Gives a new or reshot photo its name as saved (JudgeName), marked
    // invalid when the validation fails it.
    bool TakeJudgedName(CameraPhoto* photo);
    // Deletes a device, first ending the request it completes later and
    // unhooking it from every live request and photo. A device that still has
    // work on other threads (a transfer in flight) retires: it is deleted on
    // the first later pass where it has none left.
    void DeleteDevice(CameraDevice* device);
    void StepRetiringDevices();
    // Teardown: deletes them at once, each waiting for its transfer.
    void DeleteRetiringDevices();
    // The photos of a camera that came back (its identity, a new device) are
    // its again, so that they can still be downloaded and reshot.
    void RelinkReturningPhotos();
    // Gives the camera the storage mode remembered for it (once connected).
    void RestoreStorage(CameraDevice* device);
    // Live-view stream slots: one of its own for each listed camera.
    void TakeStreamSlot(CameraDevice* device);
    void FreeStreamSlot(CameraDevice* device);
    void ReleaseStorageTable();
    // Deletes every device whose valid flag is false, closing the gaps.
    void RemoveInvalidDevices();
    void EmptyDownloadQueue();
    // Answers with failure every request whose deadline has passed.
    void ExpireTrackers();
    // One step of the engine: downloads acknowledged, finished and started,
    // attachments reported.
    void UpdateContext();
    // The context's download waker: any thread, context lock held.
    static void WakeForDownloads(void* user);
    // Answers (with failure) every request still owed, at release.
    void FailTrackers();
    void ReleaseSerialTable();
    // What a folder is for: the download folder must be given; a photo
    // folder that is refused with none in use becomes the default, and one
    // that changed loses the temporaries a crashed run left in it.
    enum folderuse_t
    {
        FOLDERUSE_DOWNLOAD,
        FOLDERUSE_FALLBACK,
        FOLDERUSE_OPTIONAL, // the live-view folder
    };
    bool SetFolder(stringbuffer_t& folder, const string_t& path, const char* what, folderuse_t use);
    // Builds the start of an event: field 1. False when it cannot.
    bool BeginEvent(i32 type);
    // The camera's id and whole record under the event type; null when it
    // cannot be built.
    Message EncodeCameraRecord(CameraDevice* device, i32 event);
    // The information event alone, with the sequence and batch numbers.
    void SendInformation(const string_t& text);
    // The notice's line: a kind's fixed text that is an error or a warning
    // once a period (LogRepeated), anything else every time.
    void BroadcastNotice(const char* kind, const string_t& text, loglevel_t level);
    void SendToChannel(Message& message, u16 channel);
    void RecordLiveview(CameraDevice* device, const memory_t& frame);
    // A frame that could not be recorded, for the reason given: said (log
    // and information event) only when the cause differs from the last one.
    void LiveviewRecordFailed(const char* reason);
    // Says why frames are not recorded, unless it was the last thing said.
    void SayLiveviewCause(const string_t& cause);

    cameraoptions_t m_options;
    photo_validation_t m_validation;
    photo_name_log_t m_nameLog; // names cut by the file system's limits, said once per expression
    refusalline_t m_renameRefusals = {}; // the log lines of refused renames (BroadcastRenameRefused)
    refusalkinds_t m_repeatedLines = {}; // the lines of repeated failures, a record a kind (LogRepeated)
    // The folder that refused the last photo meant for the download folder,
    // said once; empty while photos are saved there. One path at most,
    // emptied when a photo is saved there again or another download folder
    // is set.
    stringbuffer_t m_refusedFolder;
    // The folder whose own disk had gone when it refused that photo (the
    // download folder, or a sub folder of its name on a disk of its own):
    // the download folder takes photos again when one is saved there. Empty
    // for any other cause, when a photo saved anywhere in it says so.
    stringbuffer_t m_refusedDisk;
    memorybuffer_t m_downloadBuffer; // scratch for a driver saving a photo from memory
    vector_t<CameraPhoto*> m_photos;
    vector_t<CameraDevice*> m_devices;
    vector_t<CameraDevice*> m_retiring; // left the list, deleted once their transfers end
    vector_t<CameraDriver*> m_drivers;
    vector_t<CameraPhoto*> m_downloadQueue;
    u64 m_downloadQueueHead;
    vector_t<cameratracker_t*> m_trackers;
    // Download requests waiting for a download of their photo under way.
    struct download_waiter_t
    {
        cameratracker_t* tracker;
        CameraPhoto* photo;
    };
    vector_t<download_waiter_t> m_downloadWaiters;
    mtp_context_t m_context;
    bool m_contextInitialised;
    hashtable_t<camera_serial_entry_t> m_serials;
    vector_t<camera_storage_entry_t> m_storages;
    // Which of the CAMERA_STREAM_SLOT_COUNT live-view stream slots a listed
    // camera holds.
    bool m_streamSlots[CAMERA_STREAM_SLOT_COUNT];
    bool m_streamSlotsShared; // logged once: more cameras than slots
    bool m_nowhereSaid;       // a photo kept for want of a download folder is said once, until one is set
    camerarequest_handler_t m_handlers[CAMERAREQUEST_COUNT];
    camerarequest_notice_t m_notices[CAMERAREQUEST_COUNT];
    std::atomic<u64> m_requestTimeout;
};

// --- request handling ----------------------------------------------------------------------
// A tracker for the request: one reference, type from field 0 (which the
// caller has found), success, the request's header. Null (logged) when it
// cannot be allocated or registered.
cameratracker_t* cameratracker_create(CameraProcessor& processor, const Message& request);
// Reads fields 42, 5 and 7, runs the type's handler and drops the
// creation's reference. A field 5 that names no listed camera fails the
// request at once (unless it is for all cameras).
void cameratracker_handle(cameratracker_t* tracker, const Message& request);
// Moves the tracker's deadline later by the seconds (a bulb exposure).
void cameratracker_extend(cameratracker_t* tracker, float seconds);
// Sends the request's completion notice and its one response now, even if
// operations are still in flight; they only drop their references later.
void cameratracker_answer(cameratracker_t* tracker);
// A device's pending request that waits for a download ends only with the
// download of its own photo: true when the pending tracker was a Download
// request for this photo and has been ended (and cleared) with ok. Any other
// finished download leaves it waiting, and the caller reports the download
// as usual (DownloadAttempt).
bool cameratracker_end_download(CameraDevice& device, CameraPhoto* photo, bool ok);

// One non-blocking drain of the platform's system events (the installed pump;
// nothing on a platform without one).
void process_os_events();
} // namespace orvo
