// Camera and photo selections: lifecycle, validity, copy and the expansion
// into a list of records, one body for both kinds where they agree.
#include "orvo/grid/grid_selection.h"

#include "orvo/grid/grid_state.h"

#include <cstring>

namespace orvo
{
namespace
{
// dst becomes a copy of src's entries; a list whose count is not below the
// destination's capacity replaces the storage with one of exactly that
// count. False (logged by the heap) when that storage cannot be had; dst is
// then unchanged.
template <typename T>
bool copy_list(vector_t<T*>& dst, const vector_t<T*>& src)
{
    // The storage is replaced whenever the count reaches the capacity, even when it is equal and
    // would fit: a capacity of 4 and a count of 4 allocate a new block of 4. A count of zero frees
    // the old storage and leaves a null block with capacity 0.
    if (src.count >= dst.capacity)
    {
        T** data = nullptr;
        if (src.count)
        {
            // The new block is allocated before the old one is freed, so a failed allocation
            // leaves dst's storage, count and entries as they were.
            data = static_cast<T**>(heap_alloc(src.count * sizeof(T*), alignof(T*), ORVO_HEAP_TAG));
            if (!data)
                return false;
        }
        heap_free(dst.data, ORVO_HEAP_TAG);
        dst.data = data;
        dst.capacity = src.count;
    }
    // With a count of zero the block may be null, so the copy is skipped.
    if (src.count)
        std::memcpy(dst.data, src.data, src.count * sizeof(T*));
    dst.count = src.count;
    return true;
}

// Every record of a table, in table order, that the filter accepts; stops at
// the first append that cannot grow the list.
template <typename T, typename Filter>
void list_table(const objectdb_t& table, vector_t<T*>& out, Filter accept)
{
    // The filter runs on each record before its append. Records the filter rejects cost no
    // storage.
    const u64 count = objectdb_num(table);
    for (u64 i = 0; i < count; ++i)
    {
        T* record = reinterpret_cast<T*>(objectdb_get(table, i));
        if (accept(record) && !vector_insert(out, record))
            return;
    }
}
} // namespace

// Both lists start with no reserved storage. The type starts as NONE, which is_valid reports as
// not valid until the caller sets a kind and its data.
void gridcameraselection_initialise(gridcameraselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.camera = nullptr;
    vector_initialise(selection.cameras, 0, false);
    stringbuffer_initialise(selection.group);
}

void gridphotoselection_initialise(gridphotoselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.photo = nullptr;
    vector_initialise(selection.photos, 0, false);
}

// Release frees the list and group storage. Clear, below, keeps both for reuse.
void gridcameraselection_release(gridcameraselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.camera = nullptr;
    vector_release(selection.cameras);
    stringbuffer_release(selection.group);
}

void gridphotoselection_release(gridphotoselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.photo = nullptr;
    vector_release(selection.photos);
}

void gridcameraselection_clear(gridcameraselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.camera = nullptr;
    // Only the count is reset, so the next fill can reuse the storage it already has.
    selection.cameras.count = 0;
    stringbuffer_clear(selection.group);
}

void gridphotoselection_clear(gridphotoselection_t& selection)
{
    selection.type = GRIDSELECTION_NONE;
    selection.photo = nullptr;
    selection.photos.count = 0;
}

// Each kind is valid only when the data it names is present. An unlisted type, such as ALL, falls
// to the default and is valid without looking at any list.
bool gridcameraselection_is_valid(const gridcameraselection_t& selection)
{
    switch (selection.type)
    {
    case GRIDSELECTION_NONE: return false;
    case GRIDSELECTION_SINGLE: return selection.camera != nullptr;
    case GRIDSELECTION_GROUP: return !string_is_empty(selection.group);
    case GRIDSELECTION_MULTIPLE: return selection.cameras.count > 0;
    default: return true;
    }
}

// Photo selections have no group case, so a GROUP type reaches the default and counts as valid.
bool gridphotoselection_is_valid(const gridphotoselection_t& selection)
{
    switch (selection.type)
    {
    case GRIDSELECTION_NONE: return false;
    case GRIDSELECTION_SINGLE: return selection.photo != nullptr;
    case GRIDSELECTION_MULTIPLE: return selection.photos.count > 0;
    default: return true;
    }
}

// Copying a selection onto itself would, when its list is full, free that list before reading it,
// so a self-copy returns at once.
void gridcameraselection_copy(gridcameraselection_t& dst, const gridcameraselection_t& src)
{
    if (&dst == &src)
        return;
    dst.type = src.type;
    dst.camera = src.camera;
    copy_list(dst.cameras, src.cameras);
    stringbuffer_set(dst.group, src.group);
}

void gridphotoselection_copy(gridphotoselection_t& dst, const gridphotoselection_t& src)
{
    if (&dst == &src)
        return;
    dst.type = src.type;
    dst.photo = src.photo;
    copy_list(dst.photos, src.photos);
}

// The output is emptied first, so NONE and any unlisted type give an empty list. GROUP keeps the
// cameras whose group text equals the selection's, in camera-table order.
void gridcameraselection_computelist(const gridcameraselection_t& selection, vector_t<gridcamera_t*>& out)
{
    out.count = 0;
    switch (selection.type)
    {
    case GRIDSELECTION_SINGLE:
        if (selection.camera)
            vector_insert(out, selection.camera);
        break;
    case GRIDSELECTION_GROUP:
        list_table<gridcamera_t>(grid.cameras, out, [&](const gridcamera_t* camera) {
            return string_equal(camera->group, selection.group);
        });
        break;
    // MULTIPLE hands back the stored list as it is, in its own order.
    case GRIDSELECTION_MULTIPLE: copy_list(out, selection.cameras); break;
    case GRIDSELECTION_ALL: list_table<gridcamera_t>(grid.cameras, out, [](const gridcamera_t*) { return true; }); break;
    default: break;
    }
}

void gridphotoselection_computelist(const gridphotoselection_t& selection, vector_t<gridphoto_t*>& out)
{
    out.count = 0;
    switch (selection.type)
    {
    case GRIDSELECTION_SINGLE:
        if (selection.photo)
            vector_insert(out, selection.photo);
        break;
    case GRIDSELECTION_MULTIPLE: copy_list(out, selection.photos); break;
    case GRIDSELECTION_ALL: list_table<gridphoto_t>(grid.photos, out, [](const gridphoto_t*) { return true; }); break;
    default: break;
    }
}

// Drops the single photo and every list entry that is null or has a negative table index. The list
// is compacted in place, in order: [a, b(index -1), c] becomes [a, c] with count 2.
void gridphotoselection_forget_removed(gridphotoselection_t& selection)
{
    // A photo out of every table has no position in one.
    if (selection.photo && selection.photo->header.index < 0)
        selection.photo = nullptr;
    u64 kept = 0;
    for (u64 i = 0; i < selection.photos.count; ++i)
        if (selection.photos.data[i] && selection.photos.data[i]->header.index >= 0)
            selection.photos.data[kept++] = selection.photos.data[i];
    selection.photos.count = kept;
}
} // namespace orvo
