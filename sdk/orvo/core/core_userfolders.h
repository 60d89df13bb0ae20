// This user's home folder, the one that "~" names and the default folders
// use, and the default folders themselves: where photos go, their fallback
// and the program's data (options, log), each the first step of its chain
// that this computer can make and write. The last step of every chain is a
// private folder of this user under the temporary folder. The records are
// the caller's; nothing here is cached, so a changed environment is seen.
#pragma once

#include "orvo/core/core_filename.h"
#include "orvo/core/core_privatefolder.h"

#include <string>
#include <vector>

namespace orvo
{
// The folder photos go to in a pictures folder and in the private folder.
extern const char* const USERFOLDER_PHOTOS; // "Lumivane 3"
// The fallback folder: inside the photos folder of a later step, in the
// program's data folder, or beside the photos folder in the private folder.
extern const char* const USERFOLDER_FALLBACK; // "Backup"
// The program's own folder in the data folder ($XDG_DATA_HOME and so on).
extern const char* const USERFOLDER_DATA; // "Lumivane 3"
// The data folder's name in the private folder.
extern const char* const USERFOLDER_PRIVATE_DATA; // "data"

// The home folder of this user, in normal form: $HOME when it is a full path
// to a folder this user can write in, else the home folder the user database
// names for this user under the same test; false (empty) when neither is.
// why (when given) says, for a line, why $HOME was not used as it is (and
// why the user database's home was not either); it is emptied when $HOME is.
// A home that cannot be written is no home: "/" as HOME for an ordinary
// user, or "/nonexistent" as the system's users have it, would put every
// folder made below it where nothing can be made.
bool dir_get_home(dirname_t& dirname, stringbuffer_t* why = nullptr);

// The default folders of this run. A folder that cannot be had is empty.
struct userfolders_t
{
    dirname_t home;     // dir_get_home's; empty when none
    dirname_t download; // "Lumivane 3" in the first pictures folder that can be written; empty: none can
    dirname_t fallback; // never on the download folder's path; empty: none
    dirname_t data;     // "Lumivane 3" in the first data folder that can be written; empty: none can
    // Why each is not its chain's first choice; empty when it is (or, for
    // the fallback, when there is none because there is no download folder).
    stringbuffer_t download_why;
    stringbuffer_t fallback_why;
    stringbuffer_t data_why;
    // The line said when a chain reached the private folder and found it
    // open to others: set aside (dir_get_private); empty when it was not.
    stringbuffer_t private_set_aside;
};

// The pictures folder the text of a user-dirs.dirs file names, as the shell
// that reads it would see its XDG_PICTURES_DIR (quoted with escapes, or bare
// up to a blank or a "#"), in the forms xdg-user-dirs writes ("$HOME/..."
// and "/...", left as written); the last assignment holds. False when the
// text names none.
bool userfolders_pictures_entry(const std::string& text, std::string& value);

// Every member empty. Safe to release twice and after initialise alone.
void userfolders_initialise(userfolders_t& folders);
void userfolders_release(userfolders_t& folders);

// Works out every default folder, with the one home. No folder is made but
// the private one, and only when a chain reaches it; writing is tried by
// making (and removing) a file in the folder, or in the nearest folder above
// it that exists (dir_check_writable); a step in the private folder is
// judged by its rule first (dir_judge_private_path: a link there is
// refused, never followed to try it).
// The download folder's chain: $XDG_PICTURES_DIR (a full path; set for this
// run, so it comes before the user's settings), the pictures folder of
// user-dirs.dirs ($XDG_CONFIG_HOME or the home's ".config"), "Pictures" in
// the home folder, the private folder. The fallback folder's: "Lumivane
// 3/Backup" in each later step of that chain, "Backup" in the data folder
// chosen (a folder that lasts: many systems empty the temporary folder at
// boot, and the photos the fallback rescued would go with it), and last
// "Backup" in the private folder, none of them in or above the download
// folder. The data
// folder's: $XDG_DATA_HOME (a full path), ".local/share" in the home folder,
// then "data" in the private folder; the program's "Lumivane 3" below the
// first two.
void userfolders_find(userfolders_t& folders);

// The fallback chain walked when a photo's fallback folder fails too (a
// full or read-only disk, a disk gone): every step of userfolders_find's
// fallback chain for this download folder, in order, none in or above it
// (nor in or above the place it leads to through a link), whether it can
// be written now or not (the save finds out), the private folder's
// "Backup" last, also when the private folder is refused (the save says
// why). Looked up when needed, never kept: the steps are those of the
// environment and the disks as they are now.
void userfolders_fallback_steps(const string_t& download, std::vector<std::string>& steps);
} // namespace orvo
