// The add-preset dialog: rows filled from a camera, the name's checks, and
// the preset stored on acceptance.
#include "app/tables/tables_addpreset.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/grid/grid_camera.h"
#include "ui_tables_addpreset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>

namespace orvo
{
namespace
{
// One preset row: its label, the camera property that fills it, and whether its box starts ticked.
struct preset_setting_t
{
    const char* name;
    gridproperty_type_t property;
    bool ticked; // at first
};

// Preset order; the program mode has no place in a preset.
const preset_setting_t SETTINGS[CAMERAPRESET_NUM_VALUES] = {
    {"Aperture", GRIDPROPERTY_APERTURE, true},
    {"Shutter Speed", GRIDPROPERTY_SHUTTERSPEED, true},
    {"ISO", GRIDPROPERTY_ISO, false},
    {"Exposure +/-", GRIDPROPERTY_EXPOSURE, false},
    {"Quality", GRIDPROPERTY_QUALITY, false},
    {"Metering Mode", GRIDPROPERTY_METERINGMODE, false},
    {"White Balance", GRIDPROPERTY_WHITEBALANCE, false},
    {"Focus Mode", GRIDPROPERTY_FOCUSMODE, false},
    {"Drive Mode", GRIDPROPERTY_DRIVEMODE, false},
    {"Storage", GRIDPROPERTY_STORAGE, false},
    {"Mirror Lockup", GRIDPROPERTY_MIRRORLOCKUP, false},
};

// Valid rows are 0 to CAMERAPRESET_NUM_VALUES-1; the accessors return null or GRIDPROPERTY_NONE
// outside that range.
bool is_setting(int setting)
{
    return setting >= 0 && setting < CAMERAPRESET_NUM_VALUES;
}

// A view into the byte array with no copy, so the array must outlive the call that uses it; both
// callers keep it local.
string_t utf8_view(const QByteArray& utf8)
{
    return string_make(utf8.constData(), static_cast<u64>(utf8.size()));
}
} // namespace

gridproperty_type_t addpreset_property(int setting)
{
    return is_setting(setting) ? SETTINGS[setting].property : GRIDPROPERTY_NONE;
}

const char* addpreset_setting_name(int setting)
{
    return is_setting(setting) ? SETTINGS[setting].name : nullptr;
}

// Builds one checkbox and combo pair per setting in a grid, with each box enabling or disabling
// its own list.
AddPresetDialog::AddPresetDialog(QWidget* parent)
    : Dialog(parent, "Add New Camera Preset"), m_ui(nullptr), m_lists{}, m_boxes{}
{
    resources_register();
    m_ui = new Ui_AddPresetDialog;
    m_ui->setupUi(this);

    QGridLayout* grid = new QGridLayout;
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
    {
        QComboBox* list = new QComboBox;
        list->setEditable(false);
        list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        // A camera's long value does not widen the dialog.
        outsidetext_fit_combo(list);
        QCheckBox* box = new QCheckBox(tr(SETTINGS[i].name));
        box->setChecked(false);
        grid->addWidget(box, i, 0);
        grid->addWidget(list, i, 1);
        connect(box, &QCheckBox::toggled, list, &QComboBox::setEnabled);
        m_lists[i] = list;
        m_boxes[i] = box;
    }
    m_ui->groupSettings->setLayout(grid);
    // Boxes are ticked only after the toggled connection exists, so each initially ticked row
    // enables its list; fillFrom later sets every list from its box.
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
        if (SETTINGS[i].ticked)
            m_boxes[i]->setChecked(true);
    // Stays hidden until the typed name matches an existing preset.
    m_ui->checkReplace->hide();

    connect(m_ui->textName, &QLineEdit::textChanged, this, &AddPresetDialog::validateName);
    // Ticking Replace is the only thing that enables Add while the name is already in use.
    connect(m_ui->checkReplace, &QCheckBox::toggled, m_ui->buttonAddPreset, &QPushButton::setEnabled);
    connect(m_ui->buttonAddPreset, &QPushButton::clicked, this, &AddPresetDialog::accept);
    connect(m_ui->buttonCancel, &QPushButton::clicked, this, &AddPresetDialog::reject);
}

AddPresetDialog::~AddPresetDialog()
{
    delete m_ui;
}

QCheckBox* AddPresetDialog::settingBox(int setting) const
{
    return is_setting(setting) ? m_boxes[setting] : nullptr;
}

QComboBox* AddPresetDialog::settingList(int setting) const
{
    return is_setting(setting) ? m_lists[setting] : nullptr;
}

// Shows nothing when there is no product, actions object or camera.
void AddPresetDialog::promptForPreset()
{
    Lumivane* product = Lumivane::instance();
    gridcamera_t* camera = product && product->actions ? product->actions->camera() : nullptr;
    if (!camera)
        return;
    m_ui->textName->clear();
    m_ui->textName->setFocus();
    fillFrom(camera);
    // Called directly because clearing an empty name may emit no textChanged, and the button state
    // must still be set.
    validateName(m_ui->textName->text());
    exec();
}

void AddPresetDialog::fillFrom(const gridcamera_t* camera)
{
    for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
    {
        QComboBox* list = m_lists[i];
        QCheckBox* box = m_boxes[i];
        list->clear();
        // The property type picks the camera's entry for this row.
        const gridproperty_t& property = camera->properties.properties[SETTINGS[i].property];
        const vector_t<string_t>& names = property.range.strings;
        if (names.count == 0)
        {
            // The camera does not offer the setting.
            box->setEnabled(false);
            list->setEnabled(false);
            continue;
        }
        box->setEnabled(true);
        // The list follows its box, so ticks the user set on an earlier open are kept.
        list->setEnabled(box->isChecked());
        // The camera's texts, shown as outside texts; the preset takes
        // each entry's whole text.
        for (u64 n = 0; n < names.count; ++n)
            outsidetext_add_item(list, names.data[n]);
        // Selects the entry matching the camera's current value; with no match the list keeps its
        // first entry.
        const int current = outsidetext_find_item(list, models_text(property.value));
        if (current >= 0)
            list->setCurrentIndex(current);
    }
}

// Three states: an empty name disables Add; an existing name shows Replace unticked and keeps Add
// off until it is ticked; a new name enables Add.
void AddPresetDialog::validateName(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    if (name.isEmpty())
    {
        m_ui->buttonAddPreset->setEnabled(false);
        m_ui->checkReplace->hide();
    }
    else if (presets_exists(utf8_view(utf8)))
    {
        // Replacing a preset takes a second, deliberate tick.
        m_ui->checkReplace->setChecked(false);
        m_ui->buttonAddPreset->setEnabled(false);
        m_ui->checkReplace->show();
    }
    else
    {
        // Ticked while hidden so its state agrees with the enabled Add button.
        m_ui->checkReplace->setChecked(true);
        m_ui->buttonAddPreset->setEnabled(true);
        m_ui->checkReplace->hide();
    }
}

void AddPresetDialog::accept()
{
    const QByteArray name = m_ui->textName->text().toUtf8();
    // Values are written only when presets_find returns a preset; otherwise the dialog is still
    // accepted with nothing stored here.
    if (camerapreset_t* preset = presets_find(utf8_view(name)))
    {
        // Every value is written: an unticked row clears what a replaced
        // preset held there.
        for (int i = 0; i < CAMERAPRESET_NUM_VALUES; ++i)
        {
            // Row i writes the field named by camerapreset_values[i], so SETTINGS has to keep the
            // same order.
            stringbuffer_t& value = preset->*camerapreset_values[i].member;
            if (m_boxes[i]->isChecked())
                stringbuffer_set(value, outsidetext_item(m_lists[i], m_lists[i]->currentIndex()));
            else
                stringbuffer_clear(value);
        }
    }
    // Closes the dialog with the Accepted result.
    Dialog::accept();
}
} // namespace orvo
