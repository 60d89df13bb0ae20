// orvo::Application, the Qt application every other part of the program
// reaches through the application instance: the data and resource folders,
// the log and options files, the options record, the log object, the 30 ms
// tick with its signals, ordered start-up (initialise, run, start) and a
// shut-down (release) that runs up to three times: from the quit handler and
// from the destructors. The product class Lumivane derives from it. The
// members are public because other parts read them directly.
#pragma once

#include "app/app_icons.h"
#include "app/app_options.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_version.h"

#include <QApplication>
#include <QTimer>

class QSocketNotifier;

namespace orvo
{
class Log;

// The tick's period.
const int APP_TICK_MILLISECONDS = 30;

class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    // The running application, or null.
    static Application* instance();

    // Wheel events over combo boxes are swallowed, so that turning the wheel
    // over a closed combo box never changes its value.
    bool eventFilter(QObject* object, QEvent* event) override;
    // Folders and file names, the log, the options, the dark style, the quit
    // handling and the message hubs. Returns true once reached.
    virtual bool initialise(int argc, char** argv);
    // Ordered shut-down; every step is safe to repeat.
    virtual void release();
    // The product's start (windows, controller); the base has nothing to start.
    virtual bool start();
    // Palette, the icon table, start, appStart and the wheel filter: all
    // that run does before its loop. False when start failed (reported).
    // Tests call it and then tick by hand.
    bool begin();
    // begin, then the tick and the event loop; the exit status.
    int run();
    // Flushes the log, then reports a failure in the error-report dialog
    // (or only in the log when dialogs are switched off for tests, or when
    // no display exists to answer it).
    void showErrorDialog();
    // No further log text reaches the viewer.
    void detachLog();
    // True from tickBegin to the end of tickEnd: work that can wait for the
    // tick's end (the log view's lines) is gathered there.
    bool isTicking() const { return m_tickDepth > 0; }

    dirname_t dataFolder;     // per-user data folder + "Lumivane 3"; created at start
    dirname_t resourceFolder; // "resources" beside the program, or the installed share folder
    filename_t logFile;       // data folder + "lumivane3_log.txt"
    filename_t prevLogFile;   // data folder + "lumivane3_prevlog.txt"
    filename_t optionsFile;   // data folder + "lumivane3_options.json"
    appoptions_t options;
    Log* log;                 // owned; null until initialise
    resources_t resources;    // the icon table: loaded by run, unloaded by release
    version_t optionsSeen;    // the options' pair at the last tick; zero at first
    QTimer tickTimer;

signals:
    void appStart();
    void appStop();
    void tickBegin();
    void tick();
    void tickEnd();
    void optionsChanged();

public slots:
    // Opens the data folder (where the log files lie) in the file browser,
    // through the dialog seams' launcher (tests answer it).
    void handleLocateLog();
    // On aboutToQuit: the log channel detached, then the whole release.
    void handleQuit();
    // One tick: tickBegin, optionsChanged when the options' pair moved, the
    // hub pump, tick, tickEnd.
    void handleUpdate();

private slots:
    // SIGTERM or SIGINT arrived through the self-pipe: quit as Quit does.
    void handleSignal();

private:
    QSocketNotifier* m_signals;
    int m_tickDepth = 0; // ticks under way; more than one only in a nested event loop
    bool m_stringIds;   // the string-id dictionary was set up by initialise
    bool m_logOpened;   // the log core was opened by initialise
    bool m_distributor; // the message hubs were set up by initialise
    bool m_filenames;   // folders and file names are set
};
} // namespace orvo
