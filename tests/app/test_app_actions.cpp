// The command object against the grid with a remote node behind a fake
// link: selections made from model rows (cells of one row count once),
// each setting slot's property type, the bulb time's conversion, Multi
// Shoot over every camera leaving the selection alone, a setting sent only
// to the cameras that hold another value, photo activation by
// location, the input dialogs, camera presets applied in their order, and a
// photo file name that reaches a real recording editor as one argument.
#include "app_dialog_fixture.h"

#include "app/app_actions.h"
#include "app/app_dialog.h"
#include "app/app_dialog_forms.h"
#include "app/app_presets.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_property.h"
#include "orvo/grid/grid_records.h"
#include "support/support_text.h"

#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

// Lets QVariant::fromValue hold these record pointers, which Rows stores in each cell under
// Qt::UserRole. Without the declaration that call does not compile for these pointer types.
Q_DECLARE_METATYPE(orvo::gridcamera_t*)
Q_DECLARE_METATYPE(orvo::gridphoto_t*)

using namespace orvo;
using app_dialog_test::AppFixture;
using grid_test::GridFixture;
using grid_test::Key;

namespace
{
// Each test gets a fresh parentless Actions, three cameras on the fixture's remote node, and one
// model. Rows and Indexes both work on that model, so indexes must be taken after the Rows call
// they refer to, and a later Rows call makes them stale.
struct ActionsTest : AppFixture
{
    std::unique_ptr<Actions> actions;
    // Zero-initialised, so a SetUp that stops early leaves null pointers rather than garbage.
    gridcamera_t* cameras[3] = {};
    QStandardItemModel model;

    void SetUp() override
    {
        AppFixture::SetUp();
        // A fatal failure in the base setup means there is no usable remote node, so nothing more
        // is added.
        if (HasFatalFailure())
            return;
        actions.reset(new Actions(nullptr));
        for (int i = 0; i < 3; ++i)
        {
            // The serials come out as "100", "101" and "102", one per camera.
            cameras[i] = GridFixture::AddCamera("Canon", "EOS R5", "10" + std::to_string(i), remote.node);
            ASSERT_NE(cameras[i], nullptr);
            // These names ("Camera1" to "Camera3") are what the rename dialog test expects as the
            // initial text, e.g. "Camera2" for cameras[1].
            stringbuffer_set(cameras[i]->name, ("Camera" + std::to_string(i + 1)).c_str());
        }
        // Clearing here means that Sent() and LastSelection within a test see only the messages
        // the test itself caused.
        remote.sent.clear();
    }
    void TearDown() override
    {
        // Reverses SetUp's order: the Actions object is released before the base fixture's
        // teardown runs.
        actions.reset();
        AppFixture::TearDown();
    }

    // A table of rows whose first column holds the record (null: none) and
    // two more columns, as the views' models have.
    template <typename T>
    void Rows(const std::vector<T*>& records)
    {
        // Clearing drops the rows and columns of the previous call, so each call describes the
        // whole table.
        model.clear();
        for (T* record : records)
        {
            QList<QStandardItem*> row;
            for (int column = 0; column < 3; ++column)
            {
                // Every cell of a row carries the same record, so a cell from any column
                // identifies the row. A null record leaves the cell with no UserRole data at all,
                // which models a row without a record.
                QStandardItem* item = new QStandardItem(QString::number(column));
                if (record)
                    item->setData(QVariant::fromValue(record), Qt::UserRole);
                row.append(item);
            }
            // The model takes ownership of the items appended to it.
            model.appendRow(row);
        }
    }
    // Indexes of the rows given, cells of column 0 unless all columns.
    QModelIndexList Indexes(const std::vector<int>& rows, bool all_columns = false)
    {
        QModelIndexList indexes;
        for (int row : rows)
            for (int column = 0; column < (all_columns ? 3 : 1); ++column)
                indexes.append(model.index(row, column));
        return indexes;
    }

    // Keys come out in the order the selection stores its cameras, so the expected lists below
    // also pin that order.
    std::vector<std::string> ListedCameras(const gridcameraselection_t& selection)
    {
        std::vector<std::string> keys;
        for (u64 i = 0; i < selection.cameras.count; ++i)
            keys.push_back(Key(selection.cameras.data[i]));
        return keys;
    }

    // The camera selection of the last message the remote node was sent.
    std::string LastSelection(std::vector<std::string>* listed = nullptr)
    {
        // Returns a readable placeholder rather than indexing an empty list, so a test that
        // expected a message fails with a clear value.
        if (remote.sent.empty())
            return "(nothing sent)";
        // The selection is initialised before the read and released after it even when the read
        // fails. listed takes whatever cameras were read.
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        const bool read = gridmsg_get_cameraselection(remote.Message(remote.sent.size() - 1), selection);
        // The kind is the type's name as compared throughout, such as "Single", "Multiple" or
        // "All".
        const std::string kind = read ? grid_test::Text(gridselection_to_str(selection.type)) : "(unreadable)";
        if (listed)
            *listed = ListedCameras(selection);
        gridcameraselection_release(selection);
        return kind;
    }
};

TEST_F(ActionsTest, CameraSelectionFromRowsTable)
{
    const std::string c1 = Key(cameras[0]), c2 = Key(cameras[1]), c3 = Key(cameras[2]);
    struct rows_case_t
    {
        const char* name;
        const char* why;
        std::vector<gridcamera_t*> model_rows;
        std::vector<int> picked;
        bool all_columns;
        gridselection_t kind;
        gridcamera_t* current;
        std::vector<std::string> listed;
    };
    // A single selection lists no cameras, only a current one. Expected lists follow row order,
    // not pick order: picking rows 2 then 0 lists c1 before c3 and makes row 0's camera current.
    // Repeated rows or cells of one camera count once, so three cells of row 1 stay Single.
    const rows_case_t cases[] = {
        {"no rows", "nothing picked", {cameras[0]}, {}, false, GRIDSELECTION_SINGLE, nullptr, {}},
        {"one row", "a single camera", {cameras[0], cameras[1]}, {1}, false, GRIDSELECTION_SINGLE, cameras[1], {}},
        {"one row, every cell", "three cells of one row are one camera", {cameras[0], cameras[1]}, {1}, true,
         GRIDSELECTION_SINGLE, cameras[1], {}},
        {"row without a camera", "skipped, the first row's camera current",
         {cameras[0], nullptr, cameras[2]}, {0, 1, 2}, false, GRIDSELECTION_MULTIPLE, cameras[0], {c1, c3}},
        {"cells of many rows", "each row once: a camera must not shoot once per column",
         {cameras[0], cameras[1], cameras[2]}, {2, 0}, true, GRIDSELECTION_MULTIPLE, cameras[0], {c1, c3}},
        {"one camera in two rows", "listed once", {cameras[1], cameras[1], cameras[0]}, {0, 1, 2}, false,
         GRIDSELECTION_MULTIPLE, cameras[1], {c2, c1}},
    };
    for (const rows_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        Rows(c.model_rows);
        // A group selection is made before each case, so the case proves that selecting a list
        // replaces it. The last check requires the group name to be emptied.
        actions->selectCameraGroup(lumivane_test::S("Left"), cameras[2]); // leftovers to clear
        actions->selectCameraList(Indexes(c.picked, c.all_columns));
        const gridcameraselection_t& selection = actions->cameraSelection();
        EXPECT_EQ(selection.type, c.kind);
        EXPECT_EQ(actions->camera(), c.current);
        EXPECT_EQ(ListedCameras(selection), c.listed);
        EXPECT_EQ(selection.group.length, 0u);
    }

    // What the grid is asked: cells of two rows shoot two cameras once each.
    Rows(std::vector<gridcamera_t*>{cameras[0], cameras[1]});
    // Two rows times three columns give six indexes, yet the shoot message must list just c1 and
    // c2.
    actions->selectCameraList(Indexes({0, 1}, true));
    actions->cameraShoot();
    std::vector<std::string> listed;
    EXPECT_EQ(LastSelection(&listed), "Multiple");
    EXPECT_EQ(listed, (std::vector<std::string>{c1, c2}));
}

TEST_F(ActionsTest, PhotoAndNodeSelectionFromRows)
{
    gridphoto_t* first = GridFixture::AddPhoto("p-1", cameras[0], remote.node);
    gridphoto_t* second = GridFixture::AddPhoto("p-2", cameras[0], remote.node);
    // Two rows without records still make a Multiple selection, holding zero photos and no current
    // one.
    Rows(std::vector<gridphoto_t*>{nullptr, nullptr});
    actions->selectPhotoList(Indexes({0, 1}));
    EXPECT_EQ(actions->photoSelection().type, GRIDSELECTION_MULTIPLE);
    EXPECT_EQ(actions->photoSelection().photos.count, 0u);
    EXPECT_EQ(actions->photo(), nullptr) << "two rows without photos: no current photo";

    Rows(std::vector<gridphoto_t*>{nullptr, second, first, second});
    // Twelve indexes over rows {none, second, first, second} count two photos. The row without a
    // photo is skipped and the repeated second photo counts once.
    actions->selectPhotoList(Indexes({3, 2, 1, 0}, true));
    EXPECT_EQ(actions->photoSelection().photos.count, 2u);
    EXPECT_EQ(actions->photo(), second) << "the first photo of the list";
    actions->selectPhotoList(Indexes({2}, true));
    EXPECT_EQ(actions->photoSelection().type, GRIDSELECTION_SINGLE);
    EXPECT_EQ(actions->photo(), first);

    // An empty node list leaves no current node, while selectNode sets one directly.
    actions->selectNodeList(QModelIndexList());
    EXPECT_EQ(actions->node(), nullptr);
    actions->selectNode(remote.node);
    EXPECT_EQ(actions->node(), remote.node);
}

TEST_F(ActionsTest, EverySettingSlotSendsItsPropertyType)
{
    struct slot_case_t
    {
        const char* name;
        // A pointer to member lets one loop call each slot on the same Actions object.
        void (Actions::*slot)(QString);
        gridproperty_type_t type;
    };
    const slot_case_t cases[] = {
        {"aperture", &Actions::cameraSetAperture, GRIDPROPERTY_APERTURE},
        {"shutter speed", &Actions::cameraSetShutterSpeed, GRIDPROPERTY_SHUTTERSPEED},
        {"ISO", &Actions::cameraSetISO, GRIDPROPERTY_ISO},
        {"exposure", &Actions::cameraSetExposure, GRIDPROPERTY_EXPOSURE},
        {"quality", &Actions::cameraSetQuality, GRIDPROPERTY_QUALITY},
        {"program mode", &Actions::cameraSetProgramMode, GRIDPROPERTY_PROGRAMMODE},
        {"metering mode", &Actions::cameraSetMeteringMode, GRIDPROPERTY_METERINGMODE},
        {"focus mode at 7", &Actions::cameraSetFocusMode, GRIDPROPERTY_FOCUSMODE},
        {"drive mode at 8", &Actions::cameraSetDriveMode, GRIDPROPERTY_DRIVEMODE},
        {"white balance", &Actions::cameraSetWhiteBalance, GRIDPROPERTY_WHITEBALANCE},
        {"storage", &Actions::cameraSetStorage, GRIDPROPERTY_STORAGE},
        {"mirror lock-up", &Actions::cameraSetMirrorLockup, GRIDPROPERTY_MIRRORLOCKUP},
    };
    // Selecting all cameras first gives every slot a selection to send the setting to.
    actions->selectAllCameras(cameras[0]);
    for (const slot_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        remote.sent.clear();
        (actions.get()->*c.slot)(QString::fromUtf8("f/5.6 \xC3\xA9"));
        // Each slot must send exactly one message, and Message(0) below reads that message.
        ASSERT_EQ(Sent(), std::vector<std::string>{"SetPropertyMsg"});
        string_t type{}, value{};
        ASSERT_TRUE(gridmsg_get(remote.Message(0), MSGFIELD_CAMERA_PROPERTY_TYPE, type));
        ASSERT_TRUE(gridmsg_get(remote.Message(0), MSGFIELD_CAMERA_PROPERTY_VALUE, value));
        EXPECT_EQ(grid_test::Text(type), grid_test::Text(gridproperty_type_to_str(c.type)));
        EXPECT_EQ(grid_test::Text(value), "f/5.6 \xC3\xA9") << "passed on as UTF-8";
    }
}

// A setting chosen in the window goes to the selected cameras that do not
// hold it: all of them as the selection stands (All stays All), some as a
// list of those, none at all when every camera holds it.
TEST_F(ActionsTest, ASettingGoesOnlyToTheCamerasThatHoldAnotherValue)
{
    const char* const isos[] = {"100", "200", "800"};
    // Gives every camera the ISO range {"100", "200", "800"} and sets its value to the range row
    // listed for it. Row 3 lies past the range, which leaves that camera with no known value.
    const auto Hold = [&](const std::vector<int>& rows) {
        for (int i = 0; i < 3; ++i)
        {
            gridproperty_t& iso = cameras[i]->properties.properties[GRIDPROPERTY_ISO];
            stringarray_clear(iso.range);
            for (const char* value : isos)
                ASSERT_TRUE(stringarray_append(iso.range, string_make(value)));
            iso.value_index = static_cast<u64>(rows[i]);
            gridproperty_update_value(iso);
        }
    };
    // Cameras 0 and 2 are in "Front" and camera 1 is in "Back", so the group case selects cameras
    // 0 and 2 only.
    for (int i = 0; i < 3; ++i)
        stringbuffer_set(cameras[i]->group, i == 1 ? "Back" : "Front");
    struct choice_case_t
    {
        const char* name;
        std::function<void()> select;
        std::vector<int> held; // each camera's value, as rows of the range (3: none)
        const char* chosen;
        std::string kind;               // of the selection sent; empty: nothing sent
        std::vector<std::string> listed; // the cameras of a list sent
    } cases[] = {
        {"every camera holds another: the selection as it stands", [&] { actions->selectAllCameras(cameras[0]); },
         {0, 0, 1}, "800", "All", {}},
        {"one camera holds another: that one", [&] { actions->selectAllCameras(cameras[0]); }, {0, 0, 2}, "100",
         "Multiple", {Key(cameras[2])}},
        {"every camera holds it: nothing", [&] { actions->selectAllCameras(cameras[0]); }, {1, 1, 1}, "200", "", {}},
        {"a camera with no value known is sent it", [&] { actions->selectAllCameras(cameras[0]); }, {0, 3, 0},
         "100", "Multiple", {Key(cameras[1])}},
        {"one camera, at the value: nothing", [&] { actions->selectCamera(cameras[1]); }, {0, 1, 2}, "200", "", {}},
        {"one camera, at another value", [&] { actions->selectCamera(cameras[1]); }, {0, 1, 2}, "800", "Single", {}},
        {"a group: its cameras that differ", [&] { actions->selectCameraGroup(string_make("Front"), cameras[0]); },
         {2, 0, 0}, "800", "Multiple", {Key(cameras[2])}},
        {"a list: those of it that differ", [&] {
             // In the list case the held rows {0, 2, 1} are 100, 800 and 200. Choosing 800 leaves
             // camera 1 out, so cameras 0 and 2 are listed.
             Rows(std::vector<gridcamera_t*>{cameras[0], cameras[1], cameras[2]});
             actions->selectCameraList(Indexes({0, 1, 2}));
         }, {0, 2, 1}, "800", "Multiple", {Key(cameras[0]), Key(cameras[2])}},
    };
    for (const choice_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The values are set before selecting, so the selection is made against the values the
        // case describes. For example, held {0, 0, 2} with 100 chosen means only camera 2 (at 800)
        // differs, so a Multiple selection listing just it is sent.
        Hold(c.held);
        c.select();
        // Cleared after selecting, so the ISO message is the only one sent and can be read as
        // Message(0).
        remote.sent.clear();
        actions->cameraSetISO(QString::fromLatin1(c.chosen));
        if (c.kind.empty())
        {
            EXPECT_EQ(Sent(), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(Sent(), std::vector<std::string>{"SetPropertyMsg"});
        std::vector<std::string> listed;
        EXPECT_EQ(LastSelection(&listed), c.kind);
        // Only a Multiple selection carries a camera list. All and Single are checked by their
        // kind alone.
        if (c.kind == "Multiple")
            EXPECT_EQ(listed, c.listed);
        string_t value{};
        ASSERT_TRUE(gridmsg_get(remote.Message(0), MSGFIELD_CAMERA_PROPERTY_VALUE, value));
        EXPECT_EQ(grid_test::Text(value), c.chosen);
    }
    // Leaves a selection without a camera once the cases are done.
    actions->selectCamera(nullptr);
}

TEST_F(ActionsTest, BulbTimeTable)
{
    struct bulb_case_t
    {
        const char* name;
        double seconds;
        unsigned long long milliseconds;
    };
    // Traced cases: 1.5 s gives 1500 ms, while 2.0009 s gives 2000.9 ms and is truncated to 2000.
    // Negative values, NaN and minus infinity give 0. Infinity and 1e300 saturate at the largest
    // unsigned long long.
    const bulb_case_t cases[] = {
        {"one and a half seconds", 1.5, 1500},
        {"below a millisecond", 0.0004, 0},
        {"negative: undefined to convert, so 0", -1.0, 0},
        {"NaN gives 0", std::nan(""), 0},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0},
        {"truncated, not rounded", 2.0009, 2000},
        {"past the range: the largest", std::numeric_limits<double>::infinity(), std::numeric_limits<unsigned long long>::max()},
        {"huge", 1e300, std::numeric_limits<unsigned long long>::max()},
    };
    for (const bulb_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A sentinel value, so a case the slot left unwritten fails instead of passing on the
        // previous case's value.
        grid.bulb_interval = 12345;
        actions->cameraSetBulbTimer(c.seconds);
        EXPECT_EQ(grid.bulb_interval, c.milliseconds);
    }
}

TEST_F(ActionsTest, MultiShootShootsEveryCameraAndKeepsTheSelection)
{
    int warnings = 0;
    QObject::connect(actions.get(), &Actions::aboutToShoot, [&] { ++warnings; });
    // Both rows are picked, so the selection is Multiple with cameras 0 and 2 and camera 0
    // current. Multi Shoot must send All without changing that selection.
    Rows(std::vector<gridcamera_t*>{cameras[0], cameras[2]});
    actions->selectCameraList(Indexes({0, 1}));
    actions->cameraMultiShoot();
    // aboutToShoot is emitted once for each shoot, whether Multi Shoot or a single shoot, as the
    // count of 2 further down shows.
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"ShootMsg"});
    EXPECT_EQ(LastSelection(), "All");
    EXPECT_EQ(actions->cameraSelection().type, GRIDSELECTION_MULTIPLE);
    EXPECT_EQ(actions->cameraSelection().cameras.count, 2u);
    EXPECT_EQ(actions->camera(), cameras[0]);

    actions->selectCamera(cameras[1]);
    actions->cameraShoot();
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(LastSelection(), "Single");
}

TEST_F(ActionsTest, PhotoActivationFollowsTheLocation)
{
    std::vector<gridphoto_t*> viewed;
    QObject::connect(actions.get(), &Actions::viewPhoto, [&](gridphoto_t* p) { viewed.push_back(p); });
    struct activate_case_t
    {
        const char* name;
        gridphoto_location_t location;
        bool local;
        bool image;
        const char* expected; // "view", "download" or "" for nothing
    };
    const activate_case_t cases[] = {
        {"on this disk", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true, "view"},
        {"on another computer's disk", GRIDPHOTO_LOCATION_LOCAL_DISK, false, true, "download"},
        {"on the card", GRIDPHOTO_LOCATION_CAMERA, false, true, "download"},
        {"a local movie is not viewed", GRIDPHOTO_LOCATION_LOCAL_DISK, true, false, ""},
        {"hidden", GRIDPHOTO_LOCATION_HIDDEN, true, true, ""},
        {"deleted", GRIDPHOTO_LOCATION_DELETED, true, true, ""},
        {"orphaned", GRIDPHOTO_LOCATION_ORPHANED, false, true, ""},
    };
    // Each case adds a fresh photo with its own name ("photo-0", "photo-1", and so on), so no case
    // reuses an earlier case's record.
    int n = 0;
    for (const activate_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        gridphoto_t* photo = GridFixture::AddPhoto("photo-" + std::to_string(n++), cameras[0], remote.node);
        ASSERT_NE(photo, nullptr);
        photo->location = c.location;
        photo->is_local = c.local;
        photo->is_image = c.image;
        // The case name becomes the photo's computed name, so the "Viewing: ..." log line can be
        // matched to this case.
        stringbuffer_set(photo->computed_name, c.name);
        // Clearing the photo selection first lets the last check show that activation itself
        // selects the photo.
        actions->selectPhoto(nullptr);
        remote.sent.clear();
        viewed.clear();
        log.Clear();
        Rows(std::vector<gridphoto_t*>{photo});
        // The activated index is in column 1. Every cell holds the record, so a cell other than
        // the first still resolves to the photo.
        actions->photoActivate(model.index(0, 1));
        const std::string expected = c.expected;
        EXPECT_EQ(viewed, expected == "view" ? std::vector<gridphoto_t*>{photo} : std::vector<gridphoto_t*>{});
        EXPECT_EQ(log.Contains(std::string("Viewing: ") + c.name), expected == "view");
        EXPECT_EQ(Sent(), expected == "download" ? std::vector<std::string>{"DownloadMsg"} : std::vector<std::string>{});
        // Only photos on a disk or on the card become the selection. The local movie is selected
        // but not viewed, while hidden, deleted and orphaned photos are neither selected nor acted
        // on.
        const bool selectable = c.location == GRIDPHOTO_LOCATION_LOCAL_DISK || c.location == GRIDPHOTO_LOCATION_CAMERA;
        EXPECT_EQ(actions->photo(), selectable ? photo : nullptr) << "the activated photo becomes the selection";
    }
}

TEST_F(ActionsTest, InputDialogsAskWithTheirTextsAndPassTheAnswerOn)
{
    // Kind All: an empty text, every camera's group.
    actions->selectAllCameras(cameras[0]);
    // One answer is queued: accepted, with a group name holding a non-ASCII character.
    recorded.texts = {{true, QString::fromUtf8("Left \xC3\xA9")}};
    actions->cameraSetGroup();
    // A recorded call reads as kind, title, label and initial text, separated by "|". Here the
    // initial text is empty because the selection is All.
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"text|Set Camera Group|Specify new group for camera:|"});
    EXPECT_EQ(recorded.parents.back(), nullptr) << "called directly, as a menu action does: no parent";
    EXPECT_EQ(Sent(), std::vector<std::string>{"SetCameraGroupMsg"});
    EXPECT_EQ(LastSelection(), "All");

    // Cancelled: nothing happens.
    recorded.calls.clear();
    remote.sent.clear();
    // The queued answer was used up above, so this dialog counts as cancelled and nothing is sent.
    actions->cameraSetGroup();
    EXPECT_EQ(recorded.calls.size(), 1u);
    EXPECT_TRUE(Sent().empty());

    // Rename from a button: the dialog's parent is the button; the initial
    // text is the camera's name; an accepted empty text is passed on.
    actions->selectCamera(cameras[1]);
    QPushButton button;
    // Calling through the button's clicked signal makes the button the sender, which the dialog
    // then takes as its parent.
    QObject::connect(&button, &QPushButton::clicked, actions.get(), &Actions::cameraRename);
    recorded.calls.clear();
    // An accepted empty name is still passed on as a rename message.
    recorded.texts = {{true, QString()}};
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"text|Rename Camera|Specify new name for camera:|Camera2"});
    EXPECT_EQ(recorded.parents.back(), &button);
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent()[0], "RenameCameraMsg");

    // Single without a camera asks nothing.
    recorded.calls.clear();
    // A Single selection with no camera makes each of the four input slots return before asking
    // anything.
    actions->selectCamera(nullptr);
    actions->cameraRename();
    actions->cameraSetGroup();
    actions->photoRename();
    actions->nodeRename();
    EXPECT_TRUE(recorded.calls.empty());
}

TEST_F(ActionsTest, DeleteAllOpensTheGuardedDialog)
{
    // The confirmation box is checked beforehand, so the test shows that opening the dialog clears
    // it.
    actions->deleteAllDialog()->ui->checkConfirmation->setChecked(true);
    actions->photoDeleteAll();
    EXPECT_TRUE(actions->deleteAllDialog()->isVisible());
    EXPECT_FALSE(actions->deleteAllDialog()->ui->checkConfirmation->isChecked());
    EXPECT_TRUE(Sent().empty()) << "nothing is deleted before both confirmations";
}

TEST_F(ActionsTest, PresetsAreAppliedInTheirOrderAndSkipEmptyValues)
{
    // The Studio preset gets four values set in an order that differs from the order they must be
    // sent in. Its other values are expected to be empty and skipped.
    presets_initialise();
    camerapreset_t* preset = presets_find(lumivane_test::S("Studio"));
    ASSERT_NE(preset, nullptr);
    stringbuffer_set(preset->white_balance, "Daylight");
    stringbuffer_set(preset->aperture, "8");
    stringbuffer_set(preset->drive_mode, "Single");
    stringbuffer_set(preset->focus_mode, "Manual");
    actions->selectAllCameras(nullptr);
    presets_activate(preset, *actions);
    // Activating a null preset must add no message, so the list below holds exactly the four
    // property types of Studio.
    presets_activate(nullptr, *actions);
    std::vector<std::string> types;
    for (size_t i = 0; i < remote.sent.size(); ++i)
    {
        string_t type{};
        ASSERT_TRUE(gridmsg_get(remote.Message(i), MSGFIELD_CAMERA_PROPERTY_TYPE, type));
        types.push_back(grid_test::Text(type));
    }
    auto name = [](gridproperty_type_t t) { return grid_test::Text(gridproperty_type_to_str(t)); };
    EXPECT_EQ(types, (std::vector<std::string>{name(GRIDPROPERTY_APERTURE), name(GRIDPROPERTY_WHITEBALANCE),
                                               name(GRIDPROPERTY_FOCUSMODE), name(GRIDPROPERTY_DRIVEMODE)}));
    // Pairs with presets_initialise at the start of the test.
    presets_release();
}

// The real launcher with a custom editor that records its arguments.
TEST_F(ActionsTest, AFileNameWithQuotesAndShellWordsReachesTheEditorAsOneArgument)
{
    // Clearing the dialog seams makes photoEdit go through the real launcher instead of the
    // recorder.
    dialog_set_seams(nullptr);
    const std::string editor = sandbox.File("recording editor.sh");
    const std::string record = sandbox.File("arguments.txt");
    // The script writes its argument count and then each argument on a line to a ".part" file, and
    // renames it when done. The record therefore appears only when complete, and the wait below
    // never reads half of it.
    lumivane_test::WriteFile(editor, "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                                         record + ".part\"\nmv \"" + record + ".part\" \"" + record + "\"\n");
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    // The name mixes quotes, "$( )", backticks and ";". If anything passed it through a shell, the
    // name would be split into several arguments or a file named pwned would be created.
    const std::string file = sandbox.File("it's \"a\" $(touch pwned) `id` photo; rm -rf x.jpg");

    gridphoto_t* photo = GridFixture::AddPhoto("edited", cameras[0], remote.node);
    ASSERT_TRUE(filename_set(photo->local_file, lumivane_test::S(file)));
    app.options.use_custom_editor = true;
    stringbuffer_set(app.options.custom_editor, editor.c_str());
    actions->selectPhoto(photo);
    actions->photoEdit();

    orvo::timer_t waited;
    timer_start(waited);
    // Polls every 10 ms for up to 20 seconds, because the editor runs as a separate process.
    while (!std::filesystem::exists(record) && timer_elapsed(waited) < time_compute_ticks(20, TIMEUNIT_SECONDS))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Expects "1" followed by the whole name on one line: exactly one argument, unchanged.
    EXPECT_EQ(lumivane_test::ReadFile(record), "1\n" + file + "\n");
    EXPECT_FALSE(std::filesystem::exists(sandbox.File("pwned")));
    // Looks for pwned in both the sandbox and the current folder, where a shell would have run the
    // touch.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ActionsTest, EditAndBrowseGoThroughTheLaunchers)
{
    gridphoto_t* photo = GridFixture::AddPhoto("browsed", cameras[0], remote.node);
    ASSERT_TRUE(filename_set(photo->local_file, lumivane_test::S(sandbox.File("shots/a b.jpg"))));
    actions->selectPhoto(photo);
    // With the custom editor off, the configured editor name goes unused and the file is opened as
    // a document.
    app.options.use_custom_editor = false;
    stringbuffer_set(app.options.custom_editor, "gimp");
    dirname_set(app.options.photo_path, sandbox.File("photos").c_str());

    actions->photoEdit();
    actions->photoBrowse(); // the photo's folder is not there: the photo folder, made
    std::filesystem::create_directory(sandbox.File("shots"));
    // Once the photo's own folder exists, browsing opens that folder instead of the photo folder.
    actions->photoBrowse();
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"document|" + sandbox.File("shots/a b.jpg") + "|",
                                                        "browser|" + sandbox.File("photos"),
                                                        "browser|" + sandbox.File("shots")}));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.File("photos")));
}
} // namespace
