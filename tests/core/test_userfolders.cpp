// The one home folder and the chains of default folders, as an ordinary
// user finds them: each case runs in a child that has become a user of the
// test's own user database (a home in the sandbox, or no entry at all), so
// that a folder the user cannot write stops it as it stops a studio's node.
// "~" is checked against the home the defaults use in every case. The
// private folder of the last resort is judged as the system's runtime
// folders are: only this user's own folder, never a link or one others can
// write in.
#include "orvo/core/core_folders.h"
#include "orvo/core/core_userfolders.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using lumivane_test::S;
using lumivane_test::Str;
namespace fs = std::filesystem;

namespace
{
const uid_t USER = 4242;     // has a home in the test's user database
const uid_t STRANGER = 4343; // has no entry

// One case's folders: the sandbox is root's (as "/" is), the temporary
// folder root's and sticky (as "/tmp"), the homes the user's.
struct Sandbox
{
    lumivane_test::TempDir dir;
    std::string root = fs::canonical(dir.Path()).string();
    uid_t uid;

    explicit Sandbox(uid_t user) : uid(user)
    {
        chmod(root.c_str(), 0755);
        fs::create_directories(root + "/tmp");
        chmod((root + "/tmp").c_str(), 01777);
        Own("home", 0755);
        Own("dbhome", 0755);
        std::ofstream(root + "/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                           "lumivane-user:x:" << USER << ":" << USER << "::" << root
                                        << "/dbhome:/bin/sh\n";
    }
    std::string Path(const std::string& name) const { return root + "/" + name; }
    std::string Private() const { return root + "/tmp/lumivane-" + std::to_string(uid); }
    // A folder of the user's below the sandbox, its parents too.
    void Own(const std::string& name, mode_t mode) const
    {
        fs::create_directories(Path(name));
        for (fs::path at = Path(name); at.string().size() > root.size(); at = at.parent_path())
            EXPECT_EQ(chown(at.c_str(), uid, uid), 0) << at;
        chmod(Path(name).c_str(), mode);
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name)) << text;
        EXPECT_EQ(chown(Path(name).c_str(), uid, uid), 0);
    }
};

// The private folder of the sandbox's user with the mode given, and in it
// a link at each name to "elsewhere", a folder anyone can write in, as
// another user leaves them while the folder is open.
void plant_private(const Sandbox& s, mode_t mode, const std::vector<std::string>& names)
{
    fs::create_directories(s.Path("elsewhere"));
    chmod(s.Path("elsewhere").c_str(), 0777);
    fs::create_directories(s.Private());
    EXPECT_EQ(chown(s.Private().c_str(), s.uid, s.uid), 0);
    chmod(s.Private().c_str(), mode);
    for (const std::string& name : names)
        fs::create_directory_symlink(s.Path("elsewhere"), s.Private() + "/" + name);
}

// What the defaults were in the child, one line each.
std::string Found()
{
    userfolders_t folders;
    userfolders_initialise(folders);
    userfolders_find(folders);
    stringbuffer_t taken;
    stringbuffer_t why;
    stringbuffer_initialise(taken);
    stringbuffer_initialise(why);
    const bool home = dir_take_absolute(taken, S("~/Photos"), why);
    std::ostringstream out;
    out << "home=" << Str(folders.home.path) << "\n"
        << "download=" << Str(folders.download.path) << "\n"
        << "download why=" << Str(folders.download_why) << "\n"
        << "fallback=" << Str(folders.fallback.path) << "\n"
        << "fallback why=" << Str(folders.fallback_why) << "\n"
        << "data=" << Str(folders.data.path) << "\n"
        << "data why=" << Str(folders.data_why) << "\n"
        << "~/Photos=" << (home ? Str(taken) : "refused: " + Str(why)) << "\n";
    stringbuffer_release(why);
    stringbuffer_release(taken);
    userfolders_release(folders);
    return out.str();
}

std::string Line(const std::string& found, const std::string& key)
{
    const std::string mark = key + "=";
    const size_t at = found.find("\n" + mark) != std::string::npos ? found.find("\n" + mark) + 1 : found.find(mark);
    if (at == std::string::npos || (at != 0 && found[at - 1] != '\n'))
        return "(missing)";
    const size_t start = at + mark.size();
    return found.substr(start, found.find('\n', start) - start);
}

struct Case
{
    const char* why;
    uid_t uid;
    // Files made first, and the environment (HOME, XDG_*) of the child.
    std::function<void(const Sandbox&, std::vector<std::pair<std::string, std::string>>&)> prepare;
    std::function<std::string(const Sandbox&)> home, download, fallback, data;
    // A part of each reason (empty: none may be given).
    std::function<std::string(const Sandbox&)> download_why, fallback_why, data_why;
};

using Env = std::vector<std::pair<std::string, std::string>>;
using Text = std::function<std::string(const Sandbox&)>;

Text at(const std::string& name)
{
    return [=](const Sandbox& s) { return s.Path(name); };
}
Text text(const std::string& value)
{
    return [=](const Sandbox&) { return value; };
}
Text in_private(const std::string& name)
{
    return [=](const Sandbox& s) { return s.Private() + "/" + name; };
}
const Text NONE = text("");

std::vector<Case> Cases()
{
    const Text home_photos = at("home/Pictures/Lumivane 3");
    const Text home_data = at("home/.local/share/Lumivane 3");
    const Text private_backup = in_private("Backup");
    // The fallback that lasts: "Backup" in the data folder, before the
    // private folder, which many systems empty at boot.
    const Text home_backup = at("home/.local/share/Lumivane 3/Backup");
    const Text dbhome_backup = at("dbhome/.local/share/Lumivane 3/Backup");
    auto with_home = [](const Sandbox& s, Env& env) { env.push_back({"HOME", s.Path("home")}); };
    return {
        {"a home of the user's: the first choice of every chain", USER, with_home, at("home"), home_photos,
         home_backup, home_data, NONE, NONE, NONE},
        {"HOME unset: the user database's home, for ~ too", USER, [](const Sandbox&, Env&) {}, at("dbhome"),
         at("dbhome/Pictures/Lumivane 3"), dbhome_backup, at("dbhome/.local/share/Lumivane 3"),
         text("HOME is not set: the home folder of the user database is used"), NONE,
         text("HOME is not set: the home folder of the user database is used")},
        {"HOME \"/\": a home this user cannot write is none", USER,
         [](const Sandbox&, Env& env) { env.push_back({"HOME", "/"}); }, at("dbhome"),
         at("dbhome/Pictures/Lumivane 3"), dbhome_backup, at("dbhome/.local/share/Lumivane 3"),
         text("HOME \"/\" cannot be written (Permission denied): the home folder of the user database is used"),
         NONE, text("HOME \"/\" cannot be written")},
        {"HOME a file: not a folder", USER,
         [](const Sandbox& s, Env& env) {
             s.Write("a-file", "x");
             env.push_back({"HOME", s.Path("a-file")});
         },
         at("dbhome"), at("dbhome/Pictures/Lumivane 3"), dbhome_backup, at("dbhome/.local/share/Lumivane 3"),
         [](const Sandbox& s) { return "HOME \"" + s.Path("a-file") + "\" is not a folder"; }, NONE,
         [](const Sandbox& s) { return "HOME \"" + s.Path("a-file") + "\" is not a folder"; }},
        {"no home at all: the private folder, and ~ refused", STRANGER, [](const Sandbox&, Env&) {}, NONE,
         in_private("Lumivane 3"), private_backup, in_private("data"),
         text("no home folder is known (HOME is not set; the user database has no entry for user 4343)"), NONE,
         text("no home folder is known (HOME is not set; the user database has no entry for user 4343)")},
        {"XDG_PICTURES_DIR comes before user-dirs.dirs, whose folder is then the fallback's", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("env-pictures", 0755);
             s.Own("home/.config", 0755);
             s.Write("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_PICTURES_DIR", s.Path("env-pictures")});
         },
         at("home"), at("env-pictures/Lumivane 3"), at("home/Bilder/Lumivane 3/Backup"), home_data, NONE, NONE, NONE},
        {"user-dirs.dirs with ${HOME}, an escaped quote and a later line that wins", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("config", 0755);
             s.Write("config/user-dirs.dirs", "# xdg-user-dirs\n"
                                              "XDG_PICTURES_DIR=\"$HOME/Old\"\n"
                                              "  XDG_PICTURES_DIR=\"${HOME}/My \\\"Shots\\\"\"\n");
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_CONFIG_HOME", s.Path("config")});
         },
         at("home"), at("home/My \"Shots\"/Lumivane 3"), at("home/Pictures/Lumivane 3/Backup"), home_data, NONE, NONE,
         NONE},
        {"a relative pictures folder in user-dirs.dirs and the environment are said and not used", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/.config", 0755);
             s.Write("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"Pics\"\n");
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_PICTURES_DIR", "pics"});
         },
         at("home"), home_photos, home_backup, home_data,
         [](const Sandbox& s) {
             return "XDG_PICTURES_DIR is not a full path and is not used (pics); the pictures folder of " +
                    s.Path("home/.config/user-dirs.dirs") + " is not a full path and is not used (Pics)";
         },
         NONE, NONE},
        {"a pipe in place of user-dirs.dirs holds nothing up and names nothing", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/.config", 0755);
             EXPECT_EQ(mkfifo(s.Path("home/.config/user-dirs.dirs").c_str(), 0644), 0);
             env.push_back({"HOME", s.Path("home")});
         },
         at("home"), home_photos, home_backup, home_data, NONE, NONE, NONE},
        {"a read-only pictures folder: the private folder, with the data folder's fallback", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/Pictures", 0555);
             env.push_back({"HOME", s.Path("home")});
         },
         at("home"), in_private("Lumivane 3"), home_backup, home_data,
         [](const Sandbox& s) {
             return "\"" + s.Path("home/Pictures/Lumivane 3") + "\" cannot be made or written (Permission denied)";
         },
         NONE, NONE},
        {"a file where the photos folder would be", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/Pictures", 0755);
             s.Write("home/Pictures/Lumivane 3", "not a folder");
             env.push_back({"HOME", s.Path("home")});
         },
         at("home"), in_private("Lumivane 3"), home_backup, home_data, text("(it is a file, not a folder)"), NONE,
         NONE},
        {"a fallback that would lie above the download folder is passed over", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/Pictures/Lumivane 3/Backup", 0755);
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_PICTURES_DIR", s.Path("home/Pictures/Lumivane 3/Backup")});
         },
         at("home"), at("home/Pictures/Lumivane 3/Backup/Lumivane 3"), home_backup, home_data, NONE, NONE, NONE},
        {"a download folder above the data folder: the data folder's fallback is passed over", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("home/.local", 0755);
             s.Own("home/Pictures", 0555);
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_PICTURES_DIR", s.Path("home/.local/share")});
         },
         at("home"), home_data, private_backup, home_data, NONE, text("cannot be made or written"), NONE},
        {"the data folder in the private folder is no lasting fallback", STRANGER,
         [](const Sandbox& s, Env& env) {
             s.Own("pictures", 0755);
             env.push_back({"XDG_PICTURES_DIR", s.Path("pictures")});
         },
         NONE, at("pictures/Lumivane 3"), private_backup, in_private("data"), NONE, text("no home folder is known"),
         text("no home folder is known")},
        {"XDG_DATA_HOME relative", USER,
         [](const Sandbox& s, Env& env) {
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_DATA_HOME", "data"});
         },
         at("home"), home_photos, home_backup, home_data, NONE, NONE,
         text("XDG_DATA_HOME is not a full path and is not used (data)")},
        {"XDG_DATA_HOME that cannot be written", USER,
         [](const Sandbox& s, Env& env) {
             s.Own("ro-data", 0555);
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_DATA_HOME", s.Path("ro-data")});
         },
         at("home"), home_photos, home_backup, home_data, NONE, NONE,
         [](const Sandbox& s) {
             return "\"" + s.Path("ro-data/Lumivane 3") + "\" cannot be made or written (Permission denied)";
         }},
        {"a private folder another user made: the data folder's fallback needs it not", USER,
         [](const Sandbox& s, Env& env) {
             fs::create_directories(s.Private());
             chmod(s.Private().c_str(), 0700);
             env.push_back({"HOME", s.Path("home")});
         },
         at("home"), home_photos, home_backup, home_data, NONE, NONE, NONE},
        {"a private folder another user made, and no data folder that lasts: no fallback, said why", USER,
         [](const Sandbox& s, Env& env) {
             fs::create_directories(s.Private());
             chmod(s.Private().c_str(), 0700);
             s.Own("ro-data", 0555);
             s.Own("home/.local", 0555);
             env.push_back({"HOME", s.Path("home")});
             env.push_back({"XDG_DATA_HOME", s.Path("ro-data")});
         },
         at("home"), home_photos, NONE, NONE, NONE,
         [](const Sandbox& s) {
             return "the private folder \"" + s.Private() + "\" is refused: it belongs to another user (0)";
         },
         text("cannot be made or written")},
        // A user without a home whose private folder holds links another
        // user planted while it was open (or this user made, with 0700) at
        // the photos folder, the data folder and the options file, each to
        // a folder anyone can write in: an open one is set aside whole and
        // a new one made, so none of them is used; in a 0700 one each is
        // refused, never followed to try it (elsewhere stays empty).
        {"an open (0777) private folder with links planted in it: set aside, a new one used", STRANGER,
         [](const Sandbox& s, Env&) { plant_private(s, 0777, {"Lumivane 3", "data", "Backup"}); },
         NONE, in_private("Lumivane 3"), private_backup, in_private("data"),
         text("no home folder is known"), NONE, text("no home folder is known")},
        {"a 0755 private folder with links planted in it: set aside, a new one used", STRANGER,
         [](const Sandbox& s, Env&) { plant_private(s, 0755, {"Lumivane 3", "data"}); },
         NONE, in_private("Lumivane 3"), private_backup, in_private("data"),
         text("no home folder is known"), NONE, text("no home folder is known")},
        {"a 0700 private folder with a link at its photos folder: refused, never followed", STRANGER,
         [](const Sandbox& s, Env&) { plant_private(s, 0700, {"Lumivane 3"}); },
         NONE, NONE, NONE, in_private("data"),
         [](const Sandbox& s) {
             return "\"" + s.Private() + "/Lumivane 3\" in the private folder is refused: it is a link";
         },
         NONE, text("no home folder is known")},
        {"a 0700 private folder with a link at its data folder: refused, never followed", STRANGER,
         [](const Sandbox& s, Env&) { plant_private(s, 0700, {"data"}); },
         NONE, in_private("Lumivane 3"), private_backup, NONE, text("no home folder is known"), NONE,
         [](const Sandbox& s) { return "\"" + s.Private() + "/data\" in the private folder is refused: it is a link"; }},
        {"nothing writable: no folder for photos nor data", STRANGER,
         [](const Sandbox& s, Env&) {
             fs::create_directories(s.Private());
             chmod(s.Private().c_str(), 0700);
         },
         NONE, NONE, NONE, NONE,
         [](const Sandbox& s) {
             return "no home folder is known (HOME is not set; the user database has no entry for user 4343); the "
                    "private folder \"" + s.Private() + "\" is refused: it belongs to another user (0)";
         },
         NONE,
         [](const Sandbox& s) { return "the private folder \"" + s.Private() + "\" is refused"; }},
    };
}
} // namespace

TEST(UserFolders, EveryDefaultIsAFolderThisUserCanWriteAndTildeIsTheHomeTheyUse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming a user of the test's own user database needs root";
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.why);
        Sandbox s(c.uid);
        Env env;
        c.prepare(s, env);
        lumivane_test::ChildUser user;
        user.drop = true;
        user.uid = c.uid;
        user.gid = c.uid;
        user.binds = {{s.Path("passwd"), "/etc/passwd"}};
        const std::string found = lumivane_test::RunAsUser(user, [&] {
            for (const char* name : {"HOME", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
                unsetenv(name);
            setenv("TMPDIR", s.Path("tmp").c_str(), 1);
            for (const auto& variable : env)
                setenv(variable.first.c_str(), variable.second.c_str(), 1);
            return Found();
        });
        SCOPED_TRACE(found);
        std::error_code none;
        EXPECT_TRUE(!fs::exists(s.Path("elsewhere"), none) || fs::is_empty(s.Path("elsewhere")))
            << "nothing made or tried through a link in the private folder";
        EXPECT_EQ(Line(found, "home"), c.home(s));
        EXPECT_EQ(Line(found, "download"), c.download(s));
        EXPECT_EQ(Line(found, "fallback"), c.fallback(s));
        EXPECT_EQ(Line(found, "data"), c.data(s));
        const std::pair<const char*, Text> reasons[] = {
            {"download why", c.download_why}, {"fallback why", c.fallback_why}, {"data why", c.data_why}};
        for (const auto& reason : reasons)
        {
            const std::string wanted = reason.second(s);
            const std::string given = Line(found, reason.first);
            if (wanted.empty())
                EXPECT_EQ(given, "") << reason.first;
            else
                EXPECT_NE(given.find(wanted), std::string::npos) << reason.first << ": " << given;
        }
        // "~" is the home the defaults use, or refused with why there is none.
        const std::string home = c.home(s);
        if (home.empty())
            EXPECT_EQ(Line(found, "~/Photos").rfind("refused: no home folder is known for \"~\" (HOME is not set", 0),
                      0u);
        else
            EXPECT_EQ(Line(found, "~/Photos"), home + "/Photos");
        // Nothing is made for a default but the private folder: the photos
        // and data folders are made when something is saved there.
        for (const Text& folder : {c.download, c.data})
        {
            const std::string path = folder(s);
            if (!path.empty() && path.rfind(s.Private(), 0) != 0)
                EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
}

// The last resort as the system's runtime folders are judged, without
// following a link: made for this user alone (mode 0700) when missing,
// taken again when it is this user's own with mode 0700; one of this user's
// whose mode let others in is set aside whole (made 0700, said once) and a
// new one made in its place; refused with why when another user made it first,
// it is a link or not a folder, or it would stand in a temporary folder
// where others could rename it.
TEST(UserFolders, ThePrivateFolderIsThisUsersOnly)
{
    lumivane_test::TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string tmp = root + "/tmp";
    const std::string own = tmp + "/lumivane-" + std::to_string(geteuid());
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const bool root_user = geteuid() == 0;
    struct Case
    {
        const char* why;
        std::function<void()> plant; // what stands at the name first
        const char* refusal;         // null: taken
        const char* open = nullptr; // the mode said when it was set aside
    };
    auto own_with = [&](mode_t mode) {
        return [&own, mode] {
            fs::create_directories(own);
            chmod(own.c_str(), mode);
        };
    };
    const Case cases[] = {
        {"none yet: made, mode 0700", [] {}, nullptr},
        {"this user's own, mode 0700: taken again", own_with(0700), nullptr},
        {"this user's own, others can write in it: set aside", own_with(0777), nullptr, "0777"},
        {"this user's own, its group can write in it: set aside", own_with(0770), nullptr, "0770"},
        {"this user's own, mode 0755 (made by hand): set aside", own_with(0755), nullptr, "0755"},
        {"this user's own, mode 0000: set aside", own_with(0), nullptr, "0000"},
        {"a link to a folder of this user's",
         [&] {
             fs::create_directories(root + "/mine");
             chmod((root + "/mine").c_str(), 0700);
             fs::create_directory_symlink(root + "/mine", own);
         },
         "it is a link"},
        {"a file", [&] { std::ofstream(own) << "x"; }, "it is not a folder"},
        {"another user's",
         [&] {
             fs::create_directories(own);
             chmod(own.c_str(), 0700);
             if (chown(own.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         "it belongs to another user (65534)"},
        {"a temporary folder anyone may rename in", [&] { chmod(tmp.c_str(), 0777); },
         "others can write there and it is not sticky"},
    };
    for (const Case& c : cases)
    {
        if (!root_user && std::string(c.why) == "another user's")
            continue;
        SCOPED_TRACE(c.why);
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
        fs::remove_all(root + "/mine", ignored);
        fs::create_directories(tmp);
        chmod(tmp.c_str(), 01777);
        c.plant();
        dirname_t folder;
        stringbuffer_t why;
        dirname_initialise(folder);
        stringbuffer_initialise(why);
        lumivane_test::LogCapture log;
        const bool taken = dir_get_private(folder, why);
        EXPECT_EQ(taken, c.refusal == nullptr) << Str(why);
        EXPECT_EQ(log.Count("The private folder had mode "), c.open ? 1u : 0u);
        // What stood there is kept whole beside the new folder, under a
        // name nobody could foresee, this user's alone from now on.
        std::vector<std::string> asides;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().string().rfind("lumivane-" + std::to_string(geteuid()) + ".open-", 0) == 0)
                asides.push_back(entry.path().string());
        ASSERT_EQ(asides.size(), c.open ? 1u : 0u);
        if (c.open)
        {
            EXPECT_EQ(log.Count(std::string("had mode ") + c.open + ", not 0700, so others could have put anything "
                                                                  "in it: nothing in it is used, it is set aside as " +
                                asides[0] + " (made 0700), and a new private folder is made: " + own),
                      1u);
            EXPECT_EQ(asides[0].size(), own.size() + 6 + 12) << asides[0];
            EXPECT_EQ(asides[0].find_first_not_of("0123456789abcdef", own.size() + 6), std::string::npos);
            struct stat info;
            ASSERT_EQ(lstat(asides[0].c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_empty(own)) << "nothing of the open folder is in the new one";
        }
        if (c.refusal)
        {
            EXPECT_EQ(Str(folder.path), "");
            EXPECT_NE(Str(why).find(c.refusal), std::string::npos) << Str(why);
        }
        else
        {
            EXPECT_EQ(Str(folder.path), own);
            struct stat info;
            ASSERT_EQ(lstat(own.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_EQ(info.st_uid, geteuid());
        }
        dirname_release(folder);
        stringbuffer_release(why);
    }
    old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
}

// The temporary folder the private folder is made in, and each folder
// above it, as a service's TMPDIR may be a group's shared scratch folder:
// one that others can write in (its group, or everyone) without the sticky
// bit, or one of another user (whose owner may rename anything in it,
// sticky or not), would let someone else swap the private folder for a
// link after it was judged, so no private folder is made there. Sticky
// folders of root's, shared with a group or with everyone, and this user's
// own, are taken.
TEST(UserFolders, ATemporaryFolderOthersCouldRenameInIsRefusedForThePrivateFolder)
{
    const bool root_user = geteuid() == 0;
    const gid_t GROUP = 4242;
    const uid_t OTHER = 65534;
    struct Case
    {
        const char* why;
        mode_t mode;
        uid_t owner;        // of the temporary folder; -1: this user
        gid_t group;        // its group; -1: this user's
        mode_t above;       // the mode of the folder above it
        uid_t above_owner;  // and its owner; -1: this user
        const char* refusal; // null: taken
    };
    const uid_t self = static_cast<uid_t>(-1);
    const gid_t own_group = static_cast<gid_t>(-1);
    const Case cases[] = {
        {"0770, root's and a group's", 0770, 0, GROUP, 0755, self, "others can write there and it is not sticky"},
        {"0775, root's and a group's", 0775, 0, GROUP, 0755, self, "others can write there and it is not sticky"},
        {"0777, root's", 0777, 0, 0, 0755, self, "others can write there and it is not sticky"},
        {"1770, root's and a group's", 01770, 0, GROUP, 0755, self, nullptr},
        {"1777, root's", 01777, 0, 0, 0755, self, nullptr},
        {"0770, this user's and its group's", 0770, self, own_group, 0755, self,
         "others can write there and it is not sticky"},
        {"0700, this user's own", 0700, self, own_group, 0755, self, nullptr},
        {"1770, a group admin's", 01770, OTHER, GROUP, 0755, self,
         "it belongs to another user (65534), who may rename what is in it"},
        {"1777, another user's", 01777, OTHER, 0, 0755, self,
         "it belongs to another user (65534), who may rename what is in it"},
        {"1777 in a folder others can write in", 01777, 0, 0, 0777, self, "and it is not sticky"},
        {"1777 in a folder of another user's", 01777, 0, 0, 0755, OTHER,
         "belongs to another user (65534), who may rename what is in it"},
    };
    for (const Case& c : cases)
    {
        const bool needs_root = c.owner != self || c.group != own_group || c.above_owner != self;
        if (needs_root && !root_user)
            continue;
        SCOPED_TRACE(c.why);
        lumivane_test::TempDir dir;
        const std::string above = fs::canonical(dir.Path()).string() + "/scratch";
        const std::string tmp = above + "/tmp";
        fs::create_directories(tmp);
        ASSERT_EQ(chown(tmp.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(tmp.c_str(), c.mode), 0);
        ASSERT_EQ(chown(above.c_str(), c.above_owner, own_group), 0);
        ASSERT_EQ(chmod(above.c_str(), c.above), 0);
        lumivane_test::EnvironmentSetting temporary("TMPDIR", tmp.c_str());
        dirname_t folder;
        stringbuffer_t why;
        dirname_initialise(folder);
        stringbuffer_initialise(why);
        const bool taken = dir_get_private(folder, why);
        EXPECT_EQ(taken, c.refusal == nullptr) << Str(why);
        if (c.refusal)
        {
            EXPECT_NE(Str(why).find("the private folder is not made in \"" + tmp + "\": "), std::string::npos)
                << Str(why);
            EXPECT_NE(Str(why).find(c.refusal), std::string::npos) << Str(why);
            EXPECT_FALSE(fs::exists(tmp + "/lumivane-" + std::to_string(geteuid()))) << "nothing made there";
        }
        else
            EXPECT_EQ(Str(folder.path), tmp + "/lumivane-" + std::to_string(geteuid()));
        dirname_release(folder);
        stringbuffer_release(why);
        // Made by root's test as another's: what is left is root's to remove.
        chmod(above.c_str(), 0755);
    }
}

// A folder in the private folder is judged by the private folder's rule at
// every use, as the private folder changes during a run: made again (0700)
// when it has gone, set aside (a new one made) when this user's is open to
// others, refused
// when it is a link or another user's, and refused when a folder on the way
// to the one used is a link or another user's. A refusal is said once while
// it lasts. A folder outside the private folder is not judged here.
TEST(UserFolders, AFolderInThePrivateFolderIsJudgedByItsRuleAtEveryUse)
{
    const lumivane_test::PrivateTemp temp;
    const std::string& root = temp.root;
    const std::string& tmp = temp.tmp;
    const std::string& own = temp.own;
    const std::string photos = own + "/Lumivane 3";
    fs::create_directories(root + "/mine");
    const bool root_user = geteuid() == 0;
    auto reset = [&] {
        std::error_code ignored;
        fs::remove(own, ignored);
        fs::remove_all(own, ignored);
    };
    struct Case
    {
        const char* why;
        std::function<void()> change; // what happens to the folders first
        std::string folder;           // the folder judged
        const char* refusal;          // null: it passes
        bool needs_root;
    };
    const Case cases[] = {
        {"the private folder as the start made it", [&] { fs::create_directories(photos); chmod(own.c_str(), 0700); },
         photos, nullptr, false},
        {"removed during the run: made again, 0700", reset, photos, nullptr, false},
        {"this user's, opened to others by hand: set aside, a new one made", [&] { chmod(own.c_str(), 0755); },
         photos, nullptr, false},
        {"replaced by a link to a folder of this user's", [&] {
             reset();
             fs::create_directory_symlink(root + "/mine", own);
         },
         photos, "it is a link", false},
        {"planted by another user", [&] {
             reset();
             fs::create_directories(own);
             chmod(own.c_str(), 0777);
             if (chown(own.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         photos, "it belongs to another user (65534)", true},
        {"a link on the way below it", [&] {
             reset();
             fs::create_directories(own);
             chmod(own.c_str(), 0700);
             fs::create_directory_symlink(root + "/mine", photos);
         },
         photos + "/sub", "in the private folder is refused: it is a link", false},
        {"another user's folder on the way below it", [&] {
             reset();
             fs::create_directories(photos);
             chmod(own.c_str(), 0700);
             if (chown(photos.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         photos, "in the private folder is refused: it belongs to another user (65534)", true},
        {"a file on the way below it", [&] {
             reset();
             fs::create_directories(own);
             chmod(own.c_str(), 0700);
             std::ofstream(photos) << "x";
         },
         photos + "/sub", "in the private folder is refused: it is not a folder", false},
        {"reached through '..' from beside it", [&] { reset(); }, tmp + "/other/../lumivane-" +
             std::to_string(geteuid()) + "/Lumivane 3", nullptr, false},
        {"a folder outside the private folder is not judged here", [&] {
             reset();
             fs::create_directory_symlink(root + "/mine", own);
         },
         root + "/mine/photos", nullptr, false},
    };
    for (const Case& c : cases)
    {
        if (c.needs_root && !root_user)
            continue;
        SCOPED_TRACE(c.why);
        c.change();
        lumivane_test::LogCapture log;
        for (int use = 0; use < 3; ++use)
        {
            SCOPED_TRACE(use);
            stringbuffer_t why;
            stringbuffer_initialise(why);
            const bool passes = dir_judge_private_path(S(c.folder), why);
            EXPECT_EQ(passes, c.refusal == nullptr) << Str(why);
            if (c.refusal)
                EXPECT_NE(Str(why).find(c.refusal), std::string::npos) << Str(why);
            stringbuffer_release(why);
        }
        EXPECT_EQ(log.Count("Folder refused, nothing is written there: "), c.refusal ? 1u : 0u)
            << "said once while it lasts";
        EXPECT_TRUE(dir_in_private(S(c.folder)) || c.folder.rfind(root + "/mine", 0) == 0);
        if (!c.refusal && dir_in_private(S(c.folder)))
        {
            struct stat info;
            ASSERT_EQ(lstat(own.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
    }
    EXPECT_TRUE(fs::is_empty(root + "/mine")) << "nothing made through a refused link";
}

// A path in the private folder keeps its text in every record that holds
// it (the normal form of folders and of a data file's entry): a link there
// is judged where it stands, never resolved out of the private folder's
// rule first. A path elsewhere that leads into the private folder through
// a link in its spelling is no choice to keep either, however much of it
// is there today.
TEST(UserFolders, APathInThePrivateFolderIsKeptAsWrittenAndALinkIntoItIsNoChoice)
{
    const lumivane_test::PrivateTemp temp;
    const std::string& root = temp.root;
    const std::string& tmp = temp.tmp;
    const std::string& own = temp.own;
    {
        dirname_t made;
        stringbuffer_t why;
        dirname_initialise(made);
        stringbuffer_initialise(why);
        ASSERT_TRUE(dir_get_private(made, why)) << Str(why);
        dirname_release(made);
        stringbuffer_release(why);
    }
    fs::create_directories(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", own + "/Lumivane 3");
    fs::create_directories(own + "/real");
    fs::create_directory_symlink(own + "/real", root + "/to-private");
    fs::create_directory_symlink(own, root + "/to-own");
    // A link to a folder in the private folder that is not made yet.
    fs::create_directory_symlink(own + "/not-made", root + "/to-not-made");

    struct Kept
    {
        std::string given;
        std::string normal; // the normal form a folder record keeps
    };
    const Kept kept[] = {
        {own + "/Lumivane 3", own + "/Lumivane 3"},
        {own + "/Lumivane 3/sub", own + "/Lumivane 3/sub"},
        {own + "/real/../Lumivane 3", own + "/Lumivane 3"},
        {own + "/./data", own + "/data"},
        // Outside it, a link is resolved as ever.
        {root + "/to-private/x", own + "/real/x"},
    };
    for (const Kept& k : kept)
    {
        SCOPED_TRACE(k.given);
        dirname_t folder;
        filename_t file;
        dirname_initialise(folder);
        filename_initialise(file);
        ASSERT_TRUE(dirname_set(folder, S(k.given)));
        EXPECT_EQ(Str(folder.path), k.normal);
        ASSERT_TRUE(filename_set_entry(file, S(k.given + "/lumivane3_options.json")));
        EXPECT_EQ(Str(file.path), k.normal + "/lumivane3_options.json");
        EXPECT_EQ(Str(file.dir.path), k.normal);
        dirname_release(folder);
        filename_release(file);
    }

    struct Leads
    {
        std::string path;
        bool leads;
    };
    const Leads leads[] = {
        {own, true},
        {own + "/Lumivane 3", true}, // by its text, wherever its link goes
        {root + "/to-private", true},
        {root + "/to-private/not/there/yet", true},
        {root + "/to-own/Lumivane 3", true},
        {root + "/to-not-made", true},
        {root + "/to-not-made/deeper", true},
        {root + "/elsewhere", false},
        {root + "/missing/deeper", false},
        {tmp, false},
        {own + "/..", false},
        {tmp + "/lumivane-" + std::to_string(geteuid()) + "0", false},
        {"relative/path", false},
        {"", false},
    };
    for (const Leads& l : leads)
    {
        SCOPED_TRACE(l.path);
        EXPECT_EQ(dir_leads_into_private(S(l.path)), l.leads);
    }
    EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
    // Kept from where it enters: the folder not made yet is made there by
    // the private folder's rule, not reached through the link.
    std::string form;
    EXPECT_TRUE(dir_leads_into_private(S(root + "/to-not-made/deeper"), &form));
    EXPECT_EQ(form, own + "/not-made/deeper");
    EXPECT_FALSE(fs::exists(own + "/not-made")) << "nothing made by a look";
}

// The steps a photo that its fallback folder refused goes on to, as an
// ordinary user finds them: every step's fallback of the pictures chain,
// the data folder's "Backup", the private folder's last, none in or above
// the download folder, and none from the private folder's data folder
// (which lasts no longer than the private folder itself).
TEST(UserFolders, TheFallbackStepsAreTheChainsWithoutTheDownloadFoldersOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming a user of the test's own user database needs root";
    using Steps = std::function<std::string(const Sandbox&)>;
    struct StepsCase
    {
        const char* why;
        uid_t uid;
        Env env;
        std::function<std::string(const Sandbox&)> download;
        Steps steps;
        std::function<void(const Sandbox&)> prepare = nullptr;
    };
    const std::string photos = std::string(USERFOLDER_PHOTOS);
    const StepsCase cases[] = {
        {"a download folder on a disk of its own", USER, {},
         [](const Sandbox& s) { return s.Path("disk/photos"); },
         [&](const Sandbox& s) {
             return s.Path("home/Pictures/" + photos + "/Backup\n") + s.Path("home/.local/share/" + photos + "/Backup\n") +
                    s.Private() + "/Backup\n";
         }},
        {"the default download folder, whose own Backup is left out", USER, {},
         [&](const Sandbox& s) { return s.Path("home/Pictures/" + photos); },
         [&](const Sandbox& s) { return s.Path("home/.local/share/" + photos + "/Backup\n") + s.Private() + "/Backup\n"; }},
        {"a pictures folder of this run's before the home's", USER, {{"XDG_PICTURES_DIR", "xdgpics"}},
         [&](const Sandbox& s) { return s.Path("xdgpics/" + photos); },
         [&](const Sandbox& s) {
             return s.Path("home/Pictures/" + photos + "/Backup\n") + s.Path("home/.local/share/" + photos + "/Backup\n") +
                    s.Private() + "/Backup\n";
         }},
        {"a download folder above the data folder", USER, {},
         [](const Sandbox& s) { return s.Path("home"); },
         [&](const Sandbox& s) { return s.Private() + "/Backup\n"; }},
        {"no home: the private folder alone", STRANGER, {},
         [](const Sandbox& s) { return s.Path("disk/photos"); },
         [](const Sandbox& s) { return s.Private() + "/Backup\n"; }},
        // Tried there, it is refused with why, so that the line of a photo
        // no step took names it too.
        {"the private folder's name held by another user: its Backup still the last step", USER, {},
         [](const Sandbox& s) { return s.Path("disk/photos"); },
         [&](const Sandbox& s) {
             return s.Path("home/Pictures/" + photos + "/Backup\n") + s.Path("home/.local/share/" + photos + "/Backup\n") +
                    s.Private() + "/Backup\n";
         },
         [](const Sandbox& s) {
             fs::create_directories(s.Private());
             chmod(s.Private().c_str(), 0700);
             if (chown(s.Private().c_str(), STRANGER, STRANGER) != 0)
                 ADD_FAILURE() << "chown";
         }},
    };
    for (const StepsCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        Sandbox s(c.uid);
        lumivane_test::ChildUser user;
        user.drop = true;
        user.uid = c.uid;
        user.gid = c.uid;
        user.binds = {{s.Path("passwd"), "/etc/passwd"}};
        const std::string download = c.download(s);
        if (c.prepare)
            c.prepare(s);
        const std::string found = lumivane_test::RunAsUser(user, [&] {
            for (const char* name : {"HOME", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
                unsetenv(name);
            setenv("TMPDIR", s.Path("tmp").c_str(), 1);
            if (c.uid == USER)
                setenv("HOME", s.Path("home").c_str(), 1);
            for (const auto& variable : c.env)
                setenv(variable.first.c_str(), s.Path(variable.second).c_str(), 1);
            std::vector<std::string> steps;
            userfolders_fallback_steps(string_make(download.c_str(), download.size()), steps);
            std::string text;
            for (const std::string& step : steps)
                text += step + "\n";
            return text;
        });
        EXPECT_EQ(found, c.steps(s));
    }
}
