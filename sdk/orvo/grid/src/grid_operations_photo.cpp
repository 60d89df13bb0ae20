// Grid operations on a selection of photos: download, reshoot, hide and
// delete, with the check that keeps a delete inside this node's photo
// folders.
#include "orvo/grid/grid_operations.h"

#include "grid_operations_internal.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_transfer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// The path with every link followed, "." and ".." resolved; false when it
// does not name something that exists.
bool resolve(const string_t& path, std::string& out)
{
    if (string_is_empty(path) || std::memchr(path.str, 0, path.length))
        return false;
    const std::string text(path.str, path.length);
    char* resolved = realpath(text.c_str(), nullptr);
    if (!resolved)
        return false;
    out = resolved;
    std::free(resolved);
    return true;
}

// The folder as resolved, when one is set and exists.
bool resolve_folder(const stringbuffer_t& folder, std::string& out)
{
    struct stat info;
    return resolve(folder, out) && stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool lies_inside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return path.size() > 1;
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Deletes the photo's local file when it is a regular file inside the photo
// or backup folder once every link is followed. The path comes from another
// computer's names as often as from this one's: a file anywhere else is
// refused.
void delete_local_file(const gridphoto_t* photo, const std::string* folders, int num_folders)
{
    const string_t& path = photo->local_file.path;
    std::string resolved;
    if (!resolve(path, resolved))
        return; // nothing there (not downloaded, or already gone)
    struct stat info;
    if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    bool inside = false;
    for (int i = 0; i < num_folders && !inside; ++i)
        inside = lies_inside(resolved, folders[i]);
    if (!inside)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Refusing to delete a file outside the photo folders: %s",
                   path.str);
        return;
    }
    if (unlink(resolved.c_str()) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to delete file: %s - %s", resolved.c_str(),
                   std::strerror(errno));
        return;
    }
    log_writef(LOGLEVEL_INFO, LOGMODULE_GENERAL, "File deleted: %s", path.str);
}

template <typename Local, typename Remote>
void run_task(const gridphotoselection_t& selection, Local local, Remote remote)
{
    local(selection);
    if (grid_remote_guard())
        remote(selection);
}
} // namespace

// --- download ----------------------------------------------------------------------------------------------

void grid_download(const gridphotoselection_t& selection)
{
    if (!gridops::store(selection))
        return;
    gridtask_download(grid.photo_selection);
    if (!grid.hooks.transfer_add)
        return;
    vector_t<gridphoto_t*> photos;
    gridops::copy_photos(grid.photo_selection, photos);
    for (u64 i = 0; i < photos.count; ++i)
        grid.hooks.transfer_add(photos.data[i]);
    vector_release(photos);
}

void gridtask_download(const gridphotoselection_t& selection)
{
    run_task(selection, gridlocal_download, gridremote_download);
}

void gridlocal_download(const gridphotoselection_t& selection)
{
    if (!gridrequest_available())
        return;
    if (selection.type == GRIDSELECTION_ALL)
    {
        gridrequest_send_plain(CameraRequest::DownloadAll);
        return;
    }
    gridops::for_local_photos(selection, [](CameraMessageBuilder& b) { return b.Download(); });
}

void gridremote_download(const gridphotoselection_t& selection)
{
    gridops::send_for(selection, [&] { return gridmsg_download_request(selection); });
}

// --- reshoot ----------------------------------------------------------------------------------------------

void grid_reshoot(const gridphotoselection_t& selection)
{
    if (gridops::store(selection))
        gridtask_reshoot(grid.photo_selection);
}

void gridtask_reshoot(const gridphotoselection_t& selection)
{
    run_task(selection, gridlocal_reshoot, gridremote_reshoot);
}

void gridlocal_reshoot(const gridphotoselection_t& selection)
{
    gridops::for_local_photos(selection, [](CameraMessageBuilder& b) { return b.Reshoot(0.0f); });
}

void gridremote_reshoot(const gridphotoselection_t& selection)
{
    gridops::send_for(selection, [&] { return gridmsg_reshoot_request(selection); });
}

// --- hide ----------------------------------------------------------------------------------------------------

void grid_hide(const gridphotoselection_t& selection)
{
    if (!gridops::store(selection))
        return;
    vector_t<gridphoto_t*> photos;
    gridops::copy_photos(grid.photo_selection, photos);
    for (u64 i = 0; i < photos.count; ++i)
    {
        gridphoto_t* photo = photos.data[i];
        if (photo->location == GRIDPHOTO_LOCATION_DELETED || photo->location == GRIDPHOTO_LOCATION_HIDDEN)
            continue;
        photo->location = GRIDPHOTO_LOCATION_HIDDEN;
        gridtask_photo_updated(photo);
    }
    vector_release(photos);
}

// --- delete ----------------------------------------------------------------------------------------------------

void grid_delete(const gridphotoselection_t& selection)
{
    if (gridops::store(selection))
        gridtask_delete(grid.photo_selection);
}

void gridtask_delete(const gridphotoselection_t& selection)
{
    std::string folders[2];
    int num_folders = 0;
    if (resolve_folder(grid.options.photo_path, folders[num_folders]))
        ++num_folders;
    if (resolve_folder(grid.options.backup_path, folders[num_folders]))
        ++num_folders;
    gridphotoselection_computelist(selection, grid.photo_list);
    for (u64 i = 0; i < grid.photo_list.count; ++i)
    {
        gridphoto_t* photo = grid.photo_list.data[i];
        delete_local_file(photo, folders, num_folders);
        // A copy still being saved has no file to delete yet, or one its
        // save has not finished with: the save's result removes it.
        if (photo->transfer_state == GRIDPHOTO_TRANSFER_SAVING)
            photo->transfer_discard = true;
    }
    run_task(selection, gridlocal_delete, gridremote_delete);
}

void gridlocal_delete(const gridphotoselection_t& selection)
{
    gridops::for_local_photos(selection, [](CameraMessageBuilder& b) { return b.Delete(); });
}

void gridremote_delete(const gridphotoselection_t& selection)
{
    gridops::send_for(selection, [&] { return gridmsg_delete_request(selection); });
}
} // namespace orvo
