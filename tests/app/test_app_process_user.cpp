// Real starts of the program as an ordinary user, not as root (root writes
// anywhere, so a folder a user cannot write would pass): each start's child
// gives up root for a user of its own, in a mount namespace whose user
// database is the test's (a user with a home in the sandbox, "nobody" with
// "/nonexistent", and a UID with no entry at all) and where that user can
// reach the program. The four simulated cameras shoot once (a "-r" script),
// and every photo is counted on disk where its start must put it: the home
// folders HOME and the user database name, a private folder of the user
// under the temporary folder, a fallback folder, or nowhere when nothing
// can be written. The starts run side by side.
#include "app/app_test_support.h"
#include "app/app_user_sandbox.h"
#include "support/support_process.h"
#include "support/support_sanitizer.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using lumivane_test::ChildProcess;
using lumivane_test::CountOf;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;
namespace fs = std::filesystem;

namespace
{
using lumivane_app_test::NOBODY;
using lumivane_app_test::STRANGER;
using lumivane_app_test::USER;
using lumivane_app_test::UserSandbox;

const int SHOT_LIMIT_MS = 90000;
const int END_LIMIT_MS = 30000;

// What a case starts with and where its photos and data must end up.
struct UserStart
{
    const char* why;
    uid_t uid;
    // The environment (HOME and the XDG folders) and any files made first.
    std::function<void(const UserSandbox&, std::vector<std::string>&)> prepare;
    // Where the four photos are saved; "" when nothing can take them.
    std::function<std::string(const UserSandbox&)> photos;
    // The data folder, where the log and the options are; "" when none.
    std::function<std::string(const UserSandbox&)> data;
    // A line the start says, once (in the log, or its output without one).
    std::function<std::string(const UserSandbox&)> said;
};

size_t photos_under(const std::string& folder)
{
    return lumivane_app_test::PhotosUnder(folder);
}

size_t files_named(const std::string& folder, const std::string& name)
{
    return lumivane_app_test::FilesNamed(folder, name);
}

// Regular files of that name in the folder and below it, links left out
// (a link planted in a private folder set aside is no log of the program).
size_t regular_files_named(const std::string& folder, const std::string& name)
{
    size_t n = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        n += it->path().filename() == name && fs::is_regular_file(it->symlink_status()) ? 1 : 0;
    return n;
}

std::string data_in(const std::string& home)
{
    return lumivane_app_test::DataIn(home);
}

// The private folder planted before the start by someone else.
enum plant_t
{
    PLANT_OTHER_USERS, // root's, mode 0700
    PLANT_OPEN,        // the user's, mode 0777
    PLANT_LINK,        // a link to a folder of the user's
};

void plant(const UserSandbox& s, plant_t how)
{
    const std::string at = s.Private();
    if (how == PLANT_OTHER_USERS)
    {
        fs::create_directories(at);
        chmod(at.c_str(), 0700);
    }
    else if (how == PLANT_OPEN)
    {
        s.Own(at, 0777);
        chmod(at.c_str(), 0777);
    }
    else
    {
        s.Own(s.Path("elsewhere"), 0700);
        fs::create_directory_symlink(s.Path("elsewhere"), at);
    }
}

// What another user keeps in "elsewhere", a folder anyone can write in, to
// which the links planted in a private folder lead.
const char* const THEIRS = "{\"photoPath\": \"/\", \"theirs\": true}";

// A private folder of the user's with the mode given, holding the folders
// (this user's) and links to "elsewhere" or a file in it, planted while it
// was open; its data folder's options file (when given) names sub folders.
void plant_inside(const UserSandbox& s, mode_t mode, const std::vector<std::string>& folders,
                  const std::vector<std::pair<std::string, std::string>>& links, const std::string& options = "")
{
    const std::string elsewhere = s.Path("elsewhere");
    fs::create_directories(elsewhere);
    chmod(elsewhere.c_str(), 0777);
    WriteFile(elsewhere + "/lumivane3_options.json", THEIRS);
    WriteFile(elsewhere + "/their_log.txt", THEIRS);
    s.Own(s.Private(), 0700);
    for (const std::string& folder : folders)
        s.Own(s.Private() + "/" + folder, 0755);
    if (!options.empty())
        s.OwnFile(s.Private() + "/data/lumivane3_options.json", options);
    for (const auto& link : links)
    {
        fs::create_symlink(elsewhere + link.second, s.Private() + "/" + link.first);
        if (lchown((s.Private() + "/" + link.first).c_str(), s.uid, s.uid) != 0)
            ADD_FAILURE() << "lchown " << link.first;
    }
    chmod(s.Private().c_str(), mode);
}

// Nothing in "elsewhere" but what its user keeps there, as it was.
void expect_untouched(const UserSandbox& s)
{
    std::error_code error;
    if (!fs::exists(s.Path("elsewhere"), error))
        return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(s.Path("elsewhere")))
    {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "lumivane3_options.json" || name == "their_log.txt") << entry.path();
        EXPECT_EQ(ReadFile(entry.path().string()), THEIRS) << entry.path();
    }
}

const char* const NOTHING_FOR_PHOTOS = "No folder this computer can write was found for photos";
const char* const NOTHING_FOR_DATA = "No folder this computer can write was found for the options and the log";

std::string default_line(const std::string& what, const std::string& folder, const std::string& why)
{
    return what + " \"" + folder + "\" (" + why + ")";
}

std::string by_database(const std::string& home_why)
{
    return home_why + ": the home folder of the user database is used";
}

// The line of an open private folder set aside (its new name is random).
std::function<std::string(const UserSandbox&)> set_aside_line(const std::string& mode)
{
    return [=](const UserSandbox& s) {
        return "The private folder had mode " + mode +
               ", not 0700, so others could have put anything in it: nothing in it is used, it is set aside as " +
               s.Private() + ".open-";
    };
}

std::vector<UserStart> Cases()
{
    auto home_env = [](const UserSandbox& s, std::vector<std::string>& env) { env.push_back("HOME=" + s.Path("home")); };
    auto database_photos = [](const UserSandbox& s) { return s.Path("dbhome") + "/Pictures/Lumivane 3"; };
    auto database_data = [](const UserSandbox& s) { return data_in(s.Path("dbhome")); };
    auto home_photos = [](const UserSandbox& s) { return s.Path("home") + "/Pictures/Lumivane 3"; };
    auto home_data = [](const UserSandbox& s) { return data_in(s.Path("home")); };
    auto private_photos = [](const UserSandbox& s) { return s.Private() + "/Lumivane 3"; };
    auto private_data = [](const UserSandbox& s) { return s.Private() + "/data"; };
    auto none = [](const UserSandbox&) { return std::string(); };
    // HOME that is no home: the user database's takes its place, for the
    // photos and the data alike.
    auto no_home = [=](const char* why, std::function<std::string(const UserSandbox&)> home,
                       std::function<std::string(const UserSandbox&)> reason) {
        return UserStart{why, USER,
                         [=](const UserSandbox& s, std::vector<std::string>& env) {
                             if (home)
                                 env.push_back("HOME=" + home(s));
                         },
                         database_photos, database_data,
                         [=](const UserSandbox& s) {
                             return default_line("download folder", database_photos(s), by_database(reason(s)));
                         }};
    };
    auto text = [](const char* value) { return [=](const UserSandbox&) { return std::string(value); }; };
    auto plant_case = [=](const char* why, plant_t how, const char* fault) {
        return UserStart{why, STRANGER, [=](const UserSandbox& s, std::vector<std::string>&) { plant(s, how); },
                         none, none,
                         [=](const UserSandbox& s) {
                             return std::string(NOTHING_FOR_PHOTOS) +
                                    " (no home folder is known (HOME is not set; the user database has no entry for "
                                    "user " + std::to_string(STRANGER) + "); the private folder \"" + s.Private() +
                                    "\" is refused: " + fault + "): every photo stays on its camera";
                         }};
    };
    return {
        no_home("HOME unset", nullptr, text("HOME is not set")),
        no_home("HOME empty", text(""), text("HOME is not set")),
        no_home("HOME relative", text("home"), text("HOME is not a full path (home)")),
        no_home("HOME \"/\", which an ordinary user cannot write", text("/"),
                text("HOME \"/\" cannot be written (Permission denied)")),
        no_home("HOME a folder that does not exist", [](const UserSandbox& s) { return s.Path("missing"); },
                [](const UserSandbox& s) { return "HOME \"" + s.Path("missing") + "\" does not exist"; }),
        {"a system user: HOME and the user database's home \"/nonexistent\"", NOBODY,
         [](const UserSandbox&, std::vector<std::string>& env) { env.push_back("HOME=/nonexistent"); },
         private_photos, private_data,
         [=](const UserSandbox& s) {
             return default_line("download folder", private_photos(s),
                                 "no home folder is known (HOME \"/nonexistent\" does not exist; the user database's "
                                 "home \"/nonexistent\" does not exist)");
         }},
        {"no HOME and no entry in the user database", STRANGER,
         [](const UserSandbox&, std::vector<std::string>&) {}, private_photos, private_data,
         [=](const UserSandbox& s) {
             return default_line("data folder", private_data(s),
                                 "no home folder is known (HOME is not set; the user database has no entry for user " +
                                     std::to_string(STRANGER) + ")");
         }},
        {"a read-only default Pictures folder", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             s.Own(s.Path("home/Pictures"), 0555);
         },
         private_photos, home_data,
         [=](const UserSandbox& s) {
             return default_line("download folder", private_photos(s),
                                 "\"" + home_photos(s) + "\" cannot be made or written (Permission denied)");
         }},
        {"a read-only chosen folder: the fallback folder takes the photos", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             s.Own(s.Path("chosen"), 0555);
             s.Own(home_data(s), 0755);
             const std::string file = home_data(s) + "/lumivane3_options.json";
             WriteFile(file, "{\"photoPath\": \"" + s.Path("chosen") + "\"}");
             if (chown(file.c_str(), USER, USER) != 0)
                 ADD_FAILURE() << "chown " << file;
         },
         [=](const UserSandbox& s) { return home_data(s) + "/Backup"; }, home_data,
         [=](const UserSandbox& s) {
             return "Download folder cannot be written now (Permission denied): " + s.Path("chosen") +
                    " - photos go to the fallback folder until it can: " + home_data(s) + "/Backup";
         }},
        {"the pictures folder of user-dirs.dirs", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             env.push_back("XDG_CONFIG_HOME=" + s.Path("config"));
             WriteFile(s.Path("config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
         },
         [](const UserSandbox& s) { return s.Path("home/Bilder/Lumivane 3"); }, home_data,
         [](const UserSandbox& s) { return "Options saved to: " + data_in(s.Path("home")); }},
        {"XDG_PICTURES_DIR in the environment, before user-dirs.dirs", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             s.Own(s.Path("envpics"), 0755);
             env.push_back("XDG_PICTURES_DIR=" + s.Path("envpics"));
             env.push_back("XDG_CONFIG_HOME=" + s.Path("config"));
             WriteFile(s.Path("config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
         },
         [](const UserSandbox& s) { return s.Path("envpics/Lumivane 3"); }, home_data,
         [](const UserSandbox& s) { return "Options saved to: " + data_in(s.Path("home")); }},
        {"a relative XDG_PICTURES_DIR is said and not used", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             env.push_back("XDG_PICTURES_DIR=pics");
         },
         home_photos, home_data,
         [=](const UserSandbox& s) {
             return default_line("download folder", home_photos(s),
                                 "XDG_PICTURES_DIR is not a full path and is not used (pics)");
         }},
        plant_case("a private folder planted by another user", PLANT_OTHER_USERS, "it belongs to another user (0)"),
        {"a private folder of the user's that others can write in: set aside, a new one used", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) { plant(s, PLANT_OPEN); }, private_photos, private_data,
         set_aside_line("0777")},
        {"a private folder of the user's with mode 0755, made by hand: set aside, a new one used", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) { s.Own(s.Private(), 0755); }, private_photos,
         private_data, set_aside_line("0755")},
        // Without a home, links planted while the private folder was open,
        // or made in a 0700 one, lead to a folder anyone can write in:
        // nothing is read or written through them, at start or at exit.
        {"an open (0777) private folder with links at the photos and data folders: set aside", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) {
             plant_inside(s, 0777, {}, {{"Lumivane 3", ""}, {"data", ""}, {"Backup", ""}});
         },
         private_photos, private_data, set_aside_line("0777")},
        {"a 0755 private folder with links at a sub folder and the data files: set aside", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) {
             plant_inside(s, 0755, {"Lumivane 3", "data"},
                          {{"Lumivane 3/Shoot", ""}, {"data/lumivane3_log.txt", "/their_log.txt"},
                           {"data/lumivane3_db.json", "/lumivane3_options.json"}},
                          "{\"filenameExpression\": \"Shoot/[S]\"}");
         },
         private_photos, private_data, set_aside_line("0755")},
        {"a 0700 private folder with a link at the sub folder the expression makes: the fallback", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) {
             plant_inside(s, 0700, {"Lumivane 3", "data"}, {{"Lumivane 3/Shoot", ""}},
                          "{\"filenameExpression\": \"Shoot/[S]\"}");
         },
         [](const UserSandbox& s) { return s.Private() + "/Backup/Shoot"; }, private_data,
         [](const UserSandbox& s) {
             return "Folder refused, nothing is written there: " + s.Private() + "/Lumivane 3/Shoot: \"" +
                    s.Private() + "/Lumivane 3/Shoot\" in the private folder is refused: it is a link";
         }},
        {"a 0700 private folder with links at the data folder's files: set aside, never followed", STRANGER,
         [](const UserSandbox& s, std::vector<std::string>&) {
             plant_inside(s, 0700, {"data"},
                          {{"data/lumivane3_options.json", "/lumivane3_options.json"},
                           {"data/lumivane3_log.txt", "/their_log.txt"},
                           {"data/lumivane3_presets.json", "/lumivane3_options.json"}});
         },
         private_photos, private_data,
         [](const UserSandbox& s) {
             return "Options file is a symbolic link, not a file of its own: " + s.Private() +
                    "/data/lumivane3_options.json";
         }},
        plant_case("a private folder that is a link", PLANT_LINK, "it is a link"),
        {"a planted private folder beside a home and a read-only chosen folder: the data folder's fallback", USER,
         [=](const UserSandbox& s, std::vector<std::string>& env) {
             home_env(s, env);
             plant(s, PLANT_OTHER_USERS);
             s.Own(s.Path("chosen"), 0555);
             s.Own(home_data(s), 0755);
             s.OwnFile(home_data(s) + "/lumivane3_options.json", "{\"photoPath\": \"" + s.Path("chosen") + "\"}");
         },
         [=](const UserSandbox& s) { return home_data(s) + "/Backup"; }, home_data,
         [=](const UserSandbox& s) {
             return "photos go to the fallback folder until it can: " + home_data(s) + "/Backup";
         }},
    };
}

// One start under way.
struct UserRun
{
    const UserStart* start;
    std::unique_ptr<UserSandbox> sandbox;
    std::unique_ptr<ChildProcess> program;
};
} // namespace

TEST(ProgramAsAUser, EveryPhotoOfAShotIsSavedWhereThisUserCanWriteOrKeptOnTheCamera)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the program a user and a user database of the test's own needs root";
    // A photo wakes the screen saver through Qt's D-Bus thread, which is not
    // built for ThreadSanitizer.
    if (lumivane_test::UNDER_TSAN)
        GTEST_SKIP() << "the shots are counted in the other builds";
    const std::vector<UserStart> cases = Cases();
    std::vector<UserRun> runs;
    for (const UserStart& c : cases)
    {
        UserRun run{&c, std::make_unique<UserSandbox>(c.uid), nullptr};
        const UserSandbox& s = *run.sandbox;
        std::vector<std::string> env;
        c.prepare(s, env);
        run.program = lumivane_app_test::StartAsUser(s, env, {"-r", s.Path("shoot.tcl")});
        runs.push_back(std::move(run));
    }
    // Every start shoots, then ends as a quit does.
    for (UserRun& run : runs)
    {
        SCOPED_TRACE(run.start->why);
        const UserSandbox& s = *run.sandbox;
        const std::string photos = run.start->photos(s);
        EXPECT_TRUE(run.program->WaitForOutput("TCL script completed", SHOT_LIMIT_MS)) << run.program->Output();
        for (int i = 0; i < 400 && !photos.empty() && photos_under(photos) < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(run.program->Signal(SIGTERM));
    }
    for (UserRun& run : runs)
    {
        SCOPED_TRACE(run.start->why);
        const UserSandbox& s = *run.sandbox;
        ChildProcess& program = *run.program;
        ASSERT_TRUE(program.Wait(END_LIMIT_MS));
        const std::string output = program.Output() + program.Errors();
        EXPECT_TRUE(program.Exited() && program.Status() == 0) << output;
        EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;

        const std::string photos = run.start->photos(s);
        const std::string data = run.start->data(s);
        // Every photo where it must be, and none anywhere else.
        if (!photos.empty())
            EXPECT_EQ(photos_under(photos), 4u) << "every photo of the shot is saved in " << photos << "\n" << output;
        EXPECT_EQ(photos_under(s.root), photos.empty() ? 0u : 4u) << output;
        const std::string said = run.start->said(s);
        if (!data.empty())
        {
            const std::string log = ReadFile(data + "/lumivane3_log.txt");
            EXPECT_EQ(CountOf(log, said), 1u) << said << "\n" << log;
            EXPECT_TRUE(fs::is_regular_file(data + "/lumivane3_options.json")) << "the options are saved in " << data;
            EXPECT_EQ(regular_files_named(s.root, "lumivane3_log.txt"), 1u) << "one data folder";
        }
        else
        {
            // Nothing can be written: said once on standard error and in
            // the log (the terminal's lines, as no log file can be kept),
            // never once a photo, and no file of the program anywhere.
            EXPECT_EQ(CountOf(program.Errors(), said), 1u) << said << "\n" << program.Errors();
            EXPECT_EQ(CountOf(program.Output(), said), 1u) << said << "\n" << program.Output();
            EXPECT_EQ(CountOf(program.Errors(), NOTHING_FOR_DATA), 1u) << program.Errors();
            EXPECT_LE(CountOf(program.Output(), "No download folder set"), 1u) << program.Output();
            EXPECT_EQ(files_named(s.root, "lumivane3_log.txt") + files_named(s.root, "lumivane3_options.json"), 0u);
            // The planted folder (or what its link names) is left as it was.
            std::error_code error;
            for (const std::string& folder : {s.Private(), s.Path("elsewhere")})
                if (fs::is_directory(fs::symlink_status(folder, error)))
                    EXPECT_TRUE(lumivane_app_test::FolderEntries(folder).empty()) << folder;
        }
        EXPECT_EQ(CountOf(output, NOTHING_FOR_PHOTOS), photos.empty() ? 2u : 0u) << output;
        expect_untouched(s);
    }
}
