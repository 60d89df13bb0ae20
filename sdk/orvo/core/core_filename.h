// Path records kept in one normal form: dirname_t (a folder) and filename_t
// (a path split into full path, folder, name, stem and extension). Every
// setter stores the weakly canonical path with '/' separators, so two records
// of the same place compare equal as text. Each record owns its buffers.
// Names taken as text are single components: a name never climbs out of the
// folder it is joined to. File-system queries and I/O live in core_file.h.
#pragma once

#include "orvo/core/core_string.h"
#include "orvo/core/core_vector.h"

#include <boost/filesystem/path.hpp>

#include <cstring>

namespace orvo
{
// A folder: "/a/b" (no trailing separator, no trailing "."); empty means none.
struct dirname_t
{
    stringbuffer_t path;
};

// A path and its four parts, all derived from `path`. An empty path means
// every part is empty.
struct filename_t
{
    stringbuffer_t path;      // full path in normal form
    dirname_t dir;            // the full path's parent
    stringbuffer_t name;      // last component with its extension: "LVP_0001.JPG"
    stringbuffer_t stem;      // name without the extension: "LVP_0001"
    stringbuffer_t extension; // with its dot: ".JPG"; empty when there is none
};

// --- normal form --------------------------------------------------------------
// The normal form of a path as text: backslashes become '/', the longest
// existing leading part is made canonical (absolute, links resolved) and the
// rest lexically normalised. A ".." after a part that does not exist leads
// back to where parts do exist, which is judged alike ("missing/.." is the
// working folder, "missing/../link" the link's target): the normal form of
// a normal form is itself. A path none of whose parts exists stays relative.
// A full path in the private folder (dir_in_private, core_privatefolder.h) is
// the one exception: its text with "." and ".." taken as written and no
// link resolved, so that a link planted there is judged, not followed.
// Empty when the path is empty or the file system reports an error.
std::string path_normalise(const boost::filesystem::path& path);
// The text up to its first zero byte as a Boost path.
boost::filesystem::path path_from_string(const string_t& text);
// The text of a full path with "." and empty parts dropped and ".." taken
// back a part, without a look at the file system: a link in it stays as
// written ("/" for the root, and for a text that does not start with '/').
std::string path_lexical(const std::string& path);
// Where the full path leads now: every link on its way followed, one whose
// target is not there too (to where it points), ".." taken back from where
// the path has led, and the rest, which is not there, as written. Empty
// for a path that is not a full path, and for one that passes more links
// than the system follows (a loop). One look at each part of the path.
std::string path_resolve(const string_t& path);

// Makes text that came from outside (a camera's object name, a barcode, a
// script, another computer) safe to use as one path component: every '/' and
// '\\' becomes '_', a leading ".." becomes "__" and a text that is "." becomes
// "_" (both would name a folder, not a piece of a name). True when anything
// was replaced. Never changes the length, so it cannot fail.
bool filename_sanitise_name(stringbuffer_t& name);
bool filename_sanitise_name(std::string& name);
// The same for a sub folder that a photo's name asks for, where a leading
// '.' becomes '_' too: a camera named ".hidden" or a barcode never makes a
// hidden folder of photos (a file name drops its leading dots instead).
bool filename_sanitise_folder_name(std::string& name);

// --- dirname_t ------------------------------------------------------------------
void dirname_initialise(dirname_t& dirname);
void dirname_release(dirname_t& dirname);
void dirname_clear(dirname_t& dirname);
bool dirname_copy(dirname_t& target, const dirname_t& source);
void dirname_move(dirname_t& source, dirname_t& target);

// The dirname becomes the normal form of the path, without a trailing "/.".
// False when the result is empty (or cannot be stored).
bool dirname_set(dirname_t& dirname, const string_t& path);
bool dirname_set(dirname_t& dirname, const char* path);
bool dirname_set(dirname_t& dirname, const boost::filesystem::path& path);
// Joins one component (its '/' and '\\' and a leading ".." replaced) and
// normalises. The Boost form joins a path the program built itself as is.
bool dirname_append(dirname_t& dirname, const string_t& component);
bool dirname_append(dirname_t& dirname, const char* component);
bool dirname_append(dirname_t& dirname, const boost::filesystem::path& component);

// --- filename_t -----------------------------------------------------------------
void filename_initialise(filename_t& filename);
void filename_release(filename_t& filename);
void filename_clear(filename_t& filename);
bool filename_copy(filename_t& target, const filename_t& source);
void filename_move(filename_t& source, filename_t& target);

// The record becomes the normal form of the path and its parts. A path whose
// normal form is empty, or whose stem is empty (".jpg"), leaves the record
// empty and returns false.
bool filename_set(filename_t& filename, const string_t& path);
bool filename_set(filename_t& filename, const char* path);
bool filename_set(filename_t& filename, const boost::filesystem::path& path);
// The folder joined with one name, which is sanitised first so that it stays
// inside the folder. The stem is not tested: ".jpg" gives an empty stem.
// False (the record emptied) for the names "" and ".", which would name the
// folder itself, and when the result is empty or cannot be stored.
bool filename_set(filename_t& filename, const string_t& directory, const string_t& name);

// As the two above, for a path that names an entry of its folder itself:
// the folder is made normal and the last component kept as written, so that
// a link there stays the link and is not resolved to what it points at (the
// program's own data files, core_datafile.h, which must never be reached
// through a link).
bool filename_set_entry(filename_t& filename, const string_t& path);
bool filename_set_entry(filename_t& filename, const string_t& directory, const string_t& name);

// Each replacement keeps the parts it does not name; the new name, stem and
// extension are sanitised like a name. On failure the record is unchanged;
// a name (or stem and extension) of "" or "." fails.
bool filename_replace_dir(filename_t& filename, const string_t& directory);
bool filename_replace_name(filename_t& filename, const string_t& name);
// The new stem with the present extension, whose letter case is kept.
bool filename_replace_stem(filename_t& filename, const string_t& stem);
// "CR2" and ".CR2" give the same result; an empty text removes the extension.
bool filename_replace_extension(filename_t& filename, const string_t& extension);

// --- foldercache_t -----------------------------------------------------------
// The normal forms of a few folders, kept by the folder's text, so that a
// file's path in one of them is normalised with one look at the file rather
// than a walk over every part of the path. Every use checks that the text
// still names the folder it named and that this folder still lies at its
// normal form (a folder renamed, replaced or reached through a re-pointed
// link is normalised afresh). What the short way cannot settle exactly (a
// link as the file, a folder that is missing, a relative path, "." or ".."
// or an empty part in the text) takes the whole normalisation. It keeps
// texts and the folders' device and inode numbers only: a folder is opened
// for the one look and closed before the call returns, so that no handle
// keeps a disk that took photos from being unmounted. It belongs to one
// thread; its FOLDERCACHE_SIZE entries are taken over in turn, and let go
// by foldercache_release. A zeroed record is empty.
const int FOLDERCACHE_SIZE = 4;

struct foldercache_entry_t
{
    stringbuffer_t text;   // the folder as the callers write it
    stringbuffer_t normal; // its normal form
    bool valid;            // the entry names a folder
    u64 device;            // the folder's identity when the entry was filled
    u64 inode;
};

struct foldercache_t
{
    foldercache_entry_t entries[FOLDERCACHE_SIZE];
    u32 next; // the entry a new folder takes
};

void foldercache_initialise(foldercache_t& cache);
// Frees the texts; safe twice and on a zeroed record.
void foldercache_release(foldercache_t& cache);
// The same text as path_normalise(path_from_string(path)).
std::string path_normalise(const string_t& path, foldercache_t& cache);
// As filename_set(filename, path), normalising through the cache.
bool filename_set(filename_t& filename, const string_t& path, foldercache_t& cache);

// Sorted vectors of file names keep the byte (strcmp) order of full paths.
template <>
struct container_traits<filename_t>
{
    typedef const char* key_type;
    static key_type key(const filename_t& element) { return element.path.str; }
    static int compare(key_type a, key_type b) { return std::strcmp(a, b); }
};
} // namespace orvo
