// Grid operations without a selection (cards, detection, clocks, numbering,
// options), the renames and node removal, and what every operation shares.
#include "orvo/grid/grid_operations.h"

#include "grid_operations_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_sender.h"

#include <climits>

namespace orvo
{
// --- shared ------------------------------------------------------------------------------------------------

namespace gridops
{
// An invalid selection returns false and leaves grid.camera_selection as it was. The address test
// skips the copy when the caller passes the grid's own selection, so that selection is never
// copied onto itself.
bool store(const gridcameraselection_t& selection)
{
    if (!gridcameraselection_is_valid(selection))
        return false;
    if (&selection != &grid.camera_selection)
        gridcameraselection_copy(grid.camera_selection, selection);
    return true;
}

bool store(const gridphotoselection_t& selection)
{
    if (!gridphotoselection_is_valid(selection))
        return false;
    // As with cameras: nothing is copied when the caller already passed grid.photo_selection.
    if (&selection != &grid.photo_selection)
        gridphotoselection_copy(grid.photo_selection, selection);
    return true;
}

// True only for a camera of the local node that carries a non-negative local id. A null camera, a
// camera without a node, another node's camera, or a local id below zero all give false.
bool is_local_bound(const gridcamera_t* camera)
{
    return camera && camera->node && camera->node == grid.local_node && camera->local_id.id >= 0;
}

// A photo counts as local only with the local node as owner and a local_index of 0 or more.
// gridlocal_rename_photo relies on this, because its request addresses the photo by that index.
bool is_local(const gridphoto_t* photo)
{
    return photo && photo->node && photo->node == grid.local_node && photo->local_index >= 0;
}

namespace
{
// out is initialised with room for every source entry. The walk stops at the first failed insert,
// so out then holds only the leading part of the source, in source order.
template <typename T>
void copy_list(const vector_t<T*>& source, vector_t<T*>& out)
{
    vector_initialise(out, source.count, false);
    for (u64 i = 0; i < source.count; ++i)
        if (!vector_insert(out, source.data[i]))
            break; // logged; the walk covers what could be copied
}
} // namespace

// The selection is first resolved into grid.camera_list, a list every caller shares and the next
// compute overwrites. out gets its own copy of the pointers, so it keeps this result after that
// happens.
void copy_cameras(const gridcameraselection_t& selection, vector_t<gridcamera_t*>& out)
{
    gridcameraselection_computelist(selection, grid.camera_list);
    copy_list(grid.camera_list, out);
}

void copy_photos(const gridphotoselection_t& selection, vector_t<gridphoto_t*>& out)
{
    gridphotoselection_computelist(selection, grid.photo_list);
    copy_list(grid.photo_list, out);
}

// A null owner is not "elsewhere". A node is elsewhere only when it is neither grid.local_node nor
// flagged is_local.
bool owned_elsewhere(const gridnode_t* owner)
{
    return owner && owner != grid.local_node && !owner->is_local;
}

// True when there is nothing remote to wait for: a null camera, a camera without owner, or a
// locally owned camera. Otherwise the remote owner must answer (gridnode_answers). Example: a
// camera whose owner is a silent remote node gives false, which is what grid_rename_camera refuses
// on.
bool owner_linked(const gridcamera_t* camera)
{
    const gridnode_t* owner = camera ? camera->node : nullptr;
    return !owned_elsewhere(owner) || gridnode_answers(owner);
}

bool is_contested_in(const gridcameraselection_t& selection, const gridcamera_t* camera)
{
    // Only selections that name cameras by key can mean the wrong one of two claimants. Any other
    // selection type never counts a camera as contested, even when a rival claim exists.
    const bool by_key = selection.type == GRIDSELECTION_SINGLE || selection.type == GRIDSELECTION_MULTIPLE;
    return by_key && gridclaim_rival(camera) != nullptr;
}

// out is cleared and takes the selection's type. It then keeps every camera that is not contested,
// so for selection types that do not name cameras by key all cameras are kept. A failed insert
// ends the walk, and the cameras after it are dropped.
void uncontested(const gridcameraselection_t& selection, gridcameraselection_t& out)
{
    gridcameraselection_clear(out);
    out.type = selection.type;
    for (u64 i = 0; i < selection.cameras.count; ++i)
    {
        gridcamera_t* camera = selection.cameras.data[i];
        if (!is_contested_in(selection, camera) && !vector_insert(out.cameras, camera))
            break; // logged; the others are left out too
    }
}

bool can_shoot(const gridcameraselection_t& selection, const gridcamera_t* camera)
{
    // A camera can shoot only when it is connected, has an owner, its owner answers (or is local),
    // and the selection does not name it while a rival claims its key.
    return gridcamera_is_connected(camera) && camera->node && owner_linked(camera) &&
           !is_contested_in(selection, camera);
}

// Callers set this after logging a refusal, so the request as a whole is marked refused, not just
// logged.
void refuse_request()
{
    grid.request_refused = true;
}

// Returns the owner only when it is another node. A null camera, a camera without owner, or a
// locally owned camera gives null, so the gridremote_* senders that use it send nothing.
gridnode_t* single_target(const gridcamera_t* camera)
{
    gridnode_t* owner = camera ? camera->node : nullptr;
    return owner && owner != grid.local_node ? owner : nullptr;
}

gridnode_t* single_target(const gridphoto_t* photo)
{
    gridnode_t* owner = photo ? photo->node : nullptr;
    return owner && owner != grid.local_node ? owner : nullptr;
}

// Scans every camera and counts only those with READY status. Example: ready cameras at batches 3
// and 7 give smallest 3, largest 7, and true. With none ready it returns false, and smallest stays
// INT_MAX and largest 0.
bool ready_batch_range(i32& smallest, i32& largest)
{
    smallest = INT_MAX;
    largest = 0;
    bool any = false;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        if (camera->status != GRIDCAMERA_STATUS_READY)
            continue;
        any = true;
        if (camera->batch_num < smallest)
            smallest = camera->batch_num;
        if (camera->batch_num > largest)
            largest = camera->batch_num;
    }
    return any;
}
} // namespace gridops

// Ticks are treated like microseconds and divided by 1000, truncating toward zero (1999 gives 1).
// Seconds are multiplied by 1000, but values past LLONG_MAX/1000 or LLONG_MIN/1000 clamp to the
// limit instead of overflowing. An unknown unit gives 0.
long long grid_compute_milliseconds(long long value, timeunit_t unit)
{
    switch (unit)
    {
    case TIMEUNIT_TICKS:
    case TIMEUNIT_MICROSECONDS:
        return value / 1000;
    case TIMEUNIT_SECONDS:
        if (value > LLONG_MAX / 1000)
            return LLONG_MAX;
        if (value < LLONG_MIN / 1000)
            return LLONG_MIN;
        return value * 1000;
    case TIMEUNIT_MILLISECONDS:
        return value;
    default:
        return 0;
    }
}

// --- cards, detection and clocks ---------------------------------------------------------------------------

namespace
{
// The task of the operations without a selection.
void run_task(void (*local)(), void (*remote)())
{
    // The local half always runs, and always first. The remote half runs only when
    // grid_remote_guard allows it.
    local();
    if (grid_remote_guard())
        remote();
}

// The sequence and batch numbers are the grid's own: a newer one replaces
// the one waiting to be handed on.
gridrelay_word_t number_word(i32 field)
{
    // The empty key leaves the field alone to identify the word. A later sequence or batch number
    // therefore matches the earlier one still waiting, whatever its value.
    return gridrelay_word_t{field, empty_str};
}
} // namespace

void grid_format_all()
{
    gridtask_format_all();
}

void gridtask_format_all()
{
    run_task(gridlocal_format_all, gridremote_format_all);
}

void gridlocal_format_all()
{
    // Without an available request channel the local half does nothing and reports nothing. The
    // remote half is still sent by run_task.
    if (gridrequest_available())
        gridrequest_send_plain(CameraRequest::Format);
}

void gridremote_format_all()
{
    gridrelay_send_to_others(gridmsg_format_all_request());
}

void grid_detect_cameras()
{
    gridtask_detect_cameras();
}

void gridtask_detect_cameras()
{
    run_task(gridlocal_detect_cameras, gridremote_detect_cameras);
}

void gridlocal_detect_cameras()
{
    if (gridrequest_available())
        gridrequest_send_plain(CameraRequest::DetectCameras);
}

void gridremote_detect_cameras()
{
    gridrelay_send_to_others(gridmsg_detect_cameras_request());
}

void grid_check_clocks()
{
    gridtask_check_clocks();
}

void gridtask_check_clocks()
{
    run_task(gridlocal_check_clocks, gridremote_check_clocks);
}

void gridlocal_check_clocks()
{
    if (gridrequest_available())
        gridrequest_send_plain(CameraRequest::QueryTime);
}

void gridremote_check_clocks()
{
    gridrelay_send_to_others(gridmsg_check_clocks_request());
}

void grid_sync_clocks(long long value, timeunit_t unit)
{
    // The value is converted once, before either half runs, so this computer and the others get
    // the same clamped milliseconds. Example: 5 seconds becomes 5000.
    gridtask_sync_clocks(grid_compute_milliseconds(value, unit));
}

void gridtask_sync_clocks(long long milliseconds)
{
    gridlocal_sync_clocks(milliseconds);
    if (grid_remote_guard())
        gridremote_sync_clocks(milliseconds);
}

void gridlocal_sync_clocks(long long milliseconds)
{
    if (gridrequest_available())
        gridrequest_send(gridrequest_builder_defaults().SetTime(milliseconds, TIMEUNIT_MILLISECONDS));
}

void gridremote_sync_clocks(long long milliseconds)
{
    gridrelay_send_to_others(gridmsg_sync_clocks_request(milliseconds));
}

void grid_set_bulb_interval(unsigned long long value, timeunit_t unit)
{
    // The interval is stored in milliseconds, with the same conversions as
    // grid_compute_milliseconds except that it is unsigned. Seconds above ULLONG_MAX/1000 clamp to
    // ULLONG_MAX, 2500 microseconds become 2, and an unknown unit stores 0.
    switch (unit)
    {
    case TIMEUNIT_TICKS:
    case TIMEUNIT_MICROSECONDS:
        grid.bulb_interval = value / 1000;
        break;
    case TIMEUNIT_SECONDS:
        grid.bulb_interval = value > ULLONG_MAX / 1000 ? ULLONG_MAX : value * 1000;
        break;
    case TIMEUNIT_MILLISECONDS:
        grid.bulb_interval = value;
        break;
    default:
        grid.bulb_interval = 0;
        break;
    }
}

// --- numbering ------------------------------------------------------------------------------------------------

void grid_set_sequence_num(int sequence)
{
    gridtask_set_sequence_num(sequence);
}

void gridtask_set_sequence_num(int sequence)
{
    // The grid keeps the number even when neither the camera layer nor the relay can take it now.
    grid.sequence_num = sequence;
    gridlocal_set_sequence_num(sequence);
    if (grid_remote_guard())
        gridremote_set_sequence_num(sequence);
}

void gridlocal_set_sequence_num(int sequence)
{
    if (gridrequest_available())
        gridrequest_send(gridrequest_builder_defaults().SetSequenceNum(sequence));
}

void gridremote_set_sequence_num(int sequence)
{
    // The number word lets the relay replace a sequence number still waiting to go out instead of
    // queuing both.
    gridrelay_send_to_others(gridmsg_set_sequence_num_request(sequence), number_word(MSGFIELD_SET_SEQUENCE_NUM_MSG));
}

void grid_set_batch_num(int batch)
{
    gridtask_set_batch_num(batch);
}

void gridtask_set_batch_num(int batch)
{
    grid.batch_num = batch;
    gridlocal_set_batch_num(batch);
    if (grid_remote_guard())
        gridremote_set_batch_num(batch);
}

void gridlocal_set_batch_num(int batch)
{
    if (gridrequest_available())
        gridrequest_send(gridrequest_builder_defaults().SetBatchNum(batch));
}

void gridremote_set_batch_num(int batch)
{
    gridrelay_send_to_others(gridmsg_set_batch_num_request(batch), number_word(MSGFIELD_SET_BATCH_NUM_MSG));
}

void grid_sync_batch_num()
{
    gridtask_sync_batch_num();
}

void gridtask_sync_batch_num()
{
    // Acts only when ready cameras disagree: it raises every camera to the largest batch among
    // them. Example: ready batches 2 and 5 lead to gridtask_set_batch_num(5). Equal batches, or no
    // ready camera, change nothing.
    i32 smallest = 0;
    i32 largest = 0;
    if (gridops::ready_batch_range(smallest, largest) && smallest != largest)
        gridtask_set_batch_num(largest);
}

// --- options ---------------------------------------------------------------------------------------------------

void grid_set_options()
{
    // The local node's record takes the master, liveview, transfer-mode and name options and is
    // announced before the options go out. Without a local node only the options are sent.
    gridoptions_t& options = grid.options;
    if (gridnode_t* local = grid.local_node)
    {
        local->is_master = options.network_master;
        local->is_liveview_consumer = options.network_liveview_consumer;
        local->transfer_mode = options.network_transfer_mode;
        stringbuffer_set(local->name, options.node_name);
        gridtask_node_updated(local, true);
    }
    gridtask_set_options(&options);
}

void gridtask_set_options(gridoptions_t* options)
{
    // A null pointer does nothing. Otherwise the local half always gets the options, and only a
    // master with the remote guard open passes them on.
    if (!options)
        return;
    gridlocal_set_options(options);
    // A node that is not the master keeps its options to itself.
    if (grid.local_node && grid.local_node->is_master && grid_remote_guard())
        gridremote_set_options(options);
}

void gridlocal_set_options(gridoptions_t* options)
{
    if (!options || !gridrequest_available())
        return;
    const gridoptions_t& o = *options;
    gridrequest_send(gridrequest_builder_defaults().SetOptions(
        o.photo_path, o.backup_path, o.liveview_path, o.liveview_data_limit, o.filename_expression,
        o.filename_validation, o.node_name, o.unique_tag, o.barcode, o.generate_filename, o.auto_connect,
        o.auto_synchronise_time, o.scan_sequence_num, o.scan_batch_num, o.default_storage, o.default_focus_mode));
}

void gridremote_set_options(gridoptions_t* options)
{
    // What a master sends is the grid's whole set, which options points to.
    if (options)
        gridfanout_send_options();
}

// --- renames -------------------------------------------------------------------------------------------------------

namespace
{
// Indexed directly by gridname_t in grid_name_accepted, so its order follows that type's values.
const char* const NAME_KINDS[] = {"Photo name", "Camera name", "Group name", "Node name"};
} // namespace

namefault_t grid_name_fault(gridname_t kind, const string_t& name)
{
    // Only group names may be empty (name_check_or_empty). Photo, camera and node names go through
    // name_check.
    return kind == GRIDNAME_GROUP ? name_check_or_empty(name) : name_check(name);
}

// On a fault the fault is kept in grid.name_refused. While a dispatch is under way (dispatch_depth
// above 0) it also marks the dispatch refused. It then logs and returns false, so callers only
// need to return.
bool grid_name_accepted(gridname_t kind, const string_t& name)
{
    const namefault_t fault = grid_name_fault(kind, name);
    if (fault == NAMEFAULT_NONE)
        return true;
    grid.name_refused = fault;
    if (grid.dispatch_depth > 0)
        grid.dispatch_refused = true;
    // The window's own refusals have a line each; another computer's and a
    // program's one a period (grid_refusal.h).
    const u64 shown = name.str ? (name.length < NAME_MAX_BYTES ? name.length : NAME_MAX_BYTES) : 0;
    // The log shows at most NAME_MAX_BYTES of the name, and an empty string when the name has no
    // text.
    gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP, "%s refused, it %s: %.*s",
                    NAME_KINDS[kind], namefault_to_str(fault), static_cast<int>(shown), name.str ? name.str : "");
    return false;
}

// The checks run in a fixed order: a valid name, an answering owner, no rival claim, and then the
// routing. A remote owner is only asked, and the local record waits for its word. A local rename
// sets the record's name, sends it to the camera layer, then announces the camera.
void grid_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (!camera || !grid_name_accepted(GRIDNAME_CAMERA, name))
        return;
    // A computer that does not answer now would take the rename late or
    // never: it is refused at once.
    if (!gridops::owner_linked(camera))
    {
        stringbuffer_t why;
        stringbuffer_initialise(why);
        gridnode_describe_silence(why, camera->node);
        gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP,
                        "Camera not renamed, its computer %s %s: %s", camera->node->header.id.str, why.str,
                        camera->header.id.str);
        stringbuffer_release(why);
        gridops::refuse_request();
        return;
    }
    // Two computers say they hold a camera of this key: which one is meant
    // cannot be told.
    if (gridclaim_rival(camera))
    {
        stringbuffer_t why;
        stringbuffer_initialise(why);
        gridclaim_describe_contest(why, camera);
        gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP, "Camera not renamed, %s: %s", why.str,
                        camera->header.id.str);
        stringbuffer_release(why);
        gridops::refuse_request();
        return;
    }
    // Another computer's camera is renamed by its owner, whose word then
    // reaches every node, this one included: the record here waits for it.
    if (gridops::owned_elsewhere(camera->node))
    {
        if (grid_remote_guard())
            gridremote_rename_camera(camera, name);
        return;
    }
    // The name may be a view of a buffer the rename replaces.
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_set(copy, name);
    stringbuffer_set(camera->name, copy);
    gridtask_rename_camera(camera, copy);
    stringbuffer_release(copy);
    // The announcement follows the request, so it carries the new name already stored in the
    // record.
    gridtask_owner_camera_updated(camera);
}

// Sends by owner: the local node goes to the camera layer, any other node to the relay behind the
// remote guard. A camera without an owner is ignored.
void gridtask_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (!camera || !camera->node)
        return;
    if (camera->node == grid.local_node)
        gridlocal_rename_camera(camera, name);
    else if (grid_remote_guard())
        gridremote_rename_camera(camera, name);
}

void gridlocal_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (!camera || camera->local_id.id < 0 || !gridrequest_available())
        return;
    // The camera layer takes the name, the group and then the serial: all
    // three are texts, so only this order keeps a name out of the serial.
    CameraMessageBuilder builder = gridrequest_builder(camera->local_id, false, -1);
    gridrequest_send(builder.SetName(name, camera->group, camera->serial_number));
}

void gridremote_rename_camera(gridcamera_t* camera, const string_t& name)
{
    if (gridnode_t* owner = gridops::single_target(camera))
        gridrelay_send(owner, gridmsg_rename_camera_request(camera, name),
                       gridrelay_word_t{MSGFIELD_RENAME_CAMERA_MSG, camera->header.id});
}

// A private remote node is renamed here only, as a local record, and never asked. Renaming the
// local node also rewrites options.node_name, and the options are then sent and announced.
void grid_rename_node(gridnode_t* node, const string_t& name)
{
    if (!node || !grid_name_accepted(GRIDNAME_NODE, name))
        return;
    // Another computer's name is its own: it is asked, while it answers, and
    // its word names it here.
    if (gridops::owned_elsewhere(node) && !node->is_private)
    {
        if (!gridnode_answers(node))
        {
            stringbuffer_t why;
            stringbuffer_initialise(why);
            gridnode_describe_silence(why, node);
            gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_APP, "Node not renamed, it %s: %s",
                            why.str, node->header.id.str);
            stringbuffer_release(why);
            gridops::refuse_request();
        }
        else if (grid_remote_guard())
            gridremote_rename_node(node, name);
        return;
    }
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_set(copy, name);
    stringbuffer_set(node->name, copy);
    // The local node's name lives in the options too: without this step the next options sent
    // would restore the old name.
    if (node == grid.local_node)
    {
        stringbuffer_set(grid.options.node_name, copy);
        gridtask_set_options(&grid.options);
        gridtask_options_updated(&grid.options);
    }
    gridtask_rename_node(node, copy);
    stringbuffer_release(copy);
    gridtask_owner_node_updated(node);
}

void gridtask_rename_node(gridnode_t* node, const string_t& name)
{
    // A private node other than the local one never has its rename passed on.
    if (!node)
        return;
    if (node == grid.local_node)
        gridlocal_rename_node(node, name);
    else if (!node->is_private && grid_remote_guard())
        gridremote_rename_node(node, name);
}

// The name argument is unused: the local node's name reaches the camera layer inside grid.options,
// whose node_name grid_rename_node has already set.
void gridlocal_rename_node(gridnode_t* node, const string_t&)
{
    if (node && node == grid.local_node)
        gridlocal_set_options(&grid.options);
}

void gridremote_rename_node(gridnode_t* node, const string_t& name)
{
    if (node && node != grid.local_node)
        gridrelay_send(node, gridmsg_rename_node_request(node, name),
                       gridrelay_word_t{MSGFIELD_RENAME_NODE_MSG, node->header.id});
}

void grid_rename_photo(gridphoto_t* photo, const string_t& name)
{
    // A photo already carrying that name returns before any check, so a rename to the same name is
    // neither logged nor refused.
    if (!photo || string_equal(photo->computed_name, name) || !grid_name_accepted(GRIDNAME_PHOTO, name))
        return;
    // Another computer's photo is named by its owner, as its cameras are.
    if (gridops::owned_elsewhere(photo->node))
    {
        if (!gridnode_answers(photo->node) || photo->location == GRIDPHOTO_LOCATION_DELETED)
        {
            stringbuffer_t why;
            stringbuffer_initialise(why);
            // Past the first test, an answering owner means the photo is marked deleted, and the
            // reason says so.
            if (gridnode_answers(photo->node))
                stringbuffer_set(why, "does not have it (Deleted)");
            else
                gridnode_describe_silence(why, photo->node);
            gridrefusal_log(gridsender_node(), LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                            "Photo not renamed, its computer %s %s: %s", photo->node->header.id.str, why.str,
                            photo->computed_name.str);
            stringbuffer_release(why);
            gridops::refuse_request();
        }
        else if (grid_remote_guard())
            gridremote_rename_photo(photo, name);
        return;
    }
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    stringbuffer_set(copy, name);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Renaming photo to: %s", copy.str);
    stringbuffer_set(photo->computed_name, copy);
    gridtask_rename_photo(photo, copy);
    stringbuffer_release(copy);
    gridtask_photo_updated(photo);
}

void gridtask_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (!photo || !photo->node)
        return;
    if (photo->node == grid.local_node)
        gridlocal_rename_photo(photo, name);
    else if (grid_remote_guard())
        gridremote_rename_photo(photo, name);
}

void gridlocal_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (!gridops::is_local(photo) || !gridrequest_available())
        return;
    // No camera is named: the request addresses the photo by its local index.
    CameraMessageBuilder builder = gridrequest_builder(cameraid_t{CAMERAID_NONE, 0}, false, photo->local_index);
    gridrequest_send(builder.Rename(name));
}

void gridremote_rename_photo(gridphoto_t* photo, const string_t& name)
{
    if (gridnode_t* owner = gridops::single_target(photo))
        gridrelay_send(owner, gridmsg_rename_photo_request(photo, name),
                       gridrelay_word_t{MSGFIELD_RENAME_PHOTO_MSG, photo->header.id});
}

// --- nodes ------------------------------------------------------------------------------------------------------------

void grid_remove_node(gridnode_t* node)
{
    gridtask_remove_node(node);
}

void gridtask_remove_node(gridnode_t* node)
{
    // A null node does nothing. The local half runs before the word goes to the others.
    if (!node)
        return;
    gridlocal_remove_node(node);
    if (grid_remote_guard())
        gridremote_remove_node(node);
}

void gridlocal_remove_node(gridnode_t* node)
{
    // The computer hears it first, over the link about to close (which keeps
    // it until sent): it answers false from now on for what would reach this
    // computer, rather than once its link has fallen silent.
    if (node && node->is_remote && node->status != GRIDNODE_STATUS_REMOVED)
        gridnode_send(node, gridmsg_remove_node_request(node));
    gridnode_remove(node); // only a node reached over a network link
}

void gridlocal_removed_by(gridnode_t* remover)
{
    // Only a remote node with a transport is acted on. This computer disconnects from the remover
    // rather than removing its record.
    if (!remover || !remover->is_remote || !remover->transport)
        return;
    log_writef(LOGLEVEL_WARNING, LOGMODULE_NETWORK, "GRID node %s removed this computer from its grid: %s",
               remover->header.id.str, remover->endpoint.str);
    gridnode_disconnect(remover);
}

void gridremote_remove_node(gridnode_t* node)
{
    if (node)
        grid_send_to_others(gridmsg_remove_node_request(node));
}

networkadd_t grid_add_node(const string_t& address, gridnode_t* asker)
{
    gridnode_t* node = nullptr;
    // The result of network_add_node is returned unchanged. Only NETWORK_ADD_ADDED with a node
    // record makes the others hear the node's endpoint.
    const networkadd_t added = network_add_node(address, &node, asker);
    // Another computer that removed it brings it back too; one that has it
    // already takes the request as a word of where it is.
    if (added == NETWORK_ADD_ADDED && node && grid_remote_guard())
        grid_send_to_others(gridmsg_node_endpoint_request(node));
    return added;
}

bool gridlocal_restore_node(gridnode_t* node, const gridnode_t* sender)
{
    // Only a node in REMOVED status is reconnected. Any other node, or null, gives false, so the
    // caller can tell that nothing changed.
    if (!node || node->status != GRIDNODE_STATUS_REMOVED)
        return false;
    gridnode_reconnect(node);
    // A null sender is logged as "(none)".
    log_writef(LOGLEVEL_INFO, LOGMODULE_NETWORK, "GRID node added again at the request of node %s: %s",
               sender ? sender->header.id.str : "(none)", node->header.id.str);
    return true;
}
} // namespace orvo
