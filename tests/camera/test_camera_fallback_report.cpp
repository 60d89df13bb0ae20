// A photo the download folder cannot take is saved in the fallback folder,
// and the report of its download says so: the information event (which the
// window's display shows as its status) and the log, at Warning, read
// "<Photo|Video> <name> saved to the fallback folder <folder>: <download
// folder> could not be written (<cause>)" in place of "Photo downloaded". The
// road through the USB layer over the loopback backend with responder bodies
// of each vendor, in each storage mode, saved from memory (a Canon body's
// photo held in its memory among them), streamed (a movie), and fetched by a
// Download request; the causes a file in the folder's place, a disk that
// fills and a read-only disk. A save in the download folder still says
// "Photo downloaded", and each fallback is reported once.
#include "camera_fallback_steps.h"
#include "camera_folder_lines.h"
#include "camera_mic_layer.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "support/support_folder_cases.h"
#include "support/support_small_fs.h"
#include "support/support_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

using namespace orvo;
using camera_test::Body;
using camera_test::BodyName;
using camera_test::MicCameraLayer;

namespace
{
std::string Text(const string_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

// What stops the download folder.
enum class Fault
{
    kFileInPlace, // a regular file where the folder was (removed since the options took it)
    kFullDisk,    // writes fail with ENOSPC, as on a disk that filled
    kReadOnly,    // a read-only disk, for real
};

struct Case
{
    const char* name;
    Body body;
    const char* storage;
    Fault fault;
    bool movie;    // a movie, which streams into its file
    bool request;  // "Card": saved by a Download request
};

const Case CASES[] = {
    {"GenericDiskFileInPlace", Body::kGeneric, "Disk", Fault::kFileInPlace, false, false},
    {"GenericBothFullDisk", Body::kGeneric, "Both", Fault::kFullDisk, false, false},
    {"GenericJpegReadOnly", Body::kGeneric, "JPEG", Fault::kReadOnly, false, false},
    {"FujifilmDiskFullDisk", Body::kFujifilm, "Disk", Fault::kFullDisk, false, false},
    {"NikonBothFileInPlace", Body::kNikon, "Both", Fault::kFileInPlace, false, false},
    {"CanonMemoryOnlyFullDisk", Body::kCanon, "Disk", Fault::kFullDisk, false, false},
    {"CanonMemoryOnlyReadOnly", Body::kCanon, "Disk", Fault::kReadOnly, false, false},
    {"StreamedMovieDiskFillsMidway", Body::kGeneric, "Both", Fault::kFullDisk, true, false},
    {"StreamedMovieFileInPlace", Body::kGeneric, "Both", Fault::kFileInPlace, true, false},
    {"DownloadRequestFileInPlace", Body::kGeneric, "Card", Fault::kFileInPlace, false, true},
};

// The information events whose text starts so.
size_t InformationStarting(const camera_test::Client& client, const std::string& start)
{
    size_t n = 0;
    for (const camera_test::Seen& e : client.events)
        if (e.Int(CAMERAFIELD_EVENT) == CAMERAEVENT_INFORMATION && e.Text().rfind(start, 0) == 0)
            ++n;
    return n;
}

// A failure names the case, not its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Shoots on the USB road, a photo or a movie, with any responder body.
class Shooting : public MicCameraLayer
{
protected:
    // Shoots once; the photo the processor lists for it, or null.
    CameraPhoto* Shoot(CameraDevice* device, bool movie)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = movie ? "MVI_0042.MOV" : "DSC_0042.JPG";
        if (movie)
            shot.format = ptpsim::kFormatQuickTime;
        const u64 size = movie ? 700001 : 300000;
        if (body == Body::kNikon)
            nikon->set_shots({shot}, size);
        else if (body != Body::kCanon)
            camera->set_capture({shot}, size);
        if (movie)
            camera->set_partial_chunk_limit(65536);
        const u64 before = processor->GetPhotos().count;
        if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) ||
            !PassUntil([&] { return processor->GetPhotos().count > before; }))
            return nullptr;
        return processor->GetPhotos().data[processor->GetPhotos().count - 1];
    }

};

class FallbackReport : public Shooting, public ::testing::WithParamInterface<Case>
{
protected:
    void TearDown() override
    {
        mtp_photofile_set_write_fault("", 0);
        Shooting::TearDown();
    }

    size_t Information(const std::string& text)
    {
        return camera_test::CountInformation(*client, text);
    }
    // The log's lines holding the text, at the level.
    size_t Logged(const std::string& text, const char* level)
    {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            if (line.find(text) != std::string::npos && line.find(level) != std::string::npos)
                ++n;
        return n;
    }
};
} // namespace

TEST_P(FallbackReport, TheDownloadsReportSaysWhereThePhotoWentAndWhy)
{
    const Case& c = GetParam();
    const std::string photos = dir.File("photos");
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    CameraDevice* device = Ready(c.body, c.storage);
    ASSERT_NE(device, nullptr);

    std::unique_ptr<lumivane_test::SmallFileSystem> disk;
    std::string cause;
    switch (c.fault)
    {
    case Fault::kFileInPlace:
        std::ofstream(photos) << "not a folder";
        cause = "it is a file, not a folder";
        break;
    case Fault::kFullDisk:
        std::filesystem::create_directories(photos);
        // A movie's stream fills the disk half-way; a photo's first write.
        mtp_photofile_set_write_fault(Text(processor->GetDownloadPath()), c.movie ? 300000 : 0);
        cause = "No space left on device";
        break;
    case Fault::kReadOnly:
        std::filesystem::create_directories(photos);
        // The download threads start after the mount, in its namespace.
        disk = std::make_unique<lumivane_test::SmallFileSystem>(photos, 1 << 20);
        if (!disk->Mounted() || !disk->MakeReadOnly())
            GTEST_SKIP() << "no right to mount a read-only disk";
        cause = "Read-only file system";
        break;
    }

    CameraPhoto* photo = Shoot(device, c.movie);
    ASSERT_NE(photo, nullptr);
    if (c.request)
    {
        EXPECT_FALSE(photo->IsDownloading()) << "\"Card\" keeps it on the card until asked";
        EXPECT_TRUE(Request(Builder(nullptr, photo->index).Download()).Bool(CAMERAFIELD_RESULT));
    }
    ASSERT_TRUE(PassUntil([&] { return photo->downloaded && !photo->IsDownloading(); }));
    for (int i = 0; i < 3; ++i)
        Pass();

    const std::string name = Text(photo->name);
    EXPECT_EQ(Text(photo->path), Text(processor->GetFallbackPath()) + "/" + name);
    EXPECT_TRUE(std::filesystem::is_regular_file(Text(photo->path)));
    const std::string report = std::string(c.movie ? "Video " : "Photo ") + name + " saved to the fallback folder " +
                               Text(processor->GetFallbackPath()) + ": " + Text(processor->GetDownloadPath()) +
                               " could not be written (" + cause + ")";
    EXPECT_EQ(Information(report), 1u) << "the report, once";
    EXPECT_EQ(InformationStarting(*client, std::string(c.movie ? "Video" : "Photo") + " downloaded: "), 0u)
        << "never \"downloaded\" as if it were where the operator chose";
    EXPECT_EQ(Logged(report, "Warning"), 1u) << "and the log, at Warning";
    // The road the case is for was taken.
    EXPECT_EQ(Text(photo->hash).empty(), c.movie) << "streamed into its file, which has no hash";
    if (c.body == Body::kCanon)
    {
        EXPECT_FALSE(static_cast<ptpsim::CanonCamera*>(camera)->transferred().empty())
            << "held in the camera's memory until saved";
    }
    disk.reset();
}

INSTANTIATE_TEST_SUITE_P(Roads, FallbackReport, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Neighbours: a save in the download folder is "Photo downloaded" as before;
// once the folder can be written again the next photo is too (the report of
// a fallback is not kept); and a photo whose fallback save failed as well is
// reported as not downloaded.
TEST_F(MicCameraLayer, OnlyASaveThatFellBackSaysSo)
{
    const std::string photos = dir.File("photos");
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    auto shoot = [&](const char* file) -> CameraPhoto* {
        ptpsim::ObjectInfo shot;
        shot.filename = file;
        camera->set_capture({shot}, 30000);
        const u64 before = processor->GetPhotos().count;
        if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) ||
            !PassUntil([&] { return processor->GetPhotos().count > before; }))
            return nullptr;
        CameraPhoto* photo = processor->GetPhotos().data[before];
        PassUntil([&] { return !photo->IsDownloading(); });
        for (int i = 0; i < 3; ++i)
            Pass();
        return photo;
    };
    auto starting = [&](const std::string& start) { return InformationStarting(*client, start); };

    CameraPhoto* first = shoot("IMG_0001.JPG");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->downloaded);
    EXPECT_EQ(camera_test::CountInformation(*client, "Photo downloaded: " + Text(first->name)), 1u);

    std::filesystem::rename(photos, photos + ".moved");
    std::ofstream(photos) << "not a folder";
    CameraPhoto* second = shoot("IMG_0002.JPG");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->downloaded);
    EXPECT_EQ(starting("Photo " + Text(second->name) + " saved to the fallback folder "), 1u);

    std::filesystem::remove(photos);
    CameraPhoto* third = shoot("IMG_0003.JPG");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Text(third->path), Text(processor->GetDownloadPath()) + "/" + Text(third->name));
    EXPECT_EQ(camera_test::CountInformation(*client, "Photo downloaded: " + Text(third->name)), 1u);
    EXPECT_EQ(starting("Photo " + Text(third->name) + " saved to the fallback folder"), 0u);

    // Neither folder takes it: not downloaded, and not reported as saved.
    std::ofstream(photos + "2") << "x";
    std::ofstream(backup + "2") << "x";
    ASSERT_TRUE(processor->SetDownloadFolder(string_make((photos + "2").c_str())));
    ASSERT_TRUE(processor->SetFallbackFolder(string_make((backup + "2").c_str())));
    CameraPhoto* fourth = shoot("IMG_0004.JPG");
    ASSERT_NE(fourth, nullptr);
    EXPECT_FALSE(fourth->downloaded);
    EXPECT_EQ(starting("Photo " + Text(fourth->name) + " saved"), 0u);
    EXPECT_EQ(starting("Photo downloaded: " + Text(fourth->name)), 0u);
}

// A shoot of 40 photos whose download folder's disk turns read-only after the
// 10th photo and writable again after the 30th (remounted, so that root is
// stopped too): one line when the folder stops taking photos, one for each
// of the 20 photos saved in the fallback folder, one when it takes them
// again, and no other Error or Warning, where each photo used to bring
// three. The same shoot as an ordinary user is in the photo flow's tests.
TEST_F(MicCameraLayer, AFolderThatStopsAndStartsTakingPhotosIsSaidOnceEachWay)
{
    const std::string photos = Text(processor->GetDownloadPath());
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    std::filesystem::create_directories(photos);
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    // The download threads start with the first photo, after the mount, in
    // its namespace.
    lumivane_test::SmallFileSystem disk(photos, 16 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << "no right to mount a disk that turns read-only";
    log.Clear();
    std::vector<CameraPhoto*> shot;
    for (int i = 0; i < 40; ++i)
    {
        if (i == 10)
            ASSERT_TRUE(disk.MakeReadOnly());
        if (i == 30)
            ASSERT_TRUE(disk.MakeWritable());
        ptpsim::ObjectInfo info;
        info.filename = "IMG_" + std::to_string(1000 + i) + ".JPG";
        camera->set_capture({info}, 30000);
        const u64 before = processor->GetPhotos().count;
        ASSERT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
        ASSERT_TRUE(PassUntil([&] { return processor->GetPhotos().count > before; }));
        CameraPhoto* photo = processor->GetPhotos().data[before];
        ASSERT_TRUE(PassUntil([&] { return photo->downloaded && !photo->IsDownloading(); }));
        shot.push_back(photo);
    }
    for (int i = 0; i < 3; ++i)
        Pass();

    for (size_t i = 0; i < shot.size(); ++i)
        EXPECT_EQ(Text(shot[i]->path), (i >= 10 && i < 30 ? backup : photos) + "/" + Text(shot[i]->name)) << i;
    const camera_test::FolderLines n = camera_test::CountFolderLines(log, photos, backup, "Read-only file system");
    EXPECT_EQ(n.stopped, 1u);
    EXPECT_EQ(n.elsewhere, 20u);
    EXPECT_EQ(n.again, 1u);
    EXPECT_EQ(n.errors, 1u) << "the line that says it stopped";
    EXPECT_EQ(n.warnings, 21u) << "one a photo saved elsewhere, and the one that says it takes them again";
}

namespace
{
struct DiskCase
{
    const char* name;
    Body body;
    const char* storage;
    bool movie;   // streamed into its file
    bool request; // "Card": saved by a Download request
    bool lazily;  // `umount -l` with a file of the disk held open, else umount(8) (or an eject)
};

const DiskCase DISK_CASES[] = {
    {"GenericBothUnmounted", Body::kGeneric, "Both", false, false, false},
    {"GenericJpegLazily", Body::kGeneric, "JPEG", false, false, true},
    {"FujifilmDiskUnmounted", Body::kFujifilm, "Disk", false, false, false},
    {"NikonBothLazily", Body::kNikon, "Both", false, false, true},
    {"CanonMemoryOnlyUnmounted", Body::kCanon, "Disk", false, false, false},
    {"CanonMemoryOnlyLazily", Body::kCanon, "Disk", false, false, true},
    {"StreamedMovieUnmounted", Body::kGeneric, "Both", true, false, false},
    {"StreamedMovieLazily", Body::kGeneric, "Disk", true, false, true},
    {"DownloadRequestUnmounted", Body::kGeneric, "Card", false, true, false},
};

void PrintTo(const DiskCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiskGone : public Shooting, public ::testing::WithParamInterface<DiskCase>
{
};
} // namespace

// A photo disk that goes between two photos on each road a photo is saved
// by (each vendor, each storage mode, held in memory or streamed, fetched
// by a Download request) and is mounted again: the photos of the time
// between are saved whole in the fallback folder and none in the bare
// mount point; one line when the download folder stops taking photos, one
// for each photo saved elsewhere, one when it takes them again.
TEST_P(DiskGone, APhotoDiskThatGoesIsSaidOnceAndItsPhotosGoToTheFallbackFolder)
{
    const DiskCase& c = GetParam();
    const std::string disk = dir.File("disk");
    const std::string backup = dir.File("backup");
    std::filesystem::create_directories(disk);
    auto mounted = std::make_unique<lumivane_test::SmallFileSystem>(disk, 16 << 20);
    if (!mounted->Mounted())
        GTEST_SKIP() << "no right to mount a disk";
    const std::string mount = std::filesystem::canonical(disk).string();
    const std::string photos = disk + "/photos";
    ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    CameraDevice* device = Ready(c.body, c.storage);
    ASSERT_NE(device, nullptr);
    log.Clear();

    const u64 size = c.movie ? 700001 : 300000;
    auto shoot = [&](const std::string& folder) {
        CameraPhoto* photo = Shoot(device, c.movie);
        ASSERT_NE(photo, nullptr);
        if (c.request)
            EXPECT_TRUE(Request(Builder(nullptr, photo->index).Download()).Bool(CAMERAFIELD_RESULT));
        ASSERT_TRUE(PassUntil([&] { return photo->downloaded && !photo->IsDownloading(); }));
        const std::string path = Text(photo->path);
        EXPECT_EQ(path, folder + "/" + Text(photo->name));
        std::error_code error;
        // Whole: as long as the camera said (a Canon body sends its own).
        EXPECT_EQ(std::filesystem::file_size(path, error), c.body == Body::kCanon ? static_cast<u64>(photo->size) : size);
        EXPECT_GT(photo->size, 0);
    };
    shoot(photos);
    int held = -1;
    if (c.lazily)
        held = open((disk + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_TRUE(mounted->Unmount(c.lazily));
    shoot(backup);
    shoot(backup);
    EXPECT_TRUE(std::filesystem::is_empty(disk)) << "nothing in the bare mount point";
    mounted = std::make_unique<lumivane_test::SmallFileSystem>(disk, 16 << 20);
    ASSERT_TRUE(mounted->Mounted());
    shoot(photos);
    for (int i = 0; i < 3; ++i)
        Pass();
    if (held >= 0)
        close(held);

    const std::string cause =
        "its disk is not mounted: the file system that was mounted at " + mount + " is not there now";
    const camera_test::FolderLines n = camera_test::CountFolderLines(log, photos, backup, cause);
    EXPECT_EQ(n.stopped, 1u);
    EXPECT_EQ(n.elsewhere, 2u);
    EXPECT_EQ(n.again, 1u);
    EXPECT_EQ(n.errors, 1u) << "the line that says it stopped";
}

INSTANTIATE_TEST_SUITE_P(Roads, DiskGone, ::testing::ValuesIn(DISK_CASES),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

namespace
{
struct NowhereCase
{
    const char* name;
    Body body;
    const char* storage;
    bool movie; // streamed into its file
};

const NowhereCase NOWHERE_CASES[] = {
    {"PhotoHeldInMemory", Body::kGeneric, "Both", false},
    {"CanonMemoryOnly", Body::kCanon, "Disk", false},
    {"MovieStreamed", Body::kGeneric, "Both", true},
};

void PrintTo(const NowhereCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoFolderTakesIt : public Shooting, public ::testing::WithParamInterface<NowhereCase>
{
};
} // namespace

// A photo that no folder takes (the download and fallback folders both
// files, and the chain's steps: one in a private folder another user
// holds) stays on its camera and is said in one Error line that names
// every folder tried and why, the private folder's refusal included; the
// download's end tells the window, and says nothing more in the log.
TEST_P(NoFolderTakesIt, APhotoNoFolderTakesIsOneLine)
{
    const NowhereCase& c = GetParam();
    const std::string photos = dir.File("photos-file");
    const std::string backup = dir.File("backup-file");
    std::ofstream(photos) << "not a folder";
    std::ofstream(backup) << "not a folder";
    ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    const lumivane_test::PrivateTemp temp;
    const bool root_user = geteuid() == 0;
    if (root_user)
    {
        // The private folder's name taken by another user first.
        std::filesystem::create_directories(temp.own);
        ASSERT_EQ(chmod(temp.own.c_str(), 0700), 0);
        ASSERT_EQ(chown(temp.own.c_str(), 65534, 65534), 0);
    }
    const std::string held = temp.own + "/Backup";
    camera_test::FallbackSteps steps({held});
    CameraDevice* device = Ready(c.body, c.storage);
    ASSERT_NE(device, nullptr);
    log.Clear();
    CameraPhoto* photo = Shoot(device, c.movie);
    ASSERT_NE(photo, nullptr);
    // A photo held in its camera's memory is saved again in a while, and a
    // movie fetched again once a folder takes it: those tries say it no
    // more.
    ASSERT_TRUE(PassUntil([&] { return log.Contains("not saved, no folder took it"); }));
    for (int i = 0; i < 20; ++i)
        Pass();
    EXPECT_FALSE(photo->downloaded);

    std::string errors;
    size_t n = 0;
    for (const std::string& line : log.Lines())
        if (line.find(" Error] ") != std::string::npos)
        {
            errors += line + "\n";
            ++n;
        }
    const std::string said = std::string(c.movie ? "Video " : "Photo ") + Text(photo->name) +
                             " not saved, no folder took it: it stays on its camera - " + photos +
                             " could not be written (it is a file, not a folder); " + backup +
                             " could not be written (it is a file, not a folder); " + held + " could not be written (";
    EXPECT_EQ(lumivane_test::CountOf(errors, said), 1u) << errors;
    if (root_user)
        EXPECT_EQ(lumivane_test::CountOf(errors, "it belongs to another user (65534)"), 1u) << errors;
    EXPECT_EQ(n, 1u) << errors;
    if (!photo->IsDownloading())
        EXPECT_EQ(camera_test::CountInformation(*client, "ERROR: Failed to download: " + Text(photo->name)), 1u)
            << "the window still hears it";
}

INSTANTIATE_TEST_SUITE_P(Roads, NoFolderTakesIt, ::testing::ValuesIn(NOWHERE_CASES),
                         [](const ::testing::TestParamInfo<NowhereCase>& info) { return std::string(info.param.name); });
