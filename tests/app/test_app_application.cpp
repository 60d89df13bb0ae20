// The application shell on Qt's offscreen platform: one optionsChanged per
// tick however many changes came before it, the tick's order, a release
// that runs three times (after a full start and after "-h"), the wheel over
// a closed combo box, the dark style and its override, the version stamp,
// SIGTERM through the event loop, the log drained on the tick into the main
// window, and the dialog switch.
#include "app/app_application.h"

#include "app/app_arguments.h"
#include "app/app_log.h"
#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_scriptui.h"
#include "app/app_style.h"
#include "app/app_system.h"
#include "app/app_test_support.h"
#include "orvo/core/core_stringid.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_log_capture.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListView>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QSlider>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <csignal>
#include <filesystem>
#include <vector>

using lumivane_test::CountOf;
using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;

namespace
{
// The program's command line for initialise.
struct CommandLine
{
    // words owns the strings and argv points into their buffers, so words must not grow or shrink
    // once the constructor has run, or those pointers would dangle.
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit CommandLine(std::vector<std::string> given) : words(std::move(given))
    {
        // Non-const std::string::data() gives the writable char* that a C-style argv holds.
        for (std::string& word : words)
            argv.push_back(word.data());
        // A null entry ends argv as in a real main: {"lumivane", "-d"} gives argc 2 and an argv of
        // three entries, the last null.
        argv.push_back(nullptr);
    }
    // Counts the words only, without the null that ends argv.
    int argc() const { return static_cast<int>(words.size()); }
};

// Members are built in the order they are declared, so the sandbox, argc and argv all exist before
// app is made, and they are destroyed after it.
struct Shell : ::testing::Test
{
    Sandbox sandbox; // first: the application reads the environment it sets
    int argc = 1;
    // Eight letters plus the terminating zero fill the nine bytes.
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Lumivane app{argc, argv};

    // The options file the application writes into the sandbox's data folder; it is read back as
    // text for substring checks.
    std::string Options() { return ReadFile(sandbox.DataFile("lumivane3_options.json")); }
    std::string LogText() { return ReadFile(sandbox.DataFile("lumivane3_log.txt")); }
};
} // namespace

TEST_F(Shell, ManyOptionChangesInOneTickGiveOneOptionsChanged)
{
    // The string ids and the grid are set up before any options call and released in the reverse
    // order at the end of the test.
    stringid_library_initialise();
    ASSERT_TRUE(grid_initialise());
    // Points the options file into the sandbox, so the saves below write there.
    ASSERT_TRUE(filename_set(app.optionsFile, S(sandbox.File("options.json"))));
    std::vector<std::string> order;
    // Each handler records its signal's name, so one tick's emissions can be compared in the order
    // they came.
    QObject::connect(&app, &Application::tickBegin, [&] { order.push_back("tickBegin"); });
    QObject::connect(&app, &Application::optionsChanged, [&] { order.push_back("optionsChanged"); });
    QObject::connect(&app, &Application::tick, [&] { order.push_back("tick"); });
    QObject::connect(&app, &Application::tickEnd, [&] { order.push_back("tickEnd"); });
    // Clears the record, runs one tick through handleUpdate and returns how many optionsChanged it
    // emitted.
    auto changes_seen = [&] {
        order.clear();
        app.handleUpdate();
        return std::count(order.begin(), order.end(), "optionsChanged");
    };

    EXPECT_EQ(changes_seen(), 1) << "the first tick sees the options for the first time";
    EXPECT_EQ(order, (std::vector<std::string>{"tickBegin", "optionsChanged", "tick", "tickEnd"}));
    // A tick with nothing changed emits no optionsChanged at all, so only the other three signals
    // remain in the record.
    EXPECT_EQ(changes_seen(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"tickBegin", "tick", "tickEnd"}));

    // Five changes before one tick, including a call that counts twice by itself, still give a
    // single optionsChanged.
    options_reset();
    options_commit();
    options_commit();
    options_add_preset(S("Studio"));
    options_activate_preset(0); // counts twice by itself
    EXPECT_EQ(changes_seen(), 1);
    EXPECT_EQ(changes_seen(), 0);

    options_save(); // saving alone is a change
    EXPECT_EQ(changes_seen(), 1);
    // A resync with the grid's options also counts as a change, and the tick after that sees none.
    options_resync(grid_get_options());
    EXPECT_EQ(changes_seen(), 1);
    EXPECT_EQ(changes_seen(), 0);
    grid_release();
    stringid_library_release();
}

// These two own their application, so that the destructors run before the checks.
TEST(ShellRelease, RunsThreeTimesAfterAFullStart)
{
    // The sandbox and the counter live outside the inner block, so the files and the count can
    // still be checked after the application has been destroyed.
    Sandbox sandbox;
    int stops = 0;
    {
        // "-d" turns off camera support, which later shows in the saved options as supportCanonEOS
        // and supportPTP false.
        CommandLine line({"lumivane", "-d"});
        int argc = line.argc();
        Lumivane app(argc, line.argv.data());
        QObject::connect(&app, &Application::appStop, [&] { ++stops; });
        ASSERT_TRUE(app.initialise(line.argc(), line.argv.data()));
        ASSERT_NE(app.log, nullptr);
        // start is what creates the main window; initialise alone leaves it null.
        ASSERT_TRUE(app.start());
        ASSERT_NE(app.mainWindow, nullptr);
        // Quitting releases the main window, the log and the arguments, as the three checks below
        // show.
        app.handleQuit(); // once from the quit handler
        EXPECT_EQ(app.mainWindow, nullptr);
        EXPECT_EQ(app.log, nullptr);
        EXPECT_EQ(app.arguments, nullptr);
        app.release(); // once more, then from both destructors
    }
    // appStop fires once, even though release ran from handleQuit, from the explicit call and from
    // both destructors.
    EXPECT_EQ(stops, 1);
    const std::string options = ReadFile(sandbox.DataFile("lumivane3_options.json"));
    EXPECT_NE(options.find("\"supportCanonEOS\": false"), std::string::npos);
    EXPECT_NE(options.find("\"supportPTP\": false"), std::string::npos);
    EXPECT_NE(options.find("\"lastVersion\": \"v3.38\""), std::string::npos);
    const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
    // The log is closed only once, and it is the file's last line: "Log file closed\n" is exactly
    // 16 characters.
    EXPECT_EQ(CountOf(log, "] Log file closed\n"), 1u);
    EXPECT_EQ(log.substr(log.size() - 16), "Log file closed\n");
    // The options are saved only once, however many times release runs.
    EXPECT_EQ(CountOf(log, "] Options saved to: "), 1u);
}

TEST(ShellRelease, HelpStartsNothingAndWritesNothing)
{
    Sandbox sandbox;
    {
        CommandLine line({"lumivane", "-h"});
        int argc = line.argc();
        Lumivane app(argc, line.argv.data());
        lumivane_app_test::StdoutCapture out;
        // With "-h" initialise returns false after printing the usage text, so the program does
        // not go on to start.
        EXPECT_FALSE(app.initialise(line.argc(), line.argv.data()));
        EXPECT_NE(out.Finish().find("Usage: lumivane [options]\n"), std::string::npos);
        // Help is no failure: the exit status is 0.
        EXPECT_EQ(app.exitStatus(), 0);
        // Quitting and releasing an application that never started must do no harm.
        app.handleQuit();
        app.release();
    }
    // Nothing was written to disk, so the data folder was never created.
    EXPECT_FALSE(std::filesystem::exists(sandbox.DataFolder()));
}

TEST_F(Shell, TheWheelOverAClosedComboBoxChangesNothing)
{
    QComboBox combo;
    combo.addItems({"one", "two", "three"});
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 10);
    // Sends one wheel notch downwards (an angle delta of -120) straight to the widget and returns
    // whether the widget accepted the event.
    auto wheel = [](QWidget& widget) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    };
    // Without the filter the wheel does move the combo box: the check below can fail.
    combo.setCurrentIndex(1);
    // A control case: it proves the combo box does react to the wheel, so the unchanged index
    // checked below is the filter's doing.
    wheel(combo);
    ASSERT_NE(combo.currentIndex(), 1);

    // The application acts as its own event filter and sees every event before it reaches its
    // widget.
    app.installEventFilter(&app);
    combo.setCurrentIndex(1);
    // The filtered event is left unaccepted and the index stays at 1.
    EXPECT_FALSE(wheel(combo));
    EXPECT_EQ(combo.currentIndex(), 1);
    // Other widgets still take the wheel.
    slider.setValue(5);
    // The filter leaves every other widget alone, so the slider still moves.
    wheel(slider);
    EXPECT_NE(slider.value(), 5);
    app.removeEventFilter(&app);
}

TEST_F(Shell, DarkStyleWithItsOverride)
{
    LogCapture capture;
    dirname_t folder;
    // Load_dark looks for dark.qss in this folder, the sandbox, where the test writes it below.
    dirname_initialise(folder);
    ASSERT_TRUE(dirname_set(folder, S(sandbox.Path())));
    // No dark.qss exists yet, so the built-in dark sheet is the one applied.
    StyleSheet::Load_dark(folder);
    EXPECT_EQ(app.styleSheet(), QString::fromUtf8(StyleSheet::Dark()));
    // Under a style sheet the application's style is Qt's proxy; without it, fusion.
    app.setStyleSheet(QString());
    EXPECT_STREQ(app.style()->metaObject()->className(), "QFusionStyle");
    EXPECT_FALSE(capture.Contains("Using custom stylesheet"));

    // The non-ASCII bytes inside the comment check that the file is read and applied as UTF-8.
    const std::string custom = "QWidget { color: rgb(1, 2, 3); } /* \xC3\xA9 */";
    WriteFile(sandbox.File("dark.qss"), custom);
    StyleSheet::Load_dark(folder);
    EXPECT_EQ(app.styleSheet(), QString::fromUtf8(custom.c_str()));
    EXPECT_TRUE(capture.Contains("Using custom stylesheet: " + sandbox.File("dark.qss")));
    EXPECT_TRUE(capture.Contains(custom));

    // A folder of that name is no style sheet.
    std::filesystem::remove(sandbox.File("dark.qss"));
    // A directory at the sheet's path is not read as a sheet; the built-in one comes back.
    std::filesystem::create_directories(sandbox.File("dark.qss"));
    StyleSheet::Load_dark(folder);
    EXPECT_EQ(app.styleSheet(), QString::fromUtf8(StyleSheet::Dark()));
    dirname_release(folder);
}

TEST_F(Shell, TheVersionStampNamesAnUpgradeOnce)
{
    struct Case
    {
        const char* name;
        const char* last_version;
        bool logged;
    } cases[] = {
        {"the same version", "v3.38", false},
        {"an older version", "v3.30", true},
        {"no version yet", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The data folder is created first, because it does not exist until the application writes
        // to it.
        std::filesystem::create_directories(sandbox.DataFolder());
        WriteFile(sandbox.DataFile("lumivane3_options.json"),
                  std::string("{\"lastVersion\": \"") + c.last_version + "\"}");
        // The same application is initialised again in each round after its release, and each time
        // it reads the lastVersion just written.
        ASSERT_TRUE(app.initialise(argc, argv));
        // Whatever was stored before, the options end with the running version, and the release
        // saves it.
        EXPECT_EQ(Str(app.options.last_version), "v3.38");
        app.release();
        EXPECT_EQ(LogText().find("Detected upgrade from version: v3.30") != std::string::npos, c.logged);
        EXPECT_NE(Options().find("\"lastVersion\": \"v3.38\""), std::string::npos);
    }
}

// Qt's messages reach the log at their own level, and the offscreen
// platform's chatter, made here as windows make it, only at Debug; after the
// release Qt's messages are no longer the log's.
TEST_F(Shell, QtsMessagesAreLoggedAtTheirLevelAndThePlatformsChatterAtDebug)
{
    ASSERT_EQ(app.platformName(), QStringLiteral("offscreen"));
    ASSERT_TRUE(app.initialise(argc, argv));
    // The Debug switch is saved here and restored after the release, so later tests see it as it
    // was.
    const bool debug_was_on = log_is_enabled(LOGLEVEL_DEBUG, LOGMODULE_APP);
    // Making the windows, moving a native window under another and setting a minimum size each
    // make the offscreen plugin print one of the two lines checked below.
    auto platform_chatter = [] {
        QWindow parent, child;
        parent.create();
        child.create();
        child.setParent(&parent); // a native window moved under another
        parent.setMinimumSize(QSize(40, 30)); // size hints for the native window
    };

    // Debug off, as by default: the chatter is nowhere.
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_APP, false);
    platform_chatter();
    // Qt's warnings are logged even while Debug is off.
    qWarning("A warning of Qt's with Debug off");
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_APP, true);
    // A marker in the log: the chatter's positions are compared against it later.
    qInfo("Debug is on from here");
    platform_chatter();
    qDebug("A debug message of Qt's");
    qInfo("An info message of Qt's");
    qWarning("A warning of Qt's");
    // A message with a line break is logged on a single line, and Qt's critical messages are
    // logged at Error.
    qCritical("A critical message of Qt's\non two lines");
    QLoggingCategory category("lumivane.test");
    // A named category shows up in parentheses after "Qt".
    qCWarning(category, "A warning in a category");
    app.release();
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_APP, debug_was_on);
    // This warning comes after the release, so it must not reach the log.
    qWarning("A warning after the release");

    const std::string log = LogText();
    const std::string setparent = "App    Debug] Qt: This plugin does not support setParent!\n";
    const std::string sizehints = "App    Debug] Qt: This plugin does not support propagateSizeHints()\n";
    struct Case
    {
        const char* why;
        std::string line; // as the log writes it after the time
        size_t times;
    };
    const Case cases[] = {
        {"a warning while Debug is off", "App  Warning] Qt: A warning of Qt's with Debug off\n", 1},
        {"debug", "App    Debug] Qt: A debug message of Qt's\n", 1},
        {"info", "App     Info] Qt: An info message of Qt's\n", 1},
        {"any other warning", "App  Warning] Qt: A warning of Qt's\n", 1},
        {"critical, on one line", "App    Error] Qt: A critical message of Qt's on two lines\n", 1},
        {"the category named", "App  Warning] Qt (lumivane.test): A warning in a category\n", 1},
        {"the chatter at no other level", "Warning] Qt: This plugin", 0},
        {"after the release", "A warning after the release", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CountOf(log, c.line), c.times) << log;
    }
    // The chatter of the second pass only, at Debug.
    const size_t debug_on = log.find("Qt: Debug is on from here");
    ASSERT_NE(debug_on, std::string::npos) << log;
    // Each chatter line comes after the marker, so the first pass, made with Debug off, left none
    // behind.
    EXPECT_GT(log.find(setparent), debug_on) << log;
    EXPECT_NE(log.find(setparent), std::string::npos) << log;
    EXPECT_GT(log.find(sizehints), debug_on) << log;
    EXPECT_NE(log.find(sizehints), std::string::npos) << log;
    // Every "This plugin does not support" in the log is one of the two Debug lines, so the
    // chatter appears at no other level.
    EXPECT_EQ(CountOf(log, "This plugin does not support"), CountOf(log, setparent) + CountOf(log, sizehints)) << log;
}

TEST_F(Shell, SigtermEndsTheEventLoopAsQuitDoes)
{
    ASSERT_TRUE(app.initialise(argc, argv));
    // An unusual value, so finding it in the saved options proves the SIGTERM path saved them.
    app.options.sequence_num = 314;
    // The signal is raised 50 ms into the event loop, where it must end run just as a quit would.
    QTimer::singleShot(50, [] { raise(SIGTERM); });
    const int status = app.run();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app.mainWindow, nullptr) << "released by the quit handler";
    EXPECT_NE(Options().find("\"sequenceNum\": 314,"), std::string::npos);
    EXPECT_NE(LogText().find("Received SIGTERM: quitting"), std::string::npos);
}

// The interface above the core names the window the program starts with;
// a factory that makes none stops the start with a logged cause.
TEST_F(Shell, TheMainWindowComesFromTheFactoryTheProgramNames)
{
    struct Case
    {
        const char* name;
        mainwindow_factory_t factory;
        bool started;
        const char* object;
    };
    const Case cases[] = {
        {"a factory's window",
         [] {
             // Made without a parent; the loop below deletes it once its case has been checked.
             QMainWindow* window = new QMainWindow(nullptr);
             window->setObjectName(QStringLiteral("made"));
             return window;
         },
         true, "made"},
        {"a factory that fails", [] { return static_cast<QMainWindow*>(nullptr); }, false, ""},
        {"no factory: an empty window, for the core without the interface", nullptr, true, ""},
    };
    // One initialise serves every case, and start runs once per case.
    ASSERT_TRUE(app.initialise(argc, argv));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Lumivane::setMainWindowFactory(c.factory);
        const bool started = app.start();
        // Cleared right after start, so no later start uses a case's factory.
        Lumivane::setMainWindowFactory(nullptr);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(app.mainWindow != nullptr, c.started);
        EXPECT_EQ(log.Contains("Failed to create the main window"), !c.started);
        if (app.mainWindow)
        {
            EXPECT_EQ(app.mainWindow->objectName(), QString::fromLatin1(c.object));
            if (!c.factory)
            {
                // With no factory the window is a plain QMainWindow, not a subclass.
                EXPECT_EQ(app.mainWindow->metaObject(), &QMainWindow::staticMetaObject) << "a plain window";
            }
        }
        // Deleted and cleared, so each case starts without a window and handleQuit below finds
        // none; deleting a null pointer does nothing.
        delete app.mainWindow;
        app.mainWindow = nullptr;
    }
    app.handleQuit();
}

TEST(AppDialogs, TheSwitchThatKeepsDialogsShut)
{
    struct Case
    {
        const char* name;
        const char* value; // null: not set
        bool suppressed;
    } cases[] = {
        {"not set", nullptr, false}, {"empty", "", false}, {"zero", "0", false},
        {"one", "1", true},          {"any other text", "yes", true},
    };
    // The old value is copied at once, because setenv and unsetenv may invalidate the pointer
    // getenv returned.
    const char* old = std::getenv(APP_NO_DIALOGS_VARIABLE);
    const std::string saved = old ? old : "";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.value)
            setenv(APP_NO_DIALOGS_VARIABLE, c.value, 1);
        else
            unsetenv(APP_NO_DIALOGS_VARIABLE);
        // Only a value that is set, not empty and not "0" keeps dialogs shut, as the cases show.
        EXPECT_EQ(app_dialogs_suppressed(), c.suppressed);
    }
    // Puts the variable back as it was before the test, or removes it if it was not set.
    if (old)
        setenv(APP_NO_DIALOGS_VARIABLE, saved.c_str(), 1);
    else
        unsetenv(APP_NO_DIALOGS_VARIABLE);
}

TEST_F(Shell, AnErrorDialogWithDialogsSwitchedOffLogsAndReturns)
{
    LogCapture capture;
    // No dialog opens: the call returns, and the message that points to the log file is logged
    // instead.
    app.showErrorDialog();
    EXPECT_TRUE(capture.Contains("Lumivane has run into an error; the log file holds the details"));
}
