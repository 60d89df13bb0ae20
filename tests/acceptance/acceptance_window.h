// What both acceptance runs share: the program's window and the widgets an
// operator works with (the camera-controls panel, the filename dock, the
// tabs, the display tab, the tile strip), and the checks made through them:
// photos saved and listed, each camera's photo in its display cell and in
// its tile (read back from the views' pixels), screenshots.
#pragma once

#include "acceptance_program.h"

#include <functional>
#include <string>

class QAction;
class QWidget;
class QGLWidget;
class Ui_CameraControls;

namespace orvo
{
class CameraControls;
class CameraDBWidget;
class DisplayWidget;
class FilenameOptions;
class MainWindow;
class OISWidget;
class PhotoDBWidget;
class PhotoList;
struct gridcamera_t;
struct gridphoto_t;
} // namespace orvo

namespace acceptance
{
enum Tab
{
    TAB_DISPLAY = 0,
    TAB_PHOTOS = 1,
    TAB_CAMERAS = 2,
    TAB_NETWORK = 3,
    TAB_OIS = 4
};

// The colour of a camera's photos.
using CameraColour = std::function<Rgb(const orvo::gridcamera_t* camera)>;

class Shoot : public ::testing::Test
{
protected:
    Program program;
    orvo::MainWindow* window = nullptr;
    Ui_CameraControls* panel = nullptr;
    orvo::CameraDBWidget* cameraTable = nullptr;
    orvo::PhotoDBWidget* photoTable = nullptr;
    orvo::PhotoList* recentPhotos = nullptr;
    orvo::OISWidget* tiles = nullptr;
    orvo::DisplayWidget* display = nullptr;
    orvo::FilenameOptions* filename = nullptr;
    int first_sequence = 0; // the filename dock's numbers before the first shot
    int batch = 0;

    // The window and its widgets, shown and active at 1280 x 960.
    void FindTheWindow();
    // The central tab, chosen with a click on its tab.
    void ShowTab(int tab);
    // The dock shown through its entry in the Display menu (left alone when
    // already shown); false when it did not show.
    bool ShowDock(QAction* entry, const char* dock);
    // Moves the keyboard focus out of text fields, as a click on the
    // window's background does, so that typed letters reach the shortcuts.
    void LeaveTheFields();

    // The window (or one of its widgets), pictured as
    // <build>/screens/<name>.png; a view's frame buffer the same way.
    void Screenshot(const std::string& name, QWidget* widget = nullptr);
    void SaveView(QGLWidget* view, const std::string& name);

    static int ConnectedCameras();
    static int SavedPhotos();
    // The photo's row in the Photos tab, by its name; -1 when not listed.
    int PhotoRow(const orvo::gridphoto_t* photo) const;
    // The download folder holds shots x cameras files, each named
    // <tag>_<camera name>_<batch, 3 digits>_<sequence, 4 digits>.JPG: every
    // connected camera once in each shot's batch, the sequence numbers
    // rising shot after shot without gaps or repeats, each file holding the
    // bytes of its camera's photo.
    void ExpectNamedByTheExpression(const std::string& tag, int shots,
                                    const std::function<std::string(const orvo::gridcamera_t*)>& photo_of);
    // Every saved photo is in the Photos tab and in Recent Photos (which
    // holds `recent` of the newest at least).
    void ExpectListed(int recent);
    // Each camera's cell of the display shows its newest photo, in its
    // camera's colour at the cell's middle.
    void ExpectEachCellShowsItsPhoto(const CameraColour& colour);
    // The same for each camera's tile, scrolled into view in turn (tiles
    // out of view draw nothing).
    void ExpectEachTileShowsItsPhoto(const CameraColour& colour);
};
} // namespace acceptance
