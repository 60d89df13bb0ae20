// The key and pointer rules of the lists whose choice goes to cameras.
#include "app/display/display_settinglist.h"

#include "app/app_outsidetext.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace orvo
{
namespace
{
enum key_rule_t
{
    KEY_PASS, // the combo box's own handling, which moves no value (Space and F4 open the list, Enter is ignored)
    KEY_OPEN, // opens the list at the shown value
    KEY_DROP, // nothing at all
};

// Mirrors the keys QComboBox::keyPressEvent turns into a new value on a
// closed, non-editable list: the six moves, and the keyboard search that
// any other key carrying text starts.
key_rule_t key_rule(const QKeyEvent& key)
{
    switch (key.key())
    {
    case Qt::Key_Up:
    case Qt::Key_Down:
        return KEY_OPEN;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return KEY_DROP;
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Escape:
        return KEY_PASS;
    default:
        return key.text().isEmpty() ? KEY_PASS : KEY_DROP;
    }
}

class SettingListGuard : public QObject
{
public:
    explicit SettingListGuard(QComboBox* list) : QObject(list), m_list(list) {}

    // The list's popup, once made, filters its view's viewport to pick
    // entries; a filter installed later sees each event first.
    void watchView(QAbstractItemView* view)
    {
        m_view = view;
        if (!view)
            return;
        m_viewport = view->viewport();
        m_viewport->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_list)
            return filterKey(event);
        if (watched == m_viewport && m_viewport)
            return filterPointer(event);
        return false;
    }

private:
    bool filterKey(QEvent* event)
    {
        // Only keys are looked at, and only then is the list asked anything:
        // a list being destroyed still sends its filters other events
        // (leave, hide) after its combo-box part is gone.
        const QEvent::Type type = event->type();
        if (type != QEvent::InputMethod && type != QEvent::KeyPress)
            return false;
        if (m_list->isEditable())
            return false;
        if (type == QEvent::InputMethod)
        {
            // A committed string is a keyboard search too.
            if (static_cast<QInputMethodEvent*>(event)->commitString().isEmpty())
                return false;
            event->accept();
            return true;
        }
        const key_rule_t rule = key_rule(*static_cast<QKeyEvent*>(event));
        if (rule == KEY_PASS)
            return false;
        // A key the list's owner hands on while the list is already open
        // (a table's edit trigger) leaves it as it is.
        if (rule == KEY_OPEN && !(m_view && m_view->isVisible()))
            m_list->showPopup();
        event->accept();
        return true;
    }

    // QComboBox takes a release over its open list as a choice once the
    // double-click interval has passed since the press that opened it, so
    // a slow click on a closed list chose the entry that opened under the
    // pointer: the shown value, sent again, or in Multiple mode sent to
    // cameras that held another. The press that opened the list (on the
    // list, or on a table cell whose editor opens with its list dropped)
    // is still held when the list shows: its release chooses nothing while
    // it comes over the entry that was under the pointer then and the
    // pointer has not moved onto another entry. The list stays open for a
    // choice; any later press in it is a choice as Qt makes it.
    bool filterPointer(QEvent* event)
    {
        switch (event->type())
        {
        case QEvent::Show:
            m_opening = QGuiApplication::mouseButtons() != Qt::NoButton;
            m_openedAt = QCursor::pos();
            return false;
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_opening = false;
            return false;
        case QEvent::MouseMove:
            if (m_opening && !onOpeningEntry(*static_cast<QMouseEvent*>(event)))
                m_opening = false;
            return false;
        case QEvent::MouseButtonRelease:
        {
            if (!m_opening)
                return false;
            m_opening = false;
            if (!onOpeningEntry(*static_cast<QMouseEvent*>(event)))
                return false;
            event->accept();
            return true;
        }
        default: return false;
        }
    }

    // The event's entry is the one under the pointer when the list opened.
    // Asked at the event, not at the opening: the list scrolls its current
    // entry into place after it has shown.
    bool onOpeningEntry(const QMouseEvent& event) const
    {
        if (!m_view)
            return false;
        const QModelIndex opened = m_view->indexAt(m_viewport->mapFromGlobal(m_openedAt));
        return opened.isValid() && opened == m_view->indexAt(event.pos());
    }

    QComboBox* m_list;
    QPointer<QAbstractItemView> m_view;
    QPointer<QWidget> m_viewport;
    bool m_opening = false; // the press that opened the list is held
    QPoint m_openedAt;      // where the pointer was then, on the screen
};
} // namespace

void settinglist_guard(QComboBox* list)
{
    if (!list)
        return;
    SettingListGuard* guard = new SettingListGuard(list);
    list->installEventFilter(guard);
    // The popup is made when the list first opens, and guarded then.
    QPointer<SettingListGuard> guarding(guard);
    outsidetext_when_popup(list, [guarding](QWidget*, QAbstractItemView* view) {
        if (guarding)
            guarding->watchView(view);
    });
    // Value names come from the camera.
    outsidetext_fit_popup(list);
}
} // namespace orvo
