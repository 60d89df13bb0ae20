// The main window as the application shell needs it: created and shown by
// the product's start, deleted by its release, its geometry and state kept
// in the user settings store. This window is the plain one the program runs
// with until the tabbed window with its views, docks and menus takes its
// place; it offers what the rest of the program calls on it (scriptUI, the
// central widget's handleViewPhoto), the commands of the application menu
// (Quit, Locate Log, and the update and feedback commands, disabled), the
// log as the log object hands it over, plain tables over the product's
// camera, computer and photo models, the camera groups and the presets, and
// the script panel, connected to the controller, in a dock.
#pragma once

#include "app/app_logview.h"

#include <QMainWindow>
#include <QWidget>

class QLabel;
class QListView;
class QPlainTextEdit;
class QTabWidget;
class QTableView;

namespace orvo
{
struct gridphoto_t;
class CameraPresetsModel;
class ScriptControls;
class ScriptUIWidget;

// The central widget: the window's tabs, the photo being viewed and the log.
class MainWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MainWidget(QWidget* parent);
    ~MainWidget() override;

    // The text shown for the photo: its computed name and its file.
    QString photoText() const;
    // The tabs the window fills with its views.
    QTabWidget* tabs() const { return m_tabs; }

public slots:
    // Shows the photo's name and file; null shows none.
    void handleViewPhoto(gridphoto_t* photo);
    // One piece of log text, as Log::logMessage hands it over. Lines that
    // complete during a tick are shown at its end.
    void appendLog(const char* text);
    // At a tick's end: shows the lines that wait, a flood of them over some
    // ticks, oldest first.
    void flushLog();

private:
    QTabWidget* m_tabs;
    QLabel* m_photo;
    QPlainTextEdit* m_log;
    logview_t m_logView; // the log's lines into m_log, "lineHistory" of them
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Saves the window's geometry and state.
    ~MainWindow() override;

    // The script panel's parameter editor, read when a script is run.
    ScriptUIWidget* scriptUI() const;
    MainWidget* mainWidget() const;
    ScriptControls* scriptControls() const { return m_script; }
    // The views over the product's models (null model when the product has
    // none, as in tests that build the window alone) and the presets' own.
    QTableView* cameraView() const { return m_cameras; }
    QTableView* nodeView() const { return m_nodes; }
    QTableView* photoView() const { return m_photos; }
    QTableView* presetView() const { return m_presets; }
    QListView* groupView() const { return m_groups; }

private:
    MainWidget* m_main;
    ScriptControls* m_script;
    CameraPresetsModel* m_presetModel;
    QTableView* m_cameras;
    QTableView* m_nodes;
    QTableView* m_photos;
    QTableView* m_presets;
    QListView* m_groups;
};
} // namespace orvo
