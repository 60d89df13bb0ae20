// Files as wholes: queries on a path (pathinfo_t), loading a whole file into
// filecontents_t, saving a block plainly or safely (a temporary file beside
// the target, synced, then renamed over it), and delete, rename, copy and
// folder creation. Paths are UTF-8 string_t texts; nothing here keeps state.
// Listings and the special folders live in core_folders.h.
#pragma once

#include "orvo/core/core_memory.h"
#include "orvo/core/core_string.h"

#include <cstdio>

namespace orvo
{
// What a path is. A path that cannot be queried reads as missing.
struct pathinfo_t
{
    bool exists;
    bool is_directory;
    u64 size;      // bytes; 0 for folders and when it cannot be read
    u64 timestamp; // modification time, seconds since 1970; 0 when unknown
};

// What an opened file's descriptor says of it: enough to tell the file read
// from one replaced since (another device or inode) or rewritten in place
// (another size or modification time, to the nanosecond), within a second.
struct fileidentity_t
{
    u64 device;
    u64 inode;
    u64 size;                 // bytes
    u64 modified;             // modification time, seconds since 1970; 0 when unknown
    u32 modified_nanoseconds; // and the nanoseconds within that second
};

// A whole file's bytes, followed by one zero byte not counted in the length.
struct filecontents_t
{
    memorybuffer_t buffer;
    u64 timestamp; // the file's modification time when it was loaded
};

// --- queries (a link is followed) -----------------------------------------------------
void path_getinfo(const string_t& path, pathinfo_t& info);
bool file_exists(const string_t& path); // exists and is not a folder
bool dir_exists(const string_t& path);
u64 file_num_bytes(const string_t& path);
u64 file_timestamp(const string_t& path); // 0 for folders
u64 dir_timestamp(const string_t& path);  // 0 for anything but a folder
// True for anything that is not a folder and for a folder without entries;
// false for a folder that cannot be read.
bool dir_is_empty(const string_t& path);

// --- reading ----------------------------------------------------------------------------
// What file_open_regular gives instead of a descriptor.
const int FILE_OPEN_FAILED = -1;      // the open or its fstat failed: errno says why
const int FILE_OPEN_NOT_REGULAR = -2; // a folder, FIFO, device or socket (info tells a folder)
// Opens a path for reading without ever waiting on it, and keeps it only
// when the opened descriptor is a regular file. A FIFO would hold a plain
// open until a writer came, for ever; opened without blocking and checked by
// fstat on the descriptor itself, whatever was swapped into the path since
// any earlier look at it is refused at once. The descriptor returned is
// blocking again and closed on exec; the caller closes it. info describes
// what was opened (exists, is_directory, size and modification time).
int file_open_regular(const string_t& path, pathinfo_t& info);

// --- file operations --------------------------------------------------------------------
// fopen of the path; the caller closes the stream. Null on failure (errno set).
// A read-only mode ("r", "rb", with or without "e") opens through
// file_open_regular: anything but a regular file fails with EISDIR for a
// folder and EINVAL for the rest.
FILE* file_open(const string_t& path, const string_t& mode);
// Writes the block to the path ("wb", or "ab" when appending). Every write,
// the flush and the close are checked; a failure is logged with the path and
// returns false. A truncating save that fails leaves a damaged file behind:
// use file_save_safe for anything that must survive.
bool file_save(const string_t& path, const memory_t& block, bool append);
// As file_save without a log line: the cause of a failure (an errno value)
// comes back in error (0 on success), for a caller that writes a file again
// and again and says each cause once (live-view recording).
bool file_save_quiet(const string_t& path, const memory_t& block, bool append, int& error);
// Writes the block to a new temporary file in the target's folder, syncs it,
// and renames it over the target (a link is followed to the file it names).
// On any failure the temporary file is removed, the target is untouched and
// false is returned. An existing target's permission bits are kept.
bool file_save_safe(const string_t& path, const memory_t& block);
// As file_save_safe, for a file that must be its folder's own: a link at the
// path is replaced by the new file, never followed, and the permission bits
// are kept only from a regular file there.
bool file_save_safe_nofollow(const string_t& path, const memory_t& block);
// Removes a path that exists and is not a folder.
bool file_delete(const string_t& path);
// Renames a source that exists and is not a folder.
bool file_rename(const string_t& source, const string_t& target);
// Copies the source over the target through a temporary file beside it, so
// that a failed copy leaves the old target whole. The source is opened as
// file_open_regular opens it, and its permission bits are kept.
bool file_copy(const string_t& target, const string_t& source);
// Creates the folder and its missing parents. True only when a folder was
// created: false for an empty path, an existing folder and on failure.
bool dir_create(const string_t& path);
// Whether files can be made in the folder, found out by making one: the
// permission bits do not tell (root passes them, and a read-only mount or a
// full quota stops everyone). Where the folder exists a file is created in it
// and removed again; where it does not, the same is done in the nearest
// folder above it that exists, in which it would be created. No folder is
// made and nothing is left behind. False, with why saying what stops it, in
// words for after "could not be written": "it is a file, not a folder",
// "<part> is a file, not a folder" for a part above it, or the system's own
// ("Read-only file system", "Permission denied").
bool dir_check_writable(const string_t& path, stringbuffer_t& why);
// The reason no folder can be made at the path when the path, or a part of
// it above, is something other than a folder, in the words above. False when
// every part of it that exists is a folder.
bool dir_explain_not_folder(const string_t& path, stringbuffer_t& why);

// --- filecontents_t -------------------------------------------------------------------------
void filecontents_initialise(filecontents_t& contents);
void filecontents_release(filecontents_t& contents);
bool filecontents_copy(filecontents_t& target, const filecontents_t& source);
void filecontents_move(filecontents_t& source, filecontents_t& target);
// The whole file, read through file_open_regular (size and modification time
// are those of the file opened). Fails for a missing path, a folder, anything
// else that is not a regular file, an empty file, an open failure and a short
// read; the first form logs the cause and the path.
bool filecontents_load(filecontents_t& contents, const string_t& path);
bool filecontents_load_silent(filecontents_t& contents, const string_t& path);
// filecontents_load in two steps, for a caller that must know what it opened
// before it reads (a cache keyed on the file itself). filecontents_open opens
// the path as file_open_regular does and gives the descriptor and its
// identity, or -1 with the cause logged as filecontents_load logs it.
// filecontents_read then reads the whole file through that descriptor at the
// size the open found, closes it, and fails and logs as filecontents_load
// does. A caller that does not read closes the descriptor itself.
int filecontents_open(const string_t& path, fileidentity_t& identity);
bool filecontents_read(filecontents_t& contents, int fd, const fileidentity_t& identity, const string_t& path);
// As filecontents_load, for a file that must be its folder's own: a link at
// the path is refused (never followed), and so is a file of more than
// max_bytes, before any of it is read. The cause is logged with the path.
bool filecontents_load_nofollow(filecontents_t& contents, const string_t& path, u64 max_bytes);
} // namespace orvo
