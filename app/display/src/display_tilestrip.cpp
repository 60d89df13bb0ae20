// The tile strip: the filtered camera list, the row of places it grows, the
// tiles built as their places come near the view, the detect button and the
// auto-connect switch.
#include "app/display/display_tilestrip.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_options.h"
#include "app/display/display_display.h"
#include "app/display/display_tile.h"
#include "orvo/grid/grid_camera.h"
#include "ui_display_tilestrip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QRegExp>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSpacerItem>

#include <algorithm>

namespace orvo
{
namespace
{
// Every camera whose status name does not begin with "A" (Absent).
const char* const PRESENT_FILTER = "^[^A]";

// The gap that stands for a tile not built: as wide as a tile, no height of
// its own, never stretched, and spaced from its neighbours as a tile is (a
// box spaces only the items that are not empty, as a plain spacer is).
class TileGap : public QSpacerItem
{
public:
    explicit TileGap(int width) : QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum) {}
    bool isEmpty() const override { return false; }
};

QSpacerItem* make_gap(int width)
{
    return new TileGap(width);
}
} // namespace

OISWidget::OISWidget(QWidget* parent)
    : QWidget(parent), m_ui(nullptr), m_strip(nullptr), m_proxy(nullptr), m_placeWidth(0), m_buildPending(false)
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
    m_ui->scroll_Cameras->viewport()->installEventFilter(this);

    for (int row = 0; row < m_proxy->rowCount(); ++row)
        camerasAdded(QModelIndex(), row, row);

    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &OISWidget::camerasAdded);
    // Tiles scrolled into view show at once what changed while out of it;
    // places scrolled near it get their tiles.
    connect(m_ui->scroll_Cameras->horizontalScrollBar(), &QAbstractSlider::valueChanged, this, [this] {
        for (OISCameraWidget* tile : m_tiles)
            tile->showChanges();
        scheduleBuild();
    });
    if (application && application->actions)
        connect(m_ui->button_DetectCameras, &QPushButton::clicked, application->actions, &Actions::detectCameras);
    connect(m_ui->check_AutoConnect, &QCheckBox::clicked, this, &OISWidget::handleAutoConnect);
    if (application)
        connect(application, &Application::optionsChanged, this, &OISWidget::handleOptionsChanged);
}

OISWidget::~OISWidget()
{
    // The tiles go with the widget after this body, each with its own
    // reference; the list stops growing.
    m_proxy->blockSignals(true);
    m_ui->scroll_Cameras->viewport()->removeEventFilter(this);
    for (tileplace_t& place : m_places)
        object_remove_reference(&place.camera->header);
    m_places.clear();
    m_tiles.clear();
    delete m_ui;
    m_ui = nullptr;
}

int OISWidget::placeIndex(const gridcamera_t* camera) const
{
    for (int i = 0; i < m_places.size(); ++i)
        if (m_places[i].camera == camera)
            return i;
    return -1;
}

OISCameraWidget* OISWidget::tile(const gridcamera_t* camera) const
{
    const int index = placeIndex(camera);
    return index < 0 ? nullptr : m_places[index].tile;
}

OISCameraWidget* OISWidget::buildTile(const gridcamera_t* camera)
{
    const int index = placeIndex(camera);
    return index < 0 ? nullptr : buildPlace(index);
}

void OISWidget::camerasAdded(const QModelIndex&, int first, int last)
{
    QBoxLayout* row = static_cast<QBoxLayout*>(m_strip->layout());
    for (int index = first; index <= last; ++index)
    {
        const QModelIndex cell = m_proxy->index(index, DISPLAY_STATUS_COLUMN);
        gridcamera_t* camera = cell.data(Qt::UserRole).value<gridcamera_t*>();
        // A camera that left the list (Absent for a while) and came back
        // keeps the place it had: a second one would double its view and
        // commands.
        if (!camera || placeIndex(camera) >= 0)
            continue;
        // The record stays readable for as long as the place may build its
        // tile.
        object_add_reference(&camera->header);
        m_places.append(tileplace_t{camera, nullptr});
        row->addItem(make_gap(m_placeWidth));
    }
    scheduleBuild();
}

OISCameraWidget* OISWidget::buildPlace(int index)
{
    tileplace_t& place = m_places[index];
    if (place.tile)
        return place.tile;
    QBoxLayout* row = static_cast<QBoxLayout*>(m_strip->layout());
    // Made in the strip: moved there from elsewhere it would be told of a
    // new style, and each of its lists would make its popup for it.
    OISCameraWidget* tile = new OISCameraWidget(m_strip, place.camera);
    place.tile = tile;
    const QRect gap = row->itemAt(index)->geometry();
    delete row->takeAt(index);
    row->insertWidget(index, tile);
    // Shown now, where its gap was, not when the box gets round to it: until
    // then the box counts a hidden tile as nothing, the row shrinks by its
    // width and the scroll area pulls its position back to fit.
    tile->setGeometry(gap);
    tile->show();
    // In strip order among the built ones.
    int before = 0;
    for (int i = 0; i < index; ++i)
        before += m_places[i].tile ? 1 : 0;
    m_tiles.insert(before, tile);
    // The first tile built sets the width every gap keeps from then on.
    if (m_placeWidth == 0)
    {
        // Measured as the style will lay it out.
        tile->ensurePolished();
        m_placeWidth = std::max(1, tile->sizeHint().width());
        for (int i = 0; i < row->count(); ++i)
            if (QSpacerItem* spacer = row->itemAt(i)->spacerItem())
                spacer->changeSize(m_placeWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->invalidate();
    }
    return tile;
}

void OISWidget::scheduleBuild()
{
    if (m_buildPending || m_places.size() == m_tiles.size())
        return;
    m_buildPending = true;
    QMetaObject::invokeMethod(this, "buildTilesInView", Qt::QueuedConnection);
}

void OISWidget::buildTilesInView()
{
    m_buildPending = false;
    QWidget* viewport = m_ui ? m_ui->scroll_Cameras->viewport() : nullptr;
    if (!viewport || !viewport->isVisible() || m_places.size() == m_tiles.size())
        return;
    // The first place's tile gives every gap its width.
    if (m_placeWidth == 0)
        buildPlace(0);
    // Where each place starts, as the row lays them out: one after the
    // other at the width each asks for (a row as wide as the view or wider
    // stretches none; a narrower one is in view whole). Worked out here,
    // not read from the row's geometry, which trails behind places just
    // added until the scroll area has widened the strip.
    const QBoxLayout* row = static_cast<QBoxLayout*>(m_strip->layout());
    const int spacing = std::max(0, row->spacing());
    const int seen = m_ui->scroll_Cameras->horizontalScrollBar()->value();
    const int left = seen - viewport->width();
    const int right = seen + 2 * viewport->width();
    int x = row->contentsMargins().left();
    for (int i = 0; i < m_places.size() && x < right; ++i)
    {
        OISCameraWidget* tile = m_places[i].tile;
        const int width = tile ? tile->sizeHint().width() : m_placeWidth;
        if (!tile && x + width > left)
            buildPlace(i);
        x += width + spacing;
    }
}

bool OISWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The view shown (its tab opened) or resized: the places now near it.
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
        scheduleBuild();
    return QWidget::eventFilter(watched, event);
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
