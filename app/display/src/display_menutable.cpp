// Context-menu entries, enabling rules and selection plumbing.
#include "display_menutable.h"

#include "app/app_actions.h"
#include "app/display/display_icons.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>

#include <algorithm>

namespace orvo
{
// The icon comes from the icon table by path and occurrence. Without an Actions object or a slot
// the entry is still added, but triggering it calls nothing. Its starting enabled state is the
// table's, until an enabling row is applied.
QAction* menuentry_add(QMenu& menu, Actions* actions, const menuentry_t& entry)
{
    QAction* action = menu.addAction(display_icon(entry.icon, entry.icon_occurrence), QString::fromLatin1(entry.text));
    if (actions && entry.slot)
        QObject::connect(action, &QAction::triggered, actions, entry.slot);
    action->setEnabled(entry.enabled);
    return action;
}

// Each rule reads only its own fact bits. MENURULE_OFF, and any value outside the enumeration,
// gives false, so a rule table can never enable an entry by accident.
bool menurule_holds(menurule_t rule, u32 facts)
{
    const bool local = (facts & MENUFACT_LOCAL) != 0;
    const bool image = (facts & MENUFACT_IMAGE) != 0;
    switch (rule)
    {
    case MENURULE_ON: return true;
    case MENURULE_SHOOT: return (facts & MENUFACT_SHOOT) != 0;
    case MENURULE_PRESETS: return (facts & MENUFACT_PRESETS) != 0;
    case MENURULE_LOCAL: return local;
    case MENURULE_NOT_LOCAL: return !local;
    case MENURULE_IMAGE: return image;
    case MENURULE_LOCAL_IMAGE: return local && image;
    case MENURULE_OFF:
    default: return false;
    }
}

// A null action is skipped, so a table may hold entries that were never created.
void menuaction_set_enabled(QAction* action, bool enabled)
{
    if (action && action->isEnabled() != enabled)
        action->setEnabled(enabled);
}

// From a selection model's signal the whole current selection is returned, not just the newly
// selected part. A direct call folds each selected cell to its row's column-0 index and drops
// repeats, so cells (2,0), (2,3) and (5,1) give rows (2,0) and (5,0).
QModelIndexList menu_selection_rows(QObject* sender, const QItemSelection& selected)
{
    if (QItemSelectionModel* model = qobject_cast<QItemSelectionModel*>(sender))
        return model->selectedRows(0);
    QModelIndexList rows;
    for (const QModelIndex& index : selected.indexes())
    {
        const QModelIndex row = index.sibling(index.row(), 0);
        if (!rows.contains(row))
            rows.append(row);
    }
    return rows;
}

// `rows` is set to an empty list when the sender is no item view or the view has no selection
// model.
QAbstractItemView* menu_sender_view(QObject* sender, QModelIndexList& rows)
{
    QAbstractItemView* view = qobject_cast<QAbstractItemView*>(sender);
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    rows = selection ? selection->selectedRows(0) : QModelIndexList();
    return view;
}

// The point is in the viewport's own coordinates, and the view must not be null.
void menu_popup_in_view(QMenu& menu, QAbstractItemView* view, const QPoint& point)
{
    menu.popup(view->viewport()->mapToGlobal(point));
}
} // namespace orvo
