// What the options dialog's tests share: the running program (simulated
// cameras, sandboxed data folder and options file), the options at their
// defaults with the network kept off, the dialog under test with the main
// window as its parent, and the dialog seams recording every warning box,
// input dialog and file chooser and answering as the test says.
#pragma once

#include "app/app_dialog_fixture.h"
#include "app/app_lumivane.h"
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/mainwindow/mainwindow_options.h"
#include "gui/gui_session.h"
#include "ui_mainwindow_options.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtTest/QTest>

#include <memory>
#include <string>

namespace options_test
{
using namespace orvo;

inline std::string Text(const string_t& text)
{
    return std::string(text.str, text.length);
}

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string Std(const QString& text)
{
    return text.toStdString();
}

struct OptionsDialogTest : ::testing::Test
{
    Lumivane* app = nullptr;
    std::unique_ptr<OptionsDialog> dialog;
    app_dialog_test::Recorded recorded;

    void SetUp() override
    {
        app = lumivane_gui::StartSession();
        ASSERT_NE(app, nullptr);
        const dialogseams_t seams = recorded.Seams();
        dialog_set_seams(&seams);
        ResetOptions();
        dialog = std::make_unique<OptionsDialog>(app->mainWindow);
    }
    void TearDown() override
    {
        dialog.reset();
        dialog_set_seams(nullptr);
    }

    // The defaults, committed, with no link, discovery or API socket, as the
    // session starts; tests that share one process start from here too.
    void ResetOptions()
    {
        // The reset keeps these three unless the product name is empty.
        stringbuffer_clear(app->options.product_name);
        stringbuffer_clear(app->options.custom_editor);
        filename_clear(app->options.product_logo);
        options_reset();
        app->options.enable_network = false;
        app->options.enable_api = false;
        stringbuffer_set(app->options.network_discovery_mode, "Manual");
        options_commit();
    }

    Ui_OptionsDialog& ui() { return *dialog->form(); }
    // The filename preview's whole line: the label shows it elided to its
    // width, which a page not on screen has not been given yet.
    std::string Preview() { return Std(outsidetext_label_line(ui().labelFilenamePreview)); }

    // The options file as the last save left it, read into a record of its own.
    bool LoadSaved(appoptions_t& saved)
    {
        appoptions_initialise(saved);
        return appoptions_load(saved, app->optionsFile, app->dataFolder);
    }

    // The user picks an entry: the combo's current entry moves and it
    // reports the choice, as a click in its list does.
    static void Choose(QComboBox* combo, const QString& entry)
    {
        const int index = combo->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_GE(index, 0) << Std(entry);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};
} // namespace options_test
