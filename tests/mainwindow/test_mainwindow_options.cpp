// The options dialog's behaviour: every option shown by populate and written
// back by Apply (and into the options file), the verify, save and commit of
// every Apply, the enabling rules, the filename preview and the validation
// status, the window title, Reset Options and the style sheet's reload.
#include "mainwindow_options_fixture.h"

#include "app/app_actions.h"
#include "app/app_style.h"
#include "orvo/core/core_file.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "support/support_log_capture.h"
#include "support/support_small_fs.h"
#include "support/support_text.h"
#include "support/support_validation_cases.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace
{
using namespace options_test;

// --- one table: populate, then Apply, for every option ----------------------------------------

// One option through one showing: the value stored before it, what its
// editor shows, the user's edit (none: Apply as shown) and the option after
// Apply, in the live record and in the saved file.
struct option_case_t
{
    // The label SCOPED_TRACE prints. Each factory builds it as "key: why", so a failing
    // expectation names both the option and the case.
    std::string name;
    // Writes the case's starting value into the record. The test runs it on app->options before
    // showing the dialog, so this is the value populate must display.
    std::function<void(appoptions_t&)> store;
    // Assertions on the editor right after dialog->show(). They check what populate put into the
    // widget for the stored value, which may differ from it when the stored value is out of range.
    std::function<void(Ui_OptionsDialog&)> shown;
    // May be null. The test then presses Apply on the editor as populated, which checks that the
    // displayed value survives the round trip back into the record unchanged.
    std::function<void(Ui_OptionsDialog&)> edit;
    // Run twice by the test: once on app->options and once on the record loaded back from the
    // saved options file. One expectation therefore covers both the live record and the file.
    std::function<void(const appoptions_t&)> applied;
    std::function<void(Ui_OptionsDialog&)> after; // the editors after Apply; may be null
};

using TextMember = stringbuffer_t appoptions_t::*;
using LineEdit = QLineEdit* Ui_OptionsDialog::*;

// Builds a case for a string-buffer option edited in a line edit. An empty typed leaves edit null,
// so Apply runs on the shown text. The lambdas capture by value, so the member pointers and
// strings outlive this call. why defaults to empty, giving names such as "filenameExpression: ".
option_case_t text_case(const char* key, TextMember member, LineEdit edit, const std::string& stored,
                        std::optional<std::string> typed, const std::string& expected, const char* why = "")
{
    // Brace order follows the struct: name, store, shown, edit, applied, after. The edit lambda is
    // wrapped in std::function explicitly so that both arms of the conditional have one type with
    // nullptr.
    return {std::string(key) + ": " + why,
            [=](appoptions_t& o) { stringbuffer_set(o.*member, stored.c_str()); },
            [=](Ui_OptionsDialog& ui) { EXPECT_EQ(Std((ui.*edit)->text()), stored); },
            typed ? std::function<void(Ui_OptionsDialog&)>(
                        [=](Ui_OptionsDialog& ui) { (ui.*edit)->setText(Q(*typed)); })
                  : nullptr,
            [=](const appoptions_t& o) { EXPECT_EQ(Text(o.*member), expected); },
            nullptr};
}

// Like text_case, but for a dirname_t option, compared through its path field. The edit is never
// null, because each folder case checks how a typed path is turned into the stored one. For
// example, "  x\t " is stored trimmed as "x".
option_case_t folder_case(const char* key, dirname_t appoptions_t::*member, LineEdit edit, const std::string& stored,
                          const std::string& typed, const std::string& expected, const char* why)
{
    return {std::string(key) + ": " + why,
            [=](appoptions_t& o) { dirname_set(o.*member, stored.c_str()); },
            [=](Ui_OptionsDialog& ui) { EXPECT_EQ(Std((ui.*edit)->text()), stored); },
            [=](Ui_OptionsDialog& ui) { (ui.*edit)->setText(Q(typed)); },
            [=](const appoptions_t& o) { EXPECT_EQ(Text((o.*member).path), expected); },
            nullptr};
}

// The single filename_t option, product_logo. Its key and editor are fixed here, so only the
// values and the reason vary between the two logo cases.
option_case_t logo_case(const std::string& stored, const std::string& typed, const std::string& expected,
                        const char* why)
{
    return {std::string("productLogo: ") + why,
            [=](appoptions_t& o) { filename_set(o.product_logo, stored.c_str()); },
            [=](Ui_OptionsDialog& ui) { EXPECT_EQ(Std(ui.text_productLogo->text()), stored); },
            [=](Ui_OptionsDialog& ui) { ui.text_productLogo->setText(Q(typed)); },
            [=](const appoptions_t& o) { EXPECT_EQ(Text(o.product_logo.path), expected); },
            nullptr};
}

// The edit clicks the box exactly once, so the expected value after Apply is the negation of
// stored. A case stored true is named ": on, unticked"; one stored false is named ": off, ticked".
option_case_t check_case(const char* key, bool appoptions_t::*member, QCheckBox* Ui_OptionsDialog::*check,
                         bool stored)
{
    return {std::string(key) + (stored ? ": on, unticked" : ": off, ticked"),
            [=](appoptions_t& o) { o.*member = stored; },
            [=](Ui_OptionsDialog& ui) { EXPECT_EQ((ui.*check)->isChecked(), stored); },
            [=](Ui_OptionsDialog& ui) { (ui.*check)->click(); },
            [=](const appoptions_t& o) { EXPECT_EQ(o.*member, !stored); },
            nullptr};
}

// shown differs from stored when stored lies outside the spin box range. For example, networkPort
// stored 70000 shows 65535, and with typed nullopt Apply writes 65535 back. So expected equals
// shown in the out-of-range cases.
option_case_t spin_case(const char* key, i32 appoptions_t::*member, QSpinBox* Ui_OptionsDialog::*spin, i32 stored,
                        i32 shown, std::optional<i32> typed, i32 expected, const char* why)
{
    return {std::string(key) + ": " + why,
            [=](appoptions_t& o) { o.*member = stored; },
            [=](Ui_OptionsDialog& ui) { EXPECT_EQ((ui.*spin)->value(), shown); },
            typed ? std::function<void(Ui_OptionsDialog&)>([=](Ui_OptionsDialog& ui) { (ui.*spin)->setValue(*typed); })
                  : nullptr,
            [=](const appoptions_t& o) { EXPECT_EQ(o.*member, expected); },
            nullptr};
}

// shown: the current entry's text, empty for none; chosen: the entry the
// user picks, null for none.
option_case_t combo_case(const char* key, TextMember member, QComboBox* Ui_OptionsDialog::*combo,
                         const std::string& stored, const std::string& shown, const char* chosen,
                         const std::string& expected, const char* why)
{
    // Combo cases compare text, not index. The stored text can name an entry in another letter
    // case, or no entry at all, and each case says what Apply keeps.
    return {std::string(key) + ": " + why,
            [=](appoptions_t& o) { stringbuffer_set(o.*member, stored.c_str()); },
            [=](Ui_OptionsDialog& ui) {
                EXPECT_EQ(Std((ui.*combo)->currentText()), shown);
                // A negative currentIndex means no entry is selected. It must happen exactly when
                // shown is empty, that is, when no entry matched the stored text.
                EXPECT_EQ((ui.*combo)->currentIndex() < 0, shown.empty());
            },
            chosen ? std::function<void(Ui_OptionsDialog&)>(
                         [=](Ui_OptionsDialog& ui) { OptionsDialogTest::Choose(ui.*combo, QString::fromUtf8(chosen)); })
                   : nullptr,
            [=](const appoptions_t& o) { EXPECT_EQ(Text(o.*member), expected); },
            nullptr};
}

// The option has two editors: the custom-editor check box and the default-editor radio button.
// They must show opposite states. The edit clicks whichever one is currently off, so Apply is
// expected to write the negation of stored.
option_case_t editor_case(bool stored)
{
    return {std::string("useCustomEditor: ") +
                (stored ? "on, the default editor chosen" : "off, the custom one chosen"),
            [=](appoptions_t& o) { o.use_custom_editor = stored; },
            [=](Ui_OptionsDialog& ui) {
                EXPECT_EQ(ui.check_useCustomEditor->isChecked(), stored);
                EXPECT_EQ(ui.radioEditorDefault->isChecked(), !stored);
            },
            [=](Ui_OptionsDialog& ui) { (stored ? ui.radioEditorDefault : ui.check_useCustomEditor)->click(); },
            [=](const appoptions_t& o) { EXPECT_EQ(o.use_custom_editor, !stored); },
            nullptr};
}

// Builds the whole table. Folder cases live under sandbox. The order is significant: cases[1] is
// patched by index below, and the test runs the cases in sequence on one record, so each case sees
// the values earlier cases left in other options.
std::vector<option_case_t> option_cases(const std::string& sandbox)
{
    using U = Ui_OptionsDialog;
    using A = appoptions_t;
    // Each store sets only its own member. The networkPort case storing 0 then applying 54542
    // leaves a bindable port in the record before the enableNetwork flag cases switch the network
    // on.
    std::vector<option_case_t> cases = {
        text_case("filenameExpression", &A::filename_expression, &U::text_filenameExpression, "Take_[S4]", "[C]/[S]",
                  "[C]/[S]"),
        text_case("filenameExpression", &A::filename_expression, &U::text_filenameExpression, "Take_[S4]", "",
                  "LVP_[S]", "an empty expression is verified to the default"),
        text_case("filenameValidation", &A::filename_validation, &U::text_filenameValidation, "", "LVP_[0-9]+",
                  "LVP_[0-9]+"),
        text_case("applicationName", &A::application_name, &U::text_applicationName, "Group1", "Rig Left", "Rig Left"),
        text_case("barcodeCameraFilter", &A::barcode_camera_filter, &U::text_barcodeCameraFilter, "", "^Front",
                  "^Front"),
        text_case("customEditor", &A::custom_editor, &U::text_customEditor, "/usr/bin/gimp", "/usr/bin/darktable",
                  "/usr/bin/darktable"),
        text_case("networkMulticastGroup", &A::network_multicast_group, &U::text_networkMulticastGroup, "239.3.6.8",
                  "239.1.2.3", "239.1.2.3"),
        text_case("productName", &A::product_name, &U::text_productName, "Lumivane 3", "Studio <b>Ü</b>",
                  "Studio <b>Ü</b>", "markup and UTF-8 are the user's text"),
        text_case("apiServerEndpoint", &A::api_server_endpoint, &U::text_apiServerEndpoint, "tcp://127.0.0.1:54544",
                  "tcp://127.0.0.1:6000", "tcp://127.0.0.1:6000"),
        text_case("apiPublisherEndpoint", &A::api_publisher_endpoint, &U::text_apiPublisherEndpoint,
                  "tcp://127.0.0.1:54543", "tcp://127.0.0.1:6001", "tcp://127.0.0.1:6001"),
        text_case("applicationName", &A::application_name, &U::text_applicationName, "Left", std::nullopt, "Left",
                  "Apply without an edit keeps it"),
        folder_case("photoPath", &A::photo_path, &U::text_photoPath, sandbox + "/before", sandbox + "/a/../shots/",
                    sandbox + "/a/../shots/", "kept as written, as the options file and every other road keep it"),
        folder_case("photoPath", &A::photo_path, &U::text_photoPath, sandbox + "/before",
                    "  " + sandbox + "/trimmed\t ", sandbox + "/trimmed",
                    "blanks around it trimmed, not a folder named with them"),
        folder_case("photoPath", &A::photo_path, &U::text_photoPath, sandbox + "/before", "~/Shots",
                    sandbox + "/home/Shots", "~/ is the home folder, not a folder named \"~\""),
        folder_case("photoPath", &A::photo_path, &U::text_photoPath, sandbox + "/before", " ~", sandbox + "/home",
                    "~ alone is the home folder"),
        folder_case("liveviewPath", &A::liveview_path, &U::text_liveviewPath, sandbox + "/live",
                    sandbox + "/a/../frames", sandbox + "/a/../frames", "kept as written, as the options file keeps it"),
        folder_case("liveviewPath", &A::liveview_path, &U::text_liveviewPath, sandbox + "/live", "", "",
                    "an empty field stays empty, never the working folder"),
        logo_case(sandbox + "/logo.png", sandbox + "/art//brand.png", sandbox + "/art/brand.png", "set as a file path"),
        logo_case(sandbox + "/logo.png", "", "", "an empty field stays empty, never the working folder"),
        spin_case("liveviewDataLimit", &A::liveview_data_limit, &U::spin_liveviewDataLimit, 25, 25, 40, 40, "edited"),
        spin_case("liveviewDataLimit", &A::liveview_data_limit, &U::spin_liveviewDataLimit, 0, 1, std::nullopt, 1,
                  "below the range: shown at the bound and written back"),
        spin_case("liveviewDataLimit", &A::liveview_data_limit, &U::spin_liveviewDataLimit, 1000000, 999999,
                  std::nullopt, 999999, "above the range: the bound"),
        spin_case("networkPort", &A::network_port, &U::spin_networkPort, 54542, 54542, 6000, 6000, "edited"),
        spin_case("networkPort", &A::network_port, &U::spin_networkPort, 70000, 65535, std::nullopt, 65535,
                  "above the range: the bound"),
        spin_case("networkPort", &A::network_port, &U::spin_networkPort, -1, 0, std::nullopt, 0,
                  "below the range: the bound"),
        spin_case("networkPort", &A::network_port, &U::spin_networkPort, 0, 0, 54542, 54542,
                  "a port a node can bind again, before the network is switched on below"),
        spin_case("networkMaxTransfers", &A::network_max_transfers, &U::spin_networkMaxTransfers, 4, 4, 8, 8, "edited"),
        spin_case("networkMaxTransfers", &A::network_max_transfers, &U::spin_networkMaxTransfers, 0, 1, std::nullopt, 1,
                  "below the range: the bound"),
        spin_case("networkMaxTransfers", &A::network_max_transfers, &U::spin_networkMaxTransfers, 1000, 999,
                  std::nullopt, 999, "above the range: the bound"),
        editor_case(true),
        editor_case(false),
    };

    // The list-backed options: an exact entry, an entry chosen, a text of
    // another letter case (an older file's "disk"), which is shown as its
    // entry and kept, and a text no entry names, which is kept too.
    struct list_t
    {
        // The option's key in the options file, used in the case name.
        const char* key;
        TextMember member;
        QComboBox* Ui_OptionsDialog::*combo;
        // An exact entry's text. It is stored first and is expected to be shown and kept
        // unchanged.
        const char* entry;
        // A different entry, chosen by the user in the cases that include an edit.
        const char* other;
        const char* lower;       // an entry's text in another letter case
        const char* lower_entry; // that entry
    } lists[] = {
        {"defaultStorage", &A::default_storage, &U::combo_defaultStorage, "Both", "JPEG", "disk", "Disk"},
        {"defaultFocusMode", &A::default_focus_mode, &U::combo_defaultFocusMode, "AF Auto", "MF", "af single",
         "AF Single"},
        {"defaultDisplayMode", &A::default_display_mode, &U::combo_defaultDisplayMode, "Fixed Camera", "Disabled",
         "MULTIPLE LIVEVIEW", "Multiple Liveview"},
        {"networkDiscoveryMode", &A::network_discovery_mode, &U::combo_networkDiscoveryMode, "Broadcast", "Multicast",
         "manual", "Manual"},
    };
    // Five cases per list option. For defaultStorage, the stored "disk" is shown as the entry
    // "Disk", and with no edit Apply keeps "disk", the stored text rather than the entry's.
    // "Floppy" names no entry in any list.
    for (const list_t& l : lists)
    {
        // Exact entry stored, the other entry chosen: Apply writes the other entry's text.
        cases.push_back(combo_case(l.key, l.member, l.combo, l.entry, l.entry, l.other, l.other, "an entry chosen"));
        // Exact entry stored, nothing chosen: Apply writes the same entry's text back.
        cases.push_back(combo_case(l.key, l.member, l.combo, l.entry, l.entry, nullptr, l.entry, "kept as shown"));
        // Another letter case stored: shown as lower_entry, yet Apply writes back lower, not the
        // entry's spelling, because nothing was chosen.
        cases.push_back(combo_case(l.key, l.member, l.combo, l.lower, l.lower_entry, nullptr, l.lower,
                                   "another letter case: shown as its entry and kept"));
        // Once the user picks an entry, its own text replaces the stored spelling.
        cases.push_back(combo_case(l.key, l.member, l.combo, l.lower, l.lower_entry, l.other, l.other,
                                   "another letter case, then another entry chosen"));
        // "Floppy" matches no entry, so shown is empty and currentIndex stays negative. Apply
        // keeps "Floppy" rather than writing an empty text or the first entry.
        cases.push_back(combo_case(l.key, l.member, l.combo, "Floppy", "", nullptr, "Floppy",
                                   "no entry names it: no current entry, and the option is kept"));
    }

    // Each boolean option paired with its check box. Every one becomes two check_case entries
    // below, one starting off and one starting on.
    struct flag_t
    {
        const char* key;
        bool appoptions_t::*member;
        QCheckBox* Ui_OptionsDialog::*check;
    } flags[] = {
        {"generateFilename", &A::generate_filename, &U::check_generateFilename},
        {"wakeScreenSaver", &A::wake_screen_saver, &U::check_wakeScreenSaver},
        {"showMismatchWarning", &A::show_mismatch_warning, &U::check_showMismatchWarning},
        {"showCameraLostPopup", &A::show_camera_lost_popup, &U::check_showCameraLostPopup},
        {"drawProfile", &A::draw_profile, &U::check_drawProfile},
        {"drawDiagnostics", &A::draw_diagnostics, &U::check_drawDiagnostics},
        {"autoLoadScript", &A::auto_load_script, &U::check_autoLoadScript},
        {"autoConnect", &A::auto_connect, &U::check_autoConnect},
        {"autoSynchroniseTime", &A::auto_synchronise_time, &U::check_autoSynchroniseTime},
        {"autoScanBarcode", &A::auto_scan_barcode, &U::check_autoScanBarcode},
        {"filterBarcodeScanning", &A::filter_barcode_scanning, &U::check_filterBarcodeScanning},
        {"resetSequenceNum", &A::reset_sequence_num, &U::check_resetSequenceNum},
        {"resetSequenceNumOnEdit", &A::reset_sequence_num_on_edit, &U::check_resetSequenceNumOnEdit},
        {"resetBatchNum", &A::reset_batch_num, &U::check_resetBatchNum},
        {"resetBatchNumOnEdit", &A::reset_batch_num_on_edit, &U::check_resetBatchNumOnEdit},
        {"scanSequenceNum", &A::scan_sequence_num, &U::check_scanSequenceNum},
        {"scanBatchNum", &A::scan_batch_num, &U::check_scanBatchNum},
        {"enableNetwork", &A::enable_network, &U::check_enableNetwork},
        {"enableAPI", &A::enable_api, &U::check_enableAPI},
    };
    for (const flag_t& f : flags)
    {
        // Off last: no link or API socket is left switched on.
        cases.push_back(check_case(f.key, f.member, f.check, false));
        // This case starts from true and its Apply writes false. That is why the test's final
        // EXPECT_FALSE on enable_network and enable_api holds after the whole table has run.
        cases.push_back(check_case(f.key, f.member, f.check, true));
    }

    // The field keeps what the user left in it until the next showing.
    cases[1].after = [](Ui_OptionsDialog& ui) { EXPECT_EQ(Std(ui.text_filenameExpression->text()), ""); };
    // but the download folder's shows the folder as it was taken.
    for (option_case_t& c : cases)
        if (c.name.rfind("photoPath: ~", 0) == 0)
            c.after = [sandbox](Ui_OptionsDialog& ui) {
                // rfind(prefix, 0) == 0 is a starts-with test. After Apply the photoPath field
                // shows the expanded tilde, beginning with sandbox + "/home". The enclosing loop
                // picks the two tilde cases by their name prefix "photoPath: ~".
                EXPECT_EQ(Std(ui.text_photoPath->text()).rfind(sandbox + "/home", 0), 0u);
            };
    // Returned by value. Every lambda already holds its own copies, so the table stays valid after
    // sandbox goes.
    return cases;
}

using OptionsDialogBehaviour = OptionsDialogTest;

// One dialog and one record serve every case. The dialog stays visible after each Apply, so the
// shown checks rely on each show() refilling the editors from the record even while the dialog is
// already open.
TEST_F(OptionsDialogBehaviour, EveryOptionIsShownThenWrittenBackAndSavedByApply)
{
    // The sandbox path is the root under which every folder case builds its paths, including the
    // home folder used for "~".
    for (const option_case_t& c : option_cases(lumivane_gui::SandboxPath()))
    {
        SCOPED_TRACE(c.name);
        // The value goes into the live record directly, not through the dialog, as a value read
        // from the options file would.
        c.store(app->options);
        dialog->show();
        c.shown(ui());
        if (c.edit)
            c.edit(ui());
        // Apply verifies, writes, saves and commits. The applied check below then reads both the
        // live record and the file.
        ui().buttonApply->click();
        EXPECT_TRUE(dialog->isVisible()) << "Apply keeps the dialog open";
        c.applied(app->options);
        // A fresh record loaded from the options file the Apply just wrote. It is released once
        // the same applied check has run on it.
        appoptions_t saved;
        EXPECT_TRUE(LoadSaved(saved));
        c.applied(saved);
        appoptions_release(saved);
        // Only the cases patched in option_cases have an after check, for the text a field holds
        // after Apply.
        if (c.after)
            c.after(ui());
    }
    // recorded.calls collects every message box the dialog raised through its seams. Empty means
    // no save or refusal warning across the whole table.
    EXPECT_TRUE(recorded.calls.empty()) << "no warning: every save succeeded";
    // The last flag case of each switch turns it off, so after the table no network link or API
    // socket is left enabled.
    EXPECT_FALSE(app->options.enable_network);
    EXPECT_FALSE(app->options.enable_api);
}

// Apply writes, verifies, saves and commits on every press, also when no
// editor was touched: the commit hands the grid's share of the record over,
// so a change made to the record elsewhere reaches the grid as well.
TEST_F(OptionsDialogBehaviour, ApplyVerifiesSavesAndCommitsEvenWithoutAChange)
{
    dialog->show();
    // The options file is removed so that its reappearance after Apply proves a save happened
    // although no editor was touched.
    const std::string file = Text(app->optionsFile.path);
    std::filesystem::remove(file);
    stringbuffer_set(app->options.unique_tag, "Take 7"); // not on any page, shared with the grid
    // Apply must raise change.version even without an edit. The snapshot is compared after the
    // click.
    const i32 version = app->options.change.version;

    ui().buttonApply->click();
    EXPECT_TRUE(std::filesystem::exists(file)) << "saved";
    // grid_get_options returns the grid's copy. unique_tag reaches it only through the commit,
    // since no page edits it.
    EXPECT_EQ(Text(grid_get_options()->unique_tag), "Take 7") << "committed";
    EXPECT_GT(app->options.change.version, version);
    // One event-loop turn, so anything Apply queued settles before the OK part starts.
    lumivane_gui::Tick();

    // OK does the same and closes.
    std::filesystem::remove(file);
    stringbuffer_set(app->options.unique_tag, "Take 8");
    // An empty expression is verified to the default "LVP_[S]". The check below sees it in the
    // record and, through the commit, in the grid.
    ui().text_filenameExpression->clear();
    ui().buttonOK->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(Text(grid_get_options()->unique_tag), "Take 8");
    EXPECT_EQ(Text(app->options.filename_expression), "LVP_[S]") << "verified";
    EXPECT_EQ(Text(grid_get_options()->filename_expression), "LVP_[S]");

    // Cancel writes nothing.
    dialog->show();
    // An edit that Cancel must discard. Neither the record nor the next showing may keep it.
    ui().text_filenameExpression->setText("Cancelled_[S]");
    ui().buttonCancel->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Text(app->options.filename_expression), "LVP_[S]");
    dialog->show();
    // The next show() refills the field from the record, which still holds "LVP_[S]", so
    // "Cancelled_[S]" is gone.
    EXPECT_EQ(Std(ui().text_filenameExpression->text()), "LVP_[S]") << "the next showing discards the edit";
}

// --- enabling rules -----------------------------------------------------------------------------

struct enabled_t
{
    bool filter;        // text_barcodeCameraFilter
    bool editor;        // text_customEditor and its browse button
    bool network;       // the frame groupNetworkOptions
    bool multicast;     // text_networkMulticastGroup and its label, their own state
    bool api;           // the frame groupAPIOptions
};

// isEnabledTo(group) reads the multicast widgets' own enabled state, ignoring the frame. isEnabled
// includes the frame. So the field's own state survives the network frame being switched off, and
// its effective state is multicast && network.
void expect_enabled(Ui_OptionsDialog& ui, const enabled_t& e)
{
    EXPECT_EQ(ui.text_barcodeCameraFilter->isEnabled(), e.filter);
    EXPECT_EQ(ui.text_customEditor->isEnabled(), e.editor);
    EXPECT_EQ(ui.buttonBrowseCustomEditor->isEnabled(), e.editor);
    EXPECT_EQ(ui.groupNetworkOptions->isEnabled(), e.network);
    EXPECT_EQ(ui.text_networkMulticastGroup->isEnabledTo(ui.groupNetworkOptions), e.multicast);
    EXPECT_EQ(ui.labelNetworkMulticastGroup->isEnabledTo(ui.groupNetworkOptions), e.multicast);
    EXPECT_EQ(ui.text_networkMulticastGroup->isEnabled(), e.multicast && e.network);
    EXPECT_EQ(ui.groupAPIOptions->isEnabled(), e.api);
}

// Steps run in order on one dialog. Each expected state depends on every click before it, so a
// step cannot be moved without recomputing the ones after it.
TEST_F(OptionsDialogBehaviour, EditorsAreEnabledByTheirSwitches)
{
    // One action and the enabling state expected after it.
    struct Step
    {
        const char* name;
        std::function<void(OptionsDialogTest&)> act;
        enabled_t expected;
    } steps[] = {
        {"first showing: every switch off, Manual discovery", [](OptionsDialogTest& t) { t.dialog->show(); },
         {false, false, false, false, false}},
        {"the camera filter follows its box", [](OptionsDialogTest& t) { t.ui().check_filterBarcodeScanning->click(); },
         {true, false, false, false, false}},
        {"the custom editor's radio button", [](OptionsDialogTest& t) { t.ui().check_useCustomEditor->click(); },
         {true, true, false, false, false}},
        {"the network switch", [](OptionsDialogTest& t) { t.ui().check_enableNetwork->click(); },
         {true, true, true, false, false}},
        {"Multicast chosen", [](OptionsDialogTest& t) { Choose(t.ui().combo_networkDiscoveryMode, "Multicast"); },
         {true, true, true, true, false}},
        {"the network switched off: the frame, not the field's own state",
         [](OptionsDialogTest& t) { t.ui().check_enableNetwork->click(); }, {true, true, false, true, false}},
        {"switched on again: each field as it was", [](OptionsDialogTest& t) { t.ui().check_enableNetwork->click(); },
         {true, true, true, true, false}},
        {"Broadcast chosen", [](OptionsDialogTest& t) { Choose(t.ui().combo_networkDiscoveryMode, "Broadcast"); },
         {true, true, true, false, false}},
        {"the API switch", [](OptionsDialogTest& t) { t.ui().check_enableAPI->click(); },
         {true, true, true, false, true}},
        {"the default editor chosen", [](OptionsDialogTest& t) { t.ui().radioEditorDefault->click(); },
         {true, false, true, false, true}},
        {"cancelled: the next showing follows the options again",
         [](OptionsDialogTest& t) {
             // Ticks the custom editor without applying. Cancel and a new showing must restore the
             // stored state, where use_custom_editor is false.
             t.ui().check_useCustomEditor->click();
             t.ui().buttonCancel->click();
             t.dialog->show();
             EXPECT_FALSE(t.ui().check_useCustomEditor->isChecked());
             EXPECT_TRUE(t.ui().radioEditorDefault->isChecked());
         },
         {false, false, false, false, false}},
        {"shown with every switch on and Multicast stored",
         [](OptionsDialogTest& t) {
             // The previous step left the dialog open. It is closed before the record is edited
             // directly, so the next show() populates from the new values.
             t.ui().buttonCancel->click();
             appoptions_t& o = t.app->options;
             // Chained assignment sets all four switches true in the record itself. The editors
             // learn of it only through the show() below.
             o.filter_barcode_scanning = o.use_custom_editor = o.enable_network = o.enable_api = true;
             stringbuffer_set(o.network_discovery_mode, "Multicast");
             t.dialog->show();
         },
         {true, true, true, true, true}},
        {"a mode stored in lower case names its entry",
         [](OptionsDialogTest& t) {
             // The mode text is matched to its entry regardless of letter case, so "multicast"
             // selects Multicast and enables the group field.
             stringbuffer_set(t.app->options.network_discovery_mode, "multicast");
             t.dialog->show();
         },
         {true, true, true, true, true}},
        {"a mode no entry names counts as Manual",
         [](OptionsDialogTest& t) {
             // A text naming no entry leaves the combo without a current entry. The multicast
             // field is then disabled, as for Manual.
             stringbuffer_set(t.app->options.network_discovery_mode, "Carrier pigeon");
             t.dialog->show();
         },
         {true, true, true, false, true}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act(*this);
        expect_enabled(ui(), step.expected);
    }
    // Nothing of it was written: the switches stay as stored.
    EXPECT_TRUE(app->options.enable_network);
    // The record still holds every switch set on by the steps, so it is reset before the next
    // test.
    ResetOptions();
}

// --- the filename preview -----------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, ThePreviewShowsTheNameThatWillBeSaved)
{
    // The simulated cameras must be present before grid_get_camera(2) is looked up.
    ASSERT_TRUE(lumivane_gui::WaitForCameras(false));
    gridcamera_t* camera = grid_get_camera(2);
    ASSERT_NE(camera, nullptr);
    // A camera's name is outside text: markup in it stays text, and its '/'
    // cannot make a folder.
    grid_rename_camera(camera, string_make("<b>x</b>"));
    app->actions->selectCamera(camera);
    // Queues the answer to the text prompt that cameraSetGroup raises: accepted, with "Left" as
    // the group.
    recorded.texts = {{true, QStringLiteral("Left")}};
    app->actions->cameraSetGroup();
    ASSERT_EQ(Text(camera->group), "Left");
    // The prompt's record is cleared so later checks start from no calls.
    recorded.calls.clear();
    const std::string serial = Text(camera->serial_number);

    // Worked example: "[A]-[S3]-[B]" with node "Rig Left", sequence 7 and batch 2 gives
    // "Rig_Left-007-2.JPG". The space becomes '_' and [S3] pads to three digits. A barcode "../x"
    // gives "___x.JPG", with the dots and the slash each replaced.
    struct Case
    {
        const char* name;
        const char* expression;
        const char* node;    // the field's text
        bool selected;       // the third simulated camera is the application's current camera
        const char* unique;  // the options
        const char* barcode;
        i32 sequence;
        i32 batch;
        std::string expected;
    } cases[] = {
        {"the name policy page's example", "[A]_Camera[N]_Photo[S]", "Group1", false, "", "", 1, 1,
         "Group1_Camera0_Photo1.JPG"},
        {"the default expression", "LVP_[S]", "Group1", false, "", "", 1, 1, "LVP_1.JPG"},
        {"the node name as typed, the numbers as stored", "[A]-[S3]-[B]", "Rig Left", false, "", "", 7, 2,
         "Rig_Left-007-2.JPG"},
        {"sample camera without a selection", "[C]-[X]-[G]-[N]", "n", false, "", "", 1, 1,
         "Nikon_D7000-00123400--0.JPG"},
        {"sample tag and barcode when the options are empty", "[U]-[Z]", "n", false, "", "", 1, 1,
         "unique-barcode.JPG"},
        {"the tag and barcode options", "[U]-[Z]", "n", false, "Take2", "QR9", 1, 1, "Take2-QR9.JPG"},
        {"a barcode that climbs out of the folder stays inside it", "[Z]", "n", false, "", "../x", 1, 1, "___x.JPG"},
        {"the camera's own name of the photo, without its extension", "[O]", "n", false, "", "", 1, 1, "DSC_0001.JPG"},
        {"the selected camera: its name, group, number and serial", "[C]-[G]-[N]-[X]", "n", true, "", "", 1, 1,
         "<b>x<_b>-Left-2-" + serial + ".JPG"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without a selected camera the preview uses the sample camera values. With one, it uses
        // that camera's name, group, number and serial.
        app->actions->selectCamera(c.selected ? camera : nullptr);
        stringbuffer_set(app->options.application_name, c.node);
        stringbuffer_set(app->options.unique_tag, c.unique);
        stringbuffer_set(app->options.barcode, c.barcode);
        stringbuffer_set(app->options.filename_expression, c.expression);
        app->options.sequence_num = c.sequence;
        app->options.batch_num = c.batch;
        // show() computes the preview from the record's values before any typing.
        dialog->show();
        EXPECT_EQ(Preview(), c.expected);
        // Typed again: the preview follows the field as the user types.
        ui().text_filenameExpression->setText(QStringLiteral("x"));
        EXPECT_EQ(Preview(), "x.JPG");
        // Setting the expression back must give the same name as at showing, so show() and typing
        // compute it the same way.
        ui().text_filenameExpression->setText(QString::fromUtf8(c.expression));
        EXPECT_EQ(Preview(), c.expected);
    }
    // The label is plain text, so a camera name with markup is shown literally rather than
    // rendered.
    EXPECT_EQ(ui().labelFilenamePreview->textFormat(), Qt::PlainText);
    app->actions->selectCamera(nullptr);

    // The field's node name, not the option's; a new node name alone does not
    // recompute the preview.
    stringbuffer_set(app->options.application_name, "Stored");
    stringbuffer_set(app->options.filename_expression, "[A]");
    dialog->show();
    // Typing a new node name changes nothing yet: the preview still shows the stored "Stored".
    ui().text_applicationName->setText(QStringLiteral("Typed"));
    EXPECT_EQ(Preview(), "Stored.JPG");
    // An edit of the expression recomputes the preview, and this time it reads the node name from
    // the field: "Typed_".
    ui().text_filenameExpression->setText(QStringLiteral("[A]_"));
    EXPECT_EQ(Preview(), "Typed_.JPG");
}

// What the preview shows is the name a shot saves its photo under, the
// extension's letter case included.
TEST_F(OptionsDialogBehaviour, ThePreviewIsTheNameAShotSavesItsPhotoUnder)
{
    // Needs the cameras ready to shoot, unlike the preview-only tests.
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    dialog->show();
    ui().text_filenameExpression->setText(QStringLiteral("Same_As_Preview"));
    // Apply commits the expression, so the shot below is named by it.
    ui().buttonApply->click();
    const std::string preview = Preview();
    EXPECT_EQ(preview, "Same_As_Preview.JPG");
    ui().tabs->setCurrentWidget(ui().tabNamePolicy);
    // Two event-loop turns let the page switch paint before the screenshot is taken.
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_filename_preview").empty());

    gridcamera_t* camera = grid_get_camera(1);
    ASSERT_NE(camera, nullptr);
    // The photo count before the shot. TickUntil below waits for a newer photo.
    const u64 before = grid_num_photos();
    app->actions->selectCamera(camera);
    app->actions->cameraShoot();
    gridphoto_t* photo = nullptr;
    ASSERT_TRUE(lumivane_gui::TickUntil([&] {
        // The newest photo is the last index, count minus one. It counts only once it is local,
        // meaning its file has been saved.
        photo = grid_num_photos() > before ? grid_get_photo(grid_num_photos() - 1) : nullptr;
        return photo && photo->is_local;
    }));
    app->actions->selectCamera(nullptr);
    // Both the computed name and the saved file's name must equal the preview, extension case
    // included.
    EXPECT_EQ(Text(photo->computed_name), preview);
    EXPECT_EQ(std::filesystem::path(Text(photo->local_file.path)).filename().string(), preview);
}

// A camera named "START", 200 "W" and "END" in the filename: the preview is
// elided to the dialog, which stays on the screen with its buttons, also
// when it is shown again; the name is the preview's tool tip.
TEST_F(OptionsDialogBehaviour, ALongPreviewIsElidedToTheDialogOnTheScreen)
{
    ASSERT_TRUE(lumivane_gui::WaitForCameras(false));
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    // The original name, restored at the end so later tests see the camera as before.
    const std::string name = Text(camera->name);
    // 5 + 200 + 3 = 208 characters, far wider than the dialog, so the label must elide it.
    const std::string long_name = "START" + std::string(200, 'W') + "END";
    grid_rename_camera(camera, string_make(long_name.c_str()));
    app->actions->selectCamera(camera);
    stringbuffer_set(app->options.filename_expression, "[C]_[S]");
    const QRect screen = app->mainWindow->screen()->availableGeometry();
    QLabel* preview = ui().labelFilenamePreview;
    // Two showings: the first-time layout and the one after a reject, which must not grow past the
    // screen either.
    for (const char* showing : {"first shown", "shown again"})
    {
        SCOPED_TRACE(showing);
        dialog->show();
        ui().tabs->setCurrentWidget(ui().tabNamePolicy);
        lumivane_gui::Tick(2);
        // frameGeometry includes the window frame, so the whole dialog must fit within the
        // available screen width.
        EXPECT_LE(dialog->frameGeometry().width(), screen.width());
        for (QPushButton* button : {ui().buttonOK, ui().buttonApply, ui().buttonCancel, ui().buttonBrowsePhotoPath,
                                    ui().buttonBrowseCustomEditor})
        {
            // The button's top-left mapped to global coordinates, with its size, gives its
            // rectangle on the screen.
            const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(screen.contains(on_screen)) << button->objectName().toStdString() << " leaves the screen";
        }
        EXPECT_EQ(preview->textFormat(), Qt::PlainText);
        // The displayed, elided text's pixel width fits inside the label's contents rectangle.
        EXPECT_LE(preview->fontMetrics().horizontalAdvance(preview->text()), preview->contentsRect().width());
        EXPECT_TRUE(preview->text().startsWith(QStringLiteral("STARTWWW"))) << Std(preview->text());
        // Preview() still begins with the name's start: elision cuts the end or the middle, never
        // the first characters.
        EXPECT_EQ(Preview().substr(0, 10), "STARTWWWWW");
        EXPECT_TRUE(preview->toolTip().contains(QStringLiteral("STARTWWW")));
        // Screenshot only on the first showing, picked by the first letter of "first shown".
        if (showing[0] == 'f')
            EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_long_filename_preview").empty());
        // reject() closes the dialog like Cancel, so the second iteration's show() is a fresh
        // showing.
        dialog->reject();
        lumivane_gui::Tick();
    }
    app->actions->selectCamera(nullptr);
    grid_rename_camera(camera, string_make(name.c_str()));
}

// --- the validation status ----------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, TheValidationStatusFollowsTheExpression)
{
    // Every refusal status begins with this prefix, followed by the reason.
    const std::string INVALID = "Invalid regular expression: ";
    struct Case
    {
        std::string name;
        std::string expression;
        std::string status;
    };
    // Each status is checked after the whole text is typed. Invalid texts name the first fault the
    // engine reports.
    std::vector<Case> cases = {
        {"empty: no validation", "", "Disabled"},
        {"a name pattern", "LVP_[0-9]+\\.jpg", "Enabled"},
        {"alternatives and anchors", "^(Front|Back)_[0-9]{4}\\.(jpg|JPG)$", "Enabled"},
        {"an unclosed bracket", "LVP_[0-9", INVALID + "a '[' without its ']'"},
        {"an unclosed group", "(LVP", INVALID + "a '(' without its ')'"},
        {"a bad repetition count", "a{2,1}", INVALID + "a repetition count whose end is below its start"},
        {"nested repetitions whose counts multiply past the engine's", "((((a{1,60}){1,60}){1,60}){1,60})",
         INVALID + "too large to match at a bounded cost"},
        {"stacked quantifiers, bounded by the engine", "^a+*+++++", "Enabled"},
        {"a back-reference, which the matcher would backtrack over without bound", "(.*)(.*)\\2x",
         INVALID + "back-references are not supported"},
        {"a backslash before a digit inside a bracket is a literal", "LVP_[\\1]", "Enabled"},
    };
    // Typed key by key, each key's text compiled: the slow texts on the way
    // to their last character too.
    for (const lumivane_test::SlowValidation& slow : lumivane_test::SlowValidations())
        cases.push_back({slow.why, slow.expression, slow.refusal ? INVALID + slow.refusal : "Enabled"});
    // Collects log lines while it lives. Count below checks that typing wrote nothing about
    // validation.
    lumivane_test::LogCapture log;
    dialog->show();
    // The stored validation expression is empty, so the first showing reports Disabled.
    EXPECT_EQ(Std(ui().labelFilenameValidationStatus->text()), "Disabled");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name + ": " + c.expression);
        // Typed key by key, as the user does: the status follows each key,
        // the log hears nothing of it.
        ui().text_filenameValidation->clear();
        // keyClicks types one character at a time, so every prefix is compiled on the way. For
        // example, "(LVP" passes through "(", "(L" and "(LV" before the last key.
        QTest::keyClicks(ui().text_filenameValidation, QString::fromStdString(c.expression));
        // ASSERT, because a status check on a partly typed text would be meaningless.
        ASSERT_EQ(Std(ui().text_filenameValidation->text()), c.expression);
        EXPECT_EQ(Std(ui().labelFilenameValidationStatus->text()), c.status);
        // The status is computed from the field alone. The record's validation stays empty until
        // an Apply.
        EXPECT_EQ(Text(app->options.filename_validation), "") << "typing touches no option";
    }
    EXPECT_EQ(log.Count("filename validation"), 0u) << "typing logs nothing";
    // The showing computes the status of the stored expression.
    ui().buttonCancel->click();
    // The dialog is closed, then the record is given an invalid expression. The next show() must
    // compute its status during populate.
    stringbuffer_set(app->options.filename_validation, "[bad");
    dialog->show();
    EXPECT_EQ(Std(ui().labelFilenameValidationStatus->text()).rfind("Invalid regular expression: ", 0), 0u);
    stringbuffer_set(app->options.filename_validation, "ok");
    dialog->show();
    EXPECT_EQ(Std(ui().labelFilenameValidationStatus->text()), "Enabled");
}

// An expression the program does not take, read from the options file, is
// shown where the user wrote it with why it is not used (the filename
// validation and the barcode camera filter), and Apply takes it back as it
// is, with the other edits: the file keeps it, validation stays off.
TEST_F(OptionsDialogBehaviour, ARefusedExpressionFromTheFileIsShownWithWhyAndKept)
{
    // A count of 511 exceeds the 255 limit the status names, so the status refuses it, although
    // the text is still shown.
    const std::string validation = ".{0,511}\\.JPG";
    // \b is one of the unsupported anchors, so the filter status refuses it.
    const std::string filter = "(\\bCamera1)+";
    stringbuffer_set(app->options.filename_validation, validation.c_str());
    stringbuffer_set(app->options.barcode_camera_filter, filter.c_str());
    // The filter switch is on so that the filter field is enabled and its status is meaningful.
    app->options.filter_barcode_scanning = true;
    dialog->show();
    EXPECT_EQ(Std(ui().text_filenameValidation->text()), validation);
    EXPECT_EQ(Std(ui().labelFilenameValidationStatus->text()),
              "Invalid regular expression: a repetition count over 255, longer than a name");
    EXPECT_EQ(Std(ui().text_barcodeCameraFilter->text()), filter);
    EXPECT_EQ(Std(ui().labelBarcodeCameraFilterStatus->text()),
              "Invalid regular expression, no camera is scanned: the anchors \\b \\B \\< \\> \\` \\' are not "
              "supported");
    // Plain text, so a reason quoting regex characters such as '<' is shown literally.
    for (QLabel* status : {ui().labelFilenameValidationStatus, ui().labelBarcodeCameraFilterStatus})
        EXPECT_EQ(status->textFormat(), Qt::PlainText);
    // Each page is made current and given two event-loop turns before its screenshot.
    ui().tabs->setCurrentWidget(ui().tabFilenameValidation);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_refused_validation").empty());
    ui().tabs->setCurrentWidget(ui().tabBarcode);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_refused_barcode_filter").empty());

    // The filter's status follows the typing too.
    ui().text_barcodeCameraFilter->setText(QStringLiteral("Camera[12]"));
    // A plain bracket expression compiles, so the status becomes Enabled while typing.
    EXPECT_EQ(Std(ui().labelBarcodeCameraFilterStatus->text()), "Enabled");
    ui().text_barcodeCameraFilter->setText(QString());
    // An empty filter has its own status, distinct from Disabled, because the switch is still on.
    EXPECT_EQ(Std(ui().labelBarcodeCameraFilterStatus->text()), "Empty: no camera is scanned while it is enabled");
    // The refused filter is put back so that the Apply below receives it unchanged.
    ui().text_barcodeCameraFilter->setText(QString::fromStdString(filter));

    // Apply with another edit: no refusal, both texts kept and saved.
    ui().text_applicationName->setText(QStringLiteral("North"));
    // Cleared so the check below proves Apply raised no refusal despite the two refused texts.
    recorded.calls.clear();
    ui().buttonApply->click();
    EXPECT_TRUE(recorded.calls.empty()) << recorded.calls[0];
    EXPECT_EQ(Text(app->options.application_name), "North");
    EXPECT_EQ(Text(app->options.filename_validation), validation);
    EXPECT_EQ(Text(app->options.barcode_camera_filter), filter);
    // The record keeps the refused text, but the grid's copy holds an empty validation, so nothing
    // is validated.
    EXPECT_EQ(Text(grid_get_options()->filename_validation), "") << "validation is off while it is refused";
    const std::string saved = lumivane_test::ReadFile(Text(app->optionsFile.path));
    // The file escapes the backslash. The literal "\\\\" is two backslash characters, so the file
    // holds ".{0,511}\\.JPG".
    EXPECT_NE(saved.find("\"filenameValidation\": \".{0,511}\\\\.JPG\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"barcodeCameraFilter\": \"(\\\\bCamera1)+\""), std::string::npos) << saved;
    ui().buttonCancel->click();
}

// --- what Apply refuses ---------------------------------------------------------------------------

// A text the options cannot take is refused whole at Apply and OK: a warning
// names the field and why, its page is shown, the dialog stays open with
// every edit, nothing is written or saved, and the log says it once. The
// endpoints and the port are checked while their group is switched on.
TEST_F(OptionsDialogBehaviour, ApplyRefusesATextTheOptionsCannotTake)
{
    using U = Ui_OptionsDialog;
    // The switch ticked first (null: none), then the text typed into the
    // field (null: the node's port, set to the number).
    struct Case
    {
        // Names the case in SCOPED_TRACE.
        const char* name;
        // The switch to tick before typing. Null means none, as for fields checked whatever their
        // switch.
        QCheckBox* U::*enable;
        // Null means no text field: the case sets the network spin box to 0 instead.
        QLineEdit* U::*field;
        const char* text;
        // The page the dialog must make current when it refuses this field.
        QWidget* U::*page;
        // The key named in the refusal's log line, "Options not applied, <key> refused: ".
        const char* key;
        std::string message; // in the warning, after the field's label and text
    };
    // The reason shared by the port cases: a wrapped number, '*', and a spin box set to 0.
    const std::string PORT = "the port must be a number from 1 to 65535.";
    // A download folder the judge refuses: a relative path (it named a
    // folder under the working folder). Live-view folders frames cannot be
    // saved in (they have no fallback): a file in the folder's place or
    // above it, and a read-only disk (tried for real: root passes the bits).
    // A download folder that cannot be written now is taken (see below).
    const std::string sandbox = lumivane_gui::SandboxPath();
    // A regular file used as a folder, and below, a path under it, so the live-view folder cannot
    // be made.
    const std::string plain_file = sandbox + "/a file";
    std::ofstream(plain_file) << "not a folder";
    const std::string under = plain_file + "/photos";
    const std::string readonly = sandbox + "/read-only";
    const std::string readonly_new = readonly + "/new";
    std::filesystem::create_directories(readonly);
    // A small file system mounted over the read-only folder.
    lumivane_test::SmallFileSystem disk(readonly, 65536);
    // mounted is true only if both the mount and the read-only switch worked. Otherwise the
    // read-only cases are not added.
    const bool mounted = disk.Mounted() && disk.MakeReadOnly();
    // Each message quotes the field's label and text. These prefixes hold the label and the
    // opening quote.
    const std::string FOLDER = "Photo Download Directory \"";
    const std::string LIVEVIEW = "Liveview Recording Directory \"";
    // Each case refuses exactly one field, while text_applicationName also carries an edit that
    // must not be written.
    std::vector<Case> cases = {
        {"a relative download folder", nullptr, &U::text_photoPath, "Photos", &U::tabPhotoDownload, "photoPath",
         FOLDER + "Photos\" cannot be used: it is not a full path: a folder starts with \"/\" or \"~/\"."},
        {"a download folder in the working folder", nullptr, &U::text_photoPath, "./Photos", &U::tabPhotoDownload,
         "photoPath", FOLDER + "./Photos\" cannot be used: it is not a full path"},
        {"a file as the live-view folder", nullptr, &U::text_liveviewPath, plain_file.c_str(), &U::tabPhotoDownload,
         "liveviewPath", LIVEVIEW + plain_file + "\" cannot be used: it is a file, not a folder."},
        {"a live-view folder under a file", nullptr, &U::text_liveviewPath, under.c_str(), &U::tabPhotoDownload,
         "liveviewPath", LIVEVIEW + under + "\" cannot be used: " + plain_file + " is a file, not a folder."},
        {"a validation expression the bounded engine refuses", nullptr, &U::text_filenameValidation, "(\\b){1,40}",
         &U::tabFilenameValidation, "filenameValidation",
         "Regular Expression \"(\\b){1,40}\" cannot be used: the anchors \\b \\B \\< \\> \\` \\' are not "
         "supported."},
        {"one longer than a name", nullptr, &U::text_filenameValidation, ".{0,511}x", &U::tabFilenameValidation,
         "filenameValidation",
         "Regular Expression \".{0,511}x\" cannot be used: a repetition count over 255, longer than a name."},
        {"one too large for it", nullptr, &U::text_filenameValidation, "(.|..|...)*a(.|..|...){250}x",
         &U::tabFilenameValidation, "filenameValidation",
         "Regular Expression \"(.|..|...)*a(.|..|...){250}x\" cannot be used: too large to match at a bounded cost."},
        {"a validation expression that does not compile", nullptr, &U::text_filenameValidation, "(unclosed",
         &U::tabFilenameValidation, "filenameValidation", "Regular Expression \"(unclosed\" cannot be used: "},
        {"an API port that would wrap", &U::check_enableAPI, &U::text_apiServerEndpoint, "tcp://127.0.0.1:99999999",
         &U::tabNetworkAPI, "apiServerEndpoint",
         "Request/reply server endpoint \"tcp://127.0.0.1:99999999\" cannot be used: " + PORT},
        {"an API port of the system's choosing", &U::check_enableAPI, &U::text_apiPublisherEndpoint,
         "tcp://127.0.0.1:*", &U::tabNetworkAPI, "apiPublisherEndpoint",
         "Event publisher endpoint \"tcp://127.0.0.1:*\" cannot be used: " + PORT},
        {"an address this computer does not have", &U::check_enableAPI, &U::text_apiPublisherEndpoint,
         "tcp://198.51.100.99:6001", &U::tabNetworkAPI, "apiPublisherEndpoint",
         "Event publisher endpoint \"tcp://198.51.100.99:6001\" cannot be used: 198.51.100.99 is not an address of "
         "this computer"},
        {"a transport no other program reaches", &U::check_enableAPI, &U::text_apiServerEndpoint, "inproc://api",
         &U::tabNetworkAPI, "apiServerEndpoint",
         "Request/reply server endpoint \"inproc://api\" cannot be used: only tcp://<address>:<port> and "
         "ipc://<path> endpoints can be bound."},
        {"the node's port 0", &U::check_enableNetwork, nullptr, "0", &U::tabNetworkAPI, "networkPort",
         "Port \"0\" cannot be used: " + PORT},
    };
    if (mounted)
    {
        // Iterated by pointer so that the case name can tell the existing read-only folder from
        // the new one below it.
        for (const std::string* folder : {&readonly, &readonly_new})
        {
            cases.push_back({folder == &readonly ? "a read-only live-view folder"
                                                 : "a new live-view folder on a read-only disk",
                             nullptr, &U::text_liveviewPath, folder->c_str(), &U::tabPhotoDownload, "liveviewPath",
                             LIVEVIEW + *folder + "\" cannot be used: it could not be written (Read-only file system)."});
        }
    }
    // Collects log lines for every case; it is cleared at the start of each one.
    lumivane_test::LogCapture log;
    const std::string file = Text(app->optionsFile.path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dialog->show();
        // Page 0 is made current so that the refusal's switch to the field's page is visible.
        ui().tabs->setCurrentIndex(0);
        // A valid edit beside the refused one. Refusal is whole, so it must not reach the record.
        ui().text_applicationName->setText(QStringLiteral("Not written"));
        // Every switch starts off in the record, so one click turns its group on, and its
        // endpoints are then checked.
        if (c.enable)
            (ui().*c.enable)->click();
        if (c.field)
        {
            (ui().*c.field)->clear();
            // The text is typed key by key, as a user would, so the dialog receives no text from a
            // paste.
            QTest::keyClicks(ui().*c.field, QString::fromUtf8(c.text));
        }
        else
            ui().spin_networkPort->setValue(0);
        // The file is removed so that any save during the refused OK would recreate it.
        std::filesystem::remove(file);
        recorded.calls.clear();
        log.Clear();
        // A refused Apply leaves change.version untouched, compared after the click.
        const i32 version = app->options.change.version;
        ui().buttonOK->click();
        EXPECT_TRUE(dialog->isVisible()) << "OK does not close over a refusal";
        ASSERT_EQ(recorded.calls.size(), 1u);
        // Each recorded call is "kind|title|text...", so this checks a warning titled Options Not
        // Applied.
        EXPECT_EQ(recorded.calls[0].rfind("warning|Options Not Applied|", 0), 0u) << recorded.calls[0];
        EXPECT_NE(recorded.calls[0].find(c.message), std::string::npos) << recorded.calls[0];
        EXPECT_NE(recorded.calls[0].find("No option was changed."), std::string::npos);
        EXPECT_EQ(ui().tabs->currentWidget(), ui().*c.page) << "the field's page is shown";
        // Exactly one log line per refusal, carrying the field's key.
        EXPECT_EQ(log.Count(std::string("Options not applied, ") + c.key + " refused: "), 1u);
        EXPECT_EQ(log.Count("filename validation"), 0u) << "said once, by the dialog's line";
        EXPECT_EQ(Text(app->options.application_name), "Group1") << "nothing written";
        EXPECT_FALSE(app->options.enable_api);
        EXPECT_FALSE(app->options.enable_network);
        EXPECT_EQ(app->options.change.version, version);
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing saved";
        EXPECT_EQ(Std(ui().text_applicationName->text()), "Not written") << "the edits stay";
        const std::string folder = Text(app->options.photo_path.path);
        // The grid's folder still equals the record's, so nothing was committed.
        EXPECT_EQ(Text(grid_get_options()->photo_path), folder) << "nothing committed";
        if (c.field == &U::text_photoPath)
        {
            // Create Preset applies first: refused alike, before a name is asked.
            recorded.calls.clear();
            // A prompt answer is queued. It stays unused because Create Preset is refused before
            // asking for a name.
            recorded.texts = {{true, QStringLiteral("Never made")}};
            ui().buttonCreatePreset->click();
            ASSERT_EQ(recorded.calls.size(), 1u);
            EXPECT_EQ(recorded.calls[0].rfind("warning|Options Not Applied|", 0), 0u) << recorded.calls[0];
            // texts still holds its one queued answer, so no name was asked.
            EXPECT_EQ(recorded.texts.size(), 1u) << "no preset name is asked";
            EXPECT_EQ(app->options.presets.count, 0u);
        }
        // Cancel discards the edits, so the next case's show() starts from the record again.
        ui().buttonCancel->click();
    }
    std::error_code ignored;
    const std::filesystem::path working = std::filesystem::current_path(ignored);
    // The relative "Photos" was never turned into a folder under the working directory by any try.
    EXPECT_FALSE(std::filesystem::exists(working / "Photos", ignored)) << "nothing made in the working folder";
    // The write tests on the read-only disk left nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(readonly, ignored)) << "nothing left by the tries";

    // Switched off, the API's endpoints and the node's port are not bound:
    // their texts are kept as typed.
    dialog->show();
    // The API switch is off, so the endpoint is not checked and the text is stored as typed.
    ui().text_apiServerEndpoint->setText(QStringLiteral("tcp://127.0.0.1:99999999"));
    recorded.calls.clear();
    ui().buttonApply->click();
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_EQ(Text(app->options.api_server_endpoint), "tcp://127.0.0.1:99999999");
    EXPECT_FALSE(app->options.enable_api);
    // A taken validation expression is written as before.
    ui().text_filenameValidation->setText(QStringLiteral("^IMG_[0-9]{4}\\.JPG$"));
    ui().buttonOK->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Text(app->options.filename_validation), "^IMG_[0-9]{4}\\.JPG$");
}

// A download folder that cannot be written now (a file in its place or
// above it, a read-only disk, tried for real: root passes the bits) is
// taken as every other road takes it, judged by the same rule: written,
// saved and committed, with one warning that says why and the fallback
// folder each photo goes to until it can be written. OK closes over it.
TEST_F(OptionsDialogBehaviour, ADownloadFolderThatCannotBeWrittenNowIsTakenAndTheDialogSaysWhereThePhotosGo)
{
    // The same file and read-only disk set up as in the refusal test. Here the download folder is
    // taken rather than refused.
    const std::string sandbox = lumivane_gui::SandboxPath();
    const std::string plain_file = sandbox + "/a file";
    std::ofstream(plain_file) << "not a folder";
    const std::string readonly = sandbox + "/read-only";
    std::filesystem::create_directories(readonly);
    lumivane_test::SmallFileSystem disk(readonly, 65536);
    // Read-only cases are added only when mounting and switching to read-only both worked.
    const bool mounted = disk.Mounted() && disk.MakeReadOnly();
    struct Case
    {
        const char* name;
        std::string folder;
        std::string cause;
    };
    // cause is the reason quoted in the warning after "cannot be written now: ".
    std::vector<Case> cases = {
        {"a file as the download folder", plain_file, "it is a file, not a folder"},
        {"a download folder under a file", plain_file + "/photos", plain_file + " is a file, not a folder"},
    };
    if (mounted)
    {
        cases.push_back({"a read-only download folder", readonly, "Read-only file system"});
        cases.push_back({"a new folder on a read-only disk", readonly + "/new", "Read-only file system"});
    }
    const std::string file = Text(app->optionsFile.path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dialog->show();
        // The folder is set whole, with no key-by-key typing needed here.
        ui().text_photoPath->setText(Q(c.folder));
        // Removed so that its reappearance proves the save happened.
        std::filesystem::remove(file);
        recorded.calls.clear();
        // OK closes over this warning, unlike a refusal, where the dialog stays open.
        ui().buttonOK->click();
        EXPECT_FALSE(dialog->isVisible()) << "taken: OK closes";
        ASSERT_EQ(recorded.calls.size(), 1u);
        const std::string& warning = recorded.calls[0];
        // Starts with the title and the folder's reason. For example: "...\"<sandbox>/a file\"
        // cannot be written now: it is a file, not a folder."
        EXPECT_EQ(warning.rfind("warning|Download Folder Not Writable|Photo Download Directory \"" + c.folder +
                                    "\" cannot be written now: " + c.cause + ".",
                                0),
                  0u)
            << warning;
        // The warning names the fallback folder, read from the record's backup_path.
        EXPECT_NE(warning.find("each photo is saved in the fallback folder \"" + Text(app->options.backup_path.path) +
                               "\""),
                  std::string::npos)
            << warning;
        // The unwritable folder is stored as typed and committed to the grid.
        EXPECT_EQ(Text(app->options.photo_path.path), c.folder);
        EXPECT_EQ(Text(grid_get_options()->photo_path), c.folder) << "committed";
        EXPECT_TRUE(std::filesystem::exists(file)) << "saved";
    }
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(readonly, ignored)) << "nothing left by the tries";
}

// The node's name is held to the naming rule of every rename of a node: a
// line break, a tab or a direction override, more than the camera layer
// takes, or no name at all is refused as the other fields' texts are, over
// the field's page, and nothing is written.
TEST_F(OptionsDialogBehaviour, ApplyRefusesANodeNameTheNamingRuleRefuses)
{
    // message holds the name as quoted in the warning. Line breaks and tabs appear as spaces, and
    // the direction override is dropped.
    struct Case
    {
        const char* name;
        QString text;
        std::string message;
    } cases[] = {
        {"a line break and a forged line", QStringLiteral("x\n[03:30:00.000   Camera    Error] forged"),
         "Application/Node Name \"x [03:30:00.000   Camera    Error] forged\" cannot be used: the name holds a "
         "control character."},
        {"a tab", QStringLiteral("North\tRig"),
         "Application/Node Name \"North Rig\" cannot be used: the name holds a control character."},
        {"a direction override", QString::fromUtf8("evil\u202Etxt"),
         "Application/Node Name \"eviltxt\" cannot be used: the name holds a control character."},
        {"longer than the camera layer takes", QString(4097, QLatin1Char('n')),
         "cannot be used: the name is longer than 4096 bytes."},
        {"empty", QString(), "Application/Node Name \"\" cannot be used: the name is empty."},
    };
    lumivane_test::LogCapture log;
    const std::string file = Text(app->optionsFile.path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dialog->show();
        ui().tabs->setCurrentIndex(0);
        // A name of 4097 'n's is one past the 4096-byte limit in the message. The empty QString is
        // refused too.
        ui().text_applicationName->setText(c.text);
        std::filesystem::remove(file);
        recorded.calls.clear();
        log.Clear();
        ui().buttonOK->click();
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(recorded.calls.size(), 1u);
        EXPECT_EQ(recorded.calls[0].rfind("warning|Options Not Applied|", 0), 0u) << recorded.calls[0];
        EXPECT_NE(recorded.calls[0].find(c.message), std::string::npos) << recorded.calls[0];
        // The name's page is made current over the refusal.
        EXPECT_EQ(ui().tabs->currentWidget(), ui().tabNamePolicy);
        // One log line per refusal, keyed applicationName like the other fields.
        EXPECT_EQ(log.Count("Options not applied, applicationName refused: "), 1u);
        EXPECT_EQ(Text(app->options.application_name), "Group1") << "nothing written";
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing saved";
        ui().buttonCancel->click();
    }
}

// The refusals as the user sees them: the real warning box over the page of
// the field, saved as screenshots.
TEST_F(OptionsDialogBehaviour, TheRefusalsAsTheUserSeesThem)
{
    // With the seams cleared the dialog raises the real message box, which the timer below finds
    // and closes.
    dialog_set_seams(nullptr);
    struct Shot
    {
        const char* name;
        std::function<void(Ui_OptionsDialog&)> edit;
    };
    // Each edit produces one refusal. The three screenshots show an endpoint, an expression and a
    // download-folder refusal.
    const Shot shots[] = {
        {"options_refused_endpoint",
         [](Ui_OptionsDialog& ui) {
             ui.check_enableAPI->click();
             ui.text_apiServerEndpoint->setText(QStringLiteral("tcp://127.0.0.1:99999999"));
         }},
        {"options_refused_validation",
         [](Ui_OptionsDialog& ui) { ui.text_filenameValidation->setText(QStringLiteral("((\\bx*\\by*){5}\\b){5}")); }},
        {"options_refused_download_folder",
         [](Ui_OptionsDialog& ui) {
             const std::string file = lumivane_gui::SandboxPath() + "/Pictures on a file";
             std::ofstream(file) << "not a folder";
             ui.text_photoPath->setText(Q(file));
         }},
    };
    for (const Shot& shot : shots)
    {
        SCOPED_TRACE(shot.name);
        dialog->show();
        // The dialog is activated so that the box opens over a focused window for the pictures.
        ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
        shot.edit(ui());
        std::string box_path;
        std::string dialog_path;
        // The box is modal: it is pictured, with the dialog behind it, and
        // closed from the event loop it runs.
        QTimer::singleShot(300, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
            {
                // Top-level widgets include the dialog and others. Only a visible QMessageBox is
                // pictured and closed.
                QMessageBox* box = qobject_cast<QMessageBox*>(window);
                if (!box || !box->isVisible())
                    continue;
                dialog_path = lumivane_gui::SaveScreenshot(dialog.get(), std::string(shot.name) + "_dialog");
                box_path = lumivane_gui::SaveScreenshot(box, std::string(shot.name) + "_box");
                // done() ends the box's event loop, letting the Apply click below return.
                box->done(QMessageBox::Ok);
            }
        });
        ui().buttonApply->click();
        // The paths are non-empty only if the timer found the box while Apply was running.
        EXPECT_FALSE(box_path.empty()) << "the warning box was shown";
        EXPECT_FALSE(dialog_path.empty());
        ui().buttonCancel->click();
    }
}

// --- the window title ---------------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, TheProductNameShowsLiterallyInTheTitle)
{
    // Texts holding printf and QString::arg placeholders and markup. The title must show each one
    // literally, followed by " Options".
    const char* const names[] = {"%s%n%1", "Studio <b>A</b>", "%1%2 100%", "Lumivane 3"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        stringbuffer_set(app->options.product_name, name);
        // A dialog built after the name is set, so its constructor sets the title from it.
        OptionsDialog other(app->mainWindow);
        EXPECT_EQ(Std(other.windowTitle()), std::string(name) + " Options");
        other.show();
        // show() leaves the title the constructor set.
        EXPECT_EQ(Std(other.windowTitle()), std::string(name) + " Options") << "the title is the constructor's";
    }
    // A later change shows after the next start only.
    stringbuffer_set(app->options.product_name, "Renamed");
    dialog->show();
    // The fixture's dialog was built before the rename, so its title keeps the name it was built
    // with.
    EXPECT_EQ(Std(dialog->windowTitle()), "Lumivane 3 Options");
}

// --- Reset Options -----------------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, ResetAsksThenRestoresCommitsAndShowsTheDefaults)
{
    const std::string sandbox = lumivane_gui::SandboxPath();
    appoptions_t& o = app->options;
    dirname_set(o.photo_path, (sandbox + "/custom").c_str());
    stringbuffer_set(o.filename_expression, "Custom_[S]");
    stringbuffer_set(o.product_name, "");
    stringbuffer_set(o.custom_editor, "/usr/bin/gimp");
    filename_set(o.product_logo, (sandbox + "/logo.png").c_str());
    o.auto_connect = true;
    // A preset that the reset must remove, leaving an empty list and preset_index -1.
    options_add_preset(string_make("Studio"));
    // Commit copies the values to the grid, so the reset's own commit can be seen replacing them.
    options_commit();
    dialog->show();
    // An unapplied edit. It survives a declined reset and is replaced when the reset is confirmed.
    ui().text_applicationName->setText(QStringLiteral("Unapplied"));

    // Declined: nothing changes, the unapplied edit stays.
    const i32 version = o.change.version;
    // The queued answer returned by the next seamed question box.
    recorded.answers = {QMessageBox::Cancel};
    ui().buttonResetOptions->click();
    ASSERT_EQ(recorded.calls.size(), 1u);
    // Format: kind|title|text|buttons|default button. Buttons are the integer of Reset|Cancel
    // ORed, and the default is Cancel.
    EXPECT_EQ(recorded.calls[0], "warning|Reset All Options|This will reset all options to their default values.|" +
                                     std::to_string(static_cast<int>(QMessageBox::Reset | QMessageBox::Cancel)) + "|" +
                                     std::to_string(static_cast<int>(QMessageBox::Cancel)));
    // The question's parent is the dialog, so the box opens over it.
    EXPECT_EQ(recorded.parents[0], dialog.get());
    EXPECT_EQ(o.change.version, version);
    EXPECT_EQ(Text(o.filename_expression), "Custom_[S]");
    EXPECT_EQ(Std(ui().text_applicationName->text()), "Unapplied");

    // Confirmed: the defaults at once, in the editors and in the grid.
    recorded.answers = {QMessageBox::Reset};
    ui().buttonResetOptions->click();
    EXPECT_EQ(Text(o.filename_expression), "LVP_[S]");
    EXPECT_NE(Text(o.photo_path.path), sandbox + "/custom");
    // An empty product name is restored to the default, while custom_editor and product_logo are
    // kept.
    EXPECT_EQ(Text(o.product_name), "Lumivane 3") << "an empty product name is restored";
    EXPECT_EQ(Text(o.custom_editor), "/usr/bin/gimp") << "kept";
    EXPECT_EQ(Text(o.product_logo.path), sandbox + "/logo.png") << "kept";
    EXPECT_FALSE(o.auto_connect);
    EXPECT_EQ(o.presets.count, 0u);
    EXPECT_EQ(o.preset_index, -1);
    EXPECT_EQ(Text(grid_get_options()->filename_expression), "LVP_[S]") << "committed at once";
    EXPECT_EQ(Text(grid_get_options()->photo_path), Text(o.photo_path.path));
    EXPECT_FALSE(grid_get_options()->auto_connect);
    EXPECT_EQ(Std(ui().text_filenameExpression->text()), "LVP_[S]");
    // The editors are refilled from the restored record at once, without a new showing.
    EXPECT_EQ(Std(ui().text_photoPath->text()), Text(o.photo_path.path));
    EXPECT_EQ(Std(ui().text_applicationName->text()), "Group1") << "the unapplied edit is gone";
    EXPECT_EQ(ui().listPresets->count(), 0);
    // A confirmed reset leaves the dialog open.
    EXPECT_TRUE(dialog->isVisible());
}

// A reset followed by Cancel leaves the defaults in force: the next photo a
// camera takes lands in the default folder under the default name.
TEST_F(OptionsDialogBehaviour, ResetThenCancelTheNextShotUsesTheDefaultFolderAndName)
{
    // The cameras must be ready to shoot.
    ASSERT_TRUE(lumivane_gui::WaitForCameras(true));
    const std::string custom = lumivane_gui::SandboxPath() + "/custom";
    dirname_set(app->options.photo_path, custom.c_str());
    stringbuffer_set(app->options.filename_expression, "Custom_[S]");
    // Committed, so the grid uses the custom folder and name until the reset.
    options_commit();
    lumivane_gui::Tick(2);

    dialog->show();
    recorded.answers = {QMessageBox::Reset};
    ui().buttonResetOptions->click();
    // Cancel closes the dialog without reverting the reset, which was already committed.
    ui().buttonCancel->click();
    const std::string folder = Text(app->options.photo_path.path);
    ASSERT_NE(folder, custom);
    lumivane_gui::Tick(2);

    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    // The default folder holds the photos of the suite's earlier cases: the
    // shot's is the new one.
    std::set<std::string> earlier;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        earlier.insert(entry.path().filename().string());
    app->actions->selectCamera(camera);
    app->actions->cameraShoot();
    std::string saved;
    // Polls the folder until a new regular file appears. Hidden names starting with '.' are
    // skipped.
    const bool landed = lumivane_gui::TickUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ignored) && name[0] != '.' && !earlier.count(name))
                saved = name;
        }
        return !saved.empty();
    });
    app->actions->selectCamera(nullptr);
    ASSERT_TRUE(landed) << "no photo in " << folder;
    // The default "LVP_[S]" gives LVP_ plus the sequence number. Either letter case of the
    // extension is accepted.
    EXPECT_TRUE(QRegExp(QStringLiteral("LVP_[0-9]+\\.(jpg|JPG)")).exactMatch(Q(saved))) << saved;
    // The custom folder was never created, so nothing was saved there.
    EXPECT_FALSE(std::filesystem::exists(custom, ignored)) << "nothing went to the old folder";
}

// --- a failed save ------------------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, AFailedSaveWarnsKeepsTheDialogOpenAndStillCommits)
{
    // A program of its own: its data folder becomes a disk of the test's
    // own, which the program remembers for the run as that folder's disk.
    dialog.reset();
    lumivane_gui::SessionSettings own;
    own.own = true;
    app = lumivane_gui::StartSession(own);
    ASSERT_NE(app, nullptr);
    // Reset so the new session starts from default options.
    ResetOptions();
    dialog = std::make_unique<OptionsDialog>(app->mainWindow);
    const std::string folder = Text(app->dataFolder.path);
    const std::string file = Text(app->optionsFile.path);
    // The data folder read-only for real: a small file system of the test's
    // own mounted on it and made read-only (root, as CI runs, ignores
    // permissions), then writable again, as a disk remounted read-write.
    lumivane_test::SmallFileSystem disk(folder, 65536);
    if (!disk.Mounted())
        GTEST_SKIP() << "no right to mount a file system over the data folder";
    {
        // The old file's content, checked later to prove a failed save leaves it whole.
        std::ofstream(file) << "{}";
    }
    dialog->show();
    ui().text_filenameExpression->setText(QStringLiteral("Unsaved_[S]"));
    // Read-only only after the edit, so the failure comes from the save alone.
    ASSERT_TRUE(disk.MakeReadOnly());

    ui().buttonOK->click();
    EXPECT_TRUE(dialog->isVisible()) << "OK keeps the dialog open when the save failed";
    ASSERT_EQ(recorded.calls.size(), 1u);
    // Title Options Not Saved, parented to the dialog, as the next line checks.
    EXPECT_EQ(recorded.calls[0].rfind("warning|Options Not Saved|", 0), 0u) << recorded.calls[0];
    EXPECT_EQ(recorded.parents[0], dialog.get());
    // The grid already has the new expression, so the commit ran despite the failed save.
    EXPECT_EQ(Text(grid_get_options()->filename_expression), "Unsaved_[S]") << "the commit still happens";

    ui().buttonApply->click();
    // Apply raises a second warning, and the dialog stays open.
    EXPECT_EQ(recorded.calls.size(), 2u) << "Apply warns too";
    EXPECT_TRUE(dialog->isVisible());

    // Create applies first: it warns the same way, and the preset is
    // still made (the options file receives it at the next save).
    recorded.texts = {{true, QStringLiteral("Unsaved preset")}};
    ui().buttonCreatePreset->click();
    // Create Preset brings the count from 2 to 4, and the last call is another save warning.
    ASSERT_EQ(recorded.calls.size(), 4u);
    EXPECT_EQ(recorded.calls[3].rfind("warning|Options Not Saved|", 0), 0u) << recorded.calls[3];
    // The preset is in the record and in the list, though not yet in the file.
    EXPECT_EQ(app->options.presets.count, 1u);
    EXPECT_EQ(ui().listPresets->count(), 1);
    {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole file still reads "{}", so no partial write replaced it.
        EXPECT_EQ(text, "{}") << "the old file is whole";
    }

    // Writable again: OK saves and closes without a word.
    ASSERT_TRUE(disk.MakeWritable());
    ui().buttonOK->click();
    EXPECT_FALSE(dialog->isVisible());
    // No new call: the save succeeded silently.
    EXPECT_EQ(recorded.calls.size(), 4u);
    appoptions_t saved;
    EXPECT_TRUE(LoadSaved(saved));
    EXPECT_EQ(Text(saved.filename_expression), "Unsaved_[S]");
    // The later save carries both the expression and the preset made while saving failed.
    EXPECT_EQ(saved.presets.count, 1u);
    appoptions_release(saved);
    // The program ends before its disk goes.
    dialog.reset();
    lumivane_gui::EndSession();
    // The session has ended, so app is cleared and nothing uses it afterwards.
    app = nullptr;
}

// --- the download folder -------------------------------------------------------------------

// OK, Apply and Create Preset refuse an empty download folder with a
// message and a log line as every other refusal, keep the dialog open on
// the General page with the field in focus, and write, save and commit
// nothing; with a folder OK goes through.
TEST_F(OptionsDialogBehaviour, AnEmptyDownloadFolderIsRefusedWithAMessageAndNothingIsWritten)
{
    // The stored folder is non-empty, so any empty folder below comes from the field.
    const std::string folder = Text(app->options.photo_path.path);
    ASSERT_FALSE(folder.empty());
    const std::string file = Text(app->optionsFile.path);
    {
        // The file's known content. Each case checks it stays exactly "{}".
        std::ofstream(file) << "{}";
    }
    // The whole change record is copied and compared with version_equal, not just its version
    // field.
    const version_t version = app->options.change;
    dialog->show();
    // Activation is needed for the field's focus check below.
    ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
    lumivane_test::LogCapture log;
    struct Case
    {
        const char* name;
        QString field;
        // The buttons' pointers are taken after show(), and each case presses one of them.
        QPushButton* button;
    } cases[] = {
        {"OK", QString(), ui().buttonOK},
        {"Apply", QString(), ui().buttonApply},
        {"OK with blanks only", QStringLiteral("   "), ui().buttonOK},
        {"Create Preset", QString(), ui().buttonCreatePreset},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorded.calls.clear();
        recorded.parents.clear();
        // A queued name answer stays unused, since Create Preset is refused before asking.
        recorded.texts = {{true, QStringLiteral("Never made")}};
        log.Clear();
        ui().text_photoPath->setText(c.field);
        ui().text_filenameExpression->setText(QStringLiteral("Held_[S]"));
        // Another page is made current, so the switch to the download page is visible.
        ui().tabs->setCurrentWidget(ui().tabPresets);
        c.button->click();
        ASSERT_EQ(recorded.calls.size(), 1u);
        EXPECT_EQ(recorded.calls[0].rfind("warning|No Download Folder|", 0), 0u) << recorded.calls[0];
        EXPECT_NE(recorded.calls[0].find("Photo Download Directory"), std::string::npos) << recorded.calls[0];
        // The log line quotes the field text, three spaces for the blank case, then the reason.
        EXPECT_EQ(log.Count("App  Warning] Options not applied, photoPath refused: " + Std(c.field) +
                            " - no folder is given, and without one no photo is saved"),
                  1u)
            << "logged as every other refusal";
        EXPECT_EQ(recorded.parents[0], dialog.get());
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_EQ(ui().tabs->currentWidget(), ui().tabPhotoDownload) << "on the page of the folder";
        // The field gets focus so the user can type a folder straight away.
        EXPECT_TRUE(ui().text_photoPath->hasFocus());
        EXPECT_EQ(recorded.texts.size(), 1u) << "no preset name is asked";
        EXPECT_EQ(app->options.presets.count, 0u);
        EXPECT_EQ(Text(app->options.photo_path.path), folder) << "nothing written";
        EXPECT_EQ(Text(app->options.filename_expression), "LVP_[S]");
        EXPECT_TRUE(version_equal(app->options.change, version));
        EXPECT_EQ(Text(grid_get_options()->photo_path), folder) << "nothing committed";
        std::ifstream in(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "{}")
            << "nothing saved";
    }

    // The real box, pictured over the dialog.
    dialog_set_seams(nullptr);
    ui().text_photoPath->clear();
    std::string picture;
    lumivane_gui::AnswerModal([&](QWidget* box) {
        picture = lumivane_gui::SaveScreenshot(dialog.get(), "options_no_download_folder");
        lumivane_gui::SaveScreenshot(box, "options_no_download_folder_message");
        // Accepting closes the modal box, so the OK click returns.
        static_cast<QDialog*>(box)->accept();
    });
    ui().buttonOK->click();
    EXPECT_FALSE(picture.empty());
    EXPECT_TRUE(dialog->isVisible());
    // The recorder's seams are restored for the rest of the test.
    const dialogseams_t seams = recorded.Seams();
    dialog_set_seams(&seams);

    // A folder given: OK writes, saves, commits and closes without a word.
    recorded.calls.clear();
    const std::string chosen = lumivane_gui::SandboxPath() + "/chosen";
    ui().text_photoPath->setText(Q(chosen));
    ui().buttonOK->click();
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Text(app->options.photo_path.path), chosen);
    EXPECT_EQ(Text(grid_get_options()->photo_path), chosen);
    // The expression typed in every refused case is finally written along with the folder.
    EXPECT_EQ(Text(app->options.filename_expression), "Held_[S]");
    appoptions_t saved;
    EXPECT_TRUE(LoadSaved(saved));
    EXPECT_EQ(Text(saved.photo_path.path), chosen);
    appoptions_release(saved);
}

// --- the style sheet -----------------------------------------------------------------------------

TEST_F(OptionsDialogBehaviour, ReloadStyleSheetAppliesTheDataFoldersOwnAtOnce)
{
    // A style sheet file in the data folder, which the reload prefers.
    const std::string own = Text(app->dataFolder.path) + "/dark.qss";
    {
        std::ofstream(own) << "QPushButton { color: #123456; }";
    }
    dialog->show();
    const version_t before = app->options.change;
    // Reload applies the file's text as the application's style sheet immediately.
    ui().buttonReloadStyleSheet->click();
    EXPECT_EQ(Std(qApp->styleSheet()), "QPushButton { color: #123456; }");
    std::filesystem::remove(own);
    ui().buttonReloadStyleSheet->click();
    // Without the file, the reload falls back to the built-in dark sheet.
    EXPECT_EQ(Std(qApp->styleSheet()), StyleSheet::Dark());
    // The style sheet is not an option, so change.version stays the same.
    EXPECT_EQ(app->options.change.version, before.version) << "no option involved";
}
} // namespace
