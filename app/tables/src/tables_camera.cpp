// The camera table: its filters, header state, menus and the setting editor.
#include "app/tables/tables_camera.h"

#include "app/app_actions.h"
#include "app/app_dialog.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/display/display_cameracontrols.h"
#include "app/display/display_cameramenu.h"
#include "app/display/display_icons.h"
#include "app/display/display_settinglist.h"
#include "orvo/grid/grid_camera.h"
#include "tables_view.h"
#include "ui_tables_camera.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
// Rows whose status name does not begin with "A": every status but Absent.
const char* const ABSENT_FILTER = "^[^A]";
const int STATUS_COLUMN = 0;
// The set on an editor the delegate has filled and dropped open.
const char* const EDITOR_FILLED = "lumivaneEditorFilled";
// Set on an editor from the operator's choice in its open list until that
// choice is committed: the only commit that reaches the camera.
const char* const EDITOR_CHOSEN = "lumivaneEditorChosen";
} // namespace

CameraDBWidget::CameraDBWidget(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_absent(nullptr), m_group(nullptr), m_actions(nullptr), m_menu(nullptr),
      m_columns(nullptr), m_clocks(nullptr)
{
    Lumivane* product = Lumivane::instance();
    Actions* application_actions = product ? product->actions : nullptr;

    resources_register();
    m_ui = new Ui_CameraDBWidget;
    m_ui->setupUi(this);
    m_ui->comboCameraGroup->setEnabled(false);

    // Absent cameras first, then the group: the table shows the second.
    m_absent = tables_proxy(this, product ? product->cameraModel : nullptr, ABSENT_FILTER, STATUS_COLUMN);
    m_group = tables_proxy(this, m_absent, "", CAMERAGRIDMODEL_COLUMN_GROUP);
    // Groups are matched as the cameras hold them, not as they are shown.
    m_group->setFilterRole(Qt::EditRole);

    QTableView* table = m_ui->table;
    table->setModel(m_group);
    tables_view_setup(table, CAMERAGRIDMODEL_COLUMN_NAME, QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_ui->comboCameraGroup->setModel(product ? product->groupsModel : nullptr);
    outsidetext_fit_combo(m_ui->comboCameraGroup);
    for (int column = CAMERAGRIDMODEL_COLUMN_FIRST_PROPERTY; column <= CAMERAGRIDMODEL_COLUMN_LAST_PROPERTY; ++column)
        table->setItemDelegateForColumn(column, new CameraDBDelegate(this));
    if (appoptions_t* stored = tables_options())
        tables_header_restore(table->horizontalHeader(), stored->cameradb_state);

    // The clock commands act on every camera through the application's
    // command object.
    m_clocks = new QMenu(this);
    QAction* check = new QAction(display_icon(":/icons/normal/clock--arrow.png"), tr("Check camera clocks"), this);
    QAction* sync = new QAction(display_icon(":/icons/normal/clock--pencil.png"), tr("Synchronise to local time"), this);
    m_clocks->addAction(check);
    m_clocks->addAction(sync);
    m_ui->buttonClocks->setMenu(m_clocks);
    if (application_actions)
    {
        connect(check, &QAction::triggered, application_actions, &Actions::checkClocks);
        connect(sync, &QAction::triggered, application_actions, &Actions::syncClocks);
    }

    m_actions = new Actions(this);
    m_menu = new CameraMenu(m_actions, this);
    tables_attach_menu(table, m_menu, m_ui->buttonCamera, &CameraMenu::setCamera);

    FormatDialog* format = new FormatDialog(this);
    connect(m_ui->buttonFormat, &QPushButton::clicked, format, &FormatDialog::show);

    m_columns = tables_column_menu(this, table->horizontalHeader(), &CameraDBWidget::setColumnVisible);
    m_ui->buttonShowColumns->setMenu(m_columns);

    connect(m_ui->checkFilterByGroup, &QCheckBox::toggled, this, &CameraDBWidget::filterByGroup);
    connect(m_ui->comboCameraGroup, &QComboBox::currentTextChanged, this, &CameraDBWidget::setGroupFilter);
    connect(m_ui->checkShowAbsentCameras, &QCheckBox::toggled, this, &CameraDBWidget::showAbsentCameras);
    connect(table, &QAbstractItemView::activated, m_actions, &Actions::cameraActivate);
    if (product && product->cameraModel)
        connect(m_ui->buttonRefresh, &QToolButton::clicked, product->cameraModel, &CameraGridModel::reset);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CameraDBWidget::updateSelection);

    m_ui->checkShowAbsentCameras->setChecked(false);
    showAbsentCameras(false);
}

CameraDBWidget::~CameraDBWidget()
{
    saveHeaderState();
    delete m_ui;
}

void CameraDBWidget::saveHeaderState()
{
    if (appoptions_t* stored = tables_options())
        tables_header_save(m_ui->table->horizontalHeader(), stored->cameradb_state);
}

void CameraDBWidget::setColumnVisible(bool visible)
{
    if (tables_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible))
        saveHeaderState();
}

void CameraDBWidget::showAbsentCameras(bool show)
{
    tables_proxy_filter(m_absent, show ? "" : ABSENT_FILTER);
}

void CameraDBWidget::filterByGroup(bool on)
{
    m_ui->comboCameraGroup->setEnabled(on);
    m_group->setFilterFixedString(on ? m_ui->comboCameraGroup->currentData(Qt::EditRole).toString() : QString());
}

// The text the list shows is the group as shown; the filter takes the
// group as the cameras hold it.
void CameraDBWidget::setGroupFilter(const QString&)
{
    if (m_ui->checkFilterByGroup->isChecked())
        m_group->setFilterFixedString(m_ui->comboCameraGroup->currentData(Qt::EditRole).toString());
}

void CameraDBWidget::updateSelection()
{
    const int count = m_ui->table->selectionModel()->selectedRows(0).count();
    m_ui->labelSelection->setText(tables_selection_text(count, "camera", "cameras"));
}

CameraDBDelegate::CameraDBDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
}

QWidget* CameraDBDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    QComboBox* combo = new QComboBox(parent);
    connect(combo, qOverload<int>(&QComboBox::activated), this, &CameraDBDelegate::closeWidgetEditor);
    settinglist_guard(combo);
    return combo;
}

void CameraDBDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    QComboBox* combo = qobject_cast<QComboBox*>(editor);
    gridcamera_t* camera = combo ? index.data(Qt::UserRole).value<gridcamera_t*>() : nullptr;
    const gridproperty_type_t type = cameragridmodel_column_property(index.column());
    if (!camera || type == GRIDPROPERTY_NONE)
    {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // Filled once: a commit changes the cell while the editor is still
    // open, and filling it again would drop the list open a second time.
    if (combo->property(EDITOR_FILLED).toBool())
        return;
    combo->setProperty(EDITOR_FILLED, true);
    combo->clear();
    if (!gridcamera_is_connected(camera))
    {
        combo->setEnabled(false);
        return;
    }
    const gridproperty_t& property = camera->properties.properties[type];
    const vector_t<string_t>& names = property.range.strings;
    for (u64 i = 0; i < names.count; ++i)
        outsidetext_add_item(combo, names.data[i]);
    const int row = cameracontrols_value_row(property);
    if (combo->currentIndex() != row)
        combo->setCurrentIndex(row);
    if (combo->isEnabled() != property.is_writeable)
        combo->setEnabled(property.is_writeable);
    combo->showPopup();
}

void CameraDBDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // The view also commits an open editor when the current cell moves on
    // (the arrows, Tab, a click elsewhere), when Enter is typed on its
    // closed list and when it loses the focus: none of those is a choice.
    if (QComboBox* combo = qobject_cast<QComboBox*>(editor))
    {
        if (!combo->property(EDITOR_CHOSEN).toBool())
            return;
        combo->setProperty(EDITOR_CHOSEN, false);
        model->setData(index, QVariant(outsidetext_item(combo, combo->currentIndex())), Qt::EditRole);
    }
    else
        QStyledItemDelegate::setModelData(editor, model, index);
}

void CameraDBDelegate::closeWidgetEditor()
{
    QWidget* editor = qobject_cast<QWidget*>(sender());
    if (!editor)
        return;
    editor->setProperty(EDITOR_CHOSEN, true);
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
} // namespace orvo
