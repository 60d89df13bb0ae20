// The camera-presets panel: the list of presets, the current preset's
// values and the add, delete and apply commands.
#include "app/tables/tables_presets.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models_presets.h"
#include "app/app_outsidetext.h"
#include "app/tables/tables_addpreset.h"
#include "ui_tables_presets.h"

#include <QLabel>
#include <QMenu>
#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
// Null when there is no product instance, and then no preset is applied.
Actions* application_actions()
{
    Lumivane* product = Lumivane::instance();
    return product ? product->actions : nullptr;
}
} // namespace

PresetControls::PresetControls(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_dialog(nullptr), m_model(nullptr), m_proxy(nullptr), m_menu(nullptr),
      m_names{}, m_values{}
{
    m_ui = new Ui_PresetControls;
    m_ui->setupUi(this);
    // Row i of the grid holds value i's name on the left and its value on the right.
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
    {
        m_names[i] = new QLabel(tr(addpreset_setting_name(i)) + QLatin1Char(':'), this);
        m_names[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Preset values are camera texts: shown as outside texts.
        m_values[i] = new QLabel(this);
        // Starts blank until updateCameraPreset fills it.
        outsidetext_set_label(m_values[i], QString());
        m_ui->groupPresets->addWidget(m_names[i], i, 0);
        m_ui->groupPresets->addWidget(m_values[i], i, 1);
    }
    // The value column takes any spare width.
    m_ui->groupPresets->setColumnStretch(1, 1);

    // Sorted by name, by character code: capitals before small letters.
    m_model = new CameraPresetsModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // With dynamic sorting, presets added or renamed in the model move to their sorted place.
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSortCaseSensitivity(Qt::CaseSensitive);
    m_proxy->sort(0, Qt::AscendingOrder);
    m_ui->comboCameraPreset->setModel(m_proxy);
    m_ui->comboCameraPreset->setModelColumn(0);
    // The model shows the names as outside texts; a long one does not widen the dock.
    outsidetext_fit_combo(m_ui->comboCameraPreset);

    QAction* add = new QAction(tr("Add new preset"), this);
    QAction* remove = new QAction(tr("Delete current preset"), this);
    QAction* apply = new QAction(tr("Apply current preset"), this);
    m_menu = new QMenu(this);
    m_menu->addAction(add);
    m_menu->addAction(remove);
    m_menu->addAction(apply);
    m_ui->buttonManageCameraPresets->setMenu(m_menu);
    connect(apply, &QAction::triggered, this, &PresetControls::applyCameraPreset);
    connect(remove, &QAction::triggered, this, &PresetControls::deleteCameraPreset);

    m_dialog = new AddPresetDialog(this);
    connect(add, &QAction::triggered, this, &PresetControls::showAddPresetDialog);

    // activated fires only when the user chooses an item. currentIndexChanged fires on any change,
    // so the labels follow even changes made in code.
    connect(m_ui->comboCameraPreset, qOverload<int>(&QComboBox::activated), this,
            &PresetControls::activateCameraPreset);
    connect(m_ui->comboCameraPreset, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PresetControls::updateCameraPreset);
    // A new preset becomes current as soon as it is inserted.
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &PresetControls::updateCameraPresetRow);
    // Fills the labels for whatever item is current at start, or blanks them if none is.
    updateCameraPreset(m_ui->comboCameraPreset->currentIndex());
}

PresetControls::~PresetControls()
{
    delete m_ui;
}

QLabel* PresetControls::nameLabel(int setting) const
{
    // Out-of-range settings return null instead of indexing past the arrays.
    return setting >= 0 && setting < CAMERAPRESET_NUM_VALUES ? m_names[setting] : nullptr;
}

QLabel* PresetControls::valueLabel(int setting) const
{
    return setting >= 0 && setting < CAMERAPRESET_NUM_VALUES ? m_values[setting] : nullptr;
}

camerapreset_t* PresetControls::presetAt(int index) const
{
    if (index < 0)
        return nullptr;
    // The index is a row of the proxy. The preset pointer is read from that row's Qt::UserRole
    // data, and is null when the row holds no such value.
    return m_ui->comboCameraPreset->itemData(index, Qt::UserRole).value<camerapreset_t*>();
}

camerapreset_t* PresetControls::currentPreset() const
{
    return presetAt(m_ui->comboCameraPreset->currentIndex());
}

void PresetControls::showAddPresetDialog()
{
    m_dialog->promptForPreset();
    // Reads the labels again for the current item once promptForPreset returns.
    updateCameraPreset(m_ui->comboCameraPreset->currentIndex());
}

void PresetControls::applyCameraPreset()
{
    camerapreset_t* preset = currentPreset();
    Actions* actions = application_actions();
    if (preset && actions)
        presets_activate(preset, *actions);
}

void PresetControls::deleteCameraPreset()
{
    // Does nothing when no preset is current.
    if (camerapreset_t* preset = currentPreset())
        presets_remove(preset);
}

void PresetControls::activateCameraPreset(int index)
{
    camerapreset_t* preset = presetAt(index);
    Actions* actions = application_actions();
    // Choosing a preset applies it. A row without a preset blanks the labels instead. A preset
    // without actions does nothing.
    if (preset && actions)
        presets_activate(preset, *actions);
    else if (!preset)
        updateCameraPreset(index);
}

void PresetControls::updateCameraPreset(int index)
{
    const camerapreset_t* preset = presetAt(index);
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
    {
        // camerapreset_values[i].member is a pointer to a member that picks the preset's i-th
        // string buffer.
        const stringbuffer_t* value = preset ? &(preset->*camerapreset_values[i].member) : nullptr;
        // An empty value counts as unset: its name label is greyed out and its value label left
        // blank.
        const bool set = value && value->length > 0;
        m_names[i]->setEnabled(set);
        outsidetext_set_label(m_values[i], set ? models_text(*value) : QString());
    }
}

void PresetControls::updateCameraPresetRow(const QModelIndex&, int first, int)
{
    // The first inserted proxy row becomes current; currentIndexChanged then refreshes the labels.
    // For example, a preset sorted into row 2 selects row 2.
    m_ui->comboCameraPreset->setCurrentIndex(first);
}
} // namespace orvo
