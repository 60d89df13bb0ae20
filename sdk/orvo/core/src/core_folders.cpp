// Linux special folders from the environment, /proc/self/exe and Boost, fresh
// temporary names, and folder listings into vectors of filename_t.
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_platform.h"
#include "orvo/core/core_userfolders.h"

#include <boost/filesystem/operations.hpp>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace orvo
{
namespace
{
// A path's byte length and each of its names against the system's limits:
// PATH_MAX counts the terminating zero, so a path has at most PATH_MAX - 1
// bytes, and a name between separators at most NAME_MAX.
bool path_within_limits(const stringbuffer_t& path, stringbuffer_t& why)
{
    if (path.length >= PATH_MAX)
    {
        stringbuffer_format(why, "the path is longer than %d bytes, the most a path can have (%llu)", PATH_MAX - 1,
                            static_cast<unsigned long long>(path.length));
        return false;
    }
    u64 start = 0;
    for (u64 i = 0; i <= path.length; ++i)
    {
        if (i < path.length && path.str[i] != '/')
            continue;
        if (i - start > NAME_MAX)
        {
            stringbuffer_format(why, "a folder name in the path is longer than %d bytes, the most a name can have "
                                "(%llu)", NAME_MAX, static_cast<unsigned long long>(i - start));
            return false;
        }
        start = i + 1;
    }
    return true;
}
} // namespace

const char* const DIR_BLANK_REFUSAL = "no folder is given, and without one no photo is saved";

bool dir_judge_download(stringbuffer_t& folder, const string_t& text, stringbuffer_t& why)
{
    stringbuffer_t taken;
    stringbuffer_initialise(taken);
    bool ok = dir_take_absolute(taken, text, why);
    if (ok && taken.length == 0)
    {
        stringbuffer_set(why, DIR_BLANK_REFUSAL);
        ok = false;
    }
    ok = ok && stringbuffer_set(folder, taken);
    stringbuffer_release(taken);
    return ok;
}

bool dir_take_absolute(stringbuffer_t& out, const string_t& text, stringbuffer_t& why)
{
    stringbuffer_t taken;
    stringbuffer_initialise(taken);
    bool ok = stringbuffer_set(taken, text);
    if (ok)
        stringbuffer_trim(taken, is_whitespace);
    // A zero byte would end the path there for every system call: the folder
    // used would not be the one written.
    if (ok && std::memchr(taken.str, 0, taken.length))
    {
        stringbuffer_set(why, "a folder's path cannot hold a zero byte");
        ok = false;
    }
    const namefault_t fault = ok ? name_check_or_empty(taken) : NAMEFAULT_NONE;
    if (fault != NAMEFAULT_NONE)
    {
        stringbuffer_format(why, "the path %s", namefault_to_str(fault));
        ok = false;
    }
    const bool home = ok && taken.length > 0 && taken.str[0] == '~' && (taken.length == 1 || taken.str[1] == '/');
    if (home)
    {
        // The home the default folders use, so that "~/Photos" and the
        // default download folder never name two homes.
        dirname_t folder;
        stringbuffer_t no_home;
        dirname_initialise(folder);
        stringbuffer_initialise(no_home);
        ok = dir_get_home(folder, &no_home) && folder.path.length > 0 && folder.path.str[0] == '/';
        // "/" as the home (root's may be) gives "/Photos", not "//Photos".
        const u64 skip = folder.path.length == 1 && taken.length > 1 ? 2 : 1;
        const std::string rest(taken.str + skip, taken.length - skip);
        ok = ok && stringbuffer_set(taken, folder.path) && stringbuffer_append(taken, rest);
        if (!ok)
            stringbuffer_format(why, "no home folder is known for \"~\" (%s)", no_home.str ? no_home.str : "");
        stringbuffer_release(no_home);
        dirname_release(folder);
    }
    else if (ok && taken.length > 0 && taken.str[0] != '/')
    {
        stringbuffer_set(why, "it is not a full path: a folder starts with \"/\" or \"~/\"");
        ok = false;
    }
    // The limits hold for the path the system is given, so they are checked
    // after "~" is expanded; and the normal form the camera layer stores
    // must exist too (it walks the path, and a folder it cannot walk, such
    // as one under a folder this user may not enter, has none), so that
    // every folder taken here is one the camera layer takes.
    if (ok && taken.length > 0)
        ok = path_within_limits(taken, why);
    if (ok && taken.length > 0)
    {
        dirname_t normal;
        dirname_initialise(normal);
        ok = dirname_set(normal, taken) && normal.path.length > 0;
        if (!ok)
            stringbuffer_set(why, "it is not a path this computer can use");
        ok = ok && path_within_limits(normal.path, why);
        dirname_release(normal);
    }
    if (ok)
        ok = stringbuffer_set(out, taken);
    stringbuffer_release(taken);
    return ok;
}

bool dir_get_apps(dirname_t& dirname)
{
    return dirname_set(dirname, "/usr/bin");
}

bool dir_get_temp(dirname_t& dirname)
{
    boost::system::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error)
    {
        dirname_clear(dirname);
        return false;
    }
    return dirname_set(dirname, temp);
}

bool dir_get_current(dirname_t& dirname)
{
    boost::system::error_code error;
    fs::path current = fs::current_path(error);
    if (error)
    {
        dirname_clear(dirname);
        return false;
    }
    return dirname_set(dirname, current);
}

void dir_set_current(const string_t& path)
{
    boost::system::error_code ignored;
    fs::current_path(path_from_string(path), ignored);
}

bool file_get_exe(filename_t& filename)
{
    stringbuffer_t path;
    stringbuffer_initialise(path);
    bool ok = platform_executable_path(path);
    if (!ok)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to read executable path: %s", "/proc/self/exe");
    ok = ok && filename_set(filename, path);
    if (!ok)
        filename_clear(filename);
    stringbuffer_release(path);
    return ok;
}

bool dir_get_exe(dirname_t& dirname)
{
    filename_t exe;
    filename_initialise(exe);
    bool ok = file_get_exe(exe) && dirname_copy(dirname, exe.dir) && dirname.path.length;
    if (!ok)
        dirname_clear(dirname);
    filename_release(exe);
    return ok;
}

bool dir_get_resource(dirname_t& dirname)
{
    dirname_t exe;
    dirname_initialise(exe);
    bool ok = dir_get_exe(exe);
    if (ok)
    {
        // A build tree or an unpacked bundle keeps its resources beside the program.
        ok = dirname_copy(dirname, exe) && dirname_append(dirname, "resources");
        boost::system::error_code error;
        if (ok && !fs::is_directory(fs::path(dirname.path.str), error))
            ok = dirname_set(dirname, fs::path(exe.path.str).parent_path() / "share" / "lumivane");
    }
    if (!ok)
        dirname_clear(dirname);
    dirname_release(exe);
    return ok;
}

bool dir_find_resource_from(const dirname_t& exe_folder, const char* name, const char* const* extra_folders,
                            stringbuffer_t& path, stringbuffer_t* looked_in)
{
    stringbuffer_clear(path);
    if (looked_in)
        stringbuffer_clear(*looked_in);
    if (!name || !*name || exe_folder.path.length == 0)
        return false;
    const fs::path exe(exe_folder.path.str);
    std::vector<fs::path> folders = {exe / "resources", exe.parent_path() / "share" / "lumivane"};
    for (const char* const* extra = extra_folders; extra && *extra; ++extra)
        folders.emplace_back(*extra);
    for (const fs::path& folder : folders)
    {
        boost::system::error_code error;
        if (fs::exists(fs::status(folder / name, error)))
        {
            if (looked_in)
                stringbuffer_clear(*looked_in);
            return stringbuffer_set(path, (folder / name).string());
        }
        if (looked_in)
        {
            if (looked_in->length > 0)
                stringbuffer_append(*looked_in, ", ");
            stringbuffer_append(*looked_in, folder.string());
        }
    }
    return false;
}

bool dir_find_resource(const char* name, const char* const* extra_folders, stringbuffer_t& path,
                       stringbuffer_t* looked_in)
{
    dirname_t exe;
    dirname_initialise(exe);
    const bool found = dir_get_exe(exe) && dir_find_resource_from(exe, name, extra_folders, path, looked_in);
    if (!found && exe.path.length == 0 && looked_in)
        stringbuffer_set(*looked_in, "(the program's own folder is unknown)");
    dirname_release(exe);
    return found;
}

bool file_get_temp(filename_t& filename)
{
    filename_clear(filename);
    dirname_t temp;
    dirname_initialise(temp);
    bool ok = dir_get_temp(temp);
    if (ok)
    {
        boost::system::error_code error;
        fs::path unique = fs::unique_path(fs::path("orvo-%%%%-%%%%-%%%%-%%%%"), error);
        std::string name = unique.string();
        ok = !error && filename_set(filename, temp.path, string_make(name.c_str(), name.size()));
    }
    if (!ok)
        filename_clear(filename);
    dirname_release(temp);
    return ok;
}

void set_qtplugin_path()
{
    // Deliberately nothing: replacing Qt's library paths would hide the
    // platform plug-ins of the system's Qt installation.
}

bool dir_find_files(vector_t<filename_t>& files, const dirname_t& directory)
{
    fs::path folder = path_from_string(directory.path);
    boost::system::error_code error;
    if (folder.empty() || !fs::is_directory(fs::status(folder, error)))
        return false;
    fs::directory_iterator entry(folder, error);
    const fs::directory_iterator end;
    while (!error && entry != end)
    {
        boost::system::error_code status_error;
        // Following links: a link to a folder is a folder, a broken link is a file.
        if (entry->status(status_error).type() != fs::directory_file)
        {
            filename_t file;
            filename_initialise(file);
            // Each entry is one name inside the folder: a backslash would
            // become a separator in the record's normal form, so that
            // "x\..\..\y.jpg" names a file outside it. Such names are left
            // out, as are names with an empty stem (".hidden").
            const std::string name = entry->path().filename().string();
            if (name.find('\\') != std::string::npos)
            {
                log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Leaving out a file whose name holds a backslash: %s/%s",
                           folder.c_str(), name.c_str());
            }
            else if (!filename_set(file, entry->path()) || !vector_insert(files, file))
            {
                filename_release(file);
            }
        }
        entry.increment(error);
    }
    // The listing ends at the first entry that cannot be read.
    if (error)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GENERAL, "Failed to list folder: %s - %s", folder.c_str(),
                   error.message().c_str());
    return files.count > 0;
}

void dir_release_files(vector_t<filename_t>& files)
{
    for (u64 i = 0; i < files.count; ++i)
        filename_release(files.data[i]);
    vector_release(files);
}
} // namespace orvo
