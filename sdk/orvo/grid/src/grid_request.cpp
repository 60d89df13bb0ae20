// Camera requests through the grid's data surface, and the bound on what
// waits for the camera layer: the count of each sender's unanswered
// requests against its share of the room, and the places where options and
// names wait as the latest.
#include "orvo/grid/grid_request.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
// Whose a request sent and not yet answered is.
enum asker_t : u8
{
    ASKER_WINDOW, // the user's own, never held back
    ASKER_HELD,   // sent from its place as the camera layer answers
    ASKER_SENDER, // a computer's or a program's, within its share
};

// A request sent and not yet answered: its reference number and its sender.
struct unanswered_t
{
    u32 ref;
    asker_t asker;
    u64 requester; // the sender's requester_t::serial; 0 but for ASKER_SENDER
};

// Who asks: a computer's node, or a program of the external API (the API's
// node and the program's routing id, which the ROUTER socket gives each
// connection).
struct askerkey_t
{
    gridnode_t* sender; // compared, and read only while its message is handled
    u8 program_length;  // 0: the node itself
    u8 program[GRID_REQUEST_PROGRAM_ID_BYTES];
};

// A computer or program with requests unanswered or in its own place, or
// refused lately.
struct requester_t
{
    askerkey_t key;
    u64 serial; // names it in its unanswered requests, never reused
    i32 unanswered;
    u64 decided_message; // grid.dispatch_count of the message last admitted or not
    bool admitted;
    u32 message_sent; // requests of the message last admitted sent at once
    // The requests of its messages beyond GRID_REQUEST_MESSAGE_BURST, one
    // after the other (each padded to QUEUE_ALIGN), sent from queue_head on
    // as the camera layer answers: charged to its share as unanswered ones.
    memorybuffer_t queue;
    u64 queue_head;
    i32 queued;
};

enum heldkind_t
{
    HELD_OPTIONS,
    HELD_SEQUENCE,
    HELD_BATCH,
    HELD_CAMERA_NAME,
    HELD_PHOTO_NAME,
};

// A request waiting in its place: the latest of its kind for its record.
struct held_t
{
    heldkind_t kind;
    i64 key;   // camera slot or photo index; 0 for options
    i32 id;    // the camera's identity in its slot
    memorybuffer_t bytes; // the whole message
};

// A message in a requester's queue starts at a multiple of this, as a
// message's header is read in place.
const u64 QUEUE_ALIGN = 16;

struct gridrequest_ctx_t
{
    vector_t<unanswered_t> unanswered;
    vector_t<requester_t> requesters;
    vector_t<held_t> held;
    u64 held_photos;
    u64 held_unanswered;
    i32 linked_senders; // computers linked and the API's node, at the last update
    u64 expected;       // requests the message under way is about to make, when told
    gridnode_t* requester;
    askerkey_t program; // the API program whose request program.sender hands on, when set
    u64 serials;        // the last requester_t::serial given
    bool pumping;       // a queue is being sent: an answer that comes meanwhile lets that loop go on
    gridrequest_stats_t stats;
};

gridrequest_ctx_t ctx;

// The requests without arguments, built as the others are.
class PlainBuilder : public CameraMessageBuilder
{
public:
    using CameraMessageBuilder::CameraMessageBuilder;
    Message Make(i32 type) { return Begin(type) ? End() : Message(); }
};

bool same_asker(const askerkey_t& a, const askerkey_t& b)
{
    return a.sender == b.sender && a.program_length == b.program_length &&
           std::memcmp(a.program, b.program, a.program_length) == 0;
}

// Who the sender's request is: the API program it hands on, or itself.
askerkey_t asker_of(gridnode_t* sender)
{
    if (ctx.program.sender == sender && ctx.program.program_length > 0)
        return ctx.program;
    askerkey_t key;
    key.sender = sender;
    key.program_length = 0;
    return key;
}

bool is_active(const requester_t& entry)
{
    return entry.unanswered > 0 || entry.queued > 0;
}

requester_t* find_requester(const askerkey_t& key, bool create)
{
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (same_asker(ctx.requesters.data[i].key, key))
            return &ctx.requesters.data[i];
    if (!create)
        return nullptr;
    requester_t entry{};
    entry.key = key;
    entry.serial = ++ctx.serials;
    memorybuffer_initialise(entry.queue);
    if (!vector_insert(ctx.requesters, entry))
        return nullptr;
    return &ctx.requesters.data[ctx.requesters.count - 1];
}

requester_t* requester_by_serial(u64 serial)
{
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (ctx.requesters.data[i].serial == serial)
            return &ctx.requesters.data[i];
    return nullptr;
}

// A requester with nothing unanswered and nothing in its place is forgotten
// (its refusals' lines are counted on its node record): a program that
// waits for nothing keeps nothing here.
void forget_idle_requesters()
{
    for (u64 i = ctx.requesters.count; i-- > 0;)
    {
        requester_t& entry = ctx.requesters.data[i];
        // One whose message is under way keeps the decision made for it.
        if (!is_active(entry) && (grid.dispatch_depth == 0 || entry.decided_message != grid.dispatch_count))
        {
            memorybuffer_release(entry.queue);
            vector_remove(ctx.requesters, i);
        }
    }
}

// The place a request waits in, when it has one.
bool place_of(const Message& message, heldkind_t& kind, i64& key, i32& id)
{
    i32 type = -1;
    if (!camerarequest_get_int(message, CAMERAFIELD_REQUEST, type))
        return false;
    // The numbers are also the grid's own upkeep (another computer's newer
    // photo moves them), which must not be lost to its sender's bound.
    if (type == CameraRequest::SetOptions || type == CameraRequest::SetSequenceNum ||
        type == CameraRequest::SetBatchNum)
    {
        kind = type == CameraRequest::SetOptions       ? HELD_OPTIONS
               : type == CameraRequest::SetSequenceNum ? HELD_SEQUENCE
                                                       : HELD_BATCH;
        key = 0;
        id = 0;
        return true;
    }
    if (type == CameraRequest::SetName)
    {
        cameraid_t camera{CAMERAID_NONE, 0};
        if (!camerarequest_get_camera(message, camera))
            return false;
        kind = HELD_CAMERA_NAME;
        key = camera.index;
        id = camera.id;
        return true;
    }
    if (type == CameraRequest::Rename)
    {
        photoid_t photo = -1;
        if (!camerarequest_get_photo(message, photo))
            return false;
        kind = HELD_PHOTO_NAME;
        key = photo;
        id = 0;
        return true;
    }
    return false;
}

held_t* find_held(heldkind_t kind, i64 key, i32 id)
{
    for (u64 i = 0; i < ctx.held.count; ++i)
    {
        held_t& entry = ctx.held.data[i];
        if (entry.kind == kind && entry.key == key && entry.id == id)
            return &entry;
    }
    return nullptr;
}

bool hold(const Message& message, heldkind_t kind, i64 key, i32 id)
{
    if (held_t* waiting = find_held(kind, key, id))
    {
        // The later word replaces the one waiting, in its place in line.
        if (!memorybuffer_set(waiting->bytes, message.GetData(), message.GetNumBytes()))
            return false;
        ++ctx.stats.coalesced;
        return true;
    }
    if (kind == HELD_PHOTO_NAME && ctx.held_photos >= GRID_REQUEST_HELD_PHOTOS)
        return false;
    held_t entry{kind, key, id, {}};
    memorybuffer_initialise(entry.bytes);
    if (!memorybuffer_set(entry.bytes, message.GetData(), message.GetNumBytes()) ||
        !vector_insert(ctx.held, entry))
    {
        memorybuffer_release(entry.bytes);
        return false;
    }
    if (kind == HELD_PHOTO_NAME)
        ++ctx.held_photos;
    ++ctx.stats.held;
    return true;
}

void drop_held(u64 index)
{
    if (ctx.held.data[index].kind == HELD_PHOTO_NAME)
        --ctx.held_photos;
    memorybuffer_release(ctx.held.data[index].bytes);
    vector_remove(ctx.held, index);
}

// The count of a request ends: its answer came, or it was never sent.
void uncount(u64 index)
{
    const unanswered_t entry = ctx.unanswered.data[index];
    vector_remove(ctx.unanswered, index);
    if (entry.asker == ASKER_HELD)
        --ctx.held_unanswered;
    else if (requester_t* requester = entry.requester ? requester_by_serial(entry.requester) : nullptr)
        --requester->unanswered;
}

// Sends and counts; the count is made before the send, whose answer may
// come back at once from a processor on this thread's own queue.
bool send_counted(Message message, asker_t asker, requester_t* requester)
{
    const u16 destination = grid.datasurface->GetProcessorLocation();
    const u32 ref = static_cast<u32>(grid.datasurface->GetContext(destination).lastRefNum + 1);
    const u64 ahead = ctx.unanswered.count;
    if (!vector_insert(ctx.unanswered, unanswered_t{ref, asker, requester ? requester->serial : 0}))
        return false; // logged by the vector; nothing sent that could not be counted
    if (requester)
        ++requester->unanswered;
    if (asker == ASKER_HELD)
        ++ctx.held_unanswered;
    if (grid.datasurface->SendRequest(message, destination))
    {
        ++ctx.stats.sent;
        ctx.stats.ahead = ahead;
        if (ahead > ctx.stats.most_ahead)
            ctx.stats.most_ahead = ahead;
        return true;
    }
    // Never sent, so never answered: the count goes again.
    for (u64 i = ctx.unanswered.count; i-- > 0;)
        if (ctx.unanswered.data[i].ref == ref)
        {
            uncount(i);
            break;
        }
    return false;
}

// The senders that may ask: linked computers and the API's node, and any
// other computer with requests unanswered (one whose link went since); and
// beyond them each program of the API with requests unanswered or in its
// place; the asking one counted. A program that waits for nothing takes no
// share from anyone.
i32 sharing_senders(const requester_t* asking, bool asking_program)
{
    i32 nodes = 0;
    i32 programs = 0;
    for (u64 i = 0; i < ctx.requesters.count; ++i)
    {
        const requester_t& entry = ctx.requesters.data[i];
        if (is_active(entry))
            ++(entry.key.program_length > 0 ? programs : nodes);
    }
    if (!asking || !is_active(*asking))
        ++(asking_program ? programs : nodes);
    return (ctx.linked_senders > nodes ? ctx.linked_senders : nodes) + programs;
}

// The programs of the API with requests unanswered or in their places.
i32 active_programs()
{
    i32 count = 0;
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (ctx.requesters.data[i].key.program_length > 0 && is_active(ctx.requesters.data[i]))
            ++count;
    return count;
}

i32 share_of(i32 senders)
{
    const i32 share = GRID_REQUEST_ROOM / (senders > 0 ? senders : 1);
    if (share > GRID_REQUEST_SENDER_LIMIT)
        return GRID_REQUEST_SENDER_LIMIT;
    return share < GRID_REQUEST_SENDER_FLOOR ? GRID_REQUEST_SENDER_FLOOR : share;
}

// Computers linked now and the API's node: each may ask, each has its share.
i32 count_linked_senders()
{
    i32 count = 0;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        if (node != grid.local_node && !node->is_local && gridnode_is_linked(node))
            ++count;
    }
    return count;
}

// One line a sender and status period (grid_refusal.h): the node's, for
// all the programs of the API together, so that a program opening
// connection after connection does not grow the log by a line each.
void refuse(gridnode_t* sender, const requester_t* requester, const Message& message)
{
    ++ctx.stats.refused;
    grid.request_refused = true;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    if (!sender)
        return;
    i32 type = -1;
    camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
    const char* name = sender->header.id.str ? sender->header.id.str : "?";
    if (!requester)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP,
                        "Camera request %s of %s refused: %d programs wait for the camera layer already (%llu "
                        "requests in all)",
                        CameraRequest::GetCStr(type), name, active_programs(),
                        static_cast<unsigned long long>(ctx.unanswered.count));
    else
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP,
                        "Camera request %s of %s refused: %d of its requests wait for the camera layer (its share "
                        "%d, %llu in all)",
                        CameraRequest::GetCStr(type), name, requester->unanswered + requester->queued,
                        share_of(sharing_senders(requester, requester->key.program_length > 0)),
                        static_cast<unsigned long long>(ctx.unanswered.count));
}

// Puts the request at the end of the requester's queue.
bool enqueue(requester_t& requester, const Message& message)
{
    const u64 bytes = message.GetNumBytes();
    const u64 padded = (bytes + QUEUE_ALIGN - 1) / QUEUE_ALIGN * QUEUE_ALIGN;
    u8* out = nullptr;
    if (!memorybuffer_locka(requester.queue, padded, out))
        return false;
    std::memcpy(out, message.GetData(), bytes);
    std::memset(out + bytes, 0, padded - bytes);
    memorybuffer_unlocka(requester.queue, padded);
    ++requester.queued;
    ++ctx.stats.queued_total;
    return true;
}

// Sends the requester's queued requests while it has fewer than
// GRID_REQUEST_MESSAGE_BURST unanswered: each answer lets the next go. An
// answer that comes back during a send (a processor on this thread's own
// queue) only lowers the count this loop reads again.
void pump(u64 serial)
{
    if (ctx.pumping || !gridrequest_available())
        return;
    ctx.pumping = true;
    for (;;)
    {
        requester_t* requester = requester_by_serial(serial);
        if (!requester || requester->queued <= 0 || requester->unanswered >= GRID_REQUEST_MESSAGE_BURST)
            break;
        const u64 head = requester->queue_head;
        const Message message(requester->queue.data + head);
        const u64 bytes = message.GetNumBytes();
        requester->queue_head = head + (bytes + QUEUE_ALIGN - 1) / QUEUE_ALIGN * QUEUE_ALIGN;
        --requester->queued;
        // Sent or not, it leaves the queue: a surface that takes nothing now
        // would hold it without end.
        send_counted(message, ASKER_SENDER, requester);
        requester = requester_by_serial(serial);
        if (requester && requester->queued == 0)
        {
            // Emptied: its memory goes with it.
            memorybuffer_release(requester->queue);
            memorybuffer_initialise(requester->queue);
            requester->queue_head = 0;
        }
        else if (requester && requester->queue_head > requester->queue.num_bytes / 2)
        {
            // What was sent goes, so that a sender that keeps its queue
            // from emptying does not grow it by all it ever sent.
            memorybuffer_shift(requester->queue, requester->queue_head);
            requester->queue_head = 0;
        }
    }
    ctx.pumping = false;
}
} // namespace

bool gridrequest_available()
{
    return grid.datasurface && grid.datasurface->GetQueue();
}

CameraMessageBuilder gridrequest_builder_defaults()
{
    CameraDataSurface& surface = *grid.datasurface;
    return CameraMessageBuilder(surface.GetQueue()->GetEncoder(), surface.GetActivePhoto().index,
                                surface.GetActiveCamera().id, surface.GetName(), surface.m_allCameras);
}

CameraMessageBuilder gridrequest_builder(const cameraid_t& camera, bool all_cameras, photoid_t photo)
{
    CameraDataSurface& surface = *grid.datasurface;
    return CameraMessageBuilder(surface.GetQueue()->GetEncoder(), photo, camera, surface.GetName(), all_cameras);
}

bool gridrequest_send(Message message)
{
    if (!gridrequest_available() || message.IsNull())
        return false;
    gridnode_t* sender = ctx.requester;
    heldkind_t kind = HELD_OPTIONS;
    i64 key = 0;
    i32 id = 0;
    const bool placed = place_of(message, kind, key, id);
    held_t* waiting = placed ? find_held(kind, key, id) : nullptr;
    // The window's own requests are the user's, one at a time: never held,
    // nor behind another sender's word, which this one replaces.
    if (!sender)
    {
        if (waiting)
            drop_held(static_cast<u64>(waiting - ctx.held.data));
        return send_counted(message, ASKER_WINDOW, nullptr);
    }
    // A word for a record whose earlier one waits goes behind it, or the
    // earlier one would undo it.
    if (waiting)
        return hold(message, kind, key, id);
    const askerkey_t asker = asker_of(sender);
    const bool program = asker.program_length > 0;
    requester_t* requester = find_requester(asker, false);
    // Programs that wait for nothing take no share; so many at once as
    // GRID_REQUEST_PROGRAMS with requests in flight leave a new one none,
    // whatever number of connections a program opens.
    if (program && (!requester || !is_active(*requester)) && active_programs() >= GRID_REQUEST_PROGRAMS)
    {
        refuse(sender, nullptr, message);
        return false;
    }
    if (!requester)
        requester = find_requester(asker, true);
    if (!requester)
        return false;
    // Decided once a message, by the sender's own count against its share
    // alone: a selection of many cameras or photos is taken whole or not at
    // all, and counts for each of them, those in its place included.
    if (requester->decided_message != grid.dispatch_count || grid.dispatch_depth == 0)
    {
        requester->decided_message = grid.dispatch_count;
        requester->message_sent = 0;
        const u64 asks = ctx.expected > 0 ? ctx.expected : 1;
        const i32 charged = requester->unanswered + requester->queued;
        requester->admitted =
            charged <= 0 || u64(charged) + asks <= u64(share_of(sharing_senders(requester, program)));
    }
    if (requester->admitted)
    {
        // A message's requests beyond the first few wait in the sender's own
        // queue and go as the camera layer answers, so that no one message
        // puts more than that many ahead of another sender's shot; what
        // follows them waits behind them, in order.
        if (requester->queued > 0 || requester->message_sent >= u32(GRID_REQUEST_MESSAGE_BURST))
        {
            // A word with a place waits there, where a later word of the
            // window replaces it rather than being undone by it.
            if ((placed && hold(message, kind, key, id)) || enqueue(*requester, message))
                return true;
            refuse(sender, requester, message);
            return false;
        }
        ++requester->message_sent;
        return send_counted(message, ASKER_SENDER, requester);
    }
    if (placed && hold(message, kind, key, id))
        return true;
    refuse(sender, requester, message);
    return false;
}

bool gridrequest_send_plain(i32 type)
{
    if (!gridrequest_available())
        return false;
    CameraDataSurface& surface = *grid.datasurface;
    PlainBuilder builder(surface.GetQueue()->GetEncoder(), surface.GetActivePhoto().index,
                         surface.GetActiveCamera().id, surface.GetName(), surface.m_allCameras);
    return gridrequest_send(builder.Make(type));
}

void gridrequest_expect(u64 requests)
{
    ctx.expected = requests;
}

gridnode_t* gridrequest_requester()
{
    return ctx.requester;
}

void gridrequest_set_program(gridnode_t* node, const void* id, u64 length)
{
    const bool named = node && id && length > 0;
    if (length > GRID_REQUEST_PROGRAM_ID_BYTES)
        length = GRID_REQUEST_PROGRAM_ID_BYTES; // more than a routing id holds
    ctx.program.sender = named ? node : nullptr;
    ctx.program.program_length = named ? static_cast<u8>(length) : 0;
    if (named)
        std::memcpy(ctx.program.program, id, length);
}

gridnode_t* gridrequest_set_requester(gridnode_t* sender)
{
    gridnode_t* before = ctx.requester;
    ctx.requester = sender;
    ctx.expected = 0; // each message tells its own
    return before;
}

void gridrequest_response(void* surface, const Message& response)
{
    if (surface && surface == grid.datasurface && !response.IsNull())
    {
        const u32 ref = response.GetHeader()->refNum;
        for (u64 i = 0; i < ctx.unanswered.count; ++i)
        {
            if (ctx.unanswered.data[i].ref != ref)
                continue;
            const u64 requester = ctx.unanswered.data[i].requester;
            uncount(i);
            ++ctx.stats.answered;
            // The answer lets the next of the sender's queue go.
            if (requester)
                pump(requester);
            break;
        }
    }
    gridcamera_scan_response(surface, response);
}

void gridrequest_update()
{
    forget_idle_requesters();
    ctx.linked_senders = count_linked_senders();
    if (!gridrequest_available())
        return;
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (ctx.requesters.data[i].queued > 0)
            pump(ctx.requesters.data[i].serial);
    // Oldest first, as the camera layer answers them: their own count, so
    // that no sender's requests in flight keep them waiting.
    while (ctx.held.count > 0 && ctx.held_unanswered < static_cast<u64>(GRID_REQUEST_FLUSH_LIMIT))
    {
        // Sent or not, it leaves its place: a surface that takes nothing
        // now (the camera thread gone) would hold it without end.
        send_counted(Message(ctx.held.data[0].bytes.data), ASKER_HELD, nullptr);
        drop_held(0);
    }
}

void gridrequest_reset()
{
    for (u64 i = 0; i < ctx.held.count; ++i)
        memorybuffer_release(ctx.held.data[i].bytes);
    vector_release(ctx.held);
    vector_release(ctx.unanswered);
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        memorybuffer_release(ctx.requesters.data[i].queue);
    vector_release(ctx.requesters);
    ctx.held_photos = 0;
    ctx.held_unanswered = 0;
    ctx.linked_senders = 0; // taken again on the next update
    ctx.expected = 0;
    ctx.requester = nullptr;
    ctx.program.sender = nullptr;
    ctx.program.program_length = 0;
    ctx.pumping = false;
    ctx.stats = gridrequest_stats_t{};
}

gridrequest_stats_t gridrequest_stats()
{
    gridrequest_stats_t stats = ctx.stats;
    stats.unanswered = ctx.unanswered.count;
    stats.waiting = ctx.held.count;
    stats.held_unanswered = ctx.held_unanswered;
    for (u64 i = 0; i < ctx.requesters.count; ++i)
    {
        const requester_t& entry = ctx.requesters.data[i];
        stats.queued += u64(entry.queued);
        stats.queue_bytes += entry.queue.capacity;
        ++(entry.key.program_length > 0 ? stats.programs : stats.senders);
    }
    return stats;
}

i32 gridrequest_share()
{
    return share_of(sharing_senders(nullptr, false));
}
} // namespace orvo
