// The OpenGL view: its device and drawing libraries, the tick's repaint,
// mouse events in device pixels, cursors and the error boxes.
#include "app/display/display_glwidget.h"

#include "app/app_application.h"
#include "app/app_system.h"
#include "app/display/display_cameramenu.h"
#include "app/display/display_photomenu.h"
#include "app/display/display_records.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_perfhud.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_texture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace orvo
{
namespace
{
// Indices of the application's cursors (app_icons.h).
const int CURSOR_DRAG = 0;
const int CURSOR_PAN = 1;
const int CURSOR_ZOOM = 2;

const char* const SYSTEM_ERROR_TEXT =
    "Unable to initiatise Graphics system.\n(Graphics card driver update may be needed).\nPlease contact support.";
const char* const ENGINE_ERROR_TEXT = "Unable to initiatise Graphics engine.\nPlease contact support.";

// The first device that cannot start says so; later ones stay silent.
bool engine_error_shown = false;

// Once the first context works, the OpenGL driver stays until the process
// ends (see app_keep_loaded_libraries), and so does the memory its frames
// are built in (app_keep_freed_memory).
void keep_driver_loaded()
{
    static bool kept = false;
    if (kept)
        return;
    kept = true;
    app_keep_loaded_libraries();
    app_keep_freed_memory();
}

QCursor* application_cursor(mouse_mode_t mode)
{
    Application* application = Application::instance();
    if (!application)
        return nullptr;
    switch (mode)
    {
    case MOUSE_MODE_PAN:
        return application->resources.cursors[CURSOR_PAN];
    case MOUSE_MODE_ZOOM:
        return application->resources.cursors[CURSOR_ZOOM];
    case MOUSE_MODE_DRAG:
        return application->resources.cursors[CURSOR_DRAG];
    default:
        return nullptr;
    }
}

bool option_draw_profile()
{
    Application* application = Application::instance();
    return application && application->options.setup && application->options.draw_profile;
}

// Qt's platforms without a screen, on which no context can be made.
bool platform_is_headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// A modal box that does not block and deletes itself when closed.
void open_error_box(QWidget* parent, const char* name, const char* text)
{
    Application* application = Application::instance();
    QString product = QStringLiteral("Lumivane 3");
    if (application && application->options.setup)
    {
        const string_t& configured = application->options.product_name;
        product = QString::fromUtf8(configured.str, static_cast<int>(configured.length));
    }
    QMessageBox* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("%1 Error").arg(product),
                                       QString::fromLatin1(text), QMessageBox::Ok, parent);
    box->setObjectName(QLatin1String(name));
    // The product name comes from the options file: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}
} // namespace

const char* const GLWidget::SYSTEM_ERROR_NAME = "graphicsSystemError";
const char* const GLWidget::ENGINE_ERROR_NAME = "graphicsEngineError";

GLWidget* GLWidget::createInstance(QWidget* parent)
{
    return new GLWidget(new QGLContext(QGLFormat()), parent);
}

GLWidget::GLWidget(QGLContext* context, QWidget* parent)
    : QGLWidget(context, parent), m_device(nullptr), m_hud(new PerfHud), m_cursor(nullptr), m_inside(true),
      m_framePrepared(false), m_frames(0)
{
    m_hud->Initialise(GLWIDGET_PERFHUD_SAMPLES);
    m_cursor = application_cursor(MOUSE_MODE_PAN);
    if (m_cursor)
        setCursor(*m_cursor);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setMinimumSize(GLWIDGET_MINIMUM_SIZE, GLWIDGET_MINIMUM_SIZE);
    setMouseTracking(true);
    if (Application* application = Application::instance())
    {
        connect(application, &Application::tickBegin, this, &GLWidget::handleUpdateBegin);
        connect(application, &Application::tick, this, &GLWidget::handleUpdate);
        connect(application, &Application::tickEnd, this, &GLWidget::handleUpdateEnd);
    }
    if (isValid())
        keep_driver_loaded();
    else if (platform_is_headless())
    {
        // A node without a screen needs no drawing: no error and no box,
        // and one line for all its views.
        static bool told = false;
        if (!told)
        {
            told = true;
            log_writef(LOGLEVEL_INFO, LOGMODULE_APP,
                       "Graphics support for OpenGL is not working on the Qt platform \"%s\": the displays do not "
                       "draw, which a node without a screen does not need",
                       QGuiApplication::platformName().toUtf8().constData());
        }
    }
    else
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP,
                  "Graphics support for OpenGL is not working (graphics card driver update may be needed)");
        open_error_box(this, SYSTEM_ERROR_NAME, SYSTEM_ERROR_TEXT);
    }
}

GLWidget::~GLWidget()
{
    delete m_hud;
    m_hud = nullptr;
    if (!m_device)
        return;
    makeCurrent();
    shape_library_release();
    graph_library_release();
    debugfont_library_release();
    m_device->Stop();
    delete m_device;
    m_device = nullptr;
}

float GLWidget::getDevicePixelRatio() const
{
    return static_cast<float>(devicePixelRatioF());
}

void GLWidget::updateContents()
{
    updateGL();
}

bool GLWidget::isShownOnScreen() const
{
    return widget_is_on_screen(this);
}

void GLWidget::handleUpdateBegin()
{
    if (m_hud)
        m_hud->UpdateBegin();
}

void GLWidget::handleUpdate()
{
    if (!isShownOnScreen())
        return;
    // With Mesa's software renderer a frame costs a millisecond or more even
    // when it draws nothing new (the clear and the copy to the window): an
    // idle display skips it. The performance overlay changes every frame.
    bool prepared = false;
    if (m_device && m_frames > 0 && !option_draw_profile())
    {
        makeCurrent();
        bool unchanged = false;
        emit prepareFrame(*m_device, unchanged);
        if (unchanged)
            return;
        prepared = true;
    }
    m_framePrepared = prepared;
    updateGL();
    m_framePrepared = false;
}

void GLWidget::handleUpdateEnd()
{
    if (m_hud)
        m_hud->UpdateEnd();
}

void GLWidget::handleMouseMode(mouse_mode_t mode)
{
    m_cursor = application_cursor(mode);
    if (m_cursor)
        setCursor(*m_cursor);
}

void GLWidget::handleCheckPoint()
{
    if (m_hud)
        m_hud->CheckPoint();
}

void GLWidget::initializeGL()
{
    if (m_device)
        return;
    m_device = new GraphicsDevice;
    if (m_device->Start())
    {
        TextureGrid::SetDeviceCapabilities(*m_device);
        shape_library_initialise();
        graph_library_initialise();
        debugfont_library_initialise();
        return;
    }
    delete m_device;
    m_device = nullptr;
    if (engine_error_shown)
        return;
    engine_error_shown = true;
    open_error_box(this, ENGINE_ERROR_NAME, ENGINE_ERROR_TEXT);
}

void GLWidget::resizeGL(int width, int height)
{
    if (m_device)
        m_device->Resize(width, height);
}

void GLWidget::paintGL()
{
    if (!m_device)
        return;
    ++m_frames;
    if (!option_draw_profile() || !m_hud)
    {
        emit render(*m_device);
        return;
    }
    m_hud->DrawBegin();
    emit render(*m_device);
    m_hud->DrawEnd();
    if (m_device->UpdateBegin())
    {
        m_hud->Draw(*m_device);
        m_device->UpdateEnd();
    }
}

QPoint GLWidget::devicePosition(const QMouseEvent* event) const
{
    const double ratio = devicePixelRatioF();
    const QPoint point = event->localPos().toPoint();
    return QPoint(rounded(point.x() * ratio), rounded(point.y() * ratio));
}

void GLWidget::mouseButtonEvent(QMouseEvent* event, bool down)
{
    const QPoint position = devicePosition(event);
    m_lastPosition = position;
    emit mouseButton(event, position, down);
    updateGL();
}

void GLWidget::mousePressEvent(QMouseEvent* event)
{
    mouseButtonEvent(event, true);
}

void GLWidget::mouseReleaseEvent(QMouseEvent* event)
{
    mouseButtonEvent(event, false);
}

void GLWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = devicePosition(event);
    emit mousePosition(position);
    if (event->buttons() != Qt::NoButton)
        emit mouseDrag(position - m_lastPosition);
    m_lastPosition = position;
    // The cursor of the mode is set again at each move: leaving unset it.
    if (m_inside && underMouse() && m_cursor)
        setCursor(*m_cursor);
    updateGL();
}

void GLWidget::wheelEvent(QWheelEvent* event)
{
    // QWheelEvent::delta's value: the vertical turn, else the horizontal one.
    const QPoint angle = event->angleDelta();
    emit mouseWheel(angle.y() != 0 ? angle.y() : angle.x());
    updateGL();
}

void GLWidget::enterEvent(QEvent*)
{
    emit mouseFocus(true);
    m_inside = true;
}

void GLWidget::leaveEvent(QEvent*)
{
    emit mouseFocus(false);
    unsetCursor();
    m_inside = false;
}

void glwidget_connect_input(GLWidget* view, InputHandler* input)
{
    QObject::connect(view, &GLWidget::mouseFocus, input, &InputHandler::handleMouseFocus);
    QObject::connect(view, &GLWidget::mouseButton, input, &InputHandler::handleMouseButton);
    QObject::connect(view, &GLWidget::mousePosition, input, &InputHandler::handleMousePosition);
    QObject::connect(view, &GLWidget::mouseDrag, input, &InputHandler::handleMouseDrag);
    QObject::connect(view, &GLWidget::mouseWheel, input, &InputHandler::handleMouseWheel);
    QObject::connect(input, &InputHandler::mouseModeChanged, view, &GLWidget::handleMouseMode);
}

void glwidget_release_host(GLWidget*& view, InputHandler*& input, display_options_t& options)
{
    delete view;
    view = nullptr;
    delete input;
    input = nullptr;
    delete options.camera_menu;
    options.camera_menu = nullptr;
    delete options.photo_menu;
    options.photo_menu = nullptr;
}

bool widget_is_on_screen(const QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
    // Qt counts a widget in a minimised window, or clipped away by the
    // parent that scrolls it, as visible; neither shows a pixel.
    const QWidget* top = widget->window();
    if (top && top->isMinimized())
        return false;
    return !widget->visibleRegion().isEmpty();
}
} // namespace orvo
