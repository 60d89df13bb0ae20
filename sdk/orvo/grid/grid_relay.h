// Requests this computer hands on to the computers that own the cameras and
// photos they name (the operations' remote halves), paced and bounded a link
// at a time, so that a program asking without pause cannot fill the queue
// to a healthy computer (NETWORK_LINK_QUEUE_MESSAGES) and lose what others
// sent it.
//
// A shot, a shutter-button press or a focus (the shoot, reshoot, identify,
// shutter-button and autofocus messages) is handed to its links at once,
// whatever else waits in their lines or was sent in the tick: only past
// GRID_RELAY_TICK_FIRES of them to one link in a tick does one wait, for the
// start of the next, sent before anything else, the senders in turn. The
// few requests (GRID_RELAY_PROMOTED) its sender has waiting for the same
// computer go before it.
// Any other request goes at once while its link has had fewer than
// GRID_RELAY_TICK_MESSAGES in the tick and nothing waits in its line; later
// ones wait in the link's line, in the room of GRID_RELAY_LINK_ROOM_BYTES
// that the senders (grid_sender.h: each computer, each program of the
// external API) share: a sender may keep waiting its fair share of a line
// (a part for each computer with requests waiting there and one kept for a
// newcomer, a computer's part split between its programs; at least
// GRID_RELAY_SENDER_FLOOR_BYTES), or more while the line is less than half
// full, and the same of all the lines together (GRID_RELAY_ROOM_BYTES). The
// line sends its senders in turn, each its oldest first, the programs of
// the external API taking one computer's turn together. A word that a newer
// one replaces (a name, a group of one camera, the sequence and batch
// numbers) takes the place of the one waiting for the same record, whoever
// sent it; a request the sender's share cannot hold is refused whole (its
// message answered false, one line a sender and status period). The
// window's own requests (gridsender_is_own) are the user's: they go at
// once, never behind another sender's, and a word of the window replaces the
// one waiting for its record. A line waits, sent nothing, while its computer
// is overdue; when the link is made again what waits goes on the new link,
// and when the link is given up it is let go (logged). The record is
// process-wide, used on the interface thread only, and let go by
// gridrelay_release (grid_release).
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/core/core_types.h"
#include "orvo/grid/grid_sender.h"

namespace orvo
{
struct gridnode_t;
struct msg_t;

// Requests handed to one link in a tick, waiting ones and new ones together:
// with the updates' allowance (GRID_FANOUT_TICK_UPDATES, twice a tick) and
// the pings, well within what a link's queue holds.
const u32 GRID_RELAY_TICK_MESSAGES = 64;
// Shots, presses and focus handed to one link in a tick: with the
// requests above and the updates, within what a link's queue holds. Past
// it, a shot waits for the next tick's start, before anything else.
const u32 GRID_RELAY_TICK_FIRES = 64;
// A sender's requests waiting for a computer that go before its shot, at
// most: more is a flood of its own, which the shot does not wait for.
const u32 GRID_RELAY_PROMOTED = 16;
// The bytes that may wait in one link's line, shared between its senders.
// Some 4,000 requests: a minute's worth at the pace above is a second.
const u64 GRID_RELAY_LINK_ROOM_BYTES = 1u << 20;
// The bytes that may wait in all the lines together, shared the same way:
// a message to every computer waits in each of their lines, and a sender's
// copies count together against its share of this room too.
const u64 GRID_RELAY_ROOM_BYTES = 16u << 20;
// The least share of a sender, however many there are.
const u64 GRID_RELAY_SENDER_FLOOR_BYTES = 16 * 1024;
// What a waiting request costs at least: its record beside its bytes.
const u64 GRID_RELAY_ENTRY_BYTES = 256;

// A word that a newer one replaces: the message id and the record's key
// (empty for the grid's own numbers). A field of 0 is no word.
struct gridrelay_word_t
{
    i32 field;
    string_t key;
};

// What the lines have done since the last release (tests, benchmarks).
struct gridrelay_stats_t
{
    u64 sent;       // requests handed to a link, at once or from a line
    u64 waited;     // requests put in a line
    u64 coalesced;  // words that took the place of one waiting
    u64 refused;    // messages refused at the bound (each once, whatever its targets)
    u64 let_go;     // requests dropped with a line whose link was given up
    u64 fired;      // shots, presses and focus handed on at once
    u64 waiting;    // requests in the lines now
    u64 waiting_bytes;
};

// Hands the message to the node, now or from its line, for the sender whose
// message is being handled (gridsender_current). False, nothing sent and
// the request refused (grid_state_t::request_refused), when the sender's
// share cannot hold it. True for a null node or message (nothing to hand
// on); the message is copied when it waits.
bool gridrelay_send(gridnode_t* node, msg_t* msg, const gridrelay_word_t& word = {0, {nullptr, 0}});
// The same to every other node that answers (grid_send_to_answering), whole
// or not at all: refused when one of their lines cannot hold it.
bool gridrelay_send_to_answering(msg_t* msg, const gridrelay_word_t& word = {0, {nullptr, 0}});
// The same to every other node with a send callback (grid_send_to_others).
bool gridrelay_send_to_others(msg_t* msg, const gridrelay_word_t& word = {0, {nullptr, 0}});
// The tick's start (each grid_update): a new allowance for every link, the
// waiting requests sent within it, senders in turn (none to a computer
// that is overdue); lines of links given up or made again let go.
void gridrelay_update();
// Drops every line and forgets the counts. Safe twice.
void gridrelay_release();
// The sender's share of the room of the node's line now, itself counted
// (tests).
u64 gridrelay_share(const gridnode_t* node, const gridsender_t& sender);
// The rooms of a line and of all the lines, GRID_RELAY_LINK_ROOM_BYTES and
// GRID_RELAY_ROOM_BYTES unless a test sets smaller ones (0: the default).
void gridrelay_set_room(u64 line_bytes, u64 all_bytes);
gridrelay_stats_t gridrelay_stats();
} // namespace orvo
