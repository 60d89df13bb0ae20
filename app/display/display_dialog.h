// orvo::DisplayDialog, an extra display window: one more display widget
// with its own mode, camera, zoom and overlays, for a second screen, with
// F2 for full screen and Esc back. Each new-display command makes a new
// window; closing one deletes it and everything its display holds (view
// and context, Actions, grid observers, image clients). Interface thread
// only.
#pragma once

#include <QDialog>

class Ui_DisplayDialog;

namespace orvo
{
class DisplayWidget;

class DisplayDialog : public QDialog
{
    Q_OBJECT

public:
    // Titled "<productName> Display" as the option reads now; non-modal,
    // deleted when closed.
    explicit DisplayDialog(QWidget* parent);
    ~DisplayDialog() override;

    Ui_DisplayDialog* form() const { return m_ui; }
    DisplayWidget* displayWidget() const { return m_display; }

public slots:
    // Full screen with the status message "Press ESC to exit full screen",
    // or back to a normal window.
    void enableFullScreen(bool on);
    // Unchecks the full-screen action and shows the window normally.
    void exitFullScreen();

private:
    Ui_DisplayDialog* m_ui;
    DisplayWidget* m_display;
};
} // namespace orvo
