// Bounded ERE: the text read as POSIX extended syntax (core_ere_read.cpp)
// and parsed (core_ere_tree.cpp), its sets of characters written as bytes
// of an alphabet of its own, then compiled into a program of word
// operations (core_ere_program.cpp) that a match runs once a character.
//
// The alphabet: every code point the expression tells apart from another
// (by a literal, a class, a range, '.') falls in one of at most 255 groups
// of code points that no piece of the expression tells apart, each written
// as one byte. A set of characters is then a set of bytes, tested with one
// bit; a name is turned into the same bytes, one for each character,
// before it is matched.
#include "orvo/core/core_ere.h"

#include "orvo/core/src/core_ere_internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace orvo
{
namespace
{
// Bytes 1 to 255: the mapped text never holds a zero byte.
const u32 ERE_MAX_GROUPS = 255;

bool is_valid_utf8(const char* text, u64 length)
{
    for (u64 i = 0; i < length;)
    {
        u64 skip = 1;
        const u64 step = utf8_sequence(reinterpret_cast<const u8*>(text + i), length - i, skip);
        if (step == 0)
            return false;
        i += step;
    }
    return true;
}

// The groups of code points: starts[i] to starts[i + 1] - 1 is one run of
// code points, all of group group_of_run[i]; the last start is one past
// ERE_LAST_CODEPOINT.
struct alphabet_t
{
    std::vector<u32> starts;
    std::vector<u8> group_of_run;
    u8 ascii[128];
    u32 bytes; // the groups' bytes run from 1 to bytes - 1
};

u64 run_of(const alphabet_t& alphabet, u32 codepoint)
{
    return static_cast<u64>(std::upper_bound(alphabet.starts.begin(), alphabet.starts.end(), codepoint) -
                            alphabet.starts.begin()) -
           1;
}

u64 signature_hash(const u64* signature, size_t width)
{
    u64 hash = 0x9E3779B97F4A7C15ull;
    for (size_t k = 0; k < width; ++k)
        hash = (hash ^ signature[k]) * 0x100000001B3ull + (hash >> 29);
    return hash;
}

// Code points that the same sets hold (and the same sets lack) form one
// group; members gets each set's bytes of the alphabet, 4 words a set. The
// ranges' ends are sorted and swept once, each set's bit turned on where a
// range of it starts and off where it ends, so that each run's sets are
// known from the run before it: the cost is the runs times the words of one
// signature, near the text's length, however many runs a set covers (a
// text of 200 sets "[^a]" "[^b]" ... would otherwise visit every run for
// every set). Each group's signature (a bit for each set) is kept once, in
// one vector, found again through a table of their hashes.
bool alphabet_build(const ere_sets_t& sets, alphabet_t& alphabet, std::vector<u64>& members, ere_refusal_t& refusal)
{
    const u32 count = ere_set_count(sets);
    std::vector<std::pair<u32, u32>> edges; // a code point, and the set whose bit changes there
    edges.reserve(2 * sets.ranges.size());
    for (u32 s = 0; s < count; ++s)
        for (const ere_range_t* range = ere_set_begin(sets, s); range != ere_set_end(sets, s); ++range)
        {
            edges.emplace_back(range->first, s);
            edges.emplace_back(range->second + 1, s);
        }
    std::sort(edges.begin(), edges.end());
    const size_t width = (count + 63) / 64;
    std::vector<u64> current(width, 0);
    // Group g's signature at g * width, from group 1; the table holds
    // group numbers, 0 for none, at most half full.
    std::vector<u64> signatures(width, 0);
    std::vector<u8> table(2 * (ERE_MAX_GROUPS + 1), 0);
    u32 groups = 0;
    alphabet.starts.clear();
    alphabet.group_of_run.clear();
    size_t next = 0;
    for (u32 start = 1; start <= ERE_LAST_CODEPOINT;)
    {
        // The sets of the run from start (the ranges of one set neither
        // touch nor overlap, so that a bit changes at most once here).
        while (next < edges.size() && edges[next].first <= start)
        {
            current[edges[next].second / 64] ^= u64(1) << (edges[next].second % 64);
            ++next;
        }
        size_t slot = signature_hash(current.data(), width) % table.size();
        for (; table[slot] != 0; slot = (slot + 1) % table.size())
            if (std::equal(current.begin(), current.end(), signatures.begin() + table[slot] * width))
                break;
        if (table[slot] == 0)
        {
            if (groups >= ERE_MAX_GROUPS)
                return ere_refuse(refusal, false, "more than 255 kinds of characters");
            table[slot] = static_cast<u8>(++groups);
            signatures.insert(signatures.end(), current.begin(), current.end());
        }
        alphabet.starts.push_back(start);
        alphabet.group_of_run.push_back(table[slot]);
        start = next < edges.size() ? edges[next].first : ERE_LAST_CODEPOINT + 1;
    }
    alphabet.starts.push_back(ERE_LAST_CODEPOINT + 1);
    alphabet.bytes = groups + 1;
    for (u32 c = 0; c < 128; ++c)
        alphabet.ascii[c] = c == 0 ? 0 : alphabet.group_of_run[run_of(alphabet, c)];
    // Each group's byte in the sets it holds.
    members.assign(static_cast<size_t>(count) * 4, 0);
    for (u32 byte = 1; byte <= groups; ++byte)
        for (size_t k = 0; k < width; ++k)
            for (u64 bits = signatures[byte * width + k]; bits != 0; bits &= bits - 1)
            {
                const u64 s = k * 64 + static_cast<u64>(__builtin_ctzll(bits));
                members[s * 4 + byte / 64] |= u64(1) << (byte % 64);
            }
    return true;
}

// The bytes of each union of sets after the reader's: those of the sets it
// joins. No group of the alphabet is split by a set of the reader's, so that
// a union holds a group's byte where one of its sets does.
void unions_build(const ere_tree_t& tree, std::vector<u64>& members)
{
    const size_t unions = tree.union_starts.size();
    size_t row = members.size() / 4;
    members.resize(members.size() + unions * 4, 0);
    for (size_t u = 0; u < unions; ++u, ++row)
    {
        const size_t end = u + 1 < unions ? tree.union_starts[u + 1] : tree.joined.size();
        for (size_t j = tree.union_starts[u]; j < end; ++j)
            for (size_t w = 0; w < 4; ++w)
                members[row * 4 + w] |= members[static_cast<size_t>(tree.joined[j]) * 4 + w];
    }
}
} // namespace

struct ere_program_t
{
    alphabet_t alphabet;
    ere_machine_t machine;
};

namespace
{
// What a compiled expression holds, as allocated, and the vector a match
// works in beside the text's bytes.
u64 program_memory(const ere_program_t& program)
{
    return sizeof(ere_program_t) + program.alphabet.starts.capacity() * sizeof(u32) +
           program.alphabet.group_of_run.capacity() * sizeof(u8) + ere_machine_memory(program.machine);
}

// The text read, its alphabet made and its program compiled within the
// bounds: a new program, or null with the reason.
ere_program_t* ere_build(const string_t& text, ere_refusal_t& refusal)
{
    const char* data = text.str ? text.str : "";
    const u64 length = text.str ? text.length : 0;
    if (length == 0)
        return ere_refuse(refusal, true, "an empty expression"), nullptr;
    if (length > ERE_MAX_TEXT_BYTES)
        return ere_refuse(refusal, false, "longer than 1024 bytes"), nullptr;
    if (std::memchr(data, 0, length))
        return ere_refuse(refusal, false, "a zero byte"), nullptr;
    if (!is_valid_utf8(data, length))
        return ere_refuse(refusal, false, "not valid UTF-8"), nullptr;
    ere_reading_t reading;
    if (!ere_read(data, length, reading, refusal))
        return nullptr;
    ere_tree_t tree;
    if (!ere_parse(reading, tree, refusal))
        return nullptr;
    ere_program_t* program = new (std::nothrow) ere_program_t();
    if (!program)
        return ere_refuse(refusal, false, "out of memory"), nullptr;
    std::vector<u64> members;
    if (!alphabet_build(reading.sets, program->alphabet, members, refusal))
    {
        delete program;
        return nullptr;
    }
    unions_build(tree, members);
    if (!ere_machine_build(tree, members, program->alphabet.bytes, program->machine, refusal))
    {
        delete program;
        return nullptr;
    }
    program->alphabet.starts.shrink_to_fit();
    program->alphabet.group_of_run.shrink_to_fit();
    if (program_memory(*program) > static_cast<u64>(ERE_MAX_MEMORY))
    {
        delete program;
        return ere_refuse(refusal, false, ERE_TOO_LARGE), nullptr;
    }
    return program;
}
} // namespace

void ere_initialise(ere_t& ere)
{
    ere.program = nullptr;
}

void ere_release(ere_t& ere)
{
    delete ere.program;
    ere.program = nullptr;
}

bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    ere_program_t* program = ere_build(text, refusal ? *refusal : ignored);
    if (!program)
        return false;
    delete ere.program;
    ere.program = program;
    return true;
}

bool ere_check(const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    ere_program_t* program = ere_build(text, refusal ? *refusal : ignored);
    delete program;
    return program != nullptr;
}

bool ere_is_compiled(const ere_t& ere)
{
    return ere.program != nullptr;
}

bool ere_match(const ere_t& ere, const string_t& text)
{
    if (!ere.program)
        return false;
    const alphabet_t& alphabet = ere.program->alphabet;
    const char* data = text.str ? text.str : "";
    const u64 length = text.str ? text.length : 0;
    // The name in the alphabet's bytes, one for each character.
    std::vector<u8> mapped;
    mapped.reserve(length);
    for (u64 i = 0; i < length;)
    {
        const u8 c = static_cast<u8>(data[i]);
        if (c < 0x80)
        {
            if (c == 0)
                return false;
            mapped.push_back(alphabet.ascii[c]);
            ++i;
            continue;
        }
        u32 codepoint = 0;
        const u64 step = ere_decode(data + i, length - i, codepoint);
        if (step == 0)
            return false;
        mapped.push_back(alphabet.group_of_run[run_of(alphabet, codepoint)]);
        i += step;
    }
    return ere_machine_match(ere.program->machine, mapped.data(), mapped.size());
}

u64 ere_program_size(const ere_t& ere)
{
    return ere.program ? ere.program->machine.work : 0;
}

u64 ere_memory(const ere_t& ere)
{
    return ere.program ? program_memory(*ere.program) : 0;
}
} // namespace orvo
