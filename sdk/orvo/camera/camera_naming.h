// Photo naming: the file name of a photo computed from the user's filename
// expression (literal text with bracketed tokens such as [S4] or [D-]), and
// the optional validation expression that a whole name must match. The
// naming function is pure apart from reading the clock once; the grid and the
// options dialog's preview call it too. Every name it gives stays inside the
// folder it is saved in: only the expression's own '/' make sub folders of it.
#pragma once

#include "orvo/camera/mtp_photofile.h"
#include "orvo/core/core_ere.h"
#include "orvo/core/core_string.h"

namespace orvo
{
// Widths of padded tokens are clamped to this many characters either way.
const int PHOTO_NAME_MAX_WIDTH = 32;
// The longest argument of a token ([T%H.%M]) and the largest strftime result.
const u32 PHOTO_NAME_MAX_ARGUMENT = 40;
const u32 PHOTO_NAME_MAX_TIME_TEXT = 99;
// A computed name's file (its last component, extension included) takes at
// most this many bytes: it fits the file system's limit with room for the
// longest counter that saving may add to it ("_100000"), so a photo is
// saved under the name it was announced with. Each sub folder takes at most
// MTP_PHOTO_MAX_NAME_BYTES.
const u64 PHOTO_NAME_MAX_FILE_BYTES = MTP_PHOTO_MAX_NAME_BYTES - 7;
// A validation text longer than this is refused with a line of its own,
// which gives its length rather than the text.
const u64 PHOTO_VALIDATION_MAX_BYTES = ERE_MAX_TEXT_BYTES;

// What a caller of the naming remembers so that names cut to fit the file
// system are logged once per expression, not once per photo: the last
// expression each kind of cut was logged for. Zeroed or initialised,
// nothing was logged yet. One per naming caller (the camera processor, the
// grid); not shared between threads.
struct photo_name_log_t
{
    stringbuffer_t cut_expression;     // a component was cut to fit
    stringbuffer_t folders_expression; // the sub folders were left out
};

void photo_name_log_initialise(photo_name_log_t& log);
// Safe twice.
void photo_name_log_release(photo_name_log_t& log);
// Logs, once per expression, that photos of the expression are saved
// without the sub folders it asks for, the path being too long (in the
// folder given, when one is): name is the name a photo got.
void photo_name_log_folders_left_out(photo_name_log_t& log, const string_t& expression, const string_t& name,
                                     const string_t& folder);

// Replaces out with the name for a photo: the expression with its tokens
// expanded, then the extension (".JPG", may be empty, cut to
// MTP_PHOTO_MAX_EXTENSION_BYTES) appended, then every space, ':' and control
// character (is_control_character: a newline from a strftime format, a
// direction override in a camera's name) turned into '_'. A '/' of the
// expression itself (written, a [D/] or [T/] separator, a [T%Y/%m] format)
// separates sub folders of the download folder: empty, "." and ".."
// components and a leading '/' are removed (as the file layer removes
// them), so "../[S]" and "/tmp/[S]" stay inside it. Texts that come from
// outside (the token texts, camera name, serial, group, file name) stay one
// piece: their '/' are replaced, and a leading ".." and a text that is "."
// too. Each component is cut on its own, after the split, at a character
// boundary: a sub folder to MTP_PHOTO_MAX_NAME_BYTES, the file to
// PHOTO_NAME_MAX_FILE_BYTES keeping its extension, so that what follows a
// long text (the camera number, the sequence) is kept. Sub folders that no
// folder could hold with the file (a path past PATH_MAX) are left out. With
// a log record, a cut or sub folders left out are logged once per
// expression. A failed allocation is logged; the function always returns.
void photo_compute_filename(stringbuffer_t& out, const string_t& expression, const string_t& text_a,
                            const string_t& text_u, const string_t& text_z, const string_t& camera_name,
                            const string_t& serial, const string_t& group, const string_t& camera_file_name,
                            const string_t& extension, i32 camera_number, i32 sequence, i32 batch);
void photo_compute_filename(stringbuffer_t& out, const string_t& expression, const string_t& text_a,
                            const string_t& text_u, const string_t& text_z, const string_t& camera_name,
                            const string_t& serial, const string_t& group, const string_t& camera_file_name,
                            const string_t& extension, i32 camera_number, i32 sequence, i32 batch,
                            photo_name_log_t* log);

// The compiled validation expression (POSIX extended syntax, core_ere.h:
// compiled and matched at a bounded cost whatever the text). Zeroed or
// initialised, it holds nothing and every name is valid.
struct photo_validation_t
{
    ere_t expression;
};

void photo_validation_initialise(photo_validation_t& validation);
// Frees the compiled expression. Safe twice.
void photo_validation_release(photo_validation_t& validation);
// Compiles the text; an empty text holds nothing. A text that is no regular
// expression, or one the engine does not take (a back-reference, glibc's
// \b, a program too large, see ere_compile), is logged with the reason,
// then the text ("Failed to compile filename validation (%s): %s"), one
// longer than PHOTO_VALIDATION_MAX_BYTES by its length; each leaves the
// compiled expression as it was: false.
bool photo_validation_compile(photo_validation_t& validation, const string_t& text);
// Whether photo_validation_compile would take the text, with the same log
// line when it would not. For every place a validation text comes in (the
// options file, SetOptions from another computer or program, the options
// dialog's Apply) before the text is stored.
bool photo_validation_check(const string_t& text);
// The same check without a log line, for a status that follows the user's
// typing: false with a short reason in why ("a '[' without its ']'",
// "back-references are not supported" ...); why is emptied on true.
bool photo_validation_explain(const string_t& text, stringbuffer_t& why);
bool photo_validation_is_set(const photo_validation_t& validation);
// True when nothing is compiled or the expression matches the whole name.
// A name that is not valid UTF-8 (or holds a zero byte) fails.
bool photo_validation_match(const photo_validation_t& validation, const string_t& name);
} // namespace orvo
