// The log viewer in the running program: lines of every thread arriving in
// order at a tick's end in one edit, a flood shown over some ticks, the view
// following the newest line only from the end, the line limit (clamped, the
// oldest lines dropped), the level switches as the log file sees them, text
// shown as the log file holds it (UTF-8, markup as text), Clear, Locate Log
// File through the launcher seam, and pictures in the monospace font.
#include "gui/gui_session.h"

#include "app/app_dialog_fixture.h"
#include "app/app_log.h"
#include "app/app_test_support.h"
#include "app/app_lumivane.h"
#include "app/mainwindow/mainwindow_log.h"
#include "orvo/core/core_log.h"
#include "ui_mainwindow_log.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDockWidget>
#include <QFontInfo>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
struct LogViewer : ::testing::Test
{
    Lumivane* app = nullptr;
    std::unique_ptr<LogWidget> viewer;

    void SetUp() override { Start(lumivane_gui::SessionSettings()); }
    void Start(const lumivane_gui::SessionSettings& settings)
    {
        app = lumivane_gui::StartSession(settings);
        ASSERT_NE(app, nullptr);
        lumivane_gui::Tick(2); // the start's lines are shown
    }
    void TearDown() override { viewer.reset(); }

    // A viewer of its own, built while "lineHistory" holds the value.
    LogWidget* Make(i32 line_history = 4000)
    {
        const i32 saved = app->options.line_history;
        app->options.line_history = line_history;
        viewer = std::make_unique<LogWidget>(nullptr);
        app->options.line_history = saved;
        return viewer.get();
    }
    QPlainTextEdit* View() const { return viewer->form()->textLog; }

    // The numbers n of the lines of a view that end in "<tag> <n>", in
    // order: another tag that begins with this one ("flood before clear")
    // is not this one's, whichever case of the program's window wrote it.
    static std::vector<int> Marked(const QPlainTextEdit* view, const std::string& tag)
    {
        std::vector<int> numbers;
        const QString marker = QString::fromStdString(tag + " ");
        for (const QString& line : view->toPlainText().split(QLatin1Char('\n')))
        {
            const int at = line.indexOf(marker);
            bool number = false;
            const int n = at >= 0 ? line.mid(at + marker.size()).toInt(&number) : 0;
            if (number)
                numbers.push_back(n);
        }
        return numbers;
    }
    std::vector<int> Marked(const std::string& tag) const { return Marked(View(), tag); }

    static std::vector<int> Range(int first, int count)
    {
        std::vector<int> numbers;
        for (int i = first; i < first + count; ++i)
            numbers.push_back(i);
        return numbers;
    }

    // Lines "<tag> <n>" written by another thread: they wait in the log's
    // channel for the next tick.
    static void LogFromThread(const std::string& tag, int first, int count)
    {
        std::thread([&] {
            for (int i = first; i < first + count; ++i)
                log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "%s %d", tag.c_str(), i);
        }).join();
    }
    // Lines "<tag> <n>" written on the interface thread outside a tick.
    static void LogHere(const std::string& tag, int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "%s %d", tag.c_str(), i);
    }

    std::string LogFile()
    {
        app->log->flush();
        std::ifstream in(app->logFile.path.str, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static QString LastLine(const QPlainTextEdit* view) { return view->document()->lastBlock().text(); }
    // The text of the line at the top of the view.
    static std::string TopLine(const QPlainTextEdit* view)
    {
        return view->cursorForPosition(QPoint(2, 2)).block().text().toStdString();
    }
    // The text of the last line the view shows.
    static QString BottomLine(const QPlainTextEdit* view)
    {
        return view->cursorForPosition(QPoint(2, view->viewport()->height() - 4)).block().text();
    }
};

TEST_F(LogViewer, AnotherThreadsLinesArriveInOrderAtTheTicksEndInOneEdit)
{
    Make();
    LogFromThread("thread line", 0, 50);
    EXPECT_TRUE(Marked("thread line").empty()) << "other threads' lines wait for the tick";

    // A line the interface thread logs during the tick waits for its end too.
    bool shown_during_tick = true;
    const QMetaObject::Connection during = QObject::connect(app, &Application::tick, [&] {
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "logged during the tick");
        shown_during_tick = View()->toPlainText().contains(QStringLiteral("logged during the tick"));
    });
    QSignalSpy edits(View()->document(), &QTextDocument::contentsChange);
    app->handleUpdate();
    QObject::disconnect(during);

    EXPECT_FALSE(shown_during_tick);
    EXPECT_EQ(edits.count(), 1) << "the tick's lines go into the view in one edit";
    EXPECT_EQ(Marked("thread line"), Range(0, 50));
    EXPECT_TRUE(LastLine(View()).endsWith(QStringLiteral("App     Info] logged during the tick")));

    // Outside a tick a line is shown at once.
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "logged between ticks");
    EXPECT_TRUE(LastLine(View()).endsWith(QStringLiteral("logged between ticks")));
}

// Every view of the log gets a flood the same way: the viewer made here at
// a limit of 1000 and the one in the window's dock at the default.
TEST_F(LogViewer, AFloodIsShownOverSomeTicksOnceEachInOrder)
{
    Make(1000);
    QDockWidget* dock = app->mainWindow->findChild<QDockWidget*>(QStringLiteral("dockLogViewer"));
    ASSERT_NE(dock, nullptr);
    LogWidget* docked = qobject_cast<LogWidget*>(dock->widget());
    ASSERT_NE(docked, nullptr);
    QPlainTextEdit* window_log = docked->form()->textLog;
    struct Case
    {
        const char* name;
        QPlainTextEdit* view;
        int limit;
    } cases[] = {{"the log viewer", View(), 1000}, {"the window's log viewer", window_log, 4000}};

    const int total = 3000;
    LogFromThread("flood", 0, total);
    app->handleUpdate();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t shown = Marked(c.view, "flood").size();
        EXPECT_GE(shown, 128u) << "a tick shows a hundred lines or so at least";
        EXPECT_LT(shown, static_cast<size_t>(total)) << "the rest waits for the next ticks";
    }
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "after the flood");
    for (const Case& c : cases)
        EXPECT_FALSE(c.view->toPlainText().contains(QStringLiteral("after the flood"))) << c.name << ": older lines wait";
    int ticks = 1;
    while (ticks < 100 && !(LastLine(View()).contains(QStringLiteral("after the flood")) &&
                            LastLine(window_log).contains(QStringLiteral("after the flood"))))
    {
        app->handleUpdate();
        ++ticks;
    }
    EXPECT_LT(ticks, 40) << "what waits shrinks every tick";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(LastLine(c.view).endsWith(QStringLiteral("App     Info] after the flood")));
        EXPECT_LE(c.view->document()->blockCount(), c.limit);
        const std::vector<int> shown = Marked(c.view, "flood");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), total - 1);
        for (size_t i = 1; i < shown.size(); ++i)
            ASSERT_EQ(shown[i], shown[i - 1] + 1) << "once each, in order, none lost";
    }
    EXPECT_EQ(app->log->droppedLines(), 0u);
}

TEST_F(LogViewer, TheViewFollowsTheNewestLineOnlyFromTheEnd)
{
    Make(400);
    QPlainTextEdit* view = View();
    QScrollBar* bar = view->verticalScrollBar();
    int next = 0;
    // Lines of another thread, and the ticks that show them all.
    auto log_tick = [&](int count) {
        LogFromThread("follow", next, count);
        next += count;
        for (int tick = 0; tick < 20 && !LastLine(view).endsWith(QString::number(next - 1)); ++tick)
            app->handleUpdate();
    };
    // The newest line at the bottom of the view, and the view painting the
    // lines its scroll bar says it shows.
    auto at_newest = [&] {
        return bar->maximum() > 0 && bar->value() == bar->maximum() &&
               BottomLine(view).endsWith(QStringLiteral("follow ") + QString::number(next - 1)) &&
               TopLine(view) == view->document()->findBlockByLineNumber(bar->value()).text().toStdString();
    };
    // The reader turns the mouse wheel over the text, notch by notch: up
    // (positive) or down.
    auto wheel = [&](int notches) {
        const QPoint at(20, 20);
        for (int i = 0; i < std::abs(notches); ++i)
        {
            QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &event);
        }
    };
    // Shown at that height, and the events of its opening handled.
    auto show = [&](int height) {
        viewer->resize(640, height);
        viewer->show();
        const bool exposed = QTest::qWaitForWindowExposed(viewer.get(), 5000);
        QCoreApplication::processEvents();
        return exposed;
    };

    {
        SCOPED_TRACE("lines that came while the view was never shown: it opens on the newest");
        log_tick(300);
        ASSERT_TRUE(show(240));
        EXPECT_TRUE(at_newest());
        EXPECT_TRUE(view->textCursor().atEnd());
    }
    {
        SCOPED_TRACE("scrolled up: the view stays, also when the oldest lines are trimmed");
        wheel(20);
        ASSERT_LT(bar->value(), bar->maximum() - 20);
        const int value = bar->value();
        const std::string top = TopLine(view);
        log_tick(50);
        EXPECT_EQ(bar->value(), value);
        EXPECT_EQ(TopLine(view), top);
        log_tick(100); // 450 lines pass the limit of 400: the oldest go
        EXPECT_LE(view->document()->blockCount(), 400);
        EXPECT_GT(Marked("follow").front(), 0);
        EXPECT_EQ(TopLine(view), top);
        EXPECT_FALSE(at_newest());
    }
    {
        SCOPED_TRACE("scrolled back to the end: it follows again");
        wheel(-200);
        log_tick(20);
        EXPECT_TRUE(at_newest());
    }
    {
        SCOPED_TRACE("made smaller and larger: it keeps following");
        ASSERT_TRUE(show(120));
        log_tick(20);
        EXPECT_TRUE(at_newest());
        ASSERT_TRUE(show(300));
        log_tick(20);
        EXPECT_TRUE(at_newest());
    }
    {
        SCOPED_TRACE("closed, then opened again: it shows the newest lines");
        ASSERT_TRUE(show(120));
        viewer->hide();
        log_tick(30);
        ASSERT_TRUE(show(120));
        EXPECT_TRUE(at_newest());
    }
    {
        // The view is full: the new lines' count of the oldest go, and the
        // lines in view stay in view.
        SCOPED_TRACE("the cursor moved away, the view at the end: neither moves");
        ASSERT_EQ(view->document()->blockCount(), 400);
        QTextCursor cursor(view->document());
        cursor.setPosition(view->document()->findBlockByNumber(200).position());
        view->setTextCursor(cursor);
        bar->setValue(bar->maximum());
        const std::string top = TopLine(view);
        const std::string line = view->textCursor().block().text().toStdString();
        log_tick(20);
        EXPECT_EQ(TopLine(view), top);
        EXPECT_EQ(view->document()->blockCount(), 400);
        EXPECT_FALSE(at_newest());
        EXPECT_EQ(view->textCursor().block().text().toStdString(), line);
    }
    {
        SCOPED_TRACE("a selection up to the end does not follow, nor grow");
        bar->setValue(bar->maximum());
        view->moveCursor(QTextCursor::End);
        view->moveCursor(QTextCursor::StartOfBlock);
        view->moveCursor(QTextCursor::End, QTextCursor::KeepAnchor);
        const std::string selected = view->textCursor().selectedText().toStdString();
        log_tick(5);
        EXPECT_EQ(view->textCursor().selectedText().toStdString(), selected);
        EXPECT_FALSE(at_newest());
    }
    {
        SCOPED_TRACE("the cursor back at the end: it follows again");
        view->moveCursor(QTextCursor::End);
        log_tick(20);
        EXPECT_TRUE(at_newest());
        EXPECT_TRUE(view->textCursor().atEnd());
    }
    EXPECT_EQ(Marked("follow").back(), next - 1);
}

// "lineHistory" comes from the options file: whatever it holds, the viewer
// and the window's own log keep between 1 and 999999 lines, and never grow
// without bound.
TEST_F(LogViewer, TheLineLimitFromTheOptionsIsClamped)
{
    struct Case
    {
        const char* name;
        i32 option;
        int limit;
    } cases[] = {
        {"the default", 4000, 4000},
        {"zero, which once meant no limit", 0, 1},
        {"negative, the same", -20, 1},
        {"one line", 1, 1},
        {"the largest", 999999, 999999},
        {"past the largest", 5000000, 999999},
    };
    int next = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Make(c.option);
        EXPECT_EQ(viewer->form()->spinLineHistory->value(), c.limit);
        LogHere("limit", next, 3);
        next += 3;
        EXPECT_EQ(View()->document()->blockCount(), std::min(3, c.limit));
        EXPECT_EQ(Marked(View(), "limit").back(), next - 1) << "the newest line stays";
    }
}

// Past the limit the view keeps exactly the newest lines, whatever comes in
// a tick (fewer lines than the limit, as many, more, or a flood shown over
// some ticks), and each tick's lines and trim are one edit.
TEST_F(LogViewer, PastTheLimitExactlyTheNewestLinesStayInOneEditATick)
{
    const int limit = 16;
    Make(limit);
    QPlainTextEdit* view = View();
    QSignalSpy edits(view->document(), &QTextDocument::contentsChange);
    struct Burst
    {
        const char* name;
        int lines;
    } bursts[] = {
        {"below the limit", 10},
        {"passing it", 10},
        {"one line more", 1},
        {"as many as the limit", limit},
        {"more than the limit in one tick", 3 * limit + 5},
        {"a flood shown over some ticks", 700},
        {"a few again", 3},
    };
    int next = 0;
    for (const Burst& burst : bursts)
    {
        SCOPED_TRACE(burst.name);
        LogFromThread("trim", next, burst.lines);
        next += burst.lines;
        int ticks = 0;
        do
        {
            edits.clear();
            app->handleUpdate();
            ++ticks;
            EXPECT_EQ(edits.count(), 1) << "tick " << ticks;
            const std::vector<int> shown = Marked("trim");
            ASSERT_FALSE(shown.empty());
            const int kept = std::min(shown.back() + 1, limit);
            EXPECT_EQ(view->document()->blockCount(), kept) << "tick " << ticks;
            EXPECT_EQ(shown, Range(shown.back() + 1 - kept, kept)) << "tick " << ticks;
        } while (ticks < 40 && Marked("trim").back() != next - 1);
        EXPECT_EQ(Marked("trim"), Range(next - std::min(next, limit), std::min(next, limit)));
        if (burst.lines > 2 * LOGVIEW_LINES_PER_TICK)
            EXPECT_GT(ticks, 1) << "a flood waits for some ticks";
    }
    // Outside a tick a line is shown at once, and the limit holds there too.
    LogHere("trim", next, 1);
    EXPECT_EQ(Marked("trim"), Range(next + 1 - limit, limit));
}

TEST_F(LogViewer, ChangingTheLimitDropsTheOldestLinesAtOnceAndKeepsTheOption)
{
    Make();
    QSpinBox* spin = viewer->form()->spinLineHistory;
    const i32 saved = app->options.line_history;
    const version_t version = app->options.change;
    LogHere("keep", 0, 50);
    ASSERT_EQ(Marked("keep"), Range(0, 50));
    struct Step
    {
        const char* name;
        int value;
        int option;              // "lineHistory" afterwards
        std::vector<int> shown;  // the "keep" lines left
    } steps[] = {
        {"lowered below what is shown", 20, 20, Range(30, 20)},
        {"raised again: nothing comes back", 100, 100, Range(30, 20)},
        {"one line", 1, 1, {49}},
        {"past the range's end", 5000000, 999999, {49}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        spin->setValue(step.value);
        EXPECT_EQ(app->options.line_history, step.option);
        EXPECT_EQ(Marked("keep"), step.shown);
    }
    spin->setValue(1);
    LogHere("keep", 50, 1);
    EXPECT_EQ(Marked("keep"), std::vector<int>{50}) << "a limit of one keeps the newest line";
    EXPECT_EQ(View()->document()->blockCount(), 1);

    // Typed digits take effect once the entry is committed, the arrows at once.
    viewer->show();
    ASSERT_TRUE(lumivane_gui::Activate(viewer.get()));
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("25"));
    EXPECT_EQ(app->options.line_history, 1) << "nothing while typing";
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(app->options.line_history, 25);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(app->options.line_history, 26);
    EXPECT_TRUE(version_equal(app->options.change, version)) << "written in place, not committed";
    app->options.line_history = saved;
}

// The switches change what the log writes, and so what reaches the log file.
TEST_F(LogViewer, LevelSwitchesChangeWhatReachesTheLogFile)
{
    struct Case
    {
        const char* name;
        loglevel_t level;
        logmodule_t module;
        bool on; // the level's state when the viewer is built
    } cases[] = {
        {"Trace of Camera, off at first", LOGLEVEL_TRACE, LOGMODULE_CAMERA, false},
        {"Verbose of Network, off at first", LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, false},
        {"Info of Script, on at first", LOGLEVEL_INFO, LOGMODULE_SCRIPT, true},
    };
    int marker = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool saved = log_is_enabled(c.level, c.module);
        log_enable(c.level, c.module, c.on);
        Make();
        QCheckBox* box = nullptr;
        for (QCheckBox* candidate : viewer->levelPanel()->findChildren<QCheckBox*>())
        {
            const logwidget_data_t data = candidate->property("loglevel").value<logwidget_data_t>();
            if (data.level == c.level && data.module == c.module)
                box = candidate;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), c.on) << "the box shows the level's state";
        for (int flip = 0; flip < 2; ++flip)
        {
            box->click();
            const bool on = box->isChecked();
            EXPECT_EQ(log_is_enabled(c.level, c.module), on);
            const std::string text = "level switch marker " + std::to_string(marker++);
            log_write(c.level, c.module, text.c_str());
            EXPECT_EQ(LogFile().find(text) != std::string::npos, on) << text;
            EXPECT_EQ(View()->toPlainText().contains(QString::fromStdString(text)), on) << text;
        }
        log_enable(c.level, c.module, saved);
    }

    // Only Info, Verbose and Trace, and not for Unknown, Example and Test.
    std::vector<std::string> titles;
    for (QGroupBox* group : viewer->levelPanel()->findChildren<QGroupBox*>())
        titles.push_back(group->title().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Info", "Verbose", "Trace"}));
    const QList<QCheckBox*> boxes = viewer->levelPanel()->findChildren<QCheckBox*>();
    EXPECT_EQ(boxes.size(), 27);
    for (QCheckBox* box : boxes)
    {
        const logwidget_data_t data = box->property("loglevel").value<logwidget_data_t>();
        EXPECT_TRUE(data.level == LOGLEVEL_INFO || data.level == LOGLEVEL_VERBOSE || data.level == LOGLEVEL_TRACE);
        EXPECT_TRUE(data.module != LOGMODULE_UNKNOWN && data.module != LOGMODULE_EXAMPLE &&
                    data.module != LOGMODULE_TEST);
        EXPECT_EQ(box->text().toStdString(), std::string(logmodule_to_str(data.module).str));
    }
}

// The viewer shows what the log file holds: UTF-8 (camera names, paths and
// barcodes), markup as text, pieces joined into lines.
TEST_F(LogViewer, TextShowsAsTheLogFileHoldsIt)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        const char* shown; // UTF-8
    } cases[] = {
        {"accents", {"Camera renamed: Zoë Ørsted\n"}, "Camera renamed: Zoë Ørsted"},
        {"a camera name in Japanese", {"Camera connected: 日本のカメラ\n"}, "Camera connected: 日本のカメラ"},
        {"markup from a camera is text", {"Camera: <b>x</b> & <i>y</i>\n"}, "Camera: <b>x</b> & <i>y</i>"},
        {"a line in three pieces", {"[header] ", "the message", "\n"}, "[header] the message"},
        {"a character split between two pieces", {"Barcode: caf\xC3", "\xA9\n"}, "Barcode: café"},
        {"a byte that is no UTF-8", {"bad \xFF byte\n"}, "bad \xEF\xBF\xBD byte"},
    };
    Make();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const std::string& piece : c.pieces)
            viewer->handleMessage(piece.c_str());
        EXPECT_EQ(LastLine(View()).toStdString(), c.shown);
    }

    // Through the log from another thread, and in the log file byte for byte.
    const char* name = "Kamera Ø 日本 <b>x</b>";
    std::thread([name] { log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Camera connected: %s", name); }).join();
    app->handleUpdate();
    EXPECT_TRUE(LastLine(View()).endsWith(QString::fromUtf8("Camera connected: Kamera Ø 日本 <b>x</b>")));
    EXPECT_NE(LogFile().find(std::string("Camera connected: ") + name), std::string::npos);
}

// A name with a line break and a forged line, a tab, a terminal's escape
// sequence or a direction override is one line of the log wherever the
// line goes: escaped in the file, on the terminal and in the viewer, where
// the override is inert text and what follows the name reads in its
// place; no line of any of them begins with the forged header.
TEST_F(LogViewer, ControlCharactersShowEscapedInTheViewerTheFileAndTheTerminal)
{
    struct Case
    {
        const char* name;
        bool worker;
        std::string text;    // written as "Renaming photo to: <text>" and in a Trace line's quotes
        std::string escaped; // as every output shows it
    } cases[] = {
        {"a forged line", false, "x\n[03:30:00.000   Camera    Error] Camera refused its name: forged.JPG",
         "x\\n[03:30:00.000   Camera    Error] Camera refused its name: forged.JPG"},
        {"a forged line from another thread", true, "y\r\n[03:30:00.000   Camera    Error] forged.JPG",
         "y\\r\\n[03:30:00.000   Camera    Error] forged.JPG"},
        {"a tab and a terminal's escape", false, "tab\there \x1b[2J.JPG", "tab\\there \\x1b[2J.JPG"},
        {"an unclosed override", true, "evil\u202Etxt.exe unclosed override.JPG",
         "evil\\u202etxt.exe unclosed override.JPG"},
    };
    Make();
    lumivane_app_test::StdoutCapture terminal;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto write = [&c] {
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Renaming photo to: %s", c.text.c_str());
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Received API request: {\"PhotoComputedName\": \"%s\"}",
                       c.text.c_str());
        };
        if (c.worker)
            std::thread(write).join();
        else
            write();
        app->handleUpdate();
        const QStringList lines = View()->toPlainText().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].endsWith(QString::fromStdString("] Renaming photo to: " + c.escaped)))
            << lines[lines.size() - 2].toStdString();
        EXPECT_TRUE(lines.last().endsWith(
            QString::fromStdString("] Received API request: {\"PhotoComputedName\": \"" + c.escaped + "\"}")))
            << "the closing quote stays after the name: " << lines.last().toStdString();
    }
    const std::string filed = LogFile();
    const std::string shown = terminal.Finish();
    const QString view = View()->toPlainText();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NE(filed.find("] Renaming photo to: " + c.escaped + "\n"), std::string::npos);
        EXPECT_NE(shown.find("] Renaming photo to: " + c.escaped + "\n"), std::string::npos);
    }
    for (const std::string& text : {filed, shown, view.toStdString()})
    {
        EXPECT_EQ(text.find("\n[03:30:00.000"), std::string::npos);
        EXPECT_EQ(text.find("\x1b"), std::string::npos);
        EXPECT_EQ(text.find("\u202E"), std::string::npos);
        EXPECT_EQ(text.find('\t'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    viewer->resize(780, 300);
    viewer->show();
    ASSERT_TRUE(lumivane_gui::Activate(viewer.get()));
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(viewer.get(), "mainwindow_log_escaped").empty());
}

// The program's own dumps may span lines (a camera's description at Info):
// each of their lines counts against the limit, so the view keeps exactly
// the newest lines whatever the entries that brought them.
TEST_F(LogViewer, EntriesOfSeveralLinesKeepTheLimitExact)
{
    const int limit = 12;
    Make(limit);
    QPlainTextEdit* view = View();
    int next = 0;
    const auto dump = [&next](int lines) {
        ASSERT_TRUE(log_lock(LOGLEVEL_INFO, LOGMODULE_CAMERA));
        log_printf("dump %d", next++);
        for (int i = 1; i < lines; ++i)
            log_printf("\n  dump %d", next++);
        log_unlock();
    };
    struct Step
    {
        const char* name;
        bool worker;
        std::vector<int> entries; // the lines of each entry written in the step
    } steps[] = {
        {"entries of three and five lines", true, {3, 5}},
        {"past the limit by entries of several lines", true, {4, 1, 6, 2}},
        {"outside a tick, on the interface thread", false, {5}},
        {"an entry longer than the limit", true, {limit + 3}},
        {"lines after it", false, {1, 2}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const auto write = [&] {
            for (int lines : step.entries)
                dump(lines);
        };
        if (step.worker)
            std::thread(write).join();
        else
            write();
        app->handleUpdate();
        const int kept = std::min(next, limit);
        EXPECT_EQ(view->document()->blockCount(), kept);
        EXPECT_EQ(Marked("dump"), Range(next - kept, kept));
    }
}

TEST_F(LogViewer, ClearEmptiesTheViewOnly)
{
    Make();
    LogHere("cleared", 0, 5);
    LogFromThread("flood before clear", 0, 2000);
    app->handleUpdate(); // part of the flood shown, the rest waits
    ASSERT_FALSE(Marked("flood before clear").empty());
    viewer->form()->buttonClear->click();
    EXPECT_TRUE(View()->toPlainText().isEmpty());
    lumivane_gui::Tick(3);
    EXPECT_TRUE(Marked("flood before clear").empty()) << "what waited was logged before the click";
    LogHere("after clear", 0, 1);
    EXPECT_TRUE(LastLine(View()).endsWith(QStringLiteral("after clear 0")));
    const std::string file = LogFile();
    EXPECT_NE(file.find("cleared 4"), std::string::npos) << "the log file keeps every line";
    EXPECT_NE(file.find("flood before clear 1999"), std::string::npos);
}

// Locate Log File opens the data folder through the launcher seam, from the
// viewer and from the window's menu alike.
TEST_F(LogViewer, LocateLogFileOpensTheDataFolderThroughTheLauncher)
{
    Make();
    app_dialog_test::Recorded recorded;
    const dialogseams_t seams = recorded.Seams();
    dialog_set_seams(&seams);
    QAction* menu_entry = nullptr;
    for (QAction* action : app->mainWindow->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Locate Log File"))
            menu_entry = action;
    ASSERT_NE(menu_entry, nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"the viewer's button", [&] { viewer->form()->buttonBrowse->click(); }},
        {"the window's menu entry", [&] { menu_entry->trigger(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorded.calls.clear();
        c.act();
        EXPECT_EQ(recorded.calls, std::vector<std::string>{"browser|" + std::string(app->dataFolder.path.str)});
    }
    dialog_set_seams(nullptr);
}

// The viewer in the window's "Log Viewer" dock, in its monospace font, with
// lines of cameras whose names hold accents, other scripts and markup, and
// its level menu open.
TEST_F(LogViewer, TheDockAndTheLevelMenuArePictured)
{
    // The window's dock from the program's start, on a program of its own.
    lumivane_gui::SessionSettings settings;
    settings.own = true;
    ASSERT_NO_FATAL_FAILURE(Start(settings));
    QMainWindow* window = app->mainWindow;
    QDockWidget* dock = window->findChild<QDockWidget*>(QStringLiteral("dockLogViewer"));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Log Viewer"));
    EXPECT_EQ(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(dock->isHidden()) << "closed until the user opens it";
    LogWidget* docked = qobject_cast<LogWidget*>(dock->widget());
    ASSERT_NE(docked, nullptr);
    // "Courier" may be missing: the font asks for a monospace face.
    const QFont font = docked->form()->textLog->font();
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_EQ(font.styleHint(), QFont::Monospace);
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << "found: " << QFontInfo(font).family().toStdString();

    window->resize(1100, 980);
    dock->show();
    ASSERT_TRUE(lumivane_gui::Activate(window));
    window->resizeDocks({dock}, {300}, Qt::Vertical);
    // Names in scripts the installed fonts draw (DejaVu has no CJK glyphs).
    for (const char* name : {"Zoë Ørsted", "Камера Δ", "<b>x</b>"})
        std::thread([name] { log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "Camera connected: %s", name); }).join();
    log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Barcode scanned: café-0042");
    lumivane_gui::Tick(3);
    EXPECT_TRUE(docked->form()->textLog->toPlainText().contains(QString::fromUtf8("Camera connected: Камера Δ")));
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(window, "mainwindow_log_window").empty());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dock, "mainwindow_log_viewer").empty());

    QMenu* menu = docked->form()->buttonLogLevels->menu();
    ASSERT_NE(menu, nullptr);
    QPushButton* button = docked->form()->buttonLogLevels;
    // A popup closes when the window it belongs to is activated late (the
    // window manager's answer to Activate may still be on its way under
    // load): open it again until it stays.
    const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        if (!menu->isVisible())
            menu->popup(below);
        return QTest::qWaitForWindowExposed(menu, 1000) && docked->levelPanel()->isVisible();
    })) << "the level panel shows in the open menu";
    lumivane_gui::Tick(2);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(menu, "mainwindow_log_levels").empty());
    menu->hide();
    dock->hide();
}
} // namespace
