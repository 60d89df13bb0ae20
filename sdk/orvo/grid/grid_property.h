// The twelve camera properties of a grid camera (gridproperty_set_t): each
// record holds the value names the camera offers, the index of the current
// one, whether the camera accepts a new value, (id, version) stamps that
// consumers compare, and the camera layer's versions last merged. The set
// is embedded in its camera and owns its ranges. Also the change masks that
// announce which properties changed.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_stringarray.h"
#include "orvo/core/core_version.h"
#include "orvo/grid/grid_enums.h"

namespace orvo
{
// A change of properties is told as one mask per camera: bit t says the
// value of type t changed, bit 16 + t that its range changed.
const u32 GRIDPROPERTY_RANGE_SHIFT = 16;
const u32 GRIDPROPERTY_MASK_ALL = 0xFFFFFFFFu;

struct gridproperty_t
{
    gridproperty_type_t type; // the record's own index in the set
    bool is_writeable;
    u64 value_index; // position of the current value in range
    string_t value;  // view of range's entry at value_index, or empty_str outside the range
    stringarray_t range;
    version_t value_stamp; // id stays 0, version raised on every value change
    version_t range_stamp; // id stays 0, version raised on every range change
    CameraProperty::Type camera_type;
    i32 camera_value_version; // the camera layer's versions last merged; -1 before
    i32 camera_range_version;
};

struct gridproperty_set_t
{
    gridproperty_t properties[GRIDPROPERTY_COUNT];
};

// Record i gets type i and its camera-layer type, no range, index 0, stamps
// (0, 0) and camera-layer versions -1. Cannot fail.
void gridproperty_initialise(gridproperty_set_t& set);
// Frees every range and leaves the set as initialised. Safe twice.
void gridproperty_release(gridproperty_set_t& set);

// The camera layer's type of a grid type: the same number except that grid
// FocusMode (7) is camera-layer 8 and grid DriveMode (8) is 7. None for a
// value outside the grid's twelve.
CameraProperty::Type gridproperty_camera_type(i32 type);
// The grid type of a camera-layer type (the same swap); GRIDPROPERTY_NONE
// outside the twelve.
gridproperty_type_t gridproperty_from_camera_type(u32 type);

// Points value at the range entry at value_index, or at empty_str when the
// index lies outside the range. Run after every change of either.
void gridproperty_update_value(gridproperty_t& property);

// Mask tests; false for a type outside the twelve.
bool gridproperty_has_value_updated(i32 type, u32 mask);
bool gridproperty_has_range_updated(i32 type, u32 mask);
inline u32 gridproperty_value_bit(gridproperty_type_t type)
{
    return 1u << static_cast<u32>(type);
}
inline u32 gridproperty_range_bit(gridproperty_type_t type)
{
    return 1u << (GRIDPROPERTY_RANGE_SHIFT + static_cast<u32>(type));
}
} // namespace orvo
