// Log: rotation of the last run's log, the file, and the channel to the
// viewer. Everything that runs inside the handler (append and what it calls)
// runs under the log core's lock and must neither log nor allocate through
// heap_alloc, which logs its failures; it uses malloc and counts instead.
#include "app/app_log.h"

#include "app/app_application.h"
#include "app/app_system.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_platform.h"
#include "orvo/core/core_time.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
// Names tried for a log that could not be rotated, before giving up.
const int ASIDE_ATTEMPTS = 1000;

// Standard output gets every line as well. A terminal sees each line as it
// ends; anything else (a pipe, a file, a journal) is written in blocks and
// flushed on the tick, so that echoing never costs a system call a line.
void echo(const char* text, u64 length)
{
    static const bool terminal = isatty(fileno(stdout)) == 1;
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    if (terminal && length > 0 && text[length - 1] == '\n')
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
    : QObject(owner), m_owner(pthread_self()), m_channel(), m_file(nullptr), m_attached(false), m_handler(false),
      m_line(nullptr), m_lineLength(0), m_lineCapacity(0), m_lineFiled(0), m_dropped(0),
      m_droppedShown(0), m_writeError(0), m_writeErrorShown(false), m_draining(false)
{
    filename_initialise(m_fileName);
    mutex_initialise(m_lock);
    open(file, previous);
}

void Log::open(const filename_t& file, const filename_t& previous)
{
    filename_copy(m_fileName, file);
    int cause = ENOENT;
    logrotate_t rotation = LOGROTATE_NONE;
    filename_t aside;
    filename_initialise(aside);
    if (file.path.length > 0)
    {
        if (!dir_exists(file.dir.path))
            dir_create(file.dir.path);
        rotation = logfile_rotate(file, previous, aside);
        // A log that could be neither rotated nor renamed is continued
        // rather than truncated.
        m_file = std::fopen(file.path.str, rotation == LOGROTATE_FAILED ? "ae" : "we");
        cause = errno;
        if (m_file && std::ftell(m_file) == 0 &&
            std::fwrite(utf8_bom.str, 1, utf8_bom.length, m_file) != utf8_bom.length)
            m_writeError.store(errno ? errno : EIO);
    }

    m_attached = channel_initialise(m_channel);
    log_set_handler(LogHandler, this);
    m_handler = true;

    if (m_file)
    {
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Log file opened: %s", file.path.str);
        datetime_t now;
        datetime_set_now(now);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Date: %02d/%02d/%04d %02d:%02d:%02d.%03d", now.day, now.month,
                   now.year, now.hour, now.minute, now.second, now.microsecond / 1000);
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Lumivane 3 %s (linux %s) vanilla", app_version(),
                   platform_architecture());
        identify_os();
        log_rotation(rotation, file, aside);
    }
    else
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to open log file \"%s\": %s", file.path.str,
                   std::strerror(cause));
    }
    filename_release(aside);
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
    mutex_lock(m_lock);
    // A last line that never ended still belongs in the file and on the terminal.
    if (m_lineLength > 0)
    {
        fileText(m_line + m_lineFiled, m_lineLength - m_lineFiled);
        echo(m_line, m_lineLength);
    }
    std::free(m_line);
    m_line = nullptr;
    m_lineLength = m_lineCapacity = m_lineFiled = 0;
    if (m_file)
    {
        (void)std::fflush(m_file);
        (void)fsync(fileno(m_file));
        std::fclose(m_file);
        m_file = nullptr;
    }
    mutex_unlock(m_lock);
    std::fflush(stdout);
    detach();
    mutex_release(m_lock);
    filename_release(m_fileName);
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
    const bool ends = text[length - 1] == '\n';
    struct chunk_t
    {
        const char* text;
        u64 length;
        u64 filed;
    } out[2];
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
    for (int i = 0; i < count; ++i)
    {
        fileText(out[i].text + out[i].filed, out[i].length - out[i].filed);
        if (attached && !owner)
            queueText(out[i].text, out[i].length);
    }
    // The gathered bytes stay as they are until the next piece, which cannot
    // come before this call returns: they are echoed and shown unlocked.
    m_lineLength = 0;
    m_lineFiled = 0;
    mutex_unlock(m_lock);
    for (int i = 0; i < count; ++i)
    {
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

void Log::fileText(const char* text, u64 length)
{
    // Every use of the file is under the log's lock, so stdio's own lock
    // would only add cost to each line.
    if (m_file && length > 0 && fwrite_unlocked(text, 1, static_cast<size_t>(length), m_file) != length)
    {
        int expected = 0;
        m_writeError.compare_exchange_strong(expected, errno ? errno : EIO);
    }
}

void Log::queueText(const char* text, u64 length)
{
    // Never waited for: the interface thread, the only reader, may itself be
    // waiting for the log core's lock that this thread holds. A full channel
    // costs the viewer the line, never the file.
    void* record = nullptr;
    if (channel_write_begin(m_channel, record, length + 1))
    {
        std::memcpy(record, text, static_cast<size_t>(length));
        static_cast<char*>(record)[length] = 0;
        channel_write_end(m_channel);
    }
    else
        m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void Log::drain()
{
    // A slot of logMessage that logs would come back here through append;
    // the records being walked belong to the outer walk.
    if (!m_attached || m_draining)
        return;
    m_draining = true;
    void* data = nullptr;
    u64 length = 0;
    while (m_attached && channel_read_begin(m_channel, data, length))
    {
        emit logMessage(static_cast<const char*>(data));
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
    mutex_lock(m_lock);
    if (m_lineLength > m_lineFiled)
    {
        fileText(m_line + m_lineFiled, m_lineLength - m_lineFiled);
        m_lineFiled = m_lineLength;
    }
    if (m_file && (std::fflush(m_file) != 0 || fsync(fileno(m_file)) != 0))
    {
        int expected = 0;
        m_writeError.compare_exchange_strong(expected, errno ? errno : EIO);
    }
    mutex_unlock(m_lock);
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
    }
    mutex_unlock(m_lock);
}

bool Log::isFileOpen() const
{
    return m_file != nullptr;
}

u64 Log::droppedLines() const
{
    return m_dropped.load(std::memory_order_relaxed);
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
