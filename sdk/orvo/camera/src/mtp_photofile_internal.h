// Internals of the photo-file module shared by its two sources and its tests:
// a photo's name split into folder, stem and extension with its numbered
// candidates, and how a finished temporary file is published under one of
// them. Publishing is an exclusive rename; file systems without one (FAT
// drives, some network shares) fall back to a hard link, then to an
// exclusively created placeholder that the rename replaces. Tests force each
// way to show that all of them keep concurrent savers apart.
#pragma once

#include "orvo/core/core_filename.h"

#include <string>
#include <vector>

namespace orvo
{
struct mtp_downloadtask_t;

// A photo's name made safe: the folder in normal form, and one component of
// it split into stem and extension (with its dot; the file type's when given).
struct mtp_photoname_t
{
    std::string folder;     // where the file goes: the folder given, with the sub folders
    std::string subfolders; // "2024/03/" as the name keeps them; empty for none
    std::string stem;
    std::string extension;
    // The sub folders the name asked for would take the path past the
    // system's limit: the file goes in the folder itself.
    bool folders_left_out = false;
};

// False (logged) for an empty folder. A name without a stem gets one, a name
// too long for the file system is shortened (see mtp_find_filename). With
// subfolders (mtp_photoname_subfolders) the folder is the one the sub
// folders are made in; sub folders whose path would not fit
// (mtp_photoname_path_fits) are left out, without a line: folders_left_out
// tells the caller, who says so once.
bool mtp_photoname_prepare(mtp_photoname_t& out, const string_t& folder, const string_t& file_type,
                           const string_t& name, bool subfolders = false);
// Splits a name at '/' into the sub folders it asks for ("a/b/", each
// component made safe, at most MTP_PHOTO_MAX_NAME_BYTES, with empty, "." and
// ".." components and a leading '/' removed) and its file name, left as it
// is. True when anything was removed or changed.
bool mtp_photoname_split(const std::string& name, std::string& subfolders, std::string& file);
// A sub folder's name cut to MTP_PHOTO_MAX_NAME_BYTES at a character
// boundary. True when it was cut.
bool mtp_photoname_cut_folder(std::string& component);
// A file name cut as saving cuts it: the extension (from the last dot after
// any leading dots) to MTP_PHOTO_MAX_EXTENSION_BYTES, then the stem, at a
// character boundary, so that the name with the longest counter ("_100000")
// keeps within MTP_PHOTO_MAX_NAME_BYTES. True when it was cut.
bool mtp_photoname_cut_file(std::string& file);
// Whether a file of file_bytes in those sub folders of the folder keeps its
// path within PATH_MAX (its terminating zero counted), with the longest
// counter it may be given and with the temporary file it is first written
// as (mtp_photofile_temporary_name_bytes).
bool mtp_photoname_path_fits(const std::string& folder, const std::string& subfolders, u64 file_bytes);
// The most bytes the name of a temporary file that saving writes into a
// photo folder takes. Whoever changes those names keeps this in step: a
// folder is judged by it before anything is written there.
u64 mtp_photofile_temporary_name_bytes();

// "stem.ext" for suffix 0, "stem_3.ext" for suffix 3; the path adds the folder.
std::string mtp_photoname_candidate(const mtp_photoname_t& name, i32 suffix);
std::string mtp_photoname_path(const mtp_photoname_t& name, i32 suffix);
// The first suffix from `first` whose path no regular file holds; -1 past
// MTP_MAX_UNIQUE_SUFFIX.
i32 mtp_photoname_first_free(const mtp_photoname_t& name, i32 first);
// Sets the target to the candidate's path and writes its file name into name.
bool mtp_photoname_finish(const mtp_photoname_t& name, i32 suffix, stringbuffer_t& out_name, filename_t& target);

enum mtp_publish_mode_t : u32
{
    MTP_PUBLISH_AUTO = 0,        // rename without replacing, falling back as the file system requires
    MTP_PUBLISH_LINK = 1,        // hard link, then remove the temporary name
    MTP_PUBLISH_PLACEHOLDER = 2, // exclusive empty file, then rename over it
};

// Process-wide; for tests.
void mtp_photofile_set_publish_mode(mtp_publish_mode_t mode);

// Lets go of a streamed file that was never published: removes it where it
// is still under its unfinished name (in its folder, wherever that folder
// went), closes its handles and empties the path.
void mtp_photofile_remove_partial(mtp_downloadtask_t& task);

// --- seams for tests ---------------------------------------------------------------------
// Writes of photo files (saved from memory or streamed) into this folder (in
// normal form) fail with ENOSPC once a file passes `after_bytes`, as a disk
// that fills up does. An empty folder turns the fault off. Process-wide.
void mtp_photofile_set_write_fault(const std::string& folder, u64 after_bytes);
// The steps mtp_walk_fallbacks (mtp_fallback.h) tries after the fallback
// folder, in place of the default chain's (userfolders_fallback_steps),
// which lie in this computer's home and temporary folders; null gives the
// default chain back. Process-wide: a test program whose photos must never reach the
// home of the user who runs it sets an empty list.
void mtp_photofile_set_fallback_steps(const std::vector<std::string>* steps);
// Called with each folder synced (after a new entry in it), before the sync
// returns. Null turns it off. Process-wide.
typedef void (*mtp_photofile_sync_observer_t)(const std::string& folder, void* user);
void mtp_photofile_set_sync_observer(mtp_photofile_sync_observer_t observer, void* user);
// Called after each piece of a photo saved from memory is written into its
// unfinished file (pieces of 1 MiB), with the file's path, the bytes written
// so far and the photo's size, before the next piece; it may hold the save
// there, half written. Null turns it off. Process-wide.
typedef void (*mtp_photofile_write_observer_t)(const std::string& path, u64 written, u64 total, void* user);
void mtp_photofile_set_write_observer(mtp_photofile_write_observer_t observer, void* user);
} // namespace orvo
