// Outside texts as the interface shows them: cleaned to one line, cut,
// isolated, and elided to the widget that shows them.
#include "app/app_outsidetext.h"

#include "orvo/graphics/graphics_font.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVector>

#include <algorithm>

namespace orvo
{
namespace
{
const QChar ELLIPSIS = QChar(0x2026);
// The display's glyph path draws the font's first code points, and U+FFFD
// as its missing-glyph box; the ellipsis it draws as three dots.
const uint GLYPHS_DRAWN = static_cast<uint>(FONT_NUM_GLYPHS);
const QChar GLYPH_REPLACEMENT = QChar(0xFFFD);
const char* const GLYPH_DOTS = "...";
// The property that keeps a label's whole line beside its elided text.
const char* const LABEL_LINE = "lumivaneOutsideLine";
// Set on a list whose popup is capped.
const char* const POPUP_CAPPED = "lumivanePopupCapped";
// Half the width popups and tips may take without a screen to ask (none
// while the platform has not reported one): half of a small screen's.
const int NO_SCREEN_HALF_WIDTH = 640;

bool is_direction_control(uint code)
{
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool is_line_break(uint code)
{
    return QChar::category(code) == QChar::Other_Control || code == 0x2028 || code == 0x2029;
}

bool is_right_to_left(uint code)
{
    const QChar::Direction direction = QChar::direction(code);
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

// The line's characters as shown: breaks and controls as spaces, direction
// controls (and with `glyphs` every format character) dropped, at most
// `limit` characters with an ellipsis for the rest.
QString cleaned(const QString& text, bool glyphs, int limit)
{
    const QVector<uint> codes = text.toUcs4();
    QVector<uint> kept;
    kept.reserve(std::min(codes.size(), limit + 1));
    for (uint code : codes)
    {
        if (is_direction_control(code) || (glyphs && QChar::category(code) == QChar::Other_Format))
            continue;
        if (kept.size() == limit)
        {
            kept.back() = ELLIPSIS.unicode();
            break;
        }
        kept.append(is_line_break(code) ? uint(' ') : code);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

bool has_right_to_left(const QString& text)
{
    for (uint code : text.toUcs4())
        if (is_right_to_left(code))
            return true;
    return false;
}

QString isolated(const QString& line)
{
    return has_right_to_left(line) ? OUTSIDETEXT_FSI + line + OUTSIDETEXT_PDI : line;
}

QString from_utf8(const string_t& utf8)
{
    return utf8.str ? QString::fromUtf8(utf8.str, static_cast<int>(utf8.length)) : QString();
}

// At most half the width of the screen the widget is on (the primary
// screen's without one), never less than a few characters.
int half_screen_width(const QWidget* widget, const QFontMetrics& metrics)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int half = screen ? screen->availableGeometry().width() / 2 : NO_SCREEN_HALF_WIDTH;
    return std::max(half, metrics.averageCharWidth() * OUTSIDETEXT_COMBO_CHARACTERS);
}

// Caps a list's popup at half its screen's width as it opens (its entries
// elided by their delegate): Qt widens the popup to its longest entry.
class popup_capper : public QObject
{
public:
    popup_capper(QComboBox* combo, QWidget* popup) : QObject(combo), m_combo(combo)
    {
        popup->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Before the popup's window is mapped: it shows at the capped width.
        if (event->type() == QEvent::Show && watched->isWidgetType())
        {
            QWidget* popup = static_cast<QWidget*>(watched);
            const int cap = half_screen_width(m_combo, popup->fontMetrics());
            // Never narrower than the list it drops from.
            popup->setMaximumWidth(std::max(cap, m_combo->width()));
        }
        return false;
    }

private:
    QComboBox* m_combo;
};

// The popup of a combo box's list, once made: the combo box's one child
// that is a window.
QWidget* popup_of(QObject* child)
{
    if (!child || !child->isWidgetType())
        return nullptr;
    QWidget* widget = static_cast<QWidget*>(child);
    return widget->isWindow() ? widget : nullptr;
}

// Waits on a combo box for its popup: Qt polishes a widget before it first
// shows, and tells its parent (ChildPolished), by when the popup holds its
// view.
class popup_waiter : public QObject
{
public:
    popup_waiter(QComboBox* combo, std::function<void(QWidget*, QAbstractItemView*)> ready)
        : QObject(combo), m_ready(std::move(ready))
    {
        combo->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ChildPolished || !m_ready)
            return false;
        QWidget* popup = popup_of(static_cast<QChildEvent*>(event)->child());
        if (!popup)
            return false;
        watched->removeEventFilter(this);
        const std::function<void(QWidget*, QAbstractItemView*)> ready = std::move(m_ready);
        m_ready = nullptr;
        deleteLater();
        ready(popup, popup->findChild<QAbstractItemView*>());
        return false;
    }

private:
    std::function<void(QWidget*, QAbstractItemView*)> m_ready;
};

// Elides its label again whenever the label's width changes.
class label_elider : public QObject
{
public:
    explicit label_elider(QLabel* label) : QObject(label) {}

    static void show(QLabel* label)
    {
        const QString line = outsidetext_label_line(label);
        const QString text = outsidetext_elided(line, label->fontMetrics(), label->contentsRect().width());
        if (label->text() != text)
            label->setText(text);
        const QString tip = text == isolated(line) ? QString() : outsidetext_tooltip(line, label);
        if (label->toolTip() != tip)
            label->setToolTip(tip);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            show(static_cast<QLabel*>(watched));
        return false;
    }
};
} // namespace

QString outsidetext_tooltip(const QString& text, const QWidget* widget)
{
    const QString line = cleaned(text, false, OUTSIDETEXT_MAX_CHARACTERS);
    if (line.isEmpty())
        return QString();
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    // The tip's own margins come on top of its text.
    const int width = half_screen_width(widget, metrics) - 4 * metrics.averageCharWidth();
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList rows;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
    {
        row.setLineWidth(width);
        rows.append(isolated(line.mid(row.textStart(), row.textLength()).trimmed()).toHtmlEscaped());
    }
    layout.endLayout();
    // Rows broken here, none by the tip: a long word is broken too.
    return QStringLiteral("<p style='white-space:pre'>") + rows.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

void outsidetext_when_popup(QComboBox* combo, std::function<void(QWidget* popup, QAbstractItemView* view)> ready)
{
    if (!combo || !ready)
        return;
    for (QObject* child : combo->children())
        if (QWidget* popup = popup_of(child))
        {
            ready(popup, popup->findChild<QAbstractItemView*>());
            return;
        }
    new popup_waiter(combo, std::move(ready));
}

void outsidetext_fit_popup(QComboBox* combo)
{
    // Marked, not looked for: a class without its own meta-object cannot be
    // told from the list's other children.
    if (!combo || combo->property(POPUP_CAPPED).toBool())
        return;
    combo->setProperty(POPUP_CAPPED, true);
    outsidetext_when_popup(combo, [combo](QWidget* popup, QAbstractItemView* view) {
        if (!view)
            return;
        // A plain item delegate elides its entries to the popup's width,
        // where the menu-like one of some styles cuts them off. Set on the
        // view as QComboBox::setItemDelegate does, without asking the list
        // for its view while it makes it.
        QAbstractItemDelegate* made = view->itemDelegate();
        view->setItemDelegate(new QStyledItemDelegate(combo));
        delete made;
        view->setTextElideMode(Qt::ElideRight);
        new popup_capper(combo, popup);
    });
}

QString outsidetext_line(const QString& text)
{
    return isolated(cleaned(text, false, OUTSIDETEXT_MAX_CHARACTERS));
}

QString outsidetext_line(const string_t& utf8)
{
    return outsidetext_line(from_utf8(utf8));
}

QString outsidetext_paragraph(const QString& text)
{
    QString breaks = text;
    breaks.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar other : {QChar('\r'), QChar(0x2028), QChar(0x2029), QChar(0x85)})
        breaks.replace(other, QChar('\n'));
    // Each line is isolated on its own: a line break ends every direction
    // anyway, and an isolate may not span one.
    QStringList lines;
    for (const QString& line : breaks.left(OUTSIDETEXT_MAX_PARAGRAPH).split(QChar('\n')))
        lines.append(isolated(cleaned(line, false, OUTSIDETEXT_MAX_PARAGRAPH)));
    QString joined = lines.join(QChar('\n'));
    if (breaks.size() > OUTSIDETEXT_MAX_PARAGRAPH)
        joined.append(ELLIPSIS);
    return joined;
}

QString outsidetext_elided(const QString& text, const QFontMetrics& metrics, int width)
{
    const QString line = cleaned(text, false, OUTSIDETEXT_MAX_CHARACTERS);
    return isolated(metrics.elidedText(line, Qt::ElideRight, std::max(width, 0)));
}

QString outsidetext_glyphs(const string_t& utf8)
{
    const QString line = cleaned(from_utf8(utf8), true, OUTSIDETEXT_MAX_CHARACTERS);
    QString drawn;
    drawn.reserve(line.size());
    // Letter by letter as a reader counts them (a base and its marks, a
    // surrogate pair, a flag), composed where a Latin-1 letter can stand
    // for one.
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, line);
    int start = 0;
    while (letters.toNextBoundary() != -1)
    {
        const int end = letters.position();
        const QVector<uint> codes = line.mid(start, end - start).normalized(QString::NormalizationForm_C).toUcs4();
        start = end;
        if (codes.isEmpty())
            continue;
        if (codes.front() == ELLIPSIS.unicode())
            drawn.append(QLatin1String(GLYPH_DOTS));
        else if (codes.front() < GLYPHS_DRAWN)
            drawn.append(QChar(codes.front())); // the marks the path cannot place left out
        else
            drawn.append(GLYPH_REPLACEMENT);
    }
    return drawn;
}

void outsidetext_set_label(QLabel* label, const QString& text)
{
    if (!label)
        return;
    // The line it keeps marks a label that has its elider: a class without
    // its own meta-object cannot be told from the label's other children.
    if (!label->property(LABEL_LINE).isValid())
    {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        // The label takes the width its layout gives, whatever its text.
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
        label->installEventFilter(new label_elider(label));
    }
    const QString line = cleaned(text, false, OUTSIDETEXT_MAX_CHARACTERS);
    // Panels set their texts at every update of their camera.
    if (label->property(LABEL_LINE).toString() == line && !line.isEmpty())
        return;
    label->setProperty(LABEL_LINE, line);
    label_elider::show(label);
}

void outsidetext_set_label(QLabel* label, const string_t& utf8)
{
    outsidetext_set_label(label, from_utf8(utf8));
}

void outsidetext_set_paragraph(QLabel* label, const QString& text)
{
    if (!label)
        return;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(outsidetext_paragraph(text));
}

void outsidetext_fit_combo(QComboBox* combo)
{
    if (!combo)
        return;
    // These lists hold names without icons, so the hint keeps no room for
    // one: the Cameras tab's row must still fit a 1280 wide screen beside
    // the docks. Qt 5 keeps the policy; only its name is marked deprecated.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    combo->setMinimumContentsLength(OUTSIDETEXT_COMBO_CHARACTERS);
    outsidetext_fit_popup(combo);
}

QString outsidetext_label_line(const QLabel* label)
{
    return label ? label->property(LABEL_LINE).toString() : QString();
}

void outsidetext_add_item(QComboBox* combo, const QString& text)
{
    if (combo)
        combo->addItem(outsidetext_line(text), text);
}

void outsidetext_add_item(QComboBox* combo, const string_t& utf8)
{
    outsidetext_add_item(combo, from_utf8(utf8));
}

QString outsidetext_item(const QComboBox* combo, int index)
{
    if (!combo || index < 0 || index >= combo->count())
        return QString();
    const QVariant whole = combo->itemData(index, Qt::UserRole);
    return whole.type() == QVariant::String ? whole.toString() : combo->itemText(index);
}

int outsidetext_find_item(const QComboBox* combo, const QString& text)
{
    for (int i = 0; combo && i < combo->count(); ++i)
        if (outsidetext_item(combo, i) == text)
            return i;
    return -1;
}
} // namespace orvo
