// Reading what the camera layer saved: a file's bytes, and the regular files
// of a folder (hidden ones included, so that a temporary left behind counts).
#pragma once

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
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
} // namespace camera_test
