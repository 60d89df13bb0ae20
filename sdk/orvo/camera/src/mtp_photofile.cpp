// Photo file names (the unique target of a photo in a folder), the content hash
// of a photo and the download rate. Names come from the camera and from the
// user's filename expression: they are sanitised into one component of the
// folder before any path is built, so a photo never lands outside its folder.
// Saving lives in mtp_photofile_save.cpp.
#include "orvo/camera/mtp_photofile.h"

#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_hash.h"
#include "orvo/core/core_log.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace orvo
{
namespace
{
// The longest prefix of text, at most `limit` bytes, that ends on a whole
// UTF-8 sequence.
u64 utf8_cut(const std::string& text, u64 limit)
{
    if (text.size() <= limit)
        return text.size();
    u64 n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Bytes of the longest counter a candidate may carry: "_" and the digits.
u64 counter_bytes()
{
    return 1 + std::to_string(MTP_MAX_UNIQUE_SUFFIX).size();
}
// The header's file name limit counts the same counter: "_" and six digits.
static_assert(MTP_MAX_UNIQUE_SUFFIX == 100000 && MTP_PHOTO_MAX_FILE_BYTES == MTP_PHOTO_MAX_NAME_BYTES - 1 - 6,
              "MTP_PHOTO_MAX_FILE_BYTES leaves room for the longest counter");

// The most bytes a stem may take beside its extension: the name with the
// longest counter keeps within the file system's limit.
u64 stem_room(u64 extension_bytes)
{
    return MTP_PHOTO_MAX_NAME_BYTES - counter_bytes() - extension_bytes;
}

// Splits a sanitised component into stem and extension. Leading dots would
// hide the file: they are dropped, and what follows the last dot of such a
// name is its extension (".jpg" is an extension without a stem, ".hidden" too).
void split_name(const std::string& component, std::string& stem, std::string& extension)
{
    size_t lead = component.find_first_not_of('.');
    if (lead == std::string::npos)
    {
        stem.clear();
        extension.clear();
        return;
    }
    std::string rest = component.substr(lead);
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos)
    {
        stem = lead ? std::string() : rest;
        extension = lead ? "." + rest : std::string();
        return;
    }
    stem = rest.substr(0, dot);
    extension = rest.substr(dot);
}

double elapsed_ms(const timer_t& timer)
{
    return static_cast<double>(timer_elapsed(timer)) / 1000.0;
}
} // namespace

namespace
{
// The name's stem and extension as the photo's file takes them: one
// component of the folder (no separator, no leading "..", not "."), the
// file type's extension when given, a stem for a name without one ("",
// ".jpg", ".hidden"), and a name longer than the file system takes
// shortened, keeping its extension and room for the counter ("_100000").
// Logs what it changed beyond the component.
void name_parts(const string_t& file_type, const string_t& name, std::string& stem, std::string& extension)
{
    const std::string name_text = string_copy_bytes(name);
    std::string component = name_text;
    filename_sanitise_name(component);
    split_name(component, stem, extension);
    std::string type = string_copy_bytes(file_type);
    if (!type.empty())
    {
        filename_sanitise_name(type);
        extension = type[0] == '.' ? type : "." + type;
    }
    if (stem.empty())
    {
        stem = MTP_PHOTO_DEFAULT_STEM;
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo name without a stem: \"%s\" saved as %s%s",
                   name_text.c_str(), stem.c_str(), extension.c_str());
    }
    if (extension.size() > MTP_PHOTO_MAX_EXTENSION_BYTES)
        extension.resize(utf8_cut(extension, MTP_PHOTO_MAX_EXTENSION_BYTES));
    const u64 room = stem_room(extension.size());
    if (stem.size() > room)
    {
        stem.resize(utf8_cut(stem, room));
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Photo name too long for the file system, shortened to: %s%s",
                   stem.c_str(), extension.c_str());
    }
}
} // namespace

bool mtp_photoname_split(const std::string& name, std::string& subfolders, std::string& file)
{
    subfolders.clear();
    const size_t last = name.rfind('/');
    file = last == std::string::npos ? name : name.substr(last + 1);
    if (last == std::string::npos)
        return false;
    bool changed = false;
    size_t at = 0;
    while (at <= last)
    {
        const size_t end = name.find('/', at);
        std::string component = name.substr(at, end - at);
        at = end + 1;
        // "" (a leading '/' or "//") and "." name the folder itself, ".."
        // its parent: a name never leaves the folder it is saved in.
        if (component.empty() || component == "." || component == "..")
        {
            changed = true;
            continue;
        }
        changed = filename_sanitise_folder_name(component) || changed;
        changed = mtp_photoname_cut_folder(component) || changed;
        subfolders += component;
        subfolders += '/';
    }
    return changed;
}

bool mtp_photoname_cut_folder(std::string& component)
{
    if (component.size() <= MTP_PHOTO_MAX_NAME_BYTES)
        return false;
    component.resize(utf8_cut(component, MTP_PHOTO_MAX_NAME_BYTES));
    return true;
}

bool mtp_photoname_cut_file(std::string& file)
{
    // Split as name_parts splits: after any leading dots, the extension
    // from the last dot.
    const size_t lead = file.find_first_not_of('.');
    if (lead == std::string::npos)
        return false;
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot < lead)
        dot = file.size();
    std::string extension = file.substr(dot);
    std::string stem = file.substr(0, dot);
    bool cut = false;
    if (extension.size() > MTP_PHOTO_MAX_EXTENSION_BYTES)
    {
        extension.resize(utf8_cut(extension, MTP_PHOTO_MAX_EXTENSION_BYTES));
        cut = true;
    }
    const u64 room = stem_room(extension.size());
    if (stem.size() > room)
    {
        stem.resize(utf8_cut(stem, room));
        cut = true;
    }
    if (cut)
        file = stem + extension;
    return cut;
}

bool mtp_photoname_path_fits(const std::string& folder, const std::string& subfolders, u64 file_bytes)
{
    // Every name the leaf folder is given: the photo's with the longest
    // counter, and the temporary file it is written to first.
    const u64 leaf = std::max<u64>(file_bytes + counter_bytes(), mtp_photofile_temporary_name_bytes());
    const u64 separator = !folder.empty() && folder.back() == '/' ? 0 : 1;
    // PATH_MAX counts the terminating zero.
    return folder.size() + separator + subfolders.size() + leaf < PATH_MAX;
}

bool mtp_photoname_prepare(mtp_photoname_t& out, const string_t& folder, const string_t& file_type,
                           const string_t& name, bool subfolders)
{
    std::string folder_text = string_copy_bytes(folder);
    dirname_t dir;
    dirname_initialise(dir);
    // An empty folder would turn the photo's path into one relative to the
    // working folder (or, joined as text, into one at the root): refuse it.
    bool ok = !folder_text.empty() && dirname_set(dir, string_make(folder_text.c_str()));
    if (ok)
        out.folder.assign(dir.path.str, dir.path.length);
    dirname_release(dir);
    if (!ok)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to find file name for photo: %s - no folder",
                   string_copy_bytes(name).c_str());
        return false;
    }
    out.subfolders.clear();
    out.folders_left_out = false;
    if (!subfolders)
    {
        name_parts(file_type, name, out.stem, out.extension);
        return true;
    }
    std::string file;
    mtp_photoname_split(string_copy_bytes(name), out.subfolders, file);
    name_parts(file_type, string_make(file.c_str(), file.size()), out.stem, out.extension);
    // The whole path within the system's limit, with every name the leaf
    // folder is given: else the photo is saved in the folder itself rather
    // than not at all (the caller says so).
    if (!out.subfolders.empty() &&
        !mtp_photoname_path_fits(out.folder, out.subfolders, out.stem.size() + out.extension.size()))
    {
        out.subfolders.clear();
        out.folders_left_out = true;
    }
    if (!out.subfolders.empty())
    {
        if (out.folder.back() != '/')
            out.folder += '/';
        out.folder += out.subfolders;
        out.folder.pop_back();
    }
    return true;
}

bool mtp_photoname_saved(stringbuffer_t& out, const string_t& file_type, const string_t& name, bool subfolders,
                         const string_t& folder, bool* folders_left_out)
{
    std::string folders;
    std::string file = string_copy_bytes(name);
    if (subfolders)
        mtp_photoname_split(std::string(file), folders, file);
    std::string stem;
    std::string extension;
    name_parts(file_type, string_make(file.c_str(), file.size()), stem, extension);
    // Judged on the folder's normal form, as the save judges it: a folder
    // given through a link is saved where the link leads.
    std::string folder_text;
    if (!folders.empty() && folder.length)
    {
        dirname_t normal;
        dirname_initialise(normal);
        folder_text = dirname_set(normal, folder) ? string_copy_bytes(normal.path) : string_copy_bytes(folder);
        dirname_release(normal);
    }
    const bool left_out = !folders.empty() && !folder_text.empty() &&
                          !mtp_photoname_path_fits(folder_text, folders, stem.size() + extension.size());
    if (left_out)
        folders.clear();
    if (folders_left_out)
        *folders_left_out = left_out;
    folders += stem + extension;
    return stringbuffer_set(out, string_make(folders.c_str(), folders.size()));
}

std::string mtp_photoname_candidate(const mtp_photoname_t& name, i32 suffix)
{
    std::string file = name.stem;
    if (suffix > 0)
        file += "_" + std::to_string(suffix);
    return file + name.extension;
}

std::string mtp_photoname_path(const mtp_photoname_t& name, i32 suffix)
{
    std::string path = name.folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + mtp_photoname_candidate(name, suffix);
}

i32 mtp_photoname_first_free(const mtp_photoname_t& name, i32 first)
{
    // A folder of the same name does not count: only a regular file holds a
    // name. The exclusive publishing settles any race this check leaves open.
    for (i32 suffix = first < 0 ? 0 : first; suffix <= MTP_MAX_UNIQUE_SUFFIX; ++suffix)
    {
        std::string path = mtp_photoname_path(name, suffix);
        if (!file_exists(string_make(path.c_str(), path.size())))
            return suffix;
    }
    return -1;
}

bool mtp_photoname_finish(const mtp_photoname_t& name, i32 suffix, stringbuffer_t& out_name, filename_t& target)
{
    std::string path = mtp_photoname_path(name, suffix);
    // The photo's name keeps the sub folders it was saved in.
    std::string file = name.subfolders + mtp_photoname_candidate(name, suffix);
    filename_t built;
    filename_initialise(built);
    bool ok = filename_set(built, string_make(path.c_str(), path.size())) &&
              stringbuffer_set(out_name, string_make(file.c_str(), file.size()));
    if (ok)
        filename_move(built, target);
    else
        filename_clear(target);
    filename_release(built);
    return ok;
}

bool mtp_find_filename(const string_t& folder, const string_t& file_type, bool unique, stringbuffer_t& name,
                       filename_t& target, bool subfolders)
{
    mtp_photoname_t parts;
    if (!mtp_photoname_prepare(parts, folder, file_type, name, subfolders))
    {
        filename_clear(target);
        return false;
    }
    i32 suffix = unique ? mtp_photoname_first_free(parts, 0) : 0;
    if (suffix < 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to find file name for photo: %s - folder full: %s",
                   string_copy_bytes(name).c_str(), parts.folder.c_str());
        filename_clear(target);
        return false;
    }
    std::string wanted = string_copy_bytes(name);
    if (!mtp_photoname_finish(parts, suffix, name, target))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to find file name for photo: %s", wanted.c_str());
        stringbuffer_set(name, string_make(wanted.c_str(), wanted.size()));
        return false;
    }
    return true;
}

bool mtp_compute_hash(stringbuffer_t& hash, const string_t& name, const memory_t& bytes)
{
    timer_t timer;
    timer_start(timer);
    bool ok = compute_hash(hash, bytes.data, bytes.num_bytes) && hash.length != 0;
    if (!ok)
    {
        stringbuffer_set(hash, empty_str);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to compute hash for photo: %.*s",
                   static_cast<int>(name.length), name.str);
        return false;
    }
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "Computed hash in %.2f ms for photo: %.*s - %s", elapsed_ms(timer),
               static_cast<int>(name.length), name.str, hash.str);
    return true;
}

bool mtp_compute_hash(stringbuffer_t& hash, const string_t& name, const filename_t& file)
{
    filecontents_t contents;
    filecontents_initialise(contents);
    if (!filecontents_load_silent(contents, file.path))
    {
        filecontents_release(contents);
        stringbuffer_set(hash, empty_str);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Failed to compute hash for photo: %.*s",
                   static_cast<int>(name.length), name.str);
        return false;
    }
    bool ok = mtp_compute_hash(hash, name, memorybuffer_view(contents.buffer));
    filecontents_release(contents);
    return ok;
}

float mtp_compute_download_rate(const timer_t& elapsed, u64 num_bytes)
{
    // A running timer whose ticks were never taken reads its elapsed time now.
    u64 ticks = elapsed.ticks;
    if (ticks == 0 && elapsed.start != 0)
        ticks = timer_elapsed(elapsed);
    // An in-memory transfer can finish within the clock's resolution; a rate
    // of infinity would then become the device's download rate.
    if (ticks == 0)
        ticks = 1;
    double milliseconds = static_cast<double>(ticks) / 1000.0;
    double megabytes = static_cast<double>(num_bytes) / 1048576.0;
    double rate = megabytes / (milliseconds / 1000.0);
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "Camera download performance: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
               megabytes, milliseconds, rate);
    return static_cast<float>(rate);
}
} // namespace orvo
