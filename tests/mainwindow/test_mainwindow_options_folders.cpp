// The options dialog's two folder fields as the operator fills them: the
// real pointer clicks into the field, the real keyboard selects what it
// holds and pastes the clipboard (or types), the real pointer clicks Apply.
// Every folder text of the one folder rule, in the download and in the
// live-view field, is taken as the rule takes it (shown so in the field,
// written, saved and committed to the grid) or refused with its reason, in
// a warning whose text is plain and on one line and in one log line, with
// nothing written. A live-view folder typed as "~/lv" was saved as "~/lv",
// and frames were recorded under "<working folder>/~/lv"; a line feed
// pasted into the download folder made a folder whose name held it.
#include "mainwindow_options_fixture.h"

#include "gui/gui_pointer.h"
#include "orvo/core/core_string.h"
#include "orvo/grid/grid_state.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

namespace
{
using namespace options_test;

// A folder field with its option and the grid's copy of it.
struct Field
{
    const char* key;
    QLineEdit* Ui_OptionsDialog::*edit;
    dirname_t appoptions_t::*option;
    stringbuffer_t gridoptions_t::*committed;
    const char* label; // as the warning names the field
};

const Field FIELDS[] = {
    {"photoPath", &Ui_OptionsDialog::text_photoPath, &appoptions_t::photo_path, &gridoptions_t::photo_path,
     "Photo Download Directory"},
    {"liveviewPath", &Ui_OptionsDialog::text_liveviewPath, &appoptions_t::liveview_path,
     &gridoptions_t::liveview_path, "Liveview Recording Directory"},
};

// The warning's own line, up to its blank line: what it quotes of the field
// is plain text on one line, and nothing in it can reorder what follows (a
// mark is kept inside the isolate that closes the quoted text).
bool PlainOneLine(const std::string& warning)
{
    const QString line = QString::fromStdString(warning.substr(0, warning.find("\n\n")));
    for (const QChar c : line)
    {
        const char16_t u = c.unicode();
        const bool breaks = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        const bool embeds = u >= 0x202A && u <= 0x202E;
        if (breaks || embeds)
            return false;
    }
    return true;
}

struct OptionsDialogFolders : OptionsDialogTest
{
    std::unique_ptr<lumivane_gui::RealPointer> pointer;
    std::string root;
    std::string home;

    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        root = lumivane_gui::SandboxPath();
        home = root + "/home";
        pointer = std::make_unique<lumivane_gui::RealPointer>();
    }

    void TearDown() override
    {
        pointer.reset();
        OptionsDialogTest::TearDown();
    }

    // Both folders as given, committed, and the dialog shown with them.
    void ShowWith(const std::string& photos, const std::string& liveview)
    {
        dirname_set(app->options.photo_path, photos.c_str());
        dirname_set(app->options.liveview_path, liveview.c_str());
        options_commit();
        dialog->show();
    }

    // Into the field, all of it selected and the clipboard pasted over it
    // (then Apply clicked, when asked), as a hand does it.
    bool Paste(QLineEdit* field, const QString& text, bool apply = false)
    {
        using Step = lumivane_gui::RealPointer::Step;
        QApplication::clipboard()->setText(text);
        std::vector<Step> steps = {Step{field, {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+v")}}};
        if (apply)
            steps.push_back(Step{ui().buttonApply, {}});
        return pointer->Steps(steps) && (apply || lumivane_gui::TickUntil([&] { return field->text() == text; }));
    }

    // Into the field, all of it selected, and the text typed over it.
    bool Type(QLineEdit* field, const QString& text)
    {
        return pointer->Steps({{field, {QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}}}) &&
               lumivane_gui::RealType(text) && lumivane_gui::TickUntil([&] { return field->text() == text; });
    }

    bool Apply() { return pointer->Steps({{ui().buttonApply, {}}}); }
};

TEST_F(OptionsDialogFolders, EveryFolderPastedIsTakenByTheFolderRuleOrRefusedWithItsReason)
{
    const std::string photos = root + "/photos-before";
    const std::string liveview = root + "/liveview-before";
    ShowWith(photos, liveview);
    ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
    lumivane_test::LogCapture log;
    const std::string file = Text(app->optionsFile.path);
    for (const Field& field : FIELDS)
    {
        SCOPED_TRACE(field.key);
        const std::string before = field.option == &appoptions_t::photo_path ? photos : liveview;
        for (const lumivane_test::FolderText& c : lumivane_test::FolderTexts(root, home))
        {
            SCOPED_TRACE(c.why);
            // A field holds Unicode text: bytes that are not UTF-8 never
            // reach it (they come from the options file, tested there).
            if (Q(c.text).toUtf8().toStdString() != c.text)
                continue;
            ShowWith(photos, liveview);
            QLineEdit* edit = ui().*field.edit;
            std::filesystem::remove(file);
            recorded.calls.clear();
            log.Clear();
            ASSERT_TRUE(Paste(edit, Q(c.text), true));
            const bool no_download_folder = !c.refusal && c.taken.empty() && field.option == &appoptions_t::photo_path;
            const std::string folder = Text((app->options.*field.option).path);
            const std::string committed = Text(grid_get_options()->*field.committed);
            if (c.refusal || no_download_folder)
            {
                ASSERT_EQ(recorded.calls.size(), 1u);
                const std::string& warning = recorded.calls[0];
                if (no_download_folder)
                    EXPECT_EQ(warning.rfind("warning|No Download Folder|", 0), 0u) << warning;
                else
                {
                    EXPECT_EQ(warning.rfind("warning|Options Not Applied|", 0), 0u) << warning;
                    EXPECT_NE(warning.find(std::string(field.label) + " \""), std::string::npos) << warning;
                    EXPECT_NE(warning.find(std::string("\" cannot be used: ") + c.refusal), std::string::npos)
                        << warning;
                    EXPECT_TRUE(PlainOneLine(warning)) << "the field's text shown plain, on one line: " << warning;
                }
                EXPECT_EQ(log.Count(std::string("Options not applied, ") + field.key + " refused: "), 1u);
                EXPECT_EQ(log.Count("; in use: " + before), 1u) << "the line names the folder kept in use";
                EXPECT_EQ(folder, before) << "nothing written";
                EXPECT_EQ(committed, before) << "nothing committed";
                EXPECT_FALSE(std::filesystem::exists(file)) << "nothing saved";
                EXPECT_EQ(Std(edit->text()), c.text) << "the field keeps what was pasted";
            }
            else
            {
                EXPECT_TRUE(recorded.calls.empty()) << recorded.calls[0];
                EXPECT_EQ(folder, c.taken);
                EXPECT_EQ(committed, c.taken);
                EXPECT_EQ(Std(edit->text()), c.taken) << "the field shows the folder as it was taken";
                appoptions_t saved;
                EXPECT_TRUE(LoadSaved(saved));
                EXPECT_EQ(Text((saved.*field.option).path), c.taken);
                appoptions_release(saved);
            }
        }
    }
    std::error_code ignored;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path(ignored) / "~", ignored))
        << "nothing named \"~\" in the working folder";
}

// What the operator sees: a live-view folder typed as "~/lv" and a download
// folder pasted with blanks around it, shown as they were taken after
// Apply; then a line feed pasted into the download folder, and a relative
// live-view folder typed, each refused by the real warning box.
TEST_F(OptionsDialogFolders, TheFieldsAndTheRefusalsAsTheOperatorSeesThem)
{
    ShowWith(root + "/photos-before", root + "/liveview-before");
    ASSERT_TRUE(lumivane_gui::Activate(dialog.get()));
    ASSERT_TRUE(Type(ui().text_liveviewPath, QStringLiteral("~/lv")));
    ASSERT_TRUE(Paste(ui().text_photoPath, Q("  " + root + "/shots\n")));
    ASSERT_TRUE(Apply());
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_EQ(Std(ui().text_liveviewPath->text()), home + "/lv");
    EXPECT_EQ(Text(app->options.liveview_path.path), home + "/lv");
    EXPECT_EQ(Text(grid_get_options()->liveview_path), home + "/lv") << "the camera layer records there";
    EXPECT_EQ(Std(ui().text_photoPath->text()), root + "/shots");
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog.get(), "options_folders_taken").empty());

    struct Shot
    {
        const char* name;
        std::function<bool()> edit;
        std::string message; // in the box
        std::string written; // the download folder after Apply: "" nothing written
    };
    // A download folder with a file in its place is taken, as on every road,
    // and the box says where its photos go meanwhile.
    const std::string file = root + "/not-a-folder";
    std::ofstream(file) << "a file";
    const Shot shots[] = {
        {"options_folder_refused_line_feed",
         [&] { return Paste(ui().text_photoPath, Q(root + "/a\nb")); },
         "\" cannot be used: the path holds a control character.", ""},
        {"options_folder_refused_relative_liveview",
         [&] { return Type(ui().text_liveviewPath, QStringLiteral("relative/lv")); },
         "Liveview Recording Directory \"relative/lv\" cannot be used: it is not a full path", ""},
        {"options_folder_not_writable_now", [&] { return Paste(ui().text_photoPath, Q(file)); },
         "Photo Download Directory \"" + file + "\" cannot be written now: it is a file, not a folder.\n\nUntil it "
         "can, each photo is saved in the fallback folder \"" + Text(app->options.backup_path.path) + "\".",
         file},
    };
    dialog_set_seams(nullptr);
    for (const Shot& shot : shots)
    {
        SCOPED_TRACE(shot.name);
        ShowWith(root + "/photos-before", root + "/liveview-before");
        ASSERT_TRUE(shot.edit());
        // The box is modal over the modal dialog: it is pictured with the
        // dialog behind it, and closed, from the event loop it runs.
        std::string text;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            watch.stop();
            text = Std(box->text());
            lumivane_gui::SaveScreenshot(dialog.get(), std::string(shot.name) + "_dialog");
            lumivane_gui::SaveScreenshot(box, std::string(shot.name) + "_box");
            box->done(QMessageBox::Ok);
        });
        watch.start();
        ASSERT_TRUE(Apply());
        EXPECT_TRUE(lumivane_gui::TickUntil([&] { return !text.empty(); })) << "the warning box was shown";
        EXPECT_NE(text.find(shot.message), std::string::npos) << text;
        EXPECT_TRUE(PlainOneLine(text)) << text;
        if (shot.written.empty())
            EXPECT_EQ(Text(app->options.photo_path.path), root + "/photos-before") << "nothing written";
        else
            EXPECT_EQ(Text(app->options.photo_path.path), shot.written) << "taken";
        EXPECT_EQ(Text(app->options.liveview_path.path), root + "/liveview-before");
    }
}
} // namespace
