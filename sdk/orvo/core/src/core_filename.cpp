// Normal form of paths and the dirname_t / filename_t records. Boost does the
// path arithmetic with error codes; the file-system access is the status
// walk of weakly_canonical, and the folder cache's checks of its handles.
#include "orvo/core/core_filename.h"

#include "orvo/core/core_privatefolder.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace orvo
{
namespace
{
void backslashes_to_slashes(std::string& text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

// "/a/b/." -> "/a/b", "/." -> "/": a folder never ends in a separator.
void strip_trailing_dot(std::string& text)
{
    if (text.size() >= 2 && text[text.size() - 1] == '.' && text[text.size() - 2] == '/')
    {
        text.resize(text.size() - 2);
        if (text.empty())
            text = "/";
    }
}

bool set_text(stringbuffer_t& buffer, const std::string& text)
{
    return stringbuffer_set(buffer, string_make(text.data(), text.size()));
}

// Replaces separators, and a leading ".." when `dots` is set, by '_'.
bool sanitise(char* text, u64 length, bool dots)
{
    bool changed = false;
    for (u64 i = 0; i < length; ++i)
    {
        if (text[i] == '/' || text[i] == '\\')
        {
            text[i] = '_';
            changed = true;
        }
    }
    if (dots && length >= 2 && text[0] == '.' && text[1] == '.')
    {
        text[0] = '_';
        text[1] = '_';
        changed = true;
    }
    return changed;
}

std::string sanitised(const string_t& text, bool dots)
{
    std::string out = string_copy_bytes(text);
    sanitise(&out[0], out.size(), dots);
    return out;
}

// "" and "." name the folder itself: joined to it they give a record of the
// folder, and a later name replacement would land in its parent.
bool names_a_file(const std::string& name)
{
    return !name.empty() && name != ".";
}

std::string dirname_text(const fs::path& path)
{
    std::string text = path_normalise(path);
    strip_trailing_dot(text);
    return text;
}

// Fills every part from a full path already in normal form. The record is
// only touched when every part could be stored.
bool filename_assign(filename_t& filename, const std::string& full)
{
    if (full.empty())
    {
        filename_clear(filename);
        return false;
    }
    fs::path path(full);
    std::string dir = path.parent_path().string();
    strip_trailing_dot(dir);
    filename_t built;
    filename_initialise(built);
    bool ok = set_text(built.path, full) && set_text(built.dir.path, dir) &&
              set_text(built.name, path.filename().string()) && set_text(built.stem, path.stem().string()) &&
              set_text(built.extension, path.extension().string());
    if (ok)
        filename_move(built, filename);
    filename_release(built);
    return ok;
}

// The record from a path already normalised; empty when the path is.
bool filename_set_normal(filename_t& filename, const std::string& full)
{
    // A bare extension such as ".jpg" names no file of its own.
    if (full.empty() || fs::path(full).stem().empty())
    {
        filename_clear(filename);
        return false;
    }
    return filename_assign(filename, full);
}

bool dirname_assign(dirname_t& dirname, const std::string& text)
{
    if (text.empty())
    {
        dirname_clear(dirname);
        return false;
    }
    return set_text(dirname.path, text);
}
} // namespace

namespace
{
// One pass of the normal form: the longest existing leading part canonical,
// the rest lexically normalised.
std::string normalise_once(std::string text)
{
    boost::system::error_code error;
    fs::path canonical;
    try
    {
        canonical = fs::weakly_canonical(fs::path(text), error);
    }
    catch (const std::exception&)
    {
        return std::string();
    }
    if (error)
        return std::string();
    text = canonical.string();
    backslashes_to_slashes(text); // a resolved link may hold them too
    return text;
}

bool has_parent_component(const std::string& text)
{
    for (size_t at = 0; at <= text.size();)
    {
        size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        if (end - at == 2 && text[at] == '.' && text[at + 1] == '.')
            return true;
        at = end + 1;
    }
    return false;
}
} // namespace

std::string path_lexical(const std::string& path)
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

std::string path_resolve(const string_t& text)
{
    // The links the system follows on one path before it calls it a loop.
    const int MAX_LINKS = 40;
    const std::string path = string_copy_bytes(text);
    if (path.empty() || path[0] != '/')
        return std::string();
    // The parts still to walk, the next one last; a link's target is put
    // in front of what follows it.
    std::vector<std::string> left;
    auto push_parts = [&left](const std::string& from) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= from.size();)
        {
            size_t end = from.find('/', at);
            if (end == std::string::npos)
                end = from.size();
            if (end > at)
                parts.push_back(from.substr(at, end - at));
            at = end + 1;
        }
        left.insert(left.end(), parts.rbegin(), parts.rend());
    };
    push_parts(path);
    std::string place; // "" is the root
    bool there = true; // whether the place reached so far is there
    int links = 0;
    while (!left.empty())
    {
        const std::string part = left.back();
        left.pop_back();
        if (part == ".")
            continue;
        struct stat info;
        if (part == "..")
        {
            const size_t slash = place.rfind('/');
            place = slash == std::string::npos ? std::string() : place.substr(0, slash);
            there = place.empty() || lstat(place.c_str(), &info) == 0;
            continue;
        }
        const std::string next = place + "/" + part;
        const bool found = there && lstat(next.c_str(), &info) == 0;
        if (!found || !S_ISLNK(info.st_mode))
        {
            there = found;
            place = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(next.c_str(), target, sizeof(target));
        if (n <= 0 || static_cast<size_t>(n) >= sizeof(target) || ++links > MAX_LINKS)
            return std::string();
        const std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/')
            place.clear();
        push_parts(to);
    }
    return place.empty() ? std::string("/") : place;
}

std::string path_normalise(const fs::path& path)
{
    // Backslashes turn into separators before the path is resolved, so that
    // "a\..\..\b" cannot leave ".." components behind in the stored text.
    std::string text = path.string();
    backslashes_to_slashes(text);
    if (text.empty())
        return text;
    // A path in the private folder keeps its text: resolved, a link planted
    // there would carry it out of the private folder's rule before it is
    // judged (core_privatefolder.h). Only a text that names such a folder is
    // asked, so that finding the private folder, which takes the temporary
    // folder's normal form, never asks again.
    static thread_local bool asking = false;
    if (!asking && text[0] == '/' && text.find("/lumivane-") != std::string::npos)
    {
        asking = true;
        std::string form;
        const bool in_private = dir_in_private(string_make(text.c_str(), text.size()), &form);
        asking = false;
        if (in_private)
            return form;
    }
    std::string normal = normalise_once(text);
    // One pass judges only the part that exists: a ".." after a folder that
    // does not exist climbs back into the part that exists, which that pass
    // took as text ("missing/.." gives ".", "missing/../link" keeps the
    // link, "missing/../<300 bytes>" is never looked at). The next pass
    // would judge it, so a path stored and read again would change (the
    // working folder, the link's target, nothing at all). Passes run until
    // the text stays: the normal form is its own normal form.
    if (has_parent_component(text))
        for (int pass = 0; pass < 8 && !normal.empty() && normal != text; ++pass)
        {
            text = normal;
            normal = normalise_once(text);
        }
    return normal;
}

namespace
{
// The normal form of the folder that holds the path's last component, with
// that component joined as written: a link there names itself, not what it
// points at. A last component that is no plain name takes the whole
// normalisation.
std::string entry_normalise(const fs::path& path)
{
    std::string text = path.string();
    backslashes_to_slashes(text);
    const fs::path written(text);
    const fs::path leaf = written.filename();
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/")
        return path_normalise(written);
    const std::string folder = path_normalise(written.has_parent_path() ? written.parent_path() : fs::path("."));
    return folder.empty() ? folder : (fs::path(folder) / leaf).string();
}

// Both setters of a folder and a name, with the normalisation each wants.
bool set_joined(filename_t& filename, const string_t& directory, const string_t& name,
                std::string (*normalise)(const fs::path&))
{
    std::string leaf = sanitised(name, true);
    if (!names_a_file(leaf))
    {
        filename_clear(filename);
        return false;
    }
    fs::path joined = path_from_string(directory);
    joined /= leaf;
    return filename_assign(filename, normalise(joined));
}
} // namespace

fs::path path_from_string(const string_t& text)
{
    return fs::path(string_copy_bytes(text));
}

namespace
{
// A text that is "." names the folder itself: as a component it would be
// dropped, and what it named would land one folder up. It becomes "_", as a
// leading ".." becomes "__".
bool sanitise_outside_name(char* text, u64 length)
{
    if (length == 1 && text[0] == '.')
    {
        text[0] = '_';
        return true;
    }
    return sanitise(text, length, true);
}
} // namespace

bool filename_sanitise_name(stringbuffer_t& name)
{
    if (!name.length || !name.storage.buf)
        return false;
    return sanitise_outside_name(reinterpret_cast<char*>(name.storage.buf), name.length);
}

bool filename_sanitise_name(std::string& name)
{
    return !name.empty() && sanitise_outside_name(&name[0], name.size());
}

bool filename_sanitise_folder_name(std::string& name)
{
    bool changed = filename_sanitise_name(name);
    if (!name.empty() && name[0] == '.')
    {
        name[0] = '_';
        changed = true;
    }
    return changed;
}

// --- dirname_t ----------------------------------------------------------------------

void dirname_initialise(dirname_t& dirname)
{
    stringbuffer_initialise(dirname.path);
}

void dirname_release(dirname_t& dirname)
{
    stringbuffer_release(dirname.path);
}

void dirname_clear(dirname_t& dirname)
{
    stringbuffer_clear(dirname.path);
}

bool dirname_copy(dirname_t& target, const dirname_t& source)
{
    return stringbuffer_copy(target.path, source.path);
}

void dirname_move(dirname_t& source, dirname_t& target)
{
    stringbuffer_move(source.path, target.path);
}

bool dirname_set(dirname_t& dirname, const string_t& path)
{
    return dirname_set(dirname, path_from_string(path));
}

bool dirname_set(dirname_t& dirname, const char* path)
{
    return dirname_set(dirname, string_make(path));
}

bool dirname_set(dirname_t& dirname, const fs::path& path)
{
    return dirname_assign(dirname, dirname_text(path));
}

bool dirname_append(dirname_t& dirname, const string_t& component)
{
    return dirname_append(dirname, fs::path(sanitised(component, true)));
}

bool dirname_append(dirname_t& dirname, const char* component)
{
    return dirname_append(dirname, string_make(component));
}

bool dirname_append(dirname_t& dirname, const fs::path& component)
{
    fs::path joined(string_copy_bytes(dirname.path));
    joined /= component;
    return dirname_assign(dirname, dirname_text(joined));
}

// --- filename_t ---------------------------------------------------------------------

void filename_initialise(filename_t& filename)
{
    stringbuffer_initialise(filename.path);
    dirname_initialise(filename.dir);
    stringbuffer_initialise(filename.name);
    stringbuffer_initialise(filename.stem);
    stringbuffer_initialise(filename.extension);
}

void filename_release(filename_t& filename)
{
    stringbuffer_release(filename.path);
    dirname_release(filename.dir);
    stringbuffer_release(filename.name);
    stringbuffer_release(filename.stem);
    stringbuffer_release(filename.extension);
}

void filename_clear(filename_t& filename)
{
    stringbuffer_clear(filename.path);
    dirname_clear(filename.dir);
    stringbuffer_clear(filename.name);
    stringbuffer_clear(filename.stem);
    stringbuffer_clear(filename.extension);
}

bool filename_copy(filename_t& target, const filename_t& source)
{
    if (&target == &source)
        return true;
    filename_t built;
    filename_initialise(built);
    bool ok = stringbuffer_copy(built.path, source.path) && dirname_copy(built.dir, source.dir) &&
              stringbuffer_copy(built.name, source.name) && stringbuffer_copy(built.stem, source.stem) &&
              stringbuffer_copy(built.extension, source.extension);
    if (ok)
        filename_move(built, target);
    filename_release(built);
    return ok;
}

void filename_move(filename_t& source, filename_t& target)
{
    if (&source == &target)
        return;
    stringbuffer_move(source.path, target.path);
    dirname_move(source.dir, target.dir);
    stringbuffer_move(source.name, target.name);
    stringbuffer_move(source.stem, target.stem);
    stringbuffer_move(source.extension, target.extension);
}

bool filename_set(filename_t& filename, const string_t& path)
{
    if (!path.length)
    {
        filename_clear(filename);
        return false;
    }
    return filename_set(filename, path_from_string(path));
}

bool filename_set(filename_t& filename, const char* path)
{
    return filename_set(filename, string_make(path));
}

bool filename_set(filename_t& filename, const fs::path& path)
{
    return filename_set_normal(filename, path_normalise(path));
}

bool filename_set(filename_t& filename, const string_t& directory, const string_t& name)
{
    return set_joined(filename, directory, name, path_normalise);
}

bool filename_set_entry(filename_t& filename, const string_t& path)
{
    if (!path.length)
    {
        filename_clear(filename);
        return false;
    }
    return filename_set_normal(filename, entry_normalise(path_from_string(path)));
}

bool filename_set_entry(filename_t& filename, const string_t& directory, const string_t& name)
{
    return set_joined(filename, directory, name, entry_normalise);
}

bool filename_replace_dir(filename_t& filename, const string_t& directory)
{
    fs::path joined = path_from_string(directory);
    joined /= string_copy_bytes(filename.name);
    std::string full = path_normalise(joined);
    return !full.empty() && filename_assign(filename, full);
}

bool filename_replace_name(filename_t& filename, const string_t& name)
{
    std::string leaf = sanitised(name, true);
    if (!names_a_file(leaf))
        return false;
    fs::path joined(string_copy_bytes(filename.dir.path));
    joined /= leaf;
    std::string full = path_normalise(joined);
    return !full.empty() && filename_assign(filename, full);
}

bool filename_replace_stem(filename_t& filename, const string_t& stem)
{
    std::string leaf = sanitised(stem, true) + string_copy_bytes(filename.extension);
    if (!names_a_file(leaf))
        return false;
    fs::path joined(string_copy_bytes(filename.dir.path));
    joined /= leaf;
    std::string full = path_normalise(joined);
    return !full.empty() && filename_assign(filename, full);
}

bool filename_replace_extension(filename_t& filename, const string_t& extension)
{
    // The extension may come from a camera's file type: it must not carry a
    // separator into the path. Boost adds the dot when it is missing.
    fs::path path(string_copy_bytes(filename.path));
    path.replace_extension(fs::path(sanitised(extension, false)));
    std::string full = path_normalise(path);
    return !full.empty() && filename_assign(filename, full);
}
// --- foldercache_t -------------------------------------------------------------------

namespace
{
// Absolute, not the root, and every part a plain name: its normal form and
// a file's name joined to it give the file's normal form.
bool is_plain_folder(const std::string& folder)
{
    if (folder.size() < 2 || folder[0] != '/')
        return false;
    size_t start = 1;
    while (start <= folder.size())
    {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const size_t length = end - start;
        if (length == 0 || (length == 1 && folder[start] == '.') ||
            (length == 2 && folder[start] == '.' && folder[start + 1] == '.'))
            return false;
        start = end + 1;
    }
    return true;
}

// True while the folder behind the handle lies at `normal`: the kernel
// follows a folder's renames, and names a removed one as "(deleted)".
bool handle_is_at(int fd, const string_t& normal)
{
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof(target));
    return length > 0 && static_cast<u64>(length) == normal.length &&
           std::memcmp(target, normal.str, static_cast<size_t>(length)) == 0;
}

// The folder opened for one look (O_PATH, closed by the caller before the
// call returns): a handle kept between looks would keep its disk from being
// unmounted for as long as the program runs.
int open_folder(const std::string& folder)
{
    return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void entry_clear(foldercache_entry_t& entry)
{
    entry.valid = false;
    entry.device = 0;
    entry.inode = 0;
    stringbuffer_clear(entry.text);
    stringbuffer_clear(entry.normal);
}

// The entry for a folder of the file system now, from the handle `fd` on
// it: its identity, and its normal form when the handle's folder lies
// there. False (the entry cleared) when the folder cannot be taken the
// short way.
bool entry_fill(foldercache_entry_t& entry, const std::string& folder, int fd)
{
    entry_clear(entry);
    struct stat status;
    const std::string normal = path_normalise(fs::path(folder));
    if (fstat(fd, &status) != 0 || normal.empty() || !set_text(entry.normal, normal) ||
        !handle_is_at(fd, entry.normal) || !set_text(entry.text, folder))
    {
        entry_clear(entry);
        return false;
    }
    entry.device = static_cast<u64>(status.st_dev);
    entry.inode = static_cast<u64>(status.st_ino);
    entry.valid = true;
    return true;
}

// True while the folder behind the handle (the text opened now) is the
// entry's folder and still lies at the entry's normal form.
bool entry_holds(const foldercache_entry_t& entry, int fd)
{
    struct stat status;
    return entry.valid && fstat(fd, &status) == 0 && static_cast<u64>(status.st_dev) == entry.device &&
           static_cast<u64>(status.st_ino) == entry.inode && handle_is_at(fd, entry.normal);
}

// The entry of the folder behind the handle, checked or filled afresh; null
// when the folder cannot be taken the short way.
foldercache_entry_t* folder_entry(foldercache_t& cache, const std::string& folder, int fd)
{
    const string_t text = string_make(folder.data(), folder.size());
    for (foldercache_entry_t& entry : cache.entries)
    {
        if (!entry.valid || !string_equal(entry.text, text))
            continue;
        if (entry_holds(entry, fd) || entry_fill(entry, folder, fd))
            return &entry;
        return nullptr;
    }
    foldercache_entry_t& entry = cache.entries[cache.next % FOLDERCACHE_SIZE];
    cache.next = (cache.next + 1) % FOLDERCACHE_SIZE;
    return entry_fill(entry, folder, fd) ? &entry : nullptr;
}
} // namespace

void foldercache_initialise(foldercache_t& cache)
{
    for (foldercache_entry_t& entry : cache.entries)
    {
        stringbuffer_initialise(entry.text);
        stringbuffer_initialise(entry.normal);
        entry.valid = false;
        entry.device = 0;
        entry.inode = 0;
    }
    cache.next = 0;
}

void foldercache_release(foldercache_t& cache)
{
    for (foldercache_entry_t& entry : cache.entries)
    {
        entry_clear(entry);
        stringbuffer_release(entry.text);
        stringbuffer_release(entry.normal);
    }
    cache.next = 0;
}

std::string path_normalise(const string_t& path, foldercache_t& cache)
{
    std::string text = string_copy_bytes(path);
    backslashes_to_slashes(text);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return path_normalise(fs::path(text));
    const std::string folder = text.substr(0, slash);
    const char* name = text.c_str() + slash + 1;
    if (!names_a_file(name) || std::strcmp(name, "..") == 0 || !is_plain_folder(folder))
        return path_normalise(fs::path(text));
    const int fd = open_folder(folder);
    if (fd < 0)
        return path_normalise(fs::path(text));
    const foldercache_entry_t* entry = folder_entry(cache, folder, fd);
    // A link as the file is resolved by the normal form: the whole way. A
    // file that is not there keeps its name after the folder's normal form.
    struct stat status;
    const bool short_way =
        entry && (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISLNK(status.st_mode) : errno == ENOENT);
    close(fd);
    if (!short_way)
        return path_normalise(fs::path(text));
    std::string full(entry->normal.str, entry->normal.length);
    if (full != "/")
        full += '/';
    return full + name;
}

bool filename_set(filename_t& filename, const string_t& path, foldercache_t& cache)
{
    if (!path.length)
    {
        filename_clear(filename);
        return false;
    }
    return filename_set_normal(filename, path_normalise(path, cache));
}
} // namespace orvo
