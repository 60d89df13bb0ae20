// The handlers of what other nodes tell about their records: camera, photo,
// property, live-view and node updates, endpoints, node renames and
// removals, and custom text (shared options: grid_dispatch_options.cpp). A
// record is its owner's: a node takes an update of a camera, photo or node
// only from the computer that owns it, so that every node ends on the
// owner's last word (which arrives in the order the owner said it, over its
// own link); records of this computer are changed only here.
#include "orvo/grid/grid_dispatch.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_address.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_scan.h"
#include "grid_dispatch_internal.h"

namespace orvo
{
namespace griddispatch
{
namespace
{
// Bytes of a key no node knows quoted in the line that refuses it.
const u64 QUOTED_KEY_BYTES = 120;
} // namespace

bool is_home(const gridnode_t* node)
{
    return node && (node == grid.local_node || node->is_local || !node->is_remote);
}

bool may_change(gridnode_t* sender, const gridnode_t* owner, const msg_t* msg, bool quiet)
{
    if (!sender || !sender->is_remote || !is_home(owner))
        return true;
    grid.dispatch_refused = true;
    gridrefusal_log(sender, quiet ? LOGLEVEL_VERBOSE : LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                    "Ignoring %s from node %s about a record of this computer", msgfield_to_str(msg->field).str,
                    sender->header.id.str);
    return false;
}

bool is_owners_word(gridnode_t* sender, const gridnode_t* owner, const msg_t* msg)
{
    if (!may_change(sender, owner, msg))
        return false;
    // This computer and its API speak for this computer's records (and
    // those no computer owns yet); another computer for its own alone.
    const bool home = !sender || !sender->is_remote;
    if (home ? !owner || is_home(owner) : owner == sender)
        return true;
    grid.dispatch_refused = true;
    // A program's word that changes nothing is not answered true.
    if (home)
        grid.request_refused = true;
    gridrefusal_log(sender, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, "Ignoring %s from %s about a record of node %s",
                    msgfield_to_str(msg->field).str, sender ? sender->header.id.str : "(none)",
                    owner ? owner->header.id.str : "(none)");
    return false;
}

namespace
{
template <typename Source>
named_t name_node(gridnode_t* sender, const msg_t* msg, const Source& source, gridnode_t*& node, string_t* key_out,
                  bool create = true)
{
    node = nullptr;
    string_t key;
    if (!gridmsg_get(source, MSGFIELD_NODE_KEY, key))
        return NAMED_NONE;
    if (key_out)
        *key_out = key;
    // Another computer names computers by their address only: "local" and
    // "api" are this computer's own nodes, and a name, an IPv6 form or a
    // text with a zero byte names no computer at all.
    const bool remote = sender && sender->is_remote;
    if (!gridaddress_is_node_key(key, !remote))
    {
        grid.dispatch_refused = true;
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK, "Ignoring %s from node %s naming node \"%.*s\"",
                        msgfield_to_str(msg->field).str, sender ? sender->header.id.str : "(none)",
                        static_cast<int>(key.length), key.str);
        return NAMED_REFUSED;
    }
    // Its word makes no record: a computer becomes a node only by answering
    // this one (grid_network.h).
    if (remote)
    {
        node = grid_lookup_node(key);
        if (node)
            return NAMED_NODE;
        grid.dispatch_refused = true;
        return NAMED_UNKNOWN;
    }
    node = create ? grid_find_node(key) : grid_lookup_node(key);
    if (node)
        return NAMED_NODE;
    return create ? NAMED_REFUSED : NAMED_UNKNOWN;
}
} // namespace

named_t named_node(gridnode_t* sender, const msg_t* msg, gridnode_t*& node, string_t* key)
{
    return name_node(sender, msg, msg, node, key);
}

named_t named_node(gridnode_t* sender, const gridmsg_reader_t& reader, gridnode_t*& node)
{
    return name_node(sender, reader.msg, reader, node, nullptr);
}

named_t requested_node(gridnode_t* sender, const msg_t* msg, gridnode_t*& node)
{
    string_t key;
    const named_t named = name_node(sender, msg, msg, node, &key, false);
    if (named == NAMED_UNKNOWN)
        refuse_unknown(sender, msg, "node", 1, key);
    else if (named == NAMED_REFUSED)
        grid.request_refused = true; // logged where the key was refused
    return named;
}

void refuse_unknown(gridnode_t* sender, const msg_t* msg, const char* kind, u64 count, const string_t& first)
{
    if (count == 0)
        return;
    grid.request_refused = true;
    stringbuffer_t quoted;
    stringbuffer_initialise(quoted);
    if (gridrefusal_due(sender, LOGLEVEL_WARNING, LOGMODULE_APP))
        stringbuffer_append_printable(quoted, first.str, first.length, QUOTED_KEY_BYTES);
    const char* name = msgfield_to_str(msg->field).str;
    if (count == 1)
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP, "%s names a %s that no node knows: \"%s\"", name, kind,
                        quoted.str);
    else
        gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP,
                        "%s names %llu %ss that no node knows, the first: \"%s\"", name,
                        static_cast<unsigned long long>(count), kind, quoted.str);
    stringbuffer_release(quoted);
}

void refuse(gridnode_t* sender, const msg_t* msg, const char* why)
{
    grid.request_refused = true;
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_APP, "%s refused: %s", msgfield_to_str(msg->field).str, why);
}
} // namespace griddispatch

namespace
{
using griddispatch::may_change;
using griddispatch::named_node;
using griddispatch::NAMED_NODE;
using griddispatch::NAMED_NONE;
using griddispatch::NAMED_UNKNOWN;

// A computer another one names that is no node here yet: the network probes
// the endpoint named for it, and links it once it answers there.
void propose(gridnode_t* sender, const msg_t* msg, const string_t& key)
{
    string_t endpoint;
    if (gridmsg_get(msg, MSGFIELD_NODE_ENDPOINT, endpoint))
        network_propose_node(key, endpoint, sender);
}

// Whether the owner an update message names (its NodeKey, else the sender)
// is one the sender speaks for: another computer tells of its own records
// only. Checked before the record is looked up, so a refused message makes
// no record.
bool may_own(gridnode_t* sender, const gridmsg_reader_t& reader)
{
    gridnode_t* owner = nullptr;
    const griddispatch::named_t named = named_node(sender, reader, owner);
    if (named == griddispatch::NAMED_REFUSED || named == NAMED_UNKNOWN)
        return false;
    return griddispatch::is_owners_word(sender, named == NAMED_NONE ? sender : owner, reader.msg);
}

// Whether the sender is another computer that says it has a camera whose
// owner no longer holds it (grid_claim.h): a camera moved to it.
bool claims_let_go(const gridnode_t* sender, const gridcamera_t* camera)
{
    return sender && sender->is_remote && camera->node != sender && !gridcamera_is_held(camera);
}

// Whether the word says its computer has the camera: a status above Lost.
bool says_it_has(const gridmsg_reader_t& reader)
{
    string_t status;
    return gridmsg_get(reader, MSGFIELD_CAMERA_STATUS, status) &&
           gridcamera_status_from_str(status) > GRIDCAMERA_STATUS_LOST;
}

// Whether the sender's word may change the camera's record: its owner's, or
// another computer's claim the claim rule takes (grid_claim.h): the owner
// let the camera go, or the sender is the owner it was taken from while it
// was away, back and saying it has it. A camera its owner still holds, this
// computer above all, is not taken by another computer's word: the claim is
// remembered (a contest, while both say so), and a word that says the
// camera is not there withdraws its computer's claim.
bool takes_camera(gridnode_t* sender, gridcamera_t* camera, const gridmsg_reader_t& reader)
{
    if (!camera)
        return false;
    const bool claim = sender && sender->is_remote && camera->node != sender;
    if (claim && gridclaim_take(camera, sender, says_it_has(reader)))
        return true;
    // Logs and marks the refusal of a claim not taken, so that it is not
    // relayed as if it were.
    return griddispatch::is_owners_word(sender, camera->node, reader.msg) && !claim;
}

// The same for a photo, which never moves: its owner's word alone, or the
// first word of one that has no owner here yet.
bool takes_photo(gridnode_t* sender, const gridphoto_t* photo, const msg_t* msg)
{
    return photo && (!photo->node || griddispatch::is_owners_word(sender, photo->node, msg));
}

// Whether an update's Single selection names a record this node keeps: one
// known, or one made for the sender's new key within its bound
// (grid_keep.h). Any other selection makes no record.
template <typename Record>
bool keeps(gridnode_t* sender, const gridmsg_reader_t& reader, msgfield_t selection, msgfield_t key_field,
           Record* (*keep)(gridnode_t*, const string_t&))
{
    string_t kind;
    string_t key;
    return gridmsg_get(reader, selection, kind) && gridselection_from_str(kind) == GRIDSELECTION_SINGLE &&
           gridmsg_get(reader, key_field, key) && keep(sender, key);
}

bool keeps_camera(gridnode_t* sender, const gridmsg_reader_t& reader)
{
    return keeps(sender, reader, MSGFIELD_CAMERA_SELECTION, MSGFIELD_CAMERA_KEY, gridkeep_camera);
}

bool keeps_photo(gridnode_t* sender, const gridmsg_reader_t& reader)
{
    return keeps(sender, reader, MSGFIELD_PHOTO_SELECTION, MSGFIELD_PHOTO_KEY, gridkeep_photo);
}

// A camera a property or frame update's Single selection names: only a
// camera already known (update events are how records come to be known).
gridcamera_t* known_single_camera(const msg_t* msg)
{
    const bool ok = gridmsg_find_cameraselection(msg, grid.camera_selection);
    return ok && grid.camera_selection.type == GRIDSELECTION_SINGLE ? grid.camera_selection.camera : nullptr;
}
} // namespace

// The updates of cameras and photos are read in one walk of the message:
// the owner check, the selection (which makes a record for a new key) and
// the merge all take the same reader.
void gridmsg_camera_updated_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    if (!may_own(sender, reader) || !keeps_camera(sender, reader) ||
        !gridmsg_get_cameraselection(reader, grid.camera_selection) ||
        grid.camera_selection.type != GRIDSELECTION_SINGLE)
        return;
    gridcamera_t* camera = grid.camera_selection.camera;
    gridnode_t* holder = camera ? camera->node : nullptr;
    const bool held = gridcamera_is_held(camera);
    if (!takes_camera(sender, camera, reader))
        return;
    gridcamera_scan_msg(camera, sender, reader);
    // An owner back from away took it from the computer that had it
    // meanwhile, whose word still stands: a contest until one lets it go.
    gridclaim_moved(camera, holder, held);
}

void gridmsg_photo_updated_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    if (!may_own(sender, reader) || !keeps_photo(sender, reader) ||
        !gridmsg_get_photoselection(reader, grid.photo_selection) ||
        grid.photo_selection.type != GRIDSELECTION_SINGLE)
        return;
    gridphoto_t* photo = grid.photo_selection.photo;
    if (!takes_photo(sender, photo, msg))
        return;
    // What the word adds to the record is charged to its sender: a record
    // is paced by its bytes, whichever word brings them.
    const u64 before = gridkeep_photo_bytes(photo);
    gridphoto_scan_msg(photo, sender, reader);
    gridkeep_photo_merged(sender, photo, before);
}

void gridmsg_property_updated_handler(gridnode_t* sender, const msg_t* msg)
{
    // A computer a camera moved to tells its settings before the camera
    // itself (its scan merges them first): taken as its claim would be.
    gridcamera_t* camera = known_single_camera(msg);
    if (camera && (claims_let_go(sender, camera) || griddispatch::is_owners_word(sender, camera->node, msg)))
        gridproperty_scan_msg(camera, msg);
}

void gridmsg_liveview_updated_handler(gridnode_t* sender, const msg_t* msg)
{
    memory_t image = {nullptr, 0};
    if (!gridmsg_get(msg, MSGFIELD_CAMERA_LIVEVIEW_IMAGE, image))
        return;
    // Over the cap by the size its field declares: refused before anything
    // copies it, and not handed on to the API's subscribers either, whose
    // text of a frame costs far more than its bytes.
    if (grid_liveview_refuses_frame(sender, image.num_bytes))
    {
        grid.dispatch_refused = true;
        return;
    }
    gridcamera_t* camera = known_single_camera(msg);
    // The dispatch has set from_remote for a frame from another computer:
    // the store keeps it without sending it on.
    if (camera && griddispatch::is_owners_word(sender, camera->node, msg))
        grid_liveview_store(camera, static_cast<const unsigned char*>(image.data), image.num_bytes);
}

void gridmsg_node_updated_handler(gridnode_t* sender, const msg_t* msg)
{
    gridnode_t* node = nullptr;
    string_t key;
    const griddispatch::named_t named = named_node(sender, msg, node, &key);
    if (named == NAMED_NONE)
        node = sender;
    else if (named == NAMED_UNKNOWN)
        propose(sender, msg, key);
    // A node's record is its own: another computer's word of a third one is
    // not taken (the endpoint it names is proposed above, and proven there).
    if (node && griddispatch::is_owners_word(sender, node, msg))
        gridnode_scan_msg(node, sender, msg);
}

namespace
{
// A NodeEndpointMsg request adds the computer it names, as the user's Add
// does: this computer's program asks for it by its address, and another
// computer that had it added spreads its return, which brings it back here
// when it is Removed. False when another computer's request is no more than
// a word of where the node is.
bool adds_node(gridnode_t* sender, const msg_t* msg)
{
    string_t key;
    if (!gridmsg_get(msg, MSGFIELD_NODE_KEY, key))
    {
        griddispatch::refuse(sender, msg, "it has no NodeKey");
        return true;
    }
    if (!sender->is_remote)
    {
        const networkadd_t added = grid_add_node(key, sender);
        if (added == NETWORK_ADD_REFUSED)
            grid.request_refused = true; // logged by the add
        else if (added == NETWORK_ADD_UNCHANGED)
            griddispatch::refuse(sender, msg, "its node was added by hand already and is not removed");
        return true;
    }
    return gridlocal_restore_node(grid_lookup_node(key), sender);
}
} // namespace

void gridmsg_node_endpoint_handler(gridnode_t* sender, const msg_t* msg)
{
    if (msg->type == MSG_TYPE_REQUEST && adds_node(sender, msg))
        return;
    gridnode_t* node = nullptr;
    string_t key;
    const griddispatch::named_t named = named_node(sender, msg, node, &key);
    if (named == NAMED_UNKNOWN)
        propose(sender, msg, key);
    else if (named == NAMED_NODE && may_change(sender, node, msg, true))
        gridnode_scan_msg(node, sender, msg);
}

void gridmsg_remove_node_handler(gridnode_t* sender, const msg_t* msg)
{
    gridnode_t* node = nullptr;
    if (griddispatch::requested_node(sender, msg, node) != NAMED_NODE)
        return;
    // Another computer naming this one has removed it: only their link is
    // ended, here and now.
    if (sender && sender->is_remote && node == grid.local_node)
    {
        gridlocal_removed_by(sender);
        return;
    }
    if (!may_change(sender, node, msg))
        return;
    // Only another computer can be removed, and once.
    const bool home = node == grid.local_node || node->is_local || node->is_private || node->is_relay;
    if (home || node->status == GRIDNODE_STATUS_REMOVED)
    {
        griddispatch::refuse(sender, msg, home ? "its node is this computer's own" : "its node is removed already");
        return;
    }
    gridtask_remove_node(node);
}

void gridmsg_rename_node_handler(gridnode_t* sender, const msg_t* msg)
{
    // Renaming this node by its address is what other nodes do when their
    // user renames it; the API's node and the key "local" are not theirs to
    // name.
    gridnode_t* node = nullptr;
    string_t name;
    if (!gridmsg_get(msg, MSGFIELD_NODE_NAME, name) || griddispatch::requested_node(sender, msg, node) != NAMED_NODE ||
        !grid_name_accepted(GRIDNAME_NODE, name))
        return;
    // This node is renamed by whoever asks; the API asks another node as the
    // window does. Another computer's word on a third one is not this node's
    // to pass on: it asks that node itself.
    if (node == grid.local_node || !grid.from_remote)
        grid_rename_node(node, name);
}

void gridmsg_relay_custom_text_handler(gridnode_t* sender, const msg_t* msg)
{
    string_t text;
    if (gridmsg_get(msg, MSGFIELD_CUSTOM_TEXT, text) && !gridtask_relay_custom_text(text))
        griddispatch::refuse(sender, msg, "the texts waiting to go to the other computers fill their line");
}
} // namespace orvo
