// orvo::NodeMenu, the pop-up menu of the network tab's node table, built on
// that view's Actions object: rename, reconnect, add and remove nodes, each
// entry one slot of the object, enabled before the menu shows for the node
// the object has selected. Interface thread only.
#pragma once

#include <QItemSelection>
#include <QMenu>

namespace orvo
{
class Actions;
struct gridnode_t;

class NodeMenu : public QMenu
{
    Q_OBJECT

public:
    enum Entry : int
    {
        Rename,
        Reconnect,
        AddNode,
        RemoveNode,
        EntryCount,
    };

    NodeMenu(Actions* actions, QWidget* parent);

    // Selects the node, updates the entries and pops up at the global point.
    void popupForNode(gridnode_t* node, const QPoint& global);

    QAction* entry(Entry which) const { return which >= 0 && which < EntryCount ? m_entries[which] : nullptr; }

public slots:
    void setNode(gridnode_t* node);
    void setNode(const QItemSelection& selected, const QItemSelection& deselected);
    void popupFromTable(const QPoint& point);
    void updateForSelection();

private:
    Actions* m_actions;
    gridnode_t* m_node; // the node the entries were last enabled for
    QAction* m_entries[EntryCount];
};
} // namespace orvo
