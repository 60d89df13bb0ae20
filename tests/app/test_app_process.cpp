// The lumivane program run as a process: the command line's exit statuses,
// "-h" writing no file, SIGTERM and SIGINT ending it as Quit does with the
// options saved, "-d" saved, a computer without a display, a display that
// cannot be opened, Qt's words before the log opens, a script run at
// start that tries to end the program, and a first start that says at Info
// that its files are not there yet. Every run is the build's own program
// under its sanitizers, and a report of theirs fails it.
#include "app/app_arguments.h"
#include "app/app_qtmessages.h"
#include "app/app_test_support.h"
#include "support/support_process.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

using lumivane_app_test::Sandbox;
using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;

namespace
{
// A start includes Qt, the log and the options; sanitizer builds are slow.
const int START_LIMIT_MS = 30000;
const int END_LIMIT_MS = 30000;
const char* const RUNNING = "Running on the Qt platform \"offscreen\"";

struct Program : ::testing::Test
{
    Sandbox sandbox;

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                        std::vector<std::string> environment = {})
    {
        std::vector<std::string> env = sandbox.Environment();
        env.insert(env.end(), environment.begin(), environment.end());
        return std::make_unique<ChildProcess>(lumivane_app_test::ProgramPath(), arguments, env,
                                              sandbox.File("output.txt"));
    }

    // A run that ended: with status 0 and without a sanitizer's report.
    static void ExpectCleanEnd(const ChildProcess& program)
    {
        EXPECT_TRUE(program.Exited() && program.Status() == 0) << program.Output();
        EXPECT_EQ(lumivane_app_test::SanitizerReport(program.Output()), "") << program.Output();
    }

    // A run as a person makes it: started, up on its platform, then ended
    // by the signal, cleanly.
    std::unique_ptr<ChildProcess> RunAndEnd(const std::vector<std::string>& arguments, int number = SIGTERM,
                                            std::vector<std::string> environment = {})
    {
        auto program = Start(arguments, std::move(environment));
        EXPECT_TRUE(program->WaitForOutput(RUNNING, START_LIMIT_MS)) << program->Output();
        EXPECT_TRUE(program->Signal(number));
        EXPECT_TRUE(program->Wait(END_LIMIT_MS));
        ExpectCleanEnd(*program);
        return program;
    }

    std::string Options() { return ReadFile(sandbox.DataFile("lumivane3_options.json")); }
    std::string LogText() { return ReadFile(sandbox.DataFile("lumivane3_log.txt")); }
};
} // namespace

TEST_F(Program, CommandLinesThatDoNotStartEndWithTheirStatusAndWriteNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* output;
    } cases[] = {
        {"-h asks for help: not an error", {"-h"}, 0, "Usage: "},
        {"--help, after another option", {"-d", "--help"}, 0, "  -h, --help     Show this help message\n"},
        {"-r without its value", {"-r"}, orvo::ARGUMENTS_USAGE_STATUS, "No value specified for parameter: -r\n"},
        {"--run without its value", {"-d", "--run"}, orvo::ARGUMENTS_USAGE_STATUS,
         "No value specified for parameter: --run\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto program = Start(c.arguments);
        ASSERT_TRUE(program->Started());
        ASSERT_TRUE(program->Wait(END_LIMIT_MS));
        ASSERT_TRUE(program->Exited()) << program->Output();
        EXPECT_EQ(program->Status(), c.status) << program->Output();
        EXPECT_NE(program->Output().find(c.output), std::string::npos) << program->Output();
        EXPECT_EQ(lumivane_app_test::SanitizerReport(program->Output()), "") << program->Output();
        EXPECT_FALSE(std::filesystem::exists(sandbox.DataFolder())) << "no folder, no log, no options";
    }
}

TEST_F(Program, SigtermAndSigintEndItAsQuitDoesWithTheOptionsSaved)
{
    for (int number : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        std::filesystem::remove_all(sandbox.DataFolder());
        std::filesystem::create_directories(sandbox.DataFolder());
        // A setting of the user's, which the run must carry over.
        WriteFile(sandbox.DataFile("lumivane3_options.json"), "{\"sequenceNum\": 42, \"lastVersion\": \"v3.30\"}");
        auto program = RunAndEnd({"-x", "-r", sandbox.File("script.tcl")}, number);
        EXPECT_NE(program->Output().find("Unknown parameter: -x\n"), std::string::npos);

        const std::string options = Options();
        EXPECT_NE(options.find("\"sequenceNum\": 42,"), std::string::npos);
        EXPECT_NE(options.find("\"lastVersion\": \"v3.38\","), std::string::npos);
        const std::string log = LogText();
        EXPECT_NE(log.find("Detected upgrade from version: v3.30"), std::string::npos);
        EXPECT_NE(log.find(number == SIGTERM ? "Received SIGTERM: quitting" : "Received SIGINT: quitting"),
                  std::string::npos);
        EXPECT_NE(log.find("] Options saved to: "), std::string::npos);
        EXPECT_EQ(log.substr(log.size() - 16), "Log file closed\n");
    }
}

TEST_F(Program, DisabledCamerasStayDisabledInTheSavedOptions)
{
    auto program = RunAndEnd({"-d"});
    const std::string options = Options();
    EXPECT_NE(options.find("\"supportCanonEOS\": false,"), std::string::npos);
    EXPECT_NE(options.find("\"supportPTP\": false,"), std::string::npos);
}

// Camera support off, by "-d" now or saved by an earlier "-d" (or written so
// by hand), is said once at start with the keys that turn it on; a start
// with either key true says nothing of it.
TEST_F(Program, AStartWithCameraSupportOffSaysSoAndHowToTurnItOn)
{
    const std::string how = "To turn it on, quit and set \"supportPTP\" (and \"supportCanonEOS\") to true in " +
                            sandbox.DataFile("lumivane3_options.json");
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* options; // written before the start; null keeps the last run's
        const char* said;    // "" means no line
        bool simulated;      // LUMIVANE_SIMULATED_CAMERAS=1: its cameras are found all the same
    } cases[] = {
        {"-d given", {"-d"}, "{}", "Camera support is off (-d given): no camera will be found. ", false},
        {"-d given with the simulated cameras, which are found", {"-d"}, "{}",
         "Camera support is off (-d given): no USB camera will be found, only the simulated cameras "
         "(LUMIVANE_SIMULATED_CAMERAS=1). ",
         true},
        {"the -d saved by the run before", {}, nullptr, "Camera support is off: no camera will be found. ", false},
        {"both keys written false by hand", {}, "{\"supportCanonEOS\": false, \"supportPTP\": false}",
         "Camera support is off: no camera will be found. ", false},
        {"only the Canon key off: cameras are found", {}, "{\"supportCanonEOS\": false}", "", false},
        {"the defaults", {}, "{}", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(sandbox.DataFolder());
        if (c.options)
            WriteFile(sandbox.DataFile("lumivane3_options.json"), c.options);
        std::filesystem::remove(sandbox.DataFile("lumivane3_log.txt"));
        if (c.simulated)
        {
            // The line says the truth: the four simulated cameras are found.
            auto program = Start(c.arguments, {"LUMIVANE_SIMULATED_CAMERAS=1"});
            EXPECT_TRUE(program->WaitForOutput("4 cameras detected", START_LIMIT_MS)) << program->Output();
            EXPECT_TRUE(program->Signal(SIGTERM));
            EXPECT_TRUE(program->Wait(END_LIMIT_MS));
            ExpectCleanEnd(*program);
        }
        else
            RunAndEnd(c.arguments);
        const std::string log = LogText();
        const size_t at = log.find("Camera support is off");
        if (*c.said == '\0')
        {
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find(std::string(c.said) + how + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Camera support is off", at + 1), std::string::npos) << "said once";
    }
}

// "-r" naming a script that cannot run starts the program all the same, and
// the log says once which file and why; a readable one runs.
TEST_F(Program, AScriptThatCannotRunIsNamedWithItsCause)
{
    std::filesystem::create_directories(sandbox.File("scripts"));
    WriteFile(sandbox.File("hello.tcl"), "puts \"hello from the script\"\n");
    struct Case
    {
        const char* name;
        std::string script;
        std::string said;
    } cases[] = {
        {"a file that does not exist", sandbox.File("missing.tcl"),
         "Script file given with -r not run: \"" + sandbox.File("missing.tcl") + "\" - No such file or directory"},
        {"a folder", sandbox.File("scripts"),
         "Script file given with -r not run: \"" + sandbox.File("scripts") + "\" - it is a folder"},
        {"a readable script runs", sandbox.File("hello.tcl"), "hello from the script"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto program = Start({"-r", c.script});
        ASSERT_TRUE(program->Started());
        EXPECT_TRUE(program->WaitForOutput(c.said, START_LIMIT_MS)) << program->Output();
        ASSERT_TRUE(program->Signal(SIGTERM));
        ASSERT_TRUE(program->Wait(END_LIMIT_MS));
        ExpectCleanEnd(*program);
        const std::string output = program->Output();
        const size_t at = output.find("Script file given with -r not run");
        EXPECT_EQ(output.find("Script file given with -r not run", at == std::string::npos ? 0 : at + 1),
                  std::string::npos)
            << "said once";
    }
}

TEST_F(Program, WithoutADisplayItRunsOnTheOffscreenPlatform)
{
    // Nothing names a platform or a display, as on a fresh server.
    auto program = RunAndEnd({}, SIGINT, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_NE(program->Output().find("No display (DISPLAY and WAYLAND_DISPLAY are not set): running on Qt's "
                                     "offscreen platform\n"),
              std::string::npos);
    EXPECT_NE(Options().find("\"lastVersion\": \"v3.38\""), std::string::npos);
}

// A display that names no X server: "-h" and a command line that cannot be
// used need no display; a start says in one line on standard error that the
// display cannot be opened, and ends with a failure status, not with Qt's
// abort and a core dump (status 134, without the usage text).
TEST_F(Program, ADisplayWithoutAServerLeavesTheHelpAloneAndAStartSaysSoInOneLine)
{
    // A display number whose server socket and lock file are both absent.
    int number = 77;
    while (number < 1000 && (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                             std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")))
        ++number;
    const std::string display = ":" + std::to_string(number);
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* output; // in standard output
        std::string errors; // standard error, whole
    } cases[] = {
        {"-h", {"-h"}, 0, "Usage: ", ""},
        {"--help after another option", {"-d", "--help"}, 0, "  -h, --help     Show this help message\n", ""},
        {"-r without its value", {"-r"}, orvo::ARGUMENTS_USAGE_STATUS, "No value specified for parameter: -r\n", ""},
        {"a start", {}, orvo::APPQTMESSAGES_NO_DISPLAY_STATUS, "",
         "lumivane: cannot open the display (DISPLAY=" + display + "): could not connect to display " + display +
             "; unset DISPLAY and WAYLAND_DISPLAY to run without a window\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment = sandbox.Environment();
        environment.insert(environment.end(), {"DISPLAY=" + display, "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="});
        ChildProcess program(lumivane_app_test::ProgramPath(), c.arguments, environment, sandbox.File("output.txt"),
                             sandbox.File("errors.txt"));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.Wait(END_LIMIT_MS));
        ASSERT_TRUE(program.Exited()) << "signal " << program.TermSignal() << "\n" << program.Errors();
        EXPECT_EQ(program.Status(), c.status) << program.Output() << program.Errors();
        EXPECT_NE(program.Output().find(c.output), std::string::npos) << program.Output();
        EXPECT_EQ(program.Errors(), c.errors);
        EXPECT_FALSE(std::filesystem::exists(sandbox.DataFolder())) << "no folder, no log, no options";
    }
}

// Without XDG_RUNTIME_DIR (su, cron, a headless ssh session) Qt says so
// while the application is made, before the log file is open: its line
// reached standard error and not the log. It is the log's, as every other
// message of Qt's, and standard error stays empty.
TEST_F(Program, WhatQtSaysWhileItStartsGoesToTheLog)
{
    std::vector<std::string> environment = sandbox.Environment();
    environment.push_back("XDG_RUNTIME_DIR=");
    // The leak checker's list of what it passed over is its own word, not the program's.
    for (std::string& entry : environment)
        if (entry.rfind("LSAN_OPTIONS=", 0) == 0)
            entry += ":print_suppressions=0";
    ChildProcess program(lumivane_app_test::ProgramPath(), {}, environment, sandbox.File("output.txt"),
                         sandbox.File("errors.txt"));
    ASSERT_TRUE(program.WaitForOutput(RUNNING, START_LIMIT_MS)) << program.Output() << program.Errors();
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.Wait(END_LIMIT_MS));
    EXPECT_TRUE(program.Exited() && program.Status() == 0) << program.Output() << program.Errors();
    EXPECT_EQ(program.Errors(), "");
    const std::string log = LogText();
    const std::string line = "App  Warning] Qt: QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_GT(log.find(line), log.find("Log file opened: ")) << "written once the file is open";
    EXPECT_NE(program.Output().find(line), std::string::npos) << "the terminal gets the log's lines";
}

TEST_F(Program, TheTerminalShowsLogLinesWithoutTheFilesByteOrderMark)
{
    // The byte-order mark belongs at the start of the log file; on a
    // terminal it shows as a stray character before the first line.
    auto program = RunAndEnd({});
    const std::string output = program->Output();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output[0], '[') << output.substr(0, 40);
    EXPECT_EQ(output.find("\xEF\xBB\xBF"), std::string::npos);
    const std::string log = LogText();
    EXPECT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0) << log.substr(0, 40);
    EXPECT_EQ(log.find("\xEF\xBB\xBF", 3), std::string::npos) << "one mark, at the start";
}

// A script run at start ("-r") that tries to end the program or overflow the
// "TCL" thread's stack from the interpreters it makes: every way out is caught
// but the last, whose failure ends the script. The program keeps running,
// names the failing line, and ends later as Quit does with everything saved.
TEST_F(Program, AScriptsExitsAndDeepNestingEndTheScriptNotTheProgram)
{
    WriteFile(sandbox.File("exits.tcl"), "interp create sub\n"
                                         "set a [catch {sub eval {exit 5}} m1]\n"
                                         "interp create -safe s\n"
                                         "set b [catch {interp invokehidden s exit 6} m2]\n"
                                         "proc f n {lsort -command [list g $n] {1 2}}\n"
                                         "proc g {n a b} {f [incr n]; return 0}\n"
                                         "interp recursionlimit {} 100000000\n"
                                         "set c [catch {f 0} m3]\n"
                                         "puts \"caught: $a $b $c [string equal $m1 $m2] "
                                         "[string match {too many nested*} $m3]\"\n"
                                         "interp create last\n"
                                         "last eval {exit 7}\n");
    auto program = Start({"-r", sandbox.File("exits.tcl")});
    ASSERT_TRUE(program->Started());
    ASSERT_TRUE(program->WaitForOutput("(script line 11)", START_LIMIT_MS)) << program->Output();
    const std::string output = program->Output();
    EXPECT_NE(output.find("caught: 1 1 1 1 1"), std::string::npos) << output;
    EXPECT_NE(output.find("TCL script failed: exit is not available to scripts"), std::string::npos);

    // Still running: it ends when asked, as Quit ends it.
    ASSERT_TRUE(program->Signal(SIGTERM));
    ASSERT_TRUE(program->Wait(END_LIMIT_MS));
    ASSERT_TRUE(program->Exited()) << program->Output();
    EXPECT_EQ(program->Status(), 0) << program->Output();
    const std::string log = LogText();
    EXPECT_NE(log.find("Received SIGTERM: quitting"), std::string::npos);
    EXPECT_NE(log.find("] Options saved to: "), std::string::npos);
    EXPECT_EQ(log.find("did not stop"), std::string::npos) << "the TCL thread ended in time";
    EXPECT_EQ(log.substr(log.size() - 16), "Log file closed\n");
}

TEST_F(Program, ItIsTheSanitizerBuildOfTheTests)
{
    EXPECT_EQ(lumivane_app_test::MissingSanitizers(lumivane_app_test::ProgramPath()), "")
        << "the tests would not see the program's own faults";
}

// A newcomer's first run: no data folder, no options, presets or database
// file yet. That is no fault: each says so at Info, and the run logs no
// Error; at the end each file is there, a regular file of the data folder.
TEST_F(Program, AFirstStartSaysAtInfoThatItsFilesAreNotThereYet)
{
    auto program = RunAndEnd({});
    const std::string log = LogText();
    for (const char* line : {"App     Info] No options file yet, the defaults are used: ",
                             "App     Info] No camera presets file yet, no presets are loaded: ",
                             "App     Info] No camera database file yet, no camera is known: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The offscreen platform has no OpenGL, which a node without a screen
    // does not need: said once at Info for all the display views (a start
    // on a display is the end-to-end test's). Nothing errs.
    EXPECT_EQ(log.find("    Error] "), std::string::npos) << log;
    size_t told = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Graphics support for OpenGL is not working") != std::string::npos)
        {
            ++told;
            EXPECT_NE(line.find("App     Info] Graphics support for OpenGL is not working on the Qt platform "
                                "\"offscreen\": "),
                      std::string::npos)
                << line;
        }
    EXPECT_EQ(told, 1u) << log;
    EXPECT_EQ(log.find("Unable to load"), std::string::npos) << log;
    for (const char* name : {"lumivane3_options.json", "lumivane3_presets.json"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sandbox.DataFile(name)))) << name;
}

// The files of the data folder are the program's own. With links there to
// files elsewhere, a run renamed those files, wrote its options over them
// and copied their text into its log; run as root, that reaches any file of
// the system. Each link is set aside as it is, the run writes regular files
// in the data folder, and what lies elsewhere is as it was.
TEST_F(Program, LinksInTheDataFolderAreSetAsideAndWhatTheyNameIsLeftAlone)
{
    const std::string outside = sandbox.File("outside");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(sandbox.DataFolder());
    const std::string marker = "outside-text-the-log-must-never-show";
    const std::pair<const char*, std::string> files[] = {
        {"lumivane3_options.json", "{\"sequenceNum\": 77, \"applicationName\": \"" + marker + "\"}"},
        {"lumivane3_presets.json", "{\"camerapresets\": [{\"name\": \"" + marker + "\"}]}"},
        {"lumivane3_db.json", "{\"cameras\": [{\"serial_number\": \"1\", \"make\": \"A\", \"model\": \"B\", "
                              "\"name\": \"" + marker + "\"}]}"},
        {"lumivane3_log.txt", "[09:00:00.000      App     Info] " + marker + "\n"},
        {"lumivane3_prevlog.txt", "[08:00:00.000      App     Info] " + marker + "\n"},
    };
    for (const auto& file : files)
    {
        WriteFile(outside + "/" + file.first, file.second);
        std::filesystem::create_symlink(outside + "/" + file.first, sandbox.DataFile(file.first));
    }
    auto program = RunAndEnd({});

    std::set<std::string> names;
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.first);
        names.insert(file.first);
        EXPECT_EQ(ReadFile(outside + "/" + file.first), file.second) << "the file elsewhere is as it was";
        const std::string aside = sandbox.DataFile(file.first) + ".bad";
        ASSERT_TRUE(std::filesystem::is_symlink(aside)) << "the link is kept, as it was";
        EXPECT_EQ(std::filesystem::read_symlink(aside).string(), outside + "/" + file.first);
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, names) << "nothing new beside them";
    // The run's own files are regular files of the data folder.
    for (const char* name : {"lumivane3_options.json", "lumivane3_presets.json", "lumivane3_log.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sandbox.DataFile(name))))
            << name;
    EXPECT_NE(Options().find("\"sequenceNum\": 1,"), std::string::npos) << "nothing was taken from elsewhere";
    EXPECT_EQ(LogText().find(marker), std::string::npos) << LogText();
    EXPECT_EQ(program->Output().find(marker), std::string::npos);
}

// Installed as a desktop expects (cmake --install into a prefix of its own),
// with what a distribution's package holds, the program started from there
// finds its resources in <prefix>/share/lumivane, the simulated cameras'
// samples among them, the font of its displays where the system keeps
// DejaVu (the prefix holds no copy), and its icons.
TEST_F(Program, TheInstalledProgramFindsItsSamplesTheSystemsFontAndItsIcons)
{
    const std::string prefix = sandbox.File("prefix");
    {
        ChildProcess install(LUMIVANE_CMAKE, {"--install", LUMIVANE_BUILD_DIR, "--prefix", prefix},
                             sandbox.Environment(), sandbox.File("install.txt"));
        ASSERT_TRUE(install.Started());
        ASSERT_TRUE(install.Wait(END_LIMIT_MS));
        ASSERT_TRUE(install.Exited() && install.Status() == 0) << install.Output();
    }
    for (const char* file :
         {"bin/lumivane", "bin/lumivane-raw-probe", "share/lumivane/simulated-samples/IMG_0001.JPG",
          "share/lumivane/simulated-samples/liveview/frame_001.jpg", "lib/udev/rules.d/60-lumivane-camera.rules",
          "share/applications/lumivane.desktop", "share/icons/hicolor/16x16/apps/lumivane.png",
          "share/icons/hicolor/48x48/apps/lumivane.png", "share/icons/hicolor/64x64/apps/lumivane.png",
          "share/icons/hicolor/128x128/apps/lumivane.png", "share/icons/hicolor/256x256/apps/lumivane.png",
          "share/icons/hicolor/scalable/apps/lumivane.svg", "share/man/man1/lumivane.1.gz",
          "share/man/man1/lumivane-raw-probe.1.gz", "share/doc/lumivane/copyright",
          "share/doc/lumivane/changelog.Debian.gz"})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
    EXPECT_FALSE(std::filesystem::exists(prefix + "/share/lumivane/DejaVuSans.ttf")) << "the system's font is used";
    EXPECT_NE(ReadFile(prefix + "/share/applications/lumivane.desktop").find("\nExec=lumivane\n"), std::string::npos);

    std::vector<std::string> environment = sandbox.Environment();
    environment.push_back("LUMIVANE_SIMULATED_CAMERAS=1");
    ChildProcess program(prefix + "/bin/lumivane", {}, environment, sandbox.File("output.txt"));
    ASSERT_TRUE(program.WaitForOutput(RUNNING, START_LIMIT_MS)) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("4 cameras detected", START_LIMIT_MS)) << program.Output();
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.Wait(END_LIMIT_MS));
    ExpectCleanEnd(program);
    const std::string log = LogText();
    // The program knows its place as the kernel does, links resolved.
    const std::string installed = std::filesystem::canonical(prefix).string();
    EXPECT_NE(log.find("App     Info] Resources folder: " + installed +
                       "/share/lumivane (font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Camera     Info] Simulated cameras' sample photos: " + installed +
                       "/share/lumivane/simulated-samples"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("App     Info] Icons loaded: 56 of 56, 3 cursors"), std::string::npos) << log;
    EXPECT_EQ(log.find("not found"), std::string::npos) << log;
}

// Expression options the program does not take, written in the options file
// by hand (or by an older version): each is kept where the user wrote it and
// saved back as it was read, and every start says once why it is not used.
// The filename validation is off meanwhile (the cameras are handed none),
// and the barcode camera filter scans no camera, as one that does not
// compile.
TEST_F(Program, RefusedExpressionsAreKeptAndSaidOnceAtEveryStart)
{
    std::filesystem::create_directories(sandbox.DataFolder());
    WriteFile(sandbox.DataFile("lumivane3_options.json"),
              "{\"filenameValidation\": \".{0,511}\\\\.JPG\", \"barcodeCameraFilter\": \"(\\\\bCamera1)+\", "
              "\"autoScanBarcode\": true, \"filterBarcodeScanning\": true}");
    for (const char* start : {"first start", "second start"})
    {
        SCOPED_TRACE(start);
        RunAndEnd({});
        const std::string options = Options();
        EXPECT_NE(options.find("\"filenameValidation\": \".{0,511}\\\\.JPG\","), std::string::npos) << options;
        EXPECT_NE(options.find("\"barcodeCameraFilter\": \"(\\\\bCamera1)+\","), std::string::npos) << options;
        EXPECT_FALSE(std::filesystem::exists(sandbox.DataFile("lumivane3_options.json.bad")));
        const std::string log = LogText();
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("Warning] Option refused, filename validation left off: filenameValidation (a repetition "
                        "count over 255, longer than a name): .{0,511}\\.JPG\n"),
                  1u)
            << log;
        EXPECT_EQ(count("filename validation"), 1u) << "the cameras are handed none: " << log;
        EXPECT_EQ(count("Error] Failed to compile barcode filter expression (the anchors \\b \\B \\< \\> \\` \\' are "
                        "not supported): (\\bCamera1)+\n"),
                  1u)
            << log;
        EXPECT_EQ(count("barcode filter"), 1u) << log;
    }
}
