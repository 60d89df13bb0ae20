// The real boxes, beep and launchers behind the seams, and the switch to fakes.
#include "app/app_dialog_seams.h"

#include "app/app_launch.h"
#include "orvo/core/core_folders.h"

#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace orvo
{
namespace
{
// Zero-initialised at namespace scope, so every callback starts null. Each wrapper below uses the
// real Qt box or launcher until dialog_set_seams installs replacements.
dialogseams_t seams_ctx;

// The working folder as it was when a chooser opened, put back when it closes.
class WorkingFolderKeeper
{
public:
    // If the current folder cannot be read, m_known is false and nothing is restored at the end.
    WorkingFolderKeeper()
    {
        dirname_initialise(m_folder);
        m_known = dir_get_current(m_folder);
    }
    ~WorkingFolderKeeper()
    {
        if (m_known)
            dir_set_current(m_folder.path);
        dirname_release(m_folder);
    }
    // Not copyable: a copy would restore and release the same folder a second time.
    WorkingFolderKeeper(const WorkingFolderKeeper&) = delete;
    WorkingFolderKeeper& operator=(const WorkingFolderKeeper&) = delete;

private:
    dirname_t m_folder;
    bool m_known;
};
} // namespace

void dialog_set_seams(const dialogseams_t* seams)
{
    // Copies the caller's table, so that table need not outlive the call. Passing null resets
    // every entry, which brings back the real dialogs.
    seams_ctx = seams ? *seams : dialogseams_t{};
}

QMessageBox::StandardButton dialog_warning(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button)
{
    // Each replacement gets the seam's user pointer first, and its answer is returned as it is.
    if (seams_ctx.warning)
        return seams_ctx.warning(seams_ctx.user, parent, title, text, buttons, default_button);
    return QMessageBox::warning(parent, title, text, buttons, default_button);
}

bool dialog_get_text(QWidget* parent, const QString& title, const QString& label, const QString& initial, QString& text)
{
    if (seams_ctx.get_text)
        return seams_ctx.get_text(seams_ctx.user, parent, title, label, initial, text);
    bool accepted = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &accepted);
    // On Cancel the caller's text stays as it was; only an accepted answer is written.
    if (accepted)
        text = answer;
    return accepted;
}

void dialog_beep()
{
    if (seams_ctx.beep)
        seams_ctx.beep(seams_ctx.user);
    else
        QApplication::beep();
}

QString dialog_get_folder(QWidget* parent, const QString& caption, const QString& start, QFileDialog::Options options)
{
    // The keeper is made before the seam is checked, so the working folder is restored even when a
    // replacement answers. Its destructor runs after the result is built.
    const WorkingFolderKeeper keeper;
    if (seams_ctx.get_folder)
        return seams_ctx.get_folder(seams_ctx.user, parent, caption, start, options);
    return QFileDialog::getExistingDirectory(parent, caption, start, options);
}

QString dialog_get_open_file(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
{
    const WorkingFolderKeeper keeper;
    if (seams_ctx.get_open_file)
        return seams_ctx.get_open_file(seams_ctx.user, parent, caption, start, filter);
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QColor dialog_get_colour(const QColor& initial, QWidget* parent, const QString& title)
{
    const WorkingFolderKeeper keeper;
    if (seams_ctx.get_colour)
        return seams_ctx.get_colour(seams_ctx.user, initial, parent, title);
    return QColorDialog::getColor(initial, parent, title);
}

bool dialog_launch_browser(const string_t& folder)
{
    if (seams_ctx.launch_browser)
        return seams_ctx.launch_browser(seams_ctx.user, folder);
    return launch_browser(folder);
}

bool dialog_launch_document(const string_t& file, const string_t& application)
{
    if (seams_ctx.launch_document)
        return seams_ctx.launch_document(seams_ctx.user, file, application);
    // An empty application name picks the one-argument launch_document, leaving the choice of
    // program to that call.
    return application.length > 0 ? launch_document(file, application) : launch_document(file);
}
} // namespace orvo
