// The script command "Lumivane": the scripts' one way to reach the cameras of
// this computer. Its record is a tcl_command_t made by camera_command_create
// and registered with the script service; its CameraCommand sends camera
// requests straight to the camera processor through a message queue of its
// own on the "TCL" thread and reads cameras, photos and settings from a data
// surface of its own named "script", never from the grid. Every wait pumps
// the thread's hub (where a stop request arrives) and its queue, and sleeps
// on the queue between pumps.
#pragma once

#include "orvo/camera/camera_datasurface.h"
#include "orvo/grid/grid_tcl.h"

#include <vector>

namespace orvo
{
class MessageQueue;
class CameraCommand;

// The command's waits, in microseconds; zero fields take the defaults.
struct camera_command_timing_t
{
    u64 settle;      // after a wait, for the camera thread's reports to arrive: 33,000
    u64 poll;        // longest sleep between two pumps: 10,000
    u64 synchronise; // the first call's wait for the camera list: 10,000,000
    u64 frame;       // longest wait for a live-view frame: 10,000,000
    u64 download;    // DownloadAll gives up once no download has ended for this long: 60,000,000
};

// The record of the script command: a tcl_command_t followed by the command
// object and its queue (both made by open).
struct camera_command_record_t
{
    tcl_command_t command; // first: the interpreter knows the record by it
    CameraCommand* object;
    MessageQueue* queue;
};

// --- record callbacks (on the "TCL" thread) --------------------------------------------------------
// The factory: a new record named "Lumivane", or null (logged).
tcl_command_t* camera_command_create();
// Makes the command object and its queue and links the queue on the calling
// thread. False (logged) when either cannot be made or linked: no request
// may go out through a missing pipe.
bool camera_command_open(void* record);
// Unlinks and frees the queue and deletes the command object.
void camera_command_close(void* record);
// Frees the record.
void camera_command_destroy(void* record);
// Runs one call; on success the result becomes the call's text, on failure
// it is left alone.
bool camera_command_execute(void* record, int argc, const char** argv, stringbuffer_t& result);

// --- arguments -----------------------------------------------------------------------------------------------
// The words a subcommand takes as numbers: the whole word must be the
// number (blanks around it allowed) and fit its type; anything else is
// refused, so a hostile number fails the call instead of wrapping.
bool script_parse_int(const char* word, i32& value);
bool script_parse_long(const char* word, i64& value);
bool script_parse_seconds(const char* word, float& value); // 0 to CAMERA_MAX_BULB_SECONDS
// The target of Wait (relative to now_us) or WaitUntil (absolute, since
// 1970) in microseconds from a count and an optional unit word ("seconds",
// the default, or "milliseconds", any case). A count written negative counts
// by its size. False for a count that is not a number, an unknown unit, or a
// time that does not fit.
bool script_wait_target(const char* count, const char* unit, bool absolute, i64 now_us, i64& target_us);

class CameraCommand : public MessageProcessor
{
public:
    // Location "orvo::CameraCommand" (shared), the surface named "script".
    explicit CameraCommand(const camera_command_timing_t& timing = camera_command_timing_t());
    ~CameraCommand() override;

    void ReceiveRequest(const Message& message) override;
    void ReceiveResponse(const Message& message) override;
    void ReceiveEvent(const Message& message) override;

    // One call of the command (argv[0] "Lumivane", argv[1] the subcommand):
    // true with the result text, or false.
    virtual bool Execute(tcl_command_t* command, stringbuffer_t& result, int argc, const char** argv);

    // Pumps the thread's hub and queue; true while a call runs whose
    // interpreter was not asked to stop and the distributor is active.
    bool IsActive();
    bool WaitUntilIdle();
    bool WaitForResponse();
    // until_liveview: keep waiting while live view is off.
    bool WaitForLiveviewFrame(bool until_liveview);

    CameraDataSurface& GetSurface() { return m_surface; }
    const camera_command_timing_t& GetTiming() const { return m_timing; }

    // --- subcommands: each takes the result text and the call's words ---------------------------
    bool HandleTakePhoto(stringbuffer_t& result, int argc, const char** argv);
    bool HandleMultiShot(stringbuffer_t& result, int argc, const char** argv);
    bool HandleMoveFocus(stringbuffer_t& result, int argc, const char** argv);
    bool HandleAutofocus(stringbuffer_t& result, int argc, const char** argv);
    bool HandleBulbExposure(stringbuffer_t& result, int argc, const char** argv);
    bool HandleSet(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGet(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetList(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDetectCameras(stringbuffer_t& result, int argc, const char** argv);
    bool HandleConnect(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisconnect(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDownload(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDownloadAll(stringbuffer_t& result, int argc, const char** argv);
    bool HandleRenamePhoto(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDeletePhoto(stringbuffer_t& result, int argc, const char** argv);
    bool HandleEnableLiveview(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisableLiveview(stringbuffer_t& result, int argc, const char** argv);
    bool HandleEnableDOF(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisableDOF(stringbuffer_t& result, int argc, const char** argv);
    bool HandleEnableVideo(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisableVideo(stringbuffer_t& result, int argc, const char** argv);
    bool HandleEnableLiveviewRecording(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisableLiveviewRecording(stringbuffer_t& result, int argc, const char** argv);
    bool HandleEnableMultiMode(stringbuffer_t& result, int argc, const char** argv);
    bool HandleDisableMultiMode(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetNumPhotos(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetNumCameras(stringbuffer_t& result, int argc, const char** argv);
    bool HandleSetActivePhoto(stringbuffer_t& result, int argc, const char** argv);
    bool HandleSetActiveCamera(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetActivePhoto(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetActiveCamera(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetPhotoName(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetCameraName(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetCameraMake(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetPhotoDetails(stringbuffer_t& result, int argc, const char** argv);
    bool HandleGetCameraDetails(stringbuffer_t& result, int argc, const char** argv);
    bool HandleCheckStatus(stringbuffer_t& result, int argc, const char** argv);
    bool HandleWait(stringbuffer_t& result, int argc, const char** argv);
    bool HandleWaitUntil(stringbuffer_t& result, int argc, const char** argv);

private:
    // Sleeps on the queue for news or at most the microseconds, then pumps:
    // IsActive's answer.
    bool Block(u64 microseconds);
    // Pumps for the settle time, stopping early when the call is no longer active.
    bool Settle();
    // Registers the surface and waits for its first camera list.
    bool Synchronise();
    bool Pending() const;
    // The builder for the active camera, photo and mode.
    CameraMessageBuilder Builder();
    // A request of the type without arguments, as the sender builds it.
    Message Plain(i32 type);
    // Sends a request to the camera processor: true when some queue took it.
    bool Send(Message message, float bulb_seconds = 0.0f);
    // Sends, then waits for the answer: the answer's success.
    bool Request(Message message, float bulb_seconds = 0.0f);
    // "1" or "0" from a request's answer.
    bool Answer(stringbuffer_t& result, Message message, float bulb_seconds = 0.0f);
    bool Shoot(stringbuffer_t& result, bool multishot);
    // failed: each camera's failed downloads before the request.
    bool WaitForDownloads(stringbuffer_t& result, const std::vector<i32>& failed);
    bool WaitUntilTime(i64 target_us, bool wallclock);
    bool HandleWaitCommon(stringbuffer_t& result, int argc, const char** argv, bool absolute);
    // The settings consulted for the active camera.
    const CameraSettings* ActiveSettings() const;
    bool HasActiveCamera() const;
    bool HasActivePhoto() const;

    bool m_lastResult;
    CameraDataSurface m_surface;
    tcl_command_t* m_current;
    camera_command_timing_t m_timing;
    bool m_surfaceRegistered;
    u64 m_answerDeadline; // ticks by which the requests out must have been answered
    CameraSettings m_defaultSettings;
};
} // namespace orvo
