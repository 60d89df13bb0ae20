#include "app/app_test_support.h"

#include "support/support_text.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace lumivane_app_test
{
namespace
{
const char* const UNSET = "\x01";
// Allocations of the offscreen platform's screen, as LeakSanitizer's stacks
// show them (Qt's own frames carry no frame pointers, so a stack may stop
// after one of these).
const char* const SUPPRESSIONS = "leak:libqoffscreen.so\n"
                                 "leak:QScreen::QScreen\n"
                                 "leak:QPlatformScreen::QPlatformScreen\n"
                                 "leak:QWindowSystemInterface::handleScreenAdded\n"
                                 "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
                                 "leak:QObject::QObject\n"
                                 // On a display, Qt's platform plug-in keeps a D-Bus
                                 // connection block for the life of the process.
                                 "leak:libdbus-1.so\n";
} // namespace

const char* LeakSuppressions()
{
    return SUPPRESSIONS;
}

Sandbox::Sandbox() : m_path(std::filesystem::canonical(m_dir.Path()).string())
{
    std::filesystem::create_directories(m_path + "/home");
    std::filesystem::create_directories(m_path + "/data");
    std::filesystem::create_directories(m_path + "/config");
    std::filesystem::create_directories(m_path + "/runtime");
    std::filesystem::permissions(m_path + "/runtime", std::filesystem::perms::owner_all);
    const std::pair<const char*, std::string> values[] = {
        {"HOME", m_path + "/home"},
        {"XDG_DATA_HOME", m_path + "/data"},
        {"XDG_CONFIG_HOME", m_path + "/config"},
        {"XDG_RUNTIME_DIR", m_path + "/runtime"},
        {"XDG_PICTURES_DIR", ""},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LUMIVANE_NO_DIALOGS", "1"},
    };
    for (const auto& value : values)
    {
        const char* old = std::getenv(value.first);
        m_saved.emplace_back(value.first, old ? old : UNSET);
        if (value.second.empty())
            unsetenv(value.first);
        else
            setenv(value.first, value.second.c_str(), 1);
    }
}

Sandbox::~Sandbox()
{
    for (const auto& saved : m_saved)
    {
        if (saved.second == UNSET)
            unsetenv(saved.first.c_str());
        else
            setenv(saved.first.c_str(), saved.second.c_str(), 1);
    }
}

std::vector<std::string> Sandbox::Environment() const
{
    const std::string suppressions = m_path + "/lsan.supp";
    lumivane_test::WriteFile(suppressions, SUPPRESSIONS);
    return {"LSAN_OPTIONS=suppressions=" + suppressions,
            "HOME=" + m_path + "/home",
            "XDG_DATA_HOME=" + m_path + "/data",
            "XDG_CONFIG_HOME=" + m_path + "/config",
            "XDG_RUNTIME_DIR=" + m_path + "/runtime",
            "XDG_PICTURES_DIR=",
            "QT_QPA_PLATFORM=offscreen",
            "LUMIVANE_NO_DIALOGS=1",
            "DISPLAY=",
            "WAYLAND_DISPLAY="};
}

std::string ProgramPath()
{
    return LUMIVANE_PROGRAM;
}

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    int file = open((m_dir.Path() + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return;
    m_saved = dup(1);
    dup2(file, 1);
    close(file);
}

StdoutCapture::~StdoutCapture()
{
    Finish();
}

std::string StdoutCapture::Finish()
{
    if (m_saved >= 0)
    {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
        m_text = lumivane_test::ReadFile(m_dir.Path() + "/stdout");
    }
    return m_text;
}
} // namespace lumivane_app_test

extern "C" const char* __lsan_default_suppressions()
{
    return lumivane_app_test::LeakSuppressions();
}
