// Selections: one table of validity and expansion for every kind of camera
// and photo selection, and the storage rules of copy, clear and release.
#include "grid_test_support.h"

#include "orvo/grid/grid_selection.h"
#include "support/support_failing_allocator.h"

#include <functional>

namespace
{
using namespace grid_test;

// Six cameras on the local node and three photos, kept in the order they were added so each case
// can name a camera or photo by its index.
struct GridSelections : GridFixture
{
    std::vector<gridcamera_t*> cameras;
    std::vector<gridphoto_t*> photos;

    void SetUp() override
    {
        GridFixture::SetUp();
        // Database order is the order in which the cameras became known.
        struct camera_row_t
        {
            const char* serial;
            const char* group;
            gridcamera_status_t status;
        };
        // The groups differ on purpose: "left" differs only in case and "Left side" only by a
        // suffix, so an exact match on "Left" picks cameras 0, 3 and 4. Cameras 3 and 4 are Lost
        // and Absent and must still be included; camera 5 alone has an empty group.
        const camera_row_t rows[] = {
            {"0", "Left", GRIDCAMERA_STATUS_READY},  {"1", "left", GRIDCAMERA_STATUS_READY},
            {"2", "Left side", GRIDCAMERA_STATUS_READY}, {"3", "Left", GRIDCAMERA_STATUS_LOST},
            {"4", "Left", GRIDCAMERA_STATUS_ABSENT}, {"5", "", GRIDCAMERA_STATUS_DISCONNECTED},
        };
        for (const camera_row_t& row : rows)
        {
            // All six share make and model and differ only by serial, so each has a key of its own
            // for the comparisons below.
            gridcamera_t* camera = AddCamera("Canon", "EOS", row.serial, grid.local_node, row.status);
            stringbuffer_set(camera->group, row.group);
            cameras.push_back(camera);
        }
        for (const char* uuid : {"p0", "p1", "p2"})
            photos.push_back(AddPhoto(uuid));
    }

    // Turns an expansion result into camera keys, so a mismatch prints readable text rather than
    // pointers.
    static std::vector<std::string> Keys(const vector_t<gridcamera_t*>& list)
    {
        std::vector<std::string> keys;
        for (u64 i = 0; i < list.count; ++i)
            keys.push_back(Key(list.data[i]));
        return keys;
    }
    static std::vector<std::string> Keys(const vector_t<gridphoto_t*>& list)
    {
        std::vector<std::string> keys;
        for (u64 i = 0; i < list.count; ++i)
            keys.push_back(Key(list.data[i]));
        return keys;
    }
    // The key of fixture camera i, used to write the expected lists by index.
    std::string C(int i) const { return Key(cameras[i]); }
};

TEST_F(GridSelections, CameraSelectionsValidityAndExpansion)
{
    struct case_t
    {
        const char* name;
        const char* reason;
        std::function<void(gridcameraselection_t&)> fill;
        bool valid;
        // Indices into the fixture's cameras, in the order the expansion must give them, so the
        // order is checked as well as the membership.
        std::vector<int> expected; // camera numbers in expansion order
    };
    // Validity and expansion are checked separately. "Group without a name" is invalid, yet
    // expanding it still compares the empty name and returns camera 5, the only camera whose group
    // is empty.
    const case_t cases[] = {
        {"None", "names nothing", [](gridcameraselection_t& s) { s.type = GRIDSELECTION_NONE; }, false, {}},
        {"Single", "its camera",
         [&](gridcameraselection_t& s) {
             s.type = GRIDSELECTION_SINGLE;
             s.camera = cameras[2];
         },
         true, {2}},
        {"Single without a camera", "invalid and empty", [](gridcameraselection_t& s) { s.type = GRIDSELECTION_SINGLE; },
         false, {}},
        {"Group Left", "exact bytes, database order, Lost and Absent included",
         [](gridcameraselection_t& s) {
             s.type = GRIDSELECTION_GROUP;
             stringbuffer_set(s.group, "Left");
         },
         true, {0, 3, 4}},
        {"Group left", "case-sensitive", 
         [](gridcameraselection_t& s) {
             s.type = GRIDSELECTION_GROUP;
             stringbuffer_set(s.group, "left");
         },
         true, {1}},
        {"Group without a name", "invalid", [](gridcameraselection_t& s) { s.type = GRIDSELECTION_GROUP; }, false, {5}},
        {"Multiple", "the list as given, duplicates kept",
         [&](gridcameraselection_t& s) {
             s.type = GRIDSELECTION_MULTIPLE;
             for (int i : {1, 1, 0, 4})
                 vector_insert(s.cameras, cameras[i]);
         },
         true, {1, 1, 0, 4}},
        {"Multiple without cameras", "invalid",
         [](gridcameraselection_t& s) { s.type = GRIDSELECTION_MULTIPLE; }, false, {}},
        {"All", "every camera in database order, whatever its status",
         [](gridcameraselection_t& s) { s.type = GRIDSELECTION_ALL; }, true, {0, 1, 2, 3, 4, 5}},
        {"All with a stale list and group", "only the kind counts",
         [&](gridcameraselection_t& s) {
             s.type = GRIDSELECTION_ALL;
             vector_insert(s.cameras, cameras[3]);
             stringbuffer_set(s.group, "Left");
         },
         true, {0, 1, 2, 3, 4, 5}},
        {"a kind from nowhere", "valid, names nothing",
         [](gridcameraselection_t& s) { s.type = static_cast<gridselection_t>(17); }, true, {}},
    };
    vector_t<gridcamera_t*> out;
    vector_initialise(out, 0, false);
    // The output list starts with camera 5 in it. The "None" case must then come out empty, which
    // shows that expansion clears the list rather than appending.
    vector_insert(out, cameras[5]); // leftovers: the expansion empties the list first
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        // A fresh selection for every case, so lists and groups left by one case cannot leak into
        // the next.
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        c.fill(selection);
        EXPECT_EQ(gridcameraselection_is_valid(selection), c.valid);
        gridcameraselection_computelist(selection, out);
        std::vector<std::string> expected;
        for (int i : c.expected)
            expected.push_back(C(i));
        EXPECT_EQ(Keys(out), expected);
        // Releases the selection's own list and group. The shared output list lives across cases
        // and is freed once after the loop.
        gridcameraselection_release(selection);
    }
    vector_release(out);
}

TEST_F(GridSelections, PhotoSelectionsValidityAndExpansion)
{
    struct case_t
    {
        const char* name;
        const char* reason;
        std::function<void(gridphotoselection_t&)> fill;
        bool valid;
        std::vector<std::string> expected;
    };
    const case_t cases[] = {
        {"None", "names nothing", [](gridphotoselection_t& s) { s.type = GRIDSELECTION_NONE; }, false, {}},
        {"Single", "its photo",
         [&](gridphotoselection_t& s) {
             s.type = GRIDSELECTION_SINGLE;
             s.photo = photos[1];
         },
         true, {"p1"}},
        {"Single without a photo", "invalid", [](gridphotoselection_t& s) { s.type = GRIDSELECTION_SINGLE; }, false, {}},
        {"Group", "photos have no groups: valid, names nothing",
         [](gridphotoselection_t& s) { s.type = GRIDSELECTION_GROUP; }, true, {}},
        {"Multiple", "as given, duplicates kept",
         [&](gridphotoselection_t& s) {
             s.type = GRIDSELECTION_MULTIPLE;
             for (int i : {2, 0, 2})
                 vector_insert(s.photos, photos[i]);
         },
         true, {"p2", "p0", "p2"}},
        {"Multiple without photos", "invalid", [](gridphotoselection_t& s) { s.type = GRIDSELECTION_MULTIPLE; }, false,
         {}},
        {"All", "every photo in database order", [](gridphotoselection_t& s) { s.type = GRIDSELECTION_ALL; }, true,
         {"p0", "p1", "p2"}},
        {"a kind from nowhere", "valid, names nothing",
         [](gridphotoselection_t& s) { s.type = static_cast<gridselection_t>(-4); }, true, {}},
    };
    // Unlike the camera test, the photo output list starts empty. Clearing between cases is still
    // exercised, because each case reuses the list.
    vector_t<gridphoto_t*> out;
    vector_initialise(out, 0, false);
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        gridphotoselection_t selection;
        gridphotoselection_initialise(selection);
        c.fill(selection);
        EXPECT_EQ(gridphotoselection_is_valid(selection), c.valid);
        gridphotoselection_computelist(selection, out);
        EXPECT_EQ(Keys(out), c.expected);
        gridphotoselection_release(selection);
    }
    vector_release(out);
}

// Copy takes the kind, the camera, the list and the group as they are, even where the kind ignores
// them. Clear resets the fields but keeps the list's storage, so a later copy of no more entries
// needs no heap.
TEST_F(GridSelections, CopyTakesEverythingAndClearKeepsTheStorage)
{
    gridcameraselection_t source, copy;
    gridcameraselection_initialise(source);
    gridcameraselection_initialise(copy);

    // All with a stale list and group copies as it is.
    source.type = GRIDSELECTION_ALL;
    source.camera = cameras[2];
    // Five cameras go into the source list, so the first copy gives the copy's list room for at
    // least five.
    for (int i : {0, 1, 2, 3, 4})
        vector_insert(source.cameras, cameras[i]);
    stringbuffer_set(source.group, "Left");
    gridcameraselection_copy(copy, source);
    EXPECT_EQ(copy.type, GRIDSELECTION_ALL);
    EXPECT_EQ(copy.camera, cameras[2]);
    EXPECT_EQ(Keys(copy.cameras), Keys(source.cameras));
    EXPECT_NE(copy.cameras.data, source.cameras.data); // its own storage
    EXPECT_EQ(Text(copy.group), "Left");

    // Cleared and filled again with fewer entries: nothing is allocated.
    gridcameraselection_clear(copy);
    EXPECT_EQ(copy.type, GRIDSELECTION_NONE);
    EXPECT_EQ(copy.camera, nullptr);
    EXPECT_EQ(copy.cameras.count, 0u);
    EXPECT_EQ(Text(copy.group), "");
    // Keeps the copy's list buffer after clear, to show at 223 that the next copy reused it.
    gridcamera_t** storage = copy.cameras.data;
    source.type = GRIDSELECTION_MULTIPLE;
    // Shrinking the count by hand leaves entries 0 to 2 of the five. Three fits in the room the
    // copy already holds.
    source.cameras.count = 3;
    stringbuffer_set(source.group, "Left");
    {
        lumivane_test::FailingAllocator no_heap; // any allocation would fail
        gridcameraselection_copy(copy, source);
        vector_t<gridcamera_t*>& scratch = grid.camera_list; // room for 4 from the start
        // A Multiple of three expands into the grid's own camera list inside the no-heap scope, so
        // the expansion must also fit in existing room.
        gridcameraselection_computelist(copy, scratch);
        EXPECT_EQ(no_heap.Allocations(), 0);
    }
    EXPECT_EQ(copy.cameras.data, storage);
    EXPECT_EQ(Keys(copy.cameras), (std::vector<std::string>{C(0), C(1), C(2)}));
    EXPECT_EQ(Keys(grid.camera_list), Keys(copy.cameras));

    // An empty group empties the copy's and frees its storage.
    stringbuffer_set(source.group, "");
    // The copy's group buffer is freed here, so 239 must give it room again before the failing
    // copy.
    gridcameraselection_copy(copy, source);
    EXPECT_EQ(copy.group.storage.buf, nullptr);

    // A list that cannot be stored leaves the previous one, but the kind,
    // the camera and the group are taken.
    source.type = GRIDSELECTION_GROUP;
    source.camera = cameras[5];
    stringbuffer_set(source.group, "Right");
    // The source list grows to 13 entries, more than the copy holds. Under the failing allocator
    // the list cannot be stored, and the copy keeps its three old entries.
    for (int i = 0; i < 10; ++i)
        vector_insert(source.cameras, cameras[0]);
    // Setting a longer text first leaves a buffer that "Right" fits in, so the group copy succeeds
    // without allocating while the list copy fails.
    stringbuffer_set(copy.group, "room for Right"); // the group needs no allocation
    {
        lumivane_test::FailingAllocator no_heap;
        gridcameraselection_copy(copy, source);
    }
    EXPECT_EQ(copy.type, GRIDSELECTION_GROUP);
    EXPECT_EQ(copy.camera, cameras[5]);
    EXPECT_EQ(Text(copy.group), "Right");
    EXPECT_EQ(Keys(copy.cameras), (std::vector<std::string>{C(0), C(1), C(2)}));

    gridcameraselection_release(copy);
    gridcameraselection_release(copy); // twice is harmless
    // After release the list holds no buffer and no capacity, which is what makes the second
    // release at 250 a no-op.
    EXPECT_EQ(copy.cameras.data, nullptr);
    EXPECT_EQ(copy.cameras.capacity, 0u);
    gridcameraselection_release(source);

    gridcameraselection_t zeroed;
    // An all-zero record that was never initialised must also be accepted by release.
    std::memset(&zeroed, 0, sizeof(zeroed));
    gridcameraselection_release(zeroed); // and on a zeroed record

    gridphotoselection_t photo_source, photo_copy;
    gridphotoselection_initialise(photo_source);
    gridphotoselection_initialise(photo_copy);
    photo_source.type = GRIDSELECTION_MULTIPLE;
    vector_insert(photo_source.photos, photos[2]);
    vector_insert(photo_source.photos, photos[0]);
    gridphotoselection_copy(photo_copy, photo_source);
    EXPECT_EQ(Keys(photo_copy.photos), (std::vector<std::string>{"p2", "p0"}));
    gridphotoselection_clear(photo_copy);
    EXPECT_EQ(photo_copy.type, GRIDSELECTION_NONE);
    // As with cameras, clearing a photo selection keeps its list buffer.
    EXPECT_NE(photo_copy.photos.data, nullptr);
    gridphotoselection_release(photo_copy);
    gridphotoselection_release(photo_copy);
    gridphotoselection_release(photo_source);
}

// With room for two and no heap, an All expansion keeps the first two cameras in database order
// and logs the allocation failure. A Multiple expansion under the same limit returns nothing at
// all.
TEST_F(GridSelections, AnExpansionThatCannotGrowStopsWithWhatItHas)
{
    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    vector_t<gridcamera_t*> out;
    // Capacity 2 against six cameras: camera 0 and camera 1 fit, and adding the third would have
    // to grow the list.
    vector_initialise(out, 2, false); // room for two; growing fails
    {
        lumivane_test::FailingAllocator no_heap;
        gridcameraselection_computelist(all, out);
    }
    EXPECT_EQ(Keys(out), (std::vector<std::string>{C(0), C(1)}));
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));

    all.type = GRIDSELECTION_MULTIPLE;
    // Five entries against the room for two that out still has. The list is not pre-grown, so the
    // copy fails.
    for (int i = 0; i < 5; ++i)
        vector_insert(all.cameras, cameras[i]);
    {
        lumivane_test::FailingAllocator no_heap;
        gridcameraselection_computelist(all, out);
    }
    EXPECT_TRUE(Keys(out).empty()); // Multiple: nothing rather than a part
    vector_release(out);
    gridcameraselection_release(all);
}
} // namespace
