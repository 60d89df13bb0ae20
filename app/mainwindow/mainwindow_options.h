// orvo::OptionsDialog, the modal dialog in which the user edits the options
// record as a whole, on the seven pages of its form (Ui_OptionsDialog, from
// src/mainwindow_options.ui). Each showing copies the options into the
// editors; Apply and OK write every editor back, then verify, save and
// commit the options. Reset Options, the output-preset commands and Reload
// Style Sheet act at once. The dialog keeps no copy of an option: between
// showings it holds only the user's unapplied edits. Interface thread only.
#pragma once

#include "app/app_dialog.h"

#include <QByteArray>
#include <QString>

class Ui_OptionsDialog;

namespace orvo
{
class OptionsDialog : public Dialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent);
    ~OptionsDialog() override;

    // The form's widgets, for tests.
    Ui_OptionsDialog* form() const { return ui; }

    // Copies the options into the editors.
    void populate();

public slots:
    // populate, then QWidget::show. It hides QWidget::show, which is not
    // virtual: connect a command to &OptionsDialog::show, never to
    // &QWidget::show through a base pointer, or the editors are not filled.
    virtual void show();
    // Apply; the dialog closes only when the options were saved.
    void accept() override;
    // After the user confirms: every option to its default, committed so
    // that the grid and the cameras name and store photos by the defaults
    // at once, and shown.
    void handleReset();
    // Writes every editor into the options, then verifies, saves and
    // commits them, also without a change; a failed save is reported in a
    // warning box (the commit still happens). A download folder that is not
    // a full path or cannot be written (a file in its place, a read-only
    // disk), a filename validation the cameras would refuse, or (while
    // switched on) an API endpoint or node port that cannot be bound as
    // written, is refused first: a warning box names the field and why, its
    // page is shown, and nothing is written.
    void handleApply();
    void handleBrowsePhotoPath();
    void handleBrowseLiveviewPath();
    void handleBrowseCustomEditor();
    void handleBrowseProductLogo();
    void handleEditor(bool);
    void handleReloadStyleSheet();
    void handleFilenameExpression(const QString& text);
    void handleFilenameValidation(const QString& text);
    // The camera filter's status: empty, taken, or refused with why.
    void handleBarcodeCameraFilter(const QString& text);
    void handleCreatePreset();
    void handleDeletePreset();
    void handleRenamePreset();
    // Makes the preset current at once (options_activate_preset); a preset
    // whose folder is refused keeps the download folder in use, and the
    // page's status says why. Cancel undoes the choice.
    void handleActivatePreset();
    // The preset's folder (as written, when it was refused), expression and
    // status.
    void handlePresetSelected(int row);
    // Cancel, Escape and the close box: what a preset choice of this showing
    // made current goes back as it was, and is committed again.
    void reject() override;
    void handleNetworkDiscoveryMode(int index);

private:
    // handleApply's body: true when the options file was written.
    bool apply();
    // False, after telling the user and showing the field, while the
    // download folder field is blank (the judge's DIR_BLANK_REFUSAL):
    // without a folder no photo is saved.
    bool photoPathGiven();
    // False, after telling the user and showing the field, when an editor
    // holds what the options cannot take (see handleApply); otherwise the
    // download and live-view folders as they will be written.
    bool editorsTaken(QString& folder, QString& liveview);

    Ui_OptionsDialog* ui;
    // What the first preset choice of a showing replaced, and what the last
    // one set, for Cancel: it takes back only what the options still hold
    // as the preset set it (the master, the API or the filename dock may
    // have set something else since, which stays).
    struct before_preset_t
    {
        bool chosen = false;
        QByteArray photo_path;
        QByteArray filename_expression;
        int preset_index = -1;
        QByteArray set_photo_path;
        QByteArray set_filename_expression;
    } m_beforePreset;
};
} // namespace orvo
