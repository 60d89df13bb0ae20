// The external API: other programs drive this node through a ROUTER socket
// that serves each of them as a REP socket would (REQ clients, and DEALER
// clients that put an empty delimiter frame first), on which they send one
// grid message as JSON text and get one short JSON acknowledgement back, and watch it through a PUB socket, on which every
// grid message that the grid sends to the API's node is published as JSON.
// Inside the grid the API is the node "api": linked without a transport,
// private, and the relay node for events from other computers; each
// connection (its routing id) is a program of its own, with its own share of
// what waits for the camera layer (grid_request.h). One record,
// `externalapi_ctx`; the sockets live in the transport's ZeroMQ context
// (grid_network.h), whose options record holds enable_api and both
// endpoints. Interface thread only.
#pragma once

#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"
#include "orvo/core/core_msgbuilder.h"
#include "orvo/core/core_refusal.h"
#include "orvo/grid/grid_api_held.h"
#include "orvo/grid/grid_endpoint.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
// The largest request the server socket takes (its ZMQ_MAXMSGSIZE): a request
// is some hundred bytes, one naming every camera of a large rig some tens of
// kilobytes. ZeroMQ ends the connection of a client that sends more, without
// a reply, and the request never reaches this node.
const i64 EXTERNALAPI_MAX_REQUEST_BYTES = 4ll * 1024 * 1024;
// A buffer of the record that a request or an event made larger than this
// is freed after the tick that served it, so that one large request does not
// hold its size for the rest of the run.
const u64 EXTERNALAPI_KEPT_BUFFER_BYTES = 64 * 1024;
// The most frames of a request's envelope (its routing id, a proxy's labels
// and the empty delimiter) kept to address its reply: a message with more is
// dropped unanswered, as one without a delimiter is.
const int EXTERNALAPI_MAX_ENVELOPE_FRAMES = 16;
// How long one read of the server socket may take, on the monotonic clock:
// with the links' read (NETWORK_READ_BUDGET_TICKS) it leaves the rest of the
// 30 ms tick to the interface. The request under way is finished and
// answered; the others wait in ZeroMQ's queues for the next tick, in turn
// with every other client's.
const u64 EXTERNALAPI_READ_BUDGET_TICKS = 4000; // 4 ms

struct externalapi_state_t
{
    bool open;
    bool enabled;                     // enable_api at the last status check
    stringbuffer_t server_endpoint;    // in use by the server socket; empty while closed
    stringbuffer_t publisher_endpoint; // in use by the PUB socket
    stringbuffer_t text;               // requests, replies and published events
    gridnode_t* node;                  // "api"; null while closed
    void* server;                      // ROUTER, answering as REP
    void* publisher;                   // PUB
    gridendpoint_file_t server_file;    // the socket file of an ipc endpoint, removed when it closes
    gridendpoint_file_t publisher_file;
    i32 last_read_error;
    msgbuilder_t builder;              // each request's message; not the grid's
    json_reader_t reader;
    json_writer_t writer;
    // The lines of requests refused while the API has no node (it is being
    // closed); with a node they are the node's (gridnode_t::refusals).
    refusalline_t refusals;
    // What ZeroMQ holds for the publisher's subscribers and the server's
    // programs, in bytes, and the clients too far behind (grid_api_held.h).
    apipublisher_t publishing;
    apiprograms_t programs;
};

extern externalapi_state_t externalapi_ctx;

// --- lifecycle -----------------------------------------------------------------------------------
// Closed, not enabled, nothing bound. Safe to call again.
void externalapi_initialise();
// Closes and frees everything. Safe twice and on a zeroed record.
void externalapi_release();
// Closes both sockets (removing the socket files their ipc endpoints made),
// unlinks the API's node (which stops relaying) and forgets the endpoints,
// so that opening again binds anew.
void externalapi_close();

// --- the tick ---------------------------------------------------------------------------------------
// Applies enable_api and the two endpoints: opening links the node "api";
// a socket is made again whenever its endpoint option changed. An endpoint
// that takes the place of the other socket's or of the node's own
// (gridendpoint_clash) is refused, and nothing is opened for it.
void externalapi_check_status();
// Serves the requests that have arrived, for at most
// EXTERNALAPI_READ_BUDGET_TICKS (at least one request) and
// NETWORK_MAX_FRAMES_PER_TICK requests: each one served, an empty frame
// included, gets exactly one reply in the same tick; the rest wait for the
// next. A request is one frame after its envelope (the frames up to the
// first empty one, which the reply carries back; each a routing id, of at
// most 255 bytes as ZeroMQ's are): a message of several is
// refused whole with one reply, none of its frames acted on; a message
// without an envelope is dropped unanswered, as a REP socket drops it. A
// program whose unread replies fill its share of
// EXTERNALAPI_PROGRAMS_REPLY_ROOM_BYTES (EXTERNALAPI_PROGRAM_REPLY_BYTES at
// least) gets none until it reads. First the publisher's subscribers are looked at,
// and those too far behind cut (apipublisher_check). Afterwards the buffers
// that grew past EXTERNALAPI_KEPT_BUFFER_BYTES are freed.
void externalapi_update();
// One request without the socket: the text read as one JSON document (blanks
// may follow it, nothing else), built into a grid message and, when the
// grid's dispatch routes its id, handed to the grid as coming from the API's
// node; the reply is written into `reply` ("Result" true when the message
// reached the grid, false when the grid refused the operation (a rename of
// a camera or node whose computer is not linked, a shot no camera can take:
// grid_state_t::request_refused); false, with "msg_id" "Unknown" and
// "msg_ref_num" -1, for text that did not become a message the grid handles). Logs one line at
// Info for a request carried out (the message, its type, its reference, its
// size and the result); a refusal's line is the API node's, one a status
// period with a count (grid_refusal.h), and the refused request's own at
// Trace. The request's and the reply's whole text are logged at Trace. Returns
// the reply to send, never empty: when the JSON writer fails, a fixed-layout
// text of the same members held by this module (valid until the next
// request). `copied` is false when the request could not even be copied
// (the update then stops for this tick).
string_t externalapi_handle_request(const void* data, u64 num_bytes, stringbuffer_t& reply, bool* copied = nullptr);

// --- publishing ---------------------------------------------------------------------------------------
// The API node's send callback: the message as one JSON object on the PUB
// socket; dropped without a socket or when it cannot be written. A
// subscriber too far behind is cut first (apipublisher_send).
void externalapi_send_msg(gridnode_t* node, const msg_t* msg);
// One frame of the text (without a terminating zero) on the socket.
bool externalapi_send(void* socket, const string_t& text);
bool externalapi_is_open();
} // namespace orvo
