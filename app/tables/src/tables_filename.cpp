// The filename-options panel: texts and output presets from the options,
// numbers to and from the grid, and the batch warning.
#include "app/tables/tables_filename.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/grid/grid_operations.h"
#include "tables_view.h"
#include "ui_tables_filename.h"

#include <QSignalBlocker>

namespace orvo
{
namespace
{
// Shows the option's text in the field when they differ. The field's
// textChanged then finds the text equal to the option and stores nothing.
void show_text(QLineEdit* field, const stringbuffer_t& option)
{
    const QString text = models_text(option);
    if (field->text() != text)
        field->setText(text);
}

// Shows the number without the box telling anyone: a number that came from
// the cameras must not go back to them. A value outside the box's range is
// clamped for the eye only.
void show_number(QSpinBox* box, i32 value)
{
    if (box->value() == value)
        return;
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

// Stores a changed naming text and commits it, resetting the numbers first
// when the options ask for it.
void update_naming_text(stringbuffer_t appoptions_t::*member, const QString& text)
{
    appoptions_t* options = tables_options();
    if (!options || text == models_text(options->*member))
        return;
    stringbuffer_set(options->*member, text);
    if (options->reset_sequence_num_on_edit)
        grid_set_sequence_num(1);
    if (options->reset_batch_num_on_edit)
        grid_set_batch_num(1);
    options_commit();
}
} // namespace

FilenameOptions::FilenameOptions(QWidget* parent) : QWidget(parent), m_ui(nullptr), m_shown{0, 0}, m_client()
{
    resources_register();
    m_ui = new Ui_FilenameOptions;
    m_ui->setupUi(this);
    // A number reaches the grid when it is finished (stepped, Return, or
    // the box left), not at every digit typed.
    m_ui->spinSequenceNum->setKeyboardTracking(false);
    m_ui->spinBatchNum->setKeyboardTracking(false);
    m_ui->warningBatchNum->hide();

    Lumivane* product = Lumivane::instance();
    if (Application* application = Application::instance())
        connect(application, &Application::optionsChanged, this, &FilenameOptions::populateOptions);
    if (product && product->logic)
        connect(product->logic, &Logic::numberingChanged, this, &FilenameOptions::populateNumbering);
    // The presets' names are shown as outside texts; a long one does not
    // widen the dock.
    outsidetext_fit_combo(m_ui->comboOptionsPreset);
    connect(m_ui->comboOptionsPreset, qOverload<int>(&QComboBox::activated), this,
            &FilenameOptions::activateOptionsPreset);
    connect(m_ui->textUniqueTag, &QLineEdit::textChanged, this, &FilenameOptions::updateUniqueTag);
    connect(m_ui->textBarcode, &QLineEdit::textChanged, this, &FilenameOptions::updateBarcode);
    connect(m_ui->spinSequenceNum, qOverload<int>(&QSpinBox::valueChanged), this, &FilenameOptions::updateSequenceNum);
    connect(m_ui->spinBatchNum, qOverload<int>(&QSpinBox::valueChanged), this, &FilenameOptions::updateBatchNum);
    if (product && product->actions)
        connect(m_ui->buttonResyncBatchNum, &QPushButton::clicked, product->actions, &Actions::syncBatchNumber);

    gridclient_initialise(m_client, this);
    m_client.warnings_updated = pc_warnings_updated;

    populateOptions();
    populateNumbering();
    warningsUpdated(grid_get_warnings());
}

FilenameOptions::~FilenameOptions()
{
    // The grid must never call into a panel that is going.
    gridclient_release(m_client);
    delete m_ui;
}

void FilenameOptions::populateOptions()
{
    const appoptions_t* options = tables_options();
    if (!options || version_equal(options->change, m_shown))
        return;
    m_shown = options->change;
    show_text(m_ui->textUniqueTag, options->unique_tag);
    show_text(m_ui->textBarcode, options->barcode);

    QComboBox* combo = m_ui->comboOptionsPreset;
    combo->clear();
    // One preset or none: nothing to choose between.
    if (options->presets.count < 2)
    {
        combo->setEnabled(false);
        return;
    }
    combo->setEnabled(true);
    for (u64 i = 0; i < options->presets.count; ++i)
        outsidetext_add_item(combo, options->presets.data[i].name);
    const i64 index = options->preset_index;
    combo->setCurrentIndex(index >= 0 && static_cast<u64>(index) < options->presets.count ? static_cast<int>(index)
                                                                                          : -1);
}

void FilenameOptions::populateNumbering()
{
    if (const appoptions_t* options = tables_options())
    {
        show_number(m_ui->spinSequenceNum, options->sequence_num);
        show_number(m_ui->spinBatchNum, options->batch_num);
    }
}

void FilenameOptions::activateOptionsPreset(int index)
{
    if (index >= 0)
        options_activate_preset(static_cast<size_t>(index));
}

void FilenameOptions::updateUniqueTag(const QString& text)
{
    update_naming_text(&appoptions_t::unique_tag, text);
}

void FilenameOptions::updateBarcode(const QString& text)
{
    update_naming_text(&appoptions_t::barcode, text);
}

void FilenameOptions::updateSequenceNum(int value)
{
    grid_set_sequence_num(value);
}

void FilenameOptions::updateBatchNum(int value)
{
    grid_set_batch_num(value);
}

void FilenameOptions::warningsUpdated(const gridwarnings_t* warnings)
{
    const bool mismatch = warnings && warnings->batch_mismatch;
    // The widgets' own states are compared, not what their parents make of
    // them: isVisible is false while the dock is closed, so a warning
    // cleared then would stay shown and appear when the dock opens.
    if (m_ui->warningBatchNum->isHidden() == mismatch)
        m_ui->warningBatchNum->setVisible(mismatch);
    if (m_ui->buttonResyncBatchNum->testAttribute(Qt::WA_ForceDisabled) == mismatch)
        m_ui->buttonResyncBatchNum->setEnabled(mismatch);
}

void pc_warnings_updated(void* user, gridwarnings_t* warnings, gridclient_t*)
{
    static_cast<FilenameOptions*>(user)->warningsUpdated(warnings);
}
} // namespace orvo
