// Photo disks on the photo flow (a camera processor without its thread, as
// root and as an ordinary user, disks of the test's own mounted in the test
// process's namespace): a disk that goes before the first photo of a run,
// or before the first photo after a new choice, for the download folder,
// the fallback folder, a step of the fallback chain and a sub folder the
// name expression makes; a download folder given as a link moved between
// two disks and the system's disk; and a burst of several cameras while the
// fallback chain fails step by step. Every photo is whole in the folder
// chosen or the next one that takes it, none under a bare mount point, and
// the log says each change once.
#include "camera_fallback_steps.h"
#include "camera_photoflow_fixture.h"
#include "support/support_small_fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace orvo;
using camera_test::LINES_LEGEND;
using camera_test::LinesStatus;
using camera_test::OpenFolder;
using camera_test::PhotoFlow;
using camera_test::RunShoot;
using camera_test::StepAsker;
using camera_test::Text;
namespace fs = std::filesystem;

namespace
{
const uid_t NOBODY = 65534;
const unsigned long DISK_BYTES = 4 << 20;

// The status bits of a shoot, beside LINES_LEGEND's.
const int WRONG_PLACE = 64; // a photo not saved, not whole, or not where it belongs
const int STEP_FAILED = 100;

// A disk of the test's own on a folder owned by root or by the user who
// shoots (whose bare mount point that user could write once it is gone).
struct TestDisk
{
    std::string at;
    uid_t owner;
    std::unique_ptr<lumivane_test::SmallFileSystem> mounted;

    bool Mount()
    {
        fs::create_directories(at);
        if (chown(at.c_str(), owner, owner) != 0)
            return false;
        mounted = std::make_unique<lumivane_test::SmallFileSystem>(at, DISK_BYTES);
        return mounted->Mounted();
    }
    // Gone as umount(8) leaves it, or lazily; true when it is.
    bool Unmount(bool lazily = false) { return mounted && mounted->Unmount(lazily); }
    // Nothing was written under the bare mount point.
    bool BareIsEmpty() const { return fs::is_empty(at); }
};

// A photo named, saved and reported by the processor as the camera's
// driver does; the folder it went to must be expected's, its file whole
// (an empty expected: no folder took it).
bool ShootOne(PhotoFlow& t, TestDevice* camera, const std::string& card_name, const std::string& expected)
{
    filename_t file;
    filename_initialise(file);
    filename_set(file, string_make((t.dir.File("card") + "/" + card_name).c_str()));
    TestPhoto* photo = new TestPhoto(camera, nullptr, file);
    filename_release(file);
    t.processor->AddPhoto(camera, photo);
    const bool ok = photo->Save(memory_t{t.jpeg.data(), t.jpeg.size()});
    t.processor->DownloadAttempt(photo, ok);
    const std::string path = Text(photo->path);
    std::error_code error;
    if (expected.empty())
        return !ok && !photo->downloaded;
    return ok && path == expected + "/" + Text(photo->name) && fs::file_size(path, error) == t.jpeg.size();
}

// The lines of a photo saved in the fallback chain's later steps: each one
// names where it went.
size_t SavedIn(lumivane_test::LogCapture& log, const std::string& folder)
{
    return log.Count(" saved to the fallback folder " + folder + ": ");
}

// A folder replaced by a file, which refuses every photo.
bool MadeAFile(const std::string& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    std::ofstream(folder) << "not a folder";
    return fs::is_regular_file(folder);
}
} // namespace

// A disk that goes before anything was written on it, for each folder a
// photo may go to, as root and as an ordinary user who owns its mount
// point: the photos of the time between are whole in the next folder that
// takes them and none is under the bare mount point; the download folder's
// stop and its return are said once each.
TEST_F(PhotoFlow, ADiskThatGoesBeforeItsFirstPhotoTakesNone)
{
    enum class On
    {
        kDownloadFolder, // chosen with its disk mounted, before the run's first photo
        kNewChoice,      // chosen anew during the run, after photos went elsewhere
        kFallbackFolder, // the download folder refuses the photos
        kChainStep,      // the download and fallback folders refuse them
        kSubFolder,      // one group's sub folder of the name expression
    };
    struct Case
    {
        const char* name;
        On on;
        bool as_user;
    };
    const Case cases[] = {
        {"DownloadFolder", On::kDownloadFolder, false},    {"DownloadFolderAsAUser", On::kDownloadFolder, true},
        {"NewChoice", On::kNewChoice, false},              {"NewChoiceAsAUser", On::kNewChoice, true},
        {"FallbackFolder", On::kFallbackFolder, false},    {"FallbackFolderAsAUser", On::kFallbackFolder, true},
        {"ChainStep", On::kChainStep, false},              {"ChainStepAsAUser", On::kChainStep, true},
        {"SubFolder", On::kSubFolder, false},              {"SubFolderAsAUser", On::kSubFolder, true},
    };
    cameraoptions_t& options = processor->GetOptions();
    fs::permissions(dir.Path(), fs::perms::all);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string base = dir.File(c.name);
        TestDisk disk{base + "-disk", c.as_user ? NOBODY : 0, nullptr};
        const std::string photos = OpenFolder(base + "-photos");
        const std::string backup = OpenFolder(base + "-backup");
        const std::string step = OpenFolder(base + "-step");
        const std::string first = OpenFolder(base + "-first");
        // Where the disk is, where the photos of the time between go, and
        // where they go once it is back (the folder a name's sub folders
        // are made in).
        std::string download = photos;
        std::string fallback = backup;
        std::vector<std::string> chain = {step};
        std::string on_disk;
        std::string between;
        std::string back;
        switch (c.on)
        {
        case On::kDownloadFolder:
        case On::kNewChoice:
            download = back = on_disk = disk.at + "/photos";
            between = backup;
            break;
        case On::kFallbackFolder:
            fallback = back = on_disk = disk.at + "/Backup";
            between = step;
            break;
        case On::kChainStep:
            back = on_disk = disk.at + "/Lumivane 3/Backup";
            chain = {on_disk, step};
            between = step;
            break;
        case On::kSubFolder:
            disk.at = on_disk = photos + "/GroupX";
            between = backup;
            back = photos;
            break;
        }
        if (!disk.Mount())
            GTEST_SKIP() << "no right to mount a disk";
        camera_test::FallbackSteps steps(chain);
        stringbuffer_set(options.filename_expression, c.on == On::kSubFolder ? "[A]/LVP_[S]" : "LVP_[S]");
        options.generate_names = true;
        stringbuffer_set(options.text_a, "GroupX");
        if (c.on == On::kNewChoice)
            ASSERT_TRUE(processor->SetDownloadFolder(string_make(first.c_str())));
        else
            ASSERT_TRUE(processor->SetDownloadFolder(string_make(download.c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(fallback.c_str())));
        bool bare_empty = true;
        const StepAsker ask = [&](int asked) {
            if (asked == 1)
                return disk.Unmount();
            bare_empty = disk.BareIsEmpty();
            return disk.Mount();
        };
        log.Clear();
        const int status = RunShoot(c.as_user, ask, [&](const StepAsker& step_asked) {
            int photo = 0;
            auto shoot = [&](const std::string& expected) {
                return ShootOne(*this, device, "IMG_" + std::to_string(1000 + photo++) + ".JPG", expected);
            };
            if (c.on == On::kNewChoice)
            {
                // Photos elsewhere first, then the folder on the disk chosen.
                if (!shoot(first) || !processor->SetDownloadFolder(string_make(download.c_str())))
                    return WRONG_PLACE;
            }
            // The download and fallback folders refuse what the disk is
            // behind: files in their places.
            if (c.on == On::kFallbackFolder || c.on == On::kChainStep)
            {
                if (!MadeAFile(photos) || (c.on == On::kChainStep && !MadeAFile(backup)))
                    return STEP_FAILED;
            }
            if (!step_asked(1))
                return STEP_FAILED;
            for (int i = 0; i < 3; ++i)
                if (!shoot(between))
                    return WRONG_PLACE;
            if (c.on == On::kSubFolder)
            {
                // Another group's photos stay in the download folder.
                stringbuffer_set(options.text_a, "GroupY");
                if (!shoot(photos))
                    return WRONG_PLACE;
                stringbuffer_set(options.text_a, "GroupX");
            }
            if (!step_asked(2))
                return STEP_FAILED;
            for (int i = 0; i < 2; ++i)
                if (!shoot(back))
                    return WRONG_PLACE;
            const std::string cause = "its disk is not mounted: the file system that was mounted at " + disk.at +
                                      " is not there now";
            if (c.on == On::kDownloadFolder || c.on == On::kNewChoice)
                return LinesStatus(camera_test::CountFolderLines(log, download, backup, cause), 1, 3);
            if (c.on == On::kSubFolder)
            {
                // Stopped at the group's sub folder, and back only when a
                // photo is saved there again, not with the other group's.
                camera_test::FolderLines n = camera_test::CountFolderLines(log, on_disk, between + "/GroupX", cause);
                n.again = log.Count("Download folder takes photos again: " + photos);
                return LinesStatus(n, 1, 3);
            }
            // The download folder stopped once and never came back; each
            // photo saved elsewhere says where.
            const camera_test::FolderLines n =
                camera_test::CountFolderLines(log, photos, between, "it is a file, not a folder");
            return (n.stopped == 1 ? 0 : 1) | (n.elsewhere == 3 && SavedIn(log, on_disk) == 2 ? 0 : 2) |
                   (n.again == 0 ? 0 : 4) | (n.errors == 1 ? 0 : 8) | (n.warnings == 5 ? 0 : 16);
        });
        EXPECT_EQ(status, 0) << LINES_LEGEND;
        EXPECT_TRUE(bare_empty) << "nothing written under the bare mount point";
    }
}

// A download folder given as a link (a "current session" link the studio
// moves during a shoot), as root and as an ordinary user: each photo goes
// where the link leads when it is taken, in every order of two disks and
// the system's disk, without a refusal; led to a disk that has gone, the
// photo goes to the fallback folder and the log says so once, and once
// more when the folder takes photos again.
TEST_F(PhotoFlow, AFolderGivenAsALinkIsFollowedWhereverItIsMoved)
{
    fs::permissions(dir.Path(), fs::perms::all);
    for (const bool as_user : {false, true})
    {
        SCOPED_TRACE(as_user ? "as a user" : "as root");
        const std::string base = dir.File(as_user ? "user" : "root");
        TestDisk a{base + "-a", as_user ? NOBODY : 0, nullptr};
        TestDisk b{base + "-b", as_user ? NOBODY : 0, nullptr};
        if (!a.Mount() || !b.Mount())
            GTEST_SKIP() << "no right to mount a disk";
        const std::string system = base + "-system";
        const std::string backup = OpenFolder(base + "-backup");
        const std::string link = base + "-current";
        for (const std::string& at : {a.at, b.at, system})
            OpenFolder(at + "/session");
        fs::create_directory_symlink(a.at + "/session", link);
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(link.c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
        const string_t kept = processor->GetDownloadPath();
        EXPECT_EQ(std::string(kept.str, kept.length), link) << "kept as given, the link in it";
        // The root steps the shoot asks for, by number.
        auto point = [&](const std::string& to) {
            std::error_code error;
            fs::remove(link, error);
            fs::create_directory_symlink(to + "/session", link, error);
            return !error;
        };
        const std::vector<std::function<bool()>> steps = {
            [&] { return point(a.at); },      [&] { return point(b.at); },
            [&] { return point(system); },    [&] { return b.Unmount(); },
            [&] { return b.BareIsEmpty() && b.Mount() && !OpenFolder(b.at + "/session").empty(); },
        };
        enum
        {
            kToA,
            kToB,
            kToSystem,
            kUnmountB,
            kMountB,
        };
        const StepAsker ask = [&](int asked) { return asked >= 0 && asked < 5 && steps[static_cast<size_t>(asked)](); };
        log.Clear();
        const int status = RunShoot(as_user, ask, [&](const StepAsker& step) {
            int photo = 0;
            auto shoot_in = [&](int move, const std::string& expected) {
                return step(move) &&
                       ShootOne(*this, device, "IMG_" + std::to_string(2000 + photo++) + ".JPG", expected);
            };
            // a, b, system, a, system, b, a: each of the six moves.
            const std::pair<int, std::string> moves[] = {{kToA, a.at}, {kToB, b.at},     {kToSystem, system},
                                                         {kToA, a.at}, {kToSystem, system}, {kToB, b.at},
                                                         {kToA, a.at}};
            for (const auto& move : moves)
                if (!shoot_in(move.first, move.second + "/session"))
                    return WRONG_PLACE;
            if (log.Count(" Error] ") + log.Count(" Warning] ") != 0)
                return 8;
            // b goes while the link leads to a, then the link is moved to it.
            if (!shoot_in(kUnmountB, a.at + "/session") || !shoot_in(kToB, backup) ||
                !shoot_in(kToSystem, system + "/session") || !step(kMountB) || !shoot_in(kToB, b.at + "/session"))
                return WRONG_PLACE;
            const std::string cause =
                "its disk is not mounted: the file system that was mounted at " + b.at + " is not there now";
            return LinesStatus(camera_test::CountFolderLines(log, link, backup, cause), 1, 1);
        });
        EXPECT_EQ(status, 0) << LINES_LEGEND;
        EXPECT_TRUE(fs::is_empty(b.at) || b.mounted->Mounted()) << "nothing under the bare mount point";
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(dir.File("photos").c_str())));
    }
}

// A burst of four cameras at each step of the fallback chain failing in
// turn (the download folder's disk, the fallback folder's, then each
// step's, unmounted one after the other), as root and as an ordinary user
// who owns every mount point: each burst is whole in the first folder that
// still has its disk, none under a bare mount point; the download folder's
// stop and return are one line each, each photo saved elsewhere one line,
// and each photo no folder took one Error line.
TEST_F(PhotoFlow, ABurstWhileTheFallbackChainFailsStepByStep)
{
    std::vector<TestDevice*> cameras = {device};
    for (int i = 0; i < 3; ++i)
    {
        cameras.push_back(new TestDevice(static_cast<TestDriver*>(device->GetDriver())));
        processor->AddDevice(cameras.back());
    }
    fs::permissions(dir.Path(), fs::perms::all);
    for (const bool as_user : {false, true})
    {
        SCOPED_TRACE(as_user ? "as a user" : "as root");
        const std::string base = dir.File(as_user ? "user" : "root");
        std::vector<TestDisk> disks;
        for (const char* name : {"-photos", "-backup", "-first", "-second"})
            disks.push_back(TestDisk{base + name, as_user ? NOBODY : 0, nullptr});
        for (TestDisk& disk : disks)
            if (!disk.Mount())
                GTEST_SKIP() << "no right to mount a disk";
        const std::string photos = disks[0].at + "/photos";
        const std::string backup = disks[1].at + "/Backup";
        const std::vector<std::string> chain = {disks[2].at + "/Backup", disks[3].at + "/Backup"};
        camera_test::FallbackSteps steps(chain);
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
        // Step n unmounts disk n - 1; step 5 mounts the download folder's again.
        const StepAsker ask = [&](int asked) {
            if (asked >= 1 && asked <= 4)
                return disks[static_cast<size_t>(asked - 1)].Unmount(asked % 2 == 0);
            return asked == 5 && disks[0].BareIsEmpty() && disks[0].Mount();
        };
        log.Clear();
        const int status = RunShoot(as_user, ask, [&](const StepAsker& step) {
            int photo = 0;
            auto burst = [&](const std::string& expected) {
                for (TestDevice* camera : cameras)
                    if (!ShootOne(*this, camera, "IMG_" + std::to_string(3000 + photo++) + ".JPG", expected))
                        return false;
                return true;
            };
            const std::string in_turn[] = {backup, chain[0], chain[1], std::string()};
            if (!burst(photos))
                return WRONG_PLACE;
            for (int i = 0; i < 4; ++i)
                if (!step(i + 1) || !burst(in_turn[i]))
                    return WRONG_PLACE;
            if (!step(5) || !burst(photos))
                return WRONG_PLACE;
            const std::string cause = "its disk is not mounted: the file system that was mounted at " +
                                      disks[0].at + " is not there now";
            const camera_test::FolderLines n = camera_test::CountFolderLines(log, photos, backup, cause);
            const size_t elsewhere = log.Count(" saved to the fallback folder ");
            size_t nowhere = 0;
            for (const std::string& line : log.Lines())
                nowhere += line.find(" Error] Photo IMG_30") != std::string::npos &&
                           line.find(" not saved, no folder took it: it stays on its camera - " + photos) !=
                               std::string::npos &&
                           line.find("; " + chain[1] + " could not be written (its disk is not mounted") !=
                               std::string::npos;
            return (n.stopped == 1 ? 0 : 1) | (n.elsewhere == 4 && elsewhere == 12 ? 0 : 2) | (n.again == 1 ? 0 : 4) |
                   (n.errors == 1 + 4 && nowhere == 4 ? 0 : 8) | (n.warnings == 12 + 1 ? 0 : 16);
        });
        EXPECT_EQ(status, 0) << LINES_LEGEND;
        for (size_t i = 1; i < disks.size(); ++i)
            EXPECT_TRUE(disks[i].BareIsEmpty()) << disks[i].at << ": nothing under the bare mount point";
    }
}
