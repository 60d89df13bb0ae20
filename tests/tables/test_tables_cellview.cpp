// The tables' view over a model of its own: a change repaints the changed
// cells on screen and no more, a change of many cells on screen the whole
// view, an open editor and a hidden view as Qt's own view treats them; rows
// that come below the screen repaint nothing, rows that come on screen what
// they move; its header measures again only the columns whose cells changed
// on screen, every column once other rows are on screen, and gives each the
// size Qt's pass over every column would.
#include "tables_test_support.h"

#include "app/tables/tables_cellview.h"
#include "gui/gui_session.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

using namespace orvo;

namespace
{
const int ROWS = 40;
const int COLUMNS = 8;

// Counts, per column, the cells whose size a measure asked for.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    mutable std::map<int, int> measured;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured[index.column()];
        return QStyledItemDelegate::sizeHint(option, index);
    }
};

class CellView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(lumivane_gui::StartSession(), nullptr);
        model.reset(new QStandardItemModel(ROWS, COLUMNS));
        for (int row = 0; row < ROWS; ++row)
            for (int column = 0; column < COLUMNS; ++column)
                model->setItem(row, column, new QStandardItem(QStringLiteral("r%1c%2").arg(row).arg(column)));
        view.reset(new CellTableView());
        view->setModel(model.get());
        // As the tables have it: sized to the contents of the rows on screen.
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->horizontalHeader()->setResizeContentsPrecision(0);
        view->horizontalHeader()->setStretchLastSection(false);
        delegate = new CountingDelegate(view.get());
        view->setItemDelegate(delegate);
        ASSERT_TRUE(tables_test::ShowWindow(view.get(), 700, 300));
        // The header's first measures after the start are of every column
        // (the rows on screen settle as the columns take their sizes).
        for (int i = 0; i < 2; ++i)
        {
            emit model->dataChanged(model->index(0, 0), model->index(0, 0));
            Settle();
        }
        view->viewport()->installEventFilter(&recorder);
    }
    void TearDown() override
    {
        view.reset();
        model.reset();
    }

    // The event loop's rounds that put-off work and the repaint it asks for
    // take.
    static void Drain()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // Lets the view do all it has to, then forgets what it painted and
    // measured.
    void Settle()
    {
        Drain();
        Drain();
        recorder.painted = QRegion();
        recorder.paints = 0;
        delegate->measured.clear();
    }
    void Change(int row, int column, const QString& text) { model->item(row, column)->setText(text); }
    // The changes of one moment as a model signals them: one signal.
    void ChangeRange(int top, int left, int bottom, int right)
    {
        const QSignalBlocker quiet(model.get());
        for (int row = top; row <= bottom; ++row)
            for (int column = left; column <= right; ++column)
                model->item(row, column)->setText(QStringLiteral("x%1.%2").arg(row).arg(column));
    }
    QRegion CellRegion(int row, int column) const { return QRegion(view->visualRect(model->index(row, column))); }
    std::vector<int> SectionSizes() const
    {
        std::vector<int> sizes;
        for (int column = 0; column < COLUMNS; ++column)
            sizes.push_back(view->horizontalHeader()->sectionSize(column));
        return sizes;
    }

    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<CellTableView> view;
    CountingDelegate* delegate = nullptr;
    tables_test::PaintRecorder recorder;
};

TEST_F(CellView, ChangedCellsRepaintThemselvesAndManyRepaintTheWholeView)
{
    struct Case
    {
        const char* name;
        int top, left, bottom, right;
        bool whole;     // the whole viewport, as Qt's own view repaints any range
        int row_height; // rows this high first (0: as they are)
    } cases[] = {
        {"one cell", 2, 3, 2, 3, false, 0},
        {"two neighbouring cells of a row", 4, 1, 4, 2, false, 0},
        {"a block of rows and columns", 1, 0, 5, 3, false, 0},
        // The same texts again: no column changes its size, which would
        // have the view repaint everything right of it.
        {"every cell, most of them below the screen: those on screen", 0, 0, ROWS - 1, COLUMNS - 1, false, 0},
        {"more cells on screen than are worth repainting one by one", 0, 0, ROWS - 1, COLUMNS - 1, true, 6},
    };
    static_assert(ROWS * COLUMNS > CELLVIEW_MAX_CELLS, "the last case passes the limit");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.row_height > 0)
        {
            view->verticalHeader()->setMinimumSectionSize(1);
            view->verticalHeader()->setDefaultSectionSize(c.row_height);
        }
        Settle();
        if (c.row_height > 0)
            ASSERT_GT(view->viewport()->height() / c.row_height * COLUMNS, CELLVIEW_MAX_CELLS);
        else
            ASSERT_LT(view->rowAt(view->viewport()->height() - 1), ROWS - 1) << "rows below the screen";
        emit model->dataChanged(model->index(c.top, c.left), model->index(c.bottom, c.right));
        EXPECT_EQ(recorder.paints, 0) << "repainted once the changes of the moment are in";
        Drain();
        ASSERT_GT(recorder.paints, 0);
        const QRegion screen = view->viewport()->rect();
        if (c.whole)
        {
            EXPECT_EQ(recorder.painted, screen);
            continue;
        }
        QRegion cells;
        for (int row = c.top; row <= c.bottom; ++row)
            for (int column = c.left; column <= c.right; ++column)
                cells += CellRegion(row, column);
        EXPECT_EQ(recorder.painted, cells & screen);
    }
}

TEST_F(CellView, TwoSignalsOfOneMomentRepaintTheirCellsInOnePaint)
{
    // Texts no wider than the columns': no column changes its size.
    Change(3, 1, QStringLiteral("f"));
    Change(7, 5, QStringLiteral("s"));
    EXPECT_EQ(view->pendingCells(), 2);
    Drain();
    EXPECT_EQ(view->pendingCells(), 0);
    EXPECT_EQ(recorder.paints, 1);
    EXPECT_EQ(recorder.painted, CellRegion(3, 1) + CellRegion(7, 5));
}

TEST_F(CellView, AnOpenEditorAndAHiddenViewAreTreatedAsQtDoes)
{
    // The editor open on a cell shows the cell's new value at once.
    const QModelIndex cell = model->index(2, 2);
    view->setCurrentIndex(cell);
    view->edit(cell);
    Drain();
    QLineEdit* editor = view->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(view->isPersistentEditorOpen(cell) || editor->isVisible());
    Change(2, 2, QStringLiteral("changed while edited"));
    EXPECT_EQ(editor->text(), QStringLiteral("changed while edited"));
    EXPECT_EQ(view->pendingCells(), 0) << "Qt's own way while editing";
    QTest::keyClick(editor, Qt::Key_Escape);
    Drain();

    // A hidden view repaints nothing and gathers nothing, and its header
    // measures nothing; shown again, its columns fit what changed meanwhile.
    view->hide();
    Settle();
    const int before = view->horizontalHeader()->sectionSize(5);
    Change(5, 5, QStringLiteral("changed while the view was hidden, and long"));
    EXPECT_EQ(view->pendingCells(), 0);
    CellHeaderView* header = dynamic_cast<CellHeaderView*>(view->horizontalHeader());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->pendingSections(), 0);
    Drain();
    EXPECT_EQ(recorder.paints, 0);
    EXPECT_TRUE(delegate->measured.empty());
    ASSERT_TRUE(tables_test::ShowWindow(view.get(), 700, 300));
    Settle();
    EXPECT_GT(view->horizontalHeader()->sectionSize(5), before);
    const std::vector<int> shown = SectionSizes();
    view->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    EXPECT_EQ(SectionSizes(), shown);
}

TEST_F(CellView, TheHeaderMeasuresOnlyTheChangedColumnsAsQtWould)
{
    CellHeaderView* header = dynamic_cast<CellHeaderView*>(view->horizontalHeader());
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->metaObject()->className(), "QHeaderView") << "no meta-object of its own";
    EXPECT_STREQ(view->metaObject()->className(), "QTableView");
    struct Step
    {
        const char* name;
        int row, column;
        QString text;
        bool wider; // the column grows
        bool narrower;
    } steps[] = {
        {"a longer text widens its column", 1, 4, QStringLiteral("a much longer text 1111"), true, false},
        // Digits are all as wide.
        {"a text as long", 1, 4, QStringLiteral("a much longer text 2222"), false, false},
        {"a short text again narrows it", 1, 4, QStringLiteral("x"), false, true},
        {"another column, as wide", 3, 6, QStringLiteral("r3c9"), false, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        Settle();
        const std::vector<int> before = SectionSizes();
        Change(step.row, step.column, step.text);
        EXPECT_EQ(header->pendingSections(), 1);
        Drain();
        EXPECT_EQ(header->pendingSections(), 0);
        const std::vector<int> after = SectionSizes();
        EXPECT_EQ(after[step.column] > before[step.column], step.wider);
        EXPECT_EQ(after[step.column] < before[step.column], step.narrower);
        for (int column = 0; column < COLUMNS; ++column)
            if (column != step.column)
            {
                EXPECT_EQ(after[column], before[column]) << "column " << column;
            }
        // Measured: that column's cells on screen, and no other column's.
        // (A column that changed its size has Qt lay the header out anew,
        // which measures every column.)
        if (!step.wider && !step.narrower)
        {
            ASSERT_EQ(delegate->measured.size(), 1u);
            EXPECT_EQ(delegate->measured.begin()->first, step.column);
        }
        // Qt's own pass over every column finds nothing to change.
        view->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        EXPECT_EQ(SectionSizes(), after);
    }
}

TEST_F(CellView, OtherRowsOnScreenMeasureEveryColumnAtTheNextChange)
{
    CellHeaderView* header = dynamic_cast<CellHeaderView*>(view->horizontalHeader());
    ASSERT_NE(header, nullptr);
    // A row further down holds the widest text of column 2; once it is on
    // screen, a change in column 5 sizes column 2 to it as well, as Qt's
    // pass over every column does.
    model->item(ROWS - 1, 2)->setText(QStringLiteral("the widest text of column two, far down"));
    Settle();
    const int narrow = header->sectionSize(2);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    Settle();
    Change(ROWS - 2, 5, QStringLiteral("changed"));
    Drain();
    EXPECT_EQ(delegate->measured.size(), static_cast<size_t>(COLUMNS)) << "every column measured";
    EXPECT_GT(header->sectionSize(2), narrow);
    const std::vector<int> after = SectionSizes();
    view->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    EXPECT_EQ(SectionSizes(), after);
}

// Rows below the screen: a change of their cells repaints and measures
// nothing, as long as the rows on screen are those of the last measure; and
// rows that come below the screen repaint nothing, while those that come on
// screen repaint what they move, as Qt's view does.
TEST_F(CellView, RowsBelowTheScreenRepaintAndMeasureNothing)
{
    CellHeaderView* header = dynamic_cast<CellHeaderView*>(view->horizontalHeader());
    ASSERT_NE(header, nullptr);
    const int last_on_screen = view->rowAt(view->viewport()->height() - 1);
    ASSERT_GE(last_on_screen, 0);
    ASSERT_LT(last_on_screen + 2, ROWS) << "rows below the screen";
    const int below = last_on_screen + 2;

    // A longer text in a row below the screen: no repaint, no measure, no
    // column changes its size; Qt's own pass agrees.
    const std::vector<int> before = SectionSizes();
    Change(below, 3, QStringLiteral("a much longer text below the screen"));
    EXPECT_EQ(view->pendingCells(), 0);
    EXPECT_EQ(header->pendingSections(), 0);
    Drain();
    EXPECT_EQ(recorder.paints, 0);
    EXPECT_TRUE(delegate->measured.empty());
    EXPECT_EQ(SectionSizes(), before);
    view->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    EXPECT_EQ(SectionSizes(), before);

    // Rows added at the end and put among the rows below the screen: no
    // repaint; the scroll bar reaches them.
    Settle();
    const int maximum = view->verticalScrollBar()->maximum();
    struct Insert
    {
        const char* name;
        int at;         // -1: appended
        bool repainted; // the rows on screen move or new ones show
    } inserts[] = {
        {"appended", -1, false},
        {"below the screen", below, false},
        {"on screen", 1, true},
    };
    for (const Insert& insert : inserts)
    {
        SCOPED_TRACE(insert.name);
        Settle();
        const int rows = model->rowCount();
        QList<QStandardItem*> items;
        for (int column = 0; column < COLUMNS; ++column)
            items.append(new QStandardItem(QStringLiteral("new %1").arg(column)));
        model->insertRow(insert.at < 0 ? rows : insert.at, items);
        Drain();
        EXPECT_EQ(view->verticalHeader()->count(), rows + 1);
        EXPECT_EQ(recorder.paints > 0, insert.repainted);
        if (insert.repainted)
        {
            EXPECT_TRUE(recorder.painted.contains(view->visualRect(model->index(insert.at, 0))));
        }
        EXPECT_GT(view->verticalScrollBar()->maximum(), maximum) << "the scroll bar reaches the new rows";
    }
    // Scrolled to the end, the appended row shows with its text.
    view->scrollToBottom();
    Drain();
    const QModelIndex appended = model->index(model->rowCount() - 1, 0);
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(appended)));
    EXPECT_EQ(view->indexAt(view->visualRect(appended).center()), appended);

    // Measured there, then scrolled back: a change below the screen now
    // measures every column, as Qt's pass at that change would.
    Change(appended.row(), 0, QStringLiteral("new 1"));
    Drain();
    EXPECT_FALSE(delegate->measured.empty());
    view->verticalScrollBar()->setValue(0);
    Settle();
    Change(below, 6, QStringLiteral("x9c6"));
    Drain();
    EXPECT_EQ(delegate->measured.size(), static_cast<size_t>(COLUMNS)) << "every column measured";
}
} // namespace
