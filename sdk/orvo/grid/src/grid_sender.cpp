// Who asks: the window, another computer or a program of the external API,
// and the sender of the message being handled.
#include "orvo/grid/grid_sender.h"

#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
// The node whose message is being handled. gridsender_set_node swaps it and returns the previous
// node, so a caller can restore it after nested handling.
gridnode_t* handled_node = nullptr;
// The API's program, for the node that hands its request on.
gridsender_t program = {};
} // namespace

// A null node counts as own, as do the local node and any node marked is_local.
bool gridsender_is_own(const gridnode_t* node)
{
    return !node || node == grid.local_node || node->is_local;
}

bool gridsender_is_own(const gridsender_t& sender)
{
    return gridsender_is_own(sender.node);
}

bool gridsender_is_program(const gridsender_t& sender)
{
    return sender.node && sender.program_length > 0;
}

bool gridsender_equal(const gridsender_t& a, const gridsender_t& b)
{
    // Only the first program_length bytes are compared, so bytes past the id play no part.
    return a.node == b.node && a.program_length == b.program_length &&
           std::memcmp(a.program, b.program, a.program_length) == 0;
}

u64 gridsender_bytes(const gridsender_t& sender)
{
    // Pointer size plus one length byte plus the id. An 8-byte pointer and a 5-byte id give 14.
    return sizeof(sender.node) + 1 + sender.program_length;
}

// Counts the distinct nodes in the list, plus the asking node if it is absent. of_node counts the
// asking node's entries, plus one when it is not yet counted. For room 1200, nodes [A,B,A], asking
// A, not counted: computers 2, of_node 3, so 1200/3/3 = 133, raised to floor if below it.
u64 gridsender_share(u64 room, u64 floor, gridnode_t* const* nodes, u64 count, const gridnode_t* asking_node,
                     bool asking_counted)
{
    u64 computers = 0;
    u64 of_node = asking_counted ? 0 : 1;
    bool node_counted = false;
    for (u64 i = 0; i < count; ++i)
    {
        bool first = true;
        for (u64 j = 0; j < i && first; ++j)
            first = nodes[j] != nodes[i];
        computers += first ? 1 : 0;
        if (nodes[i] == asking_node)
        {
            ++of_node;
            node_counted = true;
        }
    }
    computers += node_counted ? 0 : 1;
    const u64 share = room / (computers + 1) / (of_node > 0 ? of_node : 1);
    return share < floor ? floor : share;
}

bool gridsender_admits(u64 room, u64 taken, u64 kept, u64 bytes, u64 share)
{
    if (taken + bytes > room)
        return false;
    // A request that fits the room passes if its sender stays within its share, or if the room
    // stays at most half taken.
    return kept + bytes <= share || taken + bytes <= room / 2;
}

gridsender_t gridsender_current()
{
    // The program id is reported only while it was set for the node now being handled.
    if (program.node && program.node == handled_node)
        return program;
    gridsender_t sender;
    sender.node = handled_node;
    sender.program_length = 0;
    return sender;
}

gridnode_t* gridsender_node()
{
    return handled_node;
}

gridnode_t* gridsender_set_node(gridnode_t* node)
{
    gridnode_t* before = handled_node;
    handled_node = node;
    return before;
}

void gridsender_set_program(gridnode_t* node, const void* id, u64 length)
{
    const bool named = node && id && length > 0;
    // A longer id is cut to the routing-id size. A null node, a null id or a zero length clears
    // the program.
    if (length > GRID_SENDER_PROGRAM_ID_BYTES)
        length = GRID_SENDER_PROGRAM_ID_BYTES; // more than a routing id holds
    program.node = named ? node : nullptr;
    program.program_length = named ? static_cast<u8>(length) : 0;
    if (named)
        std::memcpy(program.program, id, length);
}
} // namespace orvo
