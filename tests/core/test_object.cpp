// Named objects and the object registry: the header of a new object, counted
// and uncounted references, release callbacks, duplicate ids, renumbering on
// remove, release in insertion order and inserts that cannot grow.
#include "orvo/core/core_object.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
// A derived record as the presets and grid records are: header first, own
// members after it, a callback that releases them and then the header.
struct preset_t
{
    // The header must stay the first member: preset_release and Make cast between object_t and
    // preset_t, and that only works when the two share one address.
    object_t header;
    stringbuffer_t label;
    // Points at the fixture's list, so the callback can record which object it freed and in what
    // order.
    std::vector<std::string>* released; // where the callback reports
};

void preset_release(object_t& object)
{
    // The cast is valid only because header sits at offset zero of preset_t.
    preset_t& preset = reinterpret_cast<preset_t&>(object);
    // The name is recorded before object_release, because that call drops the id; afterwards it
    // reads as empty_str, as UncountedAndNullObjectsIgnoreReferences checks.
    preset.released->push_back(object.id.str);
    stringbuffer_release(preset.label);
    // The header goes last, after the members that live behind it.
    object_release(object);
}

struct NamedObjects : ::testing::Test
{
    lumivane_test::LogCapture log;
    std::vector<std::string> released;
    void SetUp() override { stringid_library_initialise(); }
    void TearDown() override
    {
        // A test that drops an id reference one time too many is caught here, even if all its own
        // expectations passed.
        EXPECT_FALSE(log.Contains("string id released too many times"));
        stringid_library_release();
    }

    // Returns an id that holds one reference of its own, so the caller must release it. Just after
    // the call the count is 2: one for the dictionary and one for this id.
    static stringid_t Id(const char* text)
    {
        stringid_t id = {empty_str};
        stringid_resolve(id, string_make(text));
        return id;
    }

    // The preset keeps its own reference of the id; ours is dropped here.
    preset_t* Make(const char* name)
    {
        stringid_t id = Id(name);
        // Worked count for a new name: dictionary 1, plus the id from Id() makes 2, plus the
        // object's own reference makes 3; the release on the next line brings it back to 2, so the
        // object's reference is the only extra one.
        object_t* object = object_create(id, preset_release, sizeof(preset_t), alignof(preset_t));
        stringid_release(id);
        // The caller's reference is already dropped at this point, so a refused create leaves the
        // id count as it was, which CreateRefusesABlockSmallerThanTheHeader confirms.
        if (!object)
            return nullptr;
        preset_t* preset = reinterpret_cast<preset_t*>(object);
        // object_create sets up only the header; the members behind it are set up here.
        stringbuffer_initialise(preset->label);
        stringbuffer_set(preset->label, "a member the callback must free");
        preset->released = &released;
        return preset;
    }

    // Besides listing the names in order, this checks that each object's index equals its
    // position, so a removal that fails to renumber breaks any test that calls it.
    static std::vector<std::string> Order(const objectdb_t& db)
    {
        std::vector<std::string> names;
        for (u64 i = 0; i < objectdb_num(db); ++i)
        {
            object_t* object = objectdb_get(db, i);
            EXPECT_EQ(object->index, static_cast<i32>(i)) << object->id.str;
            names.push_back(object->id.str);
        }
        return names;
    }
};
} // namespace

TEST_F(NamedObjects, ANewObjectHasAFreshCountedHeader)
{
    stringid_t id = Id("Studio preset");
    // Each create takes the next serial, so two creates after this read give last + 1 and last +
    // 2.
    const i32 last = version_object_id<version_id_allocator_t>();
    object_t* first = object_create(id, nullptr, sizeof(object_t), alignof(object_t));
    object_t* second = object_create(id, nullptr, sizeof(object_t), alignof(object_t));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->ref_count, 1);
    // An index of -1 marks an object that is in no registry; later tests expect it again after a
    // refused insert or a removal.
    EXPECT_EQ(first->index, -1);
    EXPECT_EQ(first->version, 1);
    EXPECT_EQ(first->serial, last + 1);
    EXPECT_EQ(second->serial, last + 2);
    EXPECT_EQ(first->id.str, id.str);
    // With no callback given, object_release is stored as the release.
    EXPECT_EQ(first->release, &object_release);
    EXPECT_EQ(stringid_count(id), 4); // dictionary, ours, one per object

    // Dropping the last reference on each object frees it and drops its id reference: 4 goes to 2.
    object_remove_reference(first);
    object_remove_reference(second);
    EXPECT_EQ(stringid_count(id), 2);
    stringid_release(id);
}

TEST_F(NamedObjects, TheLastReferenceRunsTheCallbackOnceAndFrees)
{
    preset_t* preset = Make("Portrait");
    ASSERT_NE(preset, nullptr);
    stringid_t id = Id("Portrait");
    // 3 counts the dictionary, this id and the preset's own reference.
    EXPECT_EQ(stringid_count(id), 3);

    object_add_reference(&preset->header);
    EXPECT_EQ(preset->header.ref_count, 2);
    object_remove_reference(&preset->header);
    EXPECT_TRUE(released.empty());
    object_remove_reference(&preset->header); // freed here; ASan reports any later use
    EXPECT_EQ(released, std::vector<std::string>{"Portrait"});
    EXPECT_EQ(stringid_count(id), 2); // the callback dropped the object's id
    stringid_release(id);
}

TEST_F(NamedObjects, UncountedAndNullObjectsIgnoreReferences)
{
    object_t fixed;
    object_initialise(fixed, Id("built in"), nullptr);
    stringid_decref(fixed.id); // Id() handed us a reference; the header took its own
    // ref_count -1 marks the header as uncounted, so adds and removes leave it alone.
    fixed.ref_count = -1;
    object_add_reference(&fixed);
    object_remove_reference(&fixed);
    object_remove_reference(&fixed); // would free a stack record if counted
    EXPECT_EQ(fixed.ref_count, -1);
    object_add_reference(nullptr);
    object_remove_reference(nullptr);
    // No count will ever reach zero here, so the release is called by hand; it drops the header's
    // id, leaving empty_str.
    object_release(fixed);
    EXPECT_EQ(fixed.id.str, empty_str.str);
}

TEST_F(NamedObjects, ReferencesFromFourThreadsReleaseExactlyOnce)
{
    preset_t* preset = Make("shared camera");
    ASSERT_NE(preset, nullptr);
    std::vector<std::thread> threads;
    // Four extra references are taken before any thread starts, so the count begins at 5 and never
    // reaches zero during the loops. Each thread moves it up and down by one and finally returns
    // one of the four; with atomic updates it ends at exactly 1 and the callback has not run.
    for (int t = 0; t < 4; ++t)
        object_add_reference(&preset->header);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([preset] {
            for (int i = 0; i < 5000; ++i)
            {
                object_add_reference(&preset->header);
                object_remove_reference(&preset->header);
            }
            object_remove_reference(&preset->header);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(preset->header.ref_count, 1);
    EXPECT_TRUE(released.empty());
    object_remove_reference(&preset->header);
    EXPECT_EQ(released.size(), 1u);
}

// The block is one byte short of a header, so the create must refuse it before anything is
// written.
TEST_F(NamedObjects, CreateRefusesABlockSmallerThanTheHeader)
{
    stringid_t id = Id("tiny");
    EXPECT_EQ(object_create(id, nullptr, sizeof(object_t) - 1, 8), nullptr);
    EXPECT_TRUE(log.Contains("cannot hold the"));
    // A refused create takes no id reference: the count stays at the dictionary's plus ours.
    EXPECT_EQ(stringid_count(id), 2);
    stringid_release(id);
}

TEST_F(NamedObjects, RegistryRefusesNullAndDuplicateIds)
{
    objectdb_t db;
    ASSERT_TRUE(objectdb_initialise(db));
    preset_t* first = Make("Nikon Z 9 #1");
    preset_t* twin = Make("Nikon Z 9 #1");
    // An accepted insert takes over the caller's reference. The registry's release later drops it,
    // and no separate removal is needed.
    ASSERT_TRUE(objectdb_insert(db, &first->header));
    EXPECT_FALSE(objectdb_insert(db, &twin->header));
    EXPECT_FALSE(objectdb_insert(db, nullptr));
    EXPECT_EQ(objectdb_num(db), 1u);
    // Lookup goes by the id's text, so the twin's id finds the first object.
    EXPECT_EQ(objectdb_find(db, twin->header.id), &first->header);
    EXPECT_EQ(twin->header.index, -1);
    EXPECT_EQ(twin->header.ref_count, 1); // still the caller's
    EXPECT_TRUE(log.Contains("objectdb_insert Nikon Z 9 #1: an object with this id is registered"));

    // The twin was never registered and is still the caller's to drop; the registry's release then
    // frees the first object, so the callback reports the same name twice.
    object_remove_reference(&twin->header);
    objectdb_release(db);
    EXPECT_EQ(released, (std::vector<std::string>{"Nikon Z 9 #1", "Nikon Z 9 #1"}));
}

TEST_F(NamedObjects, RemovingRenumbersTheLaterObjects)
{
    struct Case
    {
        const char* name;
        const char* removed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"first", "A", {"B", "C", "D"}},
        {"middle", "B", {"A", "C", "D"}},
        {"last", "D", {"A", "B", "C"}},
        {"not registered", "Z", {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        released.clear();
        objectdb_t db;
        ASSERT_TRUE(objectdb_initialise(db));
        for (const char* name : {"A", "B", "C", "D"})
            ASSERT_TRUE(objectdb_insert(db, &Make(name)->header));
        stringid_t id = Id(c.removed);
        objectdb_remove(db, id);
        EXPECT_EQ(Order(db), c.left);
        EXPECT_EQ(objectdb_find(db, id), nullptr);
        // Reading one past the end gives null, not a stale slot.
        EXPECT_EQ(objectdb_get(db, objectdb_num(db)), nullptr);
        if (c.left.size() == 3)
        {
            // The removal dropped the registry's reference, and since Make's reference was the
            // only one, the callback ran for exactly this object.
            EXPECT_EQ(released, std::vector<std::string>{c.removed}); // freed: nobody else held it
        }
        else
        {
            EXPECT_TRUE(released.empty());
        }
        stringid_release(id);
        objectdb_release(db);
    }
}

// Many at once: one walk closes the list, every later object renumbered,
// each removed one's position before the call told; one not registered,
// or named twice, is passed over.
TEST_F(NamedObjects, RemovingManyAtOnceClosesTheListAndTellsEachPosition)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> removed; // "Z": an object of another registry
        std::vector<std::string> left;
        // The position each removed object held before the call, or -1 for one that was not
        // registered or was already removed earlier in the same call; "C" named twice gives 2 and
        // then -1.
        std::vector<i32> positions;
    };
    const Case cases[] = {
        {"none", {}, {"A", "B", "C", "D", "E"}, {}},
        {"apart, out of order", {"D", "B"}, {"A", "C", "E"}, {3, 1}},
        {"neighbours at the ends", {"A", "B", "E"}, {"C", "D"}, {0, 1, 4}},
        {"all", {"E", "C", "A", "D", "B"}, {}, {4, 2, 0, 3, 1}},
        {"one of another registry and one named twice", {"Z", "C", "C"}, {"A", "B", "D", "E"}, {-1, 2, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        released.clear();
        objectdb_t db;
        ASSERT_TRUE(objectdb_initialise(db));
        std::map<std::string, preset_t*> by_name;
        for (const char* name : {"A", "B", "C", "D", "E"})
        {
            by_name[name] = Make(name);
            ASSERT_TRUE(objectdb_insert(db, &by_name[name]->header));
        }
        preset_t* stranger = Make("Z");
        std::vector<object_t*> objects;
        for (const char* name : c.removed)
            objects.push_back(std::string(name) == "Z" ? &stranger->header : &by_name[name]->header);
        // Filled with 7, so any slot the call leaves unwritten shows up as a mismatch instead of
        // passing as a real position.
        std::vector<i32> positions(objects.size(), 7);
        objectdb_remove_many(db, objects.data(), objects.size(), positions.data());
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(Order(db), c.left);
        for (u64 i = 0; i < objectdb_num(db); ++i)
            EXPECT_EQ(objectdb_get(db, i)->index, i32(i));
        for (const char* name : c.removed)
        {
            stringid_t id = Id(name);
            EXPECT_EQ(objectdb_find(db, id), nullptr) << name;
            stringid_release(id);
        }
        // The index still finds each object that stays, and no more.
        for (const std::string& name : c.left)
        {
            stringid_t id = Id(name.c_str());
            EXPECT_EQ(objectdb_find(db, id), &by_name[name]->header) << name;
            stringid_release(id);
        }
        // The hash index holds exactly one entry for each object left, so no removed object leaves
        // a stale entry behind.
        EXPECT_EQ(db.index.num_entries, c.left.size());
        // Freed: nobody else held them.
        EXPECT_EQ(released.size(), 5 - c.left.size());
        // The stranger was never registered, so it is still the test's to free.
        object_remove_reference(&stranger->header);
        objectdb_release(db);
    }
}

TEST_F(NamedObjects, AnObjectHeldElsewhereOutlivesItsRemoval)
{
    objectdb_t db;
    ASSERT_TRUE(objectdb_initialise(db));
    preset_t* shown = Make("shown on the display");
    ASSERT_TRUE(objectdb_insert(db, &shown->header));
    // A second reference, held as a display would hold it, keeps the object alive once the
    // registry drops its own.
    object_add_reference(&shown->header); // the display's reference

    objectdb_remove(db, shown->header.id);
    EXPECT_EQ(objectdb_num(db), 0u);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(shown->header.index, -1);
    // The one reference left is the display's; the registry's went with the removal.
    EXPECT_EQ(shown->header.ref_count, 1);
    object_remove_reference(&shown->header);
    EXPECT_EQ(released.size(), 1u);
    objectdb_release(db);
}

TEST_F(NamedObjects, ReleaseDropsEveryObjectInInsertionOrder)
{
    objectdb_t db;
    ASSERT_TRUE(objectdb_initialise(db));
    for (const char* name : {"node 3", "node 1", "node 2"})
        ASSERT_TRUE(objectdb_insert(db, &Make(name)->header));
    preset_t* kept = Make("kept by the display");
    ASSERT_TRUE(objectdb_insert(db, &kept->header));
    object_add_reference(&kept->header);

    objectdb_release(db);
    // Only the three objects with no other holder are freed here, in insertion order; the kept one
    // stays alive until its last reference goes below.
    EXPECT_EQ(released, (std::vector<std::string>{"node 3", "node 1", "node 2"}));
    EXPECT_EQ(objectdb_num(db), 0u);
    EXPECT_EQ(kept->header.index, -1);
    objectdb_release(db); // safe twice
    object_remove_reference(&kept->header);
    EXPECT_EQ(released.size(), 4u);

    objectdb_t zeroed = {};
    objectdb_release(zeroed); // and on a zeroed record
}

// An insert searches its bucket once: a refusal because the bucket cannot
// grow must still be told apart from a duplicate, and change nothing.
TEST_F(NamedObjects, AnInsertRefusedByAFullBucketSaysSoAndChangesNothing)
{
    objectdb_t db;
    ASSERT_TRUE(objectdb_initialise(db));
    preset_t* extra = nullptr;
    // Fillers are made and inserted until one hashes into a bucket that is already full; the limit
    // of 100000 only keeps the search from running forever.
    for (int i = 0; !extra && i < 100000; ++i)
    {
        preset_t* preset = Make(("bucket filler " + std::to_string(i)).c_str());
        // Repeats the index's choice of bucket: the hash of the id text modulo the bucket count.
        // For example, a hash of 1234 with 64 buckets gives slot 18.
        const u64 slot = container_traits<objectdb_slot_t>::hash(preset->header.id.str) % db.index.buckets.count;
        const vector_t<objectdb_slot_t>& bucket = db.index.buckets.data[slot];
        // A bucket whose count equals its capacity must grow for one more entry, so the next
        // insert there needs memory.
        if (bucket.count == bucket.capacity)
            extra = preset; // the next insert into this bucket must grow it
        else
            ASSERT_TRUE(objectdb_insert(db, &preset->header));
    }
    ASSERT_NE(extra, nullptr);
    const u64 count = objectdb_num(db);
    {
        lumivane_test::FailingAllocator failing;
        // While failing is in scope, the growth the insert needs is expected to fail.
        EXPECT_FALSE(objectdb_insert(db, &extra->header));
    }
    // The log must name the memory failure, not a duplicate, even though the bucket was searched
    // only once.
    EXPECT_TRUE(log.Contains("objectdb_insert " + std::string(extra->header.id.str) + ": cannot be indexed"));
    EXPECT_FALSE(log.Contains("is registered"));
    EXPECT_EQ(objectdb_num(db), count);
    // Both the list and the index keep their old sizes, so nothing was half added.
    EXPECT_EQ(db.index.num_entries, count);
    EXPECT_EQ(objectdb_find(db, extra->header.id), nullptr);
    EXPECT_EQ(extra->header.index, -1);
    EXPECT_EQ(extra->header.ref_count, 1);

    ASSERT_TRUE(objectdb_insert(db, &extra->header)); // the same insert works once memory is back
    EXPECT_EQ(objectdb_find(db, extra->header.id), &extra->header);
    objectdb_release(db);
    EXPECT_EQ(released.size(), count + 1);
}

TEST_F(NamedObjects, AnInsertThatCannotGrowLeavesTheRegistryUnchanged)
{
    objectdb_t db;
    ASSERT_TRUE(objectdb_initialise(db));
    std::vector<preset_t*> presets;
    // One more preset than the initial capacity: the first capacity inserts fill the list, and the
    // last preset forces it to grow.
    for (u64 i = 0; i <= OBJECTDB_INITIAL_CAPACITY; ++i)
        presets.push_back(Make(("preset " + std::to_string(i)).c_str()));
    for (u64 i = 0; i < OBJECTDB_INITIAL_CAPACITY; ++i)
        ASSERT_TRUE(objectdb_insert(db, &presets[i]->header));

    object_t* extra = &presets.back()->header;
    {
        lumivane_test::FailingAllocator failing; // the list is full and must grow
        EXPECT_FALSE(objectdb_insert(db, extra));
    }
    EXPECT_EQ(objectdb_num(db), OBJECTDB_INITIAL_CAPACITY);
    EXPECT_EQ(db.index.num_entries, OBJECTDB_INITIAL_CAPACITY);
    EXPECT_EQ(objectdb_find(db, extra->id), nullptr);
    EXPECT_EQ(extra->index, -1);
    EXPECT_EQ(extra->ref_count, 1);

    ASSERT_TRUE(objectdb_insert(db, extra)); // the same insert works once memory is back
    // Once the retry succeeds, the object takes the next position, which equals the old capacity.
    EXPECT_EQ(extra->index, static_cast<i32>(OBJECTDB_INITIAL_CAPACITY));
    objectdb_release(db);
    EXPECT_EQ(released.size(), OBJECTDB_INITIAL_CAPACITY + 1);
}
