// The program's main window: its form (tabs, docks, menus, actions), the
// dock layout on first start, after a restart, from damaged settings and on
// a screen too short for it, the Scripts menu, every shortcut and full
// screen.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/app_lumivane.h"
#include "app/app_scriptui.h"
#include "app/app_scriptui_form.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_dialog.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_options.h"
#include "app/mainwindow/mainwindow_status.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_photolist.h"
#include "orvo/core/core_filename_qt.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_cameracontrols.h"
#include "ui_mainwindow_tabs.h"
#include "ui_mainwindow_window.h"
#include "ui_tables_camera.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace orvo;

namespace
{
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

MainWindow* Window(Lumivane* app)
{
    return app ? qobject_cast<MainWindow*>(app->mainWindow) : nullptr;
}

QStringList Entries(const QMenu* menu)
{
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return entries;
}

// The dock areas and visibility that tell one layout from another.
struct DockPlace
{
    const char* dock;
    Qt::DockWidgetArea area;
    bool shown;
    bool floating;
};

void ExpectLayout(const MainWindow* window, const std::vector<DockPlace>& places)
{
    for (const DockPlace& place : places)
    {
        SCOPED_TRACE(place.dock);
        const QDockWidget* dock = window->findChild<QDockWidget*>(QLatin1String(place.dock));
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(window->dockWidgetArea(const_cast<QDockWidget*>(dock)), place.area);
        EXPECT_EQ(!dock->isHidden(), place.shown);
        EXPECT_EQ(dock->isFloating(), place.floating);
    }
}

const std::vector<DockPlace> DEFAULT_LAYOUT = {
    {"dockCameraControls", Qt::LeftDockWidgetArea, true, false},
    {"dockPhotoList", Qt::LeftDockWidgetArea, true, false},
    {"dockPresetControls", Qt::RightDockWidgetArea, false, false},
    {"dockFilenameOptions", Qt::RightDockWidgetArea, false, false},
    {"dockScriptControls", Qt::RightDockWidgetArea, false, false},
    {"dockLogViewer", Qt::BottomDockWidgetArea, false, false},
};

// Camera controls above recent photos: the left area's order.
bool Above(const QDockWidget* upper, const QDockWidget* lower)
{
    return upper->geometry().bottom() < lower->geometry().top();
}

int FreeScreenHeight(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry().height() : 0;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Shown, not activated, where nothing needs the keyboard: tests side by
// side on one display race for the activation.
bool Show(QWidget* window)
{
    window->show();
    window->raise();
    return QTest::qWaitForWindowExposed(window, 5000);
}

// Shortcuts act only in the active window, and tests side by side on one
// display can take the activation away between two keys: each key goes to
// the window active again.
void Press(QWidget* window, QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (!window->isActiveWindow())
        lumivane_gui::Activate(window);
    QTest::keyClick(target, key, modifiers);
}

int SavedPhotos()
{
    int saved = 0;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        if (photo && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            ++saved;
    }
    return saved;
}

int AutofocusCount()
{
    int count = 0;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        if (const gridcamera_t* camera = grid_get_camera(i))
            count += camera->num_autofocus;
    return count;
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { Start(lumivane_gui::SessionSettings()); }

    void Start(const lumivane_gui::SessionSettings& settings)
    {
        app = lumivane_gui::StartSession(settings);
        ASSERT_NE(app, nullptr);
        window = Window(app);
        ASSERT_NE(window, nullptr) << "the program's window is the tabbed main window";
        ui = window->form();
    }

    Lumivane* app = nullptr;
    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
};
} // namespace

// Everything the form and the constructor give the window, as one table of
// actions and the menus, tabs and docks around them.
TEST_F(MainWindowTest, TheWindowHasItsTabsDocksMenusAndActions)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumivane 3"));
    EXPECT_FALSE(window->windowIcon().isNull());
    struct Action
    {
        QAction* action;
        const char* text;
        const char* shortcut;
        bool icon;
        bool checkable;
        bool visible;
        bool enabled;
        bool onWindow; // added to the window itself, so its shortcut works everywhere
    } actions[] = {
        {ui->actionOptions, "Options", "Ctrl+O", true, false, true, true, false},
        {ui->actionExit, "Exit", "", false, false, true, true, false},
        {ui->actionNewDisplay, "New Display Window", "", true, false, true, true, false},
        {ui->actionFullScreen, "Full Screen", "F2", true, true, true, true, false},
        {ui->actionCameraControls, "Camera Controls", "", true, true, true, true, false},
        {ui->actionScriptControls, "Script Controls", "", true, true, true, true, false},
        {ui->actionPhotos, "Recent Photos", "", true, true, true, true, false},
        {ui->actionLog, "Log", "", true, true, true, true, false},
        {ui->actionCameraPresets, "Camera Presets", "", true, true, true, true, false},
        {ui->actionFilenameOptions, "Filename Options", "", true, true, true, true, false},
        {ui->actionResetLayout, "Reset Layout ...", "", false, false, true, true, false},
        {ui->actionBrowse, "Browse ...", "", true, false, true, true, false},
        {ui->actionDownloadAll, "Download All", "", true, false, true, true, false},
        {ui->actionLoadScript, "Load Script ...", "", true, false, true, true, false},
        {ui->actionLocateLog, "Locate Log File", "", false, false, true, true, false},
        // No feedback service on this platform; no update service either,
        // but its entry stays where users look for it.
        {ui->actionSendFeedback, "Send Feedback", "", false, false, false, false, false}, // hidden is disabled
        {ui->actionCheckUpdate, "Check for Update", "", false, false, true, false, false},
        {ui->actionInstallCameraDrivers, "Install Camera Drivers...", "", false, false, false, false, false},
        {ui->actionAbout, "About Lumivane 3 ...", "", true, false, true, true, false},
        {ui->actionSelectAperture, "Select Aperture", "A", false, false, true, true, true},
        {ui->actionSelectShutterSpeed, "Select Shutter Speed", "S", false, false, true, true, true},
        {ui->actionSelectIso, "Select Iso", "I", false, false, true, true, true},
        {ui->actionSelectExposure, "Select Exposure", "E", false, false, true, true, true},
        {ui->actionSelectQuality, "Select Quality", "Q", false, false, true, true, true},
        {ui->actionSelectMeteringMode, "Select Metering Mode", "M", false, false, true, true, true},
        {ui->actionSelectWhiteBalance, "Select White Balance", "W", false, false, true, true, true},
        {ui->actionTakePhoto, "Take Photo", "T", false, false, true, true, true},
        {ui->actionMultiShot, "Multi Shot", "Z", false, false, true, true, true},
        {ui->actionAutofocus, "Auto Focus", "F", false, false, true, true, true},
        {ui->actionRunScript, "Run Script", "R", false, false, true, true, true},
        {ui->actionExitFullScreen, "Exit Full Screen", "Esc", false, false, true, true, true},
    };
    for (const Action& a : actions)
    {
        SCOPED_TRACE(a.text);
        ASSERT_NE(a.action, nullptr);
        EXPECT_EQ(a.action->text(), QString::fromUtf8(a.text));
        EXPECT_EQ(a.action->shortcut().toString(QKeySequence::PortableText), QLatin1String(a.shortcut));
        EXPECT_EQ(a.action->shortcutContext(), Qt::WindowShortcut);
        EXPECT_EQ(!a.action->icon().isNull(), a.icon);
        EXPECT_EQ(a.action->isCheckable(), a.checkable);
        EXPECT_EQ(a.action->isVisible(), a.visible);
        EXPECT_EQ(a.action->isEnabled(), a.enabled);
        EXPECT_EQ(window->actions().contains(a.action), a.onWindow);
    }
    EXPECT_EQ(ui->actionSelectIso->toolTip(), QStringLiteral("Select Iso"));
    EXPECT_EQ(ui->actionExitFullScreen->toolTip(), QStringLiteral("Exit Full Screen"));

    // The menus, in the bar's order; the File menu stays on this platform.
    const QList<QAction*> bar = window->menuBar()->actions();
    ASSERT_EQ(bar.size(), 5);
    const QStringList titles = {"File", "Display", "Photos", "Scripts", "Help"};
    for (int i = 0; i < bar.size(); ++i)
    {
        EXPECT_EQ(bar[i]->text(), titles[i]);
        EXPECT_TRUE(bar[i]->isVisible()) << titles[i].toStdString();
    }
    EXPECT_EQ(Entries(ui->menuFile), QStringList({"Options", "-", "Exit"}));
    EXPECT_EQ(Entries(ui->menuDisplay),
              QStringList({"New Display Window", "Full Screen", "-", "Camera Controls", "Script Controls",
                           "Recent Photos", "Log", "Camera Presets", "Filename Options", "-", "Reset Layout ..."}));
    EXPECT_EQ(Entries(ui->menuPhotos), QStringList({"Browse ...", "Download All"}));
    EXPECT_EQ(Entries(ui->menuScripts).mid(0, 2), QStringList({"Load Script ...", "-"}));
    EXPECT_EQ(Entries(ui->menuHelp), QStringList({"Locate Log File", "Send Feedback", "Check for Update",
                                                  "Install Camera Drivers...", "About Lumivane 3 ..."}));

    // The docks: named for the saved layout, titled, bold, with their panels.
    struct Dock
    {
        const char* name;
        const char* title;
        QAction* action;
        const char* content;
    } docks[] = {
        {"dockCameraControls", "Camera Controls", ui->actionCameraControls, "orvo::CameraControls"},
        {"dockPhotoList", "Recent Photos", ui->actionPhotos, "orvo::PhotoList"},
        {"dockPresetControls", "Camera Presets", ui->actionCameraPresets, "orvo::PresetControls"},
        {"dockFilenameOptions", "Filename Options", ui->actionFilenameOptions, "orvo::FilenameOptions"},
        {"dockScriptControls", "Script Controls", ui->actionScriptControls, "orvo::ScriptControls"},
        {"dockLogViewer", "Log Viewer", ui->actionLog, "orvo::LogWidget"},
    };
    ASSERT_TRUE(Show(window));
    for (const Dock& d : docks)
    {
        SCOPED_TRACE(d.name);
        QDockWidget* dock = window->findChild<QDockWidget*>(QLatin1String(d.name));
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(dock->windowTitle(), QLatin1String(d.title));
        EXPECT_TRUE(dock->font().bold());
        ASSERT_NE(dock->widget(), nullptr);
        if (d.content)
        {
            EXPECT_STREQ(dock->widget()->metaObject()->className(), d.content);
        }
        // The Display menu's entry and the dock follow each other.
        const bool shown = dock->isVisible();
        EXPECT_EQ(d.action->isChecked(), shown);
        d.action->trigger();
        EXPECT_EQ(dock->isVisible(), !shown);
        dock->setVisible(shown);
        EXPECT_EQ(d.action->isChecked(), shown);
    }
    EXPECT_EQ(ui->dockLogViewer->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                                 QDockWidget::DockWidgetFloatable);
    EXPECT_EQ(app->scriptParameters(), window->scriptUI()) << "the core finds the script panel's parameters";
    ASSERT_NE(window->scriptUI(), nullptr);
    EXPECT_EQ(window->scriptUI(), window->scriptControls()->scriptUI());

    // The tabs: five, in their order, with their icons, Display first, the
    // status strip in the bar's corner.
    MainWidget* central = qobject_cast<MainWidget*>(window->centralWidget());
    ASSERT_NE(central, nullptr) << "the core's command objects reach the central widget";
    QTabWidget* tabs = central->tabs();
    ASSERT_EQ(tabs->count(), 5);
    const QStringList names = {"Display", "Photos", "Cameras", "Network", "OIS"};
    const QStringList pages = {"tab_Display", "tab_Photos", "tab_Cameras", "tab_Network", "tab_OIS"};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(tabs->tabText(i), names[i]);
        EXPECT_FALSE(tabs->tabIcon(i).isNull());
        EXPECT_EQ(tabs->widget(i)->objectName(), pages[i]);
        EXPECT_NE(tabs->widget(i)->layout(), nullptr) << "every page was given its place";
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_NE(qobject_cast<StatusBarWidget*>(tabs->cornerWidget(Qt::TopRightCorner)), nullptr);
    EXPECT_FALSE(tabs->usesScrollButtons());
    EXPECT_FALSE(tabs->tabBar()->expanding());
    // A second call gives a page nothing more and keeps the tab.
    const int children = tabs->widget(1)->children().size();
    central->enableTab(tabs->widget(1), nullptr, "Photos");
    EXPECT_EQ(tabs->widget(1)->children().size(), children);
    EXPECT_EQ(tabs->count(), 5);
}

// The first start lays out the docks; the settings written at exit bring
// the arrangement back in the next window.
TEST_F(MainWindowTest, TheFirstStartLaysOutTheDocksAndTheSavedLayoutComesBack)
{
    // A first start: a program of its own, whose settings no window wrote.
    lumivane_gui::SessionSettings own;
    own.own = true;
    ASSERT_NO_FATAL_FAILURE(Start(own));
    ASSERT_TRUE(Show(window));
    ExpectLayout(window, DEFAULT_LAYOUT);
    EXPECT_TRUE(Above(ui->dockCameraControls, ui->dockPhotoList));
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(QSettings().value(QLatin1String(MAINWINDOW_SETTING_STATE)).isNull()) << "a first start";

    QRect geometry;
    {
        MainWindow first(nullptr);
        ASSERT_TRUE(Show(&first));
        first.resize(1100, 760);
        first.form()->actionLog->trigger();
        first.form()->actionPhotos->trigger();
        first.addDockWidget(Qt::LeftDockWidgetArea, first.form()->dockPresetControls);
        first.form()->dockPresetControls->show();
        lumivane_gui::Tick();
        geometry = first.geometry();
    }
    // The user's settings store, under the names the application sets.
    QSettings settings(QStringLiteral("Brisquel"), QStringLiteral("Lumivane3"));
    EXPECT_FALSE(settings.value(QLatin1String(MAINWINDOW_SETTING_GEOMETRY)).toByteArray().isEmpty());
    EXPECT_FALSE(settings.value(QLatin1String(MAINWINDOW_SETTING_STATE)).toByteArray().isEmpty());

    MainWindow second(nullptr);
    EXPECT_TRUE(second.isVisible()) << "a restored window shows itself, out of full screen";
    ExpectLayout(&second, {
                              {"dockCameraControls", Qt::LeftDockWidgetArea, true, false},
                              {"dockPhotoList", Qt::LeftDockWidgetArea, false, false},
                              {"dockPresetControls", Qt::LeftDockWidgetArea, true, false},
                              {"dockFilenameOptions", Qt::RightDockWidgetArea, false, false},
                              {"dockScriptControls", Qt::RightDockWidgetArea, false, false},
                              {"dockLogViewer", Qt::BottomDockWidgetArea, true, false},
                          });
    EXPECT_EQ(second.size(), geometry.size());
    EXPECT_TRUE(second.form()->actionLog->isChecked());
    EXPECT_FALSE(second.form()->actionPhotos->isChecked());
}

// Settings that are damaged, foreign or half written give the first
// start's layout, never a window without its docks.
TEST_F(MainWindowTest, DamagedSettingsFallBackToTheFirstStartsLayout)
{
    QByteArray saved;
    QByteArray foreign;
    {
        MainWindow source(nullptr);
        source.form()->dockLogViewer->show();
        source.form()->dockPhotoList->hide();
        saved = source.saveState(0);
        foreign = source.saveState(7);
    }
    struct Case
    {
        const char* name;
        QByteArray state;
        bool restored;
    } cases[] = {
        {"a whole state restores (the table's control)", saved, true},
        {"noise", QByteArray("\x01\x02 not a window state \xff", 24), false},
        {"the state cut in half", saved.left(saved.size() / 2), false},
        {"the state of another version", foreign, false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QSettings settings;
        settings.setValue(QLatin1String(MAINWINDOW_SETTING_STATE), c.state);
        settings.setValue(QLatin1String(MAINWINDOW_SETTING_GEOMETRY), QByteArray("damaged"));
        settings.sync();
        std::unique_ptr<MainWindow> restored(new MainWindow(nullptr));
        if (c.restored)
        {
            EXPECT_TRUE(restored->form()->dockLogViewer->isVisibleTo(restored.get()));
            EXPECT_TRUE(restored->form()->dockPhotoList->isHidden());
        }
        else
            ExpectLayout(restored.get(), DEFAULT_LAYOUT);
        restored.reset(); // writes its own state again
    }
}

// A window taller than its screen's free area when shown takes the reset
// layout (here the screen holds the reset layout).
TEST_F(MainWindowTest, AWindowTallerThanTheScreenTakesTheResetLayout)
{
    ASSERT_TRUE(Show(window));
    const int free = FreeScreenHeight(window);
    ASSERT_GT(free, 0);
    // Another arrangement, and a frame taller than the screen.
    window->addDockWidget(Qt::RightDockWidgetArea, ui->dockCameraControls);
    ui->dockLogViewer->setFloating(true);
    ui->dockLogViewer->show();
    ui->dockScriptControls->show();
    window->resize(900, free + 200);
    ASSERT_GT(window->frameGeometry().height(), free);
    window->show();
    lumivane_gui::Tick();
    ExpectLayout(window, DEFAULT_LAYOUT);
    EXPECT_LE(window->frameGeometry().height(), free);
    EXPECT_TRUE(Above(ui->dockCameraControls, ui->dockPhotoList));

    // The same from the Display menu, also out of full screen; widths are
    // not compared.
    ui->dockScriptControls->show();
    ui->actionFullScreen->trigger();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return window->isFullScreen(); }));
    ui->actionResetLayout->trigger();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return !window->isFullScreen(); }));
    ExpectLayout(window, DEFAULT_LAYOUT);
    EXPECT_FALSE(ui->actionFullScreen->isChecked());
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_window_reset").empty());
}

// Every Scripts menu entry from a folder: strcmp order, the stub left out,
// '_' shown as ' ', '&' as written, other files listed, folders not.
TEST_F(MainWindowTest, TheScriptsMenuListsTheResourcesScripts)
{
    const std::string folder = lumivane_gui::SandboxPath() + "/resources/scripts";
    std::filesystem::create_directories(folder + "/a_folder");
    const std::string out = lumivane_gui::SandboxPath() + "/ran.txt";
    for (const char* name : {"turntable_36_steps.tcl", "Barcode&Shoot.tcl", "lumivane_stub.tcl", "notes.txt",
                             "bracket.tcl", "Zoë.tcl"})
        WriteText(folder + "/" + name, "#: {\"name\": \"" + std::filesystem::path(name).stem().string() +
                                           "\"}\nset f [open {" + out + "} w]\nputs $f done\nclose $f\n");

    struct Case
    {
        const char* name;
        QString expected; // the entry's text, in menu order
        const char* file;
    } cases[] = {
        {"capitals sort first, '&' shown as written", "Barcode&&Shoot", "Barcode&Shoot.tcl"},
        {"underscores shown as spaces", "Zoë", "Zoë.tcl"},
        {"a plain name", "bracket", "bracket.tcl"},
        {"a file of another kind is listed too", "notes", "notes.txt"},
        {"underscores shown as spaces", "turntable 36 steps", "turntable_36_steps.tcl"},
    };
    // The window fills its menu from the application's resources folder.
    dirname_t saved;
    dirname_initialise(saved);
    dirname_copy(saved, app->resourceFolder);
    ASSERT_TRUE(dirname_set(app->resourceFolder, QString::fromStdString(lumivane_gui::SandboxPath() + "/resources")));
    MainWindow fresh(nullptr);
    dirname_copy(app->resourceFolder, saved);
    dirname_release(saved);
    const QList<QAction*> entries = fresh.form()->menuScripts->actions();
    ASSERT_EQ(entries.size(), 2 + static_cast<int>(std::size(cases))) << Entries(fresh.form()->menuScripts).join(',').toStdString();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const QAction* entry = entries[static_cast<int>(i) + 2];
        // Lines up with the utf-8 of "Zoë" in the file name.
        if (std::string(cases[i].file) == "Zoë.tcl")
            EXPECT_EQ(entry->text(), QString::fromUtf8("Zoë"));
        else
            EXPECT_EQ(entry->text(), cases[i].expected);
        EXPECT_EQ(entry->data().toString(), QString::fromUtf8((folder + "/" + cases[i].file).c_str()));
    }
    // A missing folder leaves Load Script alone.
    QMenu empty;
    dirname_t missing;
    dirname_initialise(missing);
    ASSERT_TRUE(dirname_set(missing, QString::fromStdString(lumivane_gui::SandboxPath() + "/no-such-folder")));
    EXPECT_EQ(mainwindow_add_scripts(&empty, missing, &fresh), 0);
    EXPECT_TRUE(empty.actions().isEmpty());
    dirname_release(missing);

    // An entry loads its file straight away and shows the script dock.
    ASSERT_TRUE(fresh.form()->dockScriptControls->isHidden());
    entries[4]->trigger(); // "bracket"
    EXPECT_EQ(std::string(app->options.script_file.path.str, app->options.script_file.path.length),
              folder + "/bracket.tcl");
    EXPECT_FALSE(fresh.form()->dockScriptControls->isHidden());
    EXPECT_EQ(fresh.scriptUI()->name(), QStringLiteral("bracket")) << "the panel shows the loaded script";

    // Load Script ... asks; cancelled, it loads nothing but still shows the dock.
    fresh.form()->dockScriptControls->hide();
    lumivane_gui::AnswerModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    fresh.form()->actionLoadScript->trigger();
    EXPECT_EQ(std::string(app->options.script_file.path.str, app->options.script_file.path.length),
              folder + "/bracket.tcl");
    EXPECT_FALSE(fresh.form()->dockScriptControls->isHidden());
}

// Each shortcut, typed into the active window, reaches its slot: the seven
// settings take the keyboard focus, T, Z, F and R act at the cameras and
// the script panel, Ctrl+O opens the options.
TEST_F(MainWindowTest, EveryShortcutReachesItsSlot)
{
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    window->resize(1200, 900);
    // Each key makes the window active again (Press) should another test take it.
    lumivane_gui::Activate(window);
    CameraControls* controls = qobject_cast<CameraControls*>(ui->dockCameraControls->widget());
    ASSERT_NE(controls, nullptr);
    Ui_CameraControls* panel = controls->form();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return panel->comboCameraList->count() == 4; }));
    // The operator picks the first camera in the panel's list.
    panel->comboCameraList->setCurrentIndex(0);
    controls->handleCameraList(0);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        return panel->comboAperture->isEnabled() &&
               panel->comboWhiteBalance->isEnabled() && app->actions->camera() != nullptr;
    })) << panel->comboCameraList->count() << panel->comboAperture->isEnabled() << panel->comboWhiteBalance->isEnabled()
        << (app->actions->camera() != nullptr);

    struct Select
    {
        Qt::Key key;
        QWidget* focused;
    } selects[] = {
        {Qt::Key_A, panel->comboAperture},       {Qt::Key_S, panel->comboShutterSpeed},
        {Qt::Key_I, panel->comboISO},            {Qt::Key_E, panel->comboExposure},
        {Qt::Key_Q, panel->comboQuality},        {Qt::Key_M, panel->comboMeteringMode},
        {Qt::Key_W, panel->comboWhiteBalance},
    };
    for (const Select& s : selects)
    {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        window->centralWidget()->setFocus();
        Press(window, window, s.key);
        EXPECT_TRUE(s.focused->hasFocus()) << "focus on " << (QApplication::focusWidget()
                                                                   ? QApplication::focusWidget()->objectName().toStdString()
                                                                   : std::string("nothing"));
    }

    window->centralWidget()->setFocus();
    const gridcamera_t* selected = app->actions->camera();
    ASSERT_NE(selected, nullptr);
    int before = SavedPhotos();
    Press(window, window, Qt::Key_T);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return SavedPhotos() == before + 1; })) << "T shoots the selected camera";
    lumivane_gui::Tick(3);
    EXPECT_EQ(SavedPhotos(), before + 1);

    before = SavedPhotos();
    Press(window, window, Qt::Key_Z);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return SavedPhotos() == before + 4; })) << "Z shoots every camera";

    const int focused = AutofocusCount();
    Press(window, window, Qt::Key_F);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return AutofocusCount() > focused; })) << "F focuses";

    const std::string out = lumivane_gui::SandboxPath() + "/r.txt";
    const std::string script = lumivane_gui::SandboxPath() + "/r.tcl";
    WriteText(script, "set f [open {" + out + "} w]\nputs $f ran\nclose $f\n");
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, QString::fromStdString(script)));
    app->logic->loadScript(file);
    filename_release(file);
    Press(window, window, Qt::Key_R);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return std::filesystem::exists(out); })) << "R runs the loaded script";

    OptionsDialog* options = window->findChild<OptionsDialog*>();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->isVisible());
    Press(window, window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(options->isVisible()) << "Ctrl+O opens the options";
    options->reject();
}

// F2 toggles full screen and the entry's text; Esc always leaves it, and
// also returns a maximised window to its normal size.
TEST_F(MainWindowTest, FullScreenFollowsF2AndEsc)
{
    // Each key makes the window active again (Press) should another test take it.
    lumivane_gui::Activate(window);
    struct Step
    {
        const char* name;
        std::function<void()> act;
        bool fullScreen;
        const char* text;
    } steps[] = {
        {"F2 enters", [&] { Press(window, window, Qt::Key_F2); }, true, "Exit Full Screen"},
        {"F2 again leaves", [&] { Press(window, window, Qt::Key_F2); }, false, "Full Screen"},
        {"F2 enters once more", [&] { Press(window, window, Qt::Key_F2); }, true, "Exit Full Screen"},
        {"Esc leaves", [&] { Press(window, window, Qt::Key_Escape); }, false, "Full Screen"},
        {"Esc outside full screen stays out", [&] { Press(window, window, Qt::Key_Escape); }, false, "Full Screen"},
        {"Esc returns a maximised window to normal", [&] {
             window->showMaximized();
             lumivane_gui::TickUntil([&] { return window->isMaximized(); });
             Press(window, window, Qt::Key_Escape);
         }, false, "Full Screen"},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return window->isFullScreen() == s.fullScreen; }));
        EXPECT_EQ(ui->actionFullScreen->isChecked(), s.fullScreen);
        EXPECT_EQ(ui->actionFullScreen->text(), QLatin1String(s.text));
        EXPECT_FALSE(window->isMaximized());
        if (s.fullScreen && std::string(s.name) == "F2 enters")
            lumivane_gui::SaveScreenshot(window, "mainwindow_window_fullscreen");
    }
}

// Display > New Display Window opens one more display window each time,
// a child of the main window, gone once closed.
TEST_F(MainWindowTest, NewDisplayWindowOpensOneMoreEachTime)
{
    ASSERT_TRUE(Show(window));
    EXPECT_TRUE(window->findChildren<DisplayDialog*>().isEmpty());
    for (int opened = 1; opened <= 2; ++opened)
    {
        ui->actionNewDisplay->trigger();
        const QList<DisplayDialog*> displays = window->findChildren<DisplayDialog*>();
        ASSERT_EQ(displays.size(), opened);
        EXPECT_TRUE(displays.last()->isVisible());
    }
    lumivane_gui::Tick(2);
    for (DisplayDialog* display : window->findChildren<DisplayDialog*>())
        display->close();
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->findChildren<DisplayDialog*>().isEmpty();
    }));
}

// The window on each of its tabs, with the four simulated cameras found,
// the first chosen in the panel, and a photo of each.
TEST_F(MainWindowTest, EveryTabIsPictured)
{
    // Pictured from the window's first state, on a program of its own.
    lumivane_gui::SessionSettings settings;
    settings.own = true;
    ASSERT_NO_FATAL_FAILURE(Start(settings));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    window->resize(1200, 800);
    ASSERT_TRUE(Show(window));
    CameraControls* controls = qobject_cast<CameraControls*>(ui->dockCameraControls->widget());
    ASSERT_NE(controls, nullptr);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return controls->form()->comboCameraList->count() == 4; }));
    controls->handleCameraList(0);
    PhotoList* recent = qobject_cast<PhotoList*>(ui->dockPhotoList->widget());
    ASSERT_NE(recent, nullptr);
    app->actions->cameraMultiShoot();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return recent->proxy()->rowCount() >= 4; }));
    QTabWidget* tabs = window->mainWidget()->tabs();
    const char* names[] = {"display", "photos", "cameras", "network", "ois"};
    for (int i = 0; i < tabs->count(); ++i)
    {
        SCOPED_TRACE(names[i]);
        tabs->setCurrentIndex(i);
        lumivane_gui::Tick(3);
        EXPECT_TRUE(tabs->widget(i)->isVisible());
        EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, std::string("mainwindow_window_tab_") + names[i]).empty());
    }
    // However narrow the window, the tabs keep their width and the bar
    // shows no scroll arrows.
    const int wide = tabs->tabBar()->tabRect(4).width();
    window->resize(420, 600);
    lumivane_gui::Tick(3);
    EXPECT_EQ(tabs->tabBar()->tabRect(4).width(), wide);
    for (QToolButton* arrow : tabs->tabBar()->findChildren<QToolButton*>())
        EXPECT_FALSE(arrow->isVisible());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_window_narrow").empty());
    // The menus, open.
    window->resize(1200, 800);
    ASSERT_TRUE(Show(window));
    ui->menuDisplay->popup(window->mapToGlobal(QPoint(60, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui->menuDisplay, 5000));
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(ui->menuDisplay, "mainwindow_window_menu_display").empty());
    ui->menuDisplay->close();
}

// On a screen too short even for the reset layout, recent photos go to the
// right, the log becomes a hidden floating window and camera controls stay
// alone on the left.
class MainWindowShortScreen : public MainWindowTest
{
protected:
    void SetUp() override
    {
        lumivane_gui::SessionSettings settings;
        settings.screen = "1024x400";
        Start(settings);
    }
};

TEST_F(MainWindowShortScreen, TheResetThatIsStillTooTallPutsRecentPhotosOnTheRight)
{
    const int free = FreeScreenHeight(window);
    ASSERT_EQ(free, 400) << "the session's own screen";
    ASSERT_TRUE(lumivane_gui::Activate(window));
    ui->dockLogViewer->show();
    ui->dockScriptControls->show();
    window->handleResetLayout();
    lumivane_gui::Tick(2);
    ExpectLayout(window, {
                             {"dockCameraControls", Qt::LeftDockWidgetArea, true, false},
                             {"dockPhotoList", Qt::RightDockWidgetArea, true, false},
                             {"dockPresetControls", Qt::RightDockWidgetArea, false, false},
                             {"dockFilenameOptions", Qt::RightDockWidgetArea, false, false},
                             {"dockScriptControls", Qt::RightDockWidgetArea, false, false},
                             {"dockLogViewer", Qt::BottomDockWidgetArea, false, true},
                         });
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_window_short_screen").empty());
}
