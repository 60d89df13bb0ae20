// The network tab: the node table, the network options and the status panel.
#include "app/tables/tables_node.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/display/display_icons.h"
#include "app/display/display_nodemenu.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_state.h"
#include "tables_view.h"
#include "ui_tables_node.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
// The column the node table sorts by, ascending, when tables_view_setup sets it up.
const int NAME_COLUMN = 1;

// The text and icon of each network state; another state changes neither.
struct networkstate_row_t
{
    network_status_t status;
    const char* text;
    const char* icon;
};

// updateStatus scans these rows for the value of network_get_status. The icons are Qt resource
// paths, which display_pixmap turns into pixmaps.
const networkstate_row_t NETWORK_STATES[] = {
    {NETWORK_STATUS_CLOSED, "Down", ":/icons/normal/network.png"},
    {NETWORK_STATUS_READY, "Ready", ":/icons/normal/network-status.png"},
    {NETWORK_STATUS_ERROR, "Error", ":/icons/normal/network-status-busy.png"},
};

// Stores the switch and commits, only when it changes; `also` runs before
// the commit when the switch turns on.
void switch_option(bool appoptions_t::*member, bool on, void (*also)(appoptions_t&) = nullptr)
{
    // Null without an application or before its options are set up; then nothing is stored.
    appoptions_t* options = tables_options();
    // An unchanged value returns before the commit. So when updateOptions calls setChecked and the
    // toggled signal brings back the stored value, nothing is committed again.
    if (!options || options->*member == on)
        return;
    options->*member = on;
    // Runs before the single commit, so the switch and the extra changes are committed together.
    // Turning the switch off never calls it.
    if (on && also)
        also(*options);
    options_commit();
}

// The item whose text is exactly the text, or -1.
int exact_item(const QComboBox* combo, const QString& text)
{
    // findData with Qt::DisplayRole compares each item's shown text. With no match it returns -1,
    // and setCurrentIndex(-1) leaves no item current.
    return combo->findData(text, Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}
} // namespace

NodeDBWidget::NodeDBWidget(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_proxy(nullptr), m_actions(nullptr), m_menu(nullptr), m_columns(nullptr)
{
    // The product may be null: the proxy then gets no source, and the model and logic connections
    // below are skipped.
    Lumivane* product = Lumivane::instance();
    resources_register();
    m_ui = new Ui_NodeDBWidget;
    m_ui->setupUi(this);
    // Item i is transfer mode i.
    m_ui->comboTransferMode->clear();
    for (int mode = 0; mode < GRIDTRANSFERMODE_COUNT; ++mode)
        m_ui->comboTransferMode->addItem(models_text(gridtransfermode_to_str(mode)));

    // An empty pattern on column 0 lets every node row through the proxy.
    m_proxy = tables_proxy(this, product ? product->nodeModel : nullptr, "", 0);
    QTableView* table = m_ui->table;
    table->setModel(m_proxy);
    tables_view_setup(table, NAME_COLUMN, QAbstractItemView::SingleSelection);
    // The header layout is read from nodedb_state only when options exist. saveHeaderState writes
    // it back.
    if (appoptions_t* options = tables_options())
        tables_header_restore(table->horizontalHeader(), options->nodedb_state);

    m_actions = new Actions(this);
    m_menu = new NodeMenu(m_actions, this);
    // The menu becomes the button's drop-down and the table's right-click menu. Each selection
    // change is handed to NodeMenu::setNode.
    tables_attach_menu(table, m_menu, m_ui->buttonNode, &NodeMenu::setNode);

    // Each column action's toggled(bool) reaches setColumnVisible, which shows or hides that
    // column.
    m_columns = tables_column_menu(this, table->horizontalHeader(), &NodeDBWidget::setColumnVisible);
    m_ui->buttonShowColumns->setMenu(m_columns);

    if (product && product->logic)
    {
        // Status changes refill every status label and the NIC list; bandwidth changes update only
        // the bandwidth label.
        connect(product->logic, &Logic::networkStatus, this, &NodeDBWidget::updateStatus);
        connect(product->logic, &Logic::bandwidthChanged, this, &NodeDBWidget::updateBandwidth);
    }
    if (Application* application = Application::instance())
        connect(application, &Application::optionsChanged, this, &NodeDBWidget::updateOptions);
    connect(table, &QAbstractItemView::activated, m_actions, &Actions::nodeActivate);
    // Only the user's acts write options: toggled comes with a change of
    // state, activated only with a choice in the list.
    connect(m_ui->checkEnableNetwork, &QCheckBox::toggled, this, &NodeDBWidget::enableNetwork);
    connect(m_ui->checkIsMaster, &QCheckBox::toggled, this, &NodeDBWidget::setIsMaster);
    connect(m_ui->checkIsLiveviewConsumer, &QCheckBox::toggled, this, &NodeDBWidget::setIsLiveviewConsumer);
    // textActivated passes the chosen item's text, which is an interface address as listed by
    // updateStatus.
    connect(m_ui->comboNIC, &QComboBox::textActivated, this, &NodeDBWidget::setNIC);
    connect(m_ui->comboTransferMode, &QComboBox::textActivated, this,
            &NodeDBWidget::setTransferMode);
    if (product && product->nodeModel)
        connect(m_ui->buttonRefresh, &QToolButton::clicked, product->nodeModel, &NodeGridModel::reset);

    // Fills the panel once, before any signal arrives.
    updateStatus();
    updateOptions();
}

NodeDBWidget::~NodeDBWidget()
{
    // Runs before m_ui is deleted, because saveHeaderState reads the table through m_ui.
    saveHeaderState();
    delete m_ui;
}

void NodeDBWidget::saveHeaderState()
{
    if (appoptions_t* options = tables_options())
        tables_header_save(m_ui->table->horizontalHeader(), options->nodedb_state);
}

void NodeDBWidget::setColumnVisible(bool visible)
{
    // sender() is the toggled column action. The header is saved only when that action names an
    // existing column.
    if (tables_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible))
        saveHeaderState();
}

void NodeDBWidget::updateStatus()
{
    if (!m_ui)
        return;
    const i32 status = network_get_status();
    for (const networkstate_row_t& state : NETWORK_STATES)
    {
        if (state.status != status)
            continue;
        m_ui->labelStatusText->setText(QString::fromLatin1(state.text));
        m_ui->labelStatusIcon->setPixmap(display_pixmap(state.icon));
    }

    int connected = 0;
    float in = 0.0f;
    float out = 0.0f;
    // Fills the connected count and the incoming and outgoing rates through the references, which
    // start at zero.
    grid_node_stats(connected, in, out);
    const QString address = models_text(network_get_address());
    m_ui->labelAddress->setText(address);
    m_ui->labelPort->setText(QString::number(network_get_port()));
    // For example, 3 connected out of 5 known nodes reads "3 of 5 connected".
    m_ui->labelStats->setText(QString::asprintf("%d of %u connected", connected,
                                                static_cast<unsigned>(grid_num_nodes())));

    const appoptions_t* options = tables_options();
    const bool enabled = options && options->enable_network;
    // The NIC list is rebuilt on every update. It stays empty and disabled while networking is off
    // in the options.
    m_ui->comboNIC->clear();
    m_ui->comboNIC->setEnabled(enabled);
    if (enabled)
    {
        const vector_t<string_t>& nics = network_get_nics().strings;
        for (u64 i = 0; i < nics.count; ++i)
            m_ui->comboNIC->addItem(models_text(nics.data[i]));
        // Selects the interface whose text equals the current address. If the address is not
        // listed, no item is selected.
        m_ui->comboNIC->setCurrentIndex(exact_item(m_ui->comboNIC, address));
    }
    // Passes on the rates just read, so the bandwidth label matches the stats line.
    updateBandwidth(in, out);
}

void NodeDBWidget::updateBandwidth(float in, float out)
{
    // Shows the total of both directions: in 1.5 and out 0.25 read "1.75 mbytes/sec".
    const float sum = in + out;
    m_ui->labelBandwidth->setText(QString::asprintf("%.2f mbytes/sec", static_cast<double>(sum)));
}

void NodeDBWidget::updateOptions()
{
    const appoptions_t* options = tables_options();
    if (!options)
        return;
    // setChecked emits toggled only when the state changes. The handler then finds the stored
    // value equal and commits nothing.
    m_ui->checkEnableNetwork->setChecked(options->enable_network);
    m_ui->checkIsMaster->setChecked(options->network_master);
    m_ui->checkIsLiveviewConsumer->setChecked(options->network_liveview_consumer);
    // The mode is found by its shown text; -1 (no item) when no item's text matches.
    m_ui->comboTransferMode->setCurrentIndex(
        exact_item(m_ui->comboTransferMode, models_text(gridtransfermode_to_str(options->network_transfer_mode))));
}

void NodeDBWidget::enableNetwork(bool on)
{
    switch_option(&appoptions_t::enable_network, on);
}

void NodeDBWidget::setIsMaster(bool on)
{
    // A master sees the live view of every node and pulls every photo.
    switch_option(&appoptions_t::network_master, on, [](appoptions_t& options) {
        options.network_liveview_consumer = true;
        options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
    });
}

void NodeDBWidget::setIsLiveviewConsumer(bool on)
{
    switch_option(&appoptions_t::network_liveview_consumer, on);
}

void NodeDBWidget::setNIC(const QString& address)
{
    appoptions_t* options = tables_options();
    if (!options)
        return;
    // Always committed: choosing the interface again checks the links again.
    stringbuffer_set(options->network_address, address);
    options_commit();
}

void NodeDBWidget::setTransferMode(const QString& mode)
{
    appoptions_t* options = tables_options();
    if (!options)
        return;
    // The shown text goes to gridtransfermode_from_str as UTF-8 bytes with an explicit length.
    const QByteArray utf8 = mode.toUtf8();
    const gridtransfermode_t value =
        gridtransfermode_from_str(string_make(utf8.constData(), static_cast<u64>(utf8.size())));
    // Choosing the mode already stored commits nothing.
    if (value == options->network_transfer_mode)
        return;
    options->network_transfer_mode = value;
    options_commit();
}
} // namespace orvo
