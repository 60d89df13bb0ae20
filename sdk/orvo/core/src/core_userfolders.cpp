// The one home folder and the chains of default folders (photos, fallback,
// data), each stepping on while a folder cannot be made or written, down to
// a private folder of this user that another user cannot have made first
// (core_privatefolder.cpp).
#include "orvo/core/core_userfolders.h"

#include "orvo/core/core_disks.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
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
    std::string result = ok ? string_copy_bytes(dir.path) : std::string();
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
    bool looked = false;
    std::string folder;
    std::string why;
    stringbuffer_t* set_aside = nullptr; // the line of an open one set aside
};

void resolve_private(private_t& own)
{
    if (own.looked)
        return;
    own.looked = true;
    dirname_t dir;
    stringbuffer_t why;
    dirname_initialise(dir);
    stringbuffer_initialise(why);
    if (dir_get_private(dir, why, own.set_aside))
        own.folder = string_copy_bytes(dir.path);
    else
        own.why = string_copy_bytes(why);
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
    std::string why = ok ? std::string() : quoted(folder) + " cannot be made or written (" + string_copy_bytes(cause) + ")";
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
        if (dir_in_private(string_make(step.folder.c_str(), step.folder.size()), &form))
        {
            const std::string refused = dir_private_fault(form);
            if (!refused.empty())
            {
                add_reason(why, refused);
                continue;
            }
        }
        // A step on a disk that has gone would be written under its bare
        // mount point: it is passed over as one that cannot be written.
        std::string gone;
        if (!disks_judge(string_make(step.folder.c_str(), step.folder.size()), gone))
        {
            add_reason(why, quoted(step.folder) + " cannot be used (" + gone + ")");
            continue;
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

void userfolders_find(userfolders_t& folders)
{
    // The disks as they are at the start: a default folder's disk is known
    // before anything is written there (core_disks.h).
    disks_learn();
    stringbuffer_t note;
    stringbuffer_initialise(note);
    dir_get_home(folders.home, &note);
    const std::string home = string_copy_bytes(folders.home.path);
    // Why $HOME is not the home as it is (a note on every folder in it), or
    // why there is none at all (the reason of each step that needs one).
    const std::string home_why = home.empty() ? std::string() : string_copy_bytes(note);
    const std::string no_home = home.empty() ? string_copy_bytes(note) : std::string();
    stringbuffer_release(note);
    private_t own;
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
            fallback_steps(photos, static_cast<size_t>(chosen), own, string_copy_bytes(folders.data.path));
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
    const std::string home = string_copy_bytes(home_dir.path);
    const std::string no_home = home.empty() ? string_copy_bytes(note) : std::string();
    stringbuffer_release(note);
    dirname_release(home_dir);
    private_t own;
    std::vector<step_t> data = data_steps(home, no_home);
    std::string reasons;
    const int data_chosen = choose(data, own, USERFOLDER_PRIVATE_DATA, reasons);
    const std::string data_folder = data_chosen >= 0 ? data[static_cast<size_t>(data_chosen)].folder : std::string();
    // The download folder as written and where it leads now: one reached
    // through a link has no step in or above the place it leads to either.
    const std::string photos = string_copy_bytes(download);
    const std::string place = path_resolve(download);
    auto add = [&](const std::string& folder) {
        if (folder.empty() || (!photos.empty() && on_path_of(folder, photos)) ||
            (!place.empty() && on_path_of(path_resolve(string_make(folder.c_str(), folder.size())), place)))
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
    // The private folder's Backup is the last step even when the private
    // folder is refused (another user holds its name): tried there, it is
    // refused with why, and a photo that no step took names it too.
    step_t last = {};
    if (!take_private(last, own, USERFOLDER_FALLBACK))
        last.folder = dir_private_place() + "/" + USERFOLDER_FALLBACK;
    add(last.folder);
}
} // namespace orvo
