// orvo::CameraMenu, the pop-up menu of camera commands that every view of
// cameras builds on its own Actions object (the camera table, each display
// widget, each camera tile). Each entry calls one slot of that object; before
// the menu shows it reads the object's selection and enables the entries
// that fit the current camera's status and the kind of selection. It keeps
// a submenu of the camera presets, rebuilt when the preset database
// changes, and one of four picture orientations. Interface thread only.
#pragma once

#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_version.h"

#include <QItemSelection>
#include <QMenu>

class QSortFilterProxyModel;

Q_DECLARE_METATYPE(orvo::imageorientation_t)

namespace orvo
{
class Actions;
class CameraPresetsModel;
struct gridcamera_t;

class CameraMenu : public QMenu
{
    Q_OBJECT

public:
    // The entries whose enabling follows the selection, in menu order.
    enum Entry : int
    {
        Shoot,
        AutoFocus,
        Connect,
        Disconnect,
        Identify,
        Rename,
        SetGroup,
        SetOrientation, // the submenu's action
        ApplyPreset,    // the submenu's action
        DetectCameras,
        EntryCount,
    };

    // The actions object belongs to the view that makes the menu.
    CameraMenu(Actions* actions, QWidget* parent);

    // Selects the camera, updates the entries and pops up at the global point.
    void popupForCamera(gridcamera_t* camera, const QPoint& global);

    QAction* entry(Entry which) const { return which >= 0 && which < EntryCount ? m_entries[which] : nullptr; }
    QMenu* orientationMenu() const { return m_orientation; }
    QMenu* presetsMenu() const { return m_presets; }

public slots:
    void setCamera(gridcamera_t* camera);
    // For a selection model's selectionChanged; a direct call takes the rows
    // of `selected`.
    void setCamera(const QItemSelection& selected, const QItemSelection& deselected);
    // For a view's customContextMenuRequested (point in viewport coordinates).
    void popupFromTable(const QPoint& point);
    void applyPreset();
    void setOrientation();
    void updateForSelection();
    void updatePresetsMenu();
    void updateOrientationMenu();

private:
    Actions* m_actions;
    // What the entries were last enabled for.
    gridcamera_t* m_camera;
    i32 m_status;
    i32 m_kind;
    u8 m_shoot;
    u8 m_hasPresets;
    version_t m_presetStamp;
    CameraPresetsModel* m_presetsModel;
    QSortFilterProxyModel* m_presetsProxy;
    QMenu* m_orientation;
    QMenu* m_presets;
    QAction* m_entries[EntryCount];
};
} // namespace orvo
