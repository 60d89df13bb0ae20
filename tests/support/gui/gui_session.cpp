#include "gui/gui_session.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_options.h"
#include "app/app_system.h"
#include "app/app_test_support.h"
// The camera layer has a member named "slots", which Qt (precompiled for
// the interface's tests) defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_camera_samples.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGLWidget>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstring>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef LUMIVANE_SCREENS_DIR
#define LUMIVANE_SCREENS_DIR "screens"
#endif

namespace lumivane_gui
{
namespace
{
// How often, and how far apart, a window covered by another is pictured again.
const int SCREENSHOT_ATTEMPTS = 40;
const int SCREENSHOT_RETRY_MS = 25;

// The process's environment variables a session sets, given back as they
// were when it ends.
class SavedEnvironment
{
public:
    // Keeps the variable's value, for Restore; the first one kept counts.
    void Save(const char* name)
    {
        for (const auto& saved : m_saved)
            if (saved.first == name)
                return;
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    void Set(const char* name, const char* value)
    {
        Save(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void Restore()
    {
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved)
        {
            if (saved->second)
                setenv(saved->first.c_str(), saved->second->c_str(), 1);
            else
                unsetenv(saved->first.c_str());
        }
        m_saved.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved; // none: was unset
};

// The command line a Qt application is made with (Qt keeps argc and argv).
struct CommandLine
{
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
};

struct Running
{
    std::unique_ptr<lumivane_app_test::Sandbox> sandbox;
    SessionSettings settings; // what it was started with
    const ::testing::TestInfo* started_in = nullptr; // the case that started it
    SavedEnvironment environment;
    CommandLine line;
    std::unique_ptr<orvo::Lumivane> app;
    pid_t screen = -1;  // the session's own Xvfb, or -1
    bool ended = false; // EndSession released the program
};

Running* running = nullptr;

// Application's: a Qt application without a program.
struct Bare
{
    CommandLine line;
    std::unique_ptr<QApplication> application;
};
Bare* bare = nullptr;

void end_bare()
{
    if (!bare)
        return;
    KeepLoadedLibraries();
    delete bare;
    bare = nullptr;
}

// Ends the program (when EndSession has not) and everything its start set
// up: the sandbox and its folders, the session's Xvfb, the environment and
// the simulated cameras' settings. The next StartSession begins afresh.
void end_running()
{
    if (!running)
        return;
    // The views' OpenGL driver stays loaded past the program's end.
    KeepLoadedLibraries();
    if (running->app)
        running->app->release();
    running->app.reset();
    if (running->screen > 0)
    {
        kill(running->screen, SIGTERM);
        waitpid(running->screen, nullptr, 0);
    }
    orvo::testdriver_set_settings(orvo::testdriver_default_settings());
    running->environment.Restore();
    delete running;
    running = nullptr;
}

const ::testing::TestInfo* current_case()
{
    return ::testing::UnitTest::GetInstance()->current_test_info();
}

// Whether the running program is the one asked for. Options adjusted before
// the start cannot be compared: such a program is never shared.
bool same_program(const Running& program, const SessionSettings& asked)
{
    const SessionSettings& started = program.settings;
    if ((started.own || asked.own) && (started.own != asked.own || program.started_in != current_case()))
        return false;
    return !started.adjust && !asked.adjust && started.photos == asked.photos && started.frames == asked.frames &&
           started.width == asked.width && started.height == asked.height && started.simulated == asked.simulated &&
           started.offscreen == asked.offscreen && started.screen == asked.screen &&
           started.scale_factor == asked.scale_factor;
}

// Each test suite has a program of its own, as when CTest runs the suite in
// a process of its own: the program ends with the suite's last case, and
// the next suite's first case starts another; a case's own program ends
// with the case. The last one ends after the last test of the process
// (SessionEnvironment), while GoogleTest and Qt's statics are still alive.
class SessionPerSuite : public ::testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (running && running->settings.own)
            end_running();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override
    {
        end_running();
        end_bare();
    }
};

class SessionEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        end_running();
        end_bare();
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
[[maybe_unused]] const bool per_suite = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SessionPerSuite);
    return true;
}();

bool has_value(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Starts Xvfb with one screen of the size ("1024x600") on a display number
// it chooses and tells through a pipe (-displayfd), then points DISPLAY at
// it. The server's process, or -1 (reported) when it did not come up
// within 10 s.
pid_t start_screen(const std::string& size, SavedEnvironment& environment)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        ADD_FAILURE() << "no pipe for Xvfb: " << std::strerror(errno);
        return -1;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = size + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        ADD_FAILURE() << "cannot start Xvfb: " << std::strerror(spawned);
        return -1;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    // The number ends with a line break once the server listens.
    while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty() || c != '\n')
    {
        ADD_FAILURE() << "Xvfb gave no display number within 10 s";
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    environment.Set("DISPLAY", (":" + number).c_str());
    return pid;
}
} // namespace

orvo::Lumivane* StartSession(const SessionSettings& settings)
{
    if (running && !running->ended && same_program(*running, settings))
        return running->app.get();
    // A program started otherwise, or ended, gives way to a new one, as
    // does an application without a program.
    end_running();
    end_bare();
    running = new Running;
    running->settings = settings;
    running->started_in = current_case();
    SavedEnvironment& environment = running->environment;
    // Kept before the sandbox sets any of them.
    for (const char* name : {"QT_QPA_PLATFORM", "QT_QPA_OFFSCREEN_NO_GLX", "DBUS_SESSION_BUS_ADDRESS",
                             orvo::CAMERA_SIMULATED_ENVIRONMENT})
        environment.Save(name);
    environment.Set("QT_SCALE_FACTOR", settings.scale_factor.empty() ? nullptr : settings.scale_factor.c_str());
    running->sandbox = std::make_unique<lumivane_app_test::Sandbox>();
    // The sandbox chooses the offscreen platform; the interface is drawn on
    // the display unless the test asks otherwise.
    if (!settings.offscreen && !settings.screen.empty())
    {
        running->screen = start_screen(settings.screen, environment);
        if (running->screen < 0)
            return nullptr;
    }
    if (settings.offscreen)
    {
        environment.Set("QT_QPA_PLATFORM", "offscreen");
        // Qt's offscreen platform makes OpenGL contexts through the X display
        // when one is there; without it, as on a computer without a display.
        environment.Set("QT_QPA_OFFSCREEN_NO_GLX", "1");
    }
    else if (has_value("DISPLAY"))
        environment.Set("QT_QPA_PLATFORM", nullptr);
    else
    {
        ADD_FAILURE() << "this test draws on a display: run it under xvfb-run -a";
        return nullptr;
    }
    // Nothing reaches a session bus of the machine (the screen saver's wake).
    environment.Set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    if (settings.simulated)
    {
        if (!lumivane_test::WriteCameraSamples(SamplesPath(), settings.photos, settings.frames, settings.width,
                                               settings.height))
        {
            ADD_FAILURE() << "cannot write the sample photos into " << SamplesPath();
            return nullptr;
        }
        orvo::testdriver_settings_t driver = orvo::testdriver_default_settings();
        driver.sample_folder = SamplesPath();
        // Autofocus and bulb in test time: the behaviour is under test, not the wait.
        driver.autofocus_ticks = 1000;
        driver.bulb_ticks_per_second = 10000;
        orvo::testdriver_set_settings(driver);
        environment.Set(orvo::CAMERA_SIMULATED_ENVIRONMENT, "1");
    }
    else
        environment.Set(orvo::CAMERA_SIMULATED_ENVIRONMENT, nullptr);

    running->app = std::make_unique<orvo::Lumivane>(running->line.argc, running->line.argv);
    orvo::Lumivane& app = *running->app;
    if (!app.initialise(running->line.argc, running->line.argv))
    {
        ADD_FAILURE() << "the program did not initialise";
        return nullptr;
    }
    // No link, discovery datagram or API socket leaves a test.
    app.options.enable_network = false;
    app.options.enable_api = false;
    orvo::stringbuffer_set(app.options.network_discovery_mode, "Manual");
    if (settings.adjust)
        settings.adjust(app.options);
    if (!app.begin())
    {
        ADD_FAILURE() << "the program did not start";
        return nullptr;
    }
    Tick();
    return &app;
}

void KeepLoadedLibraries()
{
    orvo::app_keep_loaded_libraries();
}

orvo::Lumivane* Session()
{
    return running && !running->ended ? running->app.get() : nullptr;
}

QApplication* Application()
{
    // An ended program's application lives on until the next start.
    if (running && running->app)
        return running->app.get();
    if (bare)
        return bare->application.get();
    if (!has_value("DISPLAY"))
    {
        ADD_FAILURE() << "this test draws on a display: run it under xvfb-run -a";
        return nullptr;
    }
    bare = new Bare;
    bare->application = std::make_unique<QApplication>(bare->line.argc, bare->line.argv);
    return bare->application.get();
}

void EndSession()
{
    if (!running || running->ended || !running->app)
        return;
    running->app->release();
    running->ended = true;
}

std::string SandboxPath()
{
    return running && running->sandbox ? running->sandbox->Path() : std::string();
}

std::string SamplesPath()
{
    return SandboxPath() + "/samples";
}

void Tick(int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (orvo::Lumivane* app = Session())
            app->handleUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool TickUntil(const std::function<bool()>& condition, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;)
    {
        Tick();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WaitForCameras(bool connect)
{
    orvo::Lumivane* app = Session();
    if (!app || !app->actions)
        return false;
    if (!TickUntil([] { return orvo::grid_num_cameras() >= 4; }))
        return false;
    if (!connect)
        return true;
    app->actions->selectAllCameras(nullptr);
    app->actions->cameraConnect();
    const bool ready = TickUntil([] {
        int connected = 0;
        int present = 0;
        orvo::grid_camera_stats(connected, present);
        return connected >= 4;
    });
    app->actions->selectCamera(nullptr);
    return ready;
}

orvo::Lumivane* StartWithCameras(bool connect, const SessionSettings& settings)
{
    orvo::Lumivane* app = StartSession(settings);
    if (app && !WaitForCameras(connect))
    {
        ADD_FAILURE() << "the simulated cameras did not come" << (connect ? " and connect" : "");
        return nullptr;
    }
    return app;
}

bool Activate(QWidget* window)
{
    if (!window)
        return false;
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window, 5000);
}

void AnswerModal(const std::function<void(QWidget* dialog)>& answer, int limit_ms)
{
    QTimer* timer = new QTimer(QCoreApplication::instance());
    auto waited = std::make_shared<int>(0);
    const int period = 20;
    QObject::connect(timer, &QTimer::timeout, [timer, waited, answer, limit_ms] {
        QWidget* dialog = QApplication::activeModalWidget();
        *waited += period;
        if (dialog && dialog->isVisible())
        {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
        else if (*waited >= limit_ms)
        {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came to be answered";
        }
    });
    timer->start(period);
}

std::string ScreensFolder()
{
    const std::string folder = LUMIVANE_SCREENS_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

namespace
{
std::string save(const QImage& image, const std::string& name)
{
    const std::string path = ScreensFolder() + "/" + name + ".png";
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG"))
    {
        ADD_FAILURE() << "cannot save the screenshot " << path;
        return std::string();
    }
    return path;
}
} // namespace

std::string SaveScreenshot(QWidget* window, const std::string& name)
{
    if (!window)
        return std::string();
    QWidget* top = window->window();
    QScreen* screen = top->windowHandle() ? top->windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
    {
        ADD_FAILURE() << "no screen to take " << name << " from";
        return std::string();
    }
    // A widget inside a window is cut out of the window's picture.
    const QPoint at = window->mapTo(top, QPoint(0, 0));
    // Tests run side by side on one display, where another program's window
    // may lie over this one: the window is raised, and its picture taken
    // again (within a limit) until it shows what the window paints. An
    // OpenGL view paints only on the screen: such a window is taken at once.
    const QImage painted = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int attempts = top->findChild<QGLWidget*>() ? 1 : SCREENSHOT_ATTEMPTS;
    QPixmap pixmap;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        top->raise();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pixmap = screen->grabWindow(top->winId());
        if (attempts == 1 || pixmap.toImage().convertToFormat(QImage::Format_RGB32) == painted)
            break;
        if (attempt + 1 == attempts)
            std::fprintf(stderr, "screenshot %s: the screen still differs from what the window paints\n",
                         name.c_str());
        else
            QTest::qWait(SCREENSHOT_RETRY_MS);
    }
    const qreal ratio = top->devicePixelRatioF();
    return save(pixmap.copy(QRect(at * ratio, window->size() * ratio)).toImage(), name);
}

std::string SaveFrameBuffer(QGLWidget* view, const std::string& name)
{
    if (!view)
        return std::string();
    return save(view->grabFrameBuffer(), name);
}
} // namespace lumivane_gui
