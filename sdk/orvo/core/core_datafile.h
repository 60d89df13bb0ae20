// The program's own data files: JSON texts that only this program writes
// (the options, the camera presets, the camera and node database). Their
// path is theirs alone: loading takes nothing but a regular file of bounded
// size there, never following a link; a link, a folder, a FIFO, a device, a
// socket, an oversized or unreadable file is set aside under the path plus
// ".bad" by renaming that entry itself, so that the save writes a regular
// file in its place and whatever was there survives. Saving replaces the
// entry at the path through a temporary file and never follows a link.
// Members are read by kind: one of another JSON type is logged by its place
// in the file and ignored, so the caller keeps what it had. A record handed
// here must name the entry itself (filename_set_entry): filename_set would
// already have resolved a link at the path to what it points at. Log lines name a
// file by a label ("Options file") and its path; of a file that did not
// load they give the size and a short prefix, never the text. Nothing here
// keeps state.
#pragma once

#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_json_writer.h"

namespace orvo
{
// Larger files are set aside unread: these files hold kilobytes, and a
// file of many megabytes is not one the program wrote.
const u64 DATAFILE_SIZE_LIMIT = u64(4) << 20;
// What a set-aside entry's name gets after the path.
extern const char* const DATAFILE_BAD_SUFFIX; // ".bad"
// Bytes of a refused file's beginning that its log line shows.
const u64 DATAFILE_PREFIX_BYTES = 32;

enum datafileload_t
{
    DATAFILE_LOADED = 0,  // the contents hold the file's bytes
    DATAFILE_MISSING = 1, // nothing at the path (a first start); nothing logged
    DATAFILE_REFUSED = 2, // something else there, an empty path or a failed read: logged, set aside when in the way
};

// The kinds of value a member may be asked for.
enum datafilekind_t
{
    DATAFILE_TEXT = 0,
    DATAFILE_FLAG = 1, // the literals true and false
    DATAFILE_NUMBER = 2,
    DATAFILE_OBJECT = 3,
    DATAFILE_LIST = 4,
};

// Writes a document into the writer, which is open on a text in memory.
typedef bool (*datafile_write_t)(json_writer_t& writer, void* user);

// --- loading and saving -------------------------------------------------------------------
// Loads the file at the path into contents (emptied first). A regular file
// of 1 to DATAFILE_SIZE_LIMIT bytes loads; an empty one is refused and left
// where it is; anything else at the path is logged ("Options file is a
// symbolic link, not a file of its own: <path>") and set aside.
datafileload_t datafile_load(filecontents_t& contents, const filename_t& file, const char* label);
// For a file that loaded but is not what it should be: logs one line at
// Warning "<label> could not be read as <what> (<size> bytes, beginning
// "<prefix>"): <path>, <why>", then sets it aside. Why says where and what
// is wrong (json_error_text's clause, or "its root is not an object").
void datafile_refuse(const filename_t& file, const filecontents_t& contents, const char* label, const char* what,
                     const char* why);
// The same for the reader that refused the file's text.
void datafile_refuse_json(const filename_t& file, const filecontents_t& contents, const char* label,
                          const char* what, const json_reader_t& reader);
// Renames the entry at the path, whatever it is (a link itself, not what it
// names), to the path plus ".bad", replacing an older file of that name.
// Logs "<label> kept as: <name>" at Warning, or the failure at Error.
bool datafile_set_aside(const filename_t& file, const char* label);
// The same without a word, for the log's own files, which are moved before
// the log can be written: aside gets the new name; false with errno set.
bool datafile_move_aside(const filename_t& file, stringbuffer_t& aside);
// What stands at the path when it is there but is not a regular file ("a
// symbolic link", "a folder", "a FIFO", "a socket", "a device"); null for a
// regular file and for nothing. Nothing is logged.
const char* datafile_foreign_entry(const filename_t& file);
// Whether the file may be read or written: one in the private folder keeps
// its rule at every use (dir_judge_private_file, core_privatefolder.h), so
// that a link planted on its way, or the private folder replaced during a
// run, never carries a load or a save elsewhere. A refusal is logged at
// Error ("<label> not read or written, the private folder's rule refuses
// it (<why>): <path>"). And a file whose folder's disk has gone
// (disks_judge, core_disks.h) is refused too ("<label> not read or
// written, its disk is not mounted: ...: <path>"): what stands there is on
// the disk above the bare mount point. datafile_load and datafile_save ask
// first, and refuse (nothing set aside) when it says no.
bool datafile_may_use(const filename_t& file, const char* label);
// Saves the block at the path: an entry there that is not a regular file is
// set aside first, then the block replaces the entry through a temporary
// file beside it (file_save_safe_nofollow), creating the folder when it is
// missing. False (logged) when the file could not be replaced; it is then
// as it was.
bool datafile_save(const filename_t& file, const memory_t& block, const char* label);
// The document the callback writes, saved by datafile_save only when every
// step of the writing succeeded and the text is one that datafile_load
// takes (at most DATAFILE_SIZE_LIMIT bytes; a larger one is logged and the
// file keeps what it held), so that what is saved always loads again.
bool datafile_save_json(const filename_t& file, const char* label, datafile_write_t write, void* user);

// --- members by kind ------------------------------------------------------------------------
// True when the value is of the kind. A null value (absent) is false without
// a word; a value of another type is logged at Warning as
// "<label>: "<place>" is a number, not text: ignored".
bool datafile_value_is(const json_value_t* value, datafilekind_t kind, const char* label, const char* place);
// The object's member of that name when it is present and of the kind, else
// null (logged as above when present with another type); its place in the
// file is the prefix (such as "presets[2]." or "") plus the name.
const json_value_t* datafile_member(const json_object_t* object, const char* name, datafilekind_t kind,
                                    const char* label, const char* prefix = "");
} // namespace orvo
