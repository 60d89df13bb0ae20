// The item models over a grid that the simulated cameras fill through the
// real local scan on a "CAMERA" thread, with one remote node behind a fake
// link: Qt's model tester watches every model while the grid fills, and the
// column, decoration and header tables, the edits and the group list are
// read back from the live records.
#include "app_models_fixture.h"

#pragma push_macro("slots")
#undef slots

#include "app/app_outsidetext.h"
#include "orvo/colour/colour_orientation.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_selection.h"
#pragma pop_macro("slots")
#include "app/app_actions.h"

#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <functional>
#include <utility>
#include <vector>

namespace
{
using namespace orvo;
using lumivane_app_test::EntryOf;
using lumivane_app_test::ModelsOnCameras;
using lumivane_app_test::Q;
using lumivane_app_test::Text;

// Fixture that adds the four item models to the camera fixture. Each pointer stays null until
// MakeModels runs, so a test chooses whether the models exist before the grid fills or only after
// it has filled.
struct GridModels : ModelsOnCameras
{
    CameraGridModel* cameras = nullptr;
    NodeGridModel* nodes = nullptr;
    PhotoGridModel* photos = nullptr;
    CameraGroupsModel* groups = nullptr;

    // Creates the models without a parent, and TearDown deletes them. Tests call it before
    // StartGrid to watch the grid fill from empty, or after StartGrid to start from a grid that
    // already holds cameras.
    void MakeModels()
    {
        cameras = new CameraGridModel();
        nodes = new NodeGridModel();
        photos = new PhotoGridModel();
        groups = new CameraGroupsModel();
    }
    // Deletes in the reverse of the creation order. Delete on a null pointer does nothing, so a
    // test that never called MakeModels still tears down.
    void TearDown() override
    {
        // Before the grid goes, as the application deletes them.
        delete groups;
        delete photos;
        delete nodes;
        delete cameras;
        ModelsOnCameras::TearDown();
    }

    // A camera's row is its record's header.index, the same position that grid_get_camera(r)
    // takes; the first test checks this row by row.
    QModelIndex CameraCell(const gridcamera_t* camera, int column) const
    {
        return cameras->index(camera->header.index, column);
    }
    // Goes through data() as a view would, so every role comes from the model's own code. The
    // default is the display role.
    QVariant CameraCellValue(const gridcamera_t* camera, int column, int role = Qt::DisplayRole) const
    {
        return cameras->data(CameraCell(camera, column), role);
    }
    // Sets one camera's group through a selection of type single, initialised before the call and
    // released after it. It returns true whatever the grid does, so callers can wrap it in
    // ASSERT_TRUE.
    bool SetGroup(gridcamera_t* camera, const char* group)
    {
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_SINGLE;
        selection.camera = camera;
        grid_set_camera_group(selection, string_make(group));
        gridcameraselection_release(selection);
        return true;
    }
};

TEST_F(GridModels, EveryModelPassesTheModelTesterWhileTheGridFills)
{
    // The models exist before the grid starts, so the testers attached on the next line see every
    // insert, change and reset from an empty grid onward.
    MakeModels();
    lumivane_app_test::ModelTesters testers({cameras, nodes, photos, groups});

    ASSERT_TRUE(StartGrid());
    ASSERT_TRUE(TakePhoto(0));
    ASSERT_TRUE(TakePhoto(1));
    // Two photos, from cameras 0 and 1, must both be downloaded and listed before the groups and
    // settings change.
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(2) && grid_num_photos() == 2; }));
    ASSERT_TRUE(SetGroup(GridCamera(0), "Red"));
    ASSERT_TRUE(SetGroup(GridCamera(2), "Blue"));
    // Sets camera 1's ISO to the value name that camera 0 shows, so a setting change passes
    // through the camera layer while the testers watch.
    ASSERT_TRUE(SetProperty(1, CameraProperty::Iso, ValueName(0, CameraProperty::Iso).c_str()));
    // Camera 3 is disconnected by request, and the wait ends once the grid record reports it, so
    // the models also see a status change.
    ASSERT_TRUE(Request(Builder(Camera(3)).Disconnect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(TickUntil([&] { return GridCamera(3)->status == GRIDCAMERA_STATUS_DISCONNECTED; }));
    // The resets and the three grid_update passes run while the testers are still attached, so a
    // reset of a filled model and the updates after it are checked too.
    cameras->reset();
    nodes->reset();
    photos->reset();
    for (int i = 0; i < 3; ++i)
        grid_update();

    // An empty failure list means the testers saw no broken model rule during all of the above.
    EXPECT_EQ(testers.Failures(), std::vector<std::string>{});
    // Four simulated cameras. The node table matches the grid's node count and holds at least the
    // local node and the remote one.
    ASSERT_EQ(cameras->rowCount(), 4);
    ASSERT_EQ(nodes->rowCount(), static_cast<int>(grid_num_nodes()));
    ASSERT_GE(nodes->rowCount(), 2);
    ASSERT_EQ(photos->rowCount(), 2);
    // Groups are listed in camera order: camera 0's Red comes before camera 2's Blue.
    EXPECT_EQ(groups->stringList(), QStringList({"Red", "Blue"}));

    // A table's cells have no children: under a valid parent there are no
    // rows, whatever the root holds.
    const std::vector<QAbstractItemModel*> tables = {cameras, nodes, photos, groups};
    // Each model is a flat table, so a valid cell used as a parent must report no rows, no columns
    // and no children.
    for (QAbstractItemModel* model : tables)
    {
        SCOPED_TRACE(model->metaObject()->className());
        const QModelIndex cell = model->index(0, 0);
        ASSERT_TRUE(cell.isValid());
        EXPECT_EQ(model->rowCount(cell), 0);
        EXPECT_EQ(model->columnCount(cell), 0);
        EXPECT_FALSE(model->hasChildren(cell));
    }

    // Row r is the record at index r; views reach it under the user role.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cameras->index(r, 3).data(Qt::UserRole).value<gridcamera_t*>(), grid_get_camera(r));
    // For each table, UserRole hands out the record pointer of its row, checked against the grid's
    // getter. The checks use different columns, and each one gives the row's record.
    for (int r = 0; r < nodes->rowCount(); ++r)
        EXPECT_EQ(nodes->index(r, 0).data(Qt::UserRole).value<gridnode_t*>(), grid_get_node(r));
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(photos->index(r, 9).data(Qt::UserRole).value<gridphoto_t*>(), grid_get_photo(r));
    // The pointer types are registered under namespace-qualified names. QMetaType::type normalises
    // the spaced spelling to the same registered id.
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<gridcamera_t*>()), "orvo::gridcamera_t*");
    EXPECT_EQ(QMetaType::type("orvo::gridphoto_t *"), qMetaTypeId<gridphoto_t*>());
}

TEST_F(GridModels, AnEmptyGridGivesNoRowsAndEveryHeaderLabel)
{
    // There is no StartGrid here: the grid holds no cameras or photos, yet the node table already
    // lists the local node.
    MakeModels();
    EXPECT_EQ(cameras->rowCount(), 0);
    EXPECT_EQ(photos->rowCount(), 0);
    EXPECT_EQ(nodes->rowCount(), 1); // the local node
    // Each model's horizontal header labels in column order; their count must equal columnCount.
    const struct
    {
        QAbstractItemModel* model;
        std::vector<const char*> labels;
    } cases[] = {
        {cameras, {"Status", "Name", "Group", "Make", "Model", "Serial", "Power", "USB Rate", "Batch",
                   "Liveview", "Aperture", "Shutter", "ISO", "Exp +/-", "Quality", "Program", "Metering", "WB",
                   "Focus", "Drive", "Storage", "MLU", "Cards", "Clock", "Orientation"}},
        {nodes, {"Status", "Name", "Address", "Cameras", "Connected", "Photos", "Bandwidth", "Latency", "Version"}},
        {photos, {"Location", "Name", "Name and location", "Camera", "Batch", "Size", "Format", "Filesize",
                  "Captured", "Added"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model->metaObject()->className());
        ASSERT_EQ(c.model->columnCount(), static_cast<int>(c.labels.size()));
        for (size_t s = 0; s < c.labels.size(); ++s)
        {
            EXPECT_EQ(c.model->headerData(s, Qt::Horizontal).toString(), QString(c.labels[s]));
            // 129 is Qt::AlignLeft | Qt::AlignVCenter (0x01 | 0x80), the alignment every header
            // label gets.
            EXPECT_EQ(c.model->headerData(s, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        }
        // The vertical header shows no labels; past the last column is nothing.
        EXPECT_FALSE(c.model->headerData(0, Qt::Vertical).isValid());
        // Sections one past the last and -1 fall outside both ends, and each gives an invalid
        // QVariant.
        EXPECT_FALSE(c.model->headerData(static_cast<int>(c.labels.size()), Qt::Horizontal).isValid());
        EXPECT_FALSE(c.model->headerData(-1, Qt::Horizontal).isValid());
        // Cells of rows that do not exist are invalid.
        EXPECT_FALSE(c.model->data(c.model->index(5, 0)).isValid());
    }
}

TEST_F(GridModels, CameraColumnsShowTheLiveRecordAndBlankWhatNeedsAConnection)
{
    ASSERT_TRUE(StartGrid());
    MakeModels();
    // Camera 3 becomes the disconnected reference while camera 0 stays connected.
    ASSERT_TRUE(Request(Builder(Camera(3)).Disconnect()).Bool(CAMERAFIELD_RESULT));
    ASSERT_TRUE(TickUntil([&] { return GridCamera(3)->status == GRIDCAMERA_STATUS_DISCONNECTED; }));

    gridcamera_t* connected = GridCamera(0);
    gridcamera_t* disconnected = GridCamera(3);
    // These values are written straight into camera 0's record with no notification. The cells
    // below still show them, so data() reads the record at each call.
    connected->download_rate = 12.345f;
    connected->num_cards = 2;
    connected->batch_num = 7;
    connected->liveview_enabled = true;

    struct Column
    {
        int column;
        const char* what;
        QVariant expected; // for the connected camera
        bool blank_when_disconnected;
    };
    // Expected display values for camera 0. The last field marks columns that show nothing while
    // the camera is disconnected. A rate of 12.345 is shown with two decimals, as 12.35.
    const Column columns[] = {
        {0, "status name", QString("Ready"), false},
        {1, "name", Q(connected->name), false},
        {2, "group (none)", QString(), false},
        {3, "make", Q(connected->make), false},
        {4, "model", Q(connected->model), false},
        {5, "serial", Q(connected->serial_number), false},
        {6, "power text", Q(connected->power_description), true},
        {7, "rate with two decimals", QString("12.35"), false},
        {8, "batch as an integer", QVariant(7), true},
        {9, "live view", QString("On"), true},
        {22, "cards as an integer", QVariant(2), true},
        {24, "orientation name", Q(imageorientation_to_str(connected->orientation)), false},
    };
    for (const Column& c : columns)
    {
        SCOPED_TRACE(c.what);
        const QVariant value = CameraCellValue(connected, c.column);
        EXPECT_EQ(value, c.expected);
        // Batch and card counts come back as int QVariants rather than text, so sorting by those
        // columns compares numbers.
        EXPECT_EQ(value.type(), c.expected.type()) << "sorting compares integers as integers";
        // For every listed column, the edit role returns the same value as the display role.
        EXPECT_EQ(CameraCellValue(connected, c.column, Qt::EditRole), value);
        // A disconnected camera keeps status, name, group, make, model, serial, rate and
        // orientation. Power, batch, live view and cards become an invalid QVariant.
        EXPECT_EQ(CameraCellValue(disconnected, c.column).isValid(), !c.blank_when_disconnected);
    }
    EXPECT_EQ(CameraCellValue(disconnected, 0).toString(), QString("Disconnected"));
    EXPECT_EQ(CameraCellValue(connected, 9).toString(), QString("On"));
    // The live-view text follows the flag at each read: true shows On, false shows Off.
    connected->liveview_enabled = false;
    EXPECT_EQ(CameraCellValue(connected, 9).toString(), QString("Off"));

    // Every property column reads its own property; WB, Focus and Drive sit
    // in another order than the property types.
    const gridproperty_type_t types[] = {GRIDPROPERTY_APERTURE,     GRIDPROPERTY_SHUTTERSPEED, GRIDPROPERTY_ISO,
                                         GRIDPROPERTY_EXPOSURE,     GRIDPROPERTY_QUALITY,      GRIDPROPERTY_PROGRAMMODE,
                                         GRIDPROPERTY_METERINGMODE, GRIDPROPERTY_WHITEBALANCE, GRIDPROPERTY_FOCUSMODE,
                                         GRIDPROPERTY_DRIVEMODE,    GRIDPROPERTY_STORAGE,      GRIDPROPERTY_MIRRORLOCKUP};
    int writeable = 0;
    // Columns 10 to 21 map one to one onto the types array. For example, column 17 is the eighth
    // entry, GRIDPROPERTY_WHITEBALANCE.
    for (int column = 10; column <= 21; ++column)
    {
        SCOPED_TRACE("column " + std::to_string(column));
        const gridproperty_t& property = connected->properties.properties[types[column - 10]];
        EXPECT_EQ(cameragridmodel_column_property(column), types[column - 10]);
        EXPECT_EQ(CameraCellValue(connected, column), QVariant(Q(property.value)));
        EXPECT_FALSE(CameraCellValue(disconnected, column).isValid());
        // For a connected camera, a property cell is editable exactly when that property's
        // is_writeable flag is set.
        EXPECT_EQ(cameras->flags(CameraCell(connected, column)).testFlag(Qt::ItemIsEditable), property.is_writeable);
        // Writeable or not, a camera without a connection offers no edit.
        disconnected->properties.properties[types[column - 10]].is_writeable = true;
        EXPECT_FALSE(cameras->flags(CameraCell(disconnected, column)).testFlag(Qt::ItemIsEditable));
        // Counts the writeable properties so the check after the loop can require at least one.
        writeable += property.is_writeable;
    }
    EXPECT_GT(writeable, 0) << "the simulated cameras must offer writeable settings for this test to mean much";

    // Name and group are editable whatever the status; nothing else is.
    for (int column = 0; column < CAMERAGRIDMODEL_COLUMNS; ++column)
    {
        // Property columns were checked above. Of the rest, only name and group may be editable,
        // even on a disconnected camera, and every cell stays enabled.
        if (column >= 10 && column <= 21)
            continue;
        SCOPED_TRACE("column " + std::to_string(column));
        const bool editable = column == 1 || column == 2;
        EXPECT_EQ(cameras->flags(CameraCell(disconnected, column)).testFlag(Qt::ItemIsEditable), editable);
        EXPECT_TRUE(cameras->flags(CameraCell(disconnected, column)).testFlag(Qt::ItemIsEnabled));
    }
    // Data cells share the header's 129 alignment, left and vertically centred, and give no
    // tooltip.
    EXPECT_EQ(CameraCellValue(connected, 4, Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_FALSE(CameraCellValue(connected, 4, Qt::ToolTipRole).isValid());
}

TEST_F(GridModels, StatusesAndLocationsPickTheirIcons)
{
    ASSERT_TRUE(StartGrid());
    ASSERT_TRUE(TakePhoto(0));
    // One photo from camera 0 must be downloaded, so the photo table has a row whose location can
    // be varied.
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(1) && grid_num_photos() == 1; }));
    MakeModels();
    gridcamera_t* camera = GridCamera(1);
    const struct
    {
        i32 status;
        int entry;
    } camera_icons[] = {{GRIDCAMERA_STATUS_ABSENT, 33}, {GRIDCAMERA_STATUS_LOST, 33},
                        {GRIDCAMERA_STATUS_DISCONNECTED, 36}, {GRIDCAMERA_STATUS_READY, 35},
                        {GRIDCAMERA_STATUS_BUSY, 39}, {GRIDCAMERA_STATUS_ERROR, 37}, {17, -1}};
    // The camera's real status is kept and written back after the loop, because the cases
    // overwrite it in place.
    const gridcamera_status_t status = camera->status;
    // Each status is written into the record and read back as column 0's decoration. Case 17 is
    // not one of the named statuses and must give none (-1), and column 1 never has an icon.
    for (const auto& c : camera_icons)
    {
        SCOPED_TRACE("camera status " + std::to_string(c.status));
        camera->status = static_cast<gridcamera_status_t>(c.status);
        EXPECT_EQ(EntryOf(CameraCellValue(camera, 0, Qt::DecorationRole)), c.entry);
        EXPECT_EQ(EntryOf(CameraCellValue(camera, 1, Qt::DecorationRole)), -1) << "status column only";
    }
    camera->status = status;

    gridnode_t* node = grid.local_node;
    const struct
    {
        i32 status;
        int entry;
    } node_icons[] = {{GRIDNODE_STATUS_DISCONNECTED, 33}, {GRIDNODE_STATUS_PENDING, 39}, {GRIDNODE_STATUS_READY, 35},
                      {GRIDNODE_STATUS_BUSY, 39}, {GRIDNODE_STATUS_ERROR, 37}, {GRIDNODE_STATUS_REMOVED, 12}, {9, -1}};
    const gridnode_status_t node_status = node->status;
    // The same check for the local node's status: case 9 is not a named status and gives no icon,
    // and column 1 never has one. The real status is put back afterwards.
    for (const auto& c : node_icons)
    {
        SCOPED_TRACE("node status " + std::to_string(c.status));
        node->status = static_cast<gridnode_status_t>(c.status);
        EXPECT_EQ(EntryOf(nodes->index(node->header.index, 0).data(Qt::DecorationRole)), c.entry);
        EXPECT_EQ(EntryOf(nodes->index(node->header.index, 1).data(Qt::DecorationRole)), -1);
    }
    node->status = node_status;

    gridphoto_t* photo = grid_get_photo(0);
    const struct
    {
        i32 location;
        bool is_local;
        int entry;
        const char* text;
    } photo_icons[] = {
        {GRIDPHOTO_LOCATION_ORPHANED, true, 12, "Orphaned"},
        {GRIDPHOTO_LOCATION_DELETED, true, 12, "Deleted"},
        {GRIDPHOTO_LOCATION_HIDDEN, true, 24, "Hidden"},
        {GRIDPHOTO_LOCATION_CAMERA, true, 25, "Camera"},
        {GRIDPHOTO_LOCATION_LOCAL_DISK, true, 26, "Local Disk"},
        // Held by another node: the views' first-letter filter must not
        // count it as on this disk.
        {GRIDPHOTO_LOCATION_LOCAL_DISK, false, 27, "Network"},
        {11, true, -1, "Unknown"},
    };
    // Location and is_local together choose the text and the icon shown in columns 0 and 2, while
    // column 1 has no icon. A photo marked Local Disk that is not local shows Network with its own
    // icon, and location 11 shows Unknown with none.
    for (const auto& c : photo_icons)
    {
        SCOPED_TRACE(c.text);
        photo->location = static_cast<gridphoto_location_t>(c.location);
        photo->is_local = c.is_local;
        EXPECT_EQ(photos->index(0, 0).data().toString(), QString(c.text));
        EXPECT_EQ(EntryOf(photos->index(0, 0).data(Qt::DecorationRole)), c.entry);
        EXPECT_EQ(EntryOf(photos->index(0, 2).data(Qt::DecorationRole)), c.entry);
        EXPECT_EQ(EntryOf(photos->index(0, 1).data(Qt::DecorationRole)), -1);
    }
}

TEST_F(GridModels, HeaderSectionsCarryTheWarningIconWhileTheirFlagIsSet)
{
    MakeModels();
    // The warnings struct is the grid's own, so flags written here are the ones the models read
    // for header decorations.
    gridwarnings_t* warnings = grid_get_warnings();
    ASSERT_NE(warnings, nullptr);
    struct Case
    {
        int section;
        bool* flag;
    };
    std::vector<Case> cases = {{0, &warnings->camera_lost},
                               {6, &warnings->battery_low},
                               {8, &warnings->batch_mismatch},
                               {9, &warnings->liveview_mismatch}};
    // Each property section from 10 to 21 follows the mismatch flag of the property its column
    // shows, found through cameragridmodel_column_property.
    for (int section = 10; section <= 21; ++section)
        cases.push_back({section, &warnings->property_mismatch[cameragridmodel_column_property(section)]});
    // For each case all flags are cleared and the section must show no icon. Then its one flag is
    // set, and only that section may show the expected entry.
    for (const Case& c : cases)
    {
        SCOPED_TRACE("camera section " + std::to_string(c.section));
        *warnings = gridwarnings_t{};
        EXPECT_EQ(EntryOf(cameras->headerData(c.section, Qt::Horizontal, Qt::DecorationRole)), -1);
        *c.flag = true;
        for (int section = 0; section < CAMERAGRIDMODEL_COLUMNS; ++section)
            EXPECT_EQ(EntryOf(cameras->headerData(section, Qt::Horizontal, Qt::DecorationRole)),
                      section == c.section ? 22 : -1)
                << "section " << section;
        // Camera flags never decorate the node header's version section.
        EXPECT_EQ(EntryOf(nodes->headerData(8, Qt::Horizontal, Qt::DecorationRole)), -1);
    }
    *warnings = gridwarnings_t{};
    // The node table's single warning is the version flag, on section 8.
    warnings->version_mismatch = true;
    for (int section = 0; section < NODEGRIDMODEL_COLUMNS; ++section)
        EXPECT_EQ(EntryOf(nodes->headerData(section, Qt::Horizontal, Qt::DecorationRole)), section == 8 ? 22 : -1);
    *warnings = gridwarnings_t{};

    // The grid's warning announcement repaints the sections whose icon came
    // or went, one signal per run of neighbours, and nothing when none did:
    // each signal makes the header measure every column again.
    qRegisterMetaType<Qt::Orientation>();
    // Spies on all three models; the photo model must never report a header change.
    QSignalSpy camera_spy(cameras, &QAbstractItemModel::headerDataChanged);
    QSignalSpy node_spy(nodes, &QAbstractItemModel::headerDataChanged);
    QSignalSpy photo_spy(photos, &QAbstractItemModel::headerDataChanged);
    typedef std::vector<std::pair<int, int>> Runs;
    // Collects each signal's first and last section as a pair, checks the orientation, and clears
    // the spy so every announcement is judged alone.
    const auto runs = [](QSignalSpy& spy) {
        Runs told;
        for (const QList<QVariant>& signal : spy)
        {
            EXPECT_EQ(signal[0].value<Qt::Orientation>(), Qt::Horizontal);
            told.emplace_back(signal[1].toInt(), signal[2].toInt());
        }
        spy.clear();
        return told;
    };
    struct Announcement
    {
        const char* name;
        std::vector<bool*> set; // the flags set, all others clear
        Runs cameras;
        Runs nodes;
    } announcements[] = {
        {"nothing changed", {}, {}, {}},
        {"a camera lost", {&warnings->camera_lost}, {{0, 0}}, {}},
        {"the same again", {&warnings->camera_lost}, {}, {}},
        {"batch and live view too",
         {&warnings->camera_lost, &warnings->batch_mismatch, &warnings->liveview_mismatch},
         {{8, 9}},
         {}},
        {"a property instead",
         {&warnings->property_mismatch[cameragridmodel_column_property(12)]},
         {{0, 0}, {8, 9}, {12, 12}},
         {}},
        {"a version", {&warnings->version_mismatch, &warnings->property_mismatch[cameragridmodel_column_property(12)]},
         {},
         {{8, 8}}},
        {"all clear", {}, {{12, 12}}, {{8, 8}}},
    };
    // The steps run in order, each compared with the flags of the step before. After camera_lost
    // alone, adding batch and live view changes sections 8 and 9, which are neighbours, so they
    // form one run {8,9}. A property alone then clears 0, 8 and 9 and sets 12, giving {0,0}, {8,9}
    // and {12,12}.
    for (const Announcement& a : announcements)
    {
        SCOPED_TRACE(a.name);
        *warnings = gridwarnings_t{};
        for (bool* flag : a.set)
            *flag = true;
        // The spies are read only after this call, so each step's signals come from this one
        // announcement.
        grid_notify_warnings_updated(warnings);
        EXPECT_EQ(runs(camera_spy), a.cameras);
        EXPECT_EQ(runs(node_spy), a.nodes);
        EXPECT_EQ(photo_spy.count(), 0);
    }
}

TEST_F(GridModels, TheClockCellIsTheComputersTimeMovedByTheCameraOffset)
{
    ASSERT_TRUE(StartGrid());
    MakeModels();
    // The computer's clock is fixed so the cell's text is known. The cell shows that time moved by
    // the camera's datetime_offset in milliseconds, day first.
    lumivane_app_test::FixedWallclock clock(2025, 2, 3, 14, 5, 30);
    gridcamera_t* camera = GridCamera(0);
    const struct
    {
        const char* name;
        i64 offset_ms;
        const char* expected;
    } cases[] = {
        {"in step", 0, "03.02.2025 14:05:30"},
        {"90 s behind, day first", -90000, "03.02.2025 14:04:00"},
        {"a day ahead crosses into the next day", 86400000, "04.02.2025 14:05:30"},
        {"behind by more than the year so far", -40LL * 86400000, "25.12.2024 14:05:30"},
        {"milliseconds do not round up", 499, "03.02.2025 14:05:30"},
    };
    // -90000 ms is 90 s, so 14:05:30 becomes 14:04:00. 86400000 ms is one day. Forty days back
    // crosses into the previous year. 499 ms is dropped, not rounded.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera->datetime_offset = c.offset_ms;
        EXPECT_EQ(CameraCellValue(camera, CAMERAGRIDMODEL_COLUMN_CLOCK).toString(), QString(c.expected));
    }
    // Once the camera is disconnected, the clock cell is blank whatever the offset.
    camera->status = GRIDCAMERA_STATUS_DISCONNECTED;
    EXPECT_FALSE(CameraCellValue(camera, CAMERAGRIDMODEL_COLUMN_CLOCK).isValid());
}

TEST_F(GridModels, EditsBecomeGridOperationsOnTheirOwnColumnsOnly)
{
    ASSERT_TRUE(StartGrid());
    MakeModels();
    gridcamera_t* camera = GridCamera(1);
    const QString name = Q(camera->name);
    // Every dataChanged from the camera model is recorded, so the refused edits can be shown to
    // send none.
    QSignalSpy changed(cameras, &QAbstractItemModel::dataChanged);

    // Refused edits change nothing and are not announced.
    const struct
    {
        const char* name;
        int column;
        QVariant value;
        int role;
    } refused[] = {
        {"an empty name would clear it", 1, QString(), Qt::EditRole},
        {"an empty group likewise", 2, QString(), Qt::EditRole},
        {"the make is not editable", 3, QString("Other"), Qt::EditRole},
        {"the clock is not editable", 23, QString("01.01.2020 00:00:00"), Qt::EditRole},
        {"only the edit role edits", 1, QString("Left"), Qt::DisplayRole},
        // The naming rule of every rename: the cell keeps its name.
        {"a name with a line break", 1, QString("Left\n[03:30:00.000   Camera    Error] forged"), Qt::EditRole},
        {"a group with a direction override", 2, QString::fromUtf8("evil\u202Etxt"), Qt::EditRole},
        {"a name longer than the camera layer takes", 1, QString(4097, QLatin1Char('n')), Qt::EditRole},
    };
    // Each refused edit returns false: empty text, read-only columns, a role other than EditRole,
    // and names that contain line breaks, direction overrides or 4097 characters.
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(cameras->setData(CameraCell(camera, c.column), c.value, c.role));
    }
    // Row 4 lies past the four cameras, so its index is invalid and setData refuses it.
    EXPECT_FALSE(cameras->setData(cameras->index(4, 1), QString("Nobody"), Qt::EditRole)) << "no such row";
    EXPECT_EQ(changed.count(), 0);
    // The record's name is unchanged after all the refusals.
    EXPECT_EQ(Q(camera->name), name);

    // Name and group.
    // The edited cell is announced last (the grid may announce the whole
    // row before, as it tells its own change).
    ASSERT_TRUE(cameras->setData(CameraCell(camera, 1), QString("Left"), Qt::EditRole));
    // At least one signal is sent, and the last one names the edited cell alone as both its first
    // and last index.
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last()[0].toModelIndex(), CameraCell(camera, 1));
    EXPECT_EQ(changed.last()[1].toModelIndex(), CameraCell(camera, 1));
    ASSERT_TRUE(cameras->setData(CameraCell(camera, 2), QString("Grün"), Qt::EditRole));
    // The camera layer takes the new name and group (and tells them with its
    // next full status); the cells show the grid's record.
    ASSERT_TRUE(Simple(CameraRequest::Synchronise).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Text(CameraRecord(1).name), "Left");
    EXPECT_EQ(Text(CameraRecord(1).group), "Grün");
    // One grid_update brings them into the grid record, and the cells show that record.
    grid_update();
    EXPECT_EQ(CameraCellValue(camera, 1).toString(), QString("Left"));
    EXPECT_EQ(CameraCellValue(camera, 2).toString(), QString("Grün"));

    // The three columns whose order differs from the property types: each
    // edit must reach the camera's own setting of that column.
    const struct
    {
        int column;
        CameraProperty::Type type;
    } settings[] = {{17, CameraProperty::WhiteBalance}, {18, CameraProperty::FocusMode}, {19, CameraProperty::DriveMode}};
    // Columns 17 to 19 edit white balance, focus and drive. A wrong mapping would change another
    // setting, and the waits for the wanted value would fail.
    for (const auto& c : settings)
    {
        SCOPED_TRACE("column " + std::to_string(c.column));
        const std::vector<std::string> range = RangeOf(1, c.type);
        ASSERT_GE(range.size(), 2u);
        const std::string current = ValueName(1, c.type);
        // Picks a range value that differs from the current one: the first value, or the second if
        // the first is current. This is why a range of at least two is required.
        const std::string wanted = range[0] == current ? range[1] : range[0];
        ASSERT_TRUE(cameras->setData(CameraCell(camera, c.column), QString::fromStdString(wanted), Qt::EditRole));
        // First the camera layer takes the value, then a later grid tick brings it into the cell.
        ASSERT_TRUE(TickUntil([&] { return ValueName(1, c.type) == wanted; }));
        ASSERT_TRUE(TickUntil([&] { return CameraCellValue(camera, c.column).toString().toStdString() == wanted; }));
    }
}

TEST_F(GridModels, GroupsKeepTheOrderInWhichCamerasFirstShowThem)
{
    ASSERT_TRUE(StartGrid());
    MakeModels();
    // Right after StartGrid the group list is empty.
    EXPECT_TRUE(groups->stringList().isEmpty());
    SetGroup(GridCamera(0), "Red");
    SetGroup(GridCamera(2), "Blue");
    SetGroup(GridCamera(3), "Red");
    // Red is listed once, because camera 3 repeats camera 0's group.
    ASSERT_EQ(groups->stringList(), QStringList({"Red", "Blue"}));

    // The same list again leaves the model alone, so a view keeps its choice.
    QSignalSpy reset(groups, &QAbstractItemModel::modelReset);
    // The model's own update slot and the grid's announcement both run with an unchanged list, and
    // neither one resets the model.
    groups->cameraGroupsUpdated();
    grid_notify_camera_groups_updated();
    EXPECT_EQ(reset.count(), 0);

    SetGroup(GridCamera(1), "Grün");
    // Camera 1's Grün lands between Red and Blue: the list follows cameras 0, 1, 2, 3, giving Red,
    // Grün, Blue, and camera 3's Red is a repeat.
    EXPECT_EQ(groups->stringList(), QStringList({"Red", "Grün", "Blue"}));
    // The changed list resets the model once.
    EXPECT_EQ(reset.count(), 1);
    // Listed exactly as the camera table's Group column shows it, so the
    // views' exact-text filter finds the cameras.
    EXPECT_EQ(CameraCellValue(GridCamera(1), 2).toString(), groups->stringList()[1]);
}

TEST_F(GridModels, PhotoAndNodeColumns)
{
    ASSERT_TRUE(StartGrid());
    // The photo comes from camera 2, so its camera column has a camera to name.
    ASSERT_TRUE(TakePhoto(2));
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(1) && grid_num_photos() == 1; }));
    MakeModels();
    gridphoto_t* photo = grid_get_photo(0);
    ASSERT_NE(photo->camera, nullptr);

    const struct
    {
        const char* name;
        std::function<void(gridphoto_t*)> change;
        int column;
        QVariant expected;
    } photo_cases[] = {
        {"name", nullptr, 1, Q(photo->computed_name)},
        {"name and location", nullptr, 2, Q(photo->computed_name)},
        {"camera name", nullptr, 3, Q(photo->camera->name)},
        {"format name", nullptr, 6, Q(imageformat_to_str(photo->format))},
        {"captured", nullptr, 8, Q(photo->date_captured)},
        {"added", nullptr, 9, Q(photo->date_added)},
        {"batch as an integer", [](gridphoto_t* p) { p->batch_num = 12; }, 4, QVariant(12)},
        {"size", [](gridphoto_t* p) { p->width = 6000, p->height = 4000; }, 5, QString("6000x4000")},
        {"no width, no size", [](gridphoto_t* p) { p->width = 0; }, 5, QVariant()},
        {"no height, no size", [](gridphoto_t* p) { p->width = 10, p->height = 0; }, 5, QVariant()},
        {"1.5 MiB", [](gridphoto_t* p) { p->filesize = 1572864; }, 7, QString("1.50 MB")},
        {"zero bytes", [](gridphoto_t* p) { p->filesize = 0; }, 7, QString("0.00 MB")},
    };
    // Changes build up case by case on the same photo. The no-height case sets the width back to
    // 10 so that only the height is zero. 1572864 bytes is 1.5 × 1048576, shown as 1.50 MB.
    for (const auto& c : photo_cases)
    {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change(photo);
        const QVariant value = photos->index(0, c.column).data();
        EXPECT_EQ(value, c.expected);
        // Batch is an int and the other columns are text, so a value of the wrong type fails here.
        EXPECT_EQ(value.type(), c.expected.type());
    }
    // A photo that no camera owns.
    gridphoto_t* stray = grid_find_photo(string_make("0b0c0d0e-aaaa-4bbb-8ccc-123456789abc"));
    ASSERT_NE(stray, nullptr);
    ASSERT_EQ(photos->rowCount(), 2) << "the grid's announcement inserted the row";
    // A photo without a camera shows unknown in the camera column.
    EXPECT_EQ(photos->index(1, 3).data().toString(), QString("unknown"));

    // Nodes: the local one and the remote one behind the fake link.
    gridnode_t* local = grid.local_node;
    gridnode_t* remote = RemoteNode();
    ASSERT_NE(remote, nullptr);
    // Remote figures are written into the record. Bandwidth is incoming plus outgoing, 1.5 + 0.25
    // = 1.75, and latency is ping_ms followed by ms.
    remote->ping_ms = 12;
    remote->incoming_rate = 1.5f;
    remote->outgoing_rate = 0.25f;
    stringbuffer_set(remote->version, "v3.37");
    const struct
    {
        const char* name;
        gridnode_t* node;
        int column;
        QVariant expected;
    } node_cases[] = {
        {"local status", local, 0, Q(gridnode_status_to_str(local->status))},
        {"local address", local, 2, QString("local")},
        {"local cameras as text", local, 3, QString("4")},
        {"local connected as text", local, 4, QString::number(local->num_connected_cameras)},
        {"local photos as text", local, 5, QString("1")},
        {"local bandwidth", local, 6, QString("-")},
        {"local latency", local, 7, QString("-")},
        {"local version", local, 8, Q(local->version)},
        {"remote address", remote, 2, QString("198.51.100.9")},
        {"remote cameras", remote, 3, QString("0")},
        {"remote bandwidth", remote, 6, QString("1.75 mbytes/sec")},
        {"remote latency", remote, 7, QString("12 ms")},
        {"remote version", remote, 8, QString("v3.37")},
        {"remote photos, none refused", remote, 5, QString("0")},
    };
    // Every node cell is text, counts included, unlike the camera table's integer columns. The
    // local node shows - for bandwidth and latency.
    for (const auto& c : node_cases)
    {
        SCOPED_TRACE(c.name);
        const QVariant value = nodes->index(c.node->header.index, c.column).data();
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(value.type(), QVariant::String);
    }
    // A computer whose new keys were refused says so beside its photos.
    remote->num_keys_refused = 1200;
    // When keys have been refused, the photos cell adds the refused count in brackets after the
    // photo number.
    EXPECT_EQ(nodes->index(remote->header.index, 5).data(), QVariant(QString("0 (1200 new refused)")));
    remote->num_keys_refused = 0;
    // Nothing of these tables is editable.
    EXPECT_FALSE(nodes->flags(nodes->index(0, 1)).testFlag(Qt::ItemIsEditable));
    // Node and photo cells are read-only, and setData on a photo cell returns false.
    EXPECT_FALSE(photos->flags(photos->index(0, 1)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(photos->setData(photos->index(0, 1), QString("x"), Qt::EditRole));
}

// A report of a camera repaints the cells whose content changed since the
// views last learned them, a run of neighbouring columns per signal, and
// nothing when no cell changed: the grid reports a camera for any change of
// its record, and every signal passes through every filter over the model.
// Photos the grid gives back (another computer's, Deleted past their
// budget) leave the photo model's rows and a filter over it, a run of
// neighbouring rows in one signal, each row still its table's record, and
// the interface's selection, a list of them or one photo, no longer names
// them.
TEST_F(GridModels, APhotoTheGridGivesBackLeavesItsRowAndTheSelection)
{
    // Without StartGrid, the photo model, a tester and a sort/filter proxy watch while ten photos
    // are created and linked to the other node.
    MakeModels();
    lumivane_app_test::ModelTesters testers({photos});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(photos);
    gridnode_t* other = grid_find_node(string_make("198.51.100.9"));
    ASSERT_NE(other, nullptr);
    std::vector<gridphoto_t*> made;
    for (int i = 0; i < 10; ++i)
    {
        // Each unknown id creates a photo, which is then linked to the other node. The grid's
        // announcement adds each row, giving ten rows.
        gridphoto_t* photo = grid_find_photo(string_make(("remote-" + std::to_string(i)).c_str()));
        ASSERT_NE(photo, nullptr);
        gridnode_link_photo(other, photo);
        made.push_back(photo);
    }
    ASSERT_EQ(photos->rowCount(), 10);
    Actions actions(nullptr);
    // Four rows are selected, 2, 3, 7 and 8, through cells of mixed columns; each index counts by
    // its row.
    actions.selectPhotoList({photos->index(2, 0), photos->index(3, 4), photos->index(7, 1), photos->index(8, 0)});
    ASSERT_EQ(actions.photoSelection().photos.count, 4u);
    QSignalSpy removed(photos, &QAbstractItemModel::rowsRemoved);

    // Photos 3, 7 and 2 are given out of order, and the call returns how many it removed.
    gridphoto_t* going[] = {made[3], made[7], made[2]};
    EXPECT_EQ(grid_remove_photos(going, 3), 3u);
    // Removal runs from the bottom: row 7 first, then rows 2 and 3 in one signal, so each signal's
    // rows are still numbered as they were before it. rowsRemoved carries the parent, the first
    // row and the last row.
    ASSERT_EQ(removed.count(), 2) << "rows 2 and 3 in one signal, then row 7";
    EXPECT_EQ(removed[0][1].toInt(), 7);
    EXPECT_EQ(removed[1][1].toInt(), 2);
    EXPECT_EQ(removed[1][2].toInt(), 3);
    // Ten rows less three leaves seven, in the model and in the proxy alike.
    ASSERT_EQ(photos->rowCount(), 7);
    EXPECT_EQ(proxy.rowCount(), 7);
    // After the removals every remaining row still matches grid_get_photo at the same index, and
    // none of them is a removed photo.
    for (int r = 0; r < photos->rowCount(); ++r)
    {
        gridphoto_t* shown = photos->index(r, 1).data(Qt::UserRole).value<gridphoto_t*>();
        EXPECT_EQ(shown, grid_get_photo(u64(r))) << r;
        EXPECT_TRUE(shown != made[2] && shown != made[3] && shown != made[7]) << r;
    }
    // The list selection drops the three removed photos and keeps only made[8], which is also what
    // photo() returns.
    const gridphotoselection_t& selection = actions.photoSelection();
    ASSERT_EQ(selection.photos.count, 1u);
    EXPECT_EQ(selection.photos.data[0], made[8]);
    EXPECT_EQ(actions.photo(), made[8]);

    // Selecting one photo and then removing it leaves no current photo, and grid_lookup_photo
    // finds nothing under its id afterwards.
    actions.selectPhoto(made[5]);
    gridphoto_t* single[] = {made[5]};
    EXPECT_EQ(grid_remove_photos(single, 1), 1u);
    EXPECT_EQ(actions.photo(), nullptr);
    EXPECT_EQ(photos->rowCount(), 6);
    EXPECT_EQ(grid_lookup_photo(string_make("remote-5")), nullptr);
    // The tester on the photo model saw no broken rule through both removals.
    EXPECT_EQ(testers.Failures(), std::vector<std::string>{});
}

TEST_F(GridModels, UpdatesRepaintTheCellsThatChangedAndGrowthOnlyInsertsNewRows)
{
    ASSERT_TRUE(StartGrid());
    MakeModels();
    // Camera 2 starts ready, so the cells that need a connection are shown at the outset.
    gridcamera_t* camera = GridCamera(2);
    ASSERT_EQ(camera->status, GRIDCAMERA_STATUS_READY);
    QSignalSpy changed(cameras, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(cameras, &QAbstractItemModel::rowsInserted);

    // A property shows another value of its range; put back at the end.
    std::vector<std::pair<gridproperty_type_t, string_t>> saved;
    // Saves the property's current value, then sets the first range value whose text differs. If
    // the range offers no other value, the test fails.
    const auto OtherValue = [&](gridproperty_type_t type) {
        gridproperty_t& property = camera->properties.properties[type];
        saved.emplace_back(type, property.value);
        for (u64 i = 0; i < property.range.strings.count; ++i)
            if (Text(property.range.strings.data[i]) != Text(property.value))
            {
                property.value = property.range.strings.data[i];
                return;
            }
        ADD_FAILURE() << "the simulated camera offers one value only";
    };
    typedef std::vector<std::pair<int, int>> Runs; // first and last column of each signal
    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool property; // reported as a property change
        Runs expected;
    } steps[] = {
        {"a report without a change", [] {}, false, {}},
        {"a property report without a change", [] {}, true, {}},
        {"the status alone", [&] { camera->status = GRIDCAMERA_STATUS_BUSY; }, false, {{0, 0}}},
        {"the rate and the batch, neighbours",
         [&] {
             // Adding 1.5 changes the two-decimal text, and batch is the next column, so columns 7
             // and 8 arrive in one run.
             camera->download_rate += 1.5f;
             ++camera->batch_num;
         },
         false, {{7, 8}}},
        {"a rate the cell shows alike", [&] { camera->download_rate += 0.0001f; }, false, {}},
        {"the status and the batch, apart",
         [&] {
             camera->status = GRIDCAMERA_STATUS_READY;
             ++camera->batch_num;
         },
         false, {{0, 0}, {8, 8}}},
        {"the name", [&] { stringbuffer_set(camera->name, "RENAMED 2"); }, false, {{1, 1}}},
        {"the aperture, in its column", [&] { OtherValue(GRIDPROPERTY_APERTURE); }, true, {{10, 10}}},
        {"the white balance, in column 17", [&] { OtherValue(GRIDPROPERTY_WHITEBALANCE); }, true, {{17, 17}}},
        {"only writeability, which no cell shows",
         [&] {
             // Only the writeable flag flips. No cell text changes, so no signal is expected.
             gridproperty_t& iso = camera->properties.properties[GRIDPROPERTY_ISO];
             iso.is_writeable = !iso.is_writeable;
         },
         true, {}},
        {"disconnected: every cell that needs a connection",
         [&] { camera->status = GRIDCAMERA_STATUS_DISCONNECTED; }, false, {{0, 0}, {6, 6}, {8, 23}}},
        {"a batch not shown while disconnected", [&] { ++camera->batch_num; }, false, {}},
        {"connected again", [&] { camera->status = GRIDCAMERA_STATUS_READY; }, false, {{0, 0}, {6, 6}, {8, 23}}},
        {"the clock's offset", [&] { camera->datetime_offset += 60000; }, false, {{23, 23}}},
    };
    // Each step changes camera 2's record, announces it as a camera or property update, and
    // collects the column runs of the dataChanged signals that follow. The disconnect step
    // repaints 0, 6 and 8 to 23, while 7 (rate) and 24 (orientation) stay as they were.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        changed.clear();
        step.change();
        if (step.property)
            grid_notify_property_updated(camera, 0x1);
        else
            grid_notify_camera_updated(camera);
        Runs runs;
        for (const QList<QVariant>& signal : changed)
        {
            // Every signal must cover camera 2's row only.
            const QModelIndex first = signal[0].toModelIndex();
            const QModelIndex last = signal[1].toModelIndex();
            EXPECT_EQ(first.row(), camera->header.index);
            EXPECT_EQ(last.row(), camera->header.index);
            EXPECT_TRUE(signal[2].value<QVector<int>>().isEmpty()) << "every role";
            runs.emplace_back(first.column(), last.column());
        }
        EXPECT_EQ(runs, step.expected);
    }
    // The saved values go back in reverse order, so a property changed twice ends on its first
    // value.
    for (auto put = saved.rbegin(); put != saved.rend(); ++put)
        camera->properties.properties[put->first].value = put->second;
    // Another camera's report is its own row's.
    changed.clear();
    // Camera 1's batch change sends one signal for its own row, covering column 8 only.
    GridCamera(1)->batch_num += 3;
    grid_notify_camera_updated(GridCamera(1));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), CameraCell(GridCamera(1), 8));
    EXPECT_EQ(changed[0][1].toModelIndex(), CameraCell(GridCamera(1), 8));

    // An announcement without growth inserts nothing.
    cameras->cameraAdded(camera);
    // cameraAdded for a camera already in the table inserts no row.
    EXPECT_EQ(inserted.count(), 0);
    // A camera that only another node knows is a new row at the end.
    gridcamera_t* other = grid_find_camera(string_make("Maker|Model|0001"));
    // Creating the camera inserted exactly rows 4 to 4, making five rows in all.
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 4);
    EXPECT_EQ(inserted[0][2].toInt(), 4);
    EXPECT_EQ(cameras->rowCount(), 5);
    // Absent: only the always-shown cells.
    EXPECT_EQ(CameraCellValue(other, 0).toString(), QString("Absent"));
    // An absent camera's batch cell is blank, just like a disconnected one's.
    EXPECT_FALSE(CameraCellValue(other, 8).isValid());

    QSignalSpy node_changed(nodes, &QAbstractItemModel::dataChanged);
    // A node update sends one signal whose last index is the local node's column 8, the node
    // table's last column.
    grid_notify_node_updated(grid.local_node);
    ASSERT_EQ(node_changed.count(), 1);
    EXPECT_EQ(node_changed[0][1].toModelIndex(), nodes->index(grid.local_node->header.index, 8));
}
} // namespace

// Names from cameras, other computers and photos reach every table, list and
// picker through the models' display role: one plain line, cut, with no
// direction control of its own; the edit role keeps the name as it came,
// for the editors, filters and commands that name it.
TEST_F(GridModels, OutsideTextsShowAsOnePlainLineAndEditAsTheyCame)
{
    ASSERT_TRUE(StartGrid());
    ASSERT_TRUE(TakePhoto(1));
    ASSERT_TRUE(TickUntil([&] { return AllDownloaded(1) && grid_num_photos() == 1; }));
    MakeModels();
    gridcamera_t* camera = GridCamera(1);
    gridphoto_t* photo = grid_get_photo(0);
    gridnode_t* remote = RemoteNode();
    // The photo came from camera 1, so its camera column reads the same name as the camera cell.
    ASSERT_NE(photo, nullptr);
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(photo->camera, camera);

    const std::string long_name(10000, 'n');
    const struct
    {
        const char* name;
        std::string raw;
    } cases[] = {
        {"10,000 characters", long_name},
        {"a line break", "Red\nBlue"},
        {"right-to-left override", "cam\u202Egpj.exe\u202C-end"},
        {"left-to-right override and embeddings", "a\u202Db\u202Bc\u202Ad\u202Ce"},
        {"isolates", "\u2069x\u2066y\u2067z\u2068"},
        {"zero-width characters", "a\u200Bb\u200Dc"},
        {"markup", "<b>bold</b><img src=\"file:///etc/hostname\">"},
        {"right-to-left letters", "\u05E9\u05DC\u05D5\u05DD 2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString raw = QString::fromStdString(c.raw);
        // The expected display text is outsidetext_line applied to the raw text, and every cell
        // must produce exactly that.
        const QString shown = outsidetext_line(raw);
        // The same raw text goes into the camera's name, the remote node's name and the photo's
        // name, each read by a different cell.
        stringbuffer_set(camera->name, c.raw);
        stringbuffer_set(remote->name, c.raw);
        stringbuffer_set(photo->computed_name, c.raw);
        // As another computer's announcement sets it: no rename of this
        // computer's would take such a group (the naming rule).
        stringbuffer_set(camera->group, c.raw);
        // The grid's group announcement refreshes the group list so that it includes the raw
        // group.
        grid_notify_camera_groups_updated();
        // The list holds the raw group. If the entry were missing, indexOf would give -1 and the
        // index would be invalid.
        const QModelIndex group = groups->index(static_cast<int>(groups->stringList().indexOf(raw)));
        ASSERT_TRUE(group.isValid());

        const struct
        {
            const char* where;
            QModelIndex cell;
        } cells[] = {
            {"camera name", CameraCell(camera, CAMERAGRIDMODEL_COLUMN_NAME)},
            {"camera group", CameraCell(camera, CAMERAGRIDMODEL_COLUMN_GROUP)},
            {"node name", nodes->index(remote->header.index, 1)},
            {"photo name", photos->index(0, 1)},
            {"photo name and location", photos->index(0, 2)},
            {"photo's camera", photos->index(0, 3)},
            {"group list", group},
        };
        for (const auto& cell : cells)
        {
            SCOPED_TRACE(cell.where);
            const QString display = cell.cell.data(Qt::DisplayRole).toString();
            EXPECT_EQ(display, shown);
            EXPECT_FALSE(display.contains('\n'));
            // The length bound is OUTSIDETEXT_MAX_CHARACTERS with a margin of two, so the
            // 10,000-character case must come out far shorter.
            EXPECT_LE(display.size(), OUTSIDETEXT_MAX_CHARACTERS + 2);
            // U+202A to U+202E are the embedding, pop and override controls, and none may remain
            // in the shown text.
            for (QChar control : {QChar(0x202A), QChar(0x202B), QChar(0x202C), QChar(0x202D), QChar(0x202E)})
                EXPECT_FALSE(display.contains(control));
        }
        // The names as they came, where something edits or names them.
        EXPECT_EQ(CameraCellValue(camera, CAMERAGRIDMODEL_COLUMN_NAME, Qt::EditRole).toString(), raw);
        // The edit roles of the camera's name and group, and of the group list, all return the raw
        // text unchanged.
        EXPECT_EQ(CameraCellValue(camera, CAMERAGRIDMODEL_COLUMN_GROUP, Qt::EditRole).toString(), raw);
        EXPECT_EQ(group.data(Qt::EditRole).toString(), raw);
    }
}
