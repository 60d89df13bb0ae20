// The dialog base, orvo::Dialog (a QDialog with a fixed set of window
// decorations and a title), and the small dialogs of the application core:
// the twice-guarded delete-all and format dialogs, the camera-lost warning
// that keeps beeping until closed, the error report with the log, and the
// about box. Each owns its form (Ui_<class>, app_dialog_forms.h), built by
// the constructor. Interface thread only.
#pragma once

#include <QDialog>
#include <QTimer>

namespace orvo
{
struct Ui_AboutDialog;
struct Ui_DeleteAllDialog;
struct Ui_ErrorDialog;
struct Ui_FormatDialog;
struct Ui_WarningDialog;

class Dialog : public QDialog
{
    Q_OBJECT

public:
    // Title bar, system menu and close button only; title in plain ASCII.
    Dialog(QWidget* parent, const char* title);
};

// Before every photo is deleted: a tick box arms the button, and a warning
// box whose default is Cancel asks once more.
class DeleteAllDialog : public Dialog
{
    Q_OBJECT

public:
    explicit DeleteAllDialog(QWidget* parent);
    ~DeleteAllDialog() override;
    Ui_DeleteAllDialog* ui;

public slots:
    // The second question, then grid_delete with an All selection.
    void accept() override;
    // Button disabled, box unticked, then shown: every time.
    virtual void show();
};

// Before the memory cards of every camera are formatted; as DeleteAllDialog.
class FormatDialog : public Dialog
{
    Q_OBJECT

public:
    explicit FormatDialog(QWidget* parent);
    ~FormatDialog() override;
    Ui_FormatDialog* ui;

public slots:
    // The second question, then grid_format_all.
    void accept() override;
    virtual void show();
};

// The camera-lost popup. While it is open its timer fires every 3 s; the
// controller connects timer's timeout to its beep.
class WarningDialog : public Dialog
{
    Q_OBJECT

public:
    static const int BEEP_INTERVAL_MILLISECONDS = 3000;

    explicit WarningDialog(QWidget* parent);
    ~WarningDialog() override;
    Ui_WarningDialog* ui;
    QTimer timer;

public slots:
    // Close: showCameraLostPopup becomes the inverse of the tick box.
    void accept() override;
    // Escape or the window's close button: the tick box is not stored.
    void reject() override;
    // Ticked exactly when showCameraLostPopup is off; (re)starts the timer.
    virtual void show();
};

// The report after a failed start or an abnormal end: version, log text.
class ErrorDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ErrorDialog(QWidget* parent);
    ~ErrorDialog() override;
    Ui_ErrorDialog* ui;

public slots:
    // Reveals the log file's folder.
    void handleBrowse();
};

class AboutDialog : public Dialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;
    Ui_AboutDialog* ui;

public slots:
    virtual void show();
};
} // namespace orvo
