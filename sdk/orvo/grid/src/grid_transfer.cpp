// Photo transfers on the receiving side: the queue, the tick that starts
// pending transfers and holds running ones to their deadline, the resets,
// the failures (counted, and told to the relay node) and the saving of the
// finished copy. The chunks as they arrive are grid_transfer_receive.cpp;
// the owner side is grid_transfer_serve.cpp.
#include "orvo/grid/grid_transfer.h"

#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_state.h"
#include "grid_transfer_internal.h"

#include <cstring>

namespace orvo
{
namespace
{
using gridtransfer::name_of;
using gridtransfer::size_limit;

bool owned_here(const gridphoto_t* photo)
{
    return photo->node && (photo->node == grid.local_node || photo->node->is_local);
}

// The same for a photo that has no folder of its own yet.
bool resolve_name(const gridphoto_t* photo, bool unique, filename_t& target)
{
    dirname_t folder;
    dirname_initialise(folder);
    stringbuffer_t name;
    stringbuffer_initialise(name);
    const bool ok = gridtransfer::photo_folder(grid.options.photo_path, name_of(photo), folder) &&
                    gridtransfer::resolve_in_photo_folder(photo->computed_name, folder, unique, name, target);
    stringbuffer_release(name);
    dirname_release(folder);
    return ok;
}

// A photo that needs no transfer after all (on this disk, or without an
// owner other than this node) leaves the queue's running set; nothing failed.
void drop(gridphoto_t* photo)
{
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_NONE);
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to begin photo network transfer for: %s", name_of(photo));
}

// Whether a photo the tick has reached may start: its declared size within
// the limits and its name one of the photo folder's files.
bool may_start(gridphoto_t* photo)
{
    if (photo->filesize > size_limit())
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo too large to transfer: %s - %llu bytes (at most %llu)",
                   name_of(photo), static_cast<unsigned long long>(photo->filesize),
                   static_cast<unsigned long long>(size_limit()));
        return false;
    }
    filename_t target;
    filename_initialise(target);
    const bool ok = resolve_name(photo, false, target);
    filename_release(target);
    return ok;
}

void start(gridphoto_t* photo)
{
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_RECEIVING);
    photo->transfer_time = 0;
    photo->transfer_start = time_get_ticks();
    photo->transfer_chunk = gridtransfer::chunk_size();
    // Nothing is reserved at the size the owner declared: the buffer grows
    // as bytes really arrive.
    if (!gridtransfer::ask(photo, photo->node))
    {
        gridtransfer::fail(photo, "Failed to begin photo network transfer for");
        return;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Initiated photo network transfer for: %s", name_of(photo));
    // Blocks written ahead on the saving thread for the chunks to come.
    gridtransfer::tend_block_pool(false);
}

// The oldest request of a running transfer has gone unanswered past its
// deadline: it is asked again once (the request or its answer may have been
// lost); unanswered again, the owner is not serving it, and the photo goes
// back to pending, as one failure of the photo (the last one allowed fails
// it).
void hold_to_deadline(gridphoto_t* photo)
{
    if (!countdown_expired(photo->transfer_deadline))
        return;
    gridtransfer::mark_unserved(photo->node);
    if (photo->transfer_retries == 0)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer unanswered, asking again: %s", name_of(photo));
        ++photo->transfer_retries;
        gridtransfer::forget_requests(photo);
        if (!gridtransfer::ask(photo, photo->node))
            gridtransfer::fail(photo);
        return;
    }
    if (photo->transfer_failures + 1 >= GRID_TRANSFER_MAX_FAILURES)
    {
        gridtransfer::fail(photo, "Photo transfer unanswered");
        return;
    }
    ++photo->transfer_failures;
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_QUEUED);
    log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer unanswered, back to pending: %s", name_of(photo));
}

bool in_queue(const gridphoto_t* photo)
{
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
        if (grid.transfer_queue.data[i] == photo)
            return true;
    return false;
}
} // namespace

void gridtransfer::stop(gridphoto_t* photo, gridphoto_transfer_t state)
{
    photo->transfer_state = state;
    gridphoto_received_release(photo->transfer_data, worker_pool(grid.transfer_saver));
    photo->transfer_offset = 0;
    photo->transfer_start = 0;
    photo->transfer_retries = 0;
    photo->transfer_discard = false;
    forget_requests(photo);
}

namespace
{
// The transfer ends without the photo, counted and told, not logged.
void end_failed(gridphoto_t* photo)
{
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_FAILED);
    if (photo->transfer_failures < GRID_TRANSFER_MAX_FAILURES)
        ++photo->transfer_failures;
    // The external API's subscribers learn of it through the relay node;
    // the other nodes have no use for it.
    gridnode_t* relay = grid.relay_node;
    if (relay && relay->send)
        gridnode_send(relay, gridmsg_transfer_photo_failed(photo));
}
} // namespace

void gridtransfer::fail(gridphoto_t* photo, const char* cause)
{
    if (cause)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "%s: %s", cause, name_of(photo));
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo transfer failed for: %s", name_of(photo));
    end_failed(photo);
}

void gridtransfer::fail_gone(gridphoto_t* photo)
{
    log_gone(photo);
    end_failed(photo);
}

void gridtransfer::log_gone(const gridphoto_t* photo)
{
    // A photo its owner deleted, or no longer has (started anew without
    // it), is not pulled: no chunk of it would ever come. A master pulling
    // every photo meets many of them at once (a whole shoot deleted), and
    // each again after the next announcement: one line a status period.
    gridrefusal_log(grid.transfer_gone, LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                    "Photo not pulled, its computer %s does not have it (Deleted): %s", photo->node->header.id.str,
                    name_of(photo));
}

bool gridtransfer::begin(gridphoto_t* photo)
{
    if (!may_start(photo))
    {
        fail(photo, "Failed to begin photo network transfer for");
        return false;
    }
    start(photo);
    return photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING;
}

void gridtransfer::put_back(gridphoto_t* photo)
{
    stop(photo, GRIDPHOTO_TRANSFER_QUEUED);
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Photo transfer put back for another computer's turn: %s",
               name_of(photo));
}

void gridtransfer::mark_unserved(gridnode_t* node)
{
    if (!node || node->transfer_unserved)
        return;
    node->transfer_unserved = true;
    log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
               "Photo chunks of node %s go unanswered: its photos wait while other computers have photos to pull",
               node->header.id.str);
}

void gridtransfer::mark_served(gridnode_t* node)
{
    if (!node || !node->transfer_unserved)
        return;
    node->transfer_unserved = false;
    countdown_clear(node->transfer_probe);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo chunks of node %s answered again", node->header.id.str);
}

bool gridtransfer::finish(gridphoto_t* photo)
{
    const u64 received = photo->transfer_data.num_bytes;
    photo->transfer_time += time_get_ticks() - photo->transfer_start;
    photo->transfer_start = 0;
    const double megabytes = static_cast<double>(received) / 1048576.0;
    const double milliseconds = static_cast<double>(photo->transfer_time) / 1000.0;
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Transfer complete for photo: %s", name_of(photo));
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo transfer performance: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
               megabytes, milliseconds, milliseconds > 0.0 ? megabytes / (milliseconds / 1000.0) : 0.0);

    // A short copy would pass for the photo: only the whole file is kept.
    if (received != photo->filesize)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer size mismatch: %llu (expected %llu)",
                   static_cast<unsigned long long>(received), static_cast<unsigned long long>(photo->filesize));
        return false;
    }
    // Hashing, writing and syncing take long for a large photo: they run on
    // the saving thread, and the result is applied on a later tick.
    if (!gridtransfer::save_copy(photo))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to save locally: %s", name_of(photo));
        return false;
    }
    return true;
}

bool gridtransfer::photo_folder(const string_t& path, const char* name, dirname_t& folder)
{
    if (!string_is_empty(path) && dirname_set(folder, path))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "No photo folder to transfer photo into: %s", name);
    return false;
}

bool gridtransfer::inside(const filename_t& target, const dirname_t& folder)
{
    // In the folder or in a sub folder of it (a name of the owner's filename
    // expression): the path in normal form starts with the folder's.
    const string_t path = target.path;
    const string_t base = folder.path;
    if (string_is_empty(path) || string_is_empty(base) || path.length <= base.length + 1)
        return false;
    const u64 prefix = base.str[base.length - 1] == '/' ? base.length - 1 : base.length;
    return std::memcmp(path.str, base.str, prefix) == 0 && path.str[prefix] == '/';
}

bool gridtransfer::resolve_in_photo_folder(const string_t& name, const dirname_t& folder, bool unique,
                                           stringbuffer_t& final_name, filename_t& target)
{
    if (!gridtransfer_is_safe_name(name))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Refusing photo name from another node: \"%.*s\"",
                   static_cast<int>(name.length), name.str ? name.str : "");
        return false;
    }
    if (!stringbuffer_set(final_name, name) ||
        !mtp_find_filename(folder.path, empty_str, unique, final_name, target, true))
        return false;
    if (!inside(target, folder))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo name leads outside the photo folder: %.*s - %s",
                   static_cast<int>(name.length), name.str ? name.str : "", target.path.str);
        filename_clear(target);
        return false;
    }
    return true;
}

bool gridtransfer_is_safe_name(const string_t& name)
{
    if (string_is_empty(name) || std::memchr(name.str, 0, name.length))
        return false;
    // Each component: the folder itself and its parent are no file or sub
    // folder of it, and an empty one (a leading '/', "//") would make the
    // name absolute or not the owner's; dots elsewhere are the name's own
    // ("Shot..2.JPG").
    u64 start = 0;
    for (u64 i = 0; i <= name.length; ++i)
    {
        if (i < name.length && name.str[i] == '\\')
            return false;
        if (i < name.length && name.str[i] != '/')
            continue;
        const string_t component = string_make(name.str + start, i - start);
        if (component.length == 0 || string_equal(component, string_make(".")) ||
            string_equal(component, string_make("..")))
            return false;
        start = i + 1;
    }
    return true;
}

void gridtransfer_add_pending(gridphoto_t* photo)
{
    if (!photo || !photo->node || owned_here(photo) || photo->is_local)
        return;
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_NONE && photo->transfer_state != GRIDPHOTO_TRANSFER_FAILED)
        return;
    if (photo->location == GRIDPHOTO_LOCATION_DELETED)
    {
        gridtransfer::log_gone(photo);
        return;
    }
    if (photo->transfer_state == GRIDPHOTO_TRANSFER_FAILED && photo->transfer_failures >= GRID_TRANSFER_MAX_FAILURES)
    {
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Photo transfer failed %d times, not tried again: %s",
                   photo->transfer_failures, name_of(photo));
        return;
    }

    if (!resolve_name(photo, false, photo->local_file))
        return;
    // A copy already in the folder is kept when it is the owner's file.
    if (file_exists(photo->local_file.path))
    {
        filecontents_t contents;
        filecontents_initialise(contents);
        if (!filecontents_load_silent(contents, photo->local_file.path))
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to compute hash for photo: %s", name_of(photo));
        else if (mtp_compute_hash(photo->hash, photo->computed_name, memorybuffer_view(contents.buffer)))
        {
            if (!string_is_empty(photo->remote_hash) && string_equal(photo->hash, photo->remote_hash))
            {
                photo->is_local = true;
                log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo already transferred: %s", name_of(photo));
            }
            else
                log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                           "Photo exists locally but with different hash: %s - %s vs %s", name_of(photo),
                           photo->hash.str, photo->remote_hash.str);
        }
        filecontents_release(contents);
    }
    if (photo->is_local)
    {
        photo->transfer_state = GRIDPHOTO_TRANSFER_NONE;
        return;
    }
    // A failed photo may still be in the queue it failed in (no other photo
    // that may be queued can be: the search stays off the common path).
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_FAILED || !in_queue(photo))
    {
        if (!vector_insert(grid.transfer_queue, photo))
            return; // logged by the vector
        grid.num_queued_transfers = grid.transfer_queue.count == 1 ? 1 : grid.num_queued_transfers + 1;
    }
    photo->transfer_state = GRIDPHOTO_TRANSFER_QUEUED;
}

void gridtransfer_request(gridphoto_t* photo)
{
    if (photo && photo->transfer_state == GRIDPHOTO_TRANSFER_FAILED)
        photo->transfer_failures = 0;
    gridtransfer_add_pending(photo);
}

void gridtransfer_update_pending()
{
    gridtransfer::apply_saves();
    grid.transfer_tick_bytes = 0;
    if (grid.transfer_queue.count == 0)
    {
        grid.num_active_transfers = 0;
        grid.num_queued_transfers = 0;
        grid.transfer_percent = 100;
        return;
    }
    grid.transfer_percent = 0;
    u64 total = 0;
    u64 received = 0;
    u64 finished = 0;
    gridtransfer::lines_t lines;
    gridtransfer::lines_begin(lines);
    // By index: a send callback may queue more photos.
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
    {
        gridphoto_t* photo = grid.transfer_queue.data[i];
        total += photo->filesize;
        // Gone from its owner (deleted there, or its answer after a restart
        // no longer names it): nothing would ever come of the wait, queued
        // or under way. Failed, as the API's programs are told.
        const bool gone =
            photo->location == GRIDPHOTO_LOCATION_DELETED && photo->node && !owned_here(photo) && !photo->is_local;
        if (gone && (photo->transfer_state == GRIDPHOTO_TRANSFER_QUEUED ||
                     photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING))
            gridtransfer::fail_gone(photo);
        if (photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING)
            hold_to_deadline(photo);
        // Requests that waited for the tick (GRID_TRANSFER_TICK_BYTES).
        if (photo->transfer_state == GRIDPHOTO_TRANSFER_RECEIVING && !gridtransfer::ask(photo, photo->node))
            gridtransfer::fail(photo);
        switch (photo->transfer_state)
        {
        case GRIDPHOTO_TRANSFER_QUEUED:
            if (photo->is_local || !photo->node || owned_here(photo))
                drop(photo);
            // Otherwise it waits for its owner, or for its line's turn.
            else if (gridtransfer::startable(photo))
                gridtransfer::lines_count_startable(lines, photo, i);
            break;
        case GRIDPHOTO_TRANSFER_RECEIVING:
            gridtransfer::lines_count_running(lines, photo);
            received += photo->transfer_data.num_bytes;
            break;
        case GRIDPHOTO_TRANSFER_SAVING:
            // Received whole; still running until its bytes are on disk.
            gridtransfer::lines_count_running(lines, photo);
            received += photo->filesize;
            break;
        default:
            ++finished;
            received += photo->filesize;
            break;
        }
    }
    gridtransfer::start_in_turn(lines);
    grid.num_active_transfers = static_cast<i32>(lines.running);
    if (finished == grid.transfer_queue.count)
    {
        // The pull is over: the pooled blocks are freed off this thread.
        gridtransfer::tend_block_pool(true);
        grid.transfer_queue.count = 0;
        grid.num_queued_transfers = 0;
        grid.transfer_percent = 100;
    }
    else if (received != 0 && total != 0)
    {
        const float percent = static_cast<float>(received) / static_cast<float>(total) * 100.0f;
        grid.transfer_percent = percent >= 100.0f ? 100 : static_cast<i32>(percent);
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Photo transfer %d complete", grid.transfer_percent);
    }
}

void gridtransfer_cancel_pending()
{
    grid.num_active_transfers = 0;
    if (grid.transfer_queue.count == 0)
        return;
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
    {
        gridphoto_t* photo = grid.transfer_queue.data[i];
        // A copy being saved is whole: its save ends as it would have.
        if (photo->transfer_state == GRIDPHOTO_TRANSFER_COMPLETE || photo->transfer_state == GRIDPHOTO_TRANSFER_FAILED ||
            photo->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
            continue;
        gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_NONE);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Cancelled pending transfer for photo: %s", name_of(photo));
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Cancelled %d pending photo transfers",
               static_cast<int>(grid.transfer_queue.count));
    grid.transfer_queue.count = 0;
}

void grid_cancel_transfers()
{
    gridtransfer_cancel_pending();
}

void gridtransfer_reset_photo(gridphoto_t* photo)
{
    if (!photo || photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING)
        return;
    gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_QUEUED);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Reset pending transfer for photo: %s", name_of(photo));
}

void gridtransfer_reset_pending(gridnode_t* node)
{
    if (!node)
        return;
    int reset = 0;
    for (u64 i = 0; i < grid.transfer_queue.count; ++i)
    {
        gridphoto_t* photo = grid.transfer_queue.data[i];
        if (photo->node != node || photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING)
            continue;
        gridtransfer::stop(photo, GRIDPHOTO_TRANSFER_QUEUED);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Reset pending transfer for photo: %s", name_of(photo));
        ++reset;
    }
    if (reset > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Interrupted %d pending photo transfers", reset);
    // A new link: whether it serves is learnt afresh.
    node->transfer_unserved = false;
    countdown_clear(node->transfer_probe);
    gridtransfer_release_sources(node);
}
} // namespace orvo
