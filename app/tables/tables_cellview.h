// The tables' view: a QTableView that repaints only the cells a model says
// changed, where Qt's own view repaints everything it shows for any change
// of more than one cell, and whose header sizes again only the columns of
// those cells, where Qt's header measures every column for any change. Both
// gather the changes of the moment and act once they are in: at the end of
// the application's tick, before the window paints, or outside a tick in
// the event loop's next round. To Qt and to the forms they are the QTableView and the
// QHeaderView they extend: they have no meta-object of their own, and they
// change nothing the view shows. Interface thread only.
#pragma once

#include <QHeaderView>
#include <QMetaObject>
#include <QPoint>
#include <QTableView>
#include <QVector>

namespace orvo
{
// More changed cells than this repaint the whole view, as Qt does.
const int CELLVIEW_MAX_CELLS = 256;

// A horizontal header whose columns sized to their contents are measured
// again when their cells change, each on its own: a column's size is the
// one Qt's pass over every column would give it, for its cells have not
// changed otherwise. When the rows on screen are others than at the last
// measure, every column is measured, as Qt does.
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

    // Cells (x column, y row) waiting for their repaint.
    int pendingCells() const { return m_cells.size(); }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;

private:
    // Repaints the cells gathered since the last time.
    void repaintCells();

    QVector<QPoint> m_cells;
    bool m_whole;  // more cells than are worth repainting one by one
    bool m_queued; // repaintCells is put off
};
} // namespace orvo
