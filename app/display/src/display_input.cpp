// The input handler: modes and cursors, presses and releases, hover, drags,
// the wheel and the keys.
#include "app/display/display_input.h"

#include "app/app_actions.h"
#include "app/display/display_nodes.h"
#include "orvo/core/core_log.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace orvo
{
namespace
{
// Both texts are four characters wide, so logged presses and releases line up.
const char* button_text(bool down)
{
    return down ? "DOWN" : "UP  ";
}

// A NaN value fails both comparisons and is returned unchanged.
float clamped(float value, float low, float high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// Returns before converting the key text when verbose app logging is off, so keys cost nothing
// unless logged; modifiers are printed as a hexadecimal bit mask.
void log_key(const char* what, const QKeyEvent* event)
{
    if (!event || !log_is_enabled(LOGLEVEL_VERBOSE, LOGMODULE_APP))
        return;
    const QByteArray text = event->text().toUtf8();
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "%s: '%s' - %d (0x%x)", what, text.constData(), event->key(),
               static_cast<unsigned>(event->modifiers()));
}

// Gives an empty string for a missing node or name, so %s in the log never receives null.
const char* node_name(const scene_object_t* node)
{
    return node && node->name.str ? node->name.str : "";
}
} // namespace

// Starts in pan mode with no interaction under way and no drag or hover target. Registering the
// enum lets mouse_mode_t travel through queued signal connections.
InputHandler::InputHandler(display_options_t& options, QObject* parent)
    : QObject(parent), m_options(&options), m_defaultMode(MOUSE_MODE_PAN), m_currentMode(MOUSE_MODE_PAN),
      m_activeMode(MOUSE_MODE_NONE), m_dragTarget(nullptr), m_hoverTarget(nullptr)
{
    qRegisterMetaType<orvo::mouse_mode_t>("orvo::mouse_mode_t");
}

// NONE is ignored, so the cursor always has a mode. An unchanged mode emits nothing, so
// mouseModeChanged, which resets the view's cursor, fires only on a real change.
void InputHandler::setMouseMode(mouse_mode_t mode)
{
    if (mode == MOUSE_MODE_NONE || mode == m_currentMode)
        return;
    m_currentMode = mode;
    emit mouseModeChanged(mode);
}

// The default is what focus changes, releases, key releases and empty hovers fall back to.
void InputHandler::setDefaultMouseMode(mouse_mode_t mode)
{
    m_defaultMode = mode;
    setMouseMode(mode);
}

void InputHandler::handleMouseFocus(bool entered)
{
    // Entering or leaving the view cancels any pan, zoom or drag in progress.
    m_activeMode = MOUSE_MODE_NONE;
    setMouseMode(m_defaultMode);
    // A drag cut short by leaving the view moves nothing.
    endDrag(false);
    // On leaving, the last hovered node stays lit until the mouse is back.
    if (entered)
        unhover();
}

void InputHandler::handleMouseButton(QMouseEvent* event, const QPoint& pos, bool down)
{
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "Mouse button: %s (%d, %d)", button_text(down), pos.x(), pos.y());
    setPosition(pos);
    if (!down)
    {
        // Any release ends the interaction, whatever is still held.
        endDrag(true);
        m_activeMode = MOUSE_MODE_NONE;
        setMouseMode(m_defaultMode);
        return;
    }

    // A press while a node is dragged abandons that drag: forgetting the
    // node alone would leave it dragged (moved and half transparent) once
    // the mouse had left it.
    endDrag(false);
    m_activeMode = MOUSE_MODE_NONE;
    // Without an event no button is seen, so the press only abandons the old drag and clears the
    // active mode.
    const Qt::MouseButtons buttons = event ? event->buttons() : Qt::MouseButtons();
    const Qt::KeyboardModifiers modifiers = event ? event->modifiers() : Qt::KeyboardModifiers();
    // Left is tested first, so left with right or middle counts as left. Shift and Control
    // override picking, so a modified click never reaches a node.
    if (buttons & Qt::LeftButton)
    {
        m_activeMode = m_defaultMode;
        if (modifiers & Qt::ShiftModifier)
            m_activeMode = MOUSE_MODE_ZOOM;
        else if (modifiers & Qt::ControlModifier)
            m_activeMode = MOUSE_MODE_PAN;
        else if (scene_object_t* node = pick())
        {
            if (node->click_fn)
            {
                // click_fn gets global screen coordinates, not the device position.
                const QPoint point = clickPoint(pos);
                node->click_fn(node, vector2_t{static_cast<float>(point.x()), static_cast<float>(point.y())});
            }
            if (node->drag_fn)
            {
                m_activeMode = MOUSE_MODE_DRAG;
                m_dragTarget = node;
                node->dragging = true;
                node->drag_offset = vector2_t{0, 0};
                log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "Dragable picker: %s", node_name(node));
            }
        }
        else
            log_write(LOGLEVEL_VERBOSE, LOGMODULE_APP, "Clickable: NULL");
        // A picked node without drag_fn leaves the active mode at the default.
        setMouseMode(m_activeMode);
    }
    else if (buttons & Qt::RightButton)
    {
        m_activeMode = MOUSE_MODE_ZOOM;
        setMouseMode(MOUSE_MODE_ZOOM);
    }
    else if (buttons & Qt::MiddleButton)
    {
        m_activeMode = MOUSE_MODE_PAN;
        setMouseMode(MOUSE_MODE_PAN);
    }
}

void InputHandler::handleMousePosition(const QPoint& pos)
{
    setPosition(pos);
    // The hover is cleared on every move and picked again only while no interaction is active, so
    // no node lights during a pan, zoom or drag.
    unhover();
    if (m_activeMode != MOUSE_MODE_NONE)
        return;
    scene_object_t* node = pick();
    if (!node)
    {
        setMouseMode(m_defaultMode);
        return;
    }
    m_hoverTarget = node;
    node->hovered = true;
    setMouseMode(node->drag_fn ? MOUSE_MODE_DRAG : m_defaultMode);
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "Hover picker: %s", node_name(node));
}

void InputHandler::handleMouseDrag(const QPoint& delta)
{
    display_options_t& options = *m_options;
    switch (m_activeMode)
    {
    case MOUSE_MODE_DRAG:
        if (m_dragTarget && m_dragTarget->drag_fn)
            m_dragTarget->drag_fn(m_dragTarget,
                                  vector2_t{static_cast<float>(delta.x()), static_cast<float>(delta.y())}, false);
        break;
    case MOUSE_MODE_ZOOM:
    {
        // Moving down zooms in.
        const float zoom = options.zoom * (1.0f + static_cast<float>(delta.y()) * INPUT_DRAG_ZOOM_STEP);
        options.zoom = clamped(zoom, options.zoom_min, options.zoom_max);
        break;
    }
    case MOUSE_MODE_PAN:
        // The picture follows the mouse whatever the zoom; a zoom that is
        // not a positive number would throw the pan away.
        if (options.zoom > 0 && std::isfinite(options.zoom))
        {
            // Dividing by the zoom keeps the picture under the mouse: at zoom 2 a 10-pixel move
            // shifts pan by 5. Y is subtracted because device y runs down while mouse_position's y
            // runs up.
            options.pan.x += static_cast<float>(delta.x()) / options.zoom;
            options.pan.y -= static_cast<float>(delta.y()) / options.zoom;
        }
        break;
    default:
        break;
    }
}

void InputHandler::handleMouseWheel(int delta)
{
    display_options_t& options = *m_options;
    if (options.liveview_wheel)
    {
        // The wheel steps the focus of the cameras the display acts on: the
        // application's selection, or a tile's own camera.
        Actions* actions = display_options_actions(options);
        if (!actions)
            return;
        // A delta of zero steps near.
        if (delta > 0)
            actions->cameraLiveviewFocusFar1();
        else
            actions->cameraLiveviewFocusNear1();
        return;
    }
    // Wheel zoom clamps to the fixed INPUT_WHEEL limits, not to the options' zoom_min and zoom_max
    // that drags use.
    const float zoom = options.zoom * (1.0f + static_cast<float>(delta) * INPUT_WHEEL_ZOOM_STEP);
    options.zoom = clamped(zoom, INPUT_WHEEL_ZOOM_MIN, INPUT_WHEEL_ZOOM_MAX);
}

void InputHandler::handleKeyPress(QKeyEvent* event)
{
    log_key("Key press", event);
    if (!event)
        return;
    // The cursor shows what a left-button drag will do.
    if (event->modifiers() & Qt::ShiftModifier)
        setMouseMode(MOUSE_MODE_ZOOM);
    else if (event->modifiers() & Qt::ControlModifier)
        setMouseMode(MOUSE_MODE_PAN);
}

void InputHandler::handleKeyRelease(QKeyEvent* event)
{
    log_key("Key release", event);
    // Any key release resets the cursor, even while Shift or Control is still held.
    setMouseMode(m_defaultMode);
}

void InputHandler::setPosition(const QPoint& pos)
{
    // Y is flipped so the origin is at the bottom: with a viewport 600 high, a device y of 100
    // becomes 500.
    m_options->mouse_position =
        vector2_t{static_cast<float>(pos.x()), m_options->viewport_size.y - static_cast<float>(pos.y())};
}

scene_object_t* InputHandler::pick() const
{
    scene_object_t* found = nullptr;
    scene_walk_hierarchy(m_options->root, scene_find_clickable, &found);
    return found;
}

void InputHandler::unhover()
{
    if (m_hoverTarget)
        m_hoverTarget->hovered = false;
    m_hoverTarget = nullptr;
}

// The target is cleared before drag_fn runs, so a nested call finds no drag. Only a final end of a
// drag-mode interaction gets the closing call with a zero delta and true; the dragging flag and
// offset are reset either way.
void InputHandler::endDrag(bool final)
{
    scene_object_t* node = m_dragTarget;
    m_dragTarget = nullptr;
    if (!node)
        return;
    if (final && m_activeMode == MOUSE_MODE_DRAG && node->drag_fn)
        node->drag_fn(node, vector2_t{0, 0}, true);
    node->dragging = false;
    node->drag_offset = vector2_t{0, 0};
}

QPoint InputHandler::clickPoint(const QPoint& pos) const
{
    // When not called through a widget's signal, the device position is returned unchanged.
    const QWidget* widget = qobject_cast<const QWidget*>(sender());
    if (!widget)
        return pos;
    // Device pixels back to logical ones, with a ratio of 1 when none is known: at ratio 2, (300,
    // 200) becomes (150, 100) before mapping to the screen.
    const float ratio = m_options->device_pixel_ratio > 0 ? m_options->device_pixel_ratio : 1.0f;
    const QPoint local(static_cast<int>(std::lround(static_cast<float>(pos.x()) / ratio)),
                       static_cast<int>(std::lround(static_cast<float>(pos.y()) / ratio)));
    return widget->mapToGlobal(local);
}
} // namespace orvo
