// What the application's tests share: a sandbox of folders that stands in
// for the user's home (data, settings, pictures), so nothing a test does
// reaches the real ones; the program's path; and capturing standard output.
#pragma once

#include "support/support_temp_dir.h"

#include <set>
#include <string>
#include <vector>

namespace lumivane_app_test
{
// A temporary home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
// point into it while it lives, and Qt runs on its offscreen platform with
// dialogs switched off. The folder's path is canonical (links resolved), as
// the path records make every path they hold.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The application's data folder inside the sandbox ("data/Lumivane 3").
    std::string DataFolder() const { return m_path + "/data/Lumivane 3"; }
    std::string DataFile(const std::string& name) const { return DataFolder() + "/" + name; }
    // The same variables as "NAME=value" entries for a child process, with
    // the sanitizers' options that make any report of theirs end the child
    // with a failure status (see SanitizerReport).
    std::vector<std::string> Environment() const;

private:
    lumivane_test::TempDir m_dir;
    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_saved; // name, old value ("\x01" for unset)
};

// The lumivane program built beside the tests.
std::string ProgramPath();

// The names in a folder (none when it cannot be listed).
std::set<std::string> FolderEntries(const std::string& folder);

// The lines of a sanitizer's report in a child's output (AddressSanitizer,
// LeakSanitizer, UndefinedBehaviorSanitizer's "runtime error", a
// ThreadSanitizer warning), or "" when there is none.
std::string SanitizerReport(const std::string& output);

// The sanitizers this test program was built with that the program at the
// path lacks, by name ("" when it has them all): a sanitizer build's tests
// must run the sanitizer build's program.
std::string MissingSanitizers(const std::string& program);

// Leak reports to ignore: Qt's offscreen platform leaves its screen behind
// when the application ends (in Qt itself, nothing of ours). This test
// program reports with them left out; a child process is given the same list
// through LSAN_OPTIONS (see Sandbox::Environment).
const char* LeakSuppressions();

// Standard output of this process goes to a file while the capture lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Ends the capture (once) and returns what was written.
    std::string Finish();

private:
    lumivane_test::TempDir m_dir;
    int m_saved = -1;
    std::string m_text;
};
} // namespace lumivane_app_test
