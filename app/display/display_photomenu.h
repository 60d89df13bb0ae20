// orvo::PhotoMenu, the pop-up menu of photo commands that the photo table,
// the recent-photos list, every display widget and every camera tile build
// on their own Actions object. Nine entries act on the selected photos and
// are enabled before the menu shows by the photo's location, whether its
// file is on this computer and whether it is a picture; the four below the
// separator act on every photo and are always enabled. Interface thread
// only.
#pragma once

#include "orvo/core/core_types.h"

#include <QItemSelection>
#include <QMenu>

namespace orvo
{
class Actions;
struct gridphoto_t;

class PhotoMenu : public QMenu
{
    Q_OBJECT

public:
    // The entries in menu order; the first nine follow the selection.
    enum Entry : int
    {
        Download,
        Reshoot,
        View,
        Rename,
        RecomputeName,
        ScanBarcode,
        Hide,
        Delete,
        OpenInEditor,
        BrowseToFolder,
        DownloadAll,
        HideAll,
        DeleteAll,
        EntryCount,
    };

    PhotoMenu(Actions* actions, QWidget* parent);

    // Selects the photo, updates the entries and pops up at the global point.
    void popupForPhoto(gridphoto_t* photo, const QPoint& global);

    QAction* entry(Entry which) const { return which >= 0 && which < EntryCount ? m_entries[which] : nullptr; }

public slots:
    void setPhoto(gridphoto_t* photo);
    void setPhoto(const QItemSelection& selected, const QItemSelection& deselected);
    void popupFromTable(const QPoint& point);
    void updateForSelection();

private:
    Actions* m_actions;
    // What the entries were last enabled for.
    gridphoto_t* m_photo;
    i32 m_location;
    i32 m_kind;
    u8 m_local;
    u8 m_image;
    QAction* m_entries[EntryCount];
};
} // namespace orvo
