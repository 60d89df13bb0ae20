// orvo::GLWidget, the OpenGL view a display is drawn in (the display tab,
// each extra display window, each camera tile): a QGLWidget with a
// compatibility context whose rendering device it creates and owns. It
// repaints synchronously once per application tick while it shows on
// screen, unless its host answers that the frame would look as the last one
// did, hands the repaint to its host through the render signal, turns
// Qt mouse events into device-pixel signals for the input handler, shows
// the cursor of the mouse mode and keeps a performance overlay (drawn when
// the option drawProfile is on). A view without OpenGL, or whose device
// cannot start, says so in a message box and draws nothing. Interface
// thread only: it is the OpenGL thread.
#pragma once

#include "app/display/display_input.h"

#include <QGLWidget>
#include <QPoint>

class QCursor;

namespace orvo
{
class GraphicsDevice;
class PerfHud;
struct display_options_t;

// Samples the performance overlay keeps per ring.
const int GLWIDGET_PERFHUD_SAMPLES = 1000;
const int GLWIDGET_MINIMUM_SIZE = 400;

class GLWidget : public QGLWidget
{
    Q_OBJECT

public:
    // A view with a context of the default format (compatibility profile).
    static GLWidget* createInstance(QWidget* parent);
    GLWidget(QGLContext* context, QWidget* parent);
    // The overlay, then (with the context current) the drawing libraries
    // and the device.
    ~GLWidget() override;

    // The device pixel ratio of the widget's window.
    float getDevicePixelRatio() const;
    // Repaints now.
    void updateContents();
    // Null until the first initializeGL starts one, and for good when it
    // could not.
    GraphicsDevice* device() const { return m_device; }
    PerfHud* perfHud() const { return m_hud; }
    // The cursor of the mouse mode, owned by the application's table; null
    // for none.
    QCursor* modeCursor() const { return m_cursor; }
    // True when a tick repaints the view now: shown, not in a minimised
    // window and not clipped away entirely (a page scrolled out of sight).
    bool isShownOnScreen() const;
    // True inside the render signal of a tick's repaint whose host prepared
    // the frame in prepareFrame just before: the host draws it as prepared.
    bool framePrepared() const { return m_framePrepared; }
    // Frames drawn since the view was made.
    int frameCount() const { return m_frames; }

    // The message boxes the views open: one per view without OpenGL, one
    // per process for a device that cannot start. Named so they can be found.
    static const char* const SYSTEM_ERROR_NAME;
    static const char* const ENGINE_ERROR_NAME;

signals:
    void render(orvo::GraphicsDevice& device);
    // Asked before a tick's repaint, with the context current: the host
    // brings its scene up to the tick and sets unchanged when the frame
    // would show the same pixels as the last one drawn, which then stays
    // on screen. Without a host that answers, every tick repaints.
    void prepareFrame(orvo::GraphicsDevice& device, bool& unchanged);
    void mouseFocus(bool entered);
    // Positions and movements in device pixels, Qt's downward y.
    void mouseButton(QMouseEvent* event, const QPoint& position, bool down);
    void mousePosition(const QPoint& position);
    void mouseDrag(const QPoint& movement);
    void mouseWheel(int delta);

public slots:
    void handleUpdateBegin();
    void handleUpdate();
    void handleUpdateEnd();
    void handleMouseMode(orvo::mouse_mode_t mode);
    void handleCheckPoint();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The event's position in device pixels.
    QPoint devicePosition(const QMouseEvent* event) const;
    void mouseButtonEvent(QMouseEvent* event, bool down);

    GraphicsDevice* m_device; // owned
    PerfHud* m_hud;           // owned
    QPoint m_lastPosition;    // device pixels
    QCursor* m_cursor;        // the application's; null for none
    bool m_inside;            // the mouse is over the view
    bool m_framePrepared;     // within a tick's repaint prepared by the host
    int m_frames;             // frames drawn
};

// Hands the view's mouse to the input handler (each mouse signal to the
// handler's slot of the same name with "handle" in front) and the handler's
// mode to the view's cursor, as every host of a display wires them.
void glwidget_connect_input(GLWidget* view, InputHandler* input);

// Whether any pixel of the widget reaches the screen: shown, its window not
// minimised, and not clipped away by a parent that scrolls it.
bool widget_is_on_screen(const QWidget* widget);
// What a host deletes before the display its parts work on goes: the view,
// the input handler and the labels' menus (each pointer nulled).
void glwidget_release_host(GLWidget*& view, InputHandler*& input, display_options_t& options);
} // namespace orvo
