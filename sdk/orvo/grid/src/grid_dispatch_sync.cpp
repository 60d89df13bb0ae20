// Pings and synchronisation between nodes: the ping handler and its reply,
// the synchronise request's answer (this node's state as nested update
// messages) and the merging of an answer, one nested message at a time.
#include "orvo/grid/grid_dispatch.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

#include <string_view>
#include <unordered_set>

namespace orvo
{
namespace
{
bool add_state(bool sync_local)
{
    const u32 all = 0xFFFFFFFFu;
    if (sync_local)
    {
        const gridnode_t* local = grid.local_node;
        if (!local)
            return true;
        for (u64 i = 0; i < local->cameras.count; ++i)
            if (!gridmsg_camera_updated_event(local->cameras.data[i]))
                return false;
        // Not the photos Deleted here: the asker shows Deleted what it knew
        // and the answer no longer names, and the answer of a computer that
        // shot and deleted for a day would otherwise pass what a link takes
        // (NETWORK_MAX_MESSAGE_BYTES), so that it could never be linked anew.
        for (u64 i = 0; i < local->photos.count; ++i)
            if (local->photos.data[i]->location != GRIDPHOTO_LOCATION_DELETED &&
                !gridmsg_photo_updated_event(local->photos.data[i]))
                return false;
        for (u64 i = 0; i < local->cameras.count; ++i)
            if (local->cameras.data[i]->status != GRIDCAMERA_STATUS_ABSENT &&
                !gridmsg_property_updated_event(local->cameras.data[i], all))
                return false;
        return true;
    }
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        if (grid_get_camera(i)->status != GRIDCAMERA_STATUS_ABSENT && !gridmsg_camera_updated_event(grid_get_camera(i)))
            return false;
    for (u64 i = 0; i < grid_num_photos(); ++i)
        if (!gridmsg_photo_updated_event(grid_get_photo(i)))
            return false;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        if (grid_get_camera(i)->status != GRIDCAMERA_STATUS_ABSENT &&
            !gridmsg_property_updated_event(grid_get_camera(i), all))
            return false;
    return true;
}

bool add_response(const gridnode_t* asker, bool sync_local)
{
    if (!gridmsg_add(MSGFIELD_RESULT, true) || !gridmsg_add(MSGFIELD_NODE_SYNC_VERSION, asker->num_connects))
        return false;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (!node->is_private && node->status != GRIDNODE_STATUS_REMOVED && !gridmsg_node_endpoint_event(node))
            return false;
    }
    if (!gridmsg_node_updated_event(grid.local_node))
        return false;
    if (grid.local_node->is_master && !gridmsg_set_options_request(&grid.options))
        return false;
    return add_state(sync_local);
}

// The camera and photo keys a whole answer names, looked up by hash: an
// answer may name tens of thousands, and each of the node's records is
// looked for among them.
typedef std::unordered_set<std::string_view> named_keys_t;

std::string_view view_of(const string_t& text)
{
    return std::string_view(text.str, text.length);
}

// Whether a node's whole answer names the camera.
bool names(const named_keys_t& named, const gridcamera_t* camera)
{
    return named.count(view_of(camera->header.id)) > 0;
}

// The cameras the node owns here, present, that its answer did not name:
// Lost, told to the observers and to the API's subscribers (the answer
// itself is no event they hear). The other nodes learn it from the node.
// One shown Lost only while its link was down is Lost by the node's word now.
void lose_unnamed_cameras(gridnode_t* owner, const named_keys_t& named)
{
    vector_t<gridcamera_t*> lost;
    vector_initialise(lost, 0, false);
    for (u64 i = 0; i < owner->cameras.count; ++i)
    {
        gridcamera_t* camera = owner->cameras.data[i];
        if (names(named, camera))
            continue;
        camera->lost_with_link = false;
        if (gridcamera_is_present(camera))
            vector_insert(lost, camera);
    }
    for (u64 i = 0; i < lost.count; ++i)
    {
        gridcamera_t* camera = lost.data[i];
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Camera no longer on node %s: %s", owner->header.id.str,
                   camera->header.id.str);
        camera->status = GRIDCAMERA_STATUS_LOST;
        camera->lost_with_link = false; // its computer's own word now
        gridtask_camera_updated(camera);
        if (gridnode_t* relay = grid.relay_node)
            gridnode_send(relay, gridmsg_camera_updated_event(camera));
    }
    vector_release(lost);
}

// The photos the node owns here that its whole answer did not name: a
// process started anew knows only what its answer names, so the others
// are gone from it (its rename, delete or transfer of them would find no
// record). They are shown Deleted, told to the observers and the relay
// node, and requests for them are refused here (grid_reaches); one line
// for the lot. Its later word on one of them (named again) holds.
void lose_unnamed_photos(gridnode_t* owner, const named_keys_t& named)
{
    vector_t<gridphoto_t*> gone;
    vector_initialise(gone, 0, false);
    for (u64 i = 0; i < owner->photos.count; ++i)
    {
        gridphoto_t* photo = owner->photos.data[i];
        if (photo->location != GRIDPHOTO_LOCATION_DELETED && !named.count(view_of(photo->header.id)))
            vector_insert(gone, photo);
    }
    if (gone.count > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK,
                   "Photos no longer on node %s: %llu, the first %s: shown Deleted", owner->header.id.str,
                   static_cast<unsigned long long>(gone.count), gone.data[0]->header.id.str);
    for (u64 i = 0; i < gone.count; ++i)
    {
        gridphoto_t* photo = gone.data[i];
        photo->location = GRIDPHOTO_LOCATION_DELETED;
        gridtask_photo_updated(photo);
        if (gridnode_t* relay = grid.relay_node)
            gridnode_send(relay, gridmsg_photo_updated_event(photo));
    }
    vector_release(gone);
}

// The claims the node made on cameras of other owners (grid_claim.h), and
// the cameras taken from it while it was away, that its whole answer no
// longer names: it has not got them any more.
void withdraw_unnamed_claims(gridnode_t* claimant, const named_keys_t& named)
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        if ((camera->claimants.count > 0 || camera->taken_from == claimant) && !names(named, camera))
            gridclaim_withdraw(camera, claimant);
    }
}

// A nested message that lies whole inside its field and is one a
// synchronise response carries: the field holds a message of the same id,
// with the marker and at least the size it claims.
const msg_t* synchronise_content(const msgdata_t* field)
{
    if (field->field < 0 || field->field >= MSGFIELD_COUNT || msgfield_get_type(field->field) != MSGDATA_TYPE_MSG ||
        field->num_bytes < sizeof(msg_t))
        return nullptr;
    const msg_t* nested = reinterpret_cast<const msg_t*>(msgdata_payload(field));
    if (nested->marker != ORVO_MSG_MARKER || nested->num_bytes < sizeof(msg_t) || field->num_bytes < nested->num_bytes)
        return nullptr;
    if (nested->field != field->field || !gridmsg_is_synchronise_content(nested->field))
        return nullptr;
    return nested;
}

// The answer to a synchronise request: this node's state, with the
// asker's link number raised. False when no answer could be built (logged).
bool answer_synchronise(gridnode_t* asker, bool sync_local, u32 reference)
{
    // A node asks for this node's state when it has linked to it anew: a
    // new process (its chunk requests died with the old one) or a link it
    // dropped (answers may have been lost with it). What it was asked, or
    // was reading here, starts again.
    if (asker->is_remote && grid.hooks.transfer_reset)
        grid.hooks.transfer_reset(asker);
    ++asker->num_connects;
    if (asker->is_remote)
        countdown_start(asker->sync_answered, grid_status_period(), TIMEUNIT_TICKS);
    msg_t* response = gridmsg_synchronise_response(asker, sync_local, reference);
    if (!response)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to build synchronise response for node: %s",
                   asker->header.id.str);
        return false;
    }
    gridnode_send(asker, response);
    return true;
}
} // namespace

bool gridmsg_is_synchronise_content(i32 id)
{
    switch (id)
    {
    case MSGFIELD_NODE_ENDPOINT_MSG:
    case MSGFIELD_NODE_UPDATED_MSG:
    case MSGFIELD_SET_OPTIONS_MSG:
    case MSGFIELD_CAMERA_UPDATED_MSG:
    case MSGFIELD_PHOTO_UPDATED_MSG:
    case MSGFIELD_PROPERTY_UPDATED_MSG: return true;
    default: return false;
    }
}

// --- replies -------------------------------------------------------------------------------------------------

msg_t* gridmsg_ping_response(u64 timestamp, const gridnode_t* asker, u32 reference)
{
    if (!gridmsg_begin(MSGFIELD_NETWORK_PING_MSG))
        return nullptr;
    const bool ok = gridmsg_add(MSGFIELD_RESULT, true) &&
                    gridmsg_add(MSGFIELD_NETWORK_TIMESTAMP, static_cast<unsigned long long>(timestamp)) &&
                    (!asker || gridmsg_add(MSGFIELD_NODE_SYNC_VERSION, asker->num_connects)) &&
                    gridmsg_add(MSGFIELD_NODE_LINK_ID, static_cast<unsigned long long>(asker ? asker->pair.own : 0));
    if (!ok)
        gridmsg_fail();
    msg_t* msg = gridmsg_finish(MSG_TYPE_RESPONSE, MSG_FLAG_QUIET);
    if (msg)
        msg->ref_num = reference;
    return msg;
}

msg_t* gridmsg_synchronise_response(const gridnode_t* asker, bool sync_local, u32 reference)
{
    if (!asker || !grid.local_node || !gridmsg_begin(MSGFIELD_SYNCHRONISE_MSG))
        return nullptr;
    if (!add_response(asker, sync_local))
        gridmsg_fail();
    msg_t* msg = gridmsg_finish(MSG_TYPE_RESPONSE, 0);
    if (msg)
        msg->ref_num = reference;
    return msg;
}

// --- handlers ---------------------------------------------------------------------------------------------------

void gridmsg_ping_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    u64 timestamp = 0;
    if (!gridmsg_get(reader, MSGFIELD_NETWORK_TIMESTAMP, timestamp))
    {
        // Sparingly: a peer may send such pings every tick. A program's is
        // answered false: no reply is published for it.
        gridrefusal_log(sender, LOGLEVEL_ERROR, LOGMODULE_APP, "Ping does not contain timestamp");
        grid.request_refused = true;
        return;
    }
    if (msg->type == MSG_TYPE_RESPONSE)
    {
        // Wraps like the counter it is; a clock set back gives a large
        // figure for one ping rather than a negative one.
        const u64 elapsed = static_cast<u64>(time_get_wallclock()) - timestamp;
        if (sender)
        {
            sender->ping_ms = static_cast<i32>(static_cast<u32>((elapsed >> 3) / 125));
            sender->answered_ping_sent = static_cast<i64>(timestamp);
        }
    }
    else if (sender && sender->send)
    {
        msg_t* response = gridmsg_ping_response(timestamp, sender, msg->ref_num);
        u64 link = 0;
        if (response)
        {
            gridnode_send(sender, response);
            if (gridmsg_get_link_id(msg, link))
                gridnode_answered_link(sender, link);
        }
        else
            grid.request_refused = true; // no reply: a program's ping is answered false
    }
    // A new version asks for the sender's state: once for each link at
    // once, and again on the same link only after a wait that doubles each
    // time, so that a peer telling a new one every ping cannot make this
    // node ask without end (grid_keep.h).
    i32 version = 0;
    if (sender && gridmsg_get(reader, MSGFIELD_NODE_SYNC_VERSION, version) && version != sender->sync_version &&
        !sender->is_syncing && gridkeep_may_ask_again(sender))
        gridnode_check_sync(sender, version);
}

void gridmsg_synchronise_handler(gridnode_t* sender, const msg_t* msg)
{
    if (!sender)
        return;
    if (msg->type == MSG_TYPE_REQUEST)
    {
        bool sync_local = false;
        gridmsg_get(msg, MSGFIELD_NODE_SYNC_LOCAL, sync_local);
        // An answer is this node's whole state, megabytes with many photos,
        // and a computer asks once for each new link: one that asks again
        // within a status period (from any of its connections) waits for
        // the period's end, its latest request answered then.
        if (sender->is_remote && !countdown_expired(sender->sync_answered))
        {
            sender->sync_waiting = true;
            sender->sync_waiting_local = sync_local;
            sender->sync_waiting_ref = msg->ref_num;
            sender->sync_waiting_connects = sender->num_connects;
            gridrefusal_log(sender, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK,
                            "Synchronise request of node %s waits: it was answered less than a status period ago",
                            sender->header.id.str);
            return;
        }
        sender->sync_waiting = false;
        // Nothing is published when no answer was built: a program's request is answered false.
        if (!answer_synchronise(sender, sync_local, msg->ref_num))
            grid.request_refused = true;
        return;
    }
    i32 version = 0;
    const bool version_told = gridmsg_get(msg, MSGFIELD_NODE_SYNC_VERSION, version);
    // The answer to this node's own request is all the sender has: the
    // first of a link is taken whole, whatever pace its records' rooms
    // allow; one asked again on the same link counts against them
    // (grid_keep.h).
    const bool whole = sender->is_syncing && version_told && gridkeep_answer_comes(sender);
    if (version_told)
    {
        grid.dirty = true;
        sender->is_syncing = false;
        sender->sync_version = version;
    }
    // Only the updates an answer is made of are taken, and only from an
    // answer that is not itself nested: what other message could come
    // inside would be an operation no user asked for, or nest without end.
    if (grid.dispatch_depth > 1)
        return;
    named_keys_t named;
    named_keys_t named_photos;
    // The cameras' counts once for the whole answer, not once a camera.
    ++grid.recount_held;
    for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
    {
        const msg_t* nested = synchronise_content(field);
        if (!nested)
            continue;
        string_t key;
        if (nested->field == MSGFIELD_CAMERA_UPDATED_MSG && gridmsg_get(nested, MSGFIELD_CAMERA_KEY, key))
            named.insert(view_of(key));
        else if (nested->field == MSGFIELD_PHOTO_UPDATED_MSG && gridmsg_get(nested, MSGFIELD_PHOTO_KEY, key))
            named_photos.insert(view_of(key));
        const bool before = gridkeep_set_answer(whole);
        gridmsg_handle(sender, nested);
        gridkeep_set_answer(before);
    }
    // Another computer answers with every camera and photo it has: one it
    // had before and does not name has left it (a process started anew
    // without it).
    if (sender->is_remote && version_told)
    {
        lose_unnamed_cameras(sender, named);
        withdraw_unnamed_claims(sender, named);
        lose_unnamed_photos(sender, named_photos);
    }
    --grid.recount_held;
    grid_recount_cameras();
}
void gridmsg_answer_waiting_synchronises()
{
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (!node || !node->sync_waiting || !countdown_expired(node->sync_answered))
            continue;
        node->sync_waiting = false;
        // Linked anew since it asked: it asks anew on that link.
        if (node->is_remote && node->send && node->num_connects == node->sync_waiting_connects)
            answer_synchronise(node, node->sync_waiting_local, node->sync_waiting_ref);
    }
}
} // namespace orvo
