// The link side of a grid node: marking this computer's own node, attaching
// a link (connect) and sending messages to one node or to every other node.
// A node's reference numbers count from 1 per node; responses keep the
// number of the request they answer. Interface thread only.
#pragma once

#include "orvo/grid/grid_node.h"

namespace orvo
{
// The program version every node reports.
extern const char* const GRID_VERSION_TEXT; // "v3.38"

// Marks the node as this computer's own: local, not remote, named by the
// grid's node-name option, with this program's version. Nothing for null.
void gridnode_set_local(gridnode_t* node);
// Attaches a link: Ready for a node without a transport (the local node, the
// API node), Pending with the reconnect and silence countdowns started for
// one with a transport; counters and rates cleared, the link number raised,
// the endpoint stored, the observers told. Then, unless a message from
// another computer is being handled or there is no other node, one ping
// request goes to every other node with a send callback. Nothing for null.
void gridnode_connect(gridnode_t* node, gridnode_send_t send, gridnode_disconnect_t disconnect, void* transport,
                      const string_t& endpoint);
// Hands a message to the node's send callback; a request or event first
// takes the node's next reference number. Nothing for null, a null message
// or a node without a send callback.
void gridnode_send(gridnode_t* node, msg_t* msg);
// gridnode_send to every node of the node table, in table order, except the
// local node; each stamps its own number on the same message.
void grid_send_to_others(msg_t* msg);
} // namespace orvo
