// The display tab: toolbar, drop-down panels, view, input and menus around
// one display, and the toolbar's state copied into the display every frame.
#include "app/display/display_widget.h"

#include "app/app_actions.h"
#include "app/app_barcode.h"
#include "app/app_dialog_seams.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/display/display_cameramenu.h"
#include "app/display/display_fit.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_input.h"
#include "app/display/display_options.h"
#include "app/display/display_photomenu.h"
#include "app/display/display_slideraction.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_photo.h"
#include "ui_display_widget.h"

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRegExp>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace orvo
{
namespace
{
// A tool button's drop-down: a menu whose only entry is the action.
QMenu* drop_down(QToolButton* button, QAction* entry, QWidget* parent)
{
    // The menu gets the widget as its parent because QToolButton::setMenu does not take ownership.
    // The menu therefore lives exactly as long as that parent.
    QMenu* menu = new QMenu(parent);
    menu->addAction(entry);
    button->setMenu(menu);
    return menu;
}

// Adds a SliderAction ranging from 0 to the maximum, starting at 1, as the button's drop-down.
// handleReset puts both sliders back to the same 1. InstantPopup opens the slider on any click,
// not only on the arrow.
SliderAction* slider(QToolButton* button, float maximum, const QString& title, QWidget* parent)
{
    SliderAction* action = new SliderAction(parent);
    action->setRange(0, maximum);
    action->setValue(1);
    action->setText(title);
    drop_down(button, action, parent);
    button->setPopupMode(QToolButton::InstantPopup);
    return action;
}

// A widget as the only entry of a drop-down, in a container without margins.
QWidgetAction* panel_action(QWidget* content, QWidget* parent)
{
    // The container starts without a parent, and setDefaultWidget at the end gives it to the
    // action. Reparenting the content into the container makes the content live and die with it.
    QWidget* container = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(container);
    layout->addWidget(content);
    QWidgetAction* action = new QWidgetAction(parent);
    action->setDefaultWidget(container);
    return action;
}

// Falls back to DISPLAYMODE_RECENT_PHOTO when the variant holds no displaymode_t. An example is
// the invalid QVariant that currentData gives while the combo has no current item.
displaymode_t mode_of(const QVariant& data)
{
    return data.canConvert<displaymode_t>() ? data.value<displaymode_t>() : DISPLAYMODE_RECENT_PHOTO;
}

// Takes the explicit length, so the string_t text need not end in a zero byte.
QString text_of(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}
} // namespace

DisplayWidget::DisplayWidget(QWidget* parent)
    : QWidget(parent), m_ui(new Ui_DisplayWidget), m_view(nullptr), m_display(nullptr), m_input(nullptr),
      m_reset(nullptr), m_transparency(nullptr), m_brightness(nullptr), m_background(nullptr), m_options(nullptr),
      m_cameras(nullptr), m_actions(nullptr)
{
    // This must come first, because every step below reaches the form's buttons and combos through
    // m_ui.
    m_ui->setupUi(this);
    // Key presses over the display reach its handlers.
    setFocusPolicy(Qt::StrongFocus);

    // Transparency ranges from 0 to 1 and brightness from 0 to 4. applySettings copies both values
    // into the display on every frame.
    m_transparency = slider(m_ui->buttonTransparency, 1, tr("Liveview Transparency"), this);
    m_brightness = slider(m_ui->buttonBrightness, 4, tr("Liveview Brightness"), this);

    // The background panel is built here rather than with panel_action, so its layout keeps the
    // default margins.
    QWidget* background = new QWidget;
    QVBoxLayout* backgroundLayout = new QVBoxLayout(background);
    m_background = new QCheckBox(tr("Enable Background Image"), background);
    QPushButton* select = new QPushButton(tr("Select Background ..."), background);
    backgroundLayout->addWidget(m_background);
    backgroundLayout->addWidget(select);
    QWidgetAction* backgroundAction = new QWidgetAction(this);
    backgroundAction->setDefaultWidget(background);
    drop_down(m_ui->buttonBackground, backgroundAction, this);
    m_ui->buttonBackground->setPopupMode(QToolButton::InstantPopup);

    // The panel copies the application's display settings into this display.
    m_options = new DisplayOptionsWidget(m_display, nullptr);
    // The options panel was made without a parent. panel_action moves it into a container owned by
    // this menu's entry, and the destructor deletes that menu before the display goes.
    QMenu* optionsMenu = new QMenu(this);
    optionsMenu->addAction(panel_action(m_options, this));
    m_ui->buttonDisplayOptions->setMenu(optionsMenu);

    // Items are added in enum order from 0 to DISPLAYMODE_COUNT - 1, so an item's index equals its
    // displaymode_t value. handleViewPhoto relies on this when it selects DISPLAYMODE_RECENT_PHOTO
    // by index.
    m_ui->comboMode->clear();
    for (int mode = 0; mode < DISPLAYMODE_COUNT; ++mode)
        m_ui->comboMode->addItem(QString::fromUtf8(displaymode_to_str(static_cast<displaymode_t>(mode))),
                                 QVariant::fromValue(static_cast<displaymode_t>(mode)));
    // When no item matches the default mode's text, the combo is left at index -1. Frames then use
    // the recent-photo mode through mode_of.
    selectDefaultMode();

    // Present cameras only ("Absent" is the only status starting with A),
    // by name.
    m_cameras = new QSortFilterProxyModel(this);
    // A dynamic filter re-filters and re-sorts whenever the camera model changes, so cameras
    // appear and disappear as their status text changes.
    m_cameras->setDynamicSortFilter(true);
    m_cameras->setSortCaseSensitivity(Qt::CaseSensitive);
    m_cameras->setFilterRole(Qt::DisplayRole);
    m_cameras->setFilterKeyColumn(DISPLAY_STATUS_COLUMN);
    // "^[^A]" needs at least one character, so a camera whose status text is empty is filtered out
    // as well.
    m_cameras->setFilterRegExp(QRegExp(QStringLiteral("^[^A]"), Qt::CaseSensitive, QRegExp::RegExp));
    Lumivane* application = Lumivane::instance();
    // Without an application or camera model the proxy has no source, and the camera combo stays
    // empty.
    if (application && application->cameraModel)
        m_cameras->setSourceModel(application->cameraModel);
    m_cameras->sort(DISPLAY_NAME_COLUMN, Qt::AscendingOrder);
    m_ui->comboCamera->setModel(m_cameras);
    m_ui->comboCamera->setModelColumn(DISPLAY_NAME_COLUMN);
    outsidetext_fit_combo(m_ui->comboCamera);
    // This is called directly because the combo's signal is connected only further down. It shows
    // the camera combo only when the initial mode is the fixed-camera mode.
    handleDisplayMode(m_ui->comboMode->currentIndex());

    // Before the connections, so that none of their handlers runs.
    handleReset();

    connect(m_background, &QCheckBox::toggled, this, &DisplayWidget::handleEnableBackground);
    connect(select, &QPushButton::pressed, this, &DisplayWidget::handleSelectBackground);
    // The pan and zoom handlers are bound to clicked, which setChecked does not emit. Each handler
    // can therefore uncheck the other button without triggering it.
    connect(m_ui->buttonPan, &QToolButton::clicked, this, &DisplayWidget::handleEnablePan);
    connect(m_ui->buttonZoom, &QToolButton::clicked, this, &DisplayWidget::handleEnableZoom);
    connect(m_ui->buttonFit, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFit);
    connect(m_ui->buttonScale, &QToolButton::clicked, this, &DisplayWidget::handleDisplayScale);
    connect(m_ui->buttonFlip, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFlip);
    connect(m_ui->buttonRotateLeft, &QToolButton::clicked, this, &DisplayWidget::handleDisplayRotateLeft);
    connect(m_ui->buttonRotateRight, &QToolButton::clicked, this, &DisplayWidget::handleDisplayRotateRight);
    connect(m_ui->buttonScanBarcode, &QToolButton::clicked, this, &DisplayWidget::handleScanBarcode);
    // qOverload picks the int form of currentIndexChanged, which is overloaded in Qt 5.
    connect(m_ui->comboMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DisplayWidget::handleDisplayMode);

    m_reset = new QAction(tr("Reset"), m_ui->frameToolbar);
    m_ui->frameToolbar->addAction(m_reset);
    // ActionsContextMenu turns the frame's actions, here only Reset, into its right-click menu.
    m_ui->frameToolbar->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_reset, &QAction::triggered, this, &DisplayWidget::handleReset);

    // createInstance may return null. Every later use of m_view is then skipped, and frames are
    // neither prepared nor drawn.
    m_view = GLWidget::createInstance(this);
    if (m_view)
    {
        QVBoxLayout* layout = new QVBoxLayout(m_ui->frameGL);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        // Each frame runs handlePrepareFrame and then handleRender, and both apply the toolbar's
        // state to the display first.
        connect(m_view, &GLWidget::render, this, &DisplayWidget::handleRender);
        connect(m_view, &GLWidget::prepareFrame, this, &DisplayWidget::handlePrepareFrame);
        if (application && application->actions)
            connect(application->actions, &Actions::aboutToShoot, m_view, &GLWidget::handleCheckPoint);
    }
    else
        log_write(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to create OpenGL display window");

    // The input handler is made even without a view, so the pan and zoom handlers call it without
    // a null check.
    m_input = new InputHandler(m_display, this);
    if (m_view)
        glwidget_connect_input(m_view, m_input);

    // The labels' menus act on this display's own selection; the view's
    // check point follows the application's.
    m_actions = new Actions(this);
    // The menus are made by the first click on a label that opens one.
    m_display.menu_actions = m_actions;
    // The menus are created with this widget as their parent. The destructor still deletes them
    // explicitly, before the form.
    m_display.menu_parent = this;
}

DisplayWidget::~DisplayWidget()
{
    // The four toggles are written back to the application options, which handleReset reads. A
    // reset, or a display made later, therefore starts from this display's last choices.
    if (Application* application = Application::instance())
    {
        appoptions_t& options = application->options;
        options.show_grid = m_ui->buttonGrid->isChecked();
        options.show_labels = m_ui->buttonLabels->isChecked();
        options.show_histogram = m_ui->buttonHistogram->isChecked();
        options.show_highlights = m_ui->buttonHighlights->isChecked();
    }
    // Qt children outlive the members: what works on the display goes
    // first. The options panel's menu hands the display's settings back.
    delete m_view;
    m_view = nullptr;
    delete m_input;
    m_input = nullptr;
    if (QMenu* menu = m_ui->buttonDisplayOptions->menu())
    {
        // The entry owns the panel's container.
        qDeleteAll(menu->actions());
        delete menu;
    }
    m_options = nullptr;
    delete m_display.camera_menu;
    m_display.camera_menu = nullptr;
    delete m_display.photo_menu;
    m_display.photo_menu = nullptr;
    // The form is deleted last because the steps above still read its buttons and its options
    // button's menu.
    delete m_ui;
    m_ui = nullptr;
}

void DisplayWidget::selectDefaultMode()
{
    Application* application = Application::instance();
    const QString mode = application ? text_of(application->options.default_display_mode) : QString();
    // The match is exact and case-sensitive against the names displaymode_to_str gave the items.
    // With no application the text is empty.
    m_ui->comboMode->setCurrentIndex(m_ui->comboMode->findText(mode, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// This runs again after the connections are made, so its setters then fire the handlers.
// Unchecking the background only reaches handleEnableBackground with false, which does nothing. A
// changed mode index updates the camera combo's visibility.
void DisplayWidget::handleReset()
{
    m_display.flip = false;
    m_display.rotation = IMAGEORIENTATION_NONE;
    // Zoom returns to the display's own zoom_fit value rather than to a fixed scale.
    m_display.zoom = m_display.zoom_fit;
    if (Application* application = Application::instance())
    {
        const appoptions_t& options = application->options;
        m_ui->buttonGrid->setChecked(options.show_grid);
        m_ui->buttonLabels->setChecked(options.show_labels);
        m_ui->buttonHistogram->setChecked(options.show_histogram);
        m_ui->buttonHighlights->setChecked(options.show_highlights);
    }
    selectDefaultMode();
    m_transparency->setValue(1);
    m_brightness->setValue(1);
    m_background->setChecked(false);
}

void DisplayWidget::applySettings(GraphicsDevice& device)
{
    // Without shaders highlights do nothing, but the switch keeps its state.
    m_ui->buttonHighlights->setEnabled(device.IsVersionAtLeast(2, 0));
    // Without a view the display assumes a device pixel ratio of 1.
    m_display.device_pixel_ratio = m_view ? m_view->getDevicePixelRatio() : 1.0f;
    m_display.liveview_opacity = m_transparency->value();
    m_display.brightness = m_brightness->value();
    m_display.show_grid = m_ui->buttonGrid->isChecked();
    m_display.show_labels = m_ui->buttonLabels->isChecked();
    // Outlines have no button of their own and follow the labels button.
    m_display.show_outlines = m_ui->buttonLabels->isChecked();
    m_display.show_highlights = m_ui->buttonHighlights->isChecked();
    m_display.show_histogram = m_ui->buttonHistogram->isChecked();
    m_display.show_background = m_background->isChecked();
    m_display.mode = mode_of(m_ui->comboMode->currentData());
    if (m_display.mode == DISPLAYMODE_FIXED_CAMERA)
    {
        // The proxy passes the request to the camera model. An item that holds no gridcamera_t*
        // under Qt::UserRole leaves the display without a focus camera.
        const QVariant camera = m_ui->comboCamera->currentData(Qt::UserRole);
        m_display.focus_camera = camera.canConvert<gridcamera_t*>() ? camera.value<gridcamera_t*>() : nullptr;
    }
    else
        m_display.focus_camera = nullptr;
}

void DisplayWidget::handlePrepareFrame(GraphicsDevice& device, bool& unchanged)
{
    applySettings(device);
    // The display's own answer is handed back to the view through the reference argument.
    unchanged = m_display.prepareFrame(device);
}

void DisplayWidget::handleRender(GraphicsDevice& device)
{
    // When the view has already prepared this frame, handlePrepareFrame applied the settings, so
    // they are applied here only otherwise.
    const bool prepared = m_view && m_view->framePrepared();
    if (!prepared)
        applySettings(device);
    // When UpdateBegin fails, nothing is drawn and UpdateEnd is not called.
    if (!device.UpdateBegin())
        return;
    m_display.render(device, prepared);
    device.UpdateEnd();
}

void DisplayWidget::handleEnablePan()
{
    m_ui->buttonZoom->setChecked(false);
    m_input->setDefaultMouseMode(MOUSE_MODE_PAN);
}

void DisplayWidget::handleEnableZoom()
{
    m_ui->buttonPan->setChecked(false);
    m_input->setDefaultMouseMode(MOUSE_MODE_ZOOM);
}

void DisplayWidget::handleDisplayFit()
{
    display_fit(m_display);
}

void DisplayWidget::handleDisplayScale()
{
    display_actual_size(m_display, m_view);
}

void DisplayWidget::handleDisplayFlip()
{
    // Each click toggles the flip, and handleReset clears it.
    m_display.flip = !m_display.flip;
}

void DisplayWidget::handleDisplayRotateLeft()
{
    m_display.rotation = imageorientation_rotate_left(m_display.rotation);
}

void DisplayWidget::handleDisplayRotateRight()
{
    m_display.rotation = imageorientation_rotate_right(m_display.rotation);
}

// Turning the box on with no background image, or with one whose file is gone, opens the chooser.
// Turning it off only changes the box, which the next frame reads.
void DisplayWidget::handleEnableBackground(bool on)
{
    const image_t* image = m_display.background_image;
    if (on && (!image || !file_exists(image->path)))
        handleSelectBackground();
}

void DisplayWidget::handleSelectBackground()
{
    // The chooser starts at the present background's file when it exists, otherwise at the photo
    // folder option, otherwise at an empty start.
    QString start;
    const image_t* image = m_display.background_image;
    if (image && file_exists(image->path))
        start = text_of(image->path);
    else if (Application* application = Application::instance())
        start = text_of(application->options.photo_path.path);
    // The chooser puts the working folder back whatever the answer.
    const QString chosen = dialog_get_open_file(this, tr("Select Background"), start, tr("All Files (*.*)"));
    // Cancelling leaves the background image and the box as they are.
    if (chosen.isEmpty())
        return;
    // The chosen path is copied into a stringbuffer_t only for this call and released right after
    // it.
    stringbuffer_t path;
    stringbuffer_initialise(path);
    stringbuffer_set(path, chosen);
    m_display.handleSetBackground(path);
    stringbuffer_release(path);
    // The blocker keeps toggled from reaching handleEnableBackground, which could otherwise open
    // the chooser a second time.
    const QSignalBlocker blocker(m_background);
    m_background->setChecked(true);
}

void DisplayWidget::handleViewPhoto(gridphoto_t* photo)
{
    if (!photo || !photo->is_image)
        return;
    // A photo with no camera, or from a camera the display does not follow, switches the mode to
    // recent photo so that it shows. For example, a photo from camera B while the display is fixed
    // on camera A switches the combo to index DISPLAYMODE_RECENT_PHOTO.
    bool follows = false;
    if (photo->camera && m_display.mode == DISPLAYMODE_FIXED_CAMERA)
        follows = photo->camera == m_display.focus_camera;
    else if (photo->camera && m_display.mode == DISPLAYMODE_ACTIVE_CAMERA)
    {
        Lumivane* application = Lumivane::instance();
        follows = application && application->actions && photo->camera == application->actions->camera();
    }
    if (!follows)
        m_ui->comboMode->setCurrentIndex(DISPLAYMODE_RECENT_PHOTO);
    m_display.handleViewPhoto(photo);
}

void DisplayWidget::handleDisplayMode(int index)
{
    // Index -1, meaning no selection, counts as the recent-photo mode and hides the camera combo.
    const displaymode_t mode = index >= 0 ? mode_of(m_ui->comboMode->itemData(index)) : DISPLAYMODE_RECENT_PHOTO;
    m_ui->comboCamera->setVisible(mode == DISPLAYMODE_FIXED_CAMERA);
}

void DisplayWidget::handleScanBarcode()
{
    // A photo or background is scanned from its file on a worker: a copy of
    // a whole photo here would hold the tick (tens of MB of fresh memory).
    // A live-view frame is small and may be replaced before the next
    // repaint, so it is copied as it is.
    const image_t* file = nullptr;
    if (pixelbuffer_t* picture = m_display.findVisibleImage(&file))
    {
        // When the visible image has a file and scanning that file cannot start, the pixels
        // themselves are scanned instead.
        if (!file || !barcode_scan_file(file->path))
            barcode_scan(*picture);
    }
}

void DisplayWidget::keyPressEvent(QKeyEvent* event)
{
    if (m_input)
        m_input->handleKeyPress(event);
    // The event is always marked ignored after the input handler has seen it, so it also travels
    // on to the parent widgets.
    event->ignore();
    QWidget::keyPressEvent(event);
}

void DisplayWidget::keyReleaseEvent(QKeyEvent* event)
{
    if (m_input)
        m_input->handleKeyRelease(event);
    event->ignore();
    QWidget::keyReleaseEvent(event);
}
} // namespace orvo
