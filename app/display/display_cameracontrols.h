// orvo::CameraControls, the content of the main window's "Camera Controls"
// dock: the operator chooses the cameras a command reaches (one camera, all
// cameras or one group, always with the camera of the list as the current
// one) and sees the state and the twelve settings of that camera. It is the
// only part of the program that sets the camera selection of the
// application-wide Actions, and it hands every command to that object. It
// follows the grid through an observer record, the application's
// optionsChanged and its own show event, reading the current camera's grid
// record afresh on every refresh. Interface thread only.
#pragma once

#include "orvo/core/core_version.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_property.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QShowEvent;
class QSortFilterProxyModel;
class QSpinBox;
class Ui_CameraControls;

namespace orvo
{
class Actions;

// A stored stamp that no grid record holds (grid stamps start at (0, 0) and
// only rise), so that the first refresh after a clear always rebuilds.
const version_t CAMERACONTROLS_STAMP_CLEARED = {-1, -1};

class CameraControls : public QWidget
{
    Q_OBJECT

public:
    // One setting combo bound to one camera property.
    struct Mapping
    {
        QComboBox* combo;      // a widget of the form, not owned
        i32 type;              // gridproperty_type_t; GRIDPROPERTY_NONE until bound
        version_t value_stamp; // last shown; CAMERACONTROLS_STAMP_CLEARED when cleared
        version_t range_stamp;
    };

    explicit CameraControls(QWidget* parent);
    // Unregisters the grid observer and deletes the form.
    ~CameraControls() override;

    // The form's widgets, for the window that holds the panel and for tests.
    Ui_CameraControls* form() const { return m_ui; }
    QCheckBox* recordFramesBox() const { return m_recordFrames; }
    QSpinBox* liveviewFpsBox() const { return m_liveviewFps; }
    QSpinBox* videoFpsBox() const { return m_videoFps; }

    // The camera the list's current item holds; null when none.
    gridcamera_t* listCamera() const;

    void updateControls();
    void updateLiveviewControls();
    void updateProperties();
    void updateComboBox(Mapping& mapping);
    void updateSelection();

public slots:
    void cameraAdded(gridcamera_t* camera);
    void cameraUpdated(gridcamera_t* camera);
    void propertyUpdated(gridcamera_t* camera);
    void warningsUpdated(const gridwarnings_t* flags);
    void cameraStatsUpdated();
    void handleCameraList(int index);
    void handleMultiMode(bool checked);
    void handleLimitToGroup(bool checked);
    void handleCameraGroup(QString group);
    void handleOptionsChanged();
    void selectAperture();
    void selectShutterSpeed();
    void selectISO();
    void selectExposure();
    void selectQuality();
    void selectProgramMode();
    void selectMeteringMode();
    void selectFocusMode();
    void selectDriveMode();
    void selectWhiteBalance();
    void selectStorage();
    void selectMirrorLockup();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The current camera of the application-wide Actions. When it is not
    // the camera the controls last showed, every stored stamp is cleared, so
    // that no list, value or live-view state of the previous camera stays.
    gridcamera_t* currentCamera();
    void clearStamps();
    void focusMapping(int index);
    void buildLiveviewPopup();
    void bindCameraList();
    // The camera list's model is about to drop rows or reset, and has.
    void cameraListAboutToChange();
    void cameraListChanged();
    // The same for the group list.
    void groupListAboutToChange();
    void groupListChanged();

    Ui_CameraControls* m_ui;
    QCheckBox* m_recordFrames;
    QSpinBox* m_liveviewFps;
    QSpinBox* m_videoFps;
    gridclient_t m_client;
    Mapping m_mappings[GRIDPROPERTY_COUNT];
    version_t m_liveviewStamp;

    Actions* m_actions;            // the application's, not owned; null without one
    QSortFilterProxyModel* m_list; // the camera list's proxy, a Qt child
    gridcamera_t* m_shown;         // the camera the stored stamps were taken from
    // The camera the panel last put into the selection: a list whose model
    // drops or resets rows keeps it, and in Single mode falls to none rather
    // than to a camera nobody chose.
    gridcamera_t* m_chosen;
    bool m_listChanging;
    bool m_listWasEmpty;
    QString m_group; // the group last chosen, kept the same way
    bool m_groupChanging;
    // The battery picture shown (one of the icon table's paths); null
    // before the first refresh.
    const char* m_batteryIcon;
};

// --- grid observer callbacks (user pointer: the panel) ----------------------------------------
void cc_camera_added(void* user, gridcamera_t* camera, gridclient_t* client);
void cc_camera_updated(void* user, gridcamera_t* camera, gridclient_t* client);
void cc_property_updated(void* user, gridcamera_t* camera, u32 mask);
void cc_warnings_updated(void* user, gridwarnings_t* flags, gridclient_t* client);
void cc_camera_stats_updated(void* user);

// The battery pixmap shown for a camera: the exclamation battery when it is
// not connected or its power source is unknown.
const char* cameracontrols_battery_icon(const gridcamera_t* camera);
// Brings one setting list up to date with that property of the camera:
// empty and disabled (both stamps cleared) while the camera is not
// connected; refilled when the range stamp moved; the camera's value made
// current after a refill or when the value stamp moved, which emits no
// activated, so nothing is sent; enabled exactly when the property is
// writeable. Each widget state is written only when it differs.
void cameracontrols_update_combo(CameraControls::Mapping& mapping, const gridcamera_t* camera);
// The list row of a property's value: its index when inside the range, else
// the entry whose text is the value, else -1. An index copied unchecked from
// a camera never selects a blank or another value.
int cameracontrols_value_row(const gridproperty_t& property);
} // namespace orvo
