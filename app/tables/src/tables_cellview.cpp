// The tables' view: the changed cells gathered, repainted one by one, and
// their columns measured again one by one.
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
    if (topLeft.isValid() && bottomRight.isValid())
        noteSections(topLeft.column(), bottomRight.column());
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

CellTableView::CellTableView(QWidget* parent) : QTableView(parent), m_whole(false), m_queued(false)
{
    setHorizontalHeader(new CellHeaderView(this));
    cellview_follow_ticks(this, [this] { repaintCells(); });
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
    const int rows = bottomRight.row() - topLeft.row() + 1;
    const int columns = bottomRight.column() - topLeft.column() + 1;
    if (rows <= 0 || columns <= 0)
        return;
    if (m_whole || rows > CELLVIEW_MAX_CELLS || columns > CELLVIEW_MAX_CELLS ||
        m_cells.size() + rows * columns > CELLVIEW_MAX_CELLS)
    {
        m_whole = true;
        m_cells.clear();
    }
    else
    {
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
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
