// Qt's own messages (its warnings and those of its platform plug-ins) in the
// program's log, module App, each at the level Qt gave it: a debug message
// at Debug, info at Info, a warning at Warning, critical and fatal at Error.
// The offscreen platform's two warnings for what it does not do, and which a
// window there never needs (reparenting a native window, passing on size
// hints), come again and again: they go to Debug. The handler is the
// process's (Qt's is). The program's entry installs it before the Qt
// application exists, holding what Qt says while it starts (QStandardPaths'
// word on a missing XDG_RUNTIME_DIR) until the log file is open; it is
// removed before the log closes.
#pragma once

#include "orvo/core/core_types.h"

#include <QtGlobal>

namespace orvo
{
// Exit status of a program whose display could not be opened.
const int APPQTMESSAGES_NO_DISPLAY_STATUS = 1;

// The log level a Qt message of this type and text is written at.
u32 appqtmessages_level(QtMsgType type, const char* text);
// Qt's messages are held from now on, until appqtmessages_install writes
// them to the log (a bounded number: later ones are counted, not kept).
// While they are held, Qt's fatal message means that its platform could not
// start, as when the display cannot be opened: the process then ends at once
// with APPQTMESSAGES_NO_DISPLAY_STATUS and one line on standard error that
// names the display and Qt's cause, in place of Qt's abort and core dump.
// program names the process in that line (argv[0]; may be null).
void appqtmessages_hold(const char* program);
// Qt's messages go to the log from now on, those held first.
void appqtmessages_install();
// Qt's messages go back to the handler that was there before the hold or
// the install; messages still held are dropped.
void appqtmessages_remove();
} // namespace orvo
