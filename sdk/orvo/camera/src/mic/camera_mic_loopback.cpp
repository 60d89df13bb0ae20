// Virtual still-image devices behind the backend hooks. Bulk-in reads follow
// the bus's rules: packets of the endpoint's size are gathered until a short
// or zero-length packet or until the read is full; a transfer that ends on a
// packet boundary without a zero-length packet runs on into the next one.
#include "orvo/camera/src/mic/camera_mic_loopback.h"

#include "orvo/core/core_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo
{
namespace
{
// One bulk-in transfer queued by mic_loopback_send, plus how far host reads have got into it.
struct Pending
{
    mic_loopback_source_t source;
    // Bytes of the source already given to bulk_in reads. The entry is dropped once this reaches
    // source.length, and for a whole number of packets with zlp set, once the zero-length packet
    // has also been read.
    u64 offset = 0;
};

// State of one virtual device. The bulk fields are guarded by its own mutex and the interrupt
// fields by Loopback::mutex. The table, the gone list and each Handle share it through shared_ptr.
struct Device
{
    mic_usbinfo_t info;
    mic_loopback_device_hooks_t hooks;
    std::mutex mutex; // bulk state
    std::condition_variable changed;
    std::deque<Pending> in;
    // Set by mic_loopback_stall and cleared by clear_halt on the matching endpoint; the same goes
    // for stalled_out.
    bool stalled_in = false;
    bool stalled_out = false;
    // Once set, every host call on the device returns NO_DEVICE, and a blocked bulk_in is woken to
    // see it.
    bool detached = false;
    // open refuses when either busy or opened is set, so at most one Handle exists per device at a
    // time.
    bool busy = false;
    bool opened = false;
    // Interrupt state, under the backend's mutex: packets, and failed
    // transfers among them (the status beside an empty packet).
    std::deque<std::vector<u8>> interrupts;
    // One status for each entry in interrupts. An empty vector with a non-OK status is a queued
    // failed transfer.
    std::deque<mic_status_t> interrupt_status;
    // Counts only OK deliveries, so it is the number of the next packet due; fault numbers are
    // matched against it.
    u64 interrupt_packets = 0; // packets handed to the callback
    // Failures due before a packet goes (by its number), in the order set.
    std::vector<std::pair<u64, mic_status_t>> interrupt_faults;
    // Null means no stream is running, and the event thread passes the device by.
    mic_interrupt_callback_t callback = nullptr;
    void* callback_user = nullptr;
    // Set by detach when a callback is registered. The event thread then delivers a single
    // NO_DEVICE with no bytes instead of the queued packets.
    bool tell_gone = false;
};

// Backend state, reached through backend.user.
struct Loopback
{
    std::mutex mutex; // the device table and every device's interrupt state
    // Notified after every change to queues, callbacks or delivery. It wakes the event thread,
    // stop_interrupt and mic_loopback_wait_interrupts.
    std::condition_variable changed;
    std::map<u64, std::shared_ptr<Device>> devices;
    // Detached devices whose event callback has still to hear it.
    std::vector<std::shared_ptr<Device>> gone;
    // Ids start at 1 and are never handed out twice.
    u64 next_id = 1;
    // Atomic, so changes() reads it without taking the mutex.
    std::atomic<u64> changes{0};
    // Device whose callback is running right now with the mutex released; stop_interrupt waits
    // until this is no longer its device.
    Device* delivering = nullptr;
    // Set by release; the event thread exits only on a pass that finds nothing to deliver.
    bool stop = false;
    std::thread events;
};

// An opened device; keeps the device alive after it was detached.
struct Handle
{
    Loopback* loopback;
    // Keeps the Device alive after detach has erased it from the table.
    std::shared_ptr<Device> device;
};

// backend.user must have been set by mic_loopback_initialise.
Loopback& loopback_of(mic_backend_t& backend)
{
    return *static_cast<Loopback*>(backend.user);
}

// Returns null for an unknown or detached id. The shared_ptr lets the caller go on to lock the
// device's own mutex after the table lock is released.
std::shared_ptr<Device> find(Loopback& loop, u64 id)
{
    std::lock_guard<std::mutex> lock(loop.mutex);
    auto it = loop.devices.find(id);
    return it == loop.devices.end() ? nullptr : it->second;
}

// A failure set for the packet due next (not for a failed transfer queued as
// such): the packet stays queued for the next transfer.
bool take_fault(Device& device, mic_status_t& status)
{
    // Caller guarantees at least one queued entry. A queued failed transfer at the front is
    // delivered as it is and uses up no fault.
    if (device.interrupt_status.front() != MIC_STATUS_OK)
        return false;
    // Example: interrupt_packets is 3 and faults hold (3, ERROR). This call reports ERROR and
    // erases the fault while packet 3 stays queued; the next pass finds no fault for 3, delivers
    // the packet and the count becomes 4.
    for (auto it = device.interrupt_faults.begin(); it != device.interrupt_faults.end(); ++it)
    {
        if (it->first == device.interrupt_packets)
        {
            status = it->second;
            device.interrupt_faults.erase(it);
            return true;
        }
    }
    return false;
}

// Runs for the backend's whole life under loop->mutex. Each pass hands exactly one item to one
// callback: first a detached device that still has a callback, otherwise the first attached device
// with a callback and queued packets.
void event_thread(Loopback* loop)
{
    std::unique_lock<std::mutex> lock(loop->mutex);
    for (;;)
    {
        Device* ready = nullptr;
        std::shared_ptr<Device> keep;
        // Gone devices go first, so their NO_DEVICE notice is not held back behind other devices'
        // packets.
        for (auto it = loop->gone.begin(); it != loop->gone.end() && !ready; ++it)
        {
            if ((*it)->callback)
            {
                keep = *it;
                ready = keep.get();
            }
        }
        // Drops gone entries whose callback was cleared, whether they were already told or
        // stop_interrupt ran, but keeps the one just chosen.
        loop->gone.erase(std::remove_if(loop->gone.begin(), loop->gone.end(),
                                        [&](const std::shared_ptr<Device>& d) { return !d->callback && d != keep; }),
                         loop->gone.end());
        // The map iterates ids in ascending order, so on each pass the lowest id with work is
        // served.
        for (auto& entry : loop->devices)
        {
            Device& device = *entry.second;
            if (!ready && device.callback && !device.interrupts.empty())
                ready = &device;
        }
        // When stop is set the thread still delivers remaining packets and gone notices before it
        // returns.
        if (!ready)
        {
            if (loop->stop)
                return;
            loop->changed.wait(lock);
            continue;
        }
        // Copied under the lock because start_interrupt or stop_interrupt may change them while
        // the callback runs unlocked.
        mic_interrupt_callback_t callback = ready->callback;
        void* user = ready->callback_user;
        std::vector<u8> packet;
        mic_status_t status = MIC_STATUS_OK;
        // The final event for the device: queued packets are dropped, and clearing the callback
        // lets the next pass remove it from gone.
        if (ready->tell_gone)
        {
            status = MIC_STATUS_NO_DEVICE;
            ready->tell_gone = false;
            ready->callback = nullptr;
            ready->interrupts.clear();
            ready->interrupt_status.clear();
        }
        else if (!take_fault(*ready, status))
        {
            // The count rises only for OK entries, so queued failed transfers do not shift the
            // numbering of faults.
            packet = std::move(ready->interrupts.front());
            ready->interrupts.pop_front();
            status = ready->interrupt_status.front();
            ready->interrupt_status.pop_front();
            if (status == MIC_STATUS_OK)
                ++ready->interrupt_packets;
        }
        // Set before unlocking so stop_interrupt can wait for this callback to return.
        loop->delivering = ready;
        lock.unlock();
        // The callback runs without the mutex, so device-side calls such as queuing more packets
        // from other threads are not blocked meanwhile.
        const bool listen = callback(packet.data(), packet.size(), status, user);
        lock.lock();
        loop->delivering = nullptr;
        // A failed transfer that is not submitted again ends the stream, as
        // on the bus: later packets are never read.
        if (status != MIC_STATUS_OK && !listen && ready->callback == callback)
        {
            ready->callback = nullptr;
            ready->interrupts.clear();
            ready->interrupt_status.clear();
        }
        loop->changed.notify_all();
    }
}

// Only attached devices are reported, in id order, because detach erases from the table. Always
// succeeds.
bool list(void* user, std::vector<mic_usbinfo_t>& out)
{
    Loopback& loop = *static_cast<Loopback*>(user);
    std::lock_guard<std::mutex> lock(loop.mutex);
    out.clear();
    for (auto& entry : loop.devices)
        out.push_back(entry.second->info);
    return true;
}

u64 changes(void* user)
{
    return static_cast<Loopback*>(user)->changes.load();
}

// Checks detached too, because detach erases the table entry before it sets the flag.
mic_status_t open(void* user, const mic_usbinfo_t& info, void** handle)
{
    Loopback& loop = *static_cast<Loopback*>(user);
    std::shared_ptr<Device> device = find(loop, info.id);
    if (!device)
        return MIC_STATUS_NO_DEVICE;
    std::lock_guard<std::mutex> lock(device->mutex);
    if (device->detached)
        return MIC_STATUS_NO_DEVICE;
    if (device->busy || device->opened)
        return MIC_STATUS_BUSY;
    device->opened = true;
    *handle = new Handle{&loop, device};
    return MIC_STATUS_OK;
}

// Clears opened so the device can be opened again, then frees the Handle together with its device
// reference.
void close(void*, void* handle)
{
    Handle* h = static_cast<Handle*>(handle);
    {
        std::lock_guard<std::mutex> lock(h->device->mutex);
        h->device->opened = false;
    }
    delete h;
}

// The timeout is ignored and the hook runs outside the device mutex. The whole length counts as
// transferred, even with no hook.
mic_status_t bulk_out(void* handle, const u8* data, u64 length, u32, u64& transferred)
{
    Handle* h = static_cast<Handle*>(handle);
    Device& device = *h->device;
    transferred = 0;
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        if (device.detached)
            return MIC_STATUS_NO_DEVICE;
        if (device.stalled_out)
            return MIC_STATUS_STALL;
    }
    if (device.hooks.bulk_out)
        device.hooks.bulk_out(data, length);
    transferred = length;
    return MIC_STATUS_OK;
}

// Unplugs the device: gone from the table (the listing and the hotplug
// count see it), every transfer fails and the event callback hears it once.
void detach(Loopback& loop, u64 id)
{
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        auto it = loop.devices.find(id);
        if (it == loop.devices.end())
            return;
        device = it->second;
        loop.devices.erase(it);
        loop.changes.fetch_add(1);
        // Only a device with a registered callback needs the notice.
        if (device->callback)
        {
            // The event thread still tells the callback, then forgets it.
            device->tell_gone = true;
            loop.gone.push_back(device);
        }
        loop.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(device->mutex);
    device->detached = true;
    // Wakes a bulk_in blocked on this device so it returns NO_DEVICE.
    device->changed.notify_all();
}

// Gathers whole packets from the front sources. It stops on a short or zero-length packet, a full
// buffer, a stall, a detach or the timeout.
mic_status_t bulk_in(void* handle, u8* data, u64 capacity, u32 timeout_ms, u64& transferred)
{
    Handle* h = static_cast<Handle*>(handle);
    Device& device = *h->device;
    // An info packet size of 0 means 512.
    const u64 packet = device.info.bulk_packet_size ? device.info.bulk_packet_size : 512;
    // One deadline covers the whole read, not each wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    transferred = 0;
    std::unique_lock<std::mutex> lock(device.mutex);
    for (;;)
    {
        if (device.detached)
            return MIC_STATUS_NO_DEVICE;
        // A stall after some bytes were gathered returns those bytes as OK; the next read then
        // reports the stall.
        if (device.stalled_in)
            return transferred ? MIC_STATUS_OK : MIC_STATUS_STALL;
        // A full buffer ends the read, and the rest of the source stays queued for the next one.
        if (transferred == capacity)
            return MIC_STATUS_OK;
        if (device.in.empty())
        {
            // Nothing yet, or a transfer that ended on a packet boundary and
            // has not been ended: the read stays open until more comes.
            if (device.changed.wait_until(lock, deadline) == std::cv_status::timeout && device.in.empty() &&
                !device.detached && !device.stalled_in)
                return MIC_STATUS_TIMEOUT;
            continue;
        }
        Pending& pending = device.in.front();
        const mic_loopback_source_t& source = pending.source;
        // The source ran out exactly on a packet boundary. Example: with 512-byte packets and
        // length 1024, zlp set ends the read here; without zlp the read continues into the next
        // source or waits for one. A length of 0 with zlp gives an OK read of 0 bytes.
        if (pending.offset == source.length)
        {
            bool zlp = source.zlp && source.length % packet == 0;
            device.in.pop_front();
            if (zlp)
                return MIC_STATUS_OK;
            continue;
        }
        // Returns NO_DEVICE even when this read already gathered bytes.
        if (pending.offset >= source.detach_at)
        {
            // Set before unlocking, so no other reader on the device gets data past the cut.
            device.detached = true;
            device.changed.notify_all();
            const u64 id = device.info.id;
            lock.unlock();
            // Gone from the bus too, as a real unplug is: the next listing
            // and the hotplug count see it.
            detach(*h->loopback, id);
            return MIC_STATUS_NO_DEVICE;
        }
        // Capped at detach_at, so a read never passes the cut; the next pass then detaches.
        u64 available = std::min(source.length, source.detach_at) - pending.offset;
        u64 room = capacity - transferred;
        u64 n;
        // Example with 512-byte packets: room 1500 and available 3000 give n=1024, two whole
        // packets. On the next pass room is 476 with 1976 available, so the result is OVERFLOW.
        // Had 300 been available, n would be 300, a short packet.
        if (room >= packet)
            n = std::min(available, room / packet * packet);
        else if (available <= room)
            n = available;
        else
            return MIC_STATUS_OVERFLOW;
        // Without fill the buffer bytes are left untouched but still counted.
        if (source.fill)
            source.fill(pending.offset, data + transferred, n);
        pending.offset += n;
        transferred += n;
        // A count that is not a multiple of the packet size means the last packet was short.
        if (n % packet != 0)
        {
            // A short packet ends the transfer.
            if (pending.offset == source.length)
                device.in.pop_front();
            return MIC_STATUS_OK;
        }
    }
}

// The hook runs outside the device mutex and the timeout is ignored. With no hook every request
// stalls.
mic_status_t control(void* handle, u8 request_type, u8 request, u16 value, u8* data, u16 length, u32,
                     u64& transferred)
{
    Handle* h = static_cast<Handle*>(handle);
    Device& device = *h->device;
    transferred = 0;
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        if (device.detached)
            return MIC_STATUS_NO_DEVICE;
    }
    if (!device.hooks.control)
        return MIC_STATUS_STALL;
    return device.hooks.control(request_type, request, value, data, length, transferred);
}

// An endpoint matching neither bulk address changes nothing and still returns OK.
mic_status_t clear_halt(void* handle, u8 endpoint)
{
    Handle* h = static_cast<Handle*>(handle);
    Device& device = *h->device;
    std::lock_guard<std::mutex> lock(device.mutex);
    if (device.detached)
        return MIC_STATUS_NO_DEVICE;
    if (endpoint == device.info.bulk_in)
        device.stalled_in = false;
    if (endpoint == device.info.bulk_out)
        device.stalled_out = false;
    return MIC_STATUS_OK;
}

// Replaces any earlier callback, which then receives packets queued before this call. Fails on a
// detached device.
bool start_interrupt(void* handle, mic_interrupt_callback_t callback, void* user)
{
    Handle* h = static_cast<Handle*>(handle);
    Loopback& loop = *h->loopback;
    {
        std::lock_guard<std::mutex> lock(h->device->mutex);
        if (h->device->detached)
            return false;
    }
    std::lock_guard<std::mutex> lock(loop.mutex);
    h->device->callback = callback;
    h->device->callback_user = user;
    loop.changed.notify_all();
    return true;
}

// Clearing tell_gone cancels an undelivered gone notice. After the wait the callback is not
// running, because the event thread is not inside it for this device.
void stop_interrupt(void* handle)
{
    Handle* h = static_cast<Handle*>(handle);
    Loopback& loop = *h->loopback;
    std::unique_lock<std::mutex> lock(loop.mutex);
    h->device->callback = nullptr;
    h->device->tell_gone = false;
    loop.changed.wait(lock, [&] { return loop.delivering != h->device.get(); });
}

// The event thread drains deliverable work before join returns; deleting the Loopback then drops
// the table's device references.
void release(void* user)
{
    Loopback* loop = static_cast<Loopback*>(user);
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->stop = true;
        loop->changed.notify_all();
    }
    if (loop->events.joinable())
        loop->events.join();
    delete loop;
}
} // namespace

// The record is reset and then filled in full before the event thread starts, so the thread never
// sees a half-set record.
bool mic_loopback_initialise(mic_backend_t& backend)
{
    Loopback* loop = new (std::nothrow) Loopback;
    if (!loop)
        return false;
    backend = mic_backend_t();
    backend.list = list;
    backend.changes = changes;
    backend.open = open;
    backend.close = close;
    backend.bulk_out = bulk_out;
    backend.bulk_in = bulk_in;
    backend.control = control;
    backend.clear_halt = clear_halt;
    backend.start_interrupt = start_interrupt;
    backend.stop_interrupt = stop_interrupt;
    backend.release = release;
    backend.user = loop;
    backend.hotplug = true;
    backend.name = "loopback";
    loop->events = std::thread(event_thread, loop);
    return true;
}

// Any id in the caller's info is overwritten by the one assigned here.
u64 mic_loopback_attach(mic_backend_t& backend, const mic_usbinfo_t& info, const mic_loopback_device_hooks_t& hooks)
{
    Loopback& loop = loopback_of(backend);
    auto device = std::make_shared<Device>();
    device->info = info;
    device->hooks = hooks;
    std::lock_guard<std::mutex> lock(loop.mutex);
    u64 id = loop.next_id++;
    device->info.id = id;
    loop.devices[id] = device;
    loop.changes.fetch_add(1);
    return id;
}

void mic_loopback_detach(mic_backend_t& backend, u64 id)
{
    detach(loopback_of(backend), id);
}

// Affects only later calls to open; a handle already open keeps working.
void mic_loopback_set_busy(mic_backend_t& backend, u64 id, bool busy)
{
    std::shared_ptr<Device> device = find(loopback_of(backend), id);
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(device->mutex);
    device->busy = busy;
}

// Queued behind earlier sources, which bulk_in reads strictly in order.
void mic_loopback_send(mic_backend_t& backend, u64 id, const mic_loopback_source_t& source)
{
    std::shared_ptr<Device> device = find(loopback_of(backend), id);
    if (!device)
        return;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        Pending pending;
        pending.source = source;
        device->in.push_back(std::move(pending));
    }
    // After the unlock: a reader woken under the lock would only wait for it.
    device->changed.notify_all();
}

// Also drops a source that has been partly read. Waiting readers are not woken and keep waiting
// for new data.
void mic_loopback_flush(mic_backend_t& backend, u64 id)
{
    std::shared_ptr<Device> device = find(loopback_of(backend), id);
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(device->mutex);
    device->in.clear();
}

// The notify lets a blocked bulk_in return STALL, or the bytes it already has.
void mic_loopback_stall(mic_backend_t& backend, u64 id, u8 endpoint)
{
    std::shared_ptr<Device> device = find(loopback_of(backend), id);
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(device->mutex);
    if (endpoint == device->info.bulk_in)
        device->stalled_in = true;
    if (endpoint == device->info.bulk_out)
        device->stalled_out = true;
    device->changed.notify_all();
}

// Example with a packet size of 64: 150 bytes become packets of 64, 64 and 22. A length of 0
// queues nothing.
void mic_loopback_interrupt(mic_backend_t& backend, u64 id, const u8* bytes, u64 length)
{
    Loopback& loop = loopback_of(backend);
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        auto it = loop.devices.find(id);
        if (it == loop.devices.end())
            return;
        Device& device = *it->second;
        // A size of 0 in the info means 64.
        u64 packet = device.info.interrupt_packet_size ? device.info.interrupt_packet_size : 64;
        for (u64 offset = 0; offset < length; offset += packet)
        {
            device.interrupts.emplace_back(bytes + offset, bytes + std::min(length, offset + packet));
            device.interrupt_status.push_back(MIC_STATUS_OK);
        }
    }
    // After the unlock, as for the bulk data: the event thread takes the lock next.
    loop.changed.notify_all();
}

void mic_loopback_interrupt_error(mic_backend_t& backend, u64 id, mic_status_t status)
{
    Loopback& loop = loopback_of(backend);
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        auto it = loop.devices.find(id);
        if (it == loop.devices.end())
            return;
        // An empty packet paired with the failed status, delivered in turn behind packets already
        // queued.
        it->second->interrupts.emplace_back();
        it->second->interrupt_status.push_back(status);
    }
    loop.changed.notify_all();
}

// The number counts from now. Example: if 5 packets were already delivered and packet is 2, the
// fault is keyed 7, so the third OK packet from now fails first. Unknown ids are ignored.
void mic_loopback_fail_interrupt_packet(mic_backend_t& backend, u64 id, u64 packet, mic_status_t status)
{
    Loopback& loop = loopback_of(backend);
    std::lock_guard<std::mutex> lock(loop.mutex);
    auto it = loop.devices.find(id);
    if (it != loop.devices.end())
        it->second->interrupt_faults.emplace_back(it->second->interrupt_packets + packet, status);
}

// The predicate holds when the device has no callback, or has an empty queue and is not
// mid-delivery. A detached device qualifies once no gone entry with its id still has a callback or
// is being delivered. wait_for returns false when it times out with the predicate still unmet.
bool mic_loopback_wait_interrupts(mic_backend_t& backend, u64 id, u32 timeout_ms)
{
    Loopback& loop = loopback_of(backend);
    std::unique_lock<std::mutex> lock(loop.mutex);
    return loop.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = loop.devices.find(id);
        if (it == loop.devices.end())
        {
            // Detached: done once its callback heard it.
            for (const std::shared_ptr<Device>& gone : loop.gone)
                if (gone->info.id == id && (gone->callback || loop.delivering == gone.get()))
                    return false;
            return true;
        }
        Device& device = *it->second;
        return !device.callback || (device.interrupts.empty() && loop.delivering != &device);
    });
}
} // namespace orvo
