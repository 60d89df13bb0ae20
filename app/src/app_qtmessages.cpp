// Qt's message handler over the log: the level of each message, its text on
// one line, and the category when it is not Qt's default; what Qt says
// before the log file opens held until it does; and a platform that cannot
// start said in one line.
#include "app/app_qtmessages.h"

#include "orvo/core/core_log.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvo
{
namespace
{
// QPlatformWindow's defaults for a plug-in without these features.
const char* const PLUGIN_CHATTER[] = {
    "This plugin does not support setParent!",
    "This plugin does not support propagateSizeHints()",
};
// What Qt says while it starts is a few lines; a flood is counted.
const size_t HELD_LIMIT = 256;
// The categories of Qt's platform plug-ins ("qt.qpa.xcb", "qt.qpa.plugin").
const char* const PLATFORM_CATEGORY = "qt.qpa.";

struct held_t
{
    u32 level;
    std::string line;
};

// The handler's state; Qt may call it on any thread.
std::mutex mutex;
bool installed = false;
bool holding = false;
QtMessageHandler previous = nullptr;
std::vector<held_t> held;
size_t dropped = 0;
std::string program_name = "lumivane";
std::string platform_cause; // the platform plug-in's first word while held

// A log entry, and the line on standard error, is one line: a path or a
// shader's log may hold breaks.
std::string one_line(const QByteArray& text)
{
    std::string line(text.constData(), static_cast<size_t>(text.size()));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

std::string environment_line(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::string();
    return std::string(name) + "=" + one_line(QByteArray(value));
}

// Qt's platform did not start: there is no window to show anything in and
// no log yet. One line says why, and the process ends without Qt's abort.
[[noreturn]] void platform_failed(const std::string& fatal)
{
    std::string where;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    {
        const std::string setting = environment_line(name);
        if (!setting.empty())
            where += (where.empty() ? "" : ", ") + setting;
    }
    const std::string& cause = platform_cause.empty() ? fatal : platform_cause;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: cannot open the display (%s): %s; unset DISPLAY and WAYLAND_DISPLAY to run without a "
                 "window\n",
                 program_name.c_str(), where.empty() ? "none named" : where.c_str(), cause.c_str());
    std::fflush(stderr);
    // The application is half made: its destructors, and the exit handlers
    // that would meet it, must not run.
    _exit(APPQTMESSAGES_NO_DISPLAY_STATUS);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string line = one_line(utf8);
    const char* category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "";
    const u32 level = appqtmessages_level(type, line.c_str());
    const std::string entry =
        std::string("Qt") + (*category ? std::string(" (") + category + ")" : std::string()) + ": " + line;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (holding)
        {
            if (type == QtFatalMsg)
            {
                // Qt's own text begins with its first line; the rest lists plug-ins.
                const size_t end = utf8.indexOf('\n');
                platform_failed(one_line(end < 0 ? utf8 : utf8.left(end)));
            }
            if (platform_cause.empty() && std::strncmp(category, PLATFORM_CATEGORY, std::strlen(PLATFORM_CATEGORY)) == 0)
                platform_cause = line;
            if (held.size() < HELD_LIMIT)
                held.push_back(held_t{level, entry});
            else
                ++dropped;
            return;
        }
    }
    log_writef(level, LOGMODULE_APP, "%s", entry.c_str());
    // Qt ends the process when this returns; the log writes its file on a
    // thread of its own, so the message also goes where Qt would put it.
    if (type == QtFatalMsg && previous)
        previous(type, context, text);
}

void install_handler()
{
    if (!installed)
    {
        previous = qInstallMessageHandler(handle);
        installed = true;
    }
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

void appqtmessages_hold(const char* program)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (program && *program)
    {
        const char* slash = std::strrchr(program, '/');
        program_name = one_line(QByteArray(slash ? slash + 1 : program));
    }
    holding = true;
    install_handler();
}

void appqtmessages_install()
{
    std::vector<held_t> lines;
    size_t more = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        install_handler();
        holding = false;
        lines.swap(held);
        more = dropped;
        dropped = 0;
        platform_cause.clear();
    }
    // Written outside the lock: the log hands each line to the window,
    // which may make Qt speak again.
    for (const held_t& line : lines)
        log_writef(line.level, LOGMODULE_APP, "%s", line.line.c_str());
    if (more > 0)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Qt: %zu more messages before the log opened were not kept",
                   more);
}

void appqtmessages_remove()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!installed)
        return;
    qInstallMessageHandler(previous);
    previous = nullptr;
    installed = false;
    holding = false;
    held.clear();
    dropped = 0;
    platform_cause.clear();
}
} // namespace orvo
