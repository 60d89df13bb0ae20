// The photo table: its filter, header state, menus and selection label.
#include "app/tables/tables_photo.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/display/display_photomenu.h"
#include "tables_view.h"
#include "ui_tables_photo.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>

namespace orvo
{
// Passes rows whose location text starts with any character other than D or H; empty text fails,
// since the pattern needs one character. For example, "C…" passes and "D…" is filtered out.
const char* const PHOTO_VISIBLE_FILTER = "^[^DH]";

namespace
{
// The column the visibility filter reads.
const int LOCATION_COLUMN = 0;
// The column the table sorts by at setup.
const int ADDED_COLUMN = 9;
// Hidden at first start: "Name and location" and "Batch".
const int FIRST_HIDDEN[] = {2, 4};
} // namespace

PhotoDBWidget::PhotoDBWidget(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_proxy(nullptr), m_actions(nullptr), m_menu(nullptr), m_columns(nullptr)
{
    Lumivane* product = Lumivane::instance();
    resources_register();
    m_ui = new Ui_PhotoDBWidget;
    m_ui->setupUi(this);

    m_proxy = tables_proxy(this, product ? product->photoModel : nullptr, PHOTO_VISIBLE_FILTER, LOCATION_COLUMN);
    QTableView* table = m_ui->table;
    table->setModel(m_proxy);
    // By the date added: the order in which the photos came.
    tables_view_setup(table, ADDED_COLUMN, QAbstractItemView::ExtendedSelection);
    appoptions_t* options = tables_options();
    // A saved layout with bytes is restored. Without one (the first start), columns 2 and 4 are
    // hidden instead.
    if (options && options->photodb_state.num_bytes > 0)
        tables_header_restore(table->horizontalHeader(), options->photodb_state);
    else
        for (int column : FIRST_HIDDEN)
            table->horizontalHeader()->hideSection(column);

    m_actions = new Actions(this);
    m_menu = new PhotoMenu(m_actions, this);
    tables_attach_menu(table, m_menu, m_ui->buttonPhoto, &PhotoMenu::setPhoto);

    m_columns = tables_column_menu(this, table->horizontalHeader(), &PhotoDBWidget::setColumnVisible);
    m_ui->buttonShowColumns->setMenu(m_columns);

    connect(m_ui->checkShowHiddenPhotos, &QCheckBox::toggled, this, &PhotoDBWidget::showHiddenPhotos);
    connect(m_ui->buttonDownloadAll, &QPushButton::clicked, m_actions, &Actions::photoDownloadAll);
    connect(table, &QAbstractItemView::activated, m_actions, &Actions::photoActivate);
    if (product && product->photoModel)
        connect(m_ui->buttonRefresh, &QToolButton::clicked, product->photoModel, &PhotoGridModel::reset);
    // Every selection change rewrites the selection label.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PhotoDBWidget::updateSelection);

    // setChecked(false) emits nothing when the box is already unchecked, so the filter is applied
    // directly to match the box.
    m_ui->checkShowHiddenPhotos->setChecked(false);
    showHiddenPhotos(false);
}

PhotoDBWidget::~PhotoDBWidget()
{
    // Saved before m_ui is deleted, because saveHeaderState reaches the table through it.
    saveHeaderState();
    delete m_ui;
}

void PhotoDBWidget::saveHeaderState()
{
    if (appoptions_t* options = tables_options())
        tables_header_save(m_ui->table->horizontalHeader(), options->photodb_state);
}

void PhotoDBWidget::setColumnVisible(bool visible)
{
    if (tables_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible))
        saveHeaderState();
}

void PhotoDBWidget::showHiddenPhotos(bool show)
{
    // An empty pattern lets every row pass, including those the default filter hides.
    tables_proxy_filter(m_proxy, show ? "" : PHOTO_VISIBLE_FILTER);
}

void PhotoDBWidget::updateSelection()
{
    // With whole-row selection each selected row counts once in column 0. For example, 3 reads "3
    // photos selected" and 0 reads "No photos selected".
    const int count = m_ui->table->selectionModel()->selectedRows(0).count();
    m_ui->labelSelection->setText(tables_selection_text(count, "photo", "photos"));
}
} // namespace orvo
