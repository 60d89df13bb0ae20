// Log: rotation of the last run's log, the file, and the channel to the
// viewer. Everything that runs inside the handler (append, queueLine) runs
// under the log core's lock and must neither log nor allocate through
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
// A worker's line buffer that grew past this for one long line is given
// back once that line is through.
const u64 PENDING_KEEP = 65536;
// Names tried for a log that could not be rotated, before giving up.
const int ASIDE_ATTEMPTS = 1000;

// Standard output gets every piece as well. A terminal sees each line as it
// ends; anything else (a pipe, a file, a journal) is written in blocks and
// flushed on the tick, so that echoing never costs a system call per piece.
void echo(const string_t& text)
{
    static const bool terminal = isatty(fileno(stdout)) == 1;
    std::fwrite(text.str, 1, text.length, stdout);
    if (terminal && text.length > 0 && text.str[text.length - 1] == '\n')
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
      m_pending(nullptr), m_pendingLength(0), m_pendingCapacity(0), m_pendingLost(false), m_dropped(0),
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
    if (!text)
        return;
    const u64 length = std::strlen(text);
    const bool owner = pthread_equal(pthread_self(), m_owner) != 0;
    mutex_lock(m_lock);
    if (m_file && length > 0 && std::fwrite(text, 1, length, m_file) != length)
    {
        int expected = 0;
        m_writeError.compare_exchange_strong(expected, errno ? errno : EIO);
    }
    const bool attached = m_attached;
    if (attached && !owner)
        queueLine(text, length);
    mutex_unlock(m_lock);
    if (!attached || !owner)
        return;
    // Text of other threads written before this piece reaches the viewer first.
    drain();
    if (m_attached)
        emit logMessage(text);
}

void Log::queueLine(const char* text, u64 length)
{
    if (!m_pendingLost && length > 0)
    {
        const u64 need = m_pendingLength + length + 1;
        if (need > m_pendingCapacity)
        {
            u64 capacity = m_pendingCapacity * 2 > need ? m_pendingCapacity * 2 : need;
            char* grown = static_cast<char*>(std::realloc(m_pending, static_cast<size_t>(capacity)));
            if (grown)
            {
                m_pending = grown;
                m_pendingCapacity = capacity;
            }
            else
                m_pendingLost = true;
        }
        if (!m_pendingLost)
        {
            std::memcpy(m_pending + m_pendingLength, text, static_cast<size_t>(length));
            m_pendingLength += length;
        }
    }
    if (length == 0 || text[length - 1] != '\n')
        return;
    // The line is complete: into the channel whole, or counted as dropped.
    // Never waited for: the interface thread, the only reader, may itself be
    // waiting for the log core's lock that this thread holds.
    void* record = nullptr;
    if (!m_pendingLost && channel_write_begin(m_channel, record, m_pendingLength + 1))
    {
        std::memcpy(record, m_pending, static_cast<size_t>(m_pendingLength));
        static_cast<char*>(record)[m_pendingLength] = 0;
        channel_write_end(m_channel);
    }
    else
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    m_pendingLength = 0;
    m_pendingLost = false;
    if (m_pendingCapacity > PENDING_KEEP)
    {
        std::free(m_pending);
        m_pending = nullptr;
        m_pendingCapacity = 0;
    }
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
    std::free(m_pending);
    m_pending = nullptr;
    m_pendingLength = 0;
    m_pendingCapacity = 0;
    m_pendingLost = false;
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
    echo(text);
    if (user)
        static_cast<Log*>(user)->append(text.str);
}
} // namespace orvo
