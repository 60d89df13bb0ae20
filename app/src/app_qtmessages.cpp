// Qt's message handler over the log: the level of each message, its text on
// one line, and the category when it is not Qt's default.
#include "app/app_qtmessages.h"

#include "orvo/core/core_log.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstring>

namespace orvo
{
namespace
{
// QPlatformWindow's defaults for a plug-in without these features.
const char* const PLUGIN_CHATTER[] = {
    "This plugin does not support setParent!",
    "This plugin does not support propagateSizeHints()",
};

std::atomic<bool> installed{false};
QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QByteArray line = text.toUtf8();
    // A log entry is one line: a path or a shader's log may hold breaks.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    const char* category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "";
    log_writef(appqtmessages_level(type, line.constData()), LOGMODULE_APP, "Qt%s%s%s: %s", *category ? " (" : "",
               category, *category ? ")" : "", line.constData());
    // Qt ends the process when this returns; the log writes its file on a
    // thread of its own, so the message also goes where Qt would put it.
    if (type == QtFatalMsg && previous)
        previous(type, context, text);
}
} // namespace

u32 appqtmessages_level(QtMsgType type, const char* text)
{
    switch (type)
    {
    case QtDebugMsg:
        return LOGLEVEL_DEBUG;
    case QtInfoMsg:
        return LOGLEVEL_INFO;
    case QtWarningMsg:
        for (const char* chatter : PLUGIN_CHATTER)
            if (text && std::strcmp(text, chatter) == 0)
                return LOGLEVEL_DEBUG;
        return LOGLEVEL_WARNING;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LOGLEVEL_ERROR;
    }
    return LOGLEVEL_WARNING;
}

void appqtmessages_install()
{
    if (installed.exchange(true))
        return;
    previous = qInstallMessageHandler(handle);
}

void appqtmessages_remove()
{
    if (!installed.exchange(false))
        return;
    qInstallMessageHandler(previous);
    previous = nullptr;
}
} // namespace orvo
