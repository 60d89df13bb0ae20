// The program's main window: the core's plain window with the interface's
// docks, its status strip, the display tab first, the camera tile strip
// last and a New Display command for extra display windows.
#include "app/mainwindow/mainwindow_create.h"

#include "app/app_mainwindow.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_dialog.h"
#include "app/display/display_icons.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_status.h"
#include "orvo/grid/grid_photo.h"

#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvo
{
namespace
{
// The window's central widget: the core's, whose photo view requests also
// go to the display, shown first. The command objects reach the central
// widget by the name of its slot.
class StandInCentralWidget : public QWidget
{
    Q_OBJECT

public:
    StandInCentralWidget(MainWidget* main, DisplayWidget* display, QWidget* parent)
        : QWidget(parent), m_main(main), m_display(display)
    {
        QVBoxLayout* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(main);
    }

public slots:
    void handleViewPhoto(gridphoto_t* photo)
    {
        m_main->handleViewPhoto(photo);
        if (!photo || !photo->is_image)
            return;
        m_main->tabs()->setCurrentWidget(m_display);
        m_display->handleViewPhoto(photo);
    }

private:
    MainWidget* m_main;
    DisplayWidget* m_display;
};
} // namespace

QMainWindow* mainwindow_create()
{
    MainWindow* window = new MainWindow(nullptr);
    QDockWidget* dock = new QDockWidget(QObject::tr("Camera Controls"), window);
    // Named, so that the window's saved state places it.
    dock->setObjectName(QStringLiteral("cameraControlsDock"));
    CameraControls* panel = new CameraControls(window);
    dock->setWidget(panel);
    window->addDockWidget(Qt::LeftDockWidgetArea, dock);

    // The display tab, in the mode the options name.
    MainWidget* main = window->mainWidget();
    DisplayWidget* display = new DisplayWidget(main->tabs());
    display->setObjectName(QStringLiteral("displayWidget"));
    main->tabs()->insertTab(0, display, QObject::tr("Display"));
    main->tabs()->setCurrentIndex(0);
    window->takeCentralWidget();
    window->setCentralWidget(new StandInCentralWidget(main, display, window));

    // A tile of its own for every camera, last, as the real window's tabs
    // will have it.
    OISWidget* strip = new OISWidget(main->tabs());
    strip->setObjectName(QStringLiteral("tileStrip"));
    main->tabs()->addTab(strip, display_icon(":/icons/normal/map-pin.png"), QObject::tr("OIS"));

    // The log viewer at the bottom, closed until the user opens it (from
    // the docks' context menu): the window shows the log already.
    QDockWidget* logDock = new QDockWidget(QObject::tr("Log Viewer"), window);
    logDock->setObjectName(QStringLiteral("dockLogViewer"));
    logDock->setWidget(new LogWidget(window));
    window->addDockWidget(Qt::BottomDockWidgetArea, logDock);
    logDock->hide();

    // Extra display windows, a new one each time; each is deleted when it
    // is closed.
    QMenu* file = window->menuBar()->actions().isEmpty() ? nullptr : window->menuBar()->actions().first()->menu();
    if (file)
    {
        QAction* newDisplay = new QAction(QObject::tr("New Display"), window);
        newDisplay->setObjectName(QStringLiteral("actionNewDisplay"));
        file->insertAction(file->actions().isEmpty() ? nullptr : file->actions().first(), newDisplay);
        QObject::connect(newDisplay, &QAction::triggered, window, [window] { (new DisplayDialog(window))->show(); });
    }

    // The status strip in the corner of the tabs' bar.
    QTabWidget* tabs = main->tabs();
    tabs->setCornerWidget(new StatusBarWidget(tabs), Qt::TopRightCorner);
    return window;
}
} // namespace orvo

#include "mainwindow_create.moc"
