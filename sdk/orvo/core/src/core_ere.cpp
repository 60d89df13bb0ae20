// Bounded ERE: the text read as POSIX extended syntax (core_ere_read.cpp),
// its sets of characters written as bytes of an alphabet of its own, then
// compiled by RE2 in Latin-1 within a program bound and matched whole.
//
// The alphabet: every code point the expression tells apart from another
// (by a literal, a class, a range, '.') falls in one of at most 255 groups
// of code points that no piece of the expression tells apart, each written
// as one byte. A set of characters is then one byte range (or a few), one
// instruction, where UTF-8 takes up to a dozen for "[^x]"; a name is turned
// into the same bytes, one for each character, before it is matched.
#include "orvo/core/core_ere.h"

#include "orvo/core/src/core_ere_internal.h"

#include <re2/re2.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace orvo
{
namespace
{
// Bytes 1 to 255: the mapped text never holds a zero byte.
const u32 ERE_MAX_GROUPS = 255;

bool refuse(ere_refusal_t& refusal, bool syntax, const char* why)
{
    refusal.syntax = syntax;
    refusal.why = why;
    return false;
}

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
};

u64 run_of(const alphabet_t& alphabet, u32 codepoint)
{
    return static_cast<u64>(std::upper_bound(alphabet.starts.begin(), alphabet.starts.end(), codepoint) -
                            alphabet.starts.begin()) -
           1;
}

// Code points that the same sets hold (and the same sets lack) form one group.
bool alphabet_build(const std::vector<ere_ranges_t>& sets, alphabet_t& alphabet, ere_refusal_t& refusal)
{
    std::vector<u32>& starts = alphabet.starts;
    starts = {1, ERE_LAST_CODEPOINT + 1};
    for (const ere_ranges_t& set : sets)
        for (const auto& range : set)
        {
            starts.push_back(range.first);
            starts.push_back(range.second + 1);
        }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const u64 runs = starts.size() - 1;
    // Each run's sets, in the order of the sets.
    std::vector<std::vector<u32>> members(runs);
    for (u32 s = 0; s < sets.size(); ++s)
        for (const auto& range : sets[s])
            for (u64 run = run_of(alphabet, range.first); run < runs && starts[run] <= range.second; ++run)
                members[run].push_back(s);
    std::map<std::vector<u32>, u8> groups;
    alphabet.group_of_run.resize(runs);
    for (u64 run = 0; run < runs; ++run)
    {
        auto found = groups.find(members[run]);
        if (found == groups.end())
        {
            if (groups.size() >= ERE_MAX_GROUPS)
                return refuse(refusal, false, "more than 255 kinds of characters");
            found = groups.emplace(members[run], static_cast<u8>(groups.size() + 1)).first;
        }
        alphabet.group_of_run[run] = found->second;
    }
    for (u32 c = 0; c < 128; ++c)
        alphabet.ascii[c] = c == 0 ? 0 : alphabet.group_of_run[run_of(alphabet, c)];
    return true;
}

// The set as an RE2 bracket expression of its groups' bytes.
void write_set(const alphabet_t& alphabet, const ere_ranges_t& set, std::string& out)
{
    std::bitset<256> bytes;
    for (const auto& range : set)
        for (u64 run = run_of(alphabet, range.first);
             run < alphabet.group_of_run.size() && alphabet.starts[run] <= range.second; ++run)
            bytes.set(alphabet.group_of_run[run]);
    out += '[';
    for (u32 b = 1; b < 256; ++b)
    {
        if (!bytes.test(b))
            continue;
        u32 last = b;
        while (last + 1 < 256 && bytes.test(last + 1))
            ++last;
        char piece[32];
        if (last == b)
            std::snprintf(piece, sizeof(piece), "\\x{%02X}", b);
        else
            std::snprintf(piece, sizeof(piece), "\\x{%02X}-\\x{%02X}", b, last);
        out += piece;
        b = last;
    }
    out += ']';
}

RE2::Options engine_options()
{
    RE2::Options options;
    // One byte for each character, in the alphabet's bytes.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    // ERE has no captures to report, and a capture costs two instructions
    // for every copy of its group ("(_[a-z]{1,8}){0,7}" has seven), which a
    // program bounded in size cannot spare.
    options.set_never_capture(true);
    // ERE without REG_NEWLINE: '^' and '$' hold at the ends of the text only.
    options.set_one_line(true);
    options.set_case_sensitive(true);
    options.set_max_mem(ERE_MAX_MEMORY);
    // A refusal is the caller's to report, not RE2's on standard error.
    options.set_log_errors(false);
    return options;
}

bool engine_refusal(const re2::RE2& engine, ere_refusal_t& refusal)
{
    switch (engine.error_code())
    {
    case RE2::NoError:
        return true;
    case RE2::ErrorPatternTooLarge:
        return refuse(refusal, false, ERE_TOO_LARGE);
    case RE2::ErrorRepeatSize:
        return refuse(refusal, false, "repetitions whose counts multiply past 1000");
    case RE2::ErrorMissingParen:
        return refuse(refusal, true, "a '(' without its ')'");
    case RE2::ErrorRepeatArgument:
        return refuse(refusal, true, "a repetition of nothing");
    case RE2::ErrorRepeatOp:
        return refuse(refusal, true, "a repetition that cannot be read");
    default:
        return refuse(refusal, true, "not a regular expression");
    }
}
} // namespace

struct ere_program_t
{
    alphabet_t alphabet;
    // For names (texts of at most ERE_MAX_NAME_BYTES characters), within
    // ERE_MAX_PROGRAM; and for longer texts when their counts differ
    // (ere_piece_t::exact), else null.
    re2::RE2* names;
    re2::RE2* texts;
};

namespace
{
void program_free(ere_program_t* program)
{
    if (!program)
        return;
    delete program->names;
    delete program->texts;
    delete program;
}

bool exact_differs(const ere_reading_t& reading)
{
    for (const ere_piece_t& piece : reading.pieces)
        if (piece.syntax != piece.exact)
            return true;
    return false;
}

// The pieces as one RE2 pattern, compiled: null with the reason when RE2
// refuses it.
re2::RE2* compile(const ere_reading_t& reading, const std::vector<std::string>& written, bool exact,
                  ere_refusal_t& refusal)
{
    // No anchors are added: every match is anchored at both ends of the text.
    std::string pattern;
    for (const ere_piece_t& piece : reading.pieces)
        pattern += piece.is_set ? written[piece.set] : exact ? piece.exact : piece.syntax;
    re2::RE2* engine = new (std::nothrow) re2::RE2(pattern, engine_options());
    if (!engine)
        return refuse(refusal, false, "out of memory"), nullptr;
    if (engine->ok())
        return engine;
    engine_refusal(*engine, refusal);
    delete engine;
    return nullptr;
}

// The text read, its alphabet made and its program compiled within the
// bounds: a new program, or null with the reason.
ere_program_t* ere_build(const string_t& text, ere_refusal_t& refusal)
{
    const char* data = text.str ? text.str : "";
    const u64 length = text.str ? text.length : 0;
    if (length == 0)
        return refuse(refusal, true, "an empty expression"), nullptr;
    if (length > ERE_MAX_TEXT_BYTES)
        return refuse(refusal, false, "longer than 1024 bytes"), nullptr;
    if (std::memchr(data, 0, length))
        return refuse(refusal, false, "a zero byte"), nullptr;
    if (!is_valid_utf8(data, length))
        return refuse(refusal, false, "not valid UTF-8"), nullptr;
    ere_reading_t reading;
    if (!ere_read(data, length, reading, refusal))
        return nullptr;
    ere_program_t* program = new (std::nothrow) ere_program_t();
    if (!program)
        return refuse(refusal, false, "out of memory"), nullptr;
    if (!alphabet_build(reading.sets, program->alphabet, refusal))
    {
        delete program;
        return nullptr;
    }
    std::vector<std::string> written(reading.sets.size());
    for (u64 i = 0; i < reading.sets.size(); ++i)
        write_set(program->alphabet, reading.sets[i], written[i]);
    program->names = compile(reading, written, false, refusal);
    bool ok = program->names != nullptr;
    if (ok && program->names->ProgramSize() > ERE_MAX_PROGRAM)
        ok = refuse(refusal, false, ERE_TOO_LARGE);
    if (ok && exact_differs(reading))
    {
        program->texts = compile(reading, written, true, refusal);
        ok = program->texts != nullptr;
    }
    if (ok)
        return program;
    program_free(program);
    return nullptr;
}
} // namespace

void ere_initialise(ere_t& ere)
{
    ere.program = nullptr;
}

void ere_release(ere_t& ere)
{
    program_free(ere.program);
    ere.program = nullptr;
}

bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    ere_program_t* program = ere_build(text, refusal ? *refusal : ignored);
    if (!program)
        return false;
    program_free(ere.program);
    ere.program = program;
    return true;
}

bool ere_check(const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    ere_program_t* program = ere_build(text, refusal ? *refusal : ignored);
    program_free(program);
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
    std::string mapped;
    mapped.reserve(length);
    for (u64 i = 0; i < length;)
    {
        const u8 c = static_cast<u8>(data[i]);
        if (c < 0x80)
        {
            if (c == 0)
                return false;
            mapped += static_cast<char>(alphabet.ascii[c]);
            ++i;
            continue;
        }
        u32 codepoint = 0;
        const u64 step = ere_decode(data + i, length - i, codepoint);
        if (step == 0)
            return false;
        mapped += static_cast<char>(alphabet.group_of_run[run_of(alphabet, codepoint)]);
        i += step;
    }
    // Whether it matches, not where: RE2's DFA alone, falling back to its
    // NFA when its states do not fit (see ERE_MAX_PROGRAM). A longer text
    // takes the program of exact counts.
    const bool name = mapped.size() <= ERE_MAX_NAME_BYTES;
    const re2::RE2* engine = name || !ere.program->texts ? ere.program->names : ere.program->texts;
    return engine->Match(re2::StringPiece(mapped), 0, mapped.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}
} // namespace orvo
