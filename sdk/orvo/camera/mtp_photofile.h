// Photo files: the unique file name of a downloaded photo, saving its bytes so
// that no file is ever truncated or shared (an unfinished file beside the
// target, mtp_unfinished.h, synced, then published under a name no other file
// holds), the fallback folder, the content hash and the download rate. Works
// on a download task's texts and buffer and on the file system only; keeps no
// state of its own.
// Who downloads and when is mtp_download.h / mtp_context.h.
#pragma once

#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_time.h"

#include <cstdio>

namespace orvo
{
struct mtp_downloadtask_t;

// The most numbered names ("_1", "_2", ...) tried for one photo before the
// folder counts as full.
const i32 MTP_MAX_UNIQUE_SUFFIX = 100000;
// A file name takes at most this many bytes (the usual file systems' limit).
// Longer photo names are shortened, keeping the extension (itself cut to
// MTP_PHOTO_MAX_EXTENSION_BYTES) and room for the longest counter.
const u64 MTP_PHOTO_MAX_NAME_BYTES = 255;
const u64 MTP_PHOTO_MAX_EXTENSION_BYTES = 32;
// The longest file name a photo is given, its extension counted: with the
// longest counter ("_100000") it keeps within MTP_PHOTO_MAX_NAME_BYTES.
const u64 MTP_PHOTO_MAX_FILE_BYTES = MTP_PHOTO_MAX_NAME_BYTES - 7;
// The stem given to a name that has none ("", ".jpg", ".hidden").
const char* const MTP_PHOTO_DEFAULT_STEM = "photo";

// The target of a photo: the name (sanitised so that it stays one component of
// the folder) with its extension replaced by the file type when that is not
// empty ("CR2" or ".CR2"). With unique, while a regular file holds the target
// (a folder of that name does not count), the stems "%s_%d" with 1, 2, ... are
// tried. Leading dots are dropped (no hidden photos); a name without a stem
// ("", ".jpg", ".hidden") gets MTP_PHOTO_DEFAULT_STEM and a name too long
// for the file system is shortened (both logged), so every photo has a name.
// The final file name is written back into name. False (logged), with name
// unchanged and the target empty, for an empty folder or when no free name is
// found.
//
// With subfolders, the name may ask for sub folders of the folder with '/'
// ("2024/03/LVP_1.JPG", from the filename expression): empty, "." and ".."
// components and a leading '/' are removed, each component is made safe
// and cut to MTP_PHOTO_MAX_NAME_BYTES, and sub folders that would take the
// path past PATH_MAX (with the longest counter, and the temporary file a
// save writes first) are left out, without a line: the name written back
// then has none, and the caller says so. Without it (names from cameras,
// renames, other computers) the whole name is one component, its '/'
// replaced.
bool mtp_find_filename(const string_t& folder, const string_t& file_type, bool unique, stringbuffer_t& name,
                       filename_t& target, bool subfolders = false);

// The name a photo of this file type is saved under, before the "_n" of a
// name that a file holds already: the target's file name as
// mtp_find_filename makes it, at most MTP_PHOTO_MAX_NAME_BYTES with the
// longest counter. Photos are named, judged by the filename validation and
// renamed by this name, so that the name judged is the name saved: with
// subfolders, the sub folders as kept, then the file name ("2024/LVP_1.JPG");
// with a folder too, sub folders whose path would not fit in it are left
// out, as saving there leaves them out (folders_left_out, when given, says
// whether they were). False only when out cannot take it.
bool mtp_photoname_saved(stringbuffer_t& out, const string_t& file_type, const string_t& name,
                         bool subfolders = false, const string_t& folder = empty_str,
                         bool* folders_left_out = nullptr);

// Saves bytes as a new file in the folder (created with its parents when
// missing) under the first name that no file holds, as mtp_find_filename
// counts: written to a temporary file beside it, synced, checked, and then
// published without replacing anything, so that two savers never share a name
// and a failure or crash never leaves a partial file under a photo's name. The
// name used comes back in name and target. False (logged) on any failure, with
// nothing left behind and, when why is given, the cause in words for after
// "could not be written" ("No space left on device", "it is a file, not a
// folder"), and when refused is given the folder that could not be written
// (the folder, or a sub folder of the name that could not be made). A
// caller that asks for either says the failure itself: the save's own lines
// then go at Verbose, not Error.
// With subfolders, the sub folders the name asks for are made as needed
// (see mtp_find_filename); folders_left_out, when given, says whether they
// were left out because the path would be too long.
bool mtp_save_unique(const string_t& folder, const string_t& file_type, stringbuffer_t& name, const memory_t& bytes,
                     filename_t& target, stringbuffer_t* why = nullptr, bool subfolders = false,
                     bool* folders_left_out = nullptr, stringbuffer_t* refused = nullptr);

// Moves an existing file (a saved photo) to the first free name in the folder
// as mtp_find_filename counts, published as saves are, without replacing any
// file: a photo saved under that name at the same moment is never
// overwritten. A name that is the file's own already leaves it in place. The
// name used comes back in name and target. False (logged) on any failure,
// with the file left where it was. folders_left_out as for mtp_save_unique.
bool mtp_move_unique(const string_t& source, const string_t& folder, const string_t& file_type,
                     stringbuffer_t& name, filename_t& target, bool subfolders = false,
                     bool* folders_left_out = nullptr);

// Saves the task's bytes in its download folder, else in its fallback folder;
// on success the task's target, photo name (with any "_n" suffix) and hash are
// set. A task whose download streamed into a file has that file published
// under its unique name instead (no hash): found by its handle, in the
// download folder as it stands now (its folder may have been renamed,
// removed or replaced meanwhile), else in the fallback folder; its
// unfinished name is gone afterwards wherever its folder went. A task with a
// saved copy whose bytes are those of that file takes that file and writes
// nothing. True when one save succeeded. Whenever the download folder
// refused the photo, the task's fallback_cause says why and its
// refused_folder which folder; its folders_left_out whether the name's sub
// folders were left out. The download folder's failure is not logged above
// Verbose: the camera layer says it with the fallback in one line.
bool mtp_save_photo(mtp_downloadtask_t& task);

// For a download that streams into its file: marks the task written to file
// and opens a new temporary file beside the unique target in the download
// folder, else in the fallback folder (the target is set, and the task holds
// the file's and its folder's handles). The caller writes and closes the
// stream; mtp_save_photo publishes it, and a task destroyed before that
// removes it. Null (logged, file_failed set) when neither folder can be
// written. A write or close that fails (a full disk) sets the task's
// file_write_failed and file_failed; with file_fallback set the fallback
// folder is used from the start, and it is set when the file goes there.
// Either way into the fallback folder, the task's fallback_cause says why.
FILE* mtp_fopen_photo(mtp_downloadtask_t& task);

// The content hash of the bytes (32 hex digits) into hash, timed and logged
// under the photo's name. False (logged) with an empty hash on failure.
bool mtp_compute_hash(stringbuffer_t& hash, const string_t& name, const memory_t& bytes);
// The same over a whole file's contents.
bool mtp_compute_hash(stringbuffer_t& hash, const string_t& name, const filename_t& file);

// MB/s (MiB per second) of a transfer of num_bytes that took elapsed.ticks
// microseconds; logged. A transfer too quick to measure counts as 1 µs.
float mtp_compute_download_rate(const timer_t& elapsed, u64 num_bytes);
} // namespace orvo
