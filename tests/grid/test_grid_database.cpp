// The camera and node database: files as a user's earlier runs (or hands)
// left them, read into the grid, as one table; the round trip through a
// save; which nodes are written; a save that cannot happen leaving the old
// file whole; loading twice.
#include "grid_test_support.h"

#include "orvo/core/core_file.h"
#include "orvo/grid/grid_database.h"
#include "support/support_temp_dir.h"

#include <fstream>
#include <sstream>
#include <iterator>

namespace
{
using namespace grid_test;

// Put in front of the first load case's text so that case reads a file shaped as a save writes it;
// the round-trip test checks that a saved file starts with these same three bytes.
const char* const BOM = "\xEF\xBB\xBF";

// Each test gets its own temporary folder in dir and a path inside it in file. Write and Read use
// standard streams rather than the grid's file code, so the tests see the bytes exactly as
// grid_load reads them and grid_save leaves them.
struct GridDatabase : GridFixture
{
    lumivane_test::TempDir dir;
    filename_t file;

    void SetUp() override
    {
        GridFixture::SetUp();
        // file is initialised before filename_set fills it. TearDown releases it before the base
        // fixture's TearDown runs.
        filename_initialise(file);
        ASSERT_TRUE(filename_set(file, S(dir.File("lumivane3_db.json"))));
    }
    void TearDown() override
    {
        filename_release(file);
        GridFixture::TearDown();
    }
    // Binary mode keeps stray bytes, a zero byte or the leading mark exactly as the case gives
    // them. trunc means a shorter text never leaves the tail of an earlier case in the file.
    void Write(const std::string& text) const
    {
        std::ofstream out(file.path.str, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string Read() const
    {
        // Reads the whole file byte for byte so two saves can be compared exactly, including the
        // leading mark.
        std::ifstream in(file.path.str, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // "make|model|serial name/group/orientation" for every camera, in order.
    static std::vector<std::string> Cameras()
    {
        std::vector<std::string> out;
        // Lines follow the grid's index order, so each expected list names cameras in the order
        // the grid holds them. The status is the last word; the round-trip test cuts it off at the
        // last space.
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            const gridcamera_t* camera = grid_get_camera(i);
            // An empty name and group with no orientation read as "//None", as in "A|B|1 //None
            // Absent".
            out.push_back(Key(camera) + " " + Text(camera->name) + "/" + Text(camera->group) + "/" +
                          Text(imageorientation_to_str(camera->orientation)) + " " +
                          Text(gridcamera_status_to_str(camera->status)));
        }
        return out;
    }
    // "address endpoint manual" for every node but the local one.
    static std::vector<std::string> Nodes()
    {
        std::vector<std::string> out;
        for (u64 i = 0; i < grid_num_nodes(); ++i)
        {
            const gridnode_t* node = grid_get_node(i);
            // The local node is left out so each case lists only the nodes the file added or the
            // test set up.
            if (node == grid.local_node)
                continue;
            // An empty endpoint leaves two spaces between the address and the status, as the node
            // cases expect.
            out.push_back(Text(node->header.id) + " " + Text(node->endpoint) + (node->is_manual ? " manual" : "") +
                          " " + Text(gridnode_status_to_str(node->status)));
        }
        return out;
    }
};

TEST_F(GridDatabase, FilesAsEarlierRunsLeftThemLoadIntoTheGrid)
{
    // Each case is a file text plus the cameras and nodes a freshly initialised grid must hold
    // after loading it. skipped_nodes and refused_endpoints count log lines and default to zero,
    // so only the two cases about bad addresses and endpoints pass them.
    struct case_t
    {
        const char* name;
        const char* why;
        std::string text;
        std::vector<std::string> cameras;
        std::vector<std::string> nodes;
        bool loaded; // "Camera database loaded from" rather than "Unable to load"
        size_t skipped_nodes = 0;
        size_t refused_endpoints = 0;
    };
    // The "why" of each case goes into the trace, so a failing expectation names the rule it
    // checks. In the addresses case, four of the five entries are skipped and only the manual one
    // loads. In the endpoints case, all four nodes load with an empty endpoint while four
    // "Ignoring endpoint" lines are logged.
    const std::vector<case_t> cases = {
        {"a written file", "what a save writes loads back",
         std::string(BOM) + R"({"cameras": [{"serial_number": "123", "name": "Left", "group": "Front", "make": "Nikon Corporation", "model": "D810", "orientation": "Rotate90"}],
             "nodes": [{"address": "198.51.100.9", "endpoint": "tcp://198.51.100.9:54542", "is_manual": true}]})",
         {"Nikon Corporation|D810|123 Left/Front/Rotate90 Absent"},
         {"198.51.100.9 tcp://198.51.100.9:54542 manual Disconnected"}, true},
        {"serial 000123", "serials are trimmed as the camera layer trims them, or the key would differ",
         R"({"cameras": [{"serial_number": "  000123 ", "make": "Nikon Corporation", "model": "D810"}]})",
         {"Nikon Corporation|D810|123 //None Absent"}, {}, true},
        {"serial 0000", "a serial of zeros keeps one", R"({"cameras": [{"serial_number": "0000", "make": "A", "model": "B"}]})",
         {"A|B|0 //None Absent"}, {}, true},
        {"Canon", "the camera layer reports Canon bodies as Canon Inc.",
         R"({"cameras": [{"serial_number": "7", "manufacturer": "Canon", "model": "EOS R5"}]})",
         {"Canon Inc.|EOS R5|7 //None Absent"}, {}, true},
        {"make beats manufacturer", "older files name the maker manufacturer; make wins when it has a text",
         R"({"cameras": [{"serial_number": "7", "make": "Fujifilm", "manufacturer": "Canon", "model": "X-T4"}]})",
         {"Fujifilm|X-T4|7 //None Absent"}, {}, true},
        {"blanks around texts", "names typed with blanks around them are trimmed",
         "{\"cameras\": [{\"serial_number\": \"1\", \"name\": \" Left\\t\", \"group\": \"\\n G \", \"make\": \" A \", "
         "\"model\": \"B \"}]}",
         {"A|B|1 Left/G/None Absent"}, {}, true},
        {"lower-case orientation", "orientation names are matched exactly",
         R"({"cameras": [{"serial_number": "1", "make": "A", "model": "B", "orientation": "rotate90"}]})",
         {"A|B|1 //None Absent"}, {}, true},
        {"incomplete cameras", "an element without serial, make or model, or not an object, is skipped; the rest loads",
         R"({"cameras": [{"make": "A", "model": "B"}, 5, {"serial_number": "2", "make": "A"}, {"serial_number": "3", "make": "A", "model": "B", "name": 4}, {"serial_number": "", "make": "A", "model": "B"}]})",
         {"A|B|3 //None Absent"}, {}, true},
        {"first member wins", "a repeated member reads as its first occurrence",
         R"({"cameras": [{"serial_number": "1", "name": "first", "name": "second", "make": "A", "model": "B"}]})",
         {"A|B|1 first//None Absent"}, {}, true},
        {"bad UTF-8", "texts are made well-formed as the file is written, so a camera keeps its key next run",
         "{\"cameras\": [{\"serial_number\": \"9\xB9\", \"name\": \"a\xB9" "b\", \"make\": \"A\", \"model\": \"B\"}]}",
         {"A|B|9\xEF\xBF\xBD a\xEF\xBF\xBD" "b//None Absent"}, {}, true},
        {"root array", "a root that is not an object has no members: nothing loads, nothing fails",
         R"([{"cameras": [{"serial_number": "1", "make": "A", "model": "B"}]}])", {}, {}, true},
        {"nodes", "nodes without an address are skipped; is_manual is true only for the literal true",
         R"({"nodes": [{"endpoint": "tcp://198.51.100.3:1"}, {"address": "198.51.100.4", "is_manual": "true"}, {"address": "198.51.100.5", "endpoint": 7, "is_manual": 1}]})",
         {}, {"198.51.100.4  Disconnected", "198.51.100.5  Disconnected"}, true},
        {"addresses no computer has", "a name would be looked up and dialled, loopback is this computer's own sockets, "
         "a zero byte makes a second record of the address: each is skipped (logged) and the rest loads",
         "{\"nodes\": [{\"address\": \"camera-pc\"}, {\"address\": \"127.0.0.2\"}, {\"address\": \"::1\"}, "
         "{\"address\": \"198.51.100.4\\u0000\"}, {\"address\": \"198.51.100.6\", \"is_manual\": true}]}",
         {}, {"198.51.100.6  manual Disconnected"}, true, 4, 0},
        {"endpoints no link may take", "a node is linked only on its own address: these are dropped (logged) and the "
         "node linked at its address and this node's port",
         R"({"nodes": [{"address": "198.51.100.4", "endpoint": "tcp://127.0.0.1:54544"}, {"address": "198.51.100.5", "endpoint": "tcp://198.51.100.9:54542"}, {"address": "198.51.100.6", "endpoint": "ipc:///tmp/x"}, {"address": "198.51.100.8", "endpoint": "tcp://camera-pc:54542"}]})",
         {}, {"198.51.100.4  Disconnected", "198.51.100.5  Disconnected", "198.51.100.6  Disconnected",
              "198.51.100.8  Disconnected"}, true, 0, 4},
        {"reserved addresses", "a stored local or api would take over the special nodes",
         R"({"nodes": [{"address": "local", "endpoint": "tcp://198.51.100.3:1"}, {"address": "api", "endpoint": "tcp://198.51.100.3:1"}]})",
         {}, {}, true},
        {"not JSON", "an unparsable file changes nothing", "cameras: [", {}, {}, false},
        {"empty", "an empty file is no database", "", {}, {}, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        // The grid is released and initialised again for each case, so nothing loaded by an
        // earlier case shows up in Cameras or Nodes. The observer is created and the log cleared
        // after that, so the counts below cover this load alone.
        grid_release();
        ASSERT_TRUE(grid_initialise());
        Observer observer;
        log.Clear();
        Write(c.text);
        grid_load(file);
        EXPECT_EQ(Cameras(), c.cameras);
        EXPECT_EQ(Nodes(), c.nodes);
        EXPECT_EQ(log.Contains("Camera database loaded from: " + Text(file.path)), c.loaded);
        EXPECT_EQ(log.Contains("Unable to load camera database"), !c.loaded);
        // A successful load announces the group list exactly once, a failed one not at all.
        // Neither announces single cameras or nodes.
        EXPECT_EQ(observer.Count("camera_groups_updated"), c.loaded ? 1u : 0u);
        EXPECT_EQ(observer.CountPrefix("camera_updated:") + observer.CountPrefix("node_updated:"), 0u)
            << "loading tells no updates";
        // The local node's endpoint must still be as long as its id. This is how the
        // reserved-addresses case shows that a stored "local" record did not replace it.
        EXPECT_EQ(grid.local_node->endpoint.length, Text(grid.local_node->header.id).size())
            << "the local node keeps its own endpoint";
        EXPECT_EQ(log.Count("Skipping a node of the camera database"), c.skipped_nodes);
        EXPECT_EQ(log.Count("Ignoring endpoint"), c.refused_endpoints);
    }
}

// A first start has no file yet, which is no fault: it says so at Info. A
// folder at the path is in the way of the save: it keeps its place under
// the ".bad" name, with what it holds.
TEST_F(GridDatabase, AMissingFileOrAFolderLoadsNothing)
{
    grid_load(file);
    // A missing file is logged at Info. The check two lines down holds that no Error or Warning
    // line appears for it.
    EXPECT_TRUE(log.Contains("App     Info] No camera database file yet, no camera is known: " + Text(file.path)));
    EXPECT_FALSE(log.Contains("Unable to load camera database"));
    EXPECT_EQ(log.Count("Error]") + log.Count("Warning]"), 0u);
    filename_t folder;
    // The path is first pointed at sub/x.json so dir_create makes the folder sub. It is then
    // pointed at sub itself, so the load is handed a folder where a file should be.
    filename_initialise(folder);
    ASSERT_TRUE(filename_set(folder, S(dir.Path() + "/sub/x.json")));
    ASSERT_TRUE(dir_create(folder.dir.path));
    ASSERT_TRUE(filename_set(folder, S(dir.Path() + "/sub")));
    log.Clear();
    // The failed load renames the folder to sub.bad rather than removing it, so afterwards sub is
    // gone and sub.bad exists.
    grid_load(folder);
    EXPECT_TRUE(log.Contains("Unable to load camera database"));
    EXPECT_TRUE(log.Contains("Camera database file kept as: " + dir.Path() + "/sub.bad"));
    EXPECT_TRUE(dir_exists(S(dir.Path() + "/sub.bad")));
    EXPECT_FALSE(dir_exists(S(dir.Path() + "/sub")));
    filename_release(folder);
    EXPECT_EQ(grid_num_cameras(), 0u);
}

// A member of the wrong JSON type was read as empty or false without a
// word: it is logged by its place in the file and leaves the field of the
// record as the grid held it.
TEST_F(GridDatabase, AMemberOfTheWrongTypeIsLoggedByNameAndLeavesItsField)
{
    // Every case loads over the same starting grid: a camera named Left in group Front at
    // Rotate90, and a manual node with an endpoint on port 1. Each expectation therefore shows
    // which fields the wrongly typed member left alone.
    struct case_t
    {
        const char* name;
        std::string text;
        const char* said;
        std::vector<std::string> cameras; // over a grid holding A|B|1 Left/Front/Rotate90
        std::vector<std::string> nodes;   // and 198.51.100.3, manual, with an endpoint
    };
    const std::string camera = R"("serial_number": "1", "make": "A", "model": "B")";
    // Worked case "a name": name 4 is a number, so Left stays; group "Back" is good text and is
    // taken; orientation is absent and becomes None, giving "A|B|1 Left/Back/None Absent". In "an
    // orientation", the number 90 keeps Rotate90. In "the manual flag", the text "false" keeps the
    // node manual while the new endpoint on port 2 is applied.
    const std::vector<case_t> cases = {
        {"the camera list", R"({"cameras": {"serial_number": "2"}})", "\"cameras\" is an object, not a list",
         {"A|B|1 Left/Front/Rotate90 Absent"}, {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"a camera element", R"({"cameras": ["A|B|2"]})", "\"cameras[0]\" is text, not an object",
         {"A|B|1 Left/Front/Rotate90 Absent"}, {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"a name", "{\"cameras\": [{" + camera + ", \"name\": 4, \"group\": \"Back\"}]}",
         "\"cameras[0].name\" is a number, not text", {"A|B|1 Left/Back/None Absent"},
         {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"a group", "{\"cameras\": [{" + camera + ", \"name\": \"Right\", \"group\": [\"Back\"]}]}",
         "\"cameras[0].group\" is a list, not text", {"A|B|1 Right/Front/None Absent"},
         {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"an orientation",
         "{\"cameras\": [{" + camera + ", \"name\": \"Left\", \"group\": \"Front\", \"orientation\": 90}]}",
         "\"cameras[0].orientation\" is a number, not text", {"A|B|1 Left/Front/Rotate90 Absent"},
         {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"a serial number: no key, no camera", R"({"cameras": [{"serial_number": 2, "make": "A", "model": "B"}]})",
         "\"cameras[0].serial_number\" is a number, not text", {"A|B|1 Left/Front/Rotate90 Absent"},
         {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"the node list", R"({"nodes": "198.51.100.4"})", "\"nodes\" is text, not a list",
         {"A|B|1 Left/Front/Rotate90 Absent"}, {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"an endpoint", R"({"nodes": [{"address": "198.51.100.3", "endpoint": 7, "is_manual": true}]})",
         "\"nodes[0].endpoint\" is a number, not text", {"A|B|1 Left/Front/Rotate90 Absent"},
         {"198.51.100.3 tcp://198.51.100.3:1 manual Disconnected"}},
        {"the manual flag",
         R"({"nodes": [{"address": "198.51.100.3", "endpoint": "tcp://198.51.100.3:2", "is_manual": "false"}]})",
         "\"nodes[0].is_manual\" is text, not true or false", {"A|B|1 Left/Front/Rotate90 Absent"},
         {"198.51.100.3 tcp://198.51.100.3:2 manual Disconnected"}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid_release();
        ASSERT_TRUE(grid_initialise());
        // The camera starts Absent with no node; its texts and orientation are set after AddCamera
        // so they differ from what each file carries.
        gridcamera_t* held = AddCamera("A", "B", "1", nullptr, GRIDCAMERA_STATUS_ABSENT);
        stringbuffer_set(held->name, S("Left"));
        stringbuffer_set(held->group, S("Front"));
        held->orientation = IMAGEORIENTATION_ROTATE90;
        // This is a fresh grid and the result is used without a check, so the lookup yields a
        // record for an address the grid did not hold yet.
        gridnode_t* node = grid_find_node(S("198.51.100.3"));
        gridnode_set_manual(node);
        stringbuffer_set(node->endpoint, S("tcp://198.51.100.3:1"));
        log.Clear();
        Write(c.text);
        grid_load(file);
        EXPECT_EQ(Cameras(), c.cameras);
        EXPECT_EQ(Nodes(), c.nodes);
        // Exactly one warning per case names the wrong member by its path in the file, such as
        // cameras[0].name. The load is still reported as done.
        EXPECT_EQ(log.Count(std::string("App  Warning] Camera database file: ") + c.said + ": ignored"), 1u);
        EXPECT_TRUE(log.Contains("Camera database loaded from: " + Text(file.path)));
    }
}

TEST_F(GridDatabase, ASavedGridLoadsBackAndASecondLoadAddsNothing)
{
    // The three cameras cover a local owner, another node with status Lost, and no node at all
    // with Absent. After the reload all three must read Absent.
    gridcamera_t* left = AddCamera("Nikon Corporation", "D810", "123", grid.local_node);
    stringbuffer_set(left->name, S("Left \"one\""));
    stringbuffer_set(left->group, S("Front\\Rig"));
    left->orientation = IMAGEORIENTATION_ROTATE90;
    gridnode_t* other = grid_find_node(S("198.51.100.9"));
    AddCamera("Canon Inc.", "EOS R5", "77", other, GRIDCAMERA_STATUS_LOST);
    AddCamera("Fujifilm", "X-T4", "5", nullptr, GRIDCAMERA_STATUS_ABSENT);

    // Which nodes are worth linking to again.
    gridnode_t* manual = grid_find_node(S("198.51.100.3"));
    gridnode_set_manual(manual);
    stringbuffer_set(manual->endpoint, S("tcp://198.51.100.3:6000"));
    // One connection plus an endpoint makes this node one that is saved.
    other->num_connections = 1;
    stringbuffer_set(other->endpoint, S("tcp://198.51.100.9:54542"));
    // This node never connected, so the save leaves it out.
    gridnode_t* found = grid_find_node(S("198.51.100.4")); // found, never answered
    (void)found;
    gridnode_t* removed = grid_find_node(S("198.51.100.5"));
    // This node connected three times, but its Removed status keeps it out of the file.
    removed->num_connections = 3;
    removed->status = GRIDNODE_STATUS_REMOVED;
    gridnode_t* api = grid_find_node(S("api"));
    // The api node is connected and counted once, yet it is never written.
    gridnode_connect(api, nullptr, nullptr, nullptr, S("api"));
    api->num_connections = 1;

    // The texts set above hold a quote and a backslash, so the round trip also covers escaping in
    // the written file.
    grid_save(file);
    EXPECT_TRUE(log.Contains("Camera database saved to: " + Text(file.path)));
    const std::string text = Read();
    EXPECT_EQ(text.compare(0, 3, BOM), 0) << "the file starts with the byte-order mark";
    const std::vector<std::string> cameras = Cameras();

    grid_release();
    ASSERT_TRUE(grid_initialise());
    grid_load(file);
    // Each saved line keeps its key and texts but its status becomes Absent. A camera saved as
    // Lost therefore reads back ending in "Absent".
    std::vector<std::string> expected;
    for (const std::string& camera : cameras)
        expected.push_back(camera.substr(0, camera.rfind(' ')) + " Absent");
    EXPECT_EQ(Cameras(), expected) << "every camera, whatever its status or owner";
    EXPECT_EQ(Nodes(), (std::vector<std::string>{"198.51.100.9 tcp://198.51.100.9:54542 Disconnected",
                                                 "198.51.100.3 tcp://198.51.100.3:6000 manual Disconnected"}))
        << "linked once or added by hand; never the local, API, Removed or never-answered nodes";

    // Loading again finds the records by key and overwrites their texts.
    stringbuffer_set(grid_get_camera(0)->name, S("changed"));
    // The second load finds the camera by key and puts back the file's name over "changed". Three
    // nodes remain: the local one and the two from the file, with no duplicates.
    grid_load(file);
    EXPECT_EQ(Cameras(), expected);
    EXPECT_EQ(grid_num_nodes(), 3u);

    // Written again, the cameras read the same; the node that was linked
    // once has not linked in this run and is dropped, the manual one stays.
    grid_save(file);
    const std::string again = Read();
    // Everything before the "nodes" member, the camera list included, must match the first save
    // byte for byte.
    EXPECT_EQ(again.substr(0, again.find("\"nodes\"")), text.substr(0, text.find("\"nodes\"")));
    // After the reload this node has not connected in this run, so the second save drops it while
    // the manual node stays.
    EXPECT_EQ(again.find("198.51.100.9"), std::string::npos);
    EXPECT_NE(again.find("198.51.100.3"), std::string::npos);
}

TEST_F(GridDatabase, ASaveThatCannotHappenLeavesTheFileAsItWas)
{
    Write("old");
    // With no cameras the save writes nothing, so the old text survives.
    grid_save(file);
    EXPECT_EQ(Read(), "old") << "no cameras: the file is not touched, even when nodes changed";
    EXPECT_FALSE(log.Contains("Camera database saved"));

    AddCamera("A", "B", "1");
    filename_t none;
    filename_initialise(none);
    // none is initialised but never set; saving to it writes nothing and logs no success.
    grid_save(none);
    EXPECT_FALSE(log.Contains("Camera database saved"));
    filename_release(none);

    // A missing folder is created.
    filename_t nested;
    filename_initialise(nested);
    ASSERT_TRUE(filename_set(nested, S(dir.Path() + "/a/b/lumivane3_db.json")));
    // The folders a and b do not exist yet; the save creates them before writing the file.
    grid_save(nested);
    EXPECT_TRUE(file_exists(nested.path));

    // A file where the folder should be: the save fails, says so, and
    // leaves that file alone.
    filename_t blocked;
    filename_initialise(blocked);
    ASSERT_TRUE(filename_set(blocked, S(dir.Path() + "/plain/lumivane3_db.json")));
    // A one-byte file named plain stands where the save needs a folder. The save must fail and
    // leave that byte untouched, as the read below checks.
    ASSERT_TRUE(file_save(S(dir.Path() + "/plain"), memory_t{reinterpret_cast<const u8*>("x"), 1}, false));
    log.Clear();
    grid_save(blocked);
    EXPECT_TRUE(log.Contains("Failed to save camera database"));
    EXPECT_FALSE(log.Contains("Camera database saved"));
    std::ifstream plain(dir.Path() + "/plain");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plain), {}), "x");
    filename_release(blocked);
    filename_release(nested);
}
} // namespace
