// vector_t growth and sorted inserts, hashtable_t duplicate rejection and
// allocation failures.
#include "orvo/core/core_hashtable.h"
#include "orvo/core/core_vector.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo;

namespace
{
// A record sorted by its first member, as the barcode and width sorters are.
struct keyed_t
{
    // Sort key: the sorted vector and every bucket of a hashtable order keyed_t elements by this
    // member through container_traits.
    u32 key;
    // Not part of the key; it tells equal-key elements apart, so a test can see which copy was
    // kept or where a second one landed.
    u32 tag;
};
} // namespace

namespace orvo
{
// Gives keyed_t the key, order and hash the containers look up through container_traits; compare
// returns -1, 0 or 1, and the hash is the key itself, so key 30 hashes to 30.
template <>
struct container_traits<keyed_t>
{
    typedef u32 key_type;
    static u32 key(const keyed_t& e) { return e.key; }
    static int compare(u32 a, u32 b) { return a < b ? -1 : (a > b ? 1 : 0); }
    static u64 hash(u32 k) { return k; }
};
} // namespace orvo

// Each growth sets capacity to 2 × old + 2: from 0 that gives 2, 6, 14, 30 and then 62 within 32
// inserts, and from 8 it gives 18, then 38.
TEST(Vector, GrowsToTwiceThePreviousCapacityPlusTwo)
{
    struct Case
    {
        const char* name;
        u64 initial;
        std::vector<u64> capacities; // after each insert that grew
    };
    const Case cases[] = {
        {"from zero", 0, {2, 6, 14, 30}},
        {"from eight", 8, {18, 38}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vector_t<int> v;
        vector_initialise(v, c.initial, false);
        std::vector<u64> seen;
        // Starts from the capacity initialise gave, so the first value recorded is the first
        // growth, not the starting size.
        u64 last = v.capacity;
        for (int i = 0; i < 32; ++i)
        {
            ASSERT_TRUE(vector_insert(v, i));
            if (v.capacity != last)
                seen.push_back(last = v.capacity);
        }
        // From zero the 31st insert also grows 30 to 62; trimming to the listed length compares
        // only the growths the case names, while a shorter list still fails.
        seen.resize(std::min(seen.size(), c.capacities.size()));
        EXPECT_EQ(seen, c.capacities);
        // Growth must carry every element across in insertion order, since this vector was
        // initialised unsorted.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(v.data[i], i);
        vector_release(v);
        // Release leaves data null and count zero, so the vector reads as empty afterwards.
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.count, 0u);
    }
}

TEST(Vector, SortedInsertOrdersAndPlacesEqualKeysTogether)
{
    vector_t<keyed_t> v;
    // The third argument true makes inserts keep the vector ordered by
    // container_traits<keyed_t>::key instead of appending.
    vector_initialise(v, 0, true);
    for (keyed_t e : {keyed_t{5, 0}, keyed_t{1, 0}, keyed_t{3, 0}, keyed_t{3, 1}})
        ASSERT_TRUE(vector_insert(v, e));
    ASSERT_EQ(v.count, 4u);
    EXPECT_EQ(v.data[0].key, 1u);
    EXPECT_EQ(v.data[1].key, 3u);
    EXPECT_EQ(v.data[2].key, 3u);
    EXPECT_EQ(v.data[3].key, 5u);
    // The second 3 lands right before the equal element the search met.
    EXPECT_EQ(v.data[1].tag, 1u);

    // Removing index 0 shifts the rest down in order, leaving keys 3, 3, 5.
    vector_remove(v, 0);
    ASSERT_EQ(v.count, 3u);
    EXPECT_EQ(v.data[0].key, 3u);
    EXPECT_EQ(v.data[2].key, 5u);
    vector_remove(v, 7); // out of range: nothing
    EXPECT_EQ(v.count, 3u);
    vector_release(v);
}

TEST(Vector, FailedGrowthLeavesTheVectorAsItWas)
{
    lumivane_test::LogCapture log;
    vector_t<int> v;
    // Capacity 2 is filled exactly by the two inserts below, so the third insert must grow.
    vector_initialise(v, 2, false);
    ASSERT_TRUE(vector_insert(v, 1));
    ASSERT_TRUE(vector_insert(v, 2));
    {
        // Allocations made while this object is in scope fail; the scope closes before the checks
        // so later inserts can allocate again.
        lumivane_test::FailingAllocator failing;
        // Growing from 2 to 2 × 2 + 2 = 6 ints asks for 24 bytes, the number the log line below
        // names.
        EXPECT_FALSE(vector_insert(v, 3));
    }
    // A failed growth keeps count and capacity as they were, so the two stored ints stay in place.
    EXPECT_EQ(v.count, 2u);
    EXPECT_EQ(v.capacity, 2u);
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate 24 bytes"));

    vector_t<int> failed;
    {
        lumivane_test::FailingAllocator failing;
        // The first allocation of 10 fails, leaving capacity 0 rather than a half-built vector.
        vector_initialise(failed, 10, false);
    }
    EXPECT_EQ(failed.capacity, 0u); // and grows on its first insert
    ASSERT_TRUE(vector_insert(failed, 7));
    // 0 × 2 + 2 = 2: a vector whose first allocation failed grows like one started from zero.
    EXPECT_EQ(failed.capacity, 2u);
    vector_release(failed);
    vector_release(v);
}

TEST(HashTable, RejectsDuplicatesAndFindsAndRemoves)
{
    hashtable_t<keyed_t> table;
    // 7 buckets, each a sorted vector; the keys 0, 3, …, 297 are spread over them.
    ASSERT_TRUE(hashtable_initialise(table, 7));
    ASSERT_EQ(table.buckets.count, 7u);
    for (u32 k = 0; k < 100; ++k)
        ASSERT_TRUE(hashtable_insert(table, keyed_t{k * 3, k}));
    EXPECT_EQ(table.num_entries, 100u);
    // Key 30 is already present as k = 10, so this insert is refused and the count stays 100.
    EXPECT_FALSE(hashtable_insert(table, keyed_t{30, 999}));
    EXPECT_EQ(table.num_entries, 100u);
    ASSERT_NE(hashtable_find(table, 30u), nullptr);
    EXPECT_EQ(hashtable_find(table, 30u)->tag, 10u); // the first one stays
    // 31 is not a multiple of 3, so no element carries it.
    EXPECT_EQ(hashtable_find(table, 31u), nullptr);

    // Every bucket stays sorted, which is what makes lookups a binary search.
    for (u64 b = 0; b < table.buckets.count; ++b)
    {
        const vector_t<keyed_t>& bucket = table.buckets.data[b];
        EXPECT_TRUE(bucket.sorted);
        for (u64 i = 1; i < bucket.count; ++i)
            EXPECT_LT(bucket.data[i - 1].key, bucket.data[i].key);
    }

    hashtable_remove(table, 30u);
    hashtable_remove(table, 30u); // absent: no change
    EXPECT_EQ(table.num_entries, 99u);
    EXPECT_EQ(hashtable_find(table, 30u), nullptr);
    hashtable_release(table);
    // A second release on a table already released must be harmless.
    hashtable_release(table);
}

// Many elements leave at once, each bucket closed up in one pass: what
// stays is found, in order, and counted; what left is not. Nothing, every
// element, and every other one.
TEST(HashTable, RemovingWhereAPredicateHoldsKeepsTheRestSortedAndCounted)
{
    struct Case
    {
        const char* name;
        bool (*drop)(const keyed_t&);
        u64 left;
    };
    // Captureless lambdas convert to the plain function pointer in Case; "every other key" drops
    // even tags, which leaves 50 of the 100.
    const Case cases[] = {
        {"none", [](const keyed_t&) { return false; }, 100},
        {"every other key", [](const keyed_t& e) { return e.tag % 2 == 0; }, 50},
        {"all", [](const keyed_t&) { return true; }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        hashtable_t<keyed_t> table;
        ASSERT_TRUE(hashtable_initialise(table, 7));
        for (u32 k = 0; k < 100; ++k)
            ASSERT_TRUE(hashtable_insert(table, keyed_t{k * 3, k}));
        // The predicate sees whole elements, so it can judge by the tag as well as the key.
        hashtable_remove_if(table, c.drop);
        EXPECT_EQ(table.num_entries, c.left);
        for (u32 k = 0; k < 100; ++k)
        {
            const keyed_t* found = hashtable_find(table, k * 3);
            // Key k × 3 with tag k is found exactly when the case's predicate would not drop that
            // element.
            EXPECT_EQ(found != nullptr, !c.drop(keyed_t{k * 3, k})) << k;
            if (found)
                EXPECT_EQ(found->tag, k);
        }
        // Summing the bucket counts checks num_entries against what the buckets really hold.
        u64 counted = 0;
        for (u64 b = 0; b < table.buckets.count; ++b)
        {
            const vector_t<keyed_t>& bucket = table.buckets.data[b];
            counted += bucket.count;
            for (u64 i = 1; i < bucket.count; ++i)
                EXPECT_LT(bucket.data[i - 1].key, bucket.data[i].key);
        }
        EXPECT_EQ(counted, c.left);
        // What was removed can come back.
        EXPECT_TRUE(hashtable_insert(table, keyed_t{0, 0}) == c.drop(keyed_t{0, 0}));
        hashtable_release(table);
    }
}

TEST(HashTable, AddressKeysCompareByAddressNotText)
{
    // Two distinct static arrays with equal text: as separate objects they must have different
    // addresses, unlike string literals, which may share one.
    static const char a[] = "same";
    static const char b[] = "same";
    hashtable_t<const char*> table;
    ASSERT_TRUE(hashtable_initialise(table, 100));
    EXPECT_TRUE(hashtable_insert(table, static_cast<const char*>(a)));
    EXPECT_TRUE(hashtable_insert(table, static_cast<const char*>(b)));
    // Same address as the first insert, so it is a duplicate, though b holds the same text under
    // another address.
    EXPECT_FALSE(hashtable_insert(table, static_cast<const char*>(a)));
    EXPECT_EQ(table.num_entries, 2u);
    hashtable_release(table);
}

TEST(HashTable, ZeroBucketsAndFailedInitialise)
{
    hashtable_t<int> empty;
    // Zero buckets is a successful initialise, but the table can then hold nothing.
    EXPECT_TRUE(hashtable_initialise(empty, 0));
    EXPECT_EQ(empty.buckets.count, 0u);
    EXPECT_FALSE(hashtable_insert(empty, 1)); // no bucket to hold it
    EXPECT_EQ(hashtable_find(empty, 1), nullptr);
    hashtable_release(empty);

    lumivane_test::LogCapture log;
    // Each fail_at value is handed to FailingAllocator; every one must make initialise fail and
    // leave no buckets and null bucket data, so release still works.
    for (long fail_at : {0L, 1L, 3L})
    {
        SCOPED_TRACE(fail_at);
        hashtable_t<int> table;
        {
            lumivane_test::FailingAllocator failing(fail_at);
            EXPECT_FALSE(hashtable_initialise(table, 4));
        }
        EXPECT_EQ(table.buckets.count, 0u);
        EXPECT_EQ(table.buckets.data, nullptr);
        hashtable_release(table);
    }
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));
}

TEST(HashTable, FullBucketThatCannotGrowRejectsTheElement)
{
    hashtable_t<int> table;
    // One bucket, so every element lands in buckets.data[0].
    ASSERT_TRUE(hashtable_initialise(table, 1));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(hashtable_insert(table, i));
    lumivane_test::LogCapture log;
    {
        lumivane_test::FailingAllocator failing;
        // The ninth element needs growth, which the failing allocator refuses, so the element is
        // rejected and num_entries stays 8.
        EXPECT_FALSE(hashtable_insert(table, 100));
    }
    EXPECT_EQ(table.num_entries, 8u);
    EXPECT_EQ(hashtable_find(table, 100), nullptr);
    ASSERT_TRUE(hashtable_insert(table, 100));
    // 2 × 8 + 2 = 18, so the bucket grew from a full capacity of 8.
    EXPECT_EQ(table.buckets.data[0].capacity, 18u);
    hashtable_release(table);
}

TEST(ElfHash, KnownValuesAndRange)
{
    // An empty text adds nothing to the starting hash, so the result is 0.
    EXPECT_EQ(elf_hash(""), 0u);
    EXPECT_EQ(elf_hash("a"), 0x61u);
    // Each byte shifts the hash left by 4 and adds the byte: 0x61 → 0x610 + 0x62 = 0x672 → 0x6720
    // + 0x63 = 0x6783, which is this expression.
    EXPECT_EQ(elf_hash("abc"), 0x61u * 256 + 0x62u * 16 + 0x63u);
    // Long and non-ASCII texts stay below 2^28 (bytes above 0x7F count as negative).
    EXPECT_LT(elf_hash("a rather long camera model name with many characters \xC3\xA9\xE2\x82\xAC"), 1u << 28);
    EXPECT_EQ(elf_hash("\xC3"), 0x0FFFFF33u); // 0xC3 as a signed byte, then the top nibble folded
}
