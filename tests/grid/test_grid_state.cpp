// The grid state without cameras: set-up, finders, observers (changing the
// list from inside callbacks), the warnings, pings and rates under a set
// clock, and the naming of photos.
#include "grid_test_support.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_naming.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <functional>

namespace
{
using namespace grid_test;

// Time comes from this test clock. Pings and rate steps below only change when advance_us moves
// it.
struct GridState : GridFixture
{
    ptpsim::TestClock clock;
};

TEST_F(GridState, StartsWithTheLocalNodeReadyAndTheDefaultOptions)
{
    ASSERT_EQ(grid_num_nodes(), 1u);
    gridnode_t* local = grid_get_node(0);
    EXPECT_EQ(local, grid.local_node);
    EXPECT_EQ(Text(local->header.id), "local");
    EXPECT_TRUE(local->is_local);
    EXPECT_FALSE(local->is_remote);
    EXPECT_EQ(local->status, GRIDNODE_STATUS_READY);
    EXPECT_EQ(Text(local->version), "v3.38");
    EXPECT_EQ(Text(local->endpoint), "local");
    EXPECT_EQ(grid_num_cameras(), 0u);
    EXPECT_EQ(grid_num_photos(), 0u);
    EXPECT_EQ(grid_get_camera(0), nullptr);
    // Asking for the index equal to the node count is one past the end and gives null, as camera 0
    // does with no cameras.
    EXPECT_EQ(grid_get_node(grid_num_nodes()), nullptr);
    EXPECT_TRUE(grid.dirty);
    EXPECT_EQ(grid.transfer_percent, 100);

    const gridoptions_t* options = grid_get_options();
    EXPECT_TRUE(options->generate_filename);
    EXPECT_FALSE(options->network_master);
    EXPECT_EQ(options->liveview_data_limit, 10);
    EXPECT_EQ(options->transfer_chunk_size, 1048576u);
    EXPECT_EQ(options->network_max_transfers, 4);
    EXPECT_EQ(options->network_transfer_mode, GRIDTRANSFERMODE_NONE);
    EXPECT_EQ(Text(options->photo_path), "");
    const gridwarnings_t* warnings = grid_get_warnings();
    EXPECT_FALSE(warnings->camera_lost || warnings->battery_low || warnings->version_mismatch);

    // The second argument becomes the local node's endpoint; before this call the endpoint was the
    // plain "local".
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
    EXPECT_EQ(Text(local->endpoint), "tcp://198.51.100.7:54542");
}

TEST_F(GridState, FindersCreateOnceAndTheOwnAddressGivesTheLocalNode)
{
    Observer observer;
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));

    // Camera keys join make, model and serial with a bar. The first lookup creates the record and
    // the repeat returns the same pointer.
    gridcamera_t* camera = grid_find_camera(S("Canon|EOS|1"));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(grid_find_camera(S("Canon|EOS|1")), camera);
    EXPECT_EQ(camera->header.index, 0);
    // A fresh record holds one reference, the table's; finding it again takes none.
    EXPECT_EQ(camera->header.ref_count, 1); // the table's
    gridphoto_t* photo = grid_find_photo(S("uuid"));
    EXPECT_EQ(grid_find_photo(S("uuid")), photo);
    gridnode_t* node = grid_find_node(S("198.51.100.9"));
    EXPECT_EQ(grid_find_node(S("198.51.100.9")), node);
    // Each finder tells observers once, on creation. The repeat lookups add no event, which 385
    // confirms after the failed lookups as well.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"camera_added:Canon|EOS|1", "photo_added:uuid",
                                                          "node_added:198.51.100.9"}));

    EXPECT_EQ(grid_find_node(S("198.51.100.7")), grid.local_node);
    EXPECT_EQ(grid_find_node(S("local")), grid.local_node);
    // Two nodes: the local one and the one remote node added above. The own address and "local"
    // both map to the existing local record.
    EXPECT_EQ(grid_num_nodes(), 2u); // never a second record of this computer

    // An empty key never creates a record, for any of the three kinds.
    EXPECT_EQ(grid_find_camera(empty_str), nullptr);
    EXPECT_EQ(grid_find_photo(empty_str), nullptr);
    EXPECT_EQ(grid_find_node(empty_str), nullptr);
    // Without a data surface nothing mirrors a camera-layer identity.
    EXPECT_EQ(grid_find_camera(cameraid_t{0, 0}), nullptr);
    EXPECT_EQ(grid_find_photo(photoid_t(0)), nullptr);
    EXPECT_EQ(observer.events.size(), 3u);
}

// Node records are never freed while the program runs: one is made only
// for a key a node can have, and only up to the limit, which is logged once.
TEST_F(GridState, NodeRecordsAreMadeOnlyForNodeKeysAndUpToTheLimit)
{
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
    struct case_t
    {
        const char* why;
        std::string key;
        bool made;
    };
    // Only a plain IPv4 address of another computer and the API's name make records. A trailing
    // zero byte is refused even for a valid address, and for the local address it would make a
    // second record of this computer.
    const std::vector<case_t> cases = {
        {"an address", "198.51.100.9", true},
        {"the external API's node", "api", true},
        {"a host name: it would be dialled by name", "camera-pc", false},
        {"loopback: it would be this computer's own sockets", "127.0.0.2", false},
        {"unspecified", "0.0.0.0", false},
        {"IPv6", "::1", false},
        {"this computer with a zero byte after it: a second, dead record of it",
         std::string("198.51.100.7") + '\0', false},
        {"another computer with a zero byte after it", std::string("198.51.100.10") + '\0', false},
        {"an endpoint", "tcp://198.51.100.10:54542", false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The count is taken before each lookup, so a refused key must leave it unchanged and an
        // accepted one must raise it by exactly one.
        const u64 nodes = grid_num_nodes();
        gridnode_t* node = grid_find_node(S(c.key));
        EXPECT_EQ(node != nullptr, c.made);
        EXPECT_EQ(grid_num_nodes(), nodes + (c.made ? 1 : 0));
    }
    EXPECT_EQ(grid_find_node(S("198.51.100.7")), grid.local_node) << "this computer's own address, as ever";

    // Up to the limit: the last record made, then nothing more, logged once.
    for (u64 i = 0; grid_num_nodes() < GRID_MAX_NODES; ++i)
        ASSERT_NE(grid_find_node(S("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1))), nullptr);
    // Reaching the limit exactly is not an error; only a refused key is logged.
    EXPECT_FALSE(log.Contains("GRID node limit"));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(grid_find_node(S("10.1.0." + std::to_string(i + 1))), nullptr);
    EXPECT_EQ(grid_num_nodes(), GRID_MAX_NODES);
    // Of the hundred refused keys only the first is logged, and its message names that first key.
    EXPECT_EQ(log.Count("GRID node limit of 256 reached: not adding node 10.1.0.1"), 1u);
    EXPECT_EQ(log.Count("GRID node limit"), 1u);
    EXPECT_NE(grid_find_node(S("198.51.100.9")), nullptr) << "known records are still found";
}

// Finding records by the texts other computers send must not grow the
// string dictionary or move its counts unless a record is made; the node
// and camera remembered from the last lookups must never answer for
// another text, however its hash or table slot compares.
TEST_F(GridState, TextLookupsAddToTheDictionaryOnlyForNewRecords)
{
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
    gridcamera_t* camera = grid_find_camera(S("Canon|EOS|100001"));
    gridnode_t* node = grid_find_node(S("198.51.100.9"));
    gridphoto_t* photo = grid_find_photo(S("7d444840-9dc0-11d1-b245-5ffdce74fad2"));
    ASSERT_TRUE(camera && node && photo);
    // An empty text the dictionary holds as an entry of its own, as a key
    // that begins with a zero byte leaves it: it must never become a key.
    stringid_t empty_entry = {empty_str};
    ASSERT_TRUE(stringid_resolve(empty_entry, string_t{"\0held", 5}));
    // Reference counts and the entry count are snapshotted, so every lookup below can be shown to
    // leave the dictionary untouched.
    const i32 camera_refs = stringid_count(camera->header.id);
    const i32 node_refs = stringid_count(node->header.id);
    const i32 photo_refs = stringid_count(photo->header.id);
    const u64 entries = stringid_ctx.table.num_entries;

    struct Case
    {
        const char* name;
        std::function<const void*()> find;
        const void* expected;
    };
    // The lookup variants only read. Each "same ending" or "after it" case checks that the record
    // remembered from the last lookup is not returned for a different text. Trailing zero bytes
    // are trimmed, so 14 bytes with two zeros name the known node, but any text after a zero byte
    // names nothing.
    const Case cases[] = {
        {"a known camera", [] { return grid_find_camera(S("Canon|EOS|100001")); }, camera},
        {"a known camera again, from the table of the last found",
         [] { return grid_lookup_camera(S("Canon|EOS|100001")); }, camera},
        {"the same last bytes, another key", [] { return grid_lookup_camera(S("Nikon|EOS|100001")); }, nullptr},
        {"a shorter key with the same ending", [] { return grid_lookup_camera(S("100001")); }, nullptr},
        {"a known node", [] { return grid_find_node(S("198.51.100.9")); }, node},
        {"a known node again, from the last found", [] { return grid_lookup_node(S("198.51.100.9")); }, node},
        {"another node after it", [] { return grid_lookup_node(S("198.51.100.99")); }, nullptr},
        {"this computer's address", [] { return grid_lookup_node(S("198.51.100.7")); }, grid.local_node},
        {"a known photo", [] { return grid_find_photo(S("7d444840-9dc0-11d1-b245-5ffdce74fad2")); }, photo},
        {"an unknown photo", [] { return grid_lookup_photo(S("7d444840-9dc0-11d1-b245-000000000000")); }, nullptr},
        {"a text ending in zero bytes is its text", [] { return grid_lookup_node(string_t{"198.51.100.9\0\0", 14}); },
         node},
        {"more text after a zero byte names nothing",
         [] { return grid_lookup_node(string_t{"198.51.100.9\0x", 14}); }, nullptr},
        {"nor does it make a camera", [] { return grid_find_camera(string_t{"Canon|EOS|100001\0x", 18}); }, nullptr},
        {"a key that begins with a zero byte makes no camera", [] { return grid_find_camera(string_t{"\0x", 2}); },
         nullptr},
        {"nor a photo", [] { return grid_find_photo(string_t{"\0x", 2}); }, nullptr},
        {"nor a node", [] { return grid_find_node(string_t{"\0x", 2}); }, nullptr},
        {"nor is it found", [] { return grid_lookup_camera(string_t{"\0x", 2}); }, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.find(), c.expected);
        // Checked after every case, so a single lookup that interned its text would be pinned to
        // that case.
        EXPECT_EQ(stringid_ctx.table.num_entries, entries);
    }
    EXPECT_EQ(stringid_count(camera->header.id), camera_refs);
    EXPECT_EQ(stringid_count(node->header.id), node_refs);
    EXPECT_EQ(stringid_count(photo->header.id), photo_refs);
    // Only one record of each kind exists; none of the failed lookups created one.
    EXPECT_EQ(grid_num_cameras(), 1u);
    EXPECT_EQ(grid_num_nodes(), 2u);
    EXPECT_EQ(grid_num_photos(), 1u);
    // Drops the test's reference to the zero-byte entry, so it does not outlive this part.
    stringid_release(empty_entry);

    // A text the dictionary already holds for something else makes a record
    // that takes its own reference of the entry, and no new entry.
    stringid_t held = {empty_str};
    // The text is put in the dictionary before any camera uses it. The camera created next must
    // reuse that entry rather than add one.
    ASSERT_TRUE(stringid_resolve(held, S("Sony|A1|7")));
    const u64 with_held = stringid_ctx.table.num_entries;
    gridcamera_t* sony = grid_find_camera(S("Sony|A1|7"));
    ASSERT_NE(sony, nullptr);
    EXPECT_EQ(sony->header.id.str, held.str);
    // Three references: the dictionary's own, this stringid's and the new record's header id.
    EXPECT_EQ(stringid_count(held), 3); // the dictionary's, ours and the record's
    EXPECT_EQ(stringid_ctx.table.num_entries, with_held);
    stringid_release(held);
    // A new text is interned once, for the new record.
    ASSERT_NE(grid_find_photo(S("e1d2c3b4-0000-4000-8000-000000000001")), nullptr);
    // A photo key never seen before adds exactly one entry.
    EXPECT_EQ(stringid_ctx.table.num_entries, with_held + 1);
}

// Cameras of the data surface whose makes or models hold the key's
// separator: joined plainly, the two below would be one camera.
TEST_F(GridState, SurfaceCamerasWhosePartsHoldTheSeparatorStayApart)
{
    CameraDataSurface surface("Test surface");
    struct part_t
    {
        const char* make;
        const char* model;
    };
    // Joined plainly with the separator and the shared serial, both parts would read "A|B|C|1".
    // The grid's keys must still tell them apart.
    const part_t parts[] = {{"A|B", "C"}, {"A", "B|C"}};
    for (i64 i = 0; i < 2; ++i)
    {
        camera_t* camera = surface.AddCamera(i);
        ASSERT_NE(camera, nullptr);
        // The two identity fields differ per camera: 10 and 0 for the first, 11 and 1 for the
        // second.
        camera->id = cameraid_t{static_cast<i32>(i + 10), i};
        camera_text_set(camera->make, string_make(parts[i].make));
        camera_text_set(camera->model, string_make(parts[i].model));
        camera_text_set(camera->serial, string_make("1"));
        // Marked connected so the update takes both surface cameras into the grid.
        camera->connected = true;
    }
    grid_set_datasurface(surface);
    grid_update();
    ASSERT_EQ(grid_num_cameras(), 2u);
    EXPECT_EQ(Text(grid_get_camera(0)->make), "A|B");
    EXPECT_EQ(Text(grid_get_camera(1)->make), "A");
    EXPECT_NE(Key(grid_get_camera(0)), Key(grid_get_camera(1)));
    EXPECT_EQ(grid_find_camera(cameraid_t{10, 0}), grid_get_camera(0));
    EXPECT_EQ(grid_find_camera(cameraid_t{11, 1}), grid_get_camera(1));
    // The first field of camera 1 with the second of camera 0: both fields must match for an
    // identity to find a camera.
    EXPECT_EQ(grid_find_camera(cameraid_t{11, 0}), nullptr); // the identity names another camera
    grid_release(); // before the surface goes
    // Leaves an initialised grid for the rest of the fixture, now without the surface.
    ASSERT_TRUE(grid_initialise());
}

TEST_F(GridState, ObserversMayRegisterAndUnregisterInsideCallbacks)
{
    Observer first("first"), second("second"), third("third");
    Observer* late = nullptr;
    // first unregisters itself and registers a late observer; second
    // unregisters third, which comes after it.
    first.inside = [&](Observer& self, const std::string&) {
        // The first observer drops its own client during the walk and registers a new observer
        // from inside it. The late observer must still get the event in progress.
        gridclient_release(self.client);
        late = new Observer("late");
    };
    // Second removes third, which comes later in the walk, so third never sees the event.
    second.inside = [&](Observer&, const std::string&) { grid_unregister(third.client); };

    grid_find_camera(S("Canon|EOS|1"));
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_EQ(third.events.size(), 0u); // removed before its turn
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->events, (std::vector<std::string>{"camera_added:Canon|EOS|1"})); // the event being told
    // Removals during the walk are applied once it ends, leaving second and late in that order.
    EXPECT_EQ(grid.clients.count, 2u); // compacted after the walk: second, late

    second.inside = nullptr;
    // First is gone and second no longer unregisters anyone, so second and late each get this one
    // event.
    grid_find_camera(S("Canon|EOS|2"));
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 2u);
    EXPECT_EQ(late->events.size(), 2u);

    // A record registered twice is removed twice by one unregister.
    grid_register(second.client);
    grid_unregister(second.client);
    grid_find_camera(S("Canon|EOS|3"));
    EXPECT_EQ(second.events.size(), 2u);
    delete late;
    // Deleting the late observer takes its client off the list, leaving none registered.
    EXPECT_EQ(grid.clients.count, 0u);
}

TEST_F(GridState, WarningsFollowTheReferenceCamera)
{
    struct camera_row_t
    {
        gridcamera_status_t status;
        gridcamera_powersource_t power;
        i32 battery;
        bool liveview;
        i32 batch;
        const char* aperture;
    };
    struct case_t
    {
        const char* name;
        std::vector<camera_row_t> cameras;
        std::vector<std::string> flags; // raised, by name
    };
    const auto R = GRIDCAMERA_STATUS_READY;
    const auto BAT = GRIDCAMERA_POWERSOURCE_BATTERY;
    const auto AC = GRIDCAMERA_POWERSOURCE_AC;
    // A battery is low below 10 and only on battery power. Disconnected and Absent cameras play no
    // part, but Busy and Error do. Mismatches compare each camera with the first connected one. A
    // later empty or "unknown" value is skipped, but an "unknown" on the reference camera is
    // compared.
    const case_t cases[] = {
        {"all alike", {{R, AC, 100, false, 1, "5.6"}, {R, AC, 100, false, 1, "5.6"}}, {}},
        {"battery at 9 is low", {{R, BAT, 9, false, 1, "5.6"}}, {"battery_low"}},
        {"battery at 10 is not", {{R, BAT, 10, false, 1, "5.6"}}, {}},
        {"a level of 5 on mains power is not", {{R, AC, 5, false, 1, "5.6"}}, {}},
        {"a disconnected camera plays no part",
         {{GRIDCAMERA_STATUS_DISCONNECTED, BAT, 1, true, 9, "8"}, {R, AC, 100, false, 1, "5.6"}}, {}},
        {"Busy and Error count as connected",
         {{GRIDCAMERA_STATUS_BUSY, AC, 100, false, 1, "5.6"}, {GRIDCAMERA_STATUS_ERROR, BAT, 3, true, 2, "8"}},
         {"battery_low", "liveview_mismatch", "batch_mismatch", "aperture"}},
        {"a lost camera", {{GRIDCAMERA_STATUS_LOST, BAT, 1, true, 1, "8"}}, {"camera_lost"}},
        {"compared with the first, not the one before",
         {{R, AC, 100, false, 1, "5.6"}, {R, AC, 100, true, 2, "8"}, {R, AC, 100, true, 2, "8"}},
         {"liveview_mismatch", "batch_mismatch", "aperture"}},
        {"a later \"unknown\" is skipped", {{R, AC, 100, false, 1, "5.6"}, {R, AC, 100, false, 1, "unknown"}}, {}},
        {"a later empty value is skipped", {{R, AC, 100, false, 1, "5.6"}, {R, AC, 100, false, 1, ""}}, {}},
        {"the reference's \"unknown\" is not", {{R, AC, 100, false, 1, "unknown"}, {R, AC, 100, false, 1, "5.6"}},
         {"aperture"}},
        {"without a connected camera only lost counts",
         {{GRIDCAMERA_STATUS_ABSENT, BAT, 1, true, 1, "8"}, {GRIDCAMERA_STATUS_LOST, BAT, 1, false, 2, "5.6"}},
         {"camera_lost"}},
    };
    // Serials keep counting across cases; each case also starts from a fresh grid.
    int serial = 0;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Releasing and reinitialising gives every case an empty grid, so cameras from earlier
        // cases cannot change the flags.
        grid_release();
        ASSERT_TRUE(grid_initialise());
        for (const camera_row_t& row : c.cameras)
        {
            gridcamera_t* camera = AddCamera("Canon", "EOS", std::to_string(serial++), grid.local_node, row.status);
            camera->powersource = row.power;
            camera->battery_level = row.battery;
            camera->liveview_enabled = row.liveview;
            camera->batch_num = row.batch;
            // One range entry is added and the value is updated from it, which sets this camera's
            // aperture for the mismatch check.
            gridproperty_t& aperture = camera->properties.properties[GRIDPROPERTY_APERTURE];
            stringarray_append(aperture.range, string_make(row.aperture));
            gridproperty_update_value(aperture);
        }
        gridwarnings_t w;
        grid_compute_warnings(w);
        std::vector<std::string> flags;
        if (w.battery_low)
            flags.push_back("battery_low");
        if (w.camera_lost)
            flags.push_back("camera_lost");
        if (w.version_mismatch)
            flags.push_back("version_mismatch");
        if (w.liveview_mismatch)
            flags.push_back("liveview_mismatch");
        if (w.batch_mismatch)
            flags.push_back("batch_mismatch");
        if (w.property_mismatch[GRIDPROPERTY_APERTURE])
            flags.push_back("aperture");
        // Only the aperture is set, so no other property index from 1 up may be flagged.
        for (i32 k = 1; k < GRIDPROPERTY_COUNT; ++k)
            EXPECT_FALSE(w.property_mismatch[k]) << k;
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(GridState, VersionMismatchOnlyForReadyPublicNodesAndWarningsAreToldOnChange)
{
    Observer observer;
    struct case_t
    {
        const char* name;
        gridnode_status_t status;
        bool is_private;
        const char* version;
        bool mismatch;
    };
    const case_t cases[] = {
        {"same version", GRIDNODE_STATUS_READY, false, "v3.38", false},
        {"another version", GRIDNODE_STATUS_READY, false, "v3.37", true},
        {"private node", GRIDNODE_STATUS_READY, true, "v3.37", false},
        {"not linked yet", GRIDNODE_STATUS_PENDING, false, "v3.37", false},
    };
    gridnode_t* node = grid_find_node(S("198.51.100.9"));
    grid_update();
    // Clears the events from adding the node and the first update, so each case counts only its
    // own warning change.
    observer.Clear();
    // Starts false to match the state before the first case. Traced through the cases: no mismatch
    // gives 0 events, another version gives 1, private gives 1 as the flag falls, and pending
    // gives 0.
    bool before = false;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        node->status = c.status;
        node->is_private = c.is_private;
        // The local node's version is compared only while this node is Ready and not private.
        stringbuffer_set(node->version, c.version);
        grid_update();
        EXPECT_EQ(grid_get_warnings()->version_mismatch, c.mismatch);
        // Told only when a flag moved.
        EXPECT_EQ(observer.Count("warnings_updated"), c.mismatch != before ? 1u : 0u);
        before = c.mismatch;
        observer.Clear();
    }
}

TEST_F(GridState, PingsGoOnlyToOtherNodesEveryFiveSeconds)
{
    // Alone: the first update starts the ping period but builds nothing.
    grid_update();
    EXPECT_EQ(grid.num_remote_nodes, 0);
    EXPECT_EQ(grid.msgbuilder.used, 0);

    FakeLink link;
    link.Connect("198.51.100.9", false);
    EXPECT_EQ(link.node->status, GRIDNODE_STATUS_PENDING);
    EXPECT_TRUE(link.sent.empty()); // no other node was counted yet
    // The remote node is counted only from this update. The period started at 700 goes on and no
    // ping is due yet.
    grid_update();                  // the recount finds it; the period runs on
    EXPECT_EQ(grid.num_remote_nodes, 1);
    EXPECT_TRUE(link.sent.empty());

    // The ping needs strictly more than five seconds: exactly 5,000,000 µs sends nothing, and one
    // more microsecond sends it.
    clock.advance_us(5000000); // exactly the period: not yet
    grid_update();
    EXPECT_TRUE(link.sent.empty());
    clock.advance_us(1);
    grid_update();
    ASSERT_EQ(link.sent.size(), 1u);
    const msg_t* ping = link.Message(0);
    EXPECT_EQ(ping->field, MSGFIELD_NETWORK_PING_MSG);
    EXPECT_EQ(ping->type, MSG_TYPE_REQUEST);
    EXPECT_EQ(ping->flags, MSG_FLAG_QUIET);
    // Pings are numbered per link from 1; the second ping on this link carries 2.
    EXPECT_EQ(ping->ref_num, 1u);
    u64 stamp = 0;
    ASSERT_TRUE(gridmsg_get(ping, MSGFIELD_NETWORK_TIMESTAMP, stamp));
    // The ping carries the wall clock of the moment it is sent, in microseconds.
    EXPECT_EQ(stamp, static_cast<u64>(clock.wallclock_us()));

    // 4,999,999 µs after the last ping is not yet enough; 2 more make 5,000,001 and send.
    clock.advance_us(4999999);
    grid_update();
    EXPECT_EQ(link.sent.size(), 1u);
    clock.advance_us(2);
    grid_update();
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.Message(1)->ref_num, 2u); // numbered per link

    // A second link made now that another node is counted pings everyone once.
    FakeLink second;
    second.Connect("198.51.100.10");
    // Connecting a second link while another node is counted pings every link at once: the first
    // link's third ping, and the second link's first, numbered 1.
    EXPECT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(second.sent.size(), 1u);
    EXPECT_EQ(second.Message(0)->ref_num, 1u);

    // While a message from another computer is handled, nothing is sent.
    grid.from_remote = true;
    // More than a period has passed, but the flag set at 743 holds the ping back.
    clock.advance_us(5000001);
    grid_update();
    grid.from_remote = false;
    EXPECT_EQ(link.sent.size(), 3u);
}

TEST_F(GridState, RatesStepOnceASecondUnderTheSetClock)
{
    Observer observer;
    FakeLink link;
    link.Connect("198.51.100.9");
    // The first step divides by the time since the clock's origin.
    link.node->bytes_in = 3000;
    grid_update();
    EXPECT_LT(link.node->incoming_rate, 1e-6f);
    // The first step zeroes the byte counter whatever rate it derived.
    EXPECT_EQ(link.node->bytes_in, 0);

    observer.Clear();
    clock.advance_us(500000);
    link.node->bytes_in = 3000;
    link.node->bytes_out = 1000;
    grid.local_node->bytes_out = 500;
    grid_update();
    EXPECT_EQ(observer.CountPrefix("node_updated:"), 0u); // half a second: no step
    // Without a step the counter keeps its bytes; they are divided at the next step.
    EXPECT_EQ(link.node->bytes_in, 3000);

    clock.advance_us(500001);
    grid_update();
    // 500,000 µs plus 500,001 µs since the step at 757 gives 1,000,001 µs. Each rate is bytes
    // divided by those microseconds.
    const float elapsed = 1000001.0f;
    EXPECT_FLOAT_EQ(link.node->incoming_rate, 3000.0f / elapsed);
    EXPECT_FLOAT_EQ(link.node->outgoing_rate, 1000.0f / elapsed);
    EXPECT_FLOAT_EQ(grid.local_node->outgoing_rate, 500.0f / elapsed);
    // Grid totals add up the nodes: 3000 bytes in from the remote node, and 1000 plus 500 out from
    // both nodes.
    EXPECT_FLOAT_EQ(grid.incoming_rate, 3000.0f / elapsed);
    EXPECT_FLOAT_EQ(grid.outgoing_rate, 1500.0f / elapsed);
    EXPECT_EQ(link.node->bytes_in, 0);
    EXPECT_EQ(link.node->bytes_out, 0);
    // Every node once per step, the local one included.
    EXPECT_EQ(observer.Count("node_updated:local"), 1u);
    EXPECT_EQ(observer.Count("node_updated:198.51.100.9"), 1u);
    int connected = 0;
    float in = 0, out = 0;
    grid_node_stats(connected, in, out);
    // Two connected nodes: the local node and the linked remote node.
    EXPECT_EQ(connected, 2);
    EXPECT_FLOAT_EQ(in, grid.incoming_rate);
}

TEST_F(GridState, TheNodeRecountCountsConnectedCamerasOfLinkedNodes)
{
    Observer observer;
    FakeLink link;
    gridnode_t* remote = link.Connect("198.51.100.9");
    AddCamera("Nikon", "Z 9", "1", remote, GRIDCAMERA_STATUS_READY);
    AddCamera("Nikon", "Z 9", "2", remote, GRIDCAMERA_STATUS_BUSY);
    AddCamera("Nikon", "Z 9", "3", remote, GRIDCAMERA_STATUS_DISCONNECTED);
    AddCamera("Canon", "EOS", "4", grid.local_node, GRIDCAMERA_STATUS_ERROR);
    grid_update();
    // On the remote node Ready and Busy count and Disconnected does not, so 2. The local camera in
    // Error also counts, so the local node has 1.
    EXPECT_EQ(remote->num_connected_cameras, 2);
    EXPECT_EQ(grid.local_node->num_connected_cameras, 1);
    EXPECT_EQ(grid.num_connected_nodes, 2);

    // A node whose link is down counts no camera; the next update, being
    // dirty, recounts.
    remote->status = GRIDNODE_STATUS_DISCONNECTED;
    // Changing the status by hand does not mark the grid dirty, so the flag is set to make the
    // update recount.
    grid.dirty = true;
    observer.Clear();
    grid_update();
    EXPECT_EQ(remote->num_connected_cameras, 0);
    EXPECT_EQ(grid.num_connected_nodes, 1);
    EXPECT_EQ(observer.Count("node_updated:198.51.100.9"), 1u);
    // Without a data surface there is no local scan: no camera changes.
    EXPECT_EQ(grid_get_camera(0)->status, GRIDCAMERA_STATUS_READY);
    EXPECT_EQ(grid_get_camera(3)->status, GRIDCAMERA_STATUS_ERROR);
}

TEST_F(GridState, ScanningMarksPhotosAndRecomputesTheirNames)
{
    Observer observer;
    // The tokens map to the fields used below. The first expected name traces node name "studio",
    // barcode "ABC", camera "Left", sequence 12 padded to 0012, and batch 3 padded to 03. The
    // extension comes from the photo's local file.
    stringbuffer_set(grid.options.filename_expression, "[A]_[Z]_[C]_[S4]_[B2]");
    stringbuffer_set(grid.options.node_name, "studio");
    // Applies the option's node name to the local node, which feeds the first token of the name.
    gridnode_set_local(grid.local_node);
    stringbuffer_set(grid.options.barcode, "default");
    gridcamera_t* camera = AddCamera("Canon", "EOS", "1", grid.local_node);
    stringbuffer_set(camera->name, "Left");
    gridphoto_t* photo = AddPhoto("uuid-1", camera, grid.local_node);
    photo->sequence_num = 12;
    photo->batch_num = 3;
    filename_set(photo->local_file, string_make("/photos/IMG_0001.JPG"));

    struct case_t
    {
        const char* name;
        bool found;
        const char* text;
        bool reset_sequence, reset_batch;
        const char* barcode;
        const char* computed; // "" when nothing happens
    };
    // Both resets set the sequence and batch to 1. A scan with the same text as before changes
    // nothing, even with resets asked. A failed scan clears the photo's barcode but names it with
    // the option's barcode.
    const case_t cases[] = {
        {"found", true, "ABC", false, false, "ABC", "studio_ABC_Left_0012_03.JPG"},
        {"found again, same text: nothing", true, "ABC", true, true, "ABC", ""},
        {"found with both resets", true, "XYZ", true, true, "XYZ", "studio_XYZ_Left_0001_01.JPG"},
        {"not found: the option's barcode", false, "ignored", false, false, "", "studio_default_Left_0001_01.JPG"},
        {"not found again: nothing", false, "", false, false, "", ""},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        observer.Clear();
        grid_set_scanned(photo, c.found, string_make(c.text), c.reset_sequence, c.reset_batch);
        EXPECT_TRUE(photo->is_scanned);
        EXPECT_EQ(Text(photo->barcode), c.barcode);
        // An empty expected name means the call must tell observers nothing at all.
        if (*c.computed)
        {
            EXPECT_EQ(Text(photo->computed_name), c.computed);
            EXPECT_GE(observer.Count("photo_updated:uuid-1"), 1u);
        }
        else
            EXPECT_TRUE(observer.events.empty());
    }
    // Called with no photo; this line only checks that the call returns.
    grid_set_scanned(nullptr, true, string_make("x"), false, false);

    // A selection recomputes every photo it names; the same name changes nothing.
    gridphotoselection_t all;
    gridphotoselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    observer.Clear();
    // Recomputing gives the same name here, so no update is told.
    grid_recompute_name(all);
    EXPECT_TRUE(observer.events.empty());
    stringbuffer_set(camera->name, "Right");
    // A renamed camera gives a new name, which is stored, told once and logged.
    grid_recompute_name(all);
    EXPECT_EQ(Text(photo->computed_name), "studio_default_Right_0001_01.JPG");
    EXPECT_EQ(observer.Count("photo_updated:uuid-1"), 1u);
    EXPECT_TRUE(log.Contains("Renaming photo to: studio_default_Right_0001_01.JPG"));
    gridphotoselection_release(all);
}
} // namespace
