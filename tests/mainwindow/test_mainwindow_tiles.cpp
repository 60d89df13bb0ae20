// The window the program makes shows the camera tile strip as its last tab
// ("OIS"): a tile for each of the four simulated cameras, and a photo viewed
// from a tile shown in the display.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_create.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_tile.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTabWidget>
#include <QTest>

using namespace orvo;

namespace
{
// Every session of this program runs with the window the program makes.
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

TEST(MainWindowTiles, TheLastTabShowsATileForEveryCameraAndAViewedPhotoGoesToTheDisplay)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    MainWindow* window = qobject_cast<MainWindow*>(app->mainWindow);
    ASSERT_NE(window, nullptr);
    QTabWidget* tabs = window->mainWidget()->tabs();
    OISWidget* strip = window->findChild<OISWidget*>(QStringLiteral("tileStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(tabs->indexOf(strip->parentWidget()), tabs->count() - 1) << "on the last page";
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), QStringLiteral("OIS"));
    EXPECT_FALSE(tabs->tabIcon(tabs->count() - 1).isNull());
    DisplayWidget* display = window->findChild<DisplayWidget*>(QStringLiteral("displayWidget"));
    ASSERT_NE(display, nullptr);

    tabs->setCurrentWidget(strip->parentWidget());
    window->resize(1280, 800);
    window->show();
    window->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    ASSERT_EQ(strip->tiles().size(), 4);

    // A tile shoots its camera; its photo, viewed from the tile, shows in
    // the display, which comes to the front.
    OISCameraWidget* tile = strip->tiles()[1];
    gridcamera_t* camera = tile->camera();
    tile->display().review_time = 60;
    const i32 before = camera->num_photos_taken;
    tile->form()->button_Shoot->click();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        const CameraDisplay* cell = tile->display().cameraDisplay(camera);
        return camera->num_photos_taken > before && cell && cell->scene.photo.image &&
               tile->display().findVisiblePhoto();
    }));
    lumivane_gui::Tick(2);
    lumivane_gui::SaveScreenshot(window, "mainwindow_tiles");
    gridphoto_t* photo = tile->display().findVisiblePhoto();
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->camera, camera);
    tile->form()->button_ViewPhoto->click();
    EXPECT_EQ(tabs->currentWidget(), display->parentWidget());
    EXPECT_EQ(display->display().recent_photo, photo);
}
} // namespace
