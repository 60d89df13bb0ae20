// The status strip in the running program: the status text and icon for
// each busy state and camera count, the transfer bar and Cancel only while
// photos are transferred (from counters, and from a real transfer off a
// scripted computer), widgets written only when what they show changed, the
// shoot button, and pictures of the strip in the corner of the tabs.
#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/display/display_icons.h"
#include "app/mainwindow/mainwindow_status.h"
#include "grid/grid_transfer_owner.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"
#include "ui_mainwindow_status.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_request.h"
#pragma pop_macro("slots")

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace orvo;

namespace
{
const char* const BUSY_ICON = ":/icons/normal/exclamation.png";
const char* const READY_ICON = ":/icons/normal/information.png";

struct StatusStrip : ::testing::Test
{
    Lumivane* app = nullptr;
    std::unique_ptr<StatusBarWidget> strip;

    void SetUp() override { Start(lumivane_gui::SessionSettings()); }
    void Start(const lumivane_gui::SessionSettings& settings)
    {
        strip.reset();
        app = lumivane_gui::StartSession(settings);
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(lumivane_gui::WaitForCameras(false));
        ASSERT_TRUE(lumivane_gui::TickUntil([this] { return !Pending(); }));
        strip = std::make_unique<StatusBarWidget>(nullptr);
    }
    // The window's strip from the program's start ("0 of 4 ready"), on a
    // program of the case's own.
    void StartOwn()
    {
        lumivane_gui::SessionSettings settings;
        settings.own = true;
        Start(settings);
    }
    void TearDown() override
    {
        strip.reset();
        RealCounts();
    }

    Ui_StatusBarWidget& ui() { return *strip->form(); }

    // Requests of the controller or its surface to the camera processor not
    // answered yet.
    bool Pending() const
    {
        Logic* logic = app->logic;
        const u16 processor = logic->surface().GetProcessorLocation();
        return logic->GetContext(processor).pending > 0 || logic->surface().GetContext(processor).pending > 0;
    }
    // A request of the controller's own, as it sends at its start.
    void ControllerRequest()
    {
        Logic* logic = app->logic;
        MessageEncoder* encoder = logic->GetQueue()->GetEncoder();
        ASSERT_TRUE(encoder->Begin());
        ASSERT_TRUE(encoder->AddField(CAMERAFIELD_REQUEST, static_cast<int>(CameraRequest::DetectCameras)));
        Message request = encoder->End();
        ASSERT_TRUE(logic->SendRequest(request, logic->surface().GetProcessorLocation()));
    }
    // A request of the surface, as every grid command sends.
    void SurfaceRequest() { app->actions->detectCameras(); }

    // The counts and transfer figures the strip reads from the grid, set
    // between ticks (the grid's update would recount them).
    static void Counts(int connected, int present)
    {
        grid.num_connected_cameras = connected;
        grid.num_present_cameras = present;
    }
    // The grid's own counts again.
    static void RealCounts()
    {
        grid.num_connected_cameras = -1;
        grid_recount_cameras();
    }
    static void Transfers(int count, int percent)
    {
        grid.num_queued_transfers = count;
        grid.transfer_percent = percent;
    }

    bool ShowsIcon(const char* path)
    {
        const QPixmap shown = ui().labelStatusIcon->pixmap(Qt::ReturnByValue);
        return !shown.isNull() && shown.toImage() == display_pixmap(path).toImage();
    }
    // The transfer widgets' own shown state (the strip itself is not on screen).
    bool TransfersShown() { return !ui().progressTransfers->isHidden() && !ui().buttonCancelTransfers->isHidden(); }
    bool TransfersHidden() { return ui().progressTransfers->isHidden() && ui().buttonCancelTransfers->isHidden(); }
};

TEST_F(StatusStrip, TheStatusTextAndIconFollowBusyStateAndCameraCounts)
{
    enum Busy
    {
        IDLE,
        CONTROLLER, // the controller's own request awaits its answer
        SURFACE,    // a grid command's request through the "ui" surface
    };
    struct Case
    {
        const char* name;
        Busy busy;
        int connected;
        int present;
        const char* text;
        const char* icon;
    } cases[] = {
        {"no camera", IDLE, 0, 0, "Ready", READY_ICON},
        {"one camera, not connected", IDLE, 0, 1, "Ready", READY_ICON},
        {"one camera, connected", IDLE, 1, 1, "Ready", READY_ICON},
        {"two present, one connected", IDLE, 1, 2, "1 of 2 ready", READY_ICON},
        {"three present, all connected", IDLE, 3, 3, "3 ready", READY_ICON},
        {"four present, none connected", IDLE, 0, 4, "0 of 4 ready", READY_ICON},
        {"the controller waits for an answer", CONTROLLER, 3, 3, "Busy", BUSY_ICON},
        {"a grid command waits for an answer", SURFACE, 1, 2, "Busy", BUSY_ICON},
        {"busy with no camera", SURFACE, 0, 0, "Busy", BUSY_ICON},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(lumivane_gui::TickUntil([this] { return !Pending(); }));
        Counts(c.connected, c.present);
        if (c.busy == CONTROLLER)
            ControllerRequest();
        else if (c.busy == SURFACE)
            SurfaceRequest();
        ASSERT_EQ(Pending(), c.busy != IDLE);
        strip->handleUpdate();
        EXPECT_EQ(ui().labelStatusText->text().toStdString(), c.text);
        EXPECT_TRUE(ShowsIcon(c.icon));
    }

    // Busy lasts exactly as long as a request waits: the strip shows the
    // ready text again on the first tick after the last answer.
    RealCounts();
    ControllerRequest();
    SurfaceRequest();
    strip->handleUpdate();
    ASSERT_EQ(ui().labelStatusText->text(), QStringLiteral("Busy"));
    int ticks = 0;
    do
    {
        app->handleUpdate(); // the strip refreshes on the tick
        EXPECT_EQ(ui().labelStatusText->text() == QStringLiteral("Busy"), Pending()) << "tick " << ticks;
    } while (Pending() && ++ticks < 2000);
    EXPECT_EQ(ui().labelStatusText->text(), QStringLiteral("0 of 4 ready")) << "the simulated cameras, not connected";
    EXPECT_TRUE(ShowsIcon(READY_ICON));
}

TEST_F(StatusStrip, TheTransferBarAndCancelShowOnlyWhileTransfersRun)
{
    struct Step
    {
        const char* name;
        int count;
        int percent;
        bool shown;
        const char* text; // the bar's text while shown
    } steps[] = {
        {"idle", 0, 100, false, ""},
        {"three photos queued, 40 percent of their bytes done", 3, 40, true, "3 transfers"},
        {"progress", 3, 70, true, "3 transfers"},
        {"a fourth photo queued", 4, 55, true, "4 transfers"},
        {"the queue empty", 0, 100, false, ""},
        {"one photo, nothing done yet", 1, 0, true, "1 transfers"},
        {"cancelled: empty again", 0, 100, false, ""},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        Transfers(step.count, step.percent);
        strip->handleUpdate();
        EXPECT_TRUE(step.shown ? TransfersShown() : TransfersHidden());
        if (step.shown)
        {
            EXPECT_EQ(ui().progressTransfers->text().toStdString(), step.text);
            EXPECT_EQ(ui().progressTransfers->value(), step.percent);
        }
    }
}

// What the strip shows is written only when it changed: a widget set to
// something else meanwhile keeps it through a refresh from unchanged inputs.
TEST_F(StatusStrip, WidgetsAreWrittenOnlyWhenWhatTheyShowChanged)
{
    struct Step
    {
        const char* name;
        std::function<void(StatusStrip&)> change;
        bool status;    // the text and icon are written
        bool transfers; // the bar and Cancel are written
    } steps[] = {
        {"the first refresh writes everything",
         [](StatusStrip&) {
             Counts(4, 4);
             Transfers(0, 100);
         },
         true, true},
        {"nothing changed", [](StatusStrip&) {}, false, false},
        {"a camera more connected", [](StatusStrip&) { Counts(3, 4); }, true, false},
        {"a camera more present", [](StatusStrip&) { Counts(3, 5); }, true, false},
        {"transfers start", [](StatusStrip&) { Transfers(2, 10); }, false, true},
        {"nothing changed again", [](StatusStrip&) {}, false, false},
        {"transfer progress", [](StatusStrip&) { Transfers(2, 60); }, false, true},
        {"busy", [](StatusStrip& t) { t.SurfaceRequest(); }, true, false},
        {"still busy", [](StatusStrip&) {}, false, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.change(*this);
        int count = 0, percent = 0;
        grid_transfer_stats(count, percent);
        // Each widget set to what no refresh writes.
        ui().labelStatusText->setText(QStringLiteral("sentinel"));
        ui().labelStatusIcon->clear();
        ui().progressTransfers->setVisible(count == 0);
        ui().buttonCancelTransfers->setVisible(count == 0);
        strip->handleUpdate();
        EXPECT_EQ(ui().labelStatusText->text() != QStringLiteral("sentinel"), step.status);
        EXPECT_EQ(!ui().labelStatusIcon->pixmap(Qt::ReturnByValue).isNull(), step.status);
        EXPECT_EQ(count == 0 ? TransfersHidden() : TransfersShown(), step.transfers);
    }
}

TEST_F(StatusStrip, TheShootButtonShootsTheSelectedCamera)
{
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    app->actions->selectCamera(camera);
    auto photos_of = [](const gridcamera_t* owner) {
        int count = 0;
        for (u64 i = 0; i < grid_num_photos(); ++i)
        {
            const gridphoto_t* photo = grid_get_photo(i);
            if (photo && photo->camera == owner && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
                ++count;
        }
        return count;
    };
    const int before = photos_of(camera);
    const u64 all_before = grid_num_photos();
    ui().buttonShoot->click();
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return photos_of(camera) == before + 1; }));
    lumivane_gui::Tick(5);
    EXPECT_EQ(grid_num_photos(), all_before + 1) << "the selected camera alone";
    app->actions->selectCamera(nullptr);
}

// Photos pulled from another computer: the bar follows the real queue, and
// Cancel ends the transfers; bar and Cancel go on the next tick.
TEST_F(StatusStrip, ARealTransferShowsTheBarAndCancelEndsIt)
{
    using namespace grid_test;
    app->options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
    options_commit();
    lumivane_gui::Tick(2);
    ScriptedOwner owner;
    ASSERT_NE(owner.Connect("198.51.100.20"), nullptr);
    const std::string folder = lumivane_gui::SandboxPath() + "/owner";
    std::filesystem::create_directories(folder);
    // Two and a half chunks each: the first window of requests (two chunks)
    // of each is 80 percent of all.
    const size_t size = static_cast<size_t>(grid.options.transfer_chunk_size) * 5 / 2;
    for (int i = 0; i < 3; ++i)
    {
        const std::string key = "remote-photo-" + std::to_string(i);
        const std::vector<u8> bytes = Pattern(size, static_cast<u32>(i + 1));
        ASSERT_TRUE(WriteFile(folder + "/" + key, bytes));
        owner.AddFile(key, folder + "/" + key);
        ASSERT_NE(owner.Announce(key, "LVP_REMOTE_" + std::to_string(i) + ".JPG", bytes.size(), HashOf(bytes)), nullptr);
    }
    lumivane_gui::Tick(); // the transfers start
    const size_t window = static_cast<size_t>(GRIDPHOTO_TRANSFER_WINDOW);
    ASSERT_EQ(window, 2u) << "the shares below count two chunks a photo";
    ASSERT_EQ(owner.pending.size(), 3u * window);
    EXPECT_TRUE(TransfersShown());
    EXPECT_EQ(ui().progressTransfers->text(), QStringLiteral("3 transfers"));
    EXPECT_EQ(ui().progressTransfers->value(), 0);

    EXPECT_EQ(owner.AnswerAll(), 3u * window);
    lumivane_gui::Tick();
    EXPECT_EQ(ui().progressTransfers->text(), QStringLiteral("3 transfers"));
    EXPECT_EQ(ui().progressTransfers->value(), 80);

    strip->resize(560, 24);
    strip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get(), 5000));
    lumivane_gui::Tick();
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(strip.get(), "mainwindow_status_transfers").empty());

    ui().buttonCancelTransfers->click();
    EXPECT_EQ(grid.transfer_queue.count, 0u) << "the transfers are cancelled";
    lumivane_gui::Tick();
    EXPECT_TRUE(TransfersHidden());
    app->options.network_transfer_mode = GRIDTRANSFERMODE_NONE;
    options_commit();
}

// The strip of the program's window, in the corner of the tabs: the
// simulated cameras found, connected, and a request under way.
TEST_F(StatusStrip, TheStripInTheWindowIsPictured)
{
    ASSERT_NO_FATAL_FAILURE(StartOwn());
    QMainWindow* window = app->mainWindow;
    QTabWidget* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    StatusBarWidget* corner = qobject_cast<StatusBarWidget*>(tabs->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(corner, nullptr) << "the strip is the corner widget of the tabs";
    window->resize(1200, 700);
    ASSERT_TRUE(lumivane_gui::Activate(window));
    lumivane_gui::Tick(2);
    EXPECT_EQ(corner->form()->labelStatusText->text(), QStringLiteral("0 of 4 ready"));
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(corner, "mainwindow_status_waiting").empty());
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    lumivane_gui::Tick(2);
    EXPECT_EQ(corner->form()->labelStatusText->text(), QStringLiteral("4 ready"));
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(corner, "mainwindow_status_ready").empty());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_status_window").empty());
    // Between ticks, while a request waits for its answer.
    SurfaceRequest();
    corner->handleUpdate();
    EXPECT_EQ(corner->form()->labelStatusText->text(), QStringLiteral("Busy"));
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(corner, "mainwindow_status_busy").empty());
}
// A change of the strip's text lays nothing out anew and repaints no page:
// the text keeps the room of the widest it has shown, right-aligned beside
// the icon where it always stood, and the tab widget lets through only the
// layout requests that change what it is laid out from. A strip that does
// grow or shrink (the transfer bar) is laid out anew as before.
TEST_F(StatusStrip, ATextChangeInTheCornerRepaintsNoPage)
{
    ASSERT_NO_FATAL_FAILURE(StartOwn());
    QMainWindow* window = app->mainWindow;
    QTabWidget* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    StatusBarWidget* corner = qobject_cast<StatusBarWidget*>(tabs->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(corner, nullptr);
    window->resize(1200, 700);
    ASSERT_TRUE(lumivane_gui::Activate(window));
    tabs->setCurrentIndex(1); // the Photos page: nothing on it changes by itself
    QWidget* page = tabs->currentWidget();
    lumivane_gui::Tick(3);

    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    page->installEventFilter(&counter);
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    QLabel* text = corner->form()->labelStatusText;
    const auto right_edge = [&] { return text->mapTo(tabs, QPoint(text->width(), 0)).x(); };
    int edge = -1;
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle == 1)
            counter.paints = 0; // the first cycle may widen the strip once
        SurfaceRequest();
        corner->handleUpdate();
        settle();
        ASSERT_EQ(text->text(), QStringLiteral("Busy"));
        if (edge < 0)
            edge = right_edge();
        EXPECT_EQ(right_edge(), edge) << "Busy stands where the ready text stands";
        ASSERT_TRUE(lumivane_gui::TickUntil([this] { return !Pending(); }));
        lumivane_gui::Tick();
        ASSERT_EQ(text->text(), QStringLiteral("0 of 4 ready"));
        EXPECT_EQ(right_edge(), edge);
    }
    EXPECT_EQ(counter.paints, 0);

    // The transfer bar widens the strip, and its end narrows it again: the
    // tab widget lays it out each time.
    // (Between ticks: the grid's update would count the transfers again.)
    const int narrow = corner->width();
    Transfers(3, 40);
    corner->handleUpdate();
    settle();
    EXPECT_GT(corner->width(), narrow);
    EXPECT_EQ(corner->size(), corner->sizeHint());
    Transfers(0, 100);
    corner->handleUpdate();
    settle();
    EXPECT_EQ(corner->width(), narrow);
    page->removeEventFilter(&counter);
    tabs->setCurrentIndex(0);
}
} // namespace
