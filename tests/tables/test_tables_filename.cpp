// The filename-options panel over the running program: what it shows
// follows the options' (id, version) pair only, each keystroke in a naming
// field is stored and committed (resetting the numbers when the options ask),
// the number boxes reach the grid only on the user's edits, the output
// presets, and the batch warning with "Resync Batch Number" for cameras of
// different batch numbers, with the dock closed and open.
#include "tables_test_support.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/tables/tables_filename.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "ui_tables_filename.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QTest>

#include <functional>
#include <memory>

using namespace orvo;

namespace
{
typedef std::vector<std::string> Texts;


class FilenamePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cameras found, not connected: no camera event reports numbers of
        // its own while a test writes them (the batch test connects them).
        app = lumivane_gui::StartWithCameras(false);
        ASSERT_NE(app, nullptr);
        window.reset(new QMainWindow);
        dock = new QDockWidget(QStringLiteral("Filename Options"), window.get());
        panel = new FilenameOptions(dock);
        dock->setWidget(panel);
        window->addDockWidget(Qt::LeftDockWidgetArea, dock);
        window->setCentralWidget(new QWidget(window.get()));
        ui = panel->form();
        ASSERT_TRUE(tables_test::ShowWindow(window.get(), 560, 440));
    }
    void TearDown() override { window.reset(); }

    i32 Version() const { return app->options.change.version; }

    Lumivane* app = nullptr;
    std::unique_ptr<QMainWindow> window;
    QDockWidget* dock = nullptr;
    FilenameOptions* panel = nullptr;
    Ui_FilenameOptions* ui = nullptr;
};

TEST_F(FilenamePanel, WhatItShowsFollowsTheOptionsVersionOnly)
{
    EXPECT_EQ(ui->textUniqueTag->text(), QStringLiteral("Custom1"));
    // A text in the field that no commit brought: a populate under the same
    // pair leaves it, as does a tick without a change.
    {
        const QSignalBlocker blocker(ui->textUniqueTag);
        ui->textUniqueTag->setText(QStringLiteral("typed"));
    }
    panel->populateOptions();
    lumivane_gui::Tick(2);
    EXPECT_EQ(ui->textUniqueTag->text(), QStringLiteral("typed"));
    // Changed elsewhere (the options dialog, a scan, another computer):
    // shown on the next tick, without a commit of its own.
    stringbuffer_set(app->options.unique_tag, "Elsewhere");
    stringbuffer_set(app->options.barcode, "<b>4006381333931</b>");
    options_commit();
    const i32 committed = Version();
    lumivane_gui::Tick();
    EXPECT_EQ(ui->textUniqueTag->text(), QStringLiteral("Elsewhere"));
    EXPECT_EQ(ui->textBarcode->text(), QStringLiteral("<b>4006381333931</b>"));
    EXPECT_EQ(Version(), committed) << "showing the options commits nothing";
}

TEST_F(FilenamePanel, TheOutputPresetsAreOfferedFromTwoOnAndAChoiceMakesOneCurrent)
{
    struct preset_case_t
    {
        const char* name;
        std::function<void()> change;
        Texts listed;
        bool enabled;
        int current;
    };
    const preset_case_t cases[] = {
        {"none", [] {}, {}, false, -1},
        {"one: nothing to choose", [] { options_add_preset(string_make("Studio")); }, {}, false, -1},
        {"two, the second current", [] { options_add_preset(string_make("<i>Field</i>")); },
         {"Studio", "<i>Field</i>"}, true, 1},
        {"an index past the list: none current",
         [&] {
             app->options.preset_index = 7;
             options_commit();
         },
         {"Studio", "<i>Field</i>"}, true, -1},
    };
    for (const preset_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        lumivane_gui::Tick();
        EXPECT_EQ(tables_test::ComboTexts(ui->comboOptionsPreset), c.listed);
        EXPECT_EQ(ui->comboOptionsPreset->isEnabled(), c.enabled);
        EXPECT_EQ(ui->comboOptionsPreset->currentIndex(), c.current);
    }
    // A choice makes its folder and expression current at once.
    stringbuffer_set(app->options.presets.data[0].filename_expression, "STUDIO_[S]");
    ui->comboOptionsPreset->setCurrentIndex(0);
    emit ui->comboOptionsPreset->activated(0);
    EXPECT_EQ(app->options.preset_index, 0);
    EXPECT_EQ(models_text(app->options.filename_expression), QStringLiteral("STUDIO_[S]"));
    EXPECT_EQ(models_text(grid_get_options()->filename_expression), QStringLiteral("STUDIO_[S]")) << "committed";
}

TEST_F(FilenamePanel, EachKeystrokeIsCommittedAndResetsTheNumbersWhenAsked)
{
    struct key_case_t
    {
        const char* name;
        QLineEdit* Ui_FilenameOptions::*field;
        stringbuffer_t appoptions_t::*option;
        bool reset_sequence, reset_batch;
    };
    const key_case_t cases[] = {
        {"unique tag", &Ui_FilenameOptions::textUniqueTag, &appoptions_t::unique_tag, false, false},
        {"unique tag, sequence reset", &Ui_FilenameOptions::textUniqueTag, &appoptions_t::unique_tag, true, false},
        {"unique tag, batch reset", &Ui_FilenameOptions::textUniqueTag, &appoptions_t::unique_tag, false, true},
        {"unique tag, both reset", &Ui_FilenameOptions::textUniqueTag, &appoptions_t::unique_tag, true, true},
        {"barcode", &Ui_FilenameOptions::textBarcode, &appoptions_t::barcode, false, false},
        {"barcode, sequence reset", &Ui_FilenameOptions::textBarcode, &appoptions_t::barcode, true, false},
        {"barcode, both reset", &Ui_FilenameOptions::textBarcode, &appoptions_t::barcode, true, true},
    };
    for (const key_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        QLineEdit* field = ui->*c.field;
        app->options.reset_sequence_num_on_edit = c.reset_sequence;
        app->options.reset_batch_num_on_edit = c.reset_batch;
        // The field's present text, set again: nothing is committed.
        i32 before = Version();
        field->setText(field->text());
        EXPECT_EQ(Version(), before);
        field->clear();
        for (const char* key : {"a", "b"})
        {
            grid_set_sequence_num(7);
            grid_set_batch_num(5);
            before = Version();
            QTest::keyClicks(field, QLatin1String(key));
            EXPECT_EQ(Version(), before + 1) << "one commit per keystroke";
            EXPECT_EQ(models_text(app->options.*c.option), field->text());
            EXPECT_EQ(grid.sequence_num, c.reset_sequence ? 1 : 7);
            EXPECT_EQ(grid.batch_num, c.reset_batch ? 1 : 5);
        }
        EXPECT_EQ(field->text(), QStringLiteral("ab"));
    }
    app->options.reset_sequence_num_on_edit = false;
    app->options.reset_batch_num_on_edit = false;
}

TEST_F(FilenamePanel, TheNumberBoxesReachTheGridOnlyOnTheUsersEdits)
{
    struct box_case_t
    {
        const char* name;
        QSpinBox* Ui_FilenameOptions::*box;
        i32 appoptions_t::*option;
        i32 grid_state_t::*number;
    };
    const box_case_t cases[] = {
        {"sequence", &Ui_FilenameOptions::spinSequenceNum, &appoptions_t::sequence_num, &grid_state_t::sequence_num},
        {"batch", &Ui_FilenameOptions::spinBatchNum, &appoptions_t::batch_num, &grid_state_t::batch_num},
    };
    for (const box_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        QSpinBox* box = ui->*c.box;
        EXPECT_FALSE(box->keyboardTracking());
        EXPECT_EQ(box->minimum(), 1);
        EXPECT_EQ(box->maximum(), 99999999);
        // A number the cameras reported, as the controller writes it and
        // announces it: shown, not sent back. (Announced here rather than
        // by a tick, in which the cameras' own reports may come first.)
        grid.*c.number = 9;
        app->options.*c.option = 42;
        emit app->logic->numberingChanged();
        EXPECT_EQ(box->value(), 42);
        EXPECT_EQ(grid.*c.number, 9);
        // Out of the box's range: shown clamped, still not sent.
        app->options.*c.option = 0;
        emit app->logic->numberingChanged();
        EXPECT_EQ(box->value(), 1);
        EXPECT_EQ(grid.*c.number, 9);
        // Stepped with the arrow key: each value sent.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        EXPECT_EQ(grid.*c.number, 2);
        QTest::keyClick(box, Qt::Key_Up);
        EXPECT_EQ(grid.*c.number, 3);
        // Typed: sent once finished.
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("77"));
        EXPECT_EQ(grid.*c.number, 3) << "nothing sent while typing";
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(grid.*c.number, 77);
    }
}

TEST_F(FilenamePanel, TheBatchWarningAndItsResyncWithTheDockClosedAndOpen)
{
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    gridcamera_t* first = tables_test::Camera("TEST 0");
    ASSERT_NE(first, nullptr);
    struct dock_case_t
    {
        const char* name;
        bool open;
    };
    const dock_case_t cases[] = {{"dock open", true}, {"dock closed", false}};
    for (const dock_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        dock->setVisible(c.open);
        // One camera shoots alone: its batch number moves past the others'.
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_SINGLE;
        selection.camera = first;
        grid_shoot(selection);
        gridcameraselection_release(selection);
        ASSERT_TRUE(lumivane_gui::TickUntil([] { return grid_get_warnings()->batch_mismatch; }));
        EXPECT_FALSE(ui->warningBatchNum->isHidden());
        EXPECT_EQ(ui->warningBatchNum->isVisible(), c.open);
        EXPECT_TRUE(ui->buttonResyncBatchNum->isEnabled());
        if (c.open)
        {
            lumivane_gui::Tick(2);
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(panel, "tables_filename_warning").empty());
            ui->buttonResyncBatchNum->click();
        }
        else
            app->actions->syncBatchNumber(); // from the camera table's menu, say
        ASSERT_TRUE(lumivane_gui::TickUntil([] { return !grid_get_warnings()->batch_mismatch; }));
        EXPECT_TRUE(ui->warningBatchNum->isHidden());
        EXPECT_FALSE(ui->buttonResyncBatchNum->isEnabled());
        // Opened after the warning went: no warning shown.
        dock->show();
        lumivane_gui::Tick();
        EXPECT_FALSE(ui->warningBatchNum->isVisible());
        EXPECT_FALSE(ui->buttonResyncBatchNum->isEnabled());
    }
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(panel, "tables_filename").empty());
}
} // namespace
