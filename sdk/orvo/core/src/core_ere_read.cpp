// Reading ERE as glibc's regcomp reads it (REG_EXTENDED): the operators
// kept as RE2 syntax, every character, class and bracket expression as a set
// of code points, so that the compiler can write them in an alphabet of its
// own.
#include "orvo/core/src/core_ere_internal.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace orvo
{
const char* const ERE_TOO_LARGE = "too large to match at a bounded cost";

namespace
{
// RE2 writes every counted repetition out into copies of its piece before
// its memory cap applies: the pieces it would write are counted here first,
// a character as one and a count as that many copies of what it repeats,
// so that RE2 never writes out more than this. The compile's cost follows
// it: alternatives of "[^a]{1,250}" as many as it allows, the slowest that
// bench_camera_naming finds, take RE2 under 6 ms, taken or refused.
const u64 ERE_MAX_PIECES = 2048;

const char* const RANGE_OF_CLASS = "a range whose start or end is a class";
const char* const BAD_RANGE = "a range that cannot be read";
const char* const UNCLOSED = "a '[' without its ']'";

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

// The ASCII classes of POSIX's C locale, as glibc has them there.
struct ascii_class_t
{
    const char* name;
    const char* ranges; // pairs of first and last characters
};

const ascii_class_t CLASSES[] = {
    {"alnum", "09AZaz"}, {"alpha", "AZaz"},       {"blank", "\t\t  "},       {"cntrl", "\x01\x1f\x7f\x7f"},
    {"digit", "09"},     {"graph", "!~"},         {"lower", "az"},           {"print", " ~"},
    {"punct", "!/:@[`{~"}, {"space", "\t\r  "},   {"upper", "AZ"},           {"xdigit", "09AFaf"},
    {"word", "09AZ__az"}, // \w, not a class name of ERE
};

const ascii_class_t* find_class(const std::string& name)
{
    for (const ascii_class_t& known : CLASSES)
        if (name == known.name)
            return &known;
    return nullptr;
}

void add_class(ere_ranges_t& set, const ascii_class_t& known)
{
    for (const char* r = known.ranges; r[0]; r += 2)
        set.emplace_back(static_cast<u32>(r[0]), static_cast<u32>(r[1]));
}

// Sorted and merged; the complement over every code point when negated.
void normalise(ere_ranges_t& set, bool negated)
{
    std::sort(set.begin(), set.end());
    ere_ranges_t merged;
    for (const auto& range : set)
    {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    if (negated)
    {
        ere_ranges_t complement;
        u32 next = 1;
        for (const auto& range : merged)
        {
            if (range.first > next)
                complement.emplace_back(next, range.first - 1);
            next = range.second + 1;
        }
        if (next <= ERE_LAST_CODEPOINT)
            complement.emplace_back(next, ERE_LAST_CODEPOINT);
        merged.swap(complement);
    }
    set.swap(merged);
}

// One element of a bracket expression.
enum element_kind_t
{
    ELEMENT_CHARACTER, // a character, or "[.x.]": may start or end a range
    ELEMENT_EQUIVALENCE,
    ELEMENT_CLASS,
};

class Reader
{
public:
    Reader(const char* text, u64 length, ere_reading_t& reading, ere_refusal_t& refusal)
        : m_text(text), m_length(length), m_reading(reading), m_refusal(refusal)
    {
    }

    bool Run()
    {
        m_reading.pieces.clear();
        m_reading.sets.clear();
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
            else if (c == '.')
            {
                ere_ranges_t all = {{1, ERE_LAST_CODEPOINT}};
                AddSet(all, false);
                ++m_pos;
            }
            else if (c == '(')
            {
                m_groups.push_back(m_pieces);
                Syntax("(");
                ++m_pos;
            }
            else if (c == ')' && !m_groups.empty())
            {
                m_last = m_pieces - m_groups.back();
                m_groups.pop_back();
                Syntax(")");
                ++m_pos;
            }
            else if (is_one_of(c, "|*+?^$"))
            {
                Syntax(std::string(1, c));
                ++m_pos;
            }
            else
                Character(); // a ')' without its '(' too, as in glibc
            if (!ok)
                return false;
            if (m_pieces > ERE_MAX_PIECES)
                return refuse(m_refusal, false, ERE_TOO_LARGE);
        }
        return true;
    }

private:
    void Syntax(const std::string& text, const std::string& exact)
    {
        if (m_reading.pieces.empty() || m_reading.pieces.back().is_set)
            m_reading.pieces.push_back(ere_piece_t{std::string(), std::string(), 0, false});
        m_reading.pieces.back().syntax += text;
        m_reading.pieces.back().exact += exact;
    }

    void Syntax(const std::string& text)
    {
        Syntax(text, text);
    }

    // The set as one piece; a set read before is shared.
    void AddSet(ere_ranges_t& set, bool negated)
    {
        m_last = 1;
        normalise(set, negated);
        auto found = m_known.find(set);
        u32 index = 0;
        if (found != m_known.end())
            index = found->second;
        else
        {
            index = static_cast<u32>(m_reading.sets.size());
            m_reading.sets.push_back(set);
            m_known.emplace(set, index);
        }
        m_reading.pieces.push_back(ere_piece_t{std::string(), std::string(), index, true});
    }

    void Character()
    {
        u32 codepoint = 0;
        m_pos += ere_decode(m_text + m_pos, m_length - m_pos, codepoint);
        ere_ranges_t set = {{codepoint, codepoint}};
        AddSet(set, false);
    }

    bool Escape()
    {
        if (m_pos + 1 >= m_length)
            return refuse(m_refusal, true, "a backslash with nothing after it");
        const char c = m_text[m_pos + 1];
        if (is_digit(c))
            return refuse(m_refusal, false, "back-references are not supported");
        if (is_one_of(c, "bB<>`'"))
            return refuse(m_refusal, false, "the anchors \\b \\B \\< \\> \\` \\' are not supported");
        // glibc's \w \W \s \S, in ASCII as the classes are.
        if (is_one_of(c, "wWsS"))
        {
            ere_ranges_t set;
            add_class(set, *find_class(c == 'w' || c == 'W' ? "word" : "space"));
            AddSet(set, c == 'W' || c == 'S');
            m_pos += 2;
            return true;
        }
        if (is_ascii_letter(c))
            return refuse(m_refusal, false, "an escaped letter that ERE does not define (only \\w \\W \\s \\S)");
        // Any other character escaped is itself, as in glibc.
        ++m_pos;
        Character();
        return true;
    }

    // As glibc reads a bracket expression: a ']' first is a character; a
    // '-' is a character first, last, or as a range's end; a class or an
    // equivalence class neither starts nor ends a range (REG_ERANGE); a
    // range's end does not come before its start.
    bool Bracket()
    {
        ++m_pos;
        bool negated = false;
        if (m_pos < m_length && m_text[m_pos] == '^')
        {
            negated = true;
            ++m_pos;
        }
        ere_ranges_t set;
        bool first = true;
        while (m_pos < m_length)
        {
            if (m_text[m_pos] == ']' && !first)
            {
                ++m_pos;
                AddSet(set, negated);
                return true;
            }
            element_kind_t kind = ELEMENT_CHARACTER;
            u32 start = 0;
            if (!Element(first, kind, start, set))
                return false;
            first = false;
            // "x-" before the ']' is x and '-'.
            const bool range = m_pos + 1 < m_length && m_text[m_pos] == '-' && m_text[m_pos + 1] != ']';
            if (!range)
            {
                if (kind != ELEMENT_CLASS)
                    set.emplace_back(start, start);
                continue;
            }
            if (kind != ELEMENT_CHARACTER)
                return refuse(m_refusal, true, RANGE_OF_CLASS);
            ++m_pos;
            u32 end = 0;
            if (!Element(true, kind, end, set))
                return false;
            if (kind != ELEMENT_CHARACTER)
                return refuse(m_refusal, true, RANGE_OF_CLASS);
            if (end < start)
                return refuse(m_refusal, true, BAD_RANGE);
            set.emplace_back(start, end);
        }
        return refuse(m_refusal, true, UNCLOSED);
    }

    // One element at m_pos: a class (added to set), or a character in
    // codepoint. A '-' that is not first, not last and no range's end is
    // refused, as glibc does ("[a-c-e]").
    bool Element(bool hyphen_taken, element_kind_t& kind, u32& codepoint, ere_ranges_t& set)
    {
        if (m_pos >= m_length)
            return refuse(m_refusal, true, UNCLOSED);
        const char c = m_text[m_pos];
        if (c == '[' && m_pos + 1 < m_length && is_one_of(m_text[m_pos + 1], ":.="))
            return Term(kind, codepoint, set);
        if (c == '-' && !hyphen_taken && m_pos + 1 >= m_length)
            return refuse(m_refusal, true, UNCLOSED);
        if (c == '-' && !hyphen_taken && m_text[m_pos + 1] != ']')
            return refuse(m_refusal, true, BAD_RANGE);
        kind = ELEMENT_CHARACTER;
        m_pos += ere_decode(m_text + m_pos, m_length - m_pos, codepoint);
        return true;
    }

    // "[:class:]", or "[.x.]" and "[=x=]" for the one character x.
    bool Term(element_kind_t& kind, u32& codepoint, ere_ranges_t& set)
    {
        const char delimiter = m_text[m_pos + 1];
        const u64 start = m_pos + 2;
        u64 end = start;
        while (end + 1 < m_length && !(m_text[end] == delimiter && m_text[end + 1] == ']'))
            ++end;
        if (end + 1 >= m_length)
            return refuse(m_refusal, true, UNCLOSED);
        const std::string name(m_text + start, end - start);
        m_pos = end + 2;
        if (delimiter == ':')
        {
            const ascii_class_t* known = name == "word" ? nullptr : find_class(name);
            if (!known)
                return refuse(m_refusal, true, "an unknown character class");
            kind = ELEMENT_CLASS;
            add_class(set, *known);
            return true;
        }
        if (name.empty() || ere_decode(name.c_str(), name.size(), codepoint) != name.size())
            return refuse(m_refusal, true, "a collating element that is not one character");
        kind = delimiter == '=' ? ELEMENT_EQUIVALENCE : ELEMENT_CHARACTER;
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
            return refuse(m_refusal, false, "a repetition count over 255, longer than a name");
        if (have_high && high < low)
            return refuse(m_refusal, true, "a repetition count whose end is below its start");
        // RE2 writes the piece or group before the count out that many times.
        m_pieces += std::max(low, high) * m_last;
        const std::string interval = '{' + std::to_string(low) + (comma ? "," : "");
        const std::string exact = interval + (have_high && comma ? std::to_string(high) : std::string()) + '}';
        // A piece repeated up to a name's length, in a name, may as well be
        // repeated without end: its copies past the characters that the name
        // holds can only match nothing, and those are left out. ".{1,255}"
        // then takes a few instructions where it took 513.
        if (comma && have_high && high == ERE_MAX_COUNT)
            Syntax(interval + '}', exact);
        else
            Syntax(exact);
        return true;
    }

    const char* m_text;
    u64 m_length;
    u64 m_pos = 0;
    u64 m_pieces = 0; // what RE2 writes out before it compiles
    u64 m_last = 0;   // the pieces of the last character or group read
    std::vector<u64> m_groups; // m_pieces at each open '('
    ere_reading_t& m_reading;
    ere_refusal_t& m_refusal;
    std::map<ere_ranges_t, u32> m_known;
};
} // namespace

u64 ere_decode(const char* text, u64 available, u32& codepoint)
{
    u64 skip = 1;
    if (utf8_sequence(reinterpret_cast<const u8*>(text), available, skip) == 0)
        return 0;
    return utf8_decode_bounded(text, available, 0, codepoint);
}

bool ere_read(const char* text, u64 length, ere_reading_t& reading, ere_refusal_t& refusal)
{
    return Reader(text, length, reading, refusal).Run();
}
} // namespace orvo
