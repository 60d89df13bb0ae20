// Outside texts as the interface shows them: hostile names (very long, line
// breaks, direction overrides and isolates, zero-width characters, markup)
// cleaned to one plain line, cut, isolated when they hold right-to-left
// characters, and shown in labels that elide them and keep their width.
#include "app/app_outsidetext.h"

#include "app_offscreen.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace
{
using namespace orvo;

const QString FSI = QString(QChar(0x2068));
const QString PDI = QString(QChar(0x2069));
const QString ELLIPSIS = QString(QChar(0x2026));

QString u(const char16_t* text)
{
    return QString::fromUtf16(text);
}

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
        {"right-to-left letters are isolated", hebrew + " 2", FSI + hebrew + " 2" + PDI, hebrew + " 2"},
        {"an override before right-to-left letters is dropped, the letters isolated",
         u(u"\u202E") + hebrew, FSI + hebrew + PDI, hebrew},
        {"10,000 characters are cut with an ellipsis", QString(10000, QChar('n')),
         QString(OUTSIDETEXT_MAX_CHARACTERS - 1, QChar('n')) + ELLIPSIS,
         QString(OUTSIDETEXT_MAX_CHARACTERS - 1, QChar('n')) + ELLIPSIS},
        {"a text of exactly the limit is whole", QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n')),
         QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n')), QString(OUTSIDETEXT_MAX_CHARACTERS, QChar('n'))},
        {"characters beyond the basic plane count once and are not split",
         QString(OUTSIDETEXT_MAX_CHARACTERS + 5, QChar('x')).replace(0, 1, u(u"\U0001F4F7")),
         u(u"\U0001F4F7") + QString(OUTSIDETEXT_MAX_CHARACTERS - 2, QChar('x')) + ELLIPSIS,
         u(u"\U0001F4F7") + QString(OUTSIDETEXT_MAX_CHARACTERS - 2, QChar('x')) + ELLIPSIS},
        {"empty stays empty", "", "", ""},
    };
    for (const line_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outsidetext_line(c.raw), c.line);
        const QByteArray utf8 = c.raw.toUtf8();
        const string_t raw = string_make(utf8.constData(), static_cast<u64>(utf8.size()));
        EXPECT_EQ(outsidetext_line(raw), c.line);
        EXPECT_EQ(outsidetext_glyphs(raw), c.glyphs);
    }
}

TEST(OutsideText, ParagraphsKeepTheirLinesEachCleanedAndIsolated)
{
    const QString hebrew = u(u"\u05E9\u05DC\u05D5\u05DD");
    EXPECT_EQ(outsidetext_paragraph(u(u"one\r\ntwo\u202E\tthree\n") + hebrew + "\r<i>x</i>"),
              u(u"one\ntwo three\n") + FSI + hebrew + PDI + "\n<i>x</i>");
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
    const int width_before = window.sizeHint().width();

    struct label_case_t
    {
        const char* name;
        QString raw;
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
        QCoreApplication::processEvents();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(outsidetext_label_line(label), c.whole);
        EXPECT_LE(window.sizeHint().width(), width_before) << "the layout widened to the text";
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        const bool elided = label->fontMetrics().horizontalAdvance(c.whole) > label->contentsRect().width();
        if (elided)
        {
            EXPECT_TRUE(label->text().endsWith(ELLIPSIS)) << label->text().toStdString();
            EXPECT_FALSE(label->toolTip().isEmpty());
            EXPECT_FALSE(label->toolTip().contains("<img")) << "the tool tip must show the markup as text";
        }
        else
        {
            EXPECT_EQ(label->text(), c.whole);
        }
        // Wider again, the label shows more of the same line.
        window.resize(2000, 40);
        QCoreApplication::processEvents();
        EXPECT_EQ(label->text(), label->fontMetrics().horizontalAdvance(c.whole) <= label->contentsRect().width()
                                     ? c.whole
                                     : label->fontMetrics().elidedText(c.whole, Qt::ElideRight,
                                                                       label->contentsRect().width()));
    }
}
} // namespace
