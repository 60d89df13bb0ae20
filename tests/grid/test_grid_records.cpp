// Grid records: starting values, counted links (linking, moving, releasing),
// keys, enumeration names, the property order, power texts and photo file
// names.
#include "grid_test_support.h"

#include "orvo/grid/grid_records.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_failing_allocator.h"
#include "support/support_temp_dir.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <functional>
#include <set>

namespace
{
using namespace grid_test;

// Reads the record's reference count from its header. The three overloads let the step tables
// compare nodes, cameras and photos in the same way.
i32 Count(const gridnode_t* node)
{
    return node->header.ref_count;
}
i32 Count(const gridcamera_t* camera)
{
    return camera->header.ref_count;
}
i32 Count(const gridphoto_t* photo)
{
    return photo->header.ref_count;
}

// Turns text into an interned id holding one reference. Each caller ends with stringid_release, so
// key counts return to where they started.
stringid_t Intern(const char* text)
{
    stringid_t id = {empty_str};
    stringid_resolve(id, string_make(text));
    return id;
}

TEST(GridRecords, NewRecordsStartWithTheirDefaults)
{
    // Captures log output for the duration of the test.
    lumivane_test::LogCapture log;
    // The fixed clock makes date_added a known text.
    ptpsim::TestClock clock; // 2024-03-01 12:00:00 UTC; the tests run with TZ=UTC
    stringid_t key = Intern("198.51.100.20");
    // Counts are compared with this snapshot rather than with absolute numbers, so the check does
    // not depend on how many references the id already had.
    const i32 before = stringid_count(key);

    gridnode_t* node = gridnode_create(key);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->header.ref_count, 1);
    EXPECT_EQ(node->header.index, -1);
    EXPECT_EQ(node->header.version, 1);
    EXPECT_EQ(stringid_count(key), before + 1); // the record holds its key
    EXPECT_EQ(node->status, GRIDNODE_STATUS_DISCONNECTED);
    EXPECT_TRUE(node->is_remote);
    EXPECT_TRUE(node->is_logging);
    EXPECT_FALSE(node->is_local);
    EXPECT_EQ(node->next_msg_id, 1);
    EXPECT_EQ(node->transfer_mode, GRIDTRANSFERMODE_NONE);
    EXPECT_EQ(node->cameras.capacity, GRID_RECORD_LIST_CAPACITY);
    EXPECT_TRUE(countdown_expired(node->reconnect_timeout)); // a new node connects on the next tick
    EXPECT_EQ(node->send, nullptr);
    EXPECT_EQ(Text(node->name), "");

    gridcamera_t* camera = gridcamera_create(key);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_ABSENT);
    EXPECT_EQ(camera->local_id.id, CAMERAID_NONE);
    EXPECT_EQ(camera->local_id.index, 0);
    EXPECT_EQ(camera->name_version, -1);
    EXPECT_EQ(camera->liveview_status_version, -1);
    EXPECT_EQ(camera->liveview_fps, 20);
    EXPECT_EQ(camera->liveview_video_fps, 20);
    EXPECT_EQ(camera->powersource, GRIDCAMERA_POWERSOURCE_UNKNOWN);
    EXPECT_EQ(camera->orientation, IMAGEORIENTATION_NONE);
    EXPECT_EQ(Text(camera->power_description), ""); // until the first power change
    EXPECT_EQ(camera->node, nullptr);
    // Slot i holds property type i, so a camera's properties can be indexed by type directly.
    // Every version starts at -1 or 0, and every value starts empty.
    for (i32 i = 0; i < GRIDPROPERTY_COUNT; ++i)
    {
        const gridproperty_t& property = camera->properties.properties[i];
        EXPECT_EQ(property.type, i);
        EXPECT_EQ(property.camera_value_version, -1);
        EXPECT_EQ(property.camera_range_version, -1);
        EXPECT_EQ(property.value_stamp.version, 0);
        EXPECT_EQ(Text(property.value), "");
    }

    gridphoto_t* photo = gridphoto_create(key);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_CAMERA);
    EXPECT_EQ(photo->format, IMAGEFORMAT_UNKNOWN);
    EXPECT_TRUE(photo->is_image);
    EXPECT_EQ(photo->local_index, -1);
    EXPECT_EQ(photo->transfer_state, GRIDPHOTO_TRANSFER_NONE);
    // A photo is stamped from the clock when it is created, down to milliseconds.
    EXPECT_EQ(Text(photo->date_added), "20240301 12:00:00.000");

    // None of the three is linked, so one removal each takes its count from 1 to 0, frees the
    // record and releases its key.
    object_remove_reference(&photo->header);
    object_remove_reference(&camera->header);
    object_remove_reference(&node->header);
    EXPECT_EQ(stringid_count(key), before); // every record let its key go
    stringid_release(key);
}

// Each step links (or does nothing) and then every count must be exact: a
// link holds one reference on each side, a move keeps the child's count.
TEST(GridRecords, LinksHoldExactlyTwoReferencesAndMovesKeepTheChildsCount)
{
    lumivane_test::LogCapture log;
    stringid_t a_key = Intern("198.51.100.1"), b_key = Intern("198.51.100.2");
    stringid_t c_key = Intern("Canon|EOS|1"), p_key = Intern("photo-1");
    // Key counts are saved before the records exist. At the end, every key must be back to its
    // saved count.
    std::vector<i32> before;
    for (stringid_t* key : {&a_key, &b_key, &c_key, &p_key})
        before.push_back(stringid_count(*key));
    gridnode_t* a = gridnode_create(a_key);
    gridnode_t* b = gridnode_create(b_key);
    gridcamera_t* c = gridcamera_create(c_key);
    gridphoto_t* p = gridphoto_create(p_key);

    // run performs one link. a, b, c and p are the four reference counts expected after it, and
    // the size_t fields are the list lengths.
    struct step_t
    {
        const char* name;
        const char* reason;
        std::function<void()> run;
        i32 a, b, c, p; // expected counts
        size_t a_cameras, b_cameras, c_photos, a_photos, b_photos;
    };
    // Traced: linking c to a raises both to 2. Moving c to b drops a to 1 and raises b to 2, while
    // c stays at 2 because it leaves one list and enters another. Linking p to c and then to a
    // adds one on each side. Moving p to b shifts a's share to b. A null owner or child changes
    // nothing.
    const step_t steps[] = {
        {"camera to node a", "one reference each way", [&] { gridnode_link_camera(a, c); }, 2, 1, 2, 1, 1, 0, 0, 0, 0},
        {"camera to a again", "the owner it has: nothing changes", [&] { gridnode_link_camera(a, c); }, 2, 1, 2, 1, 1,
         0, 0, 0, 0},
        {"camera to node b", "moves: a loses one, the camera stays at 2", [&] { gridnode_link_camera(b, c); }, 1, 2, 2,
         1, 0, 1, 0, 0, 0},
        {"photo to camera", "camera and photo gain one", [&] { gridcamera_link_photo(c, p); }, 1, 2, 3, 2, 0, 1, 1, 0,
         0},
        {"photo to node a", "node and photo gain one", [&] { gridnode_link_photo(a, p); }, 2, 2, 3, 3, 0, 1, 1, 1, 0},
        {"photo to node b", "moves between nodes", [&] { gridnode_link_photo(b, p); }, 1, 3, 3, 3, 0, 1, 1, 0, 1},
        {"null owner", "nothing", [&] { gridnode_link_camera(nullptr, c); }, 1, 3, 3, 3, 0, 1, 1, 0, 1},
        {"null child", "nothing", [&] { gridnode_link_photo(a, nullptr); }, 1, 3, 3, 3, 0, 1, 1, 0, 1},
    };
    for (const step_t& step : steps)
    {
        SCOPED_TRACE(std::string(step.name) + ": " + step.reason);
        step.run();
        EXPECT_EQ(Count(a), step.a);
        EXPECT_EQ(Count(b), step.b);
        EXPECT_EQ(Count(c), step.c);
        EXPECT_EQ(Count(p), step.p);
        EXPECT_EQ(a->cameras.count, step.a_cameras);
        EXPECT_EQ(b->cameras.count, step.b_cameras);
        EXPECT_EQ(c->photos.count, step.c_photos);
        EXPECT_EQ(a->photos.count, step.a_photos);
        EXPECT_EQ(b->photos.count, step.b_photos);
    }
    // After the moves, the camera and the photo both point at b, and the photo points at c.
    EXPECT_EQ(c->node, b);
    EXPECT_EQ(p->camera, c);
    EXPECT_EQ(p->node, b);

    // Releasing: node a holds nothing now and goes at once; b stays while
    // its camera and photo name it.
    object_remove_reference(&a->header);
    // b holds 3: its creator's reference plus one each from c->node and p->node.
    EXPECT_EQ(Count(b), 3);
    object_remove_reference(&b->header); // the creator's reference
    object_remove_reference(&c->header);
    object_remove_reference(&p->header);
    // What is left is the cycle of links itself: b <-> c, b <-> p, c <-> p.
    EXPECT_EQ(Count(b), 2);
    // c's two come from b's camera list and p->camera. p's two come from c's photo list and b's
    // photo list.
    EXPECT_EQ(Count(c), 2);
    EXPECT_EQ(Count(p), 2);
    // Breaking the child-to-owner halves frees all three through the lists.
    gridnode_t* owner = c->node;
    c->node = nullptr;
    object_remove_reference(&owner->header);
    gridcamera_t* camera = p->camera;
    p->camera = nullptr;
    object_remove_reference(&camera->header);
    owner = p->node;
    p->node = nullptr;
    object_remove_reference(&owner->header);
    size_t k = 0;
    for (stringid_t* key : {&a_key, &b_key, &c_key, &p_key})
    {
        EXPECT_EQ(stringid_count(*key), before[k++]); // every record let its key go
        stringid_release(*key);
    }
}

struct GridRecordsInGrid : GridFixture
{
};

// Every kind of leftover link is built here: a camera moved between nodes, a photo whose owner and
// camera are on different nodes, a photo moved to another camera, and a photo with no owner.
// grid_release must free all nine records.
TEST_F(GridRecordsInGrid, ReleaseFreesEveryRecordWhateverLinksRemain)
{
    // The fixture's grid is released and then set up again after the tracking allocator exists, so
    // the grid and its records are allocated where IsLive can see them.
    grid_release();
    TrackingAllocator heap;
    ASSERT_TRUE(grid_initialise());
    FakeLink link;
    gridnode_t* remote = link.Connect("198.51.100.9");
    gridcamera_t* local_camera = AddCamera("Canon", "EOS R5", "1", grid.local_node);
    gridcamera_t* remote_camera = AddCamera("Nikon", "Z 9", "2", remote);
    gridcamera_t* moved = AddCamera("Fujifilm", "X-H2", "3", remote);
    gridnode_link_camera(grid.local_node, moved);
    gridphoto_t* a = AddPhoto("a", local_camera, grid.local_node);
    gridphoto_t* b = AddPhoto("b", remote_camera, remote);
    gridphoto_t* c = AddPhoto("c", remote_camera, grid.local_node); // owner and camera on different nodes
    gridphoto_t* orphan = AddPhoto("d");
    gridcamera_link_photo(moved, b); // b moves to another camera
    const std::vector<const void*> records = {remote, grid.local_node, local_camera, remote_camera, moved,
                                              a,      b,               c,            orphan};
    for (const void* record : records)
        ASSERT_TRUE(heap.IsLive(record));
    grid_release();
    for (const void* record : records)
        EXPECT_FALSE(heap.IsLive(record));
    grid_release(); // twice is harmless
}

// Records made between a grid_release and the next grid_initialise (a tool,
// a test) are dated on their own: a date text kept in the grid then would be
// lost when the next grid is set up.
TEST_F(GridRecordsInGrid, RecordsMadeWithoutTheGridAreDatedAndKeepNothingInIt)
{
    // With no grid, each photo is made and dated on its own. Two rounds show that the second does
    // not rely on anything the first left behind.
    grid_release();
    ptpsim::TestClock clock;
    stringid_t key = Intern("photo-alone");
    for (int i = 0; i < 2; ++i)
    {
        gridphoto_t* photo = gridphoto_create(key);
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(Text(photo->date_added), "20240301 12:00:00.000");
        object_remove_reference(&photo->header);
    }
    // No date text storage was allocated in the grid while it was released.
    EXPECT_EQ(grid.date_added_text.storage.buf, nullptr);
    stringid_release(key);
    ASSERT_TRUE(grid_initialise()); // for the fixture to release
}

// A link whose new owner's list is full and cannot grow: checked for one
// pair of record kinds. The child stays with the owner it had (or none),
// in that owner's list, and no count moves.
template <typename Owner, typename Child>
void CheckLinkThatCannotGrow(lumivane_test::LogCapture& log, Owner* target, Owner* previous, Child* child,
                             Owner* Child::*pointer, vector_t<Child*> Owner::*list, void (*link)(Owner*, Child*),
                             const std::function<Child*(int)>& make)
{
    // Linking to previous first sets up the owner the child must keep. With a null previous the
    // link does nothing and the child stays ownerless, as the null-owner step above shows.
    link(previous, child);
    // Fresh children fill the target's list to its capacity, so the next link has to grow it.
    for (int i = 0; (target->*list).count < (target->*list).capacity; ++i)
        link(target, make(i));
    // Counts are taken after filling, so only the failed link could change them.
    const u64 full = (target->*list).count;
    const i32 counts[3] = {target->header.ref_count, previous ? previous->header.ref_count : 0,
                           child->header.ref_count};
    const u64 previous_count = previous ? (previous->*list).count : 0;
    // Cleared so that the failure message found below can only come from this link.
    log.Clear();
    {
        // Within this scope allocations fail. A Failures() of 1 shows the list growth was the one
        // allocation tried.
        lumivane_test::FailingAllocator failing(0);
        link(target, child);
        EXPECT_EQ(failing.Failures(), 1) << "the list had to grow";
    }
    EXPECT_TRUE(log.Contains("Failed to link grid record"));
    // The owner pointer is unchanged: it still names previous, or null.
    EXPECT_EQ(child->*pointer, previous);
    EXPECT_EQ((target->*list).count, full);
    EXPECT_EQ(target->header.ref_count, counts[0]);
    EXPECT_EQ(child->header.ref_count, counts[2]);
    if (previous)
    {
        EXPECT_EQ(previous->header.ref_count, counts[1]);
        ASSERT_EQ((previous->*list).count, previous_count);
        // The child was the last one linked to previous, so it must still sit in the last slot of
        // that list.
        EXPECT_EQ((previous->*list).data[previous_count - 1], child) << "still in the list of the owner it has";
    }
    // Once the list can grow, the same link is made.
    link(target, child);
    EXPECT_EQ(child->*pointer, target);
    EXPECT_EQ((target->*list).count, full + 1);
}

TEST_F(GridRecordsInGrid, ALinkThatCannotGrowTheOwnersListLeavesTheChildWhereItWas)
{
    auto camera = [](const std::string& key) { return grid_find_camera(S(key)); };
    auto photo = [](const std::string& key) { return grid_find_photo(S(key)); };
    // Both rounds run all three owner/child pairs. tag keeps the two rounds' keys apart, so each
    // round works on its own records.
    for (bool had_owner : {true, false})
    {
        SCOPED_TRACE(had_owner ? "with an owner before" : "with no owner before");
        const std::string tag = had_owner ? "a" : "b";
        // Node keys are addresses (.11 to .41 with an owner before, .12 to .42 without).
        const std::string digit = had_owner ? "1" : "2";
        {
            SCOPED_TRACE("camera to node");
            gridnode_t* target = grid_find_node(S("198.51.100.1" + digit));
            gridnode_t* previous = had_owner ? grid_find_node(S("198.51.100.2" + digit)) : nullptr;
            CheckLinkThatCannotGrow<gridnode_t, gridcamera_t>(
                log, target, previous, camera("Canon|EOS|" + tag), &gridcamera_t::node, &gridnode_t::cameras,
                gridnode_link_camera, [&](int i) { return camera("Fill|" + tag + "|" + std::to_string(i)); });
        }
        {
            SCOPED_TRACE("photo to camera");
            gridcamera_t* target = camera("Target|" + tag);
            gridcamera_t* previous = had_owner ? camera("Previous|" + tag) : nullptr;
            CheckLinkThatCannotGrow<gridcamera_t, gridphoto_t>(
                log, target, previous, photo("photo-c" + tag), &gridphoto_t::camera, &gridcamera_t::photos,
                gridcamera_link_photo, [&](int i) { return photo("fill-c" + tag + std::to_string(i)); });
        }
        {
            SCOPED_TRACE("photo to node");
            gridnode_t* target = grid_find_node(S("198.51.100.3" + digit));
            gridnode_t* previous = had_owner ? grid_find_node(S("198.51.100.4" + digit)) : nullptr;
            CheckLinkThatCannotGrow<gridnode_t, gridphoto_t>(
                log, target, previous, photo("photo-n" + tag), &gridphoto_t::node, &gridnode_t::photos,
                gridnode_link_photo, [&](int i) { return photo("fill-n" + tag + std::to_string(i)); });
        }
    }
}

// Keys join make, model and serial with bars; the argument order is serial, make, model. A bar
// inside a part is escaped with a backslash, and a backslash is doubled. So "A\" followed by "|B"
// gives A\\|\|B|1, which stays distinct from every other triple. An empty part makes no key and
// leaves the buffer untouched.
TEST(GridRecords, CameraKeysNeverShareAKeyBetweenDifferentCameras)
{
    struct case_t
    {
        const char* name;
        const char* make;
        const char* model;
        const char* serial;
        const char* key; // null: no key
    };
    const case_t cases[] = {
        {"plain", "Canon", "EOS R5", "012345", "Canon|EOS R5|012345"},
        {"empty serial", "Canon", "EOS R5", "", nullptr},
        {"empty make", "", "EOS R5", "1", nullptr},
        {"empty model", "Canon", "", "1", nullptr},
        {"bar in the make", "A|B", "C", "1", "A\\|B|C|1"},
        {"bar in the model", "A", "B|C", "1", "A|B\\|C|1"},
        {"backslash before a bar", "A\\", "|B", "1", "A\\\\|\\|B|1"},
        {"backslash alone", "A\\", "B", "1", "A\\\\|B|1"},
    };
    stringbuffer_t out;
    stringbuffer_initialise(out);
    std::set<std::string> keys;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The buffer is seeded so that a refused key can be seen not to have written anything.
        stringbuffer_set(out, "untouched");
        const bool made = gridcamera_compute_key(out, string_make(c.serial), string_make(c.make), string_make(c.model));
        EXPECT_EQ(made, c.key != nullptr);
        EXPECT_EQ(Text(out), c.key ? c.key : "untouched");
        if (made)
        {
            // Every key made must differ from all earlier keys in the table.
            EXPECT_TRUE(keys.insert(Text(out)).second) << "two cameras share the key " << Text(out);
        }
    }
    // The two triples that plain joining confuses.
    std::string first, second;
    gridcamera_compute_key(out, string_make("1"), string_make("A|B"), string_make("C"));
    first = Text(out);
    gridcamera_compute_key(out, string_make("1"), string_make("A"), string_make("B|C"));
    second = Text(out);
    EXPECT_NE(first, second);

    // An empty photo key is refused. Any other text becomes the key unchanged.
    EXPECT_FALSE(gridphoto_compute_key(out, empty_str));
    EXPECT_TRUE(gridphoto_compute_key(out, string_make("6b1f-uuid")));
    EXPECT_EQ(Text(out), "6b1f-uuid");
    stringbuffer_release(out);
}

// Describes one enumeration for the shared loop: its name table indexed by value, its to and from
// conversions, its count, and the value from_str returns for text it does not know.
struct enum_table_t
{
    const char* name;
    const string_t* map;
    i32 count;
    std::function<string_t(i32)> to_str;
    std::function<i32(const string_t&)> from_str;
    i32 fallback;
};

// Swaps the case of every letter, so a round trip through from_str fails unless matching ignores
// case on each letter. The unsigned char cast keeps isupper defined for bytes above 127.
std::string Flip(std::string text)
{
    for (char& c : text)
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                       : static_cast<char>(std::toupper(c));
    return text;
}

TEST(GridRecords, EnumerationNamesRoundTripIgnoringCaseAndFallBackOutsideTheirTables)
{
    const enum_table_t tables[] = {
        {"selection", gridselection_map, GRIDSELECTION_COUNT, gridselection_to_str,
         [](const string_t& t) { return gridselection_from_str(t); }, GRIDSELECTION_NONE},
        {"camera status", gridcamera_status_map, GRIDCAMERA_STATUS_COUNT, gridcamera_status_to_str,
         [](const string_t& t) { return gridcamera_status_from_str(t); }, GRIDCAMERA_STATUS_ERROR},
        {"power source", gridcamera_powersource_map, GRIDCAMERA_POWERSOURCE_COUNT, gridcamera_powersource_to_str,
         [](const string_t& t) { return gridcamera_powersource_from_str(t); }, GRIDCAMERA_POWERSOURCE_UNKNOWN},
        {"shutter button", gridcamera_shutterbutton_map, GRIDCAMERA_SHUTTERBUTTON_COUNT,
         gridcamera_shutterbutton_to_str, [](const string_t& t) { return gridcamera_shutterbutton_from_str(t); },
         GRIDCAMERA_SHUTTERBUTTON_COUNT},
        {"live-view focus", gridcamera_liveview_focus_map, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT,
         gridcamera_liveview_focus_to_str, [](const string_t& t) { return gridcamera_liveview_focus_from_str(t); },
         GRIDCAMERA_LIVEVIEW_FOCUS_COUNT},
        {"node status", gridnode_status_map, GRIDNODE_STATUS_COUNT, gridnode_status_to_str,
         [](const string_t& t) { return gridnode_status_from_str(t); }, GRIDNODE_STATUS_DISCONNECTED},
        {"transfer mode", gridtransfermode_map, GRIDTRANSFERMODE_COUNT, gridtransfermode_to_str,
         [](const string_t& t) { return gridtransfermode_from_str(t); }, GRIDTRANSFERMODE_NONE},
        {"photo location", gridphoto_location_map, GRIDPHOTO_LOCATION_COUNT, gridphoto_location_to_str,
         [](const string_t& t) { return gridphoto_location_from_str(t); }, GRIDPHOTO_LOCATION_ORPHANED},
        {"property type", gridproperty_type_map, GRIDPROPERTY_COUNT, gridproperty_type_to_str,
         [](const string_t& t) { return gridproperty_type_from_str(t); }, GRIDPROPERTY_NONE},
    };
    for (const enum_table_t& table : tables)
    {
        SCOPED_TRACE(table.name);
        // Every in-range value must equal its map entry and come back from its name, both as
        // written and with its case flipped.
        for (i32 value = 0; value < table.count; ++value)
        {
            const std::string name = Text(table.to_str(value));
            EXPECT_EQ(name, Text(table.map[value]));
            EXPECT_EQ(table.from_str(S(name)), value) << name;
            EXPECT_EQ(table.from_str(S(Flip(name))), value) << Flip(name);
        }
        // Values from messages and files may lie anywhere: a fixed text, never
        // a read beyond the table.
        for (i32 value : {-1, table.count, table.count + 1, 1000, INT_MIN, INT_MAX})
            EXPECT_EQ(Text(table.to_str(value)), "Unknown") << value;
        // Unknown texts take the fallback, and so does the fixed text itself
        // (for the power source "Unknown" is the fallback's own name).
        for (const char* text : {"", "bogus", "Unknown", " Ready", "Ready ", "Local  Disk"})
            EXPECT_EQ(table.from_str(string_make(text)), table.fallback) << '"' << text << '"';
    }
    // Names seen by other nodes, spelt as the catalogue spells them.
    EXPECT_EQ(gridcamera_status_from_str(string_make("rEaDy")), GRIDCAMERA_STATUS_READY);
    // A lower-case spelling maps back too, with the single space inside the name kept.
    EXPECT_EQ(gridphoto_location_from_str(string_make("local disk")), GRIDPHOTO_LOCATION_LOCAL_DISK);
    EXPECT_EQ(gridproperty_type_from_str(string_make("iso")), GRIDPROPERTY_ISO);
    // Orientation names belong to the picture module, bounded there too.
    EXPECT_EQ(Text(imageorientation_to_str(static_cast<imageorientation_t>(8))), "");
    EXPECT_EQ(Text(imageorientation_to_str(static_cast<imageorientation_t>(-3))), "");
}

// Grid property types match the camera's numbering except that 7 and 8 are swapped. Grid type 7,
// FOCUSMODE, maps to camera 8, FocusMode, and grid 8, DRIVEMODE, maps to camera 7.
// gridproperty_from_camera_type undoes the swap.
TEST(GridRecords, PropertyOrdersSwapFocusModeAndDriveMode)
{
    for (i32 type = 0; type < GRIDPROPERTY_COUNT; ++type)
    {
        SCOPED_TRACE(Text(gridproperty_type_to_str(type)));
        const u32 expected = type == 7 ? 8u : type == 8 ? 7u : static_cast<u32>(type);
        EXPECT_EQ(static_cast<u32>(gridproperty_camera_type(type)), expected);
        EXPECT_EQ(gridproperty_from_camera_type(expected), type);
    }
    EXPECT_EQ(gridproperty_camera_type(GRIDPROPERTY_FOCUSMODE), CameraProperty::FocusMode);
    EXPECT_EQ(gridproperty_camera_type(GRIDPROPERTY_DRIVEMODE), CameraProperty::DriveMode);
    EXPECT_STREQ(CameraProperty::GetName(gridproperty_camera_type(GRIDPROPERTY_FOCUSMODE)), "FocusMode");
    // Types outside the grid's range, including 12 just past MIRRORLOCKUP, map to None.
    // NumProperties maps back to NONE.
    for (i32 type : {-1, 12, 13, 100})
        EXPECT_EQ(gridproperty_camera_type(type), CameraProperty::None) << type;
    EXPECT_EQ(gridproperty_from_camera_type(CameraProperty::NumProperties), GRIDPROPERTY_NONE);

    gridproperty_set_t set;
    gridproperty_initialise(set);
    EXPECT_EQ(set.properties[7].camera_type, CameraProperty::FocusMode);
    EXPECT_EQ(set.properties[8].camera_type, CameraProperty::DriveMode);
    EXPECT_EQ(set.properties[2].camera_type, CameraProperty::Iso);
    // A range entry gives release something to free, and a second release must find nothing left.
    stringarray_append(set.properties[0].range, string_make("4.5"));
    gridproperty_release(set);
    gridproperty_release(set); // twice is harmless
}

// Bit t marks a value change of type t, and bit t + 16 a range change, for types 0 to 11. ISO is
// type 2, so bit 2 is its value bit, and bit 16 is the range bit of Aperture, type 0. Bits 12 to
// 15 belong to no type. Types from -2 to 39 are all asked, so that none outside 0 to 11 may
// answer.
TEST(GridRecords, PropertyMasksTellValueAndRangeChangesApart)
{
    struct case_t
    {
        const char* name;
        u32 mask;
        std::vector<i32> values; // types whose value changed
        std::vector<i32> ranges; // types whose range changed
    };
    const case_t cases[] = {
        {"bits 2 and 16: ISO's value, Aperture's range", (1u << 2) | (1u << 16), {2}, {0}},
        {"nothing", 0, {}, {}},
        {"all ones: everything", GRIDPROPERTY_MASK_ALL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"bits 12 to 15 name no type", 0xF000u, {}, {}},
        {"MirrorLockup's range", 1u << 27, {}, {11}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<i32> values, ranges;
        for (i32 type = -2; type < 40; ++type)
        {
            if (gridproperty_has_value_updated(type, c.mask))
                values.push_back(type);
            if (gridproperty_has_range_updated(type, c.mask))
                ranges.push_back(type);
        }
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(ranges, c.ranges);
    }
}

// A battery shows its level followed by " %", mains power shows a fixed text, and unknown or
// out-of-table sources show "?". A null camera is ignored.
TEST(GridRecords, PowerDescriptionNamesTheSourceAndTheLevel)
{
    struct case_t
    {
        const char* name;
        gridcamera_powersource_t source;
        i32 level;
        const char* text;
    };
    const case_t cases[] = {
        {"battery at 87", GRIDCAMERA_POWERSOURCE_BATTERY, 87, "87 %"},
        {"empty battery", GRIDCAMERA_POWERSOURCE_BATTERY, 0, "0 %"},
        {"mains power", GRIDCAMERA_POWERSOURCE_AC, 100, "A/C"},
        {"unknown", GRIDCAMERA_POWERSOURCE_UNKNOWN, 0, "?"},
        {"a source from nowhere", static_cast<gridcamera_powersource_t>(9), 50, "?"},
    };
    stringid_t key = Intern("Canon|EOS|1");
    gridcamera_t* camera = gridcamera_create(key);
    EXPECT_EQ(Text(camera->power_description), "");
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera->powersource = c.source;
        camera->battery_level = c.level;
        gridcamera_compute_power_description(camera);
        EXPECT_EQ(Text(camera->power_description), c.text);
    }
    gridcamera_compute_power_description(nullptr);
    object_remove_reference(&camera->header);
    stringid_release(key);
}

// With unique true, computed_name is kept if that file is free; otherwise _1, _2 and so on are
// added before the extension, and computed_name is updated to match. With unique false, the name
// is kept even when the file exists. No photo path, or no photo, gives false.
TEST_F(GridRecordsInGrid, PhotoFileNamesTakeTheNextFreeNumberOnlyWhenAskedTo)
{
    lumivane_test::TempDir dir;
    gridphoto_t* photo = AddPhoto("uuid-1");
    // The name the photo asks for, set by hand.
    stringbuffer_set(photo->computed_name, "LVP_0001.JPG");

    EXPECT_FALSE(gridphoto_compute_filename(photo, true)); // no photo folder yet
    stringbuffer_set(grid.options.photo_path, S(dir.Path()));

    ASSERT_TRUE(gridphoto_compute_filename(photo, true));
    EXPECT_EQ(Text(photo->local_file.path), dir.File("LVP_0001.JPG")); // free: kept
    // Creating the file makes the name taken for the calls below.
    std::ofstream(dir.File("LVP_0001.JPG")) << "taken";

    ASSERT_TRUE(gridphoto_compute_filename(photo, false));
    EXPECT_EQ(Text(photo->local_file.name), "LVP_0001.JPG"); // not unique: the existing name
    EXPECT_EQ(Text(photo->computed_name), "LVP_0001.JPG");

    ASSERT_TRUE(gridphoto_compute_filename(photo, true));
    EXPECT_EQ(Text(photo->local_file.path), dir.File("LVP_0001_1.JPG"));
    EXPECT_EQ(Text(photo->computed_name), "LVP_0001_1.JPG"); // the name follows the file

    std::ofstream(dir.File("LVP_0001_1.JPG")) << "taken too";
    // Resetting to the base name shows the search skips every taken number, not only the name the
    // photo held.
    stringbuffer_set(photo->computed_name, "LVP_0001.JPG");
    ASSERT_TRUE(gridphoto_compute_filename(photo, true));
    EXPECT_EQ(Text(photo->local_file.name), "LVP_0001_2.JPG");
    EXPECT_FALSE(gridphoto_compute_filename(nullptr, true));
}
} // namespace
