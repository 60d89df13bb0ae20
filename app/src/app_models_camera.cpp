// The camera table's model: 25 columns read from the live grid camera, the
// status icon, the warning icons of the header, and edits of name, group and
// camera settings handed to the grid's operations.
#include "app/app_models.h"

#include "orvo/colour/colour_orientation.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_selection.h"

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
    return column == 0 ? models_camera_icon(record->status) : MODELS_ICON_NONE;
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
    case 0: return models_text(gridcamera_status_to_str(record->status));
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
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = record;
    if (column == CAMERAGRIDMODEL_COLUMN_NAME)
        grid_rename_camera(record, view);
    else if (column == CAMERAGRIDMODEL_COLUMN_GROUP)
        grid_set_camera_group(selection, view);
    else
        grid_set_property(selection, type, view);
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
    grow(grid_num_cameras());
}

void CameraGridModel::cameraUpdated(gridcamera_t* camera)
{
    if (camera)
        repaint(camera->header.index);
}

void CameraGridModel::propertyUpdated(gridcamera_t* camera)
{
    if (camera)
        repaint(camera->header.index, CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY, CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY);
}

void CameraGridModel::warningsUpdated()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY);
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
