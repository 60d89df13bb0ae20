// What the camera, network and photo tables share: the settings of their
// table views, the filter proxies they put between a model and a view, the
// "Show Columns" menu of one checkable action per column, the views' own
// context menus and the selection label's text. Interface thread only.
#pragma once

#include "app/tables/tables_header.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QString>

class QAbstractItemModel;
class QHeaderView;
class QSortFilterProxyModel;
class QTableView;

namespace orvo
{
struct appoptions_t;

// The application's options record; null without an application or before
// its options are set up.
appoptions_t* tables_options();

// A proxy (child of parent) over the source with dynamic sorting and
// filtering and case-sensitive sorting, filtering column `column` by the
// regular expression (case-sensitive; an empty pattern lets every row pass).
QSortFilterProxyModel* tables_proxy(QObject* parent, QAbstractItemModel* source, const char* pattern, int column);
// The proxy's filter becomes the regular expression (case-sensitive) on
// the display text of its key column.
void tables_proxy_filter(QSortFilterProxyModel* proxy, const char* pattern);

// Widest column, in average characters of the table's font.
const int TABLES_SECTION_CHARACTERS = 40;

// Sorting on (by `sort_column`, ascending), movable sections sized to their
// contents (the rows on screen measured; one row while the table is not
// shown) up to TABLES_SECTION_CHARACTERS, the last one not stretched, no vertical header, the vertical
// scroll bar always on, per-pixel scrolling, alternating rows and whole-row
// selection of the given mode.
void tables_view_setup(QTableView* table, int sort_column, QAbstractItemView::SelectionMode mode);

// The "Show Columns" menu (child of owner): one checkable action per column
// of the header's model, titled by the model, its data the column number,
// checked while the section is shown; each action's toggled(bool) reaches
// `slot` of the owner.
template <typename Owner>
QMenu* tables_column_menu(Owner* owner, QHeaderView* header, void (Owner::*slot)(bool));
// The column of a column action, or -1 for any other sender.
int tables_column_of(QObject* sender);
// Shows or hides the column the sending column action names; false when the
// sender is no column action.
bool tables_set_column_visible(QHeaderView* header, QObject* sender, bool visible);

// The view's own context menu: the drop-down menu of the button, the menu
// the right mouse button opens on the view, and the view's selection handed
// to the menu (which selects in the menu's Actions) at every change.
template <typename Menu>
void tables_attach_menu(QAbstractItemView* view, Menu* menu, QPushButton* button,
                        void (Menu::*follow)(const QItemSelection&, const QItemSelection&))
{
    button->setMenu(menu);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, menu, follow);
    QObject::connect(view, &QWidget::customContextMenuRequested, menu, &Menu::popupFromTable);
}

// "No <things> selected", "1 <thing> selected", "<n> <things> selected".
QString tables_selection_text(int count, const char* thing, const char* things);

// --- the column menu's parts (the template above) --------------------------------------------
QMenu* tables_column_menu_make(QWidget* owner, QHeaderView* header);
// The menu's actions, one per column in order.
QList<QAction*> tables_column_actions(QMenu* menu);

template <typename Owner>
QMenu* tables_column_menu(Owner* owner, QHeaderView* header, void (Owner::*slot)(bool))
{
    QMenu* menu = tables_column_menu_make(owner, header);
    for (QAction* action : tables_column_actions(menu))
        QObject::connect(action, &QAction::toggled, owner, slot);
    return menu;
}
} // namespace orvo
