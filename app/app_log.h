// The application's log sink: Log keeps "lumivane3_log.txt" (opened by a
// byte-order mark) and a size-capped history "lumivane3_prevlog.txt" in the
// data folder, writes every piece of text the log core produces into the
// file, and hands the same text to the log viewer through logMessage. Text
// of other threads reaches the viewer through a lock-free channel drained on
// the interface thread's tick; a full channel drops the viewer's copy (never
// the file's) and counts the lines dropped, so no logger ever waits on the
// viewer. The log core calls the handler under its own lock, a line's pieces
// one after another; Log gathers them and hands each finished line on once
// (file, terminal, viewer). Log's lock, taken inside the handler, guards the
// gathered line, the text waiting for the file and the channel's writing
// side. The file itself, and the terminal's copy of it, are written by a
// thread of Log's own, outside both locks, so that loggers do not queue
// behind the kernel's work. The two files are the data folder's own: a
// link or anything else that is not a regular file at either name is moved
// to the name plus ".bad" before the rotation, and the log is never opened
// through a link, so nothing outside the folder is appended to, renamed or
// truncated.
#pragma once

#include "orvo/core/core_channel.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_mutex.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_wake.h"

#include <QObject>

#include <atomic>
#include <pthread.h>

namespace orvo
{
// The previous-log file takes further runs appended while it holds at most
// this many bytes; past it the last run's log replaces it.
const u64 LOG_PREVIOUS_LIMIT = 8388608;
// The most finished text held for the file writer: past it (a disk that
// stalls) a logging thread writes what waits itself rather than hold more.
const u64 LOG_PENDING_LIMIT = 8388608;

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
    // Writes "Log file closed", removes the handler, stops the file writer,
    // writes what is left, syncs and closes the file and releases the
    // channel.
    ~Log() override;

    // One piece of log text (the handler's pieces come one at a time, never
    // overlapping). Pieces are gathered up to one that ends a line; the line
    // then goes out whole: to the file writer (which echoes it to standard
    // output; without a file the logger does), and for the viewer into the
    // channel (another thread) or, after draining it, at once (the owner
    // thread). A line of the owner thread that another thread hands over (the
    // log core's lock holder hands over every waiting line) waits for the
    // viewer beside the channel when that is full. `length` counts the bytes
    // before the text's terminating NUL.
    void append(const char* text);
    void append(const char* text, u64 length);
    // Writes everything logged so far (after the writer's batch in flight)
    // and forces the file to disk, without closing it, so that threads
    // writing meanwhile lose nothing. Text of a line not yet ended is filed
    // as well. Any thread.
    void flush();
    // From now on no text reaches the viewer; the file still receives it.
    // Owner thread; safe twice.
    void detach();

    bool isFileOpen() const;
    // Lines of other threads that the viewer was not shown because the
    // channel was full when they were written.
    u64 droppedLines() const;
    // The most bytes that ever waited for the file writer at once.
    u64 pendingPeak() const;
    // Replaces LOG_PENDING_LIMIT (tests make a stalled disk reach it soon).
    void setPendingLimit(u64 bytes);

signals:
    void logMessage(const char* text);

public slots:
    // On the tick: emits every piece waiting in the channel, in order, and a
    // note when lines had to be dropped; reports a failing file once.
    void handleUpdate();

private:
    struct text_t
    {
        char* data; // malloc'd
        u64 length;
        u64 capacity;
    };
    // A line of the owner thread that another thread handed over while the
    // channel was full: kept for the viewer, which must not lose the
    // interface's own lines. malloc'd with its text after it.
    struct heldline_t
    {
        heldline_t* next;
        u64 sequence;
    };
    struct chunk_t
    {
        const char* text;
        u64 length;
        u64 filed; // bytes of it already in the file
    };

    void open(const filename_t& file, const filename_t& previous);
    void drain();
    bool gather(const char* text, u64 length);
    bool pend(const char* text, u64 length);
    void writeNow(const chunk_t* chunks, int count);
    void writeAll();
    void writeBatch();
    void writeText(const char* text, u64 length);
    void fileText(const char* text, u64 length);
    void fileError(int error);
    void queueText(const char* text, u64 length, bool keep);
    void releaseHeld();
    static void writerMain(void* user);
    void stopWriter();

    pthread_t m_owner;
    channel_t m_channel;
    int m_fd; // the log file, or -1
    filename_t m_fileName;
    mutex_t m_lock;
    // Taken before m_lock, never after it: only the holder writes the file,
    // so batches reach it whole and in the order they were taken.
    mutex_t m_writeLock;
    // Finished text not yet handed to the kernel (under m_lock), and the
    // batch being written (under m_writeLock; empty whenever it is free).
    // The writer swaps them, so a logger only ever copies bytes.
    text_t m_pending;
    text_t m_batch;
    u64 m_pendingLimit; // under m_lock
    std::atomic<u64> m_pendingPeak;
    thread_t m_writer;
    wake_t m_wake;
    bool m_writerRunning; // under m_lock: without it the loggers write the file
    // Under m_lock: the pending size at which a logger wakes the writer
    // (1 when it is idle), 0 while it is busy and needs no wake.
    u64 m_wakeAt;
    bool m_stopping; // under m_lock: the writer writes what waits and ends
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
    u64 m_lineFiled; // bytes of it that a flush already sent to the file
    // Under m_lock: the number of the next text queued for the viewer (each
    // channel record starts with its number), and the owner's lines held
    // back, oldest first. The viewer gets both in the order of their numbers.
    u64 m_queued;
    heldline_t* m_heldFirst;
    heldline_t* m_heldLast;
    // Set under m_lock while a line is held: the drain takes m_lock only then.
    std::atomic<bool> m_holding;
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
