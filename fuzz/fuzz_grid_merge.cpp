// Bytes from another computer merged into the grid and handed to the photo
// transfer: validation first, as the node links do, then every merge of an
// update message and the transfer handler on what passes, in a grid with a
// linked remote node, a camera and a photo of its own, and a transfer of
// that photo under way. No read may leave the bytes; the transfer may hold
// no more than the limit of what this node pulls; a copy may only ever be saved
// in the photo folder. The message sits at an odd address: readers never
// assume alignment.
#include "fuzz_msg_input.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"


using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The node's transport: the grid must hand it whole messages.
void send(gridnode_t*, const msg_t* msg)
{
    check(msg_validate(msg));
}

// The folder for the copies a transfer might save; each is deleted at once,
// so one folder serves every run.
const char* const PHOTO_FOLDER = "/tmp/lumivane-fuzz-grid-merge";

// The owner's photo of four bytes, all received, waiting for the empty
// chunk that ends its transfer.
gridphoto_t* transfer_under_way(gridnode_t* owner)
{
    gridphoto_t* photo = grid_find_photo(string_make("0b7c-1"));
    gridnode_link_photo(owner, photo);
    stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG"));
    photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
    photo->filesize = 4;
    gridtransfer_add_pending(photo);
    gridtransfer_update_pending();
    const u8 first[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    memorybuffer_append(photo->transfer_data, first, sizeof(first));
    photo->transfer_offset = sizeof(first);
    return photo;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_msg::quiet_log();
    fuzz_msg::shifted_t shifted;
    fuzz_msg::shift(data, size, shifted);
    const msg_t* msg = shifted.msg();
    if (!msg_validate_container(msg, shifted.begin, shifted.end))
        return 0;

    grid_initialise();
    grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
    stringbuffer_set(grid.options.photo_path, string_make(PHOTO_FOLDER));
    grid.options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
    gridnode_t* owner = grid_find_node(string_make("198.51.100.20"));
    static int transport;
    gridnode_connect(owner, send, nullptr, &transport, string_make("tcp://198.51.100.20:54542"));
    owner->status = GRIDNODE_STATUS_READY;
    gridcamera_t* camera = grid_find_camera(string_make("Nikon|Z 9|7"));
    gridnode_link_camera(owner, camera);
    gridphoto_t* photo = transfer_under_way(owner);

    // Every merge reads the fields it knows, whatever the message's id.
    grid.from_remote = true;
    gridcamera_scan_msg(camera, owner, msg);
    gridphoto_scan_msg(photo, owner, msg);
    gridproperty_scan_msg(camera, msg);
    gridnode_scan_msg(owner, msg);
    gridmsg_transfer_photo_handler(owner, msg);
    grid.from_remote = false;
    gridtransfer_update_pending();

    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        gridphoto_t* p = grid_get_photo(i);
        // An update may shrink the declared size under way; what is held
        // never passes the limit of what this node pulls.
        check(p->transfer_data.capacity <= grid.options.transfer_max_size);
        if (p->transfer_state == GRIDPHOTO_TRANSFER_COMPLETE)
        {
            // Saved, and only in the photo folder.
            dirname_t folder;
            dirname_initialise(folder);
            check(dirname_set(folder, grid.options.photo_path) && string_equal(p->local_file.dir.path, folder.path));
            dirname_release(folder);
            file_delete(p->local_file.path);
        }
    }
    for (u32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        const gridproperty_t& property = camera->properties.properties[i];
        check(property.value_index < property.range.strings.count || string_is_empty(property.value));
    }
    check(camera->orientation >= 0 && static_cast<u32>(camera->orientation) < IMAGEORIENTATION_COUNT);
    grid_release();
    return 0;
}
