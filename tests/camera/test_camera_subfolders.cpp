// The filename expression's '/' makes sub folders of the folder that takes
// the photo, and nothing else does: a shot of a responder body on the
// loopback backend, in each storage mode (saved as it is taken, or kept on
// the card until a Download request), into the download folder and into the
// fallback folder when the download folder cannot be written, judged by
// where the file lands on disk. Texts from outside (a camera's name, the
// barcode, the [A] text, a rename) stay one piece of a name.
#include "camera_mic_layer.h"

#include <filesystem>
#include <fstream>

using namespace orvo;
using camera_test::Body;
using camera_test::MicCameraLayer;

namespace
{
std::string Text(const string_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

struct NameCase
{
    const char* why;
    const char* expression;
    const char* camera_name; // given by a SetName request; null keeps the camera's
    const char* text_a;      // [A]
    const char* text_z;      // [Z]: the last barcode
    std::string expected;    // relative to the folder that takes the photo
};

const NameCase NAMES[] = {
    {"sub folders of the expression", "sub/dir/x", nullptr, nullptr, nullptr, "sub/dir/x.JPG"},
    {"'..' is removed", "../up/x", nullptr, nullptr, nullptr, "up/x.JPG"},
    {"a leading '/' is removed", "/abs/x", nullptr, nullptr, nullptr, "abs/x.JPG"},
    {"'//' is one separator", "a//b/x", nullptr, nullptr, nullptr, "a/b/x.JPG"},
    {"'.' is removed", "./a/./x", nullptr, nullptr, nullptr, "a/x.JPG"},
    {"a camera's name stays one piece", "[C]/x", "../cams/B", nullptr, nullptr, "___cams_B/x.JPG"},
    {"a barcode stays one piece", "scans/[Z]", nullptr, nullptr, "/etc/passwd", "scans/_etc_passwd.JPG"},
    {"the [A] text stays one piece", "[A]_x", nullptr, "rig/../left", nullptr, "rig_.._left_x.JPG"},
    {"a camera named '.' names a sub folder of its own", "[C]/x", ".", nullptr, nullptr, "_/x.JPG"},
    {"a barcode '.' names a sub folder of its own", "scans/[Z]/x", nullptr, nullptr, ".", "scans/_/x.JPG"},
};

struct Road
{
    const char* name;
    const char* storage;
    bool request;  // "Card": saved by a Download request
    bool fallback; // the download folder is a file: the fallback folder takes it
};

const Road ROADS[] = {
    {"Disk", "Disk", false, false},
    {"Both", "Both", false, false},
    {"JPEG", "JPEG", false, false},
    {"Card, then a Download request", "Card", true, false},
    {"Both, into the fallback folder", "Both", false, true},
    {"Card, a Download request into the fallback folder", "Card", true, true},
};

class SubFolders : public MicCameraLayer
{
protected:
    // Shoots once (downloaded on request in "Card"); the photo, saved, or null.
    CameraPhoto* ShootAndSave(CameraDevice* device, bool request)
    {
        ptpsim::ObjectInfo shot;
        shot.filename = "DSC_0042.JPG";
        camera->set_capture({shot}, 20000);
        const u64 before = processor->GetPhotos().count;
        if (!Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT) ||
            !PassUntil([&] { return processor->GetPhotos().count > before; }))
            return nullptr;
        CameraPhoto* photo = processor->GetPhotos().data[before];
        if (request && !Request(Builder(nullptr, photo->index).Download()).Bool(CAMERAFIELD_RESULT))
            return nullptr;
        if (!PassUntilSaved([&] { return photo->downloaded && !photo->IsDownloading(); }))
            return nullptr;
        return photo;
    }
};
} // namespace

TEST_F(SubFolders, TheExpressionsSlashMakesSubFoldersOfTheFolderThatTakesThePhoto)
{
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    const std::string first_name = Text(device->name);
    cameraoptions_t& options = processor->GetOptions();
    options.generate_names = true;
    int run = 0;
    for (const NameCase& c : NAMES)
    {
        SCOPED_TRACE(c.why);
        stringbuffer_set(options.filename_expression, c.expression);
        stringbuffer_set(options.text_a, c.text_a ? c.text_a : "Group1");
        stringbuffer_set(options.text_z, c.text_z ? c.text_z : "");
        const std::string name = c.camera_name ? c.camera_name : first_name;
        ASSERT_TRUE(Request(Builder(device).SetName(string_make(name.c_str()), empty_str, empty_str))
                        .Bool(CAMERAFIELD_RESULT));
        for (const Road& road : ROADS)
        {
            SCOPED_TRACE(road.name);
            // Folders of their own, so that every name is free.
            const std::string base = dir.File("run" + std::to_string(++run));
            const std::string photos = base + "/photos";
            const std::string backup = base + "/backup";
            std::filesystem::create_directories(base);
            ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
            ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
            if (road.fallback)
                std::ofstream(photos) << "a file where the download folder should be";
            ASSERT_TRUE(Request(Builder(device).SetProperty(CameraProperty::Storage, string_make(road.storage)))
                            .Bool(CAMERAFIELD_RESULT));

            CameraPhoto* photo = ShootAndSave(device, road.request);
            ASSERT_NE(photo, nullptr);
            const std::string folder = road.fallback ? backup : photos;
            EXPECT_EQ(Text(photo->name), c.expected) << "the name keeps its sub folders";
            EXPECT_EQ(Text(photo->path), folder + "/" + c.expected);
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + c.expected));
            // Nothing anywhere else under the run's folder, nor beside it.
            size_t files = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
                files += entry.is_regular_file() && entry.path() != photos ? 1 : 0;
            EXPECT_EQ(files, 1u);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("run", 0), 0u)
            << "nothing made beside the runs' folders: " << entry.path();
}

// A rename is text from outside: one file name in the download folder, its
// '/' replaced, whether the photo was saved in a sub folder or not; the
// photo's own name given back leaves it where it is. The validation judges
// the name with its sub folders.
TEST_F(SubFolders, ARenameStaysOneFileNameAndTheValidationJudgesTheSubFolders)
{
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    cameraoptions_t& options = processor->GetOptions();
    options.generate_names = true;
    stringbuffer_set(options.filename_expression, "day/LVP_[S]");
    const std::string photos = Text(processor->GetDownloadPath());

    ASSERT_TRUE(processor->SetValidation(string_make("day/LVP_[0-9]+\\.JPG")));
    CameraPhoto* photo = ShootAndSave(device, false);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(camera_test::CountInformation(*client, "Photo taken: day/LVP_1.JPG"), 1u) << "judged valid";
    EXPECT_EQ(Text(photo->name), "day/LVP_1.JPG");
    EXPECT_TRUE(std::filesystem::is_regular_file(photos + "/day/LVP_1.JPG"));

    struct Case
    {
        const char* why;
        const char* given;
        std::string name;
    } cases[] = {
        {"its own name: nothing moves", "day/LVP_1.JPG", "day/LVP_1.JPG"},
        {"a name with '/' stays one", "night/../../x.JPG", "night_.._.._x.JPG"},
        {"a plain name", "y.JPG", "y.JPG"},
    };
    ASSERT_TRUE(processor->SetValidation(empty_str));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(Request(Builder(nullptr, photo->index).Rename(string_make(c.given))).Bool(CAMERAFIELD_RESULT));
        EXPECT_EQ(Text(photo->name), c.name);
        EXPECT_EQ(Text(photo->path), photos + "/" + c.name);
        EXPECT_TRUE(std::filesystem::is_regular_file(photos + "/" + c.name));
    }
    EXPECT_FALSE(std::filesystem::exists(photos + "/day/LVP_1.JPG")) << "moved, not copied";

    // A computed name with sub folders that the validation refuses.
    ASSERT_TRUE(processor->SetValidation(string_make("LVP_[0-9]+\\.JPG")));
    CameraPhoto* refused = ShootAndSave(device, false);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(camera_test::CountInformation(*client, "ERROR: Photo filename failed validation: day/LVP_2.JPG"), 1u)
        << "the name judged holds its sub folder";
}

// The expression's components are cut one by one after the split, on the
// camera's road: a long sub folder costs neither the camera number nor the
// sequence after it (the whole name was cut to 248 bytes first, and
// <100 z>/<100 z>/<100 z>/[N]_[S] saved z100/z100/z42.JPG, then _1, _2 ...),
// and sub folders the download folder cannot hold within a path's limit are
// left out of the name the photo is announced, judged and saved under. Each
// is said once for the expression, not for every photo.
TEST_F(SubFolders, LongComponentsAreCutOneByOneAndSaidOncePerExpression)
{
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    cameraoptions_t& options = processor->GetOptions();
    options.generate_names = true;
    // A download folder of a known length, deep enough that sub folders of
    // 4,016 bytes do not fit in it (they would under "/").
    const std::string photos = dir.File("photos-" + std::string(60, 'p'));
    ASSERT_TRUE(processor->SetDownloadFolder(string_make(photos.c_str())));
    std::string deep;
    for (int i = 0; i < 16; ++i)
        deep += std::string(250, 'd') + "/";
    const std::string z100(100, 'z');
    const std::string CUT =
        "Filename expression gives names longer than the file system takes, each sub folder cut to 255 bytes: ";
    const std::string LEFT_OUT = "Photo sub folders too long for the file system in " + Text(processor->GetDownloadPath()) +
                                 ", photos of the filename expression are saved without them: ";
    struct Case
    {
        const char* why;
        std::string expression;
        std::string folders; // the sub folders each photo is saved in
        bool cut;
        bool left_out;
    };
    const Case cases[] = {
        {"three sub folders of 100 bytes", z100 + "/" + z100 + "/" + z100 + "/[N]_[S]",
         z100 + "/" + z100 + "/" + z100 + "/", false, false},
        {"a sub folder of 300 bytes", std::string(300, 'x') + "/[N]_[S]", std::string(255, 'x') + "/", true, false},
        {"sub folders the download folder cannot hold", deep + "[N]_[S]", "", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        stringbuffer_set(options.filename_expression, c.expression.c_str());
        log.Clear();
        for (int shot = 0; shot < 3; ++shot)
        {
            CameraPhoto* photo = ShootAndSave(device, false);
            ASSERT_NE(photo, nullptr);
            const std::string expected =
                c.folders + std::to_string(device->id.id) + "_" + std::to_string(photo->sequence) + ".JPG";
            EXPECT_EQ(Text(photo->name), expected) << "the camera number and the sequence are kept";
            EXPECT_EQ(Text(photo->path), Text(processor->GetDownloadPath()) + "/" + expected);
            EXPECT_TRUE(std::filesystem::is_regular_file(Text(photo->path)));
        }
        EXPECT_EQ(log.Count(CUT), c.cut ? 1u : 0u);
        EXPECT_EQ(log.Count(LEFT_OUT), c.left_out ? 1u : 0u);
        EXPECT_EQ(log.Count("Photo sub folders too long"), c.left_out ? 1u : 0u) << "one line for the expression";
    }
}

// A sub folder of the expression that a file blocks: the photo goes to the
// same sub folder of the fallback folder, and its one line, and the line
// that says the download folder stopped taking photos, name that sub folder,
// the folder that could not be written, not the download folder (which
// takes the photos of every other sub folder).
TEST_F(SubFolders, ASubFolderBlockedByAFileIsTheFolderNamed)
{
    CameraDevice* device = Connected("Both");
    ASSERT_NE(device, nullptr);
    cameraoptions_t& options = processor->GetOptions();
    options.generate_names = true;
    stringbuffer_set(options.filename_expression, "day/x_[S]");
    const std::string photos = Text(processor->GetDownloadPath());
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(processor->SetFallbackFolder(string_make(backup.c_str())));
    std::filesystem::create_directories(photos);
    std::ofstream(photos + "/day") << "a file where the sub folder should be";

    CameraPhoto* photo = ShootAndSave(device, false);
    ASSERT_NE(photo, nullptr);
    for (int i = 0; i < 3; ++i)
        Pass();
    const std::string name = Text(photo->name);
    EXPECT_EQ(Text(photo->path), backup + "/" + name);
    const std::string not_written = photos + "/day could not be written (it is a file, not a folder)";
    EXPECT_EQ(camera_test::CountInformation(*client, "Photo " + name + " saved to the fallback folder " + backup +
                                                         "/day: " + not_written),
              1u);
    EXPECT_EQ(log.Count("Download folder stopped taking photos: " + not_written), 1u);
}
