// The sample block timerlog_t, the per-thread CSV profile log and its
// analyser. A profile file is untrusted input when read back: every line is
// parsed by hand with range checks, and scopes are matched with an explicit
// stack so that deep or broken nesting cannot exhaust the thread's stack.
#include "orvo/core/core_profile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <vector>

namespace orvo
{
// Every profile log begins with this line, and profilelog_analyse requires it byte for byte,
// including the line break. Its six column names give the field order that profilelog_write emits
// and parse_record reads back.
const char* const PROFILELOG_HEADER = "stacklevel,type,microseconds,linenumber,filename,label\n";

namespace
{
// Longest file name and label a record may hold.
const u64 PROFILE_FIELD_MAX = 1024;
// The starting room, in samples, of each item's inclusive and exclusive vectors. vector_insert
// grows them past it.
const u64 PROFILE_SAMPLE_ROOM = 100;

// The key holds each thread's open profilelog_t. profile_key_valid guards every use of the key: it
// is stored with release only after pthread_key_create succeeds and loaded with acquire, so a
// thread that sees true also sees the created key.
pthread_key_t profile_key;
std::atomic<bool> profile_key_valid(false);

// --- analysis records ---------------------------------------------------------------

struct profileitem_t
{
    // One report row for each distinct file name and line number. The label is taken from the
    // first scope that creates the row.
    std::string filename;
    std::string label;
    i32 linenumber;
    // This counter goes up only when both samples of a scope were stored, so it stays in step with
    // inclusive.count and exclusive.count.
    long count;
    // Microsecond durations, one per closed scope. Inclusive covers the whole scope; exclusive
    // subtracts the inclusive time of its direct children. Both stay unsorted until report sorts
    // them.
    vector_t<u64> inclusive;
    vector_t<u64> exclusive;
};

struct profilekey_t
{
    // This points into an item's or a record's std::string, so the key is valid only while that
    // string is alive and unchanged.
    const char* filename;
    i32 linenumber;
};

struct profilerecord_t
{
    u32 stacklevel;
    // 'e' opens a scope and 'x' closes one. parse_record rejects any other byte.
    char type;
    u64 microseconds;
    i32 linenumber;
    std::string filename;
    std::string label;
};

// An open scope: its first record and the inclusive time of its children.
struct openscope_t
{
    profilerecord_t opening;
    // The summed inclusive time of the direct child scopes closed so far. It is subtracted from
    // this scope's inclusive time to give its exclusive time.
    u64 children;
};
} // namespace

// Orders items by file name, compared bytewise with strcmp, then by line number, for vector_search
// and vector_insert. For example, ("a.cpp", 9) sorts before ("a.cpp", 12), which sorts before
// ("b.cpp", 1).
template <>
struct container_traits<profileitem_t*>
{
    typedef profilekey_t key_type;
    static key_type key(profileitem_t* const& item) { return key_type{item->filename.c_str(), item->linenumber}; }
    static int compare(const key_type& a, const key_type& b)
    {
        int order = std::strcmp(a.filename, b.filename);
        if (order)
            return order;
        // An explicit three-way comparison, because subtracting two i32 line numbers could
        // overflow at their extremes.
        return a.linenumber < b.linenumber ? -1 : (a.linenumber > b.linenumber ? 1 : 0);
    }
};

namespace
{
// Reads a decimal number at the cursor and moves the cursor past it, so "12,e" yields 12 and
// leaves the cursor on the comma. A leading digit is required because strtoull alone would also
// accept leading spaces and a sign. On false the cursor does not move, but value may already be
// overwritten.
bool parse_unsigned(const char*& cursor, unsigned long long limit, unsigned long long& value)
{
    if (*cursor < '0' || *cursor > '9')
        return false;
    // errno is cleared because strtoull sets it only on overflow, and a stale value would reject
    // good input.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(cursor, &end, 10);
    // On overflow strtoull returns ULLONG_MAX and sets ERANGE. The limit check catches numbers too
    // big for the target field, such as 4294967296 for a u32 level.
    if (errno || value > limit)
        return false;
    cursor = end;
    return true;
}

// Works like parse_unsigned but allows one leading sign and checks the result against the i32
// range, so "-7," yields -7 and "+",  or "3000000000" fail.
bool parse_signed(const char*& cursor, i32& value)
{
    const char* digits = *cursor == '-' || *cursor == '+' ? cursor + 1 : cursor;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(cursor, &end, 10);
    if (errno || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<i32>(parsed);
    cursor = end;
    return true;
}

bool expect_comma(const char*& cursor)
{
    if (*cursor != ',')
        return false;
    ++cursor;
    return true;
}

// One to PROFILE_FIELD_MAX bytes up to a stop byte.
bool parse_text(const char*& cursor, const char* stops, std::string& text)
{
    // strcspn counts bytes up to the first stop byte or the terminating NUL. An empty field, or
    // one of 1025 bytes or more, fails the whole line.
    u64 length = std::strcspn(cursor, stops);
    if (length == 0 || length > PROFILE_FIELD_MAX)
        return false;
    text.assign(cursor, length);
    cursor += length;
    return true;
}

// "level,type,microseconds,line,filename,label"; false for anything else.
bool parse_record(const std::string& line, profilerecord_t& record)
{
    const char* cursor = line.c_str();
    unsigned long long level = 0, microseconds = 0;
    if (!parse_unsigned(cursor, UINT32_MAX, level) || !expect_comma(cursor))
        return false;
    record.stacklevel = static_cast<u32>(level);
    // The type is a single byte. For a line that ends after the comma, this byte is the NUL and
    // the check fails.
    record.type = *cursor;
    if (record.type != 'e' && record.type != 'x')
        return false;
    ++cursor;
    if (!expect_comma(cursor) || !parse_unsigned(cursor, ULLONG_MAX, microseconds) || !expect_comma(cursor) ||
        !parse_signed(cursor, record.linenumber) || !expect_comma(cursor) ||
        !parse_text(cursor, ",", record.filename) || !expect_comma(cursor) || !parse_text(cursor, ",", record.label))
        return false;
    record.microseconds = microseconds;
    return *cursor == 0; // a label that runs into another comma is no record
}

// A whole line without its line break; false at the end of the file.
bool read_line(FILE* file, std::string& line)
{
    // Reads byte by byte with fgetc. A line longer than 4 * PROFILE_FIELD_MAX (4096) bytes is
    // returned cut short, and that line then fails parse_record, which ends read_scopes.
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF)
    {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
        // Far longer than any record can be: stop reading such a file.
        if (line.size() > 4 * PROFILE_FIELD_MAX)
            return true;
    }
    // A last line with no line break still counts as a line. An empty remainder at end of file
    // means there are no more lines.
    return !line.empty();
}

// Frees an item made by item_find_or_add. Its two vectors are released before the delete because
// they are not std containers.
void item_release(profileitem_t* item)
{
    vector_release(item->inclusive);
    vector_release(item->exclusive);
    delete item;
}

profileitem_t* item_find_or_add(vector_t<profileitem_t*>& items, const profilerecord_t& opening)
{
    // Returns the existing item for the opening record's file and line, or else allocates and
    // inserts a new one. It returns null on allocation or insert failure, and the caller then
    // drops only this one sample.
    u64 index = 0;
    if (vector_search(items, profilekey_t{opening.filename.c_str(), opening.linenumber}, index))
        return items.data[index];
    // The nothrow form makes an allocation failure show up as null rather than an exception.
    profileitem_t* item = new (std::nothrow) profileitem_t();
    if (!item)
        return nullptr;
    item->filename = opening.filename;
    item->label = opening.label;
    item->linenumber = opening.linenumber;
    item->count = 0;
    vector_initialise(item->inclusive, PROFILE_SAMPLE_ROOM, false);
    vector_initialise(item->exclusive, PROFILE_SAMPLE_ROOM, false);
    // If the insert fails, the new item is freed here, so nothing is left half-owned.
    if (!vector_insert(items, item))
    {
        item_release(item);
        return nullptr;
    }
    return item;
}

// Sorted ascending by the caller. The lower median: the middle sample of an
// odd count, the lower of the two middle ones of an even count.
u64 median(const vector_t<u64>& samples)
{
    // Needs at least one sample, because an empty vector would wrap the index. With sorted samples
    // {1,3,5,9} the index is (4-1)/2 = 1, giving 3; with five samples the index is 2.
    return samples.data[(samples.count - 1) / 2];
}

bool append_duration(stringbuffer_t& out, u64 microseconds, stringbuffer_t& scratch)
{
    // Formats the duration with time_print_units into scratch, which is reused on each call, then
    // right-aligns it in a 9-wide column after two spaces.
    return time_print_units(microseconds, TIMEUNIT_MICROSECONDS, scratch) &&
           stringbuffer_appendf(out, "  %9s", scratch.str);
}

// The whole report is built before the log lock is taken: nothing that may
// log (an allocation) runs while it is held.
void report(vector_t<profileitem_t*>& items)
{
    // Nothing is sorted or formatted when INFO output is off for this module.
    if (!log_is_enabled(LOGLEVEL_INFO, LOGMODULE_GENERAL))
        return;
    stringbuffer_t text, scratch;
    stringbuffer_initialise(text);
    stringbuffer_initialise(scratch);
    // Every append is chained through ok, so the first failure stops all later formatting and the
    // report is not logged.
    bool ok =
        stringbuffer_set(text, "PROFILE RESULT\n| Statistics (in milliseconds):\n"
                               "|      Count  Inclusive  Exclusive        Min        Max      Line  Label (Filename)\n"
                               "|----------------------------------------------------------------------------------");
    for (u64 i = 0; ok && i < items.count; ++i)
    {
        profileitem_t* item = items.data[i];
        // The samples are sorted in place so that median works and so that data[0] and
        // data[count-1] are the minimum and maximum.
        std::sort(item->inclusive.data, item->inclusive.data + item->inclusive.count);
        std::sort(item->exclusive.data, item->exclusive.data + item->exclusive.count);
        ok =
            stringbuffer_appendf(text, "\n| %10ld", item->count) &&
            append_duration(text, median(item->inclusive), scratch) &&
            append_duration(text, median(item->exclusive), scratch) &&
            append_duration(text, item->inclusive.data[0], scratch) &&
            append_duration(text, item->inclusive.data[item->inclusive.count - 1], scratch) &&
            stringbuffer_appendf(text, "  %8d  %s (%s)", item->linenumber, item->label.c_str(), item->filename.c_str());
    }
    ok = ok && stringbuffer_append(
                   text, "\n|----------------------------------------------------------------------------------\n\n");
    // If log_lock fails, the report is dropped, but both buffers are still released below.
    if (ok && log_lock(LOGLEVEL_INFO, LOGMODULE_GENERAL))
    {
        // The program's own words: its lines stay lines.
        log_print_lines(text);
        log_unlock();
    }
    stringbuffer_release(scratch);
    stringbuffer_release(text);
}

// Matches every closing record with the open scope of its level. Scopes
// left open when a shallower or same-level record arrives are dropped; a
// record that does not parse ends the reading.
void read_scopes(FILE* file, vector_t<profileitem_t*>& items)
{
    // Nesting is tracked in a heap-backed vector of open scopes rather than by recursion; its
    // depth grows only with 'e' records. For example, e0@0, e1@10, x1@40, x0@100 give the child 30
    // µs, and the parent 100 µs inclusive and 70 µs exclusive.
    std::vector<openscope_t> scopes;
    std::string line;
    profilerecord_t record;
    while (read_line(file, line))
    {
        // Removes a trailing CR so that files with CRLF line ends parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Parsing stops at the first bad record. Scopes still open are discarded, and items
        // gathered so far are still reported.
        if (!parse_record(line, record))
            break;
        bool closes = record.type == 'x';
        // An 'x' pops every scope deeper than itself. An 'e' also pops an open scope at its own
        // level, so two enters at level 1 in a row discard the first one.
        while (!scopes.empty() && (scopes.back().opening.stacklevel > record.stacklevel ||
                                   (!closes && scopes.back().opening.stacklevel == record.stacklevel)))
            scopes.pop_back();
        if (!closes)
        {
            scopes.push_back(openscope_t{record, 0});
            continue;
        }
        // After the pops, the top scope is at this level or shallower, and the close matches only
        // at an equal level.
        if (scopes.empty() || scopes.back().opening.stacklevel != record.stacklevel)
            continue; // closes nothing that is open
        u64 start = scopes.back().opening.microseconds;
        // A close stamped earlier than its open gives 0 rather than wrapping round to a huge
        // unsigned value.
        u64 inclusive = record.microseconds >= start ? record.microseconds - start : 0;
        u64 children = scopes.back().children;
        u64 exclusive = inclusive >= children ? inclusive - children : 0;
        // The item is looked up before the pop because the search key points into the opening
        // record's file name, which the pop destroys.
        profileitem_t* item = item_find_or_add(items, scopes.back().opening);
        scopes.pop_back();
        // Both samples are stored or neither is. If the exclusive insert fails, the inclusive
        // sample is taken back out, so the two vectors stay paired and count stays equal to their
        // length.
        if (item && vector_insert(item->inclusive, inclusive))
        {
            if (vector_insert(item->exclusive, exclusive))
                ++item->count;
            else
                vector_remove(item->inclusive, item->inclusive.count - 1);
        }
        // The parent's children total grows even when this sample was dropped, so the parent's
        // exclusive time stays correct.
        if (!scopes.empty())
            scopes.back().children += inclusive;
    }
}

// Frees a record made by profilelog_open and accepts null. It does not close the file, so callers
// close it first.
void profilelog_free(profilelog_t* record)
{
    if (!record)
        return;
    filename_release(record->filename);
    heap_free(record->buffer, ORVO_HEAP_TAG);
    heap_free(record, ORVO_HEAP_TAG);
}

// A thread that ends with its profile log open: keep what it wrote.
void profilelog_thread_exit(void* pointer)
{
    // This is the key's destructor. pthread calls it at thread exit only for a non-null value, so
    // a record already cleared from the key by profilelog_close is not freed twice.
    profilelog_t* record = static_cast<profilelog_t*>(pointer);
    if (record->file)
    {
        profilelog_flush(*record);
        std::fclose(record->file);
    }
    profilelog_free(record);
}

// Writes `text` into the record, flushing first when it does not fit.
bool profilelog_put(profilelog_t& record, const char* text, u64 length)
{
    // Flushes when the free room is smaller than length. A failed flush has already thrown away
    // the buffered bytes, and the text is not written. For example, with capacity 4096, used 4000
    // and length 200, the buffer is flushed, used becomes 0 and the text is copied.
    if (record.capacity - record.used < length && !profilelog_flush(record))
        return false;
    // Refuses text larger than the whole buffer, even after a flush. This also covers a capacity
    // of 0, which is set when the buffer allocation failed.
    if (length > record.capacity)
        return false;
    std::memcpy(record.buffer + record.used, text, length);
    record.used += length;
    return true;
}

void append_field(std::string& line, const char* text)
{
    // A missing or empty field is written as "?" because parse_text rejects empty fields.
    if (!text || !*text)
    {
        line += '?';
        return;
    }
    // The field is cut to PROFILE_FIELD_MAX bytes so that parse_text accepts it when the log is
    // read back.
    u64 length = std::min<u64>(std::strlen(text), PROFILE_FIELD_MAX);
    for (u64 i = 0; i < length; ++i)
    {
        char c = text[i];
        // Commas and line breaks become '_' so that a field cannot split a record or a line. For
        // example, "a,b.cpp" is written as "a_b.cpp".
        line += (c == ',' || c == '\n' || c == '\r') ? '_' : c;
    }
}
} // namespace

// --- timerlog_t ---------------------------------------------------------------------------

bool timerlog_initialise(timerlog_t& timerlog, u64 capacity, u32 unit)
{
    // Every field is reset before any check, so a failed or zero-capacity call leaves an empty
    // timerlog that can still be released.
    timerlog.num_samples = 0;
    timerlog.total = 0;
    timerlog.unit = static_cast<timeunit_t>(unit);
    timerlog.start = 0;
    timerlog.next = 0;
    timerlog.capacity = 0;
    timerlog.samples = nullptr;
    if (capacity == 0)
        return true;
    // Keeps capacity * sizeof(u32) from wrapping round.
    if (capacity > UINT64_MAX / sizeof(u32))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to allocate memory: %llu samples",
                   (unsigned long long)capacity);
        return false;
    }
    timerlog.samples = static_cast<u32*>(heap_alloc(capacity * sizeof(u32), alignof(u32), ORVO_HEAP_TAG));
    if (!timerlog.samples)
        return false;
    std::memset(timerlog.samples, 0, capacity * sizeof(u32));
    timerlog.capacity = capacity;
    return true;
}

void timerlog_release(timerlog_t& timerlog)
{
    // Resets samples, capacity, next, num_samples and total. unit and start keep their values.
    heap_free(timerlog.samples, ORVO_HEAP_TAG);
    timerlog.samples = nullptr;
    timerlog.capacity = 0;
    timerlog.next = 0;
    timerlog.num_samples = 0;
    timerlog.total = 0;
}

// --- profilelog_t ---------------------------------------------------------------------------

bool profilelog_initialise()
{
    // Once the key exists, further calls return at once.
    if (profile_key_valid.load(std::memory_order_acquire))
        return true;
    // profilelog_thread_exit is registered so that a thread ending with its log still open flushes
    // and frees it.
    if (pthread_key_create(&profile_key, profilelog_thread_exit) != 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to create profile log key");
        return false;
    }
    profile_key_valid.store(true, std::memory_order_release);
    return true;
}

void profilelog_release()
{
    if (!profile_key_valid.load(std::memory_order_acquire))
        return;
    // The calling thread's own record would otherwise be lost with the key.
    profilelog_close();
    // The flag is cleared before the key is deleted, so profilelog_current and profilelog_open
    // stop using the key.
    profile_key_valid.store(false, std::memory_order_release);
    pthread_key_delete(profile_key);
}

profilelog_t* profilelog_current()
{
    if (!profile_key_valid.load(std::memory_order_acquire))
        return nullptr;
    // Null when the calling thread has no open log.
    return static_cast<profilelog_t*>(pthread_getspecific(profile_key));
}

bool profilelog_open()
{
    if (!profile_key_valid.load(std::memory_order_acquire))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to open profile log: not initialised");
        return false;
    }
    // Logs are per thread, and a thread that already has one keeps it.
    if (profilelog_current())
        return true;
    profilelog_t* record =
        static_cast<profilelog_t*>(heap_alloc(sizeof(profilelog_t), alignof(profilelog_t), ORVO_HEAP_TAG));
    if (!record)
        return false;
    record->buffer = static_cast<char*>(heap_alloc(PROFILELOG_BUFFER_SIZE, 1, ORVO_HEAP_TAG));
    // A failed buffer allocation leaves capacity at 0 and is caught through ok below.
    record->capacity = record->buffer ? PROFILELOG_BUFFER_SIZE : 0;
    record->used = 0;
    record->file = nullptr;
    filename_initialise(record->filename);

    const stringbuffer_t* name = thread_get_name();
    stringbuffer_t leaf;
    stringbuffer_initialise(leaf);
    dirname_t folder;
    dirname_initialise(folder);
    // For example, thread index 3 named "render" writes profilelog_3_render.csv in the current
    // directory; an unnamed thread gives "profilelog_3_.csv".
    bool ok = record->buffer &&
              stringbuffer_format(leaf, "profilelog_%u_%s.csv", thread_get_index(), name ? name->str : "") &&
              dir_get_current(folder) && filename_set(record->filename, folder.path, leaf);
    dirname_release(folder);
    stringbuffer_release(leaf);
    if (ok)
    {
        // "w" truncates any earlier log of the same name, and 'e' is the glibc flag for
        // close-on-exec.
        record->file = std::fopen(record->filename.path.str, "wbe");
        if (!record->file)
        {
            // errno is saved before log_writef can change it.
            int cause = errno;
            log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to open profile log: %s - %s",
                       record->filename.path.str, std::strerror(cause));
            ok = false;
        }
    }
    // The header goes into the buffer only; it reaches the file on the first flush.
    ok = ok && profilelog_put(*record, PROFILELOG_HEADER, std::strlen(PROFILELOG_HEADER));
    // The record belongs to the thread only after pthread_setspecific succeeds. On any failure, a
    // file already created is closed and removed and the record is freed, so a thread never holds
    // a half-made log.
    if (ok && pthread_setspecific(profile_key, record) != 0)
        ok = false;
    if (!ok)
    {
        if (record->file)
        {
            std::fclose(record->file);
            std::remove(record->filename.path.str);
        }
        profilelog_free(record);
    }
    return ok;
}

bool profilelog_write(profilelog_t& record, u32 stacklevel, char type, u64 microseconds, i32 linenumber,
                      const char* filename, const char* label)
{
    // Other types are refused so that every written line parses back.
    if (type != 'e' && type != 'x')
        return false;
    char numbers[96];
    // 96 bytes hold a u32, a char, a u64 and an i32 in decimal plus four commas, which is at most
    // about 47 bytes.
    std::snprintf(numbers, sizeof(numbers), "%u,%c,%llu,%d,", stacklevel, type, (unsigned long long)microseconds,
                  linenumber);
    std::string line(numbers);
    append_field(line, filename);
    line += ',';
    append_field(line, label);
    line += '\n';
    return profilelog_put(record, line.data(), line.size());
}

bool profilelog_flush(profilelog_t& record)
{
    // With nothing buffered this returns true, even when no file is open.
    if (!record.used)
        return true;
    if (!record.file || std::fwrite(record.buffer, 1, record.used, record.file) != record.used ||
        std::fflush(record.file) != 0)
    {
        int cause = errno;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to write profile log: %s - %s", record.filename.path.str,
                   std::strerror(cause));
        // used is reset on failure as well, so unwritten data is dropped and the buffer can be
        // reused.
        record.used = 0;
        return false;
    }
    record.used = 0;
    return true;
}

void profilelog_close()
{
    profilelog_t* record = profilelog_current();
    if (!record)
        return;
    // The key is cleared first, so the thread-exit destructor cannot reach a record freed here,
    // and profilelog_current returns null while the log is analysed.
    pthread_setspecific(profile_key, nullptr);
    bool saved = profilelog_flush(*record);
    if (std::fclose(record->file) != 0)
    {
        int cause = errno;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to write profile log: %s - %s", record->filename.path.str,
                   std::strerror(cause));
        saved = false;
    }
    record->file = nullptr;
    if (saved)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_GENERAL, "Profile log saved: %s", record->filename.path.str);
        // Analysis runs only on a fully saved file, and its report goes to the INFO log.
        profilelog_analyse(record->filename.path);
    }
    profilelog_free(record);
}

bool profilelog_analyse(const string_t& filename)
{
    std::string path = path_from_string(filename).string();
    // An empty path is reported as a failure to open, without trying to open it.
    FILE* file = path.empty() ? nullptr : file_open(filename, string_make("rbe"));
    if (!file)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to open profile: %s", path.c_str());
        return false;
    }
    std::string line;
    // read_line keeps a CR, so a header line ending in CRLF does not match.
    if (!read_line(file, line) || line + "\n" != PROFILELOG_HEADER)
    {
        std::fclose(file);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Unregonised header in profile: %s", path.c_str());
        return false;
    }

    vector_t<profileitem_t*> items;
    vector_initialise(items, 16, true);
    // std::string and std::vector in read_scopes can throw on allocation. The exception is caught
    // here, and items gathered before it are still reported and freed.
    try
    {
        read_scopes(file, items);
    }
    catch (const std::exception&)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "Failed to read profile: %s", path.c_str());
    }
    std::fclose(file);

    // Items exist only for closed scopes, so every one has a sample.
    report(items);

    // Items are freed only after report, because report reads their samples.
    for (u64 i = 0; i < items.count; ++i)
        item_release(items.data[i]);
    vector_release(items);
    return true;
}
} // namespace orvo
