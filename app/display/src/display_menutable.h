// What the context menus share: entries made from a table (text, icon, the
// Actions slot they trigger), enabling rules kept as tables of data and
// applied by one loop, and the plumbing from a view's selection to the
// menu's Actions. Interface thread only.
#pragma once

#include "orvo/core/core_types.h"

#include <QItemSelection>
#include <QModelIndexList>

#include <cstddef>

class QAbstractItemView;
class QAction;
class QMenu;
class QObject;
class QPoint;

namespace orvo
{
class Actions;

struct menuentry_t
{
    const char* text;
    const char* icon;   // resource path of the icon table's entry
    int icon_occurrence; // which entry of that file (a file may have two)
    void (Actions::*slot)();
    bool enabled; // at construction
};

// Adds the entry to the menu, its triggered() connected to the slot.
QAction* menuentry_add(QMenu& menu, Actions* actions, const menuentry_t& entry);

// Facts about the selection that a rule can depend on.
enum menufact_t : u32
{
    MENUFACT_SHOOT = 1u << 0,   // the camera can shoot (no mirror lock-up)
    MENUFACT_PRESETS = 1u << 1, // the presets submenu has an entry
    MENUFACT_LOCAL = 1u << 2,   // the photo's file is on this computer
    MENUFACT_IMAGE = 1u << 3,   // the photo is a picture
};

// How an entry's enabled state follows the facts.
enum menurule_t : u8
{
    MENURULE_OFF,
    MENURULE_ON,
    MENURULE_SHOOT,
    MENURULE_PRESETS,
    MENURULE_LOCAL,
    MENURULE_NOT_LOCAL,
    MENURULE_IMAGE,
    MENURULE_LOCAL_IMAGE,
};

bool menurule_holds(menurule_t rule, u32 facts);
// Writes the state only when it differs.
void menuaction_set_enabled(QAction* action, bool enabled);

// One row of an enabling table: the selections it covers (a single record,
// or any other kind) in the record states it covers (bit s for state s),
// and one rule per entry.
template <size_t N>
struct menurow_t
{
    bool single;
    u32 states;
    menurule_t rules[N];
};

// The row covering the selection, or null (a state outside the table).
template <size_t N, size_t M>
const menurow_t<N>* menurow_find(const menurow_t<N> (&rows)[M], bool single, i32 state)
{
    if (state < 0 || state >= 32)
        return nullptr;
    for (const menurow_t<N>& row : rows)
        if (row.single == single && (row.states & (1u << state)))
            return &row;
    return nullptr;
}

// Enables entries[0] to entries[N - 1] by the row's rules; without a row
// every one of them is disabled.
template <size_t N>
void menurow_apply(QAction* const* entries, const menurow_t<N>* row, u32 facts)
{
    for (size_t i = 0; i < N; ++i)
        menuaction_set_enabled(entries[i], row && menurule_holds(row->rules[i], facts));
}

// The rows a menu's item-selection slot works on: the whole selection of
// the sending selection model, or, called directly, the distinct rows of
// `selected`, each as its column-0 index.
QModelIndexList menu_selection_rows(QObject* sender, const QItemSelection& selected);
// The sending view of a customContextMenuRequested, or null when the
// sender is no item view; its selected rows in `rows`.
QAbstractItemView* menu_sender_view(QObject* sender, QModelIndexList& rows);
// Pops the menu up at a point of the view's viewport.
void menu_popup_in_view(QMenu& menu, QAbstractItemView* view, const QPoint& point);

// What every menu's selection slots do: hand the rows (or the record) to
// the Actions object's selection slot, then update the entries.
template <typename Menu, typename Selected>
void menu_select(Menu& menu, Actions* actions, void (Actions::*select)(Selected), Selected selected)
{
    if (actions)
        (actions->*select)(selected);
    menu.updateForSelection();
}

// For a view's customContextMenuRequested: the view's selected rows are
// selected, then the menu pops up at the request point. Nothing when the
// sender is no item view.
template <typename Menu>
void menu_popup_from_table(Menu& menu, QObject* sender, const QPoint& point, Actions* actions,
                           void (Actions::*select)(QModelIndexList))
{
    QModelIndexList rows;
    QAbstractItemView* view = menu_sender_view(sender, rows);
    if (!view)
        return;
    menu_select(menu, actions, select, rows);
    menu_popup_in_view(menu, view, point);
}
} // namespace orvo
