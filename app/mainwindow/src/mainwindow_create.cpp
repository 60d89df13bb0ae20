// The program's main window: the core's plain window with the interface's
// docks and its status strip.
#include "app/mainwindow/mainwindow_create.h"

#include "app/app_mainwindow.h"
#include "app/display/display_cameracontrols.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_status.h"

#include <QDockWidget>
#include <QTabWidget>

namespace orvo
{
QMainWindow* mainwindow_create()
{
    MainWindow* window = new MainWindow(nullptr);
    QDockWidget* dock = new QDockWidget(QObject::tr("Camera Controls"), window);
    // Named, so that the window's saved state places it.
    dock->setObjectName(QStringLiteral("cameraControlsDock"));
    CameraControls* panel = new CameraControls(window);
    dock->setWidget(panel);
    window->addDockWidget(Qt::LeftDockWidgetArea, dock);

    // The log viewer at the bottom, closed until the user opens it (from
    // the docks' context menu): the window shows the log already.
    QDockWidget* logDock = new QDockWidget(QObject::tr("Log Viewer"), window);
    logDock->setObjectName(QStringLiteral("dockLogViewer"));
    logDock->setWidget(new LogWidget(window));
    window->addDockWidget(Qt::BottomDockWidgetArea, logDock);
    logDock->hide();

    // The status strip in the corner of the tabs' bar.
    QTabWidget* tabs = window->mainWidget()->tabs();
    tabs->setCornerWidget(new StatusBarWidget(tabs), Qt::TopRightCorner);
    return window;
}
} // namespace orvo
