// The process-wide log. A line is composed on the thread that writes it, in
// a buffer of that thread's own: header, text pieces and line feed, each
// followed by a zero byte. The log lock is taken only to hand the finished
// pieces to the handler, so formatting never holds up another thread, and the
// pieces of one line still reach the handler together. Nothing here logs or
// allocates through heap_alloc, which logs its failures: malloc directly.
#include "orvo/core/core_log.h"

#include "orvo/core/core_mutex.h"
#include "orvo/core/core_platform.h"
#include "orvo/core/core_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace orvo
{
const string_t loglevel_map[7] = {{"None", 4},  {"Info", 4},    {"Debug", 5},  {"Error", 5},
                                  {"Trace", 5}, {"Warning", 7}, {"Verbose", 7}};
const string_t logmodule_map[13] = {{"Unknown", 7},  {"App", 3},     {"Camera", 6},   {"Example", 7}, {"Font", 4},
                                    {"General", 7},  {"Graphics", 8}, {"Image", 5},   {"Message", 7}, {"Network", 7},
                                    {"Script", 6},   {"Test", 4},    {"Max", 3}};
const string_t utf8_bom = {"\xEF\xBB\xBF", 3};

namespace
{
// Enabled level bits per module; read by every logger without the lock.
std::atomic<u8> logstates[LOGMODULE_MAX];

// Room kept free at the end of every line buffer for the note that replaces
// a piece that could not be kept, and for the line feed after it, so that an
// allocation failure is always reported whole.
const u64 NOTE_ROOM = 80;
// A line whose buffer could not be allocated at all is written in this much
// room of its own: its header, the note and the line feed.
const u64 FALLBACK_SIZE = 128;

// One line being composed: its pieces one after another, each followed by a
// zero byte, so that every piece reaches the handler zero-terminated in place.
struct logentry_t
{
    char* data; // malloc'd, or `fallback` when that failed
    u64 size;
    u64 used;
    u32 generation; // of the opening the buffer was sized in
    bool begun;
    bool noted;     // a piece was replaced by the allocation-failure note
    // Handed over and waiting for the log lock: the next waiting line, and
    // set under the lock once the handler has had it.
    logentry_t* next;
    pthread_t writer; // the thread that handed it over
    std::atomic<bool> delivered;
    char fallback[FALLBACK_SIZE];
};

// The lock, the list of waiting lines and what the handler reads each have
// a cache line of their own: threads waiting for the lock poll it and push
// onto the list while the holder is writing lines.
struct logcontext_t
{
    alignas(64) global_mutex_t lock;
    // Finished lines waiting for the lock, the newest first. Whoever holds
    // the lock hands all of them to the handler at once, so that under load
    // one holder writes the lines of every waiting thread while their
    // owners, once they get the lock, find their line already written.
    alignas(64) std::atomic<logentry_t*> waiting{nullptr};
    // Lines written so far: waiting threads watch it to tell a holder that is
    // busy writing (worth waiting for) from one that has lost its processor
    // or is held up in the handler (time to sleep).
    alignas(64) std::atomic<u64> progress{0};
    alignas(64) std::atomic<log_handler_t> handler{nullptr};
    std::atomic<void*> user{nullptr};
    int open_count = 0;
    std::atomic<bool> open{false}; // written under the lock, read by loggers without it
    // Raised by every first open. A thread's buffer left from an earlier
    // opening starts again at the initial size, as if it had been freed by
    // the close.
    std::atomic<u32> generation{0};
    // Until this time (monotonic nanoseconds) the machine is taken to be
    // busy: a thread waiting for its line sleeps on the lock at once instead
    // of polling, for polling threads would take the processors the holder
    // of the lock needs.
    alignas(64) std::atomic<i64> busy_until{0};
};

// Never destroyed: a thread abandoned at its stop limit may still log while
// the process exits, after static destructors have run, and must find the
// lock and the waiting lines where they were.
logcontext_t& log_context()
{
    static logcontext_t* context = new logcontext_t;
    return *context;
}

// The debugging hook's pair is swapped and called under a lock of its own, as
// the log's handler is under the log lock: a failed check never reaches one
// handler with another's user pointer, and no handler is called once its
// replacement is installed. The lock is static and never destroyed.
struct debugcontext_t
{
    debug_handler_t handler = debug_default_handler;
    void* user = nullptr;
    global_mutex_t lock;
};
debugcontext_t debug_context;
// Set while this thread runs a debug handler: a check failing inside it must
// not wait for the lock its own thread holds.
thread_local bool debug_in_handler = false;

// What a thread keeps for its lines. Trivially destructible and zeroed at
// thread start, so it is usable at any point of a thread's life, including
// while the process exits; the buffers are freed by a thread-exit hook.
struct logthread_t
{
    logentry_t block; // log_lock .. log_unlock
    logentry_t line;  // log_writef, log_write and pieces written outside a block
    bool registered;  // the thread-exit hook knows this thread
    // The last second broken down into local time: one localtime_r (and its
    // process-wide lock) per second per thread, not one per line.
    bool clock_cached;
    u32 clock_generation;
    i64 clock_second;
    int hour, minute, second;
};
thread_local logthread_t log_thread;

void entry_free(logentry_t& entry)
{
    if (entry.data != entry.fallback)
        std::free(entry.data);
    entry.data = nullptr;
    entry.size = 0;
    entry.used = 0;
}

// A thread leaves no line waiting (hand_over returns once its line is
// written), so its buffers are its own when it ends.
void release_thread(void* record)
{
    logthread_t* thread = static_cast<logthread_t*>(record);
    entry_free(thread->block);
    entry_free(thread->line);
    // A later exit hook that logs allocates again and registers again.
    thread->registered = false;
}

struct threadkey_t
{
    pthread_key_t key;
    bool valid;
};

const threadkey_t& thread_key()
{
    static const threadkey_t key = [] {
        threadkey_t made{};
        made.valid = pthread_key_create(&made.key, release_thread) == 0;
        return made;
    }();
    return key;
}

// Without the key a thread's buffers stay with it when it ends; the lines are
// written all the same.
void register_thread()
{
    logthread_t& thread = log_thread;
    if (thread.registered)
        return;
    const threadkey_t& key = thread_key();
    thread.registered = key.valid && pthread_setspecific(key.key, &thread) == 0;
}

// Starts an empty line in the entry. Without memory for a buffer the line is
// written in the entry's own small room, where its text gives way to the
// note; false then, for the opening that requires a real buffer.
bool entry_begin(logentry_t& entry)
{
    const u32 generation = log_context().generation.load(std::memory_order_acquire);
    if (entry.data && entry.generation != generation && entry.size != LOG_INITIAL_BUFFER_SIZE)
        entry_free(entry);
    if (!entry.data || entry.data == entry.fallback)
    {
        char* made = static_cast<char*>(std::malloc(static_cast<size_t>(LOG_INITIAL_BUFFER_SIZE)));
        entry.data = made ? made : entry.fallback;
        entry.size = made ? LOG_INITIAL_BUFFER_SIZE : FALLBACK_SIZE;
        if (made)
            register_thread();
    }
    entry.generation = generation;
    entry.used = 0;
    entry.begun = true;
    entry.noted = false;
    return entry.data != entry.fallback;
}

// Grows the buffer to `size` bytes, keeping the pieces it holds.
bool entry_grow(logentry_t& entry, u64 size)
{
    if (size <= entry.size)
        return true;
    char* grown = nullptr;
    if (entry.data == entry.fallback)
    {
        grown = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (grown)
        {
            std::memcpy(grown, entry.fallback, static_cast<size_t>(entry.used));
            register_thread();
        }
    }
    else
        grown = static_cast<char*>(std::realloc(entry.data, static_cast<size_t>(size)));
    if (!grown)
        return false;
    entry.data = grown;
    entry.size = size;
    return true;
}

// Bytes a piece may still take, leaving the note's room free.
u64 entry_room(const logentry_t& entry)
{
    return entry.used + NOTE_ROOM < entry.size ? entry.size - NOTE_ROOM - entry.used : 0;
}

// A piece that could not be kept is replaced by a note saying so, in the room
// kept for it. One note a line: later failures of the same line add nothing.
void entry_note_failure(logentry_t& entry, u64 wanted)
{
    if (entry.noted)
        return;
    entry.noted = true;
    const u64 room = entry.size - entry.used;
    int written = std::snprintf(entry.data + entry.used, static_cast<size_t>(room),
                                "(line dropped: failed to allocate %llu bytes)", static_cast<unsigned long long>(wanted));
    if (written > 0)
        entry.used += static_cast<u64>(written) + 1;
}

// Room for a piece of `length` bytes: the buffer grows to twice its size,
// or to what the line needs when that is more. False (the note written)
// when it cannot grow.
bool entry_make_room(logentry_t& entry, u64 length)
{
    if (length < entry_room(entry))
        return true;
    const u64 need = entry.used + length + 1 + NOTE_ROOM;
    if (entry_grow(entry, need > entry.size * 2 ? need : entry.size * 2))
        return true;
    entry_note_failure(entry, need);
    return false;
}

// The program's own text as it is: headers and the rows of a hex dump.
void entry_add_raw(logentry_t& entry, const char* text, u64 length)
{
    if (!entry_make_room(entry, length))
        return;
    std::memcpy(entry.data + entry.used, text, static_cast<size_t>(length));
    entry.data[entry.used + length] = 0;
    entry.used += length + 1;
}

// --- escaping ---------------------------------------------------------------------------------
// A line of the log is one line whatever its text holds: every control
// character (is_control_character) is written as an escape, "\n", "\r",
// "\t", "\x1b" for the other C0 controls and DEL, "\u202e" for the C1
// controls, the separators and the direction controls, and a byte that is
// not UTF-8 as "\x.." too, so that no text of a name, a path or another
// computer can begin a line of its own, carry a terminal's escape sequence
// or reorder what is shown after it. The only line feeds kept are the
// program's own in a line of several pieces (log_lock): one that begins or
// ends the format or literal text of a piece.
enum feeds_t : u32
{
    FEEDS_NONE = 0,
    FEEDS_FIRST = 1, // the piece's first byte, when it is a line feed, stays one
    FEEDS_LAST = 2,  // the same for its last byte
    FEEDS_ALL = 4,   // every line feed stays one (log_print_lines)
};

// The line feeds a format or literal piece begins or ends with.
u32 feeds_of(const char* format)
{
    if (!format || !*format)
        return FEEDS_NONE;
    const size_t length = std::strlen(format);
    return (format[0] == '\n' ? FEEDS_FIRST : FEEDS_NONE) | (format[length - 1] == '\n' ? FEEDS_LAST : FEEDS_NONE);
}

const char HEX_DIGITS[] = "0123456789abcdef";

// The character at in (n bytes readable) as it is written: its escape, or
// itself. Every byte of it is read before out is written, so out may trail
// in within the same buffer. Returns the bytes read; `written` is set to
// the bytes written (at most 6). Without out, only counts.
u64 escape_one(const char* in, u64 n, char* out, u64& written, bool keep_feed)
{
    const u8 c = static_cast<u8>(in[0]);
    if ((c >= 0x20 && c < 0x7F) || (c == '\n' && keep_feed))
    {
        if (out)
            out[0] = static_cast<char>(c);
        written = 1;
        return 1;
    }
    u64 read = 1;
    u32 codepoint = c;
    bool byte = c < 0x80; // a C0 control, DEL, or a byte that is not UTF-8
    if (!byte)
    {
        u64 skip = 1;
        read = utf8_sequence(reinterpret_cast<const u8*>(in), n, skip);
        if (read == 0)
        {
            read = 1;
            byte = true;
        }
        else
            utf8_decode_bounded(in, n, 0, codepoint);
    }
    if (!byte && !is_control_character(codepoint))
    {
        // Forward, byte by byte: out may overlap in from behind.
        for (u64 i = 0; out && i < read; ++i)
            out[i] = in[i];
        written = read;
        return read;
    }
    char escape[6];
    escape[0] = '\\';
    if (byte && (c == '\n' || c == '\r' || c == '\t'))
    {
        escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        written = 2;
    }
    else if (byte)
    {
        escape[1] = 'x';
        escape[2] = HEX_DIGITS[c >> 4];
        escape[3] = HEX_DIGITS[c & 15];
        written = 4;
    }
    else
    {
        // Every such character is below U+10000.
        escape[1] = 'u';
        for (int i = 0; i < 4; ++i)
            escape[2 + i] = HEX_DIGITS[(codepoint >> (12 - 4 * i)) & 15];
        written = 6;
    }
    if (out)
        std::memcpy(out, escape, static_cast<size_t>(written));
    return read;
}

bool keeps_feed(u64 at, u64 n, u32 feeds)
{
    return (feeds & FEEDS_ALL) || (at == 0 && (feeds & FEEDS_FIRST)) || (at + 1 == n && (feeds & FEEDS_LAST));
}

// The length of the text once escaped; n when nothing needs it, found by
// a scan that stops at nothing but printable ASCII.
u64 escaped_length(const char* text, u64 n, u32 feeds)
{
    u64 at = 0;
    while (at < n && static_cast<u8>(text[at]) >= 0x20 && static_cast<u8>(text[at]) < 0x7F)
        ++at;
    u64 length = at;
    while (at < n)
    {
        u64 written = 0;
        at += escape_one(text + at, n - at, nullptr, written, keeps_feed(at, n, feeds));
        length += written;
    }
    return length;
}

// Writes the escaped text to out, which may trail in within one buffer by
// at least the growth the escapes bring.
void escape_text(char* out, const char* in, u64 n, u32 feeds)
{
    for (u64 at = 0; at < n;)
    {
        u64 written = 0;
        at += escape_one(in + at, n - at, out, written, keeps_feed(at, n, feeds));
        out += written;
    }
}

// Text that is not the program's own, escaped as it is added.
void entry_add(logentry_t& entry, const char* text, u64 length, u32 feeds)
{
    const u64 escaped = escaped_length(text, length, feeds);
    if (escaped == length)
    {
        entry_add_raw(entry, text, length);
        return;
    }
    if (!entry_make_room(entry, escaped))
        return;
    escape_text(entry.data + entry.used, text, length, feeds);
    entry.data[entry.used + escaped] = 0;
    entry.used += escaped + 1;
}

// The piece of `length` bytes just formatted at the end of the entry (not
// yet counted in it) becomes its escaped form, moved up first so that the
// escapes never overtake what is still to be read.
void entry_escape_formatted(logentry_t& entry, u64 length, u32 feeds)
{
    const u64 escaped = escaped_length(entry.data + entry.used, length, feeds);
    if (escaped != length)
    {
        if (!entry_make_room(entry, escaped))
            return;
        char* start = entry.data + entry.used;
        const u64 shift = escaped - length;
        std::memmove(start + shift, start, static_cast<size_t>(length));
        escape_text(start, start + shift, length, feeds);
        start[escaped] = 0;
    }
    entry.used += escaped + 1;
}

// The line feed that ends a line, in the room kept for it when nothing else
// is left.
void entry_end_line(logentry_t& entry)
{
    if (entry.used + 2 > entry.size && !entry_grow(entry, entry.used + 2))
        return;
    entry.data[entry.used] = '\n';
    entry.data[entry.used + 1] = 0;
    entry.used += 2;
}

// Formats a piece into the entry, escaped (entry_add's rule). When it does
// not fit the buffer grows to the text's length * 2 + 2 (or to what the
// line needs, when more) and keeps that size for later lines. An empty or
// failed format adds nothing; a formatted zero byte ends the piece, as it
// would end a C string.
void entry_format(logentry_t& entry, u32 feeds, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int result = std::vsnprintf(entry.data + entry.used, static_cast<size_t>(entry_room(entry)), format, copy);
    va_end(copy);
    while (result > 0 && static_cast<u64>(result) >= entry_room(entry))
    {
        const u64 need = entry.used + static_cast<u64>(result) + 1 + NOTE_ROOM;
        const u64 size = static_cast<u64>(result) * 2 + 2;
        if (!entry_grow(entry, size > need ? size : need))
        {
            entry_note_failure(entry, size > need ? size : need);
            return;
        }
        va_copy(copy, args);
        result = std::vsnprintf(entry.data + entry.used, static_cast<size_t>(entry_room(entry)), format, copy);
        va_end(copy);
    }
    if (result > 0)
        entry_escape_formatted(entry, std::strlen(entry.data + entry.used), feeds);
}

void entry_printf(logentry_t& entry, const char* format, ...) ORVO_PRINTF_FORMAT(2, 3);
void entry_printf(logentry_t& entry, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    entry_format(entry, feeds_of(format), format, args);
    va_end(args);
}

u32 level_bit_position(u32 level)
{
    switch (level)
    {
    case LOGLEVEL_INFO: return 1;
    case LOGLEVEL_DEBUG: return 2;
    case LOGLEVEL_ERROR: return 3;
    case LOGLEVEL_TRACE: return 4;
    case LOGLEVEL_WARNING: return 5;
    case LOGLEVEL_VERBOSE: return 6;
    default: return 0;
    }
}

// "[hh:mm:ss.mmm <module> <level>] " as "[%02d:%02d:%02d.%03d %8.8s %8.8s] "
// would write it, composed by hand: printf's field handling cost more than
// the rest of a line. Returns its length, or 0 for a value outside its
// field (the caller then formats it the slow way, with the same result).
const u64 HEADER_SIZE = 40; // 33 used

void header_digits(char*& out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += digits;
}

// %8.8s: at most eight characters, right-aligned in eight.
void header_name(char*& out, const string_t& name)
{
    u64 length = name.str ? strnlen(name.str, static_cast<size_t>(name.length < 8 ? name.length : 8)) : 0;
    std::memset(out, ' ', static_cast<size_t>(8 - length));
    std::memcpy(out + 8 - length, name.str ? name.str : "", static_cast<size_t>(length));
    out += 8;
}

u64 header_compose(char* header, int hour, int minute, int second, int milliseconds, const string_t& module,
                   const string_t& level)
{
    if (hour < 0 || hour > 99 || minute < 0 || minute > 99 || second < 0 || second > 99 || milliseconds < 0 ||
        milliseconds > 999)
        return 0;
    char* out = header;
    *out++ = '[';
    header_digits(out, hour, 2);
    *out++ = ':';
    header_digits(out, minute, 2);
    *out++ = ':';
    header_digits(out, second, 2);
    *out++ = '.';
    header_digits(out, milliseconds, 3);
    *out++ = ' ';
    header_name(out, module);
    *out++ = ' ';
    header_name(out, level);
    *out++ = ']';
    *out++ = ' ';
    return static_cast<u64>(out - header);
}

// The header carries the time the line was composed by its thread, which may
// be a little earlier than the time another thread's line reached the
// handler before it.
void entry_header(logentry_t& entry, u32 level, u32 module)
{
    logthread_t& thread = log_thread;
    const i64 now = time_get_wallclock();
    const i64 seconds = now / 1000000;
    int milliseconds = static_cast<int>((now % 1000000) / 1000);
    const u32 generation = log_context().generation.load(std::memory_order_relaxed);
    if (!thread.clock_cached || thread.clock_second != seconds || thread.clock_generation != generation)
    {
        const time_t when = static_cast<time_t>(seconds);
        struct tm fields;
        thread.clock_cached = localtime_r(&when, &fields) != nullptr;
        thread.clock_second = seconds;
        thread.clock_generation = generation;
        thread.hour = thread.clock_cached ? fields.tm_hour : 0;
        thread.minute = thread.clock_cached ? fields.tm_min : 0;
        thread.second = thread.clock_cached ? fields.tm_sec : 0;
    }
    if (!thread.clock_cached)
        milliseconds = 0;
    const string_t module_name = logmodule_to_str(module);
    const string_t level_name = loglevel_to_str(level);
    char header[HEADER_SIZE];
    const u64 length = header_compose(header, thread.hour, thread.minute, thread.second, milliseconds, module_name,
                                      level_name);
    if (length > 0)
        entry_add_raw(entry, header, length);
    else
        entry_printf(entry, "[%02d:%02d:%02d.%03d %8.8s %8.8s] ", thread.hour, thread.minute, thread.second,
                     milliseconds, module_name.str, level_name.str);
}

// The line this thread is handing to the handler, for log_line_writer.
thread_local const logentry_t* delivering = nullptr;

// Hands every piece of the entry to the handler. The log lock is held and the
// log is open. The pair is read once: it is only swapped under the lock.
void deliver(const logentry_t& entry)
{
    logcontext_t& context = log_context();
    log_handler_t handler = context.handler.load(std::memory_order_relaxed);
    void* user = context.user.load(std::memory_order_relaxed);
    if (!handler)
        handler = log_default_handler;
    for (u64 at = 0; at < entry.used;)
    {
        const char* piece = entry.data + at;
        const u64 length = std::strlen(piece);
        delivering = &entry;
        handler(string_t{piece, length}, user);
        delivering = nullptr;
        at += length + 1;
    }
}

i64 monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<i64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Under the log lock: every line waiting, oldest first, to the handler (a
// log closed meanwhile drops them); the count. Each thread has at most one
// line waiting, so the lines of one thread keep their order.
u32 deliver_waiting(logcontext_t& context)
{
    logentry_t* newest = context.waiting.exchange(nullptr, std::memory_order_acquire);
    logentry_t* oldest = nullptr;
    while (newest)
    {
        logentry_t* next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
    }
    const bool open = context.open.load(std::memory_order_relaxed);
    u32 count = 0;
    while (oldest)
    {
        // The owner may reuse the entry as soon as it is marked.
        logentry_t* next = oldest->next;
        if (open)
            deliver(*oldest);
        oldest->delivered.store(true, std::memory_order_release);
        oldest = next;
        ++count;
    }
    context.progress.fetch_add(count, std::memory_order_relaxed);
    return count;
}

// The holder of the lock goes on writing the lines of other threads while
// more are waiting, up to this many. The handler's data (file buffers, the
// sink's records) then stays in one processor's cache; handed from
// processor to processor with every line or two, the same handler costs
// three times as much. The bound keeps the holder's own wait short.
const u32 DELIVER_LIMIT = 64;
// A thread whose line waits polls while the holder keeps writing lines, for
// sleeping on the lock and being woken costs two system calls, more than
// writing a line. When no line has been written for STALL_LIMIT_NS the
// holder has lost its processor or waits in the handler, and the waiter
// sleeps on the lock instead; it never polls for longer than SPIN_LIMIT_NS.
// A poll that finds itself resumed after PREEMPTED_NS was taken off its
// processor: the machine is busy, and for BUSY_NS waiters sleep at once.
const i64 STALL_LIMIT_NS = 5000;
const i64 SPIN_LIMIT_NS = 200000;
const i64 PREEMPTED_NS = 50000;
const i64 BUSY_NS = 50000000;

// Under the log lock: the waiting lines to the handler, those arriving
// meanwhile too (up to the limit), then the lock given back.
void deliver_and_unlock(logcontext_t& context)
{
    u32 delivered = deliver_waiting(context);
    while (delivered < DELIVER_LIMIT && context.waiting.load(std::memory_order_relaxed))
        delivered += deliver_waiting(context);
    mutex_unlock(context.lock);
}

// Polls until the line has been written (true), the lock is free and this
// thread has written the waiting lines itself (true), or polling is no
// longer worth it (false).
bool poll_for_line(logcontext_t& context, const logentry_t& entry)
{
    i64 start = monotonic_ns();
    if (start < context.busy_until.load(std::memory_order_relaxed))
        return false;
    i64 last = start, stall_since = start;
    u64 seen = context.progress.load(std::memory_order_relaxed);
    for (u32 round = 1;; ++round)
    {
        if (entry.delivered.load(std::memory_order_acquire))
            return true;
        if (!mutex_is_locked(context.lock) && mutex_try_lock(context.lock))
        {
            deliver_and_unlock(context);
            return true;
        }
        cpu_relax();
        if (round % 32 != 0)
            continue;
        const i64 now = monotonic_ns();
        if (now - last >= PREEMPTED_NS)
        {
            context.busy_until.store(now + BUSY_NS, std::memory_order_relaxed);
            return false;
        }
        last = now;
        const u64 written = context.progress.load(std::memory_order_relaxed);
        if (written != seen)
        {
            seen = written;
            stall_since = now;
        }
        if (now - stall_since >= STALL_LIMIT_NS || now - start >= SPIN_LIMIT_NS)
            return false;
    }
}

// Ends the entry and waits until it has been handed to the handler: by this
// thread, together with every other line waiting, or by the thread holding
// the lock, which writes the lines of all waiting threads. The owner may
// reuse the buffer once this returns.
void hand_over(logentry_t& entry)
{
    entry.begun = false;
    if (entry.used == 0)
        return;
    logcontext_t& context = log_context();
    entry.delivered.store(false, std::memory_order_relaxed);
    entry.writer = pthread_self();
    entry.next = context.waiting.load(std::memory_order_relaxed);
    while (!context.waiting.compare_exchange_weak(entry.next, &entry, std::memory_order_release,
                                                  std::memory_order_relaxed))
    {
    }
    // The line must not be left behind in the list while its buffer is
    // reused, so this does not give up (a default mutex does not fail to
    // lock in any case).
    while (!poll_for_line(context, entry))
    {
        if (!mutex_lock(context.lock))
            continue;
        if (entry.delivered.load(std::memory_order_acquire))
            mutex_unlock(context.lock);
        else
            deliver_and_unlock(context);
        return;
    }
}

// The entry a piece joins: the thread's begun block or, outside one, a line
// of its own that piece_end hands over at once. Null while the log is closed.
logentry_t* piece_begin()
{
    logthread_t& thread = log_thread;
    if (thread.block.begun)
        return &thread.block;
    if (!log_is_open() || thread.line.begun)
        return nullptr;
    entry_begin(thread.line);
    return &thread.line;
}

void piece_end(logentry_t* entry)
{
    if (entry && entry == &log_thread.line)
        hand_over(*entry);
}

// The thread's one-call line with its header, or null when the level is
// disabled or the log is closed.
logentry_t* line_begin(u32 level, u32 module)
{
    if (!log_is_enabled(level, module) || !log_is_open())
        return nullptr;
    logentry_t& entry = log_thread.line;
    if (entry.begun)
        return nullptr;
    entry_begin(entry);
    entry_header(entry, level, module);
    return &entry;
}

void line_end(logentry_t& entry)
{
    entry_end_line(entry);
    hand_over(entry);
}

// Writes a line of the General module while the lock is already held (the
// opening's and the closing's own lines).
void write_locked(const char* format, ...) ORVO_PRINTF_FORMAT(1, 2);
void write_locked(const char* format, ...)
{
    logentry_t& entry = log_thread.line;
    if (entry.begun)
        return;
    entry_begin(entry);
    entry_header(entry, LOGLEVEL_INFO, LOGMODULE_GENERAL);
    va_list args;
    va_start(args, format);
    entry_format(entry, FEEDS_NONE, format, args);
    va_end(args);
    entry_end_line(entry);
    entry.begun = false;
    deliver(entry);
}
} // namespace

bool log_open()
{
    logcontext_t& context = log_context();
    if (!mutex_lock(context.lock))
        return false;
    if (++context.open_count > 1)
    {
        mutex_unlock(context.lock);
        return true;
    }
    context.generation.fetch_add(1, std::memory_order_acq_rel);
    // The opening thread's buffer is made here, so that a log that could not
    // write even its first line does not open.
    logentry_t& entry = log_thread.line;
    if (!entry_begin(entry))
    {
        entry.begun = false;
        --context.open_count;
        std::fputs("ERROR: Failed to allocate log buffer\n", stdout);
        std::fflush(stdout);
        mutex_unlock(context.lock);
        return false;
    }
    entry.begun = false;
    context.open.store(true, std::memory_order_release);
    context.user.store(nullptr, std::memory_order_release);
    context.handler.store(log_default_handler, std::memory_order_release);
    for (u32 module = 0; module < LOGMODULE_MAX; ++module)
        logstates[module].store(LOG_DEFAULT_LEVELS, std::memory_order_relaxed);
    write_locked("Log opened: linux %s %s", platform_architecture(), platform_compiler());
    mutex_unlock(context.lock);
    return true;
}

void log_close()
{
    logcontext_t& context = log_context();
    if (!mutex_lock(context.lock))
        return;
    if (context.open_count == 0 || --context.open_count > 0)
    {
        mutex_unlock(context.lock);
        return;
    }
    // Lines handed over before the close are written before its own line.
    deliver_waiting(context);
    if (context.open.load(std::memory_order_relaxed))
        write_locked("%s", "Log closed");
    context.open.store(false, std::memory_order_release);
    context.open_count = 0;
    context.user.store(nullptr, std::memory_order_release);
    context.handler.store(nullptr, std::memory_order_release);
    mutex_unlock(context.lock);
}

bool log_is_open()
{
    return log_context().open.load(std::memory_order_acquire);
}

u64 log_buffer_size()
{
    if (!log_is_open())
        return 0;
    const u32 generation = log_context().generation.load(std::memory_order_acquire);
    u64 size = LOG_INITIAL_BUFFER_SIZE;
    for (const logentry_t* entry : {&log_thread.block, &log_thread.line})
    {
        if (entry->data && entry->data != entry->fallback && entry->generation == generation && entry->size > size)
            size = entry->size;
    }
    return size;
}

void log_set_handler(log_handler_t handler, void* user)
{
    // Handlers run only under the log lock, so installing under it swaps the
    // pair as one and waits for a line that is still in the old handler; no
    // thread calls the old handler once this has returned.
    logcontext_t& context = log_context();
    bool locked = mutex_lock(context.lock);
    // Lines handed over before the swap belong to the old handler.
    if (locked)
        deliver_waiting(context);
    context.user.store(handler ? user : nullptr, std::memory_order_release);
    context.handler.store(handler ? handler : log_default_handler, std::memory_order_release);
    if (handler)
        handler(utf8_bom, user);
    if (locked)
        mutex_unlock(context.lock);
}

pthread_t log_line_writer()
{
    const logentry_t* entry = delivering;
    return entry ? entry->writer : pthread_self();
}

void log_default_handler(const string_t& text, void*)
{
    if (text.str == utf8_bom.str)
        return;
    std::fputs(text.str, stdout);
    std::fflush(stdout);
}

void log_enable(u32 level, u32 module, bool on)
{
    if (module >= LOGMODULE_MAX)
        return;
    u8 bits = static_cast<u8>(level);
    if (on)
        logstates[module].fetch_or(bits, std::memory_order_relaxed);
    else
        logstates[module].fetch_and(static_cast<u8>(~bits), std::memory_order_relaxed);
}

bool log_is_enabled(u32 level, u32 module)
{
    return module < LOGMODULE_MAX && (logstates[module].load(std::memory_order_relaxed) & level) != 0;
}

string_t loglevel_to_str(u32 level)
{
    return loglevel_map[level_bit_position(level)];
}

string_t logmodule_to_str(u32 module)
{
    return module <= LOGMODULE_MAX ? logmodule_map[module] : logmodule_map[LOGMODULE_UNKNOWN];
}

u32 loglevel_from_str(const string_t& text)
{
    for (u32 position = 1; position < 7; ++position)
    {
        if (string_equal(text, loglevel_map[position]))
            return 1u << (position - 1);
    }
    return LOGLEVEL_NONE;
}

u32 logmodule_from_str(const string_t& text)
{
    for (u32 module = 0; module < LOGMODULE_MAX; ++module)
    {
        if (string_equal(text, logmodule_map[module]))
            return module;
    }
    return LOGMODULE_UNKNOWN;
}

bool log_lock(u32 level, u32 module)
{
    if (!log_is_enabled(level, module) || !log_is_open())
        return false;
    // A block begun inside a block of the same thread would wait for itself
    // under a single lock; here it is refused instead.
    logentry_t& entry = log_thread.block;
    if (entry.begun)
        return false;
    entry_begin(entry);
    entry_header(entry, level, module);
    return true;
}

void log_unlock()
{
    logentry_t& entry = log_thread.block;
    if (!entry.begun)
        return;
    line_end(entry);
}

void log_print_header(u32 level, u32 module)
{
    if (logentry_t* entry = piece_begin())
    {
        entry_header(*entry, level, module);
        piece_end(entry);
    }
}

void log_writef(u32 level, u32 module, const char* format, ...)
{
    logentry_t* entry = line_begin(level, module);
    if (!entry)
        return;
    va_list args;
    va_start(args, format);
    entry_format(*entry, FEEDS_NONE, format, args);
    va_end(args);
    line_end(*entry);
}

void log_write(u32 level, u32 module, const char* text)
{
    logentry_t* entry = line_begin(level, module);
    if (!entry)
        return;
    entry_add(*entry, text ? text : "", text ? std::strlen(text) : 0, FEEDS_NONE);
    line_end(*entry);
}

void log_print(const char* text)
{
    if (logentry_t* entry = piece_begin())
    {
        entry_add(*entry, text ? text : "", text ? std::strlen(text) : 0, feeds_of(text));
        piece_end(entry);
    }
}

namespace
{
// A view of text as a piece. A view may hold a zero byte before its end;
// the piece ends there, and a view that starts with one adds nothing.
void print_view(const string_t& text, u32 feeds)
{
    logentry_t* entry = piece_begin();
    if (!entry)
        return;
    const char* str = text.str ? text.str : "";
    const u64 length = text.str ? strnlen(str, static_cast<size_t>(text.length)) : 0;
    if (text.length == 0 || length > 0)
        entry_add(*entry, str, length, feeds);
    piece_end(entry);
}
} // namespace

void log_print_lines(const string_t& text)
{
    print_view(text, FEEDS_ALL);
}

bool log_escape_append(stringbuffer_t& out, const string_t& text)
{
    const u64 length = text.str ? text.length : 0;
    const u64 escaped = escaped_length(text.str, length, FEEDS_NONE);
    if (escaped == 0)
        return true;
    char* at = nullptr;
    if (!stringbuffer_lock(out, out.length + escaped, at))
        return false;
    escape_text(at + out.length, text.str, length, FEEDS_NONE);
    stringbuffer_unlock(out, out.length + escaped);
    return true;
}

void log_print(const string_t& text)
{
    print_view(text, FEEDS_NONE);
}

void log_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_printv(format, args);
    va_end(args);
}

void log_printv(const char* format, va_list args)
{
    if (logentry_t* entry = piece_begin())
    {
        entry_format(*entry, feeds_of(format), format, args);
        piece_end(entry);
    }
}

void log_print(const unsigned char* bytes, u64 num_bytes)
{
    logentry_t* entry = piece_begin();
    if (!entry)
        return;
    entry_printf(*entry, "%llu bytes\n", static_cast<unsigned long long>(num_bytes));
    for (u64 row = 0; row < num_bytes; row += 16)
    {
        char line[96];
        int at = std::snprintf(line, sizeof(line), "%08llx ", static_cast<unsigned long long>(row));
        for (u64 i = 0; i < 16; ++i)
        {
            if (i == 8)
                line[at++] = ' ';
            if (row + i < num_bytes)
                at += std::snprintf(line + at, sizeof(line) - at, " %02X", bytes[row + i]);
            else
                at += std::snprintf(line + at, sizeof(line) - at, "   ");
        }
        line[at++] = ' ';
        line[at++] = ' ';
        line[at++] = '|';
        for (u64 i = 0; i < 16 && row + i < num_bytes; ++i)
        {
            unsigned char c = bytes[row + i];
            line[at++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
        }
        line[at++] = '|';
        line[at++] = '\n';
        entry_add_raw(*entry, line, static_cast<u64>(at));
    }
    piece_end(entry);
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = std::vprintf(format, args);
    va_end(args);
    return result;
}

int snprintf(char* buffer, u64 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    return result;
}

void debug_set_handler(debug_handler_t handler, void* user)
{
    bool locked = mutex_lock(debug_context.lock);
    debug_context.handler = handler ? handler : debug_default_handler;
    debug_context.user = handler ? user : nullptr;
    if (locked)
        mutex_unlock(debug_context.lock);
}

void debug_assert(bool condition, const char* text)
{
    if (condition)
        return;
    if (debug_in_handler || !mutex_lock(debug_context.lock))
    {
        debug_default_handler(string_make(text), nullptr);
        return;
    }
    debug_in_handler = true;
    debug_context.handler(string_make(text), debug_context.user);
    debug_in_handler = false;
    mutex_unlock(debug_context.lock);
}

void debug_default_handler(const string_t& text, void*)
{
    debug_print(text.str);
    platform_debugger_break();
}

void debug_print(const char* text)
{
    std::fputs(text ? text : "", stdout);
    std::fflush(stdout);
}

void debug_break()
{
    platform_debugger_break();
}

bool debug_is_attached()
{
    return platform_debugger_attached();
}

void debug_enable_bugsplat(const char*, const char*, const char*, const char*, const char*) {}
void debug_disable_bugsplat() {}
void debug_bugsplat_details(const char*, const char*) {}
void debug_enable_minidump(const char*) {}
void debug_enable_msvc(bool) {}
} // namespace orvo
