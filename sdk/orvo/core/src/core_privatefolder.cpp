// The private folder: this user's last resort under the temporary folder,
// made, judged and, when found open to others, set aside whole; and the
// rule that a path in it keeps at every use, entry by entry without
// following a link, with each refusal said once while it lasts. The default
// chains that end in it are core_userfolders.cpp's.
#include "orvo/core/core_privatefolder.h"

#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// Why the private folder may not be made in the temporary folder: a folder
// on its way, the temporary folder included, in which someone else could
// rename or remove what this user made, and put their own in its place
// after it was judged. That is a folder others can write in (its group, or
// everyone) without the sticky bit, and a folder of another user than this
// one and root (its owner may rename anything in it, sticky or not). ""
// when there is none. The folder is in normal form: no link on its way.
std::string temp_fault(const std::string& base)
{
    for (std::string at = base;; at = at.substr(0, std::max<size_t>(at.rfind('/'), 1)))
    {
        struct stat info;
        if (stat(at.c_str(), &info) == 0)
        {
            const std::string where = at == base ? std::string("there") : "in \"" + at + "\"";
            if (info.st_uid != 0 && info.st_uid != geteuid())
                return (at == base ? std::string("it") : "\"" + at + "\"") + " belongs to another user (" +
                       std::to_string(static_cast<unsigned long>(info.st_uid)) + "), who may rename what is in it";
            if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
                return "others can write " + where + " and it is not sticky";
        }
        if (at == "/")
            return std::string();
    }
}

// The private folder's path for this user under the temporary folder, and
// why it cannot be made there (temp_fault); the path is given in both
// cases.
bool private_path(std::string& folder, stringbuffer_t& why)
{
    dirname_t temp;
    dirname_initialise(temp);
    std::string base = dir_get_temp(temp) && temp.path.length && temp.path.str[0] == '/' ? string_copy_bytes(temp.path) : "/tmp";
    dirname_release(temp);
    folder = (base == "/" ? std::string() : base) + "/lumivane-" + std::to_string(geteuid());
    const std::string fault = temp_fault(base);
    if (fault.empty())
        return true;
    stringbuffer_format(why, "the private folder is not made in \"%s\": %s", base.c_str(), fault.c_str());
    return false;
}

// What a look at the private folder found.
enum verdict_t
{
    PRIVATE_WHOLE,   // a folder of this user's, mode 0700: its contents are its own
    PRIVATE_OPEN,    // this user's, but others could reach it: its contents are not trusted
    PRIVATE_REFUSED, // a link, not a folder, another user's, or it cannot be looked at
};

// The private folder judged as the system's runtime folders are, through a
// handle that follows no link. The fault in words (text) for a refusal; for
// an open one the handle stays open in held (else -1) with its mode, so that
// what is set aside is the very folder judged.
verdict_t judge_private(const std::string& folder, char* text, size_t size, int* held = nullptr,
                        mode_t* mode = nullptr)
{
    if (held)
        *held = -1;
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        struct stat info;
        if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            std::snprintf(text, size, "it is a link");
        else if (error == ENOTDIR)
            std::snprintf(text, size, "it is not a folder");
        else
            std::snprintf(text, size, "%s", std::strerror(error));
        return PRIVATE_REFUSED;
    }
    struct stat info;
    verdict_t verdict = PRIVATE_WHOLE;
    if (fstat(fd, &info) != 0)
    {
        std::snprintf(text, size, "%s", std::strerror(errno));
        verdict = PRIVATE_REFUSED;
    }
    else if (info.st_uid != geteuid())
    {
        std::snprintf(text, size, "it belongs to another user (%lu)", static_cast<unsigned long>(info.st_uid));
        verdict = PRIVATE_REFUSED;
    }
    else if ((info.st_mode & 07777) != 0700)
    {
        std::snprintf(text, size, "others could reach it (mode %04o), so what it holds is not trusted",
                      static_cast<unsigned>(info.st_mode & 07777));
        verdict = PRIVATE_OPEN;
        if (mode)
            *mode = info.st_mode & 07777;
    }
    if (verdict == PRIVATE_OPEN && held)
        *held = fd;
    else
        close(fd);
    return verdict;
}

// Makes the mode of the folder a handle names 0700; the handle names this
// very folder, so a link put in its place meanwhile is not what is changed.
bool make_own_only(int fd)
{
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    return chmod(path, 0700) == 0;
}

// A name beside the private folder that nobody else can foresee, for the
// open one set aside: "<folder>.open-<12 random hexadecimal digits>".
std::string aside_name(const std::string& folder)
{
    unsigned char bytes[6] = {};
    size_t filled = 0;
    while (filled < sizeof(bytes))
    {
        const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return folder + ".open-" + suffix;
}

// An open private folder is not made good in place: while others could
// reach it they could have put anything in it (a link where the photos or
// the data go, a file of their own), and a mode made 0700 would not take
// that out. It is renamed aside, whole, under a name nobody can foresee
// (the sticky temporary folder lets no other user rename or remove it in
// between), then made 0700 through the handle judged, so that the photos
// of earlier runs in it are this user's alone from now on; nothing in it is
// used again. The line said, or false with why.
bool set_aside(const std::string& folder, int fd, mode_t mode, std::string& line, std::string& why)
{
    std::string aside;
    int error = EEXIST;
    for (int attempt = 0; attempt < 4 && error == EEXIST; ++attempt)
    {
        aside = aside_name(folder);
        error = renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    if (error != 0)
    {
        char text[160];
        std::snprintf(text, sizeof(text), "others could reach it (mode %04o) and it could not be set aside (%s)",
                      static_cast<unsigned>(mode), std::strerror(error));
        why = text;
        return false;
    }
    const bool closed = make_own_only(fd);
    char text[PATH_MAX * 2 + 256];
    std::snprintf(text, sizeof(text),
                  "The private folder had mode %04o, not 0700, so others could have put anything in it: nothing in "
                  "it is used, it is set aside as %s%s, and a new private folder is made: %s",
                  static_cast<unsigned>(mode), aside.c_str(), closed ? " (made 0700)" : "", folder.c_str());
    line = text;
    log_write(LOGLEVEL_WARNING, LOGMODULE_GENERAL, text);
    return true;
}

// A folder this call made itself is whole: empty, this user's; a umask
// that took bits away is undone through its handle.
void settle_new(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 07777) != 0700)
        make_own_only(fd);
    if (fd >= 0)
        close(fd);
}

// The private folders a path may lie in: this run's, and the one under
// "/tmp" that a run with another temporary folder used.
std::vector<std::string> private_folders()
{
    std::vector<std::string> folders;
    std::string folder;
    stringbuffer_t why;
    stringbuffer_initialise(why);
    private_path(folder, why);
    stringbuffer_release(why);
    folders.push_back(path_lexical(folder));
    const std::string usual = "/tmp/lumivane-" + std::to_string(geteuid());
    if (folders[0] != usual)
        folders.push_back(usual);
    return folders;
}

// The private folder of `folders` that the normal form `text` lies in (or
// is), or null.
const std::string* private_folder_of(const std::string& text, const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (text.compare(0, folder.size(), folder) == 0 &&
            (text.size() == folder.size() || text[folder.size()] == '/'))
            return &folder;
    return nullptr;
}

// The refusals said by dir_judge_private_path and dir_judge_private_file,
// by the path judged: a refusal is one line until that path passes again
// (every photo of a shoot meets it, and the download folder and each sub
// folder a name makes are judged one after the other). Bounded: a run that
// meets more refused paths than this says the oldest again.
const size_t REFUSALS_KEPT = 64;
std::mutex g_refusal_mutex;
std::vector<std::pair<std::string, std::string>> g_refusals_said; // path, fault

// Whether the refusal is new (to be said), remembering it; the caller
// holds the mutex.
bool refusal_is_new(const std::string& path, const std::string& fault)
{
    for (const auto& said : g_refusals_said)
        if (said.first == path && said.second == fault)
            return false;
    if (g_refusals_said.size() >= REFUSALS_KEPT)
        g_refusals_said.erase(g_refusals_said.begin());
    g_refusals_said.emplace_back(path, fault);
    return true;
}

// The path passes: its refusal, if any, may be said again.
void refusal_over(const std::string& path)
{
    for (auto it = g_refusals_said.begin(); it != g_refusals_said.end();)
        it = it->first == path ? g_refusals_said.erase(it) : it + 1;
}

// A judge's verdict on the path: true when there is no fault; else why is
// set and a refusal not said yet is logged: "<what>: <path>: <fault>".
bool verdict_said(const std::string& path, const std::string& fault, stringbuffer_t& why, const char* what)
{
    std::lock_guard<std::mutex> lock(g_refusal_mutex);
    if (fault.empty())
    {
        refusal_over(path);
        return true;
    }
    stringbuffer_set(why, string_make(fault.c_str(), fault.size()));
    if (refusal_is_new(path, fault))
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "%s: %s: %s", what, path.c_str(), fault.c_str());
    return false;
}
} // namespace

bool dir_get_private(dirname_t& dirname, stringbuffer_t& why, stringbuffer_t* set_aside_line)
{
    dirname_clear(dirname);
    std::string folder;
    if (!private_path(folder, why))
        return false;
    // Twice at most: an open folder set aside leaves its name to a new one.
    std::string fault;
    for (int round = 0; round < 2; ++round)
    {
        if (mkdir(folder.c_str(), 0700) == 0)
            settle_new(folder);
        else if (errno != EEXIST)
        {
            stringbuffer_format(why, "the private folder \"%s\" cannot be made (%s)", folder.c_str(),
                                std::strerror(errno));
            return false;
        }
        char text[160];
        int held = -1;
        mode_t mode = 0;
        const verdict_t verdict = judge_private(folder, text, sizeof(text), &held, &mode);
        fault.clear();
        if (verdict == PRIVATE_WHOLE)
            break;
        fault = text;
        if (verdict == PRIVATE_REFUSED || round == 1)
            break;
        std::string line;
        const bool aside = set_aside(folder, held, mode, line, fault);
        close(held);
        if (!aside)
            break;
        fault.clear();
        if (set_aside_line)
            stringbuffer_set(*set_aside_line, string_make(line.c_str(), line.size()));
    }
    if (!fault.empty())
    {
        stringbuffer_format(why, "the private folder \"%s\" is refused: %s", folder.c_str(), fault.c_str());
        return false;
    }
    if (!dirname_set(dirname, string_make(folder.c_str(), folder.size())) || dirname.path.length == 0)
    {
        dirname_clear(dirname);
        stringbuffer_format(why, "the private folder \"%s\" is not a path this computer can use", folder.c_str());
        return false;
    }
    return true;
}

std::string dir_private_place()
{
    std::string folder;
    stringbuffer_t why;
    stringbuffer_initialise(why);
    private_path(folder, why);
    stringbuffer_release(why);
    return folder;
}

bool dir_in_private(const string_t& path, std::string* form)
{
    if (!path.length || !path.str || path.str[0] != '/')
        return false;
    const std::string text = path_lexical(std::string(path.str, strnlen(path.str, path.length)));
    if (!private_folder_of(text, private_folders()))
        return false;
    if (form)
        *form = text;
    return true;
}

bool dir_leads_into_private(const string_t& path, std::string* form)
{
    if (dir_in_private(path, form))
        return true;
    if (!path.length || !path.str || path.str[0] != '/')
        return false;
    // Where each part of the path leads today, links resolved: a path that
    // passes through the private folder on its way (a link to it, or to a
    // folder in it) leads there, wherever the rest goes, also a link to a
    // folder in it that is not made yet. Its form is where it enters, with
    // the rest as written, so that a link further on is judged by the
    // private folder's rule and not followed out of it.
    const std::string text = path_lexical(std::string(path.str, strnlen(path.str, path.length)));
    const std::vector<std::string> folders = private_folders();
    for (size_t end = text.find('/', 1);; end = text.find('/', end + 1))
    {
        const std::string part = text.substr(0, end == std::string::npos ? text.size() : end);
        const std::string real = path_resolve(string_make(part.c_str(), part.size()));
        if (real.empty())
            return false; // a loop of links leads nowhere
        const std::string entered =
            path_lexical(real + (end == std::string::npos ? std::string() : text.substr(end)));
        if (private_folder_of(entered, folders))
        {
            if (form)
                *form = entered;
            return true;
        }
        if (end == std::string::npos)
            return false;
    }
}

namespace
{
// The private folder's rule for a path that lies in it (text, in the form
// dir_in_private gives): the fault in words, or "" when it holds.
std::string private_path_fault(const std::string& text)
{
    std::string fault;
    dirname_t own;
    stringbuffer_t cause;
    dirname_initialise(own);
    stringbuffer_initialise(cause);
    // This run's private folder is made again when it has gone (and an open
    // one set aside); one an earlier run used under another temporary
    // folder is only judged, and refused when it is open.
    const std::vector<std::string> folders = private_folders();
    const std::string* within = private_folder_of(text, folders);
    const std::string base = within ? *within : folders[0];
    char buffer[160];
    if (base == folders[0])
    {
        if (!dir_get_private(own, cause))
            fault = string_copy_bytes(cause);
    }
    else if (judge_private(base, buffer, sizeof(buffer)) != PRIVATE_WHOLE)
        fault = "the private folder \"" + base + "\" is refused: " + buffer;
    // Below it, each entry on the way that is there already must be a
    // folder of this user's, not a link: the private folder's rule holds
    // all the way, entry by entry, each looked at without following it.
    for (size_t at = base.size(); fault.empty() && at < text.size();)
    {
        const size_t end = std::min(text.find('/', at + 1), text.size());
        const std::string step = text.substr(0, end);
        at = end;
        struct stat info;
        if (lstat(step.c_str(), &info) != 0)
            break; // made by the caller inside a folder that passed
        if (S_ISLNK(info.st_mode))
            fault = "\"" + step + "\" in the private folder is refused: it is a link";
        else if (!S_ISDIR(info.st_mode))
            fault = "\"" + step + "\" in the private folder is refused: it is not a folder";
        else if (info.st_uid != geteuid())
            fault = "\"" + step + "\" in the private folder is refused: it belongs to another user (" +
                    std::to_string(static_cast<unsigned long>(info.st_uid)) + ")";
    }
    stringbuffer_release(cause);
    dirname_release(own);
    return fault;
}
} // namespace

std::string dir_private_fault(const std::string& form)
{
    return private_path_fault(form);
}

bool dir_judge_private_path(const string_t& folder, stringbuffer_t& why)
{
    std::string text;
    if (!dir_in_private(folder, &text))
        return true;
    const std::string fault = private_path_fault(text);
    return verdict_said(text, fault, why, "Folder refused, nothing is written there");
}

bool dir_judge_private_file(const string_t& file, stringbuffer_t& why)
{
    std::string text;
    if (!dir_in_private(file, &text))
        return true;
    const size_t slash = text.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    if (!dir_judge_private_path(string_make(folder.c_str(), folder.size()), why))
        return false;
    // The file's own entry is this user's, or nothing yet. A link of this
    // user's there is the caller's to set aside: it is never followed.
    struct stat info;
    std::string fault;
    if (lstat(text.c_str(), &info) == 0 && info.st_uid != geteuid())
        fault = "\"" + text + "\" in the private folder is refused: it belongs to another user (" +
                std::to_string(static_cast<unsigned long>(info.st_uid)) + ")";
    return verdict_said(text, fault, why, "File refused, nothing is read or written there");
}

} // namespace orvo
