// Photo files: unique names from a table of existing files (numbered stems,
// the raw extension, names from cameras that try to leave their folder),
// saving with the fallback folder, the hash of what is on disk, the payload
// warnings, streamed files, saves that fail part-way without leaving a file,
// and concurrent savers of one name each keeping a file of their own under
// every way of publishing a file.
#include "camera_fallback_steps.h"
#include "camera_test_files.h"
#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_hash.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_small_fs.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using lumivane_test::LogCapture;
using lumivane_test::TempDir;
namespace fs = std::filesystem;

namespace
{
std::string text_of(const string_t& text)
{
    return std::string(text.str, text.length);
}

string_t view(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

void write_file(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of a folder by name, hidden ones included.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<u8> pattern_bytes(size_t n, u32 seed)
{
    std::vector<u8> bytes(n);
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<u8>(x >> 24);
    }
    return bytes;
}

// A JPEG stream: SOI, an APP0 segment, SOS and entropy bytes without FF,
// then EOI unless cut.
std::vector<u8> jpeg_bytes(size_t entropy, bool with_end)
{
    std::vector<u8> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                             0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
    for (size_t i = 0; i < entropy; ++i)
        bytes.push_back(static_cast<u8>(i % 250));
    if (with_end)
    {
        bytes.push_back(0xFF);
        bytes.push_back(0xD9);
    }
    return bytes;
}

std::string hash_of(const std::string& contents)
{
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    compute_hash(hash, contents.data(), contents.size());
    std::string text = text_of(hash);
    stringbuffer_release(hash);
    return text;
}

// A download task as the context would hand it to the save step: its folders
// and name from the camera layer, the downloaded bytes in a transfer buffer.
class PhotoTask
{
public:
    explicit PhotoTask(const std::string& name, const std::string& folder, const std::string& fallback,
                       const std::string& type = "")
    {
        mtp_objectinfo_t object;
        mtp_objectinfo_initialise(object, MTP_PROTOCOL_GENERIC, 7);
        stringbuffer_set(object.filename, "IMG_0001.JPG");
        task = mtp_downloadtask_create(device, object, false, nullptr);
        mtp_objectinfo_release(object);
        stringbuffer_set(task->photo_name, view(name));
        stringbuffer_set(task->download_folder, view(folder));
        stringbuffer_set(task->fallback_folder, view(fallback));
        stringbuffer_set(task->file_type, view(type));
        mtp_buffer_initialise(buffer);
        task->transfer_buffer = &buffer;
    }
    ~PhotoTask()
    {
        mtp_downloadtask_destroy(task);
        mtp_buffer_release(buffer);
    }
    PhotoTask(const PhotoTask&) = delete;
    PhotoTask& operator=(const PhotoTask&) = delete;

    void SetBytes(const std::vector<u8>& bytes, bool announce = true)
    {
        mtp_buffer_allocate(buffer, bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer.data);
        task->object.size = announce ? static_cast<u32>(bytes.size()) : 0;
    }
    // The bytes written into the photo's file as a streamed download does.
    void Stream(const std::vector<u8>& bytes)
    {
        FILE* file = mtp_fopen_photo(*task);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        ASSERT_EQ(fclose(file), 0);
    }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length); }
    std::string Target() const { return text_of(task->target.path); }
    std::string Name() const { return text_of(task->photo_name); }
    std::string Hash() const { return text_of(task->hash); }

    mtp_device_t device = {};
    mtp_downloadtask_t* task = nullptr;
    mtp_buffer_t buffer;
};

struct PhotoFile : ::testing::Test
{
    void TearDown() override { mtp_photofile_set_publish_mode(MTP_PUBLISH_AUTO); }

    // Only the photos: no temporary file may be left behind.
    void ExpectNoTemporaryFiles(const std::string& folder)
    {
        for (const std::string& name : entries(folder))
            EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
    }

    LogCapture log;
    TempDir dir;
};
} // namespace

// --- unique names ----------------------------------------------------------------------

TEST_F(PhotoFile, FindFilenameFollowsTheExistingNames)
{
    struct Case
    {
        const char* why;
        std::vector<std::string> files; // present beforehand
        std::vector<std::string> folders;
        const char* type;
        bool unique;
        const char* name;
        const char* expected; // "" when it must fail
    };
    const Case cases[] = {
        {"a free name is kept", {}, {}, "", true, "a.jpg", "a.jpg"},
        {"a taken name gets the first number", {"a.jpg"}, {}, "", true, "a.jpg", "a_1.jpg"},
        {"numbers count on past taken ones", {"a.jpg", "a_1.jpg"}, {}, "", true, "a.jpg", "a_2.jpg"},
        {"a gap is filled", {"a.jpg", "a_2.jpg"}, {}, "", true, "a.jpg", "a_1.jpg"},
        {"a folder of that name holds no file", {}, {"a.jpg"}, "", true, "a.jpg", "a.jpg"},
        {"without unique a taken name is kept", {"a.jpg"}, {}, "", false, "a.jpg", "a.jpg"},
        {"the raw file type replaces the extension", {}, {}, "CR2", true, "LVP_0007.JPG", "LVP_0007.CR2"},
        {"the type may carry its dot", {}, {}, ".CR2", true, "LVP_0007.JPG", "LVP_0007.CR2"},
        {"the type's name is what is taken", {"LVP_0007.CR2"}, {}, "CR2", true, "LVP_0007.JPG", "LVP_0007_1.CR2"},
        {"the JPEG of the pair does not take the raw name", {"LVP_0007.JPG"}, {}, "CR2", true, "LVP_0007.JPG",
         "LVP_0007.CR2"},
        {"a name without extension gets the type", {}, {}, "NEF", true, "DSC_0001", "DSC_0001.NEF"},
        {"a camera's folder path stays one name", {}, {}, "", true, "DCIM/100CANON/IMG_1.JPG",
         "DCIM_100CANON_IMG_1.JPG"},
        {"a climbing name stays inside", {}, {}, "", true, "../../etc/passwd", "___.._etc_passwd"},
        {"a backslash is no separator either", {}, {}, "", true, "..\\x.jpg", "___x.jpg"},
        // Every photo must be saved: a name without a stem gets one, and no
        // photo is hidden by a leading dot.
        {"an empty name gets a stem", {}, {}, "", true, "", "photo"},
        {"a bare extension gets a stem", {}, {}, "", true, ".jpg", "photo.jpg"},
        // A name that is '.' is text from outside: '_', as '..' gives '__'.
        {"a dot is one piece", {}, {}, "", true, ".", "_"},
        {"two dots are one piece", {}, {}, "", true, "..", "__"},
        {"a hidden name gets a stem", {}, {}, "", true, ".hidden", "photo.hidden"},
        {"a hidden name with a stem loses its dot", {}, {}, "", true, ".a.jpg", "a.jpg"},
        {"a stem-less name with a type", {"photo.CR2"}, {}, "CR2", true, ".jpg", "photo_1.CR2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TempDir folder;
        for (const std::string& file : c.files)
            write_file(folder.File(file), "x");
        for (const std::string& sub : c.folders)
            fs::create_directory(folder.File(sub));
        stringbuffer_t name;
        stringbuffer_initialise(name);
        stringbuffer_set(name, c.name);
        filename_t target;
        filename_initialise(target);
        bool ok = mtp_find_filename(view(folder.Path()), string_make(c.type), c.unique, name, target);
        if (c.expected[0] == 0)
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(text_of(target.path), "");
            EXPECT_EQ(text_of(name), c.name);
        }
        else
        {
            ASSERT_TRUE(ok);
            EXPECT_EQ(text_of(name), c.expected);
            EXPECT_EQ(text_of(target.path), folder.File(c.expected));
            EXPECT_EQ(text_of(target.dir.path), folder.Path());
        }
        filename_release(target);
        stringbuffer_release(name);
    }
}

namespace
{
// Every multi-byte sequence complete: a name cut inside one would not be UTF-8.
bool WholeUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}
} // namespace

TEST_F(PhotoFile, NamesTooLongForTheFileSystemAreShortenedKeepingTheExtension)
{
    // File systems take 255 bytes per name. A camera's UTF-16 name of 128
    // characters can pass that once in UTF-8, and a name of 250 or more leaves
    // no room for the counter of a second photo of that name.
    const std::string accent = "\xC3\xA9"; // two bytes in UTF-8
    std::string accented;
    for (int i = 0; i < 130; ++i)
        accented += accent;
    struct Case
    {
        const char* why;
        std::string name;
        const char* type;
    };
    const Case cases[] = {
        {"300 ASCII characters", std::string(300, 'a') + ".JPG", ""},
        {"250 characters: no room for a counter", std::string(246, 'b') + ".jpg", ""},
        {"130 two-byte characters", accented + ".jpg", ""},
        {"a long name with a raw type", std::string(260, 'c') + ".JPG", "CR2"},
        {"a long extension", "d." + std::string(300, 'e'), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TempDir folder;
        std::vector<std::string> names;
        for (int copy = 0; copy < 2; ++copy)
        {
            stringbuffer_t name;
            stringbuffer_initialise(name);
            stringbuffer_set(name, c.name.c_str());
            filename_t target;
            filename_initialise(target);
            ASSERT_TRUE(mtp_find_filename(view(folder.Path()), string_make(c.type), true, name, target));
            const std::string saved = text_of(name);
            EXPECT_LE(saved.size(), 255u);
            EXPECT_EQ(text_of(target.dir.path), folder.Path());
            // Whole UTF-8 sequences only, and the file can really be made.
            EXPECT_TRUE(WholeUtf8(saved)) << saved;
            std::ofstream(text_of(target.path)) << "photo " << copy;
            EXPECT_TRUE(fs::exists(text_of(target.path)));
            names.push_back(saved);
            filename_release(target);
            stringbuffer_release(name);
        }
        const std::string extension = std::string(c.type).empty() ? fs::path(c.name).extension().string()
                                                                   : std::string(".") + c.type;
        if (extension.size() <= MTP_PHOTO_MAX_EXTENSION_BYTES)
        {
            EXPECT_EQ(fs::path(names[0]).extension().string(), extension);
        }
        EXPECT_NE(names[0], names[1]);
        EXPECT_NE(names[1].find("_1."), std::string::npos) << names[1];
        EXPECT_TRUE(log.Contains("Photo name too long for the file system, shortened to:"));
    }
}

// A name the camera layer made may ask for sub folders with '/': they are
// made as needed under whichever folder takes the photo (the download folder,
// else the fallback folder), by every road a photo is saved (from memory,
// streamed into its file), and the name never leaves that folder. The name
// written back, and judged, keeps the sub folders. A name that may not ask
// for them (a camera's, another computer's) stays one file name.
TEST_F(PhotoFile, SubFoldersOfANameAreMadeInsideTheFolderThatTakesThePhoto)
{
    const std::string long_component(300, 'y');
    const std::string cut_component(MTP_PHOTO_MAX_NAME_BYTES, 'y');
    std::string too_deep;
    for (int i = 0; i < 17; ++i)
        too_deep += std::string(250, 'd') + "/";
    struct Case
    {
        const char* why;
        std::string name;
        bool subfolders;
        std::string expected; // relative to the folder that takes the photo
    };
    const Case cases[] = {
        {"sub folders", "sub/dir/x_1.JPG", true, "sub/dir/x_1.JPG"},
        {"an empty component is removed", "sub//x_1.JPG", true, "sub/x_1.JPG"},
        {"a leading '/' is removed", "/abs/x_1.JPG", true, "abs/x_1.JPG"},
        {"'..' components are removed", "../../etc/x_1.JPG", true, "etc/x_1.JPG"},
        {"'.' components are removed", "./a/./x_1.JPG", true, "a/x_1.JPG"},
        {"a backslash is no separator", "a\\b/x_1.JPG", true, "a_b/x_1.JPG"},
        {"a leading '..' of a component is replaced", "..a/x_1.JPG", true, "__a/x_1.JPG"},
        {"a name that is only a folder gets a stem", "sub/", true, "sub/photo.JPG"},
        {"a sub folder's leading '.' becomes '_': no hidden folder", ".hidden/x_1.JPG", true, "_hidden/x_1.JPG"},
        {"a component longer than the file system takes is cut", long_component + "/x_1.JPG", true,
         cut_component + "/x_1.JPG"},
        {"sub folders past the path limit are left out", too_deep + "x_1.JPG", true, "x_1.JPG"},
        {"a name that may not ask for sub folders stays one", "sub/dir/x_1.JPG", false, "sub_dir_x_1.JPG"},
    };
    enum Road
    {
        FROM_MEMORY,
        STREAMED,
        FALLBACK,
    };
    const char* roads[] = {"saved from memory", "streamed into its file", "into the fallback folder"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        for (int road = FROM_MEMORY; road <= FALLBACK; ++road)
        {
            SCOPED_TRACE(roads[road]);
            TempDir base;
            const std::string photos = base.File("photos");
            const std::string backup = base.File("Backup");
            if (road == FALLBACK)
                write_file(photos, "a file where the download folder should be");
            PhotoTask photo(c.name, photos, backup, "JPG");
            photo.task->name_subfolders = c.subfolders;
            const std::vector<u8> bytes = pattern_bytes(5000, 3);
            if (road == STREAMED)
                ASSERT_NO_FATAL_FAILURE(photo.Stream(bytes));
            else
                photo.SetBytes(bytes);
            ASSERT_TRUE(mtp_save_photo(*photo.task));
            const std::string folder = road == FALLBACK ? backup : photos;
            EXPECT_EQ(photo.Target(), folder + "/" + c.expected);
            EXPECT_EQ(photo.Name(), c.expected);
            EXPECT_EQ(read_file(folder + "/" + c.expected), std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(fs::path(fs::relative(photo.Target(), base.Path())).begin()->string(),
                      road == FALLBACK ? "Backup" : "photos")
                << "inside the folder that took it";
            // Judged by the name it is saved under.
            stringbuffer_t saved;
            stringbuffer_initialise(saved);
            ASSERT_TRUE(mtp_photoname_saved(saved, string_make("JPG"), view(c.name), c.subfolders));
            // Without a folder the path limit cannot be judged: such a name
            // (longer than any the expression makes) is judged whole.
            EXPECT_TRUE(text_of(saved) == c.expected || (c.name == too_deep + "x_1.JPG" && text_of(saved) == c.name));
            stringbuffer_release(saved);
        }
    }
}

// Sub folders of the length that gives the longest path a save writes in
// the folder (the file's name with its longest counter, or the temporary
// file it is first written as, whichever is longer) the bytes asked: a run
// of 250-byte names and one to make up the rest.
std::string subfolders_for(u64 folder_bytes, u64 leaf_bytes, u64 path_bytes)
{
    u64 rest = path_bytes - folder_bytes - 1 - leaf_bytes;
    std::string subfolders;
    while (rest > 251 + 2)
    {
        subfolders += std::string(250, 'd') + "/";
        rest -= 251;
    }
    return subfolders + std::string(rest - 1, 'e') + "/";
}

// Whole paths at the system's limit, the download folder included: a path
// of 4,095 bytes (the 4,096 of PATH_MAX count the terminating zero) keeps
// its sub folders, one of 4,096 is saved in the folder itself with the
// caller told, by every road that writes (saved from memory, streamed, the
// grid's save of a copy). The path judged is the longest a save writes: the
// name with its longest counter ("_100000"), or, for a short name, the
// temporary file written first. Once the sub folders were left out of any
// path with the longest file name (255 bytes), so a path of 4,000 bytes
// lost them.
TEST_F(PhotoFile, PathsAtTheSystemsLimitKeepTheirSubFoldersUpTo4095Bytes)
{
    const u64 counter = 7;
    const u64 temporary = mtp_photofile_temporary_name_bytes();
    struct Case
    {
        const char* why;
        std::string file; // the name's file, extension included
        u64 path;         // bytes of the longest path the save writes
        bool kept;
    };
    const std::string long_file = std::string(96, 'f') + ".JPG";
    const Case cases[] = {
        {"a file of 100 bytes, 4,094 bytes", long_file, 4094, true},
        {"a file of 100 bytes, 4,095 bytes", long_file, 4095, true},
        {"a file of 100 bytes, 4,096 bytes", long_file, 4096, false},
        {"a short file, whose temporary is longer, 4,095 bytes", "1.JPG", 4095, true},
        {"a short file, whose temporary is longer, 4,096 bytes", "1.JPG", 4096, false},
    };
    enum Road
    {
        FROM_MEMORY,
        STREAMED,
        SAVE_UNIQUE,
    };
    const char* roads[] = {"saved from memory", "streamed into its file", "a copy saved by mtp_save_unique"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        ASSERT_GT(temporary, std::string("1.JPG").size() + counter);
        ASSERT_LT(temporary, long_file.size() + counter);
        for (int road = FROM_MEMORY; road <= SAVE_UNIQUE; ++road)
        {
            SCOPED_TRACE(roads[road]);
            TempDir base;
            const std::string folder = base.Path();
            const u64 leaf = std::max<u64>(c.file.size() + counter, temporary);
            const std::string subfolders = subfolders_for(folder.size(), leaf, c.path);
            ASSERT_EQ(folder.size() + 1 + subfolders.size() + leaf, c.path);
            const std::string name = subfolders + c.file;
            const std::string expected = c.kept ? name : c.file;
            const std::vector<u8> bytes = pattern_bytes(3000, 5);
            // Twice: the second takes "_1", within the room kept for it.
            for (int copy = 0; copy < 2; ++copy)
            {
                SCOPED_TRACE(copy ? "the second photo of the name" : "the first");
                std::string saved;
                std::string target;
                bool left_out = !c.kept;
                if (road == SAVE_UNIQUE)
                {
                    stringbuffer_t chosen;
                    stringbuffer_initialise(chosen);
                    stringbuffer_set(chosen, view(name));
                    filename_t file;
                    filename_initialise(file);
                    ASSERT_TRUE(mtp_save_unique(view(folder), empty_str, chosen,
                                                memory_t{bytes.data(), bytes.size()}, file, nullptr, true,
                                                &left_out));
                    saved = text_of(chosen);
                    target = text_of(file.path);
                    filename_release(file);
                    stringbuffer_release(chosen);
                }
                else
                {
                    PhotoTask photo(name, folder, base.File("backup"));
                    photo.task->name_subfolders = true;
                    if (road == STREAMED)
                        ASSERT_NO_FATAL_FAILURE(photo.Stream(bytes));
                    else
                        photo.SetBytes(bytes);
                    ASSERT_TRUE(mtp_save_photo(*photo.task));
                    saved = photo.Name();
                    target = photo.Target();
                    left_out = photo.task->folders_left_out;
                }
                std::string wanted = expected;
                if (copy)
                    wanted.insert(wanted.size() - 4, "_1");
                EXPECT_EQ(saved, wanted);
                EXPECT_EQ(target, folder + "/" + wanted);
                EXPECT_EQ(left_out, !c.kept);
                EXPECT_EQ(read_file(folder + "/" + wanted), std::string(bytes.begin(), bytes.end()));
            }
            EXPECT_FALSE(log.Contains("Photo sub folders too long")) << "the callers say so, once";
        }
    }
}

// A crashed run leaves its unfinished photos in the sub folders it saved
// into, which no start sweeps: the first save of this run into one sweeps it
// (only this computer's files of processes that are gone), on every road that
// writes.
TEST_F(PhotoFile, ACrashedRunsTemporariesInASubFolderGoBeforeThisRunWritesThere)
{
    const std::string sub = dir.File("2024/03");
    for (const bool streamed : {false, true})
    {
        SCOPED_TRACE(streamed ? "streamed into its file" : "saved from memory");
        const std::string folder = sub + (streamed ? "/streamed" : "/memory");
        fs::create_directories(folder);
        const std::string gone = camera_test::UnfinishedPhotoFile(folder, true, 1);
        const std::string live = camera_test::UnfinishedPhotoFile(folder, false, 2);
        for (const std::string& path : {gone, live})
            write_file(path, "part of a photo");
        PhotoTask photo(std::string("2024/03/") + (streamed ? "streamed" : "memory") + "/LVP_1.JPG", dir.Path(),
                        dir.File("Backup"), "JPG");
        photo.task->name_subfolders = true;
        const std::vector<u8> bytes = pattern_bytes(5000, 5);
        if (streamed)
            ASSERT_NO_FATAL_FAILURE(photo.Stream(bytes));
        else
            photo.SetBytes(bytes);
        ASSERT_TRUE(mtp_save_photo(*photo.task));
        EXPECT_EQ(photo.Target(), folder + "/LVP_1.JPG");
        EXPECT_FALSE(fs::exists(gone)) << "its process is gone";
        EXPECT_TRUE(fs::exists(live)) << "another instance may be writing it";
        EXPECT_TRUE(
            log.Contains("Removed 1 unfinished photo files left by an earlier run of this computer in: " + folder));
    }
}

// A second photo of the same name in a sub folder takes the next number there.
TEST_F(PhotoFile, NamesInASubFolderAreNumberedThere)
{
    for (const char* expected : {"2024/03/LVP_1.JPG", "2024/03/LVP_1_1.JPG"})
    {
        SCOPED_TRACE(expected);
        stringbuffer_t name;
        stringbuffer_initialise(name);
        stringbuffer_set(name, "2024/03/LVP_1.JPG");
        filename_t target;
        filename_initialise(target);
        const std::string contents = "photo";
        ASSERT_TRUE(mtp_save_unique(view(dir.Path()), empty_str, name,
                                    memory_t{contents.data(), contents.size()}, target, nullptr, true));
        EXPECT_EQ(text_of(name), expected);
        EXPECT_EQ(text_of(target.path), dir.File(expected));
        filename_release(target);
        stringbuffer_release(name);
    }
    ExpectNoTemporaryFiles(dir.File("2024/03"));
}

TEST_F(PhotoFile, FindFilenameRefusesAnEmptyFolder)
{
    // Joined as text, an empty folder would put the photo at the root.
    stringbuffer_t name;
    stringbuffer_initialise(name);
    stringbuffer_set(name, "a.jpg");
    filename_t target;
    filename_initialise(target);
    EXPECT_FALSE(mtp_find_filename(empty_str, empty_str, true, name, target));
    EXPECT_EQ(text_of(target.path), "");
    EXPECT_TRUE(log.Contains("Failed to find file name for photo: a.jpg - no folder"));
    filename_release(target);
    stringbuffer_release(name);
}

// --- saving ----------------------------------------------------------------------------

TEST_F(PhotoFile, SavedBytesAndHashAreWhatWasDownloaded)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // the engine's routine lines are at Debug
    write_file(dir.File("LVP_0001.JPG"), "an earlier photo");
    PhotoTask photo("LVP_0001.JPG", dir.Path(), dir.File("Backup"));
    photo.SetBytes(jpeg_bytes(5000, true));

    ASSERT_TRUE(mtp_save_photo(*photo.task));

    EXPECT_EQ(photo.Name(), "LVP_0001_1.JPG");
    EXPECT_EQ(photo.Target(), dir.File("LVP_0001_1.JPG"));
    std::string saved = read_file(photo.Target());
    EXPECT_EQ(saved, photo.Bytes());
    EXPECT_EQ(photo.Hash(), hash_of(saved));
    EXPECT_EQ(photo.Hash().size(), 32u);
    EXPECT_EQ(read_file(dir.File("LVP_0001.JPG")), "an earlier photo");
    EXPECT_TRUE(log.Contains("Photo saved in"));
    EXPECT_TRUE(log.Contains("Computed hash in"));
    EXPECT_FALSE(log.Contains("corrupted"));
    EXPECT_FALSE(fs::exists(dir.File("Backup")));
    ExpectNoTemporaryFiles(dir.Path());

    // The file form of the hash reads the same bytes back.
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    EXPECT_TRUE(mtp_compute_hash(hash, view(photo.Name()), photo.task->target));
    EXPECT_EQ(text_of(hash), photo.Hash());
    stringbuffer_release(hash);
}

TEST_F(PhotoFile, MissingDownloadFolderIsCreated)
{
    std::string folder = dir.File("Lumivane 3/2024/shoot");
    PhotoTask photo("LVP_0002.JPG", folder, dir.File("Backup"));
    photo.SetBytes(pattern_bytes(1000, 2));
    ASSERT_TRUE(mtp_save_photo(*photo.task));
    EXPECT_EQ(read_file(folder + "/LVP_0002.JPG"), photo.Bytes());
}

TEST_F(PhotoFile, DownloadFolderThatIsAFileFallsBackToBackup)
{
    write_file(dir.File("Lumivane 3"), "not a folder");
    fs::create_directory(dir.File("Backup"));
    write_file(dir.File("Backup/LVP_0003.CR2"), "an older raw");
    PhotoTask photo("LVP_0003.JPG", dir.File("Lumivane 3"), dir.File("Backup"), "CR2");
    photo.SetBytes(pattern_bytes(4096, 3));

    ASSERT_TRUE(mtp_save_photo(*photo.task));

    // Why and where, for the camera layer's one line; no Error of its own.
    EXPECT_EQ(text_of(photo.task->fallback_cause), "it is a file, not a folder");
    EXPECT_EQ(text_of(photo.task->refused_folder), dir.File("Lumivane 3"));
    EXPECT_FALSE(log.Contains("Failed to create folder for photo"));
    EXPECT_EQ(photo.Target(), dir.File("Backup/LVP_0003_1.CR2"));
    EXPECT_EQ(photo.Name(), "LVP_0003_1.CR2");
    EXPECT_EQ(read_file(photo.Target()), photo.Bytes());
    EXPECT_EQ(read_file(dir.File("Lumivane 3")), "not a folder");
    EXPECT_EQ(read_file(dir.File("Backup/LVP_0003.CR2")), "an older raw");
    EXPECT_FALSE(photo.Hash().empty());
}

TEST_F(PhotoFile, FailedSavesLeaveNothingBehind)
{
    // The failure's line names the last place tried, never a name at the
    // root that nobody tried: the fallback folder, else the download
    // folder, else that there is neither (nothing can be written).
    struct Case
    {
        const char* why;
        bool folder_is_file;
        bool empty_bytes;
        const char* expected_log; // after the folder it names, "" for the download folder's
        bool fallback;            // a fallback folder is set
        bool download;            // a download folder is set
    };
    const Case cases[] = {
        {"both folders are files", true, false, "Photo LVP_0004.JPG not saved, no folder took it: it stays on its camera - {download} could not be written (it is a file, not a folder); {fallback} could not be written (it is a file, not a folder)", true, true},
        {"no bytes arrived", false, true, "Failed to save photo, no data: LVP_0004.JPG", true, true},
        {"no fallback folder", true, false, "Photo LVP_0004.JPG not saved, no folder took it: it stays on its camera - {download} could not be written (it is a file, not a folder)", false, true},
        {"no folder at all", true, false, "Photo LVP_0004.JPG not saved, no folder took it: it stays on its camera - no download folder is set",
         false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TempDir folder;
        log.Clear();
        std::string download = folder.File("photos");
        std::string fallback = folder.File("Backup");
        if (c.folder_is_file)
        {
            write_file(download, "file");
            write_file(fallback, "file");
        }
        else
        {
            fs::create_directory(download);
        }
        PhotoTask photo("LVP_0004.JPG", c.download ? download : "", c.fallback ? fallback : "");
        photo.SetBytes(c.empty_bytes ? std::vector<u8>() : pattern_bytes(100, 4));
        EXPECT_FALSE(mtp_save_photo(*photo.task));
        std::string expected = c.expected_log;
        for (const auto& mark : {std::make_pair(std::string("{fallback}"), fallback),
                                 std::make_pair(std::string("{download}"), download)})
            if (expected.find(mark.first) != std::string::npos)
                expected.replace(expected.find(mark.first), mark.first.size(), mark.second);
        EXPECT_TRUE(log.Contains(expected)) << expected;
        EXPECT_FALSE(log.Contains("/LVP_0004.JPG not saved")) << "no name at the root";
        EXPECT_EQ(photo.Hash(), "");
        if (!c.folder_is_file)
            EXPECT_TRUE(entries(download).empty());
        else
            EXPECT_EQ(entries(folder.Path()), (std::set<std::string>{"photos", "Backup"}));
    }
}

TEST_F(PhotoFile, AWriteThatFailsPartWayLeavesNoPartialPhoto)
{
    // The file size limit makes the write fail after the first bytes, as a
    // full disk would.
    PhotoTask photo("LVP_0005.JPG", dir.File("photos"), dir.File("Backup"));
    photo.SetBytes(pattern_bytes(100000, 5));
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    bool saved = mtp_save_photo(*photo.task);

    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(saved);

    // The download folder's failure is the caller's to say, the fallback's
    // goes in the one line of the end.
    EXPECT_EQ(text_of(photo.task->fallback_cause), "File too large");
    EXPECT_EQ(text_of(photo.task->refused_folder), dir.File("photos"));
    EXPECT_EQ(log.Count("Failed to write photo"), 0u) << "each folder's failure is in the one line";
    EXPECT_EQ(log.Count("not saved, no folder took it: it stays on its camera - " + dir.File("photos") +
                        " could not be written (File too large); " + dir.File("Backup") +
                        " could not be written (File too large)"),
              1u);
    EXPECT_TRUE(entries(dir.File("photos")).empty());
    EXPECT_TRUE(entries(dir.File("Backup")).empty());
}

TEST_F(PhotoFile, PayloadChecksWarnAboutCutPhotos)
{
    struct Case
    {
        const char* why;
        std::vector<u8> bytes;
        bool announce;      // ObjectInfo announced the size of the bytes
        u32 announced_size; // instead, when not 0
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"a whole JPEG", jpeg_bytes(3000, true), true, 0, ""},
        {"a JPEG cut before its end marker", jpeg_bytes(3000, false), true, 0,
         "Photo may be corrupted, no end of image marker"},
        {"fewer bytes than the camera announced", jpeg_bytes(3000, true), false, 9000,
         "Photo may be corrupted, detected size mismatch: 3032 (expected 9000)"},
        {"a raw file has no end marker to miss", pattern_bytes(3000, 6), true, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TempDir folder;
        log.Clear();
        PhotoTask photo("LVP_0006.JPG", folder.Path(), folder.File("Backup"));
        photo.SetBytes(c.bytes, c.announce);
        if (c.announced_size)
            photo.task->object.size = c.announced_size;
        // A cut photo is still saved: it may be all there is of it.
        ASSERT_TRUE(mtp_save_photo(*photo.task));
        EXPECT_EQ(read_file(photo.Target()), photo.Bytes());
        if (c.warning[0])
            EXPECT_TRUE(log.Contains(c.warning));
        else
            EXPECT_FALSE(log.Contains("corrupted"));
    }
}

TEST_F(PhotoFile, StreamedFileAppearsUnderItsNameOnlyWhenPublished)
{
    write_file(dir.File("MVI_0001.MOV"), "an older movie");
    PhotoTask photo("MVI_0001.MOV", dir.Path(), dir.File("Backup"));
    FILE* file = mtp_fopen_photo(*photo.task);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(photo.task->written_to_file);
    EXPECT_EQ(photo.Target(), dir.File("MVI_0001_1.MOV"));
    std::vector<u8> movie = pattern_bytes(200000, 7);
    ASSERT_EQ(fwrite(movie.data(), 1, movie.size(), file), movie.size());
    ASSERT_EQ(fclose(file), 0);
    // Written and closed, but not yet published: no file holds the name.
    EXPECT_FALSE(fs::exists(dir.File("MVI_0001_1.MOV")));
    // Another photo takes the name meanwhile; the movie moves on to the next.
    write_file(dir.File("MVI_0001_1.MOV"), "a photo of another camera");

    ASSERT_TRUE(mtp_save_photo(*photo.task));

    EXPECT_EQ(photo.Target(), dir.File("MVI_0001_2.MOV"));
    EXPECT_EQ(photo.Name(), "MVI_0001_2.MOV");
    EXPECT_EQ(read_file(photo.Target()), std::string(movie.begin(), movie.end()));
    EXPECT_EQ(read_file(dir.File("MVI_0001_1.MOV")), "a photo of another camera");
    EXPECT_EQ(photo.Hash(), "");
    ExpectNoTemporaryFiles(dir.Path());
}

TEST_F(PhotoFile, StreamedFileNeverPublishedIsRemoved)
{
    {
        PhotoTask photo("MVI_0002.MOV", dir.Path(), dir.File("Backup"));
        FILE* file = mtp_fopen_photo(*photo.task);
        ASSERT_NE(file, nullptr);
        fputs("half a movie", file);
        fclose(file);
        EXPECT_EQ(entries(dir.Path()).size(), 1u); // the temporary file
    }
    EXPECT_TRUE(entries(dir.Path()).empty());
}

TEST_F(PhotoFile, StreamedFileFallsBackAndFailsCleanly)
{
    write_file(dir.File("photos"), "not a folder");
    {
        PhotoTask photo("MVI_0003.MOV", dir.File("photos"), dir.File("Backup"));
        FILE* file = mtp_fopen_photo(*photo.task);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(text_of(photo.task->fallback_cause), "it is a file, not a folder");
        EXPECT_EQ(text_of(photo.task->refused_folder), dir.File("photos"));
        EXPECT_EQ(photo.Target(), dir.File("Backup/MVI_0003.MOV"));
        fclose(file);
    }
    write_file(dir.File("Backup2"), "not a folder either");
    PhotoTask photo("MVI_0003.MOV", dir.File("photos"), dir.File("Backup2"));
    EXPECT_EQ(mtp_fopen_photo(*photo.task), nullptr);
    EXPECT_TRUE(log.Contains(" MVI_0003.MOV not saved, no folder took it: it stays on its camera - " +
                             dir.File("photos") + " could not be written (it is a file, not a folder); " +
                             dir.File("Backup2") + " could not be written (it is a file, not a folder)"));
}

// The folder named when the download folder refuses a photo is the one that
// could not be written: the download folder, or the sub folder of the
// photo's name where a file stands in its place (not the download folder,
// which takes other photos), or the folder a missing sub folder could not be
// made in. The save's own lines stay below Error: the camera layer says it
// once with the fallback it led to.
TEST_F(PhotoFile, TheFolderThatCouldNotBeWrittenIsNamed)
{
    struct Case
    {
        const char* why;
        const char* file;  // a regular file made here, under the case's folder
        const char* name;  // the photo's name, sub folders included
        const char* refused;
        const char* cause; // "{root}" stands for the case's folder
    };
    const Case cases[] = {
        {"the download folder is a file", "photos", "LVP_1.JPG", "photos", "it is a file, not a folder"},
        {"its sub folder is a file", "photos/day", "day/LVP_1.JPG", "photos/day", "it is a file, not a folder"},
        {"a sub folder's parent is a file", "photos/day", "day/cam/LVP_1.JPG", "photos/day",
         "{root}/photos/day is a file, not a folder"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string root = dir.File("case" + std::to_string(n++));
        fs::create_directories(root + "/photos");
        fs::remove(root + "/" + c.file);
        write_file(root + "/" + c.file, "not a folder");
        PhotoTask photo(c.name, root + "/photos", root + "/Backup");
        photo.task->name_subfolders = true;
        photo.SetBytes(pattern_bytes(5000, 9));
        log.Clear();
        ASSERT_TRUE(mtp_save_photo(*photo.task));
        EXPECT_EQ(photo.Target(), root + "/Backup/" + c.name);
        EXPECT_EQ(text_of(photo.task->refused_folder), root + "/" + c.refused);
        std::string cause = c.cause;
        if (cause.rfind("{root}", 0) == 0)
            cause = root + cause.substr(6);
        EXPECT_EQ(text_of(photo.task->fallback_cause), cause);
        EXPECT_FALSE(log.Contains(" Error] ")) << "said by the camera layer, with the fallback";
    }

    // A folder this user cannot write in: the sub folder could not be made
    // in it, so it is the one named. As an ordinary user (root writes there).
    const std::string shared = dir.File("shared");
    fs::create_directories(shared);
    fs::permissions(dir.Path(), fs::perms::all);
    fs::permissions(shared, fs::perms::all);
    const int status = lumivane_test::RunUnprivileged([&] {
        const std::string photos = shared + "/photos";
        if (mkdir(photos.c_str(), 0555) != 0)
            return 100;
        PhotoTask photo("day/LVP_1.JPG", photos, shared + "/Backup");
        photo.task->name_subfolders = true;
        photo.SetBytes(pattern_bytes(5000, 9));
        if (!mtp_save_photo(*photo.task) || photo.Target() != shared + "/Backup/day/LVP_1.JPG")
            return 1;
        return (text_of(photo.task->refused_folder) == photos ? 0 : 2) |
               (text_of(photo.task->fallback_cause) == "Permission denied" ? 0 : 4);
    });
    EXPECT_EQ(status, 0) << "1: not saved in the fallback folder, 2: another folder named, 4: another cause";
}

// A streamed download's folder changed while the object streams (a session
// rotation "mv photos photos.archive && mkdir photos", a folder removed, a
// file in its place): the file is followed by its handle, not its path. It
// is saved whole in the download folder as it stands at the end, or in the
// fallback folder, and no unfinished file is left anywhere, also not in the
// folder that was moved with it in it. Both ways are taken: moved from the
// moved folder, and copied from the handle when the file has no name left.
TEST_F(PhotoFile, AStreamedFileIsSavedWholeWhateverBecameOfItsFolder)
{
    enum class Change
    {
        kRenamedAndMadeAgain,
        kRenamed,
        kRemoved,
        kReplacedByAFile,
        kBothFoldersFiles,
    };
    struct Case
    {
        const char* why;
        Change change;
        const char* name;      // the photo's name, sub folders included
        const char* saved;     // where it must be, under the case's folder; empty: nowhere
        const char* cause;     // why the download folder refused it ("{photos}" its path); empty: it took it
    };
    const Case cases[] = {
        {"renamed, a new folder made in its place", Change::kRenamedAndMadeAgain, "MVI_0001.MOV",
         "photos/MVI_0001.MOV", ""},
        {"renamed, nothing in its place", Change::kRenamed, "MVI_0001.MOV", "photos/MVI_0001.MOV", ""},
        {"removed with the file in it", Change::kRemoved, "MVI_0001.MOV", "photos/MVI_0001.MOV", ""},
        {"replaced by a file", Change::kReplacedByAFile, "MVI_0001.MOV", "Backup/MVI_0001.MOV",
         "it is a file, not a folder"},
        {"the sub folder's parent renamed", Change::kRenamedAndMadeAgain, "2024/MVI_0001.MOV",
         "photos/2024/MVI_0001.MOV", ""},
        {"the sub folder's parent replaced by a file", Change::kReplacedByAFile, "2024/MVI_0001.MOV",
         "Backup/2024/MVI_0001.MOV", "{photos} is a file, not a folder"},
        {"no folder takes it", Change::kBothFoldersFiles, "MVI_0001.MOV", "", "it is a file, not a folder"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string root = dir.File("case" + std::to_string(n++));
        const std::string photos = root + "/photos";
        const std::string backup = root + "/Backup";
        fs::create_directories(photos);
        const std::vector<u8> bytes = pattern_bytes(300000, static_cast<u32>(n));
        PhotoTask photo(c.name, photos, backup);
        photo.task->name_subfolders = true;
        FILE* file = mtp_fopen_photo(*photo.task);
        ASSERT_NE(file, nullptr);
        const size_t half = bytes.size() / 2;
        ASSERT_EQ(fwrite(bytes.data(), 1, half, file), half);
        ASSERT_EQ(fflush(file), 0);
        switch (c.change)
        {
        case Change::kRenamedAndMadeAgain:
            fs::rename(photos, photos + ".archive");
            fs::create_directory(photos);
            break;
        case Change::kRenamed:
            fs::rename(photos, photos + ".archive");
            break;
        case Change::kRemoved:
            fs::remove_all(photos);
            break;
        case Change::kReplacedByAFile:
            fs::remove_all(photos);
            write_file(photos, "not a folder");
            break;
        case Change::kBothFoldersFiles:
            fs::remove_all(photos);
            write_file(photos, "not a folder");
            write_file(backup, "not a folder either");
            break;
        }
        ASSERT_EQ(fwrite(bytes.data() + half, 1, bytes.size() - half, file), bytes.size() - half);
        ASSERT_EQ(fclose(file), 0);

        const bool saved = mtp_save_photo(*photo.task);
        EXPECT_EQ(saved, c.saved[0] != 0);
        EXPECT_EQ(photo.task->file_failed, !saved) << "fetched again when no folder took it";
        if (saved)
        {
            EXPECT_EQ(photo.Target(), root + "/" + c.saved);
            EXPECT_EQ(read_file(photo.Target()), std::string(bytes.begin(), bytes.end()));
        }
        std::string cause = c.cause;
        if (cause.rfind("{photos}", 0) == 0)
            cause = photos + cause.substr(8);
        EXPECT_EQ(text_of(photo.task->fallback_cause), cause);
        EXPECT_EQ(text_of(photo.task->refused_folder), c.cause[0] ? photos : "");
        // Nothing unfinished anywhere, and no handle held after the save.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
                << "left behind: " << entry.path();
        EXPECT_EQ(photo.task->partial_fd, -1);
        EXPECT_EQ(photo.task->partial_folder_fd, -1);
        // The moved folder keeps no file of it, under any name.
        if (fs::is_directory(photos + ".archive"))
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(photos + ".archive"))
                EXPECT_FALSE(entry.is_regular_file()) << "left in the moved folder: " << entry.path();
    }
}

// --- concurrent savers -----------------------------------------------------------------------

TEST_F(PhotoFile, FourThreadsSavingOneNameKeepAFileEach)
{
    struct Case
    {
        const char* why;
        mtp_publish_mode_t mode;
    };
    const Case cases[] = {
        {"exclusive rename", MTP_PUBLISH_AUTO},
        {"hard link (file systems without exclusive rename)", MTP_PUBLISH_LINK},
        {"placeholder (file systems without links)", MTP_PUBLISH_PLACEHOLDER},
    };
    const int kThreads = 4;
    const int kRounds = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mtp_photofile_set_publish_mode(c.mode);
        TempDir folder;
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round)
                {
                    // Each thread's photo differs, so a shared or truncated
                    // file shows in its contents.
                    std::vector<u8> bytes = pattern_bytes(20000 + t * 1000, t * 100 + round);
                    stringbuffer_t name;
                    stringbuffer_initialise(name);
                    stringbuffer_set(name, "LVP_0001.JPG");
                    filename_t target;
                    filename_initialise(target);
                    ready.fetch_add(1);
                    while (ready.load() < kThreads * (round + 1))
                        std::this_thread::yield();
                    if (!mtp_save_unique(view(folder.Path()), empty_str, name,
                                         memory_t{bytes.data(), bytes.size()}, target) ||
                        read_file(text_of(target.path)) != std::string(bytes.begin(), bytes.end()))
                        failures.fetch_add(1);
                    filename_release(target);
                    stringbuffer_release(name);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        std::set<std::string> names = entries(folder.Path());
        EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kRounds));
        EXPECT_EQ(names.count("LVP_0001.JPG"), 1u);
        EXPECT_EQ(names.count("LVP_0001_79.JPG"), 1u);
        ExpectNoTemporaryFiles(folder.Path());
    }
}

// --- hash and rate ------------------------------------------------------------------------------

TEST_F(PhotoFile, HashOfAMissingFileFails)
{
    filename_t file;
    filename_initialise(file);
    filename_set(file, view(dir.File("gone.jpg")));
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    stringbuffer_set(hash, "stale");
    EXPECT_FALSE(mtp_compute_hash(hash, string_make("gone.jpg"), file));
    EXPECT_EQ(text_of(hash), "");
    EXPECT_TRUE(log.Contains("Failed to compute hash for photo: gone.jpg"));
    stringbuffer_release(hash);
    filename_release(file);
}

TEST_F(PhotoFile, DownloadRateIsMebibytesPerSecond)
{
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_CAMERA, true); // the engine's routine lines are at Debug
    struct Case
    {
        const char* why;
        u64 ticks;
        u64 bytes;
        float rate;
    };
    const Case cases[] = {
        {"ten MiB in two seconds", 2000000, 10 * 1048576ull, 5.0f},
        {"25 MiB in half a second", 500000, 25 * 1048576ull, 50.0f},
        {"too quick to measure counts as one microsecond", 0, 1048576, 1000000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        orvo::timer_t timer = {0, c.ticks};
        EXPECT_FLOAT_EQ(mtp_compute_download_rate(timer, c.bytes), c.rate);
    }
    EXPECT_TRUE(log.Contains("Camera download performance: 10.00 mbytes in 2000.00 ms (5.00 mbytes/sec)"));
}

// A download folder in the private folder takes a photo only while the
// private folder's rule holds, judged at every save by each road (from
// memory, streamed into its file): made again with mode 0700 when it has
// gone; refused when a link, or a folder another user's, stands in its
// place, and the photo then goes to the fallback folder with the refusal
// as its cause, never through the link. The same for a link planted at
// the download folder itself or at a sub folder the photo's name makes; a
// private folder found open to others is set aside with what was planted
// in it, and the photo goes to a new one.
TEST_F(PhotoFile, ADownloadFolderInThePrivateFolderIsJudgedAtEverySave)
{
    const lumivane_test::PrivateTemp temp;
    const std::string& root = temp.root;
    const std::string& own = temp.own;
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directories(elsewhere);
    const std::string photos = own + "/Lumivane 3";
    const std::string backup = root + "/Backup";
    struct Case
    {
        const char* why;
        std::function<void()> change;
        const char* refusal; // null: saved in the private folder
        bool needs_root;
        std::string name = "LVP_1"; // a name with "/" makes sub folders
    };
    auto planted = [&](mode_t mode, const std::string& at) {
        return [&, mode, at] {
            std::error_code ignored;
            fs::remove(own, ignored);
            fs::remove_all(own, ignored);
            fs::create_directories(fs::path(own + "/" + at).parent_path());
            chmod(own.c_str(), mode);
            fs::create_directory_symlink(elsewhere, own + "/" + at);
        };
    };
    const Case cases[] = {
        {"gone: made again, 0700", [&] { fs::remove_all(own); }, nullptr, false},
        {"a link at the download folder", planted(0700, "Lumivane 3"), "Lumivane 3\" in the private folder is "
                                                                       "refused: it is a link", false},
        {"a link at a sub folder the name makes", planted(0700, "Lumivane 3/CamA"),
         "Lumivane 3/CamA\" in the private folder is refused: it is a link", false, "CamA/LVP_1"},
        {"a link at a sub folder below another", planted(0700, "Lumivane 3/CamA/2026"),
         "Lumivane 3/CamA/2026\" in the private folder is refused: it is a link", false, "CamA/2026/LVP_1"},
        {"open to others (0777), a link planted at the download folder: set aside, a new one", planted(0777,
                                                                                                    "Lumivane 3"),
         nullptr, false},
        {"open (0755), a link planted at a sub folder: set aside, a new one", planted(0755, "Lumivane 3/CamA"),
         nullptr, false, "CamA/LVP_1"},
        {"a link to a folder anyone may write in", [&] {
             fs::remove_all(own);
             fs::create_directory_symlink(elsewhere, own);
         },
         "it is a link", false},
        {"another user's", [&] {
             fs::remove(own);
             fs::create_directories(own);
             chmod(own.c_str(), 0777);
             if (chown(own.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         "it belongs to another user (65534)", true},
    };
    for (const Case& c : cases)
    {
        if (c.needs_root && geteuid() != 0)
            continue;
        SCOPED_TRACE(c.why);
        for (const bool streamed : {false, true})
        {
            SCOPED_TRACE(streamed ? "streamed" : "from memory");
            c.change();
            PhotoTask photo(c.name, photos, backup, "JPG");
            photo.task->name_subfolders = c.name.find('/') != std::string::npos;
            const std::vector<u8> bytes = pattern_bytes(3000, 5);
            if (streamed)
                ASSERT_NO_FATAL_FAILURE(photo.Stream(bytes));
            else
                photo.SetBytes(bytes);
            ASSERT_TRUE(mtp_save_photo(*photo.task));
            const std::string sub = fs::path("/" + c.name).parent_path().string();
            const std::string folder = (c.refusal ? backup : photos) + (sub == "/" ? "" : sub);
            EXPECT_EQ(fs::path(photo.Target()).parent_path().string(), folder);
            EXPECT_EQ(read_file(photo.Target()), std::string(bytes.begin(), bytes.end()));
            if (c.refusal)
                EXPECT_NE(text_of(photo.task->fallback_cause).find(c.refusal), std::string::npos)
                    << text_of(photo.task->fallback_cause);
            else
            {
                struct stat info;
                ASSERT_EQ(lstat(own.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0700u);
            }
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing through the link";
    }
}

// --- the fallback chain -------------------------------------------------------------------------------

// A photo the download folder refuses, whose fallback folder fails too in
// each way (a read-only disk, a full one, a disk gone: unmounted after it
// took a photo), goes on down the chain's steps until one takes it, saved
// from memory or streamed; the folders share one disk or each has its own.
// One that no step takes is not saved, said in one line that names every
// folder tried and why, and nothing is left behind.
TEST_F(PhotoFile, TheFallbackChainIsWalkedToItsLastStep)
{
    namespace fs = std::filesystem;
    enum Fault
    {
        kTakes,
        kReadOnly,
        kFull,
        kGone,
    };
    struct Case
    {
        const char* name;
        Fault fallback;
        Fault first;
        Fault second;
        bool one_disk; // the download folder, the fallback and the first step on one disk
        int lands;     // 1, 2: that step takes the photo; 0: none
    };
    const Case cases[] = {
        {"FallbackFullFirstStepTakes", kFull, kTakes, kTakes, false, 1},
        {"FallbackReadOnlyFirstStepTakes", kReadOnly, kTakes, kTakes, false, 1},
        {"FallbackGoneFirstStepTakes", kGone, kTakes, kTakes, false, 1},
        {"FallbackFullFirstReadOnlySecondTakes", kFull, kReadOnly, kTakes, false, 2},
        {"FallbackReadOnlyFirstGoneSecondTakes", kReadOnly, kGone, kTakes, false, 2},
        {"FallbackGoneFirstFullSecondTakes", kGone, kFull, kTakes, false, 2},
        {"OneFullDiskAStepOnAnotherTakes", kFull, kFull, kTakes, true, 2},
        {"OneFullDiskAndNoStepTakes", kFull, kFull, kFull, true, 0},
        {"EachStepFailsItsOwnWayAndNoneTakes", kReadOnly, kGone, kFull, false, 0},
    };
    const std::vector<u8> bytes = pattern_bytes(20000, 7);
    for (bool streamed : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (streamed ? " streamed" : " from memory"));
            const std::string base = dir.File(std::string(c.name) + (streamed ? "-streamed" : "-memory"));
            fs::create_directories(base);
            std::vector<std::unique_ptr<lumivane_test::SmallFileSystem>> disks;
            std::map<std::string, lumivane_test::SmallFileSystem*> disk_of;
            // A folder on a disk of its own, or on the shared one.
            auto place = [&](const std::string& name, bool shared) {
                const std::string at = shared ? base + "/shared" : base + "/" + name;
                if (!fs::exists(at))
                {
                    fs::create_directories(at);
                    disks.push_back(std::make_unique<lumivane_test::SmallFileSystem>(at, 1 << 20));
                }
                disk_of[at + "/" + name] = disks.back().get();
                return at + "/" + name;
            };
            const std::string download = place("photos", c.one_disk);
            if (!disks.back()->Mounted())
                GTEST_SKIP() << "no right to mount a disk";
            const std::string fallback = place("Backup", c.one_disk);
            const std::string first = place("first", c.one_disk);
            const std::string second = place("second", false);
            // The download folder refuses it: full with the others on one
            // disk, else a file in its place.
            if (!c.one_disk)
                write_file(download, "not a folder");
            for (const auto& fault : {std::make_pair(fallback, c.fallback), std::make_pair(first, c.first),
                                      std::make_pair(second, c.second)})
            {
                const std::string& folder = fault.first;
                lumivane_test::SmallFileSystem* disk = disk_of[folder];
                fs::create_directories(folder);
                switch (fault.second)
                {
                case kTakes:
                    break;
                case kReadOnly:
                    ASSERT_TRUE(disk->MakeReadOnly());
                    break;
                case kFull:
                    // A disk shared by several folders fills once.
                    ASSERT_TRUE(disk->Fill("filler") || fs::exists(folder.substr(0, folder.rfind('/')) + "/filler"));
                    break;
                case kGone:
                {
                    // It took a photo, then its disk went.
                    stringbuffer_t name;
                    stringbuffer_initialise(name);
                    stringbuffer_set(name, "earlier.JPG");
                    filename_t target;
                    filename_initialise(target);
                    EXPECT_TRUE(mtp_save_unique(view(folder), empty_str, name, memory_t{bytes.data(), 10}, target));
                    filename_release(target);
                    stringbuffer_release(name);
                    ASSERT_TRUE(disk->Unmount(false));
                    break;
                }
                }
            }
            camera_test::FallbackSteps steps({first, second});
            log.Clear();
            PhotoTask photo("IMG_7.JPG", download, fallback);
            bool saved = false;
            if (streamed)
            {
                photo.task->object.size = bytes.size();
                FILE* file = mtp_fopen_photo(*photo.task);
                if (file)
                {
                    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
                    EXPECT_EQ(fclose(file), 0);
                    saved = mtp_save_photo(*photo.task);
                }
            }
            else
            {
                photo.SetBytes(bytes);
                saved = mtp_save_photo(*photo.task);
            }
            const std::string taker = c.lands == 1 ? first : c.lands == 2 ? second : std::string();
            EXPECT_EQ(saved, c.lands != 0);
            if (c.lands)
            {
                EXPECT_EQ(photo.Target(), taker + "/IMG_7.JPG");
                std::ifstream in(photo.Target(), std::ios::binary);
                const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(got, std::string(bytes.begin(), bytes.end())) << "whole";
                EXPECT_EQ(log.Count("not saved"), 0u);
            }
            else
            {
                const size_t said = log.Count("IMG_7.JPG not saved, no folder took it: it stays on its camera - " +
                                              download + " could not be written (");
                EXPECT_EQ(said, 1u);
                for (const std::string& folder : {fallback, first, second})
                    EXPECT_EQ(log.Count("; " + folder + " could not be written ("), 1u) << folder;
            }
            for (const std::string& folder : {fallback, first, second})
                if (fs::is_directory(folder) && folder != taker)
                    ExpectNoTemporaryFiles(folder);
        }
}
