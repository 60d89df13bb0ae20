// Name tables of the grid's enumerations and their bounded lookups.
#include "orvo/grid/grid_enums.h"

#include "grid_scan_merge.h"

namespace orvo
{
namespace
{
// Builds a string_t from a pointer and an explicit length; being constexpr, it can run at compile
// time.
constexpr string_t name(const char* text, u64 length)
{
    return string_t{text, length};
}
// The length is the literal's array size minus its terminating null, so GRID_NAME("None") has
// length 4. This works only on string literals: a pointer argument would give the pointer's size
// minus one.
#define GRID_NAME(text) name(text, sizeof(text) - 1)

// Maps an enumeration value to its name by indexing the table directly, so each table's order must
// follow its enumeration's values.
string_t to_str(const string_t* table, i32 count, i32 value)
{
    // Any value outside 0..count-1 maps to the shared "Unknown" name. Examples are -1, or a COUNT
    // value itself.
    if (value < 0 || value >= count)
        return gridenum_unknown_str;
    return table[value];
}

// Reverse lookup by linear scan in table order. If two entries match the text, the first (lower)
// index wins. Text that matches no entry returns the caller's fallback unchanged.
i32 from_str(const string_t* table, i32 count, const string_t& text, i32 fallback)
{
    for (i32 value = 0; value < count; ++value)
        if (gridscan::name_matches(text, table[value]))
            return value;
    return fallback;
}
} // namespace

// The one name returned for every out-of-range value, across all enumerations.
const string_t gridenum_unknown_str = GRID_NAME("Unknown");

// Each table is sized by its COUNT constant, so one initialiser too many fails to compile.
const string_t gridselection_map[GRIDSELECTION_COUNT] = {GRID_NAME("None"), GRID_NAME("Single"), GRID_NAME("Group"),
                                                         GRID_NAME("Multiple"), GRID_NAME("All")};
// Several of these names also appear in gridnode_status_map. No clash arises, because each lookup
// searches only its own table.
const string_t gridcamera_status_map[GRIDCAMERA_STATUS_COUNT] = {GRID_NAME("Absent"), GRID_NAME("Lost"),
                                                                 GRID_NAME("Disconnected"), GRID_NAME("Ready"),
                                                                 GRID_NAME("Busy"), GRID_NAME("Error")};
// Index 2 is also "Unknown", so this enumeration prints the same text for its last valid value as
// for an out-of-range one.
const string_t gridcamera_powersource_map[GRIDCAMERA_POWERSOURCE_COUNT] = {GRID_NAME("AC"), GRID_NAME("Battery"),
                                                                           GRID_NAME("Unknown")};
const string_t gridcamera_shutterbutton_map[GRIDCAMERA_SHUTTERBUTTON_COUNT] = {GRID_NAME("Off"), GRID_NAME("Half"),
                                                                               GRID_NAME("Full")};
const string_t gridcamera_liveview_focus_map[GRIDCAMERA_LIVEVIEW_FOCUS_COUNT] = {
    GRID_NAME("Near1"), GRID_NAME("Near2"), GRID_NAME("Near3"), GRID_NAME("Far1"), GRID_NAME("Far2"), GRID_NAME("Far3")};
// from_str on this table with "Ready" gives 2, while the camera status table gives 3 for the same
// text.
const string_t gridnode_status_map[GRIDNODE_STATUS_COUNT] = {GRID_NAME("Disconnected"), GRID_NAME("Pending"),
                                                             GRID_NAME("Ready"),        GRID_NAME("Busy"),
                                                             GRID_NAME("Error"),        GRID_NAME("Removed")};
const string_t gridtransfermode_map[GRIDTRANSFERMODE_COUNT] = {GRID_NAME("None"), GRID_NAME("All"), GRID_NAME("JPEG")};
// The space is part of the name: "Local Disk" has length 10.
const string_t gridphoto_location_map[GRIDPHOTO_LOCATION_COUNT] = {GRID_NAME("Orphaned"), GRID_NAME("Deleted"),
                                                                   GRID_NAME("Hidden"), GRID_NAME("Camera"),
                                                                   GRID_NAME("Local Disk")};
// Index i here is the gridproperty_type_t value whose name is printed, from "Aperture" at 0 to
// "MirrorLockup" at 11.
const string_t gridproperty_type_map[GRIDPROPERTY_COUNT] = {
    GRID_NAME("Aperture"),     GRID_NAME("ShutterSpeed"), GRID_NAME("ISO"),          GRID_NAME("Exposure"),
    GRID_NAME("Quality"),      GRID_NAME("ProgramMode"),  GRID_NAME("MeteringMode"), GRID_NAME("FocusMode"),
    GRID_NAME("DriveMode"),    GRID_NAME("WhiteBalance"), GRID_NAME("Storage"),      GRID_NAME("MirrorLockup")};
#undef GRID_NAME

// Each enumeration's pair of lookups over its table.
#define GRID_ENUM_NAMES(prefix, type, count, fallback)                                                                 \
    string_t prefix##_to_str(i32 value)                                                                                \
    {                                                                                                                  \
        return to_str(prefix##_map, count, value);                                                                     \
    }                                                                                                                  \
    type prefix##_from_str(const string_t& text)                                                                       \
    {                                                                                                                  \
        return static_cast<type>(from_str(prefix##_map, count, text, fallback));                                       \
    }

// Each line defines the to_str/from_str pair for one table. For example,
// gridselection_from_str("Group") returns 2, and unmatched text returns GRIDSELECTION_NONE. For
// shutterbutton and liveview focus the fallback is the COUNT value, which to_str turns back into
// "Unknown".
GRID_ENUM_NAMES(gridselection, gridselection_t, GRIDSELECTION_COUNT, GRIDSELECTION_NONE)
GRID_ENUM_NAMES(gridcamera_status, gridcamera_status_t, GRIDCAMERA_STATUS_COUNT, GRIDCAMERA_STATUS_ERROR)
GRID_ENUM_NAMES(gridcamera_powersource, gridcamera_powersource_t, GRIDCAMERA_POWERSOURCE_COUNT,
                GRIDCAMERA_POWERSOURCE_UNKNOWN)
GRID_ENUM_NAMES(gridcamera_shutterbutton, gridcamera_shutterbutton_t, GRIDCAMERA_SHUTTERBUTTON_COUNT,
                GRIDCAMERA_SHUTTERBUTTON_COUNT)
GRID_ENUM_NAMES(gridcamera_liveview_focus, gridcamera_liveview_focus_t, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT,
                GRIDCAMERA_LIVEVIEW_FOCUS_COUNT)
GRID_ENUM_NAMES(gridnode_status, gridnode_status_t, GRIDNODE_STATUS_COUNT, GRIDNODE_STATUS_DISCONNECTED)
GRID_ENUM_NAMES(gridtransfermode, gridtransfermode_t, GRIDTRANSFERMODE_COUNT, GRIDTRANSFERMODE_NONE)
GRID_ENUM_NAMES(gridphoto_location, gridphoto_location_t, GRIDPHOTO_LOCATION_COUNT, GRIDPHOTO_LOCATION_ORPHANED)
GRID_ENUM_NAMES(gridproperty_type, gridproperty_type_t, GRIDPROPERTY_COUNT, GRIDPROPERTY_NONE)
#undef GRID_ENUM_NAMES
} // namespace orvo
