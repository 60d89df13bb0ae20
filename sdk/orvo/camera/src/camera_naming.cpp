// Photo naming by filename expression, and the whole-name validation.
// Tokens are read with the four patterns "[%c]", "[%c%20i]", "[%c%c]" and
// "[%c%40[^]]]", tried in that order, each needing its closing ']'. The reader
// below follows the formatted-input rules of those patterns (an integer width
// in any base with its sign, white space skipped before it) without calling
// sscanf, whose out-of-range integers are undefined.
#include "orvo/camera/camera_naming.h"

#include "orvo/camera/src/mtp_photofile_internal.h"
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

// The name as it is expanded, one component at a time: the expression's
// own '/' (written, a [D/] separator, a strftime format) end a component;
// texts from outside hold none. Each finished sub folder is made safe and
// cut there and then, so that a long one costs nothing after it: the camera
// number and the sequence after a long text still reach the name.
struct builder_t
{
    std::string component; // the component being expanded, as written
    bool component_full;   // it reached COMPONENT_EXPANSION_BYTES: the rest of it is dropped
    std::string folders;   // the finished sub folders, each made safe and cut, with their '/'
    bool folders_too_long; // no folder could hold them: they are left out
    u32 folder_cuts;       // sub folders cut to fit the file system
    u32 file_cuts;         // the file name cut to fit it
};

// What one component may take as it is expanded: four times a name's limit,
// so that a component of four-byte characters that all become '_' still
// fills a name before it is cut (a longer one is cut in any case).
const u64 COMPONENT_EXPANSION_BYTES = 4 * MTP_PHOTO_MAX_NAME_BYTES;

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

std::string replace_name_characters(const std::string& name);

// A finished sub folder: the characters no name may hold replaced, removed
// when it names the folder itself or its parent ("", ".", ".."), else made
// one safe component and cut to a name's limit.
void finish_folder(builder_t& b)
{
    std::string component = replace_name_characters(b.component);
    const bool capped = b.component_full;
    b.component.clear();
    b.component_full = false;
    if (component.empty() || component == "." || component == "..")
        return;
    filename_sanitise_folder_name(component);
    if (mtp_photoname_cut_folder(component) || capped)
        ++b.folder_cuts;
    if (b.folders_too_long)
        return;
    b.folders += component;
    b.folders += '/';
    // Past the system's limit for a whole path no folder can hold them, so
    // none is kept (and the name stays bounded, however long the
    // expression).
    if (b.folders.size() >= PATH_MAX)
    {
        b.folders.clear();
        b.folders_too_long = true;
    }
}

void append(builder_t& b, const char* text, u64 length)
{
    while (length > 0)
    {
        const char* slash = static_cast<const char*>(std::memchr(text, '/', length));
        const u64 piece = slash ? static_cast<u64>(slash - text) : length;
        if (!b.component_full)
        {
            const u64 room = COMPONENT_EXPANSION_BYTES - b.component.size();
            const u64 taken = piece > room ? utf8_prefix(text, piece, room) : piece;
            b.component.append(text, static_cast<size_t>(taken));
            b.component_full = taken < piece;
        }
        if (!slash)
            return;
        finish_folder(b);
        text += piece + 1;
        length -= piece + 1;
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

// A text from outside, as one piece. A full component takes nothing more,
// and such a text holds no '/' that would end it: it is not even copied (a
// camera's name of 4,096 bytes for each of thousands of tokens).
void append_outside(builder_t& b, const string_t& text, int width)
{
    if (!b.component_full)
        append_padded(b, clean_text(text), width);
}

// Spaces and ':' as the naming rule has it, and control characters (a
// newline or tab from a strftime format, a direction override in a camera's
// name), which no file name should hold: the characters no new name may
// hold either (core_name.h).
u32 name_character(u32 c)
{
    return is_control_character(c) ? '_' : invalid_to_underscore(c);
}

// name_character over the whole text, a character of several bytes (a
// direction control) included; a byte that is not UTF-8 becomes '_' when it
// is a control byte or not ASCII.
std::string replace_name_characters(const std::string& name)
{
    std::string text;
    text.reserve(name.size());
    const u64 length = name.size();
    for (u64 at = 0; at < length;)
    {
        u64 skip = 1;
        const u64 step = utf8_sequence(reinterpret_cast<const u8*>(name.data()) + at, length - at, skip);
        if (step == 0)
        {
            // A byte of no UTF-8 sequence is no character either: kept, it
            // would be dropped by the first copy that reads the name as text
            // and could leave a "." component behind.
            const unsigned char c = static_cast<unsigned char>(name[at++]);
            text += c < 0x20 || c >= 0x7F ? '_' : static_cast<char>(c);
            continue;
        }
        u32 codepoint = 0;
        utf8_decode_bounded(name.data(), length, at, codepoint);
        const u32 mapped = name_character(codepoint);
        if (mapped != codepoint)
            text += static_cast<char>(mapped);
        else
            text.append(name, static_cast<size_t>(at), static_cast<size_t>(step));
        at += step;
    }
    return text;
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
        // The camera's text: its separators make no sub folder.
        if (c == '/' || c == '\\')
            out += '_';
        else if (c >= 'a' && c <= 'z' && upper)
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
    case 'e':
        if (!b.component_full)
            append(b, extension_letters(extension, token.letter == 'E'));
        return true;
    default:
        break;
    }
    switch (std::toupper(static_cast<unsigned char>(token.letter)))
    {
    case 'A':
        append_outside(b, text_a, width);
        return true;
    case 'B':
        appendf(b, "%0*d", width, batch);
        return true;
    case 'C':
        append_outside(b, camera_name, width);
        return true;
    case 'D':
        if (token.has_separator)
            appendf(b, "%04d%c%02d%c%02d", time.year, token.separator, time.month, token.separator, time.day);
        else
            appendf(b, "%04d%02d%02d", time.year, time.month, time.day);
        return true;
    case 'G':
        append_outside(b, group, width);
        return true;
    case 'M':
        appendf(b, "%03d", time.millisecond);
        return true;
    case 'N':
        appendf(b, "%0*d", width, camera_number);
        return true;
    case 'O':
    {
        if (b.component_full)
            return true;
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
        append_outside(b, text_u, width);
        return true;
    case 'X':
        append_outside(b, serial, width);
        return true;
    case 'Z':
        append_outside(b, text_z, width);
        return true;
    default:
        return false;
    }
}
} // namespace

namespace
{
// Says once per expression what its names lost to the file system's
// limits; the first name that lost it is given as the example.
void log_cuts(photo_name_log_t* log, const string_t& expression, const builder_t& b, const std::string& name)
{
    if (!log)
        return;
    const int length = static_cast<int>(expression.length);
    const char* text = expression.str ? expression.str : "";
    if ((b.folder_cuts || b.file_cuts) && !string_equal(log->cut_expression, expression))
    {
        stringbuffer_set(log->cut_expression, expression);
        // The length each kind of component was cut to: a sub folder to a
        // name's limit, the file name to less, with room for its "_n".
        char what[160];
        if (b.folder_cuts && b.file_cuts)
            std::snprintf(what, sizeof(what),
                          "each sub folder cut to %llu bytes and the file name to %llu bytes with its extension",
                          static_cast<unsigned long long>(MTP_PHOTO_MAX_NAME_BYTES),
                          static_cast<unsigned long long>(MTP_PHOTO_MAX_FILE_BYTES));
        else if (b.folder_cuts)
            std::snprintf(what, sizeof(what), "each sub folder cut to %llu bytes",
                          static_cast<unsigned long long>(MTP_PHOTO_MAX_NAME_BYTES));
        else
            std::snprintf(what, sizeof(what), "the file name cut to %llu bytes with its extension",
                          static_cast<unsigned long long>(MTP_PHOTO_MAX_FILE_BYTES));
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Filename expression gives names longer than the file system takes, %s: %.*s - as in: %s", what,
                   length, text, name.c_str());
    }
    if (b.folders_too_long && !string_equal(log->folders_expression, expression))
    {
        photo_name_log_folders_left_out(*log, expression, string_make(name.c_str(), name.size()), empty_str);
    }
}
} // namespace

void photo_name_log_initialise(photo_name_log_t& log)
{
    stringbuffer_initialise(log.cut_expression);
    stringbuffer_initialise(log.folders_expression);
}

void photo_name_log_release(photo_name_log_t& log)
{
    stringbuffer_release(log.cut_expression);
    stringbuffer_release(log.folders_expression);
}

void photo_name_log_folders_left_out(photo_name_log_t& log, const string_t& expression, const string_t& name,
                                     const string_t& folder)
{
    if (string_equal(log.folders_expression, expression))
        return;
    stringbuffer_set(log.folders_expression, expression);
    if (folder.length)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo sub folders too long for the file system in %.*s, photos of the filename expression are "
                   "saved without them: %.*s - as: %.*s",
                   static_cast<int>(folder.length), folder.str, static_cast<int>(expression.length),
                   expression.str ? expression.str : "", static_cast<int>(name.length), name.str ? name.str : "");
    else
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA,
                   "Photo sub folders too long for the file system, photos of the filename expression are saved "
                   "without them: %.*s - as: %.*s",
                   static_cast<int>(expression.length), expression.str ? expression.str : "",
                   static_cast<int>(name.length), name.str ? name.str : "");
}

void photo_compute_filename(stringbuffer_t& out, const string_t& expression, const string_t& text_a,
                            const string_t& text_u, const string_t& text_z, const string_t& camera_name,
                            const string_t& serial, const string_t& group, const string_t& camera_file_name,
                            const string_t& extension, i32 camera_number, i32 sequence, i32 batch)
{
    photo_compute_filename(out, expression, text_a, text_u, text_z, camera_name, serial, group, camera_file_name,
                           extension, camera_number, sequence, batch, nullptr);
}

void photo_compute_filename(stringbuffer_t& out, const string_t& expression, const string_t& text_a,
                            const string_t& text_u, const string_t& text_z, const string_t& camera_name,
                            const string_t& serial, const string_t& group, const string_t& camera_file_name,
                            const string_t& extension, i32 camera_number, i32 sequence, i32 batch,
                            photo_name_log_t* log)
{
    name_time_t time;
    read_time(time);
    stringbuffer_clear(out);
    const char* ext = extension.str ? extension.str : "";
    const u64 ext_length = utf8_prefix(ext, extension.str ? strnlen(ext, extension.length) : 0,
                                       MTP_PHOTO_MAX_EXTENSION_BYTES);
    builder_t b{std::string(), false, std::string(), false, 0, 0};

    const char* text = expression.str ? expression.str : "";
    const u64 length = expression.str ? strnlen(expression.str, expression.length) : 0;
    u64 pos = 0;
    while (pos < length)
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
    // The extension is the camera's text: its '/' make no sub folder, and it
    // is never cut with the expansion before it.
    std::string file = b.component;
    const bool capped = b.component_full;
    std::string safe_ext(ext, ext_length);
    std::replace(safe_ext.begin(), safe_ext.end(), '/', '_');
    std::replace(safe_ext.begin(), safe_ext.end(), '\\', '_');
    file += safe_ext;
    file = replace_name_characters(file);
    filename_sanitise_name(file);
    // An expression that ends in '/' names a folder, not a photo: the file
    // in it needs a name of its own.
    if (file.empty() && (!b.folders.empty() || b.folders_too_long))
        file = "_";
    if (mtp_photoname_cut_file(file) || capped)
        ++b.file_cuts;
    // Sub folders that no folder could hold with this file in them (the
    // shortest folder is "/") are left out here; the folder a photo is
    // saved in may leave out more, and its saver says so.
    if (!b.folders.empty() && !mtp_photoname_path_fits("/", b.folders, file.size()))
    {
        b.folders.clear();
        b.folders_too_long = true;
    }
    const std::string name = b.folders + file;
    if (!stringbuffer_set(out, string_make(name.c_str(), name.size())))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to allocate memory: %llu bytes",
                   static_cast<unsigned long long>(name.size() + 1));
    log_cuts(log, expression, b, name);
}

// --- validation ---------------------------------------------------------------------------------

void photo_validation_initialise(photo_validation_t& validation)
{
    ere_initialise(validation.expression);
}

void photo_validation_release(photo_validation_t& validation)
{
    ere_release(validation.expression);
}

namespace
{
// The expression compiled into `into` (or only checked when null); false
// with the log line that says why (only when `log`) and the reason in `why`.
bool validation_build(const string_t& text, ere_t* into, bool log, stringbuffer_t* why)
{
    ere_refusal_t refusal = {false, ""};
    if (text.length > PHOTO_VALIDATION_MAX_BYTES)
    {
        refusal.why = "longer than 1024 bytes";
        if (log)
            log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Filename validation refused, %s: %llu", refusal.why,
                       static_cast<unsigned long long>(text.length));
    }
    else if (into ? ere_compile(*into, text, &refusal) : ere_check(text, &refusal))
        return true;
    else if (log)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_CAMERA, "Failed to compile filename validation (%s): %.*s",
                   refusal.why, static_cast<int>(text.length), text.str);
    if (why)
        stringbuffer_set(*why, refusal.why);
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
    return validation_build(text, &validation.expression, true, nullptr);
}

bool photo_validation_check(const string_t& text)
{
    return !text.str || text.length == 0 || validation_build(text, nullptr, true, nullptr);
}

bool photo_validation_explain(const string_t& text, stringbuffer_t& why)
{
    stringbuffer_clear(why);
    return !text.str || text.length == 0 || validation_build(text, nullptr, false, &why);
}

bool photo_validation_is_set(const photo_validation_t& validation)
{
    return ere_is_compiled(validation.expression);
}

bool photo_validation_match(const photo_validation_t& validation, const string_t& name)
{
    if (!photo_validation_is_set(validation))
        return true;
    return ere_match(validation.expression, name);
}
} // namespace orvo
