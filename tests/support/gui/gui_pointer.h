// The pointer as an operator's hand moves it: xdotool makes the X server
// move the pointer and press and release its left button (the XTest
// extension), so the program gets the events a mouse gives, in the order
// and with the timing the window system gives them, where QTest's calls
// hand a widget an event of their own. Each step waits, within a limit,
// until the program has taken what it caused. For the interface's tests on
// their own display (xdotool is a package of scripts/install-deps.sh).
#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>

class QWidget;

namespace lumivane_gui
{
class RealPointer : public QObject
{
public:
    RealPointer();
    ~RealPointer() override;

    // Moves the pointer over a point of the widget; false (reported) when
    // xdotool could not, or the program did not see it arrive.
    bool MoveTo(const QWidget* widget, const QPoint& at);
    // The left button down and up where the pointer is, each step ended
    // when a window of the program has taken it.
    bool Press();
    bool Release();
    // Press, then the button held while the program runs past the
    // double-click interval (the platform's, with a margin), then Release:
    // the slow click of a hand that rests on the button.
    bool SlowClick();
    // Press and Release at once.
    bool Click();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Run(const QStringList& arguments);
    bool WaitForButtons(int presses, int releases);

    int m_presses = 0;
    int m_releases = 0;
    QPoint m_moved;   // where the last move the program saw went
    bool m_seen = false;
};
} // namespace lumivane_gui
