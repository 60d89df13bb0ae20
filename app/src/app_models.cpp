// What the table models share: the icon source, the row insertion step, the
// index check and the header. The models themselves are in
// app_models_camera.cpp and app_models_grid.cpp.
#include "app/app_models.h"

#include "orvo/grid/grid_enums.h"

namespace orvo
{
namespace
{
models_icon_source_t s_icon_source = nullptr;

// The embedded image of each icon-table entry that the models use.
const char* icon_path(int entry)
{
    switch (entry)
    {
    case MODELS_ICON_CROSS_SMALL: return ":/icons/normal/cross-small.png";
    case MODELS_ICON_EXCLAMATION: return ":/icons/normal/exclamation.png";
    case MODELS_ICON_GHOST_SMALL: return ":/icons/normal/ghost-small.png";
    case MODELS_ICON_CAMERA_ARROW: return ":/icons/normal/camera--arrow.png";
    case MODELS_ICON_IMAGE_ARROW: return ":/icons/normal/image--arrow.png";
    case MODELS_ICON_DRIVE_NETWORK: return ":/icons/normal/drive-network.png";
    case MODELS_ICON_NETWORK: return ":/icons/normal/network.png";
    case MODELS_ICON_NETWORK_STATUS: return ":/icons/normal/network-status.png";
    case MODELS_ICON_NETWORK_OFFLINE: return ":/icons/normal/network-status-offline.png";
    case MODELS_ICON_NETWORK_BUSY: return ":/icons/normal/network-status-busy.png";
    case MODELS_ICON_NETWORK_AWAY: return ":/icons/normal/network-status-away.png";
    default: return nullptr;
    }
}
} // namespace

void models_set_icon_source(models_icon_source_t source)
{
    s_icon_source = source;
}

QPixmap models_icon(int entry)
{
    if (s_icon_source)
        return s_icon_source(entry);
    const char* path = icon_path(entry);
    // QPixmap keeps loaded files in its cache, so a cell does not read the
    // resource again.
    return path ? QPixmap(QString::fromLatin1(path)) : QPixmap();
}

int models_camera_icon(i32 status)
{
    switch (status)
    {
    case GRIDCAMERA_STATUS_ABSENT:
    case GRIDCAMERA_STATUS_LOST: return MODELS_ICON_NETWORK;
    case GRIDCAMERA_STATUS_DISCONNECTED: return MODELS_ICON_NETWORK_OFFLINE;
    case GRIDCAMERA_STATUS_READY: return MODELS_ICON_NETWORK_STATUS;
    case GRIDCAMERA_STATUS_BUSY: return MODELS_ICON_NETWORK_AWAY;
    case GRIDCAMERA_STATUS_ERROR: return MODELS_ICON_NETWORK_BUSY;
    default: return MODELS_ICON_NONE;
    }
}

int models_node_icon(i32 status)
{
    switch (status)
    {
    case GRIDNODE_STATUS_DISCONNECTED: return MODELS_ICON_NETWORK;
    case GRIDNODE_STATUS_PENDING:
    case GRIDNODE_STATUS_BUSY: return MODELS_ICON_NETWORK_AWAY;
    case GRIDNODE_STATUS_READY: return MODELS_ICON_NETWORK_STATUS;
    case GRIDNODE_STATUS_ERROR: return MODELS_ICON_NETWORK_BUSY;
    case GRIDNODE_STATUS_REMOVED: return MODELS_ICON_CROSS_SMALL;
    default: return MODELS_ICON_NONE;
    }
}

int models_photo_icon(i32 location, bool is_local)
{
    switch (location)
    {
    case GRIDPHOTO_LOCATION_ORPHANED:
    case GRIDPHOTO_LOCATION_DELETED: return MODELS_ICON_CROSS_SMALL;
    case GRIDPHOTO_LOCATION_HIDDEN: return MODELS_ICON_GHOST_SMALL;
    case GRIDPHOTO_LOCATION_CAMERA: return MODELS_ICON_CAMERA_ARROW;
    case GRIDPHOTO_LOCATION_LOCAL_DISK: return is_local ? MODELS_ICON_IMAGE_ARROW : MODELS_ICON_DRIVE_NETWORK;
    default: return MODELS_ICON_NONE;
    }
}

i32 models_rows(u64 count)
{
    // A view's row is an int: a database beyond that is shown up to it.
    return count > static_cast<u64>(INT32_MAX) ? INT32_MAX : static_cast<i32>(count);
}

bool models_index_is_valid(const QAbstractItemModel& model, const QModelIndex& index, i32 rows, int columns)
{
    return index.isValid() && index.model() == &model && index.row() >= 0 && index.column() >= 0 &&
           index.column() < columns && index.row() < rows;
}

QVariant models_header(const QAbstractItemModel& model, const char* const* labels, int columns, int section,
                       Qt::Orientation orientation, int role, bool warning)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columns)
        return QVariant();
    switch (role)
    {
    case Qt::TextAlignmentRole: return MODELS_ALIGNMENT;
    case Qt::DisplayRole: return QString::fromLatin1(labels[section]);
    case Qt::DecorationRole:
        if (warning)
            return models_icon(MODELS_ICON_EXCLAMATION);
        break;
    default: break;
    }
    return model.QAbstractItemModel::headerData(section, orientation, role);
}

QString models_text(const string_t& text)
{
    return text.str ? QString::fromUtf8(text.str, static_cast<int>(text.length)) : QString();
}
} // namespace orvo
