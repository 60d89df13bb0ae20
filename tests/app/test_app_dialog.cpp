// The small dialogs on the offscreen platform: the guarded delete-all and
// format dialogs (unarmed at every show, the second question and what OK
// sends to the other computers, Return and Escape in the real box), the
// camera-lost warning (the tick box, the option, the timer), the error
// report with and without a log, and the about box's title.
#include "app_dialog_fixture.h"

#include "app/app_dialog.h"
#include "app/app_dialog_forms.h"
#include "app/app_system.h"
#include "support/support_text.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace orvo;
using app_dialog_test::AppFixture;

namespace
{
// One of the two guarded dialogs. The lambdas let a single test body drive both DeleteAllDialog
// and FormatDialog through a plain QDialog*, casting back to the concrete type to reach its ui
// members.
struct confirm_case_t
{
    const char* name;
    const char* title;
    const char* question;
    const char* message; // what OK sends to the other computers
    std::function<QDialog*()> make;
    // box gives the confirmation tick box and confirm gives the button that acts; both are reached
    // through the dialog's ui.
    std::function<QCheckBox*(QDialog*)> box;
    std::function<QPushButton*(QDialog*)> confirm;
    // show is called on the concrete type, so any show the class itself declares is the one that
    // runs, rather than QDialog's.
    std::function<void(QDialog*)> show;
};

// The cases are built fresh on each call. make returns a new parentless dialog, and each caller
// owns it through a unique_ptr.
std::vector<confirm_case_t> ConfirmCases()
{
    return {
        {"delete all", "Delete all photos", "Please confirm you really want to delete all photos.", "DeleteMsg",
         [] { return new DeleteAllDialog(nullptr); },
         [](QDialog* d) { return static_cast<DeleteAllDialog*>(d)->ui->checkConfirmation; },
         [](QDialog* d) { return static_cast<DeleteAllDialog*>(d)->ui->buttonDeleteAll; },
         [](QDialog* d) { static_cast<DeleteAllDialog*>(d)->show(); }},
        {"format", "Format all memory cards", "Please confirm you really want to format all memory cards.",
         "FormatAllMsg", [] { return new FormatDialog(nullptr); },
         [](QDialog* d) { return static_cast<FormatDialog*>(d)->ui->checkConfirmation; },
         [](QDialog* d) { return static_cast<FormatDialog*>(d)->ui->buttonFormat; },
         [](QDialog* d) { static_cast<FormatDialog*>(d)->show(); }},
    };
}

// Adds nothing to AppFixture; app, sandbox, recorded, remote and Sent all come from it.
struct Dialogs : AppFixture
{
};

// Each dialog is shown twice. The second round starts with the box left ticked by the first, so a
// show that failed to reset the tick would fail on its first check.
TEST_F(Dialogs, ConfirmationDialogsOpenUnarmedEveryTime)
{
    for (const confirm_case_t& c : ConfirmCases())
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog(c.make());
        EXPECT_EQ(dialog->windowTitle().toStdString(), c.title);
        EXPECT_TRUE(dialog->isModal());
        // Round 0 is the first show. Round 1 is a show after the dialog was hidden while still
        // armed.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round == 0 ? "first show" : "shown again after it was left armed");
            c.show(dialog.get());
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(c.box(dialog.get())->isChecked());
            EXPECT_FALSE(c.confirm(dialog.get())->isEnabled());
            c.box(dialog.get())->setChecked(true);
            EXPECT_TRUE(c.confirm(dialog.get())->isEnabled());
            c.box(dialog.get())->setChecked(false);
            EXPECT_FALSE(c.confirm(dialog.get())->isEnabled()) << "unticking disarms";
            // Left armed on purpose before hide, so the next show has to disarm it.
            c.box(dialog.get())->setChecked(true);
            dialog->hide();
        }
    }
}

// The confirm button asks a second question through the recorded seam. Only the answer it gives
// back decides whether the dialog accepts and sends its message.
TEST_F(Dialogs, TheSecondQuestionDecidesAndOkReachesEveryComputer)
{
    for (const confirm_case_t& c : ConfirmCases())
    {
        for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok})
        {
            SCOPED_TRACE(std::string(c.name) + (answer == QMessageBox::Ok ? ": OK" : ": Cancel"));
            std::unique_ptr<QDialog> dialog(c.make());
            c.show(dialog.get());
            c.box(dialog.get())->setChecked(true);
            recorded.calls.clear();
            // The answer the recorded question returns for this click.
            recorded.answers = {answer};
            remote.sent.clear();
            QTest::mouseClick(c.confirm(dialog.get()), Qt::LeftButton);
            // The recorded call is kind, title, question, buttons and default, with buttons as
            // ints. Ok is 0x400 and Cancel is 0x400000, so the line ends "|4195328|4194304",
            // meaning Ok or Cancel offered with Cancel as the default.
            const std::string expected = std::string("warning|") + c.title + "|" + c.question + "|" +
                                         std::to_string(static_cast<int>(QMessageBox::Ok | QMessageBox::Cancel)) +
                                         "|" + std::to_string(static_cast<int>(QMessageBox::Cancel));
            EXPECT_EQ(recorded.calls, std::vector<std::string>{expected});
            // The question is parented to the dialog itself, not to the main window.
            EXPECT_EQ(recorded.parents.back(), dialog.get());
            // Either answer closes the dialog; only the result and what is sent differ.
            EXPECT_FALSE(dialog->isVisible());
            if (answer == QMessageBox::Ok)
            {
                EXPECT_EQ(dialog->result(), QDialog::Accepted);
                EXPECT_EQ(Sent(), std::vector<std::string>{c.message});
            }
            else
            {
                EXPECT_EQ(dialog->result(), QDialog::Rejected);
                EXPECT_TRUE(Sent().empty());
            }
            // Cancel in the dialog itself asks nothing and does nothing.
            c.show(dialog.get());
            recorded.calls.clear();
            remote.sent.clear();
            // Found by object name, because the case only exposes the confirming button.
            QTest::mouseClick(dialog->findChild<QPushButton*>("buttonCancel"), Qt::LeftButton);
            EXPECT_TRUE(recorded.calls.empty());
            EXPECT_TRUE(Sent().empty());
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
        }
    }
}

// The real warning box: Cancel is its default button, so Return declines;
// Escape declines too.
TEST_F(Dialogs, ReturnOrEscapeInTheRealConfirmationBoxDeclines)
{
    // With the seams cleared, the real QMessageBox appears and blocks in its own event loop.
    dialog_set_seams(nullptr);
    for (const confirm_case_t& c : ConfirmCases())
    {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape})
        {
            SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? ": Return" : ": Escape"));
            std::unique_ptr<QDialog> dialog(c.make());
            c.show(dialog.get());
            c.box(dialog.get())->setChecked(true);
            remote.sent.clear();
            std::string seen_title;
            // The click on the confirm button does not return until the box closes. This
            // zero-delay timer fires inside the box's loop, while the box is the active modal
            // widget, and sends the key there. Without it the test would hang.
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                // An ASSERT here only leaves the lambda. seen_title then stays empty, and the
                // check after the click fails instead.
                ASSERT_NE(box, nullptr);
                ASSERT_NE(box, dialog.get());
                seen_title = box->windowTitle().toStdString();
                QTest::keyClick(box, key);
            });
            QTest::mouseClick(c.confirm(dialog.get()), Qt::LeftButton);
            EXPECT_EQ(seen_title, c.title);
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            EXPECT_TRUE(Sent().empty());
        }
    }
}

// The tick box is written to the option only by Close. Escape leaves the option unchanged, and the
// timer stops either way.
TEST_F(Dialogs, CameraLostWarningStoresTheTickOnlyOnClose)
{
    WarningDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Warning");
    // The timer runs only while the dialog is shown; it repeats every 3000 ms.
    EXPECT_FALSE(dialog.timer.isActive());

    app.options.show_camera_lost_popup = true;
    dialog.show();
    EXPECT_FALSE(dialog.ui->check_DisablePopup->isChecked());
    EXPECT_TRUE(dialog.timer.isActive());
    EXPECT_EQ(dialog.timer.interval(), 3000);
    EXPECT_FALSE(dialog.timer.isSingleShot());
    // Showing again starts the interval again (compared, not timed).
    QTest::qWait(300);
    // After about 300 ms of the 3000 ms interval, the time remaining is below 2900. A second show
    // that restarts the interval lifts it back above 2900, so the check compares values without
    // timing anything.
    const int remaining = dialog.timer.remainingTime();
    ASSERT_LT(remaining, 2900);
    dialog.show();
    EXPECT_GT(dialog.timer.remainingTime(), 2900);

    // Escape: the tick is not stored.
    dialog.ui->check_DisablePopup->setChecked(true);
    // Escape rejects the dialog. The ticked box is dropped, so show_camera_lost_popup stays true.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.timer.isActive());
    EXPECT_TRUE(app.options.show_camera_lost_popup);

    // Close with the tick: the popup is switched off, in the record at once.
    const version_t before = app.options.change;
    dialog.show();
    EXPECT_FALSE(dialog.ui->check_DisablePopup->isChecked());
    dialog.ui->check_DisablePopup->setChecked(true);
    QTest::mouseClick(dialog.ui->button_Close, Qt::LeftButton);
    EXPECT_FALSE(app.options.show_camera_lost_popup);
    EXPECT_FALSE(dialog.timer.isActive());
    EXPECT_TRUE(version_equal(before, app.options.change)) << "no commit: it reaches the file with the next save";

    // Shown while the option is off, the box starts ticked; Close unticked
    // turns the popup back on.
    dialog.show();
    // On show the box is set to the opposite of show_camera_lost_popup, which is false here.
    EXPECT_TRUE(dialog.ui->check_DisablePopup->isChecked());
    dialog.ui->check_DisablePopup->setChecked(false);
    QTest::mouseClick(dialog.ui->button_Close, Qt::LeftButton);
    EXPECT_TRUE(app.options.show_camera_lost_popup);
}

// Builds an ErrorDialog for four states of the log path. Only a log that can be read and has text
// enables Browse; every other state prints where the log should be.
TEST_F(Dialogs, ErrorReportShowsTheLogOrWhereItShouldBe)
{
    const std::string log_path = sandbox.File("lumivane3_log.txt");
    ASSERT_TRUE(filename_set(app.logFile, lumivane_test::S(log_path)));
    const std::string version_line = std::string("Lumivane 3 ") + app_version() + " (linux x64)";
    struct error_case_t
    {
        const char* name;
        const char* contents; // null: no file; "/": a folder of that name
        bool browse;
    };
    const error_case_t cases[] = {
        {"missing log", nullptr, false},
        {"empty log", "", false},
        {"a folder", "/", false},
        {"log with lines", "[12:00:00.000 App Info] Started\n", true},
    };
    for (const error_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log_path);
        // "/" puts a folder at the log's path, so a name is there but there is no log file to
        // read.
        if (c.contents && std::string(c.contents) == "/")
            std::filesystem::create_directory(log_path);
        else if (c.contents)
            lumivane_test::WriteFile(log_path, c.contents);
        ErrorDialog dialog(nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Lumivane 3 Error");
        EXPECT_EQ(dialog.ui->labelTitle->text(), "An error has caused Lumivane 3 to close");
        const QStringList lines = dialog.ui->text->toPlainText().split('\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0].toStdString(), version_line);
        EXPECT_EQ(dialog.ui->buttonBrowse->isEnabled(), c.browse);
        if (c.browse)
        {
            EXPECT_TRUE(dialog.ui->text->toPlainText().contains("Started"));
            recorded.calls.clear();
            QTest::mouseClick(dialog.ui->buttonBrowse, Qt::LeftButton);
            // The browser is given sandbox.Path(), not the log file's own path.
            EXPECT_EQ(recorded.calls, std::vector<std::string>{"browser|" + sandbox.Path()});
        }
        else
        {
            // A missing, empty or folder log gets the same two lines: this text, then the path
            // alone on the next line.
            EXPECT_TRUE(lines.contains("Log file does not exist: "));
            EXPECT_TRUE(lines.contains(QString::fromStdString(log_path))) << "the path on a line of its own";
        }
    }
}

// The title takes the product name. The logo path names a file that does not exist, so the label
// keeps the pixmap it already had.
TEST_F(Dialogs, AboutBoxTakesTheProductName)
{
    stringbuffer_set(app.options.product_name, "Studio A");
    filename_set(app.options.product_logo, lumivane_test::S(sandbox.File("missing-logo.png")));
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About Studio A");
    EXPECT_EQ(dialog.ui->label_Version->text().toStdString(), app_version());
    EXPECT_FALSE(dialog.ui->labelLogo->pixmap(Qt::ReturnByValue).isNull()) << "the built-in picture stays";
    dialog.show();
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.ui->buttonOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
} // namespace
