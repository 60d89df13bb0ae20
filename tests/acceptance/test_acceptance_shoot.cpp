// A whole shoot through the program's window, as an operator does it: the
// four simulated cameras found and connected, set alike, shot from the
// panel, with T and with Z; every photo on disk once under its name, in the
// tables and on screen in its cell and its tile; live view with a printed
// code that names the next photos; a tile's own shot; a second computer in
// the grid; and Exit from the File menu. Screenshots of every main view go
// to <build>/screens/acceptance_*.png.
#include "acceptance_program.h"
#include "acceptance_window.h"

#include "app/app_options.h"
#include "app/display/display_dialog.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_options.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_node.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_barcode.h"
#include "support/support_netns.h"
#include "support/support_text.h"
#include "ui_display_cameracontrols.h"
#include "ui_display_dialog.h"
#include "ui_display_tile.h"
#include "ui_display_widget.h"
#include "ui_mainwindow_options.h"
#include "ui_mainwindow_window.h"
#include "ui_tables_filename.h"
#include "ui_tables_node.h"

#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <set>

using namespace orvo;
using namespace acceptance;

namespace
{
// Each simulated camera's photos: one colour of its own ("TEST 0" first).
const Rgb CAMERA_COLOURS[4] = {{220, 40, 40}, {40, 190, 70}, {40, 70, 220}, {230, 200, 40}};
const Rgb FRAME_COLOUR = {110, 110, 110};
const char* const PRINTED_CODE = "SHELF7";
const char* const UNIQUE_TAG = "Dune42";
const char* const EXPRESSION_WITH_CODE = "[U]_[C]_[B3]_[S4]_[Z]";

// The simulated camera's number, from its name "TEST <n>"; -1 for another.
int CameraNumber(const gridcamera_t* camera)
{
    const std::string name = camera ? lumivane_test::Str(camera->name) : std::string();
    return name.size() == 6 && name.rfind("TEST ", 0) == 0 ? name[5] - '0' : -1;
}

class WholeShoot : public Shoot
{
protected:
    lumivane_test::NetnsRig rig;
    std::string samples[4];

    // The samples: each camera's photo a colour of its own (the simulated
    // cameras take the sample files in turn, one each per shot of all four),
    // and live-view frames of one grey, one of which shows a printed code.
    void WriteSamples()
    {
        for (int i = 0; i < 4; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "/IMG_%04d.JPG", i + 1);
            samples[i] = program.Samples() + name;
            ASSERT_TRUE(WriteSolidJpeg(samples[i], 160, 120, CAMERA_COLOURS[i]));
        }
        lumivane_test::Modules code;
        ASSERT_TRUE(lumivane_test::QrModules(PRINTED_CODE, code));
        const lumivane_test::GreyPicture printed = lumivane_test::Place(lumivane_test::RenderModules(code, 6, 4), 320, 240, 70, 30);
        QImage coded(printed.width, printed.height, QImage::Format_Grayscale8);
        for (int y = 0; y < printed.height; ++y)
            std::copy(&printed.grey[static_cast<size_t>(y) * printed.width],
                      &printed.grey[static_cast<size_t>(y + 1) * printed.width], coded.scanLine(y));
        for (int i = 0; i < 4; ++i)
        {
            char name[40];
            std::snprintf(name, sizeof(name), "/liveview/frame_%03d.jpg", i + 1);
            const std::string path = program.Samples() + name;
            if (i == 2)
                ASSERT_TRUE(WriteJpeg(path, coded));
            else
                ASSERT_TRUE(WriteSolidJpeg(path, 320, 240, FRAME_COLOUR));
        }
        testdriver_settings_t driver = testdriver_default_settings();
        driver.sample_folder = program.Samples();
        testdriver_set_settings(driver);
        setenv(CAMERA_SIMULATED_ENVIRONMENT, "1", 1);
    }

    void TearDown() override { unsetenv(CAMERA_SIMULATED_ENVIRONMENT); }

public:
    // 1. The cameras in the panel's list, the Cameras tab and the tile
    // strip; Multiple cameras chosen, Connect connects them all.
    void SeeAndConnectTheCameras()
    {
        ASSERT_NO_FATAL_FAILURE(FindTheWindow());
        ASSERT_TRUE(WaitFor([&] { return panel->comboCameraList->count() == 4; }))
            << panel->comboCameraList->count() << " cameras in the panel's list";
        ShowTab(TAB_CAMERAS);
        EXPECT_TRUE(WaitFor([&] { return cameraTable->absentFilter()->rowCount() == 4; }));
        Screenshot("acceptance_1_cameras_found");
        ShowTab(TAB_OIS);
        EXPECT_TRUE(WaitFor([&] { return tiles->places().size() == 4; })) << tiles->places().size() << " places";
        Click(panel->radioMultipleCameras);
        ASSERT_TRUE(panel->radioMultipleCameras->isChecked());
        Click(panel->buttonConnect);
        ASSERT_TRUE(WaitFor([] { return ConnectedCameras() == 4; })) << ConnectedCameras() << " connected";
        ShowTab(TAB_CAMERAS);
        WaitFor([] { return false; }, 300);
        Screenshot("acceptance_1_cameras_tab");
    }

    // 2. One aperture for the whole rig: it reaches every camera and no
    // camera differs, so the mismatch sign stays hidden.
    void SetTheApertureOnce()
    {
        ASSERT_TRUE(WaitFor([&] { return panel->comboAperture->isEnabled() && panel->comboAperture->count() == 4; }));
        ASSERT_TRUE(Pick(panel->comboAperture, QStringLiteral("5.5")));
        ASSERT_TRUE(WaitFor([] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
                if (lumivane_test::Str(grid_get_camera(i)->properties.properties[GRIDPROPERTY_APERTURE].value) != "5.5")
                    return false;
            return true;
        })) << "every camera at 5.5";
        bool shown = false;
        WaitFor([&] {
            shown = shown || panel->warningAperture->isVisible();
            return false;
        }, 1000);
        EXPECT_FALSE(shown) << "the aperture mismatch sign showed";
        EXPECT_EQ(panel->comboAperture->currentText(), QStringLiteral("5.5"));
    }

    // 3. A unique tag typed in the filename dock; Shoot in the panel, then
    // T, then Z, each shot saved before the next.
    void TagAndShootThreeWays()
    {
        ASSERT_TRUE(ShowDock(window->form()->actionFilenameOptions, "dockFilenameOptions"));
        Type(filename->form()->textUniqueTag, QString::fromLatin1(UNIQUE_TAG));
        ASSERT_TRUE(WaitFor([] { return lumivane_test::Str(Application::instance()->options.unique_tag) == UNIQUE_TAG; }));
        first_sequence = filename->form()->spinSequenceNum->value();
        batch = filename->form()->spinBatchNum->value();
        Screenshot("acceptance_3_filename_dock", window->findChild<QDockWidget*>(QStringLiteral("dockFilenameOptions")));

        Click(panel->buttonShoot);
        ASSERT_TRUE(WaitFor([] { return SavedPhotos() == 4; })) << SavedPhotos() << " photos saved after Shoot";
        LeaveTheFields();
        Press(window, Qt::Key_T);
        ASSERT_TRUE(WaitFor([] { return SavedPhotos() == 8; })) << SavedPhotos() << " photos saved after T";
        Press(window, Qt::Key_Z);
        ASSERT_TRUE(WaitFor([] { return SavedPhotos() == 12; })) << SavedPhotos() << " photos saved after Z";
    }

    // 4. Each photo once in the download folder under the expression's name
    // with its sample's bytes; in the Photos tab and Recent Photos; in its
    // camera's cell of the display and in its tile.
    void CheckEveryPhoto()
    {
        WaitFor([] { return false; }, 300); // nothing more comes
        ExpectNamedByTheExpression(UNIQUE_TAG, 3, [&](const gridcamera_t* camera) {
            return ReadBytes(samples[CameraNumber(camera)]);
        });
        ExpectListed(12);
        Screenshot("acceptance_4_recent_photos", window->findChild<QDockWidget*>(QStringLiteral("dockPhotoList")));

        ShowTab(TAB_DISPLAY);
        ASSERT_TRUE(Pick(display->form()->comboMode, QStringLiteral("Multiple Cameras")));
        ExpectEachCellShowsItsPhoto([](const gridcamera_t* camera) { return CAMERA_COLOURS[CameraNumber(camera)]; });
        Screenshot("acceptance_4_display_mode3");
        SaveView(display->view(), "acceptance_4_display_mode3_view");
        ASSERT_TRUE(Pick(display->form()->comboMode, QStringLiteral("Recent Photo")));
        WaitFor([] { return false; }, 500);
        Screenshot("acceptance_4_display_mode0");
        ExpectEachTileShowsItsPhoto([](const gridcamera_t* camera) { return CAMERA_COLOURS[CameraNumber(camera)]; });
        Screenshot("acceptance_4_ois_tab");
        ShowTab(TAB_PHOTOS);
        WaitFor([] { return false; }, 300);
        Screenshot("acceptance_4_photos_tab");
    }

    // 5. Live view on for all: four frames in Multiple Liveview; the printed
    // code becomes the barcode, and once the options dialog puts [Z] in the
    // expression the next photos carry it.
    void LiveViewAndTheCode()
    {
        ShowTab(TAB_DISPLAY);
        ASSERT_TRUE(Pick(display->form()->comboMode, QStringLiteral("Multiple Liveview")));
        Click(panel->checkLiveview);
        ASSERT_TRUE(WaitFor([] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
                if (!grid_get_camera(i)->liveview_enabled)
                    return false;
            return true;
        })) << "live view on for every camera";
        Display& shown = display->display();
        ASSERT_TRUE(WaitFor([&] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
            {
                const CameraDisplay* cell = shown.cameraDisplay(grid_get_camera(i));
                if (!cell || !cell->scene.liveview.shape.parts || !cell->scene.liveview.visible)
                    return false;
            }
            return true;
        })) << "four live views";
        Screenshot("acceptance_5_display_mode4");
        SaveView(display->view(), "acceptance_5_display_mode4_view");
        ASSERT_TRUE(WaitFor([] { return lumivane_test::Str(Application::instance()->options.barcode) == PRINTED_CODE; }))
            << "the code in the live view was not read";
        EXPECT_TRUE(WaitFor([&] { return filename->form()->textBarcode->text() == QLatin1String(PRINTED_CODE); }));

        ASSERT_NO_FATAL_FAILURE(EditTheExpression(EXPRESSION_WITH_CODE));
        const int before = SavedPhotos();
        LeaveTheFields();
        Press(window, Qt::Key_Z);
        ASSERT_TRUE(WaitFor([&] { return SavedPhotos() == before + 4; }));
        WaitFor([] { return false; }, 300);
        int carrying = 0;
        for (const auto& file : FilesIn(program.Downloads()))
            if (file.first.find(std::string("_") + PRINTED_CODE + ".JPG") != std::string::npos)
                ++carrying;
        EXPECT_EQ(carrying, 4) << "the photos after the change carry the code";
        Click(panel->checkLiveview);
        EXPECT_TRUE(WaitFor([] {
            for (u64 i = 0; i < grid_num_cameras(); ++i)
                if (grid_get_camera(i)->liveview_enabled)
                    return false;
            return true;
        }));
    }

    // The options dialog opened with Ctrl+O, each page pictured, the
    // expression typed on the naming page, then OK.
    void EditTheExpression(const char* expression)
    {
        LeaveTheFields();
        Press(window, Qt::Key_O, Qt::ControlModifier);
        OptionsDialog* options = window->findChild<OptionsDialog*>();
        ASSERT_NE(options, nullptr);
        ASSERT_TRUE(WaitFor([&] { return options->isVisible(); }, 5000)) << "Ctrl+O opens the options";
        QTabWidget* pages = options->form()->tabs;
        for (int page = 0; page < pages->count(); ++page)
        {
            pages->setCurrentIndex(page);
            WaitFor([] { return false; }, 100);
            Screenshot("acceptance_5_options_" + std::to_string(page + 1), options);
        }
        for (int page = 0; page < pages->count(); ++page)
            if (pages->widget(page)->isAncestorOf(options->form()->text_filenameExpression))
                pages->setCurrentIndex(page);
        Type(options->form()->text_filenameExpression, QString::fromLatin1(expression));
        Click(options->form()->buttonOK);
        ASSERT_TRUE(WaitFor([&] { return !options->isVisible(); }, 5000));
        EXPECT_EQ(lumivane_test::Str(Application::instance()->options.filename_expression), expression);
    }

    // 6. A tile's shoot button fires its camera alone.
    void ShootFromATile()
    {
        ShowTab(TAB_OIS);
        gridcamera_t* camera = nullptr;
        for (u64 i = 0; i < grid_num_cameras(); ++i)
            if (CameraNumber(grid_get_camera(i)) == 2)
                camera = grid_get_camera(i);
        ASSERT_NE(camera, nullptr);
        OISCameraWidget* tile = tiles->buildTile(camera);
        ASSERT_NE(tile, nullptr);
        const int before = SavedPhotos();
        const i32 taken = camera->num_photos_taken;
        Click(tile->form()->button_Shoot);
        ASSERT_TRUE(WaitFor([&] { return SavedPhotos() == before + 1; }));
        WaitFor([] { return false; }, 500);
        EXPECT_EQ(SavedPhotos(), before + 1) << "one photo only";
        EXPECT_EQ(camera->num_photos_taken, taken + 1) << "and it is the tile's camera's";
    }

    // 6. A second computer (a node program with one camera, in a network
    // namespace of its own) joins: it shows in the Network tab and its
    // camera's photo comes here to the Photos tab.
    void LinkASecondComputer()
    {
        std::string error;
        const std::string folder = program.Root() + "/node";
        // Its camera photographs a colour no camera here has.
        const std::string remote_sample = program.Root() + "/remote.jpg";
        ASSERT_TRUE(WriteSolidJpeg(remote_sample, 160, 120, Rgb{200, 60, 200}));
        const std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data",      folder,     "--name",
                                               "Studio B",         "--network",   "--discovery", "Manual",
                                               "--add-node",       lumivane_test::NETNS_RIG_BRIDGE_ADDRESS,
                                               "--cameras",        "canon:1",
                                               "--photo",          remote_sample};
        // This process's environment asks for the simulated cameras; the
        // other computer has its one camera only.
        ASSERT_NE(rig.StartNode(argv, folder + ".log", &error, {{CAMERA_SIMULATED_ENVIRONMENT, "0"}}), nullptr)
            << error;
        ShowTab(TAB_NETWORK);
        NodeDBWidget* network = window->findChild<NodeDBWidget*>();
        ASSERT_NE(network, nullptr);
        Click(network->form()->checkEnableNetwork);
        ASSERT_TRUE(WaitFor([&] { return network->form()->labelStatusText->text() == QStringLiteral("Ready"); }))
            << network->form()->labelStatusText->text().toStdString();
        ASSERT_TRUE(WaitFor([&] { return grid_num_cameras() == 5 && network->proxy()->rowCount() >= 2; }))
            << "the second computer and its camera did not come: " << grid_num_cameras() << " cameras, "
            << network->proxy()->rowCount() << " computers";
        // This computer pulls the photos of the others.
        Click(network->form()->checkIsMaster);
        ASSERT_TRUE(WaitFor([] { return grid_get_options()->network_transfer_mode == GRIDTRANSFERMODE_ALL; }));
        WaitFor([] { return false; }, 300);
        Screenshot("acceptance_6_network_tab");

        const u64 photos = grid_num_photos();
        LeaveTheFields();
        Press(window, Qt::Key_Z);
        const gridphoto_t* remote = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (u64 i = photos; i < grid_num_photos(); ++i)
                if (CameraNumber(grid_get_photo(i)->camera) < 0)
                    remote = grid_get_photo(i);
            return remote && remote->is_local && remote->location == GRIDPHOTO_LOCATION_LOCAL_DISK;
        })) << "the other computer's photo did not come";
        EXPECT_EQ(ReadBytes(remote->local_file.path.str), ReadBytes(remote_sample));
        // One photo from each camera here and the one from there, no more.
        ASSERT_TRUE(WaitFor([&] { return grid_num_photos() >= photos + 5; }));
        WaitFor([] { return false; }, 500);
        EXPECT_EQ(grid_num_photos(), photos + 5);
        ShowTab(TAB_PHOTOS);
        EXPECT_TRUE(WaitFor([&] { return PhotoRow(remote) >= 0; })) << "listed in the Photos tab";
        Screenshot("acceptance_6_photos_tab");
    }

    // Every dock shown and pictured, and an extra display window full screen.
    void PictureTheDocksAndAnExtraWindow()
    {
        const struct
        {
            QAction* action;
            const char* dock;
        } docks[] = {
            {window->form()->actionCameraControls, "dockCameraControls"},
            {window->form()->actionPhotos, "dockPhotoList"},
            {window->form()->actionCameraPresets, "dockPresetControls"},
            {window->form()->actionFilenameOptions, "dockFilenameOptions"},
            {window->form()->actionScriptControls, "dockScriptControls"},
            {window->form()->actionLog, "dockLogViewer"},
        };
        ShowTab(TAB_DISPLAY);
        for (const auto& entry : docks)
        {
            SCOPED_TRACE(entry.dock);
            ASSERT_TRUE(ShowDock(entry.action, entry.dock));
            WaitFor([] { return false; }, 200);
            Screenshot(std::string("acceptance_6_") + entry.dock, window->findChild<QDockWidget*>(QLatin1String(entry.dock)));
        }
        Screenshot("acceptance_6_every_dock");

        const int before = window->findChildren<DisplayDialog*>().size();
        ASSERT_TRUE(ChooseFromMenuBar(window, window->form()->menuDisplay, window->form()->actionNewDisplay));
        ASSERT_TRUE(WaitFor([&] { return window->findChildren<DisplayDialog*>().size() == before + 1; }));
        DisplayDialog* extra = window->findChildren<DisplayDialog*>().back();
        ASSERT_TRUE(WaitFor([&] { return extra->isVisible(); }));
        ASSERT_TRUE(lumivane_gui::Activate(extra))
            << "the active window is a "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "(none)");
        QTest::keyClick(extra, Qt::Key_F2);
        ASSERT_TRUE(WaitFor([&] { return extra->isFullScreen(); }, 5000));
        EXPECT_FALSE(window->isFullScreen()) << "F2 in the extra window reached the main window";
        ASSERT_TRUE(Pick(extra->displayWidget()->form()->comboMode, QStringLiteral("Multiple Cameras")));
        WaitFor([] { return false; }, 500);
        Screenshot("acceptance_6_extra_display_full_screen", extra);
        QTest::keyClick(extra, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !extra->isFullScreen(); }, 5000));
        extra->close();
        EXPECT_TRUE(WaitFor([&] { return window->findChildren<DisplayDialog*>().size() == before; }));
        lumivane_gui::Activate(window);
    }

    // 6. Exit from the File menu.
    void Exit()
    {
        ASSERT_TRUE(ChooseFromMenuBar(window, window->form()->menuFile, window->form()->actionExit));
    }
};

TEST_F(WholeShoot, FromTheFirstCameraToExitThroughTheWindow)
{
    std::string error;
    // Before the program starts any thread: all of them then live in the
    // rig's namespace, with the second computer beside them.
    ASSERT_TRUE(rig.Start(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(WriteSamples());
    ASSERT_TRUE(program.WriteOptions("\"photoPath\": \"" + program.Downloads() +
                                     "\",\n"
                                     "\"autoScanBarcode\": true,\n"
                                     "\"filenameExpression\": \"[U]_[C]_[B3]_[S4]\",\n"
                                     "\"autoConnect\": false,\n"
                                     "\"wakeScreenSaver\": false,\n"
                                     "\"enableNetwork\": false,\n"
                                     "\"enableAPI\": false,\n"
                                     "\"networkDiscoveryMode\": \"Manual\""));

    const int status = program.Run([&] {
        for (void (WholeShoot::*step)() :
             {&WholeShoot::SeeAndConnectTheCameras, &WholeShoot::SetTheApertureOnce, &WholeShoot::TagAndShootThreeWays,
              &WholeShoot::CheckEveryPhoto, &WholeShoot::LiveViewAndTheCode, &WholeShoot::ShootFromATile,
              &WholeShoot::LinkASecondComputer, &WholeShoot::PictureTheDocksAndAnExtraWindow, &WholeShoot::Exit})
        {
            (this->*step)();
            if (HasFatalFailure())
                return;
        }
    });
    EXPECT_EQ(status, 0);
    rig.StopAll();
    if (HasFatalFailure())
        return;

    // Exit saved the options and the window's layout, and ended every thread.
    const std::string options = ReadBytes(program.DataFile("lumivane3_options.json"));
    EXPECT_NE(options.find("\"filenameExpression\": \"[U]_[C]_[B3]_[S4]_[Z]\""), std::string::npos) << options;
    EXPECT_NE(options.find(std::string("\"uniqueTag\": \"") + UNIQUE_TAG + "\""), std::string::npos) << options;
    const std::string settings = ReadBytes(program.SettingsFile());
    EXPECT_NE(settings.find("geometry="), std::string::npos) << program.SettingsFile();
    EXPECT_NE(settings.find("windowState="), std::string::npos) << program.SettingsFile();
    const std::string log = ReadBytes(program.DataFile("lumivane3_log.txt"));
    for (const char* line : {"Stopped message thread: TCL", "Stopped message thread: LOAD", "CameraProcessor released",
                             "Closed message distributor", "Options saved to: ", "Log file closed"})
        EXPECT_NE(log.find(line), std::string::npos) << "no \"" << line << "\" in the log";
    EXPECT_EQ(log.find(" Error] "), std::string::npos) << log;
}
} // namespace
