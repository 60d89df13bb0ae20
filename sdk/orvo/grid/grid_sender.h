// Who asks for what the grid does, told apart the same way wherever a
// sender's work is shared out (the camera layer's room, the lines of
// requests handed on to other computers, the room of new records, the check
// of texts): the window's own (this computer: no node, the local node or a
// node marked local), another computer (its node), or a program of the
// external API, a sender of its own for each connection of the API's request
// socket (the API's node and the routing id ZeroMQ gives the connection).
// The sender of the message being handled is process-wide, set by the
// dispatch and the API around each message, on the interface thread only.
#pragma once

#include "orvo/core/core_types.h"

namespace orvo
{
struct gridnode_t;

// The longest routing id a connection has (ZeroMQ's limit).
const u64 GRID_SENDER_PROGRAM_ID_BYTES = 255;

struct gridsender_t
{
    gridnode_t* node;  // compared; null for the window's own
    u8 program_length; // 0: the node itself
    u8 program[GRID_SENDER_PROGRAM_ID_BYTES];
};

// Whether what the node sends is this computer's own (the user's, whose
// work is never bounded nor counted): no node, the local node, or a node
// marked local.
bool gridsender_is_own(const gridnode_t* node);
bool gridsender_is_own(const gridsender_t& sender);
// Whether the sender is a program of the external API (a connection).
bool gridsender_is_program(const gridsender_t& sender);
bool gridsender_equal(const gridsender_t& a, const gridsender_t& b);
// The bytes that tell the sender apart, for a record that keeps it.
u64 gridsender_bytes(const gridsender_t& sender);

// The fair share of a room (bytes) between the senders keeping something
// in it, nodes[i] the node of each: a computer counts once and its senders
// (the external API's programs) share its part, and one part is kept for
// a newcomer, so that whoever asks next finds room. The asking sender's
// share: its node's part split between that node's senders, itself counted
// (asking_counted: it is among those listed). At least floor.
u64 gridsender_share(u64 room, u64 floor, gridnode_t* const* nodes, u64 count, const gridnode_t* asking_node,
                     bool asking_counted);
// Whether a sender keeping `kept` bytes of a room of which `taken` are kept
// in all may keep `bytes` more: never past the room; within its share; or
// beyond it while the room stays less than half full (room nobody needs is
// anyone's, and half of it is always left for those within their shares).
bool gridsender_admits(u64 room, u64 taken, u64 kept, u64 bytes, u64 share);

// The sender of the message being handled: its node, and the program when
// the API set one for that node.
gridsender_t gridsender_current();
// The node whose message is being handled; null for the window's own.
gridnode_t* gridsender_node();
// The node whose message is handled from now on (null: the window's own).
// Returns the one before, which the caller puts back when the message is
// done.
gridnode_t* gridsender_set_node(gridnode_t* node);
// The program of the external API (its routing id, of length bytes, cut to
// GRID_SENDER_PROGRAM_ID_BYTES) whose request the node hands on: the node's
// messages are that program's until the program is set again (a null node or
// id: the node's own).
void gridsender_set_program(gridnode_t* node, const void* id, u64 length);
} // namespace orvo
