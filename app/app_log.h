// The application's log sink: Log keeps "lumivane3_log.txt" (opened by a
// byte-order mark) and a size-capped history "lumivane3_prevlog.txt" in the
// data folder, writes every piece of text the log core produces into the
// file, and hands the same text to the log viewer through logMessage. Text
// of other threads reaches the viewer through a lock-free channel drained on
// the interface thread's tick; a full channel drops the viewer's copy (never
// the file's) and counts the lines dropped, so no logger ever waits on the
// viewer. The log core calls the handler under its own lock, a line's pieces
// one after another; Log gathers them and writes each finished line once
// (file, terminal, viewer). Log's lock, taken inside the handler, guards the
// file, the gathered line and the channel's writing side.
#pragma once

#include "orvo/core/core_channel.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_mutex.h"

#include <QObject>

#include <atomic>
#include <cstdio>
#include <pthread.h>

namespace orvo
{
// The previous-log file takes further runs appended while it holds at most
// this many bytes; past it the last run's log replaces it.
const u64 LOG_PREVIOUS_LIMIT = 8388608;

extern const char* const LOG_FILE_NAME;          // "lumivane3_log.txt"
extern const char* const LOG_PREVIOUS_FILE_NAME; // "lumivane3_prevlog.txt"

// What logfile_rotate did with the last run's log.
enum logrotate_t
{
    LOGROTATE_NONE = 0,     // there was no log of an earlier run
    LOGROTATE_APPENDED = 1, // appended to the previous-log file
    LOGROTATE_RENAMED = 2,  // became the previous-log file
    LOGROTATE_KEPT = 3,     // could not be appended or renamed: renamed aside, whole
    LOGROTATE_FAILED = 4,   // not even that: it must not be truncated
};

// Moves the last run's log out of the way of a new one. With a previous-log
// file of at most LOG_PREVIOUS_LIMIT bytes the old log is appended to it
// (a failed append is undone); otherwise the old log takes the previous
// log's name. When neither works the old log is renamed to the first free
// "<stem>_<n><extension>" beside it, named in `aside`. Logs nothing: the
// caller reports once its own log is open.
logrotate_t logfile_rotate(const filename_t& log, const filename_t& previous, filename_t& aside);

class Log : public QObject
{
    Q_OBJECT

public:
    // The file names of the application object (Log and previous log in its
    // data folder); the owner is the application.
    explicit Log(QObject* owner);
    Log(QObject* owner, const filename_t& file, const filename_t& previous);
    // Writes "Log file closed", removes the handler, closes the file and
    // releases the channel.
    ~Log() override;

    // One piece of log text (the handler's pieces come one at a time, never
    // overlapping). Pieces are gathered up to one that ends a line; the line
    // then goes out whole: into the file, to standard output, and for the
    // viewer into the channel (another thread) or, after draining it, at
    // once (the owner thread). `length` counts the bytes before the text's
    // terminating NUL.
    void append(const char* text);
    void append(const char* text, u64 length);
    // Forces the file to disk without closing it, under the log's lock, so
    // that threads writing meanwhile lose nothing. Text of a line not yet
    // ended is filed as well.
    void flush();
    // From now on no text reaches the viewer; the file still receives it.
    // Owner thread; safe twice.
    void detach();

    bool isFileOpen() const;
    // Lines of other threads that the viewer was not shown because the
    // channel was full when they were written.
    u64 droppedLines() const;

signals:
    void logMessage(const char* text);

public slots:
    // On the tick: emits every piece waiting in the channel, in order, and a
    // note when lines had to be dropped; reports a failing file once.
    void handleUpdate();

private:
    void open(const filename_t& file, const filename_t& previous);
    void drain();
    bool gather(const char* text, u64 length);
    void fileText(const char* text, u64 length);
    void queueText(const char* text, u64 length);

    pthread_t m_owner;
    channel_t m_channel;
    FILE* m_file;
    filename_t m_fileName;
    mutex_t m_lock;
    bool m_attached;      // the channel is set up and the viewer still served
    bool m_handler;       // LogHandler is installed with this object
    // The line in progress, gathered from its pieces and written out at its
    // end: one file write, one echo and one channel record or emission a
    // line, and the viewer gets whole lines. Written under the log core's
    // lock and ours; malloc'd, because nothing under the log's lock may log
    // an allocation failure. Kept NUL-terminated.
    char* m_line;
    u64 m_lineLength;
    u64 m_lineCapacity;
    u64 m_lineFiled; // bytes of it that a flush already put in the file
    std::atomic<u64> m_dropped;
    u64 m_droppedShown;     // owner thread only
    std::atomic<int> m_writeError; // errno of the first failed write, 0 while none
    bool m_writeErrorShown; // owner thread only
    bool m_draining;        // owner thread only: drain is emitting
};

// The log core's handler: the text to standard output and to the Log that
// is the user pointer. The byte-order mark goes to the file only, which
// starts with one of its own.
void LogHandler(const string_t& text, void* user);
} // namespace orvo
