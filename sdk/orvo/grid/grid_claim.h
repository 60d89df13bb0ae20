// A camera that moves between computers while both run: unplugged from one
// and connected to another, it is first the old owner's (Lost there, or
// still held while its removal is not noticed yet) and then claimed by the
// new one's word. A claim is taken once the owner no longer holds the
// camera; a claim that comes while it still does is remembered on the
// camera (gridcamera_t::claimants) and the claimant is asked for its
// cameras again once the owner lets go, so that the words of the two
// computers, in whichever order they arrive, end on the new owner. A camera
// still present on this computer is never taken by another's word.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
// --- queries (false for null) ---------------------------------------------------------------
// Whether the camera's owner still holds it: the camera is present (above
// Lost) and its owner is this computer, or another whose link is Ready (not
// lost, not waiting for an answer, not removed from the network table). A
// camera that no computer owns is held by none.
bool gridcamera_is_held(const gridcamera_t* camera);

// --- claims ---------------------------------------------------------------------------------
// Remembers that claimant, another computer, said it holds the camera
// while its owner did. Each computer is remembered once; the owner itself
// never. A list that cannot grow forgets the claim (the claimant's next
// word or link brings it again).
void gridclaim_remember(gridcamera_t* camera, gridnode_t* claimant);
// Forgets claimant's claim: it said it no longer holds the camera.
void gridclaim_forget(gridcamera_t* camera, gridnode_t* claimant);
// Once per tick: for every camera with remembered claims whose owner has
// let it go, asks each claimant still linked for its cameras again
// (a synchronise request, whose answer carries the claim anew) and forgets
// the claims. A claimant whose link is not Ready is forgotten as well: the
// link it makes again asks for its cameras in any case.
void gridclaim_update();
} // namespace orvo
