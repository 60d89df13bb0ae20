// orvo::MainWindow, the program's one top-level window: the central tab
// widget (MainWidget), six docks (camera controls, recent photos, camera
// presets, filename options, script panel, log viewer), the menus, the
// window-wide single-letter shortcuts, the options dialog and the about
// box, extra display windows, full screen, and its geometry and dock layout
// kept in the user settings store ("geometry", "windowState") between
// runs. The form (Ui_MainWindow, src/mainwindow_window.ui) holds the
// actions, menus and docks; the constructor fills the docks, each with the
// content its own small function makes. Interface thread only.
#pragma once

#include <QMainWindow>

class QMenu;
class Ui_MainWindow;

namespace orvo
{
struct dirname_t;
class MainWidget;
class ScriptControls;
class ScriptUIWidget;

// Settings store keys (a QSettings made without arguments).
extern const char* const MAINWINDOW_SETTING_GEOMETRY; // "geometry"
extern const char* const MAINWINDOW_SETTING_STATE;    // "windowState"
// The script the Scripts menu never lists.
extern const char* const MAINWINDOW_STUB_SCRIPT; // "lumivane_stub.tcl"

// Appends one entry per file of the folder to the menu, in strcmp order of
// the full paths, but the stub: the stem with every '_' shown as ' ' and
// every '&' as written, the full path as the action's data, triggering the
// receiver's handleLoadScript(). The number of entries added; a missing
// folder adds none.
int mainwindow_add_scripts(QMenu* menu, const dirname_t& folder, QObject* receiver);

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent);
    // Saves geometry and layout.
    ~MainWindow() override;

    // The script panel's parameter editor, read when a script runs.
    ScriptUIWidget* scriptUI() const;
    ScriptControls* scriptControls() const { return m_script; }
    MainWidget* mainWidget() const { return m_main; }
    Ui_MainWindow* form() const { return m_ui; }

public slots:
    // Shows the window out of full screen; a window taller than its screen's
    // free area takes the reset layout.
    virtual void show();
    virtual void handleResetLayout();
    // Opens one more display window.
    virtual void handleNewDisplay();
    virtual void exitFullScreen();
    virtual void enableFullScreen(bool on);
    virtual void sendFeedback();
    virtual void checkUpdate();
    // A Scripts menu entry loads its file; Load Script ... (or no entry)
    // asks for one. The script dock shows either way.
    virtual void handleLoadScript();
    virtual void handleInstallCameraDrivers();

private:
    void createDocks();
    void connectActions();
    void fillScriptsMenu();
    void restoreLayout();
    void layOutDocks();
    // The frame is taller than the free area of the screen that holds it.
    bool tallerThanScreen() const;

    Ui_MainWindow* m_ui;
    MainWidget* m_main;
    ScriptControls* m_script;
    ScriptUIWidget* m_scriptUI;
};
} // namespace orvo
