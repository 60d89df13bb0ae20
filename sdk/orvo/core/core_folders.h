// The process's special folders on Linux (temporary, working, executable and
// resources folders), the rule every folder given from outside keeps, fresh
// temporary file names and the listing of a folder's files. Each call fills a
// record that the caller owns, in normal form; an unknown folder leaves it
// empty. The home and the default folders are core_userfolders.h's.
#pragma once

#include "orvo/core/core_filename.h"
#include "orvo/core/core_vector.h"

namespace orvo
{
// --- special folders (false when the folder is unknown: the record is empty) -----------
// The home folder and the default folders of photos and data are decided in
// one place, core_userfolders.h.
// Where installed programs live ("/usr/bin"): a starting point for choosing one.
bool dir_get_apps(dirname_t& dirname);
// The system's temporary folder ($TMPDIR and friends, else /tmp).
bool dir_get_temp(dirname_t& dirname);
bool dir_get_current(dirname_t& dirname);
// Changes the process-wide working folder; a failure is ignored.
void dir_set_current(const string_t& path);
// The running executable and its folder.
bool file_get_exe(filename_t& filename);
bool dir_get_exe(dirname_t& dirname);
// The application's resources: "resources" beside the executable when that
// folder exists, else "<prefix>/share/lumivane" where the prefix is the parent
// of the executable's folder (/usr for /usr/bin/lumivane).
bool dir_get_resource(dirname_t& dirname);
// Finds a resource (a file or a folder) by its name where the resources are
// looked for: "resources" beside the executable (a build tree) first, then
// "<prefix>/share/lumivane" (an installed program), then each folder of the
// null-terminated list extra_folders (may be null), such as the system's
// fonts. path gets the first entry that exists; when none does it is empty,
// the result is false and looked_in (when given) lists the folders looked in,
// in order, separated by ", ". The caller logs what a missing entry means.
bool dir_find_resource(const char* name, const char* const* extra_folders, stringbuffer_t& path,
                       stringbuffer_t* looked_in);
// The same for an executable in the given folder.
bool dir_find_resource_from(const dirname_t& exe_folder, const char* name, const char* const* extra_folders,
                            stringbuffer_t& path, stringbuffer_t* looked_in);
// A fresh name "orvo-xxxx-xxxx-xxxx-xxxx" in the temporary folder; the file
// is not created. Empty (false) when no name can be made.
bool file_get_temp(filename_t& filename);
// Called first by the program's entry point. Qt on Linux finds its plug-ins
// from its own installation (and QT_PLUGIN_PATH), so its paths are left as
// they are.
void set_qtplugin_path();

// --- folders given by the user ------------------------------------------------------------
// A folder as the user or another program writes it (the options file, an
// output preset, the options dialog, the external API) made the folder it
// stands for: blanks around it are trimmed, and a text of blanks only is no
// folder (out empty, true); "~" and "~/..." name the home folder and a path
// in it; anything else must be absolute, as a relative path would move with
// the program's working folder ("~/Photos" would become a folder named "~").
// The rest is kept as written, not made canonical, so that a folder on a disk
// not mounted today keeps its path. A folder keeps the naming rule of
// core_name.h: a line break, a tab or a direction mark in it would split the
// log's lines and the folder names shown, and no folder needs one. False,
// with out untouched and why saying what is wrong (for a message after
// "cannot be used: "), for a relative path, a text holding a zero byte, a
// control character (is_control_character) or a sequence that is not UTF-8,
// one longer than NAME_MAX_BYTES, and "~" while no home folder is known
// ("~" is the home dir_get_home decides, the one the default folders use).
// Blanks are no folder here; the roads of the download folder refuse them
// with DIR_BLANK_REFUSAL, as a photo needs a folder to go to.
// The path the system is given, after "~" is expanded, has at most
// PATH_MAX - 1 bytes (PATH_MAX counts the terminating zero) and names of at
// most NAME_MAX bytes, and has a normal form (dirname_set), also within
// PATH_MAX: what this takes, the camera layer takes.
// Every folder given from outside comes in through here: the download,
// fallback and live-view folders, from the options file, an output preset,
// the options dialog, the external API and the camera layer's SetOptions.
bool dir_take_absolute(stringbuffer_t& out, const string_t& text, stringbuffer_t& why);
// Why a blank download folder is refused: "no folder is given, and without
// one no photo is saved".
extern const char* const DIR_BLANK_REFUSAL;
// The one judge of a download folder, whichever road sets it (the options
// file and its output presets, the options dialog, the API's SetOptionsMsg,
// the camera layer's SetOptions), so that one text ends the same way on
// every road: taken as dir_take_absolute takes it, and a blank one refused
// (DIR_BLANK_REFUSAL), as a photo needs a folder. Whether files can be
// written there now is not judged: a disk may be mounted, or a folder made
// writable, later, and until then each photo is saved in the fallback
// folder. True with folder holding the path as taken; false with why and
// folder untouched.
bool dir_judge_download(stringbuffer_t& folder, const string_t& text, stringbuffer_t& why);

// --- listing -------------------------------------------------------------------------------
// Appends every entry of the folder that is not a folder (files, links to
// files, broken links, special files) as a filename_t; a sorted vector keeps
// the strcmp order of full paths. The vector owns the records it receives
// (release each, then the vector). False when the path is not a folder;
// otherwise true when the vector holds at least one record.
bool dir_find_files(vector_t<filename_t>& files, const dirname_t& directory);
// Releases every record and the vector.
void dir_release_files(vector_t<filename_t>& files);
} // namespace orvo
