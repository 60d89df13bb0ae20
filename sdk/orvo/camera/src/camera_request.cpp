// Camera requests: the request names, the checked field readers and the two
// request encoders.
#include "orvo/camera/camera_request.h"

#include "orvo/camera/camera_datasurface.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_message_processor.h"

#include <cstdint>
#include <cstring>

namespace orvo
{
const char* const CAMERA_PROCESSOR_LOCATION = "orvo::CameraProcessor";
const char* const CAMERA_EVENT_CHANNEL = "BROADCAST::CameraEvent";
const char* const CAMERA_LIVEVIEW_CHANNEL = "BROADCAST::CameraLiveview";

namespace
{
// Indexed directly by request type, so the order must follow the CameraRequest values. The last
// slot, "invalid", is also what GetCStr returns for any type outside the table.
const char* const REQUEST_NAMES[CameraRequest::Invalid + 1] = {
    "Synchronise",      "DetectCameras",  "Connect",       "Disconnect",     "TakePhoto",   "Reshoot",
    "Autofocus",        "Download",       "DownloadAll",   "Rename",         "Delete",      "EnableLiveview",
    "LiveviewZoom",     "LiveviewRecord", "LiveviewFocus", "LiveviewPosition", "LiveviewFPS", "EnableDof",
    "EnableVideo",      "SetProperty",    "SetName",       "SetOptions",     "SetSequenceNum", "SetBatchNum",
    "QueryTime",        "SetTime",        "Rollback",      "Format",         "SetShutterButton", "RelinkPhoto",
    "invalid",
};

// The field with the id when its type and element size are the ones asked.
const MessageField* find_typed(const Message& message, i32 id, i16 type, u32 element_size)
{
    // Returns null for a null message, a missing field, or a field whose type or element size
    // differs from the one asked. The element count is not checked here; each caller checks it.
    const MessageField* field = nullptr;
    if (message.IsNull() || !message.FindField(id, field))
        return nullptr;
    if (field->type != type || field->elementSize != element_size)
        return nullptr;
    return field;
}

// Only a field with one 4-byte element passes. Its raw bytes are copied into value, so value must
// point at 4 writable bytes of the matching kind: i32 for MESSAGEFIELD_INT and MESSAGEFIELD_BOOL,
// float for MESSAGEFIELD_FLOAT.
bool get_scalar(const Message& message, i32 id, i16 type, void* value)
{
    const MessageField* field = find_typed(message, id, type, 4);
    if (!field || field->count != 1)
        return false;
    std::memcpy(value, field->GetData(), 4);
    return true;
}
} // namespace

const char* CameraRequest::GetCStr(i32 type)
{
    // Negative types and types from CAMERAREQUEST_COUNT upward both map to the "invalid" name; for
    // example, -1 gives "invalid".
    if (type < 0 || type >= CAMERAREQUEST_COUNT)
        return REQUEST_NAMES[Invalid];
    return REQUEST_NAMES[type];
}

// --- readers ------------------------------------------------------------------------------------

bool camerarequest_text_refused(const Message& message, i32 id)
{
    string_t text;
    u64 length = 0;
    // True only when a string field with this id is present but fails the checks in
    // camerarequest_peek_text. An absent field gives false, so a caller can tell "not sent" from
    // "sent but malformed".
    return find_typed(message, id, MESSAGEFIELD_STRING, 1) && !camerarequest_peek_text(message, id, text, length);
}

bool camerarequest_peek_text(const Message& message, i32 id, string_t& text, u64& length)
{
    // length is reset so that a missing or empty field reports 0. It is set from the count before
    // the checks run, so on refusal it still tells camerarequest_get_text how long the sent text
    // was.
    length = 0;
    const MessageField* field = find_typed(message, id, MESSAGEFIELD_STRING, 1);
    if (!field || field->count == 0)
        return false;
    // The count includes the terminating zero. For example, "abc" arrives with count 4, giving
    // length 3 and data[3] == 0.
    length = field->count - 1;
    const char* data = reinterpret_cast<const char*>(field->GetData());
    // The terminating zero must be there, and nothing may hide behind an
    // earlier one (the view's length would lie about the text).
    if (data[length] != 0 || std::memchr(data, 0, length) != nullptr || length > CAMERAREQUEST_MAX_TEXT)
        return false;
    text = string_make(data, length);
    return true;
}

bool camerarequest_get_int(const Message& message, i32 id, i32& value)
{
    return get_scalar(message, id, MESSAGEFIELD_INT, &value);
}

// Booleans travel as a 4-byte element. Any nonzero value reads as true.
bool camerarequest_get_bool(const Message& message, i32 id, bool& value)
{
    i32 raw = 0;
    if (!get_scalar(message, id, MESSAGEFIELD_BOOL, &raw))
        return false;
    value = raw != 0;
    return true;
}

bool camerarequest_get_float(const Message& message, i32 id, float& value)
{
    return get_scalar(message, id, MESSAGEFIELD_FLOAT, &value);
}

// Wraps camerarequest_peek_text and adds a warning, but only for an overlong text. A missing
// field, a missing terminator or an inner zero fails silently.
bool camerarequest_get_text(const Message& message, i32 id, string_t& text)
{
    u64 length = 0;
    if (camerarequest_peek_text(message, id, text, length))
        return true;
    if (length > CAMERAREQUEST_MAX_TEXT)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Request field %d refused: text of %llu bytes (limit %llu)", id,
                   static_cast<unsigned long long>(length), static_cast<unsigned long long>(CAMERAREQUEST_MAX_TEXT));
    return false;
}

// The element count is not checked, so count may be 0. data points into the message's own field
// storage.
bool camerarequest_get_data(const Message& message, i32 id, u32 element_size, const void*& data, u32& count)
{
    const MessageField* field = find_typed(message, id, MESSAGEFIELD_DATA, element_size);
    if (!field)
        return false;
    data = field->GetData();
    count = field->count;
    return true;
}

// Exactly one cameraid_t-sized record is accepted. Zero records or several records are refused.
bool camerarequest_get_camera(const Message& message, cameraid_t& camera)
{
    const void* data = nullptr;
    u32 count = 0;
    if (!camerarequest_get_data(message, CAMERAFIELD_CAMERA, sizeof(cameraid_t), data, count) || count != 1)
        return false;
    std::memcpy(&camera, data, sizeof(camera));
    return true;
}

bool camerarequest_get_photo(const Message& message, photoid_t& photo)
{
    const void* data = nullptr;
    u32 count = 0;
    // The photo travels as one 4-byte element, matching AddPhoto, which sends m_photo with element
    // size 4.
    if (!camerarequest_get_data(message, CAMERAFIELD_PHOTO, 4, data, count) || count != 1)
        return false;
    std::memcpy(&photo, data, sizeof(photo));
    return true;
}

bool camerarequest_get_property_type(const Message& message, CameraProperty::Type& type)
{
    const void* data = nullptr;
    u32 count = 0;
    if (!camerarequest_get_data(message, CAMERAFIELD_PROPERTY_TYPE, 4, data, count) || count != 1)
        return false;
    i32 raw = 0;
    std::memcpy(&raw, data, sizeof(raw));
    // The accepted range is 0 up to NumProperties - 1; for example, a raw value of -1 is refused
    // and logged. Only after this check is the value cast to the enum.
    if (raw < 0 || raw >= static_cast<i32>(CameraProperty::NumProperties))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Request refused: camera property type %d out of range", raw);
        return false;
    }
    type = static_cast<CameraProperty::Type>(raw);
    return true;
}

bool camerarequest_get_position(const Message& message, i32& x, i32& y)
{
    const void* data = nullptr;
    u32 count = 0;
    // At least two values are required. x is taken from the first and y from the second, in the
    // order PositionLiveview sends them; any further values are ignored.
    if (!camerarequest_get_data(message, CAMERAFIELD_LIVEVIEW_POSITION, 4, data, count))
        return false;
    if (count < 2)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Request refused: live-view position with %u values", count);
        return false;
    }
    const u8* bytes = static_cast<const u8*>(data);
    std::memcpy(&x, bytes, 4);
    std::memcpy(&y, bytes + 4, 4);
    return true;
}

bool camerarequest_get_shutter_button(const Message& message, i32& state)
{
    i32 raw = 0;
    if (!camerarequest_get_int(message, CAMERAFIELD_SHUTTER_BUTTON, raw))
        return false;
    // Only negative states are refused; every value of zero or more passes unchanged.
    if (raw < 0)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Request refused: shutter button state %d", raw);
        return false;
    }
    state = raw;
    return true;
}

// --- the request encoder ---------------------------------------------------------------------------

CameraMessageBuilder::CameraMessageBuilder(MessageEncoder* encoder, photoid_t photo, const cameraid_t& camera,
                                           const string_t& origin, bool all_cameras)
    : m_encoder(encoder), m_photo(photo), m_camera(camera), m_origin(origin), m_allCameras(all_cameras),
      m_begun(false)
{
    // A null origin is replaced by empty_str, so m_origin always refers to a string when the
    // encoders later add it as CAMERAFIELD_ORIGIN.
    if (!m_origin.str)
        m_origin = empty_str;
}

bool CameraMessageBuilder::ToMilliseconds(long long value, timeunit_t unit, i32& ms)
{
    // ms is reset to 0 first, so the caller sees 0 whenever false is returned, and also for a unit
    // outside the switch. Such a unit returns true, so SetTime sends 0 ms.
    ms = 0;
    long long result = 0;
    switch (unit)
    {
    case TIMEUNIT_TICKS:
    case TIMEUNIT_MICROSECONDS:
        // Ticks are treated as microseconds. Integer division truncates toward zero: 1500 gives 1
        // ms and -1500 gives -1 ms.
        result = value / 1000;
        break;
    case TIMEUNIT_SECONDS:
        // Checked before multiplying: the product of a huge value overflows.
        if (value > INT32_MAX / 1000 || value < INT32_MIN / 1000)
            return false;
        result = value * 1000;
        break;
    case TIMEUNIT_MILLISECONDS:
        result = value;
        break;
    default:
        return true;
    }
    // This catches millisecond values outside the 32-bit range. It also covers divided values,
    // though those cannot exceed the range.
    if (result > INT32_MAX || result < INT32_MIN)
        return false;
    ms = static_cast<i32>(result);
    return true;
}

bool CameraMessageBuilder::Begin(i32 type)
{
    // m_begun is set only when the encoder exists, Begin succeeds and the request type is written.
    // End relies on it to refuse a message that was never begun.
    m_begun = m_encoder && m_encoder->Begin() && m_encoder->AddField(CAMERAFIELD_REQUEST, type);
    return m_begun;
}

void CameraMessageBuilder::AddTarget()
{
    // A request targets either every camera or the builder's one camera, never both.
    if (m_allCameras)
        m_encoder->AddField(CAMERAFIELD_ALL_CAMERAS, true);
    else
        AddCamera(m_camera);
}

void CameraMessageBuilder::AddCamera(const cameraid_t& camera)
{
    // Field by field into a zeroed record: the padding of the caller's copy
    // is not sent.
    cameraid_t record;
    // Zeroing the record first means the bytes between id and index are zeros rather than whatever
    // the caller's copy held.
    std::memset(&record, 0, sizeof(record));
    record.id = camera.id;
    record.index = camera.index;
    m_encoder->AddField(CAMERAFIELD_CAMERA, &record, 1, sizeof(cameraid_t));
}

void CameraMessageBuilder::AddPhoto()
{
    m_encoder->AddField(CAMERAFIELD_PHOTO, &m_photo, 1, 4);
}

void CameraMessageBuilder::AddText(i32 id, const string_t& text)
{
    // AddField writes up to the first zero; the view's own length is kept by
    // going through AllocateField.
    MessageField* field = nullptr;
    // Unlike add_text in the processor's events, this uses the view's full length and does not
    // stop at an inner zero. A text with an inner zero is therefore sent as it is, and
    // camerarequest_peek_text refuses it on arrival.
    const u64 length = text.str ? text.length : 0;
    // When the length is too large or the allocation fails, the field is silently left out and the
    // request is still finished and sent without it.
    if (length >= 0xFFFFFFFFull || !m_encoder->AllocateField(field, id, MESSAGEFIELD_STRING, 1, static_cast<u32>(length + 1)))
        return;
    if (length)
        std::memcpy(field->GetData(), text.str, length);
    field->GetData()[length] = 0;
}

Message CameraMessageBuilder::End()
{
    // A failed Begin yields a null message. Clearing m_begun makes a second End also return null
    // instead of ending the encoder twice.
    if (!m_begun)
        return Message();
    m_begun = false;
    return m_encoder->End();
}

Message CameraMessageBuilder::TakePhoto(float bulb_seconds)
{
    if (!Begin(CameraRequest::TakePhoto))
        return Message();
    m_encoder->AddField(CAMERAFIELD_BULB, bulb_seconds);
    AddText(CAMERAFIELD_ORIGIN, m_origin);
    AddTarget();
    return End();
}

// Uses the same TakePhoto request type but sends no bulb field. It always targets every camera,
// whatever m_allCameras holds.
Message CameraMessageBuilder::MultiShot()
{
    if (!Begin(CameraRequest::TakePhoto))
        return Message();
    AddText(CAMERAFIELD_ORIGIN, m_origin);
    m_encoder->AddField(CAMERAFIELD_ALL_CAMERAS, true);
    return End();
}

Message CameraMessageBuilder::Reshoot(float bulb_seconds)
{
    if (!Begin(CameraRequest::Reshoot))
        return Message();
    // A reshoot always names the builder's own camera and never all cameras, because the photo
    // being reshot belongs to one camera.
    AddCamera(m_camera);
    AddPhoto();
    m_encoder->AddField(CAMERAFIELD_BULB, bulb_seconds);
    AddText(CAMERAFIELD_ORIGIN, m_origin);
    return End();
}

Message CameraMessageBuilder::Autofocus()
{
    if (!Begin(CameraRequest::Autofocus))
        return Message();
    AddTarget();
    return End();
}

Message CameraMessageBuilder::Connect()
{
    if (!Begin(CameraRequest::Connect))
        return Message();
    AddTarget();
    return End();
}

Message CameraMessageBuilder::Disconnect()
{
    if (!Begin(CameraRequest::Disconnect))
        return Message();
    AddTarget();
    return End();
}

Message CameraMessageBuilder::Download()
{
    if (!Begin(CameraRequest::Download))
        return Message();
    AddPhoto();
    return End();
}

Message CameraMessageBuilder::Rename(const string_t& name)
{
    if (!Begin(CameraRequest::Rename))
        return Message();
    AddPhoto();
    AddText(CAMERAFIELD_PHOTO_NAME, name);
    return End();
}

Message CameraMessageBuilder::Delete()
{
    if (!Begin(CameraRequest::Delete))
        return Message();
    AddPhoto();
    return End();
}

Message CameraMessageBuilder::Rollback()
{
    if (!Begin(CameraRequest::Rollback))
        return Message();
    AddPhoto();
    return End();
}

Message CameraMessageBuilder::RelinkPhoto(const cameraid_t& camera)
{
    if (!Begin(CameraRequest::RelinkPhoto))
        return Message();
    AddPhoto();
    // A negative camera id means no camera, and then the field is omitted.
    if (camera.id >= 0)
        AddCamera(camera);
    return End();
}

Message CameraMessageBuilder::EnableLiveview(bool on)
{
    if (!Begin(CameraRequest::EnableLiveview))
        return Message();
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW, on);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::EnableLiveviewZoom(bool on)
{
    if (!Begin(CameraRequest::LiveviewZoom))
        return Message();
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_ZOOM, on);
    AddTarget();
    return End();
}

// This sends no target, so the request carries only the on/off flag.
Message CameraMessageBuilder::EnableLiveviewRecord(bool on)
{
    if (!Begin(CameraRequest::LiveviewRecord))
        return Message();
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_RECORD, on);
    return End();
}

Message CameraMessageBuilder::FocusLiveview(int step)
{
    if (!Begin(CameraRequest::LiveviewFocus))
        return Message();
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_FOCUS, step);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::PositionLiveview(int x, int y)
{
    if (!Begin(CameraRequest::LiveviewPosition))
        return Message();
    const i32 position[2] = {x, y};
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_POSITION, position, 2, 4);
    // A position always belongs to one camera's frame.
    AddCamera(m_camera);
    return End();
}

Message CameraMessageBuilder::SetLiveviewFPS(int liveview, int video)
{
    if (!Begin(CameraRequest::LiveviewFPS))
        return Message();
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_FPS, liveview);
    m_encoder->AddField(CAMERAFIELD_VIDEO_FPS, video);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::EnableDof(bool on)
{
    if (!Begin(CameraRequest::EnableDof))
        return Message();
    m_encoder->AddField(CAMERAFIELD_DOF, on);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::EnableVideo(bool on)
{
    if (!Begin(CameraRequest::EnableVideo))
        return Message();
    m_encoder->AddField(CAMERAFIELD_VIDEO, on);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::SetProperty(CameraProperty::Type type, const string_t& value)
{
    if (!Begin(CameraRequest::SetProperty))
        return Message();
    const i32 raw = static_cast<i32>(type);
    m_encoder->AddField(CAMERAFIELD_PROPERTY_TYPE, &raw, 1, 4);
    AddText(CAMERAFIELD_PROPERTY_VALUE, value);
    AddTarget();
    return End();
}

Message CameraMessageBuilder::SetName(const string_t& name, const string_t& group, const string_t& serial)
{
    if (!Begin(CameraRequest::SetName))
        return Message();
    AddText(CAMERAFIELD_CAMERA_NAME, name);
    AddText(CAMERAFIELD_CAMERA_GROUP, group);
    AddText(CAMERAFIELD_SERIAL, serial);
    // As in RelinkPhoto, the camera is sent only when its id is zero or more; otherwise the names
    // go with the serial alone.
    if (m_camera.id >= 0)
        AddCamera(m_camera);
    return End();
}

Message CameraMessageBuilder::SetOptions(const string_t& download_folder, const string_t& backup_folder,
                                         const string_t& liveview_folder, int liveview_limit,
                                         const string_t& expression, const string_t& validation,
                                         const string_t& text_a, const string_t& text_u, const string_t& text_z,
                                         bool generate_names, bool auto_connect, bool synchronise_clocks,
                                         bool reset_sequence, bool reset_batch, const string_t& default_storage,
                                         const string_t& default_focus)
{
    if (!Begin(CameraRequest::SetOptions))
        return Message();
    // Every text is added even when it is empty, so a receiver sees an empty string rather than a
    // missing field.
    AddText(CAMERAFIELD_DOWNLOAD_FOLDER, download_folder);
    AddText(CAMERAFIELD_BACKUP_FOLDER, backup_folder);
    AddText(CAMERAFIELD_LIVEVIEW_FOLDER, liveview_folder);
    m_encoder->AddField(CAMERAFIELD_LIVEVIEW_LIMIT, liveview_limit);
    AddText(CAMERAFIELD_FILENAME_EXPRESSION, expression);
    AddText(CAMERAFIELD_FILENAME_VALIDATION, validation);
    AddText(CAMERAFIELD_TEXT_A, text_a);
    AddText(CAMERAFIELD_TEXT_U, text_u);
    AddText(CAMERAFIELD_TEXT_Z, text_z);
    m_encoder->AddField(CAMERAFIELD_GENERATE_NAMES, generate_names);
    m_encoder->AddField(CAMERAFIELD_AUTO_CONNECT, auto_connect);
    m_encoder->AddField(CAMERAFIELD_SYNC_CLOCKS, synchronise_clocks);
    m_encoder->AddField(CAMERAFIELD_RESET_SEQUENCE, reset_sequence);
    m_encoder->AddField(CAMERAFIELD_RESET_BATCH, reset_batch);
    AddText(CAMERAFIELD_DEFAULT_STORAGE, default_storage);
    AddText(CAMERAFIELD_DEFAULT_FOCUS, default_focus);
    return End();
}

Message CameraMessageBuilder::SetSequenceNum(int sequence)
{
    if (!Begin(CameraRequest::SetSequenceNum))
        return Message();
    m_encoder->AddField(CAMERAFIELD_SEQUENCE, sequence);
    return End();
}

Message CameraMessageBuilder::SetBatchNum(int batch)
{
    if (!Begin(CameraRequest::SetBatchNum))
        return Message();
    m_encoder->AddField(CAMERAFIELD_BATCH, batch);
    return End();
}

Message CameraMessageBuilder::SetTime(long long value, timeunit_t unit)
{
    if (!Begin(CameraRequest::SetTime))
        return Message();
    i32 ms = 0;
    // When the conversion fails, a warning is logged and the request is still ended and returned,
    // without a CAMERAFIELD_TIME field.
    if (ToMilliseconds(value, unit, ms))
        m_encoder->AddField(CAMERAFIELD_TIME, static_cast<int>(ms));
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Clock offset refused, not a 32-bit number of milliseconds: %lld", value);
    return End();
}

Message CameraMessageBuilder::SetShutterButton(int state)
{
    if (!Begin(CameraRequest::SetShutterButton))
        return Message();
    m_encoder->AddField(CAMERAFIELD_SHUTTER_BUTTON, state);
    AddTarget();
    return End();
}

// --- the sender ------------------------------------------------------------------------------------

CameraMessageSender::CameraMessageSender(MessageEncoder* encoder, photoid_t photo, const cameraid_t& camera,
                                         const string_t& origin, bool all_cameras, MessageProcessor* sender,
                                         u16 destination)
    : CameraMessageBuilder(encoder, photo, camera, origin, all_cameras), m_sender(sender), m_surface(nullptr),
      m_destination(destination)
{
}

// With a surface set, m_destination stays 0 and is never used, because Send takes the surface's
// processor location first.
CameraMessageSender::CameraMessageSender(MessageEncoder* encoder, photoid_t photo, const cameraid_t& camera,
                                         const string_t& origin, bool all_cameras, MessageProcessor* sender,
                                         const CameraDataSurface* surface)
    : CameraMessageBuilder(encoder, photo, camera, origin, all_cameras), m_sender(sender), m_surface(surface),
      m_destination(0)
{
}

// Sends a request that carries only its type, with no target, photo or origin. It returns false
// when there is no sender, Begin fails, End gives a null message or SendRequest refuses.
bool CameraMessageSender::Send(i32 type)
{
    if (!m_sender || !Begin(type))
        return false;
    // The destination is read from the surface at send time, before ending the message, so a
    // surface's current processor location is always the one used.
    const u16 destination = m_surface ? m_surface->GetProcessorLocation() : m_destination;
    Message message = End();
    return !message.IsNull() && m_sender->SendRequest(message, destination);
}

bool CameraMessageSender::Synchronise()
{
    return Send(CameraRequest::Synchronise);
}

bool CameraMessageSender::DetectCameras()
{
    return Send(CameraRequest::DetectCameras);
}

bool CameraMessageSender::DownloadAll()
{
    return Send(CameraRequest::DownloadAll);
}

bool CameraMessageSender::QueryTime()
{
    return Send(CameraRequest::QueryTime);
}

bool CameraMessageSender::Format()
{
    return Send(CameraRequest::Format);
}
} // namespace orvo
