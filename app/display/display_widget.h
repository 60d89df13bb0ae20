// orvo::DisplayWidget, the display tab and the body of every extra display
// window: a toolbar over an OpenGL view, owning one complete display (the
// display and its options, the view, the input handler, an Actions of its
// own with the camera and photo menus of the labels, the toolbar's
// drop-down panels). The toolbar's state reaches the display's options on
// every repaint, not through signals; view commands (fit, 1:1, flip,
// rotate) act on the options at once. The overlay switches persist through
// the application's options (read at construction and on Reset, written
// back on destruction); the display settings of its options panel likewise.
// Interface (OpenGL) thread only.
#pragma once

#include "app/display/display_display.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QSortFilterProxyModel;
class Ui_DisplayWidget;

namespace orvo
{
class Actions;
class DisplayOptionsWidget;
class GLWidget;
class GraphicsDevice;
class InputHandler;
class SliderAction;
struct gridphoto_t;

class DisplayWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DisplayWidget(QWidget* parent = nullptr);
    // The overlay switches into the application's options; the menus, and
    // with them the options panel (which reads the display), before the
    // display.
    ~DisplayWidget() override;

    Ui_DisplayWidget* form() const { return m_ui; }
    Display& display() { return m_display; }
    // Null when no OpenGL view could be made.
    GLWidget* view() const { return m_view; }
    InputHandler* input() const { return m_input; }
    Actions* actions() const { return m_actions; }
    QAction* resetAction() const { return m_reset; }
    SliderAction* transparency() const { return m_transparency; }
    SliderAction* brightness() const { return m_brightness; }
    QCheckBox* backgroundSwitch() const { return m_background; }
    DisplayOptionsWidget* optionsPanel() const { return m_options; }
    QSortFilterProxyModel* cameraProxy() const { return m_cameras; }

public slots:
    void handleReset();
    // The view's tick: the frame made ready, and left as it is when it
    // would look the same; then drawn.
    void handlePrepareFrame(orvo::GraphicsDevice& device, bool& unchanged);
    void handleRender(orvo::GraphicsDevice& device);
    void handleEnablePan();
    void handleEnableZoom();
    void handleDisplayFit();
    void handleDisplayScale();
    void handleDisplayFlip();
    void handleDisplayRotateLeft();
    void handleDisplayRotateRight();
    void handleEnableBackground(bool on);
    void handleSelectBackground();
    // Shows the photo; switches to Recent Photo unless the display already
    // follows the photo's camera.
    void handleViewPhoto(orvo::gridphoto_t* photo);
    void handleDisplayMode(int index);
    void handleScanBarcode();

protected:
    // Keys reach the input handler, then the parents.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // The toolbar's and the menus' settings copied into the display.
    void applySettings(orvo::GraphicsDevice& device);
    // The mode item whose text is the application's default display mode;
    // none when no item's text matches.
    void selectDefaultMode();

    Ui_DisplayWidget* m_ui;
    GLWidget* m_view;
    Display m_display;
    InputHandler* m_input;
    QAction* m_reset;
    SliderAction* m_transparency;
    SliderAction* m_brightness;
    QCheckBox* m_background;
    DisplayOptionsWidget* m_options;
    QSortFilterProxyModel* m_cameras;
    Actions* m_actions;
};
} // namespace orvo

Q_DECLARE_METATYPE(orvo::displaymode_t)
