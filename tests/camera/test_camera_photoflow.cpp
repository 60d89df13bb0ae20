// The photo flow on a camera processor without its thread: numbering and
// batches of new photos, the reset check, saving from memory (name clashes,
// the fallback folder, the hash, truncation), taking over a download task
// (also for a photo deleted while it was in flight), rename, delete and the
// download report.
#include "camera_photoflow_fixture.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_file.h"
#include "support/image/image_writers.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_small_fs.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using camera_test::LINES_LEGEND;
using camera_test::LinesStatus;
using camera_test::OpenFolder;
using camera_test::PhotoFlow;
using camera_test::RunShoot;
using camera_test::StepAsker;
using camera_test::Text;

namespace
{
void WriteFile(const std::string& path, const lumivane_test::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A finished download task as a driver hands it to its photo: the file it
// saved and the name that file has.
struct FinishedTask
{
    mtp_downloadtask_t task;
    FinishedTask(const std::string& saved, const char* name, u64 size, const char* hash = "")
    {
        std::memset(static_cast<void*>(&task), 0, sizeof(task));
        filename_initialise(task.target);
        stringbuffer_initialise(task.hash);
        stringbuffer_initialise(task.photo_name);
        filename_set(task.target, string_make(saved.c_str()));
        stringbuffer_set(task.hash, string_make(hash));
        stringbuffer_set(task.photo_name, string_make(name));
        task.object.size = size;
    }
    ~FinishedTask()
    {
        filename_release(task.target);
        stringbuffer_release(task.hash);
        stringbuffer_release(task.photo_name);
    }
};
} // namespace

TEST_F(PhotoFlow, SequenceAndBatchNumbersFollowPhotosPerShot)
{
    device->photos_per_shot = 2;
    struct Expected
    {
        bool video;
        i32 sequence;
        i32 batch;
        i32 processor_batch; // after the photo
    };
    const Expected table[] = {
        {false, 1, 1, 1}, {false, 2, 1, 2}, {true, 3, 2, 2}, {false, 4, 2, 2}, {false, 5, 2, 3},
    };
    for (const Expected& e : table)
    {
        SCOPED_TRACE(e.sequence);
        CameraPhoto* photo = Add("IMG_0001.JPG", e.video);
        EXPECT_EQ(photo->sequence, e.sequence);
        EXPECT_EQ(photo->batch, e.batch);
        EXPECT_EQ(processor->GetOptions().batch_number, e.processor_batch);
        EXPECT_EQ(photo->index, e.sequence - 1);
    }
    EXPECT_EQ(device->photos_taken, 4); // the video does not count
    EXPECT_EQ(processor->GetOptions().sequence_number, 6);
}

TEST_F(PhotoFlow, DriverNamesAreKeptUnlessNamesAreGeneratedAndAreValidatedEitherWay)
{
    ASSERT_TRUE(processor->SetValidation(string_make("LVP_[0-9]+\\.JPG")));
    CameraPhoto* kept = Add("DSC_0001.JPG");
    EXPECT_EQ(Text(kept->name), "DSC_0001.JPG");
    EXPECT_EQ(kept->sequence, 1);
    EXPECT_FALSE(kept->name_valid);
    EXPECT_TRUE(log.Contains("Photo filename failed validation against: LVP_[0-9]+\\.JPG"));

    processor->GetOptions().generate_names = true;
    CameraPhoto* generated = Add("DSC_0002.JPG");
    EXPECT_EQ(Text(generated->name), "LVP_2.JPG");
    EXPECT_TRUE(generated->name_valid);
}

TEST_F(PhotoFlow, BatchResetRepeatsWhileTheDownloadFolderIsMissingOrEmpty)
{
    processor->GetOptions().reset_batch = true;
    processor->GetOptions().generate_names = true;
    // Missing folder: every photo resets the batch to 1.
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Add("IMG.JPG")->batch, 1);
    }
    EXPECT_EQ(log.Count("Photo batch number reset from"), 3u);

    // Once the folder exists and holds a file, the count goes on.
    ASSERT_TRUE(dir_create(string_make(dir.File("photos").c_str())));
    WriteFile(dir.File("photos") + "/old.JPG", jpeg);
    EXPECT_EQ(Add("IMG.JPG")->batch, 2);
    EXPECT_EQ(Add("IMG.JPG")->batch, 3);
    EXPECT_EQ(log.Count("Photo batch number reset from"), 3u);
}

TEST_F(PhotoFlow, SavingFromMemoryAvoidsClashesAndHashesTheBlock)
{
    CameraPhoto* first = NewPhoto("LVP_1.JPG");
    CameraPhoto* second = NewPhoto("LVP_1.JPG");
    processor->AddPhoto(device, first);
    processor->AddPhoto(device, second);
    ASSERT_TRUE(first->Save(Block(jpeg.size())));
    ASSERT_TRUE(second->Save(Block(jpeg.size())));
    struct Expected
    {
        CameraPhoto* photo;
        const char* name;
    };
    const Expected table[] = {{first, "LVP_1.JPG"}, {second, "LVP_1_1.JPG"}};
    for (const Expected& e : table)
    {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(e.photo->downloaded);
        EXPECT_TRUE(e.photo->name_valid);
        EXPECT_EQ(Text(e.photo->name), e.name);
        EXPECT_EQ(Text(e.photo->path), dir.File("photos") + "/" + e.name);
        EXPECT_EQ(file_num_bytes(e.photo->path), jpeg.size());
        EXPECT_EQ(e.photo->size, static_cast<i64>(jpeg.size()));
        EXPECT_EQ(Text(e.photo->hash).size(), 32u);
    }
    // The hash is the content hash of what was written.
    stringbuffer_t expected;
    stringbuffer_initialise(expected);
    ASSERT_TRUE(mtp_compute_hash(expected, string_make("LVP_1.JPG"), Block(jpeg.size())));
    EXPECT_EQ(Text(first->hash), std::string(expected.str, expected.length));
    stringbuffer_release(expected);
    // Saving a downloaded photo again changes nothing.
    EXPECT_TRUE(first->Save(Block(10)));
    EXPECT_EQ(file_num_bytes(first->path), jpeg.size());
    EXPECT_TRUE(log.Contains("Photo saved in "));
}

TEST_F(PhotoFlow, SavingFallsBackWhenTheDownloadFolderIsAFile)
{
    WriteFile(dir.File("photos"), jpeg); // a file where the folder should be
    CameraPhoto* photo = Add("IMG_0001.JPG");
    ASSERT_TRUE(photo->Save(Block(jpeg.size())));
    EXPECT_EQ(Text(photo->path), dir.File("backup") + "/IMG_0001.JPG");
    EXPECT_EQ(log.Count("Download folder stopped taking photos: " + dir.File("photos") +
                        " could not be written (it is a file, not a folder)"),
              1u);

    // Both folders unusable: nothing saved, the photo stays on the camera.
    WriteFile(dir.File("backup2"), jpeg);
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(dir.File("backup2").c_str())));
    CameraPhoto* lost = Add("IMG_0002.JPG");
    EXPECT_FALSE(lost->Save(Block(jpeg.size())));
    EXPECT_FALSE(lost->downloaded);
    EXPECT_EQ(log.Count("Photo IMG_0002.JPG not saved, no folder took it: it stays on its camera - " +
                        dir.File("photos") + " could not be written (it is a file, not a folder); " +
                        dir.File("backup2") + " could not be written (it is a file, not a folder)"),
              1u);
}

TEST_F(PhotoFlow, TruncatedPhotosAreSavedAndReported)
{
    struct Case
    {
        const char* name;
        size_t length;
        i64 announced;
        const char* warning; // "" for none
    };
    const size_t whole = jpeg.size();
    const Case cases[] = {
        {"whole", whole, static_cast<i64>(whole), ""},
        {"shorter than announced", whole / 2, static_cast<i64>(whole), "detected size mismatch"},
        {"no end marker", whole / 2, 0, "no end of image marker"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        CameraPhoto* photo = Add("IMG.JPG");
        photo->size = c.announced;
        ASSERT_TRUE(photo->Save(Block(c.length)));
        EXPECT_EQ(file_num_bytes(photo->path), c.length);
        EXPECT_EQ(log.Contains("Photo may be corrupted"), c.warning[0] != 0);
        if (c.warning[0])
        {
            EXPECT_TRUE(log.Contains(c.warning));
        }
    }
}

TEST_F(PhotoFlow, ADownloadTaskIsTakenOverAndItsFileRemovedWhenThePhotoWasDeleted)
{
    for (bool deleted : {false, true})
    {
        SCOPED_TRACE(deleted);
        CameraPhoto* photo = Add("IMG_0001.JPG");
        const std::string saved = dir.File(deleted ? "saved_deleted.JPG" : "saved.JPG");
        WriteFile(saved, jpeg);
        FinishedTask finished(saved, "IMG_0001_1.JPG", 1234, "0123456789abcdef0123456789abcdef");
        if (deleted)
            photo->Delete(); // rolled back while the download was in flight
        photo->Save(finished.task);
        EXPECT_EQ(photo->downloaded, !deleted);
        // The driver then reports the download; a deleted photo's is a failure.
        processor->DownloadAttempt(photo, true);
        EXPECT_EQ(photo->downloaded, !deleted);
        EXPECT_EQ(file_exists(string_make(saved.c_str())), !deleted);
        if (!deleted)
        {
            EXPECT_EQ(Text(photo->name), "IMG_0001_1.JPG");
            EXPECT_EQ(Text(photo->path), saved);
            EXPECT_EQ(photo->size, 1234);
            EXPECT_EQ(Text(photo->hash), "0123456789abcdef0123456789abcdef");
        }
    }
}

TEST_F(PhotoFlow, RenameKeepsThePhotosTypeAndNeverReplacesAFile)
{
    CameraPhoto* a = Add("LVP_1.JPG");
    CameraPhoto* b = Add("LVP_2.JPG");
    ASSERT_TRUE(a->Save(Block(jpeg.size())));
    ASSERT_TRUE(b->Save(Block(jpeg.size())));
    struct Case
    {
        CameraPhoto* photo;
        const char* wanted;
        const char* name;
    };
    const Case cases[] = {
        {a, "Holiday.png", "Holiday.JPG"},
        {b, "Holiday.png", "Holiday_1.JPG"},
        {a, "Holiday.JPG", "Holiday.JPG"}, // the same name: nothing happens
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wanted);
        EXPECT_TRUE(c.photo->Rename(string_make(c.wanted)));
        EXPECT_EQ(Text(c.photo->name), c.name);
        EXPECT_EQ(Text(c.photo->path), dir.File("photos") + "/" + c.name);
        EXPECT_TRUE(file_exists(c.photo->path));
    }
    EXPECT_FALSE(file_exists(string_make((dir.File("photos") + "/LVP_1.JPG").c_str())));

    // A photo not yet downloaded only takes the name.
    CameraPhoto* card = Add("LVP_3.JPG");
    card->name_valid = false;
    EXPECT_TRUE(card->Rename(string_make("Later.JPG")));
    EXPECT_EQ(Text(card->name), "Later.JPG");
    EXPECT_TRUE(card->name_valid);

    // A file that has gone: the rename fails and the photo keeps its name.
    ASSERT_TRUE(file_delete(b->path));
    EXPECT_FALSE(b->Rename(string_make("Gone")));
    EXPECT_EQ(Text(b->name), "Holiday_1.JPG");

    // A deleted photo refuses; deleting it again touches no file.
    EXPECT_TRUE(a->Delete());
    EXPECT_FALSE(file_exists(string_make((dir.File("photos") + "/Holiday.JPG").c_str())));
    EXPECT_TRUE(log.Contains("File deleted: " + dir.File("photos") + "/Holiday.JPG"));
    EXPECT_FALSE(a->Rename(string_make("Again")));
    WriteFile(dir.File("photos") + "/Holiday.JPG", jpeg);
    EXPECT_TRUE(a->Delete());
    EXPECT_TRUE(file_exists(string_make((dir.File("photos") + "/Holiday.JPG").c_str())));
}

TEST_F(PhotoFlow, DownloadReportsCountOnlyForAListedOwner)
{
    CameraPhoto* photo = Add("IMG.JPG");
    processor->DownloadAttempt(photo, false);
    EXPECT_FALSE(photo->downloaded);
    EXPECT_EQ(device->downloads_failed, 1);
    processor->DownloadAttempt(photo, true);
    EXPECT_TRUE(photo->downloaded);
    EXPECT_EQ(device->downloads_complete, 1);
    // A failed attempt after the save (another download of the photo, say)
    // is counted, but the photo keeps its file.
    processor->DownloadAttempt(photo, false);
    EXPECT_TRUE(photo->downloaded);
    EXPECT_EQ(device->downloads_failed, 2);
    EXPECT_TRUE(log.Contains("A download of a saved photo failed, the photo keeps its file: IMG.JPG"));
    photo->downloaded = false;

    // The owner's camera has gone: the photo changes, no counter does.
    photo->owner = cameraid_t{42, 0};
    processor->DownloadAttempt(photo, true);
    EXPECT_TRUE(photo->downloaded);
    EXPECT_EQ(device->downloads_complete, 1);
    processor->DownloadAttempt(nullptr, false); // only an information
}

// Renaming a saved photo publishes as a save does: a name that another file
// took between the look for a free name and the move (here a link that the
// look does not count as a file) is never replaced, whichever way the file
// system lets us publish; the photo takes the next free name.
TEST_F(PhotoFlow, RenamingASavedPhotoNeverReplacesANameTakenMeanwhile)
{
    struct Case
    {
        const char* why;
        mtp_publish_mode_t mode;
    };
    const Case cases[] = {
        {"an exclusive rename", MTP_PUBLISH_AUTO},
        {"a hard link", MTP_PUBLISH_LINK},
        {"a placeholder", MTP_PUBLISH_PLACEHOLDER},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mtp_photofile_set_publish_mode(c.mode);
        const std::string stem = "Taken" + std::to_string(++n);
        CameraPhoto* photo = Add(("IMG_000" + std::to_string(n) + ".JPG").c_str());
        ASSERT_TRUE(photo->Save(Block(jpeg.size())));
        const std::string before = Text(photo->path);
        const std::string taken = dir.File("photos") + "/" + stem + ".JPG";
        ASSERT_EQ(symlink("no such file", taken.c_str()), 0);

        EXPECT_TRUE(photo->Rename(string_make(stem.c_str())));
        EXPECT_EQ(Text(photo->name), stem + "_1.JPG");
        struct stat info;
        ASSERT_EQ(lstat(taken.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the name taken meanwhile was replaced";
        EXPECT_FALSE(file_exists(string_make(before.c_str())));
        std::ifstream in(Text(photo->path), std::ios::binary);
        const std::string moved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(moved.size(), jpeg.size());
    }
    mtp_photofile_set_publish_mode(MTP_PUBLISH_AUTO);
}

// A second download task of a saved photo (no driver should start one) does
// not take the photo from its file: the copy is removed, the photo keeps the
// file it has.
TEST_F(PhotoFlow, ASecondDownloadOfASavedPhotoLeavesNoCopy)
{
    CameraPhoto* photo = Add("IMG_0001.JPG");
    const std::string first = dir.File("first.JPG");
    const std::string copy = dir.File("copy.JPG");
    WriteFile(first, jpeg);
    WriteFile(copy, jpeg);
    for (const std::string& saved : {first, copy})
    {
        FinishedTask finished(saved, saved == first ? "first.JPG" : "copy.JPG", jpeg.size());
        photo->Save(finished.task);
    }
    EXPECT_TRUE(photo->downloaded);
    EXPECT_EQ(Text(photo->path), first);
    EXPECT_EQ(Text(photo->name), "first.JPG");
    EXPECT_TRUE(file_exists(string_make(first.c_str())));
    EXPECT_FALSE(file_exists(string_make(copy.c_str())));
    EXPECT_TRUE(log.Contains("Photo downloaded again, the copy removed: first.JPG"));
}

// A shoot of 40 photos as an ordinary user, as studios run the program: the
// download folder made read-only (mode 0555) after the 10th photo and
// writable again after the 30th. One line when the folder stops taking
// photos, one for each of the 20 photos saved in the fallback folder, one
// when it takes them again, and no other Error or Warning. Run as root, the
// shoot gives up root first (root writes in a read-only folder); the same
// shoot on the USB camera road, with a disk remounted read-only, is in the
// fallback report's tests.
TEST_F(PhotoFlow, AFolderThatStopsAndStartsTakingPhotosIsSaidOnceEachWayAsAnOrdinaryUser)
{
    namespace fs = std::filesystem;
    const std::string photos = dir.File("photos");
    const std::string backup = dir.File("backup");
    for (const std::string& folder : {dir.Path(), backup})
    {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
    }
    log.Clear();
    const int status = lumivane_test::RunUnprivileged([&] {
        // The user's own folder, whose mode the user changes.
        if (mkdir(photos.c_str(), 0777) != 0)
            return 100;
        for (int i = 0; i < 40; ++i)
        {
            if ((i == 10 && chmod(photos.c_str(), 0555) != 0) || (i == 30 && chmod(photos.c_str(), 0777) != 0))
                return 100;
            CameraPhoto* photo = Add(("IMG_" + std::to_string(1000 + i) + ".JPG").c_str());
            const bool ok = photo->Save(Block(jpeg.size()));
            processor->DownloadAttempt(photo, ok);
            if (!ok || Text(photo->path) != (i >= 10 && i < 30 ? backup : photos) + "/" + Text(photo->name))
                return 64;
        }
        const camera_test::FolderLines n = camera_test::CountFolderLines(log, photos, backup, "Permission denied");
        return (n.stopped == 1 ? 0 : 1) | (n.elsewhere == 20 ? 0 : 2) | (n.again == 1 ? 0 : 4) |
               (n.errors == 1 ? 0 : 8) | (n.warnings == 21 ? 0 : 16);
    });
    EXPECT_EQ(status, 0) << "1: the line when it stops, 2: the line of each photo saved elsewhere, 4: the line when "
                            "it takes them again, 8: other Errors, 16: other Warnings, 64: a photo saved in the "
                            "wrong place, 100: no mode change";
}

// A photo disk that goes mid-shoot (unmounted as umount(8) does, or ejected,
// which unmounts it so; or lazily, with a file manager's file open on it),
// as root or as an ordinary user, the bare mount point owned by either, and
// is mounted again: the photos of the time between go to the fallback
// folder, none into the bare mount point (where they would hide under the
// disk), every photo whole; one line when the folder stops taking photos,
// one for each photo saved elsewhere, one when it takes them again. A
// download folder replaced on purpose on its disk keeps taking photos,
// without a line.
TEST_F(PhotoFlow, APhotoDiskThatGoesAndComesBackIsSaidOnceEachWay)
{
    namespace fs = std::filesystem;
    enum class Act
    {
        kUnmount,
        kLazily,
        kReplace,
    };
    struct Case
    {
        const char* name;
        bool as_user;
        bool user_owns_mount_point;
        Act act;
    };
    const Case cases[] = {
        {"RootUnmounted", false, false, Act::kUnmount},
        {"RootLazilyUnmounted", false, false, Act::kLazily},
        {"RootReplacedOnPurpose", false, false, Act::kReplace},
        {"UserOwnsTheMountPointUnmounted", true, true, Act::kUnmount},
        {"UserOwnsTheMountPointLazilyUnmounted", true, true, Act::kLazily},
        {"RootOwnsTheMountPointUnmounted", true, false, Act::kUnmount},
        {"RootOwnsTheMountPointLazilyUnmounted", true, false, Act::kLazily},
        {"UserReplacedOnPurpose", true, true, Act::kReplace},
    };
    fs::permissions(dir.Path(), fs::perms::all);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string disk = dir.File(std::string(c.name) + "-disk");
        const std::string backup = OpenFolder(dir.File(std::string(c.name) + "-backup"));
        fs::create_directories(disk);
        const uid_t owner = c.user_owns_mount_point ? 65534 : 0;
        ASSERT_EQ(chown(disk.c_str(), owner, owner), 0);
        auto mounted = std::make_unique<lumivane_test::SmallFileSystem>(disk, 4 << 20);
        if (!mounted->Mounted())
            GTEST_SKIP() << "no right to mount a disk";
        const std::string mount = fs::canonical(disk).string();
        const std::string photos = disk + "/photos";
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
        int held = -1;
        bool bare_empty = true;
        const StepAsker step = [&](int asked) {
            if (c.act == Act::kReplace)
                return asked != 1 || (rename(photos.c_str(), (photos + ".old").c_str()) == 0 &&
                                      mkdir(photos.c_str(), 0777) == 0 && chmod(photos.c_str(), 0777) == 0);
            if (asked == 1)
            {
                // A file manager's file open on the disk: only a lazy
                // unmount takes it away then.
                if (c.act == Act::kLazily)
                    held = open((disk + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                return mounted->Unmount(c.act == Act::kLazily);
            }
            bare_empty = fs::is_empty(disk);
            mounted = std::make_unique<lumivane_test::SmallFileSystem>(disk, 4 << 20);
            return mounted->Mounted();
        };
        const bool goes = c.act != Act::kReplace;
        const std::string cause = "its disk is not mounted: the file system that was mounted at " + mount +
                                  " is not there now";
        log.Clear();
        const int status = RunShoot(c.as_user, step, [&](const StepAsker& ask) {
            for (int i = 0; i < 7; ++i)
            {
                if ((i == 2 && !ask(1)) || (i == 5 && !ask(2)))
                    return 100;
                CameraPhoto* photo = Add(("IMG_" + std::to_string(1000 + i) + ".JPG").c_str());
                const bool ok = photo->Save(Block(jpeg.size()));
                processor->DownloadAttempt(photo, ok);
                const bool away = goes && i >= 2 && i < 5;
                const std::string path = Text(photo->path);
                std::error_code error;
                if (!ok || path != (away ? backup : photos) + "/" + Text(photo->name) ||
                    fs::file_size(path, error) != jpeg.size())
                    return 64;
            }
            return LinesStatus(camera_test::CountFolderLines(log, photos, backup, cause), goes ? 1 : 0,
                               goes ? 3 : 0);
        });
        if (held >= 0)
            close(held);
        EXPECT_EQ(status, 0) << LINES_LEGEND;
        EXPECT_TRUE(bare_empty) << "nothing written into the bare mount point";
    }
}

// A disk that fills while the filename expression makes a sub folder per
// camera, per barcode or per group, as root and as an ordinary user: one
// line when the download folder stops taking photos (naming the first sub
// folder refused), one for each photo saved elsewhere, one when it takes
// them again, however many sub folders the photos ask for.
TEST_F(PhotoFlow, AFullDiskWithASubFolderPerCameraBarcodeOrGroupIsSaidOnceEachWay)
{
    namespace fs = std::filesystem;
    struct Case
    {
        const char* name;
        const char* expression;
        bool as_user;
    };
    const Case cases[] = {
        {"PerCamera", "[C]/LVP_[S]", false},   {"PerBarcode", "[Z]/LVP_[S]", false},
        {"PerGroup", "[A]/LVP_[S]", false},    {"PerCameraAsAUser", "[C]/LVP_[S]", true},
        {"PerBarcodeAsAUser", "[Z]/LVP_[S]", true}, {"PerGroupAsAUser", "[A]/LVP_[S]", true},
    };
    // Four cameras, for a sub folder each.
    std::vector<TestDevice*> cameras = {device};
    for (int i = 0; i < 3; ++i)
    {
        cameras.push_back(new TestDevice(static_cast<TestDriver*>(device->GetDriver())));
        processor->AddDevice(cameras.back());
    }
    cameraoptions_t& options = processor->GetOptions();
    options.generate_names = true;
    fs::permissions(dir.Path(), fs::perms::all);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string disk = dir.File(std::string(c.name) + "-disk");
        const std::string backup = OpenFolder(dir.File(std::string(c.name) + "-backup"));
        fs::create_directories(disk);
        lumivane_test::SmallFileSystem mounted(disk, 1 << 20);
        if (!mounted.Mounted())
            GTEST_SKIP() << "no right to mount a disk that fills";
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(disk.c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
        stringbuffer_set(options.filename_expression, c.expression);
        const StepAsker step = [&](int asked) {
            return asked == 1 ? mounted.Fill("filler") : fs::remove(disk + "/filler");
        };
        log.Clear();
        const int status = RunShoot(c.as_user, step, [&](const StepAsker& ask) {
            for (int i = 0; i < 16; ++i)
            {
                if ((i == 4 && !ask(1)) || (i == 12 && !ask(2)))
                    return 100;
                stringbuffer_set(options.text_z, ("SKU" + std::to_string(7000 + i)).c_str());
                stringbuffer_set(options.text_a, ("Group" + std::to_string(1 + i % 3)).c_str());
                TestDevice* camera = cameras[static_cast<size_t>(i) % cameras.size()];
                filename_t file;
                filename_initialise(file);
                filename_set(file, string_make((dir.File("card") + "/IMG_" + std::to_string(i) + ".JPG").c_str()));
                TestPhoto* photo = new TestPhoto(camera, nullptr, file);
                filename_release(file);
                processor->AddPhoto(camera, photo);
                const bool ok = photo->Save(Block(jpeg.size()));
                processor->DownloadAttempt(photo, ok);
                const bool away = i >= 4 && i < 12;
                const std::string path = Text(photo->path);
                const std::string name = Text(photo->name);
                std::error_code error;
                if (!ok || name.find('/') == std::string::npos || path != (away ? backup : disk) + "/" + name ||
                    fs::file_size(path, error) != jpeg.size())
                    return 64;
            }
            size_t stopped = 0, again = 0, elsewhere = 0, errors = 0, warnings = 0;
            for (const std::string& line : log.Lines())
            {
                stopped += line.find("Download folder stopped taking photos: " + disk + "/") != std::string::npos &&
                           line.find("(No space left on device)") != std::string::npos;
                again += line.find("Download folder takes photos again: " + disk) != std::string::npos;
                elsewhere += line.find(" saved to the fallback folder " + backup + "/") != std::string::npos;
                errors += line.find(" Error] ") != std::string::npos;
                warnings += line.find(" Warning] ") != std::string::npos;
            }
            camera_test::FolderLines n;
            n.stopped = stopped;
            n.again = again;
            n.elsewhere = elsewhere;
            n.errors = errors;
            n.warnings = warnings;
            return LinesStatus(n, 1, 8);
        });
        EXPECT_EQ(status, 0) << LINES_LEGEND;
    }
}
