// Grid node records: creation with the starting values and the release
// callback.
#include "orvo/grid/grid_node.h"

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_judged.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
const char* const GRIDNODE_LOCAL_KEY = "local";
const char* const GRIDNODE_API_KEY = "api";

gridnode_t* gridnode_create(const stringid_t& key)
{
    object_t* object = object_create(key, gridnode_release, sizeof(gridnode_t), alignof(gridnode_t));
    if (!object)
        return nullptr;
    gridnode_t* node = reinterpret_cast<gridnode_t*>(object);
    // Zero after the header: flags false, counters and rates 0, countdowns
    // zero (so a new node's reconnect countdown has already expired), no
    // callbacks and no transport.
    std::memset(reinterpret_cast<u8*>(node) + sizeof(object_t), 0, sizeof(gridnode_t) - sizeof(object_t));
    node->status = GRIDNODE_STATUS_DISCONNECTED;
    node->is_remote = true;
    node->is_logging = true;
    node->next_msg_id = 1;
    node->transfer_mode = GRIDTRANSFERMODE_NONE;
    stringbuffer_initialise(node->name);
    stringbuffer_initialise(node->version);
    stringbuffer_initialise(node->endpoint);
    vector_initialise(node->cameras, GRID_RECORD_LIST_CAPACITY, false);
    vector_initialise(node->photos, GRID_RECORD_LIST_CAPACITY, false);
    return node;
}

void gridnode_release(object_t& object)
{
    gridnode_t& node = reinterpret_cast<gridnode_t&>(object);
    if (grid.relay_node == &node)
        grid.relay_node = nullptr;
    if (grid.local_node == &node)
        grid.local_node = nullptr;
    // Every camera and photo of the lists holds a reference on this node,
    // so none of them can still name it.
    for (u64 i = 0; i < node.cameras.count; ++i)
        object_remove_reference(&node.cameras.data[i]->header);
    for (u64 i = 0; i < node.photos.count; ++i)
        object_remove_reference(&node.photos.data[i]->header);
    vector_release(node.cameras);
    vector_release(node.photos);
    gridjudged_release(&node);
    stringbuffer_release(node.name);
    stringbuffer_release(node.version);
    stringbuffer_release(node.endpoint);
    object_release(object);
}

bool gridnode_is_local(const gridnode_t* node)
{
    return node && node->is_local;
}
} // namespace orvo
