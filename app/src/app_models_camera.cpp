// The camera table's model: 25 columns read from the live grid camera, the
// status icon, the warning icons of the header, and edits of name, group and
// camera settings handed to the grid's operations.
#include "app/app_models.h"

#include "app/app_actions.h"
#include "app/app_application.h"
#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_selection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvo
{
namespace
{
const char* const camera_labels[CAMERAGRIDMODEL_COLUMNS] = {
    "Status", "Name",    "Group",   "Make",    "Model",    "Serial", "Power",   "USB Rate", "Batch",
    "Liveview", "Aperture", "Shutter", "ISO",  "Exp +/-",  "Quality", "Program", "Metering", "WB",
    "Focus",  "Drive",   "Storage", "MLU",     "Cards",    "Clock",  "Orientation"};

const gridproperty_type_t column_properties[CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY -
                                            CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY + 1] = {
    GRIDPROPERTY_APERTURE,     GRIDPROPERTY_SHUTTERSPEED, GRIDPROPERTY_ISO,       GRIDPROPERTY_EXPOSURE,
    GRIDPROPERTY_QUALITY,      GRIDPROPERTY_PROGRAMMODE,  GRIDPROPERTY_METERINGMODE, GRIDPROPERTY_WHITEBALANCE,
    GRIDPROPERTY_FOCUSMODE,    GRIDPROPERTY_DRIVEMODE,    GRIDPROPERTY_STORAGE,   GRIDPROPERTY_MIRRORLOCKUP};

// Columns blank for a camera that is not connected.
bool shown_when_connected_only(int column)
{
    return column == 6 || (column >= 8 && column <= 23);
}

QVariant scratch_text(stringbuffer_t& scratch)
{
    return models_text(scratch);
}

// Room for a number's bytes or a formatted rate.
const int CELL_SCRATCH = 64;
const int RATE_COLUMN = 7;

template <typename T>
string_t raw_bytes(char (&scratch)[CELL_SCRATCH], const T& value)
{
    static_assert(sizeof(T) <= CELL_SCRATCH, "a cell's number fits the scratch");
    std::memcpy(scratch, &value, sizeof(T));
    return string_make(scratch, sizeof(T));
}

// The bytes that decide what a cell of a connected camera shows, its text
// and its icon alike: cells with equal bytes look the same. Numbers are
// taken as their bytes, the rate as the text the cell shows.
string_t cell_content(const gridcamera_t* camera, int column, char (&scratch)[CELL_SCRATCH])
{
    const gridproperty_type_t type = cameragridmodel_column_property(column);
    if (type != GRIDPROPERTY_NONE)
        return camera->properties.properties[type].value;
    switch (column)
    {
    case 0:
    {
        // The status and the other computer that says it holds the camera
        // (null when none), packed without the padding a record would have,
        // whose bytes are undefined and would make every report a change.
        const gridcamera_status_t status = camera->status;
        const gridnode_t* rival = gridclaim_rival(camera);
        std::memcpy(scratch, &status, sizeof(status));
        std::memcpy(scratch + sizeof(status), &rival, sizeof(rival));
        return string_make(scratch, sizeof(status) + sizeof(rival));
    }
    case 1: return camera->name;
    case 2: return camera->group;
    case 3: return camera->make;
    case 4: return camera->model;
    case 5: return camera->serial_number;
    case 6: return camera->power_description;
    case RATE_COLUMN:
    {
        const int length = std::snprintf(scratch, sizeof(scratch), "%.2f", static_cast<double>(camera->download_rate));
        const int kept = length < 0 ? 0 : (length < CELL_SCRATCH ? length : CELL_SCRATCH - 1);
        return string_make(scratch, static_cast<u64>(kept));
    }
    case 8: return raw_bytes(scratch, camera->batch_num);
    case 9: return raw_bytes(scratch, camera->liveview_enabled);
    case 22: return raw_bytes(scratch, camera->num_cards);
    // The clock cell shows the computer's time moved by the offset: it
    // changes by itself, and is read afresh whenever it is painted.
    case CAMERAGRIDMODEL_COLUMN_CLOCK: return raw_bytes(scratch, camera->datetime_offset);
    case 24: return raw_bytes(scratch, camera->orientation);
    default: return empty_str;
    }
}
} // namespace

gridproperty_type_t cameragridmodel_column_property(int column)
{
    if (column < CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY || column > CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY)
        return GRIDPROPERTY_NONE;
    return column_properties[column - CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY];
}

CameraGridModel::CameraGridModel(QObject* parent)
    : RecordTableModel(camera_labels, CAMERAGRIDMODEL_COLUMNS, grid_num_cameras(), parent)
{
    qRegisterMetaType<gridcamera_t*>("orvo::gridcamera_t*");
    stringbuffer_initialise(m_scratch);
    gridclient_initialise(m_client, this);
    m_client.camera_added = cgm_camera_added;
    m_client.camera_updated = cgm_camera_updated;
    m_client.property_updated = cgm_property_updated;
    m_client.warnings_updated = cgm_warnings_updated;
    noteShown(0, m_rows - 1);
    noteWarnings();
    // The tick's signal comes after the grid's update and before the
    // windows repaint; its end, for a report made after the signal.
    if (Application* application = Application::instance())
    {
        connect(application, &Application::tick, this, &CameraGridModel::repaintReported);
        connect(application, &Application::tickEnd, this, &CameraGridModel::repaintReported);
    }
}

CameraGridModel::~CameraGridModel()
{
    gridclient_release(m_client);
    stringbuffer_release(m_scratch);
}

gridcamera_t* CameraGridModel::rowRecord(int row) const
{
    return grid_get_camera(static_cast<u64>(row));
}

int CameraGridModel::cellIcon(const gridcamera_t* record, int column) const
{
    if (column != 0)
        return MODELS_ICON_NONE;
    // Two computers say they hold it: requests naming it are refused until
    // one lets it go, which the user settles by removing one of them.
    return gridclaim_rival(record) ? MODELS_ICON_EXCLAMATION : models_camera_icon(record->status);
}

QVariant CameraGridModel::cellText(gridcamera_t* record, int column) const
{
    if (shown_when_connected_only(column) && !gridcamera_is_connected(record))
        return QVariant();
    const gridproperty_type_t type = cameragridmodel_column_property(column);
    if (type != GRIDPROPERTY_NONE)
        return models_text(record->properties.properties[type].value);
    switch (column)
    {
    case 0:
        if (const gridnode_t* rival = gridclaim_rival(record))
        {
            stringbuffer_format(m_scratch, "%s, contested by %s", gridcamera_status_to_str(record->status).str,
                                rival->header.id.str);
            return scratch_text(m_scratch);
        }
        return models_text(gridcamera_status_to_str(record->status));
    case 1: return models_text(record->name);
    case 2: return models_text(record->group);
    case 3: return models_text(record->make);
    case 4: return models_text(record->model);
    case 5: return models_text(record->serial_number);
    case 6: return models_text(record->power_description);
    case 7:
        stringbuffer_format(m_scratch, "%.2f", static_cast<double>(record->download_rate));
        return scratch_text(m_scratch);
    case 8: return record->batch_num;
    case 9: return QString::fromLatin1(record->liveview_enabled ? "On" : "Off");
    case 22: return record->num_cards;
    case CAMERAGRIDMODEL_COLUMN_CLOCK:
    {
        // The computer's local time moved by the camera's offset; an offset
        // that would leave the clock's range leaves the computer's time.
        datetime_t now;
        datetime_set_now(now);
        datetime_add(now, record->datetime_offset, TIMEUNIT_MILLISECONDS);
        stringbuffer_format(m_scratch, "%02u.%02u.%04u %02u:%02u:%02u", static_cast<unsigned>(now.day),
                            static_cast<unsigned>(now.month), static_cast<unsigned>(now.year),
                            static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute),
                            static_cast<unsigned>(now.second));
        return scratch_text(m_scratch);
    }
    case 24: return models_text(imageorientation_to_str(record->orientation));
    default: return QVariant();
    }
}

bool CameraGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    gridcamera_t* record = camera(index);
    if (!record)
        return false;
    const QString text = value.toString();
    // An empty text would clear a name or group from the table: refused.
    if (text.isEmpty() || role != Qt::EditRole)
        return false;
    const int column = index.column();
    const gridproperty_type_t type = cameragridmodel_column_property(column);
    if (column != CAMERAGRIDMODEL_COLUMN_NAME && column != CAMERAGRIDMODEL_COLUMN_GROUP && type == GRIDPROPERTY_NONE)
        return false;

    const QByteArray utf8 = text.toUtf8();
    const string_t view = string_make(utf8.constData(), static_cast<u64>(utf8.size()));
    // A name the naming rule refuses leaves the cell as it was (logged).
    if ((column == CAMERAGRIDMODEL_COLUMN_NAME && !grid_name_accepted(GRIDNAME_CAMERA, view)) ||
        (column == CAMERAGRIDMODEL_COLUMN_GROUP && !grid_name_accepted(GRIDNAME_GROUP, view)))
        return false;
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = record;
    if (column == CAMERAGRIDMODEL_COLUMN_NAME)
        grid_rename_camera(record, view);
    else if (column == CAMERAGRIDMODEL_COLUMN_GROUP)
        grid_set_camera_group(selection, view);
    else
        actions_set_property(selection, type, view);
    gridcameraselection_release(selection);
    Q_EMIT dataChanged(index, index);
    return true;
}

bool CameraGridModel::sectionWarning(int section) const
{
    const gridwarnings_t* warnings = grid_get_warnings();
    if (!warnings)
        return false;
    switch (section)
    {
    case 0: return warnings->camera_lost;
    case 6: return warnings->battery_low;
    case 8: return warnings->batch_mismatch;
    case 9: return warnings->liveview_mismatch;
    default: break;
    }
    const gridproperty_type_t type = cameragridmodel_column_property(section);
    return type != GRIDPROPERTY_NONE && warnings->property_mismatch[type];
}

Qt::ItemFlags CameraGridModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    gridcamera_t* record = camera(index);
    if (!record)
        return flags;
    const int column = index.column();
    if (column == CAMERAGRIDMODEL_COLUMN_NAME || column == CAMERAGRIDMODEL_COLUMN_GROUP)
        return flags | Qt::ItemIsEditable;
    const gridproperty_type_t type = cameragridmodel_column_property(column);
    if (type != GRIDPROPERTY_NONE && gridcamera_is_connected(record) && record->properties.properties[type].is_writeable)
        return flags | Qt::ItemIsEditable;
    return flags;
}

void CameraGridModel::cameraAdded(gridcamera_t*)
{
    const i32 first = m_rows;
    grow(grid_num_cameras());
    noteShown(first, m_rows - 1);
}

void CameraGridModel::cameraUpdated(gridcamera_t* camera)
{
    report(camera);
}

void CameraGridModel::propertyUpdated(gridcamera_t* camera)
{
    report(camera);
}

void CameraGridModel::report(gridcamera_t* camera)
{
    if (!camera)
        return;
    const i32 row = camera->header.index;
    if (row < 0 || row >= m_rows)
        return;
    const Application* application = Application::instance();
    if (!application || !application->isTicking())
    {
        repaintCells(row, row, takeChanged(row));
        return;
    }
    shown_row_t& shown = shownRow(row);
    if (shown.reported)
        return;
    shown.reported = true;
    m_reported.push_back(row);
}

void CameraGridModel::repaintReported()
{
    // Taken first: a view's slot may report again.
    std::vector<i32> rows;
    rows.swap(m_reported);
    std::sort(rows.begin(), rows.end());
    // Neighbouring rows whose cells changed in the same columns go in one
    // signal: a burst of shots changes the same cells of every camera.
    i32 first = -1;
    i32 last = -1;
    u32 columns = 0;
    for (const i32 row : rows)
    {
        shownRow(row).reported = false;
        const u32 changed = takeChanged(row);
        if (first >= 0 && row == last + 1 && changed == columns)
        {
            last = row;
            continue;
        }
        repaintCells(first, last, columns);
        first = last = row;
        columns = changed;
    }
    repaintCells(first, last, columns);
}

void CameraGridModel::noteShown(i32 first, i32 last)
{
    for (i32 row = first; row <= last; ++row)
        takeChanged(row);
}

CameraGridModel::shown_row_t& CameraGridModel::shownRow(i32 row)
{
    if (m_shown.size() <= static_cast<size_t>(row))
        m_shown.resize(static_cast<size_t>(row) + 1);
    return m_shown[static_cast<size_t>(row)];
}

u32 CameraGridModel::takeChanged(i32 row)
{
    static_assert(CAMERAGRIDMODEL_COLUMNS <= 32, "a row's columns fit the mask");
    const gridcamera_t* camera = row >= 0 && row < m_rows ? rowRecord(row) : nullptr;
    if (!camera)
        return 0;
    shown_row_t& shown = shownRow(row);
    const bool connected = gridcamera_is_connected(camera);
    u32 changed = 0;
    if (connected != shown.connected)
    {
        // Blank while not connected: every such cell changes with the state.
        shown.connected = connected;
        for (int column = 0; column < CAMERAGRIDMODEL_COLUMNS; ++column)
            if (shown_when_connected_only(column))
                changed |= 1u << column;
    }
    const bool rate_moved = std::memcmp(&shown.rate, &camera->download_rate, sizeof(float)) != 0;
    shown.rate = camera->download_rate;
    char scratch[CELL_SCRATCH];
    for (int column = 0; column < CAMERAGRIDMODEL_COLUMNS; ++column)
    {
        if (column == RATE_COLUMN && !rate_moved)
            continue;
        const string_t content = !connected && shown_when_connected_only(column)
                                     ? empty_str
                                     : cell_content(camera, column, scratch);
        std::string& noted = shown.cells[column];
        if (noted.size() == content.length &&
            (content.length == 0 || std::memcmp(noted.data(), content.str, content.length) == 0))
            continue;
        noted.assign(content.str, content.length);
        changed |= 1u << column;
    }
    return changed;
}

void CameraGridModel::repaintCells(i32 first, i32 last, u32 columns)
{
    if (first < 0 || last < first || last >= m_rows)
        return;
    for (int left = 0; left < CAMERAGRIDMODEL_COLUMNS; ++left)
    {
        if (!(columns & (1u << left)))
            continue;
        int right = left;
        while (right + 1 < CAMERAGRIDMODEL_COLUMNS && (columns & (1u << (right + 1))))
            ++right;
        Q_EMIT dataChanged(index(first, left), index(last, right));
        left = right;
    }
}

void CameraGridModel::warningsUpdated()
{
    warningsChanged(0, CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY);
}

void cgm_camera_added(void* user, gridcamera_t* camera, gridclient_t*)
{
    static_cast<CameraGridModel*>(user)->cameraAdded(camera);
}

void cgm_camera_updated(void* user, gridcamera_t* camera, gridclient_t*)
{
    static_cast<CameraGridModel*>(user)->cameraUpdated(camera);
}

void cgm_property_updated(void* user, gridcamera_t* camera, u32)
{
    static_cast<CameraGridModel*>(user)->propertyUpdated(camera);
}

void cgm_warnings_updated(void* user, gridwarnings_t*, gridclient_t*)
{
    static_cast<CameraGridModel*>(user)->warningsUpdated();
}
} // namespace orvo
