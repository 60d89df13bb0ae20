// The owner side of photo transfers and the TransferPhotoMsg messages: each
// chunk request is answered from the photo's file, loaded once and held in
// the photo record while any node is reading it (grid.transfer_sources says
// which), and let go when the last reader has had its final empty chunk or
// its link dropped.
#include "orvo/grid/grid_transfer.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"
#include "grid_transfer_internal.h"

namespace orvo
{
namespace
{
using gridtransfer::name_of;

bool is_reading(const gridphoto_t* photo, const gridnode_t* requester)
{
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
    {
        const gridtransfer_source_t& source = grid.transfer_sources.data[i];
        if (source.photo == photo && (!requester || source.requester == requester))
            return true;
    }
    return false;
}

// The photo's file stays in memory while the requester reads it. False
// (logged by the vector) when that cannot be recorded: the file is then not
// held past this answer.
bool hold(gridphoto_t* photo, gridnode_t* requester)
{
    return is_reading(photo, requester) ||
           vector_insert(grid.transfer_sources, gridtransfer_source_t{photo, requester});
}

// The requester has done with the photo; the file goes once nobody reads it.
void let_go(gridphoto_t* photo, gridnode_t* requester)
{
    for (u64 i = 0; i < grid.transfer_sources.count; ++i)
    {
        const gridtransfer_source_t& source = grid.transfer_sources.data[i];
        if (source.photo == photo && source.requester == requester)
        {
            vector_remove(grid.transfer_sources, i);
            break;
        }
    }
    if (!is_reading(photo, nullptr))
        filecontents_release(photo->transfer_source);
}

// The photo's file, loaded when no request holds it yet. A file too large
// for 32-bit offsets is refused before anything is read.
bool load(gridphoto_t* photo)
{
    if (photo->transfer_source.buffer.num_bytes > 0)
        return true;
    const string_t& path = photo->local_file.path;
    if (file_num_bytes(path) > GRID_TRANSFER_SIZE_LIMIT)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Photo too large to transfer: %s", path.str);
        return false;
    }
    if (string_is_empty(path) || !filecontents_load_silent(photo->transfer_source, path))
    {
        filecontents_release(photo->transfer_source);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to load photo contents from: %s", path.str);
        return false;
    }
    return true;
}

void answer(gridphoto_t* photo, gridnode_t* requester, u32 reference, u32 offset, u32 length)
{
    msg_t* response = gridmsg_transfer_photo_response(photo, static_cast<int>(reference), offset, length);
    // The last answer lets the file go; so does one that could not be built.
    if (length == 0 || !response)
        let_go(photo, requester);
    if (!response)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to respond to photo transfer request: %s", name_of(photo));
        return;
    }
    gridnode_send(requester, response);
}
} // namespace

msg_t* gridmsg_transfer_photo_request(gridphoto_t* photo)
{
    if (!photo || !gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return nullptr;
    const bool ok = gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, photo->header.id) &&
                    gridmsg_add(MSGFIELD_TRANSFER_OFFSET, static_cast<unsigned>(photo->transfer_offset)) &&
                    gridmsg_add(MSGFIELD_TRANSFER_SIZE, static_cast<unsigned>(gridtransfer::chunk_size()));
    if (!ok)
        gridmsg_fail();
    return gridmsg_finish(MSG_TYPE_REQUEST, 0);
}

msg_t* gridmsg_transfer_photo_response(gridphoto_t* photo, int reference, unsigned offset, unsigned length)
{
    if (!photo)
        return nullptr;
    const memorybuffer_t& file = photo->transfer_source.buffer;
    if (static_cast<u64>(offset) + length > file.num_bytes)
        return nullptr;
    if (!gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return nullptr;
    const bool ok = gridmsg_add(MSGFIELD_RESULT, true) &&
                    gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, photo->header.id) &&
                    gridmsg_add(MSGFIELD_TRANSFER_OFFSET, offset) &&
                    gridmsg_add(MSGFIELD_TRANSFER_DATA, length ? file.data + offset : nullptr, length);
    if (!ok)
        gridmsg_fail();
    msg_t* msg = gridmsg_finish(MSG_TYPE_RESPONSE, 0);
    if (msg)
        msg->ref_num = static_cast<u32>(reference);
    return msg;
}

namespace
{
// A request naming a photo this node never had: answered with the empty
// chunk at offset 0, which ends the asker's transfer, without making a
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
    if (!gridmsg_begin(MSGFIELD_TRANSFER_PHOTO_MSG))
        return;
    const bool ok = gridmsg_add(MSGFIELD_RESULT, true) &&
                    gridmsg_add(MSGFIELD_PHOTO_SELECTION, gridselection_to_str(GRIDSELECTION_SINGLE)) &&
                    gridmsg_add(MSGFIELD_PHOTO_KEY, key) && gridmsg_add(MSGFIELD_TRANSFER_OFFSET, 0u) &&
                    gridmsg_add(MSGFIELD_TRANSFER_DATA, nullptr, 0);
    if (!ok)
        gridmsg_fail();
    msg_t* response = gridmsg_finish(MSG_TYPE_RESPONSE, 0);
    if (!response)
        return;
    response->ref_num = msg->ref_num;
    gridnode_send(requester, response);
}
} // namespace

void gridmsg_transfer_photo_handler(gridnode_t* sender, const msg_t* msg)
{
    if (!msg)
        return;
    if (!gridmsg_find_photoselection(msg, grid.photo_selection))
    {
        answer_unknown(sender, msg);
        return;
    }
    if (grid.photo_selection.type != GRIDSELECTION_SINGLE)
        return;
    if (msg->type == MSG_TYPE_REQUEST)
        gridtransfer_handle_request(grid.photo_selection.photo, sender, msg);
    else
        gridtransfer_handle_response(grid.photo_selection.photo, sender, msg);
}

void gridtransfer_handle_request(gridphoto_t* photo, gridnode_t* sender, const msg_t* msg)
{
    if (!photo || !sender || !msg)
        return;
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    u32 offset = 0;
    u32 size = 0;
    bool ok = false;
    if (!photo->is_local)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Transfer request for photo that is not downloaded: %s",
                   name_of(photo));
    else if (gridmsg_get(reader, MSGFIELD_TRANSFER_OFFSET, offset) && gridmsg_get(reader, MSGFIELD_TRANSFER_SIZE, size))
        ok = load(photo);
    if (!ok)
    {
        // An empty chunk at offset 0 ends the asker's transfer at once.
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to handle photo transfer request: %s", name_of(photo));
        answer(photo, sender, msg->ref_num, 0, 0);
        return;
    }
    const bool held = hold(photo, sender);
    const u64 file_size = photo->transfer_source.buffer.num_bytes;
    if (offset > file_size)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo transfer offset clamped to file size");
        offset = static_cast<u32>(file_size);
    }
    // Whatever the asker wants, one answer carries at most this node's own
    // chunk: a message never holds a whole large file.
    u64 length = file_size - offset;
    if (length > size)
        length = size;
    if (length > gridtransfer::chunk_size())
        length = gridtransfer::chunk_size();
    answer(photo, sender, msg->ref_num, offset, static_cast<u32>(length));
    // Unrecorded, the file could not be let go with the asker's link.
    if (!held && !is_reading(photo, nullptr))
        filecontents_release(photo->transfer_source);
}

void gridtransfer_release_sources(gridnode_t* requester)
{
    if (!requester)
        return;
    int released = 0;
    for (u64 i = grid.transfer_sources.count; i-- > 0;)
    {
        const gridtransfer_source_t source = grid.transfer_sources.data[i];
        if (source.requester != requester)
            continue;
        vector_remove(grid.transfer_sources, i);
        if (!is_reading(source.photo, nullptr))
            filecontents_release(source.photo->transfer_source);
        ++released;
    }
    if (released > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Released %d photo transfers of node: %s", released,
                   requester->header.id.str);
}
} // namespace orvo
