// The owner side of photo transfers and the TransferPhotoMsg messages: each
// chunk request is answered from the photo's file, opened and read at the
// offset for that answer alone, so that what this node holds for its
// readers is one chunk whatever the number of readers and the size of the
// photos. grid.transfer_sources records each reader and the file it began
// on (device, inode, size, modification time): a file replaced, rewritten
// or removed under a reader is refused rather than served mixed, while a
// file renamed (the photo renamed here) is read on. A reader is let go
// when it has had its final empty chunk or its link dropped.
#include "orvo/grid/grid_refusal.h"
#include "orvo/grid/grid_transfer.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"
#include "grid_dispatch_internal.h"
#include "grid_transfer_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo
{
namespace
{
using gridtransfer::name_of;

gridtransfer_source_t* find_source(const gridphoto_t* photo, const gridnode_t* requester)
{
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
    {
        gridtransfer_source_t& source = grid.transfer_sources.data[i];
        if (source.photo == photo && source.requester == requester)
            return &source;
    }
    return nullptr;
}

void let_go(const gridphoto_t* photo, const gridnode_t* requester)
{
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
    {
        const gridtransfer_source_t& source = grid.transfer_sources.data[i];
        if (source.photo == photo && source.requester == requester)
        {
            vector_remove(grid.transfer_sources, i);
            return;
        }
    }
}

i64 nanoseconds(const timespec& time)
{
    return static_cast<i64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The file as it is now, to be compared with the one a reader began on.
gridtransfer_source_t identity(gridphoto_t* photo, gridnode_t* requester, const struct stat& info)
{
    gridtransfer_source_t source;
    source.photo = photo;
    source.requester = requester;
    source.device = static_cast<u64>(info.st_dev);
    source.inode = static_cast<u64>(info.st_ino);
    source.size = static_cast<u64>(info.st_size);
    source.modified_ns = nanoseconds(info.st_mtim);
    return source;
}

bool same_file(const gridtransfer_source_t& a, const gridtransfer_source_t& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

// Reads length bytes at offset into grid.transfer_chunk. False (logged) on
// an error or when the file ends early: it shrank under the reader.
bool read_chunk(int fd, const gridphoto_t* photo, u64 offset, u64 length)
{
    u8* storage = nullptr;
    if (!memorybuffer_lock(grid.transfer_chunk, length, storage))
        return false;
    u64 done = 0;
    while (done < length)
    {
        const ssize_t n = pread(fd, storage + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to read photo contents from: %s - %s",
                       photo->local_file.path.str, n < 0 ? std::strerror(errno) : "the file ended early");
            memorybuffer_unlock(grid.transfer_chunk, 0);
            return false;
        }
        done += static_cast<u64>(n);
    }
    memorybuffer_unlock(grid.transfer_chunk, length);
    return true;
}

// Opens the photo's file for the requester: the file it began on, or, for
// a first request, the file now (recorded). The descriptor (closed by the
// caller) and the file's identity come back; -1 (logged) when it cannot be
// opened, is too large for 32-bit offsets, or is no longer the reader's.
int open_for(gridphoto_t* photo, gridnode_t* requester, gridtransfer_source_t& file)
{
    const string_t& path = photo->local_file.path;
    pathinfo_t info;
    const int fd = string_is_empty(path) ? FILE_OPEN_FAILED : file_open_regular(path, info);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to load photo contents from: %s", path.str);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    file = identity(photo, requester, status);
    if (file.size > GRID_TRANSFER_SIZE_LIMIT)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo too large to transfer: %s", path.str);
        close(fd);
        return -1;
    }
    if (const gridtransfer_source_t* began = find_source(photo, requester))
    {
        if (same_file(*began, file))
            return fd;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo file changed while being transferred: %s", path.str);
        close(fd);
        return -1;
    }
    // Unrecorded, the reader could not be held to this file: it is served
    // all the same (its copy is checked against the owner's hash).
    vector_insert(grid.transfer_sources, file);
    return fd;
}

// served: whether the answer carries what was asked (a chunk, or the empty
// one at the end of the file), else it is a refusal. Its Result says which,
// as the reply to a program's request does.
bool build_response(const string_t& key, u32 offset, const memory_t& bytes, bool served)
{
    if (!gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return false;
    const bool ok = gridmsg_add(MSGFIELD_RESULT, served) &&
                    gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, key) && gridmsg_add(MSGFIELD_TRANSFER_OFFSET, offset) &&
                    gridmsg_add(MSGFIELD_TRANSFER_DATA, bytes.num_bytes ? bytes.data : nullptr, bytes.num_bytes);
    if (!ok)
        gridmsg_fail();
    return true;
}

msg_t* finish_response(u32 reference)
{
    msg_t* msg = gridmsg_finish(MSG_TYPE_RESPONSE, 0);
    if (msg)
        msg->ref_num = reference;
    return msg;
}

// The empty chunk at offset 0, Result false: the asker's transfer ends at
// once.
void refuse(const string_t& key, gridnode_t* requester, u32 reference)
{
    msg_t* response = build_response(key, 0, memory_t{nullptr, 0}, false) ? finish_response(reference) : nullptr;
    if (response)
        gridnode_send(requester, response);
}

// A request naming a photo this node never had: refused without making a
// record for the key.
void answer_unknown(gridnode_t* requester, const msg_t* msg)
{
    string_t kind;
    string_t key;
    if (!requester || msg->type != MSG_TYPE_REQUEST || !gridmsg_get(msg, MSGFIELD_PHOTO_SELECTION, kind) ||
        gridselection_from_str(kind) != GRIDSELECTION_SINGLE || !gridmsg_get(msg, MSGFIELD_PHOTO_KEY, key) ||
        string_is_empty(key))
        return;
    log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Transfer request for photo that is not downloaded: %s", key.str);
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to handle photo transfer request: %s", key.str);
    refuse(key, requester, msg->ref_num);
}
} // namespace

msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo, u32 offset, u32 size)
{
    if (!photo || !gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return nullptr;
    const bool ok = gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, photo->header.id) && gridmsg_add(MSGFIELD_TRANSFER_OFFSET, offset) &&
                    gridmsg_add(MSGFIELD_TRANSFER_SIZE, size);
    if (!ok)
        gridmsg_fail();
    return gridmsg_finish(MSG_TYPE_REQUEST, 0);
}

msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo)
{
    if (!photo)
        return nullptr;
    return gridmsg_transfer_photo_request(photo, static_cast<u32>(photo->transfer_offset), gridtransfer::chunk_size());
}

msg_t* gridmsg_transfer_photo_response(gridphoto_t* photo, int reference, unsigned offset, const memory_t& bytes)
{
    if (!photo || !build_response(photo->header.id, offset, bytes, true))
        return nullptr;
    return finish_response(static_cast<u32>(reference));
}

msg_t* gridmsg_transfer_photo_failed(gridphoto_t* photo)
{
    if (!photo || !gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return nullptr;
    const bool ok = gridmsg_add(MSGFIELD_RESULT, false) &&
                    gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, photo->header.id) &&
                    gridmsg_add(MSGFIELD_PHOTO_COMPUTED_NAME, photo->computed_name);
    if (!ok)
        gridmsg_fail();
    return gridmsg_finish(MSG_TYPE_EVENT, 0);
}

void gridmsg_transfer_photo_handler(gridnode_t* sender, const msg_t* msg)
{
    if (!msg)
        return;
    // A photo no node knows, an empty key included, is refused as every
    // request naming one is; its asker still gets its empty chunk.
    gridmsg_unknown_t unknown{0, {}};
    stringbuffer_initialise(unknown.first);
    const bool found = gridmsg_find_photoselection(msg, grid.photo_selection, &unknown);
    griddispatch::refuse_unknown(sender, msg, "photo", unknown.count, unknown.first);
    stringbuffer_release(unknown.first);
    if (!found)
    {
        if (unknown.count == 0)
            griddispatch::refuse(sender, msg, "its photo selection cannot be read");
        answer_unknown(sender, msg);
        return;
    }
    // A transfer reads one file: a selection of several names no chunk.
    if (grid.photo_selection.type != GRIDSELECTION_SINGLE)
    {
        griddispatch::refuse(sender, msg, "a transfer takes a Single selection");
        return;
    }
    if (msg->type == MSG_TYPE_REQUEST)
        gridtransfer_handle_request(grid.photo_selection.photo, sender, msg);
    else if (msg->type == MSG_TYPE_RESPONSE)
        gridtransfer_handle_response(grid.photo_selection.photo, sender, msg);
}

namespace
{
// Answers one chunk request (asked: it carried an offset and a size), and
// counts what it served against the requester's period.
void serve(gridphoto_t* photo, gridnode_t* sender, u32 offset, u32 size, bool asked, u32 reference)
{
    int fd = -1;
    gridtransfer_source_t file = {};
    if (!photo->is_local)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Transfer request for photo that is not downloaded: %s",
                   name_of(photo));
    else if (asked)
        fd = open_for(photo, sender, file);
    if (fd >= 0 && offset > file.size)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer offset clamped to file size");
        offset = static_cast<u32>(file.size);
    }
    // Whatever the asker wants, one answer carries at most this node's own
    // chunk: a message never holds a whole large file.
    u64 length = fd >= 0 ? file.size - offset : 0;
    if (length > size)
        length = size;
    if (length > gridtransfer::chunk_size())
        length = gridtransfer::chunk_size();
    const bool read = fd >= 0 && (length == 0 || read_chunk(fd, photo, offset, length));
    if (fd >= 0)
        close(fd);
    if (!read)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to handle photo transfer request: %s", name_of(photo));
        let_go(photo, sender);
        refuse(photo->header.id, sender, reference);
        // The asker has no chunk: the API answers false.
        grid.request_refused = true;
        return;
    }
    sender->served_bytes += length;
    const memory_t bytes = {length ? grid.transfer_chunk.data : nullptr, length};
    msg_t* response = gridmsg_transfer_photo_response(photo, static_cast<int>(reference), offset, bytes);
    // The chunk is not kept between requests: one chunk is all this node holds.
    memorybuffer_unlock(grid.transfer_chunk, 0);
    // The last answer lets the reader go; so does one that could not be built.
    if (length == 0 || !response)
        let_go(photo, sender);
    if (!response)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to respond to photo transfer request: %s", name_of(photo));
        grid.request_refused = true;
        return;
    }
    gridnode_send(sender, response);
}

// Whether the requester may be served now: its period's bytes are not spent
// (a period that ended starts a new one).
bool within_period(gridnode_t* requester)
{
    if (countdown_expired(requester->serve_period))
    {
        countdown_start(requester->serve_period, GRID_TRANSFER_SERVE_PERIOD_TICKS, TIMEUNIT_TICKS);
        requester->served_bytes = 0;
    }
    return requester->served_bytes < GRID_TRANSFER_SERVE_BYTES;
}

// A request past the requester's period waits for the next one, behind its
// others; past GRID_TRANSFER_SERVE_WAITING of them it is refused.
void wait_or_refuse(gridphoto_t* photo, gridnode_t* sender, u32 offset, u32 size, bool asked, u32 reference)
{
    const gridtransfer_waiting_t waiting = {photo, sender, offset, size, reference, asked};
    if (sender->serve_waiting < GRID_TRANSFER_SERVE_WAITING && vector_insert(grid.transfer_waiting, waiting))
    {
        ++sender->serve_waiting;
        return;
    }
    ++sender->serve_refused;
    gridrefusal_log(sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                    "Refusing photo chunk requests of node %s: %llu wait for its next period already "
                    "(%llu refused so far)",
                    sender->header.id.str, static_cast<unsigned long long>(GRID_TRANSFER_SERVE_WAITING),
                    static_cast<unsigned long long>(sender->serve_refused));
    refuse(photo->header.id, sender, reference);
    grid.request_refused = true;
}
} // namespace

void gridtransfer_handle_request(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg)
{
    if (!photo || !sender || !msg)
        return;
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    u32 offset = 0;
    u32 size = 0;
    const bool asked =
        gridmsg_get(reader, MSGFIELD_TRANSFER_OFFSET, offset) && gridmsg_get(reader, MSGFIELD_TRANSFER_SIZE, size);
    // Behind its requests that wait, in the order they came.
    if (sender->serve_waiting > 0 || !within_period(sender))
        wait_or_refuse(photo, sender, offset, size, asked, msg->ref_num);
    else
        serve(photo, sender, offset, size, asked, msg->ref_num);
}

void gridtransfer_serve_waiting()
{
    if (grid.transfer_waiting.count == 0)
        return;
    // Taken off the grid for the walk: a send may drop a link, which lets
    // go of that requester's requests in the grid's list.
    vector_t<gridtransfer_waiting_t> waiting = grid.transfer_waiting;
    vector_initialise(grid.transfer_waiting, 0, false);
    for (u64 i = 0; i < waiting.count; ++i)
    {
        const gridtransfer_waiting_t request = waiting.data[i];
        gridnode_t* requester = request.requester;
        if (requester->serve_waiting == 0 || !gridnode_is_linked(requester))
        {
            requester->serve_waiting = 0;
            continue;
        }
        // A requester's period is spent for all of its requests alike, so
        // each one's requests keep their order.
        if (!within_period(requester))
        {
            if (!vector_insert(grid.transfer_waiting, request))
                --requester->serve_waiting; // unanswered: its asker asks again at its deadline
            continue;
        }
        --requester->serve_waiting;
        serve(request.photo, requester, request.offset, request.size, request.asked, request.reference);
    }
    vector_release(waiting);
}

void gridtransfer_release_sources(gridnode_t* requester)
{
    if (!requester)
        return;
    int released = 0;
    for (u64 i = grid.transfer_sources.count; i-- > 0;)
    {
        if (grid.transfer_sources.data[i].requester != requester)
            continue;
        vector_remove(grid.transfer_sources, i);
        ++released;
    }
    if (released > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Released %d photo transfers of node: %s", released,
                   requester->header.id.str);
    // What it asked over the link that dropped is not answered on another.
    u64 kept = 0;
    for (u64 i = 0; i < grid.transfer_waiting.count; ++i)
        if (grid.transfer_waiting.data[i].requester != requester)
            grid.transfer_waiting.data[kept++] = grid.transfer_waiting.data[i];
    grid.transfer_waiting.count = kept;
    requester->serve_waiting = 0;
}
} // namespace orvo
