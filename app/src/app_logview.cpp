// The log's lines into a text view: gathered, added a tick's worth at a
// time, trimmed in one edit, followed only from the end.
#include "app/app_logview.h"

#include "app/app_application.h"

#include <algorithm>

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace orvo
{
namespace
{
// Brings a view that followed the log while it was closed to its newest
// line once it has opened. Only then: until the view's own show handling
// has run, its scroll bar still holds the range of before, which would hold
// the view back.
class LogViewOpener : public QObject
{
public:
    LogViewOpener(logview_t& log, QObject* parent) : QObject(parent), m_log(log) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_log.follow_on_show && watched == m_log.view)
        {
            m_log.follow_on_show = false;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QPlainTextEdit* view = m_log.view;
                    if (!view || !view->isVisible() || m_log.scrolled_away || !view->textCursor().atEnd())
                        return;
                    QScrollBar* bar = view->verticalScrollBar();
                    bar->setValue(bar->maximum());
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    logview_t& m_log;
};

// Drops the oldest lines down to `keep`, in one edit, selected by position:
// a cursor moved block by block would lay out every line it passes. A reader
// who scrolled up keeps the lines in view where they are.
void trim(QPlainTextEdit* view, int keep)
{
    QTextDocument* document = view->document();
    const int excess = document->blockCount() - keep;
    if (excess <= 0)
        return;
    const QTextBlock first_kept = document->findBlockByNumber(excess);
    // The scroll bar counts lines: the dropped blocks' lines as laid out.
    QScrollBar* bar = view->verticalScrollBar();
    const int value = bar->value() - first_kept.firstLineNumber();
    QTextCursor cursor(document);
    cursor.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    bar->setValue(std::max(0, value));
}

// Shows the oldest `count` waiting lines and drops the oldest lines past
// the limit, in one edit: the view lays out and scrolls once a tick, and
// keeps exactly the newest `max_lines` lines. Lines of the batch that the
// limit would drop at once are never inserted.
void show_lines(logview_t& log, int count)
{
    count = std::min(count, log.pending.size());
    if (count <= 0 || !log.view)
        return;
    QPlainTextEdit* view = log.view;
    QTextDocument* document = view->document();
    QScrollBar* bar = view->verticalScrollBar();
    // The view follows while the reader's cursor stands at the end without a
    // selection (text added there moves it along) and the reader has not
    // scrolled away from the newest lines.
    const QTextCursor reader = view->textCursor();
    const int reader_anchor = reader.anchor();
    const int reader_position = reader.position();
    const bool at_end = reader.atEnd() && !reader.hasSelection();
    const bool follow = at_end && !log.scrolled_away;
    const int skipped = std::max(0, count - log.max_lines);
    QString text = log.pending.mid(skipped, count - skipped).join(QLatin1Char('\n'));
    log.pending.erase(log.pending.begin(), log.pending.begin() + count);

    // What goes of the lines shown now, measured before the edit: the
    // characters (with the line break after them) and the lines as laid out,
    // by which a reader who scrolled up keeps the lines in view where they are.
    const int existing = document->isEmpty() ? 0 : document->blockCount();
    const int dropped = std::max(0, existing + count - skipped - log.max_lines);
    int removed_characters = 0;
    int removed_lines = 0;
    if (dropped >= existing && existing > 0)
    {
        removed_characters = document->characterCount();
        removed_lines = document->lastBlock().firstLineNumber() + document->lastBlock().lineCount();
    }
    else if (dropped > 0)
    {
        const QTextBlock first_kept = document->findBlockByNumber(dropped);
        removed_characters = first_kept.position();
        removed_lines = first_kept.firstLineNumber();
    }
    const int value = bar->value();

    if (existing > 0)
        text.prepend(QLatin1Char('\n'));
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (dropped > 0)
    {
        cursor.setPosition(0);
        cursor.setPosition(document->findBlockByNumber(dropped).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();

    if (!at_end)
    {
        // A selection that reached the end grew with the text: the reader's
        // cursor and selection stay on the text they held.
        const int anchor = std::max(0, reader_anchor - removed_characters);
        const int position = std::max(0, reader_position - removed_characters);
        const QTextCursor now = view->textCursor();
        if (now.anchor() != anchor || now.position() != position)
        {
            QTextCursor restored(document);
            restored.setPosition(anchor);
            restored.setPosition(position, QTextCursor::KeepAnchor);
            view->setTextCursor(restored);
        }
    }
    if (!follow)
    {
        bar->setValue(std::max(0, value - removed_lines));
        return;
    }
    // A closed view's scroll bar is left alone: set now, it would not match
    // what the view shows once it opens at another size. It shows its
    // newest line as it opens instead.
    if (view->isVisible())
        bar->setValue(bar->maximum());
    else
        log.follow_on_show = true;
}
} // namespace

int logview_clamp_lines(int lines)
{
    return std::min(std::max(lines, LOGVIEW_MIN_LINES), LOGVIEW_MAX_LINES);
}

void logview_initialise(logview_t& log, QPlainTextEdit* view, int max_lines)
{
    log.view = view;
    log.line.clear();
    log.pending.clear();
    log.max_lines = logview_clamp_lines(max_lines);
    log.scrolled_away = false;
    log.follow_on_show = false;
    log.opener = new LogViewOpener(log, view);
    view->installEventFilter(log.opener);
    // Only the reader's own scrolling (wheel, scroll bar, page keys) counts:
    // the view's own moves (resized, trimmed, opened) leave it following.
    // The slider stands where the act leaves it; the value follows after.
    QScrollBar* bar = view->verticalScrollBar();
    log.scrolling = QObject::connect(bar, &QAbstractSlider::actionTriggered, [&log, bar](int) {
        log.scrolled_away = bar->sliderPosition() < bar->maximum();
    });
}

void logview_release(logview_t& log)
{
    QObject::disconnect(log.scrolling);
    // The opener dies with the view when that went first.
    delete log.opener.data();
    log.opener = nullptr;
    log.view = nullptr;
    log.line.clear();
    log.pending.clear();
}

void logview_append(logview_t& log, const char* text)
{
    if (!text || !*text)
        return;
    // Bytes until the line is whole: a piece may end inside a character.
    log.line.append(text);
    if (!log.line.endsWith('\n'))
        return;
    log.line.chop(1);
    // Camera names, paths and barcodes are UTF-8, as the log file holds them.
    // A line of several pieces may hold line feeds of its own (a dump of a
    // camera's description, a message): each of its lines is a line of the
    // view, as the limit counts them.
    const int waiting = log.pending.size();
    for (const QByteArray& part : log.line.split('\n'))
        log.pending.append(QString::fromUtf8(part));
    log.line.clear();
    // Each edit lays the new text out and scrolls to it: a burst of shots
    // logs a thousand lines or more in one tick, so a tick gathers its lines
    // and adds them at its end in one edit, which lays out only what is
    // shown. Outside a tick a line is shown at once, unless older ones wait.
    Application* application = Application::instance();
    if ((!application || !application->isTicking()) && waiting == 0)
        show_lines(log, log.pending.size());
}

void logview_flush(logview_t& log)
{
    // A hundred lines or so per tick, or an eighth of those waiting when
    // more wait: a flood of lines is shown over some ticks instead of holding
    // one, and what waits shrinks by an eighth each tick, so none waits long.
    show_lines(log, std::max(LOGVIEW_LINES_PER_TICK, (log.pending.size() + 7) / 8));
}

void logview_set_max_lines(logview_t& log, int lines)
{
    log.max_lines = logview_clamp_lines(lines);
    if (log.view)
        trim(log.view, log.max_lines);
}

void logview_clear(logview_t& log)
{
    log.pending.clear();
    log.scrolled_away = false;
    if (log.view)
        log.view->clear();
}
} // namespace orvo
