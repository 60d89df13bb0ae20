// The photo's side of the photo flow: taking over a finished download task,
// saving a photo held in memory (download folder, else fallback folder, never
// over an existing file), renaming and deleting the saved file; and the
// processor's announcement of a reshot photo.
#include "orvo/camera/camera_processor.h"

#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_fallback.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_jpegsize.h"
#include "orvo/core/core_log.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvo
{
namespace
{
// Removes the saved file of a photo that no photo owns any more.
void remove_orphan_file(const string_t& path, const char* name)
{
    if (!path.str || !path.length || !file_exists(path))
        return;
    if (file_delete(path))
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Removed the download of a deleted photo %s: %s", name, path.str);
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to remove the download of a deleted photo %s: %s",
                   name, path.str);
}

// A block shorter than the camera announced, or a JPEG without its end
// marker, is saved all the same and reported in the log.
void warn_if_truncated(const memory_t& block, u64 announced, const string_t& path)
{
    const u64 stream = image_compute_payload(block);
    const u64 expected = announced ? announced : stream;
    if (expected != 0 && block.num_bytes < expected)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo may be corrupted, detected size mismatch: %llu (expected %llu)",
                   static_cast<unsigned long long>(block.num_bytes), static_cast<unsigned long long>(expected));
    else if (stream == 0 && image_compute_format(block) == IMAGEFORMAT_JPEG)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo may be corrupted, no end of image marker: %s",
                   path.str ? path.str : "");
}

// The bytes of a JPEG's header that its frame header may follow: the
// metadata segments before it are at most 64 KiB each, a few of them.
const u64 SIZE_HEAD_BYTES = 256 * 1024;

// A photo whose camera stated no picture size (the object information of
// many bodies says 0) takes it from the saved JPEG's frame header, so that
// the size is known wherever the photo is listed.
void take_size(photo_t& photo, const memory_t& head)
{
    if (photo.width > 0 && photo.height > 0)
        return;
    u32 width = 0;
    u32 height = 0;
    if (!jpeg_compute_size(head, width, height))
        return;
    photo.width = static_cast<i32>(width);
    photo.height = static_cast<i32>(height);
}

// The same from the head of the saved file, for a download the engine
// wrote (streamed, or saved from its own buffer).
void take_size_from_file(photo_t& photo, const string_t& path)
{
    if ((photo.width > 0 && photo.height > 0) || !path.str || !path.length)
        return;
    pathinfo_t info;
    const int fd = file_open_regular(path, info);
    if (fd < 0)
        return;
    std::vector<u8> head(static_cast<size_t>(std::min<u64>(info.size, SIZE_HEAD_BYTES)));
    u64 got = 0;
    while (got < head.size())
    {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<u64>(n);
    }
    ::close(fd);
    take_size(photo, memory_t{head.data(), got});
}

// Saves the block under a free name in the folder; the name used comes back
// in name and target, and the cause of a failure in why and the folder that
// could not be written in refused when given (the save's own lines then go
// at Verbose: the caller says it).
bool save_in(const string_t& folder, const string_t& type, const string_t& wanted, const memory_t& block,
             stringbuffer_t& name, filename_t& target, bool& folders_left_out, stringbuffer_t* why = nullptr,
             stringbuffer_t* refused = nullptr)
{
    if (!folder.str || !folder.length)
    {
        if (why)
            stringbuffer_set(*why, "no folder is set");
        return false;
    }
    if (!stringbuffer_set(name, wanted))
        return false;
    // The photo's name is the camera layer's own: its '/' are sub folders.
    return mtp_save_unique(folder, type, name, block, target, why, true, &folders_left_out, refused);
}

// What the report of a download says of a save that went to the fallback
// folder, or nothing (an empty note) when it did not. The folder named as
// not written is the one that was not: the download folder, or the sub
// folder of the photo's name that could not be made there.
void set_fallback_note(stringbuffer_t& note, const string_t& saved_in, const string_t& refused,
                       const string_t& download_folder, const string_t& cause)
{
    if (!cause.length)
    {
        stringbuffer_clear(note);
        return;
    }
    const string_t& folder = refused.length ? refused : download_folder;
    stringbuffer_format(note, "saved to the fallback folder %.*s: %.*s could not be written (%.*s)",
                        static_cast<int>(saved_in.length), saved_in.str, static_cast<int>(folder.length),
                        folder.str, static_cast<int>(cause.length), cause.str);
}
} // namespace

void CameraPhoto::Save(const mtp_downloadtask_t& task)
{
    const bool renamed = m_renamedInFlight;
    m_renamedInFlight = false;
    if (deleted)
    {
        // Deleted (or rolled back) while the download was in flight.
        remove_orphan_file(task.target.path, name.str ? name.str : "");
        downloaded = false;
        return;
    }
    const bool sent_again = downloaded && task.saved_copy.length && path.length == task.saved_copy.length &&
                            string_equal(path, task.saved_copy);
    if (sent_again && !(path.length == task.target.path.length && string_equal(path, task.target.path)))
    {
        // Its camera sent it again and the bytes differ from the saved file:
        // the new file is the camera's photo now, and the earlier one stays.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo saved again as %s, its earlier file kept: %s",
                   task.target.path.str ? task.target.path.str : "", path.str ? path.str : "");
    }
    else if (downloaded && !(path.length == task.target.path.length && string_equal(path, task.target.path)))
    {
        // A second download of a saved photo: the photo keeps the file it
        // has, and the copy goes.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo downloaded again, the copy removed: %s",
                   name.str ? name.str : "");
        remove_orphan_file(task.target.path, name.str ? name.str : "");
        return;
    }
    // Renamed while the task was on its way: the file saved under the name
    // the task was given takes the photo's name now, in the folder it was
    // saved to (the fallback folder when the download folder refused it).
    std::string wanted;
    if (renamed && name.str)
        wanted.assign(name.str, name.length);
    downloaded = true;
    name_valid = true;
    size = static_cast<i64>(task.object.size);
    camera_text_set(name, task.photo_name);
    camera_text_set(path, task.target.path);
    camera_text_set(hash, task.hash);
    set_fallback_note(m_fallbackNote, task.target.dir.path, task.refused_folder, task.download_folder,
                      task.fallback_cause);
    if (task.folders_left_out && m_processor)
        m_processor->NoteFoldersLeftOut(name, task.target.dir.path);
    take_size_from_file(*this, task.target.path);
    if (!wanted.empty() && !(name.length == wanted.size() && string_equal(name, string_make(wanted.c_str()))))
        MoveSavedFile(string_make(wanted.c_str(), wanted.size()), task.target.dir.path);
}

bool CameraPhoto::Save(const memory_t& block)
{
    if (downloaded)
        return true;
    const char* photo_name = name.str ? name.str : "";
    if (deleted)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo deleted before its download ended, not saved: %s",
                   photo_name);
        return false;
    }
    if (!m_processor)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to save photo, no folders known: %s", photo_name);
        return false;
    }
    const string_t& download_folder = m_processor->GetDownloadPath();
    const string_t& fallback_folder = m_processor->GetFallbackPath();

    stringbuffer_t chosen;
    stringbuffer_initialise(chosen);
    filename_t target;
    filename_initialise(target);
    timer_t timer;
    timer_start(timer);
    stringbuffer_t cause;
    stringbuffer_initialise(cause);
    stringbuffer_t refused;
    stringbuffer_initialise(refused);
    bool folders_left_out = false;
    // The download folder's failure is said once with what became of the
    // photo (the fallback folder's line, or the failure of both).
    bool ok = save_in(download_folder, type, name, block, chosen, target, folders_left_out, &cause, &refused);
    stringbuffer_t tried;
    stringbuffer_initialise(tried);
    if (ok)
        stringbuffer_clear(cause);
    else
    {
        const string_t& not_written = refused.length ? static_cast<string_t>(refused) : download_folder;
        stringbuffer_appendf(tried, "; %.*s could not be written (%s)", static_cast<int>(not_written.length),
                             not_written.str ? not_written.str : "", cause.length ? cause.str : "no folder is set");
        ok = mtp_walk_fallbacks(
            download_folder, fallback_folder,
            [&](const string_t& folder, stringbuffer_t& why) {
                return save_in(folder, type, name, block, chosen, target, folders_left_out, &why);
            },
            tried);
    }
    if (cause.length && download_folder.length)
        m_processor->NoteDownloadFolder(download_folder, refused.length ? static_cast<string_t>(refused) : download_folder,
                                        cause);
    else if (ok)
        m_processor->NoteDownloadFolder(download_folder, empty_str, empty_str, target.dir.path);
    if (ok && folders_left_out)
        m_processor->NoteFoldersLeftOut(chosen, target.dir.path);
    if (ok)
    {
        // Saved under the name it has now: a rename meanwhile is in it.
        m_renamedInFlight = false;
        const u64 elapsed = timer_elapsed(timer);
        // The size the camera announced, before the saved length replaces it.
        const u64 announced = size > 0 ? static_cast<u64>(size) : 0;
        downloaded = true;
        name_valid = true;
        size = static_cast<i64>(block.num_bytes);
        camera_text_set(name, chosen);
        camera_text_set(path, target.path);
        set_fallback_note(m_fallbackNote, target.dir.path, refused, download_folder, cause);
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo saved in %.2f ms to: %s",
                   static_cast<double>(elapsed) * 1000.0 / 1000000.0, target.path.str);
        stringbuffer_t digest;
        stringbuffer_initialise(digest);
        mtp_compute_hash(digest, chosen, block);
        camera_text_set(hash, digest);
        stringbuffer_release(digest);
        warn_if_truncated(block, announced, target.path);
        take_size(*this, block);
    }
    else
    {
        mtp_log_not_saved(LOGLEVEL_ERROR, video ? "Video" : "Photo", name, tried);
        m_notSavedSaid = true;
    }
    stringbuffer_release(tried);
    stringbuffer_release(refused);
    stringbuffer_release(cause);
    filename_release(target);
    stringbuffer_release(chosen);
    return ok;
}

bool CameraPhoto::TakeNotSavedSaid()
{
    const bool said = m_notSavedSaid;
    m_notSavedSaid = false;
    return said;
}

bool CameraPhoto::TakeFallbackNote(stringbuffer_t& note)
{
    if (!m_fallbackNote.length)
        return false;
    stringbuffer_move(m_fallbackNote, note);
    return true;
}

bool CameraPhoto::Rename(const string_t& given)
{
    if (deleted)
        return false;
    // A new name comes from outside (the window, a script, another program):
    // it stays one file name, its '/' replaced, so that only the filename
    // expression makes sub folders.
    stringbuffer_t one;
    stringbuffer_initialise(one);
    stringbuffer_set(one, given);
    filename_sanitise_name(one);
    const bool ok = RenameTo(name.length == given.length && string_equal(name, given) ? given : string_t(one));
    stringbuffer_release(one);
    return ok;
}

bool CameraPhoto::RenameTo(const string_t& new_name)
{
    if (!downloaded)
    {
        if (!camera_text_set(name, new_name))
            return false;
        name_valid = true;
        // A task under way saves under the name it was given; the file
        // follows the photo's name once it is saved.
        if (m_transfers > 0)
            m_renamedInFlight = true;
        return true;
    }
    if (name.length == new_name.length && string_equal(name, new_name))
        return true;
    if (!m_processor)
        return false;
    return MoveSavedFile(new_name, m_processor->GetDownloadPath());
}

bool CameraPhoto::MoveSavedFile(const string_t& new_name, const string_t& folder)
{
    stringbuffer_t chosen;
    stringbuffer_initialise(chosen);
    filename_t target;
    filename_initialise(target);
    // Published as saves are: a photo saved under the chosen name at the same
    // moment is never replaced, the move takes the next free name instead.
    const bool ok = folder.length && stringbuffer_set(chosen, new_name) &&
                    mtp_move_unique(path, folder, type, chosen, target);
    if (ok)
    {
        downloaded = true;
        name_valid = true;
        camera_text_set(name, chosen);
        camera_text_set(path, target.path);
    }
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to rename photo %s to: %s", name.str ? name.str : "",
                   new_name.str ? new_name.str : "");
    filename_release(target);
    stringbuffer_release(chosen);
    return ok;
}

bool CameraPhoto::Delete()
{
    if (deleted)
        return true;
    deleted = true;
    if (downloaded && path.str && path.length && file_exists(path))
    {
        if (file_delete(path))
            log_writef(LOGLEVEL_INFO, LOGMODULE_GENERAL, "File deleted: %s", path.str);
    }
    return true;
}

void CameraProcessor::ReshootPhoto(CameraDevice* device, CameraPhoto* photo)
{
    if (!photo)
        return;
    const bool valid = TakeJudgedName(photo);
    if (device)
        BroadcastCameraStatus(device);
    BroadcastPhotoStatus(photo);
    if (valid)
        BroadcastInformationf("Photo reshot: %s", photo->name.str ? photo->name.str : "");
    else
        BroadcastInformationf("ERROR: Photo filename failed validation: %s", photo->name.str ? photo->name.str : "");
    BroadcastPhotoTaken(photo);
}
} // namespace orvo
