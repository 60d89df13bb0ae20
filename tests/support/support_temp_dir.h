// A temporary folder of a test's own, removed with everything in it when the
// fixture goes away; and the hidden temporary a run of the program leaves
// behind when it stops in the middle of saving a photo.
#pragma once

#include <string>

namespace lumivane_test
{
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path of a name inside the folder.
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

// The temporary a save into folder leaves when its process ends half-way:
// ".lumivane-<pid>-<n>.part". With gone, the pid is one that runs no
// process (a crashed run: to be swept); otherwise it is the test's parent
// (another instance still writing it: to be left alone).
std::string UnfinishedPhotoFile(const std::string& folder, bool gone, int n);
} // namespace lumivane_test
