// orvo::Display, the viewer every OpenGL view of the program renders (the
// display tab, extra display windows, camera tiles): one cell per camera of
// the grid that is not absent, laid out by the display mode; the photo flow
// (the shown photo fades while the next is awaited, the new one loads
// through the image server only for cells on screen and shows in front of
// the live view for the review time); live views, backgrounds, grids and
// labels through the scene; the shader programs for highlights and
// brightness; and the overlay. Its settings and per-frame resources are its
// display_options_t base, shared with the nodes, the input handler and the
// host. Cameras are read live from the application's camera model and the
// grid; a camera's cell (orvo::CameraDisplay) lives as long as the display,
// enabled while the camera is present. Interface (OpenGL) thread only.
#pragma once

#include "app/display/display_frame.h"
#include "app/display/display_overlay.h"
#include "app/display/display_records.h"
#include "orvo/graphics/graphics_imageservice.h"
#include "orvo/graphics/graphics_program.h"
#include "orvo/grid/grid_client.h"

#include <QModelIndex>
#include <QObject>
#include <QPointer>

class QSortFilterProxyModel;

namespace orvo
{
struct pixelbuffer_t;
struct scope_variable_t;

// The display's GLSL 1.10 sources (fixed-function built-ins; texture0 is
// the sampler of unit 0): the vertex shader, clipped pixels pulsing toward
// their inverse once a second, the live view's brightness, and both.
extern const char* const lumivane_vertex;
extern const char* const lumivane_fragment_highlight;
extern const char* const lumivane_fragment_liveview;
extern const char* const lumivane_fragment_liveview_highlight;

const u32 DISPLAY_TABLE_CAPACITY = 4;
// What update's sorting and the cells' rows read from the camera model.
const int DISPLAY_STATUS_COLUMN = 0;
const int DISPLAY_NAME_COLUMN = 1;

// One camera's nodes and its own image client for that camera's photos.
// Made on the heap by its display, destroyed only with it.
class CameraDisplay
{
public:
    // The nodes under the options' root (one reference on the camera) and
    // the image client; without a Qt application's hub the client is
    // logged and the cell never loads a photo.
    CameraDisplay(display_options_t& options, gridcamera_t* camera);
    // The shown photo goes back, then the client is released (answers that
    // arrive meanwhile go straight back), then the nodes.
    virtual ~CameraDisplay();
    CameraDisplay(const CameraDisplay&) = delete;
    CameraDisplay& operator=(const CameraDisplay&) = delete;

    void Enable(bool enabled);
    // Update: a photo waiting for its cell to come on screen is requested
    // now, unless the loaded image is that file already.
    void Preload();
    // Taken: the shown photo starts to fade while the new one is awaited.
    void PreparePhoto(gridphoto_t* photo);
    // Saved or viewed: the photo's picture is requested at once when its
    // cell shows the photo node on screen, else when the cell comes on screen.
    void SetPhoto(gridphoto_t* photo);
    // Arrived: the picture is taken at once when drawing it costs the next
    // frame no new texture storage (the shown picture's textures serve it,
    // or the cell is not drawn) or the frame's budget still has room; else
    // it waits in `arrived` and the cell goes on showing (and fading) what
    // it shows. Null (a failed load) is taken at once, and for the file last
    // asked for logged once ("Photo cannot be shown on the display").
    void Arrive(image_t* image, int request = -1);
    // Update: a waiting picture is taken when the frame's budget has room.
    void TakeArrived();

    scene_camera_t scene;
    image_client_t client;
    bool closing;      // being destroyed: arriving pictures go straight back
    image_t* arrived;  // a picture waiting for room in a frame (one reference); null: none
    // The photo file last asked for and its request; the file last logged
    // as one that cannot be shown, so that a cell asking again for a file
    // that fails logs it once.
    stringid_t requested_path;
    int requested;
    stringid_t unshown_path;

private:
    // Asks for the file; the fade clock starts when asked.
    void Request(const string_t& path, bool restart_fade);
    // The texture bytes the next frame makes new to draw the picture in
    // this cell; 0 when the cell will not draw it or the shown picture's
    // textures serve it.
    u64 NewStorage(image_t& image) const;
    // The picture becomes the cell's: the shown one goes back, the fade
    // ends, the review starts.
    void Take(image_t* image);
};

// The camera display's client answer: the new picture (null when it could
// not be loaded) in place of the old, and the review time starts.
void cameradisplay_load(void* user, int request, image_t* image);

class Display : public QObject, public display_options_t
{
    Q_OBJECT

public:
    // A display of every camera that is not absent, or, given a camera, of
    // that camera alone (a tile's): its list holds no other row, so it
    // neither makes nor lays out cells for the others.
    explicit Display(QObject* parent = nullptr, gridcamera_t* only = nullptr);
    // The camera displays, the root, the programs, the codecs, the
    // background and font clients (answers that arrive while they close go
    // straight back), then the overlay.
    ~Display() override;

    // The per-frame layout step: mode, layout, focus, zoom and pan, photos
    // waiting for their cells, then the scene's update pass.
    void update();
    // A tick's frame made ready without drawing: the shaders' variables, the
    // update pass and the frame's fingerprint. True when the frame would
    // show what the last one drawn shows (nothing moves and nothing
    // changed): that one stays on screen and counts as this tick's frame.
    bool prepareFrame(GraphicsDevice& device);
    // One frame; the caller brackets it with the device's frame begin and
    // end. Prepared: prepareFrame ran for it just before, so the frame is
    // drawn as prepared rather than updated again.
    void render(GraphicsDevice& device, bool prepared = false);
    // The picture at the centre of the view (or the focus camera's photo), or
    // null. file, when given, takes the loaded picture file (a photo's, the
    // background's) it belongs to, or null for a live-view frame.
    pixelbuffer_t* findVisibleImage(const image_t** file = nullptr);
    // The photo at the centre of the view, or null.
    gridphoto_t* findVisiblePhoto();

    // The camera's cell, or null when the display never listed it.
    CameraDisplay* cameraDisplay(const gridcamera_t* camera) const;
    // The cameras the display lists, present ones only, sorted as laid out;
    // null for a display of one camera, which follows its camera through
    // the model's one CameraPresence rather than a filter of its own.
    QSortFilterProxyModel* cameraProxy() const { return m_proxy; }
    // The cameras laid out, and the one of a row of them (null past the end).
    int listedCount() const;
    gridcamera_t* listedCamera(int row) const;
    DisplayOverlay& overlay() { return m_overlay; }
    Program& photoHighlightProgram() { return m_photoHighlight; }
    Program& liveviewBrightnessProgram() { return m_liveviewBrightness; }
    Program& liveviewHighlightProgram() { return m_liveviewHighlight; }
    image_t* backgroundImage() const { return background_image; }
    // When the display was made: the shaders' timer counts from it.
    u64 createdTicks() const { return m_created; }

public slots:
    // The proxy's rows came (rowsInserted) or are about to go
    // (rowsAboutToBeRemoved, while they can still be read).
    void enableCameraDisplay(const QModelIndex& parent, int first, int last);
    void disableCameraDisplay(const QModelIndex& parent, int first, int last);
    void handlePhotoTaken(gridphoto_t* photo);
    void handleViewPhoto(gridphoto_t* photo);
    void handleSetBackground(const string_t& path);

private slots:
    // The model was reset: the cells follow the rows it has now.
    void resetCameraDisplays();

private:
    friend class CameraPresence;
    friend void display_loadimage(void* user, int request, image_t* image);
    friend void display_loadfont(void* user, int request, font_t* font);

    gridcamera_t* rowCamera(int row, const QModelIndex& parent = QModelIndex()) const;
    // A display of one camera: its camera came or went.
    void setOnlyListed(bool listed);
    // The camera's cell, made when missing; null when the table cannot grow.
    CameraDisplay* ensureCameraDisplay(gridcamera_t* camera);
    // Timer and brightness variables of the device's scope, resolved once
    // per started device.
    void resolveVariables(GraphicsDevice& device);
    // The programs and the shaders' variables of the frame, then the update
    // pass and the fingerprint.
    void prepare(GraphicsDevice& device);
    // The frame's room for new texture storage, and the time a frame last
    // showed, as each frame drawn or left on screen sets them.
    void frameShown();

    Program m_photoHighlight;
    Program m_liveviewBrightness;
    Program m_liveviewHighlight;
    image_client_t m_imageClient;
    font_client_t m_fontClient;
    scope_variable_t* m_timer;
    scope_variable_t* m_brightness;
    i32 m_variablesContext; // the device context the variables belong to; 0: none
    u64 m_created;          // microseconds
    DisplayOverlay m_overlay;
    displaymode_t m_lastMode;
    gridcamera_t* m_lastFocus;
    QSortFilterProxyModel* m_proxy; // null for a display of one camera
    gridcamera_t* m_only;           // that camera; null: every present camera
    bool m_onlyListed;              // that camera is present
    QPointer<QObject> m_presence;   // the CameraPresence that tells it
    vector_t<CameraDisplay*> m_cameras; // by the camera's object index; null: never listed
    bool m_closing; // being destroyed: arriving pictures and fonts go straight back
    display_frame_t m_frame; // the fingerprint of the last prepared frame
    scene_drawlist_t m_drawList; // the batched draw pass's, kept from frame to frame
    u64 m_drawnHash;         // the fingerprint of the frame on screen
    bool m_drawn;            // a frame was drawn with this fingerprint
    bool m_prepared;         // m_frame belongs to a frame not yet drawn
    // Hears the photos the grid gives back: no cell nor the recent photo
    // names one afterwards (they hold no reference).
    gridclient_t m_gridClient;
};

void display_loadimage(void* user, int request, image_t* image);
void display_loadfont(void* user, int request, font_t* font);
} // namespace orvo
