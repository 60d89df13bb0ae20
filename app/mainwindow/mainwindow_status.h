// orvo::StatusBarWidget, the status strip in the corner of the central tab
// widget's tab bar: "Busy" while a request of the controller or of its
// camera data surface to the camera processor awaits its answer, else how
// many cameras are ready; the progress of photo transfers between computers
// with a button that cancels them; and a shoot button. It refreshes on every
// tick and writes a widget only when what it shows changed, so an idle tick
// costs a few comparisons. Interface thread only.
#pragma once

#include <QWidget>

class Ui_StatusBarWidget;

namespace orvo
{
class StatusBarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit StatusBarWidget(QWidget* parent);
    ~StatusBarWidget() override;

    // The form's widgets, for the window that holds the strip and for tests.
    Ui_StatusBarWidget* form() const { return m_ui; }

public slots:
    // Shows the state of this tick, writing only what changed since the last.
    virtual void handleUpdate();

private:
    Ui_StatusBarWidget* m_ui;
    // What the strip shows; the counts start at -1, so the first refresh
    // writes everything.
    bool m_busy;
    int m_connected;
    int m_present;
    int m_transfers;
    int m_percent;
};
} // namespace orvo
