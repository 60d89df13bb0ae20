// orvo::InputHandler turns the mouse and keys of one OpenGL view into zoom,
// pan, hover highlights, label clicks and live-view drags on a display. It
// works only on the display's options and scene: it writes mouse_position,
// zoom and pan and marks nodes hovered or dragging; the nodes it points at
// belong to the display's scene and are never owned. The host connects the
// view's mouse signals to the slots of the same names with "handle" in
// front, the mode signal to the view's cursor, and forwards its key events.
// Interface thread only.
#pragma once

#include "orvo/core/core_types.h"

#include <QMetaType>
#include <QObject>

class QKeyEvent;
class QMouseEvent;
class QPoint;

namespace orvo
{
struct display_options_t;
struct scene_object_t;

// What a left-button drag does, and the cursor that shows it.
enum mouse_mode_t : i32
{
    MOUSE_MODE_PAN = 0,
    MOUSE_MODE_ZOOM = 1,
    MOUSE_MODE_DRAG = 2, // a scene node under the mouse
    MOUSE_MODE_NONE = 3,
};

// Zoom steps: per device pixel of a zoom drag, per unit of wheel delta (120
// a notch), and the wheel's own range (drags keep to zoom_min and zoom_max).
const float INPUT_DRAG_ZOOM_STEP = 0.005f;
const float INPUT_WHEEL_ZOOM_STEP = 0.002f;
const float INPUT_WHEEL_ZOOM_MIN = 0.2f;
const float INPUT_WHEEL_ZOOM_MAX = 40.0f;

class InputHandler : public QObject
{
    Q_OBJECT

public:
    InputHandler(display_options_t& options, QObject* parent);

    mouse_mode_t defaultMouseMode() const { return m_defaultMode; }
    // The mode last announced (the cursor's).
    mouse_mode_t mouseMode() const { return m_currentMode; }
    // What the button held does; none while no button is down.
    mouse_mode_t activeMouseMode() const { return m_activeMode; }
    scene_object_t* dragTarget() const { return m_dragTarget; }
    scene_object_t* hoverTarget() const { return m_hoverTarget; }

signals:
    void mouseModeChanged(orvo::mouse_mode_t mode);

public slots:
    // Ignored for none and for the mode already announced.
    virtual void setMouseMode(orvo::mouse_mode_t mode);
    virtual void setDefaultMouseMode(orvo::mouse_mode_t mode);
    // The mouse entered (true) or left the view: every interaction ends.
    virtual void handleMouseFocus(bool entered);
    // A press or release at pos (device pixels, Qt's downward y).
    virtual void handleMouseButton(QMouseEvent* event, const QPoint& pos, bool down);
    virtual void handleMousePosition(const QPoint& pos);
    // A move with a button held, in device pixels, y downward.
    virtual void handleMouseDrag(const QPoint& delta);
    // QWheelEvent::delta: 120 a notch.
    virtual void handleMouseWheel(int delta);
    virtual void handleKeyPress(QKeyEvent* event);
    virtual void handleKeyRelease(QKeyEvent* event);

private:
    // The display's mouse position from a Qt position (y turned upward).
    void setPosition(const QPoint& pos);
    // The clickable node under the mouse, or null.
    scene_object_t* pick() const;
    void unhover();
    // The node stops dragging; its final call only when asked.
    void endDrag(bool final);
    // Where a click at pos lands on the screen, in whole points.
    QPoint clickPoint(const QPoint& pos) const;

    display_options_t* m_options;
    mouse_mode_t m_defaultMode;
    mouse_mode_t m_currentMode;
    mouse_mode_t m_activeMode;
    scene_object_t* m_dragTarget;
    scene_object_t* m_hoverTarget;
};
} // namespace orvo

Q_DECLARE_METATYPE(orvo::mouse_mode_t)
