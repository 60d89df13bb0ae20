// The "Network" tab: orvo::NodeDBWidget lists the computers of the grid (the
// application's node model through a sorting proxy) and holds the panel that
// switches this computer's grid networking on and off and sets its role
// (master, live-view consumer, the photos it pulls, the interface it uses),
// beside the network's state, address, port, connected nodes and bandwidth.
// Edits go into the options record and are committed at once; the network
// reacts on the next tick and comes back through the controller's signals.
// The tab owns an Actions of its own, driven by its node menu. The header's
// layout is kept in the option "nodedbState". Interface thread only.
#pragma once

#include <QWidget>

class QMenu;
class QSortFilterProxyModel;
class Ui_NodeDBWidget;

namespace orvo
{
class Actions;
class NodeMenu;

class NodeDBWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NodeDBWidget(QWidget* parent);
    // Saves the header state, then deletes the form.
    ~NodeDBWidget() override;

    // Copies the header's state into "nodedbState" (no commit, no save).
    void saveHeaderState();

    Ui_NodeDBWidget* form() const { return m_ui; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    Actions* actions() const { return m_actions; }
    NodeMenu* nodeMenu() const { return m_menu; }
    QMenu* columnMenu() const { return m_columns; }

public slots:
    // The status panel and the interface list, read afresh.
    void updateStatus();
    // "%.2f mbytes/sec" of the sum of the two rates (megabytes per second).
    void updateBandwidth(float in, float out);
    // The check boxes and the transfer mode from the options.
    void updateOptions();
    // Each writes its option and commits, only on a change (setNIC always).
    void enableNetwork(bool on);
    void setIsMaster(bool on);
    void setIsLiveviewConsumer(bool on);
    void setNIC(const QString& address);
    void setTransferMode(const QString& mode);
    void setColumnVisible(bool visible);

private:
    Ui_NodeDBWidget* m_ui;
    QSortFilterProxyModel* m_proxy; // over the node model, no filter: the table's model
    Actions* m_actions;             // the tab's own, a Qt child
    NodeMenu* m_menu;               // a Qt child
    QMenu* m_columns;               // a Qt child
};
} // namespace orvo
