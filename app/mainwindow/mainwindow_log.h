// orvo::LogWidget, the content of the main window's "Log Viewer" dock: the
// text the log writes (the log file's text), at most "lineHistory" lines of
// it, with commands to clear the view, reveal the folder of the log file,
// change the line limit and switch the Info, Verbose and Trace levels of
// each module. The lines reach the view through the application core's log
// view (app_logview.h): a tick's lines at its end, in one edit. The level
// check boxes read the enabled levels once, when the viewer is built.
// Interface thread only.
#pragma once

#include "app/app_logview.h"
#include "orvo/core/core_log.h"

#include <QMetaType>
#include <QWidget>

class Ui_LogWidget;

namespace orvo
{
// What each level check box carries, as its property "loglevel".
struct logwidget_data_t
{
    loglevel_t level = LOGLEVEL_NONE; // one level bit
    logmodule_t module = LOGMODULE_UNKNOWN;
};

class LogWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LogWidget(QWidget* parent);
    ~LogWidget() override;

    // The form's widgets, for the window that holds the viewer and for tests.
    Ui_LogWidget* form() const { return m_ui; }
    // The drop-down of the three level groups that "Log Levels" opens.
    QWidget* levelPanel() const { return m_levels; }

    // The group box of one level: a check box per module that the user may
    // switch (App, Camera, Font, General, Graphics, Image, Message, Network,
    // Script), titled with the level's name. Its parent is the viewer.
    QWidget* createGroup(loglevel_t level);

public slots:
    // One piece of log text, as Log::logMessage hands it over.
    void handleMessage(const char* text);
    // The line limit, clamped to 1 to 999999, into "lineHistory" (saved with
    // the options, no commit) and the view.
    void updateLineHistory(int lines);
    // Switches the level and module of the sending check box.
    void enableLog(bool on);

private:
    Ui_LogWidget* m_ui;
    QWidget* m_levels;
    logview_t m_view;
};
} // namespace orvo

Q_DECLARE_METATYPE(orvo::logwidget_data_t)
