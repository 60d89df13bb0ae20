// The records the camera-layer bound shares between its two files: the
// requests unanswered and what they hold (grid_request.cpp), the senders,
// their queues, the room and the slow work waiting for its camera
// (grid_request_senders.cpp). Interface thread only.
#pragma once

#include "orvo/core/core_memory.h"
#include "orvo/core/core_vector.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_sender.h"

namespace orvo
{
namespace gridrequest
{
// What a request is, for the bound.
enum work_t : u8
{
    WORK_OTHER, // served in turn within the window
    WORK_FIRE,  // a shot or a press: at once
    WORK_SLOW,  // holds its camera until answered
};

// Who a request sent and not yet answered counts for.
enum asker_t : u8
{
    ASKER_WINDOW, // the user's own, never held back
    ASKER_HELD,   // sent from its place as the camera layer answers
    ASKER_SENDER, // a computer's or a program's
};

// The camera (or every camera) and the photo a request names.
struct target_t
{
    i64 camera; // the camera's slot, -1 for none
    i32 camera_id;
    bool all;   // every camera
    photoid_t photo; // -1 for none
};

struct unanswered_t
{
    u32 ref;
    asker_t asker;
    work_t work;
    u64 sender; // the sender's serial; 0 for the window and held requests
    target_t target;
    u64 sent_at; // ticks
};

// A request waiting: in its sender's queue, or slow work for its camera.
struct queued_t
{
    memorybuffer_t bytes;
    target_t target;
    i32 type;
    u64 sender;
    u64 order; // arrival, for the ties of the slow work's choice
    u64 cost;  // what it takes of the room
};

struct sender_t
{
    gridsender_t key;
    u64 serial; // names it in its requests, never reused
    i32 other_unanswered;
    i32 fires_unanswered;
    i32 slow_unanswered;
    vector_t<queued_t> queue; // other work, oldest from head on
    u64 head;
    u64 waiting_bytes; // its queue, its slow work waiting, its record
    double turn;       // the fair queue's: the later, the later its next turn
    double used;       // seconds its slow work held cameras, halving
    u64 used_at;       // when used was last halved
    u64 decided_message; // grid.dispatch_count of the message last judged
    bool admitted;
};

struct ctx_t
{
    vector_t<unanswered_t> unanswered;
    vector_t<sender_t> senders;
    vector_t<queued_t> slow; // slow work waiting for its camera, in arrival order
    i32 other_unanswered;    // the senders' other work in the camera layer
    u64 room;                // 0: GRID_REQUEST_ROOM_BYTES
    u64 room_taken;
    u64 serials;
    u64 orders;
    u64 expected;         // requests the message under way is about to make, when told
    u64 expected_message; // grid.dispatch_count it was told for
    bool pumping;         // a queue is being sent: an answer that comes meanwhile lets that loop go on
    gridrequest_stats_t stats;
};

extern ctx_t ctx;

// --- grid_request.cpp --------------------------------------------------------------------------------------
// Sends and counts for the sender (null: asker tells whose); false when the
// surface took nothing, the count gone again.
bool send_counted(Message message, asker_t asker, work_t work, sender_t* sender, const target_t& target);
bool target_of(const Message& message, target_t& target);
i32 type_of(const Message& message);
// Whether two targets name a camera in common.
bool overlap(const target_t& a, const target_t& b);

// --- grid_request_senders.cpp ------------------------------------------------------------------------------
sender_t* find_sender(const gridsender_t& key, bool create);
sender_t* sender_by_serial(u64 serial);
u64 room();
// What a request waiting costs of the room: its bytes (padded) and its entry.
u64 cost_of(const Message& message);
// Whether the sender may keep so many more bytes waiting.
bool admit(const sender_t& sender, u64 bytes);
// The sender's fair share of the room now, itself counted.
u64 share_of(const sender_t* sender, const gridsender_t& key);
// Puts the request at the end of the sender's queue; false when it could not.
bool enqueue(sender_t& sender, const Message& message, const target_t& target, i32 type);
// The senders' other work sent in turn while the window has room.
void pump_others();
// The sender's few settings waiting for the target's cameras go now.
void promote(u64 serial, const target_t& target);
// Slow work or a shot sent (change 1) or answered (-1) holds its cameras
// against slow work meanwhile.
void mark_slow(const target_t& target, int change);
// Whether no slow work holds or waits to hold the target's cameras before it.
bool slow_free(const target_t& target);
// Slow work that must wait for its camera: in its place, or taking the place
// of the sender's same request; false when it could not.
bool wait_slow(sender_t& sender, const Message& message, const target_t& target, i32 type);
// Slow work sent to the cameras that came free, the least-served sender first.
void pump_slow();
// Time the sender's slow work held a camera.
void charge(sender_t& sender, u64 ticks);
// Senders waiting for nothing and owed nothing are forgotten.
void forget_idle();
void release_queued(queued_t& entry);
void reset_senders();
} // namespace gridrequest
} // namespace orvo
