// Bounded ERE: the text read as POSIX extended syntax and written out in
// RE2's POSIX syntax, compiled by RE2 within its memory caps, matched whole.
#include "orvo/core/core_ere.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace orvo
{
namespace
{
// RE2's own limit on a counted repetition, and on the product of nested ones.
const u64 ERE_MAX_COUNT = 1000;
// RE2 writes every counted repetition out into copies of its piece before its
// memory cap applies (to the program compiled from them): ninety-three
// "[^x]{0,999}" in one text took it 20 to 130 ms and megabytes to refuse. The
// pieces it writes are counted here first, an atom as one and a repetition
// as its largest count; an expression that could fit the program's memory
// comes nowhere near this.
const u64 ERE_MAX_PIECES = 2000;

const char* const TOO_LARGE = "too large to match at a bounded cost";

bool refuse(ere_refusal_t& refusal, bool syntax, const char* why)
{
    refusal.syntax = syntax;
    refusal.why = why;
    return false;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_one_of(char c, const char* set)
{
    return c != 0 && std::strchr(set, c) != nullptr;
}

// Appends one character as a literal: ASCII punctuation escaped, which RE2
// reads as the character itself inside and outside brackets.
void append_literal(std::string& out, const char* text, u64 length)
{
    const char c = text[0];
    if (length == 1 && static_cast<unsigned char>(c) < 0x80 && !is_ascii_letter(c) && !is_digit(c) && c > ' ' &&
        c != 0x7F)
        out += '\\';
    out.append(text, length);
}

// The byte length of the character at text (one byte for a sequence that is
// not UTF-8, which RE2 then refuses).
u64 character_length(const char* text, u64 available)
{
    u64 skip = 1;
    const u64 length = utf8_sequence(reinterpret_cast<const u8*>(text), available, skip);
    return length ? length : 1;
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

// Reads ERE and writes RE2's POSIX syntax, keeping ERE's meaning where the two
// differ: in a bracket expression a backslash is a literal and "[.x.]",
// "[=x=]" name the character x; an interval may leave out its first count
// ("{,n}" counts from 0) and must be whole ("a{1" is an error, not text); a
// ')' without its '(' is a character. glibc's \w \W \s \S keep their
// meaning; every other escaped letter, a back-reference and glibc's
// zero-width escapes are refused. What RE2 checks itself (a repetition of
// nothing, a range whose end comes before its start, UTF-8) is left to it.
class Translator
{
public:
    Translator(const char* text, u64 length, std::string& out, ere_refusal_t& refusal)
        : m_text(text), m_length(length), m_pos(0), m_depth(0), m_out(out), m_refusal(refusal)
    {
    }

    bool Run()
    {
        m_out.clear();
        m_out.reserve(m_length * 2);
        while (m_pos < m_length)
        {
            const char c = m_text[m_pos];
            bool ok = true;
            // Every character read makes at most one piece: an atom, a group,
            // an alternative or a quantifier.
            ++m_pieces;
            if (c == '\\')
                ok = Escape();
            else if (c == '[')
                ok = Bracket();
            else if (c == '{')
                ok = Interval();
            else if (c == '(')
            {
                ++m_depth;
                m_out += c;
                ++m_pos;
            }
            else if (c == ')')
            {
                if (m_depth == 0)
                    m_out += '\\';
                else
                    --m_depth;
                m_out += c;
                ++m_pos;
            }
            else
            {
                m_out += c;
                ++m_pos;
            }
            if (!ok)
                return false;
            if (m_pieces > ERE_MAX_PIECES)
                return refuse(m_refusal, false, TOO_LARGE);
        }
        return true;
    }

private:
    bool Escape()
    {
        if (m_pos + 1 >= m_length)
            return refuse(m_refusal, true, "a backslash with nothing after it");
        const char c = m_text[m_pos + 1];
        if (is_digit(c))
            return refuse(m_refusal, false, "back-references are not supported");
        if (is_one_of(c, "bB<>`'"))
            return refuse(m_refusal, false, "the anchors \\b \\B \\< \\> \\` \\' are not supported");
        const char* const classes[][2] = {
            {"w", "[[:word:]]"}, {"W", "[^[:word:]]"}, {"s", "[[:space:]]"}, {"S", "[^[:space:]]"}};
        for (const auto& escape : classes)
        {
            if (c == escape[0][0])
            {
                m_out += escape[1];
                m_pos += 2;
                return true;
            }
        }
        if (is_ascii_letter(c))
            return refuse(m_refusal, false, "an escaped letter that ERE does not define (only \\w \\W \\s \\S)");
        // Any other character escaped is itself, as in glibc.
        ++m_pos;
        const u64 length = character_length(m_text + m_pos, m_length - m_pos);
        append_literal(m_out, m_text + m_pos, length);
        m_pos += length;
        return true;
    }

    bool Bracket()
    {
        m_out += '[';
        ++m_pos;
        if (m_pos < m_length && m_text[m_pos] == '^')
        {
            m_out += '^';
            ++m_pos;
        }
        // A ']' first belongs to the set.
        if (m_pos < m_length && m_text[m_pos] == ']')
        {
            m_out += "\\]";
            ++m_pos;
        }
        while (m_pos < m_length)
        {
            const char c = m_text[m_pos];
            if (c == ']')
            {
                m_out += ']';
                ++m_pos;
                return true;
            }
            if (c == '[' && m_pos + 1 < m_length && is_one_of(m_text[m_pos + 1], ":.="))
            {
                if (!Term())
                    return false;
                continue;
            }
            if (c == '\\' || c == '[' || c == '^')
                m_out += '\\';
            m_out += c;
            ++m_pos;
        }
        return refuse(m_refusal, true, "a '[' without its ']'");
    }

    // "[:class:]", or "[.x.]" and "[=x=]" for the one character x.
    bool Term()
    {
        const char kind = m_text[m_pos + 1];
        const u64 start = m_pos + 2;
        u64 end = start;
        while (end + 1 < m_length && !(m_text[end] == kind && m_text[end + 1] == ']'))
            ++end;
        if (end + 1 >= m_length)
            return refuse(m_refusal, true, "a '[' without its ']'");
        const std::string name(m_text + start, end - start);
        m_pos = end + 2;
        if (kind == ':')
        {
            static const char* const CLASSES[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                  "lower", "print", "punct", "space", "upper", "xdigit"};
            for (const char* known : CLASSES)
            {
                if (name == known)
                {
                    m_out += "[:" + name + ":]";
                    return true;
                }
            }
            return refuse(m_refusal, true, "an unknown character class");
        }
        if (name.empty() || character_length(name.c_str(), name.size()) != name.size())
            return refuse(m_refusal, true, "a collating element that is not one character");
        append_literal(m_out, name.c_str(), name.size());
        return true;
    }

    // At most ERE_MAX_COUNT + 1, so that a longer number is refused, not wrapped.
    bool Number(u64& value)
    {
        const u64 start = m_pos;
        value = 0;
        while (m_pos < m_length && is_digit(m_text[m_pos]))
        {
            if (value <= ERE_MAX_COUNT)
                value = value * 10 + static_cast<u64>(m_text[m_pos] - '0');
            ++m_pos;
        }
        return m_pos > start;
    }

    // "{n}", "{n,}", "{n,m}", "{,m}" and "{,}", written out with both counts
    // that are given and the first one always.
    bool Interval()
    {
        ++m_pos;
        u64 low = 0, high = 0;
        const bool have_low = Number(low);
        bool have_high = false;
        bool comma = false;
        if (m_pos < m_length && m_text[m_pos] == ',')
        {
            comma = true;
            ++m_pos;
            have_high = Number(high);
        }
        if (m_pos >= m_length || m_text[m_pos] != '}' || (!have_low && !comma))
            return refuse(m_refusal, true, "a '{' that starts no repetition count");
        ++m_pos;
        if (!comma)
        {
            high = low;
            have_high = true;
        }
        if (low > ERE_MAX_COUNT || (have_high && high > ERE_MAX_COUNT))
            return refuse(m_refusal, false, "a repetition count over 1000");
        if (have_high && high < low)
            return refuse(m_refusal, true, "a repetition count whose end is below its start");
        m_pieces += std::max(low, high);
        m_out += '{' + std::to_string(low);
        if (comma)
            m_out += ',' + (have_high ? std::to_string(high) : std::string());
        m_out += '}';
        return true;
    }

    const char* m_text;
    u64 m_length;
    u64 m_pos;
    u64 m_depth;
    u64 m_pieces = 0; // what RE2 writes out before it compiles
    std::string& m_out;
    ere_refusal_t& m_refusal;
};

RE2::Options engine_options(i64 memory)
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_never_capture(true);
    // ERE without REG_NEWLINE: '^' and '$' hold at the ends of the text only,
    // and '.' takes a line feed as any other character.
    options.set_one_line(true);
    options.set_dot_nl(true);
    options.set_case_sensitive(true);
    options.set_max_mem(memory);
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
        return refuse(refusal, false, TOO_LARGE);
    case RE2::ErrorRepeatSize:
        return refuse(refusal, false, "repetitions whose counts multiply past 1000");
    case RE2::ErrorBadUTF8:
        return refuse(refusal, false, "not valid UTF-8");
    case RE2::ErrorMissingParen:
        return refuse(refusal, true, "a '(' without its ')'");
    case RE2::ErrorMissingBracket:
        return refuse(refusal, true, "a '[' without its ']'");
    case RE2::ErrorRepeatArgument:
        return refuse(refusal, true, "a repetition of nothing");
    case RE2::ErrorRepeatOp:
        return refuse(refusal, true, "a repetition that cannot be read");
    case RE2::ErrorBadCharRange:
        return refuse(refusal, true, "a range that cannot be read");
    case RE2::ErrorBadCharClass:
        return refuse(refusal, true, "an unknown character class");
    default:
        return refuse(refusal, true, "not a regular expression");
    }
}

// The text read and its program compiled within ERE_PROGRAM_MEMORY: true
// with RE2's pattern in `pattern`.
bool ere_prepare(const string_t& text, std::string& pattern, ere_refusal_t& refusal)
{
    const char* data = text.str ? text.str : "";
    const u64 length = text.str ? text.length : 0;
    if (length == 0)
        return refuse(refusal, true, "an empty expression");
    if (length > ERE_MAX_TEXT_BYTES)
        return refuse(refusal, false, "longer than 1024 bytes");
    if (std::memchr(data, 0, length))
        return refuse(refusal, false, "a zero byte");
    if (!is_valid_utf8(data, length))
        return refuse(refusal, false, "not valid UTF-8");
    if (!Translator(data, length, pattern, refusal).Run())
        return false;
    // Compiled once within the program's memory: a larger program stops the
    // compiler as soon as it passes that, and the expression is refused.
    const re2::RE2 program(pattern, engine_options(ERE_PROGRAM_MEMORY));
    return engine_refusal(program, refusal);
}
} // namespace

void ere_initialise(ere_t& ere)
{
    ere.engine = nullptr;
}

void ere_release(ere_t& ere)
{
    delete ere.engine;
    ere.engine = nullptr;
}

bool ere_compile(ere_t& ere, const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    ere_refusal_t& why = refusal ? *refusal : ignored;
    std::string pattern;
    if (!ere_prepare(text, pattern, why))
        return false;
    // Again with room for the matcher's states, which the program's own
    // memory would leave none of: the same program, as it fitted before.
    re2::RE2* engine = new (std::nothrow) re2::RE2(pattern, engine_options(ERE_MAX_MEMORY));
    if (!engine)
        return refuse(why, false, "out of memory");
    if (!engine_refusal(*engine, why))
    {
        delete engine;
        return false;
    }
    delete ere.engine;
    ere.engine = engine;
    return true;
}

bool ere_check(const string_t& text, ere_refusal_t* refusal)
{
    ere_refusal_t ignored;
    std::string pattern;
    return ere_prepare(text, pattern, refusal ? *refusal : ignored);
}

bool ere_is_compiled(const ere_t& ere)
{
    return ere.engine != nullptr;
}

bool ere_match(const ere_t& ere, const string_t& text)
{
    if (!ere.engine)
        return false;
    const char* data = text.str ? text.str : "";
    const u64 length = text.str ? text.length : 0;
    if (std::memchr(data, 0, length) || !is_valid_utf8(data, length))
        return false;
    return ere.engine->Match(re2::StringPiece(data, length), 0, length, RE2::ANCHOR_BOTH, nullptr, 0);
}
} // namespace orvo
