// Selections: which cameras (one, a group by name, a list, or all) or which
// photos (one, a list, or all) an operation acts on. A selection is a plain
// value its holder owns; it holds no counted references (cameras live until
// the grid is released; a photo the grid gives back is told to its
// observers, and a holder drops it with gridphotoselection_forget_removed).
// Only the fields of its kind mean anything;
// the others may keep leftovers. Expansion into a list reads the grid's
// tables (grid_state.h).
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/core/core_vector.h"
#include "orvo/grid/grid_enums.h"

namespace orvo
{
struct gridcamera_t;
struct gridphoto_t;

struct gridcameraselection_t
{
    gridselection_t type;
    gridcamera_t* camera;            // Single
    vector_t<gridcamera_t*> cameras; // Multiple, in the order given, duplicates kept
    stringbuffer_t group;            // Group
};

// Photos have no groups: a Group photo selection names no photo.
struct gridphotoselection_t
{
    gridselection_t type;
    gridphoto_t* photo;            // Single
    vector_t<gridphoto_t*> photos; // Multiple
};

// Kind None, nothing selected, no storage.
void gridcameraselection_initialise(gridcameraselection_t& selection);
void gridphotoselection_initialise(gridphotoselection_t& selection);
// Kind None and every storage freed. Safe twice and on a zeroed record.
void gridcameraselection_release(gridcameraselection_t& selection);
void gridphotoselection_release(gridphotoselection_t& selection);
// Kind None, list and group emptied, their storage kept for reuse.
void gridcameraselection_clear(gridcameraselection_t& selection);
void gridphotoselection_clear(gridphotoselection_t& selection);

// None: never. Single: the record is set. Group: the name is not empty (a
// photo Group is valid and names nothing). Multiple: the list is not
// empty. All, and any other value: always.
bool gridcameraselection_is_valid(const gridcameraselection_t& selection);
bool gridphotoselection_is_valid(const gridphotoselection_t& selection);

// dst takes the kind, the single record, the list (same entries, same order)
// and the group name of src. When the list storage cannot be had (logged)
// dst keeps its previous list but still takes the rest.
void gridcameraselection_copy(gridcameraselection_t& dst, const gridcameraselection_t& src);
void gridphotoselection_copy(gridphotoselection_t& dst, const gridphotoselection_t& src);

// Empties out (storage kept), then lists what the selection names: Single
// its record (if any); Group every camera of the camera table whose group
// equals the name byte for byte, in table order; Multiple the list as it
// is; All every record of the table in table order; None and other kinds
// nothing. No kind filters by status or location. A failed allocation
// (logged) stops the list where it got to (Single and Multiple: empty).
void gridcameraselection_computelist(const gridcameraselection_t& selection, vector_t<gridcamera_t*>& out);
void gridphotoselection_computelist(const gridphotoselection_t& selection, vector_t<gridphoto_t*>& out);

// Drops the photos the grid has taken out of its table (grid_state.h:
// grid_remove_photos): Single names none then, and a Multiple list loses
// them (the others keep their order; an emptied list names nothing). The
// kind stays.
void gridphotoselection_forget_removed(gridphotoselection_t& selection);
} // namespace orvo
