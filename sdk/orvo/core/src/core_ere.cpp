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
#include <bitset>
#include <cstring>
#include <unordered_map>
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

// A set of the expression's sets, a bit each, as the key of a group.
struct signature_hash_t
{
    size_t operator()(const std::vector<u64>& signature) const
    {
        u64 hash = 0x9E3779B97F4A7C15ull;
        for (u64 word : signature)
            hash = (hash ^ word) * 0x100000001B3ull + (hash >> 29);
        return static_cast<size_t>(hash);
    }
};

// Code points that the same sets hold (and the same sets lack) form one
// group; members gets each set's bytes of the alphabet, 4 words a set. The
// ranges' ends are sorted and swept once, each set's bit turned on where a
// range of it starts and off where it ends, so that each run's sets are
// known from the run before it: the cost is the runs times the words of one
// signature, near the text's length, however many runs a set covers (a
// text of 200 sets "[^a]" "[^b]" ... would otherwise visit every run for
// every set).
bool alphabet_build(const std::vector<ere_ranges_t>& sets, alphabet_t& alphabet, std::vector<u64>& members,
                    ere_refusal_t& refusal)
{
    std::vector<std::pair<u32, u32>> edges; // a code point, and the set whose bit changes there
    for (u32 s = 0; s < sets.size(); ++s)
        for (const auto& range : sets[s])
        {
            edges.emplace_back(range.first, s);
            edges.emplace_back(range.second + 1, s);
        }
    std::sort(edges.begin(), edges.end());
    const size_t width = (sets.size() + 63) / 64;
    std::vector<u64> current(width, 0);
    std::unordered_map<std::vector<u64>, u8, signature_hash_t> groups;
    std::vector<std::vector<u64>> signatures(1); // each group's, from byte 1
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
        auto found = groups.find(current);
        if (found == groups.end())
        {
            if (groups.size() >= ERE_MAX_GROUPS)
                return ere_refuse(refusal, false, "more than 255 kinds of characters");
            found = groups.emplace(current, static_cast<u8>(groups.size() + 1)).first;
            signatures.push_back(current);
        }
        alphabet.starts.push_back(start);
        alphabet.group_of_run.push_back(found->second);
        start = next < edges.size() ? edges[next].first : ERE_LAST_CODEPOINT + 1;
    }
    alphabet.starts.push_back(ERE_LAST_CODEPOINT + 1);
    alphabet.bytes = static_cast<u32>(groups.size() + 1);
    for (u32 c = 0; c < 128; ++c)
        alphabet.ascii[c] = c == 0 ? 0 : alphabet.group_of_run[run_of(alphabet, c)];
    // Each group's byte in the sets it holds.
    members.assign(sets.size() * 4, 0);
    for (u32 byte = 1; byte < signatures.size(); ++byte)
        for (size_t k = 0; k < width; ++k)
            for (u64 bits = signatures[byte][k]; bits != 0; bits &= bits - 1)
            {
                const u64 s = k * 64 + static_cast<u64>(__builtin_ctzll(bits));
                members[s * 4 + byte / 64] |= u64(1) << (byte % 64);
            }
    return true;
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
    if (!alphabet_build(reading.sets, program->alphabet, members, refusal) ||
        !ere_machine_build(tree, members, program->alphabet.bytes, program->machine, refusal))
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
