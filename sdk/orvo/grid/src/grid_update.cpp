// The grid's tick: the local scan driver, the node recount, the warnings,
// the ping timer and the rate step.
#include "orvo/grid/grid_update.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_relay.h"
#include "orvo/grid/grid_request.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_transfer.h"

namespace orvo
{
namespace
{
const string_t unknown_value = {"unknown", 7};

// The surface's camera record of an identity, or null when the surface does
// not hold that camera (the default record's empty texts give no key).
const camera_t* surface_camera(const cameraid_t& id)
{
    const vector_t<camera_t>& cameras = grid.datasurface->GetCameras();
    if (id.id < 0 || id.index < 0 || static_cast<u64>(id.index) >= cameras.count)
        return nullptr;
    const camera_t& camera = cameras.data[id.index];
    return camera.id.id == id.id ? &camera : nullptr;
}

// The record of an orphaned photo's camera: no identity, empty texts.
const camera_t& no_camera()
{
    static const camera_t none = [] {
        camera_t camera;
        camera_initialise(camera, stringid_t{empty_str});
        return camera;
    }();
    return none;
}

bool is_mirrored(photoid_t index)
{
    return index >= 0 && static_cast<u64>(index) < grid.local_photos.count && grid.local_photos.data[index];
}

void remember_local_photo(photoid_t index, gridphoto_t* photo)
{
    if (index < 0)
        return;
    while (grid.local_photos.count <= static_cast<u64>(index))
        if (!vector_insert(grid.local_photos, static_cast<gridphoto_t*>(nullptr)))
            return; // logged; the slot is tried again by the catch-up
    grid.local_photos.data[index] = photo;
}

// Mirrors the surface's photo at the index; false while the slot holds no
// photo that can be mirrored yet.
bool mirror_photo(photoid_t index)
{
    const vector_t<photo_t>& photos = grid.datasurface->GetPhotos();
    if (static_cast<u64>(index) >= photos.count)
        return false;
    return grid_scan_local_photo(photos.data[index]) != nullptr;
}

// Photos of the surface not mirrored yet: those that failed before (their
// slot was still empty) and those that appeared since the last pass. Photos
// that other nodes own play no part.
void catch_up_photos()
{
    u64 kept = 0;
    const u64 pending = grid.local_photos_pending.count;
    for (u64 i = 0; i < pending; ++i)
    {
        const photoid_t index = grid.local_photos_pending.data[i];
        if (!is_mirrored(index) && !mirror_photo(index))
            grid.local_photos_pending.data[kept++] = index;
    }
    grid.local_photos_pending.count = kept;
    const u64 count = grid.datasurface->GetPhotos().count;
    for (u64 i = grid.local_photos_seen; i < count; ++i)
    {
        const photoid_t index = static_cast<photoid_t>(i);
        if (!is_mirrored(index) && !mirror_photo(index))
            vector_insert(grid.local_photos_pending, index);
    }
    grid.local_photos_seen = count;
}

// Cameras that left: a local one no longer bound to the camera layer (when
// local ones are judged), one of another node whose link is not Ready or
// went down since the last pass, though made again since.
void update_camera_status(bool local_too)
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        gridnode_t* node = camera->node;
        if (camera->status == GRIDCAMERA_STATUS_ABSENT || camera->status == GRIDCAMERA_STATUS_LOST || !node)
            continue;
        const bool local = node == grid.local_node;
        if (local && !local_too)
            continue;
        const bool gone =
            local ? camera->local_id.id < 0 : node->status != GRIDNODE_STATUS_READY || node->link_dropped;
        if (!gone)
            continue;
        camera->status = GRIDCAMERA_STATUS_LOST;
        // Another computer's camera is Lost by its link here, not by its
        // word: it still holds it as far as the claims go (grid_claim.h).
        camera->lost_with_link = !local;
        gridtask_camera_updated(camera);
        if (local)
            gridlocal_relink_photos(camera);
    }
    for (u64 i = 0; i < grid_num_nodes(); ++i)
        grid_get_node(i)->link_dropped = false;
    grid_recount_cameras();
}

void recount_nodes()
{
    grid.num_connected_nodes = 0;
    grid.num_remote_nodes = 0;
    for (u64 i = 0; i < grid_num_nodes(); ++i)
    {
        gridnode_t* node = grid_get_node(i);
        if (node != grid.local_node)
            ++grid.num_remote_nodes;
        i32 cameras = 0;
        if (node->status != GRIDNODE_STATUS_DISCONNECTED)
        {
            ++grid.num_connected_nodes;
            for (u64 c = 0; c < node->cameras.count; ++c)
                if (gridcamera_is_connected(node->cameras.data[c]))
                    ++cameras;
        }
        if (cameras != node->num_connected_cameras)
        {
            node->num_connected_cameras = cameras;
            gridtask_node_updated(node, false);
        }
    }
    grid.dirty = false;
}

bool warnings_equal(const gridwarnings_t& a, const gridwarnings_t& b)
{
    if (a.battery_low != b.battery_low || a.camera_lost != b.camera_lost || a.version_mismatch != b.version_mismatch ||
        a.liveview_mismatch != b.liveview_mismatch || a.batch_mismatch != b.batch_mismatch)
        return false;
    for (i32 k = 0; k < GRIDPROPERTY_COUNT; ++k)
        if (a.property_mismatch[k] != b.property_mismatch[k])
            return false;
    return true;
}

void step_rates()
{
    grid.incoming_rate = 0.0f;
    grid.outgoing_rate = 0.0f;
    if (grid_num_nodes() > 0)
    {
        // A clock at its origin would divide by zero: one tick at least.
        const u64 elapsed = timer_elapsed(grid.rate_timeout.timer);
        const float ticks = static_cast<float>(elapsed ? elapsed : 1);
        u64 total_in = 0;
        u64 total_out = 0;
        for (u64 i = 0; i < grid_num_nodes(); ++i)
        {
            gridnode_t* node = grid_get_node(i);
            const u64 in = node->bytes_in > 0 ? static_cast<u64>(node->bytes_in) : 0;
            const u64 out = node->bytes_out > 0 ? static_cast<u64>(node->bytes_out) : 0;
            node->incoming_rate = static_cast<float>(in) / ticks;
            node->outgoing_rate = static_cast<float>(out) / ticks;
            node->bytes_in = 0;
            node->bytes_out = 0;
            total_in += in;
            total_out += out;
            gridtask_node_updated(node, false);
        }
        grid.incoming_rate = static_cast<float>(total_in) / ticks;
        grid.outgoing_rate = static_cast<float>(total_out) / ticks;
    }
    countdown_start(grid.rate_timeout, GRID_RATE_PERIOD_TICKS, TIMEUNIT_TICKS);
}
} // namespace

void grid_update()
{
    // What waited for the camera layer goes first, as it answers.
    gridrequest_update();
    // The records' updates that waited for the tick's end.
    gridfanout_update();
    // Then the requests handed on to other computers, a tick's allowance a link.
    gridrelay_update();
    grid_liveview_update();
    grid_scan_local();
    // After the scan, which turns cameras that left this computer Lost: a
    // computer that found one of them meanwhile is asked again.
    gridclaim_update();
    if (grid.dirty)
        recount_nodes();
    gridtransfer_serve_waiting();
    gridtransfer_update_pending();
    gridwarnings_t warnings;
    grid_compute_warnings(warnings);
    if (!warnings_equal(warnings, grid.warnings))
    {
        grid.warnings = warnings;
        grid_notify_warnings_updated(&grid.warnings);
    }
    if (countdown_expired(grid.ping_timeout))
    {
        gridtask_ping();
        countdown_start(grid.ping_timeout, grid_status_period(), TIMEUNIT_TICKS);
    }
    if (countdown_expired(grid.rate_timeout))
        step_rates();
    // Outside any message, so that nothing being handled holds a photo
    // that leaves.
    gridkeep_update();
}

void grid_scan_local()
{
    if (!grid.datasurface)
        return;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        grid_get_camera(i)->local_id = cameraid_t{CAMERAID_NONE, 0};
    // By index, reading the list afresh: observers run inside the merges.
    for (u64 i = 0; i < grid.datasurface->GetCameras().count; ++i)
    {
        grid_scan_local_camera(grid.datasurface->GetCameras().data[i]);
    }
    update_camera_status(true);
    catch_up_photos();
}

gridcamera_t* grid_scan_local_camera(const camera_t& source)
{
    gridcamera_t* camera = grid_find_camera(source.id);
    if (camera)
        gridcamera_scan_local(camera, source);
    return camera;
}

gridphoto_t* grid_scan_local_photo(const photo_t& source)
{
    if (!grid.datasurface)
        return nullptr;
    gridphoto_t* photo = grid_find_photo(static_cast<photoid_t>(source.index));
    if (!photo)
        return nullptr;
    const camera_t* camera = surface_camera(source.owner);
    gridphoto_scan_local(photo, source, camera ? *camera : no_camera());
    remember_local_photo(source.index, photo);
    return photo;
}

void grid_lose_unlinked_cameras()
{
    update_camera_status(false);
}

void grid_recount_cameras()
{
    i32 connected = 0;
    i32 present = 0;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        if (gridcamera_is_connected(camera))
            ++connected;
        if (gridcamera_is_present(camera))
            ++present;
    }
    if (connected == grid.num_connected_cameras && present == grid.num_present_cameras)
        return;
    grid.num_connected_cameras = connected;
    grid.num_present_cameras = present;
    grid_notify_camera_stats_updated();
}

void grid_compute_warnings(gridwarnings_t& warnings)
{
    warnings = gridwarnings_t{};
    gridnode_t* first = grid_get_node(0);
    for (u64 i = 1; first && i < grid_num_nodes(); ++i)
    {
        const gridnode_t* node = grid_get_node(i);
        if (!node->is_private && node->status == GRIDNODE_STATUS_READY && !string_equal(node->version, first->version))
        {
            warnings.version_mismatch = true;
            break;
        }
    }
    const gridcamera_t* reference = nullptr;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        if (camera->status == GRIDCAMERA_STATUS_LOST)
            warnings.camera_lost = true;
        if (!gridcamera_is_connected(camera))
            continue;
        if (camera->powersource == GRIDCAMERA_POWERSOURCE_BATTERY && camera->battery_level <= GRIDCAMERA_BATTERY_LOW)
            warnings.battery_low = true;
        if (!reference)
        {
            reference = camera;
            continue;
        }
        // Each camera is compared with the first connected one, not with its
        // predecessor; "unknown" means the camera could not say.
        if (camera->liveview_enabled != reference->liveview_enabled)
            warnings.liveview_mismatch = true;
        if (camera->batch_num != reference->batch_num)
            warnings.batch_mismatch = true;
        for (i32 k = 0; k < GRIDPROPERTY_COUNT; ++k)
        {
            const string_t& value = camera->properties.properties[k].value;
            if (!string_is_empty(value) && !string_equal(value, unknown_value) &&
                !string_equal(value, reference->properties.properties[k].value))
                warnings.property_mismatch[k] = true;
        }
    }
}
} // namespace orvo
