// A camera tile: its display of one camera, its own Actions and menus, and
// the texts and lists that follow the camera through the grid.
#include "app/display/display_tile.h"

#include "app/app_actions.h"
#include "app/app_application.h"
#include "app/app_icons.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/display/display_fit.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_icons.h"
#include "app/display/display_input.h"
#include "app/display/display_settinglist.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "ui_display_tile.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo
{
namespace
{
const char* const STATUS_READY = ":/icons/normal/status.png";
const char* const STATUS_BUSY = ":/icons/normal/status-away.png";
const char* const STATUS_OFF = ":/icons/normal/status-busy.png";
const int VIEW_MINIMUM_SIZE = 100;

// The tile's lists: the widget of the form, the property, the command.
struct tile_mapping_t
{
    QComboBox* Ui_OISCameraWidget::*combo;
    gridproperty_type_t type;
    void (Actions::*command)(QString);
};

const tile_mapping_t MAPPINGS[TILE_NUM_MAPPINGS] = {
    {&Ui_OISCameraWidget::combo_Aperture, GRIDPROPERTY_APERTURE, &Actions::cameraSetAperture},
    {&Ui_OISCameraWidget::combo_ShutterSpeed, GRIDPROPERTY_SHUTTERSPEED, &Actions::cameraSetShutterSpeed},
    {&Ui_OISCameraWidget::combo_ISO, GRIDPROPERTY_ISO, &Actions::cameraSetISO},
};

void set_text(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

// The characters of the longest text a changing label's size was measured
// for (a property of the label).
const char* const MEASURED_LENGTH = "lumivaneMeasuredLength";

// A text that changes with every shot (status, photo count, rate): the
// label has from the start the fixed size of the widest text it plausibly
// shows (reserve_width) and widens only for a longer text, keeping that
// width, so that no text of a shoot changes the tile's width. A tile that
// changes its width moves every tile after it, and each is a tree of native
// windows (the OpenGL view's siblings and parents are): the first shots of
// 64 cameras would move all of them, each move some fifteen round trips to
// the window system. And a label of fixed size does not ask its tile to lay
// out again when its text changes: a burst changes them all every tick.
void set_changing_text(QLabel* label, const QString& text)
{
    set_text(label, text);
    // The digits were measured at the font's widest and the statuses each:
    // a text no longer than those fits.
    if (text.length() <= label->property(MEASURED_LENGTH).toInt())
        return;
    label->setProperty(MEASURED_LENGTH, text.length());
    const int width = label->sizeHint().width();
    if (width > label->width())
        label->setFixedWidth(width);
}

// The label's fixed size for the widest of the texts, measured as the label
// measures its own text, at the left of its cell as a wider label shows its
// text.
void reserve_width(QGridLayout* grid, QLabel* label, const QStringList& texts)
{
    const QString shown = label->text();
    int width = label->minimumWidth();
    int length = 0;
    for (const QString& text : texts)
    {
        label->setText(text);
        width = std::max(width, label->sizeHint().width());
        length = std::max(length, static_cast<int>(text.length()));
    }
    label->setText(shown);
    label->setFixedSize(width, label->sizeHint().height());
    label->setProperty(MEASURED_LENGTH, length);
    grid->setAlignment(label, Qt::AlignLeft | Qt::AlignVCenter);
}

// The font's widest digit.
QChar widest_digit(const QLabel* label)
{
    const QFontMetrics metrics = label->fontMetrics();
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return widest;
}

// The rate as the tile shows it.
QString rate_text(float rate)
{
    return QString::asprintf("%.2f mbytes/sec", static_cast<double>(rate));
}

// The widest texts of a shoot: every status name, a count of photos up to
// RESERVED_COUNT_DIGITS digits and a rate up to RESERVED_RATE_DIGITS before
// the point (a USB 3.2 link passes 1,000 megabytes a second, the USB layer's
// loopback a few thousand); a wider one still widens the tile, once.
const int RESERVED_COUNT_DIGITS = 5;
const int RESERVED_RATE_DIGITS = 4;

void reserve_changing_texts(Ui_OISCameraWidget& ui)
{
    QStringList statuses;
    for (i32 status = 0; status < GRIDCAMERA_STATUS_COUNT; ++status)
        statuses << models_text(gridcamera_status_to_str(status));
    reserve_width(ui.gridLayout, ui.label_StatusText, statuses);
    reserve_width(ui.gridLayout, ui.label_NumPhotosTaken,
                  {QString(RESERVED_COUNT_DIGITS, widest_digit(ui.label_NumPhotosTaken))});
    // "0.00 mbytes/sec" with its digits the widest and more of them.
    const QChar digit = widest_digit(ui.label_USBRate);
    QString rate = rate_text(0.0f);
    rate.replace(QLatin1Char('0'), digit);
    reserve_width(ui.gridLayout, ui.label_USBRate, {QString(RESERVED_RATE_DIGITS - 1, digit) + rate});
}
// The camera's newest photo that is a picture saved on this computer's
// disk, or null.
gridphoto_t* newest_saved_picture(const gridcamera_t* camera)
{
    if (!camera)
        return nullptr;
    for (u64 i = camera->photos.count; i > 0; --i)
    {
        gridphoto_t* photo = camera->photos.data[i - 1];
        if (photo && photo->is_image && photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            return photo;
    }
    return nullptr;
}
} // namespace

const char* tile_status_icon(const gridcamera_t* camera)
{
    if (!camera)
        return STATUS_OFF;
    switch (camera->status)
    {
    case GRIDCAMERA_STATUS_READY: return STATUS_READY;
    case GRIDCAMERA_STATUS_BUSY: return STATUS_BUSY;
    default: return STATUS_OFF;
    }
}

OISCameraWidget::OISCameraWidget(QWidget* parent, gridcamera_t* camera)
    : QWidget(parent), m_ui(nullptr), m_view(nullptr), m_display(nullptr, camera), m_input(nullptr),
      m_actions(nullptr), m_camera(camera), m_statusIcon(nullptr), m_textsOwed(false), m_listsOwed(false)
{
    // The record stays readable for as long as the tile shows it.
    if (m_camera)
        object_add_reference(&m_camera->header);
    for (PropertyMapping& mapping : m_mappings)
        mapping = PropertyMapping{nullptr, GRIDPROPERTY_NONE, CAMERACONTROLS_STAMP_CLEARED,
                                  CAMERACONTROLS_STAMP_CLEARED};

    // One camera filling the view, without the main display's decorations.
    m_display.mode = DISPLAYMODE_FIXED_CAMERA;
    m_display.focus_camera = camera;
    m_display.cell_padding = 0;
    m_display.zoom = m_display.zoom_fit;
    m_display.zoom_out_factor = 1.0f;
    m_display.flip = false;
    m_display.rotation = IMAGEORIENTATION_NONE;
    m_display.liveview_opacity = 1.0f;
    m_display.brightness = 1.0f;
    m_display.show_grid = false;
    m_display.show_highlights = false;
    m_display.show_histogram = false;
    m_display.show_background = false;
    m_display.show_outlines = false;
    m_display.show_overlay = false;
    m_display.overlay().ignoreStatus();
    m_display.show_labels = true;

    gridclient_initialise(m_client, this);
    m_client.camera_updated = oisc_camera_updated;
    m_client.property_updated = oisc_property_updated;

    resources_register();
    m_ui = new Ui_OISCameraWidget;
    m_ui->setupUi(this);
    // Names and models come from the cameras: plain text, elided to the
    // tile, which a long name does not widen.
    m_ui->label_StatusText->setTextFormat(Qt::PlainText);
    reserve_changing_texts(*m_ui);

    m_view = GLWidget::createInstance(this);
    if (m_view)
    {
        m_view->setMinimumSize(VIEW_MINIMUM_SIZE, VIEW_MINIMUM_SIZE);
        QVBoxLayout* layout = new QVBoxLayout(m_ui->frame_GL);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        connect(m_view, &GLWidget::render, this, &OISCameraWidget::handleRender);
        connect(m_view, &GLWidget::prepareFrame, this, &OISCameraWidget::handlePrepareFrame);
    }

    m_input = new InputHandler(m_display, this);
    if (m_view)
        glwidget_connect_input(m_view, m_input);

    // Everything the tile commands, its view's drags and wheel included,
    // reaches its own camera only.
    m_actions = new Actions(this);
    m_actions->selectCamera(camera);
    m_display.actions = m_actions;
    // The menus are made by the first click on a label that opens one.
    m_display.menu_actions = m_actions;
    m_display.menu_parent = this;

    connect(m_ui->button_Shoot, &QToolButton::clicked, m_actions, &Actions::cameraShoot);
    connect(m_ui->button_ViewPhoto, &QToolButton::clicked, this, &OISCameraWidget::handleViewPhoto);
    for (int i = 0; i < TILE_NUM_MAPPINGS; ++i)
    {
        m_mappings[i].combo = m_ui->*MAPPINGS[i].combo;
        m_mappings[i].type = MAPPINGS[i].type;
        // Only the user's own choice sends a value; filling the list sends nothing.
        outsidetext_connect_choice(m_mappings[i].combo, m_actions, MAPPINGS[i].command);
        settinglist_guard(m_mappings[i].combo);
    }
    connect(m_ui->button_DisplayFit, &QToolButton::clicked, this, &OISCameraWidget::handleDisplayFit);
    connect(m_ui->button_DisplayScale, &QToolButton::clicked, this, &OISCameraWidget::handleDisplayScale);
    if (Application* application = Application::instance())
        connect(application, &Application::tickEnd, this, &OISCameraWidget::showChanges);

    // The first texts and lists at once, even while a tick runs.
    m_textsOwed = m_listsOwed = true;
    showOwed();
    // Every status pixmap has one size: changing it lays out nothing.
    if (m_statusIcon)
        m_ui->label_StatusIcon->setFixedSize(m_ui->label_StatusIcon->sizeHint());
    // A tile is made when the strip first shows its place, often after its
    // camera has shot: it shows the newest picture saved on this computer,
    // as a tile made before would show it from its saving.
    if (gridphoto_t* photo = newest_saved_picture(m_camera))
        m_display.handleViewPhoto(photo);
}

OISCameraWidget::~OISCameraWidget()
{
    gridclient_release(m_client);
    glwidget_release_host(m_view, m_input, m_display);
    // The lists go with the tile after this body: their clearing must not
    // reach the Actions.
    for (PropertyMapping& mapping : m_mappings)
        if (mapping.combo)
            mapping.combo->blockSignals(true);
    delete m_ui;
    m_ui = nullptr;
    m_display.actions = nullptr;
    m_display.focus_camera = nullptr;
    if (m_camera)
        object_remove_reference(&m_camera->header);
    m_camera = nullptr;
}

void OISCameraWidget::cameraUpdated(gridcamera_t* camera)
{
    if (!camera || camera != m_camera)
        return;
    m_textsOwed = true;
    m_listsOwed = true;
    showOrDefer();
}

void OISCameraWidget::propertyUpdated(gridcamera_t* camera)
{
    if (!camera || camera != m_camera)
        return;
    m_listsOwed = true;
    showOrDefer();
}

void OISCameraWidget::showOrDefer()
{
    const Application* application = Application::instance();
    if (application && application->isTicking())
        return;
    // Outside a tick changes come one at a time: shown at once.
    showOwed();
}

void OISCameraWidget::showChanges()
{
    if ((m_textsOwed || m_listsOwed) && widget_is_on_screen(this))
        showOwed();
}

void OISCameraWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown again (its tab or dock opened): what changed while hidden.
    showOwed();
}

void OISCameraWidget::showOwed()
{
    if (!m_camera)
        return;
    if (m_textsOwed)
    {
        m_textsOwed = false;
        const gridcamera_t* camera = m_camera;
        outsidetext_set_label(m_ui->label_Name, camera->name);
        outsidetext_set_label(m_ui->label_Model, camera->model);
        set_changing_text(m_ui->label_NumPhotosTaken, QString::number(camera->num_photos_taken));
        set_changing_text(m_ui->label_StatusText, models_text(gridcamera_status_to_str(camera->status)));
        set_changing_text(m_ui->label_USBRate, rate_text(camera->download_rate));
        const char* icon = tile_status_icon(camera);
        if (icon != m_statusIcon)
        {
            m_statusIcon = icon;
            m_ui->label_StatusIcon->setPixmap(display_pixmap(icon));
        }
    }
    if (m_listsOwed)
    {
        m_listsOwed = false;
        for (PropertyMapping& mapping : m_mappings)
            updateComboBox(mapping);
    }
}

void OISCameraWidget::updateComboBox(PropertyMapping& mapping)
{
    cameracontrols_update_combo(mapping, m_camera);
}

void OISCameraWidget::applySettings()
{
    m_display.device_pixel_ratio = m_view ? m_view->getDevicePixelRatio() : 1.0f;
    m_display.show_labels = m_ui->button_DisplayLabels->isChecked();
}

void OISCameraWidget::handlePrepareFrame(GraphicsDevice& device, bool& unchanged)
{
    applySettings();
    unchanged = m_display.prepareFrame(device);
}

void OISCameraWidget::handleRender(GraphicsDevice& device)
{
    if (!device.UpdateBegin())
        return;
    applySettings();
    m_display.render(device, m_view && m_view->framePrepared());
    device.UpdateEnd();
}

void OISCameraWidget::handleViewPhoto()
{
    gridphoto_t* photo = m_display.findVisiblePhoto();
    if (!photo)
        return;
    m_actions->selectPhoto(photo);
    m_actions->photoView();
}

void OISCameraWidget::handleDisplayFit()
{
    display_fit(m_display);
}

void OISCameraWidget::handleDisplayScale()
{
    display_actual_size(m_display, m_view);
}

void oisc_camera_updated(void* user, gridcamera_t* camera, gridclient_t*)
{
    static_cast<OISCameraWidget*>(user)->cameraUpdated(camera);
}

void oisc_property_updated(void* user, gridcamera_t* camera, u32)
{
    static_cast<OISCameraWidget*>(user)->propertyUpdated(camera);
}
} // namespace orvo
