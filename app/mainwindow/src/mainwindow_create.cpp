// The program's main window: the core's plain window with the interface's
// display tab, tabs, docks and status strip, the camera tile strip as the
// last tab, and a New Display command for extra display windows.
#include "app/mainwindow/mainwindow_create.h"

#include "app/app_mainwindow.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_dialog.h"
#include "app/display/display_icons.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_log.h"
#include "app/mainwindow/mainwindow_status.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "app/tables/tables_presets.h"
#include "orvo/grid/grid_photo.h"

#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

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
    add_dock(window, new CameraControls(window), "Camera Controls", "cameraControlsDock", Qt::LeftDockWidgetArea);
    // The two naming and setting panels share a place, so that the window
    // fits a screen of 1280 x 1024.
    QDockWidget* presets =
        add_dock(window, new PresetControls(window), "Camera Presets", "cameraPresetsDock", Qt::RightDockWidgetArea);
    QDockWidget* naming = add_dock(window, new FilenameOptions(window), "Filename Options", "filenameOptionsDock",
                                   Qt::RightDockWidgetArea);
    window->tabifyDockWidget(presets, naming);
    add_dock(window, new PhotoList(window), "Recent Photos", "recentPhotosDock", Qt::RightDockWidgetArea);

    // The display tab, in the mode the options name.
    MainWidget* main = window->mainWidget();
    DisplayWidget* display = new DisplayWidget(main->tabs());
    display->setObjectName(QStringLiteral("displayWidget"));
    main->tabs()->insertTab(0, display, QObject::tr("Display"));
    main->tabs()->setCurrentIndex(0);
    window->takeCentralWidget();
    window->setCentralWidget(new StandInCentralWidget(main, display, window));

    // The log viewer at the bottom, closed until the user opens it (from
    // the docks' context menu): the window shows the log already.
    add_dock(window, new LogWidget(window), "Log Viewer", "dockLogViewer", Qt::BottomDockWidgetArea)->hide();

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

    // The tables in place of the core's plain views.
    QTabWidget* tabs = main->tabs();
    replace_tab(tabs, window->photoView(), new PhotoDBWidget(tabs), "Photos");
    replace_tab(tabs, window->cameraView(), new CameraDBWidget(tabs), "Cameras");
    replace_tab(tabs, window->nodeView(), new NodeDBWidget(tabs), "Network");

    // A tile of its own for every camera, last, as the real window's tabs
    // will have it.
    OISWidget* strip = new OISWidget(tabs);
    strip->setObjectName(QStringLiteral("tileStrip"));
    tabs->addTab(strip, display_icon(":/icons/normal/map-pin.png"), QObject::tr("OIS"));

    // The status strip in the corner of the tabs' bar.
    tabs->setCornerWidget(new StatusBarWidget(tabs), Qt::TopRightCorner);
    return window;
}
} // namespace orvo

#include "mainwindow_create.moc"
