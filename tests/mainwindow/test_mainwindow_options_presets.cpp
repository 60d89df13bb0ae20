// The options dialog's commands that act at once: the output presets
// (create, delete, rename, activate, the selected preset's labels) and the
// four browse buttons with their file choosers.
#include "mainwindow_options_fixture.h"

#include "app/app_actions.h"
#include "orvo/core/core_folders.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_state.h"
#include "app/tables/tables_filename.h"
#include "grid/grid_test_support.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_node.h"
#include "support/support_log_capture.h"
#include "support/support_process.h"
#include "support/support_text.h"
#include "ui_tables_filename.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace
{
using namespace options_test;
using lumivane_test::ChildProcess;
using lumivane_test::S;

std::string working_folder()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

std::vector<std::string> list_texts(QListWidget* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(Std(list->item(i)->text()));
    return texts;
}

std::vector<std::string> preset_names(const appoptions_t& options)
{
    std::vector<std::string> names;
    for (u64 i = 0; i < options.presets.count; ++i)
        names.push_back(Text(options.presets.data[i].name));
    return names;
}

using OptionsPresets = OptionsDialogTest;

// Photos in the folder, hidden temporaries left out.
int photos_in(const std::string& folder)
{
    int n = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        n += entry.is_regular_file(ignored) && entry.path().filename().string()[0] != '.' ? 1 : 0;
    return n;
}

TEST_F(OptionsPresets, CreateAppliesEveryPendingEditThenAddsThePreset)
{
    const std::string sandbox = lumivane_gui::SandboxPath();
    dialog->show();
    // Pending edits on three pages.
    ui().text_photoPath->setText(Q(sandbox + "/studio"));
    ui().text_filenameExpression->setText(QStringLiteral("Studio_[S]"));
    ui().check_autoScanBarcode->click();

    struct Answer
    {
        const char* name;
        bool accepted;
        const char* text;
        std::vector<std::string> expected; // the presets afterwards
    } answers[] = {
        {"cancelled: nothing at all", false, "Ignored", {}},
        {"an empty name: nothing at all", true, "", {}},
        {"a name: applied, saved, then added", true, "Studio", {"Studio"}},
        {"the same name again: a second preset", true, "Studio", {"Studio", "Studio"}},
    };
    for (const Answer& answer : answers)
    {
        SCOPED_TRACE(answer.name);
        recorded.calls.clear();
        recorded.texts = {{answer.accepted, QString::fromUtf8(answer.text)}};
        ui().buttonCreatePreset->click();
        ASSERT_EQ(recorded.calls.size(), 1u);
        EXPECT_EQ(recorded.calls[0], "text|Create Preset|Specify name for new preset:|New Preset");
        EXPECT_EQ(recorded.parents.back(), dialog.get());
        EXPECT_EQ(preset_names(app->options), answer.expected);
        EXPECT_EQ(list_texts(ui().listPresets), answer.expected);
        if (answer.expected.empty())
        {
            EXPECT_EQ(Text(app->options.filename_expression), "LVP_[S]") << "nothing applied";
            continue;
        }
        // Every page's pending edit was applied and committed first.
        EXPECT_EQ(Text(app->options.photo_path.path), sandbox + "/studio");
        EXPECT_EQ(Text(app->options.filename_expression), "Studio_[S]");
        EXPECT_TRUE(app->options.auto_scan_barcode);
        EXPECT_EQ(Text(grid_get_options()->filename_expression), "Studio_[S]");
        // The new preset holds them, is current, and is shown.
        const apppreset_t& preset = app->options.presets.data[app->options.presets.count - 1];
        EXPECT_EQ(Text(preset.photo_path.path), sandbox + "/studio");
        EXPECT_EQ(Text(preset.filename_expression), "Studio_[S]");
        EXPECT_EQ(app->options.preset_index, static_cast<i32>(app->options.presets.count - 1));
        EXPECT_EQ(ui().listPresets->currentRow(), ui().listPresets->count() - 1);
        EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), sandbox + "/studio");
        EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)), "Studio_[S]");
    }
    // The save ran before the preset was added: the file has the edits and
    // the presets before this one.
    appoptions_t saved;
    ASSERT_TRUE(LoadSaved(saved));
    EXPECT_EQ(Text(saved.filename_expression), "Studio_[S]");
    EXPECT_EQ(preset_names(saved), std::vector<std::string>{"Studio"});
    appoptions_release(saved);
}

TEST_F(OptionsPresets, DeleteRenameAndActivateActOnTheCurrentRow)
{
    const std::string sandbox = lumivane_gui::SandboxPath();
    // Three presets, each a folder and an expression of its own.
    const char* const names[] = {"A", "B", "C"};
    for (const char* name : names)
    {
        dirname_set(app->options.photo_path, (sandbox + "/" + name).c_str());
        stringbuffer_set(app->options.filename_expression, (std::string(name) + "_[S]").c_str());
        options_add_preset(string_make(name));
    }
    dirname_set(app->options.photo_path, (sandbox + "/current").c_str());
    stringbuffer_set(app->options.filename_expression, "Current_[S]");
    options_commit();
    dialog->show();
    EXPECT_EQ(list_texts(ui().listPresets), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ui().listPresets->currentRow(), -1) << "no row is made current";
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), "-");
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)), "-");

    // Without a current row the three commands do nothing.
    ui().buttonDeletePreset->click();
    ui().buttonRenamePreset->click();
    ui().buttonActivatePreset->click();
    EXPECT_EQ(preset_names(app->options), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_EQ(Text(app->options.filename_expression), "Current_[S]");

    // Selecting a row shows its preset.
    ui().listPresets->setCurrentRow(1);
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), sandbox + "/B");
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)), "B_[S]");

    // Rename: cancelled, empty, then a name (plain text, markup and all).
    recorded.texts = {{false, QStringLiteral("Ignored")}, {true, QString()}, {true, QStringLiteral("<b>B2</b>")}};
    for (int i = 0; i < 3; ++i)
        ui().buttonRenamePreset->click();
    ASSERT_EQ(recorded.calls.size(), 3u);
    EXPECT_EQ(recorded.calls[0], "text|Rename Preset|Specify new name for new preset:|B");
    EXPECT_EQ(recorded.calls[2], "text|Rename Preset|Specify new name for new preset:|B");
    EXPECT_EQ(preset_names(app->options), (std::vector<std::string>{"A", "<b>B2</b>", "C"}));
    EXPECT_EQ(list_texts(ui().listPresets), (std::vector<std::string>{"A", "<b>B2</b>", "C"}));

    // Activate: the preset's folder and expression become the options and
    // the fields, the grid gets them, other unapplied edits stay.
    ui().text_applicationName->setText(QStringLiteral("Unapplied"));
    ui().buttonActivatePreset->click();
    EXPECT_EQ(Text(app->options.photo_path.path), sandbox + "/B");
    EXPECT_EQ(Text(app->options.filename_expression), "B_[S]");
    EXPECT_EQ(app->options.preset_index, 1);
    EXPECT_EQ(Text(grid_get_options()->photo_path), sandbox + "/B");
    EXPECT_EQ(Text(grid_get_options()->filename_expression), "B_[S]");
    EXPECT_EQ(Std(ui().text_photoPath->text()), sandbox + "/B");
    EXPECT_EQ(Std(ui().text_filenameExpression->text()), "B_[S]");
    EXPECT_EQ(Preview(), "B_1.JPG");
    EXPECT_EQ(Std(ui().text_applicationName->text()), "Unapplied");
    EXPECT_EQ(Text(app->options.application_name), "Group1");

    // Delete, without a question: the row and the preset go, and the labels
    // show the preset of the row that is current afterwards.
    recorded.calls.clear();
    ui().buttonDeletePreset->click();
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_EQ(preset_names(app->options), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list_texts(ui().listPresets), (std::vector<std::string>{"A", "C"}));
    const int current = ui().listPresets->currentRow();
    ASSERT_GE(current, 0);
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)),
              Text(app->options.presets.data[current].photo_path.path));
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)),
              Text(app->options.presets.data[current].filename_expression));
    ui().listPresets->setCurrentRow(0);
    ui().buttonDeletePreset->click();
    EXPECT_EQ(list_texts(ui().listPresets), std::vector<std::string>{"C"});
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), sandbox + "/C");
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)), "C_[S]");
    // The last one: its labels stay when the list empties.
    ui().buttonDeletePreset->click();
    EXPECT_EQ(app->options.presets.count, 0u);
    EXPECT_EQ(ui().listPresets->count(), 0);
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), sandbox + "/C");
    EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetFilenameExpression)), "C_[S]");

    // The next Apply saves the list as it now is.
    ui().buttonApply->click();
    appoptions_t saved;
    ASSERT_TRUE(LoadSaved(saved));
    EXPECT_EQ(saved.presets.count, 0u);
    EXPECT_EQ(saved.preset_index, -1);
    appoptions_release(saved);
}

// A preset chosen in the dialog acts at once, and Cancel undoes it: the
// folder, the expression and the preset index go back, and the grid and the
// cameras get them back too, so the next photo is named and stored as
// before. A preset whose folder the options file refused keeps the folder
// in use: its page says why before and after it is applied, the log says
// it once, and the next photo still has a folder to go to.
TEST_F(OptionsPresets, APresetChosenThenCancelledIsUndoneAndOneWithARefusedFolderKeepsTheFolderInUse)
{
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string current = sandbox + "/current-folder";
    const std::string good = sandbox + "/good-folder";
    dirname_set(app->options.photo_path, good.c_str());
    stringbuffer_set(app->options.filename_expression, "Good_[S]");
    options_add_preset(string_make("Good"));
    // As the options file leaves a preset whose folder it refused.
    stringbuffer_set(app->options.filename_expression, "Refused_[S]");
    options_add_preset(string_make("Refused"));
    apppreset_t& refused = app->options.presets.data[1];
    dirname_clear(refused.photo_path);
    refused.refused_path.kept = true;
    stringbuffer_set(refused.refused_path.text, "relative/x");
    stringbuffer_t taken;
    stringbuffer_initialise(taken);
    EXPECT_FALSE(dir_take_absolute(taken, string_make("relative/x"), refused.refused_path.why));
    stringbuffer_release(taken);
    dirname_set(app->options.photo_path, current.c_str());
    stringbuffer_set(app->options.filename_expression, "Current_[S]");
    options_commit();
    const i32 index_before = app->options.preset_index;
    lumivane_test::LogCapture log;
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);

    struct Choice
    {
        const char* name;
        int row;
        std::string folder;     // in use once it is applied
        const char* expression; // in use once it is applied
        const char* status;     // the page's status line
    };
    const Choice choices[] = {
        {"a preset with its folder", 0, good, "Good_[S]", "Ready"},
        {"a preset whose folder was refused", 1, current, "Refused_[S]",
         "Folder refused, the folder in use stays: it is not a full path: a folder starts with \"/\" or \"~/\""},
    };
    for (const Choice& choice : choices)
    {
        SCOPED_TRACE(choice.name);
        dialog->show();
        ui().tabs->setCurrentWidget(ui().tabPresets);
        ui().listPresets->setCurrentRow(choice.row);
        EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetStatus)), choice.status) << "said before it is chosen";
        log.Clear();
        ui().buttonActivatePreset->click();
        EXPECT_EQ(Text(app->options.photo_path.path), choice.folder);
        EXPECT_EQ(Text(grid_get_options()->photo_path), choice.folder);
        EXPECT_EQ(Text(grid_get_options()->filename_expression), choice.expression);
        EXPECT_EQ(Std(ui().text_photoPath->text()), choice.folder);
        EXPECT_EQ(log.Count("Preset folder refused, the download folder in use is kept (it is not a full path"),
                  choice.row == 1 ? 1u : 0u);
        EXPECT_EQ(Std(outsidetext_label_line(ui().labelPresetPhotoPath)), choice.row == 1 ? "relative/x" : good)
            << "the folder as the file holds it";
        lumivane_gui::Tick(2);
        if (choice.row == 1)
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_preset_folder_refused").empty());

        // A shot meanwhile: the preset's folder, or the one kept.
        const int before = photos_in(choice.folder);
        app->actions->selectCamera(camera);
        app->actions->cameraShoot();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return photos_in(choice.folder) == before + 1; }))
            << "the photo is saved in " << choice.folder;

        // Cancel: everything the choice set goes back, to the cameras too.
        ui().buttonCancel->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(Text(app->options.photo_path.path), current);
        EXPECT_EQ(Text(app->options.filename_expression), "Current_[S]");
        EXPECT_EQ(app->options.preset_index, index_before);
        EXPECT_EQ(Text(grid_get_options()->photo_path), current);
        EXPECT_EQ(Text(grid_get_options()->filename_expression), "Current_[S]");
        lumivane_gui::Tick(2);
        const int kept = photos_in(current);
        app->actions->cameraShoot();
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return photos_in(current) == kept + 1; }))
            << "after Cancel the photo goes where it went before";
        app->actions->selectCamera(nullptr);
    }

    // Chosen, then applied (OK, or Apply before Cancel): it stays. Chosen,
    // then the options reset: Cancel keeps the defaults.
    struct After
    {
        const char* name;
        std::function<void()> close;
        std::string folder;
        std::string expression;
    };
    const After afters[] = {
        {"OK", [&] { ui().buttonOK->click(); }, good, "Good_[S]"},
        {"Apply, then Cancel", [&] { ui().buttonApply->click(); ui().buttonCancel->click(); }, good, "Good_[S]"},
        {"Reset Options, then Cancel",
         [&] {
             recorded.answers = {QMessageBox::Reset};
             ui().buttonResetOptions->click();
             ui().buttonCancel->click();
         },
         "", OPTIONS_DEFAULT_EXPRESSION},
    };
    for (const After& after : afters)
    {
        SCOPED_TRACE(after.name);
        dirname_set(app->options.photo_path, current.c_str());
        stringbuffer_set(app->options.filename_expression, "Current_[S]");
        options_commit();
        dialog->show();
        ui().listPresets->setCurrentRow(0);
        ui().buttonActivatePreset->click();
        after.close();
        EXPECT_FALSE(dialog->isVisible());
        if (!after.folder.empty())
            EXPECT_EQ(Text(app->options.photo_path.path), after.folder);
        else
            EXPECT_NE(Text(app->options.photo_path.path), current) << "the default, not the folder before";
        EXPECT_EQ(Text(app->options.filename_expression), after.expression);
        EXPECT_EQ(Text(grid_get_options()->filename_expression), after.expression);
    }
}

// Cancel takes back a preset's folder and expression only where the options
// still hold what the preset set. Another road that set either meanwhile (a
// master's SetOptionsMsg, the API, a script through the API, the Filename
// Options list) keeps what it set: Cancel once wrote back what was there
// before the preset, and a master then sent that old value to every node.
TEST_F(OptionsPresets, CancelTakesBackOnlyWhatStillHoldsThePresetsFolderAndExpression)
{
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string current = sandbox + "/cancel-current";
    const std::string chosen = sandbox + "/cancel-chosen";
    const std::string other = sandbox + "/cancel-other";
    const std::string programs = sandbox + "/cancel-program";
    for (const std::string& folder : {current, chosen, other, programs})
        std::filesystem::create_directories(folder);
    dirname_set(app->options.photo_path, chosen.c_str());
    stringbuffer_set(app->options.filename_expression, "Chosen_[S]");
    options_add_preset(string_make("Chosen"));
    dirname_set(app->options.photo_path, other.c_str());
    stringbuffer_set(app->options.filename_expression, "Other_[S]");
    options_add_preset(string_make("Other"));
    // Another computer, linked: it hears what this node, its master, sends.
    grid_test::FakeLink peer;
    ASSERT_NE(peer.Connect("192.0.2.47"), nullptr);
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    gridnode_connect(api, grid_test::ApiLink::Send, nullptr, nullptr, S("api"));
    gridnode_set_private(api);
    // The program's API on this computer, for the script's road: on
    // sockets of the sandbox, which no other test's program can hold.
    const std::string server = "ipc://" + sandbox + "/api-requests";
    const std::string publisher = "ipc://" + sandbox + "/api-events";
    stringbuffer_set(app->options.api_server_endpoint, server.c_str());
    stringbuffer_set(app->options.api_publisher_endpoint, publisher.c_str());
    app->options.enable_api = true;
    lumivane_test::LogCapture log;

    // A SetOptionsMsg with the folder and the expression given, as the
    // sender's link hands it to the grid.
    auto set_options = [](gridnode_t* sender, const char* folder, const char* expression) {
        ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
        if (folder)
            gridmsg_add(MSGFIELD_GRID_PHOTO_PATH, S(folder));
        if (expression)
            gridmsg_add(MSGFIELD_GRID_FILENAME_EXPRESSION, S(expression));
        const msg_t* built = gridmsg_finish(MSG_TYPE_REQUEST, 0);
        ASSERT_NE(built, nullptr);
        const std::vector<u8> bytes(reinterpret_cast<const u8*>(built),
                                    reinterpret_cast<const u8*>(built) + built->num_bytes);
        gridmsg_handle(sender, reinterpret_cast<const msg_t*>(bytes.data()));
    };
    // The example client sends the request through the API's sockets.
    auto script = [&](const std::string& request) {
        ChildProcess client(LUMIVANE_PYTHON, {LUMIVANE_API_CLIENT, "--server", server, "--publisher", publisher,
                                              "--seconds", "0", "--request", request},
                            {}, sandbox + "/cancel-client.txt");
        ASSERT_TRUE(client.Started());
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i)
        {
            lumivane_gui::Tick(1);
            ended = client.Wait(10);
        }
        ASSERT_TRUE(ended) << client.Output();
        EXPECT_TRUE(client.Exited() && client.Status() == 0) << client.Output();
        EXPECT_NE(client.Output().find("\"Result\": true"), std::string::npos) << client.Output();
    };

    struct Road
    {
        const char* name;
        bool master;                  // this node is the master (it sends its options on)
        std::function<void()> change; // the other road's change, made while the dialog is open
        std::string folder;           // in force after Cancel
        std::string expression;
    };
    const Road roads[] = {
        {"no other change: the preset is undone", true, [] {}, current, "Current_[S]"},
        {"a master's SetOptionsMsg sets the expression (never this computer's folder)", false,
         [&] { set_options(peer.node, "/master/folder", "Master_[S]"); }, current, "Master_[S]"},
        {"the API sets the folder and the expression", true,
         [&] { set_options(api, programs.c_str(), "Api_[S]"); }, programs, "Api_[S]"},
        {"the API sets the expression only", true, [&] { set_options(api, nullptr, "ApiOnly_[S]"); }, current,
         "ApiOnly_[S]"},
        {"a script sets the folder through the API", true,
         [&] {
             script("{\"msg_type\": \"Request\", \"msg_id\": \"SetOptionsMsg\", \"GridPhotoPath\": \"" + programs +
                    "\"}");
         },
         programs, "Current_[S]"},
        {"the Filename Options list chooses another preset", true,
         [&] {
             FilenameOptions* dock = app->mainWindow->findChild<FilenameOptions*>();
             ASSERT_NE(dock, nullptr);
             Choose(dock->form()->comboOptionsPreset, QStringLiteral("Other"));
         },
         other, "Other_[S]"},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        dirname_set(app->options.photo_path, current.c_str());
        stringbuffer_set(app->options.filename_expression, "Current_[S]");
        app->options.network_master = road.master;
        options_commit();
        ASSERT_TRUE(lumivane_gui::TickUntil([&] { return externalapi_is_open(); })) << "the API opens";
        lumivane_gui::Tick(2);
        dialog->show();
        ui().tabs->setCurrentWidget(ui().tabPresets);
        ui().listPresets->setCurrentRow(0);
        ui().buttonActivatePreset->click();
        ASSERT_EQ(Text(grid_get_options()->photo_path), chosen);
        ASSERT_EQ(Text(grid_get_options()->filename_expression), "Chosen_[S]");
        road.change();
        lumivane_gui::Tick(2);
        if (road.folder == current && road.expression == "Current_[S]")
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_preset_chosen_before_cancel").empty());
        peer.sent.clear();
        log.Clear();

        ui().buttonCancel->click();
        lumivane_gui::Tick(2);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(Text(app->options.photo_path.path), road.folder);
        EXPECT_EQ(Text(app->options.filename_expression), road.expression);
        EXPECT_EQ(Text(grid_get_options()->photo_path), road.folder) << "the cameras' folder";
        EXPECT_EQ(Text(grid_get_options()->filename_expression), road.expression);
        // What a master sends on: never the value the other road replaced.
        for (size_t i = 0; i < peer.sent.size(); ++i)
        {
            if (peer.Message(i)->field != MSGFIELD_SET_OPTIONS_MSG)
                continue;
            string_t expression;
            ASSERT_TRUE(gridmsg_get(peer.Message(i), MSGFIELD_GRID_FILENAME_EXPRESSION, expression));
            EXPECT_EQ(std::string(expression.str, expression.length), road.expression) << "sent to the other node";
        }
        EXPECT_EQ(log.Count("Options dialog cancelled, the preset chosen in it is undone"),
                  road.folder == current || road.expression == "Current_[S]" ? 1u : 0u);
    }
    app->options.network_master = false;
    app->options.enable_api = false;
    options_commit();
    lumivane_gui::Tick(2);
    gridnode_disconnect(api);
    gridnode_disconnect(peer.node);
}

TEST_F(OptionsPresets, BrowseButtonsFillTheirFieldsAndRestoreTheWorkingFolder)
{
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string elsewhere = sandbox + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(sandbox + "/editors");
    const std::string home = working_folder();
    recorded.wander = elsewhere;

    const std::string folder_options =
        std::to_string(static_cast<int>(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
    struct Case
    {
        const char* name;
        std::string custom_editor; // the stored option
        QPushButton* Ui_OptionsDialog::*button;
        QLineEdit* Ui_OptionsDialog::*field;
        std::string typed;  // the field's text before the click
        std::string answer; // empty: cancelled
        std::string call;   // what the chooser was asked
        std::string shown;  // the field afterwards
    } cases[] = {
        {"photo folder", "", &Ui_OptionsDialog::buttonBrowsePhotoPath, &Ui_OptionsDialog::text_photoPath,
         sandbox + "/from", sandbox + "/to",
         "folder|Select the folder to use when saving downloaded photos|" + sandbox + "/from|" + folder_options,
         sandbox + "/to"},
        {"photo folder, cancelled", "", &Ui_OptionsDialog::buttonBrowsePhotoPath, &Ui_OptionsDialog::text_photoPath,
         sandbox + "/from", "",
         "folder|Select the folder to use when saving downloaded photos|" + sandbox + "/from|" + folder_options,
         sandbox + "/from"},
        {"live-view folder", "", &Ui_OptionsDialog::buttonBrowseLiveviewPath, &Ui_OptionsDialog::text_liveviewPath,
         sandbox + "/lv", sandbox + "/frames",
         "folder|Select the folder to use when recording Liveview frames|" + sandbox + "/lv|" + folder_options,
         sandbox + "/frames"},
        {"product logo", "", &Ui_OptionsDialog::buttonBrowseProductLogo, &Ui_OptionsDialog::text_productLogo,
         sandbox + "/logo.png", sandbox + "/art/brand.png",
         "file|Select Product Logo Image|" + sandbox + "/logo.png|All Files (*.*)", sandbox + "/art/brand.png"},
        {"product logo, cancelled", "", &Ui_OptionsDialog::buttonBrowseProductLogo, &Ui_OptionsDialog::text_productLogo,
         sandbox + "/logo.png", "", "file|Select Product Logo Image|" + sandbox + "/logo.png|All Files (*.*)",
         sandbox + "/logo.png"},
        {"custom editor without one stored: the installed programs", "", &Ui_OptionsDialog::buttonBrowseCustomEditor,
         &Ui_OptionsDialog::text_customEditor, "", "/usr/bin/../bin/env", "file|Select the external editor|/usr/bin|",
         "/usr/bin/env"},
        {"custom editor: the stored editor's folder, not the field's", sandbox + "/editors/edit",
         &Ui_OptionsDialog::buttonBrowseCustomEditor, &Ui_OptionsDialog::text_customEditor, "/opt/typed/tool",
         sandbox + "/editors/./other", "file|Select the external editor|" + sandbox + "/editors|",
         sandbox + "/editors/other"},
        {"custom editor whose folder is gone: the installed programs", sandbox + "/gone/edit",
         &Ui_OptionsDialog::buttonBrowseCustomEditor, &Ui_OptionsDialog::text_customEditor, "/opt/typed/tool", "",
         "file|Select the external editor|/usr/bin|", "/opt/typed/tool"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringbuffer_set(app->options.custom_editor, c.custom_editor.c_str());
        app->options.use_custom_editor = true;
        dialog->show();
        QLineEdit* field = ui().*c.field;
        field->setText(Q(c.typed));
        recorded.calls.clear();
        recorded.parents.clear();
        recorded.files = {Q(c.answer)};
        (ui().*c.button)->click();
        ASSERT_EQ(recorded.calls.size(), 1u);
        EXPECT_EQ(recorded.calls[0], c.call);
        EXPECT_EQ(recorded.parents[0], dialog.get());
        EXPECT_EQ(Std(field->text()), c.shown);
        EXPECT_EQ(working_folder(), home) << "the working folder is restored";
        EXPECT_EQ(Text(app->options.photo_path.path).find("/to"), std::string::npos) << "no option until Apply";
    }
}
} // namespace
