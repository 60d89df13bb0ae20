// Which computer holds a camera when another says it has it. A camera that
// moves between computers while both run (unplugged from one, connected to
// the other) is first the old owner's and then claimed by the new one's
// word: a claim is taken once the owner no longer holds the camera, and one
// that comes while it still does is remembered on the camera
// (gridcamera_t::claimants), so that the two computers' words end on the
// new owner in whichever order they arrive. Until then both say they hold
// the camera: two cameras of one key (a serial two cameras report alike),
// or a claim that cannot be true, and requests naming the camera by its key
// are refused until one of them lets it go. An owner whose claim was taken
// only while its link was down takes the camera back once it is linked
// again and says it has it. A camera present on this computer is never
// taken by another's word.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
// --- queries (false or null for null) -----------------------------------------------------
// Whether the camera's owner still holds it: this computer while the camera
// is present here; another computer while its link is Ready or made again
// and not answered yet (Pending) and its last word had the camera (present,
// or Lost only because the link went down). An owner whose link was lost (a
// computer that left, or fell silent past its limit) or that the user
// removed from the network table holds none; nor does a camera no computer
// owns, or one never seen in this run (Absent).
bool gridcamera_is_held(const gridcamera_t* camera);
// The other computer that says it holds the camera while its owner does
// too, and whose link is Ready: the camera is contested, and a request
// naming it by its key cannot say which of the two it is for. Null when
// there is none.
gridnode_t* gridclaim_rival(const gridcamera_t* camera);
// Why a contested camera cannot be named by its key, for a log line: "two
// computers say they hold it: node <owner> and node <rival>" (or "this
// computer and node <rival>"). Empty when it is not contested.
void gridclaim_describe_contest(stringbuffer_t& out, const gridcamera_t* camera);

// --- claims ---------------------------------------------------------------------------------
// Another computer's word on a camera it does not own, holds telling
// whether it says it has the camera. True when the word is taken (the
// caller merges it, which makes the sender the owner):
// - the owner no longer holds the camera (gridcamera_is_held): the sender
//   has it now. When the owner let it go only by its link (lost, or
//   removed), not by its word, the owner is remembered as taken_from;
// - the sender is the camera's taken_from, its link is Ready and it says it
//   has the camera: it takes the camera back.
// Otherwise the owner still holds it: a sender that says it has it is
// remembered as a claimant (gridclaim_remember), one that says it has not
// withdraws (gridclaim_withdraw), and false is returned.
bool gridclaim_take(gridcamera_t* camera, gridnode_t* sender, bool holds);
// After a word was merged: when the camera moved from holder, which held
// it until then (held, as gridcamera_is_held said before the merge), the
// holder's word that it has the camera stands as a claim. Nothing when the
// camera did not move.
void gridclaim_moved(gridcamera_t* camera, gridnode_t* holder, bool held);
// This computer's camera layer has the camera: it is this computer's (the
// local scan links it here). A computer that held it until then and still
// does is remembered as a claimant, as its word would be.
void gridclaim_found_here(gridcamera_t* camera);
// Remembers that claimant, another computer, says it holds the camera while
// its owner does: logged once ("Node ... says it has camera ..."; once a
// status period a claimant, on a record of its own, grid_refusal.h), the
// start of a contest while both are linked. Each computer is remembered
// once, the owner never. A list that cannot grow forgets the claim (the
// claimant's next word or link brings it again).
void gridclaim_remember(gridcamera_t* camera, gridnode_t* claimant);
// The claimant no longer says it holds the camera (its word, or its answer
// for its cameras without it): its claim is forgotten, and it is no longer
// the computer the camera was taken from. The end of a contest is logged.
void gridclaim_withdraw(gridcamera_t* camera, gridnode_t* claimant);
// Once per tick. For every camera with remembered claims: when its owner
// has let it go, each claimant still linked is asked for its cameras again
// (a synchronise request, whose answer carries the claim anew) and the
// claims are forgotten; while the owner holds it, the claims of computers
// whose link is not Ready are forgotten (the link they make again asks for
// their cameras in any case). A contest that began or ended since the last
// tick (gridclaim_rival changed) is then told as the camera's update: to the
// observers, and in its update event (CameraContestedBy) to the external
// API's subscribers and, for a camera of this computer, the other nodes.
void gridclaim_update();
} // namespace orvo
