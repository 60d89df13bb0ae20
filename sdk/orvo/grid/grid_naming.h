// Naming of grid photos: recomputing a photo's name from the filename
// expression (renaming it in the camera layer or on its owner node when the
// name changes) and recording the result of a barcode scan.
#pragma once

#include "orvo/grid/grid_selection.h"

namespace orvo
{
struct gridphoto_t;

// Recomputes the name of every photo the selection names; nothing for an
// invalid selection.
void grid_recompute_name(const gridphotoselection_t& selection);
// One photo's name from the expression, the owner node's name (the local
// node's without an owner), the unique tag, the photo's barcode (the option's
// without one), its camera's name, serial, group and table position, the
// original name, the local file's extension and the photo's numbers; handed
// to grid_rename_photo. Nothing for null.
void grid_recompute_name_internal(gridphoto_t* photo);
// Records a barcode scan: found stores the text (and, with the reset flags,
// sequence and batch number 1), not found clears the barcode; either marks
// the photo scanned. A scan that changes nothing does nothing; otherwise the
// name is recomputed and the photo announced. Nothing for null.
void grid_set_scanned(gridphoto_t* photo, bool found, const string_t& text, bool reset_sequence, bool reset_batch);
} // namespace orvo
