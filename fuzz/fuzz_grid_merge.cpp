// Bytes from another computer merged into the grid and handed to the photo
// transfer: validation first, as the node links do, then every merge of an
// update message and the transfer handler on what passes, in a grid with a
// linked remote node, a camera and a photo of its own, and a transfer of
// that photo under way. No read may leave the bytes; the transfer may hold
// no more than the limit of what this node pulls; a copy may only ever be saved
// in the photo folder. The message sits at an odd address: readers never
// assume alignment.
#include "fuzz_grid_rig.h"
#include "fuzz_msg_input.h"
#include "orvo/grid/grid_scan.h"

using namespace orvo;
using fuzz_grid_rig::check;

namespace
{
// A folder of this run's own: two runs side by side never share copies.
std::string photo_folder;

// The owner's photo of four bytes, all received, waiting for the empty
// chunk that ends its transfer.
gridphoto_t* transfer_received(gridnode_t* owner)
{
    gridphoto_t* photo = fuzz_grid_rig::transfer_under_way(owner);
    const u8 first[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    gridphoto_received_append(photo->transfer_data, memory_t{first, sizeof(first)}, sizeof(first), nullptr);
    photo->transfer_offset = sizeof(first);
    return photo;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    photo_folder = fuzz_support::temp_folder("lumivane-fuzz-grid-merge");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::quiet_log();
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    const msg_t* msg = shifted.msg();
    if (!msg_validate_container(msg, shifted.begin, shifted.end))
        return 0;

    fuzz_grid_rig::start(photo_folder);
    gridnode_t* owner = fuzz_grid_rig::remote_node("198.51.100.20");
    gridcamera_t* camera = grid_find_camera(string_make("Nikon|Z 9|7"));
    gridnode_link_camera(owner, camera);
    gridphoto_t* photo = transfer_received(owner);

    // Every merge reads the fields it knows, whatever the message's id.
    grid.from_remote = true;
    gridcamera_scan_msg(camera, owner, msg);
    gridphoto_scan_msg(photo, owner, msg);
    gridproperty_scan_msg(camera, msg);
    gridnode_scan_msg(owner, owner, msg);
    gridmsg_transfer_photo_handler(owner, msg);
    grid.from_remote = false;
    gridtransfer_update_pending();

    fuzz_grid_rig::check_photos();
    for (u32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        const gridproperty_t& property = camera->properties.properties[i];
        check(property.value_index < property.range.strings.count || string_is_empty(property.value));
    }
    check(camera->orientation >= 0 && static_cast<u32>(camera->orientation) < IMAGEORIENTATION_COUNT);
    grid_release();
    return 0;
}
