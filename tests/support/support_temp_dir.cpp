#include "support/support_temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace lumivane_test
{
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(const std::string& name) const
{
    return m_path + "/" + name;
}

std::string UnfinishedPhotoFile(const std::string& folder, bool gone, int n)
{
    pid_t pid = getppid();
    if (gone)
    {
        pid = 4194000;
        while (kill(pid, 0) == 0 || errno != ESRCH)
            --pid;
    }
    return folder + "/.lumivane-" + std::to_string(pid) + "-" + std::to_string(n) + ".part";
}
} // namespace lumivane_test
