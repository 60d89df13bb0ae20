// The recent-photos panel (the content of the "Recent Photos" dock):
// orvo::PhotoList, a one-column list of the photos' names in the order the
// grid learned of them, without deleted and hidden photos. A click shows the
// photo when it is a picture on this computer; activation shows or downloads
// it. The panel owns an Actions of its own, driven by its photo menu.
// Interface thread only.
#pragma once

#include <QItemSelection>
#include <QWidget>

class QSortFilterProxyModel;
class Ui_PhotoList;

namespace orvo
{
class Actions;
class PhotoMenu;

class PhotoList : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoList(QWidget* parent);
    ~PhotoList() override;

    Ui_PhotoList* form() const { return m_ui; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    Actions* actions() const { return m_actions; }
    PhotoMenu* photoMenu() const { return m_menu; }

public slots:
    // The selection becomes the panel's photo selection, then the photo is
    // shown (only a single picture on this computer is).
    void handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

private:
    Ui_PhotoList* m_ui;
    Actions* m_actions;             // the panel's own, a Qt child
    PhotoMenu* m_menu;              // a Qt child
    QSortFilterProxyModel* m_proxy; // over the photo model: the list's model
    // The list showed its end when photos were about to come: it brings the
    // newest into view once they are in.
    bool m_atNewest;
};
} // namespace orvo
