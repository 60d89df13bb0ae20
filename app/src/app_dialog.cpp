// The dialog base and the small dialogs' behaviour; their forms are in
// app_dialog_forms.cpp.
#include "app/app_dialog.h"

#include "app/app_application.h"
#include "app/app_dialog_forms.h"
#include "app/app_dialog_seams.h"
#include "app/app_icons.h"
#include "app/app_system.h"
#include "orvo/core/core_file.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_selection.h"

#include <QCheckBox>
#include <QPixmap>

namespace orvo
{
namespace
{
// Title, system menu and close button only, so the small dialogs get no minimise or maximise
// buttons.
const Qt::WindowFlags DIALOG_FLAGS = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Returns the application's options only once they are set up, and null when there is no
// application instance or the options are not ready. Every caller then falls back to the form's
// defaults.
appoptions_t* app_options()
{
    Application* application = Application::instance();
    return application && application->options.setup ? &application->options : nullptr;
}

// One guarded step of both confirmation dialogs: show starts unarmed.
void disarm(QCheckBox* box, QPushButton* confirm)
{
    // Needed beside the checkbox reset: setChecked(false) on a box that is already unchecked emits
    // no toggled signal, so without this the button would keep whatever state it had.
    confirm->setEnabled(false);
    box->setChecked(false);
}

// The second question; Cancel is the default, so Return declines.
bool confirmed(QDialog* dialog, const char* text)
{
    return dialog_warning(dialog, dialog->windowTitle(), QObject::tr(text), QMessageBox::Ok | QMessageBox::Cancel,
                          QMessageBox::Cancel) == QMessageBox::Ok;
}

// Builds a selection that covers every photo and hands it to grid_delete. Initialise and release
// are paired around that single use.
void delete_every_photo()
{
    gridphotoselection_t all;
    gridphotoselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    grid_delete(all);
    gridphotoselection_release(all);
}
} // namespace

Dialog::Dialog(QWidget* parent, const char* title) : QDialog(parent, DIALOG_FLAGS)
{
    // The forms' pictures are embedded resources.
    resources_register();
    // The title is read as Latin-1 and is not passed through tr().
    setWindowTitle(QString::fromLatin1(title));
}

DeleteAllDialog::DeleteAllDialog(QWidget* parent) : Dialog(parent, "Delete all photos"), ui(new Ui_DeleteAllDialog())
{
    ui->setupUi(this);
    // Delete All goes to this class's accept(), which asks a second question before deleting.
    // Cancel skips that question and rejects at once.
    connect(ui->buttonDeleteAll, &QPushButton::clicked, this, &DeleteAllDialog::accept);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The checkbox arms the button: ticking it enables Delete All, and unticking it disables the
    // button again.
    connect(ui->checkConfirmation, &QCheckBox::toggled, ui->buttonDeleteAll, &QPushButton::setEnabled);
    disarm(ui->checkConfirmation, ui->buttonDeleteAll);
}

DeleteAllDialog::~DeleteAllDialog()
{
    delete ui;
}

// Runs each time the dialog opens, so a tick left from an earlier opening never carries over. It
// hides QWidget::show, which is not virtual, so this reset runs only when show() is called through
// this type.
void DeleteAllDialog::show()
{
    disarm(ui->checkConfirmation, ui->buttonDeleteAll);
    QWidget::show();
}

void DeleteAllDialog::accept()
{
    // A no to the second question closes the whole dialog as rejected instead of returning to the
    // armed form.
    if (!confirmed(this, "Please confirm you really want to delete all photos."))
    {
        QDialog::reject();
        return;
    }
    // Runs before accept(), so the dialog reports Accepted only after grid_delete has returned.
    delete_every_photo();
    QDialog::accept();
}

FormatDialog::FormatDialog(QWidget* parent) : Dialog(parent, "Format all memory cards"), ui(new Ui_FormatDialog())
{
    ui->setupUi(this);
    // Same arming scheme as the delete dialog: Format goes to accept(), which asks again before
    // grid_format_all runs.
    connect(ui->buttonFormat, &QPushButton::clicked, this, &FormatDialog::accept);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->checkConfirmation, &QCheckBox::toggled, ui->buttonFormat, &QPushButton::setEnabled);
    disarm(ui->checkConfirmation, ui->buttonFormat);
}

FormatDialog::~FormatDialog()
{
    delete ui;
}

void FormatDialog::show()
{
    disarm(ui->checkConfirmation, ui->buttonFormat);
    QWidget::show();
}

void FormatDialog::accept()
{
    if (!confirmed(this, "Please confirm you really want to format all memory cards."))
    {
        QDialog::reject();
        return;
    }
    grid_format_all();
    QDialog::accept();
}

WarningDialog::WarningDialog(QWidget* parent) : Dialog(parent, "Warning"), ui(new Ui_WarningDialog())
{
    ui->setupUi(this);
    // Close goes to accept(), which stores the checkbox. Escape and the window's close button go
    // to reject(), which only stops the timer.
    connect(ui->button_Close, &QPushButton::clicked, this, &WarningDialog::accept);
    // Repeating: the timer fires every interval until accept() or reject() stops it.
    timer.setSingleShot(false);
    // A coarse timer may move its expiry by up to 5 %; the beeps keep an
    // even 3 s rhythm, and showing again restarts a full interval.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(BEEP_INTERVAL_MILLISECONDS);
}

WarningDialog::~WarningDialog()
{
    delete ui;
}

void WarningDialog::show()
{
    const appoptions_t* options = app_options();
    // The box is ticked only when options exist and the popup is turned off. With no options it
    // shows unticked.
    ui->check_DisablePopup->setChecked(options && !options->show_camera_lost_popup);
    // start() on a running timer starts the interval again.
    timer.start(BEEP_INTERVAL_MILLISECONDS);
    QWidget::show();
}

void WarningDialog::accept()
{
    // Stored in the shared record at once; it reaches the file with the
    // next save of the options.
    if (appoptions_t* options = app_options())
        options->show_camera_lost_popup = !ui->check_DisablePopup->isChecked();
    // Stopped on both ways out, so a closed warning leaves no timer running.
    timer.stop();
    QDialog::accept();
}

void WarningDialog::reject()
{
    // The checkbox is not stored here; only Close keeps the user's choice.
    timer.stop();
    QDialog::reject();
}

ErrorDialog::ErrorDialog(QWidget* parent) : Dialog(parent, "Lumivane 3 Error"), ui(new Ui_ErrorDialog())
{
    ui->setupUi(this);
    // Replaces the headline that the form's retranslateUi set during setupUi.
    ui->labelTitle->setText(tr("An error has caused Lumivane 3 to close"));
    // First line of the report: the version from app_version(), read as Latin-1, and the platform.
    // The log text is appended after it.
    ui->text->setPlainText(QStringLiteral("Lumivane 3 %1 (linux x64)\n").arg(QString::fromLatin1(app_version())));

    Application* application = Application::instance();
    // With no application instance the path is empty, which sends the code below to the
    // missing-log branch.
    const string_t path = application ? static_cast<const string_t&>(application->logFile.path) : empty_str;
    filecontents_t contents;
    filecontents_initialise(contents);
    // An empty file says as little as a missing one.
    if (path.length > 0 && filecontents_load_silent(contents, path) && contents.buffer.num_bytes > 0)
    {
        // The log is read as UTF-8 with its exact byte count, so the buffer need not end in a NUL
        // byte.
        ui->text->appendPlainText(QString::fromUtf8(reinterpret_cast<const char*>(contents.buffer.data),
                                                    static_cast<int>(contents.buffer.num_bytes)));
    }
    else
    {
        // With nothing to browse the button is disabled, so its clicked signal, connected below,
        // never fires.
        ui->buttonBrowse->setEnabled(false);
        ui->text->appendPlainText(tr("Log file does not exist: "));
        // An empty path shows as an empty line after the message.
        ui->text->appendPlainText(QString::fromUtf8(path.str, static_cast<int>(path.length)));
    }
    // Released on both branches, once the text has been copied into the widget.
    filecontents_release(contents);
    connect(ui->buttonBrowse, &QPushButton::clicked, this, &ErrorDialog::handleBrowse);
}

ErrorDialog::~ErrorDialog()
{
    delete ui;
}

void ErrorDialog::handleBrowse()
{
    // Opens the folder holding the log through the seam, so an installed seam can replace the
    // launch. Nothing happens without an application instance.
    if (Application* application = Application::instance())
        dialog_launch_browser(application->logFile.dir.path);
}

AboutDialog::AboutDialog(QWidget* parent) : Dialog(parent, "About Lumivane 3"), ui(new Ui_AboutDialog())
{
    ui->setupUi(this);
    // Overwrites the placeholder version that the form's retranslateUi wrote.
    ui->label_Version->setText(QString::fromLatin1(app_version()));
    const appoptions_t* options = app_options();
    // Without options the dialog keeps its fixed title and the form's built-in logo.
    if (!options)
        return;
    setWindowTitle(tr("About %1").arg(QString::fromUtf8(options->product_name.str,
                                                        static_cast<int>(options->product_name.length))));
    // The logo is swapped only for a non-empty path to a file that exists; otherwise the embedded
    // title image stays.
    if (options->product_logo.path.length > 0 && file_exists(options->product_logo.path))
        ui->labelLogo->setPixmap(QPixmap(QString::fromUtf8(options->product_logo.path.str,
                                                           static_cast<int>(options->product_logo.path.length))));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::show()
{
    QWidget::show();
}
} // namespace orvo
