// The program's main window: the core's plain window with the interface's
// docks.
#include "app/mainwindow/mainwindow_create.h"

#include "app/app_mainwindow.h"
#include "app/display/display_cameracontrols.h"

#include <QDockWidget>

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
    return window;
}
} // namespace orvo
