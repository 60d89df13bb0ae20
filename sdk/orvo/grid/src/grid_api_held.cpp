// What the external API holds for clients that do not read: the ledgers of
// frames ZeroMQ still holds, the publisher's subscribers and how far each
// is behind, and the server's programs with replies not yet taken.
#include "orvo/grid/grid_api_held.h"

#include "grid_network_internal.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_sender.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvo
{
struct apiledger_t
{
    std::atomic<u64> bytes;
    // The owner's reference and one for each frame ZeroMQ holds.
    std::atomic<u64> refs;
};

namespace
{
// Before each frame's bytes: whose ledger counts it, and how much. `made`
// is stored once the frame is written, and loaded by the hook that frees
// it on ZeroMQ's I/O thread: ZeroMQ's own queues order the two, but the
// pair says so in our code, where a race detector can see it (without it,
// each freed frame reads as a race inside ZeroMQ, and reporting them costs
// a slow build about a millisecond a frame).
struct frame_header_t
{
    apiledger_t* ledger;
    u64 cost;
    std::atomic<bool> made;
};
const size_t FRAME_HEADER_BYTES = (sizeof(frame_header_t) + alignof(std::max_align_t) - 1) &
                                  ~(alignof(std::max_align_t) - 1);

apiledger_t* ledger_make()
{
    apiledger_t* ledger = new (std::nothrow) apiledger_t;
    if (!ledger)
        return nullptr;
    ledger->bytes.store(0, std::memory_order_relaxed);
    ledger->refs.store(1, std::memory_order_relaxed);
    return ledger;
}

void ledger_unref(apiledger_t* ledger)
{
    if (ledger->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete ledger;
}

void ledger_drop(apiledger_t*& ledger)
{
    if (ledger)
        ledger_unref(ledger);
    ledger = nullptr;
}

// ZeroMQ's hook when it lets go of a frame: on whichever thread that is.
void frame_free(void*, void* hint)
{
    frame_header_t* header = static_cast<frame_header_t*>(hint);
    header->made.load(std::memory_order_acquire);
    header->ledger->bytes.fetch_sub(header->cost, std::memory_order_relaxed);
    ledger_unref(header->ledger);
    header->~frame_header_t();
    std::free(header);
}

// The bytes of a frame as ZeroMQ's protocol carries it: a flags byte and a
// length of one byte, or of eight past 255.
u64 framed(u64 bytes)
{
    return bytes + (bytes > 255 ? 9 : 2);
}

// --- subscribers --------------------------------------------------------------------------------------

// What the subscriber's system says of it now: what its peer took in all
// (TCP) and whether bytes of it wait there. False when the descriptor no
// longer names the socket that was accepted (it closed, and the number
// went to another): the record is stale.
bool look_at(apisubscriber_t& subscriber)
{
    struct stat info;
    if (fstat(subscriber.fd, &info) != 0 || static_cast<u64>(info.st_dev) != subscriber.device ||
        static_cast<u64>(info.st_ino) != subscriber.inode)
        return false;
    if (subscriber.counts_taken)
    {
        struct tcp_info tcp;
        socklen_t length = sizeof(tcp);
        std::memset(&tcp, 0, sizeof(tcp));
        if (getsockopt(subscriber.fd, IPPROTO_TCP, TCP_INFO, &tcp, &length) == 0 &&
            length >= offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(tcp.tcpi_bytes_acked))
            subscriber.taken = tcp.tcpi_bytes_acked;
        else
            subscriber.counts_taken = false;
    }
    int queued = 0;
    subscriber.waiting = ioctl(subscriber.fd, SIOCOUTQ, &queued) != 0 || queued > 0;
    return true;
}

void describe_peer(apisubscriber_t& subscriber, const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET)
    {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof(host));
        std::snprintf(subscriber.peer, sizeof(subscriber.peer), "%s:%u", host, ntohs(in.sin_port));
    }
    else if (address.ss_family == AF_INET6)
    {
        const sockaddr_in6& in = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in.sin6_addr, host, sizeof(host));
        std::snprintf(subscriber.peer, sizeof(subscriber.peer), "[%s]:%u", host, ntohs(in.sin6_port));
    }
    else
        std::snprintf(subscriber.peer, sizeof(subscriber.peer), "ipc");
}

void forget_subscriber(apipublisher_t& publisher, int fd)
{
    std::vector<apisubscriber_t>& list = publisher.subscribers;
    list.erase(std::remove_if(list.begin(), list.end(), [fd](const apisubscriber_t& s) { return s.fd == fd; }),
               list.end());
}

// A connection the socket accepted: counted behind from what is published
// next. One that is no socket any more is not counted (it closed already,
// and its closing is among the events still to take).
void count_subscriber(apipublisher_t& publisher, int fd)
{
    apisubscriber_t subscriber;
    std::memset(&subscriber, 0, sizeof(subscriber));
    struct stat info;
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    std::memset(&address, 0, sizeof(address));
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    subscriber.fd = fd;
    subscriber.device = static_cast<u64>(info.st_dev);
    subscriber.inode = static_cast<u64>(info.st_ino);
    subscriber.counts_taken = address.ss_family == AF_INET || address.ss_family == AF_INET6;
    describe_peer(subscriber, address);
    // A record left of an earlier socket of that number is stale.
    forget_subscriber(publisher, fd);
    if (!look_at(subscriber))
        return;
    subscriber.base_published = publisher.published;
    subscriber.base_taken = subscriber.taken;
    publisher.subscribers.push_back(subscriber);
}

// Every connection event waiting on the monitor, in the order they came: a
// connection closes after its closing is told, so a descriptor counted here
// whose socket was gone meanwhile has its closing among the next events,
// which this takes too.
void take_events(apipublisher_t& publisher)
{
    if (!publisher.monitor)
        return;
    for (;;)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, publisher.monitor, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            return;
        }
        u16 event = 0;
        u32 value = 0;
        if (zmq_msg_size(&frame) >= sizeof(event) + sizeof(value))
        {
            std::memcpy(&event, zmq_msg_data(&frame), sizeof(event));
            std::memcpy(&value, static_cast<const u8*>(zmq_msg_data(&frame)) + sizeof(event), sizeof(value));
        }
        // The endpoint's frame follows.
        while (zmq_msg_more(&frame))
        {
            zmq_msg_close(&frame);
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, publisher.monitor, ZMQ_DONTWAIT) < 0)
                break;
        }
        zmq_msg_close(&frame);
        if (event == ZMQ_EVENT_ACCEPTED)
            count_subscriber(publisher, static_cast<int>(value));
        else if (event == ZMQ_EVENT_DISCONNECTED)
            forget_subscriber(publisher, static_cast<int>(value));
    }
}

u64 budget_of(const apipublisher_t& publisher)
{
    return publisher.budget ? publisher.budget : EXTERNALAPI_SUBSCRIBER_BEHIND_BYTES;
}

// Shuts the subscriber's connection: ZeroMQ reads its end, closes it and
// lets go of every event it held for it; a SUB socket connects again. The
// descriptor is checked once more first: shut, it must be the socket that
// was accepted.
void cut(apipublisher_t& publisher, apisubscriber_t& subscriber, u64 behind)
{
    struct stat info;
    if (fstat(subscriber.fd, &info) != 0 || static_cast<u64>(info.st_dev) != subscriber.device ||
        static_cast<u64>(info.st_ino) != subscriber.inode)
        return;
    // Reset when ZeroMQ closes it: what its system still held for the
    // subscriber goes at once, not after its timeouts.
    const struct linger reset = {1, 0};
    setsockopt(subscriber.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    shutdown(subscriber.fd, SHUT_RDWR);
    ++publisher.cut;
    gridrefusal_log(publisher.line, LOGLEVEL_WARNING, LOGMODULE_APP,
                    "External API subscriber %s cut: it has not taken %llu bytes of events, more than the %llu it "
                    "may leave behind; it may connect again",
                    subscriber.peer, static_cast<unsigned long long>(behind),
                    static_cast<unsigned long long>(apipublisher_allowance(publisher, behind)));
}

// Cuts the subscribers behind by more than their allowance that have not
// taken all that reached their system (one that has, ZeroMQ holds little
// for). One found behind is looked at again first, unless `looked` (it was
// just now). Stale records are dropped.
void cut_behind(apipublisher_t& publisher, bool looked)
{
    std::vector<apisubscriber_t>& list = publisher.subscribers;
    for (size_t i = 0; i < list.size();)
    {
        apisubscriber_t& subscriber = list[i];
        u64 behind = apipublisher_behind(publisher, subscriber);
        if (behind > apipublisher_allowance(publisher, behind) && !looked)
        {
            if (!look_at(subscriber))
            {
                list.erase(list.begin() + static_cast<long>(i));
                continue;
            }
            behind = apipublisher_behind(publisher, subscriber);
        }
        if (behind > apipublisher_allowance(publisher, behind) && subscriber.waiting)
        {
            cut(publisher, subscriber, behind);
            list.erase(list.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

// --- programs ---------------------------------------------------------------------------------------

u64 program_budget(const apiprograms_t& programs)
{
    return programs.budget ? programs.budget : EXTERNALAPI_PROGRAM_REPLY_BYTES;
}

u64 programs_room(const apiprograms_t& programs)
{
    return programs.room ? programs.room : EXTERNALAPI_PROGRAMS_REPLY_ROOM_BYTES;
}

// Whether a program holding `held` bytes of unread replies, past its own,
// may keep `bytes` more: the room shared as the camera layer's is, each
// program holding replies a part and one part kept for a newcomer. Its
// share is set in `share`.
bool program_may_keep(const apiprograms_t& programs, u64 held, u64 bytes, u64& share)
{
    u64 taken = 0;
    u64 holders = 0;
    for (const auto& entry : programs.programs)
    {
        const u64 of_program = apiledger_bytes(entry.second.ledger);
        taken += of_program;
        holders += of_program > 0 ? 1 : 0;
    }
    const u64 room = programs_room(programs);
    share = std::max(program_budget(programs), room / (holders + 1));
    return gridsender_admits(room, taken, held, bytes, share);
}

// What a reply of these frames costs in the ledger.
u64 reply_cost(const zmq_msg_t* envelope, int count, const string_t& text)
{
    u64 cost = text.length + EXTERNALAPI_FRAME_COST;
    for (int i = 1; i < count; ++i)
        cost += zmq_msg_size(&envelope[i]) + EXTERNALAPI_FRAME_COST;
    return cost;
}

void close_frames(zmq_msg_t* frames, int from, int count)
{
    for (int i = from; i < count; ++i)
        zmq_msg_close(&frames[i]);
}

void send_failed()
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to send External API message: %s",
               zmq_strerror(zmq_errno()));
}
} // namespace

// --- ledgers --------------------------------------------------------------------------------------

u64 apiledger_bytes(const apiledger_t* ledger)
{
    return ledger ? ledger->bytes.load(std::memory_order_relaxed) : 0;
}

bool apiledger_frame(apiledger_t* ledger, zmq_msg_t& frame, const void* data, u64 size)
{
    void* block = size > SIZE_MAX - FRAME_HEADER_BYTES ? nullptr : std::malloc(FRAME_HEADER_BYTES + size);
    if (!block)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to allocate External API message: %s",
                   zmq_strerror(ENOMEM));
        return false;
    }
    frame_header_t* header = new (block) frame_header_t;
    u8* bytes = static_cast<u8*>(block) + FRAME_HEADER_BYTES;
    if (size)
        std::memcpy(bytes, data, size);
    header->ledger = ledger;
    header->cost = size + EXTERNALAPI_FRAME_COST;
    ledger->refs.fetch_add(1, std::memory_order_relaxed);
    ledger->bytes.fetch_add(header->cost, std::memory_order_relaxed);
    header->made.store(true, std::memory_order_release);
    if (zmq_msg_init_data(&frame, bytes, size, frame_free, header) != 0)
    {
        // ZeroMQ took nothing: its hook will not come.
        ledger->bytes.fetch_sub(header->cost, std::memory_order_relaxed);
        ledger_unref(ledger);
        header->~frame_header_t();
        std::free(block);
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to allocate External API message: %s",
                   zmq_strerror(zmq_errno()));
        return false;
    }
    return true;
}

// --- the publisher ------------------------------------------------------------------------------------

void apipublisher_initialise(apipublisher_t& publisher)
{
    publisher.budget = 0;
    publisher.ledger = nullptr;
    publisher.monitor = nullptr;
    publisher.subscribers.clear();
    publisher.large.clear();
    publisher.published = 0;
    publisher.published_checked = 0;
    publisher.cut = 0;
    publisher.most_held = 0;
    publisher.line = {};
}

void apipublisher_release(apipublisher_t& publisher, void* socket)
{
    apipublisher_unwatch(publisher, socket);
    ledger_drop(publisher.ledger);
    publisher.large.clear();
    publisher.large.shrink_to_fit();
    publisher.subscribers.shrink_to_fit();
}

bool apipublisher_watch(apipublisher_t& publisher, void* socket, void* context)
{
    apipublisher_unwatch(publisher, socket);
    void* monitor =
        network_socket_watch(context, socket, "api-publisher", ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED);
    if (!monitor)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP,
                   "Failed to watch the External API publisher's subscribers: none is cut however far behind: %s",
                   zmq_strerror(zmq_errno()));
        return false;
    }
    publisher.monitor = monitor;
    if (!publisher.ledger)
        publisher.ledger = ledger_make();
    return true;
}

void apipublisher_unwatch(apipublisher_t& publisher, void* socket)
{
    if (publisher.monitor)
    {
        if (socket)
            zmq_socket_monitor(socket, nullptr, 0);
        zmq_close(publisher.monitor);
    }
    publisher.monitor = nullptr;
    publisher.subscribers.clear();
}

u64 apipublisher_behind(const apipublisher_t& publisher, const apisubscriber_t& subscriber)
{
    const u64 published = publisher.published - subscriber.base_published;
    const u64 taken = subscriber.taken - subscriber.base_taken;
    return published > taken ? published - taken : 0;
}

u64 apipublisher_allowance(const apipublisher_t& publisher, u64 behind)
{
    // The largest event that ended within what the subscriber has yet to
    // take (the one it is taking may have begun before).
    u64 largest = EXTERNALAPI_LARGE_EVENT_BYTES;
    const u64 from = publisher.published > behind ? publisher.published - behind : 0;
    for (const apilargeevent_t& event : publisher.large)
        if (event.end > from)
            largest = std::max(largest, event.bytes);
    return budget_of(publisher) + largest;
}

bool apipublisher_send(apipublisher_t& publisher, void* socket, const string_t& text)
{
    if (!socket)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to create External API message: %s",
                   zmq_strerror(ENOTSOCK));
        return false;
    }
    if (!publisher.ledger && !(publisher.ledger = ledger_make()))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to allocate External API message: %s",
                   zmq_strerror(ENOMEM));
        return false;
    }
    const u64 bytes = framed(text.length);
    take_events(publisher);
    // Counted as large first, so that an event larger than the budget is
    // allowed to every subscriber that is not behind on others.
    if (bytes >= EXTERNALAPI_LARGE_EVENT_BYTES)
        publisher.large.push_back({publisher.published + bytes, bytes});
    publisher.published += bytes;
    cut_behind(publisher, false);
    zmq_msg_t frame;
    if (!apiledger_frame(publisher.ledger, frame, text.str, text.length))
        return false;
    const bool sent = zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0;
    if (!sent)
    {
        send_failed();
        zmq_msg_close(&frame);
    }
    publisher.most_held = std::max(publisher.most_held, apiledger_bytes(publisher.ledger));
    return sent;
}

void apipublisher_check(apipublisher_t& publisher, void* socket)
{
    take_events(publisher);
    std::vector<apisubscriber_t>& list = publisher.subscribers;
    u64 furthest = 0;
    for (size_t i = 0; i < list.size();)
    {
        apisubscriber_t& subscriber = list[i];
        if (!look_at(subscriber))
        {
            list.erase(list.begin() + static_cast<long>(i));
            continue;
        }
        // It took all that reached its system: what ZeroMQ may still hold
        // for it was published since the last check (what came before, its
        // connection has written long since). A subscriber that was not
        // sent everything (it subscribed a moment after it connected, or to
        // less than everything) so counts behind by no more than it is.
        if (!subscriber.waiting && publisher.published - publisher.published_checked < apipublisher_behind(publisher, subscriber))
        {
            subscriber.base_published = publisher.published_checked;
            subscriber.base_taken = subscriber.taken;
        }
        furthest = std::max(furthest, apipublisher_behind(publisher, subscriber));
        ++i;
    }
    cut_behind(publisher, true);
    // The large events no subscriber has yet to take are forgotten.
    const u64 from = publisher.published > furthest ? publisher.published - furthest : 0;
    std::vector<apilargeevent_t>& large = publisher.large;
    large.erase(std::remove_if(large.begin(), large.end(),
                               [&](const apilargeevent_t& event) { return list.empty() || event.end <= from; }),
                large.end());
    publisher.published_checked = publisher.published;
    // The socket takes ZeroMQ's word that a cut connection has ended, and
    // lets go of its events, when it is used: asked, if nothing is published.
    if (socket)
    {
        int events = 0;
        size_t size = sizeof(events);
        zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size);
    }
}

// --- the server's programs ------------------------------------------------------------------------

void apiprograms_initialise(apiprograms_t& programs)
{
    apiprograms_release(programs);
    programs.budget = 0;
    programs.room = 0;
    programs.dropped = 0;
    programs.most_held = 0;
    programs.line = {};
}

void apiprograms_release(apiprograms_t& programs)
{
    for (auto& entry : programs.programs)
        ledger_drop(entry.second.ledger);
    programs.programs.clear();
}

bool apiprograms_send(apiprograms_t& programs, void* socket, zmq_msg_t* envelope, int count, const string_t& text)
{
    if (count < 1)
        return false;
    const std::string id(static_cast<const char*>(zmq_msg_data(&envelope[0])), zmq_msg_size(&envelope[0]));
    auto found = programs.programs.find(id);
    const u64 held = found == programs.programs.end() ? 0 : apiledger_bytes(found->second.ledger);
    u64 budget = program_budget(programs);
    if (held >= budget && !program_may_keep(programs, held, reply_cost(envelope, count, text), budget))
    {
        apiprogram_t& program = found->second;
        ++program.dropped;
        ++programs.dropped;
        if (!program.skipping)
        {
            program.skipping = true;
            const char* peer = zmq_msg_gets(&envelope[0], "Peer-Address");
            gridrefusal_log(programs.line, LOGLEVEL_WARNING, LOGMODULE_APP,
                            "External API program at %s reads none of its replies: %llu bytes of them wait in this "
                            "node, its budget %llu; its next replies are dropped until it reads",
                            peer ? peer : "ipc", static_cast<unsigned long long>(held),
                            static_cast<unsigned long long>(budget));
        }
        close_frames(envelope, 0, count);
        return false;
    }
    if (found == programs.programs.end())
    {
        apiprogram_t program = {ledger_make(), false, 0};
        if (!program.ledger)
        {
            log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to allocate External API message: %s",
                       zmq_strerror(ENOMEM));
            close_frames(envelope, 0, count);
            return false;
        }
        found = programs.programs.emplace(id, program).first;
    }
    apiprogram_t& program = found->second;
    program.skipping = false;
    program.dropped = 0;
    // The routing id only addresses the reply (the socket lets go of it at
    // once); the other frames of the envelope, and the text, wait in the
    // connection's queue: each is made first, so that a reply is sent whole
    // or not at all (a reply begun and not ended would take the next one's
    // frames).
    zmq_msg_t frames[EXTERNALAPI_REPLY_MAX_FRAMES];
    const int num_frames = count < EXTERNALAPI_REPLY_MAX_FRAMES ? count + 1 : 0;
    int made = 1;
    while (made < num_frames &&
           (made == count ? apiledger_frame(program.ledger, frames[made], text.str, text.length)
                          : apiledger_frame(program.ledger, frames[made], zmq_msg_data(&envelope[made]),
                                            zmq_msg_size(&envelope[made]))))
        ++made;
    close_frames(envelope, 1, count);
    if (made < num_frames || num_frames == 0)
    {
        close_frames(frames, 1, made);
        zmq_msg_close(&envelope[0]);
        return false;
    }
    bool sent = zmq_msg_send(&envelope[0], socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0;
    if (!sent)
        zmq_msg_close(&envelope[0]);
    // Past the routing id ZeroMQ takes every frame (into the connection's
    // queue, or dropped with the reply when it is gone or full).
    for (int i = 1; i < num_frames; ++i)
        if (!sent || zmq_msg_send(&frames[i], socket, (i + 1 < num_frames ? ZMQ_SNDMORE : 0) | ZMQ_DONTWAIT) < 0)
        {
            sent = false;
            zmq_msg_close(&frames[i]);
        }
    if (!sent)
        send_failed();
    programs.most_held = std::max(programs.most_held, apiledger_bytes(program.ledger));
    return sent;
}

void apiprograms_sweep(apiprograms_t& programs)
{
    for (auto it = programs.programs.begin(); it != programs.programs.end();)
    {
        if (apiledger_bytes(it->second.ledger) == 0)
        {
            ledger_drop(it->second.ledger);
            it = programs.programs.erase(it);
        }
        else
            ++it;
    }
}

u64 apiprograms_held(const apiprograms_t& programs, const void* id, u64 id_length)
{
    const auto found = programs.programs.find(std::string(static_cast<const char*>(id), id_length));
    return found == programs.programs.end() ? 0 : apiledger_bytes(found->second.ledger);
}
} // namespace orvo
