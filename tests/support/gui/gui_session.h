// The running program as the interface's tests drive it: one Lumivane
// application per test suite (as when CTest runs each suite in a process of
// its own; run by hand, every case in one process, the program ends with
// each suite's last case), started in a sandbox (temporary HOME and XDG
// folders) with default options and the four simulated cameras shooting
// sample photos the session writes, on the display that xvfb-run gives (or
// on Qt's offscreen platform when a test asks for it). Nothing runs on a
// timer: a test advances the program by whole synchronous ticks.
// Also what such tests share: windows activated for real, modal dialogs
// answered by a timer, and screenshots saved as PNG under <build>/screens/.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QApplication;
class QGLWidget;
class QWidget;

namespace orvo
{
class Lumivane;
struct appoptions_t;
} // namespace orvo

namespace lumivane_gui
{
struct SessionSettings
{
    int photos = 4; // sample photos the simulated cameras shoot in turn
    int frames = 4; // live-view frames they play
    int width = 64; // size of the sample photos and frames
    int height = 48;
    bool simulated = true;   // the four simulated cameras, else none
    bool offscreen = false;  // Qt's offscreen platform (no OpenGL) instead of the display
    // A display of its own of this size ("1024x600"), for a window that
    // must meet a given screen: the session starts an Xvfb for it and ends
    // it with the program. Empty: the display the test was given.
    std::string screen;
    // Qt's scale factor for the program's windows (QT_SCALE_FACTOR, "2");
    // empty: none.
    std::string scale_factor;
    // Options changed after the options file is read and before the start.
    std::function<void(orvo::appoptions_t&)> adjust;
    // A program of the case's own, from its first state, as a case that
    // CTest runs in a process of its own has it: a program an earlier case
    // started is ended first, and this one ends with the case.
    bool own = false;
};

// Starts the program with these settings, or returns the running one when
// it was started with the same settings (none of them adjusting options,
// and, for a program of the case's own, in the same case).
// A program started otherwise, or ended, is ended with its sandbox, and a
// new one starts in a new sandbox. A failure is reported to GoogleTest and
// gives null.
orvo::Lumivane* StartSession(const SessionSettings& settings = SessionSettings());
// The running program, or null.
orvo::Lumivane* Session();
// The running program's Qt application, else one without a program for a
// test that draws on its own, which ends as a program does (with the suite)
// or when a program starts. Null (reported) without a display.
QApplication* Application();
// Ends the program as quitting does (its release: the camera presets, the
// camera and node database and the options saved, the threads stopped), for
// a test of what the next start finds in the data folder, which stays until
// the next StartSession or the suite's end. Session() is null afterwards.
void EndSession();
// The sandbox's root and its sample folder (photos, "liveview" frames).
std::string SandboxPath();
std::string SamplesPath();

// One tick of the program (as its 30 ms timer gives it), then the Qt
// events that are waiting.
void Tick(int count = 1);
// Ticks, with 5 ms sleeps between, until the condition holds; false when
// the limit passed first.
bool TickUntil(const std::function<bool()>& condition, int limit_ms = 10000);
// Ticks until the four simulated cameras are in the grid, and, when asked,
// connects them all and ticks until they are ready.
bool WaitForCameras(bool connect);
// StartSession, then WaitForCameras; null (the cause reported) when the
// program or its cameras did not come.
orvo::Lumivane* StartWithCameras(bool connect, const SessionSettings& settings = SessionSettings());

// Shows the window, raises and activates it, and waits (within a limit)
// until the window system says it is active.
bool Activate(QWidget* window);
// Answers the next modal dialog: a timer looks for the application's
// active modal widget every 20 ms and hands it to the answer, which
// closes it (accept, reject, a click). Gives up after the limit.
void AnswerModal(const std::function<void(QWidget* dialog)>& answer, int limit_ms = 5000);

// The OpenGL driver is loaded with a view's context and unloaded when the
// program's Qt application ends, before LeakSanitizer looks: the blocks the
// driver keeps for the process then read as leaks of an unknown module.
// Every library loaded by the time this runs is kept resident (never
// closed), so they stay the driver's, reachable from its own data. The
// session does it before it releases the program; a test that makes
// contexts without a session calls it once one has been made current.
void KeepLoadedLibraries();

// The folder the screenshots go to, created when missing.
std::string ScreensFolder();
// Saves the window system's picture of a window (QScreen::grabWindow) as
// <screens>/<name>.png; the path, or empty on failure (reported).
std::string SaveScreenshot(QWidget* window, const std::string& name);
// Saves an OpenGL view's frame buffer (grabFrameBuffer) the same way.
std::string SaveFrameBuffer(QGLWidget* view, const std::string& name);
} // namespace lumivane_gui
