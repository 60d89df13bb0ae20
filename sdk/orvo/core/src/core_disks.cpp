// The disks' memory (core_disks.h): a bounded list of folders and the mount
// points photos found them on, under one lock, as several download threads
// save at once.
#include "orvo/core/core_disks.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace orvo
{
namespace
{
// A disk unmounted, ejected or lazily unmounted leaves its bare mount point
// on the disk above, where an ordinary user who owns it, or root, can write:
// photos written there would be on the wrong disk and hide under the disk
// when it is mounted again. So each folder a photo went to keeps the mount
// point of the file system it lay on then, and takes no photo while that
// mount point is no longer on its way (the folder now lies on a file system
// mounted above it). The same disk mounted again, another disk mounted
// there, or the folder replaced by a new one on its disk, passes. Kept for
// the run, for the folders photos went to last; forgotten when the folder
// is chosen anew (disks_forget).
const size_t DISK_FOLDERS = 8;

struct folder_disk_t
{
    std::string folder;
    std::string mount;
};

std::mutex g_disk_mutex;
std::vector<folder_disk_t> g_disks; // the most recent last

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// Whether inner lies strictly below outer, by their texts.
bool lies_below(const std::string& inner, const std::string& outer)
{
    if (inner.size() <= outer.size() || inner.compare(0, outer.size(), outer) != 0)
        return false;
    return outer == "/" || inner[outer.size()] == '/';
}

// The mount point of the file system the folder lies on: the folder, or the
// nearest folder above it that is there, with links resolved, then the
// outermost folder above that on the same device. Empty when it cannot be
// looked at.
std::string mount_of(const std::string& folder)
{
    std::string at = folder;
    struct stat info;
    while (!at.empty() && stat(at.c_str(), &info) != 0)
    {
        if (errno != ENOENT || at == "/")
            return std::string();
        at = folder_of(at);
    }
    char* real = at.empty() ? nullptr : realpath(at.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string mount = real;
    free(real);
    if (stat(mount.c_str(), &info) != 0)
        return std::string();
    while (mount != "/")
    {
        const std::string up = folder_of(mount);
        struct stat above;
        if (up.empty() || stat(up.c_str(), &above) != 0 || above.st_dev != info.st_dev)
            break;
        mount = up;
    }
    return mount;
}

std::string known_mount(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_disk_mutex);
    for (const folder_disk_t& disk : g_disks)
        if (disk.folder == folder)
            return disk.mount;
    return std::string();
}
} // namespace

bool disks_judge(const std::string& folder, std::string& mount, std::string& known)
{
    mount = mount_of(folder);
    known = known_mount(folder);
    return known.empty() || mount.empty() || !lies_below(known, mount);
}

void disks_took(const std::string& folder, const std::string& mount)
{
    if (mount.empty() || folder.empty())
        return;
    std::lock_guard<std::mutex> lock(g_disk_mutex);
    for (auto it = g_disks.begin(); it != g_disks.end(); ++it)
        if (it->folder == folder)
        {
            g_disks.erase(it);
            break;
        }
    g_disks.push_back(folder_disk_t{folder, mount});
    if (g_disks.size() > DISK_FOLDERS)
        g_disks.erase(g_disks.begin());
}

void disks_forget(const string_t& folder)
{
    const std::string text = string_copy_bytes(folder);
    std::lock_guard<std::mutex> lock(g_disk_mutex);
    for (auto it = g_disks.begin(); it != g_disks.end(); ++it)
        if (it->folder == text)
        {
            g_disks.erase(it);
            return;
        }
}
} // namespace orvo
