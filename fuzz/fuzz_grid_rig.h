// What the fuzz targets of the grid's read paths share: a grid on this
// computer at 198.51.100.7 that pulls every photo into a folder of the
// target's own, remote nodes linked through a transport that insists on
// whole messages, a remote photo whose transfer is under way, and the
// promises every read must leave true of the photos. One grid per input:
// start, then grid_release at the end of it.
#pragma once

#include "fuzz_support.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

#include <string>

namespace fuzz_grid_rig
{
using fuzz_support::check;

// Every transport: the grid must hand it whole messages.
inline void send(orvo::gridnode_t*, const orvo::msg_t* msg)
{
    check(orvo::msg_validate(msg));
}

// A new grid whose copies may only go to photo_folder, a folder of the
// run's own (fuzz_support::temp_folder): each copy is deleted by
// check_photos, so one folder serves every input of the run.
inline void start(const std::string& photo_folder)
{
    using namespace orvo;
    grid_initialise();
    grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
    stringbuffer_set(grid.options.photo_path, string_make(photo_folder.c_str(), photo_folder.size()));
    grid.options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
}

// The node of another computer, linked and ready.
inline orvo::gridnode_t* remote_node(const char* address)
{
    using namespace orvo;
    static int transport;
    gridnode_t* node = grid_find_node(string_make(address));
    const std::string endpoint = std::string("tcp://") + address + ":54542";
    gridnode_connect(node, send, nullptr, &transport, string_make(endpoint.c_str(), endpoint.size()));
    node->status = GRIDNODE_STATUS_READY;
    return node;
}

// The owner's photo of four bytes, pending for transfer.
inline orvo::gridphoto_t* transfer_under_way(orvo::gridnode_t* owner)
{
    using namespace orvo;
    gridphoto_t* photo = grid_find_photo(string_make("0b7c-1"));
    gridnode_link_photo(owner, photo);
    stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG"));
    photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
    photo->filesize = 4;
    gridtransfer_add_pending(photo);
    gridtransfer_update_pending();
    return photo;
}

// Whatever a read did: no photo holds more than the limit of what this node
// pulls (an update may shrink the declared size under way), nor room much
// beyond what it received, and a copy is
// saved only in the photo folder. The copies are deleted.
inline void check_photos()
{
    using namespace orvo;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        gridphoto_t* p = grid_get_photo(i);
        u64 room = 0;
        for (u64 b = 0; b < p->transfer_data.blocks.count; ++b)
            room += p->transfer_data.blocks.data[b].capacity;
        // Bytes kept within the limit, and room only for them and one block
        // (a chunk) more.
        const u64 chunk =
            grid.options.transfer_chunk_size ? grid.options.transfer_chunk_size : GRID_DEFAULT_TRANSFER_CHUNK;
        check(p->transfer_data.num_bytes <= grid.options.transfer_max_size);
        check(room <= p->transfer_data.num_bytes + chunk);
        if (p->transfer_state == GRIDPHOTO_TRANSFER_COMPLETE)
        {
            dirname_t folder;
            dirname_initialise(folder);
            check(dirname_set(folder, grid.options.photo_path) && string_equal(p->local_file.dir.path, folder.path));
            dirname_release(folder);
            file_delete(p->local_file.path);
        }
    }
}
} // namespace fuzz_grid_rig
