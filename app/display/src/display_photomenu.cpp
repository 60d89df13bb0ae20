// The photo context menu.
#include "app/display/display_photomenu.h"

#include "app/app_actions.h"
#include "display_menutable.h"
#include "orvo/grid/grid_photo.h"

namespace orvo
{
namespace
{
// The order must match PhotoMenu's entry numbering: the constructor adds entry i at slot i, and
// m_entries[BrowseToFolder] and PHOTO_RULED index into this table by those names.
const menuentry_t ENTRIES[PhotoMenu::EntryCount] = {
    {"Download", ":/icons/normal/drive-download.png", 0, &Actions::photoDownload, false},
    {"Reshoot with same name", ":/icons/normal/camera", 0, &Actions::photoReshoot, false},
    {"View", ":/icons/normal/image--arrow.png", 0, &Actions::photoView, false},
    {"Rename", ":/icons/normal/edit-signiture.png", 0, &Actions::photoRename, false},
    {"Recompute name", ":/icons/normal/edit-image-center.png", 0, &Actions::photoRecomputeName, false},
    {"Scan for barcode", ":/icons/normal/barcode-2d.png", 0, &Actions::photoScanBarcode, false},
    {"Hide", ":/icons/normal/ghost.png", 0, &Actions::photoHide, false},
    {"Delete", ":/icons/normal/cross.png", 0, &Actions::photoDelete, false},
    {"Open in editor", ":/icons/normal/image--pencil.png", 0, &Actions::photoEdit, false},
    {"Browse to folder", ":/icons/normal/folder-open-image.png", 0, &Actions::photoBrowse, true},
    {"Download all photos", ":/icons/normal/drive-download.png", 0, &Actions::photoDownloadAll, true},
    {"Hide all photos", ":/icons/normal/ghost.png", 0, &Actions::photoHideAll, true},
    {"Delete all photos", ":/icons/normal/cross.png", 0, &Actions::photoDeleteAll, true},
};

// Only the entries up to and including Open in editor are governed by PHOTO_ROWS, nine in all.
// This holds only while OpenInEditor is the last of them in the entry numbering.
const size_t PHOTO_RULED = PhotoMenu::OpenInEditor + 1;
typedef menurow_t<PHOTO_RULED> photorow_t;

// Each location gets one bit of a u32, so every location value must be below 32 for the shift to
// be defined.
constexpr u32 location_bit(gridphoto_location_t location)
{
    return 1u << location;
}
// Orphaned and deleted photos share one row, in which every ruled entry is off.
const u32 GONE = location_bit(GRIDPHOTO_LOCATION_ORPHANED) | location_bit(GRIDPHOTO_LOCATION_DELETED);
const u32 HIDDEN = location_bit(GRIDPHOTO_LOCATION_HIDDEN);
const u32 CAMERA = location_bit(GRIDPHOTO_LOCATION_CAMERA);
const u32 DISK = location_bit(GRIDPHOTO_LOCATION_LOCAL_DISK);
// Matches every location, so the multiple-selection row applies wherever the photo is.
const u32 ANY = GONE | HIDDEN | CAMERA | DISK;

// One- and two-letter names keep each row's nine cells lined up under the column names in the
// comment above the table.
const menurule_t OFF = MENURULE_OFF;
const menurule_t ON = MENURULE_ON;
const menurule_t L = MENURULE_LOCAL;
const menurule_t NL = MENURULE_NOT_LOCAL;
const menurule_t I = MENURULE_IMAGE;
const menurule_t LI = MENURULE_LOCAL_IMAGE;

// Download, Reshoot with same name, View, Rename, Recompute name, Scan for
// barcode, Hide, Delete, Open in editor. A photo is viewed only when it is a
// picture on this computer's disk, and only a single photo is viewed,
// renamed or opened in the editor.
const photorow_t PHOTO_ROWS[] = {
    {true, GONE, {OFF, OFF, OFF, OFF, OFF, OFF, OFF, OFF, OFF}},
    {true, HIDDEN, {NL, I, LI, ON, ON, OFF, OFF, ON, L}},
    {true, CAMERA, {ON, I, OFF, ON, ON, OFF, ON, ON, OFF}},
    {true, DISK, {NL, I, LI, ON, ON, LI, ON, ON, L}},
    {false, ANY, {ON, ON, OFF, OFF, ON, ON, ON, ON, OFF}},
};
} // namespace

// The cached location, kind and facts are compared only while m_photo is set, so their starting
// values matter only after the first photo.
PhotoMenu::PhotoMenu(Actions* actions, QWidget* parent)
    : QMenu(parent), m_actions(actions), m_photo(nullptr), m_location(GRIDPHOTO_LOCATION_CAMERA),
      m_kind(GRIDSELECTION_SINGLE), m_local(0), m_image(1), m_entries{}
{
    // After this loop, the separator splits the ruled entries from Browse to folder and the three
    // entries after it.
    for (int i = 0; i < EntryCount; ++i)
        m_entries[i] = menuentry_add(*this, m_actions, ENTRIES[i]);
    insertSeparator(m_entries[BrowseToFolder]);
    // The entries are worked out again each time the menu is about to show, so callers only need
    // to change the selection.
    connect(this, &QMenu::aboutToShow, this, &PhotoMenu::updateForSelection);
}

void PhotoMenu::popupForPhoto(gridphoto_t* photo, const QPoint& global)
{
    // The selection must be set before popup, because popup raises aboutToShow and that runs
    // updateForSelection.
    setPhoto(photo);
    popup(global);
}

void PhotoMenu::setPhoto(gridphoto_t* photo)
{
    menu_select(*this, m_actions, &Actions::selectPhoto, photo);
}

void PhotoMenu::setPhoto(const QItemSelection& selected, const QItemSelection&)
{
    // Slot for a selection model's change signal. The deselected range is ignored, and the rows
    // are read from the sending selection model.
    menu_select(*this, m_actions, &Actions::selectPhotoList, menu_selection_rows(sender(), selected));
}

void PhotoMenu::popupFromTable(const QPoint& point)
{
    menu_popup_from_table(*this, sender(), point, m_actions, &Actions::selectPhotoList);
}

// Entries are ruled again only when the location, the single or multiple kind, or the local or
// image fact changes. For example, moving from one camera photo to another with the same facts
// only stores the new pointer.
void PhotoMenu::updateForSelection()
{
    if (!m_actions)
        return;
    const gridphotoselection_t& selection = m_actions->photoSelection();
    gridphoto_t* photo = selection.photo;
    if (!photo)
    {
        // With no photo, the entries are reset once, when the selection goes from a photo to none;
        // later empty selections change nothing.
        if (m_photo)
        {
            m_photo = nullptr;
            menurow_apply<PHOTO_RULED>(m_entries, nullptr, 0);
        }
        return;
    }
    const u8 local = photo->is_local ? 1 : 0;
    const u8 image = photo->is_image ? 1 : 0;
    if (m_photo && photo->location == m_location && selection.type == m_kind && local == m_local && image == m_image)
    {
        m_photo = photo;
        return;
    }
    m_photo = photo;
    m_location = photo->location;
    m_kind = selection.type;
    m_local = local;
    m_image = image;
    // For example, an image on this computer gives MENUFACT_LOCAL | MENUFACT_IMAGE, and a
    // non-image camera file gives 0.
    const u32 facts = (local ? MENUFACT_LOCAL : 0u) | (image ? MENUFACT_IMAGE : 0u);
    // The row is found by whether the selection is single and by the photo's location; the facts
    // then settle the cells whose rule depends on being local or an image.
    menurow_apply(m_entries, menurow_find(PHOTO_ROWS, selection.type == GRIDSELECTION_SINGLE, photo->location), facts);
}
} // namespace orvo
