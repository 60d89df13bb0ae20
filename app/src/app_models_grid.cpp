// The node and photo tables' models and the list of camera groups: cells
// read from the live grid records, rows that grow and lose the photos the
// grid gives back, and a group
// list rebuilt when the grid says the groups changed.
#include "app/app_models.h"

#include "app/app_application.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_node.h"
#include "orvo/grid/grid_photo.h"

#include <QSet>

namespace orvo
{
namespace
{
// Column headers in display order. Each index here is the case number in NodeGridModel::cellText,
// so "Version" at index 8 is why NODE_COLUMN_VERSION is 8.
const char* const node_labels[NODEGRIDMODEL_COLUMNS] = {"Status",    "Name",      "Address", "Cameras", "Connected",
                                                         "Photos",    "Bandwidth", "Latency", "Version"};
// The one column whose header can carry a warning. It must stay equal to the index of "Version" in
// node_labels, or the warning lands on the wrong header.
const int NODE_COLUMN_VERSION = 8;

// Headers whose indexes match the cases in PhotoGridModel::cellText. "Name" and "Name and
// location" both show computed_name; the second also takes the location icon in cellIcon.
const char* const photo_labels[PHOTOGRIDMODEL_COLUMNS] = {"Location", "Name",     "Name and location", "Camera",
                                                          "Batch",    "Size",     "Format",            "Filesize",
                                                          "Captured", "Added"};

// Formats one double with a printf-style pattern; used for the rate and file size cells.
QString formatted(const char* format, double value)
{
    return QString::asprintf(format, value);
}
} // namespace

// --- nodes -----------------------------------------------------------------------------------------------

NodeGridModel::NodeGridModel(QObject* parent)
    : RecordTableModel(node_labels, NODEGRIDMODEL_COLUMNS, grid_num_nodes(), parent)
{
    // Registering the pointer type lets Qt's meta-type system carry gridnode_t* in QVariant and
    // queued connections.
    qRegisterMetaType<gridnode_t*>("orvo::gridnode_t*");
    // The model becomes the client's user pointer, which each ngm_ function casts back to
    // NodeGridModel; the callbacks are set after initialisation.
    gridclient_initialise(m_client, this);
    m_client.node_added = ngm_node_added;
    m_client.node_updated = ngm_node_updated;
    m_client.warnings_updated = ngm_warnings_updated;
    // Called once at construction, before any warnings_updated callback can arrive.
    noteWarnings();
}

NodeGridModel::~NodeGridModel()
{
    // Pairs with gridclient_initialise in the constructor, since the client holds this model as
    // its user pointer.
    gridclient_release(m_client);
}

gridnode_t* NodeGridModel::rowRecord(int row) const
{
    // Rows map straight onto the grid's node indexes: node rows are only ever added by growing to
    // grid_num_nodes, so row i is node i.
    return grid_get_node(static_cast<u64>(row));
}

int NodeGridModel::cellIcon(const gridnode_t* record, int column) const
{
    // Only the Status column draws an icon.
    return column == 0 ? models_node_icon(record->status) : MODELS_ICON_NONE;
}

QVariant NodeGridModel::cellText(gridnode_t* record, int column) const
{
    switch (column)
    {
    case 0: return models_text(gridnode_status_to_str(record->status));
    case 1: return models_text(record->name);
    case 2: return models_text(record->header.id);
    case 3: return QString::number(record->cameras.count);
    case 4: return QString::number(record->num_connected_cameras);
    // A computer whose new keys were refused says so beside its photos.
    case 5:
        // When some keys were refused, both counts are shown; for example, 120 photos and 3
        // refused keys read "120 (3 new refused)".
        if (record->num_keys_refused)
            return QString::asprintf("%llu (%llu new refused)", static_cast<unsigned long long>(record->photos.count),
                                     static_cast<unsigned long long>(record->num_keys_refused));
        return QString::number(record->photos.count);
    case 6:
        // The local node shows "-" instead of a rate.
        if (gridnode_is_local(record))
            return QString::fromLatin1("-");
        // The cell shows the sum of both directions; for example, incoming 1.5 and outgoing 0.25
        // read "1.75 mbytes/sec".
        return formatted("%.2f mbytes/sec", static_cast<double>(record->incoming_rate + record->outgoing_rate));
    // Only a remote node has a latency figure.
    case 7: return record->is_remote ? QString::asprintf("%d ms", record->ping_ms) : QString::fromLatin1("-");
    case NODE_COLUMN_VERSION: return models_text(record->version);
    default: return QVariant();
    }
}

bool NodeGridModel::sectionWarning(int section) const
{
    const gridwarnings_t* warnings = grid_get_warnings();
    // Only the Version header warns, and only when the grid has a warnings record that reports a
    // version mismatch; a null record gives no warning.
    return section == NODE_COLUMN_VERSION && warnings && warnings->version_mismatch;
}

void NodeGridModel::nodeAdded(gridnode_t*)
{
    // The added node is ignored: rows grow to the grid's total, so the row count follows the grid
    // whatever the number of additions.
    grow(grid_num_nodes());
}

void NodeGridModel::nodeUpdated(gridnode_t* node)
{
    // The record's index is its row, because rows equal grid indexes; a null node is ignored.
    if (node)
        repaint(node->header.index);
}

void NodeGridModel::warningsUpdated()
{
    // Only the Version section is announced as changed, for a first-to-last range of one.
    warningsChanged(NODE_COLUMN_VERSION, NODE_COLUMN_VERSION);
}

void ngm_node_added(void* user, gridnode_t* node, gridclient_t*)
{
    static_cast<NodeGridModel*>(user)->nodeAdded(node);
}

void ngm_node_updated(void* user, gridnode_t* node, gridclient_t*)
{
    static_cast<NodeGridModel*>(user)->nodeUpdated(node);
}

void ngm_warnings_updated(void* user, gridwarnings_t*, gridclient_t*)
{
    static_cast<NodeGridModel*>(user)->warningsUpdated();
}

// --- photos ----------------------------------------------------------------------------------------------

PhotoGridModel::PhotoGridModel(QObject* parent)
    : RecordTableModel(photo_labels, PHOTOGRIDMODEL_COLUMNS, grid_num_photos(), parent)
{
    // Registering the pointer type lets Qt hold gridphoto_t* in QVariant and queued connections.
    qRegisterMetaType<gridphoto_t*>("orvo::gridphoto_t*");
    gridclient_initialise(m_client, this);
    m_client.photo_added = pgm_photo_added;
    m_client.photo_updated = pgm_photo_updated;
    m_client.photos_removed = pgm_photos_removed;
    // With an Application present, the rows announced during a tick are inserted together at its
    // end, which pairs with the deferral in photoAdded.
    if (Application* application = Application::instance())
        connect(application, &Application::tickEnd, this, &PhotoGridModel::insertAnnounced);
}

PhotoGridModel::~PhotoGridModel()
{
    gridclient_release(m_client);
}

gridphoto_t* PhotoGridModel::rowRecord(int row) const
{
    // A position of 0 or more indexes the grid. A negative one names a photo of the removal batch
    // that is in progress: -1 gives m_leavingPhotos[0] and -2 gives m_leavingPhotos[1].
    const i64 at = registryRow(row);
    if (at >= 0)
        return grid_get_photo(static_cast<u64>(at));
    // Outside photosRemoved there is no batch, so a negative position yields nullptr.
    return m_leavingPhotos ? m_leavingPhotos[-1 - at] : nullptr;
}

int PhotoGridModel::cellIcon(const gridphoto_t* record, int column) const
{
    // The icon depends on whether the photo is local, and it appears in the Location and "Name and
    // location" columns only.
    return column == 0 || column == 2 ? models_photo_icon(record->location, record->is_local) : MODELS_ICON_NONE;
}

QVariant PhotoGridModel::cellText(gridphoto_t* record, int column) const
{
    switch (column)
    {
    case 0:
        // The views filter on the first letter: a file on another computer
        // must not read as one on this disk.
        if (record->location == GRIDPHOTO_LOCATION_LOCAL_DISK && !record->is_local)
            return QString::fromLatin1("Network");
        return models_text(gridphoto_location_to_str(record->location));
    case 1:
    case 2: return models_text(record->computed_name);
    case 3: return record->camera ? models_text(record->camera->name) : QString::fromLatin1("unknown");
    case 4: return record->batch_num;
    case 5:
        // An unknown dimension leaves the cell empty instead of showing "0x0".
        if (record->width == 0 || record->height == 0)
            return QVariant();
        return QString::asprintf("%dx%d", record->width, record->height);
    case 6: return models_text(imageformat_to_str(record->format));
    case 7:
    {
        // The file size in bytes is scaled by 1/1048576; for example, 3145728 bytes read "3.00
        // MB".
        const float megabytes = static_cast<float>(record->filesize) * (1.0f / 1048576.0f);
        return formatted("%.2f MB", static_cast<double>(megabytes));
    }
    case 8: return models_text(record->date_captured);
    case 9: return models_text(record->date_added);
    default: return QVariant();
    }
}

void PhotoGridModel::photoAdded(gridphoto_t*)
{
    // A row waiting for the tick's end misses nothing: its cells are read
    // from the record when the views first ask.
    const Application* application = Application::instance();
    // Without an application, or outside a tick, the row is inserted at once. During a tick, every
    // addition waits for the single grow that tickEnd triggers.
    if (!application || !application->isTicking())
        insertAnnounced();
}

void PhotoGridModel::photoUpdated(gridphoto_t* photo)
{
    // Rows still waiting for the tick's end are left alone.
    if (photo)
        repaint(photo->header.index);
}

void PhotoGridModel::photosRemoved(gridphoto_t* const* photos, const i32* positions, u64 count)
{
    // The removed photos are reachable through rowRecord's negative positions only while shrink
    // runs. The pointer is cleared straight after, so it never outlives the grid's callback.
    m_leavingPhotos = photos;
    shrink(positions, count);
    m_leavingPhotos = nullptr;
}

void PhotoGridModel::insertAnnounced()
{
    // The rows grow to the grid's photo total, so every photo announced since the last grow
    // appears in one step.
    grow(grid_num_photos());
}

void pgm_photo_added(void* user, gridphoto_t* photo, gridclient_t*)
{
    static_cast<PhotoGridModel*>(user)->photoAdded(photo);
}

void pgm_photo_updated(void* user, gridphoto_t* photo, gridclient_t*)
{
    static_cast<PhotoGridModel*>(user)->photoUpdated(photo);
}

void pgm_photos_removed(void* user, gridphoto_t* const* photos, const i32* positions, u64 count, gridclient_t*)
{
    static_cast<PhotoGridModel*>(user)->photosRemoved(photos, positions, count);
}

// --- camera groups ---------------------------------------------------------------------------------------

CameraGroupsModel::CameraGroupsModel(QObject* parent) : QStringListModel(parent)
{
    // The model registers itself as the user pointer that cgm_camera_groups_updated casts back.
    gridclient_initialise(m_client, this);
    m_client.camera_groups_updated = cgm_camera_groups_updated;
    // The list is built once at construction, so it is filled before any update arrives.
    cameraGroupsUpdated();
}

CameraGroupsModel::~CameraGroupsModel()
{
    gridclient_release(m_client);
}

void CameraGroupsModel::cameraGroupsUpdated()
{
    QStringList groups;
    QSet<QString> seen;
    // Cameras are walked in grid order and each group is kept at its first appearance; for
    // example, groups A, B, A and an empty group give [A, B].
    const u64 count = grid_num_cameras();
    for (u64 i = 0; i < count; ++i)
    {
        const gridcamera_t* camera = grid_get_camera(i);
        // A missing camera or an empty group name adds nothing.
        if (!camera || camera->group.length == 0)
            continue;
        const QString group = models_text(camera->group);
        // The set catches duplicates, so each group appears once whatever the number of cameras
        // that share it.
        if (seen.contains(group))
            continue;
        seen.insert(group);
        groups.append(group);
    }
    // setStringList resets the whole model, so an unchanged list is not set again.
    if (groups != stringList())
        setStringList(groups);
}

QVariant CameraGroupsModel::data(const QModelIndex& index, int role) const
{
    // The display role reads the stored text through the edit role and passes it through
    // outsidetext_line, while the edit role keeps the raw group name. An invalid value, such as
    // one for a bad index, is returned unchanged.
    const QVariant value = QStringListModel::data(index, role == Qt::DisplayRole ? Qt::EditRole : role);
    return role == Qt::DisplayRole && value.isValid() ? QVariant(outsidetext_line(value.toString())) : value;
}

void cgm_camera_groups_updated(void* user)
{
    // This callback carries only the user pointer; the list is rebuilt from the grid's cameras.
    static_cast<CameraGroupsModel*>(user)->cameraGroupsUpdated();
}
} // namespace orvo
