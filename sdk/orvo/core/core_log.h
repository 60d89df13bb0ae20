// The one process-wide log. A line is a header (local time, module, level),
// one or more text pieces and "\n". The writing thread composes the line in
// a buffer of its own, without any lock; the finished line's pieces then
// reach the one output handler together, under the log lock, so lines of
// different threads never interleave. Under load the holder of the lock
// hands the waiting lines of other threads to the handler as well: the
// handler may run on another logging thread than the line's, but a call
// that writes a line returns only once the handler has had it. The log lock
// is the innermost lock of the program: a handler must neither log nor take
// a lock that a logger may hold. Also the plain printf wrappers and the
// debugging hooks.
// A line's text cannot break it: control characters in what is written (a
// name, a path, another computer's text) reach the handler escaped, "\n",
// "\t", "\x1b", "\u202e" (is_control_character, and a byte that is not
// UTF-8 as "\x.."). Only a line of several pieces (log_lock) keeps line
// feeds of its own: the one a piece's format or literal text begins or ends
// with, as in log_printf("\n%s", name), whose name is escaped whole.
#pragma once

#include "orvo/core/core_string.h"

#include <cstdarg>
#include <pthread.h>

namespace orvo
{
enum loglevel_t : u32
{
    LOGLEVEL_NONE = 0,
    LOGLEVEL_INFO = 1,
    LOGLEVEL_DEBUG = 2,
    LOGLEVEL_ERROR = 4,
    LOGLEVEL_TRACE = 8,
    LOGLEVEL_WARNING = 16,
    LOGLEVEL_VERBOSE = 32,
};

enum logmodule_t : u32
{
    LOGMODULE_UNKNOWN = 0,
    LOGMODULE_APP,
    LOGMODULE_CAMERA,
    LOGMODULE_EXAMPLE,
    LOGMODULE_FONT,
    LOGMODULE_GENERAL,
    LOGMODULE_GRAPHICS,
    LOGMODULE_IMAGE,
    LOGMODULE_MESSAGE,
    LOGMODULE_NETWORK,
    LOGMODULE_SCRIPT,
    LOGMODULE_TEST,
    LOGMODULE_MAX, // the count, not a module
};

// Info, Error and Warning: what every module writes after the first open.
const u8 LOG_DEFAULT_LEVELS = LOGLEVEL_INFO | LOGLEVEL_ERROR | LOGLEVEL_WARNING;
const u64 LOG_INITIAL_BUFFER_SIZE = 2048;

typedef void (*log_handler_t)(const string_t& text, void* user);
typedef void (*debug_handler_t)(const string_t& text, void* user);

extern const string_t loglevel_map[7];   // by bit position: "None", "Info", ...
extern const string_t logmodule_map[13]; // by module: "Unknown", "App", ...
extern const string_t utf8_bom;

// --- opening and configuration ------------------------------------------------
// Counted: only the first call sets up; the matching last close tears down.
bool log_open();
void log_close();
bool log_is_open();
// Installs a handler and its user pointer together (null restores
// log_default_handler); a non-null handler is sent the byte-order mark at once
// (utf8_bom itself), for the start of the file it writes.
// Waits for a line being written: once this returns, the old handler is never
// called again. Must not be called from inside a handler.
void log_set_handler(log_handler_t handler, void* user);
// Inside a handler: the thread that wrote the line being handed over. Under
// load the holder of the log lock hands other threads' lines over too, so
// this need not be the thread running the handler. Elsewhere (the byte-order
// mark of log_set_handler included): the calling thread.
pthread_t log_line_writer();
// Prints a piece to standard output. The byte-order mark belongs at the start
// of a file, not on a terminal: utf8_bom itself is left out, so a handler that
// writes a file and passes the same pieces on to this one marks the file only.
void log_default_handler(const string_t& text, void* user);
void log_enable(u32 level, u32 module, bool on);
// True when a line of this level would be written for this module.
bool log_is_enabled(u32 level, u32 module);
// Size in bytes of the calling thread's reused line buffer (the initial size
// until it has grown in this opening of the log); 0 while closed.
u64 log_buffer_size();

string_t loglevel_to_str(u32 level);
string_t logmodule_to_str(u32 module);
u32 loglevel_from_str(const string_t& text);
u32 logmodule_from_str(const string_t& text);

// --- writing lines ---------------------------------------------------------------
// One line: every control character of the text is escaped, the line feeds
// of the format too.
void log_writef(u32 level, u32 module, const char* format, ...) ORVO_PRINTF_FORMAT(3, 4);
void log_write(u32 level, u32 module, const char* text);
// Begins a line of several pieces on this thread, its header written: false
// (nothing written) when the level is disabled, the log is closed or the
// thread already has a line begun. The pieces are composed without any lock;
// log_unlock hands the whole line over. Without memory for its buffer the
// line keeps its header and a note that its text was dropped.
bool log_lock(u32 level, u32 module);
// Add to the thread's begun line. Called outside one, each call's text is
// handed to the handler at once as a sequence of its own. A literal text or
// a format keeps a line feed it begins or ends with; a view of text is
// escaped whole.
void log_print(const char* text);
void log_print(const string_t& text);
// A text of several lines the program composed itself (a report, a dump
// whose outside texts log_escape_append escaped): its line feeds are kept,
// every other control character escaped.
void log_print_lines(const string_t& text);
void log_printf(const char* format, ...) ORVO_PRINTF_FORMAT(1, 2);
void log_printv(const char* format, va_list args);
void log_print(const unsigned char* bytes, u64 num_bytes); // hex dump
void log_print_header(u32 level, u32 module);
// Ends the begun line with "\n" and hands its pieces to the handler in order,
// under the log lock. Nothing without a begun line.
void log_unlock();

// Appends the text escaped as the log writes it, for a text composed before
// it is logged; false when the buffer cannot grow (it is then as it was).
bool log_escape_append(stringbuffer_t& out, const string_t& text);

// --- plain output ------------------------------------------------------------------
int printf(const char* format, ...) ORVO_PRINTF_FORMAT(1, 2);
int snprintf(char* buffer, u64 size, const char* format, ...) ORVO_PRINTF_FORMAT(3, 4);

// --- debugging hooks ----------------------------------------------------------------
// Installs a handler and its user pointer together (null restores
// debug_default_handler). Waits for a failed check that is still in the old
// handler: once this returns, the old handler is never called again. Must not
// be called from inside a handler.
void debug_set_handler(debug_handler_t handler, void* user);
// A false condition calls the handler with the text; a check that fails
// inside a handler goes to debug_default_handler.
void debug_assert(bool condition, const char* text);
// Prints the text, then breaks into a debugger if one is attached.
void debug_default_handler(const string_t& text, void* user);
void debug_print(const char* text);
void debug_break();
bool debug_is_attached();
// Crash-report hooks; this platform has no crash reporter, so they do nothing.
void debug_enable_bugsplat(const char* database, const char* application, const char* version,
                           const char* description, const char* path);
void debug_disable_bugsplat();
void debug_bugsplat_details(const char* user, const char* email);
void debug_enable_minidump(const char* path);
void debug_enable_msvc(bool on);
} // namespace orvo
