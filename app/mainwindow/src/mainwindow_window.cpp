// The main window: its docks and their contents, the menus and shortcuts,
// the Scripts menu, the dock layout (restored, laid out, reset) and full
// screen.
#include "app/mainwindow/mainwindow_window.h"

#include "app/app_actions.h"
#include "app/app_application.h"
#include "app/app_dialog.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/app_outsidetext.h"
#include "app/app_scriptui.h"
#include "app/app_system.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_dialog.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_options.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_photolist.h"
#include "app/tables/tables_presets.h"
#include "orvo/core/core_filename_qt.h"
#include "orvo/core/core_folders.h"
#include "ui_mainwindow_window.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace orvo
{
// Keys under which the destructor saves, and restoreLayout reads back, the window's geometry and
// dock state through QSettings; the two places must use the same key or a saved layout is never
// found.
const char* const MAINWINDOW_SETTING_GEOMETRY = "geometry";
const char* const MAINWINDOW_SETTING_STATE = "windowState";
// mainwindow_add_scripts leaves a scripts-folder file of exactly this name out of the Scripts
// menu.
const char* const MAINWINDOW_STUB_SCRIPT = "lumivane_stub.tcl";

namespace
{
// Reads exactly length bytes as UTF-8, so the source text need not end in a zero byte.
QString to_qstring(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

// The product's name as the options give it; "Lumivane 3" without options.
QString product_name()
{
    // Falls back to the built-in name in three cases: when there is no application, when its
    // options are not set up, or when the options give an empty name.
    Application* application = Application::instance();
    if (application && application->options.setup && application->options.product_name.length > 0)
        return to_qstring(application->options.product_name);
    return QStringLiteral("Lumivane 3");
}

// Null when no product instance exists, so each caller tests the result before connecting to it.
Actions* product_actions()
{
    Lumivane* product = Lumivane::instance();
    return product ? product->actions : nullptr;
}

// Null when no product instance exists, so callers test it before connecting or calling.
Logic* product_logic()
{
    Lumivane* product = Lumivane::instance();
    return product ? product->logic : nullptr;
}

// One function per dock's content, each made with the window as parent.
QWidget* create_photo_list(QWidget* window)
{
    return new PhotoList(window);
}

QWidget* create_preset_controls(QWidget* window)
{
    return new PresetControls(window);
}

QWidget* create_filename_options(QWidget* window)
{
    return new FilenameOptions(window);
}

// One more display window, deleted when it is closed.
QWidget* create_display_window(QWidget* window)
{
    return new DisplayDialog(window);
}

// The content takes the place of the form's empty placeholder.
void fill_dock(QDockWidget* dock, QWidget* content)
{
    if (!content)
        return;
    // The placeholder is taken before setWidget, since afterwards dock->widget() returns the new
    // content.
    QWidget* placeholder = dock->widget();
    dock->setWidget(content);
    delete placeholder;
}
} // namespace

// Adds one action per file the folder lists, except the stub script. Each action is owned by
// receiver, carries the file's full path as data, and calls receiver's handleLoadScript. Returns
// how many were added, 0 when the folder cannot be listed.
int mainwindow_add_scripts(QMenu* menu, const dirname_t& folder, QObject* receiver)
{
    vector_t<filename_t> files;
    vector_initialise(files, 10, true);
    int added = 0;
    if (dir_find_files(files, folder))
    {
        for (u64 i = 0; i < files.count; ++i)
        {
            const filename_t& file = files.data[i];
            if (string_equal(file.name, string_make(MAINWINDOW_STUB_SCRIPT)))
                continue;
            // A file's name is an outside text. '&' would mark a shortcut
            // letter in a menu: doubled, it shows.
            QString text = outsidetext_line(to_qstring(file.stem));
            // Underscores become spaces and each '&' is doubled, so a stem "my_R&D" shows as "my
            // R&D" instead of underlining D.
            text.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction* action = new QAction(text, receiver);
            action->setData(to_qstring(file.path));
            // This connect names the slot by string, so it is resolved at run time. It only works
            // if receiver declares a handleLoadScript slot; otherwise the action does nothing when
            // chosen.
            QObject::connect(action, SIGNAL(triggered()), receiver, SLOT(handleLoadScript()));
            menu->addAction(action);
            ++added;
        }
    }
    // The list is released whether or not the folder could be listed.
    dir_release_files(files);
    return added;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui_MainWindow()), m_main(nullptr), m_script(nullptr), m_scriptUI(nullptr)
{
    // The form must be set up first: every step below reaches the form's actions and docks through
    // m_ui.
    m_ui->setupUi(this);
    setWindowTitle(product_name());
    setAttribute(Qt::WA_MacOpaqueSizeGrip);

    // The form's placeholder gives way to the tabs.
    m_main = new MainWidget(this);
    setCentralWidget(m_main);
    createDocks();

    // Both dialogs are made once and parented to the window, so each trigger shows the same dialog
    // object again.
    OptionsDialog* options = new OptionsDialog(this);
    connect(m_ui->actionOptions, &QAction::triggered, options, &OptionsDialog::show);
    m_ui->actionAbout->setText(QStringLiteral("About %1 ...").arg(product_name()));
    AboutDialog* about = new AboutDialog(this);
    connect(m_ui->actionAbout, &QAction::triggered, about, &AboutDialog::show);

    // This platform has no update and feedback service: Check for Update
    // stays where users look for it, disabled; Send Feedback is hidden.
    m_ui->actionSendFeedback->setVisible(false);
    connect(m_ui->actionCheckUpdate, &QAction::triggered, this, &MainWindow::checkUpdate);
    m_ui->actionCheckUpdate->setEnabled(false);
    // The File menu stays: there is no application menu here to take
    // Options and Exit.
    connect(m_ui->actionLoadScript, &QAction::triggered, this, &MainWindow::handleLoadScript);
    m_ui->actionInstallCameraDrivers->setVisible(false);
    connectActions();

    // The single-letter shortcuts act wherever the focus is in the window,
    // tables included: T on a table shoots, as the operator means it. Only
    // a focused text field (a table cell's open text editor too) takes
    // printable keys first, by Qt's own shortcut-override rule.
    addActions({m_ui->actionSelectAperture, m_ui->actionSelectShutterSpeed, m_ui->actionSelectIso,
                m_ui->actionSelectExposure, m_ui->actionSelectQuality, m_ui->actionSelectMeteringMode,
                m_ui->actionSelectWhiteBalance, m_ui->actionTakePhoto, m_ui->actionMultiShot,
                m_ui->actionAutofocus, m_ui->actionRunScript, m_ui->actionExitFullScreen});

    // Only files present at start-up are listed; the menu is not refilled later.
    fillScriptsMenu();
    restoreLayout();
}

MainWindow::~MainWindow()
{
    // Saved as the window is destroyed. Version 0 here must match restoreState's version 0 in
    // restoreLayout, or the saved state is refused and the default layout is used.
    QSettings settings;
    settings.setValue(QLatin1String(MAINWINDOW_SETTING_GEOMETRY), saveGeometry());
    settings.setValue(QLatin1String(MAINWINDOW_SETTING_STATE), saveState(0));
    // sync writes the values out now, not at some later point after the window is gone.
    settings.sync();
    delete m_ui;
    m_ui = nullptr;
}

void MainWindow::createDocks()
{
    CameraControls* controls = new CameraControls(this);
    Lumivane* product = Lumivane::instance();
    // ScriptControls gets the logic as a plain QObject, or null without a product. Its script UI
    // is kept for scriptUI().
    m_script = new ScriptControls(product ? static_cast<QObject*>(product->logic) : nullptr, this);
    m_scriptUI = m_script->scriptUI();
    fill_dock(m_ui->dockCameraControls, controls);
    fill_dock(m_ui->dockScriptControls, m_script);
    fill_dock(m_ui->dockPhotoList, create_photo_list(this));
    fill_dock(m_ui->dockPresetControls, create_preset_controls(this));
    fill_dock(m_ui->dockFilenameOptions, create_filename_options(this));
    fill_dock(m_ui->dockLogViewer, new LogWidget(this));

    // The window-wide shortcut actions added in the constructor reach the camera controls only
    // through these connections.
    connect(m_ui->actionSelectAperture, &QAction::triggered, controls, &CameraControls::selectAperture);
    connect(m_ui->actionSelectShutterSpeed, &QAction::triggered, controls, &CameraControls::selectShutterSpeed);
    connect(m_ui->actionSelectIso, &QAction::triggered, controls, &CameraControls::selectISO);
    connect(m_ui->actionSelectExposure, &QAction::triggered, controls, &CameraControls::selectExposure);
    connect(m_ui->actionSelectQuality, &QAction::triggered, controls, &CameraControls::selectQuality);
    connect(m_ui->actionSelectMeteringMode, &QAction::triggered, controls, &CameraControls::selectMeteringMode);
    connect(m_ui->actionSelectWhiteBalance, &QAction::triggered, controls, &CameraControls::selectWhiteBalance);
}

void MainWindow::connectActions()
{
    connect(m_ui->actionResetLayout, &QAction::triggered, this, &MainWindow::handleResetLayout);
    connect(m_ui->actionNewDisplay, &QAction::triggered, this, &MainWindow::handleNewDisplay);
    connect(m_ui->actionFullScreen, &QAction::triggered, this, &MainWindow::enableFullScreen);
    connect(m_ui->actionExitFullScreen, &QAction::triggered, this, &MainWindow::exitFullScreen);
    if (Application* application = Application::instance())
        connect(m_ui->actionLocateLog, &QAction::triggered, application, &Application::handleLocateLog);
    if (Actions* actions = product_actions())
    {
        connect(m_ui->actionBrowse, &QAction::triggered, actions, &Actions::photoBrowse);
        connect(m_ui->actionDownloadAll, &QAction::triggered, actions, &Actions::photoDownloadAll);
        connect(m_ui->actionTakePhoto, &QAction::triggered, actions, &Actions::cameraShoot);
        connect(m_ui->actionMultiShot, &QAction::triggered, actions, &Actions::cameraMultiShoot);
        connect(m_ui->actionAutofocus, &QAction::triggered, actions, &Actions::cameraAutofocus);
    }
    if (Logic* logic = product_logic())
        connect(m_ui->actionRunScript, &QAction::triggered, logic, qOverload<>(&Logic::runScript));
}

void MainWindow::fillScriptsMenu()
{
    // The application's resources folder, or the one beside the program
    // when no application has set one.
    dirname_t folder;
    dirname_initialise(folder);
    Application* application = Application::instance();
    // A non-empty resourceFolder is copied; otherwise dir_get_resource finds the folder. If either
    // step fails, found is false and the Scripts menu keeps only what the form put in it. A
    // resource folder R gives R/scripts.
    const bool found = application && application->resourceFolder.path.length > 0
                           ? dirname_copy(folder, application->resourceFolder)
                           : dir_get_resource(folder);
    if (found && dirname_append(folder, "scripts"))
        mainwindow_add_scripts(m_ui->menuScripts, folder, this);
    dirname_release(folder);
}

void MainWindow::restoreLayout()
{
    QSettings settings;
    // A missing key yields an empty QVariant, hence an empty array, and so the default layout.
    const QByteArray state = settings.value(QLatin1String(MAINWINDOW_SETTING_STATE)).toByteArray();
    // Damaged or foreign settings fall back to the first start's layout.
    if (!state.isEmpty() && restoreState(state, 0))
    {
        // Geometry is restored only together with a valid state. exitFullScreen then brings a
        // window saved in full screen back to normal and unchecks the action.
        restoreGeometry(settings.value(QLatin1String(MAINWINDOW_SETTING_GEOMETRY)).toByteArray());
        exitFullScreen();
        return;
    }
    layOutDocks();
}

void MainWindow::layOutDocks()
{
    // The first-start layout shows only camera controls and the photo list on the left. The other
    // four docks are placed in their areas but hidden.
    addDockWidget(Qt::LeftDockWidgetArea, m_ui->dockCameraControls);
    addDockWidget(Qt::LeftDockWidgetArea, m_ui->dockPhotoList);
    addDockWidget(Qt::RightDockWidgetArea, m_ui->dockPresetControls);
    addDockWidget(Qt::RightDockWidgetArea, m_ui->dockFilenameOptions);
    addDockWidget(Qt::RightDockWidgetArea, m_ui->dockScriptControls);
    addDockWidget(Qt::BottomDockWidgetArea, m_ui->dockLogViewer);
    m_ui->dockCameraControls->show();
    m_ui->dockPhotoList->show();
    m_ui->dockPresetControls->hide();
    m_ui->dockFilenameOptions->hide();
    m_ui->dockScriptControls->hide();
    m_ui->dockLogViewer->hide();
}

bool MainWindow::tallerThanScreen() const
{
    const QWindow* window = windowHandle();
    // Uses the native window's screen when there is one; before that, the screen under the
    // window's centre; then the primary screen. With no screen at all the answer is false.
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // frameGeometry includes the title bar, and availableGeometry leaves out task bars, so this
    // compares the whole outer window with the usable height.
    return screen && frameGeometry().height() > screen->availableGeometry().height();
}

ScriptUIWidget* MainWindow::scriptUI() const
{
    return m_scriptUI;
}

// After showing, the window leaves full screen. If it is then taller than its screen, for example
// from a layout saved on a larger monitor, the layout is reset.
void MainWindow::show()
{
    QMainWindow::show();
    exitFullScreen();
    if (tallerThanScreen())
        handleResetLayout();
}

void MainWindow::handleResetLayout()
{
    exitFullScreen();
    // Repaints stay off while docks are moved and resized, and are turned back on at the end on
    // both paths.
    setUpdatesEnabled(false);
    QDockWidget* const docks[] = {m_ui->dockCameraControls,  m_ui->dockPhotoList,      m_ui->dockPresetControls,
                                  m_ui->dockFilenameOptions, m_ui->dockScriptControls, m_ui->dockLogViewer};
    // Each dock is hidden first and unfloated second, so docks that were floating return to the
    // window before layOutDocks places them again.
    for (QDockWidget* dock : docks)
        dock->hide();
    for (QDockWidget* dock : docks)
        dock->setFloating(false);
    layOutDocks();
    adjustSize();
    if (tallerThanScreen())
    {
        // Still too tall: the two shown docks side by side, the log out of
        // the way.
        m_ui->dockCameraControls->hide();
        m_ui->dockPhotoList->hide();
        // The log is made floating and hidden, so it no longer takes height in the bottom area.
        m_ui->dockLogViewer->setFloating(true);
        m_ui->dockLogViewer->hide();
        addDockWidget(Qt::LeftDockWidgetArea, m_ui->dockCameraControls);
        addDockWidget(Qt::RightDockWidgetArea, m_ui->dockPhotoList);
        m_ui->dockCameraControls->show();
        m_ui->dockPhotoList->show();
        adjustSize();
    }
    setUpdatesEnabled(true);
}

void MainWindow::handleNewDisplay()
{
    if (QWidget* display = create_display_window(this))
        display->show();
}

void MainWindow::exitFullScreen()
{
    // setChecked emits toggled but not triggered, so this does not call enableFullScreen a second
    // time through the action's connection.
    m_ui->actionFullScreen->setChecked(false);
    enableFullScreen(false);
}

void MainWindow::enableFullScreen(bool on)
{
    // Entering full screen switches the action's text and posts a message on how to leave; leaving
    // shows the window normally and restores the text.
    if (on)
    {
        showFullScreen();
        m_ui->actionFullScreen->setText(QStringLiteral("Exit Full Screen"));
        if (Logic* logic = product_logic())
            logic->receiveMessage("Press ESC to exit full screen");
        return;
    }
    showNormal();
    m_ui->actionFullScreen->setText(QStringLiteral("Full Screen"));
}

void MainWindow::sendFeedback()
{
    app_feedback();
}

void MainWindow::checkUpdate()
{
    app_check_update();
}

void MainWindow::handleLoadScript()
{
    // A Scripts-menu action carries a script path as data. Any other sender, or a direct call
    // where sender() is null, leads to promptForScript instead.
    const QAction* action = qobject_cast<const QAction*>(sender());
    const QVariant data = action ? action->data() : QVariant();
    if (data.isValid() && !data.toString().isEmpty())
    {
        filename_t file;
        filename_initialise(file);
        Logic* logic = product_logic();
        // The script is loaded only when the path converts and a logic exists; the filename is
        // released either way.
        if (filename_set(file, data.toString()) && logic)
            logic->loadScript(file);
        filename_release(file);
    }
    else
    {
        m_script->promptForScript();
    }
    // The script controls dock is shown on every path, so the loaded or chosen script's controls
    // are visible.
    m_ui->dockScriptControls->show();
}

void MainWindow::handleInstallCameraDrivers()
{
}
} // namespace orvo
