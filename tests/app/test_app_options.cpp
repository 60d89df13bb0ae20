// The options file: every key loads and saves again byte for byte, the older
// key "networkPhotoConsumer", the fallbacks, which log levels travel, the
// preset index (negative values from a file included), presets, the change
// version, the hand-over to the grid, and failures: a save into a full or
// read-only folder keeps the old file, a file that is not options is kept
// aside as ".bad".
#include "app/app_options.h"

#include "app/app_test_support.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_name.h"
#include "orvo/core/core_stringid.h"
#include "orvo/grid/grid_state.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_small_fs.h"
#include "support/support_text.h"
#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>

using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;

namespace
{
const std::string BOM = "\xEF\xBB\xBF";
const char* const MODULES[] = {"App",      "Camera",  "Example", "Font",   "General", "Graphics",
                               "Image",    "Message", "Network", "Script", "Test"};

// One line of a single-line object of module switches, as the JSON writer
// lays it out: { "App": true, "Camera": false, ... }.
std::string switches(const std::vector<bool>& on)
{
    std::string text = "{";
    for (size_t i = 0; i < on.size(); ++i)
        text += std::string(i ? ", " : " ") + "\"" + MODULES[i] + "\": " + (on[i] ? "true" : "false");
    return text + " }";
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

struct OptionsTest : ::testing::Test
{
    Sandbox sandbox;
    LogCapture capture;
    appoptions_t options;
    dirname_t data;
    filename_t file;

    void SetUp() override
    {
        stringid_library_initialise();
        appoptions_initialise(options);
        dirname_initialise(data);
        filename_initialise(file);
        std::filesystem::create_directories(sandbox.DataFolder());
        ASSERT_TRUE(dirname_set(data, S(sandbox.DataFolder())));
        ASSERT_TRUE(filename_set(file, S(sandbox.DataFile("lumivane3_options.json"))));
        appoptions_reset(options, data);
    }

    void TearDown() override
    {
        appoptions_release(options);
        dirname_release(data);
        filename_release(file);
        stringid_library_release();
    }

    // The file as this record saves it.
    std::string Saved()
    {
        EXPECT_TRUE(appoptions_save(options, file));
        return ReadFile(Str(file.path));
    }

    // Loads text as the options file into a record freshly reset.
    bool LoadText(const std::string& text)
    {
        WriteFile(Str(file.path), text);
        appoptions_reset(options, data);
        return appoptions_load(options, file, data);
    }

    void SetLevels(u32 level, bool on)
    {
        for (u32 module = LOGMODULE_APP; module <= LOGMODULE_TEST; ++module)
            log_enable(level, module, on);
    }
};

// A file in which every key holds a value other than its default, laid out
// exactly as the writer lays it out.
std::string every_key_changed(const Sandbox& sandbox)
{
    const std::string base = sandbox.Path();
    const std::string shots = base + "/shots";
    std::string t = BOM + "{\n";
    auto member = [&t](const std::string& key, const std::string& value, bool last = false) {
        t += "  " + quoted(key) + ": " + value + (last ? "\n" : ",\n");
    };
    member("photoPath", quoted(shots));
    member("liveviewPath", quoted(base + "/frames"));
    member("scriptFile", quoted(base + "/scripts/turntable.tcl"));
    member("databaseFile", quoted(base + "/known.json"));
    member("presetsFile", quoted(base + "/camera-presets.json"));
    member("productLogo", quoted(base + "/logo.png"));
    member("applicationName", quoted("North Rig"));
    member("uniqueTag", quoted("Scan-7"));
    member("barcode", quoted("A0042"));
    member("barcodeCameraFilter", quoted("Front*"));
    member("customEditor", quoted("/usr/bin/gimp"));
    member("filenameExpression", quoted("[B]_[C]_[S]"));
    member("filenameValidation", quoted("^[A-Z]"));
    member("lastVersion", quoted("v3.30"));
    member("defaultStorage", quoted("Both"));
    member("defaultFocusMode", quoted("Manual"));
    member("defaultDisplayMode", quoted("Multiple Cameras"));
    member("networkAddress", quoted("192.168.7.20"));
    member("networkDiscoveryMode", quoted("Multicast"));
    member("networkMulticastGroup", quoted("239.1.2.3"));
    member("productName", quoted("Rig \\\"One\\\""));
    member("apiServerEndpoint", quoted("tcp://127.0.0.1:6001"));
    member("apiPublisherEndpoint", quoted("tcp://127.0.0.1:6002"));
    member("cameradbState", quoted("AAEC/w=="));
    member("nodedbState", quoted("bm9kZXM="));
    member("photodbState", quoted("cGhvdG9z"));
    const char* bools[] = {"generateFilename", "useCustomEditor", "wakeScreenSaver", "liveviewWheel",
                           "drawProfile", "drawDiagnostics", "checkForUpdates", "autoConnect",
                           "autoLoadScript", "autoSynchroniseTime", "autoScanBarcode", "filterBarcodeScanning",
                           "fadeBetweenLoads", "autoRotate", "supportCanonEOS", "supportPTP",
                           "resetSequenceNum", "resetSequenceNumOnEdit", "resetBatchNum", "resetBatchNumOnEdit",
                           "scanSequenceNum", "scanBatchNum", "enableAPI", "enableNetwork",
                           "networkMaster", "networkLiveviewConsumer", "showGrid", "showLabels",
                           "showHistogram", "showHighlights", "showMismatchWarning", "showCameraLostPopup"};
    // The defaults, in the same order: each is written flipped.
    const bool defaults[] = {true,  false, true,  false, false, false, true,  false, false, false, false,
                             false, true,  true,  true,  true,  false, false, false, false, false, false,
                             false, false, false, false, false, true,  true,  false, true,  true};
    for (size_t i = 0; i < sizeof(bools) / sizeof(bools[0]); ++i)
        member(bools[i], defaults[i] ? "false" : "true");
    member("networkPort", "6000");
    member("networkMaxTransfers", "9");
    member("sequenceNum", "120");
    member("batchNum", "7");
    member("reviewTime", "5");
    member("liveviewDataLimit", "64");
    member("presetIndex", "1");
    member("lineHistory", "250");
    member("cellPadding", "3");
    member("gridRows", "4");
    member("gridColumns", "6");
    member("gridSpacing", "2.500000");
    member("networkTransferMode", quoted("JPEG"));
    member("backgroundColour", "{ \"red\": 0.250000, \"green\": 0.500000, \"blue\": 0.750000, \"alpha\": 0.500000 }");
    member("gridColour", "{ \"red\": 0.125000, \"green\": 0.000000, \"blue\": 1.000000, \"alpha\": 0.875000 }");
    t += "  \"logLevels\": {\n";
    t += "    \"Info\": " + switches({false, true, true, true, true, true, true, true, false, true, true}) + ",\n";
    t += "    \"Trace\": " + switches({false, true, false, false, false, false, false, false, false, true, false}) + ",\n";
    t += "    \"Verbose\": " + switches({true, false, false, false, false, false, true, false, false, false, false}) + "\n";
    t += "  },\n";
    t += "  \"presets\": [\n";
    t += "    { \"name\": \"Packshot\", \"photoPath\": " + quoted(base) + ", \"filenameExpression\": \"P_[S]\" },\n";
    t += "    { \"name\": \"Scan\", \"photoPath\": " + quoted(shots) + ", \"filenameExpression\": \"[B]_[C]_[S]\" }\n";
    t += "  ]\n}";
    return t;
}
} // namespace

TEST_F(OptionsTest, EveryKeyWithAValueOtherThanItsDefaultLoadsAndSavesByteIdentical)
{
    // The files the options name must exist, or they fall back to the data folder.
    WriteFile(sandbox.File("known.json"), "{}");
    WriteFile(sandbox.File("camera-presets.json"), "{}");
    std::filesystem::create_directories(sandbox.File("shots"));
    const std::string original = every_key_changed(sandbox);
    ASSERT_TRUE(LoadText(original));
    EXPECT_EQ(options.preset_index, 1);
    EXPECT_EQ(options.network_transfer_mode, GRIDTRANSFERMODE_JPEG);
    EXPECT_EQ(Str(options.product_name), "Rig \"One\"");
    EXPECT_EQ(options.cameradb_state.num_bytes, 4u);
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_INFO, LOGMODULE_APP));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_TRACE, LOGMODULE_SCRIPT));

    // Into another file, so that nothing of the first can leak through.
    filename_t copy;
    filename_initialise(copy);
    ASSERT_TRUE(filename_set(copy, S(sandbox.File("copy.json"))));
    ASSERT_TRUE(appoptions_save(options, copy));
    EXPECT_EQ(ReadFile(sandbox.File("copy.json")), original);
    filename_release(copy);
}

TEST_F(OptionsTest, DefaultsSaveWithoutPresetsAndLoadBackUnchanged)
{
    const std::string defaults = Saved();
    EXPECT_EQ(defaults.compare(0, 4, BOM + "{"), 0);
    EXPECT_EQ(defaults.find("\"presets\""), std::string::npos) << "an empty list writes no key";
    EXPECT_NE(defaults.find("\"filenameExpression\": \"LVP_[S]\""), std::string::npos);
    EXPECT_NE(defaults.find("\"networkTransferMode\": \"None\""), std::string::npos);
    EXPECT_NE(defaults.find("\"databaseFile\": " + quoted(sandbox.DataFile("lumivane3_db.json"))),
              std::string::npos);
    ASSERT_TRUE(LoadText(defaults));
    EXPECT_EQ(Saved(), defaults);
}

TEST_F(OptionsTest, OlderFilesSayWhetherThisNodeTakesPhotosFromTheOthers)
{
    const std::string defaults = Saved();
    struct Case
    {
        const char* name;
        std::string file;
        i32 mode;
    } cases[] = {
        {"only the old key, true: every photo, everything else default", "{\"networkPhotoConsumer\": true}",
         GRIDTRANSFERMODE_ALL},
        {"the old key false leaves the default", "{\"networkPhotoConsumer\": false}", GRIDTRANSFERMODE_NONE},
        {"the new key wins over the old one", "{\"networkTransferMode\": \"jpeg\", \"networkPhotoConsumer\": true}",
         GRIDTRANSFERMODE_JPEG},
        {"an unknown mode name is None", "{\"networkTransferMode\": \"Some\", \"networkPhotoConsumer\": true}",
         GRIDTRANSFERMODE_NONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadText(c.file));
        EXPECT_EQ(options.network_transfer_mode, c.mode);
        // Nothing else moved: the saved file differs from the defaults' at most in the mode.
        std::string saved = Saved();
        std::string expected = defaults;
        const std::string none = "\"networkTransferMode\": \"None\"";
        expected.replace(expected.find(none), none.size(),
                         "\"networkTransferMode\": \"" + Str(gridtransfermode_to_str(c.mode)) + "\"");
        EXPECT_EQ(saved, expected);
    }
}

TEST_F(OptionsTest, MissingFilesAndAnEmptyExpressionFallBack)
{
    WriteFile(sandbox.File("known.json"), "{}");
    const std::string db = sandbox.DataFile("lumivane3_db.json");
    const std::string presets = sandbox.DataFile("lumivane3_presets.json");
    struct Case
    {
        const char* name;
        std::string file;
        std::string database, presets, expression;
    } cases[] = {
        {"a database file that is not there", "{\"databaseFile\": \"" + sandbox.File("gone.json") + "\"}", db,
         presets, "LVP_[S]"},
        {"a database file that is there stays", "{\"databaseFile\": \"" + sandbox.File("known.json") + "\"}",
         sandbox.File("known.json"), presets, "LVP_[S]"},
        {"a presets file that is not there", "{\"presetsFile\": \"" + sandbox.File("gone.json") + "\"}", db, presets,
         "LVP_[S]"},
        {"an empty expression", "{\"filenameExpression\": \"\"}", db, presets, "LVP_[S]"},
        {"an expression that is not text reads empty", "{\"filenameExpression\": 7}", db, presets, "LVP_[S]"},
        {"a kept expression", "{\"filenameExpression\": \"X_[S]\"}", db, presets, "X_[S]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadText(c.file));
        EXPECT_EQ(Str(options.database_file.path), c.database);
        EXPECT_EQ(Str(options.presets_file.path), c.presets);
        EXPECT_EQ(Str(options.filename_expression), c.expression);
    }
    // The fallbacks hold also when there is no file at all: a first start,
    // which says at Info that the defaults are used, and nothing worse.
    std::filesystem::remove(Str(file.path));
    appoptions_reset(options, data);
    stringbuffer_set(options.filename_expression, "");
    capture.Clear();
    EXPECT_FALSE(appoptions_load(options, file, data));
    EXPECT_TRUE(capture.Contains("App     Info] No options file yet, the defaults are used: " + Str(file.path)));
    EXPECT_FALSE(capture.Contains("Unable to load options"));
    EXPECT_EQ(capture.Count("Error]") + capture.Count("Warning]"), 0u);
    EXPECT_EQ(Str(options.filename_expression), "LVP_[S]");
}

// A filename validation the cameras would refuse (matching without bound,
// or no expression at all) is kept from the file as the user wrote it, and
// logged by key with why; validation is off while it is refused: the grid
// (and through it the cameras and the other computers) is handed none, and
// the none it holds does not replace the text when it comes back.
TEST_F(OptionsTest, AFilenameValidationTheCamerasWouldRefuseIsLeftOff)
{
    struct Case
    {
        std::string name;
        std::string validation;
        const char* refusal; // null: kept; else the reason logged
    };
    std::vector<Case> cases = {
        {"a back-reference over an empty group", "(|)(\\1\\1)*", "back-references are not supported"},
        {"a back-reference behind greedy groups", "(.*)(.*)(.*)(.*)(.*)\\5x", "back-references are not supported"},
        {"no expression at all", "[", "a '[' without its ']'"},
        {"stacked quantifiers, which the bounded engine takes", "^a+*+++++", nullptr},
        {"an ordinary pattern", "^LVP_[0-9]+", nullptr},
        {"a literal backslash before a digit", "LVP\\\\1", nullptr},
    };
    for (const lumivane_test::SlowValidation& slow : lumivane_test::SlowValidations())
        cases.push_back({slow.why, slow.expression, slow.refusal});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name + ": " + c.validation);
        // The text as the file holds it: a backslash and a quote escaped.
        std::string json;
        for (char ch : c.validation)
            json += ch == '\\' || ch == '"' ? std::string("\\") + ch : std::string(1, ch);
        capture.Clear();
        ASSERT_TRUE(LoadText("{\"filenameValidation\": \"" + json + "\"}"));
        EXPECT_EQ(Str(options.filename_validation), c.validation);
        if (c.refusal)
        {
            EXPECT_TRUE(capture.Contains("Option refused, filename validation left off: filenameValidation (" +
                                         std::string(c.refusal) + "): " + c.validation));
        }
        EXPECT_EQ(capture.Count("filename validation"), c.refusal ? 1u : 0u) << "one line says why";
    }

    // The dialog's Apply runs the same check, and keeps the text too.
    capture.Clear();
    stringbuffer_set(options.filename_validation, "(|)(\\1\\1)*");
    appoptions_verify(options);
    EXPECT_EQ(Str(options.filename_validation), "(|)(\\1\\1)*");
    EXPECT_EQ(capture.Count("filename validation"), 1u);
    stringbuffer_set(options.filename_validation, "^IMG_");
    appoptions_verify(options);
    EXPECT_EQ(Str(options.filename_validation), "^IMG_");

    // Handed to the grid: a taken text as it is, a refused one as none; and
    // back from it, the none leaves the refused text in place, while a text
    // the grid holds replaces it.
    ASSERT_TRUE(grid_initialise());
    gridoptions_t& grid_options = *grid_get_options();
    appoptions_commit(options, grid_options);
    EXPECT_EQ(Str(grid_options.filename_validation), "^IMG_");
    stringbuffer_set(options.filename_validation, ".{0,511}x");
    appoptions_commit(options, grid_options);
    EXPECT_EQ(Str(grid_options.filename_validation), "");
    appoptions_resync(options, grid_options);
    EXPECT_EQ(Str(options.filename_validation), ".{0,511}x");
    stringbuffer_set(grid_options.filename_validation, "^DSC_");
    appoptions_resync(options, grid_options);
    EXPECT_EQ(Str(options.filename_validation), "^DSC_");
    grid_release();
}

// The folders of a saved options file, read with the JSON reader: the
// download and live-view folders and the first preset's.
struct SavedFolders
{
    std::string photo, liveview, preset;
};

SavedFolders ReadSavedFolders(const std::string& text)
{
    json_reader_t reader;
    json_initialise(reader);
    SavedFolders saved;
    EXPECT_TRUE(json_load(reader, S(text)));
    const json_object_t* root = json_get_root_object(reader);
    saved.photo = Str(json_get_member_string(root, S("photoPath")));
    saved.liveview = Str(json_get_member_string(root, S("liveviewPath")));
    const json_value_t* first = json_get_element(json_get_member_array(root, S("presets")), 0);
    saved.preset = first ? Str(json_get_member_string(first, S("photoPath"))) : "<none>";
    json_release(reader);
    return saved;
}

// Every folder of the file is an absolute path without a control
// character, within the system's limits and UTF-8 as written: "   " was
// taken as a folder named three blanks under the working folder, "~/lv" as
// one named "~" there (and live-view frames were recorded in it), a line
// feed became part of a folder's name, and bytes that are not UTF-8 were
// mended into a folder nobody named. Blanks around it are trimmed, "~/" is
// the home folder; a refused text gets one Warning line, the option keeps
// its default and a preset no folder, and a blank download folder (a
// preset's too) is refused as the dialog refuses it: photos need a folder.
// The refused text is saved as written, so the next start says it again,
// until another folder is chosen; bytes that are not UTF-8 cannot be written
// as they are, and the folder in use is saved in their place.
TEST_F(OptionsTest, EveryFolderIsAnAbsolutePathOrRefusedWithOneLine)
{
    const std::string home = sandbox.Path() + "/home";
    lumivane_test::HomeFolder home_folder(home);
    appoptions_reset(options, data);
    const std::string photos = Str(options.photo_path.path);
    const std::string liveview = Str(options.liveview_path.path);
    ASSERT_EQ(photos.rfind('/', 0), 0u) << "the default is a full path";
    ASSERT_FALSE(liveview.empty());
    struct Key
    {
        const char* name;
        std::string refusal; // the line's start for a refused folder, naming the folder kept
        std::function<std::string(const appoptions_t&)> folder;
        std::string kept;  // the folder after a refusal
        bool needed;       // blanks are refused
        std::string SavedFolders::*saved;
    };
    const Key keys[] = {
        {"photoPath", "Option refused, the download folder \"" + photos + "\" is kept: photoPath (",
         [](const appoptions_t& o) { return Str(o.photo_path.path); }, photos, true, &SavedFolders::photo},
        {"liveviewPath", "Option refused, the live-view folder \"" + liveview + "\" is kept: liveviewPath (",
         [](const appoptions_t& o) { return Str(o.liveview_path.path); }, liveview, false, &SavedFolders::liveview},
        {"presets[0].photoPath", "Option refused, the preset keeps no folder: presets[0].photoPath (",
         [](const appoptions_t& o) { return o.presets.count ? Str(o.presets.data[0].photo_path.path) : "<none>"; },
         "", true, &SavedFolders::preset},
    };
    for (const lumivane_test::FolderText& c : lumivane_test::FolderTexts(sandbox.Path(), home))
    {
        SCOPED_TRACE(c.why);
        const std::string folder = lumivane_test::JsonQuoted(c.text);
        const std::string file_text = "{\"photoPath\": " + folder + ", \"liveviewPath\": " + folder +
                                      ", \"filenameExpression\": \"LVP_[S]\", \"presets\": [{\"name\": \"Shoot\", "
                                      "\"photoPath\": " + folder + ", \"filenameExpression\": \"P_[S]\"}]}";
        const bool utf8 = c.refusal != lumivane_test::FOLDER_NOT_UTF8;
        // Two starts: the second loads what the first saved at its end.
        std::string text = file_text;
        for (int start = 1; start <= 2; ++start)
        {
            SCOPED_TRACE("start " + std::to_string(start));
            // A text that is not UTF-8 came back as the folder in use: the
            // default, or none for the preset, which is blank and refused.
            const SavedFolders before = start == 1 ? SavedFolders{} : ReadSavedFolders(text);
            capture.Clear();
            ASSERT_TRUE(LoadText(text));
            size_t refused = 0;
            for (const Key& key : keys)
            {
                SCOPED_TRACE(key.name);
                const bool mended = start == 2 && !utf8;
                const char* refusal = mended ? nullptr : c.refusal;
                const std::string taken = mended ? before.*key.saved : c.taken;
                if (!refusal && taken.empty() && key.needed)
                    refusal = DIR_BLANK_REFUSAL;
                EXPECT_EQ(key.folder(options), refusal ? key.kept : taken);
                EXPECT_EQ(capture.Count(std::string(key.refusal) + (refusal ? refusal : "")), refusal ? 1u : 0u)
                    << "said at every start";
                refused += refusal ? 1 : 0;
            }
            ASSERT_EQ(options.presets.count, 1u) << "the preset is kept";
            EXPECT_EQ(Str(options.presets.data[0].filename_expression), "P_[S]");
            EXPECT_EQ(capture.Count("Option refused"), refused) << "one line each";
            EXPECT_FALSE(std::filesystem::exists(sandbox.Path() + "/~")) << "nothing made under the working folder";
            text = Saved();
            const SavedFolders saved = ReadSavedFolders(text);
            for (const Key& key : keys)
            {
                SCOPED_TRACE(key.name);
                const bool refused_here = c.refusal || (c.taken.empty() && key.needed);
                EXPECT_EQ(saved.*key.saved, refused_here && utf8 ? c.text : key.folder(options))
                    << "a refused text is saved as written";
            }
        }
        // A folder chosen since replaces the kept text at the next save.
        dirname_set(options.photo_path, S(sandbox.Path() + "/chosen"));
        EXPECT_EQ(ReadSavedFolders(Saved()).photo, sandbox.Path() + "/chosen");
    }
}

// The node name is this computer's name in the grid: a file's name that
// breaks the naming rule (written by hand, or by a version without the
// rule) gives the default, with one line that says why.
TEST_F(OptionsTest, ANodeNameFromTheFileKeepsTheNamingRule)
{
    struct Case
    {
        const char* name;
        std::string json; // the name as a JSON string's text
        std::string taken;
        const char* why; // "" when taken
    } cases[] = {
        {"an ordinary name", "North Rig", "North Rig", ""},
        {"a line break and a forged line", R"(x\n[03:30:00.000   Camera    Error] forged)", "Group1",
         "holds a control character"},
        {"a direction override", R"(evil\u202Etxt)", "Group1", "holds a control character"},
        {"longer than the camera layer takes", std::string(NAME_MAX_BYTES + 1, 'n'), "Group1",
         "is longer than 4096 bytes"},
        {"empty", "", "Group1", "is empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ASSERT_TRUE(LoadText("{\"applicationName\": \"" + c.json + "\", \"enableAPI\": true}"));
        EXPECT_EQ(Str(options.application_name), c.taken);
        EXPECT_TRUE(options.enable_api) << "the rest of the file is taken";
        EXPECT_EQ(capture.Count(std::string("Option applicationName refused, it ") + c.why), *c.why ? 1u : 0u);
    }
}

// The private folder under the temporary folder is where a start without a
// home falls back to, never the user's choice: no folder or file in it is
// written into the file (the next start takes the defaults), and one an
// older file holds there is not taken, said once for each, whatever way
// its text reaches the private folder.
TEST_F(OptionsTest, NothingInThePrivateFolderIsSavedOrTakenAsTheUsersChoice)
{
    const std::string tmp = sandbox.Path() + "/tmp";
    std::filesystem::create_directories(tmp);
    lumivane_test::EnvironmentSetting temporary("TMPDIR", tmp.c_str());
    const std::string own = tmp + "/lumivane-" + std::to_string(geteuid());
    const std::string photos = own + "/Lumivane 3";
    appoptions_reset(options, data);
    const std::string defaults = Str(options.photo_path.path);
    ASSERT_NE(defaults, "");
    ASSERT_EQ(defaults.find(own), std::string::npos);

    ASSERT_TRUE(dirname_set(options.photo_path, S(photos)));
    ASSERT_TRUE(dirname_set(options.liveview_path, S(photos + "/Liveview")));
    ASSERT_TRUE(filename_set(options.script_file, S(photos + "/script.tcl")));
    ASSERT_TRUE(filename_set_entry(options.database_file, S(own + "/data/lumivane3_db.json")));
    ASSERT_TRUE(filename_set_entry(options.presets_file, S(own + "/data/lumivane3_presets.json")));
    const std::string saved = Saved();
    for (const char* key : {"\"photoPath\"", "\"liveviewPath\"", "\"scriptFile\"", "\"databaseFile\"",
                            "\"presetsFile\""})
        EXPECT_EQ(saved.find(key), std::string::npos) << key << " is not written:\n" << saved;
    EXPECT_NE(saved.find("\"filenameExpression\""), std::string::npos) << "the rest is";
    EXPECT_EQ(saved.find(own), std::string::npos) << saved;

    // An older file's texts: as written, through "." and "..", and in the
    // "/tmp" of a run whose temporary folder was the system's.
    const std::string usual = "/tmp/lumivane-" + std::to_string(geteuid());
    for (const std::string& folder : {photos, tmp + "/./x/../lumivane-" + std::to_string(geteuid()) + "/shots",
                                      usual + "/Lumivane 3"})
    {
        SCOPED_TRACE(folder);
        capture.Clear();
        ASSERT_TRUE(LoadText("{\"photoPath\": " + lumivane_test::JsonQuoted(folder) + ", \"liveviewPath\": " +
                             lumivane_test::JsonQuoted(folder + "/Liveview") + ", \"scriptFile\": " +
                             lumivane_test::JsonQuoted(folder + "/script.tcl") + ", \"enableAPI\": true}"));
        EXPECT_EQ(Str(options.photo_path.path), defaults);
        EXPECT_EQ(Str(options.liveview_path.path), defaults + "/Liveview");
        EXPECT_EQ(Str(options.script_file.path), defaults + "/script.tcl");
        EXPECT_TRUE(options.enable_api) << "the rest of the file is taken";
        for (const char* key : {"photoPath", "liveviewPath", "scriptFile"})
            EXPECT_EQ(capture.Count(std::string("Option not taken, the private folder is the last resort and no "
                                                "choice: ") + key + " ("),
                      1u)
                << key;
    }
    // Beside the private folder is not in it.
    capture.Clear();
    ASSERT_TRUE(LoadText("{\"photoPath\": " + lumivane_test::JsonQuoted(own + "-other/shots") + "}"));
    EXPECT_EQ(Str(options.photo_path.path), own + "-other/shots");
    EXPECT_EQ(capture.Count("Option not taken"), 0u);
}

// A start without a home saves in the private folder; what it saves in the
// options file never names it on any road: an output preset made there
// keeps its name and expression but not that folder, and a folder given
// through a link that leads into the private folder is no choice either.
// The next start (with a home) takes its defaults, and choosing such a
// preset, or one an older file names there, keeps the download folder in
// use with one line: never photos sent to the temporary folder unsaid.
TEST_F(OptionsTest, APresetOrALinkIntoThePrivateFolderIsNeverSavedAsAChoice)
{
    const std::string tmp = sandbox.Path() + "/tmp";
    std::filesystem::create_directories(tmp);
    lumivane_test::EnvironmentSetting temporary("TMPDIR", tmp.c_str());
    const std::string own = tmp + "/lumivane-" + std::to_string(geteuid());
    const std::string photos = own + "/Lumivane 3";
    std::filesystem::create_directories(photos);
    const std::string link = sandbox.Path() + "/to-private";
    std::filesystem::create_directory_symlink(photos, link);
    // A link to a folder in it that is not made yet leads there all the same.
    const std::string not_made = sandbox.Path() + "/to-not-made";
    std::filesystem::create_directory_symlink(own + "/Shoot", not_made);
    appoptions_reset(options, data);
    const std::string defaults = Str(options.photo_path.path);
    ASSERT_EQ(defaults.find(own), std::string::npos);

    struct Road
    {
        const char* why;
        std::string given; // the download folder, as the road spells it
    };
    const Road roads[] = {
        {"the private folder as written", photos},
        {"a link that leads into it", link},
        {"a sub folder below such a link, not there yet", link + "/shoot"},
        {"a link to a folder in it not made yet", not_made},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.why);
        appoptions_reset(options, data);
        // As the options dialog and the API keep a folder: the text given.
        ASSERT_TRUE(stringbuffer_set(options.photo_path.path, S(road.given)));
        ASSERT_TRUE(stringbuffer_set(options.liveview_path.path, S(road.given + "/Liveview")));
        ASSERT_TRUE(stringbuffer_set(options.filename_expression, S("Shoot_[S]")));
        appoptions_add_preset(options, S("Made without a home"));
        ASSERT_EQ(options.presets.count, 1u);
        const std::string saved = Saved();
        EXPECT_EQ(saved.find("\"photoPath\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find("\"liveviewPath\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find(own), std::string::npos) << saved;
        EXPECT_EQ(saved.find(link), std::string::npos) << saved;
        EXPECT_EQ(saved.find(not_made), std::string::npos) << saved;
        EXPECT_NE(saved.find("Made without a home"), std::string::npos) << "the preset is kept:\n" << saved;

        // The next start: the defaults, and the preset chosen keeps them.
        appoptions_reset(options, data);
        capture.Clear();
        ASSERT_TRUE(appoptions_load(options, file, data));
        EXPECT_EQ(Str(options.photo_path.path), defaults);
        ASSERT_EQ(options.presets.count, 1u);
        ASSERT_TRUE(grid_initialise());
        EXPECT_FALSE(appoptions_activate_preset(options, 0, *grid_get_options()));
        EXPECT_EQ(Str(options.photo_path.path), defaults);
        EXPECT_EQ(Str(grid_get_options()->photo_path), defaults);
        EXPECT_EQ(Str(options.filename_expression), "Shoot_[S]");
        EXPECT_EQ(capture.Count("Preset folder refused, the download folder in use is kept ("), 1u);
        grid_release();
    }

    // A preset an older file wrote there, by text and through the link:
    // not taken, said where the file is read and again when it is chosen,
    // and not written back.
    for (const std::string& folder : {photos, link})
    {
        SCOPED_TRACE(folder);
        capture.Clear();
        ASSERT_TRUE(LoadText("{\"photoPath\": " + lumivane_test::JsonQuoted(link) +
                             ", \"presets\": [{\"name\": \"Old\", \"photoPath\": " +
                             lumivane_test::JsonQuoted(folder) + ", \"filenameExpression\": \"Old_[S]\"}]}"));
        EXPECT_EQ(Str(options.photo_path.path), defaults) << "a link into it is not taken either";
        EXPECT_EQ(capture.Count("Option not taken, the private folder is the last resort and no choice: photoPath ("),
                  1u);
        EXPECT_EQ(capture.Count("Option not taken, the private folder is the last resort and no choice: "
                                "presets[0].photoPath ("),
                  1u);
        ASSERT_EQ(options.presets.count, 1u);
        ASSERT_TRUE(grid_initialise());
        capture.Clear();
        EXPECT_FALSE(appoptions_activate_preset(options, 0, *grid_get_options()));
        EXPECT_EQ(Str(options.photo_path.path), defaults);
        EXPECT_EQ(capture.Count("Preset folder refused, the download folder in use is kept (it is in the private "
                                "folder, the last resort and no choice): Old: "),
                  1u);
        grid_release();
        const std::string saved = Saved();
        EXPECT_EQ(saved.find(own), std::string::npos) << saved;
        EXPECT_EQ(saved.find(link), std::string::npos) << saved;
    }
}

// A text the cameras are handed that is longer than a camera request
// takes (4,096 bytes) is refused where the file is read, in one line that
// names the option and what is used instead, never by the cameras at every
// hand-over under a field's number; a text the cameras never see keeps any
// length, and a preset's expression is judged when it is chosen.
TEST_F(OptionsTest, ATextTheCamerasWouldRefuseIsRefusedWhereItIsReadByName)
{
    struct Case
    {
        const char* key;
        stringbuffer_t appoptions_t::*member;
        size_t length;
        std::string kept;  // the member afterwards; empty with taken set: the text read
        bool taken;
        std::string said;  // the start of the line; "" for none
    };
    const Case cases[] = {
        {"filenameExpression", &appoptions_t::filename_expression, 5000, "LVP_[S]", false,
         "Option refused, photos are named by \"LVP_[S]\" instead: filenameExpression (5000 bytes, longer than "
         "the 4096 the cameras take)"},
        {"filenameExpression", &appoptions_t::filename_expression, 4096, "", true, ""},
        {"uniqueTag", &appoptions_t::unique_tag, 4097, "Custom1", false,
         "Option refused, \"Custom1\" is used instead: uniqueTag (4097 bytes"},
        {"barcode", &appoptions_t::barcode, 5000, "", false, "Option refused, none is used instead: barcode (5000 bytes"},
        {"filenameValidation", &appoptions_t::filename_validation, 5000, "", false,
         "Option refused, none is used instead: filenameValidation (5000 bytes"},
        {"defaultStorage", &appoptions_t::default_storage, 5000, "Disk", false,
         "Option refused, \"Disk\" is used instead: defaultStorage (5000 bytes"},
        {"defaultFocusMode", &appoptions_t::default_focus_mode, 5000, "Not set", false,
         "Option refused, \"Not set\" is used instead: defaultFocusMode (5000 bytes"},
        {"barcodeCameraFilter", &appoptions_t::barcode_camera_filter, 5000, "", true, ""},
        {"customEditor", &appoptions_t::custom_editor, 5000, "", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.length) + " bytes");
        capture.Clear();
        const std::string text(c.length, 'x');
        ASSERT_TRUE(LoadText(std::string("{\"") + c.key + "\": \"" + text + "\", \"enableAPI\": true}"));
        EXPECT_EQ(Str(options.*c.member), c.taken ? text : c.kept);
        EXPECT_TRUE(options.enable_api) << "the rest of the file is taken";
        EXPECT_EQ(capture.Count("Option refused, "), c.said.empty() ? 0u : 1u);
        if (!c.said.empty())
            EXPECT_EQ(capture.Count(c.said), 1u) << c.said;
    }

    // A preset's expression is handed to the cameras when it is chosen.
    ASSERT_TRUE(grid_initialise());
    gridoptions_t& grid_options = *grid_get_options();
    ASSERT_TRUE(LoadText("{\"filenameExpression\": \"Kept_[S]\", \"presets\": [{\"name\": \"Long\", "
                         "\"photoPath\": " + lumivane_test::JsonQuoted(sandbox.Path()) +
                         ", \"filenameExpression\": \"" + std::string(5000, 'p') + "\"}]}"));
    capture.Clear();
    appoptions_activate_preset(options, 0, grid_options);
    EXPECT_EQ(Str(options.filename_expression), "Kept_[S]");
    EXPECT_EQ(Str(grid_options.filename_expression), "Kept_[S]");
    EXPECT_EQ(capture.Count("Option refused, photos are named by \"Kept_[S]\" instead: filenameExpression (5000 "
                            "bytes"),
              1u);
    grid_release();
}

// Whatever a text option holds, what a save writes loads again at the next
// start: a save that would pass what a load takes is not written, and the
// file keeps the options it held, which the next start takes whole (not the
// defaults, which would leave the API and the network off).
TEST_F(OptionsTest, WhatASaveWritesAlwaysLoadsAgain)
{
    options.enable_api = true;
    stringbuffer_set(options.application_name, "North Rig");
    ASSERT_FALSE(Saved().empty());
    const std::string held = ReadFile(Str(file.path));
    // The name a node was given through another node's API before names
    // had a bound, and an option's text of several MiB.
    const std::string huge(4194150, 'n');
    for (stringbuffer_t appoptions_t::*member : {&appoptions_t::application_name, &appoptions_t::unique_tag})
    {
        stringbuffer_set(options.*member, huge.c_str());
        capture.Clear();
        EXPECT_FALSE(appoptions_save(options, file));
        EXPECT_TRUE(capture.Contains("Options file not saved: "));
        EXPECT_EQ(ReadFile(Str(file.path)), held);
        appoptions_reset(options, data);
        EXPECT_TRUE(appoptions_load(options, file, data));
        EXPECT_TRUE(options.enable_api);
        EXPECT_EQ(Str(options.application_name), "North Rig");
        EXPECT_FALSE(std::filesystem::exists(Str(file.path) + ".bad"));
    }
}

TEST_F(OptionsTest, OnlyInfoTraceAndVerboseTravelInTheFile)
{
    SetLevels(LOGLEVEL_DEBUG, true);
    SetLevels(LOGLEVEL_TRACE, true);
    log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, true);
    log_enable(LOGLEVEL_INFO, LOGMODULE_FONT, false);
    const std::string saved = Saved();
    for (const char* level : {"\"Debug\"", "\"Error\"", "\"Warning\""})
        EXPECT_EQ(saved.find(level), std::string::npos) << level;
    for (const char* level : {"\"Info\"", "\"Trace\"", "\"Verbose\""})
        EXPECT_NE(saved.find(level), std::string::npos) << level;

    // Everything switched the other way; the load brings back what was saved
    // and leaves the levels that were not saved as they are now.
    for (u32 level : {LOGLEVEL_INFO, LOGLEVEL_DEBUG, LOGLEVEL_ERROR, LOGLEVEL_TRACE, LOGLEVEL_WARNING, LOGLEVEL_VERBOSE})
        SetLevels(level, false);
    ASSERT_TRUE(LoadText(saved));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_TRACE, LOGMODULE_CAMERA));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_VERBOSE, LOGMODULE_CAMERA));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_INFO, LOGMODULE_APP));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_INFO, LOGMODULE_FONT));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_DEBUG, LOGMODULE_CAMERA));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_ERROR, LOGMODULE_CAMERA));

    // A file may still switch the other three, and only the modules it names.
    ASSERT_TRUE(LoadText("{\"logLevels\": {\"Error\": {\"Camera\": true}, \"Debug\": {\"Test\": true, \"Nope\": true}}}"));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_ERROR, LOGMODULE_CAMERA));
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_ERROR, LOGMODULE_APP));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_DEBUG, LOGMODULE_TEST));
}

TEST_F(OptionsTest, PresetIndexNeverPointsOutsideTheList)
{
    struct Preset
    {
        const char* folder;
        const char* expression;
    };
    struct Case
    {
        const char* name;
        std::vector<Preset> presets;
        const char* folder;
        const char* expression;
        i32 index;
        i32 expected;
    } cases[] = {
        {"none chosen", {{"/a", "E"}}, "/a", "E", -1, -1},
        {"-5 from a file is none", {{"/a", "E"}}, "/a", "E", -5, -1},
        {"the lowest int is none", {{"/a", "E"}}, "/a", "E", INT_MIN, -1},
        {"past the end is none", {{"/a", "E"}, {"/b", "E"}}, "/a", "E", 2, -1},
        {"far past the end is none", {{"/a", "E"}}, "/a", "E", INT_MAX, -1},
        {"an empty list", {}, "/a", "E", 0, -1},
        {"a matching preset stays", {{"/a", "E"}, {"/a", "E"}}, "/a", "E", 1, 1},
        {"another preset matches: it becomes current", {{"/a", "E"}, {"/a", "E2"}}, "/a", "E2", 0, 1},
        {"nothing matches", {{"/a", "E"}, {"/b", "E"}}, "/c", "E", 1, -1},
        {"the folder alone is not enough", {{"/a", "E"}}, "/a", "E3", 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        appoptions_reset(options, data);
        for (const Preset& preset : c.presets)
        {
            dirname_set(options.photo_path, preset.folder);
            stringbuffer_set(options.filename_expression, preset.expression);
            appoptions_add_preset(options, S(preset.folder));
        }
        dirname_set(options.photo_path, c.folder);
        stringbuffer_set(options.filename_expression, c.expression);
        options.preset_index = c.index;
        appoptions_check_presetindex(options);
        EXPECT_EQ(options.preset_index, c.expected);
    }
}

TEST_F(OptionsTest, ANegativePresetIndexFromTheFileIsNone)
{
    for (const char* index : {"-5", "-1", "-2147483648", "-99999999999"})
    {
        SCOPED_TRACE(index);
        ASSERT_TRUE(LoadText(std::string("{\"photoPath\": \"/p\", \"filenameExpression\": \"E\", \"presetIndex\": ") +
                             index + ", \"presets\": [{\"name\": \"A\", \"photoPath\": \"/p\", \"filenameExpression\": "
                                     "\"E\"}, 5, {\"name\": \"B\"}]}"));
        EXPECT_EQ(options.presets.count, 2u) << "an element that is not an object is skipped";
        EXPECT_EQ(options.preset_index, -1);
        EXPECT_NE(Saved().find("\"presetIndex\": -1,"), std::string::npos);
    }
}

TEST_F(OptionsTest, PresetOperationsKeepTheIndexAndTheVersion)
{
    dirname_set(options.photo_path, "/f");
    stringbuffer_set(options.filename_expression, "E");
    appoptions_add_preset(options, S("A"));
    EXPECT_EQ(options.preset_index, 0);
    stringbuffer_set(options.filename_expression, "E2");
    appoptions_add_preset(options, S("B"));
    EXPECT_EQ(options.preset_index, 1);

    // Deleting the first leaves the index as it was until a commit re-aligns it.
    appoptions_delete_preset(options, 0);
    EXPECT_EQ(options.presets.count, 1u);
    EXPECT_EQ(options.preset_index, -1) << "1 is no longer below the count";
    appoptions_add_preset(options, S("C"));
    appoptions_add_preset(options, S("D"));
    options.preset_index = 1;
    appoptions_delete_preset(options, 0);
    EXPECT_EQ(options.preset_index, 1) << "still below the count, left for the next check to re-align";
    appoptions_delete_preset(options, 7); // nothing to delete

    // Renaming past the end adds a preset from the current folder and expression.
    const i32 version = options.change.version;
    appoptions_rename_preset(options, 5, S("New"));
    ASSERT_EQ(options.presets.count, 3u);
    EXPECT_EQ(Str(options.presets.data[2].name), "New");
    EXPECT_EQ(Str(options.presets.data[2].filename_expression), "E2");
    EXPECT_EQ(options.preset_index, 2);
    EXPECT_EQ(options.change.version, version + 1);
    appoptions_rename_preset(options, 0, S("First"));
    EXPECT_EQ(Str(options.presets.data[0].name), "First");

    // Activating sets folder and expression, commits, and counts twice.
    ASSERT_TRUE(grid_initialise());
    stringbuffer_set(options.presets.data[0].filename_expression, "Z_[S]");
    const i32 before = options.change.version;
    appoptions_activate_preset(options, 0, *grid_get_options());
    EXPECT_EQ(options.change.version, before + 2);
    EXPECT_EQ(options.preset_index, 0);
    EXPECT_EQ(Str(options.filename_expression), "Z_[S]");
    EXPECT_EQ(Str(grid_get_options()->filename_expression), "Z_[S]");
    appoptions_activate_preset(options, 9, *grid_get_options());
    EXPECT_EQ(options.change.version, before + 2) << "no such preset: nothing";
    grid_release();
}

// A preset's folder from the file, chosen: a folder taken becomes the one in
// use, and one refused (or blank) keeps the folder in use, never none; the
// expression is taken either way, the grid gets both, and one line says why
// the folder was kept. The file keeps the refused text as it was written.
TEST_F(OptionsTest, ChoosingAPresetWhoseFolderWasRefusedKeepsTheFolderInUse)
{
    const std::string home = sandbox.Path() + "/home";
    lumivane_test::HomeFolder home_folder(home);
    const std::string in_use = sandbox.Path() + "/in-use";
    ASSERT_TRUE(grid_initialise());
    gridoptions_t& grid_options = *grid_get_options();
    for (const lumivane_test::FolderText& c : lumivane_test::FolderTexts(sandbox.Path(), home))
    {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(LoadText("{\"photoPath\": " + lumivane_test::JsonQuoted(in_use) +
                             ", \"presets\": [{\"name\": \"Shoot\", \"photoPath\": " +
                             lumivane_test::JsonQuoted(c.text) + ", \"filenameExpression\": \"P_[S]\"}]}"));
        const bool taken = !c.refusal && !c.taken.empty();
        capture.Clear();
        EXPECT_EQ(appoptions_activate_preset(options, 0, grid_options), taken);
        EXPECT_EQ(Str(options.photo_path.path), taken ? c.taken : in_use);
        EXPECT_EQ(Str(grid_options.photo_path), taken ? c.taken : in_use);
        EXPECT_EQ(Str(grid_options.filename_expression), "P_[S]");
        const std::string why = c.refusal ? c.refusal : DIR_BLANK_REFUSAL;
        EXPECT_EQ(capture.Count("Preset folder refused, the download folder in use is kept (" + why), taken ? 0u : 1u);
        if (!taken && c.refusal != lumivane_test::FOLDER_NOT_UTF8)
            EXPECT_EQ(ReadSavedFolders(Saved()).preset, c.text) << "saved as written";
    }
    grid_release();
}

TEST_F(OptionsTest, TheGridsShareGoesToTheGridAndComesBack)
{
    ASSERT_TRUE(grid_initialise());
    gridoptions_t& grid_options = *grid_get_options();
    dirname_set(options.photo_path, "/photos");
    stringbuffer_set(options.application_name, "North");
    options.network_master = true;
    options.auto_connect = true;
    options.liveview_data_limit = 33;
    options.network_max_transfers = 2;
    options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
    const i32 version = options.change.version;
    appoptions_commit(options, grid_options);
    EXPECT_EQ(options.change.version, version + 1);
    EXPECT_EQ(Str(grid_options.photo_path), "/photos");
    EXPECT_EQ(Str(grid_options.backup_path), Str(options.backup_path.path));
    EXPECT_EQ(Str(grid_options.node_name), "North");
    EXPECT_EQ(Str(grid_options.filename_expression), "LVP_[S]");
    EXPECT_EQ(Str(grid_options.default_storage), "Disk");
    EXPECT_TRUE(grid_options.network_master);
    EXPECT_TRUE(grid_options.auto_connect);
    EXPECT_TRUE(grid_options.generate_filename);
    EXPECT_EQ(grid_options.liveview_data_limit, 33);
    EXPECT_EQ(grid_options.network_max_transfers, 2);
    EXPECT_EQ(grid_options.network_transfer_mode, GRIDTRANSFERMODE_ALL);

    // Options from another node come back as they are, the backup folder included.
    stringbuffer_set(grid_options.photo_path, "relative/../as/sent");
    stringbuffer_set(grid_options.backup_path, "/backup");
    stringbuffer_set(grid_options.unique_tag, "Remote");
    grid_options.scan_batch_num = true;
    grid_options.network_transfer_mode = GRIDTRANSFERMODE_JPEG;
    appoptions_resync(options, grid_options);
    EXPECT_EQ(options.change.version, version + 2);
    EXPECT_EQ(Str(options.photo_path.path), "relative/../as/sent");
    EXPECT_EQ(Str(options.backup_path.path), "/backup");
    EXPECT_EQ(Str(options.unique_tag), "Remote");
    EXPECT_TRUE(options.scan_batch_num);
    EXPECT_EQ(options.network_transfer_mode, GRIDTRANSFERMODE_JPEG);
    grid_release();
}

TEST_F(OptionsTest, TheVersionRisesOncePerChangeAndOnlyForASaveThatHappened)
{
    const i32 version = options.change.version;
    appoptions_reset(options, data);
    EXPECT_EQ(options.change.version, version + 1);
    ASSERT_TRUE(appoptions_save(options, file));
    EXPECT_EQ(options.change.version, version + 2);
    EXPECT_TRUE(capture.Contains("Options saved to: " + Str(file.path)));
    ASSERT_TRUE(appoptions_load(options, file, data));
    EXPECT_EQ(options.change.version, version + 3);

    filename_t none;
    filename_initialise(none);
    EXPECT_FALSE(appoptions_save(options, none)) << "no file name: nothing to save";
    appoptions_release(options);
    EXPECT_FALSE(appoptions_save(options, file)) << "released: nothing to save";
    appoptions_release(options); // twice is safe
    appoptions_initialise(options);
}

namespace
{
// How a save can fail where the old file lives.
enum Failure
{
    FULL_FILE_SYSTEM,
    FILE_SIZE_LIMIT,
    READ_ONLY_MOUNT,
    READ_ONLY_FOLDER,
};
} // namespace

TEST_F(OptionsTest, ASaveThatFailsKeepsTheOldFileAndSaysSo)
{
    struct Case
    {
        const char* name;
        Failure failure;
    } cases[] = {
        {"a full file system (ENOSPC)", FULL_FILE_SYSTEM},
        {"a file size limit (EFBIG): a write that fails half-way", FILE_SIZE_LIMIT},
        {"a file system mounted read-only (EROFS), which stops root too", READ_ONLY_MOUNT},
        {"a folder without write permission (EACCES), saved by a user who is not root", READ_ONLY_FOLDER},
    };
    // The unprivileged saver must reach the folder.
    std::filesystem::permissions(sandbox.Path(), std::filesystem::perms::all);
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = sandbox.File("save" + std::to_string(index++));
        std::filesystem::create_directories(folder);
        lumivane_test::SmallFileSystem small(folder, 32768);
        // Without the right to mount, the size limit alone stands in for a full disk.
        if ((c.failure == FULL_FILE_SYSTEM || c.failure == READ_ONLY_MOUNT) && !small.Mounted())
            continue;
        filename_t target;
        filename_initialise(target);
        ASSERT_TRUE(filename_set(target, S(folder + "/lumivane3_options.json")));
        const std::string old_text = BOM + "{\"sequenceNum\": 77}";
        WriteFile(Str(target.path), old_text);
        options.sequence_num = 5;
        capture.Clear();
        const i32 version = options.change.version;
        bool saved = true;
        switch (c.failure)
        {
        case FULL_FILE_SYSTEM:
            ASSERT_TRUE(small.Fill("filler"));
            saved = appoptions_save(options, target);
            break;
        case READ_ONLY_MOUNT:
            ASSERT_TRUE(small.MakeReadOnly());
            saved = appoptions_save(options, target);
            break;
        case FILE_SIZE_LIMIT:
        {
            rlimit old_limit;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
            rlimit limit = old_limit;
            limit.rlim_cur = 64;
            signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            saved = appoptions_save(options, target);
            setrlimit(RLIMIT_FSIZE, &old_limit);
            break;
        }
        case READ_ONLY_FOLDER:
        {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                     std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
            // The child reports what it saw: 1 saved, 2 version moved, 4 no failure logged.
            const int seen = lumivane_test::RunUnprivileged([&] {
                capture.Clear();
                const bool ok = appoptions_save(options, target);
                return (ok ? 1 : 0) | (options.change.version != version ? 2 : 0) |
                       (capture.Contains("Failed to save options") ? 0 : 4);
            });
            std::filesystem::permissions(folder, std::filesystem::perms::all);
            ASSERT_GE(seen, 0);
            EXPECT_EQ(seen, 0) << "bits: 1 saved, 2 version raised, 4 failure not logged";
            saved = seen & 1;
            break;
        }
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(ReadFile(Str(target.path)), old_text);
        if (c.failure != READ_ONLY_FOLDER)
        {
            EXPECT_EQ(options.change.version, version);
            EXPECT_TRUE(capture.Contains("Failed to save options"));
            EXPECT_FALSE(capture.Contains("Options saved to"));
        }
        // No temporary file is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "lumivane3_options.json" || name == "filler") << name;
        }
        filename_release(target);
    }
}

TEST_F(OptionsTest, AFileThatIsNotOptionsIsKeptAsideBeforeTheDefaultsReplaceIt)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool result;
    } cases[] = {
        {"broken JSON", BOM + "{\"sequenceNum\": 12, \"applicationName\": \"Nor", false},
        {"an array, not an object", BOM + "[1, 2, 3]", true},
        {"text that is not JSON at all", "sequenceNum=12\n", false},
    };
    const std::string bad = Str(file.path) + ".bad";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bad);
        EXPECT_EQ(LoadText(c.text), c.result);
        EXPECT_EQ(ReadFile(bad), c.text);
        EXPECT_TRUE(capture.Contains("Options file kept as: " + bad));
        // What exit saves goes to the options file; the kept one is untouched.
        ASSERT_TRUE(appoptions_save(options, file));
        EXPECT_EQ(ReadFile(bad), c.text);
        EXPECT_NE(ReadFile(Str(file.path)), c.text);
    }
    // A file that loads is never set aside.
    std::filesystem::remove(bad);
    ASSERT_TRUE(LoadText(BOM + "{\"sequenceNum\": 12}"));
    EXPECT_EQ(options.sequence_num, 12);
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(OptionsTest, ValuesAreTakenAsStoredAndStrangeOnesSurviveTheRoundTrip)
{
    ASSERT_TRUE(LoadText(BOM + "{\"lineHistory\": 99999999999, \"reviewTime\": -3, \"gridSpacing\": 1e40, "
                               "\"backgroundColour\": {\"red\": 2, \"alpha\": \"x\"}, \"gridColour\": 5, "
                               "\"cameradbState\": \"not base64!\", \"nodedbState\": 12, "
                               "\"uniqueTag\": \"tab\\there \\u00e9\\u0000end\", \"showGrid\": 1}"));
    EXPECT_EQ(options.line_history, INT_MAX) << "saturated, not corrected";
    EXPECT_EQ(options.review_time, -3);
    EXPECT_FLOAT_EQ(options.background_colour.r, 2.0f);
    EXPECT_FLOAT_EQ(options.background_colour.g, 0.0f) << "a missing component reads 0";
    EXPECT_FLOAT_EQ(options.background_colour.a, 1.0f) << "a component that is not a number keeps its value";
    EXPECT_FLOAT_EQ(options.grid_colour.r, 1.0f) << "not an object: the colour stays";
    EXPECT_EQ(options.cameradb_state.num_bytes, 0u) << "text that is not Base64 gives no bytes";
    EXPECT_EQ(options.nodedb_state.num_bytes, 0u);
    // A text option that is no name (those keep the naming rule).
    EXPECT_EQ(options.unique_tag.length, 15u) << "the escaped zero byte is kept";
    EXPECT_FALSE(options.show_grid) << "only the literal true is true";
    const std::string first = Saved();
    ASSERT_TRUE(LoadText(first));
    EXPECT_EQ(Saved(), first);
}

// The node's port was taken as any number: 55212.9 cut to 55212, and
// 4295022508 kept (and saved back) as 2147483647. A port that is not a whole
// number from 1 to 65535 is refused where it is read: the port stays as it
// was, and the log says why.
TEST_F(OptionsTest, ANodePortThatIsNoWholePortIsRefusedWhereItIsRead)
{
    const struct
    {
        const char* text;
        int port; // 0: refused, the default stays
    } cases[] = {
        {"6000", 6000}, {"1", 1}, {"65535", 65535}, {"6.0e3", 6000}, {"55212.9", 0}, {"4295022508", 0},
        {"65536", 0},   {"0", 0}, {"-54542", 0},   {"1e300", 0},    {"99999999999999999999999", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        capture.Clear();
        ASSERT_TRUE(LoadText(BOM + "{\"networkPort\": " + c.text + "}"));
        EXPECT_EQ(options.network_port, c.port ? c.port : 54542);
        EXPECT_EQ(capture.Contains("Option refused, the node's port stays 54542: networkPort "), c.port == 0);
        // What the next start reads is the port that holds.
        ASSERT_TRUE(LoadText(Saved()));
        EXPECT_EQ(options.network_port, c.port ? c.port : 54542);
    }
}

// A member of the wrong JSON type was taken as zero or empty ("photoPath": 42
// gave no photo folder, so every photo stayed on the camera, and the empty
// value was saved back). Each kind of member keeps its default instead, and
// the log names it by its place in the file.
TEST_F(OptionsTest, AMemberOfTheWrongTypeKeepsItsDefaultAndIsLoggedByName)
{
    const std::string defaults = Saved();
    struct Case
    {
        const char* name;
        std::string member; // the one member of the file
        std::string said;   // what the log says about it
        // What the record holds instead of the defaults' whole file, when
        // the file adds something of its own.
        std::function<void(const appoptions_t&)> check;
    } cases[] = {
        {"folder", "\"photoPath\": 42", "\"photoPath\" is a number, not text", nullptr},
        {"file", "\"scriptFile\": [\"a\"]", "\"scriptFile\" is a list, not text", nullptr},
        {"text", "\"applicationName\": {\"x\": 1}", "\"applicationName\" is an object, not text", nullptr},
        {"text given null", "\"uniqueTag\": null", "\"uniqueTag\" is null, not text", nullptr},
        {"mode by name", "\"networkTransferMode\": 1", "\"networkTransferMode\" is a number, not text", nullptr},
        {"bytes", "\"cameradbState\": 12", "\"cameradbState\" is a number, not text", nullptr},
        {"bool whose default is true", "\"generateFilename\": 1",
         "\"generateFilename\" is a number, not true or false", nullptr},
        {"bool given text", "\"autoConnect\": \"true\"", "\"autoConnect\" is text, not true or false", nullptr},
        {"int", "\"networkPort\": \"6000\"", "\"networkPort\" is text, not a number", nullptr},
        {"int given true", "\"sequenceNum\": true", "\"sequenceNum\" is true, not a number", nullptr},
        {"float", "\"gridSpacing\": \"wide\"", "\"gridSpacing\" is text, not a number", nullptr},
        {"colour", "\"backgroundColour\": \"black\"", "\"backgroundColour\" is text, not an object", nullptr},
        {"colour component", "\"gridColour\": {\"red\": \"full\", \"green\": 1, \"blue\": 1, \"alpha\": 1}",
         "\"gridColour.red\" is text, not a number", nullptr},
        {"log levels", "\"logLevels\": [1]", "\"logLevels\" is a list, not an object", nullptr},
        {"one level", "\"logLevels\": {\"Info\": false}", "\"logLevels.Info\" is false, not an object", nullptr},
        {"one switch", "\"logLevels\": {\"Info\": {\"App\": \"off\"}}",
         "\"logLevels.Info.App\" is text, not true or false", nullptr},
        {"list", "\"presets\": {\"name\": \"Day\"}", "\"presets\" is an object, not a list", nullptr},
        {"list element", "\"presets\": [5]", "\"presets[0]\" is a number, not an object", nullptr},
        {"member of a list element",
         "\"presets\": [{\"name\": 5, \"photoPath\": \"/p\", \"filenameExpression\": \"E_[S]\"}]",
         "\"presets[0].name\" is a number, not text", [](const appoptions_t& loaded) {
             ASSERT_EQ(loaded.presets.count, 1u);
             EXPECT_EQ(Str(loaded.presets.data[0].name), "");
             EXPECT_EQ(Str(loaded.presets.data[0].photo_path.path), "/p");
             EXPECT_EQ(Str(loaded.presets.data[0].filename_expression), "E_[S]");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        capture.Clear();
        ASSERT_TRUE(LoadText(BOM + "{" + c.member + "}"));
        EXPECT_EQ(capture.Count("App  Warning] Options file: " + c.said + ": ignored"), 1u);
        if (c.check)
            c.check(options);
        else
            EXPECT_EQ(Saved(), defaults) << "every option at its default";
    }
}

// The writer stores a bad UTF-8 sequence as U+FFFD (three bytes), so a text
// kept as it was read would change at the first save, and a path could grow
// past the system's name limit there and be lost at the next start. Texts are
// taken as the save writes them: every load of the saved file agrees.
TEST_F(OptionsTest, TextsThatAreNotUtf8AreTakenAsTheNextSaveWritesThem)
{
    const std::string R = "\xEF\xBF\xBD";
    const std::string folder = sandbox.Path();
    // 85 bad bytes fit a 255-byte file name; their replacements do not.
    const std::string grows_past_limit = folder + "/stud" + std::string(85, '\xE6') + "io/script.tcl";
    const std::string stays_within = folder + "/caf\xE9/script.tcl";
    ASSERT_TRUE(LoadText(BOM + "{\"applicationName\": \"Rig\xE6\", \"scriptFile\": " + quoted(grows_past_limit) +
                         ", \"productLogo\": " + quoted(stays_within) +
                         ", \"presets\": [{\"name\": \"N\xFF\", \"photoPath\": \"/p\xE6\", "
                         "\"filenameExpression\": \"[S]\xC0\"}]}"));
    EXPECT_EQ(Str(options.application_name), "Rig" + R);
    EXPECT_EQ(Str(options.script_file.path), Str(options.photo_path.path) + "/script.tcl")
        << "the path as it would be saved names no file: the default stays";
    EXPECT_EQ(capture.Count("Option refused, the file in use is kept: scriptFile"), 1u);
    EXPECT_EQ(Str(options.product_logo.path), folder + "/caf" + R + "/script.tcl");
    ASSERT_EQ(options.presets.count, 1u);
    EXPECT_EQ(Str(options.presets.data[0].name), "N" + R);
    EXPECT_EQ(Str(options.presets.data[0].photo_path.path), "")
        << "a folder is refused rather than mended into one nobody named";
    EXPECT_EQ(Str(options.presets.data[0].filename_expression), "[S]" + R);

    const std::string first = Saved();
    ASSERT_TRUE(LoadText(first));
    EXPECT_EQ(Saved(), first);
}

// The script and logo paths over two starts, each start loading the file
// the one before saved: a path means the same file at both, or is refused
// at both with its line and the default kept. A ".." after a folder that
// does not exist climbs back where folders do exist ("a/.." was saved as
// ".", which the next start read as the working folder; "a/../<a name too
// long>" was kept once, then emptied).
TEST_F(OptionsTest, ScriptAndLogoPathsMeanTheSameFileAtTheNextStart)
{
    struct WorkingFolder
    {
        std::filesystem::path before = std::filesystem::current_path();
        explicit WorkingFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~WorkingFolder() { std::filesystem::current_path(before); }
    } working(sandbox.Path());
    const std::string base = std::filesystem::canonical(sandbox.Path()).string();
    std::filesystem::create_directories(base + "/real");
    std::filesystem::create_symlink(base + "/real", base + "/link");
    const std::string R = "\xEF\xBF\xBD";
    const std::string e_acute = "\xC3\xA9";
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    struct Case
    {
        std::string why;
        std::string json;     // the member's value as the file writes it, quotes included
        std::string expected; // empty: refused at both starts, what the member held kept
    };
    const Case cases[] = {
        {"a/..: the working folder", quoted("a/.."), base},
        {"a/../b/..: the working folder", quoted("a/../b/.."), base},
        {"a relative file after a/..: stays relative", quoted("a/../x.tcl"), "x.tcl"},
        {"a link after missing/..: the link's folder", quoted("missing/../link/x.tcl"), base + "/real/x.tcl"},
        {"a full path with missing/../link", quoted(base + "/missing/../link/x.tcl"), base + "/real/x.tcl"},
        {"a/.. climbing past the working folder", quoted("a/../../x.tcl"),
         std::filesystem::path(base).parent_path().string() + "/x.tcl"},
        {"a/../ and a name of 255 bytes", quoted("a/../" + std::string(255, 'n')), std::string(255, 'n')},
        {"a/../ and a name of 256 bytes", quoted("a/../" + std::string(256, 'n')), ""},
        {"a/../ and a name of 300 bytes", quoted("a/../" + std::string(300, 'n')), ""},
        {"a full path, missing/../ and a name of 300 bytes", quoted(base + "/missing/../" + std::string(300, 'n')),
         ""},
        {"a/../ and 100 Latin-1 letters (200 bytes)", quoted("a/../" + repeat("\\u00e9", 100)),
         repeat(e_acute, 100)},
        {"a/../ and 130 Latin-1 letters (260 bytes)", quoted("a/../" + repeat("\\u00e9", 130)), ""},
        {"a/../ and 90 Latin-1 bytes that are not UTF-8 (270 bytes as read)", quoted("a/../" + repeat("\xE9", 90)),
         ""},
        {"a/../ and 80 Latin-1 bytes that are not UTF-8 (240 bytes as read)", quoted("a/../" + repeat("\xE9", 80)),
         repeat(R, 80)},
    };
    struct Key
    {
        const char* key;
        filename_t appoptions_t::*member;
    };
    const Key keys[] = {{"scriptFile", &appoptions_t::script_file}, {"productLogo", &appoptions_t::product_logo}};
    for (const Key& key : keys)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(key.key) + ": " + c.why);
            // The reset keeps the logo and gives the script its default.
            appoptions_reset(options, data);
            const std::string held = Str((options.*key.member).path);
            capture.Clear();
            ASSERT_TRUE(LoadText(BOM + "{" + quoted(key.key) + ": " + c.json + "}"));
            const std::string first = Str((options.*key.member).path);
            EXPECT_EQ(first, c.expected.empty() ? held : c.expected);
            const std::string refusal = std::string("Option refused, the file in use is kept: ") + key.key;
            EXPECT_EQ(capture.Count(refusal), c.expected.empty() ? 1u : 0u);
            const std::string saved = Saved();

            capture.Clear();
            ASSERT_TRUE(LoadText(saved));
            EXPECT_EQ(Str((options.*key.member).path), first) << "the next start reads another file";
            EXPECT_EQ(capture.Count(refusal), 0u);
            EXPECT_EQ(Saved(), saved);
        }
    }
}

TEST(Options, DisplayModeNames)
{
    const char* names[] = {"Recent Photo", "Active Camera", "Fixed Camera", "Multiple Cameras", "Multiple Liveview",
                           "Disabled"};
    for (int mode = 0; mode < DISPLAYMODE_COUNT; ++mode)
        EXPECT_STREQ(displaymode_to_str(static_cast<displaymode_t>(mode)), names[mode]);
    EXPECT_STREQ(displaymode_to_str(static_cast<displaymode_t>(6)), "Unknown");
    EXPECT_STREQ(displaymode_to_str(static_cast<displaymode_t>(-1)), "Unknown");
}
