// The window the program makes shows the camera tile strip as its last tab
// ("OIS"): a tile for each of the four simulated cameras, and a photo viewed
// from a tile shown in the display; long outside texts keep the popups and
// tool tips within half the screen.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_cameracontrols.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_create.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_cameracontrols.h"
#include "ui_display_tile.h"
#include "ui_mainwindow_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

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

// The screen as it shows, open popups and tips included, as a picture.
void SaveScreen(QWidget* on, const std::string& name)
{
    QScreen* screen = on->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/" + name + ".png")));
}

// A camera with a group of 150 letters and a name of many words: the
// panel's group list opens a popup at most half the screen wide with the
// group elided in it, and the tile's elided name has a tool tip whose rows
// (the word broken too) are at most half the screen wide.
TEST(MainWindowTiles, ALongGroupAndNameStayWithinHalfTheScreenInPopupsAndTips)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    MainWindow* window = qobject_cast<MainWindow*>(app->mainWindow);
    ASSERT_NE(window, nullptr);
    window->resize(1280, 900);
    ASSERT_TRUE(lumivane_gui::Activate(window));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    OISWidget* strip = window->findChild<OISWidget*>(QStringLiteral("tileStrip"));
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->places().size(), 4);
    // Its tab is not open: the first place's tile is built for the test.
    OISCameraWidget* tile = strip->buildTile(strip->places()[0].camera);
    ASSERT_NE(tile, nullptr);
    gridcamera_t* camera = tile->camera();
    const std::string name(camera->name.str, camera->name.length);
    std::string long_name;
    for (int i = 0; i < 6; ++i)
        long_name += "Camera on the upper ring, left ";
    const std::string long_group = "GROUP" + std::string(145, 'W');
    gridcameraselection_t one;
    gridcameraselection_initialise(one);
    one.type = GRIDSELECTION_SINGLE;
    one.camera = camera;
    grid_set_camera_group(one, string_make(long_group.c_str()));
    grid_rename_camera(camera, string_make(long_name.c_str()));
    const int half = window->screen()->availableGeometry().width() / 2;

    CameraControls* panel = qobject_cast<CameraControls*>(window->form()->dockCameraControls->widget());
    ASSERT_NE(panel, nullptr);
    panel->form()->radioMultipleCameras->click();
    panel->form()->checkLimitToGroup->click();
    QComboBox* groups = panel->form()->comboCameraGroup;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return groups->findText(QStringLiteral("GROUPWWW"), Qt::MatchStartsWith) >= 0; }));
    groups->setCurrentIndex(groups->findText(QStringLiteral("GROUPWWW"), Qt::MatchStartsWith));
    groups->showPopup();
    QWidget* popup = groups->view()->window();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return popup->isVisible(); }));
    lumivane_gui::Tick(2);
    EXPECT_LE(popup->width(), half) << "the group list's popup";
    EXPECT_TRUE(window->screen()->availableGeometry().contains(popup->frameGeometry()));
    SaveScreen(window, "mainwindow_long_group_popup");
    groups->hidePopup();
    panel->form()->checkLimitToGroup->click();
    panel->form()->radioSingleCamera->click();

    window->mainWidget()->tabs()->setCurrentWidget(strip->parentWidget());
    QLabel* label = tile->form()->label_Name;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return !label->toolTip().isEmpty(); })) << "the name is elided";
    QToolTip::showText(label->mapToGlobal(label->rect().center()), label->toolTip(), label);
    QWidget* tip = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = top;
        return tip != nullptr;
    }));
    lumivane_gui::Tick(2);
    EXPECT_LE(tip->width(), half) << "the tile's name's tip";
    EXPECT_GT(tip->height(), 2 * tip->fontMetrics().height()) << "the tip has rows";
    SaveScreen(window, "mainwindow_long_name_tile_tip");
    QToolTip::hideText();

    grid_set_camera_group(one, empty_str);
    grid_rename_camera(camera, string_make(name.c_str()));
    gridcameraselection_release(one);
}
} // namespace
