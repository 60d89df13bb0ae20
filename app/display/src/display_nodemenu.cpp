// The node context menu.
#include "app/display/display_nodemenu.h"

#include "app/app_actions.h"
#include "display_menutable.h"
#include "orvo/grid/grid_node.h"

namespace orvo
{
namespace
{
// The order here is the entry order used everywhere: each rule array of a row gives its rules in
// this order, and m_entries holds the actions in this order. Only Add Node starts enabled, which
// matches NO_NODE's rules.
const menuentry_t ENTRIES[NodeMenu::EntryCount] = {
    {"Rename", ":/icons/normal/edit-signiture.png", 0, &Actions::nodeRename, false},
    {"Reconnect", ":/icons/normal/network-wireless.png", 0, &Actions::nodeReconnect, false},
    {"Add Node ...", ":/icons/normal/network-ip-local.png", 0, &Actions::nodeAdd, true},
    {"Remove Node", ":/icons/normal/cross.png", 0, &Actions::nodeRemove, false},
};

// The template size ties each row's rule count to the entry count, so a row with the wrong number
// of rules does not compile.
typedef menurow_t<NodeMenu::EntryCount> noderow_t;
// State 0: a node this computer reaches without a link of its own (the
// local node, the external interface's node); 1: a node over its own link.
const noderow_t NODE_ROWS[] = {
    {true, 1u << 0, {MENURULE_ON, MENURULE_OFF, MENURULE_ON, MENURULE_OFF}},
    {true, 1u << 1, {MENURULE_ON, MENURULE_ON, MENURULE_ON, MENURULE_ON}},
};
// No node: only a node can be added.
const noderow_t NO_NODE = {true, 0, {MENURULE_OFF, MENURULE_OFF, MENURULE_ON, MENURULE_OFF}};
} // namespace

// The entries are made in table order. Hooking aboutToShow recomputes the enabling each time the
// menu opens, even when nothing called setNode.
NodeMenu::NodeMenu(Actions* actions, QWidget* parent) : QMenu(parent), m_actions(actions), m_node(nullptr), m_entries{}
{
    for (int i = 0; i < EntryCount; ++i)
        m_entries[i] = menuentry_add(*this, m_actions, ENTRIES[i]);
    connect(this, &QMenu::aboutToShow, this, &NodeMenu::updateForSelection);
}

void NodeMenu::popupForNode(gridnode_t* node, const QPoint& global)
{
    setNode(node);
    popup(global);
}

void NodeMenu::setNode(gridnode_t* node)
{
    menu_select(*this, m_actions, &Actions::selectNode, node);
}

void NodeMenu::setNode(const QItemSelection& selected, const QItemSelection&)
{
    menu_select(*this, m_actions, &Actions::selectNodeList, menu_selection_rows(sender(), selected));
}

void NodeMenu::popupFromTable(const QPoint& point)
{
    menu_popup_from_table(*this, sender(), point, m_actions, &Actions::selectNodeList);
}

// The row is applied only when the selected node pointer changes. At first m_node is null, so with
// no node the construction states stay in place, and they match NO_NODE. No facts are passed
// because these rows use only ON and OFF. A remote node (state 1) also enables Reconnect and
// Remove.
void NodeMenu::updateForSelection()
{
    gridnode_t* node = m_actions ? m_actions->node() : nullptr;
    if (node == m_node)
        return;
    m_node = node;
    menurow_apply(m_entries, node ? menurow_find(NODE_ROWS, true, node->is_remote ? 1 : 0) : &NO_NODE, 0);
}
} // namespace orvo
