// Without a download folder no photo is saved: whichever road left the
// folder empty (the options file, an output preset chosen anywhere),
// a photo taken stays on its camera, nothing is marked saved, and the
// window's display says so where it used to say "Photo taken"; the
// camera's cell goes on showing its last photo, without fading it for a
// photo that never comes.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/app_options.h"
#include "app/display/display_display.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/tables/tables_filename.h"
#include "ui_tables_filename.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>

using namespace orvo;

namespace
{
[[maybe_unused]] const bool window_named = (Lumivane::setMainWindowFactory(mainwindow_create), true);

std::string Text(const string_t& text)
{
    return std::string(text.str ? text.str : "", text.length);
}

// Regular files below the folder, hidden temporaries left out.
int FilesIn(const std::string& folder)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file(ignored) && entry.path().filename().string()[0] != '.')
            ++count;
    return count;
}

TEST(MainWindowDownloadFolder, WithoutAFolderEveryRoadKeepsThePhotoOnTheCameraAndTheDisplaySaysSo)
{
    // The options file's road: it names no folder.
    lumivane_gui::SessionSettings settings;
    settings.adjust = [](appoptions_t& options) { dirname_set(options.photo_path, ""); };
    Lumivane* app = lumivane_gui::StartSession(settings);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->options.photo_path.path.length, 0u);
    QMainWindow* window = app->mainWindow;
    DisplayWidget* host = window->findChild<DisplayWidget*>(QStringLiteral("displayWidget"));
    ASSERT_NE(host, nullptr);
    window->resize(1200, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string folder = sandbox + "/photos";
    QSignalSpy saved(app->logic, &Logic::photoSaved);

    struct Road
    {
        const char* name;
        std::function<void()> empty; // leaves the download folder empty
    };
    const Road roads[] = {
        {"the options file", [] {}},
        {"an output preset without a folder",
         [&] {
             options_add_preset(string_make("No folder"));
             dirname_set(app->options.presets.data[app->options.presets.count - 1].photo_path, "");
             options_activate_preset(app->options.presets.count - 1);
         }},
        {"an output preset without a folder, chosen in the Filename Options dock",
         [&] {
             options_add_preset(string_make("Empty too"));
             dirname_set(app->options.presets.data[app->options.presets.count - 1].photo_path, "");
             lumivane_gui::Tick(2);
             FilenameOptions* dock = window->findChild<FilenameOptions*>();
             ASSERT_NE(dock, nullptr);
             QComboBox* combo = dock->form()->comboOptionsPreset;
             const int index = combo->findText(QStringLiteral("Empty too"));
             ASSERT_GE(index, 0);
             combo->setCurrentIndex(index);
             emit combo->activated(index);
         }},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        road.empty();
        lumivane_gui::Tick(2);
        ASSERT_EQ(Text(grid_get_options()->photo_path), "");
        const u64 photos = grid_num_photos();
        CameraDisplay* cell = host->display().cameraDisplay(camera);
        ASSERT_NE(cell, nullptr);
        const image_t* shown = cell->scene.photo.image;
        app->actions->selectCamera(camera);
        app->actions->cameraShoot();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return grid_num_photos() > photos; }));
        gridphoto_t* photo = grid_get_photo(grid_num_photos() - 1);
        const std::string kept =
            "No download folder set: photo " + Text(photo->computed_name) + " not saved, kept on the camera";
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Text(host->display().overlay().statusText()) == kept; }))
            << "the display says: " << Text(host->display().overlay().statusText());
        lumivane_gui::Tick(5);
        EXPECT_EQ(Text(host->display().overlay().statusText()), kept) << "and goes on saying it";
        EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_CAMERA) << "nothing is marked saved";
        EXPECT_FALSE(photo->is_local);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_EQ(cell->scene.photo.load_start, 0u) << "the cell is not left fading";
        EXPECT_EQ(cell->scene.photo.image, shown) << "it goes on showing its last photo";
        if (&road == &roads[0])
            lumivane_gui::SaveScreenshot(window, "mainwindow_no_download_folder");
        if (&road == &roads[1])
            lumivane_gui::SaveScreenshot(window, "mainwindow_no_download_folder_keeps_last_photo");

        // A folder again: the next photo is saved, and the display says so.
        dirname_set(app->options.photo_path, folder.c_str());
        options_commit();
        lumivane_gui::Tick(2);
        app->actions->cameraShoot();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return saved.count() == 1; }));
        // The saved photo shows in the cell, its fade over: the next road
        // starts from a cell with a photo.
        EXPECT_TRUE(lumivane_gui::TickUntil([&] {
            return cell->scene.photo.image && cell->scene.photo.gridphoto == grid_get_photo(grid_num_photos() - 1) &&
                   cell->scene.photo.load_start == 0;
        }));
        EXPECT_NE(Text(host->display().overlay().statusText()).find("Photo"), std::string::npos);
        EXPECT_EQ(Text(host->display().overlay().statusText()).find("No download folder"), std::string::npos);
        saved.clear();
        app->actions->selectCamera(nullptr);
    }
    EXPECT_EQ(FilesIn(folder), 3) << "one photo for each road with a folder, none without";
}
} // namespace
