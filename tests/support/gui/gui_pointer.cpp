// Real pointer gestures through xdotool, each waited for at the program,
// and real keys.
#include "gui/gui_pointer.h"

#include "gui/gui_session.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumivane_gui
{
namespace
{
const int XDOTOOL_LIMIT_MS = 10000;
// How long past the double-click interval a slow click holds the button.
const int HOLD_MARGIN_MS = 500;
// Between two keys, as a quick hand leaves them.
const char* const KEY_DELAY_MS = "20";

// posix_spawn, not QProcess: a fork of a sanitizer build copies the page
// tables of its shadow memory, a quarter of a second each time; a spawn
// shares them until the exec.
bool run_xdotool(const QStringList& arguments)
{
    std::vector<std::string> words = {"xdotool"};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "no pipe for xdotool";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "xdotool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    int status = -1;
    bool ended = false;
    if (spawned == 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(XDOTOOL_LIMIT_MS);
        while (!(ended = waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!ended)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }
    // What it said, for the report; it says little (a pipe's buffer holds it).
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(output[0], buffer, sizeof(buffer))) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " failed"
                      << (spawned != 0 ? " to start: " + std::string(std::strerror(spawned)) : std::string()) << " "
                      << said;
        return false;
    }
    return true;
}
} // namespace

bool RealKeys(const QStringList& chords)
{
    return run_xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QLatin1String(KEY_DELAY_MS)} +
                       chords);
}

bool RealType(const QString& text)
{
    return run_xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QLatin1String(KEY_DELAY_MS),
                        QStringLiteral("--"), text});
}

RealPointer::RealPointer()
{
    // Every window's events, before the widgets see them: a press or a
    // release counts once, however far it is handed on.
    QApplication::instance()->installEventFilter(this);
}

RealPointer::~RealPointer()
{
    if (QCoreApplication* application = QApplication::instance())
        application->removeEventFilter(this);
}

bool RealPointer::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWindowType())
        return false;
    switch (event->type())
    {
    case QEvent::MouseButtonPress: ++m_presses; break;
    case QEvent::MouseButtonRelease: ++m_releases; break;
    case QEvent::MouseMove:
        m_moved = static_cast<QMouseEvent*>(event)->globalPos();
        m_seen = true;
        break;
    default: break;
    }
    return false;
}

bool RealPointer::Run(const QStringList& arguments)
{
    return run_xdotool(arguments);
}

bool RealPointer::MoveTo(const QWidget* widget, const QPoint& at)
{
    const QPoint target = widget->mapToGlobal(at);
    // Already there: the server sends no motion.
    if (QCursor::pos() == target)
        return true;
    m_seen = false;
    if (!Run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(target.x()),
              QString::number(target.y())}))
        return false;
    const bool arrived = TickUntil([&] { return m_seen && m_moved == target; });
    EXPECT_TRUE(arrived) << "the program did not see the pointer reach " << target.x() << "," << target.y();
    return arrived;
}

bool RealPointer::WaitForButtons(int presses, int releases)
{
    const bool taken = TickUntil([&] { return m_presses >= presses && m_releases >= releases; });
    EXPECT_TRUE(taken) << "the program did not take the button (" << m_presses << " presses of " << presses
                       << ", " << m_releases << " releases of " << releases << ")";
    return taken;
}

bool RealPointer::Press()
{
    const int presses = m_presses + 1;
    return Run({QStringLiteral("mousedown"), QStringLiteral("1")}) && WaitForButtons(presses, m_releases);
}

bool RealPointer::Release()
{
    const int releases = m_releases + 1;
    return Run({QStringLiteral("mouseup"), QStringLiteral("1")}) && WaitForButtons(m_presses, releases);
}

bool RealPointer::SlowClick()
{
    if (!Press())
        return false;
    // The program's event loop runs while the button is held, so that its
    // timers of the double-click interval run out as they would.
    QTest::qWait(QApplication::doubleClickInterval() + HOLD_MARGIN_MS);
    return Release();
}

bool RealPointer::Click()
{
    return Press() && Release();
}

bool RealPointer::Steps(const std::vector<Step>& steps)
{
    QStringList arguments;
    for (const Step& step : steps)
    {
        const QPoint target = step.widget->mapToGlobal(step.widget->rect().center());
        // A press and a release: xdotool's click waits between them.
        arguments << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(target.x())
                  << QString::number(target.y()) << QStringLiteral("mousedown") << QStringLiteral("1")
                  << QStringLiteral("mouseup") << QStringLiteral("1");
        if (!step.keys.isEmpty())
            arguments << QStringLiteral("key") << QStringLiteral("--delay") << QLatin1String(KEY_DELAY_MS)
                      << step.keys;
    }
    const int clicks = static_cast<int>(steps.size());
    const int presses = m_presses + clicks;
    const int releases = m_releases + clicks;
    return Run(arguments) && WaitForButtons(presses, releases);
}
} // namespace lumivane_gui
