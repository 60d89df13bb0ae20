// The options dialog's behaviour: one table of editors and the options they
// show, walked by populate and Apply; the preview and validation status that
// follow the editors; the browse, reset, style-sheet and output-preset
// commands.
#include "app/mainwindow/mainwindow_options.h"

#include "app/app_actions.h"
#include "app/app_dialog_seams.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/app_style.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename_qt.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_endpoint.h"
#include "orvo/grid/grid_network.h"
#include "ui_mainwindow_options.h"

#include <cstring>
// The camera layer has a member named "slots", which Qt defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_naming.h"
#pragma pop_macro("slots")

namespace orvo
{
namespace
{
// Texts of this dialog that go through its translation context, the form's.
QString translated(const char* text)
{
    return QCoreApplication::translate("OptionsDialog", text);
}

QString qstring_of(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

appoptions_t* app_options()
{
    Application* application = Application::instance();
    return application && application->options.setup ? &application->options : nullptr;
}

// --- the editors and the options they show ---------------------------------------------------

struct text_editor_t
{
    QLineEdit* Ui_OptionsDialog::*edit;
    stringbuffer_t appoptions_t::*option;
};

const text_editor_t TEXT_EDITORS[] = {
    {&Ui_OptionsDialog::text_filenameExpression, &appoptions_t::filename_expression},
    {&Ui_OptionsDialog::text_filenameValidation, &appoptions_t::filename_validation},
    {&Ui_OptionsDialog::text_applicationName, &appoptions_t::application_name},
    {&Ui_OptionsDialog::text_barcodeCameraFilter, &appoptions_t::barcode_camera_filter},
    {&Ui_OptionsDialog::text_customEditor, &appoptions_t::custom_editor},
    {&Ui_OptionsDialog::text_networkMulticastGroup, &appoptions_t::network_multicast_group},
    {&Ui_OptionsDialog::text_productName, &appoptions_t::product_name},
    {&Ui_OptionsDialog::text_apiServerEndpoint, &appoptions_t::api_server_endpoint},
    {&Ui_OptionsDialog::text_apiPublisherEndpoint, &appoptions_t::api_publisher_endpoint},
};

struct folder_editor_t
{
    QLineEdit* Ui_OptionsDialog::*edit;
    dirname_t appoptions_t::*option;
};

// The download folder is judged and stored as every road does it
// (apply); both are shown as held.
const folder_editor_t FOLDER_EDITORS[] = {
    {&Ui_OptionsDialog::text_photoPath, &appoptions_t::photo_path},
    {&Ui_OptionsDialog::text_liveviewPath, &appoptions_t::liveview_path},
};

// A combo box of fixed entries whose chosen text is the option.
struct combo_editor_t
{
    QComboBox* Ui_OptionsDialog::*combo;
    stringbuffer_t appoptions_t::*option;
};

const combo_editor_t COMBO_EDITORS[] = {
    {&Ui_OptionsDialog::combo_defaultStorage, &appoptions_t::default_storage},
    {&Ui_OptionsDialog::combo_defaultFocusMode, &appoptions_t::default_focus_mode},
    {&Ui_OptionsDialog::combo_defaultDisplayMode, &appoptions_t::default_display_mode},
    {&Ui_OptionsDialog::combo_networkDiscoveryMode, &appoptions_t::network_discovery_mode},
};

struct spin_editor_t
{
    QSpinBox* Ui_OptionsDialog::*spin;
    i32 appoptions_t::*option;
};

const spin_editor_t SPIN_EDITORS[] = {
    {&Ui_OptionsDialog::spin_liveviewDataLimit, &appoptions_t::liveview_data_limit},
    {&Ui_OptionsDialog::spin_networkPort, &appoptions_t::network_port},
    {&Ui_OptionsDialog::spin_networkMaxTransfers, &appoptions_t::network_max_transfers},
};

struct check_editor_t
{
    QCheckBox* Ui_OptionsDialog::*check;
    bool appoptions_t::*option;
};

const check_editor_t CHECK_EDITORS[] = {
    {&Ui_OptionsDialog::check_generateFilename, &appoptions_t::generate_filename},
    {&Ui_OptionsDialog::check_wakeScreenSaver, &appoptions_t::wake_screen_saver},
    {&Ui_OptionsDialog::check_showMismatchWarning, &appoptions_t::show_mismatch_warning},
    {&Ui_OptionsDialog::check_showCameraLostPopup, &appoptions_t::show_camera_lost_popup},
    {&Ui_OptionsDialog::check_drawProfile, &appoptions_t::draw_profile},
    {&Ui_OptionsDialog::check_drawDiagnostics, &appoptions_t::draw_diagnostics},
    {&Ui_OptionsDialog::check_autoLoadScript, &appoptions_t::auto_load_script},
    {&Ui_OptionsDialog::check_autoConnect, &appoptions_t::auto_connect},
    {&Ui_OptionsDialog::check_autoSynchroniseTime, &appoptions_t::auto_synchronise_time},
    {&Ui_OptionsDialog::check_autoScanBarcode, &appoptions_t::auto_scan_barcode},
    {&Ui_OptionsDialog::check_filterBarcodeScanning, &appoptions_t::filter_barcode_scanning},
    {&Ui_OptionsDialog::check_resetSequenceNum, &appoptions_t::reset_sequence_num},
    {&Ui_OptionsDialog::check_resetSequenceNumOnEdit, &appoptions_t::reset_sequence_num_on_edit},
    {&Ui_OptionsDialog::check_resetBatchNum, &appoptions_t::reset_batch_num},
    {&Ui_OptionsDialog::check_resetBatchNumOnEdit, &appoptions_t::reset_batch_num_on_edit},
    {&Ui_OptionsDialog::check_scanSequenceNum, &appoptions_t::scan_sequence_num},
    {&Ui_OptionsDialog::check_scanBatchNum, &appoptions_t::scan_batch_num},
    {&Ui_OptionsDialog::check_enableNetwork, &appoptions_t::enable_network},
    {&Ui_OptionsDialog::check_enableAPI, &appoptions_t::enable_api},
};

// The combo's entry for a stored text. Texts are matched without regard to
// letter case: an older options file may hold "disk" for "Disk", and the
// cameras read the option that way too.
int combo_find(const QComboBox* combo, const string_t& text)
{
    return combo->findText(qstring_of(text), Qt::MatchFixedString);
}

// What Apply writes for a combo box. Without a current entry (an option no
// entry names) the option is left as it was, rather than erased; and an
// entry that names what the option already says keeps the option's text.
void combo_apply(const QComboBox* combo, stringbuffer_t& option)
{
    if (combo->currentIndex() < 0)
        return;
    const QString chosen = combo->currentText();
    if (chosen.compare(qstring_of(option), Qt::CaseInsensitive) == 0)
        return;
    stringbuffer_set(option, chosen);
}

// A preset's name in the list: shown as an outside text, kept whole as the
// item's Qt::UserRole for a rename.
void set_preset_item(QListWidgetItem* item, const QString& name)
{
    item->setText(outsidetext_line(name));
    item->setData(Qt::UserRole, name);
}

void add_preset_item(QListWidget* list, const QString& name)
{
    QListWidgetItem* item = new QListWidgetItem(list);
    set_preset_item(item, name);
}

void combo_fill(QComboBox* combo, const QStringList& entries)
{
    combo->clear();
    combo->addItems(entries);
    combo->setCurrentIndex(0);
}

// The preview's stand-ins for what only a real photo has.
const char* const PREVIEW_CAMERA_NAME = "Nikon D7000";
const char* const PREVIEW_CAMERA_SERIAL = "00123400";
const char* const PREVIEW_UNIQUE_TAG = "unique";
const char* const PREVIEW_BARCODE = "barcode";
const char* const PREVIEW_PHOTO_NAME = "DSC_0001.JPG";
// The sample photo's type, as its name has it: photos are saved with their
// camera's extension, which cameras write in capitals.
const char* const PREVIEW_EXTENSION = ".JPG";

// The option's text, or the sample when the option is empty.
string_t or_sample(const string_t& text, const char* sample)
{
    return text.length > 0 ? text : string_make(sample);
}

// Runs a chooser's answer into a field: a cancelled chooser (empty answer)
// leaves the field as it was.
void take_answer(QLineEdit* field, const QString& answer)
{
    if (!answer.isEmpty())
        field->setText(answer);
}

// An editor's text the options cannot take: the page and field to show, the
// option's key for the log, the field's label and why.
struct refusal_t
{
    QWidget* page;
    QWidget* field;
    const char* key;
    QString label;
    QString text;
    QString why;
};

// The one log line of a field the options did not take.
// A folder's line names the folder that stays in use.
void log_refused(const char* key, const QString& text, const QString& why)
{
    const appoptions_t* options = app_options();
    const dirname_t* in_use = !options                                 ? nullptr
                              : std::strcmp(key, "photoPath") == 0    ? &options->photo_path
                              : std::strcmp(key, "liveviewPath") == 0 ? &options->liveview_path
                                                                      : nullptr;
    if (in_use)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Options not applied, %s refused: %s - %s; in use: %s", key,
                   text.toUtf8().constData(), why.toUtf8().constData(),
                   in_use->path.length ? in_use->path.str : "none");
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Options not applied, %s refused: %s - %s", key,
                   text.toUtf8().constData(), why.toUtf8().constData());
}

bool refused(refusal_t& refusal, bool ok, const stringbuffer_t& why)
{
    if (!ok)
        refusal.why = QString::fromUtf8(why.str, static_cast<int>(why.length));
    return !ok;
}

// The node name under the naming rule that every rename of a node keeps
// (core_name.h): it is this computer's name in the grid.
bool node_name_refused(const Ui_OptionsDialog& ui, refusal_t& refusal)
{
    const QByteArray text = ui.text_applicationName->text().toUtf8();
    const namefault_t fault = name_check(string_make(text.constData(), static_cast<u64>(text.size())));
    if (fault == NAMEFAULT_NONE)
        return false;
    refusal = refusal_t{ui.tabNamePolicy, ui.text_applicationName, "applicationName", ui.groupBox_8->title(),
                        ui.text_applicationName->text(),
                        QStringLiteral("the name %1").arg(QString::fromUtf8(namefault_to_str(fault)))};
    return true;
}

// The live-view folder field as the options take it (dir_take_absolute):
// trimmed, "~/" the home folder, absolute, without a control character,
// otherwise as written; and files can be saved there now (a file that stands in its
// place, a read-only disk and a folder this user may not write are found by
// trying): frames have no fallback folder. Blanks are no folder (true,
// folder empty). False with why; the folder is set only when true.
bool take_folder(const QString& text, QString& folder, stringbuffer_t& why)
{
    stringbuffer_t typed;
    stringbuffer_t taken;
    stringbuffer_t cause;
    dirname_t normal;
    stringbuffer_initialise(typed);
    stringbuffer_initialise(taken);
    stringbuffer_initialise(cause);
    dirname_initialise(normal);
    stringbuffer_set(typed, text);
    bool ok = dir_take_absolute(taken, typed, why);
    // Blanks are no folder: there is nothing to try.
    const bool given = ok && taken.length > 0;
    if (given && !dirname_set(normal, taken))
    {
        stringbuffer_set(why, "it is not a path this computer can use");
        ok = false;
    }
    if (given && ok && dir_explain_not_folder(normal.path, why))
        ok = false;
    else if (given && ok && !dir_check_writable(normal.path, cause))
    {
        stringbuffer_format(why, "it could not be written (%s)", cause.str);
        ok = false;
    }
    // Written as taken, as the options file keeps it: its normal form
    // (links resolved) is only where the tries are made.
    if (ok)
        folder = qstring_of(taken);
    dirname_release(normal);
    stringbuffer_release(cause);
    stringbuffer_release(taken);
    stringbuffer_release(typed);
    return ok;
}

// The download folder field as every road judges it (dir_judge_download):
// the folder as taken, or false with why. A folder that cannot be written
// now is taken, as on every other road: its photos go to the fallback folder
// until it can (apply says so).
bool judge_photo_path(const QString& text, QString& folder, stringbuffer_t& why)
{
    stringbuffer_t typed;
    stringbuffer_t taken;
    stringbuffer_initialise(typed);
    stringbuffer_initialise(taken);
    stringbuffer_set(typed, text);
    const bool ok = dir_judge_download(taken, typed, why);
    if (ok)
        folder = qstring_of(taken);
    stringbuffer_release(taken);
    stringbuffer_release(typed);
    return ok;
}

// The first editor whose text the options cannot take: a download folder
// the judge refuses or a live-view folder files cannot be saved in (each
// path as taken comes back in folder and liveview), a validation expression
// the cameras would refuse, and, while their group is switched on, an API
// endpoint or a node port that cannot be bound as written.
bool find_refusal(const Ui_OptionsDialog& ui, refusal_t& refusal, QString& folder, QString& liveview)
{
    stringbuffer_t text;
    stringbuffer_t why;
    stringbuffer_initialise(text);
    stringbuffer_initialise(why);
    refusal = refusal_t{ui.tabPhotoDownload, ui.text_photoPath, "photoPath", ui.groupBox->title(),
                        ui.text_photoPath->text(), QString()};
    bool found = refused(refusal, judge_photo_path(ui.text_photoPath->text(), folder, why), why);
    if (!found)
    {
        refusal = refusal_t{ui.tabPhotoDownload, ui.text_liveviewPath, "liveviewPath", ui.groupBox_3->title(),
                            ui.text_liveviewPath->text(), QString()};
        found = refused(refusal, take_folder(ui.text_liveviewPath->text(), liveview, why), why);
    }
    auto line = [&](QWidget* page, QLineEdit* edit, QLabel* label, const char* key, bool endpoint) {
        if (found)
            return;
        stringbuffer_set(text, edit->text());
        const bool ok = endpoint ? gridendpoint_check(text, why) : photo_validation_explain(text, why);
        refusal = refusal_t{page, edit, key, label->text(), edit->text(), QString()};
        found = refused(refusal, ok, why);
    };
    // A refused text the options keep as read from the file goes back as
    // it is (validation stays off): only a text typed here is refused.
    const appoptions_t* options = app_options();
    if (!options || ui.text_filenameValidation->text() != qstring_of(options->filename_validation))
        line(ui.tabFilenameValidation, ui.text_filenameValidation, ui.label_32, "filenameValidation", false);
    if (ui.check_enableAPI->isChecked())
    {
        line(ui.tabNetworkAPI, ui.text_apiServerEndpoint, ui.label_53, "apiServerEndpoint", true);
        line(ui.tabNetworkAPI, ui.text_apiPublisherEndpoint, ui.label_52, "apiPublisherEndpoint", true);
    }
    if (!found && ui.check_enableNetwork->isChecked())
    {
        refusal = refusal_t{ui.tabNetworkAPI, ui.spin_networkPort, "networkPort", ui.label_40->text(),
                            QString::number(ui.spin_networkPort->value()), QString()};
        found = refused(refusal, gridendpoint_check_port(ui.spin_networkPort->value(), why), why);
    }
    stringbuffer_release(why);
    stringbuffer_release(text);
    return found;
}

// A text of the options as bytes the dialog keeps, and back.
QByteArray bytes_of(const string_t& text)
{
    return QByteArray(text.str, static_cast<int>(text.length));
}

string_t view_of(const QByteArray& bytes)
{
    return string_make(bytes.constData(), static_cast<u64>(bytes.size()));
}
} // namespace

OptionsDialog::OptionsDialog(QWidget* parent) : Dialog(parent, "Lumivane 3 Options"), ui(new Ui_OptionsDialog())
{
    qRegisterMetaType<network_discovery_t>("orvo::network_discovery_t");
    ui->setupUi(this);

    // The product's name is the user's text: it is put in whole, never read
    // as a format.
    if (const appoptions_t* options = app_options())
        setWindowTitle(translated("%1 Options").arg(qstring_of(options->product_name)));
    ui->tabs->setCurrentIndex(0);

    combo_fill(ui->combo_defaultStorage, {QStringLiteral("Disk"), QStringLiteral("Card"), QStringLiteral("Both"),
                                          QStringLiteral("JPEG")});
    combo_fill(ui->combo_defaultFocusMode, {QStringLiteral("Not set"), QStringLiteral("AF Single"),
                                            QStringLiteral("AF Continuous"), QStringLiteral("AF Auto"),
                                            QStringLiteral("MF")});
    ui->combo_defaultDisplayMode->clear();
    for (i32 mode = 0; mode < DISPLAYMODE_COUNT; ++mode)
        ui->combo_defaultDisplayMode->addItem(QString::fromUtf8(displaymode_to_str(static_cast<displaymode_t>(mode))));
    ui->combo_networkDiscoveryMode->clear();
    const network_discovery_t modes[] = {NETWORK_DISCOVERY_MANUAL, NETWORK_DISCOVERY_BROADCAST,
                                         NETWORK_DISCOVERY_MULTICAST};
    for (network_discovery_t mode : modes)
        ui->combo_networkDiscoveryMode->addItem(qstring_of(network_discovery_to_str(mode)), QVariant::fromValue(mode));

    connect(ui->buttonApply, &QPushButton::clicked, this, &OptionsDialog::handleApply);
    connect(ui->buttonBrowsePhotoPath, &QPushButton::clicked, this, &OptionsDialog::handleBrowsePhotoPath);
    connect(ui->buttonBrowseLiveviewPath, &QPushButton::clicked, this, &OptionsDialog::handleBrowseLiveviewPath);
    connect(ui->buttonBrowseCustomEditor, &QPushButton::clicked, this, &OptionsDialog::handleBrowseCustomEditor);
    connect(ui->buttonBrowseProductLogo, &QPushButton::clicked, this, &OptionsDialog::handleBrowseProductLogo);
    connect(ui->radioEditorDefault, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
    connect(ui->check_useCustomEditor, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
    connect(ui->buttonResetOptions, &QPushButton::clicked, this, &OptionsDialog::handleReset);
    connect(ui->buttonReloadStyleSheet, &QPushButton::clicked, this, &OptionsDialog::handleReloadStyleSheet);
    connect(ui->text_filenameExpression, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameExpression);
    connect(ui->text_filenameValidation, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameValidation);
    connect(ui->text_barcodeCameraFilter, &QLineEdit::textChanged, this, &OptionsDialog::handleBarcodeCameraFilter);
    connect(ui->buttonCreatePreset, &QPushButton::clicked, this, &OptionsDialog::handleCreatePreset);
    connect(ui->buttonDeletePreset, &QPushButton::clicked, this, &OptionsDialog::handleDeletePreset);
    connect(ui->buttonRenamePreset, &QPushButton::clicked, this, &OptionsDialog::handleRenamePreset);
    connect(ui->buttonActivatePreset, &QPushButton::clicked, this, &OptionsDialog::handleActivatePreset);
    connect(ui->listPresets, &QListWidget::currentRowChanged, this, &OptionsDialog::handlePresetSelected);
    connect(ui->check_enableAPI, &QCheckBox::toggled, ui->groupAPIOptions, &QWidget::setEnabled);
    connect(ui->check_enableNetwork, &QCheckBox::toggled, ui->groupNetworkOptions, &QWidget::setEnabled);
    connect(ui->combo_networkDiscoveryMode, qOverload<int>(&QComboBox::activated), this,
            &OptionsDialog::handleNetworkDiscoveryMode);
    connect(ui->check_filterBarcodeScanning, &QCheckBox::toggled, ui->text_barcodeCameraFilter, &QWidget::setEnabled);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::show()
{
    m_beforePreset.chosen = false;
    populate();
    QWidget::show();
}

void OptionsDialog::reject()
{
    appoptions_t* options = app_options();
    if (m_beforePreset.chosen && options)
    {
        // Only what still holds the preset's value goes back: a folder or an
        // expression another road set since (a master, the API, the filename
        // dock) is that road's, and sending the old one on would undo it on
        // every node.
        const bool folder = bytes_of(options->photo_path.path) == m_beforePreset.set_photo_path &&
                            m_beforePreset.photo_path != m_beforePreset.set_photo_path;
        const bool expression = bytes_of(options->filename_expression) == m_beforePreset.set_filename_expression &&
                                m_beforePreset.filename_expression != m_beforePreset.set_filename_expression;
        if (folder)
            dirname_set(options->photo_path, view_of(m_beforePreset.photo_path));
        if (expression)
            stringbuffer_set(options->filename_expression, view_of(m_beforePreset.filename_expression));
        if (folder || expression)
        {
            options->preset_index = m_beforePreset.preset_index;
            // The grid and the cameras were handed the preset's: they get
            // what was taken back too (the commit matches the preset index
            // to what the options then hold).
            options_commit();
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Options dialog cancelled, the preset chosen in it is undone%s",
                       folder && expression ? ""
                       : folder             ? " (its folder; the expression was changed since)"
                                            : " (its expression; the folder was changed since)");
        }
        else
            log_write(LOGLEVEL_INFO, LOGMODULE_APP,
                      "Options dialog cancelled, the preset chosen in it is kept: its folder and expression were "
                      "changed since, or were what it replaced");
    }
    m_beforePreset.chosen = false;
    QDialog::reject();
}

void OptionsDialog::populate()
{
    const appoptions_t* options = app_options();
    if (!options)
        return;
    for (const text_editor_t& editor : TEXT_EDITORS)
        (ui->*editor.edit)->setText(qstring_of(options->*editor.option));
    for (const folder_editor_t& editor : FOLDER_EDITORS)
        (ui->*editor.edit)->setText(qstring_of((options->*editor.option).path));
    ui->text_productLogo->setText(qstring_of(options->product_logo.path));
    for (const combo_editor_t& editor : COMBO_EDITORS)
        (ui->*editor.combo)->setCurrentIndex(combo_find(ui->*editor.combo, options->*editor.option));
    for (const spin_editor_t& editor : SPIN_EDITORS)
        (ui->*editor.spin)->setValue(options->*editor.option);
    for (const check_editor_t& editor : CHECK_EDITORS)
        (ui->*editor.check)->setChecked(options->*editor.option);
    (options->use_custom_editor ? ui->check_useCustomEditor : ui->radioEditorDefault)->setChecked(true);

    ui->groupNetworkOptions->setEnabled(options->enable_network);
    ui->groupAPIOptions->setEnabled(options->enable_api);
    ui->text_barcodeCameraFilter->setEnabled(options->filter_barcode_scanning);
    handleEditor(true);
    handleNetworkDiscoveryMode(ui->combo_networkDiscoveryMode->currentIndex());
    handleFilenameExpression(ui->text_filenameExpression->text());
    handleFilenameValidation(ui->text_filenameValidation->text());
    handleBarcodeCameraFilter(ui->text_barcodeCameraFilter->text());

    for (QLabel* label : {ui->labelPresetPhotoPath, ui->labelPresetFilenameExpression, ui->labelPresetStatus})
        outsidetext_set_label(label, QStringLiteral("-"));
    ui->listPresets->clear();
    for (u64 i = 0; i < options->presets.count; ++i)
        add_preset_item(ui->listPresets, qstring_of(options->presets.data[i].name));
}

void OptionsDialog::accept()
{
    // A failed save keeps the dialog open over its warning, so that the
    // user knows the file still holds the old options.
    if (apply())
        QDialog::accept();
}

void OptionsDialog::handleApply()
{
    apply();
}

bool OptionsDialog::photoPathGiven()
{
    // The judge's refusal of a blank folder gets a box of its own, which
    // says how to choose one.
    QString folder;
    stringbuffer_t why;
    stringbuffer_initialise(why);
    const bool blank = !judge_photo_path(ui->text_photoPath->text(), folder, why) &&
                       std::strcmp(why.str ? why.str : "", DIR_BLANK_REFUSAL) == 0;
    stringbuffer_release(why);
    if (!blank)
        return true;
    log_refused("photoPath", ui->text_photoPath->text(), translated(DIR_BLANK_REFUSAL));
    ui->tabs->setCurrentWidget(ui->tabPhotoDownload);
    dialog_warning(this, translated("No Download Folder"),
                   translated("Choose the folder for downloaded photos under \"Photo Download Directory\". "
                              "Without one no photo is saved: each stays on its camera."),
                   QMessageBox::Ok, QMessageBox::Ok);
    ui->text_photoPath->setFocus();
    return false;
}

bool OptionsDialog::editorsTaken(QString& folder, QString& liveview)
{
    // Nothing is written while the folder is missing: the other edits wait
    // in the dialog with it.
    if (!photoPathGiven())
        return false;
    // A text the options cannot take is refused whole, before anything is
    // written: the dialog shows the field and why, and keeps every edit.
    refusal_t refusal;
    if (node_name_refused(*ui, refusal) || find_refusal(*ui, refusal, folder, liveview))
    {
        log_refused(refusal.key, refusal.text, refusal.why);
        ui->tabs->setCurrentWidget(refusal.page);
        refusal.field->setFocus();
        QString label = refusal.label;
        if (label.endsWith(QLatin1Char(':')))
            label.chop(1);
        // The field holds the whole text; the box shows enough to find it.
        const int shown_length = 80;
        const QString shown = outsidetext_line(refusal.text.size() > shown_length
                                                   ? refusal.text.left(shown_length) + QChar(0x2026)
                                                   : refusal.text);
        dialog_warning(this, translated("Options Not Applied"),
                       translated("%1 \"%2\" cannot be used: %3.\n\nNo option was changed.")
                           .arg(label, shown, refusal.why),
                       QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    return true;
}

bool OptionsDialog::apply()
{
    appoptions_t* options = app_options();
    QString folder;
    QString liveview;
    if (!options || !editorsTaken(folder, liveview))
        return false;
    // The fields show the folders as they were taken ("~/Photos" as the
    // home folder's), and are written as every folder is.
    ui->text_photoPath->setText(folder);
    ui->text_liveviewPath->setText(liveview);
    for (const text_editor_t& editor : TEXT_EDITORS)
        stringbuffer_set(options->*editor.option, (ui->*editor.edit)->text());
    // The folders as they were taken, as every road stores them: an empty
    // live-view field empties the option, never the working folder.
    stringbuffer_set(options->photo_path.path, folder);
    stringbuffer_set(options->liveview_path.path, liveview);
    filename_set(options->product_logo, ui->text_productLogo->text());
    for (const combo_editor_t& editor : COMBO_EDITORS)
        combo_apply(ui->*editor.combo, options->*editor.option);
    for (const spin_editor_t& editor : SPIN_EDITORS)
        options->*editor.option = (ui->*editor.spin)->value();
    for (const check_editor_t& editor : CHECK_EDITORS)
        options->*editor.option = (ui->*editor.check)->isChecked();
    options->use_custom_editor = ui->check_useCustomEditor->isChecked();

    options_verify();
    const bool saved = options_save();
    options_commit();
    // What is applied stays: a later Cancel has no preset choice to undo.
    m_beforePreset.chosen = false;
    // Taken as every road takes it, and said here, where someone can choose
    // another: until it can be written, photos go to the fallback folder.
    stringbuffer_t cause;
    stringbuffer_initialise(cause);
    if (!dir_check_writable(options->photo_path.path, cause))
        dialog_warning(this, translated("Download Folder Not Writable"),
                       translated("Photo Download Directory \"%1\" cannot be written now: %2.\n\nUntil it can, "
                                  "each photo is saved in the fallback folder \"%3\".")
                           .arg(outsidetext_line(folder), qstring_of(cause),
                                outsidetext_line(qstring_of(options->backup_path.path))),
                       QMessageBox::Ok, QMessageBox::Ok);
    stringbuffer_release(cause);
    if (!saved)
        dialog_warning(this, translated("Options Not Saved"),
                       translated("The options could not be saved; the log names the file and the cause. "
                                  "They are in use until Lumivane ends, but the options file keeps its "
                                  "previous contents."),
                       QMessageBox::Ok, QMessageBox::Ok);
    return saved;
}

void OptionsDialog::handleReset()
{
    if (dialog_warning(this, translated("Reset All Options"),
                       translated("This will reset all options to their default values."),
                       QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Reset)
        return;
    options_reset();
    // The defaults replace a preset chosen before: Cancel keeps them.
    m_beforePreset.chosen = false;
    // The grid and the camera layer work with the committed share: without
    // the commit they would go on naming and storing photos by the old
    // folder and expression while everything else showed the defaults.
    options_commit();
    populate();
}

void OptionsDialog::handleBrowsePhotoPath()
{
    take_answer(ui->text_photoPath,
                dialog_get_folder(this, translated("Select the folder to use when saving downloaded photos"),
                                  ui->text_photoPath->text(),
                                  QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
}

void OptionsDialog::handleBrowseLiveviewPath()
{
    take_answer(ui->text_liveviewPath,
                dialog_get_folder(this, translated("Select the folder to use when recording Liveview frames"),
                                  ui->text_liveviewPath->text(),
                                  QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
}

void OptionsDialog::handleBrowseCustomEditor()
{
    const appoptions_t* options = app_options();
    // The stored editor's folder, not the field's: the field may hold a
    // half-typed path.
    dirname_t start;
    dirname_initialise(start);
    filename_t stored;
    filename_initialise(stored);
    if (options && options->custom_editor.length > 0 && filename_set(stored, options->custom_editor) &&
        dir_exists(stored.dir.path))
        dirname_copy(start, stored.dir);
    else
        dir_get_apps(start);
    const QString answer =
        dialog_get_open_file(this, translated("Select the external editor"), qstring_of(start.path), QString());
    filename_release(stored);
    dirname_release(start);
    if (answer.isEmpty())
        return;
    filename_t chosen;
    filename_initialise(chosen);
    if (filename_set(chosen, answer))
        ui->text_customEditor->setText(qstring_of(chosen.path));
    filename_release(chosen);
}

void OptionsDialog::handleBrowseProductLogo()
{
    take_answer(ui->text_productLogo,
                dialog_get_open_file(this, translated("Select Product Logo Image"), ui->text_productLogo->text(),
                                     translated("All Files (*.*)")));
}

void OptionsDialog::handleEditor(bool)
{
    const bool custom = ui->check_useCustomEditor->isChecked();
    ui->text_customEditor->setEnabled(custom);
    ui->buttonBrowseCustomEditor->setEnabled(custom);
}

void OptionsDialog::handleReloadStyleSheet()
{
    StyleSheet::Load_dark();
}

void OptionsDialog::handleFilenameExpression(const QString& text)
{
    const appoptions_t* options = app_options();
    if (!options)
        return;
    stringbuffer_t expression;
    stringbuffer_t node;
    stringbuffer_t name;
    stringbuffer_initialise(expression);
    stringbuffer_initialise(node);
    stringbuffer_initialise(name);
    stringbuffer_set(expression, text);
    // The node name as typed, so that the preview shows what Apply would give.
    stringbuffer_set(node, ui->text_applicationName->text());

    const Lumivane* application = Lumivane::instance();
    const gridcamera_t* camera = application && application->actions ? application->actions->camera() : nullptr;
    string_t camera_name = string_make(PREVIEW_CAMERA_NAME);
    string_t serial = string_make(PREVIEW_CAMERA_SERIAL);
    string_t group = empty_str;
    i32 number = 0;
    if (camera)
    {
        camera_name = camera->name;
        serial = camera->serial_number;
        group = camera->group;
        number = camera->header.index;
    }
    const string_t unique = or_sample(options->unique_tag, PREVIEW_UNIQUE_TAG);
    const string_t barcode = or_sample(options->barcode, PREVIEW_BARCODE);

    photo_compute_filename(name, expression, node, unique, barcode, camera_name, serial, group,
                           string_make(PREVIEW_PHOTO_NAME), string_make(PREVIEW_EXTENSION), number,
                           options->sequence_num, options->batch_num);
    // Made of camera, group and barcode texts: plain text on one line,
    // elided to the dialog's width (the whole name in its tool tip), so that
    // a long camera name cannot widen the dialog past the screen.
    outsidetext_set_label(ui->labelFilenamePreview, name);
    stringbuffer_release(name);
    stringbuffer_release(node);
    stringbuffer_release(expression);
}

void OptionsDialog::handleFilenameValidation(const QString& text)
{
    if (text.isEmpty())
    {
        ui->labelFilenameValidationStatus->setText(translated("Disabled"));
        return;
    }
    // The camera layer's own check: one compile by the bounded engine, a
    // millisecond at most whatever was typed, so it follows every key
    // without a log line; Apply logs a refusal once.
    stringbuffer_t pattern;
    stringbuffer_t why;
    stringbuffer_initialise(pattern);
    stringbuffer_initialise(why);
    stringbuffer_set(pattern, text);
    const bool valid = photo_validation_explain(pattern, why);
    ui->labelFilenameValidationStatus->setText(
        valid ? translated("Enabled")
              : translated("Invalid regular expression: %1").arg(QString::fromUtf8(why.str, static_cast<int>(why.length))));
    stringbuffer_release(why);
    stringbuffer_release(pattern);
}

void OptionsDialog::handleBarcodeCameraFilter(const QString& text)
{
    // The scanner's own engine, without a log line: a filter it refuses
    // stays in the option, and scans no camera while filtering is on.
    stringbuffer_t filter;
    stringbuffer_initialise(filter);
    stringbuffer_set(filter, text);
    ere_refusal_t refusal = {false, ""};
    if (text.isEmpty())
        ui->labelBarcodeCameraFilterStatus->setText(translated("Empty: no camera is scanned while it is enabled"));
    else if (ere_check(filter, &refusal))
        ui->labelBarcodeCameraFilterStatus->setText(translated("Enabled"));
    else
        ui->labelBarcodeCameraFilterStatus->setText(
            translated("Invalid regular expression, no camera is scanned: %1").arg(QString::fromUtf8(refusal.why)));
    stringbuffer_release(filter);
}

void OptionsDialog::handleCreatePreset()
{
    // The preset takes the folder the field shows: never an empty one, nor
    // one photos cannot be saved in; and Apply must take every edit first.
    QString folder;
    QString liveview;
    if (!editorsTaken(folder, liveview))
        return;
    QString name;
    if (!dialog_get_text(this, QStringLiteral("Create Preset"), QStringLiteral("Specify name for new preset:"),
                         QStringLiteral("New Preset"), name) ||
        name.isEmpty())
        return;
    // The preset takes the folder and expression as the editors show them.
    handleApply();
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_set(text, name);
    options_add_preset(text);
    stringbuffer_release(text);
    add_preset_item(ui->listPresets, name);
    ui->listPresets->setCurrentRow(ui->listPresets->count() - 1);
}

void OptionsDialog::handleDeletePreset()
{
    const int row = ui->listPresets->currentRow();
    if (row < 0)
        return;
    options_delete_preset(static_cast<size_t>(row));
    delete ui->listPresets->takeItem(row);
    // The list moves its current row while the item goes, when the row
    // numbers are still the old ones; the labels follow the row that is
    // current now (an emptied list leaves them as they are).
    handlePresetSelected(ui->listPresets->currentRow());
}

void OptionsDialog::handleRenamePreset()
{
    QListWidgetItem* item = ui->listPresets->currentItem();
    if (!item)
        return;
    QString name;
    if (!dialog_get_text(this, QStringLiteral("Rename Preset"), QStringLiteral("Specify new name for new preset:"),
                         item->data(Qt::UserRole).toString(), name) ||
        name.isEmpty())
        return;
    stringbuffer_t text;
    stringbuffer_initialise(text);
    stringbuffer_set(text, name);
    options_rename_preset(static_cast<size_t>(ui->listPresets->row(item)), text);
    stringbuffer_release(text);
    set_preset_item(item, name);
}

void OptionsDialog::handleActivatePreset()
{
    const int row = ui->listPresets->currentRow();
    const appoptions_t* options = app_options();
    if (row < 0 || !options || static_cast<u64>(row) >= options->presets.count)
        return;
    if (!m_beforePreset.chosen)
    {
        m_beforePreset.chosen = true;
        m_beforePreset.photo_path = bytes_of(options->photo_path.path);
        m_beforePreset.filename_expression = bytes_of(options->filename_expression);
        m_beforePreset.preset_index = options->preset_index;
    }
    // A refused folder is logged there, and said on the page below.
    options_activate_preset(static_cast<size_t>(row));
    m_beforePreset.set_photo_path = bytes_of(options->photo_path.path);
    m_beforePreset.set_filename_expression = bytes_of(options->filename_expression);
    ui->text_photoPath->setText(qstring_of(options->photo_path.path));
    ui->text_filenameExpression->setText(qstring_of(options->filename_expression));
    handlePresetSelected(row);
}

void OptionsDialog::handlePresetSelected(int row)
{
    const appoptions_t* options = app_options();
    if (!options || row < 0 || static_cast<u64>(row) >= options->presets.count)
        return;
    const apppreset_t& preset = options->presets.data[row];
    stringbuffer_t why;
    stringbuffer_t text;
    stringbuffer_initialise(why);
    stringbuffer_initialise(text);
    const bool usable = appoptions_preset_folder(preset, why, text);
    // The folder as the file holds it, even a refused one: the user finds
    // there what to mend.
    outsidetext_set_label(ui->labelPresetPhotoPath, text);
    outsidetext_set_label(ui->labelPresetFilenameExpression, preset.filename_expression);
    outsidetext_set_label(ui->labelPresetStatus,
                          usable ? translated("Ready")
                                 : translated("Folder refused, the folder in use stays: %1")
                                       .arg(qstring_of(why)));
    stringbuffer_release(text);
    stringbuffer_release(why);
}

void OptionsDialog::handleNetworkDiscoveryMode(int index)
{
    const QVariant data = ui->combo_networkDiscoveryMode->itemData(index);
    const network_discovery_t mode =
        data.canConvert<network_discovery_t>() ? data.value<network_discovery_t>() : NETWORK_DISCOVERY_MANUAL;
    const bool multicast = mode == NETWORK_DISCOVERY_MULTICAST;
    ui->text_networkMulticastGroup->setEnabled(multicast);
    ui->labelNetworkMulticastGroup->setEnabled(multicast);
}
} // namespace orvo
