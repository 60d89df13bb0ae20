// Outside texts as the interface shows them: hostile names (very long, line
// breaks, direction overrides and isolates, zero-width characters, markup)
// cleaned to one plain line, cut, isolated when they hold right-to-left
// characters, and shown in labels that elide them and keep their width.
#include "app/app_outsidetext.h"

#include "app_offscreen.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace
{
using namespace orvo;

// FSI and PDI are the Unicode first-strong and pop directional isolates. The expected lines put
// them around any line that holds right-to-left letters, and they are built from these constants
// rather than written inline.
const QString FSI = QString(QChar(0x2068));
const QString PDI = QString(QChar(0x2069));
// A cut line ends in this single character in widgets. The glyph path ends the same cut with three
// ASCII dots instead, as the cases below show.
const QString ELLIPSIS = QString(QChar(0x2026));

// The glyph path's replacement marks, one per letter it cannot draw.
QString MARKS(int count)
{
    // Each mark is one U+FFFD per drawn letter, so a letter with combining points still counts as
    // one. The Hebrew case with points, for example, expects MARKS(4) for seven UTF-16 units.
    return QString(count, QChar(0xFFFD));
}

QString u(const char16_t* text)
{
    // Characters beyond the basic plane, such as the flag and the camera emoji, arrive here as
    // surrogate pairs, two UTF-16 units each. The cutting cases depend on that.
    return QString::fromUtf16(text);
}

// One raw input with both expected forms: line is what the widgets receive, and glyphs is what the
// glyph path receives.
struct line_case_t
{
    const char* name;
    QString raw;
    QString line;   // outsidetext_line
    QString glyphs; // outsidetext_glyphs
};

TEST(OutsideText, HostileNamesBecomeOnePlainIsolatedLine)
{
    const QString hebrew = u(u"\u05E9\u05DC\u05D5\u05DD");
    const line_case_t cases[] = {
        {"plain names are left alone", "Camera 12", "Camera 12", "Camera 12"},
        {"a line break shows as a space", "Red\nBlue", "Red Blue", "Red Blue"},
        {"carriage return, tab and other controls too", u(u"a\r\n\tb\u0001c\u0085d\u2028e"),
         "a   b c d e", "a   b c d e"},
        {"an override pair is dropped: the characters show as stored",
         u(u"cam\u202Egpj.exe\u202C-end"), "camgpj.exe-end", "camgpj.exe-end"},
        {"an unclosed override cannot reach past the name", u(u"x\u202Dy\u202Bz\u202Aw"), "xyzw", "xyzw"},
        {"isolates of the name cannot close ours", u(u"\u2069a\u2066b\u2067c\u2068d"), "abcd", "abcd"},
        {"zero-width characters stay in widgets, leave the glyph path", u(u"a\u200Bb\u200Dc\uFEFFd\u200Ee"),
         u(u"a\u200Bb\u200Dc\uFEFFd\u200Ee"), "abcde"},
        {"markup stays text", "<b>bold</b><img src=\"file:///etc/hostname\">",
         "<b>bold</b><img src=\"file:///etc/hostname\">", "<b>bold</b><img src=\"file:///etc/hostname\">"},
        {"right-to-left letters are isolated, one mark each on the glyph path", hebrew + " 2",
         FSI + hebrew + " 2" + PDI, MARKS(4) + " 2"},
        {"an override before right-to-left letters is dropped, the letters isolated",
         u(u"\u202E") + hebrew, FSI + hebrew + PDI, MARKS(4)},
        {"Greek letters, one mark each", u(u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"),
         u(u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"), MARKS(6)},
        {"a Hebrew letter with its points is one mark", u(u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD"),
         FSI + u(u"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD") + PDI, MARKS(4)},
        {"a letter and its accent compose into the Latin-1 letter", u(u"Cafe\u0301"), u(u"Cafe\u0301"),
         u(u"Caf\u00E9")},
        {"a Latin letter keeps its base, without the mark the path cannot place", u(u"q\u0303!"),
         u(u"q\u0303!"), "q!"},
        {"a flag of two regional letters is one mark", u(u"\U0001F1EE\U0001F1F1 x"), u(u"\U0001F1EE\U0001F1F1 x"),
         MARKS(1) + " x"},
        {"an ellipsis in the name is three dots there", u(u"a\u2026b"), u(u"a\u2026b"), "a...b"},
        {"10,000 characters are cut with an ellipsis (three dots on the glyph path)", QString(10000, QChar('n')),
         QString(OUTSIDETEXT_MAX_CHARACTERS - 1, QChar('n')) + ELLIPSIS,
         QString(OUTSIDETEXT_MAX_CHARACTERS - 1, QChar('n')) + "..."},
        {"a text of exactly the limit is whole", QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n')),
         QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n')), QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n'))},
        {"characters beyond the basic plane count once and are not split",
         QString(OUTSIDETEXT_MAX_CHARACTERS + 5, QChar('x')).replace(0, 1, u(u"\U0001F4F7")),
         u(u"\U0001F4F7") + QString(OUTSIDETEXT_MAX_CHARACTERS - 2, QChar('x')) + ELLIPSIS,
         MARKS(1) + QString(OUTSIDETEXT_MAX_CHARACTERS - 2, QChar('x')) + "..."},
        {"empty stays empty", "", "", ""},
    };
    for (const line_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The QString overload is checked first, then the string_t overload with the same case.
        EXPECT_EQ(outsidetext_line(c.raw), c.line);
        const QByteArray utf8 = c.raw.toUtf8();
        // The raw text goes through UTF-8 with an explicit byte length, so the string_t overload
        // must decode it to the same line. The glyph form is checked only through this overload.
        const string_t raw = string_make(utf8.constData(), static_cast<u64>(utf8.size()));
        EXPECT_EQ(outsidetext_line(raw), c.line);
        EXPECT_EQ(outsidetext_glyphs(raw), c.glyphs);
    }
}

TEST(OutsideText, ParagraphsKeepTheirLinesEachCleanedAndIsolated)
{
    const QString hebrew = u(u"\u05E9\u05DC\u05D5\u05DD");
    // A \r\n pair and a lone \r each end one line, so the input has four lines. Within a line, the
    // override is dropped and the tab becomes a space; only the line with right-to-left letters is
    // isolated, and the markup stays text.
    EXPECT_EQ(outsidetext_paragraph(u(u"one\r\ntwo\u202E\tthree\n") + hebrew + "\r<i>x</i>"),
              u(u"one\ntwo three\n") + FSI + hebrew + PDI + "\n<i>x</i>");
    // A paragraph of twice the limit keeps all OUTSIDETEXT_MAX_PARAGRAPH letters and then adds the
    // ellipsis. Unlike outsidetext_line, the ellipsis here is not counted within the limit.
    const QString cut = outsidetext_paragraph(QString(OUTSIDETEXT_MAX_PARAGRAPH * 2, QChar('p')));
    EXPECT_EQ(cut, QString(OUTSIDETEXT_MAX_PARAGRAPH, QChar('p')) + ELLIPSIS);
}

TEST(OutsideText, ALabelShowsPlainTextElidedToItsWidthWithoutWideningItsLayout)
{
    lumivane_app_test::OffscreenApplication application;
    QWidget window;
    QHBoxLayout* layout = new QHBoxLayout(&window);
    QLabel* label = new QLabel(&window);
    layout->addWidget(label);
    // This is the size hint with an empty label. Every case requires the hint to stay at or below
    // it, so setting a long text must not raise the label's width hint.
    const int width_before = window.sizeHint().width();

    struct label_case_t
    {
        const char* name;
        QString raw;
        // whole is the label's full line, which outsidetext_label_line returns whether or not the
        // shown text is elided.
        QString whole; // what the label stands for
    };
    const label_case_t cases[] = {
        {"10,000 characters", QString(10000, QChar('w')),
         QString(OUTSIDETEXT_MAX_CHARACTERS - 1, QChar('w')) + ELLIPSIS},
        {"markup with a local picture", "<img src=\"file:///etc/hostname\"><b>x</b>",
         "<img src=\"file:///etc/hostname\"><b>x</b>"},
        {"a line break", "two\nlines", "two lines"},
        {"an override", u(u"cam\u202Egpj.exe\u202C-end"), "camgpj.exe-end"},
    };
    for (const label_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        outsidetext_set_label(label, c.raw);
        window.resize(120, 40);
        window.show();
        // The window is resized and shown before the events are processed, so the label has its
        // final contents width when the checks below measure it.
        QCoreApplication::processEvents();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(outsidetext_label_line(label), c.whole);
        EXPECT_LE(window.sizeHint().width(), width_before) << "the layout widened to the text";
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        // Whether eliding is expected is derived from the whole line's advance against the label's
        // width, not from the label's current text.
        const bool elided = label->fontMetrics().horizontalAdvance(c.whole) > label->contentsRect().width();
        if (elided)
        {
            EXPECT_TRUE(label->text().endsWith(ELLIPSIS)) << label->text().toStdString();
            EXPECT_FALSE(label->toolTip().isEmpty());
            // The tip holds the whole line, but the raw tag must not appear in it, so the markup
            // is shown as text.
            EXPECT_FALSE(label->toolTip().contains("<img")) << "the tool tip must show the markup as text";
        }
        else
        {
            EXPECT_EQ(label->text(), c.whole);
        }
        // Wider again, the label shows more of the same line.
        window.resize(2000, 40);
        QCoreApplication::processEvents();
        // After widening, the expected text is computed from whole again, not from the previously
        // elided text. It is whole if it fits, else Qt's right elision of whole at the new width.
        EXPECT_EQ(label->text(), label->fontMetrics().horizontalAdvance(c.whole) <= label->contentsRect().width()
                                     ? c.whole
                                     : label->fontMetrics().elidedText(c.whole, Qt::ElideRight,
                                                                       label->contentsRect().width()));
    }
}

// A long outside text's tool tip and a list's popup stay within half the
// screen's width: the tip in rows (a long word broken too), the popup with
// its entries elided.
TEST(OutsideText, TipsAndPopupsStayWithinHalfTheScreen)
{
    lumivane_app_test::OffscreenApplication application;
    QComboBox list;
    // Half the available width of the combo box's screen is the bound for every tip row and for
    // the popup.
    const int half = list.screen()->availableGeometry().width() / 2;
    // Rows are measured in the tool tip's font, since that is the font the tip is drawn in.
    const QFontMetrics metrics(QToolTip::font());
    struct tip_case_t
    {
        const char* name;
        QString text;
    } tips[] = {
        {"words", QString("Camera on the upper ring, left ").repeated(5)},
        {"one long word", "GROUP" + QString(150, QChar('W'))},
        {"markup", "<img src=\"file:///etc/hostname\">" + QString(40, QChar('x'))},
    };
    for (const tip_case_t& t : tips)
    {
        SCOPED_TRACE(t.name);
        const QString tip = outsidetext_tooltip(t.text, &list);
        // The tip is rich text, so the rows are found by parsing it as HTML and splitting its
        // plain text at line breaks.
        EXPECT_TRUE(Qt::mightBeRichText(tip));
        QTextDocument document;
        document.setHtml(tip);
        const QStringList rows = document.toPlainText().split(QChar('\n'));
        // Each case must break into at least two rows, including the single long word, which
        // cannot break at a space.
        EXPECT_GT(rows.size(), 1);
        for (const QString& row : rows)
            EXPECT_LE(metrics.horizontalAdvance(row), half) << row.toStdString();
        // Spaces are removed on both sides, so breaking may add or drop them at row ends. Every
        // other character must survive in order, and in the markup case the tag comes back as
        // literal text.
        EXPECT_EQ(rows.join(QString()).remove(' '), QString(t.text).remove(' '))
            << "the rows hold the text, in order";
    }
    EXPECT_TRUE(outsidetext_tooltip(QString(), &list).isEmpty());

    list.addItem("GROUP" + QString(150, QChar('W')));
    list.addItem("short");
    // The combo box is fitted before its popup is shown, so the popup opens with the fitted width.
    outsidetext_fit_combo(&list);
    list.show();
    list.showPopup();
    // The popup is the top-level window that holds the list view.
    QWidget* popup = list.view()->window();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_LE(popup->width(), half);
    // The popup may be no wider than half the screen, yet no narrower than the combo box itself.
    EXPECT_GE(popup->width(), list.width());
    list.hidePopup();
}
} // namespace
