// Reading ERE as glibc's regcomp reads it (REG_EXTENDED): the operators as
// tokens, every character, class and bracket expression as a set of code
// points, so that the compiler can write them in an alphabet of its own.
#include "orvo/core/src/core_ere_internal.h"

#include <algorithm>
#include <cstring>

namespace orvo
{
const char* const ERE_TOO_LARGE = "too large to match at a bounded cost";

namespace
{
const char* const RANGE_OF_CLASS = "a range whose start or end is a class";
const char* const BAD_RANGE = "a range that cannot be read";
const char* const UNCLOSED = "a '[' without its ']'";
// An empty slot of the table of sets read.
const u32 NO_SET = 0xFFFFFFFFu;
// Where a count as written is held: far past every bound, and ten times it
// is still a u64.
const u64 NUMBER_CEILING = u64(1) << 60;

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

const ascii_class_t* find_class(const char* name, u64 length)
{
    for (const ascii_class_t& known : CLASSES)
        if (std::strlen(known.name) == length && std::memcmp(known.name, name, length) == 0)
            return &known;
    return nullptr;
}

void add_class(ere_ranges_t& set, const ascii_class_t& known)
{
    for (const char* r = known.ranges; r[0]; r += 2)
        set.emplace_back(static_cast<u32>(r[0]), static_cast<u32>(r[1]));
}

// The complement over every code point when negated, sorted and merged;
// `spare` is worked in.
void normalise(ere_ranges_t& set, bool negated, ere_ranges_t& spare)
{
    ere_normalise(set);
    if (!negated)
        return;
    spare.clear();
    u32 next = 1;
    for (const auto& range : set)
    {
        if (range.first > next)
            spare.emplace_back(next, range.first - 1);
        next = range.second + 1;
    }
    if (next <= ERE_LAST_CODEPOINT)
        spare.emplace_back(next, ERE_LAST_CODEPOINT);
    set.swap(spare);
}

u64 hash_of(const ere_range_t* begin, const ere_range_t* end)
{
    u64 hash = 0x9E3779B97F4A7C15ull;
    for (const ere_range_t* range = begin; range != end; ++range)
        hash = (hash ^ (u64(range->first) << 32 | range->second)) * 0x100000001B3ull + (hash >> 29);
    return hash;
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
        m_reading.tokens.clear();
        m_reading.sets.ranges.clear();
        m_reading.sets.starts.clear();
        m_reading.outside = nullptr;
        // Every character makes at most one token and one set; the table
        // of known sets is kept at most half full.
        m_reading.tokens.reserve(m_length);
        u64 slots = 16;
        while (slots < 2 * m_length)
            slots *= 2;
        m_known.assign(slots, NO_SET);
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
                m_set.assign(1, ere_range_t(1, ERE_LAST_CODEPOINT));
                AddSet(false);
                ++m_pos;
            }
            else if (c == '(')
            {
                m_groups.push_back(group_t{m_pieces, true, false});
                Token(ERE_TOKEN_OPEN);
                ++m_pos;
            }
            else if (c == ')' && !m_groups.empty())
                Close();
            else if (is_one_of(c, "*+?"))
            {
                RepeatOf(1);
                ++m_last;
                Repeat(c == '+' ? 1 : 0, c == '?' ? 1 : ERE_UNBOUNDED, false);
                ++m_pos;
            }
            else if (is_one_of(c, "|^$"))
            {
                if (c == '|' && !m_groups.empty())
                    m_groups.back().alternatives = true;
                m_last = 1;
                Token(c == '|' ? ERE_TOKEN_OR : c == '^' ? ERE_TOKEN_START : ERE_TOKEN_END);
                ++m_pos;
            }
            else
                Character(); // a ')' without its '(' too, as in glibc
            if (!ok)
                return false;
            // A list is judged when its group closes.
            if (m_pieces > ERE_MAX_PIECES && (m_groups.empty() || !m_groups.back().words))
                Outside(ERE_TOO_LARGE);
        }
        if (m_pieces > ERE_MAX_PIECES)
            Outside(ERE_TOO_LARGE);
        return true;
    }

private:
    // One open group: m_pieces at its '(', whether it is so far words of
    // characters (each maybe optional, repeated or counted up to
    // ERE_SMALL_COUNT, maybe after '^' or before '$') or lists of them, and
    // whether it has alternatives.
    struct group_t
    {
        u64 start;
        bool words;
        bool alternatives;
    };

    // A list of words is compiled as one chain, whose bits are read and
    // written a word of 64 at a time: it writes out one piece for each 64
    // of its own, so that a list under a count ("((Cam01|...|Cam99)_){1,4}")
    // is held to what its program costs, not to its characters written out
    // copy by copy.
    void Close()
    {
        const group_t group = m_groups.back();
        m_groups.pop_back();
        m_last = m_pieces - group.start;
        if (group.words && group.alternatives)
        {
            m_last = std::min<u64>(m_last, 1 + (m_last + 63) / 64);
            m_pieces = group.start + m_last;
        }
        if (!group.words && !m_groups.empty())
            m_groups.back().words = false;
        Token(ERE_TOKEN_CLOSE);
        ++m_pos;
    }

    // A repetition of a group, or a count of a character past what a chain
    // writes out, is no longer a word.
    void RepeatOf(u64 most)
    {
        if (m_groups.empty() || m_reading.tokens.empty())
            return;
        if (m_reading.tokens.back().kind != ERE_TOKEN_SET || most > ERE_SMALL_COUNT)
            m_groups.back().words = false;
    }

    // What the engine does not take, the first of it kept; reading goes on.
    void Outside(const char* why)
    {
        if (!m_reading.outside)
            m_reading.outside = why;
    }

    void Token(ere_token_kind_t kind)
    {
        m_reading.tokens.push_back(ere_token_t{kind, 0, 0, 0, false});
    }

    void Repeat(u32 low, u32 high, bool braces)
    {
        m_reading.tokens.push_back(ere_token_t{ERE_TOKEN_REPEAT, 0, low, high, braces});
    }

    // m_set as one piece; a set read before is shared.
    void AddSet(bool negated)
    {
        m_last = 1;
        normalise(m_set, negated, m_spare);
        ere_sets_t& sets = m_reading.sets;
        const ere_range_t* begin = m_set.data();
        const ere_range_t* end = begin + m_set.size();
        const u64 mask = m_known.size() - 1;
        u64 slot = hash_of(begin, end) & mask;
        for (; m_known[slot] != NO_SET; slot = (slot + 1) & mask)
        {
            const u32 known = m_known[slot];
            const ere_range_t* first = ere_set_begin(sets, known);
            const ere_range_t* last = ere_set_end(sets, known);
            if (last - first == end - begin && std::equal(begin, end, first))
                break;
        }
        if (m_known[slot] == NO_SET)
        {
            m_known[slot] = ere_set_count(sets);
            sets.starts.push_back(static_cast<u32>(sets.ranges.size()));
            sets.ranges.insert(sets.ranges.end(), begin, end);
        }
        m_reading.tokens.push_back(ere_token_t{ERE_TOKEN_SET, m_known[slot], 0, 0, false});
    }

    void Character()
    {
        u32 codepoint = 0;
        m_pos += ere_decode(m_text + m_pos, m_length - m_pos, codepoint);
        m_set.assign(1, ere_range_t(codepoint, codepoint));
        AddSet(false);
    }

    bool Escape()
    {
        if (m_pos + 1 >= m_length)
            return ere_refuse(m_refusal, true, "a backslash with nothing after it");
        const char c = m_text[m_pos + 1];
        // glibc's \w \W \s \S, in ASCII as the classes are.
        if (is_one_of(c, "wWsS"))
        {
            const char* name = c == 'w' || c == 'W' ? "word" : "space";
            m_set.clear();
            add_class(m_set, *find_class(name, std::strlen(name)));
            AddSet(c == 'W' || c == 'S');
            m_pos += 2;
            return true;
        }
        // What the engine does not take is read on as the character escaped.
        // glibc's back-references are \1 to \9: "\0" is the character 0.
        if (is_digit(c) && c != '0')
            Outside("back-references are not supported");
        else if (is_one_of(c, "bB<>`'"))
            Outside("the anchors \\b \\B \\< \\> \\` \\' are not supported");
        else if (is_ascii_letter(c))
            Outside("an escaped letter that ERE does not define (only \\w \\W \\s \\S)");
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
        ere_ranges_t& set = m_set;
        set.clear();
        bool first = true;
        while (m_pos < m_length)
        {
            if (m_text[m_pos] == ']' && !first)
            {
                ++m_pos;
                AddSet(negated);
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
                return ere_refuse(m_refusal, true, RANGE_OF_CLASS);
            ++m_pos;
            u32 end = 0;
            if (!Element(true, kind, end, set))
                return false;
            if (kind != ELEMENT_CHARACTER)
                return ere_refuse(m_refusal, true, RANGE_OF_CLASS);
            if (end < start)
                return ere_refuse(m_refusal, true, BAD_RANGE);
            set.emplace_back(start, end);
        }
        return ere_refuse(m_refusal, true, UNCLOSED);
    }

    // One element at m_pos: a class (added to set), or a character in
    // codepoint. A '-' that is not first, not last and no range's end is
    // refused, as glibc does ("[a-c-e]").
    bool Element(bool hyphen_taken, element_kind_t& kind, u32& codepoint, ere_ranges_t& set)
    {
        if (m_pos >= m_length)
            return ere_refuse(m_refusal, true, UNCLOSED);
        const char c = m_text[m_pos];
        if (c == '[' && m_pos + 1 < m_length && is_one_of(m_text[m_pos + 1], ":.="))
            return Term(kind, codepoint, set);
        if (c == '-' && !hyphen_taken && m_pos + 1 >= m_length)
            return ere_refuse(m_refusal, true, UNCLOSED);
        if (c == '-' && !hyphen_taken && m_text[m_pos + 1] != ']')
            return ere_refuse(m_refusal, true, BAD_RANGE);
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
            return ere_refuse(m_refusal, true, UNCLOSED);
        const char* name = m_text + start;
        const u64 length = end - start;
        m_pos = end + 2;
        if (delimiter == ':')
        {
            const bool word = length == 4 && std::memcmp(name, "word", 4) == 0;
            const ascii_class_t* known = word ? nullptr : find_class(name, length);
            if (!known)
                return ere_refuse(m_refusal, true, "an unknown character class");
            kind = ELEMENT_CLASS;
            add_class(set, *known);
            return true;
        }
        if (length == 0 || ere_decode(name, length, codepoint) != length)
            return ere_refuse(m_refusal, true, "a collating element that is not one character");
        kind = delimiter == '=' ? ELEMENT_EQUIVALENCE : ELEMENT_CHARACTER;
        return true;
    }

    // A count's number as written: its value, held at NUMBER_CEILING so
    // that a longer number is refused, not wrapped, and its digits after
    // any leading zeros, which compare numbers of any length.
    struct number_t
    {
        u64 value;
        const char* digits;
        u64 count;
    };

    bool Number(number_t& number)
    {
        const u64 start = m_pos;
        number = number_t{0, m_text + m_pos, 0};
        while (m_pos < m_length && is_digit(m_text[m_pos]))
        {
            number.value = std::min(number.value * 10 + static_cast<u64>(m_text[m_pos] - '0'), NUMBER_CEILING);
            if (number.count > 0 || m_text[m_pos] != '0')
                ++number.count;
            else
                ++number.digits;
            ++m_pos;
        }
        return m_pos > start;
    }

    static bool Below(const number_t& a, const number_t& b)
    {
        if (a.count != b.count)
            return a.count < b.count;
        return std::memcmp(a.digits, b.digits, a.count) < 0;
    }

    // "{n}", "{n,}", "{n,m}", "{,m}" and "{,}" ("{0,}").
    bool Interval()
    {
        ++m_pos;
        number_t low = {0, nullptr, 0}, high = {0, nullptr, 0};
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
            return ere_refuse(m_refusal, true, "a '{' that starts no repetition count");
        ++m_pos;
        if (!comma)
        {
            high = low;
            have_high = true;
        }
        if (have_high && Below(high, low))
            return ere_refuse(m_refusal, true, "a repetition count whose end is below its start");
        if (low.value > ERE_MAX_COUNT || (have_high && high.value > ERE_MAX_COUNT))
            Outside("a repetition count over 255, longer than a name");
        // Read on past the bound as just past it, which any more only passes.
        const u64 least = std::min<u64>(low.value, ERE_MAX_COUNT + 1);
        const u64 most = std::min<u64>(high.value, ERE_MAX_COUNT + 1);
        // The compiler writes the piece or group before the count out that
        // many times; a count of that ("a{30}{30}") writes all of it out.
        // Both are held just past their bound too.
        const u64 copies = std::max<u64>(std::max(least, most), 1);
        RepeatOf(comma && !have_high ? least : most);
        m_pieces = std::min(m_pieces + copies * m_last, ERE_MAX_PIECES + 1);
        m_last = std::min(m_last * (copies + 1) + 1, ERE_MAX_PIECES + 1);
        Repeat(static_cast<u32>(least), comma && !have_high ? ERE_UNBOUNDED : static_cast<u32>(most), true);
        return true;
    }

    const char* m_text;
    u64 m_length;
    u64 m_pos = 0;
    u64 m_pieces = 0; // what the compiler writes out
    u64 m_last = 0;   // the pieces of the last character or group read
    std::vector<group_t> m_groups;
    ere_reading_t& m_reading;
    ere_refusal_t& m_refusal;
    // The set being read, and a vector to work in beside it.
    ere_ranges_t m_set;
    ere_ranges_t m_spare;
    // The sets read, by their ranges' hash, open addressed.
    std::vector<u32> m_known;
};
} // namespace

void ere_normalise(ere_ranges_t& set)
{
    std::sort(set.begin(), set.end());
    size_t kept = 0;
    for (const auto& range : set)
    {
        if (kept > 0 && range.first <= set[kept - 1].second + 1)
            set[kept - 1].second = std::max(set[kept - 1].second, range.second);
        else
            set[kept++] = range;
    }
    set.resize(kept);
}

bool ere_refuse(ere_refusal_t& refusal, bool syntax, const char* why)
{
    refusal.syntax = syntax;
    refusal.why = why;
    return false;
}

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
