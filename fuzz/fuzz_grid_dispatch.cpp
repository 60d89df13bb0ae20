// One frame from another computer through the grid's read path: the link's
// read (validation, counting) hands it to the grid's own dispatch, so every
// handler, merge, the photo transfer, the synchronise answer and its nested
// updates, and the relay to the API's node run on it. The grid holds a linked
// remote node with a camera and a photo whose transfer is under way, a camera
// and a photo of this computer, and an API node that relays. The frame is
// read from the owner, then from a second computer. Whatever it says: the
// dispatch state is restored, nothing sent is malformed, a camera its
// linked owner holds is not taken by the second computer's word, this
// computer's connected camera and its photo keep their owner and name,
// its photo folder stays, and a copy is only ever saved inside it; no node
// record is made from what the frame names. The frame sits at an odd address.
#include "fuzz_grid_rig.h"
#include "fuzz_msg_input.h"
#include "orvo/camera/camera_request.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_update.h"

using namespace orvo;
using fuzz_grid_rig::check;
using fuzz_grid_rig::remote_node;

namespace
{
// A folder of this run's own: two runs side by side never share copies.
std::string photo_folder;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    photo_folder = fuzz_support::temp_folder("lumivane-fuzz-grid-dispatch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::quiet_log();
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    if (size < sizeof(msg_t) || shifted.msg()->num_bytes != size)
        return 0; // the transport hands over only frames of the size they claim

    fuzz_grid_rig::start(photo_folder);
    gridnode_t* api = grid_find_node(string_make(GRIDNODE_API_KEY));
    gridnode_connect(api, fuzz_grid_rig::send, nullptr, nullptr, string_make("api"));
    gridnode_set_private(api);
    gridnode_set_relay(api);
    gridnode_t* owner = remote_node("198.51.100.20");
    gridnode_t* other = remote_node("198.51.100.21");

    // Connected here: no other computer's word takes it. (A camera gone from
    // here is taken by the computer it moved to, as it should be.)
    gridcamera_t* mine = grid_find_camera(string_make("Canon|EOS R5|1"));
    gridnode_link_camera(grid.local_node, mine);
    mine->status = GRIDCAMERA_STATUS_READY;
    stringbuffer_set(mine->name, string_make("Mine"));
    gridphoto_t* my_photo = grid_find_photo(string_make("my-photo"));
    gridnode_link_photo(grid.local_node, my_photo);
    stringbuffer_set(my_photo->computed_name, string_make("MINE.JPG"));

    gridcamera_t* theirs = grid_find_camera(string_make("Nikon|Z 9|7"));
    gridnode_link_camera(owner, theirs);
    // Held by its linked owner: the other computer's word never takes it,
    // however it claims it (at most it is a contest).
    gridcamera_t* held = grid_find_camera(string_make("Nikon|Z 9|8"));
    gridnode_link_camera(owner, held);
    held->status = GRIDCAMERA_STATUS_READY;
    fuzz_grid_rig::transfer_under_way(owner);
    const u64 nodes = grid_num_nodes();

    gridnode_read(owner, shifted.msg());
    check(!grid.from_remote && grid.dispatch_depth == 0);
    // The same frame from the other computer, while the owner still holds
    // the camera (its own word may have let it go).
    if (gridcamera_is_held(held) && held->node == owner && other->status == GRIDNODE_STATUS_READY)
    {
        gridnode_read(other, shifted.msg());
        check(!grid.from_remote && grid.dispatch_depth == 0);
        check(held->node == owner);
    }
    // Another computer's word makes no node record: only an answer does.
    check(grid_num_nodes() == nodes);
    gridtransfer_update_pending();

    check(mine->node == grid.local_node && string_equal(mine->name, string_make("Mine")));
    check(my_photo->node == grid.local_node && string_equal(my_photo->computed_name, string_make("MINE.JPG")));
    check(string_equal(grid.options.photo_path, string_make(photo_folder.c_str(), photo_folder.size())));
    check(string_equal(grid.local_node->header.id, string_make(GRIDNODE_LOCAL_KEY)));
    fuzz_grid_rig::check_photos();
    // No text of another computer is kept longer than the cameras take.
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        check(camera->header.id.length <= CAMERAREQUEST_MAX_TEXT && camera->name.length <= CAMERAREQUEST_MAX_TEXT &&
              camera->group.length <= CAMERAREQUEST_MAX_TEXT);
    }
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        check(photo->header.id.length <= CAMERAREQUEST_MAX_TEXT &&
              photo->computed_name.length <= CAMERAREQUEST_MAX_TEXT && photo->barcode.length <= CAMERAREQUEST_MAX_TEXT);
    }
    grid_release();
    return 0;
}
