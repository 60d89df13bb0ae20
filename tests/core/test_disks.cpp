// The disks' memory on disks of the test's own (a tmpfs each, in a mount
// namespace of the test process): a folder's disk known from the table of
// mounts read when it is chosen or found, before anything is written there;
// refused once that disk is unmounted, lazily unmounted or its mount point
// removed, and taken again once a file system is mounted there (the same or
// another); a link followed to where it leads now; a choice judged afresh;
// a disk mounted below a folder after the table was read known from the
// first folder judged on it; the program's data files neither read nor
// written on a disk that has gone, and a default folder on one passed over;
// the memory's bound. Mounting needs root: without it the tests skip.
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_disks.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_userfolders.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_small_fs.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using lumivane_test::S;
using lumivane_test::Str;
namespace fs = std::filesystem;

namespace
{
const unsigned long DISK_BYTES = 1 << 20;

// Folders of the test's own, and disks mounted on them.
struct Disks : ::testing::Test
{
    lumivane_test::TempDir dir;
    std::string root;
    std::map<std::string, std::unique_ptr<lumivane_test::SmallFileSystem>> disks;
    // Disks another was mounted over: unmounted with the rest at the end.
    std::vector<std::unique_ptr<lumivane_test::SmallFileSystem>> covered;

    void SetUp() override { root = fs::canonical(dir.Path()).string(); }

    // A disk mounted on the folder (made when missing); false without the
    // right to mount.
    bool Mount(const std::string& folder)
    {
        fs::create_directories(folder);
        if (disks.count(folder) && disks[folder]->Mounted())
            covered.push_back(std::move(disks[folder]));
        disks[folder] = std::make_unique<lumivane_test::SmallFileSystem>(folder, DISK_BYTES);
        return disks[folder]->Mounted();
    }
    bool Unmount(const std::string& folder, bool lazily = false) { return disks[folder]->Unmount(lazily); }

    // The judge's verdict: "" when the folder passes, else its cause.
    static std::string Judged(const std::string& folder)
    {
        std::string why;
        return disks_judge(S(folder), why) ? std::string() : why;
    }
    static std::string Gone(const std::string& mount)
    {
        return "its disk is not mounted: the file system that was mounted at " + mount + " is not there now";
    }
};
} // namespace

// A folder chosen with its disk mounted, whose disk then goes before
// anything is written there, in each way a disk goes: refused with the
// mount point named, and taken again when a file system is mounted there,
// the same disk or another one; a folder replaced on its disk passes.
TEST_F(Disks, AChosenFoldersDiskIsKnownBeforeItsFirstPhoto)
{
    struct Case
    {
        const char* name;
        std::function<bool(Disks&, const std::string& disk)> act;
        bool passes;
    };
    const Case cases[] = {
        {"Unmounted", [](Disks& t, const std::string& disk) { return t.Unmount(disk); }, false},
        {"LazilyUnmounted", [](Disks& t, const std::string& disk) { return t.Unmount(disk, true); }, false},
        {"UnmountedAndItsMountPointRemoved",
         [](Disks& t, const std::string& disk) { return t.Unmount(disk) && fs::remove(disk); }, false},
        {"UnmountedAndMountedAgain",
         [](Disks& t, const std::string& disk) { return t.Unmount(disk) && t.Mount(disk); }, true},
        {"AnotherDiskMountedOverIt", [](Disks& t, const std::string& disk) { return t.Mount(disk); }, true},
        {"TheFolderReplacedOnItsDisk",
         [](Disks&, const std::string& disk) {
             fs::rename(disk + "/photos", disk + "/photos.old");
             return fs::create_directory(disk + "/photos");
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string disk = root + "/" + c.name;
        if (!Mount(disk))
            GTEST_SKIP() << "no right to mount a disk";
        const std::string photos = disk + "/photos";
        fs::create_directories(photos);
        disks_choose(S(photos));
        ASSERT_TRUE(c.act(*this, disk));
        EXPECT_EQ(Judged(photos), c.passes ? "" : Gone(disk));
        EXPECT_EQ(Judged(photos + "/2024/Cam1"), c.passes ? "" : Gone(disk)) << "sub folders too";
    }
}

// The table read at the start knows every disk mounted then, not only the
// folders chosen: a fallback or a data folder on a spare disk is known
// before anything goes there. A folder on the system's own disk is never
// refused, and a disk mounted after the table was read is known from the
// first folder judged on it (a disk per camera mounted in a sub folder).
TEST_F(Disks, EveryDiskMountedWhenTheTableIsReadIsKnown)
{
    const std::string spare = root + "/spare";
    const std::string photos = root + "/photos";
    if (!Mount(spare))
        GTEST_SKIP() << "no right to mount a disk";
    fs::create_directories(photos);
    disks_learn();
    ASSERT_TRUE(Unmount(spare));
    EXPECT_EQ(Judged(spare + "/Lumivane 3/Backup"), Gone(spare));
    EXPECT_EQ(Judged(photos), "");

    // Mounted below the folder after the table was read.
    const std::string camera = photos + "/Cam1";
    ASSERT_TRUE(Mount(camera));
    EXPECT_EQ(Judged(camera), "") << "learned by this look";
    ASSERT_TRUE(Unmount(camera));
    EXPECT_EQ(Judged(camera), Gone(camera));
    EXPECT_EQ(Judged(photos + "/Cam2"), "") << "the other cameras' folders are on the folder's disk";
}

// A folder reached through a link (a "current session" link moved from
// disk to disk during a shoot) is judged where the link leads now: never
// refused for the disk it led to before, refused while it leads to a disk
// that has gone, in every order of two disks and the system's disk.
TEST_F(Disks, ALinkMovedIsJudgedWhereItLeadsNow)
{
    const std::string a = root + "/a";
    const std::string b = root + "/b";
    const std::string system = root + "/system";
    const std::string link = root + "/current";
    if (!Mount(a) || !Mount(b))
        GTEST_SKIP() << "no right to mount a disk";
    fs::create_directories(system + "/session");
    for (const std::string& disk : {a, b})
        fs::create_directories(disk + "/session");
    fs::create_directory_symlink(a + "/session", link);
    disks_choose(S(link));
    auto point = [&](const std::string& target) {
        fs::remove(link);
        fs::create_directory_symlink(target + "/session", link);
    };
    // a, b, system, a, system, b, a: each of the six moves between them.
    for (const std::string& target : {b, system, a, system, b, a})
    {
        SCOPED_TRACE("to " + target);
        point(target);
        EXPECT_EQ(Judged(link), "");
    }
    // b goes while the link leads to a: a takes photos; led back to b,
    // the folder is refused; b mounted again, it passes.
    ASSERT_TRUE(Unmount(b));
    EXPECT_EQ(Judged(link), "");
    point(b);
    EXPECT_EQ(Judged(link), Gone(b));
    point(system);
    EXPECT_EQ(Judged(link), "");
    point(b);
    ASSERT_TRUE(Mount(b));
    fs::create_directories(b + "/session");
    EXPECT_EQ(Judged(link), "");
}

// A folder chosen is judged by the disks as they are then: a disk on its
// way that had gone before the choice is its disk no more (the folder is
// taken as it stands), while a disk that went under another folder stays
// gone for that folder.
TEST_F(Disks, AChoiceIsJudgedAfresh)
{
    const std::string a = root + "/a";
    const std::string b = root + "/b";
    if (!Mount(a) || !Mount(b))
        GTEST_SKIP() << "no right to mount a disk";
    disks_learn();
    ASSERT_TRUE(Unmount(a));
    ASSERT_TRUE(Unmount(b));
    EXPECT_EQ(Judged(a + "/photos"), Gone(a));
    disks_choose(S(a + "/photos"));
    EXPECT_EQ(Judged(a + "/photos"), "");
    EXPECT_EQ(Judged(b + "/photos"), Gone(b));
}

// The program's data files on a disk that has gone (the data folder on a
// spare disk): neither read nor written, one line each, and nothing under
// the bare mount point; read and written again once it is back.
TEST_F(Disks, DataFilesOnADiskThatWentAreNeitherReadNorWritten)
{
    const std::string spare = root + "/spare";
    if (!Mount(spare))
        GTEST_SKIP() << "no right to mount a disk";
    const std::string data = spare + "/Lumivane 3";
    fs::create_directories(data);
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set_entry(file, S(data + "/lumivane3_options.json")));
    const char* const text = "{\"photoPath\": \"/media/shoot\"}";
    const memory_t block = {text, std::strlen(text)};
    ASSERT_TRUE(datafile_save(file, block, "Options file"));
    disks_learn();
    ASSERT_TRUE(Unmount(spare));

    lumivane_test::LogCapture log;
    filecontents_t contents;
    filecontents_initialise(contents);
    EXPECT_FALSE(datafile_save(file, block, "Options file"));
    EXPECT_EQ(datafile_load(contents, file, "Options file"), DATAFILE_REFUSED);
    EXPECT_EQ(log.Count("Error] Options file not read or written, " + Gone(spare) + ": " + data +
                        "/lumivane3_options.json"),
              2u);
    EXPECT_TRUE(fs::is_empty(spare)) << "nothing under the bare mount point";

    ASSERT_TRUE(Mount(spare));
    EXPECT_TRUE(datafile_save(file, block, "Options file"));
    EXPECT_EQ(datafile_load(contents, file, "Options file"), DATAFILE_LOADED);
    filecontents_release(contents);
    filename_release(file);
}

// The memory keeps at most DISKS_MEMORY_BYTES of mount points: past it,
// the one seen mounted longest ago is forgotten first. Twenty disks at
// paths of some 3,900 bytes pass the bound: the first ones read from the
// table are forgotten, the last remembered.
TEST_F(Disks, TheMemoryIsBoundedAndForgetsTheLongestUnseenFirst)
{
    std::vector<std::string> places;
    std::string deep = root;
    while (deep.size() < 3700)
        deep += "/" + std::string(200, 'd');
    for (int i = 0; i < 20; ++i)
    {
        places.push_back(deep + "/disk" + std::to_string(100 + i));
        if (!Mount(places.back()))
            GTEST_SKIP() << "no right to mount a disk";
    }
    ASSERT_GT(places.size() * places[0].size() - DISKS_MEMORY_BYTES, 2 * places[0].size())
        << "more than two past the bound";
    disks_learn();
    ASSERT_TRUE(Unmount(places[1]));
    ASSERT_TRUE(Unmount(places.back()));
    EXPECT_EQ(Judged(places.back()), Gone(places.back())) << "the last seen is remembered";
    EXPECT_EQ(Judged(places[1]), "") << "forgotten: seen mounted longest ago";
}

// A default folder whose disk has gone since the table was read (the
// pictures folder of this run, XDG_PICTURES_DIR, on a disk of its own) is
// passed over for the next step of its chain, with why, as one that cannot
// be written: never the bare mount point.
TEST_F(Disks, ADefaultFolderOnADiskThatWentIsPassedOver)
{
    const std::string pictures = root + "/pictures";
    if (!Mount(pictures))
        GTEST_SKIP() << "no right to mount a disk";
    const std::string home = root + "/home";
    fs::create_directories(home);
    fs::create_directories(root + "/tmp");
    fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
    lumivane_test::EnvironmentSetting set_home("HOME", home.c_str());
    lumivane_test::EnvironmentSetting set_pictures("XDG_PICTURES_DIR", pictures.c_str());
    lumivane_test::EnvironmentSetting set_data("XDG_DATA_HOME", (root + "/data").c_str());
    lumivane_test::EnvironmentSetting set_config("XDG_CONFIG_HOME", (root + "/config").c_str());
    lumivane_test::EnvironmentSetting set_temp("TMPDIR", (root + "/tmp").c_str());
    userfolders_t folders;
    userfolders_initialise(folders);
    userfolders_find(folders);
    EXPECT_EQ(Str(folders.download.path), pictures + "/Lumivane 3");
    ASSERT_TRUE(Unmount(pictures));
    userfolders_find(folders);
    EXPECT_EQ(Str(folders.download.path), home + "/Pictures/Lumivane 3");
    EXPECT_NE(Str(folders.download_why).find("\"" + pictures + "/Lumivane 3\" cannot be used (" + Gone(pictures) + ")"),
              std::string::npos)
        << Str(folders.download_why);
    EXPECT_TRUE(fs::is_empty(pictures)) << "nothing under the bare mount point";
    userfolders_release(folders);
}
