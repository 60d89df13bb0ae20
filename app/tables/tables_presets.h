// The camera-presets panel (the content of the "Camera Presets" dock):
// orvo::PresetControls lists every camera preset by name, shows the values
// of the current one, and adds (through the add-preset dialog), deletes and
// applies presets. Applying goes through the application-wide Actions, so
// the cameras of the camera-controls panel's selection receive the values,
// in preset order. The panel has a presets model of its own. Interface
// thread only.
#pragma once

#include "app/app_presets.h"

#include <QModelIndex>
#include <QWidget>

class QLabel;
class QMenu;
class QSortFilterProxyModel;
class Ui_PresetControls;

namespace orvo
{
class AddPresetDialog;
class CameraPresetsModel;

class PresetControls : public QWidget
{
    Q_OBJECT

public:
    explicit PresetControls(QWidget* parent);
    ~PresetControls() override;

    // The list's current preset, or null.
    camerapreset_t* currentPreset() const;

    Ui_PresetControls* form() const { return m_ui; }
    AddPresetDialog* dialog() const { return m_dialog; }
    QMenu* manageMenu() const { return m_menu; }
    // The name and value labels of a setting (preset order), or null.
    QLabel* nameLabel(int setting) const;
    QLabel* valueLabel(int setting) const;

public slots:
    void showAddPresetDialog();
    void applyCameraPreset();
    void deleteCameraPreset();
    // A choice in the list, also of the preset already shown: applied at once.
    void activateCameraPreset(int index);
    // The labels show the values of the preset at that item, or nothing.
    void updateCameraPreset(int index);
    // A preset that has just appeared (in any view) becomes the current one.
    void updateCameraPresetRow(const QModelIndex& parent, int first, int last);

private:
    camerapreset_t* presetAt(int index) const;

    Ui_PresetControls* m_ui;
    AddPresetDialog* m_dialog;      // a Qt child
    CameraPresetsModel* m_model;    // a Qt child
    QSortFilterProxyModel* m_proxy; // by name; the list's model
    QMenu* m_menu;                  // a Qt child
    QLabel* m_names[CAMERAPRESET_NUM_VALUES];
    QLabel* m_values[CAMERAPRESET_NUM_VALUES];
};
} // namespace orvo
