// Validation expressions as users, other computers (SetOptionsMsg over the
// grid, the JSON API) and the options file give them, through the bounded
// ERE engine (orvo/core/core_ere.h). The input is split at zero bytes into
// the expression and up to eight texts. Whatever the input:
//  - ere_check says what ere_compile says, with the same reason; the texts
//    the engine refuses before reading (empty, past 1,024 bytes, a zero
//    byte, not UTF-8) are refused; what the reader takes and the reference
//    parses is refused only as outside the engine's bounds, never as no
//    expression, and what the reader or the reference cannot parse is
//    refused as no expression, whatever else it holds;
//  - a refused text leaves the expression held as it was (its program and
//    its answers), a taken one replaces it;
//  - a taken expression's program is within ERE_MAX_PROGRAM, the memory it
//    holds and a match works in, as allocated, within what ere_memory
//    counts and that within ERE_MAX_MEMORY, and its compile and matches
//    within a bound of processor time;
//  - a compile, taken or refused, holds on the way what it keeps and at
//    most a bound in proportion to its text besides, in at most a few
//    hundred allocations (support_ere_reference.h);
//  - each text, and each of the first two grown to a photo's name of 255
//    bytes and a camera's of 4,096, matches as after a recompile, and as
//    the plain reference (tests/support/support_ere_reference.h) judges it
//    over the reader's tokens: every text of up to 64 characters, longer
//    ones when the reference finishes within its budget. A text that is not
//    UTF-8, or holds a zero byte, matches nothing.
#include "orvo/core/core_ere.h"

#include "fuzz_support.h"
#include "support/support_ere_reference.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace orvo;
using fuzz_support::check;

namespace
{
// Processor time for one compile or one match: far above the engine's own
// (a millisecond at most in a Release build, tens under the sanitizers and
// the fuzzer's counters), far below CI's -timeout=10.
const double BOUND_SECONDS = 0.5;
// The texts the reference judges: a photo's name and more, as the bounded
// program is the same for texts of every length. Its steps: enough for
// most expressions; past them it gives up and the text is not compared.
const size_t REFERENCE_CHARACTERS = 300;
const u64 REFERENCE_BUDGET = 100000;

// --- the memory of a compile and of a match ------------------------------------------------
// The allocator's hooks count this thread's live bytes while a step is
// measured, and their peak.
thread_local bool t_measuring = false;
thread_local long long t_live = 0;
thread_local long long t_peak = 0;
thread_local long long t_allocations = 0;

void on_malloc(const volatile void*, size_t size)
{
    if (!t_measuring)
        return;
    ++t_allocations;
    t_live += static_cast<long long>(size);
    t_peak = std::max(t_peak, t_live);
}

void on_free(const volatile void* pointer)
{
    if (t_measuring && pointer)
        t_live -= static_cast<long long>(__sanitizer_get_allocated_size(pointer));
}

double thread_seconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct cost_t
{
    long long held;        // live bytes at the end, against the start
    long long peak;        // the most live at once, against the start
    long long allocations; // blocks allocated
};

// Runs the step, its memory measured. Past the time bound it is timed
// twice again (`again` does the same work): the least of the three is its
// cost, as the allocator's own work (ASan's quarantine given back to the
// system) or a busy machine may hold up one run. Past the bound still, it
// says which step and which expression and aborts, so that libFuzzer keeps
// the input.
template <typename Step, typename Again>
cost_t measured(const char* step, const std::string& expression, Step run, Again again)
{
    t_live = t_peak = t_allocations = 0;
    t_measuring = true;
    double start = thread_seconds();
    run();
    double seconds = thread_seconds() - start;
    t_measuring = false;
    const cost_t cost = {t_live, t_peak, t_allocations};
    for (int time = 0; time < 2 && seconds > BOUND_SECONDS; ++time)
    {
        start = thread_seconds();
        again();
        seconds = std::min(seconds, thread_seconds() - start);
    }
    if (seconds > BOUND_SECONDS)
    {
        std::fprintf(stderr, "fuzz_core_ere: the %s took %.2f s (bound %.1f s) for the expression of %zu bytes: %s\n",
                     step, seconds, BOUND_SECONDS, expression.size(), expression.c_str());
        std::abort();
    }
    return cost;
}

string_t view(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// The text's code points; false when it is not UTF-8 or holds a zero byte.
bool decode(const std::string& text, std::vector<u32>& characters)
{
    characters.clear();
    for (u64 at = 0; at < text.size();)
    {
        u64 skip = 1;
        const u8* bytes = reinterpret_cast<const u8*>(text.data());
        const u64 length = utf8_sequence(bytes + at, text.size() - at, skip);
        if (length == 0)
            return false;
        u32 codepoint = 0;
        utf8_decode_bounded(text.c_str(), text.size(), at, codepoint);
        if (codepoint == 0)
            return false;
        characters.push_back(codepoint);
        at += length;
    }
    return true;
}

// The text repeated up to `bytes`, cut before a character it would split.
std::string grown(const std::string& text, size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += text;
    size_t end = std::min(out.size(), bytes);
    while (end > 0 && end < out.size() && (static_cast<u8>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    return out;
}

bool same_refusal(const ere_refusal_t& a, const ere_refusal_t& b)
{
    return a.syntax == b.syntax && std::strcmp(a.why, b.why) == 0;
}

// What the engine refuses before it reads the text.
bool readable(const std::string& expression)
{
    std::vector<u32> characters;
    return !expression.empty() && expression.size() <= ERE_MAX_TEXT_BYTES && decode(expression, characters);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool hooked = [] {
        check(__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0);
        return true;
    }();
    (void)hooked;

    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] != 0)
            parts.back() += static_cast<char>(data[i]);
        else if (parts.size() < 9)
            parts.emplace_back();
        else
            break;
    }
    const std::string& expression = parts[0];
    const std::vector<std::string> texts(parts.begin() + 1, parts.end());

    // The compile, measured, into a record that held nothing.
    ere_t fresh;
    ere_initialise(fresh);
    ere_refusal_t refusal = {false, "unset"};
    bool taken = false;
    const cost_t compile =
        measured("compile", expression, [&] { taken = ere_compile(fresh, view(expression), &refusal); },
                 [&] { ere_check(view(expression), nullptr); });
    check(taken == ere_is_compiled(fresh));
    check(compile.peak <= static_cast<long long>(ere_memory(fresh)) +
                              lumivane_test::ERE_HELD_PER_TEXT_BYTE * static_cast<long long>(expression.size()) +
                              ERE_MAX_MEMORY);
    check(compile.allocations <= lumivane_test::ERE_MOST_ALLOCATIONS);
    ere_refusal_t checked = {!refusal.syntax, "unset"};
    check(ere_check(view(expression), &checked) == taken);
    if (!taken)
    {
        check(same_refusal(checked, refusal));
        check(compile.held == 0);
        check(ere_program_size(fresh) == 0);
    }
    else
    {
        // What a compiled expression keeps: its program, its alphabet and
        // the vectors a match works in, as allocated, within what the engine
        // counts and within ERE_MAX_MEMORY.
        check(compile.held > 0 && static_cast<u64>(compile.held) <= ere_memory(fresh));
        check(ere_memory(fresh) <= static_cast<u64>(ERE_MAX_MEMORY));
        check(ere_program_size(fresh) <= static_cast<u64>(ERE_MAX_PROGRAM));
    }

    // The refusals before reading.
    if (!readable(expression))
        check(!taken && refusal.syntax == expression.empty());
    // A zero byte is refused wherever it stands.
    std::string with_zero = expression;
    with_zero.insert(with_zero.size() / 2, 1, '\0');
    check(!ere_check(view(with_zero), nullptr));

    // The reference's expression, from the reader's tokens: what it cannot
    // parse is no expression, and what it parses is refused only as beyond
    // the bounds.
    lumivane_test::EreExpression reference;
    bool parsed = false;
    if (readable(expression))
    {
        ere_reading_t reading;
        ere_refusal_t read_refusal = {false, "unset"};
        if (ere_read(expression.c_str(), expression.size(), reading, read_refusal))
        {
            parsed = lumivane_test::ere_reference_parse(reading, reference);
            if (!taken)
                check(refusal.syntax == !parsed);
            else
                check(parsed && !reading.outside);
            // What the reader found outside the bounds is the reason.
            if (parsed && reading.outside)
                check(std::strcmp(refusal.why, reading.outside) == 0);
        }
        else
            check(!taken && read_refusal.syntax && same_refusal(read_refusal, refusal));
    }

    // The expression held before: the first text's, when it is taken, or
    // another. A refused text leaves it as it was; a taken one replaces it.
    ere_t held;
    ere_initialise(held);
    if (texts.empty() || !ere_compile(held, view(texts[0]), nullptr))
        check(ere_compile(held, view(std::string("IMG_[0-9]{4}\\.(JPG|CR2)")), nullptr));
    const u64 held_size = ere_program_size(held);
    std::vector<bool> held_answers;
    for (const std::string& text : texts)
        held_answers.push_back(ere_match(held, view(text)));
    ere_refusal_t replaced = {false, "unset"};
    check(ere_compile(held, view(expression), &replaced) == taken);
    check(ere_is_compiled(held));
    if (!taken)
    {
        check(same_refusal(replaced, refusal));
        check(ere_program_size(held) == held_size);
        for (size_t i = 0; i < texts.size(); ++i)
            check(ere_match(held, view(texts[i])) == held_answers[i]);
    }
    else
        check(ere_program_size(held) == ere_program_size(fresh));

    // The answers: the same after a recompile, nothing for what is not
    // UTF-8, and the reference's.
    std::vector<std::string> judged = texts;
    for (size_t i = 0; i < texts.size() && i < 2; ++i)
        if (!texts[i].empty())
        {
            judged.push_back(grown(texts[i], ERE_MAX_NAME_BYTES));
            judged.push_back(grown(texts[i], 4096));
        }
    std::vector<u32> characters;
    for (const std::string& text : judged)
    {
        bool answer = false;
        auto match_text = [&] { answer = ere_match(fresh, view(text)); };
        const cost_t match = measured("match", expression, match_text, match_text);
        if (!taken)
        {
            check(!answer);
            continue;
        }
        check(answer == ere_match(held, view(text)));
        // The vectors it works in, beside the text in the expression's
        // own alphabet, a byte a character.
        check(match.held == 0 && static_cast<u64>(compile.held + match.peak) <= ere_memory(fresh) + text.size());
        if (!decode(text, characters))
        {
            check(!answer);
            continue;
        }
        if (characters.size() > REFERENCE_CHARACTERS)
            continue;
        bool known = false;
        const bool expected = lumivane_test::ere_reference_matches(reference, characters, REFERENCE_BUDGET, known);
        if (known && expected != answer)
        {
            std::fprintf(stderr, "fuzz_core_ere: %s matches a text of %zu characters %s, the reference says %s\n",
                         expression.c_str(), characters.size(), answer ? "true" : "false",
                         expected ? "true" : "false");
            std::abort();
        }
    }
    if (!texts.empty())
    {
        std::string zero = texts[0];
        zero.insert(zero.size() / 2, 1, '\0');
        check(!ere_match(fresh, view(zero)));
    }

    ere_release(held);
    ere_release(fresh);
    check(!ere_match(fresh, view(expression)) && ere_program_size(fresh) == 0);
    return 0;
}
