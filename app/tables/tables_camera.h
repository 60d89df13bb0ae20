// The "Cameras" tab: orvo::CameraDBWidget lists every camera the grid knows
// (the application's camera model through two filter proxies: absent
// cameras, then the camera group) with its state and settings, and
// orvo::CameraDBDelegate edits a setting cell in place with a list of the
// values the camera offers. The tab owns an Actions of its own, driven by
// its camera menu; the clock commands go to the application-wide one. The
// header's layout is kept in the option "cameradbState". Interface thread
// only.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

class QMenu;
class QSortFilterProxyModel;
class Ui_CameraDBWidget;

namespace orvo
{
class Actions;
class CameraMenu;

class CameraDBWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CameraDBWidget(QWidget* parent);
    // Saves the header state, then deletes the form.
    ~CameraDBWidget() override;

    // Copies the header's state into "cameradbState" (no commit, no save).
    void saveHeaderState();

    // For the window that holds the tab and for tests.
    Ui_CameraDBWidget* form() const { return m_ui; }
    QSortFilterProxyModel* absentFilter() const { return m_absent; }
    QSortFilterProxyModel* groupFilter() const { return m_group; }
    Actions* actions() const { return m_actions; }
    CameraMenu* cameraMenu() const { return m_menu; }
    QMenu* columnMenu() const { return m_columns; }
    QMenu* clockMenu() const { return m_clocks; }

public slots:
    void setColumnVisible(bool visible);
    void showAbsentCameras(bool show);
    void filterByGroup(bool on);
    void updateSelection();
    // The group list's text, applied only while "Filter by group:" is
    // checked: the list's text also changes when its model refreshes (the
    // first group to appear becomes current), which must not hide cameras
    // while nobody asked for a group.
    void setGroupFilter(const QString& group);

private:
    Ui_CameraDBWidget* m_ui;
    QSortFilterProxyModel* m_absent; // over the camera model: hides absent cameras
    QSortFilterProxyModel* m_group;  // over m_absent: the table's model
    Actions* m_actions;              // the tab's own, a Qt child
    CameraMenu* m_menu;              // a Qt child
    QMenu* m_columns;                // a Qt child
    QMenu* m_clocks;                 // a Qt child
};

// Edits the twelve setting columns (10 to 21) with a combo box of the
// camera's range. The list is filled and dropped open once per editor: the
// view fills an open editor again whenever its cell changes, and a commit
// changes it. Only a choice in the open list (a click, or Enter on the
// highlighted entry) is written to the camera; typed keys and every other
// commit of the view leave the camera's setting as it is.
class CameraDBDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CameraDBDelegate(QObject* parent);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

public slots:
    // A choice in the list: committed, and the editor closed.
    void closeWidgetEditor();
};
} // namespace orvo
