// The add-preset dialog: orvo::AddPresetDialog makes a camera preset, or
// replaces one, from the present values of the camera selected in the
// application-wide Actions: one row per preset setting (a check box that
// includes it, a list of the camera's values) and the preset's name. It is
// made once, hidden, by the camera-presets panel and filled afresh each time
// it runs; the rows' check marks carry over from one run to the next.
// Interface thread only.
#pragma once

#include "app/app_dialog.h"
#include "app/app_presets.h"
#include "orvo/grid/grid_enums.h"

class QCheckBox;
class QComboBox;
class Ui_AddPresetDialog;

namespace orvo
{
struct gridcamera_t;

class AddPresetDialog : public Dialog
{
    Q_OBJECT

public:
    explicit AddPresetDialog(QWidget* parent);
    ~AddPresetDialog() override;

    // Fills the rows from the application's selected camera and runs the
    // dialog modally; returns at once, showing nothing, without a camera.
    void promptForPreset();
    // The rows filled from a camera (promptForPreset's first half).
    void fillFrom(const gridcamera_t* camera);

    Ui_AddPresetDialog* form() const { return m_ui; }
    QCheckBox* settingBox(int setting) const;
    QComboBox* settingList(int setting) const;

public slots:
    // Stores the ticked settings' values under the name (unticked ones are
    // cleared), creating the preset when the name is new.
    void accept() override;
    // An empty name cannot be added; an existing one only once "Replace
    // existing preset?" is ticked.
    void validateName(const QString& name);

private:
    Ui_AddPresetDialog* m_ui;
    QComboBox* m_lists[CAMERAPRESET_NUM_VALUES];  // in preset order, children of the settings group
    QCheckBox* m_boxes[CAMERAPRESET_NUM_VALUES];
};

// The preset settings in preset order (0 aperture to 10 mirror lock-up):
// the grid property each is taken from, and its name as the dialog and the
// panel show it ("Aperture", "Shutter Speed", ...). GRIDPROPERTY_NONE and
// null outside the eleven.
gridproperty_type_t addpreset_property(int setting);
const char* addpreset_setting_name(int setting);
} // namespace orvo
