// The claims of computers that say they hold a camera another computer
// owns: who holds a camera, the claims remembered while its owner does (a
// contest of one key), a camera taken once its owner let it go or taken
// back by an owner that returns, and the tick that asks the claimants again
// once the owner lets go.
#include "orvo/grid/grid_claim.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace
{
bool is_home(const gridnode_t* node)
{
    return node == grid.local_node || node->is_local || !node->is_remote;
}

bool find_claimant(const gridcamera_t* camera, const gridnode_t* claimant, u64& index)
{
    for (index = 0; index < camera->claimants.count; ++index)
        if (camera->claimants.data[index] == claimant)
            return true;
    return false;
}

bool forget(gridcamera_t* camera, const gridnode_t* claimant)
{
    u64 index = 0;
    if (!find_claimant(camera, claimant, index))
        return false;
    vector_remove(camera->claimants, index);
    return true;
}

// A computer as the log names it.
void describe(stringbuffer_t& out, const gridnode_t* node)
{
    if (!node)
        stringbuffer_set(out, "no computer");
    else if (is_home(node))
        stringbuffer_set(out, "this computer");
    else
        stringbuffer_format(out, "node %s", node->header.id.str);
}

// The end of a contest whose start was logged: the last claim is gone and
// the owner holds the camera alone.
void log_alone(gridcamera_t* camera, const gridnode_t* claimant, const char* why)
{
    if (!camera->contest_logged || camera->claimants.count > 0 || !gridcamera_is_held(camera))
        return;
    camera->contest_logged = false;
    stringbuffer_t owner;
    stringbuffer_initialise(owner);
    describe(owner, camera->node);
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Camera %s is held by %s alone again: node %s %s",
               camera->header.id.str, owner.str, claimant->header.id.str, why);
    stringbuffer_release(owner);
}

// Whether the owner let the camera go by its link alone: another computer
// whose word had the camera, lost or removed since.
bool let_go_by_link(const gridcamera_t* camera)
{
    const gridnode_t* owner = camera->node;
    return owner && !is_home(owner) && owner->status != GRIDNODE_STATUS_READY &&
           owner->status != GRIDNODE_STATUS_PENDING && (gridcamera_is_present(camera) || camera->lost_with_link);
}

// Why the owner no longer holds the camera, as the log says it.
void why_let_go(stringbuffer_t& out, const gridcamera_t* camera)
{
    const gridnode_t* owner = camera->node;
    if (is_home(owner))
        stringbuffer_set(out, "this computer no longer has it");
    else if (let_go_by_link(camera))
        stringbuffer_format(out, "node %s is not linked (%s)", owner->header.id.str,
                            gridnode_status_to_str(owner->status).str);
    else
        stringbuffer_format(out, "node %s no longer has it (%s)", owner->header.id.str,
                            gridcamera_status_to_str(camera->status).str);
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
    if (!camera || !camera->node)
        return false;
    const gridnode_t* owner = camera->node;
    if (is_home(owner))
        return gridcamera_is_present(camera);
    // A link made again (Pending until it answers, then Ready until the
    // computer has told its cameras anew) is the same computer back: its
    // last word stands until it says otherwise. Only a link lost or removed
    // lets its cameras go.
    if (owner->status != GRIDNODE_STATUS_READY && owner->status != GRIDNODE_STATUS_PENDING)
        return false;
    return gridcamera_is_present(camera) || camera->lost_with_link;
}

gridnode_t* gridclaim_rival(const gridcamera_t* camera)
{
    if (!camera || camera->claimants.count == 0 || !gridcamera_is_held(camera))
        return nullptr;
    for (u64 i = 0; i < camera->claimants.count; ++i)
    {
        gridnode_t* claimant = camera->claimants.data[i];
        if (claimant != camera->node && gridnode_is_linked(claimant))
            return claimant;
    }
    return nullptr;
}

void gridclaim_describe_contest(stringbuffer_t& out, const gridcamera_t* camera)
{
    stringbuffer_clear(out);
    const gridnode_t* rival = gridclaim_rival(camera);
    if (!rival)
        return;
    stringbuffer_t owner;
    stringbuffer_initialise(owner);
    describe(owner, camera->node);
    stringbuffer_format(out, "two computers say they hold it: %s and node %s", owner.str, rival->header.id.str);
    stringbuffer_release(owner);
}

bool gridclaim_take(gridcamera_t* camera, gridnode_t* sender, bool holds)
{
    if (!camera || !sender || sender == camera->node)
        return false;
    if (!gridcamera_is_held(camera))
    {
        // A record no computer held yet is simply told by its first word.
        if (holds && camera->node)
        {
            stringbuffer_t why;
            stringbuffer_initialise(why);
            why_let_go(why, camera);
            log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Camera %s now on node %s, which says it has it: %s",
                       camera->header.id.str, sender->header.id.str, why.str);
            stringbuffer_release(why);
        }
        if (camera->taken_from == sender)
            camera->taken_from = nullptr;
        if (let_go_by_link(camera))
            camera->taken_from = camera->node;
        forget(camera, sender);
        camera->contest_logged = false;
        return true;
    }
    if (holds && sender == camera->taken_from && gridnode_is_linked(sender))
    {
        stringbuffer_t holder;
        stringbuffer_initialise(holder);
        describe(holder, camera->node);
        log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "Camera %s back on node %s, which has it again: %s had it "
                   "while node %s was away", camera->header.id.str, sender->header.id.str, holder.str,
                   sender->header.id.str);
        stringbuffer_release(holder);
        camera->taken_from = nullptr;
        forget(camera, sender);
        return true;
    }
    if (holds)
        gridclaim_remember(camera, sender);
    else
        gridclaim_withdraw(camera, sender);
    return false;
}

void gridclaim_moved(gridcamera_t* camera, gridnode_t* holder, bool held)
{
    if (camera && held && holder && camera->node != holder && !is_home(holder))
        gridclaim_remember(camera, holder);
}

void gridclaim_found_here(gridcamera_t* camera)
{
    if (!camera || !grid.local_node || camera->node == grid.local_node)
        return;
    gridnode_t* holder = camera->node;
    const bool held = gridcamera_is_held(camera);
    gridnode_link_camera(grid.local_node, camera);
    if (camera->node != grid.local_node)
        return;
    camera->taken_from = nullptr;
    camera->lost_with_link = false;
    gridclaim_moved(camera, holder, held);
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
    // Once a period a claimant (a computer, always another: claims are
    // taken from linked computers only): it may claim and withdraw cameras
    // without end, all of them at once. The end of a contest is told only
    // when its start was.
    stringbuffer_t owner;
    stringbuffer_initialise(owner);
    describe(owner, camera->node);
    camera->contest_logged =
        gridrefusal_log(claimant->contest_lines, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Node %s says it has camera %s, which %s holds: requests naming it are refused until one of "
                        "them lets it go",
                        claimant->header.id.str, camera->header.id.str, owner.str);
    stringbuffer_release(owner);
}

void gridclaim_withdraw(gridcamera_t* camera, gridnode_t* claimant)
{
    if (!camera || !claimant)
        return;
    if (camera->taken_from == claimant)
        camera->taken_from = nullptr;
    if (forget(camera, claimant))
        log_alone(camera, claimant, "no longer says it has it");
}

namespace
{
// Forgets the claims that no longer make a contest: while the owner holds
// the camera, those of computers whose link is not Ready (the link they make
// again asks for their cameras in any case); once it has let the camera go,
// all of them, each claimant still linked being asked again.
void forget_claims(gridcamera_t* camera)
{
    if (camera->claimants.count == 0)
        return;
    if (gridcamera_is_held(camera))
    {
        for (u64 c = camera->claimants.count; c-- > 0;)
        {
            gridnode_t* claimant = camera->claimants.data[c];
            if (claimant != camera->node && gridnode_is_linked(claimant))
                continue;
            vector_remove(camera->claimants, c);
            if (claimant != camera->node)
                log_alone(camera, claimant, "is not linked");
        }
        return;
    }
    // Taken off the camera first: a synchronise answer handled at once
    // (a link that answers within the call) finds the list empty.
    vector_t<gridnode_t*> claimants = camera->claimants;
    vector_initialise(camera->claimants, 0, false);
    camera->contest_logged = false;
    for (u64 c = 0; c < claimants.count; ++c)
        ask_again(camera, claimants.data[c]);
    vector_release(claimants);
}

// A contest that began or ended since it was last told (its rival changed)
// is told as the camera's update: to the observers (the window shows it)
// and, in the camera's update event, to the external API's subscribers, and
// to the other nodes when the camera is this computer's. Each node weighs
// the claims it hears itself, so another node's update is not passed on.
void tell_contest(gridcamera_t* camera)
{
    gridnode_t* rival = gridclaim_rival(camera);
    if (rival == camera->contest_told)
        return;
    camera->contest_told = rival;
    ++camera->update_count;
    grid.dirty = true;
    gridlocal_camera_updated(camera);
    if (grid.num_remote_nodes >= 1)
        gridremote_camera_updated(camera);
}
} // namespace

void gridclaim_update()
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        forget_claims(camera);
        tell_contest(camera);
    }
}
} // namespace orvo
