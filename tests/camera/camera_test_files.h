// Reading what the camera layer saved: a file's bytes, and the regular files
// of a folder (hidden ones included, so that a temporary left behind counts);
// and the unfinished photo file a run of this computer leaves when it stops
// in the middle of a save.
#pragma once

#include "orvo/camera/mtp_unfinished.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace camera_test
{
// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the text as the whole file; whether it worked.
inline bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The names of the regular files of a folder (none when it is not a folder).
inline std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (dirent* entry = readdir(dir))
    {
        struct stat info;
        if (stat((folder + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(entry->d_name);
    }
    closedir(dir);
    return files;
}

// A PID that runs no process now: the highest free one below the kernel's
// largest.
inline pid_t GonePid()
{
    pid_t pid = 4194000;
    while (kill(pid, 0) == 0 || errno != ESRCH)
        --pid;
    return pid;
}

// The unfinished photo file of this computer (its identity as this process
// reads it) with counter n in the folder. With gone, of a process that is
// gone (a crashed run: to be swept); otherwise of the test's parent
// (another instance still writing it: to be left alone).
inline std::string UnfinishedPhotoFile(const std::string& folder, bool gone, int n)
{
    orvo::mtp_unfinished_writer_t writer = orvo::mtp_unfinished_self();
    writer.pid = static_cast<orvo::u64>(gone ? GonePid() : getppid());
    return folder + "/" + orvo::mtp_unfinished_name(writer, static_cast<orvo::u64>(n));
}
} // namespace camera_test
