// orvo::DisplayOptionsWidget, the "Options" panel of one display: colours,
// grid size, photo spacing, review time and three switches of that
// display's display_options_t. It starts from the application's options,
// edits only its display while it lives, and hands the display's values
// back to the application's options (no commit, no notification) when it is
// destroyed, so the display destroyed last decides what the options file
// receives. Interface thread only.
#pragma once

#include <QWidget>

class Ui_DisplayOptionsWidget;
class QToolButton;

namespace orvo
{
struct display_options_t;
struct rgba_t;

class DisplayOptionsWidget : public QWidget
{
    Q_OBJECT

public:
    // The options must stay alive until the panel is gone: its destructor
    // reads them.
    DisplayOptionsWidget(display_options_t& options, QWidget* parent);
    // save(), then the form.
    ~DisplayOptionsWidget() override;

    // The application's options into the display's and the editors, each
    // kept within its editor's range (colour components within 0 to 1, a
    // component that is not a number taken from the default colour).
    void populate();
    // The display's nine values back into the application's options.
    void save();
    Ui_DisplayOptionsWidget* form() const { return m_ui; }

public slots:
    // Any spin box or check box: every editor's value into the display.
    void handleUpdateOptions();
    void handleBackgroundColour();
    void handleGridColour();

private:
    // The colour chooser for a button; a cancelled chooser changes nothing.
    void chooseColour(QToolButton* button, const QString& title, rgba_t& colour);

    Ui_DisplayOptionsWidget* m_ui;
    display_options_t& m_options;
};
} // namespace orvo
