// The Canon EOS personality of the responder and its encoder of Canon
// records (GetEvent records, image-format, custom-function and focus records,
// live-view blocks), written from the record layouts alone.
#include "support/ptpsim/ptpsim_canon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ptpsim
{
namespace
{
// The same member-function shape as Camera's protected Handler, so that CanonCamera's operations
// can be stored in the inherited m_handlers table.
typedef uint16_t (Camera::*Handler)(const std::vector<uint32_t>&, const Bytes*, DataIn&);

// Converts a derived-class operation into a base Handler. The result may only be invoked on a
// CanonCamera object; the CanonCamera constructor installs the results into its own table.
template <typename T>
Handler handler(uint16_t (T::*method)(const std::vector<uint32_t>&, const Bytes*, DataIn&))
{
    return static_cast<Handler>(method);
}

// Reads four bytes least significant first. If fewer than four bytes remain at `at`, it returns 0
// instead of reading past the end, so an empty or short value reads as 0. For example, {0x30, 0,
// 0, 0} reads as 48.
uint32_t read_u32(const Bytes& bytes, size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// SetDevicePropValueEx checks values for these four codes against the image-format layout (a
// count, then 16 bytes per entry), even when the property is not marked as a record.
bool is_imageformat(uint16_t code)
{
    return code >= 0xD120 && code <= 0xD123;
}

// A small but whole JPEG for the live-view frames.
Bytes tiny_jpeg(uint8_t seed)
{
    // The bytes start with the JPEG start-of-image marker and end with the end-of-image marker.
    // The seed appears twice, so frames differ with the zoom position.
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, seed, 0x00, 0xFF, 0xDA, 0x12, 0x34, seed, 0xFF, 0xD9};
}
} // namespace

// --- records ------------------------------------------------------------------------------

Bytes canon_record(uint32_t type, const Bytes& payload)
{
    // The size field counts the 8-byte header (size and type) as well as the payload. A 4-byte
    // payload therefore gives a 12-byte record whose size field is 12.
    return Encoder().u32(static_cast<uint32_t>(payload.size() + 8)).u32(type).bytes(payload).take();
}

Bytes canon_terminator()
{
    // A header-only record of size 8 and type 0. GetEvent appends it after every batch, including
    // an empty one.
    return Encoder().u32(8).u32(0).take();
}

Bytes canon_u32(uint32_t value)
{
    // A plain four-byte value, as read back by read_u32 at offset 0.
    return Encoder().u32(value).take();
}

Bytes canon_prop_value(uint16_t code, const Bytes& value)
{
    // The payload is the property code widened to four bytes, followed by the raw value bytes
    // unchanged.
    return canon_record(kEvCanonPropValueChanged, Encoder().u32(code).bytes(value).take());
}

Bytes canon_avail_list(uint16_t code, const std::vector<uint32_t>& values)
{
    Encoder e;
    // The payload is the code, a constant 3, the count, then one four-byte word per value. For
    // example, two values give a 20-byte payload inside a 28-byte record.
    e.u32(code).u32(3).u32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values)
        e.u32(v);
    return canon_record(kEvCanonAvailListChanged, e.take());
}

Bytes canon_avail_list_records(uint16_t code, const std::vector<Bytes>& records)
{
    Encoder e;
    // The same layout, but each element is a whole pre-encoded value (for example an image-format
    // record), laid end to end with no separators.
    e.u32(code).u32(3).u32(static_cast<uint32_t>(records.size()));
    for (const Bytes& r : records)
        e.bytes(r);
    return canon_record(kEvCanonAvailListChanged, e.take());
}

Bytes canon_imageformat(const std::vector<std::vector<uint32_t>>& entries)
{
    Encoder e;
    // A count, then 16-byte entries: the word 16 and up to three values, with missing values
    // filled with 0. For example, {{1, 0, 3}} gives 20 bytes, and the first value of entry k sits
    // at offset 8 + 16k, where shoot_locked reads it.
    e.u32(static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries)
        e.u32(16).u32(entry.size() > 0 ? entry[0] : 0).u32(entry.size() > 1 ? entry[1] : 0).u32(
            entry.size() > 2 ? entry[2] : 0);
    return e.take();
}

Bytes canon_customfuncex(uint32_t group, const std::vector<std::pair<uint32_t, uint32_t>>& items)
{
    // Each item takes 12 bytes: its id, the word 1, and its setting.
    Encoder body;
    for (const auto& item : items)
        body.u32(item.first).u32(1).u32(item.second);
    Bytes items_bytes = body.take();
    Encoder e;
    // group_size covers the group, size and count words (12 bytes) plus the items; the outer size
    // adds its own two words. For example, two items give 24 item bytes, a group_size of 36 and 44
    // bytes in all. One item gives exactly the 32 bytes that SetDevicePropValueEx expects.
    uint32_t group_size = static_cast<uint32_t>(12 + items_bytes.size());
    e.u32(8 + group_size).u32(1).u32(group).u32(group_size).u32(static_cast<uint32_t>(items.size()));
    e.bytes(items_bytes);
    return e.take();
}

Bytes canon_focusinfoex(uint16_t entries, uint16_t result)
{
    Encoder e;
    // The size is a 20-byte header (one four-byte word and eight 16-bit words), plus 8 bytes per
    // entry, plus the 2-byte result. For example, two entries give 38 bytes.
    e.u32(20 + 8u * entries + 2).u16(1).u16(1).u16(entries).u16(0).u16(0).u16(0).u16(0).u16(0);
    for (uint16_t i = 0; i < entries; ++i)
        e.u32(i).u32(0);
    e.u16(result);
    return e.take();
}

Bytes canon_viewfinder_block(uint32_t type, const Bytes& payload)
{
    // Live-view blocks use the same size-and-type framing as event records.
    return canon_record(type, payload);
}

// --- the camera -------------------------------------------------------------------------------

CanonCamera::CanonCamera(const std::string& model) : Camera(Personality::kCanon)
{
    // Replaces the generic identity with a Canon body's identity. The vendor operation codes in
    // this list are the ones that get handlers below.
    m_info.vendor_extension_id = 0x0000000B;
    m_info.vendor_extension_desc = "";
    m_info.manufacturer = "Canon Inc.";
    m_info.model = model;
    m_info.device_version = "1-1.3.3";
    m_info.serial_number = "083021001234";
    m_info.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1008, 0x1009, 0x100B, 0x100F, 0x1014,
                         0x1015, 0x1016, 0x101B, 0x9108, 0x910F, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117,
                         0x9118, 0x911A, 0x9127, 0x9128, 0x9129, 0x9153, 0x9154, 0x9155, 0x9158, 0x9159,
                         0x9160};
    m_info.events = {0x4002, 0x4004, 0x4005, 0x4006, 0x400D};
    m_info.properties = {0x5001};
    m_info.capture_formats = {0x3801, 0xB103};
    m_info.playback_formats = {0x3001, 0x3801, 0xB103, 0xB104};
    // erase is harmless for codes that are absent. BatteryLevel is created by operator[] if it
    // does not exist yet.
    m_properties.erase(kPropImageSize);
    m_properties.erase(kPropFNumber);
    m_properties.erase(kPropExposureIndex);
    m_properties.erase(kPropDateTime);
    m_properties[kPropBatteryLevel].current = Value::integer(80);

    // These handlers go into the handler table rather than into m_operations. Each one that
    // touches the model takes m_mutex itself.
    m_handlers[0x9108] = handler(&CanonCamera::op_get_deviceinfoex);
    m_handlers[0x9114] = handler(&CanonCamera::op_set_remote_mode);
    m_handlers[0x9115] = handler(&CanonCamera::op_set_event_mode);
    m_handlers[0x9116] = handler(&CanonCamera::op_get_event);
    m_handlers[0x9117] = handler(&CanonCamera::op_transfer_complete);
    m_handlers[0x9118] = handler(&CanonCamera::op_cancel_transfer);
    m_handlers[0x911A] = handler(&CanonCamera::op_pchdd_capacity);
    m_handlers[0x9127] = handler(&CanonCamera::op_request_devicepropvalue);
    m_handlers[0x9110] = handler(&CanonCamera::op_set_devicepropvalue_ex);
    m_handlers[0x9128] = handler(&CanonCamera::op_remote_release_on);
    m_handlers[0x9129] = handler(&CanonCamera::op_remote_release_off);
    m_handlers[0x910F] = handler(&CanonCamera::op_remote_release);
    m_handlers[0x9153] = handler(&CanonCamera::op_get_viewfinder_data);
    m_handlers[0x9154] = handler(&CanonCamera::op_do_af);
    m_handlers[0x9160] = handler(&CanonCamera::op_af_cancel);
    m_handlers[0x9155] = handler(&CanonCamera::op_drive_lens);
    m_handlers[0x9158] = handler(&CanonCamera::op_zoom);
    m_handlers[0x9159] = handler(&CanonCamera::op_zoom_position);

    // Registers a four-byte property with its allowed list. The order of m_listed is the order in
    // which GetDeviceInfoEx reports codes and in which entering event mode announces them.
    auto u32_prop = [this](uint16_t code, uint32_t value, std::vector<uint32_t> allowed) {
        Property p;
        p.value = canon_u32(value);
        p.allowed = std::move(allowed);
        m_canon[code] = p;
        m_listed.push_back(code);
    };
    // The record flag makes SetDevicePropValueEx store any bytes as they come, instead of checking
    // a four-byte value against an allowed list.
    auto record_prop = [this](uint16_t code, const Bytes& value, std::vector<Bytes> allowed = {}) {
        Property p;
        p.record = true;
        p.value = value;
        p.allowed_records = std::move(allowed);
        m_canon[code] = p;
        m_listed.push_back(code);
    };
    // Each call gives the initial value and the allowed list. SetDevicePropValueEx refuses any
    // four-byte value that is not in a non-empty list.
    u32_prop(kCanonAperture, 48, {32, 40, 48, 56});
    u32_prop(kCanonShutterSpeed, 112, {12, 16, 104, 112});
    u32_prop(kCanonISOSpeed, 0x48, {0x48, 0x50, 0x58});
    u32_prop(kCanonExpCompensation, 0, {0xF8, 0, 8});
    u32_prop(kCanonAutoExposureMode, 3, {0, 1, 2, 3, 4});
    u32_prop(kCanonDriveMode, 0, {0, 1, 7, 16, 17});
    u32_prop(kCanonMeteringMode, 3, {1, 3, 4, 5});
    u32_prop(kCanonFocusMode, 0, {0, 1, 2});
    u32_prop(kCanonWhiteBalance, 0, {0, 1, 2});
    // An empty list means any four-byte value is accepted, and announce_locked sends no list for
    // these codes.
    u32_prop(kCanonBatterySelect, 0, {});
    u32_prop(kCanonAvailableShots, 950, {});
    // The initial destination 1 makes shoot_locked store photos on the card only.
    u32_prop(kCanonCaptureDestination, 1, {1, 4, 5});
    // The default single entry makes each release produce one JPEG. The alternatives include an
    // entry whose first value is 6 (a CR2) and a two-entry format that produces both files.
    record_prop(kCanonImageFormat, canon_imageformat({{1, 0, 3}}),
                {canon_imageformat({{1, 0, 3}}), canon_imageformat({{1, 1, 3}}), canon_imageformat({{6, 0, 0}}),
                 canon_imageformat({{6, 0, 0}, {1, 0, 3}})});
    // Item 0x60F is the one SetDevicePropValueEx mirrors into MirrorLockupState.
    record_prop(kCanonCustomFuncEx, canon_customfuncex(3, {{0x60F, 0}, {0x510, 1}}));
    // The serial number is stored as its characters followed by a terminating NUL byte.
    Bytes serial(m_info.serial_number.begin(), m_info.serial_number.end());
    serial.push_back(0);
    record_prop(kCanonSerialNumber, serial);
    u32_prop(kCanonEVFOutputDevice, 0, {0, 1, 2});
    u32_prop(kCanonEVFMode, 1, {0, 1, 2});
    u32_prop(kCanonDepthOfFieldPreview, 0, {0, 1});
    u32_prop(kCanonEVFRecordStatus, 0, {0, 3, 4});
    u32_prop(kCanonLvAfSystem, 0, {0, 1, 2});
    u32_prop(kCanonMirrorLockupState, 0, {0, 1});
    // DoAf rewrites the result field when set_focus_result has been given a non-negative value.
    record_prop(kCanonFocusInfoEx, canon_focusinfoex(2, 0));
}

// --- model -------------------------------------------------------------------------------------

void CanonCamera::announce_locked(uint16_t code, bool with_list)
{
    // Must be called with m_mutex held. Codes with no property are skipped silently. Lists are
    // queued before the value, so the engine sees the allowed values before the current value.
    auto it = m_canon.find(code);
    if (it == m_canon.end())
        return;
    const Property& p = it->second;
    if (with_list && !p.allowed.empty())
        m_records.push_back(canon_avail_list(code, p.allowed));
    if (with_list && !p.allowed_records.empty())
        m_records.push_back(canon_avail_list_records(code, p.allowed_records));
    m_records.push_back(canon_prop_value(code, p.value));
}

// An empty `allowed` keeps the previous list. An announcement includes the list only when a new
// list was given. The property stops being treated as a record.
void CanonCamera::set_u32(uint16_t code, uint32_t value, const std::vector<uint32_t>& allowed, bool announce)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Property& p = m_canon[code];
    p.record = false;
    p.value = canon_u32(value);
    if (!allowed.empty())
        p.allowed = allowed;
    // Keeps m_listed free of duplicates.
    if (std::find(m_listed.begin(), m_listed.end(), code) == m_listed.end())
        m_listed.push_back(code);
    if (announce)
        announce_locked(code, !allowed.empty());
}

uint32_t CanonCamera::u32(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_canon.find(code);
    // An unknown code reads as 0. A record property yields its first four bytes, or 0 if it is
    // shorter than that.
    return it == m_canon.end() ? 0 : read_u32(it->second.value, 0);
}

void CanonCamera::set_bytes(uint16_t code, const Bytes& value, bool announce)
{
    // The announcement carries the value only, never a list.
    std::lock_guard<std::mutex> lock(m_mutex);
    Property& p = m_canon[code];
    p.record = true;
    p.value = value;
    if (std::find(m_listed.begin(), m_listed.end(), code) == m_listed.end())
        m_listed.push_back(code);
    if (announce)
        announce_locked(code, false);
}

Bytes CanonCamera::bytes(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_canon.find(code);
    // An unknown code yields empty bytes.
    return it == m_canon.end() ? Bytes() : it->second.value;
}

void CanonCamera::unlist_property(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only hides the code from GetDeviceInfoEx and from event-mode announcements. The property
    // stays in m_canon, so Set and Request still work on it.
    m_listed.erase(std::remove(m_listed.begin(), m_listed.end(), code), m_listed.end());
}

void CanonCamera::unlist_operations(const std::vector<uint16_t>& operations)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes every occurrence of each code from DeviceInfo. The handlers stay installed.
    for (uint16_t op : operations)
        m_info.operations.erase(std::remove(m_info.operations.begin(), m_info.operations.end(), op),
                                m_info.operations.end());
}

void CanonCamera::queue_record(const Bytes& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Delivered by the next GetEvent, ahead of the terminator and after any records queued
    // earlier.
    m_records.push_back(record);
}

void CanonCamera::set_next_event_data(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A one-shot override of the next GetEvent's data. Records queued meanwhile stay queued for
    // the GetEvent after it.
    m_next_data_set = true;
    m_next_data = data;
}

// These accessors take m_mutex, so a test thread may poll them while the engine's thread runs
// transactions.
bool CanonCamera::remote_mode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remote;
}

bool CanonCamera::event_mode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_event_mode;
}

int CanonCamera::capacity_reports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity_reports;
}

std::vector<uint32_t> CanonCamera::capacity_parameters()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity_parameters;
}

std::vector<uint32_t> CanonCamera::memory_handles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_memory;
}

std::vector<uint32_t> CanonCamera::card_handles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> handles;
    // Every object not held in the camera's memory counts as a card object, including objects the
    // test added through Camera's own functions.
    for (const auto& entry : m_objects)
        if (std::find(m_memory.begin(), m_memory.end(), entry.first) == m_memory.end())
            handles.push_back(entry.first);
    return handles;
}

std::vector<uint32_t> CanonCamera::transferred()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transferred;
}

std::vector<uint32_t> CanonCamera::cancelled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

std::vector<Bytes> CanonCamera::setex_records()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setex;
}

int CanonCamera::shots()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shots;
}

// A negative result makes DoAf leave FocusInfoEx unchanged.
void CanonCamera::set_focus_result(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focus_result = result;
}

// Every later JPEG shot shares this buffer as its picture and takes its size.
void CanonCamera::set_photo(std::shared_ptr<const Bytes> jpeg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_photo = std::move(jpeg);
}

// Once set, this data answers every later GetViewfinderData; nothing clears it.
void CanonCamera::set_viewfinder(const Bytes& blocks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_viewfinder_set = true;
    m_viewfinder = blocks;
}

bool CanonCamera::zoomed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_zoomed;
}

std::pair<uint32_t, uint32_t> CanonCamera::zoom_position()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_zoom_x, m_zoom_y};
}

bool CanonCamera::bulb_locked()
{
    // Must be called with m_mutex held. operator[] creates empty properties for missing codes, and
    // those read as 0. AutoExposureMode 4 or ShutterSpeed 12 makes RemoteReleaseOn open the
    // shutter instead of shooting.
    return read_u32(m_canon[kCanonAutoExposureMode].value, 0) == 4 ||
           read_u32(m_canon[kCanonShutterSpeed].value, 0) == 12;
}

// One release: the photos the image format asks for, on the card or in the
// camera's memory as CaptureDestination says, each announced by its record.
void CanonCamera::shoot_locked()
{
    // Shot numbers start at 1, so the first release names its files IMG_1001.
    ++m_shots;
    // Destination 4 stores photos in memory only, and 5 or 6 stores them on both. Any other value,
    // such as the default 1, stores them on the card only.
    uint32_t destination = read_u32(m_canon[kCanonCaptureDestination].value, 0);
    bool card = destination != 4;
    bool memory = destination == 4 || destination == 5 || destination == 6;
    // At most two format entries are used. An entry whose first value is 6 becomes a CR2 and any
    // other entry a JPEG. A count of 0 falls back to a single JPEG.
    uint32_t count = read_u32(m_canon[kCanonImageFormat].value, 0);
    std::vector<uint16_t> formats;
    const Bytes& format = m_canon[kCanonImageFormat].value;
    for (uint32_t k = 0; k < count && k < 2; ++k)
        formats.push_back(read_u32(format, 8 + 16 * k) == 6 ? static_cast<uint16_t>(kFormatCanonCR2) : static_cast<uint16_t>(kFormatJpeg));
    if (formats.empty())
        formats.push_back(kFormatJpeg);
    for (uint16_t object_format : formats)
    {
        char name[32];
        // snprintf truncates the name to fit the 32-byte buffer.
        std::snprintf(name, sizeof name, "IMG_%04d.%s", 1000 + m_shots, object_format == kFormatJpeg ? "JPG" : "CR2");
        // A test photo replaces JPEG contents only. Otherwise the sizes grow with the shot number
        // so that each shot differs; for example, the second shot's JPEG has 180002 bytes.
        const bool picture = object_format == kFormatJpeg && m_photo;
        uint64_t size = picture ? m_photo->size() : object_format == kFormatJpeg ? 180000 + m_shots : 260000 + m_shots;
        // Each copy gets a fresh handle, so the card and memory copies of one shot have distinct
        // handles. served equals size, so the whole content is readable.
        auto make = [&](uint32_t storage) {
            Object object;
            object.handle = m_next_handle++;
            object.info.storage_id = storage;
            object.info.format = object_format;
            object.info.filename = name;
            object.info.compressed_size = static_cast<uint32_t>(size);
            object.size = size;
            object.served = size;
            object.content = object_format == kFormatJpeg ? Content::kJpeg : Content::kPattern;
            object.seed = object_seed_locked(object.handle);
            if (picture)
                object.picture = m_photo;
            m_objects[object.handle] = object;
            return object.handle;
        };
        if (card)
        {
            // The card copy goes to the first storage, or to 0x00010001 if none are configured.
            // Its record carries the handle, a storage id, the format, zero fields, the size and
            // the NUL-terminated name.
            uint32_t handle = make(m_storages.empty() ? 0x00010001 : m_storages[0]);
            Encoder e;
            e.u32(handle).u32(0x00010001).u16(object_format).u16(0).u32(0).u32(0).u32(static_cast<uint32_t>(size));
            e.u32(0).u32(0).u32(0);
            e.bytes(name, std::strlen(name)).u8(0);
            m_records.push_back(canon_record(kEvCanonObjectAddedEx2, e.take()));
        }
        if (memory)
        {
            // A memory copy has storage 0, is tracked in m_memory, and is announced by a transfer
            // request instead of an ObjectAdded record.
            uint32_t handle = make(0);
            m_memory.push_back(handle);
            request_transfer_locked(handle);
        }
    }
}

void CanonCamera::request_transfer_locked(uint32_t handle)
{
    // operator[] would create an empty object for an unknown handle. Callers pass handles taken
    // from m_memory, which are erased from m_objects and m_memory together.
    const Object& object = m_objects[handle];
    Encoder e;
    // The size field stays 0 unless set_transfer_sizes(true) was called.
    e.u32(handle).u16(object.info.format).u16(0).u32(0).u32(m_transfer_sizes ? static_cast<uint32_t>(object.size) : 0);
    m_records.push_back(canon_record(kEvCanonRequestObjectTransfer, e.take()));
}

void CanonCamera::set_transfer_sizes(bool announced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfer_sizes = announced;
}

uint32_t CanonCamera::hold_in_memory(const std::string& name, uint64_t size)
{
    // Builds an object like a memory-only shot but queues no record. Its transfer is first
    // requested when event mode is turned on.
    std::lock_guard<std::mutex> lock(m_mutex);
    Object object;
    object.handle = m_next_handle++;
    object.info.storage_id = 0;
    object.info.format = kFormatJpeg;
    object.info.filename = name;
    object.info.compressed_size = static_cast<uint32_t>(size);
    object.size = size;
    object.served = size;
    object.content = Content::kJpeg;
    object.seed = object_seed_locked(object.handle);
    m_objects[object.handle] = object;
    m_memory.push_back(object.handle);
    return object.handle;
}

// --- operations ---------------------------------------------------------------------------------

uint16_t CanonCamera::op_get_deviceinfoex(const std::vector<uint32_t>&, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Encoder e;
    // The event code list is fixed. The listed property codes follow it.
    std::vector<uint32_t> events = {0xC181, 0xC186, 0xC189, 0xC18A, 0xC18B, 0xC1A7, 0xC1A9};
    e.u32(0);
    e.u32(static_cast<uint32_t>(events.size()));
    for (uint32_t v : events)
        e.u32(v);
    e.u32(static_cast<uint32_t>(m_listed.size()));
    for (uint16_t code : m_listed)
        e.u32(code);
    Bytes bytes = e.take();
    uint32_t size = static_cast<uint32_t>(bytes.size());
    // The leading placeholder was 0, so patching its low two bytes gives the right size for up to
    // 65535 bytes. For example, 7 events and 30 properties give 160.
    bytes[0] = size & 0xFF;
    bytes[1] = (size >> 8) & 0xFF;
    in.replace(bytes);
    return kRespOK;
}

uint16_t CanonCamera::op_set_remote_mode(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A missing or zero first parameter turns remote mode off.
    m_remote = !p.empty() && p[0] != 0;
    return kRespOK;
}

uint16_t CanonCamera::op_set_event_mode(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Turning event mode on twice queues the full announcement twice.
    m_event_mode = !p.empty() && p[0] != 0;
    if (m_event_mode)
    {
        // Real bodies answer the next GetEvent with every property and list,
        // and ask again for the photos still waiting in their memory.
        for (uint16_t code : m_listed)
            announce_locked(code, true);
        for (uint32_t handle : m_memory)
            request_transfer_locked(handle);
    }
    return kRespOK;
}

uint16_t CanonCamera::op_get_event(const std::vector<uint32_t>&, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The override takes precedence and leaves the queued records for the next call.
    if (m_next_data_set)
    {
        m_next_data_set = false;
        in.replace(m_next_data);
        return kRespOK;
    }
    Encoder e;
    // Drains the queue in order, so an empty queue yields the 8-byte terminator alone.
    for (const Bytes& record : m_records)
        e.bytes(record);
    e.bytes(canon_terminator());
    m_records.clear();
    in.replace(e.take());
    return kRespOK;
}

uint16_t CanonCamera::op_transfer_complete(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only objects held in the camera's memory can be completed; card objects get Invalid Object
    // Handle. An incomplete read is recorded as a violation, but the transfer still completes.
    auto it = p.empty() ? m_memory.end() : std::find(m_memory.begin(), m_memory.end(), p[0]);
    if (it == m_memory.end())
        return kRespInvalidObjectHandle;
    if (!m_read_whole[*it])
        violation_locked("TransferComplete of object " + std::to_string(*it) + " before it was read whole");
    m_transferred.push_back(*it);
    // The object is erased from m_objects while `it` still points at the handle; erasing from
    // m_memory invalidates it, so that erase comes last.
    m_objects.erase(*it);
    m_memory.erase(it);
    return kRespOK;
}

uint16_t CanonCamera::op_cancel_transfer(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    // Unlike TransferComplete, a cancel does not check that the object was read first.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_memory.end() : std::find(m_memory.begin(), m_memory.end(), p[0]);
    if (it == m_memory.end())
        return kRespInvalidObjectHandle;
    m_cancelled.push_back(*it);
    m_objects.erase(*it);
    m_memory.erase(it);
    return kRespOK;
}

uint16_t CanonCamera::op_pchdd_capacity(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts every report but keeps only the latest parameters.
    ++m_capacity_reports;
    m_capacity_parameters = p;
    return kRespOK;
}

uint16_t CanonCamera::op_request_devicepropvalue(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The parameter is truncated to 16 bits. An unknown code gets General Error. The value is
    // queued without a list.
    if (p.empty() || !m_canon.count(static_cast<uint16_t>(p[0])))
        return kRespGeneralError;
    announce_locked(static_cast<uint16_t>(p[0]), false);
    return kRespOK;
}

uint16_t CanonCamera::op_set_devicepropvalue_ex(const std::vector<uint32_t>&, const Bytes* out, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The data must be a record whose leading size equals its byte count, with the code at offset
    // 4 and the value after offset 8. Any well-sized record is kept in m_setex, even if it is
    // refused afterwards.
    if (!out || out->size() < 8 || read_u32(*out, 0) != out->size())
    {
        violation_locked("SetDevicePropValueEx record size does not match its bytes");
        return kRespInvalidDevicePropFormat;
    }
    m_setex.push_back(*out);
    uint16_t code = static_cast<uint16_t>(read_u32(*out, 4));
    Bytes value(out->begin() + 8, out->end());
    auto it = m_canon.find(code);
    if (it == m_canon.end())
        return kRespDevicePropNotSupported;
    Property& p = it->second;
    // The value must be exactly one group holding one item (32 bytes), with the item id at offset
    // 20 and its setting at 28. Only item 0x60F changes state; other items are accepted and
    // dropped, and the CustomFuncEx value itself is never replaced.
    if (code == kCanonCustomFuncEx)
    {
        // One group, one item, one value: the custom function set.
        if (value.size() != 32 || read_u32(value, 0) != 32)
            return kRespInvalidDevicePropValue;
        uint32_t item = read_u32(value, 20);
        uint32_t setting = read_u32(value, 28);
        if (item == 0x60F)
        {
            m_canon[kCanonMirrorLockupState].value = canon_u32(setting);
            announce_locked(kCanonMirrorLockupState, false);
        }
        return kRespOK;
    }
    // Record properties take any bytes. An image format must also hold exactly its declared
    // entries; for example, a count of 2 needs 36 bytes.
    if (p.record || is_imageformat(code))
    {
        if (is_imageformat(code) && (value.size() < 4 || value.size() != 4 + 16 * read_u32(value, 0)))
            return kRespInvalidDevicePropValue;
        p.value = value;
        announce_locked(code, false);
        return kRespOK;
    }
    // A plain property needs exactly four bytes, and the value must be in the allowed list when
    // that list is non-empty.
    if (value.size() != 4)
        return kRespInvalidDevicePropFormat;
    uint32_t v = read_u32(value, 0);
    if (!p.allowed.empty() && std::find(p.allowed.begin(), p.allowed.end(), v) == p.allowed.end())
        return kRespInvalidDevicePropValue;
    p.value = value;
    announce_locked(code, false);
    return kRespOK;
}

uint16_t CanonCamera::op_remote_release_on(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two parameters are required, but only a first parameter of 2 acts; other values are accepted
    // and change nothing.
    if (p.size() < 2)
        return kRespInvalidParameter;
    if (p[0] == 2)
    {
        if (bulb_locked())
            m_bulb_open = true;
        else
            shoot_locked();
    }
    return kRespOK;
}

uint16_t CanonCamera::op_remote_release_off(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.empty())
        return kRespInvalidParameter;
    // Closing an open bulb shoots once. With no bulb open, the call changes nothing.
    if (p[0] == 2 && m_bulb_open)
    {
        m_bulb_open = false;
        shoot_locked();
    }
    return kRespOK;
}

uint16_t CanonCamera::op_remote_release(const std::vector<uint32_t>&, const Bytes*, DataIn&)
{
    // Shoots unconditionally, regardless of the bulb settings.
    std::lock_guard<std::mutex> lock(m_mutex);
    shoot_locked();
    return kRespOK;
}

uint16_t CanonCamera::op_get_viewfinder_data(const std::vector<uint32_t>&, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Live view is answered only while EVFOutputDevice is 2.
    if (read_u32(m_canon[kCanonEVFOutputDevice].value, 0) != 2)
        return kRespCanonNotReady;
    // The test's blocks are returned verbatim.
    if (m_viewfinder_set)
    {
        in.replace(m_viewfinder);
        return kRespOK;
    }
    Encoder e;
    // The default frame is block type 1, a JPEG seeded from the low byte of the zoom x; type 4,
    // the zoom state (5 or 1); and type 5, the zoom position.
    e.bytes(canon_viewfinder_block(1, tiny_jpeg(static_cast<uint8_t>(m_zoom_x))));
    e.bytes(canon_viewfinder_block(4, canon_u32(m_zoomed ? 5 : 1)));
    e.bytes(canon_viewfinder_block(5, Encoder().u32(m_zoom_x).u32(m_zoom_y).take()));
    in.replace(e.take());
    return kRespOK;
}

uint16_t CanonCamera::op_do_af(const std::vector<uint32_t>&, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The result is cast to 16 bits, and FocusInfoEx is rebuilt with two entries and then
    // announced.
    if (m_focus_result >= 0)
    {
        m_canon[kCanonFocusInfoEx].value = canon_focusinfoex(2, static_cast<uint16_t>(m_focus_result));
        announce_locked(kCanonFocusInfoEx, false);
    }
    return kRespOK;
}

uint16_t CanonCamera::op_af_cancel(const std::vector<uint32_t>&, const Bytes*, DataIn&)
{
    return kRespOK;
}

uint16_t CanonCamera::op_drive_lens(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    // A parameter is required, but the lens has no modelled state.
    return p.empty() ? kRespInvalidParameter : kRespOK;
}

uint16_t CanonCamera::op_zoom(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.empty())
        return kRespInvalidParameter;
    // Any value other than 5 turns zoom off.
    m_zoomed = p[0] == 5;
    return kRespOK;
}

uint16_t CanonCamera::op_zoom_position(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.size() < 2)
        return kRespInvalidParameter;
    // GetViewfinderData reports this position and seeds its frame from x.
    m_zoom_x = p[0];
    m_zoom_y = p[1];
    return kRespOK;
}
} // namespace ptpsim
