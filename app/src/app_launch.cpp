// Launchers over Qt's desktop services and QProcess, never a shell.
#include "app/app_launch.h"

#include "orvo/core/core_log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace orvo
{
namespace
{
// Builds the QString from the pointer and the explicit length, so the text need not end in a zero
// byte.
QString to_qstring(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

// The path goes to desktop services as a local-file URL. On failure the log names the kind, e.g.
// "Failed to open folder: /data".
bool open_local(const string_t& path, const char* what)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path))))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open %s: %.*s", what, static_cast<int>(path.length), path.str);
    return false;
}

// Starts the program detached. The arguments go over as a list, so no shell splits or expands
// them.
bool start(const string_t& application, const QStringList& arguments)
{
    if (QProcess::startDetached(to_qstring(application), arguments))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to start application: %.*s", static_cast<int>(application.length),
               application.str);
    return false;
}
} // namespace

bool launch_browser(const string_t& folder)
{
    return open_local(folder, "folder");
}

bool launch_document(const string_t& file)
{
    return open_local(file, "document");
}

bool launch_document(const string_t& file, const string_t& application)
{
    return start(application, QStringList{to_qstring(file)});
}

bool launch_application(const string_t& application)
{
    return start(application, QStringList{});
}

bool launch_application(const string_t& application, const string_t& arguments)
{
    // The whole arguments string becomes one argument and is not split on spaces, so "-a -b"
    // arrives as a single item. An empty string gives no argument at all.
    return start(application, arguments.length > 0 ? QStringList{to_qstring(arguments)} : QStringList{});
}

bool launch_url(const string_t& url)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Opening URL: %.*s", static_cast<int>(url.length), url.str);
    // Unlike open_local, the text is parsed as a URL rather than taken as a local path.
    if (QDesktopServices::openUrl(QUrl(to_qstring(url))))
        return true;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open URL: %.*s", static_cast<int>(url.length), url.str);
    return false;
}
} // namespace orvo
