// The camera tile strip in the running program, over the four simulated
// cameras: one tile per camera across leaving and returning, what a tile
// shows of its camera (status, counts, rate, lists), everything a tile
// commands reaching its own camera only while the application selects
// others, the auto-connect switch and the options file, view photo, fit and
// 1:1, tiles scrolled out of view left unpainted, and the strip pictured.
#include "display_test_support.h"
#include "display_scene_fixture.h"
#include "display_view_fixture.h"

#include "app/app_actions.h"
#include "app/app_dialog.h"
#include "gui/gui_photoviewer.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_icons.h"
#include "app/display/display_input.h"
#include "app/display/display_overlay.h"
#include "app/display/display_records.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "gui/gui_session.h"
#include "ui_display_tile.h"
#include "ui_display_tilestrip.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using display_test::CameraRecordGuard;
using display_test::Requests;

namespace
{
std::string text_of(const string_t& text)
{
    return std::string(text.str ? text.str : "", text.length);
}

std::string value_of(const gridcamera_t* camera, gridproperty_type_t type)
{
    return text_of(camera->properties.properties[type].value);
}

std::vector<std::string> items_of(const QComboBox* combo)
{
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i).toStdString());
    return items;
}

std::vector<std::string> range_of(const gridcamera_t* camera, gridproperty_type_t type)
{
    std::vector<std::string> names;
    const gridproperty_t& property = camera->properties.properties[type];
    for (u64 i = 0; i < property.range.strings.count; ++i)
        names.push_back(text_of(property.range.strings.data[i]));
    return names;
}

bool SamePixmap(const QLabel* label, const char* path)
{
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    return !shown.isNull() && shown.toImage() == display_pixmap(path).toImage();
}

// A status set on the record and told to the grid's observers, as the grid
// tells every change of a camera.
void SetStatus(gridcamera_t* camera, gridcamera_status_t status)
{
    camera->status = status;
    grid_notify_camera_updated(camera);
}

// The simulated cameras the next detection finds: fewer turn the last ones
// Lost, four bring them back (Disconnected).
bool Detect(int cameras)
{
    testdriver_settings_t settings = testdriver_get_settings();
    settings.cameras = cameras;
    testdriver_set_settings(settings);
    testdriver_reset_counters();
    Lumivane::instance()->actions->detectCameras();
    gridcamera_t* last = display_test::Camera("TEST 3");
    return last && lumivane_gui::TickUntil([&] { return gridcamera_is_present(last) == (cameras == 4); });
}

// The Qt events waiting, the layouts among them, without a tick of the
// program (whose next update of the camera would put its record back).
void LayOut()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The strip in a window of its own, beside the program's window (the view
// tests' helpers for photos and samples at hand).
class TileStripTest : public display_view_test::ViewTest
{
protected:
    void TearDown() override
    {
        stripWindow.reset();
        strip = nullptr;
        ViewTest::TearDown();
    }

    bool Open(bool connect, int width = 1200, int height = 640, bool own = false)
    {
        app = display_test::Start(connect, own);
        if (!app || !OpenStrip(width, height))
            return false;
        lumivane_gui::Tick();
        return true;
    }

    // The strip made and shown now, without a tick of the program between.
    bool OpenStrip(int width = 1200, int height = 640)
    {
        stripWindow.reset(new QWidget);
        QVBoxLayout* layout = new QVBoxLayout(stripWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new OISWidget(stripWindow.get());
        layout->addWidget(strip);
        stripWindow->resize(width, height);
        stripWindow->show();
        if (!QTest::qWaitForWindowExposed(stripWindow.get(), 5000))
        {
            ADD_FAILURE() << "the strip's window was not shown";
            return false;
        }
        return true;
    }

    // A mouse event at a point of a tile's display (device pixels, y up).
    static void Mouse(OISCameraWidget* tile, QEvent::Type type, vector2_t at, Qt::MouseButton button,
                      Qt::MouseButtons held)
    {
        GLWidget* view = tile->view();
        const float ratio = view->getDevicePixelRatio();
        const QPointF local(at.x / ratio, (tile->display().viewport_size.y - at.y) / ratio);
        QMouseEvent event(type, local, view->mapToGlobal(local.toPoint()), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }

    OISCameraWidget* Tile(const char* name) const
    {
        OISCameraWidget* tile = strip->tile(display_test::Camera(name));
        EXPECT_NE(tile, nullptr) << name << " has no tile";
        return tile;
    }

    std::vector<std::string> TileNames() const
    {
        std::vector<std::string> names;
        QLayout* row = strip->strip()->layout();
        for (int i = 0; i < row->count(); ++i)
            if (OISCameraWidget* tile = qobject_cast<OISCameraWidget*>(row->itemAt(i)->widget()))
                names.push_back(text_of(tile->camera()->name));
        return names;
    }

    std::vector<std::string> PlaceNames() const
    {
        std::vector<std::string> names;
        for (const tileplace_t& place : strip->places())
            names.push_back(text_of(place.camera->name));
        return names;
    }

    // The tile's view shows its camera's newest photo, loaded.
    static bool TileShowsPhoto(OISCameraWidget* tile, const gridphoto_t* photo)
    {
        const CameraDisplay* cell = tile->display().cameraDisplay(tile->camera());
        const image_t* image = cell ? cell->scene.photo.image : nullptr;
        return photo && image && image->path.str && std::strcmp(image->path.str, photo->local_file.path.str) == 0;
    }

    std::unique_ptr<QWidget> stripWindow;
    OISWidget* strip = nullptr;
};

TEST_F(TileStripTest, ACameraLeavingAbsentGetsOneTileAtTheRightEndAcrossLeavingAndReturning)
{
    ASSERT_NE(display_test::Start(false), nullptr);
    gridcamera_t* camera = display_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    // Shaped on the record, told to the grid's observers, and never ticked
    // over: the grid's next update would bring the camera layer's status back.
    const gridcamera_status_t status = camera->status;
    SetStatus(camera, GRIDCAMERA_STATUS_ABSENT);
    ASSERT_TRUE(OpenStrip());
    EXPECT_EQ(TileNames(), (std::vector<std::string>{"TEST 0", "TEST 2", "TEST 3"})) << "no tile while Absent";

    SetStatus(camera, status);
    EXPECT_EQ(PlaceNames(), (std::vector<std::string>{"TEST 0", "TEST 2", "TEST 3", "TEST 1"}))
        << "appended at the right end, not in the model's order";
    // Its tile, in view, as the strip is laid out.
    LayOut();
    EXPECT_EQ(TileNames(), (std::vector<std::string>{"TEST 0", "TEST 2", "TEST 3", "TEST 1"}));
    OISCameraWidget* tile = strip->tile(camera);
    ASSERT_NE(tile, nullptr);

    // Absent and back, twice: the same one tile, in its place.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        SetStatus(camera, GRIDCAMERA_STATUS_ABSENT);
        EXPECT_EQ(tile->form()->label_StatusText->text(), QStringLiteral("Absent"));
        SetStatus(camera, status);
        LayOut();
        EXPECT_EQ(TileNames(), (std::vector<std::string>{"TEST 0", "TEST 2", "TEST 3", "TEST 1"}));
        EXPECT_EQ(PlaceNames(), TileNames());
        EXPECT_EQ(strip->tile(camera), tile);
        EXPECT_EQ(strip->tiles().size(), 4);
        EXPECT_EQ(strip->findChildren<OISCameraWidget*>().size(), 4) << "a second tile with its own view";
    }
    // The tile's display lays out its camera alone.
    EXPECT_EQ(tile->display().listedCount(), 1);
    EXPECT_EQ(tile->display().cameraDisplay(display_test::Camera("TEST 0")), nullptr);
    EXPECT_NE(tile->display().cameraDisplay(camera), nullptr);
}

// The tiles' displays learn of their cameras coming and going from one
// reading of the camera model shared by all, not from a filter over the
// whole model each (every change of every camera passed through all of
// them): a camera leaving, coming back, renamed (the main display's order
// changes) and a reset of the model that changes statuses unannounced.
TEST_F(TileStripTest, TilesFollowTheirCamerasThroughOneReadingOfTheModel)
{
    ASSERT_TRUE(Open(false));
    ASSERT_EQ(strip->tiles().size(), 4);
    for (OISCameraWidget* tile : strip->tiles())
        EXPECT_EQ(tile->display().cameraProxy(), nullptr) << "a filter of the whole model for one camera";
    gridcamera_t* cameras[4] = {};
    for (int i = 0; i < 4; ++i)
        cameras[i] = display_test::Camera(("TEST " + std::to_string(i)).c_str());
    std::vector<std::unique_ptr<CameraRecordGuard>> guards;
    for (gridcamera_t* camera : cameras)
    {
        ASSERT_NE(camera, nullptr);
        guards.emplace_back(new CameraRecordGuard(camera));
    }
    const std::string renamed = text_of(cameras[2]->name);

    // Each tile lists its own camera alone while it is present.
    const auto expect_listed = [&](std::initializer_list<int> absent) {
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            const bool gone = std::find(absent.begin(), absent.end(), i) != absent.end();
            Display& display = strip->tile(cameras[i])->display();
            EXPECT_EQ(display.listedCount(), gone ? 0 : 1);
            EXPECT_EQ(display.listedCamera(0), gone ? nullptr : cameras[i]);
            ASSERT_NE(display.cameraDisplay(cameras[i]), nullptr);
            EXPECT_EQ(display.cameraDisplay(cameras[i])->scene.cell.enabled, !gone);
            for (gridcamera_t* other : cameras)
                if (other != cameras[i])
                    EXPECT_EQ(display.cameraDisplay(other), nullptr) << "a cell for another camera";
        }
    };
    expect_listed({});

    const gridcamera_status_t status = cameras[1]->status;
    SetStatus(cameras[1], GRIDCAMERA_STATUS_ABSENT);
    expect_listed({1});
    SetStatus(cameras[3], GRIDCAMERA_STATUS_ABSENT);
    expect_listed({1, 3});
    SetStatus(cameras[1], status);
    expect_listed({3});
    // Renamed to come first in the main display's order.
    stringbuffer_set(cameras[2]->name, string_make("A TEST 2"));
    grid_notify_camera_updated(cameras[2]);
    expect_listed({3});
    // A reset re-reads every row: the records change first, silently.
    cameras[0]->status = GRIDCAMERA_STATUS_ABSENT;
    cameras[3]->status = status;
    app->cameraModel->reset();
    expect_listed({0});
    cameras[0]->status = status;
    app->cameraModel->reset();
    expect_listed({});
    stringbuffer_set(cameras[2]->name, string_make(renamed.c_str()));
    grid_notify_camera_updated(cameras[2]);
    expect_listed({});
}

TEST_F(TileStripTest, ALostCameraShowsLostAndEmptyDisabledListsAndConnectingFillsThem)
{
    ASSERT_TRUE(Open(true));
    ASSERT_EQ(strip->tiles().size(), 4);
    gridcamera_t* camera = display_test::Camera("TEST 3");
    OISCameraWidget* tile = Tile("TEST 3");
    ASSERT_NE(tile, nullptr);
    Ui_OISCameraWidget* ui = tile->form();
    const QComboBox* lists[] = {ui->combo_Aperture, ui->combo_ShutterSpeed, ui->combo_ISO};
    const gridproperty_type_t types[] = {GRIDPROPERTY_APERTURE, GRIDPROPERTY_SHUTTERSPEED, GRIDPROPERTY_ISO};
    const auto lists_show_the_camera = [&] {
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(lists[i]->objectName().toStdString());
            EXPECT_TRUE(lists[i]->isEnabled());
            EXPECT_EQ(items_of(lists[i]), range_of(camera, types[i]));
            EXPECT_EQ(lists[i]->currentText().toStdString(), value_of(camera, types[i]));
        }
    };
    lists_show_the_camera();
    EXPECT_TRUE(SamePixmap(ui->label_StatusIcon, ":/icons/normal/status.png"));

    ASSERT_TRUE(Detect(3));
    EXPECT_EQ(ui->label_StatusText->text(), QStringLiteral("Lost"));
    EXPECT_TRUE(SamePixmap(ui->label_StatusIcon, ":/icons/normal/status-busy.png"));
    for (const QComboBox* list : lists)
    {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_EQ(list->count(), 0);
        EXPECT_FALSE(list->isEnabled());
    }

    // Back (Disconnected) it keeps its one tile; connected, the lists fill
    // with its values selected.
    ASSERT_TRUE(Detect(4));
    EXPECT_EQ(strip->tiles().size(), 4);
    EXPECT_EQ(ui->label_StatusText->text(), QStringLiteral("Disconnected"));
    tile->actions()->cameraConnect();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return gridcamera_is_connected(camera) && ui->combo_ISO->count() > 0; }));
    lists_show_the_camera();
    EXPECT_EQ(ui->label_StatusText->text(), QStringLiteral("Ready"));
}

TEST_F(TileStripTest, ListsShowTheCamerasValueWhateverChangesAndAreDisabledWhenNotWriteable)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 2");
    OISCameraWidget* tile = Tile("TEST 2");
    ASSERT_NE(tile, nullptr);
    QComboBox* iso = tile->form()->combo_ISO;
    gridproperty_t& property = camera->properties.properties[GRIDPROPERTY_ISO];
    ASSERT_GE(property.range.strings.count, 3u);
    const std::vector<std::string> original = range_of(camera, GRIDPROPERTY_ISO);
    const u64 index = property.value_index;

    // Not writeable: the values stay, the list is disabled.
    property.is_writeable = false;
    grid_notify_property_updated(camera, 1u << GRIDPROPERTY_ISO);
    EXPECT_FALSE(iso->isEnabled());
    EXPECT_EQ(items_of(iso), original);
    EXPECT_EQ(iso->currentText().toStdString(), value_of(camera, GRIDPROPERTY_ISO));
    property.is_writeable = true;
    grid_notify_property_updated(camera, 1u << GRIDPROPERTY_ISO);
    EXPECT_TRUE(iso->isEnabled());

    // A new range without a new value stamp: the camera's value is shown,
    // not the first of the new list.
    property.value_index = 1;
    gridproperty_update_value(property);
    ++property.value_stamp.version;
    grid_notify_property_updated(camera, 1u << GRIDPROPERTY_ISO);
    const std::string value = value_of(camera, GRIDPROPERTY_ISO);
    std::vector<std::string> reversed(original.rbegin(), original.rend());
    stringarray_clear(property.range);
    for (const std::string& name : reversed)
        stringarray_append(property.range, string_make(name.c_str()));
    property.value_index = static_cast<u64>(reversed.size() - 2); // the same value, at its new place
    gridproperty_update_value(property);
    ++property.range_stamp.version;
    grid_notify_property_updated(camera, 1u << GRIDPROPERTY_ISO);
    EXPECT_EQ(items_of(iso), reversed);
    EXPECT_EQ(iso->currentText().toStdString(), value);
    EXPECT_NE(iso->currentIndex(), 0);

    stringarray_clear(property.range);
    for (const std::string& name : original)
        stringarray_append(property.range, string_make(name.c_str()));
    property.value_index = index;
    gridproperty_update_value(property);
    ++property.range_stamp.version;
    ++property.value_stamp.version;
    grid_notify_property_updated(camera, 1u << GRIDPROPERTY_ISO);
}

TEST_F(TileStripTest, ATilesListShootButtonDragAndWheelReachItsOwnCameraOnly)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 2");
    OISCameraWidget* tile = Tile("TEST 2");
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->view(), nullptr);
    std::vector<gridcamera_t*> others;
    for (const char* name : {"TEST 0", "TEST 1", "TEST 3"})
        others.push_back(display_test::Camera(name));
    // The panel has every camera selected.
    app->actions->selectAllCameras(display_test::Camera("TEST 0"));

    // A drag of the zoomed live view moves the zoom position of this camera only.
    tile->actions()->cameraEnableLiveview(true);
    tile->actions()->cameraEnableLiveviewZoom(true);
    const CameraDisplay* cell = tile->display().cameraDisplay(camera);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        tile->view()->updateContents();
        return camera->liveview_enabled && camera->liveview_zoom_enabled && cell->scene.liveview.shape.parts &&
               cell->scene.liveview.visible;
    }));
    std::vector<std::vector<float>> regions;
    for (gridcamera_t* other : others)
        regions.push_back(std::vector<float>(other->sensor_region, other->sensor_region + 4));
    const float left = camera->sensor_region[0];
    const vector2_t at = display_scene_test::Centre(cell->scene.liveview.bounds);
    const vector2_t to = {at.x + 40, at.y};
    Mouse(tile, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(tile->input()->dragTarget(), &cell->scene.liveview) << "the press lands on the live view";
    Mouse(tile, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Mouse(tile, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return camera->sensor_region[0] != left; }));
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(std::vector<float>(others[i]->sensor_region, others[i]->sensor_region + 4), regions[i])
            << text_of(others[i]->name);

    // The focus wheel steps this camera's focus, also while the application
    // selects no camera at all.
    tile->display().liveview_wheel = true;
    app->actions->selectCamera(nullptr);
    {
        Requests requests;
        GLWidget* view = tile->view();
        const QPointF middle(view->width() / 2.0, view->height() / 2.0);
        QWheelEvent wheel(middle, view->mapToGlobal(middle.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
        ASSERT_TRUE(requests.Settle());
        EXPECT_EQ(requests.Sent(CameraRequest::LiveviewFocus), 1) << requests.Summary();
    }
    tile->actions()->cameraEnableLiveviewZoom(false);
    tile->actions()->cameraEnableLiveview(false);
    app->actions->selectAllCameras(display_test::Camera("TEST 0"));

    // An aperture picked in the list.
    std::vector<std::string> apertures;
    for (gridcamera_t* other : others)
        apertures.push_back(value_of(other, GRIDPROPERTY_APERTURE));
    QComboBox* aperture = tile->form()->combo_Aperture;
    const bool down = aperture->currentIndex() + 1 < aperture->count();
    const std::string picked = aperture->itemText(aperture->currentIndex() + (down ? 1 : -1)).toStdString();
    ASSERT_NE(picked, value_of(camera, GRIDPROPERTY_APERTURE));
    {
        Requests requests;
        // The arrow opens the list at the shown value; the next one moves
        // there, and Enter chooses.
        QTest::keyClick(aperture, down ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(aperture->view(), down ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(aperture->view(), Qt::Key_Return);
        ASSERT_TRUE(requests.Settle());
        EXPECT_EQ(requests.Sent(CameraRequest::SetProperty), 1) << requests.Summary();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return value_of(camera, GRIDPROPERTY_APERTURE) == picked; }));
        for (size_t i = 0; i < others.size(); ++i)
            EXPECT_EQ(value_of(others[i], GRIDPROPERTY_APERTURE), apertures[i]) << text_of(others[i]->name);
    }

    // The shoot button.
    {
        std::vector<i32> taken;
        for (gridcamera_t* other : others)
            taken.push_back(other->num_photos_taken);
        const i32 before = camera->num_photos_taken;
        Requests requests;
        tile->form()->button_Shoot->click();
        ASSERT_TRUE(requests.Settle());
        EXPECT_EQ(requests.Sent(CameraRequest::TakePhoto), 1) << requests.Summary();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return camera->num_photos_taken == before + 1; }));
        for (size_t i = 0; i < others.size(); ++i)
            EXPECT_EQ(others[i]->num_photos_taken, taken[i]) << text_of(others[i]->name);
        EXPECT_EQ(tile->form()->label_NumPhotosTaken->text(), QString::number(before + 1));
    }
    app->actions->selectCamera(nullptr);
}

TEST_F(TileStripTest, AutoConnectSavesTheOptionsAtOnceAndFollowsTheOptionWithoutSaving)
{
    ASSERT_TRUE(Open(false));
    QCheckBox* box = strip->form()->check_AutoConnect;
    ASSERT_FALSE(app->options.auto_connect) << "the session starts with it off";
    EXPECT_FALSE(box->isChecked());
    const QString path = QString::fromUtf8(app->optionsFile.path.str);
    const auto file = [&] {
        QFile options(path);
        return options.open(QIODevice::ReadOnly) ? options.readAll() : QByteArray();
    };
    QFile::remove(path);

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(app->options.auto_connect);
    EXPECT_TRUE(grid_get_options()->auto_connect) << "committed to the grid";
    const QByteArray saved = file();
    EXPECT_TRUE(saved.contains("\"autoConnect\": true")) << saved.left(2000).constData();

    // Changed elsewhere (as the options dialog does): the box follows on the
    // next tick, and nothing is written.
    QFile::remove(path);
    app->options.auto_connect = false;
    options_commit();
    lumivane_gui::Tick(2);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(QFile::exists(path)) << "the options were saved again";

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(file().contains("\"autoConnect\": true"));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(file().contains("\"autoConnect\": false"));
    EXPECT_FALSE(grid_get_options()->auto_connect);
}

TEST_F(TileStripTest, TextsFollowTheCameraAsPlainText)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    OISCameraWidget* tile = Tile("TEST 1");
    ASSERT_NE(tile, nullptr);
    Ui_OISCameraWidget* ui = tile->form();
    CameraRecordGuard guard(camera);
    const float rate = camera->download_rate;
    const i32 taken = camera->num_photos_taken;

    struct text_case_t
    {
        const char* name;
        gridcamera_status_t status;
        float rate;
        i32 taken;
        const char* status_text;
        const char* icon;
        const char* rate_text;
    };
    const text_case_t cases[] = {
        {"ready, the rate with two decimals", GRIDCAMERA_STATUS_READY, 12.5f, 3, "Ready", ":/icons/normal/status.png",
         "12.50 mbytes/sec"},
        {"busy", GRIDCAMERA_STATUS_BUSY, 0.0f, 4, "Busy", ":/icons/normal/status-away.png", "0.00 mbytes/sec"},
        {"error counts as trouble", GRIDCAMERA_STATUS_ERROR, 0.004f, 5, "Error", ":/icons/normal/status-busy.png",
         "0.00 mbytes/sec"},
        {"disconnected", GRIDCAMERA_STATUS_DISCONNECTED, 123.456f, 1234567, "Disconnected",
         ":/icons/normal/status-busy.png", "123.46 mbytes/sec"},
    };
    for (const text_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera->download_rate = c.rate;
        camera->num_photos_taken = c.taken;
        SetStatus(camera, c.status);
        EXPECT_EQ(ui->label_StatusText->text().toStdString(), c.status_text);
        EXPECT_TRUE(SamePixmap(ui->label_StatusIcon, c.icon));
        EXPECT_EQ(ui->label_USBRate->text().toStdString(), c.rate_text);
        EXPECT_EQ(ui->label_NumPhotosTaken->text(), QString::number(c.taken));
    }
    camera->download_rate = rate;
    camera->num_photos_taken = taken;

    // Names from cameras are never rich text.
    const std::string name = text_of(camera->name);
    const std::string model = text_of(camera->model);
    stringbuffer_set(camera->name, string_make("<b>x</b>"));
    stringbuffer_set(camera->model, string_make("<i>m</i>"));
    SetStatus(camera, GRIDCAMERA_STATUS_READY);
    EXPECT_EQ(ui->label_Name->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(ui->label_Name->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui->label_Model->text(), QStringLiteral("<i>m</i>"));
    EXPECT_EQ(ui->label_Model->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui->label_StatusText->textFormat(), Qt::PlainText);
    stringbuffer_set(camera->name, string_make(name.c_str()));
    stringbuffer_set(camera->model, string_make(model.c_str()));
    grid_notify_camera_updated(camera);
    EXPECT_EQ(ui->label_Name->text().toStdString(), name);
}

// Hostile camera names: the tile keeps its width (the name is elided to
// it), the name shows on one line without direction controls of its own,
// and the tile's display draws it cut to its cell, with nothing its glyph
// path would draw as a box or a second line.
// Counts the moves of the watched widget and its layouts asked for.
class MoveCounter : public QObject
{
public:
    int moves = 0;
    int layouts = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            ++moves;
        else if (event->type() == QEvent::LayoutRequest)
            ++layouts;
        return false;
    }
};

// The status, photo count and rate change with every shot: a tile widens to
// a text wider than it was laid out for once and keeps that width when the
// text narrows again, so the tiles after it, each a window of its own, stay
// where they are.
TEST_F(TileStripTest, ChangingTextsWidenATileOnceAndLeaveTheOthersWhereTheyAre)
{
    // Narrower than the tiles: each has the width it asks for.
    ASSERT_TRUE(Open(true, 500));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    OISCameraWidget* tile = Tile("TEST 1");
    OISCameraWidget* next = Tile("TEST 2");
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(next, nullptr);
    Ui_OISCameraWidget* ui = tile->form();
    CameraRecordGuard guard(camera);
    const float rate = camera->download_rate;
    const i32 taken = camera->num_photos_taken;
    lumivane_gui::Tick(2);
    const int width = tile->width();

    // Texts wider than a shoot gives: the tile widens, the next tile moves
    // right.
    camera->download_rate = 12345.5f;
    camera->num_photos_taken = 1234567;
    SetStatus(camera, GRIDCAMERA_STATUS_DISCONNECTED);
    LayOut();
    ASSERT_EQ(ui->label_USBRate->text(), QStringLiteral("12345.50 mbytes/sec"));
    const int wide = tile->width();
    EXPECT_GT(wide, width);
    const QPoint place = next->pos();

    // Narrower ones, as a shot's status and the next photo's rate come: the
    // tiles stay as they are.
    MoveCounter moved;
    next->installEventFilter(&moved);
    const struct
    {
        const char* name;
        float rate;
        gridcamera_status_t status;
    } steps[] = {
        {"busy", 0.5f, GRIDCAMERA_STATUS_BUSY},
        {"ready", 2.25f, GRIDCAMERA_STATUS_READY},
        {"busy again", 0.0f, GRIDCAMERA_STATUS_BUSY},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        camera->download_rate = step.rate;
        camera->num_photos_taken = 7;
        SetStatus(camera, step.status);
        LayOut();
        EXPECT_EQ(ui->label_USBRate->text(), QString::asprintf("%.2f mbytes/sec", static_cast<double>(step.rate)));
        EXPECT_EQ(ui->label_NumPhotosTaken->text(), QStringLiteral("7"));
        EXPECT_EQ(tile->width(), wide);
        EXPECT_EQ(next->pos(), place);
    }
    EXPECT_EQ(moved.moves, 0) << "the next tile moved";
    next->removeEventFilter(&moved);
    camera->download_rate = rate;
    camera->num_photos_taken = taken;
}

// A burst of shots grows every tile's changing texts at once: the first
// rate, counts of several digits, every status. The tiles were laid out
// for them from the start: none moves or changes its size, nor even lays
// out its labels again.
TEST_F(TileStripTest, ABurstThatGrowsEveryTilesTextsMovesNoTileAfterTheFirstLayout)
{
    ASSERT_TRUE(Open(true, 500));
    std::vector<std::unique_ptr<CameraRecordGuard>> guards;
    std::vector<std::pair<float, i32>> kept;
    for (OISCameraWidget* tile : strip->tiles())
    {
        guards.emplace_back(new CameraRecordGuard(tile->camera()));
        kept.emplace_back(tile->camera()->download_rate, tile->camera()->num_photos_taken);
        tile->camera()->download_rate = 0.0f;
        tile->camera()->num_photos_taken = 0;
        SetStatus(tile->camera(), GRIDCAMERA_STATUS_READY);
    }
    LayOut();
    lumivane_gui::Tick(2);
    std::vector<std::unique_ptr<MoveCounter>> counters;
    std::vector<QRect> places;
    for (OISCameraWidget* tile : strip->tiles())
    {
        counters.emplace_back(new MoveCounter);
        tile->installEventFilter(counters.back().get());
        places.push_back(tile->geometry());
    }

    const struct
    {
        const char* name;
        gridcamera_status_t status;
        float rate;
        i32 taken;
    } steps[] = {
        {"shot", GRIDCAMERA_STATUS_BUSY, 0.0f, 0},
        {"the first photo's rate", GRIDCAMERA_STATUS_READY, 38.25f, 1},
        {"ten photos", GRIDCAMERA_STATUS_BUSY, 41.5f, 10},
        {"a fast link", GRIDCAMERA_STATUS_READY, 987.65f, 999},
        {"a long shoot", GRIDCAMERA_STATUS_DISCONNECTED, 512.0f, 99999},
        {"the USB layer's loopback", GRIDCAMERA_STATUS_BUSY, 4321.09f, 100},
        {"gone", GRIDCAMERA_STATUS_LOST, 0.0f, 88888},
        {"trouble", GRIDCAMERA_STATUS_ERROR, 100.0f, 12345},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        for (OISCameraWidget* tile : strip->tiles())
        {
            tile->camera()->download_rate = step.rate;
            tile->camera()->num_photos_taken = step.taken;
            SetStatus(tile->camera(), step.status);
        }
        LayOut();
        for (int i = 0; i < strip->tiles().size(); ++i)
        {
            SCOPED_TRACE(i);
            const OISCameraWidget* tile = strip->tiles()[i];
            const Ui_OISCameraWidget* ui = tile->form();
            EXPECT_EQ(ui->label_USBRate->text(), QString::asprintf("%.2f mbytes/sec", static_cast<double>(step.rate)));
            EXPECT_EQ(ui->label_NumPhotosTaken->text(), QString::number(step.taken));
            EXPECT_EQ(ui->label_StatusText->text(), models_text(gridcamera_status_to_str(step.status)));
            // Each text whole, not cut.
            for (const QLabel* label : {ui->label_USBRate, ui->label_NumPhotosTaken, ui->label_StatusText})
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
            EXPECT_EQ(tile->geometry(), places[i]);
        }
    }
    // The last step's texts, without a tick of the program (whose next
    // update of the cameras would put their records back).
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(stripWindow.get(), "display_tiles_burst").empty());
    for (int i = 0; i < strip->tiles().size(); ++i)
    {
        strip->tiles()[i]->removeEventFilter(counters[i].get());
        EXPECT_EQ(counters[i]->moves, 0) << "tile " << i << " moved";
        EXPECT_EQ(counters[i]->layouts, 0) << "tile " << i << " laid out again";
        strip->tiles()[i]->camera()->download_rate = kept[i].first;
        strip->tiles()[i]->camera()->num_photos_taken = kept[i].second;
    }
}

TEST_F(TileStripTest, HostileNamesNeitherWidenTheTileNorBreakItsLabels)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    OISCameraWidget* tile = Tile("TEST 1");
    ASSERT_NE(tile, nullptr);
    Ui_OISCameraWidget* ui = tile->form();
    CameraRecordGuard guard(camera);
    const std::string name = text_of(camera->name);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return tile->display().label_font != nullptr; }));
    const int width = tile->width();
    const int hint = tile->sizeHint().width();

    const struct
    {
        const char* name;
        std::string raw;
    } cases[] = {
        {"10,000 characters", std::string(10000, 'n')},
        {"wide letters", std::string(150, 'W')},
        {"a line break", "TEST\n1"},
        {"right-to-left override", "cam\u202Egpj.exe\u202C-end"},
        {"isolates", "\u2069x\u2066y\u2067z\u2068"},
        {"zero-width characters", "a\u200Bb\u200Dc\uFEFF"},
        {"markup", "<b>bold</b><img src=\"file:///etc/hostname\">"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringbuffer_set(camera->name, c.raw);
        grid_notify_camera_updated(camera);
        lumivane_gui::Tick(2);
        EXPECT_LE(tile->width(), width) << "the name widened its tile";
        EXPECT_LE(tile->sizeHint().width(), hint);
        const QLabel* label = ui->label_Name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(outsidetext_label_line(label), outsidetext_line(QString::fromStdString(c.raw)));
        EXPECT_FALSE(label->text().contains('\n'));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());

        // The display's camera label: one line of drawable characters that
        // fits the cell.
        const CameraDisplay* cell = tile->display().cameraDisplay(camera);
        ASSERT_NE(cell, nullptr);
        const scene_cameralabel_t& drawn = cell->scene.camera_label;
        const QString text = QString::fromUtf8(drawn.shape.text.str, static_cast<int>(drawn.shape.text.length));
        EXPECT_FALSE(text.isEmpty());
        for (uint code : text.toUcs4())
        {
            EXPECT_GE(code, 0x20u) << "a control character in the drawn label";
            EXPECT_NE(QChar::category(code), QChar::Other_Format) << std::hex << code;
        }
        EXPECT_LE(drawn.extent.x1 - drawn.extent.x0, tile->display().viewport_size.x) << "the label leaves its cell";
        if (c.raw.size() == 150)
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(stripWindow.get(), "tiles_long_camera_name").empty());
    }
    stringbuffer_set(camera->name, name);
    grid_notify_camera_updated(camera);
}

TEST_F(TileStripTest, ViewPhotoFitAndOneToOne)
{
    // Cameras that have shot nothing yet: a program of its own.
    ASSERT_TRUE(Open(true, 1200, 640, true));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    OISCameraWidget* tile = Tile("TEST 1");
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->view(), nullptr);
    // The program's window here is the core's empty one, with a viewer in
    // its centre that names the photo it is asked to show.
    lumivane_gui::PhotoViewer* viewer = lumivane_gui::InstallPhotoViewer();
    ASSERT_NE(viewer, nullptr);
    const auto viewed = [&] { return viewer->photoText(); };
    const QString before_any = viewed();

    // No photo in the view: nothing.
    tile->form()->button_ViewPhoto->click();
    EXPECT_EQ(viewed(), before_any);
    EXPECT_EQ(tile->actions()->photoSelection().photo, nullptr);

    struct picture_case_t
    {
        const char* name;
        int width, height;
    };
    const picture_case_t pictures[] = {{"wider than the view: limited by width", 600, 400},
                                       {"taller than the view: limited by height", 400, 600}};
    tile->view()->setFixedSize(400, 300);
    tile->display().review_time = 0;
    for (const picture_case_t& c : pictures)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(display_view_test::WriteSolidSamples({{200, 60, 60}, {60, 200, 60}, {60, 60, 200}, {200, 200, 60}},
                                                         c.width, c.height));
        // The count rises before the photo is saved: the new photo itself is waited for.
        const gridphoto_t* previous = NewestPhoto(camera);
        tile->form()->button_Shoot->click();
        gridphoto_t* photo = nullptr;
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            photo = NewestPhoto(camera);
            return photo && photo != previous && TileShowsPhoto(tile, photo);
        }));
        lumivane_gui::Tick();
        ASSERT_EQ(tile->display().findVisiblePhoto(), photo);
        const QString name = QString::fromUtf8(photo->computed_name.str);

        // Fit after a pan and a zoom: the whole picture, centred.
        tile->display().pan = vector3_t{30, -12, 0};
        tile->display().zoom = 3.5f;
        tile->form()->button_DisplayFit->click();
        EXPECT_EQ(tile->display().pan.x, 0.0f);
        EXPECT_EQ(tile->display().pan.y, 0.0f);
        EXPECT_EQ(tile->display().zoom, tile->display().zoom_fit);

        // 1:1: one picture pixel on one view pixel, the larger of the two ratios.
        const float ratio = tile->view()->getDevicePixelRatio();
        const float width_ratio = static_cast<float>(c.width) / (400.0f * ratio);
        const float height_ratio = static_cast<float>(c.height) / (300.0f * ratio);
        tile->form()->button_DisplayScale->click();
        EXPECT_FLOAT_EQ(tile->display().zoom, width_ratio > height_ratio ? width_ratio : height_ratio);
        tile->form()->button_DisplayFit->click();

        // A photo that is not on this computer is not viewed.
        viewer->handleViewPhoto(nullptr);
        photo->is_local = false;
        tile->form()->button_ViewPhoto->click();
        EXPECT_FALSE(viewed().contains(name));
        photo->is_local = true;
        // On this computer: the main window shows it.
        tile->form()->button_ViewPhoto->click();
        EXPECT_TRUE(viewed().contains(name)) << viewed().toStdString();
        EXPECT_EQ(tile->actions()->photoSelection().photo, photo);
    }
}

TEST_F(TileStripTest, TilesScrolledOutOfViewAreNotPainted)
{
    ASSERT_TRUE(Open(true, 520, 560));
    ASSERT_EQ(strip->tiles().size(), 4);
    QScrollBar* bar = strip->form()->scroll_Cameras->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "four tiles are wider than the window";
    // A tick asks each tile on screen for its frame (drawn when it changed);
    // a tile out of view is neither asked nor drawn.
    std::vector<int> renders(4, 0);
    std::vector<int> asked(4, 0);
    for (int i = 0; i < 4; ++i)
    {
        GLWidget* view = strip->tiles()[i]->view();
        ASSERT_NE(view, nullptr);
        QObject::connect(view, &GLWidget::render, [&renders, i] { ++renders[static_cast<size_t>(i)]; });
        QObject::connect(view, &GLWidget::prepareFrame, [&asked, i] { ++asked[static_cast<size_t>(i)]; });
    }
    const auto painted_over = [&](int ticks) {
        std::fill(renders.begin(), renders.end(), 0);
        std::fill(asked.begin(), asked.end(), 0);
        lumivane_gui::Tick(ticks);
        return asked;
    };
    const auto shown = [&] {
        std::vector<bool> on;
        for (OISCameraWidget* tile : strip->tiles())
            on.push_back(tile->view()->isShownOnScreen());
        return on;
    };

    for (int position : {bar->minimum(), bar->maximum()})
    {
        SCOPED_TRACE(position == bar->minimum() ? "scrolled to the left" : "scrolled to the right");
        bar->setValue(position);
        lumivane_gui::Tick();
        const std::vector<bool> on = shown();
        EXPECT_NE(std::count(on.begin(), on.end(), true), 0);
        EXPECT_NE(std::count(on.begin(), on.end(), false), 0);
        const std::vector<int> counts = painted_over(5);
        for (size_t i = 0; i < on.size(); ++i)
        {
            SCOPED_TRACE(i);
            // A tile on screen is asked on each tick; one out of view is
            // never asked and never painted.
            if (on[i])
                EXPECT_EQ(counts[i], 5);
            else
            {
                EXPECT_EQ(counts[i], 0);
                EXPECT_EQ(renders[i], 0);
            }
        }
    }
    EXPECT_TRUE(shown().back()) << "the last tile shows once scrolled to the right";
    EXPECT_FALSE(shown().front());
}

// A tile pays for its lists' popups, its menus and a delete dialog only
// when each is first used: the tiles of a strip that is only looked at have
// none. A list's popup, made as it opens, is guarded and capped then.
TEST_F(TileStripTest, ATileMakesItsPopupsMenusAndDialogOnFirstUse)
{
    const auto dialogs = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<DeleteAllDialog*>(widget) ? 1 : 0;
        return count;
    };
    const auto has_popup = [](const QComboBox* list) {
        for (const QObject* child : list->children())
            if (child->isWidgetType() && static_cast<const QWidget*>(child)->isWindow())
                return true;
        return false;
    };
    ASSERT_NE(display_test::Start(true), nullptr);
    const int before = dialogs();
    ASSERT_TRUE(OpenStrip());
    LayOut();
    ASSERT_EQ(strip->tiles().size(), 4);
    EXPECT_EQ(dialogs(), before) << "a delete dialog made with a tile";
    for (OISCameraWidget* tile : strip->tiles())
    {
        SCOPED_TRACE(text_of(tile->camera()->name));
        for (int i = 0; i < TILE_NUM_MAPPINGS; ++i)
            EXPECT_FALSE(has_popup(tile->mapping(i).combo)) << i;
        EXPECT_EQ(tile->display().camera_menu, nullptr);
        EXPECT_EQ(tile->display().photo_menu, nullptr);
        EXPECT_TRUE(tile->findChildren<QMenu*>().isEmpty());
    }

    // Opened from the keyboard: the popup made, its entries elided, its
    // width capped, and the open list's keys its own.
    OISCameraWidget* tile = Tile("TEST 1");
    ASSERT_NE(tile, nullptr);
    QComboBox* iso = tile->form()->combo_ISO;
    ASSERT_GT(iso->count(), 1);
    const QString shown = iso->currentText();
    QTest::keyClick(iso, Qt::Key_Down);
    ASSERT_TRUE(has_popup(iso));
    QAbstractItemView* view = iso->view();
    EXPECT_TRUE(view->isVisible());
    EXPECT_NE(qobject_cast<QStyledItemDelegate*>(view->itemDelegate()), nullptr);
    EXPECT_EQ(view->textElideMode(), Qt::ElideRight);
    EXPECT_LT(view->window()->maximumWidth(), QWIDGETSIZE_MAX) << "the popup's width is not capped";
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(iso->currentText(), shown);
    // Closed again, the keys that would move its value move nothing.
    QTest::keyClick(iso, Qt::Key_End);
    EXPECT_EQ(iso->currentText(), shown);
    for (OISCameraWidget* other : strip->tiles())
        if (other != tile)
            EXPECT_FALSE(has_popup(other->form()->combo_ISO)) << text_of(other->camera()->name);

    // Delete all photos: the dialog is made then, once.
    tile->actions()->photoDeleteAll();
    EXPECT_EQ(dialogs(), before + 1);
    DeleteAllDialog* dialog = tile->actions()->deleteAllDialog();
    EXPECT_TRUE(dialog->isVisible());
    dialog->hide();
    tile->actions()->photoDeleteAll();
    EXPECT_EQ(tile->actions()->deleteAllDialog(), dialog);
    EXPECT_EQ(dialogs(), before + 1);
    dialog->hide();
}

// A tile built when the strip is scrolled to it, after its camera shot,
// shows the camera's newest saved photo as a tile made from the start does.
TEST_F(TileStripTest, ATileBuiltAfterItsCameraShotShowsTheNewestPhoto)
{
    ASSERT_TRUE(Open(true, 300, 560));
    gridcamera_t* camera = display_test::Camera("TEST 3");
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(strip->tile(camera), nullptr) << "the last place is near the view of a narrow window";
    ASSERT_TRUE(display_view_test::WriteSolidSamples({{210, 50, 50}, {50, 180, 70}, {60, 70, 220}, {220, 200, 40}},
                                                     320, 240));
    const gridphoto_t* previous = NewestPhoto(camera);
    Actions shooter(nullptr);
    shooter.selectCamera(camera);
    shooter.cameraShoot();
    gridphoto_t* photo = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        photo = NewestPhoto(camera);
        return photo && photo != previous;
    }));
    EXPECT_EQ(strip->tile(camera), nullptr);

    QScrollBar* bar = strip->form()->scroll_Cameras->horizontalScrollBar();
    bar->setValue(bar->maximum());
    LayOut();
    OISCameraWidget* tile = strip->tile(camera);
    ASSERT_NE(tile, nullptr);
    tile->display().review_time = 60;
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return TileShowsPhoto(tile, photo); }));
}

// Within a tick a tile shows its camera's changes at the tick's end, and
// only while on screen: one scrolled out of view or hidden keeps the texts
// it had and shows the camera as it is once on screen again, without
// waiting for a tick.
TEST_F(TileStripTest, TilesOffScreenShowTheirCamerasChangesOnceOnScreen)
{
    ASSERT_TRUE(Open(true, 520, 560));
    ASSERT_EQ(strip->tiles().size(), 4);
    QScrollBar* bar = strip->form()->scroll_Cameras->horizontalScrollBar();
    bar->setValue(bar->minimum());
    lumivane_gui::Tick();
    OISCameraWidget* first = strip->tiles().front();
    OISCameraWidget* last = strip->tiles().back();
    ASSERT_TRUE(first->view()->isShownOnScreen());
    ASSERT_FALSE(last->view()->isShownOnScreen());
    const auto taken_text = [](OISCameraWidget* tile) { return tile->form()->label_NumPhotosTaken->text(); };
    const auto shoot = [](OISCameraWidget* tile) {
        const i32 before = tile->camera()->num_photos_taken;
        tile->actions()->cameraShoot();
        return lumivane_gui::TickUntil([&] { return tile->camera()->num_photos_taken == before + 1; });
    };

    // On screen: the new count after the tick that brought it.
    ASSERT_TRUE(shoot(first));
    EXPECT_EQ(taken_text(first), QString::number(first->camera()->num_photos_taken));

    // Out of view: the old count over ticks, the new one as it scrolls in.
    const QString before = taken_text(last);
    ASSERT_TRUE(shoot(last));
    lumivane_gui::Tick(2);
    EXPECT_EQ(taken_text(last), before);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(last->view()->isShownOnScreen());
    EXPECT_EQ(taken_text(last), QString::number(last->camera()->num_photos_taken));

    // Hidden with its window: shown again, the camera as it is now; and a
    // status told outside a tick shows at once, on screen or not.
    stripWindow->hide();
    ASSERT_TRUE(shoot(last));
    lumivane_gui::Tick();
    EXPECT_NE(taken_text(last), QString::number(last->camera()->num_photos_taken));
    stripWindow->show();
    EXPECT_EQ(taken_text(last), QString::number(last->camera()->num_photos_taken));
    bar->setValue(bar->minimum());
    ASSERT_FALSE(last->view()->isShownOnScreen());
    const gridcamera_status_t status = last->camera()->status;
    SetStatus(last->camera(), GRIDCAMERA_STATUS_LOST);
    EXPECT_EQ(last->form()->label_StatusText->text(), QStringLiteral("Lost"));
    EXPECT_TRUE(SamePixmap(last->form()->label_StatusIcon, ":/icons/normal/status-busy.png"));
    SetStatus(last->camera(), status);
}

// A tile never shows its overlay: its display does not copy the program's
// status messages, which a display that shows one still follows.
TEST_F(TileStripTest, TilesLeaveTheStatusMessagesToDisplaysThatShowThem)
{
    ASSERT_TRUE(Open(true));
    ASSERT_FALSE(strip->tiles().empty());
    display_options_t options;
    display_options_initialise(options);
    {
        DisplayOverlay shown(options);
        emit app->logic->statusMessage("Camera TEST 0 saved a photo");
        EXPECT_EQ(text_of(shown.statusText()), "Camera TEST 0 saved a photo");
        for (OISCameraWidget* tile : strip->tiles())
            EXPECT_EQ(text_of(tile->display().overlay().statusText()), "") << text_of(tile->camera()->name);
    }
    display_options_release(options);
}

TEST_F(TileStripTest, TheStripIsPicturedWithFourTiles)
{
    ASSERT_TRUE(Open(true, 1240, 600));
    ASSERT_TRUE(display_view_test::WriteSolidSamples({{210, 50, 50}, {50, 180, 70}, {60, 70, 220}, {220, 200, 40}},
                                                     320, 240));
    for (OISCameraWidget* tile : strip->tiles())
        tile->display().review_time = 60;
    // Two cameras with a photo, one with its live view, one as it is.
    for (const char* name : {"TEST 0", "TEST 1"})
        Tile(name)->form()->button_Shoot->click();
    Tile("TEST 2")->actions()->cameraEnableLiveview(true);
    gridcamera_t* live = display_test::Camera("TEST 2");
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        return TileShowsPhoto(Tile("TEST 0"), NewestPhoto(display_test::Camera("TEST 0"))) &&
               TileShowsPhoto(Tile("TEST 1"), NewestPhoto(display_test::Camera("TEST 1"))) &&
               Tile("TEST 2")->display().cameraDisplay(live)->scene.liveview.shape.parts;
    }));
    lumivane_gui::Tick(3);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(stripWindow.get(), "display_tiles_four").empty());
    EXPECT_FALSE(lumivane_gui::SaveFrameBuffer(Tile("TEST 0")->view(), "display_tiles_test0_view").empty());

    Tile("TEST 2")->actions()->cameraEnableLiveview(false);
}
} // namespace

namespace
{
// Two hundred cameras of another computer beside the four simulated ones,
// in a strip a screen wide: only the places in view and within a view's
// width of it have their tile built; scrolling builds the next; every tile
// built shows its own camera in its own place; the row scrolls as far as it
// would with every tile built; a camera that leaves and comes back keeps
// its place, built or not.
class TileStripPlaces : public TileStripTest
{
protected:
    static constexpr int MANY = 200;

    void TearDown() override
    {
        // The records stay in the grid; Absent, they have no place in a
        // later strip.
        for (gridcamera_t* camera : many)
            SetStatus(camera, GRIDCAMERA_STATUS_ABSENT);
        TileStripTest::TearDown();
    }

    // The records, made as another computer's announcement makes them (no
    // node: the grid's update leaves them as they are), each present.
    bool AddCameras()
    {
        for (int i = 0; i < MANY; ++i)
        {
            char key[64];
            char name[32];
            std::snprintf(key, sizeof key, "Other|Model|%04d", i);
            std::snprintf(name, sizeof name, "ROW %03d", i);
            gridcamera_t* camera = grid_find_camera(string_make(key));
            if (!camera)
                return false;
            stringbuffer_set(camera->name, string_make(name));
            many.push_back(camera);
            SetStatus(camera, GRIDCAMERA_STATUS_DISCONNECTED);
        }
        return true;
    }

    QScrollBar* Bar() const { return strip->form()->scroll_Cameras->horizontalScrollBar(); }
    QWidget* Viewport() const { return strip->form()->scroll_Cameras->viewport(); }

    // The places of the row, left to right, as the strip's box lays them
    // out (in strip coordinates).
    QRect Place(int index) const { return strip->strip()->layout()->itemAt(index)->geometry(); }

    // What a built tile must be: the place's own camera, in the box at its
    // place, its name shown.
    void ExpectTilesInTheirPlaces() const
    {
        QLayout* row = strip->strip()->layout();
        ASSERT_EQ(row->count(), strip->places().size());
        int built = 0;
        for (int i = 0; i < strip->places().size(); ++i)
        {
            const tileplace_t& place = strip->places()[i];
            if (!place.tile)
            {
                EXPECT_NE(row->itemAt(i)->spacerItem(), nullptr) << "place " << i;
                EXPECT_EQ(Place(i).width(), strip->placeWidth()) << "place " << i;
                continue;
            }
            SCOPED_TRACE(text_of(place.camera->name));
            ++built;
            EXPECT_EQ(row->indexOf(place.tile), i);
            EXPECT_EQ(place.tile->camera(), place.camera);
            EXPECT_EQ(strip->tile(place.camera), place.tile);
            EXPECT_EQ(outsidetext_label_line(place.tile->form()->label_Name).toStdString(), text_of(place.camera->name));
            // As wide as a place: the row is as long as with every tile.
            EXPECT_EQ(place.tile->width(), strip->placeWidth());
        }
        EXPECT_EQ(built, strip->tiles().size());
    }

    // Every place in view or within a view's width of it is built, and none
    // further away but those built before (they are kept).
    void ExpectBuiltNearTheView(const QVector<OISCameraWidget*>& before = {}) const
    {
        const int seen = Bar()->value();
        const int width = Viewport()->width();
        for (int i = 0; i < strip->places().size(); ++i)
        {
            const QRect place = Place(i);
            const bool near = place.right() >= seen - width && place.left() < seen + 2 * width;
            const bool inView = place.right() >= seen && place.left() < seen + width;
            if (inView)
                EXPECT_NE(strip->places()[i].tile, nullptr) << "place " << i << " is in view without its tile";
            else if (!near && !before.contains(strip->places()[i].tile))
                EXPECT_EQ(strip->places()[i].tile, nullptr) << "place " << i << " is far from view with a tile";
        }
    }

    std::vector<gridcamera_t*> many;
};

TEST_F(TileStripPlaces, OnlyPlacesNearTheViewHaveATileAndScrollingBuildsTheNext)
{
    ASSERT_NE(display_test::Start(false), nullptr);
    ASSERT_TRUE(AddCameras());
    // Made while hidden: every camera has its place, no tile is built.
    stripWindow.reset(new QWidget);
    QVBoxLayout* layout = new QVBoxLayout(stripWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    strip = new OISWidget(stripWindow.get());
    layout->addWidget(strip);
    stripWindow->resize(900, 640);
    LayOut();
    ASSERT_EQ(strip->places().size(), MANY + 4);
    EXPECT_TRUE(strip->tiles().empty()) << "tiles built for a strip nobody sees";
    EXPECT_EQ(strip->findChildren<OISCameraWidget*>().size(), 0);

    stripWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stripWindow.get(), 5000));
    LayOut();
    ASSERT_GT(strip->placeWidth(), 0);
    const int built = strip->tiles().size();
    EXPECT_GE(built, 1);
    EXPECT_LT(built, 30) << "a tile for every camera";
    EXPECT_EQ(strip->findChildren<OISCameraWidget*>().size(), built);
    ExpectTilesInTheirPlaces();
    ExpectBuiltNearTheView();

    // The scroll range is the whole row's, as if every tile were built.
    const QBoxLayout* row = static_cast<QBoxLayout*>(strip->strip()->layout());
    const int whole = row->contentsMargins().left() + row->contentsMargins().right() +
                      (MANY + 4) * strip->placeWidth() + (MANY + 3) * row->spacing();
    EXPECT_EQ(strip->strip()->width(), whole);
    EXPECT_EQ(Bar()->maximum(), whole - Viewport()->width());
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(stripWindow.get(), "display_tiles_places_start").empty());

    // A wider view: the places it now reaches get their tiles.
    {
        const QVector<OISCameraWidget*> before = strip->tiles();
        stripWindow->resize(1270, 640);
        LayOut();
        EXPECT_GT(strip->tiles().size(), before.size()) << "widening built nothing";
        ExpectTilesInTheirPlaces();
        ExpectBuiltNearTheView(before);
    }

    // A view's width along, then to the middle, then to the end: the places
    // in view get their tiles, those further on stay gaps.
    for (int position : {Viewport()->width(), Bar()->maximum() / 2, Bar()->maximum()})
    {
        SCOPED_TRACE(position);
        const QVector<OISCameraWidget*> before = strip->tiles();
        Bar()->setValue(position);
        if (position == Bar()->maximum() / 2)
        {
            // Before the next pass of the event loop the places there are
            // gaps: the strip's background alone, nothing drawn in them.
            const QImage gaps = Viewport()->grab().toImage();
            ASSERT_FALSE(gaps.isNull());
            EXPECT_TRUE(gaps.save(QString::fromStdString(lumivane_gui::ScreensFolder() + "/display_tiles_places_gaps.png")));
            int other = 0;
            for (int y = 0; y < gaps.height(); ++y)
                for (int x = 0; x < gaps.width(); ++x)
                    other += gaps.pixel(x, y) != gaps.pixel(0, 0) ? 1 : 0;
            EXPECT_EQ(other, 0) << "pixels of something other than the background";
        }
        LayOut();
        EXPECT_GT(strip->tiles().size(), before.size()) << "scrolling built nothing";
        ExpectTilesInTheirPlaces();
        ExpectBuiltNearTheView(before);
        EXPECT_EQ(Bar()->maximum(), whole - Viewport()->width());
        if (position == Bar()->maximum() / 2)
        {
            lumivane_gui::Tick(2);
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(stripWindow.get(), "display_tiles_places_middle").empty());
        }
    }
    EXPECT_NE(strip->places().back().tile, nullptr) << "the last place, in view, has no tile";
    EXPECT_EQ(strip->places().back().camera, many.back());
    EXPECT_LT(strip->tiles().size(), MANY / 2);

    // Leaving and coming back: the same place, built (the last, in view) or
    // not (one in the middle, far from view), and no other.
    const std::vector<tileplace_t> places(strip->places().begin(), strip->places().end());
    for (gridcamera_t* camera : {many.back(), many[MANY / 4]})
    {
        SCOPED_TRACE(text_of(camera->name));
        OISCameraWidget* tile = strip->tile(camera);
        SetStatus(camera, GRIDCAMERA_STATUS_ABSENT);
        LayOut();
        SetStatus(camera, GRIDCAMERA_STATUS_DISCONNECTED);
        LayOut();
        ASSERT_EQ(strip->places().size(), static_cast<int>(places.size()));
        for (size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(strip->places()[static_cast<int>(i)].camera, places[i].camera) << "place " << i;
        EXPECT_EQ(strip->tile(camera), tile);
        ExpectTilesInTheirPlaces();
    }
    // A tile asked for far from view is built in its own place.
    OISCameraWidget* far = strip->buildTile(many[MANY / 4]);
    ASSERT_NE(far, nullptr);
    LayOut();
    EXPECT_EQ(strip->buildTile(many[MANY / 4]), far) << "built twice";
    ExpectTilesInTheirPlaces();
    EXPECT_EQ(Bar()->maximum(), whole - Viewport()->width());
}
} // namespace
