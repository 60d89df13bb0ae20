// The camera presets' table model. The registry tells a removal before it
// lets the preset go, so the model steps over the leaving preset itself
// until the registry has caught up.
#include "app/app_models_presets.h"

namespace orvo
{
namespace
{
const char* const preset_labels[CAMERAPRESETSMODEL_COLUMNS] = {
    "Name",         "Aperture",      "Shutter Speed", "ISO",        "Exposure +/-", "Quality",
    "Metering Mode", "White Balance", "Focus Mode",   "Drive Mode", "Storage",      "Mirror Lockup"};
} // namespace

CameraPresetsModel::CameraPresetsModel(QObject* parent)
    : RecordTableModel(preset_labels, CAMERAPRESETSMODEL_COLUMNS, presets_num(), parent), m_leaving(nullptr),
      m_leaving_row(-1)
{
    qRegisterMetaType<camerapreset_t*>("orvo::camerapreset_t*");
    presetsclient_initialise(m_client, this, cpm_preset_added, cpm_preset_updated, cpm_preset_removed);
}

CameraPresetsModel::~CameraPresetsModel()
{
    presetsclient_release(m_client);
}

size_t CameraPresetsModel::position(int row) const
{
    const size_t r = static_cast<size_t>(row);
    // The leaving preset still sits at its old position while the registry
    // has one more entry than the rows: rows behind it are one further on.
    if (m_leaving && row >= m_leaving_row && presets_num() == static_cast<size_t>(m_rows) + 1 &&
        presets_get(static_cast<size_t>(m_leaving_row)) == m_leaving)
        return r + 1;
    return r;
}

camerapreset_t* CameraPresetsModel::rowRecord(int row) const
{
    return presets_get(position(row));
}

QVariant CameraPresetsModel::cellText(camerapreset_t* record, int column) const
{
    if (column == 0)
        return models_text(record->header.id);
    return models_text(record->*camerapreset_values[column - 1].member);
}

void CameraPresetsModel::presetAdded(camerapreset_t*)
{
    // A preset is only added once an earlier removal is over.
    m_leaving = nullptr;
    grow(presets_num());
}

void CameraPresetsModel::presetUpdated(camerapreset_t* preset)
{
    if (preset)
        repaint(preset->header.index);
}

void CameraPresetsModel::presetRemoved(camerapreset_t* preset)
{
    if (!preset || preset->header.index < 0 || preset->header.index >= m_rows)
        return;
    const i32 row = preset->header.index;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows -= 1;
    m_leaving = preset;
    m_leaving_row = row;
    endRemoveRows();
}

void cpm_preset_added(void* user, camerapreset_t* preset)
{
    static_cast<CameraPresetsModel*>(user)->presetAdded(preset);
}

void cpm_preset_updated(void* user, camerapreset_t* preset)
{
    static_cast<CameraPresetsModel*>(user)->presetUpdated(preset);
}

void cpm_preset_removed(void* user, camerapreset_t* preset)
{
    static_cast<CameraPresetsModel*>(user)->presetRemoved(preset);
}
} // namespace orvo
