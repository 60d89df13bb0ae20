// The tables' view: the changed cells on screen gathered, repainted one by
// one, and their columns measured again one by one; rows that come below the
// screen only lengthen the scroll bar.
#include "app/tables/tables_cellview.h"

#include "app/app_application.h"

#include <algorithm>

#ifndef QT_NO_ACCESSIBILITY
#include <QAccessible>
#endif

namespace orvo
{
namespace
{
// Puts the owner's work off until the changes of the moment are in: while
// the application ticks, to the end of its tick (the owner's own slot on
// tickEnd), where the window has yet to repaint; outside a tick, to the
// event loop's next round. Put off once until it runs.
template <typename Work>
void cellview_put_off(QObject* owner, bool& waiting, Work work)
{
    if (waiting)
        return;
    waiting = true;
    Application* application = Application::instance();
    if (!application || !application->isTicking())
        QMetaObject::invokeMethod(owner, work, Qt::QueuedConnection);
}

// The owner's work at every tick's end: the owner is made after the models,
// so its slot runs after theirs.
template <typename Work>
void cellview_follow_ticks(QObject* owner, Work work)
{
    if (Application* application = Application::instance())
        QObject::connect(application, &Application::tickEnd, owner, work);
}
} // namespace

// --- the header ------------------------------------------------------------------------------

CellHeaderView::CellHeaderView(QTableView* view)
    : QHeaderView(Qt::Horizontal, view), m_view(view), m_measured{-1, -1, -1}, m_queued(false)
{
    // As QTableView sets up the header it makes itself.
    setSectionsClickable(true);
    setHighlightSections(true);
    cellview_follow_ticks(this, [this] { measureNoted(); });
}

void CellHeaderView::setModel(QAbstractItemModel* model)
{
    QObject::disconnect(m_headerData);
    QHeaderView::setModel(model);
    m_noted.clear();
    m_measured = measured_rows_t{-1, -1, -1};
    // A section's label or warning icon is part of its measure.
    if (model)
        m_headerData = connect(model, &QAbstractItemModel::headerDataChanged, this,
                               [this](Qt::Orientation orientation, int first, int last) {
                                   if (orientation == Qt::Horizontal)
                                       noteSections(first, last);
                               });
}

int CellHeaderView::pendingSections() const
{
    return static_cast<int>(std::count(m_noted.begin(), m_noted.end(), true));
}

void CellHeaderView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    // The roles that change a cell's size, as Qt's header takes them.
    const auto sizes = [](int role) {
        switch (role)
        {
        case Qt::DisplayRole:
        case Qt::DecorationRole:
        case Qt::SizeHintRole:
        case Qt::FontRole: return true;
        default: return role >= Qt::UserRole;
        }
    };
    if (!roles.isEmpty() && std::none_of(roles.begin(), roles.end(), sizes))
        return;
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    if (measuresRows(topLeft.row(), bottomRight.row()))
    {
        noteSections(topLeft.column(), bottomRight.column());
        return;
    }
    // Cells no measure reads: Qt's pass at this change would leave every
    // column as it is, unless other rows came on screen since the last
    // measure, which then measures every column.
    if (m_view->isVisible() && measuredRows() != m_measured)
        cellview_put_off(this, m_queued, [this] { measureNoted(); });
}

bool CellHeaderView::measuresRows(int first, int last) const
{
    // Rows in another order than the model's, or a measure that reads more
    // than the rows on screen: any row may be measured.
    const QHeaderView* rows = m_view->verticalHeader();
    if (rows->sectionsMoved() || resizeContentsPrecision() != 0)
        return true;
    const measured_rows_t measured = measuredRows();
    return last >= measured.top && first <= measured.bottom;
}

void CellHeaderView::noteSections(int first, int last)
{
    // A hidden table measures nothing: shown, its header measures every
    // column (Qt's own pass on the show), and the next change every column
    // again.
    if (!m_view->isVisible())
    {
        m_measured = measured_rows_t{-1, -1, -1};
        return;
    }
    const int sections = count();
    if (m_noted.size() < sections)
        m_noted.resize(sections);
    bool noted = false;
    for (int section = std::max(first, 0); section <= last && section < sections; ++section)
        if (sectionResizeMode(section) == ResizeToContents)
        {
            m_noted[section] = true;
            noted = true;
        }
    if (noted)
        cellview_put_off(this, m_queued, [this] { measureNoted(); });
}

CellHeaderView::measured_rows_t CellHeaderView::measuredRows() const
{
    QHeaderView* rows = m_view->verticalHeader();
    const int top = std::max(0, rows->visualIndexAt(0));
    int bottom = rows->visualIndexAt(m_view->viewport()->height());
    if (!m_view->isVisible() || bottom == -1)
        bottom = m_view->model() ? m_view->model()->rowCount(m_view->rootIndex()) - 1 : -1;
    return measured_rows_t{top, bottom, resizeContentsPrecision()};
}

void CellHeaderView::measureNoted()
{
    if (!m_queued)
        return;
    m_queued = false;
    const int sections = std::min(count(), static_cast<int>(m_noted.size()));
    // Other rows on screen: the columns whose cells did not change would
    // measure otherwise too.
    const measured_rows_t rows = measuredRows();
    const bool every = rows != m_measured;
    m_measured = rows;
    for (int section = 0; section < count(); ++section)
    {
        const bool noted = section < sections && m_noted[section];
        if (section < sections)
            m_noted[section] = false;
        if ((!noted && !every) || isSectionHidden(section) || sectionResizeMode(section) != ResizeToContents)
            continue;
        // Qt's measure of a column sized to its contents (public where the
        // header asks it).
        const QAbstractItemView* view = m_view;
        const int wanted = std::max(view->sizeHintForColumn(section), sectionSizeHint(section));
        resizeSection(section, qBound(minimumSectionSize(), wanted, maximumSectionSize()));
    }
}

// --- the view --------------------------------------------------------------------------------

CellTableView::CellTableView(QWidget* parent)
    : QTableView(parent), m_whole(false), m_queued(false), m_insertAt(-1)
{
    setHorizontalHeader(new CellHeaderView(this));
    cellview_follow_ticks(this, [this] { repaintCells(); });
    // Qt lays out and repaints the whole view whenever the row count
    // changes; the count goes through countRows instead (QTableView makes
    // this connection by name).
    QHeaderView* rows = verticalHeader();
    disconnect(rows, SIGNAL(sectionCountChanged(int, int)), this, SLOT(rowCountChanged(int, int)));
    connect(rows, &QHeaderView::sectionCountChanged, this,
            [this](int oldCount, int newCount) { countRows(oldCount, newCount); });
}

void CellTableView::setModel(QAbstractItemModel* model)
{
    QObject::disconnect(m_inserting);
    QObject::disconnect(m_inserted);
    m_insertAt = -1;
    QTableView::setModel(model);
    if (!model)
        return;
    // Connected after the view's and its headers' own: the vertical header
    // counts the new rows between the two signals.
    m_inserting = connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                          [this](const QModelIndex& parent, int first, int) {
                              m_insertAt = parent == rootIndex() ? first : -1;
                          });
    m_inserted = connect(model, &QAbstractItemModel::rowsInserted, this, [this] { m_insertAt = -1; });
}

void CellTableView::countRows(int oldCount, int newCount)
{
    const int first = m_insertAt;
    m_insertAt = -1;
    // New rows below the rows on screen move none of them: the scroll bars
    // and headers take the new length, and nothing is repainted. A burst of
    // shots brings rows every tick, while the reader looks at others.
    const QHeaderView* rows = verticalHeader();
    if (first >= 0 && newCount > oldCount && isVisible() && !rows->sectionsMoved() &&
        rows->sectionViewportPosition(first) >= viewport()->height())
    {
        updateGeometries();
        return;
    }
    rowCountChanged(oldCount, newCount);
}

bool CellTableView::rowsOnScreen(int& top, int& bottom) const
{
    const QHeaderView* rows = verticalHeader();
    if (rows->sectionsMoved())
        return false;
    top = rows->logicalIndexAt(0);
    bottom = rows->logicalIndexAt(viewport()->height() - 1);
    if (top < 0)
    {
        // No row at the top: the view has none.
        top = 0;
        bottom = -1;
    }
    else if (bottom < 0)
        bottom = rows->count() - 1; // the rows end above the viewport's bottom
    return true;
}

bool CellTableView::columnOnScreen(int column) const
{
    if (isColumnHidden(column))
        return false;
    const int left = columnViewportPosition(column);
    return left < viewport()->width() && left + columnWidth(column) > 0;
}

void CellTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    // Qt's own way wherever it does more than repaint: an open editor takes
    // the new value, accessibility hears of the change; and a hidden view
    // paints nothing.
    bool own = topLeft.isValid() && bottomRight.isValid() && topLeft.parent() == rootIndex() &&
               bottomRight.parent() == rootIndex() && isVisible() && state() != EditingState;
#ifndef QT_NO_ACCESSIBILITY
    own = own && !QAccessible::isActive();
#endif
    if (!own)
    {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Only the cells on screen: the others are painted as they come into
    // view.
    int top = topLeft.row();
    int bottom = bottomRight.row();
    int screen_top = 0;
    int screen_bottom = 0;
    if (rowsOnScreen(screen_top, screen_bottom))
    {
        top = std::max(top, screen_top);
        bottom = std::min(bottom, screen_bottom);
    }
    QVector<int> columns;
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
        if (columnOnScreen(column))
            columns.append(column);
    const int rows = bottom - top + 1;
    if (rows <= 0 || columns.isEmpty())
        return;
    if (m_whole || rows > CELLVIEW_MAX_CELLS || m_cells.size() + rows * columns.size() > CELLVIEW_MAX_CELLS)
    {
        m_whole = true;
        m_cells.clear();
    }
    else
    {
        for (int row = top; row <= bottom; ++row)
            for (int column : columns)
                m_cells.append(QPoint(column, row));
    }
    cellview_put_off(this, m_queued, [this] { repaintCells(); });
}

void CellTableView::repaintCells()
{
    if (!m_queued)
        return;
    m_queued = false;
    const QVector<QPoint> cells = m_cells;
    const bool whole = m_whole;
    m_cells.clear();
    m_whole = false;
    if (whole)
    {
        viewport()->update();
        return;
    }
    // By row and column: the rows may have moved since, and then the view
    // repaints everything anyway.
    QAbstractItemModel* source = model();
    if (!source)
        return;
    const QModelIndex root = rootIndex();
    const int rowCount = source->rowCount(root);
    const int columnCount = source->columnCount(root);
    for (const QPoint& cell : cells)
        if (cell.y() < rowCount && cell.x() < columnCount)
            update(source->index(cell.y(), cell.x(), root));
}
} // namespace orvo
