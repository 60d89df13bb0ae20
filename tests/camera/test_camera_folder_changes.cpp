// The download folder changed under a running download, on the camera road
// (the USB layer over the loopback backend, responder bodies of the vendors
// that stream, in each storage mode that downloads, and a Download request
// for a photo kept on the card): a
// session rotation ("mv photos photos.archive && mkdir photos"), the folder
// removed, or a file in its place, while a movie streams into its file or
// while a photo is on its way into memory. Each is saved whole in the
// download folder as it stands when it is saved, or in the fallback folder,
// and nothing unfinished is left, also not in the folder moved away. A
// movie that no folder takes is fetched again once one does.
#include "camera_mic_layer.h"

#include <filesystem>
#include <fstream>
#include <ostream>

using namespace orvo;
using camera_test::Body;
using camera_test::MicCameraLayer;
namespace fs = std::filesystem;

namespace
{
std::string Text(const string_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

enum class Change
{
    kRenamedAndMadeAgain, // a session rotation
    kRemoved,             // the folder and what it held
    kReplacedByAFile,     // removed, and a file made in its place
};

struct Case
{
    const char* name;
    bool movie; // streamed into its file; else held in memory until saved
    Change change;
    Body body = Body::kGeneric;
    const char* storage = "Both";
    bool request = false; // kept on the card, fetched by a Download request
};

const Case CASES[] = {
    {"StreamedRenamed", true, Change::kRenamedAndMadeAgain},
    {"StreamedRemoved", true, Change::kRemoved},
    {"StreamedReplacedByAFile", true, Change::kReplacedByAFile},
    {"InMemoryRenamed", false, Change::kRenamedAndMadeAgain},
    {"InMemoryRemoved", false, Change::kRemoved},
    {"InMemoryReplacedByAFile", false, Change::kReplacedByAFile},
    {"FujifilmDiskStreamedRenamed", true, Change::kRenamedAndMadeAgain, Body::kFujifilm, "Disk"},
    {"NikonBothStreamedRemoved", true, Change::kRemoved, Body::kNikon, "Both"},
    {"NikonBothInMemoryRenamed", false, Change::kRenamedAndMadeAgain, Body::kNikon, "Both"},
    {"CardRequestStreamedRenamed", true, Change::kRenamedAndMadeAgain, Body::kGeneric, "Card", true},
    {"JpegRequestStreamedReplacedByAFile", true, Change::kReplacedByAFile, Body::kGeneric, "JPEG", true},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class FolderChanges : public MicCameraLayer
{
protected:
    // Starts a shot whose transfer is held at its first read (the movie's
    // file already open in the download folder); with request, the photo
    // stays on the card until a Download request asks for it. The photo, or
    // null.
    CameraPhoto* ShootHeld(CameraDevice* device, bool movie, bool request = false)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = movie ? "MVI_0042.MOV" : "DSC_0042.JPG";
        if (movie)
        {
            shot.format = ptpsim::kFormatQuickTime;
            camera->set_partial_chunk_limit(65536);
        }
        const u64 size = movie ? 700001 : 300000;
        if (body == Body::kNikon)
            nikon->set_shots({shot}, size);
        else
            camera->set_capture({shot}, size);
        held = movie ? ptpsim::kOpGetPartialObject : ptpsim::kOpGetObject;
        if (!request)
            camera->hold(held);
        const u64 before = processor->GetPhotos().count;
        if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) ||
            !PassUntil([&] { return processor->GetPhotos().count > before; }))
            return nullptr;
        CameraPhoto* photo = processor->GetPhotos().data[before];
        if (request)
        {
            for (int i = 0; i < 3; ++i)
                Pass();
            if (photo->IsDownloading() || photo->downloaded)
                return nullptr; // kept on the card until asked
            camera->hold(held);
            client->Send(Builder(nullptr, photo->index).Download(), destination);
        }
        return PassUntil([&] { return camera->held(held); }) ? photo : nullptr;
    }

    void Change(::Change change, const std::string& photos)
    {
        switch (change)
        {
        case ::Change::kRenamedAndMadeAgain:
            fs::rename(photos, photos + ".archive");
            fs::create_directory(photos);
            break;
        case ::Change::kRemoved:
            fs::remove_all(photos);
            break;
        case ::Change::kReplacedByAFile:
            fs::remove_all(photos);
            std::ofstream(photos) << "not a folder";
            break;
        }
    }

    // No unfinished file anywhere in the test's folder, and no file of the
    // photo left in the folder moved away.
    void ExpectNothingLeft(const std::string& photos)
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
                << "left behind: " << entry.path();
        if (fs::is_directory(photos + ".archive"))
            EXPECT_TRUE(camera_test::FilesIn(photos + ".archive").empty()) << "left in the moved folder";
    }

    // The object's bytes, read while the camera still holds it.
    std::string CameraBytes()
    {
        const ptpsim::Bytes bytes = camera->object_bytes(camera->handles().back());
        return std::string(bytes.begin(), bytes.end());
    }

    u16 held = 0;
};

class FolderChangeRoads : public FolderChanges, public ::testing::WithParamInterface<Case>
{
};
} // namespace

TEST_P(FolderChangeRoads, ThePhotoIsSavedWholeWhereTheFolderNowStands)
{
    const Case& c = GetParam();
    const std::string photos = Text(processor->GetDownloadPath());
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    CameraDevice* device = Ready(c.body, c.storage);
    ASSERT_NE(device, nullptr);
    fs::create_directories(photos);

    CameraPhoto* photo = ShootHeld(device, c.movie, c.request);
    ASSERT_NE(photo, nullptr);
    if (c.movie)
        EXPECT_EQ(camera_test::FilesIn(photos).size(), 1u) << "the movie's unfinished file, open in the folder";
    const std::string bytes = CameraBytes();
    Change(c.change, photos);
    camera->release(held);
    ASSERT_TRUE(PassUntil([&] { return photo->downloaded && !photo->IsDownloading(); }));
    for (int i = 0; i < 3; ++i)
        Pass();

    const std::string name = Text(photo->name);
    const bool fell_back = c.change == Change::kReplacedByAFile;
    EXPECT_EQ(Text(photo->path), (fell_back ? backup : photos) + "/" + name);
    EXPECT_EQ(camera_test::ReadFile(Text(photo->path)), bytes) << "saved whole";
    EXPECT_EQ(Text(photo->hash).empty(), c.movie) << "a streamed file has no hash";
    const std::string kind = c.movie ? "Video " : "Photo ";
    if (fell_back)
        EXPECT_EQ(camera_test::CountInformation(*client, kind + name + " saved to the fallback folder " + backup + ": " +
                                                             photos + " could not be written (it is a file, not a folder)"),
                  1u);
    else
        EXPECT_EQ(camera_test::CountInformation(*client, kind + "downloaded: " + name), 1u);
    EXPECT_EQ(log.Count("Failed to download"), 0u);
    ExpectNothingLeft(photos);
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderChangeRoads, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A movie that no folder takes (the download folder and the fallback folder
// both turned into files while it streamed) stays on the camera and is
// fetched again once a folder takes it, not left there until someone asks
// for it: said once, then saved whole.
TEST_F(FolderChanges, AStreamedMovieNoFolderTookIsFetchedAgain)
{
    const std::string photos = Text(processor->GetDownloadPath());
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    CameraDevice* device = Ready(Body::kGeneric, "Disk");
    ASSERT_NE(device, nullptr);
    fs::create_directories(photos);

    CameraPhoto* photo = ShootHeld(device, true);
    ASSERT_NE(photo, nullptr);
    const std::string bytes = CameraBytes();
    const u32 handle = camera->handles().back();
    Change(Change::kReplacedByAFile, photos);
    std::ofstream(backup) << "not a folder either";
    camera->release(held);
    const std::string again = "Video not saved, no folder took its file: it stays on the camera and is fetched again";
    ASSERT_TRUE(PassUntil([&] { return log.Count(again) > 0; }));
    EXPECT_FALSE(photo->downloaded);
    EXPECT_TRUE(photo->IsDownloading()) << "still on its way, not given up";
    EXPECT_TRUE(camera->has_object(handle)) << "\"Disk\" deletes only a saved photo";
    const int reads = camera->calls(ptpsim::kOpGetPartialObject);

    fs::remove(backup);
    ASSERT_TRUE(PassUntil([&] { return photo->downloaded && !photo->IsDownloading(); }));
    for (int i = 0; i < 3; ++i)
        Pass();
    EXPECT_EQ(Text(photo->path), backup + "/" + Text(photo->name));
    EXPECT_EQ(camera_test::ReadFile(Text(photo->path)), bytes);
    EXPECT_EQ(camera->calls(ptpsim::kOpGetPartialObject), 2 * reads) << "fetched whole once more";
    EXPECT_FALSE(camera->has_object(handle)) << "deleted once saved";
    EXPECT_EQ(log.Count(again), 1u) << "said once";
    EXPECT_EQ(camera_test::CountInformation(*client, "ERROR: Failed to download: " + Text(photo->name)), 0u);
    ExpectNothingLeft(photos);
}
