// The folder texts every road in is tested with.
#include "support/support_folder_cases.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivane_test
{
// Cases match these as parts of the reason given, so each must stay a piece of dir_take_absolute's
// message.
const char* const FOLDER_NOT_FULL_PATH = "it is not a full path";
const char* const FOLDER_CONTROL = "the path holds a control character";
const char* const FOLDER_TOO_LONG = "the path is longer than";
const char* const FOLDER_NAME_TOO_LONG = "a folder name in the path is longer than";
const char* const FOLDER_NOT_UTF8 = "the path is not UTF-8";

std::string PathOfLength(const std::string& start, size_t length)
{
    // Names of 200 bytes: each within the system's limit for one name.
    std::string path = start;
    while (path.size() < length)
    {
        path += '/';
        const size_t room = length - path.size();
        // Each step adds a separator and up to 200 name bytes, stopping at exactly length: "/r" to
        // 10 bytes is "/r/nnnnnnn".
        path += std::string(room < 200 ? room : 200, 'n');
    }
    // A separator that landed last would be trimmed from the normal form:
    // the last name gets its byte instead.
    if (path.back() == '/')
        path.back() = 'n';
    return path;
}

// Each case gives the text, the folder it must become (empty when blank or refused) and a reason
// part or null. The length cases use PathOfLength on home so that the counts are exact after ~ is
// replaced.
std::vector<FolderText> FolderTexts(const std::string& root, const std::string& home)
{
    // Short local names for the same strings keep the many refusal rows short.
    const char* const RELATIVE = FOLDER_NOT_FULL_PATH;
    const char* const CONTROL = FOLDER_CONTROL;
    return {
        {"an absolute path as given", root + "/shots", root + "/shots", nullptr},
        {"kept as written, never made canonical (a link or a disk may come later)", root + "/made/../shots//x",
         root + "/made/../shots//x", nullptr},
        {"blanks around it trimmed, a line feed after it among them", "  " + root + "/trimmed\t\n",
         root + "/trimmed", nullptr},
        {"~/ is the home folder, not a folder named \"~\"", "~/lv", home + "/lv", nullptr},
        {"~ alone is the home folder", " ~", home, nullptr},
        {"blanks only are no folder, never the working folder", "   ", "", nullptr},
        {"a relative path would move with the working folder", "relative/lv", "", RELATIVE},
        {"a path in the working folder", "./lv", "", RELATIVE},
        {"~user is not taken for a home folder", "~root/lv", "", RELATIVE},
        {"a line feed inside", root + "/a\nb", "", CONTROL},
        {"a tab inside", root + "/a\tb", "", CONTROL},
        {"an escape sequence", root + "/a\x1b[31mb", "", CONTROL},
        {"DEL", root + "/a\x7f" "b", "", CONTROL},
        {"a C1 control (next line, U+0085)", root + "/a\xC2\x85" "b", "", CONTROL},
        {"the line separator U+2028", root + "/a\xE2\x80\xA8" "b", "", CONTROL},
        {"the paragraph separator U+2029", root + "/a\xE2\x80\xA9" "b", "", CONTROL},
        {"a direction override U+202E", root + "/evil\xE2\x80\xAEgpj.lv", "", CONTROL},
        {"a direction mark U+200F", root + "/a\xE2\x80\x8F" "b", "", CONTROL},
        {"the Arabic letter mark U+061C", root + "/a\xD8\x9C" "b", "", CONTROL},
        {"a direction isolate U+2066", root + "/a\xE2\x81\xA6" "b", "", CONTROL},
        {"nothing at all is no folder", "", "", nullptr},
        {"a byte that is not UTF-8", root + "/caf\xE9", "", FOLDER_NOT_UTF8},
        {"a sequence cut short", root + "/a\xE2\x80", "", FOLDER_NOT_UTF8},
        {"4,095 bytes once ~ is expanded, the most a path can have", "~" + PathOfLength(home, 4095).substr(home.size()),
         PathOfLength(home, 4095), nullptr},
        {"4,096 bytes once ~ is expanded: no room for the terminating zero",
         "~" + PathOfLength(home, 4096).substr(home.size()), "", FOLDER_TOO_LONG},
        {"4,097 bytes as written", PathOfLength(root, 4097), "", FOLDER_TOO_LONG},
        {"a folder name of 256 bytes", root + "/" + std::string(256, 'n'), "", FOLDER_NAME_TOO_LONG},
    };
}

HomeFolder::HomeFolder(const std::string& path)
{
    // A home is a folder that is there: HOME naming none is no home.
    std::error_code ignored;
    // Errors are ignored: HOME is set even when the folder could not be made.
    std::filesystem::create_directories(path, ignored);
    const char* old = std::getenv("HOME");
    // Whether HOME existed is kept apart from its text, so that an unset HOME is unset again
    // rather than set empty.
    m_had = old != nullptr;
    m_old = old ? old : "";
    setenv("HOME", path.c_str(), 1);
}

EnvironmentSetting::EnvironmentSetting(const char* name, const char* value) : m_name(name)
{
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    m_old = old ? old : "";
    // A null value removes the variable instead of setting it.
    value ? setenv(name, value, 1) : unsetenv(name);
}

EnvironmentSetting::~EnvironmentSetting()
{
    m_had ? setenv(m_name.c_str(), m_old.c_str(), 1) : unsetenv(m_name.c_str());
}

// Members are built in declaration order. dir comes first, so canonical sees a folder that exists;
// tmp and own come from root, and TMPDIR is set last, once tmp's text exists.
PrivateTemp::PrivateTemp()
    : root(std::filesystem::canonical(dir.Path()).string()), tmp(root + "/tmp"),
      own(tmp + "/lumivane-" + std::to_string(geteuid())), m_tmpdir("TMPDIR", tmp.c_str())
{
    std::filesystem::create_directories(tmp);
    // create_directories makes the folder with a mode cut by the umask; chmod then makes it sticky
    // and writable by all, as the system's temporary folder is.
    chmod(tmp.c_str(), 01777);
}

HomeFolder::~HomeFolder()
{
    // An unset HOME is unset again, not left empty.
    m_had ? setenv("HOME", m_old.c_str(), 1) : unsetenv("HOME");
}

std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        // A quote or backslash gets a backslash before it. Bytes from 0x80 up are compared
        // unsigned and so pass through unchanged.
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}
} // namespace lumivane_test
