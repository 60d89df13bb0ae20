// The claims of computers that say they hold a camera another computer
// owns: who holds a camera, the claims remembered while its owner does, and
// the tick that asks the claimants again once it lets go.
#include "orvo/grid/grid_claim.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
bool find_claimant(const gridcamera_t* camera, const gridnode_t* claimant, u64& index)
{
    for (index = 0; index < camera->claimants.count; ++index)
        if (camera->claimants.data[index] == claimant)
            return true;
    return false;
}

// Asks one claimant again for its cameras. A synchronise request already
// outstanding is answered with what the claimant holds now: its claim,
// which came first over the same link, is in that answer too.
void ask_again(const gridcamera_t* camera, gridnode_t* claimant)
{
    if (claimant == camera->node || !gridnode_is_linked(claimant) || claimant->is_syncing)
        return;
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Camera %s left node %s: asking node %s, which said it holds it",
               camera->header.id.str, camera->node ? camera->node->header.id.str : "(none)",
               claimant->header.id.str);
    gridtask_synchronise(claimant);
}
} // namespace

bool gridcamera_is_held(const gridcamera_t* camera)
{
    if (!camera || !camera->node || !gridcamera_is_present(camera))
        return false;
    const gridnode_t* owner = camera->node;
    if (owner == grid.local_node || owner->is_local || !owner->is_remote)
        return true;
    // Only a Ready link's cameras are shown connected: those of a link lost,
    // not answered yet or removed by the user turn Lost on the next pass,
    // and none of them holds a camera another computer has since found.
    return owner->status == GRIDNODE_STATUS_READY;
}

void gridclaim_remember(gridcamera_t* camera, gridnode_t* claimant)
{
    u64 index = 0;
    if (!camera || !claimant || claimant == camera->node || find_claimant(camera, claimant, index))
        return;
    if (!vector_insert(camera->claimants, claimant))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_NETWORK, "Failed to remember the claim of node %s on camera %s",
                   claimant->header.id.str, camera->header.id.str);
        return;
    }
    // Sparingly: a computer may claim and withdraw a camera without end.
    if (grid_log_quota(camera->num_claims))
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Node %s says it has camera %s, which node %s holds: asked again "
                   "once it lets go", claimant->header.id.str, camera->header.id.str,
                   camera->node ? camera->node->header.id.str : "(none)");
}

void gridclaim_forget(gridcamera_t* camera, gridnode_t* claimant)
{
    u64 index = 0;
    if (camera && find_claimant(camera, claimant, index))
        vector_remove(camera->claimants, index);
}

void gridclaim_update()
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        if (camera->claimants.count == 0 || gridcamera_is_held(camera))
            continue;
        // Taken off the camera first: a synchronise answer handled at once
        // (a link that answers within the call) finds the list empty.
        vector_t<gridnode_t*> claimants = camera->claimants;
        vector_initialise(camera->claimants, 0, false);
        for (u64 c = 0; c < claimants.count; ++c)
            ask_again(camera, claimants.data[c]);
        vector_release(claimants);
    }
}
} // namespace orvo
