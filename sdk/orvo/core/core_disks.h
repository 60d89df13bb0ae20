// The disks' memory: for each folder photos went to, the mount point of the
// file system it lay on then, so that a folder whose disk has gone (its bare
// mount point left on the disk above) takes nothing. Process-wide, for the
// run, within a bound; the callers say what a refusal means for them.
#pragma once

#include "orvo/core/core_string.h"

#include <string>

namespace orvo
{
// Whether the folder's disk is the one photos last found there. mount gets
// the mount point it lies on now, for disks_took after the save; false when
// the mount point it lay under is above it no more, with known the mount
// point it had.
bool disks_judge(const std::string& folder, std::string& mount, std::string& known);
// A photo was saved in the folder, on the file system mounted at mount.
void disks_took(const std::string& folder, const std::string& mount);
// A folder chosen anew (or chosen no more): the disk it lay on when photos
// last went there is forgotten, and the next photo saved there is on its
// disk as it is then.
void disks_forget(const string_t& folder);
} // namespace orvo
