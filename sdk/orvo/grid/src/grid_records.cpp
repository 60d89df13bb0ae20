// The links between grid records: one algorithm for the three pairs (node
// and camera, camera and photo, node and photo), each pair named by the
// child's owner pointer and the owner's list.
#include "orvo/grid/grid_records.h"

#include "orvo/core/core_log.h"

namespace orvo
{
namespace
{
template <typename Owner, typename Child>
void link(Owner* owner, Child* child, Owner* Child::*pointer, vector_t<Child*> Owner::*list)
{
    if (!owner || !child || child->*pointer == owner)
        return;
    // Appended first: a list that cannot grow leaves the child where it was.
    // The child is not in this owner's list, since it does not name it.
    if (!vector_insert(owner->*list, child))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to link grid record: %s to %s", child->header.id.str,
                   owner->header.id.str);
        return;
    }
    if (Owner* previous = child->*pointer)
    {
        vector_t<Child*>& old = previous->*list;
        u64 kept = 0;
        for (u64 i = 0; i < old.count; ++i)
            if (old.data[i] != child)
                old.data[kept++] = old.data[i];
        old.count = kept;
        // The new link's references are added first, so that dropping the
        // old ones cannot free the child on its way.
        child->*pointer = owner;
        object_add_reference(&owner->header);
        object_add_reference(&child->header);
        object_remove_reference(&previous->header);
        object_remove_reference(&child->header);
        return;
    }
    child->*pointer = owner;
    object_add_reference(&owner->header);
    object_add_reference(&child->header);
}
} // namespace

void gridnode_link_camera(gridnode_t* node, gridcamera_t* camera)
{
    link(node, camera, &gridcamera_t::node, &gridnode_t::cameras);
}

void gridcamera_link_photo(gridcamera_t* camera, gridphoto_t* photo)
{
    link(camera, photo, &gridphoto_t::camera, &gridcamera_t::photos);
}

void gridnode_link_photo(gridnode_t* node, gridphoto_t* photo)
{
    link(node, photo, &gridphoto_t::node, &gridnode_t::photos);
}
} // namespace orvo
