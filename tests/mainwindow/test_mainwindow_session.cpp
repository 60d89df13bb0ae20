// The program as the interface's tests run it: started in a sandbox on the
// display with the four simulated cameras, connected, its window active and
// pictured.
#include "gui/gui_session.h"

#include "app/app_lumivane.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_state.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>


using namespace orvo;

TEST(GuiSession, TheProgramStartsOnTheDisplayWithFourConnectedCamerasAndIsPictured)
{
    // StartSession returns the one program this process runs, so the second call below must hand
    // back the very same pointer rather than start another.
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    // "xcb" is Qt's X11 platform plugin, so the window is drawn on a real display.
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(lumivane_gui::StartSession(), app) << "one program per process";
    // rfind(prefix, 0) returns 0 only when the path begins with the sandbox path.
    EXPECT_EQ(std::string(app->dataFolder.path.str).rfind(lumivane_gui::SandboxPath(), 0), 0u)
        << "the data folder lies in the sandbox";

    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    for (u64 i = 0; i < grid_num_cameras(); ++i)
        EXPECT_TRUE(gridcamera_is_connected(grid_get_camera(i))) << "camera " << i;

    ASSERT_NE(app->mainWindow, nullptr);
    app->mainWindow->resize(800, 600);
    ASSERT_TRUE(lumivane_gui::Activate(app->mainWindow));
    lumivane_gui::Tick(3);
    // The picture is saved in device pixels, so at a ratio of 2 an 800x600 window gives a
    // 1600x1200 image.
    const std::string path = lumivane_gui::SaveScreenshot(app->mainWindow, "session_window");
    ASSERT_FALSE(path.empty());
    const QImage picture(QString::fromStdString(path));
    const qreal ratio = app->mainWindow->devicePixelRatioF();
    EXPECT_EQ(picture.size(), app->mainWindow->size() * ratio);
}
