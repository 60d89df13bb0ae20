// The string-id dictionary: sharing and counting, dropping the old entry on
// resolve, the uncounted empty id, over-release, the shut-down report, ids
// that outlive the dictionary, allocation failure and four threads at once.
#include "orvo/core/core_log.h"
#include "orvo/core/core_stringid.h"
#include "orvo/core/core_stringid_qt.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;

namespace
{
// The dictionary is the process's and its entries live as long: every case
// runs among the entries that the cases before it (of any suite, in any
// order) interned. So a case gives back every reference it takes, which
// TearDown checks, and the report's cases judge it against the entries held
// when they began.
struct StringId : ::testing::Test
{
    lumivane_test::LogCapture log;
    std::map<std::string, i32> counts_at_start; // entries whose count is not the dictionary's one

    void SetUp() override
    {
        stringid_library_initialise();
        counts_at_start = UncommonCounts();
    }
    void TearDown() override
    {
        EXPECT_EQ(UncommonCounts(), counts_at_start) << "the case left references taken or given back";
        stringid_library_release();
    }

    // Every entry whose count is other than 1 (held, or released too often),
    // by text.
    static std::map<std::string, i32> UncommonCounts()
    {
        std::map<std::string, i32> counts;
        const hashtable_t<stringid_entry_t>& table = stringid_ctx.table;
        for (u64 b = 0; b < table.buckets.count; ++b)
            for (u64 i = 0; i < table.buckets.data[b].count; ++i)
            {
                const stringid_entry_t& entry = table.buckets.data[b].data[i];
                if (stringid_count(entry) != 1)
                    counts[std::string(entry.str, entry.length)] = stringid_count(entry);
            }
        return counts;
    }

    // The report's lines of the entries held at the case's start, as
    // stringid_library_check writes them, with the case's own; sorted.
    std::vector<std::string> HeldAtStartAnd(std::vector<std::string> own) const
    {
        for (const auto& entry : counts_at_start)
            if (entry.second > 1)
                own.push_back("ref_count " + std::to_string(entry.second) + ": " + entry.first);
        std::sort(own.begin(), own.end());
        return own;
    }

    // The entries a report's warning lists (its lines from `first` on),
    // sorted, after checking that its first line counts them. Empty when
    // the report wrote no warning.
    static std::vector<std::string> ReportedHeld(const std::vector<std::string>& lines, size_t first)
    {
        if (first >= lines.size())
            return {};
        const std::string& header = lines[first];
        EXPECT_NE(header.find("Warning"), std::string::npos) << header;
        EXPECT_NE(header.find("General"), std::string::npos) << header;
        std::vector<std::string> listed(lines.begin() + static_cast<std::ptrdiff_t>(first) + 1, lines.end());
        std::sort(listed.begin(), listed.end());
        const std::string count = "string id dictionary: " + std::to_string(listed.size()) + " unfreed entries";
        EXPECT_NE(header.find(count), std::string::npos) << header;
        return listed;
    }

    static stringid_t Resolve(const char* text)
    {
        stringid_t id = {empty_str};
        EXPECT_TRUE(stringid_resolve(id, string_make(text)));
        return id;
    }

    bool OverReleaseLogged() { return log.Contains("string id released too many times"); }
};

// A handler that records pieces without opening the log, to see that a
// closed log receives nothing.
void collect_piece(const string_t& text, void* user)
{
    static_cast<std::vector<std::string>*>(user)->emplace_back(text.str, text.length);
}
} // namespace

TEST_F(StringId, ResolvingTheSameTextSharesOneCountedEntry)
{
    stringid_t a = Resolve("Canon EOS R5");
    EXPECT_STREQ(a.str, "Canon EOS R5");
    EXPECT_EQ(a.length, 12u);
    EXPECT_EQ(stringid_count(a), 2); // the dictionary's and ours

    stringid_t b = Resolve("Canon EOS R5");
    EXPECT_EQ(b.str, a.str);
    EXPECT_EQ(stringid_count(a), 3);

    stringid_t other = Resolve("Canon EOS R6");
    EXPECT_NE(other.str, a.str);

    stringid_incref(a);
    EXPECT_EQ(stringid_count(a), 4);
    stringid_decref(a);
    stringid_release(b);
    EXPECT_EQ(b.str, empty_str.str);
    stringid_release(a);
    stringid_t again = Resolve("Canon EOS R5");
    EXPECT_EQ(stringid_count(again), 2);
    stringid_release(again);
    stringid_release(other);
    EXPECT_FALSE(OverReleaseLogged());
}

TEST_F(StringId, ResolvingIntoAHeldIdMovesItsReference)
{
    struct Case
    {
        const char* name;
        const char* held;
        const char* target;
        bool target_exists; // another holder interned it before
    };
    const Case cases[] = {
        {"found: the new text is already interned", "old-found", "new-found", true},
        {"created: the new text is new", "old-created", "new-created", false},
        {"same text: the count stays", "same", "same", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringid_t keeper = Resolve(c.held); // keeps the old entry alive
        stringid_t id = Resolve(c.held);
        stringid_t target_keeper = {empty_str};
        if (c.target_exists && std::strcmp(c.held, c.target) != 0)
            target_keeper = Resolve(c.target);
        const i32 old_before = stringid_count(keeper);
        const i32 target_before = stringid_count(target_keeper);

        ASSERT_TRUE(stringid_resolve(id, string_make(c.target)));
        EXPECT_STREQ(id.str, c.target);
        if (std::strcmp(c.held, c.target) == 0)
        {
            EXPECT_EQ(stringid_count(keeper), old_before);
        }
        else
        {
            EXPECT_EQ(stringid_count(keeper), old_before - 1);
            EXPECT_EQ(stringid_count(id), c.target_exists ? target_before + 1 : 2);
        }
        stringid_release(id);
        stringid_release(target_keeper);
        stringid_release(keeper);
    }
    EXPECT_FALSE(OverReleaseLogged());
}

TEST_F(StringId, FindingATextNeitherAddsItNorCountsIt)
{
    stringid_t held = Resolve("Nikon Z9");
    const u64 entries = stringid_ctx.table.num_entries;
    struct Case
    {
        const char* name;
        string_t text;
        const char* expected; // null: not in the dictionary
    };
    const Case cases[] = {
        {"an interned text gives its entry", string_make("Nikon Z9"), held.str},
        {"a view cut at a zero byte reads as resolve reads it", string_t{"Nikon Z9\0Z8", 11}, held.str},
        {"a view shorter than its text", string_t{"Nikon Z9", 5}, nullptr},
        {"a text never interned", string_make("Nikon Z8"), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringid_t found = Resolve("something held before"); // overwritten, not released
        const stringid_t before = found;
        EXPECT_EQ(stringid_find(c.text, found), c.expected != nullptr);
        EXPECT_EQ(found.str, c.expected ? c.expected : empty_str.str);
        EXPECT_EQ(stringid_ctx.table.num_entries, entries + 1);
        EXPECT_EQ(stringid_count(held), 2);
        stringid_t release = before;
        stringid_release(release);
    }
    // Entries of a released dictionary are found again, as resolve adopts them.
    stringid_library_release();
    stringid_t found = {empty_str};
    EXPECT_TRUE(stringid_find(string_make("Nikon Z9"), found));
    EXPECT_EQ(found.str, held.str);
    stringid_library_initialise();
    stringid_release(held);
    EXPECT_FALSE(OverReleaseLogged());
}

TEST_F(StringId, TheEmptyIdIsNeverCounted)
{
    stringid_t empty = {empty_str};
    stringid_t zeroed = {};
    for (stringid_t* id : {&empty, &zeroed})
    {
        stringid_incref(*id);
        stringid_decref(*id);
        stringid_decref(*id);
        EXPECT_EQ(stringid_count(*id), 0);
        stringid_release(*id);
        EXPECT_EQ(id->str, empty_str.str);
    }
    EXPECT_EQ(log.Lines().size(), 0u);

    // An empty text is still a dictionary entry of its own; callers that want
    // the empty id test the length first.
    stringid_t interned_empty = Resolve("");
    EXPECT_NE(interned_empty.str, empty_str.str);
    EXPECT_EQ(interned_empty.length, 0u);
    EXPECT_EQ(stringid_count(interned_empty), 2);
    stringid_t again = Resolve("");
    EXPECT_EQ(again.str, interned_empty.str);
    stringid_release(again);
    stringid_release(interned_empty);
}

TEST_F(StringId, OverReleaseIsLoggedAndTheTextStaysReadable)
{
    stringid_t id = Resolve("serial 0043");
    stringid_t copy = id;
    stringid_release(id);
    EXPECT_EQ(stringid_count(copy), 1); // only the dictionary holds it now
    EXPECT_FALSE(OverReleaseLogged());

    stringid_decref(copy);
    EXPECT_TRUE(log.Contains("string id released too many times: serial 0043"));
    EXPECT_STREQ(copy.str, "serial 0043");
    // The entry stays in the dictionary: the same text finds it again.
    stringid_t again = Resolve("serial 0043");
    EXPECT_EQ(again.str, copy.str);
    // The dictionary's own reference, which the over-release took, given
    // back: later cases of the process find the entry as it was.
    stringid_incref(copy);
    stringid_release(again);
}

TEST_F(StringId, ShutDownReportListsOnlyEntriesHeldOutsideTheDictionary)
{
    stringid_t held = Resolve("held");
    stringid_t twice = Resolve("held twice");
    stringid_incref(twice);
    stringid_t dropped = Resolve("dropped");
    stringid_release(dropped);
    log.Clear();

    stringid_library_check();
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    // The count is of the entries listed: "dropped" is the dictionary's alone.
    EXPECT_EQ(ReportedHeld(lines, 0), HeldAtStartAnd({"ref_count 2: held", "ref_count 3: held twice"}));

    // Nothing at all while Warning is off for General.
    log.Clear();
    log_enable(LOGLEVEL_WARNING, LOGMODULE_GENERAL, false);
    stringid_library_check();
    EXPECT_TRUE(log.Lines().empty());
    log_enable(LOGLEVEL_WARNING, LOGMODULE_GENERAL, true);
    stringid_release(held);
    stringid_decref(twice);
    stringid_release(twice);
}

// Entries live for the whole run by design: every photo adds a few, and
// once their holders let go the dictionary's own reference is all that is
// left. That is no leak, and shut-down says nothing of it but at Debug.
TEST_F(StringId, EntriesHeldOnlyByTheDictionaryGiveNoWarning)
{
    for (const char* text : {"photo 0001.jpg", "serial 0042", "4f2c9a1e-uuid"})
    {
        stringid_t id = Resolve(text);
        stringid_t copy = id;
        stringid_incref(copy);
        stringid_release(copy);
        stringid_release(id);
    }
    // The warning lists what was held when the case began (nothing, when
    // the cases before it gave back what they took), never these three.
    const std::vector<std::string> held_before = HeldAtStartAnd({});
    const std::string entries = std::to_string(stringid_ctx.table.num_entries);
    const std::string debug_line =
        "Debug] string id dictionary: " + entries + " entries, " + std::to_string(held_before.size()) + " still held";
    const bool debug_was_on = log_is_enabled(LOGLEVEL_DEBUG, LOGMODULE_GENERAL);
    for (bool debug : {false, true})
    {
        SCOPED_TRACE(debug ? "with Debug on" : "the levels a program runs with");
        log_enable(LOGLEVEL_DEBUG, LOGMODULE_GENERAL, debug);
        log.Clear();
        stringid_library_check();
        const std::vector<std::string> lines = log.Lines();
        size_t first = 0;
        if (debug)
        {
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines[0].find(debug_line), std::string::npos) << lines[0];
            first = 1;
        }
        EXPECT_EQ(ReportedHeld(lines, first), held_before);
    }
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_GENERAL, debug_was_on);
    // One held id is worth the warning again, naming it alone.
    stringid_t kept = Resolve("serial 0042");
    log.Clear();
    stringid_library_check();
    EXPECT_EQ(ReportedHeld(log.Lines(), 0), HeldAtStartAnd({"ref_count 2: serial 0042"}));
    stringid_release(kept);
}

TEST(StringIdReport, WritesNothingWhenTheLogIsClosedOrTheDictionaryEmpty)
{
    std::vector<std::string> pieces;
    stringid_library_initialise();
    log_set_handler(collect_piece, &pieces); // log never opened
    stringid_library_check();                // empty dictionary
    stringid_t id = {empty_str};
    ASSERT_TRUE(stringid_resolve(id, string_make("held while closed")));
    stringid_library_check();
    log_set_handler(nullptr, nullptr);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], std::string(utf8_bom.str, utf8_bom.length)); // only the handler's greeting
    stringid_release(id);
    stringid_library_release();
}

TEST_F(StringId, IdsOutliveTheDictionaryAndStayEqualAfterASecondSetUp)
{
    stringid_library_initialise(); // counted: the matching release keeps the table
    stringid_t early = Resolve("node 10.0.0.7");
    stringid_library_release();
    EXPECT_NE(stringid_ctx.table.buckets.count, 0u);

    stringid_library_release();
    EXPECT_EQ(stringid_ctx.table.buckets.count, 0u);
    EXPECT_STREQ(early.str, "node 10.0.0.7");
    EXPECT_EQ(stringid_count(early), 2);

    stringid_library_initialise();
    stringid_t later = Resolve("node 10.0.0.7");
    EXPECT_EQ(later.str, early.str);
    EXPECT_EQ(stringid_count(early), 3);
    stringid_release(later);
    stringid_release(early);
}

TEST(StringIdSetUp, ResolvingBeforeSetUpCreatesTheTable)
{
    // An earlier case of the process may have resolved without setting up,
    // which leaves a table: with nobody holding the set-up, releasing takes
    // the dictionary back to before its set-up (its entries kept for the next).
    ASSERT_EQ(stringid_ctx.initialise_count, 0u) << "a case before this one left the dictionary set up";
    stringid_library_release();
    ASSERT_EQ(stringid_ctx.table.buckets.count, 0u);
    stringid_t id = {empty_str};
    ASSERT_TRUE(stringid_resolve(id, string_make("early")));
    EXPECT_EQ(stringid_ctx.table.buckets.count, STRINGID_NUM_BUCKETS);
    stringid_library_initialise();
    stringid_t again = {empty_str};
    ASSERT_TRUE(stringid_resolve(again, string_make("early")));
    EXPECT_EQ(again.str, id.str);
    stringid_release(again);
    stringid_release(id);
    stringid_library_release();
}

TEST_F(StringId, EntriesLandInTheBucketOfTheirElfHash)
{
    const char* texts[] = {"a",
                           "RenderTargetSize",
                           "Nikon Z 9",
                           "\xC3\xBC\xC3\xA9\xE2\x82\xAC",
                           "0123456789abcdefXYZ",
                           "6b1f2a3c-0d4e-4f50-8a6b-000000000042",
                           "\xFF\xFE\x80 camera \xC3\xA9\xE2\x82\xAC \x81\x7F~ \xF0\x9F\x93\xB7 long enough to fold"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(container_traits<stringid_t>::hash(string_make(text)), elf_hash(text));
        stringid_t id = Resolve(text);
        const vector_t<stringid_entry_t>& bucket = stringid_ctx.table.buckets.data[elf_hash(text) % STRINGID_NUM_BUCKETS];
        u64 position = 0;
        ASSERT_TRUE(vector_search(bucket, string_make(text), position));
        EXPECT_EQ(bucket.data[position].str, id.str);
        EXPECT_EQ(bucket.data[position].hash, elf_hash(text));
        stringid_release(id);
    }
}

// Lookups compare the stored hash and length before a text: texts that
// share them, or share only a bucket, must still each find their own entry,
// in short buckets (scanned) and long ones (searched in order), and the
// bucket keeps its strcmp order for the report.
TEST_F(StringId, TextsSharingAHashOrABucketEachFindTheirOwnEntry)
{
    // Texts whose ELF hash is one bucket's, in a number of our choosing.
    auto same_bucket = [](u32 bucket, const char* prefix, size_t wanted) {
        std::vector<std::string> texts;
        for (u32 i = 0; texts.size() < wanted; ++i)
        {
            std::string text = prefix + std::to_string(i);
            if (elf_hash(text.c_str()) % STRINGID_NUM_BUCKETS == bucket)
                texts.push_back(text);
        }
        return texts;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> texts; // interned in this order
        std::vector<std::string> absent; // must not be found
    };
    ASSERT_EQ(elf_hash("ab"), elf_hash("bR"));
    ASSERT_EQ(elf_hash("cd"), elf_hash("dT"));
    const Case cases[] = {
        {"two texts of one full hash and length", {"ab", "bR"}, {"aR", "bb"}},
        {"one hash and length, the other text absent", {"cd"}, {"dT"}},
        {"a UUID-like run that differs only at the end", same_bucket(7, "6b1f2a3c-0d4e-4f50-8a6b-", 6), {}},
        {"a bucket past the scanned length", same_bucket(11, "camera-", 40), {"camera-absent"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<stringid_t> ids;
        for (const std::string& text : c.texts)
            ids.push_back(Resolve(text.c_str()));
        for (size_t i = 0; i < c.texts.size(); ++i)
        {
            SCOPED_TRACE(c.texts[i]);
            EXPECT_STREQ(ids[i].str, c.texts[i].c_str());
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(ids[i].str, ids[j].str);
            stringid_t found = {empty_str};
            EXPECT_TRUE(stringid_find(string_make(c.texts[i].c_str()), found));
            EXPECT_EQ(found.str, ids[i].str);
            stringid_t again = Resolve(c.texts[i].c_str());
            EXPECT_EQ(again.str, ids[i].str);
            stringid_release(again);
        }
        for (const std::string& text : c.absent)
        {
            SCOPED_TRACE(text);
            stringid_t found = {empty_str};
            EXPECT_FALSE(stringid_find(string_make(text.c_str()), found));
        }
        const vector_t<stringid_entry_t>& bucket =
            stringid_ctx.table.buckets.data[elf_hash(c.texts[0].c_str()) % STRINGID_NUM_BUCKETS];
        for (u64 i = 1; i < bucket.count; ++i)
            EXPECT_LT(std::strcmp(bucket.data[i - 1].str, bucket.data[i].str), 0);
        for (stringid_t& id : ids)
            stringid_release(id);
    }
    EXPECT_FALSE(OverReleaseLogged());
}

TEST_F(StringId, ViewsAreInternedUpToTheirLengthOrFirstZero)
{
    stringid_t whole = Resolve("camera");
    const char serial_and_more[] = "camera-serial";
    stringid_t prefix = {empty_str};
    ASSERT_TRUE(stringid_resolve(prefix, string_make(serial_and_more, 6))); // not terminated at its length
    EXPECT_EQ(prefix.str, whole.str);
    EXPECT_EQ(prefix.length, 6u);

    const char inner_zero[] = {'c', 'a', 'm', 'e', 'r', 'a', 0, 'x'};
    stringid_t cut = {empty_str};
    ASSERT_TRUE(stringid_resolve(cut, string_t{inner_zero, sizeof(inner_zero)}));
    EXPECT_EQ(cut.str, whole.str);
    stringid_release(cut);
    stringid_release(prefix);
    stringid_release(whole);
}

TEST_F(StringId, AnEntryThatCannotBeAllocatedLeavesTheEmptyId)
{
    stringid_t keeper = Resolve("previous");
    stringid_t id = Resolve("previous");
    {
        lumivane_test::FailingAllocator failing;
        EXPECT_FALSE(stringid_resolve(id, string_make("never stored")));
    }
    EXPECT_EQ(id.str, empty_str.str);
    EXPECT_EQ(stringid_count(keeper), 2); // the old reference was dropped
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));
    EXPECT_FALSE(OverReleaseLogged());

    // The next attempt stores it normally.
    EXPECT_TRUE(stringid_resolve(id, string_make("never stored")));
    EXPECT_STREQ(id.str, "never stored");
    stringid_release(id);
    stringid_release(keeper);
}

TEST_F(StringId, FourThreadsInternCountAndReleaseTheSameTexts)
{
    const int num_threads = 4;
    const int num_texts = 64;
    const int rounds = 300;
    std::vector<std::string> texts;
    for (int i = 0; i < num_texts; ++i)
        texts.push_back("camera-" + std::to_string(i * 7919));

    // Each thread records the address it got for every text in every round.
    std::vector<std::vector<const char*>> seen(num_threads, std::vector<const char*>(num_texts, nullptr));
    std::vector<int> mismatches(num_threads, 0);
    const u64 entries_before = stringid_ctx.table.num_entries;
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
    {
        threads.emplace_back([&, t] {
            std::vector<stringid_t> held(num_texts, stringid_t{empty_str});
            stringid_t roaming = {empty_str};
            for (int round = 0; round < rounds; ++round)
            {
                for (int k = 0; k < num_texts; ++k)
                {
                    int i = (k + t * 13 + round) % num_texts;
                    stringid_resolve(held[i], string_make(texts[i].c_str()));
                    // Resolving into a held id drops its previous entry.
                    stringid_resolve(roaming, string_make(texts[(i + 1) % num_texts].c_str()));
                    stringid_t copy = held[i];
                    stringid_incref(copy);
                    if (seen[t][i] == nullptr)
                        seen[t][i] = held[i].str;
                    else if (seen[t][i] != held[i].str)
                        ++mismatches[t];
                    stringid_decref(copy);
                }
            }
            for (stringid_t& id : held)
                stringid_release(id);
            stringid_release(roaming);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < num_threads; ++t)
    {
        EXPECT_EQ(mismatches[t], 0);
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t << " got other entries";
    }
    EXPECT_EQ(stringid_ctx.table.num_entries - entries_before, static_cast<u64>(num_texts));
    for (int i = 0; i < num_texts; ++i)
    {
        stringid_t id = Resolve(texts[i].c_str());
        EXPECT_EQ(id.str, seen[0][i]);
        EXPECT_EQ(stringid_count(id), 2) << texts[i]; // every thread dropped exactly what it took
        stringid_release(id);
    }
    EXPECT_FALSE(OverReleaseLogged());
}

TEST_F(StringId, QStringTextsAreInternedAsUtf8)
{
    stringid_t from_utf8 = Resolve("Kamera \xC3\xBC");
    stringid_t from_qt = stringid_construct(QString::fromUtf8("Kamera \xC3\xBC"));
    EXPECT_EQ(from_qt.str, from_utf8.str);
    EXPECT_EQ(stringid_count(from_qt), 3);
    stringid_release(from_qt);
    stringid_release(from_utf8);
}

// A holder that forgets its id frees the entry only when nobody else
// holds it: while another holder keeps it, the entry stays (same text, same
// address); the last one forgetting takes it out of the dictionary, and the
// text interned again is a new entry. The empty id is left alone.
TEST_F(StringId, ForgettingFreesTheEntryOnlyWhenNobodyElseHoldsIt)
{
    const u64 entries = stringid_ctx.table.num_entries;
    stringid_t first = Resolve("3f0e-uuid of a photo given back");
    stringid_t second = first;
    stringid_incref(second);
    EXPECT_EQ(stringid_ctx.table.num_entries, entries + 1);

    EXPECT_FALSE(stringid_forget(first)) << "the other holder keeps it";
    EXPECT_EQ(first.str, empty_str.str);
    EXPECT_EQ(stringid_count(second), 2);
    stringid_t found = {empty_str};
    EXPECT_TRUE(stringid_find(string_make("3f0e-uuid of a photo given back"), found));
    EXPECT_EQ(found.str, second.str);

    EXPECT_TRUE(stringid_forget(second));
    EXPECT_EQ(second.str, empty_str.str);
    EXPECT_EQ(stringid_ctx.table.num_entries, entries);
    EXPECT_FALSE(stringid_find(string_make("3f0e-uuid of a photo given back"), found));

    stringid_t again = Resolve("3f0e-uuid of a photo given back");
    EXPECT_STREQ(again.str, "3f0e-uuid of a photo given back");
    EXPECT_EQ(stringid_count(again), 2);
    stringid_release(again);

    stringid_t empty = {empty_str};
    EXPECT_FALSE(stringid_forget(empty));
    EXPECT_FALSE(OverReleaseLogged());
}
