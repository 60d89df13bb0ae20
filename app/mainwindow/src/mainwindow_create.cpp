// The program's main window: the core's plain window with the interface's
// tabs, docks and status strip.
#include "app/mainwindow/mainwindow_create.h"

#include "app/app_mainwindow.h"
#include "app/display/display_cameracontrols.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_status.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "app/tables/tables_presets.h"

#include <QDockWidget>
#include <QTabWidget>
#include <QTableView>

namespace orvo
{
namespace
{
// A dock named, so that the window's saved state places it.
QDockWidget* add_dock(QMainWindow* window, QWidget* content, const char* title, const char* name,
                      Qt::DockWidgetArea area)
{
    QDockWidget* dock = new QDockWidget(QObject::tr(title), window);
    dock->setObjectName(QLatin1String(name));
    dock->setWidget(content);
    window->addDockWidget(area, dock);
    return dock;
}

// The tab takes the place of the plain view the core's window shows.
void replace_tab(QTabWidget* tabs, QWidget* plain, QWidget* tab, const char* title)
{
    const int index = tabs->indexOf(plain);
    if (index >= 0)
        tabs->removeTab(index);
    tabs->insertTab(index >= 0 ? index : tabs->count(), tab, QObject::tr(title));
}
} // namespace

QMainWindow* mainwindow_create()
{
    MainWindow* window = new MainWindow(nullptr);
    add_dock(window, new CameraControls(window), "Camera Controls", "cameraControlsDock", Qt::LeftDockWidgetArea);
    // The two naming and setting panels share a place, so that the window
    // fits a screen of 1280 x 1024.
    QDockWidget* presets =
        add_dock(window, new PresetControls(window), "Camera Presets", "cameraPresetsDock", Qt::RightDockWidgetArea);
    QDockWidget* naming = add_dock(window, new FilenameOptions(window), "Filename Options", "filenameOptionsDock",
                                   Qt::RightDockWidgetArea);
    window->tabifyDockWidget(presets, naming);
    add_dock(window, new PhotoList(window), "Recent Photos", "recentPhotosDock", Qt::RightDockWidgetArea);

    // The log viewer at the bottom, closed until the user opens it (from
    // the docks' context menu): the window shows the log already.
    add_dock(window, new LogWidget(window), "Log Viewer", "dockLogViewer", Qt::BottomDockWidgetArea)->hide();

    QTabWidget* tabs = window->mainWidget()->tabs();
    replace_tab(tabs, window->photoView(), new PhotoDBWidget(tabs), "Photos");
    replace_tab(tabs, window->cameraView(), new CameraDBWidget(tabs), "Cameras");
    replace_tab(tabs, window->nodeView(), new NodeDBWidget(tabs), "Network");
    // The status strip in the corner of the tabs' bar.
    tabs->setCornerWidget(new StatusBarWidget(tabs), Qt::TopRightCorner);
    return window;
}
} // namespace orvo
