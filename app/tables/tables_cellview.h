// The tables' view: a QTableView that repaints only the cells on screen that
// a model says changed, where Qt's own view repaints everything it shows for
// any change of more than one cell, on screen or not, and for any new row,
// and whose header sizes again only the columns of changed cells it
// measures, where Qt's header measures every column for any change. Rows
// that come below the rows on screen repaint nothing. Both gather the
// changes of the moment and act once they are in: at the end of the
// application's tick, before the window paints, or outside a tick in the
// event loop's next round. To Qt and to the forms they are the QTableView and
// the QHeaderView they extend: they have no meta-object of their own, and
// they change nothing the view shows. Interface thread only.
#pragma once

#include <QHeaderView>
#include <QMetaObject>
#include <QPoint>
#include <QTableView>
#include <QVector>

namespace orvo
{
// More changed cells on screen than this repaint the whole view, as Qt does.
const int CELLVIEW_MAX_CELLS = 256;

// A horizontal header whose columns sized to their contents are measured
// again when their cells among the rows it measures change, each on its
// own: a column's size is the one Qt's pass over every column would give
// it, for its measured cells have not changed otherwise. When the rows on
// screen are others than at the last measure, every column is measured at
// the next change, as Qt does.
class CellHeaderView : public QHeaderView
{
public:
    explicit CellHeaderView(QTableView* view);

    void setModel(QAbstractItemModel* model) override;

    // Columns waiting to be measured.
    int pendingSections() const;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;

private:
    // The rows a column's measure reads, as QTableView::sizeHintForColumn
    // chooses them.
    struct measured_rows_t
    {
        int top;
        int bottom;
        int precision;
        bool operator!=(const measured_rows_t& other) const
        {
            return top != other.top || bottom != other.bottom || precision != other.precision;
        }
    };

    void noteSections(int first, int last);
    // True when a measure reads cells of rows first to last (logical).
    bool measuresRows(int first, int last) const;
    void measureNoted();
    measured_rows_t measuredRows() const;

    QTableView* m_view;
    QVector<bool> m_noted;
    measured_rows_t m_measured;
    bool m_queued; // measureNoted is put off
    QMetaObject::Connection m_headerData;
};

class CellTableView : public QTableView
{
public:
    explicit CellTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // Cells (x column, y row) waiting for their repaint.
    int pendingCells() const { return m_cells.size(); }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;

private:
    // Repaints the cells gathered since the last time.
    void repaintCells();
    // The row count changed (the vertical header's count); Qt's own way
    // unless rows came below the rows on screen.
    void countRows(int oldCount, int newCount);
    // The logical rows the viewport shows, top to bottom (an empty range
    // when none); false when the rows are not in the model's order, so that
    // those on screen are not one range.
    bool rowsOnScreen(int& top, int& bottom) const;
    // True when some of the column shows in the viewport.
    bool columnOnScreen(int column) const;

    QVector<QPoint> m_cells;
    bool m_whole;  // more cells than are worth repainting one by one
    bool m_queued; // repaintCells is put off
    int m_insertAt; // the first row of the model's insert under way, or -1
    QMetaObject::Connection m_inserting;
    QMetaObject::Connection m_inserted;
};
} // namespace orvo
