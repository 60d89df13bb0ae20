// The whole program as a person starts it, with the four simulated cameras:
// on an X display (xvfb-run with Mesa; when the test has no display it starts
// the program under xvfb-run itself), a home and XDG folders of its own,
// TZ=UTC, options seeded for a test (Manual discovery, the API on test ports
// of 127.0.0.1, the links off), a script named with "-r" run at start with
// the parameters of its header, shot through the external API with the
// project's own client, and ended with SIGTERM. The program is this build's,
// under its sanitizers: a report of theirs ends it with a failure status and
// fails the test, as does its mere text in the program's output.
#include "app/app_test_support.h"
#include "support/support_process.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

using lumivane_test::CountOf;
using lumivane_app_test::FolderEntries;
using lumivane_app_test::Sandbox;
using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;
namespace fs = std::filesystem;

namespace
{
// On an X display Qt starts its D-Bus thread, which is not built for
// ThreadSanitizer: its locking is invisible there and shows as races.
#if defined(__SANITIZE_THREAD__)
const bool UNDER_TSAN = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
const bool UNDER_TSAN = true;
#else
const bool UNDER_TSAN = false;
#endif
#else
const bool UNDER_TSAN = false;
#endif

const int START_LIMIT_MS = 60000;
const int END_LIMIT_MS = 60000;

// The program's process among this test's descendants: the one running the
// program with this sandbox as its home (xvfb-run stands between them).
pid_t find_program(const std::string& program, const std::string& home)
{
    const std::string wanted = "HOME=" + home;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc"))
    {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error).string() != fs::canonical(program).string())
            continue;
        std::ifstream environ((entry.path() / "environ").string(), std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0'))
            if (variable == wanted)
                return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}


std::vector<std::string> files_under(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    return files;
}
} // namespace

TEST(EndToEnd, TheSimulatedCamerasShootThroughTheApiAndEverythingIsSavedAtSigterm)
{
    if (UNDER_TSAN)
        GTEST_SKIP() << "Qt's D-Bus thread on an X display is not built for ThreadSanitizer";
    if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import zmq' 2>/dev/null") != 0)
        GTEST_SKIP() << "the API client needs /usr/bin/python3 with python3-zmq (scripts/install-deps.sh)";
    const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (!display && system("command -v xvfb-run >/dev/null") != 0)
        GTEST_SKIP() << "no display and no xvfb-run";
    // The system's temporary folder: the sandbox gives the program one of
    // its own, where the default folders' private folder is made.
    const std::string real_tmp = fs::temp_directory_path().string();
    const std::set<std::string> tmp_before = FolderEntries(real_tmp);
    const char* real_home = std::getenv("HOME");
    const std::string real_data = std::string(real_home ? real_home : "/nonexistent") + "/.local/share/Lumivane 3";
    const bool real_data_existed = fs::exists(real_data);

    Sandbox sandbox;
    const std::string photos = sandbox.File("photos");
    // Ports of this process's own: tests run side by side.
    const int port = 42000 + static_cast<int>(getpid() % 8000) * 2;
    const std::string server = "tcp://127.0.0.1:" + std::to_string(port);
    const std::string publisher = "tcp://127.0.0.1:" + std::to_string(port + 1);
    fs::create_directories(sandbox.DataFolder());
    WriteFile(sandbox.DataFile("lumivane3_options.json"),
              "{\"photoPath\": \"" + photos + "\", \"enableAPI\": true, \"apiServerEndpoint\": \"" + server +
                  "\", \"apiPublisherEndpoint\": \"" + publisher +
                  "\", \"enableNetwork\": false, \"networkDiscoveryMode\": \"Manual\", \"autoConnect\": true,"
                  " \"defaultStorage\": \"Disk\"}");

    // Its header's parameters reach it as variables, values exactly as
    // written (braces included); it writes them where a parameter says.
    const std::string script = sandbox.File("start.tcl");
    const std::string parameters = sandbox.File("parameters.txt");
    WriteFile(script, "#: {\"name\": \"Start\", \"ui\": [{\"name\": \"label\", \"value\": \"rig} {a\"},\n"
                      "#:   {\"name\": \"turns\", \"type\": \"integer\", \"value\": 8}]}\n"
                      "# TclParameter outfile " + parameters + " Where the parameters go\n"
                      "set f [open $outfile w]\nputs $f \"label=$label turns=$turns argv=$argv\"\nclose $f\n");

    std::vector<std::string> env = sandbox.Environment();
    // The X display with Mesa in place of the offscreen platform.
    env.insert(env.end(), {"QT_QPA_PLATFORM=", "LIBGL_ALWAYS_SOFTWARE=1", "TZ=UTC", "LUMIVANE_SIMULATED_CAMERAS=1"});
    if (display)
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    const std::string program = lumivane_app_test::ProgramPath();
    ASSERT_EQ(lumivane_app_test::MissingSanitizers(program), "") << program;
    std::string command = program;
    std::vector<std::string> arguments = {"-r", script};
    if (!display)
    {
        command = "/usr/bin/xvfb-run";
        arguments = {"-a", "-s", "-screen 0 1280x800x24", program, "-r", script};
    }
    ChildProcess child(command, arguments, env, sandbox.File("output.txt"));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForOutput("Opened External API req/rep server on:", START_LIMIT_MS)) << child.Output();
    EXPECT_NE(child.Output().find("Running on the Qt platform \"xcb\""), std::string::npos) << child.Output();
    ASSERT_TRUE(child.WaitForOutput("4 cameras detected", START_LIMIT_MS)) << child.Output();

    ChildProcess client("/usr/bin/python3",
                        {std::string(LUMIVANE_SOURCE_DIR) + "/scripts/lumivane_api_client.py", "--server", server,
                         "--publisher", publisher, "--seconds", "3"},
                        {}, sandbox.File("client.txt"));
    ASSERT_TRUE(client.Wait(START_LIMIT_MS));
    EXPECT_TRUE(client.Exited() && client.Status() == 0) << client.Output();
    EXPECT_NE(client.Output().find("\"Result\": true"), std::string::npos) << client.Output();

    // The API's ShootMsg reaches every simulated camera; each photo is
    // saved in the photo folder and published as the grid knows it (the
    // photo table shows the grid's photos).
    for (int i = 0; i < 400 && files_under(photos).size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> saved = files_under(photos);
    EXPECT_EQ(saved.size(), 4u) << child.Output();
    for (const std::string& file : saved)
        EXPECT_NE(client.Output().find(fs::path(file).stem().string()), std::string::npos)
            << fs::path(file).stem() << " not published:\n" << client.Output();

    for (int i = 0; i < 200 && ReadFile(parameters).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(parameters), "label=rig} {a turns=8 argv=\n") << child.Output();
    EXPECT_NE(child.Output().find("Running script from command line: " + script), std::string::npos);

    const pid_t pid = find_program(program, sandbox.Path() + "/home");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(child.Wait(END_LIMIT_MS)) << child.Output();
    EXPECT_TRUE(child.Exited() && child.Status() == 0) << child.Output();
    EXPECT_EQ(lumivane_app_test::SanitizerReport(child.Output()), "") << child.Output();

    const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
    EXPECT_EQ(CountOf(log, "Received SIGTERM: quitting"), 1u);
    EXPECT_EQ(CountOf(log, "Camera database saved to:"), 1u);
    EXPECT_EQ(CountOf(log, "Options saved to:"), 1u);
    EXPECT_EQ(CountOf(log, "Camera presets saved to:"), 1u);
    const std::string presets = ReadFile(sandbox.DataFile("lumivane3_presets.json"));
    EXPECT_NE(presets.find("\"camerapresets\""), std::string::npos) << "saved, as an empty list: " << presets;
    EXPECT_EQ(log.find("    Error] "), std::string::npos) << "a start on a display with OpenGL errs nowhere:\n" << log;
    EXPECT_EQ(log.find("Forcing"), std::string::npos);
    EXPECT_EQ(log.find("ref_count"), std::string::npos);
    EXPECT_TRUE(fs::exists(sandbox.DataFile("lumivane3_db.json")));
    const std::string database = ReadFile(sandbox.DataFile("lumivane3_db.json"));
    EXPECT_EQ(CountOf(database, "TEST mac"), 4u) << database;
    const std::string options = ReadFile(sandbox.DataFile("lumivane3_options.json"));
    EXPECT_NE(options.find(server), std::string::npos) << options;
    // Nothing of the program's lies beside the sandbox in the temporary
    // folder (which other programs share: only names of ours count), and the
    // user's real data folder is as it was.
    for (const std::string& name : FolderEntries(real_tmp))
        if (!tmp_before.count(name) && name.rfind("lumivane-test-", 0) != 0 &&
            (name.find("umivane") != std::string::npos || name.find("lumivane3") != std::string::npos))
            ADD_FAILURE() << "left in the temporary folder: " << name;
    EXPECT_EQ(fs::exists(real_data), real_data_existed);
}
