#include "app/app_test_support.h"

#include "support/support_text.h"

#include <QDir>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace lumivane_app_test
{
namespace
{
const char* const UNSET = "\x01";

// Qt reads the user's configuration folder for QSettings once per process
// and keeps it: the program of a second sandbox in the same process would
// read and write the first one's settings (a folder gone with it). It is
// set again from the environment whenever a sandbox comes or goes.
void follow_config_home()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const QString folder = config && *config ? QString::fromLocal8Bit(config)
                                             : QString::fromLocal8Bit(home ? home : "") + QStringLiteral("/.config");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QDir::cleanPath(folder));
}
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
    // The temporary folder, where the default folders' private folder is.
    std::filesystem::create_directories(m_path + "/tmp");
    std::filesystem::permissions(m_path + "/tmp", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::pair<const char*, std::string> values[] = {
        {"HOME", m_path + "/home"},
        {"XDG_DATA_HOME", m_path + "/data"},
        {"XDG_CONFIG_HOME", m_path + "/config"},
        {"XDG_RUNTIME_DIR", m_path + "/runtime"},
        {"XDG_PICTURES_DIR", ""},
        {"TMPDIR", m_path + "/tmp"},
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
    follow_config_home();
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
    follow_config_home();
}

std::vector<std::string> Sandbox::Environment() const
{
    const std::string suppressions = m_path + "/lsan.supp";
    lumivane_test::WriteFile(suppressions, SUPPRESSIONS);
    // A report stops the child at once with a failure status, whatever the
    // test's own environment says.
    return {"LSAN_OPTIONS=suppressions=" + suppressions,
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1",
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
            "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1",
            "HOME=" + m_path + "/home",
            "XDG_DATA_HOME=" + m_path + "/data",
            "XDG_CONFIG_HOME=" + m_path + "/config",
            "XDG_RUNTIME_DIR=" + m_path + "/runtime",
            "XDG_PICTURES_DIR=",
            "TMPDIR=" + m_path + "/tmp",
            "QT_QPA_PLATFORM=offscreen",
            "LUMIVANE_NO_DIALOGS=1",
            "DISPLAY=",
            "WAYLAND_DISPLAY="};
}

std::string ProgramPath()
{
    return LUMIVANE_PROGRAM;
}

std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

std::string SanitizerReport(const std::string& output)
{
    static const char* const MARKS[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ",
                                        "WARNING: ThreadSanitizer", "SUMMARY: AddressSanitizer",
                                        "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: ThreadSanitizer"};
    std::istringstream lines(output);
    std::string line, report;
    while (std::getline(lines, line))
        for (const char* mark : MARKS)
            if (line.find(mark) != std::string::npos)
            {
                report += line + "\n";
                break;
            }
    return report;
}

std::string MissingSanitizers(const std::string& program)
{
    // Each runtime's entry point, which the build links into the program.
    std::vector<std::pair<const char*, const char*>> wanted;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    wanted.emplace_back("AddressSanitizer", "__asan_init");
#endif
#if __has_feature(undefined_behavior_sanitizer)
    wanted.emplace_back("UndefinedBehaviorSanitizer", "__ubsan_handle_");
#endif
#if __has_feature(thread_sanitizer)
    wanted.emplace_back("ThreadSanitizer", "__tsan_init");
#endif
#endif
    const std::string bytes = lumivane_test::ReadFile(program);
    std::string missing;
    for (const auto& sanitizer : wanted)
        if (bytes.find(sanitizer.second) == std::string::npos)
            missing += std::string(missing.empty() ? "" : ", ") + sanitizer.first;
    return missing;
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
