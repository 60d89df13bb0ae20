// The shoot of the whole-shoot run with a large rig: 64 Canon EOS responder
// cameras on the USB layer's loopback backend, each shooting a photo of a
// colour of its own. Found and connected through the panel, tagged, shot
// from the panel, with T and with Z: every photo saved once under its name,
// listed, and shown in its cell of the display (Multiple Cameras) and in
// its tile. The run prints, for each shot, the ticks from the shot to the
// last photo shown and the tick times, beside the program's idle ticks.
#include "acceptance_program.h"
#include "acceptance_window.h"

#include "app/app_options.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_text.h"
#include "app/display/display_glwidget.h"
#include "ui_display_cameracontrols.h"
#include "ui_display_widget.h"
#include "ui_mainwindow_window.h"
#include "ui_tables_filename.h"

#pragma push_macro("slots")
#undef slots
#include "node/node_cameras.h"
#include "orvo/camera/camera_processor.h"
#include "support/ptpsim/ptpsim_canon.h"
#pragma pop_macro("slots")

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSortFilterProxyModel>

#include <cstdio>
#include <set>

using namespace orvo;
using namespace acceptance;

namespace
{
const int CAMERAS = 64;
const char* const UNIQUE_TAG = "Rig64";

lumivane_node::ResponderCameras* plugged = nullptr;

CameraDriver* responder_driver(CameraProcessor* processor)
{
    return plugged ? plugged->Driver(processor) : nullptr;
}

// Camera i's colour: hues around the wheel, far enough apart to tell
// neighbours from each other after JPEG.
Rgb ColourOf(int i)
{
    const QColor colour = QColor::fromHsv(i * 360 / CAMERAS, 210, 220);
    return Rgb{colour.red(), colour.green(), colour.blue()};
}

// The responder's index from its serial "DC<nn>" (1-based); -1 for another.
int ResponderIndex(const gridcamera_t* camera)
{
    const std::string serial = camera ? lumivane_test::Str(camera->serial_number) : std::string();
    if (serial.size() != 4 || serial.compare(0, 2, "DC") != 0)
        return -1;
    return std::atoi(serial.c_str() + 2) - 1;
}

class LargeRig : public Shoot
{
protected:
    std::unique_ptr<lumivane_node::ResponderCameras> cameras;
    std::vector<std::string> photos; // each responder's JPEG, by index

public:
    void PlugTheCameras()
    {
        cameras = std::make_unique<lumivane_node::ResponderCameras>();
        lumivane_node::camera_group_t group;
        group.personality = "canon";
        group.count = CAMERAS;
        ASSERT_TRUE(cameras->Plug({group}, "D", 0)) << "the loopback backend did not start";
        for (int i = 0; i < CAMERAS; ++i)
        {
            QImage image(160, 120, QImage::Format_RGB32);
            const Rgb colour = ColourOf(i);
            image.fill(QColor(colour.r, colour.g, colour.b));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(image.save(&buffer, "JPG", 95));
            photos.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
            ptpsim::CanonCamera* body = dynamic_cast<ptpsim::CanonCamera*>(cameras->Responder(static_cast<size_t>(i)));
            ASSERT_NE(body, nullptr);
            body->set_photo(std::make_shared<const ptpsim::Bytes>(photos.back().begin(), photos.back().end()));
        }
        plugged = cameras.get();
        CameraProcessor::SetPTPDriverFactory(responder_driver);
    }

    void TearDown() override
    {
        plugged = nullptr;
        CameraProcessor::SetPTPDriverFactory(nullptr);
    }

    // 1. Every camera in the panel's list, the Cameras tab and the strip;
    // Multiple cameras, Connect.
    void SeeAndConnectTheCameras()
    {
        ASSERT_NO_FATAL_FAILURE(FindTheWindow());
        ASSERT_TRUE(WaitFor([&] { return panel->comboCameraList->count() == CAMERAS; }))
            << panel->comboCameraList->count() << " cameras in the panel's list";
        ShowTab(TAB_CAMERAS);
        EXPECT_TRUE(WaitFor([&] { return cameraTable->absentFilter()->rowCount() == CAMERAS; }));
        ShowTab(TAB_OIS);
        EXPECT_TRUE(WaitFor([&] { return tiles->places().size() == CAMERAS; })) << tiles->places().size() << " places";
        Click(panel->radioMultipleCameras);
        Click(panel->buttonConnect);
        ASSERT_TRUE(WaitFor([] { return ConnectedCameras() == CAMERAS; }, 180000))
            << ConnectedCameras() << " connected";
        ShowTab(TAB_CAMERAS);
        WaitFor([] { return false; }, 300);
        Screenshot("acceptance_rig_1_cameras_tab");
    }

    // 3. The tag, then Shoot, T and Z with the display in Multiple Cameras;
    // each shot timed from the command to its last photo shown.
    void TagAndShootThreeWays()
    {
        ASSERT_TRUE(ShowDock(window->form()->actionFilenameOptions, "dockFilenameOptions"));
        Type(filename->form()->textUniqueTag, QString::fromLatin1(UNIQUE_TAG));
        ASSERT_TRUE(WaitFor([] { return lumivane_test::Str(Application::instance()->options.unique_tag) == UNIQUE_TAG; }));
        first_sequence = filename->form()->spinSequenceNum->value();
        batch = filename->form()->spinBatchNum->value();
        ShowTab(TAB_DISPLAY);
        ASSERT_TRUE(Pick(display->form()->comboMode, QStringLiteral("Multiple Cameras")));
        LeaveTheFields();

        // The idle program with the same window, for comparison.
        WaitFor([] { return false; }, 1000);
        program.RecordTicks(true);
        WaitFor([] { return false; }, 3000);
        program.RecordTicks(false);
        const TickFigures idle = Figures(program.ticks());
        program.ticks().clear();

        const char* const ways[] = {"Shoot", "T", "Z"};
        for (int shot = 0; shot < 3; ++shot)
        {
            SCOPED_TRACE(ways[shot]);
            const int saved = SavedPhotos();
            program.RecordTicks(true);
            const long long start = program.tickCount();
            if (shot == 0)
                Click(panel->buttonShoot);
            else
                Press(window, shot == 1 ? Qt::Key_T : Qt::Key_Z);
            ASSERT_TRUE(WaitFor([&] { return SavedPhotos() == saved + CAMERAS; }, 180000))
                << SavedPhotos() - saved << " of " << CAMERAS << " photos saved";
            Display& shown = display->display();
            ASSERT_TRUE(WaitFor([&] {
                for (u64 i = 0; i < grid_num_cameras(); ++i)
                {
                    const gridcamera_t* camera = grid_get_camera(i);
                    const gridphoto_t* photo = NewestSaved(camera);
                    if (!photo || photo->batch_num != batch + shot || !CellShows(shown, camera, photo))
                        return false;
                }
                return true;
            }, 180000)) << "not every cell shows its new photo";
            const long long ticks = program.tickCount() - start;
            program.RecordTicks(false);
            const TickFigures busy = Figures(program.ticks());
            program.ticks().clear();
            std::printf("[ acceptance ] %d cameras, %s: last photo shown %lld ticks after the shot; tick mean %.2f ms, "
                        "p99 %.2f ms, longest %.2f ms over %zu ticks; idle tick mean %.2f ms, p99 %.2f ms\n",
                        CAMERAS, ways[shot], ticks, busy.mean, busy.p99, busy.longest, busy.count, idle.mean,
                        idle.p99);
            std::fflush(stdout);
        }
    }

    // 4. Every photo once on disk under its name with its camera's bytes,
    // listed, in its cell and in its tile.
    void CheckEveryPhoto()
    {
        WaitFor([] { return false; }, 500); // nothing more comes
        ExpectNamedByTheExpression(UNIQUE_TAG, 3, [&](const gridcamera_t* camera) {
            const int index = ResponderIndex(camera);
            return index >= 0 ? photos[static_cast<size_t>(index)] : std::string();
        });
        ExpectListed(CAMERAS);
        const CameraColour colour = [](const gridcamera_t* camera) { return ColourOf(ResponderIndex(camera)); };
        ShowTab(TAB_DISPLAY);
        // The histogram panel lies over the top right cells of 64: the
        // operator turns it off to see every cell.
        if (display->form()->buttonHistogram->isChecked())
            Click(display->form()->buttonHistogram);
        EXPECT_FALSE(display->form()->buttonHistogram->isChecked());
        ExpectEachCellShowsItsPhoto(colour);
        Screenshot("acceptance_rig_4_display_mode3");
        SaveView(display->view(), "acceptance_rig_4_display_mode3_view");
        ExpectEachTileShowsItsPhoto(colour);
        Screenshot("acceptance_rig_4_ois_tab");
        ShowTab(TAB_PHOTOS);
        WaitFor([] { return false; }, 300);
        Screenshot("acceptance_rig_4_photos_tab");
    }
};

TEST_F(LargeRig, SixtyFourCanonCamerasShootThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(PlugTheCameras());
    ASSERT_TRUE(program.WriteOptions("\"photoPath\": \"" + program.Downloads() +
                                     "\",\n"
                                     "\"autoScanBarcode\": true,\n"
                                     "\"filenameExpression\": \"[U]_[C]_[B3]_[S4]\",\n"
                                     "\"autoConnect\": false,\n"
                                     "\"supportPTP\": true,\n"
                                     "\"supportCanonEOS\": true,\n"
                                     "\"wakeScreenSaver\": false,\n"
                                     "\"enableNetwork\": false,\n"
                                     "\"enableAPI\": false,\n"
                                     "\"networkDiscoveryMode\": \"Manual\""));
    const int status = program.Run([&] {
        for (void (LargeRig::*step)() :
             {&LargeRig::SeeAndConnectTheCameras, &LargeRig::TagAndShootThreeWays, &LargeRig::CheckEveryPhoto})
        {
            (this->*step)();
            if (HasFatalFailure())
                return;
        }
        ChooseFromMenuBar(window, window->form()->menuFile, window->form()->actionExit);
    });
    EXPECT_EQ(status, 0);
    program.app()->release();
    cameras.reset();
}
} // namespace
