// gridnode_t: the replicated record of one computer of the grid, keyed by its
// IP address ("local" for this computer, "api" for the external interface).
// It holds a counted reference on each camera and photo it owns, the state
// of the link to the computer (grid_link.h) and the callbacks the transport
// attaches. Only the interface thread touches it.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/core/core_object.h"
#include "orvo/core/core_refusal.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_enums.h"
#include "orvo/grid/grid_link_pair.h"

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
    // Which of the node's links the current link runs with, and whether it
    // runs both ways (grid_link_pair.h).
    gridlinkpair_t pair;
    // When (wall clock, as the ping carried it) this computer sent the last
    // ping the node answered over the current link; 0 none. An answer that
    // comes late to a ping sent long ago (held behind a cable pulled just as
    // it was sent) does not show that what is sent now gets through.
    i64 answered_ping_sent;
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
    // Its refusals' log lines: one a status period (grid_refusal.h).
    refusalline_t refusals;
    // The lines of the contests its claims began (grid_claim.h): one a
    // status period, apart from its refusals, which must not silence them.
    refusalline_t contest_lines;
    gridjudged_t* judged; // verdicts on the costly texts it sent (grid_judged.h); null until the first
    // What its word made this node keep (grid_keep.h): the camera and photo
    // records made for its new keys in this run and the bytes its photos
    // were charged, the new keys refused; its room of new cameras now,
    // filling again with time from the tick it was last reckoned, and the
    // bytes of photo records it was charged of late, draining with time.
    u64 num_cameras_made;
    u64 num_photos_made;
    u64 photo_bytes_made;
    double camera_room;
    double photo_used;
    u64 room_reckoned;
    bool room_set; // the camera room was reckoned once (full before)
    u64 num_keys_refused;
    // New keys refused since its last answer to a synchronise request: it
    // is asked again once its room has refilled for them, no sooner than
    // keep_asked allows (a status period after the last time).
    u64 cameras_owed;
    u64 photos_owed;
    countdown_t keep_asked;
    // The link (gridlinkpair_t::own) whose synchronise answer was taken
    // whole: one answer a link made. A new synchronise version the node
    // tells on that link is asked for again after sync_again, which doubles
    // with each time (sync_asked_again) up to an hour.
    u64 whole_answer_link;
    countdown_t sync_again;
    u32 sync_asked_again;
    // Chunks this node served it in the current serving period, which began
    // when the countdown started (grid_transfer.h); its requests waiting for
    // the next period, and when a refusal of one was last logged.
    u64 served_bytes;
    countdown_t serve_period;
    u64 serve_waiting;
    u64 serve_refused;
    // Its chunk requests went unanswered past their deadline since it last
    // answered one: its photos take no pull slot another computer waits
    // for, and one at most, begun at most once a deadline (the countdown),
    // when none waits (grid_transfer.h).
    bool transfer_unserved;
    countdown_t transfer_probe;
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
