// Camera events: every Broadcast* encoder of the processor (one message at a
// time in the queue's encoder, sent from the processor's location to the
// event channels), the connection callbacks of the drivers and the optional
// recording of live-view frames to JPEG files.
#include "orvo/camera/camera_processor.h"

#include "orvo/core/core_channel.h"
#include "orvo/core/core_disks.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_privatefolder.h"
#include "orvo/core/core_message_queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvo
{
namespace
{
const u64 GIB = 1ull << 30;
// A refused rename's log line, and that of a repeated failure, is written
// at most once in this many ticks (5 s, the grid's status period).
const u64 REPEATED_LINES_PERIOD_TICKS = 5000000;

// The text of a format and its arguments, for as long as the record lives.
struct composed_t
{
    stringbuffer_t text;
    composed_t(const char* format, va_list args)
    {
        stringbuffer_initialise(text);
        stringbuffer_formatv(text, format, args);
    }
    ~composed_t() { stringbuffer_release(text); }
    composed_t(const composed_t&) = delete;
    composed_t& operator=(const composed_t&) = delete;
};

// The level of a notice's line: one that says it is an error or a warning
// is logged at its level.
loglevel_t notice_level(const string_t& text, loglevel_t level)
{
    const char* line = text.str ? text.str : "";
    if (level == LOGLEVEL_INFO && text.length >= 7 && std::strncmp(line, "ERROR: ", 7) == 0)
        return LOGLEVEL_ERROR;
    if (level == LOGLEVEL_INFO && text.length >= 9 && std::strncmp(line, "WARNING: ", 9) == 0)
        return LOGLEVEL_WARNING;
    return level;
}

// A string field holding the view's bytes and a zero.
bool add_text(MessageEncoder& encoder, i32 id, const string_t& text)
{
    const u64 length = text.str ? strnlen(text.str, text.length) : 0;
    MessageField* field = nullptr;
    if (length >= 0xFFFFFFFFull || !encoder.AllocateField(field, id, MESSAGEFIELD_STRING, 1, static_cast<u32>(length + 1)))
        return false;
    if (length)
        std::memcpy(field->GetData(), text.str, length);
    field->GetData()[length] = 0;
    return true;
}

// Each camera's live-view frames and its metrics are two streams.
// The processor gives each listed camera a slot of its own; a camera past the
// slots (more than CAMERA_STREAM_SLOT_COUNT at once) shares one by its id.
u32 frame_stream(const CameraDevice& camera)
{
    return camera.m_streamSlot >= 0 ? static_cast<u32>(camera.m_streamSlot)
                                    : static_cast<u32>(camera.id.id) % CAMERA_STREAM_SLOT_COUNT;
}

u32 metrics_stream(const CameraDevice& camera)
{
    return frame_stream(camera) + CAMERA_STREAM_SLOT_COUNT;
}
} // namespace

bool CameraProcessor::BeginEvent(i32 type)
{
    if (!m_queue)
        return false;
    MessageEncoder* encoder = m_queue->GetEncoder();
    return encoder->Begin() && encoder->AddField(CAMERAFIELD_EVENT, static_cast<int>(type));
}

void CameraProcessor::SendToChannel(Message& message, u16 channel)
{
    if (!message.IsNull())
        SendEvent(message, channel);
}

void CameraProcessor::Broadcast(Message& message)
{
    SendToChannel(message, BroadcastEventId);
}

void CameraProcessor::BroadcastStatus()
{
    if (BeginEvent(CAMERAEVENT_STATUS))
    {
        MessageEncoder* encoder = m_queue->GetEncoder();
        MessageField* field = nullptr;
        if (encoder->AllocateField(field, CAMERAFIELD_CAMERAS, MESSAGEFIELD_DATA, sizeof(camera_t),
                                   static_cast<u32>(m_devices.count)))
            for (u64 i = 0; i < m_devices.count; ++i)
                std::memcpy(field->GetData() + i * sizeof(camera_t), static_cast<camera_t*>(m_devices.data[i]),
                            sizeof(camera_t));
        if (encoder->AllocateField(field, CAMERAFIELD_PHOTOS, MESSAGEFIELD_DATA, sizeof(photo_t),
                                   static_cast<u32>(m_photos.count)))
            for (u64 i = 0; i < m_photos.count; ++i)
                std::memcpy(field->GetData() + i * sizeof(photo_t), static_cast<photo_t*>(m_photos.data[i]),
                            sizeof(photo_t));
        Message message = encoder->End();
        Broadcast(message);
    }
    for (u64 i = 0; i < m_devices.count; ++i)
        BroadcastPropertyStatus(m_devices.data[i], true);
}

void CameraProcessor::BroadcastPhotoTaken(CameraPhoto* photo)
{
    if (!photo || !BeginEvent(CAMERAEVENT_PHOTO_TAKEN))
        return;
    MessageEncoder* encoder = m_queue->GetEncoder();
    const i32 index = photo->index;
    encoder->AddField(CAMERAFIELD_PHOTO, &index, 1, 4);
    encoder->AddField(CAMERAFIELD_SEQUENCE, static_cast<int>(m_options.sequence_number));
    encoder->AddField(CAMERAFIELD_BATCH, static_cast<int>(m_options.batch_number));
    Message message = encoder->End();
    Broadcast(message);
}

void CameraProcessor::BroadcastPhotoDownloaded(CameraPhoto* photo)
{
    if (!photo || !BeginEvent(CAMERAEVENT_PHOTO_DOWNLOADED))
        return;
    MessageEncoder* encoder = m_queue->GetEncoder();
    const i32 index = photo->index;
    encoder->AddField(CAMERAFIELD_PHOTO, &index, 1, 4);
    Message message = encoder->End();
    Broadcast(message);
}

void CameraProcessor::BroadcastPhotoDownloading(CameraPhoto* photo)
{
    if (!BeginEvent(CAMERAEVENT_INFORMATION))
        return;
    MessageEncoder* encoder = m_queue->GetEncoder();
    if (photo)
        encoder->AddFieldf(CAMERAFIELD_TEXT, "Downloading photo: %s", photo->name.str ? photo->name.str : "");
    else
        encoder->AddField(CAMERAFIELD_TEXT, "Downloading content");
    Message message = encoder->End();
    Broadcast(message);
}

Message CameraProcessor::EncodeCameraRecord(CameraDevice* device, i32 event)
{
    if (!device || !BeginEvent(event))
        return Message();
    MessageEncoder* encoder = m_queue->GetEncoder();
    encoder->AddField(CAMERAFIELD_CAMERA, &device->id, 1, sizeof(cameraid_t));
    encoder->AddField(CAMERAFIELD_CAMERAS, static_cast<camera_t*>(device), 1, sizeof(camera_t));
    return encoder->End();
}

void CameraProcessor::BroadcastCameraRecord(CameraDevice* device, i32 event)
{
    Message message = EncodeCameraRecord(device, event);
    Broadcast(message);
}

void CameraProcessor::BroadcastCameraStatus(CameraDevice* device)
{
    BroadcastCameraRecord(device, CAMERAEVENT_CAMERA_STATUS);
}

// Sent with every live-view frame. Each carries the camera's whole record and
// supersedes the earlier ones, so they travel as a stream of their own, as the
// frames do: a consumer that falls behind is left a few of each camera rather
// than a channel that grows for as long as live view runs. Status events,
// which carry the same record, are never left out.
void CameraProcessor::BroadcastCameraMetrics(CameraDevice* device)
{
    Message message = EncodeCameraRecord(device, CAMERAEVENT_CAMERA_METRICS);
    if (!message.IsNull())
        SendStreamEvent(message, BroadcastEventId, metrics_stream(*device));
}

void CameraProcessor::BroadcastLiveviewStatus(CameraDevice* device)
{
    if (!device)
        return;
    ++device->liveview_changes;
    BroadcastCameraStatus(device);
}

void CameraProcessor::BroadcastPhotoStatus(CameraPhoto* photo)
{
    if (!photo || !BeginEvent(CAMERAEVENT_PHOTO_STATUS))
        return;
    MessageEncoder* encoder = m_queue->GetEncoder();
    const i32 index = photo->index;
    encoder->AddField(CAMERAFIELD_PHOTO, &index, 1, 4);
    encoder->AddField(CAMERAFIELD_PHOTOS, static_cast<photo_t*>(photo), 1, sizeof(photo_t));
    Message message = encoder->End();
    Broadcast(message);
}

void CameraProcessor::BroadcastPropertyStatus(CameraDevice* device, bool force)
{
    if (!device || !device->GetSettings())
        return;
    CameraSettings& settings = *device->GetSettings();
    for (u32 i = 0; i < CameraProperty::NumProperties; ++i)
    {
        const CameraProperty::Type type = static_cast<CameraProperty::Type>(i);
        const CameraProperty& property = settings.GetProperty(type);
        cameraversion_t& sent = settings.GetVersion(type);
        if (!force && property.value_version == sent.value_version)
            continue;
        if (!BeginEvent(CAMERAEVENT_PROPERTY_STATUS))
            return;
        MessageEncoder* encoder = m_queue->GetEncoder();
        const i32 raw = static_cast<i32>(type);
        encoder->AddField(CAMERAFIELD_CAMERA, &device->id, 1, sizeof(cameraid_t));
        encoder->AddField(CAMERAFIELD_PROPERTY_TYPE, &raw, 1, 4);
        encoder->AddField(CAMERAFIELD_PROPERTY, &property, 1, sizeof(CameraProperty));
        if (force || property.range_version != sent.range_version)
        {
            const camerarange_t& range = settings.GetRange(type);
            MessageField* field = nullptr;
            if (encoder->AllocateField(field, CAMERAFIELD_PROPERTY_NAMES, MESSAGEFIELD_DATA, sizeof(string_t),
                                       static_cast<u32>(range.names.count)))
                for (u64 k = 0; k < range.names.count; ++k)
                {
                    const string_t view = range.names.data[k];
                    std::memcpy(field->GetData() + k * sizeof(string_t), &view, sizeof(string_t));
                }
        }
        Message message = encoder->End();
        Broadcast(message);
        sent.value_version = property.value_version;
        sent.range_version = property.range_version;
    }
}

void CameraProcessor::BroadcastInformation(const string_t& text, loglevel_t level)
{
    BroadcastNotice(nullptr, text, level);
}

void CameraProcessor::BroadcastNotice(const char* kind, const string_t& text, loglevel_t level)
{
    const char* line = text.str ? text.str : "";
    level = notice_level(text, level);
    if (kind && (level == LOGLEVEL_ERROR || level == LOGLEVEL_WARNING))
        refusalline_repeat(refusalkinds_line(m_repeatedLines, kind), REPEATED_LINES_PERIOD_TICKS, level,
                           LOGMODULE_CAMERA, "%s", line);
    else
        log_writef(level, LOGMODULE_CAMERA, "%s", line);
    SendInformation(text);
}

void CameraProcessor::LogRepeated(u32 level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    refusalline_repeatv(refusalkinds_line(m_repeatedLines, format), REPEATED_LINES_PERIOD_TICKS, level,
                        LOGMODULE_CAMERA, format, args);
    va_end(args);
}

void CameraProcessor::BroadcastRenameRefused(const string_t& name)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_format(text, "ERROR: Failed to rename: %.*s", static_cast<int>(name.length), name.str ? name.str : "");
    refusalline_write(m_renameRefusals, REPEATED_LINES_PERIOD_TICKS, LOGLEVEL_ERROR, LOGMODULE_CAMERA, "%s",
                      text.str ? text.str : "");
    SendInformation(text);
    stringbuffer_release(text);
}

void CameraProcessor::SendInformation(const string_t& text)
{
    if (!BeginEvent(CAMERAEVENT_INFORMATION))
        return;
    MessageEncoder* encoder = m_queue->GetEncoder();
    add_text(*encoder, CAMERAFIELD_TEXT, text);
    encoder->AddField(CAMERAFIELD_SEQUENCE, static_cast<int>(m_options.sequence_number));
    encoder->AddField(CAMERAFIELD_BATCH, static_cast<int>(m_options.batch_number));
    Message message = encoder->End();
    Broadcast(message);
}

void CameraProcessor::BroadcastInformation(const char* text)
{
    BroadcastNotice(text, string_make(text), LOGLEVEL_INFO);
}

void CameraProcessor::BroadcastInformationf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const composed_t composed(format, args);
    va_end(args);
    BroadcastNotice(nullptr, composed.text, LOGLEVEL_INFO);
}

void CameraProcessor::BroadcastRoutine(const char* text)
{
    BroadcastNotice(nullptr, string_make(text), LOGLEVEL_DEBUG);
}

void CameraProcessor::BroadcastRoutinef(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const composed_t composed(format, args);
    va_end(args);
    BroadcastNotice(nullptr, composed.text, LOGLEVEL_DEBUG);
}

// --- live view ----------------------------------------------------------------------------------------

void CameraProcessor::BroadcastLiveview(CameraDevice* device, const memory_t& frame)
{
    if (!device)
        return;
    ++device->liveview_frames;
    BroadcastCameraMetrics(device);
    if (BeginEvent(CAMERAEVENT_LIVEVIEW))
    {
        MessageEncoder* encoder = m_queue->GetEncoder();
        encoder->AddField(CAMERAFIELD_CAMERA, &device->id, 1, sizeof(cameraid_t));
        encoder->AddField(CAMERAFIELD_CAMERAS, static_cast<camera_t*>(device), 1, sizeof(camera_t));
        if (frame.num_bytes <= 0xFFFFFFFFull && (frame.data || frame.num_bytes == 0))
            encoder->AddField(CAMERAFIELD_LIVEVIEW_FRAME, frame.data, static_cast<u32>(frame.num_bytes), 1);
        Message message = encoder->End();
        // Each frame supersedes the camera's earlier ones: a consumer that
        // falls behind is left a few frames of each camera to take, rather
        // than a channel that grows with every frame until the camera thread
        // has to wait for it.
        if (!message.IsNull())
            SendStreamEvent(message, BroadcastLiveviewId, frame_stream(*device));
    }
    if (m_options.liveview_recording)
        RecordLiveview(device, frame);
}

void CameraProcessor::RecordLiveview(CameraDevice* device, const memory_t& frame)
{
    m_options.liveview_recorded += frame.num_bytes;
    // A negative limit records nothing.
    const u64 limit = m_options.liveview_limit > 0 ? static_cast<u64>(m_options.liveview_limit) * GIB : 0;
    if (m_options.liveview_recorded > limit)
    {
        // Every later frame passes it too: said once, like a failure.
        SayLiveviewCause(string_make("Liveview recording data limit reached"));
        return;
    }
    if (m_options.liveview_folder.length == 0)
    {
        // Never a frame at the file-system root or in the working folder.
        LiveviewRecordFailed("no live-view folder set");
        return;
    }

    // A folder in the private folder is judged by its rule at every frame,
    // and made again inside it when the private folder had gone.
    stringbuffer_t refused;
    stringbuffer_initialise(refused);
    const bool passes = dir_judge_private_path(m_options.liveview_folder, refused);
    if (!passes)
        LiveviewRecordFailed(refused.str);
    stringbuffer_release(refused);
    if (!passes)
        return;
    // Frames on a disk that has gone would hide under its bare mount point.
    std::string gone;
    if (!disks_judge(m_options.liveview_folder, gone))
    {
        LiveviewRecordFailed(gone.c_str());
        return;
    }
    if (dir_in_private(m_options.liveview_folder) && !dir_exists(m_options.liveview_folder))
        dir_create(m_options.liveview_folder);

    const i64 now = time_get_wallclock();
    i64 seconds = now / 1000000;
    i64 micro = now % 1000000;
    if (micro < 0)
    {
        micro += 1000000;
        seconds -= 1;
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    const time_t t = static_cast<time_t>(seconds);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    if (localtime_r(&t, &tm))
    {
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
        millisecond = static_cast<int>(micro / 1000);
    }
    char name[96];
    std::snprintf(name, sizeof(name), "Camera%d_%04d%02d%02d_%02d%02d%02d_%03d.jpg", device->id.id, year, month, day,
                  hour, minute, second, millisecond);
    filename_t path;
    filename_initialise(path);
    int error = 0;
    if (!filename_set(path, m_options.liveview_folder, string_make(name)))
        LiveviewRecordFailed("no file name in it");
    else if (!file_save_quiet(path.path, frame, false, error))
        LiveviewRecordFailed(std::strerror(error));
    else
    {
        // One a frame of every recording camera, many a second: at Debug.
        log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "Liveview frame saved to: %s", path.path.str);
        stringbuffer_clear(m_options.liveview_failure);
    }
    filename_release(path);
}

void CameraProcessor::LiveviewRecordFailed(const char* reason)
{
    // Every frame fails alike while the folder stays unwritable: four
    // cameras at 30 frames a second would bury the log and the window's
    // status. A cause is said once, until the folder or the reason changes
    // or a frame is saved.
    // The reason before the folder: a status line cut to the window's
    // width keeps it.
    stringbuffer_t cause;
    stringbuffer_initialise(cause);
    stringbuffer_format(cause, "ERROR: Liveview recording failed (%s), frames are not saved in: %.*s", reason,
                        static_cast<int>(m_options.liveview_folder.length),
                        m_options.liveview_folder.str ? m_options.liveview_folder.str : "");
    SayLiveviewCause(cause);
    stringbuffer_release(cause);
}

void CameraProcessor::SayLiveviewCause(const string_t& cause)
{
    if (string_equal(cause, m_options.liveview_failure))
        return;
    stringbuffer_set(m_options.liveview_failure, cause);
    BroadcastInformation(m_options.liveview_failure);
}

// --- connection callbacks -----------------------------------------------------------------------------

void CameraProcessor::SetConnected(bool ok, CameraDevice* device)
{
    if (!device)
    {
        BroadcastInformation("ERROR: Failed to connect to camera");
        return;
    }
    i32 batch = device->batch_number > m_options.batch_number ? device->batch_number : m_options.batch_number;
    for (u64 i = 0; i < m_devices.count; ++i)
        if (m_devices.data[i]->batch_number > batch)
            batch = m_devices.data[i]->batch_number;
    device->batch_number = batch;
    const bool was_connected = device->connected;
    device->connected = ok;
    camera_count_up(device->connection_changes);
    if (const camera_serial_entry_t* entry = FindSerial(device->serial))
    {
        camera_text_set(device->name, entry->name);
        camera_text_set(device->group, entry->group);
    }
    // A camera that comes back keeps the storage mode its user chose, rather
    // than the default every new camera gets ("Both" must not become "Disk").
    if (ok && !was_connected)
        RestoreStorage(device);
    BroadcastPropertyStatus(device, true);
    BroadcastCameraStatus(device);
    if (ok)
        BroadcastInformationf("Connected to camera: %s", device->name.str);
    else
        BroadcastInformationf("ERROR: Failed to connect to camera: %s", device->name.str);
}

void CameraProcessor::SetDisconnected(bool ok, CameraDevice* device)
{
    if (!device)
    {
        BroadcastInformation("ERROR: Failed to disconnect from camera");
        return;
    }
    device->connected = !ok;
    camera_count_up(device->connection_changes);
    BroadcastCameraStatus(device);
    if (ok)
        BroadcastInformationf("Camera disconnected: %s", device->name.str);
    else
        BroadcastInformationf("ERROR: Failed to disconnect from camera: %s", device->name.str);
}

void CameraProcessor::CameraDisconnected(CameraDevice* device)
{
    if (!device)
        return;
    log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Camera has been removed: %s", device->name.str);
    device->valid = false;
    device->connected = false;
    camera_count_up(device->connection_changes);
    BroadcastCameraStatus(device);
    BroadcastInformationf("Camera disconnected: %s", device->name.str);
    m_options.detection_pending = true;
}
} // namespace orvo
