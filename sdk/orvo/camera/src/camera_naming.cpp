// Photo naming by filename expression, and the whole-name validation.
// Tokens are read with the four patterns "[%c]", "[%c%20i]", "[%c%c]" and
// "[%c%40[^]]]", tried in that order, each needing its closing ']'. The reader
// below follows the formatted-input rules of those patterns (an integer width
// in any base with its sign, white space skipped before it) without calling
// sscanf, whose out-of-range integers are undefined.
#include "orvo/camera/camera_naming.h"

#include "orvo/core/core_filename.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace orvo
{
namespace
{
// One reading of the clock, broken into local fields (all 0 when the
// conversion fails).
struct name_time_t
{
    bool valid;
    struct tm tm;
    i32 year, month, day, hour, minute, second, millisecond;
};

void read_time(name_time_t& time)
{
    std::memset(&time, 0, sizeof(time));
    const i64 now = time_get_wallclock();
    i64 seconds = now / 1000000;
    i64 micro = now % 1000000;
    if (micro < 0)
    {
        micro += 1000000;
        seconds -= 1;
    }
    const time_t t = static_cast<time_t>(seconds);
    if (!localtime_r(&t, &time.tm))
    {
        std::memset(&time.tm, 0, sizeof(time.tm));
        return;
    }
    time.valid = true;
    time.year = time.tm.tm_year + 1900;
    time.month = time.tm.tm_mon + 1;
    time.day = time.tm.tm_mday;
    time.hour = time.tm.tm_hour;
    time.minute = time.tm.tm_min;
    time.second = time.tm.tm_sec;
    time.millisecond = static_cast<i32>(micro / 1000);
}

// The token found at a '['.
struct token_t
{
    bool matched;
    char letter;
    int width;          // 0 unless a width was read
    char separator;     // pattern 3
    bool has_separator;
    std::string argument; // pattern 4
    bool has_argument;
    u64 length; // bytes from '[' through ']'
};

int clamp_width(long long value)
{
    if (value > PHOTO_NAME_MAX_WIDTH)
        return PHOTO_NAME_MAX_WIDTH;
    if (value < -PHOTO_NAME_MAX_WIDTH)
        return -PHOTO_NAME_MAX_WIDTH;
    return static_cast<int>(value);
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// "%20i" at text[pos]: white space skipped, then at most 20 characters of an
// optional sign, a base prefix and digits. True with the value (saturated,
// then clamped to the width limits) and the position after the number.
bool read_width(const char* text, u64 length, u64& pos, int& width)
{
    u64 p = pos;
    while (p < length && std::isspace(static_cast<unsigned char>(text[p])))
        ++p;
    const u64 end = p + 20 < length ? p + 20 : length;
    bool negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-'))
    {
        negative = text[p] == '-';
        ++p;
    }
    int base = 10;
    bool digits = false;
    if (p < end && text[p] == '0')
    {
        base = 8;
        digits = true; // the 0 itself
        ++p;
        if (p < end && (text[p] == 'x' || text[p] == 'X'))
        {
            base = 16;
            ++p;
            // "0x" without a hex digit reads as 0, as the C library does.
        }
    }
    // Saturate well past the clamp so no value can overflow.
    long long value = 0;
    while (p < end && digit_value(text[p]) < base)
    {
        if (value < 1000000)
            value = value * base + digit_value(text[p]);
        digits = true;
        ++p;
    }
    if (!digits)
        return false;
    width = clamp_width(negative ? -value : value);
    pos = p;
    return true;
}

void read_token(const char* text, u64 length, u64 pos, token_t& token)
{
    token = token_t();
    token.matched = false;
    token.width = 0;
    // Every pattern needs '[', a letter and at least one more byte.
    if (pos + 2 >= length)
        return;
    token.letter = text[pos + 1];
    const u64 after_letter = pos + 2;

    // 1: "[%c]"
    if (text[after_letter] == ']')
    {
        token.matched = true;
        token.length = 3;
        return;
    }
    // 2: "[%c%20i]"; a number read before the pattern fails stays as the width.
    u64 p = after_letter;
    int width = 0;
    if (read_width(text, length, p, width))
    {
        token.width = width;
        if (p < length && text[p] == ']')
        {
            token.matched = true;
            token.length = p + 1 - pos;
            return;
        }
    }
    // 3: "[%c%c]"
    if (after_letter + 1 < length && text[after_letter + 1] == ']')
    {
        token.matched = true;
        token.separator = text[after_letter];
        token.has_separator = true;
        token.length = 4;
        return;
    }
    // 4: "[%c%40[^]]]"
    p = after_letter;
    while (p < length && text[p] != ']' && p - after_letter < PHOTO_NAME_MAX_ARGUMENT)
        ++p;
    if (p > after_letter && p < length && text[p] == ']')
    {
        token.matched = true;
        token.argument.assign(text + after_letter, p - after_letter);
        token.has_argument = true;
        token.length = p + 1 - pos;
    }
}

// Text from outside stays one piece of a name: no '/', '\\' or zero byte.
std::string clean_text(const string_t& text)
{
    std::string out;
    if (!text.str)
        return out;
    out.assign(text.str, strnlen(text.str, text.length));
    filename_sanitise_name(out);
    return out;
}

std::string file_stem(const string_t& file_name)
{
    std::string name = file_name.str ? std::string(file_name.str, strnlen(file_name.str, file_name.length)) : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name == "." || name == "..")
        return name;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

struct builder_t
{
    stringbuffer_t& out;
    u64 limit; // bytes the expanded part may take
    bool full; // the limit was reached: nothing more is expanded
    bool failed;
};

// The longest start of the text of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
u64 utf8_prefix(const char* text, u64 length, u64 limit)
{
    if (length <= limit)
        return length;
    u64 n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

void append(builder_t& b, const char* text, u64 length)
{
    if (!length || b.full)
        return;
    const u64 room = b.limit > b.out.length ? b.limit - b.out.length : 0;
    if (length > room)
    {
        // Long token texts and expressions cost a bounded name, not one of
        // megabytes that saving would only cut again.
        length = utf8_prefix(text, length, room);
        b.full = true;
        if (!length)
            return;
    }
    if (!stringbuffer_append(b.out, string_make(text, length)))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to allocate memory: %llu bytes",
                   static_cast<unsigned long long>(b.out.length + length + 1));
        b.failed = true;
    }
}

void append(builder_t& b, const std::string& text)
{
    append(b, text.data(), text.size());
}

void appendf(builder_t& b, const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);
void appendf(builder_t& b, const char* format, ...)
{
    // Widths are clamped to 32 and numbers are ints: 64 bytes always suffice.
    char piece[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    if (n > 0)
        append(b, piece, static_cast<u64>(n) < sizeof(piece) ? static_cast<u64>(n) : sizeof(piece) - 1);
}

void append_padded(builder_t& b, const std::string& text, int width)
{
    // "%-*s": left-aligned; a negative width means the same.
    append(b, text);
    const size_t field = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() < field)
        append(b, std::string(field - text.size(), ' '));
}

// Spaces and ':' as the naming rule has it, and control characters (a
// newline or tab from a strftime format, a direction override in a camera's
// name), which no file name should hold: the characters no new name may
// hold either (core_name.h).
u32 name_character(u32 c)
{
    return is_control_character(c) ? '_' : invalid_to_underscore(c);
}

// name_character over the whole name, a character of several bytes (a
// direction control) included; a byte that is not UTF-8 stays as it is,
// unless it is a C0 control or DEL.
void replace_name_characters(stringbuffer_t& out)
{
    if (!out.str || out.length == 0)
        return;
    std::string text;
    text.reserve(static_cast<size_t>(out.length));
    for (u64 at = 0; at < out.length;)
    {
        u64 skip = 1;
        const u64 step = utf8_sequence(reinterpret_cast<const u8*>(out.str) + at, out.length - at, skip);
        if (step == 0)
        {
            const unsigned char c = static_cast<unsigned char>(out.str[at++]);
            text += c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
            continue;
        }
        u32 codepoint = 0;
        utf8_decode_bounded(out.str, out.length, at, codepoint);
        const u32 mapped = name_character(codepoint);
        if (mapped != codepoint)
            text += static_cast<char>(mapped);
        else
            text.append(out.str + at, static_cast<size_t>(step));
        at += step;
    }
    if (text.size() != out.length)
        stringbuffer_set(out, text);
    else
        std::memcpy(out.storage.buf, text.data(), text.size());
}

std::string extension_letters(const string_t& extension, bool upper)
{
    std::string out;
    if (!extension.str)
        return out;
    for (u64 i = 0; i < extension.length && extension.str[i]; ++i)
    {
        const char c = extension.str[i];
        if (c == '.')
            continue;
        if (c >= 'a' && c <= 'z' && upper)
            out += static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !upper)
            out += static_cast<char>(c - 'A' + 'a');
        else
            out += c;
    }
    return out;
}

// True when the letter is a token; its expansion is appended.
bool expand(builder_t& b, const token_t& token, const name_time_t& time, const string_t& text_a,
            const string_t& text_u, const string_t& text_z, const string_t& camera_name, const string_t& serial,
            const string_t& group, const string_t& camera_file_name, const string_t& extension, i32 camera_number,
            i32 sequence, i32 batch)
{
    const int width = token.width;
    switch (token.letter)
    {
    case 'E':
        append(b, extension_letters(extension, true));
        return true;
    case 'e':
        append(b, extension_letters(extension, false));
        return true;
    default:
        break;
    }
    switch (std::toupper(static_cast<unsigned char>(token.letter)))
    {
    case 'A':
        append_padded(b, clean_text(text_a), width);
        return true;
    case 'B':
        appendf(b, "%0*d", width, batch);
        return true;
    case 'C':
        append_padded(b, clean_text(camera_name), width);
        return true;
    case 'D':
        if (token.has_separator)
            appendf(b, "%04d%c%02d%c%02d", time.year, token.separator, time.month, token.separator, time.day);
        else
            appendf(b, "%04d%02d%02d", time.year, time.month, time.day);
        return true;
    case 'G':
        append_padded(b, clean_text(group), width);
        return true;
    case 'M':
        appendf(b, "%03d", time.millisecond);
        return true;
    case 'N':
        appendf(b, "%0*d", width, camera_number);
        return true;
    case 'O':
    {
        std::string stem = file_stem(camera_file_name);
        filename_sanitise_name(stem);
        append_padded(b, stem, width);
        return true;
    }
    case 'S':
        appendf(b, "%0*d", width, sequence);
        return true;
    case 'T':
        if (token.has_argument)
        {
            char text[PHOTO_NAME_MAX_TIME_TEXT + 1];
            const size_t n = std::strftime(text, sizeof(text), token.argument.c_str(), &time.tm);
            if (n > 0 && n <= PHOTO_NAME_MAX_TIME_TEXT)
                append(b, text, n);
        }
        else if (token.has_separator)
            appendf(b, "%02d%c%02d%c%02d", time.hour, token.separator, time.minute, token.separator, time.second);
        else
            appendf(b, "%02d%02d%02d", time.hour, time.minute, time.second);
        return true;
    case 'U':
        append_padded(b, clean_text(text_u), width);
        return true;
    case 'X':
        append_padded(b, clean_text(serial), width);
        return true;
    case 'Z':
        append_padded(b, clean_text(text_z), width);
        return true;
    default:
        return false;
    }
}
} // namespace

void photo_compute_filename(stringbuffer_t& out, const string_t& expression, const string_t& text_a,
                            const string_t& text_u, const string_t& text_z, const string_t& camera_name,
                            const string_t& serial, const string_t& group, const string_t& camera_file_name,
                            const string_t& extension, i32 camera_number, i32 sequence, i32 batch)
{
    name_time_t time;
    read_time(time);
    stringbuffer_clear(out);
    const char* ext = extension.str ? extension.str : "";
    const u64 ext_length = utf8_prefix(ext, extension.str ? strnlen(ext, extension.length) : 0,
                                       MTP_PHOTO_MAX_EXTENSION_BYTES);
    builder_t b{out, PHOTO_NAME_MAX_BYTES - ext_length, false, false};

    const char* text = expression.str ? expression.str : "";
    const u64 length = expression.str ? strnlen(expression.str, expression.length) : 0;
    u64 pos = 0;
    while (pos < length && !b.full)
    {
        const u64 start = pos;
        while (pos < length && text[pos] != '[')
            ++pos;
        append(b, text + start, pos - start);
        if (pos >= length)
            break;
        token_t token;
        read_token(text, length, pos, token);
        if (token.matched && expand(b, token, time, text_a, text_u, text_z, camera_name, serial, group,
                                    camera_file_name, extension, camera_number, sequence, batch))
        {
            pos += token.length;
            continue;
        }
        // Not a token: the '[' is literal and the rest is read as text.
        append(b, "[", 1);
        ++pos;
    }
    b.full = false;
    b.limit = PHOTO_NAME_MAX_BYTES;
    append(b, ext, ext_length);

    replace_name_characters(out);
    // The name is one component inside its folder, whatever the expression,
    // a strftime format or an outside text put into it.
    filename_sanitise_name(out);
    if (out.length == 1 && out.str[0] == '.')
        stringbuffer_set(out, "_");
}

// --- validation ---------------------------------------------------------------------------------

void photo_validation_initialise(photo_validation_t& validation)
{
    std::memset(&validation, 0, sizeof(validation));
}

void photo_validation_release(photo_validation_t& validation)
{
    if (validation.compiled)
        regfree(&validation.regex);
    validation.compiled = false;
}

namespace
{
// What glibc's regcomp builds from an expression, bounded by its structure
// before it is compiled. The compiler copies a repeated piece once per count
// ("x{n,m}" holds m copies, "x+" two, "x*" and "x?" one), so nested
// repetitions multiply; and its closures over parts that may match nothing
// grow with every loop around them: a repetition of such a part, or of a
// part that is already repeated, takes it seconds to minutes in a few
// characters ("a+*+++++", "(a?b?){1,100}", "((x*y*)+z*)+"). So the guard
// refuses by shape, not by a list of examples:
// - one quantifier per part: none on a part that already has one, directly
//   or through groups that hold only it ("a+*", "a{1,}+", "(a+)+");
// - no repetition of a part that can match nothing ("(a*)+", "(a|)*",
//   "(^)+"); an optional one ("(|x)?") copies nothing and is taken;
// - at most VALIDATION_MAX_QUANTIFIER_DEPTH quantifiers nested through
//   groups, and VALIDATION_MAX_QUANTIFIERS in all;
// - the copies and optional parts counted as the compiler makes them
//   (PHOTO_VALIDATION_MAX_PIECES, VALIDATION_MAX_OPTIONAL), and optional
//   layers stacked on one piece, groups nested and the text's length capped.
// The expressions users write for names ("^IMG_[0-9]{4}\\.JPG$",
// "(IMG|DSC)_[0-9]+", "(IMG_[0-9]+)?\\.JPG", ".*") stay far below each bound.
struct regex_cost_t
{
    u64 pieces;      // nodes after every repetition is copied out
    u64 optional;    // optional parts and alternatives among them
    u32 layers;      // optional quantifiers stacked on one piece, through groups
    u32 depth;       // quantifiers nested on the deepest piece, through groups
    bool nullable;   // the part may match nothing
    bool quantified; // one quantified piece, alone or in groups that hold only it
};

const regex_cost_t NO_COST = {0, 0, 0, 0, false, false};
const u64 VALIDATION_MAX_OPTIONAL = 512;
// "x??" copied by seven '+' compiles in about 40 ms; each further layer
// multiplies that several times.
const u32 VALIDATION_MAX_OPTIONAL_LAYERS = 2;
const u32 VALIDATION_MAX_NESTING = 64;
// "((IMG|DSC)_[0-9]+(_[a-z]+)?)?" nests three; twelve plain '+' groups
// nested already take the compiler a tenth of a second.
const u32 VALIDATION_MAX_QUANTIFIER_DEPTH = 3;
const u32 VALIDATION_MAX_QUANTIFIERS = 32;
// Counts above this fail to compile anyway (glibc's RE_DUP_MAX).
const u64 VALIDATION_MAX_COUNT = 0x7FFF;

class RegexCost
{
public:
    explicit RegexCost(const std::string& pattern)
        : m_text(pattern), m_pos(0), m_depth(0), m_quantifiers(0), m_why(nullptr)
    {
    }

    // False with the reason when the expression would grow past the bounds.
    bool Measure(const char*& why)
    {
        regex_cost_t cost = NO_COST;
        bool empty = false;
        const bool ok = Alternatives(cost, empty) && Check(cost);
        why = m_why;
        return ok;
    }

private:
    bool Refuse(const char* why)
    {
        m_why = why;
        return false;
    }

    bool Check(const regex_cost_t& cost)
    {
        if (cost.pieces > PHOTO_VALIDATION_MAX_PIECES)
            return Refuse("its repetitions grow too large");
        if (cost.optional > VALIDATION_MAX_OPTIONAL)
            return Refuse("too many optional repetitions");
        return true;
    }

    // Saturating: both bounds are far below the caps, so a capped sum is refused.
    static u64 Sum(u64 a, u64 b) { return a + b < a || a + b > 0xFFFFFFFFull ? 0xFFFFFFFFull : a + b; }
    static u64 Product(u64 a, u64 b) { return a && b > 0xFFFFFFFFull / a ? 0xFFFFFFFFull : a * b; }

    // The sizes of a part added to the whole; what the whole may match is
    // the caller's to say.
    bool Add(regex_cost_t& total, const regex_cost_t& part)
    {
        total.pieces = Sum(total.pieces, part.pieces);
        total.optional = Sum(total.optional, part.optional);
        total.layers = std::max(total.layers, part.layers);
        total.depth = std::max(total.depth, part.depth);
        return Check(total);
    }

    // branch ('|' branch)*, up to a ')' or the end. An empty branch lets the
    // whole group match nothing, as a '?' on it would: `empty` says so.
    bool Alternatives(regex_cost_t& cost, bool& empty)
    {
        size_t start = m_pos;
        if (!Branch(cost))
            return false;
        empty = m_pos == start;
        while (m_pos < m_text.size() && m_text[m_pos] == '|')
        {
            ++m_pos;
            regex_cost_t branch = NO_COST;
            start = m_pos;
            if (!Branch(branch))
                return false;
            empty = empty || m_pos == start;
            const bool nullable = cost.nullable || branch.nullable;
            branch.pieces = Sum(branch.pieces, 1);
            branch.optional = Sum(branch.optional, 1);
            if (!Add(cost, branch))
                return false;
            cost.nullable = nullable;
            cost.quantified = false;
        }
        return true;
    }

    // Pieces up to a '|', a ')' or the end; an empty branch matches nothing.
    bool Branch(regex_cost_t& cost)
    {
        u32 count = 0;
        bool nullable = true;
        bool quantified = false;
        // A ')' without its '(' is an ordinary character, which a quantifier
        // may follow (the compiler takes "x)*{0,200}" so).
        while (m_pos < m_text.size() && m_text[m_pos] != '|' && (m_text[m_pos] != ')' || m_depth == 0))
        {
            regex_cost_t piece = NO_COST;
            if (!Piece(piece) || !Add(cost, piece))
                return false;
            nullable = nullable && piece.nullable;
            quantified = piece.quantified;
            ++count;
        }
        cost.nullable = nullable;
        cost.quantified = count == 1 && quantified;
        return true;
    }

    // An atom and its quantifier; a second one is refused.
    bool Piece(regex_cost_t& cost)
    {
        if (!Atom(cost))
            return false;
        for (;;)
        {
            u64 low = 0, high = 0;
            bool unbounded = false;
            if (!Quantifier(low, high, unbounded))
                return true;
            if (++m_quantifiers > VALIDATION_MAX_QUANTIFIERS)
                return Refuse("more than 32 quantifiers");
            if (cost.quantified)
                return Refuse("a quantifier on a part that already has one");
            if ((unbounded || high > 1) && cost.nullable)
                return Refuse("a repeated part that can match nothing");
            if (++cost.depth > VALIDATION_MAX_QUANTIFIER_DEPTH)
                return Refuse("quantifiers nested more than 3 deep");
            // The copies the compiler makes, and how many of them may be absent.
            u64 copies, optional;
            if (unbounded)
            {
                copies = low ? low + 1 : 1;
                optional = 1;
            }
            else
            {
                copies = high ? high : 0;
                optional = high - low;
            }
            cost.pieces = Sum(Product(cost.pieces, copies), 1);
            cost.optional = Sum(Product(cost.optional, copies), optional);
            if (low == 0 && ++cost.layers > VALIDATION_MAX_OPTIONAL_LAYERS)
                return Refuse("optional parts stacked too deep");
            cost.nullable = cost.nullable || low == 0;
            cost.quantified = true;
            if (!Check(cost))
                return false;
        }
    }

    // One quantifier at the position: *, +, ? or an interval; false for none.
    bool Quantifier(u64& low, u64& high, bool& unbounded)
    {
        if (m_pos >= m_text.size())
            return false;
        const char c = m_text[m_pos];
        unbounded = false;
        if (c == '*' || c == '+' || c == '?')
        {
            ++m_pos;
            low = c == '+' ? 1 : 0;
            high = c == '?' ? 1 : 0;
            unbounded = c != '?';
            return true;
        }
        if (c != '{')
            return false;
        // "{n}", "{n,}", "{n,m}" (also "{,m}"); anything else is a literal '{'.
        size_t p = m_pos + 1;
        bool have_low = Number(p, low);
        if (!have_low)
            low = 0;
        high = low;
        if (p < m_text.size() && m_text[p] == ',')
        {
            ++p;
            if (!Number(p, high))
                unbounded = true;
        }
        else if (!have_low)
            return false;
        if (p >= m_text.size() || m_text[p] != '}')
            return false;
        if (!unbounded && high < low)
            high = low; // refused by the compiler
        m_pos = p + 1;
        return true;
    }

    bool Number(size_t& p, u64& value)
    {
        const size_t start = p;
        value = 0;
        while (p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9')
        {
            if (value <= VALIDATION_MAX_COUNT)
                value = value * 10 + static_cast<u64>(m_text[p] - '0');
            ++p;
        }
        return p > start;
    }

    bool Atom(regex_cost_t& cost)
    {
        const char c = m_text[m_pos];
        cost = NO_COST;
        cost.pieces = 1;
        if (c == '(')
        {
            if (++m_depth > VALIDATION_MAX_NESTING)
                return Refuse("groups nested too deep");
            ++m_pos;
            regex_cost_t inner = NO_COST;
            bool empty = false;
            if (!Alternatives(inner, empty))
                return false;
            if (empty && ++inner.layers > VALIDATION_MAX_OPTIONAL_LAYERS)
                return Refuse("optional parts stacked too deep");
            if (m_pos < m_text.size() && m_text[m_pos] == ')')
                ++m_pos;
            --m_depth;
            cost = inner;
            cost.pieces = Sum(inner.pieces, 1);
            return Check(cost);
        }
        if (c == '\\')
        {
            // A back-reference makes matching backtrack without bound: glibc
            // overflows its stack on "(|)(\1\1)*" and takes minutes per name
            // on "(.*)(.*)(.*)(.*)(.*)\5x". Names never need one. Inside a
            // bracket expression the backslash is a literal (SkipBracket).
            if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] >= '0' && m_text[m_pos + 1] <= '9')
                return Refuse("back-references are not supported");
            m_pos += m_pos + 1 < m_text.size() ? 2 : 1;
            return true;
        }
        if (c == '[')
        {
            SkipBracket();
            return true;
        }
        // Anchors match no character: repeated, they are closures over nothing.
        cost.nullable = c == '^' || c == '$';
        // A quantifier with nothing before it is a plain character here.
        ++m_pos;
        return true;
    }

    // A bracket expression is one piece: past its closing ']' (a ']' right
    // after '[' or "[^" belongs to the set, as do "[:class:]" and the like).
    void SkipBracket()
    {
        size_t j = m_pos + 1;
        if (j < m_text.size() && m_text[j] == '^')
            ++j;
        if (j < m_text.size() && m_text[j] == ']')
            ++j;
        for (; j < m_text.size() && m_text[j] != ']'; ++j)
            if (m_text[j] == '[' && j + 1 < m_text.size() &&
                (m_text[j + 1] == ':' || m_text[j + 1] == '.' || m_text[j + 1] == '='))
            {
                const char end = m_text[j + 1];
                size_t k = j + 2;
                while (k + 1 < m_text.size() && !(m_text[k] == end && m_text[k + 1] == ']'))
                    ++k;
                j = k + 1;
            }
        m_pos = j < m_text.size() ? j + 1 : m_text.size();
    }

    const std::string& m_text;
    size_t m_pos;
    u32 m_depth;
    u32 m_quantifiers;
    const char* m_why;
};

// The expression compiled into regex, or false with the log line that says
// why (only when `log`) and a short reason in `why`.
bool validation_build(const string_t& text, regex_t& regex, bool log, stringbuffer_t* why)
{
    const std::string pattern(text.str, strnlen(text.str, text.length));
    char reason[160];
    const char* why_text = nullptr;
    if (pattern.size() > PHOTO_VALIDATION_MAX_BYTES)
    {
        std::snprintf(reason, sizeof(reason), "longer than %llu bytes",
                      static_cast<unsigned long long>(PHOTO_VALIDATION_MAX_BYTES));
        if (log)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Filename validation refused, %s: %llu", reason,
                       static_cast<unsigned long long>(pattern.size()));
    }
    else if (!RegexCost(pattern).Measure(why_text))
    {
        std::snprintf(reason, sizeof(reason), "%s", why_text);
        if (log)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to compile filename validation (%s): %s", reason,
                       pattern.c_str());
    }
    else
    {
        const int error = regcomp(&regex, pattern.c_str(), REG_EXTENDED);
        if (error == 0)
            return true;
        regerror(error, &regex, reason, sizeof(reason));
        if (log)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to compile filename validation: %s",
                       pattern.c_str());
    }
    if (why)
        stringbuffer_set(*why, reason);
    return false;
}
} // namespace

bool photo_validation_compile(photo_validation_t& validation, const string_t& text)
{
    if (!text.str || text.length == 0)
    {
        photo_validation_release(validation);
        return true;
    }
    regex_t regex;
    if (!validation_build(text, regex, true, nullptr))
        return false;
    photo_validation_release(validation);
    validation.regex = regex;
    validation.compiled = true;
    return true;
}

bool photo_validation_check(const string_t& text)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    const bool ok = photo_validation_compile(validation, text);
    photo_validation_release(validation);
    return ok;
}

bool photo_validation_explain(const string_t& text, stringbuffer_t& why)
{
    stringbuffer_clear(why);
    if (!text.str || text.length == 0)
        return true;
    regex_t regex;
    if (!validation_build(text, regex, false, &why))
        return false;
    regfree(&regex);
    return true;
}

bool photo_validation_is_set(const photo_validation_t& validation)
{
    return validation.compiled;
}

bool photo_validation_match(const photo_validation_t& validation, const string_t& name)
{
    if (!validation.compiled)
        return true;
    const char* text = name.str ? name.str : "";
    const u64 length = name.str ? name.length : 0;
    // A name with a zero byte inside cannot be matched whole.
    if (strnlen(text, length) != length)
        return false;
    // POSIX matching is leftmost-longest: when any match covers the whole
    // name, the match found at position 0 does.
    regmatch_t match;
    if (regexec(&validation.regex, text, 1, &match, 0) != 0)
        return false;
    return match.rm_so == 0 && static_cast<u64>(match.rm_eo) == length;
}
} // namespace orvo
