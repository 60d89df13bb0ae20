// The data folder's own files (the options, the camera presets, the camera
// and node database): whatever else stands at their path at the start (a
// link to a file elsewhere or to nothing, a FIFO, a folder, a file of
// 100 MiB, text that is not JSON) is set aside under the path plus ".bad"
// without being followed, opened or read whole; the log gets a size and a
// short prefix at most; and the save at exit writes a regular file of the
// data folder in its place. Nothing outside the data folder is touched. CI
// runs this as root, where no permission bit stops a write through a link.
#include "app/app_options.h"
#include "app/app_presets.h"
#include "app/app_test_support.h"
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_stringid.h"
#include "orvo/grid/grid_database.h"
#include "orvo/grid/grid_state.h"
#include "support/support_log_capture.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using lumivane_app_test::FolderEntries;
using lumivane_app_test::Sandbox;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;
namespace fs = std::filesystem;

namespace
{
// Text of a file elsewhere that the log must never show, well past the
// prefix a refused file's line may give.
const std::string PRIVATE_TAIL = "private-tail-the-log-must-never-show";
const std::string SHADOW =
    "root:$y$j9T$Q0dGkHrJ2v1sE9x6bCkPm.$kA1mZ8o2jYc3wEwV3Kp5yM7rUfT0bq4nXgDhL6sRz/9:19700:0:99999:7:::\n" +
    std::string(64, '#') + PRIVATE_TAIL + "\n";
const u64 HUGE_BYTES = u64(100) << 20;
// A run of the huge file's filler longer than any prefix a log line gives.
const std::string FILLER_RUN(64, 'A');

// One of the three files, with what loading and saving it means.
struct datafile_case_t
{
    const char* name;  // in the data folder
    const char* label; // as the log names it
    const char* unable; // the Warning of a load that failed
};

const datafile_case_t FILES[] = {
    {"lumivane3_options.json", "Options file", "Unable to load options"},
    {"lumivane3_presets.json", "Camera presets file", "Unable to load camera presets"},
    {"lumivane3_db.json", "Camera database file", "Unable to load camera database"},
};

void PrintTo(const datafile_case_t& file, std::ostream* out)
{
    *out << file.name;
}


// What an entry is, without following a link.
fs::file_type type_of(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

struct DataFiles : ::testing::TestWithParam<datafile_case_t>
{
    Sandbox sandbox;
    LogCapture capture;
    appoptions_t options{};
    dirname_t data{};
    filename_t file{};
    std::string path;
    std::string outside; // a folder beside the data folder

    void SetUp() override
    {
        stringid_library_initialise();
        appoptions_initialise(options);
        dirname_initialise(data);
        filename_initialise(file);
        presets_initialise();
        ASSERT_TRUE(grid_initialise());
        fs::create_directories(sandbox.DataFolder());
        outside = sandbox.File("outside");
        fs::create_directories(outside);
        ASSERT_TRUE(dirname_set(data, S(sandbox.DataFolder())));
        path = sandbox.DataFile(GetParam().name);
        ASSERT_TRUE(filename_set(file, S(path)));
    }

    void TearDown() override
    {
        grid_release();
        presets_release();
        appoptions_release(options);
        dirname_release(data);
        filename_release(file);
        stringid_library_release();
    }

    // Loads the file as the program does at the start; true when anything
    // of it reached the program.
    bool Load()
    {
        const std::string name = GetParam().name;
        if (name == "lumivane3_options.json")
        {
            appoptions_reset(options, data);
            appoptions_load(options, file, data);
            return options.sequence_num == 99;
        }
        if (name == "lumivane3_presets.json")
        {
            presets_release();
            presets_initialise();
            presets_load(file);
            return presets_num() > 0;
        }
        grid_release();
        EXPECT_TRUE(grid_initialise());
        grid_load(file);
        return grid_num_cameras() > 0;
    }

    // Saves it as the program does at exit, with something to save.
    bool Save()
    {
        const std::string name = GetParam().name;
        if (name == "lumivane3_options.json")
            return appoptions_save(options, file);
        if (name == "lumivane3_presets.json")
            return presets_find(S("Mine")) && presets_save(file);
        if (!grid_find_camera(S("Maker|Model|7")))
            return false;
        capture.Clear();
        grid_save(file);
        return capture.Contains("Camera database saved to: " + path);
    }

    std::string LogText()
    {
        std::string text;
        for (const std::string& line : capture.Lines())
            text += line + "\n";
        return text;
    }
};

// What stands at the path before the start, and what must be true of it
// once it is set aside.
struct shape_t
{
    const char* name;
    std::function<void(DataFiles&)> make;
    std::function<void(DataFiles&, const std::string& aside)> kept;
};

TEST_P(DataFiles, WhateverElseIsAtThePathIsSetAsideAndTheSaveWritesARegularFile)
{
    const std::string shadow = outside + "/shadow";
    WriteFile(shadow, SHADOW);
    ASSERT_EQ(chmod(shadow.c_str(), 0400), 0);
    // Valid JSON that each of the three would load (a sequence number, a
    // preset, a camera), then 100 MiB of text.
    const std::string huge = sandbox.File("huge.json");
    {
        std::string head = "{\"sequenceNum\": 99, \"camerapresets\": [{\"name\": \"Huge\"}], "
                           "\"cameras\": [{\"serial_number\": \"1\", \"make\": \"Huge\", \"model\": \"B\"}], "
                           "\"applicationName\": \"";
        FILE* out = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string chunk(1 << 20, 'A');
        std::fwrite(head.data(), 1, head.size(), out);
        u64 written = head.size();
        while (written + chunk.size() + 2 <= HUGE_BYTES)
            written += std::fwrite(chunk.data(), 1, chunk.size(), out);
        const std::string rest = std::string(HUGE_BYTES - written - 2, 'A') + "\"}";
        std::fwrite(rest.data(), 1, rest.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_EQ(fs::file_size(huge), HUGE_BYTES);
    }

    const shape_t shapes[] = {
        {"a link to a file outside the data folder",
         [&](DataFiles& t) { fs::create_symlink(shadow, t.path); },
         [&](DataFiles&, const std::string& aside) {
             EXPECT_EQ(type_of(aside), fs::file_type::symlink);
             EXPECT_EQ(fs::read_symlink(aside).string(), shadow) << "the link itself is kept, as it was";
         }},
        {"a link to nothing",
         [&](DataFiles& t) { fs::create_symlink(t.outside + "/missing.json", t.path); },
         [&](DataFiles& t, const std::string& aside) {
             EXPECT_EQ(type_of(aside), fs::file_type::symlink);
             EXPECT_EQ(fs::read_symlink(aside).string(), t.outside + "/missing.json");
         }},
        {"a FIFO, which must never hold up the start",
         [&](DataFiles& t) { ASSERT_EQ(mkfifo(t.path.c_str(), 0600), 0); },
         [&](DataFiles&, const std::string& aside) { EXPECT_EQ(type_of(aside), fs::file_type::fifo); }},
        {"a folder with a file in it",
         [&](DataFiles& t) {
             fs::create_directories(t.path);
             WriteFile(t.path + "/inside.txt", "kept");
         },
         [&](DataFiles&, const std::string& aside) {
             EXPECT_EQ(type_of(aside), fs::file_type::directory);
             EXPECT_EQ(ReadFile(aside + "/inside.txt"), "kept");
         }},
        {"a file of 100 MiB, set aside unread",
         [&](DataFiles& t) { fs::rename(huge, t.path); },
         [&](DataFiles& t, const std::string& aside) {
             EXPECT_EQ(type_of(aside), fs::file_type::regular);
             EXPECT_EQ(fs::file_size(aside), HUGE_BYTES);
             EXPECT_NE(t.LogText().find(std::string(GetParam().label) + " holds 104857600 bytes"), std::string::npos);
         }},
        {"a file that is not JSON: its size and a short prefix, no more",
         [&](DataFiles& t) { WriteFile(t.path, SHADOW); },
         [&](DataFiles& t, const std::string& aside) {
             EXPECT_EQ(ReadFile(aside), SHADOW);
             EXPECT_NE(t.LogText().find(" (" + std::to_string(SHADOW.size()) + " bytes, beginning \"" +
                                        SHADOW.substr(0, DATAFILE_PREFIX_BYTES) + "...\"): " + t.path),
                       std::string::npos)
                 << t.LogText();
         }},
    };
    const std::set<std::string> temporary_before = FolderEntries(fs::temp_directory_path().string());
    for (const shape_t& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const std::string aside = path + ".bad";
        fs::remove_all(aside);
        shape.make(*this);
        capture.Clear();
        EXPECT_FALSE(Load()) << "nothing of it reaches the program";
        EXPECT_EQ(type_of(path), fs::file_type::not_found) << "set aside";
        EXPECT_TRUE(capture.Contains(std::string(GetParam().label) + " kept as: " + aside)) << LogText();
        EXPECT_TRUE(capture.Contains(GetParam().unable));
        shape.kept(*this, aside);

        // The log never holds the text of what did not load beyond its
        // beginning, nor anything of a file elsewhere.
        const std::string log = LogText();
        EXPECT_EQ(log.find(PRIVATE_TAIL), std::string::npos);
        EXPECT_EQ(log.find(FILLER_RUN), std::string::npos);
        EXPECT_LT(log.size(), 8192u);

        ASSERT_TRUE(Save());
        EXPECT_EQ(type_of(path), fs::file_type::regular);
        EXPECT_EQ(ReadFile(path).compare(0, 3, "\xEF\xBB\xBF"), 0) << "JSON written by the program";
        const std::set<std::string> expected = {GetParam().name, std::string(GetParam().name) + ".bad"};
        EXPECT_EQ(FolderEntries(sandbox.DataFolder()), expected) << "no temporary file is left";

        // What lies outside is as it was: the linked file's bytes and mode,
        // and nothing new beside it.
        EXPECT_EQ(ReadFile(shadow), SHADOW);
        struct stat status;
        ASSERT_EQ(stat(shadow.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0400u);
        EXPECT_EQ(FolderEntries(outside), std::set<std::string>{"shadow"});
        fs::remove(path);
    }
    fs::remove_all(path + ".bad");
    for (const std::string& name : FolderEntries(fs::temp_directory_path().string()))
        if (!temporary_before.count(name) && name.find("lumivane3") != std::string::npos)
            ADD_FAILURE() << "left in the temporary folder: " << name;
}

// A file that is there but is not what the program wrote: one Warning that
// names the file, the place in it and what is wrong, among lines that are
// all whole (no bare code, no empty line, nothing at Error).
TEST_P(DataFiles, ACorruptFileIsToldInOneLineWithItsPlaceAndWhy)
{
    struct corrupt_t
    {
        const char* name;
        std::string text;
        std::string why;
    };
    const corrupt_t cases[] = {
        {"a misspelt word", "{\n  \"sequenceNum\": 99,\n  \"flag\": tru\n}",
         "line 3, column 14: not true, false or null (JSON error 126)"},
        {"an empty element", "{\"list\": [1,,2]}", "line 1, column 13: an element expected (JSON error 603)"},
        {"a file cut short", "{\"sequenceNum\": 99, \"name\": \"cut", "line 1, column 33: the text ends inside a string (JSON error 423)"},
        {"a root that is a list", "[{\"sequenceNum\": 99}]", "its root is not an object"},
    };
    for (const corrupt_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A database whose root is a list is JSON with no camera in it: it
        // loads nothing and is no failure (the grid's own tests).
        if (c.why == "its root is not an object" && std::string(GetParam().name) == "lumivane3_db.json")
            continue;
        fs::remove_all(path + ".bad");
        WriteFile(path, c.text);
        capture.Clear();
        EXPECT_FALSE(Load()) << "nothing of it reaches the program";
        const std::string log = LogText();
        EXPECT_EQ(capture.Count(std::string(GetParam().label) + " could not be read as "), 1u) << log;
        EXPECT_EQ(capture.Count("): " + path + ", " + c.why), 1u) << log;
        for (const std::string& line : capture.Lines())
        {
            EXPECT_EQ(line.compare(0, 1, "["), 0) << "a line without its header\n" << log;
            EXPECT_EQ(line.find("   Error] "), std::string::npos) << log;
        }
        EXPECT_EQ(ReadFile(path + ".bad"), c.text) << "kept aside";
    }
    fs::remove_all(path + ".bad");
}

INSTANTIATE_TEST_SUITE_P(Each, DataFiles, ::testing::ValuesIn(FILES),
                         [](const ::testing::TestParamInfo<datafile_case_t>& info) {
                             const std::string name = info.param.name;
                             return name == "lumivane3_options.json"   ? std::string("Options")
                                    : name == "lumivane3_presets.json" ? std::string("Presets")
                                                                       : std::string("Database");
                         });
} // namespace
