// The log as a text view shows it, for every view of the log: the pieces of
// text that Log::logMessage hands over gathered into lines (taken as UTF-8
// once a line is whole), the lines of a tick added at its end in one edit, a
// flood of them shown over some ticks, and the view trimmed to its line
// limit in one edit. The view follows the newest line only while the
// reader's cursor stands at the end and the reader has not scrolled away
// from it. The record does not own the view; while bound it must stay where
// it is (the view's scroll bar reports to it). Interface thread only.
#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QPlainTextEdit;

namespace orvo
{
// The range of the line limit ("lineHistory"): a value from the options file
// outside it is taken as its nearest end, so the view never grows unbounded.
const int LOGVIEW_MIN_LINES = 1;
const int LOGVIEW_MAX_LINES = 999999;
// Lines a tick's end shows at least while lines wait.
const int LOGVIEW_LINES_PER_TICK = 128;

struct logview_t
{
    QPlainTextEdit* view; // not owned; null after release
    QByteArray line;      // the line being put together from its pieces
    QStringList pending;  // complete lines not shown yet, oldest first
    int max_lines;        // LOGVIEW_MIN_LINES to LOGVIEW_MAX_LINES
    // The reader scrolled up from the newest lines, by their own act; back
    // at the end (or after a clear) the view follows again.
    bool scrolled_away;
    // Lines came while the view was closed and it followed: it shows the
    // newest as it opens.
    bool follow_on_show;
    QMetaObject::Connection scrolling; // the scroll bar's reports
    QPointer<QObject> opener;          // watches the view open; a child of the view
};

// The limit the view keeps for a "lineHistory" value.
int logview_clamp_lines(int lines);

// Binds the record to the view with the limit (clamped); a bound record is
// released before it is bound again.
void logview_initialise(logview_t& log, QPlainTextEdit* view, int max_lines);
// Drops what waits and unbinds the view. Safe twice.
void logview_release(logview_t& log);

// One piece of log text. A line that ends during a tick waits for its end;
// outside a tick it is shown at once, unless older lines still wait.
void logview_append(logview_t& log, const char* text);
// At a tick's end: shows the lines that wait, a flood of them over some
// ticks, oldest first, and trims the view.
void logview_flush(logview_t& log);
// A new limit (clamped); a view holding more lines drops the oldest at once.
void logview_set_max_lines(logview_t& log, int lines);
// Empties the view and drops the lines waiting for it.
void logview_clear(logview_t& log);
} // namespace orvo
