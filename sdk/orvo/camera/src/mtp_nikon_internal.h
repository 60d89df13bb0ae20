// Helpers shared by the Nikon extension's sources: the vendor state of a
// device, support tests, choosing an allowed value, and undoing the storage
// override of live view and movies. Device lock held throughout.
#pragma once

#include "orvo/camera/mtp_deviceproperty.h"
#include "orvo/camera/mtp_nikon.h"

namespace orvo
{
inline bool mtp_nikon_has_operation(const mtp_device_t& device, mtp_command_t operation)
{
    return mtp_deviceinfo_is_supported(device.deviceinfo, operation);
}

inline bool mtp_nikon_has_property(const mtp_device_t& device, mtp_property_t property)
{
    return mtp_deviceinfo_is_supported(device.deviceinfo, property);
}

// Whether the camera's state property reads "on": its low byte is not 0.
inline bool mtp_nikon_is_on(const mtp_devicepropdesc_t* desc)
{
    return desc && (mtp_datavalue_to_uint(desc->current_value) & 0xFFu) != 0;
}

// Index of the first allowed value of the description equal to wanted, -1
// when none is (or the description has no list).
i32 mtp_nikon_find_allowed(const mtp_devicepropdesc_t& desc, i32 wanted);
// Number of allowed values in the description's list.
u64 mtp_nikon_num_allowed(const mtp_devicepropdesc_t& desc);
// Writes the first allowed value equal to wanted; false (not logged) when
// none is or the write fails.
bool mtp_nikon_select_value(mtp_device_t& device, mtp_property_t code, const mtp_devicepropdesc_t& desc, i32 wanted);
// The storage slot (allowed-value index of RecordingMedia) for a mode, -1 when
// the camera has none.
i32 mtp_nikon_storage_slot(const mtp_device_t& device, i32 index);
// The storage mode the user chose (0 to 3), -1 when undetermined.
i32 mtp_nikon_user_storage_index(mtp_device_t& device, const mtp_nikon_state_t& state);
// The storage is switched away from the user's mode for a reason
// (mtp_nikon_override_t); the first reason saves the user's mode.
void mtp_nikon_begin_storage_override(mtp_device_t& device, mtp_nikon_state_t& state, u32 reason);
// The reason has passed. While live view still needs the camera's memory the
// storage goes back to it; once no reason is left the user's mode is selected
// again (or, without one, the camera's own setting is read back).
void mtp_nikon_end_storage_override(mtp_device_t& device, mtp_nikon_state_t& state, u32 reason);
// Switches the storage to the camera's memory (the Disk slot, else the Card
// slot with the mode kept as requested) without the card check.
void mtp_nikon_select_memory_storage(mtp_device_t& device, mtp_nikon_state_t& state);
} // namespace orvo
