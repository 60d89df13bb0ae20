// The central tab widget: the pages' contents, made once each, and photos
// sent to the display.
#include "app/mainwindow/mainwindow_tabs.h"

#include "app/display/display_icons.h"
#include "app/display/display_tilestrip.h"
#include "app/display/display_widget.h"
#include "app/mainwindow/mainwindow_status.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_node.h"
#include "app/tables/tables_photo.h"
#include "orvo/grid/grid_photo.h"
#include "ui_mainwindow_tabs.h"

#include <QEvent>
#include <QTabBar>
#include <QVBoxLayout>

namespace orvo
{
namespace
{
// One function per page's content, each made with the central widget as
// parent.
// The display tab, in the mode the options name.
QWidget* create_display(QWidget* parent)
{
    DisplayWidget* display = new DisplayWidget(parent);
    display->setObjectName(QStringLiteral("displayWidget"));
    return display;
}

QWidget* create_photo_table(QWidget* parent)
{
    return new PhotoDBWidget(parent);
}

QWidget* create_camera_table(QWidget* parent)
{
    return new CameraDBWidget(parent);
}

QWidget* create_network_tab(QWidget* parent)
{
    return new NodeDBWidget(parent);
}

QWidget* create_tile_strip(QWidget* parent)
{
    OISWidget* strip = new OISWidget(parent);
    strip->setObjectName(QStringLiteral("tileStrip"));
    return strip;
}

// What the tab widget's layout is made of: its own hints, which the window
// above lays out by, and those of the bar and the corner widgets, which
// place the bar, the corners and the pages.
struct tabs_layout_t
{
    QSize hint;
    QSize minimum;
    QSize bar;
    QSize corners[2];
    bool shown[2];

    bool operator==(const tabs_layout_t& other) const
    {
        return hint == other.hint && minimum == other.minimum && bar == other.bar &&
               corners[0] == other.corners[0] && corners[1] == other.corners[1] && shown[0] == other.shown[0] &&
               shown[1] == other.shown[1];
    }
};

tabs_layout_t tabs_layout_read(const QTabWidget* tabs)
{
    tabs_layout_t layout{tabs->sizeHint(), tabs->minimumSizeHint(), tabs->tabBar()->sizeHint(), {}, {false, false}};
    const Qt::Corner corners[2] = {Qt::TopLeftCorner, Qt::TopRightCorner};
    for (int i = 0; i < 2; ++i)
        if (const QWidget* corner = tabs->cornerWidget(corners[i]))
        {
            layout.corners[i] = corner->sizeHint();
            layout.shown[i] = corner->isVisibleTo(tabs);
        }
    return layout;
}

// Lets a layout request reach the shown tab widget only when what its
// layout is made of changed. Qt's tab widget lays itself out on every
// request and repaints itself whole, with the page it shows, and its
// parents lay out again in turn; the status strip in its corner asks on
// every change of its text, twice each shot.
class tabs_layout_filter : public QObject
{
public:
    explicit tabs_layout_filter(QTabWidget* tabs) : QObject(tabs), m_tabs(tabs), m_known(false), m_last() {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_tabs || event->type() != QEvent::LayoutRequest)
            return false;
        // A hidden tab widget lays out when it is shown, from what it noted.
        if (!m_tabs->isVisible())
        {
            m_known = false;
            return false;
        }
        const tabs_layout_t now = tabs_layout_read(m_tabs);
        if (m_known && now == m_last)
            return true;
        m_last = now;
        m_known = true;
        return false;
    }

private:
    QTabWidget* m_tabs;
    bool m_known;
    tabs_layout_t m_last;
};

// Hands an image photo to the display.
void display_view_photo(QWidget* display, gridphoto_t* photo)
{
    static_cast<DisplayWidget*>(display)->handleViewPhoto(photo);
}
} // namespace

MainWidget::MainWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui_MainWidget()), m_display(nullptr), m_status(nullptr)
{
    m_ui->setupUi(this);
    m_ui->tabs->setCurrentIndex(0);
    m_status = new StatusBarWidget(m_ui->tabs);
    m_ui->tabs->setCornerWidget(m_status, Qt::TopRightCorner);
    // Every tab keeps its natural width, and the bar never scrolls.
    m_ui->tabs->tabBar()->setExpanding(false);
    m_ui->tabs->setUsesScrollButtons(false);
    m_ui->tabs->installEventFilter(new tabs_layout_filter(m_ui->tabs));
    m_display = create_display(this);

    const struct
    {
        QWidget* page;
        const char* icon;
        const char* title;
    } pages[] = {
        {m_ui->tab_Display, ":/icons/normal/monitor.png", "Display"},
        {m_ui->tab_Photos, ":/icons/normal/images.png", "Photos"},
        {m_ui->tab_Cameras, ":/icons/normal/camera.png", "Cameras"},
        {m_ui->tab_Network, ":/icons/normal/computer-network.png", "Network"},
        {m_ui->tab_OIS, ":/icons/normal/map-pin.png", "OIS"},
    };
    for (const auto& page : pages)
    {
        // The icon table's shared copy of the picture.
        const QIcon icon = display_icon(page.icon);
        enableTab(page.page, &icon, page.title);
    }
}

MainWidget::~MainWidget()
{
    delete m_ui;
}

QTabWidget* MainWidget::tabs() const
{
    return m_ui->tabs;
}

void MainWidget::enableTab(QWidget* page, const QIcon* icon, const char* title)
{
    if (!page)
        return;
    const int index = m_ui->tabs->indexOf(page);
    if (!page->layout())
    {
        QVBoxLayout* layout = new QVBoxLayout(page);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* content = nullptr;
        if (page == m_ui->tab_Display)
            content = m_display;
        else if (page == m_ui->tab_Photos)
            content = create_photo_table(this);
        else if (page == m_ui->tab_Cameras)
            content = create_camera_table(this);
        else if (page == m_ui->tab_Network)
            content = create_network_tab(this);
        else if (page == m_ui->tab_OIS)
            content = create_tile_strip(this);
        if (content)
            layout->addWidget(content);
    }
    if (index < 0)
        m_ui->tabs->addTab(page, icon ? *icon : QIcon(), QString::fromLatin1(title));
}

void MainWidget::handleViewPhoto(gridphoto_t* photo)
{
    if (!photo || !m_display || !photo->is_image)
        return;
    m_ui->tabs->setCurrentIndex(0);
    display_view_photo(m_display, photo);
}
} // namespace orvo
