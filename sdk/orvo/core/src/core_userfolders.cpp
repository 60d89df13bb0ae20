// The one home folder and the chains of default folders (photos, fallback,
// data), each stepping on while a folder cannot be made or written, down to
// a private folder of this user that another user cannot have made first.
#include "orvo/core/core_userfolders.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
const char* const USERFOLDER_PHOTOS = "Lumivane 3";
const char* const USERFOLDER_FALLBACK = "Backup";
const char* const USERFOLDER_DATA = "Lumivane 3";
const char* const USERFOLDER_PRIVATE_DATA = "data";

namespace
{
std::string text_of(const stringbuffer_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Why a full path is no home: "" when it is a folder this user can write in
// (the effective user, as the folders are made by it; root passes the bits,
// a read-only disk stops everyone).
std::string home_fault(const std::string& path, const char* who)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return std::string(who) + " " + quoted(path) + " does not exist";
    if (!S_ISDIR(info.st_mode))
        return std::string(who) + " " + quoted(path) + " is not a folder";
    if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::string(who) + " " + quoted(path) + " cannot be written (" + std::strerror(errno) + ")";
    return std::string();
}

// The user database's home for this user, or why there is none.
bool database_home(std::string& home, std::string& why)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 && size < (1 << 20) ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    {
        why = "the user database has no entry for user " + std::to_string(static_cast<unsigned long>(geteuid()));
        return false;
    }
    if (!found->pw_dir || found->pw_dir[0] != '/')
    {
        why = std::string("the user database's home is not a full path (") + (found->pw_dir ? found->pw_dir : "") + ")";
        return false;
    }
    home = found->pw_dir;
    why = home_fault(home, "the user database's home");
    return why.empty();
}

void add_reason(std::string& reasons, const std::string& reason)
{
    if (reason.empty())
        return;
    if (!reasons.empty())
        reasons += "; ";
    reasons += reason;
}

// A path in normal form with names appended; "" when it cannot be made.
std::string joined(const std::string& folder, const char* first, const char* second = nullptr)
{
    dirname_t dir;
    dirname_initialise(dir);
    bool ok = dirname_set(dir, string_make(folder.c_str(), folder.size())) && dirname_append(dir, first) &&
              (!second || dirname_append(dir, second));
    std::string result = ok ? text_of(dir.path) : std::string();
    dirname_release(dir);
    return result;
}

// Whether one path is the other or lies below it.
bool on_path_of(const std::string& a, const std::string& b)
{
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/' || shorter == "/");
}

// The pictures folder a user-dirs.dirs file names (userfolders_pictures_entry).
// Opened as a regular file only, never a pipe that would hold the start, and
// read up to a settings file's size, never a file of gigabytes.
bool user_dirs_pictures(const std::string& file, std::string& value)
{
    const size_t LIMIT = 64 * 1024;
    pathinfo_t info;
    const int fd = file_open_regular(string_make(file.c_str(), file.size()), info);
    if (fd < 0)
        return false;
    std::string text(LIMIT, '\0');
    const ssize_t n = read(fd, &text[0], LIMIT);
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return userfolders_pictures_entry(text, value);
}

// "$HOME" or "${HOME}" at the start of an entry is the home folder; false
// when the entry names it and no home is known.
bool expand_home(std::string& value, const std::string& home)
{
    for (const char* mark : {"$HOME", "${HOME}"})
    {
        const size_t length = std::strlen(mark);
        if (value.compare(0, length, mark) != 0 || (value.size() > length && value[length] != '/'))
            continue;
        if (home.empty())
            return false;
        value = home + value.substr(length);
        return true;
    }
    return true;
}

// One step of a chain: a folder to try, or why there is none at this step.
struct step_t
{
    std::string folder;   // where the files go; "" when the step gives none
    std::string fallback; // the fallback folder this step gives after another
    std::string why;      // why the step gives no folder
    bool home_based;      // the step's folder is in the home folder
    bool is_private;      // the private folder's step (made when reached)
};

// The private folder, looked at once per search, only when a chain reaches it.
struct private_t
{
    bool make = true;
    bool looked = false;
    std::string folder;
    std::string why;
    stringbuffer_t* set_aside = nullptr; // the line of an open one set aside
};

// The private folder's rule for a path in it (defined below).
std::string private_path_fault(const std::string& text);

void resolve_private(private_t& own)
{
    if (own.looked)
        return;
    own.looked = true;
    dirname_t dir;
    stringbuffer_t why;
    dirname_initialise(dir);
    stringbuffer_initialise(why);
    if (dir_get_private(dir, why, own.make, own.set_aside))
        own.folder = text_of(dir.path);
    else
        own.why = text_of(why);
    stringbuffer_release(why);
    dirname_release(dir);
}

// Fills a private step's folder, the named one in the private folder;
// false (why set) when the private folder is refused.
bool take_private(step_t& step, private_t& own, const char* name)
{
    resolve_private(own);
    if (own.folder.empty())
    {
        step.why = own.why;
        return false;
    }
    // Joined as written: a link planted at the name is judged as the link
    // it is, never taken for what it points at.
    step.folder = own.folder + "/" + name;
    return true;
}

// Why the folder cannot take files, or "" when it can.
std::string write_fault(const std::string& folder)
{
    stringbuffer_t cause;
    stringbuffer_initialise(cause);
    const bool ok = dir_check_writable(string_make(folder.c_str(), folder.size()), cause);
    std::string why = ok ? std::string() : quoted(folder) + " cannot be made or written (" + text_of(cause) + ")";
    stringbuffer_release(cause);
    return why;
}

// The first step of the chain whose folder can be written; the reasons of
// the steps passed over go in why. -1 when none can.
int choose(std::vector<step_t>& steps, private_t& own, const char* name, std::string& why)
{
    for (size_t i = 0; i < steps.size(); ++i)
    {
        step_t& step = steps[i];
        if (step.is_private && step.folder.empty() && step.why.empty())
            take_private(step, own, name);
        if (step.folder.empty())
        {
            add_reason(why, step.why);
            continue;
        }
        // A folder in the private folder is judged by its rule before
        // anything is tried in it (a link there is not followed to try it).
        std::string form;
        if (own.make && dir_in_private(string_make(step.folder.c_str(), step.folder.size()), &form))
        {
            const std::string refused = private_path_fault(form);
            if (!refused.empty())
            {
                add_reason(why, refused);
                continue;
            }
        }
        const std::string fault = write_fault(step.folder);
        if (fault.empty())
            return static_cast<int>(i);
        add_reason(why, fault);
    }
    return -1;
}

void set_folder(dirname_t& dir, const std::string& folder)
{
    if (folder.empty() || !dirname_set(dir, string_make(folder.c_str(), folder.size())))
        dirname_clear(dir);
}

// A step whose folder is one an earlier step gave already adds nothing.
void add_step(std::vector<step_t>& steps, step_t step)
{
    if (!step.folder.empty())
        for (const step_t& earlier : steps)
            if (earlier.folder == step.folder)
                return;
    steps.push_back(step);
}

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A step from a variable that must hold a full path: the folder below it,
// or why the variable is not used. Unset, the variable gives no step.
void add_environment_step(std::vector<step_t>& steps, const char* variable, const char* name,
                          const char* fallback)
{
    const char* value = environment(variable);
    if (!value)
        return;
    step_t step = {};
    if (value[0] != '/')
        step.why = std::string(variable) + " is not a full path and is not used (" + value + ")";
    else
    {
        step.folder = joined(value, name);
        if (fallback)
            step.fallback = joined(value, name, fallback);
    }
    add_step(steps, step);
}

// The reasons of a chain's choice: why the home is not $HOME as it is, when
// the chain went as far as a step in the home folder, then its own.
std::string with_home_note(const std::string& why, const std::string& home_why, const std::vector<step_t>& steps,
                           int chosen)
{
    const size_t end = chosen < 0 ? steps.size() : static_cast<size_t>(chosen) + 1;
    bool reached_home = false;
    for (size_t i = 0; i < end; ++i)
        reached_home = reached_home || steps[i].home_based;
    std::string result;
    if (reached_home)
        add_reason(result, home_why);
    add_reason(result, why);
    return result;
}
} // namespace

bool dir_get_home(dirname_t& dirname, stringbuffer_t* why)
{
    dirname_clear(dirname);
    const char* home = environment("HOME");
    std::string home_why;
    if (!home)
        home_why = "HOME is not set";
    else if (home[0] != '/')
        home_why = std::string("HOME is not a full path (") + home + ")";
    else
        home_why = home_fault(home, "HOME");
    std::string found = home_why.empty() ? std::string(home) : std::string();
    if (found.empty())
    {
        std::string database_why;
        if (database_home(found, database_why))
            home_why += ": the home folder of the user database is used";
        else
        {
            found.clear();
            add_reason(home_why, database_why);
        }
    }
    const bool ok = !found.empty() && dirname_set(dirname, string_make(found.c_str(), found.size())) &&
                    dirname.path.length > 0;
    if (!ok)
        dirname_clear(dirname);
    if (why)
        stringbuffer_set(*why, string_make(home_why.c_str(), home_why.size()));
    return ok;
}

namespace
{
// The private folder's path for this user under the temporary folder, and
// why it cannot be made there (a temporary folder where others can write
// and rename, which is not sticky); the path is given in both cases.
bool private_path(std::string& folder, stringbuffer_t& why)
{
    dirname_t temp;
    dirname_initialise(temp);
    std::string base = dir_get_temp(temp) && temp.path.length && temp.path.str[0] == '/' ? text_of(temp.path) : "/tmp";
    dirname_release(temp);
    folder = (base == "/" ? std::string() : base) + "/lumivane-" + std::to_string(geteuid());
    struct stat info;
    // Another user could replace the folder after it is judged where the
    // temporary folder lets everyone rename: only a sticky one does not.
    if (stat(base.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
    {
        stringbuffer_format(why, "the private folder is not made in \"%s\": others can write there and it is not "
                                 "sticky", base.c_str());
        return false;
    }
    return true;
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

// The text of a path with "." and empty parts dropped and ".." taken back
// a part, without a look at the file system: a link in it stays as written.
std::string lexical(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size())
    {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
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
    folders.push_back(lexical(folder));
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

bool dir_get_private(dirname_t& dirname, stringbuffer_t& why, bool make, stringbuffer_t* set_aside_line)
{
    dirname_clear(dirname);
    std::string folder;
    if (!private_path(folder, why))
        return false;
    struct stat info;
    if (!make && lstat(folder.c_str(), &info) != 0 && errno == ENOENT)
        return dirname_set(dirname, string_make(folder.c_str(), folder.size())) && dirname.path.length > 0;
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

bool dir_in_private(const string_t& path, std::string* form)
{
    if (!path.length || !path.str || path.str[0] != '/')
        return false;
    const std::string text = lexical(std::string(path.str, strnlen(path.str, path.length)));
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
    // folder in it) leads there, wherever the rest goes. Its form is where
    // it enters, with the rest as written, so that a link further on is
    // judged by the private folder's rule and not followed out of it.
    const std::string text = lexical(std::string(path.str, strnlen(path.str, path.length)));
    const std::vector<std::string> folders = private_folders();
    for (size_t end = text.find('/', 1);; end = text.find('/', end + 1))
    {
        const std::string part = text.substr(0, end == std::string::npos ? text.size() : end);
        char* real = realpath(part.c_str(), nullptr);
        if (!real)
            return false; // what follows is not there yet: it leads nowhere else
        const std::string entered =
            lexical(std::string(real) + (end == std::string::npos ? std::string() : text.substr(end)));
        std::free(real);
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
            fault = text_of(cause);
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

bool userfolders_pictures_entry(const std::string& text, std::string& value)
{
    static const std::string KEY = "XDG_PICTURES_DIR=";
    bool found = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, KEY.size(), KEY) != 0)
            continue;
        at += KEY.size();
        std::string entry;
        if (at < line.size() && line[at] == '"')
        {
            for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i)
            {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                entry += line[i];
            }
        }
        else
            entry = line.substr(at, line.find_first_of(" \t#", at) - at);
        value = entry;
        found = true;
    }
    return found;
}


void userfolders_initialise(userfolders_t& folders)
{
    dirname_initialise(folders.home);
    dirname_initialise(folders.download);
    dirname_initialise(folders.fallback);
    dirname_initialise(folders.data);
    stringbuffer_initialise(folders.download_why);
    stringbuffer_initialise(folders.fallback_why);
    stringbuffer_initialise(folders.data_why);
    stringbuffer_initialise(folders.private_set_aside);
}

void userfolders_release(userfolders_t& folders)
{
    dirname_release(folders.home);
    dirname_release(folders.download);
    dirname_release(folders.fallback);
    dirname_release(folders.data);
    stringbuffer_release(folders.download_why);
    stringbuffer_release(folders.fallback_why);
    stringbuffer_release(folders.data_why);
    stringbuffer_release(folders.private_set_aside);
}

namespace
{
// The photos' chain: the environment's pictures folder, the user's settings,
// the home's "Pictures", then the private folder.
std::vector<step_t> photo_steps(const std::string& home, const std::string& no_home)
{
    std::vector<step_t> steps;
    add_environment_step(steps, "XDG_PICTURES_DIR", USERFOLDER_PHOTOS, USERFOLDER_FALLBACK);
    const char* config = environment("XDG_CONFIG_HOME");
    const std::string config_folder =
        config && config[0] == '/' ? std::string(config) : home.empty() ? std::string() : home + "/.config";
    std::string settings;
    if (!config_folder.empty() && user_dirs_pictures(config_folder + "/user-dirs.dirs", settings))
    {
        const std::string file = config_folder + "/user-dirs.dirs";
        step_t step = {};
        step.home_based = settings.compare(0, 1, "$") == 0;
        if (!expand_home(settings, home))
            step.why = "the pictures folder of " + file + " is in the home folder, and no home is known (" + no_home +
                       ")";
        else if (settings.empty() || settings[0] != '/')
            step.why = "the pictures folder of " + file + " is not a full path and is not used (" + settings + ")";
        else
        {
            step.folder = joined(settings, USERFOLDER_PHOTOS);
            step.fallback = joined(settings, USERFOLDER_PHOTOS, USERFOLDER_FALLBACK);
        }
        add_step(steps, step);
    }
    step_t in_home = {};
    in_home.home_based = true;
    if (home.empty())
        in_home.why = "no home folder is known (" + no_home + ")";
    else
    {
        const std::string pictures = joined(home, "Pictures");
        in_home.folder = joined(pictures, USERFOLDER_PHOTOS);
        in_home.fallback = joined(pictures, USERFOLDER_PHOTOS, USERFOLDER_FALLBACK);
    }
    add_step(steps, in_home);
    step_t last = {};
    last.is_private = true;
    steps.push_back(last);
    return steps;
}

// The fallback's chain after the download folder's step: each later step's
// fallback, never in or above the download folder, and the private
// folder's "Backup", which stands beside its photos folder.
std::vector<step_t> fallback_steps(const std::vector<step_t>& photos, size_t chosen, private_t& own,
                                   const std::string& data)
{
    const std::string& download = photos[chosen].folder;
    std::vector<step_t> steps;
    for (size_t i = chosen; i < photos.size(); ++i)
    {
        step_t step = photos[i];
        // Before the temporary folder, which many systems empty at boot,
        // a folder that lasts: "Backup" in the program's data folder.
        if (step.is_private && !data.empty())
        {
            step_t lasting = {};
            lasting.folder = joined(data, USERFOLDER_FALLBACK);
            if (!lasting.folder.empty() && !on_path_of(lasting.folder, download) &&
                !dir_in_private(string_make(lasting.folder.c_str(), lasting.folder.size())))
                steps.push_back(lasting);
        }
        if (step.is_private)
        {
            step.folder.clear();
            step.why.clear();
            if (take_private(step, own, USERFOLDER_FALLBACK) && on_path_of(step.folder, download))
                continue;
        }
        else if (i == chosen || (!step.fallback.empty() && on_path_of(step.fallback, download)))
            continue;
        else
            step.folder = step.fallback;
        steps.push_back(step);
    }
    return steps;
}

// The data's chain: $XDG_DATA_HOME, the home's ".local/share", then the
// private folder's "data".
std::vector<step_t> data_steps(const std::string& home, const std::string& no_home)
{
    std::vector<step_t> steps;
    add_environment_step(steps, "XDG_DATA_HOME", USERFOLDER_DATA, nullptr);
    step_t in_home = {};
    in_home.home_based = true;
    if (home.empty())
        in_home.why = "no home folder is known (" + no_home + ")";
    else
        in_home.folder = joined(joined(home, ".local", "share"), USERFOLDER_DATA);
    add_step(steps, in_home);
    step_t last = {};
    last.is_private = true;
    steps.push_back(last);
    return steps;
}

// The chain's choice into the folder and its reasons.
int take_choice(std::vector<step_t>& steps, private_t& own, const char* name, const std::string& home_why,
                dirname_t& folder, stringbuffer_t& why)
{
    std::string reasons;
    const int chosen = choose(steps, own, name, reasons);
    reasons = with_home_note(reasons, home_why, steps, chosen);
    stringbuffer_set(why, string_make(reasons.c_str(), reasons.size()));
    set_folder(folder, chosen >= 0 ? steps[static_cast<size_t>(chosen)].folder : std::string());
    return chosen;
}
} // namespace

void userfolders_find(userfolders_t& folders, bool make_private)
{
    stringbuffer_t note;
    stringbuffer_initialise(note);
    dir_get_home(folders.home, &note);
    const std::string home = text_of(folders.home.path);
    // Why $HOME is not the home as it is (a note on every folder in it), or
    // why there is none at all (the reason of each step that needs one).
    const std::string home_why = home.empty() ? std::string() : text_of(note);
    const std::string no_home = home.empty() ? text_of(note) : std::string();
    stringbuffer_release(note);
    private_t own;
    own.make = make_private;
    stringbuffer_clear(folders.private_set_aside);
    own.set_aside = &folders.private_set_aside;

    // The data folder first: its "Backup" is a step of the fallback's chain.
    std::vector<step_t> data = data_steps(home, no_home);
    take_choice(data, own, USERFOLDER_PRIVATE_DATA, home_why, folders.data, folders.data_why);
    std::vector<step_t> photos = photo_steps(home, no_home);
    const int chosen = take_choice(photos, own, USERFOLDER_PHOTOS, home_why, folders.download, folders.download_why);
    dirname_clear(folders.fallback);
    stringbuffer_clear(folders.fallback_why);
    if (chosen >= 0)
    {
        std::vector<step_t> later =
            fallback_steps(photos, static_cast<size_t>(chosen), own, text_of(folders.data.path));
        // The home's note is the download folder's to give.
        take_choice(later, own, USERFOLDER_FALLBACK, std::string(), folders.fallback, folders.fallback_why);
    }
}

void userfolders_fallback_steps(const string_t& download, std::vector<std::string>& steps)
{
    steps.clear();
    dirname_t home_dir;
    dirname_initialise(home_dir);
    stringbuffer_t note;
    stringbuffer_initialise(note);
    dir_get_home(home_dir, &note);
    const std::string home = text_of(home_dir.path);
    const std::string no_home = home.empty() ? text_of(note) : std::string();
    stringbuffer_release(note);
    dirname_release(home_dir);
    private_t own;
    std::vector<step_t> data = data_steps(home, no_home);
    std::string reasons;
    const int data_chosen = choose(data, own, USERFOLDER_PRIVATE_DATA, reasons);
    const std::string data_folder = data_chosen >= 0 ? data[static_cast<size_t>(data_chosen)].folder : std::string();
    const std::string photos = download.str ? std::string(download.str, download.length) : std::string();
    auto add = [&](const std::string& folder) {
        if (folder.empty() || (!photos.empty() && on_path_of(folder, photos)))
            return;
        for (const std::string& earlier : steps)
            if (earlier == folder)
                return;
        steps.push_back(folder);
    };
    // A download folder of the user's own is no step of the chain: every
    // step's fallback is a step, as the chain after a default one has them.
    for (const step_t& step : photo_steps(home, no_home))
    {
        if (step.is_private)
            continue;
        add(step.fallback);
    }
    if (!data_folder.empty() && !dir_in_private(string_make(data_folder.c_str(), data_folder.size())))
        add(joined(data_folder, USERFOLDER_FALLBACK));
    step_t last = {};
    if (take_private(last, own, USERFOLDER_FALLBACK))
        add(last.folder);
}
} // namespace orvo
