// A small file system of the test's own: a tmpfs of a given size mounted on
// a folder, in a mount namespace private to the test process, so that a test
// can fill it or make it read-only for real. Needs the right to mount
// (root); otherwise Mounted() is false and the test takes another way.
#pragma once

#include <string>

namespace lumivane_test
{
class SmallFileSystem
{
public:
    SmallFileSystem(const std::string& folder, unsigned long bytes);
    ~SmallFileSystem(); // unmounts
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    // Fills the free space with a file of that name; true when it is full.
    bool Fill(const std::string& name);
    bool MakeReadOnly();
    // Writable again, as a disk remounted read-write.
    bool MakeWritable();
    // Taken away as umount(8) does (it fails while anything holds the
    // disk), or lazily as `umount -l` does (detached at once, held files
    // and all); true when it is gone from its folder.
    bool Unmount(bool lazily);

private:
    std::string m_folder;
    bool m_mounted = false;
};
} // namespace lumivane_test
