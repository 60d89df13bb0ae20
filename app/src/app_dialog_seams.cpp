// The real boxes, beep and launchers behind the seams, and the switch to fakes.
#include "app/app_dialog_seams.h"

#include "app/app_launch.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace orvo
{
namespace
{
dialogseams_t seams_ctx;
} // namespace

void dialog_set_seams(const dialogseams_t* seams)
{
    seams_ctx = seams ? *seams : dialogseams_t{};
}

QMessageBox::StandardButton dialog_warning(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button)
{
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
    return application.length > 0 ? launch_document(file, application) : launch_document(file);
}
} // namespace orvo
