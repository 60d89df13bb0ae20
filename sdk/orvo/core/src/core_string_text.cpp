// Code-point walking: the UTF-8 iterator, trimming, removal and in-place
// mapping of stringbuffer_t texts, and the predicates the callers pass in.
// None of these allocate; they move bytes inside the existing storage.
#include "orvo/core/core_string.h"

#include <cstring>
#include <string>

namespace orvo
{
// Matches only tab, line feed, carriage return and space; other Unicode spaces are kept by
// trimming and removal with this predicate.
bool is_whitespace(u32 c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

bool is_dot(u32 c)
{
    return c == '.';
}

// A mapper for stringbuffer_transform: space and colon become underscore, and any other code point
// comes back unchanged.
u32 invalid_to_underscore(u32 c)
{
    return (c == ' ' || c == ':') ? '_' : c;
}

// C0 and C1 controls, plus the bidirectional marks, embeddings, overrides and isolates and the
// line and paragraph separators, which can reorder or break displayed text.
bool is_control_character(u32 c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Writes one to four bytes and no terminator, so out needs room for four. For example, U+00E9
// gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
u64 utf8_encode(u32 c, char* out)
{
    if (c < 0x80)
    {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void utf8iterator_initialise(utf8iterator_t& iterator, const char* text)
{
    iterator.codepoint = 0;
    iterator.position = 0;
    iterator.step = 0;
    // A null text becomes the empty text, so the first next returns false. Position and step start
    // at zero, so that call decodes at offset 0.
    iterator.text = text ? text : empty_str.str;
}

// Decodes the sequence at text; 0 when it is the end or cannot be decoded.
static u64 utf8_decode(const unsigned char* s, u32& codepoint)
{
    unsigned char b0 = s[0];
    if (b0 == 0)
        return 0;
    if (b0 < 0x80)
    {
        codepoint = b0;
        return 1;
    }
    u64 length;
    u32 c;
    if (b0 <= 0xDF)
    {
        length = 2;
        c = b0 & 0x1F;
    }
    else if (b0 <= 0xEF)
    {
        length = 3;
        c = b0 & 0x0F;
    }
    else if (b0 <= 0xF7)
    {
        length = 4;
        c = b0 & 0x07;
    }
    else
        return 0;
    // Continuation bytes are not validated beyond not being the terminator.
    for (u64 i = 1; i < length; ++i)
    {
        // A terminator inside a sequence stops decoding, so a cut-off sequence at the end is never
        // read past its terminator.
        if (s[i] == 0)
            return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    codepoint = c;
    return length;
}

bool utf8iterator_next(utf8iterator_t& iterator)
{
    // The next sequence starts where the last one ended. On failure the fields keep their old
    // values, so position + step is how far the walk got; stringbuffer_remove relies on this.
    u64 position = iterator.position + iterator.step;
    u32 codepoint = 0;
    u64 step = utf8_decode(reinterpret_cast<const unsigned char*>(iterator.text) + position, codepoint);
    if (step == 0)
        return false;
    iterator.codepoint = codepoint;
    iterator.position = position;
    iterator.step = step;
    return true;
}

// Returns the length of a well-formed sequence, or 0 with skip set to the bytes to drop. E0 80
// fails at the second byte with skip 1, because after E0 that byte must be at least A0. C0, C1, F5
// and above, and a lone continuation byte also give skip 1.
u64 utf8_sequence(const u8* in, u64 n, u64& skip)
{
    const u8 c = in[0];
    if (c < 0x80)
        return 1;
    u64 length;
    u8 low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // overlong
        else if (c == 0xED)
            high = 0x9F; // surrogates
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        length = 4;
        if (c == 0xF0)
            low = 0x90; // overlong
        else if (c == 0xF4)
            high = 0x8F; // past U+10FFFF
    }
    else
    {
        skip = 1;
        return 0;
    }
    u64 i = 1;
    // n bounds the reads. E2 82 with n = 2 stops at i = 2, which is short of 3, so it reports skip
    // 2.
    for (; i < length && i < n; ++i)
    {
        const u8 lo = i == 1 ? low : 0x80;
        const u8 hi = i == 1 ? high : 0xBF;
        if (in[i] < lo || in[i] > hi)
            break;
    }
    if (i == length)
        return length;
    skip = i;
    return 0;
}

bool stringbuffer_set_well_formed(stringbuffer_t& buffer, const string_t& text)
{
    const u8* in = reinterpret_cast<const u8*>(text.str);
    const u64 n = text.str ? text.length : 0;
    u64 i = 0;
    u64 skip = 1;
    // The first pass finds the first bad byte without copying anything.
    for (u64 length; i < n && (length = utf8_sequence(in + i, n - i, skip)) != 0;)
        i += length;
    if (i == n) // the common case: nothing to replace
        return stringbuffer_set(buffer, text);
    // The valid prefix is copied as it is. From here on, each rejected run becomes one U+FFFD.
    std::string clean(text.str, i);
    while (i < n)
    {
        const u64 length = utf8_sequence(in + i, n - i, skip);
        if (length)
        {
            clean.append(text.str + i, length);
            i += length;
        }
        else
        {
            clean.append("\xEF\xBF\xBD", 3);
            // For "A" followed by E2 82, the A is kept and the two cut-off bytes become one
            // replacement character.
            i += skip;
        }
    }
    return stringbuffer_set(buffer, string_make(clean.data(), clean.size()));
}

// Returns 0 only for a null text or at the end. A bad run yields U+FFFD and its skip, so a
// caller's loop always advances.
u64 utf8_decode_bounded(const char* text, u64 length, u64 position, u32& codepoint)
{
    if (!text || position >= length)
        return 0;
    const u8* in = reinterpret_cast<const u8*>(text) + position;
    u64 skip = 1;
    const u64 step = utf8_sequence(in, length - position, skip);
    if (step == 0)
    {
        codepoint = 0xFFFD;
        return skip;
    }
    // Indexed by the step, from 1 to 4, to strip the length bits from the lead byte.
    static const u8 lead_mask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    u32 c = in[0] & lead_mask[step];
    for (u64 i = 1; i < step; ++i)
        c = (c << 6) | (in[i] & 0x3F);
    codepoint = c;
    return step;
}

// Writes the new length into the buffer without touching the storage size.
static void set_length(stringbuffer_t& buffer, u64 length)
{
    if (length == 0)
    {
        stringbuffer_clear(buffer);
        return;
    }
    buffer.storage.num_bytes = length;
    // Callers only shorten the text, so the terminator lands inside storage that held the longer
    // text.
    buffer.storage.buf[length] = 0;
    buffer.str = reinterpret_cast<const char*>(buffer.storage.buf);
    buffer.length = length;
}

void stringbuffer_trimleft(stringbuffer_t& buffer, codepoint_predicate_t predicate)
{
    if (buffer.length == 0)
        return;
    char* text = reinterpret_cast<char*>(buffer.storage.buf);
    utf8iterator_t it;
    utf8iterator_initialise(it, text);
    u64 cut = 0;
    while (utf8iterator_next(it))
    {
        if (!predicate(it.codepoint))
            break;
        // The byte offset just past the last matching code point. The walk also ends at an
        // undecodable sequence, so trimming never passes one.
        cut = it.position + it.step;
    }
    if (cut == 0)
        return;
    u64 rest = buffer.length - cut;
    std::memmove(text, text + cut, rest);
    set_length(buffer, rest);
}

void stringbuffer_trimright(stringbuffer_t& buffer, codepoint_predicate_t predicate)
{
    if (buffer.length == 0)
        return;
    const unsigned char* text = buffer.storage.buf;
    u64 end = buffer.length; // the text is cut here
    while (end > 0)
    {
        u64 start = end - 1;
        int continuation = 0;
        // Steps back over at most three continuation bytes to find the lead byte of the last code
        // point.
        while ((text[start] & 0xC0) == 0x80)
        {
            if (start == 0 || ++continuation > 3)
                break;
            --start;
        }
        if ((text[start] & 0xC0) == 0x80)
            break; // no lead byte within reach
        u32 codepoint = 0;
        u64 step = utf8_decode(text + start, codepoint);
        // The sequence must end exactly at end. Otherwise the trailing bytes are not one whole
        // code point, and trimming stops there.
        if (step == 0 || start + step != end)
            break;
        if (!predicate(codepoint))
            break;
        end = start;
    }
    if (end != buffer.length)
        set_length(buffer, end);
}

void stringbuffer_trim(stringbuffer_t& buffer, codepoint_predicate_t predicate)
{
    // Right first, so the left trim's memmove has fewer bytes to shift.
    stringbuffer_trimright(buffer, predicate);
    stringbuffer_trimleft(buffer, predicate);
}

void stringbuffer_remove(stringbuffer_t& buffer, codepoint_predicate_t predicate)
{
    if (buffer.length == 0)
        return;
    char* text = reinterpret_cast<char*>(buffer.storage.buf);
    utf8iterator_t it;
    utf8iterator_initialise(it, text);
    // write never passes the read position, so each memmove moves bytes toward the front. With "a
    // b" and is_whitespace, b moves from 2 to 1 and the length becomes 2.
    u64 write = 0;
    u64 read_end = 0;
    while (utf8iterator_next(it))
    {
        read_end = it.position + it.step;
        if (predicate(it.codepoint))
            continue;
        if (write != it.position)
            std::memmove(text + write, text + it.position, it.step);
        write += it.step;
    }
    // An undecodable sequence ends the walk; it and the rest are kept as they are.
    u64 tail = buffer.length - read_end;
    if (tail && write != read_end)
        std::memmove(text + write, text + read_end, tail);
    set_length(buffer, write + tail);
}

void stringbuffer_transform(stringbuffer_t& buffer, codepoint_mapper_t mapper)
{
    if (buffer.length == 0)
        return;
    char* text = reinterpret_cast<char*>(buffer.storage.buf);
    utf8iterator_t it;
    utf8iterator_initialise(it, text);
    while (utf8iterator_next(it))
    {
        u32 mapped = mapper(it.codepoint);
        // Only ASCII to ASCII changes are written, one byte for one byte, so the length and
        // offsets stay the same. A mapping to or from a multibyte code point is ignored.
        if (it.codepoint <= 127 && mapped <= 127 && mapped != it.codepoint)
            text[it.position] = static_cast<char>(mapped);
    }
}
} // namespace orvo
