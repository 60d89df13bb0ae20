// Outside texts as the interface shows them: cleaned to one line, cut,
// isolated, and elided to the widget that shows them.
#include "app/app_outsidetext.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QVector>

namespace orvo
{
namespace
{
const QChar ELLIPSIS = QChar(0x2026);
// The property that keeps a label's whole line beside its elided text.
const char* const LABEL_LINE = "lumivaneOutsideLine";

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
        const QString tip = text == isolated(line) ? QString() : Qt::convertFromPlainText(isolated(line));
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
    return cleaned(from_utf8(utf8), true, OUTSIDETEXT_MAX_CHARACTERS);
}

void outsidetext_set_label(QLabel* label, const QString& text)
{
    if (!label)
        return;
    if (!label->findChild<label_elider*>(QString(), Qt::FindDirectChildrenOnly))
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
