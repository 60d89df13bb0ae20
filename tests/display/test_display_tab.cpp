// The display tab (orvo::DisplayWidget) in the running program with the
// simulated cameras: the toolbar's state reaching the display on every
// frame, the view commands, 1:1 read back pixel by pixel from the frame
// buffer, viewing a photo, the background picker and its working folder,
// the options panel's copy of the application's options, and screenshots
// of the tab in its modes and with the panel open.
#include "display_test_support.h"
#include "display_view_fixture.h"

#include "app/app_actions.h"
#include "app/app_barcode.h"
#include "app/app_dialog_seams.h"
#include "app/display/display_fit.h"
#include "app/display/display_input.h"
#include "app/display/display_options.h"
#include "app/display/display_slideraction.h"
#include "app/display/display_widget.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_memory.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_barcode.h"
#include "ui_display_options.h"
#include "ui_display_widget.h"

#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unistd.h>

namespace
{
using namespace orvo;
using namespace display_view_test;

// The file and colour choosers answered in order (cancelled when none is
// left), moving the working folder while open as a real dialog may.
struct Choosers
{
    std::deque<QString> files;
    std::deque<QColor> colours;
    std::vector<std::string> calls;
    std::string wander;

    void Wander()
    {
        if (!wander.empty() && chdir(wander.c_str()) != 0)
            ADD_FAILURE() << "cannot move into " << wander;
    }
    void Install()
    {
        dialogseams_t seams{};
        seams.user = this;
        seams.get_open_file = [](void* user, QWidget*, const QString& caption, const QString& start,
                                 const QString& filter) {
            Choosers& self = *static_cast<Choosers*>(user);
            self.calls.push_back("file|" + caption.toStdString() + "|" + start.toStdString() + "|" +
                                 filter.toStdString());
            self.Wander();
            QString answer;
            if (!self.files.empty())
            {
                answer = self.files.front();
                self.files.pop_front();
            }
            return answer;
        };
        seams.get_colour = [](void* user, const QColor& initial, QWidget*, const QString& title) {
            Choosers& self = *static_cast<Choosers*>(user);
            self.calls.push_back("colour|" + title.toStdString() + "|" + initial.name().toStdString());
            self.Wander();
            QColor answer;
            if (!self.colours.empty())
            {
                answer = self.colours.front();
                self.colours.pop_front();
            }
            return answer;
        };
        dialog_set_seams(&seams);
    }
    ~Choosers() { dialog_set_seams(nullptr); }
};

std::string WorkingFolder()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

class DisplayTab : public ViewTest
{
protected:
    // The tab alone in a window, its view exactly width x height points,
    // on a program of the case's own: the display's options, modes and
    // photos are the program's, and each case starts from their first state.
    bool OpenTab(bool connect, int width = 600, int height = 400)
    {
        lumivane_gui::SessionSettings settings;
        settings.own = true;
        if (!StartProgram(connect, settings))
            return false;
        tab = new DisplayWidget;
        ui = tab->form();
        display = &tab->display();
        if (tab->view())
            tab->view()->setFixedSize(width, height);
        return ShowHost(tab, tab->view(), width + 40, height + 80);
    }
    void TearDown() override
    {
        ViewTest::TearDown();
        tab = nullptr;
    }

    DisplayWidget* tab = nullptr;
    Ui_DisplayWidget* ui = nullptr;
};

TEST_F(DisplayTab, TheToolbarReachesTheDisplayOnEveryFrame)
{
    ASSERT_TRUE(OpenTab(false));
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        {"grid on", [&] { ui->buttonGrid->click(); }, [&] { return display->show_grid; }},
        {"labels off: outlines too", [&] { ui->buttonLabels->click(); },
         [&] { return !display->show_labels && !display->show_outlines; }},
        {"histogram off", [&] { ui->buttonHistogram->click(); }, [&] { return !display->show_histogram; }},
        {"highlights on", [&] { ui->buttonHighlights->click(); }, [&] { return display->show_highlights; }},
        {"transparency half", [&] { tab->transparency()->setValue(0.5f); },
         [&] { return display->liveview_opacity == 0.5f; }},
        {"brightness 3", [&] { tab->brightness()->setValue(3); }, [&] { return display->brightness == 3.0f; }},
        {"background switch, a picture already there", [&] {
             const QSignalBlocker blocker(tab->backgroundSwitch());
             tab->backgroundSwitch()->setChecked(true);
         }, [&] { return display->show_background; }},
        {"mode Multiple Liveview", [&] { ui->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_LIVEVIEW); },
         [&] { return display->mode == DISPLAYMODE_MULTIPLE_LIVEVIEW && !display->show_photos; }},
        {"mode Fixed Camera: the combo's first camera by name",
         [&] { ui->comboMode->setCurrentIndex(DISPLAYMODE_FIXED_CAMERA); },
         [&] { return display->focus_camera == display_test::Camera("TEST 0"); }},
        {"another camera picked", [&] { ui->comboCamera->setCurrentIndex(2); },
         [&] { return display->focus_camera == display_test::Camera("TEST 2"); }},
        {"no mode item: Recent Photo", [&] { ui->comboMode->setCurrentIndex(-1); },
         [&] { return display->mode == DISPLAYMODE_RECENT_PHOTO && !ui->comboCamera->isVisibleTo(tab); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_FALSE(c.reached()) << "not before the next frame";
        Paint();
        EXPECT_TRUE(c.reached());
    }
    // The camera combo lists the present cameras by name and shows only in
    // Fixed Camera.
    ASSERT_EQ(ui->comboCamera->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ui->comboCamera->itemText(i).toStdString(), "TEST " + std::to_string(i));
    ui->comboMode->setCurrentIndex(DISPLAYMODE_FIXED_CAMERA);
    EXPECT_TRUE(ui->comboCamera->isVisibleTo(tab));
    ui->comboMode->setCurrentIndex(DISPLAYMODE_ACTIVE_CAMERA);
    EXPECT_FALSE(ui->comboCamera->isVisibleTo(tab));
}

// The tab's own view on the tick's road: an idle tab draws no frame, and
// each toolbar change is drawn on the next tick without a paint of its own.
TEST_F(DisplayTab, AnIdleTabDrawsEachToolbarChangeOnTheNextTick)
{
    ASSERT_TRUE(OpenTab(true));
    // Every cell on screen, so that every camera's photo loads.
    ui->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_CAMERAS);
    ASSERT_TRUE(ShootAll());
    GLWidget* view = tab->view();
    ASSERT_NE(view, nullptr);
    // The shots' status message stays unfaded for seconds; cleared, nothing moves.
    display->overlay().handleStatus("");
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        const int before = view->frameCount();
        lumivane_gui::Tick(2);
        return view->frameCount() == before;
    })) << "the tab never went idle";

    struct Case
    {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"grid on", [&] { ui->buttonGrid->click(); }},
        {"labels off", [&] { ui->buttonLabels->click(); }},
        {"mode Fixed Camera", [&] { ui->comboMode->setCurrentIndex(DISPLAYMODE_FIXED_CAMERA); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int frames = view->frameCount();
        c.act();
        lumivane_gui::Tick(1);
        EXPECT_GT(view->frameCount(), frames) << "drawn on the next tick";
        frames = view->frameCount();
        lumivane_gui::Tick(3);
        EXPECT_EQ(view->frameCount(), frames) << "and then left on screen";
    }
    if (!view->device() || !view->device()->IsVersionAtLeast(2, 0))
        return;
    ui->buttonHighlights->click();
    lumivane_gui::Tick(1);
    const int frames = view->frameCount();
    lumivane_gui::Tick(3);
    EXPECT_EQ(view->frameCount(), frames + 3) << "pulsing highlights draw every tick";
}

TEST_F(DisplayTab, ResetFitFlipRotateAndTheMouseModeButtons)
{
    ASSERT_TRUE(OpenTab(false));
    display->zoom = 3;
    display->pan = vector3_t{10, 20, 0};
    ui->buttonFlip->click();
    EXPECT_TRUE(display->flip);
    ui->buttonFlip->click();
    EXPECT_FALSE(display->flip);
    ui->buttonRotateRight->click();
    EXPECT_EQ(display->rotation, imageorientation_rotate_right(IMAGEORIENTATION_NONE));
    ui->buttonRotateLeft->click();
    ui->buttonRotateLeft->click();
    EXPECT_EQ(display->rotation, imageorientation_rotate_left(IMAGEORIENTATION_NONE));
    ui->buttonFlip->click();

    // Reset: flip, rotation and zoom, not the pan; the switches as the
    // options say, sliders at 1, background off.
    app->options.show_grid = true;
    app->options.show_histogram = false;
    tab->brightness()->setValue(2);
    tab->resetAction()->trigger();
    EXPECT_FALSE(display->flip);
    EXPECT_EQ(display->rotation, IMAGEORIENTATION_NONE);
    EXPECT_EQ(display->zoom, display->zoom_fit);
    EXPECT_EQ(display->pan.x, 10);
    EXPECT_TRUE(ui->buttonGrid->isChecked());
    EXPECT_FALSE(ui->buttonHistogram->isChecked());
    EXPECT_EQ(tab->brightness()->value(), 1.0f);
    EXPECT_FALSE(tab->backgroundSwitch()->isChecked());
    app->options.show_grid = false;
    app->options.show_histogram = true;

    // Fit: zoom and pan.
    display->zoom = 3;
    ui->buttonFit->click();
    EXPECT_EQ(display->zoom, display->zoom_fit);
    EXPECT_EQ(display->pan.x, 0);
    EXPECT_EQ(display->pan.y, 0);

    // The toolbar's context menu offers Reset alone.
    ASSERT_EQ(ui->frameToolbar->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(ui->frameToolbar->actions().size(), 1);
    EXPECT_EQ(ui->frameToolbar->actions().first()->text(), QStringLiteral("Reset"));

    // A click on the checked pan button leaves both unchecked, pan in force.
    ui->buttonZoom->click();
    EXPECT_FALSE(ui->buttonPan->isChecked());
    EXPECT_EQ(tab->input()->defaultMouseMode(), MOUSE_MODE_ZOOM);
    ui->buttonPan->click();
    EXPECT_FALSE(ui->buttonZoom->isChecked());
    EXPECT_EQ(tab->input()->defaultMouseMode(), MOUSE_MODE_PAN);
    ui->buttonPan->click();
    EXPECT_FALSE(ui->buttonPan->isChecked());
    EXPECT_FALSE(ui->buttonZoom->isChecked());
    EXPECT_EQ(tab->input()->defaultMouseMode(), MOUSE_MODE_PAN);
}

TEST(DisplayFit, OneToOneUndoesTheFitTheCellScaleAndTheOrientation)
{
    const imageorientation_t none = IMAGEORIENTATION_NONE;
    const imageorientation_t turned = imageorientation_rotate_right(none);
    struct Case
    {
        const char* name;
        float width, height, picture_width, picture_height;
        imageorientation_t orientation;
        float cell_scale;
        float zoom;
    };
    const Case cases[] = {
        {"landscape, limited by width, no padding", 800, 600, 6000, 4000, none, 1, 7.5f},
        {"portrait, limited by height, no padding", 800, 600, 4000, 6000, none, 1, 10},
        {"the default padding scale 0.9 shows the cell smaller", 800, 600, 6000, 4000, none, 0.9f, 7.5f / 0.9f},
        {"a landscape picture turned a quarter is fitted as portrait", 800, 600, 6000, 4000, turned, 1, 10},
        {"a portrait picture turned a quarter is fitted as landscape", 800, 600, 4000, 6000, turned, 1, 7.5f},
        {"no viewport yet", 0, 0, 6000, 4000, none, 1, 0},
        {"no picture size", 800, 600, 0, 4000, none, 1, 0},
        {"a cell scale that is not a number", 800, 600, 6000, 4000, none, NAN, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.zoom, display_actual_size_zoom(c.width, c.height, c.picture_width, c.picture_height,
                                                         c.orientation, c.cell_scale));
    }
}

// A checkerboard of 8-pixel squares, aligned with JPEG's blocks so that it
// survives compression, with a red square in its top-left corner to show
// which way it is turned.
QImage Checkerboard(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x / 8 + y / 8) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// The device pixels of the picture's place are the picture's pixels that
// land there, one for one (all but a handful); right around it is the
// background.
::testing::AssertionResult ShowsOneToOne(const QImage& frame, const QImage& picture, bool turned_right)
{
    const int shown_width = turned_right ? picture.height() : picture.width();
    const int shown_height = turned_right ? picture.width() : picture.height();
    // Centred in the view; rows counted from the top.
    const int left = (frame.width() - shown_width) / 2;
    const int top = (frame.height() - shown_height) / 2;
    int wrong = 0;
    std::string first;
    for (int sy = 0; sy < shown_height; ++sy)
        for (int sx = 0; sx < shown_width; ++sx)
        {
            // A quarter turn clockwise takes picture (x, y) to (h - 1 - y, x).
            const int px = turned_right ? sy : sx;
            const int py = turned_right ? picture.height() - 1 - sx : sy;
            const QColor expected = picture.pixelColor(px, py);
            const QColor actual = frame.pixelColor(left + sx, top + sy);
            if (std::abs(actual.red() - expected.red()) > 24 || std::abs(actual.green() - expected.green()) > 24 ||
                std::abs(actual.blue() - expected.blue()) > 24)
            {
                if (wrong++ < 5)
                    first += " (" + std::to_string(sx) + ", " + std::to_string(sy) + ") is " +
                             actual.name().toStdString() + ", not " + expected.name().toStdString();
            }
        }
    const QColor outside = frame.pixelColor(left - 2, top + shown_height / 2);
    // Mesa's software rasteriser samples a few isolated pixels along the
    // seams of a turned quad's triangles a fraction of a texel off; a scale
    // off by even 1% moves every square's edges.
    if (wrong > shown_width * shown_height / 500)
        return ::testing::AssertionFailure() << wrong << " pixels differ:" << first;
    if (outside.red() > 40 || outside.green() > 40 || outside.blue() > 40)
        return ::testing::AssertionFailure() << "left of the picture is " << outside.name().toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(DisplayTab, OneToOneShowsOnePicturePixelPerDevicePixelUprightAndTurned)
{
    ASSERT_TRUE(OpenTab(true, 600, 400));
    const QImage picture = Checkerboard(128, 96);
    ASSERT_TRUE(WriteSamples({picture, picture, picture, picture}, 100));
    // Labels, outlines and histograms off: nothing over the picture.
    ui->buttonLabels->click();
    ui->buttonHistogram->click();
    ui->comboMode->setCurrentIndex(DISPLAYMODE_RECENT_PHOTO);
    gridcamera_t* camera = display_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* before = NewestPhoto(camera);
    app->actions->selectCamera(camera);
    app->actions->cameraShoot();
    app->actions->selectCamera(nullptr);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        gridphoto_t* newest = NewestPhoto(camera);
        Paint();
        return newest && newest != before && ShowsPhoto(camera, newest) && display->recent_photo == newest;
    }));
    Paint();
    ASSERT_EQ(display->focus_camera, camera);
    // Compared with the shot as decoded, so that JPEG's own rounding at the
    // red square's edges is no difference.
    const gridphoto_t* shot = NewestPhoto(camera);
    const QImage decoded(QString::fromUtf8(shot->local_file.path.str, static_cast<int>(shot->local_file.path.length)));
    ASSERT_EQ(decoded.size(), picture.size());

    // Fitted, the picture fills the cell: no longer one for one.
    EXPECT_FALSE(ShowsOneToOne(Paint(), decoded, false));
    ui->buttonScale->click();
    QImage frame = Paint();
    lumivane_gui::SaveFrameBuffer(view, "display_tab_one_to_one");
    EXPECT_TRUE(ShowsOneToOne(frame, decoded, false));

    // Turned a quarter clockwise, again one for one.
    ui->buttonRotateRight->click();
    ui->buttonScale->click();
    frame = Paint();
    lumivane_gui::SaveFrameBuffer(view, "display_tab_one_to_one_turned");
    EXPECT_TRUE(ShowsOneToOne(frame, decoded, true));
}

// Blocks of 1 MiB and more the interface thread asks of the heap while
// installed: a copy of a whole photo there costs it a page fault every 4 KiB.
struct LargeAllocations
{
    heap_allocator_t hooks{Allocate, Release, nullptr, this};
    std::thread::id interface = std::this_thread::get_id();
    std::atomic<int> count{0};
    void Install() { heap_set_allocator(&hooks); }
    void Remove() { heap_set_allocator(nullptr); }
    ~LargeAllocations() { Remove(); }
    static void* Allocate(u64 size, void* user)
    {
        LargeAllocations& self = *static_cast<LargeAllocations*>(user);
        if (size >= (1u << 20) && std::this_thread::get_id() == self.interface)
            ++self.count;
        return std::malloc(static_cast<size_t>(size));
    }
    static void Release(void* pointer, void*) { std::free(pointer); }
};

// A grey picture with a QR code of the text at its centre.
QImage QrPicture(const std::string& text, int width, int height)
{
    lumivane_test::Modules modules;
    EXPECT_TRUE(lumivane_test::QrModules(text, modules)) << "qrencode is installed by install-deps";
    const lumivane_test::GreyPicture code = lumivane_test::RenderModules(modules, 16, 4);
    const lumivane_test::GreyPicture picture =
        lumivane_test::Place(code, width, height, (width - code.width) / 2, (height - code.height) / 2);
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        std::copy(&picture.grey[static_cast<size_t>(y) * width], &picture.grey[static_cast<size_t>(y + 1) * width],
                  image.scanLine(y));
    return image;
}

TEST_F(DisplayTab, TheScanButtonScansAShownPhotoOnAWorkerAndAppliesItsCodeOnTheTick)
{
    ASSERT_TRUE(OpenTab(true, 600, 400));
    // A large photo (18 MB of pixels once decoded) with a code at its centre.
    const QImage picture = QrPicture("SHOWN-PHOTO-1", 3000, 2000);
    ASSERT_TRUE(WriteSamples({picture, picture, picture, picture}, 95));
    ui->comboMode->setCurrentIndex(DISPLAYMODE_RECENT_PHOTO);
    gridcamera_t* camera = display_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* before = NewestPhoto(camera);
    app->actions->selectCamera(camera);
    app->actions->cameraShoot();
    app->actions->selectCamera(nullptr);
    gridphoto_t* shot = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        shot = NewestPhoto(camera);
        Paint();
        return shot && shot != before && ShowsPhoto(camera, shot) && display->recent_photo == shot &&
               barcode_num_pending() == 0;
    }));
    lumivane_gui::SaveFrameBuffer(view, "display_tab_scan_button_photo");
    const pixelbuffer_t* shown = display->findVisibleImage();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->width, 3000);
    // A hit of a shown picture sets the numbers to 1 and leaves the photo's
    // own scan result alone, as a scan of the pixels on screen does.
    app->options.reset_sequence_num_on_edit = true;
    app->options.reset_batch_num_on_edit = true;
    grid.sequence_num = 7;
    grid.batch_num = 7;
    stringbuffer_set(app->options.barcode, string_make(""));
    const bool scanned_before = shot->is_scanned;

    LargeAllocations large;
    large.Install();
    ui->buttonScanBarcode->click();
    large.Remove();
    EXPECT_EQ(large.count.load(), 0) << "the whole photo is not copied on the interface thread";

    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return barcode_num_pending() == 0; }));
    EXPECT_EQ(std::string(app->options.barcode.str, app->options.barcode.length), "SHOWN-PHOTO-1");
    EXPECT_EQ(grid.sequence_num, 1);
    EXPECT_EQ(grid.batch_num, 1);
    EXPECT_EQ(shot->is_scanned, scanned_before);

    // Every press scans again: the option edited since takes the code back,
    // and the numbers go to 1 once more.
    stringbuffer_set(app->options.barcode, string_make("EDITED"));
    grid.sequence_num = 7;
    ui->buttonScanBarcode->click();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return barcode_num_pending() == 0; }));
    EXPECT_EQ(std::string(app->options.barcode.str, app->options.barcode.length), "SHOWN-PHOTO-1");
    EXPECT_EQ(grid.sequence_num, 1);
}

TEST_F(DisplayTab, ViewingAnotherCamerasPhotoInFixedCameraSwitchesToRecentPhoto)
{
    ASSERT_TRUE(OpenTab(true));
    // Every cell on screen, so that each loads its camera's shot.
    ui->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_CAMERAS);
    ASSERT_TRUE(ShootAll());
    gridcamera_t* a = display_test::Camera("TEST 0");
    gridcamera_t* b = display_test::Camera("TEST 1");
    ui->comboMode->setCurrentIndex(DISPLAYMODE_FIXED_CAMERA);
    ui->comboCamera->setCurrentIndex(0);
    Paint();
    ASSERT_EQ(display->focus_camera, a);

    // Not a picture: nothing changes.
    gridphoto_t* photo_b = NewestPhoto(b);
    photo_b->is_image = false;
    tab->handleViewPhoto(photo_b);
    photo_b->is_image = true;
    EXPECT_EQ(ui->comboMode->currentIndex(), DISPLAYMODE_FIXED_CAMERA);
    tab->handleViewPhoto(nullptr);
    EXPECT_EQ(ui->comboMode->currentIndex(), DISPLAYMODE_FIXED_CAMERA);

    // The fixed camera's own photo: shown, the mode kept.
    tab->handleViewPhoto(NewestPhoto(a));
    EXPECT_EQ(ui->comboMode->currentIndex(), DISPLAYMODE_FIXED_CAMERA);
    EXPECT_EQ(display->recent_photo, NewestPhoto(a));

    // Another camera's: Recent Photo.
    tab->handleViewPhoto(photo_b);
    EXPECT_EQ(ui->comboMode->currentText(), QStringLiteral("Recent Photo"));
    EXPECT_EQ(display->recent_photo, photo_b);
    Paint();
    EXPECT_EQ(display->focus_camera, b);

    // Active Camera follows the application's selection.
    ui->comboMode->setCurrentIndex(DISPLAYMODE_ACTIVE_CAMERA);
    Paint();
    app->actions->selectCamera(b);
    tab->handleViewPhoto(photo_b);
    EXPECT_EQ(ui->comboMode->currentIndex(), DISPLAYMODE_ACTIVE_CAMERA);
    tab->handleViewPhoto(NewestPhoto(a));
    EXPECT_EQ(ui->comboMode->currentIndex(), DISPLAYMODE_RECENT_PHOTO);
    app->actions->selectCamera(nullptr);
}

TEST_F(DisplayTab, TheBackgroundPickerLoadsAFileAndLeavesTheWorkingFolderAsItWas)
{
    ASSERT_TRUE(OpenTab(false));
    const std::string folder = lumivane_gui::SandboxPath() + "/backgrounds";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string picture = folder + "/back.jpg";
    ASSERT_TRUE(WriteSolidJpeg(picture, 64, 48, Rgb{200, 30, 160}));
    const std::string working = WorkingFolder();
    Choosers choosers;
    choosers.wander = folder;
    choosers.Install();

    // Checking the switch with no picture opens the chooser at the photo
    // folder; cancelled, the switch stays on with nothing to show.
    tab->backgroundSwitch()->setChecked(true);
    ASSERT_EQ(choosers.calls.size(), 1u);
    const std::string photos(app->options.photo_path.path.str, app->options.photo_path.path.length);
    EXPECT_EQ(choosers.calls[0], "file|Select Background|" + photos + "|All Files (*.*)");
    EXPECT_EQ(WorkingFolder(), working);
    EXPECT_TRUE(tab->backgroundSwitch()->isChecked());
    EXPECT_EQ(display->background_image, nullptr);

    // A file chosen: loaded, the switch checked without asking again.
    tab->backgroundSwitch()->setChecked(false);
    choosers.files.push_back(QString::fromStdString(picture));
    tab->backgroundSwitch()->setChecked(true);
    EXPECT_EQ(WorkingFolder(), working);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return display->background_image != nullptr; }));
    EXPECT_EQ(std::string(display->background_image->path.str, display->background_image->path.length), picture);
    EXPECT_TRUE(tab->backgroundSwitch()->isChecked());
    EXPECT_EQ(choosers.calls.size(), 2u);

    // With the picture there, checking again asks nothing; the dialog
    // starts at the picture.
    tab->backgroundSwitch()->setChecked(false);
    tab->backgroundSwitch()->setChecked(true);
    EXPECT_EQ(choosers.calls.size(), 2u);
    tab->handleSelectBackground();
    ASSERT_EQ(choosers.calls.size(), 3u);
    EXPECT_EQ(choosers.calls[2], "file|Select Background|" + picture + "|All Files (*.*)");
    EXPECT_EQ(WorkingFolder(), working);

    // The file gone: checking opens the chooser again.
    ASSERT_EQ(std::remove(picture.c_str()), 0);
    tab->backgroundSwitch()->setChecked(false);
    tab->backgroundSwitch()->setChecked(true);
    EXPECT_EQ(choosers.calls.size(), 4u);
    EXPECT_EQ(WorkingFolder(), working);
}

TEST_F(DisplayTab, ScreenshotsOfTheModesAndTheOptionsPanel)
{
    ASSERT_TRUE(OpenTab(true, 720, 480));
    ASSERT_TRUE(WriteSolidSamples({{210, 50, 50}, {50, 180, 70}, {60, 70, 220}, {220, 200, 40}}));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(WriteSolidJpeg(lumivane_gui::SamplesPath() + "/liveview/frame_00" + std::to_string(i) + ".jpg",
                                   64, 48, Rgb{40, 120, 140}));
    ui->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_CAMERAS);
    ASSERT_TRUE(ShootAll());
    app->actions->selectAllCameras(nullptr);
    app->actions->cameraEnableLiveview(true);
    app->actions->selectCamera(nullptr);
    ASSERT_TRUE(lumivane_gui::Activate(window.get()));
    const struct
    {
        displaymode_t mode;
        const char* name;
    } modes[] = {{DISPLAYMODE_RECENT_PHOTO, "display_tab_mode0_recent_photo"},
                 {DISPLAYMODE_MULTIPLE_CAMERAS, "display_tab_mode3_multiple_cameras"},
                 {DISPLAYMODE_MULTIPLE_LIVEVIEW, "display_tab_mode4_multiple_liveview"}};
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.name);
        ui->comboMode->setCurrentIndex(m.mode);
        lumivane_gui::Tick(3);
        if (m.mode == DISPLAYMODE_MULTIPLE_LIVEVIEW)
        {
            EXPECT_TRUE(lumivane_gui::TickUntil([&] {
                Paint();
                for (gridcamera_t* camera : Cameras())
                    if (!display->cameraDisplay(camera)->scene.liveview.shape.parts)
                        return false;
                return true;
            })) << "every camera's live view";
        }
        Paint();
        EXPECT_EQ(display->mode, m.mode);
        EXPECT_FALSE(lumivane_gui::SaveScreenshot(window.get(), m.name).empty());
    }

    // The options panel dropped down from its button.
    std::string shot;
    QTimer::singleShot(0, [&] {
        QMenu* menu = ui->buttonDisplayOptions->menu();
        if (lumivane_gui::TickUntil([&] { return menu->isVisible(); }, 5000))
        {
            lumivane_gui::Tick(2);
            shot = lumivane_gui::SaveScreenshot(window.get(), "display_tab_options_popup");
            // The window's grab leaves out the menu's own window: that too.
            lumivane_gui::SaveScreenshot(menu, "display_tab_options_popup_menu");
        }
        menu->close();
    });
    ui->buttonDisplayOptions->showMenu();
    EXPECT_FALSE(shot.empty());
    app->actions->selectAllCameras(nullptr);
    app->actions->cameraEnableLiveview(false);
    app->actions->selectCamera(nullptr);
}

// --- the options panel ---------------------------------------------------------------------------

TEST_F(DisplayTab, TheOptionsPanelStartsFromTheApplicationsOptionsKeptWithinItsRanges)
{
    ASSERT_TRUE(StartProgram(false));
    struct Case
    {
        const char* name;
        std::function<void(appoptions_t&)> set;
        std::function<void(const display_options_t&, const Ui_DisplayOptionsWidget&)> check;
    };
    const rgba_t nan4 = {NAN, NAN, NAN, NAN};
    const Case cases[] = {
        {"in range: copied as they are",
         [](appoptions_t& o) {
             o.review_time = 7;
             o.grid_rows = 12;
             o.grid_columns = 3;
             o.cell_padding = 4;
             o.liveview_wheel = true;
             o.fade_between_loads = false;
             o.auto_rotate = false;
             o.background_colour = rgba_t{0, 0, 1, 1};
         },
         [](const display_options_t& d, const Ui_DisplayOptionsWidget& ui) {
             EXPECT_EQ(d.review_time, 7);
             EXPECT_EQ(d.grid_rows, 12);
             EXPECT_EQ(d.grid_columns, 3);
             EXPECT_EQ(d.cell_padding, 4);
             EXPECT_TRUE(d.liveview_wheel && ui.check_liveviewWheel->isChecked());
             EXPECT_FALSE(d.fade_between_loads || ui.check_fadeBetweenLoads->isChecked());
             EXPECT_FALSE(d.auto_rotate || ui.check_autoRotate->isChecked());
             EXPECT_EQ(ui.spin_gridColumns->value(), 3);
             EXPECT_EQ(ui.button_backgroundColour->styleSheet(), QStringLiteral("background-color: #0000ff"));
         }},
        {"a negative review time would never end: 0",
         [](appoptions_t& o) { o.review_time = -5; },
         [](const display_options_t& d, const Ui_DisplayOptionsWidget&) { EXPECT_EQ(d.review_time, 0); }},
        {"zero grid rows and columns would divide by zero: 2",
         [](appoptions_t& o) {
             o.grid_rows = 0;
             o.grid_columns = 0;
         },
         [](const display_options_t& d, const Ui_DisplayOptionsWidget&) {
             EXPECT_EQ(d.grid_rows, 2);
             EXPECT_EQ(d.grid_columns, 2);
         }},
        {"beyond the editors' maximum: their maximum",
         [](appoptions_t& o) {
             o.grid_rows = 5000;
             o.grid_columns = 5000;
             o.cell_padding = 90;
             o.review_time = 1000;
         },
         [](const display_options_t& d, const Ui_DisplayOptionsWidget&) {
             EXPECT_EQ(d.grid_rows, 1000);
             EXPECT_EQ(d.grid_columns, 100);
             EXPECT_EQ(d.cell_padding, 20);
             EXPECT_EQ(d.review_time, 100);
         }},
        {"colours that are not numbers or out of range reach no shader",
         [nan4](appoptions_t& o) {
             o.background_colour = nan4;
             o.grid_colour = rgba_t{2, -1, INFINITY, NAN};
         },
         [](const display_options_t& d, const Ui_DisplayOptionsWidget&) {
             EXPECT_EQ(d.background_colour.r, 0);
             EXPECT_EQ(d.background_colour.a, 1);
             EXPECT_EQ(d.grid_colour.r, 1);
             EXPECT_EQ(d.grid_colour.g, 0);
             EXPECT_EQ(d.grid_colour.b, 1);
             EXPECT_EQ(d.grid_colour.a, 1);
         }},
    };
    const appoptions_t saved = app->options;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.set(app->options);
        display_options_t options;
        display_options_initialise(options);
        {
            DisplayOptionsWidget panel(options, nullptr);
            c.check(options, *panel.form());
        }
        display_options_release(options);
        // What the panel handed back is in range too.
        EXPECT_GE(app->options.review_time, 0);
        EXPECT_GE(app->options.grid_rows, 2);
        EXPECT_FALSE(std::isnan(app->options.grid_colour.a));
        app->options.review_time = saved.review_time;
        app->options.grid_rows = saved.grid_rows;
        app->options.grid_columns = saved.grid_columns;
        app->options.cell_padding = saved.cell_padding;
        app->options.liveview_wheel = saved.liveview_wheel;
        app->options.fade_between_loads = saved.fade_between_loads;
        app->options.auto_rotate = saved.auto_rotate;
        app->options.background_colour = saved.background_colour;
        app->options.grid_colour = saved.grid_colour;
    }
}

TEST_F(DisplayTab, EditsChangeOnlyTheirDisplayAndTheDisplayDestroyedLastDecides)
{
    ASSERT_TRUE(StartProgram(false));
    app->options.grid_rows = 10;
    app->options.review_time = 2;
    std::unique_ptr<DisplayWidget> first(new DisplayWidget);
    std::unique_ptr<DisplayWidget> second(new DisplayWidget);
    Ui_DisplayOptionsWidget* a = first->optionsPanel()->form();
    Ui_DisplayOptionsWidget* b = second->optionsPanel()->form();
    const i32 version = app->options.change.version;

    a->spin_gridRows->setValue(30);
    b->spin_gridRows->setValue(40);
    a->spin_reviewTime->setValue(9);
    a->check_autoRotate->setChecked(!a->check_autoRotate->isChecked());
    EXPECT_EQ(first->display().grid_rows, 30);
    EXPECT_EQ(first->display().review_time, 9);
    EXPECT_EQ(second->display().grid_rows, 40);
    EXPECT_EQ(second->display().review_time, 2);
    EXPECT_NE(first->display().auto_rotate, second->display().auto_rotate);
    EXPECT_EQ(app->options.grid_rows, 10) << "the application's options wait for the display to go";
    EXPECT_EQ(app->options.review_time, 2);

    // A colour chosen reaches its own display; a cancelled chooser changes nothing.
    Choosers choosers;
    choosers.Install();
    const std::string working = WorkingFolder();
    choosers.wander = lumivane_gui::SandboxPath();
    choosers.colours.push_back(QColor(0, 128, 255));
    a->button_gridColour->click();
    ASSERT_EQ(choosers.calls.size(), 1u);
    EXPECT_EQ(choosers.calls[0], "colour|Choose the colour for display grid|#ffffff");
    EXPECT_NEAR(first->display().grid_colour.b, 1.0f, 1e-6);
    EXPECT_NEAR(first->display().grid_colour.r, 0.0f, 1e-6);
    EXPECT_EQ(a->button_gridColour->styleSheet(), QStringLiteral("background-color: #0080ff"));
    EXPECT_EQ(second->display().grid_colour.r, 1.0f);
    const rgba_t before = first->display().background_colour;
    const QString sheet = a->button_backgroundColour->styleSheet();
    a->button_backgroundColour->click();
    ASSERT_EQ(choosers.calls.size(), 2u);
    EXPECT_EQ(choosers.calls[1], "colour|Choose the colour for the display background|#000000");
    EXPECT_EQ(first->display().background_colour.r, before.r);
    EXPECT_EQ(first->display().background_colour.a, before.a);
    EXPECT_EQ(a->button_backgroundColour->styleSheet(), sheet);
    EXPECT_EQ(WorkingFolder(), working);

    // The overlay switches persist the same way.
    first->form()->buttonGrid->setChecked(true);
    second->form()->buttonGrid->setChecked(false);

    // The second goes first, then the first: the first's values stay.
    second.reset();
    EXPECT_EQ(app->options.grid_rows, 40);
    first.reset();
    EXPECT_EQ(app->options.grid_rows, 30);
    EXPECT_EQ(app->options.review_time, 9);
    EXPECT_NEAR(app->options.grid_colour.b, 1.0f, 1e-6);
    EXPECT_TRUE(app->options.show_grid);
    EXPECT_EQ(app->options.change.version, version) << "no change notification";
    app->options.show_grid = false;
}
} // namespace

namespace
{
using namespace orvo;
using namespace display_view_test;

// Run again under Mesa's OpenGL 1.4 and 2.0, on each side of the shaders.
class DisplayTabShaders : public DisplayTab
{
};

TEST_F(DisplayTabShaders, TheHighlightsButtonNeedsOpenGL2AndIsCopiedEvenWhenDisabled)
{
    ASSERT_TRUE(OpenTab(false));
    ASSERT_NE(view->device(), nullptr);
    const bool shaders = view->device()->IsVersionAtLeast(2, 0);
    ui->buttonHighlights->setChecked(true);
    Paint();
    EXPECT_EQ(ui->buttonHighlights->isEnabled(), shaders);
    EXPECT_TRUE(ui->buttonHighlights->isChecked()) << "the state is kept";
    EXPECT_TRUE(display->show_highlights) << "and copied";
    ui->buttonHighlights->setChecked(false);
    Paint();
    EXPECT_FALSE(display->show_highlights);
    EXPECT_EQ(ui->buttonHighlights->isEnabled(), shaders);
}
} // namespace
