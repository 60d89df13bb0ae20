// Texts that come from outside the program (camera, group, node, photo and
// barcode names, script headers) as every widget, model role and OpenGL
// label shows them: plain text on one line, cut to fit, and unable to
// reorder what is drawn beside them. The records keep the texts as they
// came; only what is shown passes through here. Interface thread only.
#pragma once

#include "orvo/core/core_string.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QString>

#include <functional>

class QAbstractItemView;

class QLabel;
class QWidget;

namespace orvo
{
// Characters of an outside text shown at most; beyond, the text ends in an
// ellipsis. Keeps a 10,000-character name from costing a measure of its
// whole width in every view, combo box and menu that sizes to contents.
const int OUTSIDETEXT_MAX_CHARACTERS = 160;
// Longer texts of several lines (a script's description).
const int OUTSIDETEXT_MAX_PARAGRAPH = 4000;

const QChar OUTSIDETEXT_FSI = QChar(0x2068); // first strong isolate
const QChar OUTSIDETEXT_PDI = QChar(0x2069); // pop directional isolate

// One line, as a widget or a model's display role shows it: line breaks and
// every other control character become a space; the explicit direction
// controls (embeddings, overrides and isolates, U+202A-U+202E,
// U+2066-U+2069) are dropped, so the characters show in the order they are
// stored, which is the order of the file name on disk and of sorting; the
// text is cut to OUTSIDETEXT_MAX_CHARACTERS with an ellipsis; and when it
// holds right-to-left characters it is wrapped in FSI ... PDI, so its own
// direction ends with it and cannot move a neighbouring text or number.
QString outsidetext_line(const QString& text);
QString outsidetext_line(const string_t& utf8);
// Several lines (line breaks kept), cut to OUTSIDETEXT_MAX_PARAGRAPH, each
// line cleaned and isolated as above.
QString outsidetext_paragraph(const QString& text);
// outsidetext_line elided to `width` pixels of the font (ellipsis at the
// end), the isolates around what is left.
QString outsidetext_elided(const QString& text, const QFontMetrics& metrics, int width);
// For a glyph path without bidirectional layout or shaping that draws the
// first 256 code points only (the display's labels): one line as above,
// every other format character dropped too (zero-width spaces and joiners,
// direction marks, isolates), none of which such a path can draw but as a
// box, and no isolates added. Each letter it cannot draw (a character with
// its marks, composed first) becomes one U+FFFD, which the path draws as a
// box, so that a name in another script keeps its letters' count and never
// vanishes; a Latin-1 letter loses the marks it cannot carry, and an
// ellipsis is three dots.
QString outsidetext_glyphs(const string_t& utf8);

// A tool tip for an outside text shown shortened in `widget`: the cleaned
// line as rich text broken into rows of at most half the width of the
// widget's screen (at word boundaries where it can, anywhere in a long
// word), each row escaped and isolated; empty for an empty text.
QString outsidetext_tooltip(const QString& text, const QWidget* widget);
// Shows an outside text in a label: plain text, one line elided to the
// label's width again at every resize, the whole line as its tool tip
// (outsidetext_tooltip) when elided. The label's width no longer follows
// the text, so a long name does not widen the layout that holds it.
void outsidetext_set_label(QLabel* label, const QString& text);
void outsidetext_set_label(QLabel* label, const string_t& utf8);
// Shows several lines in a word-wrapped label, as plain text.
void outsidetext_set_paragraph(QLabel* label, const QString& text);
// A combo box whose entries are outside texts: its width no longer follows
// its longest entry (OUTSIDETEXT_COMBO_CHARACTERS wide at least, and what its
// layout gives; no room kept for an icon), and its popup is capped as
// outsidetext_fit_popup caps it.
const int OUTSIDETEXT_COMBO_CHARACTERS = 6;
void outsidetext_fit_combo(QComboBox* combo);
// A list whose entries are outside texts opens a popup at most half as wide
// as its screen (never narrower than the list), its entries elided to it:
// Qt would widen the popup to the longest entry, up to the screen's width.
// Set up as the popup is made (outsidetext_when_popup).
void outsidetext_fit_popup(QComboBox* combo);
// Calls `ready` once with the combo box's popup and its item view, as soon
// as Qt has made them and before the popup first shows: at once when made
// already, else as Qt polishes the popup. Qt makes a list's popup when the
// list first opens (or its view is asked for): a list that never opens,
// such as most of the lists of hundreds of camera tiles, never pays for
// one. Nothing is called for a list destroyed first.
void outsidetext_when_popup(QComboBox* combo, std::function<void(QWidget* popup, QAbstractItemView* view)> ready);
// The text a label shown through outsidetext_set_label stands for (its
// line before elision); empty for other labels.
QString outsidetext_label_line(const QLabel* label);

// Entries of a combo box that are outside texts (a camera's setting values,
// a script's choices, preset names): each shows outsidetext_line of its
// text, and keeps the whole text as its Qt::UserRole, which is the entry's
// value: what a choice sends, what a list is searched for.
void outsidetext_add_item(QComboBox* combo, const QString& text);
void outsidetext_add_item(QComboBox* combo, const string_t& utf8);
// The whole text of the entry (its shown text for an entry added
// otherwise); empty for an index out of range.
QString outsidetext_item(const QComboBox* combo, int index);
// The first entry whose whole text it is, -1 for none.
int outsidetext_find_item(const QComboBox* combo, const QString& text);
// The user's choice of such an entry (QComboBox::activated) calls the
// receiver's slot with the entry's whole text.
template <typename Receiver>
QMetaObject::Connection outsidetext_connect_choice(QComboBox* combo, Receiver* receiver,
                                                   void (Receiver::*slot)(QString))
{
    return QObject::connect(combo, qOverload<int>(&QComboBox::activated), receiver,
                            [combo, receiver, slot](int index) { (receiver->*slot)(outsidetext_item(combo, index)); });
}
} // namespace orvo
