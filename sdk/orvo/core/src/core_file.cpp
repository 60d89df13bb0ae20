// Whole-file queries, loading and saving. Boost answers the queries with
// error codes. Every reader opens through open_regular, which never waits on
// a FIFO and takes nothing but a regular file; saves go through stdio, and
// every write, flush, sync and close is checked so that a full disk is a
// failure, never a short file reported as saved.
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace orvo
{
namespace
{
// Writes the block, flushes, optionally syncs, and closes the stream in every
// case. Logs the first failure with the system's cause; with quiet given,
// the cause (an errno value, never 0) goes there instead of the log.
bool write_stream(FILE* file, const memory_t& block, bool sync, int* quiet = nullptr)
{
    const auto fail = [&](const char* what, bool close) {
        const int cause = errno ? errno : EIO;
        if (quiet)
            *quiet = cause;
        else
            log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "%s: %s", what, std::strerror(cause));
        if (close)
            std::fclose(file);
        return false;
    };
    errno = 0;
    u64 expected = block.data ? block.num_bytes : 0;
    u64 written = expected ? std::fwrite(block.data, 1, expected, file) : 0;
    if (written != expected)
    {
        if (quiet)
            return fail("", true);
        int cause = errno;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "File size write mismatch: %llu (expected %llu) - %s",
                   (unsigned long long)written, (unsigned long long)expected, std::strerror(cause));
        std::fclose(file);
        return false;
    }
    // Buffered bytes only meet the disk here: a full disk shows up now.
    if (std::fflush(file) != 0)
        return fail("Failed to flush file", true);
    if (sync && fsync(fileno(file)) != 0)
        return fail("Failed to sync file", true);
    if (std::fclose(file) != 0)
        return fail("Failed to close file", false);
    return true;
}

// A fresh name in the target's own folder, so that the final rename never
// crosses a volume and is atomic. Hidden, and marked as ours.
bool temp_beside(const fs::path& target, fs::path& temp)
{
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // Leave room for the suffix within the 255-byte limit of a name.
    std::string name = target.filename().string().substr(0, 160);
    boost::system::error_code error;
    fs::path unique = fs::unique_path(fs::path("." + name + ".orvo-%%%%-%%%%-%%%%-%%%%.tmp"), error);
    if (error)
        return false;
    temp = folder / unique;
    return true;
}

// Best effort: a rename is only durable once its folder is synced.
void sync_folder(const fs::path& target)
{
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fsync(fd) != 0 && errno != EINVAL)
    {
        int cause = errno;
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to sync folder: %s - %s", folder.c_str(),
                   std::strerror(cause));
    }
    close(fd);
}

// The file a link points at, so that saving replaces the file and keeps the link.
fs::path resolve_link(const fs::path& path)
{
    boost::system::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)) || error)
        return path;
    fs::path real = fs::weakly_canonical(path, error);
    return error || real.empty() ? path : real;
}

u64 timestamp_of(const struct stat& status)
{
    return status.st_mtime > 0 ? static_cast<u64>(status.st_mtime) : 0;
}

// file_open_regular on a path text, with the whole stat record. With
// O_NOFOLLOW in extra_flags a link at the path is refused (ELOOP), not
// followed.
int open_regular(const char* target, struct stat& status, int extra_flags = 0)
{
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a
    // writer that may never come. O_NOCTTY: a terminal put in the path's place
    // never becomes the process's.
    int fd;
    do
        fd = open(target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FILE_OPEN_FAILED;
    if (fstat(fd, &status) != 0)
    {
        int cause = errno;
        close(fd);
        errno = cause;
        return FILE_OPEN_FAILED;
    }
    if (!S_ISREG(status.st_mode))
    {
        close(fd);
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return FILE_OPEN_NOT_REGULAR;
    }
    // A regular file never makes a read wait; blocking again, as readers expect.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Reads up to size bytes; the count read, with the cause of a failed read
// (0 for the end of the file) in error.
u64 read_all(int fd, u8* storage, u64 size, int& error)
{
    // One read takes at most 1 GiB, as Linux does anyway.
    const u64 largest_read = u64(1) << 30;
    u64 count = 0;
    error = 0;
    while (count < size)
    {
        const u64 want = size - count < largest_read ? size - count : largest_read;
        ssize_t got = read(fd, storage + count, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        count += static_cast<u64>(got);
    }
    return count;
}

// Copies everything the input holds to the output; false with the cause in
// error when a read or write fails.
bool copy_stream(int in, int out, int& error)
{
    const u64 chunk = 1 << 20;
    u8* buffer = static_cast<u8*>(heap_alloc(chunk, 16, ORVO_HEAP_TAG));
    if (!buffer)
    {
        error = ENOMEM;
        return false;
    }
    bool ok = true;
    for (;;)
    {
        const u64 got = read_all(in, buffer, chunk, error);
        if (error)
        {
            ok = false;
            break;
        }
        u64 written = 0;
        while (written < got)
        {
            ssize_t put = write(out, buffer + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
            {
                error = errno;
                break;
            }
            written += static_cast<u64>(put);
        }
        if (error)
        {
            ok = false;
            break;
        }
        if (got < chunk)
            break; // the end of the input
    }
    heap_free(buffer, ORVO_HEAP_TAG);
    return ok;
}

fileidentity_t identity_of(const struct stat& status)
{
    fileidentity_t identity;
    identity.device = static_cast<u64>(status.st_dev);
    identity.inode = static_cast<u64>(status.st_ino);
    identity.size = status.st_size > 0 ? static_cast<u64>(status.st_size) : 0;
    identity.modified = timestamp_of(status);
    identity.modified_nanoseconds = status.st_mtim.tv_sec > 0 ? static_cast<u32>(status.st_mtim.tv_nsec) : 0;
    return identity;
}

void log_failure(const char* target, const char* cause, bool log)
{
    if (!log)
        return;
    if (cause && *cause)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "%s", cause);
    log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to load file: %s", target);
}

// The first half of filecontents_load: the regular file opened, or -1 with
// the cause logged. nofollow refuses a link at the path; a file of more than
// max_bytes is refused before anything is read.
int contents_open(const std::string& target, fileidentity_t& identity, bool log, bool nofollow = false,
                  u64 max_bytes = UINT64_MAX)
{
    identity = fileidentity_t{};
    char cause[512];
    cause[0] = 0;
    struct stat status;
    const int fd = target.empty() ? FILE_OPEN_FAILED : open_regular(target.c_str(), status, nofollow ? O_NOFOLLOW : 0);
    if (fd == FILE_OPEN_FAILED)
    {
        int error = target.empty() ? ENOENT : errno;
        if (error == ENOENT || error == ENOTDIR)
            std::snprintf(cause, sizeof(cause), "File does not exist");
        else
            std::snprintf(cause, sizeof(cause), "Failed to open file: %s", std::strerror(error));
    }
    else if (fd == FILE_OPEN_NOT_REGULAR)
        std::snprintf(cause, sizeof(cause), S_ISDIR(status.st_mode) ? "File is actually a directory"
                                                                      : "File is not a regular file");
    else if (static_cast<u64>(status.st_size) > max_bytes)
    {
        close(fd);
        std::snprintf(cause, sizeof(cause), "File is larger than %llu bytes: %llu", (unsigned long long)max_bytes,
                      (unsigned long long)status.st_size);
    }
    else
    {
        identity = identity_of(status);
        return fd;
    }
    log_failure(target.c_str(), cause, log);
    return -1;
}

// The second half: the whole file read through the descriptor, which is
// closed, at the size the open found.
bool contents_read(filecontents_t& contents, int fd, const fileidentity_t& identity, const std::string& target,
                   bool log)
{
    char cause[512];
    cause[0] = 0;
    if (identity.size == 0)
        std::snprintf(cause, sizeof(cause), "File is zero sized");
    else
    {
        // The size of the file opened, not of what the path named before.
        const u64 size = identity.size;
        u8* storage = nullptr;
        if (!memorybuffer_lock(contents.buffer, size, storage))
        {
            close(fd);
            log_failure(target.c_str(), nullptr, log);
            return false;
        }
        int error = 0;
        const u64 count = read_all(fd, storage, size, error);
        memorybuffer_unlock(contents.buffer, count);
        if (count == size)
        {
            close(fd);
            contents.timestamp = identity.modified;
            return true;
        }
        std::snprintf(cause, sizeof(cause), "File size read mismatch: %llu (expected %llu) - %s",
                      (unsigned long long)count, (unsigned long long)size,
                      error ? std::strerror(error) : "unexpected end of file");
    }
    close(fd);
    log_failure(target.c_str(), cause, log);
    return false;
}

// Every load: nofollow refuses a link at the path, and a file of more than
// max_bytes is refused before anything is read.
bool filecontents_load_internal(filecontents_t& contents, const string_t& path, bool log, bool nofollow = false,
                                u64 max_bytes = UINT64_MAX)
{
    const std::string target = string_copy_bytes(path);
    fileidentity_t identity;
    const int fd = contents_open(target, identity, log, nofollow, max_bytes);
    return fd >= 0 && contents_read(contents, fd, identity, target, log);
}

// Both safe saves. A link at the path is followed to the file it names, or,
// with nofollow, replaced itself by the new file (a rename never follows one).
bool save_safe(const string_t& path, const memory_t& block, bool nofollow)
{
    fs::path target = nofollow ? path_from_string(path) : resolve_link(path_from_string(path));
    fs::path temp;
    if (target.empty() || !temp_beside(target, temp))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to get temp filename: %s", target.c_str());
        return false;
    }
    // 'x': never reuse a file that appeared under the fresh name.
    FILE* file = std::fopen(temp.c_str(), "wbxe");
    if (!file)
    {
        int cause = errno;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to create file: %s", std::strerror(cause));
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to save to temp filename: %s", target.c_str());
        return false;
    }
    struct stat existing;
    if ((nofollow ? lstat(target.c_str(), &existing) : stat(target.c_str(), &existing)) == 0 &&
        S_ISREG(existing.st_mode))
        (void)fchmod(fileno(file), existing.st_mode & 07777);
    if (!write_stream(file, block, true))
    {
        unlink(temp.c_str());
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to save to temp filename: %s", target.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0)
    {
        int cause = errno;
        unlink(temp.c_str());
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to rename from temp filename: %s - %s", target.c_str(),
                   std::strerror(cause));
        return false;
    }
    sync_folder(target);
    return true;
}
} // namespace

// --- queries -------------------------------------------------------------------------

void path_getinfo(const string_t& path, pathinfo_t& info)
{
    info = pathinfo_t{false, false, 0, 0};
    fs::path target = path_from_string(path);
    if (target.empty())
        return;
    boost::system::error_code error;
    fs::file_status status = fs::status(target, error);
    if (error || status.type() == fs::status_error || status.type() == fs::file_not_found)
        return;
    info.exists = true;
    std::time_t modified = fs::last_write_time(target, error);
    info.timestamp = (!error && modified > 0) ? static_cast<u64>(modified) : 0;
    if (status.type() == fs::directory_file)
    {
        info.is_directory = true;
        return;
    }
    error.clear();
    boost::uintmax_t size = fs::file_size(target, error);
    info.size = error ? 0 : static_cast<u64>(size);
}

bool file_exists(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.exists && !info.is_directory;
}

bool dir_exists(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.exists && info.is_directory;
}

u64 file_num_bytes(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.size;
}

u64 file_timestamp(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.exists && !info.is_directory ? info.timestamp : 0;
}

u64 dir_timestamp(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.is_directory ? info.timestamp : 0;
}

bool dir_is_empty(const string_t& path)
{
    if (!dir_exists(path))
        return true;
    boost::system::error_code error;
    fs::directory_iterator entries(path_from_string(path), error);
    // A folder we cannot read is not known to be empty.
    if (error)
        return false;
    return entries == fs::directory_iterator();
}

// --- file operations ------------------------------------------------------------------

int file_open_regular(const string_t& path, pathinfo_t& info)
{
    info = pathinfo_t{false, false, 0, 0};
    std::string target = string_copy_bytes(path);
    if (target.empty())
    {
        errno = ENOENT;
        return FILE_OPEN_FAILED;
    }
    struct stat status;
    const int fd = open_regular(target.c_str(), status);
    if (fd == FILE_OPEN_FAILED)
        return fd;
    info.exists = true;
    info.is_directory = S_ISDIR(status.st_mode);
    info.size = S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<u64>(status.st_size) : 0;
    info.timestamp = timestamp_of(status);
    return fd;
}

FILE* file_open(const string_t& path, const string_t& mode)
{
    std::string target = string_copy_bytes(path);
    std::string how = path_from_string(mode).string();
    if (target.empty() || how.empty())
    {
        errno = EINVAL;
        return nullptr;
    }
    // Reading only: through the open that never waits and takes regular files only.
    if (how[0] == 'r' && how.find('+') == std::string::npos)
    {
        struct stat status;
        int fd = open_regular(target.c_str(), status);
        if (fd < 0)
            return nullptr;
        FILE* file = fdopen(fd, how.c_str());
        if (!file)
        {
            int cause = errno;
            close(fd);
            errno = cause;
        }
        return file;
    }
    return std::fopen(target.c_str(), how.c_str());
}

namespace
{
bool save_plain(const string_t& path, const memory_t& block, bool append, int* quiet)
{
    std::string target = string_copy_bytes(path);
    FILE* file = target.empty() ? nullptr : std::fopen(target.c_str(), append ? "abe" : "wbe");
    if (!file)
    {
        int cause = target.empty() ? ENOENT : errno;
        if (quiet)
        {
            *quiet = cause ? cause : EIO;
            return false;
        }
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to create file: %s", std::strerror(cause));
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to save file: %s", target.c_str());
        return false;
    }
    // A file written whole that could not be: what reached the disk is
    // the start of it, which would pass for a file. Only a regular file is
    // taken away; an append keeps what was there before.
    struct stat info;
    const bool partial_goes = !append && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    if (!write_stream(file, block, false, quiet))
    {
        if (partial_goes)
            unlink(target.c_str());
        if (!quiet)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to save file: %s", target.c_str());
        return false;
    }
    return true;
}
} // namespace

bool file_save(const string_t& path, const memory_t& block, bool append)
{
    return save_plain(path, block, append, nullptr);
}

bool file_save_quiet(const string_t& path, const memory_t& block, bool append, int& error)
{
    error = 0;
    return save_plain(path, block, append, &error);
}

bool file_save_safe(const string_t& path, const memory_t& block)
{
    return save_safe(path, block, false);
}

bool file_save_safe_nofollow(const string_t& path, const memory_t& block)
{
    return save_safe(path, block, true);
}

bool file_delete(const string_t& path)
{
    if (!file_exists(path))
        return false;
    boost::system::error_code error;
    fs::path target = path_from_string(path);
    fs::remove(target, error);
    if (error)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to delete file: %s - %s", target.c_str(),
                   error.message().c_str());
        return false;
    }
    return true;
}

bool file_rename(const string_t& source, const string_t& target)
{
    if (!file_exists(source))
        return false;
    boost::system::error_code error;
    fs::path from = path_from_string(source);
    fs::path to = path_from_string(target);
    fs::rename(from, to, error);
    if (error)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to rename file: %s to %s - %s", from.c_str(), to.c_str(),
                   error.message().c_str());
        return false;
    }
    return true;
}

bool file_copy(const string_t& target, const string_t& source)
{
    fs::path from = path_from_string(source);
    fs::path to = resolve_link(path_from_string(target));
    fs::path temp;
    if (from.empty() || to.empty() || !temp_beside(to, temp))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to copy file: %s to %s - %s", from.c_str(), to.c_str(),
                   "no temporary name");
        return false;
    }
    int error = 0;
    struct stat status;
    const int in = open_regular(from.c_str(), status);
    int out = -1;
    if (in < 0)
        error = errno;
    else
    {
        out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
        if (out < 0)
            error = errno;
    }
    if (out >= 0)
    {
        if (copy_stream(in, out, error) && fsync(out) != 0)
            error = errno;
        if (close(out) != 0 && !error)
            error = errno;
    }
    if (in >= 0)
        close(in);
    if (!error && std::rename(temp.c_str(), to.c_str()) != 0)
        error = errno;
    if (error)
    {
        if (out >= 0)
            unlink(temp.c_str());
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to copy file: %s to %s - %s", from.c_str(), to.c_str(),
                   std::strerror(error));
        return false;
    }
    sync_folder(to);
    return true;
}

bool dir_create(const string_t& path)
{
    fs::path target = path_from_string(path);
    if (target.empty())
        return false;
    boost::system::error_code error;
    bool created = fs::create_directories(target, error);
    if (error)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to create directory: %s - %s", target.c_str(),
                   error.message().c_str());
        return false;
    }
    return created;
}

namespace
{
// The folder that holds the path, or "" above the root.
std::string parent_of(const std::string& path)
{
    const std::string parent = fs::path(path).parent_path().string();
    return parent == path ? std::string() : parent;
}

std::atomic<u64> g_probe_counter{0};
} // namespace

bool dir_explain_not_folder(const string_t& path, stringbuffer_t& why)
{
    const std::string folder = string_copy_bytes(path);
    // The first part that exists, from the path upwards: a part that is a
    // file makes every stat below it fail with ENOTDIR.
    for (std::string part = folder; !part.empty(); part = parent_of(part))
    {
        struct stat info;
        if (stat(part.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            return false;
        const char* what = S_ISREG(info.st_mode) ? "a file, not a folder" : "not a folder";
        stringbuffer_format(why, "%s is %s", part == folder ? "it" : part.c_str(), what);
        return true;
    }
    return false;
}

bool dir_check_writable(const string_t& path, stringbuffer_t& why)
{
    std::string at = string_copy_bytes(path);
    if (at.empty())
    {
        stringbuffer_set(why, "no folder is named");
        return false;
    }
    if (dir_explain_not_folder(path, why))
        return false;
    while (!at.empty() && !dir_exists(string_make(at.c_str(), at.size())))
        at = parent_of(at);
    if (at.empty())
        at = ".";
    // Hidden, and named after no photo and no temporary file of a save.
    const std::string probe = at + (at.back() == '/' ? "" : "/") + ".lumivane-probe-" +
                              std::to_string(static_cast<long long>(getpid())) + "-" +
                              std::to_string(g_probe_counter.fetch_add(1, std::memory_order_relaxed));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        stringbuffer_set(why, std::strerror(errno));
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// --- filecontents_t --------------------------------------------------------------------------

void filecontents_initialise(filecontents_t& contents)
{
    memorybuffer_initialise(contents.buffer);
    contents.timestamp = 0;
}

void filecontents_release(filecontents_t& contents)
{
    memorybuffer_release(contents.buffer);
    contents.timestamp = 0;
}

bool filecontents_copy(filecontents_t& target, const filecontents_t& source)
{
    if (&target == &source)
        return true;
    if (!memorybuffer_copy(target.buffer, source.buffer))
        return false;
    target.timestamp = source.timestamp;
    return true;
}

void filecontents_move(filecontents_t& source, filecontents_t& target)
{
    if (&source == &target)
        return;
    memorybuffer_move(source.buffer, target.buffer);
    target.timestamp = source.timestamp;
    source.timestamp = 0;
}

bool filecontents_load(filecontents_t& contents, const string_t& path)
{
    return filecontents_load_internal(contents, path, true);
}

bool filecontents_load_silent(filecontents_t& contents, const string_t& path)
{
    return filecontents_load_internal(contents, path, false);
}

int filecontents_open(const string_t& path, fileidentity_t& identity)
{
    return contents_open(string_copy_bytes(path), identity, true);
}

bool filecontents_read(filecontents_t& contents, int fd, const fileidentity_t& identity, const string_t& path)
{
    return contents_read(contents, fd, identity, string_copy_bytes(path), true);
}

bool filecontents_load_nofollow(filecontents_t& contents, const string_t& path, u64 max_bytes)
{
    return filecontents_load_internal(contents, path, true, true, max_bytes);
}
} // namespace orvo
