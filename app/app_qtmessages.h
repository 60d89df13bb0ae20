// Qt's own messages (its warnings and those of its platform plug-ins) in the
// program's log, module App, each at the level Qt gave it: a debug message
// at Debug, info at Info, a warning at Warning, critical and fatal at Error.
// The offscreen platform's two warnings for what it does not do, and which a
// window there never needs (reparenting a native window, passing on size
// hints), come again and again: they go to Debug. The handler is the
// process's (Qt's is); it is installed once the log is open and removed
// before it closes.
#pragma once

#include "orvo/core/core_types.h"

#include <QtGlobal>

namespace orvo
{
// The log level a Qt message of this type and text is written at.
u32 appqtmessages_level(QtMsgType type, const char* text);
// Qt's messages go to the log from now on.
void appqtmessages_install();
// Qt's messages go back to the handler that was there before the install.
void appqtmessages_remove();
} // namespace orvo
