// What the display layer's tests share: the running program with the
// camera-controls panel in a dock of its window, the simulated cameras by
// name, the requests that reached the camera processor, a menu shown through
// QMenu::exec and read while it is open, and grid records a test shapes.
#pragma once

#include "app/app_lumivane.h"
#include "orvo/grid/grid_enums.h"
#include "app/display/display_cameracontrols.h"
#include "ui_display_cameracontrols.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMenu>

#include <functional>
#include <string>
#include <vector>

namespace orvo
{
struct gridcamera_t;
struct gridphoto_t;
} // namespace orvo

namespace display_test
{
// The program started (once per suite, or, when own, for the case alone:
// lumivane_gui::SessionSettings::own) with its four simulated cameras in
// the grid, connected when asked; null on failure (reported).
orvo::Lumivane* Start(bool connect, bool own = false);

// The simulated camera of that name ("TEST 2"), or null.
orvo::gridcamera_t* Camera(const char* name);

// The panel in a dock of the program's window, the window shown.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the panel; false (reported) when the program or its cameras did
    // not come up.
    bool Open(bool connect);

    // Makes the list's current camera the one of that name, as a choice in
    // the list does.
    void Choose(const char* name);
    // The list's entries, in list order.
    std::vector<std::string> ListedCameras() const;

    orvo::Lumivane* app = nullptr;
    QDockWidget* dock = nullptr;
    orvo::CameraControls* panel = nullptr;
    Ui_CameraControls* ui = nullptr;
};

// Requests of each type that reached the camera processor since the counter
// was made. Settle sends a request of a type nothing else sends (a clock
// query) and ticks until it has arrived: requests travel in order, so every
// request sent before has then arrived too.
class Requests
{
public:
    Requests();
    int Sent(int type) const;
    bool Settle();
    // Every type that arrived, as "Name xN", the clock queries of Settle left
    // out: what a failure prints.
    std::string Summary() const;

private:
    std::vector<int> m_before;
    int m_fences = 0;
};

// What a menu offered while it was open.
struct MenuShown
{
    bool shown = false;
    std::vector<std::string> enabled; // texts of the enabled entries, in menu order
};
// Opens the menu with QMenu::exec; a timer reads it once it is on screen and
// closes it. `while_open` runs then too (to read submenus or the like).
MenuShown ExecMenu(QMenu& menu, const std::function<void()>& while_open = nullptr);
// The texts of the enabled entries of a menu as it stands, separators left
// out.
std::vector<std::string> EnabledEntries(const QMenu& menu);

// The record's fields that tests change, put back when this goes.
class CameraRecordGuard
{
public:
    explicit CameraRecordGuard(orvo::gridcamera_t* camera);
    ~CameraRecordGuard();
    CameraRecordGuard(const CameraRecordGuard&) = delete;
    CameraRecordGuard& operator=(const CameraRecordGuard&) = delete;

private:
    // The fields kept, named as the record names them.
    struct saved_t
    {
        orvo::gridcamera_status_t status;
        bool mirrorlockup_enabled, autofocus_supported, video_supported, video_enabled, bulb_enabled;
        orvo::gridcamera_powersource_t powersource;
        int battery_level;
        bool liveview_supported, liveview_zoom_supported, liveview_dof_supported;
        bool liveview_enabled, liveview_zoom_enabled, liveview_dof_enabled;
        int liveview_fps, liveview_video_fps, liveview_version;
    };
    orvo::gridcamera_t* m_camera;
    saved_t m_saved;
    std::string m_power;
    int m_connected; // the grid's count of connected cameras
};

// A photo record made in the grid for a test, with its location and flags.
orvo::gridphoto_t* MakePhoto(const std::string& key, int location, bool local, bool image);
} // namespace display_test
