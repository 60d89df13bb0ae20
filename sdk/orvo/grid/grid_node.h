// gridnode_t: the replicated record of one computer of the grid, keyed by its
// IP address ("local" for this computer, "api" for the external interface).
// It holds a counted reference on each camera and photo it owns, the state
// of the link to the computer (grid_link.h) and the callbacks the transport
// attaches. Only the interface thread touches it.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_enums.h"

namespace orvo
{
struct gridnode_t;
struct gridcamera_t;
struct gridphoto_t;
struct gridjudged_t;

// Hands one message to the node's transport, which copies or sends the
// bytes before returning (the grid reuses its builder at once).
typedef void (*gridnode_send_t)(gridnode_t* node, const msg_t* msg);
// Closes the node's transport.
typedef void (*gridnode_disconnect_t)(gridnode_t* node);

extern const char* const GRIDNODE_LOCAL_KEY; // "local"
extern const char* const GRIDNODE_API_KEY;   // "api"

struct gridnode_t
{
    object_t header; // id: the node key
    gridnode_status_t status;
    bool is_local;
    bool is_master;
    bool is_remote; // reached over a network link
    bool is_private; // never announced to other nodes
    bool is_relay;   // receives every event of every other node
    bool is_manual;  // added by address
    bool is_liveview_consumer;
    bool is_logging; // connection attempts and drops are logged
    bool is_syncing; // a synchronise request is outstanding
    // The link went down since the grid last judged the node's cameras:
    // they turn Lost even when the link was made again meanwhile
    // (grid_lose_unlinked_cameras).
    bool link_dropped;
    i32 next_msg_id; // reference number of the next request or event sent; 1
    // The reference number the current link gave first: only an answer to
    // what this link asked (a number from here to next_msg_id) proves it.
    i32 link_first_ref;
    u32 link_proof_ref; // a probe's ping the link grew out of: its answer proves the link too; 0 none
    // This computer's number for its current link to the node, told in every
    // ping on it (NodeLinkId): a later link always has a larger number, so the
    // node tells a new link of this computer's from frames of an old one.
    u64 link_id;
    // The node's number for the link it last answered this computer's link
    // with; 0 none yet. A ping of it with a larger number comes from a link it
    // made since: it has given up the one this computer holds.
    u64 peer_link_id;
    // The node's pings carry link numbers (a program of this version): a link
    // to it that this computer gives up is made again at once, the new number
    // telling the node, rather than kept quiet until the node's own silence
    // rule has declared it (gridnode_give_up); and its link is Ready only once
    // it runs both ways (link_heard and answered_link_id).
    bool numbers_links;
    // The node has answered a ping of this link, one sent under this link's
    // number (the probe's ping the link grew out of is not one).
    bool link_heard;
    // The node's number for the link whose ping this computer last answered
    // over its current link; 0 none since the link was made. A node that
    // holds no link to this computer (it answers through a probe, not
    // knowing this computer yet) has none to give.
    u64 answered_link_id;
    i32 sync_version;
    i32 num_connects;
    float incoming_rate; // bytes per microsecond over the last rate step
    float outgoing_rate;
    i32 bytes_in;  // since the last rate step
    i32 bytes_out;
    i32 ping_ms;
    i32 num_connected_cameras;
    i32 update_count; // raised each time the node's update is told
    bool update_waiting; // its update waits for a tick's end (grid_fanout.h)
    i32 num_connections;
    i32 num_failures;
    u64 num_refusals; // messages of this node refused (and logged sparingly, grid_link.h)
    gridjudged_t* judged; // verdicts on the costly texts it sent (grid_judged.h); null until the first
    gridtransfermode_t transfer_mode;
    stringbuffer_t name;
    stringbuffer_t version;
    stringbuffer_t endpoint;
    vector_t<gridcamera_t*> cameras; // owned cameras, each counted
    vector_t<gridphoto_t*> photos;   // owned photos, each counted
    countdown_t reconnect_timeout;
    countdown_t silence_timeout;
    // Started whenever this computer answers the node (and when a link is
    // made): the node's own silence countdown for this computer runs from
    // about the same moment, so this one tells when the node may give this
    // computer up (gridnode_is_unanswered).
    countdown_t answered_timeout;
    // Running after this computer gave up a link the node may still hold:
    // nothing is read from or said to the node until the node has surely
    // given its link up too (gridnode_is_quiet).
    countdown_t quiet_timeout;
    // Its synchronise requests are answered once a status period: one asked
    // sooner waits, the latest kept, until the period has passed
    // (gridmsg_answer_waiting_synchronises), unless it links anew meanwhile.
    countdown_t sync_answered;
    bool sync_waiting;
    bool sync_waiting_local;    // the waiting request's NodeSyncLocal
    u32 sync_waiting_ref;       // its reference number
    i32 sync_waiting_connects;  // num_connects when it came: another link drops it
    gridnode_send_t send;
    gridnode_disconnect_t disconnect;
    void* transport; // null for the local and the API node
};

// A new node with the key (one reference taken): remote, Disconnected,
// logging, next message number 1, zero countdowns, no callbacks; reference
// count 1, in no table, told to nobody. Null when it cannot be allocated
// (logged); a list that cannot be allocated stays empty.
gridnode_t* gridnode_create(const stringid_t& key);
// The release callback: drops one reference on each camera and photo of its
// lists, frees its texts and lists and the key, and stops being the grid's
// relay node.
void gridnode_release(object_t& object);

// False for null.
bool gridnode_is_local(const gridnode_t* node);
} // namespace orvo
