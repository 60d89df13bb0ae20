// Folder texts as an operator types or pastes them, or another program
// sends them, with what the one folder rule (dir_take_absolute) makes of
// each: the folder taken, or a refusal and its reason. Every road a folder
// comes in by (the options dialog's fields, the options file and its output
// presets, SetOptionsMsg from a program or another computer, the camera
// layer's SetOptions for the download, fallback and live-view folders) is
// walked with the same cases.
#pragma once

#include "support/support_temp_dir.h"

#include <string>
#include <vector>

namespace lumivane_test
{
struct FolderText
{
    const char* why;
    std::string text;    // as given
    std::string taken;   // the folder after it is taken ("" is no folder)
    const char* refusal; // null when taken; else a part of the reason given
};

// The reasons, as dir_take_absolute gives them.
extern const char* const FOLDER_NOT_FULL_PATH; // "it is not a full path"
extern const char* const FOLDER_CONTROL;       // "the path holds a control character"
extern const char* const FOLDER_TOO_LONG;      // "the path is longer than"
extern const char* const FOLDER_NAME_TOO_LONG; // "a folder name in the path is longer than"
extern const char* const FOLDER_NOT_UTF8;      // "the path is not UTF-8"

// A path of exactly length bytes: start, then names of at most 200 bytes.
std::string PathOfLength(const std::string& start, size_t length);

// The cases under an absolute, existing folder root and the home folder
// home (both canonical, so that the normal form of every folder taken but
// one, kept as written, is the text as given: a road that stores the
// normal form in place of the folder as taken shows there). A case taken as "" is blank: no folder, which the
// download folder's roads refuse (DIR_BLANK_REFUSAL) and the live-view
// folder's take as none. The path limits are counted after "~" is
// expanded, so those cases depend on home's length.
std::vector<FolderText> FolderTexts(const std::string& root, const std::string& home);

// HOME names the folder while this lives ("~" is then that folder, made
// here when missing, as a home is one that is there); the old value, or
// none, comes back at its end.
class HomeFolder
{
public:
    explicit HomeFolder(const std::string& path);
    ~HomeFolder();
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// An environment variable set (or, with a null value, removed) while this
// lives; the old value, or none, comes back at its end. TMPDIR so, for a
// test whose default folders reach the private folder of the temporary
// folder: it is made in the test's own folder, not in the system's.
class EnvironmentSetting
{
public:
    EnvironmentSetting(const char* name, const char* value);
    ~EnvironmentSetting();
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// A temporary folder of the test's own, "<root>/tmp", sticky and open to
// everyone as the system's is, set as TMPDIR while this lives: the private
// folder of this user ("<root>/tmp/lumivane-<uid>", own) is made there, not
// in the system's. root is the normal form of a fresh folder.
class PrivateTemp
{
public:
    PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

    TempDir dir;
    const std::string root;
    const std::string tmp;
    const std::string own;

private:
    EnvironmentSetting m_tmpdir;
};

// The text as a JSON string with its quotes: the C0 controls escaped, every
// other byte as it is (the C1 controls, DEL and the separators are valid
// JSON text as they are).
std::string JsonQuoted(const std::string& text);
} // namespace lumivane_test
