// Dropping a node's link, as the node merge does when a node moves to a new
// endpoint. The node links own this operation; this weak definition keeps
// the merges and transfers whole where the node links' own definition is
// not linked, and gives way to it where it is.
#include "orvo/grid/grid_scan.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

namespace orvo
{
namespace
{
const u64 RECONNECT_DELAY_TICKS = 5000000; // 5 s
} // namespace

__attribute__((weak)) void gridnode_disconnect(gridnode_t* node)
{
    if (!node || node->is_local || node == grid.local_node)
        return;
    if (node->disconnect)
        node->disconnect(node);
    if (node->status != GRIDNODE_STATUS_REMOVED)
    {
        // Three Pending links in a row that never answered: stop logging
        // the attempts until a link works again.
        if (node->status == GRIDNODE_STATUS_PENDING && node->num_failures++ >= 2)
            node->is_logging = false;
        node->status = GRIDNODE_STATUS_DISCONNECTED;
    }
    node->incoming_rate = 0.0f;
    node->outgoing_rate = 0.0f;
    node->bytes_in = 0;
    node->bytes_out = 0;
    node->ping_ms = 0;
    node->num_connected_cameras = 0;
    node->transport = nullptr;
    node->disconnect = nullptr;
    node->send = nullptr;
    if (grid.relay_node == node)
        grid.relay_node = nullptr;
    if (node->is_remote)
        countdown_start(node->reconnect_timeout, RECONNECT_DELAY_TICKS, TIMEUNIT_TICKS);
    gridtransfer_reset_pending(node);
    gridtask_node_updated(node, false);
}
} // namespace orvo
