// The camera, node and photo context menus over the running program's grid:
// their enabling tables (selection kind, camera status and mirror lock-up;
// kind, photo location, local and image flags; remote or not) read from the
// menu while QMenu::exec shows it, the presets and orientation submenus,
// and the way from a real table view's selection to the menu's Actions.
#include "display_test_support.h"

#include "app/app_actions.h"
#include "app/app_models.h"
#include "app/app_models_presets.h"
#include "app/app_presets.h"
#include "app/display/display_cameramenu.h"
#include "app/display/display_nodemenu.h"
#include "app/display/display_photomenu.h"
#include "gui/gui_session.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>

using namespace orvo;
using display_test::CameraRecordGuard;
using display_test::MenuShown;

namespace
{
// Entry texts in menu order: the order in which ExecMenu reports enabled entries and in which the
// cases list them.
typedef std::vector<std::string> Texts;

// Texts of the camera menu entries, as compared against the enabled entries.
const char* const SHOOT = "Shoot";
const char* const FOCUS = "Auto Focus";
const char* const CONNECT = "Connect";
const char* const DISCONNECT = "Disconnect";
const char* const IDENTIFY = "Identify";
const char* const RENAME = "Rename";
const char* const GROUP = "Set Group";
const char* const ORIENT = "Set Orientation";
const char* const PRESET = "Apply Preset";
const char* const DETECT = "Detect Cameras";

// The four photo entries below the separator, always offered.
const Texts EVERY_PHOTO = {"Browse to folder", "Download all photos", "Hide all photos", "Delete all photos"};

// Takes its list by value and returns that copy with the four photo entries appended, so an
// expected list ends as the menu does.
Texts with_every_photo(Texts texts)
{
    texts.insert(texts.end(), EVERY_PHOTO.begin(), EVERY_PHOTO.end());
    return texts;
}

// Each pass removes the first preset, and the loop ends when presets_num reaches 0, so it relies
// on every removal lowering the count.
void remove_every_preset()
{
    while (presets_num() > 0)
        presets_remove(presets_get(0));
}

// Provides a started program, a fresh Actions object that every menu under test acts on, the four
// test cameras and the main window as the menus' parent; the presets are emptied before and after
// each test, so each case decides whether any exist.
class MenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = display_test::Start(true);
        ASSERT_NE(app, nullptr);
        // A new Actions object for each test, released in TearDown, so no selection carries over
        // between tests.
        actions.reset(new Actions(nullptr));
        for (int i = 0; i < 4; ++i)
        {
            // The cameras are looked up by the names TEST 0 to TEST 3; the tests that follow rely
            // on all four.
            cameras[i] = display_test::Camera(("TEST " + std::to_string(i)).c_str());
            ASSERT_NE(cameras[i], nullptr);
        }
        window = app->mainWindow;
        remove_every_preset();
    }
    void TearDown() override
    {
        remove_every_preset();
        actions.reset();
    }

    // Indexes of column 0 of the model rows whose record is one of these.
    template <typename Record>
    QModelIndexList Rows(QAbstractItemModel* model, const std::vector<Record*>& records)
    {
        QModelIndexList rows;
        for (Record* record : records)
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, 0).data(Qt::UserRole).value<Record*>() == record)
                    rows.append(model->index(row, 0));
        return rows;
    }

    Lumivane* app = nullptr;
    QMainWindow* window = nullptr;
    std::unique_ptr<Actions> actions;
    gridcamera_t* cameras[4] = {};
};

TEST_F(MenuTest, CameraMenuEnablesItsEntriesBySelectionStatusAndMirrorLockup)
{
    struct camera_case_t
    {
        const char* name;
        std::function<void()> select;
        gridcamera_status_t status;
        bool mirror_lockup;
        bool presets;
        Texts offered;
    };
    // The four selection kinds the cases draw on; each involves camera 1, whose status and mirror
    // lock-up every case sets.
    const auto single = [&] { actions->selectCamera(cameras[1]); };
    const auto group = [&] { actions->selectCameraGroup(string_make("North"), cameras[1]); };
    // A multiple selection made from the model rows of cameras 1 and 3, as a table's selection
    // would hand it over.
    const auto multiple = [&] { actions->selectCameraList(Rows(app->cameraModel, std::vector<gridcamera_t*>{cameras[1], cameras[3]})); };
    const auto all = [&] { actions->selectAllCameras(cameras[1]); };
    // Absent and lost cameras offer no camera control, and a disconnected one adds only Connect;
    // mirror lock-up removes Shoot in every selection kind. Group, list and all selections offer
    // both Connect and Disconnect but never Rename, and Apply Preset is listed in exactly the
    // cases that have a preset and also list Auto Focus.
    const camera_case_t cases[] = {
        {"no camera: only detection", [&] { actions->selectCamera(nullptr); }, GRIDCAMERA_STATUS_READY, false, true,
         {DETECT}},
        {"single absent", single, GRIDCAMERA_STATUS_ABSENT, false, true, {RENAME, GROUP, ORIENT, DETECT}},
        {"single lost", single, GRIDCAMERA_STATUS_LOST, false, true, {RENAME, GROUP, ORIENT, DETECT}},
        {"single disconnected", single, GRIDCAMERA_STATUS_DISCONNECTED, false, true,
         {CONNECT, RENAME, GROUP, ORIENT, DETECT}},
        {"single ready, no presets", single, GRIDCAMERA_STATUS_READY, false, false,
         {SHOOT, FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, DETECT}},
        {"single ready with presets", single, GRIDCAMERA_STATUS_READY, false, true,
         {SHOOT, FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, PRESET, DETECT}},
        {"single ready, mirror up: no Shoot", single, GRIDCAMERA_STATUS_READY, true, false,
         {FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, DETECT}},
        {"single busy", single, GRIDCAMERA_STATUS_BUSY, false, true,
         {SHOOT, FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, PRESET, DETECT}},
        {"single error, mirror up", single, GRIDCAMERA_STATUS_ERROR, true, true,
         {FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, PRESET, DETECT}},
        {"group of a disconnected camera", group, GRIDCAMERA_STATUS_DISCONNECTED, false, false,
         {SHOOT, FOCUS, CONNECT, DISCONNECT, IDENTIFY, GROUP, ORIENT, DETECT}},
        {"two rows: Connect and Disconnect, no Rename", multiple, GRIDCAMERA_STATUS_READY, false, true,
         {SHOOT, FOCUS, CONNECT, DISCONNECT, IDENTIFY, GROUP, ORIENT, PRESET, DETECT}},
        {"several, mirror up", multiple, GRIDCAMERA_STATUS_READY, true, false,
         {FOCUS, CONNECT, DISCONNECT, IDENTIFY, GROUP, ORIENT, DETECT}},
        {"all, whatever the status", all, GRIDCAMERA_STATUS_ABSENT, false, true,
         {SHOOT, FOCUS, CONNECT, DISCONNECT, IDENTIFY, GROUP, ORIENT, PRESET, DETECT}},
    };
    for (const camera_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Presets are emptied for every case; the test relies on presets_find returning a Studio
        // preset even from the emptied database, which is how a case gets its preset.
        remove_every_preset();
        if (c.presets)
        {
            ASSERT_NE(presets_find(string_make("Studio")), nullptr);
        }
        // The guard lasts for one case, and the status and mirror lock-up written below apply to
        // camera 1 only within it.
        CameraRecordGuard guard(cameras[1]);
        cameras[1]->status = c.status;
        cameras[1]->mirrorlockup_enabled = c.mirror_lockup;
        c.select();
        CameraMenu menu(actions.get(), window);
        // ExecMenu shows the menu through exec and reports whether it appeared and which entries
        // were enabled, in order.
        const MenuShown shown = display_test::ExecMenu(menu);
        ASSERT_TRUE(shown.shown);
        EXPECT_EQ(shown.enabled, c.offered);
    }
}

TEST_F(MenuTest, CameraMenuRecomputesOnlyWhatChanged)
{
    // One menu is kept across all the selections below, so each opening tests what it recomputes
    // from the previous one.
    CameraMenu menu(actions.get(), window);
    // Before any selection: only detection.
    EXPECT_EQ(display_test::EnabledEntries(menu), Texts{DETECT});

    CameraRecordGuard first(cameras[0]);
    cameras[0]->mirrorlockup_enabled = true;
    actions->selectCamera(cameras[0]);
    MenuShown shown = display_test::ExecMenu(menu);
    EXPECT_EQ(shown.enabled, (Texts{FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, DETECT}));

    // Another ready camera without its mirror up can shoot at once.
    actions->selectCamera(cameras[2]);
    shown = display_test::ExecMenu(menu);
    EXPECT_EQ(shown.enabled, (Texts{SHOOT, FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, DETECT}));

    // Opened again without a change: the enabling is not written again (an
    // entry changed behind the menu's back stays so) and the presets
    // submenu is not rebuilt.
    menu.entry(CameraMenu::Identify)->setEnabled(false);
    // The QAction pointers are kept, so that equal lists below show the submenu was not rebuilt.
    const QList<QAction*> presets = menu.presetsMenu()->actions();
    shown = display_test::ExecMenu(menu);
    EXPECT_EQ(shown.enabled, (Texts{SHOOT, FOCUS, DISCONNECT, RENAME, GROUP, ORIENT, DETECT}));
    EXPECT_EQ(menu.presetsMenu()->actions(), presets);

    // A preset appearing is enough to offer Apply Preset.
    ASSERT_NE(presets_find(string_make("Studio")), nullptr);
    shown = display_test::ExecMenu(menu);
    EXPECT_EQ(shown.enabled, (Texts{SHOOT, FOCUS, DISCONNECT, IDENTIFY, RENAME, GROUP, ORIENT, PRESET, DETECT}));

    // No camera any more: everything but detection goes.
    actions->selectCamera(nullptr);
    shown = display_test::ExecMenu(menu);
    EXPECT_EQ(shown.enabled, Texts{DETECT});
}

TEST_F(MenuTest, PresetsSubmenuIsSortedByCharacterCodeAndRebuiltOnlyWhenTheDatabaseChanges)
{
    actions->selectCamera(cameras[0]);
    CameraMenu menu(actions.get(), window);
    // An empty database: Apply Preset stays off.
    MenuShown shown = display_test::ExecMenu(menu);
    // Shown with an empty database, the submenu has no actions.
    EXPECT_TRUE(menu.presetsMenu()->actions().isEmpty());
    EXPECT_FALSE(menu.entry(CameraMenu::ApplyPreset)->isEnabled());

    // These lookups give the database three presets: Beta, alpha and R&D. Beta gets an aperture
    // and an ISO, so applying it can be seen on the camera.
    camerapreset_t* beta = presets_find(string_make("Beta"));
    camerapreset_t* alpha = presets_find(string_make("alpha"));
    ASSERT_NE(presets_find(string_make("R&D")), nullptr);
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(alpha, nullptr);
    stringbuffer_set(beta->aperture, string_make("5.5"));
    stringbuffer_set(beta->iso, string_make("400"));
    Texts listed;
    // The callback runs while the menu is open, reading the submenu that this showing built.
    shown = display_test::ExecMenu(menu, [&] {
        for (QAction* action : menu.presetsMenu()->actions())
            listed.push_back(action->text().toStdString());
    });
    // Capitals sort before small letters; a '&' is shown, not a shortcut.
    EXPECT_EQ(listed, (Texts{"Beta", "R&&D", "alpha"}));
    ASSERT_EQ(menu.presetsMenu()->actions().size(), 3);
    // Each entry carries its preset's pointer as data; the first, Beta, is the one triggered
    // below.
    EXPECT_EQ(menu.presetsMenu()->actions()[0]->data().value<camerapreset_t*>(), beta);
    EXPECT_TRUE(menu.entry(CameraMenu::ApplyPreset)->isEnabled());

    // The same version: the same entries.
    const QList<QAction*> entries = menu.presetsMenu()->actions();
    // With the database unchanged, updateForSelection keeps the very same QAction objects.
    menu.updateForSelection();
    EXPECT_EQ(menu.presetsMenu()->actions(), entries);

    // Applying one sets its values on the selected camera.
    menu.presetsMenu()->actions()[0]->trigger();
    // The values reach the camera asynchronously, so the program is ticked until both properties
    // read back as set.
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        const gridproperty_t* p = cameras[0]->properties.properties;
        return std::string(p[GRIDPROPERTY_APERTURE].value.str, p[GRIDPROPERTY_APERTURE].value.length) == "5.5" &&
               std::string(p[GRIDPROPERTY_ISO].value.str, p[GRIDPROPERTY_ISO].value.length) == "400";
    }));

    // A preset removed while its entry is still listed (the submenu is
    // rebuilt when the menu next shows) does nothing.
    QAction* stale = menu.presetsMenu()->actions()[0];
    // Beta is removed while its entry is still listed; triggering that entry must send no
    // SetProperty request.
    presets_remove(beta);
    display_test::Requests requests;
    stale->trigger();
    ASSERT_TRUE(requests.Settle());
    EXPECT_EQ(requests.Sent(CameraRequest::SetProperty), 0);
    // Shown again, it is rebuilt from the database.
    menu.updateForSelection();
    // The rebuilt submenu has the two remaining presets, with R&D first.
    EXPECT_EQ(menu.presetsMenu()->actions().size(), 2);
    EXPECT_EQ(menu.presetsMenu()->actions()[0]->text(), QStringLiteral("R&&D"));
}

TEST_F(MenuTest, OrientationSubmenuSetsTheSelectedCamerasOrientation)
{
    CameraMenu menu(actions.get(), window);
    // Four entries in a fixed order, each carrying its orientation value as data.
    const QList<QAction*> entries = menu.orientationMenu()->actions();
    ASSERT_EQ(entries.size(), 4);
    struct orientation_case_t
    {
        const char* text;
        imageorientation_t value;
    };
    const orientation_case_t expected[] = {{"None", IMAGEORIENTATION_NONE},
                                           {"Rotate90", IMAGEORIENTATION_ROTATE90},
                                           {"Rotate180", IMAGEORIENTATION_ROTATE180},
                                           {"Rotate270", IMAGEORIENTATION_ROTATE270}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(entries[i]->text().toStdString(), expected[i].text);
        EXPECT_EQ(entries[i]->data().value<imageorientation_t>(), expected[i].value);
    }
    // Pins the numeric value of Rotate90 in the enum.
    EXPECT_EQ(static_cast<int>(expected[1].value), 3);

    // Cameras 0 and 2 are selected through their model rows; Rotate90 is then applied to both, and
    // camera 1 is left alone.
    actions->selectCameraList(Rows(app->cameraModel, std::vector<gridcamera_t*>{cameras[0], cameras[2]}));
    entries[1]->trigger();
    EXPECT_EQ(cameras[0]->orientation, IMAGEORIENTATION_ROTATE90);
    EXPECT_EQ(cameras[2]->orientation, IMAGEORIENTATION_ROTATE90);
    EXPECT_EQ(cameras[1]->orientation, IMAGEORIENTATION_NONE) << "not selected";

    // An entry whose data cannot be read applies None.
    entries[3]->setData(QStringLiteral("sideways"));
    // The entry's data is now a string that cannot be read as an orientation.
    entries[3]->trigger();
    EXPECT_EQ(cameras[0]->orientation, IMAGEORIENTATION_NONE);
    EXPECT_EQ(cameras[2]->orientation, IMAGEORIENTATION_NONE);
}

TEST_F(MenuTest, NodeMenuOffersWhatTheNodeAllows)
{
    // Node 0 is the local node; the other node is found by its address and marked remote here.
    gridnode_t* local = grid_get_node(0);
    ASSERT_NE(local, nullptr);
    ASSERT_FALSE(local->is_remote);
    gridnode_t* remote = grid_find_node(string_make("192.0.2.7")); // a node is keyed by its address
    ASSERT_NE(remote, nullptr);
    remote->is_remote = true;

    // One menu serves all the cases, so each case also tests the change from the previous node.
    NodeMenu menu(actions.get(), window);
    struct node_case_t
    {
        const char* name;
        gridnode_t* node;
        Texts offered;
    };
    // The local node offers renaming and adding; a remote node also offers Reconnect and Remove
    // Node.
    const node_case_t cases[] = {
        {"no node: only adding one", nullptr, {"Add Node ..."}},
        {"the local node", local, {"Rename", "Add Node ..."}},
        {"a remote node", remote, {"Rename", "Reconnect", "Add Node ...", "Remove Node"}},
        {"the local node again", local, {"Rename", "Add Node ..."}},
        {"none again", nullptr, {"Add Node ..."}},
    };
    for (const node_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        actions->selectNode(c.node);
        const MenuShown shown = display_test::ExecMenu(menu);
        ASSERT_TRUE(shown.shown);
        EXPECT_EQ(shown.enabled, c.offered);
    }
    // The same node again leaves the entries as they were.
    actions->selectNode(remote);
    display_test::ExecMenu(menu);
    // The menu was already computed for this node; clearing is_remote and showing the menu again
    // keeps the remote entries, because the node itself did not change.
    remote->is_remote = false;
    EXPECT_EQ(display_test::ExecMenu(menu).enabled, (Texts{"Rename", "Reconnect", "Add Node ...", "Remove Node"}));
}

TEST_F(MenuTest, PhotoMenuEnablesItsEntriesByKindLocationAndFlags)
{
    struct photo_case_t
    {
        const char* name;
        int location;
        bool local, image;
        bool several;
        Texts offered; // besides the four for every photo
    };
    // Single orphaned or deleted photos offer only the four. Download needs a photo not on this
    // computer or a multiple selection; View needs a local picture; Open in editor needs a local
    // photo; Reshoot needs a picture; Hide is missing for a hidden photo; Rename is only for a
    // single photo.
    const photo_case_t cases[] = {
        {"orphaned", GRIDPHOTO_LOCATION_ORPHANED, true, true, false, {}},
        {"deleted", GRIDPHOTO_LOCATION_DELETED, true, true, false, {}},
        {"hidden local picture", GRIDPHOTO_LOCATION_HIDDEN, true, true, false,
         {"Reshoot with same name", "View", "Rename", "Recompute name", "Delete", "Open in editor"}},
        {"hidden, on another computer", GRIDPHOTO_LOCATION_HIDDEN, false, true, false,
         {"Download", "Reshoot with same name", "Rename", "Recompute name", "Delete"}},
        {"on the camera", GRIDPHOTO_LOCATION_CAMERA, false, true, false,
         {"Download", "Reshoot with same name", "Rename", "Recompute name", "Hide", "Delete"}},
        {"a movie on the camera: no reshoot", GRIDPHOTO_LOCATION_CAMERA, false, false, false,
         {"Download", "Rename", "Recompute name", "Hide", "Delete"}},
        {"a picture on this computer", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true, false,
         {"Reshoot with same name", "View", "Rename", "Recompute name", "Scan for barcode", "Hide", "Delete",
          "Open in editor"}},
        {"a movie on this computer", GRIDPHOTO_LOCATION_LOCAL_DISK, true, false, false,
         {"Rename", "Recompute name", "Hide", "Delete", "Open in editor"}},
        {"on another computer's disk", GRIDPHOTO_LOCATION_LOCAL_DISK, false, true, false,
         {"Download", "Reshoot with same name", "Rename", "Recompute name", "Hide", "Delete"}},
        {"two photos, wherever they are", GRIDPHOTO_LOCATION_DELETED, false, false, true,
         {"Download", "Reshoot with same name", "Recompute name", "Scan for barcode", "Hide", "Delete"}},
        {"two local pictures", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true, true,
         {"Download", "Reshoot with same name", "Recompute name", "Scan for barcode", "Hide", "Delete"}},
    };
    // Gives each photo made in this test a name of its own.
    int made = 0;
    for (const photo_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh menu for each case, so no earlier enabling carries over.
        PhotoMenu menu(actions.get(), window);
        gridphoto_t* photo = display_test::MakePhoto("menu-photo-" + std::to_string(made++), c.location, c.local, c.image);
        ASSERT_NE(photo, nullptr);
        if (c.several)
        {
            // The second photo is a local picture on the camera, so a pair's entries can be
            // compared with the single cases above.
            gridphoto_t* other = display_test::MakePhoto("menu-photo-" + std::to_string(made++),
                                                         GRIDPHOTO_LOCATION_CAMERA, true, true);
            actions->selectPhotoList(Rows(app->photoModel, std::vector<gridphoto_t*>{photo, other}));
            // Confirms that the rows gave a multiple selection, which is what the expected entries
            // assume.
            ASSERT_EQ(actions->photoSelection().type, GRIDSELECTION_MULTIPLE);
        }
        else
            actions->selectPhoto(photo);
        const MenuShown shown = display_test::ExecMenu(menu);
        ASSERT_TRUE(shown.shown);
        EXPECT_EQ(shown.enabled, with_every_photo(c.offered));
    }

    // Nothing selected: only the four; and after a photo, back to them.
    PhotoMenu menu(actions.get(), window);
    actions->selectPhoto(nullptr);
    EXPECT_EQ(display_test::ExecMenu(menu).enabled, EVERY_PHOTO);
    actions->selectPhoto(display_test::MakePhoto("menu-photo-last", GRIDPHOTO_LOCATION_CAMERA, false, true));
    // A photo on the camera and not on this computer: the four plus the six listed in the
    // on-the-camera case.
    EXPECT_EQ(display_test::ExecMenu(menu).enabled.size(), EVERY_PHOTO.size() + 6);
    actions->selectPhoto(nullptr);
    EXPECT_EQ(display_test::ExecMenu(menu).enabled, EVERY_PHOTO);
}

// A table over one of the application's models, the menu wired to it as a
// view wires its context menu.
struct TableMenu
{
    QTableView view;
    QMenu* menu = nullptr;
};

// Returns a maker for one menu type; the menu it makes is connected to the view's
// customContextMenuRequested signal through popupFromTable, the way a view's right click reaches
// it.
template <typename Menu>
std::function<QMenu*(TableMenu&)> Wire(Actions* actions)
{
    return [actions](TableMenu& table) {
        Menu* menu = new Menu(actions, &table.view);
        QObject::connect(&table.view, &QWidget::customContextMenuRequested, menu, &Menu::popupFromTable);
        return menu;
    };
}

TEST_F(MenuTest, MenusFollowARealTableSelection)
{
    // Three photos; only the two local pictures are selected in the photos case.
    gridphoto_t* photos[3] = {
        display_test::MakePhoto("table-photo-0", GRIDPHOTO_LOCATION_CAMERA, false, true),
        display_test::MakePhoto("table-photo-1", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true),
        display_test::MakePhoto("table-photo-2", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true),
    };
    struct table_case_t
    {
        const char* name;
        QAbstractItemModel* model;
        std::vector<int> rows;
        std::function<QMenu*(TableMenu&)> wire;
        std::function<void()> check;
    };
    // Each case checks the selection that Actions holds after a right click on a real table.
    const table_case_t cases[] = {
        {"cameras, two rows", app->cameraModel, {0, 2},
         Wire<CameraMenu>(actions.get()),
         [&] {
             const gridcameraselection_t& selection = actions->cameraSelection();
             EXPECT_EQ(selection.type, GRIDSELECTION_MULTIPLE);
             ASSERT_EQ(selection.cameras.count, 2u);
             EXPECT_EQ(selection.cameras.data[0], grid_get_camera(0));
             EXPECT_EQ(selection.cameras.data[1], grid_get_camera(2));
         }},
        {"cameras, one row", app->cameraModel, {3},
         Wire<CameraMenu>(actions.get()),
         [&] {
             EXPECT_EQ(actions->cameraSelection().type, GRIDSELECTION_SINGLE);
             EXPECT_EQ(actions->camera(), grid_get_camera(3));
         }},
        {"nodes", app->nodeModel, {0},
         Wire<NodeMenu>(actions.get()),
         [&] { EXPECT_EQ(actions->node(), grid_get_node(0)); }},
        {"photos", app->photoModel, {},
         Wire<PhotoMenu>(actions.get()),
         [&] {
             const gridphotoselection_t& selection = actions->photoSelection();
             EXPECT_EQ(selection.type, GRIDSELECTION_MULTIPLE);
             ASSERT_EQ(selection.photos.count, 2u);
             EXPECT_EQ(selection.photos.data[0], photos[1]);
             EXPECT_EQ(selection.photos.data[1], photos[2]);
         }},
    };
    for (const table_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        TableMenu table;
        table.view.setModel(c.model);
        table.view.setSelectionBehavior(QAbstractItemView::SelectRows);
        table.view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        table.view.setContextMenuPolicy(Qt::CustomContextMenu);
        table.view.resize(600, 300);
        table.view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view));
        table.menu = c.wire(table);
        // The photos case lists no rows; its rows are found by record, because the test does not
        // fix where the model places those photos.
        std::vector<int> rows = c.rows;
        if (rows.empty())
            for (const QModelIndex& index : Rows(c.model, std::vector<gridphoto_t*>{photos[1], photos[2]}))
                rows.push_back(index.row());
        for (int row : rows)
            table.view.selectionModel()->select(c.model->index(row, 1),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A right click in the view: Qt asks for the menu at the click, in
        // the viewport's coordinates.
        const QPoint at(20, 10);
        // The event is sent to the viewport, with its position in viewport coordinates, as a real
        // right click would be.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table.view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.view.viewport(), &event);
        EXPECT_TRUE(table.menu->isVisible());
        // The menu opens at the click, within one pixel of its global point.
        EXPECT_LE((table.menu->pos() - table.view.viewport()->mapToGlobal(at)).manhattanLength(), 1);
        c.check();
        // Closed before the table goes out of scope at the end of the case.
        table.menu->close();
    }

    // Not sent by a view: nothing.
    CameraMenu menu(actions.get(), window);
    actions->selectCamera(cameras[1]);
    // Called directly rather than from a view's signal: the menu stays hidden and the selection
    // keeps camera 1.
    menu.popupFromTable(QPoint(5, 5));
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(actions->camera(), cameras[1]);
}

TEST_F(MenuTest, MenusFollowASelectionModelAndDirectCalls)
{
    QTableView view;
    view.setModel(app->cameraModel);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    CameraMenu menu(actions.get(), &view);
    // qOverload picks the setCamera that takes the selected and deselected selections.
    QObject::connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, &menu,
                     qOverload<const QItemSelection&, const QItemSelection&>(&CameraMenu::setCamera));
    // Each change hands over the whole selection, not only what was added.
    view.selectionModel()->select(app->cameraModel->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A single row gives a single selection of that row's camera.
    EXPECT_EQ(actions->camera(), grid_get_camera(1));
    view.selectionModel()->select(app->cameraModel->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(actions->cameraSelection().type, GRIDSELECTION_MULTIPLE);
    EXPECT_EQ(actions->cameraSelection().cameras.count, 2u);
    EXPECT_TRUE(menu.entry(CameraMenu::Connect)->isEnabled()) << "the entries follow at once";

    // Called directly: the rows of the selection given, each once.
    QItemSelection cells(app->cameraModel->index(2, 0), app->cameraModel->index(2, 5));
    menu.setCamera(cells, QItemSelection());
    EXPECT_EQ(actions->cameraSelection().type, GRIDSELECTION_SINGLE);
    EXPECT_EQ(actions->camera(), grid_get_camera(2));
    // The overload that takes a camera pointer selects that camera.
    menu.setCamera(cameras[0]);
    EXPECT_EQ(actions->camera(), cameras[0]);

    // The photo and node menus' direct calls alike.
    PhotoMenu photos(actions.get(), &view);
    gridphoto_t* photo = display_test::MakePhoto("direct-photo", GRIDPHOTO_LOCATION_CAMERA, false, true);
    photos.setPhoto(photo);
    EXPECT_EQ(actions->photo(), photo);
    EXPECT_TRUE(photos.entry(PhotoMenu::Download)->isEnabled());
    NodeMenu nodes(actions.get(), &view);
    nodes.setNode(grid_get_node(0));
    EXPECT_EQ(actions->node(), grid_get_node(0));
    EXPECT_TRUE(nodes.entry(NodeMenu::Rename)->isEnabled());
}

TEST_F(MenuTest, PopupForOneItemSelectsItAndShowsThere)
{
    CameraMenu cameraMenu(actions.get(), window);
    // popupForCamera selects the camera and opens the menu at exactly the point given.
    cameraMenu.popupForCamera(cameras[2], QPoint(150, 120));
    EXPECT_TRUE(cameraMenu.isVisible());
    EXPECT_EQ(cameraMenu.pos(), QPoint(150, 120));
    EXPECT_EQ(actions->camera(), cameras[2]);
    EXPECT_TRUE(cameraMenu.entry(CameraMenu::Shoot)->isEnabled());
    cameraMenu.close();

    PhotoMenu photoMenu(actions.get(), window);
    gridphoto_t* photo = display_test::MakePhoto("popup-photo", GRIDPHOTO_LOCATION_LOCAL_DISK, true, true);
    photoMenu.popupForPhoto(photo, QPoint(160, 130));
    EXPECT_TRUE(photoMenu.isVisible());
    EXPECT_EQ(actions->photo(), photo);
    EXPECT_TRUE(photoMenu.entry(PhotoMenu::View)->isEnabled());
    photoMenu.close();

    NodeMenu nodeMenu(actions.get(), window);
    nodeMenu.popupForNode(grid_get_node(0), QPoint(170, 140));
    EXPECT_TRUE(nodeMenu.isVisible());
    EXPECT_EQ(actions->node(), grid_get_node(0));
    nodeMenu.close();
}

TEST_F(MenuTest, EntriesTriggerTheirCommands)
{
    // One entry of each menu, through the menu as the user picks it: the
    // request reaches the camera, or the command object acts.
    actions->selectCamera(cameras[3]);
    CameraMenu menu(actions.get(), window);
    display_test::Requests requests;
    QAction* chosen = nullptr;
    // Identify is picked by making it the active entry and pressing Return while exec runs; chosen
    // is set only if the callback ran, so the assertion checks that the menu really showed.
    display_test::ExecMenu(menu, [&] {
        menu.setActiveAction(menu.entry(CameraMenu::Identify));
        QTest::keyClick(&menu, Qt::Key_Return);
        chosen = menu.entry(CameraMenu::Identify);
    });
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(requests.Settle());
    // Identify results in exactly one TakePhoto request to the camera.
    EXPECT_EQ(requests.Sent(CameraRequest::TakePhoto), 1) << "Identify takes one photo; sent: " << requests.Summary();
}
} // namespace
