// The tile strip: the filtered camera list, the row of tiles it grows, the
// detect button and the auto-connect switch.
#include "app/display/display_tilestrip.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_options.h"
#include "app/display/display_display.h"
#include "app/display/display_tile.h"
#include "ui_display_tilestrip.h"

#include <QHBoxLayout>
#include <QRegExp>
#include <QScrollBar>
#include <QSortFilterProxyModel>

namespace orvo
{
namespace
{
// Every camera whose status name does not begin with "A" (Absent).
const char* const PRESENT_FILTER = "^[^A]";
} // namespace

OISWidget::OISWidget(QWidget* parent) : QWidget(parent), m_ui(nullptr), m_strip(nullptr), m_proxy(nullptr)
{
    m_ui = new Ui_OISWidget;
    m_ui->setupUi(this);
    Lumivane* application = Lumivane::instance();
    if (application && application->options.setup && application->options.auto_connect)
        m_ui->check_AutoConnect->setChecked(true);

    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(application ? application->cameraModel : nullptr);
    m_proxy->setFilterRole(Qt::DisplayRole);
    m_proxy->setFilterRegExp(QRegExp(QLatin1String(PRESENT_FILTER), Qt::CaseSensitive, QRegExp::RegExp));
    m_proxy->setFilterKeyColumn(DISPLAY_STATUS_COLUMN);
    // Status changes move rows in and out of the list as they happen.
    m_proxy->setDynamicSortFilter(true);

    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("strip"));
    new QHBoxLayout(m_strip);
    m_strip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // The designer's placeholder goes; the scroll area owns the strip.
    m_ui->scroll_Cameras->setWidget(m_strip);

    for (int row = 0; row < m_proxy->rowCount(); ++row)
        camerasAdded(QModelIndex(), row, row);

    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &OISWidget::camerasAdded);
    // Tiles scrolled into view show at once what changed while out of it.
    connect(m_ui->scroll_Cameras->horizontalScrollBar(), &QAbstractSlider::valueChanged, this, [this] {
        for (OISCameraWidget* tile : m_tiles)
            tile->showChanges();
    });
    if (application && application->actions)
        connect(m_ui->button_DetectCameras, &QPushButton::clicked, application->actions, &Actions::detectCameras);
    connect(m_ui->check_AutoConnect, &QCheckBox::clicked, this, &OISWidget::handleAutoConnect);
    if (application)
        connect(application, &Application::optionsChanged, this, &OISWidget::handleOptionsChanged);
}

OISWidget::~OISWidget()
{
    // The tiles go with the widget after this body; the list stops growing.
    m_proxy->blockSignals(true);
    delete m_ui;
    m_ui = nullptr;
}

OISCameraWidget* OISWidget::tile(const gridcamera_t* camera) const
{
    for (OISCameraWidget* tile : m_tiles)
        if (tile->camera() == camera)
            return tile;
    return nullptr;
}

void OISWidget::camerasAdded(const QModelIndex&, int first, int last)
{
    for (int row = first; row <= last; ++row)
    {
        const QModelIndex index = m_proxy->index(row, DISPLAY_STATUS_COLUMN);
        gridcamera_t* camera = index.data(Qt::UserRole).value<gridcamera_t*>();
        // A camera that left the list (Absent for a while) and came back
        // keeps the tile it had: a second one would double its view and
        // commands.
        if (!camera || tile(camera))
            continue;
        OISCameraWidget* tile = new OISCameraWidget(this, camera);
        m_tiles.append(tile);
        m_strip->layout()->addWidget(tile);
    }
}

void OISWidget::handleAutoConnect()
{
    Application* application = Application::instance();
    if (!application)
        return;
    application->options.auto_connect = m_ui->check_AutoConnect->isChecked();
    options_save();
    options_commit();
}

void OISWidget::handleOptionsChanged()
{
    Application* application = Application::instance();
    if (!application || !application->options.setup)
        return;
    // setChecked emits no clicked: nothing is saved again.
    if (m_ui->check_AutoConnect->isChecked() != application->options.auto_connect)
        m_ui->check_AutoConnect->setChecked(application->options.auto_connect);
}
} // namespace orvo
