// The private folder under the temporary folder is the last resort of the
// program's folders, never the user's choice, and stays private for the
// whole run. Real starts as an ordinary user (app_user_sandbox.h) shoot
// with the four simulated cameras: two starts in a row, the first without
// a home, with the temporary folder changed between them as a restart of
// the computer and another user may leave it; and one run during which the
// private folder is removed and then planted by another user while the
// cameras shoot (a script waits for the test between the shots). Photos
// are counted where each shot must put them, and nowhere else.
#include "app/app_test_support.h"
#include "app/app_user_sandbox.h"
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

#include <sys/stat.h>
#include <unistd.h>

using lumivane_app_test::PhotosUnder;
using lumivane_app_test::STRANGER;
using lumivane_app_test::UserSandbox;
using lumivane_test::ChildProcess;
using lumivane_test::CountOf;
using lumivane_test::ReadFile;
namespace fs = std::filesystem;

namespace
{
const int SHOT_LIMIT_MS = 90000;
const int END_LIMIT_MS = 30000;

const char* const NOTHING_FOR_PHOTOS = "No folder this computer can write was found for photos";

// Why this run cannot count a shot of the program started as a user, or
// null: a user and a user database of the test's own need root, and a
// photo wakes the screen saver through Qt's D-Bus thread, which is not
// built for ThreadSanitizer (the shots are counted in the other builds).
const char* cannot_shoot_as_a_user()
{
    if (geteuid() != 0)
        return "giving the program a user and a user database of the test's own needs root";
    if (lumivane_test::UNDER_TSAN)
        return "the shots are counted in the other builds";
    return nullptr;
}

bool wait_for_photos(const std::string& folder, size_t n)
{
    return lumivane_app_test::WaitForPhotos(folder, n, SHOT_LIMIT_MS);
}

// One start that shoots once, as the user, ended as a quit does; its log
// (the data folder's, else its output).
std::string start_and_shoot(const UserSandbox& s, const std::vector<std::string>& env, const std::string& photos,
                            const std::string& data, const std::string& prefix)
{
    std::unique_ptr<ChildProcess> program =
        lumivane_app_test::StartAsUser(s, env, {"-r", s.Path("shoot.tcl")}, {}, prefix);
    EXPECT_TRUE(program->WaitForOutput("TCL script completed", SHOT_LIMIT_MS)) << program->Output();
    if (!photos.empty())
        EXPECT_TRUE(wait_for_photos(photos, 4)) << photos << "\n" << program->Output();
    EXPECT_TRUE(program->Signal(SIGTERM));
    EXPECT_TRUE(program->Wait(END_LIMIT_MS));
    const std::string output = program->Output() + program->Errors();
    EXPECT_TRUE(program->Exited() && program->Status() == 0) << output;
    EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;
    const std::string log = ReadFile(data + "/lumivane3_log.txt");
    return log.empty() ? output : log;
}

// "shots.tcl": a shot once the four cameras are there, then one more as
// each flag file (in the sandbox) appears, in order: the test changes the
// folders between the shots.
void write_shots(const UserSandbox& s, const std::vector<std::string>& flags)
{
    std::string list;
    for (const std::string& flag : flags)
        list += (list.empty() ? "" : " ") + s.Path(flag);
    lumivane_test::WriteFile(s.Path("shots.tcl"),
                             "for {set i 0} {$i < 1200 && [Lumivane GetNumCameras] < 4} {incr i} { after 50 }\n"
                             "Lumivane EnableMultiMode\nLumivane Connect\nLumivane TakePhoto\n"
                             "foreach flag {" + list + "} {\n"
                             "  for {set i 0} {$i < 1800 && ![file exists $flag]} {incr i} { after 50 }\n"
                             "  Lumivane TakePhoto\n"
                             "}\n");
}

// The run's script has ended; the program then ends as a quit does, whole.
void end_after_the_script(ChildProcess& program)
{
    EXPECT_TRUE(program.WaitForOutput("TCL script completed", SHOT_LIMIT_MS)) << program.Output();
    EXPECT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.Wait(END_LIMIT_MS));
    const std::string output = program.Output() + program.Errors();
    EXPECT_TRUE(program.Exited() && program.Status() == 0) << output;
    EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;
}

// What another user leaves at the private folder's name while this user's
// program is not running (its cleaner removed this user's first).
enum plant_t
{
    PLANT_NOTHING,
    PLANT_LINK,      // a link to a folder anyone can write in
    PLANT_OPEN_DIR,  // a folder of root's, mode 0777
};

void plant(const UserSandbox& s, plant_t how)
{
    std::error_code ignored;
    fs::remove_all(s.Private(), ignored);
    if (how == PLANT_LINK)
    {
        fs::create_directories(s.Path("elsewhere"));
        chmod(s.Path("elsewhere").c_str(), 0777);
        fs::create_directory_symlink(s.Path("elsewhere"), s.Private());
    }
    else if (how == PLANT_OPEN_DIR)
    {
        fs::create_directories(s.Private());
        chmod(s.Private().c_str(), 0777);
    }
}

struct TwoStarts
{
    const char* why;
    plant_t between;
    bool second_has_home;
    // Where the second start's photos go ("" for nowhere), and a line its
    // log holds once.
    std::function<std::string(const UserSandbox&)> second_photos;
    std::function<std::string(const UserSandbox&)> said;
};
} // namespace

// Two starts as an ordinary user, the first without a home (no HOME, no
// entry in the user database: its photos go to the private folder), with
// a data folder of its own (XDG_DATA_HOME) that keeps the options between
// them. The options file never names the private folder; the second start
// takes the usual defaults again when it has a home, and judges the private
// folder afresh when it has none, refusing one another user planted (a
// link, an open folder of theirs): nothing is saved there.
TEST(ProgramAsAUser, ThePrivateFolderIsALastResortThatIsNeverSavedAsTheUsersChoice)
{
    if (const char* why = cannot_shoot_as_a_user())
        GTEST_SKIP() << why;
    const TwoStarts cases[] = {
        {"without a home, then with a home: the usual defaults again", PLANT_NOTHING, true,
         [](const UserSandbox& s) { return s.Path("home/Pictures/Lumivane 3"); },
         [](const UserSandbox& s) { return "Options loaded from: " + s.Path("xdgdata"); }},
        {"without a home twice, a link planted between: refused, the photos stay on the cameras", PLANT_LINK, false,
         [](const UserSandbox&) { return std::string(); },
         [](const UserSandbox& s) {
             return std::string(NOTHING_FOR_PHOTOS) + " (no home folder is known (HOME is not set; the user database "
                                                      "has no entry for user 4343); the private folder \"" +
                    s.Private() + "\" is refused: it is a link)";
         }},
        {"without a home twice, an open folder of another user's planted between: refused", PLANT_OPEN_DIR, false,
         [](const UserSandbox&) { return std::string(); },
         [](const UserSandbox& s) {
             return "the private folder \"" + s.Private() + "\" is refused: it belongs to another user (0)";
         }},
    };
    for (const TwoStarts& c : cases)
    {
        SCOPED_TRACE(c.why);
        UserSandbox s(STRANGER);
        s.Own(s.Path("xdgdata"), 0755);
        const std::string data = s.Path("xdgdata/Lumivane 3");
        const std::string options = data + "/lumivane3_options.json";
        const std::string first_photos = s.Private() + "/Lumivane 3";
        start_and_shoot(s, {"XDG_DATA_HOME=" + s.Path("xdgdata")}, first_photos, data, "first-");
        EXPECT_EQ(PhotosUnder(first_photos), 4u);
        const std::string saved = ReadFile(options);
        EXPECT_NE(saved.find("\"filenameExpression\""), std::string::npos) << "the options are saved: " << saved;
        EXPECT_EQ(saved.find("lumivane-" + std::to_string(STRANGER)), std::string::npos)
            << "no folder or file of the private folder is saved as the user's: " << saved;

        plant(s, c.between);
        std::vector<std::string> env = {"XDG_DATA_HOME=" + s.Path("xdgdata")};
        if (c.second_has_home)
            env.push_back("HOME=" + s.Path("home"));
        const std::string photos = c.second_photos(s);
        const std::string log = start_and_shoot(s, env, photos, data, "second-");
        const std::string said = c.said(s);
        EXPECT_EQ(CountOf(log, said), 1u) << said << "\n" << log;
        EXPECT_EQ(CountOf(log, "Option not taken"), 0u) << "nothing of the private folder was saved to refuse";
        if (!photos.empty())
            EXPECT_EQ(PhotosUnder(photos), 4u) << log;
        EXPECT_EQ(PhotosUnder(s.root), photos.empty() ? 0u : 4u) << "every photo where it must be, and none elsewhere";
        EXPECT_TRUE(!fs::exists(s.Path("elsewhere")) || fs::is_empty(s.Path("elsewhere")));
        if (c.between == PLANT_OPEN_DIR)
            EXPECT_TRUE(fs::is_empty(s.Private())) << "nothing written into the planted folder";
        EXPECT_EQ(ReadFile(options).find("lumivane-" + std::to_string(STRANGER)), std::string::npos);
    }
}

// An options file that an earlier version wrote at the end of a start
// without a home names the private folder for the photos, the live-view
// frames and the script: a start with a home takes the usual defaults
// again, and says which option it did not take, once each.
TEST(ProgramAsAUser, AnOptionsFileNamingThePrivateFolderDoesNotKeepPhotosThere)
{
    if (const char* why = cannot_shoot_as_a_user())
        GTEST_SKIP() << why;
    UserSandbox s(STRANGER);
    const std::string data = lumivane_app_test::DataIn(s.Path("home"));
    s.Own(data, 0755);
    const std::string stale = s.Private() + "/Lumivane 3";
    s.OwnFile(data + "/lumivane3_options.json",
              "{\"photoPath\": " + lumivane_test::JsonQuoted(stale) +
                  ", \"liveviewPath\": " + lumivane_test::JsonQuoted(stale + "/Liveview") +
                  ", \"scriptFile\": " + lumivane_test::JsonQuoted(stale + "/script.tcl") + "}");
    const std::string photos = s.Path("home/Pictures/Lumivane 3");
    const std::string log = start_and_shoot(s, {"HOME=" + s.Path("home")}, photos, data, "");
    EXPECT_EQ(PhotosUnder(photos), 4u) << log;
    EXPECT_EQ(PhotosUnder(s.root), 4u);
    for (const char* key : {"photoPath", "liveviewPath", "scriptFile"})
        EXPECT_EQ(CountOf(log, std::string("Option not taken, the private folder is the last resort and no choice: ") +
                                   key + " ("),
                  1u)
            << key << "\n" << log;
    const std::string saved = ReadFile(data + "/lumivane3_options.json");
    EXPECT_NE(saved.find(lumivane_test::JsonQuoted(photos)), std::string::npos) << saved;
    EXPECT_EQ(saved.find("lumivane-" + std::to_string(STRANGER)), std::string::npos) << saved;
}

// One run whose download folder is the private folder (no home): the
// temporary folder's cleaner removes it between two shots, and the next
// photo makes it again with mode 0700; then another user puts a link in
// its place, and the next shot goes to the fallback folder (the data
// folder's "Backup"), said once, never through the link.
TEST(ProgramAsAUser, ThePrivateFolderStaysPrivateForTheWholeRun)
{
    if (const char* why = cannot_shoot_as_a_user())
        GTEST_SKIP() << why;
    UserSandbox s(STRANGER);
    s.Own(s.Path("xdgdata"), 0755);
    const std::string data = s.Path("xdgdata/Lumivane 3");
    write_shots(s, {"go2", "go3"});
    std::unique_ptr<ChildProcess> program =
        lumivane_app_test::StartAsUser(s, {"XDG_DATA_HOME=" + s.Path("xdgdata")}, {"-r", s.Path("shots.tcl")});
    const std::string photos = s.Private() + "/Lumivane 3";
    ASSERT_TRUE(wait_for_photos(photos, 4)) << program->Output();

    // Removed by the cleaner: made again, this user's alone.
    fs::remove_all(s.Private());
    lumivane_test::WriteFile(s.Path("go2"), "");
    ASSERT_TRUE(wait_for_photos(photos, 4)) << program->Output();
    struct stat info;
    ASSERT_EQ(lstat(s.Private().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, STRANGER);

    // Planted: a link to a folder anyone can write in.
    plant(s, PLANT_LINK);
    lumivane_test::WriteFile(s.Path("go3"), "");
    const std::string backup = data + "/Backup";
    ASSERT_TRUE(wait_for_photos(backup, 4)) << program->Output();
    ASSERT_NO_FATAL_FAILURE(end_after_the_script(*program));

    EXPECT_TRUE(fs::is_empty(s.Path("elsewhere"))) << "nothing through the planted link";
    EXPECT_EQ(PhotosUnder(backup), 4u);
    EXPECT_EQ(PhotosUnder(s.root), 4u) << "the removed shots went with the folder; the last is in the fallback";
    const std::string log = ReadFile(data + "/lumivane3_log.txt");
    const std::string refused = "Folder refused, nothing is written there: " + photos + ": the private folder \"" +
                                s.Private() + "\" is refused: it is a link";
    EXPECT_EQ(CountOf(log, refused), 1u) << "said once for the four photos\n" << log;
}

// A run without a home or any data folder but the private folder's "data":
// the private folder, holding the photos and the data folder, is taken
// away during the run and a link to a folder anyone can write in put in
// its place (another user's, holding a data folder of theirs). The next
// shot's photos stay on the cameras, and at exit the options, database
// and presets are not written, nor anything read, through the link: each
// is refused in one line, in the log the run kept open from the start.
TEST(ProgramAsAUser, ThePrivateFolderReplacedByALinkDuringARunTakesNothingAtExit)
{
    if (const char* why = cannot_shoot_as_a_user())
        GTEST_SKIP() << why;
    UserSandbox s(STRANGER);
    write_shots(s, {"go2"});
    std::unique_ptr<ChildProcess> program = lumivane_app_test::StartAsUser(s, {}, {"-r", s.Path("shots.tcl")});
    const std::string photos = s.Private() + "/Lumivane 3";
    ASSERT_TRUE(wait_for_photos(photos, 4)) << program->Output();

    // Taken away whole (as root may), and a link planted at its name.
    const std::string moved = s.Path("moved");
    fs::rename(s.Private(), moved);
    const std::string elsewhere = s.Path("elsewhere");
    fs::create_directories(elsewhere + "/data");
    chmod(elsewhere.c_str(), 0777);
    chmod((elsewhere + "/data").c_str(), 0777);
    const std::string theirs = "{\"photoPath\": \"/\"}";
    lumivane_test::WriteFile(elsewhere + "/data/lumivane3_options.json", theirs);
    fs::create_directory_symlink(elsewhere, s.Private());
    lumivane_test::WriteFile(s.Path("go2"), "");
    ASSERT_NO_FATAL_FAILURE(end_after_the_script(*program));

    // Nothing through the link: their folder holds what it held.
    std::vector<std::string> there;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(elsewhere))
        there.push_back(entry.path().string());
    EXPECT_EQ(there, (std::vector<std::string>{elsewhere + "/data", elsewhere + "/data/lumivane3_options.json"}));
    EXPECT_EQ(ReadFile(elsewhere + "/data/lumivane3_options.json"), theirs);
    EXPECT_EQ(PhotosUnder(s.root), 4u) << "the first shot's photos, moved with their folder";
    EXPECT_EQ(PhotosUnder(moved), 4u);
    const std::string log = ReadFile(moved + "/data/lumivane3_log.txt");
    for (const char* label : {"Options file", "Camera database file", "Camera presets file"})
        EXPECT_EQ(CountOf(log, std::string(label) + " not read or written, the private folder's rule refuses it (the "
                                                   "private folder \"" + s.Private() + "\" is refused: it is a link)"),
                  1u)
            << label << "\n" << log;
}
