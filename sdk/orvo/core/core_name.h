// The one rule for a name given from outside the program: a photo's,
// camera's, group's or node's new name, from the window, the external API,
// another computer or a script. A name is UTF-8 text of 1 to NAME_MAX_BYTES
// bytes without a control character (is_control_character): a line break,
// a tab or a direction override would split the log's lines and the file
// names on disk, or reorder what is shown beside the name, and no name
// needs one. A name that breaks the rule is refused whole, never mended:
// whoever asked is told, and gets no name they did not ask for. (The names
// the program computes itself, photo_compute_filename, turn such
// characters into '_', as nobody can be asked there.) Whether an empty
// name is refused is the caller's to say: a group may be emptied.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// As many bytes as the camera layer takes of a text: a longer name is
// refused before it is stored anywhere.
const u64 NAME_MAX_BYTES = 4096;

enum namefault_t
{
    NAMEFAULT_NONE = 0,
    NAMEFAULT_EMPTY = 1,    // no text at all
    NAMEFAULT_TOO_LONG = 2, // more than NAME_MAX_BYTES bytes
    NAMEFAULT_NOT_UTF8 = 3, // a sequence that is not well-formed UTF-8, or a zero byte
    NAMEFAULT_CONTROL = 4,  // a control character
};

// The first fault of the name, in the order above; NAMEFAULT_NONE for a
// name that keeps the rule.
namefault_t name_check(const string_t& name);
// The same, with an empty name taken as no fault.
namefault_t name_check_or_empty(const string_t& name);
// What the fault says of a name, for a log line or an answer ("holds a
// control character"); "" for NAMEFAULT_NONE.
const char* namefault_to_str(namefault_t fault);
// The one log line of a refused name: "<what> refused, it <fault>: <name>",
// the name cut at NAME_MAX_BYTES (a longer one is the fault itself) and
// escaped by the log like any text.
void name_log_refused(u32 level, u32 module, const char* what, namefault_t fault, const string_t& name);
} // namespace orvo
