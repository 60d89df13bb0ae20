// The log file and its channel to the viewer: rotation of the last run's
// log (appended, renamed, or kept aside whole when neither works), the new
// file's byte-order mark and opening lines, lines of other threads reaching
// the viewer in order on the next tick, detaching, a log without a file
// that still drains, a flush that never closes the file, a burst from four
// threads beside the interface thread and a flushing thread, and the file's
// writer thread: lines reach the file unasked, and a stalled file neither
// loses lines nor holds more than the limit.
#include "app/app_log.h"

#include "app/app_test_stdio.h"
#include "app/app_test_support.h"
#include "orvo/core/core_log.h"
#include "support/support_privilege.h"
#include "support/support_small_fs.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using lumivane_test::CountOf;
using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_app_test::StdoutCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;

namespace
{
const std::string BOM = "\xEF\xBB\xBF";
const std::string OLD = "[09:00:00.000      App     Info] the last run\n";

// The filler of worker w's lines: a line cut or mixed with another shows.
std::string Filler(int worker)
{
    return std::string(100, static_cast<char>('a' + worker));
}

void LogWorkerLine(int worker, int index)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker %d line %d %s", worker, index, Filler(worker).c_str());
}

// The lines "worker <w> line <n> <filler>" of each worker and, in the last
// slot, "interface line <n>" of the interface thread, counted; any such line
// that is cut, mixed with another or out of its thread's order is a failure.
std::vector<int> CountWholeOrderedLines(const std::string& text, int workers)
{
    std::vector<int> next(workers + 1, 0);
    int faults = 0;
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        int thread = -1, index = -1, used = 0;
        bool whole = false;
        size_t at = line.find("] worker ");
        if (at != std::string::npos)
        {
            whole = std::sscanf(line.c_str() + at, "] worker %d line %d %n", &thread, &index, &used) == 2 &&
                    thread >= 0 && thread < workers && line.substr(at + used) == Filler(thread);
        }
        else if ((at = line.find("] interface line ")) != std::string::npos)
        {
            thread = workers;
            whole = std::sscanf(line.c_str() + at, "] interface line %d%n", &index, &used) == 1 &&
                    at + used == line.size();
        }
        else
            continue;
        const bool ordered = whole && index == next[thread];
        if (ordered)
            next[thread] = index + 1;
        else if (faults++ < 5)
            ADD_FAILURE() << (whole ? "out of its thread's order: " : "not whole: ") << line.substr(0, 60);
    }
    return next;
}

// Waits, ten seconds at most, until the file holds the text.
bool FileHoldsSoon(const std::string& path, const std::string& text)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A log file that stops taking writes until the test reads it: the Log's
// descriptor is turned into a pipe, which nobody reads before Read. Finish
// returns all that came through, up to the Log closing its end.
struct StalledFile
{
    int pipe_ends[2] = {-1, -1};
    std::thread reader;
    std::string got;

    ~StalledFile()
    {
        if (reader.joinable())
            reader.join();
        for (int end : pipe_ends)
            if (end >= 0)
                close(end);
    }

    bool Divert(const std::string& path)
    {
        const std::filesystem::path target = std::filesystem::canonical(path);
        int descriptor = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == target)
                descriptor = std::stoi(entry.path().filename().string());
        }
        if (descriptor < 0 || pipe2(pipe_ends, O_CLOEXEC) != 0 || dup2(pipe_ends[1], descriptor) < 0)
            return false;
        close(pipe_ends[1]); // the Log's end is the only one left: its close ends the stream
        pipe_ends[1] = -1;
        return true;
    }

    void Read()
    {
        reader = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipe_ends[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    got.append(buffer, static_cast<size_t>(n));
        });
    }

    std::string Finish()
    {
        if (reader.joinable())
            reader.join();
        return got;
    }
};

// What the viewer receives: the pieces, copied while they are handed over.
struct Viewer
{
    std::vector<std::string> pieces;
    QMetaObject::Connection connection;
    ~Viewer() { QObject::disconnect(connection); }
    void Attach(Log& log)
    {
        connection = QObject::connect(&log, &Log::logMessage, [this](const char* text) { pieces.emplace_back(text); });
    }
    std::string Text() const
    {
        std::string all;
        for (const std::string& piece : pieces)
            all += piece;
        return all;
    }
};

struct LogFiles : ::testing::Test
{
    Sandbox sandbox;
    filename_t file;
    filename_t previous;
    filename_t aside;

    void SetUp() override
    {
        filename_initialise(file);
        filename_initialise(previous);
        filename_initialise(aside);
        Use("logs");
        log_open();
    }

    void TearDown() override
    {
        log_close();
        filename_release(file);
        filename_release(previous);
        filename_release(aside);
    }

    // The two log files in a folder of their own.
    void Use(const std::string& folder)
    {
        std::filesystem::create_directories(sandbox.File(folder));
        ASSERT_TRUE(filename_set(file, S(sandbox.File(folder + "/lumivane3_log.txt"))));
        ASSERT_TRUE(filename_set(previous, S(sandbox.File(folder + "/lumivane3_prevlog.txt"))));
    }

    std::string Folder() const { return Str(file.dir.path); }
};
} // namespace

TEST_F(LogFiles, RotationOfTheLastRunsLog)
{
    const std::string eight(LOG_PREVIOUS_LIMIT, 'p');
    struct Case
    {
        const char* name;
        bool old_log;
        std::string previous;    // "<none>": no previous-log file
        bool previous_is_folder; // a folder stands where the previous log goes
        bool earlier_aside;      // a log kept aside before holds the first name
        logrotate_t outcome;
        std::string previous_after;
        const char* aside_name; // "" when nothing is kept aside
    } cases[] = {
        {"first run: nothing to rotate", false, "<none>", false, false, LOGROTATE_NONE, "<missing>", ""},
        {"no log, but a previous log: left alone", false, "older\n", false, false, LOGROTATE_NONE, "older\n", ""},
        {"no previous log: the old log takes its name", true, "<none>", false, false, LOGROTATE_RENAMED, OLD, ""},
        {"a previous log of exactly 8 MiB still takes the old log", true, eight, false, false, LOGROTATE_APPENDED,
         eight + OLD, ""},
        {"a previous log of 8 MiB + 1 is replaced by the old log", true, eight + "p", false, false, LOGROTATE_RENAMED,
         OLD, ""},
        {"a small previous log grows", true, "older\n", false, false, LOGROTATE_APPENDED, "older\n" + OLD, ""},
        {"a folder in the way: the old log is kept aside, whole", true, "<none>", true, false, LOGROTATE_KEPT,
         "<missing>", "lumivane3_log_1.txt"},
        {"a log kept aside before is not overwritten", true, "<none>", true, true, LOGROTATE_KEPT, "<missing>",
         "lumivane3_log_2.txt"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use("rotate" + std::to_string(index++));
        if (c.old_log)
            WriteFile(Str(file.path), OLD);
        if (c.previous != "<none>")
            WriteFile(Str(previous.path), c.previous);
        if (c.previous_is_folder)
            std::filesystem::create_directories(Str(previous.path));
        if (c.earlier_aside)
            WriteFile(Folder() + "/lumivane3_log_1.txt", "kept before\n");

        EXPECT_EQ(logfile_rotate(file, previous, aside), c.outcome);
        if (!c.previous_is_folder)
        {
            EXPECT_TRUE(ReadFile(Str(previous.path)) == c.previous_after) << "previous log differs";
        }
        if (*c.aside_name)
        {
            EXPECT_EQ(Str(aside.path), Folder() + "/" + c.aside_name);
            EXPECT_EQ(ReadFile(Str(aside.path)), OLD);
            EXPECT_FALSE(std::filesystem::exists(Str(file.path)));
        }
        else
        {
            EXPECT_EQ(aside.path.length, 0u);
        }
        if (c.earlier_aside)
        {
            EXPECT_EQ(ReadFile(Folder() + "/lumivane3_log_1.txt"), "kept before\n");
        }
    }
}

TEST_F(LogFiles, AnOldLogThatCannotJoinTheHistoryIsKeptWhole)
{
    struct Case
    {
        const char* name;
        mode_t log_mode;
        mode_t previous_mode;
    } cases[] = {
        {"the old log cannot be read", 0000, 0644},
        {"the previous log cannot be written: nothing half appended", 0644, 0444},
    };
    // The unprivileged rotation must reach the folders.
    std::filesystem::permissions(sandbox.Path(), std::filesystem::perms::all);
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use("unreadable" + std::to_string(index++));
        std::filesystem::permissions(Folder(), std::filesystem::perms::all);
        WriteFile(Str(file.path), OLD);
        WriteFile(Str(previous.path), "older\n");
        chmod(file.path.str, c.log_mode);
        chmod(previous.path.str, c.previous_mode);
        const int outcome = lumivane_test::RunUnprivileged([&] { return logfile_rotate(file, previous, aside); });
        EXPECT_EQ(outcome, LOGROTATE_KEPT);
        chmod(previous.path.str, 0644);
        EXPECT_EQ(ReadFile(Str(previous.path)), "older\n");
        chmod((Folder() + "/lumivane3_log_1.txt").c_str(), 0644);
        EXPECT_EQ(ReadFile(Folder() + "/lumivane3_log_1.txt"), OLD);
        EXPECT_FALSE(std::filesystem::exists(Str(file.path)));
    }
}

TEST_F(LogFiles, TheNewLogOpensWithItsMarkAndTheTerminalWithoutOne)
{
    WriteFile(Str(file.path), OLD);
    StdoutCapture terminal;
    {
        Log log(nullptr, file, previous);
        EXPECT_TRUE(log.isFileOpen());
        log_write(LOGLEVEL_INFO, LOGMODULE_TEST, "one line");
    }
    const std::string out = terminal.Finish();
    EXPECT_EQ(ReadFile(Str(previous.path)), OLD);
    const std::string text = ReadFile(Str(file.path));
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 4), BOM + "[");
    EXPECT_EQ(CountOf(text, BOM), 1u) << "only the file's own mark";
    for (const char* line : {"] Log file opened: ", "] Date: ", "] Lumivane 3 v3.38 (linux ", ") vanilla\n",
                             "] Identified OS: ", "] one line\n"})
        EXPECT_EQ(CountOf(text, line), 1u) << line;
    EXPECT_EQ(text.substr(text.size() - 16), "Log file closed\n");
    EXPECT_EQ(out.find(BOM), std::string::npos);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], '[');
    EXPECT_NE(out.find("] one line\n"), std::string::npos);
}

TEST_F(LogFiles, ANewLogAfterAFailedRotationSaysWhereTheOldOneIs)
{
    std::filesystem::permissions(sandbox.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(Folder(), std::filesystem::perms::all);
    WriteFile(Str(file.path), OLD);
    WriteFile(Str(previous.path), "older\n");
    chmod(file.path.str, 0000);
    const int result = lumivane_test::RunUnprivileged([&] {
        Log log(nullptr, file, previous);
        return log.isFileOpen() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    const std::string kept = Folder() + "/lumivane3_log_1.txt";
    chmod(kept.c_str(), 0644);
    EXPECT_EQ(ReadFile(kept), OLD);
    EXPECT_EQ(ReadFile(Str(previous.path)), "older\n");
    const std::string text = ReadFile(Str(file.path));
    EXPECT_EQ(text.substr(0, 3), BOM);
    EXPECT_NE(text.find("Previous log could not be rotated, kept as: " + kept), std::string::npos);
}

TEST_F(LogFiles, LinesOfOtherThreadsReachTheViewerInOrderOnTheNextTick)
{
    Log log(nullptr, file, previous);
    Viewer viewer;
    viewer.Attach(log);
    std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker one"); }).join();
    EXPECT_EQ(viewer.Text().find("worker one"), std::string::npos) << "not before the interface thread reads";
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "interface one");
    std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker two"); }).join();
    const std::string before_tick = viewer.Text();
    const size_t one = before_tick.find("worker one\n");
    const size_t interface = before_tick.find("interface one\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(interface, std::string::npos);
    EXPECT_LT(one, interface) << "written first, shown first";
    EXPECT_EQ(before_tick.find("worker two"), std::string::npos);

    log.handleUpdate();
    const std::string after_tick = viewer.Text();
    EXPECT_GT(after_tick.find("worker two\n"), interface);
    // A worker's line arrives whole: header, text and end together.
    bool whole = false;
    for (const std::string& piece : viewer.pieces)
        whole = whole || (piece.front() == '[' && piece.find("worker two\n") != std::string::npos);
    EXPECT_TRUE(whole);
    EXPECT_EQ(log.droppedLines(), 0u);
}

TEST_F(LogFiles, AfterDetachLinesReachTheFileOnly)
{
    Viewer viewer;
    {
        Log log(nullptr, file, previous);
        viewer.Attach(log);
        log.detach();
        log.detach(); // safe twice
        const size_t seen = viewer.pieces.size();
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "interface after detach");
        std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker after detach"); }).join();
        log.handleUpdate();
        EXPECT_EQ(viewer.pieces.size(), seen);
    }
    const std::string text = ReadFile(Str(file.path));
    EXPECT_NE(text.find("interface after detach\n"), std::string::npos);
    EXPECT_NE(text.find("worker after detach\n"), std::string::npos);
}

TEST_F(LogFiles, WithoutAFileTheChannelIsStillDrainedAndNoWriterWaits)
{
    // A log folder that is a file: the log cannot be opened.
    WriteFile(sandbox.File("not-a-folder"), "x");
    ASSERT_TRUE(filename_set(file, S(sandbox.File("not-a-folder/lumivane3_log.txt"))));
    StdoutCapture terminal;
    Log log(nullptr, file, previous);
    const std::string out = terminal.Finish();
    EXPECT_FALSE(log.isFileOpen());
    EXPECT_NE(out.find("Failed to open log file \"" + Str(file.path) + "\": Not a directory"), std::string::npos);
    Viewer viewer;
    viewer.Attach(log);

    // Twice the channel's size, with nobody reading: the worker must finish.
    const int lines = 20000;
    std::thread worker([] {
        const std::string filler(100, 'w');
        for (int i = 0; i < lines; ++i)
            log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "burst %d %s", i, filler.c_str());
    });
    worker.join();
    log.handleUpdate();
    const std::string text = viewer.Text();
    const u64 shown = CountOf(text, "] burst ");
    EXPECT_GT(log.droppedLines(), 0u);
    EXPECT_EQ(shown + log.droppedLines(), static_cast<u64>(lines));
    EXPECT_NE(text.find("(" + std::to_string(log.droppedLines()) + " lines of other threads are not shown here"),
              std::string::npos);
    // Once drained, lines flow again, and the note is not repeated.
    std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "after the burst"); }).join();
    log.handleUpdate();
    EXPECT_NE(viewer.Text().find("after the burst\n"), std::string::npos);
    EXPECT_EQ(CountOf(viewer.Text(), "lines of other threads are not shown here"), 1u);
}

namespace
{
// Stands between the log core and the Log: a worker's "hold the lock" line
// keeps the log's lock until the interface thread is waiting with a line of
// its own, which the worker then hands over with the waiting lines.
struct HoldingHandler
{
    Log* log = nullptr;
    pthread_t interface_thread = pthread_self();
    std::atomic<bool> holding{false};
    std::atomic<bool> interface_waiting{false};
    std::atomic<int> handed_over_by_worker{0};

    static void Handle(const string_t& text, void* user)
    {
        HoldingHandler* self = static_cast<HoldingHandler*>(user);
        const std::string piece = text.str ? std::string(text.str, text.length) : std::string();
        if (piece.find("hold the lock") != std::string::npos)
        {
            self->holding.store(true);
            while (!self->interface_waiting.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (piece.find("interface line") != std::string::npos &&
            !pthread_equal(pthread_self(), self->interface_thread))
            self->handed_over_by_worker.fetch_add(1);
        LogHandler(text, self->log);
    }

    // The interface thread's line, written while a worker holds the lock.
    void WriteInterfaceLineBehindAWorker(int index)
    {
        holding.store(false);
        interface_waiting.store(false);
        std::thread worker([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "hold the lock"); });
        while (!holding.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        interface_waiting.store(true);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "interface line %d", index);
        worker.join();
    }
};
} // namespace

// Under load the thread holding the log's lock hands the waiting lines of
// other threads over, the interface thread's among them. The interface's own
// lines must reach the viewer, in order, though the channel from the workers
// is full; only workers' lines may be dropped.
TEST_F(LogFiles, TheInterfacesLinesHandedOverByAWorkerReachTheViewerThoughTheChannelIsFull)
{
    Viewer viewer;
    {
        // Outlives the Log, whose last line still passes through it.
        HoldingHandler holder;
        Log log(nullptr, file, previous);
        viewer.Attach(log);
        holder.log = &log;
        log_set_handler(&HoldingHandler::Handle, &holder);

        // With room in the channel, then with the channel full: a burst
        // twice its size that nobody reads meanwhile.
        const int before_burst = 2, after_burst = 3;
        static const int burst = 12000;
        for (int i = 0; i < before_burst; ++i)
            holder.WriteInterfaceLineBehindAWorker(i);
        std::thread([] {
            for (int i = 0; i < burst; ++i)
                LogWorkerLine(0, i);
        }).join();
        const int handed_before_burst = holder.handed_over_by_worker.load();
        for (int i = before_burst; i < before_burst + after_burst; ++i)
            holder.WriteInterfaceLineBehindAWorker(i);
        EXPECT_GT(holder.handed_over_by_worker.load(), handed_before_burst) << "the case was not met";
        log.handleUpdate();

        const std::string shown = viewer.Text();
        EXPECT_GT(log.droppedLines(), 0u);
        // The "hold the lock" lines are workers' lines too.
        EXPECT_EQ(CountOf(shown, "] worker ") + CountOf(shown, "hold the lock\n") + log.droppedLines(),
                  static_cast<u64>(burst + before_burst + after_burst));
        size_t at = 0;
        for (int i = 0; i < before_burst + after_burst; ++i)
        {
            at = shown.find("interface line " + std::to_string(i) + "\n", at);
            ASSERT_NE(at, std::string::npos) << "interface line " << i;
        }

        // Lines flow on afterwards, the interface's in turn with the others'.
        std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "later, from a worker"); }).join();
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "later, from the interface");
        log.handleUpdate();
        const std::string after = viewer.Text();
        const size_t worker_at = after.find("later, from a worker\n");
        ASSERT_NE(worker_at, std::string::npos);
        EXPECT_NE(after.find("later, from the interface\n", worker_at), std::string::npos);

        // A line still held when the viewer goes is let go with the channel
        // (the sanitizer build reports it otherwise), and never shown.
        std::thread([] {
            for (int i = burst; i < 2 * burst; ++i)
                LogWorkerLine(0, i);
        }).join();
        holder.WriteInterfaceLineBehindAWorker(before_burst + after_burst);
        log.detach();
        log.handleUpdate();
        EXPECT_EQ(viewer.Text(), after);
    }
    const std::vector<int> filed = CountWholeOrderedLines(ReadFile(Str(file.path)), 1);
    EXPECT_EQ(filed[0], 24000);
    EXPECT_EQ(filed[1], 6);
}

TEST_F(LogFiles, FlushPutsTheFileOnDiskAndKeepsItOpen)
{
    Log log(nullptr, file, previous);
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "before the flush");
    log.flush();
    EXPECT_NE(ReadFile(Str(file.path)).find("before the flush\n"), std::string::npos);
    std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "after the flush"); }).join();
    log.flush();
    EXPECT_NE(ReadFile(Str(file.path)).find("after the flush\n"), std::string::npos);

    // The file stays open through a flush: moved away meanwhile, it still
    // receives the lines, and nothing new appears under the old name.
    const std::string moved = Folder() + "/moved.txt";
    std::filesystem::rename(Str(file.path), moved);
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "after the move");
    log.flush();
    EXPECT_FALSE(std::filesystem::exists(Str(file.path)));
    EXPECT_NE(ReadFile(moved).find("after the move\n"), std::string::npos);
}

TEST_F(LogFiles, ABurstFromFourWorkersBesideTheInterfaceAndAFlushEndsWithEveryLineFiled)
{
    const int workers = 4;
    const int per_worker = 3000; // about 1.5 MB in all: more than the channel holds
    const int interface_lines = 400;
    Viewer viewer;
    StdoutCapture terminal;
    {
        Log log(nullptr, file, previous);
        viewer.Attach(log);
        std::atomic<int> running{workers};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
        {
            threads.emplace_back([w, &running] {
                for (int i = 0; i < per_worker; ++i)
                    LogWorkerLine(w, i);
                running.fetch_sub(1);
            });
        }
        std::thread flusher([&log, &running] {
            while (running.load() > 0)
            {
                log.flush();
                std::this_thread::yield();
            }
        });
        // The interface thread logs and ticks meanwhile.
        for (int i = 0; i < interface_lines || running.load() > 0; ++i)
        {
            if (i < interface_lines)
                log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "interface line %d", i);
            if (i % 8 == 0)
                log.handleUpdate();
            if (i >= interface_lines)
                std::this_thread::yield();
        }
        for (std::thread& thread : threads)
            thread.join();
        flusher.join();
        log.handleUpdate();

        const std::string shown = viewer.Text();
        EXPECT_EQ(CountOf(shown, "] worker ") + log.droppedLines(), static_cast<u64>(workers * per_worker));
        size_t at = 0;
        for (int i = 0; i < interface_lines; ++i)
        {
            at = shown.find("interface line " + std::to_string(i) + "\n", at);
            ASSERT_NE(at, std::string::npos) << "interface line " << i;
        }

        // Once flushed, the file holds every line, whole and in its thread's
        // order, though the writer thread wrote them in batches meanwhile.
        log.flush();
        const std::vector<int> filed = CountWholeOrderedLines(ReadFile(Str(file.path)), workers);
        for (int w = 0; w < workers; ++w)
            EXPECT_EQ(filed[w], per_worker) << "worker " << w;
        EXPECT_EQ(filed[workers], interface_lines);
    }
    const std::string text = ReadFile(Str(file.path));
    const std::vector<int> filed = CountWholeOrderedLines(text, workers);
    for (int w = 0; w < workers; ++w)
        EXPECT_EQ(filed[w], per_worker) << "worker " << w;
    EXPECT_EQ(filed[workers], interface_lines);
    EXPECT_EQ(CountOf(text, "] worker "), static_cast<size_t>(workers * per_worker)) << "each line once";

    // The terminal's copy is echoed by whoever writes the file: the same
    // lines, each once, whole and in its thread's order.
    const std::string out = terminal.Finish();
    const std::vector<int> echoed = CountWholeOrderedLines(out, workers);
    for (int w = 0; w < workers; ++w)
        EXPECT_EQ(echoed[w], per_worker) << "worker " << w << " on the terminal";
    EXPECT_EQ(echoed[workers], interface_lines);
    EXPECT_EQ(CountOf(out, "] worker "), static_cast<size_t>(workers * per_worker)) << "each line once";
}

// Nobody flushes: the writer thread puts lines in the file on its own a
// moment after they were logged, so a crash would not cost them.
TEST_F(LogFiles, LinesReachTheFileWithoutAFlush)
{
    Log log(nullptr, file, previous);
    log_write(LOGLEVEL_INFO, LOGMODULE_APP, "interface, unflushed");
    EXPECT_TRUE(FileHoldsSoon(Str(file.path), "] interface, unflushed\n"));
    std::thread([] { log_write(LOGLEVEL_INFO, LOGMODULE_CAMERA, "worker, unflushed"); }).join();
    EXPECT_TRUE(FileHoldsSoon(Str(file.path), "] worker, unflushed\n"));
}

// The file stops taking writes (a disk that stalls): what waits for it is
// bounded by the limit, loggers past it write themselves and wait for the
// disk, and when it moves again every line arrives, whole and in order,
// including those still waiting when the log is closed.
TEST_F(LogFiles, AStalledFileLosesNoLineAndHoldsNoMoreThanTheLimit)
{
    const int lines = 4000; // about 550 KB: far more than a pipe holds
    struct Case
    {
        const char* name;
        u64 limit; // 0: the default
    } cases[] = {
        {"past a small limit the loggers write themselves", 16384},
        {"under the limit the close writes all that waits", 0},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use("stalled" + std::to_string(index++));
        auto log = std::make_unique<Log>(nullptr, file, previous);
        StalledFile stalled;
        ASSERT_TRUE(stalled.Divert(Str(file.path)));
        if (c.limit > 0)
            log->setPendingLimit(c.limit);
        std::thread worker([] {
            for (int i = 0; i < lines; ++i)
                LogWorkerLine(0, i);
        });
        if (c.limit > 0)
        {
            // The writer is stuck on the full pipe: the waiting text grows
            // up to the limit, then the worker writes (and waits) itself.
            for (int i = 0; i < 10000 && log->pendingPeak() < c.limit / 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GE(log->pendingPeak(), c.limit / 2);
        }
        else
        {
            // The pipe cannot hold the burst: the writer is inside a write,
            // and this line still waits when the log closes.
            worker.join();
            log_write(LOGLEVEL_INFO, LOGMODULE_APP, "interface line 0");
        }
        stalled.Read();
        if (worker.joinable())
            worker.join();
        const u64 peak = log->pendingPeak();
        log.reset();
        const std::string got = stalled.Finish();
        const std::vector<int> seen = CountWholeOrderedLines(got, 1);
        EXPECT_EQ(seen[0], lines);
        EXPECT_EQ(seen[1], c.limit > 0 ? 0 : 1);
        EXPECT_EQ(got.substr(got.size() - 16), "Log file closed\n");
        if (c.limit > 0)
        {
            EXPECT_LE(peak, c.limit);
        }
    }
}

TEST_F(LogFiles, AFileThatStopsTakingWritesIsReportedOnce)
{
    struct Case
    {
        const char* name;
        bool flush;
    } cases[] = {
        {"met by a flush", true},
        {"met by the writer thread alone", false},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use("full" + std::to_string(index++));
        lumivane_test::SmallFileSystem small(Folder(), 16384);
        if (!small.Mounted())
            GTEST_SKIP() << "no file system can be mounted here to fill";
        StdoutCapture terminal;
        Viewer viewer;
        {
            Log log(nullptr, file, previous);
            viewer.Attach(log);
            ASSERT_TRUE(small.Fill("filler"));
            const std::string filler(200, 'f');
            for (int i = 0; i < 200; ++i)
                log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "%s", filler.c_str());
            if (c.flush)
                log.flush();
            // The tick reports it once the failure is known (the writer
            // meets it on its own a moment later), and never again.
            for (int i = 0; i < 10000 && viewer.Text().find("Failed to write log file") == std::string::npos; ++i)
            {
                log.handleUpdate();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            log.handleUpdate();
            log.handleUpdate();
        }
        const std::string out = terminal.Finish();
        EXPECT_EQ(CountOf(out, "Failed to write log file \"" + Str(file.path) + "\": No space left on device"), 1u);
    }
}

// The log gathers a line's pieces and writes the line once: whatever the
// pieces, the file and the viewer get the line whole, in its place.
TEST_F(LogFiles, ALineWrittenInPiecesArrivesWholeInTheFileAndTheViewer)
{
    const std::string long_text(300000, 'L'); // far past the gathered line's first size
    struct Case
    {
        const char* name;
        bool worker;
        std::vector<std::string> pieces; // printed in one block after the header
    } cases[] = {
        {"many pieces on the interface thread", false, {"one ", "two ", "three ", "four"}},
        {"many pieces on a worker", true, {"one ", "two ", "three ", "four"}},
        {"a long line on the interface thread", false, {"long ", long_text, " end"}},
        {"a long line on a worker", true, {"long ", long_text, " end"}},
        {"a short line after the long one", true, {"short"}},
    };
    Viewer viewer;
    Log log(nullptr, file, previous);
    viewer.Attach(log);
    std::vector<std::string> expected;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        viewer.pieces.clear();
        auto write = [&c] {
            ASSERT_TRUE(log_lock(LOGLEVEL_INFO, LOGMODULE_CAMERA));
            for (const std::string& piece : c.pieces)
                log_print(piece.c_str());
            log_unlock();
        };
        if (c.worker)
            std::thread(write).join();
        else
            write();
        log.handleUpdate();
        std::string text;
        for (const std::string& piece : c.pieces)
            text += piece;
        text += "\n";
        expected.push_back(text);
        // One piece for the viewer: the header and the whole text.
        ASSERT_EQ(viewer.pieces.size(), 1u);
        EXPECT_EQ(viewer.pieces[0].front(), '[');
        EXPECT_EQ(viewer.pieces[0].substr(viewer.pieces[0].find("] ") + 2), text);
    }
    log.flush();
    const std::string filed = ReadFile(Str(file.path));
    size_t at = 0;
    for (const std::string& text : expected)
    {
        at = filed.find("    Info] " + text, at);
        ASSERT_NE(at, std::string::npos) << text.substr(0, 40);
    }
    EXPECT_EQ(log.droppedLines(), 0u);
}

// Text written outside a line (a sequence of its own without a line feed)
// waits for the rest of its line, but a flush files it, and only once.
TEST_F(LogFiles, FlushFilesTheTextOfALineNotYetEnded)
{
    Viewer viewer;
    Log log(nullptr, file, previous);
    viewer.Attach(log);
    log_print("begun, ");
    log.flush();
    std::string filed = ReadFile(Str(file.path));
    ASSERT_GE(filed.size(), 7u);
    EXPECT_EQ(filed.substr(filed.size() - 7), "begun, ");
    EXPECT_EQ(viewer.Text().find("begun, "), std::string::npos) << "the viewer waits for the whole line";
    log_print("then ended\n");
    log.flush();
    filed = ReadFile(Str(file.path));
    EXPECT_EQ(CountOf(filed, "begun, "), 1u);
    EXPECT_EQ(filed.substr(filed.size() - 18), "begun, then ended\n");
    ASSERT_FALSE(viewer.pieces.empty());
    EXPECT_EQ(viewer.pieces.back(), "begun, then ended\n");
}

// Text that cannot wait for the writer thread (more than the limit, or no
// memory to hold it) is written by the thread that logged it, in its place,
// and the part of a line that a flush filed is not written twice.
TEST_F(LogFiles, TextThatCannotWaitForTheWriterIsWrittenInItsPlace)
{
    const int workers = 2;
    const int lines = 200;
    StdoutCapture terminal;
    Log log(nullptr, file, previous);
    log.setPendingLimit(4); // less than any line
    log_print("begun, ");
    log.flush();
    log_print("then ended\n");
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < lines; ++i)
                LogWorkerLine(w, i);
        });
    for (int i = 0; i < lines; ++i)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "interface line %d", i);
    for (std::thread& thread : threads)
        thread.join();
    log.flush();
    const std::string filed = ReadFile(Str(file.path));
    EXPECT_EQ(CountOf(filed, "begun, "), 1u);
    EXPECT_EQ(CountOf(filed, "begun, then ended\n"), 1u);
    const std::vector<int> seen = CountWholeOrderedLines(filed, workers);
    for (int thread = 0; thread <= workers; ++thread)
        EXPECT_EQ(seen[thread], lines) << "thread " << thread;
    // The terminal gets the same text once, the line filed in two parts included.
    const std::string out = terminal.Finish();
    EXPECT_EQ(CountOf(out, "begun, "), 1u);
    EXPECT_EQ(CountOf(out, "begun, then ended\n"), 1u);
    const std::vector<int> echoed = CountWholeOrderedLines(out, workers);
    for (int thread = 0; thread <= workers; ++thread)
        EXPECT_EQ(echoed[thread], lines) << "thread " << thread << " on the terminal";
}

// Every way text reaches the terminal: a batch buffer that never grew is
// null, and an empty write from it must not reach stdio (GCC's sanitizer
// build stopped the program there at random, when the writer thread found
// nothing new; a flush and the close take the same step). The text itself
// still arrives whole, once.
TEST_F(LogFiles, NoPathToTheTerminalHandsStdioANullPointer)
{
    struct Case
    {
        const char* name;
        bool file; // the log has its file
        std::function<void(Log&)> run;
        const char* echoed;
    };
    const Case cases[] = {
        {"flushes with nothing new: the writer's swapped buffer is empty", true,
         [](Log& log) {
             log_write(LOGLEVEL_INFO, LOGMODULE_APP, "one line");
             for (int i = 0; i < 4; ++i)
                 log.flush();
         },
         "one line\n"},
        {"a log without a file echoes what it is given", false,
         [](Log&) {
             log_print("");
             log_write(LOGLEVEL_INFO, LOGMODULE_APP, "no file");
         },
         "no file\n"},
        {"the handler without a log, an empty and a null piece", true,
         [](Log&) {
             LogHandler(string_t{nullptr, 0}, nullptr);
             LogHandler(string_t{"", 0}, nullptr);
             LogHandler(string_make("handed over\n"), nullptr);
         },
         "handed over\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.file)
        {
            WriteFile(sandbox.File("not-a-folder"), "x");
            ASSERT_TRUE(filename_set(file, S(sandbox.File("not-a-folder/lumivane3_log.txt"))));
        }
        const long before = lumivane_app_test::NullPointerFwrites();
        StdoutCapture terminal;
        {
            Log log(nullptr, file, previous);
            ASSERT_EQ(log.isFileOpen(), c.file);
            c.run(log);
        }
        const std::string out = terminal.Finish();
        EXPECT_EQ(lumivane_app_test::NullPointerFwrites(), before);
        EXPECT_EQ(CountOf(out, c.echoed), 1u) << out;
        Use("logs");
    }
}

// The log and its history are the data folder's own files. A link at either
// name was written through: the rotation appended the old log to, or
// renamed, the file it named, and the open truncated it. Whatever stands
// there that is not a regular file is moved to the name plus ".bad" first,
// and the new log is a regular file of the folder.
TEST_F(LogFiles, ALinkOrAnythingElseAtALogsNameIsMovedAsideAndNeverWrittenThrough)
{
    const std::string outside = sandbox.File("outside");
    std::filesystem::create_directories(outside);
    const std::string theirs = outside + "/theirs.txt";
    const std::string text = "a file of someone else's\n";
    struct Case
    {
        const char* name;
        bool previous; // at the history's name, not the log's
        std::function<void(const std::string& at)> make;
        std::filesystem::file_type kept;
        const char* said;
    };
    const Case cases[] = {
        {"a link at the log's name", false, [&](const std::string& at) { std::filesystem::create_symlink(theirs, at); },
         std::filesystem::file_type::symlink, "Log file was a symbolic link, not a file of its own: kept as: "},
        {"a link at the history's name", true,
         [&](const std::string& at) { std::filesystem::create_symlink(theirs, at); },
         std::filesystem::file_type::symlink,
         "Previous log file was a symbolic link, not a file of its own: kept as: "},
        {"a link to nothing at the log's name", false,
         [&](const std::string& at) { std::filesystem::create_symlink(outside + "/missing.txt", at); },
         std::filesystem::file_type::symlink, "Log file was a symbolic link, not a file of its own: kept as: "},
        {"a FIFO at the log's name", false, [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo, "Log file was a FIFO, not a file of its own: kept as: "},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use("own" + std::to_string(index++));
        WriteFile(theirs, text);
        // A log of the last run, which the rotation moves to the history.
        if (c.previous)
            WriteFile(Str(file.path), OLD);
        const std::string at = Str(c.previous ? previous.path : file.path);
        c.make(at);
        {
            Log log(nullptr, file, previous);
            EXPECT_TRUE(log.isFileOpen());
            log_write(LOGLEVEL_INFO, LOGMODULE_APP, "a line of this run");
        }
        EXPECT_EQ(ReadFile(theirs), text);
        EXPECT_FALSE(std::filesystem::exists(outside + "/missing.txt"));
        EXPECT_EQ(std::filesystem::symlink_status(at + ".bad").type(), c.kept);
        const std::string log = ReadFile(Str(file.path));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Str(file.path))));
        EXPECT_NE(log.find(c.said + at + ".bad"), std::string::npos) << log;
        EXPECT_NE(log.find("a line of this run"), std::string::npos);
        if (c.previous)
        {
            EXPECT_EQ(ReadFile(Str(previous.path)), OLD) << "the history is a regular file of the folder";
        }
    }
}
