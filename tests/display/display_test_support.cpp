/*
 * Starts the program's session and waits for its simulated cameras, finds cameras in the grid by
 * name, and puts the camera-controls panel in a dock of the main window. It also counts the
 * requests that reach the camera processor against a baseline taken at construction, shows a menu
 * modally while a timer reads and closes it, and saves and restores a camera record's fields.
 * PanelTest::Open calls Start, then waits until the camera list holds four entries, so Choose and
 * ListedCameras expect an opened panel. Requests::Settle sends a clock query as a fence, and Sent
 * subtracts those fences so a test counts only its own requests.
 */
#include "display_test_support.h"

#include "gui/gui_session.h"
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#pragma pop_macro("slots")
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QComboBox>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace orvo;

namespace display_test
{
Lumivane* Start(bool connect, bool own)
{
    lumivane_gui::SessionSettings settings;
    settings.own = own;
    // StartSession may return null; that is passed straight on, and only the wait for the cameras
    // below adds a test failure of its own.
    Lumivane* app = lumivane_gui::StartSession(settings);
    if (!app)
        return nullptr;
    // With connect set, the wait also covers the cameras connecting; on timeout the started
    // program is not returned and the caller gets null.
    if (!lumivane_gui::WaitForCameras(connect))
    {
        ADD_FAILURE() << "the simulated cameras did not come" << (connect ? " and connect" : "");
        return nullptr;
    }
    return app;
}

gridcamera_t* Camera(const char* name)
{
    for (u64 i = 0; i < grid_num_cameras(); ++i)
    {
        gridcamera_t* camera = grid_get_camera(i);
        // The stored name's length is compared first, so memcmp never reads past either string,
        // and a prefix such as "TEST" does not match "TEST 2". The first match in grid order is
        // returned.
        if (camera && camera->name.length == std::strlen(name) &&
            std::memcmp(camera->name.str, name, camera->name.length) == 0)
            return camera;
    }
    return nullptr;
}

void PanelTest::SetUp()
{
}

void PanelTest::TearDown()
{
    // setWidget made the panel a child of the dock, so deleting the dock deletes the panel too;
    // the pointers are cleared so no later code reaches dead widgets.
    delete dock;
    dock = nullptr;
    panel = nullptr;
    ui = nullptr;
}

bool PanelTest::Open(bool connect)
{
    // The cameras' settings, the selection and the panel's options are the
    // program's: each case starts from their first state.
    app = Start(connect, true);
    if (!app || !app->mainWindow)
        return false;
    QMainWindow* window = app->mainWindow;
    // The dock is parented to the main window; TearDown deletes it between cases.
    dock = new QDockWidget(QStringLiteral("Camera Controls"), window);
    dock->setObjectName(QStringLiteral("testCameraControlsDock"));
    // The panel starts as a child of the window, and setWidget below moves it into the dock.
    panel = new CameraControls(window);
    dock->setWidget(panel);
    window->addDockWidget(Qt::LeftDockWidgetArea, dock);
    // The form is the panel's generated UI; every control the tests touch is reached through it.
    ui = panel->form();
    window->resize(1100, 820);
    // Shown, not activated: tests run side by side on one display, where
    // activation is a race between them; nothing here needs the keyboard.
    window->show();
    window->raise();
    // A window that is not exposed within 5000 ms fails the case here, not in the first check that
    // needs it on screen.
    if (!QTest::qWaitForWindowExposed(window, 5000))
    {
        ADD_FAILURE() << "the window was not shown";
        return false;
    }
    // Four is the number of simulated cameras; the list fills from the grid over ticks, so it is
    // polled rather than read once.
    if (!lumivane_gui::TickUntil([this] { return ui->comboCameraList->count() == 4; }))
    {
        ADD_FAILURE() << "the camera list holds " << ui->comboCameraList->count() << " cameras";
        return false;
    }
    return true;
}

void PanelTest::Choose(const char* name)
{
    const int row = ui->comboCameraList->findText(QString::fromUtf8(name));
    // findText needs the exact display text and gives -1 for no match. As an ASSERT inside a void
    // helper, a failure returns from Choose only and the calling test goes on.
    ASSERT_GE(row, 0) << name << " is not in the list";
    // setCurrentIndex emits currentIndexChanged; the panel's reaction to that signal is what the
    // tests then observe.
    ui->comboCameraList->setCurrentIndex(row);
}

std::vector<std::string> PanelTest::ListedCameras() const
{
    std::vector<std::string> names;
    for (int i = 0; i < ui->comboCameraList->count(); ++i)
        names.push_back(ui->comboCameraList->itemText(i).toStdString());
    return names;
}

Requests::Requests()
{
    // Baselines are kept for every type from 0 through CAMERAREQUEST_COUNT inclusive,
    // CAMERAREQUEST_COUNT + 1 entries, so Sent's fallback slot always exists.
    for (int type = 0; type <= CAMERAREQUEST_COUNT; ++type)
        m_before.push_back(CameraProcessor::GetRequestCount(type));
}

int Requests::Sent(int type) const
{
    // A type outside the range is read from the last slot, index CAMERAREQUEST_COUNT, rather than
    // from past the vector.
    if (type < 0 || type > CAMERAREQUEST_COUNT)
        type = CAMERAREQUEST_COUNT;
    // Each Settle adds one clock query, and these are taken off the QueryTime count. Example:
    // baseline 3, two Settle calls, counter now 6, so Sent(QueryTime) is 6 - 3 - 2 = 1.
    const int fences = type == CameraRequest::QueryTime ? m_fences : 0;
    return CameraProcessor::GetRequestCount(type) - m_before[static_cast<size_t>(type)] - fences;
}

bool Requests::Settle()
{
    // The count is read before the query goes out, so the wait below ends only once this query, or
    // a later one, has arrived.
    const int arrived = CameraProcessor::GetRequestCount(CameraRequest::QueryTime);
    grid_check_clocks();
    // The fence is counted before the wait, so Sent stays right even when the wait times out.
    ++m_fences;
    return lumivane_gui::TickUntil(
        [arrived] { return CameraProcessor::GetRequestCount(CameraRequest::QueryTime) > arrived; });
}

std::string Requests::Summary() const
{
    std::string text;
    for (int type = 0; type <= CAMERAREQUEST_COUNT; ++type)
        if (const int count = Sent(type))
            text += std::string(CameraProcessor::GetRequestName(type)) + " x" + std::to_string(count) + " ";
    // An empty summary reads "nothing", so a failure message is never blank.
    return text.empty() ? "nothing" : text;
}

std::vector<std::string> EnabledEntries(const QMenu& menu)
{
    std::vector<std::string> texts;
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->isEnabled())
            texts.push_back(action->text().toStdString());
    return texts;
}

MenuShown ExecMenu(QMenu& menu, const std::function<void()>& while_open)
{
    MenuShown shown;
    // The timer runs inside exec's own event loop, which is the loop that turns while the modal
    // menu is open.
    QTimer timer;
    int waited = 0;
    const int period = 10;
    // Each tick adds one period. Once the menu is visible it is read, while_open runs and the menu
    // is closed, which ends exec. Until then, ticks return early until 20000 ms have passed (2000
    // ticks of 10 ms), and then the menu is closed with shown still false.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        waited += period;
        if (menu.isVisible())
        {
            shown.shown = true;
            shown.enabled = EnabledEntries(menu);
            if (while_open)
                while_open();
        }
        else if (waited < 20000) // a loaded machine's X server can take seconds to map it
            return;
        timer.stop();
        menu.close();
    });
    timer.start(period);
    // exec blocks until the timer closes the menu; a fixed position makes each case open it in the
    // same place.
    menu.exec(QPoint(200, 200));
    // exec can return without the timer having closed the menu; stopping the timer here covers
    // that path.
    timer.stop();
    return shown;
}

namespace
{
// Both ways between a record and the copy of its fields.
template <typename From, typename To>
void copy_fields(const From& from, To& to)
{
    // One template serves both directions: record to saved_t in the guard's constructor and
    // saved_t back to the record in its destructor. A field added to saved_t must be copied here
    // too.
    to.status = from.status;
    to.mirrorlockup_enabled = from.mirrorlockup_enabled;
    to.autofocus_supported = from.autofocus_supported;
    to.video_supported = from.video_supported;
    to.video_enabled = from.video_enabled;
    to.bulb_enabled = from.bulb_enabled;
    to.powersource = from.powersource;
    to.battery_level = from.battery_level;
    to.liveview_supported = from.liveview_supported;
    to.liveview_zoom_supported = from.liveview_zoom_supported;
    to.liveview_dof_supported = from.liveview_dof_supported;
    to.liveview_enabled = from.liveview_enabled;
    to.liveview_zoom_enabled = from.liveview_zoom_enabled;
    to.liveview_dof_enabled = from.liveview_dof_enabled;
    to.liveview_fps = from.liveview_fps;
    to.liveview_video_fps = from.liveview_video_fps;
    to.liveview_version = from.liveview_version;
}
} // namespace

CameraRecordGuard::CameraRecordGuard(gridcamera_t* camera) : m_camera(camera), m_saved(), m_connected(0)
{
    // A null camera leaves the guard inert: nothing is saved and the destructor restores nothing.
    if (!camera)
        return;
    copy_fields(*camera, m_saved);
    // The power text is copied out, because tests overwrite the record's buffer in place with
    // stringbuffer_set or recompute it.
    m_power.assign(camera->power_description.str, camera->power_description.length);
    // The grid-wide count of connected cameras is saved too, since a test may set it directly.
    m_connected = grid.num_connected_cameras;
}

CameraRecordGuard::~CameraRecordGuard()
{
    if (!m_camera)
        return;
    copy_fields(m_saved, *m_camera);
    stringbuffer_set(m_camera->power_description, string_make(m_power.data(), m_power.size()));
    grid.num_connected_cameras = m_connected;
}

gridphoto_t* MakePhoto(const std::string& key, int location, bool local, bool image)
{
    // A key the grid gives no record for is reported as a failure and null is returned.
    gridphoto_t* photo = grid_find_photo(string_make(key.data(), key.size()));
    if (!photo)
    {
        ADD_FAILURE() << "cannot make the photo " << key;
        return nullptr;
    }
    // The location and is_local decide whether NewestPhoto and ViewTest::NewestPhoto count this
    // photo: both need is_local and the local-disk location.
    photo->location = static_cast<gridphoto_location_t>(location);
    photo->is_local = local;
    photo->is_image = image;
    return photo;
}
} // namespace display_test
