// The places where the dialogs and the command object hand control to the
// person or to the desktop: the warning box, the one-line input dialog, the
// file, folder and colour choosers, the system beep and the launchers. Each
// goes through a seam that tests replace with a recording fake; a null seam
// (the default) does the real thing.
// Interface thread only.
#pragma once

#include "orvo/core/core_string.h"

#include <QColor>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace orvo
{
struct dialogseams_t
{
    // QMessageBox::warning with the given buttons and default button.
    QMessageBox::StandardButton (*warning)(void* user, QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button);
    // QInputDialog::getText with a normal line edit; false when cancelled.
    bool (*get_text)(void* user, QWidget* parent, const QString& title, const QString& label, const QString& initial,
                     QString& text);
    void (*beep)(void* user);
    bool (*launch_browser)(void* user, const string_t& folder);
    // application empty: the file's default application.
    bool (*launch_document)(void* user, const string_t& file, const string_t& application);
    // QFileDialog::getExistingDirectory; empty when cancelled.
    QString (*get_folder)(void* user, QWidget* parent, const QString& caption, const QString& start,
                          QFileDialog::Options options);
    // QFileDialog::getOpenFileName; empty when cancelled.
    QString (*get_open_file)(void* user, QWidget* parent, const QString& caption, const QString& start,
                             const QString& filter);
    // QColorDialog::getColor without options; an invalid colour when cancelled.
    QColor (*get_colour)(void* user, const QColor& initial, QWidget* parent, const QString& title);
    void* user;
};

// Installs the seams (copied; null hooks in them stay real); null restores
// the real ones everywhere.
void dialog_set_seams(const dialogseams_t* seams);

QMessageBox::StandardButton dialog_warning(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button);
bool dialog_get_text(QWidget* parent, const QString& title, const QString& label, const QString& initial, QString& text);
// The system beep (QApplication::beep).
void dialog_beep();
bool dialog_launch_browser(const string_t& folder);
// The choosers note the process's working folder and restore it once the
// chooser has closed, whatever the answer: a file dialog may move it, and
// relative paths elsewhere in the program must not follow.
QString dialog_get_folder(QWidget* parent, const QString& caption, const QString& start, QFileDialog::Options options);
QString dialog_get_open_file(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
// The colour chooser; the working folder is kept as the file choosers keep it.
QColor dialog_get_colour(const QColor& initial, QWidget* parent, const QString& title);
bool dialog_launch_document(const string_t& file, const string_t& application);
} // namespace orvo
