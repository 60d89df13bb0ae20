// Camera presets: what a file makes of the registry (names skipped, merged,
// keys missing), the order and keys a save writes and reads back, an empty
// registry that still replaces the file, a file that is not presets kept
// aside, and the observers (order, removal while valid, self-release inside
// a callback, the version pair).
#include "app/app_presets.h"

#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace orvo;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::TempDir;
using lumivane_test::WriteFile;

namespace
{
// name -> "key=value" for every non-empty value, in file order.
typedef std::map<std::string, std::vector<std::string>> registry_t;

// This builds a snapshot keyed by preset id. std::map sorts by name, so comparisons ignore
// registry order. A preset with no values maps to an empty vector, such as {"Other", {}}.
registry_t Registry()
{
    registry_t out;
    for (size_t i = 0; i < presets_num(); ++i)
    {
        const camerapreset_t* preset = presets_get(i);
        std::vector<std::string>& values = out[Str(preset->header.id)];
        for (const camerapreset_value_t& value : camerapreset_values)
        {
            // value.member is a pointer to the preset's string buffer for that key. A zero length
            // counts as unset and is left out of the snapshot.
            if ((preset->*value.member).length > 0)
                values.push_back(std::string(value.key) + "=" + Str(preset->*value.member));
        }
    }
    return out;
}

struct Presets : ::testing::Test
{
    LogCapture log;
    TempDir dir;
    filename_t file{};

    // Each test gets a fresh string-id library and registry, and a file name inside its own
    // temporary folder.
    void SetUp() override
    {
        stringid_library_initialise();
        presets_initialise();
        filename_initialise(file);
        // An ASSERT in SetUp ends the test before its body runs if the file name cannot be set.
        ASSERT_TRUE(filename_set(file, S(dir.File("lumivane3_presets.json"))));
    }
    void TearDown() override
    {
        // Teardown releases in the reverse order of SetUp's initialisation.
        presets_release();
        presets_release(); // safe twice
        filename_release(file);
        stringid_library_release();
    }
    // The file is read as raw bytes, so the byte-order mark stays in the text.
    std::string Text() { return ReadFile(dir.File("lumivane3_presets.json")); }
};

TEST_F(Presets, LoadingAFileCreatesAndUpdatesPresets)
{
    struct load_case_t
    {
        const char* name;
        const char* why;
        const char* file; // null: no file at all
        // expected is the Registry() snapshot after loading; loaded is presets_load's return
        // value.
        registry_t expected;
        bool loaded;
    };
    // In the duplicates case, the second "Day" element replaces the first: aperture=5.6 is emptied
    // because the later element lacks that key. A numeric "iso" here leaves iso empty because the
    // registry started empty.
    const load_case_t cases[] = {
        {"one preset", "every key read", R"({"camerapresets":[{"name":"Day","aperture":"5.6","iso":"100","drives_mode":"Single"}]})",
         {{"Day", {"aperture=5.6", "iso=100", "drives_mode=Single"}}}, true},
        {"missing and empty names", "an element without a name cannot be found again",
         R"({"camerapresets":[{"aperture":"8"},{"name":"","iso":"200"},{"name":"Night","iso":"3200"}]})",
         {{"Night", {"iso=3200"}}}, true},
        {"duplicates", "one preset per name, the later element's values, a missing key emptied",
         R"({"camerapresets":[{"name":"Day","aperture":"5.6","iso":"100"},{"name":"Day","iso":"400"}]})",
         {{"Day", {"iso=400"}}}, true},
        {"not objects or strings", "foreign element kinds and value kinds are nothing",
         R"({"camerapresets":[3,"x",null,{"name":"Day","iso":200,"storage":"Card"}]})",
         {{"Day", {"storage=Card"}}}, true},
        {"no list", "a file without the list loads no preset", R"({"presets":[]})", {}, true},
        {"empty list", "what saving an empty registry writes", R"({"camerapresets":[]})", {}, true},
        {"missing file", "first start", nullptr, {}, false},
    };
    for (const load_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        presets_release();
        // Each case starts from an empty registry with no file, so nothing carries over from the
        // case before.
        presets_initialise();
        std::filesystem::remove(dir.File("lumivane3_presets.json"));
        if (c.file)
            WriteFile(dir.File("lumivane3_presets.json"), c.file);
        log.Clear();
        EXPECT_EQ(presets_load(file), c.loaded);
        EXPECT_EQ(Registry(), c.expected);
        EXPECT_EQ(log.Contains("Camera presets from: " + dir.File("lumivane3_presets.json")), c.loaded);
        // A first start has no file yet: it says so at Info, nothing worse.
        EXPECT_EQ(log.Contains("Unable to load camera presets"), !c.loaded && c.file);
        EXPECT_EQ(log.Contains("App     Info] No camera presets file yet, no presets are loaded: " +
                               dir.File("lumivane3_presets.json")),
                  !c.file);
        // None of these files is moved aside; only a file that does not parse is, as a later test
        // shows.
        EXPECT_FALSE(std::filesystem::exists(dir.File("lumivane3_presets.json.bad")));
    }
}

// A member of the wrong JSON type was read as empty without a word: it is
// logged by its place in the file and leaves what the registry held.
TEST_F(Presets, AMemberOfTheWrongTypeIsLoggedByNameAndLeavesTheRegistryAlone)
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* said;
        registry_t expected; // over a registry holding Day with iso 100
    };
    // A wrong list type drops the whole list. A wrong element type skips only that element, so
    // Night at index 1 is still created with no values. A wrong name skips its element. A wrong
    // value keeps the held iso=100 while the same element's quality=RAW still applies. Each
    // warning names the member's path, as in camerapresets[0].iso.
    const Case cases[] = {
        {"the list", R"({"camerapresets":{"name":"Night"}})", "\"camerapresets\" is an object, not a list",
         {{"Day", {"iso=100"}}}},
        {"an element", R"({"camerapresets":[5,{"name":"Night"}]})", "\"camerapresets[0]\" is a number, not an object",
         {{"Day", {"iso=100"}}, {"Night", {}}}},
        {"a name", R"({"camerapresets":[{"name":7,"iso":"200"}]})", "\"camerapresets[0].name\" is a number, not text",
         {{"Day", {"iso=100"}}}},
        {"a value keeps the one held", R"({"camerapresets":[{"name":"Day","iso":200,"quality":"RAW"}]})",
         "\"camerapresets[0].iso\" is a number, not text", {{"Day", {"iso=100", "quality=RAW"}}}},
        {"a value given null", R"({"camerapresets":[{"name":"Day","iso":null}]})",
         "\"camerapresets[0].iso\" is null, not text", {{"Day", {"iso=100"}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        presets_release();
        presets_initialise();
        // presets_find creates a missing preset, so each case starts from a registry holding only
        // Day.
        camerapreset_t* day = presets_find(S("Day"));
        ASSERT_NE(day, nullptr);
        stringbuffer_set(day->iso, S("100"));
        WriteFile(dir.File("lumivane3_presets.json"), c.file);
        log.Clear();
        EXPECT_TRUE(presets_load(file));
        EXPECT_EQ(Registry(), c.expected);
        // Each member of the wrong type is warned about exactly once.
        EXPECT_EQ(log.Count(std::string("App  Warning] Camera presets file: ") + c.said + ": ignored"), 1u);
    }
}

TEST_F(Presets, LoadingKeepsPresetsTheFileDoesNotNameAndChangesTheVersionOnlyForNewOnes)
{
    camerapreset_t* mine = presets_find(S("Mine"));
    ASSERT_NE(mine, nullptr);
    stringbuffer_set(mine->quality, S("RAW"));
    WriteFile(dir.File("lumivane3_presets.json"), R"({"camerapresets":[{"name":"Mine","quality":"JPEG"}]})");
    // The version is copied by value, so later loads can be compared against it.
    const version_t before = *presets_version();
    EXPECT_TRUE(presets_load(file));
    EXPECT_TRUE(version_equal(before, *presets_version())) << "an update is not a change of the list";
    EXPECT_EQ(Registry(), (registry_t{{"Mine", {"quality=JPEG"}}}));
    WriteFile(dir.File("lumivane3_presets.json"), R"({"camerapresets":[{"name":"Other"}]})");
    EXPECT_TRUE(presets_load(file));
    // Mine keeps JPEG although the second file does not name it, and only the new Other changes
    // the version.
    EXPECT_FALSE(version_equal(before, *presets_version()));
    EXPECT_EQ(Registry(), (registry_t{{"Mine", {"quality=JPEG"}}, {"Other", {}}}));
}

TEST_F(Presets, AFileThatIsNotPresetsIsKeptAsideBeforeASaveCanReplaceIt)
{
    // Each of these three texts fails to parse as a presets file.
    for (const char* text : {"{\"camerapresets\":[", "[1,2,3]", "\xff\xfe garbage"})
    {
        SCOPED_TRACE(text);
        WriteFile(dir.File("lumivane3_presets.json"), text);
        // The old copy is removed so the check below sees this iteration's copy.
        std::filesystem::remove(dir.File("lumivane3_presets.json.bad"));
        EXPECT_FALSE(presets_load(file));
        EXPECT_TRUE(log.Contains("Unable to load camera presets"));
        EXPECT_EQ(ReadFile(dir.File("lumivane3_presets.json.bad")), text);
        EXPECT_FALSE(std::filesystem::exists(dir.File("lumivane3_presets.json")));
        // The file is moved aside byte for byte and the registry stays empty. A later save then
        // writes a new file instead of overwriting the unreadable one.
        EXPECT_EQ(presets_num(), 0u);
    }
}

TEST_F(Presets, SaveWritesEveryKeyInOrderAndLoadsBackTheSame)
{
    camerapreset_t* day = presets_find(S("Day"));
    // The quote, slash and non-ASCII letter in this name exercise the JSON writer's escaping on
    // the round trip.
    camerapreset_t* night = presets_find(S("Night \"2\" / é"));
    ASSERT_NE(day, nullptr);
    ASSERT_NE(night, nullptr);
    int n = 0;
    for (const camerapreset_value_t& value : camerapreset_values)
        stringbuffer_set(day->*value.member, S("v" + std::to_string(n++)));
    stringbuffer_set(night->drive_mode, S("Continuous"));
    ASSERT_TRUE(presets_save(file));
    EXPECT_TRUE(log.Contains("Camera presets saved to: " + dir.File("lumivane3_presets.json")));

    const std::string text = Text();
    ASSERT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the JSON writer's byte-order mark";
    const char* keys[] = {"\"camerapresets\"", "\"name\"", "\"aperture\"", "\"shutter_speed\"", "\"iso\"",
                          "\"exposure\"", "\"quality\"", "\"metering_mode\"", "\"white_balance\"", "\"focus_mode\"",
                          "\"drives_mode\"", "\"storage\"", "\"mirror_lockup\""};
    size_t at = 0;
    for (const char* key : keys)
    {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << text;
        // Each search starts at the previous key's position, so the keys must first appear in this
        // order, as written for Day.
        at = found;
    }
    EXPECT_LT(text.find("\"Day\""), text.find("Night")) << "registry order";
    // The drive_mode member is written under the key "drives_mode". The member's name never
    // appears in the file, yet the reload below still restores it.
    EXPECT_EQ(text.find("drive_mode"), std::string::npos);

    const registry_t saved = Registry();
    presets_release();
    presets_initialise();
    ASSERT_TRUE(presets_load(file));
    EXPECT_EQ(Registry(), saved);
    // Index 1 is Night because Day was created first and the file keeps registry order.
    EXPECT_EQ(Str(presets_get(1)->drive_mode), "Continuous");
}

TEST_F(Presets, RemovingEveryPresetWritesAnEmptyListSoTheyStayRemoved)
{
    WriteFile(dir.File("lumivane3_presets.json"), R"({"camerapresets":[{"name":"A"},{"name":"B"}]})");
    ASSERT_TRUE(presets_load(file));
    presets_remove(presets_get(0));
    // Removing at index 0 shifts the rest down, so two removals at 0 empty a two-preset registry.
    presets_remove(presets_get(0));
    ASSERT_EQ(presets_num(), 0u);
    ASSERT_TRUE(presets_save(file));

    presets_release();
    presets_initialise();
    EXPECT_TRUE(presets_load(file));
    EXPECT_EQ(presets_num(), 0u) << Text();
    // The file still holds the "camerapresets" key with an empty list, which loads as zero
    // presets.
    EXPECT_NE(Text().find("\"camerapresets\""), std::string::npos);
}

TEST_F(Presets, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    WriteFile(dir.File("lumivane3_presets.json"), R"({"camerapresets":[{"name":"Old"}]})");
    // New is created in the registry only, so a successful save would have changed the file.
    ASSERT_NE(presets_find(S("New")), nullptr);
    // A folder where the temporary file would go cannot be written into.
    namespace fs = std::filesystem;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const int result = lumivane_test::RunUnprivileged([&] {
        log.Clear();
        // The lambda's result is the child's status: 0 only when the save failed and the failure
        // was logged.
        return !presets_save(file) && log.Contains("Failed to save camera presets") ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // The file still holds Old alone, without New.
    EXPECT_EQ(Text(), R"({"camerapresets":[{"name":"Old"}]})");

    filename_t none{};
    filename_initialise(none);
    // A file name with nothing set makes presets_save return false.
    EXPECT_FALSE(presets_save(none)) << "no file name, nothing written";
    filename_release(none);
}

struct Watcher
{
    // This is the test's shared event list; every watcher appends lines of the form
    // name:event:id:iso to it.
    std::vector<std::string>* events;
    std::string name;
    presetsclient_t client{};
    bool release_inside = false;

    static void Added(void* user, camerapreset_t* preset) { Self(user).Note("added", preset); }
    static void Updated(void* user, camerapreset_t* preset) { Self(user).Note("updated", preset); }
    static void Removed(void* user, camerapreset_t* preset) { Self(user).Note("removed", preset); }
    // The user pointer given at registration is the Watcher itself, and these static callbacks
    // cast it back.
    static Watcher& Self(void* user) { return *static_cast<Watcher*>(user); }
    void Note(const char* what, camerapreset_t* preset)
    {
        // The preset is still whole during the removal.
        events->push_back(name + ":" + what + ":" + Str(preset->header.id) + ":" + Str(preset->iso));
        if (release_inside)
            presetsclient_release(client);
    }
};

TEST_F(Presets, ObserversHearAdditionsAndRemovalsInRegistrationOrder)
{
    std::vector<std::string> events;
    Watcher first{&events, "first"};
    Watcher second{&events, "second"};
    Watcher quitter{&events, "quitter"};
    quitter.release_inside = true;
    presetsclient_initialise(first.client, &first, Watcher::Added, Watcher::Updated, Watcher::Removed);
    presetsclient_initialise(quitter.client, &quitter, Watcher::Added, nullptr, Watcher::Removed);
    // Registration order is first, quitter, second. A null callback means that watcher is not told
    // of that kind of change, so second hears no additions and quitter no updates.
    presetsclient_initialise(second.client, &second, nullptr, Watcher::Updated, Watcher::Removed);

    const version_t start = *presets_version();
    camerapreset_t* day = presets_find(S("Day"));
    ASSERT_NE(day, nullptr);
    // iso is set after the addition was announced, so added events show an empty iso while
    // removals show 100.
    stringbuffer_set(day->iso, S("100"));
    EXPECT_EQ(presets_find(S("Day")), day) << "found, not created again";
    EXPECT_TRUE(presets_exists(S("Day")));
    // Names are matched case-sensitively.
    EXPECT_FALSE(presets_exists(S("day")));
    // An empty name is neither found nor created.
    EXPECT_EQ(presets_find(S("")), nullptr);
    version_t after_add = *presets_version();
    EXPECT_FALSE(version_equal(start, after_add));

    presets_remove(day);
    presets_remove(nullptr);
    EXPECT_FALSE(version_equal(after_add, *presets_version()));
    EXPECT_FALSE(presets_exists(S("Day")));
    // No "updated" event appears, because stringbuffer_set was called directly. quitter hears only
    // the addition, since it released itself inside it.
    EXPECT_EQ(events, (std::vector<std::string>{"first:added:Day:", "quitter:added:Day:", "first:removed:Day:100",
                                                "second:removed:Day:100"}));

    presetsclient_release(first.client);
    // first is already released, so this second release leaves the registered clients unchanged.
    presetsclient_release(first.client); // not registered any more
    events.clear();
    // presets_find creates Night, but neither remaining client has an Added callback, so only
    // second hears the removal, with an empty iso.
    presets_remove(presets_find(S("Night")));
    EXPECT_EQ(events, (std::vector<std::string>{"second:removed:Night:"}));
    // second is released before the watchers leave scope; TearDown releases the registry
    // afterwards.
    presetsclient_release(second.client);
}
} // namespace
