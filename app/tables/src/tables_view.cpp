// The tables' shared view settings, proxies, column menu and selection text.
#include "tables_view.h"

#include "app/app_application.h"

#include <QHeaderView>
#include <QRegExp>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace orvo
{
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
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The contents measured are the rows on screen: by default Qt measures a
    // thousand rows of every column each time rows come, which alone takes
    // longer than a tick once photos arrive from many cameras.
    header->setResizeContentsPrecision(0);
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
