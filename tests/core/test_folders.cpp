// Special folders from the environment and the platform, fresh temporary
// names, and folder listings: what is listed, in which order, and what a
// path that is no folder gives.
#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvo;
using lumivane_test::S;
using lumivane_test::Str;
namespace fs = boost::filesystem;

namespace
{
void Touch(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
}

// The environment variables the cases change, put back afterwards.
const char* const VARIABLES[] = {"HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "TMPDIR"};

// The cases change the environment and the working folder; both are put back.
struct Folders : ::testing::Test
{
    lumivane_test::TempDir temp;
    std::string root;
    std::string old_cwd;
    std::vector<std::pair<bool, std::string>> old_env;
    dirname_t dir;
    filename_t file;

    void SetUp() override
    {
        for (const char* name : VARIABLES)
        {
            const char* value = std::getenv(name);
            old_env.emplace_back(value != nullptr, value ? value : "");
        }
        root = fs::canonical(temp.Path()).string();
        old_cwd = fs::current_path().string();
        fs::current_path(root);
        dirname_initialise(dir);
        filename_initialise(file);
    }
    void TearDown() override
    {
        dirname_release(dir);
        filename_release(file);
        fs::current_path(old_cwd);
        for (size_t i = 0; i < old_env.size(); ++i)
            old_env[i].first ? setenv(VARIABLES[i], old_env[i].second.c_str(), 1) : unsetenv(VARIABLES[i]);
    }
};
} // namespace

// A folder the user or a program gives: trimmed, "~" the home folder, a
// blank text no folder, and a relative path refused (it named a folder under
// the working folder: "~/Photos" became a folder named "~", "   " a folder
// named three blanks). The rest stays as written, never made canonical.
TEST_F(Folders, AFolderTheUserGivesIsAnAbsolutePathOrRefused)
{
    const std::string home = root + "/home";
    fs::create_directories(home);
    struct Case
    {
        const char* why;
        std::string text;
        const char* home;     // the home folder
        std::string taken;    // what out holds when taken
        const char* refusal;  // null: taken; else in why
    };
    const char* const RELATIVE = "it is not a full path";
    const Case cases[] = {
        {"an absolute path as written", "/srv/photos", home.c_str(), "/srv/photos", nullptr},
        {"kept as written, not made canonical", "/srv/a/../b//c/", home.c_str(), "/srv/a/../b//c/", nullptr},
        {"blanks around it trimmed", " \t/srv/photos \r\n", home.c_str(), "/srv/photos", nullptr},
        {"blanks inside kept", "/srv/my photos ", home.c_str(), "/srv/my photos", nullptr},
        {"blanks only are no folder", "   ", home.c_str(), "", nullptr},
        {"nothing is no folder", "", home.c_str(), "", nullptr},
        {"~ alone is the home folder", "~", home.c_str(), home, nullptr},
        {"~/ is the home folder", "~/", home.c_str(), home + "/", nullptr},
        {"a path in the home folder", " ~/Photos/Shoot 1", home.c_str(), home + "/Photos/Shoot 1", nullptr},
        {"~ in the middle is a name", "/srv/~/x", home.c_str(), "/srv/~/x", nullptr},
        {"a relative path", "Photos", home.c_str(), "", RELATIVE},
        {"a relative path behind blanks", "  ./Photos", home.c_str(), "", RELATIVE},
        {"~user is not taken for a home", "~root/Photos", home.c_str(), "", RELATIVE},
        {"a path of another system", "C:\\Photos", home.c_str(), "", RELATIVE},
        {"a zero byte", std::string("/srv/a\0b", 8), home.c_str(), "", "zero byte"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        setenv("HOME", c.home, 1);
        stringbuffer_t out;
        stringbuffer_t why;
        stringbuffer_initialise(out);
        stringbuffer_initialise(why);
        stringbuffer_set(out, "/before");
        const bool taken = dir_take_absolute(out, string_make(c.text.data(), c.text.size()), why);
        EXPECT_EQ(taken, c.refusal == nullptr);
        if (c.refusal)
        {
            EXPECT_EQ(Str(out), "/before") << "a refusal leaves the folder alone";
            EXPECT_NE(Str(why).find(c.refusal), std::string::npos) << Str(why);
        }
        else
            EXPECT_EQ(Str(out), c.taken);
        stringbuffer_release(why);
        stringbuffer_release(out);
    }
    EXPECT_FALSE(fs::exists(root + "/~")) << "nothing is made";
    // Root's home may be "/", which root can write: "~/Photos" is "/Photos".
    if (geteuid() == 0)
    {
        setenv("HOME", "/", 1);
        stringbuffer_t out;
        stringbuffer_t why;
        stringbuffer_initialise(out);
        stringbuffer_initialise(why);
        EXPECT_TRUE(dir_take_absolute(out, string_make("~/Photos"), why)) << Str(why);
        EXPECT_EQ(Str(out), "/Photos");
        stringbuffer_release(why);
        stringbuffer_release(out);
    }
}

// The folder texts that every road in is tested with, through the rule
// itself: a folder keeps the naming rule's ban on control characters (a line
// feed pasted into a folder field made a folder whose name held it), and
// the reason says what is wrong.
TEST_F(Folders, EveryFolderTextIsTakenOrRefusedWithItsReason)
{
    const std::string home = root + "/home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const lumivane_test::FolderText& c : lumivane_test::FolderTexts(root, home))
    {
        SCOPED_TRACE(c.why);
        stringbuffer_t out;
        stringbuffer_t why;
        stringbuffer_initialise(out);
        stringbuffer_initialise(why);
        stringbuffer_set(out, "/before");
        EXPECT_EQ(dir_take_absolute(out, S(c.text), why), c.refusal == nullptr);
        EXPECT_EQ(Str(out), c.refusal ? "/before" : c.taken);
        if (c.refusal)
            EXPECT_EQ(Str(why).rfind(c.refusal, 0), 0u) << Str(why);
        stringbuffer_release(why);
        stringbuffer_release(out);
    }
}

TEST_F(Folders, TemporaryCurrentAndFixedFolders)
{
    fs::create_directory(root + "/tmp");
    setenv("TMPDIR", (root + "/tmp/").c_str(), 1);
    ASSERT_TRUE(dir_get_temp(dir));
    EXPECT_EQ(Str(dir.path), root + "/tmp");

    // Fresh names: in the temporary folder, never created, never the same.
    const std::regex model(root + "/tmp/orvo-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
    ASSERT_TRUE(file_get_temp(file));
    std::string first = Str(file.path);
    EXPECT_TRUE(std::regex_match(first, model)) << first;
    EXPECT_FALSE(fs::exists(first));
    ASSERT_TRUE(file_get_temp(file));
    EXPECT_NE(Str(file.path), first);

    // A temporary folder that does not exist: no name at all.
    setenv("TMPDIR", (root + "/none").c_str(), 1);
    EXPECT_FALSE(dir_get_temp(dir));
    EXPECT_EQ(dir.path.length, 0u);
    EXPECT_FALSE(file_get_temp(file));
    EXPECT_EQ(file.path.length, 0u);

    fs::create_directory(root + "/work");
    dir_set_current(S(root + "/work"));
    ASSERT_TRUE(dir_get_current(dir));
    EXPECT_EQ(Str(dir.path), root + "/work");
    dir_set_current(S(root + "/none")); // ignored
    ASSERT_TRUE(dir_get_current(dir));
    EXPECT_EQ(Str(dir.path), root + "/work");

    ASSERT_TRUE(dir_get_apps(dir));
    EXPECT_EQ(Str(dir.path), fs::canonical("/usr/bin").string());
}

TEST_F(Folders, ExecutableAndResources)
{
    ASSERT_TRUE(file_get_exe(file));
    const std::string exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(Str(file.path), exe);
    EXPECT_EQ(Str(file.name), fs::path(exe).filename().string());
    ASSERT_TRUE(dir_get_exe(dir));
    const std::string exe_dir = fs::path(exe).parent_path().string();
    EXPECT_EQ(Str(dir.path), exe_dir);

    ASSERT_TRUE(dir_get_resource(dir));
    if (fs::is_directory(exe_dir + "/resources"))
        EXPECT_EQ(Str(dir.path), exe_dir + "/resources");
    else
        EXPECT_EQ(Str(dir.path), fs::path(exe_dir).parent_path().string() + "/share/lumivane");
}

// A build tree's resources come before an installed program's, which come
// before the system's folders (the fonts); a file and a folder count alike.
TEST_F(Folders, AResourceIsFoundInTheFirstFolderThatHoldsIt)
{
    const std::string bin = root + "/prefix/bin";
    const std::string beside = bin + "/resources";
    const std::string share = root + "/prefix/share/lumivane";
    const std::string system = root + "/fonts";
    const std::string other = root + "/other";
    for (const std::string& folder : {beside, share, system, other})
        fs::create_directories(folder);
    Touch(beside + "/beside.ttf");
    Touch(beside + "/both.ttf");
    Touch(share + "/both.ttf");
    Touch(share + "/installed.ttf");
    Touch(share + "/system.ttf");
    Touch(system + "/system.ttf");
    Touch(system + "/only-system.ttf");
    fs::create_directories(share + "/samples");
    const char* const extra[] = {system.c_str(), other.c_str(), nullptr};
    struct Case
    {
        const char* why;
        const char* name;
        const char* const* extra;
        std::string found; // empty: none, and looked_in names every folder
        std::string looked_in;
    };
    const std::string all = beside + ", " + share + ", " + system + ", " + other;
    const Case cases[] = {
        {"beside the program only", "beside.ttf", extra, beside + "/beside.ttf", ""},
        {"beside the program before the prefix", "both.ttf", extra, beside + "/both.ttf", ""},
        {"the prefix's share", "installed.ttf", extra, share + "/installed.ttf", ""},
        {"the prefix's share before the extra folders", "system.ttf", extra, share + "/system.ttf", ""},
        {"an extra folder", "only-system.ttf", extra, system + "/only-system.ttf", ""},
        {"a folder is found as a file is", "samples", nullptr, share + "/samples", ""},
        {"no extra folders: the resources' own two", "only-system.ttf", nullptr, "", beside + ", " + share},
        {"nowhere: every folder named in order", "missing.ttf", extra, "", all},
    };
    dirname_set(dir, S(bin));
    stringbuffer_t path, looked_in;
    stringbuffer_initialise(path);
    stringbuffer_initialise(looked_in);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        stringbuffer_set(path, "stale");
        stringbuffer_set(looked_in, "stale");
        EXPECT_EQ(dir_find_resource_from(dir, c.name, c.extra, path, &looked_in), !c.found.empty());
        EXPECT_EQ(Str(path), c.found);
        EXPECT_EQ(Str(looked_in), c.looked_in);
        // Without a list of what was looked in.
        EXPECT_EQ(dir_find_resource_from(dir, c.name, c.extra, path, nullptr), !c.found.empty());
        EXPECT_EQ(Str(path), c.found);
    }
    // A resource of the running program: this test program's folder, then
    // the prefix above it.
    const std::string exe_dir = fs::canonical("/proc/self/exe").parent_path().string();
    EXPECT_FALSE(dir_find_resource("missing.ttf", extra, path, &looked_in));
    EXPECT_EQ(Str(looked_in), exe_dir + "/resources, " + fs::path(exe_dir).parent_path().string() +
                                  "/share/lumivane, " + system + ", " + other);
    ASSERT_TRUE(dir_find_resource("only-system.ttf", extra, path, nullptr));
    EXPECT_EQ(Str(path), system + "/only-system.ttf");
    stringbuffer_release(path);
    stringbuffer_release(looked_in);
}

TEST_F(Folders, ListingTakesEverythingButFolders)
{
    const std::string d = root + "/list";
    fs::create_directories(d + "/sub");
    for (const char* name : {"b.jpg", "a.jpg", "B.JPG", "a.tcl", "lumivane_stub.tcl"})
        Touch(d + "/" + name);
    Touch(root + "/outside.txt");
    fs::create_symlink(root + "/outside.txt", d + "/link.txt"); // listed as the file it names
    fs::create_symlink(d + "/gone", d + "/broken");               // a broken link is listed as it is
    fs::create_directory_symlink(d + "/sub", d + "/subl");        // a link to a folder is a folder
    Touch(d + "/.jpg");                                           // no stem: no record

    dirname_set(dir, S(d));
    vector_t<filename_t> files;
    vector_initialise(files, 1, true);
    // The vector is not emptied first: a record already there stays in order.
    filename_t early;
    filename_initialise(early);
    ASSERT_TRUE(filename_set(early, S(d + "/c.png")));
    ASSERT_TRUE(vector_insert(files, early));

    ASSERT_TRUE(dir_find_files(files, dir));
    std::vector<std::string> listed;
    for (u64 i = 0; i < files.count; ++i)
        listed.push_back(Str(files.data[i].path));
    const std::vector<std::string> expected = {
        d + "/B.JPG", d + "/a.jpg", d + "/a.tcl", d + "/b.jpg", d + "/broken", d + "/c.png",
        d + "/lumivane_stub.tcl", root + "/outside.txt",
    };
    EXPECT_EQ(listed, expected);
    dir_release_files(files);
    EXPECT_EQ(files.count, 0u);
    EXPECT_EQ(files.data, nullptr);

    // An unsorted vector takes the entries as the folder gives them.
    vector_initialise(files, 0, false);
    ASSERT_TRUE(dir_find_files(files, dir));
    EXPECT_EQ(files.count, 7u);
    dir_release_files(files);
}

TEST_F(Folders, ListingOfWhatIsNoFolder)
{
    fs::create_directory(root + "/empty");
    Touch(root + "/file");
    struct Case
    {
        const char* why;
        std::string path;
    };
    const Case cases[] = {
        {"missing", root + "/missing"},
        {"a folder that is a file", root + "/file"},
        {"an empty folder lists nothing", root + "/empty"},
        {"no path", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        vector_t<filename_t> files;
        vector_initialise(files, 4, true);
        dirname_set(dir, S(c.path));
        EXPECT_FALSE(dir_find_files(files, dir));
        EXPECT_EQ(files.count, 0u);
        dir_release_files(files);
    }
}

TEST_F(Folders, ListedEntriesAreOneNameInsideTheFolder)
{
    // On this system a backslash is an ordinary byte of a name, but the
    // record's normal form reads it as a separator: such a name must not come
    // back as a path outside the listed folder.
    const std::string d = root + "/hostile/inner";
    fs::create_directories(d);
    Touch(d + "/x\\..\\..\\outside.jpg");
    Touch(d + "/..\\up.jpg");
    Touch(d + "/kept.jpg");

    dirname_set(dir, S(d));
    vector_t<filename_t> files;
    vector_initialise(files, 1, true);
    ASSERT_TRUE(dir_find_files(files, dir));
    for (u64 i = 0; i < files.count; ++i)
    {
        SCOPED_TRACE(Str(files.data[i].path));
        EXPECT_EQ(Str(files.data[i].dir.path), d);
        EXPECT_EQ(Str(files.data[i].path), d + "/" + Str(files.data[i].name));
    }
    ASSERT_EQ(files.count, 1u);
    EXPECT_EQ(Str(files.data[0].name), "kept.jpg");
    dir_release_files(files);
}
