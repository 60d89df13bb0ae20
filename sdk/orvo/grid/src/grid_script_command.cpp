// The script command's record, its command object's waits and the dispatch
// of a call to its subcommand; the subcommands are grid_script_handlers.cpp.
// Every wait sleeps on the "TCL" thread's queue (a camera answer or event
// wakes it) for at most the poll time, then pumps the thread's hub and queue:
// a stop request is seen within one poll and no wait keeps a core busy.
#include "orvo/grid/grid_script_command.h"

#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_msghub.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"

#include <new>
#include <strings.h>

namespace orvo
{
namespace
{
// Given to tcl_command_initialise as the command's name; the log texts spell the same word out on
// their own.
const char* const COMMAND_NAME = "Lumivane";
// Passed to the MessageProcessor base as this object's location.
const char* const COMMAND_LOCATION = "orvo::CameraCommand";
// The surface's name, which every request builder and sender below takes from m_surface.GetName().
const char* const SURFACE_NAME = "script";
// An answer owed by the camera processor comes within its own request
// timeout plus the bulb time; past that and this margin the processor is
// taken to be gone.
const u64 ANSWER_MARGIN_SECONDS = 30;

// The defaults are in microseconds: thread_sleep takes them with TIMEUNIT_MICROSECONDS, and the
// waits add them straight to time_get_ticks. 33000 is a 33 ms settle, 10000 a 10 ms poll, then 10
// s to synchronise, 10 s for a live-view frame and 60 s without any ended download.
const u64 DEFAULT_SETTLE = 33000;
const u64 DEFAULT_POLL = 10000;
const u64 DEFAULT_SYNCHRONISE = 10000000;
const u64 DEFAULT_FRAME = 10000000;
const u64 DEFAULT_DOWNLOAD = 60000000;

// A zero field means "use the default". A timing of {settle 5000, poll 0} resolves to settle 5000
// and poll 10000. Any field not named here is copied unchanged.
camera_command_timing_t resolve(const camera_command_timing_t& timing)
{
    camera_command_timing_t resolved = timing;
    resolved.settle = timing.settle ? timing.settle : DEFAULT_SETTLE;
    resolved.poll = timing.poll ? timing.poll : DEFAULT_POLL;
    resolved.synchronise = timing.synchronise ? timing.synchronise : DEFAULT_SYNCHRONISE;
    resolved.frame = timing.frame ? timing.frame : DEFAULT_FRAME;
    resolved.download = timing.download ? timing.download : DEFAULT_DOWNLOAD;
    return resolved;
}

// The user pointer handed to tcl_command_initialise is the record itself, so every callback gets
// its record back this way.
camera_command_record_t* record_of(void* user)
{
    return static_cast<camera_command_record_t*>(user);
}

// A pointer to a member, so the table can call a handler on the running CameraCommand with
// (this->*handler)(...).
typedef bool (CameraCommand::*handler_t)(stringbuffer_t& result, int argc, const char** argv);

struct subcommand_t
{
    const char* name;
    handler_t handler;
};

// Matched case-insensitively, in this order.
const subcommand_t SUBCOMMANDS[] = {
    {"TakePhoto", &CameraCommand::HandleTakePhoto},
    {"MultiShot", &CameraCommand::HandleMultiShot},
    {"MoveFocus", &CameraCommand::HandleMoveFocus},
    {"Autofocus", &CameraCommand::HandleAutofocus},
    {"BulbExposure", &CameraCommand::HandleBulbExposure},
    {"Set", &CameraCommand::HandleSet},
    {"Get", &CameraCommand::HandleGet},
    {"GetList", &CameraCommand::HandleGetList},
    {"DetectCameras", &CameraCommand::HandleDetectCameras},
    {"Connect", &CameraCommand::HandleConnect},
    {"Disconnect", &CameraCommand::HandleDisconnect},
    {"Download", &CameraCommand::HandleDownload},
    {"DownloadAll", &CameraCommand::HandleDownloadAll},
    {"RenamePhoto", &CameraCommand::HandleRenamePhoto},
    {"DeletePhoto", &CameraCommand::HandleDeletePhoto},
    {"EnableLiveview", &CameraCommand::HandleEnableLiveview},
    {"DisableLiveview", &CameraCommand::HandleDisableLiveview},
    {"EnableDOF", &CameraCommand::HandleEnableDOF},
    {"DisableDOF", &CameraCommand::HandleDisableDOF},
    {"EnableVideo", &CameraCommand::HandleEnableVideo},
    {"DisableVideo", &CameraCommand::HandleDisableVideo},
    {"EnableLiveviewRecording", &CameraCommand::HandleEnableLiveviewRecording},
    {"DisableLiveviewRecording", &CameraCommand::HandleDisableLiveviewRecording},
    {"EnableMultiMode", &CameraCommand::HandleEnableMultiMode},
    {"DisableMultiMode", &CameraCommand::HandleDisableMultiMode},
    {"GetNumPhotos", &CameraCommand::HandleGetNumPhotos},
    {"GetNumCameras", &CameraCommand::HandleGetNumCameras},
    {"SetActivePhoto", &CameraCommand::HandleSetActivePhoto},
    {"SetActiveCamera", &CameraCommand::HandleSetActiveCamera},
    {"GetActivePhoto", &CameraCommand::HandleGetActivePhoto},
    {"GetActiveCamera", &CameraCommand::HandleGetActiveCamera},
    {"GetPhotoName", &CameraCommand::HandleGetPhotoName},
    {"GetCameraName", &CameraCommand::HandleGetCameraName},
    {"GetCameraMake", &CameraCommand::HandleGetCameraMake},
    {"GetPhotoDetails", &CameraCommand::HandleGetPhotoDetails},
    {"GetCameraDetails", &CameraCommand::HandleGetCameraDetails},
    {"CheckStatus", &CameraCommand::HandleCheckStatus},
    {"Wait", &CameraCommand::HandleWait},
    {"WaitUntil", &CameraCommand::HandleWaitUntil},
};

// Linear search; strcasecmp compares whole names, so "get" finds Get and never GetList. A null
// return makes Execute log the word and fail the call.
const subcommand_t* find_subcommand(const char* name)
{
    for (const subcommand_t& entry : SUBCOMMANDS)
        if (strcasecmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// The requests without arguments (the sender's), built like the others so
// that they are sent, counted and waited for the same way.
class PlainRequest : public CameraMessageBuilder
{
public:
    using CameraMessageBuilder::CameraMessageBuilder;
    // Begin and End with no fields between them. The encoder may be null when the command has no
    // queue yet.
    Message Make(i32 type)
    {
        Begin(type);
        return End();
    }
};

// Both pointers are nulled, so a second call does nothing more. Close and then destroy both come
// here, and open's failure paths do too.
void command_end(camera_command_record_t& record)
{
    // The object leaves the queue as it goes; then the queue leaves the distributor.
    delete record.object;
    record.object = nullptr;
    if (record.queue)
        record.queue->Release();
    delete record.queue;
    record.queue = nullptr;
}
} // namespace

// --- record callbacks -------------------------------------------------------------------------------------

tcl_command_t* camera_command_create()
{
    // On allocation failure it logs and returns null, and no command is made.
    camera_command_record_t* record = new (std::nothrow) camera_command_record_t();
    if (!record)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(camera_command_record_t)));
        return nullptr;
    }
    // The object and the queue stay null until the open callback runs; execute refuses every call
    // before that.
    tcl_command_initialise(record->command, string_make(COMMAND_NAME), record, camera_command_open,
                           camera_command_close, camera_command_destroy, camera_command_execute);
    record->object = nullptr;
    record->queue = nullptr;
    return &record->command;
}

// Whichever of the two allocations succeeded is freed by command_end when the other failed.
bool camera_command_open(void* user)
{
    camera_command_record_t& record = *record_of(user);
    record.object = new (std::nothrow) CameraCommand();
    record.queue = new (std::nothrow) MessageQueue();
    if (!record.object || !record.queue)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(CameraCommand) + sizeof(MessageQueue)));
        command_end(record);
        return false;
    }
    // Linking makes it this thread's queue, through which every request goes.
    if (!record.queue->Initialise())
    {
        // With no queue there is no way to send a request, so the command is withdrawn rather than
        // left failing every call.
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane TCL command has no message queue: it is not offered");
        command_end(record);
        return false;
    }
    return true;
}

// Only the object and the queue go; the record stays, so open can run again later.
void camera_command_close(void* user)
{
    command_end(*record_of(user));
}

// command_end runs first, so the object and queue are freed before the record that points to them.
void camera_command_destroy(void* user)
{
    camera_command_record_t* record = record_of(user);
    command_end(*record);
    delete record;
}

// Handlers write to a scratch buffer. The script's result is replaced only on success: empty text
// clears it, and on failure it is left as it was.
bool camera_command_execute(void* user, int argc, const char** argv, stringbuffer_t& result)
{
    camera_command_record_t& record = *record_of(user);
    // Not open, or open failed: the call fails without touching result.
    if (!record.object)
        return false;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    const bool ok = record.object->Execute(&record.command, text, argc, argv);
    if (ok && text.length)
        stringbuffer_set(result, text);
    else if (ok)
        stringbuffer_clear(result);
    stringbuffer_release(text);
    return ok;
}

// --- the command object -----------------------------------------------------------------------------------

CameraCommand::CameraCommand(const camera_command_timing_t& timing)
    : MessageProcessor(COMMAND_LOCATION, true), m_lastResult(false), m_surface(SURFACE_NAME), m_current(nullptr),
      m_timing(resolve(timing)), m_surfaceRegistered(false), m_answerDeadline(0)
{
}

CameraCommand::~CameraCommand()
{
}

void CameraCommand::ReceiveRequest(const Message&)
{
}

// A response without CAMERAFIELD_RESULT counts as a refusal. Send sets m_lastResult to false
// before each request, so an old answer is never read as the new one.
void CameraCommand::ReceiveResponse(const Message& message)
{
    bool result = false;
    m_lastResult = camerarequest_get_bool(message, CAMERAFIELD_RESULT, result) && result;
}

void CameraCommand::ReceiveEvent(const Message&)
{
}

// Outside Execute m_current is null, so every wait started there reports inactive after one pump.
// A stopped distributor returns false without pumping at all.
bool CameraCommand::IsActive()
{
    if (!Distributor::IsActive())
        return false;
    // The hub brings the script service's stop request, the queue the
    // camera processor's answers and events.
    distributor_pump(nullptr);
    Distributor::Pump();
    return m_current && !tcl_command_should_stop(m_current);
}

// The command's own queue is used once it is registered, else the thread's queue; with neither, a
// plain sleep keeps the wait bounded. The result is IsActive, so each wait step also pumps.
bool CameraCommand::Block(u64 microseconds)
{
    MessageQueue* queue = m_queue ? m_queue : Distributor::GetMessageQueue();
    if (queue)
        queue->Wait(microseconds);
    else
        thread_sleep(microseconds, TIMEUNIT_MICROSECONDS);
    return IsActive();
}

// With settle 33000 and poll 10000 it blocks for 10000, 10000, 10000, then 3000, pumping after
// each. It returns false as soon as the script stops.
bool CameraCommand::Settle()
{
    const u64 end = time_get_ticks() + m_timing.settle;
    bool active = IsActive();
    for (u64 now = time_get_ticks(); active && now < end; now = time_get_ticks())
        active = Block(end - now < m_timing.poll ? end - now : m_timing.poll);
    return active;
}

// Counts requests sent to the camera processor's location that have not been answered yet.
bool CameraCommand::Pending() const
{
    return GetContext(m_surface.GetProcessorLocation()).pending > 0;
}

// The first call registers and starts the surface. Later calls send only a Synchronise request,
// with no photo (-1) and no camera. Both then wait in poll steps for the camera list, up to the
// synchronise limit.
bool CameraCommand::Synchronise()
{
    if (m_surface.IsSynchronised())
        return true;
    MessageQueue* queue = Distributor::GetMessageQueue();
    if (!queue)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane TCL command: this thread has no message queue");
        return false;
    }
    if (!m_surfaceRegistered)
    {
        // Initialise subscribes the surface, so it runs once; a later attempt
        // only asks again.
        if (!queue->Register(&m_surface) || !m_surface.Initialise())
        {
            log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane TCL command: its camera surface cannot start");
            return false;
        }
        m_surfaceRegistered = true;
    }
    else
    {
        CameraMessageSender sender(queue->GetEncoder(), -1, cameraid_t{CAMERAID_NONE, 0}, m_surface.GetName(), false,
                                   &m_surface, &m_surface);
        sender.Synchronise();
    }
    const u64 limit = time_get_ticks() + m_timing.synchronise;
    while (!m_surface.IsSynchronised())
    {
        if (time_get_ticks() >= limit)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA,
                       "Lumivane TCL command: no camera list from the camera processor within %llu ms",
                       static_cast<unsigned long long>(m_timing.synchronise / 1000));
            return false;
        }
        if (!Block(m_timing.poll))
            return false;
    }
    return true;
}

// This runs before each handler and again after it, so a call starts and ends with no answer owed.
// The first time, it registers this command with the thread's queue. The sleep on failure keeps a
// script that retries a failing call from spinning.
bool CameraCommand::WaitUntilIdle()
{
    if (!IsActive() || !Synchronise())
    {
        thread_sleep(m_timing.settle, TIMEUNIT_MICROSECONDS);
        return false;
    }
    if (!m_queue)
    {
        MessageQueue* queue = Distributor::GetMessageQueue();
        if (!queue || !queue->Register(this))
            return false;
    }
    return WaitForResponse();
}

// The deadline is the one Send set for the latest owed request. A timeout or a stop sleeps one
// settle and fails. Otherwise the wait ends with Settle, so events that follow the answer are
// pumped in too.
bool CameraCommand::WaitForResponse()
{
    bool active = IsActive();
    while (active && Pending())
    {
        if (time_get_ticks() > m_answerDeadline)
        {
            log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane TCL command: the camera processor did not answer");
            active = false;
            break;
        }
        active = Block(m_timing.poll);
    }
    if (!active)
    {
        thread_sleep(m_timing.settle, TIMEUNIT_MICROSECONDS);
        return false;
    }
    return Settle();
}

// It waits until the active camera's frame count changes, the camera disconnects, or live view
// goes off. With until_liveview set, live view being off keeps it waiting. Running past the frame
// limit only logs a warning and still returns true; it returns false only when the script stops.
bool CameraCommand::WaitForLiveviewFrame(bool until_liveview)
{
    if (!IsActive())
    {
        thread_sleep(m_timing.settle, TIMEUNIT_MICROSECONDS);
        return false;
    }
    if (HasActiveCamera())
    {
        const i32 frames = m_surface.GetActiveCamera().liveview_frames;
        const u64 limit = time_get_ticks() + m_timing.frame;
        // The active camera is looked up again after every pump: the
        // surface's list may have been rebuilt meanwhile.
        while (HasActiveCamera())
        {
            const camera_t& camera = m_surface.GetActiveCamera();
            if (camera.liveview_frames != frames || !camera.connected || (!camera.liveview_enabled && !until_liveview))
                break;
            if (time_get_ticks() >= limit)
            {
                log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Lumivane TCL command: no live-view frame from %s",
                           camera.name.str);
                break;
            }
            if (!Block(m_timing.poll))
            {
                thread_sleep(m_timing.settle, TIMEUNIT_MICROSECONDS);
                return false;
            }
        }
    }
    // No active camera at all skips the frame wait but still settles.
    Settle();
    return true;
}

// m_current must be set before the first wait, since IsActive reads its stop flag. A call needs at
// least the subcommand word in argv[1].
bool CameraCommand::Execute(tcl_command_t* command, stringbuffer_t& result, int argc, const char** argv)
{
    m_current = command;
    bool ok = WaitUntilIdle() && argc >= 2 && argv && argv[1];
    if (ok)
    {
        const subcommand_t* entry = find_subcommand(argv[1]);
        if (!entry)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Unknown Lumivane TCL function: %s", argv[1]);
        // A handler fails only for what fails the call: wrong words, a refused
        // number, or a failure its subcommand reports as an error.
        ok = entry && (this->*entry->handler)(result, argc, argv) && WaitUntilIdle();
    }
    // Cleared after the last wait: from here on, waits report inactive.
    thread_yield();
    m_current = nullptr;
    return ok;
}

// --- requests -------------------------------------------------------------------------------------------------

CameraMessageBuilder CameraCommand::Builder()
{
    // The encoder is null until the command is registered with a queue. Each request carries the
    // current photo index, the camera id and the all-cameras flag, so EnableMultiMode applies to
    // the next request built.
    MessageEncoder* encoder = m_queue ? m_queue->GetEncoder() : nullptr;
    return CameraMessageBuilder(encoder, m_surface.GetActivePhoto().index, m_surface.GetActiveCamera().id,
                                m_surface.GetName(), m_surface.m_allCameras);
}

// Takes the same selection as Builder, but through PlainRequest, which adds no arguments.
Message CameraCommand::Plain(i32 type)
{
    PlainRequest request(m_queue ? m_queue->GetEncoder() : nullptr, m_surface.GetActivePhoto().index,
                         m_surface.GetActiveCamera().id, m_surface.GetName(), m_surface.m_allCameras);
    return request.Make(type);
}

// The answer deadline is the request timeout plus 30 s plus the whole bulb seconds (2.7 counts as
// 2). While another request is still owed, the later of the two deadlines is kept, so a short
// request cannot cut short a long bulb exposure's wait.
bool CameraCommand::Send(Message message, float bulb_seconds)
{
    m_lastResult = false;
    if (message.IsNull())
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Lumivane TCL command could not build its request");
        return false;
    }
    const bool owed = Pending();
    if (!SendRequest(message, m_surface.GetProcessorLocation()))
        return false;
    const u64 seconds = CAMERA_REQUEST_TIMEOUT_SECONDS + ANSWER_MARGIN_SECONDS + static_cast<u64>(bulb_seconds);
    const u64 deadline = time_get_ticks() + time_compute_ticks(seconds, TIMEUNIT_SECONDS);
    if (!owed || deadline > m_answerDeadline)
        m_answerDeadline = deadline;
    return true;
}

// It waits even when Send failed, so requests owed from before are drained. The result is true
// only for a request that was sent, answered and accepted.
bool CameraCommand::Request(Message message, float bulb_seconds)
{
    const bool sent = Send(message, bulb_seconds);
    const bool answered = WaitForResponse();
    return sent && answered && m_lastResult;
}

// It always returns true: a refusal answers "0" rather than failing the script call.
bool CameraCommand::Answer(stringbuffer_t& result, Message message, float bulb_seconds)
{
    stringbuffer_set(result, Request(message, bulb_seconds) ? "1" : "0");
    return true;
}

// Settings are indexed by the active camera's position. With no active camera, or no settings at
// that position, it falls back to m_defaultSettings, so the result is never null.
const CameraSettings* CameraCommand::ActiveSettings() const
{
    const vector_t<CameraSettings*>& settings = m_surface.GetSettings();
    const i64 position = m_surface.m_activeCamera.index;
    if (HasActiveCamera() && static_cast<u64>(position) < settings.count && settings.data[position])
        return settings.data[position];
    return &m_defaultSettings;
}

// The position must lie inside the current camera list: -1, or a position left over from a longer
// list, gives false.
bool CameraCommand::HasActiveCamera() const
{
    const i64 position = m_surface.m_activeCamera.index;
    return position >= 0 && static_cast<u64>(position) < m_surface.GetCameras().count;
}

// The same range test, made against the photo list.
bool CameraCommand::HasActivePhoto() const
{
    const i32 position = m_surface.m_activePhoto;
    return position >= 0 && static_cast<u64>(position) < m_surface.GetPhotos().count;
}
} // namespace orvo
