// The window the program makes: the main window with the
// camera-controls panel in its dock, from which the operator connects and
// shoots every camera; pictured with four connected cameras and with none.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_cameracontrols.h"
#include "app/mainwindow/mainwindow_create.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_cameracontrols.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QTest>

using namespace orvo;

namespace
{
// Every session of this program runs with the window the program makes.
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

// Looks the dock up by its object name anywhere below the window; a null window or a missing dock
// gives null, which the callers' ASSERT_NE turns into a failure.
QDockWidget* panel_dock(QMainWindow* window)
{
    return window ? window->findChild<QDockWidget*>(QStringLiteral("dockCameraControls")) : nullptr;
}

// qobject_cast gives null when the dock holds some other widget type, so a null result covers both
// a missing dock and a wrong panel.
CameraControls* panel_of(QDockWidget* dock)
{
    return dock ? qobject_cast<CameraControls*>(dock->widget()) : nullptr;
}

// Fixed size, shown and raised, then up to 5000 ms for the window system to expose it; false on
// timeout, so callers assert on it before checking visibility or taking screenshots.
bool show(QMainWindow* window)
{
    window->resize(1100, 820);
    window->show();
    window->raise();
    return QTest::qWaitForWindowExposed(window, 5000);
}

// A photo counts only when it is both located on local disk and flagged local, so photos still on
// a camera or in transfer are left out.
int saved_photos()
{
    int saved = 0;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        if (photo && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK && photo->is_local)
            ++saved;
    }
    return saved;
}
} // namespace

TEST(MainWindowCreate, ThePanelsDockConnectsAndShootsEveryCamera)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    QDockWidget* dock = panel_dock(app->mainWindow);
    ASSERT_NE(dock, nullptr) << "the window has the camera-controls dock";
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Camera Controls"));
    EXPECT_EQ(app->mainWindow->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    CameraControls* panel = panel_of(dock);
    ASSERT_NE(panel, nullptr);
    Ui_CameraControls* ui = panel->form();
    ASSERT_TRUE(show(app->mainWindow));
    EXPECT_TRUE(panel->isVisible());

    ASSERT_TRUE(lumivane_gui::WaitForCameras(false));
    // The camera list fills as the simulated cameras appear, so this waits until all four are
    // listed before choosing them.
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->comboCameraList->count() == 4; }));
    // As the operator does: every camera, Connect, then Shoot.
    ui->radioMultipleCameras->click();
    EXPECT_EQ(app->actions->cameraSelection().type, GRIDSELECTION_ALL);
    ASSERT_TRUE(ui->buttonConnect->isEnabled());
    ui->buttonConnect->click();
    // Only the connected count matters; present is filled by the call but not checked.
    ASSERT_TRUE(lumivane_gui::TickUntil([] {
        int connected = 0, present = 0;
        grid_camera_stats(connected, present);
        return connected == 4;
    }));
    // Shooting is only tried once the button is enabled and the aperture list has entries, both of
    // which wait on the connections.
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->buttonShoot->isEnabled() && ui->comboAperture->count() > 0; }));
    // Counted before the shot so the check is relative: four cameras, one photo each, gives before
    // + 4.
    const int before = saved_photos();
    ui->buttonShoot->click();
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return saved_photos() == before + 4; }))
        << saved_photos() - before << " photos saved";

    // A few ticks let the panel repaint after the shot before both screenshots are taken.
    lumivane_gui::Tick(3);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dock, "mainwindow_cameracontrols_connected").empty());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(app->mainWindow, "mainwindow_with_cameracontrols").empty());
}

TEST(MainWindowCreate, ThePanelsDockWithoutCameras)
{
    lumivane_gui::SessionSettings settings;
    settings.simulated = false;
    settings.own = true;
    // With simulated cameras off, the session starts with no cameras, which the next line asserts.
    Lumivane* app = lumivane_gui::StartSession(settings);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(grid_num_cameras(), 0u);
    QDockWidget* dock = panel_dock(app->mainWindow);
    CameraControls* panel = panel_of(dock);
    ASSERT_NE(panel, nullptr);
    Ui_CameraControls* ui = panel->form();
    ASSERT_TRUE(show(app->mainWindow));
    lumivane_gui::Tick(3);

    EXPECT_EQ(ui->comboCameraList->count(), 0);
    EXPECT_EQ(app->actions->camera(), nullptr);
    // An empty storage list shows that a refresh has already run and removed the form's own items.
    EXPECT_EQ(ui->comboStorage->count(), 0) << "the form's items go at the first refresh";
    EXPECT_FALSE(ui->comboAperture->isEnabled());
    EXPECT_FALSE(ui->buttonShoot->isEnabled());
    // With no camera, Connect stays enabled while Disconnect, Shoot and aperture are disabled.
    EXPECT_TRUE(ui->buttonConnect->isEnabled());
    EXPECT_FALSE(ui->buttonDisconnect->isEnabled());
    EXPECT_TRUE(ui->labelBatteryText->text().isEmpty());
    EXPECT_FALSE(ui->spinBulbTimer->isVisible());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dock, "mainwindow_cameracontrols_none").empty());
}
