// Real pointer gestures through xdotool, each waited for at the program.
#include "gui/gui_pointer.h"

#include "gui/gui_session.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace lumivane_gui
{
namespace
{
const int XDOTOOL_LIMIT_MS = 10000;
// How long past the double-click interval a slow click holds the button.
const int HOLD_MARGIN_MS = 500;
} // namespace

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
    QProcess xdotool;
    xdotool.setProcessChannelMode(QProcess::MergedChannels);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    const bool ended = xdotool.waitForStarted(XDOTOOL_LIMIT_MS) && xdotool.waitForFinished(XDOTOOL_LIMIT_MS);
    if (!ended || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
    {
        ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " failed: "
                      << xdotool.errorString().toStdString() << " " << xdotool.readAll().toStdString();
        return false;
    }
    return true;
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
} // namespace lumivane_gui
