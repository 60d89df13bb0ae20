// The key rule of the lists whose choice goes to cameras.
#include "app/display/display_settinglist.h"

#include "app/app_outsidetext.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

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

class SettingListKeys : public QObject
{
public:
    explicit SettingListKeys(QComboBox* list) : QObject(list), m_list(list) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only keys are looked at, and only then is the list asked anything:
        // a list being destroyed still sends its filters other events
        // (leave, hide) after its combo-box part is gone.
        const QEvent::Type type = event->type();
        if (type != QEvent::InputMethod && type != QEvent::KeyPress)
            return false;
        if (watched != m_list || m_list->isEditable())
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
        if (rule == KEY_OPEN && !m_list->view()->isVisible())
            m_list->showPopup();
        event->accept();
        return true;
    }

private:
    QComboBox* m_list;
};
} // namespace

void settinglist_guard(QComboBox* list)
{
    if (!list)
        return;
    list->installEventFilter(new SettingListKeys(list));
    // Value names come from the camera.
    outsidetext_fit_popup(list);
}
} // namespace orvo
