// The camera-controls panel in the running program, over the four simulated
// cameras on a real "CAMERA" thread: the refresh rules, the battery and
// warning icons, the selection modes, what reaches the cameras (refreshes
// send nothing, each user act one request), the bulb interval, cameras that
// leave the list, a current camera whose stamps equal the previous one's,
// and lists that always show the camera's value.
#include "display_test_support.h"

#include "app/app_actions.h"
#include "app/app_models.h"
#include "app/display/display_icons.h"
#include "gui/gui_session.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>

using namespace orvo;
using display_test::CameraRecordGuard;
using display_test::PanelTest;
using display_test::Requests;

namespace
{
QImage battery_picture(const Ui_CameraControls* ui)
{
    // ReturnByValue gives a copy of the label's current pixmap; it is turned into a QImage because
    // QPixmap has no equality operator.
    return ui->labelBatteryIcon->pixmap(Qt::ReturnByValue).toImage();
}

// The property's value text as the grid holds it.
std::string value_of(const gridcamera_t* camera, gridproperty_type_t type)
{
    // The property array is indexed by the type itself; a value with a null text reads as an empty
    // string.
    const string_t& value = camera->properties.properties[type].value;
    return std::string(value.str ? value.str : "", value.length);
}

// Sets a property of one camera through an Actions object of the test's own
// (the panel's selection stays as it is) and ticks until the grid shows it.
bool SetValue(gridcamera_t* camera, gridproperty_type_t type, const char* value)
{
    // A parentless Actions of the test's own: selecting a camera on it leaves the application's
    // selection, and so the panel's current camera, as it was.
    Actions own(nullptr);
    own.selectCamera(camera);
    // The array is indexed by the property type, so its order must follow the type's values from
    // aperture through mirror lock-up.
    void (Actions::*const setters[])(QString) = {
        &Actions::cameraSetAperture,     &Actions::cameraSetShutterSpeed, &Actions::cameraSetISO,
        &Actions::cameraSetExposure,     &Actions::cameraSetQuality,      &Actions::cameraSetProgramMode,
        &Actions::cameraSetMeteringMode, &Actions::cameraSetFocusMode,    &Actions::cameraSetDriveMode,
        &Actions::cameraSetWhiteBalance, &Actions::cameraSetStorage,      &Actions::cameraSetMirrorLockup};
    (own.*setters[type])(QString::fromUtf8(value));
    // The grid's stored text must equal the requested one exactly; a value the camera refuses or
    // stores differently makes this return false.
    return lumivane_gui::TickUntil([&] { return value_of(camera, type) == value; });
}

// Takes the last simulated camera away from the camera layer (it turns
// Lost), or brings it back (Disconnected), through the panel's Detect.
bool DetectCameras(Ui_CameraControls* ui, int cameras)
{
    // The driver's settings are copied, changed only in their camera count, and written back.
    testdriver_settings_t settings = testdriver_get_settings();
    settings.cameras = cameras;
    testdriver_set_settings(settings);
    // The numbers of the cameras a detection makes start again at 0: the
    // first ones are the cameras known already.
    testdriver_reset_counters();
    ui->buttonDetect->click();
    gridcamera_t* last = display_test::Camera("TEST 3");
    // Four cameras mean the last one is back and present; any other count means it has gone.
    const bool present = cameras == 4;
    // The wait covers both the grid's presence flag and the list's row count, since the list
    // follows the grid on a later tick.
    return last && lumivane_gui::TickUntil([&] {
        return gridcamera_is_present(last) == present && ui->comboCameraList->count() == cameras;
    });
}
} // namespace

TEST_F(PanelTest, BuildingThePanelSetsTheBulbIntervalToFiveSeconds)
{
    // The program is started before any panel exists, so the interval set next is already in place
    // when Open builds the panel.
    ASSERT_NE(display_test::Start(true), nullptr);
    // 1234 ms is a value the panel never sets, so the 5000 after Open can only come from building
    // the panel.
    grid_set_bulb_interval(1234, TIMEUNIT_MILLISECONDS);
    ASSERT_EQ(grid.bulb_interval, 1234u);
    ASSERT_TRUE(Open(true));
    EXPECT_EQ(grid.bulb_interval, 5000u);
    // Every change of the time sets it again, in milliseconds, truncated.
    ui->spinBulbTimer->setValue(2.5);
    EXPECT_EQ(grid.bulb_interval, 2500u);
}

TEST_F(PanelTest, UpdateControlsFollowsTheCurrentCamera)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    Choose("TEST 1");
    // The group limit is cleared here, and each row sets it again for its own mode.
    ui->checkLimitToGroup->setChecked(false);

    enum mode_t
    {
        SINGLE,
        ALL,
        GROUP
    };
    struct controls_case_t
    {
        const char* name;
        const char* why;
        mode_t mode;
        std::function<void(gridcamera_t&)> shape;
        bool shoot, autofocus, video, video_checked;
        const char* video_text;
        bool bulb;
        bool connect, disconnect;
    };
    const auto none = [](gridcamera_t&) {};
    // Each shape changes only the current camera's record, and the guard made in the loop puts it
    // back before the next row.
    const controls_case_t cases[] = {
        {"ready", "a connected camera: everything it supports", SINGLE, none, true, true, false, false, "Video", false,
         false, true},
        {"mirror lock-up", "a camera with its mirror up cannot shoot", SINGLE,
         [](gridcamera_t& c) { c.mirrorlockup_enabled = true; }, false, true, false, false, "Video", false, false, true},
        {"mirror lock-up, All", "nor from the Multiple modes", ALL,
         [](gridcamera_t& c) { c.mirrorlockup_enabled = true; }, false, true, false, false, "Video", false, true, true},
        {"no autofocus", "Auto Focus only for a camera that has it", SINGLE,
         [](gridcamera_t& c) { c.autofocus_supported = false; }, true, false, false, false, "Video", false, false, true},
        {"video, idle", "Video for a camera that films", SINGLE, [](gridcamera_t& c) { c.video_supported = true; }, true,
         true, true, false, "Video", false, false, true},
        {"video, recording", "the button shows it can stop", SINGLE,
         [](gridcamera_t& c) { c.video_supported = c.video_enabled = true; }, true, true, true, true, "STOP Video",
         false, false, true},
        {"bulb", "the bulb time shows only in bulb mode", SINGLE, [](gridcamera_t& c) { c.bulb_enabled = true; }, true,
         true, false, false, "Video", true, false, true},
        {"busy", "Busy counts as connected", SINGLE, [](gridcamera_t& c) { c.status = GRIDCAMERA_STATUS_BUSY; }, true,
         true, false, false, "Video", false, false, true},
        {"error", "Error counts as connected", SINGLE, [](gridcamera_t& c) { c.status = GRIDCAMERA_STATUS_ERROR; }, true,
         true, false, false, "Video", false, false, true},
        {"disconnected", "nothing but Connect; flags of a camera not connected do not count", SINGLE,
         [](gridcamera_t& c) {
             c.status = GRIDCAMERA_STATUS_DISCONNECTED;
             c.video_supported = c.video_enabled = c.bulb_enabled = true;
         },
         false, false, false, false, "Video", false, true, false},
        {"All, list camera disconnected", "Disconnect while any camera of the grid is connected", ALL,
         [](gridcamera_t& c) { c.status = GRIDCAMERA_STATUS_DISCONNECTED; }, false, false, false, false, "Video", false,
         true, true},
        {"All, none connected", "Connect always, Disconnect only with a connected camera", ALL,
         [](gridcamera_t& c) {
             // The grid-wide count is zeroed as well: with the same disconnected status, the
             // previous row keeps Disconnect enabled and this one turns it off.
             c.status = GRIDCAMERA_STATUS_DISCONNECTED;
             grid.num_connected_cameras = 0;
         },
         false, false, false, false, "Video", false, true, false},
        {"Group, list camera disconnected", "the Group mode follows the list's camera alone", GROUP,
         [](gridcamera_t& c) { c.status = GRIDCAMERA_STATUS_DISCONNECTED; }, false, false, false, false, "Video", false,
         true, false},
        {"Group, list camera connected", "the Group mode follows the list's camera alone", GROUP, none, true, true,
         false, false, "Video", false, false, true},
    };
    for (const controls_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        ui->radioSingleCamera->setChecked(c.mode == SINGLE);
        ui->radioMultipleCameras->setChecked(c.mode != SINGLE);
        ui->checkLimitToGroup->setChecked(c.mode == GROUP);
        // The guard is made after the mode is set and before the shape, so each row starts from
        // the record as it was before the loop.
        CameraRecordGuard guard(camera);
        c.shape(*camera);
        // updateControls is called directly, so the panel reads the shaped record at once rather
        // than on a tick.
        panel->updateControls();
        EXPECT_EQ(ui->buttonShoot->isEnabled(), c.shoot);
        EXPECT_EQ(ui->buttonAutofocus->isEnabled(), c.autofocus);
        EXPECT_EQ(ui->buttonVideo->isEnabled(), c.video);
        EXPECT_EQ(ui->buttonVideo->isChecked(), c.video_checked);
        EXPECT_EQ(ui->buttonVideo->text().toStdString(), c.video_text);
        // The bulb time's spin box and its label follow one rule; isVisible depends on the window
        // Open showed.
        EXPECT_EQ(ui->spinBulbTimer->isVisible(), c.bulb);
        EXPECT_EQ(ui->labelBulbTimer->isVisible(), c.bulb);
        EXPECT_EQ(ui->spinBulbTimer->isEnabled(), c.bulb);
        EXPECT_EQ(ui->buttonConnect->isEnabled(), c.connect);
        EXPECT_EQ(ui->buttonDisconnect->isEnabled(), c.disconnect);
    }
    // The panel is left in Single mode when the test ends.
    ui->radioSingleCamera->setChecked(true);
}

TEST_F(PanelTest, BatteryIconAndTextFollowThePowerSource)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 2");
    ASSERT_NE(camera, nullptr);
    Choose("TEST 2");
    struct battery_case_t
    {
        const char* name;
        gridcamera_status_t status;
        gridcamera_powersource_t source;
        int level;
        const char* icon;
        const char* text;
    };
    // The levels sit at the bounds: 90 is full, 89 and 35 the middle picture, 10 low and 9 empty.
    // Mains and an unknown source ignore the level, and a disconnected camera shows the warning
    // picture with no text.
    const battery_case_t cases[] = {
        {"full from 90", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_BATTERY, 90, ":/icons/normal/battery-full.png", "90 %"},
        {"half from 35", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_BATTERY, 35, ":/icons/normal/battery.png", "35 %"},
        {"half up to 89", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_BATTERY, 89, ":/icons/normal/battery.png", "89 %"},
        {"low from 10", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_BATTERY, 10, ":/icons/normal/battery-low.png", "10 %"},
        {"empty below 10", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_BATTERY, 9, ":/icons/normal/battery-empty.png", "9 %"},
        {"mains", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_AC, 100, ":/icons/normal/battery-plug.png", "A/C"},
        {"unknown source", GRIDCAMERA_STATUS_READY, GRIDCAMERA_POWERSOURCE_UNKNOWN, 0,
         ":/icons/normal/battery--exclamation.png", "?"},
        {"not connected", GRIDCAMERA_STATUS_DISCONNECTED, GRIDCAMERA_POWERSOURCE_BATTERY, 90,
         ":/icons/normal/battery--exclamation.png", ""},
    };
    for (const battery_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        CameraRecordGuard guard(camera);
        camera->status = c.status;
        camera->powersource = c.source;
        camera->battery_level = c.level;
        // The label shows the power text, not the level, so the text is recomputed from the shaped
        // fields before the update.
        gridcamera_compute_power_description(camera);
        panel->updateControls();
        EXPECT_EQ(ui->labelBatteryText->text().toStdString(), c.text);
        // The label's picture is compared pixel for pixel with the one the display loads for that
        // resource path.
        EXPECT_EQ(battery_picture(ui), display_pixmap(c.icon).toImage());
        // The same choice checked again as a path, apart from the pixels.
        EXPECT_EQ(cameracontrols_battery_icon(camera), std::string(c.icon));
    }
}

// The battery picture is given to its label only when it changes: a label
// given its picture again repaints and has the whole panel laid out anew,
// and the current camera reports several times a shot.
TEST_F(PanelTest, TheBatteryPictureIsWrittenOnlyWhenItChanges)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 1");
    ASSERT_NE(camera, nullptr);
    Choose("TEST 1");
    // One guard covers the whole test; the steps change only the level.
    CameraRecordGuard guard(camera);
    camera->powersource = GRIDCAMERA_POWERSOURCE_BATTERY;
    camera->battery_level = 95;
    gridcamera_compute_power_description(camera);
    panel->updateControls();
    ASSERT_EQ(battery_picture(ui), display_pixmap(":/icons/normal/battery-full.png").toImage());
    // A 3x3 magenta pixmap that no icon can equal: a label still holding it after an update proves
    // the panel wrote no picture.
    QPixmap sentinel(3, 3);
    sentinel.fill(Qt::magenta);
    struct Step
    {
        const char* name;
        int level;
        const char* written; // the picture written, or null when none is
    } steps[] = {
        {"the same level", 95, nullptr},
        {"another level of the same picture", 91, nullptr},
        {"a level of another picture", 50, ":/icons/normal/battery.png"},
        {"that picture still", 40, nullptr},
        {"back to full", 90, ":/icons/normal/battery-full.png"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // The sentinel is put back before every step, so each step sees only its own write.
        ui->labelBatteryIcon->setPixmap(sentinel);
        camera->battery_level = step.level;
        gridcamera_compute_power_description(camera);
        panel->updateControls();
        // A step that writes expects its icon; any other step expects the sentinel to have
        // survived.
        const QPixmap expected = step.written ? display_pixmap(step.written) : sentinel;
        EXPECT_EQ(battery_picture(ui), expected.toImage());
        EXPECT_EQ(ui->labelBatteryText->text().toStdString(), std::to_string(step.level) + " %");
    }
}

TEST_F(PanelTest, WarningIconsShowTheFlagsWhileTheOptionIsOn)
{
    ASSERT_TRUE(Open(true));
    QLabel* const icons[] = {ui->warningAperture,     ui->warningShutterSpeed, ui->warningISO,
                             ui->warningExposure,     ui->warningQuality,      ui->warningProgramMode,
                             ui->warningMeteringMode, ui->warningFocusMode,    ui->warningDriveMode,
                             ui->warningWhiteBalance, ui->warningStorage,      ui->warningMirrorLockup};
    // Live view comes first, then the property icons in the array's order, which is the order the
    // rows' expected lists use.
    const auto shown = [&] {
        std::vector<std::string> names;
        if (ui->warningLiveview->isVisible())
            names.push_back("Liveview");
        // The expected names are each icon's object name after its first seven characters:
        // "warningISO" gives "ISO".
        for (QLabel* icon : icons)
            if (icon->isVisible())
                names.push_back(icon->objectName().mid(7).toStdString());
        return names;
    };
    // Not refreshed at construction.
    EXPECT_TRUE(shown().empty());

    struct warning_case_t
    {
        const char* name;
        bool option;
        std::vector<int> properties; // flags 5 + k
        bool liveview;               // flag 3
        bool others;                 // flags 0, 1, 2 and 4
        std::vector<std::string> expected;
    };
    const warning_case_t cases[] = {
        {"one property", true, {GRIDPROPERTY_ISO}, false, false, {"ISO"}},
        {"live view and two properties", true, {GRIDPROPERTY_APERTURE, GRIDPROPERTY_MIRRORLOCKUP}, true, false,
         {"Liveview", "Aperture", "MirrorLockup"}},
        {"focus and drive keep their own icons", true, {GRIDPROPERTY_FOCUSMODE, GRIDPROPERTY_DRIVEMODE}, false, false,
         {"FocusMode", "DriveMode"}},
        {"battery, lost, version and batch are not this panel's", true, {}, false, true, {}},
        {"option off hides them all", false, {GRIDPROPERTY_ISO, GRIDPROPERTY_STORAGE}, true, true, {}},
        {"option on again", true, {GRIDPROPERTY_STORAGE}, false, false, {"Storage"}},
        {"no flags", true, {}, false, false, {}},
    };
    for (const warning_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The flags start cleared in each row, so no earlier row's flag carries over.
        gridwarnings_t flags = {};
        for (int k : c.properties)
            flags.property_mismatch[k] = true;
        flags.liveview_mismatch = c.liveview;
        // The four flags this panel does not show are set together; the row that sets them alone
        // expects no icon.
        flags.battery_low = flags.camera_lost = flags.version_mismatch = flags.batch_mismatch = c.others;
        app->options.show_mismatch_warning = c.option;
        // warningsUpdated is called directly with the row's flags, without the grid's tick.
        panel->warningsUpdated(&flags);
        EXPECT_EQ(shown(), c.expected);
    }
    // The option is put back on when the test ends.
    app->options.show_mismatch_warning = true;
}

TEST_F(PanelTest, WarningIconsFollowTheGridAndTheOptionOnTheTickItChanges)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 0");
    // TEST 0 is set to aperture 6; the grid raises the mismatch on a later tick, so it is waited
    // for before the icons are read.
    ASSERT_TRUE(SetValue(camera, GRIDPROPERTY_APERTURE, "6"));
    ASSERT_TRUE(lumivane_gui::TickUntil([] { return grid_get_warnings()->property_mismatch[GRIDPROPERTY_APERTURE]; }));
    EXPECT_TRUE(ui->warningAperture->isVisible());
    EXPECT_FALSE(ui->warningISO->isVisible());

    // The option is read when the tick reports it changed.
    app->options.show_mismatch_warning = false;
    // The bump is what makes the tick report a change; without it, the new option value is not
    // read.
    version_bump(app->options.change);
    lumivane_gui::Tick();
    EXPECT_FALSE(ui->warningAperture->isVisible());
    app->options.show_mismatch_warning = true;
    version_bump(app->options.change);
    lumivane_gui::Tick();
    EXPECT_TRUE(ui->warningAperture->isVisible());

    ASSERT_TRUE(SetValue(camera, GRIDPROPERTY_APERTURE, "4.5"));
    // Setting 4.5 ends the mismatch, as this wait requires, and the icon hides with it.
    ASSERT_TRUE(lumivane_gui::TickUntil([] { return !grid_get_warnings()->property_mismatch[GRIDPROPERTY_APERTURE]; }));
    EXPECT_FALSE(ui->warningAperture->isVisible());
}

TEST_F(PanelTest, StatesWrittenWhileTheDockIsClosedHoldWhenItOpens)
{
    ASSERT_TRUE(Open(true));
    gridwarnings_t flags = {};
    flags.property_mismatch[GRIDPROPERTY_ISO] = true;
    panel->warningsUpdated(&flags);
    ASSERT_TRUE(ui->warningISO->isVisible());

    // Closed, nothing of the panel is visible: the icon must still be
    // hidden, and the other one shown, for when it opens.
    dock->close();
    // Every child of a closed dock reads as not visible, so only the state each widget was given
    // can carry the change to when the dock opens.
    ASSERT_FALSE(panel->isVisible());
    flags.property_mismatch[GRIDPROPERTY_ISO] = false;
    flags.property_mismatch[GRIDPROPERTY_QUALITY] = true;
    panel->warningsUpdated(&flags);
    dock->show();
    // One tick after showing lets the dock lay out before visibility is read.
    lumivane_gui::Tick();
    EXPECT_FALSE(ui->warningISO->isVisible());
    EXPECT_TRUE(ui->warningQuality->isVisible());

    // The same for the enabled states, while a parent is disabled.
    Choose("TEST 0");
    gridcamera_t* camera = display_test::Camera("TEST 0");
    ASSERT_TRUE(ui->comboAperture->isEnabled());
    // A disabled ancestor makes isEnabled false for every combo below it, whatever the panel sets;
    // the update for the disconnected camera must still take hold for when it is enabled again.
    ui->groupBox_3->parentWidget()->setEnabled(false);
    {
        CameraRecordGuard guard(camera);
        camera->status = GRIDCAMERA_STATUS_DISCONNECTED;
        // The guard's block ends right after this update, so the record is connected again before
        // the checks below.
        panel->updateControls();
    }
    ui->groupBox_3->parentWidget()->setEnabled(true);
    // With the parent enabled again, the combo stays disabled, as the update for the disconnected
    // camera left it.
    EXPECT_FALSE(ui->comboAperture->isEnabled()) << "a combo of a disconnected camera";
    // A new update from the restored record enables it again.
    panel->updateControls();
    EXPECT_TRUE(ui->comboAperture->isEnabled());
}

TEST_F(PanelTest, SelectionModesSetTheApplicationSelection)
{
    ASSERT_TRUE(Open(true));
    // Two groups, as the grid would report them.
    const char* const groups[] = {"North", "North", "South", "South"};
    // The group texts are written straight into the records; cameraGroupsUpdated makes the model
    // read them, giving two groups.
    for (int i = 0; i < 4; ++i)
        stringbuffer_set(display_test::Camera(("TEST " + std::to_string(i)).c_str())->group, string_make(groups[i]));
    app->groupsModel->cameraGroupsUpdated();
    ASSERT_EQ(ui->comboCameraGroup->count(), 2);
    Choose("TEST 2");
    gridcamera_t* listed = display_test::Camera("TEST 2");

    struct selection_case_t
    {
        const char* name;
        std::function<void()> act;
        gridselection_t kind;
        const char* group;
        bool limit_enabled, group_enabled;
    };
    // The rows run in order and each builds on the last. The limit box keeps its check through
    // Single, so going back to Multiple gives Group at once. The group is checked only where a row
    // names one.
    const selection_case_t cases[] = {
        {"Single at start", [] {}, GRIDSELECTION_SINGLE, nullptr, false, false},
        {"Multiple: All", [&] { ui->radioMultipleCameras->click(); }, GRIDSELECTION_ALL, nullptr, true, false},
        {"limit to group: Group", [&] { ui->checkLimitToGroup->click(); }, GRIDSELECTION_GROUP, "North", true, true},
        {"another group", [&] { ui->comboCameraGroup->setCurrentIndex(1); }, GRIDSELECTION_GROUP, "South", true, true},
        {"back to Single, limit kept", [&] { ui->radioSingleCamera->click(); }, GRIDSELECTION_SINGLE, nullptr, false,
         false},
        {"Multiple again: Group at once", [&] { ui->radioMultipleCameras->click(); }, GRIDSELECTION_GROUP, "South", true,
         true},
        {"limit off: All", [&] { ui->checkLimitToGroup->click(); }, GRIDSELECTION_ALL, nullptr, true, false},
        {"Single", [&] { ui->radioSingleCamera->click(); }, GRIDSELECTION_SINGLE, nullptr, false, false},
    };
    for (const selection_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.act();
        const gridcameraselection_t& selection = app->actions->cameraSelection();
        EXPECT_EQ(selection.type, c.kind);
        // In every mode the list's camera stays the selection's camera.
        EXPECT_EQ(selection.camera, listed) << "the list's camera stays the current one";
        if (c.group)
        {
            EXPECT_EQ(std::string(selection.group.str, selection.group.length), c.group);
        }
        EXPECT_EQ(ui->checkLimitToGroup->isEnabled(), c.limit_enabled);
        EXPECT_EQ(ui->comboCameraGroup->isEnabled(), c.group_enabled);
    }

    // A camera whose group changes rebuilds the group list: the group chosen
    // stays chosen, wherever it moves in the list.
    ui->radioMultipleCameras->click();
    ui->checkLimitToGroup->click();
    ui->comboCameraGroup->setCurrentIndex(ui->comboCameraGroup->findText(QStringLiteral("South")));
    // TEST 0 moves to a new group, so the list is rebuilt with three groups and South may sit at
    // another row.
    stringbuffer_set(display_test::Camera("TEST 0")->group, string_make("Attic"));
    app->groupsModel->cameraGroupsUpdated();
    ASSERT_EQ(ui->comboCameraGroup->count(), 3);
    EXPECT_EQ(ui->comboCameraGroup->currentText(), QStringLiteral("South"));
    const gridcameraselection_t& selection = app->actions->cameraSelection();
    EXPECT_EQ(std::string(selection.group.str, selection.group.length), "South");
    // A group that goes is not replaced by one nobody chose.
    for (int i = 2; i < 4; ++i)
        stringbuffer_set(display_test::Camera(("TEST " + std::to_string(i)).c_str())->group, string_make("Attic"));
    // Now every camera is in Attic and South is gone: the combo shows no row, and the selection's
    // group is empty rather than Attic.
    stringbuffer_set(display_test::Camera("TEST 1")->group, string_make("Attic"));
    app->groupsModel->cameraGroupsUpdated();
    EXPECT_EQ(ui->comboCameraGroup->currentIndex(), -1);
    EXPECT_EQ(app->actions->cameraSelection().group.length, 0u);
    ui->radioSingleCamera->click();
}

TEST_F(PanelTest, RefreshingFromTheCameraSendsNoRequest)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 0");
    Choose("TEST 0");
    // The counter is made after the first Choose, so only what follows is counted.
    Requests requests;
    // Other cameras' lists and values, then this one's again; a live-view
    // state that moves the frame rates.
    Choose("TEST 1");
    Choose("TEST 0");
    {
        CameraRecordGuard guard(camera);
        // Frame rates and a raised live-view version, as a camera would report them: the panel
        // must show them without sending them back.
        camera->liveview_fps = 12;
        camera->liveview_video_fps = 7;
        ++camera->liveview_version;
        panel->updateControls();
        EXPECT_EQ(panel->liveviewFpsBox()->value(), 12);
        EXPECT_EQ(panel->videoFpsBox()->value(), 7);
    }
    // Once the guard has restored the record, another refresh moves the boxes back; neither change
    // may send a frame-rate request.
    panel->updateControls();
    // Settle waits for its own fence, so anything these refreshes sent has arrived before the
    // counts are read.
    ASSERT_TRUE(requests.Settle());
    for (int type : {CameraRequest::SetProperty, CameraRequest::LiveviewFPS, CameraRequest::EnableLiveview,
                     CameraRequest::LiveviewZoom, CameraRequest::EnableDof, CameraRequest::EnableVideo,
                     CameraRequest::LiveviewRecord})
        EXPECT_EQ(requests.Sent(type), 0) << CameraProcessor::GetRequestName(type) << "; sent: " << requests.Summary();
}

TEST_F(PanelTest, EachUserActSendsOneRequest)
{
    ASSERT_TRUE(Open(true));
    Choose("TEST 1");
    gridcamera_t* camera = display_test::Camera("TEST 1");
    struct act_case_t
    {
        const char* name;
        std::function<void()> act;
        int type;
        std::function<bool()> done; // what the act leads to, waited for before the next
    };
    // For acts whose effect the next row does not depend on.
    const auto always = [] { return true; };
    const act_case_t cases[] = {
        {"a step in a setting list, chosen", [&] {
             // Down opens the list at the shown value, the next Down moves to
             // the next value there, and Enter chooses it.
             QTest::keyClick(ui->comboAperture, Qt::Key_Down);
             QTest::keyClick(ui->comboAperture->view(), Qt::Key_Down);
             QTest::keyClick(ui->comboAperture->view(), Qt::Key_Return);
         }, CameraRequest::SetProperty,
         [&] { return value_of(camera, GRIDPROPERTY_APERTURE) == "5"; }},
        {"Shoot", [&] { ui->buttonShoot->click(); }, CameraRequest::TakePhoto, always},
        {"Auto Focus", [&] { ui->buttonAutofocus->click(); }, CameraRequest::Autofocus, always},
        {"Enable live view", [&] { ui->checkLiveview->click(); }, CameraRequest::EnableLiveview,
         [&] { return camera->liveview_enabled && ui->buttonFocusNear1->isEnabled(); }},
        {"Zoom", [&] { ui->checkZoom->click(); }, CameraRequest::LiveviewZoom,
         [&] { return camera->liveview_zoom_enabled; }},
        {"a focus step", [&] { ui->buttonFocusNear1->click(); }, CameraRequest::LiveviewFocus, always},
        {"a large focus step", [&] { ui->buttonFocusFar3->click(); }, CameraRequest::LiveviewFocus, always},
        {"Record Frames", [&] { panel->recordFramesBox()->click(); }, CameraRequest::LiveviewRecord, always},
        {"Record Frames off", [&] { panel->recordFramesBox()->click(); }, CameraRequest::LiveviewRecord, always},
        {"a frame rate", [&] { panel->liveviewFpsBox()->stepUp(); }, CameraRequest::LiveviewFPS, always},
        {"a video frame rate", [&] { panel->videoFpsBox()->stepDown(); }, CameraRequest::LiveviewFPS, always},
        {"Disable live view", [&] { ui->checkLiveview->click(); }, CameraRequest::EnableLiveview,
         [&] { return !camera->liveview_enabled; }},
        {"Disconnect", [&] { ui->buttonDisconnect->click(); }, CameraRequest::Disconnect,
         [&] { return camera->status == GRIDCAMERA_STATUS_DISCONNECTED && ui->buttonConnect->isEnabled(); }},
        {"Connect", [&] { ui->buttonConnect->click(); }, CameraRequest::Connect,
         [&] { return gridcamera_is_connected(camera) && ui->comboAperture->isEnabled(); }},
        {"Detect", [&] { ui->buttonDetect->click(); }, CameraRequest::DetectCameras, always},
    };
    for (const act_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets a new counter, so it counts only its own act.
        Requests requests;
        c.act();
        ASSERT_TRUE(requests.Settle());
        // Exactly one: a second request of the same type, such as one sent again by a refresh,
        // fails the row.
        EXPECT_EQ(requests.Sent(c.type), 1) << "sent: " << requests.Summary();
        // The act's effect is waited for before the next row, since later acts depend on it: focus
        // steps need live view on, Connect needs the camera disconnected.
        EXPECT_TRUE(lumivane_gui::TickUntil(c.done));
    }

    // Video, for a camera that films (the simulated ones do not).
    CameraRecordGuard guard(camera);
    camera->video_supported = true;
    panel->updateControls();
    Requests requests;
    ui->buttonVideo->click();
    ASSERT_TRUE(requests.Settle());
    EXPECT_EQ(requests.Sent(CameraRequest::EnableVideo), 1) << "sent: " << requests.Summary();
}

// The value shown, chosen in the open list, is the operator's choice: it
// goes to the chosen cameras that hold another value, and to no camera that
// holds it already.
TEST_F(PanelTest, ChoosingTheValueShownSendsItOnlyWhereACameraHoldsAnother)
{
    ASSERT_TRUE(Open(true));
    Choose("TEST 0");
    // The value TEST 0 shows; TEST 1 gets another row of the same list, row 1 when the shown value
    // is row 0 and row 0 otherwise.
    const QString shown = ui->comboISO->currentText();
    ASSERT_FALSE(shown.isEmpty());
    gridcamera_t* other = display_test::Camera("TEST 1");
    const QString another = ui->comboISO->itemText(ui->comboISO->currentIndex() == 0 ? 1 : 0);
    ASSERT_TRUE(SetValue(other, GRIDPROPERTY_ISO, another.toUtf8().constData()));
    // TEST 2 and TEST 3 hold the shown value, so in Multiple mode only TEST 1 needs the request.
    for (const char* held : {"TEST 2", "TEST 3"})
        ASSERT_TRUE(SetValue(display_test::Camera(held), GRIDPROPERTY_ISO, shown.toUtf8().constData()));
    QStringList chosen;
    // textActivated fires for a user's choice and not for programmatic index changes, so chosen
    // records what Return chose.
    QObject::connect(ui->comboISO, &QComboBox::textActivated, [&](const QString& text) { chosen << text; });
    struct mode_case_t
    {
        const char* name;
        bool multiple;
        int requests;
    } modes[] = {
        {"Single: the camera holds it", false, 0},
        {"Multiple: TEST 1 holds another", true, 1},
    };
    // In Single mode TEST 0 already holds the value and nothing is sent; in Multiple mode one
    // SetProperty goes out, for TEST 1.
    for (const mode_case_t& m : modes)
    {
        SCOPED_TRACE(m.name);
        (m.multiple ? ui->radioMultipleCameras : ui->radioSingleCamera)->click();
        chosen.clear();
        Requests requests;
        // The list opens in the active window, as an operator's does. The
        // open list holds the keyboard; once it closes, the window system
        // gives the keyboard back to the window a while later (on a slow X
        // server, after the next case has begun), and a moment without an
        // active window closes every popup. Each opening waits until the
        // window holds the keyboard again.
        ASSERT_TRUE(lumivane_gui::Activate(app->mainWindow));
        ASSERT_TRUE(lumivane_gui::TickUntil(
            [&] { return QGuiApplication::focusWindow() == app->mainWindow->windowHandle(); }))
            << "the window did not get the keyboard back";
        ui->comboISO->showPopup();
        QAbstractItemView* list = ui->comboISO->view();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return list->isVisible(); }));
        // Return on the open list chooses its current row, which is the shown value.
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return !list->isVisible(); })) << "the choice closed the list";
        ASSERT_TRUE(requests.Settle());
        EXPECT_EQ(chosen, QStringList{shown});
        EXPECT_EQ(requests.Sent(CameraRequest::SetProperty), m.requests) << "sent: " << requests.Summary();
    }
    // After the Multiple row, TEST 1 holds the shown value too.
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return value_of(other, GRIDPROPERTY_ISO) == shown.toStdString(); }));
    ui->radioSingleCamera->click();
}

TEST_F(PanelTest, ACameraTurningLostLeavesNoneSelectedInSingleMode)
{
    ASSERT_TRUE(Open(true));
    Choose("TEST 3");
    ASSERT_EQ(app->actions->camera(), display_test::Camera("TEST 3"));

    // The driver drops TEST 3: the list loses it and, in Single mode, chooses no other camera.
    ASSERT_TRUE(DetectCameras(ui, 3));
    EXPECT_EQ(ListedCameras(), (std::vector<std::string>{"TEST 0", "TEST 1", "TEST 2"}));
    EXPECT_EQ(ui->comboCameraList->currentIndex(), -1);
    EXPECT_EQ(app->actions->cameraSelection().type, GRIDSELECTION_SINGLE);
    EXPECT_EQ(app->actions->camera(), nullptr);
    EXPECT_FALSE(ui->buttonShoot->isEnabled());
    // Shoot from the menu or its shortcut reaches no camera.
    Requests requests;
    // The actions behind the menu and shortcuts, called directly while no camera is chosen.
    app->actions->cameraShoot();
    app->actions->cameraAutofocus();
    ASSERT_TRUE(requests.Settle());
    // With no current camera, neither action reaches any camera.
    EXPECT_EQ(requests.Sent(CameraRequest::TakePhoto), 0);
    EXPECT_EQ(requests.Sent(CameraRequest::Autofocus), 0);

    // Back, it is not chosen for the operator either.
    ASSERT_TRUE(DetectCameras(ui, 4));
    EXPECT_EQ(ui->comboCameraList->currentIndex(), -1);
    EXPECT_EQ(app->actions->camera(), nullptr);
    // Until the operator chooses.
    Choose("TEST 1");
    EXPECT_EQ(app->actions->camera(), display_test::Camera("TEST 1"));
}

TEST_F(PanelTest, TheListKeepsItsCameraWhileOthersComeAndGo)
{
    ASSERT_TRUE(Open(true));
    struct leaving_case_t
    {
        const char* name;
        bool single;
        const char* chosen;
        const char* after; // null: any camera left in the list
    };
    const leaving_case_t cases[] = {
        {"Single, another camera leaves", true, "TEST 1", "TEST 1"},
        {"All, another camera leaves", false, "TEST 2", "TEST 2"},
        {"All, the list's camera leaves: the list moves on", false, "TEST 3", nullptr},
    };
    for (const leaving_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The mode is set with setChecked; then Choose picks the row's camera.
        ui->radioSingleCamera->setChecked(c.single);
        ui->radioMultipleCameras->setChecked(!c.single);
        Choose(c.chosen);
        ASSERT_TRUE(DetectCameras(ui, 3));
        gridcamera_t* current = app->actions->camera();
        // When the list's own camera leaves in All mode, the list moves to another camera, which
        // one is not fixed, so only non-null and not TEST 3 are checked.
        if (c.after)
            EXPECT_EQ(current, display_test::Camera(c.after));
        else
        {
            EXPECT_NE(current, nullptr);
            EXPECT_NE(current, display_test::Camera("TEST 3"));
        }
        EXPECT_EQ(panel->listCamera(), current);
        EXPECT_EQ(app->actions->cameraSelection().type, c.single ? GRIDSELECTION_SINGLE : GRIDSELECTION_ALL);
        // TEST 3 comes back, and the current camera stays the one the list held after it left.
        ASSERT_TRUE(DetectCameras(ui, 4));
        EXPECT_EQ(app->actions->camera(), current);
    }
    ui->radioSingleCamera->setChecked(true);

    // A model that resets keeps the camera too.
    Choose("TEST 2");
    // After the model resets, the combo must land on the same camera again.
    app->cameraModel->reset();
    EXPECT_EQ(ui->comboCameraList->currentText(), QStringLiteral("TEST 2"));
    EXPECT_EQ(app->actions->camera(), display_test::Camera("TEST 2"));
}

TEST_F(PanelTest, ACurrentCameraWithTheSameStampsShowsItsOwnValues)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* first = display_test::Camera("TEST 0");
    gridcamera_t* second = display_test::Camera("TEST 1");
    ASSERT_TRUE(SetValue(first, GRIDPROPERTY_APERTURE, "5"));
    ASSERT_TRUE(SetValue(second, GRIDPROPERTY_APERTURE, "5.5"));
    // The case needs two cameras whose stamps are equal, as two cameras
    // with the same history have them; a camera already at its value is
    // not sent it again, so the histories here differ with the earlier
    // cases: the stamps are made equal.
    gridproperty_t& a = first->properties.properties[GRIDPROPERTY_APERTURE];
    gridproperty_t& b = second->properties.properties[GRIDPROPERTY_APERTURE];
    // Both stamps become one more than the larger of the two, so they are equal and new to the
    // panel: versions 3 and 5 both become 6.
    a.value_stamp.version = b.value_stamp.version = std::max(a.value_stamp.version, b.value_stamp.version) + 1;
    a.range_stamp.version = b.range_stamp.version = std::max(a.range_stamp.version, b.range_stamp.version) + 1;

    Choose("TEST 0");
    // With equal stamps the panel cannot tell the cameras apart by stamp, yet must show each
    // camera's own value.
    EXPECT_EQ(ui->comboAperture->currentText(), QStringLiteral("5"));
    Choose("TEST 1");
    EXPECT_EQ(ui->comboAperture->currentText(), QStringLiteral("5.5"));

    // The live-view group likewise: equal stamps, other states.
    CameraRecordGuard firstGuard(first);
    CameraRecordGuard secondGuard(second);
    first->liveview_enabled = true;
    first->liveview_fps = 11;
    second->liveview_enabled = false;
    second->liveview_fps = 22;
    // Both get version 77: the same live-view version with different states.
    first->liveview_version = second->liveview_version = 77;
    Choose("TEST 0");
    EXPECT_TRUE(ui->checkLiveview->isChecked());
    // The focus buttons follow the live-view state of the camera shown.
    EXPECT_TRUE(ui->buttonFocusNear2->isEnabled());
    EXPECT_EQ(panel->liveviewFpsBox()->value(), 11);
    Choose("TEST 1");
    EXPECT_FALSE(ui->checkLiveview->isChecked());
    EXPECT_FALSE(ui->buttonFocusNear2->isEnabled());
    EXPECT_EQ(panel->liveviewFpsBox()->value(), 22);
}

TEST_F(PanelTest, ListsShowTheCameraValueAfterARangeChange)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 0");
    Choose("TEST 0");
    ASSERT_TRUE(SetValue(camera, GRIDPROPERTY_ISO, "400"));
    ASSERT_EQ(ui->comboISO->currentText(), QStringLiteral("400"));
    gridproperty_t& iso = camera->properties.properties[GRIDPROPERTY_ISO];
    const std::vector<const char*> original = {"100", "200", "400", "800"};

    // The camera offers its values in another order; the value (index 2)
    // and its stamp stay.
    const auto set_range = [&](const std::vector<const char*>& names) {
        // The range is rebuilt in place, and gridproperty_update_value recomputes the value text
        // from the index, which stays 2.
        stringarray_clear(iso.range);
        for (const char* name : names)
            stringarray_append(iso.range, string_make(name));
        gridproperty_update_value(iso);
        // The range stamp is raised so the panel rebuilds the list.
        ++iso.range_stamp.version;
    };
    set_range({"800", "400", "200", "100"});
    panel->updateProperties();
    EXPECT_EQ(ui->comboISO->count(), 4);
    // Index 2 of the reversed list is 200: the combo follows the index in the new range, not the
    // old text.
    EXPECT_EQ(ui->comboISO->currentText(), QStringLiteral("200")) << "entry 2 of the new list, not the first";

    // Indexes copied unchecked from a camera, and values that name an entry.
    struct index_case_t
    {
        const char* name;
        u64 index;
        const char* value; // null: the grid's view of the index
        int row;
    };
    // The rows are combo rows, and -1 means no current row. An index of 4 is one past the last
    // entry and names no row.
    const index_case_t cases[] = {
        {"inside the range", 1, nullptr, 1},
        {"the range's size", 4, nullptr, -1},
        {"far outside, wrapping to 1 as an int", (u64(1) << 32) + 1, nullptr, -1},
        {"outside, but the value names an entry", 9, "100", 3},
        {"outside, and the value names none", 9, "1600", -1},
    };
    for (const index_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The raw index is set and the text recomputed from it; a row with a value of its own then
        // overrides that text.
        iso.value_index = c.index;
        gridproperty_update_value(iso);
        if (c.value)
            iso.value = string_make(c.value);
        // The value stamp is raised so updateProperties reads the changed value.
        ++iso.value_stamp.version;
        panel->updateProperties();
        EXPECT_EQ(ui->comboISO->currentIndex(), c.row);
        // cameracontrols_value_row must give the same row as the combo.
        EXPECT_EQ(cameracontrols_value_row(iso), c.row);
    }
    // Index, range and stamp go back to what they were, so the last check sees 400, index 2 in the
    // original order.
    iso.value_index = 2;
    set_range(original);
    ++iso.value_stamp.version;
    panel->updateProperties();
    EXPECT_EQ(ui->comboISO->currentText(), QStringLiteral("400"));
}

TEST_F(PanelTest, WithoutAConnectedCameraEverythingIsEmptyAndDisabled)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 2");
    Choose("TEST 2");
    // The list holds entries first, so the emptying below is the update's doing.
    ASSERT_GT(ui->comboStorage->count(), 0);
    {
        CameraRecordGuard guard(camera);
        camera->status = GRIDCAMERA_STATUS_DISCONNECTED;
        panel->updateControls();
        for (QComboBox* combo : {ui->comboAperture, ui->comboShutterSpeed, ui->comboISO, ui->comboExposure,
                                 ui->comboQuality, ui->comboProgramMode, ui->comboMeteringMode, ui->comboFocusMode,
                                 ui->comboDriveMode, ui->comboWhiteBalance, ui->comboStorage, ui->comboMirrorLockup})
        {
            SCOPED_TRACE(combo->objectName().toStdString());
            EXPECT_EQ(combo->count(), 0);
            EXPECT_FALSE(combo->isEnabled());
        }
        for (QAbstractButton* box : {static_cast<QAbstractButton*>(ui->checkLiveview),
                                     static_cast<QAbstractButton*>(ui->checkZoom),
                                     static_cast<QAbstractButton*>(ui->checkDOF)})
        {
            EXPECT_FALSE(box->isChecked());
            EXPECT_FALSE(box->isEnabled());
        }
        for (QWidget* button : {static_cast<QWidget*>(ui->buttonLiveviewSettings),
                                static_cast<QWidget*>(ui->buttonFocusNear1), static_cast<QWidget*>(ui->buttonFocusFar3)})
            EXPECT_FALSE(button->isEnabled());
        // Both frame-rate boxes read 0 while the camera is disconnected.
        EXPECT_EQ(panel->liveviewFpsBox()->value(), 0);
        EXPECT_EQ(panel->videoFpsBox()->value(), 0);
    }
    // Connected again: every list is rebuilt from the camera.
    panel->updateControls();
    // A simulated camera offers four storage entries.
    EXPECT_EQ(ui->comboStorage->count(), 4);
    EXPECT_EQ(ui->comboStorage->currentText(), QString::fromUtf8(value_of(camera, GRIDPROPERTY_STORAGE).c_str()));
    EXPECT_EQ(ui->comboShutterSpeed->currentText(),
              QString::fromUtf8(value_of(camera, GRIDPROPERTY_SHUTTERSPEED).c_str()));
    EXPECT_FALSE(ui->comboMirrorLockup->isEnabled()) << "the simulated cameras have no mirror lock-up";
    // The frame rate comes back as the record holds it.
    EXPECT_EQ(panel->liveviewFpsBox()->value(), camera->liveview_fps);
}

TEST_F(PanelTest, CameraTextsAreShownAsPlainText)
{
    ASSERT_TRUE(Open(true));
    gridcamera_t* camera = display_test::Camera("TEST 3");
    Choose("TEST 3");
    const std::string before(camera->name.str, camera->name.length);
    // A name made of markup tags: a label reading it as rich text would show a bold x instead of
    // the tags.
    stringbuffer_set(camera->name, string_make("<b>x</b>"));
    // cameraUpdated makes the model read the new name and sort the list again.
    app->cameraModel->cameraUpdated(camera);
    EXPECT_EQ(ui->comboCameraList->currentText(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(ui->comboCameraList->currentIndex(), 0) << "sorted by name: '<' comes before 'T'";
    EXPECT_EQ(app->actions->camera(), camera) << "a renamed camera stays chosen";
    {
        CameraRecordGuard guard(camera);
        stringbuffer_set(camera->power_description, string_make("<b>x</b>"));
        panel->updateControls();
        EXPECT_EQ(ui->labelBatteryText->textFormat(), Qt::PlainText);
        EXPECT_EQ(ui->labelBatteryText->text(), QStringLiteral("<b>x</b>"));
    }
    // The old name is put back, and the model told, so later tests find TEST 3.
    stringbuffer_set(camera->name, string_make(before.c_str()));
    app->cameraModel->cameraUpdated(camera);
}

TEST_F(PanelTest, FocusSlotsGiveTheirListTheKeyboard)
{
    ASSERT_TRUE(Open(true));
    // A list takes the focus only while it is enabled: a mirror lock-up the
    // camera lets the user set.
    gridcamera_t* camera = display_test::Camera("TEST 0");
    Choose("TEST 0");
    gridproperty_t& mirror = camera->properties.properties[GRIDPROPERTY_MIRRORLOCKUP];
    // The mirror lock-up list is made writeable and its stamp raised, so updateProperties enables
    // it and it can take the focus like the others.
    mirror.is_writeable = true;
    ++mirror.value_stamp.version;
    panel->updateProperties();
    struct focus_case_t
    {
        void (CameraControls::*slot)();
        QComboBox* combo;
    };
    const focus_case_t cases[] = {
        {&CameraControls::selectAperture, ui->comboAperture},
        {&CameraControls::selectShutterSpeed, ui->comboShutterSpeed},
        {&CameraControls::selectISO, ui->comboISO},
        {&CameraControls::selectExposure, ui->comboExposure},
        {&CameraControls::selectQuality, ui->comboQuality},
        {&CameraControls::selectProgramMode, ui->comboProgramMode},
        {&CameraControls::selectMeteringMode, ui->comboMeteringMode},
        {&CameraControls::selectFocusMode, ui->comboFocusMode},
        {&CameraControls::selectDriveMode, ui->comboDriveMode},
        {&CameraControls::selectWhiteBalance, ui->comboWhiteBalance},
        {&CameraControls::selectStorage, ui->comboStorage},
        {&CameraControls::selectMirrorLockup, ui->comboMirrorLockup},
    };
    for (const focus_case_t& c : cases)
    {
        SCOPED_TRACE(c.combo->objectName().toStdString());
        // Every list must be enabled before its slot is called.
        ASSERT_TRUE(c.combo->isEnabled());
        (panel->*c.slot)();
        // The window's focus child (the window need not be the active one).
        EXPECT_EQ(panel->window()->focusWidget(), c.combo);
    }
}

TEST_F(PanelTest, TheDockIsPicturedWithFourConnectedCameras)
{
    ASSERT_TRUE(Open(true));
    Choose("TEST 1");
    ASSERT_TRUE(SetValue(display_test::Camera("TEST 0"), GRIDPROPERTY_ISO, "800"));
    // The mismatch is waited for, so the picture shows the ISO warning icon.
    ASSERT_TRUE(lumivane_gui::TickUntil([] { return grid_get_warnings()->property_mismatch[GRIDPROPERTY_ISO]; }));
    // Three more ticks give the panel time to repaint before the screenshots.
    lumivane_gui::Tick(3);
    // SaveScreenshot returns the path it wrote, and an empty path means no file.
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dock, "display_cameracontrols_connected").empty());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dock->window(), "display_cameracontrols_window").empty());
}
