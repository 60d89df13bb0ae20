// What the application asks of the system it runs on: its own version, the
// "Identified OS" line of the log (from os-release and uname), the
// single-instance check, waking the screen saver over D-Bus, the switch
// that keeps dialogs from opening under tests, and the update and feedback
// services, which this platform does not have.
#pragma once

#include "orvo/core/core_string.h"

namespace orvo
{
// Environment variable: when set to anything but "" or "0", error dialogs
// log their text and return instead of opening (for tests and scripts).
extern const char* const APP_NO_DIALOGS_VARIABLE; // "LUMIVANE_NO_DIALOGS"

// "v3.38": the version this program reports in its log, its options file
// and to other nodes.
const char* app_version();

// Always false: every instance starts (each computer of a grid runs one).
bool instance_exists();

// Logs "Identified OS: <name>, <kernel>" at Info on the App module, the name
// from /etc/os-release (or /usr/lib/os-release), the kernel from uname.
void identify_os();
// The system's name from the text of an os-release file: PRETTY_NAME, else
// NAME and VERSION, else ID, with the file's quoting and escapes undone.
// False (out emptied) when the text names none of them.
bool osrelease_parse(const string_t& text, stringbuffer_t& out);

// True when APP_NO_DIALOGS_VARIABLE asks for no dialogs.
bool app_dialogs_suppressed();

// Asks the desktop's screen saver to count this as user activity
// (org.freedesktop.ScreenSaver.SimulateUserActivity on the session bus),
// without waiting for the answer. False when there is no session bus; a bus
// without a screen saver answers with an error that is ignored.
bool screensaver_wake();

// Every shared library loaded now stays until the process ends (dlclose
// does nothing to them). Called once the OpenGL driver is loaded: Qt unloads
// it at exit, and what it still held then is left unreachable, which leak
// checkers report at every exit.
void app_keep_loaded_libraries();

// Memory the process frees below APP_KEPT_HEAP_BYTES stays mapped for its
// next allocations instead of going back to the system at once. Called once
// an OpenGL view works: a software OpenGL driver builds every frame in
// fresh blocks that it frees at the frame's end, and with C library's
// defaults each frame maps them again, a page fault per 4 KiB (on a virtual
// machine most of a busy frame's time). False (logged) when the C library
// refuses the setting; nothing changes then.
const unsigned long APP_KEPT_HEAP_BYTES = 64ul << 20;
bool app_keep_freed_memory();

// The feedback form and the update check belong to a framework this
// platform does not have: each logs that and does nothing else. Their menu
// commands stay in the menu, disabled.
void app_feedback();
void app_check_update();
} // namespace orvo
