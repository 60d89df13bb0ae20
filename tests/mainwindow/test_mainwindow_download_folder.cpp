// Every photo has a folder to go to: options that name none leave the
// camera layer's default in use, and an output preset without a folder,
// chosen anywhere, keeps the folder in use and says why; a photo taken is
// saved there and shown. (Before, each left no folder, and every photo
// stayed on its camera.) And a photo the download folder cannot take is
// saved in the fallback folder, which the display's status and the log name.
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
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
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

// The window shown, its cameras connected: its display, or null.
DisplayWidget* ShowWindow(QMainWindow* window)
{
    DisplayWidget* host = window->findChild<DisplayWidget*>(QStringLiteral("displayWidget"));
    window->resize(1200, 900);
    window->show();
    if (!host || !QTest::qWaitForWindowExposed(window, 5000) || !lumivane_gui::WaitForCameras(true))
        return nullptr;
    return host;
}

TEST(MainWindowDownloadFolder, EveryRoadThatWouldLeaveNoFolderLeavesOneAndThePhotoIsSaved)
{
    // The options as a road that gave no folder left them: the camera
    // layer refuses the blank folder and, with none in use, takes the
    // default.
    lumivane_gui::SessionSettings settings;
    settings.adjust = [](appoptions_t& options) { dirname_set(options.photo_path, ""); };
    Lumivane* app = lumivane_gui::StartSession(settings);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->options.photo_path.path.length, 0u);
    lumivane_test::LogCapture log;
    QMainWindow* window = app->mainWindow;
    DisplayWidget* host = ShowWindow(window);
    ASSERT_NE(host, nullptr);
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string default_folder = sandbox + "/home/Pictures/Lumivane 3";
    const std::string folder = sandbox + "/photos";
    QSignalSpy saved(app->logic, &Logic::photoSaved);

    struct Road
    {
        const char* name;
        std::function<void()> refuse; // gives a folder that is refused, or none
        std::string folder;           // where the photo goes
        const char* said;             // the line that says why (the start's is said before the log is caught)
    };
    const Road roads[] = {
        {"no folder in the options", [] {}, default_folder, nullptr},
        {"an output preset without a folder",
         [&] {
             options_add_preset(string_make("No folder"));
             dirname_set(app->options.presets.data[app->options.presets.count - 1].photo_path, "");
             EXPECT_FALSE(options_activate_preset(app->options.presets.count - 1));
         },
         folder, "Preset folder refused, the download folder in use is kept (no folder is given"},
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
         },
         folder, "Preset folder refused, the download folder in use is kept (no folder is given"},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        log.Clear();
        road.refuse();
        lumivane_gui::Tick(2);
        if (road.said)
            EXPECT_EQ(log.Count(road.said), 1u);
        const u64 photos = grid_num_photos();
        CameraDisplay* cell = host->display().cameraDisplay(camera);
        ASSERT_NE(cell, nullptr);
        const int before = FilesIn(road.folder);
        app->actions->selectCamera(camera);
        app->actions->cameraShoot();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return grid_num_photos() > photos; }));
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return saved.count() == 1; })) << "the photo is saved";
        gridphoto_t* photo = grid_get_photo(grid_num_photos() - 1);
        EXPECT_EQ(FilesIn(road.folder), before + 1) << road.folder;
        EXPECT_TRUE(photo->is_local);
        EXPECT_TRUE(lumivane_gui::TickUntil([&] {
            return cell->scene.photo.image && cell->scene.photo.gridphoto == photo && cell->scene.photo.load_start == 0;
        })) << "the cell shows the new photo";
        EXPECT_EQ(Text(host->display().overlay().statusText()).find("No download folder"), std::string::npos);
        if (&road == &roads[0])
            lumivane_gui::SaveScreenshot(window, "mainwindow_default_download_folder");

        // The folder the next road keeps.
        dirname_set(app->options.photo_path, folder.c_str());
        options_commit();
        lumivane_gui::Tick(2);
        saved.clear();
        app->actions->selectCamera(nullptr);
    }
    EXPECT_EQ(FilesIn(default_folder) + FilesIn(folder), 3) << "one photo for each road";
}

// A photo the download folder cannot take at shot time (it was made a file,
// or its disk filled, after the options took it) is saved in the fallback
// folder, which the window names nowhere else: the display's status and the
// log say where it went and why, where they said "Photo downloaded". With a
// folder that takes photos again, the next photo is "Photo downloaded".
TEST(MainWindowDownloadFolder, ASaveThatFallsBackSaysWhereAndWhyInTheDisplaysStatusAndTheLog)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    QMainWindow* window = app->mainWindow;
    DisplayWidget* host = ShowWindow(window);
    ASSERT_NE(host, nullptr);
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    lumivane_test::LogCapture log;
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string backup = Text(app->options.backup_path.path);
    ASSERT_FALSE(backup.empty());
    const std::string photos = sandbox + "/fallback-photos";
    std::filesystem::create_directories(photos);
    dirname_set(app->options.photo_path, photos.c_str());
    options_commit();
    // The camera layer takes the folder on its own thread: only once it has
    // answered is the folder in use there, and may be turned into a file.
    CameraDataSurface& surface = app->logic->surface();
    ASSERT_TRUE(lumivane_gui::TickUntil(
        [&] { return surface.GetContext(surface.GetProcessorLocation()).pending == 0; }));
    // Made a file after the options took it, as a folder removed and a
    // file of its name put there.
    std::filesystem::remove(photos);
    std::ofstream(photos) << "not a folder";

    QSignalSpy saved(app->logic, &Logic::photoSaved);
    app->actions->selectCamera(camera);
    const u64 before = grid_num_photos();
    app->actions->cameraShoot();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return saved.count() == 1; }));
    gridphoto_t* photo = grid_get_photo(before);
    ASSERT_NE(photo, nullptr);
    const std::string report = "Photo " + Text(photo->computed_name) + " saved to the fallback folder " + backup +
                               ": " + photos + " could not be written (it is a file, not a folder)";
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return Text(host->display().overlay().statusText()) == report; }))
        << "the display says: " << Text(host->display().overlay().statusText());
    lumivane_gui::Tick(5);
    lumivane_gui::SaveScreenshot(window, "mainwindow_fallback_save_status");
    EXPECT_EQ(Text(host->display().overlay().statusText()), report) << "and is not replaced by \"downloaded\"";
    EXPECT_EQ(Text(photo->local_file.path), backup + "/" + Text(photo->computed_name));
    EXPECT_EQ(log.Count("Warning] " + report), 1u) << "the log says it once, at Warning";
    EXPECT_EQ(log.Count("Photo downloaded: " + Text(photo->computed_name)), 0u);

    // Taken again: a photo saved where the operator chose says so.
    std::filesystem::remove(photos);
    saved.clear();
    app->actions->cameraShoot();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return saved.count() == 1; }));
    gridphoto_t* next = grid_get_photo(before + 1);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        return Text(host->display().overlay().statusText()) == "Photo downloaded: " + Text(next->computed_name);
    })) << "the display says: " << Text(host->display().overlay().statusText());
    EXPECT_EQ(FilesIn(photos), 1);
    app->actions->selectCamera(nullptr);
}
} // namespace
