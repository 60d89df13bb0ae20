// The disks' memory: the mount points of the file systems this computer had
// mounted when the program looked, so that a folder whose disk has gone
// takes nothing. A disk unmounted, ejected or lazily unmounted leaves its
// bare mount point on the disk above, where root, or a user who owns the
// mount point, could write: a file written there would not be on the chosen
// disk and would hide under it once it is mounted again.
//
// A disk is known by the place it is mounted at (its mount point), not by
// what it is: any file system mounted there again (the same disk, or
// another one swapped in) is that folder's disk, and a place no file system
// is mounted at any more is a disk gone. The table of mounts is read when a
// folder's disk must be known before anything is written there (the default
// folders found, a folder chosen, the fallback chain walked), and each
// folder judged remembers the file system it lies on then. Process-wide,
// for the run, within DISKS_MEMORY_BYTES; nothing is kept open.
#pragma once

#include "orvo/core/core_string.h"

#include <string>

namespace orvo
{
// The most bytes of mount point texts remembered: thousands of mount
// points. Past it the one seen mounted longest ago is forgotten first.
const u64 DISKS_MEMORY_BYTES = 64 * 1024;

// How a refusal for a disk that has gone begins (disks_judge's why).
extern const char* const DISKS_NOT_MOUNTED; // "its disk is not mounted"

// Reads the mount table now: every file system that can hold files and is
// mounted now is remembered at its mount point (the system's own, such as
// /proc, are not).
void disks_learn();
// A folder chosen anew is judged by the disks as they are now: a mount
// point remembered at or above the place it leads to, or below it, whose
// file system is not mounted there now is forgotten, and the table is read
// (disks_learn).
void disks_choose(const string_t& folder);
// Whether the folder's disks are there: every mount point remembered at or
// above the place the folder leads to now (path_resolve, core_filename.h:
// a link moved since is followed to its new place) has a file system
// mounted on it. False, with why for after "could not be written (" ("its
// disk is not mounted: the file system that was mounted at /media/shoot is
// not there now"). The file system the place lies on now is remembered when it was
// not, so that a disk mounted since the table was read is known from the
// first folder judged on it. Nothing is logged: the caller says what a
// refusal means for it.
bool disks_judge(const string_t& folder, std::string& why);
} // namespace orvo
