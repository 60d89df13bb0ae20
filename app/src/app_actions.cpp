// The command object: selections from model rows, one grid call per command.
#include "app/app_actions.h"

#include "app/app_barcode.h"
#include "app/app_dialog.h"
#include "app/app_dialog_seams.h"
#include "app/app_lumivane.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_naming.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_transfer.h"

#include <QByteArray>
#include <QMainWindow>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orvo
{
namespace
{
// Models hand their record under the user role as a pointer of a declared
// meta type; it is read by the type's name, so this file needs no
// declaration of its own that could clash with the models'.
template <typename T>
T* record_of(const QModelIndex& index, const char* type_name)
{
    // Reads the record the model stores under the user role. The type name is compared as text, so
    // a row with nothing there or with another type gives null instead of a misread pointer.
    const QVariant value = index.data(Qt::UserRole);
    if (!value.isValid() || !value.typeName() || std::strcmp(value.typeName(), type_name) != 0)
        return nullptr;
    // The variant holds the pointer itself, so its data is a T*, and dereferencing it gives the
    // record.
    return *static_cast<T* const*>(value.constData());
}

// The three readers differ only in the type name, which must match exactly the name the models'
// meta type was declared under.
gridcamera_t* camera_of(const QModelIndex& index)
{
    return record_of<gridcamera_t>(index, "orvo::gridcamera_t*");
}

gridnode_t* node_of(const QModelIndex& index)
{
    return record_of<gridnode_t>(index, "orvo::gridnode_t*");
}

gridphoto_t* photo_of(const QModelIndex& index)
{
    return record_of<gridphoto_t>(index, "orvo::gridphoto_t*");
}

// A selection of cells names each row once per cell: one index per row, in
// row order, so that a camera is not commanded once per column.
QModelIndexList distinct_rows(const QModelIndexList& indexes)
{
    // Each index is compared with every row kept so far, by model, row number and parent. The
    // first index seen for a row is kept, whatever its column.
    QModelIndexList rows;
    for (const QModelIndex& index : indexes)
    {
        const bool seen = std::any_of(rows.begin(), rows.end(), [&](const QModelIndex& row) {
            return row.model() == index.model() && row.row() == index.row() && row.parent() == index.parent();
        });
        if (!seen)
            rows.append(index);
    }
    // Sorted by row number alone, and stable. For example, cells (row 3, column 0), (row 1, column
    // 2) and (row 3, column 1) give rows 1 then 3.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return rows;
}

template <typename T>
void append_once(vector_t<T*>& list, T* record)
{
    // Rows that hold no record of this type give null and are skipped.
    if (!record)
        return;
    // A linear scan keeps each record once, even when two rows point at the same record.
    for (u64 i = 0; i < list.count; ++i)
        if (list.data[i] == record)
            return;
    vector_insert(list, record);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

string_t view_of(const QByteArray& bytes)
{
    // The view is built on the byte array's own buffer and size, so callers keep the QByteArray
    // alive for as long as the view is used.
    return string_make(bytes.constData(), static_cast<u64>(bytes.size()));
}

QString qtext(const string_t& text)
{
    // Built from an explicit length, so the text needs no terminator.
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

appoptions_t* app_options()
{
    Application* application = Application::instance();
    // Null when the running application is not an Application or its options are not set up, for
    // example after a release. Callers then do nothing.
    return application && application->options.setup ? &application->options : nullptr;
}
} // namespace

// Turns a bulb time in seconds into whole milliseconds, clamped to the range of the result type.
unsigned long long actions_bulb_milliseconds(double seconds)
{
    // A conversion of a negative value or NaN to an unsigned integer is
    // undefined: clamp first.
    const double milliseconds = seconds * 1000.0;
    // Every comparison with NaN is false, so this one test sends zero, negatives and NaN to 0. For
    // example, -2.5 s gives 0.
    if (!(milliseconds > 0.0))
        return 0;
    // The largest unsigned value rounds up to 2^64 as a double, so the >= test catches every
    // product too large to convert.
    const double largest = static_cast<double>(std::numeric_limits<unsigned long long>::max());
    if (milliseconds >= largest)
        return std::numeric_limits<unsigned long long>::max();
    // Truncates: 1.2345 s gives 1234.5 ms, which becomes 1234.
    return static_cast<unsigned long long>(milliseconds);
}

Actions::Actions(QObject* parent)
    : QObject(parent), m_node(nullptr), m_viewerConnected(false), m_deleteAll(nullptr)
{
    // Both selections start as a single selection with nothing in it.
    gridcameraselection_initialise(m_cameras);
    m_cameras.type = GRIDSELECTION_SINGLE;
    gridphotoselection_initialise(m_photos);
    m_photos.type = GRIDSELECTION_SINGLE;
    // The client carries this object as its user pointer, which the callbacks cast back to reach
    // the selections.
    gridclient_initialise(m_gridClient, this);
    // Once for all the photos that go together: the list is walked once.
    m_gridClient.photos_removed = [](void* user, gridphoto_t* const*, const i32*, u64, gridclient_t*) {
        gridphotoselection_t& photos = static_cast<Actions*>(user)->m_photos;
        // The removed photos are dropped from the selection first. The list's photo is then read
        // again, so it follows the pruned list, and an emptied list leaves it null.
        gridphotoselection_forget_removed(photos);
        // A list's photo is its first.
        if (photos.type == GRIDSELECTION_MULTIPLE)
            photos.photo = photos.photos.count > 0 ? photos.photos.data[0] : nullptr;
    };
}

Actions::~Actions()
{
    // The client, whose callback edits m_photos, is released before the selections it edits.
    gridclient_release(m_gridClient);
    // Null when Delete All was never used; deleting null does nothing.
    delete m_deleteAll;
    gridcameraselection_release(m_cameras);
    gridphotoselection_release(m_photos);
}

gridcamera_t* Actions::camera() const
{
    return m_cameras.camera;
}

gridnode_t* Actions::node() const
{
    return m_node;
}

gridphoto_t* Actions::photo() const
{
    return m_photos.photo;
}

const gridcameraselection_t& Actions::cameraSelection() const
{
    return m_cameras;
}

const gridphotoselection_t& Actions::photoSelection() const
{
    return m_photos;
}

DeleteAllDialog* Actions::deleteAllDialog()
{
    // Made on first use, without a parent. This object owns it and deletes it in its destructor.
    if (!m_deleteAll)
        m_deleteAll = new DeleteAllDialog(nullptr);
    return m_deleteAll;
}

// --- selection --------------------------------------------------------------------------------

void Actions::selectCamera(gridcamera_t* camera)
{
    // Each select clears the previous group name and list before it sets the new kind, so nothing
    // from an earlier kind survives.
    gridcameraselection_clear(m_cameras);
    m_cameras.type = GRIDSELECTION_SINGLE;
    m_cameras.camera = camera;
}

void Actions::selectAllCameras(gridcamera_t* camera)
{
    gridcameraselection_clear(m_cameras);
    m_cameras.type = GRIDSELECTION_ALL;
    // For All, the camera the user pointed at is still kept as the selection's camera.
    m_cameras.camera = camera;
}

void Actions::selectCameraGroup(string_t name, gridcamera_t* camera)
{
    gridcameraselection_clear(m_cameras);
    m_cameras.type = GRIDSELECTION_GROUP;
    m_cameras.camera = camera;
    // The name is copied into the selection's own buffer.
    stringbuffer_set(m_cameras.group, name);
}

void Actions::selectCameraList(QModelIndexList indexes)
{
    // Several cells of one row count as one row, so one row with three cells stays a single
    // selection.
    const QModelIndexList rows = distinct_rows(indexes);
    gridcameraselection_clear(m_cameras);
    m_cameras.type = GRIDSELECTION_SINGLE;
    // The first row's camera is kept even for a list. It is null for an empty selection or when
    // that row holds no camera.
    m_cameras.camera = rows.isEmpty() ? nullptr : camera_of(rows.first());
    if (rows.size() < 2)
        return;
    m_cameras.type = GRIDSELECTION_MULTIPLE;
    // append_once drops nulls and repeats, so the list can hold fewer cameras than there were
    // rows.
    for (const QModelIndex& row : rows)
        append_once(m_cameras.cameras, camera_of(row));
}

void Actions::selectNode(gridnode_t* node)
{
    m_node = node;
}

void Actions::selectNodeList(QModelIndexList rows)
{
    // Only the first row counts, because nodes are never selected as a list.
    m_node = rows.isEmpty() ? nullptr : node_of(rows.first());
}

void Actions::selectPhoto(gridphoto_t* photo)
{
    gridphotoselection_clear(m_photos);
    m_photos.type = GRIDSELECTION_SINGLE;
    m_photos.photo = photo;
}

void Actions::selectPhotoList(QModelIndexList indexes)
{
    const QModelIndexList rows = distinct_rows(indexes);
    gridphotoselection_clear(m_photos);
    m_photos.type = GRIDSELECTION_SINGLE;
    // Same steps as for cameras, except that the photo is set again at the end.
    m_photos.photo = rows.isEmpty() ? nullptr : photo_of(rows.first());
    if (rows.size() < 2)
        return;
    m_photos.type = GRIDSELECTION_MULTIPLE;
    for (const QModelIndex& row : rows)
        append_once(m_photos.photos, photo_of(row));
    // Taken from the list rather than the first row. With rows [no photo, A, B], the photo is A,
    // not null.
    m_photos.photo = m_photos.photos.count > 0 ? m_photos.photos.data[0] : nullptr;
}

void Actions::cameraActivate(QModelIndex)
{
}

void Actions::nodeActivate(QModelIndex)
{
}

void Actions::photoActivate(QModelIndex index)
{
    gridphoto_t* photo = photo_of(index);
    // Only photos on a camera or on the local disk can be opened; null and any other location are
    // ignored.
    if (!photo || (photo->location != GRIDPHOTO_LOCATION_CAMERA && photo->location != GRIDPHOTO_LOCATION_LOCAL_DISK))
        return;
    // Selecting replaces any list with this one photo, which photoView requires and which the
    // download then uses.
    selectPhoto(photo);
    if (photo->is_local)
        photoView();
    else
        grid_download(m_photos);
}

// --- commands -----------------------------------------------------------------------------------

void Actions::detectCameras()
{
    grid_detect_cameras();
}

void Actions::syncClocks()
{
    grid_sync_clocks(0, TIMEUNIT_MILLISECONDS);
}

void Actions::checkClocks()
{
    grid_check_clocks();
}

void Actions::syncBatchNumber()
{
    grid_sync_batch_num();
}

void Actions::cameraConnect()
{
    grid_connect(m_cameras);
}

void Actions::cameraDisconnect()
{
    grid_disconnect(m_cameras);
}

void Actions::cameraShoot()
{
    // Emitted before the command, so listeners act before any camera is told to shoot.
    emit aboutToShoot();
    grid_shoot(m_cameras);
}

void Actions::cameraMultiShoot()
{
    emit aboutToShoot();
    // A local All selection shoots every camera without touching the user's selection. It is
    // released afterwards.
    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    grid_shoot(all);
    gridcameraselection_release(all);
}

void Actions::cameraAutofocus()
{
    grid_autofocus(m_cameras);
}

void Actions::cameraIdentify()
{
    grid_identify(m_cameras);
}

void Actions::cameraRename()
{
    gridcamera_t* camera = m_cameras.camera;
    // Renaming needs exactly one camera: lists, groups, All and an empty selection are ignored.
    if (m_cameras.type != GRIDSELECTION_SINGLE || !camera)
        return;
    QByteArray name;
    // Only a name askName accepted reaches the grid. A cancel or a refused name changes nothing.
    if (askName(GRIDNAME_CAMERA, "Rename Camera", "Specify new name for camera:", qtext(camera->name), name))
        grid_rename_camera(camera, view_of(name));
}

void Actions::cameraSetGroup()
{
    // Any list, group or All may be regrouped; only an empty single selection is refused.
    if (m_cameras.type == GRIDSELECTION_SINGLE && !m_cameras.camera)
        return;
    // Pre-filled with the current group only for one camera; for several cameras the field starts
    // empty.
    const QString initial = m_cameras.type == GRIDSELECTION_SINGLE ? qtext(m_cameras.camera->group) : QString();
    QByteArray name;
    if (askName(GRIDNAME_GROUP, "Set Camera Group", "Specify new group for camera:", initial, name))
        grid_set_camera_group(m_cameras, view_of(name));
}

void Actions::cameraSetOrientation(imageorientation_t orientation)
{
    grid_set_camera_orientation(m_cameras, orientation);
}

void Actions::cameraLiveviewFocusNear1()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1);
}

void Actions::cameraLiveviewFocusNear2()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR2);
}

void Actions::cameraLiveviewFocusNear3()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR3);
}

void Actions::cameraLiveviewFocusFar1()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_FAR1);
}

void Actions::cameraLiveviewFocusFar2()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_FAR2);
}

void Actions::cameraLiveviewFocusFar3()
{
    grid_liveview_focus(m_cameras, GRIDCAMERA_LIVEVIEW_FOCUS_FAR3);
}

void Actions::cameraLiveviewPosition(int x, int y)
{
    grid_liveview_position(m_cameras, x, y);
}

void Actions::cameraEnableLiveview(bool on)
{
    grid_enable_liveview(m_cameras, on);
}

void Actions::cameraEnableLiveviewZoom(bool on)
{
    grid_enable_liveview_zoom(m_cameras, on);
}

void Actions::cameraEnableLiveviewDOF(bool on)
{
    grid_enable_liveview_dof(m_cameras, on);
}

void Actions::cameraEnableLiveviewRecord(bool on)
{
    grid_enable_liveview_record(m_cameras, on);
}

void Actions::cameraEnableVideo(bool on)
{
    grid_enable_video(m_cameras, on);
}

void Actions::setCameraProperty(int type, const QString& value)
{
    const QByteArray bytes = utf8(value);
    // The int is cast to the enum unchecked here; actions_set_property checks it.
    actions_set_property(m_cameras, static_cast<gridproperty_type_t>(type), view_of(bytes));
}

// Sends a property only to the cameras whose current value differs. For example, with All over
// four cameras, two already at "f/8": the two others get a list request, and if none differs
// nothing is sent.
void actions_set_property(const gridcameraselection_t& selection, gridproperty_type_t type, const string_t& value)
{
    // The grid refuses, and logs, what it cannot set.
    if (!gridproperty_type_is_valid(type) || !gridcameraselection_is_valid(selection))
    {
        // Sent as it came, so the grid's own refusal and log happen.
        grid_set_property(selection, type, value);
        return;
    }
    vector_t<gridcamera_t*> listed;
    vector_initialise(listed, 0, false);
    // The selection is expanded into an explicit camera list to compare value by value.
    gridcameraselection_computelist(selection, listed);
    gridcameraselection_t differing;
    gridcameraselection_initialise(differing);
    differing.type = GRIDSELECTION_MULTIPLE;
    bool listing = true;
    for (u64 i = 0; i < listed.count && listing; ++i)
    {
        gridcamera_t* camera = listed.data[i];
        // Safe to index by type only because the type passed the validity check above.
        if (!string_equal(camera->properties.properties[type].value, value))
            listing = vector_insert(differing.cameras, camera);
    }
    // Every camera differs, or the list could not be had (logged): the
    // selection as it came, so that All stays one request for every camera.
    if (!listing || differing.cameras.count == listed.count)
        grid_set_property(selection, type, value);
    else if (differing.cameras.count > 0)
        grid_set_property(differing, type, value);
    gridcameraselection_release(differing);
    vector_release(listed);
}

void Actions::cameraSetAperture(QString value)
{
    setCameraProperty(GRIDPROPERTY_APERTURE, value);
}

void Actions::cameraSetShutterSpeed(QString value)
{
    setCameraProperty(GRIDPROPERTY_SHUTTERSPEED, value);
}

void Actions::cameraSetISO(QString value)
{
    setCameraProperty(GRIDPROPERTY_ISO, value);
}

void Actions::cameraSetExposure(QString value)
{
    setCameraProperty(GRIDPROPERTY_EXPOSURE, value);
}

void Actions::cameraSetQuality(QString value)
{
    setCameraProperty(GRIDPROPERTY_QUALITY, value);
}

void Actions::cameraSetProgramMode(QString value)
{
    setCameraProperty(GRIDPROPERTY_PROGRAMMODE, value);
}

void Actions::cameraSetMeteringMode(QString value)
{
    setCameraProperty(GRIDPROPERTY_METERINGMODE, value);
}

void Actions::cameraSetFocusMode(QString value)
{
    setCameraProperty(GRIDPROPERTY_FOCUSMODE, value);
}

void Actions::cameraSetDriveMode(QString value)
{
    setCameraProperty(GRIDPROPERTY_DRIVEMODE, value);
}

void Actions::cameraSetWhiteBalance(QString value)
{
    setCameraProperty(GRIDPROPERTY_WHITEBALANCE, value);
}

void Actions::cameraSetStorage(QString value)
{
    setCameraProperty(GRIDPROPERTY_STORAGE, value);
}

void Actions::cameraSetMirrorLockup(QString value)
{
    setCameraProperty(GRIDPROPERTY_MIRRORLOCKUP, value);
}

void Actions::cameraSetBulbTimer(double seconds)
{
    // Seconds go through the clamping conversion, so a negative or NaN value becomes 0 ms.
    grid_set_bulb_interval(actions_bulb_milliseconds(seconds), TIMEUNIT_MILLISECONDS);
}

void Actions::cameraSetLiveviewFPS(int fps)
{
    // The video rate is passed as -1; cameraSetLiveviewVideoFPS passes the two values the other
    // way round.
    grid_liveview_fps(m_cameras, fps, -1);
}

void Actions::cameraSetLiveviewVideoFPS(int fps)
{
    grid_liveview_fps(m_cameras, -1, fps);
}

void Actions::nodeRename()
{
    if (!m_node)
        return;
    QByteArray name;
    // Same path as camera renaming: a cancelled or refused name sends nothing.
    if (askName(GRIDNAME_NODE, "Rename Node", "Specify new name for node:", qtext(m_node->name), name))
        grid_rename_node(m_node, view_of(name));
}

void Actions::nodeAdd()
{
    QString text;
    // The address text is not checked here; it goes to the grid as UTF-8.
    if (askText("Add Node", "Specify IP address of node:", QString(), text))
        grid_add_node(view_of(utf8(text)));
}

void Actions::nodeReconnect()
{
    gridnode_reconnect(m_node);
}

void Actions::nodeRemove()
{
    grid_remove_node(m_node);
}

void Actions::photoDownload()
{
    grid_download(m_photos);
}

void Actions::photoReshoot()
{
    emit aboutToShoot();
    grid_reshoot(m_photos);
}

void Actions::photoView()
{
    gridphoto_t* photo = m_photos.photo;
    // Only one photo can be viewed, and only if it is an image already on the local disk.
    if (m_photos.type != GRIDSELECTION_SINGLE || !photo || !photo->is_image || !photo->is_local)
        return;
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Viewing: %s", photo->computed_name.str);
    // The connection is made on the first view and remembered. If no window exists or the slot is
    // not found, it is tried again on the next view, and the signal reaches nobody.
    if (!m_viewerConnected)
    {
        // The central widget of whichever main window the program made
        // shows photos through its handleViewPhoto slot. Signatures are
        // matched as moc wrote them, with the type unqualified as declared.
        Lumivane* lumivane = Lumivane::instance();
        QWidget* viewer = lumivane && lumivane->mainWindow ? lumivane->mainWindow->centralWidget() : nullptr;
        if (viewer && connect(this, SIGNAL(viewPhoto(gridphoto_t*)), viewer,
                              SLOT(handleViewPhoto(gridphoto_t*))))
            m_viewerConnected = true;
    }
    // Emitted whether or not a connection was made.
    emit viewPhoto(photo);
}

void Actions::photoRename()
{
    gridphoto_t* photo = m_photos.photo;
    if (m_photos.type != GRIDSELECTION_SINGLE || !photo)
        return;
    QByteArray name;
    if (askName(GRIDNAME_PHOTO, "Rename Photo", "Specify new name for photo:", qtext(photo->computed_name), name))
        grid_rename_photo(photo, view_of(name));
}

void Actions::photoRecomputeName()
{
    // Needs exactly one photo; the grid is given the selection rather than the photo.
    if (m_photos.type == GRIDSELECTION_SINGLE && m_photos.photo)
        grid_recompute_name(m_photos);
}

void Actions::photoScanBarcode()
{
    // An invalid selection ends here, before any photo is read.
    if (!gridphotoselection_is_valid(m_photos))
        return;
    switch (m_photos.type)
    {
    case GRIDSELECTION_SINGLE: barcode_scan(m_photos.photo); break;
    case GRIDSELECTION_ALL:
    {
        // All walks the grid's photos by index as they are at this moment; no list is kept for
        // All.
        const u64 count = grid_num_photos();
        for (u64 i = 0; i < count; ++i)
            barcode_scan(grid_get_photo(i));
        break;
    }
    case GRIDSELECTION_MULTIPLE:
        for (u64 i = 0; i < m_photos.photos.count; ++i)
            barcode_scan(m_photos.photos.data[i]);
        break;
    // Any other kind of selection scans nothing.
    default: break;
    }
}

void Actions::photoHide()
{
    grid_hide(m_photos);
}

void Actions::photoDelete()
{
    grid_delete(m_photos);
}

void Actions::photoEdit()
{
    gridphoto_t* photo = m_photos.photo;
    const appoptions_t* options = app_options();
    // Nothing opens without set-up options, since the custom editor choice comes from them.
    if (m_photos.type != GRIDSELECTION_SINGLE || !photo || !options)
        return;
    // The file is handed over as one argument, never through a shell.
    dialog_launch_document(photo->local_file.path, options->use_custom_editor ? static_cast<const string_t&>(options->custom_editor)
                                                                              : empty_str);
}

void Actions::photoBrowse()
{
    gridphoto_t* photo = m_photos.photo;
    // The photo's own folder opens when it is known and exists. Otherwise the options' photo
    // folder opens, created first if it is missing.
    if (m_photos.type == GRIDSELECTION_SINGLE && photo && photo->local_file.dir.path.length > 0 &&
        dir_exists(photo->local_file.dir.path))
    {
        dialog_launch_browser(photo->local_file.dir.path);
        return;
    }
    const appoptions_t* options = app_options();
    if (!options || options->photo_path.path.length == 0)
        return;
    if (!dir_exists(options->photo_path.path))
        dir_create(options->photo_path.path);
    dialog_launch_browser(options->photo_path.path);
}

void Actions::photoDownloadAll()
{
    // A local All selection, as in cameraMultiShoot, leaves the user's selection untouched.
    gridphotoselection_t all;
    gridphotoselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    grid_download(all);
    gridphotoselection_release(all);
}

void Actions::photoHideAll()
{
    gridphotoselection_t all;
    gridphotoselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    grid_hide(all);
    gridphotoselection_release(all);
}

void Actions::photoDeleteAll()
{
    // Only shows the dialog; any deletion goes through the dialog.
    deleteAllDialog()->show();
}

void Actions::photoCancelTransfers()
{
    grid_cancel_transfers();
}

bool Actions::askText(const char* title, const char* label, const QString& initial, QString& text)
{
    // Menu actions are not widgets: their dialogs have no parent.
    QWidget* parent = qobject_cast<QWidget*>(sender());
    // The title and label are translated before they are shown.
    return dialog_get_text(parent, tr(title), tr(label), initial, text);
}

bool Actions::askName(gridname_t kind, const char* title, const char* label, const QString& initial, QByteArray& name)
{
    QString text;
    // A cancel returns false and leaves name untouched.
    if (!askText(title, label, initial, text))
        return false;
    // The UTF-8 bytes go into the caller's array, which keeps the views made from it valid.
    name = text.toUtf8();
    if (grid_name_accepted(kind, view_of(name)))
        return true;
    // A refused name is asked for its fault separately, shown in a warning, and reported as false,
    // so the caller sends nothing.
    const namefault_t fault = grid_name_fault(kind, view_of(name));
    dialog_warning(qobject_cast<QWidget*>(sender()), tr(title),
                   tr("The name was not used: it %1.").arg(QString::fromUtf8(namefault_to_str(fault))),
                   QMessageBox::Ok, QMessageBox::Ok);
    return false;
}
} // namespace orvo
