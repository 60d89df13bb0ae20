// The camera presets' table model: one row per preset of the registry, the
// name and the eleven setting values, read from the live preset when a view
// asks. It follows the registry through a presetsclient_t. Each user of the
// model creates its own. Interface thread only.
#pragma once

#include "app/app_models.h"
#include "app/app_presets.h"

Q_DECLARE_METATYPE(orvo::camerapreset_t*)

namespace orvo
{
const int CAMERAPRESETSMODEL_COLUMNS = 12;

class CameraPresetsModel : public RecordTableModel<camerapreset_t>
{
    Q_OBJECT

public:
    explicit CameraPresetsModel(QObject* parent = nullptr);
    ~CameraPresetsModel() override;

    camerapreset_t* preset(const QModelIndex& index) const { return record(index); }

public Q_SLOTS:
    void presetAdded(camerapreset_t* preset);
    void presetUpdated(camerapreset_t* preset);
    // Runs while the registry still holds the preset (it takes it out after
    // telling its observers): the row goes at once, and until the registry
    // lets go of it the rows behind it read one position further on, so the
    // views see the table as it will be when the removal ends.
    void presetRemoved(camerapreset_t* preset);

protected:
    camerapreset_t* rowRecord(int row) const override;
    QVariant cellText(camerapreset_t* record, int column) const override;

private:
    // The registry position of a row.
    size_t position(int row) const;

    presetsclient_t m_client;
    camerapreset_t* m_leaving; // removed from the rows, maybe still in the registry
    i32 m_leaving_row;
};

void cpm_preset_added(void* user, camerapreset_t* preset);
void cpm_preset_updated(void* user, camerapreset_t* preset);
void cpm_preset_removed(void* user, camerapreset_t* preset);
} // namespace orvo
