// Bounded ERE: what a compiled expression keeps is counted as the allocator
// gives it (each vector's capacity, not the size written), so that the
// costliest texts for memory hold to ERE_MAX_MEMORY as allocated: many kinds
// of characters (a mask for each of the alphabet's bytes) before lists,
// chains and small groups under large counts (a mask word for each copy);
// and what a compile holds on the way, in proportion to its text however
// deep its groups nest, in a few hundred allocations at most.
// The allocator's blocks are seen through the sanitizers' hooks, which
// every test build of this suite has (AddressSanitizer, ThreadSanitizer).
#include "orvo/core/core_ere.h"

#include "support/support_ere_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvo;

// The sanitizers' allocator hooks, weak: a build without them has none.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*)) __attribute__((weak));

namespace
{
string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// This thread's live bytes while a step is measured, and their peak. Each
// block allocated meanwhile is kept with its size (in a table of fixed
// room: the hooks must not allocate), so that its free takes back what it
// added, whatever the sanitizer says of a block once freed.
struct block_t
{
    const volatile void* at;
    size_t size;
};
const size_t SLOTS = size_t(1) << 16;
const volatile void* const FREED = reinterpret_cast<const volatile void*>(1);
block_t g_blocks[SLOTS];
bool g_full = false;
thread_local bool t_measuring = false;
thread_local long long t_live = 0;
thread_local long long t_peak = 0;
thread_local long long t_allocations = 0;

size_t slot_of(const volatile void* pointer)
{
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(pointer) >> 4) * 0x9E3779B97F4A7C15ull >> 48) % SLOTS;
}

void on_malloc(const volatile void* pointer, size_t size)
{
    if (!t_measuring || !pointer)
        return;
    size_t slot = slot_of(pointer), probes = 0;
    while (g_blocks[slot].at != nullptr && g_blocks[slot].at != FREED && probes++ < SLOTS)
        slot = (slot + 1) % SLOTS;
    if (probes >= SLOTS)
    {
        g_full = true;
        return;
    }
    g_blocks[slot] = block_t{pointer, size};
    ++t_allocations;
    t_live += static_cast<long long>(size);
    t_peak = std::max(t_peak, t_live);
}

void on_free(const volatile void* pointer)
{
    if (!t_measuring || !pointer)
        return;
    for (size_t slot = slot_of(pointer), probes = 0; g_blocks[slot].at != nullptr && probes < SLOTS;
         slot = (slot + 1) % SLOTS, ++probes)
        if (g_blocks[slot].at == pointer)
        {
            t_live -= static_cast<long long>(g_blocks[slot].size);
            g_blocks[slot].at = FREED;
            return;
        }
}

bool hooked()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
}

struct measured_t
{
    long long held;        // live at the end, against the start
    long long peak;        // the most live at once, against the start
    long long allocations; // blocks allocated
};

template <typename Step>
measured_t Measure(Step step)
{
    std::fill(std::begin(g_blocks), std::end(g_blocks), block_t{nullptr, 0});
    t_live = t_peak = t_allocations = 0;
    t_measuring = true;
    step();
    t_measuring = false;
    EXPECT_FALSE(g_full) << "more blocks than the table holds";
    return measured_t{t_live, t_peak, t_allocations};
}


// `kinds` characters past ASCII, each told apart from the others.
std::string Kinds(u32 kinds)
{
    std::string out;
    for (u32 c = 0x100; c < 0x100 + kinds; ++c)
        out += lumivane_test::ere_test_utf8(c);
    return out;
}


// The texts that keep the most: the alphabet's 255 bytes (and fewer), then
// a list, a chain, a counted class or small groups under the largest counts
// the other bounds let them have; the list of two-character names under 105
// copies kept 445,784 bytes when vectors grown by doubling were counted by
// their size.
std::vector<std::string> Costliest()
{
    std::vector<std::string> out;
    for (u32 kinds : {0, 120, 200, 240, 246})
        for (int count : {16, 40, 64, 105, 128, 160, 200, 255})
            for (const std::string& shape :
                 {std::string("(ab|cd|ef|gh)"), std::string("(ab|cd|ef|gh|ij|kl|mn|op)"), std::string("(Cam01|Cam02|Cam03)"),
                  std::string("(a?b?c?d?e?f?g?h?)"), std::string("(abcdefgh)"), std::string("([^a]{1,3}|b)"),
                  std::string("((ab|cd)_)")})
            {
                const std::string text = Kinds(kinds) + shape + "{" + std::to_string(count) + "}";
                if (text.size() <= ERE_MAX_TEXT_BYTES)
                    out.push_back(text);
            }
    // Lists that fill the longest text under counts, after many kinds.
    for (u32 kinds : {0, 100, 200})
        for (int count : {2, 4, 8})
        {
            std::string list;
            for (int i = 0; list.size() + 8 + 2 * kinds < ERE_MAX_TEXT_BYTES - 16; ++i)
                list += (i ? "|" : "") + std::string("Cam") + std::to_string(100 + i);
            out.push_back(Kinds(kinds) + "((" + list + ")_){1," + std::to_string(count) + "}");
        }
    out.push_back(lumivane_test::ere_test_repeat("(.|..)?", 80));
    out.push_back(Kinds(240) + lumivane_test::ere_test_repeat("(a|bc)?", 50));
    return out;
}

// Each of the costliest texts taken holds what the engine counts and no
// more, as allocated, within ERE_MAX_MEMORY; a match works within what is
// counted for it beside the text; some come within a quarter of the bound,
// and what would pass it is refused as too large.
TEST(EreMemory, TheCostliestTextsKeepWhatIsCountedAsAllocated)
{
    if (!hooked())
        GTEST_SKIP() << "no sanitizer's allocator hooks in this build to count the allocator's bytes";
    size_t taken = 0, near = 0, refused = 0;
    u64 most = 0;
    std::string costliest;
    for (const std::string& text : Costliest())
    {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes: " + text.substr(text.size() > 60 ? text.size() - 60 : 0));
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        bool compiled = false;
        const measured_t compile = Measure([&] { compiled = ere_compile(ere, View(text), &refusal); });
        if (!compiled)
        {
            EXPECT_EQ(compile.held, 0) << "a refusal keeps nothing";
            EXPECT_FALSE(refusal.syntax);
            // The many kinds before the larger shapes pass the alphabet.
            if (std::string(refusal.why) == "more than 255 kinds of characters")
                continue;
            EXPECT_STREQ(refusal.why, "too large to match at a bounded cost");
            ++refused;
            continue;
        }
        ++taken;
        const u64 counted = ere_memory(ere);
        EXPECT_LE(counted, static_cast<u64>(ERE_MAX_MEMORY));
        EXPECT_GT(compile.held, 0);
        EXPECT_LE(static_cast<u64>(compile.held), counted) << "kept, as allocated, within what is counted";
        // A name of the expression's own characters, as long as a camera's.
        const std::string name = lumivane_test::ere_test_repeat("ab", 2048);
        const measured_t match = Measure([&] { ere_match(ere, View(name)); });
        EXPECT_EQ(match.held, 0) << "a match keeps nothing";
        EXPECT_LE(static_cast<u64>(compile.held + match.peak), counted + name.size())
            << "what a match works in is counted, beside the text's bytes";
        near += counted > static_cast<u64>(ERE_MAX_MEMORY) * 3 / 4 ? 1 : 0;
        if (counted > most)
            most = counted, costliest = text;
        ere_release(ere);
    }
    std::printf("costliest kept %llu bytes of %lld: %s\n", static_cast<unsigned long long>(most),
                static_cast<long long>(ERE_MAX_MEMORY), costliest.substr(costliest.size() > 40 ? costliest.size() - 40 : 0).c_str());
    EXPECT_GE(taken, 100u);
    EXPECT_GE(near, 3u) << "texts within a quarter of the bound";
    EXPECT_GE(refused, 3u) << "and texts past it";
}

// The texts that keep the most, groups nested as deep as the longest text
// allows around every kind of piece, and a list nested as studios build it:
// each compile, taken or refused, holds what it keeps and at most
// ERE_HELD_PER_TEXT_BYTE for each byte of its text and ERE_MAX_MEMORY
// besides, in at most ERE_MOST_ALLOCATIONS allocations.
TEST(EreMemory, ACompileHoldsInProportionToItsTextHoweverDeepItsGroupsNest)
{
    if (!hooked())
        GTEST_SKIP() << "no sanitizer's allocator hooks in this build to count the allocator's bytes";
    std::vector<std::string> texts = lumivane_test::ere_test_deep_texts();
    const size_t deep = texts.size();
    for (const std::string& costly : Costliest())
        texts.push_back(costly);
    std::string list;
    for (int i = 1; list.size() + 12 <= ERE_MAX_TEXT_BYTES; ++i)
        list = "(" + list + (i > 1 ? "|" : "") + "Cam" + std::to_string(100 + i) + ")";
    texts.push_back(list);
    size_t taken = 0, refused = 0;
    long long most = 0;
    std::string heaviest;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const std::string& text = texts[i];
        SCOPED_TRACE(std::to_string(text.size()) + " bytes: " + text.substr(0, 60));
        ASSERT_LE(text.size(), ERE_MAX_TEXT_BYTES);
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        bool compiled = false;
        const measured_t compile = Measure([&] { compiled = ere_compile(ere, View(text), &refusal); });
        const long long kept = static_cast<long long>(ere_memory(ere));
        EXPECT_LE(compile.peak,
                  kept + lumivane_test::ERE_HELD_PER_TEXT_BYTE * static_cast<long long>(text.size()) + ERE_MAX_MEMORY);
        EXPECT_LE(compile.allocations, lumivane_test::ERE_MOST_ALLOCATIONS);
        if (i < deep)
        {
            // Every deep text is an expression: refused only as too large.
            EXPECT_FALSE(!compiled && refusal.syntax) << refusal.why;
            (compiled ? taken : refused)++;
        }
        if (compile.peak - kept > most)
            most = compile.peak - kept, heaviest = text;
        ere_release(ere);
    }
    std::printf("most held beyond what is kept %lld bytes: %.60s\n", most, heaviest.c_str());
    EXPECT_GE(taken, 20u) << "deep texts taken";
    EXPECT_GE(refused, 2u) << "and some written out past the bounds";
}
} // namespace
