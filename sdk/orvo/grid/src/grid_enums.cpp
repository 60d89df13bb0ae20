// Name tables of the grid's enumerations and their bounded lookups.
#include "orvo/grid/grid_enums.h"

namespace orvo
{
namespace
{
constexpr string_t name(const char* text, u64 length)
{
    return string_t{text, length};
}
#define GRID_NAME(text) name(text, sizeof(text) - 1)

string_t to_str(const string_t* table, i32 count, i32 value)
{
    if (value < 0 || value >= count)
        return gridenum_unknown_str;
    return table[value];
}

i32 from_str(const string_t* table, i32 count, const string_t& text, i32 fallback)
{
    for (i32 value = 0; value < count; ++value)
        if (string_equal_ignoring_ascii_case(text, table[value]))
            return value;
    return fallback;
}
} // namespace

const string_t gridenum_unknown_str = GRID_NAME("Unknown");

const string_t gridselection_map[GRIDSELECTION_COUNT] = {GRID_NAME("None"), GRID_NAME("Single"), GRID_NAME("Group"),
                                                         GRID_NAME("Multiple"), GRID_NAME("All")};
const string_t gridcamera_status_map[GRIDCAMERA_STATUS_COUNT] = {GRID_NAME("Absent"), GRID_NAME("Lost"),
                                                                 GRID_NAME("Disconnected"), GRID_NAME("Ready"),
                                                                 GRID_NAME("Busy"), GRID_NAME("Error")};
const string_t gridcamera_powersource_map[GRIDCAMERA_POWERSOURCE_COUNT] = {GRID_NAME("AC"), GRID_NAME("Battery"),
                                                                           GRID_NAME("Unknown")};
const string_t gridcamera_shutterbutton_map[GRIDCAMERA_SHUTTERBUTTON_COUNT] = {GRID_NAME("Off"), GRID_NAME("Half"),
                                                                               GRID_NAME("Full")};
const string_t gridcamera_liveview_focus_map[GRIDCAMERA_LIVEVIEW_FOCUS_COUNT] = {
    GRID_NAME("Near1"), GRID_NAME("Near2"), GRID_NAME("Near3"), GRID_NAME("Far1"), GRID_NAME("Far2"), GRID_NAME("Far3")};
const string_t gridnode_status_map[GRIDNODE_STATUS_COUNT] = {GRID_NAME("Disconnected"), GRID_NAME("Pending"),
                                                             GRID_NAME("Ready"),        GRID_NAME("Busy"),
                                                             GRID_NAME("Error"),        GRID_NAME("Removed")};
const string_t gridtransfermode_map[GRIDTRANSFERMODE_COUNT] = {GRID_NAME("None"), GRID_NAME("All"), GRID_NAME("JPEG")};
const string_t gridphoto_location_map[GRIDPHOTO_LOCATION_COUNT] = {GRID_NAME("Orphaned"), GRID_NAME("Deleted"),
                                                                   GRID_NAME("Hidden"), GRID_NAME("Camera"),
                                                                   GRID_NAME("Local Disk")};
const string_t gridproperty_type_map[GRIDPROPERTY_COUNT] = {
    GRID_NAME("Aperture"),     GRID_NAME("ShutterSpeed"), GRID_NAME("ISO"),          GRID_NAME("Exposure"),
    GRID_NAME("Quality"),      GRID_NAME("ProgramMode"),  GRID_NAME("MeteringMode"), GRID_NAME("FocusMode"),
    GRID_NAME("DriveMode"),    GRID_NAME("WhiteBalance"), GRID_NAME("Storage"),      GRID_NAME("MirrorLockup")};
#undef GRID_NAME

string_t gridselection_to_str(i32 value)
{
    return to_str(gridselection_map, GRIDSELECTION_COUNT, value);
}

gridselection_t gridselection_from_str(const string_t& text)
{
    return static_cast<gridselection_t>(from_str(gridselection_map, GRIDSELECTION_COUNT, text, GRIDSELECTION_NONE));
}

string_t gridcamera_status_to_str(i32 value)
{
    return to_str(gridcamera_status_map, GRIDCAMERA_STATUS_COUNT, value);
}

gridcamera_status_t gridcamera_status_from_str(const string_t& text)
{
    return static_cast<gridcamera_status_t>(
        from_str(gridcamera_status_map, GRIDCAMERA_STATUS_COUNT, text, GRIDCAMERA_STATUS_ERROR));
}

string_t gridcamera_powersource_to_str(i32 value)
{
    return to_str(gridcamera_powersource_map, GRIDCAMERA_POWERSOURCE_COUNT, value);
}

gridcamera_powersource_t gridcamera_powersource_from_str(const string_t& text)
{
    return static_cast<gridcamera_powersource_t>(
        from_str(gridcamera_powersource_map, GRIDCAMERA_POWERSOURCE_COUNT, text, GRIDCAMERA_POWERSOURCE_UNKNOWN));
}

string_t gridcamera_shutterbutton_to_str(i32 value)
{
    return to_str(gridcamera_shutterbutton_map, GRIDCAMERA_SHUTTERBUTTON_COUNT, value);
}

gridcamera_shutterbutton_t gridcamera_shutterbutton_from_str(const string_t& text)
{
    return static_cast<gridcamera_shutterbutton_t>(from_str(
        gridcamera_shutterbutton_map, GRIDCAMERA_SHUTTERBUTTON_COUNT, text, GRIDCAMERA_SHUTTERBUTTON_COUNT));
}

string_t gridcamera_liveview_focus_to_str(i32 value)
{
    return to_str(gridcamera_liveview_focus_map, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT, value);
}

gridcamera_liveview_focus_t gridcamera_liveview_focus_from_str(const string_t& text)
{
    return static_cast<gridcamera_liveview_focus_t>(from_str(
        gridcamera_liveview_focus_map, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT, text, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT));
}

string_t gridnode_status_to_str(i32 value)
{
    return to_str(gridnode_status_map, GRIDNODE_STATUS_COUNT, value);
}

gridnode_status_t gridnode_status_from_str(const string_t& text)
{
    return static_cast<gridnode_status_t>(
        from_str(gridnode_status_map, GRIDNODE_STATUS_COUNT, text, GRIDNODE_STATUS_DISCONNECTED));
}

string_t gridtransfermode_to_str(i32 value)
{
    return to_str(gridtransfermode_map, GRIDTRANSFERMODE_COUNT, value);
}

gridtransfermode_t gridtransfermode_from_str(const string_t& text)
{
    return static_cast<gridtransfermode_t>(
        from_str(gridtransfermode_map, GRIDTRANSFERMODE_COUNT, text, GRIDTRANSFERMODE_NONE));
}

string_t gridphoto_location_to_str(i32 value)
{
    return to_str(gridphoto_location_map, GRIDPHOTO_LOCATION_COUNT, value);
}

gridphoto_location_t gridphoto_location_from_str(const string_t& text)
{
    return static_cast<gridphoto_location_t>(
        from_str(gridphoto_location_map, GRIDPHOTO_LOCATION_COUNT, text, GRIDPHOTO_LOCATION_ORPHANED));
}

string_t gridproperty_type_to_str(i32 value)
{
    return to_str(gridproperty_type_map, GRIDPROPERTY_COUNT, value);
}

gridproperty_type_t gridproperty_type_from_str(const string_t& text)
{
    return static_cast<gridproperty_type_t>(
        from_str(gridproperty_type_map, GRIDPROPERTY_COUNT, text, GRIDPROPERTY_NONE));
}
} // namespace orvo
