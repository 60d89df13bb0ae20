// The property set of a grid camera and the mapping between the grid's and
// the camera layer's property orders.
#include "orvo/grid/grid_property.h"

namespace orvo
{
void gridproperty_initialise(gridproperty_set_t& set)
{
    for (i32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        gridproperty_t& property = set.properties[i];
        property.type = static_cast<gridproperty_type_t>(i);
        property.is_writeable = false;
        property.value_index = 0;
        property.value = empty_str;
        // No storage until the camera tells a range: a camera another
        // computer announces may never have one, and the lists the text
        // array would make (16 entries of each) were most of a record's
        // memory.
        stringarray_initialise(property.range);
        vector_release(property.range.strings);
        vector_release(property.range.offsets);
        property.value_stamp = version_t{0, 0};
        property.range_stamp = version_t{0, 0};
        property.camera_type = gridproperty_camera_type(i);
        property.camera_value_version = -1;
        property.camera_range_version = -1;
    }
}

void gridproperty_release(gridproperty_set_t& set)
{
    for (i32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        gridproperty_t& property = set.properties[i];
        stringarray_release(property.range);
        // The view pointed into the range just freed.
        property.value = empty_str;
    }
}

CameraProperty::Type gridproperty_camera_type(i32 type)
{
    if (type < 0 || type >= GRIDPROPERTY_COUNT)
        return CameraProperty::None;
    if (type == GRIDPROPERTY_FOCUSMODE)
        return CameraProperty::FocusMode;
    if (type == GRIDPROPERTY_DRIVEMODE)
        return CameraProperty::DriveMode;
    return static_cast<CameraProperty::Type>(type);
}

gridproperty_type_t gridproperty_from_camera_type(u32 type)
{
    if (type >= CameraProperty::NumProperties)
        return GRIDPROPERTY_NONE;
    if (type == CameraProperty::FocusMode)
        return GRIDPROPERTY_FOCUSMODE;
    if (type == CameraProperty::DriveMode)
        return GRIDPROPERTY_DRIVEMODE;
    return static_cast<gridproperty_type_t>(type);
}

void gridproperty_update_value(gridproperty_t& property)
{
    const vector_t<string_t>& names = property.range.strings;
    property.value = property.value_index < names.count ? names.data[property.value_index] : empty_str;
}

bool gridproperty_has_value_updated(i32 type, u32 mask)
{
    return type >= 0 && type < GRIDPROPERTY_COUNT && (mask & gridproperty_value_bit(static_cast<gridproperty_type_t>(type)));
}

bool gridproperty_has_range_updated(i32 type, u32 mask)
{
    return type >= 0 && type < GRIDPROPERTY_COUNT && (mask & gridproperty_range_bit(static_cast<gridproperty_type_t>(type)));
}
} // namespace orvo
