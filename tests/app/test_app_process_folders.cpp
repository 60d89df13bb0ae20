// Every start of the program has a download folder, whatever the user's
// folder settings, the environment and the options file say: a relative
// pictures folder in user-dirs.dirs, no HOME, and a download folder the
// options file holds but the folder rule refuses (blank, beyond the
// system's path limit). The program runs as a person starts it, with the
// four simulated cameras shot by a script named with "-r"; every photo is
// counted in the folder it must reach, and the options file saved at the
// end keeps a refused text as it was written.
#include "app/app_test_support.h"
#include "orvo/core/core_folders.h"
#include "support/support_folder_cases.h"
#include "support/support_process.h"
#include "support/support_sanitizer.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

using lumivane_test::CountOf;
using lumivane_app_test::Sandbox;
using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;
namespace fs = std::filesystem;

namespace
{
const int START_LIMIT_MS = 30000;
const int END_LIMIT_MS = 30000;

size_t photos_in(const std::string& folder)
{
    size_t n = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        n += entry.is_regular_file() && entry.path().extension() == ".JPG" ? 1 : 0;
    return n;
}

// A start: what it is given, where its photos must go, what its log says of
// the folder, and what the options file holds for it at the end.
struct StartCase
{
    const char* why;
    std::function<void(const Sandbox&, std::vector<std::string>&)> prepare;
    std::function<std::string(const Sandbox&)> folder;      // where the photos go
    std::function<std::string(const Sandbox&)> said;        // a line of the log
    std::function<std::string(const Sandbox&)> saved;       // "photoPath" at the end
    bool shoot;                                             // the cameras shoot
};

std::string pictures(const Sandbox& sandbox)
{
    return sandbox.Path() + "/home/Pictures/Lumivane 3";
}

void write_options(const Sandbox& sandbox, const std::string& photo_path)
{
    fs::create_directories(sandbox.DataFolder());
    WriteFile(sandbox.DataFile("lumivane3_options.json"), "{\"photoPath\": " + lumivane_test::JsonQuoted(photo_path) +
                                                              ", \"enableNetwork\": false}");
}

// "~/" and names up to exactly 4,096 bytes once "~" is the sandbox's home.
std::string too_long(const Sandbox& sandbox)
{
    const std::string home = sandbox.Path() + "/home";
    return "~" + lumivane_test::PathOfLength(home, 4096).substr(home.size());
}
} // namespace

TEST(ProgramFolders, EveryStartHasADownloadFolderAndEveryPhotoOfAShotIsSavedThere)
{
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string user_pictures = std::string(user->pw_dir) + "/Pictures/Lumivane 3";
    const StartCase cases[] = {
        {"a relative pictures folder in user-dirs.dirs and no options file",
         [](const Sandbox& s, std::vector<std::string>&) {
             WriteFile(s.Path() + "/config/user-dirs.dirs", "XDG_PICTURES_DIR=\"Pics\"\n");
         },
         pictures,
         [](const Sandbox& s) {
             return "App  Warning] Default folders in place of the first choice: download folder \"" + pictures(s) +
                    "\" (the pictures folder of " + s.Path() + "/config/user-dirs.dirs is not a full path and is "
                    "not used (Pics))";
         },
         pictures, true},
        {"no HOME, and a pictures folder in the environment",
         [](const Sandbox& s, std::vector<std::string>& env) {
             env.insert(env.end(), {"HOME=", "XDG_PICTURES_DIR=" + s.Path() + "/pics"});
         },
         [](const Sandbox& s) { return s.Path() + "/pics/Lumivane 3"; },
         [](const Sandbox&) { return std::string("Options saved to:"); },
         [](const Sandbox& s) { return s.Path() + "/pics/Lumivane 3"; }, true},
        // No camera: nothing is saved where the user database's home is.
        {"no HOME and no pictures folder: the user database's home",
         [](const Sandbox&, std::vector<std::string>& env) { env.insert(env.end(), {"HOME="}); },
         [&](const Sandbox&) { return user_pictures; },
         [&](const Sandbox&) {
             return "App  Warning] Default folders in place of the first choice: download folder \"" + user_pictures +
                    "\" (HOME is not set: the home folder of the user database is used)";
         },
         [&](const Sandbox&) { return user_pictures; }, false},
        {"a blank download folder in the options file",
         [](const Sandbox& s, std::vector<std::string>&) { write_options(s, "   "); }, pictures,
         [](const Sandbox& s) {
             return "Option refused, the download folder \"" + pictures(s) + "\" is kept: photoPath (" +
                    orvo::DIR_BLANK_REFUSAL + "):    ";
         },
         [](const Sandbox&) { return std::string("   "); }, true},
        {"a download folder of 4,096 bytes once ~ is expanded",
         [](const Sandbox& s, std::vector<std::string>&) { write_options(s, too_long(s)); }, pictures,
         [](const Sandbox& s) {
             return "Option refused, the download folder \"" + pictures(s) + "\" is kept: photoPath (" +
                    lumivane_test::FOLDER_TOO_LONG;
         },
         too_long, true},
    };
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        Sandbox sandbox;
        // Shoots every camera once they are all there; the test waits for
        // the photos, the script only for the cameras.
        const std::string script = sandbox.File("shoot.tcl");
        WriteFile(script, "for {set i 0} {$i < 600 && [Lumivane GetNumCameras] < 4} {incr i} { after 50 }\n"
                          "Lumivane EnableMultiMode\nLumivane Connect\nLumivane TakePhoto\n");
        std::vector<std::string> env = sandbox.Environment();
        c.prepare(sandbox, env);
        std::vector<std::string> arguments;
        // A photo wakes the screen saver through Qt's D-Bus thread, which is
        // not built for ThreadSanitizer: there the starts are judged without
        // the shot, which the other builds count.
        const bool shoot = c.shoot && !lumivane_test::UNDER_TSAN;
        if (shoot)
        {
            env.push_back("LUMIVANE_SIMULATED_CAMERAS=1");
            arguments = {"-r", script};
        }
        const std::string folder = c.folder(sandbox);
        const bool folder_existed = fs::exists(folder);
        ChildProcess program(lumivane_app_test::ProgramPath(), arguments, env, sandbox.File("output.txt"));
        ASSERT_TRUE(program.WaitForOutput("Running on the Qt platform \"offscreen\"", START_LIMIT_MS))
            << program.Output();
        if (shoot)
        {
            for (int i = 0; i < 1200 && photos_in(folder) < 4; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            EXPECT_EQ(photos_in(folder), 4u) << "every photo of the shot is saved in " << folder << "\n"
                                             << program.Output();
        }
        ASSERT_TRUE(program.Signal(SIGTERM));
        ASSERT_TRUE(program.Wait(END_LIMIT_MS));
        EXPECT_TRUE(program.Exited() && program.Status() == 0) << program.Output();
        EXPECT_EQ(lumivane_app_test::SanitizerReport(program.Output()), "") << program.Output();

        const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
        EXPECT_EQ(CountOf(log, c.said(sandbox)), 1u) << log;
        EXPECT_EQ(CountOf(log, "No download folder set"), 0u) << log;
        EXPECT_EQ(CountOf(log, "//Pictures"), 0u) << log;
        // One line names where photos go; the options file is named, not
        // written into the log.
        EXPECT_EQ(CountOf(log, "Photos go to the download folder " + folder + ", else to the fallback folder "), 1u)
            << log;
        EXPECT_EQ(CountOf(log, "\"photoPath\""), 0u) << log;
        const std::string options = ReadFile(sandbox.DataFile("lumivane3_options.json"));
        EXPECT_NE(options.find("\"photoPath\": " + lumivane_test::JsonQuoted(c.saved(sandbox)) + ","),
                  std::string::npos)
            << options;
        if (!shoot)
            EXPECT_EQ(fs::exists(folder), folder_existed) << "a start makes no folder where no photo went";
    }
}
