// The log viewer under a flood: 10,000 Trace lines of a camera thread,
// drained into the viewer over the application's ticks at the default line
// limit (4000) until the last is shown, each tick followed by the repaint
// of the viewer on screen. Beside it, in the same loop, the references:
// the camera thread's own time to log those lines (formatting them and
// handing them to the log file's writer and to the viewer's channel), and
// the same bytes as the log file holds them written to a file in the same
// folder with stdio and flushed. Reported: the viewer's time for the whole
// flood (ours, the benchmark's time), both references, our ratio to each,
// the ticks the flood took, the median and the longest tick and the lines
// the viewer holds afterwards. Each iteration's flood joins the lines of the
// last, so the view stands at its limit from the second on, trimming as it
// goes. Standard output, where the log echoes every line, goes to /dev/null.
#include "app/app_application.h"
#include "app/app_log.h"
#include "app/mainwindow/mainwindow_log.h"
#include "orvo/core/core_log.h"
#include "ui_mainwindow_log.h"

#include "bench_silence.h"

#include <benchmark/benchmark.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
typedef std::chrono::steady_clock steady;

const int LINES = 10000;
// The camera thread logs this many lines between two ticks: 33,000 lines a
// second, and within what the log's channel to the viewer holds, so that
// none is dropped before the viewer sees it.
const int LINES_PER_TICK = 1000;
const int TICK_LIMIT = 1000; // a flood not shown by then is a failure

double seconds_since(steady::time_point start)
{
    return std::chrono::duration<double>(steady::now() - start).count();
}

const std::string& Filler()
{
    static const std::string text(80, 'x');
    return text;
}

// A temporary home for the application's folders while it lives.
struct Sandbox
{
    std::string path;
    Sandbox()
    {
        char pattern[] = "/tmp/bench-mainwindow-log-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        path = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            setenv(name, path.c_str(), 1);
        setenv("LUMIVANE_NO_DIALOGS", "1", 1);
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~Sandbox()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

using bench_silence::Silence;

// Lines of one flood, logged by a camera thread: they wait in the log's
// channel for the next tick. Returns the thread's seconds.
double LogLines(int flood, int first, int count)
{
    double seconds = 0;
    std::thread([flood, first, count, &seconds] {
        const auto start = steady::now();
        for (int i = first; i < first + count; ++i)
            log_writef(LOGLEVEL_TRACE, LOGMODULE_CAMERA, "flood %d line %d %s", flood, i, Filler().c_str());
        seconds = seconds_since(start);
    }).join();
    return seconds;
}

// The same bytes the log file received for one flood, for the reference.
std::vector<std::string> FileLines(int flood)
{
    std::vector<std::string> lines;
    char line[256];
    for (int i = 0; i < LINES; ++i)
    {
        std::snprintf(line, sizeof(line), "[12:00:00.000   Camera    Trace] flood %d line %d %s\n", flood, i,
                      Filler().c_str());
        lines.push_back(line);
    }
    return lines;
}

double WriteReference(const std::string& path, const std::vector<std::string>& lines)
{
    const auto start = steady::now();
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return 0;
    for (const std::string& line : lines)
        std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    std::fclose(file);
    return seconds_since(start);
}

void BM_LogViewerFloodBesideTheLogFile(benchmark::State& state)
{
    Sandbox sandbox;
    if (sandbox.path.empty())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    int argc = 1;
    char name[] = "lumivane";
    char* argv[] = {name, nullptr};
    Application app(argc, argv);
    if (!app.initialise(argc, argv))
    {
        state.SkipWithError("the application did not start");
        return;
    }
    log_enable(LOGLEVEL_TRACE, LOGMODULE_CAMERA, true);
    double ours = 0, logged = 0, written = 0;
    std::vector<double> tick_seconds;
    int ticks = 0, flood = 0, held = 0;
    bool shown_all = true;
    u64 dropped = 0;
    {
        Silence silence;
        LogWidget viewer(nullptr);
        viewer.resize(780, 300);
        viewer.show();
        (void)QTest::qWaitForWindowExposed(&viewer, 5000);
        QPlainTextEdit* view = viewer.form()->textLog;
        const std::string reference = sandbox.path + "/reference.txt";
        for (auto _ : state)
        {
            const std::vector<std::string> lines = FileLines(flood);
            const QString last = QStringLiteral("flood %1 line %2 ").arg(flood).arg(LINES - 1);
            double mine = 0;
            int tick = 0;
            for (; tick < TICK_LIMIT && !view->document()->lastBlock().text().contains(last); ++tick)
            {
                if (tick * LINES_PER_TICK < LINES)
                    logged += LogLines(flood, tick * LINES_PER_TICK, LINES_PER_TICK);
                const auto start = steady::now();
                app.handleUpdate();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                const double seconds = seconds_since(start);
                tick_seconds.push_back(seconds);
                mine += seconds;
            }
            shown_all = shown_all && tick < TICK_LIMIT;
            ticks += tick;
            written += WriteReference(reference, lines);
            ours += mine;
            held = view->document()->blockCount();
            ++flood;
            state.SetIterationTime(mine);
        }
        viewer.hide();
        dropped = app.log->droppedLines();
    }
    log_enable(LOGLEVEL_TRACE, LOGMODULE_CAMERA, false);
    app.release();
    if (!shown_all || dropped > 0)
        state.SkipWithError("a flood was not shown whole within the tick limit");

    const double iterations = static_cast<double>(state.iterations());
    state.counters["viewer_ms"] = ours / iterations * 1e3;
    state.counters["log_ms"] = logged / iterations * 1e3;
    state.counters["fwrite_ms"] = written / iterations * 1e3;
    state.counters["x_log"] = logged > 0 ? ours / logged : 0;
    state.counters["x_fwrite"] = written > 0 ? ours / written : 0;
    state.counters["ticks"] = static_cast<double>(ticks) / iterations;
    std::sort(tick_seconds.begin(), tick_seconds.end());
    if (!tick_seconds.empty())
    {
        state.counters["median_tick_ms"] = tick_seconds[tick_seconds.size() / 2] * 1e3;
        state.counters["longest_tick_ms"] = tick_seconds.back() * 1e3;
    }
    state.counters["lines_held"] = static_cast<double>(held);
}
BENCHMARK(BM_LogViewerFloodBesideTheLogFile)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
