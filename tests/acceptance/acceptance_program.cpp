/*
 * Builds and runs the application inside a sandbox and gives scenarios free functions that act on
 * its widgets through QTest. Run installs the main-window factory, initialises the app and hooks
 * tick timing around the scenario, which runs from inside the event loop. The loop ends when the
 * scenario finishes. Tick durations come from a start stamp set on tickBegin and a difference
 * taken on tickEnd, stored only while recording, and Figures turns them into summary numbers.
 */
#include "acceptance_program.h"

#include "app/app_log.h"
#include "app/display/display_display.h"
#include "app/mainwindow/mainwindow_create.h"
#include "app/mainwindow/mainwindow_window.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace acceptance
{
using namespace orvo;

namespace
{
double now_ms()
{
    // Only differences between two stamps are used, so the steady clock's epoch never matters.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

Program::Program() : m_sandbox(std::make_unique<lumivane_app_test::Sandbox>())
{
    // The sandbox chooses Qt's offscreen platform; this program draws on
    // the display it was given.
    unsetenv("QT_QPA_PLATFORM");
    // Nothing reaches a session bus of the machine (the screen saver's wake).
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // An error here is ignored rather than thrown; a missing folder shows up later as a failing
    // step.
    std::error_code ignored;
    std::filesystem::create_directories(Downloads(), ignored);
    std::filesystem::create_directories(Samples() + "/liveview", ignored);
    std::filesystem::create_directories(m_sandbox->DataFolder(), ignored);
}

Program::~Program()
{
    // The application is destroyed before the factory it was made with is cleared.
    m_app.reset();
    Lumivane::setMainWindowFactory(nullptr);
}

std::string Program::SettingsFile() const
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset, so the sandbox's own home/.config is used.
    const std::string folder = config && *config ? config : Root() + "/home/.config";
    return folder + "/Brisquel/Lumivane3.conf";
}

std::string Program::LogText() const
{
    // Flushing first puts everything logged so far into the file; with no app the file is read as
    // it stands, and a missing file reads as empty text.
    if (m_app && m_app->log)
        m_app->log->flush();
    return ReadBytes(DataFile("lumivane3_log.txt"));
}

bool Program::WriteOptions(const std::string& members)
{
    std::ofstream file(DataFile("lumivane3_options.json"), std::ios::binary);
    file << "{\n" << members << "\n}\n";
    // False when the file could not be opened or written, since a failed stream stays failed
    // through the flush.
    return static_cast<bool>(file.flush());
}

int Program::Run(const std::function<void()>& scenario)
{
    Lumivane::setMainWindowFactory(mainwindow_create);
    m_app = std::make_unique<Lumivane>(m_argc, m_argv);
    // Returns before any loop runs, so the scenario never runs.
    if (!m_app->initialise(m_argc, m_argv))
        return -1;
    Lumivane* app = m_app.get();
    // First on tickBegin, so the tick's own work falls inside.
    QObject::connect(app, &Application::tickBegin, app, [this] {
        // Counts every tick, whether recording or not.
        ++m_tickCount;
        m_tickStart = now_ms();
    });
    // A zero-delay single shot fires once the loop turns. Connecting to tickEnd here, after
    // initialise, places this handler after those connected earlier, since Qt calls slots in
    // connection order.
    QTimer::singleShot(0, app, [this, app, scenario] {
        // Last on tickEnd: the views' repaints of the tick fall inside.
        QObject::connect(app, &Application::tickEnd, app, [this] {
            if (m_recording)
                m_ticks.push_back(now_ms() - m_tickStart);
        });
        scenario();
        // A failed step leaves the program running: it ends as quitting does.
        app->quit();
    });
    return app->run();
}

MainWindow* Program::window() const
{
    // Null before Run, after destruction, or when the main window is not a MainWindow.
    return m_app ? qobject_cast<MainWindow*>(m_app->mainWindow) : nullptr;
}

void Program::RecordTicks(bool on)
{
    m_recording = on;
}

bool WaitFor(const std::function<bool()>& condition, int limit_ms)
{
    return QTest::qWaitFor(condition, limit_ms);
}

void Click(QAbstractButton* button)
{
    if (button)
        QTest::mouseClick(button, Qt::LeftButton);
}

bool Pick(QComboBox* list, const QString& text)
{
    if (!list)
        return false;
    const int index = list->findText(text);
    // A disabled list is refused, as a click would not open its popup.
    if (index < 0 || !list->isEnabled())
        return false;
    QTest::mouseClick(list, Qt::LeftButton);
    QAbstractItemView* view = list->view();
    if (!WaitFor([view] { return view->isVisible(); }, 5000))
        return false;
    // The popup takes a release only once the press that opened it is
    // past; a real operator's click comes later anyway.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QModelIndex item = view->model()->index(index, list->modelColumn(), list->rootModelIndex());
    view->scrollTo(item);
    // The pointer over the entry first: the popup takes the entry under it
    // as its current one as the pointer moves, and a release picks that.
    const QPoint at = view->visualRect(item).center();
    QTest::mouseMove(view->viewport(), at);
    // The result is not checked: the click lands on the same point anyway, and the final check
    // decides.
    WaitFor([view, item] { return view->currentIndex() == item; }, 2000);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // True only when the popup closed and the list's current entry is the one asked for.
    return WaitFor([view] { return !view->isVisible(); }, 5000) && list->currentIndex() == index;
}

void Type(QLineEdit* field, const QString& text)
{
    if (!field)
        return;
    QTest::mouseClick(field, Qt::LeftButton);
    // Selecting all first makes the typed text replace the old text; for empty text, Delete clears
    // the selection.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

void Press(QWidget* window, int key, Qt::KeyboardModifiers modifiers)
{
    if (!window->isActiveWindow())
        lumivane_gui::Activate(window);
    QWidget* focused = QApplication::focusWidget();
    // A focus widget that belongs to another window is passed over, and the key goes to the window
    // itself.
    QTest::keyClick(focused && focused->window() == window ? focused : window, static_cast<Qt::Key>(key), modifiers);
}

bool ChooseFromMenuBar(QWidget* window, QMenu* menu, QAction* entry)
{
    QMenuBar* bar = window ? window->findChild<QMenuBar*>() : nullptr;
    if (!bar || !menu || !entry || !menu->actions().contains(entry))
        return false;
    if (!window->isActiveWindow())
        lumivane_gui::Activate(window);
    // Clicking the menu's title in the bar opens the menu.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
    if (!WaitFor([menu] { return menu->isVisible(); }, 5000))
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    return true;
}

QColor At(const QImage& frame, float x, float y)
{
    const int column = static_cast<int>(std::floor(x));
    // y counts from the bottom but image rows count from the top: with height 100, y 0.5 gives row
    // 99. Points outside the frame give an invalid QColor.
    const int row = frame.height() - 1 - static_cast<int>(std::floor(y));
    if (column < 0 || row < 0 || column >= frame.width() || row >= frame.height())
        return QColor();
    return frame.pixelColor(column, row);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error-code form leaves the map empty for a missing folder instead of throwing. Files
    // with the same name in different subfolders keep only one path.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = entry.path().string();
    return files;
}

QColor CellCentre(Display& display, const QImage& frame, const gridcamera_t* camera)
{
    const CameraDisplay* cell = display.cameraDisplay(camera);
    if (!cell)
        return QColor();
    const rectangle_t& bounds = cell->scene.photo.bounds;
    // The middle of the photo's bounds: x0 10 and x1 30 give x 20.
    return At(frame, (bounds.x0 + bounds.x1) * 0.5f, (bounds.y0 + bounds.y1) * 0.5f);
}

TickFigures Figures(std::vector<double> ms)
{
    TickFigures figures;
    figures.count = ms.size();
    if (ms.empty())
        return figures;
    std::sort(ms.begin(), ms.end());
    double total = 0.0;
    for (double value : ms)
        total += value;
    figures.mean = total / static_cast<double>(ms.size());
    // The index is floor(0.99 × n), clamped to n − 1. With n 100 that gives 99 (the longest), with
    // n 50 it gives 49, and with n 1000 it gives 990.
    figures.p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())))];
    figures.longest = ms.back();
    return figures;
}
} // namespace acceptance
