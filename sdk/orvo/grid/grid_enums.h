// The enumerations of the grid model and their name tables. Names are what
// travels between computers and to external clients, so every lookup is
// bounded: a value outside its table reads as the fixed text "Unknown", and
// a text that names no value reads as the enumeration's fallback. Pure
// functions over constant tables; nothing here allocates.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// What an operation acts on.
enum gridselection_t : i32
{
    GRIDSELECTION_NONE = 0,
    GRIDSELECTION_SINGLE = 1,
    GRIDSELECTION_GROUP = 2,
    GRIDSELECTION_MULTIPLE = 3,
    GRIDSELECTION_ALL = 4,
    GRIDSELECTION_COUNT = 5,
};

enum gridcamera_status_t : i32
{
    GRIDCAMERA_STATUS_ABSENT = 0,       // known (database) but on no node
    GRIDCAMERA_STATUS_LOST = 1,         // was present and has gone
    GRIDCAMERA_STATUS_DISCONNECTED = 2, // present, not connected
    GRIDCAMERA_STATUS_READY = 3,
    GRIDCAMERA_STATUS_BUSY = 4,
    GRIDCAMERA_STATUS_ERROR = 5, // only from another node's status text
    GRIDCAMERA_STATUS_COUNT = 6,
};

enum gridcamera_powersource_t : i32
{
    GRIDCAMERA_POWERSOURCE_AC = 0,
    GRIDCAMERA_POWERSOURCE_BATTERY = 1,
    GRIDCAMERA_POWERSOURCE_UNKNOWN = 2,
    GRIDCAMERA_POWERSOURCE_COUNT = 3,
};

enum gridcamera_shutterbutton_t : i32
{
    GRIDCAMERA_SHUTTERBUTTON_OFF = 0,
    GRIDCAMERA_SHUTTERBUTTON_HALF = 1,
    GRIDCAMERA_SHUTTERBUTTON_FULL = 2,
    GRIDCAMERA_SHUTTERBUTTON_COUNT = 3, // also "no value", the fallback
};

// A live-view focus step towards near or far; the digit is the step size.
enum gridcamera_liveview_focus_t : i32
{
    GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1 = 0,
    GRIDCAMERA_LIVEVIEW_FOCUS_NEAR2 = 1,
    GRIDCAMERA_LIVEVIEW_FOCUS_NEAR3 = 2,
    GRIDCAMERA_LIVEVIEW_FOCUS_FAR1 = 3,
    GRIDCAMERA_LIVEVIEW_FOCUS_FAR2 = 4,
    GRIDCAMERA_LIVEVIEW_FOCUS_FAR3 = 5,
    GRIDCAMERA_LIVEVIEW_FOCUS_COUNT = 6, // also "no value", the fallback
};

enum gridnode_status_t : i32
{
    GRIDNODE_STATUS_DISCONNECTED = 0,
    GRIDNODE_STATUS_PENDING = 1, // link opened, no response yet
    GRIDNODE_STATUS_READY = 2,
    GRIDNODE_STATUS_BUSY = 3,  // named only
    GRIDNODE_STATUS_ERROR = 4, // named only
    GRIDNODE_STATUS_REMOVED = 5, // taken out by the user; never reconnected on its own
    GRIDNODE_STATUS_COUNT = 6,
};

// Which photos of other nodes this node pulls.
enum gridtransfermode_t : i32
{
    GRIDTRANSFERMODE_NONE = 0,
    GRIDTRANSFERMODE_ALL = 1,
    GRIDTRANSFERMODE_JPEG = 2,
    GRIDTRANSFERMODE_COUNT = 3,
};

enum gridphoto_location_t : i32
{
    GRIDPHOTO_LOCATION_ORPHANED = 0,   // orphaned in the camera layer, not downloaded
    GRIDPHOTO_LOCATION_DELETED = 1,
    GRIDPHOTO_LOCATION_HIDDEN = 2,     // hidden from the views by the user
    GRIDPHOTO_LOCATION_CAMERA = 3,     // on the card only
    GRIDPHOTO_LOCATION_LOCAL_DISK = 4, // on the disk of the node that owns it
    GRIDPHOTO_LOCATION_COUNT = 5,
};

// The grid's order of the twelve camera properties. The camera layer swaps
// 7 and 8 (see gridproperty_camera_type).
enum gridproperty_type_t : i32
{
    GRIDPROPERTY_APERTURE = 0,
    GRIDPROPERTY_SHUTTERSPEED = 1,
    GRIDPROPERTY_ISO = 2,
    GRIDPROPERTY_EXPOSURE = 3,
    GRIDPROPERTY_QUALITY = 4,
    GRIDPROPERTY_PROGRAMMODE = 5,
    GRIDPROPERTY_METERINGMODE = 6,
    GRIDPROPERTY_FOCUSMODE = 7,
    GRIDPROPERTY_DRIVEMODE = 8,
    GRIDPROPERTY_WHITEBALANCE = 9,
    GRIDPROPERTY_STORAGE = 10,
    GRIDPROPERTY_MIRRORLOCKUP = 11,
    GRIDPROPERTY_COUNT = 12,
    GRIDPROPERTY_NONE = 13, // no value, the fallback
};

// The text every _to_str gives for a value outside its table. It names no
// value of any table except the power source's own Unknown, so it reads
// back as each enumeration's fallback.
extern const string_t gridenum_unknown_str;

extern const string_t gridselection_map[GRIDSELECTION_COUNT];
extern const string_t gridcamera_status_map[GRIDCAMERA_STATUS_COUNT];
extern const string_t gridcamera_powersource_map[GRIDCAMERA_POWERSOURCE_COUNT];
extern const string_t gridcamera_shutterbutton_map[GRIDCAMERA_SHUTTERBUTTON_COUNT];
extern const string_t gridcamera_liveview_focus_map[GRIDCAMERA_LIVEVIEW_FOCUS_COUNT];
extern const string_t gridnode_status_map[GRIDNODE_STATUS_COUNT];
extern const string_t gridtransfermode_map[GRIDTRANSFERMODE_COUNT];
extern const string_t gridphoto_location_map[GRIDPHOTO_LOCATION_COUNT];
extern const string_t gridproperty_type_map[GRIDPROPERTY_COUNT];

// --- names -------------------------------------------------------------------------------
// Each _to_str gives the table's name for a value inside the table and
// gridenum_unknown_str for any other value (values come from messages and
// files). Each _from_str compares the text with the names in table order,
// ignoring the case of ASCII letters, and gives the first match or the
// fallback named beside it.
string_t gridselection_to_str(i32 value);
gridselection_t gridselection_from_str(const string_t& text); // None
string_t gridcamera_status_to_str(i32 value);
gridcamera_status_t gridcamera_status_from_str(const string_t& text); // Error
string_t gridcamera_powersource_to_str(i32 value);
gridcamera_powersource_t gridcamera_powersource_from_str(const string_t& text); // Unknown
string_t gridcamera_shutterbutton_to_str(i32 value);
gridcamera_shutterbutton_t gridcamera_shutterbutton_from_str(const string_t& text); // COUNT (no value)
string_t gridcamera_liveview_focus_to_str(i32 value);
gridcamera_liveview_focus_t gridcamera_liveview_focus_from_str(const string_t& text); // COUNT (no value)
string_t gridnode_status_to_str(i32 value);
gridnode_status_t gridnode_status_from_str(const string_t& text); // Disconnected
string_t gridtransfermode_to_str(i32 value);
gridtransfermode_t gridtransfermode_from_str(const string_t& text); // None
string_t gridphoto_location_to_str(i32 value);
gridphoto_location_t gridphoto_location_from_str(const string_t& text); // Orphaned
string_t gridproperty_type_to_str(i32 value);
gridproperty_type_t gridproperty_type_from_str(const string_t& text); // NONE
} // namespace orvo
