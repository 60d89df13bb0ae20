// The chunks of a photo being received: the window of requests outstanding
// with the owner, each answer matched to the oldest request by its
// reference number and checked before its bytes are kept, and the end of
// the transfer on the empty chunk. The queue, the tick and the save are
// grid_transfer.cpp.
#include "orvo/grid/grid_transfer.h"

#include "orvo/core/core_log.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"
#include "grid_transfer_internal.h"

#include <cstring>

namespace orvo
{
namespace
{
using gridtransfer::name_of;

// Where the next request asks: after the last one outstanding (or at the
// bytes received), at most at the declared size, where the owner answers
// the empty chunk that ends the transfer.
u64 next_offset(const gridphoto_t* photo)
{
    u64 next = photo->transfer_offset;
    if (photo->transfer_num_requests > 0)
    {
        const gridphoto_request_t& last = photo->transfer_requests[photo->transfer_num_requests - 1];
        next = static_cast<u64>(last.offset) + last.size;
    }
    return next > photo->filesize ? photo->filesize : next;
}

void restart_deadline(gridphoto_t* photo)
{
    countdown_start(photo->transfer_deadline, GRID_TRANSFER_DEADLINE_TICKS, TIMEUNIT_TICKS);
}

// Keeps a chunk in blocks of a chunk: its cost is its own copy whatever the
// photo's size (into a block the saving thread wrote ahead, or one used
// before), and a declared size that lies makes no room the bytes never fill.
bool keep(gridphoto_t* photo, const memory_t& chunk)
{
    if (!gridphoto_received_append(photo->transfer_data, chunk, gridtransfer::chunk_size(), gridtransfer::block_pool()))
        return false;
    gridtransfer::tend_block_pool(false);
    return true;
}

// The oldest request has been answered with a chunk of bytes: false (logged)
// when the chunk may not be kept.
bool take(gridphoto_t* photo, const gridphoto_request_t& request, const memory_t& chunk)
{
    if (chunk.num_bytes > request.size)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer chunk larger than asked: %llu (asked %u) - %s",
                   static_cast<unsigned long long>(chunk.num_bytes), request.size, name_of(photo));
        return false;
    }
    // The declared size may have changed under way: the bytes kept never
    // pass it, nor the limit of what this node pulls.
    const u64 end = photo->transfer_offset + chunk.num_bytes;
    if (end > photo->filesize || end > gridtransfer::size_limit())
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer past the declared size: %llu (expected %llu) - %s",
                   static_cast<unsigned long long>(end), static_cast<unsigned long long>(photo->filesize),
                   name_of(photo));
        return false;
    }
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Received transfer of %llu bytes for photo: %s",
               static_cast<unsigned long long>(chunk.num_bytes), name_of(photo));
    if (!keep(photo, chunk))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to keep %llu received bytes for photo: %s",
                   static_cast<unsigned long long>(chunk.num_bytes), name_of(photo));
        return false;
    }
    photo->transfer_offset = end;
    grid.transfer_tick_bytes += chunk.num_bytes;
    return true;
}

void pop_oldest(gridphoto_t* photo)
{
    --photo->transfer_num_requests;
    std::memmove(photo->transfer_requests, photo->transfer_requests + 1,
                 sizeof(gridphoto_request_t) * static_cast<size_t>(photo->transfer_num_requests));
}
} // namespace

void gridtransfer::forget_requests(gridphoto_t* photo)
{
    photo->transfer_num_requests = 0;
    photo->transfer_asked_end = false;
    countdown_clear(photo->transfer_deadline);
}

bool gridtransfer::ask(gridphoto_t* photo, gridnode_t* owner)
{
    if (!owner || !owner->send)
        return false;
    if (photo->transfer_chunk == 0)
        photo->transfer_chunk = chunk_size();
    const bool was_empty = photo->transfer_num_requests == 0;
    while (photo->transfer_num_requests < GRIDPHOTO_TRANSFER_WINDOW && !photo->transfer_asked_end)
    {
        const u64 offset = next_offset(photo);
        msg_t* request = gridmsg_transfer_photo_request(photo, static_cast<u32>(offset), photo->transfer_chunk);
        if (!request)
            return false;
        gridnode_send(owner, request);
        photo->transfer_requests[photo->transfer_num_requests++] =
            gridphoto_request_t{request->ref_num, static_cast<u32>(offset), photo->transfer_chunk};
        photo->transfer_asked_end = offset == photo->filesize;
    }
    if (was_empty)
        restart_deadline(photo);
    return true;
}

void gridtransfer_handle_response(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg)
{
    if (!photo || !msg)
        return;
    if (photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING)
    {
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Ignoring photo transfer response for cancelled transfer");
        return;
    }
    // Only the node asked may answer: another one could slip its own bytes
    // into the copy.
    if (!sender || sender != photo->node)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Ignoring photo transfer response from another node: %s",
                   name_of(photo));
        return;
    }
    // Answers come in the order asked; one to a request asked again or made
    // stale by a shorter chunk is late, and its bytes would land in the
    // wrong place.
    if (photo->transfer_num_requests == 0 || msg->ref_num != photo->transfer_requests[0].ref)
    {
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA, "Ignoring photo transfer response to an earlier request: %s",
                   name_of(photo));
        return;
    }
    const gridphoto_request_t request = photo->transfer_requests[0];
    // Its computer answers what it is asked, whatever the answer says.
    gridtransfer::mark_served(sender);
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    u32 offset = 0;
    memory_t chunk = {nullptr, 0};
    if (!gridmsg_get(reader, MSGFIELD_TRANSFER_OFFSET, offset) || !gridmsg_get(reader, MSGFIELD_TRANSFER_DATA, chunk))
    {
        gridtransfer::fail(photo);
        return;
    }
    // The owner could not serve it: its empty chunk is no end of the file.
    bool served = true;
    if (gridmsg_get(reader, MSGFIELD_RESULT, served) && !served)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer refused by its owner: %s", name_of(photo));
        gridtransfer::fail(photo);
        return;
    }
    // The oldest request always asks at the bytes received.
    if (offset != request.offset)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer offset mismatch: %llu vs %u",
                   static_cast<unsigned long long>(photo->transfer_offset), offset);
        gridtransfer::fail(photo);
        return;
    }
    pop_oldest(photo);
    if (chunk.num_bytes == 0)
    {
        // The empty chunk: the owner has nothing more.
        gridtransfer::forget_requests(photo);
        if (photo->transfer_data.num_bytes == 0 || !gridtransfer::finish(photo))
            gridtransfer::fail(photo);
        return;
    }
    if (!take(photo, request, chunk))
    {
        gridtransfer::fail(photo);
        return;
    }
    photo->transfer_retries = 0;
    // A chunk shorter than asked before the declared size: the owner serves
    // less at a time. The requests after it ask past a gap and are dropped;
    // the next ones ask what the owner gives.
    if (chunk.num_bytes < request.size && photo->transfer_offset < photo->filesize)
    {
        gridtransfer::forget_requests(photo);
        photo->transfer_chunk = static_cast<u32>(chunk.num_bytes);
    }
    restart_deadline(photo);
    // Past this tick's share the next requests wait for the tick.
    if (grid.transfer_tick_bytes < GRID_TRANSFER_TICK_BYTES && !gridtransfer::ask(photo, sender))
        gridtransfer::fail(photo);
}
} // namespace orvo
