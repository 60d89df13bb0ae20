// The camera context menu: its entries, the table that enables them, and its
// two submenus.
#include "app/display/display_cameramenu.h"

#include "app/app_actions.h"
#include "app/app_models_presets.h"
#include "app/app_presets.h"
#include "app/display/display_icons.h"
#include "display_menutable.h"
#include "orvo/grid/grid_camera.h"

#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
// Counts the entries governed by the rule rows, Shoot through Apply Preset, which is nine. Detect
// Cameras falls outside this range, so the rows never change it.
const size_t CAMERA_RULED = CameraMenu::ApplyPreset + 1;
typedef menurow_t<CAMERA_RULED> camerarow_t;

// The constructor stores these actions by position in m_entries. Their order must therefore match
// the first seven entry indices and the column order of CAMERA_ROWS.
const menuentry_t COMMANDS[] = {
    {"Shoot", ":/icons/normal/camera", 0, &Actions::cameraShoot, false},
    {"Auto Focus", ":/icons/normal/camera-lens.png", 0, &Actions::cameraAutofocus, false},
    {"Connect", ":/icons/normal/plug--arrow.png", 0, &Actions::cameraConnect, false},
    {"Disconnect", ":/icons/normal/plug-disconnect-prohibition.png", 0, &Actions::cameraDisconnect, false},
    {"Identify", ":/icons/normal/question-white.png", 0, &Actions::cameraIdentify, false},
    {"Rename", ":/icons/normal/edit-signiture.png", 0, &Actions::cameraRename, false},
    {"Set Group", ":/icons/normal/edit-signiture.png", 0, &Actions::cameraSetGroup, false},
};
const menuentry_t DETECT = {"Detect Cameras", ":/icons/normal/arrow-circle-315.png", 1, &Actions::detectCameras, true};
const char* const ORIENTATION_ICON = ":/icons/normal/arrow-circle-315.png";
const char* const PRESETS_ICON = ":/icons/normal/document-task.png";

const imageorientation_t ORIENTATIONS[] = {IMAGEORIENTATION_NONE, IMAGEORIENTATION_ROTATE90, IMAGEORIENTATION_ROTATE180,
                                           IMAGEORIENTATION_ROTATE270};

// Turns a status into a single bit so that a row can match a set of statuses with one mask. A
// status of 3 gives 0x8, so status values must stay below 32.
constexpr u32 status_bit(gridcamera_status_t status)
{
    return 1u << status;
}
// Absent and lost cameras share a row, so both get the same entries.
const u32 GONE = status_bit(GRIDCAMERA_STATUS_ABSENT) | status_bit(GRIDCAMERA_STATUS_LOST);
const u32 DISCONNECTED = status_bit(GRIDCAMERA_STATUS_DISCONNECTED);
const u32 CONNECTED =
    status_bit(GRIDCAMERA_STATUS_READY) | status_bit(GRIDCAMERA_STATUS_BUSY) | status_bit(GRIDCAMERA_STATUS_ERROR);
// Covers every status used above. It is the mask for the row that handles a selection of several
// cameras, whatever their status.
const u32 ANY = GONE | DISCONNECTED | CONNECTED;

// Short aliases keep the row tables aligned. S and P are resolved against the facts that
// updateForSelection computes.
const menurule_t OFF = MENURULE_OFF;
const menurule_t ON = MENURULE_ON;
const menurule_t S = MENURULE_SHOOT;
const menurule_t P = MENURULE_PRESETS;

// Shoot, Auto Focus, Connect, Disconnect, Identify, Rename, Set Group, Set
// Orientation, Apply Preset. Connect is offered for a single disconnected
// camera and for every selection of several; Rename for a single camera.
const camerarow_t CAMERA_ROWS[] = {
    {true, GONE, {OFF, OFF, OFF, OFF, OFF, ON, ON, ON, OFF}},
    {true, DISCONNECTED, {OFF, OFF, ON, OFF, OFF, ON, ON, ON, OFF}},
    {true, CONNECTED, {S, ON, OFF, ON, ON, ON, ON, ON, P}},
    {false, ANY, {S, ON, ON, ON, ON, OFF, ON, ON, P}},
};

// Preset names are the user's own text: '&' is shown, not taken as a
// shortcut mark.
QString menu_text(QString text)
{
    // Doubling each '&' makes Qt draw it literally. "A&B" becomes "A&&B", which is shown as "A&B".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Compares pointers against the current preset list with a linear scan. A dangling pointer is only
// compared, never dereferenced.
bool preset_exists(const camerapreset_t* preset)
{
    for (size_t i = 0; i < presets_num(); ++i)
        if (presets_get(i) == preset)
            return true;
    return false;
}
} // namespace

CameraMenu::CameraMenu(Actions* actions, QWidget* parent)
    : QMenu(parent), m_actions(actions), m_camera(nullptr), m_status(0), m_kind(GRIDSELECTION_SINGLE), m_shoot(1),
      m_hasPresets(0), m_presetStamp{0, 0}, m_presetsModel(nullptr), m_presetsProxy(nullptr), m_orientation(nullptr),
      m_presets(nullptr), m_entries{}
{
    // The proxy sorts presets by column 0, case-sensitively and in ascending order. Dynamic
    // sorting keeps that order as the model changes, and updatePresetsMenu walks the rows in this
    // order.
    m_presetsModel = new CameraPresetsModel(this);
    m_presetsProxy = new QSortFilterProxyModel(this);
    m_presetsProxy->setSourceModel(m_presetsModel);
    m_presetsProxy->setDynamicSortFilter(true);
    m_presetsProxy->setSortCaseSensitivity(Qt::CaseSensitive);
    m_presetsProxy->sort(0, Qt::AscendingOrder);

    int index = 0;
    for (const menuentry_t& command : COMMANDS)
        m_entries[index++] = menuentry_add(*this, m_actions, command);
    // Detect Cameras is added last and then serves as the anchor: the two submenus and the
    // separator are inserted before it.
    QAction* detect = menuentry_add(*this, m_actions, DETECT);
    m_entries[DetectCameras] = detect;

    m_orientation = new QMenu(tr("Set Orientation"), this);
    m_entries[SetOrientation] = insertMenu(detect, m_orientation);
    m_entries[SetOrientation]->setIcon(display_icon(ORIENTATION_ICON));
    m_presets = new QMenu(tr("Apply Preset"), this);
    // The resulting order is the seven commands, Set Orientation, Apply Preset, a separator and
    // then Detect Cameras.
    m_entries[ApplyPreset] = insertMenu(detect, m_presets);
    m_entries[ApplyPreset]->setIcon(display_icon(PRESETS_ICON));
    insertSeparator(detect);
    // Every ruled entry starts disabled until the first show applies a row. Detect Cameras is left
    // as menuentry_add set it.
    for (int i = 0; i < DetectCameras; ++i)
        m_entries[i]->setEnabled(false);

    // Enabled states are recomputed each time the menu opens rather than on every selection
    // change.
    connect(this, &QMenu::aboutToShow, this, &CameraMenu::updateForSelection);
    // The orientation list is fixed, so it is built only once.
    updateOrientationMenu();
}

void CameraMenu::popupForCamera(gridcamera_t* camera, const QPoint& global)
{
    // The camera is selected first, so the aboutToShow handler that popup triggers reads the new
    // selection.
    setCamera(camera);
    popup(global);
}

void CameraMenu::setCamera(gridcamera_t* camera)
{
    menu_select(*this, m_actions, &Actions::selectCamera, camera);
}

void CameraMenu::setCamera(const QItemSelection& selected, const QItemSelection&)
{
    // Relies on sender(), so this works only when it is invoked through a signal connection.
    menu_select(*this, m_actions, &Actions::selectCameraList, menu_selection_rows(sender(), selected));
}

void CameraMenu::popupFromTable(const QPoint& point)
{
    menu_popup_from_table(*this, sender(), point, m_actions, &Actions::selectCameraList);
}

void CameraMenu::applyPreset()
{
    QAction* action = qobject_cast<QAction*>(sender());
    if (!action || !m_actions)
        return;
    const QVariant data = action->data();
    // Actions that carry no preset pointer are ignored.
    if (data.userType() != qMetaTypeId<camerapreset_t*>())
        return;
    // The submenu is rebuilt only when it next shows: a preset removed
    // meanwhile (a script runs while the menu is open) must not be read.
    camerapreset_t* preset = data.value<camerapreset_t*>();
    if (!preset || !preset_exists(preset))
        return;
    presets_activate(preset, *m_actions);
}

void CameraMenu::setOrientation()
{
    QAction* action = qobject_cast<QAction*>(sender());
    if (!action || !m_actions)
        return;
    const QVariant data = action->data();
    const imageorientation_t orientation =
        data.userType() == qMetaTypeId<imageorientation_t>() ? data.value<imageorientation_t>() : IMAGEORIENTATION_NONE;
    m_actions->cameraSetOrientation(orientation);
}

void CameraMenu::updateOrientationMenu()
{
    m_orientation->clear();
    for (imageorientation_t orientation : ORIENTATIONS)
    {
        const string_t& name = imageorientation_to_str(orientation);
        QAction* action = m_orientation->addAction(QString::fromUtf8(name.str, static_cast<int>(name.length)));
        action->setData(QVariant::fromValue(orientation));
        connect(action, &QAction::triggered, this, &CameraMenu::setOrientation);
    }
}

void CameraMenu::updatePresetsMenu()
{
    const version_t* version = presets_version();
    // A missing version counts as {0, 0}. That equals the initial stamp, so in that case the
    // submenu is not built.
    const version_t now = version ? *version : version_t{0, 0};
    if (version_equal(now, m_presetStamp))
        return;
    m_presetStamp = now;
    m_presets->clear();
    for (int row = 0; row < m_presetsProxy->rowCount(); ++row)
    {
        const QModelIndex index = m_presetsProxy->index(row, 0);
        QAction* action = m_presets->addAction(menu_text(index.data(Qt::DisplayRole).toString()));
        // The UserRole data holds the preset pointer that applyPreset later checks and reads.
        action->setData(index.data(Qt::UserRole));
        connect(action, &QAction::triggered, this, &CameraMenu::applyPreset);
    }
}

void CameraMenu::updateForSelection()
{
    // The submenu is refreshed first so that hasPresets reflects what this show will display.
    updatePresetsMenu();
    if (!m_actions)
        return;
    const gridcameraselection_t& selection = m_actions->cameraSelection();
    gridcamera_t* camera = selection.camera;
    if (!camera)
    {
        // The entries are cleared only on the change from a camera to none. Until a camera has
        // been seen, the constructor's disabled state stands.
        if (m_camera)
        {
            m_camera = nullptr;
            m_status = 0;
            menurow_apply<CAMERA_RULED>(m_entries, nullptr, 0);
        }
        return;
    }
    // With mirror lockup enabled the shoot fact is dropped, which affects every S entry.
    const u8 shoot = camera->mirrorlockup_enabled ? 0 : 1;
    // Apply Preset follows the submenu turning empty or not as well.
    const u8 hasPresets = m_presets->actions().isEmpty() ? 0 : 1;
    // The row depends only on status, selection kind, shoot and hasPresets. Another camera with
    // the same values needs no reapply, though the pointer is still updated.
    if (m_camera && camera->status == m_status && selection.type == m_kind && shoot == m_shoot &&
        hasPresets == m_hasPresets)
    {
        m_camera = camera;
        return;
    }
    m_camera = camera;
    m_status = camera->status;
    m_kind = selection.type;
    m_shoot = shoot;
    m_hasPresets = hasPresets;
    const u32 facts = (shoot ? MENUFACT_SHOOT : 0u) | (hasPresets ? MENUFACT_PRESETS : 0u);
    // A single disconnected camera matches the second row, enabling Connect, Rename, Set Group and
    // Set Orientation. Any multi-camera selection matches the ANY row.
    menurow_apply(m_entries, menurow_find(CAMERA_ROWS, selection.type == GRIDSELECTION_SINGLE, camera->status), facts);
}
} // namespace orvo
