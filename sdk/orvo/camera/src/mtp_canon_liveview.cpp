// Canon EOS live view, depth-of-field preview and movies: live view switched
// through EVFOutputDevice and read as GetViewFinderData blocks (the JPEG frame,
// zoom, position, focus state, zoom area, sensor size), zoom, zoom position
// and lens steps, the preview through DepthOfFieldPreview and recording
// through EVFRecordStatus with the storage forced to the card.
#include "orvo/camera/mtp_canon.h"

#include "orvo/camera/mtp_deviceproperty.h"
#include "orvo/core/core_log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvo
{
namespace
{
// Each view-finder block starts with a 32-bit size and a 32-bit type. Decoding reads only these
// six types and steps over any other type by its size.
enum block_type_t : u32
{
    BLOCK_FRAME = 1,
    BLOCK_ZOOM = 4,
    BLOCK_POSITION = 5,
    BLOCK_FOCUS = 8,
    BLOCK_AREA = 13,
    BLOCK_SENSOR = 14,
};

// Low byte of a property's value, read with refresh; false without a valid description.
bool property_on(mtp_device_t& device, mtp_property_t code, bool& valid)
{
    const mtp_devicepropdesc_t* desc = mtp_device_get_deviceprop(device, code, true);
    valid = desc != nullptr;
    // Only the low byte decides. A current value of 0x100 reads as off and 0x102 as on. valid is
    // still set when this returns false, so callers can tell "off" apart from "no description".
    return desc && (mtp_datavalue_to_uint(desc->current_value) & 0xFFu) != 0;
}

bool write_uint32(mtp_device_t& device, mtp_property_t code, u32 v)
{
    mtp_datavalue_t value = {};
    mtp_datavalue_initialise(value, MTP_DATATYPE_UINT32);
    value.uint32 = v;
    bool ok = mtp_device_set_deviceprop(device, code, value);
    // The value is released whatever the write returned, so a failed set leaks nothing.
    mtp_datavalue_release(value);
    return ok;
}

// Differs by more than the relative tolerance of a float.
bool corner_moved(float before, float after)
{
    // The scale is at least 1, so small values get an absolute tolerance. Before 0 and after 0.5
    // gives scale 1, and 0.5 > 1.19e-7, so the corner has moved.
    float scale = std::max(std::min(before, after), 1.0f);
    return std::fabs(before - after) > scale * 1.1920929e-07f;
}

// The movie is over: the storage mode the user chose is selected again (the
// card would otherwise stay, and later photos silently stay on it), and the
// camera's setting is read back.
void restore_camera_storage(mtp_device_t& device, mtp_canon_state_t& state)
{
    // The flag is cleared first. Callers test it before calling, so the restore runs once per
    // movie.
    state.movie_storage = false;
    mtp_cameraproperty_t& storage = device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE];
    const i32 restore = state.movie_saved_storage_index;
    // The saved index is consumed, so a second call restores nothing.
    state.movie_saved_storage_index = -1;
    // Only indices 0 to 3 are written back. A saved -1 skips the write, but the property is still
    // refreshed below. The log line appears only when the write succeeded.
    if (restore >= 0 && restore <= 3 && mtp_canon_set_storagemode(device, storage, restore))
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Canon storage mode restored after the movie: %s - %d",
                   device.deviceinfo.serial_number.length ? device.deviceinfo.serial_number.str : "", restore);
    // Taken again on the next property pass: settable once more, and the
    // index of whatever the camera now reports.
    storage.value_version = version_t{};
    i32 code = storage.code;
    // The description is keyed by the property code. If there is none, nothing is marked due, but
    // the change is still raised.
    mtp_devicepropdesc_t* desc = hashtable_find(device.properties, static_cast<u32>(code));
    if (desc)
    {
        desc->value_due = true;
        desc->description_due = true;
    }
    mtp_device_set_changed(device, MTP_CHANGE_PROPERTIES);
}

// The frame's sizes and positions are the camera's 32-bit words; a broken
// frame can put the corners far outside what the record's ints hold.
i32 clamp_to_i32(double value)
{
    // The negated test also sends NaN to INT32_MIN. For example, 3e9 becomes INT32_MAX, and -5.7
    // truncates to -5.
    if (!(value > -2147483648.0))
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<i32>(value);
}
} // namespace

// --- live view ------------------------------------------------------------------------------------------

bool mtp_canon_enable_liveview(mtp_device_t& device, bool on)
{
    // Without Canon state, nothing is read or written.
    if (!mtp_canon_state(device))
        return false;
    bool valid = false;
    // Without a description, valid stays false and nothing is written. The result is then current
    // == on, so a request to switch off reports success.
    bool current = property_on(device, MTP_PROPERTY_Canon_EVFOutputDevice, valid);
    if (valid && current != on)
    {
        if (on)
        {
            // The autofocus system is set only when the camera describes that property, and the
            // result of that write is not checked.
            if (mtp_device_get_deviceprop(device, MTP_PROPERTY_Canon_LvAfSystem, true))
                write_uint32(device, MTP_PROPERTY_Canon_LvAfSystem, 1);
        }
        else if (device.autofocus.in_progress)
            mtp_canon_end_autofocus(device, false, false, true);
        // The value 2 is written to switch on and 0 to switch off.
        if (write_uint32(device, MTP_PROPERTY_Canon_EVFOutputDevice, on ? 2 : 0))
        {
            current = on;
            // The camera took the switch: frames are fetched from the next
            // pass rather than after the next live-view check.
            if (device.liveview.on != on)
            {
                device.liveview.on = on;
                // Switching off clears the zoom. Switching on keeps whatever zoom was already
                // recorded.
                device.liveview.zoomed = device.liveview.zoomed && on;
                mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW);
            }
        }
    }
    // True when the property already matched or the write was taken.
    return current == on;
}

void mtp_canon_check_liveview(mtp_device_t& device)
{
    bool valid = false;
    bool on = property_on(device, MTP_PROPERTY_Canon_EVFOutputDevice, valid);
    bool dof_on = false;
    // Depth-of-field preview is read only while live view is on, and is treated as off otherwise.
    if (on)
        dof_on = property_on(device, MTP_PROPERTY_Canon_DepthOfFieldPreview, valid);
    // The zoom itself is learnt only from decoded frames. This check only clears it when live view
    // is off.
    bool zoomed = device.liveview.zoomed && on;
    mtp_liveview_t& liveview = device.liveview;
    // The change is raised only when something actually differs.
    if (liveview.on != on || liveview.zoomed != zoomed || liveview.dof_on != dof_on)
    {
        liveview.on = on;
        liveview.zoomed = zoomed;
        liveview.dof_on = dof_on;
        mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW);
    }
}

void mtp_canon_download_liveview(mtp_device_t& device)
{
    // The check runs first, so a camera that has left live view is not asked for frames.
    mtp_canon_check_liveview(device);
    if (!device.liveview.on)
        return;
    mtp_buffer_t& buffer = mtp_device_transfer_buffer(device);
    u32 parameter = MTP_CANON_VIEWFINDER_SIZE;
    // A failed read leaves the previous frame and zoom area as they were.
    if (!mtp_device_read(device, buffer, MTP_COMMAND_Canon_GetViewFinderData, &parameter, 1))
        return;
    // Blocks start at the beginning of the answer.
    mtp_canon_liveview_decode(device, buffer, 0);
}

void mtp_canon_liveview_decode(mtp_device_t& device, const mtp_buffer_t& buffer, u64 cursor)
{
    mtp_canon_state_t* state = mtp_canon_state(device);
    // A cursor past the end is rejected, so the unsigned subtraction in the loop cannot wrap.
    if (!state || !buffer.data || cursor > buffer.length)
        return;
    bool frame = false;
    bool have_zoom = false, have_position = false, have_focus = false, have_area = false, have_sensor = false;
    u32 zoom = 0, focus = 0;
    u32 position[2] = {0, 0};
    u32 area[4] = {0, 0, 0, 0};
    u32 sensor[2] = {0, 0};

    u64 offset = cursor;
    // The loop runs while a whole header remains. A tail of fewer than 8 bytes is ignored.
    while (buffer.length - offset >= 8)
    {
        u64 read = offset;
        u32 size = 0;
        u32 type = 0;
        // The two header words are known to be present, so their extract results are not checked.
        mtp_buffer_extract(buffer, read, size);
        mtp_buffer_extract(buffer, read, type);
        // Every block is bounded by the bytes there: a size below its own
        // header would never move on, one beyond the data would read past it.
        if (size < 8 || size > buffer.length - offset)
        {
            // Bodies pad their frames after the last block, every frame: the
            // first is worth a warning, the rest only a verbose line.
            log_writef(state->liveview_block_warned ? LOGLEVEL_VERBOSE : LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                       "Canon live view block invalid: %s - size %u, type 0x%X, %llu bytes left",
                       device.deviceinfo.serial_number.length ? device.deviceinfo.serial_number.str : "", size, type,
                       static_cast<unsigned long long>(buffer.length - offset));
            state->liveview_block_warned = true;
            break;
        }
        // The block view is bounded by the block's size. A block too short for its fields fails
        // the extract, and its have_ flag stays false.
        const mtp_buffer_t block = {buffer.data + offset, size, size, false};
        u64 at = 8;
        switch (type)
        {
        case BLOCK_FRAME:
            // The picture follows the 8-byte header. An empty block of size 8 still counts as a
            // new frame, even though nothing is stored.
            if (memorybuffer_set(device.liveview.frame, block.data + 8, size - 8) || size == 8)
                frame = true;
            break;
        case BLOCK_ZOOM:
            // When a type repeats, the last block of that type wins.
            have_zoom = mtp_buffer_extract(block, at, zoom);
            break;
        case BLOCK_POSITION:
            have_position = mtp_buffer_extract(block, at, position[0]) && mtp_buffer_extract(block, at, position[1]);
            break;
        case BLOCK_FOCUS:
            if (size >= 12)
            {
                // Only the first payload byte is kept, and the block needs at least 4 payload
                // bytes.
                focus = block.data[8];
                have_focus = true;
            }
            break;
        case BLOCK_AREA:
            have_area = mtp_buffer_extract(block, at, area[0]) && mtp_buffer_extract(block, at, area[1]) &&
                        mtp_buffer_extract(block, at, area[2]) && mtp_buffer_extract(block, at, area[3]);
            break;
        case BLOCK_SENSOR:
            have_sensor = mtp_buffer_extract(block, at, sensor[0]) && mtp_buffer_extract(block, at, sensor[1]);
            break;
        default:
            break;
        }
        // Since size is at least 8, every pass moves forward.
        offset += size;
    }

    mtp_liveview_t& liveview = device.liveview;
    // A zoom of 0 or 1 reads as unzoomed. For example, 5 reads as zoomed.
    if (have_zoom && liveview.zoomed != (zoom > 1))
    {
        liveview.zoomed = zoom > 1;
        mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW);
    }
    // Bit 0 of the focus byte ends an autofocus that is in progress.
    if (have_focus && (focus & 1u) && device.autofocus.in_progress)
        mtp_canon_end_autofocus(device, true, false, false);

    // Without a sensor block, the state's default frame size is used.
    i64 width = have_sensor ? sensor[0] : state->default_frame_width;
    i64 height = have_sensor ? sensor[1] : state->default_frame_height;
    i64 x = 0, y = 0, w = 0, h = 0;
    if (have_area)
    {
        x = area[0];
        y = area[1];
        w = area[2];
        h = area[3];
    }
    else
    {
        if (have_position)
        {
            x = position[0];
            y = position[1];
        }
        // Without an area block, the zoom box is a fifth of the frame. A 6000x4000 frame gives
        // 1200x800 at the reported position, or at 0,0 if there is none.
        w = width / 5;
        h = height / 5;
    }
    float corners[4];
    if (liveview.zoomed)
    {
        corners[0] = static_cast<float>(x);
        // The vertical axis is flipped. For height 4000, y 1000 and h 800, the top is 2200 and the
        // bottom is 3000.
        corners[1] = static_cast<float>(height - y - h);
        corners[2] = static_cast<float>(x + w);
        corners[3] = static_cast<float>(height - y);
    }
    else
    {
        // Unzoomed, the area is the whole frame.
        corners[0] = 0.0f;
        corners[1] = 0.0f;
        corners[2] = static_cast<float>(width);
        corners[3] = static_cast<float>(height);
    }
    for (float& corner : corners)
        corner = static_cast<float>(clamp_to_i32(corner));
    const mtp_rectangle_t& stored = liveview.zoom_area;
    float before[4] = {static_cast<float>(stored.left), static_cast<float>(stored.top),
                       static_cast<float>(stored.right), static_cast<float>(stored.bottom)};
    // A change of frame size alone counts as a move. The corner loop stops at the first corner
    // that moved.
    bool moved = width != liveview.frame_width || height != liveview.frame_height;
    for (int i = 0; i < 4 && !moved; ++i)
        moved = corner_moved(before[i], corners[i]);
    if (moved)
    {
        // The unflipped position is kept for mtp_canon_move_liveview, and it is updated only when
        // the area moved.
        state->zoom_x = clamp_to_i32(double(x));
        state->zoom_y = clamp_to_i32(double(y));
        liveview.frame_width = clamp_to_i32(double(width));
        liveview.frame_height = clamp_to_i32(double(height));
        liveview.zoom_area.left = clamp_to_i32(corners[0]);
        liveview.zoom_area.top = clamp_to_i32(corners[1]);
        liveview.zoom_area.right = clamp_to_i32(corners[2]);
        liveview.zoom_area.bottom = clamp_to_i32(corners[3]);
        mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW);
    }
    if (frame)
    {
        // A new picture bumps the frame version and raises its own change, separate from the
        // geometry change.
        version_bump(liveview.frame_version);
        mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW_FRAME);
    }
}

bool mtp_canon_zoom_liveview(mtp_device_t& device, bool zoomed)
{
    mtp_canon_state_t* state = mtp_canon_state(device);
    // Zooming needs live view on and a camera_status of 0.
    if (!state || !device.liveview.on || state->camera_status != 0)
        return false;
    // The value 5 is sent to zoom in and 1 to zoom out. The zoomed flag changes later, when a zoom
    // block is decoded.
    u32 parameter = zoomed ? 5 : 1;
    return mtp_device_execute(device, MTP_COMMAND_Canon_Zoom, &parameter, 1);
}

bool mtp_canon_move_liveview(mtp_device_t& device, i32 dx, i32 dy)
{
    mtp_canon_state_t* state = mtp_canon_state(device);
    if (!state || !device.liveview.on || !device.liveview.zoomed)
        return false;
    // The sums are done in 64 bits so an i32 offset cannot overflow. A negative result is sent as
    // 0, so zoom_x 100 with dx -300 sends 0.
    i64 x = static_cast<i64>(state->zoom_x) + dx;
    i64 y = static_cast<i64>(state->zoom_y) + dy;
    u32 parameters[2] = {static_cast<u32>(x < 0 ? 0 : x), static_cast<u32>(y < 0 ? 0 : y)};
    // zoom_x and zoom_y are not changed here. They follow the camera's next position or area
    // block.
    return mtp_device_execute(device, MTP_COMMAND_Canon_ZoomPosition, parameters, 2);
}

bool mtp_canon_focus_liveview(mtp_device_t& device, i32 step)
{
    if (!device.liveview.on)
        return false;
    u32 parameter;
    // Steps of 1 to 3 are sent as they are. A negative step sets 0x8000 on top of its magnitude,
    // so -2 becomes 0x8002. Zero or any step beyond 3 is refused.
    if (step >= 1 && step <= 3)
        parameter = static_cast<u32>(step);
    else if (step >= -3 && step <= -1)
        parameter = 0x8000u | static_cast<u32>(-step);
    else
        return false;
    return mtp_device_execute(device, MTP_COMMAND_Canon_DriveLens, &parameter, 1);
}

// --- depth-of-field preview and movies ------------------------------------------------------------------

bool mtp_canon_enable_dof(mtp_device_t& device, bool on)
{
    bool valid = false;
    bool current = property_on(device, MTP_PROPERTY_Canon_DepthOfFieldPreview, valid);
    if (current != on && write_uint32(device, MTP_PROPERTY_Canon_DepthOfFieldPreview, on ? 1 : 0))
        current = on;
    // The flag is stored and the change raised on every call, even when nothing changed.
    device.liveview.dof_on = current;
    mtp_device_set_changed(device, MTP_CHANGE_LIVEVIEW);
    return current == on;
}

bool mtp_canon_enable_video(mtp_device_t& device, bool on)
{
    mtp_canon_state_t* state = mtp_canon_state(device);
    if (!state)
        return false;
    // Without a record-status description, nothing is written, and the result reports whether the
    // recorded state already matches.
    bool current = device.video.recording;
    if (mtp_device_get_deviceprop(device, MTP_PROPERTY_Canon_EVFRecordStatus, true))
    {
        if (on)
        {
            // Movies are written to the card; the user's storage mode comes
            // back once recording stops.
            if (!state->movie_storage)
                state->movie_saved_storage_index = state->requested_storage_index != -1 ? state->requested_storage_index
                                                   : state->storage_index <= 2           ? state->storage_index
                                                                                         : -1;
            state->movie_storage = true;
            // Storage mode 0 is forced, and the result of that write is not checked.
            mtp_canon_set_storagemode(device, device.cameraproperties[MTP_CAMERAPROPERTY_STORAGEMODE], 0);
            if (!device.liveview.on)
                device.liveview.on = mtp_canon_enable_liveview(device, true);
        }
        // The value 4 is written to start recording and 0 to stop.
        if (write_uint32(device, MTP_PROPERTY_Canon_EVFRecordStatus, on ? 4 : 0))
            current = on;
    }
    // The storage mode is restored after a stop, and also after a start that failed.
    if (!current && state->movie_storage)
        restore_camera_storage(device, *state);
    device.video.recording = current;
    device.video.vendor_flag0 = false;
    // vendor_flag1 records whether the request took effect.
    device.video.vendor_flag1 = current == on;
    mtp_device_set_changed(device, MTP_CHANGE_VIDEO);
    return current == on;
}

void mtp_canon_check_video(mtp_device_t& device)
{
    mtp_canon_state_t* state = mtp_canon_state(device);
    if (!state)
        return;
    const mtp_devicepropdesc_t* status = mtp_device_get_deviceprop(device, MTP_PROPERTY_Canon_EVFRecordStatus, true);
    // Without a description, the value reads as 0, meaning not recording and not supported.
    u32 value = status ? mtp_datavalue_to_uint(status->current_value) : 0;
    bool recording = value == 4;
    // A status of 4 means recording. A status of 3 or 4, or EVFMode 2, counts as supported.
    bool supported = value == 4 || value == 3;
    if (status)
    {
        const mtp_devicepropdesc_t* mode = mtp_device_get_deviceprop(device, MTP_PROPERTY_Canon_EVFMode, true);
        if (mode && mtp_datavalue_to_uint(mode->current_value) == 2)
            supported = true;
    }
    // The restore also covers a recording that ended without going through mtp_canon_enable_video.
    if (!recording && state->movie_storage)
        restore_camera_storage(device, *state);
    // The change is raised only when recording or support differs.
    if (recording != device.video.recording || supported != device.video.supported)
    {
        device.video.recording = recording;
        device.video.supported = supported;
        mtp_device_set_changed(device, MTP_CHANGE_VIDEO);
    }
}
} // namespace orvo
