// Camera requests through the grid's data surface, and the bound on what
// waits for the camera layer: what each request is (a shot, slow work,
// other work, a word with a place of its own), the count of the requests
// sent and not yet answered, and the places where options and names wait
// as the latest. The senders' records, their queues and the slow work
// waiting for a camera are grid_request_senders.cpp.
#include "orvo/grid/grid_request.h"

#include "grid_request_internal.h"
#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace gridrequest
{
ctx_t ctx;
} // namespace gridrequest

using namespace gridrequest;

namespace
{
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

struct held_ctx_t
{
    vector_t<held_t> places;
    u64 photos;
    u64 unanswered;
};

held_ctx_t held;

// The requests without arguments, built as the others are.
class PlainBuilder : public CameraMessageBuilder
{
public:
    using CameraMessageBuilder::CameraMessageBuilder;
    Message Make(i32 type) { return Begin(type) ? End() : Message(); }
};

work_t work_of(i32 type)
{
    switch (type)
    {
    case CameraRequest::TakePhoto:
    case CameraRequest::Reshoot:
    case CameraRequest::SetShutterButton:
        return WORK_FIRE;
    case CameraRequest::Autofocus:
    case CameraRequest::EnableLiveview:
    case CameraRequest::LiveviewZoom:
    case CameraRequest::LiveviewFocus:
    case CameraRequest::EnableDof:
    case CameraRequest::EnableVideo:
    case CameraRequest::Download:
        return WORK_SLOW;
    default:
        return WORK_OTHER;
    }
}

// The place a request waits in, when it has one.
bool place_of(const Message& message, i32 type, heldkind_t& kind, i64& key, i32& id)
{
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
    for (u64 i = 0; i < held.places.count; ++i)
    {
        held_t& entry = held.places.data[i];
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
    if (kind == HELD_PHOTO_NAME && held.photos >= GRID_REQUEST_HELD_PHOTOS)
        return false;
    held_t entry{kind, key, id, {}};
    memorybuffer_initialise(entry.bytes);
    if (!memorybuffer_set(entry.bytes, message.GetData(), message.GetNumBytes()) || !vector_insert(held.places, entry))
    {
        memorybuffer_release(entry.bytes);
        return false;
    }
    if (kind == HELD_PHOTO_NAME)
        ++held.photos;
    ++ctx.stats.held;
    return true;
}

void drop_held(u64 index)
{
    if (held.places.data[index].kind == HELD_PHOTO_NAME)
        --held.photos;
    memorybuffer_release(held.places.data[index].bytes);
    vector_remove(held.places, index);
}

// The count of a request ends: its answer came, or it was never sent. Slow
// work of a sender charges it the time it held its camera.
void uncount(u64 index, bool answered)
{
    const unanswered_t entry = ctx.unanswered.data[index];
    vector_remove(ctx.unanswered, index);
    if (entry.work != WORK_OTHER)
        mark_slow(entry.target, -1);
    if (entry.asker == ASKER_HELD)
    {
        --held.unanswered;
        return;
    }
    if (entry.asker != ASKER_SENDER)
        return;
    if (entry.work == WORK_OTHER)
        --ctx.other_unanswered;
    sender_t* sender = sender_by_serial(entry.sender);
    if (!sender)
        return;
    if (entry.work == WORK_OTHER)
        --sender->other_unanswered;
    else if (entry.work == WORK_FIRE)
        --sender->fires_unanswered;
    else
    {
        --sender->slow_unanswered;
        if (answered)
            charge(*sender, time_get_ticks() - entry.sent_at);
    }
}

// One line a sender and status period (grid_refusal.h): the node's, for
// all the programs of the API together, so that a program opening
// connection after connection does not grow the log by a line each.
void refuse(const gridsender_t& key, const sender_t* sender, const Message& message, const char* why)
{
    ++ctx.stats.refused;
    grid.request_refused = true;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    if (!key.node)
        return;
    const char* name = key.node->header.id.str ? key.node->header.id.str : "?";
    gridrefusal_log(key.node, LOGLEVEL_WARNING, LOGMODULE_APP,
                    "Camera request %s of %s%s refused: %s (%llu bytes of its requests wait, its share %llu; %d "
                    "shots unanswered)",
                    CameraRequest::GetCStr(type_of(message)), name, gridsender_is_program(key) ? "'s program" : "",
                    why, static_cast<unsigned long long>(sender ? sender->waiting_bytes : 0),
                    static_cast<unsigned long long>(share_of(sender, key)), sender ? sender->fires_unanswered : 0);
}

// The local cameras of the data surface, at least one.
i32 local_cameras()
{
    const i32 count = grid.datasurface ? static_cast<i32>(grid.datasurface->GetCameras().count) : 0;
    return count > 0 ? count : 1;
}

// A shot goes at once; a sender with more of them unanswered than its
// cameras can take is refused.
bool send_fire(const gridsender_t& key, sender_t& sender, const Message& message, const target_t& target)
{
    i32 limit = GRID_REQUEST_FIRES_PER_CAMERA * local_cameras();
    if (limit < GRID_REQUEST_FIRES_FLOOR)
        limit = GRID_REQUEST_FIRES_FLOOR;
    if (sender.fires_unanswered >= limit)
    {
        refuse(key, &sender, message, "more shots wait for its cameras than they can take");
        return false;
    }
    const u64 serial = sender.serial;
    promote(serial, target);
    sender_t* again = sender_by_serial(serial);
    if (!again)
        return false;
    ++ctx.stats.fires;
    if (ctx.other_unanswered > 0 && u64(ctx.other_unanswered) > ctx.stats.most_others_ahead)
        ctx.stats.most_others_ahead = u64(ctx.other_unanswered);
    return send_counted(message, ASKER_SENDER, WORK_FIRE, again, target);
}

// Slow work goes to a camera holding none, and waits for one that is.
bool send_slow(const gridsender_t& key, sender_t& sender, const Message& message, const target_t& target, i32 type)
{
    const u64 serial = sender.serial;
    if (slow_free(target))
    {
        promote(serial, target);
        sender_t* again = sender_by_serial(serial);
        return again && send_counted(message, ASKER_SENDER, WORK_SLOW, again, target);
    }
    if (!admit(sender, cost_of(message)))
    {
        refuse(key, &sender, message, "its share of what waits for the camera layer is taken");
        return false;
    }
    if (wait_slow(sender, message, target, type))
        return true;
    refuse(key, &sender, message, "it could not be kept");
    return false;
}

// Other work goes within the window, behind nothing of its sender's; the
// rest waits in its queue. A message is judged once, whole, by what of it
// would wait: taken whole or refused whole.
bool send_other(const gridsender_t& key, sender_t& sender, const Message& message, const target_t& target, i32 type)
{
    if (sender.decided_message != grid.dispatch_count || grid.dispatch_depth == 0)
    {
        sender.decided_message = grid.dispatch_count;
        const u64 asks = ctx.expected > 0 && ctx.expected_message == grid.dispatch_count ? ctx.expected : 1;
        const u64 free = sender.head >= sender.queue.count && ctx.other_unanswered < GRID_REQUEST_WINDOW
                             ? u64(GRID_REQUEST_WINDOW - ctx.other_unanswered)
                             : 0;
        sender.admitted = asks <= free || admit(sender, (asks - free) * cost_of(message));
    }
    if (!sender.admitted)
    {
        refuse(key, &sender, message, "its share of what waits for the camera layer is taken");
        return false;
    }
    if (sender.head >= sender.queue.count && ctx.other_unanswered < GRID_REQUEST_WINDOW)
        return send_counted(message, ASKER_SENDER, WORK_OTHER, &sender, target);
    if (enqueue(sender, message, target, type))
        return true;
    refuse(key, &sender, message, "it could not be kept");
    return false;
}
} // namespace

namespace gridrequest
{
i32 type_of(const Message& message)
{
    i32 type = -1;
    camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
    return type;
}

bool target_of(const Message& message, target_t& target)
{
    target = target_t{-1, CAMERAID_NONE, false, -1};
    bool all = false;
    target.all = camerarequest_get_bool(message, CAMERAFIELD_ALL_CAMERAS, all) && all;
    cameraid_t camera{CAMERAID_NONE, 0};
    if (!target.all && camerarequest_get_camera(message, camera) && camera.id != CAMERAID_NONE)
    {
        target.camera = camera.index;
        target.camera_id = camera.id;
    }
    camerarequest_get_photo(message, target.photo);
    // A request that names a photo alone (a download) holds the camera
    // that took it.
    if (!target.all && target.camera < 0 && target.photo >= 0 && grid.datasurface)
    {
        const vector_t<photo_t>& photos = grid.datasurface->GetPhotos();
        if (u64(target.photo) < photos.count && photos.data[target.photo].index == target.photo &&
            photos.data[target.photo].owner.id != CAMERAID_NONE)
        {
            target.camera = photos.data[target.photo].owner.index;
            target.camera_id = photos.data[target.photo].owner.id;
        }
    }
    return target.all || target.camera >= 0;
}

bool overlap(const target_t& a, const target_t& b)
{
    if (a.all || b.all)
        return (a.all || a.camera >= 0) && (b.all || b.camera >= 0);
    return a.camera >= 0 && a.camera == b.camera && a.camera_id == b.camera_id;
}

// The count is made before the send, whose answer may come back at once
// from a processor on this thread's own queue.
bool send_counted(Message message, asker_t asker, work_t work, sender_t* sender, const target_t& target)
{
    const u16 destination = grid.datasurface->GetProcessorLocation();
    const u32 ref = static_cast<u32>(grid.datasurface->GetContext(destination).lastRefNum + 1);
    const u64 ahead = ctx.unanswered.count;
    const unanswered_t entry{ref, asker, work, sender ? sender->serial : 0, target, time_get_ticks()};
    if (!vector_insert(ctx.unanswered, entry))
        return false; // logged by the vector; nothing sent that could not be counted
    if (asker == ASKER_HELD)
        ++held.unanswered;
    if (work != WORK_OTHER)
        mark_slow(target, 1);
    if (asker == ASKER_SENDER)
    {
        if (work == WORK_OTHER)
        {
            ++ctx.other_unanswered;
            ++sender->other_unanswered;
        }
        else if (work == WORK_FIRE)
            ++sender->fires_unanswered;
        else
            ++sender->slow_unanswered;
    }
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
            uncount(i, false);
            break;
        }
    return false;
}
} // namespace gridrequest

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
    const gridsender_t key = gridsender_current();
    const i32 type = type_of(message);
    target_t target;
    target_of(message, target);
    heldkind_t kind = HELD_OPTIONS;
    i64 place = 0;
    i32 id = 0;
    const bool placed = place_of(message, type, kind, place, id);
    held_t* waiting = placed ? find_held(kind, place, id) : nullptr;
    // The window's own requests are the user's, one at a time: never held,
    // nor behind another sender's word, which this one replaces.
    if (gridsender_is_own(key))
    {
        if (waiting)
            drop_held(static_cast<u64>(waiting - held.places.data));
        return send_counted(message, ASKER_WINDOW, work_of(type), nullptr, target);
    }
    // A word for a record whose earlier one waits goes behind it, or the
    // earlier one would undo it.
    if (waiting)
        return hold(message, kind, place, id);
    sender_t* sender = find_sender(key, true);
    if (!sender)
    {
        refuse(key, nullptr, message, "no record could be kept for its sender");
        return false;
    }
    const work_t work = work_of(type);
    if (work == WORK_FIRE)
        return send_fire(key, *sender, message, target);
    if (work == WORK_SLOW && (target.all || target.camera >= 0))
        return send_slow(key, *sender, message, target, type);
    // A word with a place that would wait waits there, where a later word
    // of the window replaces it rather than being undone by it.
    if (placed && (sender->head < sender->queue.count || ctx.other_unanswered >= GRID_REQUEST_WINDOW))
    {
        if (hold(message, kind, place, id))
            return true;
        refuse(key, sender, message, "its place could not be kept");
        return false;
    }
    return send_other(key, *sender, message, target, type);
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
    ctx.expected_message = grid.dispatch_count;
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
            const work_t work = ctx.unanswered.data[i].work;
            const asker_t asker = ctx.unanswered.data[i].asker;
            uncount(i, true);
            ++ctx.stats.answered;
            // The answer lets the next go: in turn, or to the camera it freed.
            if (asker == ASKER_SENDER && work == WORK_OTHER)
                pump_others();
            else if (work != WORK_OTHER)
                pump_slow();
            break;
        }
    }
    gridcamera_scan_response(surface, response);
}

void gridrequest_update()
{
    forget_idle();
    if (!gridrequest_available())
        return;
    pump_slow();
    pump_others();
    // Oldest first, as the camera layer answers them: their own count, so
    // that no sender's requests in flight keep them waiting.
    while (held.places.count > 0 && held.unanswered < static_cast<u64>(GRID_REQUEST_FLUSH_LIMIT))
    {
        // Sent or not, it leaves its place: a surface that takes nothing
        // now (the camera thread gone) would hold it without end.
        const Message message(held.places.data[0].bytes.data);
        target_t target;
        target_of(message, target);
        send_counted(message, ASKER_HELD, WORK_OTHER, nullptr, target);
        drop_held(0);
    }
}

u64 gridrequest_share(const gridsender_t& sender)
{
    return share_of(find_sender(sender, false), sender);
}

u64 gridrequest_waiting_bytes(const gridsender_t& sender)
{
    const sender_t* record = find_sender(sender, false);
    return record ? record->waiting_bytes : 0;
}

void gridrequest_set_room(u64 bytes)
{
    ctx.room = bytes;
}

void gridrequest_reset()
{
    for (u64 i = 0; i < held.places.count; ++i)
        memorybuffer_release(held.places.data[i].bytes);
    vector_release(held.places);
    held.photos = 0;
    held.unanswered = 0;
    vector_release(ctx.unanswered);
    reset_senders();
    ctx.other_unanswered = 0;
    ctx.expected = 0;
    ctx.pumping = false;
    ctx.stats = gridrequest_stats_t{};
}

gridrequest_stats_t gridrequest_stats()
{
    gridrequest_stats_t stats = ctx.stats;
    stats.unanswered = ctx.unanswered.count;
    stats.waiting = held.places.count;
    stats.held_unanswered = held.unanswered;
    stats.queue_bytes = ctx.room_taken;
    stats.slow_waiting = ctx.slow.count;
    for (u64 i = 0; i < ctx.senders.count; ++i)
    {
        const sender_t& entry = ctx.senders.data[i];
        stats.queued += entry.queue.count - entry.head;
        ++(gridsender_is_program(entry.key) ? stats.programs : stats.senders);
    }
    return stats;
}
} // namespace orvo
