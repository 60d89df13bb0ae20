/*
 * Drives the program's main window the way an operator would and checks what it shows.
 * FindTheWindow must run first: it looks up every tab and dock widget the other methods use.
 * ShowTab and ShowDock change the view through clicks and menus. The Expect methods read the grid
 * state (cameras and photos) and compare it with the download folder, the Photos tab, Recent
 * Photos and the pixels of the display and tile views. Each check polls with WaitFor because the
 * program updates its widgets asynchronously.
 */
#include "acceptance_window.h"

#include "app/display/display_cameracontrols.h"
#include "app/display/display_display.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_tile.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_tabs.h"
#include "app/mainwindow/mainwindow_window.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_filename.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_text.h"
#include "ui_display_tile.h"
#include "ui_display_tilestrip.h"
#include "ui_mainwindow_window.h"
#include "ui_tables_photolist.h"

#include <QDockWidget>
#include <QGLWidget>
#include <QListView>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <vector>

namespace acceptance
{
using namespace orvo;

namespace
{
// The photo model's column of names.
const int PHOTO_NAME_COLUMN = 1;

// Collects the cameras that are connected and belong to this computer, that is, the grid's node 0.
// The file-name check and the cell check both use this set.
std::vector<gridcamera_t*> ConnectedLocalCameras()
{
    std::vector<gridcamera_t*> cameras;
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        if (gridcamera_is_connected(camera) && camera->node == grid_get_node(0))
            cameras.push_back(camera);
    }
    return cameras;
}

std::string Name(const gridcamera_t* camera)
{
    // A null camera gives "(none)", so a failure message can still be printed when a wait fails
    // before any camera was recorded.
    return camera ? lumivane_test::Str(camera->name) : std::string("(none)");
}
} // namespace

// A failed ASSERT returns early and leaves the later pointers null. Callers wrap this in
// ASSERT_NO_FATAL_FAILURE so that no step runs with missing widgets.
void Shoot::FindTheWindow()
{
    window = program.window();
    ASSERT_NE(window, nullptr) << "the program made no main window";
    CameraControls* controls = window->findChild<CameraControls*>();
    ASSERT_NE(controls, nullptr);
    panel = controls->form();
    cameraTable = window->findChild<CameraDBWidget*>();
    photoTable = window->findChild<PhotoDBWidget*>();
    recentPhotos = window->findChild<PhotoList*>();
    tiles = window->findChild<OISWidget*>();
    display = window->findChild<DisplayWidget*>(QStringLiteral("displayWidget"));
    filename = window->findChild<FilenameOptions*>();
    ASSERT_TRUE(cameraTable && photoTable && recentPhotos && tiles && display && filename)
        << "a tab or dock of the window is missing";
    // The window gets a fixed size so that screenshots and cell positions are comparable between
    // runs.
    window->resize(1280, 960);
    ASSERT_TRUE(lumivane_gui::Activate(window));
}

void Shoot::ShowTab(int tab)
{
    QTabBar* bar = window->mainWidget()->tabs()->tabBar();
    // Clicking the centre of the tab's rectangle sends the change through the tab bar's own mouse
    // handling, as a user's click would.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
    EXPECT_TRUE(WaitFor([&] { return window->mainWidget()->tabs()->currentIndex() == tab; }, 5000))
        << "tab " << tab << " did not come up";
}

bool Shoot::ShowDock(QAction* entry, const char* name)
{
    // The dock is found by its object name. A name with no matching dock gives false without
    // touching the menu.
    QDockWidget* dock = window->findChild<QDockWidget*>(QLatin1String(name));
    if (!dock)
        return false;
    if (dock->isVisible())
        return true;
    if (!ChooseFromMenuBar(window, window->form()->menuDisplay, entry))
        return false;
    return WaitFor([dock] { return dock->isVisible(); }, 5000);
}

void Shoot::LeaveTheFields()
{
    lumivane_gui::Activate(window);
    // Focus on the central widget takes it away from any text field, so that later key presses
    // reach the window's shortcuts.
    window->centralWidget()->setFocus(Qt::MouseFocusReason);
}

void Shoot::Screenshot(const std::string& name, QWidget* widget)
{
    // An empty returned path counts as a failed save. The name goes into the message to identify
    // which picture failed.
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(widget ? widget : window, name).empty()) << name;
}

void Shoot::SaveView(QGLWidget* view, const std::string& name)
{
    if (!view)
        return;
    // The view is repainted before reading, so the frame buffer holds the current scene.
    view->updateGL();
    EXPECT_FALSE(lumivane_gui::SaveFrameBuffer(view, name).empty()) << name;
}

int Shoot::ConnectedCameras()
{
    int connected = 0;
    int present = 0;
    // The call fills both counts; only the connected count is used.
    grid_camera_stats(connected, present);
    return connected;
}

int Shoot::SavedPhotos()
{
    int saved = 0;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        // Only local photos stored on local disk count. ExpectListed filters photos the same way.
        if (photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            ++saved;
    }
    return saved;
}

int Shoot::PhotoRow(const gridphoto_t* photo) const
{
    if (!photo)
        return -1;
    // The name is built from its explicit length, not from a terminator.
    const QString name = QString::fromUtf8(photo->computed_name.str, static_cast<int>(photo->computed_name.length));
    const QSortFilterProxyModel* rows = photoTable->proxy();
    // The proxy is searched, so the row is a sorted, filtered row. A photo hidden by the filter
    // gives -1.
    for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->index(row, PHOTO_NAME_COLUMN).data().toString() == name)
            return row;
    return -1;
}

void Shoot::ExpectNamedByTheExpression(const std::string& tag, int shots,
                                       const std::function<std::string(const gridcamera_t*)>& photo_of)
{
    // Names hold a camera's name with its spaces as '_'.
    std::map<std::string, const gridcamera_t*> by_name;
    for (const gridcamera_t* camera : ConnectedLocalCameras())
    {
        std::string name = Name(camera);
        std::replace(name.begin(), name.end(), ' ', '_');
        by_name[name] = camera;
    }
    // Cameras whose names become equal after the replacement share one key, and the expected count
    // drops by one for each such pair.
    const int cameras = static_cast<int>(by_name.size());
    const std::map<std::string, std::string> files = FilesIn(program.Downloads());
    // For example, 3 shots with 4 cameras expect 12 files.
    EXPECT_EQ(files.size(), static_cast<size_t>(shots * cameras)) << "each photo once";
    // The tag is inserted into the pattern as it is. The two fixed-width number groups at the end
    // leave the rest to the camera name, so "Dune42_TEST_0_001_0005.JPG" gives "TEST_0", "001" and
    // "0005".
    const std::regex pattern("^" + tag + "_(.+)_([0-9]{3})_([0-9]{4})\\.JPG$");
    std::map<int, std::set<std::string>> batches;
    std::set<int> sequences;
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.first);
        std::smatch part;
        if (!std::regex_match(file.first, part, pattern))
        {
            ADD_FAILURE() << "not named by the expression";
            continue;
        }
        const auto camera = by_name.find(part[1].str());
        ASSERT_NE(camera, by_name.end()) << "no camera of that name";
        // A file's batch number minus the batch read before the first shot gives its shot index.
        // With a starting batch of 1, "003" is shot 2.
        const int shot = std::stoi(part[2].str()) - batch;
        const int sequence = std::stoi(part[3].str());
        EXPECT_TRUE(shot >= 0 && shot < shots) << "batch " << part[2].str();
        // Each shot owns a window of consecutive sequence numbers, one per camera. With
        // first_sequence 5 and 4 cameras, shot 2 must lie in [13, 17).
        EXPECT_GE(sequence, first_sequence + shot * cameras);
        EXPECT_LT(sequence, first_sequence + (shot + 1) * cameras);
        // The inserts into the per-batch set and the sequence set fail on a duplicate, which
        // catches repeats that the range checks alone would allow.
        EXPECT_TRUE(batches[shot].insert(part[1].str()).second) << "the camera's second photo in one batch";
        EXPECT_TRUE(sequences.insert(sequence).second) << "a sequence number twice";
        EXPECT_TRUE(ReadBytes(file.second) == photo_of(camera->second)) << "not the bytes of its camera's photo";
    }
}

void Shoot::ExpectListed(int recent)
{
    std::vector<const gridphoto_t*> saved;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        const gridphoto_t* photo = grid_get_photo(i);
        if (photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            saved.push_back(photo);
    }
    // Each saved photo gets its own 5-second wait to appear in the Photos tab.
    for (const gridphoto_t* photo : saved)
        EXPECT_TRUE(WaitFor([&] { return PhotoRow(photo) >= 0; }, 5000))
            << photo->computed_name.str << " is not in the Photos tab";

    const QSortFilterProxyModel* list = recentPhotos->proxy();
    // The list view shows a single model column, so names are compared in that column.
    const int column = recentPhotos->form()->list->modelColumn();
    int found = 0;
    for (const gridphoto_t* photo : saved)
    {
        const QString name = QString::fromUtf8(photo->computed_name.str, static_cast<int>(photo->computed_name.length));
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->index(row, column).data().toString() == name)
            {
                ++found;
                break;
            }
    }
    // Only min(recent, saved) photos are required, so a list that holds fewer than every saved
    // photo still passes.
    EXPECT_GE(found, std::min(recent, static_cast<int>(saved.size()))) << "photos in Recent Photos";
}

void Shoot::ExpectEachCellShowsItsPhoto(const CameraColour& colour)
{
    Display& shown = display->display();
    const std::vector<gridcamera_t*> cameras = ConnectedLocalCameras();
    const gridcamera_t* missing = nullptr;
    // The first wait checks only the display's record of which photo each cell shows. The pixel
    // check follows once that has settled.
    EXPECT_TRUE(WaitFor([&] {
        for (const gridcamera_t* camera : cameras)
            if (!CellShows(shown, camera, NewestSaved(camera)))
            {
                missing = camera;
                return false;
            }
        return true;
    })) << Name(missing) << "'s cell does not show its newest photo";
    // Once each photo has faded in, its colour fills the middle of its cell.
    std::string wrong;
    EXPECT_TRUE(WaitFor([&] {
        // Contents are updated before each grab, so every poll reads a freshly drawn frame.
        display->view()->updateContents();
        const QImage frame = display->view()->grabFrameBuffer();
        for (const gridcamera_t* camera : cameras)
        {
            // Only the pixel at the centre of the camera's cell is compared with the expected
            // colour, within ColourNear's tolerance.
            const ::testing::AssertionResult near = ColourNear(CellCentre(shown, frame, camera), colour(camera));
            if (!near)
            {
                wrong = Name(camera) + ": " + near.message();
                return false;
            }
        }
        return true;
    })) << wrong;
}

void Shoot::ExpectEachTileShowsItsPhoto(const CameraColour& colour)
{
    ShowTab(TAB_OIS);
    QScrollArea* scroll = tiles->form()->scroll_Cameras;
    // Every place, each tile built as the strip scrolls to it.
    for (const tileplace_t& place : tiles->places())
    {
        const gridcamera_t* camera = place.camera;
        // The same filter as ConnectedLocalCameras skips places of cameras that are unconnected or
        // on another computer.
        if (!gridcamera_is_connected(camera) || camera->node != grid_get_node(0))
            continue;
        SCOPED_TRACE(Name(camera));
        // The tile is built, then scrolled into view, because the strip builds and draws tiles
        // only where it scrolls.
        OISCameraWidget* tile = tiles->buildTile(camera);
        ASSERT_NE(tile, nullptr);
        scroll->ensureWidgetVisible(tile);
        const gridphoto_t* photo = NewestSaved(camera);
        ASSERT_TRUE(WaitFor([&] { return CellShows(tile->display(), camera, photo); })) << "the tile shows no photo";
        std::string wrong;
        EXPECT_TRUE(WaitFor([&] {
            tile->view()->updateContents();
            const ::testing::AssertionResult near =
                ColourNear(CellCentre(tile->display(), tile->view()->grabFrameBuffer(), camera), colour(camera));
            wrong = near ? std::string() : near.message();
            return static_cast<bool>(near);
        })) << wrong;
        // The tile's counter label must match the camera's own count of photos taken.
        const QString count = QString::number(camera->num_photos_taken);
        EXPECT_TRUE(WaitFor([&] { return tile->form()->label_NumPhotosTaken->text() == count; }, 5000))
            << tile->form()->label_NumPhotosTaken->text().toStdString();
    }
}
} // namespace acceptance
