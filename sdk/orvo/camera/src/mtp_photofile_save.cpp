// Saving photos: bytes go into a new temporary file in the target folder,
// written, synced and checked, and only then get the photo's name, published
// without replacing anything (retrying with the next numbered name when
// another saver took it). So several download threads that pick the same free
// name keep one file each, and a full disk, an error or a crash never leaves a
// truncated file under a photo's name. Also the fallback folder, streamed
// downloads and the payload check.
#include "orvo/camera/mtp_photofile.h"

#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_fallback.h"
#include "orvo/camera/mtp_unfinished.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_disks.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_privatefolder.h"

#include <atomic>
#include <mutex>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvo
{
namespace
{
std::atomic<u32> g_publish_mode{MTP_PUBLISH_AUTO};

// The test seams: a folder whose writes fail, an observer of syncs, and one
// of the pieces of a photo written from memory.
std::mutex g_seam_mutex;
std::string g_fault_folder;
u64 g_fault_after = 0;
std::atomic<bool> g_fault_on{false};
mtp_photofile_sync_observer_t g_sync_observer = nullptr;
void* g_sync_user = nullptr;
std::atomic<mtp_photofile_write_observer_t> g_write_observer{nullptr};
std::atomic<void*> g_write_user{nullptr};

// True when a write that takes a file in `folder` from `written` to
// `written + n` bytes must fail as on a full disk.
bool write_faulted(const std::string& folder, u64 written, u64 n)
{
    if (!g_fault_on.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    return folder == g_fault_folder && written + n > g_fault_after;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

const char* error_text(int error)
{
    return std::strerror(error);
}

// What a failed save tells its caller: the first cause in words and the
// folder that could not be written. A caller that asks for it goes on to the
// fallback folder and says in one line what failed, so the save's own lines
// go at Verbose; without one they are Errors.
struct failure_t
{
    std::string cause;
    std::string folder;
};

loglevel_t failure_level(const failure_t* why)
{
    return why ? LOGLEVEL_VERBOSE : LOGLEVEL_ERROR;
}

// The first cause of a failed save, kept for the operator (why may be null).
void note_cause(failure_t* why, const std::string& cause)
{
    if (why && why->cause.empty())
        why->cause = cause;
}

void note_error(failure_t* why, int error)
{
    note_cause(why, error_text(error));
}

// The folder that could not be written, the first one noted.
void note_folder(failure_t* why, const std::string& folder)
{
    if (why && why->folder.empty())
        why->folder = folder;
}

void sync_folder(const std::string& folder);

// A folder whose disk has gone takes nothing (core_disks.h): the place it
// leads to now is judged at every save, whether photos went there before
// or not.
bool disk_passes(const std::string& folder, failure_t* why)
{
    std::string cause;
    if (disks_judge(string_make(folder.c_str(), folder.size()), cause))
        return true;
    note_cause(why, cause);
    note_folder(why, folder);
    log_writef(failure_level(why), LOGMODULE_CAMERA, "Folder's disk is not mounted, nothing is written there: %s (%s)",
               folder.c_str(), cause.c_str());
    return false;
}

// A folder in the private folder takes a photo only while the private
// folder's rule holds, judged at every save (core_privatefolder.h): another
// user may have made it, or a link, since the start.
bool folder_passes(const string_t& folder, failure_t* why = nullptr)
{
    stringbuffer_t cause;
    stringbuffer_initialise(cause);
    const bool ok = dir_judge_private_path(folder, cause);
    if (!ok)
    {
        note_cause(why, std::string(cause.str, cause.length));
        note_folder(why, string_copy_bytes(folder));
    }
    stringbuffer_release(cause);
    return ok;
}

// The sub folders a name makes keep the private folder's rule too: a link
// planted at one of them in a private download folder is refused, never
// followed out of it. And their disk is judged: a disk mounted at a sub
// folder (one per camera) may go while the folder's stays. Judged when the
// name adds any.
bool subfolders_pass(const mtp_photoname_t& parts, const string_t& folder, failure_t* why = nullptr)
{
    return string_copy_bytes(folder) == parts.folder ||
           (folder_passes(string_make(parts.folder.c_str(), parts.folder.size()), why) &&
            (parts.subfolders.empty() || disk_passes(parts.folder, why)));
}

// The folder exists as a folder afterwards, or false. A download folder that
// is a regular file fails here, which sends the photo to the fallback folder.
// Folders created here are synced into their parents: a photo in a folder
// whose own entry a crash could lose is not yet safe, and the camera's copy
// goes once the photo counts as saved.
bool ensure_folder(const std::string& folder, failure_t* why = nullptr)
{
    string_t path = string_make(folder.c_str(), folder.size());
    if (dir_exists(path))
        return true;
    std::vector<std::string> missing;
    for (std::string at = folder; !at.empty() && at != "/" &&
                                  !dir_exists(string_make(at.c_str(), at.size()));
         at = folder_of(at))
        missing.push_back(at);
    // Outermost first, each by itself, so that the cause of a failure is the
    // system's answer for the folder that could not be made.
    int error = 0;
    std::string failed = folder;
    for (auto it = missing.rbegin(); it != missing.rend() && error == 0; ++it)
    {
        if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            error = errno;
        if (error == 0 && !dir_exists(string_make(it->c_str(), it->size())))
            error = ENOTDIR;
        if (error != 0)
            failed = *it;
    }
    if (!dir_exists(path))
    {
        stringbuffer_t cause;
        stringbuffer_initialise(cause);
        // A file standing where a folder must be says more than "File exists".
        if (dir_explain_not_folder(path, cause))
            note_cause(why, std::string(cause.str, cause.length));
        else
            note_error(why, error ? error : ENOTDIR);
        // Something in the folder's place is what could not be written;
        // otherwise the folder it was to be made in.
        const bool blocked = error == ENOTDIR || error == EEXIST || error == 0;
        note_folder(why, blocked ? failed : folder_of(failed));
        log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to create folder for photo: %s - %s", folder.c_str(),
                   cause.length ? cause.str : error_text(error ? error : ENOTDIR));
        stringbuffer_release(cause);
        return false;
    }
    // Outermost first: each parent then holds its new entry on the medium.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        sync_folder(folder_of(*it));
    return true;
}

// A new, empty unfinished file in the folder, open for writing
// (mtp_unfinished.h names it and sweeps the folder before the run's first).
int create_temporary(const std::string& folder, std::string& path, failure_t* why = nullptr, bool readable = false)
{
    const int fd = mtp_unfinished_create(folder, path, readable);
    if (fd >= 0)
        return fd;
    const int error = errno;
    note_error(why, error);
    note_folder(why, folder);
    log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to create file for photo: %s - %s", path.c_str(),
               error_text(error));
    path.clear();
    return -1;
}

// Photos are written a piece at a time and each piece is sent on its way to
// the disk at once (a hint: the sync that follows still decides), so the
// device writes the first megabytes while the next are still being copied in
// and the sync finds little left to wait for.
const u64 WRITE_PIECE = 1u << 20;

// `offset` bytes of the file are written already (a file copied a piece at
// a time).
bool write_all(int fd, const u8* bytes, u64 n, const std::string& path, failure_t* why = nullptr, u64 offset = 0)
{
    const std::string folder = folder_of(path);
    u64 done = offset;
    while (n > 0)
    {
        size_t chunk = n > WRITE_PIECE ? static_cast<size_t>(WRITE_PIECE) : static_cast<size_t>(n);
        ssize_t written = -1;
        if (write_faulted(folder, done, chunk))
            errno = ENOSPC;
        else
            written = write(fd, bytes, chunk);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            const int error = written < 0 ? errno : ENOSPC;
            note_error(why, error);
            note_folder(why, folder);
            log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to write photo: %s - %s", path.c_str(),
                       error_text(error));
            return false;
        }
        sync_file_range(fd, static_cast<off64_t>(done), written, SYNC_FILE_RANGE_WRITE);
        bytes += written;
        n -= static_cast<u64>(written);
        done += static_cast<u64>(written);
        if (mtp_photofile_write_observer_t observer = g_write_observer.load(std::memory_order_acquire))
            observer(path, done, done + n, g_write_user.load(std::memory_order_acquire));
    }
    return true;
}

// Synced to the medium and as long as expected: only then may the camera's
// copy be deleted.
bool sync_and_check(int fd, u64 expected, const std::string& path, failure_t* why = nullptr)
{
    if (fsync(fd) != 0)
    {
        const int error = errno;
        note_error(why, error);
        note_folder(why, folder_of(path));
        log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to write photo: %s - %s", path.c_str(),
                   error_text(error));
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || static_cast<u64>(info.st_size) != expected)
    {
        note_cause(why, "the file written was not as long as the photo");
        note_folder(why, folder_of(path));
        log_writef(failure_level(why), LOGMODULE_CAMERA, "Photo file size mismatch: %llu (expected %llu) - %s",
                   static_cast<unsigned long long>(info.st_size), static_cast<unsigned long long>(expected),
                   path.c_str());
        return false;
    }
    return true;
}

bool close_checked(int fd, const std::string& path, failure_t* why = nullptr)
{
    if (close(fd) != 0)
    {
        const int error = errno;
        note_error(why, error);
        note_folder(why, folder_of(path));
        log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to write photo: %s - %s", path.c_str(),
                   error_text(error));
        return false;
    }
    return true;
}

// The new name must survive a crash before the camera's copy may go.
void sync_folder(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(g_seam_mutex);
        if (g_sync_observer)
            g_sync_observer(folder, g_sync_user);
    }
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Some file systems cannot sync a folder (EINVAL); the file itself is synced.
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to sync folder: %s - %s", folder.c_str(),
                   error_text(errno));
    close(fd);
}

enum publish_result_t
{
    PUBLISH_DONE,
    PUBLISH_TAKEN,        // the name is held: try the next one
    PUBLISH_UNSUPPORTED,  // the file system lacks this way: try the next way
    PUBLISH_FAILED,
};

bool is_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

publish_result_t publish_rename(const std::string& temporary, const std::string& path)
{
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return PUBLISH_DONE;
    if (errno == EEXIST)
        return PUBLISH_TAKEN;
    return is_unsupported(errno) ? PUBLISH_UNSUPPORTED : PUBLISH_FAILED;
}

publish_result_t publish_link(const std::string& temporary, const std::string& path)
{
    if (link(temporary.c_str(), path.c_str()) == 0)
    {
        unlink(temporary.c_str());
        return PUBLISH_DONE;
    }
    if (errno == EEXIST)
        return PUBLISH_TAKEN;
    return is_unsupported(errno) || errno == EMLINK ? PUBLISH_UNSUPPORTED : PUBLISH_FAILED;
}

// The placeholder holds the name for us alone; the rename then replaces only
// our own empty file.
publish_result_t publish_placeholder(const std::string& temporary, const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? PUBLISH_TAKEN : PUBLISH_FAILED;
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) == 0)
        return PUBLISH_DONE;
    int error = errno;
    unlink(path.c_str());
    errno = error;
    return PUBLISH_FAILED;
}

void remove_quietly(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

// The download folder's failure, first of a failed save's list of folders.
void note_refused(const mtp_downloadtask_t& task, stringbuffer_t& tried)
{
    const string_t& folder = task.refused_folder.length ? task.refused_folder : task.download_folder;
    if (!folder.length)
        stringbuffer_append(tried, "; no download folder is set");
    else
        stringbuffer_appendf(tried, "; %.*s could not be written (%s)", static_cast<int>(folder.length), folder.str,
                             task.fallback_cause.length ? task.fallback_cause.str : "the photo could not be saved");
}

// A photo that no folder took is said once: a photo fetched or saved again
// after that says it only at Verbose.
loglevel_t not_saved_level(const mtp_downloadtask_t& task)
{
    return task.download_failures == 0 && task.save_attempts == 0 ? LOGLEVEL_ERROR : LOGLEVEL_VERBOSE;
}

// The task's fallback chain walked (mtp_walk_fallbacks), after the
// download folder refused the photo. A photo (what: "Photo" or "Video")
// that no folder took is said in one line naming each folder tried, the
// download folder's refusal first.
bool walk_on(mtp_downloadtask_t& task, const mtp_save_in_t& save, const char* what, const string_t& name)
{
    stringbuffer_t tried;
    stringbuffer_initialise(tried);
    note_refused(task, tried);
    const bool saved = mtp_walk_fallbacks(task.download_folder, task.fallback_folder, save, tried);
    if (!saved)
    {
        mtp_log_not_saved(not_saved_level(task), what, name, tried);
        task.not_saved_said = true;
    }
    stringbuffer_release(tried);
    return saved;
}

// What a streamed file is called in lines: a video, or a photo too large
// to hold in memory.
const char* streamed_kind(const mtp_downloadtask_t& task)
{
    return mtp_format_is_video(task.object.protocol, task.object.format) ? "Video" : "Photo";
}

// The camera's name when the camera layer gave none.
string_t wanted_name(const mtp_downloadtask_t& task)
{
    return task.photo_name.length ? static_cast<string_t>(task.photo_name)
                                   : static_cast<string_t>(task.object.filename);
}

// Only a name the camera layer made may ask for sub folders: the camera's
// own name of the object stays one component.
bool wanted_subfolders(const mtp_downloadtask_t& task)
{
    return task.photo_name.length && task.name_subfolders;
}

bool announced_size(const mtp_downloadtask_t& task, u64& size)
{
    size = task.object.size;
    return task.object.size != 0 && task.object.size != MTP_OBJECT_SIZE_UNKNOWN;
}

// Whether the file at the path holds exactly the bytes (a regular file, read
// in pieces); false when it cannot be read.
bool same_contents(const std::string& path, const memory_t& bytes)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<u64>(info.st_size) != bytes.num_bytes)
        return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<u8> piece(1u << 20);
    u64 offset = 0;
    bool same = true;
    while (same && offset < bytes.num_bytes)
    {
        const u64 want = bytes.num_bytes - offset < piece.size() ? bytes.num_bytes - offset : piece.size();
        same = fread(piece.data(), 1, want, file) == want && memcmp(piece.data(), static_cast<const u8*>(bytes.data) + offset, want) == 0;
        offset += want;
    }
    fclose(file);
    return same;
}

// A photo saved before that its camera sends again: when the bytes are the
// ones saved, that file is the photo's (target, name, hash) and nothing is
// written, so one camera object never becomes two files. True in that case.
bool keep_saved_copy(mtp_downloadtask_t& task, const memory_t& bytes)
{
    if (!task.saved_copy.length)
        return false;
    const std::string copy = string_copy_bytes(task.saved_copy);
    if (!same_contents(copy, bytes))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo sent again by its camera differs from its saved file, saved beside it: %s", copy.c_str());
        return false;
    }
    if (!filename_set(task.target, task.saved_copy) || !stringbuffer_set(task.photo_name, task.target.name))
        return false;
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo sent again by its camera is the one saved, not saved twice: %s",
               copy.c_str());
    mtp_compute_hash(task.hash, task.photo_name, bytes);
    return true;
}

void check_payload(const mtp_downloadtask_t& task, const memory_t& bytes)
{
    u64 saved = bytes.num_bytes;
    u64 payload = image_compute_payload(bytes);
    u64 expected = 0;
    if (!announced_size(task, expected))
        expected = payload;
    if (expected != 0 && saved < expected)
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo may be corrupted, detected size mismatch: %llu (expected %llu)",
                   static_cast<unsigned long long>(saved), static_cast<unsigned long long>(expected));
    }
    else if (payload == 0 && image_compute_format(bytes) == IMAGEFORMAT_JPEG)
    {
        // The stream's length is only known up to its end marker: a JPEG cut
        // short (and announced that short) has none.
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo may be corrupted, no end of image marker: %s",
                   task.target.path.str);
    }
}

// The file a streaming download writes: every write goes straight to the
// descriptor, and a failure (a full disk) is noted in the task so that the
// download can be taken again into the fallback folder.
struct photostream_t
{
    int fd;
    u64 written;
    std::string path;
    std::string folder;
    mtp_downloadtask_t* task;
};

ssize_t photostream_write(void* cookie, const char* bytes, size_t n)
{
    photostream_t& stream = *static_cast<photostream_t*>(cookie);
    size_t done = 0;
    while (done < n)
    {
        ssize_t written = -1;
        if (write_faulted(stream.folder, stream.written, n - done))
            errno = ENOSPC;
        else
            written = write(stream.fd, bytes + done, n - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            int error = written < 0 ? errno : ENOSPC;
            if (!stream.task->file_write_failed)
            {
                // A file fetched again onto a disk that is still full says it
                // only at its first try.
                log_writef(stream.task->download_failures == 0 ? LOGLEVEL_ERROR : LOGLEVEL_VERBOSE, LOGMODULE_CAMERA,
                           "Failed to write file: %s - %s", stream.path.c_str(), error_text(error));
                // The download is taken again into the fallback folder,
                // which then says why.
                if (!stream.task->file_fallback)
                {
                    stringbuffer_set(stream.task->fallback_cause, error_text(error));
                    stringbuffer_set(stream.task->refused_folder, stream.folder);
                }
            }
            stream.task->file_write_failed = true;
            stream.task->file_failed = true;
            errno = error;
            return 0; // the stream's error: fwrite and fclose report it
        }
        // As for photos saved from memory: the disk starts on what is
        // written while the next chunk is still coming from the camera.
        sync_file_range(stream.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        done += static_cast<size_t>(written);
        stream.written += static_cast<u64>(written);
    }
    return static_cast<ssize_t>(n);
}

int photostream_seek(void* cookie, off64_t* position, int whence)
{
    photostream_t& stream = *static_cast<photostream_t*>(cookie);
    off64_t at = lseek64(stream.fd, *position, whence);
    if (at < 0)
        return -1;
    *position = at;
    return 0;
}

int photostream_close(void* cookie)
{
    photostream_t* stream = static_cast<photostream_t*>(cookie);
    int result = close(stream->fd);
    if (result != 0)
    {
        const int error = errno;
        if (!stream->task->file_write_failed && !stream->task->file_fallback)
        {
            stringbuffer_set(stream->task->fallback_cause, error_text(error));
            stringbuffer_set(stream->task->refused_folder, stream->folder);
        }
        stream->task->file_write_failed = true;
        stream->task->file_failed = true;
        errno = error;
        log_writef(stream->task->download_failures == 0 ? LOGLEVEL_ERROR : LOGLEVEL_VERBOSE, LOGMODULE_CAMERA,
                   "Failed to write file: %s - %s", stream->path.c_str(), error_text(errno));
    }
    delete stream;
    return result;
}

FILE* photostream_open(int fd, const std::string& path, mtp_downloadtask_t& task)
{
    photostream_t* stream = new (std::nothrow) photostream_t{fd, 0, path, folder_of(path), &task};
    if (!stream)
        return nullptr;
    cookie_io_functions_t functions = {nullptr, photostream_write, photostream_seek, photostream_close};
    FILE* file = fopencookie(stream, "wb", functions);
    if (!file)
        delete stream;
    return file;
}

} // namespace

u64 mtp_photofile_temporary_name_bytes()
{
    return MTP_UNFINISHED_NAME_MAX_BYTES;
}

void mtp_photofile_set_publish_mode(mtp_publish_mode_t mode)
{
    g_publish_mode.store(mode, std::memory_order_relaxed);
}

void mtp_photofile_set_write_fault(const std::string& folder, u64 after_bytes)
{
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_fault_folder = folder;
    g_fault_after = after_bytes;
    g_fault_on.store(!folder.empty(), std::memory_order_release);
}

void mtp_photofile_set_sync_observer(mtp_photofile_sync_observer_t observer, void* user)
{
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_sync_observer = observer;
    g_sync_user = user;
}

void mtp_photofile_set_write_observer(mtp_photofile_write_observer_t observer, void* user)
{
    g_write_user.store(user, std::memory_order_release);
    g_write_observer.store(observer, std::memory_order_release);
}

namespace
{
// Publishes the file under the first free candidate; on failure it is
// removed (a temporary) or left in place (a file being moved).
bool publish_unique(const std::string& temporary, const mtp_photoname_t& parts, stringbuffer_t& name,
                    filename_t& target, bool remove_on_failure, failure_t* why = nullptr)
{
    u32 mode = g_publish_mode.load(std::memory_order_relaxed);
    // Start at the first name no file holds; a name taken meanwhile by another
    // saver only moves us on to the next.
    i32 suffix = mtp_photoname_first_free(parts, 0);
    while (suffix >= 0)
    {
        std::string path = mtp_photoname_path(parts, suffix);
        publish_result_t result = PUBLISH_FAILED;
        if (mode == MTP_PUBLISH_AUTO)
            result = publish_rename(temporary, path);
        else if (mode == MTP_PUBLISH_LINK)
            result = publish_link(temporary, path);
        else
            result = publish_placeholder(temporary, path);

        if (result == PUBLISH_DONE)
        {
            sync_folder(parts.folder);
            if (mtp_photoname_finish(parts, suffix, name, target))
                return true;
            // The file is in place under its name; only our record of it failed.
            log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to record file name of photo: %s", path.c_str());
            return false;
        }
        if (result == PUBLISH_UNSUPPORTED && mode != MTP_PUBLISH_PLACEHOLDER)
        {
            ++mode; // the next way, for the same name
            continue;
        }
        if (result != PUBLISH_TAKEN)
        {
            const int error = errno;
            note_error(why, error);
            note_folder(why, parts.folder);
            log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to save photo file: %s - %s", path.c_str(),
                       error_text(error));
            if (remove_on_failure)
                remove_quietly(temporary);
            return false;
        }
        suffix = suffix < MTP_MAX_UNIQUE_SUFFIX ? mtp_photoname_first_free(parts, suffix + 1) : -1;
    }
    note_cause(why, "every numbered name of the photo is taken");
    note_folder(why, parts.folder);
    log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to find file name for photo: %s%s - folder full: %s",
               parts.stem.c_str(), parts.extension.c_str(), parts.folder.c_str());
    if (remove_on_failure)
        remove_quietly(temporary);
    return false;
}
} // namespace

namespace
{
// mtp_save_unique, with the first cause of a failure and its folder in why.
bool save_unique(const string_t& folder, const string_t& file_type, stringbuffer_t& name, const memory_t& bytes,
                 filename_t& target, failure_t* why, bool subfolders, bool* folders_left_out)
{
    mtp_photoname_t parts;
    if (!folder_passes(folder, why) || !disk_passes(string_copy_bytes(folder), why))
        return false;
    if (!mtp_photoname_prepare(parts, folder, file_type, name, subfolders))
    {
        note_cause(why, "no folder is set");
        return false;
    }
    if (folders_left_out)
        *folders_left_out = parts.folders_left_out;
    if (!subfolders_pass(parts, folder, why) || !ensure_folder(parts.folder, why))
        return false;
    std::string temporary;
    int fd = create_temporary(parts.folder, temporary, why);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, static_cast<const u8*>(bytes.data), bytes.data ? bytes.num_bytes : 0, temporary, why) &&
              sync_and_check(fd, bytes.data ? bytes.num_bytes : 0, temporary, why);
    ok = close_checked(fd, temporary, why) && ok;
    if (!ok)
    {
        remove_quietly(temporary);
        return false;
    }
    return publish_unique(temporary, parts, name, target, true, why);
}

// The failure's words for the caller's texts (either may be null).
void report_failure(const failure_t& failure, const string_t& folder, stringbuffer_t* why, stringbuffer_t* refused)
{
    if (why)
        stringbuffer_set(*why, failure.cause.empty() ? std::string("the photo could not be saved") : failure.cause);
    if (refused)
    {
        if (failure.folder.empty())
            stringbuffer_set(*refused, folder);
        else
            stringbuffer_set(*refused, failure.folder);
    }
}
} // namespace

bool mtp_move_unique(const string_t& source, const string_t& folder, const string_t& file_type,
                     stringbuffer_t& name, filename_t& target, bool subfolders, bool* folders_left_out)
{
    mtp_photoname_t parts;
    const std::string from = string_copy_bytes(source);
    if (folders_left_out)
        *folders_left_out = false;
    if (from.empty() || !folder_passes(folder) || !disk_passes(string_copy_bytes(folder), nullptr) ||
        !mtp_photoname_prepare(parts, folder, file_type, name, subfolders) || !subfolders_pass(parts, folder) ||
        !ensure_folder(parts.folder))
        return false;
    if (folders_left_out)
        *folders_left_out = parts.folders_left_out;
    // Renaming a photo to the name it has already: nothing to move.
    if (mtp_photoname_path(parts, 0) == from)
        return mtp_photoname_finish(parts, 0, name, target);
    return publish_unique(from, parts, name, target, false);
}

bool mtp_save_unique(const string_t& folder, const string_t& file_type, stringbuffer_t& name, const memory_t& bytes,
                     filename_t& target, stringbuffer_t* why, bool subfolders, bool* folders_left_out,
                     stringbuffer_t* refused)
{
    failure_t failure;
    if (folders_left_out)
        *folders_left_out = false;
    const bool reports = why || refused;
    bool ok = save_unique(folder, file_type, name, bytes, target, reports ? &failure : nullptr, subfolders,
                          folders_left_out);
    if (!ok)
        report_failure(failure, folder, why, refused);
    return ok;
}

namespace
{
std::string base_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the streamed file is still under its unfinished name in the folder
// it was made in, wherever that folder is now (renamed with its contents, say).
bool partial_in_its_folder(const mtp_downloadtask_t& task, const struct stat& file)
{
    struct stat named;
    const std::string base = base_of(string_copy_bytes(task.partial));
    return task.partial_folder_fd >= 0 && !base.empty() &&
           fstatat(task.partial_folder_fd, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, file);
}

// A path that reaches the streamed file's unfinished name through its
// folder's handle: the folder as it is now, not its path when the stream
// began. The path itself when the folder there is still that folder.
std::string partial_path_now(const mtp_downloadtask_t& task)
{
    const std::string path = string_copy_bytes(task.partial);
    struct stat there;
    struct stat held;
    if (stat(folder_of(path).c_str(), &there) == 0 && fstat(task.partial_folder_fd, &held) == 0 &&
        same_file(there, held))
        return path;
    return "/proc/self/fd/" + std::to_string(task.partial_folder_fd) + "/" + base_of(path);
}

// Copies the streamed file from its handle into a new unfinished file of the
// folder, synced and checked; its path in temporary. False (logged as the
// save's own lines are) on failure, with nothing left behind.
bool copy_streamed(int from, u64 size, const std::string& folder, std::string& temporary, failure_t* why)
{
    const int to = create_temporary(folder, temporary, why);
    if (to < 0)
        return false;
    std::vector<u8> piece(static_cast<size_t>(WRITE_PIECE));
    u64 done = 0;
    bool ok = true;
    while (ok && done < size)
    {
        const u64 want = size - done < piece.size() ? size - done : piece.size();
        const ssize_t got = pread(from, piece.data(), static_cast<size_t>(want), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            const int error = got < 0 ? errno : EIO;
            note_error(why, error);
            log_writef(failure_level(why), LOGMODULE_CAMERA, "Failed to read streamed file: %s - %s",
                       temporary.c_str(), error_text(error));
            ok = false;
            break;
        }
        ok = write_all(to, piece.data(), static_cast<u64>(got), temporary, why, done);
        done += static_cast<u64>(got);
    }
    ok = ok && sync_and_check(to, size, temporary, why);
    ok = close_checked(to, temporary, why) && ok;
    if (!ok)
        remove_quietly(temporary);
    return ok;
}

// A streamed file's folder, judged and made, and the photo's name in it:
// the private folder's rule, the folder's disk, the name's parts (sub
// folders left out noted in the task), the folder made as needed. False
// with why.
bool streamed_folder(mtp_downloadtask_t& task, const string_t& folder, mtp_photoname_t& parts, failure_t* why)
{
    const std::string wanted = string_copy_bytes(wanted_name(task));
    if (!folder_passes(folder, why) || !disk_passes(string_copy_bytes(folder), why))
        return false;
    if (!mtp_photoname_prepare(parts, folder, task.file_type, string_make(wanted.c_str(), wanted.size()),
                               wanted_subfolders(task)))
    {
        note_cause(why, "no folder is set");
        note_folder(why, string_copy_bytes(folder));
        return false;
    }
    task.folders_left_out = parts.folders_left_out;
    return subfolders_pass(parts, folder, why) && ensure_folder(parts.folder, why);
}

// Gives the streamed file the photo's name in the folder as it stands now
// (the download or fallback folder given): moved there from wherever its
// folder went, when that is the same file system, else copied there from its
// handle (a folder removed with the file in it, or a folder on another
// disk). The unfinished name is gone afterwards (moved with it, or removed
// below), unless something else took that name meanwhile.
bool place_streamed(mtp_downloadtask_t& task, const stringbuffer_t& folder, const struct stat& file, failure_t* why)
{
    mtp_photoname_t parts;
    if (!streamed_folder(task, folder, parts, why))
        return false;
    // A move that fails (a bind mount between, say) leaves the file where it
    // is for the copy, which then says what fails.
    struct stat target_folder;
    failure_t moving;
    if (partial_in_its_folder(task, file) && stat(parts.folder.c_str(), &target_folder) == 0 &&
        target_folder.st_dev == file.st_dev &&
        publish_unique(partial_path_now(task), parts, task.photo_name, task.target, false, &moving))
        return true;
    std::string temporary;
    if (!copy_streamed(task.partial_fd, static_cast<u64>(file.st_size), parts.folder, temporary, why) ||
        !publish_unique(temporary, parts, task.photo_name, task.target, true, why))
        return false;
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Streamed file copied from its handle, its folder had gone: %s",
               task.target.path.str);
    return true;
}

// A streamed download: sync the file the vendor wrote and closed, then give
// it its name in the download folder as it stands now, else in the fallback
// folder. A file that went to the fallback folder while it streamed stays
// there (the download folder refused it then).
bool publish_streamed(mtp_downloadtask_t& task)
{
    struct stat file;
    if (task.partial_fd < 0 || fsync(task.partial_fd) != 0 || fstat(task.partial_fd, &file) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to write photo: %s - %s", string_copy_bytes(task.partial).c_str(),
                   task.partial_fd < 0 ? "no file" : error_text(errno));
        task.file_failed = true;
        mtp_photofile_remove_partial(task);
        return false;
    }
    bool ok = false;
    if (!task.file_fallback)
    {
        failure_t failure;
        ok = place_streamed(task, task.download_folder, file, &failure);
        if (!ok)
            report_failure(failure, task.download_folder, &task.fallback_cause, &task.refused_folder);
    }
    if (!ok)
    {
        ok = walk_on(
            task,
            [&](const string_t& folder, stringbuffer_t& why) {
                stringbuffer_t text;
                stringbuffer_initialise(text);
                failure_t failure;
                const bool placed = stringbuffer_set(text, folder) && place_streamed(task, text, file, &failure);
                if (!placed)
                    stringbuffer_set(why, failure.cause);
                stringbuffer_release(text);
                return placed;
            },
            streamed_kind(task), wanted_name(task));
    }
    if (!ok)
        task.file_failed = true;
    mtp_photofile_remove_partial(task);
    return ok;
}
} // namespace

bool mtp_save_photo(mtp_downloadtask_t& task)
{
    if (task.written_to_file)
        return publish_streamed(task);
    // Said again by this save, when it falls back.
    stringbuffer_clear(task.fallback_cause);
    stringbuffer_clear(task.refused_folder);

    timer_t timer;
    timer_start(timer);
    memory_t bytes = {nullptr, 0};
    if (task.transfer_buffer && task.transfer_buffer->data)
        bytes = memory_t{task.transfer_buffer->data, task.transfer_buffer->length};

    std::string wanted = string_copy_bytes(wanted_name(task));
    stringbuffer_t name;
    stringbuffer_initialise(name);
    bool ok = false;
    if (bytes.num_bytes == 0)
    {
        // An empty file under a photo's name would pass for a saved photo.
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to save photo, no data: %s", wanted.c_str());
        stringbuffer_release(name);
        return false;
    }
    if (keep_saved_copy(task, bytes))
    {
        stringbuffer_release(name);
        return true;
    }
    // The download folder's failure is the camera layer's to say, in one
    // line with the fallback it led to (or the failure of both).
    ok = stringbuffer_set(name, string_make(wanted.c_str(), wanted.size())) &&
         mtp_save_unique(task.download_folder, task.file_type, name, bytes, task.target, &task.fallback_cause,
                         wanted_subfolders(task), &task.folders_left_out, &task.refused_folder);
    if (!ok)
        ok = walk_on(
            task,
            [&](const string_t& folder, stringbuffer_t& why) {
                return stringbuffer_set(name, string_make(wanted.c_str(), wanted.size())) &&
                       mtp_save_unique(folder, task.file_type, name, bytes, task.target, &why,
                                       wanted_subfolders(task), &task.folders_left_out);
            },
            "Photo", string_make(wanted.c_str(), wanted.size()));
    if (!ok)
    {
        stringbuffer_release(name);
        return false;
    }
    stringbuffer_move(name, task.photo_name);
    stringbuffer_release(name);
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Photo saved in %.2f ms to: %s",
               static_cast<double>(timer_elapsed(timer)) / 1000.0, task.target.path.str);
    mtp_compute_hash(task.hash, task.photo_name, bytes);
    check_payload(task, bytes);
    return true;
}

namespace
{
// Whether the folder's disk has room for the whole streamed file, when its
// size is known: a full disk takes the file's first bytes and fails only
// later, mid-stream, after which the object is fetched again into the same
// folder; looked at before the stream opens, the next folder of the chain
// is tried at once.
bool room_for(const mtp_downloadtask_t& task, const std::string& folder, failure_t* why)
{
    u64 size = 0;
    struct statvfs disk;
    if (!announced_size(task, size) || statvfs(folder.c_str(), &disk) != 0)
        return true;
    // Root may also use the blocks kept back for it.
    const u64 free_blocks = geteuid() == 0 ? static_cast<u64>(disk.f_bfree) : static_cast<u64>(disk.f_bavail);
    const u64 room = free_blocks * static_cast<u64>(disk.f_frsize);
    if (room >= size)
        return true;
    note_error(why, ENOSPC);
    note_folder(why, folder);
    log_writef(failure_level(why), LOGMODULE_CAMERA, "No room for the file on its disk: %s (%llu bytes free, %llu needed)",
               folder.c_str(), static_cast<unsigned long long>(room), static_cast<unsigned long long>(size));
    return false;
}

// Opens the streamed file's unfinished file in the folder, beside its
// unique target (set); the task holds the file's and the folder's handles.
// Null, with why, when the folder cannot take it.
FILE* open_streamed(mtp_downloadtask_t& task, const string_t& folder, failure_t* why)
{
    mtp_photoname_t parts;
    if (!streamed_folder(task, folder, parts, why) || !room_for(task, parts.folder, why))
        return nullptr;
    // The target shows where the file is going; the photo's name stays
    // the wanted one, from which publishing counts again.
    i32 suffix = mtp_photoname_first_free(parts, 0);
    stringbuffer_t chosen;
    stringbuffer_initialise(chosen);
    bool named = suffix >= 0 && mtp_photoname_finish(parts, suffix, chosen, task.target);
    stringbuffer_release(chosen);
    if (!named)
    {
        note_cause(why, "every numbered name of the photo is taken");
        note_folder(why, parts.folder);
        return nullptr;
    }
    std::string temporary;
    int fd = create_temporary(parts.folder, temporary, why, true);
    if (fd < 0)
        return nullptr;
    // The stream writes through a handle of its own; the task keeps the
    // file's and its folder's, by which the file is published however
    // the folder is renamed or removed meanwhile.
    const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int folder_fd = open(parts.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    FILE* file = stream_fd >= 0 && folder_fd >= 0 ? photostream_open(stream_fd, temporary, task) : nullptr;
    if (!file || !stringbuffer_set(task.partial, string_make(temporary.c_str(), temporary.size())))
    {
        const int error = errno;
        if (file)
            fclose(file);
        else if (stream_fd >= 0)
            close(stream_fd);
        if (folder_fd >= 0)
            close(folder_fd);
        close(fd);
        remove_quietly(temporary);
        note_error(why, error);
        note_folder(why, parts.folder);
        return nullptr;
    }
    task.partial_fd = fd;
    task.partial_folder_fd = folder_fd;
    return file;
}
} // namespace

FILE* mtp_fopen_photo(mtp_downloadtask_t& task)
{
    task.written_to_file = true;
    // A second call replaces the file of the first.
    mtp_photofile_remove_partial(task);

    std::string wanted = string_copy_bytes(wanted_name(task));
    task.file_write_failed = false;
    task.file_failed = false;
    FILE* file = nullptr;
    // A download taken again after the disk failed goes to the fallback
    // folder, with the cause the failed stream noted.
    if (!task.file_fallback)
    {
        stringbuffer_clear(task.fallback_cause);
        stringbuffer_clear(task.refused_folder);
        failure_t failure;
        file = open_streamed(task, task.download_folder, &failure);
        if (file)
            return file;
        report_failure(failure, task.download_folder, &task.fallback_cause, &task.refused_folder);
        task.file_fallback = true;
    }
    walk_on(
        task,
        [&](const string_t& folder, stringbuffer_t& why) {
            failure_t failure;
            file = open_streamed(task, folder, &failure);
            if (!file)
                stringbuffer_set(why, failure.cause);
            return file != nullptr;
        },
        streamed_kind(task), string_make(wanted.c_str(), wanted.size()));
    if (!file)
    {
        filename_clear(task.target);
        task.file_failed = true;
    }
    return file;
}

void mtp_photofile_remove_partial(mtp_downloadtask_t& task)
{
    // Removed only where the name is still this file's: a folder renamed
    // with it in it keeps no hidden copy, and a name someone else has taken
    // since is not ours to remove.
    if (task.partial_fd >= 0)
    {
        struct stat file;
        if (fstat(task.partial_fd, &file) == 0 && partial_in_its_folder(task, file))
            unlinkat(task.partial_folder_fd, base_of(string_copy_bytes(task.partial)).c_str(), 0);
        close(task.partial_fd);
    }
    else
        remove_quietly(string_copy_bytes(task.partial));
    if (task.partial_folder_fd >= 0)
        close(task.partial_folder_fd);
    task.partial_fd = -1;
    task.partial_folder_fd = -1;
    stringbuffer_set(task.partial, empty_str);
}
} // namespace orvo
