// The responder's camera model, its transaction path (faults, gates, overlap
// check, operation handlers of the generic personality) and the event pump.
// Content generators and the value decoder live in ptpsim_content.cpp.
#include "support/ptpsim/ptpsim_camera.h"

#include "support/ptpsim/ptpsim_content.h"

#include "orvo/camera/mtp_update.h"
#include "orvo/core/core_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace ptpsim
{
namespace
{
// Formats a code as "0x" and four uppercase hex digits for violation messages, so 4097 gives
// "0x1001"; the eight-byte buffer holds those six characters and the terminator.
std::string hex16(uint16_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// The factory default and the current value both start as the given value; the form and its limits
// or choices are left for the caller to fill in, as install_generic does.
DevicePropDesc default_property(uint16_t code, uint16_t datatype, uint8_t getset, const Value& current)
{
    DevicePropDesc desc;
    desc.code = code;
    desc.datatype = datatype;
    desc.getset = getset;
    desc.factory_default = current;
    desc.current = current;
    return desc;
}

// A fault applies only while its remaining count is nonzero, to every operation when its operation
// is 0, and, when it matches on a parameter, only if the first parameter equals that value; an
// empty parameter list never matches such a fault.
bool fault_matches(const Fault& fault, uint16_t operation, const std::vector<uint32_t>& parameters)
{
    if (fault.remaining == 0)
        return false;
    if (fault.operation != 0 && fault.operation != operation)
        return false;
    if (fault.match_parameter && (parameters.empty() || parameters[0] != fault.parameter))
        return false;
    return true;
}

// Uses up one application. A negative count is never decremented and still passes fault_matches,
// so a fault made with times = -1 never runs out.
void fault_spend(Fault& fault)
{
    if (fault.remaining > 0)
        --fault.remaining;
}
} // namespace

// The generic handlers and properties go in first, so the Fujifilm install can replace or add to
// them.
Camera::Camera(Personality personality) : m_personality(personality)
{
    install_generic();
    if (personality == Personality::kFujifilm)
        install_fujifilm();
}

// Stops and joins the pump thread while the members it reads still exist.
Camera::~Camera()
{
    detach();
}

void Camera::install_generic()
{
    // Having a handler is not enough: transact answers OperationNotSupported for any of these that
    // DeviceInfo's operations list does not name.
    m_handlers[kOpGetDeviceInfo] = &Camera::op_get_deviceinfo;
    m_handlers[kOpGetStorageIDs] = &Camera::op_get_storage_ids;
    m_handlers[kOpGetObjectInfo] = &Camera::op_get_objectinfo;
    m_handlers[kOpGetObject] = &Camera::op_get_object;
    m_handlers[kOpGetPartialObject] = &Camera::op_get_partial_object;
    m_handlers[kOpGetPartialObject64] = &Camera::op_get_partial_object64;
    m_handlers[kOpGetObjectPropValue] = &Camera::op_get_object_prop_value;
    m_handlers[kOpDeleteObject] = &Camera::op_delete_object;
    m_handlers[kOpInitiateCapture] = &Camera::op_initiate_capture;
    m_handlers[kOpFormatStore] = &Camera::op_format_store;
    m_handlers[kOpGetDevicePropDesc] = &Camera::op_get_devicepropdesc;
    m_handlers[kOpGetDevicePropValue] = &Camera::op_get_devicepropvalue;
    m_handlers[kOpSetDevicePropValue] = &Camera::op_set_devicepropvalue;
    m_handlers[kOpGetObjectPropsSupported] = &Camera::op_get_object_props_supported;

    // The properties the default DeviceInfo lists.
    DevicePropDesc battery = default_property(kPropBatteryLevel, kUint8, 0, Value::integer(100));
    battery.form = kFormRange;
    battery.min = Value::integer(0);
    battery.max = Value::integer(100);
    battery.step = Value::integer(1);
    m_properties[kPropBatteryLevel] = battery;

    // An enumeration form: the host is offered exactly these three sizes, with the first as
    // current.
    DevicePropDesc size = default_property(kPropImageSize, kStr, 1, Value::str("6000x4000"));
    size.form = kFormEnumeration;
    size.enumeration = {Value::str("6000x4000"), Value::str("3984x2656"), Value::str("2976x1984")};
    m_properties[kPropImageSize] = size;

    DevicePropDesc fnumber = default_property(kPropFNumber, kUint16, 1, Value::integer(560));
    fnumber.form = kFormEnumeration;
    for (int64_t f : {280, 400, 560, 800, 1100})
        fnumber.enumeration.push_back(Value::integer(f));
    m_properties[kPropFNumber] = fnumber;

    // A range form from 100 to 6400 in steps of 100, with 400 as current.
    DevicePropDesc iso = default_property(kPropExposureIndex, kUint16, 1, Value::integer(400));
    iso.form = kFormRange;
    iso.min = Value::integer(100);
    iso.max = Value::integer(6400);
    iso.step = Value::integer(100);
    m_properties[kPropExposureIndex] = iso;

    // DateTime's value is the camera clock's; the stored one is not used.
    m_properties[kPropDateTime] = default_property(kPropDateTime, kStr, 1, Value::str(""));

    // The default capture: one object of 1 << 20 = 1,048,576 bytes; set_capture replaces both.
    ObjectInfo shot;
    shot.filename = "IMG_0001.JPG";
    m_capture_objects = {shot};
    m_capture_size = 1 << 20;
}

// --- wiring -----------------------------------------------------------------------------

orvo::mtp_device_callbacks_t Camera::callbacks()
{
    // Zero-initialised so any callback not set here stays null; user points back at this camera,
    // and execute, read and write cast it back, so the camera must outlive the device that holds
    // these callbacks.
    orvo::mtp_device_callbacks_t callbacks = {};
    callbacks.execute = ptpsim::execute;
    callbacks.read = ptpsim::read;
    callbacks.write = ptpsim::write;
    callbacks.user = this;
    return callbacks;
}

void Camera::attach(orvo::mtp_device_t& device)
{
    // Joining any running pump first keeps one pump per camera; the lock is taken only afterwards,
    // because the old pump needs it to finish.
    detach();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = &device;
    m_stop = false;
    // The new thread starts under the lock, so the pump blocks on the mutex until attach returns.
    m_pump = std::thread(&Camera::pump, this);
}

void Camera::attach_sink(EventSink sink)
{
    // Events go to the sink instead of a device; detach has just cleared the device, and pump
    // prefers the sink whenever one is set.
    detach();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
    m_stop = false;
    m_pump = std::thread(&Camera::pump, this);
}

void Camera::detach()
{
    {
        // Setting m_stop and notifying under the lock means the pump cannot check m_stop, miss the
        // wakeup and then wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    // The join happens outside the lock, which the pump needs in order to leave its loop. Events
    // still queued stay in m_events for the next attach's pump.
    if (m_pump.joinable())
        m_pump.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = nullptr;
    m_sink = nullptr;
}

// --- model -----------------------------------------------------------------------------------

void Camera::edit_deviceinfo(const std::function<void(DeviceInfo&)>& edit)
{
    // edit runs under the camera mutex, so it must not call other Camera methods that lock it
    // again.
    std::lock_guard<std::mutex> lock(m_mutex);
    edit(m_info);
}

DeviceInfo Camera::deviceinfo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_info;
}

void Camera::set_property(const DevicePropDesc& property)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any earlier description with this code, and adds the code to DeviceInfo's property
    // list only once.
    m_properties[property.code] = property;
    std::vector<uint16_t>& listed = m_info.properties;
    if (std::find(listed.begin(), listed.end(), property.code) == listed.end())
        listed.push_back(property.code);
}

void Camera::remove_property(uint16_t code, bool unlist)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_properties.erase(code);
    // Without unlist the code stays in DeviceInfo's list while GetDevicePropDesc answers
    // DevicePropNotSupported, so a camera can list a property it cannot serve.
    if (unlist)
    {
        std::vector<uint16_t>& listed = m_info.properties;
        listed.erase(std::remove(listed.begin(), listed.end(), code), listed.end());
    }
}

bool Camera::has_property(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties.count(code) != 0;
}

Value Camera::property_value(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // DateTime always reads the camera clock; an unknown code gives a default-constructed Value.
    if (code == kPropDateTime)
        return clock_value();
    auto it = m_properties.find(code);
    return it == m_properties.end() ? Value() : it->second.current;
}

void Camera::change_property(uint16_t code, const Value& value, bool announce)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_properties.find(code);
    // Unknown codes are ignored and no event is queued for them.
    if (it == m_properties.end())
        return;
    it->second.current = value;
    // announce alone decides whether the event is queued; set_announce_property_changes only
    // governs writes made by the host.
    if (announce)
        queue_event_locked(kEvDevicePropChanged, {code}, 0);
}

void Camera::set_announce_property_changes(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_announce_changes = on;
}

void Camera::set_object_properties(uint16_t format, const std::vector<uint16_t>& codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_object_properties[format] = codes;
}

void Camera::set_storages(const std::vector<uint32_t>& ids)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storages = ids;
}

std::vector<uint32_t> Camera::storages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storages;
}

uint32_t Camera::add_object(const ObjectInfo& info, uint64_t size, Content content)
{
    uint32_t handle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handle is taken under the lock, and the lock is dropped before add_object_at locks
        // it again; two concurrent calls still get distinct handles.
        handle = m_next_handle++;
    }
    return add_object_at(handle, info, size, content);
}

// An object already under this handle is replaced. served starts as the whole size, and the seed
// comes from the handle, so a given handle and content seed always give the same bytes.
uint32_t Camera::add_object_at(uint32_t handle, const ObjectInfo& info, uint64_t size, Content content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object object;
    object.handle = handle;
    object.info = info;
    // A zero compressed size is filled in from the true size, clamped to 32 bits: a 5 GiB object
    // reports 4294967295, while GetObjectPropValue still gives its true size.
    if (object.info.compressed_size == 0)
        object.info.compressed_size = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    object.size = size;
    object.served = size;
    object.content = content;
    object.seed = object_seed_locked(object.handle);
    m_objects[object.handle] = object;
    return object.handle;
}

bool Camera::has_object(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.count(handle) != 0;
}

size_t Camera::num_objects()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
}

std::vector<uint32_t> Camera::handles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> result;
    for (const auto& entry : m_objects)
        result.push_back(entry.first);
    return result;
}

void Camera::truncate_object(uint32_t handle, uint64_t served)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it != m_objects.end())
        it->second.served = std::min(served, it->second.size);
}

Bytes Camera::object_bytes(uint32_t handle, uint64_t offset, uint64_t length)
{
    Object object;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return Bytes();
        // A copy is taken so the bytes can be generated without holding the lock.
        object = it->second;
    }
    // Reads the full size and ignores served. For a size of 100, an offset of 90 and a length of
    // 50, it returns 10 bytes; an offset of 100 or more returns none.
    if (offset >= object.size)
        return Bytes();
    uint64_t n = std::min(length, object.size - offset);
    Bytes bytes(n);
    object_content(object, offset, bytes.data(), n);
    return bytes;
}

std::vector<uint32_t> Camera::deleted_handles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Handles in the order DeleteObject removed them; reset_calls does not clear this list.
    return m_deleted;
}

void Camera::set_clock_offset_us(int64_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // clock_value adds this offset to the wall clock, so a negative offset puts the camera clock
    // behind.
    m_clock_offset_us = offset;
}

int64_t Camera::clock_offset_us()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clock_offset_us;
}

std::vector<std::string> Camera::datetime_writes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datetime_writes;
}

void Camera::set_capture(const std::vector<ObjectInfo>& objects, uint64_t size, uint64_t delay_us)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every InitiateCapture adds one object per entry, each of size bytes, and announces them
    // delay_us later.
    m_capture_objects = objects;
    m_capture_size = size;
    m_capture_delay_us = delay_us;
}

void Camera::set_content_seed(uint64_t seed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only objects added after this call use the new seed, since each object's seed is computed
    // when it is added.
    m_content_seed = seed;
}

uint64_t Camera::object_seed_locked(uint32_t handle) const
{
    // The caller holds the mutex. The handle is multiplied by a fixed constant and combined with
    // the content seed by XOR, so different handles get different seeds under the same content
    // seed.
    return (0x9E3779B97F4A7C15ull * handle) ^ m_content_seed;
}

void Camera::set_capture_parameters_required(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // When on, InitiateCapture with fewer than two parameters answers InvalidParameter.
    m_capture_parameters_required = on;
}

bool Camera::capture_parameters_required()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capture_parameters_required;
}

Value Camera::clock_value() const
{
    // Reads m_clock_offset_us without locking, so the caller must hold the mutex; each caller here
    // does.
    return Value::str(format_datetime(orvo::time_get_wallclock() + m_clock_offset_us));
}

// --- events -----------------------------------------------------------------------------------

void Camera::send_event(uint16_t code, std::vector<uint32_t> parameters, uint64_t delay_us)
{
    // The delay is counted on the tick clock from the moment of queuing.
    std::lock_guard<std::mutex> lock(m_mutex);
    queue_event_locked(code, std::move(parameters), delay_us);
}

void Camera::queue_event_locked(uint16_t code, std::vector<uint32_t> parameters, uint64_t delay_us)
{
    // In polled mode the event waits in m_polled for take_polled_events, and the pump is not
    // woken.
    if (m_polled_events)
    {
        m_polled.push_back(Event{code, std::move(parameters), orvo::time_get_ticks() + delay_us});
        return;
    }
    // The due time is now plus the delay, and the pump is woken to look for due events.
    m_events.push_back(Event{code, std::move(parameters), orvo::time_get_ticks() + delay_us});
    m_changed.notify_all();
}

void Camera::drain_events()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With no pump running, nothing would ever empty the queue, so the wait would never end.
    if (!m_pump.joinable())
        return;
    // Nothing queued and nothing on its way: waking the pump (on every pass
    // of every camera) would only cost the host a thread switch.
    if (m_events.empty() && !m_delivering)
        return;
    // Wakes the pump in case it is sleeping, then waits until no delivery is in flight and no
    // queued event is due; events due later do not hold the caller. Each delivery notifies, so the
    // predicate is checked again after each one.
    m_changed.notify_all();
    m_changed.wait(lock, [this] {
        if (m_delivering)
            return false;
        uint64_t now = orvo::time_get_ticks();
        for (const Event& event : m_events)
            if (event.due <= now)
                return false;
        return true;
    });
}

size_t Camera::num_events_delivered()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

void Camera::pump()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each pass delivers one event: the first due one in queue order, which need not be the one
    // with the earliest due time.
    while (!m_stop)
    {
        uint64_t now = orvo::time_get_ticks();
        auto due = std::find_if(m_events.begin(), m_events.end(), [now](const Event& e) { return e.due <= now; });
        if (due == m_events.end())
        {
            // Events due later follow the (possibly injected) tick clock,
            // which cannot be waited on: look again shortly.
            if (m_events.empty())
                m_changed.wait(lock);
            else
                m_changed.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        // The event is copied and removed before the lock is dropped, so no other pass can deliver
        // it twice.
        Event event = *due;
        m_events.erase(due);
        // While m_delivering is set, drain_events keeps waiting even though the event has left the
        // queue.
        m_delivering = true;
        // Target and sink are read under the lock; the unlocked delivery then lets the sink or the
        // device handler call back into the camera without deadlock.
        orvo::mtp_device_t* device = m_device;
        EventSink sink = m_sink;
        lock.unlock();
        if (sink)
            sink(event.code, event.parameters);
        // A device that reads its events by polling gets none from the
        // interrupt pipe, as the USB layer drops them.
        else if (device && !device->events_by_polling.load(std::memory_order_acquire))
            orvo::mtp_device_handle(*device, static_cast<orvo::mtp_event_t>(event.code), event.parameters.data(),
                                    event.parameters.size());
        lock.lock();
        m_delivering = false;
        // Counted even when neither a sink nor a device took the event, for example when the
        // device reads its events by polling.
        ++m_delivered;
        m_changed.notify_all();
    }
}

// --- faults -------------------------------------------------------------------------------------

void Camera::add_fault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Faults are checked in the order they were added, and more than one can apply to a single
    // transaction.
    m_faults.push_back(fault);
}

void Camera::fail(uint16_t operation, uint16_t response, int times)
{
    Fault fault;
    fault.kind = Fault::Kind::kResponse;
    fault.operation = operation;
    fault.response = response;
    // times becomes the remaining count: 0 makes a fault that never applies, and a negative count
    // makes one that never runs out.
    fault.remaining = times;
    add_fault(fault);
}

void Camera::clear_faults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void Camera::set_unplugged(bool unplugged)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While unplugged, every transaction is still counted but answers SessionNotOpen; no fault,
    // gate or handler runs for it.
    m_unplugged = unplugged;
}

void Camera::set_partial_chunk_limit(uint64_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 means no limit; otherwise each partial read serves at most this many bytes, however many
    // were asked for.
    m_partial_limit = limit;
}

void Camera::usb_transfer(uint64_t& packet_bytes, uint64_t& bytes_per_second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A packet size of 0 makes read deliver all the data at once, and a rate of 0 makes it send
    // packets without pacing.
    packet_bytes = m_usb_packet;
    bytes_per_second = m_usb_rate;
}

void Camera::set_usb_transfer(uint64_t packet_bytes, uint64_t bytes_per_second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usb_packet = packet_bytes;
    m_usb_rate = bytes_per_second;
}

void Camera::hold(uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While closed, each transaction of this operation stops in pass_gate after its faults and
    // latency and before its handler, until release opens the gate.
    m_gates[operation].closed = true;
}

void Camera::wait_held(uint16_t operation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns once a transaction is waiting at the gate, so a test knows the engine is inside that
    // operation.
    m_changed.wait(lock, [&] { return m_gates[operation].waiting > 0; });
}

bool Camera::held(uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gates[operation].waiting > 0;
}

void Camera::release(uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The gate stays in the map, open; every transaction waiting at it is woken.
    m_gates[operation].closed = false;
    m_changed.notify_all();
}

void Camera::pass_gate(uint16_t operation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_gates.find(operation);
    // An operation never held, or whose gate is open, passes at once.
    if (it == m_gates.end() || !it->second.closed)
        return;
    // The waiting count is raised and announced so that wait_held and held can see it; the wait
    // releases the lock, so another thread can call release.
    ++it->second.waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_gates[operation].closed; });
    --m_gates[operation].waiting;
}

// --- assertions ----------------------------------------------------------------------------------

std::vector<std::string> Camera::violations()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_violations;
}

void Camera::violation_locked(const std::string& text)
{
    // The caller holds the mutex.
    m_violations.push_back(text);
}

int Camera::calls(uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts every transaction of the operation, including those answered by faults, by being
    // unplugged or as unsupported.
    auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

int Camera::calls(uint16_t operation, uint32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keyed on the first parameter only; transactions without parameters are not counted here.
    auto it = m_parameter_calls.find({operation, parameter});
    return it == m_parameter_calls.end() ? 0 : it->second;
}

std::vector<uint32_t> Camera::last_parameters(uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An operation never called gives an empty list.
    return m_last_parameters[operation];
}

void Camera::set_require_read_before_delete(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // When on, deleting an object whose last byte has not been read records a violation, but the
    // delete still happens.
    m_require_read_before_delete = on;
}

void Camera::reset_calls()
{
    // Only the call records are cleared; violations, deleted handles and DateTime writes remain.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_parameter_calls.clear();
    m_last_parameters.clear();
}

// --- vendor personalities --------------------------------------------------------------------------

void Camera::set_operation(uint16_t operation, Operation handler, bool unlisted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A handler set here is chosen over any generic handler for the same operation; unlisted lets
    // it run even when DeviceInfo does not list the operation.
    m_operations[operation] = std::move(handler);
    m_unlisted[operation] = unlisted;
}

void Camera::set_polled_events(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only events queued afterwards are affected; those already in m_events still go to the pump.
    m_polled_events = on;
}

std::vector<std::pair<uint16_t, std::vector<uint32_t>>> Camera::take_polled_events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> due;
    uint64_t now = orvo::time_get_ticks();
    // Due events are taken in queue order and removed; those due later stay for a later call.
    for (auto it = m_polled.begin(); it != m_polled.end();)
    {
        if (it->due <= now)
        {
            due.emplace_back(it->code, it->parameters);
            it = m_polled.erase(it);
        }
        else
            ++it;
    }
    return due;
}

// --- transactions --------------------------------------------------------------------------------

bool Camera::listed(uint16_t operation) const
{
    // Reads m_info without locking, so the caller holds the mutex. GetDeviceInfo passes even when
    // the operations list is empty.
    return operation == kOpGetDeviceInfo ||
           std::find(m_info.operations.begin(), m_info.operations.end(), operation) != m_info.operations.end();
}

void Camera::apply_data_faults_locked(uint16_t operation, const std::vector<uint32_t>& params, DataIn& in)
{
    // Runs after a successful handler. Each matching data fault shortens, replaces or patches the
    // outgoing data in turn and uses up one application; latency and response faults are skipped,
    // because transact has already applied them.
    for (Fault& fault : m_faults)
    {
        if (!fault_matches(fault, operation, params))
            continue;
        switch (fault.kind)
        {
        case Fault::Kind::kShortData:
            in.shorten(fault.length);
            fault_spend(fault);
            break;
        case Fault::Kind::kData:
            in.replace(fault.data);
            fault_spend(fault);
            break;
        case Fault::Kind::kCorrupt:
            in.patch(fault.offset, fault.mask);
            fault_spend(fault);
            break;
        default:
            break;
        }
    }
}

uint16_t Camera::transact(uint16_t operation, const uint32_t* parameters, uint32_t count, const Bytes* out,
                          DataIn* in)
{
    // One camera runs one transaction at a time; the engine serialises them
    // with the device lock, and a second one arriving meanwhile is its fault.
    uint16_t other = m_active_operation.load(std::memory_order_acquire);
    // A nonzero previous count means another transaction is inside; that is recorded as a
    // violation, and this one still runs.
    if (m_active.fetch_add(1, std::memory_order_acq_rel) != 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        violation_locked("Transaction " + hex16(operation) + " overlaps transaction " + hex16(other));
    }
    m_active_operation.store(operation, std::memory_order_release);

    // A null parameter pointer counts as no parameters, whatever count says.
    std::vector<uint32_t> params(parameters, parameters + (parameters ? count : 0));
    uint16_t response = kRespOK;
    uint64_t latency = 0;
    // bent marks a response decided before the handler, by being unplugged or by a response fault;
    // the handler and the gate are then skipped.
    bool bent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls[operation];
        if (!params.empty())
            ++m_parameter_calls[{operation, params[0]}];
        m_last_parameters[operation] = params;
        if (m_unplugged)
        {
            response = kRespSessionNotOpen;
            bent = true;
        }
        // Latency faults before a response fault add up, but once bent, later faults are skipped
        // and not used up. A latency fault then a response fault gives both; the reverse order
        // gives only the response, and the latency fault keeps its count.
        for (Fault& fault : m_faults)
        {
            if (bent || !fault_matches(fault, operation, params))
                continue;
            if (fault.kind == Fault::Kind::kLatency)
            {
                latency += fault.latency_us;
                fault_spend(fault);
            }
            else if (fault.kind == Fault::Kind::kResponse)
            {
                response = fault.response;
                bent = true;
                fault_spend(fault);
            }
        }
    }
    // The sleep happens outside the lock, so tests and other calls on the camera go on meanwhile.
    if (latency)
        std::this_thread::sleep_for(std::chrono::microseconds(latency));
    if (!bent)
    {
        pass_gate(operation);
        auto handler = m_handlers.find(operation);
        bool exists;
        Operation vendor;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_operations.find(operation);
            if (it != m_operations.end())
                vendor = it->second;
            // The operation runs only if it has a handler and DeviceInfo lists it, or if it has a
            // vendor handler marked unlisted; a generic handler for an unlisted operation answers
            // OperationNotSupported. The vendor handler is copied so it can run without the lock.
            exists = (vendor || handler != m_handlers.end()) && (listed(operation) || (vendor && m_unlisted[operation]));
        }
        if (!exists)
            response = kRespOperationNotSupported;
        else if (vendor)
        {
            // Handlers always write into a DataIn; when the transport has no data-in phase, that
            // data goes into a local DataIn and is discarded.
            DataIn scratch;
            response = vendor(params, out, in ? *in : scratch);
        }
        else
        {
            DataIn scratch;
            response = (this->*(handler->second))(params, out, in ? *in : scratch);
        }
    }
    // Data faults apply only to successful transactions with a data-in phase; execute and write
    // pass no DataIn, so they never get them.
    if (response == kRespOK && in)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        apply_data_faults_locked(operation, params, *in);
        // What really left the camera: the last byte of an object read once.
        if (in->is_content() && in->end() == in->object_size())
            m_read_whole[in->handle()] = true;
    }

    // Marks the camera idle again before the counter drops.
    m_active_operation.store(0, std::memory_order_release);
    m_active.fetch_sub(1, std::memory_order_acq_rel);
    return response;
}

// --- the generic operations ------------------------------------------------------------------------

uint16_t Camera::op_get_deviceinfo(const std::vector<uint32_t>&, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_info is encoded on each call, so edits from edit_deviceinfo and set_property show up in
    // the next GetDeviceInfo.
    in.replace(encode_deviceinfo(m_info).bytes);
    return kRespOK;
}

uint16_t Camera::op_get_storage_ids(const std::vector<uint32_t>&, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    in.replace(Encoder().u32_array(m_storages).take());
    return kRespOK;
}

uint16_t Camera::op_get_objectinfo(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no parameter the lookup is skipped and the answer is InvalidObjectHandle.
    auto it = p.empty() ? m_objects.end() : m_objects.find(p[0]);
    if (it == m_objects.end())
        return kRespInvalidObjectHandle;
    in.replace(encode_objectinfo(it->second.info).bytes);
    return kRespOK;
}

uint16_t Camera::op_get_object(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_objects.end() : m_objects.find(p[0]);
    if (it == m_objects.end())
        return kRespInvalidObjectHandle;
    // Serves bytes 0 to served, so a truncated object yields fewer bytes than its ObjectInfo
    // states.
    in.content(it->second, 0, it->second.served);
    return kRespOK;
}

uint16_t Camera::op_get_partial_object(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The parameters are the handle, a 32-bit offset and the most bytes wanted.
    if (p.size() < 3)
        return kRespInvalidParameter;
    return partial_read_locked("GetPartialObject", p[0], p[1], p[2], in);
}

// The 64-bit form: the offset's low and high words, then the chunk.
uint16_t Camera::op_get_partial_object64(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.size() < 4)
        return kRespInvalidParameter;
    // The high word is shifted into place, so p[1] = 0 and p[2] = 1 give an offset of 4294967296.
    return partial_read_locked("GetPartialObject64", p[0], static_cast<uint64_t>(p[1]) | static_cast<uint64_t>(p[2]) << 32,
                               p[3], in);
}

uint16_t Camera::op_get_object_prop_value(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.size() < 2)
        return kRespInvalidParameter;
    // The handle is checked before the property code, so an unknown handle answers
    // InvalidObjectHandle whatever code was asked for.
    auto it = m_objects.find(p[0]);
    if (it == m_objects.end())
        return kRespInvalidObjectHandle;
    if (p[1] != kObjectPropObjectSize)
        return kRespInvalidObjectPropCode;
    // The true size, also for an object whose ObjectInfo cannot say it.
    in.replace(Encoder().u64(it->second.size).take());
    return kRespOK;
}

uint16_t Camera::partial_read_locked(const char* name, uint32_t handle, uint64_t offset, uint64_t asked, DataIn& in)
{
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return kRespInvalidObjectHandle;
    const Object& object = it->second;
    // An oversized chunk is recorded as a violation, but the read still goes ahead.
    if (asked > kMaxPartialChunk)
        violation_locked(std::string(name) + " chunk of " + std::to_string(asked) + " bytes exceeds 30 MiB");
    // A download walks the object from 0 in chunks that follow each other.
    auto next = m_partial_next.find(object.handle);
    // Offset 0 is always accepted, so a download can start over. Any other offset must equal where
    // the previous chunk of this handle ended; if not, that is recorded, and the read still runs.
    if (offset != 0 && (next == m_partial_next.end() || next->second != offset))
        violation_locked(std::string(name) + " offset " + std::to_string(offset) +
                         " does not follow the previous chunk");
    // An offset equal to served is allowed and returns zero bytes.
    if (offset > object.served)
        return kRespInvalidParameter;
    // With served 100, offset 60 and 64 asked, 40 bytes go out, and 100 becomes the next expected
    // offset; with a chunk limit of 16, 16 go out and 76 is expected.
    uint64_t n = std::min(asked, object.served - offset);
    if (m_partial_limit)
        n = std::min(n, m_partial_limit);
    m_partial_next[object.handle] = offset + n;
    in.content(object, offset, n);
    return kRespOK;
}

uint16_t Camera::op_delete_object(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_objects.end() : m_objects.find(p[0]);
    if (it == m_objects.end())
        return kRespInvalidObjectHandle;
    // The check uses m_read_whole, which transact sets only after the last byte actually went out.
    if (m_require_read_before_delete && !m_read_whole[it->first])
        violation_locked("DeleteObject of object " + std::to_string(it->first) + " before it was read whole");
    m_deleted.push_back(it->first);
    // Download progress and the read-whole mark are dropped as well, so an object added again
    // under this handle starts fresh.
    m_partial_next.erase(it->first);
    m_read_whole.erase(it->first);
    m_objects.erase(it);
    return kRespOK;
}

uint16_t Camera::op_initiate_capture(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::vector<ObjectInfo> shots;
    uint64_t size;
    uint64_t delay;
    uint32_t storage;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Settings are copied under the lock, which is dropped before the loop because add_object
        // locks it again.
        if (m_capture_parameters_required && p.size() < 2)
            return kRespInvalidParameter;
        shots = m_capture_objects;
        size = m_capture_size;
        delay = m_capture_delay_us;
        // With no storages, the objects get storage 0.
        storage = m_storages.empty() ? 0 : m_storages[0];
    }
    std::vector<uint32_t> added;
    for (ObjectInfo info : shots)
    {
        info.storage_id = storage;
        // JPEG-format entries get JPEG content, all others the pattern; the objects exist at once,
        // before any event announces them.
        added.push_back(add_object(info, size, info.format == kFormatJpeg ? Content::kJpeg : Content::kPattern));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each ObjectAdded and then CaptureComplete are queued with the same delay, so they become due
    // together and the pump, taking the first due one in queue order, delivers them in this order.
    for (uint32_t handle : added)
        queue_event_locked(kEvObjectAdded, {handle}, delay);
    queue_event_locked(kEvCaptureComplete, {}, delay);
    return kRespOK;
}

uint16_t Camera::op_format_store(const std::vector<uint32_t>& p, const Bytes*, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The storage must be one from set_storages.
    if (p.empty() || std::find(m_storages.begin(), m_storages.end(), p[0]) == m_storages.end())
        return kRespInvalidStorageID;
    // A listed storage whose low 16 bits are zero answers StoreNotAvailable.
    if ((p[0] & 0xFFFF) == 0)
        return kRespStoreNotAvailable;
    // Removes every object on that storage; unlike DeleteObject, these handles are not added to
    // deleted_handles.
    for (auto it = m_objects.begin(); it != m_objects.end();)
        it = it->second.info.storage_id == p[0] ? m_objects.erase(it) : std::next(it);
    return kRespOK;
}

uint16_t Camera::op_get_devicepropdesc(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_properties.end() : m_properties.find(static_cast<uint16_t>(p[0]));
    if (it == m_properties.end())
        return kRespDevicePropNotSupported;
    // A copy, so DateTime can report the clock without changing the stored description.
    DevicePropDesc desc = it->second;
    if (desc.code == kPropDateTime)
        desc.current = clock_value();
    in.replace(encode_devicepropdesc(desc).bytes);
    return kRespOK;
}

uint16_t Camera::op_get_devicepropvalue(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_properties.end() : m_properties.find(static_cast<uint16_t>(p[0]));
    if (it == m_properties.end())
        return kRespDevicePropNotSupported;
    Value value = it->second.code == kPropDateTime ? clock_value() : it->second.current;
    // Encoded with the property's own datatype.
    in.replace(Encoder().value(it->second.datatype, value).take());
    return kRespOK;
}

uint16_t Camera::op_set_devicepropvalue(const std::vector<uint32_t>& p, const Bytes* out, DataIn&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = p.empty() ? m_properties.end() : m_properties.find(static_cast<uint16_t>(p[0]));
    if (it == m_properties.end())
        return kRespDevicePropNotSupported;
    DevicePropDesc& desc = it->second;
    Value value;
    // Missing or undecodable data is checked before access, so even a read-only property answers
    // InvalidDevicePropFormat and records a violation for it.
    if (!out || !decode_value(desc.datatype, *out, value))
    {
        violation_locked("SetDevicePropValue " + hex16(desc.code) + " data does not hold exactly one value");
        return kRespInvalidDevicePropFormat;
    }
    if (desc.getset == 0)
        return kRespAccessDenied;
    if (desc.code == kPropDateTime)
    {
        int64_t seconds = 0;
        if (!parse_datetime(value.text, seconds))
            return kRespInvalidDevicePropValue;
        // The offset makes the clock read the written time from now on: clock_value adds it back
        // to the wall clock, giving seconds * 1000000 plus the time elapsed since.
        m_clock_offset_us = seconds * 1000000 - orvo::time_get_wallclock();
        // Only DateTime writes that parsed are recorded, as the text the host sent.
        m_datetime_writes.push_back(value.text);
    }
    else
    {
        // Any other property changes only when value_allowed accepts the value; otherwise the
        // current value stays.
        if (!value_allowed(desc, value))
            return kRespInvalidDevicePropValue;
        desc.current = value;
    }
    // DateTime writes are announced as well when announcing is on.
    if (m_announce_changes)
        queue_event_locked(kEvDevicePropChanged, {desc.code}, 0);
    return kRespOK;
}

uint16_t Camera::op_get_object_props_supported(const std::vector<uint32_t>& p, const Bytes*, DataIn& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint16_t> codes;
    if (!p.empty())
    {
        // An unknown format or a missing parameter gives an empty array, still with OK.
        auto it = m_object_properties.find(static_cast<uint16_t>(p[0]));
        if (it != m_object_properties.end())
            codes = it->second;
    }
    in.replace(Encoder().u16_array(codes).take());
    return kRespOK;
}

// --- transport callbacks ---------------------------------------------------------------------------

orvo::mtp_response_t execute(orvo::mtp_protocol_t, orvo::mtp_command_t operation, const orvo::u32* parameters,
                             orvo::u32 count, void* user)
{
    // user is the camera that callbacks() stored.
    Camera* camera = static_cast<Camera*>(user);
    return static_cast<orvo::mtp_response_t>(
        camera->transact(static_cast<uint16_t>(operation), parameters, count, nullptr, nullptr));
}

orvo::mtp_response_t read(orvo::mtp_protocol_t, orvo::mtp_command_t operation, const orvo::u32* parameters,
                          orvo::u32 count, orvo::mtp_buffer_t& buffer, void* user)
{
    Camera* camera = static_cast<Camera*>(user);
    DataIn in;
    // For a failed response no data is delivered.
    uint16_t response = camera->transact(static_cast<uint16_t>(operation), parameters, count, nullptr, &in);
    if (response != kRespOK)
        return static_cast<orvo::mtp_response_t>(response);
    uint64_t packet = 0, rate = 0;
    camera->usb_transfer(packet, rate);
    bool delivered = false;
    // Only object content is paced; encoded datasets such as DeviceInfo go in one piece.
    if (packet && in.is_content())
    {
        const auto start = std::chrono::steady_clock::now();
        delivered = in.deliver_in_packets(buffer, packet,
                                          [&](uint64_t done)
                                          {
                                              // Sleeps until done / rate seconds after the start:
                                              // at 1,000,000 bytes per second, 500,000 bytes done
                                              // sleeps until half a second after start.
                                              if (rate)
                                                  std::this_thread::sleep_until(
                                                      start + std::chrono::duration<double>(double(done) / double(rate)));
                                          });
    }
    else
        delivered = in.deliver(buffer);
    // A failed delivery turns an OK into GeneralError.
    return static_cast<orvo::mtp_response_t>(delivered ? response : static_cast<uint16_t>(kRespGeneralError));
}

orvo::mtp_response_t write(orvo::mtp_protocol_t, orvo::mtp_command_t operation, const orvo::u32* parameters,
                           orvo::u32 count, const orvo::mtp_buffer_t& buffer, void* user)
{
    Camera* camera = static_cast<Camera*>(user);
    // A null buffer counts as no data, whatever its length says.
    Bytes out(buffer.data, buffer.data + (buffer.data ? buffer.length : 0));
    return static_cast<orvo::mtp_response_t>(
        camera->transact(static_cast<uint16_t>(operation), parameters, count, &out, nullptr));
}
} // namespace ptpsim
