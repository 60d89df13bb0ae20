// The recent-photos list.
#include "app/tables/tables_photolist.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/display/display_photomenu.h"
#include "app/tables/tables_photo.h"
#include "tables_view.h"
#include "ui_tables_photolist.h"

#include <QScrollBar>
#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
const int LOCATION_COLUMN = 0;
const int NAME_COLUMN = 2; // "Name and location": the name with the location's icon
} // namespace

PhotoList::PhotoList(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_actions(nullptr), m_menu(nullptr), m_proxy(nullptr), m_atNewest(true)
{
    Lumivane* product = Lumivane::instance();
    m_ui = new Ui_PhotoList;
    m_ui->setupUi(this);
    // Never sorted: the rows keep the order in which the grid learned of
    // the photos.
    m_proxy = tables_proxy(this, product ? product->photoModel : nullptr, PHOTO_VISIBLE_FILTER, LOCATION_COLUMN);
    QListView* list = m_ui->list;
    list->setModel(m_proxy);
    list->setModelColumn(NAME_COLUMN);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // One line of text each: the list lays out its rows by one size instead
    // of asking every row for its own whenever photos come.
    list->setUniformItemSizes(true);
    // The newest photos come last: the list brings them into view while it
    // shows its end, and leaves a reader who scrolled up to older ones there.
    // Connected after the view's own handlers, which lay the new rows out.
    QScrollBar* bar = list->verticalScrollBar();
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, bar] { m_atNewest = bar->value() >= bar->maximum(); });
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int, int last) {
        if (m_atNewest && last == m_proxy->rowCount() - 1)
            m_ui->list->scrollToBottom();
    });

    m_actions = new Actions(this);
    connect(list, &QAbstractItemView::activated, m_actions, &Actions::photoActivate);
    m_menu = new PhotoMenu(m_actions, this);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PhotoList::handleSelectionChanged);
    connect(list, &QWidget::customContextMenuRequested, m_menu, &PhotoMenu::popupFromTable);
}

PhotoList::~PhotoList()
{
    delete m_ui;
}

void PhotoList::handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    m_menu->setPhoto(selected, deselected);
    m_actions->photoView();
}
} // namespace orvo
