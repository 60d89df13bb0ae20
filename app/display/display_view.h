// orvo::DisplayView, the plain host of one display: an OpenGL view filling
// the widget, the display it renders, the input handler on the display's
// options and the camera and photo menus of the labels, built on an Actions
// of its own. No toolbar: the display's settings are whatever its options
// hold (the mode included), set by whoever made the view. Each repaint
// begins the device's frame, copies the view's pixel ratio, renders the
// display and ends the frame; keys reach the input handler. Interface
// thread only.
#pragma once

#include "app/display/display_display.h"

#include <QWidget>

namespace orvo
{
class Actions;
class CameraMenu;
class GLWidget;
class InputHandler;
class PhotoMenu;

class DisplayView : public QWidget
{
    Q_OBJECT

public:
    explicit DisplayView(QWidget* parent = nullptr);
    // The view and the input handler go before the display they work on.
    ~DisplayView() override;

    Display& display() { return m_display; }
    GLWidget* view() const { return m_view; }
    InputHandler* input() const { return m_input; }
    Actions* actions() const { return m_actions; }

public slots:
    // The view's tick: the frame made ready, and left as it is when it
    // would look the same; then drawn.
    void handlePrepareFrame(orvo::GraphicsDevice& device, bool& unchanged);
    void handleRender(orvo::GraphicsDevice& device);
    // Shows the photo in its camera's cell.
    void handleViewPhoto(orvo::gridphoto_t* photo);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    Display m_display;
    GLWidget* m_view;
    InputHandler* m_input;
    Actions* m_actions;
};
} // namespace orvo
