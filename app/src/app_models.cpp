// What the table models share: the icon source and the TableModel base
// (rows, index check, header, row steps). The models themselves are in
// app_models_camera.cpp, app_models_grid.cpp and app_models_presets.cpp.
#include "app/app_models.h"

#include "orvo/grid/grid_enums.h"

#include <algorithm>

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

// A registry's count as a row count.
i32 models_rows(u64 count)
{
    // A view's row is an int: a database beyond that is shown up to it.
    return count > static_cast<u64>(INT32_MAX) ? INT32_MAX : static_cast<i32>(count);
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

TableModel::TableModel(const char* const* labels, int columns, u64 count, QObject* parent)
    : QAbstractTableModel(parent), m_rows(models_rows(count)), m_labels(labels), m_columns(columns)
{
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

bool TableModel::isCell(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && index.row() >= 0 && index.column() >= 0 &&
           index.column() < m_columns && index.row() < m_rows;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns)
        return QVariant();
    switch (role)
    {
    case Qt::TextAlignmentRole: return MODELS_ALIGNMENT;
    case Qt::DisplayRole: return QString::fromLatin1(m_labels[section]);
    case Qt::DecorationRole:
        if (sectionWarning(section))
            return models_icon(MODELS_ICON_EXCLAMATION);
        break;
    default: break;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TableModel::sectionWarning(int) const
{
    return false;
}

void TableModel::noteWarnings()
{
    m_warned.assign(static_cast<size_t>(m_columns), false);
    for (int section = 0; section < m_columns; ++section)
        m_warned[static_cast<size_t>(section)] = sectionWarning(section);
}

void TableModel::warningsChanged(int first, int last)
{
    if (m_warned.size() != static_cast<size_t>(m_columns))
        noteWarnings();
    first = std::max(first, 0);
    last = std::min(last, m_columns - 1);
    int run = -1; // the first section of the run of changed ones
    for (int section = first; section <= last + 1; ++section)
    {
        bool changed = false;
        if (section <= last)
        {
            const bool warned = sectionWarning(section);
            changed = warned != m_warned[static_cast<size_t>(section)];
            m_warned[static_cast<size_t>(section)] = warned;
        }
        if (changed && run < 0)
            run = section;
        else if (!changed && run >= 0)
        {
            Q_EMIT headerDataChanged(Qt::Horizontal, run, section - 1);
            run = -1;
        }
    }
}

QVariant TableModel::decoration(int entry)
{
    return entry == MODELS_ICON_NONE ? QVariant() : QVariant(models_icon(entry));
}

QVariant TableModel::shownText(const QVariant& text)
{
    return text.type() == QVariant::String ? QVariant(outsidetext_line(text.toString())) : text;
}

void TableModel::grow(u64 count)
{
    const i32 n = models_rows(count);
    if (n <= m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, n - 1);
    m_rows = n;
    endInsertRows();
}

void TableModel::shrink(const i32* rows, u64 count)
{
    // Rows not inserted yet are the highest: they have none to remove.
    u64 i = 0;
    while (i < count && rows[i] >= m_rows)
        ++i;
    m_leaving = rows + i;
    m_leavingFirst = i;
    m_leavingCount = count - i;
    m_leavingTold = 0;
    while (m_leavingTold < m_leavingCount)
    {
        // The run from m_leaving[told] down to m_leaving[end - 1].
        u64 end = m_leavingTold + 1;
        while (end < m_leavingCount && m_leaving[end] == m_leaving[end - 1] - 1)
            ++end;
        const i32 first = m_leaving[end - 1];
        const i32 last = m_leaving[m_leavingTold];
        beginRemoveRows(QModelIndex(), first, last);
        m_rows -= last - first + 1;
        m_leavingTold = end;
        endRemoveRows();
    }
    m_leaving = nullptr;
    m_leavingCount = 0;
    m_leavingTold = 0;
}

i64 TableModel::registryRow(int row) const
{
    if (!m_leaving)
        return row;
    // The model is the registry as it was below the last run told (the
    // rows still to go among them), and the registry as it is above.
    const i32* left = m_leaving + m_leavingTold;
    const i32* end = m_leaving + m_leavingCount;
    if (m_leavingTold > 0 && row >= m_leaving[m_leavingTold - 1])
        return row - (end - left);
    // The first of those still to go at or below the row (highest first).
    const i32* at = std::lower_bound(left, end, row, [](i32 a, i32 b) { return a > b; });
    if (at != end && *at == row)
        return -1 - static_cast<i64>(m_leavingFirst + u64(at - m_leaving));
    return row - (end - at);
}

void TableModel::repaint(i32 row, int first, int last)
{
    if (row < 0 || row >= m_rows)
        return;
    Q_EMIT dataChanged(index(row, first), index(row, last));
}

void TableModel::reset()
{
    beginResetModel();
    endResetModel();
}

QString models_text(const string_t& text)
{
    return text.str ? QString::fromUtf8(text.str, static_cast<int>(text.length)) : QString();
}
} // namespace orvo
