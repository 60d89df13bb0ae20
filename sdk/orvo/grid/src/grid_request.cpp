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
    gridnode_t* sender; // compared, never read: null but for ASKER_SENDER
};

// A computer or program with requests unanswered, or refused lately.
struct requester_t
{
    gridnode_t* sender; // compared, and read only while its message is handled
    i32 unanswered;
    u64 decided_message; // grid.dispatch_count of the message last admitted or not
    bool admitted;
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

requester_t* find_requester(gridnode_t* sender, bool create)
{
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (ctx.requesters.data[i].sender == sender)
            return &ctx.requesters.data[i];
    if (!create)
        return nullptr;
    const requester_t entry{sender, 0, 0, false};
    if (!vector_insert(ctx.requesters, entry))
        return nullptr;
    return &ctx.requesters.data[ctx.requesters.count - 1];
}

// A requester with nothing unanswered is forgotten (its refusals' lines are
// counted on its node record).
void forget_idle_requesters()
{
    for (u64 i = ctx.requesters.count; i-- > 0;)
    {
        const requester_t& entry = ctx.requesters.data[i];
        if (entry.unanswered <= 0 && entry.decided_message != grid.dispatch_count)
            vector_remove(ctx.requesters, i);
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
    else if (requester_t* requester = entry.sender ? find_requester(entry.sender, false) : nullptr)
        --requester->unanswered;
}

// Sends and counts; the count is made before the send, whose answer may
// come back at once from a processor on this thread's own queue.
bool send_counted(Message message, asker_t asker, gridnode_t* sender)
{
    const u16 destination = grid.datasurface->GetProcessorLocation();
    const u32 ref = static_cast<u32>(grid.datasurface->GetContext(destination).lastRefNum + 1);
    requester_t* requester = asker == ASKER_SENDER ? find_requester(sender, true) : nullptr;
    if (!vector_insert(ctx.unanswered, unanswered_t{ref, asker, asker == ASKER_SENDER ? sender : nullptr}))
        return false; // logged by the vector; nothing sent that could not be counted
    if (requester)
        ++requester->unanswered;
    if (asker == ASKER_HELD)
        ++ctx.held_unanswered;
    if (grid.datasurface->SendRequest(message, destination))
    {
        ++ctx.stats.sent;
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

// The senders with requests unanswered now.
i32 active_senders()
{
    i32 count = 0;
    for (u64 i = 0; i < ctx.requesters.count; ++i)
        if (ctx.requesters.data[i].unanswered > 0)
            ++count;
    return count;
}

// The senders that may ask: linked computers and the API's node, and any
// other with requests unanswered (one whose link went since), the asking one
// counted.
i32 sharing_senders(const requester_t* asking)
{
    i32 count = ctx.linked_senders;
    const i32 active = active_senders() + (asking && asking->unanswered <= 0 ? 1 : 0);
    return count > active ? count : active;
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

// One line a sender and status period (grid_refusal.h).
void refuse(requester_t* requester, const Message& message)
{
    ++ctx.stats.refused;
    grid.request_refused = true;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    if (!requester || !requester->sender)
        return;
    i32 type = -1;
    camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
    gridnode_t* sender = requester->sender;
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP,
                    "Camera request %s of %s refused: %d of its requests wait for the camera layer (its share %d, %llu "
                    "in all)",
                    CameraRequest::GetCStr(type), sender->header.id.str ? sender->header.id.str : "?",
                    requester->unanswered, share_of(sharing_senders(requester)),
                    static_cast<unsigned long long>(ctx.unanswered.count));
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
    requester_t* requester = find_requester(sender, true);
    if (!requester)
        return false;
    // Decided once a message, by the sender's own count against its share
    // alone: a selection of many cameras or photos is taken whole or not at
    // all, and counts for each of them.
    if (requester->decided_message != grid.dispatch_count || grid.dispatch_depth == 0)
    {
        requester->decided_message = grid.dispatch_count;
        const u64 asks = ctx.expected > 0 ? ctx.expected : 1;
        requester->admitted = requester->unanswered <= 0 ||
                              u64(requester->unanswered) + asks <= u64(share_of(sharing_senders(requester)));
    }
    if (requester->admitted)
        return send_counted(message, ASKER_SENDER, sender);
    if (placed && hold(message, kind, key, id))
        return true;
    refuse(requester, message);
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
            uncount(i);
            ++ctx.stats.answered;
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
    vector_release(ctx.requesters);
    ctx.held_photos = 0;
    ctx.held_unanswered = 0;
    ctx.linked_senders = 0; // taken again on the next update
    ctx.expected = 0;
    ctx.requester = nullptr;
    ctx.stats = gridrequest_stats_t{};
}

gridrequest_stats_t gridrequest_stats()
{
    gridrequest_stats_t stats = ctx.stats;
    stats.unanswered = ctx.unanswered.count;
    stats.waiting = ctx.held.count;
    stats.held_unanswered = ctx.held_unanswered;
    return stats;
}

i32 gridrequest_share()
{
    return share_of(sharing_senders(nullptr));
}
} // namespace orvo
