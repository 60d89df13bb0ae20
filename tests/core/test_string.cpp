// stringbuffer_t operations, formatting growth, trimming and filtering, the
// UTF-8 iterator, stringarray_t and the conversions.
#include "orvo/core/core_string.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/core/core_stringarray.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QString>

#include <string>
#include <vector>

using namespace orvo;

namespace
{
// Fixture for the buffer tests. SetUp initialises the buffer and TearDown releases it, so each
// test starts from an empty buffer that owns no storage yet.
struct StringBuffer : ::testing::Test
{
    stringbuffer_t buffer;
    void SetUp() override { stringbuffer_initialise(buffer); }
    void TearDown() override { stringbuffer_release(buffer); }

    // Builds the text from str and length rather than from the terminator. A byte the code under
    // test left in the wrong place therefore shows up in the comparison.
    std::string Text() const { return std::string(buffer.str, buffer.length); }
    // Every write must leave the view and storage in agreement.
    void ExpectConsistent() const
    {
        EXPECT_NE(buffer.str, nullptr);
        // Storage's byte count must match the view's length. When no storage is held, the length
        // must be zero. For example, set "x" followed by set empty leaves buf null and length 0.
        EXPECT_EQ(buffer.storage.buf ? buffer.storage.num_bytes : 0u, buffer.length);
        // An empty buffer must point at the shared empty_str, not at its own storage. A non-empty
        // one must be terminated one byte past its length.
        if (buffer.length == 0)
            EXPECT_EQ(buffer.str, empty_str.str);
        else
            EXPECT_EQ(buffer.str[buffer.length], '\0');
    }
};

// Predicate for the remove case: it drops only the ASCII letter e.
bool is_e(u32 c)
{
    return c == 'e';
}
// Maps e to U+00E9, a code point outside ASCII. The transform case expects such a mapping to be
// ignored and the text left unchanged.
u32 e_to_e_acute(u32 c)
{
    return c == 'e' ? 0xE9 : c;
}
} // namespace

// Clear and set-to-empty differ in what they keep. Clear repoints str at empty_str but keeps the
// allocated storage for reuse, whereas setting an empty string frees the storage (buf becomes
// null).
TEST_F(StringBuffer, SetToEmptyFreesClearKeeps)
{
    ASSERT_TRUE(stringbuffer_set(buffer, "hello"));
    EXPECT_EQ(Text(), "hello");
    stringbuffer_clear(buffer);
    EXPECT_EQ(buffer.str, empty_str.str);
    EXPECT_NE(buffer.storage.buf, nullptr);
    ExpectConsistent();
    ASSERT_TRUE(stringbuffer_set(buffer, "x"));
    ASSERT_TRUE(stringbuffer_set(buffer, empty_str));
    EXPECT_EQ(buffer.str, empty_str.str);
    EXPECT_EQ(buffer.storage.buf, nullptr);
}

TEST_F(StringBuffer, AppendVariantsAndSelfAppend)
{
    ASSERT_TRUE(stringbuffer_set(buffer, 'a'));
    ASSERT_TRUE(stringbuffer_append(buffer, string_make("bc")));
    ASSERT_TRUE(stringbuffer_append(buffer, static_cast<const char*>(nullptr)));
    ASSERT_TRUE(stringbuffer_append(buffer, 'd'));
    ASSERT_TRUE(stringbuffer_append(buffer, std::string("e")));
    ASSERT_TRUE(stringbuffer_append(buffer, std::wstring(L"\u00e9")));
    EXPECT_EQ(Text(), "abcde\xC3\xA9");
    // The source is the buffer itself. Doubling the 7-byte text to 14 must still copy the original
    // bytes, even though the destination grows while it reads them.
    ASSERT_TRUE(stringbuffer_append(buffer, static_cast<const string_t&>(buffer)));
    EXPECT_EQ(Text(), "abcde\xC3\xA9" "abcde\xC3\xA9");
    ExpectConsistent();
}

// Invalid input is dropped, not replaced. The lone FF and the cut-off C3 lead vanish from "a\xFF"
// "b\xC3", leaving "ab", and a lone surrogate in the wide string is skipped while U+1F600 becomes
// four bytes.
TEST_F(StringBuffer, ConversionsSkipInvalidSequences)
{
    ASSERT_TRUE(stringbuffer_set(buffer, std::string("a\xFF" "b\xC3")));
    EXPECT_EQ(Text(), "ab");
    std::wstring wide = L"x";
    wide += static_cast<wchar_t>(0xD800); // lone surrogate
    wide += static_cast<wchar_t>(0x1F600);
    ASSERT_TRUE(stringbuffer_set(buffer, wide));
    EXPECT_EQ(Text(), "x\xF0\x9F\x98\x80");

    std::string narrow;
    // The narrow conversion drops the undecodable FE byte and keeps the valid é and the text after
    // it.
    string_to_std(string_make("caf\xC3\xA9\xFE!"), narrow);
    EXPECT_EQ(narrow, "caf\xC3\xA9!");
    std::wstring decoded;
    // The wide conversion decodes the three-byte E2 82 AC into one wchar_t, U+20AC, followed by
    // the ASCII 1.
    string_to_std(string_make("\xE2\x82\xAC" "1"), decoded);
    EXPECT_EQ(decoded, std::wstring(L"\u20ac1"));
}

// QString text goes in as UTF-8. Colour channels are scaled by 1/255, so 51 becomes 0.2, and
// converting back to QColor restores the same 8-bit values.
TEST_F(StringBuffer, QtBridges)
{
    ASSERT_TRUE(stringbuffer_set(buffer, QString::fromUtf8("gr\xC3\xBC\xC3\x9F")));
    EXPECT_EQ(Text(), "gr\xC3\xBC\xC3\x9F");
    ASSERT_TRUE(stringbuffer_append(buffer, QString("!")));
    EXPECT_EQ(Text(), "gr\xC3\xBC\xC3\x9F!");

    rgba_t colour;
    rgba_set(colour, QColor(255, 0, 51, 255));
    EXPECT_FLOAT_EQ(colour.r, 1.0f);
    EXPECT_FLOAT_EQ(colour.g, 0.0f);
    EXPECT_FLOAT_EQ(colour.b, 0.2f);
    QColor back;
    rgba_to_QColor(back, colour);
    EXPECT_EQ(back, QColor(255, 0, 51, 255));
}

TEST_F(StringBuffer, FormatGrowsOnceForLongResults)
{
    std::string long_text(250, 'x');
    ASSERT_TRUE(stringbuffer_format(buffer, "%s", long_text.c_str()));
    EXPECT_EQ(Text(), long_text);
    // Growth in numbers: the first attempt uses 200 bytes. The 250-character result does not fit,
    // so storage is sized once to 250 * 2 + 2 = 502, and a later short result reuses that
    // capacity.
    EXPECT_EQ(buffer.storage.capacity, 502u); // 200 first, then 250 * 2 + 2
    ASSERT_TRUE(stringbuffer_format(buffer, "%d", 42));
    EXPECT_EQ(Text(), "42");
    EXPECT_EQ(buffer.storage.capacity, 502u); // kept
    // An empty result must still leave the buffer consistent: length 0 and str pointing at
    // empty_str.
    ASSERT_TRUE(stringbuffer_format(buffer, "%s", ""));
    EXPECT_EQ(buffer.length, 0u);
    ExpectConsistent();
}

// appendf writes after the existing text. The 5000-character argument forces the storage to grow
// while "ab7" is kept in front.
TEST_F(StringBuffer, AppendFormattedKeepsTheOldText)
{
    ASSERT_TRUE(stringbuffer_set(buffer, "ab"));
    ASSERT_TRUE(stringbuffer_appendf(buffer, "%d", 7));
    EXPECT_EQ(Text(), "ab7");
    EXPECT_EQ(buffer.length, 3u);
    std::string big(5000, 'y');
    ASSERT_TRUE(stringbuffer_appendf(buffer, "%s|", big.c_str()));
    EXPECT_EQ(Text(), "ab7" + big + "|");
    ExpectConsistent();
}

// While the failing allocator is in scope, appendf, append and a longer set all return false.
// Afterwards the text is still "keep" and the view still agrees with the storage.
TEST_F(StringBuffer, FailedAppendLeavesTheText)
{
    lumivane_test::LogCapture log;
    ASSERT_TRUE(stringbuffer_set(buffer, "keep"));
    {
        lumivane_test::FailingAllocator failing;
        EXPECT_FALSE(stringbuffer_appendf(buffer, "%s", "more"));
        EXPECT_FALSE(stringbuffer_append(buffer, "more"));
        EXPECT_FALSE(stringbuffer_set(buffer, "a much longer replacement text"));
    }
    EXPECT_EQ(Text(), "keep");
    ExpectConsistent();
}

// Each case sets the input, runs one in-place operation and compares the result. Because every
// operation only shrinks or rewrites bytes, the storage pointer must stay the same.
TEST_F(StringBuffer, TrimRemoveTransform)
{
    struct Case
    {
        const char* name;
        const char* input;
        void (*operation)(stringbuffer_t&);
        const char* expected;
    };
    const Case cases[] = {
        {"trim both ends", "  a b \t", [](stringbuffer_t& b) { stringbuffer_trim(b, is_whitespace); }, "a b"},
        {"trim all", "   ", [](stringbuffer_t& b) { stringbuffer_trim(b, is_whitespace); }, ""},
        {"trim left only", "\r\nx ", [](stringbuffer_t& b) { stringbuffer_trimleft(b, is_whitespace); }, "x "},
        {"trim right only", " x\n", [](stringbuffer_t& b) { stringbuffer_trimright(b, is_whitespace); }, " x"},
        {"trim right over multibyte", "x\xE2\x82\xAC  ",
         [](stringbuffer_t& b) { stringbuffer_trimright(b, is_whitespace); }, "x\xE2\x82\xAC"},
        {"trim left stops at undecodable", "  \xF8 a",
         [](stringbuffer_t& b) { stringbuffer_trimleft(b, is_whitespace); }, "\xF8 a"},
        {"trim right stops at orphan continuation", "\x80\x80\x80\x80 ",
         [](stringbuffer_t& b) { stringbuffer_trimright(b, is_whitespace); }, "\x80\x80\x80\x80"},
        {"remove dots", "a.b.c", [](stringbuffer_t& b) { stringbuffer_remove(b, is_dot); }, "abc"},
        {"remove keeps undecodable tail", "e.e\xF8.e", [](stringbuffer_t& b) { stringbuffer_remove(b, is_e); },
         ".\xF8.e"},
        {"underscore", "a b:c", [](stringbuffer_t& b) { stringbuffer_transform(b, invalid_to_underscore); },
         "a_b_c"},
        {"non-ASCII mapping ignored", "tee", [](stringbuffer_t& b) { stringbuffer_transform(b, e_to_e_acute); },
         "tee"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(stringbuffer_set(buffer, c.input));
        // The storage pointer is captured before the operation so the check after it can prove no
        // reallocation happened.
        u8* storage = buffer.storage.buf;
        c.operation(buffer);
        EXPECT_EQ(Text(), c.expected);
        EXPECT_EQ(buffer.storage.buf, storage); // never reallocates
        ExpectConsistent();
    }
}

// Units are whole-number floors by powers of 1024. For example, 1048575 is 1023.999 KB and prints
// as "1023kb", while 5 << 40 has no larger unit and prints as "5120gb".
TEST_F(StringBuffer, PrintNumBytes)
{
    const std::pair<u64, const char*> cases[] = {
        {0, "0b"},           {1023, "1023b"},        {1024, "1kb"},         {1048575, "1023kb"},
        {1048576, "1mb"},    {1073741823, "1023mb"}, {1073741824, "1gb"},   {5ull << 40, "5120gb"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(stringbuffer_print_num_bytes(buffer, c.first));
        EXPECT_EQ(Text(), c.second);
    }
}

// Lock hands out writable room for at least 16 bytes. Unlock without a length takes the written
// text up to its terminator, while unlock(buffer, 3) keeps the first three bytes of what the
// storage already held ("direct" becomes "dir").
TEST_F(StringBuffer, LockUnlockAndMove)
{
    char* out = nullptr;
    ASSERT_TRUE(stringbuffer_lock(buffer, 16, out));
    std::strcpy(out, "direct");
    stringbuffer_unlock(buffer);
    EXPECT_EQ(Text(), "direct");
    ASSERT_TRUE(stringbuffer_lock(buffer, 16, out));
    stringbuffer_unlock(buffer, 3);
    EXPECT_EQ(Text(), "dir");

    stringbuffer_t other;
    stringbuffer_initialise(other);
    ASSERT_TRUE(stringbuffer_set(other, "old"));
    // Moves from the first argument to the second. The receiver's "old" text is replaced by "dir",
    // and the source is left empty with no storage.
    stringbuffer_move(buffer, other);
    EXPECT_EQ(buffer.str, empty_str.str);
    EXPECT_EQ(buffer.storage.buf, nullptr);
    EXPECT_EQ(std::string(other.str, other.length), "dir");
    // Unlike move, copy takes the destination first: buffer receives other's "dir".
    ASSERT_TRUE(stringbuffer_copy(buffer, other));
    EXPECT_EQ(Text(), "dir");
    stringbuffer_release(other);
}

// Only the letters A-Z and a-z are folded. Pairs that differ by 0x20 but are not letters, such as
// [ (0x5B) and { (0x7B), stay unequal, as do multi-byte characters that differ only in case.
TEST(StringEqualIgnoringAsciiCase, FoldsOnlyAsciiLetters)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Canon", "cANON", true},
        {"EOS R5", "eos r5", true},
        {"Canon", "Canon ", false},
        {"abc", "abd", false},
        {"[", "{", false},   // one letter-width apart, but not letters
        {"@", "`", false},
        {"\xc3\x89", "\xc3\xa9", false}, // non-ASCII bytes are compared exactly
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(string_equal_ignoring_ascii_case(string_make(c.a), string_make(c.b)), c.equal);
        // The comparison is checked in both argument orders, so a one-sided fold would fail.
        EXPECT_EQ(string_equal_ignoring_ascii_case(string_make(c.b), string_make(c.a)), c.equal);
    }
}

// The iterator ends at the first broken sequence instead of replacing it. Each step records the
// code point and the number of bytes it spanned.
TEST(Utf8Iterator, DecodesValidAndStopsAtBrokenSequences)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::pair<u32, u64>> expected; // code point and step
    };
    // In the lone-continuation case, 80 is taken as a two-byte lead and 41 as its tail: (0x80 &
    // 0x1F) << 6 | (0x41 & 0x3F) gives 0x01, with a step of 2.
    const Case cases[] = {
        {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{0x61, 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
        {"missing continuation at end", "ab\xE2\x82", {{0x61, 1}, {0x62, 1}}},
        {"byte F8 ends iteration", "a\xF8" "b", {{0x61, 1}}},
        {"lone continuation read as two-byte lead", "\x80\x41", {{0x01, 2}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        utf8iterator_t it;
        utf8iterator_initialise(it, c.text);
        std::vector<std::pair<u32, u64>> seen;
        while (utf8iterator_next(it))
            seen.emplace_back(it.codepoint, it.step);
        EXPECT_EQ(seen, c.expected);
        utf8iterator_t end = it;
        // Once finished, further next calls keep returning false without moving position or step.
        EXPECT_FALSE(utf8iterator_next(it)); // stays at the end
        EXPECT_EQ(it.position, end.position);
        EXPECT_EQ(it.step, end.step);
    }
}

// Unlike the iterator, the bounded decoder reads exactly length bytes and never stops early. A
// zero byte counts as a character, and every broken sequence yields U+FFFD before decoding
// continues.
TEST(Utf8DecodeBounded, ReadsUpToTheLengthAndReplacesBrokenSequences)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::pair<u32, u64>> expected; // code point and bytes taken
    };
    // A valid prefix that is cut short is consumed whole as one U+FFFD (E2 82 takes 2 bytes). A
    // byte that can never start or continue a valid sequence is consumed alone: overlong C0 AF and
    // E0 80 AF give five replacements, one per byte.
    const Case cases[] = {
        {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{0x61, 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
        {"a zero byte is a character", std::string("a\0b", 3), {{0x61, 1}, {0, 1}, {0x62, 1}}},
        {"a sequence cut by the length is one U+FFFD", "ab\xE2\x82", {{0x61, 1}, {0x62, 1}, {0xFFFD, 2}}},
        {"a broken sequence is one U+FFFD and the text goes on", "\xE2\x82" "b", {{0xFFFD, 2}, {0x62, 1}}},
        {"each lone continuation byte is one U+FFFD", "\x80\x41", {{0xFFFD, 1}, {0x41, 1}}},
        {"lead bytes F8 and above", "\xF8\xFF", {{0xFFFD, 1}, {0xFFFD, 1}}},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"surrogates", "\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exactly the text's bytes, no terminator: a read past them is caught.
        std::vector<char> bytes(c.text.begin(), c.text.end());
        std::vector<std::pair<u32, u64>> seen;
        u64 position = 0;
        u32 codepoint = 0;
        // Decoding stops when the step is zero, so position only advances by what each call
        // consumed.
        while (u64 step = utf8_decode_bounded(bytes.data(), bytes.size(), position, codepoint))
        {
            seen.emplace_back(codepoint, step);
            position += step;
        }
        EXPECT_EQ(seen, c.expected);
        // Every input byte must have been consumed, including the bytes inside replaced sequences.
        EXPECT_EQ(position, bytes.size());
    }
    u32 codepoint = 7;
    // A null pointer or a position past the length returns 0 and leaves the code point untouched,
    // so it is still 7.
    EXPECT_EQ(0u, utf8_decode_bounded(nullptr, 5, 0, codepoint));
    EXPECT_EQ(0u, utf8_decode_bounded("abc", 3, 9, codepoint));
    EXPECT_EQ(7u, codepoint);
}

namespace
{
// Besides collecting the texts, this checks that each view points into the array's text at its
// recorded offset and is terminated. A view left on old storage after growth would fail here.
std::vector<std::string> Strings(const stringarray_t& array)
{
    std::vector<std::string> out;
    for (u64 i = 0; i < array.strings.count; ++i)
    {
        const string_t& s = array.strings.data[i];
        EXPECT_EQ(s.str, array.text + array.offsets.data[i]);
        EXPECT_EQ(s.str[s.length], '\0');
        out.emplace_back(s.str, s.length);
    }
    return out;
}
} // namespace

TEST(StringArray, TokeniseAppendConcatenate)
{
    stringarray_t array;
    stringarray_initialise(array);
    // Empty tokens between or after separators are skipped, so "a,,b," gives two strings.
    ASSERT_TRUE(stringarray_tokenise(array, string_make("a,,b,"), ","));
    EXPECT_EQ(Strings(array), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(stringarray_append(array, string_make("c")));
    EXPECT_EQ(Strings(array), (std::vector<std::string>{"a", "b", "c"}));
    // Tokenising replaces the contents: the appended "c" is gone, and ",,," leaves the array
    // empty.
    ASSERT_TRUE(stringarray_tokenise(array, string_make(",,,"), ","));
    EXPECT_TRUE(Strings(array).empty());

    stringarray_clear(array);
    for (const char* s : {"x", "", "y"})
        ASSERT_TRUE(stringarray_append(array, string_make(s)));
    stringbuffer_t joined;
    stringbuffer_initialise(joined);
    // Empty strings added with append are kept, so joining "x", "" and "y" with / gives "x//y".
    ASSERT_TRUE(stringarray_concatenate(array, joined, '/'));
    EXPECT_EQ(std::string(joined.str, joined.length), "x//y");

    // Many appends move the storage; every view is re-based.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(stringarray_append(array, array.strings.data[i % 3]));
    std::vector<std::string> all = Strings(array);
    ASSERT_EQ(all.size(), 203u);
    const char* pattern[] = {"x", "", "y"};
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(all[k], pattern[k % 3]) << k;

    stringarray_t copy;
    stringarray_initialise(copy);
    ASSERT_TRUE(stringarray_copy(copy, array));
    EXPECT_EQ(Strings(copy), Strings(array));
    stringarray_t moved;
    stringarray_initialise(moved);
    // Like the buffer's move, this moves from the first argument to the second and leaves the
    // source with zero strings.
    stringarray_move(copy, moved);
    EXPECT_EQ(copy.strings.count, 0u);
    EXPECT_EQ(Strings(moved), Strings(array));

    stringarray_release(moved);
    stringarray_release(copy);
    stringbuffer_release(joined);
    stringarray_release(array);
}

// A failed append leaves the earlier string in place. A failed tokenise, however, leaves the array
// empty rather than unchanged.
TEST(StringArray, FailedAppendLeavesTheArray)
{
    lumivane_test::LogCapture log;
    stringarray_t array;
    stringarray_initialise(array);
    ASSERT_TRUE(stringarray_append(array, string_make("one")));
    {
        lumivane_test::FailingAllocator failing;
        EXPECT_FALSE(stringarray_append(array, string_make("a text long enough to need more storage")));
    }
    EXPECT_EQ(Strings(array), (std::vector<std::string>{"one"}));
    {
        lumivane_test::FailingAllocator failing;
        EXPECT_FALSE(stringarray_tokenise(array, string_make("p q r s t u v w x y z long enough"), " "));
    }
    EXPECT_TRUE(Strings(array).empty());
    stringarray_release(array);
}

TEST_F(StringBuffer, ManyAppendsGrowTheStorageGeometrically)
{
    std::string expected;
    // The allocator here only counts allocations. Over the 5000 appends the text reaches 10*2 +
    // 90*3 + 900*4 + 4000*5 = 23890 bytes.
    lumivane_test::FailingAllocator counter(1L << 40, false); // counts, never fails
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_TRUE(stringbuffer_appendf(buffer, "%d,", i));
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(Text(), expected);
    ExpectConsistent();
    // About 24 KB of text: a handful of doublings, not one growth per call.
    EXPECT_LE(counter.Allocations(), 16);
}

// Each case builds a text of the given length, then formats or appends "<s|s>" with the buffer's
// own str as both arguments.
TEST_F(StringBuffer, FormattingTheBuffersOwnTextIntoItself)
{
    // The text is an argument of its own format: every pass must still read
    // it where it was (ASan reports a read of freed storage otherwise), and
    // a result written into storage that already has room must not write
    // over the text before it is read.
    struct Case
    {
        const char* name;
        size_t start; // length of the text before
        bool append;
        bool room; // the text was appended, so its storage has room to spare
    };
    const Case cases[] = {
        {"format, short", 3, false, false},
        {"format, past the first pass", 150, false, false},
        {"format, past the storage", 4000, false, false},
        {"append, short", 3, true, false},
        {"append, past the storage", 3000, true, false},
        {"append into room left by an earlier append", 3, true, true},
        {"append into room, longer than a stack line", 300, true, true},
        {"format into room", 3, false, true},
        {"format into room, longer than a stack line", 300, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string start;
        for (size_t i = 0; i < c.start; ++i)
            start += static_cast<char>('a' + i % 26);
        if (c.room)
        {
            ASSERT_TRUE(stringbuffer_appendf(buffer, "%s", start.c_str()));
            // The append result is 3 * start + 3 bytes and the format result is 2 * start + 3, so
            // this capacity guarantees the write happens in place.
            ASSERT_GE(buffer.storage.capacity, 3 * c.start + 3); // no growth below
        }
        else
            ASSERT_TRUE(stringbuffer_set(buffer, start.c_str()));
        if (c.append)
        {
            ASSERT_TRUE(stringbuffer_appendf(buffer, "<%s|%s>", buffer.str, buffer.str));
            EXPECT_EQ(Text(), start + "<" + start + "|" + start + ">");
        }
        else
        {
            ASSERT_TRUE(stringbuffer_format(buffer, "<%s|%s>", buffer.str, buffer.str));
            EXPECT_EQ(Text(), "<" + start + "|" + start + ">");
        }
        ExpectConsistent();
        // Releasing at the end of each case means the next case builds its storage from nothing.
        stringbuffer_release(buffer);
    }
}
