// The disks' memory (core_disks.h): the mount points seen mounted, each with
// when it was last seen so, under one lock, as several download threads
// save at once. Judging a folder costs a look at
// each part of its path, one at each mount point remembered on its way and
// one at the place itself, whatever was saved before; the table of mounts
// is read only when a folder is found, chosen or walked to.
#include "orvo/core/core_disks.h"

#include "orvo/core/core_filename.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace orvo
{
const char* const DISKS_NOT_MOUNTED = "its disk is not mounted";

namespace
{
// The most bytes of the mount table read: a table past it is read that far.
const size_t MOUNT_TABLE_BYTES = 4u << 20;

std::mutex g_mutex;
// Mount point, and when it was last seen mounted in the order of looks.
std::map<std::string, u64> g_disks;
u64 g_bytes = 0;
u64 g_looks = 0;

// File systems of the system's own, which hold no photos and no data: a
// table of mounts lists many of them.
bool holds_files(const std::string& type)
{
    static const char* const SYSTEMS[] = {"proc",     "sysfs",       "cgroup",    "cgroup2", "devpts",
                                          "devtmpfs", "mqueue",      "debugfs",   "tracefs", "securityfs",
                                          "pstore",   "bpf",         "fusectl",   "configfs", "hugetlbfs",
                                          "binfmt_misc", "efivarfs", "nsfs",      "rpc_pipefs", "selinuxfs",
                                          "squashfs"};
    for (const char* system : SYSTEMS)
        if (type == system)
            return false;
    return true;
}

std::string parent_of(const std::string& place)
{
    const size_t slash = place.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : place.substr(0, slash);
}

// Whether one place is the other or lies below it, by their texts.
bool at_or_below(const std::string& inner, const std::string& outer)
{
    if (outer == "/")
        return !inner.empty() && inner[0] == '/';
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// Whether a file system is mounted at the place, and which (its mount's id
// where the system tells it, else its device). Looked at without following
// a link or starting an automount. A place that is gone has none.
bool mounted_at(const std::string& place, u64* mount = nullptr)
{
    struct statx info;
    if (statx(AT_FDCWD, place.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &info) != 0 ||
        !S_ISDIR(info.stx_mode))
        return false;
    if (mount)
        *mount = info.stx_mask & STATX_MNT_ID ? info.stx_mnt_id : makedev(info.stx_dev_major, info.stx_dev_minor);
    if (place == "/")
        return true;
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Systems before Linux 5.8: a mount point holds another device than the
    // folder above it (one bound from the same file system is not told).
    struct stat above;
    return stat(parent_of(place).c_str(), &above) == 0 &&
           makedev(info.stx_dev_major, info.stx_dev_minor) != above.st_dev;
}

// The mount the place lies on (as mounted_at tells it), looked at without
// following a link at the place itself.
bool mount_of(const std::string& place, u64& mount)
{
    struct statx info;
    if (statx(AT_FDCWD, place.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &info) != 0)
        return false;
    mount = info.stx_mask & STATX_MNT_ID ? info.stx_mnt_id : makedev(info.stx_dev_major, info.stx_dev_minor);
    return true;
}

// Remembers the mount point as seen mounted now; the caller holds the lock.
void remember(const std::string& place)
{
    if (place == "/" || place.size() > DISKS_MEMORY_BYTES)
        return;
    auto found = g_disks.find(place);
    if (found != g_disks.end())
    {
        found->second = ++g_looks;
        return;
    }
    // Past the bound, the one seen mounted longest ago goes first.
    while (!g_disks.empty() && g_bytes + place.size() > DISKS_MEMORY_BYTES)
    {
        auto oldest = g_disks.begin();
        for (auto it = g_disks.begin(); it != g_disks.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        g_bytes -= oldest->first.size();
        g_disks.erase(oldest);
    }
    g_disks.emplace(place, ++g_looks);
    g_bytes += place.size();
}

// A mount point as the table writes it: a blank, a tab, a line break and a
// backslash as three octal digits after a backslash.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7')
        {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        }
        else
            out += field[i];
    }
    return out;
}

// The mount points and types of this process's table of mounts.
std::vector<std::pair<std::string, std::string>> mount_table()
{
    std::vector<std::pair<std::string, std::string>> mounts;
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return mounts;
    std::string text;
    char buffer[16384];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<size_t>(n) > MOUNT_TABLE_BYTES)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // "36 35 98:0 /root /mount/point options [optional fields] - type source options"
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        for (size_t field = at; field < end;)
        {
            size_t stop = text.find(' ', field);
            if (stop == std::string::npos || stop > end)
                stop = end;
            fields.push_back(text.substr(field, stop - field));
            field = stop + 1;
        }
        at = end + 1;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 1 >= fields.size())
            continue;
        mounts.emplace_back(unescaped(fields[4]), fields[dash + 1]);
    }
    return mounts;
}

// The mount points remembered that take() picks for the place.
std::vector<std::string> remembered_where(bool (*take)(const std::string& mount, const std::string& place),
                                          const std::string& place)
{
    std::vector<std::string> found;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& disk : g_disks)
        if (take(disk.first, place))
            found.push_back(disk.first);
    return found;
}

bool on_the_way(const std::string& mount, const std::string& place)
{
    return at_or_below(place, mount);
}

bool on_the_way_or_below(const std::string& mount, const std::string& place)
{
    return at_or_below(place, mount) || at_or_below(mount, place);
}
} // namespace

void disks_learn()
{
    const std::vector<std::pair<std::string, std::string>> table = mount_table();
    // Each is looked at now: one hidden under a later mount over a folder
    // above it is listed but is not where its path leads.
    std::vector<std::string> seen;
    for (const auto& entry : table)
        if (holds_files(entry.second) && entry.first != "/" && mounted_at(entry.first))
            seen.push_back(entry.first);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& mount : seen)
        remember(mount);
}

void disks_choose(const string_t& folder)
{
    const std::string place = path_resolve(folder);
    if (!place.empty())
    {
        std::vector<std::string> gone;
        for (const std::string& mount : remembered_where(on_the_way_or_below, place))
            if (!mounted_at(mount))
                gone.push_back(mount);
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const std::string& mount : gone)
        {
            auto found = g_disks.find(mount);
            if (found == g_disks.end())
                continue;
            g_bytes -= found->first.size();
            g_disks.erase(found);
        }
    }
    disks_learn();
}

bool disks_judge(const string_t& folder, std::string& why)
{
    const std::string place = path_resolve(folder);
    if (place.empty())
        return true;
    // Outermost first: a disk gone takes those mounted below it along.
    std::vector<std::string> mounts = remembered_where(on_the_way, place);
    std::sort(mounts.begin(), mounts.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    mounts.insert(mounts.begin(), "/");
    std::vector<u64> held(mounts.size(), 0);
    for (size_t i = 0; i < mounts.size(); ++i)
        if (!mounted_at(mounts[i], &held[i]))
        {
            why = std::string(DISKS_NOT_MOUNTED) + ": the file system that was mounted at " + mounts[i] +
                  " is not there now";
            return false;
        }
    // The file system the place lies on now: the innermost remembered one,
    // or one mounted since the table was read, found by looking up from
    // the nearest folder of the place that is there.
    std::string there = place;
    u64 mount = 0;
    while (there != "/" && !mount_of(there, mount))
        there = parent_of(there);
    std::string found;
    if (there != "/" && mount != held.back())
        for (std::string at = there; at != "/" && at != mounts.back(); at = parent_of(at))
        {
            if (mounted_at(at))
            {
                found = at;
                break;
            }
        }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 1; i < mounts.size(); ++i)
        remember(mounts[i]);
    if (!found.empty())
        remember(found);
    return true;
}
} // namespace orvo
