// The application's system services: the system's name from os-release,
// the "Identified OS" line, launchers that pass paths and arguments on
// exactly as given (no shell), and the screen-saver wake on a private
// session bus with and without a screen saver on it; freed memory kept
// mapped for the next frame; the version the Debian package is given.
#include "app/app_system.h"

#include "app/app_application.h"
#include "app/app_launch.h"
#include "app/app_test_support.h"
#include "support/support_log_capture.h"
#include "support/support_process.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;

namespace
{
// Qt's D-Bus connection runs a thread of its own inside Qt, which is not
// built for ThreadSanitizer: its locking is invisible there and shows as races.
#if defined(__SANITIZE_THREAD__)
const bool QT_THREADS_UNDER_TSAN = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
const bool QT_THREADS_UNDER_TSAN = true;
#else
const bool QT_THREADS_UNDER_TSAN = false;
#endif
#else
const bool QT_THREADS_UNDER_TSAN = false;
#endif

// The sanitizers bring allocators of their own, which take no settings.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool OWN_ALLOCATOR = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool OWN_ALLOCATOR = true;
#else
const bool OWN_ALLOCATOR = false;
#endif
#else
const bool OWN_ALLOCATOR = false;
#endif

const size_t PAGE = 4096;

// One frame as a software OpenGL driver builds it: blocks of 64 KiB
// allocated and written, then all freed. The page faults of this thread
// while it wrote them.
long FrameFaults(size_t blocks)
{
    const size_t block = 64 << 10;
    std::vector<volatile char*> frame;
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (size_t i = 0; i < blocks; ++i)
    {
        volatile char* memory = static_cast<volatile char*>(std::malloc(block));
        if (!memory)
            break;
        for (size_t at = 0; at < block; at += PAGE)
            memory[at] = 1;
        frame.push_back(memory);
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    for (auto memory = frame.rbegin(); memory != frame.rend(); ++memory)
        std::free(const_cast<char*>(*memory));
    return after.ru_minflt - before.ru_minflt;
}
} // namespace

// The Debian package takes its version from its changelog's latest entry
// (cmake/LumivanePackaging.cmake): it must be the version the program
// reports, with the package's own revision after it.
TEST(Version, ThePackagesChangelogNamesTheVersionTheProgramReports)
{
    const std::string changelog = ReadFile(std::string(LUMIVANE_SOURCE_DIR) + "/packaging/changelog");
    const std::string version = app_version();
    ASSERT_EQ(version.rfind("v", 0), 0u) << version;
    const std::string expected = "lumivane (" + version.substr(1) + "-";
    EXPECT_EQ(changelog.substr(0, expected.size()), expected) << changelog.substr(0, changelog.find('\n'));
}

// Once an OpenGL view works, a frame's blocks freed at its end serve the
// next frame: its second frame writes to pages already mapped.
TEST(FreedMemory, TheNextFrameReusesTheLastFramesPages)
{
    if (OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator takes no settings";
    ASSERT_TRUE(app_keep_freed_memory());
    const size_t blocks = 256; // 16 MiB, a busy frame of 64 cameras' cells
    const long pages = static_cast<long>(blocks * (64 << 10) / PAGE);
    FrameFaults(blocks);
    const long faults = FrameFaults(blocks);
    EXPECT_LT(faults, pages / 10) << faults << " page faults for " << pages << " pages written again";
}

TEST(OsRelease, TheSystemsNameWithTheFilesQuotingUndone)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected; // "" when the text names no system
    } cases[] = {
        {"Debian as shipped",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"escapes inside double quotes", "PRETTY_NAME=\"A \\\"quoted\\\" \\$name \\\\ \\`x\\`\"\n",
         "A \"quoted\" $name \\ `x`"},
        {"a backslash before another letter stays", "PRETTY_NAME=\"C:\\dos\"\n", "C:\\dos"},
        {"single quotes are literal", "PRETTY_NAME='It\\s \"raw\"'\n", "It\\s \"raw\""},
        {"unquoted with an escaped blank", "PRETTY_NAME=Plain\\ Linux\n", "Plain Linux"},
        {"no pretty name: name and version", "NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Fedora 39 (Workstation)"},
        {"a name alone", "NAME=Arch\n", "Arch"},
        {"only an id", "ID=alpine\n", "alpine"},
        {"the last assignment counts", "PRETTY_NAME=First\nPRETTY_NAME=Second\n", "Second"},
        {"comments, blank lines and indentation", "# PRETTY_NAME=Commented\n\n   PRETTY_NAME=\"Indented\"\n",
         "Indented"},
        {"a key that only ends like one", "XPRETTY_NAME=no\nID=yes\n", "yes"},
        {"an unterminated quote ends with the text", "PRETTY_NAME=\"Open\nID=x", "Open\nID=x"},
        {"no final newline", "PRETTY_NAME=Last", "Last"},
        {"an empty pretty name falls back", "PRETTY_NAME=\"\"\nNAME=Void\n", "Void"},
        {"nothing", "", ""},
        {"no assignments", "garbage\n=\n==\n", ""},
        {"a backslash at the very end", "PRETTY_NAME=End\\", "End\\"},
    };
    stringbuffer_t out;
    stringbuffer_initialise(out);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osrelease_parse(S(c.text), out), *c.expected != 0);
        EXPECT_EQ(Str(out), c.expected);
    }
    // A view is read only as far as it goes, whatever follows it in memory.
    const std::string longer = "PRETTY_NAME=\"Cut here\"";
    EXPECT_TRUE(osrelease_parse(string_t{longer.c_str(), 21}, out));
    EXPECT_EQ(Str(out), "Cut here") << "the closing quote lies past the view";
    stringbuffer_release(out);
}

TEST(OsRelease, TheLogNamesTheSystemAndItsKernel)
{
    LogCapture capture;
    identify_os();
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("      App     Info] Identified OS: "), std::string::npos);
    EXPECT_NE(lines[0].find("Linux "), std::string::npos) << "the kernel from uname";
}

namespace
{
// Records the URLs the desktop services are asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

struct Launchers : ::testing::Test
{
    Sandbox sandbox;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Application app{argc, argv};

    // A program that writes each of its arguments on a line of the file.
    std::string Recorder()
    {
        const std::string path = sandbox.File("record-args");
        WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // The recorder's output once it has run (bounded wait).
    std::string Recorded(const std::string& recorder)
    {
        const std::string out = recorder + ".out";
        for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the script finish writing
        std::string text = ReadFile(out);
        std::filesystem::remove(out);
        return text;
    }
};
} // namespace

TEST_F(Launchers, ProgramsGetTheirArgumentsExactlyWithoutAShell)
{
    const std::string recorder = Recorder();
    const std::string hostile = sandbox.File("a b; touch pwned $(touch pwned2) `touch pwned3` \"q\" 's'.jpg");
    ASSERT_TRUE(launch_document(S(hostile), S(recorder)));
    EXPECT_EQ(Recorded(recorder), hostile + "\n");
    ASSERT_TRUE(launch_application(S(recorder), S("one text; with spaces & $HOME")));
    EXPECT_EQ(Recorded(recorder), "one text; with spaces & $HOME\n");
    ASSERT_TRUE(launch_application(S(recorder)));
    EXPECT_EQ(Recorded(recorder), "");
    ASSERT_TRUE(launch_application(S(recorder), S("")));
    EXPECT_EQ(Recorded(recorder), "");
    for (const char* name : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(std::filesystem::exists(sandbox.File(name)) || std::filesystem::exists(name)) << name;

    LogCapture capture;
    EXPECT_FALSE(launch_application(S(sandbox.File("no-such-program"))));
    EXPECT_TRUE(capture.Contains("Failed to start application: " + sandbox.File("no-such-program")));
}

TEST_F(Launchers, FoldersDocumentsAndUrlsGoToTheDesktopServices)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const std::string folder = sandbox.File("Photos #1 & 100% ?");
    const std::string photo = folder + "/LVP_0001.JPG";
    EXPECT_TRUE(launch_browser(S(folder)));
    EXPECT_TRUE(launch_document(S(photo)));
    LogCapture capture;
    EXPECT_TRUE(launch_url(S("https://example.org/help?page=1")));
    EXPECT_TRUE(capture.Contains("Opening URL: https://example.org/help?page=1"));
    ASSERT_EQ(recorder.urls.size(), 3u);
    EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), folder);
    EXPECT_EQ(recorder.urls[1].toLocalFile().toStdString(), photo);
    EXPECT_EQ(recorder.urls[2].toString().toStdString(), "https://example.org/help?page=1");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

namespace
{
// The desktop's screen saver as the bus sees it.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int activity = 0;
public slots:
    void SimulateUserActivity() { ++activity; }
};

// A session bus of the test's own (dbus-daemon), so the desktop's is never touched.
struct PrivateBus : ::testing::Test
{
    Sandbox sandbox;
    std::unique_ptr<lumivane_test::ChildProcess> daemon;
    std::string address;

    void SetUp() override
    {
        if (QT_THREADS_UNDER_TSAN)
            GTEST_SKIP() << "Qt's D-Bus thread is not instrumented for ThreadSanitizer";
        if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        daemon = std::make_unique<lumivane_test::ChildProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
            std::vector<std::string>{}, sandbox.File("bus.txt"));
        ASSERT_TRUE(daemon->WaitForOutput("\n", 10000)) << daemon->Output();
        const std::string output = daemon->Output();
        address = output.substr(0, output.find('\n'));
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
};

bool wait_for(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
} // namespace

TEST_F(PrivateBus, TheScreenSaverIsWokenWhenThereIsOne)
{
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Application app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << address;

    // No screen saver yet: the call goes out and nothing comes of it.
    EXPECT_TRUE(screensaver_wake());

    FakeScreenSaver saver;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(screensaver_wake());
    EXPECT_TRUE(screensaver_wake());
    EXPECT_TRUE(wait_for([&] { return saver.activity == 2; }));
    EXPECT_EQ(saver.activity, 2);
}

TEST(ScreenSaver, WithoutASessionBusNothingIsSent)
{
    if (QT_THREADS_UNDER_TSAN)
        GTEST_SKIP() << "Qt's D-Bus thread is not instrumented for ThreadSanitizer";
    Sandbox sandbox;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sandbox.File("no-bus")).c_str(), 1);
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Application app(argc, argv);
    EXPECT_FALSE(screensaver_wake());
}

#include "test_app_system.moc"
