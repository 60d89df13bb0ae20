// Printable keys to a focused item view before the window's shortcuts.
#include "app/mainwindow/mainwindow_keys.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>

namespace orvo
{
bool itemview_takes_key(const QWidget* focus, const QKeyEvent& key)
{
    // Shift and the keypad still type text; Ctrl, Alt and Meta make commands.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key.text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    // The view itself, or a child of it that is not a text field (which
    // Qt already lets take its keys).
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget())
    {
        if (qobject_cast<const QAbstractItemView*>(widget))
            return true;
        if (widget->isWindow())
            break;
    }
    return false;
}

ItemViewKeys::ItemViewKeys(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool ItemViewKeys::eventFilter(QObject* watched, QEvent* event)
{
    // An accepted override sends the key to the focus widget as a key press
    // instead of to the shortcut. Consumed here, so that no handler of the
    // view ignores it again.
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType() ||
        !itemview_takes_key(static_cast<QWidget*>(watched), *static_cast<QKeyEvent*>(event)))
        return false;
    event->accept();
    return true;
}
} // namespace orvo
