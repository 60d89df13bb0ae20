// orvo::Application: start-up, the tick, the wheel filter, the quit paths
// (the Quit command, SIGTERM and SIGINT through the self-pipe) and the
// shut-down that may run three times.
#include "app/app_application.h"

#include "app/app_dialog.h"
#include "app/app_dialog_seams.h"
#include "app/app_log.h"
#include "app/app_qtmessages.h"
#include "app/app_signals.h"
#include "app/app_style.h"
#include "app/app_system.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msghub.h"
#include "orvo/core/core_platform.h"
#include "orvo/core/core_stringid.h"
#include "orvo/core/core_userfolders.h"
#include "orvo/graphics/graphics_font.h"

#include <QComboBox>
#include <QEvent>
#include <QPalette>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

namespace orvo
{
namespace
{
const char* const QT_APPLICATION_NAME = "Lumivane3";
const char* const QT_ORGANISATION_NAME = "Brisquel";
const char* const QT_ORGANISATION_DOMAIN = "brisquel.com";
const char* const CRASH_DATABASE = "Lumivane3";

// The data folder's own files are named as entries of it: a link standing
// at one of these names is that entry, never the file it points at.
void set_data_file(filename_t& file, const dirname_t& folder, const char* name)
{
    if (folder.path.length)
        filename_set_entry(file, folder.path, string_make(name));
    else
        filename_clear(file);
}

// Said where whoever started the program sees it even without a log file.
void say_nowhere(const char* format, const stringbuffer_t& why)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_format(text, format, why.length ? why.str : "");
    log_write(LOGLEVEL_ERROR, LOGMODULE_APP, text.str ? text.str : "");
    // One line there too, whatever HOME or a folder's name holds.
    stringbuffer_t line;
    stringbuffer_initialise(line);
    log_escape_append(line, text);
    std::fprintf(stderr, "Lumivane: %s\n", line.str ? line.str : "");
    std::fflush(stderr);
    stringbuffer_release(line);
    stringbuffer_release(text);
}

// One Warning line names the default folders in use that are not their
// chain's first choice, and why; when photos, or the options and the log,
// have no folder at all, one line each says so on standard error and in
// the log, once for the run rather than once a photo.
void say_default_folders(const userfolders_t& defaults, const appoptions_t& options)
{
    stringbuffer_t line;
    stringbuffer_initialise(line);
    auto add = [&line](const char* what, const dirname_t& folder, const stringbuffer_t& why) {
        if (why.length == 0)
            return;
        if (line.length)
            stringbuffer_append(line, "; ");
        if (folder.path.length)
            stringbuffer_appendf(line, "%s \"%s\" (%s)", what, folder.path.str, why.str);
        else
            stringbuffer_appendf(line, "no %s (%s)", what, why.str);
    };
    // A folder the options file chose is no default.
    const bool default_download = string_equal(options.photo_path.path, defaults.download.path);
    if (default_download && defaults.download.path.length)
        add("download folder", defaults.download, defaults.download_why);
    if (string_equal(options.backup_path.path, defaults.fallback.path) && options.photo_path.path.length)
        add("fallback folder", defaults.fallback, defaults.fallback_why);
    if (defaults.data.path.length)
        add("data folder", defaults.data, defaults.data_why);
    if (line.length)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Default folders in place of the first choice: %s", line.str);
    // Where this run's photos go, in one line, whatever the options chose.
    if (options.photo_path.path.length)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Photos go to the download folder %s, else to the fallback folder %s",
                   options.photo_path.path.str,
                   options.backup_path.path.length ? options.backup_path.path.str : "(none: they stay on their cameras)");
    stringbuffer_release(line);
    // Found before the log opened: said now.
    if (defaults.private_set_aside.length)
        log_write(LOGLEVEL_WARNING, LOGMODULE_GENERAL, defaults.private_set_aside.str);
    if (options.photo_path.path.length == 0)
        say_nowhere("No folder this computer can write was found for photos (%s): every photo stays on its camera",
                    defaults.download_why);
    if (defaults.data.path.length == 0)
        say_nowhere("No folder this computer can write was found for the options and the log (%s): they are not "
                    "kept", defaults.data_why);
}

// The font the displays draw their labels with: the resources folder's copy
// in a build tree, else the system's.
const char* const RESOURCE_FONT = "DejaVuSans.ttf";

// Which resources folder this run uses (a build tree's "resources" beside
// the program, or the installed <prefix>/share/lumivane), and where the
// displays' font was found: without it they draw no text.
void log_resources(const dirname_t& folder)
{
    stringbuffer_t font, looked_in;
    stringbuffer_initialise(font);
    stringbuffer_initialise(looked_in);
    if (font_find_file(string_make(RESOURCE_FONT), font, &looked_in))
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Resources folder: %s (font %s)", folder.path.str, font.str);
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Font %s not found in %s: the displays draw no text", RESOURCE_FONT,
                   looked_in.str);
    stringbuffer_release(font);
    stringbuffer_release(looked_in);
}
} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), log(nullptr), m_signals(nullptr), m_stringIds(false), m_logOpened(false),
      m_distributor(false), m_filenames(false)
{
    dirname_initialise(dataFolder);
    dirname_initialise(resourceFolder);
    filename_initialise(logFile);
    filename_initialise(prevLogFile);
    filename_initialise(optionsFile);
    appoptions_initialise(options);
    optionsSeen = version_t{0, 0};
    resources_clear(resources);
}

Application::~Application()
{
    Application::release();
}

Application* Application::instance()
{
    return qobject_cast<Application*>(QCoreApplication::instance());
}

bool Application::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<QComboBox*>(object))
    {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(object, event);
}

bool Application::initialise(int, char**)
{
    stringid_library_initialise();
    m_stringIds = true;

    // The data folder is the first of its chain this computer can write
    // (userfolders_find); with none, nothing is kept, and never in the
    // working folder.
    userfolders_t defaults;
    userfolders_initialise(defaults);
    userfolders_find(defaults);
    dirname_copy(dataFolder, defaults.data);
    // Made only where the private folder's rule holds (a link planted as
    // "data" is never followed to make it).
    stringbuffer_t refused;
    stringbuffer_initialise(refused);
    if (dataFolder.path.length && dir_judge_private_path(dataFolder.path, refused) && !dir_exists(dataFolder.path))
        dir_create(dataFolder.path);
    stringbuffer_release(refused);
    dir_get_resource(resourceFolder);
    set_data_file(logFile, dataFolder, LOG_FILE_NAME);
    set_data_file(prevLogFile, dataFolder, LOG_PREVIOUS_FILE_NAME);
    set_data_file(optionsFile, dataFolder, OPTIONS_FILE_NAME);
    m_filenames = true;

    stringbuffer_t description;
    stringbuffer_initialise(description);
    stringbuffer_format(description, "Lumivane 3 %s (linux %s)", app_version(), platform_architecture());
    debug_enable_bugsplat(CRASH_DATABASE, QT_APPLICATION_NAME, app_version(), description.str, logFile.path.str);
    stringbuffer_release(description);

    setApplicationName(QString::fromLatin1(QT_APPLICATION_NAME));
    setOrganizationName(QString::fromLatin1(QT_ORGANISATION_NAME));
    setOrganizationDomain(QString::fromLatin1(QT_ORGANISATION_DOMAIN));

    m_logOpened = log_open();
    log = new Log(this);
    appqtmessages_install();
    log_resources(resourceFolder);

    // Signals that arrive before the event loop runs wait in the pipe and
    // end the program as soon as it does.
    if (!m_signals && appsignals_install())
    {
        m_signals = new QSocketNotifier(appsignals_fd(), QSocketNotifier::Read, this);
        connect(m_signals, &QSocketNotifier::activated, this, &Application::handleSignal);
    }

    // Set up by the constructor; again only when a release came before.
    if (!options.setup)
        appoptions_initialise(options);
    appoptions_reset(options, dataFolder);
    appoptions_load(options, optionsFile, dataFolder);
    say_default_folders(defaults, options);
    userfolders_release(defaults);
    StyleSheet::Load_dark(dataFolder);
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::handleQuit, Qt::UniqueConnection);

    if (!string_equal(options.last_version, string_make(app_version())))
    {
        if (options.last_version.length > 0)
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Detected upgrade from version: %s", options.last_version.str);
        stringbuffer_set(options.last_version, app_version());
    }

    // A failure is logged where it happens and does not stop the start.
    m_distributor = distributor_initialise();
    Distributor::Initialise();
    return true;
}

void Application::release()
{
    tickTimer.stop();
    if (m_filenames)
        emit appStop();
    resources_unload(resources);
    if (m_distributor)
    {
        Distributor::Release();
        distributor_release();
        m_distributor = false;
    }
    appoptions_save(options, optionsFile);
    appoptions_release(options);
    if (log)
    {
        delete log;
        log = nullptr;
    }
    if (m_signals)
    {
        delete m_signals;
        m_signals = nullptr;
        appsignals_restore();
    }
    dirname_release(dataFolder);
    dirname_release(resourceFolder);
    filename_release(logFile);
    filename_release(prevLogFile);
    filename_release(optionsFile);
    m_filenames = false;
    if (m_stringIds)
    {
        stringid_library_check();
        stringid_library_release();
        m_stringIds = false;
    }
    heap_check();
    appqtmessages_remove();
    if (m_logOpened)
    {
        log_close();
        m_logOpened = false;
    }
    debug_disable_bugsplat();
}

bool Application::start()
{
    return true;
}

bool Application::begin()
{
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
    palette.setBrush(QPalette::Link, QColor(180, 180, 255, 255));
    palette.setBrush(QPalette::LinkVisited, QColor(180, 180, 255, 255));
    QApplication::setPalette(palette);
    resources_load(resources);

    if (!start())
    {
        showErrorDialog();
        return false;
    }
    emit appStart();
    installEventFilter(this);
    return true;
}

int Application::run()
{
    if (!begin())
        return 1;
    connect(&tickTimer, &QTimer::timeout, this, &Application::handleUpdate, Qt::UniqueConnection);
    tickTimer.start(APP_TICK_MILLISECONDS);
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Running on the Qt platform \"%s\"",
               platformName().toUtf8().constData());
    const int status = exec();
    if (status != 0)
        showErrorDialog();
    return status;
}

void Application::showErrorDialog()
{
    if (log)
        log->flush();
    // Nobody could answer a dialog on the offscreen platform of a computer
    // without a display: it would hold the program for good.
    if (app_dialogs_suppressed() || platformName() == QLatin1String("offscreen"))
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Lumivane has run into an error; the log file holds the details");
        return;
    }
    ErrorDialog dialog(nullptr);
    dialog.exec();
}

void Application::detachLog()
{
    if (log)
        log->detach();
}

void Application::handleLocateLog()
{
    dialog_launch_browser(dataFolder.path);
}

void Application::handleQuit()
{
    detachLog();
    release();
}

void Application::handleUpdate()
{
    ++m_tickDepth;
    emit tickBegin();
    if (!version_equal(options.change, optionsSeen))
    {
        optionsSeen = options.change;
        emit optionsChanged();
    }
    distributor_pump(nullptr);
    emit tick();
    emit tickEnd();
    --m_tickDepth;
}

void Application::handleSignal()
{
    const int number = appsignals_take();
    if (number == 0)
        return;
    // A second signal while quitting ends the process at once.
    appsignals_restore();
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Received %s: quitting", number == SIGTERM ? "SIGTERM" : "SIGINT");
    quit();
}
} // namespace orvo
