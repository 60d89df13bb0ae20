// The acceptance tests' program: Lumivane made and run as its main() runs
// it (the main window, the real event loop with its 30 ms tick timer), in a
// sandbox of folders with an options file the test writes, and driven only
// through its widgets with QTest while the loop turns: clicks, typed text,
// picks from a list's popup, shortcuts and menus. Also what the steps
// check with: solid-colour samples, pixels read from a view, the photos in
// the download folder, and the ticks' durations.
#pragma once

#include "app/app_lumivane.h"
#include "app/app_test_support.h"
#include "display/display_shown_photos.h"
#include "gui/gui_pictures.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMenu;
class QAction;
class QWidget;

namespace orvo
{
class MainWindow;
class DisplayWidget;
class Display;
struct gridcamera_t;
struct gridphoto_t;
} // namespace orvo

namespace acceptance
{
// Waits of the steps: generous, as sanitizer builds on two cores are slow.
const int WAIT_MS = 60000;

using lumivane_gui::Rgb;
using lumivane_gui::WriteJpeg;
using lumivane_gui::WriteSolidJpeg;

class Program
{
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::string Root() const { return m_sandbox->Path(); }
    std::string Downloads() const { return Root() + "/downloads"; }
    std::string Samples() const { return Root() + "/samples"; }
    std::string DataFile(const std::string& name) const { return m_sandbox->DataFile(name); }
    // Where Qt keeps the window's geometry and layout.
    std::string SettingsFile() const;
    std::string LogText() const;

    // The options file the program finds at its start: these members
    // (JSON text without the braces).
    bool WriteOptions(const std::string& members);

    // Makes the program as main() does and runs its event loop; the
    // scenario runs once the loop turns. The loop ends when the program
    // quits (the scenario ends it through the File menu); a scenario that
    // returns with the program still running (a failed step) has it quit.
    // The program's exit status, or -1 when it did not initialise.
    int Run(const std::function<void()>& scenario);

    orvo::Lumivane* app() const { return m_app.get(); }
    orvo::MainWindow* window() const;

    // Every tick's duration (from tickBegin to the end of tickEnd) while
    // recording, in milliseconds.
    void RecordTicks(bool on);
    std::vector<double>& ticks() { return m_ticks; }
    // Ticks begun since the program started.
    long long tickCount() const { return m_tickCount; }

private:
    std::unique_ptr<lumivane_app_test::Sandbox> m_sandbox;
    std::unique_ptr<orvo::Lumivane> m_app;
    int m_argc = 1;
    char m_name[9] = "lumivane";
    char* m_argv[2] = {m_name, nullptr};
    std::vector<double> m_ticks;
    bool m_recording = false;
    long long m_tickCount = 0;
    double m_tickStart = 0.0;
};

// Waits, turning the event loop (the program's ticks run meanwhile), until
// the condition holds; false when the limit passed first.
bool WaitFor(const std::function<bool()>& condition, int limit_ms = WAIT_MS);

// As an operator does it: a click in the middle of the button; the entry
// with this text picked from the list's popup (false when the list has no
// such entry or the popup did not open); the field's text replaced by
// typing; a key on the focused widget of the window; an entry of a menu of
// the window's menu bar.
void Click(QAbstractButton* button);
bool Pick(QComboBox* list, const QString& text);
void Type(QLineEdit* field, const QString& text);
void Press(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
bool ChooseFromMenuBar(QWidget* window, QMenu* menu, QAction* entry);

// The pixel at (x, y) device pixels from the bottom left of a view's frame.
QColor At(const QImage& frame, float x, float y);
// Photos through the whole program: JPEG twice and the renderer.
inline ::testing::AssertionResult ColourNear(const QColor& actual, const Rgb& expected, int tolerance = 12)
{
    return lumivane_gui::ColourWithin(actual, expected, tolerance);
}
std::string ReadBytes(const std::string& path);
// The regular files of a folder and its subfolders, by name.
std::map<std::string, std::string> FilesIn(const std::string& folder);

using display_shown::CellShows;
using display_shown::NewestSaved;
// The colour at the middle of the camera's picture in the display's frame.
QColor CellCentre(orvo::Display& display, const QImage& frame, const orvo::gridcamera_t* camera);

// Mean, 99th percentile and longest of a list of durations.
struct TickFigures
{
    double mean = 0.0, p99 = 0.0, longest = 0.0;
    size_t count = 0;
};
TickFigures Figures(std::vector<double> ms);
} // namespace acceptance
