// Unfinished photo files: their name, this process's identity, the judgement
// of a name, the sweep and the creation of a new file with the sweep of its
// folder before the run's first. See mtp_unfinished.h.
#include "orvo/camera/mtp_unfinished.h"

#include "orvo/core/core_hash.h"
#include "orvo/core/core_log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// The kernel's per-boot random identifier feeds the identity, so files left before a restart no
// longer match it and are kept rather than removed.
const char BOOT_ID_PATH[] = "/proc/sys/kernel/random/boot_id";
// PIDs only name processes within one PID namespace, so the namespace's device and inode numbers
// go into the identity and into the check of the cached value.
const char PID_NAMESPACE_PATH[] = "/proc/self/ns/pid";

// This counter is shared by every thread. A relaxed fetch_add still hands each call a distinct
// number, and with the PID and identity that keeps names apart. A forked child inherits the value
// but has its own PID.
std::atomic<u64> g_counter{0};

// This process's identity, read again when the process or its PID
// namespace is not the one it was read in (a forked child).
struct self_t
{
    pid_t pid;
    // These two fields are the st_dev and st_ino of the PID namespace that the cached writer was
    // computed in.
    u64 namespace_device;
    u64 namespace_inode;
    // A non-empty identity here marks the cache as filled. A failed read leaves the whole struct
    // unchanged, so the next call tries again.
    mtp_unfinished_writer_t writer;
};
std::mutex g_self_mutex;
self_t g_self{};
// This is written only under g_self_mutex, so the warning comes once per process; a forked child
// with a new PID warns again.
pid_t g_said_unknown = 0; // the process that said its identity cannot be read

std::mutex g_swept_mutex;
std::set<std::string> g_swept_folders;

// A short text file of /proc, without its line feed; false with why.
bool read_line(const char* path, std::string& out, std::string& why)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    // The file is read with a single read of at most 128 bytes, so any longer content is cut.
    char text[128];
    ssize_t n;
    do
        n = read(fd, text, sizeof(text));
    while (n < 0 && errno == EINTR);
    // errno is kept before close, which may overwrite it.
    const int error = errno;
    close(fd);
    if (n < 0)
    {
        why = std::string(path) + ": " + std::strerror(error);
        return false;
    }
    out.assign(text, static_cast<size_t>(n));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
    {
        why = std::string(path) + ": it is empty";
        return false;
    }
    return true;
}

bool namespace_of_self(struct stat& info, std::string& why)
{
    if (stat(PID_NAMESPACE_PATH, &info) == 0)
        return true;
    why = std::string(PID_NAMESPACE_PATH) + ": " + std::strerror(errno);
    return false;
}

// Digits only, no leading zero unless the number is 0 itself, within max.
bool parse_number(const std::string& text, u64 max, u64& out)
{
    // Twenty digits is the length of UINT64_MAX. Rejecting leading zeros leaves one spelling per
    // number, matching std::to_string, so parsed names match generated ones exactly.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    u64 value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const u64 digit = static_cast<u64>(c - '0');
        // This rejects the digit when value * 10 + digit would pass max. Example with INT_MAX
        // 2147483647 and value 214748364: digit 7 gives (2147483640) / 10 = 214748364, which is
        // accepted; digit 8 gives 214748363 < value, which is rejected.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool is_identity(const std::string& text)
{
    // Only an exact-length, lowercase hexadecimal text is accepted.
    if (text.size() != MTP_UNFINISHED_IDENTITY_LENGTH)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool has_form(const std::string& name)
{
    const size_t prefix = std::strlen(MTP_UNFINISHED_PREFIX);
    const size_t suffix = std::strlen(MTP_UNFINISHED_SUFFIX);
    // The length must be strictly greater, so at least one character lies between the prefix and
    // the suffix.
    return name.size() > prefix + suffix && name.compare(0, prefix, MTP_UNFINISHED_PREFIX) == 0 &&
           name.compare(name.size() - suffix, suffix, MTP_UNFINISHED_SUFFIX) == 0;
}

// True the first time this run asks for the folder.
bool first_in_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_swept_mutex);
    // Reaching the cap forgets every folder, so each folder is swept once more on its next create.
    if (g_swept_folders.size() >= MTP_UNFINISHED_MAX_SWEPT_FOLDERS)
        g_swept_folders.clear();
    return g_swept_folders.insert(folder).second;
}
} // namespace

bool mtp_unfinished_read_sources(mtp_unfinished_sources_t& out, std::string& why)
{
    // out is reset first, so a failure leaves it empty; it is only assigned once all three sources
    // are read.
    out = mtp_unfinished_sources_t{};
    mtp_unfinished_sources_t read;
    struct stat info;
    if (!read_line(BOOT_ID_PATH, read.boot_id, why) || !namespace_of_self(info, why))
        return false;
    read.pid_namespace = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                         std::to_string(static_cast<unsigned long long>(info.st_ino));
    char host[HOST_NAME_MAX + 1] = {};
    // The zero-filled buffer is passed one byte short, so even a truncated host name stays
    // terminated.
    if (gethostname(host, sizeof(host) - 1) != 0)
    {
        why = std::string("the host name: ") + std::strerror(errno);
        return false;
    }
    read.host = host;
    if (read.host.empty())
    {
        why = "the host name: it is empty";
        return false;
    }
    out = read;
    return true;
}

bool mtp_unfinished_identify(const mtp_unfinished_sources_t& sources,
                             char (&identity)[MTP_UNFINISHED_IDENTITY_LENGTH + 1])
{
    identity[0] = 0;
    if (sources.boot_id.empty() || sources.pid_namespace.empty() || sources.host.empty())
        return false;
    // Each text after its length: whatever a host name holds, two different
    // sets of sources never join into one text.
    std::string joined;
    // For example, boot "ab", namespace "1:2" and host "x" join to "2:ab\n3:1:2\n1:x\n".
    for (const std::string* source : {&sources.boot_id, &sources.pid_namespace, &sources.host})
        joined += std::to_string(source->size()) + ":" + *source + "\n";
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    // The identity is the first MTP_UNFINISHED_IDENTITY_LENGTH characters of the hash text; a
    // shorter hash fails.
    const bool ok = compute_hash(hash, joined.data(), joined.size()) && hash.length >= MTP_UNFINISHED_IDENTITY_LENGTH;
    if (ok)
    {
        std::memcpy(identity, hash.str, MTP_UNFINISHED_IDENTITY_LENGTH);
        identity[MTP_UNFINISHED_IDENTITY_LENGTH] = 0;
    }
    stringbuffer_release(hash);
    return ok;
}

mtp_unfinished_writer_t mtp_unfinished_self()
{
    const pid_t pid = getpid();
    std::string why;
    struct stat info;
    // The namespace is read before taking the lock; only the comparison and the update of g_self
    // happen under it.
    const bool known_namespace = namespace_of_self(info, why);
    std::lock_guard<std::mutex> lock(g_self_mutex);
    if (known_namespace && g_self.pid == pid && g_self.namespace_device == static_cast<u64>(info.st_dev) &&
        g_self.namespace_inode == static_cast<u64>(info.st_ino) && g_self.writer.identity[0])
        return g_self.writer;
    // On failure the writer carries the PID but an empty identity. Sweep then returns 0 and judge
    // gives UNPROVEN for every file.
    mtp_unfinished_writer_t writer{};
    writer.pid = static_cast<u64>(pid);
    mtp_unfinished_sources_t sources;
    if (known_namespace && mtp_unfinished_read_sources(sources, why) &&
        mtp_unfinished_identify(sources, writer.identity))
    {
        g_self = self_t{pid, static_cast<u64>(info.st_dev), static_cast<u64>(info.st_ino), writer};
        return writer;
    }
    // Without its identity this computer cannot tell its own files from
    // another's on a shared folder: it removes none.
    if (g_said_unknown != pid)
    {
        g_said_unknown = pid;
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Unfinished photo files are not removed in this run: this computer's identity cannot be read "
                   "(%s)",
                   why.empty() ? "no reason given" : why.c_str());
    }
    return writer;
}

std::string mtp_unfinished_name(const mtp_unfinished_writer_t& writer, u64 counter)
{
    const std::string identity = writer.identity[0] ? writer.identity : MTP_UNFINISHED_UNKNOWN_IDENTITY;
    // For example, PID 4321 and counter 7 give the prefix, the identity, "-4321-7" and the suffix.
    return std::string(MTP_UNFINISHED_PREFIX) + identity + "-" +
           std::to_string(static_cast<unsigned long long>(writer.pid)) + "-" +
           std::to_string(static_cast<unsigned long long>(counter)) + MTP_UNFINISHED_SUFFIX;
}

bool mtp_unfinished_parse(const std::string& name, mtp_unfinished_writer_t& writer)
{
    writer = mtp_unfinished_writer_t{};
    if (!has_form(name))
        return false;
    const size_t prefix = std::strlen(MTP_UNFINISHED_PREFIX);
    const std::string middle =
        name.substr(prefix, name.size() - prefix - std::strlen(MTP_UNFINISHED_SUFFIX));
    // Exactly three fields: identity, PID, counter.
    const size_t first = middle.find('-');
    // The name needs exactly two dashes: "abc-12-3" parses, while "abc-12" and "abc-12-3-4" are
    // rejected.
    const size_t second = first == std::string::npos ? std::string::npos : middle.find('-', first + 1);
    if (second == std::string::npos || middle.find('-', second + 1) != std::string::npos)
        return false;
    const std::string identity = middle.substr(0, first);
    u64 pid = 0;
    u64 counter = 0;
    // A PID is a positive pid_t: 0 and below would name process groups.
    if (!is_identity(identity) || !parse_number(middle.substr(first + 1, second - first - 1), INT_MAX, pid) ||
        pid == 0 || !parse_number(middle.substr(second + 1), UINT64_MAX, counter))
        return false;
    // The length was checked by is_identity, so this copies the text and its terminator exactly.
    std::memcpy(writer.identity, identity.c_str(), MTP_UNFINISHED_IDENTITY_LENGTH + 1);
    writer.pid = pid;
    return true;
}

mtp_unfinished_verdict_t mtp_unfinished_judge(const std::string& name, const mtp_unfinished_writer_t& self)
{
    if (!has_form(name))
        return MTP_UNFINISHED_NOT_UNFINISHED;
    mtp_unfinished_writer_t writer;
    // Without its own identity, or for a formed name that does not parse or belongs to another
    // identity, this process cannot prove ownership, so the file is kept and counted.
    if (!self.identity[0] || !mtp_unfinished_parse(name, writer) ||
        std::strcmp(writer.identity, self.identity) != 0)
        return MTP_UNFINISHED_UNPROVEN;
    // A file with this process's own PID may still be being written.
    if (writer.pid == self.pid)
        return MTP_UNFINISHED_RUNNING;
    // Only "no such process" says it is gone; another user's process answers
    // EPERM and runs.
    if (kill(static_cast<pid_t>(writer.pid), 0) == 0 || errno != ESRCH)
        return MTP_UNFINISHED_RUNNING;
    return MTP_UNFINISHED_ABANDONED;
}

u32 mtp_unfinished_sweep(const std::string& folder, const mtp_unfinished_writer_t& self)
{
    // Nothing is removed without a known identity.
    if (!self.identity[0] || folder.empty())
        return 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    // Every step relative to the folder opened: a folder replaced meanwhile
    // is not the one judged.
    const int at = dirfd(dir);
    u32 removed = 0;
    u32 kept = 0;
    while (struct dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        const mtp_unfinished_verdict_t verdict = mtp_unfinished_judge(name, self);
        // Only UNPROVEN files are counted as kept; NOT_UNFINISHED and RUNNING entries pass
        // silently.
        if (verdict == MTP_UNFINISHED_UNPROVEN)
            ++kept;
        if (verdict != MTP_UNFINISHED_ABANDONED)
            continue;
        struct stat info;
        // The entry is checked without following links, so only regular files are removed; a link
        // or folder bearing the name stays.
        if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // ENOENT means the file is already gone, for example removed by a concurrent sweep. That
        // case is neither counted nor logged.
        if (unlinkat(at, name.c_str(), 0) == 0)
            ++removed;
        else if (errno != ENOENT)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to remove unfinished photo file: %s/%s - %s",
                       folder.c_str(), name.c_str(), std::strerror(errno));
    }
    closedir(dir);
    if (removed)
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA,
                   "Removed %u unfinished photo files left by an earlier run of this computer in: %s", removed,
                   folder.c_str());
    if (kept)
        log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA,
                   "Kept %u unfinished photo files that this computer cannot tell are its own (another computer's "
                   "save under way, or left by another computer, an earlier start or an older version) in: %s",
                   kept, folder.c_str());
    return removed;
}

int mtp_unfinished_create(const std::string& folder, std::string& path, bool readable)
{
    const mtp_unfinished_writer_t self = mtp_unfinished_self();
    // Each folder is swept once per run, before the first file is created in it; the sweep's count
    // is not used.
    if (first_in_folder(folder))
        mtp_unfinished_sweep(folder, self);
    // O_EXCL never opens an existing file. A name collision moves the counter on and tries again,
    // up to 100 names.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        path = folder + "/" + mtp_unfinished_name(self, g_counter.fetch_add(1, std::memory_order_relaxed));
        // The mode 0666 is narrowed by the process umask.
        const int fd = open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Any error other than EEXIST returns -1 at once with errno set, and path names the failed
        // attempt.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // After 100 collisions this returns -1, with path holding the last name tried.
    return -1;
}
} // namespace orvo
