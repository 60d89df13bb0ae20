// What the grid operations share: storing a selection, walking the local
// cameras or photos of a selection with one camera request each, and
// choosing the nodes a remote half goes to. Private to the operations.
#pragma once

#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_relay.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace gridops
{
// A valid selection is copied into the grid's stored one (unless it is that
// one already); false, and nothing stored, for an invalid one.
bool store(const gridcameraselection_t& selection);
bool store(const gridphotoselection_t& selection);

// A camera of this computer that the camera layer knows now: a Lost camera
// has no identity there, and a request for it could only fail.
bool is_local_bound(const gridcamera_t* camera);
// A photo of this computer that the camera layer holds.
bool is_local(const gridphoto_t* photo);

// The grid's scratch list of a selection copied into the caller's list, for
// walks that tell observers (which may run operations that refill the
// scratch list). The caller releases the list.
void copy_cameras(const gridcameraselection_t& selection, vector_t<gridcamera_t*>& out);
void copy_photos(const gridphotoselection_t& selection, vector_t<gridphoto_t*>& out);

// Whether the selection names the camera by its key (Single, Multiple) and
// another computer says it holds the camera too (grid_claim.h): which of the
// two cameras is meant cannot be told, and neither is asked. A Group or All
// selection does not name the key: each computer acts on its own cameras.
bool is_contested_in(const gridcameraselection_t& selection, const gridcamera_t* camera);
// A Multiple selection without its contested cameras, into out (released
// by the caller).
void uncontested(const gridcameraselection_t& selection, gridcameraselection_t& out);

// The local half of a camera operation: without a data surface nothing; for
// an All selection one request with the all-cameras flag (unless the
// request can only name one camera); otherwise one per local, bound camera
// of the expanded selection, addressed to its identity. make(builder)
// encodes the request on a builder aimed at its target.
template <typename Make>
void for_local_cameras(const gridcameraselection_t& selection, Make make, bool one_for_all = true)
{
    if (!gridrequest_available())
        return;
    if (selection.type == GRIDSELECTION_ALL && one_for_all)
    {
        CameraMessageBuilder builder = gridrequest_builder(cameraid_t{CAMERAID_NONE, 0}, true, -1);
        gridrequest_send(make(builder));
        return;
    }
    gridcameraselection_computelist(selection, grid.camera_list);
    const auto taken = [&](const gridcamera_t* camera) {
        return is_local_bound(camera) && !is_contested_in(selection, camera);
    };
    u64 requests = 0;
    for (u64 i = 0; i < grid.camera_list.count; ++i)
        requests += taken(grid.camera_list.data[i]) ? 1 : 0;
    gridrequest_expect(requests);
    for (u64 i = 0; i < grid.camera_list.count; ++i)
    {
        const gridcamera_t* camera = grid.camera_list.data[i];
        if (!taken(camera))
            continue;
        CameraMessageBuilder builder = gridrequest_builder(camera->local_id, false, -1);
        gridrequest_send(make(builder));
    }
}

// The same for photos: one request per local photo of the expanded
// selection, carrying its index in the camera layer and, as its camera, the
// photo's camera when that one is bound here. Both tell the bound how many
// requests the message makes before the first (gridrequest_expect).
template <typename Make>
void for_local_photos(const gridphotoselection_t& selection, Make make)
{
    if (!gridrequest_available())
        return;
    gridphotoselection_computelist(selection, grid.photo_list);
    u64 requests = 0;
    for (u64 i = 0; i < grid.photo_list.count; ++i)
        requests += is_local(grid.photo_list.data[i]) ? 1 : 0;
    gridrequest_expect(requests);
    for (u64 i = 0; i < grid.photo_list.count; ++i)
    {
        const gridphoto_t* photo = grid.photo_list.data[i];
        if (!is_local(photo))
            continue;
        const gridcamera_t* camera = photo->camera;
        const cameraid_t id = is_local_bound(camera) ? camera->local_id : cameraid_t{CAMERAID_NONE, 0};
        CameraMessageBuilder builder = gridrequest_builder(id, false, photo->local_index);
        gridrequest_send(make(builder));
    }
}

// A record owned by another computer: its owner alone changes it, and its
// word reaches this node.
bool owned_elsewhere(const gridnode_t* owner);
// Whether a change asked of the camera can be carried out now: a camera
// without an owner (kept for when it is found) or of this computer, or one
// of a node whose link is Ready and that answers (gridnode_answers). A node
// in any other state would take the request late or never.
bool owner_linked(const gridcamera_t* camera);
// Whether the camera of the selection can take a shot now: connected, owned
// here or by a node whose link is Ready, and not contested where the
// selection names it by its key.
bool can_shoot(const gridcameraselection_t& selection, const gridcamera_t* camera);
// The request refused (already logged): the external API answers it false.
void refuse_request();

// The owner a Single selection's message goes to: null when the record has
// no owner or this computer owns it.
gridnode_t* single_target(const gridcamera_t* camera);
gridnode_t* single_target(const gridphoto_t* photo);

// The remote half's targets: the owner of the one camera or photo (unless
// Deleted) of a Single selection, every other node for any other valid
// kind, nobody for None; never a node that is overdue (its records were
// counted out of reach: grid_send_to_answering). build(selection) makes the message only once someone is to
// receive it. A camera its owner no longer has (Lost, Absent) is sent
// nothing, unless the request changes its record alone (records_only: a
// group), which the owner keeps. A contested camera named by its key is
// sent nothing, and left out of a Multiple selection's message, so that
// neither computer that says it has it acts on the request. Every message
// goes through the links' lines (grid_relay.h); a word (a group) of a Single
// selection takes the place of the one waiting for its camera.
template <typename Build>
void send_for(const gridcameraselection_t& selection, Build build, bool records_only = false, bool word = false)
{
    if (selection.type == GRIDSELECTION_NONE)
        return;
    if (selection.type == GRIDSELECTION_SINGLE)
    {
        gridnode_t* owner = single_target(selection.camera);
        if (owner && !gridnode_is_overdue(owner) && (records_only || gridcamera_is_present(selection.camera)) &&
            !is_contested_in(selection, selection.camera))
        {
            msg_t* msg = build(selection);
            const gridrelay_word_t replaced{word && msg ? msg->field : 0, selection.camera->header.id};
            gridrelay_send(owner, msg, replaced);
        }
        return;
    }
    if (selection.type == GRIDSELECTION_MULTIPLE)
    {
        gridcameraselection_t named;
        gridcameraselection_initialise(named);
        uncontested(selection, named);
        if (named.cameras.count > 0)
            gridrelay_send_to_answering(build(named.cameras.count < selection.cameras.count ? named : selection));
        gridcameraselection_release(named);
        return;
    }
    gridrelay_send_to_answering(build(selection));
}

template <typename Build>
void send_for(const gridphotoselection_t& selection, Build build)
{
    if (selection.type == GRIDSELECTION_NONE)
        return;
    if (selection.type == GRIDSELECTION_SINGLE)
    {
        // A photo gone from its owner (Deleted) is refused here, and its
        // owner, which no longer knows it, is asked nothing.
        gridnode_t* owner = single_target(selection.photo);
        if (owner && !gridnode_is_overdue(owner) && selection.photo->location != GRIDPHOTO_LOCATION_DELETED)
            gridrelay_send(owner, build());
        return;
    }
    gridrelay_send_to_answering(build());
}

// The smallest and largest batch number of the cameras whose status is
// exactly Ready; false when there is none.
bool ready_batch_range(i32& smallest, i32& largest);
} // namespace gridops
} // namespace orvo
