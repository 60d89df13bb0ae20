// The camera-controls panel: the selection it makes, the commands it hands
// to the application-wide Actions, and the state of the current camera it
// shows, refreshed from stamps.
#include "app/display/display_cameracontrols.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/display/display_icons.h"
#include "app/display/display_settinglist.h"
#include "display_widgetstate.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_cameracontrols.h"

#include <QGridLayout>
#include <QMenu>
#include <QRegExp>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QWidgetAction>

#include <climits>
#include <cstring>

namespace orvo
{
namespace
{
const char* const BATTERY_FULL = ":/icons/normal/battery-full.png";
const char* const BATTERY_HALF = ":/icons/normal/battery.png";
const char* const BATTERY_LOW = ":/icons/normal/battery-low.png";
const char* const BATTERY_EMPTY = ":/icons/normal/battery-empty.png";
const char* const BATTERY_PLUG = ":/icons/normal/battery-plug.png";
const char* const BATTERY_UNKNOWN = ":/icons/normal/battery--exclamation.png";

// The list keeps every camera whose status name does not begin with "A" or
// "L": Absent and Lost cameras are not listed.
const char* const LIST_FILTER = "^[^AL]";
// The proxy's column that the camera combo shows and sorts by; its Qt::UserRole data holds the
// gridcamera_t* that listCamera and cameraListChanged read back.
const int LIST_NAME_COLUMN = 1;
// Both live-view rate boxes start at 20 within 0 to 30; updateLiveviewControls sets them to 0
// while the current camera is not connected.
const int FPS_DEFAULT = 20;
const int FPS_MAXIMUM = 30;

// One setting combo per grid property, in grid property order.
struct mapping_table_t
{
    // Pointers to members of the generated form, so that one loop can bind each property's combo
    // and warning icon, and the Actions command that receives the chosen text.
    QComboBox* Ui_CameraControls::*combo;
    QLabel* Ui_CameraControls::*warning;
    void (Actions::*command)(QString);
};

// Indexed by grid property type: the constructor gives m_mappings[i] the combo of row i and type
// i, and focusMapping indexes it with GRIDPROPERTY_* values, so the rows must stay in grid
// property order (row 3, comboExposure, serves type 3).
const mapping_table_t MAPPINGS[GRIDPROPERTY_COUNT] = {
    {&Ui_CameraControls::comboAperture, &Ui_CameraControls::warningAperture, &Actions::cameraSetAperture},
    {&Ui_CameraControls::comboShutterSpeed, &Ui_CameraControls::warningShutterSpeed, &Actions::cameraSetShutterSpeed},
    {&Ui_CameraControls::comboISO, &Ui_CameraControls::warningISO, &Actions::cameraSetISO},
    {&Ui_CameraControls::comboExposure, &Ui_CameraControls::warningExposure, &Actions::cameraSetExposure},
    {&Ui_CameraControls::comboQuality, &Ui_CameraControls::warningQuality, &Actions::cameraSetQuality},
    {&Ui_CameraControls::comboProgramMode, &Ui_CameraControls::warningProgramMode, &Actions::cameraSetProgramMode},
    {&Ui_CameraControls::comboMeteringMode, &Ui_CameraControls::warningMeteringMode, &Actions::cameraSetMeteringMode},
    {&Ui_CameraControls::comboFocusMode, &Ui_CameraControls::warningFocusMode, &Actions::cameraSetFocusMode},
    {&Ui_CameraControls::comboDriveMode, &Ui_CameraControls::warningDriveMode, &Actions::cameraSetDriveMode},
    {&Ui_CameraControls::comboWhiteBalance, &Ui_CameraControls::warningWhiteBalance, &Actions::cameraSetWhiteBalance},
    {&Ui_CameraControls::comboStorage, &Ui_CameraControls::warningStorage, &Actions::cameraSetStorage},
    {&Ui_CameraControls::comboMirrorLockup, &Ui_CameraControls::warningMirrorLockup, &Actions::cameraSetMirrorLockup},
};

// The six focus buttons with their steps, and the other widgets the live-view
// group enables.
struct focus_button_t
{
    QPushButton* Ui_CameraControls::*button;
    void (Actions::*command)();
};

// The constructor connects each button's clicked signal to its own focus step command on Actions.
const focus_button_t FOCUS_BUTTONS[] = {
    {&Ui_CameraControls::buttonFocusNear1, &Actions::cameraLiveviewFocusNear1},
    {&Ui_CameraControls::buttonFocusNear2, &Actions::cameraLiveviewFocusNear2},
    {&Ui_CameraControls::buttonFocusNear3, &Actions::cameraLiveviewFocusNear3},
    {&Ui_CameraControls::buttonFocusFar1, &Actions::cameraLiveviewFocusFar1},
    {&Ui_CameraControls::buttonFocusFar2, &Actions::cameraLiveviewFocusFar2},
    {&Ui_CameraControls::buttonFocusFar3, &Actions::cameraLiveviewFocusFar3},
};

// False when there is no application instance, when options.setup is off, or when the mismatch
// warning option is off; warningsUpdated then hides every warning icon.
bool show_mismatch_warning()
{
    Application* application = Application::instance();
    return application && application->options.setup && application->options.show_mismatch_warning;
}

// Byte-for-byte comparison; for two empty strings memcmp is skipped, so their pointers are never
// read.
bool same_text(const string_t& a, const string_t& b)
{
    return a.length == b.length && (a.length == 0 || std::memcmp(a.str, b.str, a.length) == 0);
}
} // namespace

// A camera that is not connected gets the unknown icon. On battery the level picks the icon: 90
// and above full, 35 to 89 half, 10 to 34 low, below 10 empty (level 35 gives half, 34 gives low).
// Mains power gives the plug, and any other power source gives the unknown icon. The returned
// pointer is one of the constants above, so callers can compare pointers.
const char* cameracontrols_battery_icon(const gridcamera_t* camera)
{
    if (!gridcamera_is_connected(camera))
        return BATTERY_UNKNOWN;
    switch (camera->powersource)
    {
    case GRIDCAMERA_POWERSOURCE_AC: return BATTERY_PLUG;
    case GRIDCAMERA_POWERSOURCE_BATTERY:
        if (camera->battery_level >= 90)
            return BATTERY_FULL;
        if (camera->battery_level >= 35)
            return BATTERY_HALF;
        if (camera->battery_level >= 10)
            return BATTERY_LOW;
        return BATTERY_EMPTY;
    default: return BATTERY_UNKNOWN;
    }
}

// The combo row for the property's current value. value_index wins when it lies within the names;
// otherwise the value's text is searched for among the names, so names {"A","B","C"} with value
// "B" and an out-of-range index give 1. Returns -1, which leaves no item current, for an empty
// value or no match.
int cameracontrols_value_row(const gridproperty_t& property)
{
    const vector_t<string_t>& names = property.range.strings;
    // Rows are ints: a list longer than INT_MAX could not be indexed by the casts below, so no row
    // is chosen.
    if (names.count > static_cast<u64>(INT_MAX))
        return -1;
    if (property.value_index < names.count)
        return static_cast<int>(property.value_index);
    if (property.value.length == 0)
        return -1;
    for (u64 i = 0; i < names.count; ++i)
        if (same_text(names.data[i], property.value))
            return static_cast<int>(i);
    return -1;
}

// Order matters below. The popup must exist before its check box and rate boxes are connected. The
// list's model is set before handleCameraList is connected, so filling the list selects nothing by
// itself, and the explicit updateSelection at the end makes the first selection.
CameraControls::CameraControls(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_recordFrames(nullptr), m_liveviewFps(nullptr), m_videoFps(nullptr),
      m_liveviewStamp(CAMERACONTROLS_STAMP_CLEARED), m_actions(nullptr), m_list(nullptr), m_shown(nullptr),
      m_chosen(nullptr), m_listChanging(false), m_listWasEmpty(false), m_groupChanging(false), m_batteryIcon(nullptr)
{
    // An unbound mapping (null combo) is skipped by cameracontrols_update_combo, so without
    // Actions the twelve lists are never filled.
    for (Mapping& mapping : m_mappings)
        mapping = Mapping{nullptr, GRIDPROPERTY_NONE, CAMERACONTROLS_STAMP_CLEARED, CAMERACONTROLS_STAMP_CLEARED};
    Lumivane* product = Lumivane::instance();
    // Null without a Lumivane instance: no control is then connected to any command, and
    // updateSelection selects nothing.
    m_actions = product ? product->actions : nullptr;

    // The form's pixmaps and icons are embedded images of the application.
    resources_register();
    m_ui = new Ui_CameraControls;
    m_ui->setupUi(this);
    // Camera texts are never rich text.
    m_ui->labelBatteryText->setTextFormat(Qt::PlainText);
    buildLiveviewPopup();
    bindCameraList();

    if (m_actions)
    {
        connect(m_ui->comboCameraList, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &CameraControls::handleCameraList);
        connect(m_ui->radioMultipleCameras, &QRadioButton::toggled, this, &CameraControls::handleMultiMode);
        connect(m_ui->checkLimitToGroup, &QCheckBox::toggled, this, &CameraControls::handleLimitToGroup);
        connect(m_ui->comboCameraGroup, &QComboBox::currentTextChanged, this, &CameraControls::handleCameraGroup);
        connect(m_ui->buttonDetect, &QPushButton::clicked, m_actions, &Actions::detectCameras);
        connect(m_ui->buttonConnect, &QPushButton::clicked, m_actions, &Actions::cameraConnect);
        connect(m_ui->buttonDisconnect, &QPushButton::clicked, m_actions, &Actions::cameraDisconnect);
        connect(m_ui->buttonShoot, &QPushButton::clicked, m_actions, &Actions::cameraShoot);
        connect(m_ui->buttonAutofocus, &QPushButton::clicked, m_actions, &Actions::cameraAutofocus);
        for (const focus_button_t& focus : FOCUS_BUTTONS)
            connect(m_ui->*focus.button, &QPushButton::clicked, m_actions, focus.command);
        connect(m_ui->checkLiveview, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveview);
        connect(m_ui->checkZoom, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewZoom);
        connect(m_ui->checkDOF, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewDOF);
        connect(m_recordFrames, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewRecord);
        connect(m_ui->buttonVideo, &QPushButton::clicked, m_actions, &Actions::cameraEnableVideo);
        // Mapping i becomes bound to property type i through the MAPPINGS row of the same index.
        for (int type = 0; type < GRIDPROPERTY_COUNT; ++type)
        {
            Mapping& mapping = m_mappings[type];
            mapping.combo = m_ui->*MAPPINGS[type].combo;
            mapping.type = type;
            // A choice goes to the chosen cameras that do not hold it
            // already (Actions), also when it is the value shown;
            // filling the list sends nothing.
            connect(mapping.combo, &QComboBox::textActivated, m_actions, MAPPINGS[type].command);
            // Keeps keys typed into a closed list, and a slow click, from sending a value to the
            // cameras.
            settinglist_guard(mapping.combo);
        }
        connect(m_ui->spinBulbTimer, qOverload<double>(&QDoubleSpinBox::valueChanged), m_actions,
                &Actions::cameraSetBulbTimer);
        connect(m_liveviewFps, qOverload<int>(&QSpinBox::valueChanged), m_actions, &Actions::cameraSetLiveviewFPS);
        connect(m_videoFps, qOverload<int>(&QSpinBox::valueChanged), m_actions, &Actions::cameraSetLiveviewVideoFPS);
    }
    // A changed option can switch the mismatch warnings on or off, so the icons are shown anew
    // from the grid's current flags.
    if (Application* application = Application::instance())
        connect(application, &Application::optionsChanged, this, &CameraControls::handleOptionsChanged);

    // The icons first show when the grid next reports its flags.
    m_ui->warningLiveview->setVisible(false);
    for (const mapping_table_t& mapping : MAPPINGS)
        (m_ui->*mapping.warning)->setVisible(false);

    // The spin box's valueChanged fires only when its value changes, so Actions is given the
    // initial bulb time here.
    if (m_actions)
        m_actions->cameraSetBulbTimer(m_ui->spinBulbTimer->value());

    // The grid callbacks below receive this panel as their user pointer and cast it back; the
    // destructor pairs this with gridclient_release.
    gridclient_initialise(m_client, this);
    m_client.camera_added = cc_camera_added;
    m_client.camera_updated = cc_camera_updated;
    m_client.property_updated = cc_property_updated;
    m_client.warnings_updated = cc_warnings_updated;
    m_client.camera_stats_updated = cc_camera_stats_updated;

    // Single mode was checked in bindCameraList before its toggle was connected, so the group
    // controls are disabled here by hand.
    updateControls();
    m_ui->checkLimitToGroup->setEnabled(false);
    m_ui->comboCameraGroup->setEnabled(false);
    // Remembered so that groupListChanged can find the same group again after the group list is
    // rebuilt.
    m_group = m_ui->comboCameraGroup->currentText();
    updateSelection();
}

CameraControls::~CameraControls()
{
    // Released first, so that no grid callback reaches a panel that is being torn down.
    gridclient_release(m_client);
    // The children go after this destructor: the lists they drop on the way
    // must not reach the panel's handlers.
    m_ui->comboCameraList->blockSignals(true);
    m_ui->comboCameraGroup->blockSignals(true);
    if (m_list)
        m_list->blockSignals(true);
    // The groups model belongs to the product and lives on after the panel, so its row signals are
    // cut before the panel's handlers can no longer serve them.
    if (QAbstractItemModel* groups = m_ui->comboCameraGroup->model())
        disconnect(groups, nullptr, this, nullptr);
    // Only the form's pointer structure is deleted here; its widgets are children of the panel and
    // go with it.
    delete m_ui;
    m_ui = nullptr;
}

// The live-view settings button's drop-down: a menu holding one widget action. Its container
// carries the record check box on row 0 across both columns, and one label and rate box per row
// below it. The menu is parented to the panel, and the container to the menu.
void CameraControls::buildLiveviewPopup()
{
    QMenu* menu = new QMenu(this);
    QWidgetAction* action = new QWidgetAction(menu);
    QWidget* container = new QWidget(menu);
    QGridLayout* grid = new QGridLayout(container);

    m_recordFrames = new QCheckBox(QStringLiteral("Record Frames"), container);
    m_recordFrames->setToolTip(QStringLiteral("Record each Liveview frame to a JPEG file"));
    m_recordFrames->setChecked(false);
    grid->addWidget(m_recordFrames, 0, 0, 1, 2);

    struct rate_row_t
    {
        const char* label;
        const char* tip;
        // A pointer to the panel member that receives each box made, so one loop fills both
        // m_liveviewFps and m_videoFps.
        QSpinBox* CameraControls::*box;
    };
    const rate_row_t rows[] = {
        {"FPS:", "Set desired FPS for liveview", &CameraControls::m_liveviewFps},
        {"Video FPS:", "Set desired FPS for liveview during video recording", &CameraControls::m_videoFps},
    };
    int row = 1;
    for (const rate_row_t& rate : rows)
    {
        QLabel* label = new QLabel(QString::fromLatin1(rate.label), container);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QSpinBox* box = new QSpinBox(container);
        box->setToolTip(QString::fromLatin1(rate.tip));
        box->setRange(0, FPS_MAXIMUM);
        box->setValue(FPS_DEFAULT);
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1);
        this->*rate.box = box;
        ++row;
    }
    action->setDefaultWidget(container);
    menu->addAction(action);
    m_ui->buttonLiveviewSettings->setMenu(menu);
}

// Filters column 0's display text, the status, with LIST_FILTER, so a camera whose status is
// "Absent" or "Lost" is dropped while "Ready" stays, and sorts by the name column
// case-sensitively.
void CameraControls::bindCameraList()
{
    Lumivane* product = Lumivane::instance();
    m_list = new QSortFilterProxyModel(this);
    // Rows are filtered again as a camera's status changes, so a camera that becomes Lost leaves
    // the list and raises the rowsRemoved handled below.
    m_list->setDynamicSortFilter(true);
    m_list->setFilterKeyColumn(0);
    m_list->setFilterRole(Qt::DisplayRole);
    m_list->setFilterRegExp(QRegExp(QLatin1String(LIST_FILTER), Qt::CaseSensitive, QRegExp::RegExp));
    m_list->setSortCaseSensitivity(Qt::CaseSensitive);
    // Without a Lumivane instance the proxy has no source and the list stays empty.
    m_list->setSourceModel(product ? product->cameraModel : nullptr);
    m_list->sort(LIST_NAME_COLUMN, Qt::AscendingOrder);
    m_ui->comboCameraList->setModel(m_list);
    m_ui->comboCameraList->setModelColumn(LIST_NAME_COLUMN);
    outsidetext_fit_combo(m_ui->comboCameraList);
    // After the combo's own handlers, which move its current row.
    connect(m_list, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CameraControls::cameraListAboutToChange);
    connect(m_list, &QAbstractItemModel::modelAboutToBeReset, this, &CameraControls::cameraListAboutToChange);
    connect(m_list, &QAbstractItemModel::rowsRemoved, this, &CameraControls::cameraListChanged);
    connect(m_list, &QAbstractItemModel::modelReset, this, &CameraControls::cameraListChanged);

    if (product && product->groupsModel)
    {
        m_ui->comboCameraGroup->setModel(product->groupsModel);
        outsidetext_fit_combo(m_ui->comboCameraGroup);
        QAbstractItemModel* groups = product->groupsModel;
        connect(groups, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CameraControls::groupListAboutToChange);
        connect(groups, &QAbstractItemModel::modelAboutToBeReset, this, &CameraControls::groupListAboutToChange);
        connect(groups, &QAbstractItemModel::rowsRemoved, this, &CameraControls::groupListChanged);
        connect(groups, &QAbstractItemModel::modelReset, this, &CameraControls::groupListChanged);
    }
    // Set before the radio's toggled signal is connected, so handleMultiMode does not run for it.
    m_ui->radioSingleCamera->setChecked(true);
}

// Null when the combo has no current row or the row's data is not a camera pointer.
gridcamera_t* CameraControls::listCamera() const
{
    const QVariant value = m_ui->comboCameraList->currentData(Qt::UserRole);
    if (value.userType() != qMetaTypeId<gridcamera_t*>())
        return nullptr;
    return value.value<gridcamera_t*>();
}

// Every refresh reads the camera through here. When Actions' camera differs from the one last
// shown, the stamps are cleared, so the next update refills every list instead of trusting stamps
// taken from another camera.
gridcamera_t* CameraControls::currentCamera()
{
    gridcamera_t* camera = m_actions ? m_actions->camera() : nullptr;
    if (camera != m_shown)
    {
        m_shown = camera;
        clearStamps();
    }
    return camera;
}

void CameraControls::clearStamps()
{
    m_liveviewStamp = CAMERACONTROLS_STAMP_CLEARED;
    for (Mapping& mapping : m_mappings)
    {
        mapping.value_stamp = CAMERACONTROLS_STAMP_CLEARED;
        mapping.range_stamp = CAMERACONTROLS_STAMP_CLEARED;
    }
}

// Every camera field is read only behind connected, so a camera that is not connected, or none at
// all, only disables. Shooting stays off while mirror lockup is on. In the Multiple and All
// selections, Connect is always offered and Disconnect only while grid_camera_stats counts a
// connected camera.
void CameraControls::updateControls()
{
    gridcamera_t* camera = currentCamera();
    const bool connected = gridcamera_is_connected(camera);

    m_ui->buttonShoot->setEnabled(connected && !camera->mirrorlockup_enabled);
    m_ui->buttonAutofocus->setEnabled(connected && camera->autofocus_supported);
    m_ui->buttonVideo->setEnabled(connected && camera->video_supported);
    const bool bulb = connected && camera->bulb_enabled;
    m_ui->spinBulbTimer->setEnabled(bulb);
    m_ui->labelBulbTimer->setEnabled(bulb);
    m_ui->spinBulbTimer->setVisible(bulb);
    m_ui->labelBulbTimer->setVisible(bulb);
    const bool recording = connected && camera->video_enabled;
    m_ui->buttonVideo->setChecked(recording);
    m_ui->buttonVideo->setText(recording ? tr("STOP Video") : tr("Video"));

    const gridselection_t kind = m_actions ? m_actions->cameraSelection().type : GRIDSELECTION_NONE;
    if (kind == GRIDSELECTION_MULTIPLE || kind == GRIDSELECTION_ALL)
    {
        int connectedCameras = 0;
        int presentCameras = 0;
        grid_camera_stats(connectedCameras, presentCameras);
        m_ui->buttonConnect->setEnabled(true);
        m_ui->buttonDisconnect->setEnabled(connectedCameras > 0);
    }
    else
    {
        m_ui->buttonConnect->setEnabled(!connected);
        m_ui->buttonDisconnect->setEnabled(connected);
    }

    m_ui->labelBatteryText->setText(connected ? outsidetext_line(camera->power_description) : QString());
    // A label given its picture again repaints and lays the panel out anew.
    const char* battery = cameracontrols_battery_icon(camera);
    if (battery != m_batteryIcon)
    {
        m_batteryIcon = battery;
        m_ui->labelBatteryIcon->setPixmap(display_pixmap(battery));
    }

    // Both follow stamps, so between changes they cost a comparison, not a refill.
    updateLiveviewControls();
    updateProperties();
}

// The blockers keep the values set here from being sent back as commands: without them the rate
// boxes' valueChanged would reach cameraSetLiveviewFPS and cameraSetLiveviewVideoFPS.
void CameraControls::updateLiveviewControls()
{
    gridcamera_t* camera = currentCamera();
    const QSignalBlocker liveview(m_ui->checkLiveview);
    const QSignalBlocker zoom(m_ui->checkZoom);
    const QSignalBlocker dof(m_ui->checkDOF);
    const QSignalBlocker liveviewFps(m_liveviewFps);
    const QSignalBlocker videoFps(m_videoFps);

    // The settings button and the six focus steps are usable only while live view is on.
    QWidget* const following[] = {m_ui->buttonLiveviewSettings, m_ui->buttonFocusNear1, m_ui->buttonFocusNear2,
                                  m_ui->buttonFocusNear3,       m_ui->buttonFocusFar1,  m_ui->buttonFocusFar2,
                                  m_ui->buttonFocusFar3};
    if (!gridcamera_is_connected(camera))
    {
        // Cleared so that the first update after a reconnection refills every live-view control.
        m_liveviewStamp = CAMERACONTROLS_STAMP_CLEARED;
        for (QAbstractButton* box : {static_cast<QAbstractButton*>(m_ui->checkLiveview),
                                     static_cast<QAbstractButton*>(m_ui->checkZoom),
                                     static_cast<QAbstractButton*>(m_ui->checkDOF)})
        {
            widget_set_enabled(box, false);
            widget_set_checked(box, false);
        }
        for (QWidget* widget : following)
            widget_set_enabled(widget, false);
        m_liveviewFps->setValue(0);
        m_videoFps->setValue(0);
        return;
    }
    // The camera's live-view counter as a stamp; an equal stamp means nothing live-view related
    // has changed since the last fill.
    const version_t stamp = {0, camera->liveview_version};
    if (version_equal(stamp, m_liveviewStamp))
        return;
    m_liveviewStamp = stamp;
    const bool enabled = camera->liveview_enabled;
    widget_set_enabled(m_ui->checkLiveview, camera->liveview_supported);
    widget_set_enabled(m_ui->checkZoom, enabled && camera->liveview_zoom_supported);
    widget_set_enabled(m_ui->checkDOF, enabled && camera->liveview_dof_supported);
    for (QWidget* widget : following)
        widget_set_enabled(widget, enabled);
    widget_set_checked(m_ui->checkLiveview, enabled);
    widget_set_checked(m_ui->checkZoom, camera->liveview_zoom_enabled);
    widget_set_checked(m_ui->checkDOF, camera->liveview_dof_enabled);
    m_liveviewFps->setValue(camera->liveview_fps);
    m_videoFps->setValue(camera->liveview_video_fps);
}

void CameraControls::updateProperties()
{
    for (Mapping& mapping : m_mappings)
        updateComboBox(mapping);
}

void CameraControls::updateComboBox(Mapping& mapping)
{
    cameracontrols_update_combo(mapping, currentCamera());
}

// Works on any mapping and camera, not only on this panel's. The range is rebuilt only when its
// stamp moves. The value is chosen again when its own stamp moves or after a rebuild. A camera
// that is not connected empties and disables the list and clears both stamps, so a reconnection
// rebuilds it.
void cameracontrols_update_combo(CameraControls::Mapping& mapping, const gridcamera_t* camera)
{
    // The type indexes camera->properties.properties, so an unbound mapping or a type out of range
    // is left alone.
    if (!mapping.combo || mapping.type < 0 || mapping.type >= GRIDPROPERTY_COUNT)
        return;
    QComboBox* combo = mapping.combo;
    if (!gridcamera_is_connected(camera))
    {
        if (combo->count() > 0)
            combo->clear();
        widget_set_enabled(combo, false);
        mapping.value_stamp = CAMERACONTROLS_STAMP_CLEARED;
        mapping.range_stamp = CAMERACONTROLS_STAMP_CLEARED;
        return;
    }
    const gridproperty_t& property = camera->properties.properties[mapping.type];
    bool rebuilt = false;
    if (!version_equal(property.range_stamp, mapping.range_stamp))
    {
        mapping.range_stamp = property.range_stamp;
        QStringList names;
        for (u64 i = 0; i < property.range.strings.count; ++i)
            names.append(models_text(property.range.strings.data[i]));
        combo->clear();
        combo->addItems(names);
        rebuilt = true;
    }
    // A new list makes its first entry current: the camera's value is
    // selected after every rebuild, not only when its stamp moved.
    if (rebuilt || !version_equal(property.value_stamp, mapping.value_stamp))
    {
        mapping.value_stamp = property.value_stamp;
        // A row of -1 leaves no entry current, rather than showing a value the camera does not
        // hold.
        const int row = cameracontrols_value_row(property);
        if (combo->currentIndex() != row)
            combo->setCurrentIndex(row);
    }
    // Enabled only when the property can be written, whatever was rebuilt.
    widget_set_enabled(combo, property.is_writeable);
}

// Null flags change nothing; otherwise each icon is shown only when the option allows it and its
// own mismatch flag is set.
void CameraControls::warningsUpdated(const gridwarnings_t* flags)
{
    if (!flags)
        return;
    const bool on = show_mismatch_warning();
    widget_set_shown(m_ui->warningLiveview, on && flags->liveview_mismatch);
    for (int type = 0; type < GRIDPROPERTY_COUNT; ++type)
        widget_set_shown(m_ui->*MAPPINGS[type].warning, on && flags->property_mismatch[type]);
}

// m_chosen remembers the list's camera for cameraListChanged. Single mode selects that camera
// alone; Multiple selects the group, or all cameras, with the list's camera as the one shown. The
// controls are refreshed after, because the current camera may have changed.
void CameraControls::updateSelection()
{
    gridcamera_t* camera = listCamera();
    m_chosen = camera;
    if (m_actions)
    {
        if (m_ui->radioSingleCamera->isChecked())
            m_actions->selectCamera(camera);
        else if (m_ui->checkLimitToGroup->isChecked())
        {
            // The group as the cameras hold it; the list shows it cleaned.
            const QByteArray group = m_ui->comboCameraGroup->currentData(Qt::EditRole).toString().toUtf8();
            m_actions->selectCameraGroup(string_make(group.constData(), static_cast<u64>(group.size())), camera);
        }
        else
            m_actions->selectAllCameras(camera);
    }
    updateControls();
}

// Called before rows go or the model resets; records whether the list was empty, which decides
// whether a newcomer may be taken.
void CameraControls::cameraListAboutToChange()
{
    m_listChanging = true;
    m_listWasEmpty = m_list->rowCount() == 0;
}

// Runs only after a matching about-to call and finds m_chosen's new row. In Single mode a chosen
// camera that left gives -1, so the list shows none and updateSelection selects null; into an
// empty list the first camera the combo takes is kept, as at start-up.
void CameraControls::cameraListChanged()
{
    if (!m_listChanging)
        return;
    m_listChanging = false;
    QComboBox* combo = m_ui->comboCameraList;
    int row = -1;
    for (int i = 0; m_chosen && i < m_list->rowCount(); ++i)
        if (m_list->index(i, LIST_NAME_COLUMN).data(Qt::UserRole).value<gridcamera_t*>() == m_chosen)
        {
            row = i;
            break;
        }
    // The chosen camera has left (Lost, Absent): in Single mode the commands
    // would reach whichever camera the list moved to, so none is chosen until
    // the operator chooses. A camera entering an empty list is taken, as at
    // the start. In the Multiple modes the list's camera only decides what
    // is shown, and the list may move on.
    if (row < 0 && (!m_ui->radioSingleCamera->isChecked() || (!m_chosen && m_listWasEmpty)))
        row = combo->currentIndex();
    // Blocked, so handleCameraList does not run; the selection is redone below only when the
    // list's camera really changed.
    if (combo->currentIndex() != row)
    {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(row);
    }
    if (listCamera() != m_chosen)
        updateSelection();
}

void CameraControls::groupListAboutToChange()
{
    m_groupChanging = true;
}

// When m_group is empty, whatever the combo now shows is kept. Otherwise the same text is searched
// for; if it is gone, -1 leaves no group current, m_group becomes that empty text, and the
// selection is redone without a group.
void CameraControls::groupListChanged()
{
    if (!m_groupChanging)
        return;
    m_groupChanging = false;
    // The group list is rebuilt whenever a camera's group changes: the group
    // chosen stays chosen while it exists, and a group that went is not
    // replaced by another one nobody chose.
    QComboBox* combo = m_ui->comboCameraGroup;
    const int row = m_group.isEmpty() ? combo->currentIndex() : combo->findText(m_group, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (combo->currentIndex() != row)
    {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(row);
    }
    if (combo->currentText() != m_group)
    {
        m_group = combo->currentText();
        updateSelection();
    }
}

void CameraControls::cameraAdded(gridcamera_t*)
{
    updateControls();
}

// Changes of cameras that are not Actions' current camera are ignored.
void CameraControls::cameraUpdated(gridcamera_t* camera)
{
    if (m_actions && camera == m_actions->camera())
        updateControls();
}

void CameraControls::propertyUpdated(gridcamera_t* camera)
{
    if (m_actions && camera == m_actions->camera())
        updateProperties();
}

void CameraControls::cameraStatsUpdated()
{
    updateControls();
}

void CameraControls::handleCameraList(int)
{
    // While the list's model drops or resets rows the combo moves on its
    // own; cameraListChanged decides once the model is done.
    if (m_listChanging)
        return;
    updateSelection();
}

// The group combo is enabled only when Multiple is on and Limit to Group is checked; the selection
// follows the new mode.
void CameraControls::handleMultiMode(bool checked)
{
    m_ui->checkLimitToGroup->setEnabled(checked);
    m_ui->comboCameraGroup->setEnabled(checked && m_ui->checkLimitToGroup->isChecked());
    updateSelection();
}

void CameraControls::handleLimitToGroup(bool checked)
{
    m_ui->comboCameraGroup->setEnabled(checked);
    updateSelection();
}

// Ignored while the group list is being rebuilt; groupListChanged decides once it is done.
void CameraControls::handleCameraGroup(QString group)
{
    if (m_groupChanging)
        return;
    m_group = group;
    updateSelection();
}

void CameraControls::handleOptionsChanged()
{
    warningsUpdated(grid_get_warnings());
}

// type indexes MAPPINGS directly, so it must be a GRIDPROPERTY_* value below GRIDPROPERTY_COUNT.
void CameraControls::focusMapping(int type)
{
    (m_ui->*MAPPINGS[type].combo)->setFocus(Qt::ShortcutFocusReason);
}

void CameraControls::selectAperture() { focusMapping(GRIDPROPERTY_APERTURE); }
void CameraControls::selectShutterSpeed() { focusMapping(GRIDPROPERTY_SHUTTERSPEED); }
void CameraControls::selectISO() { focusMapping(GRIDPROPERTY_ISO); }
void CameraControls::selectExposure() { focusMapping(GRIDPROPERTY_EXPOSURE); }
void CameraControls::selectQuality() { focusMapping(GRIDPROPERTY_QUALITY); }
void CameraControls::selectProgramMode() { focusMapping(GRIDPROPERTY_PROGRAMMODE); }
void CameraControls::selectMeteringMode() { focusMapping(GRIDPROPERTY_METERINGMODE); }
void CameraControls::selectFocusMode() { focusMapping(GRIDPROPERTY_FOCUSMODE); }
void CameraControls::selectDriveMode() { focusMapping(GRIDPROPERTY_DRIVEMODE); }
void CameraControls::selectWhiteBalance() { focusMapping(GRIDPROPERTY_WHITEBALANCE); }
void CameraControls::selectStorage() { focusMapping(GRIDPROPERTY_STORAGE); }
void CameraControls::selectMirrorLockup() { focusMapping(GRIDPROPERTY_MIRRORLOCKUP); }

// The controls are brought up to date before Qt's own show handling.
void CameraControls::showEvent(QShowEvent* event)
{
    updateControls();
    QWidget::showEvent(event);
}

// The grid calls these with the user pointer given to gridclient_initialise, the panel; the
// property callback ignores its change mask.
void cc_camera_added(void* user, gridcamera_t* camera, gridclient_t*)
{
    static_cast<CameraControls*>(user)->cameraAdded(camera);
}

void cc_camera_updated(void* user, gridcamera_t* camera, gridclient_t*)
{
    static_cast<CameraControls*>(user)->cameraUpdated(camera);
}

void cc_property_updated(void* user, gridcamera_t* camera, u32)
{
    static_cast<CameraControls*>(user)->propertyUpdated(camera);
}

void cc_warnings_updated(void* user, gridwarnings_t* flags, gridclient_t*)
{
    static_cast<CameraControls*>(user)->warningsUpdated(flags);
}

void cc_camera_stats_updated(void* user)
{
    static_cast<CameraControls*>(user)->cameraStatsUpdated();
}
} // namespace orvo
