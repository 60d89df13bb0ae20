// The "Photos" tab: orvo::PhotoDBWidget, a sortable table of every photo the
// grid knows (the application's photo model through a filter proxy that
// hides deleted and hidden photos unless asked), with its photo menu, "Download
// All", the selection label and the "Show Columns" menu. Activating a row
// shows or downloads its photo. The tab owns an Actions of its own, driven by
// its photo menu. The header's layout is kept in the option "photodbState".
// Interface thread only.
#pragma once

#include <QWidget>

class QMenu;
class QSortFilterProxyModel;
class Ui_PhotoDBWidget;

namespace orvo
{
class Actions;
class PhotoMenu;

// Rows whose location name begins with neither "D" nor "H": every photo but
// the Deleted and Hidden ones.
extern const char* const PHOTO_VISIBLE_FILTER; // "^[^DH]"

class PhotoDBWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoDBWidget(QWidget* parent);
    // Saves the header state, then deletes the form.
    ~PhotoDBWidget() override;

    // Copies the header's state into "photodbState" (no commit, no save).
    void saveHeaderState();

    Ui_PhotoDBWidget* form() const { return m_ui; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    Actions* actions() const { return m_actions; }
    PhotoMenu* photoMenu() const { return m_menu; }
    QMenu* columnMenu() const { return m_columns; }

public slots:
    void setColumnVisible(bool visible);
    void showHiddenPhotos(bool show);
    void updateSelection();

private:
    Ui_PhotoDBWidget* m_ui;
    QSortFilterProxyModel* m_proxy; // over the photo model: the table's model
    Actions* m_actions;             // the tab's own, a Qt child
    PhotoMenu* m_menu;              // a Qt child
    QMenu* m_columns;               // a Qt child
};
} // namespace orvo
