// The status strip: what it reads each tick, and the writes when that changed.
#include "app/mainwindow/mainwindow_status.h"

#include "app/app_actions.h"
#include "app/app_icons.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/display/display_icons.h"
#include "orvo/grid/grid_state.h"
#include "ui_mainwindow_status.h"

namespace orvo
{
namespace
{
const char* const ICON_BUSY = ":/icons/normal/exclamation.png";
const char* const ICON_READY = ":/icons/normal/information.png";

// What the strip shows, as read on one tick.
struct statusbar_state_t
{
    bool busy;     // a request to the camera processor awaits its answer
    int connected; // cameras Ready, Busy or Error, over every computer
    int present;   // cameras Disconnected or above
    int transfers; // photos queued for transfer since the queue was last empty
    int percent;   // of their bytes already transferred
};

statusbar_state_t statusbar_read()
{
    statusbar_state_t state{};
    Lumivane* product = Lumivane::instance();
    if (product && product->logic)
    {
        // The controller and its surface both send to the camera processor
        // by the location the surface found for it.
        Logic* logic = product->logic;
        const u16 processor = logic->surface().GetProcessorLocation();
        state.busy = logic->GetContext(processor).pending > 0 || logic->surface().GetContext(processor).pending > 0;
    }
    grid_camera_stats(state.connected, state.present);
    grid_transfer_stats(state.transfers, state.percent);
    return state;
}

QString statusbar_text(bool busy, int connected, int present)
{
    if (busy)
        return QStringLiteral("Busy");
    if (present <= 1)
        return QStringLiteral("Ready");
    if (connected == present)
        return QString::asprintf("%d ready", connected);
    return QString::asprintf("%d of %d ready", connected, present);
}
} // namespace

StatusBarWidget::StatusBarWidget(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_busy(false), m_connected(-1), m_present(-1), m_transfers(-1), m_percent(-1)
{
    // The form's pixmap and icon are embedded images of the application.
    resources_register();
    m_ui = new Ui_StatusBarWidget;
    m_ui->setupUi(this);
    m_ui->progressTransfers->setRange(0, 100);
    m_ui->progressTransfers->hide();
    m_ui->buttonCancelTransfers->hide();

    if (Application* application = Application::instance())
        connect(application, &Application::tick, this, &StatusBarWidget::handleUpdate);
    Lumivane* product = Lumivane::instance();
    if (product && product->actions)
    {
        connect(m_ui->buttonShoot, &QToolButton::clicked, product->actions, &Actions::cameraShoot);
        connect(m_ui->buttonCancelTransfers, &QPushButton::clicked, product->actions, &Actions::photoCancelTransfers);
    }
}

StatusBarWidget::~StatusBarWidget()
{
    delete m_ui;
}

void StatusBarWidget::handleUpdate()
{
    const statusbar_state_t state = statusbar_read();
    if (state.busy != m_busy || state.connected != m_connected || state.present != m_present)
    {
        m_busy = state.busy;
        m_connected = state.connected;
        m_present = state.present;
        QLabel* label = m_ui->labelStatusText;
        label->setText(statusbar_text(state.busy, state.connected, state.present));
        // The text keeps the room of the widest it has shown: a strip whose
        // width follows the text lays the tab bar out anew, and the tab
        // widget then repaints itself whole with its page, twice a shot. The
        // text stays where it was, at the right beside the icon.
        const int width = label->sizeHint().width();
        if (width > label->minimumWidth())
            label->setMinimumWidth(width);
        m_ui->labelStatusIcon->setPixmap(display_pixmap(state.busy ? ICON_BUSY : ICON_READY));
    }
    if (state.transfers == m_transfers && state.percent == m_percent)
        return;
    m_transfers = state.transfers;
    m_percent = state.percent;
    const bool transferring = state.transfers != 0;
    if (transferring)
    {
        // The text holds no placeholder: the bar shows it as it is.
        m_ui->progressTransfers->setFormat(QString::asprintf("%d transfers", state.transfers));
        m_ui->progressTransfers->setValue(state.percent);
    }
    m_ui->progressTransfers->setVisible(transferring);
    m_ui->buttonCancelTransfers->setVisible(transferring);
}
} // namespace orvo
