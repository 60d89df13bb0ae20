// The log: filtering by level and module, the exact header, multi-piece
// lines, growth of the line buffer, the hex dump, handlers, 8 threads that
// never interleave, and the debugging hooks.
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using lumivane_test::LogCapture;

namespace
{
// 09:05:03.042 on 2016-03-01, UTC (the tests run with TZ=UTC).
i64 fixed_wallclock(void*)
{
    return 1456823103042000ll + 999; // the sub-millisecond part is truncated
}
const clock_hooks_t fixed_clock = {nullptr, fixed_wallclock, nullptr};

struct Log : ::testing::Test
{
    LogCapture capture;
    void TearDown() override { time_set_clock(nullptr); }
};
} // namespace

TEST_F(Log, HeaderHasTheExactLayout)
{
    time_set_clock(&fixed_clock);
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "took %d photos", 3);
    log_write(LOGLEVEL_WARNING, LOGMODULE_NETWORK, nullptr);
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[09:05:03.042   Camera    Error] took 3 photos");
    EXPECT_EQ(lines[1], "[09:05:03.042  Network  Warning] ");
}

// The header is composed by hand; each field at its edges must read as the
// printf format it replaces would write it.
TEST_F(Log, HeaderFieldsAtTheirEdgesReadAsPrintfWritesThem)
{
    struct Case
    {
        const char* name;
        i64 wallclock; // microseconds since 1970, UTC
        u32 level;
        u32 module;
        const char* header;
    } cases[] = {
        {"midnight: every digit a zero", 1456790400000000ll, LOGLEVEL_INFO, LOGMODULE_APP,
         "[00:00:00.000      App     Info] "},
        {"the last millisecond of a day", 1456876799999999ll, LOGLEVEL_VERBOSE, LOGMODULE_GRAPHICS,
         "[23:59:59.999 Graphics  Verbose] "},
        {"a name of eight fills its field", 1456823103042000ll, LOGLEVEL_WARNING, LOGMODULE_GRAPHICS,
         "[09:05:03.042 Graphics  Warning] "},
        {"the unknown module", 1456823103042000ll, LOGLEVEL_DEBUG, LOGMODULE_UNKNOWN,
         "[09:05:03.042  Unknown    Debug] "},
        {"before 1970 the milliseconds are negative: printf's own text", -1500, LOGLEVEL_ERROR, LOGMODULE_CAMERA,
         "[00:00:00.-01   Camera    Error] "},
    };
    static i64 now = 0;
    const clock_hooks_t clock = {nullptr, [](void*) { return now; }, nullptr};
    time_set_clock(&clock);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        now = c.wallclock;
        capture.Clear();
        log_enable(c.level, c.module, true);
        log_write(c.level, c.module, "text");
        std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string(c.header) + "text");
    }
}

TEST_F(Log, FiltersByLevelAndModule)
{
    // After the first open: Info, Error and Warning of every module only.
    for (u32 module = 0; module < LOGMODULE_MAX; ++module)
    {
        SCOPED_TRACE(module);
        for (u32 level : {LOGLEVEL_DEBUG, LOGLEVEL_TRACE, LOGLEVEL_VERBOSE})
            EXPECT_FALSE(log_is_enabled(level, module));
        for (u32 level : {LOGLEVEL_INFO, LOGLEVEL_ERROR, LOGLEVEL_WARNING})
            EXPECT_TRUE(log_is_enabled(level, module));
    }
    capture.Clear();
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "hidden");
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true);
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, "shown");
    log_writef(LOGLEVEL_DEBUG, LOGMODULE_GENERAL, "other module");
    log_enable(LOGLEVEL_INFO, LOGMODULE_APP, false);
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "switched off");
    log_writef(LOGLEVEL_INFO, LOGMODULE_MAX, "not a module");
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("  Camera    Debug] shown"), std::string::npos);

    EXPECT_FALSE(log_lock(LOGLEVEL_TRACE, LOGMODULE_CAMERA)); // and holds no lock:
    log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "still writes");
    EXPECT_TRUE(capture.Contains("still writes"));
}

TEST_F(Log, MultiPieceLineReachesTheHandlerInOrder)
{
    capture.Clear();
    ASSERT_TRUE(log_lock(LOGLEVEL_INFO, LOGMODULE_TEST));
    log_print("a");
    log_print(string_t{"bcdef", 2}); // a view that is not terminated where it ends
    log_printf("%s", "-");
    datetime_t t;
    datetime_set(t, 2016, 3, 1, 9, 5, 3, 42000);
    datetime_print(t);
    log_unlock();
    std::vector<std::string> pieces = capture.Pieces();
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[1], "a");
    EXPECT_EQ(pieces[2], "bc");
    EXPECT_EQ(pieces[4], "20160301 09:05:03.042");
    EXPECT_EQ(pieces[5], "\n");
}

TEST_F(Log, LongLineGrowsTheBufferAndIsWrittenWhole)
{
    EXPECT_EQ(log_buffer_size(), LOG_INITIAL_BUFFER_SIZE);
    std::string text(3000, 'q');
    log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "%s", text.c_str());
    EXPECT_EQ(log_buffer_size(), 6002u);
    EXPECT_TRUE(capture.Contains("] " + text));
}

TEST_F(Log, HexDumpLayout)
{
    const unsigned char bytes[] = {'a', 0x00, 'Z', 0x7F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                   0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 'x', 'y'};
    capture.Clear();
    ASSERT_TRUE(log_lock(LOGLEVEL_INFO, LOGMODULE_TEST));
    log_print(bytes, 3);
    log_print(bytes, sizeof(bytes));
    log_print(bytes, 0);
    log_unlock();
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 7u); // the dump's own line feeds, then the line's end
    EXPECT_NE(lines[0].find("] 3 bytes"), std::string::npos);
    EXPECT_EQ(lines[1], "00000000  61 00 5A" + std::string(42, ' ') + "|a.Z|"); // padded to the full width
    EXPECT_EQ(lines[2], "18 bytes");
    EXPECT_EQ(lines[3], "00000000  61 00 5A 7F 10 11 12 13  14 15 16 17 18 19 1A 1B  |a.Z.............|");
    EXPECT_EQ(lines[4], "00000010  78 79" + std::string(45, ' ') + "|xy|");
    EXPECT_EQ(lines[5], "0 bytes");
    EXPECT_EQ(lines[6], "");
}

// A line is one line whatever its text holds: a name from another computer
// with a line feed and a forged header, a terminal's escape sequence, a
// direction override. What reaches the handler is escaped, and so is what
// the file, the terminal and the viewer get (each takes these pieces).
TEST_F(Log, ControlCharactersInALineAreWrittenEscaped)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"a forged line after a line feed", "x\n[03:30:00.000   Camera    Error] forged.JPG",
         "x\\n[03:30:00.000   Camera    Error] forged.JPG"},
        {"tab and carriage return", "tab\there\rback", "tab\\there\\rback"},
        {"a terminal's escape sequence and DEL", "\x1b[31mred\x1b[0m\x7f", "\\x1b[31mred\\x1b[0m\\x7f"},
        {"a right-to-left override", "evil\u202Etxt.exe unclosed override.JPG",
         "evil\\u202etxt.exe unclosed override.JPG"},
        {"isolates, marks and the Arabic letter mark", "\u2066a\u2069\u200E\u200F\u061C",
         "\\u2066a\\u2069\\u200e\\u200f\\u061c"},
        {"a C1 control and the separators", "next\u0085line\u2028sep\u2029para",
         "next\\u0085line\\u2028sep\\u2029para"},
        {"bytes that are not UTF-8", "cut \xE2\x80 and \xFF", "cut \\xe2\\x80 and \\xff"},
        {"other text as it is", "caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F4F7 [x] \\n",
         "caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F4F7 [x] \\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        log_writef(LOGLEVEL_ERROR, LOGMODULE_CAMERA, "Renaming photo to: %s", c.text.c_str());
        log_write(LOGLEVEL_ERROR, LOGMODULE_CAMERA, c.text.c_str());
        // A line of pieces: a text given as a view is escaped whole.
        ASSERT_TRUE(log_lock(LOGLEVEL_ERROR, LOGMODULE_CAMERA));
        log_print(string_make(c.text.c_str()));
        log_unlock();
        const std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), "Renaming photo to: " + c.written);
        EXPECT_EQ(lines[1].substr(lines[1].find("] ") + 2), c.written);
        EXPECT_EQ(lines[2].substr(lines[2].find("] ") + 2), c.written);
    }
}

// A line of several pieces keeps the line feeds of its own format and
// literal texts, those that begin or end a piece, so that a dump of a
// camera's description stays readable; what a name holds is escaped there
// too, the line feeds of its format in a one-call line as well.
TEST_F(Log, OnlyTheProgramsOwnLineFeedsBreakALineOfPieces)
{
    const std::string model = "D810\n[03:30:00.000   Camera    Error] forged\n";
    capture.Clear();
    ASSERT_TRUE(log_lock(LOGLEVEL_INFO, LOGMODULE_CAMERA));
    log_printf("MTP device info: %s", model.c_str());
    log_printf("\n  Model: %s", model.c_str());
    log_printf("\n  Serial: %s\n", "123");
    log_print("end\n");
    log_print("\n");
    log_unlock();
    log_writef(LOGLEVEL_INFO, LOGMODULE_CAMERA, "one\n%s\n", "line");
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2),
              "MTP device info: D810\\n[03:30:00.000   Camera    Error] forged\\n");
    EXPECT_EQ(lines[1], "  Model: D810\\n[03:30:00.000   Camera    Error] forged\\n");
    EXPECT_EQ(lines[2], "  Serial: 123");
    EXPECT_EQ(lines[3], "end");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6].substr(lines[6].find("] ") + 2), "one\\nline\\n");
}

TEST_F(Log, EightThreadsNeverInterleave)
{
    capture.Clear();
    const int per_thread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
            {
                if (i % 2)
                    log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "thread %d line %d end", t, i);
                else if (log_lock(LOGLEVEL_INFO, LOGMODULE_TEST))
                {
                    log_printf("thread %d ", t);
                    log_printf("line %d ", i);
                    log_print("end");
                    log_unlock();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 8u * per_thread);
    const std::regex line_form(R"(\[\d\d:\d\d:\d\d\.\d\d\d     Test     Info\] thread (\d) line (\d+) ?end)");
    std::vector<int> next(8, 0);
    for (const std::string& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
        int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++); // each thread's lines in order
    }
}

TEST(LogNames, LevelAndModuleNames)
{
    EXPECT_EQ(std::string(loglevel_to_str(LOGLEVEL_WARNING).str), "Warning");
    EXPECT_EQ(std::string(loglevel_to_str(3).str), "None");
    EXPECT_EQ(loglevel_from_str(string_make("Verbose")), static_cast<u32>(LOGLEVEL_VERBOSE));
    EXPECT_EQ(loglevel_from_str(string_make("info")), static_cast<u32>(LOGLEVEL_NONE));
    EXPECT_EQ(std::string(logmodule_to_str(LOGMODULE_GRAPHICS).str), "Graphics");
    EXPECT_EQ(logmodule_from_str(string_make("Camera")), static_cast<u32>(LOGMODULE_CAMERA));
    EXPECT_EQ(logmodule_from_str(string_make("camera")), static_cast<u32>(LOGMODULE_UNKNOWN));
}

TEST(LogLifecycle, OpenIsCountedAndHandlersGetTheByteOrderMark)
{
    EXPECT_FALSE(log_is_open());
    EXPECT_FALSE(log_lock(LOGLEVEL_ERROR, LOGMODULE_GENERAL)); // closed: nothing, no lock
    {
        LogCapture capture; // first open
        std::vector<std::string> pieces = capture.Pieces();
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces[0], std::string(utf8_bom.str, utf8_bom.length));
        ASSERT_TRUE(log_open()); // second open
        log_close();
        EXPECT_TRUE(log_is_open());
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "after close");
        EXPECT_TRUE(capture.Contains("after close"));
        capture.Clear();
        log_set_handler(nullptr, nullptr); // default again: nothing reaches the capture
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "to stdout");
        EXPECT_TRUE(capture.Pieces().empty());
    }
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(log_buffer_size(), 0u);
}

TEST(LogLifecycle, OpenAndCloseWriteTheirLines)
{
    std::vector<std::string> seen;
    auto handler = [](const string_t& text, void* user) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text.str, text.length);
    };
    ASSERT_TRUE(log_open());
    log_set_handler(handler, &seen);
    log_close();
    std::string all;
    for (const std::string& piece : seen)
        all += piece;
    EXPECT_NE(all.find(" General     Info] Log closed\n"), std::string::npos);
}

TEST(Debug, AssertCallsTheHandlerOnlyOnFailure)
{
    std::vector<std::string> seen;
    debug_set_handler(
        [](const string_t& text, void* user) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(text.str, text.length);
        },
        &seen);
    debug_assert(true, "fine");
    debug_assert(false, "broken invariant");
    debug_set_handler(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "broken invariant");
    // No debugger is attached under CTest, so the default hook only prints.
    EXPECT_FALSE(debug_is_attached());
    debug_break();
}

namespace
{
// Two handlers, each with its own user record: a line reaching a handler
// with the other's record, or a handler called after its replacement was
// installed, is counted as a fault.
struct HandlerRecord
{
    std::atomic<bool> retired{false};
    std::atomic<long> calls{0};
    std::atomic<long> faults{0};
};
HandlerRecord handler_records[2];

template <int Which>
void counting_handler(const string_t&, void* user)
{
    HandlerRecord& mine = handler_records[Which];
    if (user != &mine || mine.retired.load())
        mine.faults.fetch_add(1);
    mine.calls.fetch_add(1);
}

// The log's handler and the debugging hook: each installs a handler with its
// user pointer as one pair and never calls a handler once it is replaced.
struct HookCase
{
    const char* name;
    void (*install)(void (*handler)(const string_t&, void*), void* user);
    void (*fire)(); // what a writer thread does, over and over
};
const HookCase hook_cases[] = {
    {"log handler", [](void (*h)(const string_t&, void*), void* u) { log_set_handler(h, u); },
     [] { log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "line %d", 1); }},
    {"debug handler", [](void (*h)(const string_t&, void*), void* u) { debug_set_handler(h, u); },
     [] { debug_assert(false, "broken"); }},
};
} // namespace

TEST(LogLifecycle, ReplacingAHandlerWhileOthersUseItIsClean)
{
    ASSERT_TRUE(log_open());
    for (const HookCase& c : hook_cases)
    {
        SCOPED_TRACE(c.name);
        for (HandlerRecord& record : handler_records)
        {
            record.retired.store(false);
            record.calls.store(0);
            record.faults.store(0);
        }
        c.install(counting_handler<0>, &handler_records[0]);
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int i = 0; i < 3; ++i)
            writers.emplace_back(
                [&]
                {
                    while (!stop.load())
                        c.fire();
                });
        // The swaps only prove something while the writers are writing.
        for (int wait = 0; wait < 10000 && handler_records[0].calls.load() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int round = 0; round < 10000; ++round)
        {
            const int next = round % 2;
            handler_records[next].retired.store(false);
            if (next == 0)
                c.install(counting_handler<0>, &handler_records[0]);
            else
                c.install(counting_handler<1>, &handler_records[1]);
            // From here on the other handler must never be called again.
            handler_records[1 - next].retired.store(true);
        }
        stop.store(true);
        for (std::thread& writer : writers)
            writer.join();
        c.install(nullptr, nullptr);
        EXPECT_GT(handler_records[0].calls.load() + handler_records[1].calls.load(), 0);
        EXPECT_EQ(handler_records[0].faults.load(), 0);
        EXPECT_EQ(handler_records[1].faults.load(), 0);
    }
    log_close();
}

TEST(LogLifecycle, TheByteOrderMarkGoesToTheFileNotToTheTerminal)
{
    // A handler that writes the log file and hands every piece on to the
    // default handler, as the application's does: the file starts with the
    // mark, standard output with the first line's header.
    lumivane_test::TempDir dir;
    const std::string path = dir.File("log.txt");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(log_open());
    log_set_handler(
        [](const string_t& text, void* user) {
            std::fwrite(text.str, 1, static_cast<size_t>(text.length), static_cast<FILE*>(user));
            log_default_handler(text, user);
        },
        file);
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "first");
    log_set_handler(nullptr, nullptr);
    log_close();
    const std::string terminal = testing::internal::GetCapturedStdout();
    ASSERT_EQ(std::fclose(file), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const std::string bom(utf8_bom.str, utf8_bom.length);
    ASSERT_GE(written.size(), bom.size());
    EXPECT_EQ(written.substr(0, bom.size()), bom);
    EXPECT_NE(written.find("first\n"), std::string::npos);
    ASSERT_FALSE(terminal.empty());
    EXPECT_EQ(terminal[0], '['); // "Log opened" came first, through the default handler
    EXPECT_EQ(terminal.find(bom), std::string::npos);
    EXPECT_NE(terminal.find("first\n"), std::string::npos);
}



namespace
{
// A handler that checks what the log promises its handler and its writers:
// calls never overlap, the pieces of a line arrive together, and a line has
// reached the handler by the time the call that wrote it returns, even when
// another thread handed it over, and the handler is told which thread wrote
// it. It is slow now and then, so that writers waiting for the lock also go
// to sleep and are woken, and the holder hands their lines over.
struct LineChecker
{
    static const int THREADS = 16;
    std::atomic<int> inside{0};
    std::atomic<long> overlaps{0};
    std::atomic<long> calls{0};
    std::string current; // only ever touched by one handler call at a time
    pthread_t current_writer{};
    bool writer_changed = false; // within the current line
    std::vector<std::string> lines;
    std::atomic<int> seen[THREADS];
    pthread_t writers[THREADS]; // each set by its thread before it logs
    std::atomic<long> wrong_writer{0};
    std::atomic<long> handed_over_by_another{0};

    LineChecker()
    {
        for (std::atomic<int>& count : seen)
            count.store(0);
    }

    static void Handler(const string_t& text, void* user)
    {
        LineChecker* self = static_cast<LineChecker*>(user);
        if (self->inside.fetch_add(1) != 0)
            self->overlaps.fetch_add(1);
        if (self->calls.fetch_add(1) % 997 == 996)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (text.str != utf8_bom.str)
        {
            const pthread_t writer = log_line_writer();
            if (self->current.empty())
                self->current_writer = writer;
            else if (!pthread_equal(writer, self->current_writer))
                self->writer_changed = true;
            self->current.append(text.str, text.length);
        }
        if (!self->current.empty() && self->current.back() == '\n')
        {
            int thread = -1, line = -1;
            const size_t at = self->current.find("] thread ");
            if (at != std::string::npos && std::sscanf(self->current.c_str() + at, "] thread %d line %d", &thread, &line) == 2 &&
                thread >= 0 && thread < THREADS)
            {
                if (self->writer_changed || !pthread_equal(self->current_writer, self->writers[thread]))
                    self->wrong_writer.fetch_add(1);
                if (!pthread_equal(self->current_writer, pthread_self()))
                    self->handed_over_by_another.fetch_add(1);
                self->seen[thread].store(line + 1);
            }
            self->writer_changed = false;
            self->lines.push_back(self->current);
            self->current.clear();
        }
        self->inside.fetch_sub(1);
    }
};
} // namespace

TEST(LogThreads, ManyThreadsWriteWholeOrderedLinesThatHaveArrivedWhenTheCallReturns)
{
    ASSERT_TRUE(log_open());
    LineChecker checker;
    log_set_handler(&LineChecker::Handler, &checker);
    const int per_thread = 300;
    const std::string long_text(3000, 'L'); // grows the writer's buffer
    std::atomic<long> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < LineChecker::THREADS; ++t)
        threads.emplace_back([&, t] {
            checker.writers[t] = pthread_self();
            for (int i = 0; i < per_thread; ++i)
            {
                switch (i % 4)
                {
                case 0: log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "thread %d line %d short", t, i); break;
                case 1:
                    if (log_lock(LOGLEVEL_INFO, LOGMODULE_TEST))
                    {
                        log_printf("thread %d ", t);
                        log_printf("line %d", i);
                        log_print(" pieces");
                        log_unlock();
                    }
                    break;
                case 2:
                {
                    const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " plain";
                    log_write(LOGLEVEL_INFO, LOGMODULE_TEST, text.c_str());
                    break;
                }
                default:
                    log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "thread %d line %d %s", t, i,
                               i % 40 == 3 ? long_text.c_str() : "long");
                }
                if (checker.seen[t].load() != i + 1)
                    late.fetch_add(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    log_set_handler(nullptr, nullptr);
    log_close();

    EXPECT_EQ(checker.overlaps.load(), 0);
    EXPECT_EQ(late.load(), 0); // a call returned before its line was written
    EXPECT_EQ(checker.wrong_writer.load(), 0); // the handler was told another writer than the line's
    EXPECT_GT(checker.handed_over_by_another.load(), 0); // the case above was met
    const std::regex line_form(
        R"(\[\d\d:\d\d:\d\d\.\d\d\d     Test     Info\] thread (\d+) line (\d+) (short|pieces|plain|long|L{3000})\n)");
    std::vector<int> next(LineChecker::THREADS, 0);
    size_t written = 0;
    for (const std::string& line : checker.lines)
    {
        if (line.find("     Test     Info] ") == std::string::npos)
            continue; // the closing line
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, line_form)) << line.substr(0, 200);
        const int t = std::stoi(match[1]);
        const int i = std::stoi(match[2]);
        EXPECT_EQ(i, next[t]++) << "thread " << t; // each thread's lines in order, none lost
        ++written;
    }
    EXPECT_EQ(written, static_cast<size_t>(LineChecker::THREADS * per_thread));
}
