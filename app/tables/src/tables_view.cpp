// The tables' shared view settings, proxies, column menu and selection text.
#include "tables_view.h"

#include "app/app_application.h"

#include <QEvent>
#include <QHeaderView>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace orvo
{
namespace
{
// Rows a hidden table measures to size its columns.
const int TABLES_MEASURED_HIDDEN = 1;

// Sizes the columns of the table it watches by the rows on screen while the
// table is shown, and by one row while it is not.
class tables_measure_filter : public QObject
{
public:
    explicit tables_measure_filter(QTableView* table) : QObject(table), m_table(table) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_table || (event->type() != QEvent::Show && event->type() != QEvent::Hide))
            return false;
        QHeaderView* header = m_table->horizontalHeader();
        const bool shown = event->type() == QEvent::Show;
        header->setResizeContentsPrecision(shown ? 0 : TABLES_MEASURED_HIDDEN);
        if (shown)
            header->resizeSections(QHeaderView::ResizeToContents);
        return false;
    }

private:
    QTableView* m_table;
};
} // namespace

appoptions_t* tables_options()
{
    Application* application = Application::instance();
    return application && application->options.setup ? &application->options : nullptr;
}

QSortFilterProxyModel* tables_proxy(QObject* parent, QAbstractItemModel* source, const char* pattern, int column)
{
    QSortFilterProxyModel* proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(source);
    proxy->setDynamicSortFilter(true);
    proxy->setSortCaseSensitivity(Qt::CaseSensitive);
    proxy->setFilterCaseSensitivity(Qt::CaseSensitive);
    proxy->setFilterRole(Qt::DisplayRole);
    proxy->setFilterKeyColumn(column);
    tables_proxy_filter(proxy, pattern);
    return proxy;
}

void tables_proxy_filter(QSortFilterProxyModel* proxy, const char* pattern)
{
    proxy->setFilterRegExp(QRegExp(QString::fromLatin1(pattern ? pattern : ""), Qt::CaseSensitive, QRegExp::RegExp));
}

void tables_view_setup(QTableView* table, int sort_column, QAbstractItemView::SelectionMode mode)
{
    table->setSortingEnabled(true);
    table->sortByColumn(sort_column, Qt::AscendingOrder);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    // Qt measures a thousand rows of every column each time rows come, and
    // with "the rows on screen" (0) every row while the table is not shown:
    // either takes longer than a tick once photos arrive from many cameras.
    // So: the rows on screen while shown, one while not. Set before the mode,
    // so that the first sizing measures no more either.
    table->installEventFilter(new tables_measure_filter(table));
    header->setResizeContentsPrecision(TABLES_MEASURED_HIDDEN);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Names come from cameras and other computers: a column sized to a long
    // one would push every other column out of view. Past this width a cell
    // is elided.
    header->setMaximumSectionSize(table->fontMetrics().averageCharWidth() * TABLES_SECTION_CHARACTERS);
    table->verticalHeader()->hide();
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(mode);
}

QMenu* tables_column_menu_make(QWidget* owner, QHeaderView* header)
{
    // The menu lives as long as the tab that shows it; the button that
    // drops it down does not own it.
    QMenu* menu = new QMenu(owner);
    QAbstractItemModel* model = header->model();
    const int columns = model ? model->columnCount() : 0;
    for (int column = 0; column < columns; ++column)
    {
        QAction* action = new QAction(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), owner);
        action->setData(column);
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(column));
        menu->addAction(action);
    }
    return menu;
}

QList<QAction*> tables_column_actions(QMenu* menu)
{
    return menu ? menu->actions() : QList<QAction*>();
}

int tables_column_of(QObject* sender)
{
    QAction* action = qobject_cast<QAction*>(sender);
    if (!action)
        return -1;
    bool ok = false;
    const int column = action->data().toInt(&ok);
    return ok ? column : -1;
}

bool tables_set_column_visible(QHeaderView* header, QObject* sender, bool visible)
{
    const int column = tables_column_of(sender);
    if (column < 0 || column >= header->count())
        return false;
    header->setSectionHidden(column, !visible);
    return true;
}

QString tables_selection_text(int count, const char* thing, const char* things)
{
    if (count <= 0)
        return QStringLiteral("No %1 selected").arg(QLatin1String(things));
    if (count == 1)
        return QStringLiteral("1 %1 selected").arg(QLatin1String(thing));
    return QStringLiteral("%1 %2 selected").arg(count).arg(QLatin1String(things));
}
} // namespace orvo
