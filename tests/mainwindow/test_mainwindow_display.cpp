// The window the program makes shows the display on its first tab: the
// four simulated cameras' photos and live views side by side, and a photo
// the operator views from anywhere shown there.
#include "display/display_shown_photos.h"
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_widget.h"
#include "ui_display_widget.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTabWidget>
#include <QTest>

#include <cstring>

using namespace orvo;

namespace
{
// Every session of this program runs with the window the program makes.
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

using display_shown::CellShows;
using display_shown::NewestSaved;
} // namespace

TEST(MainWindowDisplay, TheDisplayShowsEveryCamerasPhotoAndLiveViewAndWhatTheOperatorViews)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    QMainWindow* window = app->mainWindow;
    ASSERT_NE(window, nullptr);
    DisplayWidget* host = window->findChild<DisplayWidget*>(QStringLiteral("displayWidget"));
    ASSERT_NE(host, nullptr);
    MainWindow* main = qobject_cast<MainWindow*>(window);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->mainWidget()->display(), host) << "the central widget keeps the display it forwards photos to";
    QTabWidget* tabs = main->mainWidget()->tabs();
    QWidget* page = tabs->widget(0);
    EXPECT_EQ(host->parentWidget(), page) << "on the Display page";
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Display"));
    EXPECT_EQ(tabs->currentWidget(), page);
    // The tab starts in the mode the options name; the operator picks
    // Multiple Cameras.
    EXPECT_EQ(host->form()->comboMode->currentText(), QStringLiteral("Recent Photo"));
    host->form()->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_CAMERAS);
    window->resize(1200, 900);
    window->show();
    window->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));

    // Live view on, every camera shoots: the display shows each photo, then
    // each live view once the review time is over.
    Display& display = host->display();
    display.review_time = 0;
    lumivane_gui::Tick();
    EXPECT_EQ(display.mode, DISPLAYMODE_MULTIPLE_CAMERAS);
    app->actions->selectAllCameras(nullptr);
    app->actions->cameraEnableLiveview(true);
    app->actions->selectCamera(nullptr);
    app->actions->cameraMultiShoot();
    std::vector<gridcamera_t*> cameras;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        cameras.push_back(grid_get_camera(i));
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        for (gridcamera_t* camera : cameras)
        {
            const CameraDisplay* cell = display.cameraDisplay(camera);
            if (!CellShows(display, camera, NewestSaved(camera)) || !cell->scene.liveview.shape.parts ||
                !cell->scene.liveview.visible)
                return false;
        }
        return true;
    })) << "every cell shows its camera's photo and live view";
    lumivane_gui::Tick(2);
    lumivane_gui::SaveScreenshot(window, "mainwindow_display");

    // A photo viewed from another tab brings the display back and shows there.
    tabs->setCurrentIndex(tabs->count() - 1);
    ASSERT_NE(tabs->currentWidget(), page);
    gridphoto_t* photo = NewestSaved(cameras[2]);
    ASSERT_NE(photo, nullptr);
    app->actions->selectPhoto(photo);
    app->actions->photoView();
    EXPECT_EQ(tabs->currentWidget(), page);
    EXPECT_EQ(display.recent_photo, photo);

    // A file that is not a picture leaves the tab as it is.
    tabs->setCurrentIndex(tabs->count() - 1);
    photo->is_image = false;
    QMetaObject::invokeMethod(window->centralWidget(), "handleViewPhoto", Q_ARG(gridphoto_t*, photo));
    photo->is_image = true;
    EXPECT_NE(tabs->currentWidget(), page);
    // Nor does a null photo.
    QMetaObject::invokeMethod(window->centralWidget(), "handleViewPhoto", Q_ARG(gridphoto_t*, nullptr));
    EXPECT_NE(tabs->currentWidget(), page);
    app->actions->selectAllCameras(nullptr);
    app->actions->cameraEnableLiveview(false);
    app->actions->selectCamera(nullptr);
}
