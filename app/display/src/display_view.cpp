// The plain display host: view, display, input and menus wired together.
#include "app/display/display_view.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_input.h"
#include "orvo/graphics/graphics_device.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace orvo
{
DisplayView::DisplayView(QWidget* parent)
    : QWidget(parent), m_display(nullptr), m_view(nullptr), m_input(nullptr), m_actions(nullptr)
{
    // Keys over the display reach the input handler.
    setFocusPolicy(Qt::StrongFocus);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = GLWidget::createInstance(this);
    layout->addWidget(m_view);
    connect(m_view, &GLWidget::render, this, &DisplayView::handleRender);
    connect(m_view, &GLWidget::prepareFrame, this, &DisplayView::handlePrepareFrame);
    Lumivane* application = Lumivane::instance();
    if (application && application->actions)
        connect(application->actions, &Actions::aboutToShoot, m_view, &GLWidget::handleCheckPoint);

    m_input = new InputHandler(m_display, this);
    glwidget_connect_input(m_view, m_input);

    // The labels' menus act on this view's own selection.
    m_actions = new Actions(this);
    // The menus are made by the first click on a label that opens one.
    m_display.menu_actions = m_actions;
    m_display.menu_parent = this;
}

DisplayView::~DisplayView()
{
    glwidget_release_host(m_view, m_input, m_display);
}

void DisplayView::handlePrepareFrame(GraphicsDevice& device, bool& unchanged)
{
    m_display.device_pixel_ratio = m_view->getDevicePixelRatio();
    unchanged = m_display.prepareFrame(device);
}

void DisplayView::handleRender(GraphicsDevice& device)
{
    if (!device.UpdateBegin())
        return;
    m_display.device_pixel_ratio = m_view->getDevicePixelRatio();
    m_display.render(device, m_view->framePrepared());
    device.UpdateEnd();
}

void DisplayView::handleViewPhoto(gridphoto_t* photo)
{
    m_display.handleViewPhoto(photo);
}

void DisplayView::keyPressEvent(QKeyEvent* event)
{
    m_input->handleKeyPress(event);
    event->ignore();
    QWidget::keyPressEvent(event);
}

void DisplayView::keyReleaseEvent(QKeyEvent* event)
{
    m_input->handleKeyRelease(event);
    event->ignore();
    QWidget::keyReleaseEvent(event);
}
} // namespace orvo
