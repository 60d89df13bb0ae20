// What the external API holds for clients that do not read. ZeroMQ bounds a
// connection's queue by a count of messages, never by bytes, and one
// synchronise answer of a large grid is megabytes: a subscriber that reads
// nothing would keep a thousand of them. So the bytes are counted here.
// Every event and reply goes out as frames of this module, each counted in
// a ledger until ZeroMQ lets go of it (the ledger is shared with ZeroMQ's
// threads, which lower it). The publisher's subscribers are known by their
// connections (its monitor's events), and how far each is behind by what
// was published since it connected and what its peer took (the kernel's
// count); one too far behind is cut: its connection is shut, and it may
// connect again. The server's programs are known by their routing ids,
// each with a ledger of its replies not yet taken: one whose unread replies
// fill its budget gets none until it reads. Each is said in one line, one a
// status period for all clients of a socket (grid_refusal.h). The ZeroMQ
// sockets themselves belong to grid_api.cpp. Interface thread, but for the
// ledgers' counts.
#pragma once

#include "orvo/core/core_refusal.h"
#include "orvo/core/core_string.h"

#include <zmq.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace orvo
{
// How far a subscriber of the publisher may fall behind, beyond the largest
// event it has yet to take, before its connection is cut: what it has not
// taken of what was published since it connected, as its kernel counts
// what its peer acknowledged. ZeroMQ's copy of an event is shared by every
// subscriber, so the events held for all of them together cost about as
// much as for the one furthest behind.
const u64 EXTERNALAPI_SUBSCRIBER_BEHIND_BYTES = 32ull * 1024 * 1024;
// Events from this size on are remembered while a subscriber may be behind
// on them; a smaller largest event counts as this size.
const u64 EXTERNALAPI_LARGE_EVENT_BYTES = 1024 * 1024;
// The replies one program's connection may always leave unread in this
// node (some 170 replies; a program whose ZeroMQ reads them holds a
// thousand and its system's buffers first).
const u64 EXTERNALAPI_PROGRAM_REPLY_BYTES = 64 * 1024;
// The room of the replies all programs leave unread. Past its own bytes a
// program keeps more while the room allows (its fair share of it, or any
// while it is less than half full): a program that sends a thousand
// requests before it reads, or whose replies this node's ZeroMQ threads
// have not yet written, loses none. Past that, its replies are dropped until
// it reads.
const u64 EXTERNALAPI_PROGRAMS_REPLY_ROOM_BYTES = 16ull * 1024 * 1024;
// The most frames of a reply: its envelope (grid_api.h,
// EXTERNALAPI_MAX_ENVELOPE_FRAMES) and its text.
const int EXTERNALAPI_REPLY_MAX_FRAMES = 17;
// The kernel buffer each connection sends from (ZMQ_SNDBUF; Linux doubles
// it): what a client that reads nothing holds in the system, besides what
// ZeroMQ holds for it. A healthy subscriber across a studio's network takes
// hundreds of MB a second through the publisher's; the server's holds a
// thousand replies.
const int EXTERNALAPI_PUBLISHER_SEND_BUFFER_BYTES = 256 * 1024;
const int EXTERNALAPI_SERVER_SEND_BUFFER_BYTES = 64 * 1024;
// What a frame costs besides its bytes, counted in the ledgers: ZeroMQ's
// record of it in a queue and the block that refers to its bytes.
const u64 EXTERNALAPI_FRAME_COST = 128;

// A count of the bytes of frames ZeroMQ still holds, shared with its
// threads; freed when its owner has dropped it and the last frame is gone.
struct apiledger_t;

// One connection of a subscriber.
struct apisubscriber_t
{
    int fd;
    u64 device, inode;     // of the socket the descriptor named when it was accepted
    bool counts_taken;     // TCP: its kernel counts the bytes its peer acknowledged
    u64 base_published;    // what was published before it was counted behind
    u64 base_taken;        // what its peer had taken then
    u64 taken;             // at the last look
    bool waiting;          // at the last look, bytes of it waited in its system to be taken
    char peer[64];         // address:port, or "ipc", for the log
};

// An event of at least EXTERNALAPI_LARGE_EVENT_BYTES: where it ended in
// what was published.
struct apilargeevent_t
{
    u64 end;
    u64 bytes;
};

struct apipublisher_t
{
    u64 budget;             // 0: EXTERNALAPI_SUBSCRIBER_BEHIND_BYTES
    apiledger_t* ledger;    // the events ZeroMQ holds; null until the first
    void* monitor;          // PAIR with the socket's connection events; null when not watched
    std::vector<apisubscriber_t> subscribers;
    std::vector<apilargeevent_t> large;
    u64 published;          // bytes of events as ZeroMQ frames them, since the API opened
    u64 published_checked;  // at the last check
    u64 cut;                // subscribers cut since the API opened
    u64 most_held;          // the most the ledger counted, as each event was sent
    refusalline_t line;
};

// A program (a connection of the server) with replies not yet taken.
struct apiprogram_t
{
    apiledger_t* ledger;
    bool skipping;  // its last reply was dropped: the next drop is the same episode
    u64 dropped;    // replies dropped in this episode
};

struct apiprograms_t
{
    u64 budget; // 0: EXTERNALAPI_PROGRAM_REPLY_BYTES
    u64 room;   // 0: EXTERNALAPI_PROGRAMS_REPLY_ROOM_BYTES
    std::unordered_map<std::string, apiprogram_t> programs; // by routing id
    u64 dropped;   // replies dropped since the API opened
    u64 most_held; // the most one program's ledger counted, as each reply was sent
    refusalline_t line;
};

// --- ledgers --------------------------------------------------------------------------------------
// The bytes the ledger counts now (frames' bytes and EXTERNALAPI_FRAME_COST
// each); 0 for null.
u64 apiledger_bytes(const apiledger_t* ledger);
// A frame of a copy of the bytes, counted in the ledger until ZeroMQ lets go
// of it (sent or closed). False, the frame not made and nothing counted,
// when there is no memory (logged).
bool apiledger_frame(apiledger_t* ledger, zmq_msg_t& frame, const void* data, u64 size);

// --- the publisher ------------------------------------------------------------------------------------
// Nothing watched, nothing counted. Safe again after release.
void apipublisher_initialise(apipublisher_t& publisher);
// Stops watching and forgets the subscribers; the ledger lives on until
// ZeroMQ has let go of its last event. Safe twice and on a zeroed record.
void apipublisher_release(apipublisher_t& publisher, void* socket);
// Watches the bound PUB socket's connections (a monitor in the context):
// false, logged, when it cannot, and then no subscriber is counted.
bool apipublisher_watch(apipublisher_t& publisher, void* socket, void* context);
// Stops watching the socket (before it closes) and forgets its subscribers.
void apipublisher_unwatch(apipublisher_t& publisher, void* socket);
// Publishes the text as one frame. A subscriber that is behind by more than
// its allowance, counting this event, and has not taken all that reached
// its system, is cut first. False when it could not be sent (logged).
bool apipublisher_send(apipublisher_t& publisher, void* socket, const string_t& text);
// Each tick: takes the connection events, looks at each subscriber (one
// that has taken all that reached its system is behind by no more than
// what was published since the last check), cuts those too far behind and
// lets the socket give back what it held for cut ones.
void apipublisher_check(apipublisher_t& publisher, void* socket);
// How far the subscriber is behind, in bytes, as last looked at.
u64 apipublisher_behind(const apipublisher_t& publisher, const apisubscriber_t& subscriber);
// What the subscriber may be behind before it is cut: the budget and the
// largest event it has yet to take.
u64 apipublisher_allowance(const apipublisher_t& publisher, u64 behind);

// --- the server's programs ------------------------------------------------------------------------
void apiprograms_initialise(apiprograms_t& programs);
// Drops every program's ledger (ZeroMQ's threads free them with their last
// frame). Safe twice and on a zeroed record.
void apiprograms_release(apiprograms_t& programs);
// Sends the reply to the program the envelope names (its frames, routing id
// first; `count` of them, closed here), the text as its last frame. Dropped
// while the program's unread replies fill its budget, with one line when it
// begins to be (named by its address). False when not sent.
bool apiprograms_send(apiprograms_t& programs, void* socket, zmq_msg_t* envelope, int count, const string_t& text);
// Each tick: forgets the programs that hold nothing and are not dropping.
void apiprograms_sweep(apiprograms_t& programs);
// The bytes of replies held for the program of that routing id.
u64 apiprograms_held(const apiprograms_t& programs, const void* id, u64 id_length);
} // namespace orvo
