/*
 * Mounts a size-limited tmpfs on a folder inside a private mount namespace, then lets a test fill
 * it, remount it read-only or writable, or unmount it. m_mounted gates every operation and is
 * cleared only by a successful Unmount.
 */
#include "support/support_small_fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace lumivane_test
{
namespace
{
// Once per process: a mount namespace of our own whose mounts do not reach
// the rest of the machine.
bool private_namespace()
{
    // The static makes the unshare happen once per process, and a failure is remembered, so later
    // instances skip mounting.
    static const bool ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ready;
}
} // namespace

SmallFileSystem::SmallFileSystem(const std::string& folder, unsigned long bytes) : m_folder(folder)
{
    if (geteuid() != 0 || !private_namespace())
        return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // Detached lazily so teardown succeeds even while the test still holds files on the disk.
    if (m_mounted)
        umount2(m_folder.c_str(), MNT_DETACH);
}

bool SmallFileSystem::Fill(const std::string& name)
{
    if (!m_mounted)
        return false;
    int fd = open((m_folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(4096, 'x');
    // Whole blocks while they fit, then single bytes up to the last one.
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
    {
    }
    while (write(fd, block.data(), 1) == 1)
    {
    }
    // The last write failed and set errno; only ENOSPC means a full disk stopped it.
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

bool SmallFileSystem::Unmount(bool lazily)
{
    if (!m_mounted || umount2(m_folder.c_str(), lazily ? MNT_DETACH : 0) != 0)
        return false;
    m_mounted = false;
    return true;
}

bool SmallFileSystem::MakeReadOnly()
{
    return m_mounted && mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallFileSystem::MakeWritable()
{
    return m_mounted && mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
}
} // namespace lumivane_test
