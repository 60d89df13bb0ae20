// The pointer and the keyboard as an operator's hand uses them: xdotool
// makes the X server move the pointer, press and release its left button
// and the keys (the XTest extension), so the program gets the events a
// mouse and a keyboard give, in the order and with the timing the window
// system gives them, where QTest's calls hand a widget an event of their
// own. Each pointer step waits, within a limit, until the program has taken
// what it caused. For the interface's tests on their own display (xdotool
// is a package of scripts/install-deps.sh).
#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <vector>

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

    // A quick run of the hand: for each step the pointer goes to the centre
    // of the widget and clicks, then the step's keys are pressed (chords as
    // RealKeys names them), all in one xdotool run, which the X server keeps
    // in order; it ends once the program has taken every click.
    struct Step
    {
        const QWidget* widget;
        QStringList keys;
    };
    bool Steps(const std::vector<Step>& steps);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Run(const QStringList& arguments);
    bool WaitForButtons(int presses, int releases);

    int m_presses = 0;
    int m_releases = 0;
    QPoint m_moved;   // where the last move the program saw went
    bool m_seen = false;
};

// Keys for the window that has the input focus: chords as xdotool names
// them ("ctrl+a", "ctrl+v", "Return"), pressed in turn, or a text typed key
// by key. False (reported) when xdotool could not; otherwise the keys are
// with the X server, and the caller ticks until the program shows what
// they did.
bool RealKeys(const QStringList& chords);
bool RealType(const QString& text);
} // namespace lumivane_gui
