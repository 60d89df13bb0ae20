// orvo::Actions, the command object through which every view acts on the
// grid: it holds a selection (cameras, a node, photos) and offers one slot
// per user command or camera setting, each turning the selection into one
// grid, node, network or barcode call, some after an input dialog. The
// application owns one; every table view, the recent-photos list, each
// display widget and each camera tile owns another with its own selection.
// Interface thread only.
#pragma once

#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_string.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_enums.h"
#include "orvo/grid/grid_selection.h"

#include <QByteArray>

#include <QModelIndexList>
#include <QObject>
#include <QString>

namespace orvo
{
struct gridcamera_t;
struct gridnode_t;
struct gridphoto_t;
class DeleteAllDialog;

// The bulb time in milliseconds for a time in seconds: negative times and
// NaN give 0, times beyond the range the largest value; truncated toward 0.
unsigned long long actions_bulb_milliseconds(double seconds);

// A setting the operator chose, for the selected cameras: a camera that
// holds the value already is not sent it again. When every selected camera
// differs the selection goes to the grid as it is (All stays one request
// for every camera), else a list of those that differ; when none does,
// nothing is sent. The camera table's cells and every Actions setting slot
// set values through here.
void actions_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value);

class Actions : public QObject
{
    Q_OBJECT

public:
    explicit Actions(QObject* parent);
    ~Actions() override;

    gridcamera_t* camera() const;
    gridnode_t* node() const;
    gridphoto_t* photo() const;
    const gridcameraselection_t& cameraSelection() const;
    const gridphotoselection_t& photoSelection() const;
    // The delete-all dialog, made on first use: every view of cameras has
    // an Actions of its own (a camera tile has one), and few ever delete.
    DeleteAllDialog* deleteAllDialog();

signals:
    void viewPhoto(gridphoto_t* photo);
    void aboutToShoot();

public slots:
    // --- selection ---
    void selectCamera(gridcamera_t* camera);
    void selectAllCameras(gridcamera_t* camera);
    void selectCameraGroup(string_t name, gridcamera_t* camera);
    // Each row counts once however many of its cells are listed, in row
    // order; a camera already listed is not listed again.
    void selectCameraList(QModelIndexList rows);
    void selectNode(gridnode_t* node);
    void selectNodeList(QModelIndexList rows);
    void selectPhoto(gridphoto_t* photo);
    void selectPhotoList(QModelIndexList rows);
    void cameraActivate(QModelIndex index);
    void nodeActivate(QModelIndex index);
    void photoActivate(QModelIndex index);

    // --- commands on the grid ---
    void detectCameras();
    void syncClocks();
    void checkClocks();
    void syncBatchNumber();
    void cameraConnect();
    void cameraDisconnect();
    void cameraShoot();
    // Every camera of the grid; the selection stays as it was.
    void cameraMultiShoot();
    void cameraAutofocus();
    void cameraIdentify();
    void cameraRename();
    void cameraSetGroup();
    void cameraSetOrientation(imageorientation_t orientation);
    void cameraLiveviewFocusNear1();
    void cameraLiveviewFocusNear2();
    void cameraLiveviewFocusNear3();
    void cameraLiveviewFocusFar1();
    void cameraLiveviewFocusFar2();
    void cameraLiveviewFocusFar3();
    void cameraLiveviewPosition(int x, int y);
    void cameraEnableLiveview(bool on);
    void cameraEnableLiveviewZoom(bool on);
    void cameraEnableLiveviewDOF(bool on);
    void cameraEnableLiveviewRecord(bool on);
    void cameraEnableVideo(bool on);
    void cameraSetAperture(QString value);
    void cameraSetShutterSpeed(QString value);
    void cameraSetISO(QString value);
    void cameraSetExposure(QString value);
    void cameraSetQuality(QString value);
    void cameraSetProgramMode(QString value);
    void cameraSetMeteringMode(QString value);
    void cameraSetFocusMode(QString value);
    void cameraSetDriveMode(QString value);
    void cameraSetWhiteBalance(QString value);
    void cameraSetStorage(QString value);
    void cameraSetMirrorLockup(QString value);
    void cameraSetBulbTimer(double seconds);
    void cameraSetLiveviewFPS(int fps);
    void cameraSetLiveviewVideoFPS(int fps);
    void nodeRename();
    void nodeAdd();
    void nodeReconnect();
    void nodeRemove();
    void photoDownload();
    void photoReshoot();
    void photoView();
    void photoRename();
    void photoRecomputeName();
    void photoScanBarcode();
    void photoHide();
    void photoDelete();
    void photoEdit();
    void photoBrowse();
    void photoDownloadAll();
    void photoHideAll();
    void photoDeleteAll();
    void photoCancelTransfers();

private:
    void setCameraProperty(int type, const QString& value);
    // The input dialog, parented to the sending widget; false when cancelled.
    bool askText(const char* title, const char* label, const QString& initial, QString& text);
    // askText for a new name of the kind, false also for a name the naming
    // rule refuses (grid_name_accepted logs it), which a warning box tells.
    bool askName(gridname_t kind, const char* title, const char* label, const QString& initial, QByteArray& name);

    gridcameraselection_t m_cameras;
    gridnode_t* m_node;
    gridphotoselection_t m_photos;
    bool m_viewerConnected;
    DeleteAllDialog* m_deleteAll; // null until first used
    // Hears the photos the grid gives back, which leave m_photos.
    gridclient_t m_gridClient;
};
} // namespace orvo
