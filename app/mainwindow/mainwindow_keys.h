// The window's single-letter shortcuts (T shoots, Z shoots every camera ...)
// must not fire while the user types into a table: Qt lets a focused text
// field take printable keys before the shortcuts, but not an item view,
// whose keys start an edit or a keyboard search. ItemViewKeys, an
// application-wide event filter owned by the main window, gives item views
// that rule too: a printable key without Ctrl, Alt or Meta goes to the
// focused item view; every other key, and every key elsewhere, reaches the
// shortcuts as before. Interface thread only.
#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace orvo
{
// True when the key, typed while the widget has the focus, is text the
// widget takes rather than a shortcut: the widget is (or is inside) an item
// view and the key is printable without Ctrl, Alt or Meta.
bool itemview_takes_key(const QWidget* focus, const QKeyEvent& key);

class ItemViewKeys : public QObject
{
    Q_OBJECT

public:
    // Installs itself on the application; removed when destroyed.
    explicit ItemViewKeys(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};
} // namespace orvo
