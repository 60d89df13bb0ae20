// Link operations of grid nodes that the grid itself needs from its start:
// the local node's marking and connection, and sending.
#include "orvo/grid/grid_link.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
const u64 RECONNECT_DELAY_TICKS = 5000000; // 5 s
const u64 SILENCE_LIMIT_TICKS = 30000000;  // 30 s
} // namespace

const char* const GRID_VERSION_TEXT = "v3.38";

void gridnode_set_local(gridnode_t* node)
{
    if (!node)
        return;
    node->is_local = true;
    node->is_remote = false;
    stringbuffer_set(node->name, grid.options.node_name);
    stringbuffer_set(node->version, GRID_VERSION_TEXT);
}

void gridnode_connect(gridnode_t* node, gridnode_send_t send, gridnode_disconnect_t disconnect, void* transport,
                      const string_t& endpoint)
{
    if (!node)
        return;
    node->status = GRIDNODE_STATUS_READY;
    node->is_remote = transport != nullptr;
    node->is_syncing = false;
    node->sync_version = 0;
    ++node->num_connects;
    node->incoming_rate = 0.0f;
    node->outgoing_rate = 0.0f;
    node->bytes_in = 0;
    node->bytes_out = 0;
    node->ping_ms = 0;
    node->num_connected_cameras = 0;
    stringbuffer_set(node->endpoint, endpoint);
    countdown_clear(node->reconnect_timeout);
    countdown_clear(node->silence_timeout);
    node->send = send;
    node->disconnect = disconnect;
    node->transport = transport;
    if (transport)
    {
        node->status = GRIDNODE_STATUS_PENDING;
        countdown_start(node->reconnect_timeout, RECONNECT_DELAY_TICKS, TIMEUNIT_TICKS);
        countdown_start(node->silence_timeout, SILENCE_LIMIT_TICKS, TIMEUNIT_TICKS);
    }
    gridtask_node_updated(node, false);
    gridtask_ping();
}

void gridnode_send(gridnode_t* node, msg_t* msg)
{
    if (!node || !msg || !node->send)
        return;
    if (msg->type != MSG_TYPE_RESPONSE)
        msg->ref_num = static_cast<u32>(node->next_msg_id++);
    node->send(node, msg);
}

void grid_send_to_others(msg_t* msg)
{
    if (!msg)
        return;
    // By index, reading the table afresh: a send callback may add nodes.
    for (u64 i = 0; i < objectdb_num(grid.nodes); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node && node != grid.local_node)
            gridnode_send(node, msg);
    }
}
} // namespace orvo
