// Log: rotation of the last run's log, the file and its writer thread, and
// the channel to the viewer. Everything that runs inside the handler (append
// and what it calls) runs under the log core's lock and must neither log nor
// allocate through heap_alloc, which logs its failures; it uses malloc and
// counts instead. The writer never logs: its failures are kept for the tick.
#include "app/app_log.h"

#include "app/app_application.h"
#include "app/app_system.h"
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_platform.h"
#include "orvo/core/core_time.h"
#include "orvo/core/core_privatefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvo
{
const char* const LOG_FILE_NAME = "lumivane3_log.txt";
const char* const LOG_PREVIOUS_FILE_NAME = "lumivane3_prevlog.txt";

namespace
{
const u64 COPY_CHUNK = 65536;
// The gathered line starts with room for a usual line; a buffer that grew
// past the keep size for one long line is given back once that line is out.
const u64 LINE_INITIAL = 512;
const u64 LINE_KEEP = 65536;
// The same for the text waiting for the file: first room, and the size past
// which the writer gives its batch buffer back after writing it.
const u64 PENDING_INITIAL = 65536;
const u64 BATCH_KEEP = 1048576;
// The writer sleeps until a logger has news for it, and looks again after
// this long in any case.
const u64 WRITER_IDLE_US = 1000000;
// Right after a write, less than this waits up to GATHER_US for more: in a
// burst, a write(2) for every few lines slows the loggers (the writer takes
// their lock and the processor that often) far more than a millisecond's
// delay adds to what a crash could cost.
const u64 GATHER_BYTES = 65536;
const u64 GATHER_US = 1000;
// Names tried for a log that could not be rotated, before giving up.
const int ASIDE_ATTEMPTS = 1000;

// Standard output gets every line as well. A terminal sees each line as it
// ends; anything else (a pipe, a file, a journal) is written in blocks and
// flushed on the tick, so that echoing never costs a system call a line.
// An empty piece (a batch buffer never grown is null) is no call at all:
// stdio's pointers are declared never null, empty writes included.
void echo(const char* text, u64 length)
{
    if (!text || length == 0)
        return;
    static const bool terminal = isatty(fileno(stdout)) == 1;
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    if (terminal && text[length - 1] == '\n')
        std::fflush(stdout);
}

bool is_byte_order_mark(const string_t& text)
{
    return text.length == utf8_bom.length && std::memcmp(text.str, utf8_bom.str, utf8_bom.length) == 0;
}

// Appends the whole of source to target, then syncs it. A failure at any
// point cuts the target back to its old size, so it never holds half a run.
bool append_file(const filename_t& target, const filename_t& source)
{
    FILE* in = std::fopen(source.path.str, "rbe");
    if (!in)
        return false;
    FILE* out = std::fopen(target.path.str, "abe");
    if (!out)
    {
        std::fclose(in);
        return false;
    }
    struct stat before;
    bool ok = fstat(fileno(out), &before) == 0;
    char* buffer = static_cast<char*>(std::malloc(COPY_CHUNK));
    ok = ok && buffer;
    while (ok)
    {
        size_t n = std::fread(buffer, 1, COPY_CHUNK, in);
        if (n > 0 && std::fwrite(buffer, 1, n, out) != n)
            ok = false;
        if (n < COPY_CHUNK)
        {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::free(buffer);
    ok = ok && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (!ok && before.st_size >= 0)
        (void)ftruncate(fileno(out), before.st_size);
    if (std::fclose(out) != 0 && ok)
    {
        ok = false;
        (void)truncate(target.path.str, before.st_size);
    }
    std::fclose(in);
    return ok;
}

bool rename_quietly(const string_t& from, const string_t& to)
{
    return std::rename(from.str, to.str) == 0;
}

bool path_exists(const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    return info.exists;
}

// The application's log or previous-log file name, or an empty name for an
// owner that is not the application.
const filename_t& application_file(QObject* owner, bool previous)
{
    static const filename_t none = [] {
        filename_t empty;
        filename_initialise(empty);
        return empty;
    }();
    Application* application = qobject_cast<Application*>(owner);
    if (!application)
        return none;
    return previous ? application->prevLogFile : application->logFile;
}

// One of the log's own names where something else than a regular file
// stood (a link, above all, which the rotation and the open would write
// through to the file it names): moved aside before either runs, and said
// once the log can be written.
struct logaside_t
{
    const char* kind; // null: nothing was in the way
    bool moved;
    int cause;
    stringbuffer_t name;
};

void clear_the_way(const filename_t& file, logaside_t& aside)
{
    aside.kind = datafile_foreign_entry(file);
    aside.moved = aside.kind && datafile_move_aside(file, aside.name);
    aside.cause = errno;
}

void report_aside(logaside_t& aside, const char* label, const filename_t& file)
{
    if (aside.kind && aside.moved)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "%s was %s, not a file of its own: kept as: %s", label,
                   aside.kind, aside.name.str);
    else if (aside.kind)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP,
                   "%s is %s, not a file of its own, and could not be kept aside: %s - %s", label, aside.kind,
                   file.path.str, std::strerror(aside.cause));
    stringbuffer_release(aside.name);
}

void log_rotation(logrotate_t outcome, const filename_t& file, const filename_t& aside)
{
    if (outcome == LOGROTATE_KEPT)
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Previous log could not be rotated, kept as: %s", aside.path.str);
    else if (outcome == LOGROTATE_FAILED)
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to rotate log file, appending to it: %s", file.path.str);
}
} // namespace

logrotate_t logfile_rotate(const filename_t& log, const filename_t& previous, filename_t& aside)
{
    filename_clear(aside);
    if (!file_exists(log.path))
        return LOGROTATE_NONE;
    pathinfo_t info;
    path_getinfo(previous.path, info);
    if (info.exists && !info.is_directory && info.size <= LOG_PREVIOUS_LIMIT)
    {
        if (append_file(previous, log))
            return LOGROTATE_APPENDED;
    }
    else if (!info.is_directory && rename_quietly(log.path, previous.path))
    {
        return LOGROTATE_RENAMED;
    }
    // The old log could not join the history: it keeps its contents under a
    // name of its own, for the truncation of the new log must not cost them.
    stringbuffer_t name;
    stringbuffer_initialise(name);
    logrotate_t outcome = LOGROTATE_FAILED;
    for (int n = 1; n <= ASIDE_ATTEMPTS && outcome == LOGROTATE_FAILED; ++n)
    {
        if (!stringbuffer_format(name, "%s_%d%s", log.stem.str, n, log.extension.str) ||
            !filename_set(aside, log.dir.path, name))
            break;
        if (path_exists(aside.path))
            continue;
        if (rename_quietly(log.path, aside.path))
            outcome = LOGROTATE_KEPT;
        else
            break;
    }
    if (outcome != LOGROTATE_KEPT)
        filename_clear(aside);
    stringbuffer_release(name);
    return outcome;
}

Log::Log(QObject* owner)
    : Log(owner, application_file(owner, false), application_file(owner, true))
{
}

Log::Log(QObject* owner, const filename_t& file, const filename_t& previous)
    : QObject(owner), m_owner(pthread_self()), m_channel(), m_fd(-1), m_pending(), m_batch(),
      m_pendingLimit(LOG_PENDING_LIMIT), m_pendingPeak(0), m_writerRunning(false), m_wakeAt(0),
      m_stopping(false), m_attached(false), m_handler(false), m_line(nullptr), m_lineLength(0), m_lineCapacity(0),
      m_lineFiled(0), m_queued(0), m_heldFirst(nullptr), m_heldLast(nullptr), m_holding(false), m_dropped(0),
      m_droppedShown(0), m_writeError(0), m_writeErrorShown(false), m_draining(false)
{
    filename_initialise(m_fileName);
    mutex_initialise(m_lock);
    mutex_initialise(m_writeLock);
    thread_initialise(m_writer);
    open(file, previous);
}

void Log::open(const filename_t& file, const filename_t& previous)
{
    filename_copy(m_fileName, file);
    int cause = ENOENT;
    logrotate_t rotation = LOGROTATE_NONE;
    filename_t aside;
    filename_initialise(aside);
    logaside_t in_the_way[2] = {};
    for (logaside_t& way : in_the_way)
        stringbuffer_initialise(way.name);
    // A log in the private folder keeps its rule (a link planted on its way
    // is not followed): refused, the run goes on without a log file.
    stringbuffer_t refused;
    stringbuffer_initialise(refused);
    const bool may_open = file.path.length > 0 && dir_judge_private_file(file.path, refused) &&
                          dir_judge_private_file(previous.path, refused);
    if (may_open)
    {
        if (!dir_exists(file.dir.path))
            dir_create(file.dir.path);
        clear_the_way(file, in_the_way[0]);
        clear_the_way(previous, in_the_way[1]);
        rotation = logfile_rotate(file, previous, aside);
        // A log that could be neither rotated nor renamed is continued
        // rather than truncated. Written through the descriptor alone: no
        // stdio buffer holds lines that a crash would cost. Never through a
        // link, which could only be one put there since the look above.
        m_fd = ::open(file.path.str,
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                          (rotation == LOGROTATE_FAILED ? O_APPEND : O_TRUNC),
                      0666);
        cause = errno;
        struct stat info;
        if (m_fd >= 0 && fstat(m_fd, &info) == 0 && info.st_size == 0)
            fileText(utf8_bom.str, utf8_bom.length); // the file's own: never echoed
    }

    m_attached = channel_initialise(m_channel);
    log_set_handler(LogHandler, this);
    m_handler = true;

    if (m_fd >= 0)
    {
        // Without its thread (which thread_run reports) the loggers write
        // the file themselves, as each line ends.
        thread_set(m_writer, writerMain, this, string_make("LOG_WRITER"));
        const bool running = thread_run(m_writer);
        mutex_lock(m_lock);
        m_writerRunning = running;
        mutex_unlock(m_lock);

        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Log file opened: %s", file.path.str);
        datetime_t now;
        datetime_set_now(now);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Date: %02d/%02d/%04d %02d:%02d:%02d.%03d", now.day, now.month,
                   now.year, now.hour, now.minute, now.second, now.microsecond / 1000);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Lumivane 3 %s (linux %s) vanilla", app_version(),
                   platform_architecture());
        identify_os();
        report_aside(in_the_way[0], "Log file", file);
        report_aside(in_the_way[1], "Previous log file", previous);
        log_rotation(rotation, file, aside);
    }
    else
    {
        // Without a data folder there is no file to open, which the start
        // says in its own words.
        if (refused.length)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_APP,
                       "Log file not opened, the private folder's rule refuses it (%s): %s", refused.str,
                       file.path.str);
        else if (file.path.length > 0)
            log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open log file \"%s\": %s", file.path.str,
                       std::strerror(cause));
        report_aside(in_the_way[0], "Log file", file);
        report_aside(in_the_way[1], "Previous log file", previous);
    }
    filename_release(aside);
    stringbuffer_release(refused);
    // Drained on every tick even without a file: other threads' text must
    // never wait for a reader that is not coming.
    if (Application* application = qobject_cast<Application*>(parent()))
        connect(application, &Application::tick, this, &Log::handleUpdate);
}

Log::~Log()
{
    if (m_handler)
    {
        log_write(LOGLEVEL_INFO, LOGMODULE_APP, "Log file closed");
        log_set_handler(nullptr, nullptr);
        m_handler = false;
    }
    stopWriter();
    // Whatever the writer left, and a last line that never ended, still
    // belong in the file; the line on the terminal as well.
    mutex_lock(m_writeLock);
    writeAll();
    if (m_fd < 0 && m_lineLength > 0)
        echo(m_line, m_lineLength);
    std::free(m_line);
    m_line = nullptr;
    m_lineLength = m_lineCapacity = m_lineFiled = 0;
    if (m_fd >= 0)
    {
        (void)fsync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
    std::free(m_pending.data);
    std::free(m_batch.data);
    m_pending = m_batch = text_t();
    mutex_unlock(m_writeLock);
    std::fflush(stdout);
    detach();
    mutex_release(m_writeLock);
    mutex_release(m_lock);
    filename_release(m_fileName);
}

void Log::stopWriter()
{
    mutex_lock(m_lock);
    const bool running = m_writerRunning;
    m_stopping = true;
    m_writerRunning = false;
    mutex_unlock(m_lock);
    if (!running)
        return;
    wake_signal(m_wake);
    // Not bounded by a limit of its own: the writer sees the stop at once
    // unless it is inside a write, which the last lines must follow anyway.
    thread_wait(m_writer, nullptr, nullptr);
    thread_release(m_writer);
}

void Log::writerMain(void* user)
{
    Log& log = *static_cast<Log*>(user);
    bool wrote = false;
    for (;;)
    {
        mutex_lock(log.m_writeLock);
        mutex_lock(log.m_lock);
        const bool stopping = log.m_stopping;
        const bool gather = wrote && !stopping && log.m_pending.length < GATHER_BYTES;
        if (!gather)
            std::swap(log.m_pending, log.m_batch);
        // From here the logger that brings the pending text to this size
        // wakes the writer, once; told before the wait below, the news still
        // ends it at once.
        log.m_wakeAt = gather ? GATHER_BYTES : log.m_batch.length == 0 ? 1 : 0;
        mutex_unlock(log.m_lock);
        wrote = log.m_batch.length > 0;
        log.writeBatch();
        mutex_unlock(log.m_writeLock);
        // At most one batch behind the loggers: what came during this write
        // is taken at once, or after a moment when it is little.
        if (wrote)
            continue;
        if (gather)
            wake_wait(log.m_wake, GATHER_US);
        else if (stopping)
            return;
        else
            wake_wait(log.m_wake, WRITER_IDLE_US);
    }
}

void Log::append(const char* text)
{
    if (text)
        append(text, std::strlen(text));
}

void Log::append(const char* text, u64 length)
{
    if (!text || length == 0)
        return;
    const bool owner = pthread_equal(pthread_self(), m_owner) != 0;
    const bool owners_line = owner || pthread_equal(log_line_writer(), m_owner) != 0;
    const bool ends = text[length - 1] == '\n';
    chunk_t out[2];
    int count = 0;
    mutex_lock(m_lock);
    if (m_lineLength == 0 && ends)
        out[count++] = {text, length, 0}; // a line in one piece needs no gathering
    else if (gather(text, length))
    {
        if (!ends)
        {
            mutex_unlock(m_lock);
            return;
        }
        out[count++] = {m_line, m_lineLength, m_lineFiled};
    }
    else
    {
        // No room to gather: what is held and this piece go out as they are,
        // in pieces, but nothing is lost.
        if (m_lineLength > 0)
            out[count++] = {m_line, m_lineLength, m_lineFiled};
        out[count++] = {text, length, 0};
    }
    const bool attached = m_attached;
    int pended = 0;
    for (int i = 0; i < count; ++i)
    {
        if (pended == i && pend(out[i].text + out[i].filed, out[i].length - out[i].filed))
            ++pended;
        if (attached && !owner)
            queueText(out[i].text, out[i].length, owners_line);
    }
    // The gathered bytes stay as they are until the next piece, which cannot
    // come before this call returns: they are written, echoed and shown
    // unlocked. A flush meanwhile no longer sees them as unfiled.
    m_lineLength = 0;
    m_lineFiled = 0;
    const bool wake = m_wakeAt > 0 && m_pending.length >= m_wakeAt;
    if (wake)
        m_wakeAt = 0;
    const bool now = m_fd >= 0 && (pended < count || !m_writerRunning);
    mutex_unlock(m_lock);
    // A wake only when the writer waits for it: a burst pays no wake a line.
    if (wake)
        wake_signal(m_wake);
    if (now)
        writeNow(out + pended, count - pended);
    for (int i = 0; i < count; ++i)
    {
        // With a file, whoever writes the text to it echoes it too.
        if (m_fd < 0)
            echo(out[i].text, out[i].length);
        if (!attached || !owner)
            continue;
        // Text of other threads written before this line reaches the viewer first.
        drain();
        if (m_attached)
            emit logMessage(out[i].text);
    }
}

bool Log::gather(const char* text, u64 length)
{
    const u64 need = m_lineLength + length + 1;
    if (m_lineLength == 0 && m_lineCapacity > LINE_KEEP)
    {
        std::free(m_line);
        m_line = nullptr;
        m_lineCapacity = 0;
    }
    if (need > m_lineCapacity)
    {
        u64 capacity = m_lineCapacity > 0 ? m_lineCapacity : LINE_INITIAL;
        while (capacity < need)
            capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(m_line, static_cast<size_t>(capacity)));
        if (!grown)
            return false;
        m_line = grown;
        m_lineCapacity = capacity;
    }
    std::memcpy(m_line + m_lineLength, text, static_cast<size_t>(length));
    m_lineLength += length;
    m_line[m_lineLength] = 0;
    return true;
}

// Under m_lock: the text joins what waits for the writer. False when it
// would pass the limit or the buffer cannot grow; the caller then writes.
bool Log::pend(const char* text, u64 length)
{
    if (m_fd < 0 || length == 0)
        return true;
    const u64 need = m_pending.length + length;
    if (need > m_pendingLimit)
        return false;
    if (need > m_pending.capacity)
    {
        u64 capacity = m_pending.capacity > 0 ? m_pending.capacity : PENDING_INITIAL;
        while (capacity < need)
            capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(m_pending.data, static_cast<size_t>(capacity)));
        if (!grown)
            return false;
        m_pending.data = grown;
        m_pending.capacity = capacity;
    }
    std::memcpy(m_pending.data + m_pending.length, text, static_cast<size_t>(length));
    m_pending.length = need;
    if (need > m_pendingPeak.load(std::memory_order_relaxed))
        m_pendingPeak.store(need, std::memory_order_relaxed);
    return true;
}

// A logger that could not hand its text on (the writer fell behind by the
// whole limit, memory ran out, or there is no writer) writes it itself,
// after what waits: it is held up as long as the disk, but loses nothing
// and holds no more memory. Called under the log core's lock, so no other
// line can come between; m_lock is free, as the lock order wants.
void Log::writeNow(const chunk_t* chunks, int count)
{
    mutex_lock(m_writeLock);
    mutex_lock(m_lock);
    std::swap(m_pending, m_batch);
    mutex_unlock(m_lock);
    writeBatch();
    for (int i = 0; i < count; ++i)
        writeText(chunks[i].text + chunks[i].filed, chunks[i].length - chunks[i].filed);
    mutex_unlock(m_writeLock);
}

// Under m_writeLock: everything logged so far, the text of a line not yet
// ended included, goes to the file.
void Log::writeAll()
{
    mutex_lock(m_lock);
    const u64 unfiled = m_lineLength - m_lineFiled;
    if (unfiled > 0 && !pend(m_line + m_lineFiled, unfiled))
    {
        // Rare (no memory, or past the limit): written under m_lock, which
        // keeps the line from changing meanwhile.
        std::swap(m_pending, m_batch);
        writeBatch();
        writeText(m_line + m_lineFiled, unfiled);
    }
    m_lineFiled = m_lineLength;
    std::swap(m_pending, m_batch);
    mutex_unlock(m_lock);
    writeBatch();
}

// Under m_writeLock.
void Log::writeBatch()
{
    writeText(m_batch.data, m_batch.length);
    m_batch.length = 0;
    if (m_batch.capacity > BATCH_KEEP)
    {
        std::free(m_batch.data);
        m_batch = text_t();
    }
}

// Standard output gets what the file gets, in the file's order, written
// from here rather than by the loggers: the echo then costs them nothing
// under the log core's lock, and a full disk does not stop it.
void Log::writeText(const char* text, u64 length)
{
    echo(text, length);
    fileText(text, length);
}

void Log::fileText(const char* text, u64 length)
{
    while (m_fd >= 0 && length > 0)
    {
        const ssize_t written = ::write(m_fd, text, static_cast<size_t>(length));
        if (written > 0)
        {
            text += written;
            length -= static_cast<u64>(written);
        }
        else if (written < 0 && errno == EINTR)
            continue;
        else
        {
            // The rest of this text is lost; later text is tried again (a
            // full disk may have room by then).
            fileError(written < 0 ? errno : EIO);
            return;
        }
    }
}

void Log::fileError(int error)
{
    int expected = 0;
    m_writeError.compare_exchange_strong(expected, error != 0 ? error : EIO);
}

void Log::queueText(const char* text, u64 length, bool keep)
{
    // Never waited for: the interface thread, the only reader, may itself be
    // waiting for the log core's lock that this thread holds. A full channel
    // costs the viewer another thread's line, never the file; the owner's own
    // lines are held beside it. Under m_lock.
    const u64 sequence = m_queued++;
    void* record = nullptr;
    if (channel_write_begin(m_channel, record, sizeof(sequence) + length + 1))
    {
        char* bytes = static_cast<char*>(record);
        std::memcpy(bytes, &sequence, sizeof(sequence));
        std::memcpy(bytes + sizeof(sequence), text, static_cast<size_t>(length));
        bytes[sizeof(sequence) + length] = 0;
        channel_write_end(m_channel);
        return;
    }
    heldline_t* held = keep ? static_cast<heldline_t*>(std::malloc(sizeof(heldline_t) + length + 1)) : nullptr;
    if (!held)
    {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    held->next = nullptr;
    held->sequence = sequence;
    char* copy = reinterpret_cast<char*>(held + 1);
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = 0;
    if (m_heldLast)
        m_heldLast->next = held;
    else
        m_heldFirst = held;
    m_heldLast = held;
    m_holding.store(true, std::memory_order_release);
}

// Under m_lock.
void Log::releaseHeld()
{
    while (heldline_t* held = m_heldFirst)
    {
        m_heldFirst = held->next;
        std::free(held);
    }
    m_heldLast = nullptr;
    m_holding.store(false, std::memory_order_relaxed);
}

void Log::drain()
{
    // A slot of logMessage that logs would come back here through append;
    // the records being walked belong to the outer walk.
    if (!m_attached || m_draining)
        return;
    m_draining = true;
    while (m_attached)
    {
        void* data = nullptr;
        u64 length = 0;
        const bool queued = channel_read_begin(m_channel, data, length) && length > sizeof(u64);
        u64 sequence = 0;
        if (queued)
            std::memcpy(&sequence, data, sizeof(sequence));
        // A held line numbered before the channel's next record goes first.
        // Held lines are only ever added behind, so the head taken here
        // stays the oldest. A line held after the channel's record was
        // written is seen here with it; one held meanwhile waits for the
        // next drain, numbered after everything already read.
        heldline_t* held = nullptr;
        if (m_holding.load(std::memory_order_acquire))
        {
            mutex_lock(m_lock);
            held = m_heldFirst;
            if (held && (!queued || held->sequence < sequence))
            {
                m_heldFirst = held->next;
                if (!m_heldFirst)
                {
                    m_heldLast = nullptr;
                    m_holding.store(false, std::memory_order_relaxed);
                }
            }
            else
                held = nullptr;
            mutex_unlock(m_lock);
        }
        if (held)
        {
            emit logMessage(reinterpret_cast<const char*>(held + 1));
            std::free(held);
            continue;
        }
        if (!queued)
            break;
        emit logMessage(static_cast<const char*>(data) + sizeof(sequence));
        if (!m_attached)
            break; // detached from inside the slot: the channel is gone
        channel_read_end(m_channel);
    }
    const u64 dropped = m_dropped.load(std::memory_order_relaxed);
    if (m_attached && dropped != m_droppedShown)
    {
        char note[160];
        std::snprintf(note, sizeof(note),
                      "(%llu lines of other threads are not shown here: the log viewer fell behind; the log file "
                      "holds them)\n",
                      static_cast<unsigned long long>(dropped - m_droppedShown));
        m_droppedShown = dropped;
        emit logMessage(note);
    }
    m_draining = false;
}

void Log::handleUpdate()
{
    drain();
    std::fflush(stdout);
    const int error = m_writeError.load();
    if (error != 0 && !m_writeErrorShown)
    {
        m_writeErrorShown = true;
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to write log file \"%s\": %s", m_fileName.path.str,
                   std::strerror(error));
    }
}

void Log::flush()
{
    mutex_lock(m_writeLock);
    writeAll();
    if (m_fd >= 0 && fsync(m_fd) != 0)
        fileError(errno);
    mutex_unlock(m_writeLock);
    std::fflush(stdout);
}

void Log::detach()
{
    mutex_lock(m_lock);
    if (m_attached)
    {
        m_attached = false;
        channel_detach_reader(m_channel);
        channel_release(m_channel);
        releaseHeld();
    }
    mutex_unlock(m_lock);
}

bool Log::isFileOpen() const
{
    return m_fd >= 0;
}

u64 Log::droppedLines() const
{
    return m_dropped.load(std::memory_order_relaxed);
}

u64 Log::pendingPeak() const
{
    return m_pendingPeak.load(std::memory_order_relaxed);
}

void Log::setPendingLimit(u64 bytes)
{
    mutex_lock(m_lock);
    m_pendingLimit = bytes;
    mutex_unlock(m_lock);
}

void LogHandler(const string_t& text, void* user)
{
    if (is_byte_order_mark(text))
        return;
    // A piece ends at a zero byte, as it would for the viewer.
    const u64 length = text.str ? strnlen(text.str, static_cast<size_t>(text.length)) : 0;
    if (user)
        static_cast<Log*>(user)->append(text.str, length);
    else
        echo(text.str, length);
}
} // namespace orvo
