// Recomputing photo names from the filename expression and recording barcode
// scans.
#include "orvo/grid/grid_naming.h"

#include "orvo/camera/camera_naming.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
// Names each photo of the selection again; an invalid selection does nothing.
void grid_recompute_name(const gridphotoselection_t& selection)
{
    if (!gridphotoselection_is_valid(selection))
        return;
    // A list of this call's own: renames announce photos, and observers may
    // run operations that expand selections into the grid's scratch list.
    vector_t<gridphoto_t*> photos;
    vector_initialise(photos, 0, false);
    gridphotoselection_computelist(selection, photos);
    for (u64 i = 0; i < photos.count; ++i)
        grid_recompute_name_internal(photos.data[i]);
    vector_release(photos);
}

void grid_recompute_name_internal(gridphoto_t* photo)
{
    if (!photo)
        return;
    const gridoptions_t& options = grid.options;
    // A photo with no node is named as the local node's, and a photo with no camera gets empty
    // camera fields and index 0.
    const gridnode_t* node = photo->node ? photo->node : grid.local_node;
    const gridcamera_t* camera = photo->camera;
    stringbuffer_t name;
    stringbuffer_initialise(name);
    // An empty photo barcode falls back to the grid's option barcode, so unscanned photos still
    // fill that part of the expression.
    photo_compute_filename(name, options.filename_expression, node ? node->name : empty_str, options.unique_tag,
                           string_is_empty(photo->barcode) ? options.barcode : photo->barcode,
                           camera ? camera->name : empty_str, camera ? camera->serial_number : empty_str,
                           camera ? camera->group : empty_str, photo->original_name, photo->local_file.extension,
                           camera ? camera->header.index : 0, photo->sequence_num, photo->batch_num,
                           &grid.name_log);
    grid_rename_photo(photo, name);
    stringbuffer_release(name);
}

void grid_set_scanned(gridphoto_t* photo, bool found, const string_t& text, bool reset_sequence, bool reset_batch)
{
    if (!photo)
        return;
    if (found)
    {
        // The same barcode scanned again changes nothing, so the sequence and batch numbers are
        // not reset a second time and no rename or update is announced.
        if (photo->is_scanned && string_equal(photo->barcode, text))
            return;
        stringbuffer_set(photo->barcode, text);
        photo->is_scanned = true;
        if (reset_sequence)
            photo->sequence_num = 1;
        if (reset_batch)
            photo->batch_num = 1;
    }
    else
    {
        // A second failed scan is likewise a no-op; the first one clears any earlier barcode,
        // which the name then loses.
        if (photo->is_scanned && string_is_empty(photo->barcode))
            return;
        stringbuffer_clear(photo->barcode);
        photo->is_scanned = true;
    }
    // The rename comes before the update announcement, so whatever hears of the update already
    // sees the new name.
    grid_recompute_name_internal(photo);
    gridtask_photo_updated(photo);
}
} // namespace orvo
