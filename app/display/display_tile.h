// orvo::OISCameraWidget, one tile of the camera tile strip: a small panel
// bound for life to one grid camera, with its name, model, status, photo
// count and download rate, lists for its aperture, shutter speed and ISO, a
// shoot button, and an OpenGL view of a display that lays out this camera
// alone (its live view and latest photo). Every command of the tile (its
// buttons, lists, context menus, live-view drags and focus wheel) goes
// through an Actions of its own whose selection is the tile's camera, so it
// reaches that camera only. It follows the camera through a grid observer
// and holds one reference on the camera record. Interface thread only.
#pragma once

#include "app/display/display_cameracontrols.h"
#include "app/display/display_display.h"
#include "orvo/grid/grid_client.h"

#include <QWidget>

class Ui_OISCameraWidget;

namespace orvo
{
class Actions;
class GLWidget;
class InputHandler;

// The tile's three lists, in this order.
const int TILE_NUM_MAPPINGS = 3;

class OISCameraWidget : public QWidget
{
    Q_OBJECT

public:
    // One list bound to one property of the tile's camera, refreshed from
    // its stamps as the camera-controls panel refreshes its own.
    typedef CameraControls::Mapping PropertyMapping;

    // Binds the tile to the camera (null makes an empty tile that follows
    // nothing).
    OISCameraWidget(QWidget* parent, gridcamera_t* camera);
    // Unregisters the grid observer, then the view, the input handler and
    // the menus go before the display they work on, then the form; the
    // camera's reference goes last.
    ~OISCameraWidget() override;

    gridcamera_t* camera() const { return m_camera; }
    Ui_OISCameraWidget* form() const { return m_ui; }
    Display& display() { return m_display; }
    // Null when no OpenGL view could be made.
    GLWidget* view() const { return m_view; }
    InputHandler* input() const { return m_input; }
    Actions* actions() const { return m_actions; }
    PropertyMapping& mapping(int index) { return m_mappings[index]; }

    // Brings one list up to date with the camera (see CameraControls::Mapping).
    void updateComboBox(PropertyMapping& mapping);

    // Shows what changed since the texts and lists were last shown, when
    // the tile is on screen.
    void showChanges();

public slots:
    // Texts, status pixmap and lists, when the camera is the tile's own.
    // Within a tick they are shown at its end, once however often the
    // camera changed, and only by a tile on screen: a burst of shots
    // changes every camera several times a tick. A tile scrolled out of
    // view or hidden shows them once it is on screen again.
    void cameraUpdated(orvo::gridcamera_t* camera);
    // The three lists, when the camera is the tile's own; shown as above.
    void propertyUpdated(orvo::gridcamera_t* camera);
    // The view's tick: the frame made ready, and left as it is when it
    // would look the same; then drawn.
    void handlePrepareFrame(orvo::GraphicsDevice& device, bool& unchanged);
    void handleRender(orvo::GraphicsDevice& device);
    // The photo in the middle of the view, shown in the main display when it
    // is a picture on this computer; nothing without one.
    void handleViewPhoto();
    void handleDisplayFit();
    void handleDisplayScale();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The labels switch and the pixel ratio copied into the display.
    void applySettings();
    // Shows what is owed now, or at the tick's end while one runs.
    void showOrDefer();
    // Shows the texts and lists owed, wherever the tile is.
    void showOwed();

    Ui_OISCameraWidget* m_ui;
    GLWidget* m_view;
    Display m_display;
    InputHandler* m_input;
    Actions* m_actions;
    gridclient_t m_client;
    gridcamera_t* m_camera;
    PropertyMapping m_mappings[TILE_NUM_MAPPINGS];
    const char* m_statusIcon; // the status pixmap shown; null before the first
    bool m_textsOwed;         // the camera changed since its texts were shown
    bool m_listsOwed;         // its properties changed since its lists were
};

// --- grid observer callbacks (user pointer: the tile) -------------------------------------------
void oisc_camera_updated(void* user, gridcamera_t* camera, gridclient_t* client);
// Refreshes the three lists when the camera is the tile's own; the change
// mask is not looked at.
void oisc_property_updated(void* user, gridcamera_t* camera, u32 mask);

// The status pixmap of a tile: green for Ready, amber for Busy, red for
// every status that is not connected and for Error.
const char* tile_status_icon(const gridcamera_t* camera);
} // namespace orvo
